#include "document/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/confined_dir.h"
#include "base/paths.h"
#include "base/system_error.h"
#include "base/text_scan.h"
#include "base/timestamps.h"
#include "base/utf8.h"

namespace nolu {
namespace {

constexpr char kChooseMarkdown[] = "请选择 Markdown 文件（.md、.markdown、.mdown 或 .mkd）";
constexpr char kCannotFind[] = "无法找到文件：";
constexpr char kNotRegular[] = "请选择普通 Markdown 文件";
constexpr char kCannotOpen[] = "无法打开文件：";
constexpr char kTooLarge[] = "文件超过 8 MB，请打开较小的文档";
constexpr char kNotUtf8[] = "文件不是 UTF-8 编码，请先将文件转换为 UTF-8";
constexpr char kNotLocalLink[] = "此链接不是本地 Markdown 文档";
constexpr char kOnlyLocalLinks[] = "仅支持打开当前文档目录内的 Markdown 链接";
constexpr char kOutsideRoot[] = "链接超出允许的文档根目录，请先在文件菜单中选择根目录";
constexpr char kLinkNotRegular[] = "链接必须指向普通 Markdown 文件";
constexpr char kCannotOpenLink[] = "无法打开链接：";

constexpr std::string_view kBom = "\xEF\xBB\xBF";

Error wrapped(const char* message, int err) { return systemError(err, message); }

Result<std::string> absolutePath(const std::string& path) {
  if (paths::isAbsolute(path)) return paths::clean(path);
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return systemError(errno);
  return paths::join(cwd.get(), path);
}

// What reading an opened file produced.
struct Content {
  std::string raw;   // every byte read, at most the limit
  std::string text;  // the body after the byte order mark, until a "\r" turned up
  bool bom = false;
  text::Check check;
};

// Reads fd to its end but never more than limit bytes, even when the file
// grows meanwhile. The bytes go into one buffer reserved from the expected
// length; each piece is copied and checked as soon as it arrives, while it
// is still in the processor's cache.
Result<Content> readContent(int fd, std::size_t expected, std::size_t limit) {
  constexpr std::size_t kPiece = 256 * 1024;
  Content c;
  c.raw.reserve(std::min(expected + 1, limit));
  c.text.reserve(expected);
  text::Scanner scan;
  std::size_t fed = 0;   // bytes of raw that the scan has seen
  bool started = false;  // the byte order mark has been looked for
  const auto take = [&](bool atEnd) {
    if (!started) {
      if (c.raw.size() < kBom.size() && !atEnd) return;
      c.bom = std::string_view(c.raw).substr(0, kBom.size()) == kBom;
      fed = c.bom ? kBom.size() : 0;
      started = true;
    }
    const std::string_view piece = std::string_view(c.raw).substr(fed);
    if (!scan.sawCr()) c.text.append(piece);
    scan.feed(piece);
    fed = c.raw.size();
  };
  while (c.raw.size() < limit) {
    const std::size_t size = c.raw.size();
    std::size_t want = std::min(kPiece, limit - size);
    // Stay within the reservation while there is room, so the read that
    // finds the end costs no reallocation; only a file longer than it
    // claimed (it grew, or it reports no size as /proc files do) grows it.
    if (size < c.raw.capacity()) want = std::min(want, c.raw.capacity() - size);
    c.raw.resize(size + want);
    const ssize_t n = ::read(fd, c.raw.data() + size, c.raw.size() - size);
    c.raw.resize(size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError(errno);
    }
    if (n == 0) break;
    take(false);
  }
  take(true);
  c.check = scan.finish();
  return c;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; none when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> localLinkPath(std::string_view link) {
  for (const char ch : link) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  std::string_view rest = link;
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment is dropped, but it still has to be well formed.
    if (!percentDecode(rest.substr(hash + 1))) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  // A ":" before any "/" or "?" either ends a scheme or, when what precedes it
  // is no scheme name, makes the reference unparseable; neither is local.
  if (const std::size_t stop = rest.find_first_of(":/?");
      stop != std::string_view::npos && rest[stop] == ':') {
    return std::nullopt;
  }
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    if (q + 1 < rest.size()) return std::nullopt;
    rest = rest.substr(0, q);
  }
  if (rest.size() >= 2 && rest.substr(0, 2) == "//" && (rest.size() == 2 || rest[2] != '/')) {
    const std::size_t end = rest.find('/', 2);
    const std::string_view authority =
        rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    if (!authority.empty()) return std::nullopt;
    rest = rest.substr(2);
  }
  return percentDecode(rest);
}

void writeJson(json::Writer& w, const Document& d) {
  w.beginObject()
      .key("name")
      .string(d.Name)
      .key("path")
      .string(d.Path)
      .key("markdown")
      .string(d.Markdown)
      .key("updatedAt")
      .string(d.UpdatedAt)
      .key("revision")
      .integer(d.Revision)
      .key("assetBase")
      .string(d.AssetBase)
      .key("resourceRoot")
      .string(d.ResourceRoot)
      .key("watching")
      .boolean(d.Watching)
      .key("error")
      .string(d.Error)
      .key("replaceDraft")
      .boolean(d.ReplaceDraft)
      .key("recoveryKey")
      .string(d.RecoveryKey)
      .endObject();
}

bool markdownExtension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = last.substr(dot);
  for (const std::string_view known : {".md", ".markdown", ".mdown", ".mkd"}) {
    if (utf8::equalFoldAscii(ext, known)) return true;
  }
  return false;
}

Result<Document> readDocument(const std::string& path) {
  if (!markdownExtension(path)) return fail(kChooseMarkdown);
  auto absolute = absolutePath(path);
  if (!absolute) return absolute.error();

  if (absolute->find('\0') != std::string::npos) return wrapped(kCannotFind, EINVAL);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(absolute->c_str(), nullptr),
                                                   &std::free);
  if (!real) return wrapped(kCannotFind, errno);
  const std::string resolved(real.get());

  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return systemError(errno);
  if (!S_ISREG(st.st_mode)) return fail(kNotRegular);

