/*
 * Carries out the page's window calls and registers both operation tables with a dispatcher.
 * Window operations keep no state: each takes its target from the call context and answers an
 * error when that holds no window. The dispatcher stores plain pointers to the bound objects, so
 * both must outlive its calls.
 */
#include "bridge/bindings.h"

#include <functional>
#include <string>

#include "bridge/table.h"

namespace nolu {

namespace {

// Success means only that fn ran; whatever the window does afterwards is not reported.
Status onWindow(shell::CallContext context, const std::function<void(shell::WindowControls&)>& fn) {
  if (!context.window) return fail("窗口已关闭");
  fn(*context.window);
  return {};
}

}  // namespace

Status WindowOperations::Minimize(shell::CallContext context) {
  return onWindow(context, [](auto& w) { w.minimise(); });
}

Status WindowOperations::Maximize(shell::CallContext context) {
  return onWindow(context, [](auto& w) { w.maximise(); });
}

Status WindowOperations::Unmaximize(shell::CallContext context) {
  return onWindow(context, [](auto& w) { w.unmaximise(); });
}

Status WindowOperations::ToggleMaximize(shell::CallContext context) {
  return onWindow(context, [](auto& w) { w.toggleMaximised(); });
}

// Checks the window itself because onWindow can return only a Status, not a value.
Result<bool> WindowOperations::IsMaximized(shell::CallContext context) {
  if (!context.window) return fail("窗口已关闭");
  return context.window->isMaximised();
}

Status WindowOperations::ToggleFullScreen(shell::CallContext context) {
  return onWindow(context, [](auto& w) { w.toggleFullScreen(); });
}

Status WindowOperations::Close(shell::CallContext context) {
  return onWindow(context, [](auto& w) { w.requestClose(); });
}

// The name must match exactly, so "Dark" is refused, and it is checked before the window.
Status WindowOperations::SetColorScheme(shell::CallContext context, std::string scheme) {
  shell::ColorScheme chosen;
  if (scheme == "light") {
    chosen = shell::ColorScheme::light;
  } else if (scheme == "dark") {
    chosen = shell::ColorScheme::dark;
  } else if (scheme == "system") {
    chosen = shell::ColorScheme::system;
  } else {
    return fail("未知的配色：" + scheme);
  }
  return onWindow(context, [chosen](auto& w) { w.setColorScheme(chosen); });
}

void bindReader(bridge::Dispatcher& dispatcher, Reader& reader) {
// X(OpenRelative, "link") becomes a bind of "Reader.OpenRelative" to &Reader::OpenRelative; a
// wrong number of names fails to compile.
#define NOLU_BIND_READER(name, ...) \
  dispatcher.bind("Reader." #name, &reader, &Reader::name, bridge::parameters(__VA_ARGS__));
  NOLU_READER_OPERATIONS(NOLU_BIND_READER)
#undef NOLU_BIND_READER
}

void bindWindowControls(bridge::Dispatcher& dispatcher, WindowOperations& operations) {
// The context is not counted: SetColorScheme takes two parameters but lists one name.
#define NOLU_BIND_WINDOW(name, ...)                                      \
  dispatcher.bind("Window." #name, &operations, &WindowOperations::name, \
                  bridge::parameters(__VA_ARGS__));
  NOLU_WINDOW_OPERATIONS(NOLU_BIND_WINDOW)
#undef NOLU_BIND_WINDOW
}

}  // namespace nolu
