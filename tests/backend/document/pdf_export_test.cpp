// Exporting a PDF: the names the save dialog suggests and the extension a
// typed name gets, and writing the rendered bytes so that a failure leaves
// neither a changed target nor a temporary file.
#include "document/pdf_export.h"

#include <sys/stat.h>

#include <filesystem>

#include "document/test_pdfs.h"
#include "fixtures.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

// Just the last dot of the last path component starts the extension that gets replaced. So
// a.tar.gz keeps a.tar, and dir.v2/README loses its folder and, having no dot of its own, gains
// .pdf. A name that is nothing but .md counts as all extension, which leaves .pdf.
TEST(PdfExportTest, SuggestsTheDocumentsNameWithThePdfExtension) {
  const struct {
    const char* name;
    const char* suggested;
  } cases[] = {
      {"README", "README.pdf"},
      {"notes.md", "notes.pdf"},
      {"a.tar.gz", "a.tar.pdf"},
      {".md", ".pdf"},
      {"笔记.markdown", "笔记.pdf"},
      {"dir.v2/README", "README.pdf"},
      {"/home/me/report.md", "report.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggestedPdfName(c.name), c.suggested) << c.name;
}

// Unlike a suggested name, a typed name is never stripped: /tmp/notes.md becomes
// /tmp/notes.md.pdf. The check ignores case, so Summary.PDF stays as typed, and it needs the dot,
// so /tmp/pdf gets the extension too.
TEST(PdfExportTest, AppendsTheExtensionOnlyWhenTheTypedNameLacksIt) {
  const struct {
    const char* typed;
    const char* written;
  } cases[] = {
      {"/tmp/summary", "/tmp/summary.pdf"},   {"/tmp/Summary.PDF", "/tmp/Summary.PDF"},
      {"/tmp/report.pdf", "/tmp/report.pdf"}, {"/tmp/notes.md", "/tmp/notes.md.pdf"},
      {"/tmp/pdf", "/tmp/pdf.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(withPdfExtension(c.typed), c.written) << c.typed;
}

// The files of dir other than the ones named.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // A directory iterator gives its entries in no set order, so the names are sorted before a test
  // compares them with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A new PDF is the user's file like any other: it gets what the umask
// allows; one written over keeps its permissions.
TEST(PdfExportTest, WritesAPdfWithTheUmasksModeOrTheOldFilesOwn) {
  const struct {
    const char* what;
    mode_t before;  // 0: no file yet
    mode_t umask;
    mode_t after;
  } cases[] = {
      {"new, umask 022", 0, 022, 0644},
      {"new, umask 077", 0, 077, 0600},
      {"written over, 0640", 0640, 0, 0640},
      {"written over, 0600", 0600, 022, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so that the listing at the end shows only what this case
    // wrote.
    TempDir tmp;
    const std::string target = tmp / "out.pdf";
    if (c.before) {
      tmp.write("out.pdf", "old contents");
      // The mode given when a file is created passes through the umask; chmod sets the bits
      // exactly as the row states them.
      ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
    }
    // The umask belongs to the whole process. It is set just around the call and put back before
    // an assertion can leave the test, or later tests would create files under it.
    const mode_t old = ::umask(c.umask);
    const Status written = writePDF(target, "%PDF-1.7\nbody");
    ::umask(old);
    ASSERT_TRUE(written.ok()) << written.message();
    EXPECT_EQ(readFile(target), "%PDF-1.7\nbody");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // st_mode also holds the file type, so it is masked down to the nine permission bits. A new
    // file is expected to get 0666 without the umask's bits: 022 gives 0644 and 077 gives 0600.
    // The old 0640 file is saved under umask 0, where a mode taken from the umask would show as
    // 0666.
    EXPECT_EQ(st.st_mode & 0777, c.after);
    // A temporary file left beside the target would show up here as a second name.
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"out.pdf"});
  }
}

TEST(PdfExportTest, RefusesWhatIsNotAPdfAndLeavesNothingBehind) {
  TempDir tmp;
  const std::string kept = tmp.write("kept.pdf", "%PDF-old");
  // The bytes paired with this folder start with the marker, so that refusal has to come from the
  // target and not from the look at the bytes.
  fs::create_directory(tmp / "folder.pdf");
  const struct {
    const char* what;
    std::string target;
    std::string bytes;
    std::string message;  // empty: the system's own text
  } cases[] = {
      {"empty bytes", kept, "", "PDF 生成失败，未写入文件"},
      {"four bytes of the marker", kept, "%PDF", "PDF 生成失败，未写入文件"},
      {"an HTML page", kept, "<html>%PDF-1.7", "PDF 生成失败，未写入文件"},
      {"a new name", tmp / "new.pdf", "not a pdf", "PDF 生成失败，未写入文件"},
      {"a directory in the way", tmp / "folder.pdf", "%PDF-1.7", ""},
  };
  // The rows fix what counts as a PDF: %PDF without its dash is too short, and a marker further
  // inside an HTML page does not count. They share one folder, so kept.pdf has to outlive each
  // refusal in turn.
  for (const auto& c : cases) {
    const Status written = writePDF(c.target, c.bytes);
    ASSERT_FALSE(written.ok()) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(written.message(), c.message) << c.what;
    }
    EXPECT_EQ(readFile(kept), "%PDF-old") << c.what;
    // new.pdf must be missing from the list too: a refused export does not create its target.
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"folder.pdf", "kept.pdf"})) << c.what;
  }
}

}  // namespace
}  // namespace nolu

