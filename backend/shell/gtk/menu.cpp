/*
 * Builds the application's menu bar and routes what the user picks back to the backend or the main
 * window. Backend commands share one action, "app.command", whose string target is the command id;
 * standard items have an action each and act on the main window or quit. installMenuBar fills the
 * state kept in actions(), and the signal handlers and sendSideButton look things up there later.
 * Installing again clears the commands and side buttons first, so clicks from an earlier menu bar
 * can't run.
 */
#include "shell/gtk/menu.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/gtk/accelerators.h"
#include "shell/gtk/app.h"
#include "shell/gtk/window.h"

namespace nolu::shell::gtk {

namespace {

// The page zoom steps; "actual size" is 1.
constexpr double kZoomLevels[] = {0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// Returns the first step above the level, so a level between steps snaps to a step: 1.2 gives
// 1.25. The 0.001 keeps a level that is a rounding error below a step from "advancing" to that
// same step. At 3.0 or beyond the answer is 3.0.
double zoomedIn(double level) {
  for (const double step : kZoomLevels) {
    if (step > level + 0.001) return step;
  }
  return kZoomLevels[std::size(kZoomLevels) - 1];
}

// The mirror of zoomedIn, walking the steps from the largest down: 1.2 gives 1.1, and 1.0 gives
// 0.9 because 1.0 itself is not below 0.999. At 0.5 or less the answer is 0.5.
double zoomedOut(double level) {
  for (auto it = std::rbegin(kZoomLevels); it != std::rend(kZoomLevels); ++it) {
    if (*it < level - 0.001) return *it;
  }
  return kZoomLevels[0];
}

// What the menu's actions need after setMenu returned: the clicks of the
// command items by id. Lives as long as the application.
struct MenuActions {
  // Null until installMenuBar has run; onStandard does nothing while it is.
  App* app = nullptr;
  std::map<std::string, std::function<void()>> commands;
  // The command each side button of the mouse sends.
  std::map<SideButton, std::string> sideButtons;
};

// The signal handlers are connected with null user data and reach the shared state through here.
// It is built on first use.
MenuActions& actions() {
  static MenuActions kept;
  return kept;
}

// Serves all command items: the parameter is the id that appendItems stored as the item's target.
// The action is created with a string parameter type, so reading it as a string is valid. An id
// that is no longer in the map is ignored.
void onCommand(GSimpleAction*, GVariant* parameter, gpointer) {
  const std::string id = g_variant_get_string(parameter, nullptr);
  const auto found = actions().commands.find(id);
  if (found != actions().commands.end() && found->second) found->second();
}

}  // namespace

// Goes from button to command id to click, so a side button runs the very function its menu item
// runs.
bool sendSideButton(SideButton button) {
  const auto named = actions().sideButtons.find(button);
  if (named == actions().sideButtons.end()) return false;
  const auto found = actions().commands.find(named->second);
  if (found == actions().commands.end() || !found->second) return false;
  found->second();
  return true;
}

namespace {

// A standard item's action: what it does to the main window.
struct Standard {
  // Also the key by which standard() finds the entry again when the action fires, so names must be
  // unique in the table.
  const char* name;  // the action's name below "app."
  const char* label;
  std::vector<std::string> accelerators;
  // Null means quit, which onStandard passes to the App itself, as it needs no window.
  std::function<void(Window&)> run;
};

void runEditing(Window& w, const char* command) {
  if (WebKitWebView* view = w.webView()) webkit_web_view_execute_editing_command(view, command);
}

// Takes the step rule as a function of the current level, so zooming in, out and back to actual
// size share this code. Without a web view nothing happens.
void zoomTo(Window& w, const std::function<double(double)>& next) {
  if (WebKitWebView* view = w.webView()) {
    webkit_web_view_set_zoom_level(view, next(webkit_web_view_get_zoom_level(view)));
  }
}

// The standard items by name. The edit items carry no application keys: the
// page's editor handles its own Ctrl+Z, X, C, V and A.
const std::vector<Standard>& standards() {
  // Built once and kept, so the pointers that standard() returns into it stay valid.
  static const std::vector<Standard> kStandards = {
      {"quit", "退出", {"<Primary>q"}, nullptr},
      {"close", "关闭窗口", {"<Primary>w"}, [](Window& w) { w.requestClose(); }},
      {"undo", "撤销", {}, [](Window& w) { runEditing(w, WEBKIT_EDITING_COMMAND_UNDO); }},
      {"redo", "重做", {}, [](Window& w) { runEditing(w, WEBKIT_EDITING_COMMAND_REDO); }},
      {"cut", "剪切", {}, [](Window& w) { runEditing(w, WEBKIT_EDITING_COMMAND_CUT); }},
      {"copy", "复制", {}, [](Window& w) { runEditing(w, WEBKIT_EDITING_COMMAND_COPY); }},
      {"paste", "粘贴", {}, [](Window& w) { runEditing(w, WEBKIT_EDITING_COMMAND_PASTE); }},
      {"delete", "删除", {}, [](Window& w) { runEditing(w, "Delete"); }},
      {"select-all",
       "全选",
       {},
       [](Window& w) { runEditing(w, WEBKIT_EDITING_COMMAND_SELECT_ALL); }},
      {"zoom-reset",
       "实际大小",
       {"<Primary>0"},
       [](Window& w) { zoomTo(w, [](double) { return 1.0; }); }},
      {"zoom-in", "放大", gtkAccelerators("CmdOrCtrl+Plus"),
       [](Window& w) { zoomTo(w, zoomedIn); }},
      {"zoom-out", "缩小", {"<Primary>minus"}, [](Window& w) { zoomTo(w, zoomedOut); }},
      {"fullscreen", "全屏", {"F11"}, [](Window& w) { w.toggleFullScreen(); }},
      {"minimise", "最小化", {"<Primary>m"}, [](Window& w) { w.minimise(); }},
      {"zoom", "缩放", {}, [](Window& w) { w.toggleMaximised(); }},
  };
  return kStandards;
}

const Standard* standard(std::string_view name) {
  for (const auto& s : standards()) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// One handler for all standard items: the name of the activated action picks the table entry.
void onStandard(GSimpleAction* action, GVariant*, gpointer) {
  const Standard* s = standard(g_action_get_name(G_ACTION(action)));
  App* app = actions().app;
  if (!s || !app) return;
  if (!s->run) {
    app->quit();  // passes the before-quit listeners
    return;
  }
  // Looked up at the moment of activation, because the main window may not exist then; the item
  // then has no effect.
  if (Window* w = app->mainWindow()) s->run(*w);
}

void appendStandard(GMenu* section, std::string_view name) {
  const Standard* s = standard(name);
  if (!s) return;
  const std::string action = std::string("app.") + s->name;
  g_menu_append(section, s->label, action.c_str());
}

// Appends the items of a menu, separators starting new sections.
void appendItems(GMenu* menu, const std::vector<MenuItem>& items) {
  GMenu* section = g_menu_new();
  // Closes the current section and opens the next. Empty sections are not added, so leading,
  // trailing or doubled separators leave no gap: A, separator, separator, B gives two sections, as
  // the second flush finds nothing to add. The menu holds its own reference to a section, so ours
  // is dropped here.
  auto flush = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    }
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const auto& item : items) {
    if (item.separator) {
      flush();
      continue;
    }
    switch (item.role) {
      case MenuRole::close:
        appendStandard(section, "close");
        continue;
      case MenuRole::resetZoom:
        appendStandard(section, "zoom-reset");
        continue;
      case MenuRole::zoomIn:
        appendStandard(section, "zoom-in");
        continue;
      case MenuRole::zoomOut:
        appendStandard(section, "zoom-out");
        continue;
      case MenuRole::toggleFullScreen:
        appendStandard(section, "fullscreen");
        continue;
      default:
        // Items with no role, or one not listed above, are treated as commands.
        break;
    }
    if (!item.enabled || !item.click || item.command.empty()) {
      // An action nobody provides: GTK shows the item insensitive.
      g_menu_append(section, item.label.c_str(), "app.unavailable");
      continue;
    }
    GMenuItem* entry = g_menu_item_new(item.label.c_str(), nullptr);
    // The new variant is floating and the menu item takes it over, so it is not released here.
    g_menu_item_set_action_and_target_value(entry, "app.command",
                                            g_variant_new_string(item.command.c_str()));
    g_menu_append_item(section, entry);
    g_object_unref(entry);
  }
  // Adds the items after the last separator. It also opens one more, unused section, which the
  // next line releases.
  flush();
  g_object_unref(section);
}

// The caller owns the returned menu. A role without standard items gives an empty menu rather than
// null, so the caller can add its own section to it.
GMenu* standardMenu(MenuRole role) {
  GMenu* menu = g_menu_new();
  std::vector<std::vector<const char*>> sections;
  switch (role) {
    case MenuRole::appMenu:
      sections = {{"quit"}};
      break;
    case MenuRole::editMenu:
      sections = {{"undo", "redo"}, {"cut", "copy", "paste", "delete", "select-all"}};
      break;
    case MenuRole::windowMenu:
      sections = {{"minimise", "zoom"}};
      break;
    default:
      break;
  }
  for (const auto& names : sections) {
    GMenu* section = g_menu_new();
    for (const char* name : names) appendStandard(section, name);
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  }
  return menu;
}

const char* standardMenuLabel(MenuRole role) {
  switch (role) {
    case MenuRole::appMenu:
      return "Nolu";
    case MenuRole::editMenu:
      return "编辑";
    case MenuRole::windowMenu:
      return "窗口";
    default:
      return "";
  }
}

// Replaces the action's keys. GTK wants a null-terminated array, so an empty list becomes just the
// terminator and clears any keys set before. The pointers borrow from accelerators, which outlives
// the call.
void setAccelerators(GtkApplication* application, const char* detailedAction,
                     const std::vector<std::string>& accelerators) {
  std::vector<const char*> list;
  for (const auto& a : accelerators) list.push_back(a.c_str());
  list.push_back(nullptr);
  gtk_application_set_accels_for_action(application, detailedAction, list.data());
}

}  // namespace

void installMenuBar(App& app, std::vector<Menu> menuBar) {
  GtkApplication* application = app.application();
  MenuActions& state = actions();
  state.app = &app;
  state.commands.clear();
  state.sideButtons.clear();

  GActionMap* map = G_ACTION_MAP(application);
  GSimpleAction* command = g_simple_action_new("command", G_VARIANT_TYPE_STRING);
  g_signal_connect(command, "activate", G_CALLBACK(onCommand), nullptr);
  // An action added under an existing name replaces the old one, so a repeated installation does
  // not pile up actions. The map keeps its own reference.
  g_action_map_add_action(map, G_ACTION(command));
  g_object_unref(command);
  for (const auto& s : standards()) {
    GSimpleAction* action = g_simple_action_new(s.name, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(onStandard), nullptr);
    g_action_map_add_action(map, G_ACTION(action));
    g_object_unref(action);
    const std::string detailed = std::string("app.") + s.name;
    setAccelerators(application, detailed.c_str(), s.accelerators);
  }

  GMenu* bar = g_menu_new();
  for (auto& menu : menuBar) {
    GMenu* submenu = nullptr;
    const char* label = menu.label.c_str();
    if (menu.role != MenuRole::none) {
      submenu = standardMenu(menu.role);
      label = standardMenuLabel(menu.role);
      // The menu's own items (the application menu's about) come first.
      if (!menu.items.empty()) {
        GMenu* own = g_menu_new();
        appendItems(own, menu.items);
        g_menu_prepend_section(submenu, nullptr, G_MENU_MODEL(own));
        g_object_unref(own);
      }
    } else {
      submenu = g_menu_new();
      appendItems(submenu, menu.items);
    }
    g_menu_append_submenu(bar, label, G_MENU_MODEL(submenu));
    g_object_unref(submenu);
    for (auto& item : menu.items) {
      // Items shown as unavailable for these reasons get no key, side button or stored click
      // either.
      if (item.command.empty() || !item.enabled || !item.click) continue;
      // Sinking the floating reference makes the variant ours, so that the unref below releases it
      // properly.
      GVariant* target = g_variant_ref_sink(g_variant_new_string(item.command.c_str()));
      char* detailed = g_action_print_detailed_name("app.command", target);
      g_variant_unref(target);
      // Keys are set for the action together with its target, which lets each command have its own
      // although they share one action.
      setAccelerators(application, detailed, gtkAccelerators(item.accelerator));
      g_free(detailed);
      if (item.sideButton != SideButton::none) state.sideButtons[item.sideButton] = item.command;
      // Moving the click empties it in the item. This has to come after appendItems, which shows
      // an item without a click as unavailable. If two items carry the same command, the later
      // click wins.
      state.commands[item.command] = std::move(item.click);
    }
  }
  gtk_application_set_menubar(application, G_MENU_MODEL(bar));
  g_object_unref(bar);
  // An application window takes the application's menu bar in when it is
  // realised, or when the desktop's word on who shows menu bars changes: a
  // window that exists already is told to look again.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_notify(G_OBJECT(settings), "gtk-shell-shows-menubar");
  }
}

}  // namespace nolu::shell::gtk
