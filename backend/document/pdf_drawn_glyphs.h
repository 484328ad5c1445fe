// Which glyphs a PDF draws with each of its CID TrueType fonts: the text
// that the pages' content streams show, through the forms, soft masks and
// tiling patterns they use, decoded with the font's encoding and its CID to
// glyph map, together with the glyphs the font's width array names.
#pragma once

#include <cstdint>
#include <map>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <set>

#include "base/result.h"
#include "document/pdf_references.h"

namespace nolu {

struct DrawnGlyphs {
  std::set<std::uint32_t> glyphs;
  // False when some use of the font could not be followed: a string that is
  // not whole codes, a CID its map lacks, or a reference from a place whose
  // content was not read. Such a font is drawn with glyphs not listed here.
  bool complete = true;
};

// For each Type0 font with an Identity encoding over a CIDFontType2 font that
// the pages select, keyed by the Type0 font's object; referrers are the
// file's own (pdfReferrers). Fails when text is shown with no font selected
// or with one that cannot be found, or when reading a content stream fails:
// then nothing can be said of any font.
Result<std::map<QPDFObjGen, DrawnGlyphs>> drawnGlyphs(QPDF& pdf, const PdfReferrers& referrers);

}  // namespace nolu
