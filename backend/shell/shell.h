// The window shell: everything the backend asks of the platform, in the
// application's own vocabulary. The GTK implementation and the testing shell
// live beside this file; nothing else in the backend sees a platform type.
//
// Threading: listeners run on the shell's UI thread. setTitle, setEdited,
// emit, show/hide/focus, the window controls, createTray and runOnUiThread
// may be called from any thread.
// Dialogs and message boxes are called from worker tasks: they run on the UI
// thread while the calling task waits for the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace nolu::shell {

class Window;

// ---- the application page and the script bridge -------------------------

struct PageFile {
  std::string_view path;  // "index.html", "assets/index-1a2b.js"
  std::string_view mediaType;
  std::string_view bytes;
};

// Looks up a file of the embedded interface by its path below the page root.
using PageSource = std::function<const PageFile*(std::string_view path)>;

struct CallContext {
  Window* window = nullptr;  // the window whose page made the call
};

// Answers one page call: ok with a JSON value, or not ok with an error text.
using Reply = std::function<void(bool ok, std::string payload)>;
// Receives a page call "Reader.Open" with its JSON argument array. Runs on the
// UI thread and must not block it; reply may be called from any thread.
using CallHandler = std::function<void(std::string name, std::string argumentsJson,
                                       CallContext context, Reply reply)>;

// ---- custom URL schemes ----------------------------------------------------

struct SchemeRequest {
  std::string method;  // "GET", "HEAD"
  std::string url;     // the whole request URL
  std::vector<std::pair<std::string, std::string>> headers;

  std::optional<std::string> header(std::string_view name) const;
};

// A response body read while it is sent.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;
  // Fills up to size bytes; returns the count, 0 at the end, -1 on error.
  virtual std::int64_t read(char* buffer, std::size_t size) = 0;
  // The total length when known, else -1.
  virtual std::int64_t length() const = 0;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::unique_ptr<ResponseBody> body;  // none for an empty body
};

// Runs on a worker task of its own, never on the UI thread.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// ---- windows ---------------------------------------------------------------

struct WindowOptions {
  std::string title;
  std::string pagePath = "/";
  // The sizes are the backend's; 0 leaves one to the shell.
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
  bool titleBarHidden = false;
  int titleBarHeight = 0;
  std::string lightBackground;  // "#f8f7f4"
  std::string darkBackground;   // "#191c1a"
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  std::string title;
  std::string defaultPath;
  std::string buttonLabel;
  std::string message;
  std::vector<FileFilter> filters;
  bool chooseDirectory = false;
  bool multiple = false;
  bool showHidden = false;
};

struct SaveDialogOptions {
  std::string title;
  std::string defaultName;
  std::string buttonLabel;
  std::vector<FileFilter> filters;
};

// A page laid out on paper as a PDF document, with backgrounds printed.
struct PdfOptions {
  double paperWidthInches = 8.27;
  double paperHeightInches = 11.69;
  double marginInches = 0.55;  // on all four sides
  bool landscape = false;
};

enum class MessageType { Info, Warning, Error, Question };

struct MessageOptions {
  MessageType type = MessageType::Info;
  std::string title;
  std::string message;
  std::string detail;
  std::vector<std::string> buttons;
  int defaultButton = 0;
  int cancelButton = 0;  // the button that Escape and closing the box choose
};

// An event a listener may cancel by setting prevent.
struct PreventableEvent {
  bool prevent = false;
};

// A notice or a question the page raises itself (its alert and confirm).
enum class PageDialogKind { notice, question };

struct PageDialog {
  PageDialogKind kind = PageDialogKind::notice;
  std::string text;
};

struct NavigationEvent : PreventableEvent {
  std::string url;
  bool userInitiated = false;
};

// The colours the page shows: the window's own parts (its menu bar, the
// dialogs over it) follow. system: what the desktop asks for.
enum class ColorScheme { system, light, dark };

// What the page's own window controls may do to its window. Callable from
// any thread.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  virtual void setColorScheme(ColorScheme scheme) = 0;
  virtual void minimise() = 0;
  virtual void maximise() = 0;
  virtual void unmaximise() = 0;
  virtual void toggleMaximised() = 0;
  virtual bool isMaximised() = 0;
  virtual void toggleFullScreen() = 0;
  // Asks the window to close, as its title bar's close button does: the close
  // listeners decide.
  virtual void requestClose() = 0;
};

class Window : public WindowControls {
 public:
  virtual void setTitle(std::string title) = 0;
  virtual void setEdited(bool edited) = 0;
  // Delivers a JSON value to the page's listeners of the named event.
  virtual Status emit(std::string_view event, std::string payloadJson) = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  // Whether the window is shown (minimised counts as shown).
  virtual bool isVisible() = 0;
  virtual void focus() = 0;
  virtual bool isMinimised() = 0;
  virtual void restore() = 0;

