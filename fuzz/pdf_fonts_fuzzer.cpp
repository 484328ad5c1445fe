// An exported PDF, whose contents the document's text shapes, with its fonts
// cut down to the glyphs it draws. Whatever the bytes:
//   - the cut answers, and fails for anything that does not begin as a PDF;
//   - an answer is the input itself or a PDF;
//   - a PDF it changed can be read and cut again.
#include <string>

#include "document/pdf_font_subset.h"
#include "support.h"

namespace {

constexpr char kTarget[] = "pdf_fonts_fuzzer";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::asText(data, size);
  const auto cut = nolu::subsetPdfFonts(bytes);
  if (!bytes.starts_with("%PDF-")) {
    if (cut) fuzz::violation(kTarget, "bytes that are no PDF were taken for one");
    return 0;
  }
  if (!cut || *cut == bytes) return 0;
  if (!cut->starts_with("%PDF-")) fuzz::violation(kTarget, "the answer is no PDF");
  const auto again = nolu::subsetPdfFonts(*cut);
  if (!again) fuzz::violation(kTarget, "its own output cannot be read: " + again.message());
  return 0;
}
