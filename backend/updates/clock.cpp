/*
 * Reads the system's time and zone, and fires one pending callback from a worker thread that the
 * first arm() starts. arm() and disarm() change the callback and deadline under the mutex and
 * notify; loop() then looks at them again, and waits or runs what is due. The destructor sets the
 * stop flag, wakes the thread and joins it, so a callback already running finishes first.
 */
#include "updates/clock.h"

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace nolu {

using namespace std::chrono;

namespace {

class SystemClock : public UpdateClock {
 public:
  ~SystemClock() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  UpdateTime now() override { return system_clock::now(); }

  minutes utcOffset(UpdateTime at) override {
    const std::time_t t = system_clock::to_time_t(at);
    std::tm local{};
    if (!::localtime_r(&t, &local)) return minutes{0};
    // A zone at +08:00 gives 28800 seconds, so 480 minutes.
    return duration_cast<minutes>(seconds{local.tm_gmtoff});
  }

  void arm(milliseconds delay, std::function<void()> fire) override {
    {
      std::lock_guard lock(mu_);
      // The steady clock, so that setting the wall clock does not move the
      // timer; sleep is covered by the schedule's recomputation on wake.
      deadline_ = steady_clock::now() + delay;
      fire_ = std::move(fire);
      if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    }
    changed_.notify_all();
  }

  void disarm() override {
    {
      std::lock_guard lock(mu_);
      fire_ = nullptr;
    }
    changed_.notify_all();
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (!fire_) {
        changed_.wait(lock);
        continue;
      }
      if (steady_clock::now() < deadline_) {
        changed_.wait_until(lock, deadline_);
        continue;
      }
      // Taken out before the lock is released, so that it runs once and may itself call arm() or
      // disarm(). A disarm() after this point no longer stops it.
      auto fire = std::move(fire_);
      fire_ = nullptr;
      lock.unlock();
      fire();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::thread thread_;
  steady_clock::time_point deadline_;
  std::function<void()> fire_;
  bool stop_ = false;
};

}  // namespace

std::shared_ptr<UpdateClock> systemUpdateClock() { return std::make_shared<SystemClock>(); }

}  // namespace nolu
