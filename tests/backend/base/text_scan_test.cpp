/*
 * Tests the text scanner, the line-feed counter and the line-ending normaliser at each instruction
 * level the processor offers. Results are compared with simple references: utf8::valid, std::count
 * and the byte-by-byte normalizeSlowly. Inputs are random or built to place sequences across block
 * and piece boundaries. The random generators have fixed seeds, so a failing input comes back on
 * the next run.
 */
#include "base/text_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace nolu::text {
namespace {

// Bytes around every boundary of the UTF-8 rules, plus line breaks.
constexpr unsigned char kInteresting[] = {'a',  '\n', '\r', 0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                          0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC,
                                          0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};

// Valid sequences, so that random texts are often valid and fail late.
const char* const kValidPieces[] = {"abc",
                                    "\n",
                                    "\r\n",
                                    "\r",
                                    "\xC2\x80",
                                    "\xDF\xBF",
                                    "\xE0\xA0\x80",
                                    "\xED\x9F\xBF",
                                    "\xEE\x80\x80",
                                    "\xEF\xBF\xBF",
                                    "静笺",
                                    "\xF0\x90\x80\x80",
                                    "\xF4\x8F\xBF\xBF",
                                    "\xF3\xBF\xBF\xBF",
                                    "0123456789abcdefghijklmnopqrstuv"};

// Sequences just outside the rules (and a few just inside), each of which
// decides the outcome when placed in otherwise valid text.
const char* const kEdges[] = {"\xED\xA0\x80",
                              "\xED\xBF\xBF",
                              "\xED\x9F\xBF",
                              "\xC0\x80",
                              "\xC1\xBF",
                              "\xC2\x7F",
                              "\xE0\x80\x80",
                              "\xE0\x9F\xBF",
                              "\xE0\xA0\x7F",
                              "\xF0\x80\x80\x80",
                              "\xF0\x8F\xBF\xBF",
                              "\xF4\x90\x80\x80",
                              "\xF4\x8F\xBF\xC0",
                              "\xF5\x80\x80\x80",
                              "\xF7\xBF\xBF\xBF",
                              "\xF8\x88\x80\x80\x80",
                              "\xE4\xB8",
                              "\xF0\x9F\x98",
                              "\x80",
                              "\xBF\xBF",
                              "\xC2\xC2\x80",
                              "\xE4\xB8\xAD\x80",
                              "\xFE",
                              "\xFF",
                              "\xC2",
                              "\xE0\xA0",
                              "\xED\x80",
                              "\xF0\x90\x80",
                              "\xF4\x80\x80",
                              "\xF1"};

// Half of the texts are built from valid pieces, with a 1 in 64 chance of an edge sequence at each
// step; the other half are single bytes from kInteresting. Pieces are added whole, so a text can
// run a little past the chosen length.
std::string randomText(std::mt19937& rng) {
  std::string s;
  const int length = std::uniform_int_distribution<int>(0, 300)(rng);
  const bool mostlyValid = rng() % 2 == 0;
  while (static_cast<int>(s.size()) < length) {
    if (mostlyValid && rng() % 64 != 0) {
      s += kValidPieces[rng() % std::size(kValidPieces)];
    } else if (mostlyValid) {
      s += kEdges[rng() % std::size(kEdges)];
    } else {
      s += static_cast<char>(kInteresting[rng() % std::size(kInteresting)]);
    }
  }
  return s;
}

// Feeds the text in slices of 0 to 70 bytes, so sequences get split between calls and the scanner
// has to carry its state over. Empty slices are included on purpose. substr shortens the last
// slice, and only finish can tell that a sequence was left incomplete.
Check scanInPieces(const std::string& s, Level level, std::mt19937& rng) {
  Scanner scan(level);
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 70)(rng);
    scan.feed(std::string_view(s).substr(at, n));
    at += n;
  }
  return scan.finish();
}

// The reference for normalising: "\r\n" and a lone "\r" each become one "\n", and pairs counts
// only the "\r\n". For "a\r\r\nb" the result is "a\n\nb" with pairs at 1.
std::string normalizeSlowly(const std::string& s, std::size_t& pairs) {
  std::string out;
  pairs = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r') {
      out += s[i];
    } else {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') {
        ++i;
        ++pairs;
      }
    }
  }
  return out;
}

class TextScan : public ::testing::TestWithParam<Level> {
 protected:
  void SetUp() override {
    // The levels compare in order of capability. Skipping here keeps the test body from running
    // instructions the processor would reject.
    if (GetParam() > bestLevel()) GTEST_SKIP() << "this processor lacks these instructions";
  }
};

TEST_P(TextScan, AgreesWithTheReferenceValidatorOnRandomTexts) {
  std::mt19937 rng(20240601);
  int valid = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string s = randomText(rng);
    const Check c = scanInPieces(s, GetParam(), rng);
    ASSERT_EQ(c.valid, utf8::valid(s)) << ::testing::PrintToString(s);
    ASSERT_EQ(c.sawCr, s.find('\r') != std::string::npos) << ::testing::PrintToString(s);
    ASSERT_EQ(countLf(s, GetParam()),
              static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')));
    // Adds 1 for each valid text, counted for the balance check after the loop.
    valid += c.valid;
  }
  // Both outcomes must have been exercised.
  EXPECT_GT(valid, 2000);
  // With 20000 rounds, these bounds fail the test if a change to randomText makes nearly all texts
  // valid or nearly all invalid.
  EXPECT_LT(valid, 18000);
}

