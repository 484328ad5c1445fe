// "preferences.json" as read from disk. Whatever the bytes, reading answers;
// and a file the store wrote itself reads back as the choice it holds.
#include <string>

#include "stores/preferences.h"
#include "support.h"

namespace {
constexpr char kTarget[] = "preferences_fuzzer";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::scratch() + "/preferences.json";
  fuzz::writeFile(path, fuzz::asText(data, size));
  const auto read = nolu::readPreferences(path);
  // The choice it read (or background mode, on a damaged file), written and
  // read again, is the same choice.
  const bool choice = read ? *read : true;
  if (nolu::Status s = nolu::writePreferences(path, choice); !s) {
    fuzz::violation(kTarget, "cannot write the preferences: " + s.message());
  }
  const auto back = nolu::readPreferences(path);
  if (!back || *back != choice) fuzz::violation(kTarget, "a written choice reads back otherwise");
  return 0;
}
