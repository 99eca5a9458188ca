// Subplot scales: limits and their modes, automatic limits, the frame and
// margins, linear and logarithmic maps, the scale kinds, texts and options.
#include "render/subplot_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace qel::test {
namespace {

SubplotScale NewScale() {
  SubplotScale s;
  InitSubplotScale(&s);
  return s;
}

double PixelX(const SubplotScale& s, double x) {
  double px = 0;
  DataToPixel(&s, &x, nullptr, nullptr, 1, &px, nullptr, nullptr);
  return px;
}
double PixelY(const SubplotScale& s, double y) {
  double py = 0;
  DataToPixel(&s, nullptr, &y, nullptr, 1, nullptr, &py, nullptr);
  return py;
}

TEST(SubplotScaleTest, InitialValues) {
  const SubplotScale s = NewScale();
  EXPECT_EQ(s.plotFlags, 0x138bbbu);
  EXPECT_EQ(s.cameraOptions, 15u);
  EXPECT_EQ(s.limitMin[0], 1e30);
  EXPECT_EQ(s.limitMax[3], -1e30);
  EXPECT_EQ(s.frame[1], 1000);
  EXPECT_EQ(s.charWidth, 12);
  EXPECT_EQ(s.charHeight, 20);
  EXPECT_EQ(s.layoutDirty, 1);
  EXPECT_EQ(s.axisOffset[kMapX], 0);
  EXPECT_EQ(s.axisScale[kMapY], 1);
  EXPECT_EQ(s.orthographic, 1);
  EXPECT_EQ(s.inverseAspect[2], 1);
  EXPECT_EQ(s.projLast[3], 1);
  EXPECT_EQ(s.tickMinSpacing, 10);
  EXPECT_EQ(s.scaleFactor[1], 1);
}

TEST(SubplotScaleTest, EmptySubplotHasTinyScalesAndNoFrame) {
  SubplotScale s = NewScale();
  ResetSubplotAutoLimits(&s, true);
  SetSubplotFrame(&s, 0, 500, 0, 400);
  EXPECT_EQ(s.scaled, 0);
  EXPECT_EQ(s.axisScale[kMapX], 1e-9);
  EXPECT_EQ(s.axisScale[kMapY], 1e-9);
  EXPECT_EQ(GetSubplotEffectiveFlags(&s) & kPlotFrame, 0u);
  EXPECT_EQ(GetSubplotEffectiveFlags(&s) & kPlotLabel, 0u);
}

// One point widens to its value plus and minus one: 2..4 with the 4% margin.
TEST(SubplotScaleTest, SinglePointMapsToTheMarginEdges) {
  SubplotScale s = NewScale();
  const double x = 3;
  const double y = 5;
  GrowSubplotBounds(&s, &x, &y, nullptr, 1);
  EXPECT_EQ(s.scaled, 1);
  EXPECT_EQ(s.limitMin[0], 3);
  EXPECT_EQ(s.limitMax[0], 3);
  EXPECT_DOUBLE_EQ(PixelX(s, 2), 20);
  EXPECT_DOUBLE_EQ(PixelX(s, 4), 980);
  EXPECT_DOUBLE_EQ(PixelY(s, 4), 980);  // y grows upwards on the screen
  EXPECT_DOUBLE_EQ(PixelY(s, 6), 20);
  // Without z data z includes 0.
  EXPECT_EQ(s.limitMin[2], 0);
  EXPECT_EQ(s.limitMax[2], 0);
}

TEST(SubplotScaleTest, GrowingSkipsNaNAndInfiniteValues) {
  SubplotScale s = NewScale();
  const double x[4] = {NAN, 1, INFINITY, 2};
  const double y[4] = {0, -INFINITY, 3, NAN};
  GrowSubplotBounds(&s, x, y, nullptr, 4);
  EXPECT_EQ(s.limitMin[0], 1);
  EXPECT_EQ(s.limitMax[0], 2);
  EXPECT_EQ(s.limitMin[1], 0);
  EXPECT_EQ(s.limitMax[1], 3);
  EXPECT_TRUE(std::isfinite(s.axisOffset[kMapX]) && std::isfinite(s.axisScale[kMapY]));
}

// WidenByValues takes what a walk in order takes, bit for bit: each prefix
// of each row (short ones walked, longer ones two lanes at a time and a
// tail), from limits of every kind; zeros of both signs that tie across
// the lanes, NaN and infinities anywhere.
TEST(SubplotScaleTest, WidenByValuesTakesWhatAWalkInOrderTakes) {
  struct Case {
    const char* name;
    std::vector<double> values;
  };
  const double inf = INFINITY;
  const std::vector<Case> cases = {
      {"ordinary", {3, -1, 4, 1, -5, 9, 2, -6, 5, 3, 5, -8, 9, 7}},
      {"zeros of both signs as the least", {2, -0.0, 3, 0.0, 4, 5, 0.0, -0.0, 6, 7, 8, 9, -0.0}},
      {"zeros of both signs as the greatest", {-2, 0.0, -3, -0.0, -4, -5, -0.0, 0.0, -6, -7, -8}},
      {"zeros of one sign", {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
      {"NaN among them", {NAN, 1, 2, NAN, -3, NAN, 4, 5, NAN, NAN, 6, -7, NAN}},
      {"only NaN", {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN}},
      {"infinities", {1, inf, 2, -inf, 3, 4, -inf, inf, 5, 6, 7, -8, inf}},
      {"infinities and NaN only", {inf, NAN, -inf, inf, NAN, -inf, inf, NAN, -inf, NAN}},
      {"huge and tiny", {1e308, -1e308, 5e-324, -5e-324, 1e-300, 2, -2, 1e300, 3, 4}},
  };
  const double starts[][2] = {{HUGE_VAL, -HUGE_VAL}, {1e30, -1e30}, {0.0, -0.0},
                              {-0.0, 0.0},           {NAN, NAN},    {1, 2}};
  auto bits = [](double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
  };
  for (const Case& c : cases) {
    for (size_t n = 0; n <= c.values.size(); ++n) {
      for (bool finiteOnly : {false, true}) {
        for (const auto& start : starts) {
          double lo = start[0], hi = start[1];
          for (size_t i = 0; i < n; ++i) {
            const double x = c.values[i];
            if (finiteOnly && !std::isfinite(x)) continue;
            if (x < lo) lo = x;
            if (x > hi) hi = x;
          }
          double gotLo = start[0], gotHi = start[1];
          WidenByValues(&gotLo, &gotHi, c.values.data(), static_cast<int64_t>(n), finiteOnly);
          SCOPED_TRACE(::testing::Message() << c.name << ", " << n << " values, finiteOnly "
                                            << finiteOnly << ", from " << start[0] << " "
                                            << start[1]);
          EXPECT_EQ(bits(gotLo), bits(lo)) << gotLo << " against " << lo;
          EXPECT_EQ(bits(gotHi), bits(hi)) << gotHi << " against " << hi;
        }
      }
    }
  }
}

// A curve's bounds from its rows' finite extents are those its walk
// takes, down to every field of the scale: free axes, an axis the program
// fixed (whose limits filter the other's values), logarithmic axes,
// earlier data, NaN limits, and rows with NaN, infinities, zeros of both
// signs or no finite value.
TEST(SubplotScaleTest, BoundsByExtentsAreThoseOfTheWalk) {
  const double nan = std::nan(""), inf = INFINITY;
  struct Rows {
    std::vector<double> x, y;
  };
  const Rows rows[] = {
      {{1, 2, 3, 4}, {5, -1, 7, 2}},
      {{nan, 2, inf, -inf, 9}, {0.0, -0.0, nan, 4, -inf}},
      {{-0.0, 0.0, 3}, {nan, nan, nan}},
      {{4, 4, 4}, {-3, -0.0, 0.0}},
  };
  using Setup = void (*)(SubplotScale*);
  const Setup setups[] = {
      [](SubplotScale*) {},
      [](SubplotScale* s) { ApplyScaleLimits(s, 0, 3, NAN, NAN, NAN, NAN); },
      [](SubplotScale* s) { ApplyScaleLimits(s, NAN, NAN, 0, 6, NAN, NAN); },
      [](SubplotScale* s) { SetSubplotScaleKind(s, 2, kScaleLogY); },
      [](SubplotScale* s) { SetSubplotScaleKind(s, 2, kScaleLogX); },
      [](SubplotScale* s) {
        const double x[] = {-0.0, 10}, y[] = {0.0, 1};
        GrowSubplotBounds(s, x, y, nullptr, 2);
      },
      [](SubplotScale* s) { s->limitMin[kAxisY] = NAN; },
  };
  for (size_t k = 0; k < std::size(setups); ++k) {
    for (const Rows& r : rows) {
      SCOPED_TRACE(::testing::Message() << "setup " << k << ", row of " << r.x.size());
      SubplotScale walked = NewScale();
      ResetSubplotAutoLimits(&walked, true);
      SetSubplotFrame(&walked, 0, 500, 0, 400);
      setups[k](&walked);
      SubplotScale known = walked;
      const int32_t n = static_cast<int32_t>(r.x.size());
      GrowSubplotBounds(&walked, r.x.data(), r.y.data(), nullptr, n);
      FiniteExtents x = kNoFiniteExtents, y = kNoFiniteExtents;
      WidenByValues(&x.low, &x.high, r.x.data(), n, true);
      WidenByValues(&y.low, &y.high, r.y.data(), n, true);
      GrowSubplotBoundsByExtents(&known, r.x.data(), r.y.data(), n, x, y);
      EXPECT_EQ(std::memcmp(&walked, &known, sizeof walked), 0);
    }
  }
}

// A grid's bounds from its x per column and y per row, and from its finite
// z range where that is given, are those of its every vertex: free
// and fixed axes (a fixed axis lets the other's values count only where
// their partners lie within it), logarithmic axes, earlier data, and NaN,
// infinities and zeros of both signs among the values.
TEST(SubplotScaleTest, GridBoundsAreThoseOfEveryVertex) {
  struct Grid {
    const char* name;
    std::vector<double> xs;  // per column
    std::vector<double> ys;  // per row
    std::vector<double> z;   // row after row
  };
  const double inf = INFINITY;
  const std::vector<Grid> grids = {
      {"ordinary", {1, 2, 3, 4}, {10, 20, 30}, {5, -2, 7, 1, 0, 3, 9, -4, 2, 8, 6, 1}},
      {"NaN and infinities",
       {NAN, 2, inf, 5},
       {-inf, 15, NAN},
       {1, NAN, inf, 2, -inf, 3, NAN, 4, 5, 6, 7, 8}},
      {"zeros of both signs", {-0.0, 0.0, 1}, {0.0, -0.0}, {0.0, -0.0, -0.0, 0.0, 0.0, -0.0}},
      {"z all NaN", {0.001, 10, 1000}, {-1, 0, 0.5}, std::vector<double>(9, NAN)},
  };
  struct Setup {
    const char* name;
    void (*apply)(SubplotScale* s);
  };
  const Setup setups[] = {
      {"free", [](SubplotScale*) {}},
      {"y fixed over a row", [](SubplotScale* s) { ApplyScaleLimits(s, 0, 0, 12, 22, 0, 0); }},
      {"y fixed between rows", [](SubplotScale* s) { ApplyScaleLimits(s, 0, 0, 11, 12, 0, 0); }},
      {"x fixed over columns", [](SubplotScale* s) { ApplyScaleLimits(s, 1.5, 4.5, 0, 0, 0, 0); }},
      {"x fixed beside them", [](SubplotScale* s) { ApplyScaleLimits(s, 100, 200, 0, 0, 0, 0); }},
      {"both fixed", [](SubplotScale* s) { ApplyScaleLimits(s, 1, 3, 5, 25, 0, 0); }},
      {"z fixed", [](SubplotScale* s) { ApplyScaleLimits(s, 0, 0, 0, 0, -1, 1); }},
      {"log x", [](SubplotScale* s) { SetSubplotScaleKind(s, 1, kScaleLogX); }},
      {"log y", [](SubplotScale* s) { SetSubplotScaleKind(s, 1, kScaleLogY); }},
      {"earlier data",
       [](SubplotScale* s) {
         const double x[2] = {-7, 0.5}, y[2] = {3, 40}, z[2] = {-0.0, 4};
         GrowSubplotBounds(s, x, y, z, 2);
       }},
  };
  auto bits = [](double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
  };
  for (const Grid& g : grids) {
    const auto cols = static_cast<int32_t>(g.xs.size());
    const auto rows = static_cast<int32_t>(g.ys.size());
    std::vector<double> x, y;
    for (int32_t i = 0; i < rows; ++i) {
      for (int32_t j = 0; j < cols; ++j) {
        x.push_back(g.xs[j]);
        y.push_back(g.ys[i]);
      }
    }
    double zRange[2] = {HUGE_VAL, -HUGE_VAL};
    WidenByValues(&zRange[0], &zRange[1], g.z.data(), rows * cols, true);
    for (const Setup& setup : setups) {
      for (bool rangeGiven : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << g.name << ", " << setup.name << ", z range given " << rangeGiven);
        SubplotScale every = NewScale();
        SubplotScale grid = NewScale();
        setup.apply(&every);
        setup.apply(&grid);
        GrowSubplotBounds(&every, x.data(), y.data(), g.z.data(), rows * cols);
        // y read down the first column of the vertices' y: every cols-th.
        GrowSubplotGridBounds(&grid, g.xs.data(), 1, cols, y.data(), cols, rows, g.z.data(),
                              rangeGiven ? zRange : nullptr);
        for (int axis = 0; axis < 4; ++axis) {
          EXPECT_EQ(bits(grid.limitMin[axis]), bits(every.limitMin[axis])) << "axis " << axis;
          EXPECT_EQ(bits(grid.limitMax[axis]), bits(every.limitMax[axis])) << "axis " << axis;
          EXPECT_EQ(grid.axisMode[axis], every.axisMode[axis]) << "axis " << axis;
        }
        for (int map = 0; map < 3; ++map) {
          EXPECT_EQ(bits(grid.axisScale[map]), bits(every.axisScale[map])) << "map " << map;
          EXPECT_EQ(bits(grid.axisOffset[map]), bits(every.axisOffset[map])) << "map " << map;
        }
        EXPECT_EQ(grid.positiveDecade[0], every.positiveDecade[0]);
        EXPECT_EQ(grid.positiveDecade[1], every.positiveDecade[1]);
      }
    }
  }
}

TEST(SubplotScaleTest, FixedAxisFiltersTheOtherAxisData) {
  SubplotScale s = NewScale();
  ApplyScaleLimits(&s, 0, 0, 0, 10, 0, 0);  // y fixed by the program
  const double x[3] = {1, 50, 2};
  const double y[3] = {5, 20, 9};
  GrowSubplotBounds(&s, x, y, nullptr, 3);
  EXPECT_EQ(s.limitMin[0], 1);
  EXPECT_EQ(s.limitMax[0], 2);
  EXPECT_EQ(s.axisMode[1], kAxisProgram);
}

// A range narrower than a millionth of the data's magnitude was widened to
// 1e-6 above its minimum: nano-unit data drew a flat line at the bottom of
// a frame from 0 to 1e-6. The least range is now relative (1e-13 of the
// magnitude: a minute of Unix-time seconds was squeezed into a sliver while
// it was a millionth, and a hundred counts at 1e15 into a tenth of the
// frame while it was 1e-12), and the widened range is centred on the data.
TEST(SubplotScaleTest, TinyRangesFillTheFrameAndWidenAboutTheirCentre) {
  const struct {
    double lo, hi;
    double shownLo, shownHi;  // the data values at the frame's margin edges
  } cases[] = {
      {-3e-9, 3e-9, -3e-9, 3e-9},          // nano-units fill the frame
      {1e-12, 3e-12, 1e-12, 3e-12},
      {-1.5e-15, -1e-15, -1.5e-15, -1e-15},
      {1, 1 + 1e-9, 1, 1 + 1e-9},  // a billionth of the magnitude fills the frame
      {1, 1 + 1e-14, 1 + 0.5e-14 - 0.5e-13, 1 + 0.5e-14 + 0.5e-13},  // 1e-13, centred
      {1.7e9, 1.7e9 + 60, 1.7e9, 1.7e9 + 60},  // a minute of Unix-time seconds
      {1e15, 1e15 + 100, 1e15, 1e15 + 100},    // a hundred counts at 1e15
      {1e12, 1e12 + 1e-3, 1e12 + 5e-4 - 0.05, 1e12 + 5e-4 + 0.05},  // 1e12 keeps a range of 0.1
      {-2e13, -2e13 + 1, -2e13 - 0.5, -2e13 + 1.5},
      {5, 5, 4, 6},                        // equal limits: plus and minus one
      {1e-310, 3e-310, 2e-310 - 0.5e-300, 2e-310 + 0.5e-300},  // the floor
  };
  for (const auto& c : cases) {
    SubplotScale s = NewScale();
    const double x[2] = {c.lo, c.hi};
    GrowSubplotBounds(&s, x, x, nullptr, 2);
    // A millionth of the range, or a few units in the last place of ranges
    // too narrow for that.
    const double tolerance = 1e-6 * (c.shownHi - c.shownLo) + 1e-15 * std::fabs(c.shownHi);
    double lo = 0, hi = 0;
    PixelToData(&s, 20, 0, &lo, nullptr);
    PixelToData(&s, 980, 0, &hi, nullptr);
    EXPECT_NEAR(lo, c.shownLo, tolerance) << c.lo << " .. " << c.hi;
    EXPECT_NEAR(hi, c.shownHi, tolerance) << c.lo << " .. " << c.hi;
    EXPECT_TRUE(std::isfinite(s.axisScale[kMapY]) && s.axisScale[kMapY] != 0) << c.lo;
  }
  // Without margin the range widens to 1e-24, about its centre; its scale
  // is huge but finite, and the range fills the frame.
  SubplotScale s = NewScale();
  SetSubplotLimits(&s, 0, 1e-30, 0, 1);
  EXPECT_DOUBLE_EQ(s.axisScale[kMapX], 1000 / 1e-24);
  EXPECT_NEAR(PixelX(s, 0.5e-30 - 0.5e-24), 0, 1e-6);
  EXPECT_NEAR(PixelX(s, 0.5e-30 + 0.5e-24), 1000, 1e-6);
  EXPECT_EQ(s.axisMode[0], kAxisUser);
}

// The value at the bottom margin edge (pixel 980) of a logarithmic y axis
// after the curves (x, y) pairs were plotted.
double LogBottomAfter(std::initializer_list<std::initializer_list<double>> curves) {
  SubplotScale s = NewScale();
  SetSubplotScaleKind(&s, 2, kScaleLogY);
  for (const auto& curve : curves) {
    const std::vector<double> y(curve);
    const std::vector<double> x(y.size(), 1);
    GrowSubplotBounds(&s, x.data(), y.data(), nullptr, static_cast<int32_t>(y.size()));
  }
  double bottom = 0;
  PixelToData(&s, 0, 980, nullptr, &bottom);
  return bottom;
}

// A positive minimum more than six decades below the maximum was replaced
// by the maximum's millionth: a second curve far below the first was not
// drawn at all. A positive minimum stays; a minimum of zero or below gives
// way to the decade of the smallest positive value plotted.
TEST(SubplotScaleTest, LogAxesKeepEveryPositiveValue) {
  const struct {
    std::initializer_list<std::initializer_list<double>> curves;
    double bottom;
  } cases[] = {
      {{{1, 5e8}, {1e-6, 0.02}}, 1e-6},  // two curves eleven decades apart
      {{{1e-8, 10}}, 1e-8},              // a gain curve nine decades deep
      {{{1e-6, 1}}, 1e-6},               // within six decades: as before
      {{{0, 0.5, 3, 100}}, 0.1},         // zero: the smallest positive value's decade
      {{{-5, 2e-3, 10}, {-1}}, 1e-3},
      {{{0, 100}}, 10},                  // one positive value: a decade below it
      {{{-5, 10}}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(LogBottomAfter(c.curves), c.bottom, 1e-9 * c.bottom);
  }
}

TEST(SubplotScaleTest, LogAxes) {
  SubplotScale s = NewScale();
  SetSubplotScaleKind(&s, 1, kScaleLogX);
  // Limits with no positive value plotted: the minimum becomes 100 * 1e-6.
  ApplyScaleLimits(&s, 0, 100, 0, 1, 0, 0);
  EXPECT_NEAR(PixelX(s, 1e-4), 20, 1e-9);
  EXPECT_NEAR(PixelX(s, 100), 980, 1e-9);
  double xmin = 0;
  double xmax = 0;
  PixelToDataX(&s, &xmin, &xmax);
  EXPECT_NEAR(std::log(xmax / 100), std::log(1e6) * 0.02 / 0.96, 1e-12);
  // A value that is not positive repeats the previous pixel.
  const double v[3] = {10, -1, 100};
  double px[3];
  DataToPixel(&s, v, nullptr, nullptr, 3, px, nullptr, nullptr);
  EXPECT_EQ(px[1], px[0]);
  EXPECT_NEAR(px[2], 980, 1e-9);
  // The values plotted in one draw count until the next: its reset forgets
  // them.
  SubplotScale t = NewScale();
  SetSubplotScaleKind(&t, 1, kScaleLogX);
  const double x[3] = {0, 0.002, 100};
  GrowSubplotBounds(&t, x, x, nullptr, 3);
  EXPECT_NEAR(PixelX(t, 1e-3), 20, 1e-9);
  ResetSubplotAutoLimits(&t, true);
  const double x2[2] = {0, 100};
  GrowSubplotBounds(&t, x2, x2, nullptr, 2);
  EXPECT_NEAR(PixelX(t, 10), 20, 1e-9);
}

// A log axis whose data are all negative used to get an undefined map (the
// logarithm of a negative maximum): it now shows 1 to 10.
TEST(SubplotScaleTest, LogAxisWithoutPositiveMaximumShowsOneDecade) {
  SubplotScale s = NewScale();
  SetSubplotScaleKind(&s, 1, kScaleLogY);
  const double x[2] = {0, 1};
  const double y[2] = {-5, -1};
  GrowSubplotBounds(&s, x, y, nullptr, 2);
  EXPECT_TRUE(std::isfinite(s.axisScale[kMapY]) && std::isfinite(s.axisOffset[kMapY]));
  EXPECT_NEAR(PixelY(s, 1), 980, 1e-9);
  EXPECT_NEAR(PixelY(s, 10), 20, 1e-9);
}

TEST(SubplotScaleTest, EqualAndPixelScaleKinds) {
  SubplotScale s = NewScale();
  SetSubplotFrame(&s, 0, 1000, 0, 500);
  SetSubplotScaleKind(&s, 2, kScaleEqual);
  const double x[2] = {0, 10};
  const double y[2] = {0, 10};
  GrowSubplotBounds(&s, x, y, nullptr, 2);
  EXPECT_DOUBLE_EQ(s.axisScale[kMapX], -s.axisScale[kMapY]);
  EXPECT_DOUBLE_EQ(s.axisScale[kMapX], 48);
  double cx = 0;
  PixelToData(&s, 500, 250, &cx, nullptr);
  EXPECT_DOUBLE_EQ(cx, 5);  // the centre keeps its value
  SubplotScale p = NewScale();
  SetSubplotScaleKind(&p, 3, kScalePixel);
  GrowSubplotBounds(&p, x, y, nullptr, 2);
  EXPECT_EQ(p.axisScale[kMapX], 1);
  EXPECT_EQ(p.axisScale[kMapY], -1);
  EXPECT_DOUBLE_EQ(PixelX(p, 5), 500);
}

TEST(SubplotScaleTest, ScaleChosenInTheMenuSurvivesScaleCommands) {
  SubplotScale s = NewScale();
  SetSubplotScaleFlags(&s, kScaleLogX, kScaleLogX);
  SetSubplotScaleChosen(&s, true);
  SetSubplotScaleKind(&s, 0, 0);
  SetSubplotScaleKind(&s, 2, kScaleEqual);
  EXPECT_EQ(s.scaleFlags, kScaleLogX | kScaleEqual);
  EXPECT_EQ(s.scaleKind, 2);
  ResetSubplotScale(&s, false);
  EXPECT_EQ(s.scaleChosen, 0);
  EXPECT_EQ(s.scaleFlags, 0u);
}

TEST(SubplotScaleTest, FrameAndMargins) {
  SubplotScale s = NewScale();
  SetSubplotCharSize(&s, 10, 12);
  SetSubplotMargins(&s, 5, 0.5, 1.5, 2);
  EXPECT_EQ(s.layoutDirty, 0);
  SetSubplotFrame(&s, 100, 600, 50, 450);
  EXPECT_EQ(s.frame[0], 150);
  EXPECT_EQ(s.frame[1], 595);
  EXPECT_EQ(s.frame[2], 68);
  EXPECT_EQ(s.frame[3], 426);
  SetSubplotAltScale(&s, true);
  EXPECT_EQ(s.layoutDirty, 1);
  SetSubplotFrame(&s, 100, 600, 50, 450);
  EXPECT_EQ(s.frame[1], 550);  // the right margin equals the left one
  // An upward output: the character height turns negative.
  SetSubplotFrame(&s, 100, 600, 450, 50);
  EXPECT_EQ(s.charHeight, -12);
  EXPECT_EQ(s.frame[2], 432);
  EXPECT_EQ(s.frame[3], 74);
  EXPECT_FALSE(IsFrameYAscending(&s));
  double w = 0;
  double h = 0;
  GetSubplotMarginSize(&s, &w, &h);
  EXPECT_EQ(w, 110);
  EXPECT_EQ(h, 84);
  // Switching the margin flag off lays the frame out again.
  SetSubplotFlags(&s, 0, kPlotMargin);
  EXPECT_EQ(s.frame[0], 100);
  EXPECT_EQ(s.frame[2], 450);
}

TEST(SubplotScaleTest, UserLimitsKeepTheirViewWhenTheFrameMoves) {
  SubplotScale s = NewScale();
  SetSubplotLimits(&s, 0, 10, 0, 10);
  EXPECT_DOUBLE_EQ(PixelX(s, 5), 500);
  SetSubplotFrame(&s, 0, 500, 0, 1000);
  EXPECT_DOUBLE_EQ(PixelX(s, 5), 250);
  EXPECT_DOUBLE_EQ(PixelX(s, 10), 500);
}

TEST(SubplotScaleTest, ApplyScaleLimitsSetsProgramModesAndRearmsTheGuard) {
  SubplotScale s = NewScale();
  s.rangeGuardSet[0] = s.rangeGuardSet[1] = 1;
  ApplyScaleLimits(&s, 0, 4, 1, 1, -1, 1);
  EXPECT_EQ(s.axisMode[0], kAxisProgram);
  EXPECT_EQ(s.axisMode[1], kAxisUnused);  // y not given: left alone
  EXPECT_EQ(s.axisMode[2], kAxisProgram);
  EXPECT_EQ(s.rangeGuardSet[0], 0);
  EXPECT_EQ(s.rangeGuardSet[1], 1);
  EXPECT_DOUBLE_EQ(PixelX(s, 0), 20);
  ResetSubplotAutoLimits(&s, false);
  EXPECT_EQ(s.axisMode[0], kAxisAuto);
  EXPECT_EQ(s.limitMin[0], 1e30);
}

TEST(SubplotScaleTest, AlternateYAxis) {
  SubplotScale s = NewScale();
  const double x[2] = {0, 1};
  const double y[2] = {0, 1};
  const double alt[2] = {0, 100};
  GrowSubplotBounds(&s, x, y, nullptr, 2);
  SetSubplotAltScaleActive(&s, true);
  GrowSubplotBounds(&s, x, alt, nullptr, 2);
  EXPECT_EQ(s.limitMax[kAxisAltY], 100);
  EXPECT_EQ(s.limitMax[kAxisY], 1);
  SelectSubplotYAxis(&s, true);
  EXPECT_DOUBLE_EQ(PixelY(s, 100), 20);
  double ymin = 0;
  double ymax = 0;
  PixelToDataY(&s, &ymin, &ymax);
  EXPECT_NEAR(ymax, 102.0833, 1e-4);
  ResetSubplotAutoLimits(&s, true);
  EXPECT_EQ(s.altScaleTarget, 0);
  EXPECT_EQ(s.altScaleSelected, 0);
}

TEST(SubplotScaleTest, TransformsOfLinesDeltasAndPixels) {
  SubplotScale s = NewScale();
  SetSubplotLimits(&s, 0, 10, 0, 20);
  double pa = 0;
  double pb = 0;
  double pc = 0;
  LineToPixel(&s, 1, 1, 10, &pa, &pb, &pc);
  // The points (0, 10) and (10, 0) lie on the line in pixels too.
  EXPECT_NEAR(pa * PixelX(s, 0) + pb * PixelY(s, 10), pc, 1e-9);
  EXPECT_NEAR(pa * PixelX(s, 10) + pb * PixelY(s, 0), pc, 1e-9);
  LineToPixel(&s, 0, 2, 10, &pa, &pb, &pc);
  EXPECT_EQ(pa, 0);
  EXPECT_DOUBLE_EQ(pc, PixelY(s, 5));
  const double d[1] = {2};
  double dx = 0;
  double dy = 0;
  DataDeltaToPixel(&s, d, d, 1, &dx, &dy);
  EXPECT_DOUBLE_EQ(dx, 200);
  EXPECT_DOUBLE_EQ(dy, -100);
  PixelDeltaToData(&s, 200, -100, &dx, &dy);
  EXPECT_DOUBLE_EQ(dx, 2);
  EXPECT_DOUBLE_EQ(dy, 2);
  double x = 0;
  double y = 0;
  PixelToData(&s, 250, 250, &x, &y);
  EXPECT_DOUBLE_EQ(x, 2.5);
  EXPECT_DOUBLE_EQ(y, 15);
  double vmin = 0;
  double vmax = 0;
  double ymin = 0;
  double ymax = 0;
  GetSubplotVisibleLimits(&s, &vmin, &vmax, &ymin, &ymax);
  EXPECT_DOUBLE_EQ(vmax, 10);
  EXPECT_DOUBLE_EQ(ymax, 20);
}

TEST(SubplotScaleTest, OriginInitialLimitsAndClamps) {
  SubplotScale s = NewScale();
  const double x[2] = {2, 3};
  GrowSubplotBounds(&s, x, x, nullptr, 2);
  IncludeOriginInBounds(&s, true, false, true);
  EXPECT_EQ(s.limitMin[0], 0);
  EXPECT_EQ(s.limitMin[1], 2);
  SubplotScale log = NewScale();
  SetSubplotScaleKind(&log, 1, kScaleLogY);
  GrowSubplotBounds(&log, x, x, nullptr, 2);
  IncludeOriginInBounds(&log, false, true, false);
  EXPECT_EQ(log.limitMin[1], 1);  // 1 stands for the origin on a log axis
  SubplotScale t = NewScale();
  SetSubplotInitialLimits(&t, -1, 1, 0, 10);
  EXPECT_EQ(t.minRange[0], 0.1);
  EXPECT_EQ(t.maxRange[1], 200);
  ResetSubplotAutoLimits(&t, true);
  EXPECT_EQ(t.limitMin[0], -1);
  EXPECT_EQ(t.limitMax[1], 10);
  ClampSubplotXLimits(&t, -0.5, 5);
  ClampSubplotYLimits(&t, 1, 4);
  EXPECT_EQ(t.limitMin[0], -0.5);
  EXPECT_EQ(t.limitMax[0], 1);
  EXPECT_EQ(t.limitMin[1], 1);
  EXPECT_EQ(t.limitMax[1], 4);
  double limits[6];
  GetSubplotLimits(&t, &limits[0], &limits[1], &limits[2], &limits[3], &limits[4], &limits[5]);
  EXPECT_EQ(limits[3], 4);
  EXPECT_EQ(limits[4], 1e30);
}

TEST(SubplotScaleTest, TitleAndLabelsAreCutAndZeroFilled) {
  SubplotScale s = NewScale();
  char text[71];
  std::memset(text, 'a', 70);
  text[70] = 0;
  SetSubplotTitle(&s, text, -1);
  // A cut title ends in an ellipsis within its 64 bytes.
  EXPECT_EQ(std::string(s.title, 64), std::string(61, 'a') + "\u2026");
  EXPECT_EQ(s.xLabel[0], 0);  // the next field was not touched
  SetSubplotTitle(&s, text, 64);  // exactly 64 bytes: kept whole, without terminator
  EXPECT_EQ(std::string(s.title, 64), std::string(64, 'a'));
  SetSubplotTitle(&s, "abc", 2);
  EXPECT_STREQ(s.title, "ab");
  SetSubplotLabels(&s, "time in seconds!!", 17, nullptr, 0, "z", 1);
  EXPECT_EQ(std::memcmp(s.xLabel, "time in seconds!", 16), 0);
  EXPECT_EQ(s.yLabel[0], 0);
  EXPECT_STREQ(s.zLabel, "z");
}

// The byte limits cut inside a UTF-8 character, which then showed as a
// replacement character ("abcdefghijklmno\uFFFD", "\u6E29\u5EA6\u6E29\u5EA6\u6E29\uFFFD").
TEST(SubplotScaleTest, ByteLimitsCutInsideACharacter) {
  struct Case {
    std::string text;
    std::string label;  // the 16-byte field up to its first zero
    std::string title;  // the 64-byte field up to its first zero
  };
  const std::string e = "\xC3\xA9";            // e-acute, 2 bytes
  const std::string warm = "\xE6\xB8\xA9\xE5\xBA\xA6";  // two Chinese characters, 6 bytes
  const std::string thermometer = "\xF0\x9F\x8C\xA1";
  const std::string ellipsis = "\u2026";
  const Case cases[] = {
      {"abcdefghijklmno" + e, "abcdefghijklmno", "abcdefghijklmno" + e},
      {"abcdefghijklmn" + e, "abcdefghijklmn" + e, "abcdefghijklmn" + e},
      {warm + warm + warm + warm, warm + warm + "\xE6\xB8\xA9", warm + warm + warm + warm},
      {"abcdefghijklm" + thermometer, "abcdefghijklm", "abcdefghijklm" + thermometer},
      {"abcdefghijkl" + thermometer, "abcdefghijkl" + thermometer, "abcdefghijkl" + thermometer},
      {std::string(63, 'a') + e, std::string(16, 'a'), std::string(61, 'a') + ellipsis},
      {std::string(60, 'a') + e + e, std::string(16, 'a'), std::string(60, 'a') + e + e},
      {std::string(60, 'a') + e + e + "x", std::string(16, 'a'), std::string(60, 'a') + ellipsis},
      {std::string(58, 'a') + thermometer + "bc", std::string(16, 'a'),
       std::string(58, 'a') + thermometer + "bc"},
      {std::string(58, 'a') + thermometer + "bcd", std::string(16, 'a'),
       std::string(58, 'a') + ellipsis},
  };
  for (const Case& c : cases) {
    SubplotScale s = NewScale();
    const auto length = static_cast<int32_t>(c.text.size());
    SetSubplotLabels(&s, c.text.data(), length, nullptr, 0, nullptr, 0);
    SetSubplotTitle(&s, c.text.data(), length);
    EXPECT_EQ(std::string(s.xLabel, strnlen(s.xLabel, kLabelBytes)), c.label) << c.text;
    EXPECT_EQ(std::string(s.title, strnlen(s.title, kTitleBytes)), c.title) << c.text;
  }
}

TEST(SubplotScaleTest, OptionFlags) {
  SubplotScale s = NewScale();
  EXPECT_EQ(ComposeSubplotOptionFlags(&s), 0x100000u);
  s.scaled = 1;
  SetSubplotTitle(&s, "T", 1);
  SetSubplotGridKind(&s, 0x22000, 0x7000);
  EXPECT_EQ(s.plotFlags & kPlotGridKindMask, 0x7000u);
  SetSubplotGridKind(&s, 0x22000, 0x2000);  // the first grid command wins
  EXPECT_EQ(s.plotFlags & kPlotGridKindMask, 0x7000u);
  EXPECT_EQ(ComposeSubplotOptionFlags(&s), 0x8044u | 0x22000u | 0x10000u | 0x100000u);
  s.is3D = 1;
  EXPECT_EQ(ComposeSubplotOptionFlags(&s) & 0x8444u, 0x8444u);
  ResetSubplotScale(&s, false);
  EXPECT_EQ(s.gridChosen, 1);
  ResetSubplotScale(&s, true);
  EXPECT_EQ(s.gridChosen, 0);
  EXPECT_EQ(s.plotFlags, kPlotDefaultFlags);
}

}  // namespace
}  // namespace qel::test
