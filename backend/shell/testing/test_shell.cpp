/*
 * Records what the backend asks of its windows, trays, menus and update windows, and plays the
 * user's part by firing the listeners the backend registered. A test first queues answers and
 * calls start() or run(); loop() then takes posted closures one at a time on its own thread, and
 * the blocking helpers return once their closure has run. Dialogs and simulated user actions go
 * through that loop, whereas plain recorders only lock and append. TestApp, each TestWindow and
 * each update window record have their own mutex, which is released before listeners run because
 * these often call back into the same object.
 */
#include "shell/testing/test_shell.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "shell/watch/inotify_watcher.h"

namespace nolu::shell::testing {

namespace {

// Takes the oldest scripted answer, so answers come out in the order they were queued. An empty
// queue gives an error naming the kind of dialog instead of waiting, so a test that forgot to
// script one fails at once rather than hanging. The caller must hold the mutex that guards the
// queue.
template <class T>
T popAnswer(std::deque<T>& queue, const char* what) {
  if (queue.empty()) return T(Error{std::string("测试没有为") + what + "准备回答"});
  T answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}

}  // namespace

// ---- TestWindow --------------------------------------------------------------

void TestWindow::setTitle(std::string title) {
  std::lock_guard lock(mu_);
  titles_.push_back(std::move(title));
  changed_.notify_all();
}

void TestWindow::setEdited(bool edited) {
  std::lock_guard lock(mu_);
  edited_.push_back(edited);
}

// The step log and the event list are written under one lock, so a reader never sees one without
// the other. The notification makes waitForEvents() count again.
Status TestWindow::emit(std::string_view event, std::string payloadJson) {
  std::lock_guard lock(mu_);
  steps_.push_back("emit " + std::string(event));
  events_.push_back({std::string(event), std::move(payloadJson)});
  changed_.notify_all();
  return {};
}

void TestWindow::show() {
  std::lock_guard lock(mu_);
  steps_.push_back("show");
  visible_ = true;
}

void TestWindow::focus() {
  std::lock_guard lock(mu_);
  steps_.push_back("focus");
}

void TestWindow::print() {
  std::lock_guard lock(mu_);
  steps_.push_back("print");
  ++prints_;
}

int TestWindow::printRequests() {
  std::lock_guard lock(mu_);
  return prints_;
}

std::vector<std::string> TestWindow::steps() {
  std::lock_guard lock(mu_);
  return steps_;
}

bool TestWindow::isVisible() {
  std::lock_guard lock(mu_);
  return visible_;
}

bool TestWindow::isMinimised() {
  std::lock_guard lock(mu_);
  return minimised_;
}

void TestWindow::restore() {
  std::lock_guard lock(mu_);
  steps_.push_back("restore");
  minimised_ = false;
}

void TestWindow::setMinimised(bool minimised) {
  std::lock_guard lock(mu_);
  minimised_ = minimised;
}

void TestWindow::hide() {
  std::lock_guard lock(mu_);
  steps_.push_back("hide");
  visible_ = false;
}

// The calling thread blocks until the UI thread has taken an answer. The lock is taken inside the
// closure: holding mu_ while waiting would deadlock, since the closure needs it on the other
// thread. The options are recorded before the answer is popped, so a dialog that fails for want of
// an answer still shows up in openDialogsShown().
Result<std::vector<std::string>> TestWindow::openDialog(const OpenDialogOptions& options) {
  Result<std::vector<std::string>> answer = std::vector<std::string>{};
  app_.runOnUiThreadAndWait([&] {
    std::lock_guard lock(mu_);
    openShown_.push_back(options);
    answer = popAnswer(openAnswers_, "打开对话框");
  });
  return answer;
}

Result<std::string> TestWindow::saveDialog(const SaveDialogOptions& options) {
  Result<std::string> answer = std::string{};
  app_.runOnUiThreadAndWait([&] {
    std::lock_guard lock(mu_);
    saveShown_.push_back(options);
    answer = popAnswer(saveAnswers_, "保存对话框");
  });
  return answer;
}

Result<int> TestWindow::messageBox(const MessageOptions& options) {
  Result<int> answer = 0;
  app_.runOnUiThreadAndWait([&] {
    std::lock_guard lock(mu_);
    messagesShown_.push_back(options);
    answer = popAnswer(messageAnswers_, "消息框");
  });
  return answer;
}

void TestWindow::queueOpen(Result<std::vector<std::string>> answer) {
  std::lock_guard lock(mu_);
  openAnswers_.push_back(std::move(answer));
}

// Follows the same path as the dialogs. Nothing is rendered: the queued string or error is handed
// back as the result, and the request is kept for pdfRequests().
Result<std::string> TestWindow::renderPdf(const PdfOptions& options) {
  Result<std::string> answer = std::string{};
  app_.runOnUiThreadAndWait([&] {
    std::lock_guard lock(mu_);
    pdfRequests_.push_back(options);
    answer = popAnswer(pdfAnswers_, "PDF 渲染");
  });
  return answer;
}

void TestWindow::queuePdf(Result<std::string> answer) {
  std::lock_guard lock(mu_);
  pdfAnswers_.push_back(std::move(answer));
}

std::vector<PdfOptions> TestWindow::pdfRequests() {
  std::lock_guard lock(mu_);
  return pdfRequests_;
}

void TestWindow::queueSave(Result<std::string> answer) {
  std::lock_guard lock(mu_);
  saveAnswers_.push_back(std::move(answer));
}

void TestWindow::queueMessage(Result<int> answer) {
  std::lock_guard lock(mu_);
  messageAnswers_.push_back(std::move(answer));
}

std::vector<std::string> TestWindow::titles() {
  std::lock_guard lock(mu_);
  return titles_;
}

// Falls back to the title the window was created with while no title has been recorded, which is
// also the case again after clearRecords().
std::string TestWindow::title() {
  std::lock_guard lock(mu_);
  return titles_.empty() ? options_.title : titles_.back();
}

std::vector<bool> TestWindow::editedMarks() {
  std::lock_guard lock(mu_);
  return edited_;
}

std::vector<EmittedEvent> TestWindow::events() {
  std::lock_guard lock(mu_);
  return events_;
}

// Takes mu_ itself, and std::mutex is not recursive. Callers such as maximise() must therefore
// call this before they take their own lock.
void TestWindow::control(std::string name) {
  std::lock_guard lock(mu_);
  controls_.push_back(std::move(name));
}

std::vector<std::string> TestWindow::controls() {
  std::lock_guard lock(mu_);
  return controls_;
}

void TestWindow::maximise() {
  control("maximise");
  std::lock_guard lock(mu_);
  maximised_ = true;
}

void TestWindow::unmaximise() {
  control("unmaximise");
  std::lock_guard lock(mu_);
  maximised_ = false;
}

// The entry is logged under the name of the call, not the outcome: toggling a maximised window
// adds "toggleMaximised", not "unmaximise".
void TestWindow::toggleMaximised() {
  control("toggleMaximised");
  std::lock_guard lock(mu_);
  maximised_ = !maximised_;
}

bool TestWindow::isMaximised() {
  std::lock_guard lock(mu_);
  return maximised_;
}

// Logs the control, then runs the full close sequence, so the close listeners have finished by the
// time this returns. The prevent flag is dropped here; a test that needs it calls askToClose().
void TestWindow::requestClose() {
  control("requestClose");
  askToClose();
}

std::vector<EmittedEvent> TestWindow::events(const std::string& name) {
  std::lock_guard lock(mu_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

std::vector<OpenDialogOptions> TestWindow::openDialogsShown() {
  std::lock_guard lock(mu_);
  return openShown_;
}

std::vector<SaveDialogOptions> TestWindow::saveDialogsShown() {
  std::lock_guard lock(mu_);
  return saveShown_;
}

std::vector<MessageOptions> TestWindow::messagesShown() {
  std::lock_guard lock(mu_);
  return messagesShown_;
}

bool TestWindow::visible() {
  std::lock_guard lock(mu_);
  return visible_;
}

// Forgets what was recorded but leaves the window's state, its listeners and the answers still
// queued. Counts passed to waitForEvents() start from zero again afterwards.
void TestWindow::clearRecords() {
  std::lock_guard lock(mu_);
  titles_.clear();
  edited_.clear();
  events_.clear();
  steps_.clear();
  openShown_.clear();
  saveShown_.clear();
  messagesShown_.clear();
}

// Counts the events already recorded as well as new ones, so there is no race with an emit that
// came first. With two "saved" events recorded, a count of 2 returns at once and a count of 3
// waits for one more. On timeout the result is the last check of that condition.
bool TestWindow::waitForEvents(const std::string& name, std::size_t count,
                               std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n >= count;
  });
}

void TestWindow::dropFiles(std::vector<std::string> paths) {
  app_.runOnUiThreadAndWait([&] {
    for (auto& l : dropListeners_) l(paths);
  });
}

// One event object passes through all the listeners in the order of registration, so a later
// listener sees what an earlier one set. The closure can use locals by reference because this call
// does not return before it has run.
bool TestWindow::navigate(std::string url) {
  NavigationEvent event;
  event.url = std::move(url);
  app_.runOnUiThreadAndWait([&] {
    for (auto& l : navigateListeners_) l(event);
  });
  return event.prevent;
}

// There is a single listener, not a list. The box it describes is only returned: it is not shown,
// takes no queued answer and does not appear in messagesShown().
std::optional<MessageOptions> TestWindow::pageDialog(PageDialog dialog) {
  std::optional<MessageOptions> shown;
  app_.runOnUiThreadAndWait([&] {
    if (pageDialogListener_) shown = pageDialogListener_(dialog);
  });
  return shown;
}

bool TestWindow::changePageTitle() {
  PreventableEvent event;
  app_.runOnUiThreadAndWait([&] {
    for (auto& l : titleListeners_) l(event);
  });
  return event.prevent;
}

// Every close listener is asked, even after one has set the prevent flag. The closed listeners run
// only if the flag is still clear at the end, in the same closure, so no other UI task can come
// between the two rounds.
bool TestWindow::askToClose() {
  PreventableEvent event;
  app_.runOnUiThreadAndWait([&] {
    for (auto& l : closeListeners_) l(event);
    if (!event.prevent) {
      for (auto& l : closedListeners_) l();
    }
  });
  return event.prevent;
}

// ---- TestApp -----------------------------------------------------------------

TestApp::TestApp() = default;

// Sets the flag under the lock so that loop() cannot miss it between checking its condition and
// going to sleep. The join comes before any member is destroyed, since tasks still in the queue
// are run first and may use them. An app that was never started has no thread to join.
TestApp::~TestApp() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (uiThread_.joinable()) uiThread_.join();
}

