// A Markdown file as readDocument reads it. Whatever the bytes:
//   - reading answers; it succeeds exactly when the bytes are UTF-8 (with or
//     without a byte order mark);
//   - the record keeps the bytes as they were, notes the mark, and its text is
//     the body with line endings made LF;
//   - an edit written back the way a save writes it reads as the edited
//     text, with the same mark and line endings.
#include <string>

#include "base/utf8.h"
#include "document/document.h"
#include "support.h"

namespace {

constexpr char kTarget[] = "document_fuzzer";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::asText(data, size);
  const std::string path = fuzz::scratch() + "/note.md";
  fuzz::writeFile(path, bytes);
  const auto read = nolu::readDocument(path);
  const bool bom = bytes.starts_with(kBom);
  const std::string_view body = bom ? bytes.substr(kBom.size()) : bytes;
  if (read.ok() != nolu::utf8::valid(body)) {
    fuzz::violation(kTarget, read ? "bytes that are not UTF-8 were read"
                                  : "UTF-8 was refused: " + read.message());
  }
  if (!read) return 0;
  if (read->rawMarkdown != bytes) fuzz::violation(kTarget, "the raw bytes changed");
  if (read->bom != bom) fuzz::violation(kTarget, "the byte order mark was misread");
  if (read->Markdown != nolu::normalizeNewlines(body)) {
    fuzz::violation(kTarget, "the text is not the body with LF line endings");
  }

  if (read->Markdown.find('\r') != std::string::npos) {
    fuzz::violation(kTarget, "a carriage return is left in the text");
  }

  // An edit saved the way a save writes it.
  const std::string edited = read->Markdown + "\n编辑\n";
  fuzz::writeFile(path, nolu::encodeDocument(edited, &*read));
  const auto again = nolu::readDocument(path);
  if (!again) fuzz::violation(kTarget, "its own save does not read: " + again.message());
  if (again->Markdown != edited || again->bom != read->bom ||
      again->lineEnding != read->lineEnding) {
    fuzz::violation(kTarget, "the saved text reads back otherwise");
  }
  return 0;
}
