/*
 * Keeps document text as one JSON file per draft, named after the draft's id, in a folder of the
 * user data directory. RecoveryStore turns an id into a checked path, writes through a temporary
 * file and a rename, and reads back through DraftReader, which fills a draft straight from parser
 * events. The Reader's operations sit on top: opMu orders those that change the files, while mu
 * guards recoveryKey and the document for short moments. Where both are needed, opMu is taken
 * first, and mu is let go before files are touched.
 */
#include "recovery.h"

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
#include <regex>
#include <shared_mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "paths.h"
#include "reader.h"
#include "utf8.h"

namespace nolu {

namespace {

// Compiled once when the program starts, not on every check.
const std::regex kDraftIdPattern("^[A-Za-z0-9_-]{10,80}$");

Error systemError(int err) { return fail(std::strerror(err)); }

// Closes the descriptor it owns.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The number only makes a clash of names unlikely; it is O_EXCL in writeFileAtomically that makes
// sure the file is new.
std::uint32_t randomNumber() {
  std::uint32_t n = 0;
  while (getrandom(&n, sizeof n, 0) < 0 && errno == EINTR) {
  }
  return n;
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// Reads at most limit bytes: a longer file gives its beginning, not an error. The type is checked
// on the open descriptor, so the file checked is the file read even if the path changes meanwhile.
Result<std::string> readRegularFile(const std::string& path, std::size_t limit) {
  // Opening a named pipe must not wait for a writer.
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return systemError(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return systemError(errno);
  if (S_ISDIR(st.st_mode)) return systemError(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("不是普通文件");
  std::string bytes;
  // The extra byte lets a file of unchanged size end without growing the buffer: for 100 bytes the
  // buffer is 101, the first read gets 100 and the second, asking for one, returns 0.
  bytes.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size) + 1));
  std::size_t got = 0;
  while (got < limit) {
    // The size was only a hint, as the file may have grown. A full buffer of 101 bytes becomes 101
    // * 2 + 4096 = 4298, or the limit if that is less.
    if (got == bytes.size()) bytes.resize(std::min(limit, bytes.size() * 2 + 4096));
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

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
  // Text is kept only for a known key of the outermost object; strings deeper down are passed
  // over. A repeated key overwrites the earlier value.
  bool string(string_t& value) override {
    if (depth_ == 0) return wrongType();
    if (depth_ == 1 && field_) *field_ = std::move(value);
    return true;
  }
  // At depth 1 an object is let through only under an unknown key. Its own keys leave field_
  // alone, because key() acts at depth 1 only.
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

  // The keys differ even with case ignored, so both passes agree; the first settles the usual
  // spelling without folding. Null makes the callbacks skip the value.
  std::string* fieldFor(const std::string& name) {
    std::pair<const char*, std::string*> fields[] = {
        {"id", &draft_.ID},          {"name", &draft_.Name},           {"originalPath", &draft_.OriginalPath},
        {"markdown", &draft_.Markdown}, {"updatedAt", &draft_.UpdatedAt}, {"error", &draft_.Error},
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
  // Open objects and arrays: 0 outside the draft, 1 among its own keys, 2 or more inside a skipped
  // value.
  int depth_ = 0;
};

}  // namespace

// The keys must stay the ones DraftReader::fieldFor knows, or a written field is skipped when read
// back.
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

// The id becomes a file name. The pattern allows neither a slash nor a dot, so the path stays in
// the store's folder.
bool validDraftId(std::string_view id) {
  // The length check keeps the pattern from scanning long input at all.
  if (id.size() < 10 || id.size() > 80) return false;
  return std::regex_match(id.begin(), id.end(), kDraftIdPattern);
}

// Counts bytes, not characters: a base name of 255 bytes is kept, one of 256 gives way to the
// untitled name.
std::string draftName(std::string_view name) {
  std::string base = paths::base(name);
  if (base.size() >= 256) return kUntitledDraftName;
  return base;
}

std::string utcTimestamp(std::int64_t seconds, std::int64_t nanoseconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = text;
  // Nine digits with the trailing zeros cut: 120000000 gives ".12" and 5 gives ".000000005". Zero
  // gets no fraction at all.
  if (nanoseconds > 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanoseconds));
    std::string f = fraction;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += 'Z';
  return out;
}

// Makes a missing parent before the directory itself; the recursion ends at an existing directory,
// "/" or ".".
Status makeDirectories(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return systemError(ENOTDIR);
  }
  const std::string parent = paths::dir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto made = makeDirectories(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int err = errno;
    // Another task may have made it meanwhile.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return systemError(err);
  }
  return {};
}

// A reader of target sees the old content or the whole new one, because rename replaces the name
// in one step. The temporary file lies in dir, so target must be on the same file system.
Status writeFileAtomically(const std::string& dir, const std::string& target, std::string_view prefix,
                           std::string_view bytes) {
  if (auto made = makeDirectories(dir); !made) return made;
  std::string temporary;
  int opened = -1;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    temporary = dir + "/" + std::string(prefix) + std::to_string(randomNumber());
    opened = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (opened >= 0 || errno != EEXIST) break;
  }
  if (opened < 0) return systemError(errno);
  FileHandle fd(opened);

