// The updater as users see it: the stored choices in "updater.json", the
// schedule of automatic checks, and the update job with its window's views.
// The feed check and the installation themselves come through UpdateSource,
// whose real implementation lives in the updates unit.
//
// Locks: the updater's mu guards the stored state, the last failure, the
// installed release, the current job and the timer; each job's own mu guards
// its view, its kind and its answers. Order: the updater's mu before a job's,
// never the reverse. No window step runs under either, and the only source
// call under the updater's mu is the one question, once per run, whether
// updates are enabled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"
#include "updates/install.h"

namespace nolu {

using UpdateTime = std::chrono::system_clock::time_point;

// What the settings page shows about updates.
struct UpdateStatus {
  std::string Version;
  bool Configured = false;
  bool Enabled = false;
  bool AutomaticChecks = true;
  // "2025-03-07 09:05" in the zone recorded with the check; empty: never.
  std::string LastCheck;
};

// Keys version, configured, enabled, automaticChecks, lastCheck.
void writeJson(json::Writer& w, const UpdateStatus& status);

// Where releases come from and how they are installed.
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
};

// A source for builds without the updates unit: "Nolu" at the program's
// version, not configured, never enabled, a check finds nothing.
std::shared_ptr<UpdateSource> disabledUpdateSource();

// The wall clock, the local zone and the one timer of the schedule.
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

// ---- the state file ----------------------------------------------------------

// A time with the UTC offset it was recorded in.
struct ZonedTime {
  UpdateTime at;
  std::chrono::minutes offset{0};

  bool operator==(const ZonedTime&) const = default;
};

// "2025-03-07T09:05:00+08:00": whole seconds, "Z" for a zero offset.
std::string formatRfc3339(const ZonedTime& time);
// Accepts a fraction and lower-case "t" and "z"; none for anything else.
std::optional<ZonedTime> parseRfc3339(std::string_view text);
// "2025-03-07 09:05" in the time's own offset.
std::string formatCheckTime(const ZonedTime& time);

struct UpdaterState {
  // Absent: the user never chose; automatic checks are on.
  std::optional<bool> automaticChecks;
  bool automaticDownloads = false;
  std::string skippedVersion;
  std::optional<ZonedTime> lastCheck;

  bool operator==(const UpdaterState&) const = default;
};

inline constexpr char kUpdaterStateFile[] = "updater.json";

// A missing or unreadable file, or one that is not a JSON object, gives the
// defaults; a key of the wrong type is taken as absent.
UpdaterState readUpdaterState(const std::string& path);
// The object with only the keys that are set, in the order automaticChecks,
// automaticDownloads, skippedVersion, lastCheck.
std::string encodeUpdaterState(const UpdaterState& state);
// Writes the whole object to path + ".tmp" (0644) and renames it over path.
Status writeUpdaterState(const std::string& path, const UpdaterState& state);

// ---- the schedule ------------------------------------------------------------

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

// ---- the update window's sizes -----------------------------------------------

struct WindowSize {
  int width = 0;
  int height = 0;

  bool operator==(const WindowSize&) const = default;
};

// 480 × 148, or 620 × 440 with release notes.
WindowSize baseUpdateWindowSize(bool notes);
// A size the window's page asked for, clamped: the width between the base
// width and 1000, the height between 80 and 600, or 440 with notes.
WindowSize requestedUpdateWindowSize(bool notes, int width, int height);

// "12.5 MB": bytes / 1,000,000 with one decimal.
std::string formatMegabytes(std::int64_t bytes);

// ---- the updater -------------------------------------------------------------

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
  // computes the schedule.
  void start();
  // The computer woke from sleep: the schedule is computed again.
  void woke();
  // No more jobs or timers; the current job is cancelled.
  void shutdown();

  struct Job;

 private:
  void ensureLoaded();   // mu_ held
  bool enabledLocked();  // mu_ held
  void save();           // mu_ held
  void reschedule();     // mu_ held
  void timerFired();
  void userRequest();
  void spawn(std::function<void()> fn);
  void run(const std::shared_ptr<Job>& job);
  void install(const std::shared_ptr<Job>& job, const updates::Release& release);
  void ready(const std::shared_ptr<Job>& job, const std::string& version);
  void finish(const std::shared_ptr<Job>& job);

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
  std::shared_ptr<Job> job_;
};

}  // namespace nolu
