// Tick label texts and sizes that the 2-D and the 3-D axes share: the
// decimals and text of a label, its size on an output, and the tick lengths.
#pragma once

#include <cstdint>

#include "render/axes.h"
#include "render/graphics_output.h"
#include "render/subplot_scale.h"

namespace qel {

// Tick labels are FormatDouble's 'K' texts with at least this many
// mantissa decimals: x, logarithmic and 3-D labels 3, linear and dB y
// labels 1 (the alternate y axis and polar radii alike).
inline constexpr int32_t kXLabelDecimals = 3;
inline constexpr int32_t kYLabelDecimals = 1;
// A tick label is at most this many characters.
inline constexpr int32_t kTickLabelBytes = 20;
// Up to this many decimals 'K' writes every digit that differs from zero;
// beyond, it stops after a run of zeros a millionth long, so such labels
// are written with all their decimals.
inline constexpr int32_t kShortestLabelDecimals = 5;
// A double carries about 16 significant digits.
inline constexpr int32_t kMaxLabelDecimals = 15;
// Side by side, tick labels keep this many character widths between them
// (the gap the 3-D labels keep too).
inline constexpr double kTickLabelGap = 0.5;

// Each pass of the x label search widens the spacing to the widest label
// of the step before; labels of at most kTickLabelBytes characters settle
// within a few.
inline constexpr int32_t kLabelRoomPasses = 4;

// The mantissa decimals of the labels of one axis, step apart within
// [lo, hi]: at least `least`, and as many as the step's last digit needs in
// the largest label, so that neighbouring labels differ and each reads its
// own value. Extra decimals only add zeros, which 'K' drops: where `least`
// suffices the labels keep their text.
int32_t LabelDecimals(int32_t least, double step, double lo, double hi);
// A tick label of at most kTickLabelBytes characters with `decimals`
// mantissa decimals, trailing zeros dropped.
int32_t FormatTickLabel(double v, int32_t decimals, char* buffer);
// A label value within a hundredth of a step of zero is zero.
double SnapToZero(double v, double step);
// The length of an axis label of at most kLabelBytes bytes.
int32_t LabelLength(const char* label);

// The size of a label: measured where the output measures text, else its
// length in character widths by one character height.
void MeasureLabel(const SubplotScale& s, DrawTarget target, const char* text, int32_t length,
                  double* w, double* h);
double TickLabelWidth(const SubplotScale& s, DrawTarget target, const char* text, int32_t length);
// The widest label of a linear label step over [lo, hi], of those below
// `limit`, with the decimals the step needs.
double WidestLinearLabel(const SubplotScale& s, DrawTarget target, const LinearTicks& t,
                         double lo, double hi, double limit);

// Tick lengths and the minimum tick spacing are given in screen pixels:
// on an output of a larger layout unit (a printer) they grow as markers
// do, so that printed ticks keep their length beside the text.
double TickLength(const SubplotScale& s, DrawTarget target);
double ShortTickLength(const SubplotScale& s, DrawTarget target);
double TickSpacing(const SubplotScale& s, DrawTarget target);

}  // namespace qel
