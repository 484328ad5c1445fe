/*
 * Converts between an instant with its own UTC offset and two texts: the RFC 3339 form, which can
 * be read back, and a display form. Both formatters go through civil(), which shifts the instant
 * by the stored offset, so the machine's zone plays no part. The parser works the other way: it
 * checks fixed positions, builds the local time and subtracts the offset to get the instant.
 */
#include "updates/dates.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/timestamps.h"

namespace nolu {

using namespace std::chrono;

namespace {

// The calendar fields of the time in its own offset.
std::tm civil(const ZonedTime& t) {
  // Rounds down rather than towards zero, so that times before 1970 keep the right second and day.
  // 01:05 UTC with an offset of 480 minutes becomes 09:05 here.
  const auto local = floor<seconds>(t.at) + t.offset;
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{local - day};
  std::tm fields{};
  // The tm fields count years from 1900 and months from 0: March 2025 is stored as 125 and 2.
  fields.tm_year = static_cast<int>(date.year()) - 1900;
  fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  fields.tm_hour = static_cast<int>(time.hours().count());
  fields.tm_min = static_cast<int>(time.minutes().count());
  fields.tm_sec = static_cast<int>(time.seconds().count());
  return fields;
}

// Reads exactly n decimal digits at text[pos].
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string formatRfc3339(const ZonedTime& t) {
  return formatTimestamp(civil(t), static_cast<long>(duration_cast<seconds>(t.offset).count()));
}

std::optional<ZonedTime> parseRfc3339(std::string_view text) {
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2),
             h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  // The digit tests come first: once the seconds at 17 and 18 are read, the text has at least 19
  // characters and the separator positions can be indexed.
  if (!y || !mo || !d || !h || !mi || !s || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  // date.ok() turns down days the month does not have, such as 30 February. Second 60 is let
  // through for leap seconds.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    // The fraction's digits are checked and then dropped; a dot with no digit after it is refused.
    const std::size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;
  minutes offset{0};
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
    if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // "-08:30" gives 8 * 60 + 30 = 510, then -510.
    offset = minutes{*oh * 60 + *om};
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // A leap second is stored as second 59, so 23:59:60 does not run into the next day.
  const auto local = sys_days{date} + hours{*h} + minutes{*mi} + seconds{std::min(*s, 59)};
  const auto utc = local - offset;
  // Past what the system clock holds (about 1678 to 2262): no check this app
  // made, and the clock's finer unit could not carry it.
  if (utc > time_point_cast<seconds>(system_clock::time_point::max()) ||
      utc < time_point_cast<seconds>(system_clock::time_point::min())) {
    return std::nullopt;
  }
  return ZonedTime{time_point_cast<system_clock::duration>(utc), offset};
}

std::string formatCheckTime(const ZonedTime& t) {
  const std::tm f = civil(t);
  char text[64];
  std::snprintf(text, sizeof text, "%d年%d月%d日 %02d:%02d", f.tm_year + 1900, f.tm_mon + 1,
                f.tm_mday, f.tm_hour, f.tm_min);
  return text;
}

}  // namespace nolu
