// Sizes, places and lines of the texts and formulas a program places.
#include "render/text_placement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

// Turns measured text sizes into positions. Formula sizes are derived from the frame, boxes are
// tested or shifted as x0, x1, y0, y1 arrays, and a long failure message is rebuilt as a MathML
// table with one row per line. The functions keep no state between calls, and text width comes
// from the caller's callback. Only the formula size depends on the legible minimum computed here.
double LeastTextSize(const GraphicsOutput& out) {
  return std::ceil(kLeastTextPixels * LayoutScale(out));
}

double SubplotMathSize(double base, const double frame[4], const GraphicsOutput& out) {
  // Also returns a NaN base unchanged, and keeps zero out of the division below.
  if (!(base > 0)) return base;
  const double wide = std::fabs(frame[1] - frame[0]);
  const double tall = std::fabs(frame[3] - frame[2]);
  // Base 20 in a 200 x 128 frame: sqrt(25600) = 160 over 16 * 20 gives k = 0.5, so size 10 unless
  // the legible size is larger.
  const double k = std::sqrt(wide * tall) / (kRoomyMathSizes * base);
  if (!(k < 1)) return base;
  // Capped at base, so a base already below the legible size is never enlarged.
  const double least = std::fmin(base, LeastTextSize(out));
  return std::fmax(least, std::floor(base * k));
}

void KeepBoxWithin(const double box[4], const double room[4], bool startLarger, double* dx,
                   double* dy) {
  // Works on one axis: a box 90..130 in a room 0..100 sticks out by 30 and gets -30.
  const auto shift = [startLarger](double lo, double hi, double a, double b) {
    const double low = std::fmin(a, b), high = std::fmax(a, b);
    if (high - low >= hi - lo) {
      if (lo < low) return low - lo;
      if (hi > high) return high - hi;
      return 0.0;
    }
    return startLarger ? low - lo : 0.0;
  };
  *dx = shift(box[0], box[1], room[0], room[1]);
  *dy = shift(box[2], box[3], room[2], room[3]);
  // A NaN or infinite coordinate leaves the box where it is on that axis.
  if (!std::isfinite(*dx)) *dx = 0;
  if (!std::isfinite(*dy)) *dy = 0;
}

bool BoxWithin(const double box[4], const double rect[4]) {
  constexpr double kSlack = 0.01;
  return box[0] >= std::fmin(rect[0], rect[1]) - kSlack &&
         box[1] <= std::fmax(rect[0], rect[1]) + kSlack &&
         box[2] >= std::fmin(rect[2], rect[3]) - kSlack &&
         box[3] <= std::fmax(rect[2], rect[3]) + kSlack;
}

void PlainTextBox(double x, double y, double width, double height, int32_t alignment,
                  double box[4]) {
  // y grows downwards here. Left wins over right and top over bottom if both bits are set. Centred
  // at x = 100 with width 40, the box is 80..120, then 79..121 with the margin.
  const double w = std::fabs(width), h = std::fabs(height);
  box[0] = (alignment & kTextLeft) != 0 ? x : (alignment & kTextRight) != 0 ? x - w : x - w / 2;
  box[1] = box[0] + w;
  box[2] = (alignment & kTextTop) != 0 ? y : (alignment & kTextBottom) != 0 ? y - h : y - h / 2;
  box[3] = box[2] + h;
  // Outputs set text a pixel off its point (the gap between an aligned
  // text and its point): a pixel more each side.
  box[0] -= 1;
  box[1] += 1;
  box[2] -= 1;
  box[3] += 1;
}

int32_t FailureMessageInLines(const char* mathml, int32_t length, double room,
                              double (*width)(const char* text, int32_t length, void* data),
                              void* data, char* out, int32_t capacity) {
  static constexpr char kOpen[] = "<mtext>";
  static constexpr char kClose[] = "</mtext>";
  const auto find = [&](const char* what, int32_t from) {
    const int32_t n = static_cast<int32_t>(std::strlen(what));
    for (int32_t i = from; i + n <= length; ++i) {
      if (std::memcmp(mathml + i, what, static_cast<size_t>(n)) == 0) return i;
    }
    return int32_t{-1};
  };
  const int32_t open = find(kOpen, 0);
  if (open < 0) return 0;
  const int32_t start = open + static_cast<int32_t>(sizeof kOpen - 1);
  const int32_t end = find(kClose, start);
  if (end < 0 || end == start) return 0;
  const char* text = mathml + start;
  const int32_t n = end - start;
  if (width(text, n, data) <= room) return 0;
  int32_t used = 0;
  // An overflow sets used to -1, which makes every later put a no-op, so one check at the end is
  // enough.
  const auto put = [&](const char* bytes, int32_t count) {
    if (used < 0 || count > capacity - used) {
      used = -1;
      return;
    }
    std::memcpy(out + used, bytes, static_cast<size_t>(count));
    used += count;
  };
  const auto putText = [&](const char* t) { put(t, static_cast<int32_t>(std::strlen(t))); };
  const auto putLine = [&](int32_t from, int32_t to) {
    putText("<mtr><mtd><mtext>");
    put(text + from, to - from);
    putText("</mtext></mtd></mtr>");
  };
  putText("<math><merror><mtable>");
  // Words are separated by blanks; a line runs from `line` to the end of
  // the last word that fits after it.
  int32_t line = 0;
  while (line < n && text[line] == ' ') ++line;
  int32_t lineEnd = -1;
  int32_t i = line;
  int32_t lines = 0;
  while (i < n) {
    int32_t wordEnd = i;
    while (wordEnd < n && text[wordEnd] != ' ') ++wordEnd;
    // A line's first word is taken without this test, so an overlong word cannot stall the loop.
    if (lineEnd >= 0 && width(text + line, wordEnd - line, data) > room) {
      putLine(line, lineEnd);
      ++lines;
      line = i;
    }
    lineEnd = wordEnd;
    i = wordEnd;
    while (i < n && text[i] == ' ') ++i;
  }
  // False for a text of blanks alone, where lineEnd is still -1.
  if (lineEnd > line) {
    putLine(line, lineEnd);
    ++lines;
  }
  putText("</mtable></merror></math>");
  // A single line, such as one overlong word, gains nothing over the original and also returns 0;
  // out may already have been written to.
  return used > 0 && lines > 1 ? used : 0;
}

}  // namespace qel
