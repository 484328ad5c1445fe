// The desktop application on GTK 3 and WebKitGTK: one GtkApplication, single
// instance through D-Bus, one web context for the page and the registered
// URL schemes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GDBusConnection GDBusConnection;

namespace nolu::shell::gtk {

class Window;

struct AppOptions {
  // Started by WebKitWebDriver: not single-instance, automation allowed.
  bool automation = false;
  // The command line left for GApplication (files to open).
  std::vector<std::string> arguments;
};

class App : public shell::App {
 public:
  explicit App(AppOptions options);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void setName(std::string name) override;
  Result<std::string> userDataDir() override;

  void setPageSource(PageSource source) override;
  std::vector<std::string> pageRoots() override;
  void bind(CallHandler handler) override;
  void registerScheme(std::string scheme, SchemeHandler handler) override;

  void whenReady(std::function<void()> fn) override;
  void onOpenFile(std::function<void(std::string path)> listener) override;
  void onActivate(std::function<void(bool hasVisibleWindows)> listener) override;
  void onBeforeQuit(std::function<void(PreventableEvent&)> listener) override;
  void onQuit(std::function<void()> listener) override;

  Status run() override;
  void quit() override;
  void runOnUiThread(std::function<void()> fn) override;

  shell::Window* createWindow(const WindowOptions& options) override;

  void showApplication() override;
  void setMenu(std::vector<Menu> menuBar) override;
  Result<std::unique_ptr<Tray>> createTray(TrayOptions options) override;
  bool trayAvailable() override { return trayAvailable_; }
  void onTrayAvailabilityChange(std::function<void(bool available)> listener) override;
  Status openExternal(const std::string& url) override;
  Status openWithDefaultApp(const std::string& path) override;
  void showItemInFolder(const std::string& path) override;

  void addRecentDocument(const std::string& path) override;
  Status clearRecentDocuments() override;

  Result<std::unique_ptr<FileWatcher>> watchFile(const std::string& path,
                                                 const WatchOptions& options) override;

  std::unique_ptr<UpdateWindow> createUpdateWindow() override;
  // Listens for the login manager's end of a sleep on the system bus; without
  // that bus nothing is ever reported.
  void onWake(std::function<void()> listener) override;
  Status relaunch(const std::string& executable) override;

  // ---- for the shell's own parts, on the main thread ----
  GtkApplication* application() const { return app_; }
  WebKitWebContext* webContext();
  bool automation() const { return options_.automation; }
  // The bound handler, or none before bind().
  CallHandler callHandler();
  PageSource pageSource();
  // The first window not yet destroyed, or none.
  Window* mainWindow();
  // A window was destroyed: the last one ends the application.
  void windowClosed(Window& window);

 private:
  friend struct AppSignals;

  void startup();
  void activate();
  void open(const std::vector<std::string>& paths);
  void shutdown();
  WebKitWebView* automationView();
  void becomeReady();
  bool anyWindowVisible();
  void finishQuit();

  AppOptions options_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;

  std::mutex mu_;  // guards what other threads may touch: ready_, readyFns_, handlers
  bool ready_ = false;
  std::vector<std::function<void()>> readyFns_;
  PageSource pageSource_;
  CallHandler callHandler_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  std::string name_;

  // Main thread only.
  bool launched_ = false;
  bool quitting_ = false;
  bool quitDone_ = false;
  std::vector<std::function<void(std::string)>> openFileListeners_;
  std::vector<std::function<void(bool)>> activateListeners_;
  std::vector<std::function<void(PreventableEvent&)>> beforeQuitListeners_;
  std::vector<std::function<void()>> quitListeners_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::function<void()>> wakeListeners_;
  std::vector<std::function<void(bool)>> trayListeners_;
  std::atomic<bool> trayAvailable_{false};
  GDBusConnection* systemBus_ = nullptr;
  unsigned sleepSubscription_ = 0;
};

}  // namespace nolu::shell::gtk
