/*
 * Runs the program as one GtkApplication, turning the toolkit's signals into listener calls and
 * owning the windows and the WebKit context. run() registers the application, which leads through
 * startup() to becomeReady() and the functions queued with whenReady(), then stays in the main
 * loop until the application quits. GTK work that may be asked for from other threads is handed to
 * the main thread, while mu_ guards the name, the handlers and the queues filled before startup.
 * quit() and windowClosed() both lead to finishQuit(), and quitDone_ keeps the quit listeners to
 * one run.
 */
#include "shell/gtk/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/system_error.h"
#include "shell/gtk/desktop.h"
#include "shell/gtk/errors.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/menu.h"
#include "shell/gtk/schemes.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/update_window.h"
#include "shell/gtk/window.h"
#include "shell/watch/inotify_watcher.h"

namespace nolu::shell::gtk {

namespace {

constexpr const char* kApplicationId = "local.nolu.markdown";

// WebKit's DMA-BUF renderer needs a DRM render node; without one (a virtual
// display, a machine without a GPU driver) the page stays blank, so the shared
// memory renderer is chosen instead. A setting made by the user wins.
void chooseRenderer() {
  if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
  bool renderNode = false;
  if (GDir* dir = g_dir_open("/dev/dri", 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) {
      // Render nodes are named like renderD128; a card0 entry alone is not enough.
      if (g_str_has_prefix(name, "renderD")) renderNode = true;
    }
    g_dir_close(dir);
  }
  if (!renderNode) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

}  // namespace

// Plain functions for GLib's C callbacks. The App comes along as the user data, so it must outlive
// the connections.
struct AppSignals {
  static void startup(GtkApplication*, gpointer self) { static_cast<App*>(self)->startup(); }
  static void activate(GtkApplication*, gpointer self) { static_cast<App*>(self)->activate(); }
  static void open(GtkApplication*, GFile** files, int count, const char*, gpointer self) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      // A file without a local path is logged and left out; the others still open.
      if (char* path = g_file_get_path(files[i])) {
        paths.emplace_back(path);
        g_free(path);
      } else {
        char* uri = g_file_get_uri(files[i]);
        std::fprintf(stderr, "open: not a local file: %s\n", uri);
        g_free(uri);
      }
    }
    static_cast<App*>(self)->open(paths);
  }
  static void shutdown(GtkApplication*, gpointer self) { static_cast<App*>(self)->shutdown(); }
  static void automationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Nolu");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(createWebView), self);
  }
  // Automation drives a window that is already open instead of getting a new one.
  static WebKitWebView* createWebView(WebKitAutomationSession*, gpointer self) {
    return static_cast<App*>(self)->automationView();
  }
  static gboolean terminate(gpointer self) {
    static_cast<App*>(self)->quit();
    // The source stays installed: run() removes it by its id, and after a declined quit a second
    // signal can ask again.
    return G_SOURCE_CONTINUE;
  }
};

