/*
 * Hosts the application page in a GTK window with one WebKit view and carries out the backend's
 * window operations. Callbacks from GTK and WebKit enter through WindowSignals, which forwards
 * them to Window's methods and listeners; calls from other threads are posted to the main thread,
 * and those that need a result wait for it. alive_ is cleared when the GTK window is destroyed,
 * and posted jobs check it because the window may have closed since they were queued. Events for
 * the page are held back until its load has finished.
 */
#include "shell/gtk/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "shell/gtk/app.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/drop.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/menu.h"
#include "shell/gtk/pdf.h"
#include "shell/gtk/script_bridge.h"

namespace nolu::shell::gtk {

namespace {

// Put before the title while the window is marked as edited.
constexpr const char* kEditedMark = "• ";

// The navigation items of WebKit's context menu would take the page away from
// the application page or open windows the shell does not make.
bool leavesThePage(WebKitContextMenuAction action) {
  // Items without one of these stock actions, such as copy or the page's own entries, fall to the
  // default and stay.
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Dark if GTK's preference says so or the theme's name ends in a dark variant. Lowercasing first
// lets "Breeze-Dark" match "-dark"; "Yaru:dark" matches the other suffix.
bool prefersDark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean preferDark = FALSE;
  char* theme = nullptr;
  // g_object_get() hands out a copy of the theme name, which is freed below.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme,
               nullptr);
  bool dark = preferDark;
  if (theme) {
    char* lower = g_ascii_strdown(theme, -1);
    dark = dark || g_str_has_suffix(lower, "-dark") || g_str_has_suffix(lower, ":dark");
    g_free(lower);
    g_free(theme);
  }
  return dark;
}

void followColorScheme(ColorScheme scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // The desktop's own choice, read before the first change, is what
  // "system" goes back to.
  static const gboolean desktopPrefersDark = [settings] {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
  }();
  const gboolean dark = scheme == ColorScheme::dark    ? TRUE
                        : scheme == ColorScheme::light ? FALSE
                                                       : desktopPrefersDark;
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  // Writing the setting notifies the open windows, whose themeChanged() repaints the background,
  // so an unchanged value is not written.
  if (now != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// Static functions in the shapes GTK and WebKit expect; self is the Window given when the signal
// was connected. A TRUE result tells the toolkit that the event has been dealt with.
struct WindowSignals {
  static gboolean deleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
    // Negated because TRUE stops GTK from closing: mayClose() returning false keeps the window.
    return !static_cast<Window*>(self)->mayClose();
  }

  static void destroy(GtkWidget*, gpointer self) { static_cast<Window*>(self)->destroyed(); }

  static gboolean stateEvent(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // Recorded here so isMinimised() and toggleFullScreen() can use the last reported state
    // without querying the window.
    w->minimised_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->fullScreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  static void themeChanged(GtkSettings*, GParamSpec*, gpointer self) {
    static_cast<Window*>(self)->applyBackground();
  }

  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer self) {
    // The shell makes no second window for the page, so these requests are refused without asking
    // the listeners.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Response decisions are left to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // The target of this action, not webkit_web_view_get_uri(): for loads the
    // shell starts, the latter already names the pending target.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    const bool revisit =
        kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
    auto* w = static_cast<Window*>(self);
    if (w->decideNavigation(uri ? uri : "", webkit_navigation_action_is_user_gesture(action),
                            revisit)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    return static_cast<Window*>(self)->showPageDialog(dialog);
  }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Window*>(self)->pageLoaded();
  }

  static void titleChanged(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // Observed only: the window's title belongs to the backend.
    PreventableEvent event;
    for (auto& l : w->titleListeners_) l(event);
  }

  static void viewClose(WebKitWebView*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // Goes through "delete-event", so a page that closes itself still has to pass mayClose().
    if (GtkWindow* window = w->gtkWindow()) gtk_window_close(window);
  }

  static void processTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                gpointer self) {
    auto* w = static_cast<Window*>(self);
    std::fprintf(stderr, "web process ended (%s); reloading the page\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
    // loadPage() also clears pageLoaded_, so events sent during the reload are held for the new
    // page.
    w->loadPage();
  }

  // The mouse's side buttons (8 and 9) send the menu's command for them,
  // and the engine does nothing else with them.
  static gboolean sideButton(GtkWidget*, GdkEventButton* event, gpointer) {
    if (event->button != 8 && event->button != 9) return FALSE;
    if (event->type == GDK_BUTTON_PRESS) {
      // Whether the press is kept from the engine depends on sendSideButton()'s result.
      return sendSideButton(event->button == 8 ? SideButton::back : SideButton::forward);
    }
    // GTK reports a double click as extra 2BUTTON and 3BUTTON events besides the ordinary presses.
    // They are swallowed without sending, so two clicks send two commands, not three.
    return event->type == GDK_BUTTON_RELEASE || event->type == GDK_2BUTTON_PRESS ||
           event->type == GDK_3BUTTON_PRESS;
  }

  static gboolean contextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                              WebKitHitTestResult*, gpointer) {
    // Works on a copy, because removing an item changes the menu's own list during the walk.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it; it = it->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
      if (leavesThePage(webkit_context_menu_item_get_stock_action(item))) {
        webkit_context_menu_remove(menu, item);
      }
    }
    g_list_free(items);
    // Separators left at either end or next to each other by the removal.
    bool lastWasSeparator = true;
    // Starting with lastWasSeparator true removes a leading separator. From "separator, Copy,
    // separator" the first goes for that reason and the last because nothing follows it, leaving
    // Copy alone.
    items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it; it = it->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
      const bool separator = webkit_context_menu_item_is_separator(item);
      if (separator && (lastWasSeparator || !it->next)) {
        webkit_context_menu_remove(menu, item);
      } else {
        lastWasSeparator = separator;
      }
    }
    g_list_free(items);
    // TRUE suppresses the menu when the removals have emptied it.
    return webkit_context_menu_get_n_items(menu) == 0;
  }
};

