// 3-D elements through the renderer: curves into the depth sort, texts,
// lit mesh faces, ear clipping and fans, grid surfaces drawn in their order,
// and what is not drawn in 3-D. Whole scenes (surfaces with curves and
// each other, small and printed ones, the box) are in surface_scenes_test.cpp.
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

TEST(ThreeDElementsTest, CurvesAddSegmentsAndPoints) {
  std::vector<double> memory(4096);
  DepthSortBuffer* b = InitDepthSortBuffer(memory.data(), memory.size() * 8, true);
  PlotStyle style = SolidStyle();
  style.marker = 'o';
  const double x[4] = {1, 2, 3, 4}, y[4] = {1, 2, 1, 2}, d[4] = {0, 0, 0, 0};
  AddCurveToDepthSort(nullptr, x, y, d, 4, style, nullptr, b);
  EXPECT_EQ(b->count, 3 + 4);
  style.marker = 0;
  AddCurveToDepthSort(nullptr, x, y, d, 4, style, nullptr, b);
  EXPECT_EQ(b->count, 7 + 3);
}

TEST(ThreeDElementsTest, MarkersOfA3DCurveAreDrawnAfterSorting) {
  RecordingOutput rec;
  ListWriter w;
  w.Header(0);
  PlotStyle style = SolidStyle();
  style.lineStyle = 0;
  style.marker = 'x';
  w.Begin(ElementCode::Polyline3D);
  w.Style(style, false);
  w.Nums({2, 0, 1, 0, 1, 0.5, 0.5});
  w.End();
  const std::vector<std::string> lines = Draw3D(w, &rec);
  // Two points, each an 'x' of two strokes; no connecting line.
  EXPECT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("polyline", 0), 0u) << line;
}

TEST(ThreeDElementsTest, PlainTextIsDrawnOnlyInItsThreeDimensionalForm) {
  RecordingOutput rec;
  ListWriter w;
  w.Header(0);
  for (const ElementCode code : {ElementCode::PlainText, ElementCode::PlainText3D}) {
    w.Begin(code);
    w.Nums({0.5, 0.5, 0.5, 1});
    w.Text(code == ElementCode::PlainText ? "flat" : "deep");
    w.End();
  }
  const std::vector<std::string> lines = Draw3D(w, &rec);
  ASSERT_EQ(LinesStarting(rec, "text").size(), 1u);
  EXPECT_NE(LinesStarting(rec, "text")[0].find("'deep' align=1"), std::string::npos);
  (void)lines;
}

TEST(ThreeDElementsTest, CurveSegmentsAndAPlaneIntersectionAreDrawn) {
  RecordingOutput rec;
  ListWriter w;
  w.Header(0);
  w.Begin(ElementCode::Polyline3D);
  w.Style(SolidStyle(), false);
  w.Nums({3, 0, 1, 1, 0, 0, 1, 0, 0.5, 1});
  w.End();
  w.Begin(ElementCode::PlaneIntersection);
  w.Style(SolidStyle(RgbaColor(255, 0, 0)), true);
  w.Nums({1, 0, 0, 0.5, 0, 1, 0, 0.5});  // x = 0.5 and y = 0.5: a vertical line
  w.End();
  const std::vector<std::string> lines = Draw3D(w, &rec);
  int blue = 0, red = 0;
  for (const std::string& line : lines) {
    blue += line.find("c=#0000ffff") != std::string::npos;
    red += line.find("c=#ff0000ff") != std::string::npos;
  }
  EXPECT_EQ(blue, 2);
  EXPECT_EQ(red, 1);
}

// The fill colour of the first filled polyline.
std::string FillOf(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const size_t at = line.find("fill=");
    if (at != std::string::npos) return line.substr(at + 5, 9);
  }
  return "";
}

