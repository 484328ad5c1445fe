/*
 * Exercises reading a Markdown file from disk, writing an edited text back, the JSON sent to the
 * page, and the resolving of links between documents. Most cases are rows in parameter tables: a
 * row builds real files in a temporary directory, and the test body compares the result or the
 * whole error message. Reading keeps the original bytes beside a normalised text, and the encoding
 * tests feed that pair back to show that unchanged files survive exactly. Link tests share one
 * directory tree whose symbolic links stay inside or leave the permitted folder. Tests that change
 * the working directory, the time zone or memory mappings alter state of the whole process and
 * undo it themselves.
 */
#include "document/document.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/system_error.h"
#include "fixtures.h"

namespace nolu {
namespace {

using testing::TempDir;

// These messages are compared in full, so any change of wording in the code under test has to be
// made here too.
const std::string kChooseMarkdown = "请选择 Markdown 文件（.md、.markdown、.mdown 或 .mkd）";
const std::string kNotRegular = "请选择普通 Markdown 文件";
const std::string kTooLarge = "文件超过 8 MB，请打开较小的文档";
const std::string kNotUtf8 = "文件不是 UTF-8 编码，请先将文件转换为 UTF-8";
const std::string kNotLocalLink = "此链接不是本地 Markdown 文档";
// Three refusals of a link are kept apart: this one is for a path of an unsuitable form, the next
// for a path that leaves the root by its own elements, and kEscapes for one that leaves through a
// symbolic link.
const std::string kOnlyLocalLinks = "仅支持打开当前文档目录内的 Markdown 链接";
const std::string kOutsideRoot = "链接超出允许的文档根目录，请先在文件菜单中选择根目录";
const std::string kLinkNotRegular = "链接必须指向普通 Markdown 文件";
const std::string kEscapes = "路径超出允许的目录";

std::string cannotFind(int err) { return "无法找到文件：" + systemErrorText(err); }

// The target is stored as given and need not exist; a relative one is resolved from the link's own
// directory, not from the working directory. A failed ASSERT here returns only from this helper,
// so the caller carries on unless it checks.
void makeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << std::strerror(errno);
}

// Nothing ever opens the other end, so a plain blocking open for reading would wait forever.
void makeFifo(const std::string& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
}

// A sparse file of the given size that starts with prefix.
void makeSized(const std::string& path, const std::string& prefix, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, prefix.data(), prefix.size()), static_cast<ssize_t>(prefix.size()));
  // Extending the file fills it with zero bytes after the prefix. Those are valid UTF-8 and
  // contain no line breaks, so only the prefix decides how the content is judged.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// ---- markdownExtension, normalizeNewlines -------------------------------

struct ExtensionCase {
  std::string path;
  bool markdown;
};

class MarkdownExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(MarkdownExtension, MatchesTheFourExtensionsInAnyCase) {
  EXPECT_EQ(markdownExtension(GetParam().path), GetParam().markdown) << GetParam().path;
}

// Only the end of the last path element counts: "dir.md/file" and "x.md/" are refused. A name that
// is nothing but ".md" is accepted, although std::filesystem would report no extension for it.
INSTANTIATE_TEST_SUITE_P(
    Paths, MarkdownExtension,
    ::testing::Values(ExtensionCase{"a.md", true}, ExtensionCase{"/x/Notes.MD", true},
                      ExtensionCase{"b.Markdown", true}, ExtensionCase{"c.mdown", true},
                      ExtensionCase{"d.MKD", true}, ExtensionCase{".md", true},
                      ExtensionCase{"a.tar.md", true}, ExtensionCase{"notes.txt", false},
                      ExtensionCase{"a.md.txt", false}, ExtensionCase{"a.mdx", false},
                      ExtensionCase{"a.md ", false}, ExtensionCase{"README", false},
                      ExtensionCase{"", false}, ExtensionCase{"a.", false},
                      ExtensionCase{"x.md/", false}, ExtensionCase{"dir.md/file", false},
                      ExtensionCase{"a.m\xC3\x90", false}));

struct NewlineCase {
  std::string in;
  std::string out;
};

class NormalizeNewlines : public ::testing::TestWithParam<NewlineCase> {};

TEST_P(NormalizeNewlines, TurnsEveryLineEndingIntoLf) {
  EXPECT_EQ(normalizeNewlines(GetParam().in), GetParam().out);
}

