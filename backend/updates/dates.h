// The updater's times: an instant with the UTC offset it was recorded in,
// written to the state file in RFC 3339 and shown as its date and minute.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace nolu {

using UpdateTime = std::chrono::system_clock::time_point;

// A time with the UTC offset it was recorded in.
struct ZonedTime {
  UpdateTime at;
  std::chrono::minutes offset{0};

  bool operator==(const ZonedTime&) const = default;
};

// "2025-03-07T09:05:00+08:00": whole seconds, "Z" for a zero offset.
std::string formatRfc3339(const ZonedTime& time);
// Accepts a fraction and lower-case "t" and "z"; none for anything else.
std::optional<ZonedTime> parseRfc3339(std::string_view text);
// "2025年3月7日 09:05" in the time's own offset, whatever the system's locale.
std::string formatCheckTime(const ZonedTime& time);

}  // namespace nolu
