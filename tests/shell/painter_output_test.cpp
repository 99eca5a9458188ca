// The QPainter graphics output, slot by slot, on an image: pens, culling,
// degenerate ellipses, text placement and metrics, focus rectangles,
// images, clipping and fills; and a scene without text against its golden
// image, pixel for pixel.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygon>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "render/plot_style.h"
#include "shell/line_summaries.h"
#include "shell/painter_output.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;

// An image of white pixels with a painter and target on it.
class PainterOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    painter_.reset();  // a test that starts over ends its painting first
    settings_.figureFont = QFont(QStringLiteral("DejaVu Sans"));
    settings_.figureFont.setPixelSize(11);
    image_ = QImage(200, 100, QImage::Format_RGB32);
    image_.fill(kWhite);
    painter_ = std::make_unique<QPainter>(&image_);
    painter_->setFont(settings_.figureFont);
    target_ = PainterTarget{painter_.get(), &settings_, false, QColor()};
    out_ = MakeScreenOutput();
  }
  // Ends painting; the image holds the result.
  const QImage& Done() {
    if (painter_) painter_->end();
    painter_.reset();
    return image_;
  }
  PlotStyle Line(char lineStyle, int32_t width, uint32_t color = kOpaqueBlack) {
    PlotStyle s = DefaultPlotStyle();
    s.lineStyle = lineStyle;
    s.lineWidth = width;
    s.color = color;
    return s;
  }
  void Polyline(std::initializer_list<double> xs, std::initializer_list<double> ys,
                const PlotStyle& style) {
    std::vector<double> x(xs), y(ys);
    out_.polyline(x.data(), y.data(), static_cast<int32_t>(x.size()), &style, &target_);
  }
  // The pen the painter output strokes a long line of this style with, set
  // on the plain painter that draws a test's reference image.
  void SetReferencePen(const PlotStyle& style) {
    QPen pen(Qt::black);
    pen.setWidth(MakeStylePen(style, false).width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setCosmetic(true);
    painter_->setPen(pen);
  }
  int CountNonWhite(const QRect& area) {
    const QImage& img = Done();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) n += img.pixel(x, y) != kWhite ? 1 : 0;
    }
    return n;
  }

  PainterOutputSettings settings_;
  QImage image_;
  std::unique_ptr<QPainter> painter_;
  PainterTarget target_;
  GraphicsOutput out_{};
};

TEST_F(PainterOutputTest, RecordsHoldTheLayoutNumbersAndTheSlots) {
  GraphicsOutput print = MakePrintOutput();
  EXPECT_EQ(out_.defaultMargins[3], 1.5);
  EXPECT_EQ(print.layoutUnitX, 24);
  EXPECT_EQ(print.hitTolerance, 20);
  EXPECT_EQ(out_.selectionRect, nullptr);
  EXPECT_EQ(out_.reserved1, nullptr);
  EXPECT_NE(out_.focusRect, nullptr);
  SetupScreenOutput(&out_);
  const double expected[8] = {5, 0.5, 2, 2, 1, 1, 8, 8};
  const double got[8] = {out_.defaultMargins[0], out_.defaultMargins[1], out_.defaultMargins[2],
                         out_.defaultMargins[3], out_.sizeScaleX, out_.sizeScaleY,
                         out_.layoutUnitX, out_.layoutUnitY};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], expected[i]) << i;
  EXPECT_EQ(out_.yUp, 0);
  EXPECT_EQ(out_.drawsMarkers, 0);
}

TEST_F(PainterOutputTest, PenWidthsAndDashesFollowTheStyle) {
  struct Case {
    int32_t width;
    char lineStyle;
    uint8_t flags;
    bool thickLines;
    int pixels;
    Qt::PenStyle dash;
  };
  const Case cases[] = {
      {500000, '-', 0, false, 0, Qt::SolidLine},   // below one unit: solid, cosmetic
      {1000000, '-', 0, false, 1, Qt::DashLine},   // exactly one: dashed
      {3000000, ':', 0, false, 3, Qt::SolidLine},  // wider: solid
      {0, ':', 0, false, 1, Qt::DotLine},
      {0, '!', 0, false, 1, Qt::DashDotLine},
      {0, '-', 0, true, 2, Qt::SolidLine},         // ThickLines doubles the default
      {0, '_', kStyleThick, false, 2, Qt::SolidLine},
      {0, '_', kStyleThick, true, 4, Qt::SolidLine},
  };
  for (const Case& c : cases) {
    PlotStyle s = Line(c.lineStyle, c.width);
    s.flags = c.flags;
    StylePen pen = MakeStylePen(s, c.thickLines);
    EXPECT_EQ(pen.width, c.pixels) << c.width << c.lineStyle;
    EXPECT_EQ(pen.dash, c.dash) << c.width << c.lineStyle;
  }
}

