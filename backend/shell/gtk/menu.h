// The menu bar of the application's windows: a GMenu model shown by each
// GtkApplicationWindow, one action per command and per standard item, and
// the accelerators the menu names. Main thread only.
#pragma once

#include <vector>

#include "shell/shell.h"

namespace nolu::shell::gtk {

class App;

void installMenuBar(App& app, std::vector<Menu> menuBar);

// Runs the command the menu bar gives this side button of the mouse; false
// when none has it.
bool sendSideButton(SideButton button);

}  // namespace nolu::shell::gtk