// Builds the window and view, connects the signals and then loads the page. The order matters: the
// bridge script must be in the content manager before the load, and the policy and load handlers
// must be connected to see it.
Window::Window(App& app, const WindowOptions& options) : app_(app), options_(options) {
  title_ = options.title;
  window_ = gtk_application_window_new(app.application());
  // Our own reference keeps window_ valid after GTK destroys the window, until ~Window() gives it
  // back.
  g_object_ref_sink(window_);
  GtkWindow* window = GTK_WINDOW(window_);
  // The backend states the size; -1 leaves a side to GTK.
  gtk_window_set_default_size(window, options.width > 0 ? options.width : -1,
                              options.height > 0 ? options.height : -1);
  if (options.minWidth > 0 || options.minHeight > 0) {
    GdkGeometry hints{};
    hints.min_width = options.minWidth;
    hints.min_height = options.minHeight;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  installScriptBridge(content, *this);
  WebKitSettings* settings = webkit_settings_new();
  // The variable's presence is enough; even an empty value turns the inspector on.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("NOLU_INSPECTOR") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Created through g_object_new() because the web context and content manager can only be set at
  // construction.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                             //
                                       "web-context", app.webContext(),                  //
                                       "user-content-manager", content,                  //
                                       "settings", settings,                             //
                                       "is-controlled-by-automation", app.automation(),  //
                                       nullptr));
  // The view holds its own references to both, so the ones from creation are dropped.
  g_object_unref(content);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(WindowSignals::deleteEvent), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(WindowSignals::destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(WindowSignals::stateEvent), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowSignals::decidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(WindowSignals::loadChanged), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(WindowSignals::scriptDialog), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(WindowSignals::titleChanged), this);
  g_signal_connect(view_, "close", G_CALLBACK(WindowSignals::viewClose), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WindowSignals::processTerminated),
                   this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(WindowSignals::sideButton), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(WindowSignals::sideButton), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(WindowSignals::contextMenu), this);
  installDropHandler(view_, *this);
  if (GtkSettings* gtkSettings = gtk_settings_get_default()) {
    // The settings object outlives this window, so the handler ids are kept for disconnectTheme().
    // Left connected, they would call into a deleted Window.
    themeHandlers_[0] = g_signal_connect(gtkSettings, "notify::gtk-theme-name",
                                         G_CALLBACK(WindowSignals::themeChanged), this);
    themeHandlers_[1] = g_signal_connect(gtkSettings, "notify::gtk-application-prefer-dark-theme",
                                         G_CALLBACK(WindowSignals::themeChanged), this);
  }

  applyTitle();
  applyBackground();
  std::string path = options.pagePath.empty() ? "/" : options.pagePath;
  // An empty path becomes "/", and "reader.html" becomes "/reader.html", so pageUri_ has exactly
  // one form to compare with in decideNavigation().
  if (path.front() != '/') path.insert(path.begin(), '/');
  pageUri_ = std::string(kPageRoot) + path;
  loadPage();
  gtk_widget_show_all(window_);
}

