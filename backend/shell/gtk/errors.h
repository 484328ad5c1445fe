// GLib's errors as the user reads them: file and I/O errors by their code in
// the backend's Chinese texts, anything else as the caller's own words. The
// error's own text goes to the log.
#pragma once

#include <string>

typedef struct _GError GError;

namespace nolu::shell::gtk {

std::string errorText(const GError* error, const std::string& otherwise);

}  // namespace nolu::shell::gtk
