// The window's lifecycle: bringing it forward, background mode with its tray
// and stored choice, and what closing the window and quitting mean.
#include "reader/desktop.h"

#include <png.h>

#include <cctype>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "bridge/table.h"
#include "reader/reader.h"

namespace nolu {

namespace {

constexpr std::size_t kMaxPreferencesBytes = 64 * 1024;

bool isBackgroundKey(const std::string& key) {
  constexpr std::string_view kKey = "background";
  if (key.size() != kKey.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != kKey[i]) return false;
  }
  return true;
}

void appendPng(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

}  // namespace

Result<bool> readPreferences(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
  auto bytes = readRegularFile(path, kMaxPreferencesBytes);
  if (!bytes) return fail("无法读取偏好设置 " + path + "：" + bytes.message());
  const auto value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return fail("偏好设置 " + path + " 不是有效的 JSON 对象");
  }
  bool background = true;
  for (const auto& [key, item] : value.items()) {
    if (!isBackgroundKey(key) || item.is_null()) continue;
    if (!item.is_boolean()) return fail("偏好设置 " + path + " 中的 background 不是 true 或 false");
    background = item.get<bool>();
  }
  return background;
}

Status writePreferences(const std::string& path, bool background) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return writeFileAtomically(dir, path, ".preferences-",
                             background ? R"({"background":true})" : R"({"background":false})");
}

std::string trayIcon() {
  constexpr int kSize = 32;
  // Non-premultiplied RGBA, transparent but for the book's outline.
  std::vector<png_byte> pixels(kSize * kSize * 4, 0);
  auto paint = [&](int column, int row) {
    png_byte* p = &pixels[(row * kSize + column) * 4];
    p[0] = 92;
    p[1] = 112;
    p[2] = 81;
    p[3] = 255;
  };
  for (int row : {5, 6, 25, 26}) {
    for (int column = 4; column <= 27; ++column) paint(column, row);
  }
  for (int row = 5; row <= 26; ++row) {
    for (int column : {4, 5, 26, 27, 15, 16}) paint(column, row);
  }

  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendPng, nullptr);
  png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int row = 0; row < kSize; ++row) png_write_row(png, &pixels[row * kSize * 4]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

void Reader::ShowWindow() {
  shell::Window* w = window();
  if (!w) return;
  app.showApplication();
  w->show();
  if (w->isMinimised()) w->restore();
  w->focus();
}

bool Reader::BackgroundMode() {
  std::shared_lock lock(mu);
  return desktop.background;
}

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
  if (background) {
    // The document, the page's edits and the draft stay as they are.
    event.prevent = true;
    if (auto* w = window()) w->hide();
    return;
  }
  if (confirmDiscard()) {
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
  if (!confirmDiscard()) {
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

// ---- updates ----------------------------------------------------------------

::nolu::UpdateStatus Reader::UpdateStatus() { return updates->status(); }

void Reader::CheckForUpdates() { updates->checkForUpdates(); }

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
