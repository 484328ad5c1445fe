// The update feed: one JSON document per platform naming the newest release
// and where its packages are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nolu::updates {

// The largest feed body that is read; a longer one cannot be decoded.
inline constexpr std::size_t kMaxFeedBytes = 1 << 20;
// Package sizes lie in 1..kMaxPackageBytes.
inline constexpr std::int64_t kMaxPackageBytes = std::int64_t{1} << 30;

inline constexpr char kInvalidFeed[] = "invalid update feed: ";
inline constexpr char kIncompleteFeed[] = "incomplete update feed: ";

// A package file: where it is, how many bytes it has, and the Base64
// Ed25519 signature over its SHA-256 digest.
struct Package {
  std::string url;
  std::int64_t size = 0;
  std::string signature;
};

// A package that updates from one older version.
struct Delta {
  std::string from;
  Package package;
};

struct Feed {
  std::string version;
  std::string notes;
  // The release time as given, when it is a valid RFC 3339 time.
  std::optional<std::string> date;
  Package full;
  std::vector<Delta> deltas;
};

// Decodes a feed body. Keys match exactly, with case; unknown keys are
// ignored; a key given twice anywhere, a value of the wrong type, a size
// outside 1..kMaxPackageBytes, or a body over kMaxFeedBytes fail with
// kInvalidFeed and the reason. A missing or empty version, url or signature,
// or a missing size, fails with kIncompleteFeed and the key's name. Entries of
// `deltas` and `previous` are checked the same way; `previous` is not kept.
Result<Feed> decodeFeed(std::string_view body);

// Whether text is an RFC 3339 date-time ("2025-03-07T09:05:00Z",
// "2025-03-07T09:05:00.5+08:00").
bool isRfc3339(std::string_view text);

}  // namespace nolu::updates
