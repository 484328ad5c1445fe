// Reading an 8 MiB Markdown file with readDocument, beside a plain read() of
// the same file into memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "compare.h"
#include "document/document.h"

namespace nolu::bench {
namespace {

// Markdown of exactly size bytes: headings, paragraphs, lists and code, the
// same every run; paragraphs mix in Chinese words unless ascii is set.
std::string makeMarkdown(std::size_t size, const std::string& eol, bool ascii) {
  static const char* const kMixed[] = {"reader",
                                       "document",
                                       "静笺",
                                       "Markdown",
                                       "阅读",
                                       "line",
                                       "文档",
                                       "preview",
                                       "**bold**",
                                       "`code`",
                                       "[link](other.md)",
                                       "编辑",
                                       "the",
                                       "of",
                                       "and",
                                       "保存",
                                       "text",
                                       "image",
                                       "目录",
                                       "a"};
  static const char* const kAscii[] = {"reader",
                                       "document",
                                       "notes",
                                       "Markdown",
                                       "reading",
                                       "line",
                                       "file",
                                       "preview",
                                       "**bold**",
                                       "`code`",
                                       "[link](other.md)",
                                       "edit",
                                       "the",
                                       "of",
                                       "and",
                                       "save",
                                       "text",
                                       "image",
                                       "folder",
                                       "a"};
  const char* const* words = ascii ? kAscii : kMixed;
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::string out;
  out.reserve(size + 256);
  std::string line;
  for (int n = 0; out.size() < size; ++n) {
    switch (n % 12) {
      case 0:
        line = "## Section " + std::to_string(n / 12);
        break;
      case 5:
        line = "- item " + std::to_string(n) + (ascii ? " list" : " 列表");
        break;
      case 8:
        line = "```js";
        break;
      case 9:
        line = "const value = compute(" + std::to_string(next() % 1000) + ");";
        break;
      case 10:
        line = "```";
        break;
      case 3:
      case 7:
      case 11:
        line.clear();
        break;
      default: {
        line.clear();
        const unsigned count = 8 + next() % 16;
        for (unsigned i = 0; i < count; ++i) {
          if (i) line += ' ';
          line += words[next() % (sizeof kMixed / sizeof *kMixed)];
        }
        line += '.';
      }
    }
    line += eol;
    if (out.size() + line.size() > size) {
      // Pad with ASCII so the cut never splits a character.
      out.append(size - out.size() - eol.size(), 'x');
      out += eol;
      break;
    }
    out += line;
  }
  return out;
}

class Files {
 public:
  Files() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nolu-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    const auto size = static_cast<std::size_t>(kMaxDocumentBytes);
    write("mixed.md", makeMarkdown(size, "\n", false));
    write("ascii.md", makeMarkdown(size, "\n", true));
    write("crlf.md", makeMarkdown(size, "\r\n", false));
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const char* variant) const { return dir_ + "/" + variant + ".md"; }

 private:
  void write(const char* name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string dir_;
};

const Files& files() {
  static const Files instance;
  return instance;
}

// What any program has to do at least to hold a file in memory.
std::string plainRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  struct stat st {};
  ::fstat(fd, &st);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

// Where the buffers come from. Left to itself, glibc gives a lone 8 MiB
// buffer back to the heap and reuses it, but returns two (the read bytes and
// the normalised text) to the kernel at every free; so each read is measured
// both ways, with the same allocator setting for both sides.
enum class Memory {
  // Heap memory kept between reads: no page faults after the first read.
  reused,
  // Every buffer is fresh memory from the kernel: each page faults once.
  fresh,
};

void useMemory(Memory memory) {
  if (memory == Memory::reused) {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  } else {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  }
}

void PlainRead(benchmark::State& state, const char* variant, Memory memory) {
  useMemory(memory);
  const std::string path = files().path(variant);
  for (auto _ : state) {
    std::string bytes = plainRead(path);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * kMaxDocumentBytes);
}

void ReadDocument(benchmark::State& state, const char* variant, Memory memory) {
  useMemory(memory);
  const std::string path = files().path(variant);
  for (auto _ : state) {
    auto document = readDocument(path);
    if (!document) {
      state.SkipWithError(document.message().c_str());
      break;
    }
    benchmark::DoNotOptimize(document->Markdown.data());
  }
  state.SetBytesProcessed(state.iterations() * kMaxDocumentBytes);
}

#define NOLU_READ_BENCH(fn, variant, memory)                          \
  BENCHMARK_CAPTURE(fn, variant##_##memory, #variant, Memory::memory) \
      ->Unit(benchmark::kMillisecond)                                 \
      ->UseRealTime()                                                 \
      ->Repetitions(9)                                                \
      ->ReportAggregatesOnly(true)

// mixed: English and Chinese, LF; ascii: English only, LF; crlf: mixed with CRLF.
NOLU_READ_BENCH(PlainRead, mixed, reused);
NOLU_READ_BENCH(ReadDocument, mixed, reused);
NOLU_READ_BENCH(PlainRead, ascii, reused);
NOLU_READ_BENCH(ReadDocument, ascii, reused);
NOLU_READ_BENCH(PlainRead, crlf, reused);
NOLU_READ_BENCH(ReadDocument, crlf, reused);
NOLU_READ_BENCH(PlainRead, mixed, fresh);
NOLU_READ_BENCH(ReadDocument, mixed, fresh);
NOLU_READ_BENCH(PlainRead, ascii, fresh);
NOLU_READ_BENCH(ReadDocument, ascii, fresh);

const bool kCompared = [] {
  for (const char* name :
       {"mixed_reused", "ascii_reused", "crlf_reused", "mixed_fresh", "ascii_fresh"}) {
    compareTo(std::string("ReadDocument/") + name, std::string("PlainRead/") + name);
  }
  return true;
}();

}  // namespace
}  // namespace nolu::bench
