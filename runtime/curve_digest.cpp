// The digest of a long curve's rows: four lanes of AES rounds over the
// row's bytes, taken while the row is copied.
#include "runtime/curve_digest.h"

#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#include <immintrin.h>
#include <wmmintrin.h>
#endif

namespace qel {
namespace {

// The lanes' starting states (words 0-7) and the finishing round keys
// (words 8-15): the hexadecimal digits of pi's fraction, 243F6A88 85A308D3
// ..., the constants ciphers take so that it is plain none was chosen to
// suit the data.
constexpr uint64_t kPiFraction[16] = {
    0x243F6A8885A308D3, 0x13198A2E03707344, 0xA4093822299F31D0, 0x082EFA98EC4E6C89,
    0x452821E638D01377, 0xBE5466CF34E90C6C, 0xC0AC29B7C97C50DD, 0x3F84D5B5B5470917,
    0x9216D5D98979FB1B, 0xD1310BA698DFB5AC, 0x2FFD72DBD01ADFB7, 0xB8E1AFED6A267E96,
    0xBA7C9045F12C7F99, 0x24A19947B3916CF7, 0x0801F2E2858EFC16, 0x636920D871574E69,
};

// Four lanes of 16 bytes: a step of the row is 64 bytes, eight doubles,
// one block to each lane, so that the four rounds of a step do not wait
// for one another.
constexpr int kLanes = 4;
constexpr int64_t kBlockDoubles = 2;
constexpr int64_t kStepDoubles = kLanes * kBlockDoubles;
// The rounds after the last block has come in: four AES rounds spread a
// change of one byte over all 16.
constexpr int kFinishingRounds = 4;

// A lane's state or 16 bytes of a row, in the cipher's order.
struct Block {
  uint8_t bytes[16];
};

Block BlockOfWords(uint64_t low, uint64_t high) {
  Block b;
  for (int i = 0; i < 8; ++i) {
    b.bytes[i] = static_cast<uint8_t>(low >> (8 * i));
    b.bytes[8 + i] = static_cast<uint8_t>(high >> (8 * i));
  }
  return b;
}

Block Xor(Block a, const Block& b) {
  for (int i = 0; i < 16; ++i) a.bytes[i] ^= b.bytes[i];
  return a;
}

// The product by x in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1 (AES's field).
constexpr uint8_t TimesX(uint8_t a) {
  return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1B : 0));
}

constexpr uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b != 0; b >>= 1, a = TimesX(a)) {
    if ((b & 1) != 0) product ^= a;
  }
  return product;
}

constexpr uint8_t RotateLeft(uint8_t a, int n) {
  return static_cast<uint8_t>((a << n) | (a >> (8 - n)));
}

// AES's S-box from its definition: the inverse in the field (a^254; 0 for
// 0), then the affine map with the constant 0x63.
constexpr std::array<uint8_t, 256> MakeSubstitution() {
  std::array<uint8_t, 256> box{};
  for (int v = 0; v < 256; ++v) {
    uint8_t inverse = 1;
    for (int k = 0; k < 254; ++k) inverse = Multiply(inverse, static_cast<uint8_t>(v));
    if (v == 0) inverse = 0;
    box[static_cast<size_t>(v)] =
        static_cast<uint8_t>(inverse ^ RotateLeft(inverse, 1) ^ RotateLeft(inverse, 2) ^
                             RotateLeft(inverse, 3) ^ RotateLeft(inverse, 4) ^ 0x63);
  }
  return box;
}
constexpr std::array<uint8_t, 256> kSubstitution = MakeSubstitution();
// The standard's own examples: S(00) = 63, S(53) = ED.
static_assert(kSubstitution[0x00] == 0x63 && kSubstitution[0x53] == 0xED);

// The state a row's lanes start from: pi's words, with the row's length
// and kind in every lane.
void StartLanes(int64_t count, CurveRowKind kind, Block lanes[kLanes]) {
  const Block start = BlockOfWords(static_cast<uint64_t>(count), static_cast<uint64_t>(kind));
  for (int k = 0; k < kLanes; ++k) {
    lanes[k] = Xor(BlockOfWords(kPiFraction[2 * k], kPiFraction[2 * k + 1]), start);
  }
}

