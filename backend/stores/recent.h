// Recent documents: the last twelve loaded documents, newest first, in
// "recent.json" in the user-data directory.
#pragma once

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/timestamps.h"

namespace nolu {

inline constexpr char kRecentFileName[] = "recent.json";
inline constexpr std::size_t kMaxRecentDocuments = 12;
// The most of "recent.json" that is read. Twelve entries of the longest paths,
// every byte written as a six-byte escape, stay well below it; a larger file is
// not one this program wrote and is refused like a damaged one.
inline constexpr std::size_t kMaxRecentFileBytes = 1024 * 1024;
inline constexpr char kNotInRecent[] = "此文件已不在最近文档中，请重新选择文件";
inline constexpr char kRecentFileTooLarge[] = "最近文档记录超过 1 MB，无法读取";

struct RecentDocument {
  std::string Path;
  std::string Name;
  std::string OpenedAt;
  // Computed on every read; never stored as true.
  bool Missing = false;
};

// Four keys in field order.
void writeJson(json::Writer& w, const RecentDocument& entry);

// The list kept in one file. Nothing is cached: every operation reads the file
// and, when it changes the list, writes it back, all under the store's own
// lock, so a load's recording and a removal from the page never lose each
// other's change.
class RecentStore {
 public:
  explicit RecentStore(std::string file) : file_(std::move(file)) {}
  RecentStore(const RecentStore&) = delete;
  RecentStore& operator=(const RecentStore&) = delete;

  const std::string& file() const { return file_; }

  // Puts the path at the top with the current time.
  Status add(const std::string& path);
  // The entries with Missing computed now.
  Result<std::vector<RecentDocument>> list();
  // Removes the path's entry; an empty path writes an empty list without
  // reading the old file, which also replaces a damaged one.
  Status remove(const std::string& path);

 private:
  Result<std::vector<RecentDocument>> read();
  Status write(const std::vector<RecentDocument>& entries);

  std::string file_;
  std::mutex mu_;
};

// Decodes the text of a recent-documents file: one JSON array of entries, keys
// matched regardless of letter case, at most the first twelve kept.
Result<std::vector<RecentDocument>> decodeRecentDocuments(std::string_view text);

}  // namespace nolu
