// The renderer's view of a runtime's instance: the hit test reaches the
// Bode records through the plot commands' transfer-function evaluation.
#include "runtime/figure_painting.h"

#include <gtest/gtest.h>

#include <cmath>

#include "render/hit_test.h"
#include "render/subplot_drawing.h"
#include "render/subplot_scale.h"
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

}  // namespace
}  // namespace qel::testing
