// An in-process shell for tests. It records what the backend asked of it,
// answers dialogs and message boxes from queues the test fills, and runs its
// "UI thread" on a thread of its own, so the backend's threading is real.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace nolu::shell::testing {

struct EmittedEvent {
  std::string name;
  std::string payload;  // JSON text
};

class TestApp;

// What the backend did with one update window, and what the test may do to it
// as its user. Shared between the window handle (owned by the backend) and
// the app, so it outlives the handle.
class TestUpdateWindowRecord {
 public:
  explicit TestUpdateWindowRecord(TestApp& app) : app_(app) {}

  std::vector<UpdateView> views();
  // The last view shown; none before the first.
  std::optional<UpdateView> view();
  std::vector<std::pair<int, int>> sizes();
  int forwards();
  // Closed by the backend (close() or the handle destroyed).
  bool closed();
  // Waits until the window shows a view of that kind (its latest view).
  bool waitForView(UpdateViewKind kind,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool waitUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // The user's side, run on the UI thread; the calls wait for the listeners.
  void answer(int prompt, const std::string& button, bool checked = false);
  // Presses a button of the view shown now, with the check box as shown.
  void press(const std::string& button);
  void pressChecked(const std::string& button, bool checked);
  void closeByUser();
  void requestSize(int width, int height);

 private:
  friend class TestUpdateWindow;
  TestApp& app_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<UpdateView> views_;
  std::vector<std::pair<int, int>> sizes_;
  int forwards_ = 0;
  bool closed_ = false;
  std::vector<std::function<void(const UpdateAnswer&)>> answerListeners_;
  std::vector<std::function<void()>> closedListeners_;
  std::vector<std::function<void(int, int)>> sizeListeners_;
};

// A tray the backend created; its menu can be clicked by label.
struct TestTrayRecord {
  TrayOptions options;
  bool alive = true;
};

class TestWindow : public Window {
 public:
  explicit TestWindow(TestApp& app, WindowOptions options)
      : app_(app), options_(std::move(options)) {}

  void minimise() override { control("minimise"); }
  void maximise() override;
  void unmaximise() override;
  void toggleMaximised() override;
  bool isMaximised() override;
  void toggleFullScreen() override { control("toggleFullScreen"); }
  void requestClose() override;
  void setColorScheme(ColorScheme scheme) override {
    control(scheme == ColorScheme::dark    ? "colorScheme:dark"
            : scheme == ColorScheme::light ? "colorScheme:light"
                                           : "colorScheme:system");
  }

  void setTitle(std::string title) override;
  void setEdited(bool edited) override;
  Status emit(std::string_view event, std::string payloadJson) override;
  void show() override;
  void hide() override;
  void focus() override;
  bool isVisible() override;
  bool isMinimised() override;
  void restore() override;
  Result<std::vector<std::string>> openDialog(const OpenDialogOptions& options) override;
  Result<std::string> saveDialog(const SaveDialogOptions& options) override;
  Result<int> messageBox(const MessageOptions& options) override;
  Result<std::string> renderPdf(const PdfOptions& options) override;
  void print() override;
  void onClose(std::function<void(PreventableEvent&)> l) override {
    closeListeners_.push_back(std::move(l));
  }
  void onClosed(std::function<void()> l) override { closedListeners_.push_back(std::move(l)); }
  void onFileDrop(std::function<void(const std::vector<std::string>&)> l) override {
    dropListeners_.push_back(std::move(l));
  }
  void onTitleChange(std::function<void(PreventableEvent&)> l) override {
    titleListeners_.push_back(std::move(l));
  }
  void onNavigate(std::function<void(NavigationEvent&)> l) override {
    navigateListeners_.push_back(std::move(l));
  }
  void onPageDialog(std::function<MessageOptions(const PageDialog&)> l) override {
    pageDialogListener_ = std::move(l);
  }

  // ---- for tests ----
  const WindowOptions& options() const { return options_; }
  // Scripted answers, consumed in order. A dialog without a queued answer fails.
  void queueOpen(Result<std::vector<std::string>> answer);
  void queueSave(Result<std::string> answer);
  void queueMessage(Result<int> answer);
  // The bytes (or the failure) the next PDF rendering gives.
  void queuePdf(Result<std::string> answer);
  std::vector<PdfOptions> pdfRequests();

