#include "document/pdf_drawn_glyphs.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace nolu {

namespace {

// Forms drawn inside forms deeper than this are taken for a loop.
constexpr int kMaxFormNesting = 32;
// A resource dictionary is looked for this far up the page tree.
constexpr int kMaxPageTreeDepth = 64;

// How a Type0 font's codes name glyphs: two bytes a code, the code its CID,
// and the CID a glyph through the map, or the same number without one.
struct CidDecoding {
  bool identity = true;
  std::vector<std::uint16_t> glyphOfCid;
};

std::optional<CidDecoding> cidDecodingOf(QPDFObjectHandle font) {
  if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type0")) return {};
  QPDFObjectHandle encoding = font.getKey("/Encoding");
  if (!encoding.isNameAndEquals("/Identity-H") && !encoding.isNameAndEquals("/Identity-V")) {
    return {};
  }
  QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
  if (!descendants.isArray() || descendants.getArrayNItems() != 1) return {};
  QPDFObjectHandle cidFont = descendants.getArrayItem(0);
  if (!cidFont.isDictionary() || !cidFont.getKey("/Subtype").isNameAndEquals("/CIDFontType2")) {
    return {};
  }
  CidDecoding decoding;
  QPDFObjectHandle map = cidFont.getKey("/CIDToGIDMap");
  if (map.isNull() || map.isNameAndEquals("/Identity")) return decoding;
  if (!map.isStream()) return {};
  const auto data = map.getStreamData(qpdf_dl_generalized);
  const unsigned char* bytes = data->getBuffer();
  decoding.identity = false;
  for (std::size_t i = 0; i + 1 < data->getSize(); i += 2) {
    decoding.glyphOfCid.push_back(static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]));
  }
  return decoding;
}

// The state of one reading of the document.
struct GlyphScan {
  std::map<QPDFObjGen, DrawnGlyphs> fonts;
  std::map<QPDFObjGen, std::optional<CidDecoding>> decodings;
  // Pages, forms and patterns whose content was read, and the resource and
  // font dictionaries of their own that lead from them to fonts.
  std::set<QPDFObjGen> owners;
  std::set<QPDFObjGen> between;
  // Each form once for each font it starts with and resources it inherits.
  std::set<std::tuple<QPDFObjGen, QPDFObjGen, QPDFObjGen>> formsRead;
  std::set<QPDFObjGen> patternsRead;
  bool unattributed = false;

  const std::optional<CidDecoding>& decodingOf(QPDFObjectHandle font) {
    const auto found = decodings.find(font.getObjGen());
    if (found != decodings.end()) return found->second;
    return decodings.emplace(font.getObjGen(), cidDecodingOf(font)).first->second;
  }

  void read(QPDFObjectHandle content, QPDFObjectHandle resources, QPDFObjGen owner,
            std::optional<QPDFObjectHandle> font, int depth);
  void readPatterns(QPDFObjectHandle resources, int depth);
};

// One operand of a content stream's operator, as far as text goes: a name,
// a string, the strings of an array, or something else.
struct Operand {
  enum Kind { kName, kString, kArray, kOther } kind;
  std::string value;
  std::vector<std::string> strings;
};

// The text a content stream shows, operator by operator, with the font its
// graphics state selects. Read token by token: building an object for each
// operand, as qpdf's content parser does, takes six times as long on the
// pages of a long document.
class TextShown {
 public:
  TextShown(GlyphScan& scan, QPDFObjectHandle resources, QPDFObjGen owner,
            std::optional<QPDFObjectHandle> font, int depth)
      : scan_(scan),
        resources_(resources),
        resourcesKey_(resources.isIndirect() ? resources.getObjGen() : owner),
        font_(font),
        depth_(depth) {}

