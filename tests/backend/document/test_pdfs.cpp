/*
 * Builds small PDFs in memory with qpdf and HarfBuzz, and takes PDFs apart again so tests can
 * compare what they hold. On the building side, each line of text is decoded to code points,
 * mapped to glyph ids, given its own font objects and appended to one content string, which
 * becomes a single page. On the reading side, a PDF's bytes are parsed afresh on each call, so the
 * functions pass plain strings to one another and share no state. Unreadable font files and
 * characters without a glyph end the building with an exception.
 */
#include "document/test_pdfs.h"

#include <hb.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <sstream>
#include <stdexcept>

namespace nolu::testing {

namespace {

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Decodes UTF-8 that is taken to be well formed. The lead byte gives the length and the mask 0x7F
// >> length keeps its payload bits: for C3 A9 the length is 2, C3 & 1F is 3, and 3 << 6 | 29 gives
// E9. A sequence cut off by the end of the text yields a value from the bytes present.
std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k) {
      c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    points.push_back(c);
    i += length;
  }
  return points;
}

// One face of a font file, opened with HarfBuzz.
struct HbFace {
  HbFace(const std::string& path, unsigned index) {
    bytes = fileBytes(path);
    // The blob refers to bytes without copying them, so the string must stay unchanged for as long
    // as the face is used. The face keeps its own reference to the blob, which is why ours can be
    // dropped straight away.
    hb_blob_t* blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    face = hb_face_create(blob, index);
    hb_blob_destroy(blob);
    font = hb_font_create(face);
  }
  ~HbFace() {
    hb_font_destroy(font);
    hb_face_destroy(face);
  }
  // A copy would destroy the same HarfBuzz handles twice, and its face would still point into the
  // first object's bytes.
  HbFace(const HbFace&) = delete;
  HbFace& operator=(const HbFace&) = delete;

  std::string bytes;
  hb_face_t* face;
  hb_font_t* font;
};

// Keeps the low 16 bits, so the result is exactly four digits, the width of one Identity-H code:
// 36 becomes 0024.
std::string hex4(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// Characters above FFFF become a surrogate pair. For 1F600, subtracting 10000 leaves F600, whose
// high ten bits are 3D and low ten bits 200, giving D83DDE00.
std::string utf16Hex(char32_t c) {
  if (c < 0x10000) return hex4(c);
  c -= 0x10000;
  return hex4(0xD800 + (c >> 10)) + hex4(0xDC00 + (c & 0x3FF));
}

std::string toUnicodeMap(const std::map<std::uint32_t, char32_t>& textOfGlyph) {
  std::string map =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<std::pair<std::uint32_t, char32_t>> entries(textOfGlyph.begin(), textOfGlyph.end());
  // A bfchar block may hold at most 100 entries, so 250 glyphs are written as blocks of 100, 100
  // and 50. An empty map writes no block.
  for (std::size_t from = 0; from < entries.size(); from += 100) {
    const std::size_t to = std::min(entries.size(), from + 100);
    map += std::to_string(to - from) + " beginbfchar\n";
    for (std::size_t i = from; i < to; ++i) {
      map += "<" + hex4(entries[i].first) + "> <" + utf16Hex(entries[i].second) + ">\n";
    }
    map += "endbfchar\n";
  }
  return map +
         "endcmap\nCMapName currentdict /CIDInit /ProcSet findresource /defineresource pop\n"
         "end\nend\n";
}

// The Type0 font of one line, its file embedded whole; widths that equal the
// default are left out of the width array, as the web view's writer does.
QPDFObjectHandle addFont(QPDF& pdf, const PdfLine& line) {
  HbFace face(line.fontFile, line.face);
  const unsigned upem = hb_face_get_upem(face.face);
  std::map<std::uint32_t, char32_t> textOfGlyph;
  for (const char32_t c : codePoints(line.text)) {
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(face.font, c, &glyph)) throw std::runtime_error("no glyph");
    // When two characters share a glyph, emplace keeps the first one, so the glyph maps back to
    // the character that came first in the line.
    textOfGlyph.emplace(glyph, c);
  }
  QPDFObjectHandle widths = QPDFObjectHandle::newArray();
  for (const auto& [glyph, c] : textOfGlyph) {
    // Without a scale set, HarfBuzz gives advances in font units, while PDF widths are in
    // thousandths of the em. An advance of 1229 at 2048 units per em gives 600, the fraction being
    // dropped. The cast keeps the division signed.
    const int width = hb_font_get_glyph_h_advance(face.font, glyph) * 1000 / static_cast<int>(upem);
    if (width == 1000) continue;
    // Each entry has the form "glyph [width]", and the map's order makes the glyph ids ascend.
    widths.appendItem(QPDFObjectHandle::newInteger(glyph));
    widths.appendItem(QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger(width)}));
  }

  const std::string name = "/" + line.baseFont;
  QPDFObjectHandle file = pdf.newStream(face.bytes);
  file.getDict().replaceKey(
      "/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(face.bytes.size())));
  // These metrics are the same for every font and are not read from the face.
  QPDFObjectHandle descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /FontDescriptor /Flags 4 /FontBBox [-1000 -300 2000 1000] /ItalicAngle 0"
      " /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"));
  descriptor.replaceKey("/FontName", QPDFObjectHandle::newName(name));
  descriptor.replaceKey("/FontFile2", file);
  // With the Identity CID-to-GID map here and Identity-H on the outer font, the two-byte codes in
  // the content are the font's glyph ids themselves.
  QPDFObjectHandle cidFont = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /CIDToGIDMap /Identity /DW 1000"
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>"));
  cidFont.replaceKey("/BaseFont", QPDFObjectHandle::newName(name));
  cidFont.replaceKey("/FontDescriptor", descriptor);
  cidFont.replaceKey("/W", widths);
  QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>"));
  font.replaceKey("/BaseFont", QPDFObjectHandle::newName(name));
  font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cidFont}));
  font.replaceKey("/ToUnicode", pdf.newStream(toUnicodeMap(textOfGlyph)));
  return font;
}

