#include "base/confined_dir.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "base/system_error.h"

namespace nolu {
namespace {

// The same bound the kernel puts on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Set once the kernel has said it has no openat2, so later lookups skip it.
std::atomic<bool> kernelLacksOpenat2{false};

Error lookupError(int err) {
  // EXDEV is what the kernel's confined lookup reports for a path that leads
  // out; the walk reports the same, so both read alike to the user.
  if (err == EXDEV) return fail(kEscapesDirectory);
  return systemError(err);
}

// Puts the elements of path, in order, in front of the pending ones. Empty and
// "." elements name nothing and are left out.
void prepend(std::deque<std::string>& pending, std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_front(*it);
}

// The target of the link name in dirfd (name "" reads the link dirfd itself
// refers to); 0 on success, else the errno value.
int readLink(int dirfd, const char* name, std::string& target) {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlinkat(dirfd, name, buf, sizeof buf);
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) >= sizeof buf) return ENAMETOOLONG;
  target.assign(buf, static_cast<std::size_t>(n));
  return 0;
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<ConfinedDir> ConfinedDir::open(const std::string& dir, Resolution how) {
  if (dir.find('\0') != std::string::npos) return lookupError(EINVAL);
  UniqueFd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return lookupError(errno);
  return ConfinedDir(std::move(fd), how);
}

Result<struct stat> ConfinedDir::stat(std::string_view relative) const {
  auto fd = resolve(relative, O_PATH);
  if (!fd) return fd.error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return lookupError(errno);
  return st;
}

Result<UniqueFd> ConfinedDir::openFile(std::string_view relative, int flags) const {
  return resolve(relative, flags);
}

Result<UniqueFd> ConfinedDir::resolve(std::string_view relative, int flags) const {
  if (relative.find('\0') != std::string_view::npos) return lookupError(EINVAL);
  if (how_ == Resolution::kernel && !kernelLacksOpenat2.load(std::memory_order_relaxed)) {
    const std::string path(relative);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int err = 0;
    // The kernel answers EAGAIN when a rename raced with a ".." it was
    // resolving; a retry usually succeeds, and the walk never needs one.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const long fd = ::syscall(SYS_openat2, root_.get(), path.c_str(), &how, sizeof how);
      if (fd >= 0) return UniqueFd(static_cast<int>(fd));
      err = errno;
      if (err != EAGAIN && err != EINTR) break;
    }
    if (err == ENOSYS) kernelLacksOpenat2.store(true, std::memory_order_relaxed);
    // A seccomp filter may forbid the call with EPERM; a genuine EPERM comes
    // back from the walk as well.
    if (err != ENOSYS && err != EPERM && err != EAGAIN && err != EINTR) return lookupError(err);
  }
  return walk(relative, flags);
}

// Resolves relative one element at a time from the root, holding a descriptor
// for each directory on the way, so ".." steps back to where the walk really
// came from and can be refused at the root. Links are read and spliced into
// the remaining elements; absolute targets are refused outright.
Result<UniqueFd> ConfinedDir::walk(std::string_view relative, int flags) const {
  if (relative.empty()) return lookupError(ENOENT);
  if (relative.front() == '/') return lookupError(EXDEV);
  const bool followLast = (flags & O_NOFOLLOW) == 0;
  // A final slash asks for a directory, also when a link leads there.
  const bool mustBeDirectory = relative.back() == '/';

  std::deque<std::string> pending;
  prepend(pending, relative);
  std::vector<UniqueFd> below;  // the directories entered beneath the root
  int links = 0;
  const auto current = [&] { return below.empty() ? root_.get() : below.back().get(); };
  const auto follow = [&](const std::string& target) -> int {
    if (++links > kMaxLinks) return ELOOP;
    if (target.empty()) return ENOENT;
    if (target.front() == '/') return EXDEV;
    prepend(pending, target);
    return 0;
  };

  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      if (below.empty()) return lookupError(EXDEV);
      below.pop_back();
      continue;
    }
    const bool last = pending.empty() && !mustBeDirectory;
    if (!last) {
      UniqueFd fd(::openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) return lookupError(errno);
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return lookupError(errno);
      if (S_ISLNK(st.st_mode)) {
        std::string target;
        if (const int err = readLink(fd.get(), "", target)) return lookupError(err);
        if (const int err = follow(target)) return lookupError(err);
        continue;
      }
      if (!S_ISDIR(st.st_mode)) return lookupError(ENOTDIR);
      below.push_back(std::move(fd));
      continue;
    }

    UniqueFd fd(::openat(current(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      // Without O_PATH, O_NOFOLLOW refuses a final link with ELOOP.
      const int err = errno;
      if (err != ELOOP || !followLast) return lookupError(err);
      std::string target;
      if (readLink(current(), name.c_str(), target) != 0) return lookupError(err);
      if (const int ferr = follow(target)) return lookupError(ferr);
      continue;
    }
    if (followLast && (flags & O_PATH) != 0) {
      // With O_PATH, O_NOFOLLOW opens a final link itself.
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return lookupError(errno);
      if (S_ISLNK(st.st_mode)) {
        std::string target;
        if (const int err = readLink(fd.get(), "", target)) return lookupError(err);
        if (const int err = follow(target)) return lookupError(err);
        continue;
      }
    }
    return fd;
  }

  // The path ended in a directory (".", "..", or a final slash).
  UniqueFd fd(::openat(current(), ".", flags | O_CLOEXEC));
  if (!fd) return lookupError(errno);
  return fd;
}

}  // namespace nolu
