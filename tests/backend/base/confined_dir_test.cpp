/*
 * Checks that paths looked up through a ConfinedDir stay beneath its root, with the kernel
 * resolution and the walk resolution held to the same answers. Each test builds a fresh tree of
 * files and links, opens its root and asks for entries by relative path. The lookup tests compare
 * the entry reached with the one a plain stat finds, or the message with the expected errno text.
 * The remaining tests cover O_NOFOLLOW, reading through a link, roots that cannot be opened and
 * the ownership of descriptors.
 */
#include "base/confined_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "base/system_error.h"
#include "fixtures.h"

namespace nolu {
namespace {

using Resolution = ConfinedDir::Resolution;
using testing::TempDir;

// base/
//   outside.txt
//   root/                      the confined directory
//     a.txt, sub/b.txt
//     sub/link_up -> ../a.txt   sub/self -> .
//     link_in -> sub/b.txt      link_dir -> sub
//     link_out -> ../outside.txt  link_dir_out -> ..
//     link_abs -> <base>/root/a.txt
//     loop -> loop              dangling -> nothing
//     chain0 -> chain1 -> ... -> chain40 -> a.txt
class ConfinedFixture {
 public:
  // The files come first because symlink needs root/ and root/sub/ to exist already. A relative
  // link target is read from the directory holding the link, so "../a.txt" in sub/ means
  // root/a.txt.
  ConfinedFixture() {
    dir.write("outside.txt", "O");
    dir.write("root/a.txt", "A");
    dir.write("root/sub/b.txt", "B");
    link("../a.txt", "sub/link_up");
    link(".", "sub/self");
    link("sub/b.txt", "link_in");
    link("sub", "link_dir");
    link("../outside.txt", "link_out");
    link("..", "link_dir_out");
    link(dir / "root/a.txt", "link_abs");
    link("loop", "loop");
    link("nothing", "dangling");
    // Makes chain0 to chain39, each pointing to the next, and chain40 then points to a.txt.
    // Starting at chain1 follows 40 links and starting at chain0 follows 41, one on each side of
    // the limit under test.
    for (int i = 0; i < 40; ++i) link("chain" + std::to_string(i + 1), "chain" + std::to_string(i));
    link("a.txt", "chain40");
  }
  std::string root() const { return dir / "root"; }
  TempDir dir;

 private:
  // symlink stores the target as text without looking it up, which is why "loop" and "dangling"
  // can be created at all.
  void link(const std::string& target, const std::string& name) {
    EXPECT_EQ(::symlink(target.c_str(), (dir / ("root/" + name)).c_str()), 0) << name;
  }
};

// With error 0 the lookup must succeed and reach target; otherwise target stays empty and is not
// looked at.
struct LookupCase {
  const char* name;
  std::string relative;
  std::string target;  // the entry it must reach, below root
  int error = 0;       // or the errno it must fail with
};

LookupCase reaches(const char* name, std::string relative, std::string target) {
  return LookupCase{name, std::move(relative), std::move(target), 0};
}
LookupCase fails(const char* name, std::string relative, int error) {
  return LookupCase{name, std::move(relative), "", error};
}

// EXDEV stands for a path that leaves the root and has its own wording, so it does not go through
// systemErrorText like the other codes.
std::string expectedText(int error) {
  return error == EXDEV ? kEscapesDirectory : systemErrorText(error);
}

// An inode number is unique only within one device, so both must match for two results to be the
// same entry.
bool sameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class ConfinedDirLookup : public ::testing::TestWithParam<std::tuple<Resolution, LookupCase>> {};

TEST_P(ConfinedDirLookup, StaysBeneathTheRoot) {
  const auto& [how, c] = GetParam();
  ConfinedFixture fx;
  auto dir = ConfinedDir::open(fx.root(), how);
  ASSERT_TRUE(dir.ok()) << dir.message();

  const auto st = dir->stat(c.relative);
  // O_RDONLY also opens directories, so cases such as "." and "sub/" can take the same route as
  // files.
  auto fd = dir->openFile(c.relative, O_RDONLY | O_NONBLOCK);
  if (c.error != 0) {
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), expectedText(c.error));
    ASSERT_FALSE(fd.ok());
    EXPECT_EQ(fd.message(), expectedText(c.error));
    return;
  }
  struct stat want {};
  // The expected entry is found by its direct path with an ordinary stat, independent of the code
  // under test.
  ASSERT_EQ(::stat((fx.root() + "/" + c.target).c_str(), &want), 0);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_TRUE(sameEntry(*st, want));
  ASSERT_TRUE(fd.ok()) << fd.message();
  struct stat opened {};
  ASSERT_EQ(::fstat(fd->get(), &opened), 0);
  EXPECT_TRUE(sameEntry(opened, want));
  // Without close-on-exec the descriptor would be inherited by programs the process starts.
  EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
}

