// Tick label texts and sizes shared by the 2-D and 3-D axes.
#include "render/tick_labels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/value/number_format.h"
#include "render/anchored_labels.h"
#include "render/axes_layout_memo.h"

namespace qel {

namespace {

// Drops the zeros that end the decimals of text[from, end), and the point
// when no decimal is left; returns the new end.
int32_t DropTrailingZeros(char* text, int32_t from, int32_t end) {
  int32_t point = from;
  while (point < end && text[point] != '.') ++point;
  if (point == end) return end;
  int32_t last = end;
  while (last > point + 1 && text[last - 1] == '0') --last;
  if (last == point + 1) last = point;
  return last;
}

}  // namespace

int32_t LabelDecimals(int32_t least, double step, double lo, double hi) {
  const double magnitude = std::fmax(std::fabs(lo), std::fabs(hi));
  if (!(step > 0) || !(magnitude > 0) || !std::isfinite(magnitude)) return least;
  // The slack keeps a power of ten computed a hair low on its own digit.
  constexpr double kSlack = 1e-9;
  const double need = std::floor(std::log10(magnitude) + kSlack) -
                      std::floor(std::log10(step) + kSlack);
  if (!(need > least)) return least;
  return need < kMaxLabelDecimals ? static_cast<int32_t>(need) : kMaxLabelDecimals;
}

namespace {
std::atomic<int64_t> tickLabelsWritten{0};
}  // namespace

int64_t TickLabelsWritten() { return tickLabelsWritten.load(std::memory_order_relaxed); }

int32_t FormatTickLabel(double v, int32_t decimals, char* buffer) {
  tickLabelsWritten.fetch_add(1, std::memory_order_relaxed);
  int32_t position = 0;
  if (decimals <= kShortestLabelDecimals || v == 0 || !std::isfinite(v)) {
    FormatDouble(buffer, &position, v, {.precision = decimals, .style = 'K'}, kTickLabelBytes);
    return position;
  }
  // Both notations with every decimal; the plain one unless it is longer
  // by two or more, as 'K' chooses.
  char exponent[kTickLabelBytes];
  int32_t exponentEnd = 0;
  const FormatResult cut = FormatDouble(exponent, &exponentEnd, v,
                                       {.precision = decimals, .style = 'e'}, kTickLabelBytes);
  int32_t mark = 0;
  while (mark < exponentEnd && exponent[mark] != 'e') ++mark;
  const int32_t mantissaEnd = DropTrailingZeros(exponent, 0, mark);
  const int32_t tail = exponentEnd - mark;
  std::memmove(exponent + mantissaEnd, exponent + mark, static_cast<size_t>(tail));
  exponentEnd = mantissaEnd + tail;
  const int32_t power = static_cast<int32_t>(std::floor(std::log10(std::fabs(v))));
  const int32_t plainDecimals = decimals > power ? decimals - power : 0;
  const FormatResult plain =
      FormatDouble(buffer, &position, v, {.precision = plainDecimals, .style = 'f'}, kTickLabelBytes);
  position = DropTrailingZeros(buffer, 0, position);
  // An exponent form cut short has lost digits (1000000000000005 as
  // "1.00000000000000e15", read "1e15"): the plain one is taken where it fits.
  if (plain.truncated || (position > exponentEnd + 1 && !cut.truncated)) {
    std::memcpy(buffer, exponent, static_cast<size_t>(exponentEnd));
    position = exponentEnd;
  }
  return position;
}

namespace {

// The decimals that show a step's last digit when the number's unit is
// 10^unit: the steps are 1, 2 or 5 times a power of ten, a half step (2.5)
// one digit more.
int32_t StepDecimals(double step, int32_t unit) {
  const int32_t digit = LabelDecade(step);
  const double mantissa = step / std::pow(10.0, digit);
  const int32_t extra = std::fabs(mantissa - std::round(mantissa)) > 1e-6 ? 1 : 0;
  const int32_t decimals = unit - digit + extra;
  return std::clamp(decimals, 0, kMaxLabelDecimals);
}

// v in plain notation with the step's decimals, trailing zeros dropped.
int32_t FormatPlainLabel(double v, int32_t decimals, char* buffer, bool* cut) {
  int32_t position = 0;
  const FormatResult r =
      FormatDouble(buffer, &position, v, {.precision = decimals, .style = 'f'}, kTickLabelBytes);
  // Beyond 1e18 'f' writes an exponent too: such labels have no plain form.
  if (cut != nullptr) *cut = r.truncated || LabelHasExponent(buffer, position);
  return DropTrailingZeros(buffer, 0, position);
}

}  // namespace

int32_t LabelDecade(double v) {
  // The slack keeps a power of ten computed a hair low on its own digit.
  constexpr double kSlack = 1e-9;
  return static_cast<int32_t>(std::floor(std::log10(std::fabs(v)) + kSlack));
}

bool LabelHasExponent(const char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] == 'e') return true;
  }
  return false;
}

