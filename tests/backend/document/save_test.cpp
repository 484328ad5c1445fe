// Saving: the checks and messages of saveMarkdown in their order, byte-exact
// round trips, permissions, links, every failing step leaving the target
// alone, a full disk, a read-only directory, and a save killed at random.
#include "document/save.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>

#include "base/files.h"
#include "fixtures.h"
#include "gated_window.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::TempDir;

// 8,388,608 bytes, the largest size that is still saved. It applies to the text handed in and
// again to the bytes after the file's line endings and byte order mark are restored.
constexpr std::size_t kLimit = 8 * 1024 * 1024;
// Held as a std::string so that the tables can append the cause to it with a plus sign.
const std::string kConflict = kSaveConflict;

// Names in dir that a save left behind.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; a name that holds the prefix further in does not count.
    if (name.rfind(kSaveTempPrefix, 0) == 0) out.push_back(name);
  }
  return out;
}

// A failed read is recorded as a test failure, but the caller goes on with an empty Document,
// since a function that returns a value cannot use ASSERT.
Document readOrFail(const std::string& path) {
  auto d = readDocument(path);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.message());
  return d.ok() ? d.value() : Document{};
}

// What the umask allows a new file of the user's.
mode_t userFileMode() {
  // The umask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// ---- the checks of saveMarkdown, in their order ----------------------------

struct MessageCase {
  const char* name;
  // Prepares dir and returns the path to save to.
  std::function<std::string(const TempDir&)> setup;
  // A function and not a string, so that a text of 8 MiB is built only when its case runs.
  std::function<std::string()> text;
  // The expected text, or none to switch the conflict test off.
  std::optional<std::string> expected;
  // Whether the document read from "doc.md" (CRLF) is handed in.
  bool withDocument;
  std::string message;
};

// Each row is one save that must be refused. Where an input breaks several rules, the message it
// gets shows which check comes first.
class SaveMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SaveMessageTest, FailsWithItsMessageAndLeavesEverythingAlone) {
  const MessageCase& c = GetParam();
  TempDir dir;
  dir.write("doc.md", "one\r\ntwo\r\n");
  std::optional<Document> document;
  // Read before setup runs, because setup may write doc.md again. The line_endings_only row does
  // so: the document still says CRLF while the file on disk has turned to LF.
  if (c.withDocument) document = readOrFail(dir / "doc.md");
  const std::string path = c.setup(dir);

  std::map<std::string, std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    // Only regular files are read, as opening a pipe that a setup made would wait for a writer.
    if (e.is_regular_file()) before[e.path().string()] = readFile(e.path().string());
  }
  // The document is passed as a pointer into the optional, or null when the row has none, in which
  // case the format has to come from the file.
  const Status saved = saveMarkdown(path, c.text(), c.expected, document ? &*document : nullptr);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message(), c.message);
  for (const auto& [p, bytes] : before) EXPECT_EQ(readFile(p), bytes) << p;
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// Writes the file that is to be saved over and hands its path back as the setup's answer.
std::string writeFile(const TempDir& dir, const std::string& name, const std::string& bytes) {
  return dir.write(name, bytes);
}

