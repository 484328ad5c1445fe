// The application descriptor and whether updates are enabled: each condition
// alone turns them off, and the real probe of a writable folder.
#include "updates/descriptor.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"

namespace nolu::updates {
namespace {

// The expected values come from the NOLU_TEST_* macros, so the test target has to be given the
// same settings as the code it links. The last check compares configured() with the two fields
// instead of a fixed answer, so it holds for builds with an update URL and key and for builds
// without them.
TEST(UpdateDescriptor, BuiltinCarriesTheBuildSettings) {
  const Descriptor& d = builtinDescriptor();
  EXPECT_EQ(d.name, "Nolu");
  EXPECT_EQ(d.version, NOLU_TEST_VERSION);
  EXPECT_EQ(d.url, NOLU_TEST_UPDATE_URL);
  EXPECT_EQ(d.publicKey, NOLU_TEST_UPDATE_PUBLIC_KEY);
  EXPECT_EQ(configured(d), !d.url.empty() && !d.publicKey.empty());
}

TEST(UpdateDescriptor, FeedUrlNamesThisPlatform) {
  Descriptor d{"Nolu", "1.0.0", "https://updates.example.test/nolu", "key"};
  EXPECT_EQ(feedUrl(d), "https://updates.example.test/nolu/update-linux-amd64.json");
  // A base URL with a trailing slash has to give the same address, not one with "//" before the
  // file name.
  d.url += "/";
  EXPECT_EQ(feedUrl(d), "https://updates.example.test/nolu/update-linux-amd64.json");
}

TEST(UpdateDescriptor, UserAgentEndsWithNameAndVersion) {
  const Descriptor d{"Nolu", "2.3.4", "https://u.test/nolu", "key"};
  const std::string agent = userAgent(d);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The
  // updater's own version after the slash is left open, but it may hold no space, because the next
  // check cuts at the first one.
  EXPECT_EQ(agent.rfind("nolu-updater/", 0), 0u) << agent;
  EXPECT_EQ(agent.substr(agent.find(' ')), " Nolu/2.3.4");
}

TEST(UpdateDescriptor, ConfiguredNeedsUrlAndKey) {
  EXPECT_TRUE(configured({"Nolu", "1.0.0", "https://u.test/nolu", "key"}));
  EXPECT_FALSE(configured({"Nolu", "1.0.0", "", "key"}));
  EXPECT_FALSE(configured({"Nolu", "1.0.0", "https://u.test/nolu", ""}));
}

struct BundleCase {
  const char* executable;
  const char* bundle;  // nullptr: not inside a bundle
};

class BundleOfExecutable : public ::testing::TestWithParam<BundleCase> {};

TEST_P(BundleOfExecutable, FindsTheBundleThreeLevelsUp) {
  const auto found = bundleOfExecutable(GetParam().executable);
  if (GetParam().bundle) {
    EXPECT_EQ(found, std::optional<std::string>(GetParam().bundle));
  } else {
    // The streamed *found is evaluated only when the check fails, which is when the optional holds
    // a value.
    EXPECT_FALSE(found.has_value()) << *found;
  }
}

// The refused paths each break one part of the shape <name>.app/Contents/MacOS/<program>: no
// ".app" ending, nothing before ".app", another folder in place of Contents or MacOS, one level
// too many or too few, a relative path, an empty one. Spaces in the name and a bundle directly
// under "/" are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleOfExecutable,
    ::testing::Values(
        BundleCase{"/opt/Nolu.app/Contents/MacOS/nolu", "/opt/Nolu.app"},
        BundleCase{"/home/a/Apps/My Nolu.app/Contents/MacOS/nolu", "/home/a/Apps/My Nolu.app"},
        BundleCase{"/Nolu.app/Contents/MacOS/nolu", "/Nolu.app"},
        BundleCase{"/usr/bin/nolu", nullptr}, BundleCase{"/opt/Nolu/Contents/MacOS/nolu", nullptr},
        BundleCase{"/opt/.app/Contents/MacOS/nolu", nullptr},
        BundleCase{"/opt/Nolu.app/Contents/bin/nolu", nullptr},
        BundleCase{"/opt/Nolu.app/Resources/MacOS/nolu", nullptr},
        BundleCase{"/opt/Nolu.app/Contents/MacOS/sub/nolu", nullptr},
        BundleCase{"/opt/Nolu.app/Contents/MacOS", nullptr},
        BundleCase{"Nolu.app/Contents/MacOS/nolu", nullptr}, BundleCase{"", nullptr}));

struct EnabledCase {
  const char* name;
  bool configured;
  bool release;
  const char* executable;
  // What the fake probe answers; enabled is the result expected from updatesEnabled().
  bool writable;
  bool enabled;
};

void PrintTo(const EnabledCase& c, std::ostream* os) { *os << c.name; }

class UpdatesEnabled : public ::testing::TestWithParam<EnabledCase> {};

TEST_P(UpdatesEnabled, NeedsEveryCondition) {
  const EnabledCase& c = GetParam();
  std::vector<std::string> probed;
  InstallationFacts facts{c.configured, c.release, c.executable, [&](const std::string& dir) {
                            probed.push_back(dir);
                            return c.writable;
                          }};
  EXPECT_EQ(updatesEnabled(facts), c.enabled);
  // Only the folder that holds the bundle is ever tried.
  for (const auto& dir : probed) EXPECT_EQ(dir, "/opt/apps");
}

// Each case after "All" changes a single input, so a failure points at the condition that was
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatesEnabled,
    ::testing::Values(EnabledCase{"All", true, true, "/opt/apps/Nolu.app/Contents/MacOS/nolu", true,
                                  true},
                      EnabledCase{"NotConfigured", false, true,
                                  "/opt/apps/Nolu.app/Contents/MacOS/nolu", true, false},
                      EnabledCase{"DevelopmentBuild", true, false,
                                  "/opt/apps/Nolu.app/Contents/MacOS/nolu", true, false},
                      EnabledCase{"NotInBundle", true, true, "/opt/apps/nolu", true, false},
                      EnabledCase{"UnknownExecutable", true, true, "", true, false},
                      EnabledCase{"FolderNotWritable", true, true,
                                  "/opt/apps/Nolu.app/Contents/MacOS/nolu", false, false}),
    [](const ::testing::TestParamInfo<EnabledCase>& info) { return std::string(info.param.name); });

