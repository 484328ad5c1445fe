// Installing over a temporary "Nolu.app": a good signed package replaces the
// bundle; a tampered package, a hostile archive, a wrong version or a failed
// swap leave it exactly as it was; the work directory never stays behind.
// A process killed at any step leaves a whole bundle at its path, and what it
// left beside it is swept by the next installation or start.
#include "updates/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/paths.h"
#include "fixtures.h"
#include "update_fixtures.h"
#include "updates/extract.h"

namespace nolu::updates {
namespace {

namespace fs = std::filesystem;
using install_testing::Step;
using testing::ArchiveEntry;
using testing::LoopbackServer;
using testing::SigningKey;
using testing::TempDir;

// Makes levels nested folders "d" below root, one open at a time (the path
// soon outgrows what the system takes in one piece).
void makeDeepTree(const std::string& root, int levels) {
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(dir, "d", 0755), 0);
    const int child = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(child, 0);
    ::close(dir);
    dir = child;
  }
  const int f = ::openat(dir, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(f, 0);
  ::close(f);
  ::close(dir);
}

// Runs fn in a child process whose descriptors are limited to maxFiles; its
// exit status (0 when fn returned true).
int inChildWithFewDescriptors(rlim_t maxFiles, const std::function<bool()>& fn) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{maxFiles, maxFiles};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    ::_exit(fn() ? 0 : 1);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  return status;
}

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::makeBundle(apps.path(), "Nolu.app", "1.0.0");
    before = testing::treeSnapshot(bundle);
  }

  Descriptor descriptor() const {
    return {"Nolu", "1.0.0", server.url("/nolu"), signer.publicBase64()};
  }

  // Serves entries as the full package of a feed for version, signed by key.
  Feed publish(const std::vector<ArchiveEntry>& entries, const std::string& version,
               const SigningKey& key) {
    const std::string path = packages / ("Nolu-" + version + ".tar.gz");
    testing::writeArchive(path, entries);
    const std::string bytes = testing::readFile(path);
    server.serve("/nolu/Nolu-" + version + ".tar.gz", testing::ok(bytes));
    Feed feed;
    feed.version = version;
    feed.full = {server.url("/nolu/Nolu-" + version + ".tar.gz"),
                 static_cast<std::int64_t>(bytes.size()), key.sign(bytes)};
    return feed;
  }
  Feed publish(const std::vector<ArchiveEntry>& entries, const std::string& version) {
    return publish(entries, version, signer);
  }

  Status run(const Feed& feed, const DeltaApplier& applyDelta = {}) {
    return install(descriptor(), feed, bundle, cancel, {}, applyDelta);
  }

  // The names beside the bundle, sorted.
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(apps.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Only the bundle is left beside it: no work directory, no old bundle.
  void expectNothingBeside() const { EXPECT_EQ(beside(), std::vector<std::string>{"Nolu.app"}); }

  void TearDown() override {
    install_testing::watch(nullptr);
    install_testing::withoutExchange(false);
  }

  LoopbackServer server;
  SigningKey signer;
  TempDir apps;
  TempDir packages;
  std::string bundle = apps / "Nolu.app";
  std::string before;
  CancelToken cancel;
};

TEST_F(UpdateInstall, GoodPackageReplacesTheBundle) {
  const Feed feed = publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0");
  const Status s = run(feed);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(testing::readFile(bundle + "/Contents/MacOS/nolu"), "new program");
  EXPECT_EQ(testing::readFile(bundle + "/Contents/Resources/icon.png"), "icon");
  auto version = bundleVersion(bundle);
  ASSERT_TRUE(version.ok()) << version.message();
  EXPECT_EQ(*version, "1.1.0");
  EXPECT_EQ(fs::read_symlink(bundle + "/Contents/Resources/current"), "../MacOS/nolu");
  expectNothingBeside();
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().back().userAgent, userAgent(descriptor()));
}

TEST_F(UpdateInstall, BundleWithAnotherNameTakesTheRunningName) {
  const Feed feed = publish(testing::bundleEntries("Nolu 1.1.app", "1.1.0"), "1.1.0");
  const Status s = run(feed);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(testing::readFile(bundle + "/Contents/MacOS/nolu"), "new program");
  expectNothingBeside();
}

