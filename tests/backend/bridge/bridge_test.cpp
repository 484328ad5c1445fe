// The bridge's dispatch: argument decoding, results and errors, and the page's
// generated client kept in step with the operation table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "bridge/dispatcher.h"

namespace nolu::bridge {
namespace {

// Stands in for the objects whose methods the bridge calls. Its methods cover the return kinds the
// dispatcher has to encode: an optional, a Status, a Result, nothing and a plain string.
struct Target {
  // A negative n yields an empty optional, which the page should receive as null.
  std::optional<std::string> echo(std::string s, std::int64_t n, bool b) {
    if (n < 0) return std::nullopt;
    return s + ":" + std::to_string(n) + (b ? ":yes" : ":no");
  }
  Status failing() { return fail("出错了"); }
  // The context comes from the caller of the dispatcher and not from the page, so only s is named
  // when this is bound. The tests pass an empty context, hence the null window.
  Result<bool> withContext(shell::CallContext context, std::string s) {
    return context.window == nullptr && s == "x";
  }
  void nothing() { ++calls; }
  // The bytes of a text argument, in hexadecimal.
  std::string bytes(std::string s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // unsigned char matters: a byte of 0x80 or more in a signed char would be negative and index
    // outside kHex.
    for (unsigned char c : s) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out;
  }
  int calls = 0;
};

// Page text may hold lone UTF-16 surrogates; they reach the operation as
// their three-byte forms (not UTF-8), with everything around them intact.
TEST(BridgeDispatch, TextWithLoneSurrogatesArrivesAsItsBytes) {
  Target t;
  Dispatcher d;
  d.bind("T.bytes", &t, &Target::bytes, parameters("s"));
  // In the third case the first two escapes form a proper pair and become f09f9880, leaving the
  // last one alone as eda0bd. U+F8FF, escaped or written directly, must come through as its own
  // bytes efa3bf beside a lone surrogate. The last two cases put an escaped backslash and an
  // escaped quote right before the surrogate.
  struct Case {
    std::string args;
    const char* bytes;
  } cases[] = {
      {R"(["a\ud800b"])", "61eda08062"},
      {R"(["\udfff\ud800"])", "edbfbfeda080"},
      {R"(["\ud83d\ude00\ud83d"])", "f09f9880eda0bd"},
      {R"(["\uf8ff\ud800"])", "efa3bfeda080"},
      {"[\"\xEF\xA3\xBF\\udbff\"]", "efa3bfedafbf"},
      {R"(["\\\ud800"])", "5ceda080"},
      {R"(["\"\ud800\u0041"])", "22eda08041"},
  };
  for (const auto& c : cases) {
    const Outcome o = d.call("T.bytes", c.args, {});
    EXPECT_TRUE(o.ok) << c.args << " " << o.payload;
    EXPECT_EQ(o.payload, std::string("\"") + c.bytes + "\"") << c.args;
  }
  // Not JSON for other reasons stays an error.
  EXPECT_EQ(d.call("T.bytes", R"(["\ud800)", {}).payload, "调用参数不是有效的 JSON");
}

// Levels arrays (or objects, with a key) around inner: "[[inner]]", or with
// the closing brackets left off.
std::string nested(int levels, const std::string& inner, bool object = false, bool closed = true) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += object ? R"({"k":)" : "[";
  out += inner;
  if (closed) out += std::string(static_cast<std::size_t>(levels), object ? '}' : ']');
  return out;
}

// No operation takes a nested argument: past 64 levels inside the argument
// list a call is refused before its text is parsed, and the process outlives
// any depth.
TEST(BridgeDispatch, ArgumentsNestedPast64LevelsAreRefusedBeforeParsing) {
  Target t;
  Dispatcher d;
  d.bind("T.bytes", &t, &Target::bytes, parameters("s"));
  const std::string brackets(100000, '[');
  std::string bracketBytes;
  // "[" is byte 5b, so this is what T.bytes must return if the brackets in a text arrive
  // untouched.
  for (std::size_t i = 0; i < brackets.size(); ++i) bracketBytes += "5b";
  // The payload shows which stage refused the call: kWrongArgumentType means the depth check, the
  // JSON message means the parser. The unclosed cases mark the limit, with 65 levels stopped early
  // and 64 passed on; the bracket of the argument list itself is not counted. In the last case the
  // two brackets inside the text would bring 64 to 66 if they counted.
  struct Case {
    const char* name;
    std::string args;
    bool ok;
    std::string payload;
  } cases[] = {
      {"100,000 levels around a lone surrogate", "[" + nested(100000, R"("\ud800")") + "]", false,
       kWrongArgumentType},
      {"100,000 levels of objects", "[" + nested(100000, "1", true) + "]", false,
       kWrongArgumentType},
      {"65 levels, unclosed", "[" + nested(65, "", false, false), false, kWrongArgumentType},
      {"64 levels, unclosed, reach the parser", "[" + nested(64, "", false, false), false,
       "调用参数不是有效的 JSON"},
      {"64 levels of objects, unclosed, reach the parser", "[" + nested(64, "", true, false), false,
       "调用参数不是有效的 JSON"},
      {"brackets inside a text do not count", R"([")" + brackets + R"("])", true,
       "\"" + bracketBytes + "\""},
      {"nor after an escaped quote", R"(["\"[[",)" + nested(64, "", false, false), false,
       "调用参数不是有效的 JSON"},
  };
  for (const auto& c : cases) {
    const Outcome o = d.call("T.bytes", c.args, {});
    EXPECT_EQ(o.ok, c.ok) << c.name;
    EXPECT_EQ(o.payload, c.payload) << c.name;
  }
}