  // Chosen paths; empty when the user cancelled.
  virtual Result<std::vector<std::string>> openDialog(const OpenDialogOptions& options) = 0;
  // The chosen path; empty when the user cancelled.
  virtual Result<std::string> saveDialog(const SaveDialogOptions& options) = 0;
  // The index of the chosen button.
  virtual Result<int> messageBox(const MessageOptions& options) = 0;
  // Opens the system's print dialog for the page as it is now, attached to
  // this window; returns at once. What the user does there stays in the shell.
  virtual void print() = 0;
  // The page as it is now, rendered as the bytes of a PDF file.
  virtual Result<std::string> renderPdf(const PdfOptions& options) = 0;

  virtual void onClose(std::function<void(PreventableEvent&)> listener) = 0;
  virtual void onClosed(std::function<void()> listener) = 0;
  virtual void onFileDrop(std::function<void(const std::vector<std::string>&)> listener) = 0;
  virtual void onTitleChange(std::function<void(PreventableEvent&)> listener) = 0;
  virtual void onNavigate(std::function<void(NavigationEvent&)> listener) = 0;
  // Words the page's own notices and questions as the app's message boxes,
  // shown attached to this window; for a question, button 1 confirms. The
  // listener runs on the UI thread and must not block.
  virtual void onPageDialog(std::function<MessageOptions(const PageDialog&)> listener) = 0;
};

// ---- the tray ----------------------------------------------------------------

struct TrayItem {
  std::string label;
  bool separator = false;
  // Runs on the UI thread.
  std::function<void()> click;
};

struct TrayOptions {
  std::string icon;  // PNG bytes
  // The system may recolour the icon to suit its panel.
  bool templateIcon = false;
  std::string tooltip;
  std::vector<TrayItem> menu;
};

// A tray icon with its menu; destroying the handle removes it (on the UI
// thread). Without a tray host on the desktop nothing is shown.
class Tray {
 public:
  virtual ~Tray() = default;
};

// ---- the menu bar ------------------------------------------------------------

// What the shell supplies itself, with its own labels in the system's language
// and the platform's usual actions and keys. A whole-menu role fills a menu;
// an item role is one item.
enum class MenuRole {
  none,
  appMenu,     // the application's own menu: the menu's items, then quit
  editMenu,    // undo, redo, cut, copy, paste, delete, select all
  windowMenu,  // minimise, zoom
  close,       // closes the window through its close request
  resetZoom,
  zoomIn,
  zoomOut,
  toggleFullScreen,
};

// The mouse's side buttons, which browsers take for going back and forth.
enum class SideButton { none, back, forward };

struct MenuItem {
  std::string label;
  // The command the item sends, for the record; the click does the sending.
  std::string command;
  // "CmdOrCtrl+Shift+S", "CmdOrCtrl+,"; empty: no key.
  std::string accelerator;
  // A side button of the mouse that sends the command too.
  SideButton sideButton = SideButton::none;
  MenuRole role = MenuRole::none;
  bool separator = false;
  bool enabled = true;
  // Runs on the UI thread; unused for separators and role items.
  std::function<void()> click;
};

struct Menu {
  std::string label;  // unused for a whole-menu role
  MenuRole role = MenuRole::none;
  std::vector<MenuItem> items;
};

// ---- file watching ---------------------------------------------------------

struct WatchOptions {
  std::chrono::milliseconds debounce{100};
  std::chrono::milliseconds maxDelay{500};
};

// The paths that changed; the reader does not look inside.
struct ChangeBatch {
  std::vector<std::string> paths;
};

class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  // Waits for the next batch of changes. A file removed is a change, and so
  // is a file written again at its path: the watch follows the name. Fails
  // once the file's folder has gone and its last batch been delivered, when
  // the watch broke, after stop(), or when stop is requested through the
  // token.
  virtual Result<ChangeBatch> next(std::stop_token stop) = 0;
  virtual void stop() = 0;
};

// ---- the update window -------------------------------------------------------

// What the update window shows: plain data the backend fills with its own
// texts; the shell lays it out and never decides anything.
enum class UpdateViewKind {
  checking,
  upToDate,
  unavailable,
  error,
  available,
  downloading,
  installing,
  ready,
};

struct UpdateCheckbox {
  std::string label;
  bool checked = false;

  bool operator==(const UpdateCheckbox&) const = default;
};

enum class UpdateProgressKind {
  none,
  indeterminate,  // a bar without a known fraction
  fraction,       // a bar filled to fraction (0..1)
};

struct UpdateProgress {
  UpdateProgressKind kind = UpdateProgressKind::none;
  double fraction = 0;

  bool operator==(const UpdateProgress&) const = default;
};

struct UpdateButton {
  std::string id;  // what an answer names: "ok", "cancel", "install"…
  std::string label;
  bool isDefault = false;  // chosen by Return
  bool cancel = false;     // chosen by Escape
  bool disabled = false;
  bool setApart = false;  // laid out away from the others

  bool operator==(const UpdateButton&) const = default;
};

