#include "shell/gtk/update_window.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/gtk/app.h"
#include "shell/gtk/desktop.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/window.h"
#include "updates/descriptor.h"

namespace nolu::shell::gtk {

namespace {

// Everything below is touched on the main thread only, except the handle's
// shared ownership.
struct State {
  App* app = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* content = nullptr;   // rebuilt for every view
  GtkWidget* checkbox = nullptr;  // in the current content, or none
  GtkWidget* progress = nullptr;  // likewise
  GtkWidget* notes = nullptr;     // the notes' web view in the current content, or none
  GtkCssProvider* css = nullptr;  // the window's background, owned by its style context
  gulong themeHandlers[2] = {0, 0};
  GdkPixbuf* icon = nullptr;  // the bundle's icon, kept for every view; none outside a bundle
  guint pulse = 0;
  bool closed = false;
  // Set by resize(), which the backend calls before the first view.
  int width = 0, height = 0;
  std::optional<UpdateView> view;
  std::vector<std::function<void(const UpdateAnswer&)>> answerListeners;
  std::vector<std::function<void()>> closedListeners;
  std::vector<std::function<void(int, int)>> sizeListeners;
};

constexpr int kIconSize = 64;

struct ButtonData {
  State* state;
  std::string id;
};

void stopPulse(State& s) {
  if (s.pulse) g_source_remove(s.pulse);
  s.pulse = 0;
}

void answer(State& s, const std::string& id) {
  if (s.closed || !s.view) return;
  UpdateAnswer a;
  a.prompt = s.view->prompt;
  a.button = id;
  a.checked = s.checkbox && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(s.checkbox));
  const auto listeners = s.answerListeners;
  for (const auto& l : listeners) l(a);
}

void followTheme(State& s, bool follow);

void destroyWindow(State& s) {
  stopPulse(s);
  followTheme(s, false);
  if (s.window) {
    GtkWidget* w = s.window;
    s.window = nullptr;
    s.content = s.checkbox = s.progress = s.notes = nullptr;
    s.css = nullptr;
    gtk_widget_destroy(w);
  }
  g_clear_object(&s.icon);
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& s = *static_cast<State*>(data);
  if (!s.closed) {
    s.closed = true;
    const auto listeners = s.closedListeners;
    for (const auto& l : listeners) l();
  }
  destroyWindow(s);
  return TRUE;
}

gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& s = *static_cast<State*>(data);
  if (event->keyval != GDK_KEY_Escape || !s.view) return FALSE;
  for (const auto& b : s.view->buttons) {
    if (b.cancel && !b.disabled) {
      answer(s, b.id);
      return TRUE;
    }
  }
  return TRUE;
}

gboolean pulse(gpointer data) {
  auto& s = *static_cast<State*>(data);
  if (s.progress) gtk_progress_bar_pulse(GTK_PROGRESS_BAR(s.progress));
  return G_SOURCE_CONTINUE;
}

void clicked(GtkButton*, gpointer data) {
  auto* d = static_cast<ButtonData*>(data);
  answer(*d->state, d->id);
}

void freeButtonData(gpointer data, GClosure*) { delete static_cast<ButtonData*>(data); }

// Wraps at width: without a width of its own a wrapping label asks for the
// height of its narrowest layout, and the window grows tall.
GtkWidget* wrappedLabel(const std::string& text, const char* markupFormat, int width) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_widget_set_size_request(label, width, -1);
  char* markup = g_markup_printf_escaped(markupFormat, text.c_str());
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_selectable(GTK_LABEL(label), FALSE);
  return label;
}

// The release notes come from an unsigned feed. They are shown by a page of
// their own (notes.html, built with the reader's page) in a web view that
// fills only the notes area: the documents' Markdown pipeline and sanitiser
// render them under the reader page's content security policy. The view gets no
// message handler, so the notes page has no bridge and reaches none of the
// Reader's operations; the shell hands the text in as a script that runs
// before the page's own (the page's module may run after the load has
// finished, so nothing waits for that).
// Its one navigation is the shell's load of that page: a click on an http,
// https or mailto link goes to the system's handler, anything else is
// dropped.
constexpr const char* kNotesPath = "/notes.html";

std::string notesUri() { return std::string(kPageRoot) + kNotesPath; }

bool leavesForTheSystem(const char* uri) {
  for (const char* scheme : {"http:", "https:", "mailto:"}) {
    if (g_ascii_strncasecmp(uri, scheme, std::strlen(scheme)) == 0) return true;
  }
  return false;
}

