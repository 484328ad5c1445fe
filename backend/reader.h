// The Reader: the backend's one service object. It holds the current document
// and everything that belongs to it, and every bound operation of the page.
//
// Locks: opMu serialises everything that changes the current document or
// touches document and draft files; mu guards the fields below it for short
// reads and writes. Order: opMu before mu, never the reverse. No dialog is
// shown while either is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>

#include "document.h"
#include "result.h"
#include "shell/shell.h"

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
  void SetDirty(bool dirty);
  bool Reset();

  // ---- bound operations: shell actions ----
  Status OpenExternal(std::string url);

  // ---- used by the entry point and other units ----
  Result<MaybeDocument> openPath(const std::string& path);
  bool confirmDiscard();
  void showError(const std::string& message);
  void close();
  // Stores the main window; called once, before the window-ready signal.
  void setWindow(shell::Window* window) { win.store(window); }
  shell::Window* window() const { return win.load(); }

 private:
  Result<Document> loadPath(const std::string& path, bool replaceDraft);
  MaybeDocument refresh();
  void watch(std::stop_token stop, std::unique_ptr<shell::FileWatcher> watcher,
             std::int64_t generation);
  void publish(const Document& document);
  // Stamps the next revision into the record and stores it as the current
  // document; the caller holds opMu.
  void store(Document& document);

  shell::App& app;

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

  // Watch tasks still running; the destructor waits for them.
  std::mutex watchersMu;
  std::condition_variable watchersDone;
  int watchers = 0;
};

// 26 characters of the RFC 4648 base32 alphabet from the system's secure
// random source.
std::string newDocumentToken();

}  // namespace nolu
