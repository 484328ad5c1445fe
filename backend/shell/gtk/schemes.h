// URL schemes of the web context: "nolu" serves the embedded page; every
// scheme the backend registers is answered by its handler on a worker task.
#pragma once

#include <string>

#include "shell/shell.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace nolu::shell::gtk {

class App;

inline constexpr const char* kPageScheme = "nolu";
inline constexpr const char* kPageHost = "localhost";

void registerPageScheme(WebKitWebContext* context, App& app);
void registerHandlerScheme(WebKitWebContext* context, const std::string& scheme,
                           SchemeHandler handler);

}  // namespace nolu::shell::gtk