TEST(ThreeDElementsTest, SurfaceFacesAreLitByTheLights) {
  const std::vector<double> x = {0, 1, 1, 0}, y = {0, 0, 1, 1};
  const int32_t flags = kMeshFront | kMeshBack | kMeshZColors | kMeshFilled;
  // Grey map: mean z 0.5 gives 127; lit at 0.2 it gives 25.
  std::string colours[3];
  const double lights[3][3] = {{0, 0, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int k = 0; k < 3; ++k) {
    RecordingOutput rec;
    ListWriter w;
    w.Header(0);
    if (k > 0) {
      w.Begin(ElementCode::Lights);
      w.Nums({lights[k][0], lights[k][1], lights[k][2], 1, 1, 1});
      w.End();
    }
    WriteMesh(w, flags, {0, 1, 2, 3}, x, y);
    colours[k] = FillOf(Draw3D(w, &rec));
  }
  EXPECT_EQ(colours[0], "#7f7f7fff");  // no lights: s = 1
  EXPECT_EQ(colours[1], "#7f7f7fff");  // along the normal: 0.2 + 0.8
  EXPECT_EQ(colours[2], "#191919ff");  // behind the face: the ambient 0.2
}

TEST(ThreeDElementsTest, MaterialSetsTheAmbientPart) {
  RecordingOutput rec;
  ListWriter w;
  w.Header(0);
  w.Begin(ElementCode::Lights);
  w.Nums({0, 0, -1, 1, 1, 1});
  w.End();
  w.Begin(ElementCode::Material);
  w.Nums({0.5, 0.5, 1, 3, 1});
  w.End();
  WriteMesh(w, kMeshFront | kMeshBack | kMeshZColors | kMeshFilled, {0, 1, 2, 3}, {0, 1, 1, 0},
            {0, 0, 1, 1});
  EXPECT_EQ(FillOf(Draw3D(w, &rec)), "#404040ff");  // floor(127 * 0.5 + 0.5) = 64
}

// Every drawn edge of a quadrilateral face; the diagonal never appears.
TEST(ThreeDElementsTest, EarClippingAndFansHideTheDiagonal) {
  for (const int32_t cut : {0, kMeshEarClip}) {
    RecordingOutput rec;
    ListWriter w;
    w.Header(0);
    WriteMesh(w, kMeshFront | kMeshBack | kMeshEdges | cut, {0, 1, 2, 3}, {0, 1, 1, 0},
              {0, 0, 1, 1});
    const std::vector<std::string> lines = Draw3D(w, &rec);
    int points = 0;
    for (const std::string& line : lines) {
      ASSERT_EQ(line.rfind("polyline", 0), 0u) << line;
      const std::string coords = line.substr(9, line.find(" |") - 9);
      points += 1 + static_cast<int>(std::count(coords.begin(), coords.end(), ' '));
    }
    // Two triangles with two outline edges each: two open polylines of
    // three points, four edges in all.
    EXPECT_EQ(lines.size(), 2u) << "cut " << cut;
    EXPECT_EQ(points, 6) << "cut " << cut;
  }
}

TEST(ThreeDElementsTest, ConcavePolygonIsCutIntoEars) {
  std::vector<double> memory(4096);
  DepthSortBuffer* b = InitDepthSortBuffer(memory.data(), memory.size() * 8, true);
  ListWriter w;
  w.Header(0);
  // An arrow shape with a reflex vertex at index 3.
  WriteMesh(w, kMeshFront | kMeshBack | kMeshEarClip | kMeshEdges, {0, 1, 2, 3, 4},
            {0, 1, 1, 0.5, 0}, {0, 0, 1, 0.4, 1});
  SubplotScale s = Scale3D();
  ElementHeader e;
  ASSERT_TRUE(ReadElementHeader(w.d.data(), w.size(), 5, &e));
  std::vector<double> scratch(256);
  AddMeshToDepthSort(w.d.data(), e, s, nullptr, scratch.data(), 256, b);
  ASSERT_EQ(b->count, 3);
  int outline = 0;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) outline += b->primitives[i].flags[k] == kEdgeDrawn;
  }
  EXPECT_EQ(outline, 5);  // the five sides of the polygon, no diagonal
  // Work space for ear clipping missing: no face at all.
  DepthSortBuffer* none = InitDepthSortBuffer(memory.data(), memory.size() * 8, true);
  AddMeshToDepthSort(w.d.data(), e, s, nullptr, scratch.data(), 3 * 5 + 6 * 5 - 1, none);
  EXPECT_EQ(none->count, 0);
}

