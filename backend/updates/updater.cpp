/*
 * Carries an update from check to restart. A user's request or the timer creates job_, the one
 * current job, and run() takes it on a background task through check, offer, install() and
 * ready(), blocking in waitAnswer() where the user must choose. These paths end in finish(), which
 * clears job_ and plans the next timer. Stored choices load on first use, and reschedule() follows
 * changes to the facts it reads. Tasks capture the updater itself, so tasks_ counts them and the
 * destructor waits for zero.
 */
#include "updates/updater.h"

#include "base/tasks.h"
#include "updates/job.h"
#include "updates/schedule.h"
#include "updates/texts.h"

namespace nolu {

namespace texts = update_texts;

Updater::Updater(shell::App& app, UpdaterOptions options,
                 std::function<void(const std::string& executable)> relaunch)
    : app_(app),
      source_(options.source ? std::move(options.source) : disabledUpdateSource()),
      clock_(options.clock ? std::move(options.clock) : systemUpdateClock()),
      statePath_(std::move(options.statePath)),
      relaunch_(std::move(relaunch)) {}

Updater::~Updater() {
  // Cancelling comes first: a job waiting for an answer would otherwise keep its task, and so the
  // wait below, from ending.
  shutdown();
  {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return tasks_ == 0; });
  }
  clock_->disarm();
}

void Updater::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    // Counted before the task exists, so the destructor cannot see zero while one is about to
    // start.
    ++tasks_;
  }
  tasks::spawn([this, fn = std::move(fn)] {
    fn();
    // Notifying under the lock keeps idle_ alive: the destructor cannot leave its wait until mu_
    // is released.
    std::lock_guard lock(mu_);
    if (--tasks_ == 0) idle_.notify_all();
  });
}

void Updater::ensureLoaded() {
  if (loaded_) return;
  // Set before the lookup, so a missing directory is not tried again; statePath_ then stays empty
  // and save() writes nothing.
  loaded_ = true;
  if (statePath_.empty()) {
    auto dir = app_.userDataDir();
    if (!dir) return;  // nothing is read or written this run
    statePath_ = *dir + "/" + kUpdaterStateFile;
  }
  state_ = readUpdaterState(statePath_);
}

bool Updater::enabledLocked() {
  if (!enabled_) enabled_ = source_->enabled();
  return *enabled_;
}

void Updater::save() {
  if (statePath_.empty()) return;
  // Best effort: the change holds in memory for this run either way.
  (void)writeUpdaterState(statePath_, state_);
}

void Updater::reschedule() {
  // Until start() has found updates enabled, and again after shutdown(), every call only disarms
  // the timer.
  if (!started_ || stopped_) {
    clock_->disarm();
    return;
  }
  ScheduleFacts facts;
  facts.now = clock_->now();
  if (state_.lastCheck) facts.lastCheck = state_.lastCheck->at;
  facts.lastFailure = lastFailure_;
  // A choice never stored counts as on, as in status().
  facts.automaticChecks = state_.automaticChecks.value_or(true);
  facts.jobOpen = job_ != nullptr;
  facts.installed = installed_.has_value();
  if (auto delay = timerDelay(facts)) {
    clock_->arm(*delay, [this] { timerFired(); });
  } else {
    clock_->disarm();
  }
}

UpdateStatus Updater::status() {
  const updates::Descriptor d = source_->descriptor();
  UpdateStatus s;
  s.Version = d.version;
  s.Configured = !d.url.empty() && !d.publicKey.empty();
  std::lock_guard lock(mu_);
  ensureLoaded();
  s.Enabled = enabledLocked();
  if (!s.Enabled) s.Reason = texts::unavailableReason(d, source_->releaseBuild());
  s.AutomaticChecks = state_.automaticChecks.value_or(true);
  if (state_.lastCheck) s.LastCheck = formatCheckTime(*state_.lastCheck);
  return s;
}

void Updater::start() {
  spawn([this] {
    {
      std::lock_guard lock(mu_);
      ensureLoaded();
      // With updates disabled started_ stays false, which keeps reschedule() and timerFired()
      // idle.
      if (stopped_ || !enabledLocked()) return;  // no automatic check ever runs
      started_ = true;
      reschedule();
    }
    // An installation that was cut short left its work beside the bundle.
    source_->tidy();
  });
}

void Updater::woke() {
  std::lock_guard lock(mu_);
  reschedule();
}

void Updater::setAutomaticChecks(bool enabled) {
  std::lock_guard lock(mu_);
  ensureLoaded();
  state_.automaticChecks = enabled;
  save();
  reschedule();
}

void Updater::shutdown() {
  std::shared_ptr<UpdateJob> job;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    clock_->disarm();
    // The copy keeps the job alive after mu_ is released, even if finish() resets job_ before
    // cancelJob() runs.
    job = job_;
  }
  if (job) cancelJob(job);
}

void Updater::checkForUpdates() {
  spawn([this] { userRequest(); });
}

void Updater::userRequest() {
  std::shared_ptr<UpdateJob> job;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    // A request during a job joins it instead of starting a second one. An automatic job becomes a
    // user job, so the isUser() tests still ahead in run() let it show results it would have kept
    // quiet.
    if (job_) {
      bool forward;
      {
        std::lock_guard hold(job_->mu);
        forward = job_->user;
        job_->user = true;
        if (job_->view) job_->windowOpen = true;
      }
      // A job that was already the user's only needs its window in front; one just converted is
      // refreshed with its new state.
      if (forward) {
        app_.runOnUiThread([job = job_] {
          if (job->window) job->window->bringForward();
        });
      } else {
        refresh(job_);
      }
      return;
    }
    ensureLoaded();
    job_ = job = std::make_shared<UpdateJob>(app_, true);
    reschedule();
  }
  run(job);
}