TEST_P(TextScan, FindsAnErrorAtEveryPositionOfALongText) {
  // Valid text over several blocks with one edge sequence moved through every
  // position, across block boundaries and up to the very end.
  std::string mixed;
  while (mixed.size() < 200) mixed += "ab静笺\xF0\x9F\x98\x80\n";
  // The second base is pure ASCII, so the edge sequence is the only thing in it that can decide
  // the result.
  for (const std::string& base : {mixed, std::string(100, 'a')})
    for (const char* edge : kEdges) {
      // i runs up to and including the end, where a cut-off sequence such as E4 B8 has no byte
      // after it. Positions inside a multi-byte character are tried too.
      for (std::size_t i = 0; i <= base.size(); ++i) {
        const std::string s = base.substr(0, i) + edge + base.substr(i);
        Scanner scan(GetParam());
        scan.feed(s);
        // Compared with the reference rather than with false, since some edges, such as ED 9F BF,
        // are valid.
        ASSERT_EQ(scan.finish().valid, utf8::valid(s))
            << ::testing::PrintToString(s) << " at " << i;
      }
    }
}

TEST_P(TextScan, CountsLineFeedsInLongTexts) {
  std::mt19937 rng(11);
  // 100003 is not a multiple of 32 or 64, so whole vector registers leave a tail: 35 bytes after
  // blocks of 64.
  std::string s(100'003, 'a');
  std::size_t expected = 0;
  for (char& ch : s) {
    if (rng() % 7 == 0) {
      ch = '\n';
      ++expected;
    }
  }
  EXPECT_EQ(countLf(s, GetParam()), expected);
  // Nothing but line feeds: every byte counter fills up.
  EXPECT_EQ(countLf(std::string(100'003, '\n'), GetParam()), 100'003u);
}

TEST_P(TextScan, NormalisesLikeTheDefinition) {
  std::mt19937 rng(7);
  // "\r" is listed twice to make pairs and runs of carriage returns common.
  const char alphabet[] = {'a', 'b', '\r', '\n', '\r'};
  for (int round = 0; round < 5000; ++round) {
    std::string s(std::uniform_int_distribution<std::size_t>(0, 200)(rng), 'x');
    for (char& ch : s) ch = alphabet[rng() % std::size(alphabet)];
    std::size_t pairs = 0;
    const std::string expected = normalizeSlowly(s, pairs);
    // The output starts with old content, which must be replaced and not appended to.
    std::string out = "stale";
    // A buffer of exactly the text's size, so a read past its end is caught.
    const std::vector<char> exact(s.begin(), s.end());
    std::size_t lf = 0;
    EXPECT_EQ(normalizeInto(std::string_view(exact.data(), exact.size()), out, &lf, GetParam()),
              pairs);
    // lf counts the line feeds of the input, not of the result: "\r\n\r" has one, though its
    // normalised form has two.
    EXPECT_EQ(lf, static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')));
    ASSERT_EQ(out, expected) << ::testing::PrintToString(s);
  }
}

TEST_P(TextScan, NormalisesLongTextsAcrossItsInternalPieces) {
  std::mt19937 rng(3);
  const char alphabet[] = {'a', '\r', '\n', '\r', 'b'};
  for (const std::size_t head : {0, 1, 100'000}) {
    // A long run without "\r" first shifts where the pieces begin.
    std::string s(head, 'h');
    // Fills up to 700000 bytes after the head; the loop below overwrites them with random letters
    // and line breaks.
    s.resize(head + 700'000);
    for (std::size_t i = head; i < s.size(); ++i) s[i] = alphabet[rng() % std::size(alphabet)];
    std::size_t pairs = 0;
    const std::string expected = normalizeSlowly(s, pairs);
    std::string out;
    std::size_t lf = 0;
    EXPECT_EQ(normalizeInto(s, out, &lf, GetParam()), pairs);
    EXPECT_EQ(lf, static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')));
    // EXPECT_TRUE keeps a failure from printing two texts of several hundred kilobytes.
    EXPECT_TRUE(out == expected) << "head " << head;
  }
  // "\r\n" with period 3 after three different offsets: whatever the piece
  // size, some pair straddles each boundary between pieces.
  for (const std::size_t shift : {0, 1, 2}) {
    // The "\r" of each pair falls at 2 + shift + 3k, so the three shifts cover all three
    // remainders and any later boundary is hit by one of them.
    std::string t = "\r" + std::string(shift, 'x');
    while (t.size() < 700'000) t += "y\r\n";
    std::size_t pairs = 0;
    const std::string expected = normalizeSlowly(t, pairs);
    std::string out;
    // Also checks that the line-feed count may be left out by passing null.
    EXPECT_EQ(normalizeInto(t, out, nullptr, GetParam()), pairs);
    EXPECT_TRUE(out == expected) << "shift " << shift;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, TextScan,
                         ::testing::Values(Level::scalar, Level::avx2, Level::avx512),
                         [](const auto& info) {
                           return std::string(info.param == Level::scalar ? "scalar"
                                              : info.param == Level::avx2 ? "avx2"
                                                                          : "avx512");
                         });

}  // namespace
}  // namespace nolu::text
