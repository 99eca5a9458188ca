// Tests of the 3-D axis box: its edges, ticks, and the labels beside it.
#include "render/axes_3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "render/camera.h"
#include "render/display_list_renderer.h"
#include "tests/render/render_fixture.h"

namespace qel::test {
namespace {


// A 3-D subplot over the unit cube seen from the default camera.
SubplotScale CubeScale(bool orthographic) {
  SubplotScale s;
  InitSubplotScale(&s);
  SetSubplot3D(&s, true);
  s.orthographic = orthographic ? 1 : 0;
  SetSubplotLimits3D(&s, 0, 1, 0, 1, 0, 1);
  s.charWidth = 6;
  s.charHeight = 12;
  SetSubplotFrame(&s, 0, 600, 0, 400);
  s.layoutDirty = 0;
  std::memcpy(s.zLabel, "height", 6);
  return s;
}

TEST(Axes3DTest, BoxAndLabels) {
  RecordingOutput rec;
  UseSmallFontMetrics(&rec);
  SubplotScale s = CubeScale(true);
  ASSERT_EQ(s.scaled, 1);
  Box3DEdges box;
  Get3DBoxEdges(s, &box);
  // The default view point (-3, -2, 1) looks from low x and y and high z:
  // the far ends are high x, high y and low z.
  EXPECT_EQ(box.farEnd[0], 1);
  EXPECT_EQ(box.farEnd[1], 1);
  EXPECT_EQ(box.farEnd[2], 0);
  for (double p : box.pixelsPerUnit) EXPECT_GT(p, 0);
  Draw3DAxisBox(&s, SolidStyle(), SolidStyle(RgbaColor(9, 9, 9)), ConstantStyle(1), rec.target());
  ASSERT_GE(rec.lines.size(), 5u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NE(rec.lines[k].find("fill=#ffffffff"), std::string::npos) << rec.lines[k];
  }
  EXPECT_NE(rec.lines[3].find("c=#090909ff"), std::string::npos);
  // Ticks on the back edges: two short segments per tick and axis.
  EXPECT_GT(LinesStarting(rec, "polyline").size(), 3u + 1 + 3 * 2 * 5);
  rec.Clear();
  Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
  EXPECT_EQ(LinesStarting(rec, "polyline").size(), 3u);  // the front edges
  const std::vector<std::string> texts = LinesStarting(rec, "text");
  ASSERT_FALSE(texts.empty());
  bool height = false;
  for (const std::string& t : texts) height = height || t.find("'height'") != std::string::npos;
  EXPECT_TRUE(height);
  bool zero = false;
  for (const std::string& t : texts) zero = zero || t.find(" '0' ") != std::string::npos;
  EXPECT_TRUE(zero);
}

// A row of labels that starts off its step (ticks 1000.000000001 and on
// by a step ten times its start's digit) was written to the step's digit:
// "1000" beside the tick of 1000.000000001. Every number beside the box
// reads a value within the range of an axis.
TEST(Axes3DTest, LabelsOfARowOffItsStepReadOtherNumbers) {
  const struct {
    double lo, hi, width, height;
  } cases[] = {{1000.000000001, 1000.000000002, 160, 120},
               {10.00000000001, 10.00000000002, 160, 120},
               {1.00000000000001, 1.0001, 100, 75},
               {1.000000000001, 1.000000010001, 100, 75}};
  for (const auto& c : cases) {
    RecordingOutput rec;
    UseSmallFontMetrics(&rec);
    SubplotScale s = CubeScale(false);
    SetSubplotLimits3D(&s, c.lo, c.hi, 0, 1, 0, 1);
    SetSubplotFrame(&s, 0, c.width, 0, c.height);
    s.layoutDirty = 0;
    std::memset(s.zLabel, 0, sizeof s.zLabel);
    Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
    std::vector<std::string> texts;
    for (const DrawnLabel& l : DrawnLabels(rec)) texts.push_back(l.text);
    for (const std::string& t : texts) {
      if (t[0] == '+') continue;  // a difference from an anchor
      const double v = std::stod(t);
      if (t[0] == '-' && std::fabs(v) < 1e-3) continue;
      EXPECT_TRUE((v >= c.lo && v <= c.hi) || (v >= 0 && v <= 1))
          << c.lo << " .. " << c.hi << ": '" << t << "' in " << Joined(texts);
    }
  }
}

// Labels of many digits are written as differences from an anchor. An
// anchor at an axis's far limit waited for every other label, and where
// its place was gone by then its differences stood alone ("-8e-12 -2e-12"
// on x) or beside a label of another row that reads them wrong
// ("1.000000001 ... -4e-12" on y, 1.000000000996 below the range). Every
// difference reads a value in the range from a whole label beside it.
TEST(Axes3DTest, DifferencesWereDrawnWithoutTheirAnchor) {
  const struct {
    double lo, hi;
    int axis;
  } cases[] = {{1.000000001, 1.00000000101, 0}, {100000.0001, 100000.000101, 0},
               {1.000000001, 1.00000000101, 1}, {100000.0001, 100000.000101, 1},
               {1.000000001, 1.00000000101, 2}};
  for (const auto& c : cases) {
    for (const bool orthographic : {false, true}) {
      RecordingOutput rec;
      UseSmallFontMetrics(&rec);
      SubplotScale s = CubeScale(orthographic);
      double limits[6] = {0, 1, 0, 1, 0, 1};
      limits[2 * c.axis] = c.lo;
      limits[2 * c.axis + 1] = c.hi;
      SetSubplotLimits3D(&s, limits[0], limits[1], limits[2], limits[3], limits[4], limits[5]);
      SetSubplotFrame(&s, 0, 300, 0, 200);
      s.layoutDirty = 0;
      std::memset(s.zLabel, 0, sizeof s.zLabel);
      Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
      std::vector<std::string> texts;
      std::vector<double> wholes, differences;
      for (const DrawnLabel& l : DrawnLabels(rec)) {
        texts.push_back(l.text);
        const double v = std::stod(l.text);
        if (v >= c.lo && v <= c.hi) wholes.push_back(v);
        const bool relative = l.text[0] == '+' || l.text[0] == '-';
        if (relative && std::fabs(v) < 1e-3 * c.lo) differences.push_back(v);
      }
      const double slack = 1e-3 * (c.hi - c.lo);
      const bool read = std::any_of(wholes.begin(), wholes.end(), [&](double anchor) {
        return std::all_of(differences.begin(), differences.end(), [&](double d) {
          return anchor + d >= c.lo - slack && anchor + d <= c.hi + slack;
        });
      });
      EXPECT_TRUE(differences.empty() || read)
          << c.lo << " .. " << c.hi << " on axis " << c.axis << (orthographic ? " ortho" : "")
          << ": " << Joined(texts);
    }
  }
}

// Beside an axis whose range is a few units in the last place of its values
// the other axes kept no step: their tick marks and numbers went (x from
// 1.000000001 to 1.00000000101 showed "1.00000000101" alone).
TEST(Axes3DTest, AxesBesideAnAxisAtTheLastPlaceShowedNoNumber) {
  const struct {
    double lo, hi;
  } cases[] = {{1.000000001, 1.00000000101}, {1000.000000001, 1000.000000002},
               {100000.0001, 100000.000101}};
  for (const auto& c : cases) {
    for (int axis = 0; axis < 3; ++axis) {
      for (const bool orthographic : {false, true}) {
        RecordingOutput rec;
        UseSmallFontMetrics(&rec);
        SubplotScale s = CubeScale(orthographic);
        double limits[6] = {-1, 1, -1, 1, -1, 1};
        limits[2 * axis] = c.lo;
        limits[2 * axis + 1] = c.hi;
        SetSubplotLimits3D(&s, limits[0], limits[1], limits[2], limits[3], limits[4], limits[5]);
        SetSubplotFrame(&s, 0, 300, 0, 200);
        s.layoutDirty = 0;
        std::memset(s.zLabel, 0, sizeof s.zLabel);
        Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
        // The numbers of the two axes from -1 to 1.
        std::vector<std::string> texts;
        int32_t unit = 0;
        for (const DrawnLabel& l : DrawnLabels(rec)) {
          texts.push_back(l.text);
          const double v = std::stod(l.text);
          if (v >= -1 && v <= 1 && l.text.find('e') == std::string::npos) ++unit;
        }
        EXPECT_GE(unit, 4) << c.lo << " .. " << c.hi << " on axis " << axis
                           << (orthographic ? " ortho" : "") << ": " << Joined(texts);
      }
    }
  }
}

// The tick labels of a 3-D box over a fine range differ.
TEST(Axes3DTest, LabelsOfAFineRangeDiffer) {
  RecordingOutput rec;
  UseSmallFontMetrics(&rec);
  SubplotScale s = CubeScale(true);
  SetSubplotLimits3D(&s, 0, 1, 0, 1, 1000, 1000.5);
  Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
  std::vector<std::string> z;
  for (const DrawnLabel& l : DrawnLabels(rec)) {
    if (l.text.compare(0, 4, "1000") == 0) z.push_back(l.text);
  }
  ASSERT_GE(z.size(), 3u);
  std::sort(z.begin(), z.end());
  EXPECT_EQ(std::adjacent_find(z.begin(), z.end()), z.end()) << Joined(z);
  EXPECT_EQ(z[1], "1000.1") << Joined(z);
}

// An axis of a 3-D box without a label of its own keeps no room at its far
// end, so the label of its last tick, at the box's limit, is drawn where it
// meets no other label; an axis with a label keeps the room that label
// needs. At the corner where the z axis starts, y's label of its far limit
// gave way to z's first label though y had no other ("0" alone on y): y
// keeps it, and z, whose edge has room, shows the ticks between.
TEST(Axes3DTest, LabelsAtTheFarLimitWereDropped) {
  struct Case {
    double lo, hi;
    const char* zLabel;
    const char* far;  // the text of the labels at the far limits
    int drawn;        // how many axes label their far limit (of x, y and z)
    int first;        // how many label their near limit
  };
  const Case cases[] = {
      {-1, 1, "", "1", 2, 1},
      {0, 10, "", "10", 2, 2},
      {-1, 1, "height", "1", 2, 1},
  };
  for (const Case& c : cases) {
    RecordingOutput rec;
    UseSmallFontMetrics(&rec);
    SubplotScale s = CubeScale(true);
    SetSubplotLimits3D(&s, c.lo, c.hi, c.lo, c.hi, c.lo, c.hi);
    std::memset(s.zLabel, 0, sizeof s.zLabel);
    std::memcpy(s.zLabel, c.zLabel, std::strlen(c.zLabel));
    Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
    std::vector<std::string> texts;
    for (const DrawnLabel& l : DrawnLabels(rec)) texts.push_back(l.text);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(c.far)), c.drawn)
        << c.lo << ".." << c.hi << " " << c.zLabel << ": " << Joined(texts);
    const std::string first = c.lo == 0 ? "0" : "-1";
    EXPECT_GE(std::count(texts.begin(), texts.end(), first), c.first) << Joined(texts);
  }
}

