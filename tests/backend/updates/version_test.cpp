// Ordering of release versions: every rule of the comparison, both ways round.
#include "updates/version.h"

#include <gtest/gtest.h>

namespace nolu::updates {
namespace {

struct VersionCase {
  const char* a;
  const char* b;
  int order;  // the sign of compareVersions(a, b)
};

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

int sign(int v) { return (v > 0) - (v < 0); }

TEST_P(VersionOrder, ComparesBothWaysRound) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(sign(compareVersions(c.a, c.b)), c.order) << c.a << " vs " << c.b;
  EXPECT_EQ(sign(compareVersions(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, VersionOrder,
    ::testing::Values(
        // one leading "v" is dropped, only one
        VersionCase{"v1.0.1", "1.0.0", 1}, VersionCase{"v1.0.0", "1.0.0", 0},
        VersionCase{"vv1.0.0", "1.0.0", 1},
        // build metadata after "+" is dropped
        VersionCase{"1.0.0+build5", "1.0.0", 0}, VersionCase{"1.0.0+a", "1.0.0+b", 0},
        VersionCase{"1.0.0-rc.1+x", "1.0.0-rc.1", 0},
        // numeric fields compare as numbers, of any length
        VersionCase{"1.10.0", "1.9.9", 1}, VersionCase{"2.0.0", "10.0.0", -1},
        VersionCase{"1.0.99999999999999999999", "1.0.99999999999999999998", 1},
        VersionCase{"1.01.0", "1.1.0", 0},
        // equal versions
        VersionCase{"1.0.0", "1.0.0", 0}, VersionCase{"1.2.0-beta.2", "1.2.0-beta.2", 0},
        // a release is newer than any of its pre-releases; a bare "-" has none
        VersionCase{"1.2.0", "1.2.0-beta.2", 1}, VersionCase{"1.2.0", "1.2.0-", 0},
        // pre-releases compare field by field
        VersionCase{"1.2.0-beta.10", "1.2.0-beta.2", 1},
        VersionCase{"1.2.0-beta.2", "1.2.0-alpha.9", 1},
        VersionCase{"1.2.0-beta", "1.2.0-beta.1", -1}, VersionCase{"1.2.0-1", "1.2.0-alpha", -1},
        // a core that runs out of fields first is smaller
        VersionCase{"1.0", "1.0.1", -1}, VersionCase{"1", "1.0", -1},
        // an empty field is smaller than a present one
        VersionCase{"1..0", "1.0.0", -1}, VersionCase{"", "0", -1},
        // an integer field is smaller than a non-integer one
        VersionCase{"1.9", "1.x", -1}, VersionCase{"1.2a", "1.10", 1},
        // two non-integer fields compare as bytes
        VersionCase{"1.b", "1.a", 1}, VersionCase{"1.B", "1.a", -1},
        // the pre-release starts at the first "-" only
        VersionCase{"1.0.0-a-b", "1.0.0-a-a", 1}));

}  // namespace
}  // namespace nolu::updates
