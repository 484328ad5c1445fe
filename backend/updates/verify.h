// Package signatures: Ed25519 over the package's SHA-256 digest, keys and
// signatures in standard Base64.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct crypto_hash_sha256_state;

namespace nolu::updates {

inline constexpr char kInvalidPublicKey[] = "invalid update public key";
inline constexpr char kNotSigned[] = "the update is not signed with the app's key";

using Digest = std::array<unsigned char, 32>;
using PublicKey = std::array<unsigned char, 32>;

// Decodes the Base64 text of a 32-byte Ed25519 public key; white space around
// it is ignored. Anything else fails with kInvalidPublicKey.
Result<PublicKey> decodePublicKey(std::string_view base64);

// Checks the Base64 text of a 64-byte signature over digest; a mismatch or a
// text that is not standard padded Base64 of 64 bytes fails with kNotSigned.
Status verifySignature(const PublicKey& key, const Digest& digest, std::string_view signature);

// SHA-256 fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  Digest finish();

 private:
  std::unique_ptr<crypto_hash_sha256_state> state_;
};

// Makes libsodium ready; safe to call from any thread, any number of times.
void initCrypto();

}  // namespace nolu::updates
