// The menu bar: every command of the command table with its accelerator, the
// few commands without a row, and the items the shell supplies by role.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/shortcuts.h"
#include "shell/shell.h"

namespace nolu {

// Builds the menu bar. Each command item's click calls send with the item's
// command id; an id without a row in the table gets no accelerator. The
// update check item ("updates") calls checkForUpdates instead.
std::vector<shell::Menu> menuBar(const std::vector<shortcutCommand>& table,
                                 const std::function<void(const std::string& id)>& send,
                                 const std::function<void()>& checkForUpdates);

}  // namespace nolu
