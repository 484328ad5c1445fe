// Unpacking update archives: a good bundle, and every kind of hostile entry
// refused with its message, without anything landing outside the directory.
#include "updates/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fixtures.h"
#include "update_fixtures.h"

namespace nolu::updates {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::directory;
using testing::file;
using testing::symlink;
using testing::TempDir;

class UpdateExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dest);
    // Something outside the destination that no entry may reach.
    dir.write("outside/keep", "outside");
    // Taken before anything is unpacked, so that a later comparison shows any change made beside
    // dest.
    before = testing::treeSnapshot(dir.path() + "/outside");
  }

  // Writes the entries to the archive path and unpacks that file into dest. Each call uses the
  // same two paths, and the archive stays on disk for tests that read it again.
  Status extract(const std::vector<ArchiveEntry>& entries, bool gzip = true) {
    testing::writeArchive(archive, entries, gzip);
    return extractArchive(archive, dest, cancel);
  }

  // lstat looks at the entry itself, not at what a link points to. The mask 07777 drops the file
  // type but keeps the setuid, setgid and sticky bits, so one that survived unpacking makes the
  // comparison fail.
  mode_t modeOf(const std::string& relative) const {
    struct stat st {};
    EXPECT_EQ(::lstat((dest + "/" + relative).c_str(), &st), 0) << relative;
    return st.st_mode & 07777;
  }

  // Must stay the first of these members: archive and dest are initialised from it, and members
  // are built in the order of their declaration.
  TempDir dir;
  std::string archive = dir / "update.tar.gz";
  std::string dest = dir / "app";
  std::string before;
  CancelToken cancel;
};

TEST_F(UpdateExtract, UnpacksABundle) {
  auto entries = testing::bundleEntries("Nolu.app", "1.1.0");
  // Parents that the archive does not list are made too.
  entries.push_back(file("Nolu.app/Contents/Resources/deep/er/notes.txt", "deep"));
  const Status s = extract(entries);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(testing::readFile(dest + "/Nolu.app/Contents/MacOS/nolu"), "new program");
  EXPECT_EQ(testing::readFile(dest + "/Nolu.app/Contents/version"), "1.1.0\n");
  EXPECT_EQ(testing::readFile(dest + "/Nolu.app/Contents/Resources/deep/er/notes.txt"), "deep");
  // read_symlink gives the stored text, so this checks that the link is kept as written, not
  // rewritten to a resolved path.
  EXPECT_EQ(fs::read_symlink(dest + "/Nolu.app/Contents/Resources/current"), "../MacOS/nolu");
  EXPECT_EQ(modeOf("Nolu.app"), 0755u);
  // The archive gives no mode for this folder, as it is only implied by the file below it; 0755 is
  // what such parents get.
  EXPECT_EQ(modeOf("Nolu.app/Contents/Resources/deep/er"), 0755u);
  EXPECT_EQ(modeOf("Nolu.app/Contents/MacOS/nolu"), 0755u);
  EXPECT_EQ(modeOf("Nolu.app/Contents/version"), 0644u);
}

struct ModeCase {
  mode_t inArchive;
  mode_t installed;
};

TEST_F(UpdateExtract, ModesAreMaskedAndOwnerWritable) {
  // The pairs fit (mode & 0755) | 0200. For example 04755 loses setuid and becomes 0755, 0777
  // loses write access for group and others, 0444 gains the owner's write bit and becomes 0644,
  // and 0000 becomes 0200.
  const std::vector<ModeCase> cases = {{04755, 0755}, {02755, 0755}, {01777, 0755}, {0777, 0755},
                                       {0444, 0644},  {0600, 0600},  {0500, 0700},  {0000, 0200}};
  std::vector<ArchiveEntry> entries = {directory("Nolu.app")};
  for (const auto& c : cases) {
    // to_string writes the mode in decimal, so 04755 gives the name "f2541". The names differ
    // because the modes do, and the loop below builds them the same way to find the files again.
    entries.push_back(file("Nolu.app/f" + std::to_string(c.inArchive), "x", c.inArchive));
  }
  const Status s = extract(entries);
  ASSERT_TRUE(s.ok()) << s.message();
  for (const auto& c : cases) {
    EXPECT_EQ(modeOf("Nolu.app/f" + std::to_string(c.inArchive)), c.installed)
        << std::oct << c.inArchive;
  }
}

