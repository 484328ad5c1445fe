// The update window on GTK: a small top-level window titled "软件更新" that
// lays out the backend's view with plain widgets.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace nolu::shell::gtk {

// Callable from any thread; the window is built on the main thread when the
// first view is shown.
std::unique_ptr<shell::UpdateWindow> makeUpdateWindow();

}  // namespace nolu::shell::gtk
