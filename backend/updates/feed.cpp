/*
 * Turns the bytes of an update feed into a Feed, stopping at the first rule the document breaks.
 * The body passes a size check, then a parse that also looks for repeated keys, then field readers
 * that build on one another: the package reader calls the text and size readers, and the list
 * walker runs a callback on entry after entry. An error travels unchanged up to the caller, so a
 * partly filled Feed is not answered. A malformed date is the exception, as it is dropped without
 * an error.
 */
#include "updates/feed.h"

#include <nlohmann/json.hpp>
#include <set>

namespace nolu::updates {
namespace {

using nlohmann::json;

Error invalid(const std::string& why) { return fail(kInvalidFeed + why); }
Error incomplete(const std::string& key) { return fail(kIncompleteFeed + key); }

// Parses body, refusing any object that names a key twice.
Result<json> parseStrict(std::string_view body) {
  // The keys seen so far in each object still open, innermost last. The same key in a nested or a
  // sibling object is therefore no duplicate: {"url":"a","deltas":[{"url":"b"}]} passes,
  // {"url":"a","url":"b"} does not.
  std::vector<std::set<std::string>> objects;
  std::string duplicate;
  const json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!objects.empty()) objects.pop_back();
        break;
      case json::parse_event_t::key:
        // The parse goes on after a duplicate, because a callback answering false would drop the
        // value, not stop the parser; the first repeated key is remembered for the message.
        if (!objects.empty() && !objects.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty()) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  json doc = json::parse(body.begin(), body.end(), cb, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error shows up as a discarded value. It is tested first, so a
  // broken document with a repeated key is reported as broken.
  if (doc.is_discarded()) return invalid("not a JSON document");
  if (!duplicate.empty()) return invalid("key \"" + duplicate + "\" given twice");
  return doc;
}

// The pointer leads into object and lives no longer than it. A key holding JSON null counts as
// present, so it fails the type checks of the readers instead of passing for a missing key.
const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Reads an optional text; a present value of another type is an error.
Status readText(const json& object, const char* key, std::string& out) {
  const json* v = member(object, key);
  // out keeps what it held, so callers pass an empty string to tell absence from a value.
  if (!v) return {};
  if (!v->is_string()) return invalid("\"" + std::string(key) + "\" is not a text");
  out = v->get<std::string>();
  return {};
}

Status requireText(const json& object, const char* key, std::string& out) {
  if (Status s = readText(object, key, out); !s) return s;
  // An absent key and an empty text look alike here, and both are reported as incomplete.
  if (out.empty()) return incomplete(key);
  return {};
}

Status readSize(const json& object, std::int64_t& out) {
  const json* v = member(object, "size");
  if (!v) return incomplete("size");
  // 1000.0 is refused too: the parser holds it as a floating-point number, whole or not.
  if (!v->is_number_integer()) return invalid("\"size\" is not an integer");
  // The parser stores non-negative integers as unsigned. They are compared as such, since
  // 9223372036854775808 would turn negative in an int64_t and be reported wrongly.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u < 1 || u > static_cast<std::uint64_t>(kMaxPackageBytes)) {
      return invalid("size " + std::to_string(u) + " is out of range");
    }
    out = static_cast<std::int64_t>(u);
    return {};
  }
  const auto i = v->get<std::int64_t>();
  // Negative numbers arrive here, so -5 gives "size -5 is out of range".
  if (i < 1 || i > kMaxPackageBytes)
    return invalid("size " + std::to_string(i) + " is out of range");
  out = i;
  return {};
}

Status readPackage(const json& object, Package& out) {
  if (Status s = requireText(object, "url", out.url); !s) return s;
  if (Status s = readSize(object, out.size); !s) return s;
  return requireText(object, "signature", out.signature);
}

// Calls each(entry) for every entry of the list at key; a present value that
// is not a list of objects is an error.
template <class Fn>
Status forEachEntry(const json& object, const char* key, Fn each) {
  const json* list = member(object, key);
  if (!list) return {};
  if (!list->is_array()) return invalid("\"" + std::string(key) + "\" is not a list");
  for (const json& entry : *list) {
    if (!entry.is_object())
      return invalid("an entry of \"" + std::string(key) + "\" is not an object");
    if (Status s = each(entry); !s) return s;
  }
  return {};
}

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  // Makes a call beyond the end of s answer false, so callers need not know the length first.
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Needs a range that digits() has accepted; it checks neither the bounds nor the characters
// itself.
int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

// The length test must stay ahead of the direct indexing that follows it. The shortest valid text,
// "2025-03-07T09:05:00Z", has 20 characters.
bool isRfc3339(std::string_view s) {
  // date-time = YYYY-MM-DD "T" hh:mm:ss [.frac] ("Z" / ("+" / "-") hh:mm)
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
      !digits(s, 8, 2) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2) || s[13] != ':' ||
      !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) {
    return false;
  }
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  // February has 29 here; the leap year test below takes the day back in other years, such as 1900
  // but not 2000.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  // A second of 60 is let through for leap seconds, at any hour and minute.
  if (number(s, 11, 2) > 23 || number(s, 14, 2) > 59 || number(s, 17, 2) > 60) return false;
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A point needs at least one digit after it.
    if (at == start) return false;
  }
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    // The offset must be the last six characters: in "2025-03-07T09:05:00+08:00" at is 19 and the
    // size 25.
    return at + 6 == s.size() && digits(s, at + 1, 2) && s[at + 3] == ':' && digits(s, at + 4, 2) &&
           number(s, at + 1, 2) <= 23 && number(s, at + 4, 2) <= 59;
  }
  return false;
}

Result<Feed> decodeFeed(std::string_view body) {
  if (body.size() > kMaxFeedBytes) return invalid("the feed is larger than 1 MiB");
  auto parsed = parseStrict(body);
  if (!parsed) return parsed.error();
  const json& doc = *parsed;
  if (!doc.is_object()) return invalid("not a JSON object");

  Feed feed;
  if (Status s = requireText(doc, "version", feed.version); !s) return s.error();
  if (Status s = readText(doc, "notes", feed.notes); !s) return s.error();
  std::string date;
  if (Status s = readText(doc, "date", date); !s) return s.error();
  // An absent date is an empty string here and fails the test as well, leaving feed.date unset.
  if (isRfc3339(date)) feed.date = date;
  if (Status s = readPackage(doc, feed.full); !s) return s.error();

  Status deltas = forEachEntry(doc, "deltas", [&](const json& entry) -> Status {
    Delta delta;
    if (Status s = requireText(entry, "from", delta.from); !s) return s;
    if (Status s = readPackage(entry, delta.package); !s) return s;
    // Feed order is kept, which matters where two deltas name the same version: the installer
    // takes the first.
    feed.deltas.push_back(std::move(delta));
    return {};
  });
  if (!deltas) return deltas.error();
  // Decoded into locals for the checks alone, so a bad entry still fails the whole feed.
  Status previous = forEachEntry(doc, "previous", [](const json& entry) -> Status {
    std::string version;
    Package package;
    if (Status s = requireText(entry, "version", version); !s) return s;
    return readPackage(entry, package);
  });
  if (!previous) return previous.error();
  return feed;
}

}  // namespace nolu::updates
