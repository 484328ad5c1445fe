#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace nolu::shell::gtk {

namespace {

std::thread::id mainThread;
std::mutex mu;
bool ended = false;
// The idle sources of the jobs queued and not yet freed.
std::unordered_set<guint> queued;

struct Job {
  std::function<void()> fn;
  guint source = 0;
};

gboolean runJob(gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->fn();
  return G_SOURCE_REMOVE;
}

void freeJob(gpointer data) {
  auto* job = static_cast<Job*>(data);
  {
    std::lock_guard lock(mu);
    queued.erase(job->source);
  }
  delete job;
}

}  // namespace

void adoptMainThread() { mainThread = std::this_thread::get_id(); }

bool onMainThread() { return std::this_thread::get_id() == mainThread; }

bool postToMainThread(std::function<void()> fn) {
  std::lock_guard lock(mu);
  if (ended) return false;
  // One idle source per job: a dialog's nested loop started by one job still
  // runs the jobs queued after it, and sources of one priority run in order.
  // The lock is held until the source is recorded: freeing the job takes it.
  auto* job = new Job{std::move(fn)};
  job->source = g_idle_add_full(G_PRIORITY_DEFAULT, runJob, job, freeJob);
  queued.insert(job->source);
  return true;
}

void endMainLoop() {
  // Jobs queued before the end may have callers waiting for them; give them a
  // bounded chance to run before new work is refused.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (queued.empty()) {
        ended = true;
        return;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    g_main_context_iteration(nullptr, FALSE);
  }
  // What has not run by now is dropped: its callers get their empty answer.
  std::vector<guint> left;
  {
    std::lock_guard lock(mu);
    ended = true;
    left.assign(queued.begin(), queued.end());
  }
  for (const guint source : left) g_source_remove(source);
}

}  // namespace nolu::shell::gtk
