// The tray icon as a StatusNotifierItem through AppIndicator, with its menu.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace nolu::shell::gtk {

// Main thread only; the handle removes the icon on the main thread.
Result<std::unique_ptr<Tray>> makeTray(TrayOptions options);

}  // namespace nolu::shell::gtk
