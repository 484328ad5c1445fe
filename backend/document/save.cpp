#include "document/save.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/files.h"
#include "base/paths.h"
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

using save_testing::Step;

std::atomic<Step> failingStep{Step::none};
std::atomic<int> failingErr{0};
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

// The step's own result, or the injected failure (errno set) for tests.
bool injected(Step step) {
  if (failingStep.load(std::memory_order_relaxed) != step) return false;
  errno = failingErr.load(std::memory_order_relaxed);
  return true;
}

Error wrapped(const char* message, int err) {
  return fail(std::string(message) + std::strerror(err));
}

Result<std::string> absolutePath(const std::string& path) {
  if (paths::isAbsolute(path)) return paths::clean(path);
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return fail(std::strerror(errno));
  return paths::join(cwd.get(), path);
}

std::uint32_t randomSuffix() {
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    // Only the name's uniqueness depends on it, and O_EXCL guards that.
    value = static_cast<std::uint32_t>(std::rand());
  }
  return value;
}

// The temporary file of one save: closed and removed by name on every way
// out, unless it was renamed over the target.
class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty() && !renamed_) ::unlink(name_.c_str());
  }

  // Creates dir/.nolu-save-<random decimal> exclusively with mode 0600.
  int create(const std::string& dir) {
    if (injected(Step::create)) return errno;
    for (int attempt = 0; attempt < 10000; ++attempt) {
      std::string name = paths::join(dir, kSaveTempPrefix + std::to_string(randomSuffix()));
      const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd >= 0) {
        fd_ = fd;
        name_ = std::move(name);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  int write(std::string_view data) {
    if (injected(Step::write)) return errno;
    std::size_t done = 0;
    while (done < data.size()) {
      const std::size_t chunk = std::min<std::size_t>(data.size() - done, std::size_t{1} << 30);
      const ssize_t n = ::write(fd_, data.data() + done, chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // A write that makes no progress would never finish.
      if (n == 0) return EIO;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

  int chmod(mode_t mode) {
    if (injected(Step::chmod)) return errno;
    return ::fchmod(fd_, mode) == 0 ? 0 : errno;
  }

  int sync() {
    if (injected(Step::sync)) return errno;
    return ::fsync(fd_) == 0 ? 0 : errno;
  }

  int close() {
    // The descriptor is gone after close(2) whatever it reports.
    const int fd = fd_;
    fd_ = -1;
    if (injected(Step::close)) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    return ::close(fd) == 0 ? 0 : errno;
  }

  int renameOver(const std::string& target) {
    if (injected(Step::rename)) return errno;
    if (::rename(name_.c_str(), target.c_str()) != 0) return errno;
    renamed_ = true;
    return 0;
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool renamed_ = false;
};

}  // namespace

namespace save_testing {

void failAt(Step step, int err) {
  failingErr.store(err, std::memory_order_relaxed);
  failingStep.store(step, std::memory_order_relaxed);
}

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
  mode_t mode = 0600;
  struct stat st {};
  if (absolute->find('\0') != std::string::npos) return wrapped(kCannotCheck, EINVAL);
  if (::stat(absolute->c_str(), &st) != 0) {
    if (errno != ENOENT) return wrapped(kCannotCheck, errno);
    target = *absolute;
  } else {
    if (!S_ISREG(st.st_mode)) return fail(kNotRegular);
    mode = st.st_mode & 0777;
    // Saving through a link replaces the file it points to and keeps the link.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(absolute->c_str(), nullptr),
                                                     &std::free);
    if (!real) return wrapped(kCannotResolve, errno);
    target = real.get();
  }

  const std::string dir = paths::dir(target);
  TempFile temp;
  if (const int err = temp.create(dir)) return wrapped(kCannotCreate, err);
  if (const int err = temp.write(data)) return wrapped(kCannotWrite, err);
  if (const int err = temp.chmod(mode)) return wrapped(kCannotChmod, err);
  if (const int err = temp.sync()) return wrapped(kCannotSync, err);
  if (const int err = temp.close()) return wrapped(kCannotClose, err);
  runLastCheckHook();
  if (expected) {
    if (auto same = checkExpectedMarkdown(*absolute, target, *expected, encoding); !same)
      return same;
  }
  if (const int err = temp.renameOver(target)) return wrapped(kCannotReplace, err);
  // The file is in place already, so a directory that cannot be flushed is no
  // failure of the save.
  syncDirectoryAfterRename(dir);
  return {};
}

}  // namespace nolu
