// The updater: its schedule with a hand-driven clock, the stored choices in
// updater.json, and the update job's views and answers on the testing shell,
// with releases and installations from a scripted source.
#include "updates/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <future>

#include "base/files.h"
#include "fixtures.h"
#include "updates/schedule.h"
#include "updates/texts.h"
#include "updates/window_size.h"

namespace nolu {
namespace {

using namespace std::chrono;
using shell::UpdateViewKind;
using shell::testing::TestUpdateWindowRecord;
using testing::AppFixture;
using testing::readFile;
using testing::TempDir;

// 2025-03-07 01:05:00 UTC, 09:05 in a zone eight hours ahead.
const UpdateTime kStart = sys_days{year{2025} / 3 / 7} + hours{1} + minutes{5};
// FakeClock reports this offset for every time, so kStart is stored as 09:05:00+08:00. The stored
// check "2025-03-06T10:05:00+08:00" used in many tests is thus exactly 23 hours before kStart,
// which leaves one hour of the daily interval.
constexpr minutes kZone{8 * 60};

// ---- a clock and timer driven by the test ---------------------------------

class FakeClock : public UpdateClock {
 public:
  UpdateTime now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  minutes utcOffset(UpdateTime) override { return kZone; }
  // Records the request, replacing an earlier one, and starts nothing: the callback runs when a
  // test calls fire().
  void arm(milliseconds delay, std::function<void()> fire) override {
    std::lock_guard lock(mu_);
    armed_ = delay;
    fire_ = std::move(fire);
  }
  void disarm() override {
    std::lock_guard lock(mu_);
    armed_.reset();
    fire_ = nullptr;
  }

  // The delay as it was last passed to arm(). It does not shrink when the clock is advanced, so a
  // changed value means that the updater computed its schedule again.
  std::optional<milliseconds> armed() {
    std::lock_guard lock(mu_);
    return armed_;
  }
  void set(UpdateTime now) {
    std::lock_guard lock(mu_);
    now_ = now;
  }
  // Moves the time without running the timer, even past its due moment. Tests that want the timer
  // to go off call fire() themselves.
  void advance(system_clock::duration by) {
    std::lock_guard lock(mu_);
    now_ += by;
  }
  // Runs the armed timer as its thread would; false when none is armed.
  bool fire() {
    // The callback is moved out and called with the lock released, because it may come back into
    // now(), arm() or disarm(), which take the same mutex. Clearing the timer first makes it
    // one-shot and keeps whatever the callback arms.
    std::function<void()> fire;
    {
      std::lock_guard lock(mu_);
      fire = std::move(fire_);
      fire_ = nullptr;
      armed_.reset();
    }
    if (!fire) return false;
    fire();
    return true;
  }

 private:
  // Guards all the fields below, which the test and the updater's tasks may use from different
  // threads.
  std::mutex mu_;
  UpdateTime now_ = kStart;
  std::optional<milliseconds> armed_;
  std::function<void()> fire_;
};

// ---- a scripted source ---------------------------------------------------------

// Holds a call until the test opens it or the job's token is cancelled.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Waits; answers false when the token was cancelled first (when it is
  // heeded).
  bool pass(const updates::CancelToken& cancel, bool heedCancel) {
    // The entry is counted before the wait, so waitEntered() tells a test that the call is being
    // held. Nothing notifies changed_ when a token is cancelled, so the wait wakes every 5 ms to
    // look. An open gate is checked first and lets even a cancelled call through.
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    for (;;) {
      if (open_) return true;
      if (heedCancel && cancel.cancelled()) return false;
      changed_.wait_for(lock, milliseconds(5));
    }
  }
  // The count covers the gate's whole life and is not reset by open() or close(), so a test that
  // passes through a gate repeatedly must ask for the running total. Gives up with false after
  // five seconds.
  bool waitEntered(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, seconds(5), [&] { return entered_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  // Open from the start, so a test that does not care about timing needs no gate calls.
  bool open_ = true;
  int entered_ = 0;
};

// A newer release, as a check finds it.
std::optional<updates::Release> release(std::string version, std::string notes = "") {
  updates::Release r;
  r.version = std::move(version);
  r.notes = std::move(notes);
  // The feed item carries the same version as the release around it.
  r.feed.version = r.version;
  return r;
}

using CheckResult = Result<std::optional<updates::Release>>;

// Tests script this source through its public fields and read the atomic counters to see what the
// updater asked for. The updater holds it by shared pointer, so settings and counts survive when a
// test replaces the updater.
class FakeSource : public UpdateSource {
 public:
  // Built from the fields on each call, so a test can change the URL or the key between two
  // updaters.
  updates::Descriptor descriptor() override { return {"Nolu", "1.0.0", url, publicKey}; }
  bool enabled() override {
    ++enabledAsked;
    return isEnabled;
  }
  bool releaseBuild() override { return isRelease; }
  std::string executable() override { return "/opt/Nolu.app/Contents/MacOS/nolu"; }

  CheckResult check(const updates::CancelToken& cancel) override {
    // Counted before the gate, so a check still being held shows up in the counter.
    ++checks;
    if (!checkGate.pass(cancel, heedCancel)) return fail(updates::kCancelled);
    // The script is read after the gate. A test can therefore hold a check, decide its outcome
    // with answerChecks(), and then open the gate.
    std::lock_guard lock(mu);
    // An empty script means that no newer version was found. Otherwise results are used in order,
    // and the last one stays and answers all later checks.
    if (checkResults.empty()) return std::optional<updates::Release>{};
    auto result = checkResults.front();
    if (checkResults.size() > 1) checkResults.pop_front();
    return result;
  }

  Status install(const updates::Release& r, const updates::CancelToken& cancel,
                 const updates::Progress& progress) override {
    ++installs;
    // Set before the gate and before the outcome is known: it shows which version an installation
    // was attempted for, even when that attempt is cancelled or fails.
    installed = r.version;
    // All steps are reported before the gate, so once installGate.waitEntered() returns true the
    // updater has been told of every one of them.
    for (const auto& [received, total] : progressSteps) progress(received, total);
    if (!installGate.pass(cancel, heedCancel)) return fail(updates::kCancelled);
    return installResult;
  }

  void tidy() override { ++tidied; }

  void answerChecks(CheckResult result) {
    std::lock_guard lock(mu);
    // Drops whatever was left of an earlier script.
    checkResults = {std::move(result)};
  }

  std::string url = "https://updates.example/nolu";
  std::string publicKey = "key";
  bool isEnabled = true;
  bool isRelease = true;
  bool heedCancel = true;
  std::atomic<int> enabledAsked{0}, checks{0}, installs{0}, tidied{0};
  std::string installed;
  Gate checkGate, installGate;
  // Start, half and all of 2 MB. The last step, with everything received, is what moves the window
  // from downloading to installing.
  std::vector<std::pair<std::int64_t, std::int64_t>> progressSteps = {
      {0, 2'000'000}, {1'000'000, 2'000'000}, {2'000'000, 2'000'000}};
  Status installResult;

 private:
  // Covers checkResults alone; the plain public fields are for the test to set while no job is
  // using them.
  std::mutex mu;
  std::deque<CheckResult> checkResults;
};

nlohmann::json readJson(const std::string& path) {
  // With exceptions turned off, text that is not JSON yields a discarded value instead of ending
  // the test with a throw.
  return nlohmann::json::parse(readFile(path), nullptr, false);
}

// ---- the updater on the testing shell ------------------------------------------

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.setConfigDir(config.path());
    shell.start();
    // Read by make(), so a test may point it elsewhere before it builds the updater.
    statePath = config / "updater.json";
  }

