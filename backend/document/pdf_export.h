// Exporting the rendered document as a PDF file: the name the save dialog
// suggests, the extension a typed name gets, and writing the bytes the web
// view rendered so that the target is either the whole new file or as it was.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu {

// The document's last path element with its extension replaced by ".pdf":
// README → README.pdf, notes.md → notes.pdf, a.tar.gz → a.tar.pdf.
std::string suggestedPdfName(std::string_view name);

// A chosen path that does not end in ".pdf" (in any case) gets it appended:
// report → report.pdf, while Report.PDF stays as typed.
std::string withPdfExtension(std::string path);

// Checks that bytes are a PDF and replaces path with them through a private
// temporary file in the same directory, flushed before the rename. Nothing
// but the finished file is ever left behind. A new file gets the mode the
// umask allows; a file written over keeps its permission bits.
Status writePDF(const std::string& path, std::string_view bytes);

}  // namespace nolu