// A 3-D axis over a narrow range far from zero (1e9 .. 1e9 + 0.009)
// measured its pixels per unit over a millionth of its range, a step that
// 1e9 cannot hold: the axis had no ticks and no labels. It is measured over
// its whole range there, and its labels read distinct values in it.
TEST(Axes3DTest, NarrowRangeFarFromZeroHadNoLabels) {
  const struct {
    double lo, hi;
  } cases[] = {{1e9, 1e9 + 0.009}, {-5e8, -5e8 + 1e-3}, {1.7e9, 1.7e9 + 60}, {10, 11}};
  for (const auto& c : cases) {
    RecordingOutput rec;
    UseSmallFontMetrics(&rec);
    SubplotScale s = CubeScale(true);
    SetSubplotLimits3D(&s, c.lo, c.hi, 0, 1, 0, 1);
    Box3DEdges box;
    Get3DBoxEdges(s, &box);
    const std::string where = std::to_string(c.lo) + " .. " + std::to_string(c.hi);
    ASSERT_TRUE(std::isfinite(box.pixelsPerUnit[0]) && box.pixelsPerUnit[0] > 0) << where;
    Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
    // The x labels are those that read values within the x range; those of
    // many digits are anchored (ReadLabelValues).
    std::vector<std::string> texts;
    for (const DrawnLabel& l : DrawnLabels(rec)) {
      if (l.text != "height") texts.push_back(l.text);
    }
    std::vector<std::string> xs, relative;
    for (const std::string& t : texts) {
      const double v = std::stod(t);
      if (v >= c.lo && v <= c.hi) xs.push_back(t);
      if ((t[0] == '+' || t[0] == '-') && std::fabs(v) < 1e-6 * std::fabs(c.lo)) {
        relative.push_back(t);
      }
    }
    if (!relative.empty() && xs.size() == 1) {
      relative.insert(relative.begin(), xs[0]);
      for (const double v : ReadLabelValues(relative)) EXPECT_TRUE(v >= c.lo && v <= c.hi) << v;
      xs = relative;
    }
    EXPECT_GE(xs.size(), 2u) << where << ": " << Joined(xs);
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(std::adjacent_find(xs.begin(), xs.end()), xs.end()) << where << ": " << Joined(xs);
  }
}

