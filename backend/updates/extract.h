// Unpacking an update package: a gzip-compressed tar archive laid out under a
// directory without ever leaving it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "updates/fetch.h"

namespace nolu::updates {

// The most bytes the files of one archive may hold together.
inline constexpr std::int64_t kMaxExtractedBytes = std::int64_t{4} << 30;
// The most elements an entry's name may have, and the most bytes: a bundle
// is far shallower, and a tree past them costs whoever walks it.
inline constexpr std::size_t kMaxEntryDepth = 64;
inline constexpr std::size_t kMaxEntryNameBytes = 1024;

// Unpacks the archive at archive into dest, an existing empty directory.
// Every entry is created relative to the directory handles of its parents,
// never through a symbolic link and never over an existing entry:
//   - names must be relative, without "..", and not the top itself:
//     "invalid path in update archive: <name>";
//   - at most kMaxEntryNameBytes long: "update archive entry name is too
//     long: <its first 64 bytes>…", and at most kMaxEntryDepth elements deep:
//     "update archive entry <name> is nested too deeply";
//   - directories get 0755; regular files their permission bits plus the
//     owner's write bit, within 0755 (no set-id or sticky bits);
//   - a symbolic link must have a relative target that stays inside the
//     top-level directory it lies in, also when followed through other links
//     of the archive: "update archive link <name> points outside the app";
//   - hard links, devices, named pipes and sockets:
//     "unsupported entry in update archive: <name>";
//   - an entry under a link: "update archive entry <name> passes through a link";
//   - an entry that already exists: "update archive entry <name> already exists".
// Names in messages are quoted. Anything but tar in gzip is refused. A
// failure leaves whatever was created in dest for the caller to remove.
Status extractArchive(const std::string& archive, const std::string& dest,
                      const CancelToken& cancel);

// The same for an archive held in memory.
Status extractArchiveFromMemory(std::string_view bytes, const std::string& dest,
                                const CancelToken& cancel);

// name in double quotes, with quotes, backslashes and control bytes escaped.
std::string quoteName(std::string_view name);

}  // namespace nolu::updates
