// The updater's source of releases for this process: the builtin descriptor,
// this installation's facts, the feed check and the installation over the
// running bundle.
#pragma once

#include <memory>

#include "updates/updater.h"

namespace nolu::updates {

// Gathers the installation's facts once, at construction: the executable path
// a relaunch starts is the one the program was started from.
std::shared_ptr<UpdateSource> systemUpdateSource();

}  // namespace nolu::updates
