/* A tray host for the end-to-end tests. On the session bus named by
 * DBUS_SESSION_BUS_ADDRESS it owns org.kde.StatusNotifierWatcher, as a
 * desktop's panel does, records the status notifier items that register with
 * it, and reads their properties and menus on request.
 *
 * Commands, one a line on stdin; every answer is one JSON line on stdout:
 *   items         {"items":[{"bus":":1.4","path":"/some/item"}]}
 *   props         {"props":{...}}   the first item's properties, as GetAll gives them
 *   menu          {"menu":[{"id":1,"label":"…","type":"standard","enabled":true,"visible":true}]}
 *   click LABEL   {"clicked":ID}    sends the menu item's "clicked" event
 * A failure answers {"error":"…"}. Once the name is owned it prints
 * {"ready":true}. The host ends when stdin closes. */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

#define WATCHER "org.kde.StatusNotifierWatcher"
#define ITEM "org.kde.StatusNotifierItem"
#define DBUSMENU "com.canonical.dbusmenu"

/* GDBus rejects calls that don't match this description, which is why method_call can unpack one
   string without looking at the method first, and get_property can treat its last case as the item
   list. */
static const char introspection[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    " <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    " <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    " <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    " <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    " <property name='ProtocolVersion' type='i' access='read'/>"
    " <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    " <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    " <signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

/* Each Item owns both strings and its watch; item_vanished releases all three together with the
   struct. */
typedef struct {
  char* bus;   /* the item's unique bus name */
  char* path;  /* its object path */
  guint watch; /* the watch that forgets the item when its owner leaves the bus */
} Item;

/* These three are set in main before the loop runs and are then used from callbacks of that one
   loop, so they need no lock. */
static GDBusConnection* bus;
static GPtrArray* items; /* of Item*, in the order they registered */
static GMainLoop* loop;

/* The form the watcher's signals and RegisteredStatusNotifierItems use. */
static char* item_name(const Item* item) { return g_strconcat(item->bus, item->path, NULL); }

/* The NULL destination broadcasts the signal. A floating args is consumed by the call, so callers
   don't unref it; NULL stands for a signal without arguments. */
static void emit(const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(bus, NULL, "/StatusNotifierWatcher", WATCHER, signal, args, NULL);
}

/* One bus name may have registered several paths, so the scan goes on after a match and drops them
   all. GDBus also calls this when a watched name has no owner to begin with, so an item registered
   under an absent name is forgotten again. */
static void item_vanished(GDBusConnection* connection, const char* name, gpointer data) {
  for (guint i = 0; i < items->len; ++i) {
    Item* item = g_ptr_array_index(items, i);
    if (strcmp(item->bus, name) != 0) continue;
    char* gone = item_name(item);
    emit("StatusNotifierItemUnregistered", g_variant_new("(s)", gone));
    g_free(gone);
    g_bus_unwatch_name(item->watch);
    g_free(item->bus);
    g_free(item->path);
    g_free(item);
    /* Removal moves the later items down one place, so the index steps back to look at the same
       slot again. At i = 0 the unsigned index wraps round, and the loop's ++i brings it back to 0. */
    g_ptr_array_remove_index(items, i--);
  }
}

/* An item registers with its object path (its bus name is then the caller's),
 * with a bus name (the path is then the customary one), or with both. */
static void register_item(const char* sender, const char* service) {
  Item* item = g_new0(Item, 1);
  const char* slash = strchr(service, '/');
  /* Tested before the general slash case, since a leading slash would also match there and leave
     an empty bus name. */
  if (service[0] == '/') {
    item->bus = g_strdup(sender);
    item->path = g_strdup(service);
  } else if (slash) {
    /* For ":1.7/menu" the slash is at offset 4, which gives the bus ":1.7" and the path "/menu". */
    item->bus = g_strndup(service, slash - service);
    item->path = g_strdup(slash);
  } else {
    item->bus = g_strdup(service);
    item->path = g_strdup("/StatusNotifierItem");
  }
  /* An item is the same only if bus and path both match. A repeat is dropped before it gets a
     watch or a second signal, so each pair stays in the list once. */
  for (guint i = 0; i < items->len; ++i) {
    Item* known = g_ptr_array_index(items, i);
    if (strcmp(known->bus, item->bus) == 0 && strcmp(known->path, item->path) == 0) {
      g_free(item->bus);
      g_free(item->path);
      g_free(item);
      return; /* registered again, as after a restart of the host */
    }
  }
  /* The handler is run later by the main loop, not from within this call, so the item is in the
     array by the time it can be looked for. */
  item->watch = g_bus_watch_name_on_connection(bus, item->bus, G_BUS_NAME_WATCHER_FLAGS_NONE, NULL,
                                               item_vanished, NULL, NULL);
  g_ptr_array_add(items, item);
  char* name = item_name(item);
  emit("StatusNotifierItemRegistered", g_variant_new("(s)", name));
  g_free(name);
}

/* Both declared methods get an empty reply. RegisterStatusNotifierHost changes nothing, because
   this process is itself the host and reports one as registered from the start. */
static void method_call(GDBusConnection* connection, const char* sender, const char* path,
                        const char* interface, const char* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
  const char* service;
  /* service points into parameters, so register_item copies what it keeps. */
  g_variant_get(parameters, "(&s)", &service);
  if (strcmp(method, "RegisterStatusNotifierItem") == 0) register_item(sender, service);
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant* get_property(GDBusConnection* connection, const char* sender, const char* path,
                              const char* interface, const char* property, GError** error,
                              gpointer data) {
  if (strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* The remaining declared property is RegisteredStatusNotifierItems. Giving the builder the full
     type "as" lets it end as a valid empty array when no item is known. */
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; ++i) {
    char* name = item_name(g_ptr_array_index(items, i));
    g_variant_builder_add(&names, "s", name);
    g_free(name);
  }
  return g_variant_builder_end(&names);
}

/* The signal tells items that started earlier that a host is now there; the ready line tells
   whoever reads stdout that registrations can arrive. */
static void name_acquired(GDBusConnection* connection, const char* name, gpointer data) {
  emit("StatusNotifierHostRegistered", NULL);
  printf("{\"ready\":true}\n");
  fflush(stdout);
}

/* Called when another process already owns the name, as well as when it is lost later; both end
   the loop. */
static void name_lost(GDBusConnection* connection, const char* name, gpointer data) {
  printf("{\"error\":\"could not own " WATCHER "\"}\n");
  fflush(stdout);
  g_main_loop_quit(loop);
}

/* ---- answers ------------------------------------------------------------ */

static void append_json_string(GString* out, const char* s) {
  g_string_append_c(out, '"');
  for (; *s; ++s) {
    /* Bytes of UTF-8 sequences are negative where char is signed and would pass the control
       character test: 0xC3 has to count as 195, not -61. */
    const unsigned char c = (unsigned char)*s;
    if (c == '"' || c == '\\') {
      g_string_append_printf(out, "\\%c", c);
    } else if (c < 0x20) {
      g_string_append_printf(out, "\\u%04x", c);
    } else {
      g_string_append_c(out, (char)c); /* UTF-8 passes as it is */
    }
  }
  g_string_append_c(out, '"');
}

/* Any D-Bus value as JSON: a dictionary becomes an object, other containers
 * arrays; a byte array (icon pixels) only says how long it is. */
static void append_json(GString* out, GVariant* value) {
  /* Variants are unwrapped without a trace, so a property map of type a{sv} holding "Title" comes
     out as {"Title":"x"}. */
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    append_json(out, inner);
    g_variant_unref(inner);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
             g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ||
             g_variant_is_of_type(value, G_VARIANT_TYPE_SIGNATURE)) {
    append_json_string(out, g_variant_get_string(value, NULL));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    g_string_append(out, g_variant_get_boolean(value) ? "true" : "false");
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) {
    /* Has to come before the container test, as a byte array is a container too. An icon of 16 by
       16 pixels at 4 bytes each gives {"bytes":1024}. */
    g_string_append_printf(out, "{\"bytes\":%" G_GSIZE_FORMAT "}", g_variant_n_children(value));
  } else if (g_variant_is_container(value)) {
    /* JSON keys must be strings, so only dictionaries with string keys become objects. One with
       integer keys falls through to arrays, with each entry a pair such as [1,"a"]. */
    const gboolean dict = g_variant_is_of_type(value, G_VARIANT_TYPE("a{s*}"));
    g_string_append_c(out, dict ? '{' : '[');
    for (gsize i = 0; i < g_variant_n_children(value); ++i) {
      GVariant* child = g_variant_get_child_value(value, i);
      if (i > 0) g_string_append_c(out, ',');
      if (dict) {
        GVariant* key = g_variant_get_child_value(child, 0);
        GVariant* entry = g_variant_get_child_value(child, 1);
        append_json_string(out, g_variant_get_string(key, NULL));
        g_string_append_c(out, ':');
        append_json(out, entry);
        g_variant_unref(key);
        g_variant_unref(entry);
      } else {
        append_json(out, child);
      }
      g_variant_unref(child);
    }
    g_string_append_c(out, dict ? '}' : ']');
  } else {
    /* FALSE leaves out type annotations: an unsigned 5 prints as 5, not as "uint32 5", which would
       not be JSON. */
    char* text = g_variant_print(value, FALSE); /* numbers */
    g_string_append(out, text);
    g_free(text);
  }
}

/* Blocks the main loop for up to five seconds, so registrations and vanished names wait until it
   returns. A floating args is consumed; NULL comes back with error set on failure, otherwise a
   reply the caller must unref. */
static GVariant* call(const Item* item, const char* path, const char* interface, const char* method,
                      GVariant* args, GError** error) {
  return g_dbus_connection_call_sync(bus, item->bus, path, interface, method, args, NULL,
                                     G_DBUS_CALL_FLAGS_NONE, 5000, NULL, error);
}

/* The item's menu: the layout of every entry below the root, in order. */
static GVariant* menu_layout(const Item* item, char** menu_path, GError** error) {
  /* The menu path is read afresh each time. *menu_path is written only once this call succeeds and
     then belongs to the caller, even if GetLayout fails afterwards. */
  GVariant* got = call(item, item->path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", ITEM, "Menu"), error);
  if (!got) return NULL;
  GVariant* path;
  g_variant_get(got, "(v)", &path);
  *menu_path = g_variant_dup_string(path, NULL);
  g_variant_unref(path);
  g_variant_unref(got);
  /* Asked before the menu shows, as a host does when the icon is clicked. */
  GVariant* shown = call(item, *menu_path, DBUSMENU, "AboutToShow", g_variant_new("(i)", 0), NULL);
  /* Neither the reply nor an error is looked at, so a menu that doesn't answer AboutToShow still
     has its layout read. */
  if (shown) g_variant_unref(shown);
  /* Parent 0 is the root, depth -1 asks for all levels, and the empty list asks for all
     properties. The reply is a revision followed by the root node, hence child 1 in answer. */
  return call(item, *menu_path, DBUSMENU, "GetLayout",
              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(NULL, 0)), error);
}

/* Appends the entries below one layout node, depth first, as JSON objects. */
static void append_entries(GString* out, GVariant* node, gboolean* first) {
  /* A layout node is (id, properties, children), and each child is boxed in a variant that has to
     be opened first. */
  GVariant* children = g_variant_get_child_value(node, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    g_variant_unref(boxed);
    gint32 id;
    GVariant* props;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const char *label = "", *type = "standard";
    gboolean enabled = TRUE, visible = TRUE; /* the defaults when absent */
    /* A lookup leaves its variable alone when the key is missing or has another type, which keeps
       the defaults above. The strings it finds belong to props, so props is released only after
       they are written. */
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "enabled", "b", &enabled);
    g_variant_lookup(props, "visible", "b", &visible);
    /* first is shared by the whole recursion, so commas come out right across levels: entry 1 with
       a child 2, then entry 3, gives one flat list 1, 2, 3. */
    g_string_append_printf(out, "%s{\"id\":%d,\"label\":", *first ? "" : ",", id);
    append_json_string(out, label);
    g_string_append(out, ",\"type\":");
    append_json_string(out, type);
    g_string_append_printf(out, ",\"enabled\":%s,\"visible\":%s}", enabled ? "true" : "false",
                           visible ? "true" : "false");
    *first = FALSE;
    append_entries(out, child, first);
    g_variant_unref(props);
    g_variant_unref(child);
  }
  g_variant_unref(children);
}

