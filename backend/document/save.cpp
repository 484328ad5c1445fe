#include "document/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/system_error.h"
#include "base/utf8.h"

namespace nolu {
namespace {

constexpr char kNotMarkdownPath[] = "请选择 Markdown 保存路径（.md、.markdown、.mdown 或 .mkd）";
constexpr char kNotUtf8[] = "内容不是有效的 UTF-8 编码，无法保存";
constexpr char kTooLarge[] = "文件超过 8 MB，无法保存";
constexpr char kEncodedTooLarge[] = "保留原文件格式后超过 8 MB，无法保存";
constexpr char kCannotCheck[] = "无法检查保存路径：";
constexpr char kNotRegular[] = "只能保存到普通 Markdown 文件";
constexpr char kCannotResolve[] = "无法解析保存路径：";
constexpr char kCannotCreate[] = "无法创建临时文件：";
constexpr char kCannotWrite[] = "无法写入文档：";
constexpr char kCannotChmod[] = "无法保留文件权限：";
constexpr char kCannotSync[] = "无法同步文档：";
constexpr char kCannotClose[] = "无法关闭临时文件：";
constexpr char kCannotReplace[] = "无法替换文档：";
constexpr char kReadOnly[] = "文件是只读的，无法保存。可以另存为新文件。";
constexpr char kCannotBackUp[] = "无法备份文档：";
constexpr char kCannotCloseDocument[] = "无法关闭文档：";

std::mutex hookMu;
std::function<void()> lastCheckHook;

void runLastCheckHook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hookMu);
    hook = lastCheckHook;
  }
  if (hook) hook();
}

Error wrapped(const char* message, int err) { return systemError(err, message); }

Result<std::string> absolutePath(const std::string& path) {
  if (paths::isAbsolute(path)) return paths::clean(path);
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return systemError(errno);
  return paths::join(cwd.get(), path);
}

// What a failing step of the replacement reports before the system's text.
const char* stepFailure(WriteStep step) {
  switch (step) {
    case WriteStep::create:
      return kCannotCreate;
    case WriteStep::write:
      return kCannotWrite;
    case WriteStep::chmod:
      return kCannotChmod;
    case WriteStep::sync:
      return kCannotSync;
    case WriteStep::close:
      return kCannotClose;
    case WriteStep::rename:
      return kCannotReplace;
  }
  return "";
}

// What a failing step of a rewrite in place reports before the system's text.
const char* inPlaceStepFailure(WriteStep step) {
  switch (step) {
    case WriteStep::create:
      return kCannotBackUp;
    case WriteStep::close:
      return kCannotCloseDocument;
    default:
      return stepFailure(step);
  }
}

