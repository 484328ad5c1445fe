// The menu's accelerator notation in GTK's own: "CmdOrCtrl+Shift+S" is
// "<Primary><Shift>s". Plain text on both sides, so it needs no GTK header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nolu::shell::gtk {

// The GTK accelerators for one accelerator of the menu, the usual one first;
// none for an empty text or one that names a key only another platform has
// (the Command key alone).
std::vector<std::string> gtkAccelerators(std::string_view accelerator);

}  // namespace nolu::shell::gtk
