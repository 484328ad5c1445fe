// The page of a web view rendered as a PDF file by the print system's file
// printer, read back as bytes.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "base/result.h"
#include "shell/shell.h"

namespace nolu::shell::gtk {

// Starts rendering on the main thread; done is called there once, with the
// bytes or the failure. The file is written into a private temporary
// directory that is removed again before done runs.
void renderPagePdf(WebKitWebView* view, const PdfOptions& options,
                   std::function<void(Result<std::string>)> done);

}  // namespace nolu::shell::gtk