  void TearDown() override {
    // A job held at a gate could otherwise keep waitIdle() from returning, above all when
    // heedCancel is false and cancelling has no effect on the gate. The updater goes next, and
    // then its remaining tasks are waited for while the fixture's members still exist.
    source->checkGate.open();
    source->installGate.open();
    updater.reset();
    tasks::waitIdle();
  }

  // Builds an updater without starting its schedule. Calling it again replaces the previous one,
  // and the new one reads the state file afresh, while source, clock and shell stay the same.
  Updater& make() {
    UpdaterOptions options;
    options.source = source;
    options.clock = clock;
    options.statePath = statePath;
    updater =
        std::make_unique<Updater>(shell, std::move(options), [this](const std::string& executable) {
          // Stands in for the relaunch: the path is recorded and no process is started.
          std::lock_guard lock(mu);
          relaunches.push_back(executable);
        });
    return *updater;
  }

  // Starts the schedule and waits for the start task.
  Updater& started() {
    make().start();
    // The start work runs as a task; after this wait the armed timer can be checked.
    tasks::waitIdle();
    return *updater;
  }

  // n counts from one over all update windows the shell has opened in this test, closed ones
  // included. Null means that the window did not appear, so callers test the pointer before using
  // it.
  std::shared_ptr<TestUpdateWindowRecord> window(std::size_t n = 1) {
    if (!shell.waitForUpdateWindows(n)) return nullptr;
    return shell.updateWindows().at(n - 1);
  }

  // A user-initiated check; its window.
  std::shared_ptr<TestUpdateWindowRecord> userCheck(std::size_t n = 1) {
    updater->checkForUpdates();
    return window(n);
  }

  // Folds repeated views of one kind into one, so that a download with several progress updates
  // counts as a single step.
  std::vector<UpdateViewKind> kinds(const std::shared_ptr<TestUpdateWindowRecord>& w) {
    std::vector<UpdateViewKind> out;
    for (const auto& v : w->views()) {
      if (out.empty() || out.back() != v.kind) out.push_back(v.kind);
    }
    return out;
  }

