#include "base/text_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define NOLU_X86_VECTORS 1
#define NOLU_AVX2 __attribute__((target("avx2,popcnt")))
#define NOLU_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
#define NOLU_AVX512_VBMI2 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi2,popcnt")))
#else
#define NOLU_X86_VECTORS 0
#endif

namespace nolu::text {
namespace {

#if NOLU_X86_VECTORS

// UTF-8 validation a vector at a time after Keiser and Lemire, "Validating
// UTF-8 in less than one instruction per byte" (2021): three table lookups on
// the nibbles of each byte and of the byte before it name every error of a
// two-byte window; a saturating subtraction finds where the third and fourth
// bytes of longer sequences must be continuations.
constexpr std::uint8_t kTooShort = 1 << 0;   // lead or ASCII, then a lead
constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 90..BF, F5..FF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;   // continuation, then continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;
constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;

// Indexed by the high nibble of the first byte of the window.
alignas(16) constexpr std::uint8_t kByte1High[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,  // 0_______
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTwoConts,                                            // 10______
    kTooShort | kOverlong2,                               // 1100____
    kTooShort,                                            // 1101____
    kTooShort | kOverlong3 | kSurrogate,                  // 1110____
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};  // 1111____
// Indexed by the low nibble of the first byte.
alignas(16) constexpr std::uint8_t kByte1Low[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
    kCarry | kOverlong2,                            // ____0001
    kCarry,
    kCarry,              // ____001_
    kCarry | kTooLarge,  // ____0100
    kLarge,
    kLarge,
    kLarge,  // ____0101 to ____0111
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,               // ____1000 to ____1100
    kLarge | kSurrogate,  // ____1101
    kLarge,
    kLarge};
// Indexed by the high nibble of the second byte.
alignas(16) constexpr std::uint8_t kByte2High[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,                                                                    // 0_______
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,  // 1000____
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                   // 1001____
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // 101_____
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};  // 11______

// Subtracted with saturation from a block, nonzero where the block ends
// inside a sequence: a 4-byte lead in its last three bytes, a 3-byte lead in
// its last two or any lead in its last.
alignas(64) constexpr std::uint8_t kIncompleteMax[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,     0xFF,     0xFF,    0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,     0xFF,     0xFF,    0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,     0xFF,     0xFF,    0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,     0xFF,     0xFF,    0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1};

// ---- 32 bytes at a time ----

// The last n bytes of prev followed by the first 32 - n of v.
template <int N>
NOLU_AVX2 inline __m256i previous(__m256i v, __m256i prev) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(prev, v, 0x21), 16 - N);
}

NOLU_AVX2 inline __m256i table256(const std::uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

// The error bits of the 32 bytes v that follow prev.
NOLU_AVX2 inline __m256i errors256(__m256i v, __m256i prev) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i prev1 = previous<1>(v, prev);
  const __m256i special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(table256(kByte1High),
                                           _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                       _mm256_shuffle_epi8(table256(kByte1Low), _mm256_and_si256(prev1, nibble))),
      _mm256_shuffle_epi8(table256(kByte2High), _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
  // 0x80 where the byte is the third of a 3- or 4-byte sequence or the fourth
  // of a 4-byte one, so it must be a continuation.
  const __m256i third =
      _mm256_subs_epu8(previous<2>(v, prev), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth =
      _mm256_subs_epu8(previous<3>(v, prev), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must23 =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must23, special);
}

// Checks 64-byte blocks; the state lives in the caller's arrays between calls.
NOLU_AVX2 void scanAvx2(const unsigned char* p, std::size_t blocks, unsigned char* prevState,
                        unsigned char* incompleteState, unsigned char* errorState, bool& sawCr) {
  const __m256i crByte = _mm256_set1_epi8('\r');
  const __m256i incompleteMax =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(kIncompleteMax + 32));
  __m256i prev = _mm256_load_si256(reinterpret_cast<const __m256i*>(prevState + 32));
  __m256i incomplete = _mm256_load_si256(reinterpret_cast<const __m256i*>(incompleteState + 32));
  __m256i error = _mm256_load_si256(reinterpret_cast<const __m256i*>(errorState));
  __m256i cr = _mm256_setzero_si256();
  for (std::size_t b = 0; b < blocks; ++b, p += 64) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    cr = _mm256_or_si256(
        cr, _mm256_or_si256(_mm256_cmpeq_epi8(v0, crByte), _mm256_cmpeq_epi8(v1, crByte)));
    if (_mm256_movemask_epi8(_mm256_or_si256(v0, v1)) == 0) {
      // All ASCII: fine unless the bytes before ended inside a sequence.
      error = _mm256_or_si256(error, incomplete);
      incomplete = _mm256_setzero_si256();
    } else {
      error = _mm256_or_si256(error, _mm256_or_si256(errors256(v0, prev), errors256(v1, v0)));
      incomplete = _mm256_subs_epu8(v1, incompleteMax);
    }
    prev = v1;
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(prevState + 32), prev);
  _mm256_store_si256(reinterpret_cast<__m256i*>(incompleteState + 32), incomplete);
  _mm256_store_si256(reinterpret_cast<__m256i*>(errorState), error);
  if (!_mm256_testz_si256(cr, cr)) sawCr = true;
}