// True when the rectangle and the convex polygon (counter-clockwise or
// clockwise) share more than a sliver: no separating axis among the
// rectangle's sides and the polygon's edges.
bool RectangleMeetsPolygon(const DrawnLabel& r, const std::vector<std::pair<double, double>>& hull) {
  const double rx[4] = {r.x0, r.x1, r.x1, r.x0};
  const double ry[4] = {r.y0, r.y0, r.y1, r.y1};
  auto separated = [&](double ax, double ay) {
    double rmin = INFINITY, rmax = -INFINITY, pmin = INFINITY, pmax = -INFINITY;
    for (int k = 0; k < 4; ++k) {
      const double v = rx[k] * ax + ry[k] * ay;
      rmin = std::min(rmin, v);
      rmax = std::max(rmax, v);
    }
    for (const auto& p : hull) {
      const double v = p.first * ax + p.second * ay;
      pmin = std::min(pmin, v);
      pmax = std::max(pmax, v);
    }
    const double slack = 0.5 * std::hypot(ax, ay);
    return rmax <= pmin + slack || pmax <= rmin + slack;
  };
  if (separated(1, 0) || separated(0, 1)) return false;
  for (size_t k = 0; k < hull.size(); ++k) {
    const auto& a = hull[k];
    const auto& b = hull[(k + 1) % hull.size()];
    if (separated(-(b.second - a.second), b.first - a.first)) return false;
  }
  return true;
}