// Whether this process may not write the file at path: the system says so,
// or no write bit is set at all, which a process that could write anyway
// respects too.
bool readOnly(const std::string& path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return true;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

// Whether a file this process creates can be given the owner and group of
// st: without the privilege to change owners, a process may give its own
// files only its own user and one of its groups.
bool mayGiveOwnership(const struct stat& st) {
  const uid_t self = ::geteuid();
  if (self == 0) return true;
  if (st.st_uid != self) return false;
  if (st.st_gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  if (got < 0) return false;
  groups.resize(static_cast<std::size_t>(got));
  return std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
}

// The backup of the file st describes at target while it is rewritten in
// place, beside it; named by the file's inode, which every name of the file
// shares and a rewrite keeps.
std::string backupPath(const std::string& target, const struct stat& st) {
  return paths::join(paths::dir(target),
                     std::string(kSaveTempPrefix) + "backup-" + std::to_string(st.st_ino));
}

}  // namespace

Status recoverInterruptedSave(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return errno == ENOENT ? Status{} : wrapped(kCannotResolve, errno);
  struct stat st {};
  if (::stat(real.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return restoreFromBackup(real.get(), backupPath(real.get(), st));
}

namespace save_testing {

void beforeLastCheck(std::function<void()> fn) {
  std::lock_guard lock(hookMu);
  lastCheckHook = std::move(fn);
}

}  // namespace save_testing

Status checkExpectedMarkdown(const std::string& path, const std::string& target,
                             std::string_view expected, const Document* document) {
  auto file = readDocument(path);
  if (!file) return fail(std::string(kSaveConflict) + "：" + file.message());
  if (normalizeNewlines(expected) == file->Markdown) {
    // The same text in other bytes (line endings, byte order mark) is still
    // a change the editor has not seen.
    if (document != nullptr && document->rawMarkdown != file->rawMarkdown)
      return fail(kSaveConflict);
    if (target.empty() || target == file->Path) return {};
  }
  return fail(kSaveConflict);
}

Status saveMarkdown(const std::string& path, std::string_view text,
                    const std::optional<std::string>& expected, const Document* document) {
  if (!markdownExtension(path)) return fail(kNotMarkdownPath);
  if (!utf8::valid(text)) return fail(kNotUtf8);
  if (text.size() > static_cast<std::size_t>(kMaxDocumentBytes)) return fail(kTooLarge);
  // A rewrite that was killed is undone before the file is read or compared.
  if (Status recovered = recoverInterruptedSave(path); !recovered) {
    std::fprintf(stderr, "nolu: restoring an interrupted save of %s: %s\n", path.c_str(),
                 recovered.message().c_str());
  }

  std::optional<Document> read;
  const Document* encoding = document;
  if (encoding == nullptr && expected) {
    if (auto r = readDocument(path)) {
      read = std::move(r).value();
      encoding = &*read;
    }
  }
  const std::string data = encodeDocument(text, encoding);
  if (data.size() > static_cast<std::size_t>(kMaxDocumentBytes)) return fail(kEncodedTooLarge);

  auto absolute = absolutePath(path);
  if (!absolute) return absolute.error();

  if (expected) {
    if (auto same = checkExpectedMarkdown(*absolute, "", *expected, encoding); !same) return same;
  }

  std::string target;
  struct stat st {};
  if (absolute->find('\0') != std::string::npos) return wrapped(kCannotCheck, EINVAL);
  const bool exists = ::stat(absolute->c_str(), &st) == 0;
  if (!exists) {
    if (errno != ENOENT) return wrapped(kCannotCheck, errno);
    target = *absolute;
  } else {
    if (!S_ISREG(st.st_mode)) return fail(kNotRegular);
    // Saving through a link replaces the file it points to and keeps the link.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(absolute->c_str(), nullptr),
                                                     &std::free);
    if (!real) return wrapped(kCannotResolve, errno);
    target = real.get();
    if (readOnly(target, st)) return fail(kReadOnly);
  }

  const auto lastCheck = [&]() -> Status {
    runLastCheckHook();
    if (!expected) return {};
    return checkExpectedMarkdown(*absolute, target, *expected, encoding);
  };
  // A file with other names, or one whose owner or group a new file of this
  // process could not take on, keeps its inode: it is rewritten in place.
  if (exists && (st.st_nlink > 1 || !mayGiveOwnership(st))) {
    InPlaceWrite how;
    how.backup = backupPath(target, st);
    how.failurePrefix = inPlaceStepFailure;
    how.beforeWrite = lastCheck;
    return writeFileInPlace(target, data, how);
  }

  AtomicWrite how(kSaveTempPrefix);
  if (exists) {
    how.mode = st.st_mode & 0777;
    how.owner = {st.st_uid, st.st_gid};
  } else {
    // A new document is the user's like any file they make.
    how.createMode = 0666;
  }
  // A folder that is gone is the save's failure, not one to make again.
  how.makeDirectory = false;
  how.failurePrefix = stepFailure;
  how.beforeRename = lastCheck;
  // Once the file is in place, a directory that cannot be flushed is no
  // failure of the save.
  return writeFileAtomically(paths::dir(target), target, data, how);
}

namespace {

// Characters no file name should hold on any system the file may travel to.
bool unsafeInName(unsigned char c) {
  return c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
         c == '"' || c == '<' || c == '>' || c == '|';
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The text of the first ATX heading, or empty.
std::string_view firstHeading(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos || indent > 3) continue;
    line.remove_prefix(indent);
    const std::size_t hashes = line.find_first_not_of('#');
    if (hashes == 0 || hashes > 6 || hashes == std::string_view::npos) continue;
    if (!blank(line[hashes])) continue;
    line.remove_prefix(hashes);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    // A closing run of #s after a blank belongs to the syntax.
    const std::size_t closing = line.find_last_not_of('#');
    if (closing != std::string_view::npos && closing + 1 < line.size() && blank(line[closing])) {
      line = line.substr(0, closing);
    }
    return line;
  }
  return {};
}

}  // namespace

std::string suggestedMarkdownName(std::string_view text) {
  constexpr std::size_t kMaxBytes = 120;
  // Runs of blanks and unsafe characters become one space.
  std::string name;
  bool gap = false;
  for (const char raw : firstHeading(text)) {
    const auto c = static_cast<unsigned char>(raw);
    if (blank(raw) || unsafeInName(c)) {
      gap = true;
      continue;
    }
    if (gap && !name.empty()) name += ' ';
    gap = false;
    name += raw;
  }
  name = utf8::sanitize(name);
  std::size_t kept = 0;
  while (kept < name.size()) {
    const std::size_t n = utf8::sequenceLength(std::string_view(name).substr(kept));
    if (n == 0 || kept + n > kMaxBytes) break;
    kept += n;
  }
  name.resize(kept);
  // Dots and spaces at either end go: a leading dot would hide the file.
  const std::size_t first = name.find_first_not_of(". ");
  if (first == std::string::npos) return "未命名.md";
  return name.substr(first, name.find_last_not_of(". ") - first + 1) + ".md";
}

}  // namespace nolu