App::App(AppOptions options) : options_(std::move(options)) {
  adoptMainThread();
  // Must come before any web context is made, as WebKit's processes take the variable from the
  // environment.
  chooseRenderer();
  auto flags = G_APPLICATION_HANDLES_OPEN;
  // Automation drives its own instance; it must never hand over to one
  // already running.
  if (options_.automation) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  // Under this id a second launch finds the running instance through the session bus and hands its
  // files over.
  app_ = gtk_application_new(kApplicationId, flags);
  g_signal_connect(app_, "startup", G_CALLBACK(AppSignals::startup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(AppSignals::activate), this);
  g_signal_connect(app_, "open", G_CALLBACK(AppSignals::open), this);
  g_signal_connect(app_, "shutdown", G_CALLBACK(AppSignals::shutdown), this);
}

// The subscription holds a pointer to wakeListeners_, so it ends before the members do. Windows go
// before the web context and the application.
App::~App() {
  if (systemBus_) {
    if (sleepSubscription_) g_dbus_connection_signal_unsubscribe(systemBus_, sleepSubscription_);
    g_object_unref(systemBus_);
  }
  windows_.clear();
  if (context_) g_object_unref(context_);
  g_object_unref(app_);
}

void App::setName(std::string name) {
  std::lock_guard lock(mu_);
  // GLib takes an application name just once, so a later name changes name_, and with it the data
  // directory, but not the name GLib holds.
  if (name_.empty() && !name.empty()) g_set_application_name(name.c_str());
  name_ = std::move(name);
}

Result<std::string> App::userDataDir() {
  std::string name;
  {
    std::lock_guard lock(mu_);
    name = name_.empty() ? "Nolu" : name_;
  }
  // With the usual configuration directory this is ~/.config/Nolu until another name is set.
  char* dir = g_build_filename(g_get_user_config_dir(), name.c_str(), nullptr);
  std::string path = dir;
  g_free(dir);
  if (g_mkdir_with_parents(path.c_str(), 0755) != 0) return systemError(errno);
  return path;
}

void App::setPageSource(PageSource source) {
  std::lock_guard lock(mu_);
  pageSource_ = std::move(source);
}

std::vector<std::string> App::pageRoots() { return {kPageRoot}; }

PageSource App::pageSource() {
  std::lock_guard lock(mu_);
  return pageSource_;
}

void App::bind(CallHandler handler) {
  std::lock_guard lock(mu_);
  callHandler_ = std::move(handler);
}

CallHandler App::callHandler() {
  std::lock_guard lock(mu_);
  return callHandler_;
}

// Before the web context exists the handler waits in schemes_; afterwards it is registered on the
// main thread. webContext() sets context_ and empties the queue under the same lock, so no handler
// is lost in between.
void App::registerScheme(std::string scheme, SchemeHandler handler) {
  std::lock_guard lock(mu_);
  if (!context_) {
    schemes_.emplace_back(std::move(scheme), std::move(handler));
    return;
  }
  postToMainThread([this, scheme = std::move(scheme), handler = std::move(handler)]() mutable {
    registerHandlerScheme(context_, scheme, std::move(handler));
  });
}

// Made on the first call and kept. Call it on the main thread, since the first test takes no lock.
WebKitWebContext* App::webContext() {
  if (context_) return context_;
  WebKitWebContext* context = webkit_web_context_new();
  registerPageScheme(context, *this);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(AppSignals::automationStarted),
                     this);
  }
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  {
    std::lock_guard lock(mu_);
    context_ = context;
    schemes.swap(schemes_);
  }
  for (auto& [scheme, handler] : schemes)
    registerHandlerScheme(context, scheme, std::move(handler));
  return context_;
}

void App::whenReady(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!ready_) {
      readyFns_.push_back(std::move(fn));
      return;
    }
  }
  postToMainThread(std::move(fn));
}

// The lists filled here and by the next three methods have no lock and are read on the main
// thread, so add listeners there or before run().
void App::onOpenFile(std::function<void(std::string)> l) {
  openFileListeners_.push_back(std::move(l));
}
void App::onActivate(std::function<void(bool)> l) { activateListeners_.push_back(std::move(l)); }
void App::onBeforeQuit(std::function<void(PreventableEvent&)> l) {
  beforeQuitListeners_.push_back(std::move(l));
}
void App::onQuit(std::function<void()> l) { quitListeners_.push_back(std::move(l)); }

Status App::run() {
  // The pointers lead into options_.arguments, which must stay unchanged while they are in use.
  // The closing null is not counted in argc.
  std::vector<char*> argv;
  for (auto& a : options_.arguments) argv.push_back(a.data());
  int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  char** args = argv.data();

  // GtkApplication would end the process itself when no display can be opened.
  if (!gtk_init_check(&argc, &args)) {
    const char* display = g_getenv("DISPLAY");
    return fail(std::string("无法打开图形显示") + (display ? std::string("：") + display : ""));
  }
  GError* error = nullptr;
  // Registering by hand lets a failure be returned with its reason. In the first instance it also
  // emits startup; a later one gets none, and g_application_run passes its files on and returns.
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    std::string message = "无法注册应用程序：" + errorText(error, "会话总线不可用");
    g_error_free(error);
    return fail(message);
  }
  const guint term = g_unix_signal_add(SIGTERM, AppSignals::terminate, this);
  const guint interrupt = g_unix_signal_add(SIGINT, AppSignals::terminate, this);
  const int status = g_application_run(G_APPLICATION(app_), argc, args);
  g_source_remove(term);
  g_source_remove(interrupt);
  endMainLoop();
  if (status != 0) return fail("应用程序异常结束，状态 " + std::to_string(status));
  return {};
}

