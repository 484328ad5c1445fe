#include "shell/gtk/script_bridge.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "json.h"
#include "shell/gtk/app.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/window.h"

namespace nolu::shell::gtk {

namespace {

constexpr const char* kHandlerName = "nolu";

// Calls carry their arguments as JSON text, so the page's values cross as one
// string and the backend decodes them exactly as it encodes its answers.
// Answers come back as JSON text too; a failure rejects with an Error whose
// message is the backend's text.
constexpr const char* kBridgeScript = R"js((() => {
  "use strict";
  if (globalThis.__noluBridge) return;
  const handler = globalThis.webkit?.messageHandlers?.nolu;
  if (!handler) return;
  const listeners = new Map();
  const asError = (reason) =>
    new Error(reason !== null && typeof reason === "object" && "message" in reason
      ? String(reason.message)
      : String(reason));
  const report = (error) => {
    if (typeof globalThis.reportError === "function") globalThis.reportError(error);
    else setTimeout(() => { throw error; });
  };
  const bridge = {
    call(name, args) {
      let message;
      try {
        message = { name: String(name), args: JSON.stringify(args === undefined ? [] : args) };
      } catch (error) {
        return Promise.reject(asError(error));
      }
      return handler.postMessage(message).then(
        (reply) => {
          if (typeof reply !== "string") throw new Error("桌面桥接没有返回结果");
          return JSON.parse(reply);
        },
        (reason) => { throw asError(reason); });
    },
    on(event, listener) {
      if (typeof listener !== "function") throw new TypeError("listener is not a function");
      const name = String(event);
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      // A wrapper per subscription: subscribing the same function twice gives
      // two independent subscriptions.
      const entry = (payload) => listener(payload);
      set.add(entry);
      return () => { set.delete(entry); };
    },
    insets: Object.freeze({ top: 0, left: 0, right: 0, bottom: 0 }),
    __dispatch(event, payload) {
      const set = listeners.get(String(event));
      if (!set) return;
      for (const entry of [...set]) {
        try { entry(payload); } catch (error) { report(error); }
      }
    },
  };
  Object.defineProperty(globalThis, "__noluBridge", {
    value: Object.freeze(bridge), writable: false, configurable: false, enumerable: false,
  });
})();)js";

// A reply the page waits for. It is finished, and its last reference dropped,
// on the main thread, whichever thread the backend answers from.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool answered = false;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  void answer(bool ok, const std::string& payload) {
    if (answered) return;
    answered = true;
    if (ok) {
      GBytes* bytes = g_bytes_new(payload.data(), payload.size());
      JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, payload.c_str());
    }
  }
};

// Shares a PendingReply between threads; the last owner hands it back to the
// main thread to be released there.
std::shared_ptr<PendingReply> share(PendingReply* pending) {
  return std::shared_ptr<PendingReply>(pending, [](PendingReply* p) {
    if (onMainThread()) {
      delete p;
    } else if (!postToMainThread([p] { delete p; })) {
      // The loop has ended: leaking is safer than releasing WebKit objects
      // from this thread.
    }
  });
}

std::string stringProperty(JSCValue* object, const char* name, bool* present) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  *present = value && jsc_value_is_string(value);
  if (*present) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  return out;
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto& window = *static_cast<Window*>(data);
  auto pending = share(new PendingReply(reply, jsc_value_get_context(message)));

  bool hasName = false, hasArgs = false;
  std::string name, args;
  if (jsc_value_is_object(message)) {
    name = stringProperty(message, "name", &hasName);
    args = stringProperty(message, "args", &hasArgs);
  }
  if (!hasName || !hasArgs) {
    pending->answer(false, "桌面桥接收到的调用格式不正确");
    return TRUE;
  }

  constexpr std::string_view kWindowPrefix = "Window.";
  if (std::string_view(name).starts_with(kWindowPrefix)) {
    auto result = window.control(name.substr(kWindowPrefix.size()), args);
    if (result) {
      pending->answer(true, *result);
    } else {
      pending->answer(false, result.message());
    }
    return TRUE;
  }

  CallHandler handler = window.app().callHandler();
  if (!handler) {
    pending->answer(false, "未知的调用：" + name);
    return TRUE;
  }
  handler(std::move(name), std::move(args), CallContext{&window},
          [pending](bool ok, std::string payload) {
            if (onMainThread()) {
              pending->answer(ok, payload);
              return;
            }
            postToMainThread(
                [pending, ok, payload = std::move(payload)] { pending->answer(ok, payload); });
          });
  return TRUE;
}

}  // namespace

void installScriptBridge(WebKitUserContentManager* manager, Window& window) {
  WebKitUserScript* script = webkit_user_script_new(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  g_signal_connect(manager, "script-message-with-reply-received::nolu", G_CALLBACK(onMessage),
                   &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
}

std::string eventScript(std::string_view event, std::string_view payloadJson) {
  std::string script = "globalThis.__noluBridge?.__dispatch(";
  json::appendQuoted(script, event);
  script += ",";
  if (payloadJson.empty()) {
    script += "null";
  } else {
    script += payloadJson;
  }
  script += ");void 0;";
  return script;
}

}  // namespace nolu::shell::gtk