struct HostileCase {
  const char* name;
  std::vector<ArchiveEntry> entries;
  // The complete expected message, so a case fails if the archive is refused for another reason
  // than the one it is about.
  std::string message;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class HostileArchive : public UpdateExtract, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileArchive, IsRefusedAndNothingEscapes) {
  // Has to come first, since it also writes the archive file that is read back for the second
  // attempt.
  const Status s = extract(GetParam().entries);
  // The same archive read from memory, into a fresh destination.
  const std::string fresh = dir / "fresh";
  // A refused archive may leave the entries that came before the bad one, so the second attempt
  // gets its own folder; leftovers in dest could otherwise change the reason for the refusal.
  fs::create_directory(fresh);
  const Status fromMemory = extractArchiveFromMemory(testing::readFile(archive), fresh, cancel);
  for (const Status& refused : {s, fromMemory}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), GetParam().message);
  }
  EXPECT_EQ(testing::treeSnapshot(dir.path() + "/outside"), before);
  // Nothing was written beside the destinations either.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  // directory_iterator returns entries in no particular order, so the names are sorted before they
  // are compared with the full list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app", "fresh", "outside", "update.tar.gz"}));
}

// For a link entry the third field holds the target, where a plain file has its content.
ArchiveEntry hardlink(std::string name, std::string target) {
  return {std::move(name), ArchiveEntry::Kind::hardlink, std::move(target), 0644};
}
ArchiveEntry fifo(std::string name) {
  return {std::move(name), ArchiveEntry::Kind::fifo, "", 0644};
}

// "Nolu.app/a/../b" is refused although it stays inside: any ".." in an entry name is. Link
// targets may use "..", but are followed through other links. In EscapeThroughChainOfLinks,
// Contents/up leads back to Nolu.app, so the two ".." after it climb above the destination, though
// the text alone folds to Nolu.app. In LinkEscapingThroughALaterLink, "a" looks harmless until x/y
// is known, and x/y comes later in the archive, so "a" cannot be finally accepted when it is read.
// A loop never resolves and is refused with the same message.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileArchive,
    ::testing::Values(
        HostileCase{"ClimbsOut",
                    {directory("Nolu.app"), file("../outside/keep", "evil")},
                    R"(invalid path in update archive: "../outside/keep")"},
        HostileCase{"ClimbsOutInside",
                    {directory("Nolu.app"), file("Nolu.app/../../outside/new", "evil")},
                    R"(invalid path in update archive: "Nolu.app/../../outside/new")"},
        HostileCase{"DotDotThatStaysInside",
                    {directory("Nolu.app"), file("Nolu.app/a/../b", "x")},
                    R"(invalid path in update archive: "Nolu.app/a/../b")"},
        HostileCase{"AbsolutePath",
                    {file("/tmp/nolu-evil-file", "evil")},
                    R"(invalid path in update archive: "/tmp/nolu-evil-file")"},
        HostileCase{"TheTopItself", {directory("./")}, R"(invalid path in update archive: "./")"},
        HostileCase{"AbsoluteLinkTarget",
                    {directory("Nolu.app"), symlink("Nolu.app/l", "/etc/passwd")},
                    R"(update archive link "Nolu.app/l" points outside the app)"},
        HostileCase{"EscapingLink",
                    {directory("Nolu.app"), symlink("Nolu.app/l", "../../outside")},
                    R"(update archive link "Nolu.app/l" points outside the app)"},
        HostileCase{"LinkToTheTop",
                    {directory("Nolu.app"), symlink("Nolu.app/l", "..")},
                    R"(update archive link "Nolu.app/l" points outside the app)"},
        HostileCase{
            "EscapeThroughChainOfLinks",
            {directory("Nolu.app"), directory("Nolu.app/Contents"),
             symlink("Nolu.app/Contents/up", ".."), symlink("Nolu.app/esc", "Contents/up/../..")},
            R"(update archive link "Nolu.app/esc" points outside the app)"},
        HostileCase{"LinkEscapingThroughALaterLink",
                    {directory("Nolu.app"), directory("Nolu.app/x"),
                     symlink("Nolu.app/a", "x/y/../../z"), symlink("Nolu.app/x/y", "..")},
                    R"(update archive link "Nolu.app/a" points outside the app)"},
        HostileCase{"LinkLoop",
                    {directory("Nolu.app"), symlink("Nolu.app/a", "b"), symlink("Nolu.app/b", "a")},
                    R"(update archive link "Nolu.app/a" points outside the app)"},
        HostileCase{"FileWrittenThroughALink",
                    {directory("Nolu.app"), directory("Nolu.app/d"), symlink("Nolu.app/l", "d"),
                     file("Nolu.app/l/f", "through")},
                    R"(update archive entry "Nolu.app/l/f" passes through a link)"},
        HostileCase{"LinkMadeThroughALink",
                    {directory("Nolu.app"), directory("Nolu.app/d"), symlink("Nolu.app/l", "d"),
                     symlink("Nolu.app/l/x", "../../..")},
                    R"(update archive entry "Nolu.app/l/x" passes through a link)"},
        HostileCase{"FileOverALink",
                    {directory("Nolu.app"), file("Nolu.app/t", "t"), symlink("Nolu.app/l", "t"),
                     file("Nolu.app/l", "over")},
                    R"(update archive entry "Nolu.app/l" already exists)"},
        HostileCase{"FileGivenTwice",
                    {directory("Nolu.app"), file("Nolu.app/f", "1"), file("Nolu.app/f", "2")},
                    R"(update archive entry "Nolu.app/f" already exists)"},
        HostileCase{"DirectoryOverAFile",
                    {directory("Nolu.app"), file("Nolu.app/f", "1"), directory("Nolu.app/f")},
                    // names are quoted as the archive writes them, a directory's with "/"
                    R"(update archive entry "Nolu.app/f/" already exists)"},
        HostileCase{"EntryInsideAFile",
                    {directory("Nolu.app"), file("Nolu.app/f", "1"), file("Nolu.app/f/g", "2")},
                    R"(update archive entry "Nolu.app/f" already exists)"},
        HostileCase{"Fifo",
                    {directory("Nolu.app"), fifo("Nolu.app/pipe")},
                    R"(unsupported entry in update archive: "Nolu.app/pipe")"},
        HostileCase{
            "HardLink",
            {directory("Nolu.app"), file("Nolu.app/f", "1"), hardlink("Nolu.app/h", "Nolu.app/f")},
            R"(unsupported entry in update archive: "Nolu.app/h")"},
        HostileCase{"HardLinkOutside",
                    {directory("Nolu.app"), hardlink("Nolu.app/h", "/etc/passwd")},
                    R"(unsupported entry in update archive: "Nolu.app/h")"},
        HostileCase{"QuotedName",
                    {file("../a\"b\n", "x")},
                    R"(invalid path in update archive: "../a\"b\x0a")"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(UpdateExtract, UnpacksTheSameBundleFromMemory) {
  testing::writeArchive(archive, testing::bundleEntries("Nolu.app", "1.1.0"), true);
  ASSERT_TRUE(extractArchive(archive, dest, cancel).ok());
  const std::string fresh = dir / "fresh";
  fs::create_directory(fresh);
  const Status s = extractArchiveFromMemory(testing::readFile(archive), fresh, cancel);
  ASSERT_TRUE(s.ok()) << s.message();
  // Both ways of reading have to give the same tree, so the second result is compared with the
  // first and not with a list of its own.
  EXPECT_EQ(testing::treeSnapshot(fresh), testing::treeSnapshot(dest));
}

