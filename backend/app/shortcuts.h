// The command table: the keyboard commands that the menu bar and the page
// share, read from the copy of frontend/src/commands.json built into the
// program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nolu {

// One row of the command table.
struct shortcutCommand {
  std::string ID;     // command id, the payload of menu-command
  std::string Label;  // name in the page's shortcut list
  std::string Group;  // heading the page lists the row under
  std::string Key;    // accelerator, e.g. "CmdOrCtrl+Shift+O"
};

// The table built into the program; stops the program when it cannot be
// decoded, since a broken table is a broken build.
std::vector<shortcutCommand> commands();

// Decodes a command table with the lenient JSON reading: keys in any letter
// case, other keys ignored, missing keys left empty.
Result<std::vector<shortcutCommand>> decodeCommands(std::string_view text);

// Decodes text as the command table or stops the program with the decoding
// error.
std::vector<shortcutCommand> decodeCommandsOrStop(std::string_view text);

// The embedded bytes of the table, as built.
std::string_view embeddedCommands();

// The accelerator of a command id, or "" for an id without a row.
std::string acceleratorFor(const std::vector<shortcutCommand>& table, std::string_view id);

}  // namespace nolu
