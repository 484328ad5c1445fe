// Serving a 20 MiB image through serveAsset into a sink that discards it,
// beside a plain read() of the same file in the same chunk size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "assets/assets.h"
#include "compare.h"

namespace nolu::bench {
namespace {

// Both loops use this size, so their ratio is not skewed by different numbers of reads; 20 MiB
// takes 320 full chunks.
constexpr std::size_t kChunk = 64 * 1024;
constexpr char kToken[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

class Image {
 public:
  Image() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nolu-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    if (!::mkdtemp(pattern.data())) std::abort();
    // Resolves symbolic links in the temporary path, so serveAsset gets the real directory.
    dir_ = std::filesystem::canonical(pattern).string();
    std::string bytes(static_cast<std::size_t>(kMaxAssetBytes), '\0');
    // The first term repeats every 256 bytes; the second shifts it by one every 4096, so
    // neighbouring blocks differ: byte 0 is 0, byte 4096 is 1.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * 131 + (i >> 12));
    std::ofstream(dir_ + "/big.png", std::ios::binary | std::ios::trunc) << bytes;
  }
  ~Image() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& dir() const { return dir_; }
  std::string path() const { return dir_ + "/big.png"; }

 private:
  std::string dir_;
};

// Built on first use, before the timed loops begin, then shared by both benchmarks and removed at
// exit.
const Image& image() {
  static const Image instance;
  return instance;
}

void PlainAssetRead(benchmark::State& state) {
  const std::string path = image().path();
  std::string buffer(kChunk, '\0');
  for (auto _ : state) {
    // Opening and closing are timed too, since each serveAsset call starts from the path again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    std::int64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += n;
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * kMaxAssetBytes);
}

void ServeAsset(benchmark::State& state) {
  shell::SchemeRequest request;
  request.method = "GET";
  request.url = std::string("localasset://localhost/") + kToken + "/big.png";
  std::string buffer(kChunk, '\0');
  for (auto _ : state) {
    shell::SchemeResponse response = serveAsset(request, image().dir(), kToken);
    if (response.status != 200 || !response.body) {
      state.SkipWithError("the image was not served");
      break;
    }
    std::int64_t total = 0;
    for (std::int64_t n; (n = response.body->read(buffer.data(), buffer.size())) > 0;) total += n;
    // A short body would take less time and look like a speedup, so it is reported as an error.
    if (total != kMaxAssetBytes) {
      state.SkipWithError("the image was served short");
      break;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * kMaxAssetBytes);
}

BENCHMARK(PlainAssetRead)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(ServeAsset)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The names must match the benchmark functions. This runs during static initialisation, before
// main() prints the ratios.
const bool kCompared = compareTo("ServeAsset", "PlainAssetRead");

}  // namespace
}  // namespace nolu::bench
