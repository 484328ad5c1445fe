#include "document/linked_file.h"

#include <array>

#include "base/paths.h"
#include "base/utf8.h"
#include "document/document.h"

namespace nolu {

namespace {

constexpr char kUnsupported[] = "不支持此链接类型";

// Documents, pictures and plain text that their usual programs only show.
// Pages, books, vector pictures and macro-enabled office files are left out:
// their programs may run what they hold.
constexpr std::array<std::string_view, 25> kOpenable = {
    ".pdf",  ".png", ".jpg",  ".jpeg", ".gif", ".webp", ".bmp", ".tif",  ".tiff",
    ".avif", ".txt", ".log",  ".csv",  ".tsv", ".rtf",  ".doc", ".docx", ".xls",
    ".xlsx", ".ppt", ".pptx", ".odt",  ".ods", ".odp",  ".odg",
};

}  // namespace

bool openableExtension(std::string_view path) {
  const std::string_view last = path.substr(path.rfind('/') + 1);
  const std::size_t dot = last.rfind('.');
  // A name that is only an extension (".pdf") names a hidden file of no kind.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = last.substr(dot);
  for (const std::string_view known : kOpenable) {
    if (utf8::equalFoldAscii(ext, known)) return true;
  }
  return false;
}

Result<std::string> relativeLinkedFile(const std::string& current, std::string_view link,
                                       const std::string& root) {
  const auto path = localLinkPath(link);
  // A NUL decoded from "%00" would end the name the system sees before the
  // extension that was checked.
  if (!path || path->empty() || paths::isAbsolute(*path) ||
      path->find_first_of(std::string_view("\\\0", 2)) != std::string::npos ||
      !openableExtension(*path)) {
    return fail(kUnsupported);
  }
  return confinedLinkTarget(current, *path, root, kUnsupported);
}

}  // namespace nolu
