// The renderer's view of a runtime's instance: the hit test reaches the
// Bode records through the plot commands' transfer-function evaluation.
#include "runtime/figure_painting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fuzz/recording_output.h"
#include "render/hit_finding.h"
#include "render/subplot_drawing.h"
#include "render/subplot_scale.h"
#include "runtime/handler_variables.h"
#include "runtime/subplot_layout.h"
#include "tests/runtime/cancelling_curve_pair.h"
#include "tests/runtime/handler_fixture.h"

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

// The keys a paint gives the instance's curves (each subplot drawn through
// the mapped-polyline slot).
std::vector<CurveDataKey> PaintedCurveKeys(RuntimeHeader* rt, int32_t id) {
  test::RecordingOutput rec;
  rec.RecordMappedPolylines(true);
  SetGraphicsOutput(rt, &rec.output);
  SetDrawingContext(rt, rec.user());
  DrawInstanceFigures(rt, id);
  return rec.curveKeys;
}

// The keys of a redraw's long curves: a curve of 4,096 points or more
// drawn again with the same values at the same place keeps its key from
// one drawing to the next (the view keeps its summary), one whose values
// changed, even one of them (k counts the drawings), gets another; shorter curves take the list's
// stamp, which every drawing renews. The limits of the second drawing,
// which takes them from the extents it kept or took on the way, are those
// of a first drawing of the same values, bit for bit.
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
      // Changes that the row's ends and middle do not show: a new greatest
      // y, a new least x, the row reversed.
      {"x = 1:5000; y = sin(x / 100); y(1234) = 3 * k; plot(x, y);", {false}},
      {"x = 1:5000; y = sin(x / 100); if k > 1, x(1234) = -7; end; plot(x, y);", {false}},
      {"x = 1:5000; y = cos(x / 100); if k > 1, y = y(end:-1:1); end; plot(x, y);", {false}},
      {"x = 1:5000; y = abs(cos(x / 100)); y(777) = -0.0; y(3000) = 0.0; plot(x, y);", {true}},
  };
  // The limits after drawing the code `drawings` times, k starting at `k0`.
  const auto limits = [&](const char* code, int k0, int drawings) {
    TearDown();
    SetUp();
    host_.maxBlockSize = size_t{64} << 20;  // the block grows (and moves) as the data need
    StringRecord(AppRecordKind::kPlainCode, "global k; if isempty(k), k = " + std::to_string(k0) +
                                                "; end; k = k + 1; " + code);
    EXPECT_EQ(RunInitHandlers(handle(), id_), 0);
    for (int i = 0; i < drawings; ++i) EXPECT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
    const SubplotScale& s = instance()->subplots[0].scale;
    return std::vector<double>{s.limitMin[kAxisX], s.limitMax[kAxisX], s.limitMin[kAxisY],
                               s.limitMax[kAxisY]};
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
      paint = PaintedCurveKeys(rt(), id_);
    }
    ASSERT_EQ(keys[0].size(), c.kept.size());
    ASSERT_EQ(keys[1].size(), c.kept.size());
    for (size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(keys[0][i].stamp == keys[1][i].stamp, c.kept[i]) << "curve " << i;
      EXPECT_EQ(keys[0][i].owner, id_);
    }
    EXPECT_EQ(limits(c.code, 0, 2), limits(c.code, 1, 1));
  }
}

// Two curves whose changes cancelled in the former digest (+2 in the bits
// of every fourth value of one half, -2 in the other), drawn in turn by a
// key's switch: the second took the first's key, so the view kept the
// first's summary (the extents of its blocks) and showed it for the
// second. Each curve now gets its own key, and the limits are the
// drawn curve's own.
TEST_F(FigurePaintingTest, CurvesWhoseChangesCancelKeepNoKeyOfTheOther) {
  const CancellingPair pair = MakeCancellingPair();
  host_.maxBlockSize = size_t{64} << 20;
  const int32_t a = Variable("a"), b = Variable("b"), pick = Variable("pick");
  Compile("function drawPair(a, b, pick)\n  if pick == 1\n    plot(a);\n  else\n"
          "    plot(b);\n  end\nendfunction\n"
          "function pick = swapPair(pick)\n  pick = 3 - pick;\nendfunction\n");
  StringRecord(AppRecordKind::kFigure, "pair");
  Handler(AppRecordKind::kDraw, {}, "drawPair", {}, {a, b, pick});
  KeyDown("s", "swapPair", {pick}, {pick});
  // Stores a row as a handler's output is stored, the block grown as the
  // runtime grows it.
  const auto store = [&](int32_t variable, const std::vector<double>& v) {
    const int64_t bytes = static_cast<int64_t>(v.size() * sizeof(double)) + 4096;
    double* re = nullptr;
    int rc = PushNewMatrix(ctx(), 1, static_cast<int32_t>(v.size()), &re, nullptr);
    for (int tries = 0; rc != 0 && tries < 8; ++tries) {
      ASSERT_TRUE(ExpandRuntimeMemory(handle(), rc, bytes));
      rc = PushNewMatrix(ctx(), 1, static_cast<int32_t>(v.size()), &re, nullptr);
    }
    ASSERT_EQ(rc, 0);
    std::copy(v.begin(), v.end(), re);
    rc = StoreHandlerOutput(rt(), id_, 0, variable, 0);
    for (int tries = 0; rc != 0 && tries < 8; ++tries) {
      ASSERT_TRUE(ExpandRuntimeMemory(handle(), rc, bytes));
      rc = StoreHandlerOutput(rt(), id_, 0, variable, 0);
    }
    ASSERT_EQ(rc, 0) << host_.err;
    DropValues(ctx(), 0, 1);
  };
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  store(a, pair.first);
  store(b, pair.second);
  store(pick, {2});
  RunResizeHandler(handle(), id_, 0, 400, 0, 300);
  struct Drawn {
    uint64_t stamp;
    double limits[4];
  };
  // What a paint shows after the instance's last drawing.
  const auto shown = [&] {
    const std::vector<CurveDataKey> keys = PaintedCurveKeys(rt(), id_);
    EXPECT_EQ(keys.size(), 1u);
    const SubplotScale& s = instance()->subplots[0].scale;
    return Drawn{keys.empty() ? 0 : keys[0].stamp,
                 {s.limitMin[kAxisX], s.limitMax[kAxisX], s.limitMin[kAxisY],
                  s.limitMax[kAxisY]}};
  };
  const auto swap = [&] {
    EXPECT_EQ(OnFigureKeyDown(handle(), id_, 's'), kResultRepaint) << host_.err;
    return shown();
  };
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  const Drawn second = shown();
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  EXPECT_EQ(shown().stamp, second.stamp);
  const Drawn first = swap();
  EXPECT_EQ(Value(pick), 1);
  EXPECT_NE(first.stamp, second.stamp);
  const Drawn secondAgain = swap();
  EXPECT_NE(secondAgain.stamp, first.stamp);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(secondAgain.limits[k], second.limits[k]) << k;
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