TEST_F(PainterOutputTest, HalfUnitDashedLineIsSolidOnePixel) {
  Polyline({10, 110}, {20, 20}, Line('-', 500000));
  const QImage& img = Done();
  for (int x = 10; x < 110; ++x) ASSERT_NE(img.pixel(x, 20), kWhite) << x;
  EXPECT_EQ(img.pixel(50, 19), kWhite);
  EXPECT_EQ(img.pixel(50, 21), kWhite);
}

TEST_F(PainterOutputTest, OneUnitDashedLineHasGaps) {
  Polyline({10, 110}, {20, 20}, Line('-', 1000000));
  int gaps = 0;
  const QImage& img = Done();
  for (int x = 10; x < 110; ++x) gaps += img.pixel(x, 20) == kWhite ? 1 : 0;
  EXPECT_GT(gaps, 10);
}

// A printer target scales every pen by its line scale: a default line was
// one dot wide on paper, its dashes four dots long.
TEST_F(PainterOutputTest, PrintedLinesAndDashesWereOneDotThin) {
  // Runs of ink and of paper along the row y of a horizontal line, and the
  // line's thickness at column x.
  auto runs = [this](int y) {
    const QImage& img = Done();
    std::vector<int> lengths;
    bool ink = false;
    for (int x = 0; x < img.width(); ++x) {
      const bool here = img.pixel(x, y) != kWhite;
      if (lengths.empty() || here != ink) {
        if (!lengths.empty() || here) lengths.push_back(0);
        ink = here;
      }
      if (!lengths.empty()) ++lengths.back();
    }
    return lengths;
  };
  auto thickness = [this](int x) {
    const QImage& img = Done();
    int n = 0;
    for (int y = 0; y < img.height(); ++y) n += img.pixel(x, y) != kWhite ? 1 : 0;
    return n;
  };
  const struct {
    double lineScale;
    int32_t width;  // the style's, millionths
    char lineStyle;
    int thick;      // dots across
    int dash;       // dots of the first dash; 180, the whole line, when solid
  } cases[] = {
      {1, 0, '-', 1, 4},
      {3, 0, '-', 3, 12},
      {3, 0, '_', 3, 180},
      {3, 500000, '_', 3, 180},  // below a unit: still one screen pixel
      {3, 2000000, '_', 6, 180},
      {3, 0, ':', 3, 3},
  };
  for (const auto& c : cases) {
    SetUp();
    target_.lineScale = c.lineScale;
    Polyline({10, 190}, {50, 50}, Line(c.lineStyle, c.width));
    const std::vector<int> r = runs(50);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(thickness(11), c.thick) << c.lineScale << c.lineStyle << c.width;
    EXPECT_EQ(r[0], c.dash) << c.lineScale << c.lineStyle << c.width;
  }
}

// A dashed, dotted or dash-dot line whose points lay closer than a dash
// was drawn solid on screen and on paper: each segment started the
// pattern again, so none was long enough to show a gap. The pattern runs
// on along the whole polyline: a line of many close points shows the
// gaps of the same line of two points.
TEST_F(PainterOutputTest, DashedLinesOfClosePointsWereDrawnSolid) {
  // Paper pixels along the row of a horizontal line from x = 10 to 190.
  auto gaps = [this](int row) {
    const QImage& img = Done();
    int n = 0;
    for (int x = 10; x < 190; ++x) n += img.pixel(x, row) == kWhite ? 1 : 0;
    return n;
  };
  for (const double lineScale : {1.0, 3.0}) {
    for (const char lineStyle : {'-', ':', '!'}) {
      SetUp();
      target_.lineScale = lineScale;
      Polyline({10, 190}, {50, 50}, Line(lineStyle, 0));
      const int whole = gaps(50);
      for (const double step : {1.0, 3.0, 7.0}) {
        SetUp();
        target_.lineScale = lineScale;
        std::vector<double> x, y;
        for (double v = 10; v < 190; v += step) {
          x.push_back(v);
          y.push_back(50);
        }
        x.push_back(190);
        y.push_back(50);
        const PlotStyle s = Line(lineStyle, 0);
        out_.polyline(x.data(), y.data(), static_cast<int32_t>(x.size()), &s, &target_);
        const int got = gaps(50);
        EXPECT_GT(got, 20) << lineStyle << " every " << step << " at scale " << lineScale;
        EXPECT_LE(std::abs(got - whole), 2 * lineScale)
            << lineStyle << " every " << step << " at scale " << lineScale;
      }
    }
  }
}

TEST_F(PainterOutputTest, SegmentsBeyondTheCullLimitAreSkipped) {
  // Both ends beyond -20000 on x: skipped; one end inside: drawn.
  Polyline({-30000, -25000}, {5, 9}, Line('_', 0));
  EXPECT_EQ(CountNonWhite(image_.rect()), 0);
  SetUp();
  Polyline({-30000, 100}, {5, 9}, Line('_', 0));
  EXPECT_GT(CountNonWhite(image_.rect()), 50);
}