// A CR followed by LF is one break, and any other CR is a break of its own. So "\r\r\n\n\r" splits
// into CR, CRLF, LF, CR and yields four LFs, while "\n\r" yields two.
INSTANTIATE_TEST_SUITE_P(Texts, NormalizeNewlines,
                         ::testing::Values(NewlineCase{"", ""}, NewlineCase{"a\nb", "a\nb"},
                                           NewlineCase{"a\r\nb\r\n", "a\nb\n"},
                                           NewlineCase{"a\rb\r", "a\nb\n"},
                                           NewlineCase{"\r\r\n\n\r", "\n\n\n\n"},
                                           NewlineCase{"\n\r", "\n\n"}, NewlineCase{"\r", "\n"},
                                           NewlineCase{"x\r\r\ny", "x\n\ny"},
                                           NewlineCase{"\t\v\f", "\t\v\f"}));

// ---- readDocument ---------------------------------------------------------

struct ReadCase {
  // Becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  // Creates the entries in dir and returns the path to open.
  std::function<std::string(const TempDir& dir)> make;
  std::string error;  // the expected message; empty when the file opens
  // The text after the BOM is removed and line breaks are normalised, not the bytes on disk.
  std::string markdown = {};
  std::string lineEnding = "\n";
  bool bom = false;
  std::string resolved = {};  // the expected Path below dir; empty for the opened path
};

// The lambda runs only when its test does, long after the table was built, so it has to own copies
// of both strings.
std::function<std::string(const TempDir&)> file(std::string name, std::string bytes) {
  return [name, bytes](const TempDir& dir) { return dir.write(name, bytes); };
}

class DocumentRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DocumentRead, ReadsOrRefusesWithTheExactMessage) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const std::string path = c.make(dir);
  // An ASSERT that failed inside a helper called by make does not stop this test by itself;
  // without this check it would go on with a half-built directory.
  if (::testing::Test::HasFatalFailure()) return;
  const auto got = readDocument(path);
  if (!c.error.empty()) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.message(), c.error);
    return;
  }
  ASSERT_TRUE(got.ok()) << got.message();
  const Document& d = *got;
  // When a symbolic link was opened, Path and Name must describe the file it leads to, not the
  // link.
  const std::string expectedPath = c.resolved.empty() ? path : dir / c.resolved;
  EXPECT_EQ(d.Path, expectedPath);
  EXPECT_EQ(d.Name, std::filesystem::path(expectedPath).filename().string());
  EXPECT_EQ(d.Markdown, c.markdown);
  EXPECT_EQ(d.lineEnding, c.lineEnding);
  EXPECT_EQ(d.bom, c.bom);
  // The raw bytes still include the BOM and the original line endings, which encodeDocument needs
  // later.
  EXPECT_EQ(d.rawMarkdown, testing::readFile(expectedPath));
  EXPECT_FALSE(d.UpdatedAt.empty());
  // The Reader fills the rest.
  EXPECT_EQ(d.Revision, 0);
  EXPECT_EQ(d.AssetBase, "");
  EXPECT_EQ(d.ResourceRoot, "");
  EXPECT_FALSE(d.Watching);
  EXPECT_EQ(d.Error, "");
  EXPECT_FALSE(d.ReplaceDraft);
  EXPECT_EQ(d.RecoveryKey, "");
}

