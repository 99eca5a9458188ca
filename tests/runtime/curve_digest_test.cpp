// The digest of a long curve's rows: equal only for equal values, the copy
// exact, the extents those of a walk in order, both ways of working out
// the rounds the same.
#include "runtime/curve_digest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "tests/runtime/cancelling_curve_pair.h"

namespace qel::testing {
namespace {

using Row = std::vector<double>;

std::pair<uint64_t, uint64_t> Key(const CurveDigest& d) { return {d.low, d.high}; }

CurveDigest DigestOf(const Row& v, CurveRowKind kind = CurveRowKind::kY,
                     DigestRounds rounds = FastestDigestRounds()) {
  Row out(v.size());
  return CopyRowWithDigest(out.data(), v.data(), static_cast<int64_t>(v.size()), kind, nullptr,
                           rounds);
}

// Whether two rows hold the same bits.
bool SameBits(const Row& a, const Row& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

uint64_t Bits(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

double FromBits(uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// n values that all differ, none of them a zero.
Row Distinct(int32_t n) {
  Row v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = std::sin(i + 1.0) * 1000;
  return v;
}

std::vector<DigestRounds> EveryRounds() {
  std::vector<DigestRounds> rounds = {DigestRounds::kPlain};
  if (FastestDigestRounds() != DigestRounds::kPlain) rounds.push_back(DigestRounds::kProcessor);
  if (FastestDigestRounds() == DigestRounds::kWideProcessor) {
    rounds.push_back(DigestRounds::kWideProcessor);
  }
  return rounds;
}

// The round the processor's AESENC works out, by the standard's worked
// example (the state at the start of round 1, round key 1, the state at
// the start of round 2).
TEST(CurveDigestTest, AesRoundMatchesTheStandardsExample) {
  uint8_t state[16] = {0x19, 0x3d, 0xe3, 0xbe, 0xa0, 0xf4, 0xe2, 0x2b,
                       0x9a, 0xc6, 0x8d, 0x2a, 0xe9, 0xf8, 0x48, 0x08};
  const uint8_t key[16] = {0xa0, 0xfa, 0xfe, 0x17, 0x88, 0x54, 0x2c, 0xb1,
                           0x23, 0xa3, 0x39, 0x39, 0x2a, 0x6c, 0x76, 0x05};
  const uint8_t next[16] = {0xa4, 0x9c, 0x7f, 0xf2, 0x68, 0x9f, 0x35, 0x2b,
                            0x6b, 0x5b, 0xea, 0x43, 0x02, 0x6a, 0x50, 0x49};
  AesRound(state, key);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(state[i], next[i]) << i;
}

// Rows of every length around the lanes' step and the wide rounds' two
// steps, of arbitrary bits (NaN payloads and infinities among them): each
// way of the processor gives the digests, copies and extents of the plain
// rounds.
TEST(CurveDigestTest, ProcessorRoundsGiveThePlainDigests) {
  const std::vector<DigestRounds> rounds = EveryRounds();
  if (rounds.size() == 1) GTEST_SKIP() << "this processor has no AES instructions";
  uint64_t seed = 88172645463325252u;
  for (int64_t n : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 23, 24, 25, 63, 64, 65, 4099, 4104}) {
    Row v(static_cast<size_t>(n));
    for (double& x : v) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      x = FromBits(seed);
    }
    Row plainOut(v.size());
    FiniteExtents plain{};
    const CurveDigest a = CopyRowWithDigest(plainOut.data(), v.data(), n, CurveRowKind::kX,
                                            &plain, DigestRounds::kPlain);
    for (size_t r = 1; r < rounds.size(); ++r) {
      SCOPED_TRACE(::testing::Message() << n << " values, rounds " << static_cast<int>(rounds[r]));
      Row processorOut(v.size());
      FiniteExtents processor{};
      const CurveDigest b = CopyRowWithDigest(processorOut.data(), v.data(), n, CurveRowKind::kX,
                                              &processor, rounds[r]);
      EXPECT_EQ(Key(a), Key(b));
      EXPECT_EQ(Key(b), Key(DigestOf(v, CurveRowKind::kX, rounds[r])));
      EXPECT_TRUE(SameBits(plainOut, processorOut));
      EXPECT_EQ(Bits(plain.low), Bits(processor.low));
      EXPECT_EQ(Bits(plain.high), Bits(processor.high));
    }
  }
}

// The copy is exact and the extents are what WidenByValues takes from
// the widest limits, down to the sign of a zero (the first of equal ones)
// wherever in the lanes the zeros fall.
TEST(CurveDigestTest, CopiesEveryBitAndTakesTheExtentsOfAWalkInOrder) {
  const double nan = std::nan(""), inf = INFINITY;
  std::vector<Row> rows = {
      {},
      {3},
      {nan, nan, inf, -inf},
      {2, nan, -inf, 5, inf, -3, 4, 1, 7, nan, 0.5},
      {0.0, -0.0, 1, 1, 1, 1, 1, 1, 1, 1},
      {-0.0, 0.0, 1, 1, 1, 1, 1, 1, 1, 1},
      {1, 1, 0.0, 1, 1, 1, -0.0, 1, 1, 1},
      {1, 1, -0.0, 1, 1, 1, 0.0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.0},
      {-1, -1, -0.0, -1, -1, -1, 0.0, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0.0},
      {-0.0, -0.0, -0.0, -0.0, -0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -0.0},
  };
  Row longRow = Distinct(1000);
  longRow[517] = nan;
  longRow[3] = -inf;
  rows.push_back(longRow);
  for (DigestRounds rounds : EveryRounds()) {
    for (const Row& v : rows) {
      SCOPED_TRACE(::testing::Message() << v.size() << " values, rounds "
                                        << static_cast<int>(rounds));
      Row out(v.size(), 12345);
      FiniteExtents got{};
      (void)CopyRowWithDigest(out.data(), v.data(), static_cast<int64_t>(v.size()),
                              CurveRowKind::kY, &got, rounds);
      EXPECT_TRUE(SameBits(out, v));
      double low = HUGE_VAL, high = -HUGE_VAL;
      WidenByValues(&low, &high, v.data(), static_cast<int64_t>(v.size()), true);
      EXPECT_EQ(Bits(got.low), Bits(low));
      EXPECT_EQ(Bits(got.high), Bits(high));
    }
  }
}

// A value changed at any place (by the last bit, or a zero's sign) gives
// a digest of its own, for rows that end inside a step and rows that fill
// their steps.
TEST(CurveDigestTest, AChangeOfAnyValueChangesTheDigest) {
  for (DigestRounds rounds : EveryRounds()) {
    for (int32_t n : {64, 77}) {
      SCOPED_TRACE(n);
      Row base = Distinct(n);
      base[10] = 0.0;
      std::set<std::pair<uint64_t, uint64_t>> seen = {Key(DigestOf(base, CurveRowKind::kY, rounds))};
      for (int32_t i = 0; i < n; ++i) {
        Row changed = base;
        changed[static_cast<size_t>(i)] = FromBits(Bits(changed[static_cast<size_t>(i)]) ^ 1);
        EXPECT_TRUE(seen.insert(Key(DigestOf(changed, CurveRowKind::kY, rounds))).second) << i;
      }
      Row signed0 = base;
      signed0[10] = -0.0;
      EXPECT_TRUE(seen.insert(Key(DigestOf(signed0, CurveRowKind::kY, rounds))).second);
    }
  }
}

// Values that only change places (two swapped at every distance, the row
// turned like a ring buffer, reversed) change the digest.
TEST(CurveDigestTest, ValuesThatChangePlacesChangeTheDigest) {
  const Row base = Distinct(1000);
  std::set<std::pair<uint64_t, uint64_t>> seen = {Key(DigestOf(base))};
  std::set<std::pair<int32_t, int32_t>> swaps;
  for (int32_t distance : {1, 2, 3, 4, 8, 16, 32, 64, 500, 999}) {
    for (int32_t at : {0, 5, 1000 - 1 - distance}) {
      if (at + distance < 1000) swaps.insert({at, distance});
    }
  }
  for (auto [at, distance] : swaps) {
    Row swapped = base;
    std::swap(swapped[static_cast<size_t>(at)], swapped[static_cast<size_t>(at + distance)]);
    EXPECT_TRUE(seen.insert(Key(DigestOf(swapped))).second) << at << " " << distance;
  }
  for (int32_t turn : {1, 2, 4, 8, 16, 64, 996}) {
    Row turned(base.begin() + turn, base.end());
    turned.insert(turned.end(), base.begin(), base.begin() + turn);
    EXPECT_TRUE(seen.insert(Key(DigestOf(turned))).second) << turn;
  }
  const Row reversed(base.rbegin(), base.rend());
  EXPECT_TRUE(seen.insert(Key(DigestOf(reversed))).second);
}

// The pair that the former digest took for one row (changes of +2 and -2
// that cancelled in its sums): two digests now.
TEST(CurveDigestTest, CancellingChangesNoLongerShareADigest) {
  const CancellingPair pair = MakeCancellingPair();
  for (DigestRounds rounds : EveryRounds()) {
    EXPECT_NE(Key(DigestOf(pair.first, CurveRowKind::kY, rounds)),
              Key(DigestOf(pair.second, CurveRowKind::kY, rounds)));
  }
}

// The row's kind and length are part of its digest: x and y rows of the
// same values, the index row beside the values 1 .. n, a repeated value
// beside its row, a row beside itself with a zero added, and a curve's x
// and y digests taken the other way round.
TEST(CurveDigestTest, RowsOfOtherKindsOrLengthsDiffer) {
  Row ramp(4096);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i + 1);
  const Row fives(4096, 5.0);
  const Row one = {1.0}, oneAndZero = {1.0, 0.0};
  const CurveDigest digests[] = {
      DigestOf(ramp, CurveRowKind::kX), DigestOf(ramp, CurveRowKind::kY),
      IndexRowDigest(4096),             IndexRowDigest(4097),
      DigestOf(fives),                  RepeatedValueDigest(5.0, 4096),
      RepeatedValueDigest(5.0, 4097),   RepeatedValueDigest(-5.0, 4096),
      DigestOf(one),                    DigestOf(oneAndZero),
      DigestOf({}, CurveRowKind::kX),   DigestOf({}, CurveRowKind::kY),
      CurveRowsDigest(IndexRowDigest(4096), DigestOf(ramp)),
      CurveRowsDigest(DigestOf(ramp), IndexRowDigest(4096)),
  };
  std::set<std::pair<uint64_t, uint64_t>> seen;
  for (const CurveDigest& d : digests) EXPECT_TRUE(seen.insert(Key(d)).second);
  EXPECT_EQ(Key(IndexRowDigest(4096)), Key(IndexRowDigest(4096)));
  EXPECT_EQ(Key(RepeatedValueDigest(5.0, 4096)), Key(RepeatedValueDigest(5.0, 4096)));
}

}  // namespace
}  // namespace qel::testing
