// Where the updater's releases come from and how they are installed: the
// interface, a source that never updates, and this process's own source (the
// builtin descriptor, this installation's facts, the feed check and the
// installation over the running bundle).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "updates/install.h"

namespace nolu {

class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  virtual updates::Descriptor descriptor() = 0;
  // Whether this installation can replace itself; asked once per run.
  virtual bool enabled() = 0;
  virtual bool releaseBuild() = 0;
  // The executable a relaunch starts: the running bundle's, as it was at start.
  virtual std::string executable() = 0;
  // A release newer than the running version, or none.
  virtual Result<std::optional<updates::Release>> check(const updates::CancelToken& cancel) = 0;
  virtual Status install(const updates::Release& release, const updates::CancelToken& cancel,
                         const updates::Progress& progress) = 0;
  // Removes what interrupted installations left; asked once per run, at
  // start, when updates are enabled.
  virtual void tidy() {}
};

// A source that never updates: this program's name and version, not
// configured, never enabled, a check finds nothing.
std::shared_ptr<UpdateSource> disabledUpdateSource();

}  // namespace nolu

namespace nolu::updates {

// Gathers the installation's facts once, at construction: the executable path
// a relaunch starts is the one the program was started from.
std::shared_ptr<UpdateSource> systemUpdateSource();

}  // namespace nolu::updates
