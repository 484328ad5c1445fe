// Links from a document to files that are not Markdown: only pictures, PDFs,
// plain text and office files beneath the root reach the desktop's default
// application, and only by the path the link names.
#include "document/linked_file.h"

#include <filesystem>

#include "fixtures.h"

namespace nolu {
namespace {

using testing::AppFixture;

// Checks which linked files the Reader names and passes to the desktop's default application. The
// extension rule is tested alone first, then LinkedFile and OpenLinkedFile are called on a real
// folder tree with docs/index.md open, which makes docs the root. Both calls must agree on a link,
// and the shell's list of opened files shows what got through.
constexpr char kUnsupported[] = "不支持此链接类型";

// Only the last extension of the last path component counts, in either case. So "report.pdf.sh" is
// judged as .sh, "dir.pdf/program" has no extension at all, and ".pdf" is a bare name without one.
TEST(LinkedFileKinds, OnlyTheAllowedExtensionsAreOpenable) {
  struct Case {
    const char* name;
    bool openable;
  } cases[] = {
      {"report.pdf", true},        {"REPORT.PDF", true},     {"photo.JPeG", true},
      {"plot.png", true},          {"notes.txt", true},      {"table.csv", true},
      {"letter.docx", true},       {"sheet.ods", true},      {"slides.pptx", true},
      {"dir.v2/report.pdf", true}, {"tool.sh", false},       {"run.py", false},
      {"app.desktop", false},      {"setup.exe", false},     {"program", false},
      {"page.html", false},        {"drawing.svg", false},   {"macros.docm", false},
      {"archive.tar.gz", false},   {"report.pdf.sh", false}, {".pdf", false},
      {"dir.pdf/program", false},  {"notes.md", false},      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(openableExtension(c.name), c.openable) << c.name;
}

// The two calls return different result types; this brings both to one pair so a single loop can
// check them. The message is read only on failure.
template <typename R>
std::pair<bool, std::string> outcome(const R& result) {
  return {result.ok(), result.ok() ? std::string() : result.message()};
}

class LinkedFileTest : public AppFixture {
 protected:
  // The base runs first because the Reader comes from it. The tree holds a file beside the root, a
  // folder with an allowed extension, and a symlink inside the root that leads out of it.
  void SetUp() override {
    AppFixture::SetUp();
    dir.write("docs/files/My Report.pdf", "%PDF-1.7\n");
    dir.write("docs/chart.png", "png");
    dir.write("docs/run.sh", "#!/bin/sh\n");
    dir.write("docs/start.desktop", "[Desktop Entry]\n");
    dir.write("outside.pdf", "%PDF-1.7\n");
    std::filesystem::create_directories(dir / "docs/folder.pdf");
    std::filesystem::create_symlink(dir / "outside.pdf", dir / "docs/escape.pdf");
    ASSERT_TRUE(reader().openPath(dir.write("docs/index.md", "# Links\n")).ok());
  }
};

// The name is percent-decoded, stripped of its fragment and resolved: "files/../chart.png" gives
// chart.png.
TEST_F(LinkedFileTest, AllowedFilesBeneathTheRootOpenByTheirPath) {
  struct Case {
    const char* link;
    const char* name;
  } cases[] = {
      {"files/My%20Report.pdf", "My Report.pdf"},
      {"files/My Report.pdf#page=2", "My Report.pdf"},
      {"./chart.png", "chart.png"},
      {"files/../chart.png", "chart.png"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto name = reader().LinkedFile(c.link);
    ASSERT_TRUE(name.ok()) << c.link << ": " << name.message();
    EXPECT_EQ(name.value(), c.name) << c.link;
    const Status opened = reader().OpenLinkedFile(c.link);
    EXPECT_TRUE(opened.ok()) << c.link << ": " << opened.message();
    // One entry for each link, although LinkedFile was called too: asking for the name must open
    // nothing.
    expected.push_back(std::string(c.link).starts_with("files/My")
                           ? dir / "docs/files/My Report.pdf"
                           : dir / "docs/chart.png");
  }
  EXPECT_EQ(shell.filesOpenedWithDefaultApp(), expected);
}

// An allowed extension is not enough. Links with a scheme, a host, a query, a backslash, a control
// character or an encoded null are refused as unsupported, and so is an absolute path.
TEST_F(LinkedFileTest, EverythingElseIsRefusedAndNothingIsOpened) {
  struct Case {
    const char* link;
    const char* error;  // empty: the file system's own error
  } cases[] = {
      {"run.sh", kUnsupported},
      {"start.desktop", kUnsupported},
      {"index.md", kUnsupported},
      {"files", kUnsupported},
      {"folder.pdf", kUnsupported},
      {"../outside.pdf", "链接超出允许的文档根目录，请先在文件菜单中选择根目录"},
      {"escape.pdf", ""},
      {"/etc/passwd.pdf", kUnsupported},
      {"file:///tmp/x.pdf", kUnsupported},
      {"https://example.org/x.pdf", kUnsupported},
      {"//host/share/x.pdf", kUnsupported},
      {"x.pdf?a=1", kUnsupported},
      {"files\\My Report.pdf", kUnsupported},
      {"run.sh%00.pdf", kUnsupported},
      {"chart.png\n.sh", kUnsupported},
      {"missing.pdf", ""},
      {"", kUnsupported},
  };
  for (const auto& c : cases) {
    for (const bool open : {false, true}) {
      const auto [ok, message] =
          open ? outcome(reader().OpenLinkedFile(c.link)) : outcome(reader().LinkedFile(c.link));
      ASSERT_FALSE(ok) << c.link;
      // Rows without a text check only the refusal, since the wording comes from the file system.
      if (*c.error) {
        EXPECT_EQ(message, c.error) << c.link;
      }
    }
  }
  EXPECT_TRUE(shell.filesOpenedWithDefaultApp().empty());
}

using LinkedFileWithoutDocument = AppFixture;

// Without a document there is no root to resolve a link against, so even an existing PDF is
// refused.
TEST_F(LinkedFileWithoutDocument, AsksToOpenOneFirst) {
  dir.write("a.pdf", "%PDF-1.7\n");
  EXPECT_EQ(reader().LinkedFile("a.pdf").message(), "请先打开文件");
  EXPECT_EQ(reader().OpenLinkedFile("a.pdf").message(), "请先打开文件");
  EXPECT_TRUE(shell.filesOpenedWithDefaultApp().empty());
}

}  // namespace
}  // namespace nolu