void TestApp::setName(std::string name) {
  std::lock_guard lock(mu_);
  name_ = std::move(name);
}

std::string TestApp::name() {
  std::lock_guard lock(mu_);
  return name_;
}

// With the configuration directory "/tmp/t" and no name set, the result is "/tmp/t/Nolu"; with the
// name "Demo" it is "/tmp/t/Demo". Only this last level is created, so the configuration directory
// must exist. EEXIST counts as success, which lets the call be repeated.
Result<std::string> TestApp::userDataDir() {
  std::string dir;
  {
    std::lock_guard lock(mu_);
    if (configDir_.empty()) return fail("测试没有设置配置目录");
    dir = configDir_ + "/" + (name_.empty() ? "Nolu" : name_);
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  return dir;
}

void TestApp::registerScheme(std::string scheme, SchemeHandler handler) {
  schemes_.emplace_back(std::move(scheme), std::move(handler));
}

// For a scheme registered twice the first handler wins. The pointer leads into the vector, so a
// later registerScheme() can invalidate it; look the handler up again instead of keeping it.
const SchemeHandler* TestApp::scheme(const std::string& name) const {
  for (const auto& [n, h] : schemes_) {
    if (n == name) return &h;
  }
  return nullptr;
}

// The ready flag is tested and the function stored under one lock, the same one loop() holds when
// it sets the flag and takes the list. A function therefore lands either in that list or, once
// ready, in the task queue, and is neither lost nor run twice.
void TestApp::whenReady(std::function<void()> fn) {
  bool now;
  {
    std::lock_guard lock(mu_);
    now = ready_;
    if (!now) readyFns_.push_back(fn);
  }
  if (now) runOnUiThread(std::move(fn));
}

// Repeated calls do nothing, so a test may call start() first and run() later.
void TestApp::start() {
  std::lock_guard lock(mu_);
  if (started_) return;
  started_ = true;
  uiThread_ = std::thread([this] { loop(); });
}

// The ready functions run first, ahead of tasks that were posted before the thread started.
// Swapping them out lets them run without the lock, so they can register more or post tasks.
void TestApp::loop() {
  uiThreadId_ = std::this_thread::get_id();
  {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lock(mu_);
      ready_ = true;
      fns.swap(readyFns_);
    }
    for (auto& fn : fns) fn();
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Leaves only when the queue is empty, so stopping drains it: with three tasks waiting at
      // shutdown, all three run, and the next pass finds nothing and ends. The wait lets an empty
      // queue through only when stopping.
      if (queue_.empty()) break;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

// Returns after a quit that no listener prevented. The UI thread keeps running until the app is
// destroyed, so the blocking helpers still work after this returns.
Status TestApp::run() {
  start();
  std::unique_lock lock(mu_);
  quitDone_.wait(lock, [this] { return quitted_; });
  return {};
}

// Only posts the request, even when called on the UI thread, so the current task finishes before
// the listeners are asked. One prevented event cancels the quit; otherwise the quit listeners
// finish before run() is released.
void TestApp::quit() {
  runOnUiThread([this] {
    PreventableEvent event;
    for (auto& l : beforeQuitListeners_) l(event);
    if (event.prevent) return;
    for (auto& l : quitListeners_) l();
    std::lock_guard lock(mu_);
    quitted_ = true;
    quitDone_.notify_all();
  });
}

void TestApp::runOnUiThread(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  wake_.notify_all();
}

// Already on the UI thread, the function must run in place: posting it and waiting would block the
// only thread that could run it. From any other thread the loop must have been started, or the
// wait does not end. Callers must not hold a mutex that the function takes.
void TestApp::runOnUiThreadAndWait(std::function<void()> fn) {
  if (onUiThread()) {
    fn();
    return;
  }
  std::promise<void> done;
  runOnUiThread([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

void TestApp::openFile(std::string path) {
  runOnUiThreadAndWait([&] {
    for (auto& l : openFileListeners_) l(path);
  });
}

// The app owns the window and keeps just one. Creating another destroys the previous window, so
// pointers to it become invalid.
Window* TestApp::createWindow(const WindowOptions& options) {
  window_ = std::make_unique<TestWindow>(*this, options);
  return window_.get();
}

Status TestApp::openExternal(const std::string& url) {
  std::lock_guard lock(mu_);
  externalUrls_.push_back(url);
  return {};
}

Status TestApp::openWithDefaultApp(const std::string& path) {
  std::lock_guard lock(mu_);
  defaultAppFiles_.push_back(path);
  return {};
}

namespace {

// The handle the backend owns. The record is shared with the app, so a test can still see the tray
// after the backend has dropped it. The alive flag is written on the UI thread, where trays() and
// clickTray() also read it. Destroying the handle from another thread needs the loop to be
// running.
class TestTray : public Tray {
 public:
  TestTray(TestApp& app, std::shared_ptr<TestTrayRecord> record)
      : app_(app), record_(std::move(record)) {}
  ~TestTray() override {
    // Removed on the UI thread, as the real shell does.
    app_.runOnUiThreadAndWait([this] { record_->alive = false; });
  }

 private:
  TestApp& app_;
  std::shared_ptr<TestTrayRecord> record_;
};

}  // namespace

void TestApp::showApplication() {
  std::lock_guard lock(mu_);
  ++applicationShown_;
}

int TestApp::applicationShown() {
  std::lock_guard lock(mu_);
  return applicationShown_;
}

void TestApp::setMenu(std::vector<Menu> menuBar) {
  std::lock_guard lock(mu_);
  menuBars_.push_back(std::move(menuBar));
}

std::vector<std::vector<Menu>> TestApp::menuBars() {
  std::lock_guard lock(mu_);
  return menuBars_;
}

// Looks only at the bar installed last. The callback is copied out and run after the lock is
// released, because it may well install a new menu, which takes the same lock. If several
// clickable items share both labels, the last one is clicked.
bool TestApp::clickMenu(const std::string& menu, const std::string& item) {
  std::function<void()> click;
  {
    std::lock_guard lock(mu_);
    if (menuBars_.empty()) return false;
    for (const auto& m : menuBars_.back()) {
      if (m.label != menu) continue;
      for (const auto& i : m.items) {
        if (i.label == item && !i.separator && i.enabled && i.click) click = i.click;
      }
    }
  }
  if (!click) return false;
  runOnUiThreadAndWait(click);
  return true;
}

Result<std::unique_ptr<Tray>> TestApp::createTray(TrayOptions options) {
  std::shared_ptr<TestTrayRecord> record;
  {
    std::lock_guard lock(mu_);
    if (!trayFailure_.empty()) return fail(trayFailure_);
    record = std::make_shared<TestTrayRecord>(TestTrayRecord{std::move(options)});
    trays_.push_back(record);
  }
  return std::unique_ptr<Tray>(std::make_unique<TestTray>(*this, record));
}

bool TestApp::trayAvailable() {
  std::lock_guard lock(mu_);
  return trayAvailable_;
}

void TestApp::onTrayAvailabilityChange(std::function<void(bool available)> listener) {
  std::lock_guard lock(mu_);
  trayListeners_.push_back(std::move(listener));
}

// Stores the new state before telling anyone, so a listener that calls trayAvailable() sees it.
// The listeners are copied and called without the lock; one added during the round is first called
// at the next change. Setting the same value again also notifies them.
void TestApp::setTrayAvailable(bool available) {
  runOnUiThreadAndWait([&] {
    std::vector<std::function<void(bool)>> listeners;
    {
      std::lock_guard lock(mu_);
      trayAvailable_ = available;
      listeners = trayListeners_;
    }
    for (auto& l : listeners) l(available);
  });
}

void TestApp::failTraysWith(std::string message) {
  std::lock_guard lock(mu_);
  trayFailure_ = std::move(message);
}

// Returns copies made on the UI thread, so they do not change when a tray is destroyed later.
std::vector<TestTrayRecord> TestApp::trays() {
  std::vector<TestTrayRecord> out;
  runOnUiThreadAndWait([&] {
    std::lock_guard lock(mu_);
    for (const auto& t : trays_) out.push_back(*t);
  });
  return out;
}

int TestApp::liveTrays() {
  int n = 0;
  for (const auto& t : trays()) n += t.alive ? 1 : 0;
  return n;
}

// If several trays are alive, the newest is used, and the first matching item in its menu is
// clicked. The local shared pointer keeps the record while the callback runs, even if the callback
// destroys the tray. The result is set only after the callback has returned.
bool TestApp::clickTray(const std::string& label) {
  bool clicked = false;
  runOnUiThreadAndWait([&] {
    std::shared_ptr<TestTrayRecord> live;
    {
      std::lock_guard lock(mu_);
      for (const auto& t : trays_) {
        if (t->alive) live = t;
      }
    }
    if (!live) return;
    for (const auto& item : live->options.menu) {
      if (item.label == label && !item.separator && item.click) {
        item.click();
        clicked = true;
        return;
      }
    }
  });
  return clicked;
}

void TestApp::showItemInFolder(const std::string& path) {
  std::lock_guard lock(mu_);
  revealed_.push_back(path);
}

void TestApp::addRecentDocument(const std::string& path) {
  std::lock_guard lock(mu_);
  recent_.push_back(path);
}

// A scripted failure returns before the list or the counter is touched, so recentClears() counts
// successful clears only.
Status TestApp::clearRecentDocuments() {
  std::lock_guard lock(mu_);
  if (!recentClearFailure_.empty()) return fail(recentClearFailure_);
  recent_.clear();
  ++recentClears_;
  return {};
}

void TestApp::failRecentClearsWith(std::string message) {
  std::lock_guard lock(mu_);
  recentClearFailure_ = std::move(message);
}

std::vector<std::string> TestApp::recentDocuments() {
  std::lock_guard lock(mu_);
  return recent_;
}

int TestApp::recentClears() {
  std::lock_guard lock(mu_);
  return recentClears_;
}

std::vector<std::string> TestApp::externalUrls() {
  std::lock_guard lock(mu_);
  return externalUrls_;
}

std::vector<std::string> TestApp::filesOpenedWithDefaultApp() {
  std::lock_guard lock(mu_);
  return defaultAppFiles_;
}

std::vector<std::string> TestApp::revealedPaths() {
  std::lock_guard lock(mu_);
  return revealed_;
}

// Unless a failure is scripted, this is a real inotify watch on a real file, so tests see actual
// file system events. The lock covers just the check and is released before the watch is set up.
Result<std::unique_ptr<FileWatcher>> TestApp::watchFile(const std::string& path,
                                                        const WatchOptions& options) {
  {
    std::lock_guard lock(mu_);
    if (!watchFailure_.empty()) return fail(watchFailure_);
  }
  return watchWithInotify(path, options);
}

// ---- update windows ----------------------------------------------------------

class TestUpdateWindow : public UpdateWindow {
 public:
  explicit TestUpdateWindow(std::shared_ptr<TestUpdateWindowRecord> record)
      : record_(std::move(record)) {}
  // An explicit close() followed by destruction is harmless, as the flag is merely set again.
  // Neither calls the closed listeners; those are reserved for closeByUser().
  ~TestUpdateWindow() override { close(); }

  void show(const UpdateView& view) override {
    change([&] { record_->views_.push_back(view); });
  }
  void resize(int width, int height) override {
    change([&] { record_->sizes_.emplace_back(width, height); });
  }
  void bringForward() override {
    change([&] { ++record_->forwards_; });
  }
  void close() override {
    change([&] { record_->closed_ = true; });
  }
  void onAnswer(std::function<void(const UpdateAnswer&)> l) override {
    change([&] { record_->answerListeners_.push_back(std::move(l)); });
  }
  void onClosed(std::function<void()> l) override {
    change([&] { record_->closedListeners_.push_back(std::move(l)); });
  }
  void onSizeRequest(std::function<void(int, int)> l) override {
    change([&] { record_->sizeListeners_.push_back(std::move(l)); });
  }

 private:
  // Every change goes through here so that none forgets the lock or the notification that
  // waitForView() and waitUntilClosed() depend on. The notification comes after the unlock, so a
  // woken waiter can take the mutex straight away.
  template <class F>
  void change(F f) {
    {
      std::lock_guard lock(record_->mu_);
      f();
    }
    record_->changed_.notify_all();
  }

  std::shared_ptr<TestUpdateWindowRecord> record_;
};

std::vector<UpdateView> TestUpdateWindowRecord::views() {
  std::lock_guard lock(mu_);
  return views_;
}

std::optional<UpdateView> TestUpdateWindowRecord::view() {
  std::lock_guard lock(mu_);
  if (views_.empty()) return std::nullopt;
  return views_.back();
}

std::vector<std::pair<int, int>> TestUpdateWindowRecord::sizes() {
  std::lock_guard lock(mu_);
  return sizes_;
}

int TestUpdateWindowRecord::forwards() {
  std::lock_guard lock(mu_);
  return forwards_;
}

// Also true after closeByUser(), not only when the backend closed the window.
bool TestUpdateWindowRecord::closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

// Looks at the latest view only. If a view of the wanted kind was already replaced by another
// before this thread checked, the wait goes on.
bool TestUpdateWindowRecord::waitForView(UpdateViewKind kind, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout,
                           [&] { return !views_.empty() && views_.back().kind == kind; });
}

bool TestUpdateWindowRecord::waitUntilClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

// Does nothing once the window is closed. The listeners are copied and called without the lock,
// because a typical answer makes the backend show another view or close the window, and both lock
// this record.
void TestUpdateWindowRecord::answer(int prompt, const std::string& button, bool checked) {
  app_.runOnUiThreadAndWait([&] {
    std::vector<std::function<void(const UpdateAnswer&)>> listeners;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      listeners = answerListeners_;
    }
    for (auto& l : listeners) l(UpdateAnswer{prompt, button, checked});
  });
}

// Before any view was shown, or when the view has no check box, the box counts as unchecked. The
// prompt number is taken from the latest view, or is 0 if there is none.
void TestUpdateWindowRecord::press(const std::string& button) {
  const auto shown = view();
  pressChecked(button, shown && shown->checkbox ? shown->checkbox->checked : false);
}

void TestUpdateWindowRecord::pressChecked(const std::string& button, bool checked) {
  const auto shown = view();
  answer(shown ? shown->prompt : 0, button, checked);
}

// The window is marked closed before the listeners run, so a second call returns early and they
// hear of it once. Threads in waitUntilClosed() may wake while the listeners are still running.
void TestUpdateWindowRecord::closeByUser() {
  app_.runOnUiThreadAndWait([&] {
    std::vector<std::function<void()>> listeners;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      listeners = closedListeners_;
    }
    changed_.notify_all();
    for (auto& l : listeners) l();
  });
}

void TestUpdateWindowRecord::requestSize(int width, int height) {
  app_.runOnUiThreadAndWait([&] {
    std::vector<std::function<void(int, int)>> listeners;
    {
      std::lock_guard lock(mu_);
      listeners = sizeListeners_;
    }
    for (auto& l : listeners) l(width, height);
  });
}

// The record is stored before the handle is returned, so a test woken by waitForUpdateWindows()
// finds it in updateWindows(). The app keeps its share for good, which lets a test examine windows
// the backend has already destroyed.
std::unique_ptr<UpdateWindow> TestApp::createUpdateWindow() {
  auto record = std::make_shared<TestUpdateWindowRecord>(*this);
  {
    std::lock_guard lock(mu_);
    updateWindows_.push_back(record);
  }
  updateWindowMade_.notify_all();
  return std::make_unique<TestUpdateWindow>(record);
}

std::vector<std::shared_ptr<TestUpdateWindowRecord>> TestApp::updateWindows() {
  std::lock_guard lock(mu_);
  return updateWindows_;
}

// Shares mu_ with the task queue but waits on its own condition variable, so posting UI tasks does
// not wake it. Windows already destroyed still count.
bool TestApp::waitForUpdateWindows(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return updateWindowMade_.wait_for(lock, timeout, [&] { return updateWindows_.size() >= count; });
}

void TestApp::onWake(std::function<void()> l) {
  std::lock_guard lock(mu_);
  wakeListeners_.push_back(std::move(l));
}

// Unrelated to wake_, which only rouses loop(). The listeners are copied first, so one of them may
// register another without disturbing the round.
void TestApp::wake() {
  runOnUiThreadAndWait([this] {
    std::vector<std::function<void()>> listeners;
    {
      std::lock_guard lock(mu_);
      listeners = wakeListeners_;
    }
    for (auto& l : listeners) l();
  });
}

// Only notes the executable; no process is started and the app keeps running.
Status TestApp::relaunch(const std::string& executable) {
  std::lock_guard lock(mu_);
  relaunches_.push_back(executable);
  return {};
}

std::vector<std::string> TestApp::relaunches() {
  std::lock_guard lock(mu_);
  return relaunches_;
}

}  // namespace nolu::shell::testing