TEST_F(UpdateInstall, TamperedPackageLeavesTheBundle) {
  Feed feed = publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0");
  // Same size, one byte changed after signing.
  std::string bytes = testing::readFile(packages / "Nolu-1.1.0.tar.gz");
  bytes[bytes.size() / 2] ^= 1;
  server.serve("/nolu/Nolu-1.1.0.tar.gz", testing::ok(bytes));
  const Status s = run(feed);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "installing the update: the update is not signed with the app's key");
  EXPECT_EQ(testing::treeSnapshot(bundle), before);
  expectNothingBeside();
}

TEST_F(UpdateInstall, PackageSignedByAnotherKeyLeavesTheBundle) {
  SigningKey other;
  const Feed feed = publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0", other);
  const Status s = run(feed);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "installing the update: the update is not signed with the app's key");
  EXPECT_EQ(testing::treeSnapshot(bundle), before);
  expectNothingBeside();
}

TEST_F(UpdateInstall, InvalidPublicKeyFailsFirst) {
  const Feed feed = publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0");
  Descriptor d = descriptor();
  d.publicKey = "not a key";
  const Status s = install(d, feed, bundle, cancel, {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "installing the update: invalid update public key");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(testing::treeSnapshot(bundle), before);
}

struct RefusedCase {
  const char* name;
  std::vector<ArchiveEntry> entries;
  std::string message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedPackage : public UpdateInstall, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPackage, LeavesTheRunningBundleUnchanged) {
  const Feed feed = publish(GetParam().entries, "1.1.0");
  const Status s = run(feed);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "installing the update: " + GetParam().message);
  EXPECT_EQ(testing::treeSnapshot(bundle), before);
  expectNothingBeside();
}

// "d/" levels times.
std::string nestedPath(int levels) {
  std::string path;
  for (int i = 0; i < levels; ++i) path += "d/";
  return path;
}

