// 3-D elements through the renderer: curves into the depth sort, texts,
// lit mesh faces, ear clipping and fans, and what is not drawn in 3-D.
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

namespace qel::test {
namespace {

SubplotScale Scale3D() {
  SubplotScale s;
  InitSubplotScale(&s);
  SetSubplot3D(&s, true);
  SetSubplotLimits3D(&s, 0, 1, 0, 1, 0, 1);
  SetSubplotFrame(&s, 0, 600, 0, 400);
  s.layoutDirty = 0;
  s.plotFlags &= ~kPlotFrame;
  s.title[0] = '\0';
  return s;
}

// Draws the section and returns the element lines (between the first
// clipBegin and its clipEnd, fillRect left out).
std::vector<std::string> Draw3D(ListWriter& w, RecordingOutput* rec, int64_t scratch = 8192) {
  SubplotScale s = Scale3D();
  std::vector<double> memory(static_cast<size_t>(scratch));
  DrawFirstSection(w, memory, &s, rec);
  std::vector<std::string> lines;
  for (size_t i = 2; i < rec->lines.size() && rec->lines[i] != "clipEnd"; ++i) {
    lines.push_back(rec->lines[i]);
  }
  return lines;
}

// A mesh of one face over the four given vertices (z = 0.5), with
// vertex numbers packed two per double.
void WriteMesh(ListWriter& w, int32_t flags, const std::vector<int32_t>& face,
               const std::vector<double>& x, const std::vector<double>& y) {
  w.Begin(ElementCode::Mesh);
  w.Style(SolidStyle(), false);
  const int32_t v = static_cast<int32_t>(x.size());
  w.Nums({static_cast<double>(flags), static_cast<double>(face.size()), static_cast<double>(v)});
  w.Nums(x);
  w.Nums(y);
  for (int32_t i = 0; i < v; ++i) w.Num(0.5);
  if (flags & kMeshZColors) w.Nums({0, 1});
  w.Num(1);
  std::vector<double> packed((face.size() + 1) / 2, 0);
  std::memcpy(packed.data(), face.data(), face.size() * sizeof(int32_t));
  w.Nums(packed);
  w.End();
}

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

// A surface as surf stores it: rows x columns vertices at the given
// column and row positions, heights z(x, y), the grid's faces row by row.
void WriteSurface(ListWriter& w, int32_t flags, const std::vector<double>& columnsAt,
                  const std::vector<double>& rowsAt, double (*z)(double, double),
                  const PlotStyle& style = SolidStyle()) {
  const int32_t c = static_cast<int32_t>(columnsAt.size());
  const int32_t r = static_cast<int32_t>(rowsAt.size());
  std::vector<double> x, y, h;
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) {
      x.push_back(columnsAt[j]);
      y.push_back(rowsAt[i]);
      h.push_back(z(columnsAt[j], rowsAt[i]));
    }
  }
  std::vector<int32_t> faces;
  for (int32_t i = 0; i + 1 < r; ++i) {
    for (int32_t j = 0; j + 1 < c; ++j) {
      const int32_t n = c * i + j;
      faces.insert(faces.end(), {n, n + 1, n + c + 1, n + c});
    }
  }
  w.Begin(ElementCode::Mesh);
  w.Style(style, false);
  w.Nums({static_cast<double>(flags), 4, static_cast<double>(x.size())});
  w.Nums(x);
  w.Nums(y);
  w.Nums(h);
  if (flags & kMeshZColors) w.Nums({-1, 1});
  w.Num(static_cast<double>(faces.size() / 4));
  std::vector<double> packed((faces.size() + 1) / 2, 0);
  std::memcpy(packed.data(), faces.data(), faces.size() * sizeof(int32_t));
  w.Nums(packed);
  w.End();
}

double Hills(double x, double y) { return std::sin(0.9 * x) * std::cos(0.7 * y); }

std::vector<double> Positions(int32_t n, double first, double step) {
  std::vector<double> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(first + step * i + 0.02 * i * i * (step > 0 ? 1 : -1));
  return v;
}

constexpr int32_t kSurfaceFlags = kMeshFront | kMeshBack | kMeshZColors | kMeshFilled;

// A view of a 14 x 14 grid: limits round it, a camera at `eye` from the
// target, in perspective or not.
SubplotScale GridScale(bool perspective, const double eye[3]) {
  SubplotScale s = Scale3D();
  SetSubplotLimits3D(&s, -1, 17, -1, 17, -1.5, 1.5);
  SetSubplotPerspective(&s, perspective);
  UpdateSubplotProjection(&s);
  double at[3];
  for (int k = 0; k < 3; ++k) at[k] = (perspective ? s.target[k] : 0) + eye[k];
  SetCameraViewPoint(&s, at);
  UpdateSubplotProjection(&s);
  return s;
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
