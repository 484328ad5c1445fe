#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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

// Writes all of data to fd from offset on; 0 or the error.
int writeAllAt(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const std::size_t chunk = std::min<std::size_t>(data.size(), std::size_t{1} << 30);
    const ssize_t n = ::pwrite(fd, data.data(), chunk, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that makes no progress would never finish.
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return 0;
}

// Reads the whole of the open file fd from its start; 0 or the error.
int readAll(int fd, std::string& out) {
  out.clear();
  char buffer[64 * 1024];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

// Renames from to to unless to exists; 0 or the error.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a link fails the same way on an
  // existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Makes the file at fd hold exactly bytes, flushed; 0 or the error.
int overwrite(int fd, std::string_view bytes) {
  if (const int err = writeAllAt(fd, bytes, 0)) return err;
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return errno;
  return ::fsync(fd) == 0 ? 0 : errno;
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

  // Creates dir/<prefix><random decimal> exclusively with mode (less the
  // umask).
  int create(const std::string& dir, std::string_view prefix, mode_t mode) {
    if (injected(WriteStep::create)) return errno;
    for (int attempt = 0; attempt < 10000; ++attempt) {
      std::string name = paths::join(dir, std::string(prefix) + std::to_string(randomNumber()));
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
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
    return writeAllAt(fd_, data, 0);
  }

  int chown(uid_t uid, gid_t gid) {
    if (injected(WriteStep::chmod)) return errno;
    return ::fchown(fd_, uid, gid) == 0 ? 0 : errno;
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
  if (const int err = temp.create(dir, how.prefix, how.createMode)) {
    return failed(WriteStep::create, err);
  }
  if (const int err = temp.write(bytes)) return failed(WriteStep::write, err);
  if (how.owner) {
    if (const int err = temp.chown(how.owner->first, how.owner->second)) {
      return failed(WriteStep::chmod, err);
    }
  }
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

Status writeFileInPlace(const std::string& target, std::string_view bytes,
                        const InPlaceWrite& how) {
  const auto failed = [&](WriteStep step, int err) {
    return systemError(err, how.failurePrefix ? how.failurePrefix(step) : "");
  };
  // Opening a named pipe put in the file's place must not wait for a reader.
  UniqueFd file(::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return failed(WriteStep::write, errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return failed(WriteStep::write, errno);
  if (!S_ISREG(st.st_mode)) return failed(WriteStep::write, EINVAL);
  std::string old;
  if (const int err = readAll(file.get(), old)) return failed(WriteStep::write, err);

  // The backup is written under a name of its own and only then given its
  // name, so that a backup is always whole; it stays locked until it is
  // removed, so that a restore never mistakes a rewrite under way for an
  // interrupted one.
  if (injected(WriteStep::create)) return failed(WriteStep::create, errno);
  const std::string part = how.backup + "-" + std::to_string(randomNumber());
  UniqueFd backup(
      ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!backup) return failed(WriteStep::create, errno);
  const std::string backupDir = paths::dir(how.backup);
  bool named = false;
  const auto dropBackup = [&] {
    ::unlink(named ? how.backup.c_str() : part.c_str());
    backup.reset();
  };
  if (::flock(backup.get(), LOCK_EX) != 0) {
    const int err = errno;
    dropBackup();
    return failed(WriteStep::create, err);
  }
  if (const int err = overwrite(backup.get(), old)) {
    dropBackup();
    return failed(WriteStep::create, err);
  }
  if (const int err = renameNoReplace(part, how.backup)) {
    dropBackup();
    return failed(WriteStep::create, err);
  }
  named = true;
  if (Status synced = syncDirectory(backupDir); !synced) {
    dropBackup();
    return fail(std::string(how.failurePrefix ? how.failurePrefix(WriteStep::create) : "") +
                synced.message());
  }
  if (how.beforeWrite) {
    if (Status ready = how.beforeWrite(); !ready) {
      dropBackup();
      return ready;
    }
  }

  // Puts the old bytes back after a failed rewrite; the backup stays where
  // that fails too.
  const auto rollBack = [&](WriteStep step, int err) {
    UniqueFd again(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (again && overwrite(again.get(), old) == 0) {
      dropBackup();
      syncDirectoryAfterRename(backupDir);
    }
    return failed(step, err);
  };
  if (injected(WriteStep::write)) return rollBack(WriteStep::write, errno);
  if (const int err = writeAllAt(file.get(), bytes, 0)) return rollBack(WriteStep::write, err);
  if (::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0) {
    return rollBack(WriteStep::write, errno);
  }
  if (injected(WriteStep::sync)) return rollBack(WriteStep::sync, errno);
  if (::fsync(file.get()) != 0) return rollBack(WriteStep::sync, errno);
  {
    const int fd = file.release();
    if (injected(WriteStep::close)) {
      const int err = errno;
      ::close(fd);
      return rollBack(WriteStep::close, err);
    }
    if (::close(fd) != 0) return rollBack(WriteStep::close, errno);
  }
  dropBackup();
  // The new bytes are flushed: a backup that comes back after a power loss
  // only puts the old ones back.
  syncDirectoryAfterRename(backupDir);
  return {};
}

Status restoreFromBackup(const std::string& target, const std::string& backup) {
  UniqueFd kept(::open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!kept) return errno == ENOENT ? Status{} : systemError(errno);
  if (::flock(kept.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? Status{} : systemError(errno);
  }
  struct stat st {};
  if (::fstat(kept.get(), &st) != 0) return systemError(errno);
  // Removed by its rewrite between the open and the lock: that one finished.
  if (st.st_nlink == 0) return {};
  if (!S_ISREG(st.st_mode)) return systemError(EINVAL);
  std::string old;
  if (const int err = readAll(kept.get(), old)) return systemError(err);
  UniqueFd file(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return systemError(errno);
  if (const int err = overwrite(file.get(), old)) return systemError(err);
  if (::unlink(backup.c_str()) != 0) return systemError(errno);
  syncDirectoryAfterRename(paths::dir(backup));
  return {};
}

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

struct Entry {
  std::string name;
  bool directory = false;
};

// The entries of the open folder dir but "." and "..", read through a
// descriptor of their own.
Result<std::vector<Entry>> entriesOf(int dir) {
  const int copy = ::dup(dir);
  if (copy < 0) return systemError(errno);
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(copy));
  if (!d) {
    const int err = errno;
    ::close(copy);
    return systemError(err);
  }
  ::rewinddir(d.get());
  std::vector<Entry> out;
  errno = 0;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool directory = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      directory = ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), directory});
    errno = 0;
  }
  if (errno != 0) return systemError(errno);
  return out;
}

constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

Status syncTree(const std::string& root,
                const std::function<void(const std::string& path)>& flushed) {
  UniqueFd top(::open(root.c_str(), kOpenDirectory));
  if (!top) return systemError(errno);
  const auto flush = [&](const std::string& relative, int flags) -> Status {
    UniqueFd fd(relative.empty() ? ::dup(top.get())
                                 : ::openat(top.get(), relative.c_str(), flags | O_CLOEXEC));
    if (!fd) return systemError(errno);
    if (::fsync(fd.get()) != 0) return systemError(errno);
    if (flushed) flushed(relative.empty() ? root : paths::join(root, relative));
    return {};
  };
  std::vector<std::string> pending{""};  // folders still to read, below root
  std::vector<std::string> folders;      // every folder, parents first
  while (!pending.empty()) {
    std::string relative = std::move(pending.back());
    pending.pop_back();
    UniqueFd dir(relative.empty() ? ::dup(top.get())
                                  : ::openat(top.get(), relative.c_str(), kOpenDirectory));
    if (!dir) return systemError(errno);
    auto entries = entriesOf(dir.get());
    if (!entries) return entries.error();
    for (const Entry& e : *entries) {
      const std::string path = relative.empty() ? e.name : relative + "/" + e.name;
      if (e.directory) {
        pending.push_back(path);
        continue;
      }
      struct stat st {};
      if (::fstatat(dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return systemError(errno);
      }
      // A link's target is written with the folder that holds it.
      if (!S_ISREG(st.st_mode)) continue;
      if (Status s = flush(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK); !s) return s;
    }
    folders.push_back(std::move(relative));
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (Status s = flush(*it, kOpenDirectory); !s) return s;
  }
  return {};
}

Status removeTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Status{} : systemError(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError(errno);
    return {};
  }
  UniqueFd dir(::open(path.c_str(), kOpenDirectory));
  if (!dir) return systemError(errno);
  // The way down from path to the open folder, and the identity of each
  // folder above it, checked on the way back up through "..".
  std::vector<std::string> names;
  std::vector<std::pair<dev_t, ino_t>> above;
  for (;;) {
    auto entries = entriesOf(dir.get());
    if (!entries) return entries.error();
    const Entry* down = nullptr;
    for (const Entry& e : *entries) {
      if (e.directory) {
        if (!down) down = &e;
      } else if (::unlinkat(dir.get(), e.name.c_str(), 0) != 0 && errno != ENOENT) {
        return systemError(errno);
      }
    }
    if (down) {
      UniqueFd child(::openat(dir.get(), down->name.c_str(), kOpenDirectory));
      if (!child) return systemError(errno);
      struct stat here {};
      if (::fstat(dir.get(), &here) != 0) return systemError(errno);
      above.emplace_back(here.st_dev, here.st_ino);
      names.push_back(down->name);
      dir = std::move(child);
      continue;
    }
    if (names.empty()) break;
    UniqueFd parent(::openat(dir.get(), "..", kOpenDirectory));
    struct stat up {};
    if (!parent || ::fstat(parent.get(), &up) != 0) return systemError(errno);
    // Moved elsewhere while it was being emptied: stop rather than remove
    // what lies beside its new place.
    if (std::pair(up.st_dev, up.st_ino) != above.back()) return systemError(ESTALE);
    dir = std::move(parent);
    above.pop_back();
    if (::unlinkat(dir.get(), names.back().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return systemError(errno);
    }
    names.pop_back();
  }
  dir.reset();
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return systemError(errno);
  return {};
}

}  // namespace nolu
