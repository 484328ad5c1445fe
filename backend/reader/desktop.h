// Background mode's stored choice and the tray's icon.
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

// The tray's icon: the outline of an open book, 32 × 32, as PNG bytes.
std::string trayIcon();

}  // namespace nolu
