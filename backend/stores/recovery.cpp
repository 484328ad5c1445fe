#include "stores/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <utility>

#include "base/paths.h"
#include "base/system_error.h"
#include "base/utf8.h"

namespace nolu {

namespace {

// Compiled once when the program starts, not on every check.
const std::regex kDraftIdPattern("^[A-Za-z0-9_-]{10,80}$");

std::mutex listingHookMu;
std::function<void()> listingHook;

void runListingHook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(listingHookMu);
    hook = listingHook;
  }
  if (hook) hook();
}

}  // namespace

namespace recovery_testing {

void whileListing(std::function<void()> fn) {
  std::lock_guard lock(listingHookMu);
  listingHook = std::move(fn);
}

}  // namespace recovery_testing

namespace {

// Decodes the first JSON value of the bytes into a draft without building a
// tree: a file of deeply nested arrays costs no memory beyond its own bytes.
// Keys match regardless of letter case, other keys are skipped, null leaves a
// field empty, and any other type than a string fails.
class DraftReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit DraftReader(RecoveryDraft& draft) : draft_(draft) {}

  const std::string& failure() const { return failure_; }

  bool null() override { return scalar(true); }
  bool boolean(bool) override { return scalar(false); }
  bool number_integer(number_integer_t) override { return scalar(false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(false); }
  bool binary(binary_t&) override { return scalar(false); }
  bool string(string_t& value) override {
    if (depth_ == 0) return wrongType();
    if (depth_ == 1 && field_) *field_ = std::move(value);
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 1 && field_) return wrongType();
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) field_ = fieldFor(name);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ <= 1 && (depth_ == 0 || field_)) return wrongType();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    failure_ = e.what();
    return false;
  }

 private:
  // A top-level null decodes to an empty draft, as a missing object would.
  bool scalar(bool isNull) {
    if (depth_ == 0) return isNull ? true : wrongType();
    if (depth_ == 1 && field_ && !isNull) return wrongType();
    return true;
  }

  bool wrongType() {
    failure_ = "恢复副本格式不正确";
    return false;
  }

  std::string* fieldFor(const std::string& name) {
    std::pair<const char*, std::string*> fields[] = {
        {"id", &draft_.ID},
        {"name", &draft_.Name},
        {"originalPath", &draft_.OriginalPath},
        {"markdown", &draft_.Markdown},
        {"updatedAt", &draft_.UpdatedAt},
        {"error", &draft_.Error},
    };
    for (const auto& [key, field] : fields) {
      if (name == key) return field;
    }
    for (const auto& [key, field] : fields) {
      if (utf8::equalFoldAscii(name, key)) return field;
    }
    return nullptr;
  }

  RecoveryDraft& draft_;
  std::string failure_;
  std::string* field_ = nullptr;  // the field of the key being read at depth 1
  int depth_ = 0;
};

}  // namespace

void writeJson(json::Writer& w, const RecoveryDraft& d) {
  w.beginObject();
  w.key("id").string(d.ID);
  w.key("name").string(d.Name);
  w.key("originalPath").string(d.OriginalPath);
  w.key("markdown").string(d.Markdown);
  w.key("updatedAt").string(d.UpdatedAt);
  w.key("error").string(d.Error);
  w.endObject();
}

bool validDraftId(std::string_view id) {
  // The length check keeps the pattern from scanning long input at all.
  if (id.size() < 10 || id.size() > 80) return false;
  return std::regex_match(id.begin(), id.end(), kDraftIdPattern);
}

std::string draftName(std::string_view name) {
  std::string base = paths::base(name);
  if (base.size() >= 256) return kUntitledDraftName;
  return base;
}

Result<std::string> RecoveryStore::path(std::string_view id) const {
  if (!validDraftId(id)) return fail(kInvalidDraftId);
  return dir_ + "/" + std::string(id) + ".json";
}

Status RecoveryStore::put(RecoveryDraft draft) const {
  auto file = path(draft.ID);
  if (!file) return file.error();
  if (draft.Markdown.size() > kMaxDraftBytes || !utf8::valid(draft.Markdown))
    return fail(kDraftTooLarge);
  if (auto made = makeDirectories(dir_); !made) return made;
  draft.Name = draftName(draft.Name);
  std::timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  draft.UpdatedAt = utcTimestamp(now.tv_sec, now.tv_nsec);
  draft.Error.clear();
  return writeFileAtomically(dir_, *file, json::encode(draft), AtomicWrite(".recovery-"));
}

Result<RecoveryDraft> RecoveryStore::get(std::string_view id) const {
  auto file = path(id);
  if (!file) return file.error();
  auto bytes = readRegularFile(*file, kMaxDraftFileBytes);
  if (!bytes) return bytes.error();

  RecoveryDraft draft;
  DraftReader reader(draft);
  const std::string& b = *bytes;
  if (!nlohmann::json::sax_parse(b.data(), b.data() + b.size(), &reader,
                                 nlohmann::json::input_format_t::json,
                                 /*strict=*/false)) {
    return fail(reader.failure().empty() ? std::string(kDraftIncomplete) : reader.failure());
  }
  if (draft.ID != id || draft.Markdown.size() > kMaxDraftBytes || !utf8::valid(draft.Markdown)) {
    return fail(kDraftIncomplete);
  }
  // Whether a draft is damaged is for this reader to say, not for the file:
  // a draft that reads carries no error, whatever its file holds.
  draft.Error.clear();
  return draft;
}

Status RecoveryStore::remove(std::string_view id) const {
  auto file = path(id);
  if (!file) return file.error();
  if (::unlink(file->c_str()) != 0 && errno != ENOENT) return systemError(errno);
  return {};
}

Result<std::vector<RecoveryDraft>> RecoveryStore::list() const {
  std::vector<RecoveryDraft> drafts;
  DIR* d = ::opendir(dir_.c_str());
  if (!d) {
    if (errno == ENOENT) return drafts;
    return systemError(errno);
  }
  std::vector<std::string> ids;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= 5 || name.substr(name.size() - 5) != ".json") continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    const std::string_view id = name.substr(0, name.size() - 5);
    if (validDraftId(id)) ids.emplace_back(id);
  }
  ::closedir(d);
  runListingHook();

  for (const auto& id : ids) {
    auto draft = get(id);
    if (draft) {
      draft->Markdown.clear();
      drafts.push_back(std::move(draft).value());
    } else {
      // Deleted since the directory was read (a load or a save dropped it):
      // gone, not damaged.
      struct stat st {};
      const std::string file = dir_ + "/" + id + ".json";
      if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) continue;
      RecoveryDraft placeholder;
      placeholder.ID = id;
      placeholder.Name = kUnreadableDraftName;
      placeholder.Error = kUnreadableDraftError;
      drafts.push_back(std::move(placeholder));
    }
  }
  std::stable_sort(
      drafts.begin(), drafts.end(),
      [](const RecoveryDraft& a, const RecoveryDraft& b) { return a.UpdatedAt > b.UpdatedAt; });
  return drafts;
}

}  // namespace nolu