TEST_F(UpdateExtract, PlainTarIsRefused) {
  // The entries are those of a good bundle, so the missing compression is the only reason left for
  // refusing it.
  const Status s = extract(testing::bundleEntries("Nolu.app", "1.1.0"), /*gzip=*/false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "the update is not a gzip-compressed tar archive");
}

TEST_F(UpdateExtract, GarbageIsRefused) {
  // Writes to the path held in archive and then calls extractArchive directly, because extract()
  // would replace this text with a real archive.
  dir.write("update.tar.gz", "this is not an archive");
  const Status s = extractArchive(archive, dest, cancel);
  ASSERT_FALSE(s.ok());
  // Only the beginning is fixed; the detail after the colon is left open and printed on failure.
  EXPECT_EQ(s.message().rfind("cannot read update archive: ", 0), 0u) << s.message();
}

// From Nolu.app/a/b the link "up" reaches Nolu.app, the highest place a link may point to; the
// same ".." from directly inside Nolu.app would reach the destination folder and is refused in
// LinkToTheTop. "b/up/a" goes through that link and ends at Nolu.app/a. A target that does not
// exist is accepted as long as its path stays inside.
TEST_F(UpdateExtract, LinksThatStayInsideAreKept) {
  const Status s =
      extract({directory("Nolu.app"), directory("Nolu.app/a"), directory("Nolu.app/a/b"),
               symlink("Nolu.app/a/b/up", "../.."), symlink("Nolu.app/a/sib", "b/up/a"),
               symlink("Nolu.app/dangling", "x/y"), symlink("Nolu.app/self", ".")});
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(fs::read_symlink(dest + "/Nolu.app/a/sib"), "b/up/a");
  EXPECT_EQ(fs::read_symlink(dest + "/Nolu.app/a/b/up"), "../..");
}

TEST_F(UpdateExtract, CancelStops) {
  // The token is set before extract() runs. The archive is still written, as writeArchive takes no
  // token, but unpacking has to stop before it creates anything in dest.
  cancel.cancel();
  const Status s = extract(testing::bundleEntries("Nolu.app", "1.1.0"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), kCancelled);
  EXPECT_TRUE(fs::is_empty(dest));
}

}  // namespace
}  // namespace nolu::updates