struct UpdateView {
  UpdateViewKind kind = UpdateViewKind::checking;
  std::string title;
  std::string message;       // empty: none
  std::string detail;        // empty: none
  std::string notesHeading;  // shown above the notes
  std::string notes;         // release notes as Markdown; empty: none
  std::optional<UpdateCheckbox> checkbox;
  UpdateProgress progress;
  std::vector<UpdateButton> buttons;
  // Changes with every new set of buttons; an answer names the prompt it
  // answers.
  int prompt = 0;

  bool operator==(const UpdateView&) const = default;
};

// The user pressed a button: the view's prompt number, the button's id and
// the check box as it stood (false without one).
struct UpdateAnswer {
  int prompt = 0;
  std::string button;
  bool checked = false;
};

// The window titled "软件更新" that shows one update job's views. Every
// method may be called from any thread and takes effect on the UI thread in
// the order called; listeners run on the UI thread. Destroying the handle
// closes the window if it is still open.
class UpdateWindow {
 public:
  virtual ~UpdateWindow() = default;
  // Shows view in place of the one before; the first call opens the window.
  virtual void show(const UpdateView& view) = 0;
  // Sets the content area's size and centres the window on the screen. The
  // backend sizes the window before its first view.
  virtual void resize(int width, int height) = 0;
  // Raises the window and gives it focus.
  virtual void bringForward() = 0;
  // Closes the window without calling the closed listeners; later calls do
  // nothing.
  virtual void close() = 0;

  // A button was pressed.
  virtual void onAnswer(std::function<void(const UpdateAnswer&)> listener) = 0;
  // The user closed the window (its close button, Escape without a cancel
  // button, the window manager).
  virtual void onClosed(std::function<void()> listener) = 0;
  // The window's page would like another content size; the backend decides
  // and calls resize.
  virtual void onSizeRequest(std::function<void(int width, int height)> listener) = 0;
};

// ---- the application -------------------------------------------------------

class App {
 public:
  virtual ~App() = default;

  virtual void setName(std::string name) = 0;
  // The user's configuration directory joined with the application name,
  // created (0755) on first use.
  virtual Result<std::string> userDataDir() = 0;

  virtual void setPageSource(PageSource source) = 0;
  // Where the shell serves that page: each root is a scheme and host without
  // a path ("nolu://localhost"), and a navigation to a fragment of one's
  // "/" stays in the page.
  virtual std::vector<std::string> pageRoots() = 0;
  virtual void bind(CallHandler handler) = 0;
  virtual void registerScheme(std::string scheme, SchemeHandler handler) = 0;

  virtual void whenReady(std::function<void()> fn) = 0;
  virtual void onOpenFile(std::function<void(std::string path)> listener) = 0;
  virtual void onActivate(std::function<void(bool hasVisibleWindows)> listener) = 0;
  virtual void onBeforeQuit(std::function<void(PreventableEvent&)> listener) = 0;
  virtual void onQuit(std::function<void()> listener) = 0;

  // Blocks until the application quits.
  virtual Status run() = 0;
  virtual void quit() = 0;
  virtual void runOnUiThread(std::function<void()> fn) = 0;

  // Must be called on the UI thread. The window lives as long as the app.
  virtual Window* createWindow(const WindowOptions& options) = 0;

  // Unhides the application and brings it to the front.
  virtual void showApplication() = 0;
  // Installs the menu bar, with the accelerators its items name, for the
  // application's windows. Callable from any thread; once.
  virtual void setMenu(std::vector<Menu> menuBar) = 0;
  // Callable from any thread.
  virtual Result<std::unique_ptr<Tray>> createTray(TrayOptions options) = 0;
  // Whether the desktop shows tray icons: a tray host is running. False until
  // the shell knows. Callable from any thread.
  virtual bool trayAvailable() = 0;
  // A tray host came or went. Listeners run on the UI thread.
  virtual void onTrayAvailabilityChange(std::function<void(bool available)> listener) = 0;

  virtual Status openExternal(const std::string& url) = 0;
  // Opens a local file in the desktop's default application for its type.
  virtual Status openWithDefaultApp(const std::string& path) = 0;
  virtual void showItemInFolder(const std::string& path) = 0;

  virtual void addRecentDocument(const std::string& path) = 0;
  virtual Status clearRecentDocuments() = 0;

  virtual Result<std::unique_ptr<FileWatcher>> watchFile(const std::string& path,
                                                         const WatchOptions& options) = 0;

  // A new, not yet shown update window. Callable from any thread.
  virtual std::unique_ptr<UpdateWindow> createUpdateWindow() = 0;
  // The computer woke from sleep. Listeners run on the UI thread.
  virtual void onWake(std::function<void()> listener) = 0;
  // Called once run() has returned: starts executable again in place of this
  // process. Returns only when that failed, with the reason.
  virtual Status relaunch(const std::string& executable) = 0;
};

}  // namespace nolu::shell
