// Whole 3-D scenes through the renderer: a run of grid faces merged with
// curves and other surfaces, two surfaces through each other, small and
// printed surfaces, the box's front edges and a curve through a surface.
#include "render/three_d_elements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/camera.h"
#include "render/display_list_renderer.h"
#include "tests/render/depth_order.h"
#include "tests/render/render_fixture.h"
#include "tests/render/three_d_fixture.h"

namespace qel::test {
namespace {

// A circle of `points` points round (cx, cy) of radius r whose height
// swings `swings` times between -h and h.
void WriteSwingingCircle(ListWriter& w, const PlotStyle& style, int32_t points, double cx,
                         double cy, double r, double h, int32_t swings) {
  std::vector<double> x, y, z;
  for (int32_t i = 0; i < points; ++i) {
    const double t = 2 * M_PI * i / (points - 1);
    x.push_back(cx + r * std::cos(t));
    y.push_back(cy + r * std::sin(t));
    z.push_back(h * std::sin(swings * t));
  }
  w.Begin(ElementCode::Polyline3D);
  w.Style(style, false);
  w.Num(points);
  w.Nums(x);
  w.Nums(y);
  w.Nums(z);
  w.End();
}

double LowHills(double x, double y) { return 0.15 * Hills(x, y); }
double Tilted(double x, double y) { return 0.08 * (x - 9) - 0.05 * (y - 8); }

// A view of the 3-D test scenes: limits round a 16 x 16 grid, an
// orthographic camera at `eye` from the target.
SubplotScale SceneScale(const double eye[3]) {
  SubplotScale s = Scale3D();
  SetSubplotLimits3D(&s, -1, 21, -1, 21, -1.5, 1.5);
  UpdateSubplotProjection(&s);
  SetCameraViewPoint(&s, eye);
  UpdateSubplotProjection(&s);
  return s;
}

// Renders the list of a 3-D test scene into `target` with room to spare.
void RenderScene(ListWriter& w, SubplotScale* s, DrawTarget target) {
  std::vector<double> scratch(1 << 18);
  int64_t position = 0;
  RenderDisplayList({.list = w.d.data(),
                     .length = w.size(),
                     .scratch = scratch.data(),
                     .scratchLength = static_cast<int64_t>(scratch.size()),
                     .scale = s,
                     .textEdit = {-1, 0, 0, 0},
                     .target = target},
                    &position);
}

// A grid surface with other primitives in its section is given to the
// sort as a run: its faces keep their grid order and every one is drawn;
// a curve that passes up and down through it and a smaller surface that
// crosses it are cut where they pass and placed between its faces, so
// that no triangle or segment is drawn after one that hides it (as far as
// pieces of half a pixel tell).
TEST(ThreeDElementsTest, ARunOfGridFacesIsMergedWithCurvesAndSurfaces) {
  struct Case {
    const char* name;
    double eye[3];
    bool curve, surface;
  };
  const Case cases[] = {
      {"curve from the side", {-3, -2, 1}, true, false},
      {"curve from above", {0.3, -0.2, 5}, true, false},
      {"curve from below", {1, 2, -2}, true, false},
      {"surface from the side", {-3, -2, 1}, false, true},
      {"surface from the other side", {4, 1, 0.6}, false, true},
      {"curve and surface from above", {-1, 0.5, 3}, true, true},
  };
  const int32_t n = 16;
  for (const Case& c : cases) {
    ListWriter w;
    w.Header(0);
    const int64_t big = w.size();
    WriteSurface(w, kSurfaceFlags, Positions(n, 0, 1), Positions(n, 0, 1), &LowHills);
    if (c.curve) WriteSwingingCircle(w, SolidStyle(), 120, 9, 9, 6, 0.6, 3);
    if (c.surface) WriteSurface(w, kSurfaceFlags, Positions(7, 5, 1.3), Positions(7, 4, 1.2), &Tilted);
    const DepthSectionNeed need = MeasureDepthSection(w.d.data(), w.size(), 5);
    ASSERT_EQ(need.runMesh, w.d.data() + big) << c.name;
    ASSERT_EQ(need.gridMesh, nullptr) << c.name;
    const SubplotScale s = SceneScale(c.eye);
    // The same adds drawn at once as made, and sorted with the run.
    auto draw = [&](bool sorted, Log* log) {
      std::vector<double> memory(DepthSortBufferBytes(need.primitives) / 8 + 1);
      DepthSortBuffer* b = InitDepthSortBuffer(memory.data(), memory.size() * 8, true);
      if (!sorted) DrawDepthSortAddsAtOnce(b, &kLogCallbacks, log, 0, 0);
      std::vector<double> scratch(need.projectionDoubles);
      const int64_t length = static_cast<int64_t>(scratch.size());
      ElementHeader e;
      for (int64_t p = 5; ReadSectionElement(w.d.data(), w.size(), p, false, &e); p = e.next) {
        if (w.d.data() + e.start == need.runMesh) continue;
        if (e.code == static_cast<int32_t>(ElementCode::Mesh)) {
          AddMeshToDepthSort(w.d.data(), e, s, nullptr, scratch.data(), length, b);
        } else {
          AddCurveElementToDepthSort(w.d.data(), e, s, nullptr, scratch.data(), length, b);
        }
      }
      BeginDepthSortRun(b);
      EXPECT_TRUE(AddGridMeshInOrder(need.runMesh, s, nullptr, scratch.data(), length, b)) << c.name;
      EndDepthSortRun(b);
      if (sorted) SortAndDrawPrimitives(b, kLogCallbacks, log);
    };
    Log added, drawn;
    draw(false, &added);
    draw(true, &drawn);
    // The run's faces, as added and in the order added.
    auto runFaces = [&](const Log& log) {
      std::vector<std::string> faces;
      for (const Drawn& d : log.items) {
        if (d.element != need.runMesh) continue;
        faces.push_back(std::to_string(d.value) + (d.front ? "f " : "b ") + std::to_string(d.x[0]) +
                        "," + std::to_string(d.y[0]) + " " + std::to_string(d.x[1]) + "," +
                        std::to_string(d.y[1]) + " " + std::to_string(d.x[2]) + "," + std::to_string(d.y[2]));
      }
      return faces;
    };
    EXPECT_EQ(runFaces(drawn), runFaces(added)) << c.name;
    EXPECT_EQ(runFaces(added).size(), 2u * (n - 1) * (n - 1)) << c.name;
    // Cut or whole, the other triangles cover the area and the segments
    // the length that was added.
    auto measure = [](const Log& log, double* area, double* length) {
      *area = *length = 0;
      for (const Drawn& d : log.items) {
        if (d.kind == DrawnKind::kTriangle) {
          *area += std::fabs((d.x[1] - d.x[0]) * (d.y[2] - d.y[0]) - (d.x[2] - d.x[0]) * (d.y[1] - d.y[0])) / 2;
        } else if (d.kind == DrawnKind::kSegment) {
          *length += std::hypot(d.x[1] - d.x[0], d.y[1] - d.y[0]);
        }
      }
    };
    double addedArea, addedLength, drawnArea, drawnLength;
    measure(added, &addedArea, &addedLength);
    measure(drawn, &drawnArea, &drawnLength);
    EXPECT_NEAR(drawnArea, addedArea, 1e-4 * addedArea) << c.name;
    EXPECT_NEAR(drawnLength, addedLength, 1e-4 * addedLength + 1e-9) << c.name;
    EXPECT_GE(drawn.items.size(), added.items.size()) << c.name;
    // Slivers along the line where two surfaces meet cover no pixel of
    // their own.
    EXPECT_EQ(WrongOrderPairs(drawn, 1e-3, false, 0.5), 0) << c.name;
    EXPECT_EQ(WrongSegmentOrder(drawn, 1e-3), 0) << c.name;
  }
}

// The faces of two surfaces through each other come to the output in
// turns. Each reaches it in its own surface's style, however the faces are
// handed out together, and in the same order whether the two surfaces'
// styles are the same or differ only in their pens or line styles.
TEST(ThreeDElementsTest, TwoSurfacesThroughEachOtherDrawEachFaceInItsOwnStyle) {
  const uint32_t red = RgbaColor(255, 0, 0), blue = RgbaColor(0, 0, 255);
  PlotStyle dashed = SolidStyle(red);
  dashed.lineStyle = '-';
  struct Case {
    const char* name;
    PlotStyle big, small;
  };
  const Case cases[] = {
      {"the same style", SolidStyle(red), SolidStyle(red)},
      {"other pens", SolidStyle(red), SolidStyle(blue)},
      {"other line styles", SolidStyle(red), dashed},
  };
  const int32_t n = 16;
  const double eye[3] = {-3, -2, 1};
  std::vector<std::string> firstOrder;
  for (const Case& c : cases) {
    ListWriter w;
    w.Header(0);
    WriteSurface(w, kSurfaceFlags, Positions(n, 0, 1), Positions(n, 0, 1), &LowHills, c.big);
    WriteSurface(w, kSurfaceFlags, Positions(7, 5, 1.3), Positions(7, 4, 1.2), &Tilted, c.small);
    SubplotScale s = SceneScale(eye);
    RecordingOutput rec;
    RenderScene(w, &s, rec.target());
    PlotStyle bigFill = c.big, smallFill = c.small;
    bigFill.flags = smallFill.flags = kStyleFill;
    bigFill.lineWidth = smallFill.lineWidth = 0;
    const std::string bigStroke = FormatStroke(bigFill), smallStroke = FormatStroke(smallFill);
    // Each filled face: its corners, its stroke and its fill, the fill
    // colour standing apart.
    int32_t big = 0, small = 0, strays = 0;
    std::vector<std::string> order;
    for (const std::string& line : rec.lines) {
      const size_t style = line.find("ls=");
      const size_t fill = line.find(" fill=");
      if (fill == std::string::npos || style == std::string::npos) continue;
      const std::string stroke = line.substr(style, fill - style);
      const bool isBig = bigStroke.compare(0, stroke.size(), stroke) == 0;
      const bool isSmall = smallStroke.compare(0, stroke.size(), stroke) == 0;
      big += isBig && !isSmall;
      small += isSmall && !isBig;
      strays += !isBig && !isSmall;
      order.push_back(line.substr(0, style) + line.substr(fill));
    }
    EXPECT_EQ(strays, 0) << c.name;
    if (bigStroke == smallStroke) {
      EXPECT_EQ(big + small, 0) << c.name;
    } else {
      // The run's faces are never cut; the small surface's may be.
      EXPECT_EQ(big, 2 * (n - 1) * (n - 1)) << c.name;
      EXPECT_GE(small, 2 * 6 * 6) << c.name;
    }
    EXPECT_GT(order.size(), static_cast<size_t>(2 * (n - 1) * (n - 1) + 2 * 6 * 6)) << c.name;
    if (firstOrder.empty()) firstOrder = order;
    EXPECT_EQ(order, firstOrder) << c.name;
  }
}

// The pixels of a drawing, from its polylines in the order drawn: filled
// ones cover the pixels whose centres they hold, the others a line a pixel
// wide; a pixel keeps the colour of the last (0 none).
struct Raster {
  static constexpr int32_t kWidth = 600, kHeight = 400;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight, 0);
  GraphicsOutput output = NullGraphicsOutput();
  int32_t fills = 0;

