/*
 * Checks package signatures with libsodium. A caller feeds the package to Sha256, takes the digest
 * from finish() and passes it to verifySignature() with a key from decodePublicKey(). Each entry
 * point runs initCrypto() first, so callers need no setup.
 */
#include "updates/verify.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace nolu::updates {
namespace {

constexpr std::string_view kSpace = " \t\r\n\f\v";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Decodes exactly size bytes of standard padded Base64 filling all of text.
bool decodeBase64(std::string_view text, unsigned char* out, std::size_t size) {
  if (text.empty()) return false;
  unsigned char buffer[128];
  std::size_t length = 0;
  // With no characters to ignore and no end pointer, inner white space or trailing text is an
  // error. 32 bytes take 44 characters, 64 bytes take 88.
  if (sodium_base642bin(buffer, sizeof buffer, text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != size) {
    return false;
  }
  std::copy(buffer, buffer + size, out);
  return true;
}

}  // namespace

void initCrypto() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) {
      std::fputs("nolu: libsodium cannot start\n", stderr);
      std::abort();
    }
  });
}

Result<PublicKey> decodePublicKey(std::string_view base64) {
  initCrypto();
  PublicKey key{};
  if (!decodeBase64(trim(base64), key.data(), key.size())) return fail(kInvalidPublicKey);
  return key;
}

Status verifySignature(const PublicKey& key, const Digest& digest, std::string_view signature) {
  initCrypto();
  unsigned char sig[crypto_sign_BYTES];
  // Unlike the key, the signature is not trimmed, so even a final newline fails. The signed
  // message is the 32-byte digest, not the package.
  if (!decodeBase64(signature, sig, sizeof sig) ||
      crypto_sign_verify_detached(sig, digest.data(), digest.size(), key.data()) != 0) {
    return fail(kNotSigned);
  }
  return {};
}

Sha256::Sha256() : state_(std::make_unique<crypto_hash_sha256_state>()) {
  initCrypto();
  crypto_hash_sha256_init(state_.get());
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  crypto_hash_sha256_update(state_.get(), static_cast<const unsigned char*>(data), size);
}

// Ends the hash: the state is not initialised again, so use a new Sha256 for the next digest.
Digest Sha256::finish() {
  Digest digest{};
  crypto_hash_sha256_final(state_.get(), digest.data());
  return digest;
}

}  // namespace nolu::updates