// Grid faces come out in an order where none is drawn after a face that
// it lies behind, seen from the side, from above, from below, in
// perspective from afar and from an eye over the grid, over grids whose
// positions grow or shrink; every face is drawn.
TEST(ThreeDElementsTest, GridSurfacesAreDrawnBackToFront) {
  struct Case {
    const char* name;
    bool perspective;
    double eye[3];  // from the target, in the camera's units
    bool columnsShrink, rowsShrink;
  };
  const Case cases[] = {
      {"side", false, {-3, -2, 1}, false, false},
      {"other side", false, {4, 1, 0.6}, false, true},
      {"low", false, {-1, 5, 0.15}, true, false},
      {"above", false, {0.3, -0.2, 5}, false, false},
      {"below", false, {1, 2, -2}, true, true},
      {"far eye", true, {-30, -20, 12}, false, false},
      {"near eye beside the rows", true, {-3, 0.2, 0.8}, false, true},
      {"eye over the grid", true, {0.4, -0.3, 2.5}, false, true},
      {"eye low over the grid", true, {-0.5, 0.2, 1.2}, true, false},
  };
  const int32_t n = 14;
  for (const Case& c : cases) {
    ListWriter w;
    w.Header(0);
    const std::vector<double> columnsAt = c.columnsShrink ? Positions(n, 13, -1) : Positions(n, 0, 1);
    const std::vector<double> rowsAt = c.rowsShrink ? Positions(n, 13, -1) : Positions(n, 0, 1);
    WriteSurface(w, kSurfaceFlags, columnsAt, rowsAt, &Hills);
    const SubplotScale s = GridScale(c.perspective, c.eye);

    const DepthSectionNeed need = MeasureDepthSection(w.d.data(), w.size(), 5);
    ASSERT_NE(need.gridMesh, nullptr) << c.name;
    EXPECT_EQ(need.primitives, 0) << c.name;
    std::vector<double> memory(64);
    DepthSortBuffer* b = InitDepthSortBuffer(memory.data(), memory.size() * 8, true);
    Log log;
    DrawDepthSortAddsAtOnce(b, &kLogCallbacks, &log, 0, 0);
    std::vector<double> scratch(3 * n * n);
    ASSERT_TRUE(AddGridMeshInOrder(need.gridMesh, s, nullptr, scratch.data(),
                                   static_cast<int64_t>(scratch.size()), b))
        << c.name;
    // In perspective the faces behind the eye are left out.
    const size_t faces = 2u * (n - 1) * (n - 1);
    EXPECT_TRUE(c.perspective ? log.items.size() > faces / 2 : log.items.size() == faces) << c.name;
    EXPECT_EQ(WrongOrderPairs(log, 1e-4, c.perspective), 0) << c.name;
  }
}

// A grid mesh drawn in its order without the depth sort's buffer draws
// what the buffer draws when it draws the same adds at once: the same
// calls in the same order, with the same corners in the same order (the
// nearest first), fills, lighting and edges; the same faces left out for
// the way they face, for heights that are not numbers, for the clip box
// and for lying behind the eye.
// The facets at the rim of a hole of NaN heights were filled with the
// colour map's lowest colour (their mean height was NaN) though their
// other corners lie at 0.5. A facet's colour now comes from its finite
// corners: the faces around a NaN centre draw the triangles of their
// finite corners in the colour of height 0.5.
TEST(ThreeDElementsTest, FacetsBesideANanHoleTookTheLowestColour) {
  const auto hole = [](double x, double y) {
    return x > 0.25 && x < 0.75 && y > 0.25 && y < 0.75 ? std::nan("") : 0.5;
  };
  RecordingOutput rec;
  ListWriter w;
  w.Header(0);
  WriteSurface(w, kSurfaceFlags, Positions(3, 0, 0.5), Positions(3, 0, 0.5), hole);
  const std::vector<std::string> lines = Draw3D(w, &rec);
  std::vector<std::string> fills;
  for (const std::string& line : lines) {
    const size_t at = line.find("fill=");
    if (at != std::string::npos) fills.push_back(line.substr(at + 5, 9));
  }
  // Two triangles a face: of the two faces whose diagonal misses the hole
  // the triangle of their three finite corners (the others' two both
  // touch it).
  ASSERT_EQ(fills.size(), 2u) << rec.Text();
  for (const std::string& fill : fills) EXPECT_EQ(fill, "#bfbfbfff") << rec.Text();
}

