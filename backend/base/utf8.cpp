/*
 * Checks and repairs UTF-8 and compares text without regard to ASCII case. sequenceLength holds
 * the rules for one sequence; valid and sanitize walk the text with it and differ in what they do
 * on 0. valid stops there, while sanitize substitutes and goes on.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace nolu::utf8 {

std::size_t sequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return 1;
  std::size_t n;
  // Only the second byte's range depends on the lead; later bytes are plain continuations.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    // Stray continuation bytes, C0 and C1 (always overlong) and F5 to FF end up here.
    return 0;
  }
  if (text.size() < n) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return n;
}

bool valid(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // Skip ASCII eight bytes at a time; most Markdown is mostly ASCII.
    while (end - p >= 8) {
      std::uint64_t word;
      // Copied because p may not be aligned for a 64-bit read.
      std::memcpy(&word, p, 8);
      // A set top bit marks a non-ASCII byte. p stays put, and the code below steps up to that
      // byte.
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = sequenceLength(std::string_view(p, static_cast<std::size_t>(end - p)));
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = sequenceLength(text.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves one byte only, so a valid character after a broken sequence survives: E2 82 41
      // becomes two U+FFFD and "A".
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace nolu::utf8
