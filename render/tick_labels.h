// Tick label texts and sizes that the 2-D and the 3-D axes share: the
// decimals and text of a label, its size on an output, and the tick lengths.
#pragma once

#include <cstdint>

#include "render/anchored_labels.h"
#include "render/graphics_output.h"
#include "render/label_fallbacks.h"
#include "render/subplot_scale.h"
#include "render/tick_steps.h"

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
// The labels of the narrowest ticked range, a tenth of it apart at the
// finest, need no more mantissa decimals than the labels carry: the
// anchor of such labels (kAnchoredDigits) at most sixteen digits.
static_assert(kNarrowestTickedRange / 10 >= 1e-16 && kMaxLabelDecimals >= 15);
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
// How the labels of one linear axis are written (the anchored form,
// "1.7e9 +20 +40": render/anchored_labels.h). Each label alone ('K')
// may take its own exponent ("17e8 17005e5 1701e6"): where the labels of
// an axis do not already share one, or share one behind mantissas of whole
// digits ("15e8 16e8"), they are written alike instead, all
// plain or all with the exponent of the largest ("1.7e9 1.7005e9
// 1.701e9"), whichever is shorter (plain where it is longer by at most a
// character, as 'K' prefers it). Zero stays "0"; labels that need no
// exponent keep their text.
enum class LabelForm : uint8_t { kEach, kPlain, kSharedExponent, kAnchored };
struct AxisLabelFormat {
  LabelForm form = LabelForm::kEach;
  int32_t exponent = 0;   // kSharedExponent: the power of ten every label shows
  int32_t decimals = 0;   // kPlain and kSharedExponent: the decimals of the step's digit;
                          // kAnchored: those that write the anchor whole
  double anchor = 0;      // kAnchored: the label written whole
};

// Pieces of a label's text that the forms share: the power of ten of
// |v|'s leading digit (v not zero and finite), whether a text carries an
// exponent, and v as a mantissa times 10^exponent ("1.7005e9", trailing
// zeros dropped; *cut, where given, tells a mantissa that did not fit).
int32_t LabelDecade(double v);
bool LabelHasExponent(const char* text, int32_t length);
int32_t FormatSharedExponentLabel(double v, int32_t exponent, int32_t decimals, char* buffer,
                                  bool* cut);

// The text of a label of value v (step apart from its neighbours, 0 on a
// log axis; `decimals` its 'K' decimals) in the axis's format.
int32_t FormatAxisLabel(const AxisLabelFormat& format, double v, double step, int32_t decimals,
                        char* buffer);

// Chooses the format of one axis's labels from two walks over them: walk(note)
// calls note(v, step, decimals) for each label the axis shows, as drawn.
class AxisLabelFormatChooser {
 public:
  // anchorShared: labels of kAnchorableDigits or more are anchored.
  explicit AxisLabelFormatChooser(bool anchorShared = false) : anchorShared_(anchorShared) {}
  // The first walk in two halves: the values (NoteValue) and the texts
  // (NoteText). Whether the labels are anchored follows from the values
  // alone, so that rows of many ticks tried for the anchored form are not
  // written out (ValuesAnchor).
  void NoteFirst(double v, double step, int32_t decimals) {
    NoteValue(v, step);
    NoteText(v, step, decimals);
  }
  void NoteValue(double v, double step);
  void NoteText(double v, double step, int32_t decimals);
  // After the values: whether they take the anchored form.
  bool ValuesAnchor() const;
  void NoteSecond(double v, double step);
  // After the first walk: whether the second is needed.
  bool NeedsSecondWalk() const;
  AxisLabelFormat Result() const;

