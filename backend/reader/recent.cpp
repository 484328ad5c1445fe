// The Reader's recent-documents operations, and the recording of every loaded
// document in the system's list and in the store of the user-data directory.
#include <cstdio>
#include <mutex>

#include "base/paths.h"
#include "reader/reader.h"

namespace nolu {

Result<RecentStore*> Reader::historyStore() {
  std::call_once(historyOnce, [this] {
    auto dir = app.userDataDir();
    if (dir) {
      history = std::make_unique<RecentStore>(paths::join(*dir, kRecentFileName));
    } else {
      historyErr = dir.error();
    }
  });
  if (!history) return *historyErr;
  return history.get();
}

Result<std::vector<RecentDocument>> Reader::Recent() {
  auto store = historyStore();
  if (!store) return store.error();
  return (*store)->list();
}

Result<MaybeDocument> Reader::OpenRecent(std::string path) {
  auto entries = Recent();
  if (!entries) return entries.error();
  for (const auto& e : *entries) {
    if (e.Path == path) return openPath(path);
  }
  return fail(kNotInRecent);
}

Status Reader::RemoveRecent(std::string path) {
  auto store = historyStore();
  if (!store) return store.error();
  return (*store)->remove(path);
}

Status Reader::ClearRecent() {
  if (auto cleared = RemoveRecent(""); !cleared) return cleared;
  // Our own list stays empty when the system's cannot be cleared; the page
  // learns of the system's failure alone.
  return app.clearRecentDocuments();
}

void Reader::recordRecent(const std::string& path) {
  app.addRecentDocument(path);
  auto store = historyStore();
  if (!store) return;
  if (auto added = (*store)->add(path); !added) {
    std::fprintf(stderr, "recent documents: %s\n", added.message().c_str());
  }
}

}  // namespace nolu