// The line ending is chosen by majority between CRLF and bare LF, and a tie goes to LF: three CRLF
// against two LF give CRLF, two against two give LF. A lone CR has no vote, so "a\r\r\nb" counts
// one CRLF and no LF and is a CRLF file, though its text becomes "a\n\nb".
INSTANTIATE_TEST_SUITE_P(
    Files, DocumentRead,
    ::testing::Values(
        ReadCase{"lf", file("a.md", "# A\n\ntext\n"), "", "# A\n\ntext\n"},
        ReadCase{"no_line_break", file("a.md", "one line"), "", "one line"},
        ReadCase{"empty", file("a.md", ""), "", ""},
        ReadCase{"bom", file("a.md", "\xEF\xBB\xBF# T\n"), "", "# T\n", "\n", true},
        ReadCase{"bom_only", file("a.md", "\xEF\xBB\xBF"), "", "", "\n", true},
        ReadCase{"bom_in_the_middle_stays", file("a.md", "a\xEF\xBB\xBF"), "", "a\xEF\xBB\xBF"},
        ReadCase{"crlf_majority", file("a.md", "1\r\n2\r\n3\r\n4\n5\n"), "", "1\n2\n3\n4\n5\n",
                 "\r\n"},
        ReadCase{"crlf_tie", file("a.md", "1\r\n2\r\n3\n4\n"), "", "1\n2\n3\n4\n", "\n"},
        ReadCase{"bom_and_crlf",
                 file("a.md",
                      "\xEF\xBB\xBF"
                      "a\r\nb"),
                 "", "a\nb", "\r\n", true},
        ReadCase{"lone_cr", file("a.md", "a\rb\rc\r"), "", "a\nb\nc\n", "\n"},
        ReadCase{"lone_cr_beside_crlf", file("a.md", "a\r\r\nb"), "", "a\n\nb", "\r\n"},
        ReadCase{"upper_case_extension", file("Notes.MD", "x"), "", "x"},
        ReadCase{"cjk", file("静笺.markdown", "静笺\n"), "", "静笺\n"},
        ReadCase{"other_extension", file("notes.txt", "x"), kChooseMarkdown},
        ReadCase{"extension_checked_before_the_file_system",
                 [](const TempDir& dir) { return dir / "missing.txt"; }, kChooseMarkdown},
        ReadCase{"path_ending_in_slash",
                 [](const TempDir& dir) {
                   // The directory exists, yet the expected message is the one about extensions:
                   // the trailing slash fails the name check before the file type is looked at.
                   std::filesystem::create_directory(dir / "x.md");
                   return dir / "x.md/";
                 },
                 kChooseMarkdown},
        ReadCase{"missing", [](const TempDir& dir) { return dir / "none.md"; }, cannotFind(ENOENT)},
        ReadCase{"link_gives_the_target",
                 [](const TempDir& dir) {
                   dir.write("b.md", "B\n");
                   makeLink("b.md", dir / "a.md");
                   return dir / "a.md";
                 },
                 "", "B\n", "\n", false, "b.md"},
        ReadCase{"link_through_a_linked_directory",
                 [](const TempDir& dir) {
                   dir.write("real/c.md", "C");
                   makeLink("real", dir / "alias");
                   // The path goes through the linked directory twice, and the result must name
                   // the real directory with no alias or dot elements left.
                   return dir / "alias/../alias/c.md";
                 },
                 "", "C", "\n", false, "real/c.md"},
        ReadCase{"dangling_link",
                 [](const TempDir& dir) {
                   makeLink("gone.md", dir / "a.md");
                   return dir / "a.md";
                 },
                 cannotFind(ENOENT)},
        ReadCase{"link_loop",
                 [](const TempDir& dir) {
                   // The two links point at each other, so resolving never reaches a file and the
                   // system reports ELOOP.
                   makeLink("b.md", dir / "a.md");
                   makeLink("a.md", dir / "b.md");
                   return dir / "a.md";
                 },
                 cannotFind(ELOOP)},
        ReadCase{"nul_in_path", [](const TempDir& dir) { return dir / std::string("a\0b.md", 6); },
                 cannotFind(EINVAL)},
        ReadCase{"directory_named_md",
                 [](const TempDir& dir) {
                   // The name passes the extension check here, so the refusal has to come from the
                   // file type.
                   std::filesystem::create_directory(dir / "x.md");
                   return dir / "x.md";
                 },
                 kNotRegular},
        ReadCase{"fifo_does_not_block",
                 [](const TempDir& dir) {
                   // A regression here would show as a hanging test rather than a failed
                   // comparison.
                   makeFifo(dir / "pipe.md");
                   return dir / "pipe.md";
                 },
                 kNotRegular},
        ReadCase{"link_to_a_device",
                 [](const TempDir& dir) {
                   makeLink("/dev/null", dir / "null.md");
                   return dir / "null.md";
                 },
                 kNotRegular},
        ReadCase{"socket",
                 [](const TempDir& dir) {
                   const std::string p = dir / "s.md";
                   const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                   // The structure starts zeroed and the copy leaves out the last byte, so
                   // sun_path stays terminated. The path must fit in that field for the socket to
                   // appear under the name returned.
                   sockaddr_un addr{};
                   addr.sun_family = AF_UNIX;
                   std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
                   // The bind call creates the directory entry, which remains after the descriptor
                   // is closed. EXPECT is used because ASSERT cannot be used in a function that
                   // returns a value.
                   EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
                   ::close(fd);
                   return p;
                 },
                 kNotRegular},
        ReadCase{"stray_byte", file("a.md", "valid \xE4\xB8\xAD then \x80 stray"), kNotUtf8},
        ReadCase{"truncated_sequence_as_last_byte", file("a.md", "text \xE4\xB8"), kNotUtf8},
        ReadCase{"invalid_last_byte", file("a.md", "text\xFF"), kNotUtf8},
        ReadCase{"bom_cut_short", file("a.md", "\xEF\xBB"), kNotUtf8},
        ReadCase{"latin1", file("a.md", "caf\xE9\n"), kNotUtf8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentReadRelative, TakesRelativePathsAgainstTheWorkingDirectory) {
  TempDir dir;
  dir.write("sub/rel.md", "r");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto got = readDocument("sub/../sub/rel.md");
  // The working directory belongs to the whole process, so it is restored before the first ASSERT,
  // which could leave the test early.
  std::filesystem::current_path(before);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->Path, dir / "sub/rel.md");
  EXPECT_EQ(got->Name, "rel.md");
}

TEST(DocumentReadRelative, UnreadableFileGivesTheOpenMessage) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  const std::string p = dir.write("locked.md", "x");
  // Removing all permission bits leaves the directory searchable, so the file is still found and
  // the failure comes from opening it. That is why the message differs from the one for a missing
  // file.
  ASSERT_EQ(::chmod(p.c_str(), 0), 0);
  const auto got = readDocument(p);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), "无法打开文件：没有权限");
}