// Clearing alive_ before the destroy makes destroyed() return at its first check, so neither the
// closed listeners nor app_.windowClosed() run from here.
Window::~Window() {
  disconnectTheme();
  // Torn down with the application: no listener runs any more.
  if (alive_.exchange(false)) gtk_widget_destroy(window_);
  g_object_unref(window_);
}

// Null once the window has been destroyed. Callers on the main thread use this as their test for a
// closed window.
GtkWindow* Window::gtkWindow() const { return alive_ ? GTK_WINDOW(window_) : nullptr; }

void Window::loadPage() {
  if (!alive_) return;
  // Marks the coming navigation as the shell's own; decideNavigation() uses the mark up on the
  // first match.
  loadingPage_ = true;
  // From here until the load finishes, emit() collects its scripts in heldEvents_.
  pageLoaded_ = false;
  webkit_web_view_load_uri(view_, pageUri_.c_str());
}

void Window::pageLoaded() {
  // Only loadPage() clears the flag, so a further finished load changes nothing here.
  if (!alive_ || pageLoaded_) return;
  pageLoaded_ = true;
  // The held scripts run in the order they were emitted. A moved-from vector has no specified
  // content, hence the explicit clear.
  std::vector<std::string> held = std::move(heldEvents_);
  heldEvents_.clear();
  for (const auto& script : held) runScript(script);
}

void Window::runScript(const std::string& script) {
  // Runs asynchronously; with no callback given, the script's result and errors are not collected.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Window::disconnectTheme() {
  GtkSettings* settings = gtk_settings_get_default();
  for (auto& id : themeHandlers_) {
    // An id of 0 means not connected. Resetting it lets both destroyed() and ~Window() call this
    // without disconnecting twice.
    if (id && settings) g_signal_handler_disconnect(settings, id);
    id = 0;
  }
}

void Window::applyTitle() {
  if (!alive_) return;
  // title_ itself stays unmarked: "a.md" shows as "• a.md" while edited and returns to "a.md" when
  // the flag is cleared.
  const std::string shown = edited_ ? kEditedMark + title_ : title_;
  gtk_window_set_title(GTK_WINDOW(window_), shown.c_str());
}

void Window::applyBackground() {
  if (!alive_) return;
  // With a dark desktop but no dark colour given, the light one is used.
  const std::string& colour = prefersDark() && !options_.darkBackground.empty()
                                  ? options_.darkBackground
                                  : options_.lightBackground;
  GdkRGBA rgba;
  // An empty or unparsable colour leaves the view's present background as it is.
  if (!colour.empty() && gdk_rgba_parse(&rgba, colour.c_str())) {
    webkit_web_view_set_background_color(view_, &rgba);
  }
}