int32_t FormatSharedExponentLabel(double v, int32_t exponent, int32_t decimals, char* buffer,
                                  bool* cut) {
  // Below kTickLabelBytes: the exponent's letter and digits need room after it.
  constexpr int32_t kMantissaBytes = kTickLabelBytes - 5;
  int32_t position = 0;
  const FormatResult r = FormatDouble(buffer, &position, v / std::pow(10.0, exponent),
                                      {.precision = decimals, .style = 'f'}, kMantissaBytes);
  if (cut != nullptr) *cut = r.truncated || LabelHasExponent(buffer, position);
  position = DropTrailingZeros(buffer, 0, position);
  buffer[position++] = 'e';
  FormatDecimalInt(buffer, &position, exponent, {}, kTickLabelBytes);
  return position;
}

int32_t FormatAxisLabel(const AxisLabelFormat& format, double v, double step, int32_t decimals,
                        char* buffer) {
  if (format.form == LabelForm::kAnchored && std::isfinite(v) && step > 0) {
    return FormatAnchoredLabel(format, v, step, buffer);
  }
  if (format.form == LabelForm::kEach || v == 0 || !std::isfinite(v) || !(step > 0)) {
    return FormatTickLabel(v, decimals, buffer);
  }
  if (format.form == LabelForm::kPlain) return FormatPlainLabel(v, format.decimals, buffer, nullptr);
  return FormatSharedExponentLabel(v, format.exponent, format.decimals, buffer, nullptr);
}

void AxisLabelFormatChooser::NoteValue(double v, double step) {
  if (!std::isfinite(v)) return;
  if (!(step > 0)) {
    linear_ = false;
    return;
  }
  anchor_.Note(v, step);
  if (v == 0) return;
  step_ = step;
  largest_ = std::fmax(largest_, std::fabs(v));
}

void AxisLabelFormatChooser::NoteText(double v, double step, int32_t decimals) {
  if (!std::isfinite(v) || !(step > 0) || v == 0) return;
  char text[kTickLabelBytes];
  const int32_t n = FormatTickLabel(v, decimals, text);
  if (!LabelHasExponent(text, n)) {
    plainSeen_ = true;
    mixed_ = mixed_ || exponentSeen_;
    return;
  }
  // The exponent's digits: after 'e'.
  int32_t e = 0;
  while (text[e] != 'e') ++e;
  // A mantissa of whole digits ("15e8", 'K' at its shortest) reads as
  // another number beside its neighbours' exponent: such labels are
  // written alike, one digit before the point ("1.5e9").
  const int32_t digitsFrom = text[0] == '-' ? 1 : 0;
  if (e - digitsFrom >= 2 && std::memchr(text, '.', static_cast<size_t>(e)) == nullptr) {
    wholeMantissa_ = true;
  }
  int32_t exponent = 0;
  const bool negative = text[e + 1] == '-';
  for (int32_t i = e + (negative ? 2 : 1); i < n; ++i) exponent = 10 * exponent + (text[i] - '0');
  if (negative) exponent = -exponent;
  if (exponentSeen_ && exponent != firstExponent_) mixed_ = true;
  if (plainSeen_) mixed_ = true;
  if (!exponentSeen_) firstExponent_ = exponent;
  exponentSeen_ = true;
}

