// The anchored form of an axis's labels: the anchor and its texts.
#include "render/anchored_labels.h"

#include <algorithm>
#include <cmath>

#include "render/tick_labels.h"

namespace qel {

int32_t TrailingZeros(double v, int32_t unit) {
  const double units = std::round(std::fabs(v) / std::pow(10.0, unit));
  if (!(units < 4.6e18)) return -1;
  auto n = static_cast<int64_t>(units);
  if (n == 0) return kMaxLabelDecimals;
  int32_t zeros = 0;
  while (n % 10 == 0) {
    n /= 10;
    ++zeros;
  }
  return zeros;
}

void LabelAnchor::Note(double v, double step) {
  const int32_t zeros = TrailingZeros(v, LabelDecade(step));
  if (zeros > zeros_) {
    anchor_ = v;
    zeros_ = zeros;
  }
}

bool LabelAnchor::Anchors(double largest, double step, bool anchorable) const {
  if (!(largest > 0) || zeros_ < 0) return false;
  const int32_t digits = LabelDecade(largest) - LabelDecade(step) + 1;
  return digits >= (anchorable ? kAnchorableDigits : kAnchoredDigits);
}

AxisLabelFormat LabelAnchor::Format(double step) const {
  const int32_t last = LabelDecade(step) + zeros_;
  const int32_t decimals = anchor_ == 0 ? 0 : std::max(LabelDecade(anchor_) - last, 0);
  return {LabelForm::kAnchored, 0, std::min(decimals, kMaxLabelDecimals), anchor_};
}

int32_t FormatAnchoredLabel(const AxisLabelFormat& format, double v, double step, char* buffer) {
  const double d = v - format.anchor;
  if (!(std::fabs(d) >= 0.5 * step)) {
    // The anchor alone may take an exponent of its own ("17e8"): it is
    // written as labels that share one write their values, one digit
    // before the point ("1.7e9").
    const int32_t n = FormatTickLabel(format.anchor, format.decimals, buffer);
    if (format.anchor == 0 || !LabelHasExponent(buffer, n)) return n;
    const int32_t exponent = LabelDecade(format.anchor);
    return FormatSharedExponentLabel(format.anchor, exponent,
                                     std::clamp(format.decimals, 0, kMaxLabelDecimals), buffer,
                                     nullptr);
  }
  // The difference is a whole number of steps: rounded to it, it drops the
  // error the two large values carried.
  const double difference = std::round(std::fabs(d) / step) * step;
  buffer[0] = d < 0 ? '-' : '+';
  return 1 + FormatTickLabel(difference, LabelDecimals(kYLabelDecimals, step, 0, difference),
                             buffer + 1);
}

}  // namespace qel