  // The entry may have been swapped for a pipe or device since the check
  // above: a non-blocking open cannot hang on one, and the check below on the
  // opened file refuses it.
  const int raw = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) return wrapped(kCannotOpen, errno);
  const UniqueFd fd(raw);

  if (::fstat(fd.get(), &st) != 0) return systemError(errno);
  if (!S_ISREG(st.st_mode)) return fail(kNotRegular);
  if (st.st_size > kMaxDocumentBytes) return fail(kTooLarge);

  constexpr auto kLimit = static_cast<std::size_t>(kMaxDocumentBytes) + 1;
  auto content = readContent(fd.get(), static_cast<std::size_t>(st.st_size), kLimit);
  if (!content) return content.error();
  if (content->raw.size() >= kLimit) return fail(kTooLarge);
  if (!content->check.valid) return fail(kNotUtf8);

  Document d;
  d.bom = content->bom;
  // The mark is one whole UTF-8 sequence, so the check of the body alone
  // decides for the whole content.
  const std::string_view body = std::string_view(content->raw).substr(d.bom ? kBom.size() : 0);
  if (content->check.sawCr) {
    // Bare LFs are the LFs that follow no CR; lone CRs count for neither side.
    std::size_t lf = 0;
    const std::size_t crlf = text::normalizeInto(body, content->text, &lf);
    d.lineEnding = crlf > lf - crlf ? "\r\n" : "\n";
  }
  d.Markdown = std::move(content->text);
  d.Name = paths::base(resolved);
  d.Path = resolved;
  d.UpdatedAt = localTimestamp(st.st_mtim.tv_sec);
  d.rawMarkdown = std::move(content->raw);
  return d;
}

std::string normalizeNewlines(std::string_view text) {
  std::string out;
  text::normalizeInto(text, out);
  return out;
}

std::string encodeDocument(std::string_view text, const Document* document) {
  std::string n = normalizeNewlines(text);
  if (document == nullptr) return n;
  // An unchanged text goes back exactly as it was read.
  if (n == document->Markdown && !document->rawMarkdown.empty()) return document->rawMarkdown;
  const bool crlf = document->lineEnding == "\r\n";
  if (!crlf && !document->bom) return n;
  std::string out;
  const auto breaks = static_cast<std::size_t>(crlf ? std::count(n.begin(), n.end(), '\n') : 0);
  out.reserve(n.size() + breaks + (document->bom ? kBom.size() : 0));
  if (document->bom) out += kBom;
  if (!crlf) {
    out += n;
    return out;
  }
  std::size_t i = 0;
  while (i < n.size()) {
    const std::size_t j = n.find('\n', i);
    if (j == std::string::npos) {
      out.append(n, i, std::string::npos);
      break;
    }
    out.append(n, i, j - i);
    out += "\r\n";
    i = j + 1;
  }
  return out;
}

Result<std::string> confinedLinkTarget(const std::string& current, const std::string& path,
                                       const std::string& root, std::string_view notRegular) {
  const std::string here = paths::dir(current);
  const std::string bound = root.empty() ? here : root;
  const auto rel = paths::relative(bound, paths::join(here, path));
  if (!rel || rel->empty() || paths::isAbsolute(*rel) || *rel == ".." ||
      rel->rfind("../", 0) == 0) {
    return fail(kOutsideRoot);
  }

  auto dir = ConfinedDir::open(bound);
  if (!dir) return dir.error();
  const auto st = dir->stat(*rel);
  if (!st) return st.error();
  if (!S_ISREG(st->st_mode)) return fail(std::string(notRegular));
  // Opened only to prove it readable; the caller reads it by path.
  const auto file = dir->openFile(*rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return fail(kCannotOpenLink + file.message());
  return paths::join(bound, *rel);
}

Result<std::string> relativeDocument(const std::string& current, std::string_view link,
                                     const std::string& root) {
  const auto path = localLinkPath(link);
  if (!path) return fail(kNotLocalLink);
  if (paths::isAbsolute(*path) || path->find('\\') != std::string::npos ||
      !markdownExtension(*path)) {
    return fail(kOnlyLocalLinks);
  }
  return confinedLinkTarget(current, *path, root, kLinkNotRegular);
}

}  // namespace nolu