NOLU_AVX2 inline std::uint64_t sumBytes(__m256i counts) {
  const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
  return static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
}

NOLU_AVX2 std::size_t countByteAvx2(const char*& p, const char* end, char byte) {
  const __m256i wanted = _mm256_set1_epi8(byte);
  std::size_t total = 0;
  while (end - p >= 32) {
    // Byte-wide counters overflow after 255 blocks.
    __m256i counts = _mm256_setzero_si256();
    for (int run = 0; run < 255 && end - p >= 32; ++run, p += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      counts = _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(v, wanted));
    }
    total += sumBytes(counts);
  }
  return total;
}

// Copies whole blocks without a "\r" as they are; at a "\r" the block is
// stored anyway (the bytes after it are overwritten later), so the work per
// line break is one store and a pointer step. dst never runs ahead of src.
// Blocks end before stop; a "\n" after a "\r" is looked for up to end.
NOLU_AVX2 void normalizeAvx2(const char*& src, const char* stop, const char* end, char*& dst,
                             std::size_t& pairs, std::size_t& lf) {
  const __m256i crByte = _mm256_set1_epi8('\r');
  const __m256i lfByte = _mm256_set1_epi8('\n');
  while (stop - src >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
    const auto crs = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, crByte)));
    const auto lfs = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lfByte)));
    if (crs == 0) {
      lf += static_cast<std::size_t>(__builtin_popcount(lfs));
      src += 32;
      dst += 32;
      continue;
    }
    const int k = __builtin_ctz(crs);
    lf += static_cast<std::size_t>(__builtin_popcount(lfs & ((1u << k) - 1u)));
    dst += k;
    *dst++ = '\n';
    src += k + 1;
    if (src < end && *src == '\n') {
      ++src;
      ++pairs;
      ++lf;
    }
  }
}

// ---- 64 bytes at a time ----