void Updater::timerFired() {
  std::lock_guard lock(mu_);
  // Things may have changed between the timer firing and this lock, for example a user's job may
  // have started, so the conditions are tested again.
  if (stopped_ || !started_ || job_ || installed_) return;
  auto job = job_ = std::make_shared<UpdateJob>(app_, false);
  reschedule();
  // Counted by hand because spawn() locks mu_, which is already held here and is not recursive.
  ++tasks_;
  tasks::spawn([this, job] {
    run(job);
    std::lock_guard hold(mu_);
    if (--tasks_ == 0) idle_.notify_all();
  });
}

void Updater::run(const std::shared_ptr<UpdateJob>& job) {
  const updates::Descriptor d = source_->descriptor();
  bool enabled;
  std::optional<std::string> installed;
  {
    std::lock_guard lock(mu_);
    enabled = enabledLocked();
    installed = installed_;
  }
  if (!enabled) {
    setView(job, texts::unavailableView(d, source_->releaseBuild()), OpenWindow::always);
    (void)waitAnswer(job);
    return finish(job);
  }
  // A release installed during this run only awaits a restart, so the feed is not asked again.
  if (installed) return ready(job, *installed);

  setView(job, texts::checkingView(), OpenWindow::ifUser);
  auto checked = source_->check(job->cancel);
  // A cancelled check counts neither as a success nor as a failure, so the schedule's facts stay
  // as they were.
  if (isCancelled(job)) return finish(job);
  {
    std::lock_guard lock(mu_);
    const UpdateTime now = clock_->now();
    if (!checked) {
      // Kept in memory only: a failure leaves the stored last check alone, and the next success
      // clears it.
      lastFailure_ = now;
    } else {
      state_.lastCheck = ZonedTime{now, clock_->utcOffset(now)};
      lastFailure_.reset();
      save();
    }
  }
  if (!checked) {
    // Automatic checks fail silently. The kind is read now, not at the start, because a user may
    // have joined during the check.
    if (isUser(job)) {
      setView(job, texts::errorView(texts::kCheckFailed, checked.message()), OpenWindow::ifUser);
      (void)waitAnswer(job);
    }
    return finish(job);
  }
  if (!*checked) {
    if (isUser(job)) {
      setView(job, texts::upToDateView(d), OpenWindow::ifUser);
      (void)waitAnswer(job);
    }
    return finish(job);
  }
  const updates::Release release = std::move(**checked);
  std::string skipped;
  bool automaticDownloads;
  {
    std::lock_guard lock(mu_);
    skipped = state_.skippedVersion;
    automaticDownloads = state_.automaticDownloads;
  }
  // The skipped version and automatic downloads matter only to automatic jobs; a user who asks is
  // offered even a skipped release.
  if (!isUser(job)) {
    if (release.version == skipped) return finish(job);
    if (automaticDownloads) return install(job, release);
  }
  setView(job, texts::availableView(d, release, automaticDownloads), OpenWindow::always);
  const auto answer = waitAnswer(job);
  if (!answer) return finish(job);  // closed: nothing is stored
  {
    std::lock_guard lock(mu_);
    // The box is stored whichever button was pressed, while skipping remembers one version and
    // replaces the one before.
    state_.automaticDownloads = answer->checked;
    if (answer->button == texts::kSkip) state_.skippedVersion = release.version;
    save();
  }
  if (answer->button == texts::kInstall) return install(job, release);
  finish(job);
}

void Updater::install(const std::shared_ptr<UpdateJob>& job, const updates::Release& release) {
  // A total of 0 means not yet known, which gives the moving bar.
  setView(job, texts::downloadingView(0, 0), OpenWindow::ifUser);
  bool installing = false;
  const Status installed =
      source_->install(release, job->cancel, [&](std::int64_t received, std::int64_t total) {
        if (installing) return;
        // 40 of 100 bytes still shows the download; 100 of 100 switches once to the installing
        // view, and later reports are ignored. Testing total > 0 keeps 0 of 0 from looking
        // complete.
        if (total > 0 && received >= total) {
          installing = true;
          setView(job, texts::installingView(), OpenWindow::ifUser);
        } else {
          setView(job, texts::downloadingView(received, total), OpenWindow::ifUser);
        }
      });
  if (installed) {
    // The bundle has been replaced, whatever happened to the job meanwhile.
    std::lock_guard lock(mu_);
    installed_ = release.version;
  }
  // Ending here loses nothing: installed_ is already set, so the next user request goes straight
  // to ready().
  if (isCancelled(job) || !showing(job)) return finish(job);
  if (installed) return ready(job, release.version);
  setView(job, texts::errorView(texts::kInstallFailed, installed.message()), OpenWindow::ifUser);
  (void)waitAnswer(job);
  finish(job);
}

void Updater::ready(const std::shared_ptr<UpdateJob>& job, const std::string& version) {
  setView(job, texts::readyView(source_->descriptor(), version), OpenWindow::always);
  const auto answer = waitAnswer(job);
  // The job is ended and cleared before the relaunch is requested, so the quit does not meet an
  // open job.
  finish(job);
  if (answer && answer->button == texts::kRestart && relaunch_) relaunch_(source_->executable());
}

void Updater::finish(const std::shared_ptr<UpdateJob>& job) {
  {
    // This lock is released before mu_ is taken below, which keeps the lock order.
    std::lock_guard lock(job->mu);
    job->ended = true;
    job->cancel.cancel();  // any download stops
  }
  job->changed.notify_all();
  refresh(job);
  std::lock_guard lock(mu_);
  // From here a new request starts its own job, and reschedule() sees none open.
  if (job_ == job) job_.reset();
  reschedule();
}

}  // namespace nolu