// Returns true to let the navigation go on. The shell's own load and revisits inside the page root
// pass directly; the listeners decide on the rest.
bool Window::decideNavigation(const std::string& uri, bool userInitiated, bool revisit) {
  // The shell's own loads of the page, and reloads of it or steps back and
  // forth in its history (from a heading anchor back to the top), are no
  // navigation the backend decides on.
  if (loadingPage_ && uri == pageUri_) {
    // Good for one navigation: a later link to the same address goes to the listeners.
    loadingPage_ = false;
    return true;
  }
  // The added slash ends the root, so an address that merely begins with the same characters and
  // continues with others does not match.
  if (revisit && uri.starts_with(std::string(kPageRoot) + "/")) return true;
  NavigationEvent event;
  event.url = uri;
  event.userInitiated = userInitiated;
  // All listeners share one event and all of them run, even after one has set prevent.
  for (auto& l : navigateListeners_) l(event);
  return !event.prevent;
}

bool Window::mayClose() {
  if (!alive_) return true;
  // A second request while listeners still decide (one may be asking the
  // user) waits for the first.
  if (deciding_) return false;
  // A listener may run a nested main loop for a dialog, and a second close request can arrive in
  // it. deciding_ turns that one away, so the user is not asked twice.
  deciding_ = true;
  PreventableEvent event;
  for (auto& l : closeListeners_) l(event);
  deciding_ = false;
  return !event.prevent;
}

// Closes without asking mayClose(), unlike requestClose(). The "destroy" signal then leads to
// destroyed().
void Window::destroy() {
  if (alive_) gtk_widget_destroy(window_);
}

void Window::destroyed() {
  if (!alive_) return;
  // Cleared before the listeners run, so that whatever they call on this window already finds it
  // closed.
  alive_ = false;
  disconnectTheme();
  view_ = nullptr;
  for (auto& l : closedListeners_) l();
  // Stays last: no member is touched after it, whatever the application does with this object.
  app_.windowClosed(*this);
}

// ---- callable from any thread ------------------------------------------------

void Window::setTitle(std::string title) {
  postToMainThread([this, title = std::move(title)] {
    title_ = title;
    applyTitle();
  });
}

void Window::setEdited(bool edited) {
  postToMainThread([this, edited] {
    edited_ = edited;
    applyTitle();
  });
}

// Success means that the event was queued, not that the page heard it. alive_ is checked here to
// fail early and again in the job, since the window can close in between.
Status Window::emit(std::string_view event, std::string payloadJson) {
  if (!alive_) return fail("窗口已关闭");
  std::string script = eventScript(event, payloadJson);
  const bool queued = postToMainThread([this, script = std::move(script)]() mutable {
    if (!alive_) return;
    // Until the page has loaded its scripts there is nobody to hear it.
    if (!pageLoaded_) {
      heldEvents_.push_back(std::move(script));
      return;
    }
    runScript(script);
  });
  if (!queued) return fail("应用程序正在退出");
  return {};
}

void Window::show() {
  postToMainThread([this] {
    if (alive_) gtk_widget_show(window_);
  });
}

void Window::hide() {
  postToMainThread([this] {
    if (alive_) gtk_widget_hide(window_);
  });
}

void Window::focus() {
  postToMainThread([this] {
    if (alive_) gtk_window_present(GTK_WINDOW(window_));
  });
}

bool Window::isVisible() {
  // Waits for the main thread. If no answer comes back, the window counts as not visible.
  const auto visible = callOnMainThread<bool>([this] {
    GtkWindow* window = gtkWindow();
    return window && gtk_widget_get_visible(GTK_WIDGET(window));
  });
  return visible.value_or(false);
}

// Reads the state last recorded by stateEvent(), so unlike isVisible() it does not wait for the
// main thread.
bool Window::isMinimised() { return minimised_; }

