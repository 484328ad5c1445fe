// File watching on Linux, shared by every shell: inotify on the file's
// directory, filtered by the file's name, so that editors that save by
// writing a new file and renaming it over the old one count as a change, and
// a file deleted and written again is followed on.
#pragma once

#include <memory>
#include <string>

#include "shell/shell.h"

namespace nolu::shell {

Result<std::unique_ptr<FileWatcher>> watchWithInotify(const std::string& path,
                                                      const WatchOptions& options);

}  // namespace nolu::shell
