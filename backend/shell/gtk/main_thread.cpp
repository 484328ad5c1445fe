#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace nolu::shell::gtk {

namespace {

std::thread::id mainThread;
std::mutex mu;
bool ended = false;
int queued = 0;

struct Job {
  std::function<void()> fn;
};

gboolean runJob(gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->fn();
  return G_SOURCE_REMOVE;
}

void freeJob(gpointer data) {
  delete static_cast<Job*>(data);
  std::lock_guard lock(mu);
  --queued;
}

}  // namespace

void adoptMainThread() { mainThread = std::this_thread::get_id(); }

bool onMainThread() { return std::this_thread::get_id() == mainThread; }

bool postToMainThread(std::function<void()> fn) {
  {
    std::lock_guard lock(mu);
    if (ended) return false;
    ++queued;
  }
  // One idle source per job: a dialog's nested loop started by one job still
  // runs the jobs queued after it, and sources of one priority run in order.
  g_idle_add_full(G_PRIORITY_DEFAULT, runJob, new Job{std::move(fn)}, freeJob);
  return true;
}

void endMainLoop() {
  // Jobs queued before the end may have callers waiting for them; give them a
  // bounded chance to run before new work is refused.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (queued == 0) {
        ended = true;
        return;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    g_main_context_iteration(nullptr, FALSE);
  }
  std::lock_guard lock(mu);
  ended = true;
}

}  // namespace nolu::shell::gtk
