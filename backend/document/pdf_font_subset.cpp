#include "document/pdf_font_subset.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <vector>

#include "document/pdf_drawn_glyphs.h"
#include "document/pdf_references.h"
#include "document/truetype_subset.h"

namespace nolu {

namespace {

// One font's embedded file and what the font draws with it.
struct FontFileUse {
  QPDFObjectHandle stream;
  std::string postScriptName;
  std::set<std::uint32_t> glyphs;
};

// "/ABCDEF+WenQuanYiZenHei" names the face WenQuanYiZenHei.
std::string faceName(const std::string& baseFont) {
  std::string name = baseFont.substr(0, 1) == "/" ? baseFont.substr(1) : baseFont;
  const bool tagged =
      name.size() > 7 && name[6] == '+' &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
  return tagged ? name.substr(7) : name;
}

bool referredOnlyBy(QPDFObjectHandle object, const std::set<QPDFObjGen>& owners,
                    const PdfReferrers& referrers) {
  if (!object.isIndirect()) return true;
  const auto found = referrers.find(object.getObjGen());
  if (found == referrers.end()) return true;
  return std::all_of(found->second.begin(), found->second.end(),
                     [&](QPDFObjGen referrer) { return owners.count(referrer) > 0; });
}

// The font file of a Type0 font over a CIDFontType2 font, when that file,
// its descriptor and the CID font belong to this font alone.
std::optional<QPDFObjectHandle> ownFontFile(QPDFObjectHandle type0, const PdfReferrers& referrers) {
  QPDFObjectHandle cidFont = type0.getKey("/DescendantFonts").getArrayItem(0);
  QPDFObjectHandle descriptor = cidFont.getKey("/FontDescriptor");
  if (!descriptor.isDictionary()) return {};
  QPDFObjectHandle file = descriptor.getKey("/FontFile2");
  if (!file.isStream()) return {};
  std::set<QPDFObjGen> owners{type0.getObjGen()};
  for (QPDFObjectHandle part : {cidFont, descriptor}) {
    if (part.isIndirect()) owners.insert(part.getObjGen());
  }
  for (QPDFObjectHandle part : {cidFont, descriptor, file}) {
    if (!referredOnlyBy(part, owners, referrers)) return {};
  }
  return file;
}

// The files of the fonts whose every use was read.
std::vector<FontFileUse> fontFiles(QPDF& pdf, const std::map<QPDFObjGen, DrawnGlyphs>& drawn,
                                   const PdfReferrers& referrers) {
  std::vector<FontFileUse> files;
  for (const auto& [font, use] : drawn) {
    if (!use.complete) continue;
    QPDFObjectHandle type0 = pdf.getObject(font);
    const auto file = ownFontFile(type0, referrers);
    if (!file) continue;
    QPDFObjectHandle baseFont =
        type0.getKey("/DescendantFonts").getArrayItem(0).getKey("/BaseFont");
    files.push_back({*file, baseFont.isName() ? faceName(baseFont.getName()) : "", use.glyphs});
  }
  return files;
}

// Replaces the file's data with the face cut down; false when it is kept.
bool cutFontFile(const FontFileUse& use) {
  QPDFObjectHandle stream = use.stream;
  std::string data;
  try {
    const auto buffer = stream.getStreamData(qpdf_dl_generalized);
    data.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception&) {
    return false;
  }
  auto cut = subsetTrueType(data, use.postScriptName, use.glyphs);
  if (!cut || cut->size() >= data.size()) return false;
  const auto size = static_cast<long long>(cut->size());
  stream.replaceStreamData(*cut, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  stream.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(size));
  return true;
}

}  // namespace

Result<std::string> subsetPdfFonts(std::string_view bytes) {
  if (bytes.substr(0, 5) != "%PDF-") return fail("not a PDF");
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    pdf.processMemoryFile("exported PDF", bytes.data(), bytes.size());
    if (pdf.isEncrypted()) return fail("the PDF is encrypted");
    const PdfReferrers referrers = pdfReferrers(pdf);
    auto drawn = drawnGlyphs(pdf, referrers);
    if (!drawn) return drawn.error();
    // A file that only reads with repairs is not trusted to be read right.
    if (pdf.anyWarnings()) return fail("the PDF reads only with warnings");

    bool changed = false;
    for (const FontFileUse& use : fontFiles(pdf, *drawn, referrers)) {
      if (cutFontFile(use)) changed = true;
    }
    if (!changed) return std::string(bytes);

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    // Font data that decoded with warnings was cut from what could be read.
    if (pdf.anyWarnings()) return fail("the PDF was read or written with warnings");
    const auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    return fail(std::string("the PDF cannot be read: ") + e.what());
  }
}

}  // namespace nolu