TEST_F(PainterOutputTest, NanPointsBreakTheLineAndHugeOnesAreClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> x = {10, nan, 50, 90};
  std::vector<double> y = {10, 10, 50, 50};
  PlotStyle s = Line('_', 0);
  out_.polyline(x.data(), y.data(), 4, &s, &target_);
  const QImage& img = Done();
  EXPECT_EQ(img.pixel(30, 10), kWhite);   // no segment into or out of the NaN point
  EXPECT_EQ(img.pixel(30, 30), kWhite);
  EXPECT_NE(img.pixel(70, 50), kWhite);   // the rest is drawn
  int v = 0;
  EXPECT_TRUE(DeviceCoordinate(1e300, &v));
  EXPECT_EQ(v, 1 << 30);
  EXPECT_TRUE(DeviceCoordinate(-1e300, &v));
  EXPECT_EQ(v, -(1 << 30));
  EXPECT_TRUE(DeviceCoordinate(-2.7, &v));
  EXPECT_EQ(v, -2);
  EXPECT_FALSE(DeviceCoordinate(nan, &v));
}

// The rows a column of an image has drawn: its first and last non-white
// row, or -1 for both.
std::pair<int, int> ColumnExtent(const QImage& img, int x) {
  int top = -1, bottom = -1;
  for (int y = 0; y < img.height(); ++y) {
    if (img.pixel(x, y) == kWhite) continue;
    if (top < 0) top = y;
    bottom = y;
  }
  return {top, bottom};
}

// A long line goes out as polylines of runs with its pixel columns merged;
// with a one-pixel pen every column spans what its segments drawn one by
// one span, to a pixel where the painter joins the runs' segments.
TEST_F(PainterOutputTest, LongLinesDrawnInRunsSpanTheSegmentsColumns) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> x, y;
  for (int i = 0; i < 4000; ++i) {
    x.push_back(10 + i * 0.045);
    y.push_back(i == 2000 ? nan : 50 + 40 * std::sin(i * 0.37) * std::cos(i * 0.011));
  }
  ASSERT_GT(x.size(), static_cast<size_t>(kSegmentwiseLinePoints));
  const PlotStyle s = Line('_', 0);
  out_.polyline(x.data(), y.data(), static_cast<int32_t>(x.size()), &s, &target_);
  const QImage runs = Done();
  SetUp();
  for (size_t i = 0; i + 1 < x.size(); ++i) out_.polyline(&x[i], &y[i], 2, &s, &target_);
  const QImage& segments = Done();
  for (int column = 0; column < runs.width(); ++column) {
    const auto [top, bottom] = ColumnExtent(segments, column);
    const auto [runTop, runBottom] = ColumnExtent(runs, column);
    EXPECT_EQ(runTop < 0, top < 0) << column;
    EXPECT_LE(std::abs(runTop - top), 1) << column;
    EXPECT_LE(std::abs(runBottom - bottom), 1) << column;
  }
}

// A long line with one point per pixel column (nothing to merge) that
// wanders beyond every side of the clip and back, and lingers just beyond
// its edges where a wide pen still reaches in: the stretches held back
// beyond the clip change no pixel of what the painter draws from all the
// points.
TEST_F(PainterOutputTest, LongLinesBeyondTheClipDrawWhatAllTheirPointsDraw) {
  std::vector<double> x, y;
  for (int i = 0; i < 1200; ++i) {
    x.push_back(-500 + i);
    // Up to 300 pixels above and below the clip's 30 .. 70, with flat
    // stretches one and two pixels beyond its top and bottom edges.
    const double wave = 50 + 250 * std::sin(i * 0.11) * std::cos(i * 0.0041);
    y.push_back((i / 30) % 4 == 1 ? 28 + (i % 2) : (i / 30) % 4 == 3 ? 71 + (i % 2) : wave);
  }
  ASSERT_GT(x.size(), static_cast<size_t>(kSegmentwiseLinePoints));
  struct Case {
    int32_t width;  // millionths; 0 the default pen
    const char* what;
  };
  const Case cases[] = {
      {0, "one-pixel pen"},
      {5000000, "five-pixel pen, mitred joins"},
  };
  for (const Case& c : cases) {
    SetUp();
    const PlotStyle s = Line('_', c.width);
    out_.clipBegin(40, 160, 30, 70, &target_);
    out_.polyline(x.data(), y.data(), static_cast<int32_t>(x.size()), &s, &target_);
    out_.clipEnd(&target_);
    const QImage drawn = Done();
    SetUp();
    painter_->setClipRect(QRect(40, 30, 120, 40));
    SetReferencePen(s);
    QPolygon all;
    for (size_t i = 0; i < x.size(); ++i) {
      all.append(QPoint(static_cast<int>(x[i]), static_cast<int>(y[i])));
    }
    painter_->drawPolyline(all);
    const QImage& reference = Done();
    EXPECT_GT(CountNonWhite(QRect(40, 30, 120, 40)), 80) << c.what;
    EXPECT_EQ(drawn, reference) << c.what;
  }
}

