/*
 * Derives PDF file names by plain string work and passes the rendered bytes to the atomic writer,
 * with permissions chosen by what already stands at the target.
 */
#include "document/pdf_export.h"

#include <sys/stat.h>

#include "base/files.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace nolu {

namespace {

constexpr std::string_view kPdfExtension = ".pdf";

bool endsWithPdf(std::string_view path) {
  // The length test comes first, since the subtraction would wrap around for a path under four
  // bytes.
  return path.size() >= kPdfExtension.size() &&
         utf8::equalFoldAscii(path.substr(path.size() - kPdfExtension.size()), kPdfExtension);
}

}  // namespace

std::string suggestedPdfName(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  // For ".notes" the only dot is at 0, so the result is just ".pdf".
  if (dot != std::string_view::npos) last = last.substr(0, dot);
  return std::string(last) + std::string(kPdfExtension);
}

std::string withPdfExtension(std::string path) {
  if (!endsWithPdf(path)) path += kPdfExtension;
  return path;
}

Status writePDF(const std::string& path, std::string_view bytes) {
  if (bytes.size() < 5 || bytes.substr(0, 5) != "%PDF-") return fail("PDF 生成失败，未写入文件");
  AtomicWrite how(".nolu-pdf-");
  // A PDF written over keeps its permissions; a new one gets what the umask
  // allows, as any file the user makes.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // The mask drops the file type and set-id bits: 0100644 becomes 0644.
    how.mode = st.st_mode & 0777;
  } else {
    how.createMode = 0666;
  }
  return writeFileAtomically(paths::dir(path), path, bytes, how);
}

}  // namespace nolu
