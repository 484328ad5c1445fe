/*
 * Tests path handling that works on the text of a path, with tables of inputs and expected
 * results. The first tables cover cleaning, relative paths and the local check in paths. The later
 * ones cover the resource helpers: whether a document lies inside a root, the URL base for its
 * directory, and the escaping of one path segment.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <optional>

#include "assets/resources.h"

namespace nolu {
namespace {

struct CleanCase {
  std::string in;
  std::string out;
};

class PathsClean : public ::testing::TestWithParam<CleanCase> {};

TEST_P(PathsClean, RemovesDotsAndRepeatedSlashes) {
  EXPECT_EQ(paths::clean(GetParam().in), GetParam().out);
}

// A ".." removes the element before it, so "a/b/../c" gives "a/c". At the top of an absolute path
// it is dropped ("/a/../../b" gives "/b"), but a relative path must keep it ("a/../.." gives
// ".."). Names that merely begin with dots, such as "..a" and "...", are ordinary elements, and an
// empty path becomes ".".
INSTANTIATE_TEST_SUITE_P(
    Paths, PathsClean,
    ::testing::Values(CleanCase{"", "."}, CleanCase{".", "."}, CleanCase{"./", "."},
                      CleanCase{"/", "/"}, CleanCase{"//", "/"}, CleanCase{"a//b/", "a/b"},
                      CleanCase{"a/./b/.", "a/b"}, CleanCase{"a/b/../c", "a/c"},
                      CleanCase{"a/..", "."}, CleanCase{"a/../..", ".."},
                      CleanCase{"../../a", "../../a"}, CleanCase{"/../a", "/a"},
                      CleanCase{"/a/../../b", "/b"}, CleanCase{"..a/b", "..a/b"},
                      CleanCase{"a/.../b", "a/.../b"}));

// out is nullopt when the two texts alone cannot give an answer.
struct RelativeCase {
  std::string base;
  std::string target;
  std::optional<std::string> out;
};

class PathsRelative : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(PathsRelative, IsLexical) {
  const auto& c = GetParam();
  EXPECT_EQ(paths::relative(c.base, c.target), c.out) << c.base << " → " << c.target;
}

// Elements are compared whole, so "/ab" and "/a/b" share only the root and give "../a/b". From "a"
// to "../b" takes one step out of a and one more above it: "../../b". Mixing absolute and relative
// has no answer, nor has "../a" to "b", since the way back down would need the name of the current
// directory.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathsRelative,
    ::testing::Values(RelativeCase{"/a", "/a/b/c", "b/c"}, RelativeCase{"/a/b", "/a/c", "../c"},
                      RelativeCase{"/a", "/a", "."}, RelativeCase{"/a/b/", "/a/b/c/", "c"},
                      RelativeCase{"/", "/x", "x"}, RelativeCase{"/x", "/", ".."},
                      RelativeCase{"/ab", "/a/b", "../a/b"},
                      RelativeCase{"/a/x/../b", "/a/b/c", "c"}, RelativeCase{"a", "a/b", "b"},
                      RelativeCase{"a", "../b", "../../b"}, RelativeCase{".", "a", "a"},
                      RelativeCase{"/a", "b", std::nullopt}, RelativeCase{"a", "/b", std::nullopt},
                      RelativeCase{"../a", "b", std::nullopt}));

struct LocalCase {
  std::string path;
  bool local;
};

class PathsIsLocal : public ::testing::TestWithParam<LocalCase> {};

TEST_P(PathsIsLocal, RefusesEmptyAbsoluteAndUpward) {
  EXPECT_EQ(paths::isLocal(GetParam().path), GetParam().local) << GetParam().path;
}

// What counts is where the whole path ends up: "a/../b" stays within the start and is local, while
// "a/../../b" climbs one level above it. "..a" is a plain name, so testing for a leading ".." is
// not enough.
INSTANTIATE_TEST_SUITE_P(Paths, PathsIsLocal,
                         ::testing::Values(LocalCase{"", false}, LocalCase{"/a", false},
                                           LocalCase{"..", false}, LocalCase{"../a", false},
                                           LocalCase{"a/../..", false},
                                           LocalCase{"a/../../b", false}, LocalCase{"a", true},
                                           LocalCase{".", true}, LocalCase{"a/..", true},
                                           LocalCase{"a/../b", true}, LocalCase{"..a", true},
                                           LocalCase{"a/..b", true}));

struct InsideCase {
  std::string root;
  std::string path;
  bool inside;
};

class ResourcesInsideRoot : public ::testing::TestWithParam<InsideCase> {};

TEST_P(ResourcesInsideRoot, IsTheRootOrBelowIt) {
  const auto& c = GetParam();
  EXPECT_EQ(insideRoot(c.root, c.path), c.inside) << c.root << " ∋ " << c.path;
}

// The path is judged after its dots are resolved, so "/notes/../etc/a.md" counts as "/etc/a.md"
// and is outside. A shared prefix does not suffice, as "/notesx" shows, and a relative path is not
// inside an absolute root.
INSTANTIATE_TEST_SUITE_P(Paths, ResourcesInsideRoot,
                         ::testing::Values(InsideCase{"/notes", "/notes", true},
                                           InsideCase{"/notes", "/notes/a.md", true},
                                           InsideCase{"/notes/", "/notes/sub/../a.md", true},
                                           InsideCase{"/", "/anything/a.md", true},
                                           InsideCase{"/notes", "/notesx/a.md", false},
                                           InsideCase{"/notes", "/", false},
                                           InsideCase{"/notes", "/notes/../etc/a.md", false},
                                           InsideCase{"/notes/sub", "/notes/a.md", false},
                                           InsideCase{"/notes", "notes/a.md", false}));

struct AssetBaseCase {
  std::string root;
  std::string document;
  std::string url;
};

class ResourcesAssetBase : public ::testing::TestWithParam<AssetBaseCase> {};

TEST_P(ResourcesAssetBase, EscapesEachDirectoryBelowTheRoot) {
  const auto& c = GetParam();
  EXPECT_EQ(assetBase(c.root, c.document, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), c.url);
}

// The URL ends in a slash and leaves out the document's own name, so links in the document can
// resolve against its directory. Directories are escaped separately and the slashes between them
// stay; 图 becomes its three UTF-8 bytes, %E5%9B%BE. A trailing slash on the root makes no
// difference.
INSTANTIATE_TEST_SUITE_P(
    Paths, ResourcesAssetBase,
    ::testing::Values(
        AssetBaseCase{"/notes", "/notes/a.md",
                      "localasset://localhost/ABCDEFGHIJKLMNOPQRSTUVWXYZ/"},
        AssetBaseCase{"/notes/", "/notes/a.md",
                      "localasset://localhost/ABCDEFGHIJKLMNOPQRSTUVWXYZ/"},
        AssetBaseCase{"/notes", "/notes/2024 plans/图/a.md",
                      "localasset://localhost/ABCDEFGHIJKLMNOPQRSTUVWXYZ/2024%20plans/%E5%9B%BE/"},
        AssetBaseCase{"/", "/x/y/a.md", "localasset://localhost/ABCDEFGHIJKLMNOPQRSTUVWXYZ/x/y/"},
        AssetBaseCase{"/n", "/n/a;b,c?d%e#f$&+:=@~-._Z9/a.md",
                      "localasset://localhost/ABCDEFGHIJKLMNOPQRSTUVWXYZ/"
                      "a%3Bb%2Cc%3Fd%25e%23f$&+:=@~-._Z9/"}));

TEST(ResourcesEscape, KeepsOnlyUnreservedAndSubDelimiters) {
  // A slash within a segment must become %2F, or the one segment would read as two.
  EXPECT_EQ(escapePathSegment("a b/c"), "a%20b%2Fc");
  // Escaping works on single bytes with two uppercase hex digits, including bytes that are not
  // valid UTF-8.
  EXPECT_EQ(escapePathSegment("\x01\x7F\xFF"), "%01%7F%FF");
  EXPECT_EQ(escapePathSegment(""), "");
}

}  // namespace
}  // namespace nolu