gboolean notesPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) uri = "";
  const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      kind == WEBKIT_NAVIGATION_TYPE_OTHER && notesUri() == uri) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action) && leavesForTheSystem(uri)) {
    if (const Status opened = launchDefaultForUri(uri); !opened) {
      std::fprintf(stderr, "nolu: cannot open %s: %s\n", uri, opened.message().c_str());
    }
  }
  return TRUE;
}

gboolean noContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return TRUE;
}

// globalThis.releaseNotes = {text, dark}, read by the notes page as it starts.
WebKitUserScript* notesScript(const std::string& notes) {
  const nlohmann::json given = {{"text", notes}, {"dark", prefersDark()}};
  const std::string script = "globalThis.releaseNotes = Object.freeze(" +
                             given.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                             ");";
  return webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

// The colour behind the window and its notes, after the desktop's light or
// dark preference.
const char* backgroundColour() { return prefersDark() ? "#1e1e1e" : "#ececec"; }

void applyAppearance(State& s) {
  if (s.css) {
    const std::string rule =
        std::string("window { background-color: ") + backgroundColour() + "; }";
    gtk_css_provider_load_from_data(s.css, rule.c_str(), -1, nullptr);
  }
  if (s.notes) {
    auto* view = WEBKIT_WEB_VIEW(s.notes);
    GdkRGBA background;
    if (gdk_rgba_parse(&background, backgroundColour())) {
      webkit_web_view_set_background_color(view, &background);
    }
    const std::string script = std::string("globalThis.setReleaseNotesAppearance?.(") +
                               (prefersDark() ? "true" : "false") + ");";
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void themeChanged(GtkSettings*, GParamSpec*, gpointer data) {
  applyAppearance(*static_cast<State*>(data));
}

// Follows the desktop's switch between light and dark while the window is
// open.
void followTheme(State& s, bool follow) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (!follow) {
    for (gulong& handler : s.themeHandlers) {
      if (handler) g_signal_handler_disconnect(settings, handler);
      handler = 0;
    }
    return;
  }
  if (s.themeHandlers[0]) return;
  s.themeHandlers[0] =
      g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(themeChanged), &s);
  s.themeHandlers[1] = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                        G_CALLBACK(themeChanged), &s);
}

// The icon the window shows: "icon.png" among the bundle's resources, or none
// when the program runs outside a bundle or the file cannot be read.
GdkPixbuf* bundleIcon(int size) {
  std::unique_ptr<char, decltype(&::free)> exe(::realpath("/proc/self/exe", nullptr), &::free);
  if (!exe) return nullptr;
  const auto bundle = updates::bundleOfExecutable(exe.get());
  if (!bundle) return nullptr;
  const std::string icon = *bundle + "/Contents/Resources/icon.png";
  return gdk_pixbuf_new_from_file_at_size(icon.c_str(), size, size, nullptr);
}

GtkWidget* notesView(State& s, const std::string& notes) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = notesScript(notes);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                //
                                            "web-context", s.app->webContext(),  //
                                            "user-content-manager", content,     //
                                            "settings", settings,                //
                                            nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  GdkRGBA background;
  if (gdk_rgba_parse(&background, backgroundColour())) {
    webkit_web_view_set_background_color(view, &background);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(notesPolicy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(noContextMenu), nullptr);
  webkit_web_view_load_uri(view, notesUri().c_str());
  return GTK_WIDGET(view);
}

