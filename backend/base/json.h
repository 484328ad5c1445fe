// The compact JSON writer used for every file and bridge value the backend
// produces, and the lenient reading helpers used for every JSON it reads.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolu::json {

// Writes one compact value: no spaces, no line breaks, keys in the order
// given. Strings are escaped with "<", ">", "&", U+2028 and U+2029 as \u
// escapes, control characters as short or lower-case \u00xx escapes, and
// invalid UTF-8 replaced by U+FFFD.
class Writer {
 public:
  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& boolean(bool value);
  Writer& integer(std::int64_t value);
  Writer& null();
  // Inserts text that is already one encoded JSON value.
  Writer& raw(std::string_view encoded);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  std::vector<bool> first_;  // one entry per open container: nothing written yet
  bool afterKey_ = false;
};

// Appends the quoted, escaped form of text to out.
void appendQuoted(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// Encodings of plain values; records add their own writeJson overloads.
inline void writeJson(Writer& w, std::string_view v) { w.string(v); }
inline void writeJson(Writer& w, const std::string& v) { w.string(v); }
inline void writeJson(Writer& w, const char* v) { w.string(v); }
inline void writeJson(Writer& w, bool v) { w.boolean(v); }
inline void writeJson(Writer& w, std::int64_t v) { w.integer(v); }
inline void writeJson(Writer& w, int v) { w.integer(v); }

template <class T>
void writeJson(Writer& w, const std::optional<T>& v) {
  if (v) {
    writeJson(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void writeJson(Writer& w, const std::vector<T>& items) {
  w.beginArray();
  for (const auto& item : items) writeJson(w, item);
  w.endArray();
}

template <class T>
std::string encode(const T& value) {
  Writer w;
  writeJson(w, value);
  return w.take();
}

// Lenient reading: a key matches regardless of letter case; other keys are
// ignored; a missing key or a value of another type leaves the field as it is.
const nlohmann::json* findKey(const nlohmann::json& object, std::string_view name);
void readField(const nlohmann::json& object, std::string_view name, std::string& field);
void readField(const nlohmann::json& object, std::string_view name, bool& field);
void readField(const nlohmann::json& object, std::string_view name, std::int64_t& field);

}  // namespace nolu::json