  Raster() { output.polyline = Polyline; }
  DrawTarget target() { return {&output, this}; }
  uint32_t At(int32_t x, int32_t y) const {
    return x >= 0 && x < kWidth && y >= 0 && y < kHeight ? pixels[y * kWidth + x] : 0;
  }
  void Set(int32_t x, int32_t y, uint32_t c) {
    if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) pixels[y * kWidth + x] = c;
  }
  static void Polyline(const double* x, const double* y, int32_t n, const PlotStyle* style, void* user) {
    Raster& r = *static_cast<Raster*>(user);
    if (style->flags & kStyleFill) {
      if (n != 3) return;
      ++r.fills;
      const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
      if (area == 0) return;
      const int32_t x0 = static_cast<int32_t>(std::floor(std::min({x[0], x[1], x[2]})));
      const int32_t x1 = static_cast<int32_t>(std::ceil(std::max({x[0], x[1], x[2]})));
      const int32_t y0 = static_cast<int32_t>(std::floor(std::min({y[0], y[1], y[2]})));
      const int32_t y1 = static_cast<int32_t>(std::ceil(std::max({y[0], y[1], y[2]})));
      for (int32_t py = y0; py <= y1; ++py) {
        for (int32_t px = x0; px <= x1; ++px) {
          const double cx = px + 0.5, cy = py + 0.5;
          bool inside = true;
          for (int k = 0; k < 3 && inside; ++k) {
            const int j = (k + 1) % 3;
            const double side = (x[j] - x[k]) * (cy - y[k]) - (y[j] - y[k]) * (cx - x[k]);
            inside = side * area >= -1e-9 * std::fabs(area);
          }
          if (inside) r.Set(px, py, style->fillColor);
        }
      }
      return;
    }
    for (int32_t i = 0; i + 1 < n; ++i) {
      const double steps = std::ceil(8 * std::hypot(x[i + 1] - x[i], y[i + 1] - y[i])) + 1;
      for (double k = 0; k <= steps; ++k) {
        const double u = k / steps;
        r.Set(static_cast<int32_t>(std::floor(x[i] + u * (x[i + 1] - x[i]))),
              static_cast<int32_t>(std::floor(y[i] + u * (y[i + 1] - y[i]))), style->color);
      }
    }
  }
};

