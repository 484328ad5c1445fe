// RFC 3339 time stamps: local time with whole seconds for documents and
// recent entries, UTC with the fraction for recovery drafts.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace nolu {

// Date, "T", time, then "Z" for a zero offset or else +hh:mm / -hh:mm.
std::string localTimestamp(std::time_t seconds);

// The time in UTC, RFC 3339 with up to nine fractional digits, trailing zeros
// of the fraction dropped.
std::string utcTimestamp(std::int64_t secondsSinceEpoch, std::int64_t nanoseconds);

}  // namespace nolu
