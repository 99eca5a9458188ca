// The text-extent recorder: the box of each text as drawText places it, on
// outputs whose y runs either way, measured by the real output or estimated.
#include "render/text_extent.h"

#include <gtest/gtest.h>

#include "fuzz/recording_output.h"

namespace qel::test {
namespace {

TEST(TextExtentTest, BoxFollowsTheAlignmentAndTheOutputsDirection) {
  struct Case {
    int32_t alignment;
    bool yUp;
    double x0, x1, y0, y1;
  };
  // "abc" at (100, 50): 21 x 14 pixels with the recorder's metrics.
  const Case cases[] = {
      {1, false, 100, 121, 43, 57},    // left end at x, middle at y
      {2, false, 79, 100, 43, 57},     // right end
      {0, false, 89.5, 110.5, 43, 57},  // centred
      {4, false, 89.5, 110.5, 50, 64},  // top at y: below it on a screen
      {8, false, 89.5, 110.5, 36, 50},  // bottom at y
      {4, true, 89.5, 110.5, 36, 50},   // top at y on an output whose y runs up
      {6, true, 79, 100, 36, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    RecordingOutput real;
    real.output.yUp = c.yUp ? 1 : 0;
    TextExtentRecorder recorder;
    InitTextExtentRecorder(&recorder, real.target(), 20);
    OutputDrawText(TextExtentTarget(&recorder), 100, 50, "abc", 3, c.alignment, nullptr);
    const TextExtent& e = recorder.extent;
    ASSERT_TRUE(e.any);
    EXPECT_EQ(e.x0, c.x0);
    EXPECT_EQ(e.x1, c.x1);
    EXPECT_EQ(e.y0, c.y0);
    EXPECT_EQ(e.y1, c.y1);
    EXPECT_TRUE(real.lines.empty());  // nothing reaches the real output
  }
}

// Several texts make one box; without measureText the recorder has no
// measureText slot either, and estimates 10 pixels a byte and the given
// line height; without drawText nothing is recorded.
TEST(TextExtentTest, TextsAddUpAndSlotsFollowTheRealOutput) {
  RecordingOutput real;
  real.output.measureText = nullptr;
  TextExtentRecorder recorder;
  InitTextExtentRecorder(&recorder, real.target(), 12);
  const DrawTarget target = TextExtentTarget(&recorder);
  EXPECT_EQ(target.out->measureText, nullptr);
  OutputDrawText(target, 0, 0, "ab", 2, 1 | 4, nullptr);
  OutputDrawText(target, 100, 100, "x", 1, 2 | 8, nullptr);
  EXPECT_EQ(recorder.extent.x0, 0);
  EXPECT_EQ(recorder.extent.x1, 100);
  EXPECT_EQ(recorder.extent.y0, 0);
  EXPECT_EQ(recorder.extent.y1, 100);
  real.output.drawText = nullptr;
  InitTextExtentRecorder(&recorder, real.target(), 12);
  OutputDrawText(TextExtentTarget(&recorder), 0, 0, "ab", 2, 1, nullptr);
  EXPECT_FALSE(recorder.extent.any);
}

}  // namespace
}  // namespace qel::test