  std::vector<std::string> titles();
  std::string title();
  std::vector<bool> editedMarks();
  std::vector<EmittedEvent> events();
  // The window controls used, in order.
  std::vector<std::string> controls();
  // Showing, hiding, restoring, focusing and emitting, in the order they
  // happened: "show", "hide", "restore", "focus", "emit menu-command".
  std::vector<std::string> steps();
  // How often the print dialog was asked for.
  int printRequests();
  std::vector<EmittedEvent> events(const std::string& name);
  std::vector<OpenDialogOptions> openDialogsShown();
  std::vector<SaveDialogOptions> saveDialogsShown();
  std::vector<MessageOptions> messagesShown();
  bool visible();
  void clearRecords();

  // Waits until at least count events of that name were emitted.
  bool waitForEvents(const std::string& name, std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Fire page and window events on the UI thread and wait for the listeners.
  void dropFiles(std::vector<std::string> paths);
  bool navigate(std::string url);  // returns the prevent flag
  // The message box the page's own alert or confirm shows; none without a
  // listener.
  std::optional<MessageOptions> pageDialog(PageDialog dialog);
  bool changePageTitle();  // returns the prevent flag
  bool askToClose();       // returns the prevent flag
  void setMinimised(bool minimised);

 private:
  void control(std::string name);

  TestApp& app_;
  WindowOptions options_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> titles_;
  std::vector<bool> edited_;
  std::vector<EmittedEvent> events_;
  std::deque<Result<std::vector<std::string>>> openAnswers_;
  std::deque<Result<std::string>> saveAnswers_;
  std::deque<Result<int>> messageAnswers_;
  std::deque<Result<std::string>> pdfAnswers_;
  std::vector<PdfOptions> pdfRequests_;
  std::vector<OpenDialogOptions> openShown_;
  std::vector<SaveDialogOptions> saveShown_;
  std::vector<MessageOptions> messagesShown_;
  bool visible_ = true;
  bool maximised_ = false;
  bool minimised_ = false;
  std::vector<std::string> controls_;
  std::vector<std::string> steps_;
  int prints_ = 0;
  std::vector<std::function<void(PreventableEvent&)>> closeListeners_;
  std::vector<std::function<void()>> closedListeners_;
  std::vector<std::function<void(const std::vector<std::string>&)>> dropListeners_;
  std::vector<std::function<void(PreventableEvent&)>> titleListeners_;
  std::vector<std::function<void(NavigationEvent&)>> navigateListeners_;
  std::function<MessageOptions(const PageDialog&)> pageDialogListener_;
};

class TestApp : public App {
 public:
  TestApp();
  ~TestApp() override;

  void setName(std::string name) override;
  Result<std::string> userDataDir() override;
  void setPageSource(PageSource source) override { pageSource_ = std::move(source); }
  // Two roots, as a shell serving the page under a custom scheme and under a
  // loopback host would state them, so that the navigation rule meets both.
  std::vector<std::string> pageRoots() override {
    return {"nolu://localhost", "http://nolu.localhost"};
  }
  void bind(CallHandler handler) override { callHandler_ = std::move(handler); }
  void registerScheme(std::string scheme, SchemeHandler handler) override;
  void whenReady(std::function<void()> fn) override;
  void onOpenFile(std::function<void(std::string)> l) override {
    openFileListeners_.push_back(std::move(l));
  }
  void onActivate(std::function<void(bool)> l) override {
    activateListeners_.push_back(std::move(l));
  }
  void onBeforeQuit(std::function<void(PreventableEvent&)> l) override {
    beforeQuitListeners_.push_back(std::move(l));
  }
  void onQuit(std::function<void()> l) override { quitListeners_.push_back(std::move(l)); }
  Status run() override;
  void quit() override;
  void runOnUiThread(std::function<void()> fn) override;
  Window* createWindow(const WindowOptions& options) override;
  void showApplication() override;
  void setMenu(std::vector<Menu> menuBar) override;
  Result<std::unique_ptr<Tray>> createTray(TrayOptions options) override;
  bool trayAvailable() override;
  void onTrayAvailabilityChange(std::function<void(bool available)> listener) override;
  Status openExternal(const std::string& url) override;
  Status openWithDefaultApp(const std::string& path) override;
  void showItemInFolder(const std::string& path) override;
  void addRecentDocument(const std::string& path) override;
  Status clearRecentDocuments() override;
  Result<std::unique_ptr<FileWatcher>> watchFile(const std::string& path,
                                                 const WatchOptions& options) override;
  std::unique_ptr<UpdateWindow> createUpdateWindow() override;
  void onWake(std::function<void()> l) override;
  Status relaunch(const std::string& executable) override;