// A long line draws exactly the polylines of its merged columns: each run
// between NaN points, the points of a pixel column (x truncated toward
// zero, so column 0 spans -1 .. 1) reduced to the column's first, lowest,
// highest and last y, each truncated, repeats dropped.
TEST_F(PainterOutputTest, LongLinesDrawTheirMergedColumnsExactly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double x0, step;  // x of point i: x0 + i * step
    double wave;      // the y wave's angle step: fast ones fill columns
    int32_t nanXAt, nanYAt;  // -1: none; y jumps by 25 after a NaN
  };
  const Case cases[] = {
      {"columns left of and across zero", -30.5, 0.037, 0.29, -1, -1},
      {"NaN y inside a column", 5.25, 0.041, 0.002, -1, 1500},
      {"NaN x inside a column", 5.25, 0.041, 0.002, 1500, -1},
  };
  for (const Case& c : cases) {
    std::vector<double> x, y;
    for (int i = 0; i < 3000; ++i) {
      x.push_back(i == c.nanXAt ? nan : c.x0 + i * c.step);
      const double jump = i > std::max(c.nanXAt, c.nanYAt) ? 25 : 0;
      y.push_back(i == c.nanYAt ? nan : 40 + jump + 30 * std::sin(i * c.wave));
    }
    std::vector<QPolygon> runs(1);
    bool open = false;
    int column = 0, first = 0, low = 0, high = 0, last = 0;
    auto closeColumn = [&] {
      for (int v : {first, low, high, last}) {
        if (open && (runs.back().isEmpty() || runs.back().back() != QPoint(column, v))) {
          runs.back().append(QPoint(column, v));
        }
      }
      open = false;
    };
    for (size_t i = 0; i < x.size(); ++i) {
      if (std::isnan(x[i]) || std::isnan(y[i])) {
        closeColumn();
        runs.emplace_back();
        continue;
      }
      const int px = static_cast<int>(x[i]), py = static_cast<int>(y[i]);
      if (open && px == column) {
        low = std::min(low, py);
        high = std::max(high, py);
        last = py;
        continue;
      }
      closeColumn();
      open = true;
      column = px;
      first = low = high = last = py;
    }
    closeColumn();
    SetUp();
    const PlotStyle s = Line('_', 0);
    out_.polyline(x.data(), y.data(), static_cast<int32_t>(x.size()), &s, &target_);
    const QImage drawn = Done();
    SetUp();
    SetReferencePen(s);
    for (const QPolygon& run : runs) {
      if (run.size() >= 2) painter_->drawPolyline(run);
    }
    const QImage& reference = Done();
    EXPECT_GT(CountNonWhite(QRect(0, 0, 200, 100)), 100) << c.what;
    EXPECT_EQ(drawn, reference) << c.what;
    EXPECT_EQ(runs.size(), c.nanXAt < 0 && c.nanYAt < 0 ? 1u : 2u) << c.what;
  }
}

// A long line drawn from its data (the mappedPolyline slot, with the kept
// summaries) shows exactly the pixels of its points mapped as the renderer
// maps them and drawn with the polyline slot; lines it cannot draw so it
// declines, drawing nothing.
TEST_F(PainterOutputTest, LinesDrawnFromTheirDataMatchTheirMappedPoints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr int32_t kPoints = 20000;
  enum class Data { kWalk, kFalling, kSteps, kWithNan, kShuffledX, kShort };
  PlotStyle dashed = Line('-', 3000000);
  PlotStyle filled = Line('_', 0);
  filled.flags |= kStyleFill;
  struct Case {
    const char* what;
    Data data;
    LinearPixelMap map;  // far 1e5 unless said
    PlotStyle style;
    bool drawn;  // by the slot
  };
  const double sx = 160.0 / kPoints;
  const Case cases[] = {
      {"a walk in view", Data::kWalk, {sx, 20, -1, 50, 1e5}, Line('_', 0), true},
      {"zoomed in, most columns beyond the clip", Data::kWalk, {40 * sx, -1500, -1, 50, 1e5},
       Line('_', 0), true},
      {"across the clip's top and bottom", Data::kWalk, {sx, 20, -6, 50, 1e5}, Line('_', 0),
       true},
      {"across column zero", Data::kWalk, {sx, -60.5, -1, 50, 1e5}, Line('_', 0), true},
      {"few columns", Data::kWalk, {sx / 8, 90, -1, 50, 1e5}, Line('_', 0), true},
      {"x axis reversed", Data::kWalk, {-sx, 180, -1, 50, 1e5}, Line('_', 0), true},
      {"y growing upwards", Data::kWalk, {sx, 20, 1, 50, 1e5}, Line('_', 0), true},
      {"falling x", Data::kFalling, {sx, 20, -1, 50, 1e5}, Line('_', 0), true},
      {"x on steps", Data::kSteps, {7 * sx, 20, -1, 50, 1e5}, Line('_', 0), true},
      {"dashed thick pen", Data::kWalk, {sx, 20, -2, 50, 1e5}, dashed, true},
      {"a NaN", Data::kWithNan, {sx, 20, -1, 50, 1e5}, Line('_', 0), false},
      {"x turning back", Data::kShuffledX, {sx, 20, -1, 50, 1e5}, Line('_', 0), false},
      {"beyond the far limit", Data::kWalk, {sx, 20, -1, 50, 150}, Line('_', 0), false},
      {"filled", Data::kWalk, {sx, 20, -1, 50, 1e5}, filled, false},
      {"short", Data::kShort, {sx, 20, -1, 50, 1e5}, Line('_', 0), false},
  };
  std::mt19937 random(7);
  std::normal_distribution<double> step(0, 0.1);
  for (const Case& c : cases) {
    const int32_t n = c.data == Data::kShort ? kSegmentwiseLinePoints : kPoints;
    std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
    double walk = 0;
    for (int32_t i = 0; i < n; ++i) {
      walk += step(random);
      y[i] = walk;
      x[i] = c.data == Data::kFalling ? n - i : c.data == Data::kSteps ? i / 7 : i;
    }
    if (c.data == Data::kWithNan) y[n / 2] = nan;
    if (c.data == Data::kShuffledX) std::swap(x[100], x[200]);
    LineSummaries lines;
    SetUp();
    target_.lines = &lines;
    out_.clipBegin(20, 180, 10, 90, &target_);
    const bool drawn = out_.mappedPolyline(x.data(), y.data(), n, &c.map, &c.style, nullptr, &target_);
    out_.clipEnd(&target_);
    const QImage fromData = Done();
    EXPECT_EQ(drawn, c.drawn) << c.what;
    if (!c.drawn) {
      EXPECT_EQ(CountNonWhite(QRect(0, 0, 200, 100)), 0) << c.what;
      continue;
    }
    // The renderer's map; every point is within the far limit here.
    std::vector<double> u(x.size()), v(y.size());
    for (size_t i = 0; i < x.size(); ++i) {
      u[i] = c.map.scaleX * x[i] + c.map.offsetX;
      v[i] = c.map.scaleY * y[i] + c.map.offsetY;
    }
    SetUp();
    out_.clipBegin(20, 180, 10, 90, &target_);
    out_.polyline(u.data(), v.data(), n, &c.style, &target_);
    out_.clipEnd(&target_);
    const QImage fromPoints = Done();
    image_ = fromPoints;
    EXPECT_GT(CountNonWhite(QRect(0, 0, 200, 100)), 60) << c.what;
    EXPECT_EQ(fromData, fromPoints) << c.what;
  }
}

