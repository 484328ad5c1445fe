// PDFs made for the tests the way the web view's writer makes them: a page
// that shows lines of text, each in a font of its own, a Type0 font with the
// Identity-H encoding over a CIDFontType2 font whose file is a system font
// embedded whole, with widths and a map back to text. Also the poppler
// tools' view of a PDF, and the glyphs of a system font.
#pragma once

#include <cstdint>
#include <functional>
#include <qpdf/QPDF.hh>
#include <string>
#include <string_view>
#include <vector>

namespace nolu::testing {

constexpr char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kZenHei[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

// How a line's text is put on the page.
enum class Shown {
  kString,         // one Tj
  kKernedArray,    // a TJ array with spacing between the glyphs
  kForm,           // a form drawn with Do, selecting the font itself
  kInheritedFont,  // a form drawn with Do, using the font selected before it
  kAfterRestore,   // the font selected, saved with q, changed, restored with Q
};

struct PdfLine {
  std::string fontFile;  // a TrueType font or collection, embedded whole
  unsigned face = 0;     // the face of a collection the text is set in
  std::string baseFont;  // the PostScript name, with a subset tag
  std::string text;      // UTF-8; every character in the face's map
  Shown shown = Shown::kString;
};

// The glyph ids the face's map gives the characters of text, in order.
std::vector<std::uint32_t> glyphsOf(const std::string& fontFile, unsigned face,
                                    std::string_view text);

// A one-page PDF with the lines; line i uses the font resource /F<i>.
std::string pdfShowing(const std::vector<PdfLine>& lines);

// The PDF after edit has changed it through qpdf.
std::string editedPdf(const std::string& pdf, const std::function<void(QPDF&)>& edit);

// Each font of the file with its embedded file's bytes, in object order.
struct EmbeddedFont {
  std::string baseFont;
  std::string file;  // empty when none is embedded
};
std::vector<EmbeddedFont> embeddedFonts(const std::string& pdf);

// The content streams of the pages and forms, decoded, one after another.
std::string contentStreams(const std::string& pdf);

// What a command prints for the PDF, written to a temporary file whose path
// takes the place of {} in the command: popplerOutput("pdffonts {}", pdf).
std::string popplerOutput(const std::string& command, const std::string& pdf);

}  // namespace nolu::testing
