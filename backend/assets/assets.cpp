#include "assets/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/paths.h"
#include "base/random.h"
#include "base/utf8.h"

namespace nolu {
namespace {

// Built before main runs and only read afterwards, so requests read it
// without a lock.
const std::unordered_map<std::string_view, std::string_view> kMediaTypes = {
    {".png", "image/png"},   {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},   {".webp", "image/webp"},  {".svg", "image/svg+xml"},
    {".avif", "image/avif"}, {".ico", "image/x-icon"},
};

constexpr std::string_view kNotFoundBody = "404 page not found\n";
constexpr std::string_view kUnsatisfiableBody = "416 requested range not satisfiable\n";

// More ranges than this in one request are not worth a multipart answer; the
// whole file is sent instead.
constexpr std::size_t kMaxRanges = 100;

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---- the response body -----------------------------------------------------

// Fixed texts and ranges of the open file, read from disk while they are sent.
class AssetBody : public shell::ResponseBody {
 public:
  explicit AssetBody(std::shared_ptr<UniqueFd> file = nullptr) : file_(std::move(file)) {}

  void addText(std::string text) {
    total_ += static_cast<std::int64_t>(text.size());
    pieces_.push_back(Piece{std::move(text), 0, 0, false});
  }
  void addFile(std::int64_t offset, std::int64_t length) {
    total_ += length;
    pieces_.push_back(Piece{{}, offset, length, true});
  }

  std::int64_t read(char* buffer, std::size_t size) override {
    std::size_t filled = 0;
    while (filled < size && index_ < pieces_.size()) {
      const Piece& piece = pieces_[index_];
      const std::int64_t pieceLength =
          piece.fromFile ? piece.length : static_cast<std::int64_t>(piece.text.size());
      const std::int64_t left = pieceLength - within_;
      if (left <= 0) {
        ++index_;
        within_ = 0;
        continue;
      }
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::int64_t>(left, size - filled));
      if (!piece.fromFile) {
        std::memcpy(buffer + filled, piece.text.data() + within_, want);
        filled += want;
        within_ += static_cast<std::int64_t>(want);
        continue;
      }
      const ssize_t n = ::pread(file_->get(), buffer + filled, want, piece.offset + within_);
      if (n < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      // The file shrank while it was sent: the promised length cannot be met.
      if (n == 0) return -1;
      filled += static_cast<std::size_t>(n);
      within_ += n;
      // Hand over what a read brought rather than waiting for the next one.
      break;
    }
    return static_cast<std::int64_t>(filled);
  }

  std::int64_t length() const override { return total_; }

 private:
  struct Piece {
    std::string text;
    std::int64_t offset;
    std::int64_t length;
    bool fromFile;
  };

