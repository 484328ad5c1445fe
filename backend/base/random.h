// Bytes from the system's secure random source.
#pragma once

#include <cstddef>
#include <string>

namespace nolu::random {

// Fills up to size bytes; answers how many it filled: all of them unless the
// source failed, which does not happen on a kernel that runs this program.
std::size_t fill(void* out, std::size_t size);

// Fills all size bytes of a secret; without a secure source no secret can be
// trusted, so a failing source ends the program.
void fillSecret(void* out, std::size_t size);

// A secret of the given number of bytes, in lower-case hexadecimal.
std::string secretHex(std::size_t bytes);

}  // namespace nolu::random
