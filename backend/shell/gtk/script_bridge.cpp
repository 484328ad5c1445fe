#include "shell/gtk/script_bridge.h"

#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/json.h"
#include "base/random.h"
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
// Calls carry their arguments as JSON text, so the page's values cross as one
// string and the backend decodes them exactly as it encodes its answers.
// Answers come back as JSON text too; a failure rejects with an Error whose
// message is the backend's text. Every call carries the window's bridge key,
// which only this script, run in the top frame alone, knows: a frame inside
// the page can reach the message handler but not the key.
//
// Events that arrive before the page listens for them wait, in order, until
// the first listener of their name subscribes.
constexpr std::string_view kBridgeScriptHead = R"js((() => {
  "use strict";
  if (globalThis.__noluBridge) return;
  const handler = globalThis.webkit?.messageHandlers?.nolu;
  if (!handler) return;
  const key = )js";

constexpr std::string_view kBridgeScriptTail = R"js(;
  const listeners = new Map();
  const waiting = new Map();
  const WAITING_LIMIT = 256;
  const asError = (reason) =>
    new Error(reason !== null && typeof reason === "object" && "message" in reason
      ? String(reason.message)
      : String(reason));
  const report = (error) => {
    if (typeof globalThis.reportError === "function") globalThis.reportError(error);
    else setTimeout(() => { throw error; });
  };
  const deliver = (set, payload) => {
    for (const entry of [...set]) {
      try { entry(payload); } catch (error) { report(error); }
    }
  };
  const release = (name) => {
    const queued = waiting.get(name);
    waiting.delete(name);
    const set = listeners.get(name);
    for (const payload of queued ?? []) if (set) deliver(set, payload);
  };
  const bridge = {
    call(name, args) {
      let message;
      try {
        message = { name: String(name), args: JSON.stringify(args === undefined ? [] : args), key };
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
      // Held events reach the listener after subscribing has returned.
      if (waiting.has(name) && !waiting.get(name).releasing) {
        waiting.get(name).releasing = true;
        queueMicrotask(() => release(name));
      }
      return () => { set.delete(entry); };
    },
    insets: Object.freeze({ top: 0, left: 0, right: 0, bottom: 0 }),
    __dispatch(event, payload) {
      const name = String(event);
      const set = listeners.get(name);
      if (!set?.size || waiting.has(name)) {
        let queued = waiting.get(name);
        if (!queued) waiting.set(name, (queued = []));
        if (queued.length >= WAITING_LIMIT) queued.shift();
        queued.push(payload);
        return;
      }
      deliver(set, payload);
    },
  };
  Object.defineProperty(globalThis, "__noluBridge", {
    value: Object.freeze(bridge), writable: false, configurable: false, enumerable: false,
  });
})();)js";

// A key nobody can guess: 32 hexadecimal digits from the system's secure
// random source.
std::string newBridgeKey() { return random::secretHex(16); }

// What the message handler needs: the window and the key its page sends.
struct BridgeEnd {
  Window* window;
  std::string key;
};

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
  auto& end = *static_cast<BridgeEnd*>(data);
  auto pending = share(new PendingReply(reply, jsc_value_get_context(message)));

  bool hasName = false, hasArgs = false, hasKey = false;
  std::string name, args, key;
  if (jsc_value_is_object(message)) {
    name = stringProperty(message, "name", &hasName);
    args = stringProperty(message, "args", &hasArgs);
    key = stringProperty(message, "key", &hasKey);
  }
  if (!hasKey || key != end.key) {
    pending->answer(false, "桌面桥接只接受应用页面本身的调用");
    return TRUE;
  }
  if (!hasName || !hasArgs) {
    pending->answer(false, "桌面桥接收到的调用格式不正确");
    return TRUE;
  }

  CallHandler handler = end.window->app().callHandler();
  if (!handler) {
    pending->answer(false, "桌面桥接尚未就绪");
    return TRUE;
  }
  handler(std::move(name), std::move(args), CallContext{end.window},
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
  auto* end = new BridgeEnd{&window, newBridgeKey()};
  std::string source(kBridgeScriptHead);
  json::appendQuoted(source, end->key);
  source += kBridgeScriptTail;
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  g_signal_connect_data(
      manager, "script-message-with-reply-received::nolu", G_CALLBACK(onMessage), end,
      [](gpointer data, GClosure*) { delete static_cast<BridgeEnd*>(data); }, GConnectFlags{});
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
