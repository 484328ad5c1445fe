// Files the backend writes and reads back: directories made 0700 where
// missing, atomic replacement through an exclusive temporary file, and a
// bounded read that never waits on a pipe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu {

// The steps of an atomic replacement once its directory is there, in order.
enum class WriteStep { create, write, chmod, sync, close, rename };

// How writeFileAtomically replaces one file.
struct AtomicWrite {
  explicit AtomicWrite(std::string_view prefix) : prefix(prefix) {}

  // The temporary file is named prefix + a random decimal number.
  std::string_view prefix;
  // The permissions the new file gets whatever the umask says; none keeps
  // those it was created with (0600 less the umask).
  std::optional<mode_t> mode;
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

namespace files_testing {

// Makes every later atomic replacement fail at step with the error err;
// none ends it. Tests use it to see that every way out leaves the target
// alone.
void failAt(std::optional<WriteStep> step, int err);

}  // namespace files_testing

}  // namespace nolu
