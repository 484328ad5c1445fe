/*
 * Orders two version texts by splitting each into core and pre-release part, then comparing the
 * dotted fields from left to right until one pair differs. The parts are views into the caller's
 * text, so nothing is copied.
 */
#include "updates/version.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace nolu::updates {
namespace {

struct Parts {
  std::string_view core;
  std::string_view pre;
};

// "v1.2.0-beta.1+7" gives core "1.2.0" and pre "beta.1". The "+" is cut first, so a dash after it,
// as in "1.0+a-b", starts no pre-release part.
Parts split(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  if (const auto plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
  const auto dash = v.find('-');
  if (dash == std::string_view::npos) return {v, {}};
  return {v.substr(0, dash), v.substr(dash + 1)};
}

// "1..2" gives "1", "" and "2"; an empty text gives no fields at all.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  for (;;) {
    const auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

bool isDecimal(std::string_view f) {
  return !f.empty() && std::all_of(f.begin(), f.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int sign(int v) { return (v > 0) - (v < 0); }

// Two decimal integers of any length, compared as numbers.
int compareDecimal(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger, and at equal length byte order is
  // numeric order. No conversion means no overflow: "007" becomes "7" and is below "12".
  const auto strip = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return sign(a.compare(b));
}

int compareField(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  const bool ai = isDecimal(a);
  const bool bi = isDecimal(b);
  if (ai && bi) return compareDecimal(a, b);
  if (ai) return -1;
  if (bi) return 1;
  return sign(a.compare(b));
}

int compareFields(std::string_view a, std::string_view b) {
  const auto fa = fields(a);
  const auto fb = fields(b);
  const std::size_t n = std::min(fa.size(), fb.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = compareField(fa[i], fb[i]); c != 0) return c;
  }
  // All shared fields are equal here, so "1.2" is older than "1.2.0".
  if (fa.size() == fb.size()) return 0;
  return fa.size() < fb.size() ? -1 : 1;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  const Parts pa = split(a);
  const Parts pb = split(b);
  if (const int c = compareFields(pa.core, pb.core); c != 0) return c;
  // Also covers a bare trailing dash: "1.0-" equals "1.0".
  if (pa.pre == pb.pre) return 0;
  if (pa.pre.empty()) return 1;
  if (pb.pre.empty()) return -1;
  return compareFields(pa.pre, pb.pre);
}

}  // namespace nolu::updates
