// A GInputStream over a ResponseBody, so WebKit reads a scheme response's body
// while it sends it instead of holding it whole in memory.
#pragma once

#include <memory>

#include "shell/shell.h"

typedef struct _GInputStream GInputStream;

namespace nolu::shell::gtk {

// A new stream that owns body; reads run on GLib's worker threads.
GInputStream* newBodyStream(std::unique_ptr<ResponseBody> body);

}  // namespace nolu::shell::gtk
