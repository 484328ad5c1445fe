#include "bridge/dispatcher.h"

#include <cstdint>
#include <vector>

#include "base/tasks.h"

namespace nolu::bridge {

namespace {

// Text from the page is a JavaScript string and may hold lone UTF-16
// surrogates, which its JSON text escapes as "\ud800" and the JSON parser
// refuses. So that the operation itself can answer (and name what is wrong),
// such strings arrive as bytes that are not UTF-8: each lone surrogate in its
// three-byte form. On the way through the parser each one is carried as the
// marker U+F8FF followed by a private code point that encodes it; a U+F8FF of
// the page's own is doubled.
constexpr char32_t kMarker = 0xF8FF;
constexpr char32_t kCarried = 0xE000;  // the private code point of U+D800

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a "\uXXXX" escape at text[i] (the backslash), if it is one.
std::optional<char32_t> escapedUnit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
  char32_t unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    if (!isHex(text[k])) return std::nullopt;
    const char c = text[k];
    unit = unit * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return unit;
}

void appendEscape(std::string& out, char32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

constexpr std::string_view kMarkerBytes = "\xEF\xA3\xBF";

std::string carryLoneSurrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool inString = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!inString) {
      if (c == '"') inString = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
      ++i;
    } else if (text.substr(i, 3) == kMarkerBytes) {
      appendEscape(out, kMarker);
      appendEscape(out, kMarker);
      i += 3;
    } else if (c != '\\') {
      out += c;
      ++i;
    } else if (auto unit = escapedUnit(text, i)) {
      const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
      const auto next = high ? escapedUnit(text, i + 6) : std::nullopt;
      if (high && next && *next >= 0xDC00 && *next <= 0xDFFF) {
        out.append(text.substr(i, 12));  // a whole pair
        i += 12;
        continue;
      }
      if (*unit >= 0xD800 && *unit <= 0xDFFF) {
        appendEscape(out, kMarker);
        appendEscape(out, kCarried + (*unit - 0xD800));
      } else if (*unit == kMarker) {
        appendEscape(out, kMarker);
        appendEscape(out, kMarker);
      } else {
        out.append(text.substr(i, 6));
      }
      i += 6;
    } else {
      out.append(text.substr(i, std::min<std::size_t>(2, text.size() - i)));
      i += 2;
    }
  }
  return out;
}

char32_t threeByteUnit(std::string_view s, std::size_t i) {
  return (static_cast<char32_t>(s[i] & 0x0F) << 12) |
         (static_cast<char32_t>(s[i + 1] & 0x3F) << 6) | static_cast<char32_t>(s[i + 2] & 0x3F);
}

void appendThreeBytes(std::string& out, char32_t unit) {
  out += static_cast<char>(0xE0 | (unit >> 12));
  out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (unit & 0x3F));
}

std::string uncarry(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i, 3) == kMarkerBytes && i + 6 <= s.size()) {
      const char32_t next = threeByteUnit(s, i + 3);
      if (next == kMarker) {
        out.append(kMarkerBytes);
      } else {
        appendThreeBytes(out, 0xD800 + (next - kCarried));
      }
      i += 6;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Walks the value with a list of its own, not the stack.
void uncarryStrings(nlohmann::json& root) {
  std::vector<nlohmann::json*> pending{&root};
  while (!pending.empty()) {
    nlohmann::json& value = *pending.back();
    pending.pop_back();
    if (value.is_string()) {
      value = uncarry(value.get_ref<const std::string&>());
    } else if (value.is_structured()) {
      for (auto& item : value) pending.push_back(&item);
    }
  }
}

// No operation takes a nested argument, and the carrier and the parser would
// otherwise pay for any depth a page sends.
constexpr int kMaxArgumentDepth = 64;

// Whether an argument in text (the argument list, itself one level) nests
// arrays or objects deeper than kMaxArgumentDepth; brackets in strings do
// not count. Malformed text is left to the parser.
bool nestedTooDeeply(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxArgumentDepth + 1) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

nlohmann::json parseArguments(const std::string& text) {
  auto arguments = nlohmann::json::parse(text, nullptr, false);
  if (!arguments.is_discarded() || text.find("\\u") == std::string::npos) return arguments;
  arguments = nlohmann::json::parse(carryLoneSurrogates(text), nullptr, false);
  if (!arguments.is_discarded()) uncarryStrings(arguments);
  return arguments;
}

}  // namespace

Outcome Dispatcher::call(const std::string& name, const std::string& argumentsJson,
                         shell::CallContext context) const {
  const auto it = operations_.find(name);
  if (it == operations_.end()) return {false, "未知的调用：" + name};
  if (nestedTooDeeply(argumentsJson)) return {false, kWrongArgumentType};
  const auto arguments = parseArguments(argumentsJson);
  if (arguments.is_discarded()) return {false, "调用参数不是有效的 JSON"};
  return it->second(arguments, context);
}

shell::CallHandler Dispatcher::handler() const {
  return [this](std::string name, std::string argumentsJson, shell::CallContext context,
                shell::Reply reply) {
    tasks::spawn([this, name = std::move(name), argumentsJson = std::move(argumentsJson), context,
                  reply = std::move(reply)] {
      Outcome outcome = call(name, argumentsJson, context);
      reply(outcome.ok, std::move(outcome.payload));
    });
  };
}

}  // namespace nolu::bridge
