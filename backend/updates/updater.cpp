#include "updates/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/command_line.h"
#include "base/files.h"
#include "base/tasks.h"

namespace nolu {

using namespace std::chrono;

// ---- the status record -------------------------------------------------------

void writeJson(json::Writer& w, const UpdateStatus& s) {
  w.beginObject();
  w.key("version").string(s.Version);
  w.key("configured").boolean(s.Configured);
  w.key("enabled").boolean(s.Enabled);
  w.key("automaticChecks").boolean(s.AutomaticChecks);
  w.key("lastCheck").string(s.LastCheck);
  w.endObject();
}

// ---- the defaults --------------------------------------------------------------

namespace {

class DisabledSource : public UpdateSource {
 public:
  updates::Descriptor descriptor() override {
    return {"Nolu", std::string(command_line::version()), "", ""};
  }
  bool enabled() override { return false; }
  bool releaseBuild() override { return false; }
  std::string executable() override { return {}; }
  Result<std::optional<updates::Release>> check(const updates::CancelToken&) override {
    return std::optional<updates::Release>{};
  }
  Status install(const updates::Release&, const updates::CancelToken&,
                 const updates::Progress&) override {
    return fail("updates are not part of this build");
  }
};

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

std::shared_ptr<UpdateSource> disabledUpdateSource() { return std::make_shared<DisabledSource>(); }

std::shared_ptr<UpdateClock> systemUpdateClock() { return std::make_shared<SystemClock>(); }

// ---- times -------------------------------------------------------------------

namespace {

std::string twoDigits(long value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02ld", value);
  return buf;
}

struct CivilTime {
  year_month_day date;
  hh_mm_ss<seconds> time{seconds{0}};
};

CivilTime civil(const ZonedTime& t) {
  const auto local = floor<seconds>(t.at) + t.offset;
  const auto day = floor<days>(local);
  return {year_month_day{day}, hh_mm_ss<seconds>{local - day}};
}

std::string dateText(const year_month_day& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

// Reads exactly n decimal digits at text[pos].
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string formatRfc3339(const ZonedTime& t) {
  const CivilTime c = civil(t);
  std::string out = dateText(c.date) + "T" + twoDigits(c.time.hours().count()) + ":" +
                    twoDigits(c.time.minutes().count()) + ":" + twoDigits(c.time.seconds().count());
  if (t.offset == minutes{0}) return out + "Z";
  const long total = t.offset.count();
  const long magnitude = total < 0 ? -total : total;
  return out + (total < 0 ? "-" : "+") + twoDigits(magnitude / 60) + ":" +
         twoDigits(magnitude % 60);
}

std::optional<ZonedTime> parseRfc3339(std::string_view text) {
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2),
             h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;
  minutes offset{0};
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
    if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = minutes{*oh * 60 + *om};
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  const auto local = sys_days{date} + hours{*h} + minutes{*mi} + seconds{std::min(*s, 59)};
  return ZonedTime{time_point_cast<system_clock::duration>(local - offset), offset};
}

std::string formatCheckTime(const ZonedTime& t) {
  const CivilTime c = civil(t);
  return dateText(c.date) + " " + twoDigits(c.time.hours().count()) + ":" +
         twoDigits(c.time.minutes().count());
}

// ---- the state file ----------------------------------------------------------

namespace {

constexpr std::size_t kMaxStateBytes = 64 * 1024;

}  // namespace

UpdaterState readUpdaterState(const std::string& path) {
  UpdaterState state;
  auto bytes = readRegularFile(path, kMaxStateBytes);
  if (!bytes) return state;
  const auto value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return state;
  if (auto it = value.find("automaticChecks"); it != value.end() && it->is_boolean()) {
    state.automaticChecks = it->get<bool>();
  }
  if (auto it = value.find("automaticDownloads"); it != value.end() && it->is_boolean()) {
    state.automaticDownloads = it->get<bool>();
  }
  if (auto it = value.find("skippedVersion"); it != value.end() && it->is_string()) {
    state.skippedVersion = it->get<std::string>();
  }
  if (auto it = value.find("lastCheck"); it != value.end() && it->is_string()) {
    state.lastCheck = parseRfc3339(it->get<std::string>());
  }
  return state;
}

std::string encodeUpdaterState(const UpdaterState& state) {
  json::Writer w;
  w.beginObject();
  if (state.automaticChecks) w.key("automaticChecks").boolean(*state.automaticChecks);
  if (state.automaticDownloads) w.key("automaticDownloads").boolean(true);
  if (!state.skippedVersion.empty()) w.key("skippedVersion").string(state.skippedVersion);
  if (state.lastCheck) w.key("lastCheck").string(formatRfc3339(*state.lastCheck));
  w.endObject();
  return w.take();
}

Status writeUpdaterState(const std::string& path, const UpdaterState& state) {
  const std::string tmp = path + ".tmp";
  const std::string bytes = encodeUpdaterState(state);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(tmp + ": " + std::strerror(errno));
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(tmp + ": " + std::strerror(err));
  };
  // The file is meant to be readable by others whatever the umask says.
  if (::fchmod(fd, 0644) != 0) return abandon(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(tmp + ": " + std::strerror(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(path + ": " + std::strerror(err));
  }
  return {};
}

// ---- the schedule ------------------------------------------------------------

std::optional<milliseconds> timerDelay(const ScheduleFacts& f) {
  if (!f.automaticChecks || f.jobOpen || f.installed) return std::nullopt;
  UpdateTime due = f.now;  // never checked: as soon as allowed
  if (f.lastCheck) due = std::min(*f.lastCheck, f.now) + kCheckInterval;
  if (f.lastFailure) {
    due =
        std::max(due, *f.lastFailure + std::min<system_clock::duration>(kCheckInterval, hours{1}));
  }
  return std::max(ceil<milliseconds>(due - f.now), milliseconds{kShortestDelay});
}

// ---- sizes and texts ---------------------------------------------------------

WindowSize baseUpdateWindowSize(bool notes) {
  return notes ? WindowSize{620, 440} : WindowSize{480, 148};
}

WindowSize requestedUpdateWindowSize(bool notes, int width, int height) {
  const WindowSize base = baseUpdateWindowSize(notes);
  return {std::clamp(width, base.width, 1000), notes ? 440 : std::clamp(height, 80, 600)};
}

std::string formatMegabytes(std::int64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

namespace {

using shell::UpdateButton;
using shell::UpdateProgressKind;
using shell::UpdateView;
using shell::UpdateViewKind;

constexpr char kCheckFailed[] = "检查更新时出错，请稍后再试。";
constexpr char kInstallFailed[] = "安装更新时出错，请稍后再试。";

// Button ids.
constexpr char kCancel[] = "cancel";
constexpr char kOk[] = "ok";
constexpr char kSkip[] = "skip";
constexpr char kLater[] = "later";
constexpr char kInstall[] = "install";
constexpr char kRestart[] = "restart";

UpdateButton button(std::string id, std::string label) {
  UpdateButton b;
  b.id = std::move(id);
  b.label = std::move(label);
  return b;
}

UpdateButton okButton() {
  UpdateButton b = button(kOk, "好");
  b.isDefault = true;
  b.cancel = true;
  return b;
}

UpdateButton cancelButton(bool disabled) {
  UpdateButton b = button(kCancel, "取消");
  b.cancel = true;
  b.disabled = disabled;
  return b;
}

UpdateView view(UpdateViewKind kind, std::string title, std::string message = {}) {
  UpdateView v;
  v.kind = kind;
  v.title = std::move(title);
  v.message = std::move(message);
  return v;
}

UpdateView checkingView() {
  UpdateView v = view(UpdateViewKind::checking, "正在检查更新…");
  v.progress.kind = UpdateProgressKind::indeterminate;
  v.buttons = {cancelButton(false)};
  return v;
}

UpdateView upToDateView(const updates::Descriptor& d) {
  UpdateView v = view(UpdateViewKind::upToDate, "已是最新版本！",
                      d.name + " " + d.version + " 是目前可用的最新版本。");
  v.buttons = {okButton()};
  return v;
}

UpdateView unavailableView(const updates::Descriptor& d, bool releaseBuild) {
  UpdateView v = view(UpdateViewKind::unavailable, "无法更新",
                      releaseBuild ? d.name +
                                         " 无法在当前安装位置自行更新。如果它是通过软件包管理器安"
                                         "装的，请在那里更新。"
                                   : "开发版本不会自行更新。");
  v.buttons = {okButton()};
  return v;
}

UpdateView errorView(std::string message, std::string detail) {
  UpdateView v = view(UpdateViewKind::error, "更新出错！", std::move(message));
  v.detail = std::move(detail);
  v.buttons = {okButton()};
  return v;
}

UpdateView availableView(const updates::Descriptor& d, const updates::Release& release,
                         bool automaticDownloads) {
  UpdateView v = view(UpdateViewKind::available, d.name + " 有新版本可用！",
                      d.name + " " + release.version + " 现已推出，你当前的版本是 " + d.version +
                          "。要现在安装吗？");
  if (!release.notes.empty()) {
    v.notesHeading = "更新说明：";
    v.notes = release.notes;
  }
  v.checkbox = shell::UpdateCheckbox{"以后自动下载并安装更新", automaticDownloads};
  UpdateButton skip = button(kSkip, "跳过这个版本");
  skip.setApart = true;
  UpdateButton later = button(kLater, "稍后提醒我");
  later.cancel = true;
  UpdateButton install = button(kInstall, "安装更新");
  install.isDefault = true;
  v.buttons = {skip, later, install};
  return v;
}

UpdateView downloadingView(std::int64_t received, std::int64_t total) {
  UpdateView v = view(UpdateViewKind::downloading, "正在下载更新…");
  if (total > 0) {
    v.message = formatMegabytes(received) + " / " + formatMegabytes(total);
    v.progress.kind = UpdateProgressKind::fraction;
    v.progress.fraction = std::clamp(static_cast<double>(received) / total, 0.0, 1.0);
  } else {
    v.progress.kind = UpdateProgressKind::indeterminate;
  }
  v.buttons = {cancelButton(false)};
  return v;
}

UpdateView installingView() {
  UpdateView v = view(UpdateViewKind::installing, "正在安装更新…");
  v.progress.kind = UpdateProgressKind::indeterminate;
  v.buttons = {cancelButton(true)};
  return v;
}

UpdateView readyView(const updates::Descriptor& d, const std::string& version) {
  UpdateView v = view(UpdateViewKind::ready, "可以重新启动了",
                      d.name + " " + version + " 已安装，将在下次打开 " + d.name +
                          " 时启动。立即重新启动即可开始使用。");
  UpdateButton later = button(kLater, "稍后");
  later.cancel = true;
  UpdateButton restart = button(kRestart, "立即重新启动");
  restart.isDefault = true;
  v.buttons = {later, restart};
  return v;
}

}  // namespace

// ---- the job -----------------------------------------------------------------

struct Updater::Job {
  Job(shell::App& app, bool user) : app(app), user(user) {}

  shell::App& app;
  updates::CancelToken cancel;

  std::mutex mu;
  std::condition_variable changed;
  bool user;
  bool windowOpen = false;  // the window is wanted
  bool ended = false;
  bool cancelled = false;  // closed or "取消"
  std::optional<UpdateView> view;
  int prompts = 0;
  std::optional<shell::UpdateAnswer> answer;

  // The UI thread's alone.
  std::unique_ptr<shell::UpdateWindow> window;
  std::optional<UpdateView> shown;
  std::optional<bool> shownNotes;
};

namespace {

using Job = Updater::Job;

// A view as the job set it, and whether its window was wanted then.
struct Snapshot {
  UpdateView view;
  bool open = false;
};

// Brings the window in line with the job: opened, showing the view, sized for
// it; closed once the job ended or was cancelled. Runs on the UI thread. The
// job thread passes each view it sets, in order, so that every step of a
// download is seen and a view set while no window was wanted never shows up
// later; other callers pass none and get the view as it is by then, which is
// never older than one queued before.
void syncWindow(const std::shared_ptr<Job>& job, std::optional<Snapshot> snapshot = std::nullopt) {
  std::optional<UpdateView> current;
  bool open, over;
  {
    std::lock_guard lock(job->mu);
    current = snapshot ? std::optional(snapshot->view) : job->view;
    open = snapshot ? snapshot->open : job->windowOpen;
    over = job->ended || job->cancelled;
  }
  if (over) {
    if (job->window) {
      job->window->close();
      job->window.reset();
    }
    return;
  }
  if (!open || !current) return;
  if (!job->window) {
    job->window = job->app.createUpdateWindow();
    std::weak_ptr<Job> weak = job;
    job->window->onAnswer([weak](const shell::UpdateAnswer& answer) {
      auto job = weak.lock();
      if (!job) return;
      bool cancelled = false;
      {
        std::lock_guard lock(job->mu);
        if (job->ended || job->cancelled || !job->view || answer.prompt != job->view->prompt) {
          return;
        }
        const auto& buttons = job->view->buttons;
        const auto it = std::find_if(buttons.begin(), buttons.end(),
                                     [&](const UpdateButton& b) { return b.id == answer.button; });
        if (it == buttons.end() || it->disabled) return;
        if (answer.button == kCancel) {
          job->cancelled = cancelled = true;
          job->cancel.cancel();
        } else {
          job->answer = answer;
        }
      }
      job->changed.notify_all();
      // "取消" ends the job at once: its window goes now, whatever the
      // source is still doing.
      if (cancelled) job->app.runOnUiThread([job] { syncWindow(job); });
    });
    job->window->onClosed([weak] {
      auto job = weak.lock();
      if (!job) return;
      {
        std::lock_guard lock(job->mu);
        job->cancelled = true;
        job->cancel.cancel();
      }
      job->changed.notify_all();
      job->app.runOnUiThread([job] { syncWindow(job); });
    });
    job->window->onSizeRequest([weak](int width, int height) {
      auto job = weak.lock();
      if (!job || !job->window) return;
      const WindowSize size =
          requestedUpdateWindowSize(job->shownNotes.value_or(false), width, height);
      job->window->resize(size.width, size.height);
    });
  }
  const bool notes = !current->notes.empty();
  if (job->shownNotes != notes) {
    const WindowSize size = baseUpdateWindowSize(notes);
    job->window->resize(size.width, size.height);
    job->shownNotes = notes;
  }
  if (job->shown != current) {
    job->window->show(*current);
    job->shown = current;
  }
}

void refresh(const std::shared_ptr<Job>& job, std::optional<Snapshot> snapshot = std::nullopt) {
  job->app.runOnUiThread([job, snapshot = std::move(snapshot)] { syncWindow(job, snapshot); });
}

enum class Open { always, ifUser };

// Makes v the job's view; a view of another kind or with other buttons gets
// a new prompt number. Open::always opens the window; ifUser opens it in a
// user-initiated job, and otherwise only updates a window already open.
// Answers false when nothing is shown (the job runs silently).
bool setView(const std::shared_ptr<Job>& job, UpdateView v, Open open) {
  bool shown;
  {
    std::lock_guard lock(job->mu);
    const bool same = job->view && job->view->kind == v.kind && job->view->buttons == v.buttons;
    v.prompt = same ? job->view->prompt : ++job->prompts;
    if (!same) job->answer.reset();
    job->view = v;
    if (open == Open::always || (open == Open::ifUser && job->user)) job->windowOpen = true;
    shown = job->windowOpen;
  }
  refresh(job, Snapshot{std::move(v), shown});
  return shown;
}

// Waits for a button of the current prompt; none when the job was cancelled.
std::optional<shell::UpdateAnswer> waitAnswer(const std::shared_ptr<Job>& job) {
  std::unique_lock lock(job->mu);
  job->changed.wait(lock, [&] { return job->cancelled || job->answer.has_value(); });
  if (job->cancelled) return std::nullopt;
  auto answer = std::move(job->answer);
  job->answer.reset();
  return answer;
}

bool isUser(const std::shared_ptr<Job>& job) {
  std::lock_guard lock(job->mu);
  return job->user;
}

bool isCancelled(const std::shared_ptr<Job>& job) {
  std::lock_guard lock(job->mu);
  return job->cancelled;
}

// The job is user-initiated or its window is open.
bool showing(const std::shared_ptr<Job>& job) {
  std::lock_guard lock(job->mu);
  return job->user || job->windowOpen;
}

void cancelJob(const std::shared_ptr<Job>& job) {
  {
    std::lock_guard lock(job->mu);
    job->cancelled = true;
    job->cancel.cancel();
  }
  job->changed.notify_all();
  refresh(job);
}

}  // namespace

// ---- the updater -------------------------------------------------------------

Updater::Updater(shell::App& app, UpdaterOptions options,
                 std::function<void(const std::string& executable)> relaunch)
    : app_(app),
      source_(options.source ? std::move(options.source) : disabledUpdateSource()),
      clock_(options.clock ? std::move(options.clock) : systemUpdateClock()),
      statePath_(std::move(options.statePath)),
      relaunch_(std::move(relaunch)) {}

Updater::~Updater() {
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
    ++tasks_;
  }
  tasks::spawn([this, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(mu_);
    if (--tasks_ == 0) idle_.notify_all();
  });
}

void Updater::ensureLoaded() {
  if (loaded_) return;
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
  if (!started_ || stopped_) {
    clock_->disarm();
    return;
  }
  ScheduleFacts facts;
  facts.now = clock_->now();
  if (state_.lastCheck) facts.lastCheck = state_.lastCheck->at;
  facts.lastFailure = lastFailure_;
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
  s.AutomaticChecks = state_.automaticChecks.value_or(true);
  if (state_.lastCheck) s.LastCheck = formatCheckTime(*state_.lastCheck);
  return s;
}

void Updater::start() {
  spawn([this] {
    std::lock_guard lock(mu_);
    ensureLoaded();
    if (stopped_ || !enabledLocked()) return;  // no automatic check ever runs
    started_ = true;
    reschedule();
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
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    clock_->disarm();
    job = job_;
  }
  if (job) cancelJob(job);
}

void Updater::checkForUpdates() {
  spawn([this] { userRequest(); });
}

void Updater::userRequest() {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    if (job_) {
      bool forward;
      {
        std::lock_guard hold(job_->mu);
        forward = job_->user;
        job_->user = true;
        if (job_->view) job_->windowOpen = true;
      }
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
    job_ = job = std::make_shared<Job>(app_, true);
    reschedule();
  }
  run(job);
}

void Updater::timerFired() {
  std::lock_guard lock(mu_);
  if (stopped_ || !started_ || job_ || installed_) return;
  auto job = job_ = std::make_shared<Job>(app_, false);
  reschedule();
  ++tasks_;
  tasks::spawn([this, job] {
    run(job);
    std::lock_guard hold(mu_);
    if (--tasks_ == 0) idle_.notify_all();
  });
}

void Updater::run(const std::shared_ptr<Job>& job) {
  const updates::Descriptor d = source_->descriptor();
  bool enabled;
  std::optional<std::string> installed;
  {
    std::lock_guard lock(mu_);
    enabled = enabledLocked();
    installed = installed_;
  }
  if (!enabled) {
    setView(job, unavailableView(d, source_->releaseBuild()), Open::always);
    (void)waitAnswer(job);
    return finish(job);
  }
  if (installed) return ready(job, *installed);

  setView(job, checkingView(), Open::ifUser);
  auto checked = source_->check(job->cancel);
  if (isCancelled(job)) return finish(job);
  {
    std::lock_guard lock(mu_);
    const UpdateTime now = clock_->now();
    if (!checked) {
      lastFailure_ = now;
    } else {
      state_.lastCheck = ZonedTime{now, clock_->utcOffset(now)};
      lastFailure_.reset();
      save();
    }
  }
  if (!checked) {
    if (isUser(job)) {
      setView(job, errorView(kCheckFailed, checked.message()), Open::ifUser);
      (void)waitAnswer(job);
    }
    return finish(job);
  }
  if (!*checked) {
    if (isUser(job)) {
      setView(job, upToDateView(d), Open::ifUser);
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
  if (!isUser(job)) {
    if (release.version == skipped) return finish(job);
    if (automaticDownloads) return install(job, release);
  }
  setView(job, availableView(d, release, automaticDownloads), Open::always);
  const auto answer = waitAnswer(job);
  if (!answer) return finish(job);  // closed: nothing is stored
  {
    std::lock_guard lock(mu_);
    state_.automaticDownloads = answer->checked;
    if (answer->button == kSkip) state_.skippedVersion = release.version;
    save();
  }
  if (answer->button == kInstall) return install(job, release);
  finish(job);
}

void Updater::install(const std::shared_ptr<Job>& job, const updates::Release& release) {
  setView(job, downloadingView(0, 0), Open::ifUser);
  bool installing = false;
  const Status installed =
      source_->install(release, job->cancel, [&](std::int64_t received, std::int64_t total) {
        if (installing) return;
        if (total > 0 && received >= total) {
          installing = true;
          setView(job, installingView(), Open::ifUser);
        } else {
          setView(job, downloadingView(received, total), Open::ifUser);
        }
      });
  if (installed) {
    // The bundle has been replaced, whatever happened to the job meanwhile.
    std::lock_guard lock(mu_);
    installed_ = release.version;
  }
  if (isCancelled(job) || !showing(job)) return finish(job);
  if (installed) return ready(job, release.version);
  setView(job, errorView(kInstallFailed, installed.message()), Open::ifUser);
  (void)waitAnswer(job);
  finish(job);
}

void Updater::ready(const std::shared_ptr<Job>& job, const std::string& version) {
  setView(job, readyView(source_->descriptor(), version), Open::always);
  const auto answer = waitAnswer(job);
  finish(job);
  if (answer && answer->button == kRestart && relaunch_) relaunch_(source_->executable());
}

void Updater::finish(const std::shared_ptr<Job>& job) {
  {
    std::lock_guard lock(job->mu);
    job->ended = true;
    job->cancel.cancel();  // any download stops
  }
  job->changed.notify_all();
  refresh(job);
  std::lock_guard lock(mu_);
  if (job_ == job) job_.reset();
  reschedule();
}

}  // namespace nolu
