/*
 * Intercepts drags of URI lists from other programs on the web view and passes the local files
 * among them to the window. While the pointer moves, the handlers accept the drag and hide it from
 * WebKit. A drop marks the drag context and requests the data, which arrives in a later signal,
 * where the URIs become paths and reach Window::dropFiles.
 */
#include "shell/gtk/drop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/window.h"

namespace nolu::shell::gtk {

namespace {

constexpr const char* kOursKey = "nolu-file-drop";

GdkAtom uriList() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag of URIs from another program. Drags that start inside the page (a
// link or an image dragged within it) stay WebKit's.
bool isFileDrag(GdkDragContext* context) {
  // GTK knows the source widget only for drags that began in this application.
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uriList()) return true;
  }
  return false;
}

// Copy is preferred, then link, so a source that also offers a move is not asked for one: copy and
// move together give copy.
GdkDragAction chooseAction(GdkDragContext* context) {
  const GdkDragAction offered = gdk_drag_context_get_actions(context);
  if (offered & GDK_ACTION_COPY) return GDK_ACTION_COPY;
  if (offered & GDK_ACTION_LINK) return GDK_ACTION_LINK;
  return gdk_drag_context_get_suggested_action(context);
}

// Handlers connected before WebKit's class handlers; stopping the emission
// keeps WebKit from seeing the drag at all.
gboolean onMotion(GtkWidget* widget, GdkDragContext* context, int, int, guint time, gpointer) {
  if (!isFileDrag(context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-motion");
  // The status tells the source which action a drop would perform; returning TRUE tells GTK that
  // this spot accepts drops.
  gdk_drag_status(context, chooseAction(context), time);
  return TRUE;
}

void onLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  // WebKit was not shown the motion, so it is not shown the leave either.
  if (isFileDrag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean onDrop(GtkWidget* widget, GdkDragContext* context, int, int, guint time, gpointer) {
  if (!isFileDrag(context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-drop");
  // Set before the request, so that onDataReceived can recognise the reply as its own.
  g_object_set_data(G_OBJECT(context), kOursKey, GINT_TO_POINTER(1));
  gtk_drag_get_data(widget, context, uriList(), time);
  return TRUE;
}

void onDataReceived(GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* data,
                    guint, guint time, gpointer self) {
  // Data for an unmarked context was requested by someone else, such as WebKit for a drag within
  // the page, and passes on untouched.
  if (!g_object_get_data(G_OBJECT(context), kOursKey)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  if (char** list = gtk_selection_data_get_uris(data)) {
    for (char** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  const auto paths = localPaths(uris);
  // Finishing comes before the listeners run, so the source program does not wait for them.
  // Success means at least one local path; FALSE tells the source not to delete its data.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty()) static_cast<Window*>(self)->dropFiles(paths);
}

}  // namespace

std::vector<std::string> localPaths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    char* host = nullptr;
    // Null for anything but a valid file URI. A file URI without a host leaves host null, which
    // counts as local.
    char* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file URI naming another machine is no local path.
    const bool local = !host || g_ascii_strcasecmp(host, "localhost") == 0 ||
                       g_ascii_strcasecmp(host, g_get_host_name()) == 0;
    if (path && local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

// The window is passed as a plain pointer, so it must outlive these signal connections.
void installDropHandler(WebKitWebView* view, Window& window) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(onMotion), &window);
  g_signal_connect(view, "drag-leave", G_CALLBACK(onLeave), &window);
  g_signal_connect(view, "drag-drop", G_CALLBACK(onDrop), &window);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(onDataReceived), &window);
}

}  // namespace nolu::shell::gtk
