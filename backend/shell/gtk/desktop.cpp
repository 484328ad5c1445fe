/*
 * Hands URIs and files to the desktop's default programs, shows items in the file manager and
 * maintains this application's entries in the recent-documents list. Launches run synchronously
 * and return a Status. Revealing is asynchronous: revealInFileManager starts a chain from bus
 * connection to D-Bus call to reply, and a failure at either step falls back to opening the
 * containing folder.
 */
#include "shell/gtk/desktop.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "shell/gtk/errors.h"

namespace nolu::shell::gtk {

Status launchDefaultForUri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string message = "无法打开链接：" + errorText(error, "没有可以打开它的程序");
  g_clear_error(&error);
  return fail(message);
}

Status launchDefaultForFile(const std::string& path) {
  // The handler is chosen by the name alone: what the file holds cannot pick
  // another program than its extension does.
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  // FALSE also accepts programs that take plain paths but no URIs.
  GAppInfo* handler = g_app_info_get_default_for_type(type, FALSE);
  g_free(type);
  if (!handler) return fail("无法打开文件：没有可以打开它的程序");
  GFile* file = g_file_new_for_path(path.c_str());
  // A one-element list on the stack is enough because the launch call only reads it; the file and
  // handler references are dropped right after.
  GList files{file, nullptr, nullptr};
  GError* error = nullptr;
  const bool launched = g_app_info_launch(handler, &files, nullptr, &error);
  g_object_unref(file);
  g_object_unref(handler);
  if (launched) return {};
  std::string message = "无法打开文件：" + errorText(error, "没有可以打开它的程序");
  g_clear_error(&error);
  return fail(message);
}

namespace {

// The state carried through the asynchronous chain: the URI goes into the D-Bus request, the path
// is kept for the folder fallback. One callback at a time owns it.
struct Reveal {
  std::string path;
  std::string uri;
};

// No caller is left waiting for a result by this point, so a failed launch is only printed to
// stderr.
void openContainingFolder(const Reveal& reveal) {
  char* dir = g_path_get_dirname(reveal.path.c_str());
  char* uri = g_filename_to_uri(dir, nullptr, nullptr);
  if (uri) {
    auto status = launchDefaultForUri(uri);
    if (!status) std::fprintf(stderr, "reveal in folder: %s\n", status.message().c_str());
  }
  g_free(uri);
  g_free(dir);
}

void shown(GObject* source, GAsyncResult* result, gpointer data) {
  // Last owner of the Reveal: the unique_ptr frees it on both the success and the fallback return.
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  g_clear_error(&error);
  openContainingFolder(*reveal);
}

// Without a session bus this frees the Reveal itself; otherwise ownership passes to shown along
// with the call.
void connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* reveal = static_cast<Reveal*>(data);
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) {
    openContainingFolder(*reveal);
    delete reveal;
    return;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", reveal->uri.c_str());
  // The "(ass)" argument is the array of URIs plus an empty startup id; g_variant_new consumes the
  // builder. The call gives up after 5000 ms, which reaches shown as an error and so opens the
  // folder.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, shown, reveal);
  g_object_unref(bus);
}

}  // namespace

void revealInFileManager(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // The conversion fails for a relative path, and then nothing is shown.
  if (!uri) return;
  auto* reveal = new Reveal{path, uri};
  g_free(uri);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, connected, reveal);
}

void addToRecentDocuments(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return;
  char* contentType = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  char* mimeType = contentType ? g_content_type_get_mime_type(contentType) : nullptr;
  // The doubled percent sign leaves a literal %f, the placeholder for the file: a program name of
  // "nolu" gives "nolu %f".
  char* exec = g_strdup_printf("%s %%f", g_get_prgname() ? g_get_prgname() : "nolu");
  GtkRecentData data{};
  data.mime_type = mimeType ? mimeType : const_cast<char*>("text/markdown");
  // clearOwnRecentDocuments finds entries by this same name, so both must keep using the one
  // constant.
  data.app_name = const_cast<char*>(kRecentApplicationName);
  data.app_exec = exec;
  gtk_recent_manager_add_full(gtk_recent_manager_get_default(), uri, &data);
  g_free(exec);
  g_free(mimeType);
  g_free(contentType);
  g_free(uri);
}

Status clearOwnRecentDocuments() {
  GtkRecentManager* manager = gtk_recent_manager_get_default();
  GList* items = gtk_recent_manager_get_items(manager);
  Status cleared;
  // The list holds its own references to the infos, so removing entries from the manager while
  // walking it is harmless.
  for (GList* it = items; it; it = it->next) {
    auto* info = static_cast<GtkRecentInfo*>(it->data);
    if (!gtk_recent_info_has_application(info, kRecentApplicationName)) continue;
    gsize count = 0;
    char** applications = gtk_recent_info_get_applications(info, &count);
    g_strfreev(applications);
    // An entry other programs registered too is their history as well.
    if (count != 1) continue;
    GError* error = nullptr;
    // The removal is tried first and cleared is tested second, so later entries are still removed
    // after a failure while the first error message is kept.
    if (!gtk_recent_manager_remove_item(manager, gtk_recent_info_get_uri(info), &error) &&
        cleared) {
      cleared = fail("无法清除系统最近文档：" + errorText(error, "未知错误"));
    }
    g_clear_error(&error);
  }
  g_list_free_full(items, reinterpret_cast<GDestroyNotify>(gtk_recent_info_unref));
  return cleared;
}

}  // namespace nolu::shell::gtk
