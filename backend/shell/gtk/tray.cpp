/*
 * Shows the tray icon and its menu through AppIndicator and tracks whether the session bus has a
 * tray host. makeTray() writes the PNG to a folder of its own, points the indicator at it and
 * hands indicator, menu and folder to a GtkTray, whose destructor undoes all three on the main
 * thread. The host watch runs beside it: the watcher's arrival and its signals lead to an
 * asynchronous property query, and the answers pass through HostWatch::report(), which drops
 * repeats.
 */
#include "shell/gtk/tray.h"

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>

#include "shell/gtk/errors.h"
#include "shell/gtk/main_thread.h"

namespace nolu::shell::gtk {

namespace {

constexpr const char* kIconName = "nolu-tray";

// AppIndicator takes icons by name from a theme folder: the icon's PNG goes
// into a private folder of the session's runtime directory.
Result<std::string> iconFolder(const std::string& png) {
  // Process id plus counter keep the folders apart: process 4242 gets nolu-tray-4242-0 for its
  // first tray and nolu-tray-4242-1 for the next.
  static std::atomic<int> made{0};
  const std::string dir = std::string(g_get_user_runtime_dir()) + "/nolu-tray-" +
                          std::to_string(::getpid()) + "-" + std::to_string(made++);
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return fail("无法创建托盘图标目录：" + dir);
  GError* error = nullptr;
  const std::string file = dir + "/" + kIconName + ".png";
  if (!g_file_set_contents(file.c_str(), png.data(), static_cast<gssize>(png.size()), &error)) {
    std::string message = errorText(error, "未知错误");
    g_error_free(error);
    return fail("无法写入托盘图标：" + message);
  }
  return dir;
}

// Carries a menu item's callback through GTK's untyped data pointer. The signal's closure owns it
// and deletes it when the item is destroyed.
struct Click {
  std::function<void()> fn;
};

class GtkTray : public Tray {
 public:
  GtkTray(AppIndicator* indicator, GtkWidget* menu, std::string folder)
      : indicator_(indicator), menu_(menu), folder_(std::move(folder)) {}

  ~GtkTray() override {
    // The members are copied out because a posted dispose runs after this object is gone.
    AppIndicator* indicator = indicator_;
    GtkWidget* menu = menu_;
    std::string folder = folder_;
    auto dispose = [indicator, menu, folder] {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
      // Destroying the menu takes its items and their Click data along; the unref then gives back
      // the reference makeTray() took.
      gtk_widget_destroy(menu);
      g_object_unref(menu);
      const std::string file = folder + "/" + kIconName + ".png";
      // The file goes first, since g_rmdir() removes only an empty folder.
      g_remove(file.c_str());
      g_rmdir(folder.c_str());
    };
    if (onMainThread()) {
      dispose();
    } else {
      postToMainThread(dispose);
    }
  }

 private:
  AppIndicator* indicator_;
  GtkWidget* menu_;
  std::string folder_;
};

void activated(GtkMenuItem*, gpointer data) {
  auto* click = static_cast<Click*>(data);
  if (click->fn) click->fn();
}

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// State of one host watch, passed as the data pointer to its D-Bus callbacks. bus and subscription
// are set only while the watcher has an owner.
struct HostWatch {
  std::function<void(bool)> changed;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  std::optional<bool> last;

  void report(bool available) {
    // An empty last equals neither true nor false, so the first answer gets through even when it
    // is false. Answers false, false, true call changed twice.
    if (last == available) return;
    last = available;
    changed(available);
  }
};

// Exactly one of reply and error is set. A failed call or a value that is not a boolean counts as
// no host.
void hostAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* watch = static_cast<HostWatch*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  bool registered = false;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    registered =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  watch->report(registered);
}

// Asynchronous: the answer arrives in hostAnswered(). The "(v)" reply type is checked by GDBus, so
// the unpacking there can rely on it.
void askHost(HostWatch* watch) {
  if (!watch->bus) return;
  g_dbus_connection_call(watch->bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, hostAnswered,
                         watch);
}

// Any signal of the watcher's (a host registered or went, its properties
// changed): ask again rather than trust each watcher's signals.
void watcherSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant*, gpointer data) {
  askHost(static_cast<HostWatch*>(data));
}

void watcherAppeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
  auto* watch = static_cast<HostWatch*>(data);
  watch->bus = bus;
  if (!watch->subscription) {
    // Bound to the present owner's unique name; watcherVanished() drops it, so a restarted watcher
    // gets a new subscription.
    watch->subscription =
        g_dbus_connection_signal_subscribe(bus, owner, nullptr, nullptr, kWatcherPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, watcherSignal, watch, nullptr);
  }
  askHost(watch);
}

void watcherVanished(GDBusConnection* bus, const gchar*, gpointer data) {
  auto* watch = static_cast<HostWatch*>(data);
  // bus is null when the connection itself is gone, and then there is nothing left to unsubscribe
  // from.
  if (watch->subscription && bus) g_dbus_connection_signal_unsubscribe(bus, watch->subscription);
  watch->subscription = 0;
  watch->bus = nullptr;
  // GLib also calls this at the start if the name has no owner, which makes false the first answer
  // on a desktop without a watcher.
  watch->report(false);
}

}  // namespace

void watchTrayHost(std::function<void(bool available)> changed) {
  auto* watch = new HostWatch{std::move(changed)};
  g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, watcherAppeared,
                   watcherVanished, watch, nullptr);
}

Result<std::unique_ptr<Tray>> makeTray(TrayOptions options) {
  auto folder = iconFolder(options.icon);
  if (!folder) return fail(folder.message());
  AppIndicator* indicator =
      app_indicator_new("nolu", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(indicator, folder->c_str());
  app_indicator_set_icon_full(indicator, kIconName, options.tooltip.c_str());
  app_indicator_set_title(indicator, options.tooltip.c_str());

  GtkWidget* menu = gtk_menu_new();
  // Turns the floating reference into one of our own, which keeps the menu pointer valid until
  // GtkTray's dispose.
  g_object_ref_sink(menu);
  for (auto& item : options.menu) {
    GtkWidget* widget = item.separator ? gtk_separator_menu_item_new()
                                       : gtk_menu_item_new_with_label(item.label.c_str());
    if (!item.separator) {
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(activated), new Click{std::move(item.click)},
          [](gpointer data, GClosure*) { delete static_cast<Click*>(data); }, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  // Menu items start hidden, and hidden ones would be missing from the tray's menu.
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(std::make_unique<GtkTray>(indicator, menu, *std::move(folder)));
}

}  // namespace nolu::shell::gtk