  // Throws on a token that is not PDF.
  void read(std::string& content) {
    Buffer buffer(reinterpret_cast<unsigned char*>(content.data()), content.size());
    auto input = std::make_shared<BufferInputSource>("content stream", &buffer);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    int nesting = 0;  // arrays and dictionaries
    for (;;) {
      const QPDFTokenizer::Token token = tokenizer.readToken(input, "content stream");
      switch (token.getType()) {
        case QPDFTokenizer::tt_eof:
          return;
        case QPDFTokenizer::tt_array_open:
          if (nesting++ == 0) operands_.push_back({Operand::kArray, {}, {}});
          break;
        case QPDFTokenizer::tt_dict_open:
          if (nesting++ == 0) operands_.push_back({Operand::kOther, {}, {}});
          break;
        case QPDFTokenizer::tt_array_close:
        case QPDFTokenizer::tt_dict_close:
          if (--nesting < 0) throw std::runtime_error("unbalanced brackets");
          break;
        case QPDFTokenizer::tt_string:
          if (nesting == 0) {
            operands_.push_back({Operand::kString, token.getValue(), {}});
          } else if (nesting == 1 && !operands_.empty() &&
                     operands_.back().kind == Operand::kArray) {
            operands_.back().strings.push_back(token.getValue());
          }
          break;
        case QPDFTokenizer::tt_name:
          if (nesting == 0) operands_.push_back({Operand::kName, token.getValue(), {}});
          break;
        case QPDFTokenizer::tt_word:
          if (nesting != 0) break;
          operate(token.getValue());
          operands_.clear();
          if (token.getValue() == "ID") {
            // An inline image's data follows one white-space character.
            char skipped;
            input->read(&skipped, 1);
            tokenizer.expectInlineImage(input);
          }
          break;
        default:
          if (nesting == 0) operands_.push_back({Operand::kOther, {}, {}});
          break;
      }
    }
  }

 private:
  void operate(const std::string& op) {
    if (op == "q") {
      saved_.push_back(font_);
    } else if (op == "Q") {
      if (!saved_.empty()) {
        font_ = saved_.back();
        saved_.pop_back();
      }
    } else if (op == "Tf") {
      select();
    } else if ((op == "Tj" || op == "'" || op == "\"" || op == "TJ") && !operands_.empty()) {
      shown(operands_.back());
    } else if (op == "Do" && !operands_.empty()) {
      drawForm(resource("/XObject", operands_.back()));
    } else if (op == "gs" && !operands_.empty()) {
      setState(resource("/ExtGState", operands_.back()));
    }
  }

  QPDFObjectHandle resource(const char* kind, const Operand& name) {
    if (name.kind != Operand::kName || !resources_.isDictionary()) {
      return QPDFObjectHandle::newNull();
    }
    QPDFObjectHandle named = resources_.getKey(kind);
    return named.isDictionary() ? named.getKey(name.value) : QPDFObjectHandle::newNull();
  }

  void select() {
    font_.reset();
    if (operands_.size() < 2) return;
    QPDFObjectHandle font = resource("/Font", operands_[operands_.size() - 2]);
    if (font.isIndirect() && font.isDictionary()) font_ = font;
  }

  void shown(const Operand& text) {
    if (text.kind == Operand::kString) showStrings(&text.value, 1);
    if (text.kind == Operand::kArray) showStrings(text.strings.data(), text.strings.size());
  }

