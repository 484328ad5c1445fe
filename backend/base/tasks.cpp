/*
 * Runs each task on a detached thread and counts the ones still running, so that waitIdle and
 * drain can sleep until the count is zero.
 */
#include "base/tasks.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace nolu::tasks {

namespace {

std::mutex mu;
std::condition_variable idle;
int running = 0;

}  // namespace

void spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mu);
    // Counted before the thread starts, so a wait right after spawn cannot miss the task.
    ++running;
  }
  std::thread([fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task failed: %s\n", e.what());
    }
    std::lock_guard lock(mu);
    if (--running == 0) idle.notify_all();
  }).detach();
}

void waitIdle() {
  std::unique_lock lock(mu);
  idle.wait(lock, [] { return running == 0; });
}

int drain(std::chrono::milliseconds bound) {
  std::unique_lock lock(mu);
  idle.wait_for(lock, bound, [] { return running == 0; });
  return running;
}

}  // namespace nolu::tasks