// Neighbouring rows drop one fault at a time. The first text is too large, is not UTF-8 and has a
// wrong extension, and the extension is reported. With a good extension the encoding is reported,
// and with valid text the size, even though the file it expects is missing.
INSTANTIATE_TEST_SUITE_P(
    InOrder, SaveMessageTest,
    ::testing::Values(
        // The extension comes first, even for a text that fails every other check.
        MessageCase{"extension", [](const TempDir& d) { return d / "notes.txt"; },
                    [] { return std::string(kLimit + 1, '\xff'); }, std::nullopt, false,
                    "请选择 Markdown 保存路径（.md、.markdown、.mdown 或 .mkd）"},
        MessageCase{"extension_of_a_directory_name", [](const TempDir& d) { return d / "a.md/"; },
                    [] { return std::string("x"); }, std::nullopt, false,
                    "请选择 Markdown 保存路径（.md、.markdown、.mdown 或 .mkd）"},
        MessageCase{"utf8_before_size", [](const TempDir& d) { return d / "new.md"; },
                    [] { return std::string(kLimit + 1, '\xff'); }, std::nullopt, false,
                    "内容不是有效的 UTF-8 编码，无法保存"},
        MessageCase{"size_before_conflict", [](const TempDir& d) { return d / "missing.md"; },
                    [] { return std::string(kLimit + 1, 'a'); }, "old", false,
                    "文件超过 8 MB，无法保存"},
        // Exactly 8 MiB with line breaks grows past it with CRLF, and that is
        // found before the file is looked at.
        MessageCase{"crlf_growth", [](const TempDir& d) { return d / "missing.md"; },
                    [] {
                      // Exactly at the limit before conversion. A break in every hundredth place
                      // makes 83,886 of them, and CRLF adds one byte for each, so the text passes
                      // the size check as it is and fails once converted.
                      std::string t(kLimit, 'a');
                      for (std::size_t i = 99; i < t.size(); i += 100) t[i] = '\n';
                      return t;
                    },
                    "old", true, "保留原文件格式后超过 8 MB，无法保存"},
        MessageCase{"bom_growth",
                    [](const TempDir& d) { return writeFile(d, "bom.md", "\xEF\xBB\xBFx"); },
                    [] { return std::string(kLimit - 1, 'a'); }, "x", false,
                    "保留原文件格式后超过 8 MB，无法保存"},
        MessageCase{"changed_before_writing",
                    [](const TempDir& d) { return writeFile(d, "a.md", "someone else's\n"); },
                    [] { return std::string("mine\n"); }, "what I loaded\n", false, kConflict},
        MessageCase{"deleted", [](const TempDir& d) { return d / "gone.md"; },
                    [] { return std::string("mine\n"); }, "what I loaded\n", false,
                    kConflict + "：无法找到文件：文件不存在"},
        MessageCase{"changed_to_a_directory",
                    [](const TempDir& d) {
                      // The folder's name ends in .md, so the save gets past the extension check
                      // and has to find out what the path holds.
                      fs::create_directories(d / "dir.md");
                      return d / "dir.md";
                    },
                    [] { return std::string("mine\n"); }, "what I loaded\n", false,
                    kConflict + "：请选择普通 Markdown 文件"},
        MessageCase{"line_endings_only",
                    [](const TempDir& d) { return writeFile(d, "doc.md", "one\ntwo\n"); },
                    [] { return std::string("edited\n"); }, "one\ntwo\n", true, kConflict},
        MessageCase{"cannot_check",
                    [](const TempDir& d) { return writeFile(d, "file.md", "x") + "/inner.md"; },
                    [] { return std::string("x"); }, std::nullopt, false,
                    "无法检查保存路径：路径中有一项不是文件夹"},
        MessageCase{"directory",
                    [](const TempDir& d) {
                      // The same folder without an expected text: there is nothing to conflict
                      // with, so the plain message about the target comes and not the conflict.
                      fs::create_directories(d / "dir.md");
                      return d / "dir.md";
                    },
                    [] { return std::string("x"); }, std::nullopt, false,
                    "只能保存到普通 Markdown 文件"},
        MessageCase{"fifo",
                    [](const TempDir& d) {
                      ::mkfifo((d / "pipe.md").c_str(), 0600);
                      // Opening a pipe could wait for somebody at its other end, so the save has
                      // to recognise it by its kind.
                      return d / "pipe.md";
                    },
                    [] { return std::string("x"); }, std::nullopt, false,
                    "只能保存到普通 Markdown 文件"},
        MessageCase{"fifo_with_expected_text",
                    [](const TempDir& d) {
                      ::mkfifo((d / "pipe.md").c_str(), 0600);
                      // With an expected text the pipe is met during the comparison already, which
                      // is why the message starts with the conflict.
                      return d / "pipe.md";
                    },
                    [] { return std::string("x"); }, "x", false,
                    kConflict + "：请选择普通 Markdown 文件"},
        MessageCase{"directory_in_the_way_of_a_new_file",
                    [](const TempDir& d) { return writeFile(d, "plain", "x") + "/sub/new.md"; },
                    [] { return std::string("x"); }, std::nullopt, false,
                    "无法检查保存路径：路径中有一项不是文件夹"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- every failing step after the temporary file exists --------------------

// Writes a.md into dir, with a second name when the save is to rewrite it in
// place; the path to save to.
std::string savedFile(const TempDir& dir, const std::string& bytes, bool inPlace) {
  const std::string path = dir.write("a.md", bytes);
  // The second hard link is what calls for a rewrite in place: renaming a new file over a.md would
  // leave other-name.md with the old bytes.
  if (inPlace) fs::create_hard_link(path, dir / "other-name.md");
  return path;
}

// One step made to fail, the start of the message it must give, and whether the target has a
// second name.
struct StepCase {
  WriteStep step;
  const char* message;
  bool inPlace;
};

// GoogleTest finds this by the parameter's type and prints it with the test's name in place of a
// dump of the struct's bytes.
void PrintTo(const StepCase& c, std::ostream* os) {
  *os << c.message << (c.inPlace ? " in place" : " replacing");
}

class SaveStepTest : public ::testing::TestWithParam<StepCase> {
 protected:
  // The injected failure outlives the call that set it, so it is cleared here, where it happens
  // even if an assertion left the test early. Otherwise it would hit the next test's files.
  void TearDown() override { files_testing::failAt(std::nullopt, 0); }
};

TEST_P(SaveStepTest, KeepsTheTargetAndRemovesTheTemporaryFile) {
  TempDir dir;
  const std::string path = savedFile(dir, "original\n", GetParam().inPlace);
  // Read before the failure is armed, so that the error lands in the save.
  const Document d = readOrFail(path);
  files_testing::failAt(GetParam().step, EIO);
  const Status saved = saveMarkdown(path, "new text\n", d.Markdown, &d);
  ASSERT_FALSE(saved.ok());
  // The message is the step's own text followed by the system's reason; the second half is how EIO
  // reads.
  EXPECT_EQ(saved.message(), std::string(GetParam().message) + "读写设备时出错");
  // For the rows in place this also covers undoing: a write, flush or close that fails on the file
  // itself must still end with the old bytes there.
  EXPECT_EQ(readFile(path), "original\n");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// The two ways of saving report different steps. Replacing creates a new file, gives it the mode
// and renames it; the rewritten file keeps its inode, so the rows in place have neither a mode nor
// a rename of their own.
INSTANTIATE_TEST_SUITE_P(Steps, SaveStepTest,
                         ::testing::Values(StepCase{WriteStep::create, "无法创建临时文件：", false},
                                           StepCase{WriteStep::write, "无法写入文档：", false},
                                           StepCase{WriteStep::chmod, "无法保留文件权限：", false},
                                           StepCase{WriteStep::sync, "无法同步文档：", false},
                                           StepCase{WriteStep::close, "无法关闭临时文件：", false},
                                           StepCase{WriteStep::rename, "无法替换文档：", false},
                                           // In place the backup is made first, then the file
                                           // itself is written, flushed and closed.
                                           StepCase{WriteStep::create, "无法备份文档：", true},
                                           StepCase{WriteStep::write, "无法写入文档：", true},
                                           StepCase{WriteStep::sync, "无法同步文档：", true},
                                           StepCase{WriteStep::close, "无法关闭文档：", true}));

// Runs both ways of saving through the same late change, since each has its own moment after which
// the old file is gone.
TEST(SaveTest, AChangeWhileWritingIsCaughtBeforeTheReplacement) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "replacing");
    TempDir dir;
    const std::string path = savedFile(dir, "original\n", inPlace);
    const Document d = readOrFail(path);
    // The callback runs just before the save compares for the last time, with the new text already
    // prepared. The change therefore slips in after the first comparison has passed.
    save_testing::beforeLastCheck([&] { dir.replace("a.md", "theirs\n"); });
    const Status saved = saveMarkdown(path, "mine\n", d.Markdown, &d);
    // The hook is global and its callback refers to this round's folder, so it must be cleared
    // before that folder goes out of scope.
    save_testing::beforeLastCheck(nullptr);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.message(), kConflict);
    EXPECT_EQ(readFile(path), "theirs\n");
    EXPECT_TRUE(leftovers(dir.path()).empty());
  }
}

TEST(SaveTest, ATargetMovedAwayWhileWritingIsCaughtBeforeTheReplacement) {
  // The path still holds the same text, but through a link to another file:
  // the file the save was going to replace is no longer the one at the path.
  TempDir dir;
  const std::string path = dir.write("a.md", "same\n");
  dir.write("other.md", "same\n");
  const Document d = readOrFail(path);
  save_testing::beforeLastCheck([&] {
    // The file has to be removed first, as a link cannot be created over an existing name. The
    // link's target is relative to the folder the link is in.
    fs::remove(path);
    fs::create_symlink("other.md", path);
  });
  const Status saved = saveMarkdown(path, "mine\n", d.Markdown, &d);
  save_testing::beforeLastCheck(nullptr);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message(), kConflict);
  // The path leads to other.md by now; a save that went ahead could put its text into a file that
  // was never opened.
  EXPECT_EQ(readFile(dir / "other.md"), "same\n");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// ---- what a successful save writes -----------------------------------------

struct RoundTrip {
  const char* name;
  std::string raw;
};

class SaveUnchangedTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(SaveUnchangedTest, WritesTheBytesAsTheyWereRead) {
  TempDir dir;
  const std::string path = dir.write("a.md", GetParam().raw);
  const Document d = readOrFail(path);
  // The text and the expected text are both what was read, so a difference in the bytes could come
  // only from turning the text back into the file's format.
  ASSERT_TRUE(saveMarkdown(path, d.Markdown, d.Markdown, &d).ok());
  EXPECT_EQ(readFile(path), GetParam().raw);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// The mixed row goes CRLF, LF, CRLF, and lone_cr has bare carriage returns. Neither can be rebuilt
// from a text with plain line breaks and one line ending, so an unchanged save has to go back to
// the bytes as read.
INSTANTIATE_TEST_SUITE_P(
    Formats, SaveUnchangedTest,
    ::testing::Values(RoundTrip{"lf", "a\nb\n"}, RoundTrip{"crlf", "a\r\nb\r\n"},
                      RoundTrip{"bom_crlf", "\xEF\xBB\xBF# t\r\nx\r\n"},
                      RoundTrip{"bom_lf", "\xEF\xBB\xBFx\n"}, RoundTrip{"mixed", "a\r\nb\nc\r\nd"},
                      RoundTrip{"lone_cr", "a\rb\r\nc\n\r"}, RoundTrip{"empty", ""},
                      RoundTrip{"no_final_break", "x\r\ny"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveTest, AnEditedTextKeepsTheFilesLineEndingAndByteOrderMark) {
  TempDir dir;
  const std::string path = dir.write("a.md", "\xEF\xBB\xBFone\r\ntwo\r\n");
  const Document d = readOrFail(path);
  // The edited text comes with plain line feeds. The third line, which the file never had, gets
  // CRLF like the two before it.
  ASSERT_TRUE(saveMarkdown(path, "one\ntwo\nthree\n", d.Markdown, &d).ok());
  EXPECT_EQ(readFile(path), "\xEF\xBB\xBFone\r\ntwo\r\nthree\r\n");
}

TEST(SaveTest, AnExpectedTextAloneReadsTheFormatFromTheFile) {
  TempDir dir;
  const std::string path = dir.write("a.md", "one\r\n");
  // No Document is handed in, so the save learns the line ending from the file it compares with.
  // The expected text with a plain line feed still matches the CRLF file, as the comparison is
  // made on the text and not on the bytes.
  ASSERT_TRUE(saveMarkdown(path, "one\ntwo\n", std::string("one\n"), nullptr).ok());
  EXPECT_EQ(readFile(path), "one\r\ntwo\r\n");
}

TEST(SaveTest, ExactlyTheLimitIsSaved) {
  TempDir dir;
  const std::string text(kLimit, 'a');
  // The limit itself is allowed; the size_before_conflict row above is refused with a single byte
  // more.
  ASSERT_TRUE(saveMarkdown(dir / "big.md", text, std::nullopt, nullptr).ok());
  EXPECT_EQ(fs::file_size(dir / "big.md"), kLimit);
}

TEST(SaveTest, ARelativePathIsSavedBesideTheWorkingDirectory) {
  TempDir dir;
  const std::string cwd = fs::current_path().string();
  // The working directory belongs to the whole process, so it is changed only around the call and
  // put back before the assertion can leave the test and the folder is cleaned up.
  fs::current_path(dir.path());
  const Status saved = saveMarkdown("rel.md", "x", std::nullopt, nullptr);
  fs::current_path(cwd);
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(readFile(dir / "rel.md"), "x");
}

struct ModeCase {
  mode_t before;  // 0: no file yet
  mode_t umask;
  mode_t after;
};

// Modes are read in octal, so they are printed that way; the stream is set back to decimal for
// whatever is printed next.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << std::oct << "0" << c.before << " under umask 0" << c.umask << std::dec;
}

class SaveModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SaveModeTest, KeepsTheNinePermissionBitsOrGivesANewFileWhatTheUmaskAllows) {
  TempDir dir;
  const std::string path = dir / "a.md";
  if (GetParam().before) {
    dir.write("a.md", "x");
    // Set with chmod after the write, since the mode at creation is subject to the umask the test
    // happens to run under.
    ASSERT_EQ(::chmod(path.c_str(), GetParam().before), 0);
  }
  const mode_t old = ::umask(GetParam().umask);
  // No expected text and no document, so no comparison is involved and the mode is what the test
  // is about.
  const Status saved = saveMarkdown(path, "y", std::nullopt, nullptr);
  ::umask(old);
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(modeOf(path), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Modes, SaveModeTest,
                         ::testing::Values(ModeCase{0, 022, 0644}, ModeCase{0, 077, 0600},
                                           ModeCase{0, 0, 0666},
                                           // A permissive umask shows that the
                                           // bits of a file are set, not left
                                           // to chance.
                                           ModeCase{0644, 0, 0644}, ModeCase{0640, 0, 0640},
                                           ModeCase{0755, 0, 0755}, ModeCase{0600, 0, 0600},
                                           // Only the nine bits are carried over.
                                           ModeCase{04755, 0, 0755}));

TEST(SaveTest, SavingThroughALinkReplacesItsTargetAndKeepsTheLink) {
  TempDir dir;
  const std::string real = dir.write("store/real.md", "old\r\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_directories(dir / "view");
  // The link's path is relative, so it is resolved from view and not from the working directory.
  fs::create_symlink("../store/real.md", dir / "view/link.md");
  const std::string link = dir / "view/link.md";
  const Document d = readOrFail(link);
  ASSERT_TRUE(saveMarkdown(link, "new\n", d.Markdown, &d).ok());
  // Renaming a new file onto the link's own path would turn the link into a plain file and leave
  // store/real.md as it was. The link must still be a link, with the same target text.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../store/real.md");
  EXPECT_EQ(readFile(real), "new\r\n");
  EXPECT_EQ(modeOf(real), 0640u);
  // The link and the real file are in different folders, so both are searched for a forgotten
  // temporary file.
  EXPECT_TRUE(leftovers(dir / "view").empty());
  EXPECT_TRUE(leftovers(dir / "store").empty());
}

// ---- owners, links and files the user may not write -------------------------

constexpr uid_t kUser = 1000;
// Users and groups are given as bare numbers, which chown and setuid accept without an account of
// that number on the machine.
constexpr uid_t kOtherUser = 1001;
constexpr gid_t kSharedGroup = 2000;

// Saves path in a child that has become user 1000, with its own group and
// the shared group 2000; its message, empty when it saved.
std::string saveAsTheUser(const std::string& path, const std::string& text,
                          const std::string& expected) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  // The child has to leave through _exit. Returning would run the rest of the test, and its
  // cleanup, a second time in the child.
  if (child == 0) {
    ::close(pipeFds[0]);
    const gid_t groups[] = {kUser, kSharedGroup};
    // The order matters: the groups and the group id are changed while the process is still root,
    // since after setuid it no longer has the right to change them.
    if (::setgroups(2, groups) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(2);
    const Status saved = saveMarkdown(path, text, expected, nullptr);
    const std::string message = saved.ok() ? "" : saved.message();
    // The message goes back through the pipe because the child's memory is its own. A short write
    // counts as a failure of the child, not as a shorter message.
    const bool sent =
        ::write(pipeFds[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(pipeFds[1]);
  std::string message;
  char buffer[512];
  // Ends when the child's end of the pipe is closed, which the parent can see only because it
  // closed its own writing end first.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit codes 2 and 3, or a death by signal, say that the test's own set-up broke. The text
  // returned is one that no row expects, so this cannot pass for a saved file or a refusal.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the saving child failed";
  return message;
}

// A file laid out with an owner, a group and a mode.
std::string ownedFile(const TempDir& dir, const std::string& name, uid_t uid, gid_t gid,
                      mode_t mode) {
  const std::string path = dir.write(name, "old text\n");
  // EXPECT and not ASSERT, because ASSERT can be used only in functions that return nothing.
  EXPECT_EQ(::chown(path.c_str(), uid, gid), 0);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

// A folder of the shared group that its members may write, as a team's
// shared folder is: 2770, owned by root.
std::string sharedFolder(const TempDir& dir, const std::string& name) {
  const std::string path = dir / name;
  fs::create_directories(path);
  EXPECT_EQ(::chown(path.c_str(), 0, kSharedGroup), 0);
  // The leading 2 is the set-group-ID bit: on Linux, files created in the folder take its group,
  // 2000, and not the creator's own.
  EXPECT_EQ(::chmod(path.c_str(), 02770), 0);
  return path;
}

// What must stay the same about an entry. The numbers describe the file a link leads to, while
// symlink tells whether the entry itself is a link.
struct Snapshot {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  nlink_t links;
  ino_t inode;
  bool symlink;
  std::string bytes;
};

// Every entry of the tree below root, by path.
std::map<std::string, Snapshot> snapshot(const std::string& root) {
  std::map<std::string, Snapshot> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string path = e.path().string();
    struct stat st {};
    struct stat own {};
    // stat follows links and lstat does not, so both are needed. An entry that cannot be looked
    // at, such as a dangling link, is left out.
    if (::stat(path.c_str(), &st) != 0 || ::lstat(path.c_str(), &own) != 0) continue;
    // The mode keeps twelve bits, so the loss of a folder's set-group-ID bit would show too. Only
    // regular files are read; for a folder the bytes stay empty.
    out[path] = {st.st_uid,
                 st.st_gid,
                 st.st_mode & 07777,
                 st.st_nlink,
                 st.st_ino,
                 S_ISLNK(own.st_mode),
                 S_ISREG(st.st_mode) ? readFile(path) : std::string()};
  }
  return out;
}

struct SharingCase {
  const char* name;
  // Lays out the files in dir; the path to save.
  std::function<std::string(const TempDir&)> setup;
  // Saved by user 1000 in a child rather than by this (root) process.
  bool byTheUser;
  std::string message;  // empty: saved
};

void PrintTo(const SharingCase& c, std::ostream* os) { *os << c.name; }

class SaveSharingTest : public ::testing::TestWithParam<SharingCase> {};

// A save changes the bytes and nothing else: every name of the file shows the
// new text, and owner, group, mode, links and link entries stay as they
// were; a refused save changes nothing at all.
TEST_P(SaveSharingTest, ChangesTheBytesAndNothingElse) {
  // Giving files to other users and becoming one of them in the child both need root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out files of other users";
  const SharingCase& c = GetParam();
  TempDir dir;
  // User 1000 has to be able to pass through this folder to reach the files laid out in it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string path = c.setup(dir);
  const std::string text = "new text\n";
  const auto before = snapshot(dir.path());
  // Both branches give the same kind of answer, an empty message for a finished save, so one
  // comparison serves them.
  const std::string message = c.byTheUser ? saveAsTheUser(path, text, "old text\n") : [&] {
    const Status saved = saveMarkdown(path, text, std::string("old text\n"), nullptr);
    return saved.ok() ? std::string() : saved.message();
  }();
  EXPECT_EQ(message, c.message);
  const auto after = snapshot(dir.path());
  if (!c.message.empty()) {
    EXPECT_EQ(readFile(path), "old text\n");
    // The same inode for each entry shows that a refusal did not put a fresh copy with equal bytes
    // in the file's place.
    for (const auto& [name, was] : before) EXPECT_EQ(after.at(name).inode, was.inode) << name;
  }
  // Equal counts, together with the lookups by name below, which throw for a missing name, mean
  // that the same entries are there as before. A backup or temporary file would raise the count.
  ASSERT_EQ(after.size(), before.size()) << "a save left or took away an entry";
  struct stat saved {};
  ASSERT_EQ(::stat(path.c_str(), &saved), 0);
  const ino_t savedBefore = before.at(path).inode;
  for (const auto& [name, was] : before) {
    SCOPED_TRACE(name);
    const Snapshot& now = after.at(name);
    EXPECT_EQ(now.uid, was.uid);
    EXPECT_EQ(now.gid, was.gid);
    EXPECT_EQ(now.mode, was.mode);
    EXPECT_EQ(now.links, was.links);
    EXPECT_EQ(now.symlink, was.symlink);
    // Names that shared an inode before the save are names of one file: hard links, and symbolic
    // links too, as the snapshot follows them.
    const bool sameFile = was.inode == savedBefore;
    if (sameFile && c.message.empty()) {
      EXPECT_EQ(now.bytes, text);
      // The inode itself may have changed if the file was replaced, but the names must still agree
      // on one file.
      EXPECT_EQ(now.inode, saved.st_ino);
    } else {
      EXPECT_EQ(now.bytes, was.bytes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SaveSharingTest,
    ::testing::Values(
        SharingCase{"GroupSharedFileSavedByAMember",
                    [](const TempDir& d) {
                      sharedFolder(d, "team");
                      // The file belongs to user 1001 while user 1000 saves it through the group's
                      // right to write. A file that user 1000 creates would belong to user 1000,
                      // and only root can give a file away, so the owner survives only if the
                      // existing file is written.
                      return ownedFile(d, "team/a.md", kOtherUser, kSharedGroup, 0660);
                    },
                    true, ""},
        SharingCase{"GroupSharedFileSavedByRoot",
                    [](const TempDir& d) {
                      sharedFolder(d, "team");
                      // Here the saver is root, whose new files would belong to root, so owner
                      // 1001 has to be kept or restored.
                      return ownedFile(d, "team/a.md", kOtherUser, kSharedGroup, 0660);
                    },
                    false, ""},
        SharingCase{"HardLinkedFile",
                    [](const TempDir& d) {
                      const std::string path = d.write("a.md", "old text\n");
                      fs::create_directories(d / "elsewhere");
                      // The second name is in another folder, so a look around a.md would not find
                      // it; the link count of the file is what gives it away.
                      fs::create_hard_link(path, d / "elsewhere/b.md");
                      return path;
                    },
                    false, ""},
        SharingCase{"HardLinkedFileOfTheUser",
                    [](const TempDir& d) {
                      fs::create_directories(d / "home");
                      // The outer folder is root's with mode 0755, so user 1000 needs a folder of
                      // its own in which a backup can be created.
                      EXPECT_EQ(::chown((d / "home").c_str(), kUser, kUser), 0);
                      const std::string path = ownedFile(d, "home/a.md", kUser, kUser, 0644);
                      fs::create_hard_link(path, d / "home/b.md");
                      return path;
                    },
                    true, ""},
        SharingCase{"ReadOnlyFile",
                    [](const TempDir& d) {
                      const std::string path = d.write("a.md", "old text\n");
                      // These bits do not stop root from opening the file for writing, so the
                      // refusal must come from looking at the mode and not from a failed open.
                      EXPECT_EQ(::chmod(path.c_str(), 0444), 0);
                      return path;
                    },
                    false, "文件是只读的，无法保存。可以另存为新文件。"},
        SharingCase{"OwnersOnlyFileInTheSharedFolder",
                    [](const TempDir& d) {
                      sharedFolder(d, "team");
                      // The group may read the file but not write it, yet the shared folder would
                      // let a member rename a new file over it. The save is refused all the same,
                      // with the message for a read-only file.
                      return ownedFile(d, "team/a.md", kOtherUser, kSharedGroup, 0640);
                    },
                    true, "文件是只读的，无法保存。可以另存为新文件。"},
        SharingCase{"SymlinkedFile",
                    [](const TempDir& d) {
                      const std::string real = d.write("store/real.md", "old text\n");
                      fs::create_directories(d / "view");
                      fs::create_symlink("../store/real.md", d / "view/link.md");
                      return d / "view/link.md";
                    },
                    false, ""},
        SharingCase{"SymlinkedGroupSharedFile",
                    [](const TempDir& d) {
                      sharedFolder(d, "team");
                      ownedFile(d, "team/real.md", kOtherUser, kSharedGroup, 0660);
                      // User 1000 may not create anything beside this link, only in team beside
                      // the real file, so that is where the save has to work.
                      fs::create_symlink("team/real.md", d / "link.md");
                      return d / "link.md";
                    },
                    true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the file system saying no ----------------------------------------------

// A small tmpfs mounted for one test; skipped where mounting is not allowed.
class SmallDisk {
 public:
  // A mount that is not allowed is no failure: the reason is kept, and the test asks mounted() and
  // skips itself with it.
  explicit SmallDisk(const std::string& options) {
    if (::geteuid() != 0) {
      reason_ = "needs root to mount a small tmpfs";
      return;
    }
    // Mounted over the folder of dir_, so the ordinary TempDir helpers then work on the small file
    // system.
    if (::mount("nolu-test", dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      reason_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    // Runs before dir_ is destroyed, so the folder is no longer a mount point when its own cleanup
    // comes. Detaching works even if a file in it is still open.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const TempDir& dir() const { return dir_; }
  bool remountReadOnly() {
    // Changes the flags of the file system already mounted, so the files written to it before stay
    // and can be read.
    return ::mount("nolu-test", dir_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

TEST(SaveDiskTest, AFullDiskKeepsTheOriginal) {
  // 256 KiB holds the original with ease but not the 1 MiB text, so the space runs out in the
  // middle of writing the temporary file.
  SmallDisk disk("size=256k,mode=0700");
  if (!disk.mounted()) GTEST_SKIP() << "full-disk test skipped: " << disk.reason();
  const std::string path = disk.dir().write("a.md", "original\n");
  const Document d = readOrFail(path);
  const Status saved = saveMarkdown(path, std::string(1024 * 1024, 'x'), d.Markdown, &d);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message(), "无法写入文档：磁盘已满");
  EXPECT_EQ(readFile(path), "original\n");
  EXPECT_TRUE(leftovers(disk.dir().path()).empty());
  // The space is given back: a small save succeeds afterwards.
  EXPECT_TRUE(saveMarkdown(path, "small\n", d.Markdown, &d).ok());
  EXPECT_EQ(readFile(path), "small\n");
}

TEST(SaveDiskTest, AReadOnlyDirectoryKeepsTheOriginal) {
  // There are two ways to a folder that takes no new file: a file system mounted read-only, or the
  // permission bits. The bits do not hold root back, so a root process that may not mount has
  // neither and skips the test.
  TempDir plain;
  SmallDisk disk("size=256k,mode=0700");
  std::string dir;
  std::string expected;
  if (disk.mounted()) {
    dir = disk.dir().path();
    disk.dir().write("a.md", "original\n");
    // The file is written before the remount, since afterwards the file system takes no changes.
    ASSERT_TRUE(disk.remountReadOnly()) << std::strerror(errno);
    expected = "无法创建临时文件：只读文件系统";
  } else if (::geteuid() != 0) {
    // Without root the permission bits alone keep a save out.
    dir = plain.path();
    plain.write("a.md", "original\n");
    // Mode 0500 lets the owner list and enter the folder but not create a file in it.
    ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
    expected = "无法创建临时文件：没有权限";
  } else {
    GTEST_SKIP() << "read-only directory test skipped: " << disk.reason();
  }
  const std::string path = dir + "/a.md";
  const Document d = readOrFail(path);
  const Status saved = saveMarkdown(path, "new\n", d.Markdown, &d);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message(), expected);
  EXPECT_EQ(readFile(path), "original\n");
  EXPECT_TRUE(leftovers(dir).empty());
}

// ---- killed at random --------------------------------------------------------

std::string readWhole(const std::string& path) {
  // A file that cannot be opened gives an empty string, which equals neither of the two texts and
  // so fails the caller's check.
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// A child saves two large texts by turns, reporting each finished save
// through a pipe, while the parent kills it at random moments, for at most
// rounds kills or seconds. After every kill the file holds one of the two
// texts, whole; in place (the file has a second name), once the backup the
// kill left has put the old bytes back, under both names.
void killSavesAtRandom(bool inPlace, int maxRounds, int seconds) {
  TempDir dir;
  const std::string path = dir / "big.md";
  const std::string second = dir / "second-name.md";
  // The texts differ in their letter and in their length, 1,048,593 against 716,805 bytes, so a
  // file that is cut short or mixed from both equals neither.
  std::string a(1024 * 1024 + 17, 'a');
  std::string b(700 * 1024 + 5, 'b');
  for (std::size_t i = 80; i < a.size(); i += 81) a[i] = '\n';
  for (std::size_t i = 60; i < b.size(); i += 61) b[i] = '\n';
  ASSERT_TRUE(saveMarkdown(path, a, std::nullopt, nullptr).ok());
  // Linked only after the first save has created the file; from here on each save has two names to
  // keep together.
  if (inPlace) fs::create_hard_link(path, second);

  std::mt19937 random(std::random_device{}());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int rounds = 0;
  int killedMidway = 0;
  std::chrono::microseconds saveTime{0};
  while (rounds < maxRounds && std::chrono::steady_clock::now() < deadline) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      // Endless on purpose: the child ends by the parent's signal or, when something goes wrong,
      // by an exit code. That is how the parent later tells a kill from a save that failed.
      for (unsigned i = 0;; ++i) {
        // Starts with b, because the file holds a when the first child begins.
        const std::string& text = i % 2 ? a : b;
        if (!saveMarkdown(path, text, std::nullopt, nullptr).ok()) ::_exit(3);
        const char done = 1;
        if (::write(pipeFds[1], &done, 1) != 1) ::_exit(4);
      }
    }
    ::close(pipeFds[1]);
    // Waits for the first save, which also measures how long one takes.
    char done;
    const auto start = std::chrono::steady_clock::now();
    // If the child dies before its first save, the pipe closes and read returns 0. The wait also
    // makes sure that the kill falls in a child that is already saving.
    ASSERT_EQ(::read(pipeFds[0], &done, 1), 1) << "the saving child ended early";
    // Measured in the first round only. The time includes the child's start, so it is rather too
    // long than too short.
    if (rounds == 0) {
      saveTime = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
    }
    // The kill falls somewhere from zero to twice the time of one save: with 5,000 microseconds
    // measured, up to 10,000. The floor of 1,000 keeps a spread of moments when saves are very
    // fast.
    std::uniform_int_distribution<long> delay(0, std::max<long>(saveTime.count() * 2, 1000));
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipeFds[0]);
    // A child that exited by itself means a save or its report failed, which is a finding of its
    // own and not a kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed to save, status " << status;

    auto left = leftovers(dir.path());
    // A file with the save's prefix is there only if the kill came between its creation and its
    // removal or rename.
    if (!left.empty()) ++killedMidway;
    if (inPlace) {
      // A kill during a rewrite can leave the file torn, so the recovery runs before the bytes are
      // judged. It has to write into the existing file: both names must still lead to one file
      // afterwards.
      const Status recovered = recoverInterruptedSave(path);
      ASSERT_TRUE(recovered.ok()) << recovered.message();
      EXPECT_EQ(fs::hard_link_count(path), 2u);
      const std::string other = readWhole(second);
      ASSERT_TRUE(other == a || other == b) << "round " << rounds << ": " << other.size();
    }
    const std::string now = readWhole(path);
    ASSERT_TRUE(now == a || now == b) << "round " << rounds << ": " << now.size() << " bytes";
    // Cleared so that a leftover of this round is not counted as a kill midway in the next.
    for (const auto& name : leftovers(dir.path())) fs::remove(dir / name);
    ++rounds;
  }
  // The number of kills during a save tells whether the run tested anything; kills that all fell
  // between two saves would pass without proving much.
  std::printf("[ figures ] %d kills, %d of them during a save; one save took %lld us\n", rounds,
              killedMidway, static_cast<long long>(saveTime.count()));
}

TEST(SaveCrashTest, AKilledSaveLeavesTheOldOrTheNewBytes) { killSavesAtRandom(false, 300, 45); }

TEST(SaveCrashTest, AKilledRewriteInPlaceLeavesTheOldOrTheNewBytes) {
  killSavesAtRandom(true, 150, 20);
}

// Killed once the backup is made: the file may then be anything, as a kill
// halfway through the rewrite leaves it; the next save puts the old bytes
// back before it compares and writes.
TEST(SaveCrashTest, AKilledRewriteIsUndoneByTheNextSave) {
  TempDir dir;
  const std::string path = savedFile(dir, "original\n", true);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hook fires once the backup exists and before the file is touched. SIGKILL cannot be
    // caught, so nothing is cleaned up. It is set in the child only, and the parent's own copy of
    // the hook stays empty.
    save_testing::beforeLastCheck([] { ::raise(SIGKILL); });
    (void)saveMarkdown(path, "never written\n", std::string("original\n"), nullptr);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(leftovers(dir.path()).size(), 1u) << "the backup is there";
  {
    // Opened for reading and writing, the stream does not cut the file, so the four letters
    // overwrite the first four and the file reads halfinal. The inode and both of its names stay.
    std::ofstream torn(path, std::ios::binary | std::ios::in | std::ios::out);
    torn << "half";
  }
  // The expected text is the old one, which the torn file no longer holds. The save can pass its
  // comparison only after the backup has been put back.
  const Status saved = saveMarkdown(path, "mine\n", std::string("original\n"), nullptr);
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(readFile(path), "mine\n");
  // Both names show the new text, so the recovery and the save after it both kept the file they
  // found.
  EXPECT_EQ(readFile(dir / "other-name.md"), "mine\n");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// ---- Save on the Reader ------------------------------------------------------

const char kSwitched[] = "文档已切换，本次保存已取消；编辑内容仍保留在编辑器中";
// For a revision that is behind the Reader's. A change that only the file on disk shows gives
// kConflict instead.
const char kStale[] = "文件已在外部更新。请加载磁盘版本，或将当前修改另存为新文件。";

// Calls Save on a real Reader with the fixture's window, whose queued answers take the place of
// the user. The revision a test passes is the one the page would hold, so an old Document plays a
// page that is behind.
class ReaderSaveTest : public testing::AppFixture {
 protected:
  Document open(const std::string& path) {
    auto opened = reader().openPath(path);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.message());
    // An empty Document is returned where there is nothing to dereference; the failure is already
    // recorded, and the test goes on.
    if (!opened.ok() || !opened.value()) return {};
    return *opened.value();
  }
  // Without saveAs the text goes to the open document's own path, and with it the dialog is asked
  // first. A success without a document means that the user called it off.
  Result<MaybeDocument> save(const std::string& text, std::int64_t revision, bool saveAs = false) {
    return reader().Save(shell::CallContext{window}, text, revision, saveAs);
  }
  // Expects the save to fail with message and to leave the Reader as it was.
  void expectRefused(const Result<MaybeDocument>& saved, const std::string& message,
                     const Document& before) {
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.message(), message);
    const MaybeDocument now = reader().Current();
    ASSERT_TRUE(now);
    // The revision and the recovery key both change with a successful save, so finding both as
    // before shows that nothing was published or reloaded.
    EXPECT_EQ(now->Revision, before.Revision);
    EXPECT_EQ(now->RecoveryKey, before.RecoveryKey);
    EXPECT_TRUE(leftovers(dir.path()).empty());
  }
};

TEST_F(ReaderSaveTest, AnUnchangedSaveWritesTheBytesAsReadAndPublishesTheReload) {
  // One line ends in a bare line feed between two with CRLF, so the bytes come back only if the
  // save returns to what was read.
  const std::string raw = "\xEF\xBB\xBF# T\r\nmixed\nend\r\n";
  const std::string path = dir.write("a.md", raw);
  const Document d = open(path);
  auto saved = save(d.Markdown, d.Revision);
  ASSERT_TRUE(saved.ok()) << saved.message();
  ASSERT_TRUE(saved.value());
  EXPECT_EQ(readFile(path), raw);
  EXPECT_FALSE(saved.value()->ReplaceDraft);
  // A save ends in a reload, which counts as a new state of the document: a higher revision and
  // another recovery key.
  EXPECT_GT(saved.value()->Revision, d.Revision);
  EXPECT_NE(saved.value()->RecoveryKey, d.RecoveryKey);
  EXPECT_TRUE(window->saveDialogsShown().empty());
  // The save's own write does not make the replaced document's watch
  // publish again.
  settle();
  const auto published = documentsPublished();
  // One for opening and one for the save; a third would come from the watch reacting to the save's
  // own write.
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1]["replaceDraft"], false);
  EXPECT_EQ(published[1]["revision"], saved.value()->Revision);
}

TEST_F(ReaderSaveTest, AnEditIsWrittenInTheFilesFormat) {
  const std::string path = dir.write("a.md", "one\r\n");
  const Document d = open(path);
  auto saved = save("one\ntwo\n", d.Revision);
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(readFile(path), "one\r\ntwo\r\n");
  // The document handed back keeps plain line feeds though the file has CRLF: the format lives in
  // the file, not in the text the page sees.
  EXPECT_EQ(saved.value()->Markdown, "one\ntwo\n");
}

TEST_F(ReaderSaveTest, AStaleRevisionTouchesNothing) {
  const std::string path = dir.write("a.md", "one\n");
  const Document d = open(path);
  dir.replace("a.md", "theirs\n");
  // The first published document is the opening and the second the outside change. Once it has
  // arrived, the Reader's revision has moved past the one in d.
  const nlohmann::json changed = waitForDocument(2);
  ASSERT_FALSE(changed.is_null());
  const Document now = *reader().Current();
  // Compared with the document as it is now, not with d, since the outside change has already
  // moved the Reader on.
  expectRefused(save("mine\n", d.Revision), kStale, now);
  EXPECT_EQ(readFile(path), "theirs\n");
}

// A file's first content, what another program does to it, and the message the next plain save
// must give.
struct OutsideChange {
  const char* name;
  std::string before;
  std::function<void(const testing::TempDir&)> change;
  std::string message;
};

class ReaderSaveConflictTest : public ReaderSaveTest,
                               public ::testing::WithParamInterface<OutsideChange> {};

// Watching is off, so the change is never published and the revision stays
// current: only the file on disk tells.
TEST_P(ReaderSaveConflictTest, AnUnpublishedOutsideChangeIsCaught) {
  // Set before the file is opened, so the document never gets a working watch.
  shell.failWatchesWith("off");
  const std::string path = dir.write("a.md", GetParam().before);
  const Document d = open(path);
  GetParam().change(dir);
  // A pipe or directory in the file's place is compared by kind, never read.
  const fs::file_type kind = fs::symlink_status(path).type();
  const bool regular = kind == fs::file_type::regular;
  const std::string onDisk = regular ? readFile(path) : "";
  expectRefused(save("mine\n", d.Revision), GetParam().message, d);
  // For the deleted file the kind is not found, and it must stay so: a refused save does not
  // create the file again.
  EXPECT_EQ(fs::symlink_status(path).type(), kind);
  if (regular) {
    EXPECT_EQ(readFile(path), onDisk);
  }
  EXPECT_EQ(documentsPublished().size(), 1u);
}

// The rows for line endings and for the byte order mark change no character of the text, so
// comparing text alone would let them through; the bytes on disk have to be compared with those
// read.
INSTANTIATE_TEST_SUITE_P(
    ReaderChanges, ReaderSaveConflictTest,
    ::testing::Values(
        OutsideChange{"content", "one\n",
                      [](const testing::TempDir& d) { d.write("a.md", "two\n"); }, kConflict},
        OutsideChange{"line_endings_only", "one\ntwo\n",
                      [](const testing::TempDir& d) { d.write("a.md", "one\r\ntwo\r\n"); },
                      kConflict},
        OutsideChange{"byte_order_mark_only", "one\n",
                      [](const testing::TempDir& d) { d.write("a.md", "\xEF\xBB\xBFone\n"); },
                      kConflict},
        OutsideChange{"deleted", "one\n", [](const testing::TempDir& d) { fs::remove(d / "a.md"); },
                      kConflict + "：无法找到文件：文件不存在"},
        OutsideChange{"replaced_by_a_directory", "one\n",
                      [](const testing::TempDir& d) {
                        fs::remove(d / "a.md");
                        fs::create_directory(d / "a.md");
                      },
                      kConflict + "：请选择普通 Markdown 文件"},
        OutsideChange{"replaced_by_a_pipe", "one\n",
                      [](const testing::TempDir& d) {
                        fs::remove(d / "a.md");
                        ::mkfifo((d / "a.md").c_str(), 0644);
                      },
                      kConflict + "：请选择普通 Markdown 文件"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderSaveTest, AnotherDocumentOpenedDuringTheDialogCancelsTheSave) {
  const std::string a = dir.write("a.md", "a\n");
  const std::string b = dir.write("b.md", "b\n");
  const Document d = open(a);
  // Holds the save inside its dialog until it is released, which leaves time to open another
  // document meanwhile.
  testing::GatedWindow gated(*window);
  window->queueSave(dir / "copy.md");
  // Runs on a thread of its own, because Save does not return while the dialog is held and this
  // thread has to open b in that time.
  auto pending = std::async(std::launch::async, [&] {
    return reader().Save(shell::CallContext{&gated}, "edited\n", d.Revision, true);
  });
  // Without this wait b could be opened before the save had reached its dialog, and the test would
  // look at a different moment.
  gated.waitUntilOpen();
  open(b);
  gated.release();
  const auto saved = pending.get();
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message(), kSwitched);
  // The dialog did answer with a path, so the check for a switched document comes after the answer
  // and before the writing.
  EXPECT_FALSE(fs::exists(dir / "copy.md"));
  EXPECT_EQ(readFile(a), "a\n");
  EXPECT_EQ(reader().Current()->Path, b);
}

TEST_F(ReaderSaveTest, SaveAsAppendsTheExtensionAndKeepsTheFormat) {
  // The literal is split because a hex escape takes in as many hex digits as follow, and the
  // letter a is one of them.
  const std::string a = dir.write("a.md",
                                  "\xEF\xBB\xBF"
                                  "a\r\n");
  const Document d = open(a);
  window->queueSave(dir / "copy");
  auto saved = save("x\ny\n", d.Revision, true);
  ASSERT_TRUE(saved.ok()) << saved.message();
  ASSERT_TRUE(saved.value());
  const std::string copy = dir / "copy.md";
  EXPECT_EQ(readFile(copy), "\xEF\xBB\xBFx\r\ny\r\n");
  // The copy takes the original's line ending and byte order mark but not its mode: as a new file
  // it gets what the umask allows.
  EXPECT_EQ(modeOf(copy), userFileMode());
  EXPECT_EQ(saved.value()->Path, copy);
  // Saving under another name moves the Reader to the copy, and the original stays as it was.
  EXPECT_EQ(reader().Current()->Path, copy);
  EXPECT_EQ(readFile(a),
            "\xEF\xBB\xBF"
            "a\r\n");
  const auto shown = window->saveDialogsShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "保存 Markdown");
  // In the document's own folder.
  EXPECT_EQ(shown[0].defaultName, a);
  EXPECT_EQ(shown[0].buttonLabel, "保存");
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].name, "Markdown");
  EXPECT_EQ(shown[0].filters[0].extensions,
            (std::vector<std::string>{"md", "markdown", "mdown", "mkd"}));
  EXPECT_TRUE(window->messagesShown().empty());  // nothing was in the way
}

// The dialog asked about "notes"; "notes.md" is another file it never saw.
TEST_F(ReaderSaveTest, SaveAsAsksBeforeTheAddedExtensionReplacesAFile) {
  const std::string a = dir.write("a.md", "a\n");
  const std::string notes = dir.write("notes.md", "keep me\n");
  const Document d = open(a);

  window->queueSave(dir / "notes");
  // Answers with button 0, the cancel button in the list checked below.
  window->queueMessage(0);
  auto declined = save("mine\n", d.Revision, true);
  // Declining counts as calling the save off, the same as cancelling the dialog: a success without
  // a document.
  ASSERT_TRUE(declined.ok()) << declined.message();
  EXPECT_FALSE(declined.value());
  EXPECT_EQ(readFile(notes), "keep me\n");
  EXPECT_EQ(reader().Current()->Revision, d.Revision);
  const auto asked = window->messagesShown();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].type, shell::MessageType::Question);
  EXPECT_EQ(asked[0].message, "“notes.md”已存在，要替换它吗？");
  ASSERT_EQ(asked[0].buttons, (std::vector<std::string>{"取消", "替换"}));
  EXPECT_EQ(asked[0].cancelButton, 0);
  // The default and the cancel button are both button 0, so neither dismissing the question nor
  // accepting its default replaces the file.
  EXPECT_EQ(asked[0].defaultButton, 0);

  window->queueSave(dir / "notes");
  // A message box that fails has given no consent, so the save ends with its error and the file is
  // left alone.
  window->queueMessage(fail("消息框坏了"));
  expectRefused(save("mine\n", d.Revision, true), "消息框坏了", d);
  EXPECT_EQ(readFile(notes), "keep me\n");
  EXPECT_EQ(documentsPublished().size(), 1u);

  window->queueSave(dir / "notes");
  window->queueMessage(1);
  auto replaced = save("mine\n", d.Revision, true);
  ASSERT_TRUE(replaced.ok()) << replaced.message();
  ASSERT_TRUE(replaced.value());
  EXPECT_EQ(readFile(notes), "mine\n");
  EXPECT_EQ(reader().Current()->Path, notes);
  // One question each for the declined, the failed and the accepted round.
  EXPECT_EQ(window->messagesShown().size(), 3u);

  // A name typed with its extension was the dialog's own question.
  const std::string other = dir.write("other.md", "other\n");
  window->queueSave(other);
  auto typed = save("again\n", replaced.value()->Revision, true);
  ASSERT_TRUE(typed.ok()) << typed.message();
  EXPECT_EQ(readFile(other), "again\n");
  EXPECT_EQ(window->messagesShown().size(), 3u);
}

// Text from the page may carry a lone UTF-16 surrogate in its three-byte form.
TEST_F(ReaderSaveTest, ATextWithALoneSurrogateIsNotSaved) {
  const std::string a = dir.write("a.md", "a\n");
  const Document d = open(a);
  // ED A0 80 is the surrogate U+D800 written as three bytes, which UTF-8 does not allow. The
  // literal is split because the letter b would otherwise be read as part of the hex escape.
  const std::string text =
      "a\xED\xA0\x80"
      "b\n";
  expectRefused(save(text, d.Revision), "内容不是有效的 UTF-8 编码，无法保存", d);
  EXPECT_EQ(readFile(a), "a\n");
  // The same text by way of the dialog: a path was chosen, but the encoding is refused before a
  // file is created there.
  window->queueSave(dir / "copy");
  expectRefused(save(text, d.Revision, true), "内容不是有效的 UTF-8 编码，无法保存", d);
  EXPECT_FALSE(fs::exists(dir / "copy.md"));
  EXPECT_EQ(documentsPublished().size(), 1u);
}

TEST_F(ReaderSaveTest, SaveAsThatIsCancelledFailsOrChoosesAnotherExtension) {
  const std::string a = dir.write("a.md", "a\n");
  const Document d = open(a);

  // An empty path is how the window reports a cancelled dialog.
  window->queueSave(std::string());
  auto cancelled = save("x", d.Revision, true);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(cancelled.value());

  window->queueSave(fail("对话框坏了"));
  expectRefused(save("x", d.Revision, true), "对话框坏了", d);

  // A name without an extension gets .md added, as copy does above. This one has an extension of
  // its own, so it is kept as typed and then refused.
  window->queueSave(dir / "notes.txt");
  expectRefused(save("x", d.Revision, true),
                "请选择 Markdown 保存路径（.md、.markdown、.mdown 或 .mkd）", d);
  EXPECT_FALSE(fs::exists(dir / "notes.txt"));
  EXPECT_EQ(documentsPublished().size(), 1u);
}

// The user chose the file in the dialog, which asked before replacing it:
// it is written, whatever happened to it on disk meanwhile, published or not.
TEST_F(ReaderSaveTest, SaveAsOntoTheDocumentsOwnPathWritesItAfterAnOutsideChange) {
  const std::string a = dir.write("a.md", "a\n");
  const Document d = open(a);
  window->queueSave(a);
  auto saved = save("x\n", d.Revision, true);
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(readFile(a), "x\n");

  // Changed on disk and published: the page's revision is behind.
  dir.replace("a.md", "theirs\n");
  // The third document published: the opening, the save as, and now the outside change.
  ASSERT_FALSE(waitForDocument(3).is_null());
  window->queueSave(a);
  // The revision passed is the one before the outside change. A plain save would be refused as
  // stale, but this path was chosen anew in the dialog.
  saved = save("mine\n", saved.value()->Revision, true);
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(readFile(a), "mine\n");
  EXPECT_EQ(reader().Current()->Markdown, "mine\n");

  // Changed on disk with nobody told: the text on disk is not what was loaded.
  shell.failWatchesWith("off");
  // Opened again after the watches were switched off, so the change below reaches neither the
  // Reader nor its revision.
  const Document unwatched = open(a);
  dir.write("a.md", "theirs again\n");
  window->queueSave(a);
  saved = save("mine again\n", unwatched.Revision, true);
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(readFile(a), "mine again\n");
  // A plain save is still refused over a change it has not seen.
  dir.write("a.md", "theirs once more\n");
  // The revision is current here, so the refusal comes from comparing with the file and carries
  // the conflict message.
  expectRefused(save("no\n", saved.value()->Revision), kConflict, *reader().Current());
  EXPECT_EQ(readFile(a), "theirs once more\n");
}

// A save that rewrote the file in place was killed once its backup was made,
// and the file was left half written: opening it shows the old text again.
TEST_F(ReaderSaveTest, AFileLeftHalfRewrittenIsRestoredWhenItIsOpened) {
  const std::string a = savedFile(dir, "original\n", true);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Kills the child once the backup is there. The child's copy of the hook dies with it, so the
    // parent can open the file undisturbed.
    save_testing::beforeLastCheck([] { ::raise(SIGKILL); });
    (void)saveMarkdown(a, "never written\n", std::string("original\n"), nullptr);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  {
    // Writes over the first four bytes without cutting the file, leaving halfinal for both names.
    std::ofstream torn(a, std::ios::binary | std::ios::in | std::ios::out);
    torn << "half";
  }
  const Document d = open(a);
  // Opening has to look for a backup before it reads, or the torn text would be shown as the
  // document.
  EXPECT_EQ(d.Markdown, "original\n");
  EXPECT_EQ(readFile(dir / "other-name.md"), "original\n");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(ReaderSaveTest, WithoutADocumentTheDialogProposesAnUntitledFile) {
  window->queueSave(dir / "new.md");
  // With no document there is no path to save to, so even a plain save has to ask.
  auto saved = save("hello\n", 0);
  ASSERT_TRUE(saved.ok()) << saved.message();
  ASSERT_TRUE(saved.value());
  EXPECT_EQ(window->saveDialogsShown().at(0).defaultName, "未命名.md");
  EXPECT_EQ(readFile(dir / "new.md"), "hello\n");
  EXPECT_EQ(modeOf(dir / "new.md"), userFileMode());
  EXPECT_EQ(reader().Current()->Path, dir / "new.md");
}

TEST_F(ReaderSaveTest, ANewDocumentIsProposedUnderItsHeadingInTheLastFolderUsed) {
  open(dir.write("old.md", "old\n"));
  // Takes the document away but not the memory of the folder it was in, which the next suggestion
  // uses.
  ASSERT_TRUE(reader().Reset(""));
  window->queueSave(std::string());  // cancelled
  ASSERT_TRUE(save("# 周报: 第 3 周\n\ntext\n", 0).ok());
  // The colon gives way to a space, and together with the space after it leaves a single one in
  // the name.
  EXPECT_EQ(window->saveDialogsShown().at(0).defaultName, dir / "周报 第 3 周.md");
}

TEST(SuggestedMarkdownName, IsTheFirstHeadingMadeSafeForAFileName) {
  // A heading has at most three spaces before it, one to six hashes, and a space or tab after
  // them; otherwise the search goes on. Characters unfit for a file name become spaces, runs of
  // spaces shrink to one, and dots at either end are dropped. A heading with nothing left, such as
  // three slashes, gives the untitled name.
  struct Case {
    const char* text;
    std::string name;
  } cases[] = {
      {"# Notes\n", "Notes.md"},
      {"intro\n\n## 第二节 一二 ##\n# later\n", "第二节 一二.md"},
      {"   # a/b\\c:d*e?f\"g<h>i|j\n", "a b c d e f g h i j.md"},
      {"#\ttabbed\theading\r\n", "tabbed heading.md"},
      {"# ..hidden.\n", "hidden.md"},
      {"#not a heading\n    # code\n####### seven\n", "未命名.md"},
      {"# ///\n", "未命名.md"},
      {"plain text\n", "未命名.md"},
      {"", "未命名.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggestedMarkdownName(c.text), c.name) << c.text;
  // A long heading is cut at the end of a character.
  std::string wide;
  // The character takes three bytes in UTF-8. Of the 50, which are 150 bytes, 40 are kept, which
  // are 120, so the cut does not leave part of a character before the extension.
  for (int i = 0; i < 50; ++i) wide += "长";
  std::string cut;
  for (int i = 0; i < 40; ++i) cut += "长";
  EXPECT_EQ(suggestedMarkdownName("# " + wide), cut + ".md");
}

TEST_F(ReaderSaveTest, AfterCloseNothingIsWritten) {
  const std::string a = dir.write("a.md", "a\n");
  const Document d = open(a);
  // A closed Reader answers a save the way it does when the document was switched, even though the
  // revision is the one it gave out.
  reader().close();
  auto saved = save("x\n", d.Revision);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message(), kSwitched);
  EXPECT_EQ(readFile(a), "a\n");
}

TEST_F(ReaderSaveTest, TheBridgeCallsSaveWithTextRevisionAndSaveAs) {
  const std::string a = dir.write("a.md", "a\n");
  const Document d = open(a);
  // The answer arrives through a callback, which may run on another thread; the promise lets the
  // test wait for it here.
  std::promise<std::pair<bool, std::string>> answered;
  // The arguments travel as a JSON array in the order of Save's parameters: text, revision,
  // saveAs. The calling window is not among them; it comes with the call's context.
  const std::string args = nlohmann::json::array({"bridged\n", d.Revision, false}).dump();
  shell.callHandler()("Reader.Save", args, shell::CallContext{window},
                      [&](bool ok, std::string payload) {
                        answered.set_value({ok, std::move(payload)});
                      });
  const auto [ok, payload] = answered.get_future().get();
  ASSERT_TRUE(ok) << payload;
  // The payload is the saved document as JSON, so the page learns the new state from the answer
  // itself.
  EXPECT_EQ(nlohmann::json::parse(payload)["markdown"], "bridged\n");
  EXPECT_EQ(readFile(a), "bridged\n");
}

}  // namespace
}  // namespace nolu
