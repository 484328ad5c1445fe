/*
 * Answers WebKit's requests for the application's own URL schemes. The page scheme is served at
 * once on the main thread from the App's page source. Requests for handler schemes are copied,
 * answered by the handler on a worker task, and brought back to the main thread to be finished.
 * Both paths end in finish, which turns a SchemeResponse into WebKit's response object.
 */
#include "shell/gtk/schemes.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "base/tasks.h"
#include "shell/gtk/app.h"
#include "shell/gtk/body_stream.h"
#include "shell/gtk/main_thread.h"

namespace nolu::shell::gtk {

namespace {

// The media type without its parameters: WebKit wants "text/javascript", and
// reads the charset from the Content-Type header.
std::string essence(std::string_view mediaType) {
  // "text/html; charset=utf-8" gives "text/html". Without a semicolon find returns npos, and
  // substr then keeps the whole text.
  const auto semicolon = mediaType.find(';');
  std::string_view type = mediaType.substr(0, semicolon);
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return std::string(type);
}

// Serves bytes it does not own, so they must outlive the stream that reads them. Each read cuts
// what it delivered off the front; a read at the end returns 0.
struct BytesBody : ResponseBody {
  std::string_view bytes;
  explicit BytesBody(std::string_view b) : bytes(b) {}
  std::int64_t read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, bytes.size());
    std::copy_n(bytes.data(), n, buffer);
    bytes.remove_prefix(n);
    return static_cast<std::int64_t>(n);
  }
  std::int64_t length() const override { return static_cast<std::int64_t>(bytes.size()); }
};

// Finishes a request with a complete response; main thread only.
void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  // Asked before the body is moved into the stream. No body means length 0 and an empty stream.
  const std::int64_t length = response.body ? response.body->length() : 0;
  GInputStream* stream =
      response.body ? newBodyStream(std::move(response.body)) : g_memory_input_stream_new();
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);

  webkit_uri_scheme_response_set_status(answer, response.status,
                                        soup_status_get_phrase(response.status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(answer, essence(value).c_str());
    }
  }
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

SchemeResponse notFound() {
  static constexpr std::string_view kText = "not found";
  SchemeResponse response;
  response.status = 404;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                      {"Content-Length", std::to_string(kText.size())}};
  response.body = std::make_unique<BytesBody>(kText);
  return response;
}

void servePage(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<App*>(data);
  // G_URI_FLAGS_ENCODED leaves the path's escapes alone, so the unescaping below is the only
  // decoding. "%2520" becomes "%20"; decoded twice it would end as a space.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const bool ours = uri && g_strcmp0(g_uri_get_host(uri), kPageHost) == 0;
  std::string path;
  if (uri) {
    char* decoded = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
    // An invalid escape gives null, and the path stays empty.
    if (decoded) path = decoded;
    g_free(decoded);
    g_uri_unref(uri);
  }

  PageSource source = app.pageSource();
  // A foreign host or a missing page source gives null, just like an unknown path, and all three
  // are answered with 404.
  const PageFile* file = ours && source ? source(path) : nullptr;
  if (!file) {
    finish(request, notFound());
    return;
  }
  SchemeResponse response;
  response.headers = {{"Content-Type", std::string(file->mediaType)},
                      {"Content-Length", std::to_string(file->bytes.size())},
                      {"Cache-Control", "no-cache"}};
  // HEAD gets the same headers, Content-Length included, but no body.
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "HEAD") != 0) {
    response.body = std::make_unique<BytesBody>(file->bytes);
  }
  finish(request, std::move(response));
}

struct HandlerScheme {
  SchemeHandler handler;
};

// Takes plain copies of what the handler needs, so that the worker never touches WebKit or libsoup
// objects.
SchemeRequest copyRequest(WebKitURISchemeRequest* request) {
  SchemeRequest copy;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  copy.method = method ? method : "GET";
  copy.url = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value))
      copy.headers.emplace_back(name, value);
  }
  return copy;
}

void serveFromHandler(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<HandlerScheme*>(data);
  // Keeps the request alive after this callback returns; the job posted below drops the reference
  // once the request is finished.
  g_object_ref(request);
  // The captures are evaluated here, before the task starts, so the request is read on WebKit's
  // thread. The task has its own copy of the handler and does not depend on scheme staying alive.
  tasks::spawn([handler = scheme->handler, copy = copyRequest(request), request] {
    // The job posted below is a std::function and must be copyable. Sharing the response allows
    // that, although its body can only be moved.
    auto response = std::make_shared<SchemeResponse>();
    try {
      *response = handler(copy);
    } catch (const std::exception& e) {
      // A request left unfinished would keep its page element waiting forever.
      g_printerr("scheme handler failed: %s\n", e.what());
      *response = SchemeResponse{};
      response->status = 500;
    }
    // The request is finished and released where WebKit lives; once the loop
    // has ended nobody waits for it any more.
    postToMainThread([request, response] {
      finish(request, std::move(*response));
      g_object_unref(request);
    });
  });
}

// Secure keeps WebKit from treating the scheme as insecure content, and CORS-enabled lets pages
// make cross-origin requests to it.
void registerSecure(WebKitWebContext* context, const char* scheme) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace

void registerPageScheme(WebKitWebContext* context, App& app) {
  // The App is passed without a destroy function: the context does not own it, and it must live as
  // long as requests can arrive.
  webkit_web_context_register_uri_scheme(context, kPageScheme, servePage, &app, nullptr);
  registerSecure(context, kPageScheme);
}

void registerHandlerScheme(WebKitWebContext* context, const std::string& scheme,
                           SchemeHandler handler) {
  // The context owns the HandlerScheme and deletes it through the last argument.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serveFromHandler, new HandlerScheme{std::move(handler)},
      [](gpointer data) { delete static_cast<HandlerScheme*>(data); });
  registerSecure(context, scheme.c_str());
}

}  // namespace nolu::shell::gtk
