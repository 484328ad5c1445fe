// The script bridge's argument decoding: a call by name with any argument
// text, against operations of every parameter type the page sends. Whatever
// the text:
//   - the call answers (no crash, no stack exhaustion at any nesting);
//   - a refusal is one of the dispatcher's own texts;
//   - an operation runs only with arguments of its types, and what it
//     answers is a JSON value;
//   - text the JSON parser takes as it is reaches a string parameter
//     unchanged.
//
// Input: one byte choosing the operation, then the argument text.
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/utf8.h"
#include "bridge/dispatcher.h"
#include "support.h"

namespace {

using nolu::bridge::Dispatcher;
using nolu::bridge::Outcome;

constexpr char kTarget[] = "bridge_fuzzer";

struct Operations {
  std::string text(std::string s) { return s; }
  bool flag(bool b) { return !b; }
  std::int64_t number(std::int64_t n) { return n / 2; }
  nolu::Result<std::string> mixed(nolu::shell::CallContext, std::string s, std::int64_t n, bool b) {
    if (b) return nolu::fail("refused");
    return s + std::to_string(n);
  }
  void nothing() {}
};

Operations operations;

const Dispatcher& dispatcher() {
  static const Dispatcher d = [] {
    Dispatcher made;
    made.bind("Test.Text", &operations, &Operations::text, nolu::bridge::parameters("s"));
    made.bind("Test.Flag", &operations, &Operations::flag, nolu::bridge::parameters("b"));
    made.bind("Test.Number", &operations, &Operations::number, nolu::bridge::parameters("n"));
    made.bind("Test.Mixed", &operations, &Operations::mixed,
              nolu::bridge::parameters("s", "n", "b"));
    made.bind("Test.Nothing", &operations, &Operations::nothing, nolu::bridge::parameters());
    return made;
  }();
  return d;
}

constexpr const char* kNames[] = {"Test.Text",  "Test.Flag",    "Test.Number",
                                  "Test.Mixed", "Test.Nothing", "Test.Missing"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string name = kNames[data[0] % std::size(kNames)];
  const std::string arguments(fuzz::asText(data + 1, size - 1));
  const Outcome outcome = dispatcher().call(name, arguments, {});

  if (!outcome.ok) {
    static const std::set<std::string> refusals = {nolu::bridge::kWrongArgumentType,
                                                   "调用参数数量不正确", "调用参数不是有效的 JSON",
                                                   "未知的调用：Test.Missing", "refused"};
    if (!refusals.contains(outcome.payload)) {
      fuzz::violation(kTarget, "unexpected refusal: " + outcome.payload);
    }
    return 0;
  }
  if (name == "Test.Missing") fuzz::violation(kTarget, "an unknown operation ran");
  const auto answer = nlohmann::json::parse(outcome.payload, nullptr, false);
  if (answer.is_discarded() && nolu::utf8::valid(outcome.payload)) {
    fuzz::violation(kTarget, "the answer is not JSON: " + outcome.payload);
  }
  // What the parser takes as it is must arrive as it is.
  const auto parsed = nlohmann::json::parse(arguments, nullptr, false);
  if (name == "Test.Text" && !parsed.is_discarded()) {
    if (!parsed.is_array() || parsed.size() != 1 || !parsed[0].is_string()) {
      fuzz::violation(kTarget, "a string operation ran with " + arguments);
    }
    if (answer != parsed[0])
      fuzz::violation(kTarget, "the string changed on its way: " + arguments);
  }
  if (name == "Test.Flag" && !parsed.is_discarded() && answer != !parsed[0].get<bool>()) {
    fuzz::violation(kTarget, "the flag changed on its way: " + arguments);
  }
  return 0;
}