/* The id of the entry labelled label below node, or -1. */
static gint32 find_label(GVariant* node, const char* label) {
  /* Searches depth first and stops at the first match, so of two entries with the same label the
     earlier one wins. */
  GVariant* children = g_variant_get_child_value(node, 2);
  gint32 found = -1;
  for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    g_variant_unref(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    const char* text;
    /* text is set only if the lookup succeeds, so the order of the two tests matters. The label
       must match exactly, including any mnemonic underscore. */
    if (g_variant_lookup(props, "label", "&s", &text) && strcmp(text, label) == 0) {
      g_variant_get_child(child, 0, "i", &found);
    } else {
      found = find_label(child, label);
    }
    g_variant_unref(props);
    g_variant_unref(child);
  }
  g_variant_unref(children);
  return found;
}

/* Appends one JSON object to out for each command. "items" is handled first because it has a valid
   answer, an empty list, when nothing has registered; the other commands need an item to ask. */
static void answer(GString* out, const char* command, const char* argument) {
  GError* error = NULL;
  if (strcmp(command, "items") == 0) {
    g_string_append(out, "{\"items\":[");
    for (guint i = 0; i < items->len; ++i) {
      const Item* item = g_ptr_array_index(items, i);
      g_string_append(out, i ? ",{\"bus\":" : "{\"bus\":");
      append_json_string(out, item->bus);
      g_string_append(out, ",\"path\":");
      append_json_string(out, item->path);
      g_string_append_c(out, '}');
    }
    g_string_append(out, "]}");
    return;
  }
  if (items->len == 0) {
    g_string_append(out, "{\"error\":\"no item has registered\"}");
    return;
  }
  /* The oldest item still registered; when it vanishes, the next one takes its place. */
  const Item* item = g_ptr_array_index(items, 0);
  GVariant* reply = NULL;
  char* menu_path = NULL;
  if (strcmp(command, "props") == 0) {
    reply = call(item, item->path, "org.freedesktop.DBus.Properties", "GetAll",
                 g_variant_new("(s)", ITEM), &error);
    if (reply) {
      GVariant* props = g_variant_get_child_value(reply, 0);
      g_string_append(out, "{\"props\":");
      append_json(out, props);
      g_string_append_c(out, '}');
      g_variant_unref(props);
    }
  } else if (strcmp(command, "menu") == 0) {
    reply = menu_layout(item, &menu_path, &error);
    if (reply) {
      GVariant* root = g_variant_get_child_value(reply, 1);
      gboolean first = TRUE;
      g_string_append(out, "{\"menu\":[");
      append_entries(out, root, &first);
      g_string_append(out, "]}");
      g_variant_unref(root);
    }
  } else if (strcmp(command, "click") == 0 && argument) {
    /* The layout is fetched again for each click, so the id comes from the menu as it is now and
       not from an earlier "menu" answer. */
    reply = menu_layout(item, &menu_path, &error);
    if (reply) {
      GVariant* root = g_variant_get_child_value(reply, 1);
      const gint32 id = find_label(root, argument);
      g_variant_unref(root);
      GVariant* sent = NULL;
      /* A label that isn't found leaves sent NULL and error unset, which the id test below tells
         apart from a failed Event call. */
      if (id >= 0) {
        /* The real time is in microseconds, so dividing by 1000 gives milliseconds; the cast keeps
           the low 32 bits, which is all the "u" argument holds. */
        sent = call(item, menu_path, DBUSMENU, "Event",
                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0),
                                  (guint32)(g_get_real_time() / 1000)),
                    &error);
      }
      if (sent) {
        g_string_append_printf(out, "{\"clicked\":%d}", id);
        g_variant_unref(sent);
      } else if (id < 0) {
        g_string_append(out, "{\"error\":\"no menu entry with that label\"}");
      }
    }
  } else {
    /* "click" without a label ends here too, since its branch requires an argument. */
    g_string_append(out, "{\"error\":\"unknown command\"}");
  }
  /* The branches above write nothing when a call fails with error set, so this is the only object
     in the answer and the line stays valid JSON. */
  if (error) {
    g_string_append(out, "{\"error\":");
    append_json_string(out, error->message);
    g_string_append_c(out, '}');
    g_error_free(error);
  }
  if (reply) g_variant_unref(reply);
  g_free(menu_path);
}

