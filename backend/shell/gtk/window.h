// The main window: a GtkApplicationWindow holding the page's WebKitWebView.
// Methods callable from any thread hop to the main thread; listeners run there.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitScriptDialog WebKitScriptDialog;

namespace nolu::shell::gtk {

// Whether the desktop asks for dark colours: the preference or a theme whose
// name ends in "-dark" or ":dark".
bool prefersDark();

// Makes the application's own widgets follow the page's colours: dark asks
// GTK for the theme's dark variant, system goes back to the desktop's choice.
// Main thread only.
void followColorScheme(ColorScheme scheme);

class App;

// The root of the application page, served by the "nolu" scheme.
inline constexpr const char* kPageRoot = "nolu://localhost";

class Window : public shell::Window {
 public:
  // Creates the widgets and starts loading the page; main thread only.
  Window(App& app, const WindowOptions& options);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void setTitle(std::string title) override;
  void setEdited(bool edited) override;
  Status emit(std::string_view event, std::string payloadJson) override;

  void minimise() override;
  void maximise() override;
  void unmaximise() override;
  void toggleMaximised() override;
  bool isMaximised() override;
  void toggleFullScreen() override;
  void requestClose() override;
  void setColorScheme(ColorScheme scheme) override;

  void show() override;
  void hide() override;
  bool isVisible() override;
  void focus() override;
  bool isMinimised() override;
  void restore() override;

  Result<std::vector<std::string>> openDialog(const OpenDialogOptions& options) override;
  Result<std::string> saveDialog(const SaveDialogOptions& options) override;
  Result<int> messageBox(const MessageOptions& options) override;
  void print() override;
  Result<std::string> renderPdf(const PdfOptions& options) override;

  void onClose(std::function<void(PreventableEvent&)> listener) override;
  void onClosed(std::function<void()> listener) override;
  void onFileDrop(std::function<void(const std::vector<std::string>&)> listener) override;
  void onTitleChange(std::function<void(PreventableEvent&)> listener) override;
  void onNavigate(std::function<void(NavigationEvent&)> listener) override;
  void onPageDialog(std::function<MessageOptions(const PageDialog&)> listener) override;

  // ---- for the shell's own parts, on the main thread ----
  // Null once the window has been destroyed.
  GtkWindow* gtkWindow() const;
  WebKitWebView* webView() const { return view_; }
  App& app() { return app_; }
  // Asks the close listeners; true when the window may close.
  bool mayClose();
  // Destroys the widgets; the closed listeners run.
  void destroy();
  void dropFiles(const std::vector<std::string>& paths);

 private:
  friend struct WindowSignals;

  void loadPage();
  void pageLoaded();
  void runScript(const std::string& script);
  void applyTitle();
  void applyBackground();
  void disconnectTheme();
  bool decideNavigation(const std::string& uri, bool userInitiated, bool revisit);
  // Shows the page's alert or confirm as the app's message box; false leaves
  // it to WebKit.
  bool showPageDialog(WebKitScriptDialog* dialog);
  void destroyed();

  App& app_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string pageUri_;
  bool loadingPage_ = false;
  // The page has run its scripts; events wait in heldEvents_ until then.
  bool pageLoaded_ = false;
  std::vector<std::string> heldEvents_;
  bool deciding_ = false;
  unsigned long themeHandlers_[2] = {0, 0};

  // Main thread only.
  std::string title_;
  bool edited_ = false;
  bool fullScreen_ = false;
  std::atomic<bool> alive_{true};
  std::atomic<bool> minimised_{false};

  std::vector<std::function<void(PreventableEvent&)>> closeListeners_;
  std::vector<std::function<void()>> closedListeners_;
  std::vector<std::function<void(const std::vector<std::string>&)>> dropListeners_;
  std::vector<std::function<void(PreventableEvent&)>> titleListeners_;
  std::vector<std::function<void(NavigationEvent&)>> navigateListeners_;
  std::function<MessageOptions(const PageDialog&)> pageDialogListener_;
};

}  // namespace nolu::shell::gtk