  // Each step runs only if those before it succeeded, so the first error is the one returned.
  // Syncing before the rename keeps the new name from pointing at data not yet written out.
  Status written = writeAll(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = systemError(errno);
  // Released first, so the destructor does not close the descriptor a second time.
  if (written && ::close(fd.release()) != 0) written = systemError(errno);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = systemError(errno);
  if (!written) ::unlink(temporary.c_str());
  return written;
}

Result<std::string> RecoveryStore::path(std::string_view id) const {
  if (!validDraftId(id)) return fail(kInvalidDraftId);
  return dir_ + "/" + std::string(id) + ".json";
}

// Name, UpdatedAt and Error are set here whatever the caller passed. The draft is a copy, so the
// caller's own keeps its values.
Status RecoveryStore::put(RecoveryDraft draft) const {
  auto file = path(draft.ID);
  if (!file) return file.error();
  if (draft.Markdown.size() > kMaxDraftBytes || !utf8::valid(draft.Markdown)) return fail(kDraftTooLarge);
  if (auto made = makeDirectories(dir_); !made) return made;
  draft.Name = draftName(draft.Name);
  std::timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  draft.UpdatedAt = utcTimestamp(now.tv_sec, now.tv_nsec);
  draft.Error.clear();
  return writeFileAtomically(dir_, *file, ".recovery-", json::encode(draft));
}

Result<RecoveryDraft> RecoveryStore::get(std::string_view id) const {
  auto file = path(id);
  if (!file) return file.error();
  auto bytes = readRegularFile(*file, kMaxDraftFileBytes);
  if (!bytes) return bytes.error();

  RecoveryDraft draft;
  DraftReader reader(draft);
  const std::string& b = *bytes;
  if (!nlohmann::json::sax_parse(b.data(), b.data() + b.size(), &reader, nlohmann::json::input_format_t::json,
                                 /*strict=*/false)) {
    return fail(reader.failure().empty() ? std::string(kDraftIncomplete) : reader.failure());
  }
  // A copied or renamed file carries another id than its name and is refused. The same test
  // catches a file holding just null, whose draft has an empty id.
  if (draft.ID != id || draft.Markdown.size() > kMaxDraftBytes || !utf8::valid(draft.Markdown)) {
    return fail(kDraftIncomplete);
  }
  return draft;
}

Status RecoveryStore::remove(std::string_view id) const {
  auto file = path(id);
  if (!file) return file.error();
  // A draft that is already gone counts as removed.
  if (::unlink(file->c_str()) != 0 && errno != ENOENT) return systemError(errno);
  return {};
}

// Lists the drafts without their text, which get returns. A file that cannot be read becomes a
// placeholder with an error, so one bad draft does not hide the others.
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
    // The temporary files of writeFileAtomically end in a number, so they are passed over here.
    if (name.size() <= 5 || name.substr(name.size() - 5) != ".json") continue;
    bool regular = entry->d_type == DT_REG;
    // Some file systems do not report the type, so it is looked up. Links are not followed, as
    // DT_REG does not cover them either.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    const std::string_view id = name.substr(0, name.size() - 5);
    if (validDraftId(id)) ids.emplace_back(id);
  }
  ::closedir(d);

  for (const auto& id : ids) {
    auto draft = get(id);
    if (draft) {
      draft->Markdown.clear();
      drafts.push_back(std::move(draft).value());
    } else {
      RecoveryDraft placeholder;
      placeholder.ID = id;
      placeholder.Name = kUnreadableDraftName;
      placeholder.Error = kUnreadableDraftError;
      drafts.push_back(std::move(placeholder));
    }
  }
  // Placeholders have an empty UpdatedAt, which sorts below any time, so they come last.
  std::stable_sort(drafts.begin(), drafts.end(),
                   [](const RecoveryDraft& a, const RecoveryDraft& b) { return a.UpdatedAt > b.UpdatedAt; });
  return drafts;
}

// ---- Reader operations --------------------------------------------------

Result<RecoveryStore> Reader::recoveryStore() {
  auto dir = app.userDataDir();
  if (!dir) return dir.error();
  return RecoveryStore(paths::join(*dir, "recovery"));
}

std::string Reader::RecoveryKey() {
  std::shared_lock lock(mu);
  return recoveryKey;
}

// With keep the text replaces the stored draft, without it the draft is deleted. opMu is held from
// the check of the key to the end of the file work, so another operation that takes it cannot
// change the key in between.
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
  RecoveryDraft draft;
  draft.ID = std::move(key);
  draft.Name = std::move(name);
  draft.OriginalPath = std::move(originalPath);
  draft.Markdown = std::move(text);
  return store->put(std::move(draft));
}

Result<std::vector<RecoveryDraft>> Reader::RecoveryDrafts() {
  std::lock_guard op(opMu);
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
  // Read before the reset, so an unreadable draft returns its error while the open document is
  // still untouched.
  auto draft = store->get(id);
  if (!draft) return draft.error();
  if (!Reset()) return std::optional<RecoveryDraft>{};

  std::lock_guard op(opMu);
  // The id becomes the key only once the draft is written again; from then on SyncRecovery calls
  // with that key update the same file.
  if (auto written = store->put(*draft); !written) return written.error();
  {
    std::unique_lock lock(mu);
    recoveryKey = draft->ID;
  }
  return std::optional<RecoveryDraft>(std::move(draft).value());
}

// The key is cleared after dropRecovery, which needs it to find the file, and even if the deletion
// failed. SyncRecovery calls with the old key then do nothing.
void Reader::discardActiveRecovery() {
  std::lock_guard op(opMu);
  dropRecovery();
  std::unique_lock lock(mu);
  recoveryKey.clear();
}

// Leaves the key set and does not take opMu itself; discardActiveRecovery holds it around the
// call. A failure is shown, not returned.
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
