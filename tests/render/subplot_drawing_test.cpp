// The subplot drawing entry: stored and building lists, the scratch it
// lends, highlighting, selection marks and gesture rectangles, and the list
// bookkeeping.
#include "render/subplot_drawing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/figure_data_pool.h"
#include "tests/render/render_fixture.h"

namespace qel::test {
namespace {

struct Figure {
  std::vector<double> pool = std::vector<double>(2048);
  SubplotScale scales[2] = {TestScale(), TestScale()};
  int32_t plotIds[2] = {7, 8};
  PlotStyle highlight = SolidStyle(RgbaColor(255, 0, 0));
  InstanceDrawingView view{};
  FigureDrawingState state{};
  RecordingOutput rec;
  std::vector<std::string> marks;
  bool handlers = false;

  Figure() {
    InitDataPool(pool.data(), static_cast<int64_t>(pool.size()));
    for (SubplotScale& s : scales) s.plotFlags &= ~0x2222u;  // frame lines only
    scales[1].frame[0] += 600;  // the second subplot lies to the right
    scales[1].frame[1] += 600;
    scales[1].outerRect[0] += 600;
    scales[1].outerRect[1] += 600;
    scales[1].axisOffset[kMapX] += 600;
    view.id = 3;
    view.rows = 1;
    view.columns = 2;
    view.highlightFrameStyle = &highlight;
    view.textEdit = {-1, 0, 0, 0};
    view.scales = scales;
    view.plotIds = plotIds;
    state.pool = pool.data();
    state.instances = &view;
    state.instanceCount = 1;
    state.drawingInstance = -1;
    state.currentSubplot = -1;
    state.gestureSubplot = -1;
    state.subplotHasMouseHandlers = [](int32_t, int32_t plot, void* data) {
      return static_cast<Figure*>(data)->handlers && plot == 7;
    };
    state.drawSelectionMark = [](int32_t, int32_t subplot, DrawTarget, void* data) {
      static_cast<Figure*>(data)->marks.push_back("mark " + std::to_string(subplot));
    };
    state.data = this;
  }

