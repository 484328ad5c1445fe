// A directory handle that looks up relative paths without ever leaving the
// directory: symbolic links are followed only while they stay beneath it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu {

// Owns one file descriptor and closes it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The text of a lookup that would have left the directory.
inline constexpr char kEscapesDirectory[] = "路径超出允许的目录";

class ConfinedDir {
 public:
  enum class Resolution {
    // The kernel's confined lookup (openat2 with RESOLVE_BENEATH), falling back
    // to `walk` where the call is missing or forbidden.
    kernel,
    // One component at a time, reading each symbolic link ourselves.
    walk,
  };

  // Opens dir (following links in dir itself) as the root of every lookup.
  static Result<ConfinedDir> open(const std::string& dir, Resolution how = Resolution::kernel);

  // Metadata of the entry at relative, following links that stay inside.
  Result<struct stat> stat(std::string_view relative) const;
  // Opens the existing entry at relative with open(2) flags (O_CLOEXEC is
  // always added; O_CREAT is not supported). Links are followed while they
  // stay inside, including a final one.
  Result<UniqueFd> openFile(std::string_view relative, int flags) const;

  int fd() const { return root_.get(); }

 private:
  ConfinedDir(UniqueFd root, Resolution how) : root_(std::move(root)), how_(how) {}
  Result<UniqueFd> resolve(std::string_view relative, int flags) const;
  Result<UniqueFd> walk(std::string_view relative, int flags) const;

  UniqueFd root_;
  Resolution how_;
};

}  // namespace nolu