 private:
  bool anchorShared_ = false;
  bool exponentSeen_ = false;  // some label alone takes an exponent
  bool mixed_ = false;         // the labels' exponents differ, or plain ones stand beside them
  bool plainSeen_ = false;     // a label other than zero without exponent
  bool wholeMantissa_ = false;  // a label alone takes a mantissa of whole digits ("15e8")
  bool linear_ = true;         // every label steps linearly (log labels keep their own)
  int32_t firstExponent_ = 0;
  double largest_ = 0;
  double step_ = 0;
  int32_t longestPlain_ = 0;
  int32_t longestShared_ = 0;
  bool plainCut_ = false;   // some label has no plain form within kTickLabelBytes
  bool sharedCut_ = false;  // some label's mantissa does not fit
  LabelAnchor anchor_;      // the roundest label seen
};

template <typename Walk>
AxisLabelFormat ChooseAxisLabelFormat(Walk walk, bool anchorShared = false) {
  AxisLabelFormatChooser chooser(anchorShared);
  if (anchorShared) {
    // Labels of kAnchorableDigits are common here: their values settle
    // the form before any text is written.
    walk([&](double v, double step, int32_t) { chooser.NoteValue(v, step); });
    if (chooser.ValuesAnchor()) return chooser.Result();
    walk([&](double v, double step, int32_t decimals) { chooser.NoteText(v, step, decimals); });
  } else {
    walk([&](double v, double step, int32_t decimals) { chooser.NoteFirst(v, step, decimals); });
  }
  if (chooser.NeedsSecondWalk()) {
    walk([&](double v, double step, int32_t) { chooser.NoteSecond(v, step); });
  }
  return chooser.Result();
}

// A label value within a hundredth of a step of zero is zero.
double SnapToZero(double v, double step);
// The length of an axis label of at most kLabelBytes bytes.
int32_t LabelLength(const char* label);

// Calls visit(v, text, length, anchor) for each label of a linear label
// step over [lo, hi] below `limit`, v the tick value, the texts written in
// one format for the axis with at least `least` decimals. In the anchored
// form the anchor comes first, with `anchor` true: the others read their
// values through it, and a caller that cannot show it shows none of them.
template <typename Visit>
void ForEachLinearLabel(const LinearTicks& t, double lo, double hi, double limit, int32_t least,
                        Visit visit) {
  // Labels that start off their step are written to the start's digit.
  const double step = LabelDigitStep(t.labelStart, t.labelStep);
  const int32_t decimals = LabelDecimals(least, step, lo, hi);
  auto walk = [&](auto each) {
    ForEachLinearTick(t.labelStart, t.labelStep, lo, hi, [&](double v) {
      if (v < limit) each(v);
    });
  };
  const AxisLabelFormat format = ChooseAxisLabelFormat([&](auto note) {
    walk([&](double v) { note(SnapToZero(v, step), step, decimals); });
  });
  const bool anchored = format.form == LabelForm::kAnchored;
  auto show = [&](double v, bool anchor) {
    char text[kTickLabelBytes];
    const int32_t n = FormatAxisLabel(format, SnapToZero(v, step), step, decimals, text);
    visit(v, text, n, anchor);
  };
  if (anchored) {
    walk([&](double v) {
      if (SnapToZero(v, step) == format.anchor) show(v, true);
    });
  }
  walk([&](double v) {
    if (!anchored || SnapToZero(v, step) != format.anchor) show(v, false);
  });
}

// The size of a label: measured where the output measures text, else its
// length in character widths by one character height.
void MeasureLabel(const SubplotScale& s, DrawTarget target, const char* text, int32_t length,
                  double* w, double* h);
double TickLabelWidth(const SubplotScale& s, DrawTarget target, const char* text, int32_t length);

// The sizes of tick labels measured while one axis is laid out are kept
// in the target's axes memo (AxesLayoutMemo), so that the fallbacks, which
// try label after label on row after row, ask the output once per text:
// the output's font stays as it is while an axis is laid out. Each axis
// starts its own sizes with this call.
void StartAxisMeasures(DrawTarget target);

// How many tick labels FormatTickLabel has written in this process: for
// tests of the layout's work.
int64_t TickLabelsWritten();
// How many label sizes MeasureLabel has asked of an output (not answered
// from a LabelMeasureMemo) in this process: for tests of the layout's work.
int64_t LabelMeasurementsMade();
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
