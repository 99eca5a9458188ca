// The digest of a long curve's values, taken while plot copies them into
// the display list: what tells a redraw that wrote the same values again
// at the same place (the curve keeps its data stamp, curve_stamps.h, and
// the view its summary) from one that wrote other values there.
#pragma once

#include <cstdint>

#include "render/subplot_scale.h"

namespace qel {

// 128 bits of a row's values, its length and its kind. Equal digests are
// taken for equal values: every 16 bytes of a row go through a round of
// the block cipher AES in one of four chained lanes before the next 16
// bytes of that lane come in, so that a change can only be undone by a
// later change equal to what the round made of it, a value that depends
// on everything the lane took before (no sum or product of values that
// two changes could cancel, and values that change places change it).
struct CurveDigest {
  uint64_t low;
  uint64_t high;
  bool operator==(const CurveDigest&) const = default;
};

// What a redraw learns of a 2-D curve's values on their way into the list:
// the digest of its two rows (CurveRowsDigest) and their finite extents
// (which widen the limits as the walk over the rows would).
struct CurveRows {
  CurveDigest digest;
  FiniteExtents xExtents, yExtents;
};

// What a row is, taken into its digest, so that rows of different kinds
// never compare equal by their values alone.
enum class CurveRowKind : uint64_t {
  kX = 1,            // the x values given to plot
  kY = 2,            // the y values
  kIndexRow = 3,     // 1, 2, ..., n: a curve given without x
  kRepeatedValue = 4,  // one value repeated along the row (a shared column)
  kCurve = 5,          // the digests of a curve's x and y rows
};

// How the lanes' rounds are worked out: by the processor's AES
// instructions, with 16- or 32-byte loads and stores, or in plain C++ (the
// same digests, on processors without them). Tests compare them.
enum class DigestRounds : uint8_t {
  kPlain,
  kProcessor,
  kWideProcessor,  // the AES instructions and 32-byte moves (AVX)
};
// kWideProcessor or kProcessor where this processor has the instructions
// they take, else kPlain.
DigestRounds FastestDigestRounds();

// Copies `count` doubles from `from` to `out` (which do not overlap) and
// returns the digest of their bits as a row of `kind`. With `extents` not
// null, also sets it to the values' finite extents (FiniteExtents), taken
// in the same pass.
CurveDigest CopyRowWithDigest(double* out, const double* from, int64_t count, CurveRowKind kind,
                              FiniteExtents* extents,
                              DigestRounds rounds = FastestDigestRounds());

// The digest of a row of `count` values that are all `value` (a column
// shared by every point), and of the row 1, 2, ..., count.
CurveDigest RepeatedValueDigest(double value, int64_t count);
CurveDigest IndexRowDigest(int64_t count);

// The digest of a curve from those of its x and y rows.
CurveDigest CurveRowsDigest(const CurveDigest& x, const CurveDigest& y);

// One round of AES on a 16-byte state, as the processor's AESENC works it
// out: SubBytes, ShiftRows, MixColumns, then the round key added. Bytes
// in the cipher's order (column by column).
void AesRound(uint8_t state[16], const uint8_t key[16]);

}  // namespace qel
