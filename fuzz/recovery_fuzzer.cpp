// A recovery draft file as read from disk. Whatever the bytes:
//   - reading it answers; a draft it gives is the one asked for, with text
//     that is UTF-8 and within the bound;
//   - the listing never fails for it: the draft is listed, as itself when it
//     reads and as the damaged placeholder when it does not;
//   - a draft that reads, stored again, reads back with the same text and
//     original path.
#include <sys/stat.h>

#include <string>

#include "base/utf8.h"
#include "stores/recovery.h"
#include "support.h"

namespace {

constexpr char kTarget[] = "recovery_fuzzer";
constexpr char kId[] = "draft-0123456789";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dir = fuzz::scratch() + "/recovery";
  ::mkdir(dir.c_str(), 0700);
  const nolu::RecoveryStore store(dir);
  fuzz::writeFile(dir + "/" + kId + ".json", fuzz::asText(data, size));

  const auto draft = store.get(kId);
  if (draft) {
    if (draft->ID != kId) fuzz::violation(kTarget, "another draft's id: " + draft->ID);
    if (draft->Markdown.size() > nolu::kMaxDraftBytes || !nolu::utf8::valid(draft->Markdown)) {
      fuzz::violation(kTarget, "a text that is too long or not UTF-8");
    }
  }
  const auto listed = store.list();
  if (!listed) fuzz::violation(kTarget, "the listing failed: " + listed.message());
  if (listed->size() != 1 || (*listed)[0].ID != kId) {
    fuzz::violation(kTarget, "the draft is not listed as itself");
  }
  const nolu::RecoveryDraft& entry = (*listed)[0];
  if (!entry.Markdown.empty()) fuzz::violation(kTarget, "a listing carries text");
  if (draft.ok() != entry.Error.empty()) {
    fuzz::violation(kTarget, "the listing and the read disagree about the draft");
  }
  if (!draft) return 0;

  if (nolu::Status put = store.put(*draft); !put) {
    fuzz::violation(kTarget, "a draft that reads cannot be stored: " + put.message());
  }
  const auto again = store.get(kId);
  if (!again || again->Markdown != draft->Markdown || again->OriginalPath != draft->OriginalPath) {
    fuzz::violation(kTarget, "a stored draft reads back otherwise");
  }
  return 0;
}