// The lanes folded one into the next, the length and kind once more, then
// the finishing rounds; the digest is the last state.
CurveDigest FinishLanes(const Block lanes[kLanes], int64_t count, CurveRowKind kind) {
  Block h = lanes[0];
  for (int k = 1; k < kLanes; ++k) AesRound(h.bytes, lanes[k].bytes);
  const Block end = BlockOfWords(static_cast<uint64_t>(count), static_cast<uint64_t>(kind));
  for (int r = 0; r < kFinishingRounds; ++r) {
    Block key = BlockOfWords(kPiFraction[8 + 2 * r], kPiFraction[9 + 2 * r]);
    if (r == 0) key = Xor(key, end);
    AesRound(h.bytes, key.bytes);
  }
  CurveDigest d{};
  for (int i = 7; i >= 0; --i) {
    d.low = d.low << 8 | h.bytes[i];
    d.high = d.high << 8 | h.bytes[8 + i];
  }
  return d;
}

// The row's last `rest` doubles (fewer than a step): copied, and taken
// into the lanes as blocks padded with zero bytes (the length taken at the
// start and end tells them from zeros).
void TakeRest(double* out, const double* from, int64_t rest, Block lanes[kLanes]) {
  if (rest <= 0) return;
  std::memcpy(out, from, static_cast<size_t>(rest) * sizeof(double));
  for (int64_t k = 0; k * kBlockDoubles < rest; ++k) {
    Block b{};
    const int64_t doubles = rest - k * kBlockDoubles < kBlockDoubles ? 1 : kBlockDoubles;
    std::memcpy(b.bytes, from + k * kBlockDoubles, static_cast<size_t>(doubles) * sizeof(double));
    AesRound(lanes[k].bytes, b.bytes);
  }
}

// Widens [*low, *high] by the finite values of v[0, n) in order.
void WalkExtents(const double* v, int64_t n, double* low, double* high) {
  for (int64_t i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) continue;
    if (v[i] < *low) *low = v[i];
    if (v[i] > *high) *high = v[i];
  }
}

// The row in plain C++, a block at a time.
CurveDigest CopyRowPlain(double* out, const double* from, int64_t count, CurveRowKind kind,
                         FiniteExtents* extents) {
  Block lanes[kLanes];
  StartLanes(count, kind, lanes);
  const int64_t steps = count / kStepDoubles * kStepDoubles;
  for (int64_t i = 0; i < steps; i += kStepDoubles) {
    for (int k = 0; k < kLanes; ++k) {
      Block b;
      std::memcpy(b.bytes, from + i + k * kBlockDoubles, sizeof b.bytes);
      AesRound(lanes[k].bytes, b.bytes);
    }
  }
  if (steps > 0) std::memcpy(out, from, static_cast<size_t>(steps) * sizeof(double));
  TakeRest(out + steps, from + steps, count - steps, lanes);
  if (extents != nullptr) {
    *extents = kNoFiniteExtents;
    WalkExtents(out, count, &extents->low, &extents->high);
  }
  return FinishLanes(lanes, count, kind);
}

#if defined(__x86_64__)

// The least and greatest of the lanes' extents, as the walk in order
// takes them; false where they end on an infinity, or on zeros of both
// signs, of which only the order tells which one the walk keeps.
bool JoinLaneExtents(const double lows[4], const double highs[4], FiniteExtents* extents) {
  double low = lows[0], high = highs[0];
  for (int k = 1; k < 4; ++k) {
    if (lows[k] < low) low = lows[k];
    if (highs[k] > high) high = highs[k];
  }
  if (low == -HUGE_VAL || high == HUGE_VAL) return false;
  for (int k = 0; k < 4; ++k) {
    if (lows[k] == low && std::signbit(lows[k]) != std::signbit(low)) return false;
    if (highs[k] == high && std::signbit(highs[k]) != std::signbit(high)) return false;
  }
  *extents = {low, high};
  return true;
}

// The end of a row whose first `steps` doubles the processor took: the
// lanes' states, the rest of the row, the extents from the four lanes'
// (lows, highs) or, where those cannot tell, from the walk in order, and
// the finishing rounds.
template <bool kExtents>
CurveDigest FinishProcessorRow(const __m128i lane[kLanes], const double lows[4],
                               const double highs[4], double* out, const double* from,
                               int64_t steps, int64_t count, CurveRowKind kind,
                               FiniteExtents* extents) {
  Block lanes[kLanes];
  for (int k = 0; k < kLanes; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[k].bytes), lane[k]);
  TakeRest(out + steps, from + steps, count - steps, lanes);
  if constexpr (kExtents) {
    if (!JoinLaneExtents(lows, highs, extents)) {
      *extents = kNoFiniteExtents;
      WalkExtents(out, steps, &extents->low, &extents->high);
    }
    WalkExtents(out + steps, count - steps, &extents->low, &extents->high);
  }
  return FinishLanes(lanes, count, kind);
}

