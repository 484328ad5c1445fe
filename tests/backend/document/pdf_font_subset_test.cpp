// Cutting an exported PDF's fonts down to the glyphs it draws: real PDFs
// that embed whole system fonts come out much smaller, with every font still
// embedded and mapped back to text, the same text, the same content streams,
// the same glyphs under the same ids and the same look; anything unexpected
// comes back as it was or as an error.
#include "document/pdf_font_subset.h"

#include <hb.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/test_pdfs.h"

namespace nolu {
namespace {

using testing::contentStreams;
using testing::editedPdf;
using testing::embeddedFonts;
using testing::glyphsOf;
using testing::kDejaVuSans;
using testing::kZenHei;
using testing::PdfLine;
using testing::pdfShowing;
using testing::popplerOutput;
using testing::Shown;

// A line names its font file, the face in that file, the font's name in the PDF, the text, and the
// way the page shows it. The text is also what pdftotext has to find again after the cut.
const PdfLine kLatin{kDejaVuSans, 0, "AAAAAA+DejaVuSans", "Exported text, with some words.",
                     Shown::kString};
const PdfLine kChinese{kZenHei, 0, "BAAAAA+WenQuanYiZenHei", "一个人走在路上，看见了一只猫。",
                       Shown::kKernedArray};
// Face 1 of the file that kChinese uses as face 0, so a cut that took the first face of a
// collection regardless would be caught by the glyph shapes.
const PdfLine kChineseMono{kZenHei, 1, "CAAAAA+WenQuanYiZenHeiMono", "代码里的中文：你好，世界",
                           Shown::kString};

// One row of the pdffonts table, reduced to the columns the tests compare.
struct PdfFontsLine {
  std::string name;
  std::string type;
  bool embedded;
  bool unicode;
};

// pdffonts: name, type (which may hold spaces), encoding, then emb, sub and
// uni as yes or no, then the object's number and generation.
std::vector<PdfFontsLine> pdffonts(const std::string& pdf) {
  // The name and the encoding are runs without spaces, so the lazy middle group stretches just
  // until the remaining columns fit; CID TrueType stays whole that way. The table's heading and
  // its dashes hold no yes or no columns, do not match, and so drop out.
  static const std::regex line(
      R"(^(\S+)\s+(.+?)\s+(\S+)\s+(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\s*$)");
  std::vector<PdfFontsLine> fonts;
  std::istringstream out(popplerOutput("pdffonts {}", pdf));
  std::string text;
  while (std::getline(out, text)) {
    std::smatch m;
    if (std::regex_match(text, m, line)) {
      // Groups 3 and 5, the encoding and the sub flag, are matched to keep the columns in step but
      // are not kept.
      fonts.push_back({m[1], m[2], m[4] == "yes", m[6] == "yes"});
    }
  }
  return fonts;
}

// A glyph's advance and box in a face, as HarfBuzz reads them.
struct GlyphShape {
  int advance;
  hb_glyph_extents_t box;
  // hb_glyph_extents_t is a plain C struct without an equality operator, so its four fields are
  // compared one by one.
  bool operator==(const GlyphShape& o) const {
    return advance == o.advance && box.x_bearing == o.box.x_bearing &&
           box.y_bearing == o.box.y_bearing && box.width == o.box.width &&
           box.height == o.box.height;
  }
};

// Owns a HarfBuzz face and font over its own copy of the font's bytes. HarfBuzz reads from that
// copy for as long as the face lives, so the bytes must neither move nor go first. The
// destructor's body releases the font and the face before the members, and with them the bytes,
// are destroyed.
class Face {
 public:
  // The blob points into bytes_ and not into the parameter, which may be a temporary that is gone
  // once the constructor returns. Read-only mode means HarfBuzz neither copies nor changes the
  // data.
  Face(const std::string& bytes, unsigned index) : bytes_(bytes) {
    hb_blob_t* blob = hb_blob_create(bytes_.data(), static_cast<unsigned>(bytes_.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    face_ = hb_face_create(blob, index);
    // The face keeps its own reference to the blob, so this one can be given up at once.
    hb_blob_destroy(blob);
    font_ = hb_font_create(face_);
  }
  ~Face() {
    hb_font_destroy(font_);
    hb_face_destroy(face_);
  }
  // A copied Face would release the same handles a second time and would read from the bytes of
  // the object it was copied from.
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  unsigned glyphCount() const { return hb_face_get_glyph_count(face_); }
  // Counts the faces in the file behind this face: one for a plain font, more for a collection.
  // The blob comes with a new reference, which has to be released here.
  unsigned faceCount() const {
    hb_blob_t* blob = hb_face_reference_blob(face_);
    const unsigned count = hb_face_count(blob);
    hb_blob_destroy(blob);
    return count;
  }
  // No scale is set on the font, so the numbers are in the face's own design units and can be
  // compared directly between the whole font and its cut.
  GlyphShape shape(std::uint32_t glyph) const {
    // The box starts out as zeros, so a glyph for which HarfBuzz finds no extents compares as an
    // empty box and not as leftover memory.
    GlyphShape shape{hb_font_get_glyph_h_advance(font_, glyph), {}};
    hb_font_get_glyph_extents(font_, glyph, &shape.box);
    return shape;
  }

 private:
  std::string bytes_;
  hb_face_t* face_;
  hb_font_t* font_;
};

QPDFObjectHandle firstPage(QPDF& pdf) { return pdf.getAllPages().at(0); }

// A file that cannot be opened gives an empty string, not an error.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The embedded face is one face, in which the line's glyphs and glyph 0 have
// the ids and shapes they have in the face the line was set in.
void expectSameGlyphs(const PdfLine& line, const testing::EmbeddedFont& embedded) {
  // PDF names carry a leading slash, which the line's baseFont leaves out.
  ASSERT_EQ("/" + line.baseFont, embedded.baseFont);
  const Face before(fileBytes(line.fontFile), line.face);
  const Face after(embedded.file, 0);
  EXPECT_EQ(after.faceCount(), 1u);
  std::vector<std::uint32_t> glyphs = glyphsOf(line.fontFile, line.face, line.text);
  // Glyph 0 is the shape for a missing character. A TrueType font needs it even when no text draws
  // it, so a cut has to keep it.
  glyphs.push_back(0);
  for (const std::uint32_t glyph : glyphs) {
    // Ids are kept, not renumbered, so even the highest one drawn must still lie below the glyph
    // count. The assertion stops here because a shape looked up beyond the end would say nothing.
    ASSERT_LT(glyph, after.glyphCount());
    EXPECT_TRUE(after.shape(glyph) == before.shape(glyph)) << line.baseFont << " " << glyph;
  }
}

TEST(PdfFontSubsetTest, CutsWholeFontsToTheGlyphsThePagesDraw) {
  // The variants differ from the plain lines only in how the text is shown; font, face and text
  // stay, so the same shape check serves them.
  PdfLine chineseInForm = kChineseMono;
  chineseInForm.shown = Shown::kForm;
  PdfLine latinInherited = kLatin;
  latinInherited.shown = Shown::kInheritedFont;
  PdfLine chineseRestored = kChinese;
  chineseRestored.shown = Shown::kAfterRestore;
  const struct {
    const char* what;
    std::vector<PdfLine> lines;
  } cases[] = {
      {"a Latin font in one string", {kLatin}},
      {"a face of a collection in a kerned array", {kChinese}},
      {"another face of the same collection", {kChineseMono}},
      {"three fonts, two from one collection", {kLatin, kChinese, kChineseMono}},
      {"text in a form with its own font", {kLatin, chineseInForm}},
      {"a form using the font selected before it", {kLatin, latinInherited}},
      {"the font restored by Q", {kLatin, chineseRestored}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = pdfShowing(c.lines);
    const auto output = subsetPdfFonts(input);
    ASSERT_TRUE(output.ok()) << output.message();

    // Each whole font file is at least 750 KB; what the lines draw is a few.
    EXPECT_LT(output->size() * 10, input.size()) << input.size() << " → " << output->size();

    const auto fontsBefore = pdffonts(input);
    const auto fontsAfter = pdffonts(*output);
    // One font is expected for each line, even where two lines name the same font, as the
    // inherited case does.
    ASSERT_EQ(fontsAfter.size(), c.lines.size());
    for (std::size_t i = 0; i < fontsAfter.size(); ++i) {
      EXPECT_EQ(fontsAfter[i].name, fontsBefore[i].name);
      EXPECT_EQ(fontsAfter[i].type, "CID TrueType");
      EXPECT_TRUE(fontsAfter[i].embedded) << fontsAfter[i].name;
      EXPECT_TRUE(fontsAfter[i].unicode) << fontsAfter[i].name;
    }

    // Comparing with the input's text alone would also pass if both came out empty, so each line
    // is searched for as well.
    const std::string text = popplerOutput("pdftotext {} -", *output);
    EXPECT_EQ(text, popplerOutput("pdftotext {} -", input));
    for (const auto& line : c.lines) EXPECT_NE(text.find(line.text), std::string::npos) << text;

    // The pages draw the same ids, and each id has the shape it had in the
    // face the line was set in.
    EXPECT_EQ(contentStreams(*output), contentStreams(input));
    // The fonts are expected in the order of the lines, so that index i pairs a line with its own
    // embedded file.
    const auto embedded = embeddedFonts(*output);
    ASSERT_EQ(embedded.size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) expectSameGlyphs(c.lines[i], embedded[i]);

    // The pictures are compared inside EXPECT_TRUE, so a failure prints the short message and not
    // two binary images.
    const std::string picture = "pdftoppm -r 40 -gray {}";
    EXPECT_TRUE(popplerOutput(picture, *output) == popplerOutput(picture, input))
        << "the page looks different";
  }
}

// Whatever is wrong, the answer is an error or the very same bytes.
TEST(PdfFontSubsetTest, GivesBackWhatItCannotReadOrAnError) {
  const std::string good = pdfShowing({kLatin});
  const struct {
    const char* what;
    std::string pdf;
  } cases[] = {
      {"nothing", ""},
      {"only the header", "%PDF-"},
      {"not a PDF", "<html><body>%PDF-1.4</body></html>"},
      {"a header and garbage", "%PDF-1.7\n\x01\x02\xff garbage\n%%EOF\n"},
      {"the first half of a PDF", good.substr(0, good.size() / 2)},
      {"a PDF without its cross-reference table", good.substr(0, good.rfind("xref"))},
      {"a PDF without fonts", pdfShowing({})},
  };
  for (const auto& c : cases) {
    const auto output = subsetPdfFonts(c.pdf);
    // The rows do not fix which of the two answers they get. What is ruled out is a success with
    // changed bytes.
    EXPECT_TRUE(!output.ok() || *output == c.pdf) << c.what;
  }
}

TEST(PdfFontSubsetTest, KeepsWholeTheFontsWhoseUseOrFileIsUnexpected) {
  const std::string good = pdfShowing({kLatin});
  // Leads from the page to the composite font /F0. The edits below reach the parts of the font
  // through this and cidFont.
  auto type0 = [](QPDF& pdf) {
    return firstPage(pdf).getKey("/Resources").getKey("/Font").getKey("/F0");
  };
  // A composite font keeps its descriptor, font file and CID map in a descendant font. The array
  // holds exactly one of those, so item 0 is enough.
  auto cidFont = [&](QPDF& pdf) { return type0(pdf).getKey("/DescendantFonts").getArrayItem(0); };
  // Makes an edit that swaps the page's drawing operators for the given text. The text is captured
  // by value because the edit runs after this call has returned; the null filter and parameters
  // say that the new data is not compressed.
  auto content = [](const std::string& text) {
    return [text](QPDF& pdf) {
      firstPage(pdf)
          .getKey("/Contents")
          .replaceStreamData(text, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    };
  };
  const struct {
    const char* what;
    std::function<void(QPDF&)> edit;
    bool refused = false;  // the whole file, as no font can be trusted
  } cases[] = {
      {"a font file that is no font",
       [&](QPDF& pdf) {
         // Stored without a filter, so the stream itself reads well and the trouble starts when
         // its bytes are taken for a font.
         cidFont(pdf)
             .getKey("/FontDescriptor")
             .getKey("/FontFile2")
             .replaceStreamData(std::string("not a font"), QPDFObjectHandle::newNull(),
                                QPDFObjectHandle::newNull());
       }},
      {"a font file whose compressed data is broken",
       [&](QPDF& pdf) {
         // Labelled as deflate but not valid deflate, so the trouble comes a step earlier, when
         // the stream is decoded.
         cidFont(pdf)
             .getKey("/FontDescriptor")
             .getKey("/FontFile2")
             .replaceStreamData(std::string("x\x9c\x01\x02 not deflate"),
                                QPDFObjectHandle::newName("/FlateDecode"),
                                QPDFObjectHandle::newNull());
       }},
      {"a name no face has",
       [&](QPDF& pdf) {
         // A single face is taken whatever its name; a collection is not.
         QPDFObjectHandle file = cidFont(pdf).getKey("/FontDescriptor").getKey("/FontFile2");
         // With a collection in place the face has to be picked by name, and the name set below
         // matches none of its faces.
         file.replaceStreamData(fileBytes(kZenHei), QPDFObjectHandle::newNull(),
                                QPDFObjectHandle::newNull());
         cidFont(pdf).replaceKey("/BaseFont", QPDFObjectHandle::newName("/AAAAAA+Nothing"));
       }},
      {"a glyph beyond the face", content("BT /F0 12 Tf 40 700 Td <FFF0> Tj ET")},
      {"an encoding that is not Identity",
       [&](QPDF& pdf) {
         // Under an Identity encoding the two bytes of a code are the CID itself. This encoding
         // goes through a table instead, so the codes in the text no longer tell directly which
         // glyphs are drawn.
         type0(pdf).replaceKey("/Encoding", QPDFObjectHandle::newName("/UniGB-UCS2-H"));
       }},
      {"a CID map that is not Identity",
       [&](QPDF& pdf) {
         // A stream here would map each CID to another glyph. The length is given because the
         // literal begins with a null byte, at which a plain string constructor would stop.
         cidFont(pdf).replaceKey("/CIDToGIDMap", pdf.newStream(std::string("\0\1", 2)));
       }},
      {"a string of half a code", content("BT /F0 12 Tf 40 700 Td <003300> Tj ET")},
      {"text shown with no font", content("BT 40 700 Td <0033> Tj ET"), true},
      {"text shown with a font not in the resources",
       content("BT /F9 12 Tf 40 700 Td <0033> Tj ET"), true},
      {"a font that is also in a form never drawn",
       [&](QPDF& pdf) {
         // No operator on the page draws this form, yet it shows a glyph with the page's font.
         // Counting drawn text alone would miss that glyph, so the font has to stay whole.
         QPDFObjectHandle form = pdf.newStream(std::string("BT /F0 12 Tf <0041> Tj ET"));
         form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
         form.getDict().replaceKey(
             "/Resources",
             QPDFObjectHandle::newDictionary(
                 {{"/Font", QPDFObjectHandle::newDictionary({{"/F0", type0(pdf)}})}}));
         firstPage(pdf)
             .getKey("/Resources")
             .replaceKey("/XObject", QPDFObjectHandle::newDictionary({{"/X0", form}}));
       }},
      {"a font file shared with another font",
       [&](QPDF& pdf) {
         // The shallow copy refers to the same font file stream as the original, so two
         // descriptors now share it. Hanging the copy on the trailer keeps it reachable; QPDF
         // leaves out unreachable objects when it writes.
         QPDFObjectHandle other =
             pdf.makeIndirectObject(cidFont(pdf).getKey("/FontDescriptor").shallowCopy());
         pdf.getTrailer().replaceKey("/Other", other);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = editedPdf(good, c.edit);
    const auto output = subsetPdfFonts(input);
    // Text without a known font has codes that cannot be charged to any font, so for no font in
    // the file is the set of drawn glyphs certain.
    if (c.refused) {
      EXPECT_FALSE(output.ok());
    } else {
      // The one font kept, nothing is rewritten.
      ASSERT_TRUE(output.ok()) << output.message();
      EXPECT_TRUE(*output == input);
    }
  }
}

// A form that draws itself is read once, and the glyphs it shows are kept.
TEST(PdfFontSubsetTest, ReadsAFormThatDrawsItselfOnce) {
  const std::string input = editedPdf(pdfShowing({kLatin}), [](QPDF& pdf) {
    QPDFObjectHandle page = firstPage(pdf);
    // Made an indirect object so that the page and the form refer to one dictionary. The loop
    // needs this: the form's resources list the form itself.
    QPDFObjectHandle resources = pdf.makeIndirectObject(page.getKey("/Resources"));
    page.replaceKey("/Resources", resources);
    const std::string shown = contentStreams(pdfShowing({kLatin}));
    // The form calls itself before it shows its text. A reader without a guard would never come
    // back, and one that gave up at the repeated call would miss the glyphs that follow.
    QPDFObjectHandle form = pdf.newStream("/X0 Do " + shown);
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    form.getDict().replaceKey("/Resources", resources);
    resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary({{"/X0", form}}));
    // The page now does nothing but draw the form, so the text can be reached only through it.
    page.getKey("/Contents")
        .replaceStreamData(std::string("/X0 Do"), QPDFObjectHandle::newNull(),
                           QPDFObjectHandle::newNull());
  });
  const auto output = subsetPdfFonts(input);
  ASSERT_TRUE(output.ok()) << output.message();
  EXPECT_LT(output->size() * 10, input.size());
  const auto embedded = embeddedFonts(*output);
  ASSERT_EQ(embedded.size(), 1u);
  expectSameGlyphs(kLatin, embedded[0]);
}

// Text after an inline image whose data is no PDF syntax, inside marked
// content with a dictionary, and split between two content streams.
TEST(PdfFontSubsetTest, ReadsTextAroundInlineImagesMarkedContentAndSplitStreams) {
  std::string hex;
  for (const std::uint32_t glyph : glyphsOf(kLatin.fontFile, 0, kLatin.text)) {
    char code[8];
    // A code is the glyph id as four hex digits: id 40 becomes 0028. Eight characters hold the
    // digits and the closing null.
    std::snprintf(code, sizeof code, "%04X", glyph);
    hex += code;
  }
  const std::string input = editedPdf(pdfShowing({kLatin}), [&](QPDF& pdf) {
    // The image is 2 by 1 pixels of 8-bit grey, so its data is two bytes, FF and a closing
    // parenthesis, which would upset a parser that read them as syntax. The stream then ends
    // inside an opened hex string.
    const std::string first =
        "/Span << /MCID 0 /Alt (a) >> BDC q 2 0 0 1 40 600 cm "
        "BI /W 2 /H 1 /BPC 8 /CS /G ID \xff)\nEI Q q BT /F0 14 Tf 40 700 Td <";
    // Picks up in the middle of the hex string, so the two streams have to be joined before they
    // are parsed. A line break put between them does no harm, since hex strings ignore white
    // space.
    const std::string second = hex + "> Tj ET Q EMC";
    firstPage(pdf).replaceKey(
        "/Contents", QPDFObjectHandle::newArray({pdf.newStream(first), pdf.newStream(second)}));
  });
  const auto output = subsetPdfFonts(input);
  ASSERT_TRUE(output.ok()) << output.message();
  EXPECT_LT(output->size() * 10, input.size());
  const std::string text = popplerOutput("pdftotext {} -", *output);
  EXPECT_EQ(text, popplerOutput("pdftotext {} -", input));
  EXPECT_NE(text.find(kLatin.text), std::string::npos) << text;
  const auto embedded = embeddedFonts(*output);
  ASSERT_EQ(embedded.size(), 1u);
  expectSameGlyphs(kLatin, embedded[0]);
}

// Fonts that can be cut are cut though another in the same file is kept.
TEST(PdfFontSubsetTest, CutsTheFontsItCanBesideOnesItKeeps) {
  const std::string input = editedPdf(pdfShowing({kLatin, kChinese}), [](QPDF& pdf) {
    // The second line's font is /F1. The new encoding hides which of its glyphs are drawn, while
    // /F0 is untouched.
    QPDFObjectHandle chinese = firstPage(pdf).getKey("/Resources").getKey("/Font").getKey("/F1");
    chinese.replaceKey("/Encoding", QPDFObjectHandle::newName("/UniGB-UCS2-H"));
  });
  const auto output = subsetPdfFonts(input);
  ASSERT_TRUE(output.ok()) << output.message();
  const auto before = embeddedFonts(input);
  const auto after = embeddedFonts(*output);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_LT(after[0].file.size() * 10, before[0].file.size());
  // The kept font is the same byte for byte, not merely one with the same glyphs.
  EXPECT_TRUE(after[1].file == before[1].file);
}

}  // namespace
}  // namespace nolu
