// When the next automatic check is due.
#pragma once

#include <chrono>
#include <optional>

#include "updates/dates.h"

namespace nolu {

inline constexpr std::chrono::hours kCheckInterval{24};
inline constexpr std::chrono::seconds kShortestDelay{10};

struct ScheduleFacts {
  UpdateTime now;
  std::optional<UpdateTime> lastCheck;    // last success
  std::optional<UpdateTime> lastFailure;  // in this run
  bool automaticChecks = true;
  bool jobOpen = false;
  bool installed = false;
};

// How long until the timer fires, or none when no timer is to be armed.
std::optional<std::chrono::milliseconds> timerDelay(const ScheduleFacts& facts);

}  // namespace nolu