TEST(ThreeDElementsTest, AGridMeshDrawsWhatItsAddsDrawAtOnce) {
  struct Case {
    const char* name;
    int32_t flags;
    bool perspective, lit, clipped;
    double eye[3];  // from the target, in the camera's units
    double (*z)(double, double);
    bool leftOut;  // some triangles are not drawn
  };
  const auto holes = [](double x, double y) {
    return std::fmod(x + 2 * y, 7.0) < 1 ? std::nan("") : Hills(x, y);
  };
  const int32_t edges = kMeshFront | kMeshBack | kMeshZColors | kMeshEdges;
  const int32_t edgesAndColour = kSurfaceFlags | kMeshEdgesAndColor;
  const Case cases[] = {
      {"side", kSurfaceFlags, false, false, false, {-3, -2, 1}, &Hills, false},
      {"lit and clipped", kSurfaceFlags, false, true, true, {4, 1, 0.6}, &Hills, true},
      {"front faces from below", kMeshFront | kMeshZColors | kMeshFilled, false, true, false,
       {1, 2, -2}, &Hills, true},
      {"edges only", edges, false, false, true, {-1, 5, 0.15}, &Hills, true},
      {"edges and colour, lit", edgesAndColour, true, true, false, {-30, -20, 12}, &Hills, false},
      {"eye over the grid", kSurfaceFlags, true, true, true, {0.4, -0.3, 2.5}, &Hills, true},
      {"holes", edgesAndColour, false, false, false, {0.3, -0.2, 5}, holes, true},
  };
  const int32_t n = 14;
  const double lights[6] = {0.3, -0.4, 0.8, 1, 1, 1};
  for (const Case& c : cases) {
    ListWriter w;
    w.Header(0);
    WriteSurface(w, c.flags, Positions(n, 0, 1), Positions(n, 13, -1), c.z);
    const SubplotScale s = GridScale(c.perspective, c.eye);
    const DepthSectionNeed need = MeasureDepthSection(w.d.data(), w.size(), 5);
    ASSERT_NE(need.gridMesh, nullptr) << c.name;
    std::vector<double> memory(64);
    DepthSortBuffer* b = InitDepthSortBuffer(memory.data(), memory.size() * 8, true);
    if (c.clipped) SetDepthSortClip(b, 250, 350, 150, 250);
    std::vector<double> scratch(3 * n * n);
    const auto length = static_cast<int64_t>(scratch.size());
    RecordingOutput added, drawn;
    DepthDrawContext addedContext =
        MakeDepthDrawContext(added.target(), ColorMapView{}, lights, c.lit ? 1 : 0, nullptr, 0);
    DepthDrawContext drawnContext =
        MakeDepthDrawContext(drawn.target(), ColorMapView{}, lights, c.lit ? 1 : 0, nullptr, 0);
    DrawDepthSortAddsAtOnce(b, &kDepthDrawCallbacks, &addedContext, 0, 0);
    ASSERT_TRUE(AddGridMeshInOrder(need.gridMesh, s, nullptr, scratch.data(), length, b)) << c.name;
    FlushDepthDraw(&addedContext);
    ASSERT_TRUE(DrawGridMeshInOrder(need.gridMesh, s, nullptr, scratch.data(), length, b,
                                    &drawnContext))
        << c.name;
    FlushDepthDraw(&drawnContext);
    // Each triangle drawn is one line, and one more for its edges.
    const size_t lines = drawn.lines.size();
    const size_t all = (c.flags & (kMeshEdges | kMeshEdgesAndColor) ? 2 : 1) * 2 * 13 * 13;
    EXPECT_GT(lines, all / 4) << c.name;
    EXPECT_EQ(lines < all, c.leftOut) << c.name;
    EXPECT_EQ(drawn.Text(), added.Text()) << c.name;
  }
}

