// Exporting a PDF: the names the save dialog suggests and the extension a
// typed name gets, and writing the rendered bytes so that a failure leaves
// neither a changed target nor a temporary file.
#include "pdf_export.h"

#include <sys/stat.h>

#include <filesystem>

#include "fixtures.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

// Only the last extension is replaced, and only in the final path component: the dot in
// "dir.v2/README" does not count. A name that is nothing but an extension, ".md", becomes ".pdf".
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

// The comparison ignores case, and another extension is kept rather than replaced, so "notes.md"
// gives "notes.md.pdf". A file called just "pdf" has no dot and still gets the extension.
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
  // Holds every entry, directories included, and is sorted because directory_iterator promises no
  // order.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PdfExportTest, WritesAPdfOverTheTargetPrivately) {
  TempDir tmp;
  const std::string target = tmp.write("out.pdf", "old contents");
  ASSERT_TRUE(writePDF(target, "%PDF-1.7\nbody").ok());
  EXPECT_EQ(readFile(target), "%PDF-1.7\nbody");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"out.pdf"});
}

// Covers bytes that do not begin with the marker and, in the last case, valid-looking bytes whose
// target cannot be replaced because it is a directory.
TEST(PdfExportTest, RefusesWhatIsNotAPdfAndLeavesNothingBehind) {
  TempDir tmp;
  const std::string kept = tmp.write("kept.pdf", "%PDF-old");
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
  // The cases share one directory, so the old file and the listing are checked after each, tying
  // any change or leftover to the case that caused it.
  for (const auto& c : cases) {
    const Status written = writePDF(c.target, c.bytes);
    ASSERT_FALSE(written.ok()) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(written.message(), c.message) << c.what;
    }
    EXPECT_EQ(readFile(kept), "%PDF-old") << c.what;
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"folder.pdf", "kept.pdf"})) << c.what;
  }
}

}  // namespace
}  // namespace nolu
