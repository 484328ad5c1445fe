// UTF-8 validation and the small text helpers the codec, JSON and the rest
// of the backend share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nolu::utf8 {

// Length of the valid UTF-8 sequence at the start of text, or 0 when text is
// empty or does not start with one (overlong forms, surrogates and code points
// above U+10FFFF are invalid).
std::size_t sequenceLength(std::string_view text);

bool valid(std::string_view text);

// Replaces each byte that starts no valid sequence with U+FFFD.
std::string sanitize(std::string_view text);

// Whether a and b are equal with ASCII letters compared regardless of case;
// every other byte must be the same. The backend's one case-insensitive
// matcher: header names, JSON keys, file extensions, host names.
bool equalFoldAscii(std::string_view a, std::string_view b);

}  // namespace nolu::utf8
