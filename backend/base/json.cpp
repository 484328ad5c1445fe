/*
 * Builds compact JSON text in a single string and reads fields leniently out of parsed nlohmann
 * values. Each writer call appends its text at once; separate() decides on the comma first, from a
 * stack with one flag per open container and a flag that key() sets. Nesting is the caller's duty:
 * each begin needs its matching end, and in an object each key is followed by one value.
 */
#include "base/json.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace nolu::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xf];
  out += kHex[(code >> 8) & 0xf];
  out += kHex[(code >> 4) & 0xf];
  out += kHex[code & 0xf];
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        // Escaped, these cannot form a tag or an entity where the JSON is embedded in HTML, and a
        // parser still reads back the same characters.
        case '<':
        case '>':
        case '&':
          appendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            appendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8::sequenceLength(text.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for each byte that starts no valid sequence
      // Moving on by one byte only lets valid text right after a broken byte survive.
      ++i;
      continue;
    }
    const std::string_view seq = text.substr(i, n);
    // JSON allows both characters raw, but JavaScript before ES2019 ends a line at them, even
    // inside a string literal.
    if (seq == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (seq == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += seq;
    }
    i += n;
  }
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

// For {"a":1,"b":2}, key a finds its container's flag set and clears it without a comma, the value
// 1 only consumes afterKey_, and key b then writes the comma.
void Writer::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

Writer& Writer::beginObject() {
  separate();
  out_ += '{';
  // Pushed after separate(), which had to work on the parent's flag; this one belongs to the new
  // container.
  first_.push_back(true);
  return *this;
}

Writer& Writer::endObject() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

Writer& Writer::beginArray() {
  separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

Writer& Writer::endArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

Writer& Writer::key(std::string_view name) {
  separate();
  appendQuoted(out_, name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  separate();
  appendQuoted(out_, text);
  return *this;
}

Writer& Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::integer(std::int64_t value) {
  separate();
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

Writer& Writer::raw(std::string_view encoded) {
  separate();
  out_ += encoded;
  return *this;
}

const nlohmann::json* findKey(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  // An exact match wins over one that differs in case. The returned pointer leads into object, so
  // it is valid only while object lives unchanged.
  if (auto exact = object.find(std::string(name)); exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (utf8::equalFoldAscii(it.key(), name)) return &it.value();
  }
  return nullptr;
}

void readField(const nlohmann::json& object, std::string_view name, std::string& field) {
  if (const auto* v = findKey(object, name); v && v->is_string()) field = v->get<std::string>();
}

void readField(const nlohmann::json& object, std::string_view name, bool& field) {
  if (const auto* v = findKey(object, name); v && v->is_boolean()) field = v->get<bool>();
}

void readField(const nlohmann::json& object, std::string_view name, std::int64_t& field) {
  // A number parsed as floating point, such as 3.0, does not count as an integer and leaves field
  // alone.
  if (const auto* v = findKey(object, name); v && v->is_number_integer()) {
    field = v->get<std::int64_t>();
  }
}

}  // namespace nolu::json
