// What the updater reads from outside: the feed document from the update
// host, its stored choices in "updater.json", and the Base64 texts of the
// public key and of a package's signature. Whatever the bytes:
//   - a feed decodes into a whole release (a version, a package with a URL,
//     a size within the bound and a signature, the same for every delta, a
//     date only when it is an RFC 3339 time) or fails with the feed's own
//     error texts;
//   - the stored choices read as something that, written back, reads the same;
//   - no text is taken as a signature of the publisher's key.
//
// Input: one byte choosing the decoder, then its text.
#include <string>

#include "support.h"
#include "updates/feed.h"
#include "updates/state.h"
#include "updates/verify.h"

namespace {

constexpr char kTarget[] = "update_fuzzer";

void checkPackage(const nolu::updates::Package& p) {
  if (p.url.empty() || p.signature.empty())
    fuzz::violation(kTarget, "a package without a URL or signature");
  if (p.size < 1 || p.size > nolu::updates::kMaxPackageBytes) {
    fuzz::violation(kTarget, "a package size out of bounds: " + std::to_string(p.size));
  }
}

void feed(std::string_view body) {
  namespace u = nolu::updates;
  const auto decoded = u::decodeFeed(body);
  if (!decoded) {
    const std::string& m = decoded.message();
    if (!m.starts_with(u::kInvalidFeed) && !m.starts_with(u::kIncompleteFeed)) {
      fuzz::violation(kTarget, "a feed refused with another text: " + m);
    }
    return;
  }
  if (decoded->version.empty()) fuzz::violation(kTarget, "a feed without a version");
  checkPackage(decoded->full);
  for (const auto& d : decoded->deltas) {
    if (d.from.empty()) fuzz::violation(kTarget, "a delta from no version");
    checkPackage(d.package);
  }
  if (decoded->date && !u::isRfc3339(*decoded->date)) {
    fuzz::violation(kTarget, "a date kept that is not RFC 3339: " + *decoded->date);
  }
}

void state(std::string_view bytes) {
  const std::string path = fuzz::scratch() + "/updater.json";
  fuzz::writeFile(path, bytes);
  const nolu::UpdaterState read = nolu::readUpdaterState(path);
  if (nolu::Status s = nolu::writeUpdaterState(path, read); !s) {
    fuzz::violation(kTarget, "cannot write the state back: " + s.message());
  }
  if (!(nolu::readUpdaterState(path) == read)) {
    fuzz::violation(kTarget,
                    "the state written back reads otherwise: " + nolu::encodeUpdaterState(read));
  }
}

void signature(std::string_view text) {
  namespace u = nolu::updates;
  // A key of the right length decodes; what it decodes to is not checked.
  (void)u::decodePublicKey(text);
  static const u::PublicKey key = [] {
    auto k = u::decodePublicKey("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
    if (!k) fuzz::violation(kTarget, "the publisher's key does not decode");
    return *k;
  }();
  const u::Digest digest{};
  if (u::verifySignature(key, digest, text)) fuzz::violation(kTarget, "a forged signature passed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  nolu::updates::initCrypto();
  const std::string_view text = fuzz::asText(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      feed(text);
      break;
    case 1:
      state(text);
      break;
    default:
      signature(text);
      break;
  }
  return 0;
}