TEST_F(PainterOutputTest, FilledPolygonsUseOddEvenFilling) {
  // A pentagram: its centre lies inside twice and stays empty.
  PlotStyle s = DefaultPlotStyle();
  s.lineStyle = 0;
  s.flags = kStyleFill;
  s.fillColor = RgbaColor(0, 0, 255);
  const double cx = 100, cy = 50, r = 40;
  std::vector<double> x, y;
  for (int i = 0; i < 5; ++i) {
    const double a = -M_PI / 2 + i * 4 * M_PI / 5;
    x.push_back(cx + r * std::cos(a));
    y.push_back(cy + r * std::sin(a));
  }
  out_.polyline(x.data(), y.data(), 5, &s, &target_);
  const QImage& img = Done();
  EXPECT_EQ(img.pixel(100, 50), kWhite);
  EXPECT_EQ(img.pixel(100, 20), qRgb(0, 0, 255));  // a point of the star
}

// Filled triangles as the faces of a surface come: a few pixels across,
// with and without their outline's line, in many colours, at fractional
// corners; some reach out of the clip, some are larger, some stroke with
// a wider pen. Written straight into the image's pixels where they can
// be, they leave the pixels QPainter leaves; so do runs of them in one
// style (the triangles slot), their fills changing from face to face or
// staying for a few, with or without the pixels written.
TEST_F(PainterOutputTest, SmallTrianglesWrittenIntoThePixelsMatchThePainter) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> place(0, 200), height(0, 100), offset(-0.2, 3.9);
  std::uniform_int_distribution<int> level(0, 255), kind(0, 9), runLength(1, 40);
  struct Run {
    PlotStyle style;
    std::vector<double> x, y;  // three corners a face
    std::vector<uint32_t> fills;
  };
  std::vector<Run> runs;
  for (int faces = 0; faces < 6000;) {
    Run run;
    run.style = Line(kind(random) < 3 ? 0 : '_', kind(random) == 0 ? 2000000 : 0,
                     RgbaColor(level(random), level(random), level(random)));
    run.style.flags = kStyleFill;
    uint32_t fill = RgbaColor(level(random), level(random), level(random));
    for (int n = runLength(random); n > 0; --n, ++faces) {
      const double x0 = place(random), y0 = height(random);
      const double spread = kind(random) == 0 ? 3 : 1;  // a few larger ones
      for (int k = 0; k < 3; ++k) {
        run.x.push_back(x0 + spread * offset(random));
        run.y.push_back(y0 + spread * offset(random));
      }
      if (kind(random) < 7) fill = RgbaColor(level(random), level(random), level(random));
      run.fills.push_back(fill);
    }
    runs.push_back(run);
  }
  auto draw = [&](bool direct, bool batched) {
    SetUp();
    SmallTriangleMasks masks;
    if (direct) WritePixelsDirectly(&target_, &image_, &masks);
    out_.clipBegin(15, 185, 8, 92, &target_);
    for (const Run& run : runs) {
      const auto count = static_cast<int32_t>(run.fills.size());
      if (batched) {
        out_.triangles(run.x.data(), run.y.data(), run.fills.data(), count, &run.style, &target_);
        continue;
      }
      PlotStyle face = run.style;
      for (int32_t i = 0; i < count; ++i) {
        face.fillColor = run.fills[i];
        out_.polyline(&run.x[3 * i], &run.y[3 * i], 3, &face, &target_);
      }
    }
    out_.clipEnd(&target_);
    EXPECT_EQ(target_.pixels != nullptr, direct);
    // The painter's pen and brush are those from before.
    EXPECT_EQ(painter_->pen().color(), QColor(Qt::black));
    EXPECT_EQ(painter_->brush().style(), Qt::NoBrush);
    return Done().copy();
  };
  const QImage painted = draw(false, false);
  EXPECT_EQ(draw(true, false), painted);
  EXPECT_EQ(draw(true, true), painted);
  EXPECT_EQ(draw(false, true), painted);
}