// Asks in two rounds: the beforeQuit listeners, which all run before prevent is read, then each
// open window. quitting_ is set before the first destroy() so that windowClosed() leaves the
// ending to this function.
void App::quit() {
  postToMainThread([this] {
    if (quitting_) return;
    PreventableEvent event;
    for (auto& l : beforeQuitListeners_) l(event);
    if (event.prevent) return;
    quitting_ = true;
    for (auto& w : windows_) {
      // A closed window stays in windows_ without a GTK window, hence this test here and in the
      // other loops.
      if (!w->gtkWindow()) continue;
      if (!w->mayClose()) {
        quitting_ = false;
        return;
      }
      w->destroy();
    }
    finishQuit();
  });
}

void App::runOnUiThread(std::function<void()> fn) { postToMainThread(std::move(fn)); }

// The App keeps ownership. The pointer stays valid when the list grows, because the list holds
// pointers, not the windows themselves.
shell::Window* App::createWindow(const WindowOptions& options) {
  windows_.push_back(std::make_unique<Window>(*this, options));
  return windows_.back().get();
}

// Nothing hides the application as a whole here: showing and presenting its
// window brings it to the front.
void App::showApplication() {}

void App::setMenu(std::vector<Menu> menuBar) {
  postToMainThread([this, menuBar = std::move(menuBar)]() mutable {
    installMenuBar(*this, std::move(menuBar));
  });
}

Window* App::mainWindow() {
  for (auto& w : windows_) {
    if (w->gtkWindow()) return w.get();
  }
  return nullptr;
}

Result<std::unique_ptr<Tray>> App::createTray(TrayOptions options) {
  // The tray is made on the main thread while the caller waits, which is why capturing by
  // reference works. An empty outer result is reported as the application quitting.
  auto tray =
      callOnMainThread<Result<std::unique_ptr<Tray>>>([&] { return makeTray(std::move(options)); });
  if (!tray) return fail("应用程序正在退出");
  return std::move(*tray);
}

void App::onTrayAvailabilityChange(std::function<void(bool available)> listener) {
  // A listener hears of changes from here on; the state at this moment is not passed to it.
  postToMainThread([this, listener = std::move(listener)] { trayListeners_.push_back(listener); });
}

Status App::openExternal(const std::string& url) {
  auto status = callOnMainThread<Status>([&] { return launchDefaultForUri(url); });
  if (!status) return fail("应用程序正在退出");
  return std::move(*status);
}

Status App::openWithDefaultApp(const std::string& path) {
  auto status = callOnMainThread<Status>([&] { return launchDefaultForFile(path); });
  if (!status) return fail("应用程序正在退出");
  return std::move(*status);
}

void App::showItemInFolder(const std::string& path) {
  // The path is captured by value, since the caller does not wait and its string may be gone when
  // this runs.
  postToMainThread([path] { revealInFileManager(path); });
}

void App::addRecentDocument(const std::string& path) {
  postToMainThread([path] { addToRecentDocuments(path); });
}

Status App::clearRecentDocuments() {
  auto status = callOnMainThread<Status>([] { return clearOwnRecentDocuments(); });
  if (!status) return fail("应用程序正在退出");
  return std::move(*status);
}

Result<std::unique_ptr<FileWatcher>> App::watchFile(const std::string& path,
                                                    const WatchOptions& options) {
  return watchWithInotify(path, options);
}

// ---- application events (main thread) ------------------------------------

