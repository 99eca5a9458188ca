// Fences, radicals, stretched accents and dots of the MathML renderer, drawn
// as polylines through the caller's drawLines callback.
#include "markup/math_shapes.h"

namespace qel {
namespace {

// Turns fences, root signs and stretched accents into short polylines. DrawMathFence and
// DrawMathStretchedAccent choose a shape by character and work out its end points; the paren and
// brace helpers compute points along and across the stroke, so the same code serves upright fences
// and horizontal accents. Larger y is higher up. No state is kept between calls, and the point
// arrays live only for the duration of the callback.
constexpr int32_t kParenPoints = 10;
constexpr int32_t kBracePoints = 19;

// Takes k from 0 to 4 and gives about 0.012, 0.106, 0.297, 0.591 and exactly 1.
double CurveOffset(int32_t k) { return kMathParenCurve[k] / kMathParenCurve[4]; }

// Without a callback the shape is silently skipped, and DrawMathFence still reports it as drawn.
void Lines(const MathPen& pen, const double* xs, const double* ys, int32_t count) {
  if (pen.callbacks->drawLines != nullptr) {
    pen.callbacks->drawLines(xs, ys, count, pen.level, pen.colour, pen.callbacks->data);
  }
}

void Line(const MathPen& pen, double x0, double y0, double x1, double y1) {
  const double xs[2] = {x0, x1};
  const double ys[2] = {y0, y1};
  Lines(pen, xs, ys, 2);
}

// Ten points spread evenly from `from` to `to` along the curve; across it,
// each at middle + (end - middle) * offset, offsets q4 q3 q2 q1 q0 q0 q1 q2 q3 q4.
// Horizontal: "along" is x and "across" is y.
void DrawMathParen(const MathPen& pen, bool horizontal, double from, double to, double end,
                   double middle) {
  double along[kParenPoints];
  double across[kParenPoints];
  for (int32_t k = 0; k < kParenPoints; ++k) {
    const int32_t q = k < 5 ? 4 - k : k - 5;
    along[k] = from + (to - from) * k / (kParenPoints - 1);
    // With middle 0 and end 10 the first five points lie at about 10, 5.9, 3.0, 1.1 and 0.1, and
    // the other five mirror them. The curve comes close to the middle but does not touch it.
    across[k] = middle + (end - middle) * CurveOffset(q);
  }
  if (horizontal) {
    Lines(pen, along, across, kParenPoints);
  } else {
    Lines(pen, across, along, kParenPoints);
  }
}

// Nineteen points: the ends, two arms and the tip in the middle.
void DrawMathBrace(const MathPen& pen, bool horizontal, double from, double to, double end,
                   double tip) {
  // The fractions mirror around 0.5. Points crowd into the outer tenths and the middle fifth,
  // where the brace bends; the gaps from 0.1 to 0.4 and from 0.6 to 0.9 are the straight arms.
  static constexpr double kFractions[kBracePoints] = {
      0, 0.025, 0.05, 0.075, 0.1, 0.4, 0.425, 0.45, 0.475, 0.5,
      0.525, 0.55, 0.575, 0.6, 0.9, 0.925, 0.95, 0.975, 1};
  double offsets[10];
  for (int32_t k = 0; k < 5; ++k) {
    // Two half-size paren curves are joined: the first falls from 1 at the end to about 0.51, the
    // second from about 0.49 to 0 at the tip, so the arms run near half the width.
    offsets[k] = (1 + CurveOffset(4 - k)) / 2;
    offsets[5 + k] = (1 - CurveOffset(k)) / 2;
  }
  offsets[9] = 0;
  double along[kBracePoints];
  double across[kBracePoints];
  for (int32_t k = 0; k < kBracePoints; ++k) {
    // The second half reuses the offsets backwards: point 10 takes offset 8 and point 18 takes
    // offset 0.
    const double offset = offsets[k < 10 ? k : 18 - k];
    along[k] = from + (to - from) * kFractions[k];
    across[k] = tip + (end - tip) * offset;
  }
  if (horizontal) {
    Lines(pen, along, across, kBracePoints);
  } else {
    Lines(pen, across, along, kBracePoints);
  }
}

void DrawMathTilde(const MathPen& pen, double x, double u, double ya, double yb) {
  double xs[kParenPoints];
  double ys[kParenPoints];
  for (int32_t k = 0; k < kParenPoints; ++k) {
    const double v = k < 5 ? CurveOffset(4 - k) : -CurveOffset(k - 5);
    // The share of the way from ya to yb: 1 at the first point, about 0.21 at the fourth, 0.79 at
    // the seventh and 0 at the last. With ya above yb this starts low, forms a crest, then a
    // trough, and ends high.
    const double s = 2 * v - 1 + k / 3.0;
    xs[k] = x + (u - x) * k / (kParenPoints - 1);
    ys[k] = ya + (yb - ya) * s;
  }
  Lines(pen, xs, ys, kParenPoints);
}

void DrawMathDots(const MathPen& pen, int32_t count, double centre, double y) {
  for (int32_t k = 0; k < count; ++k) {
    // Dots are a quarter em apart and centred as a group: three lie at -1/4, 0 and 1/4 em, four at
    // -3/8, -1/8, 1/8 and 3/8 em.
    const double x = centre + (k - (count - 1) / 2.0) * pen.em / 4;
    Lines(pen, &x, &y, 1);
  }
}

}  // namespace

void DrawMathRadical(const MathPen& pen, const MathBoxRect& box) {
  const double h = box.top - box.bottom;
  const double bar = box.y + box.top + 0.2 * pen.em;
  // The hook grows with the height while the bar's gap grows with the em. For a box at the origin
  // with bottom 0, top 10, width 30 and an em of 10, the points are (-5, 5), (-3, 0), (0, 12) and
  // (30, 12).
  const double xs[4] = {box.x - h / 2, box.x - 0.3 * h, box.x, box.x + box.width};
  const double ys[4] = {box.y + box.bottom + h / 2, box.y + box.bottom, bar, bar};
  Lines(pen, xs, ys, 4);
}

bool DrawMathFence(const MathPen& pen, uint16_t fence, double x, double width, double y0,
                   double y1) {
  const double w = width;
  switch (fence) {
    // The ends go to one side of the width and the belly or tip to the other; swapping the last
    // two arguments turns an opening fence into a closing one.
    case '(': DrawMathParen(pen, false, y1, y0, x + w, x); return true;
    case ')': DrawMathParen(pen, false, y1, y0, x, x + w); return true;
    case '{': DrawMathBrace(pen, false, y1, y0, x + w, x); return true;
    case '}': DrawMathBrace(pen, false, y1, y0, x, x + w); return true;
    case '[':
    case ']': {
      // The upright stroke runs at `inner`, the left edge for '[' and the right edge for ']'; the
      // two short strokes reach from it to `outer`.
      const double outer = fence == '[' ? x + w : x;
      const double inner = fence == '[' ? x : x + w;
      const double xs[4] = {outer, inner, inner, outer};
      const double ys[4] = {y1, y1, y0, y0};
      Lines(pen, xs, ys, 4);
      return true;
    }
    case '<':
    case '>': {
      const double outer = fence == '<' ? x + w : x;
      const double inner = fence == '<' ? x : x + w;
      const double xs[3] = {outer, inner, outer};
      const double ys[3] = {y1, (y0 + y1) / 2, y0};
      Lines(pen, xs, ys, 3);
      return true;
    }
    case '|': Line(pen, x + 0.5 * w, y1, x + 0.5 * w, y0); return true;
    case 0x2016:
      Line(pen, x + 0.2 * w, y1, x + 0.2 * w, y0);
      Line(pen, x + 0.8 * w, y1, x + 0.8 * w, y0);
      return true;
    // DrawFencedFence relies on this false to draw the character as text instead.
    default: return false;
  }
}

void DrawMathStretchedAccent(const MathPen& pen, uint16_t accent, const MathBoxRect& box) {
  const double x = box.x;
  const double y = box.y;
  const double u = x + box.width;
  // Shapes with height stay within 0.1 em above and below the box's y; the box's own top and
  // bottom are not used.
  const double d = 0.1 * pen.em;
  const double ya = y + d;
  const double yb = y - d;
  const double head = 0.2 * pen.em;
  switch (accent) {
    case 0x005F:
    case 0x203E: Line(pen, x, y, u, y); return;
    case 0x2190:
    case 0x2192:
    case 0x2194: {
      Line(pen, x, y, u, y);
      // The two-headed arrow 0x2194 passes both this test and the next, so it gets both heads; the
      // others get one each.
      if (accent != 0x2190) {
        const double xs[3] = {u - head, u, u - head};
        const double ys[3] = {y - d, y, y + d};
        Lines(pen, xs, ys, 3);
      }
      if (accent != 0x2192) {
        const double xs[3] = {x + head, x, x + head};
        const double ys[3] = {y - d, y, y + d};
        Lines(pen, xs, ys, 3);
      }
      return;
    }
    case '^': {
      const double xs[3] = {x, (x + u) / 2, u};
      const double ys[3] = {yb, ya, yb};
      Lines(pen, xs, ys, 3);
      return;
    }
    case '~': DrawMathTilde(pen, x, u, ya, yb); return;
    case 0x23B4:
    case 0x23B5: {
      // For 0x23B4 the long stroke is on the upper line with its ends pointing down; 0x23B5 is the
      // reverse.
      const double outer = accent == 0x23B4 ? yb : ya;
      const double inner = accent == 0x23B4 ? ya : yb;
      const double xs[4] = {x, x, u, u};
      const double ys[4] = {outer, inner, inner, outer};
      Lines(pen, xs, ys, 4);
      return;
    }
    // The ends come before the middle in the arguments: here the ends are low and the belly is
    // high, and the next case turns that over.
    case 0x23DC: DrawMathParen(pen, true, x, u, yb, ya); return;
    case 0x23DD: DrawMathParen(pen, true, x, u, ya, yb); return;
    case 0x23DE: DrawMathBrace(pen, true, x, u, yb, ya); return;
    case 0x23DF: DrawMathBrace(pen, true, x, u, ya, yb); return;
    case 0x02D9: DrawMathDots(pen, 1, (x + u) / 2, y); return;
    case 0x00A8: DrawMathDots(pen, 2, (x + u) / 2, y); return;
    case 0x20DB: DrawMathDots(pen, 3, (x + u) / 2, y); return;
    case 0x20DC: DrawMathDots(pen, 4, (x + u) / 2, y); return;
    // Other characters draw nothing, and the caller is not told.
    default: return;
  }
}

}  // namespace qel
