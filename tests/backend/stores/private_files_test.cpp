// The program's own files in the user-data directory are the user's alone,
// whatever the umask allows other files: each is written 0600 in a folder
// that is 0700, even under a umask that would let anyone read and write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "fixtures.h"
#include "stores/preferences.h"
#include "stores/recent.h"
#include "stores/recovery.h"
#include "updates/state.h"

namespace nolu {
namespace {

using testing::modeOf;
using testing::TempDir;

struct PrivateCase {
  const char* name;
  // Writes the file under folder (which it may have to make); its path.
  std::function<std::string(const std::string& folder)> write;
};

void PrintTo(const PrivateCase& c, std::ostream* os) { *os << c.name; }

class PrivateFile : public ::testing::TestWithParam<PrivateCase> {};

TEST_P(PrivateFile, IsTheUsersAloneUnderAnyUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    TempDir dir;
    const std::string folder = dir / "Nolu";
    const mode_t old = ::umask(mask);
    const std::string path = GetParam().write(folder);
    ::umask(old);
    EXPECT_EQ(modeOf(path), 0600u) << "umask 0" << std::oct << mask;
    EXPECT_EQ(modeOf(folder), 0700u) << "umask 0" << std::oct << mask;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, PrivateFile,
    ::testing::Values(
        PrivateCase{"Preferences",
                    [](const std::string& folder) {
                      const std::string path = folder + "/preferences.json";
                      EXPECT_TRUE(writePreferences(path, false).ok());
                      return path;
                    }},
        PrivateCase{"Recent",
                    [](const std::string& folder) {
                      const std::string path = folder + "/recent.json";
                      RecentStore store(path);
                      EXPECT_TRUE(store.add("/docs/a.md").ok());
                      return path;
                    }},
        PrivateCase{"RecoveryDraft",
                    [](const std::string& folder) {
                      // The drafts' folder is the one that must be private.
                      RecoveryStore store(folder);
                      EXPECT_TRUE(store.put({"draft-0123456789", "a.md", "", "text", "", ""}).ok());
                      return *store.path("draft-0123456789");
                    }},
        PrivateCase{"UpdaterState",
                    [](const std::string& folder) {
                      EXPECT_TRUE(makeDirectories(folder).ok());
                      const std::string path = folder + "/updater.json";
                      UpdaterState state;
                      state.automaticChecks = false;
                      EXPECT_TRUE(writeUpdaterState(path, state).ok());
                      return path;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nolu