std::vector<ArchiveEntry> goodWith(std::vector<ArchiveEntry> extra) {
  auto entries = testing::bundleEntries("Nolu.app", "1.1.0");
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPackage,
    ::testing::Values(
        RefusedCase{"ClimbsOut", goodWith({testing::file("../Nolu.app/evil", "x")}),
                    R"(invalid path in update archive: "../Nolu.app/evil")"},
        RefusedCase{"AbsolutePath", goodWith({testing::file("/tmp/nolu-evil", "x")}),
                    R"(invalid path in update archive: "/tmp/nolu-evil")"},
        RefusedCase{"AbsoluteLink", goodWith({testing::symlink("Nolu.app/l", "/etc")}),
                    R"(update archive link "Nolu.app/l" points outside the app)"},
        RefusedCase{"EscapingLink",
                    goodWith({testing::symlink("Nolu.app/l", "../../Nolu.app/Contents")}),
                    R"(update archive link "Nolu.app/l" points outside the app)"},
        RefusedCase{"ChainOfLinks",
                    goodWith({testing::symlink("Nolu.app/Contents/up", ".."),
                              testing::symlink("Nolu.app/esc", "Contents/up/../../..")}),
                    R"(update archive link "Nolu.app/esc" points outside the app)"},
        RefusedCase{"ThroughALink",
                    goodWith({testing::symlink("Nolu.app/l", "Contents"),
                              testing::file("Nolu.app/l/MacOS/extra", "x")}),
                    R"(update archive entry "Nolu.app/l/MacOS/extra" passes through a link)"},
        RefusedCase{"Fifo",
                    goodWith({{"Nolu.app/pipe", testing::ArchiveEntry::Kind::fifo, "", 0644}}),
                    R"(unsupported entry in update archive: "Nolu.app/pipe")"},
        RefusedCase{"HardLink",
                    goodWith({{"Nolu.app/h", testing::ArchiveEntry::Kind::hardlink,
                               "Nolu.app/Contents/version", 0644}}),
                    R"(unsupported entry in update archive: "Nolu.app/h")"},
        RefusedCase{"TwoBundles",
                    [] {
                      auto entries = testing::bundleEntries("Nolu.app", "1.1.0");
                      auto second = testing::bundleEntries("Other.app", "1.1.0");
                      entries.insert(entries.end(), second.begin(), second.end());
                      return entries;
                    }(),
                    "the update holds no app bundle"},
        RefusedCase{"NoBundle",
                    {testing::directory("Nolu"), testing::file("Nolu/x", "x")},
                    "the update holds no app bundle"},
        RefusedCase{"BundleAndAFile", goodWith({testing::file("README", "x")}),
                    "the update holds no app bundle"},
        RefusedCase{"BundleIsALink",
                    {testing::symlink("Nolu.app", ".")},
                    R"(update archive link "Nolu.app" points outside the app)"},
        RefusedCase{
            "BundleIsAFile", {testing::file("Nolu.app", "x")}, "the update holds no app bundle"},
        RefusedCase{"OtherVersion", testing::bundleEntries("Nolu.app", "1.0.9"),
                    "the update's bundle holds version 1.0.9, not 1.1.0"},
        RefusedCase{"NoVersion",
                    {testing::directory("Nolu.app"), testing::directory("Nolu.app/Contents")},
                    "the update's bundle does not state its version"},
        RefusedCase{
            "NestedTooDeeply", goodWith({testing::file("Nolu.app/" + nestedPath(70) + "x", "x")}),
            R"(update archive entry "Nolu.app/)" + nestedPath(70) + R"(x" is nested too deeply)"},
        RefusedCase{
            "NameTooLong", goodWith({testing::file("Nolu.app/" + std::string(2000, 'n'), "x")}),
            R"(update archive entry name is too long: "Nolu.app/)" + std::string(55, 'n') + "\"…"},
        RefusedCase{"VersionIsALink",
                    {testing::directory("Nolu.app"), testing::directory("Nolu.app/Contents"),
                     testing::file("Nolu.app/v", "1.1.0"),
                     testing::symlink("Nolu.app/Contents/version", "../v")},
                    "the update's bundle does not state its version"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(UpdateInstall, SetuidFileIsInstalledWithoutTheBit) {
  auto entries = testing::bundleEntries("Nolu.app", "1.1.0");
  entries.push_back(testing::file("Nolu.app/Contents/MacOS/helper", "helper", 06755));
  const Status s = run(publish(entries, "1.1.0"));
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(fs::status(bundle + "/Contents/MacOS/helper").permissions(), fs::perms(0755));
}

TEST_F(UpdateInstall, FailedSwapPutsTheOldBundleBack) {
  const Feed feed = publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0");
  install_testing::failMovingNewBundle(true);
  const Status s = run(feed);
  install_testing::failMovingNewBundle(false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(),
            "installing the update: cannot move the new app into place: 读写设备时出错");
  EXPECT_EQ(testing::treeSnapshot(bundle), before);
  expectNothingBeside();
}

TEST_F(UpdateInstall, TwoRenamesWhereTheFileSystemCannotExchange) {
  install_testing::withoutExchange(true);
  const Feed feed = publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0");
  install_testing::failMovingNewBundle(true);
  const Status failed = run(feed);
  install_testing::failMovingNewBundle(false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(),
            "installing the update: cannot move the new app into place: 读写设备时出错");
  EXPECT_EQ(testing::treeSnapshot(bundle), before);
  expectNothingBeside();

  std::vector<Step> steps;
  install_testing::watch([&](Step step, const std::string&) {
    if (step != Step::flushed) steps.push_back(step);
  });
  const Status s = run(feed);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(testing::readFile(bundle + "/Contents/MacOS/nolu"), "new program");
  EXPECT_EQ(steps, (std::vector<Step>{Step::unpacked, Step::movedAside, Step::swapped,
                                      Step::published, Step::removed}));
  expectNothingBeside();
}

// An administrator's bundle that only its group may enter stays that way.
TEST_F(UpdateInstall, TheBundleKeepsItsPermissions) {
  ASSERT_EQ(::chmod(bundle.c_str(), 0750), 0);
  const Status s = run(publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0"));
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(testing::readFile(bundle + "/Contents/MacOS/nolu"), "new program");
  EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0750));
}

// Every file and folder of the new bundle reaches stable storage before it
// takes the bundle's place, and the folder holding the bundle before the old
// one is removed: a power cut at any point leaves a whole bundle at the path.
TEST_F(UpdateInstall, EverythingIsFlushedBeforeTheSwapAndTheSwapBeforeTheOldBundleGoes) {
  std::vector<std::pair<Step, std::string>> seen;
  install_testing::watch(
      [&](Step step, const std::string& path) { seen.emplace_back(step, path); });
  const Status s = run(publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0"));
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_FALSE(seen.empty());
  ASSERT_EQ(seen.front().first, Step::unpacked);
  const std::string fresh = seen.front().second;

  std::set<std::string> flushed;
  std::size_t i = 1;
  for (; i < seen.size() && seen[i].first == Step::flushed; ++i) flushed.insert(seen[i].second);
  // The files and folders of the installed bundle, as they were unpacked.
  std::set<std::string> wanted{fresh, paths::dir(fresh)};
  for (const auto& e : fs::recursive_directory_iterator(bundle)) {
    if (e.is_symlink()) continue;
    wanted.insert(fresh + "/" + fs::relative(e.path(), bundle).string());
  }
  EXPECT_EQ(flushed, wanted);
  const std::vector<std::pair<Step, std::string>> rest(seen.begin() + i, seen.end());
  EXPECT_EQ(rest,
            (std::vector<std::pair<Step, std::string>>{
                {Step::swapped, bundle}, {Step::published, apps.path()}, {Step::removed, fresh}}));
  expectNothingBeside();
}

struct KillCase {
  const char* name;
  Step step;
  int nth;             // killed the nth time the step is reached
  bool renames;        // the swap by two renames
  bool installed;      // the new bundle is at the path afterwards
  bool thenInstall;    // the next installation tidies up, rather than a start
  bool empty = false;  // nothing is at the path until the sweep puts the old bundle back
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledInstall : public UpdateInstall, public ::testing::WithParamInterface<KillCase> {};

// The installation runs in a child killed at one step. A whole bundle is at
// the path (the old one or the new one, as it would be installed), it states
// its version, and what the child left beside it is gone after the next
// installation or the next start.
TEST_P(KilledInstall, LeavesAWholeBundleAndTheNextRunSweeps) {
  const KillCase& c = GetParam();
  const Feed feed = publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0");
  TempDir reference;
  testing::makeBundle(reference.path(), "Nolu.app", "1.0.0");
  ASSERT_TRUE(install(descriptor(), feed, reference / "Nolu.app", cancel, {}).ok());
  const std::string installed = testing::treeSnapshot(reference / "Nolu.app");

  install_testing::withoutExchange(c.renames);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int reached = 0;
    install_testing::watch([&](Step step, const std::string&) {
      if (step == c.step && ++reached == c.nth) ::raise(SIGKILL);
    });
    (void)run(feed);
    ::_exit(7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed at its step: " << status;
  if (c.empty) {
    // The one window two renames leave: a start (of another copy) or a
    // sweep repairs it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(bundle)));
    sweep(bundle);
  }
  EXPECT_EQ(testing::treeSnapshot(bundle), c.installed ? installed : before);
  auto version = bundleVersion(bundle);
  ASSERT_TRUE(version.ok()) << version.message();
  EXPECT_EQ(*version, c.installed ? "1.1.0" : "1.0.0");
  if (c.step != Step::removed && !c.empty) {
    EXPECT_GT(beside().size(), 1u) << "the child left nothing";
  }

  if (c.thenInstall) {
    const Status again = run(feed);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(testing::treeSnapshot(bundle), installed);
  } else {
    sweep(bundle);
    EXPECT_EQ(testing::treeSnapshot(bundle), c.installed ? installed : before);
  }
  expectNothingBeside();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledInstall,
    ::testing::Values(KillCase{"Unpacked", Step::unpacked, 1, false, false, false},
                      KillCase{"FlushingTheFirst", Step::flushed, 1, false, false, true},
                      KillCase{"FlushingTheFifth", Step::flushed, 5, false, false, false},
                      KillCase{"Swapped", Step::swapped, 1, false, true, false},
                      KillCase{"SwappedThenInstalled", Step::swapped, 1, false, true, true},
                      KillCase{"Published", Step::published, 1, false, true, false},
                      KillCase{"OldRemoved", Step::removed, 1, false, true, false},
                      KillCase{"RenamesMovedAside", Step::movedAside, 1, true, false, false, true},
                      KillCase{"RenamesSwapped", Step::swapped, 1, true, true, false},
                      KillCase{"RenamesPublished", Step::published, 1, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// What interrupted installations of this bundle left goes, however deep, and
// nothing else does; the sweep runs with fewer descriptors than the levels.
TEST_F(UpdateInstall, TheSweepRemovesWhatInterruptedInstallationsLeftAndNothingElse) {
  fs::create_directories(apps / ".Nolu.app.update-a1b2c3/app");
  makeDeepTree(apps / ".Nolu.app.update-a1b2c3/app", 3000);
  testing::makeBundle(apps.path(), ".Nolu.app.old-4242", "0.9.0");
  for (const char* other : {".Other.app.update-x", "Nolu.app.update-y", ".Nolu.app.updates"}) {
    fs::create_directories(apps / other);
  }
  apps.write("notes.txt", "mine");
  EXPECT_EQ(inChildWithFewDescriptors(64,
                                      [&] {
                                        sweep(bundle);
                                        return true;
                                      }),
            0);
  EXPECT_EQ(beside(), (std::vector<std::string>{".Nolu.app.updates", ".Other.app.update-x",
                                                "Nolu.app", "Nolu.app.update-y", "notes.txt"}));
  EXPECT_EQ(testing::treeSnapshot(bundle), before);
}

// While one installation runs (it holds the lock on the bundle's folder),
// another one is refused and a sweep leaves its work alone.
TEST_F(UpdateInstall, AnInstallationUnderWayKeepsOthersAway) {
  fs::create_directories(apps / ".Nolu.app.update-running");
  const int folder = ::open(apps.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  sweep(bundle);
  EXPECT_TRUE(fs::exists(apps / ".Nolu.app.update-running"));
  const Status s = run(publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "installing the update: another copy of the app is installing an update");
  EXPECT_EQ(testing::treeSnapshot(bundle), before);
  ::close(folder);
  sweep(bundle);
  expectNothingBeside();
}

TEST_F(UpdateInstall, MissingRunningBundleIsReported) {
  const Feed feed = publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0");
  const Status s = install(descriptor(), feed, apps / "missing/Nolu.app", cancel, {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(),
            "installing the update: the running app is not at " + (apps / "missing/Nolu.app"));
}

TEST_F(UpdateInstall, CancelledInstallEndsWithTheCancelError) {
  const Feed feed = publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0");
  cancel.cancel();
  const Status s = run(feed);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), kCancelled);
  EXPECT_EQ(testing::treeSnapshot(bundle), before);
  expectNothingBeside();
}

// ---- deltas ---------------------------------------------------------------

// Builds the new bundle by copying the delta's own archive in as the full
// tree, or fails with "delta refused".
struct FakeDelta {
  bool succeed = true;
  std::vector<std::string> seen;  // the delta files and running bundles it was given

  DeltaApplier applier() {
    return [this](const std::string& file, const std::string& running, const std::string& app,
                  const CancelToken& cancel) -> Status {
      seen.push_back(testing::readFile(file));
      seen.push_back(running);
      if (!succeed) return fail("delta refused");
      return extractArchive(file, app, cancel);
    };
  }
};

TEST_F(UpdateInstall, DeltaFromTheRunningVersionIsPreferred) {
  Feed feed =
      publish(testing::bundleEntries("Nolu.app", "1.1.0", "from the full package"), "1.1.0");
  const Feed delta = publish(testing::bundleEntries("Nolu.app", "1.1.0", "from the delta"), "d");
  feed.deltas = {{"0.9.0", {server.url("/nolu/none"), 10, "c2ln"}},
                 {"1.0.0", delta.full},
                 {"1.0.0", {server.url("/nolu/second"), 10, "c2ln"}}};
  FakeDelta fake;
  const Status s = run(feed, fake.applier());
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(testing::readFile(bundle + "/Contents/MacOS/nolu"), "from the delta");
  ASSERT_EQ(fake.seen.size(), 2u);
  EXPECT_EQ(fake.seen[0], testing::readFile(packages / "Nolu-d.tar.gz"));
  EXPECT_EQ(fake.seen[1], bundle);
  for (const auto& r : server.requests()) {
    EXPECT_NE(r.path, "/nolu/Nolu-1.1.0.tar.gz");
    EXPECT_NE(r.path, "/nolu/none");
    EXPECT_NE(r.path, "/nolu/second");
  }
  expectNothingBeside();
}

TEST_F(UpdateInstall, FailedDeltaFallsBackToTheFullPackage) {
  Feed feed =
      publish(testing::bundleEntries("Nolu.app", "1.1.0", "from the full package"), "1.1.0");
  const Feed delta = publish(testing::bundleEntries("Nolu.app", "1.1.0", "from the delta"), "d");
  SigningKey other;
  const std::vector<std::pair<const char*, std::pair<Package, bool>>> cases = {
      {"applier fails", {delta.full, false}},
      {"delta badly signed", {{delta.full.url, delta.full.size, other.sign("x")}, true}},
      {"delta missing", {{server.url("/nolu/missing"), 10, "c2ln"}, true}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(bundle);
    testing::makeBundle(apps.path(), "Nolu.app", "1.0.0");
    feed.deltas = {{"1.0.0", c.first}};
    FakeDelta fake;
    fake.succeed = c.second;
    const Status s = run(feed, fake.applier());
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(testing::readFile(bundle + "/Contents/MacOS/nolu"), "from the full package");
    expectNothingBeside();
  }
}

TEST_F(UpdateInstall, DeltaWithAnotherVersionFallsBack) {
  Feed feed =
      publish(testing::bundleEntries("Nolu.app", "1.1.0", "from the full package"), "1.1.0");
  const Feed delta = publish(testing::bundleEntries("Nolu.app", "1.0.5", "from the delta"), "d");
  feed.deltas = {{"1.0.0", delta.full}};
  FakeDelta fake;
  const Status s = run(feed, fake.applier());
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(fake.seen.size(), 2u);
  EXPECT_EQ(testing::readFile(bundle + "/Contents/MacOS/nolu"), "from the full package");
}

TEST_F(UpdateInstall, DeltasAreNotFetchedWithoutAnApplier) {
  Feed feed = publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0");
  feed.deltas = {{"1.0.0", {server.url("/nolu/delta"), 10, "c2ln"}}};
  const Status s = run(feed);
  ASSERT_TRUE(s.ok()) << s.message();
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/nolu/delta");
}

TEST_F(UpdateInstall, CheckThenInstallEndToEnd) {
  const Feed published = publish(testing::bundleEntries("Nolu.app", "1.1.0"), "1.1.0");
  server.serve("/nolu/update-linux-amd64.json",
               testing::ok(R"({"version":"1.1.0","notes":"new","url":")" + published.full.url +
                           R"(","size":)" + std::to_string(published.full.size) +
                           R"(,"signature":")" + published.full.signature + R"("})"));
  auto release = checkFeed(descriptor(), cancel);
  ASSERT_TRUE(release.ok()) << release.message();
  ASSERT_TRUE(release->has_value());
  std::vector<std::int64_t> progress;
  const Status s = install(descriptor(), (*release)->feed, bundle, cancel,
                           [&](std::int64_t got, std::int64_t total) {
                             EXPECT_EQ(total, published.full.size);
                             progress.push_back(got);
                           });
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), published.full.size);
  auto version = bundleVersion(bundle);
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(*version, "1.1.0");
}

}  // namespace
}  // namespace nolu::updates