// A surface in a small subplot turned black: the one-pixel outlines of its
// faces in the line's colour (and the edges of a mesh with edges) covered
// faces a few pixels wide. Where a typical face spans fewer than
// kMinEdgedFacePixels, faces are now outlined in their own colour and the
// edges left out; below kFullEdgedFacePixels the faces keep their edges
// but are not outlined; larger faces keep both; a mesh of edges alone
// keeps its edges at every size.
TEST(ThreeDElementsTest, EdgesBlackenedTheFacesOfASmallSurface) {
  struct Case {
    const char* name;
    int32_t flags;
    int32_t n;             // grid vertices a side
    double width, height;  // the frame
    bool edges, outlined;
  };
  const Case cases[] = {
      {"large faces", kSurfaceFlags | kMeshEdgesAndColor, 12, 600, 400, true, true},
      {"a small subplot", kSurfaceFlags | kMeshEdgesAndColor, 12, 60, 40, false, false},
      // Faces of about ten pixels were outlined triangle by triangle, the
      // edges drawn twice and the diagonals once: the surface darkened.
      {"middle-sized faces", kSurfaceFlags | kMeshEdgesAndColor, 12, 160, 110, true, false},
      {"a plain surface, middle-sized", kSurfaceFlags, 12, 160, 110, false, false},
      {"a dense grid", kSurfaceFlags | kMeshEdgesAndColor, 120, 600, 400, false, false},
      {"styled edges, small", kSurfaceFlags | kMeshEdges, 12, 60, 40, false, false},
      {"a plain surface, large", kSurfaceFlags, 12, 600, 400, false, true},
      {"a plain surface, small", kSurfaceFlags, 12, 60, 40, false, false},
      {"edges alone, small", kMeshFront | kMeshBack | kMeshZColors | kMeshEdges, 12, 60, 40, true,
       false},
  };
  for (const Case& c : cases) {
    ListWriter w;
    w.Header(0);
    PlotStyle style = SolidStyle(RgbaColor(0, 0, 0));
    style.lineStyle = '_';
    std::vector<double> at;
    for (int32_t i = 0; i < c.n; ++i) at.push_back(static_cast<double>(i) / (c.n - 1));
    WriteSurface(w, c.flags, at, at, &Hills, style);
    SubplotScale s = Scale3D();
    SetSubplotFrame(&s, 0, c.width, 0, c.height);
    RecordingOutput rec;
    std::vector<double> memory(1 << 20);
    DrawFirstSection(w, memory, &s, &rec);
    int64_t edges = 0, faces = 0, outlined = 0;
    for (const std::string& line : rec.lines) {
      if (line.rfind("polyline", 0) == 0 && line.find("fill=") == std::string::npos) ++edges;
      if (line.find("fill=") != std::string::npos && line.find("c=#000000ff fill=") == std::string::npos) {
        continue;  // the box's panes
      }
      if (line.find("fill=") != std::string::npos) {
        ++faces;
        if (line.find("ls=_") != std::string::npos) ++outlined;
      }
    }
    EXPECT_EQ(edges > 0, c.edges) << c.name << ": " << edges << " edge polylines";
    if ((c.flags & kMeshFilled) != 0) {
      EXPECT_GT(faces, 0) << c.name;
      // The faces are outlined in the line's colour where their edges show.
      EXPECT_EQ(outlined, c.outlined ? faces : 0) << c.name;
    }
  }
}

