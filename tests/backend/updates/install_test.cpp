// Installing over a temporary "Nolu.app": a good signed package replaces the
// bundle; a tampered package, a hostile archive, a wrong version or a failed
// swap leave it exactly as it was; the work directory never stays behind.
#include "updates/install.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.h"
#include "update_fixtures.h"
#include "updates/extract.h"

namespace nolu::updates {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::LoopbackServer;
using testing::SigningKey;
using testing::TempDir;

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

  // Only the bundle is left beside it: no work directory, no old bundle.
  void expectNothingBeside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(apps.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Nolu.app"});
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
