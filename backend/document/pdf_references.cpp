/*
 * Inverts a PDF's reference graph: each numbered object is walked once and entered as a referrer
 * of the objects its direct contents point at.
 */
#include "document/pdf_references.h"

#include <vector>

namespace nolu {

namespace {

// Walks the direct parts of one object, noting every reference it holds.
void noteReferences(QPDFObjectHandle object, QPDFObjGen from, PdfReferrers& referrers) {
  std::vector<QPDFObjectHandle> pending{object};
  while (!pending.empty()) {
    QPDFObjectHandle part = pending.back();
    pending.pop_back();
    if (part.isStream()) part = part.getDict();
    if (part.isArray()) {
      for (QPDFObjectHandle item : part.getArrayAsVector()) {
        // Noted but not followed: the target has its own walk, and following it could circle
        // forever through /Parent and /Kids.
        if (item.isIndirect()) {
          referrers[item.getObjGen()].insert(from);
        } else {
          pending.push_back(item);
        }
      }
    } else if (part.isDictionary()) {
      for (auto [key, value] : part.getDictAsMap()) {
        if (value.isIndirect()) {
          referrers[value.getObjGen()].insert(from);
        } else {
          pending.push_back(value);
        }
      }
    }
  }
}

}  // namespace

PdfReferrers pdfReferrers(QPDF& pdf) {
  PdfReferrers referrers;
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    noteReferences(object, object.getObjGen(), referrers);
  }
  // An object that no numbered object refers to has no entry.
  return referrers;
}

}  // namespace nolu
