// The anchored form of an axis's labels: one label, the anchor, written
// whole and every other as its difference from it ("1.7e9 +20 +40").
// render/tick_labels.h chooses an axis's form (AxisLabelFormatChooser) and
// writes its labels (FormatAxisLabel); the anchor and its texts live here.
#pragma once

#include <cstdint>

namespace qel {

struct AxisLabelFormat;

// Labels that would carry kAnchoredDigits significant digits or more (a
// hundred counts at 1e15: "1000000000000020") share nearly all of them:
// they are written as the digits that change instead. One label, the
// anchor (the roundest value shown), is written whole, and every other
// label as its difference from it with an explicit sign: "1e15 +20 +40",
// "-10 -5 1e15 +5 +10". Each label still reads its value exactly, and the
// labels fit where sixteen digits would not.
inline constexpr int32_t kAnchoredDigits = 13;
// Where an axis's labels written whole do not fit its row (ten-digit
// Unix-time seconds beside a small subplot), labels of at least this many
// significant digits are anchored too: "1.7e9 +20 +40".
inline constexpr int32_t kAnchorableDigits = 5;

// The number of decimal zeros that end v counted in units of 10^unit (v
// rounded to whole units); -1 where v is not finite or beyond 2^62 units.
int32_t TrailingZeros(double v, int32_t unit);

// The anchor of one axis's labels, found while their values are walked:
// the roundest of them (the most zeros below the step's digit; the first
// of equals).
class LabelAnchor {
 public:
  // v a label's finite value, step (> 0) the labels' step.
  void Note(double v, double step);
  // Whether labels up to `largest` in magnitude, step apart, carry enough
  // significant digits to be anchored (kAnchorableDigits where `anchorable`,
  // else kAnchoredDigits), an anchor having been noted.
  bool Anchors(double largest, double step, bool anchorable) const;
  // The anchored format, the anchor written whole: its digits down to its
  // last one that is not zero.
  AxisLabelFormat Format(double step) const;

 private:
  double anchor_ = 0;
  int32_t zeros_ = -1;  // its decimal zeros below the step's digit, -1 for none
};

// A label of the anchored form: the anchor whole, any other value as its
// difference from the anchor with an explicit sign. v finite, step > 0.
int32_t FormatAnchoredLabel(const AxisLabelFormat& format, double v, double step, char* buffer);

}  // namespace qel