// The box's outline on screen: the convex hull of its eight corners.
std::vector<std::pair<double, double>> BoxOutline(const SubplotScale& s) {
  std::vector<std::pair<double, double>> points;
  double lo[3], hi[3];
  GetSubplotLimits(&s, &lo[0], &hi[0], &lo[1], &hi[1], &lo[2], &hi[2]);
  for (int c = 0; c < 8; ++c) {
    const double x = c & 1 ? hi[0] : lo[0];
    const double y = c & 2 ? hi[1] : lo[1];
    const double z = c & 4 ? hi[2] : lo[2];
    double px = 0, py = 0;
    DataToPixel(&s, &x, &y, &z, 1, &px, &py, nullptr);
    points.emplace_back(px, py);
  }
  std::sort(points.begin(), points.end());
  auto cross = [](const auto& o, const auto& a, const auto& b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
  };
  std::vector<std::pair<double, double>> hull;
  for (int pass = 0; pass < 2; ++pass) {
    const size_t start = hull.size();
    for (const auto& p : points) {
      while (hull.size() >= start + 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0) {
        hull.pop_back();
      }
      hull.push_back(p);
    }
    hull.pop_back();
    std::reverse(points.begin(), points.end());
  }
  return hull;
}

// The tick labels of all three axes sat on the front edges through the near
// corner, across the box and the surface in it: the x and y labels along
// its top, two "0"s where their edges met. They lie outside the box's
// outline now, beside the silhouette edge of their axis, and never on one
// another.
TEST(Axes3DTest, TickLabelsLayOnTheBoxAndOnOneAnother) {
  const struct {
    double view[3];  // direction from the target to the view point
    bool orthographic;
  } cases[] = {
      {{-3, -2, 1}, true},  {{-3, -2, 1}, false}, {{3, -2, 1}, true},  {{3, 2, 1.5}, false},
      {{-1, 4, 2}, true},   {{2, -1, -1}, true},  {{-2, 3, -2}, false}, {{1, 1, 6}, true},
      {{-4, -1, 0.3}, true},  {{-1, -1, 0.8}, true}, {{-1, -1, 0.8}, false}, {{1, -1, 0.5}, true},
  };
  for (const auto& c : cases) {
    RecordingOutput rec;
    UseSmallFontMetrics(&rec);
    SubplotScale s = CubeScale(c.orthographic);
    const double view[3] = {0.5 + 5 * c.view[0], 0.5 + 5 * c.view[1], 0.5 + 5 * c.view[2]};
    SetCameraViewPoint(&s, view);
    UpdateSubplotProjection(&s);
    Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
    const std::vector<DrawnLabel> labels = DrawnLabels(rec);
    const std::string where = "view " + std::to_string(c.view[0]) + " " +
                              std::to_string(c.view[1]) + " " + std::to_string(c.view[2]) +
                              (c.orthographic ? " orthographic" : " perspective");
    // Each axis keeps labels: at least two of the three show a "0" or a "1"
    // (an axis seen end-on has none), and the z axis its name.
    EXPECT_GE(labels.size(), 4u) << where;
    const std::vector<std::pair<double, double>> outline = BoxOutline(s);
    for (size_t a = 0; a < labels.size(); ++a) {
      EXPECT_FALSE(RectangleMeetsPolygon(labels[a], outline))
          << where << ": '" << labels[a].text << "' on the box";
      for (size_t b = a + 1; b < labels.size(); ++b) {
        // A gap apart: neighbours that touch read as one text.
        const bool apart = labels[a].x1 + 2 <= labels[b].x0 || labels[b].x1 + 2 <= labels[a].x0 ||
                           labels[a].y1 + 2 <= labels[b].y0 || labels[b].y1 + 2 <= labels[a].y0;
        EXPECT_TRUE(apart) << where << ": '" << labels[a].text << "' on '" << labels[b].text << "'";
      }
    }
  }
}

