// The picture background mode shows in the tray.
#pragma once

#include <string>

namespace nolu {

// The tray's icon: the outline of an open book, 32 × 32, as PNG bytes.
std::string trayIcon();

}  // namespace nolu