// The form's box equals the page's and it has no matrix of its own, so text positions mean the
// same inside the form as on the page.
QPDFObjectHandle newForm(QPDF& pdf, const std::string& content, QPDFObjectHandle resources) {
  QPDFObjectHandle form = pdf.newStream(content);
  QPDFObjectHandle dict = form.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 612 792]"));
  dict.replaceKey("/Resources", resources);
  return form;
}

std::string written(QPDF& pdf) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  // A fixed file identifier keeps the output from differing between runs for that reason alone.
  writer.setStaticID(true);
  // Compressing whole font files takes longer than reading them.
  writer.setCompressStreams(false);
  writer.write();
  const auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Undoes general filters such as Flate; qpdf throws if a filter remains that it cannot decode at
// this level.
std::string streamBytes(QPDFObjectHandle stream) {
  const auto data = stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

}  // namespace

std::vector<std::uint32_t> glyphsOf(const std::string& fontFile, unsigned face,
                                    std::string_view text) {
  HbFace opened(fontFile, face);
  std::vector<std::uint32_t> glyphs;
  for (const char32_t c : codePoints(text)) {
    hb_codepoint_t glyph = 0;
    // A character the face lacks gives glyph 0 here instead of an exception. In pdfShowing,
    // addFont has already thrown for such a line before this is reached.
    hb_font_get_nominal_glyph(opened.font, c, &glyph);
    glyphs.push_back(glyph);
  }
  return glyphs;
}

