// Files other than Markdown that a document links to and that the desktop's
// default application may open: documents, pictures and plain text, never
// anything that runs.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu {

// Whether the name's extension is one of the kinds handed to the default
// application.
bool openableExtension(std::string_view path);
// Resolves a link written in the document at `current` to a file of an
// openable kind beneath `root` (the document's folder when empty).
Result<std::string> relativeLinkedFile(const std::string& current, std::string_view link,
                                       const std::string& root);

}  // namespace nolu