// The row by the processor's AES instructions, a step at a time: each
// block is loaded once, stored, and taken into its lane; with kExtents,
// its values also go into four lanes of extents. minpd and maxpd keep
// their second operand where either is NaN, so NaN never counts; an
// infinity does, and sends the row to the walk in order instead.
template <bool kExtents>
__attribute__((target("aes"))) CurveDigest CopyRowByProcessor(double* out, const double* from,
                                                             int64_t count, CurveRowKind kind,
                                                             FiniteExtents* extents) {
  Block start[kLanes];
  StartLanes(count, kind, start);
  __m128i lane[kLanes];
  for (int k = 0; k < kLanes; ++k) lane[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start[k].bytes));
  __m128d lowA = _mm_set1_pd(HUGE_VAL), lowB = lowA;
  __m128d highA = _mm_set1_pd(-HUGE_VAL), highB = highA;
  const auto widen = [](__m128i block, __m128d* low, __m128d* high) {
    const __m128d x = _mm_castsi128_pd(block);
    *low = _mm_min_pd(x, *low);
    *high = _mm_max_pd(x, *high);
  };
  const int64_t steps = count / kStepDoubles * kStepDoubles;
  for (int64_t i = 0; i < steps; i += kStepDoubles) {
    const __m128i* in = reinterpret_cast<const __m128i*>(from + i);
    __m128i* to = reinterpret_cast<__m128i*>(out + i);
    const __m128i b0 = _mm_loadu_si128(in);
    const __m128i b1 = _mm_loadu_si128(in + 1);
    const __m128i b2 = _mm_loadu_si128(in + 2);
    const __m128i b3 = _mm_loadu_si128(in + 3);
    _mm_storeu_si128(to, b0);
    _mm_storeu_si128(to + 1, b1);
    _mm_storeu_si128(to + 2, b2);
    _mm_storeu_si128(to + 3, b3);
    lane[0] = _mm_aesenc_si128(lane[0], b0);
    lane[1] = _mm_aesenc_si128(lane[1], b1);
    lane[2] = _mm_aesenc_si128(lane[2], b2);
    lane[3] = _mm_aesenc_si128(lane[3], b3);
    if constexpr (kExtents) {
      widen(b0, &lowA, &highA);
      widen(b1, &lowB, &highB);
      widen(b2, &lowA, &highA);
      widen(b3, &lowB, &highB);
    }
  }
  double lows[4] = {}, highs[4] = {};
  if constexpr (kExtents) {
    _mm_storeu_pd(lows, lowA);
    _mm_storeu_pd(lows + 2, lowB);
    _mm_storeu_pd(highs, highA);
    _mm_storeu_pd(highs + 2, highB);
  }
  return FinishProcessorRow<kExtents>(lane, lows, highs, out, from, steps, count, kind, extents);
}

// The rounds of CopyRowByProcessor with 32-byte loads and stores, two
// steps a turn: the low block of each load goes into its lane from the
// register, the high one from the memory just read (the AES instructions
// in their three-operand form take an unaligned operand), so that 16 bytes
// cost half a load, half a store and a round. The same digests, copies and
// extents.
template <bool kExtents>
__attribute__((target("avx,aes"))) CurveDigest CopyRowByWideProcessor(double* out,
                                                                     const double* from,
                                                                     int64_t count,
                                                                     CurveRowKind kind,
                                                                     FiniteExtents* extents) {
  Block start[kLanes];
  StartLanes(count, kind, start);
  __m128i lane[kLanes];
  for (int k = 0; k < kLanes; ++k) lane[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start[k].bytes));
  __m256d low = _mm256_set1_pd(HUGE_VAL), high = _mm256_set1_pd(-HUGE_VAL);
  const int64_t steps = count / kStepDoubles * kStepDoubles;
