#include "shell/gtk/accelerators.h"

#include <cctype>
#include <utility>

namespace nolu::shell::gtk {

namespace {

// Named keys of the notation with their GTK spelling; a single letter or
// digit is spelt in lower case, and "F1" to "F12" stay as they are.
constexpr std::pair<std::string_view, std::string_view> kKeyNames[] = {
    {",", "comma"},  {"-", "minus"},   {"Plus", "plus"},   {"=", "equal"},
    {".", "period"}, {"Left", "Left"}, {"Right", "Right"},
};

std::string keyName(std::string_view key) {
  for (const auto& [ours, theirs] : kKeyNames) {
    if (key == ours) return std::string(theirs);
  }
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    for (const char c : key.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return "";
    }
    return std::string(key);
  }
  return "";
}

}  // namespace

std::vector<std::string> gtkAccelerators(std::string_view accelerator) {
  std::string modifiers;
  while (!accelerator.empty()) {
    const std::size_t plus = accelerator.find('+');
    // The last part is the key, which may itself be "+"-free only; "Plus"
    // names the plus key.
    if (plus == std::string_view::npos || plus == 0) break;
    const std::string_view part = accelerator.substr(0, plus);
    if (part == "CmdOrCtrl" || part == "CommandOrControl") {
      modifiers += "<Primary>";
    } else if (part == "Ctrl" || part == "Control") {
      modifiers += "<Control>";
    } else if (part == "Shift") {
      modifiers += "<Shift>";
    } else if (part == "Alt" || part == "Option") {
      modifiers += "<Alt>";
    } else {
      // The Command key on its own exists on one platform only.
      return {};
    }
    accelerator.remove_prefix(plus + 1);
  }
  const std::string key = keyName(accelerator);
  if (key.empty()) return {};
  std::vector<std::string> out{modifiers + key};
  // The plus key is shifted on most layouts; the key it shares works too.
  if (key == "plus") out.push_back(modifiers + "equal");
  return out;
}

}  // namespace nolu::shell::gtk
