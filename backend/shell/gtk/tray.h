// The tray icon as a StatusNotifierItem through AppIndicator, with its menu.
#pragma once

#include <functional>
#include <memory>

#include "shell/shell.h"

namespace nolu::shell::gtk {

// Main thread only; the handle removes the icon on the main thread.
Result<std::unique_ptr<Tray>> makeTray(TrayOptions options);

// Follows whether the session bus has a tray host: a StatusNotifierWatcher
// that says a host is registered with it. changed runs on the main thread
// with each new answer, the first once the bus has answered. Main thread
// only; the watch lasts as long as the process.
void watchTrayHost(std::function<void(bool available)> changed);

}  // namespace nolu::shell::gtk
