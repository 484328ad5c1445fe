// The Reader's recovery-draft operations over the store of the user-data
// directory.
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "base/paths.h"
#include "base/utf8.h"
#include "reader/reader.h"

namespace nolu {

Result<RecoveryStore> Reader::recoveryStore() {
  auto dir = app.userDataDir();
  if (!dir) return dir.error();
  return RecoveryStore(paths::join(*dir, "recovery"));
}

std::string Reader::RecoveryKey() {
  std::shared_lock lock(mu);
  return recoveryKey;
}

Result<std::optional<RecoveryDraft>> Reader::ActiveDraft() {
  // Like the listing, holds no operation lock: a draft is replaced by a
  // rename, so it reads whole in its old or its new form, and the page's
  // start never waits for an open or a save.
  std::string key;
  {
    std::shared_lock lock(mu);
    if (closed) return std::optional<RecoveryDraft>{};
    key = recoveryKey;
  }
  if (key.empty()) return std::optional<RecoveryDraft>{};
  auto store = recoveryStore();
  if (!store) return store.error();
  auto file = store->path(key);
  if (!file) return file.error();
  // Only a file known to be missing means no draft; anything else is for
  // the read to tell.
  std::error_code ec;
  if (!std::filesystem::exists(*file, ec) && !ec) return std::optional<RecoveryDraft>{};
  auto draft = store->get(key);
  if (!draft) return draft.error();
  return std::optional<RecoveryDraft>(std::move(draft).value());
}

Status Reader::SyncRecovery(std::string key, std::string name, std::string text, bool keep) {
  std::lock_guard op(opMu);
  std::string originalPath;
  {
    std::shared_lock lock(mu);
    // A call that was sent before a load, reset or discard changed the key
    // must not bring back the draft that was just deleted.
    if (key.empty() || key != recoveryKey || closed) return {};
    if (doc) originalPath = doc->Path;
  }
  auto store = recoveryStore();
  if (!store) return store.error();
  if (!keep) return store->remove(key);
  // Text from the page can carry lone surrogates, which are no UTF-8; the
  // store would refuse them too, but with a message about the size.
  if (!utf8::valid(text)) return fail(kDraftNotUtf8);
  RecoveryDraft draft;
  draft.ID = std::move(key);
  draft.Name = std::move(name);
  draft.OriginalPath = std::move(originalPath);
  draft.Markdown = std::move(text);
  return store->put(std::move(draft));
}

Result<std::vector<RecoveryDraft>> Reader::RecoveryDrafts() {
  // Holds no lock of the Reader: reading every draft, each up to the size
  // limit, must not stall opens, saves and syncs. Drafts are replaced by a
  // rename, so each is read whole in its old or its new form, and one deleted
  // meanwhile is left out by the listing.
  auto store = recoveryStore();
  if (!store) return store.error();
  return store->list();
}

Status Reader::DeleteRecovery(std::string id) {
  std::lock_guard op(opMu);
  {
    std::shared_lock lock(mu);
    if (!recoveryKey.empty() && id == recoveryKey) return fail(kActiveDraftNotDeletable);
  }
  auto store = recoveryStore();
  if (!store) return store.error();
  return store->remove(id);
}

Result<std::optional<RecoveryDraft>> Reader::RestoreRecovery(std::string id) {
  auto store = recoveryStore();
  if (!store) return store.error();
  auto draft = store->get(id);
  if (!draft) return draft.error();
  if (!Reset("")) return std::optional<RecoveryDraft>{};

  std::lock_guard op(opMu);
  if (auto written = store->put(*draft); !written) return written.error();
  {
    std::unique_lock lock(mu);
    recoveryKey = draft->ID;
  }
  return std::optional<RecoveryDraft>(std::move(draft).value());
}

void Reader::discardActiveRecovery() {
  std::lock_guard op(opMu);
  dropRecovery();
  std::unique_lock lock(mu);
  recoveryKey.clear();
}

void Reader::dropRecovery() {
  std::string key;
  {
    std::shared_lock lock(mu);
    key = recoveryKey;
  }
  if (key.empty()) return;
  auto store = recoveryStore();
  Status removed = store ? store->remove(key) : Status(store.error());
  if (!removed) showError(kStaleDraftNotCleaned + removed.message());
}

}  // namespace nolu