void Window::restore() {
  postToMainThread([this] {
    if (alive_) gtk_window_deiconify(GTK_WINDOW(window_));
  });
}

Result<std::vector<std::string>> Window::openDialog(const OpenDialogOptions& options) {
  // Two layers of failure: an empty answer means the job did not run because the application is
  // quitting, while the inner Result is the dialog's own outcome. The references may be captured
  // because this call waits for the job.
  auto answer = callOnMainThread<Result<std::vector<std::string>>>(
      [&] { return runOpenDialog(gtkWindow(), options); });
  if (!answer) return fail("应用程序正在退出");
  return std::move(*answer);
}

Result<std::string> Window::saveDialog(const SaveDialogOptions& options) {
  auto answer =
      callOnMainThread<Result<std::string>>([&] { return runSaveDialog(gtkWindow(), options); });
  if (!answer) return fail("应用程序正在退出");
  return std::move(*answer);
}

Result<int> Window::messageBox(const MessageOptions& options) {
  auto answer = callOnMainThread<Result<int>>([&] { return runMessageBox(gtkWindow(), options); });
  if (!answer) return fail("应用程序正在退出");
  return std::move(*answer);
}

namespace {

// Gives back the reference print() leaves with a running operation.
void printFinished(WebKitPrintOperation* operation, gpointer) { g_object_unref(operation); }

}  // namespace

void Window::print() {
  postToMainThread([this] {
    if (!alive_ || !view_) return;
    WebKitPrintOperation* operation = webkit_print_operation_new(view_);
    // Runs the dialog in a loop of its own until the user answers.
    const auto response = webkit_print_operation_run_dialog(operation, GTK_WINDOW(window_));
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
      // Printing goes on after the dialog; the operation lives until it ends
      // ("finished" follows "failed" too).
      g_signal_connect(operation, "finished", G_CALLBACK(printFinished), nullptr);
    } else {
      g_object_unref(operation);
    }
  });
}

// Blocks until the PDF or an error is there. Call it off the main thread: waiting on that thread
// would stop the loop the print operation needs to finish.
Result<std::string> Window::renderPdf(const PdfOptions& options) {
  // The answer comes from the print operation's end; a job dropped unrun at
  // the end of the loop answers too.
  struct Answer {
    std::promise<Result<std::string>> promise;
    bool given = false;
    void give(Result<std::string> value) {
      // A promise takes one value and throws on a second. The check lets the destructor call
      // give() whether or not an answer was given.
      if (given) return;
      given = true;
      promise.set_value(std::move(value));
    }
    ~Answer() { give(fail("应用程序正在退出")); }
  };
  auto answer = std::make_shared<Answer>();
  auto future = answer->promise.get_future();
  const bool queued = postToMainThread([this, options, answer] {
    if (!alive_ || !view_) {
      answer->give(fail("窗口已关闭"));
      return;
    }
    renderPagePdf(view_, options,
                  [answer](Result<std::string> bytes) { answer->give(std::move(bytes)); });
  });
  // Drops this function's share, leaving the job and its callback as owners. If they are destroyed
  // without answering, ~Answer() fulfils the promise; with a share kept here, future.get() would
  // wait forever.
  answer.reset();
  if (!queued) return fail("应用程序正在退出");
  return future.get();
}

// ---- listeners (main thread) -------------------------------------------------

void Window::onClose(std::function<void(PreventableEvent&)> l) {
  // Listeners are called in the order they were added, and there is no way to remove one.
  closeListeners_.push_back(std::move(l));
}
void Window::onClosed(std::function<void()> l) { closedListeners_.push_back(std::move(l)); }
void Window::onFileDrop(std::function<void(const std::vector<std::string>&)> l) {
  dropListeners_.push_back(std::move(l));
}
void Window::onTitleChange(std::function<void(PreventableEvent&)> l) {
  titleListeners_.push_back(std::move(l));
}
void Window::onNavigate(std::function<void(NavigationEvent&)> l) {
  navigateListeners_.push_back(std::move(l));
}

