#include "app/application.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/menu.h"
#include "app/page_dialogs.h"
#include "app/shortcuts.h"
#include "base/tasks.h"
#include "bridge/bindings.h"

namespace nolu {

namespace {

// A navigation to a fragment of one of the page's own roots stays in the page.
bool staysInPage(const std::vector<std::string>& roots, std::string_view url) {
  for (const std::string_view root : roots) {
    if (url.size() >= root.size() + 2 && url.substr(0, root.size()) == root &&
        url.substr(root.size(), 2) == "/#") {
      return true;
    }
  }
  return false;
}

}  // namespace

void ReadySignal::release() {
  std::lock_guard lock(mu_);
  released_ = true;
  cv_.notify_all();
}

void ReadySignal::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return released_; });
}

bool ReadySignal::released() {
  std::lock_guard lock(mu_);
  return released_;
}

shell::WindowOptions mainWindowOptions() {
  shell::WindowOptions o;
  o.title = "静笺 · Nolu";
  o.pagePath = "/";
  o.width = 1000;
  o.height = 760;
  o.minWidth = 540;
  o.minHeight = 420;
  o.titleBarHidden = true;
  o.titleBarHeight = 56;
  o.lightBackground = "#f8f7f4";
  o.darkBackground = "#191c1a";
  return o;
}

Application::Application(shell::App& app, shell::PageSource page) : app_(app) {
  app_.setPageSource(std::move(page));
}

void Application::start() {
  app_.setName("Nolu");
  reader_ = std::make_unique<Reader>(app_);
  reader_->setupUpdater(std::move(updaterOptions_));
  bindReader(dispatcher_, *reader_);
  bindWindowControls(dispatcher_, windowOperations_);
  app_.bind(dispatcher_.handler());
  app_.registerScheme("localasset", [this](const shell::SchemeRequest& request) {
    return reader_->serveAsset(request);
  });
  app_.whenReady([this] { whenReady(); });
  app_.onOpenFile([this](std::string path) {
    tasks::spawn([this, path = std::move(path)] {
      windowReady_.wait();
      reader_->ShowWindow();
      auto opened = reader_->openPath(path);
      if (!opened) reader_->showError(opened.message());
    });
  });
  app_.onQuit([this] { reader_->finishQuit(); });
}

int Application::run() {
  const Status ran = app_.run();
  const int status = ran ? 0 : 1;
  if (!ran) std::fprintf(stderr, "nolu: %s\n", ran.message().c_str());
  settle(status);
  // The updater asked for this quit to start the new version.
  if (auto executable = reader_ && ran ? reader_->relaunchPath() : std::nullopt) {
    const Status relaunched = app_.relaunch(*executable);
    if (!relaunched) {
      std::fprintf(stderr, "nolu: cannot start %s again: %s\n", executable->c_str(),
                   relaunched.message().c_str());
    }
  }
  return status;
}

void Application::settle(int status) {
  // Bound calls, asset requests and open tasks may still run: the Reader and
  // the shell they use must outlive them. Once the loop has ended, what they
  // ask of the UI thread fails at once, so they end soon; one that does not
  // (a file system that hangs) must not be pulled out from under.
  if (reader_) reader_->close();
  const int left = tasks::drain(settleBound_);
  if (left == 0) return;
  std::fprintf(stderr, "nolu: %d tasks still running at exit\n", left);
  std::fflush(stderr);
  std::_Exit(status);
}

void Application::whenReady() {
  shell::Window* window = app_.createWindow(mainWindowOptions());
  reader_->setWindow(window);
  windowReady_.release();
  reader_->configureLifecycle();
  app_.setMenu(menuBar(
      commands(), [this](const std::string& id) { reader_->menuCommand(id); },
      [this] { reader_->checkForUpdatesFromMenu(); }));
  app_.onWake([this] { reader_->updater().woke(); });
  reader_->updater().start();
  tasks::spawn([this] {
    reader_->restoreBackgroundMode();
    modeRestored_.release();
  });

  window->onFileDrop([this](const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    tasks::spawn([this, path = paths.front()] {
      auto opened = reader_->openPath(path);
      if (!opened) reader_->showError(opened.message());
    });
  });
  window->onPageDialog(pageDialogBox);
  // The window title stays under the backend's control.
  window->onTitleChange([](shell::PreventableEvent& event) { event.prevent = true; });
  window->onNavigate([this, roots = app_.pageRoots()](shell::NavigationEvent& event) {
    if (staysInPage(roots, event.url)) return;
    event.prevent = true;
    tasks::spawn([this, url = event.url] {
      const Status opened = reader_->OpenExternal(url);
      if (!opened) reader_->showError(opened.message());
    });
  });
}

}  // namespace nolu
