// One pass over a document's bytes that checks UTF-8 and notices "\r", the
// line-feed count and the newline normalisation, all fast enough for 8 MiB.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nolu::text {

struct Check {
  bool valid = true;   // the bytes are UTF-8 (same rules as utf8::valid)
  bool sawCr = false;  // a "\r" occurs in them
};

// The instructions a scan uses: the widest the processor has, or less when
// asked (tests compare every level).
enum class Level { scalar, avx2, avx512 };
Level bestLevel();

// Takes the bytes in pieces of any size; a sequence may span two pieces.
class Scanner {
 public:
  explicit Scanner(Level level = bestLevel());
  Level level() const { return level_; }
  void feed(std::string_view bytes);
  Check finish();
  bool sawCr() const;

 private:
  void feedBlocks(const unsigned char* p, std::size_t blocks);
  void feedScalar(const unsigned char* p, std::size_t n);

  Level level_;
  // Vector state: the previous block, whether it ended inside a sequence,
  // the accumulated error bits and whether a "\r" was seen.
  alignas(64) unsigned char prev_[64] = {};
  alignas(64) unsigned char prevIncomplete_[64] = {};
  alignas(64) unsigned char error_[64] = {};
  bool vectorCr_ = false;
  unsigned char pending_[64] = {};
  std::size_t pendingSize_ = 0;
  // Scalar state: continuation bytes still expected and the allowed range of
  // the next one.
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
  bool scalarValid_ = true;
  bool scalarCr_ = false;
};

// The number of "\n" bytes in text.
std::size_t countLf(std::string_view text, Level level = bestLevel());

// Writes text to out with every "\r\n" and then every lone "\r" turned into
// "\n"; returns the number of "\r\n" pairs and, when lf is given, stores the
// number of "\n" bytes in text there.
std::size_t normalizeInto(std::string_view text, std::string& out, std::size_t* lf = nullptr,
                          Level level = bestLevel());

}  // namespace nolu::text