// The distance from a point to the outline (0 inside it).
double DistanceToOutline(double x, double y, const std::vector<std::pair<double, double>>& hull) {
  double best = INFINITY;
  for (size_t k = 0; k < hull.size(); ++k) {
    const auto& a = hull[k];
    const auto& b = hull[(k + 1) % hull.size()];
    const double dx = b.first - a.first, dy = b.second - a.second;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((x - a.first) * dx + (y - a.second) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(x - a.first - t * dx, y - a.second - t * dy));
  }
  return best;
}

// A scene of two surfaces and a curve, orbited 150 pixels right and 60 up
// (in orthographic projection, as the mouse does), then seen in
// perspective: the surface was painted over the z labels, which lay across
// the box, and lone x and y labels stood away from it; in symmetric views
// the first x and y labels touched at the front corner. Labels now lie
// beside an edge of the box's outline, outside it, a gap apart.
TEST(Axes3DTest, LabelsBesideTheOutlineAfterAnOrbit) {
  const struct {
    double right, up;  // orbit angles
    bool perspective;
    size_t least = 8;  // labels drawn
  } cases[] = {
      {-M_PI / 4, 0.314, true}, {-M_PI / 4, 0.314, false},
      // Seen from below, y's edge shows none, and z keeps the three of its
      // labels evenly spaced ("0.4 0.6 0.8", not "-1 -0.6 -0.2 0 0.4 0.6 0.8").
      {0.6, -0.4, true, 6},
      {-1.2, 0.8, true},        {2.5, 0.2, true},          {0, 0, true},
  };
  for (const auto& c : cases) {
    RecordingOutput rec;
    UseSmallFontMetrics(&rec);
    SubplotScale s;
    InitSubplotScale(&s);
    SetSubplot3D(&s, true);
    SetSubplotLimits3D(&s, -2, 2, -2, 2, -1, 1);
    s.charWidth = 6;
    s.charHeight = 12;
    SetSubplotFrame(&s, 20, 620, 20, 400);
    s.layoutDirty = 0;
    OrbitCamera(&s, c.right, c.up);
    SetOrthographic(&s, !c.perspective);
    Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
    const std::vector<DrawnLabel> labels = DrawnLabels(rec);
    const std::string where = std::to_string(c.right) + ", " + std::to_string(c.up) +
                              (c.perspective ? " perspective" : " orthographic");
    EXPECT_GE(labels.size(), c.least) << where;
    const std::vector<std::pair<double, double>> outline = BoxOutline(s);
    for (size_t a = 0; a < labels.size(); ++a) {
      const DrawnLabel& l = labels[a];
      EXPECT_FALSE(RectangleMeetsPolygon(l, outline)) << where << ": '" << l.text << "' on the box";
      const double reach = 2 * 6 + (l.x1 - l.x0) / 2 + (l.y1 - l.y0) / 2;
      EXPECT_LE(DistanceToOutline((l.x0 + l.x1) / 2, (l.y0 + l.y1) / 2, outline), reach)
          << where << ": '" << l.text << "' away from the box";
      for (size_t b = a + 1; b < labels.size(); ++b) {
        const DrawnLabel& m = labels[b];
        const bool gap = l.x1 + 2 <= m.x0 || m.x1 + 2 <= l.x0 || l.y1 + 2 <= m.y0 ||
                         m.y1 + 2 <= l.y0;
        EXPECT_TRUE(gap) << where << ": '" << l.text << "' touches '" << m.text << "'";
      }
    }
  }
}

