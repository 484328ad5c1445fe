// Keys and signatures: Base64 forms accepted and refused, and signatures over
// another digest or by another key.
#include "updates/verify.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "update_fixtures.h"

namespace nolu::updates {
namespace {

// Hashes the whole string in one update, because verifySignature takes a digest and not the
// content itself.
Digest digestOf(const std::string& bytes) {
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.finish();
}

TEST(UpdateSignature, StreamedDigestIsSha256) {
  // Feeding "abc" as "ab" and then "c" makes the result depend on the state kept between updates,
  // so a hash that restarted on each call would fail here.
  Sha256 hash;
  hash.update("ab", 2);
  hash.update("c", 1);
  const Digest d = hash.finish();
  // SHA-256("abc")
  const unsigned char want[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  // This form of std::equal takes its length from d alone, so want must hold at least as many
  // bytes as a Digest.
  EXPECT_TRUE(std::equal(d.begin(), d.end(), want));
}

TEST(UpdateSignature, AcceptsTheSignersSignature) {
  testing::SigningKey signer;
  auto key = decodePublicKey(signer.publicBase64());
  // The assertion ends the test on a refused key, before *key is read below.
  ASSERT_TRUE(key.ok()) << key.message();
  // sign is given the content while verifySignature is given its digest, so the test passes only
  // if both sides agree on how "package" is hashed.
  const Status s = verifySignature(*key, digestOf("package"), signer.sign("package"));
  EXPECT_TRUE(s.ok()) << s.message();
}

TEST(UpdateSignature, PublicKeyMayHaveSpaceAround) {
  testing::SigningKey signer;
  auto plain = decodePublicKey(signer.publicBase64());
  // Spaces, tabs and line breaks are tolerated at the ends only; a space between the symbols is
  // among the refused cases below.
  auto spaced = decodePublicKey(" \n\t" + signer.publicBase64() + "\r\n ");
  ASSERT_TRUE(plain.ok());
  ASSERT_TRUE(spaced.ok()) << spaced.message();
  EXPECT_EQ(*plain, *spaced);
}

class RefusedPublicKey : public ::testing::TestWithParam<std::string> {};

// Each bad form must give the same message, whether its length, padding or alphabet is at fault.
TEST_P(RefusedPublicKey, IsInvalid) {
  auto key = decodePublicKey(GetParam());
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.message(), "invalid update public key");
}

// Base64 of zero bits.
std::string zeros(std::size_t n) { return std::string(n, 'A'); }

// Each symbol carries 6 bits, so 32 bytes need 43 symbols (258 bits, two of them spare) and one
// "=" to fill the last group of four.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedPublicKey,
                         ::testing::Values("", "   ",
                                           // 31 and 33 bytes
                                           zeros(42) + "==", zeros(44),
                                           // 32 bytes without padding
                                           zeros(43),
                                           // the URL-safe alphabet
                                           zeros(20) + "_-" + zeros(21) + "=",
                                           // space inside, a character outside the alphabet
                                           zeros(21) + " " + zeros(22) + "=", zeros(42) + "!="));

TEST(UpdateSignature, ThirtyTwoBytesArePaddedBase64) {
  // The same bytes as the refused forms above, written correctly.
  auto key = decodePublicKey(zeros(43) + "=");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, PublicKey{});
  // "/+" stands where the refused key had "_-", so only the alphabet differs between the two.
  auto other = decodePublicKey(zeros(20) + "/+" + zeros(21) + "=");
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, PublicKey{});
}

TEST(UpdateSignature, RefusesOtherKeyOtherDigestAndBadBase64) {
  testing::SigningKey signer, other;
  auto key = decodePublicKey(signer.publicBase64());
  ASSERT_TRUE(key.ok());
  const std::string good = signer.sign("package");
  std::string flipped = good;
  // Picks 'B' if the symbol is already 'A', so the text is sure to change while staying in the
  // alphabet and keeping its length.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  // The first 40 characters are whole groups of four and decode to 30 bytes, so that case is wrong
  // in length, not in form. Unlike a public key, a signature may not have space around it.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"other key", other.sign("package")},
      {"other content", signer.sign("packagf")},
      {"changed signature", flipped},
      {"without padding", good.substr(0, good.size() - 2)},
      {"cut short", good.substr(0, 40)},
      {"not Base64", "not a signature at all!"},
      {"empty", ""},
      {"with space", " " + good},
  };
  for (const auto& [name, signature] : cases) {
    const Status s = verifySignature(*key, digestOf("package"), signature);
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.message(), "the update is not signed with the app's key") << name;
  }
  // The untouched signature passes with the same key and digest, so the refusals above come from
  // the altered signatures.
  EXPECT_TRUE(verifySignature(*key, digestOf("package"), good).ok());
}

}  // namespace
}  // namespace nolu::updates
