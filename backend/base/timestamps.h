// RFC 3339 time stamps: the one formatter, and the two stamps the stores and
// documents use, local time with whole seconds for documents and recent
// entries and UTC with the fraction for recovery drafts.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace nolu {

// The calendar fields of fields (year to second), seen offsetSeconds east of
// UTC: date, "T", time, the fraction when nanoseconds is above 0 (up to nine
// digits, trailing zeros dropped), then "Z" for a zero offset or else
// +hh:mm / -hh:mm in whole minutes.
std::string formatTimestamp(const std::tm& fields, long offsetSeconds,
                            std::int64_t nanoseconds = 0);

// The time in the machine's local time zone with whole seconds.
std::string localTimestamp(std::time_t seconds);

// The time in UTC with up to nine fractional digits.
std::string utcTimestamp(std::int64_t secondsSinceEpoch, std::int64_t nanoseconds);

}  // namespace nolu