// Ten-digit x labels of a 3-D box, chosen six character widths apart, lay
// on one another: the placement dropped those it could not fit, leaving
// irregular gaps. The step now grows until each label of it fits.
TEST(Axes3DTest, LongLabelsWereDroppedUnevenly) {
  const struct {
    double view[3];
    double xlo, xhi;  // y runs over 0 .. 1, z over 2 .. 3
  } cases[] = {
      {{-3, -2, 1}, 1.7e9, 1.7e9 + 60},
      {{-1, -4, 1}, 1.7e9, 1.7e9 + 60},
      {{0, -4, 1}, 1.7e9, 1.7e9 + 60},  // the x edge level
      {{0, -4, 1}, 1.7e9, 1.7e9 + 40},  // dropped "1700000020" between 10 and 30
      {{0.2, -4, 2}, 1e6, 1e6 + 9},
      {{0, -4, 1}, 10, 11},  // short labels keep their step
  };
  for (const auto& c : cases) {
    RecordingOutput rec;
    UseSmallFontMetrics(&rec);
    SubplotScale s = CubeScale(true);
    SetSubplotLimits3D(&s, c.xlo, c.xhi, 0, 1, 2, 3);
    const double view[3] = {0.5 + 5 * c.view[0], 0.5 + 5 * c.view[1], 0.5 + 5 * c.view[2]};
    SetCameraViewPoint(&s, view);
    UpdateSubplotProjection(&s);
    Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
    std::vector<double> values;
    std::vector<DrawnLabel> xs;
    for (const DrawnLabel& l : DrawnLabels(rec)) {
      if (l.text == "height") continue;  // the z axis's name
      const double v = std::stod(l.text);
      if (v >= c.xlo && v <= c.xhi) {
        values.push_back(v);
        xs.push_back(l);
      }
    }
    std::sort(values.begin(), values.end());
    std::vector<std::string> texts;
    for (const DrawnLabel& l : xs) texts.push_back(l.text);
    const std::string where = std::to_string(c.xlo) + " .. " + std::to_string(c.xhi);
    ASSERT_GE(values.size(), 2u) << where;
    const double step = values[1] - values[0];
    for (size_t k = 2; k < values.size(); ++k) {
      EXPECT_NEAR(values[k] - values[k - 1], step, 1e-6 * step) << where << ": " << values[k] << " of " << Joined(texts);
    }
    for (size_t a = 0; a < xs.size(); ++a) {
      for (size_t b = a + 1; b < xs.size(); ++b) {
        EXPECT_TRUE(Apart(xs[a], xs[b])) << where << ": '" << xs[a].text << "' on '" << xs[b].text;
      }
    }
  }
}