// A printed surface was outlined triangle by triangle where the window
// showed its faces plain: its faces span three to four times the pixels on
// paper, and the sizes that decide the outlines and the edges were taken
// in the page's dots. They are taken in screen pixels (the output's layout
// scale): the page draws the faces, their outlines and their edges as the
// window of its layout does.
TEST(ThreeDElementsTest, PrintedSurfacesWereOutlinedTriangleByTriangle) {
  struct Case {
    const char* name;
    int32_t n;             // grid vertices a side
    double width, height;  // the window's frame
  };
  const Case cases[] = {
      {"middle-sized faces", 12, 160, 110},
      {"small faces", 12, 60, 40},
      {"a dense grid", 40, 600, 400},
      {"large faces", 12, 600, 400},
  };
  // Filled faces drawn, those outlined in the line's colour, and edge
  // polylines, on an output of the layout unit with the frame scaled.
  const auto draw = [](const Case& c, double unit) {
    ListWriter w;
    w.Header(0);
    PlotStyle style = SolidStyle(RgbaColor(0, 0, 0));
    style.lineStyle = '_';
    std::vector<double> at;
    for (int32_t i = 0; i < c.n; ++i) at.push_back(static_cast<double>(i) / (c.n - 1));
    WriteSurface(w, kSurfaceFlags | kMeshEdgesAndColor, at, at, &Hills, style);
    SubplotScale s = Scale3D();
    const double k = unit / 8;
    SetSubplotFrame(&s, 0, k * c.width, 0, k * c.height);
    RecordingOutput rec;
    rec.output.layoutUnitX = rec.output.layoutUnitY = unit;
    std::vector<double> memory(1 << 20);
    DrawFirstSection(w, memory, &s, &rec);
    std::array<int64_t, 3> counts{};
    for (const std::string& line : rec.lines) {
      const bool fill = line.find("fill=") != std::string::npos;
      if (line.rfind("polyline", 0) == 0 && !fill) ++counts[2];
      if (!fill || line.find("c=#000000ff fill=") == std::string::npos) continue;
      ++counts[0];
      if (line.find("ls=_") != std::string::npos) ++counts[1];
    }
    return counts;
  };
  for (const Case& c : cases) {
    const std::array<int64_t, 3> screen = draw(c, 8);
    ASSERT_GT(screen[0], 0) << c.name;
    for (const double unit : {24.0, 30.0}) {
      const std::array<int64_t, 3> paper = draw(c, unit);
      EXPECT_EQ(paper[0], screen[0]) << c.name << " at a layout unit of " << unit << ": faces";
      EXPECT_EQ(paper[1], screen[1]) << c.name << " at a layout unit of " << unit << ": outlined";
      EXPECT_EQ(paper[2], screen[2]) << c.name << " at a layout unit of " << unit << ": edges";
    }
  }
}

