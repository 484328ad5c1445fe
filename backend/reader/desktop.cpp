// The window's lifecycle: bringing it forward, the menu bar's commands,
// background mode with its tray and stored choice, and what closing the
// window and quitting mean.
#include <mutex>
#include <shared_mutex>

#include "base/json.h"
#include "base/tasks.h"
#include "bridge/table.h"
#include "reader/reader.h"
#include "reader/tray_icon.h"
#include "stores/preferences.h"

namespace nolu {

void Reader::ShowWindow() {
  shell::Window* w = window();
  if (!w) return;
  app.showApplication();
  w->show();
  if (w->isMinimised()) w->restore();
  w->focus();
}

void Reader::menuCommand(const std::string& id) {
  ShowWindow();
  // Queued for the page; the main window hears it whichever window has focus.
  if (auto* w = window()) (void)w->emit(events::MenuCommand, json::quote(id));
}

bool Reader::BackgroundMode() {
  std::shared_lock lock(mu);
  return desktop.background;
}

bool Reader::TrayAvailable() { return app.trayAvailable(); }

Result<std::string> Reader::preferencePath() {
  if (!desktop.settingsPath.empty()) return desktop.settingsPath;
  auto dir = app.userDataDir();
  if (!dir) return fail(dir.message());
  return *dir + "/preferences.json";
}

shell::TrayOptions Reader::trayOptions() {
  shell::TrayOptions options;
  options.icon = trayIcon();
  options.templateIcon = true;
  options.tooltip = "静笺 Nolu";
  options.menu = {
      {"打开 Nolu", false, [this] { ShowWindow(); }},
      {"打开 Markdown…", false,
       [this] {
         ShowWindow();
         if (auto* w = window()) (void)w->emit(events::MenuCommand, json::quote("open"));
       }},
      {"", true, nullptr},
      // Queued on the UI loop: the quit runs after the menu's own click.
      {"退出 Nolu", false, [this] { app.quit(); }},
  };
  return options;
}

Status Reader::SetBackgroundMode(bool enabled) {
  std::lock_guard hold(desktop.mu);
  if (BackgroundMode() == enabled) return {};
  auto path = preferencePath();
  if (!path) return fail(path.message());
  std::unique_ptr<shell::Tray> tray;
  if (enabled) {
    auto made = app.createTray(trayOptions());
    if (!made) return fail(made.message());
    tray = std::move(*made);
  }
  const Status written = writePreferences(*path, enabled);
  if (!written) return written;  // a tray made above goes with it
  if (!enabled) {
    ShowWindow();
    desktop.tray.reset();
  } else {
    desktop.tray = std::move(tray);
  }
  std::unique_lock lock(mu);
  desktop.background = enabled;
  return {};
}

void Reader::closeRequested(shell::PreventableEvent& event) {
  bool background, quitting;
  {
    std::shared_lock lock(mu);
    background = desktop.background;
    quitting = desktop.quitting;
  }
  if (quitting) return;
  // Hidden without a tray host, the app could only be found by launching it
  // again: closing then quits.
  if (background && app.trayAvailable()) {
    // The document, the page's edits and the draft stay as they are.
    event.prevent = true;
    if (auto* w = window()) w->hide();
    return;
  }
  const auto closeOnceSaved = [this] {
    if (auto* w = window()) w->requestClose();
  };
  if (confirmDiscard(closeOnceSaved)) {
    discardActiveRecovery();
  } else {
    event.prevent = true;
  }
}

void Reader::quitRequested(shell::PreventableEvent& event) {
  bool edited;
  {
    std::shared_lock lock(mu);
    edited = dirty;
  }
  // The question is asked over a visible window.
  if (edited) ShowWindow();
  if (!confirmDiscard([this] { app.runOnUiThread([this] { app.quit(); }); })) {
    event.prevent = true;
    {
      std::unique_lock lock(mu);
      desktop.relaunch.reset();  // the relaunch waited for this quit
    }
    ShowWindow();
    return;
  }
  // The draft goes only when the quit really happens (finishQuit): a quit
  // that does not happen after all leaves the unsaved edits their draft.
  std::unique_lock lock(mu);
  desktop.quitting = true;
  desktop.discardOnQuit = true;
}

void Reader::finishQuit() {
  bool discard;
  {
    std::shared_lock lock(mu);
    discard = desktop.discardOnQuit;
  }
  if (discard) discardActiveRecovery();
  close();
}

void Reader::configureLifecycle() {
  shell::Window* w = window();
  if (!w) return;
  w->onClose([this](shell::PreventableEvent& event) { closeRequested(event); });
  w->onClosed([this] { close(); });
  app.onBeforeQuit([this](shell::PreventableEvent& event) { quitRequested(event); });
  app.onTrayAvailabilityChange([this](bool available) {
    if (auto* w = window()) (void)w->emit(events::TrayAvailability, available ? "true" : "false");
    // A window hidden in background mode has no way back once the tray goes.
    if (!available) {
      tasks::spawn([this] {
        if (auto* w = window(); w && !w->isVisible()) ShowWindow();
      });
    }
  });
  app.onActivate([this](bool hasVisibleWindows) {
    if (!hasVisibleWindows) ShowWindow();
  });
}

void Reader::restoreBackgroundMode() {
  auto path = preferencePath();
  if (!path) return showError(path.message());
  auto background = readPreferences(*path);
  if (!background) return showError(background.message());
  if (!*background) return;
  const Status enabled = SetBackgroundMode(true);
  if (!enabled) showError(enabled.message());
}

}  // namespace nolu
