/* A stand-in file manager for the end-to-end tests: owns
 * org.freedesktop.FileManager1 on the session bus and prints the URIs of every
 * ShowItems call, one a line, without showing anything.
 * Prints "ready" once the name is owned. */
#include <gio/gio.h>
#include <stdio.h>

/* GDBus checks incoming calls against this description, so a ShowItems call reaches on_call only
   with an array of strings followed by one string. */
static const char introspection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

static void on_call(GDBusConnection* connection, const char* sender, const char* path,
                    const char* interface, const char* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer user_data) {
  if (g_strcmp0(method, "ShowItems") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  GVariantIter* uris = NULL;
  const char* startup = NULL;
  const char* uri = NULL;
  /* "as" yields an iterator that has to be freed below, while "&s" yields strings that still
     belong to parameters and must not be freed. */
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  while (g_variant_iter_next(uris, "&s", &uri)) printf("show %s\n", uri);
  /* Flushed before the reply is sent, so the lines are out of this process by the time the caller
     learns that its call succeeded. A stdout that is a pipe would otherwise hold them back. */
  fflush(stdout);
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL};

/* Runs once the connection exists but before the name is requested, so the object is already in
   place when the first caller finds the name. */
static void on_bus(GDBusConnection* connection, const char* name, gpointer user_data) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                    info->interfaces[0], &vtable, NULL, NULL, NULL);
  g_dbus_node_info_unref(info);
}

static void on_name(GDBusConnection* connection, const char* name, gpointer user_data) {
  printf("ready\n");
  fflush(stdout);
}

/* Also called when the name or the bus cannot be had at all; user_data is the loop given to
   g_bus_own_name. */
static void on_lost(GDBusConnection* connection, const char* name, gpointer user_data) {
  printf("name-lost\n");
  fflush(stdout);
  g_main_loop_quit(user_data);
}

int main(void) {
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, loop, NULL);
  g_main_loop_run(loop);
  return 0;
}
