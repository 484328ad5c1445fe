// Cutting a TrueType font down to the glyphs a PDF draws with it, every kept
// glyph under the id it had, so that text already laid out with those ids
// stays valid.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu {

// fontFile is a TrueType font or a collection of them. The face used is the
// one whose PostScript name is postScriptName; a file of a single face is
// used whatever its name. The answer is that face alone as a TrueType font
// in which the glyphs listed and glyph 0 keep their outlines, metrics and
// ids, and every other glyph is empty. Fails when no face fits, the face has
// no TrueType outlines or lacks one of the glyphs, or the cut fails.
Result<std::string> subsetTrueType(std::string_view fontFile, std::string_view postScriptName,
                                   const std::set<std::uint32_t>& glyphs);

}  // namespace nolu