TEST(BridgeDispatch, DecodesArgumentsAndEncodesResults) {
  Target t;
  Dispatcher d;
  d.bind("T.echo", &t, &Target::echo, parameters("s", "n", "b"));
  d.bind("T.failing", &t, &Target::failing, parameters());
  d.bind("T.withContext", &t, &Target::withContext, parameters("s"));
  d.bind("T.nothing", &t, &Target::nothing, parameters());
  // A number with a fraction part is accepted when it is whole and in range, so 2.0 passes and 2.5
  // does not. -9223372036854775809.0 rounds to -2^63 as a double, which still fits, and echo then
  // answers null because it is negative. 9223372036854775808.0 is 2^63, one past the largest
  // value.
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* payload;
  } cases[] = {
      {"T.echo", R"(["<a>",2,true])", true, R"("\u003ca\u003e:2:yes")"},
      {"T.echo", R"(["a",2.0,false])", true, R"("a:2:no")"},
      {"T.echo", R"(["a",-1,false])", true, "null"},
      {"T.echo", R"(["a",2])", false, "调用参数数量不正确"},
      {"T.echo", R"(["a","2",true])", false, "调用参数类型不正确"},
      {"T.echo", R"(["a",2.5,true])", false, "调用参数类型不正确"},
      // Integers a signed 64-bit integer holds, and nothing beyond.
      {"T.echo", R"(["a",9223372036854775807,true])", true, R"("a:9223372036854775807:yes")"},
      {"T.echo", R"(["a",9223372036854775808,true])", false, "调用参数类型不正确"},
      {"T.echo", R"(["a",18446744073709551615,true])", false, "调用参数类型不正确"},
      {"T.echo", R"(["a",4611686018427387904.0,true])", true, R"("a:4611686018427387904:yes")"},
      {"T.echo", R"(["a",9223372036854775808.0,true])", false, "调用参数类型不正确"},
      {"T.echo", R"(["a",-9223372036854775809.0,false])", true, "null"},
      {"T.echo", R"(["a",1e19,true])", false, "调用参数类型不正确"},
      {"T.echo", R"(["a",-1e300,true])", false, "调用参数类型不正确"},
      {"T.echo", "not json", false, "调用参数不是有效的 JSON"},
      {"T.failing", "[]", false, "出错了"},
      {"T.withContext", R"(["x"])", true, "true"},
      {"T.nothing", "[]", true, "null"},
      {"T.missing", "[]", false, "未知的调用：T.missing"},
  };
  for (const auto& c : cases) {
    const Outcome o = d.call(c.name, c.args, {});
    EXPECT_EQ(o.ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(o.payload, c.payload) << c.name << " " << c.args;
  }
  // All cases share one Target and T.nothing is called once among them, so this shows the method
  // really ran and was not just answered with null.
  EXPECT_EQ(t.calls, 1);
}

// Reads until fread returns 0, which means the end or an error; the caller learns from pclose
// whether the command succeeded.
std::string slurp(FILE* f) {
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(BridgeClient, TheCommittedClientMatchesTheOperationTable) {
  // Runs the generator as a shell command and takes its output as the client that should be
  // committed.
  FILE* p = popen(NOLU_BRIDGE_CLIENT, "r");
  ASSERT_NE(p, nullptr);
  const std::string generated = slurp(p);
  // The output is read to its end first; closing earlier could stop the generator in the middle of
  // writing.
  ASSERT_EQ(pclose(p), 0);
  std::ifstream committed(NOLU_SOURCE_DIR "/frontend/src/bridge/client.generated.js",
                          std::ios::binary);
  // If the file cannot be opened the text is empty, so the comparison below reports it.
  const std::string text((std::istreambuf_iterator<char>(committed)), {});
  EXPECT_EQ(text, generated) << "run `make bridge-client` after changing backend/bridge/table.h";
  // The comparison above only shows that the two copies agree. These lines fix the expected form
  // of some entries, so a generator error that was also committed would still be found.
  for (const char* line : {
           "  save: (text, revision, saveAs) => call(\"Reader.Save\", [text, revision, saveAs]),",
           "  current: () => call(\"Reader.Current\", []),",
           "  toggleMaximize: () => call(\"Window.ToggleMaximize\", []),",
           "  revealFile: () => call(\"Reader.RevealFile\", []),",
           "  printDocument: () => call(\"Reader.PrintDocument\", []),",
           "  updateStatus: () => call(\"Reader.UpdateStatus\", []),",
           "  setAutomaticUpdatesCheck: (enabled) => call(\"Reader.SetAutomaticUpdatesCheck\", "
           "[enabled]),",
           "export const documentChanged = event(\"document-changed\");",
       }) {
    EXPECT_NE(generated.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace nolu::bridge
