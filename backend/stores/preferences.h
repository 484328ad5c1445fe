// Background mode's stored choice: "preferences.json" in the user-data
// directory.
#pragma once

#include <string>

#include "base/result.h"

namespace nolu {

// Reads the preferences file: a missing file, an absent key or null mean
// background mode on; the key is matched regardless of case and other keys
// are ignored.
Result<bool> readPreferences(const std::string& path);

// Writes exactly {"background":true} or {"background":false} through a
// temporary file renamed over path (0600, the directory made 0700).
Status writePreferences(const std::string& path, bool background);

}  // namespace nolu
