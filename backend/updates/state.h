// The updater's stored choices: "updater.json" in the user-data directory.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "updates/dates.h"

namespace nolu {

struct UpdaterState {
  // Absent: the user never chose; automatic checks are on.
  std::optional<bool> automaticChecks;
  bool automaticDownloads = false;
  std::string skippedVersion;
  std::optional<ZonedTime> lastCheck;

  bool operator==(const UpdaterState&) const = default;
};

inline constexpr char kUpdaterStateFile[] = "updater.json";

// A missing or unreadable file, or one that is not a JSON object, gives the
// defaults; a key of the wrong type is taken as absent.
UpdaterState readUpdaterState(const std::string& path);
// The object with only the keys that are set, in the order automaticChecks,
// automaticDownloads, skippedVersion, lastCheck.
std::string encodeUpdaterState(const UpdaterState& state);
// Replaces path with the whole object through an exclusive temporary file
// beside it (0600), flushed before the rename, the folder flushed after it.
// The folder must exist.
Status writeUpdaterState(const std::string& path, const UpdaterState& state);

}  // namespace nolu
