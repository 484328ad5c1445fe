/*
 * Keeps a short list of recent documents in a JSON file. Reading runs the file's bytes through a
 * streaming parser whose callbacks fill the entries directly and abort on a wrong type. Adding a
 * path, or removing one, decodes the whole list, builds a new one and writes it back through an
 * atomic replace; listing also checks each path on disk. The private read and write take no lock
 * themselves, so the public operations hold the mutex around the full sequence.
 */
#include "stores/recent.h"

#include <sys/stat.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace nolu {

namespace {

constexpr char kWrongType[] = "最近文档记录格式不正确";

// Decodes the entries as a stream of parse events, so that a damaged or
// hostile file costs no memory beyond its own bytes and the twelve entries
// kept. Every entry is checked, also those past the twelfth.
class RecentReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit RecentReader(std::vector<RecentDocument>& entries) : entries_(entries) {}

  const std::string& failure() const { return failure_; }

  // A null entry counts as an entry with empty fields, a null field stays empty, and a top-level
  // null gives an empty list.
  bool null() override {
    if (depth_ == 1) beginEntry();
    return true;
  }
  bool boolean(bool value) override {
    if (depth_ == 2 && field_ == Field::missing) return true;  // recomputed on every read
    return other();
  }
  bool number_integer(number_integer_t) override { return other(); }
  bool number_unsigned(number_unsigned_t) override { return other(); }
  bool number_float(number_float_t, const string_t&) override { return other(); }
  bool binary(binary_t&) override { return other(); }
  bool string(string_t& value) override {
    if (depth_ == 2 && field_ != Field::none) {
      if (field_ == Field::missing) return wrongType();
      if (std::string* target = text(field_)) *target = std::move(value);
      return true;
    }
    return other();
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0 || (depth_ == 2 && field_ != Field::none)) return wrongType();
    if (depth_ == 1) beginEntry();
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Keys of nested values are ignored, so field_ stays none until the skipped value ends, and a
    // "path" inside it is not taken for the entry's own.
    if (depth_ == 2) field_ = fieldFor(name);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1 || (depth_ == 2 && field_ != Field::none)) return wrongType();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    failure_ = e.what();
    return false;
  }

 private:
  enum class Field { none, path, name, openedAt, missing };

  // A scalar where a value of its own type is due: at the top, in place of an
  // entry, or as a known field.
  bool other() {
    if (depth_ <= 1 || field_ != Field::none) return wrongType();
    return true;
  }

  bool wrongType() {
    failure_ = kWrongType;
    return false;
  }

  void beginEntry() {
    field_ = Field::none;
    ++seen_;
    if (entries_.size() < kMaxRecentDocuments) entries_.emplace_back();
  }

  std::string* text(Field f) {
    // Past the limit entries_.back() is still the twelfth entry, so without this check a
    // thirteenth would overwrite its fields.
    if (seen_ > kMaxRecentDocuments) return nullptr;
    RecentDocument& e = entries_.back();
    switch (f) {
      case Field::path:
        return &e.Path;
      case Field::name:
        return &e.Name;
      case Field::openedAt:
        return &e.OpenedAt;
      default:
        return nullptr;
    }
  }

  static Field fieldFor(const std::string& name) {
    static constexpr std::pair<const char*, Field> kFields[] = {{"path", Field::path},
                                                                {"name", Field::name},
                                                                {"openedAt", Field::openedAt},
                                                                {"missing", Field::missing}};
    for (const auto& [key, f] : kFields) {
      if (name == key) return f;
    }
    for (const auto& [key, f] : kFields) {
      if (utf8::equalFoldAscii(name, key)) return f;
    }
    return Field::none;
  }

  std::vector<RecentDocument>& entries_;
  std::string failure_;
  Field field_ = Field::none;  // the field of the key being read in an entry
  // Counts all entries, also those not kept, while entries_ stops growing at the limit.
  std::size_t seen_ = 0;
  // 0 at the top, 1 in the array, 2 in an entry, 3 or more inside a value being skipped.
  int depth_ = 0;
};

}  // namespace

void writeJson(json::Writer& w, const RecentDocument& e) {
  w.beginObject();
  w.key("path").string(e.Path);
  w.key("name").string(e.Name);
  w.key("openedAt").string(e.OpenedAt);
  // False for the entries that add and remove write: read leaves the flag unset and only list
  // computes it.
  w.key("missing").boolean(e.Missing);
  w.endObject();
}

Result<std::vector<RecentDocument>> decodeRecentDocuments(std::string_view text) {
  std::vector<RecentDocument> entries;
  RecentReader reader(entries);
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) {
    return fail(reader.failure().empty() ? std::string(kWrongType) : reader.failure());
  }
  return entries;
}

Result<std::vector<RecentDocument>> RecentStore::read() {
  struct stat st {};
  // Only a file that does not exist gives an empty list here; other stat failures go on to the
  // read below.
  if (::stat(file_.c_str(), &st) != 0 && errno == ENOENT) return std::vector<RecentDocument>{};
  // One byte past the bound tells a file that is too large from one that
  // just fits.
  auto bytes = readRegularFile(file_, kMaxRecentFileBytes + 1);
  if (!bytes) return bytes.error();
  if (bytes->size() > kMaxRecentFileBytes) return fail(kRecentFileTooLarge);
  return decodeRecentDocuments(*bytes);
}

Status RecentStore::write(const std::vector<RecentDocument>& entries) {
  return writeFileAtomically(paths::dir(file_), file_, json::encode(entries),
                             AtomicWrite(".recent-"));
}

Status RecentStore::add(const std::string& path) {
  std::lock_guard lock(mu_);
  auto old = read();
  // A list that cannot be decoded ends the call here, and the file is left as it was.
  if (!old) return old.error();
  std::vector<RecentDocument> entries;
  entries.push_back({path, paths::base(path), localTimestamp(std::time(nullptr)), false});
  // Drops the older entry for the same path, and the oldest one when the list is full: twelve
  // stored entries and a new path give the new one plus the first eleven.
  for (auto& e : *old) {
    if (entries.size() >= kMaxRecentDocuments) break;
    if (e.Path != path) entries.push_back(std::move(e));
  }
  return write(entries);
}

Result<std::vector<RecentDocument>> RecentStore::list() {
  std::lock_guard lock(mu_);
  auto entries = read();
  if (!entries) return entries;
  for (auto& e : *entries) {
    struct stat st {};
    // stat follows links, so a link to a regular file counts as present, while a directory or a
    // dangling link counts as missing.
    e.Missing = ::stat(e.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
  }
  return entries;
}

Status RecentStore::remove(const std::string& path) {
  std::lock_guard lock(mu_);
  if (path.empty()) return write({});
  auto entries = read();
  if (!entries) return entries.error();
  std::vector<RecentDocument> kept;
  for (auto& e : *entries) {
    if (e.Path != path) kept.push_back(std::move(e));
  }
  return write(kept);
}

}  // namespace nolu