// Small triangles at the edges of where they may be written: corners a
// fraction of a pixel on either side of the image's first and last
// columns and rows and of a clip's, some beyond them (negative ones
// truncate toward zero), and corners that are NaN or far out. Written
// where they can be, they leave the pixels QPainter leaves.
TEST_F(PainterOutputTest, SmallTrianglesAtTheEdgesOfTheWritableAreaMatchThePainter) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    bool clipped;          // the clip 15 .. 185, 8 .. 92, else none
    double low[2], high[2];  // the corners' first and last places in x and y
  };
  const Case cases[] = {
      {"image edges", false, {-3.5, -3.5}, {187.5, 87.5}},
      {"clip edges", true, {11.5, 4.5}, {172.5, 80.5}},
  };
  const double fractions[] = {-0.6, -0.2, 0, 0.3, 0.99};
  for (const Case& c : cases) {
    std::vector<double> x, y;
    auto face = [&](double x0, double y0, double dx, double dy) {
      x.insert(x.end(), {x0, x0 + dx, x0 + 0.4 * dx});
      y.insert(y.end(), {y0, y0 + 0.3 * dy, y0 + dy});
    };
    // Along each side, stepping a pixel and a fraction over the edge.
    for (int step = 0; step < 8; ++step) {
      for (double f : fractions) {
        for (double along = 20; along < 80; along += 13) {
          face(c.low[0] + step + f, along, 3.2, 4.7);               // left
          face(c.high[0] + step + f, along, 3.2, 4.7);              // right
          face(along + 40, c.low[1] + step + f, 5.1, 2.9);          // top
          face(along + 40, c.high[1] + step + f, 5.1, 2.9);         // bottom
        }
      }
    }
    const double odd[] = {nan, 1e300, -1e300, 3e9, -3e9};
    for (double v : odd) {
      face(v, 50, 2, 2);
      face(50, v, 2, 2);
    }
    PlotStyle style = Line('_', 0, RgbaColor(10, 20, 30));
    style.flags = kStyleFill;
    const auto count = static_cast<int32_t>(x.size() / 3);
    std::vector<uint32_t> fills;
    for (int32_t i = 0; i < count; ++i) fills.push_back(RgbaColor(40 + i % 200, 90, 200 - i % 150));
    auto draw = [&](bool direct) {
      SetUp();
      SmallTriangleMasks masks;
      if (direct) WritePixelsDirectly(&target_, &image_, &masks);
      if (c.clipped) out_.clipBegin(15, 185, 8, 92, &target_);
      out_.triangles(x.data(), y.data(), fills.data(), count, &style, &target_);
      if (c.clipped) out_.clipEnd(&target_);
      return Done().copy();
    };
    const QImage painted = draw(false);
    EXPECT_EQ(draw(true), painted) << c.name;
  }
}

TEST_F(PainterOutputTest, MarkerOnlyStylesDrawNoPolyline) {
  PlotStyle s = DefaultPlotStyle();
  s.lineStyle = 0;
  s.marker = 'o';
  Polyline({10, 100}, {10, 90}, s);
  EXPECT_EQ(CountNonWhite(image_.rect()), 0);
}

TEST_F(PainterOutputTest, DegenerateEllipses) {
  struct Case {
    double rx, ry;
    int pixels;  // ink pixels around (50, 50)
  };
  const Case cases[] = {
      {0.7, 0.8, 4},   // a small rectangle, two by two
      {0.5, 0.5, 1},   // one pixel
      {3, 0.2, 6},     // a horizontal line of length 6 from 47
      {0.2, 3, 6},     // a vertical one
      {6000, 3, 0},    // beyond 5000: nothing
  };
  for (const Case& c : cases) {
    SetUp();
    PlotStyle s = Line('_', 0);
    out_.ellipse(50, 50, c.rx, c.ry, &s, &target_);
    EXPECT_EQ(CountNonWhite(QRect(40, 40, 21, 21)), c.pixels) << c.rx << " " << c.ry;
  }
}

