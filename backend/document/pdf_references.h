// Who refers to whom among a PDF's numbered objects, so that a change to one
// object can be confined to the objects known to use it.
#pragma once

#include <map>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <set>

namespace nolu {

using PdfReferrers = std::map<QPDFObjGen, std::set<QPDFObjGen>>;

// For each numbered object, the numbered objects whose own contents (a
// stream's dictionary included) refer to it.
PdfReferrers pdfReferrers(QPDF& pdf);

}  // namespace nolu
