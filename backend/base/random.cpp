/*
 * Draws bytes from getrandom; fill() reports a shortfall to its caller, while the secret functions
 * abort rather than return one.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace nolu::random {

std::size_t fill(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t got = 0;
  while (got < size) {
    // One call may deliver fewer bytes than asked, so the loop continues behind those already
    // stored.
    const ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void fillSecret(void* out, std::size_t size) {
  if (fill(out, size) == size) return;
  std::perror("nolu: no secure random source");
  std::abort();
}

std::string secretHex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  fillSecret(bytes.data(), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (const unsigned char b : bytes) {
    // High half first: 0x3f becomes "3f", and leading zeros are kept.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace nolu::random