TEST(UpdatesEnabled, WithoutProbeIsOff) {
  // The empty braces make an empty std::function. Calling it would throw, so updatesEnabled() has
  // to test for it and answer false.
  InstallationFacts facts{true, true, "/opt/apps/Nolu.app/Contents/MacOS/nolu", {}};
  EXPECT_FALSE(updatesEnabled(facts));
}

TEST(UpdatesEnabled, ProbeCreatesAndRemovesADirectory) {
  testing::TempDir dir;
  EXPECT_TRUE(canCreateTemporaryDirectoryIn(dir.path()));
  // An empty folder after a successful probe shows that the probe removed what it had created.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_FALSE(canCreateTemporaryDirectoryIn(dir / "missing"));
  dir.write("file", "x");
  EXPECT_FALSE(canCreateTemporaryDirectoryIn(dir / "file"));
}

TEST(UpdatesEnabled, ThisTestProgramIsNotABundle) {
  const InstallationFacts facts = currentInstallation(builtinDescriptor());
  // On Linux /proc/self/exe is a link to the running program; canonical() resolves it to the real
  // path that facts.executable must hold.
  EXPECT_EQ(facts.executable, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(facts.releaseBuild, releaseBuild());
  EXPECT_FALSE(updatesEnabled(facts));
}

}  // namespace
}  // namespace nolu::updates