// The box's front edges (the three through its near corner) were drawn
// after the depth-sorted elements, over everything: the near vertical edge
// ran through the middle of a hill. They now come before the elements,
// which cover them where they lie in front.
TEST(ThreeDElementsTest, BoxFrontEdgesCrossedTheSurface) {
  const auto draw = [](bool surface) {
    ListWriter w;
    w.Header(0);
    if (surface) {
      std::vector<double> at;
      for (int32_t i = 0; i < 8; ++i) at.push_back(i / 7.0);
      WriteSurface(w, kSurfaceFlags, at, at, &Hills);
    }
    SubplotScale s = Scale3D();
    s.plotFlags |= kPlotFrame;
    RecordingOutput rec;
    std::vector<double> memory(1 << 16);
    DrawFirstSection(w, memory, &s, &rec);
    std::vector<std::string> lines;
    for (size_t i = 2; i < rec.lines.size() && rec.lines[i] != "clipEnd"; ++i) {
      lines.push_back(rec.lines[i]);
    }
    return lines;
  };
  // Alone, the box ends with its three front edges.
  const std::vector<std::string> box = draw(false);
  ASSERT_GE(box.size(), 3u);
  const std::vector<std::string> front(box.end() - 3, box.end());
  const std::vector<std::string> lines = draw(true);
  size_t firstFace = lines.size();
  for (size_t i = 0; i < lines.size() && firstFace == lines.size(); ++i) {
    if (lines[i].rfind("triangles", 0) == 0 || lines[i].find("fill=") != std::string::npos) {
      if (std::find(box.begin(), box.end(), lines[i]) == box.end()) firstFace = i;
    }
  }
  ASSERT_LT(firstFace, lines.size()) << "the surface is drawn";
  for (const std::string& edge : front) {
    const auto at = std::find(lines.begin(), lines.end(), edge);
    ASSERT_NE(at, lines.end()) << edge;
    EXPECT_LT(static_cast<size_t>(at - lines.begin()), firstFace) << edge;
  }
}

