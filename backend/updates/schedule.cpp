/*
 * Works out the timer's delay purely from the facts passed in, reading no clock itself.
 */
#include "updates/schedule.h"

#include <algorithm>

namespace nolu {

using namespace std::chrono;

std::optional<milliseconds> timerDelay(const ScheduleFacts& f) {
  if (!f.automaticChecks || f.jobOpen || f.installed) return std::nullopt;
  UpdateTime due = f.now;  // never checked: as soon as allowed
  // A check dated after now counts as made now, so this puts the due time at most 24 hours ahead.
  if (f.lastCheck) due = std::min(*f.lastCheck, f.now) + kCheckInterval;
  if (f.lastFailure) {
    due =
        std::max(due, *f.lastFailure + std::min<system_clock::duration>(kCheckInterval, hours{1}));
  }
  return std::max(ceil<milliseconds>(due - f.now), milliseconds{kShortestDelay});
}

}  // namespace nolu
