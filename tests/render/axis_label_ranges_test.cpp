// Axes of unusual ranges and sizes: narrow ranges far from zero, wide
// ranges, small and narrow subplots, and short axes whose labels come from
// the ladder's later rungs (the end tick pair, a lone number, a round
// anchor pair); every label stands at the tick whose value it reads.
#include "render/axes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "render/camera.h"
#include "render/display_list_renderer.h"
#include "render/zoom_pan.h"
#include "tests/render/render_fixture.h"

namespace qel::test {
namespace {

struct NarrowCase {
  const char* what;
  int map;        // kMapX or kMapY: the axis of the narrow data
  double from;    // the data: from + (0 .. count - 1) * by, or with `swing`
  double by;      // from + by * sin(1 .. count)
  int32_t count;
  bool swing;
  bool fills;     // the data span the frame (else the range was widened)
};

// An empty test scale autoscaled over the case's data.
SubplotScale NarrowScale(const NarrowCase& c) {
  SubplotScale s = TestScale();
  for (int a = 0; a < 4; ++a) {
    s.limitMin[a] = kEmptyLimitMin;
    s.limitMax[a] = kEmptyLimitMax;
    s.axisMode[a] = kAxisUnused;
  }
  std::vector<double> narrow, other;
  for (int32_t i = 0; i < c.count; ++i) {
    narrow.push_back(c.swing ? c.from + c.by * std::sin(i + 1.0) : c.from + i * c.by);
    other.push_back(std::sin(i + 1.0));
  }
  const bool x = c.map == kMapX;
  GrowSubplotBounds(&s, x ? narrow.data() : other.data(), x ? other.data() : narrow.data(),
                    nullptr, c.count);
  return s;
}

// How near a label's value lies to the value at its pixel: 2 % of the
// step, or at the narrowest ranges, whose steps span some ninety units in
// the last place of a double, four such units (the pixel's own rounding).
double Tolerance(double at, double step) {
  const double ulp = std::numeric_limits<double>::epsilon() * std::fabs(at);
  return std::fmax(0.02 * std::fabs(step), 4 * ulp);
}

// Draws the tick labels of the case's axis alone and checks them: at least
// two, each reading the value at its own pixel (labels of thirteen digits
// or more, anchored, read as the anchor and their differences from it:
// ReadLabelValues), neighbours distinct and
// (side by side on x) at least half a character width apart, none beyond
// the subplot.
void CheckNarrowLabels(SubplotScale s, const NarrowCase& c, const char* when) {
  AxesCase a;
  s.plotFlags &= ~(c.map == kMapX ? kPlotYTicks : kPlotXTicks);
  DrawAxes2D(&s, SolidStyle(), a.rec.target());
  const std::vector<DrawnLabel> labels = SortedLabels(a, c.map);
  ASSERT_GE(labels.size(), 2u) << c.what << when;
  std::vector<double> at;
  const std::vector<double> read = ReadLabelValues(LabelTexts(labels));
  for (const DrawnLabel& l : labels) {
    double vx = 0, vy = 0;
    PixelToData(&s, (l.x0 + l.x1) / 2, (l.y0 + l.y1) / 2, &vx, &vy);
    at.push_back(c.map == kMapX ? vx : vy);
    EXPECT_TRUE(l.x0 >= s.outerRect[0] && l.x1 <= s.outerRect[1] && l.y0 >= s.outerRect[2] &&
                l.y1 <= s.outerRect[3])
        << c.what << when << ": '" << l.text << "' cut";
  }
  for (size_t i = 1; i < labels.size(); ++i) {
    const std::string where = std::string(c.what) + when + ": '" + labels[i - 1].text +
                              "', '" + labels[i].text + "'";
    EXPECT_NE(labels[i - 1].text, labels[i].text) << where;
    EXPECT_NEAR(read[i], at[i], Tolerance(at[i], at[i] - at[i - 1])) << where;
    if (c.map == kMapX) {
      EXPECT_GE(labels[i].x0 - labels[i - 1].x1, 0.5 * s.charWidth - 1e-9) << where;
    } else {
      EXPECT_TRUE(Apart(labels[i - 1], labels[i])) << where;
    }
  }
  EXPECT_NEAR(read[0], at[0], Tolerance(at[0], at[1] - at[0])) << c.what << when;
}

// A minute of Unix-time seconds was drawn in a strip 3.5 % of the frame
// wide, and a microkelvin swing about 273.15 in a tenth of its height:
// automatic ranges were at least a millionth of their magnitude. Its x
// labels, ten digits 40 pixels apart, ran into each other.
TEST(AxesTest, NarrowRangesFarFromZeroWereSqueezedAndTheirLabelsRanTogether) {
  const NarrowCase cases[] = {
      {"Unix-time minute", kMapX, 1.7e9, 1, 61, false, true},
      {"milliseconds at 1e9", kMapX, 1e9, 1e-3, 10, false, true},
      {"microkelvin swing", kMapY, 273.15, 1e-5, 20, true, true},
      {"tera counts", kMapX, 1e12, 1, 11, false, true},
      {"negative hundredths", kMapX, -5e8, 1e-2, 6, false, true},
      {"nano-units", kMapY, 1e-9, 1e-9, 5, false, true},
      {"tera counts on y", kMapY, 1e12, 1, 11, false, true},
      // Narrower than 1e-13 of the magnitude: widened to it, about the data.
      {"below the floor", kMapX, 1, 1e-15, 5, false, false},
      // Flat data show their value plus and minus one.
      {"flat seconds", kMapX, 1.7e9, 0, 5, false, false},
  };
  for (const NarrowCase& c : cases) {
    SubplotScale s = NarrowScale(c);
    const double last = c.swing ? c.from : c.from + (c.count - 1) * c.by;
    const int axis = c.map == kMapX ? 0 : 1;
    // The values at the frame's edges (100 .. 500 on x, 400 .. 100 on y).
    double lo = 0, hi = 0, other = 0;
    if (c.map == kMapX) {
      PixelToData(&s, 100, 250, &lo, &other);
      PixelToData(&s, 500, 250, &hi, &other);
    } else {
      PixelToData(&s, 300, 400, &other, &lo);
      PixelToData(&s, 300, 100, &other, &hi);
    }
    const double shown = std::fabs(hi - lo);
    const double data = s.limitMax[axis] - s.limitMin[axis];
    if (c.fills) {
      EXPECT_GT(data, 0.9 * shown) << c.what;
    } else if (c.by == 0) {
      EXPECT_NEAR(shown, 2 / 0.96, 1e-6) << c.what;
    } else {
      EXPECT_NEAR(shown, kLeastRelativeRange * std::fabs(last) / 0.96,
                  Tolerance(last, 0.05 * shown))
          << c.what;
      EXPECT_NEAR((lo + hi) / 2, c.from + (last - c.from) / 2, 1e-3 * shown) << c.what;
    }
    CheckNarrowLabels(s, c, "");
    // Clicks zoom in by two until the guard stops them, past a twentieth.
    for (int click = 0; click < 6; ++click) ZoomSubplotToRect(&s, 300, 300, 250, 250);
    CheckNarrowLabels(s, c, " zoomed in");
  }
}

// Ranges wider than 1e18 (moles of atoms, stellar masses in kilograms)
// got no steps, and the axis then stepped by 1 from the middle of the
// range: thousands of ticks and labels piled up on one pixel.
TEST(AxesTest, WideRangesPiledThousandsOfLabelsOnOneAnother) {
  const NarrowCase cases[] = {
      {"moles of atoms", kMapY, 0, 6.022e23, 5, false, true},
      {"stellar masses", kMapX, 2e30, 3e30, 8, false, true},
      {"near the top of doubles", kMapY, -1e300, 1e300, 3, false, true},
      {"a hundred exa", kMapX, -1e20, 5e19, 5, false, true},
  };
  for (const NarrowCase& c : cases) CheckNarrowLabels(NarrowScale(c), c, "");
  // Too wide for any step, or too narrow for one though wider than 1: no
  // labels on that axis rather than a pile.
  const NarrowCase none[] = {
      {"wider than any step", kMapY, -1e307, 1e307, 3, false, true},
      {"a few units at 1e20", kMapX, 1e20, 1e5, 3, false, true},
  };
  for (const NarrowCase& c : none) {
    SubplotScale s = TestScale();
    if (c.map == kMapX) {
      SetSubplotLimits(&s, c.from, c.from + 2 * c.by, 0, 1);
    } else {
      SetSubplotLimits(&s, 0, 1, c.from, c.from + 2 * c.by);
    }
    AutoscaleSubplot(&s, false, 0);
    s.plotFlags &= ~(c.map == kMapX ? kPlotYTicks : kPlotXTicks);
    AxesCase a;
    DrawAxes2D(&s, SolidStyle(), a.rec.target());
    EXPECT_TRUE(SortedLabels(a, c.map).empty()) << c.what;
  }
}

// In a small subplot six character widths between x labels (two heights
// between y labels) left one label an axis, "10" of 1 .. 17: a number with
// no scale. Such axes take the labels their sizes leave room for.
TEST(AxesTest, SmallSubplotsShowedOneLabelAnAxis) {
  const struct {
    double size;  // of the square frame, pixels
    double lo, hi;
  } cases[] = {{60, 1, 17}, {80, 1, 17}, {100, 1, 17}, {80, -1e25, 1e25}, {60, 0, 2.5}};
  for (const auto& c : cases) {
    SubplotScale s = TestScale();
    s.frame[1] = 100 + c.size;
    s.frame[3] = 100 + c.size;
    SetSubplotLimits(&s, c.lo, c.hi, c.lo, c.hi);
    AutoscaleSubplot(&s, false, 0);
    for (int map : {kMapX, kMapY}) {
      const NarrowCase axis = {"", map, c.lo, c.hi - c.lo, 2, false, true};
      CheckNarrowLabels(s, axis, (" in a frame of " + std::to_string(c.size)).c_str());
    }
  }
}

// Where a narrow subplot's margins could not grow for long tick labels,
// the labels were cut at its side: "1000000001" showed as "00001". Such a
// label is left out; those that fit stay.
TEST(AxesTest, NarrowSubplotsCutLongLabelsIntoOtherNumbers) {
  SubplotScale s = TestScale();
  s.frame[0] = 40;
  s.outerRect[1] = 560;
  s.frame[1] = 520;
  SetSubplotLimits(&s, 1e9 - 1, 1e9 + 1, 1e9 - 1, 1e9 + 1);
  AutoscaleSubplot(&s, false, 0);
  AxesCase a;
  DrawAxes2D(&s, SolidStyle(), a.rec.target());
  std::vector<std::string> texts;
  for (const DrawnLabel& l : DrawnLabels(a.rec)) {
    texts.push_back(l.text);
    EXPECT_TRUE(l.x0 >= -0.5 && l.x1 <= 560.5) << "'" << l.text << "' at " << l.x0 << ".." << l.x1;
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "1000000000"), texts.end()) << Joined(texts);
}

// The labels of one short axis, x or y (linear, or log where `log`), of
// `size` pixels from lo to hi, in drawing order, each checked to stand at
// its tick: the value it reads maps to the label's middle along the axis,
// within a pixel. In an anchored row ("1e15 +5", "-5 1e15 +5") the anchor
// is the largest label without a '+', and every other label a signed
// difference read from it. An anchor written as the axis's offset stands
// apart from the ticks, not at one: under the x labels (right-aligned at
// the frame's right edge) or left of the frame, above the y labels; there
// its differences are read from it.
std::string ShortAxisLabels(int map, bool log, double size, double lo, double hi) {
  AxesCase a;
  const bool x = map == kMapX;
  const double scale = (x ? size : -size) / (log ? std::log(hi / lo) : hi - lo);
  const double start = x ? 100 : 400;
  a.scale.axisScale[map] = scale;
  a.scale.axisOffset[map] = start - scale * (log ? std::log(lo) : lo);
  if (x) {
    a.scale.frame[1] = 100 + size;
    if (log) a.scale.scaleFlags |= kScaleLogX;
    a.scale.plotFlags &= ~kPlotYTicks;
  } else {
    a.scale.frame[2] = 400 - size;
    if (log) a.scale.scaleFlags |= kScaleLogY;
    a.scale.plotFlags &= ~kPlotXTicks;
  }
  DrawAxes2D(&a.scale, SolidStyle(), a.rec.target());
  const std::vector<DrawnLabel> labels = DrawnLabels(a.rec);
  std::vector<std::string> texts;
  double rowTop = INFINITY;
  for (const DrawnLabel& l : labels) {
    texts.push_back(l.text);
    rowTop = std::fmin(rowTop, l.y0);
  }
  char range[96];
  std::snprintf(range, sizeof range, " of %.17g .. %.17g on %c %g", lo, hi, x ? 'x' : 'y', size);
  const std::string in = "'" + Joined(texts) + "'" + range;
  constexpr double kSlack = 0.5;
  auto offset = [&](const DrawnLabel& l) {
    return x ? l.y0 > rowTop + kSlack || l.x1 <= a.scale.frame[0] + kSlack
             : l.y1 <= a.scale.frame[2] + kSlack;
  };
  // The anchor: the offset, else the largest label without a '+' where
  // some label has one.
  int anchor = -1;
  bool differences = false;
  for (size_t i = 0; i < labels.size(); ++i) {
    differences = differences || labels[i].text[0] == '+';
    if (offset(labels[i])) {
      EXPECT_EQ(anchor, -1) << in << ": two offsets";
      anchor = static_cast<int>(i);
      differences = true;
    }
  }
  if (differences && (anchor < 0 || !offset(labels[anchor]))) {
    for (size_t i = 0; i < labels.size(); ++i) {
      if (labels[i].text[0] == '+') continue;
      if (anchor < 0 ||
          std::fabs(std::stod(labels[i].text)) > std::fabs(std::stod(labels[anchor].text))) {
        anchor = static_cast<int>(i);
      }
    }
  }
  for (size_t i = 0; i < labels.size(); ++i) {
    const DrawnLabel& l = labels[i];
    double value = std::stod(l.text);
    if (static_cast<int>(i) == anchor && offset(l)) continue;
    if (differences && static_cast<int>(i) != anchor) {
      EXPECT_TRUE(l.text[0] == '+' || l.text[0] == '-') << in << ": '" << l.text << "'";
      value += anchor >= 0 ? std::stod(labels[anchor].text) : 0;
    }
    const double tick = scale * (log ? std::log(value) : value) + a.scale.axisOffset[map];
    const double middle = x ? (l.x0 + l.x1) / 2 : (l.y0 + l.y1) / 2;
    EXPECT_NEAR(middle, tick, 1.0) << in << ": '" << l.text << "'";
  }
  return Joined(texts);
}

// A linear short axis and the labels it must show.
struct ShortAxisCase {
  int map;
  double size;  // of the axis, pixels (text 12 high, 6 wide)
  double lo, hi;
  const char* labels;
};

void CheckShortAxis(const ShortAxisCase& c) {
  EXPECT_EQ(ShortAxisLabels(c.map, false, c.size, c.lo, c.hi), c.labels)
      << (c.map == kMapX ? "x " : "y ") << c.size << ": " << c.lo << " .. " << c.hi;
}

// A short axis whose label step shows too few labels takes the end ticks
// of a step whose labels lie the end pair's spacing apart. Where that pair
// was not taken, the axis showed the ends of another search instead: on a
// y axis of 24 pixels from 0.12 to 0.22 the unround "0.17 0.22" beside the
// round "0.15 0.2", on an x axis about 1e9 "1e9 +1" where the numbers
// themselves fit.
TEST(AxesTest, ShortAxesLabelledOtherTicksThanTheirEndTickPair) {
  const ShortAxisCase cases[] = {
      {kMapY, 24, 0.12, 0.22, "0.15 0.2"},
      {kMapY, 36, 1.5, 2.1, "1.6 1.8"},
      {kMapX, 94, 1e9 - 1, 1e9 + 1.7, "999999999.5 1000000001.5"},
      {kMapX, 126, 1e9 - 1, 1e9 + 1.3, "999999999.2 1000000001.2"},
  };
  for (const ShortAxisCase& c : cases) CheckShortAxis(c);
}

// An axis too short for two labels showed ticks and no number at all (or,
// from 0.05 to 2.35, "2" where the tick nearest its middle is 1): a lone
// number is the tick nearest the middle.
TEST(AxesTest, TinyAxesLabelledNoTickOrOneAwayFromTheMiddle) {
  const ShortAxisCase cases[] = {
      {kMapX, 12, 0.05, 0.15, "0.1"},
      {kMapX, 24, 0.05, 0.42, "0.1"},
      {kMapX, 12, 0.05, 1.05, "1"},
      {kMapX, 14, 0.05, 2.35, "1"},
      {kMapY, 8, 0.05, 0.15, "0.1"},
      {kMapY, 12, 0.05, 0.42, "0.1"},
      {kMapY, 10, 0.05, 2.35, "1"},
  };
  for (const ShortAxisCase& c : cases) CheckShortAxis(c);
}

// Where no pair of round end ticks reads, a short axis's anchored labels
// are a round anchor beside a tick a difference of the series from it:
// from 0.05 to 0.05065 on a log x axis "0.0501 +5e-4". Where that pair was
// passed over, the axis showed the pair of a later search, "0.05 0.0506".
TEST(AxesTest, ShortLogAxisLabelsPassedOverTheirRoundAnchorPair) {
  for (double width : {46.0, 48.0, 50.0}) {
    EXPECT_EQ(ShortAxisLabels(kMapX, true, width, 0.05, 0.05065), "0.0501 +5e-4") << width;
  }
}

// Labels and ticks may start off their step: LinearTickStep keeps the
// label start of a finer step while the step grows tenfold, and major
// ticks ten times the range's decade apart start at a multiple of the
// decade. Written to the step's digit, such a label read another value
// than its tick's: "12" beside the tick of 12.3, "13" beside 13.02 (a
// pixel inside the frame's edge), "1e9" beside 1000000001.
TEST(AxesTest, ShortAxesRoundedLabelsOfTicksOffTheirStep) {
  const ShortAxisCase cases[] = {
      {kMapY, 12, 12.3, 12.4, "12.3"},
      {kMapY, 10, 1, 1.065, "1.01"},
      {kMapY, 8, 13.01, 13.075, "13.01"},
      {kMapY, 12, 13.01, 13.51, "13.1"},
      {kMapY, 8, -3, -2.935, "-2.99"},
      {kMapY, 10, -3, -2.999, "-2.999"},
      {kMapX, 22, -3, -2.999, "-2.9999"},
      {kMapX, 14, 1e9, 1e9 + 2.5, "1000000001"},
      {kMapX, 26, 1.7e9, 1.7e9 + 30, "1700000010"},
      {kMapX, 32, 1e5, 1e5 + 4.4, "100001"},
  };
  for (const ShortAxisCase& c : cases) CheckShortAxis(c);
}

// An anchor of sixteen digits whose exponent form did not fit a label
// (1000000000000005 as "1.00000000000000e15") was cut to "1e15", beside
// the tick of 1000000000000005 or 1000000000000002; its differences read
// values a step off theirs. It is written plain.
TEST(AxesTest, LongAnchorsCutToTheirExponentMisreadTheirTicks) {
  const ShortAxisCase cases[] = {
      {kMapX, 46, 1e15, 1e15 + 10, "1e15 +5"},
      {kMapX, 42, 1e15, 1e15 + 30, "1e15 +20"},
      {kMapY, 44, 1e15, 1e15 + 7, "1000000000000002 +2"},
      {kMapY, 110, 1e15, 1e15 + 4.4, "1000000000000001 +1 +2 +3"},
  };
  for (const ShortAxisCase& c : cases) CheckShortAxis(c);
}

// Where the anchor has no place beside a tick, a short x axis shows two
// differences and the anchor as the axis's offset, under the labels at the
// frame's right edge ("+2 +4" and "250" from 250 to 254.4): a row read as
// the differences of ticks from it, the offset standing at no tick.
TEST(AxesTest, ShortAxesWriteTheirAnchorAsTheAxisOffset) {
  const ShortAxisCase cases[] = {
      {kMapX, 30, 250, 254.4, "+2 +4 250"},
      {kMapX, 30, 1e9 - 1, 1e9 + 1.5, "-1 +1 1e9"},
      {kMapX, 42, 1e9, 1e9 + 30, "-5 +5 1000000010"},
      {kMapX, 70, 1e9 - 1, 1e9 - 0.5, "+0.2 +0.4 999999999"},
  };
  for (const ShortAxisCase& c : cases) CheckShortAxis(c);
}

}  // namespace
}  // namespace qel::test