static gboolean read_command(GIOChannel* channel, GIOCondition condition, gpointer data) {
  char* line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop); /* stdin closed: the test is done */
    return G_SOURCE_REMOVE;
  }
  /* Removes the line end and any other trailing whitespace, so a label can't be asked for with a
     space at its end. */
  g_strchomp(line);
  /* Only the first space splits, so "click Open file" gives the command "click" and the argument
     "Open file". The argument points into line, which is therefore freed after the answer. */
  char* space = strchr(line, ' ');
  if (space) *space = '\0';
  GString* out = g_string_new(NULL);
  answer(out, line, space ? space + 1 : NULL);
  printf("%s\n", out->str);
  fflush(stdout);
  g_string_free(out, TRUE);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(void) {
  GError* error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "tray_host: %s\n", error->message);
    return 1;
  }
  items = g_ptr_array_new();
  loop = g_main_loop_new(NULL, FALSE);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, NULL);
  static const GDBusInterfaceVTable vtable = {.method_call = method_call,
                                              .get_property = get_property};
  /* The object is registered before the name is requested, so an item that reacts to the name
     appearing finds the watcher's methods in place. */
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                    NULL, NULL, NULL);
  g_bus_own_name_on_connection(bus, WATCHER, G_BUS_NAME_OWNER_FLAGS_NONE, name_acquired, name_lost,
                               NULL, NULL);
  GIOChannel* in = g_io_channel_unix_new(0);
  /* G_IO_HUP wakes read_command when the writer closes its end; the read then finds no line and
     ends the loop. */
  g_io_add_watch(in, G_IO_IN | G_IO_HUP, read_command, NULL);
  g_main_loop_run(loop);
  return 0;
}