  // ---- for tests ----
  // Every update window made so far, in order.
  std::vector<std::shared_ptr<TestUpdateWindowRecord>> updateWindows();
  // Waits until at least count update windows were made.
  bool waitForUpdateWindows(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Fires the wake listeners on the UI thread and waits for them.
  void wake();
  // The executables relaunch() was asked to start.
  std::vector<std::string> relaunches();
  // The directory userDataDir() creates and returns ("Nolu" below it).
  void setConfigDir(std::string dir) { configDir_ = std::move(dir); }
  // Makes watchFile fail with this text (empty: watch for real).
  void failWatchesWith(std::string message) { watchFailure_ = std::move(message); }
  // Makes clearRecentDocuments fail with this text and keep the list (empty:
  // clear it).
  void failRecentClearsWith(std::string message);
  // Makes createTray fail with this text (empty: trays are made).
  void failTraysWith(std::string message);
  // A tray host comes (the default) or goes; the listeners hear it on the UI
  // thread before this returns.
  void setTrayAvailable(bool available);
  // Every tray made so far, alive or destroyed, in order.
  std::vector<TestTrayRecord> trays();
  int liveTrays();
  // Clicks the item of the live tray's menu with that label on the UI thread
  // and waits for it; false when there is no such item.
  bool clickTray(const std::string& label);
  int applicationShown();
  // Every menu bar installed, in order.
  std::vector<std::vector<Menu>> menuBars();
  // Clicks the enabled item with that label in the top-level menu with that
  // label, on the UI thread, and waits for it; false when there is no such
  // item or it cannot be clicked.
  bool clickMenu(const std::string& menu, const std::string& item);
  // Starts the UI loop on its thread without blocking (run() blocks).
  void start();
  // Runs fn on the UI thread and waits for it.
  void runOnUiThreadAndWait(std::function<void()> fn);
  // Fires the application events on the UI thread and waits for the listeners.
  void openFile(std::string path);

  TestWindow* window() { return window_.get(); }
  std::string name();
  std::vector<std::string> recentDocuments();
  int recentClears();
  std::vector<std::string> externalUrls();
  std::vector<std::string> filesOpenedWithDefaultApp();
  std::vector<std::string> revealedPaths();
  const CallHandler& callHandler() const { return callHandler_; }
  const SchemeHandler* scheme(const std::string& name) const;
  const PageSource& pageSource() const { return pageSource_; }
  bool onUiThread() const { return std::this_thread::get_id() == uiThreadId_; }

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool started_ = false;
  bool ready_ = false;
  std::thread uiThread_;
  std::thread::id uiThreadId_;
  std::condition_variable quitDone_;
  bool quitted_ = false;

  std::string name_;
  std::string configDir_;
  std::string watchFailure_;
  PageSource pageSource_;
  CallHandler callHandler_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  std::vector<std::function<void()>> readyFns_;
  std::vector<std::function<void(std::string)>> openFileListeners_;
  std::vector<std::function<void(bool)>> activateListeners_;
  std::vector<std::function<void(PreventableEvent&)>> beforeQuitListeners_;
  std::vector<std::function<void()>> quitListeners_;
  std::unique_ptr<TestWindow> window_;
  std::vector<std::string> recent_;
  int recentClears_ = 0;
  std::string recentClearFailure_;
  std::vector<std::string> externalUrls_;
  std::vector<std::string> defaultAppFiles_;
  std::vector<std::string> revealed_;
  std::vector<std::shared_ptr<TestTrayRecord>> trays_;
  std::string trayFailure_;
  bool trayAvailable_ = true;
  std::vector<std::function<void(bool)>> trayListeners_;
  int applicationShown_ = 0;
  std::vector<std::vector<Menu>> menuBars_;
  std::vector<std::shared_ptr<TestUpdateWindowRecord>> updateWindows_;
  std::condition_variable updateWindowMade_;
  std::vector<std::function<void()>> wakeListeners_;
  std::vector<std::string> relaunches_;
};

}  // namespace nolu::shell::testing