void Window::onPageDialog(std::function<MessageOptions(const PageDialog&)> l) {
  // A single listener rather than a list, because its return value is the box to show. A later
  // call replaces it.
  pageDialogListener_ = std::move(l);
}

// Returns true when the shell shows the dialog itself and false to leave it to WebKit, as happens
// without a listener or after the window has closed.
bool Window::showPageDialog(WebKitScriptDialog* dialog) {
  GtkWindow* parent = gtkWindow();
  if (!pageDialogListener_ || !parent) return false;
  PageDialog asked;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      asked.kind = PageDialogKind::notice;
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      asked.kind = PageDialogKind::question;
      break;
    default:
      // The page asks for no text; WebKit's own prompt stays.
      return false;
  }
  const char* text = webkit_script_dialog_get_message(dialog);
  asked.text = text ? text : "";
  const MessageOptions box = pageDialogListener_(asked);
  // The page waits for the answer; the dialog stays WebKit's until closed.
  webkit_script_dialog_ref(dialog);
  // The callback captures the dialog and not this Window, so it can still answer the page if the
  // window object has gone.
  showMessageBox(parent, box,
                 [dialog, question = asked.kind == PageDialogKind::question](int answer) {
                   // Button 1 is the yes: answer 1 confirms, and 0 or any other value declines. A
                   // notice has nothing to confirm, so this is skipped for it. It must come before
                   // the close, which lets the page continue with the result.
                   if (question) webkit_script_dialog_confirm_set_confirmed(dialog, answer == 1);
                   webkit_script_dialog_close(dialog);
                   webkit_script_dialog_unref(dialog);
                 });
  return true;
}

void Window::dropFiles(const std::vector<std::string>& paths) {
  for (auto& l : dropListeners_) l(paths);
}

// ---- the page's window controls (any thread) ---------------------------------

namespace {

// Runs fn with the live GtkWindow on the main thread.
void withWindow(Window& w, std::function<void(GtkWindow*)> fn) {
  // w is captured by reference, so the Window object must outlive the job. A GTK window destroyed
  // in the meantime is covered by the null check.
  postToMainThread([&w, fn = std::move(fn)] {
    if (GtkWindow* window = w.gtkWindow()) fn(window);
  });
}

}  // namespace

void Window::minimise() { withWindow(*this, gtk_window_iconify); }
void Window::maximise() { withWindow(*this, gtk_window_maximize); }
void Window::unmaximise() { withWindow(*this, gtk_window_unmaximize); }

void Window::toggleMaximised() {
  withWindow(*this, [](GtkWindow* window) {
    // The state is read when the job runs on the main thread, not when the caller asked.
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  });
}

bool Window::isMaximised() {
  const auto maximised = callOnMainThread<bool>([this] {
    GtkWindow* window = gtkWindow();
    return window && gtk_window_is_maximized(window);
  });
  return maximised.value_or(false);
}

void Window::toggleFullScreen() {
  withWindow(*this, [this](GtkWindow* window) {
    // Uses the flag from stateEvent(), since GTK 3 offers no query for full screen as it does for
    // maximised.
    if (fullScreen_) {
      gtk_window_unfullscreen(window);
    } else {
      gtk_window_fullscreen(window);
    }
  });
}

// Raises "delete-event" as the title bar's close button does, so mayClose() can still refuse.
void Window::requestClose() { withWindow(*this, gtk_window_close); }

void Window::setColorScheme(ColorScheme scheme) {
  // Needs no window: the setting belongs to the whole process, so the change reaches every open
  // window through themeChanged().
  postToMainThread([scheme] { followColorScheme(scheme); });
}

}  // namespace nolu::shell::gtk