// Only a mesh laid out as surf lays it out, alone in its section, is drawn
// in grid order; the rest goes through the sort.
TEST(ThreeDElementsTest, OnlyAGridMeshAloneSkipsTheSort) {
  const std::vector<double> at = Positions(5, 0, 1);
  struct Case {
    const char* name;
    void (*change)(ListWriter& w);
    bool grid;
  };
  const Case cases[] = {
      {"surface", [](ListWriter&) {}, true},
      {"with a text",
       [](ListWriter& w) {
         w.Begin(ElementCode::PlainText3D);
         w.Nums({0.5, 0.5, 0.5, 0});
         w.Text("t");
         w.End();
       },
       false},
      {"a column position repeated", [](ListWriter& w) { w.d[5 + 4 + kLongStyleDoubles + 3 + 1] = 0; },
       false},
      {"a row position out of order",
       [](ListWriter& w) { w.d[5 + 4 + kLongStyleDoubles + 3 + 25 + 10] = 9; }, false},
      {"ear-clipped", [](ListWriter& w) { w.d[5 + 4 + kLongStyleDoubles] = kSurfaceFlags | kMeshEarClip; },
       false},
      {"faces swapped",
       [](ListWriter& w) {
         double* faces = w.d.data() + w.size() - 32;
         std::swap(faces[0], faces[2]);
       },
       false},
  };
  for (const Case& c : cases) {
    ListWriter w;
    w.Header(0);
    WriteSurface(w, kSurfaceFlags, at, at, &Hills);
    c.change(w);
    const DepthSectionNeed need = MeasureDepthSection(w.d.data(), w.size(), 5);
    EXPECT_EQ(need.gridMesh != nullptr, c.grid) << c.name;
    EXPECT_EQ(need.primitives, c.grid ? 0 : 32 + (c.name[0] == 'w')) << c.name;
    // Ear clipping works beside the projection: 6 doubles a corner.
    EXPECT_EQ(need.projectionDoubles, 3 * 25 + (c.name[0] == 'e' ? 6 * 4 : 0)) << c.name;
  }
}

// The filled faces drawn, sorted as text: the same set whatever their order.
std::vector<std::string> FilledFaces(const std::vector<std::string>& lines) {
  std::vector<std::string> faces;
  for (const std::string& line : lines) {
    if (line.find("fill=") != std::string::npos) faces.push_back(line);
  }
  std::sort(faces.begin(), faces.end());
  return faces;
}

// A lit surface drawn in grid order draws the faces the sort draws, in
// their colours; so does a scratch whose depth sort holds only some of
// them, drawing the others after it. Texts beside the surface send it
// through the sort.
TEST(ThreeDElementsTest, EveryFaceIsDrawnWhateverTheOrderAndTheRoom) {
  auto section = [](bool withText) {
    ListWriter w;
    w.Header(0);
    w.Begin(ElementCode::Lights);
    w.Nums({0.3, -0.4, 0.8, 1, 1, 1});
    w.End();
    w.Begin(ElementCode::Material);
    w.Nums({0.4, 0.6, 1, 3, 1});
    w.End();
    WriteSurface(w, kSurfaceFlags, Positions(9, 0, 0.1), Positions(7, 1, -0.12), &Hills);
    if (withText) {
      w.Begin(ElementCode::PlainText3D);
      w.Nums({0.5, 0.5, 0.5, 0});
      w.Text("t");
      w.End();
    }
    return w;
  };
  ListWriter grid = section(false), sorted = section(true);
  RecordingOutput gridRec, sortedRec, shortRec;
  const std::vector<std::string> inGridOrder = FilledFaces(Draw3D(grid, &gridRec, 1 << 16));
  const std::vector<std::string> all = FilledFaces(Draw3D(sorted, &sortedRec, 1 << 16));
  EXPECT_EQ(all.size(), 2u * 8 * 6);
  EXPECT_EQ(inGridOrder, all);
  // Half of the scratch for the sort, with room for about 20 primitives.
  const int64_t header = static_cast<int64_t>(sizeof(DepthSortBuffer) + alignof(DepthSortBuffer)) / 8;
  const int64_t room = 2 * (header + 20 * static_cast<int64_t>(kDepthSortBytesPerPrimitive) / 8);
  EXPECT_EQ(FilledFaces(Draw3D(sorted, &shortRec, room)), all);
}

