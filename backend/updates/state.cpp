#include "updates/state.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/paths.h"

namespace nolu {

namespace {

constexpr std::size_t kMaxStateBytes = 64 * 1024;

}  // namespace

UpdaterState readUpdaterState(const std::string& path) {
  UpdaterState state;
  // No file yet is the first start, not an error worth a line in the log.
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return state;
  auto bytes = readRegularFile(path, kMaxStateBytes);
  if (!bytes) return state;
  const auto value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return state;
  if (auto it = value.find("automaticChecks"); it != value.end() && it->is_boolean()) {
    state.automaticChecks = it->get<bool>();
  }
  if (auto it = value.find("automaticDownloads"); it != value.end() && it->is_boolean()) {
    state.automaticDownloads = it->get<bool>();
  }
  if (auto it = value.find("skippedVersion"); it != value.end() && it->is_string()) {
    state.skippedVersion = it->get<std::string>();
  }
  if (auto it = value.find("lastCheck"); it != value.end() && it->is_string()) {
    state.lastCheck = parseRfc3339(it->get<std::string>());
  }
  return state;
}

std::string encodeUpdaterState(const UpdaterState& state) {
  json::Writer w;
  w.beginObject();
  if (state.automaticChecks) w.key("automaticChecks").boolean(*state.automaticChecks);
  if (state.automaticDownloads) w.key("automaticDownloads").boolean(true);
  if (!state.skippedVersion.empty()) w.key("skippedVersion").string(state.skippedVersion);
  if (state.lastCheck) w.key("lastCheck").string(formatRfc3339(*state.lastCheck));
  w.endObject();
  return w.take();
}

Status writeUpdaterState(const std::string& path, const UpdaterState& state) {
  // The folder is the user-data directory, which the shell makes on first
  // use; the state file never makes one of its own.
  AtomicWrite how(".updater-");
  how.makeDirectory = false;
  return writeFileAtomically(paths::dir(path), path, encodeUpdaterState(state), how);
}

}  // namespace nolu