  // Stores the list as the instance's block.
  void Store(const ListWriter& w) {
    double* at = nullptr;
    int32_t length = 0, capacity = 0;
    ReserveDataPoolBlock(pool.data(), view.id, &at, &length, &capacity);
    ASSERT_GE(capacity, w.size());
    std::copy(w.d.begin(), w.d.end(), at);
    ASSERT_TRUE(CommitDataPoolBlock(pool.data(), view.id, at, static_cast<int32_t>(w.size())));
  }
  bool Draw(int64_t* position) {
    return DrawSubplotDisplayList(&state, view.id, position, 0, rec.target());
  }
};

ListWriter TwoSubplots() {
  ListWriter w;
  w.Header(0);
  w.Begin(ElementCode::Polyline);
  w.Style(SolidStyle(), false);
  w.Nums({2, 0, 1, 0, 1});
  w.End();
  w.Header(1);
  return w;
}

TEST(SubplotDrawingTest, DrawsEachSubplotOfTheStoredList) {
  Figure f;
  const ListWriter w = TwoSubplots();
  f.Store(w);
  int64_t position = 0;
  int drawn = 0;
  while (f.Draw(&position)) ++drawn;
  EXPECT_EQ(drawn, 2);
  EXPECT_EQ(position, w.size());
  EXPECT_EQ(LinesStarting(f.rec, "clipBegin 100,100").size(), 1u);
  EXPECT_EQ(LinesStarting(f.rec, "clipBegin 700,100").size(), 1u);
  EXPECT_EQ(LinesStarting(f.rec, "polyline 100,400 500,100").size(), 1u);
}

TEST(SubplotDrawingTest, FailsWithoutAListOrAHeader) {
  Figure f;
  int64_t position = 0;
  // No stored block and not being drawn.
  EXPECT_FALSE(f.Draw(&position));
  EXPECT_TRUE(f.rec.lines.empty());
  ListWriter w = TwoSubplots();
  f.Store(w);
  position = 5;  // the polyline, not a header
  EXPECT_FALSE(f.Draw(&position));
  position = w.size();
  EXPECT_FALSE(f.Draw(&position));
  EXPECT_FALSE(DrawSubplotDisplayList(&f.state, 99, &position, 0, f.rec.target()));
  EXPECT_FALSE(DrawSubplotDisplayList(&f.state, 3, &position, 0, {nullptr, nullptr}));
  EXPECT_TRUE(f.rec.lines.empty());
  // A header naming a subplot outside the grid.
  Figure g;
  ListWriter bad;
  bad.Header(5);
  g.Store(bad);
  position = 0;
  EXPECT_FALSE(g.Draw(&position));
}

TEST(SubplotDrawingTest, DrawsTheListBeingBuiltWithItsFreeRest) {
  Figure f;
  ListWriter w = TwoSubplots();
  std::vector<double> buffer(w.d);
  buffer.resize(w.d.size() + 100);
  f.state.drawingInstance = 3;
  f.state.buildList = buffer.data();
  f.state.buildCapacity = static_cast<int64_t>(buffer.size());
  f.state.buildUsed = w.size();
  int64_t position = 0;
  EXPECT_FALSE(f.Draw(&position));  // no subplot is current yet
  f.state.currentSubplot = 0;
  EXPECT_TRUE(f.Draw(&position));
  EXPECT_EQ(LinesStarting(f.rec, "polyline 100,400 500,100").size(), 1u);
}

TEST(SubplotDrawingTest, PlotsWithMouseHandlersAreHighlighted) {
  Figure f;
  f.Store(TwoSubplots());
  f.state.interactiveHighlight = 1;
  f.handlers = true;
  int64_t position = 0;
  f.Draw(&position);
  f.Draw(&position);
  // Subplot 0 shows plot 7, which has handlers: its frame is red.
  EXPECT_EQ(LinesStarting(f.rec, "polyline 100,100 500,100 500,400"),
            (std::vector<std::string>{
                "polyline 100,100 500,100 500,400 100,400 100,100 | ls=_ w=0 c=#ff0000ff"}));
  EXPECT_EQ(LinesStarting(f.rec, "polyline 700,100 1100,100 1100,400"),
            (std::vector<std::string>{
                "polyline 700,100 1100,100 1100,400 700,400 700,100 | ls=_ w=0 c=#000000ff"}));
}

// Subplots of one width with the same x data took different x label steps
// ("0 1 2 3 4 x" beside "0 5 x"): the y labels of one (99.9995) left its frame
// narrower, and its x labels fell on a finer step. A grid's frames now
// take one width, and the closer labels of a narrow frame come a step at
// a time: the steps agree.
TEST(SubplotDrawingTest, SubplotsOfOneWidthTookDifferentXLabelSteps) {
  for (double width = 60; width <= 260; width += 1) {
    Figure f;
    f.rec.metrics = FakeTextMetrics{8, 15, -3, 11};
    f.rec.sizedFonts = true;
    for (int i = 0; i < 4; ++i) f.rec.output.defaultMargins[i] = kScreenMargins[i];
    // The second subplot's y labels ("99.9995") are wider than the first's.
    const double ys[2][2] = {{-1, 1}, {99.999, 100.001}};
    ListWriter w;
    for (int k = 0; k < 2; ++k) {
      SubplotScale& s = f.scales[k];
      InitSubplotScale(&s);
      SetSubplotFrame(&s, k * width, (k + 1) * width, 0, 79);
      const double x[2] = {0, 10};
      GrowSubplotBounds(&s, x, ys[k], nullptr, 2);
      SetSubplotLabels(&s, "x", 1, "value", 5, nullptr, 0);
      w.Header(k);
      w.Begin(ElementCode::Polyline);
      w.Style(SolidStyle(), false);
      w.Nums({2, 0, 10, ys[k][0], ys[k][1]});
      w.End();
    }
    f.Store(w);
    AlignSubplotMargins(&f.state, f.view.id, f.rec.target());
    int64_t position = 0;
    while (f.Draw(&position)) {
    }
    // The x labels of each subplot, left to right.
    std::vector<double> labels[2];
    for (const DrawnLabel& l : DrawnLabels(f.rec)) {
      const bool number = l.text.find_first_not_of("0123456789.-") == std::string::npos;
      if (l.text == "x" || l.y0 < 60 || !number) continue;
      labels[(l.x0 + l.x1) / 2 < width ? 0 : 1].push_back(std::stod(l.text));
    }
    ASSERT_GE(labels[0].size(), 2u) << width;
    ASSERT_GE(labels[1].size(), 2u) << width;
    EXPECT_EQ(labels[0][1] - labels[0][0], labels[1][1] - labels[1][0])
        << width << " pixels wide: " << labels[0][1] << " beside " << labels[1][1];
  }
}

TEST(SubplotDrawingTest, SelectionMarksAndGestureRectangles) {
  // The shell's outputs have no selection slot: marks and rectangles are
  // drawn into the figure.
  Figure f;
  f.rec.output.selectionRect = nullptr;
  f.Store(TwoSubplots());
  f.view.selectionMask = 2;
  f.state.gestureShown = 1;
  f.state.gestureSubplot = 0;
  f.state.gestureRect[0] = 150;
  f.state.gestureRect[2] = 250;  // both y 0: a zoom-x band
  f.state.gestureMask = 2;
  int64_t position = 0;
  f.Draw(&position);
  EXPECT_EQ(f.marks, (std::vector<std::string>{"mark 1"}));
  // The band spans the frame's full height, in the gesture's subplot and,
  // shifted by the frames' offset, in the one its mask names.
  EXPECT_EQ(LinesStarting(f.rec, "focusRect"),
            (std::vector<std::string>{"focusRect 150,100 250,400", "focusRect 750,100 850,400"}));
  // The gesture's mask in force replaces the instance's.
  Figure g;
  g.rec.output.selectionRect = nullptr;
  g.Store(TwoSubplots());
  g.view.selectionMask = 2;
  g.state.gestureMask = 1;
  g.state.gestureMaskInForce = 1;
  g.rec.output.focusRect = nullptr;
  g.state.gestureShown = 1;
  g.state.gestureSubplot = 1;
  g.state.gestureRect[0] = 700;
  g.state.gestureRect[1] = 150;
  g.state.gestureRect[2] = 800;
  g.state.gestureRect[3] = 200;
  position = 0;
  g.Draw(&position);
  EXPECT_EQ(g.marks, (std::vector<std::string>{"mark 0"}));
  // Without focusRect the guide rectangle is drawn with polyline.
  EXPECT_EQ(LinesStarting(g.rec, "polyline 700,150"),
            (std::vector<std::string>{
                "polyline 700,150 800,150 800,200 700,200 700,150 | ls=- w=0 c=#000000ff"}));
  EXPECT_EQ(LinesStarting(g.rec, "polyline 100,150"),
            (std::vector<std::string>{
                "polyline 100,150 200,150 200,200 100,200 100,150 | ls=- w=0 c=#000000ff"}));
  // An output with a selection slot gets neither.
  Figure h;
  h.Store(TwoSubplots());
  h.view.selectionMask = 3;
  h.state.gestureShown = 1;
  h.state.gestureSubplot = 0;
  position = 0;
  h.Draw(&position);
  EXPECT_TRUE(h.marks.empty());
  EXPECT_TRUE(LinesStarting(h.rec, "focusRect").empty());
}

TEST(SubplotDrawingTest, FindTruncateAndFreeLists) {
  Figure f;
  ListWriter w;
  w.Begin(ElementCode::FontReset);  // elements before the first header
  w.End();
  const int64_t first = w.size();
  w.Header(0);
  w.Begin(ElementCode::FontReset);
  w.End();
  const int64_t second = w.size();
  w.Header(1);
  f.Store(w);
  int64_t position = -1;
  ASSERT_TRUE(FindSubplotListStart(&f.state, 3, 0, &position));
  EXPECT_EQ(position, 0);
  ASSERT_TRUE(FindSubplotListStart(&f.state, 3, 1, &position));
  EXPECT_EQ(position, first);
  ASSERT_TRUE(FindSubplotListStart(&f.state, 3, 2, &position));
  EXPECT_EQ(position, second);
  EXPECT_FALSE(FindSubplotListStart(&f.state, 3, 3, &position));
  ASSERT_TRUE(FindSubplotListStart(&f.state, 3, -1, &position));
  EXPECT_EQ(position, w.size());
  EXPECT_FALSE(FindSubplotListStart(&f.state, 4, 0, &position));
  TruncateDisplayList(&f.state, 3, 2);
  double* payload = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindDataPoolBlock(f.pool.data(), 3, &payload, &length));
  EXPECT_EQ(length, second);
  FreeInstanceDisplayList(&f.state, 3);
  EXPECT_FALSE(FindDataPoolBlock(f.pool.data(), 3, &payload, &length));
  EXPECT_TRUE(IsDataPoolValid(f.pool.data()));
}

TEST(SubplotDrawingTest, EraseGuideAndNormalize) {
  RecordingOutput rec;
  OutputEraseRect(rec.target(), 0, 10, 0, 20);
  DrawGuideRectangle(1, 2, 3, 4, GuideRectangleStyle(), rec.target());
  EXPECT_EQ(rec.lines, (std::vector<std::string>{
                           "clipBegin 0,0 10,20", "fillRect 0,0 10,20 mode=0", "clipEnd",
                           "polyline 1,3 2,3 2,4 1,4 1,3 | ls=- w=0 c=#000000ff"}));
  rec.Clear();
  rec.output.fillRect = nullptr;
  OutputEraseRect(rec.target(), 0, 10, 0, 20);
  EXPECT_TRUE(rec.lines.empty());
  const SubplotScale s = TestScale();  // 400 x 300: half the larger is 200
  double dx = 100, dy = -50;
  NormalizeByHalfRange(s, &dx, &dy);
  EXPECT_EQ(dx, 0.5);
  EXPECT_EQ(dy, -0.25);
}

}  // namespace
}  // namespace qel::test
