// The recent-documents file as read from disk. Whatever the text:
//   - decoding answers, with at most twelve entries;
//   - what it decoded, written back as the store writes it, decodes to the
//     same entries (nothing is lost or changed on the next write).
#include <string>

#include "base/json.h"
#include "stores/recent.h"
#include "support.h"

namespace {

constexpr char kTarget[] = "recent_fuzzer";

bool same(const std::vector<nolu::RecentDocument>& a, const std::vector<nolu::RecentDocument>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Path != b[i].Path || a[i].Name != b[i].Name || a[i].OpenedAt != b[i].OpenedAt) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entries = nolu::decodeRecentDocuments(fuzz::asText(data, size));
  if (!entries) return 0;
  if (entries->size() > nolu::kMaxRecentDocuments) {
    fuzz::violation(kTarget, "more than twelve entries: " + std::to_string(entries->size()));
  }
  for (const auto& e : *entries) {
    if (e.Missing) fuzz::violation(kTarget, "an entry was read as missing");
  }
  const std::string written = nolu::json::encode(*entries);
  const auto again = nolu::decodeRecentDocuments(written);
  if (!again) fuzz::violation(kTarget, "its own text does not decode: " + again.message());
  if (!same(*entries, *again)) fuzz::violation(kTarget, "entries changed when written back");
  return 0;
}