  void storeState(const std::string& json) { writeTo(statePath, json); }
  static void writeTo(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  TempDir config;
  shell::testing::TestApp shell;
  std::string statePath;
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // Declared after the shell it is built on. TearDown destroys it early, while mu and relaunches,
  // which its callback uses, are still alive.
  std::unique_ptr<Updater> updater;
  std::mutex mu;
  std::vector<std::string> relaunches;
};

// ---- the schedule --------------------------------------------------------------

TEST(UpdateSchedule, TheTimerIsArmedForTheDueTimeButNeverSooner) {
  const UpdateTime now = kStart;
  // The expected delays follow one rule: the later of the last check plus 24 hours and the last
  // failure plus one hour, but at least ten seconds from now. With a check 23.5 hours ago and a
  // failure just now, the regular time is 30 minutes off and the retry an hour off, so the answer
  // is one hour. A last check in the future counts as made now, which gives 24 hours rather than
  // 29. An empty delay means no timer at all.
  struct Case {
    const char* what;
    std::optional<UpdateTime> lastCheck, lastFailure;
    bool automatic, jobOpen, installed;
    std::optional<milliseconds> delay;
  } cases[] = {
      {"fresh installation", {}, {}, true, false, false, seconds(10)},
      {"checked 23 hours ago", now - hours(23), {}, true, false, false, hours(1)},
      {"checked just now", now, {}, true, false, false, hours(24)},
      {"overdue", now - hours(30), {}, true, false, false, seconds(10)},
      {"due in five seconds", now - hours(24) + seconds(5), {}, true, false, false, seconds(10)},
      {"last check in the future", now + hours(5), {}, true, false, false, hours(24)},
      {"failed now, regular due sooner", now - minutes(23 * 60 + 30), now, true, false, false,
       hours(1)},
      {"failed now, regular due later", now - hours(2), now, true, false, false, hours(22)},
      {"failed 30 minutes ago, never checked",
       {},
       now - minutes(30),
       true,
       false,
       false,
       minutes(30)},
      {"automatic checks off", now - hours(23), {}, false, false, false, {}},
      {"a job is open", now - hours(23), {}, true, true, false, {}},
      {"installed in this run", now - hours(23), {}, true, false, true, {}},
  };
  for (const auto& c : cases) {
    ScheduleFacts facts;
    facts.now = now;
    facts.lastCheck = c.lastCheck;
    facts.lastFailure = c.lastFailure;
    facts.automaticChecks = c.automatic;
    facts.jobOpen = c.jobOpen;
    facts.installed = c.installed;
    EXPECT_EQ(timerDelay(facts), c.delay) << c.what;
  }
}

TEST_F(UpdaterTest, StartArmsTheTimerFromTheStoredLastCheck) {
  // "Clock moved back" stores a check one day after kStart. Counting from it would give 48 hours;
  // the wait must be 24.
  struct Case {
    const char* what;
    std::string stored;  // empty: no file
    std::optional<milliseconds> armed;
  } cases[] = {
      {"fresh installation", "", seconds(10)},
      {"checked 23 hours ago", R"({"lastCheck":"2025-03-06T10:05:00+08:00"})", hours(1)},
      {"clock moved back", R"({"lastCheck":"2025-03-08T09:05:00+08:00"})", hours(24)},
      {"automatic checks off", R"({"automaticChecks":false})", std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(statePath);
    if (!c.stored.empty()) storeState(c.stored);
    // The source is shared by all rounds, so its counter is compared with the value before this
    // start.
    const int tidied = source->tidied;
    started();
    EXPECT_EQ(clock->armed(), c.armed) << c.what;
    // What an interrupted installation left is swept at every start, whether
    // or not checks run by themselves.
    EXPECT_EQ(source->tidied, tidied + 1) << c.what;
    // Gone before the next round deletes and rewrites the state file.
    updater.reset();
  }
}

TEST_F(UpdaterTest, NotEnabledArmsNothingAndTheCheckSaysSo) {
  source->isEnabled = false;
  started();
  EXPECT_EQ(clock->armed(), std::nullopt);
  EXPECT_EQ(source->tidied, 0);
  EXPECT_FALSE(updater->status().Enabled);
  // Both calls make the updater compute its schedule again, and neither may arm a timer while
  // updates are not enabled.
  updater->setAutomaticChecks(true);
  updater->woke();
  EXPECT_EQ(clock->armed(), std::nullopt);

  auto w = userCheck();
  ASSERT_TRUE(w && w->waitForView(UpdateViewKind::unavailable));
  // The window explains the reason without the source having been asked for a release.
  EXPECT_EQ(source->checks, 0);
  w->press("ok");
  EXPECT_TRUE(w->waitUntilClosed());
  tasks::waitIdle();
  EXPECT_EQ(clock->armed(), std::nullopt);
}

TEST_F(UpdaterTest, TheUnavailableViewAndTheStatusGiveTheSameReason) {
  // The rows fix which reason wins. A missing key comes first, even for a development build; then
  // the development build; the installation's location is named when neither applies.
  struct Case {
    bool configured, release;
    std::string message;
  } cases[] = {
      {true, true,
       "Nolu 无法在当前安装位置自行更新。如果它是通过软件包管理器安装的，请在那里更新。"},
      {true, false, "开发版本不会自行更新。"},
      {false, true, "此构建尚未配置更新服务。"},
      {false, false, "此构建尚未配置更新服务。"},
  };
  // Windows add up in the shell across rounds, so each round waits for the next number.
  std::size_t n = 0;
  for (const auto& c : cases) {
    source->isEnabled = false;
    source->isRelease = c.release;
    source->publicKey = c.configured ? "key" : "";
    make();
    const UpdateStatus status = updater->status();
    EXPECT_FALSE(status.Enabled);
    EXPECT_EQ(status.Reason, c.message);
    auto w = userCheck(++n);
    ASSERT_TRUE(w && w->waitForView(UpdateViewKind::unavailable));
    const auto v = *w->view();
    EXPECT_EQ(v.title, "无法更新");
    EXPECT_EQ(v.message, c.message);
    ASSERT_EQ(v.buttons.size(), 1u);
    EXPECT_EQ(v.buttons[0].label, "好");
    // As the view's sole button it has to serve as both the default and the cancelling one.
    EXPECT_TRUE(v.buttons[0].isDefault && v.buttons[0].cancel);
    w->press("ok");
    EXPECT_TRUE(w->waitUntilClosed());
    tasks::waitIdle();
  }
}

TEST_F(UpdaterTest, TurningAutomaticChecksOffCancelsTheTimerAndOnReArmsIt) {
  storeState(R"({"lastCheck":"2025-03-06T10:05:00+08:00"})");
  started();
  ASSERT_EQ(clock->armed(), hours(1));
  updater->setAutomaticChecks(false);
  EXPECT_EQ(clock->armed(), std::nullopt);
  // Disarming dropped the callback too, so there is nothing left to run.
  EXPECT_FALSE(clock->fire());
  updater->setAutomaticChecks(true);
  // The fake clock has not moved, so the same hour remains.
  EXPECT_EQ(clock->armed(), hours(1));
}

TEST_F(UpdaterTest, WakingFromSleepComputesTheScheduleAgain) {
  storeState(R"({"lastCheck":"2025-03-06T10:05:00+08:00"})");
  started();
  ASSERT_EQ(clock->armed(), hours(1));
  clock->advance(minutes(40));  // asleep: the timer's own clock stood still
  updater->woke();
  // 23 hours and 40 minutes have passed since the last check, leaving 20 minutes. Three hours
  // later the check is overdue, and the ten-second minimum applies.
  EXPECT_EQ(clock->armed(), minutes(20));
  clock->advance(hours(3));
  updater->woke();
  EXPECT_EQ(clock->armed(), seconds(10));
}

TEST_F(UpdaterTest, TheShellsWakeReachesTheUpdater) {
  // Through the Application's wiring: the listener it gives the shell.
  storeState(R"({"lastCheck":"2025-03-06T10:05:00+08:00"})");
  // The page lookup finds nothing, as the test needs no page content.
  Application application(shell,
                          [](std::string_view) -> const shell::PageFile* { return nullptr; });
  UpdaterOptions options;
  options.source = source;
  options.clock = clock;
  options.statePath = statePath;
  application.setUpdaterOptions(std::move(options));
  application.start();
  // Start-up is allowed to finish first, so that the timer checked below is the one armed by the
  // updater's start.
  application.windowReady().wait();
  application.modeRestored().wait();
  tasks::waitIdle();
  ASSERT_EQ(clock->armed(), hours(1));
  clock->advance(minutes(45));
  shell.wake();
  // 60 minutes less the 45 that passed. The check follows directly, so the listener must have run
  // by the time wake() returns.
  EXPECT_EQ(clock->armed(), minutes(15));
  application.reader().close();
  tasks::waitIdle();
}

TEST(SystemUpdateClock, ArmingAgainReplacesTheTimerAndDisarmingDropsIt) {
  auto clock = systemUpdateClock();
  // Only the middle timer, with no delay, is meant to go off: the first is replaced before its
  // hour is up and the third is disarmed.
  std::promise<void> fired;
  std::atomic<int> early{0}, dropped{0};
  clock->arm(hours(1), [&] { ++early; });
  clock->arm(milliseconds(0), [&] { fired.set_value(); });
  fired.get_future().wait();
  clock->arm(hours(1), [&] { ++dropped; });
  clock->disarm();
  // The callbacks refer to locals declared after the clock, which would be destroyed before it;
  // ending the clock here also makes the counters final.
  clock.reset();  // joins the timer's thread
  EXPECT_EQ(early, 0);
  EXPECT_EQ(dropped, 0);
}

// ---- the state file --------------------------------------------------------------

TEST(UpdaterState, TimesAreWrittenAndReadInTheirOwnZone) {
  // One instant in three zones. At -330 minutes, 01:05 UTC becomes 19:35 on the day before, so the
  // date has to shift along with the time. Both texts use the zone stored with the time, not the
  // machine's.
  struct Case {
    ZonedTime time;
    std::string rfc3339, shown;
  } cases[] = {
      {{kStart, kZone}, "2025-03-07T09:05:00+08:00", "2025年3月7日 09:05"},
      {{kStart, minutes(0)}, "2025-03-07T01:05:00Z", "2025年3月7日 01:05"},
      {{kStart, minutes(-330)}, "2025-03-06T19:35:00-05:30", "2025年3月6日 19:35"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatRfc3339(c.time), c.rfc3339);
    EXPECT_EQ(formatCheckTime(c.time), c.shown);
    EXPECT_EQ(parseRfc3339(c.rfc3339), c.time) << c.rfc3339;
  }
  // Lower-case letters are accepted, and the quarter of a second is dropped: the result equals
  // kStart exactly.
  EXPECT_EQ(parseRfc3339("2025-03-07t01:05:00.25z"), (ZonedTime{kStart, minutes(0)}));
  // Besides incomplete texts, these are a day that February lacks, hour 24, an offset with a
  // one-digit hour, text after the zone, and a decimal point without digits. Each must be refused
  // as a whole instead of being read in part.
  for (const char* bad : {"", "2025-03-07", "2025-03-07 09:05:00Z", "2025-02-30T09:05:00Z",
                          "2025-03-07T24:05:00Z", "2025-03-07T09:05:00", "2025-03-07T09:05:00+8:00",
                          "2025-03-07T09:05:00Zjunk", "2025-03-07T09:05:00.Z",
                          // Past what the system clock holds.
                          "4050-03-07T09:05:00+08:00", "1600-01-01T00:00:00Z"}) {
    EXPECT_EQ(parseRfc3339(bad), std::nullopt) << bad;
  }
}

TEST(UpdaterState, AMissingOrUnreadableFileMeansDefaults) {
  TempDir dir;
  // Values of the wrong type fall back to the defaults, just as a file that cannot be parsed does,
  // and nothing is reported to the caller.
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // none: no file
    UpdaterState state;
  } cases[] = {
      {"missing", std::nullopt, {}},
      {"not JSON", "{automaticChecks", {}},
      {"not an object", "[false]", {}},
      {"keys of the wrong type",
       R"({"automaticChecks":"no","automaticDownloads":1,"skippedVersion":2,"lastCheck":"yesterday"})",
       {}},
      {"every key",
       R"({"automaticChecks":false,"automaticDownloads":true,"skippedVersion":"1.2.0","lastCheck":"2025-03-07T09:05:00+08:00"})",
       {false, true, "1.2.0", ZonedTime{kStart, kZone}}},
  };
  for (const auto& c : cases) {
    const std::string path = dir / "updater.json";
    std::filesystem::remove(path);
    if (c.bytes) dir.write("updater.json", *c.bytes);
    EXPECT_EQ(readUpdaterState(path), c.state) << c.what;
  }
  // A path that exists but is a folder cannot be read as a file and also gives the defaults.
  std::filesystem::create_directory(dir / "folder.json");
  EXPECT_EQ(readUpdaterState(dir / "folder.json"), UpdaterState{});
}

TEST(UpdaterState, OnlyTheKeysThatAreSetAreWritten) {
  // The first member can be unset, which differs from true: an explicit true is written, an unset
  // value is not. The others are left out at false, empty and no time. The comparison is on text,
  // so the order of the keys is fixed as well.
  struct Case {
    UpdaterState state;
    std::string json;
  } cases[] = {
      {{}, "{}"},
      {{true, false, "", {}}, R"({"automaticChecks":true})"},
      {{false, false, "", {}}, R"({"automaticChecks":false})"},
      {{{}, true, "", {}}, R"({"automaticDownloads":true})"},
      {{{}, false, "2.0.0", {}}, R"({"skippedVersion":"2.0.0"})"},
      {{{}, false, "", ZonedTime{kStart, kZone}}, R"({"lastCheck":"2025-03-07T09:05:00+08:00"})"},
      {{false, true, "2.0.0", ZonedTime{kStart, kZone}},
       R"({"automaticChecks":false,"automaticDownloads":true,"skippedVersion":"2.0.0","lastCheck":"2025-03-07T09:05:00+08:00"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeUpdaterState(c.state), c.json);
}

// The names in the folder, sorted.
std::vector<std::string> entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no defined order. Tests compare this list to see that a write left no
  // temporary file behind.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UpdaterState, AWriteReplacesTheFileThroughAPrivateTemporaryFile) {
  TempDir dir;
  const std::string path = dir / "updater.json";
  dir.write("updater.json", R"({"automaticChecks":true})");
  // A second name for the old file: a rename leaves it as it was, a write in
  // place would not.
  ASSERT_EQ(::link(path.c_str(), (dir / "old.json").c_str()), 0);
  // With this mask a file created in the usual way would end up as 0644, so finding 0600 below
  // shows that the mode was set on purpose. The mask belongs to the whole process and is therefore
  // put back right after the write.
  const mode_t mask = ::umask(022);
  const Status written = writeUpdaterState(path, {false, true, "", {}});
  ::umask(mask);
  ASSERT_TRUE(written.ok()) << written.message();
  EXPECT_EQ(readFile(path), R"({"automaticChecks":false,"automaticDownloads":true})");
  EXPECT_EQ(readFile(dir / "old.json"), R"({"automaticChecks":true})");
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"old.json", "updater.json"}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The owner's alone, though the umask would let others read it.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(UpdaterState, AFailedWriteLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir / "updater.json";
  dir.write("updater.json", R"({"automaticChecks":true})");
  // Makes the last step of the write fail, when the new content is already in the temporary file.
  // The setting is not tied to this test's scope, so it is cleared again straight after the call.
  files_testing::failAt(WriteStep::rename, EIO);
  const Status written = writeUpdaterState(path, {false, false, "", {}});
  files_testing::failAt(std::nullopt, 0);
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(readFile(path), R"({"automaticChecks":true})");
  // The temporary file is removed on failure too.
  EXPECT_EQ(entries(dir), std::vector<std::string>{"updater.json"});
  // A missing folder is not made.
  EXPECT_FALSE(writeUpdaterState(dir / "missing/updater.json", {}).ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(UpdaterTest, TheFileIsReadOnceAtFirstUse) {
  storeState(R"({"automaticChecks":false})");
  make();
  EXPECT_FALSE(updater->status().AutomaticChecks);
  // The updater works from its copy in memory after the first status() call, so an edit from
  // outside has no effect during the run.
  storeState(R"({"automaticChecks":true})");
  EXPECT_FALSE(updater->status().AutomaticChecks);
}

TEST_F(UpdaterTest, EveryChangeRewritesTheWholeObject) {
  storeState(R"({"skippedVersion":"1.5.0","lastCheck":"2025-03-06T10:05:00+08:00"})");
  started();
  updater->setAutomaticChecks(false);
  // The skipped version and the last check were not part of the change but must survive it, since
  // the file is replaced as a whole.
  EXPECT_EQ(
      readFile(statePath),
      R"({"automaticChecks":false,"skippedVersion":"1.5.0","lastCheck":"2025-03-06T10:05:00+08:00"})");
}

TEST_F(UpdaterTest, AnUnwritableStateFileKeepsTheChangeForTheRun) {
  // The folder is missing and the writer does not create it, so each save fails. The choice must
  // still hold in memory and stop the timer.
  statePath = config / "no-such-dir/updater.json";
  started();
  updater->setAutomaticChecks(false);
  EXPECT_FALSE(updater->status().AutomaticChecks);
  EXPECT_EQ(clock->armed(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(statePath));
}

// ---- the status record -----------------------------------------------------------

TEST_F(UpdaterTest, TheStatusReportsTheDescriptorTheInstallationAndTheStoredChoices) {
  // The last row shows that the check time is displayed in the zone it was stored with: 22:40 on
  // the 6th, although the clock's own zone would make it 11:40 on the 7th. Seconds are cut off,
  // not rounded.
  struct Case {
    const char* what;
    std::string url, key;
    bool enabled;
    std::string stored;
    std::string json;
  } cases[] = {
      {"configured, never checked", "https://u.example/nolu", "k", true, "",
       R"({"version":"1.0.0","configured":true,"enabled":true,"reason":"","automaticChecks":true,"lastCheck":""})"},
      {"no key", "https://u.example/nolu", "", false, R"({"automaticChecks":false})",
       R"({"version":"1.0.0","configured":false,"enabled":false,"reason":"此构建尚未配置更新服务。","automaticChecks":false,"lastCheck":""})"},
      {"no URL", "", "k", false, "",
       R"({"version":"1.0.0","configured":false,"enabled":false,"reason":"此构建尚未配置更新服务。","automaticChecks":true,"lastCheck":""})"},
      {"checked in another zone", "https://u.example/nolu", "k", true,
       R"({"lastCheck":"2025-03-06T22:40:59-05:00"})",
       R"({"version":"1.0.0","configured":true,"enabled":true,"reason":"","automaticChecks":true,"lastCheck":"2025年3月6日 22:40"})"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(statePath);
    if (!c.stored.empty()) storeState(c.stored);
    source->url = c.url;
    source->publicKey = c.key;
    source->isEnabled = c.enabled;
    // No start() is needed: status() reads the state file and asks the source by itself.
    make();
    EXPECT_EQ(json::encode(updater->status()), c.json) << c.what;
  }
}

TEST_F(UpdaterTest, EnablementIsAskedOncePerRun) {
  started();
  (void)updater->status();
  (void)updater->status();
  // The start and both status calls share one answer, so the installation is examined a single
  // time.
  EXPECT_EQ(source->enabledAsked, 1);
}

// ---- jobs without a newer version -----------------------------------------------

TEST_F(UpdaterTest, AUserCheckThatFindsNothingSaysSo) {
  started();
  auto w = userCheck();
  ASSERT_TRUE(w && w->waitForView(UpdateViewKind::upToDate));
  // The window opens at once with the checking view and is then reused for the result.
  EXPECT_EQ(kinds(w), (std::vector{UpdateViewKind::checking, UpdateViewKind::upToDate}));
  const auto checking = w->views().front();
  EXPECT_EQ(checking.title, "正在检查更新…");
  EXPECT_EQ(checking.progress.kind, shell::UpdateProgressKind::indeterminate);
  ASSERT_EQ(checking.buttons.size(), 1u);
  EXPECT_EQ(checking.buttons[0].label, "取消");
  const auto v = *w->view();
  EXPECT_EQ(v.title, "已是最新版本！");
  EXPECT_EQ(v.message, "Nolu 1.0.0 是目前可用的最新版本。");
  // A new view gets a new prompt number, by which late answers to the earlier view can be told
  // apart.
  EXPECT_NE(v.prompt, checking.prompt);
  EXPECT_EQ(w->sizes().front(), std::make_pair(480, 148));
  // No timer while the job is open.
  EXPECT_EQ(clock->armed(), std::nullopt);
  w->press("ok");
  ASSERT_TRUE(w->waitUntilClosed());
  // The window closes before the job has finished its work; the file and the timer are looked at
  // after the job is over.
  tasks::waitIdle();
  EXPECT_EQ(readJson(statePath)["lastCheck"], "2025-03-07T09:05:00+08:00");
  EXPECT_EQ(updater->status().LastCheck, "2025年3月7日 09:05");
  EXPECT_EQ(clock->armed(), hours(24));
}

TEST_F(UpdaterTest, AnAutomaticCheckThatFindsNothingStaysSilent) {
  started();
  ASSERT_EQ(clock->armed(), seconds(10));
  // Moving the clock does not run the timer, so the time is advanced and the timer fired as two
  // steps. The stored time ends in :10 because of this advance.
  clock->advance(seconds(10));
  ASSERT_TRUE(clock->fire());
  tasks::waitIdle();
  EXPECT_EQ(source->checks, 1);
  EXPECT_TRUE(shell.updateWindows().empty());
  EXPECT_EQ(readJson(statePath)["lastCheck"], "2025-03-07T09:05:10+08:00");
  EXPECT_EQ(clock->armed(), hours(24));
}

TEST_F(UpdaterTest, AFailedUserCheckShowsTheError) {
  started();
  source->answerChecks(fail("checking for updates: GET https://u.example: 404 Not Found"));
  auto w = userCheck();
  ASSERT_TRUE(w && w->waitForView(UpdateViewKind::error));
  const auto v = *w->view();
  EXPECT_EQ(v.title, "更新出错！");
  EXPECT_EQ(v.message, "检查更新时出错，请稍后再试。");
  EXPECT_EQ(v.detail, "checking for updates: GET https://u.example: 404 Not Found");
  w->press("ok");
  ASSERT_TRUE(w->waitUntilClosed());
  tasks::waitIdle();
  // A failed check is not stored as a last check, and with nothing else to save no file appears.
  // The failure itself is remembered in memory and sets the retry one hour ahead.
  EXPECT_FALSE(std::filesystem::exists(statePath));
  EXPECT_EQ(clock->armed(), hours(1));
}

TEST_F(UpdaterTest, AFailedAutomaticCheckIsSilentAndRetriedWithinTheHour) {
  storeState(R"({"lastCheck":"2025-03-06T10:05:00+08:00"})");
  started();
  source->answerChecks(fail("checking for updates: offline"));
  // The last check is now exactly 24 hours old, so the regular time has come. After the failure
  // the retry time, an hour from now, is the later one and decides.
  clock->advance(hours(1));
  ASSERT_TRUE(clock->fire());
  tasks::waitIdle();
  EXPECT_TRUE(shell.updateWindows().empty());
  EXPECT_EQ(readJson(statePath)["lastCheck"], "2025-03-06T10:05:00+08:00");
  EXPECT_EQ(clock->armed(), hours(1));
  // A success forgets the failure.
  source->answerChecks(std::optional<updates::Release>{});
  clock->advance(hours(1));
  ASSERT_TRUE(clock->fire());
  tasks::waitIdle();
  EXPECT_EQ(clock->armed(), hours(24));
}

// ---- a newer version --------------------------------------------------------------

TEST_F(UpdaterTest, TheOfferNamesBothVersionsAndShowsTheNotes) {
  started();
  source->answerChecks(release("1.2.0", "* faster\n* [site](https://nolu.example)"));
  auto w = userCheck();
  ASSERT_TRUE(w && w->waitForView(UpdateViewKind::available));
  const auto v = *w->view();
  EXPECT_EQ(v.title, "Nolu 有新版本可用！");
  EXPECT_EQ(v.message, "Nolu 1.2.0 现已推出，你当前的版本是 1.0.0。要现在安装吗？");
  EXPECT_EQ(v.notesHeading, "更新说明：");
  EXPECT_EQ(v.notes, "* faster\n* [site](https://nolu.example)");
  ASSERT_TRUE(v.checkbox);
  EXPECT_EQ(v.checkbox->label, "以后自动下载并安装更新");
  EXPECT_FALSE(v.checkbox->checked);
  // The three flags are, in order, the default button, the cancelling button, and the one set
  // apart from the others.
  std::vector<std::tuple<std::string, std::string, bool, bool, bool>> buttons;
  for (const auto& b : v.buttons)
    buttons.emplace_back(b.id, b.label, b.isDefault, b.cancel, b.setApart);
  EXPECT_EQ(buttons, (std::vector<std::tuple<std::string, std::string, bool, bool, bool>>{
                         {"skip", "跳过这个版本", false, false, true},
                         {"later", "稍后提醒我", false, true, false},
                         {"install", "安装更新", true, false, false}}));
  // The window opened at the small size for the checking view and grew once there were notes to
  // show.
  EXPECT_EQ(w->sizes(), (std::vector<std::pair<int, int>>{{480, 148}, {620, 440}}));
  // The page may ask for more room, within bounds.
  w->requestSize(2000, 100);
  EXPECT_EQ(w->sizes().back(), std::make_pair(1000, 440));
  w->requestSize(300, 900);
  EXPECT_EQ(w->sizes().back(), std::make_pair(620, 440));
}

TEST(UpdateWindowSize, RequestedSizesAreClamped) {
  // Without notes the width is kept within 480 to 1000 and the height within 80 to 600. With notes
  // the smallest width is 620, and the height is 440 whatever was asked for.
  struct Case {
    bool notes;
    int width, height;
    WindowSize size;
  } cases[] = {
      {false, 700, 300, {700, 300}}, {false, 100, 10, {480, 80}}, {false, 1200, 900, {1000, 600}},
      {true, 700, 300, {700, 440}},  {true, 100, 10, {620, 440}}, {true, 5000, 900, {1000, 440}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requestedUpdateWindowSize(c.notes, c.width, c.height), c.size)
        << c.notes << " " << c.width << "x" << c.height;
  }
  EXPECT_EQ(baseUpdateWindowSize(false), (WindowSize{480, 148}));
  EXPECT_EQ(baseUpdateWindowSize(true), (WindowSize{620, 440}));
}

TEST(UpdateTexts, SizesAreMegabytesWithOneDecimal) {
  // A megabyte is a million bytes here. 1'049'999 bytes are 1.049999 MB and show as 1.0, while
  // 999'999'999 round up to 1000.0 without changing to a larger unit.
  struct Case {
    std::int64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0.0 MB"}, {12'500'000, "12.5 MB"}, {1'049'999, "1.0 MB"}, {999'999'999, "1000.0 MB"}};
  for (const auto& c : cases) EXPECT_EQ(formatMegabytes(c.bytes), c.text);
}

TEST_F(UpdaterTest, EachButtonOfTheOfferStoresTheCheckBox) {
  // The check box is saved whichever button is pressed, and "skip" adds the version. Installing
  // stores nothing of its own, so with the box clear its row leaves an empty object.
  struct Case {
    std::string button;
    bool checked;
    std::string stored;  // the state file's keys besides lastCheck
    bool installs;
  } cases[] = {
      {"later", false, "{}", false},
      {"later", true, R"({"automaticDownloads":true})", false},
      {"skip", false, R"({"skippedVersion":"1.2.0"})", false},
      {"skip", true, R"({"automaticDownloads":true,"skippedVersion":"1.2.0"})", false},
      {"install", false, "{}", true},
      {"install", true, R"({"automaticDownloads":true})", true},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    std::filesystem::remove(statePath);
    source->installs = 0;
    make();
    source->answerChecks(release("1.2.0"));
    auto w = userCheck(++n);
    ASSERT_TRUE(w && w->waitForView(UpdateViewKind::available));
    w->pressChecked(c.button, c.checked);
    // After an installation the window stays open on the ready view and needs an answer of its
    // own.
    if (c.installs) {
      ASSERT_TRUE(w->waitForView(UpdateViewKind::ready)) << c.button;
      w->press("later");
    }
    ASSERT_TRUE(w->waitUntilClosed()) << c.button;
    tasks::waitIdle();
    auto stored = readJson(statePath);
    // The check succeeded in every row and recorded its time, which is not what this table is
    // about.
    stored.erase("lastCheck");
    EXPECT_EQ(stored.dump(), c.stored) << c.button << " " << c.checked;
    EXPECT_EQ(source->installs, c.installs ? 1 : 0) << c.button;
    updater.reset();
  }
}

TEST_F(UpdaterTest, ClosingTheOfferStoresNothing) {
  started();
  source->answerChecks(release("1.2.0"));
  auto w = userCheck();
  ASSERT_TRUE(w && w->waitForView(UpdateViewKind::available));
  // Closing the window counts as no answer: neither the box nor a skipped version is saved. The
  // check itself did succeed, so the next one is a full day away.
  w->closeByUser();
  tasks::waitIdle();
  auto stored = readJson(statePath);
  stored.erase("lastCheck");
  EXPECT_EQ(stored.dump(), "{}");
  EXPECT_EQ(source->installs, 0);
  EXPECT_EQ(clock->armed(), hours(24));
}

TEST_F(UpdaterTest, AnAutomaticCheckOffersANewVersionInAWindow) {
  started();
  source->answerChecks(release("1.2.0"));
  // The fake timer can be fired without moving the clock, as fire() does not look at the time.
  ASSERT_TRUE(clock->fire());
  auto w = window();
  ASSERT_TRUE(w && w->waitForView(UpdateViewKind::available));
  // The checking view was never shown: the window opened for the offer.
  EXPECT_EQ(kinds(w), std::vector{UpdateViewKind::available});
  w->press("later");
  ASSERT_TRUE(w->waitUntilClosed());
  tasks::waitIdle();
}

TEST_F(UpdaterTest, ASkippedVersionIsSilentForTimersButOfferedToTheUser) {
  storeState(R"({"skippedVersion":"1.2.0"})");
  started();
  source->answerChecks(release("1.2.0"));
  ASSERT_TRUE(clock->fire());
  tasks::waitIdle();
  EXPECT_EQ(source->checks, 1);
  EXPECT_TRUE(shell.updateWindows().empty());
  // A check that finds the skipped version still counts as made, so the timer waits a day instead
  // of asking again soon.
  EXPECT_EQ(readJson(statePath)["lastCheck"], "2025-03-07T09:05:00+08:00");

  auto w = userCheck();
  ASSERT_TRUE(w && w->waitForView(UpdateViewKind::available));
  w->press("later");
  ASSERT_TRUE(w->waitUntilClosed());
  tasks::waitIdle();
  // A newer version than the skipped one is offered by timers again.
  source->answerChecks(release("1.3.0"));
  // The clock reaches the next regular check; the stored skip names 1.2.0 and so does not cover
  // 1.3.0.
  clock->advance(hours(24));
  ASSERT_TRUE(clock->fire());
  auto next = window(2);
  ASSERT_TRUE(next && next->waitForView(UpdateViewKind::available));
  next->press("later");
  ASSERT_TRUE(next->waitUntilClosed());
}

TEST_F(UpdaterTest, AutomaticDownloadsInstallSilentlyAndTheNextCheckIsReadyAtOnce) {
  storeState(R"({"automaticDownloads":true})");
  started();
  source->answerChecks(release("1.2.0"));
  ASSERT_TRUE(clock->fire());
  tasks::waitIdle();
  EXPECT_EQ(source->installed, "1.2.0");
  EXPECT_TRUE(shell.updateWindows().empty());
  // Installed: no more timers.
  EXPECT_EQ(clock->armed(), std::nullopt);
  // Changing the setting and waking both recompute the schedule, and the finished installation
  // must keep the timer off in both cases.
  updater->setAutomaticChecks(true);
  updater->woke();
  EXPECT_EQ(clock->armed(), std::nullopt);

  auto w = userCheck();
  ASSERT_TRUE(w && w->waitForView(UpdateViewKind::ready));
  EXPECT_EQ(kinds(w), std::vector{UpdateViewKind::ready});
  // Still the one check made by the timer: the user's request is answered from the installation
  // already done in this run.
  EXPECT_EQ(source->checks, 1);
  const auto v = *w->view();
  EXPECT_EQ(v.title, "可以重新启动了");
  EXPECT_EQ(v.message, "Nolu 1.2.0 已安装，将在下次打开 Nolu 时启动。立即重新启动即可开始使用。");
  w->press("later");
  ASSERT_TRUE(w->waitUntilClosed());
  tasks::waitIdle();
  EXPECT_TRUE(relaunches.empty());
  EXPECT_EQ(clock->armed(), std::nullopt);
}

TEST_F(UpdaterTest, InstallingShowsTheDownloadThenTheInstallationThenReady) {
  started();
  source->answerChecks(release("1.2.0"));
  // Holds the installation after its progress reports, so that the installing view can be examined
  // before the ready view replaces it.
  source->installGate.close();
  auto w = userCheck();
  ASSERT_TRUE(w && w->waitForView(UpdateViewKind::available));
  w->press("install");
  ASSERT_TRUE(source->installGate.waitEntered(1));
  ASSERT_TRUE(w->waitForView(UpdateViewKind::installing));
  // "取消" is there but disabled while installing: pressing it does nothing.
  const auto installing = *w->view();
  ASSERT_EQ(installing.buttons.size(), 1u);
  EXPECT_EQ(installing.buttons[0].label, "取消");
  EXPECT_TRUE(installing.buttons[0].disabled);
  w->press("cancel");
  source->installGate.open();
  ASSERT_TRUE(w->waitForView(UpdateViewKind::ready));

  // The first downloading view comes before any progress and so has no sizes. Half of 2 MB gives
  // the fraction 0.5. The final step, 2 MB of 2 MB, is not shown as a download but brings up the
  // installing view, which has no measure of progress.
  std::vector<std::tuple<UpdateViewKind, std::string, shell::UpdateProgressKind, double>> seen;
  for (const auto& v : w->views()) {
    if (v.kind == UpdateViewKind::downloading || v.kind == UpdateViewKind::installing) {
      seen.emplace_back(v.kind, v.message, v.progress.kind, v.progress.fraction);
    }
  }
  using P = shell::UpdateProgressKind;
  EXPECT_EQ(seen, (std::vector<std::tuple<UpdateViewKind, std::string, P, double>>{
                      {UpdateViewKind::downloading, "", P::indeterminate, 0},
                      {UpdateViewKind::downloading, "0.0 MB / 2.0 MB", P::fraction, 0},
                      {UpdateViewKind::downloading, "1.0 MB / 2.0 MB", P::fraction, 0.5},
                      {UpdateViewKind::installing, "", P::indeterminate, 0}}));
  w->press("later");
  ASSERT_TRUE(w->waitUntilClosed());
}

TEST_F(UpdaterTest, AFailedInstallationShowsTheError) {
  started();
  source->answerChecks(release("1.2.0"));
  source->installResult = fail("installing the update: downloaded 5 bytes, want 2000000");
  auto w = userCheck();
  ASSERT_TRUE(w && w->waitForView(UpdateViewKind::available));
  w->press("install");
  ASSERT_TRUE(w->waitForView(UpdateViewKind::error));
  EXPECT_EQ(w->view()->message, "安装更新时出错，请稍后再试。");
  EXPECT_EQ(w->view()->detail, "installing the update: downloaded 5 bytes, want 2000000");
  w->press("ok");
  ASSERT_TRUE(w->waitUntilClosed());
  tasks::waitIdle();
  // Not installed: the schedule goes on.
  EXPECT_EQ(clock->armed(), hours(24));
}

TEST_F(UpdaterTest, ASilentInstallationThatFailsStaysSilent) {
  storeState(R"({"automaticDownloads":true})");
  started();
  source->answerChecks(release("1.2.0"));
  source->installResult = fail("installing the update: disk full");
  ASSERT_TRUE(clock->fire());
  tasks::waitIdle();
  // One attempt was made, and it is not repeated straight away.
  EXPECT_EQ(source->installs, 1);
  EXPECT_TRUE(shell.updateWindows().empty());
  EXPECT_EQ(clock->armed(), hours(24));
}

// ---- answers -----------------------------------------------------------------------

TEST_F(UpdaterTest, AnswersForAnotherPromptOrAMissingButtonAreIgnored) {
  started();
  source->answerChecks(release("1.2.0"));
  auto w = userCheck();
  ASSERT_TRUE(w && w->waitForView(UpdateViewKind::available));
  // An answer counts if it names the prompt now showing and a button of that view. The calls below
  // break one of the two conditions at a time, and the last one meets both.
  const int checkingPrompt = w->views().front().prompt;
  const int offerPrompt = w->view()->prompt;
  ASSERT_NE(checkingPrompt, offerPrompt);
  w->answer(checkingPrompt, "cancel");    // the checking view's button
  w->answer(checkingPrompt, "install");   // right button, stale prompt
  w->answer(offerPrompt + 1, "install");  // a prompt not shown yet
  w->answer(offerPrompt, "restart");      // not a button of this view
  w->answer(offerPrompt, "ok");
  EXPECT_FALSE(w->closed());
  EXPECT_EQ(w->view()->kind, UpdateViewKind::available);
  EXPECT_EQ(source->installs, 0);
  w->answer(offerPrompt, "install");
  ASSERT_TRUE(w->waitForView(UpdateViewKind::ready));
  EXPECT_EQ(source->installs, 1);
  w->press("later");
  ASSERT_TRUE(w->waitUntilClosed());
}

TEST_F(UpdaterTest, CancelClosesTheWindowAtOnce) {
  started();
  // With the token ignored, the check stays held at the gate after the press, so the window can
  // only have closed without waiting for the check.
  source->heedCancel = false;  // a check that takes its time to notice
  source->checkGate.close();
  auto w = userCheck();
  ASSERT_TRUE(w && w->waitForView(UpdateViewKind::checking));
  ASSERT_TRUE(source->checkGate.waitEntered(1));
  w->press("cancel");
  EXPECT_TRUE(w->waitUntilClosed());
  // The script is read after the gate opens, so the cancelled job does receive a newer release and
  // has to discard it.
  source->answerChecks(release("1.2.0"));
  source->checkGate.open();
  tasks::waitIdle();
  // The cancelled job records nothing and shows nothing more.
  EXPECT_FALSE(std::filesystem::exists(statePath));
  EXPECT_EQ(kinds(w), std::vector{UpdateViewKind::checking});
  EXPECT_EQ(shell.updateWindows().size(), 1u);
  // Cancelling counts neither as a check nor as a failure, so the schedule is still that of a
  // fresh installation.
  EXPECT_EQ(clock->armed(), seconds(10));
}

TEST_F(UpdaterTest, ClosingTheWindowCancelsTheJob) {
  struct Case {
    const char* what;
    bool duringInstall;
  } cases[] = {{"checking", false}, {"downloading", true}};
  std::size_t n = 0;
  for (const auto& c : cases) {
    make();
    source->answerChecks(release("1.2.0"));
    source->checkGate.close();
    source->installGate.close();
    // A single step with nothing received keeps the window in the downloading view, where
    // cancelling is possible; the full amount would have moved it on to installing.
    source->progressSteps = {{0, 2'000'000}};
    auto w = userCheck(++n);
    ASSERT_TRUE(w);
    if (c.duringInstall) {
      source->checkGate.open();
      ASSERT_TRUE(w->waitForView(UpdateViewKind::available));
      w->press("install");
      ASSERT_TRUE(source->installGate.waitEntered(1));
    } else {
      // The gate counts entries across rounds, so the expected total follows the round's number.
      ASSERT_TRUE(source->checkGate.waitEntered(n));
    }
    w->closeByUser();
    tasks::waitIdle();  // the source saw the token and gave up
    EXPECT_TRUE(w->closed()) << c.what;
    // install() notes the version before it waits, so the field is set exactly when the
    // installation had begun.
    EXPECT_EQ(source->installed.empty(), !c.duringInstall) << c.what;
    EXPECT_EQ(shell.updateWindows().size(), n) << c.what;
    // A new check is possible at once.
    source->checkGate.open();
    source->installGate.open();
    updater.reset();
    // Cleared for the next round, as the source outlives the updater.
    source->installed.clear();
  }
}

// ---- more than one request ----------------------------------------------------------

TEST_F(UpdaterTest, AUserRequestPromotesARunningAutomaticCheck) {
  started();
  source->checkGate.close();
  ASSERT_TRUE(clock->fire());
  ASSERT_TRUE(source->checkGate.waitEntered(1));
  EXPECT_TRUE(shell.updateWindows().empty());
  // No timer while the job runs.
  EXPECT_EQ(clock->armed(), std::nullopt);

  // The request takes over the check already under way: a window appears for it, and the counter
  // below stays at one.
  auto w = userCheck();
  ASSERT_TRUE(w && w->waitForView(UpdateViewKind::checking));
  // The outcome is chosen while the check is held. The same failure in an automatic check would
  // have stayed silent.
  source->answerChecks(fail("checking for updates: offline"));
  source->checkGate.open();
  // Now the user's job: its failure is shown.
  ASSERT_TRUE(w->waitForView(UpdateViewKind::error));
  EXPECT_EQ(source->checks, 1);
  w->press("ok");
  ASSERT_TRUE(w->waitUntilClosed());
  tasks::waitIdle();
  EXPECT_EQ(shell.updateWindows().size(), 1u);
}

TEST_F(UpdaterTest, AUserRequestDuringAUserCheckBringsItsWindowForward) {
  started();
  source->checkGate.close();
  auto w = userCheck();
  ASSERT_TRUE(w && source->checkGate.waitEntered(1));
  updater->checkForUpdates();
  updater->checkForUpdates();
  // The requests' tasks end once they have asked for the window.
  for (int i = 0; i < 200 && w->forwards() < 2; ++i) std::this_thread::sleep_for(milliseconds(5));
  // The loop above polls for up to about a second. Waiting for idle tasks would not work here,
  // because the first check is still held at its gate and would keep them busy.
  EXPECT_EQ(w->forwards(), 2);
  EXPECT_EQ(source->checks, 1);
  source->checkGate.open();
  ASSERT_TRUE(w->waitForView(UpdateViewKind::upToDate));
  w->press("ok");
  ASSERT_TRUE(w->waitUntilClosed());
  tasks::waitIdle();
  EXPECT_EQ(shell.updateWindows().size(), 1u);
}

// ---- the relaunch, through the Application ---------------------------------------------

class UpdaterRelaunchTest : public AppFixture {
 protected:
  // Empty on purpose: each test calls start() itself, so the updater's options can be handed over
  // before the application starts.
  void SetUp() override {}
  void start() {
    shell.setConfigDir(config.path());
    application = std::make_unique<Application>(
        shell, [](std::string_view) -> const shell::PageFile* { return nullptr; });
    // No state path is set here, so the updater uses its default place, which one test below finds
    // at Nolu/updater.json inside the config folder.
    UpdaterOptions options;
    options.source = source;
    options.clock = clock;
    application->setUpdaterOptions(std::move(options));
    application->start();
    // run() blocks until the application quits, so it gets its own thread and leaves the test free
    // to act as the user. Its result may be read once that thread has been joined.
    running = std::thread([this] { status = application->run(); });
    application->windowReady().wait();
    application->modeRestored().wait();
    window = shell.window();
  }
  void TearDown() override {
    source->checkGate.open();
    source->installGate.open();
    // Tests that end the application themselves have joined the thread already. For the others the
    // edits are marked as saved first, so that the quit is not held up by the question about
    // discarding them.
    if (running.joinable()) {
      application->reader().SetDirty(false);
      shell.quit();
      running.join();
    }
    // Tasks may still use the application, so they finish before it is destroyed.
    tasks::waitIdle();
    application.reset();
  }

  // Installs 1.2.0 and answers the ready view with "立即重新启动".
  void restartAfterInstalling() {
    // Scripted before the request, as the check starts right away. An ASSERT that fails in here
    // leaves this helper and not the test that called it.
    source->answerChecks(release("1.2.0"));
    application->reader().CheckForUpdates();
    ASSERT_TRUE(shell.waitForUpdateWindows(1));
    auto w = shell.updateWindows().front();
    ASSERT_TRUE(w->waitForView(UpdateViewKind::available));
    w->press("install");
    ASSERT_TRUE(w->waitForView(UpdateViewKind::ready));
    w->press("restart");
    ASSERT_TRUE(w->waitUntilClosed());
  }

  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::thread running;
  // Starts at a value other than zero, so that a zero afterwards shows that run() really returned
  // it.
  int status = -1;
};

TEST_F(UpdaterRelaunchTest, RestartingQuitsAndStartsTheSameExecutableAgain) {
  start();
  restartAfterInstalling();
  // No quit is requested by the test: the join returns because the restart itself ends the
  // application.
  running.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(shell.relaunches(), std::vector<std::string>{"/opt/Nolu.app/Contents/MacOS/nolu"});
}

TEST_F(UpdaterRelaunchTest, DecliningToDiscardEditsCancelsTheRelaunch) {
  start();
  application->reader().SetDirty(true);
  // The answer is queued ahead of time, because the question comes up in the middle of quitting,
  // when the test has no chance to respond.
  window->queueMessage(0);  // "取消": keep the edits
  restartAfterInstalling();
  // The job has asked for the quit; the UI thread has then handled it.
  tasks::waitIdle();
  shell.runOnUiThreadAndWait([] {});
  ASSERT_EQ(window->messagesShown().size(), 1u);
  // The path noted for the relaunch must be forgotten once the quit is refused; otherwise the
  // ordinary quit below would start the program again.
  EXPECT_FALSE(application->reader().relaunchPath().has_value());
  // A later, ordinary quit starts nothing.
  application->reader().SetDirty(false);
  shell.quit();
  running.join();
  EXPECT_TRUE(shell.relaunches().empty());
}

TEST_F(UpdaterRelaunchTest, TheBoundOperationsAnswerThroughTheBridge) {
  start();
  // The bridge answers through a callback, so the promise lets the test wait for it. Waiting
  // before going on also keeps the captured locals alive until the callback has run.
  std::promise<std::pair<bool, std::string>> answered;
  shell.callHandler()("Reader.UpdateStatus", "[]", {window}, [&](bool ok, std::string payload) {
    answered.set_value({ok, std::move(payload)});
  });
  const auto [ok, payload] = answered.get_future().get();
  ASSERT_TRUE(ok);
  EXPECT_EQ(
      payload,
      R"({"version":"1.0.0","configured":true,"enabled":true,"reason":"","automaticChecks":true,"lastCheck":""})");

  std::promise<bool> set;
  shell.callHandler()("Reader.SetAutomaticUpdatesCheck", "[false]", {window},
                      [&](bool ok, std::string) { set.set_value(ok); });
  ASSERT_TRUE(set.get_future().get());
  EXPECT_FALSE(application->reader().UpdateStatus().AutomaticChecks);
  // The default state file holds the changed setting and nothing else, as no check has been made
  // yet.
  EXPECT_EQ(readJson(config / "Nolu/updater.json"),
            nlohmann::json::parse(R"({"automaticChecks":false})"));

  std::promise<bool> checked;
  shell.callHandler()("Reader.CheckForUpdates", "[]", {window},
                      [&](bool ok, std::string) { checked.set_value(ok); });
  // The call is answered while the update window still waits for its button, so the caller is not
  // blocked by the user.
  ASSERT_TRUE(checked.get_future().get());
  ASSERT_TRUE(shell.waitForUpdateWindows(1));
  auto w = shell.updateWindows().front();
  ASSERT_TRUE(w->waitForView(UpdateViewKind::upToDate));
  w->press("ok");
  ASSERT_TRUE(w->waitUntilClosed());
}

}  // namespace
}  // namespace nolu
