// What the page may call, bound from the one table in table.h: the
// Reader's operations and the controls of the calling page's own window.
#pragma once

#include "base/result.h"
#include "bridge/dispatcher.h"
#include "reader/reader.h"
#include "shell/shell.h"

namespace nolu {

// The page's window controls, each acting on the window whose page calls.
class WindowOperations {
 public:
  Status Minimize(shell::CallContext context);
  Status Maximize(shell::CallContext context);
  Status Unmaximize(shell::CallContext context);
  Status ToggleMaximize(shell::CallContext context);
  Result<bool> IsMaximized(shell::CallContext context);
  Status ToggleFullScreen(shell::CallContext context);
  Status Close(shell::CallContext context);
  // "light", "dark" or "system": the page's colours, which the window's own
  // parts follow.
  Status SetColorScheme(shell::CallContext context, std::string scheme);
};

// Binds every Reader operation of the table.
void bindReader(bridge::Dispatcher& dispatcher, Reader& reader);
// Binds every window control of the table.
void bindWindowControls(bridge::Dispatcher& dispatcher, WindowOperations& operations);

}  // namespace nolu