// Combine runs each path under both resolutions. For "sub/../../outside.txt" the first ".."
// returns to the root and the second would leave it, hence EXDEV. An absolute link is refused even
// when it points inside, as link_abs does. The "nul" text needs its length of 11 spelled out, or
// the string would end at "a.txt", a file that exists.
INSTANTIATE_TEST_SUITE_P(
    Paths, ConfinedDirLookup,
    ::testing::Combine(
        ::testing::Values(Resolution::kernel, Resolution::walk),
        ::testing::Values(
            reaches("file", "a.txt", "a.txt"), reaches("nested", "sub/b.txt", "sub/b.txt"),
            reaches("dot_dot_inside", "sub/../a.txt", "a.txt"),
            reaches("dots_and_slashes", "./sub//b.txt", "sub/b.txt"), reaches("the_root", ".", "."),
            reaches("directory_with_slash", "sub/", "sub"), reaches("link", "link_in", "sub/b.txt"),
            reaches("link_up_inside", "sub/link_up", "a.txt"),
            reaches("linked_directory", "link_dir/b.txt", "sub/b.txt"),
            reaches("dot_dot_after_linked_directory", "link_dir/../a.txt", "a.txt"),
            reaches("link_to_dot", "sub/self/self/b.txt", "sub/b.txt"),
            reaches("forty_links", "chain1", "a.txt"), fails("forty_one_links", "chain0", ELOOP),
            fails("loop", "loop", ELOOP), fails("parent", "..", EXDEV),
            fails("sibling_of_the_root", "../outside.txt", EXDEV),
            fails("dot_dot_past_the_root", "sub/../../outside.txt", EXDEV),
            fails("absolute", "/etc/hostname", EXDEV), fails("link_out", "link_out", EXDEV),
            fails("linked_directory_out", "link_dir_out/outside.txt", EXDEV),
            fails("absolute_link", "link_abs", EXDEV), fails("missing", "missing", ENOENT),
            fails("dangling", "dangling", ENOENT), fails("below_a_file", "a.txt/x", ENOTDIR),
            fails("file_with_slash", "a.txt/", ENOTDIR), fails("empty", "", ENOENT),
            fails("nul", std::string("a.txt\0/../x", 11), EINVAL))),
    [](const auto& info) {
      // Gives names such as "kernel_link_out"; test names may hold only letters, digits and
      // underscores, so the case names keep to these.
      return std::string(std::get<0>(info.param) == Resolution::kernel ? "kernel_" : "walk_") +
             std::get<1>(info.param).name;
    });

class ConfinedDirFlags : public ::testing::TestWithParam<Resolution> {};

TEST_P(ConfinedDirFlags, NoFollowRefusesAFinalLink) {
  ConfinedFixture fx;
  auto dir = ConfinedDir::open(fx.root(), GetParam());
  ASSERT_TRUE(dir.ok()) << dir.message();
  const auto fd = dir->openFile("link_in", O_RDONLY | O_NOFOLLOW);
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.message(), "符号链接层数过多");
  // Links before the last element are still followed.
  EXPECT_TRUE(dir->openFile("link_dir/b.txt", O_RDONLY | O_NOFOLLOW).ok());
}

TEST_P(ConfinedDirFlags, ReadsTheFileItOpened) {
  ConfinedFixture fx;
  auto dir = ConfinedDir::open(fx.root(), GetParam());
  ASSERT_TRUE(dir.ok()) << dir.message();
  auto fd = dir->openFile("sub/link_up", O_RDONLY);
  ASSERT_TRUE(fd.ok()) << fd.message();
  char buf[4] = {};
  // Asking for four bytes and getting one shows the file ends there, and 'A' tells a.txt from
  // outside.txt, which holds 'O'.
  EXPECT_EQ(::read(fd->get(), buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], 'A');
}

INSTANTIATE_TEST_SUITE_P(Resolutions, ConfinedDirFlags,
                         ::testing::Values(Resolution::kernel, Resolution::walk),
                         [](const auto& info) {
                           return std::string(info.param == Resolution::kernel ? "kernel" : "walk");
                         });

TEST(ConfinedDirOpen, RootMustBeAnExistingDirectory) {
  ConfinedFixture fx;
  const auto missing = ConfinedDir::open(fx.dir / "nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "文件不存在");
  const auto file = ConfinedDir::open(fx.dir / "outside.txt");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.message(), "路径中有一项不是文件夹");
}

TEST(ConfinedDirOpen, HandleOwnsAndClosesItsDescriptors) {
  ConfinedFixture fx;
  int rootFd = -1;
  int fileFd = -1;
  {
    auto dir = ConfinedDir::open(fx.root());
    ASSERT_TRUE(dir.ok()) << dir.message();
    // The moved-to object must keep the descriptor working; it is used below to open a file.
    ConfinedDir moved = std::move(*dir);
    rootFd = moved.fd();
    ASSERT_GE(rootFd, 0);
    auto fd = moved.openFile("a.txt", O_RDONLY);
    ASSERT_TRUE(fd.ok()) << fd.message();
    UniqueFd owned = std::move(*fd);
    fileFd = owned.get();
    EXPECT_EQ(fd->get(), -1);
  }
  // Both owners left scope above, so F_GETFD must fail on the old numbers. Opening another file
  // before these checks could reuse a number and make them fail wrongly.
  EXPECT_EQ(::fcntl(rootFd, F_GETFD), -1);
  EXPECT_EQ(::fcntl(fileFd, F_GETFD), -1);
}

}  // namespace
}  // namespace nolu
