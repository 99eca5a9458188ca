// Tick label texts and sizes shared by the 2-D and 3-D axes.
#include "render/tick_labels.h"

#include <cmath>
#include <cstring>

#include "engine/value/number_format.h"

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

int32_t FormatTickLabel(double v, int32_t decimals, char* buffer) {
  int32_t position = 0;
  if (decimals <= kShortestLabelDecimals || v == 0 || !std::isfinite(v)) {
    FormatDouble(buffer, &position, v, {.precision = decimals, .style = 'K'}, kTickLabelBytes);
    return position;
  }
  // Both notations with every decimal; the plain one unless it is longer
  // by two or more, as 'K' chooses.
  char exponent[kTickLabelBytes];
  int32_t exponentEnd = 0;
  FormatDouble(exponent, &exponentEnd, v, {.precision = decimals, .style = 'e'}, kTickLabelBytes);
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
  if (plain.truncated || position > exponentEnd + 1) {
    std::memcpy(buffer, exponent, static_cast<size_t>(exponentEnd));
    position = exponentEnd;
  }
  return position;
}

double SnapToZero(double v, double step) {
  return step != 0 && std::fabs(v / step) < 0.01 ? 0 : v;
}

int32_t LabelLength(const char* label) {
  int32_t n = 0;
  while (n < kLabelBytes && label[n] != '\0') ++n;
  return n;
}

void MeasureLabel(const SubplotScale& s, DrawTarget target, const char* text, int32_t length,
                  double* w, double* h) {
  *w = length * std::fabs(s.charWidth);
  *h = std::fabs(s.charHeight);
  if (OutputMeasuresText(target)) {
    OutputMeasureText(target, text, length, *h, w, h, nullptr, nullptr);
  }
}

double TickLabelWidth(const SubplotScale& s, DrawTarget target, const char* text,
                      int32_t length) {
  double w, h;
  MeasureLabel(s, target, text, length, &w, &h);
  return std::fabs(w);
}

double WidestLinearLabel(const SubplotScale& s, DrawTarget target, const LinearTicks& t,
                         double lo, double hi, double limit) {
  const int32_t decimals = LabelDecimals(kXLabelDecimals, t.labelStep, lo, hi);
  double widest = 0;
  ForEachLinearTick(t.labelStart, t.labelStep, lo, hi, [&](double v) {
    if (!(v < limit)) return;
    char text[kTickLabelBytes];
    const int32_t length = FormatTickLabel(SnapToZero(v, t.labelStep), decimals, text);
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