  void showStrings(const std::string* first, std::size_t count) {
    const std::string* last = first + count;
    if (std::all_of(first, last, [](const std::string& s) { return s.empty(); })) return;
    if (!font_) {
      scan_.unattributed = true;
      return;
    }
    const auto& decoding = scan_.decodingOf(*font_);
    if (!decoding) return;
    DrawnGlyphs& drawn = scan_.fonts[font_->getObjGen()];
    for (const std::string* text = first; text != last; ++text) {
      const std::string& s = *text;
      if (s.size() % 2 != 0) drawn.complete = false;
      for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        const auto cid = static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]) << 8 |
                                                    static_cast<unsigned char>(s[i + 1]));
        if (decoding->identity) {
          drawn.glyphs.insert(cid);
        } else if (cid < decoding->glyphOfCid.size()) {
          drawn.glyphs.insert(decoding->glyphOfCid[cid]);
        } else {
          drawn.complete = false;
        }
      }
    }
  }

  // A graphics state may select a font, and a soft mask drawn as a form.
  void setState(QPDFObjectHandle state) {
    if (!state.isDictionary()) return;
    QPDFObjectHandle font = state.getKey("/Font");
    if (font.isArray() && font.getArrayNItems() == 2) {
      QPDFObjectHandle chosen = font.getArrayItem(0);
      font_.reset();
      if (chosen.isIndirect() && chosen.isDictionary()) font_ = chosen;
    }
    QPDFObjectHandle mask = state.getKey("/SMask");
    if (mask.isDictionary()) drawForm(mask.getKey("/G"));
  }

  // A form draws with the graphics state it is drawn in, the font too, and
  // with its own resources or else those of what draws it.
  void drawForm(QPDFObjectHandle form) {
    if (!form.isStream() || !form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) return;
    QPDFObjectHandle own = form.getDict().getKey("/Resources");
    const QPDFObjGen font = font_ ? font_->getObjGen() : QPDFObjGen();
    const QPDFObjGen inherited = own.isDictionary() ? QPDFObjGen() : resourcesKey_;
    if (!scan_.formsRead.emplace(form.getObjGen(), font, inherited).second) return;
    if (depth_ >= kMaxFormNesting) {
      scan_.unattributed = true;
      return;
    }
    scan_.read(form, own.isDictionary() ? own : resources_, form.getObjGen(), font_, depth_ + 1);
  }

  GlyphScan& scan_;
  QPDFObjectHandle resources_;
  QPDFObjGen resourcesKey_;
  std::optional<QPDFObjectHandle> font_;
  std::vector<std::optional<QPDFObjectHandle>> saved_;
  std::vector<Operand> operands_;
  int depth_;
};

