/*
 * Wraps a ResponseBody as a GInputStream by filling the read, close and finalize slots of a
 * GObject type. newBodyStream hands the body to a fresh stream, GIO pulls bytes through the read
 * slot, and close or finalize, whichever runs first, deletes the body.
 */
#include "shell/gtk/body_stream.h"

#include <gio/gio.h>

namespace nolu::shell::gtk {

namespace {

struct BodyStream {
  GInputStream parent;
  ResponseBody* body;
};

struct BodyStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(BodyStream, body_stream, G_TYPE_INPUT_STREAM)

gssize bodyStreamRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                      GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  auto* self = reinterpret_cast<BodyStream*>(stream);
  // A stream without a body reads as empty, since 0 means end of stream.
  if (!self->body) return 0;
  const std::int64_t n = self->body->read(static_cast<char*>(buffer), count);
  // A -1 return must come with a GError set, so the body's own negative result is turned into one
  // here.
  if (n < 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "无法读取响应内容");
    return -1;
  }
  return static_cast<gssize>(n);
}

gboolean bodyStreamClose(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<BodyStream*>(stream);
  delete self->body;
  self->body = nullptr;
  return TRUE;
}

void bodyStreamFinalize(GObject* object) {
  auto* self = reinterpret_cast<BodyStream*>(object);
  // After a close the pointer is null and this delete does nothing, so the body is freed once.
  delete self->body;
  self->body = nullptr;
  G_OBJECT_CLASS(body_stream_parent_class)->finalize(object);
}

void body_stream_class_init(BodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = bodyStreamFinalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = bodyStreamRead;
  G_INPUT_STREAM_CLASS(klass)->close_fn = bodyStreamClose;
}

void body_stream_init(BodyStream* self) { self->body = nullptr; }

}  // namespace

GInputStream* newBodyStream(std::unique_ptr<ResponseBody> body) {
  auto* stream = static_cast<BodyStream*>(g_object_new(body_stream_get_type(), nullptr));
  stream->body = body.release();
  return G_INPUT_STREAM(stream);
}

}  // namespace nolu::shell::gtk
