// The wall clock, the local zone and the one timer of the updater's schedule.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "updates/dates.h"

namespace nolu {

class UpdateClock {
 public:
  virtual ~UpdateClock() = default;
  virtual UpdateTime now() = 0;
  // The local zone's offset from UTC at that time.
  virtual std::chrono::minutes utcOffset(UpdateTime at) = 0;
  // Arms the timer, replacing an armed one: fire runs once, on a thread of
  // the clock's, after delay.
  virtual void arm(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void disarm() = 0;
};

// The system's clock and zone, and a timer thread of its own.
std::shared_ptr<UpdateClock> systemUpdateClock();

}  // namespace nolu
