// Files the backend writes and reads back: directories made 0700 where
// missing, atomic replacement through an exclusive temporary file, rewriting
// a file in place behind a backup copy, a bounded read that never waits on a
// pipe, and flushing or removing whole trees however deep they go.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace nolu {

// The steps of an atomic replacement once its directory is there, in order.
enum class WriteStep { create, write, chmod, sync, close, rename };

// How writeFileAtomically replaces one file.
struct AtomicWrite {
  explicit AtomicWrite(std::string_view prefix) : prefix(prefix) {}

  // The temporary file is named prefix + a random decimal number.
  std::string_view prefix;
  // The mode the temporary file is created with, less the umask: private by
  // default; a new file of the user's own asks for 0666, and gets what the
  // umask (and a default ACL) allows.
  mode_t createMode = 0600;
  // The permissions the new file gets whatever the umask says; none keeps
  // those it was created with.
  std::optional<mode_t> mode;
  // The owner and group the new file is given (in the chmod step, before the
  // permissions); none leaves the process's own.
  std::optional<std::pair<uid_t, gid_t>> owner;
  // Whether dir and its parents are created (0700) where missing; otherwise
  // a missing dir fails the write.
  bool makeDirectory = true;
  // Runs once the temporary file is flushed and closed, right before the
  // rename; a failure it returns is the write's, and the target stays as it
  // was.
  std::function<Status()> beforeRename;
  // What a failing step's message starts with, the system's text following;
  // none: the system's text alone.
  const char* (*failurePrefix)(WriteStep step) = nullptr;
};

// Replaces target with bytes: the temporary file is created exclusively
// (0600) in dir, written, flushed to stable storage, closed and renamed over
// target, and dir is flushed so the rename itself survives a power loss. The
// temporary file is removed whenever the rename did not happen, so a failure
// leaves the previous file as it was. A directory that cannot be made fails
// with the system's text; one that cannot be flushed after the rename is
// logged, not reported: the new file is in place.
Status writeFileAtomically(const std::string& dir, const std::string& target,
                           std::string_view bytes, const AtomicWrite& how);

// How writeFileInPlace rewrites one file.
struct InPlaceWrite {
  // Where the old bytes are kept meanwhile: a new file (0600) in a folder on
  // the same file system, typically the file's own; it is written under this
  // name followed by "-" and a random number first, and renamed once whole.
  std::string backup;
  // Runs once the backup is flushed, right before the file is touched; a
  // failure it returns is the write's, and nothing changed.
  std::function<Status()> beforeWrite;
  // As AtomicWrite's. The steps here: create (the backup), write, sync and
  // close (the file itself).
  const char* (*failurePrefix)(WriteStep step) = nullptr;
};

// Rewrites the regular file target with bytes through its own inode, so that
// its owner, group, links, permissions and other attributes stay as they
// are. The old bytes go first into how.backup (created exclusively, flushed
// with its folder, and locked while the rewrite runs); then bytes are written
// over the file, which is cut to their length and flushed, and the backup is
// removed. A failure while rewriting puts the old bytes back. A process
// killed meanwhile leaves the backup for restoreFromBackup.
Status writeFileInPlace(const std::string& target, std::string_view bytes, const InPlaceWrite& how);

// Where a rewrite of target was interrupted and left backup: writes the
// backup's bytes over target in place, flushes them and removes the backup.
// No backup, or one a running rewrite still holds, is nothing to do.
Status restoreFromBackup(const std::string& target, const std::string& backup);

// Reads at most limit bytes of the file at path. A directory fails with the
// system's own text, another entry that is not a regular file (a named pipe
// would block the reader) with "不是普通文件".
Result<std::string> readRegularFile(const std::string& path, std::size_t limit);

// Creates dir and its missing parents with mode 0700.
Status makeDirectories(const std::string& dir);

// Flushes dir's entries to stable storage: opens it, syncs it and closes it.
Status syncDirectory(const std::string& dir);

// After a file was renamed into dir: syncs dir and writes a failure to the
// standard error log, since the rename itself has already succeeded.
void syncDirectoryAfterRename(const std::string& dir);

// Flushes every file and folder of the tree at root (root last) to stable
// storage, without following links, and calls flushed with each one's path.
// Paths longer than the system takes fail the flush.
Status syncTree(const std::string& root,
                const std::function<void(const std::string& path)>& flushed = {});

// Removes path and everything below it without following links. However
// deep the tree, it holds one folder open at a time (and the one it reads).
// A missing path is no failure.
Status removeTree(const std::string& path);

namespace files_testing {

// Makes every later atomic replacement fail at step with the error err;
// none ends it. Tests use it to see that every way out leaves the target
// alone.
void failAt(std::optional<WriteStep> step, int err);

}  // namespace files_testing

}  // namespace nolu
