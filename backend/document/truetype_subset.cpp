/*
 * Cuts one face out of a font file in memory with HarfBuzz's subsetter. The face is picked by
 * PostScript name and checked for outlines and for the requested glyphs; then a subset input is
 * filled with the glyphs, the characters that map to them and the tables to drop. The cut face is
 * checked again before its bytes are copied out. The HarfBuzz objects created here sit in
 * unique_ptr holders, so an early return releases them, and no state outlives a call.
 */
#include "document/truetype_subset.h"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <memory>
#include <optional>

namespace nolu {

namespace {

// HarfBuzz objects are reference counted: destroying one gives up this holder's reference, and a
// blob that a face still uses lives on.
struct BlobFree {
  void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
};
struct FaceFree {
  void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
struct FontFree {
  void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
struct SetFree {
  void operator()(hb_set_t* set) const { hb_set_destroy(set); }
};
struct InputFree {
  void operator()(hb_subset_input_t* input) const { hb_subset_input_destroy(input); }
};
using Blob = std::unique_ptr<hb_blob_t, BlobFree>;
using Face = std::unique_ptr<hb_face_t, FaceFree>;

std::string postScriptNameOf(hb_face_t* face) {
  unsigned size = 0;
  // With a size of 0 this call writes nothing and returns the full length without the terminator.
  // For a 9-byte name the second call gets 10 bytes, room for the NUL, and sets size back to 9. A
  // face without the name gives an empty string.
  const unsigned length =
      hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, nullptr);
  std::string name(length + 1, '\0');
  size = length + 1;
  hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, name.data());
  name.resize(size);
  return name;
}

// Collections hold a few faces; a count past this is a damaged file.
constexpr unsigned kMaxFaces = 256;

// The face of the file the name picks, or the only one there is.
std::optional<unsigned> faceNamed(hb_blob_t* blob, std::string_view postScriptName) {
  const unsigned count = hb_face_count(blob);
  if (count == 1) return 0u;
  if (count > kMaxFaces) return std::nullopt;
  // The first face with exactly this name wins; a count of 0 skips the loop and finds none.
  for (unsigned index = 0; index < count; ++index) {
    Face face(hb_face_create(blob, index));
    if (postScriptNameOf(face.get()) == postScriptName) return index;
  }
  return std::nullopt;
}

bool hasTable(hb_face_t* face, hb_tag_t tag) {
  // An absent table comes back as an empty blob, so the length tells whether it is there.
  Blob table(hb_face_reference_table(face, tag));
  return hb_blob_get_length(table.get()) > 0;
}

// The characters the face's own character map gives to kept glyphs, so that
// the cut font still maps them.
void keepCharactersOf(hb_face_t* face, hb_set_t* glyphs, hb_set_t* characters) {
  std::unique_ptr<hb_set_t, SetFree> all(hb_set_create());
  hb_face_collect_unicodes(face, all.get());
  std::unique_ptr<hb_font_t, FontFree> font(hb_font_create(face));
  // The invalid value makes hb_set_next start at the set's first member.
  hb_codepoint_t c = HB_SET_VALUE_INVALID;
  while (hb_set_next(all.get(), &c)) {
    hb_codepoint_t glyph = 0;
    if (hb_font_get_nominal_glyph(font.get(), c, &glyph) && hb_set_has(glyphs, glyph)) {
      hb_set_add(characters, c);
    }
  }
}

}  // namespace

Result<std::string> subsetTrueType(std::string_view fontFile, std::string_view postScriptName,
                                   const std::set<std::uint32_t>& glyphs) {
  // A blob's length is an unsigned int; a larger size would be truncated by the cast below.
  if (fontFile.size() > UINT32_MAX) return fail("font file too large");
  // The blob refers to the caller's bytes without copying them, so fontFile must stay valid until
  // the return.
  Blob blob(hb_blob_create(fontFile.data(), static_cast<unsigned>(fontFile.size()),
                           HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  const auto index = faceNamed(blob.get(), postScriptName);
  if (!index) return fail("no face of the font file is named " + std::string(postScriptName));
  Face face(hb_face_create(blob.get(), *index));
  if (!hasTable(face.get(), HB_TAG('g', 'l', 'y', 'f'))) return fail("not a TrueType face");
  const unsigned count = hb_face_get_glyph_count(face.get());
  // The set is ordered, so its last id is the largest: with 100 glyphs, 99 passes and 100 fails.
  if (!glyphs.empty() && *glyphs.rbegin() >= count) return fail("a glyph is beyond the face");

  std::unique_ptr<hb_subset_input_t, InputFree> input(hb_subset_input_create_or_fail());
  if (!input) return fail("out of memory");
  // Glyph 0 keeps its outline too: a viewer draws it for codes the face lacks.
  hb_subset_input_set_flags(input.get(),
                            HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
  // Owned by the input, so not destroyed here.
  hb_set_t* kept = hb_subset_input_glyph_set(input.get());
  hb_set_add(kept, 0);
  for (const std::uint32_t glyph : glyphs) hb_set_add(kept, glyph);
  // Needs the glyph set complete, since it looks up each character's glyph there.
  keepCharactersOf(face.get(), kept, hb_subset_input_unicode_set(input.get()));
  // A PDF places every glyph itself: the layout tables would only pull in
  // the glyphs they could substitute.
  hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const hb_tag_t tag :
       {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
        HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'), HB_TAG('k', 'e', 'r', 'n')}) {
    hb_set_add(dropped, tag);
  }

  Face cut(hb_subset_or_fail(face.get(), input.get()));
  if (!cut) return fail("the font could not be cut down");
  // Ids are retained, so a highest kept id of 57 needs at least 58 glyphs.
  if (hb_face_get_glyph_count(cut.get()) <= hb_set_get_max(kept)) {
    return fail("the cut font lost glyphs");
  }
  Blob bytes(hb_face_reference_blob(cut.get()));
  unsigned length = 0;
  const char* data = hb_blob_get_data(bytes.get(), &length);
  if (!data || length == 0) return fail("the cut font is empty");
  return std::string(data, length);
}

}  // namespace nolu