TEST_F(PainterOutputTest, TextSitsOnTheBottomOfItsCellAtTheAlignedPoint) {
  const char text[] = "HHHH";
  double width = 0, height = 0;
  out_.measureText(text, 4, &width, &height, nullptr, nullptr, &target_);
  QFontMetricsF metrics(settings_.figureFont, &image_);
  EXPECT_EQ(width, std::trunc(metrics.horizontalAdvance(QStringLiteral("HHHH"))));
  EXPECT_DOUBLE_EQ(height, 1.1 * std::trunc(metrics.height()));
  // Flags 1 | 8: left edge at x, bottom one pixel above y.
  out_.drawText(60, 60, text, 4, 1 | 8, nullptr, &target_);
  const QImage& img = Done();
  int left = 200, bottom = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      if (img.pixel(x, y) != kWhite) {
        left = std::min(left, x);
        bottom = std::max(bottom, y);
      }
    }
  }
  EXPECT_GE(left, 60);
  EXPECT_LE(left, 62);  // the H's side bearing
  // H has no descender: its ink ends on the baseline, the descent above
  // the cell's bottom at y - 1.
  EXPECT_NEAR(bottom, 59 - metrics.descent(), 1.5);
}

TEST_F(PainterOutputTest, MeasureFillsOnlyWhatIsAskedAndScalesTheMetrics) {
  double height = -1;
  out_.measureText("x", 1, nullptr, &height, nullptr, nullptr, &target_);
  EXPECT_GT(height, 0);
  double descent = 1, ascent = -1;
  out_.measureText("x", 1, nullptr, nullptr, &descent, &ascent, &target_);
  QFontMetricsF m(settings_.figureFont, &image_);
  const double f = std::trunc(m.height()) / (m.ascent() + m.descent() + m.leading());
  EXPECT_DOUBLE_EQ(descent, -f * m.descent());
  EXPECT_DOUBLE_EQ(ascent, 0.4 * f * m.ascent());
}

TEST_F(PainterOutputTest, FontColourHoldsUntilTheFigureFontComesBack) {
  const uint32_t red = RgbaColor(255, 0, 0);
  out_.selectFont("DejaVu Sans", 20, 1, &red, &target_);
  EXPECT_EQ(painter_->font().pixelSize(), 20);
  EXPECT_TRUE(painter_->font().bold());
  out_.drawText(20, 50, "MM", 2, 1 | 8, nullptr, &target_);
  out_.selectFont(nullptr, 0, 0, nullptr, &target_);
  EXPECT_EQ(painter_->font(), settings_.figureFont);
  out_.drawText(120, 50, "MM", 2, 1 | 8, nullptr, &target_);
  const QImage& img = Done();
  bool sawRed = false, sawBlack = false;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) sawRed |= qRed(img.pixel(x, y)) > 200 && qGreen(img.pixel(x, y)) < 60;
    for (int x = 100; x < 200; ++x) sawBlack |= qGray(img.pixel(x, y)) < 60;
  }
  EXPECT_TRUE(sawRed);
  EXPECT_TRUE(sawBlack);
}

// A text without a font option selects an empty face name: the figure font
// at the element's size, never a face the font database picks on its own
// (which may be a font of symbols only).
TEST_F(PainterOutputTest, AnEmptyFaceNameIsTheFigureFont) {
  const uint32_t black = kOpaqueBlack;
  out_.selectFont("", 0, 0, &black, &target_);
  EXPECT_EQ(painter_->font(), settings_.figureFont);
  out_.selectFont("", 20, 2, &black, &target_);
  EXPECT_EQ(painter_->font().family(), settings_.figureFont.family());
  EXPECT_EQ(painter_->font().pixelSize(), 20);
  EXPECT_TRUE(painter_->font().italic());
  // The same text in the figure font and through the empty name draws the
  // same pixels.
  out_.selectFont(nullptr, 0, 0, nullptr, &target_);
  out_.drawText(10, 50, "abc", 3, 1 | 8, nullptr, &target_);
  out_.selectFont("", 0, 0, &black, &target_);
  out_.drawText(110, 50, "abc", 3, 1 | 8, nullptr, &target_);
  const QImage& img = Done();
  EXPECT_EQ(img.copy(0, 0, 100, 100), img.copy(100, 0, 100, 100));
  EXPECT_GT(CountNonWhite(QRect(0, 0, 100, 100)), 0);
}

TEST_F(PainterOutputTest, FocusRectanglesInvertAndLeftOnesAreSkipped) {
  out_.focusRect(-5, 10, -1, 20, &target_);
  EXPECT_EQ(CountNonWhite(image_.rect()), 0);
  SetUp();
  out_.focusRect(-5, 10, 30, 20, &target_);  // partly off the area: drawn
  EXPECT_GT(CountNonWhite(image_.rect()), 10);
  SetUp();
  out_.focusRect(30, 20, 10, 60, &target_);  // corners in either order
  out_.focusRect(10, 60, 30, 20, &target_);
  EXPECT_EQ(CountNonWhite(image_.rect()), 0);  // twice removes it
}

