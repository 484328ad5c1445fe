// The Reader: the backend's one service object. It holds the current document
// and everything that belongs to it, and every bound operation of the page.
//
// Locks: opMu serialises everything that changes the current document or
// touches document and draft files, except listing drafts, which only reads
// them; mu guards the fields below it for short reads and writes. Order: opMu
// before mu, never the reverse. No dialog is shown while either is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"
#include "document/document.h"
#include "shell/shell.h"
#include "stores/recent.h"
#include "stores/recovery.h"
#include "updates/updater.h"

namespace nolu {

using MaybeDocument = std::optional<Document>;

class Reader {
 public:
  explicit Reader(shell::App& app);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // ---- bound operations: documents ----
  MaybeDocument Current();
  Result<MaybeDocument> Open(shell::CallContext context);
  Result<MaybeDocument> Reload();
  Result<MaybeDocument> OpenRelative(std::string link);
  // Opens again, for going back and forth, a document loaded in this run;
  // the page can name no other path.
  Result<MaybeDocument> OpenVisited(std::string path);
  void SetDirty(bool dirty);
  // Lets the document go once unsaved edits may go; afterSave is the page
  // command that carries on when the user chose to save them first.
  bool Reset(std::string afterSave);

  // ---- bound operations: shell actions ----
  Status OpenExternal(std::string url);
  // The name of the file of an openable kind (a picture, PDF, plain text or
  // office file) beneath the root that a link of the document names; the
  // page asks with it before OpenLinkedFile.
  Result<std::string> LinkedFile(std::string link);
  // Opens that file in the desktop's default application for its kind.
  Status OpenLinkedFile(std::string link);
  // Hands the main window's page to the system's print dialog.
  void PrintDocument();
  // Shows the current document's file, selected, in the file manager.
  Status RevealFile();
  // Asks where to put a PDF of the main window's page and writes it there;
  // the path written, empty when the user cancelled.
  Result<std::string> ExportPDF(shell::CallContext context, std::string name, bool landscape);
  // The main window's page as PDF bytes: A4, 0.55 in margins, backgrounds.
  Result<std::string> pdfBytes(bool landscape);

  // ---- bound operations: updates (updates.cpp; the updater is in updates/) ----
  ::nolu::UpdateStatus UpdateStatus();
  // Starts a user-initiated check on a task of its own and returns at once.
  void CheckForUpdates();
  // The menu bar's update item: a check where updates can run; elsewhere the
  // page's settings section that says why (the command "updates").
  void checkForUpdatesFromMenu();
  // Stores the choice and computes the schedule again.
  void SetAutomaticUpdatesCheck(bool enabled);
  // Replaces the updater with one on these options; before start-up ends.
  void setupUpdater(UpdaterOptions options);
  Updater& updater() { return *updates; }
  // The executable to start again once the quit has happened, when a relaunch
  // was asked for and its quit was not declined.
  std::optional<std::string> relaunchPath();

  // ---- the window's lifecycle, background mode and the tray (desktop.cpp) ----
  // Brings the main window forward: shown, restored when minimised, focused.
  // The one way any part of the program does that.
  void ShowWindow();
  // A command item of the menu bar was chosen: the window comes forward, then
  // the page receives the id.
  void menuCommand(const std::string& id);
  // The stored choice; it applies only while TrayAvailable().
  bool BackgroundMode();
  // Whether the desktop has a tray host. Without one, closing the window
  // quits as with background mode off; the page hears each change as the
  // event "tray-availability".
  bool TrayAvailable();
  // Turns background mode on (the tray shown, closing the window hides it)
  // or off, and stores the choice. Concurrent calls run one after another.
  Status SetBackgroundMode(bool enabled);
  // Installs the close, closed, quit and reopen handlers; once, on the UI
  // thread, right after the window exists.
  void configureLifecycle();
  // Turns background mode on when the stored choice says so; a failure is a
  // notice and leaves the mode off. Runs on a task, never on the UI thread:
  // making the tray waits for the UI thread while holding desktop.mu.
  void restoreBackgroundMode();
  // The quit is going ahead: drops the active draft when the user chose to
  // discard unsaved edits, then closes the Reader.
  void finishQuit();
  Result<std::string> preferencePath();
  // Uses this preferences file instead of the one in the user-data directory.
  void setPreferencePath(std::string path) { desktop.settingsPath = std::move(path); }

  // ---- saving (reader.cpp), the resource root and the asset scheme's
  // handler (resources.cpp) ----
  // Writes the editor's text, based on the document of that revision, to the
  // document's file (or to a chosen one when saveAs) and loads the result.
  Result<MaybeDocument> Save(shell::CallContext context, std::string text, std::int64_t revision,
                             bool saveAs);
  Result<MaybeDocument> ChooseResourceRoot(shell::CallContext context);
  Result<MaybeDocument> ResetResourceRoot();
  Result<Document> setResourceRoot(const std::string& directory, const std::string& documentPath);
  // Serves a localasset request from the current folder under the current
  // token, read together.
  shell::SchemeResponse serveAsset(const shell::SchemeRequest& request);