// The last n bytes of prev followed by the first 64 - n of v: the last four
// 32-bit words of prev and the first twelve of v, then a byte shift per lane.
template <int N>
NOLU_AVX512 inline __m512i previous(__m512i v, __m512i prev) {
  const __m512i words = _mm512_setr_epi32(28, 29, 30, 31, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  return _mm512_alignr_epi8(v, _mm512_permutex2var_epi32(v, words, prev), 16 - N);
}

NOLU_AVX512 inline __m512i table512(const std::uint8_t* t) {
  return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

NOLU_AVX512 void scanAvx512(const unsigned char* p, std::size_t blocks, unsigned char* prevState,
                            unsigned char* incompleteState, unsigned char* errorState,
                            bool& sawCr) {
  const __m512i byte1High = table512(kByte1High);
  const __m512i byte1Low = table512(kByte1Low);
  const __m512i byte2High = table512(kByte2High);
  const __m512i incompleteMax = _mm512_load_si512(kIncompleteMax);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i thirdMin = _mm512_set1_epi8(static_cast<char>(0xE0 - 0x80));
  const __m512i fourthMin = _mm512_set1_epi8(static_cast<char>(0xF0 - 0x80));
  const __m512i high = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i crByte = _mm512_set1_epi8('\r');
  __m512i prev = _mm512_load_si512(prevState);
  __m512i incomplete = _mm512_load_si512(incompleteState);
  __m512i error = _mm512_load_si512(errorState);
  __mmask64 cr = 0;
  for (std::size_t b = 0; b < blocks; ++b, p += 64) {
    const __m512i v = _mm512_loadu_si512(p);
    cr |= _mm512_cmpeq_epi8_mask(v, crByte);
    if (_mm512_movepi8_mask(v) == 0) {
      error = _mm512_or_si512(error, incomplete);
      incomplete = _mm512_setzero_si512();
    } else {
      const __m512i prev1 = previous<1>(v, prev);
      const __m512i special = _mm512_and_si512(
          _mm512_and_si512(
              _mm512_shuffle_epi8(byte1High, _mm512_and_si512(_mm512_srli_epi16(prev1, 4), nibble)),
              _mm512_shuffle_epi8(byte1Low, _mm512_and_si512(prev1, nibble))),
          _mm512_shuffle_epi8(byte2High, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
      const __m512i must23 =
          _mm512_and_si512(_mm512_or_si512(_mm512_subs_epu8(previous<2>(v, prev), thirdMin),
                                           _mm512_subs_epu8(previous<3>(v, prev), fourthMin)),
                           high);
      error = _mm512_or_si512(error, _mm512_xor_si512(must23, special));
      incomplete = _mm512_subs_epu8(v, incompleteMax);
    }
    prev = v;
  }
  _mm512_store_si512(prevState, prev);
  _mm512_store_si512(incompleteState, incomplete);
  _mm512_store_si512(errorState, error);
  if (cr != 0) sawCr = true;
}

// Turns every "\r" of a 64-byte block into "\n", then packs the block without
// the ones that were followed by "\n". Looks one byte past each block, so
// blocks end before the last byte before stop.
NOLU_AVX512_VBMI2 void normalizeAvx512(const char*& src, const char* stop, char*& dst,
                                       std::size_t& pairs, std::size_t& lf) {
  const __m512i crByte = _mm512_set1_epi8('\r');
  const __m512i lfByte = _mm512_set1_epi8('\n');
  while (stop - src > 64) {
    const __m512i v = _mm512_loadu_si512(src);
    const __mmask64 crs = _mm512_cmpeq_epi8_mask(v, crByte);
    const __mmask64 lfs = _mm512_cmpeq_epi8_mask(v, lfByte);
    const __mmask64 lfNext = (lfs >> 1) | (static_cast<__mmask64>(src[64] == '\n') << 63);
    const __mmask64 drop = crs & lfNext;
    const __m512i packed =
        _mm512_maskz_compress_epi8(~drop, _mm512_mask_blend_epi8(crs, v, lfByte));
    _mm512_storeu_si512(dst, packed);
    const auto dropped = static_cast<std::size_t>(__builtin_popcountll(drop));
    dst += 64 - dropped;
    src += 64;
    pairs += dropped;
    lf += static_cast<std::size_t>(__builtin_popcountll(lfs));
  }
}

bool hasVbmi2() {
  static const bool has = __builtin_cpu_supports("avx512vbmi2");
  return has;
}

#endif  // NOLU_X86_VECTORS

bool anySet(const unsigned char* bytes, std::size_t n) {
  unsigned char all = 0;
  for (std::size_t i = 0; i < n; ++i) all |= bytes[i];
  return all != 0;
}

}  // namespace

Level bestLevel() {
#if NOLU_X86_VECTORS
  static const Level best = [] {
    // Also correct when first asked during static initialisation.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
      return Level::avx512;
    if (__builtin_cpu_supports("avx2")) return Level::avx2;
    return Level::scalar;
  }();
  return best;
#else
  return Level::scalar;
#endif
}

Scanner::Scanner(Level level) : level_(std::min(level, bestLevel())) {}

void Scanner::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  if (level_ == Level::scalar) {
    feedScalar(p, n);
    return;
  }
  if (pendingSize_ > 0) {
    const std::size_t take = std::min(n, sizeof pending_ - pendingSize_);
    std::memcpy(pending_ + pendingSize_, p, take);
    pendingSize_ += take;
    p += take;
    n -= take;
    if (pendingSize_ < sizeof pending_) return;
    feedBlocks(pending_, 1);
    pendingSize_ = 0;
  }
  const std::size_t blocks = n / sizeof pending_;
  feedBlocks(p, blocks);
  p += blocks * sizeof pending_;
  n -= blocks * sizeof pending_;
  std::memcpy(pending_, p, n);
  pendingSize_ = n;
}

bool Scanner::sawCr() const {
  if (level_ == Level::scalar) return scalarCr_;
  return vectorCr_ || std::memchr(pending_, '\r', pendingSize_) != nullptr;
}

Check Scanner::finish() {
  Check check;
  if (level_ == Level::scalar) {
    check.valid = scalarValid_ && need_ == 0;
    check.sawCr = scalarCr_;
    return check;
  }
  if (pendingSize_ > 0) {
    // NUL padding is ASCII: it completes nothing, so a cut sequence still fails.
    std::memset(pending_ + pendingSize_, 0, sizeof pending_ - pendingSize_);
    feedBlocks(pending_, 1);
    pendingSize_ = 0;
  }
  check.valid = !anySet(prevIncomplete_, sizeof prevIncomplete_) && !anySet(error_, sizeof error_);
  check.sawCr = vectorCr_;
  return check;
}

void Scanner::feedBlocks(const unsigned char* p, std::size_t blocks) {
#if NOLU_X86_VECTORS
  if (level_ == Level::avx512) {
    scanAvx512(p, blocks, prev_, prevIncomplete_, error_, vectorCr_);
  } else {
    scanAvx2(p, blocks, prev_, prevIncomplete_, error_, vectorCr_);
  }
#else
  (void)p;
  (void)blocks;
#endif
}

void Scanner::feedScalar(const unsigned char* p, std::size_t n) {
  if (!scalarCr_ && std::memchr(p, '\r', n) != nullptr) scalarCr_ = true;
  for (std::size_t i = 0; i < n && scalarValid_; ++i) {
    const unsigned char b = p[i];
    if (need_ > 0) {
      if (b < lo_ || b > hi_) {
        scalarValid_ = false;
        break;
      }
      --need_;
      lo_ = 0x80;
      hi_ = 0xBF;
      continue;
    }
    if (b < 0x80) continue;
    lo_ = 0x80;
    hi_ = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need_ = 2;
      if (b == 0xE0) lo_ = 0xA0;  // overlong
      if (b == 0xED) hi_ = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need_ = 3;
      if (b == 0xF0) lo_ = 0x90;  // overlong
      if (b == 0xF4) hi_ = 0x8F;  // above U+10FFFF
    } else {
      scalarValid_ = false;
    }
  }
}

std::size_t countLf(std::string_view text, Level level) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t total = 0;
#if NOLU_X86_VECTORS
  if (std::min(level, bestLevel()) != Level::scalar) total = countByteAvx2(p, end, '\n');
#else
  (void)level;
#endif
  return total + static_cast<std::size_t>(std::count(p, end, '\n'));
}

