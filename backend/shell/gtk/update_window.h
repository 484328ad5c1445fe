// The update window on GTK: a small top-level window titled "软件更新" that
// lays out the backend's view with plain widgets, and the release notes in a
// web view of their own.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace nolu::shell::gtk {

class App;

// Callable from any thread; the window is built on the main thread when the
// first view is shown. The notes' web view uses app's web context.
std::unique_ptr<shell::UpdateWindow> makeUpdateWindow(App& app);

}  // namespace nolu::shell::gtk
