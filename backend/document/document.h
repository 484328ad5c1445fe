// The record of one Markdown file and the pure functions that turn a file into
// that record and an edited text back into the file's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace nolu {

inline constexpr std::int64_t kMaxDocumentBytes = 8 * 1024 * 1024;

struct Document {
  // Kept in the backend only.
  std::string rawMarkdown;
  std::string lineEnding = "\n";
  bool bom = false;
  // Sent to the page, in this order.
  std::string Name;
  std::string Path;
  std::string Markdown;
  std::string UpdatedAt;
  std::int64_t Revision = 0;
  std::string AssetBase;
  std::string ResourceRoot;
  bool Watching = false;
  std::string Error;
  bool ReplaceDraft = false;
  std::string RecoveryKey;
};

void writeJson(json::Writer& w, const Document& d);

bool markdownExtension(std::string_view path);
Result<Document> readDocument(const std::string& path);
std::string normalizeNewlines(std::string_view text);
std::string encodeDocument(std::string_view text, const Document* document);
// The decoded path of a link that is a plain relative reference: no scheme,
// no host, no query. None when the link is anything else or does not parse.
std::optional<std::string> localLinkPath(std::string_view link);
// The path of the readable regular file at `path`, relative to the folder of
// the document at `current`, that lies beneath `root` (or beneath that folder
// when root is empty); notRegular is the error for anything else there.
Result<std::string> confinedLinkTarget(const std::string& current, const std::string& path,
                                       const std::string& root, std::string_view notRegular);
// Resolves a link written in the document at `current` to another Markdown
// file beneath `root` (or beneath the document's own folder when root is empty).
Result<std::string> relativeDocument(const std::string& current, std::string_view link,
                                     const std::string& root);

}  // namespace nolu