  std::shared_ptr<UniqueFd> file_;
  std::vector<Piece> pieces_;
  std::size_t index_ = 0;
  std::int64_t within_ = 0;
  std::int64_t total_ = 0;
};

// ---- headers ---------------------------------------------------------------

void setHeader(shell::SchemeResponse& r, std::string_view name, std::string value) {
  for (auto& [key, v] : r.headers) {
    if (utf8::equalFoldAscii(key, name)) {
      v = std::move(value);
      return;
    }
  }
  r.headers.emplace_back(std::string(name), std::move(value));
}

void removeHeader(shell::SchemeResponse& r, std::string_view name) {
  std::erase_if(r.headers, [&](const auto& h) { return utf8::equalFoldAscii(h.first, name); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Every value of a request header, joined as one list the way HTTP combines
// repeated fields; none when the field is absent or empty.
std::optional<std::string> field(const shell::SchemeRequest& request, std::string_view name) {
  std::string joined;
  bool any = false;
  for (const auto& [key, value] : request.headers) {
    if (!utf8::equalFoldAscii(key, name)) continue;
    const std::string_view v = trim(value);
    if (v.empty()) continue;
    if (any) joined += ", ";
    joined += v;
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

// The members of a comma-separated list, trimmed, empty ones left out.
std::vector<std::string_view> members(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= list.size()) {
    std::size_t j = list.find(',', i);
    if (j == std::string_view::npos) j = list.size();
    const std::string_view m = trim(list.substr(i, j - i));
    if (!m.empty()) out.push_back(m);
    i = j + 1;
  }
  return out;
}

bool listHasStar(std::string_view list) {
  for (const auto m : members(list)) {
    if (m == "*") return true;
  }
  return false;
}

// ---- dates -----------------------------------------------------------------

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool literal(std::string_view t) {
    if (s_.substr(0, t.size()) != t) return false;
    s_.remove_prefix(t.size());
    return true;
  }
  // Exactly n digits.
  bool digits(int n, int& value) {
    if (s_.size() < static_cast<std::size_t>(n)) return false;
    value = 0;
    for (int i = 0; i < n; ++i) {
      if (s_[i] < '0' || s_[i] > '9') return false;
      value = value * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(static_cast<std::size_t>(n));
    return true;
  }
  template <std::size_t N>
  bool oneOf(const char* const (&names)[N], int& index) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool done() const { return s_.empty(); }

 private:
  std::string_view s_;
};

bool timeOfDay(Cursor& c, std::tm& tm) {
  return c.digits(2, tm.tm_hour) && c.literal(":") && c.digits(2, tm.tm_min) && c.literal(":") &&
         c.digits(2, tm.tm_sec);
}

std::optional<std::time_t> checkedTime(std::tm& tm, int year) {
  static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = tm.tm_mon == 1 && !leap ? 28 : kDaysIn[tm.tm_mon];
  if (tm.tm_mday < 1 || tm.tm_mday > days || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  tm.tm_year = year - 1900;
  tm.tm_isdst = 0;
  return ::timegm(&tm);
}

}  // namespace

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  int day = 0;
  int year = 0;
  std::tm tm{};
  {
    // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
    Cursor c(text);
    if (c.oneOf(kDays, day) && c.literal(", ") && c.digits(2, tm.tm_mday) && c.literal(" ") &&
        c.oneOf(kMonths, tm.tm_mon) && c.literal(" ") && c.digits(4, year) && c.literal(" ") &&
        timeOfDay(c, tm) && c.literal(" GMT") && c.done()) {
      return checkedTime(tm, year);
    }
  }
  {
    // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
    Cursor c(text);
    tm = {};
    if (c.oneOf(kLongDays, day) && c.literal(", ") && c.digits(2, tm.tm_mday) && c.literal("-") &&
        c.oneOf(kMonths, tm.tm_mon) && c.literal("-") && c.digits(2, year) && c.literal(" ") &&
        timeOfDay(c, tm) && c.literal(" GMT") && c.done()) {
      // A two-digit year more than 50 years ahead means the latest past
      // year with those digits.
      std::time_t now = std::time(nullptr);
      std::tm today{};
      ::gmtime_r(&now, &today);
      const int thisYear = today.tm_year + 1900;
      int full = thisYear - thisYear % 100 + year;
      if (full > thisYear + 50) full -= 100;
      return checkedTime(tm, full);
    }
  }
  {
    // asctime: Sun Nov  6 08:49:37 1994
    Cursor c(text);
    tm = {};
    if (c.oneOf(kDays, day) && c.literal(" ") && c.oneOf(kMonths, tm.tm_mon) && c.literal(" ")) {
      bool dayOk = false;
      if (c.literal(" ")) {
        dayOk = c.digits(1, tm.tm_mday);
      } else {
        dayOk = c.digits(2, tm.tm_mday);
      }
      if (dayOk && c.literal(" ") && timeOfDay(c, tm) && c.literal(" ") && c.digits(4, year) &&
          c.done()) {
        return checkedTime(tm, year);
      }
    }
  }
  return std::nullopt;
}

std::string formatHttpDate(std::time_t seconds) {
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char text[40];
  const int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                              kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                              tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(text, static_cast<std::size_t>(n));
}

std::string_view assetMediaType(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(last.substr(dot));
  for (char& ch : ext) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  const auto it = kMediaTypes.find(ext);
  return it == kMediaTypes.end() ? std::string_view{} : it->second;
}

std::optional<std::string> urlPath(std::string_view url) {
  std::string_view rest = url.substr(0, url.find_first_of("?#"));
  const std::size_t colon = rest.find(':');
  const std::size_t slash = rest.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    rest.remove_prefix(colon + 1);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t p = rest.find('/');
    rest = p == std::string_view::npos ? std::string_view{} : rest.substr(p);
  }
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out += rest[i];
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex(rest[i + 1]);
    const int lo = hex(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

namespace {

// ---- serving ---------------------------------------------------------------

shell::SchemeResponse notFound(shell::SchemeResponse r, bool head) {
  r.status = 404;
  // Whatever a later step set is dropped, so no refusal differs from another.
  r.headers.resize(3);
  setHeader(r, "Content-Type", "text/plain; charset=utf-8");
  setHeader(r, "X-Content-Type-Options", "nosniff");
  r.body.reset();
  if (!head) {
    auto body = std::make_unique<AssetBody>();
    body->addText(std::string(kNotFoundBody));
    r.body = std::move(body);
  }
  return r;
}

// Opens the served folder as the confined root. The folder was stored with
// its links resolved, so a link anywhere on its path now means it was
// swapped meanwhile; such a folder is refused rather than followed.
std::optional<ConfinedDir> openServedFolder(const std::string& folder,
                                            ConfinedDir::Resolution how) {
  if (!paths::isAbsolute(folder) || folder.find('\0') != std::string::npos) return std::nullopt;
  auto root = ConfinedDir::open(folder, how);
  if (!root) return std::nullopt;

  UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return std::nullopt;
  const std::string clean = paths::clean(folder);
  std::string_view rest = std::string_view(clean).substr(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    UniqueFd next(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!next) return std::nullopt;
    at = std::move(next);
  }
  struct stat opened {};
  struct stat plain {};
  if (::fstat(root->fd(), &opened) != 0 || ::fstat(at.get(), &plain) != 0) return std::nullopt;
  if (!S_ISDIR(plain.st_mode) || opened.st_dev != plain.st_dev || opened.st_ino != plain.st_ino) {
    return std::nullopt;
  }
  return std::move(root).value();
}

enum class Condition { absent, holds, fails };

struct ByteRange {
  std::int64_t start;
  std::int64_t length;
};

enum class RangeAnswer { whole, partial, unsatisfiable };

// Digits only; values too large for the type saturate, which reads as "past
// the end" for a first position and "to the end" for a last one.
bool parsePosition(std::string_view s, std::int64_t& value) {
  if (s.empty()) return false;
  value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    if (value > (INT64_MAX - 9) / 10) {
      value = INT64_MAX;
    } else {
      value = value * 10 + (c - '0');
    }
  }
  return true;
}

// Reads a Range field for a representation of size bytes. A field in another
// unit, or one that does not parse, is ignored and the whole file is sent.
RangeAnswer parseRanges(std::string_view field, std::int64_t size, std::vector<ByteRange>& out) {
  const std::size_t eq = field.find('=');
  if (eq == std::string_view::npos || !utf8::equalFoldAscii(trim(field.substr(0, eq)), "bytes")) {
    return RangeAnswer::whole;
  }
  const auto requested = members(field.substr(eq + 1));
  if (requested.empty() || requested.size() > kMaxRanges) return RangeAnswer::whole;
  // An empty file has no range to send; some clients ask for one anyway.
  if (size == 0) return RangeAnswer::whole;
  std::int64_t sum = 0;
  for (const auto one : requested) {
    const std::size_t dash = one.find('-');
    if (dash == std::string_view::npos) return RangeAnswer::whole;
    const std::string_view first = trim(one.substr(0, dash));
    const std::string_view last = trim(one.substr(dash + 1));
    std::int64_t a = 0;
    std::int64_t b = 0;
    if (first.empty()) {
      if (!parsePosition(last, b)) return RangeAnswer::whole;
      if (b == 0) continue;  // a zero-length suffix selects nothing
      const std::int64_t start = b >= size ? 0 : size - b;
      out.push_back({start, size - start});
    } else {
      if (!parsePosition(first, a)) return RangeAnswer::whole;
      if (!last.empty()) {
        if (!parsePosition(last, b) || b < a) return RangeAnswer::whole;
      }
      if (a >= size) continue;
      const std::int64_t end = last.empty() || b >= size ? size - 1 : b;
      out.push_back({a, end - a + 1});
    }
    sum += out.back().length;
  }
  if (out.empty()) return RangeAnswer::unsatisfiable;
  // Overlapping ranges that add up to more than the file are not worth
  // honouring.
  if (sum > size) {
    out.clear();
    return RangeAnswer::whole;
  }
  return RangeAnswer::partial;
}

std::string contentRange(const ByteRange& r, std::int64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

std::string randomBoundary() {
  unsigned char bytes[30];
  const std::size_t got = random::fill(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // Without randomness the boundary still only has to be unlikely in an
    // image; the counter-like fill keeps it well formed.
    const unsigned char b = i < got ? bytes[i] : static_cast<unsigned char>(i * 37 + 11);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Serves the open file per RFC 9110 with its modification time as the only
// validator (no entity tag exists, so a tag condition other than "*" never
// matches).
shell::SchemeResponse serveFile(shell::SchemeResponse r, const shell::SchemeRequest& request,
                                std::shared_ptr<UniqueFd> file, const struct stat& st,
                                std::string_view mediaType) {
  const bool head = request.method == "HEAD";
  const std::int64_t size = st.st_size;
  // A file stamped with the epoch itself carries no usable date.
  const bool dated = st.st_mtim.tv_sec != 0 || st.st_mtim.tv_nsec != 0;
  const std::time_t modified = st.st_mtim.tv_sec;

  setHeader(r, "Content-Type", std::string(mediaType));
  if (dated) setHeader(r, "Last-Modified", formatHttpDate(modified));

  const auto dateField = [&](std::string_view name) -> std::optional<std::time_t> {
    if (!dated) return std::nullopt;
    const auto value = field(request, name);
    if (!value) return std::nullopt;
    return parseHttpDate(*value);
  };

  // Preconditions in the order RFC 9110 section 13.2.2 gives them.
  Condition precondition = Condition::absent;
  if (const auto ifMatch = field(request, "If-Match")) {
    precondition = listHasStar(*ifMatch) ? Condition::holds : Condition::fails;
  } else if (const auto since = dateField("If-Unmodified-Since")) {
    precondition = modified <= *since ? Condition::holds : Condition::fails;
  }
  if (precondition == Condition::fails) {
    r.status = 412;
    return r;
  }
  bool notModified = false;
  if (const auto ifNoneMatch = field(request, "If-None-Match")) {
    notModified = listHasStar(*ifNoneMatch);
  } else if (const auto since = dateField("If-Modified-Since")) {
    notModified = modified <= *since;
  }
  if (notModified) {
    r.status = 304;
    removeHeader(r, "Content-Type");
    return r;
  }

  // Ranges are defined for GET only.
  std::vector<ByteRange> ranges;
  RangeAnswer answer = RangeAnswer::whole;
  if (!head) {
    if (const auto range = field(request, "Range")) {
      bool useRange = true;
      if (const auto ifRange = field(request, "If-Range")) {
        // An entity tag never matches; a date must equal Last-Modified.
        const bool tag = ifRange->front() == '"' || ifRange->substr(0, 2) == "W/";
        const auto date = tag || !dated ? std::nullopt : parseHttpDate(*ifRange);
        useRange = date && *date == modified;
      }
      if (useRange) answer = parseRanges(*range, size, ranges);
    }
  }

  setHeader(r, "Accept-Ranges", "bytes");
  if (answer == RangeAnswer::unsatisfiable) {
    r.status = 416;
    removeHeader(r, "Last-Modified");
    removeHeader(r, "Accept-Ranges");
    setHeader(r, "Content-Type", "text/plain; charset=utf-8");
    setHeader(r, "Content-Range", "bytes */" + std::to_string(size));
    auto body = std::make_unique<AssetBody>();
    body->addText(std::string(kUnsatisfiableBody));
    r.body = std::move(body);
    return r;
  }

  auto body = std::make_unique<AssetBody>(file);
  if (answer == RangeAnswer::whole) {
    r.status = 200;
    body->addFile(0, size);
  } else if (ranges.size() == 1) {
    r.status = 206;
    setHeader(r, "Content-Range", contentRange(ranges[0], size));
    body->addFile(ranges[0].start, ranges[0].length);
  } else {
    r.status = 206;
    const std::string boundary = randomBoundary();
    setHeader(r, "Content-Type", "multipart/byteranges; boundary=" + boundary);
    bool first = true;
    for (const auto& range : ranges) {
      std::string part = first ? "" : "\r\n";
      first = false;
      part += "--" + boundary + "\r\n";
      part += "Content-Range: " + contentRange(range, size) + "\r\n";
      part += "Content-Type: " + std::string(mediaType) + "\r\n\r\n";
      body->addText(std::move(part));
      body->addFile(range.start, range.length);
    }
    body->addText("\r\n--" + boundary + "--\r\n");
  }
  setHeader(r, "Content-Length", std::to_string(body->length()));
  if (!head) r.body = std::move(body);
  return r;
}

}  // namespace

shell::SchemeResponse serveAsset(const shell::SchemeRequest& request, const std::string& folder,
                                 const std::string& token, ConfinedDir::Resolution how) {
  shell::SchemeResponse r;
  r.headers = {
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", "default-src 'none'; sandbox"},
      {"Cache-Control", "no-store"},
  };
  if (request.method != "GET" && request.method != "HEAD") {
    r.status = 405;
    return r;
  }
  const bool head = request.method == "HEAD";

  if (token.empty()) return notFound(std::move(r), head);
  const auto path = urlPath(request.url);
  const std::string prefix = "/" + token + "/";
  if (!path || path->size() < prefix.size() || path->compare(0, prefix.size(), prefix) != 0) {
    return notFound(std::move(r), head);
  }
  const std::string relative = path->substr(prefix.size());
  // Decided from the name alone, before anything on disk is touched, so no
  // other kind of file is ever opened.
  const std::string_view mediaType = assetMediaType(relative);
  if (mediaType.empty()) return notFound(std::move(r), head);
  if (!paths::isLocal(relative)) return notFound(std::move(r), head);
  // a/../b.png means b.png, whether or not a exists.
  const std::string local = paths::clean(relative);

  const auto root = openServedFolder(folder, how);
  if (!root) return notFound(std::move(r), head);
  const auto status = root->stat(local);
  if (!status || !S_ISREG(status->st_mode)) return notFound(std::move(r), head);
  // Non-blocking, so an entry swapped for a pipe since the check cannot hang
  // the open; the check on the opened file refuses it.
  auto opened = root->openFile(local, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return notFound(std::move(r), head);
  auto file = std::make_shared<UniqueFd>(std::move(opened).value());
  struct stat st {};
  if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxAssetBytes) {
    return notFound(std::move(r), head);
  }
  return serveFile(std::move(r), request, std::move(file), st, mediaType);
}

}  // namespace nolu
