// The Reader's update operations, and the quit the updater asks for when the
// new version is to start.
#include <mutex>
#include <shared_mutex>

#include "reader/reader.h"

namespace nolu {

::nolu::UpdateStatus Reader::UpdateStatus() { return updates->status(); }

void Reader::CheckForUpdates() { updates->checkForUpdates(); }

void Reader::checkForUpdatesFromMenu() {
  if (updates->status().Enabled) {
    CheckForUpdates();
  } else {
    menuCommand("updates");
  }
}

void Reader::SetAutomaticUpdatesCheck(bool enabled) { updates->setAutomaticChecks(enabled); }

void Reader::setupUpdater(UpdaterOptions options) {
  updates = std::make_unique<Updater>(
      app, std::move(options),
      [this](const std::string& executable) { relaunchAfterQuit(executable); });
}

void Reader::relaunchAfterQuit(const std::string& executable) {
  {
    std::unique_lock lock(mu);
    desktop.relaunch = executable;
  }
  // The quit handler decides: declining the question about unsaved edits
  // clears the relaunch with the quit.
  app.quit();
}

std::optional<std::string> Reader::relaunchPath() {
  std::shared_lock lock(mu);
  return desktop.relaunch;
}

}  // namespace nolu