TEST_F(PainterOutputTest, ImagesRepeatPixelsAndRowsAndGreyWithoutGreen) {
  const uint8_t red[4] = {255, 0, 10, 20};
  const uint8_t green[4] = {0, 255, 10, 20};
  const uint8_t blue[4] = {0, 0, 10, 20};
  out_.image(10, 10, 2, 2, 3, 2, red, green, blue, &target_);
  out_.image(50, 10, 2, 2, 1, 1, red, nullptr, blue, &target_);  // grey
  out_.image(80, 10, 2, 2, 0, 1, red, green, blue, &target_);    // no repeat: nothing
  const QImage& img = Done();
  EXPECT_EQ(img.pixel(10, 10), qRgb(255, 0, 0));
  EXPECT_EQ(img.pixel(12, 11), qRgb(255, 0, 0));
  EXPECT_EQ(img.pixel(13, 10), qRgb(0, 255, 0));
  EXPECT_EQ(img.pixel(15, 13), qRgb(20, 20, 20));
  EXPECT_EQ(img.pixel(16, 10), kWhite);
  EXPECT_EQ(img.pixel(10, 14), kWhite);
  EXPECT_EQ(img.pixel(50, 10), qRgb(255, 255, 255));
  EXPECT_EQ(img.pixel(51, 10), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(80, 10), kWhite);
}

TEST_F(PainterOutputTest, ClipSectionsNestAndRestore) {
  PlotStyle s = Line('_', 0);
  out_.clipBegin(20, 60, 0, 100, &target_);
  out_.clipBegin(40, 100, 0, 100, &target_);  // intersected: 40 .. 60
  Polyline({0, 199}, {10, 10}, s);
  out_.clipEnd(&target_);
  Polyline({0, 199}, {20, 20}, s);  // 20 .. 60
  out_.clipEnd(&target_);
  Polyline({0, 199}, {30, 30}, s);  // everywhere
  const QImage& img = Done();
  EXPECT_EQ(img.pixel(39, 10), kWhite);
  EXPECT_NE(img.pixel(40, 10), kWhite);
  EXPECT_NE(img.pixel(59, 10), kWhite);
  EXPECT_EQ(img.pixel(60, 10), kWhite);
  EXPECT_NE(img.pixel(20, 20), kWhite);
  EXPECT_EQ(img.pixel(19, 20), kWhite);
  EXPECT_NE(img.pixel(0, 30), kWhite);
  EXPECT_NE(img.pixel(150, 30), kWhite);
}

TEST_F(PainterOutputTest, FillRectUsesWhiteOrTheBackground) {
  painter_.reset();
  image_.fill(Qt::black);
  painter_ = std::make_unique<QPainter>(&image_);
  target_.painter = painter_.get();
  out_.fillRect(30, 40, 10, 20, 1, &target_);  // normalised
  out_.fillRect(50, 20, 70, 40, 0, &target_);
  const QImage& img = Done();
  EXPECT_EQ(img.pixel(10, 20), kWhite);
  EXPECT_EQ(img.pixel(29, 39), kWhite);
  EXPECT_EQ(img.pixel(30, 40), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(55, 25), qRgb(0xE5, 0xE5, 0xE5));
}

// Lines, fills, ellipses, an image and a focus rectangle: no text, so the
// picture is the same everywhere and compared exactly.
TEST_F(PainterOutputTest, SceneWithoutTextMatchesItsGoldenImageExactly) {
  out_.fillRect(0, 0, 200, 100, 0, &target_);
  out_.clipBegin(5, 195, 5, 95, &target_);
  out_.fillRect(10, 10, 190, 90, 1, &target_);
  PlotStyle fill = Line('_', 2000000, RgbaColor(0, 128, 0));
  fill.flags = kStyleFill;
  fill.fillColor = RgbaColor(200, 230, 255);
  Polyline({20, 80, 60, 20}, {80, 80, 20, 80}, fill);
  Polyline({10, 190}, {50, 30}, Line('-', 0, RgbaColor(255, 0, 0)));
  Polyline({10, 190}, {60, 40}, Line(':', 0, RgbaColor(0, 0, 255)));
  PlotStyle ring = Line('_', 0, RgbaColor(128, 0, 128));
  out_.ellipse(140, 50, 25, 15, &ring, &target_);
  ring.flags = kStyleFill;
  ring.fillColor = RgbaColor(255, 200, 0);
  out_.ellipse(140, 50, 8, 8, &ring, &target_);
  const uint8_t grey[6] = {0, 60, 120, 180, 240, 255};
  out_.image(100, 75, 3, 2, 4, 3, grey, nullptr, nullptr, &target_);
  out_.focusRect(120, 20, 180, 80, &target_);
  out_.clipEnd(&target_);
  EXPECT_TRUE(MatchesGolden(Done(), "scene_without_text.png", true));
}

}  // namespace
}  // namespace qel::testing
