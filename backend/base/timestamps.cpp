/*
 * Builds time stamps in two steps: localTimestamp and utcTimestamp break a time into calendar
 * fields, and formatTimestamp turns those fields and an offset into text.
 */
#include "base/timestamps.h"

#include <cstdio>
#include <ctime>
#include <string_view>

namespace nolu {

std::string formatTimestamp(const std::tm& f, long offsetSeconds, std::int64_t nanoseconds) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", f.tm_year + 1900,
                        f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
  std::string out(text, static_cast<std::size_t>(n));
  // Above 0 at least one digit is not '0', so the trimming stops before the dot: 500000000 gives
  // ".500000000", then ".5".
  if (nanoseconds > 0) {
    n = std::snprintf(text, sizeof text, ".%09lld", static_cast<long long>(nanoseconds));
    std::string_view fraction(text, static_cast<std::size_t>(n));
    while (fraction.back() == '0') fraction.remove_suffix(1);
    out += fraction;
  }
  if (offsetSeconds == 0) return out + 'Z';
  // The sign is printed separately, so hours and minutes come from the magnitude: -12600 is 210
  // minutes, hence "-03:30".
  const long minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
  n = std::snprintf(text, sizeof text, "%c%02ld:%02ld", offsetSeconds < 0 ? '-' : '+', minutes / 60,
                    minutes % 60);
  out.append(text, static_cast<std::size_t>(n));
  return out;
}

std::string localTimestamp(std::time_t seconds) {
  std::tm tm{};
  // A failed conversion gives an empty string.
  if (::localtime_r(&seconds, &tm) == nullptr) return {};
  return formatTimestamp(tm, tm.tm_gmtoff);
}

std::string utcTimestamp(std::int64_t seconds, std::int64_t nanoseconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return formatTimestamp(tm, 0, nanoseconds);
}

}  // namespace nolu