// Drawn by the renderer, a curve that swings up and down through a grid
// surface seen from above shows where it runs over the surface and is
// hidden where it runs under it; every face of the surface is drawn.
TEST(ThreeDElementsTest, ACurveThroughASurfaceShowsAboveAndHidesBelow) {
  const uint32_t red = RgbaColor(255, 0, 0);
  const int32_t n = 16, points = 241, swings = 3;
  const double cx = 9, cy = 9, radius = 6, height = 0.6;
  ListWriter w;
  w.Header(0);
  WriteSurface(w, kSurfaceFlags, Positions(n, 0, 1), Positions(n, 0, 1), &LowHills);
  WriteSwingingCircle(w, SolidStyle(red), points, cx, cy, radius, height, swings);
  const double eye[3] = {-0.6, -0.9, 5};
  SubplotScale s = SceneScale(eye);
  Raster raster;
  RenderScene(w, &s, raster.target());
  EXPECT_EQ(raster.fills, 2 * (n - 1) * (n - 1));
  // The tops and bottoms of the swings, and the 3 x 3 pixels round each.
  int32_t shown = 0, hidden = 0;
  for (int32_t k = 0; k < 2 * swings; ++k) {
    const double t = (k + 0.5) * M_PI / swings;
    const double px0 = cx + radius * std::cos(t), py0 = cy + radius * std::sin(t);
    const double z = height * std::sin(swings * t);
    double px, py, pd;
    DataToPixel(&s, &px0, &py0, &z, 1, &px, &py, &pd);
    const int32_t x = static_cast<int32_t>(std::floor(px)), y = static_cast<int32_t>(std::floor(py));
    bool curve = false;
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) curve = curve || raster.At(x + dx, y + dy) == red;
    }
    if (z > 0) {
      EXPECT_TRUE(curve) << "over the surface at t = " << t;
      shown += curve;
    } else {
      EXPECT_FALSE(curve) << "under the surface at t = " << t;
      EXPECT_NE(raster.At(x, y), 0u) << "under the surface at t = " << t;
      hidden += !curve;
    }
  }
  EXPECT_EQ(shown, swings);
  EXPECT_EQ(hidden, swings);
}

}  // namespace
}  // namespace qel::test