namespace nolu {
namespace {

// Drives an export through the Reader. A test queues the window's answers to the save dialog, the
// question and the rendering, calls exportPdf, and then looks at the file and at what the window
// recorded.
class ReaderExportTest : public testing::AppFixture {
 protected:
  Result<std::string> exportPdf(const std::string& name, bool landscape = false) {
    return reader().ExportPDF(shell::CallContext{window}, name, landscape);
  }
  // Holds nothing but what the exports write, which lets a test demand that it is empty after a
  // failure.
  TempDir dir;
};

TEST_F(ReaderExportTest, AsksForAPlaceAndWritesTheMainWindowsPageThere) {
  // Answers are queued before the call, because ExportPDF goes through the dialog and the
  // rendering before it returns.
  window->queueSave(dir / "summary");
  window->queuePdf(std::string("%PDF-1.7 portrait"));
  auto written = exportPdf("notes.md");
  ASSERT_TRUE(written.ok()) << written.message();
  // The dialog answered with summary; the path handed back is the one really written, with its
  // extension added.
  EXPECT_EQ(*written, dir / "summary.pdf");
  EXPECT_EQ(readFile(dir / "summary.pdf"), "%PDF-1.7 portrait");

  const auto shown = window->saveDialogsShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "导出 PDF");
  EXPECT_EQ(shown[0].defaultName, "notes.pdf");
  EXPECT_EQ(shown[0].buttonLabel, "导出");
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].name, "PDF");
  EXPECT_EQ(shown[0].filters[0].extensions, std::vector<std::string>{"pdf"});

  window->queueSave(dir / "Wide.PDF");
  window->queuePdf(std::string("%PDF-1.7 landscape"));
  written = exportPdf("README", true);
  ASSERT_TRUE(written.ok()) << written.message();
  EXPECT_EQ(*written, dir / "Wide.PDF");
  // The folder the last export went to.
  EXPECT_EQ(window->saveDialogsShown().back().defaultName, dir / "README.pdf");

  const auto requests = window->pdfRequests();
  ASSERT_EQ(requests.size(), 2u);
  // 8.27 by 11.69 inches is A4 held upright. The landscape request has the same width and height
  // as the portrait one: turning the page is left to the flag, and swapping the sides as well
  // would turn it twice.
  for (const auto& request : requests) {
    EXPECT_DOUBLE_EQ(request.paperWidthInches, 8.27);
    EXPECT_DOUBLE_EQ(request.paperHeightInches, 11.69);
    EXPECT_DOUBLE_EQ(request.marginInches, 0.55);
  }
  EXPECT_FALSE(requests[0].landscape);
  EXPECT_TRUE(requests[1].landscape);
  // Neither target existed before, so there was nothing to ask about.
  EXPECT_TRUE(window->messagesShown().empty());
}

