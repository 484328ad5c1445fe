#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/confined_dir.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/system_error.h"

namespace nolu {

namespace {

std::uint32_t randomNumber() {
  std::uint32_t n = 0;
  random::fill(&n, sizeof n);
  return n;
}

}  // namespace

Result<std::string> readRegularFile(const std::string& path, std::size_t limit) {
  // Opening a named pipe must not wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return systemError(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return systemError(errno);
  if (S_ISDIR(st.st_mode)) return systemError(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("不是普通文件");
  std::string bytes;
  bytes.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size) + 1));
  std::size_t got = 0;
  while (got < limit) {
    if (got == bytes.size()) bytes.resize(std::min(limit, bytes.size() * 2 + 4096));
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

Status makeDirectories(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return systemError(ENOTDIR);
  }
  const std::string parent = paths::dir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto made = makeDirectories(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int err = errno;
    // Another task may have made it meanwhile.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return systemError(err);
  }
  return {};
}

Status syncDirectory(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return systemError(errno);
  if (::fsync(fd.get()) != 0) return systemError(errno);
  if (::close(fd.release()) != 0) return systemError(errno);
  return {};
}

void syncDirectoryAfterRename(const std::string& dir) {
  if (auto synced = syncDirectory(dir); !synced) {
    std::fprintf(stderr, "directory flush: %s: %s\n", dir.c_str(), synced.message().c_str());
  }
}

namespace {

std::mutex failingMu;
std::optional<WriteStep> failingStep;
int failingErr = 0;

// Whether tests made step fail; sets errno to their error when they did.
bool injected(WriteStep step) {
  std::lock_guard lock(failingMu);
  if (failingStep != step) return false;
  errno = failingErr;
  return true;
}

// The temporary file of one replacement: closed and removed by name on every
// way out, unless it was renamed over the target.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty() && !renamed_) ::unlink(name_.c_str());
  }

  // Creates dir/<prefix><random decimal> exclusively with mode 0600.
  int create(const std::string& dir, std::string_view prefix) {
    if (injected(WriteStep::create)) return errno;
    for (int attempt = 0; attempt < 10000; ++attempt) {
      std::string name = paths::join(dir, std::string(prefix) + std::to_string(randomNumber()));
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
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
    if (injected(WriteStep::write)) return errno;
    while (!data.empty()) {
      const std::size_t chunk = std::min<std::size_t>(data.size(), std::size_t{1} << 30);
      const ssize_t n = ::write(fd_, data.data(), chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // A write that makes no progress would never finish.
      if (n == 0) return EIO;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }

  int chmod(mode_t mode) {
    if (injected(WriteStep::chmod)) return errno;
    return ::fchmod(fd_, mode) == 0 ? 0 : errno;
  }

  int sync() {
    if (injected(WriteStep::sync)) return errno;
    return ::fsync(fd_) == 0 ? 0 : errno;
  }

  int close() {
    // The descriptor is gone after close(2) whatever it reports.
    const int fd = fd_;
    fd_ = -1;
    if (injected(WriteStep::close)) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    return ::close(fd) == 0 ? 0 : errno;
  }

  int renameOver(const std::string& target) {
    if (injected(WriteStep::rename)) return errno;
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

namespace files_testing {

void failAt(std::optional<WriteStep> step, int err) {
  std::lock_guard lock(failingMu);
  failingStep = step;
  failingErr = err;
}

}  // namespace files_testing

Status writeFileAtomically(const std::string& dir, const std::string& target,
                           std::string_view bytes, const AtomicWrite& how) {
  if (how.makeDirectory) {
    if (auto made = makeDirectories(dir); !made) return made;
  }
  const auto failed = [&](WriteStep step, int err) {
    return systemError(err, how.failurePrefix ? how.failurePrefix(step) : "");
  };
  TempFile temp;
  if (const int err = temp.create(dir, how.prefix)) return failed(WriteStep::create, err);
  if (const int err = temp.write(bytes)) return failed(WriteStep::write, err);
  if (how.mode) {
    if (const int err = temp.chmod(*how.mode)) return failed(WriteStep::chmod, err);
  }
  if (const int err = temp.sync()) return failed(WriteStep::sync, err);
  if (const int err = temp.close()) return failed(WriteStep::close, err);
  if (how.beforeRename) {
    if (Status ready = how.beforeRename(); !ready) return ready;
  }
  if (const int err = temp.renameOver(target)) return failed(WriteStep::rename, err);
  syncDirectoryAfterRename(dir);
  return {};
}

}  // namespace nolu