void build(State& s) {
  if (!s.window) {
    s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(s.window), "软件更新");
    gtk_window_set_position(GTK_WINDOW(s.window), GTK_WIN_POS_CENTER_ALWAYS);
    gtk_window_set_default_size(GTK_WINDOW(s.window), s.width, s.height);
    s.css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(s.window),
                                   GTK_STYLE_PROVIDER(s.css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(s.css);
    s.icon = bundleIcon(kIconSize);
    if (s.icon) gtk_window_set_icon(GTK_WINDOW(s.window), s.icon);
    g_signal_connect(s.window, "delete-event", G_CALLBACK(onDelete), &s);
    g_signal_connect(s.window, "key-press-event", G_CALLBACK(onKey), &s);
    followTheme(s, true);
  }
  stopPulse(s);
  if (s.content) gtk_widget_destroy(s.content);
  s.checkbox = s.progress = s.notes = nullptr;
  const UpdateView& v = *s.view;

  // The icon stands left of everything else, as in the system's dialogs.
  constexpr int kBorder = 16, kIconGap = 14;
  const int textWidth = s.width - 2 * kBorder - (s.icon ? kIconSize + kIconGap : 0);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kIconGap);
  gtk_container_set_border_width(GTK_CONTAINER(row), kBorder);
  if (s.icon) {
    GtkWidget* image = gtk_image_new_from_pixbuf(s.icon);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_box_pack_start(GTK_BOX(row), box, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), wrappedLabel(v.title, "<b>%s</b>", textWidth), FALSE, FALSE, 0);
  if (!v.message.empty()) {
    gtk_box_pack_start(GTK_BOX(box), wrappedLabel(v.message, "%s", textWidth), FALSE, FALSE, 0);
  }
  if (!v.detail.empty()) {
    gtk_box_pack_start(GTK_BOX(box), wrappedLabel(v.detail, "<small>%s</small>", textWidth), FALSE,
                       FALSE, 0);
  }
  if (!v.notes.empty()) {
    gtk_box_pack_start(GTK_BOX(box), wrappedLabel(v.notesHeading, "<b>%s</b>", textWidth), FALSE,
                       FALSE, 0);
    s.notes = notesView(s, v.notes);
    gtk_box_pack_start(GTK_BOX(box), s.notes, TRUE, TRUE, 0);
  }
  if (v.checkbox) {
    s.checkbox = gtk_check_button_new_with_label(v.checkbox->label.c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s.checkbox), v.checkbox->checked);
    gtk_box_pack_start(GTK_BOX(box), s.checkbox, FALSE, FALSE, 0);
  }
  if (v.progress.kind != UpdateProgressKind::none) {
    s.progress = gtk_progress_bar_new();
    if (v.progress.kind == UpdateProgressKind::fraction) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(s.progress), v.progress.fraction);
    } else {
      s.pulse = g_timeout_add(100, pulse, &s);
    }
    gtk_box_pack_start(GTK_BOX(box), s.progress, FALSE, FALSE, 0);
  }
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* defaultButton = nullptr;
  // Packed from the right in reverse, so they read left to right as listed;
  // a button set apart goes to the left edge.
  for (auto it = v.buttons.rbegin(); it != v.buttons.rend(); ++it) {
    GtkWidget* b = gtk_button_new_with_label(it->label.c_str());
    gtk_widget_set_sensitive(b, !it->disabled);
    g_signal_connect_data(b, "clicked", G_CALLBACK(clicked), new ButtonData{&s, it->id},
                          freeButtonData, GConnectFlags(0));
    if (it->setApart) {
      gtk_box_pack_start(GTK_BOX(buttons), b, FALSE, FALSE, 0);
    } else {
      gtk_box_pack_end(GTK_BOX(buttons), b, FALSE, FALSE, 0);
    }
    if (it->isDefault) {
      gtk_widget_set_can_default(b, TRUE);
      defaultButton = b;
    }
  }
  gtk_box_pack_end(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  s.content = row;
  gtk_container_add(GTK_CONTAINER(s.window), row);
  applyAppearance(s);
  gtk_widget_show_all(s.window);
  // Return presses the default button, as the focus starts on it.
  if (defaultButton) {
    gtk_widget_grab_default(defaultButton);
    gtk_widget_grab_focus(defaultButton);
  }
}

class GtkUpdateWindow : public shell::UpdateWindow {
 public:
  explicit GtkUpdateWindow(App& app) : state_(std::make_shared<State>()) { state_->app = &app; }
  ~GtkUpdateWindow() override { close(); }

  void show(const UpdateView& view) override {
    post([view](State& s) {
      if (s.closed) return;
      s.view = view;
      build(s);
    });
  }
  void resize(int width, int height) override {
    post([width, height](State& s) {
      s.width = width;
      s.height = height;
      if (s.window) gtk_window_resize(GTK_WINDOW(s.window), width, height);
    });
  }
  void bringForward() override {
    post([](State& s) {
      if (s.window) gtk_window_present(GTK_WINDOW(s.window));
    });
  }
  void close() override {
    post([](State& s) {
      s.closed = true;
      destroyWindow(s);
    });
  }
  void onAnswer(std::function<void(const UpdateAnswer&)> l) override {
    post([l = std::move(l)](State& s) { s.answerListeners.push_back(l); });
  }
  void onClosed(std::function<void()> l) override {
    post([l = std::move(l)](State& s) { s.closedListeners.push_back(l); });
  }
  void onSizeRequest(std::function<void(int, int)> l) override {
    // No page of its own asks for sizes yet; kept for when one does.
    post([l = std::move(l)](State& s) { s.sizeListeners.push_back(l); });
  }

 private:
  void post(std::function<void(State&)> fn) {
    postToMainThread([state = state_, fn = std::move(fn)] { fn(*state); });
  }

  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<shell::UpdateWindow> makeUpdateWindow(App& app) {
  return std::make_unique<GtkUpdateWindow>(app);
}

}  // namespace nolu::shell::gtk