// Narrow data far from zero on one axis, the other axis over sin(1..count).
// The x and y edges of a small 3-D box labelled 1 .. 17 with "10" alone.
TEST(Axes3DTest, ShortEdgesShowedOneLabel) {
  for (double size : {250.0, 200.0}) {
    RecordingOutput rec;
    SubplotScale s = CubeScale(false);
    std::memset(s.zLabel, 0, sizeof s.zLabel);
    SetSubplotFrame(&s, 0, size, 0, 0.8 * size);
    SetSubplotLimits3D(&s, 1, 17, 1, 17, 0, 6e23);
    Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
    std::vector<std::string> texts;
    for (const DrawnLabel& l : DrawnLabels(rec)) texts.push_back(l.text);
    for (const char* label : {"5", "10", "15"}) {
      EXPECT_GE(std::count(texts.begin(), texts.end(), std::string(label)), 1)
          << size << ": " << Joined(texts);
    }
    EXPECT_GE(texts.size(), 7u) << size << ": " << Joined(texts);
  }
}

// In a narrow subplot the z labels beside the box ran past the subplot's
// edge and were cut there: "1e-11" read "11". A label is drawn whole or
// not at all.
TEST(Axes3DTest, LabelsCutAtTheSubplotsEdgeReadOtherNumbers) {
  for (double width : {90.0, 110.0, 140.0}) {
    RecordingOutput rec;
    SubplotScale s = CubeScale(false);
    std::memset(s.zLabel, 0, sizeof s.zLabel);
    SetSubplotFrame(&s, 20, width - 5, 20, 110);
    s.outerRect[0] = 0;
    s.outerRect[1] = width;
    s.outerRect[2] = 0;
    s.outerRect[3] = 130;
    SetSubplotLimits3D(&s, -1e-12, 1e-12, -1e-12, 1e-12, 0, 1e-11);
    Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
    for (const DrawnLabel& l : DrawnLabels(rec)) {
      EXPECT_TRUE(l.x0 >= 0 && l.x1 <= width && l.y0 >= 0 && l.y1 <= 130)
          << width << ": '" << l.text << "' at " << l.x0 << ".." << l.x1;
    }
  }
}


// The z labels of counts read "6e23 8e23 1e24 12e23": one exponent now.
TEST(Axes3DTest, LabelsOfOneAxisTookAnExponentEach) {
  RecordingOutput rec;
  SubplotScale s = CubeScale(true);
  std::memset(s.zLabel, 0, sizeof s.zLabel);
  SetSubplotLimits3D(&s, 0, 1, 0, 1, 5.5e23, 1.25e24);
  Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
  std::vector<std::string> exponents;
  std::vector<std::string> texts;
  for (const DrawnLabel& l : DrawnLabels(rec)) {
    texts.push_back(l.text);
    const size_t e = l.text.find('e');
    if (e != std::string::npos) exponents.push_back(l.text.substr(e));
  }
  ASSERT_GE(exponents.size(), 2u) << Joined(texts);
  for (const std::string& e : exponents) EXPECT_EQ(e, "e24") << Joined(texts);
}

