// The graphics-output record: the do-nothing output, and the fallback of
// every optional slot.
#include "render/graphics_output.h"

#include <gtest/gtest.h>

#include "fuzz/recording_output.h"
#include "render/styled_polyline.h"

namespace qel::test {
namespace {

// Most of these calls return nothing, so the test is that they finish without touching an unset
// slot.
TEST(GraphicsOutputTest, NullOutputIsCompleteAndDrawsNothing) {
  const GraphicsOutput& out = NullGraphicsOutput();
  ASSERT_NE(out.polyline, nullptr);
  EXPECT_EQ(out.hitTolerance, 20);
  EXPECT_EQ(out.layoutUnitX, 8);
  EXPECT_EQ(out.defaultMargins[0], 5);
  const double x[2] = {0, 1};
  const double y[2] = {0, 1};
  PlotStyle style = DefaultPlotStyle();
  // A marker is set so that the call covers marker drawing as well as the line.
  style.marker = 'o';
  DrawStyledPolyline(x, y, 2, style, {&out, nullptr});
  DrawArrowHead(1, 1, 0, 0, style, {&out, nullptr});
  OutputClipBegin({&out, nullptr}, 0, 1, 0, 1);
  OutputClipEnd({&out, nullptr});
  OutputDrawText({&out, nullptr}, 0, 0, "a", 1, 0, nullptr);
  OutputSelectFont({&out, nullptr}, nullptr, 0, 0, nullptr);
  OutputFillRect({&out, nullptr}, 0, 0, 1, 1, 1);
  const uint8_t grey[1] = {128};
  // Image and ellipse return a result, and false tells the caller that the output did not draw
  // them. The two null planes go with a single grey plane.
  EXPECT_FALSE(OutputImage({&out, nullptr}, 0, 0, 1, 1, 1, 1, grey, nullptr, nullptr));
  EXPECT_FALSE(OutputEllipse({&out, nullptr}, 0, 0, 1, 1, style));
}

TEST(GraphicsOutputTest, OptionalSlotsFallBack) {
  RecordingOutput rec;
  // With the other slots empty, each helper below must manage with polylines or do nothing.
  rec.KeepOnlyPolyline();
  double width = -1;
  double height = -1;
  double descent = -1;
  double ascent = -1;
  OutputMeasureText(rec.target(), "abc", 3, 18, &width, &height, &descent, &ascent);
  // Without a measuring slot the size is estimated: three characters give 30, and the height is
  // the font size passed in.
  EXPECT_EQ(width, 30);
  EXPECT_EQ(height, 18);
  EXPECT_EQ(descent, 0);
  // Each result pointer may be null when the caller does not need that value.
  OutputMeasureText(rec.target(), "abc", 3, 18, nullptr, &height, nullptr, nullptr);
  double sx = 0;
  double sy = 0;
  OutputPixelScale(rec.target(), &sx, &sy);
  EXPECT_EQ(sx, 1);
  EXPECT_EQ(sy, 1);
  PlotStyle style = DefaultPlotStyle();
  // The fallback traces the rectangle from corner 1,2 to corner 3,4 as five points, repeating the
  // first to close it.
  OutputFocusMark(rec.target(), 1, 2, 3, 4, style);
  // Text and clipping have no polyline substitute; they leave no line in the recorded text.
  OutputDrawText(rec.target(), 0, 0, "a", 1, 0, nullptr);
  OutputClipBegin(rec.target(), 0, 1, 0, 1);
  // Triangles in one style, each with its own fill, one polyline each.
  PlotStyle faces = DefaultPlotStyle();
  faces.flags = kStyleFill;
  const double tx[6] = {0, 4, 4, 10, 12, 10}, ty[6] = {0, 0, 3, 1, 1, 5};
  const uint32_t fills[2] = {RgbaColor(255, 0, 0), RgbaColor(0, 0, 255)};
  // Triangle i uses points 3i to 3i + 2 and fills[i], which replaces the fill colour of the shared
  // style. A count of 0 must draw nothing.
  OutputTriangles(rec.target(), tx, ty, fills, 2, faces);
  OutputTriangles(rec.target(), tx, ty, fills, 0, faces);
  EXPECT_EQ(rec.Text(),
            "polyline 1,2 3,2 3,4 1,4 1,2 | ls=_ w=0 c=#000000ff\n"
            "polyline 0,0 4,0 4,3 | ls=_ w=0 c=#000000ff fill=#ff0000ff\n"
            "polyline 10,1 12,1 10,5 | ls=_ w=0 c=#000000ff fill=#0000ffff\n");
}

TEST(GraphicsOutputTest, RecordedSlotCalls) {
  RecordingOutput rec;
  double width = 0;
  double height = 0;
  OutputMeasureText(rec.target(), "abcd", 4, 99, &width, &height, nullptr, nullptr);
  // The recorder's own slot answers here: 4 characters of 7 make 28, and the height stays 14
  // although 99 was passed. This separates it from the fallback, which would return 99.
  EXPECT_EQ(width, 28);
  EXPECT_EQ(height, 14);
  const uint32_t red = RgbaColor(255, 0, 0);
  OutputSelectFont(rec.target(), "Serif", 12.5, 3, &red);
  OutputDrawText(rec.target(), 1.23456, 2, "hi", 2, 5, nullptr);
  // A null font name is recorded as a return to the default font.
  OutputSelectFont(rec.target(), nullptr, 0, 0, nullptr);
  // With the slot present the mark arrives as one focusRect call, not as the polyline of the
  // fallback.
  OutputFocusMark(rec.target(), 1, 2, 3, 4, DefaultPlotStyle());
  const uint8_t r[2] = {1, 2};
  const uint8_t g[2] = {3, 4};
  const uint8_t b[2] = {5, 6};
  // Two columns, one row, repeat 2 by 3. The colours lie in separate planes, so pixel 0 is 1/3/5
  // and pixel 1 is 2/4/6.
  EXPECT_TRUE(OutputImage(rec.target(), 0, 0, 2, 1, 2, 3, r, g, b));
  OutputFillRect(rec.target(), 0, 0, 10, 10, 1);
  EXPECT_EQ(rec.Text(),
            "font 'Serif' 12.5 flags=3 #ff0000ff\n"
            "text 1.2346,2 'hi' align=5\n"
            "font default\n"
            "focusRect 1,2 3,4\n"
            "image 0,0 2x1 repeat=2,3 1/3/5 2/4/6\n"
            "fillRect 0,0 10,10 mode=1\n");
}

}  // namespace
}  // namespace qel::test