  // ---- recovery drafts (recovery.cpp) ----
  std::string RecoveryKey();
  // The draft of the active key as the disk holds it, none when there is
  // none: a page that starts again after its process ended takes its unsaved
  // edits back from it.
  Result<std::optional<RecoveryDraft>> ActiveDraft();
  // Writes (keep) or deletes the draft of the active key; a call with any
  // other key is dropped without touching the disk.
  Status SyncRecovery(std::string key, std::string name, std::string text, bool keep);
  Result<std::vector<RecoveryDraft>> RecoveryDrafts();
  Status DeleteRecovery(std::string id);
  // Lets the document go and makes the draft the editor's; none when the user
  // kept unsaved edits.
  Result<std::optional<RecoveryDraft>> RestoreRecovery(std::string id);
  // Deletes the active draft and clears the key (quit and window close).
  void discardActiveRecovery();
  Result<RecoveryStore> recoveryStore();

  // ---- recent documents (recent.cpp) ----
  Result<std::vector<RecentDocument>> Recent();
  Result<MaybeDocument> OpenRecent(std::string path);
  Status RemoveRecent(std::string path);
  // Empties our list, then the system's. When the system's cannot be cleared
  // that error is returned, and our list stays empty.
  Status ClearRecent();
  // The one store of the run, or why it could not be made.
  Result<RecentStore*> historyStore();

  // ---- used by the entry point and other units ----
  Result<MaybeDocument> openPath(const std::string& path);
  // Asks about unsaved edits, naming the document; true when the caller may
  // drop them (there are none, or the user chose 放弃更改). 保存 asks the
  // page to save (the event "save-requested") and answers false; afterSave
  // runs, on a task, once that save has succeeded and the page has reported
  // its edits saved.
  bool confirmDiscard(std::function<void()> afterSave);
  void showError(const std::string& message);
  void close();
  // Stores the main window; called once, before the window-ready signal.
  void setWindow(shell::Window* window) { win.store(window); }
  shell::Window* window() const { return win.load(); }

 private:
  Result<Document> loadPath(const std::string& path, bool replaceDraft);
  Result<MaybeDocument> saveText(shell::CallContext context, std::string text,
                                 std::int64_t revision, bool saveAs);
  MaybeDocument refresh();
  void watch(std::stop_token stop, std::unique_ptr<shell::FileWatcher> watcher,
             std::int64_t generation);
  // Runs watch on a task of its own, counted for the destructor.
  void follow(std::stop_token stop, std::unique_ptr<shell::FileWatcher> watcher,
              std::int64_t generation);
  // Starts watching the current document again when it is no longer
  // watched; a watch that cannot start is the document's warning. The caller
  // holds opMu.
  void followAgain();
  void publish(const Document& document);
  // Stamps the next revision into the record and stores it as the current
  // document; the caller holds opMu.
  void store(Document& document);
  // Deletes the draft of the active key; failures become a notice. The caller
  // holds opMu; takes only the read side of mu.
  void dropRecovery();
  // Adds a loaded document to the system's recent list and to the store.
  void recordRecent(const std::string& path);
  // Where file dialogs start: the shown document's folder, else the last
  // folder used; empty when neither is known.
  std::string dialogFolder();
  void rememberFolderOf(const std::string& path);

  shell::App& app;

  // The recent-documents store, made on first use.
  std::once_flag historyOnce;
  std::unique_ptr<RecentStore> history;
  std::optional<Error> historyErr;

  std::mutex opMu;
  std::shared_mutex mu;
  MaybeDocument doc;
  std::string folder;
  std::string token;
  std::string resourceRoot;
  std::int64_t revision = 0;
  std::int64_t generation = 0;
  std::optional<std::stop_source> cancel;
  std::atomic<shell::Window*> win{nullptr};
  bool closed = false;
  bool dirty = false;
  std::string recoveryKey;
  // The resolved paths of every document loaded in this run.
  std::set<std::string> visited;
  // The folder of the file last opened, saved or exported, or chosen in a
  // dialog; where dialogs start when no document is shown.
  std::string lastFolder;
  // What carries on once the save the user chose in the unsaved-edits
  // question has succeeded and the page reports its edits saved; dropped by
  // any save that does not succeed.
  std::function<void()> afterSave;
  bool afterSaveReady = false;

  // Background mode and the tray. Lock order: desktop.mu before mu, never
  // the reverse. background, quitting and discardOnQuit are guarded by mu;
  // tray by desktop.mu.
  struct DesktopState {
    std::mutex mu;
    bool background = false;
    bool quitting = false;
    bool discardOnQuit = false;
    std::unique_ptr<shell::Tray> tray;
    std::string settingsPath;
    // Guarded by mu: set when the updater asks for a relaunch, cleared when
    // the quit is declined.
    std::optional<std::string> relaunch;
  } desktop;
  // Asks for the quit after which executable is started again.
  void relaunchAfterQuit(const std::string& executable);
  void closeRequested(shell::PreventableEvent& event);
  void quitRequested(shell::PreventableEvent& event);
  shell::TrayOptions trayOptions();

  // Its tasks use the Reader: the destructor ends it first.
  std::unique_ptr<Updater> updates;

  // Watch tasks still running; the destructor waits for them.
  std::mutex watchersMu;
  std::condition_variable watchersDone;
  int watchers = 0;
};

// 26 characters of the RFC 4648 base32 alphabet from the system's secure
// random source.
std::string newDocumentToken();

}  // namespace nolu