#pragma GCC unroll 2
  for (int64_t i = 0; i < steps; i += kStepDoubles) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 4), b);
    lane[0] = _mm_aesenc_si128(lane[0], _mm256_castsi256_si128(a));
    lane[1] = _mm_aesenc_si128(lane[1], _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 2)));
    lane[2] = _mm_aesenc_si128(lane[2], _mm256_castsi256_si128(b));
    lane[3] = _mm_aesenc_si128(lane[3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 6)));
    if constexpr (kExtents) {
      // minpd and maxpd keep their second operand where either is NaN.
      low = _mm256_min_pd(_mm256_castsi256_pd(a), low);
      high = _mm256_max_pd(_mm256_castsi256_pd(a), high);
      low = _mm256_min_pd(_mm256_castsi256_pd(b), low);
      high = _mm256_max_pd(_mm256_castsi256_pd(b), high);
    }
  }
  double lows[4] = {}, highs[4] = {};
  if constexpr (kExtents) {
    _mm256_storeu_pd(lows, low);
    _mm256_storeu_pd(highs, high);
  }
  return FinishProcessorRow<kExtents>(lane, lows, highs, out, from, steps, count, kind, extents);
}

#endif

}  // namespace

DigestRounds FastestDigestRounds() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("aes")) {
    return __builtin_cpu_supports("avx") ? DigestRounds::kWideProcessor : DigestRounds::kProcessor;
  }
#endif
  return DigestRounds::kPlain;
}

CurveDigest CopyRowWithDigest(double* out, const double* from, int64_t count, CurveRowKind kind,
                              FiniteExtents* extents, DigestRounds rounds) {
  if (count < 0) count = 0;
#if defined(__x86_64__)
  if (rounds == DigestRounds::kWideProcessor) {
    return extents != nullptr ? CopyRowByWideProcessor<true>(out, from, count, kind, extents)
                              : CopyRowByWideProcessor<false>(out, from, count, kind, nullptr);
  }
  if (rounds == DigestRounds::kProcessor) {
    return extents != nullptr ? CopyRowByProcessor<true>(out, from, count, kind, extents)
                              : CopyRowByProcessor<false>(out, from, count, kind, nullptr);
  }
#endif
  (void)rounds;  // without the instructions every digest is taken in plain C++
  return CopyRowPlain(out, from, count, kind, extents);
}

CurveDigest RepeatedValueDigest(double value, int64_t count) {
  Block lanes[kLanes];
  StartLanes(count, CurveRowKind::kRepeatedValue, lanes);
  double copy = 0;
  TakeRest(&copy, &value, 1, lanes);
  return FinishLanes(lanes, count, CurveRowKind::kRepeatedValue);
}

CurveDigest CurveRowsDigest(const CurveDigest& x, const CurveDigest& y) {
  Block lanes[kLanes];
  StartLanes(2, CurveRowKind::kCurve, lanes);
  AesRound(lanes[0].bytes, BlockOfWords(x.low, x.high).bytes);
  AesRound(lanes[1].bytes, BlockOfWords(y.low, y.high).bytes);
  return FinishLanes(lanes, 2, CurveRowKind::kCurve);
}

CurveDigest IndexRowDigest(int64_t count) {
  Block lanes[kLanes];
  StartLanes(count, CurveRowKind::kIndexRow, lanes);
  return FinishLanes(lanes, count, CurveRowKind::kIndexRow);
}

void AesRound(uint8_t state[16], const uint8_t key[16]) {
  // SubBytes and ShiftRows at once: row r of column c comes from column
  // c + r (byte r + 4c is row r, column c).
  uint8_t shifted[16];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) shifted[r + 4 * c] = kSubstitution[state[r + 4 * ((c + r) % 4)]];
  }
  // MixColumns: each column times the polynomial 3x^3 + x^2 + x + 2.
  for (int c = 0; c < 4; ++c) {
    const uint8_t* a = shifted + 4 * c;
    const uint8_t all = static_cast<uint8_t>(a[0] ^ a[1] ^ a[2] ^ a[3]);
    for (int r = 0; r < 4; ++r) {
      const uint8_t pair = static_cast<uint8_t>(a[r] ^ a[(r + 1) % 4]);
      state[r + 4 * c] = static_cast<uint8_t>(a[r] ^ all ^ TimesX(pair) ^ key[r + 4 * c]);
    }
  }
}

}  // namespace qel