// A long paint is ended by its stop poll (the abort keys, Ctrl+Q): once
// the poll answers, no more faces are drawn, whether the surface is drawn
// in grid order alone or sorted with a text beside it; a poll that never
// answers leaves every face drawn.
TEST(ThreeDElementsTest, AStopPollEndsTheDrawingOfFaces) {
  struct Case {
    const char* name;
    bool withText;  // the surface goes through the sort
    int stopFrom;   // the poll answers from this ask on (0: never)
  };
  const Case cases[] = {
      {"alone, never stopped", false, 0},
      {"alone, stopped", false, 1},
      {"sorted, never stopped", true, 0},
      {"sorted, stopped", true, 1},
  };
  constexpr int32_t kSide = 24;
  constexpr size_t kFaces = 2 * (kSide - 1) * (kSide - 1);
  static_assert(kFaces > 2 * kTrianglesBetweenStopPolls);
  for (const Case& c : cases) {
    ListWriter w;
    w.Header(0);
    WriteSurface(w, kSurfaceFlags, Positions(kSide, 0, 0.04), Positions(kSide, 0, 0.04), &Hills);
    if (c.withText) {
      w.Begin(ElementCode::PlainText3D);
      w.Nums({0.5, 0.5, 0.5, 0});
      w.Text("t");
      w.End();
    }
    struct Poll {
      int asked = 0, stopFrom = 0;
    } poll{0, c.stopFrom};
    SubplotScale s = Scale3D();
    std::vector<double> scratch(1 << 18);
    RecordingOutput rec;
    int64_t position = 0;
    RenderDisplayList({.list = w.d.data(),
                       .length = w.size(),
                       .scratch = scratch.data(),
                       .scratchLength = static_cast<int64_t>(scratch.size()),
                       .scale = &s,
                       .target = rec.target(),
                       .stopPoll =
                           [](void* data) {
                             auto* p = static_cast<Poll*>(data);
                             return p->stopFrom > 0 && ++p->asked >= p->stopFrom ? 1 : 0;
                           },
                       .stopData = &poll},
                      &position);
    const size_t drawn = FilledFaces(rec.lines).size();
    if (c.stopFrom == 0) {
      EXPECT_EQ(drawn, kFaces) << c.name;
    } else {
      EXPECT_GE(poll.asked, 1) << c.name;
      EXPECT_LT(drawn, static_cast<size_t>(kTrianglesBetweenStopPolls)) << c.name;
    }
  }
}

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

TEST(ThreeDElementsTest, RandomlyDamagedThreeDimensionalListsAreDrawnSafely) {
  ListWriter base;
  base.Header(0);
  base.Begin(ElementCode::Lights);
  base.Nums({0, 0, 1, 1, 1, 1});
  base.End();
  base.Begin(ElementCode::Material);
  base.Nums({0.3, 0.7, 1, 3, 1});
  base.End();
  WriteMesh(base, kMeshFront | kMeshBack | kMeshEarClip | kMeshZColors | kMeshEdgesAndColor |
                      kMeshFilled,
            {0, 1, 2, 3, 4}, {0, 1, 1, 0.5, 0}, {0, 0, 1, 0.4, 1});
  base.Begin(ElementCode::Polyline3D, 1, 1);
  PlotStyle style = SolidStyle();
  style.marker = 'o';
  style.flags |= kStyleStems;
  base.Style(style, false);
  base.Nums({2, 0, 1, 0, 1, 0.5, 0.5});
  base.End();
  base.Begin(ElementCode::PlaneIntersection);
  base.Style(SolidStyle(), true);
  base.Nums({1, 0, 0, 0.5, 0, 1, 0, 0.5});
  base.End();
  base.Begin(ElementCode::MathText3D);
  base.Nums({0.5, 0.5, 0.5, 0, 10, 0, 0});
  base.Text("<math><mi>x</mi></math>");
  base.End();
  base.Begin(ElementCode::PlainText3D);
  base.Nums({0.5, 0.5, 0.5, 0});
  base.Text("t");
  base.End();

  const double damage[] = {-1, 0, 1, 2, 3, 5, 1e9, -1e9, 1e300, NAN, INFINITY, 4};
  uint32_t seed = 99;
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 1500; ++round) {
    ListWriter w;
    w.d = base.d;
    for (int k = 0; k < 1 + static_cast<int>(next() % 3); ++k) {
      w.d[next() % w.d.size()] = damage[next() % (sizeof damage / sizeof damage[0])];
    }
    RecordingOutput rec;
    Draw3D(w, &rec, round % 3 == 0 ? 64 : 8192);
  }
}

}  // namespace
}  // namespace qel::test