struct SizeCase {
  const char* name;
  std::string prefix;
  off_t size;
  std::string error;
};

class DocumentSizeLimit : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DocumentSizeLimit, AcceptsExactly8MiB) {
  const SizeCase& c = GetParam();
  TempDir dir;
  makeSized(dir / "big.md", c.prefix, c.size);
  const auto got = readDocument(dir / "big.md");
  if (!c.error.empty()) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.message(), c.error);
    return;
  }
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->rawMarkdown.size(), static_cast<std::size_t>(c.size));
  // Both sizes match because the prefixes in the accepted rows have no BOM or CR for normalisation
  // to remove.
  EXPECT_EQ(got->Markdown.size(), static_cast<std::size_t>(c.size));
  EXPECT_EQ(got->Markdown.substr(0, c.prefix.size()), c.prefix);
}

// The limit is inclusive: a file of exactly kMaxDocumentBytes opens and one more byte is refused.
// The last row breaks both rules at once, and its message shows which check comes first.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DocumentSizeLimit,
    ::testing::Values(SizeCase{"at_the_limit", "# big\n", kMaxDocumentBytes, ""},
                      SizeCase{"one_byte_more", "# big\n", kMaxDocumentBytes + 1, kTooLarge},
                      // The size is checked before the encoding.
                      SizeCase{"large_and_not_utf8", "caf\xE9", 9'000'000, kTooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentSizeLimitBuffer, ReadsIntoOneBufferOfTheFilesSize) {
  // A reallocation while reading would leave a buffer of about twice the size.
  TempDir dir;
  const std::size_t size = 1'000'003;
  const auto got = readDocument(dir.write("one.md", std::string(size, 'x')));
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->rawMarkdown.size(), size);
  // For 1,000,003 bytes the bound is 1,500,004, which leaves room for small rounding by the
  // allocator but not for a doubled buffer.
  EXPECT_LT(got->rawMarkdown.capacity(), size + size / 2);
  EXPECT_LT(got->Markdown.capacity(), size + size / 2);
}

// Files in /proc claim a size of 0 yet deliver content, just like a file that
// grew after its size was checked, so they exercise the bounded read.
class DocumentGrowth : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also keeps the test body from running.
    if (::access("/proc/self/maps", R_OK) != 0) GTEST_SKIP() << "no /proc";
  }
  TempDir dir;
};

