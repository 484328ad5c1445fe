/*
 * Pins down the JSON text the backend writes and how it reads fields back. Quoting is compared
 * byte for byte, the Writer is driven through nested values in a chained call, and readField is
 * run against an object parsed by nlohmann::json.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nolu::json {
namespace {

// The strings are std::string so that a case can carry a NUL byte, given with an explicit length.
struct QuoteCase {
  const char* name;
  std::string input;
  std::string expected;
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, WritesTheExactEscapes) {
  EXPECT_EQ(quote(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, QuoteTest,
    ::testing::Values(
        QuoteCase{"plain", "abc", R"("abc")"},
        QuoteCase{"quote_and_backslash", "a\"b\\c", R"("a\"b\\c")"},
        QuoteCase{"html", "<a href=\"x\">&</a>",
                  R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        QuoteCase{"short_controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        QuoteCase{"other_controls_lower_hex", std::string("\x01\x1f\x0b", 3),
                  R"("\u0001\u001f\u000b")"},
        QuoteCase{"nul", std::string("a\0b", 3), R"("a\u0000b")"},
        QuoteCase{"delete_stays", "\x7f", "\"\x7f\""},
        QuoteCase{"line_and_paragraph_separators", "\xE2\x80\xA8x\xE2\x80\xA9",
                  R"("\u2028x\u2029")"},
        QuoteCase{"cjk_stays", "静笺", "\"静笺\""},
        QuoteCase{"emoji_stays", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        QuoteCase{"stray_byte", "a\xFFz", "\"a\xEF\xBF\xBDz\""},
        QuoteCase{"truncated_sequence_at_end", "a\xE9\x9D", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuoteCase{"overlong_slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuoteCase{"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonWriter, WritesCompactNestedValuesInOrder) {
  // "b" is written before "a" so that a writer which sorted its keys would fail; the empty object
  // and array check that no stray comma appears.
  Writer w;
  w.beginObject()
      .key("b")
      .integer(-3)
      .key("a")
      .beginArray()
      .boolean(true)
      .null()
      .string("x")
      .endArray()
      .key("c")
      .beginObject()
      .endObject()
      .key("d")
      .beginArray()
      .endArray()
      .endObject();
  EXPECT_EQ(w.text(), R"({"b":-3,"a":[true,null,"x"],"c":{},"d":[]})");
}

TEST(JsonWriter, OptionalAndListHelpers) {
  EXPECT_EQ(encode(std::optional<std::string>{}), "null");
  EXPECT_EQ(encode(std::vector<std::string>{"a", "<"}), R"(["a","\u003c"])");
}

TEST(JsonReader, MatchesKeysRegardlessOfCaseAndIgnoresOthers) {
  const auto object =
      nlohmann::json::parse(R"({"NAME":"n","Extra":1,"flag":"not a bool","Count":7})");
  // The starting values matter: flag begins true and missing begins "kept", so a reader that reset
  // fields it could not fill would be noticed.
  std::string name;
  bool flag = true;
  std::int64_t count = 0;
  std::string missing = "kept";
  readField(object, "name", name);
  readField(object, "flag", flag);
  readField(object, "count", count);
  readField(object, "missing", missing);
  EXPECT_EQ(name, "n");
  EXPECT_TRUE(flag);  // a value of another type leaves the field as it was
  EXPECT_EQ(count, 7);
  EXPECT_EQ(missing, "kept");
}

}  // namespace
}  // namespace nolu::json
