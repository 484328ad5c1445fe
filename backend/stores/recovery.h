// Recovery drafts: one small JSON file per draft of unsaved edits in the
// "recovery" directory of the user-data directory, so that edits survive a
// crash, a forced end of the process or a power loss.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timestamps.h"

namespace nolu {

// The largest draft text, the same bound as a document's.
inline constexpr std::size_t kMaxDraftBytes = 8 * 1024 * 1024;
// How much of a draft file is read at most: room for the largest text with
// every byte written as a six-byte \u escape, and the other fields.
inline constexpr std::size_t kMaxDraftFileBytes = 48 * 1024 * 1024 + 4 * 1024;

inline constexpr char kInvalidDraftId[] = "无效的草稿编号";
inline constexpr char kDraftTooLarge[] = "恢复副本必须是 8 MB 以内的 UTF-8 文本";
inline constexpr char kDraftNotUtf8[] = "草稿内容不是有效的 UTF-8 编码，未写入草稿";
inline constexpr char kDraftIncomplete[] = "恢复副本不完整";
inline constexpr char kUnreadableDraftName[] = "无法读取的草稿";
inline constexpr char kUnreadableDraftError[] = "恢复副本损坏，原文件不受影响";
inline constexpr char kActiveDraftNotDeletable[] = "当前编辑的恢复副本不能删除，请先保存或离开文档";
inline constexpr char kStaleDraftNotCleaned[] = "旧恢复副本未能清理：";
inline constexpr char kUntitledDraftName[] = "未命名.md";

struct RecoveryDraft {
  std::string ID;
  std::string Name;
  std::string OriginalPath;
  std::string Markdown;  // empty in list results
  std::string UpdatedAt;
  std::string Error;  // set only on list entries that failed to read
};

// Six string keys in field order.
void writeJson(json::Writer& w, const RecoveryDraft& draft);

// 10 to 80 ASCII letters, digits, "_" or "-": nothing that could name a path
// outside the recovery directory.
bool validDraftId(std::string_view id);

// The name a draft is listed under: the last element of the name given, or
// "未命名.md" when that is 256 bytes or longer.
std::string draftName(std::string_view name);

// The drafts of one recovery directory. Callers serialise writes (the
// Reader's operation lock); a listing may run beside them, since every draft
// is replaced whole by a rename. The store holds no state but the path.
class RecoveryStore {
 public:
  explicit RecoveryStore(std::string dir) : dir_(std::move(dir)) {}

  const std::string& dir() const { return dir_; }
  // The draft file's path; the id is checked before any path is formed.
  Result<std::string> path(std::string_view id) const;
  // Writes the draft with its name reduced and the current time stamped.
  Status put(RecoveryDraft draft) const;
  Result<RecoveryDraft> get(std::string_view id) const;
  // A missing file counts as removed.
  Status remove(std::string_view id) const;
  // Every draft without its text, newest first; drafts that fail to read are
  // listed as placeholders so one damaged file never hides the others. A
  // draft deleted after the directory was read is left out.
  Result<std::vector<RecoveryDraft>> list() const;

 private:
  std::string dir_;
};

namespace recovery_testing {

// Runs fn in every later listing once the directory has been read, before the
// drafts are; an empty fn removes it.
void whileListing(std::function<void()> fn);

}  // namespace recovery_testing

}  // namespace nolu