TEST_F(DocumentGrowth, ReadsPastTheReportedSize) {
  // The link's name carries the .md extension that the check wants, while its target has none. The
  // test therefore also shows that the extension is judged on the path given, though Name is taken
  // from the target.
  makeLink("/proc/self/status", dir / "status.md");
  const auto got = readDocument(dir / "status.md");
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->Markdown.rfind("Name:", 0), 0u) << got->Markdown.substr(0, 40);
  EXPECT_EQ(got->Name, "status");
}

TEST_F(DocumentGrowth, RefusesContentBeyond8MiBThatTheSizeDidNotAnnounce) {
  // Each mapping of a file with a long path adds one long line to
  // /proc/self/maps; enough of them make it larger than 8 MiB.
  std::string relative;
  // Fifteen elements of 250 characters and their slashes make 3,764 characters, with each element
  // under the usual Linux limit of 255 bytes and the whole path, given a short temporary
  // directory, under 4,096.
  for (int i = 0; i < 15; ++i)
    relative += (i ? "/" : "") + std::string(250, static_cast<char>('a' + i));
  const std::string mapped = dir.write(relative + "/m", std::string(4096, 'm'));
  const int fd = ::open(mapped.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The 80 is an allowance for the columns that precede the path in each line. With a path of
  // 3,800 bytes a line counts as 3,880, so 8 MiB needs 2,162 mappings, and the 64 extra ones make
  // up for lines shorter than assumed.
  const std::size_t lineLength = mapped.size() + 80;
  const std::size_t count = static_cast<std::size_t>(kMaxDocumentBytes) / lineLength + 64;
  std::vector<void*> maps;
  for (std::size_t i = 0; i < count; ++i) {
    // Alternating protection keeps neighbouring mappings from merging.
    void* m = ::mmap(nullptr, 4096, (i % 2) ? PROT_READ : PROT_NONE, MAP_PRIVATE, fd, 0);
    ASSERT_NE(m, MAP_FAILED) << std::strerror(errno);
    maps.push_back(m);
  }
  ::close(fd);
  makeLink("/proc/self/maps", dir / "maps.md");
  const auto got = readDocument(dir / "maps.md");
  // The mappings are released before the assertions, since a failing ASSERT would return without
  // doing it.
  for (void* m : maps) ::munmap(m, 4096);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), kTooLarge);
}

// ---- UpdatedAt ------------------------------------------------------------

struct ZoneCase {
  const char* name;
  const char* tz;
  std::string expected;
};

// TZ is shared by the whole process. TearDown runs even after a failed ASSERT, so later tests see
// the zone they started with.
class DocumentTimestamp : public ::testing::TestWithParam<ZoneCase> {
 protected:
  void SetUp() override {
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Empty when TZ was not set at all, which TearDown must tell apart from a TZ set to an empty
  // string.
  std::optional<std::string> saved_;
};

TEST_P(DocumentTimestamp, IsLocalRfc3339WithWholeSeconds) {
  TempDir dir;
  const std::string p = dir.write("t.md", "t");
  // 2023-11-14T22:13:20.75Z
  const timespec times[2] = {{1700000000, 750000000}, {1700000000, 750000000}};
  // Sets access and modification time alike. The extra three quarters of a second must be dropped,
  // not rounded up: 20.75 seconds is expected as 20.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  ::setenv("TZ", GetParam().tz, 1);
  ::tzset();
  const auto got = readDocument(p);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->UpdatedAt, GetParam().expected);
}

