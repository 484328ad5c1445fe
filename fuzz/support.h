// What the decoders' fuzz targets share: a private scratch folder, writing
// an input to a file, and stopping loudly when a property fails.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/files.h"

namespace fuzz {

// Ends the run with what went wrong; libFuzzer keeps the input.
[[noreturn]] inline void violation(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", target, what.c_str());
  std::abort();
}

// A folder of this process's own under the temporary directory (TMPDIR, else
// /dev/shm, else /tmp), made once and removed at exit.
inline const std::string& scratch() {
  static const std::string dir = [] {
    // Memory where there is some: the targets write and flush files on
    // every input.
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp                       ? tmp
                             : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                               : "/tmp";
    std::string pattern = base + "/nolu-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) violation("fuzz", "cannot make a scratch folder");
    std::atexit([] { (void)nolu::removeTree(scratch()); });
    return pattern;
  }();
  return dir;
}

// Replaces path's contents with bytes.
inline void writeFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) violation("fuzz", "cannot write " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) violation("fuzz", "cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