void App::startup() {
  // Held until a quit: a hidden window must not end the application.
  g_application_hold(G_APPLICATION(app_));
  // Comes before becomeReady(), so queued schemes are registered by the time the ready functions
  // run.
  webContext();
  watchTrayHost([this](bool available) {
    trayAvailable_ = available;
    for (auto& l : trayListeners_) l(available);
  });
  becomeReady();
}

void App::becomeReady() {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(mu_);
    ready_ = true;
    // Taken out under the lock and run without it, because the functions may call whenReady(),
    // bind() or setName(), which lock mu_.
    fns.swap(readyFns_);
  }
  for (auto& fn : fns) fn();
}

void App::activate() {
  // The first activation is the launch itself, not a return to the app.
  if (!launched_) {
    launched_ = true;
    return;
  }
  const bool visible = anyWindowVisible();
  for (auto& l : activateListeners_) l(visible);
}

void App::open(const std::vector<std::string>& paths) {
  // A launch with files arrives as open instead of activate, so the next activation already counts
  // as a return.
  launched_ = true;
  for (const auto& path : paths) {
    for (auto& l : openFileListeners_) l(path);
  }
}

void App::shutdown() {
  // Covers a loop that ended without finishQuit(); otherwise the listeners have already run.
  if (!quitDone_) {
    quitDone_ = true;
    for (auto& l : quitListeners_) l();
  }
}

bool App::anyWindowVisible() {
  for (auto& w : windows_) {
    if (GtkWindow* window = w->gtkWindow(); window && gtk_widget_get_visible(GTK_WIDGET(window))) {
      return true;
    }
  }
  return false;
}

void App::windowClosed(Window&) {
  // quit() is destroying the windows and does the rest itself.
  if (quitting_) return;
  for (auto& w : windows_) {
    if (w->gtkWindow()) return;
  }
  // The last window closed: the application ends, without asking again.
  quitting_ = true;
  finishQuit();
}

// The flag is set before the listeners run, so shutdown(), which follows when the loop ends, skips
// them. The release balances the hold taken in startup().
void App::finishQuit() {
  if (!quitDone_) {
    quitDone_ = true;
    for (auto& l : quitListeners_) l();
  }
  g_application_release(G_APPLICATION(app_));
  g_application_quit(G_APPLICATION(app_));
}

WebKitWebView* App::automationView() {
  for (auto& w : windows_) {
    if (w->gtkWindow()) return w->webView();
  }
  return nullptr;
}

// ---- updates -------------------------------------------------------------------

std::unique_ptr<UpdateWindow> App::createUpdateWindow() { return makeUpdateWindow(*this); }

namespace {

// PrepareForSleep(false) is sent once the system has resumed.
void sleepSignal(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* parameters, gpointer data) {
  gboolean starting = TRUE;
  // Checked first because g_variant_get must not be given a value of another type.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  g_variant_get(parameters, "(b)", &starting);
  if (starting) return;
  for (const auto& l : *static_cast<std::vector<std::function<void()>>*>(data)) l();
}

}  // namespace

void App::onWake(std::function<void()> listener) {
  postToMainThread([this, listener = std::move(listener)] {
    wakeListeners_.push_back(listener);
    // One connection serves all listeners. If the bus could not be reached, the listener stays in
    // the list and the next onWake() tries again.
    if (systemBus_) return;
    GError* error = nullptr;
    systemBus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!systemBus_) {
      g_error_free(error);
      return;
    }
    // The address of the list is passed, not a copy, so listeners added later are called too.
    sleepSubscription_ = g_dbus_connection_signal_subscribe(
        systemBus_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, sleepSignal, &wakeListeners_,
        nullptr);
  });
}

Status App::relaunch(const std::string& executable) {
  // The loop has ended; every descriptor the toolkit opened is close-on-exec.
  std::vector<char*> argv = {const_cast<char*>(executable.c_str()), nullptr};
  ::execv(executable.c_str(), argv.data());
  // execv returns only on failure; on success the new program takes over this process, and no
  // destructor here runs.
  return systemError(errno, executable + ": ");
}

}  // namespace nolu::shell::gtk