// In a POSIX TZ string the offset has the opposite sign to the printed one: "-5:30" lies east of
// UTC. There 22:13:20 becomes 03:43:20 on the next day, and "9:45" gives 12:28:20 on the same day.
INSTANTIATE_TEST_SUITE_P(
    Zones, DocumentTimestamp,
    ::testing::Values(ZoneCase{"utc", "UTC0", "2023-11-14T22:13:20Z"},
                      ZoneCase{"east_half_hour", "<+0530>-5:30", "2023-11-15T03:43:20+05:30"},
                      ZoneCase{"west", "<-03>3", "2023-11-14T19:13:20-03:00"},
                      ZoneCase{"west_with_minutes", "<-0945>9:45", "2023-11-14T12:28:20-09:45"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- encodeDocument -------------------------------------------------------

struct EncodeCase {
  const char* name;
  std::string onDisk;
  std::string edited;    // a changed text as the page sends it
  std::string expected;  // the bytes to write for it
};

class DocumentEncode : public ::testing::TestWithParam<EncodeCase> {
 protected:
  // Returns a value, so it can only use EXPECT; after a failed read an empty Document lets the
  // test finish without dereferencing an error.
  Document load(const TempDir& dir) {
    auto got = readDocument(dir.write("e.md", GetParam().onDisk));
    EXPECT_TRUE(got.ok()) << got.message();
    return got.ok() ? *got : Document{};
  }
};

TEST_P(DocumentEncode, UnchangedTextGoesBackByteForByte) {
  TempDir dir;
  const Document d = load(dir);
  // For a file with mixed endings, such as "a\r\nb\nc\rd", this is possible only from the raw
  // bytes, because Markdown no longer tells which break was which.
  EXPECT_EQ(encodeDocument(d.Markdown, &d), GetParam().onDisk);
  // The same text with other line endings is still unchanged.
  std::string crlf;
  // Turns each LF into CRLF, so the comparison with the loaded text has to be made after
  // normalising, not on the strings as passed.
  for (const char ch : d.Markdown) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(encodeDocument(crlf, &d), GetParam().onDisk);
}

TEST_P(DocumentEncode, ChangedTextTakesTheFilesLineEndingAndBom) {
  TempDir dir;
  const Document d = load(dir);
  EXPECT_EQ(encodeDocument(GetParam().edited, &d), GetParam().expected);
}

// Once the text has changed, the file's one chosen ending is used throughout. In crlf_everywhere
// the lines that ended in LF on disk come back with CRLF too. Incoming text is normalised before
// that: "x\ry\r\n" becomes "x\ny\n" and then "x\r\ny\r\n", so no CR is doubled or left alone.
INSTANTIATE_TEST_SUITE_P(
    Files, DocumentEncode,
    ::testing::Values(
        EncodeCase{"lf", "a\nb\n", "a\nb\nc\n", "a\nb\nc\n"},
        EncodeCase{"bom", "\xEF\xBB\xBF# T\n", "# T2\n", "\xEF\xBB\xBF# T2\n"},
        EncodeCase{"crlf_everywhere", "1\r\n2\r\n3\r\n4\n5\n", "1\n2\n3\n4\n5\n6\n",
                   "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n"},
        EncodeCase{"crlf_tie_writes_lf", "1\r\n2\r\n3\n4\n", "1\n2\n3\n4\nx", "1\n2\n3\n4\nx"},
        EncodeCase{"bom_and_crlf",
                   "\xEF\xBB\xBF"
                   "a\r\nb\r\n",
                   "a\nb\nc\r\n",
                   "\xEF\xBB\xBF"
                   "a\r\nb\r\nc\r\n"},
        EncodeCase{"lone_cr", "a\rb\r", "a\nb\nc\n", "a\nb\nc\n"},
        EncodeCase{"mixed", "a\r\nb\nc\rd", "a\nb\nc\nd!", "a\nb\nc\nd!"},
        EncodeCase{"edited_with_cr_is_normalised_first", "1\r\n2\r\n", "x\ry\r\n", "x\r\ny\r\n"},
        EncodeCase{"empty", "", "new", "new"},
        EncodeCase{"bom_only", "\xEF\xBB\xBF", "t", "\xEF\xBB\xBFt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentEncodeEmpty, EmptyTextOfAnEmptyFileStaysEmpty) {
  TempDir dir;
  const auto d = readDocument(dir.write("e.md", ""));
  ASSERT_TRUE(d.ok()) << d.message();
  EXPECT_EQ(encodeDocument("", &*d), "");
}

// A null document means there is no file to take a BOM or line ending from, so breaks stay LF.
TEST(DocumentEncodeEmpty, TextWithoutAFileIsOnlyNormalised) {
  EXPECT_EQ(encodeDocument("a\r\nb\rc\n", nullptr), "a\nb\nc\n");
  EXPECT_EQ(encodeDocument("", nullptr), "");
}

// ---- JSON form ------------------------------------------------------------

TEST(DocumentJson, ElevenKeysInOrderAndNothingPrivate) {
  Document d;
  // These three fields get values that differ from the defaults; the exact comparison below fails
  // if any of them reaches the JSON.
  d.rawMarkdown = "RAW-SECRET";
  d.lineEnding = "\r\n";
  d.bom = true;
  d.Name = "a<b>&.md";
  d.Path = "/n/a<b>&.md";
  // Mixes characters that need escaping, among them the line separator U+2028, with a Chinese one
  // that must pass through unescaped.
  d.Markdown = "# \"Q\"\\\n\t\xE2\x80\xA8静";
  d.UpdatedAt = "2024-01-02T03:04:05+08:00";
  // This is 2^53 + 1, which a double cannot hold; a detour through floating point would change the
  // last digit.
  d.Revision = 9007199254740993;
  d.AssetBase = "localasset://localhost/TOKEN/";
  d.ResourceRoot = "/n";
  d.Watching = true;
  d.Error = "自动刷新暂不可用";
  d.ReplaceDraft = true;
  d.RecoveryKey = "TOKEN";
  EXPECT_EQ(
      json::encode(d),
      R"({"name":"a\u003cb\u003e\u0026.md","path":"/n/a\u003cb\u003e\u0026.md",)"
      R"("markdown":"# \"Q\"\\\n\t\u2028静","updatedAt":"2024-01-02T03:04:05+08:00",)"
      R"("revision":9007199254740993,"assetBase":"localasset://localhost/TOKEN/","resourceRoot":"/n",)"
      R"("watching":true,"error":"自动刷新暂不可用","replaceDraft":true,"recoveryKey":"TOKEN"})");
}

TEST(DocumentJson, EmptyFieldsAreWrittenOut) {
  EXPECT_EQ(
      json::encode(Document{}),
      R"({"name":"","path":"","markdown":"","updatedAt":"","revision":0,"assetBase":"",)"
      R"("resourceRoot":"","watching":false,"error":"","replaceDraft":false,"recoveryKey":""})");
}

// ---- relativeDocument -----------------------------------------------------

// top/
//   docs/            the current document's folder and the default bound
//     index.md       the current document
//     other.md, Upper.MD, sub/My Notes.md, image.png, folder.md/, pipe.md (FIFO)
//     inside.md -> other.md           sub/back.md -> ../other.md
//     escape.md -> ../outside/secret.md
//     absolute.md -> <top>/docs/other.md
//     loop.md -> loop.md             sub/up.md -> ../../outside/secret.md
//   outside/secret.md
class RelativeFixture {
 public:
  RelativeFixture() {
    dir.write("docs/index.md", "i");
    dir.write("docs/other.md", "o");
    dir.write("docs/Upper.MD", "u");
    dir.write("docs/sub/My Notes.md", "n");
    dir.write("docs/image.png", "png");
    dir.write("outside/secret.md", "s");
    // create_directory makes only the last element, so the writes above must already have created
    // docs.
    std::filesystem::create_directory(dir / "docs/folder.md");
    makeFifo(dir / "docs/pipe.md");
    makeLink("other.md", dir / "docs/inside.md");
    makeLink("../other.md", dir / "docs/sub/back.md");
    makeLink("../outside/secret.md", dir / "docs/escape.md");
    // Leads to a file inside docs, so what sets it apart from inside.md is only that the stored
    // target is absolute.
    makeLink(dir / "docs/other.md", dir / "docs/absolute.md");
    makeLink("loop.md", dir / "docs/loop.md");
    makeLink("../../outside/secret.md", dir / "docs/sub/up.md");
  }
  TempDir dir;
};

struct LinkCase {
  const char* name;
  std::string link;
  std::string root;      // below top; "" for no root, "." for top itself
  // Resolved paths are compared below top, while a message is compared exactly as it stands.
  std::string expected;  // the path below top, or the error message when error is set
  bool error = false;
};

LinkCase resolves(const char* name, std::string link, std::string expected, std::string root = "") {
  return LinkCase{name, std::move(link), std::move(root), std::move(expected), false};
}
LinkCase refuses(const char* name, std::string link, std::string message, std::string root = "") {
  return LinkCase{name, std::move(link), std::move(root), std::move(message), true};
}

class RelativeDocument : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RelativeDocument, ResolvesOnlyMarkdownFilesBeneathTheBound) {
  const LinkCase& c = GetParam();
  RelativeFixture fx;
  // An empty root is passed on as an empty string, not as top, so that the current document's
  // folder becomes the bound.
  const std::string root = c.root.empty() ? "" : fx.dir / c.root;
  const auto got = relativeDocument(fx.dir / "docs/index.md", c.link, root);
  if (c.error) {
    // The streamed value is evaluated only when the assertion fails, which is when got does hold a
    // path.
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(got.message(), c.expected);
  } else {
    ASSERT_TRUE(got.ok()) << got.message();
    // The expected path is normalised by its text alone, without following links, because a link
    // such as inside.md must come back under its own name.
    EXPECT_EQ(*got, std::filesystem::path(fx.dir / c.expected).lexically_normal().string());
  }
}

// Percent escapes are decoded before the path is judged, so "sub%2FMy%20Notes.md" reaches a file
// in sub. The bound decides about links on disk: sub/up.md leads to outside/secret.md, which is
// refused when docs is the bound and accepted when the root is top. The last row gives a file as
// the root, so the link lies beneath it by name but cannot be walked.
INSTANTIATE_TEST_SUITE_P(
    Links, RelativeDocument,
    ::testing::Values(
        resolves("plain", "other.md", "docs/other.md"),
        resolves("fragment_dropped", "other.md#intro", "docs/other.md"),
        resolves("escaped_space", "sub/My%20Notes.md", "docs/sub/My Notes.md"),
        resolves("escaped_slash", "sub%2FMy%20Notes.md", "docs/sub/My Notes.md"),
        resolves("dot_elements", "./sub/../other.md", "docs/other.md"),
        resolves("empty_query", "other.md?", "docs/other.md"),
        resolves("upper_case_extension", "Upper.MD", "docs/Upper.MD"),
        resolves("link_inside_returned_unresolved", "inside.md", "docs/inside.md"),
        resolves("link_up_and_back_inside", "sub/back.md", "docs/sub/back.md"),
        resolves("wider_root_reaches_sibling", "../outside/secret.md", "outside/secret.md", "."),
        resolves("link_leaving_docs_but_not_the_root", "sub/up.md", "docs/sub/up.md", "."),
        refuses("query", "a.md?x=1", kNotLocalLink),
        refuses("https", "https://example.com/a.md", kNotLocalLink),
        refuses("mailto", "mailto:someone@example.com", kNotLocalLink),
        refuses("file_scheme", "file:///etc/a.md", kNotLocalLink),
        refuses("host", "//example.com/a.md", kNotLocalLink),
        refuses("colon_in_first_segment", "a:b.md", kNotLocalLink),
        refuses("bad_escape", "sub/a%2.md", kNotLocalLink),
        refuses("bad_escape_in_fragment", "other.md#%zz", kNotLocalLink),
        refuses("control_character", "oth\ter.md", kNotLocalLink),
        refuses("absolute", "/etc/other.md", kOnlyLocalLinks),
        refuses("triple_slash", "///etc/other.md", kOnlyLocalLinks),
        refuses("backslash", "sub\\My Notes.md", kOnlyLocalLinks),
        refuses("image", "image.png", kOnlyLocalLinks),
        refuses("fragment_only", "#intro", kOnlyLocalLinks), refuses("empty", "", kOnlyLocalLinks),
        refuses("parent_of_the_top", "../outside/secret.md", kOutsideRoot),
        refuses("far_above", "../../../../x.md", kOutsideRoot, "."),
        refuses("escaping_link", "escape.md", kEscapes),
        refuses("absolute_link_even_inside", "absolute.md", kEscapes),
        refuses("link_leaving_the_bound", "sub/up.md", kEscapes),
        refuses("missing", "missing.md", "文件不存在"),
        refuses("link_loop", "loop.md", "符号链接层数过多"),
        refuses("nul_byte", "other%00.md", "参数无效"),
        refuses("directory", "folder.md", kLinkNotRegular),
        refuses("fifo_does_not_block", "pipe.md", kLinkNotRegular),
        refuses("root_not_a_directory", "index.md/x.md", "路径中有一项不是文件夹",
                "docs/index.md")),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelativeDocumentAccess, UnreadableTargetGivesTheOpenMessage) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  RelativeFixture fx;
  // Only the file loses its permissions, so the walk to it succeeds and opening fails; the message
  // speaks of a link, unlike the one readDocument gives.
  ASSERT_EQ(::chmod((fx.dir / "docs/other.md").c_str(), 0), 0);
  const auto got = relativeDocument(fx.dir / "docs/index.md", "other.md", "");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), "无法打开链接：没有权限");
}

}  // namespace
}  // namespace nolu
