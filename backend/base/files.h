// Files the backend writes and reads back: directories made 0700 where
// missing, atomic replacement through an exclusive temporary file, and a
// bounded read that never waits on a pipe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu {

// Replaces target with bytes: a temporary file named prefix + a random decimal
// number is created exclusively (0600) in dir, written, flushed to stable
// storage and renamed over target, and dir is flushed so the rename itself
// survives a power loss. The temporary file is removed whenever the rename did
// not happen, so a failure leaves the previous file as it was. dir and its
// parents are created with 0700 where missing. A directory that cannot be
// flushed after the rename is logged, not reported: the new file is in place.
Status writeFileAtomically(const std::string& dir, const std::string& target,
                           std::string_view prefix, std::string_view bytes);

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

}  // namespace nolu