// Seen along an axis (azimuth 0, 90, 180, 270) the end-on axis's labels
// stood in the column of the z labels, so that z seemed to run "0.5, 0,
// -2, 0"; seen along the diagonal the x and y "-2" met at the front corner
// ("-2 -2"). An axis whose edge is too short for two labels shows none,
// and the labels of two axes keep a gap apart.
TEST(Axes3DTest, LabelsOfTwoAxesRanTogether) {
  const struct {
    double eye[3];
    int endOn;  // the axis seen end-on, -1 for none
  } views[] = {{{3, 0, 1.2}, 0}, {{0, 3, 1.2}, 1}, {{-3, 0, 1.2}, 0}, {{0, -3, 1.2}, 1},
               {{-2, -2, 1.2}, -1}, {{2, 2, 1.2}, -1}};
  for (const auto& v : views) {
    RecordingOutput rec;
    UseSmallFontMetrics(&rec);
    SubplotScale s = CubeScale(true);
    std::memset(s.zLabel, 0, sizeof s.zLabel);
    SetSubplotLimits3D(&s, -2, 2, -2, 2, -2, 2);
    SetCameraViewPoint(&s, v.eye);
    UpdateSubplotProjection(&s);
    Draw3DTickLabels(&s, SolidStyle(), rec.target());
    const std::vector<DrawnLabel> labels = DrawnLabels(rec);
    // Which axis each label belongs to: the nearest box edge along an axis
    // is found by where the label's value lies; simpler, every label is
    // checked against each other one for the gap below, and the end-on
    // axis's labels are those that lie beside its edge's point on screen.
    std::string where = std::to_string(v.eye[0]) + "," + std::to_string(v.eye[1]) + ": ";
    std::vector<std::string> texts;
    for (const DrawnLabel& l : labels) texts.push_back(l.text);
    where += Joined(texts);
    // Labels that do not touch stand at least a character width apart
    // (those of one axis keep half a width between them along its edge).
    for (size_t a = 0; a < labels.size(); ++a) {
      for (size_t b = a + 1; b < labels.size(); ++b) {
        const double dx = std::fmax(labels[b].x0 - labels[a].x1, labels[a].x0 - labels[b].x1);
        const double dy = std::fmax(labels[b].y0 - labels[a].y1, labels[a].y0 - labels[b].y1);
        EXPECT_GE(std::fmax(dx, dy), 6 - 1e-9)
            << where << ": '" << labels[a].text << "' and '" << labels[b].text << "'";
      }
    }
    // Each axis shows each of its values once: an end-on axis shows none,
    // so no value appears more than twice (x and y of a side view share
    // none with z, which runs along the screen's up).
    if (v.endOn >= 0) {
      for (const char* value : {"-2", "0", "2"}) {
        EXPECT_LE(std::count(texts.begin(), texts.end(), std::string(value)), 2) << where;
      }
      EXPECT_LE(texts.size(), 2u * 5) << where;
    }
  }
}
// Seen from azimuth 225 the x and y edges meet at the front corner, and
// their first labels stood there a character apart: "-2 -2" read as one
// pair. Labels of two axes now keep two and a half character widths apart,
// so that one of the two gives way.
TEST(Axes3DTest, CornerLabelsOfTwoAxesMetAtAzimuth225) {
  const struct {
    double width, height;
  } sizes[] = {{160, 250}, {220, 300}, {300, 400}, {600, 400}};
  for (const auto& size : sizes) {
    for (const bool perspective : {false, true}) {
      for (const double elevation : {0.6, 1.2, 2.0}) {
        RecordingOutput rec;
        UseSmallFontMetrics(&rec);
        SubplotScale s = CubeScale(!perspective);
        std::memset(s.zLabel, 0, sizeof s.zLabel);
        SetSubplotLimits3D(&s, -2, 2, -2, 2, -0.5, 1);
        SetSubplotFrame(&s, 0, size.width, 0, size.height);
        s.layoutDirty = 0;
        const double eye[3] = {-2, -2, elevation};
        SetCameraViewPoint(&s, eye);
        UpdateSubplotProjection(&s);
        Draw3DTickLabels(&s, SolidStyle(), rec.target());
        const std::vector<DrawnLabel> labels = DrawnLabels(rec);
        for (size_t a = 0; a < labels.size(); ++a) {
          for (size_t b = a + 1; b < labels.size(); ++b) {
            if (labels[a].text != labels[b].text) continue;
            const double dx = std::fmax(labels[b].x0 - labels[a].x1, labels[a].x0 - labels[b].x1);
            const double dy = std::fmax(labels[b].y0 - labels[a].y1, labels[a].y0 - labels[b].y1);
            EXPECT_GE(std::fmax(dx, dy), 2.5 * 6 - 1e-9)
                << size.width << " x " << size.height << (perspective ? " perspective" : "")
                << ", eye at " << elevation << ": '" << labels[a].text << "' twice";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qel::test