TEST_F(ReaderExportTest, CancellingOrFailingWritesNothing) {
  const struct {
    const char* what;
    Result<std::string> dialog;
    std::optional<Result<std::string>> pdf;  // none: never rendered
    std::string message;                     // empty: succeeds with an empty path
  } cases[] = {
      {"the dialog cancelled", std::string(), std::nullopt, ""},
      {"the dialog failing", fail("对话框坏了"), std::nullopt, "对话框坏了"},
      {"the rendering failing", dir / "out.pdf", fail("打印失败"), "打印失败"},
      {"bytes that are not a PDF", dir / "out.pdf", std::string("<html>"),
       "PDF 生成失败，未写入文件"},
  };
  for (const auto& c : cases) {
    // The window keeps its requests from case to case, so the count before the call is the base
    // for the check after it.
    const std::size_t rendered = window->pdfRequests().size();
    window->queueSave(c.dialog);
    // A rendering is queued only where the export should get that far; a dialog that is cancelled
    // or fails has to end it earlier.
    if (c.pdf) window->queuePdf(*c.pdf);
    auto written = exportPdf("notes.md");
    if (c.message.empty()) {
      // Cancelling is told from failing by the status: it is a success that wrote no file.
      ASSERT_TRUE(written.ok()) << c.what;
      EXPECT_EQ(*written, "") << c.what;
    } else {
      ASSERT_FALSE(written.ok()) << c.what;
      EXPECT_EQ(written.message(), c.message) << c.what;
    }
    // A rendering that fails was still asked for, so the last two rows add one request and the
    // first two add none.
    EXPECT_EQ(window->pdfRequests().size(), rendered + (c.pdf ? 1 : 0)) << c.what;
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.what;
  }
}

// The web view embeds fonts whole; the file written holds what its text draws.
TEST_F(ReaderExportTest, WritesThePdfWithItsFontsCutDown) {
  const std::string rendered = testing::pdfShowing(
      {{testing::kDejaVuSans, 0, "AAAAAA+DejaVuSans", "Exported text", testing::Shown::kString}});
  window->queueSave(dir / "cut.pdf");
  window->queuePdf(rendered);
  auto written = exportPdf("notes.md");
  ASSERT_TRUE(written.ok()) << written.message();
  const std::string bytes = readFile(dir / "cut.pdf");
  // Multiplying the smaller size avoids the rounding an integer division would bring; the written
  // file must be under a tenth of the rendered one.
  EXPECT_LT(bytes.size() * 10, rendered.size());
  EXPECT_EQ(testing::popplerOutput("pdftotext {} -", bytes),
            testing::popplerOutput("pdftotext {} -", rendered));
}

// The dialog asked about "report"; "report.pdf" is another file it never saw.
TEST_F(ReaderExportTest, AsksBeforeTheAddedExtensionReplacesAFile) {
  const std::string existing = dir.write("report.pdf", "%PDF-old");
  window->queueSave(dir / "report");
  // Button 0 declines. No PDF is queued, because the question comes before the rendering, and the
  // empty request list below confirms that order.
  window->queueMessage(0);
  auto declined = exportPdf("notes.md");
  ASSERT_TRUE(declined.ok()) << declined.message();
  EXPECT_EQ(*declined, "");
  EXPECT_EQ(readFile(existing), "%PDF-old");
  EXPECT_TRUE(window->pdfRequests().empty());
  const auto asked = window->messagesShown();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].message, "“report.pdf”已存在，要替换它吗？");

  window->queueSave(dir / "report");
  // Button 1 agrees to the replacement, so this time a rendering is queued as well.
  window->queueMessage(1);
  window->queuePdf(std::string("%PDF-new"));
  auto replaced = exportPdf("notes.md");
  ASSERT_TRUE(replaced.ok()) << replaced.message();
  EXPECT_EQ(*replaced, existing);
  EXPECT_EQ(readFile(existing), "%PDF-new");

  // A name typed with its extension was the dialog's own question.
  window->queueSave(existing);
  window->queuePdf(std::string("%PDF-newer"));
  ASSERT_TRUE(exportPdf("notes.md").ok());
  EXPECT_EQ(readFile(existing), "%PDF-newer");
  // Still the two questions from the rounds above; the third export added none.
  EXPECT_EQ(window->messagesShown().size(), 2u);
}

}  // namespace
}  // namespace nolu
