#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/confined_dir.h"
#include "base/paths.h"
#include "base/random.h"

namespace nolu {

namespace {

Error systemError(int err) { return fail(std::strerror(err)); }

std::uint32_t randomNumber() {
  std::uint32_t n = 0;
  random::fill(&n, sizeof n);
  return n;
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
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

Status writeFileAtomically(const std::string& dir, const std::string& target,
                           std::string_view prefix, std::string_view bytes) {
  if (auto made = makeDirectories(dir); !made) return made;
  std::string temporary;
  int opened = -1;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    temporary = dir + "/" + std::string(prefix) + std::to_string(randomNumber());
    opened = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (opened >= 0 || errno != EEXIST) break;
  }
  if (opened < 0) return systemError(errno);
  UniqueFd fd(opened);

  Status written = writeAll(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = systemError(errno);
  if (written && ::close(fd.release()) != 0) written = systemError(errno);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = systemError(errno);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  syncDirectoryAfterRename(dir);
  return written;
}

}  // namespace nolu
