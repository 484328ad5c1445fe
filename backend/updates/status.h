// What the settings page shows about updates.
#pragma once

#include <string>

#include "base/json.h"

namespace nolu {

struct UpdateStatus {
  std::string Version;
  bool Configured = false;
  bool Enabled = false;
  // Why updates cannot run; empty when Enabled.
  std::string Reason;
  bool AutomaticChecks = true;
  // "2025年3月7日 09:05" in the zone recorded with the check; empty: never.
  std::string LastCheck;
};

// Keys version, configured, enabled, reason, automaticChecks, lastCheck.
void writeJson(json::Writer& w, const UpdateStatus& status);

}  // namespace nolu
