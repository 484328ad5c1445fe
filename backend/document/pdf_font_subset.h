// The web view's PDF writer embeds each TrueType font whole, a CJK
// collection of many megabytes included, although the pages draw a few
// hundred of its glyphs. This cuts each such font down to the glyphs the
// pages draw before the file is written.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu {

// The PDF with every embedded CID TrueType font whose uses can all be read
// reduced to the glyphs it draws, each glyph under its old id, so that the
// pages, the widths and the maps back to text stay as they were. A font
// whose uses or file are not as expected is left whole; a file that cannot
// be read as a whole, or in which no font could be cut, fails or comes back
// unchanged. The PDF is only read, never changed in place.
Result<std::string> subsetPdfFonts(std::string_view pdf);

}  // namespace nolu
