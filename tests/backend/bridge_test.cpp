// The bridge's dispatch: argument decoding, results and errors, and the page's
// generated client kept in step with the operation table.
#include "bridge.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

namespace nolu::bridge {
namespace {

// The methods return an optional, a Status, a Result or nothing, so the table below covers each of
// these result forms in one dispatcher.
struct Target {
  std::optional<std::string> echo(std::string s, std::int64_t n, bool b) {
    // A negative n takes the empty optional, which the page receives as a successful null, not as
    // an error.
    if (n < 0) return std::nullopt;
    return s + ":" + std::to_string(n) + (b ? ":yes" : ":no");
  }
  Status failing() { return fail("出错了"); }
  // The context is supplied by the call and takes no place in the JSON array: ["x"] has one
  // element for a method with two parameters.
  Result<bool> withContext(shell::CallContext context, std::string s) { return context.window == nullptr && s == "x"; }
  void nothing() { ++calls; }
  int calls = 0;
};

TEST(BridgeDispatch, DecodesArgumentsAndEncodesResults) {
  Target t;
  Dispatcher d;
  d.bind("T.echo", &t, &Target::echo);
  d.bind("T.failing", &t, &Target::failing);
  d.bind("T.withContext", &t, &Target::withContext);
  d.bind("T.nothing", &t, &Target::nothing);
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    // Holds JSON text when ok is true and the bare, unquoted error message when it is false.
    const char* payload;
  } cases[] = {
      {"T.echo", R"(["<a>",2,true])", true, R"("\u003ca\u003e:2:yes")"},
      {"T.echo", R"(["a",2.0,false])", true, R"("a:2:no")"},
      {"T.echo", R"(["a",-1,false])", true, "null"},
      {"T.echo", R"(["a",2])", false, "调用参数数量不正确"},
      {"T.echo", R"(["a","2",true])", false, "调用参数类型不正确"},
      {"T.echo", R"(["a",2.5,true])", false, "调用参数类型不正确"},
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
  // The handler's side effect must land on t itself, exactly once for the one T.nothing row.
  EXPECT_EQ(t.calls, 1);
}

std::string slurp(FILE* f) {
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(BridgeClient, TheCommittedClientMatchesTheOperationTable) {
  FILE* p = popen(NOLU_BRIDGE_CLIENT, "r");
  ASSERT_NE(p, nullptr);
  const std::string generated = slurp(p);
  // The pipe is read to its end before pclose, which waits for the generator and returns its exit
  // status.
  ASSERT_EQ(pclose(p), 0);
  // Binary mode keeps the comparison byte for byte.
  std::ifstream committed(NOLU_SOURCE_DIR "/frontend/src/bridge/client.generated.js", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(committed)), {});
  EXPECT_EQ(text, generated) << "run `make bridge-client` after changing backend/reader_operations.h";
  // Also fails when both texts are empty, a case the comparison above would accept.
  EXPECT_NE(generated.find("  openRelative: (...args) => call(\"Reader.OpenRelative\", ...args),"),
            std::string::npos);
}

}  // namespace
}  // namespace nolu::bridge
