// The renderer's view of a runtime's instance: the hit test reaches the
// Bode records through the plot commands' transfer-function evaluation.
#include "runtime/figure_painting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/hit_test.h"
#include "render/subplot_drawing.h"
#include "render/subplot_scale.h"
#include "runtime/subplot_layout.h"
#include "tests/runtime/handler_fixture.h"
#include "tests/support/recording_output.h"

namespace qel::testing {
namespace {

class FigurePaintingTest : public HandlerFixture {};

TEST_F(FigurePaintingTest, DrawingStateEvaluatesTransferFunctions) {
  InstanceDrawingView view;
  FigureDrawingState state;
  ASSERT_TRUE(MakeFigureDrawingState(rt(), id_, &view, &state));
  ASSERT_NE(state.transferFunction.evaluate, nullptr);
  const double num[] = {1};
  const double den[] = {1, 1};
  double re = 0, im = 0;
  ASSERT_TRUE(state.transferFunction.evaluate(num, 0, den, 1, 0, 1, &re, &im,
                                              state.transferFunction.data));
  EXPECT_DOUBLE_EQ(re, 0.5);
  EXPECT_DOUBLE_EQ(im, -0.5);
}

// A Bode record without points of its own (an empty frequency vector) is
// still hit where its magnitude curve runs.
TEST_F(FigurePaintingTest, BodeRecordIsHitThroughTheEvaluator) {
  StringRecord(AppRecordKind::kPlainCode,
               "plot([0 2], [0 1.2]); bodemag(1, [1 1], zeros(1, 0), id=5);");
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  InstanceDrawingView view;
  FigureDrawingState state;
  ASSERT_TRUE(MakeFigureDrawingState(rt(), id_, &view, &state));
  SubplotScale* scale = &instance()->subplots[0].scale;
  const double w = 1;
  const double magnitude = 1 / std::sqrt(2.0);
  double px = 0, py = 0;
  DataToPixel(scale, &w, &magnitude, nullptr, 1, &px, &py, nullptr);
  HitEventContext hit{};
  ASSERT_TRUE(HitTestSubplotElements(&state, id_, 0, scale,
                                     {.px = px, .py = py + 3, .tolerance = 10, .press = 1}, &hit));
  EXPECT_EQ(hit.id, 5);
  EXPECT_NEAR(hit.x0, 1, 0.05);
  EXPECT_NEAR(hit.y0, 1 / std::sqrt(1 + hit.x0 * hit.x0), 1e-12);
}

// The lists' change stamp, by which a view knows the curves it painted
// again: paints keep it, every drawing of a list renews it (the view would
// otherwise take the new values of a list written in the same place for
// the ones it kept).
TEST_F(FigurePaintingTest, PaintsKeepTheListsStampAndEveryDrawingRenewsIt) {
  StringRecord(AppRecordKind::kPlainCode, "plot(1:1000, sin(1:1000));");
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  const auto stamp = [&] {
    InstanceDrawingView view;
    FigureDrawingState state;
    EXPECT_TRUE(MakeFigureDrawingState(rt(), id_, &view, &state));
    return state.listStamp;
  };
  const uint64_t drawn = stamp();
  EXPECT_NE(drawn, 0u);
  test::RecordingOutput rec;
  SetGraphicsOutput(rt(), &rec.output);
  SetDrawingContext(rt(), rec.user());
  DrawInstanceFigures(rt(), id_);
  DrawInstanceFigures(rt(), id_);
  EXPECT_EQ(stamp(), drawn);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  const uint64_t redrawn = stamp();
  EXPECT_NE(redrawn, drawn);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  EXPECT_NE(stamp(), redrawn);
}

// The keys of a redraw's long curves: a curve of 4,096 points or more
// drawn again with the same values at the same place keeps its key from
// one drawing to the next (the view keeps its summary), one whose values
// changed, even one of them (k counts the drawings), gets another; shorter curves take the list's
// stamp, which every drawing renews.
TEST_F(FigurePaintingTest, RedrawnLongCurvesKeepTheirKeyWhileTheirValuesStay) {
  struct Case {
    const char* code;
    std::vector<bool> kept;  // per curve painted, in order
  };
  const Case cases[] = {
      {"x = 1:5000; plot(x, sin(x / 100));", {true}},
      {"plot(sin((1:4096) / 100));", {true}},
      {"plot(1:5000, k + zeros(1, 5000));", {false}},
      {"plot(k + (1:5000), 1:5000);", {false}},
      {"x = 1:5000; y = sin(x / 100); y(2500) = y(2500) + k; plot(x, y);", {false}},
      {"x = 1:5000; y = sin(x / 100); y(5000) = k; plot(x, y);", {false}},
      {"x = 1:5000; y = sin(x / 100); y(1) = k; plot(x, y);", {false}},
      {"plot(1:4095, sin((1:4095) / 100));", {false}},
      {"x = 1:5000; plot(x, cos(x / 100) + k); plot(x, sin(x / 100));", {false, true}},
      {"x = 1:5000; plot(x, [sin(x / 100); cos(x / 100)]);", {true, true}},
      {"x = 1:5000; plot([x; x], [sin(x / 100); k + zeros(1, 5000)]);", {true, false}},
      // Values that only change places: a ring buffer turned by four
      // (or by one) and two values four apart swapped.
      {"x = 1:5000; y = sin(x / 100); y = y([4 * k + 1:end, 1:4 * k]); plot(x, y);", {false}},
      {"x = 1:5000; y = sin(x / 100); y = y([k + 1:end, 1:k]); plot(x, y);", {false}},
      {"x = 1:5000; y = sin(x / 100); if k > 1, y([9 13]) = y([13 9]); end; plot(x, y);", {false}},
      {"x = 1:5000; y = sin(x / 100); if k > 1, x([9 13]) = x([13 9]); end; plot(x, y);", {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TearDown();
    SetUp();
    host_.maxBlockSize = size_t{64} << 20;  // the block grows (and moves) as the data need
    // k counts the drawings: 1 at the first, 2 at the second.
    StringRecord(AppRecordKind::kPlainCode,
                 std::string("global k; if isempty(k), k = 0; end; k = k + 1; ") + c.code);
    ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
    std::vector<CurveDataKey> keys[2];
    for (auto& paint : keys) {
      ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
      test::RecordingOutput rec;
      rec.RecordMappedPolylines(true);
      SetGraphicsOutput(rt(), &rec.output);
      SetDrawingContext(rt(), rec.user());
      DrawInstanceFigures(rt(), id_);
      paint = rec.curveKeys;
    }
    ASSERT_EQ(keys[0].size(), c.kept.size());
    ASSERT_EQ(keys[1].size(), c.kept.size());
    for (size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(keys[0][i].stamp == keys[1][i].stamp, c.kept[i]) << "curve " << i;
      EXPECT_EQ(keys[0][i].owner, id_);
    }
  }
}

// A surface with a curve beside it: the depth sort takes both as a whole.
constexpr char kSurfaceWithCurve[] =
    "t = (0:119) / 119; surf(sin(6 * t') * cos(6 * t)); plot3([1 120], [1 120], [0 0]);";
constexpr size_t kSurfaceTriangles = 2 * 119 * 119;

// Runtimes whose block may grow to `maxBlock` bytes (0: never).
class SurfacePaintingTest : public HandlerFixture {
 protected:
  void Open(size_t maxBlock) {
    host_.maxBlockSize = maxBlock;
    StringRecord(AppRecordKind::kPlainCode, kSurfaceWithCurve);
    ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
    RunResizeHandler(handle(), id_, 0, 400, 0, 300);
    ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  }
  // The filled triangles of one paint through the recording output, the
  // pool grown first as the hosts grow it.
  size_t PaintedTriangles() {
    test::RecordingOutput rec;
    GrowFigureScratch(handle(), id_);
    SetGraphicsOutput(rt(), &rec.output);
    SetDrawingContext(rt(), rec.user());
    DrawInstanceFigures(rt(), id_);
    size_t filled = 0;
    for (const std::string& line : rec.lines) {
      filled += line.rfind("polyline", 0) == 0 && line.find(" fill=") != std::string::npos;
    }
    return filled;
  }
  // Pieces of splits may add a few.
  static void ExpectEveryTriangle(size_t painted) {
    EXPECT_GE(painted, kSurfaceTriangles);
    EXPECT_LE(painted, kSurfaceTriangles + kSurfaceTriangles / 50);
  }
};

// The depth sort had half of the pool's free space, which held a quarter
// of a large surface's triangles: the rest were dropped. The pool now
// grows for the sort before a paint.
TEST_F(SurfacePaintingTest, LargeSurfaceDropsNoTriangle) {
  Open(size_t{256} << 20);
  ExpectEveryTriangle(PaintedTriangles());
}

// A block that cannot grow draws what the sort cannot hold after the
// sorted triangles.
TEST_F(SurfacePaintingTest, SurfaceBeyondTheSortOfAFullBlockIsDrawnAfterIt) {
  Open(0);
  ExpectEveryTriangle(PaintedTriangles());
}

}  // namespace
}  // namespace qel::testing