void GlyphScan::read(QPDFObjectHandle content, QPDFObjectHandle resources, QPDFObjGen owner,
                     std::optional<QPDFObjectHandle> font, int depth) {
  owners.insert(owner);
  if (resources.isIndirect()) between.insert(resources.getObjGen());
  if (resources.isDictionary()) {
    QPDFObjectHandle fontDictionary = resources.getKey("/Font");
    if (fontDictionary.isIndirect()) between.insert(fontDictionary.getObjGen());
  }
  readPatterns(resources, depth);
  // A page's content may come in several streams, divided between tokens.
  std::string data;
  QPDFObjectHandle streams = content.isStream() ? content : content.getKey("/Contents");
  for (QPDFObjectHandle stream :
       streams.isArray() ? streams.getArrayAsVector() : std::vector<QPDFObjectHandle>{streams}) {
    if (!stream.isStream()) continue;
    const auto bytes = stream.getStreamData(qpdf_dl_generalized);
    data.append(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
    data += '\n';
  }
  TextShown(*this, resources, owner, font, depth).read(data);
}

// A tiling pattern paints its cell with its own resources, starting from
// the default graphics state.
void GlyphScan::readPatterns(QPDFObjectHandle resources, int depth) {
  if (!resources.isDictionary()) return;
  QPDFObjectHandle patterns = resources.getKey("/Pattern");
  if (!patterns.isDictionary()) return;
  for (auto [name, pattern] : patterns.getDictAsMap()) {
    if (!pattern.isStream() || !patternsRead.insert(pattern.getObjGen()).second) continue;
    QPDFObjectHandle dict = pattern.getDict();
    if (!dict.getKey("/PatternType").isInteger() ||
        dict.getKey("/PatternType").getIntValue() != 1) {
      continue;
    }
    if (depth >= kMaxFormNesting) {
      unattributed = true;
      return;
    }
    read(pattern, dict.getKey("/Resources"), pattern.getObjGen(), std::nullopt, depth + 1);
  }
}

// The page's resources, its own or the nearest ancestor's, and the object
// that holds them.
std::pair<QPDFObjectHandle, QPDFObjectHandle> pageResources(QPDFObjectHandle page) {
  QPDFObjectHandle node = page;
  for (int i = 0; i < kMaxPageTreeDepth && node.isDictionary(); ++i) {
    if (node.hasKey("/Resources")) return {node.getKey("/Resources"), node};
    node = node.getKey("/Parent");
  }
  return {QPDFObjectHandle::newNull(), page};
}

// Widths name CIDs in two forms: c [w1 w2 …] and c_first c_last w. They
// only add to what the content shows, so a width array past all CIDs or
// malformed is read no further.
void addWidthsGlyphs(QPDFObjectHandle cidFont, const CidDecoding& decoding, DrawnGlyphs& drawn) {
  QPDFObjectHandle widths = cidFont.getKey("/W");
  if (!widths.isArray()) return;
  std::vector<QPDFObjectHandle> items = widths.getArrayAsVector();
  long long named = 0;
  auto add = [&](long long first, long long last) {
    if (first < 0 || last < first || last > 0xFFFF || (named += last - first + 1) > 0x10000) {
      return false;
    }
    for (long long cid = first; cid <= last; ++cid) {
      if (decoding.identity) {
        drawn.glyphs.insert(static_cast<std::uint32_t>(cid));
      } else if (cid < static_cast<long long>(decoding.glyphOfCid.size())) {
        drawn.glyphs.insert(decoding.glyphOfCid[cid]);
      }
    }
    return true;
  };
  for (std::size_t i = 0; i + 1 < items.size();) {
    if (!items[i].isInteger()) return;
    const long long first = items[i].getIntValue();
    if (items[i + 1].isArray()) {
      if (!add(first, first + items[i + 1].getArrayNItems() - 1)) return;
      i += 2;
    } else if (items[i + 1].isInteger() && i + 2 < items.size()) {
      if (!add(first, items[i + 1].getIntValue())) return;
      i += 3;
    } else {
      return;
    }
  }
}

// A font whose every reference comes from a resource dictionary whose
// content was read; references to those dictionaries are followed up to the
// pages, forms and patterns read.
bool onlyUsedWhereRead(QPDFObjGen font, const GlyphScan& scan, const PdfReferrers& referrers) {
  std::vector<QPDFObjGen> pending{font};
  std::set<QPDFObjGen> seen{font};
  while (!pending.empty()) {
    const QPDFObjGen object = pending.back();
    pending.pop_back();
    const auto found = referrers.find(object);
    if (found == referrers.end()) continue;
    for (const QPDFObjGen referrer : found->second) {
      if (scan.owners.count(referrer)) continue;
      if (!scan.between.count(referrer)) return false;
      if (seen.insert(referrer).second) pending.push_back(referrer);
    }
  }
  return true;
}

}  // namespace

Result<std::map<QPDFObjGen, DrawnGlyphs>> drawnGlyphs(QPDF& pdf, const PdfReferrers& referrers) {
  GlyphScan scan;
  try {
    for (QPDFObjectHandle page : pdf.getAllPages()) {
      auto [resources, holder] = pageResources(page);
      scan.read(page, resources, holder.getObjGen(), std::nullopt, 0);
      // The page itself holds its annotations and contents too.
      scan.owners.insert(page.getObjGen());
    }
  } catch (const std::exception& e) {
    return fail(std::string("the pages' content cannot be read: ") + e.what());
  }
  if (scan.unattributed) return fail("text is shown with no font that can be found");

  for (auto& [font, drawn] : scan.fonts) {
    QPDFObjectHandle type0 = pdf.getObject(font);
    QPDFObjectHandle cidFont = type0.getKey("/DescendantFonts").getArrayItem(0);
    addWidthsGlyphs(cidFont, *scan.decodingOf(type0), drawn);
    if (!onlyUsedWhereRead(font, scan, referrers)) drawn.complete = false;
  }
  return std::move(scan.fonts);
}

}  // namespace nolu