std::size_t normalizeInto(std::string_view text, std::string& out, std::size_t* lfCount,
                          Level level) {
  const char* src = text.data();
  const char* const end = src + text.size();
  const void* first = text.empty() ? nullptr : std::memchr(src, '\r', text.size());
  if (first == nullptr) {
    out.assign(text);
    if (lfCount != nullptr) *lfCount = countLf(text, level);
    return 0;
  }
  // Everything before the first "\r" is copied as it is.
  const auto head = static_cast<std::size_t>(static_cast<const char*>(first) - src);
  std::size_t lf = countLf(text.substr(0, head), level);
  out.resize(head);
  std::memcpy(out.data(), src, head);
  src += head;
  std::size_t pairs = 0;
  const Level use = std::min(level, bestLevel());
  // The output grows a piece at a time, so the bytes that resize() clears are
  // still in cache when the piece is written over them.
  constexpr std::size_t kPiece = 256 * 1024;
  while (src < end) {
    const char* stop = src + std::min<std::size_t>(kPiece, static_cast<std::size_t>(end - src));
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(stop - src));
    char* dst = out.data() + at;
#if NOLU_X86_VECTORS
    if (use == Level::avx512 && hasVbmi2()) normalizeAvx512(src, stop, dst, pairs, lf);
    if (use != Level::scalar) normalizeAvx2(src, stop, end, dst, pairs, lf);
#else
    (void)use;
#endif
    while (src < stop) {
      const void* cr = std::memchr(src, '\r', static_cast<std::size_t>(stop - src));
      const char* segment = cr != nullptr ? static_cast<const char*>(cr) : stop;
      std::memcpy(dst, src, static_cast<std::size_t>(segment - src));
      lf += static_cast<std::size_t>(std::count(src, segment, '\n'));
      dst += segment - src;
      src = segment;
      if (cr == nullptr) break;
      *dst++ = '\n';
      ++src;
      if (src < end && *src == '\n') {
        ++src;
        ++pairs;
        ++lf;
      }
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
  }
  if (lfCount != nullptr) *lfCount = lf;
  return pairs;
}

}  // namespace nolu::text
