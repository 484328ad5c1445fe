// Files dropped on the web view: the shell takes drops of file lists from other
// programs away from WebKit, so the page never navigates to a dropped file,
// and hands their local paths to the window's drop listeners.
#pragma once

#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace nolu::shell::gtk {

class Window;

void installDropHandler(WebKitWebView* view, Window& window);

// The local paths among the URIs of a uri-list; other URIs are left out.
std::vector<std::string> localPaths(const std::vector<std::string>& uris);

}  // namespace nolu::shell::gtk