std::string pdfShowing(const std::vector<PdfLine>& lines) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle forms = QPDFObjectHandle::newDictionary();
  std::string content;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const PdfLine& line = lines[i];
    const std::string resource = "/F" + std::to_string(i);
    QPDFObjectHandle font = addFont(pdf, line);
    fonts.replaceKey(resource, font);
    std::string hex;
    std::string kerned;
    for (const std::uint32_t glyph : glyphsOf(line.fontFile, line.face, line.text)) {
      hex += hex4(glyph);
      // A negative number in a TJ array widens the gap: -20 at size 14 moves the next glyph 20 /
      // 1000 * 14 = 0.28 units to the right.
      kerned += "<" + hex4(glyph) + "> -20 ";
    }
    const std::string at = "40 " + std::to_string(740 - 30 * static_cast<int>(i)) + " Td ";
    const std::string select = resource + " 14 Tf ";
    switch (line.shown) {
      case Shown::kString:
        content += "BT " + select + at + "<" + hex + "> Tj ET\n";
        break;
      case Shown::kKernedArray:
        content += "BT " + select + at + "[" + kerned + "] TJ ET\n";
        break;
      case Shown::kForm:
      case Shown::kInheritedFont: {
        const bool own = line.shown == Shown::kForm;
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        if (own) {
          // Only a form that selects its own font needs it among its resources. The inherited case
          // leaves them empty, so the font can be known only from the state in which Do is run.
          resources.replaceKey("/Font", QPDFObjectHandle::newDictionary({{resource, font}}));
        }
        const std::string shows = "BT " + (own ? select : "") + at + "<" + hex + "> Tj ET\n";
        const std::string name = "/X" + std::to_string(i);
        forms.replaceKey(name, newForm(pdf, shows, resources));
        // The font chosen by Tf belongs to the graphics state and outlives ET, so an otherwise
        // empty text object is enough to pass it on to the form.
        content += (own ? "" : "BT " + select + "ET ") + "q " + name + " Do Q\n";
        break;
      }
      case Shown::kAfterRestore:
        // Inside q and Q the font changes to /F0 at size 9, and Q brings back this line's own. A
        // reader that ignores Q would decode the glyphs with the wrong font, which shows only when
        // the line is not the first.
        content += "BT " + select + "ET q BT /F0 9 Tf ET Q BT " + at + "<" + hex + "> Tj ET\n";
        break;
    }
  }
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/Font", fonts);
  resources.replaceKey("/XObject", forms);
  QPDFObjectHandle page =
      pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", pdf.newStream(content));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  return written(pdf);
}

std::string editedPdf(const std::string& bytes, const std::function<void(QPDF&)>& edit) {
  QPDF pdf;
  // qpdf reads from the caller's buffer without copying it, so bytes must outlive pdf. The name
  // "test" serves only in its messages.
  pdf.processMemoryFile("test", bytes.data(), bytes.size());
  edit(pdf);
  return written(pdf);
}

std::vector<EmbeddedFont> embeddedFonts(const std::string& bytes) {
  QPDF pdf;
  pdf.processMemoryFile("test", bytes.data(), bytes.size());
  std::vector<EmbeddedFont> fonts;
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (!object.isDictionaryOfType("/Font", "/Type0")) continue;
    // getName keeps the leading slash, so a baseFont of "ABCDEF+Name" given to pdfShowing comes
    // back as "/ABCDEF+Name".
    EmbeddedFont font{object.getKey("/BaseFont").getName(), ""};
    QPDFObjectHandle file = object.getKey("/DescendantFonts")
                                .getArrayItem(0)
                                .getKey("/FontDescriptor")
                                .getKey("/FontFile2");
    if (file.isStream()) font.file = streamBytes(file);
    fonts.push_back(font);
  }
  return fonts;
}

std::string contentStreams(const std::string& bytes) {
  QPDF pdf;
  pdf.processMemoryFile("test", bytes.data(), bytes.size());
  std::string all;
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    QPDFObjectHandle contents = page.getKey("/Contents");
    // /Contents may be one stream or an array of them; both are handled as a list.
    for (QPDFObjectHandle stream : contents.isArray() ? contents.getArrayAsVector()
                                                      : std::vector<QPDFObjectHandle>{contents}) {
      all += streamBytes(stream);
    }
  }
  // Forms are found by scanning the objects, not by following Do, so they come after all the pages
  // and are included even when no page draws them.
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (object.isStreamOfType("/XObject", "/Form")) all += streamBytes(object);
  }
  return all;
}

std::string popplerOutput(const std::string& command, const std::string& bytes) {
  std::string path = (std::filesystem::temp_directory_path() / "nolu-pdf-test-XXXXXX").string();
  // mkstemp replaces the X characters in path itself, so path names the created file from here on.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  // The unnamed stream is closed at the end of this statement, so the whole PDF is on disk before
  // the command runs.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  std::string line = command;
  // The command must contain {}, otherwise replace throws; only the first one is filled in.
  line.replace(line.find("{}"), 2, path);
  std::string output;
  // The tool's error text is discarded and its exit status is not looked at, so a command that
  // fails or cannot start shows up as missing or empty output.
  if (FILE* p = ::popen((line + " 2>/dev/null").c_str(), "r")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) output.append(chunk, n);
    ::pclose(p);
  }
  std::filesystem::remove(path);
  return output;
}

}  // namespace nolu::testing
