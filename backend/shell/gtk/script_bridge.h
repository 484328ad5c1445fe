// The page's side of the script bridge: a user script that defines
// globalThis.__noluBridge, the message handler that receives its calls, and
// the script that delivers events.
#pragma once

#include <string>
#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace nolu::shell::gtk {

class Window;

// Adds the bridge script and the call handler to a window's content manager.
void installScriptBridge(WebKitUserContentManager* manager, Window& window);

// The script that hands one event to the page's listeners.
std::string eventScript(std::string_view event, std::string_view payloadJson);

}  // namespace nolu::shell::gtk