bool AxisLabelFormatChooser::NeedsSecondWalk() const {
  return linear_ && (mixed_ || wholeMantissa_);
}

void AxisLabelFormatChooser::NoteSecond(double v, double step) {
  if (v == 0 || !std::isfinite(v) || !(step > 0) || !(largest_ > 0)) return;
  const int32_t exponent = LabelDecade(largest_);
  char text[kTickLabelBytes];
  bool cut = false;
  longestPlain_ = std::max(longestPlain_, FormatPlainLabel(v, StepDecimals(step_, 0), text, &cut));
  // A step below the plain form's last decimal (1e-301) would write every
  // label "0".
  plainCut_ = plainCut_ || cut || -LabelDecade(step_) > kMaxLabelDecimals;
  longestShared_ = std::max(
      longestShared_,
      FormatSharedExponentLabel(v, exponent, StepDecimals(step_, exponent), text, &cut));
  sharedCut_ = sharedCut_ || cut;
}

bool AxisLabelFormatChooser::ValuesAnchor() const {
  return linear_ && anchor_.Anchors(largest_, step_, anchorShared_);
}

AxisLabelFormat AxisLabelFormatChooser::Result() const {
  if (ValuesAnchor()) return anchor_.Format(step_);
  if (!NeedsSecondWalk() || !(largest_ > 0) || (plainCut_ && sharedCut_)) return {};
  if (!plainCut_ && (sharedCut_ || longestPlain_ <= longestShared_ + 1)) {
    return {LabelForm::kPlain, 0, StepDecimals(step_, 0)};
  }
  const int32_t exponent = LabelDecade(largest_);
  return {LabelForm::kSharedExponent, exponent, StepDecimals(step_, exponent)};
}

double SnapToZero(double v, double step) {
  return step != 0 && std::fabs(v / step) < 0.01 ? 0 : v;
}

int32_t LabelLength(const char* label) {
  int32_t n = 0;
  while (n < kLabelBytes && label[n] != '\0') ++n;
  return n;
}

namespace {

std::atomic<int64_t> labelMeasurements{0};

}  // namespace

void StartAxisMeasures(DrawTarget target) {
  if (target.axesMemo != nullptr) target.axesMemo->StartAxisMeasures();
}

int64_t LabelMeasurementsMade() { return labelMeasurements.load(std::memory_order_relaxed); }

void MeasureLabel(const SubplotScale& s, DrawTarget target, const char* text, int32_t length,
                  double* w, double* h) {
  *w = length * std::fabs(s.charWidth);
  *h = std::fabs(s.charHeight);
  if (!OutputMeasuresText(target)) return;
  const double lineHeight = *h;
  AxesLayoutMemo* memo = target.axesMemo;
  if (memo != nullptr && memo->FindMeasure(text, length, lineHeight, w, h)) return;
  labelMeasurements.fetch_add(1, std::memory_order_relaxed);
  OutputMeasureText(target, text, length, lineHeight, w, h, nullptr, nullptr);
  if (memo != nullptr) memo->KeepMeasure(text, length, lineHeight, *w, *h);
}

double TickLabelWidth(const SubplotScale& s, DrawTarget target, const char* text,
                      int32_t length) {
  double w, h;
  MeasureLabel(s, target, text, length, &w, &h);
  return std::fabs(w);
}

double WidestLinearLabel(const SubplotScale& s, DrawTarget target, const LinearTicks& t,
                         double lo, double hi, double limit) {
  double widest = 0;
  ForEachLinearLabel(t, lo, hi, limit, kXLabelDecimals,
                     [&](double, const char* text, int32_t length, bool) {
                       widest = std::fmax(widest, TickLabelWidth(s, target, text, length));
                     });
  return widest;
}

double TickLength(const SubplotScale& s, DrawTarget target) {
  return s.tickLength * LayoutScale(*target.out);
}
double ShortTickLength(const SubplotScale& s, DrawTarget target) {
  return s.shortTickLength * LayoutScale(*target.out);
}
double TickSpacing(const SubplotScale& s, DrawTarget target) {
  return s.tickMinSpacing * LayoutScale(*target.out);
}

}  // namespace qel
