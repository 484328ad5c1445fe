// Writing a Markdown file back: atomically through a temporary file beside
// it, or in place behind a backup where a new file could not take the old
// one's owner, group or other names; never over a change that another
// program made meanwhile, and never to a file the user may not write.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "document/document.h"

namespace nolu {

// The one text every conflict reports, alone or followed by why the file
// could not be read.
inline constexpr char kSaveConflict[] = "文件已被其他程序修改或移除，请先重新载入，或另存为新文件";

// The prefix of the temporary files and backups a save leaves only when it
// is killed.
inline constexpr char kSaveTempPrefix[] = ".nolu-save-";

// The name the save dialog suggests for a new document: its first heading
// (ATX "# …"), made safe for a file name, with ".md"; "未命名.md" when it has
// none that leaves anything.
std::string suggestedMarkdownName(std::string_view text);

// The name the save dialog suggests for a new document: its first heading
// (ATX "# …"), made safe for a file name, with ".md"; "未命名.md" when it has
// none that leaves anything.
std::string suggestedMarkdownName(std::string_view text);

// Writes text to path. With expected (the text the editor's version was
// loaded from) the file on disk must still hold that text, checked before
// writing and again right before the replacement. document, when given,
// supplies the line ending, byte order mark and bytes as read.
//
// A new file is created as the umask allows. An existing one keeps its
// permission bits, and its owner and group: a replacement takes them on
// where the process may give them, and otherwise, or when the file has more
// than one link, the file is rewritten in place after a private backup of
// its bytes beside it (removed on success). A file the user may not write,
// or one without any write bit, is refused and left alone.
Status saveMarkdown(const std::string& path, std::string_view text,
                    const std::optional<std::string>& expected, const Document* document);

// Where a save that rewrote path in place was killed, puts the file's
// previous bytes back from the backup it left; nothing to do otherwise.
Status recoverInterruptedSave(const std::string& path);

// Whether the file at path still holds expected (and, with document, the very
// bytes it was read with); target, when not empty, is the resolved path the
// file must still have.
Status checkExpectedMarkdown(const std::string& path, const std::string& target,
                             std::string_view expected, const Document* document);

namespace save_testing {

// Runs fn in every later save right after the temporary file is closed (or,
// in place, the backup is flushed), before the last check; an empty fn
// removes it. The steps of the replacement fail through files_testing::failAt.
void beforeLastCheck(std::function<void()> fn);

}  // namespace save_testing

}  // namespace nolu
