// The updater as users see it: the stored choices in "updater.json", the
// schedule of automatic checks, and the update jobs with their window's
// views. The feed check and the installation themselves come through
// UpdateSource.
//
// Locks: the updater's mu guards the stored state, the last failure, the
// installed release, the current job and the timer; each job's own mu guards
// its view, its kind and its answers. Order: the updater's mu before a job's,
// never the reverse. No window step runs under either, and the only source
// call under the updater's mu is the one question, once per run, whether
// updates are enabled.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell.h"
#include "updates/clock.h"
#include "updates/source.h"
#include "updates/state.h"
#include "updates/status.h"

namespace nolu {

struct UpdateJob;

struct UpdaterOptions {
  std::shared_ptr<UpdateSource> source;  // none: disabledUpdateSource()
  std::shared_ptr<UpdateClock> clock;    // none: systemUpdateClock()
  // The state file; empty: "updater.json" in the user-data directory.
  std::string statePath;
};

class Updater {
 public:
  // relaunch asks for the quit that ends in starting executable again.
  Updater(shell::App& app, UpdaterOptions options,
          std::function<void(const std::string& executable)> relaunch);
  // Ends the current job (cancelled) and waits for the updater's tasks.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  UpdateStatus status();
  // Starts a user-initiated check on a task of its own.
  void checkForUpdates();
  void setAutomaticChecks(bool enabled);
  // Once the application is ready: on a task, when updates are enabled,
  // computes the schedule and has the source tidy up after interrupted
  // installations.
  void start();
  // The computer woke from sleep: the schedule is computed again.
  void woke();
  // No more jobs or timers; the current job is cancelled.
  void shutdown();

 private:
  void ensureLoaded();   // mu_ held
  bool enabledLocked();  // mu_ held
  void save();           // mu_ held
  void reschedule();     // mu_ held
  void timerFired();
  void userRequest();
  void spawn(std::function<void()> fn);
  void run(const std::shared_ptr<UpdateJob>& job);
  void install(const std::shared_ptr<UpdateJob>& job, const updates::Release& release);
  void ready(const std::shared_ptr<UpdateJob>& job, const std::string& version);
  void finish(const std::shared_ptr<UpdateJob>& job);

  shell::App& app_;
  std::shared_ptr<UpdateSource> source_;
  std::shared_ptr<UpdateClock> clock_;
  std::string statePath_;
  std::function<void(const std::string&)> relaunch_;

  std::mutex mu_;
  std::condition_variable idle_;
  int tasks_ = 0;
  bool loaded_ = false;
  std::optional<bool> enabled_;
  bool started_ = false;
  bool stopped_ = false;
  UpdaterState state_;
  std::optional<UpdateTime> lastFailure_;
  std::optional<std::string> installed_;
  std::shared_ptr<UpdateJob> job_;
};

}  // namespace nolu
