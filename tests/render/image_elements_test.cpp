// Images and pseudocolour: resampling modes, whole-pixel scaling, clipping,
// colour lookup, strongly zoomed images and pcolor cells.
#include "render/image_elements.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "render/display_list_renderer.h"
#include "tests/render/render_fixture.h"

namespace qel::test {
namespace {

struct ImageCase {
  RecordingOutput rec;
  SubplotScale scale = TestScale();
  std::vector<double> scratch = std::vector<double>(200000);
  ListWriter w;

  // An image element over the data rectangle (x, y, width, height).
  void Image(int flags, int rows, int columns, double x, double y, double width, double height,
             const std::string& samples, bool sixteen = false) {
    w.Begin(sixteen ? ElementCode::Image16 : ElementCode::Image8, -1, 0);
    w.Nums({static_cast<double>(flags), static_cast<double>(rows),
            static_cast<double>(columns), x, y, width, height});
    w.Bytes(samples);
    w.End();
  }
  void Map(std::vector<double> red, std::vector<double> green, std::vector<double> blue) {
    w.Begin(ElementCode::ColorMap);
    w.Num(static_cast<double>(red.size()));
    w.Nums(red);
    w.Nums(green);
    w.Nums(blue);
    w.End();
  }
  std::vector<std::string> Draw() {
    ListWriter list;
    list.Header(0);
    list.d.insert(list.d.end(), w.d.begin(), w.d.end());
    scale.plotFlags &= ~kPlotFrame;
    DrawFirstSection(list, scratch, &scale, &rec);
    return LinesStarting(rec, "image");
  }
};

// Data units of n pixels: 400 pixels per unit across, 300 down.
double Across(double n) { return n / 400; }
double Down(double n) { return n / 300; }

TEST(ImageElementsTest, NearestRepeatsSourcePixels) {
  ImageCase c;
  // 2 x 2 levels shown 10 x 10 pixels with its lower left corner at (200, 300).
  c.Image(0, 2, 2, Across(100), Down(100), Across(10), Down(10), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(c.Draw(), (std::vector<std::string>{
                          "image 200,290 10x1 repeat=1,5 1 1 1 1 1 2 2 2 2 2",
                          "image 200,295 10x1 repeat=1,5 3 3 3 3 3 4 4 4 4 4"}));
}

TEST(ImageElementsTest, WholePixelScalingKeepsWholeRepeats) {
  ImageCase c;
  c.Image(2, 1, 3, Across(100), Down(100), Across(10), Down(1), std::string("\x0a\x14\x1e", 3));
  EXPECT_EQ(c.Draw(), (std::vector<std::string>{
                          "image 200.5,299 9x1 repeat=1,1 10 10 10 20 20 20 30 30 30"}));
}

TEST(ImageElementsTest, InterpolatingModes) {
  ImageCase bilinear;
  bilinear.Image(1 << 2, 1, 2, Across(100), Down(100), Across(5), Down(1),
                 std::string("\x00\xff", 2));
  EXPECT_EQ(bilinear.Draw(),
            (std::vector<std::string>{"image 200,299 5x1 repeat=1,1 0 63 127 191 255"}));
  // Bicubic across a step: flat where the neighbourhood is flat, the
  // midpoint halfway, no overshoot beyond the sample range.
  ImageCase bicubic;
  bicubic.Image(3 << 2, 1, 4, Across(100), Down(100), Across(7), Down(1),
                std::string("\x00\x00\xff\xff", 4));
  const std::vector<std::string> lines = bicubic.Draw();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "image 200,299 7x1 repeat=1,1 0 0 0 127 255 255 255");
  // Bilinear over a 2 x 2 image 3 rows high: middle row averages.
  ImageCase rows;
  rows.Image(1 << 2, 2, 2, Across(100), Down(100), Across(2), Down(3),
             std::string("\x00\x00\x64\x64", 4));
  EXPECT_EQ(rows.Draw(), (std::vector<std::string>{"image 200,297 2x1 repeat=1,1 0 0",
                                                   "image 200,298 2x1 repeat=1,1 50 50",
                                                   "image 200,299 2x1 repeat=1,1 100 100"}));
}

TEST(ImageElementsTest, ColourMapAfterTheImageStillApplies) {
  ImageCase c;
  c.Image(0, 1, 4, Across(100), Down(100), Across(4), Down(1), std::string("\x00\x7f\x80\xff", 4));
  c.Map({1, 0}, {0, 0}, {0, 1});
  EXPECT_EQ(c.Draw(), (std::vector<std::string>{
                          "image 200,299 4x1 repeat=1,1 255/0/0 255/0/0 0/0/255 0/0/255"}));
  // Without room for the lookup table the levels stay grey.
  ImageCase small;
  small.scratch.resize(100);
  small.Image(0, 1, 2, Across(100), Down(100), Across(2), Down(1), std::string("\x00\xff", 2));
  small.Map({1, 0}, {0, 0}, {0, 1});
  EXPECT_EQ(small.Draw(), (std::vector<std::string>{"image 200,299 2x1 repeat=1,1 0 255"}));
}

TEST(ImageElementsTest, SixteenBitAndThreePlaneSamples) {
  ImageCase c;
  // Red, green, blue planes of one 16-bit pixel.
  c.Image(1, 1, 1, Across(100), Down(100), Across(1), Down(1),
          std::string("\xff\xff\x01\x01\x00\x00", 6), true);
  EXPECT_EQ(c.Draw(), (std::vector<std::string>{"image 200,299 1x1 repeat=1,1 255/1/0"}));
}

TEST(ImageElementsTest, ClippedImagesStartAtTheFirstVisibleColumn) {
  ImageCase c;
  // Four columns of 10 pixels from x = 80: the frame starts at 100.
  c.Image(0, 1, 4, Across(-20), Down(100), Across(40), Down(1), std::string("\x01\x02\x03\x04", 4));
  const std::vector<std::string> lines = c.Draw();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "image 100,299 20x1 repeat=1,1 3 3 3 3 3 3 3 3 3 3 4 4 4 4 4 4 4 4 4 4");
  // Entirely outside the frame: nothing.
  ImageCase away;
  away.Image(0, 1, 1, Across(-50), Down(100), Across(10), Down(1), "a");
  EXPECT_TRUE(away.Draw().empty());
}

TEST(ImageElementsTest, StronglyZoomedImageNeitherHangsNorVanishes) {
  ImageCase c;
  // 2 x 2 samples stretched over 4e12 x 3e12 pixels around the frame.
  c.Image(0, 2, 2, -5e9, -5e9, 1e10, 1e10, std::string("\x01\x02\x03\x04", 4));
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> lines = c.Draw();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 5.0);
  ASSERT_FALSE(lines.empty());
  // The frame (data 0..1) lies just right of the middle and above it: the
  // first row's second sample.
  EXPECT_EQ(lines.front().substr(0, 35), "image 100,100 401x1 repeat=1,300 2 ");
  // Interpolated rows are computed one by one, still only the visible ones.
  ImageCase smooth;
  smooth.Image(1 << 2, 2, 2, -5e9, -5e9, 1e10, 1e10, std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(smooth.Draw().size(), 300u);
}

TEST(ImageElementsTest, ColormapLookupTable) {
  const double planes[6] = {0.1, 0.9, 0.2, 0.8, 0.3, 1.0};
  const ColorMapView map{planes, 2};
  struct Case {
    double t;
    int r, g, b;
  };
  const Case cases[] = {{-1, 25, 51, 76}, {NAN, 25, 51, 76}, {0.49, 25, 51, 76},
                        {0.5, 230, 204, 255}, {1, 230, 204, 255}, {7, 230, 204, 255}};
  for (const Case& c : cases) {
    uint8_t out[4];
    ColormapLookup(map, c.t, out);
    EXPECT_EQ(out[0], c.r) << c.t;
    EXPECT_EQ(out[1], c.g) << c.t;
    EXPECT_EQ(out[2], c.b) << c.t;
    EXPECT_EQ(out[3], 255);
  }
  uint8_t grey[4];
  ColormapLookup(ColorMapView{nullptr, 0}, 0.5, grey);
  EXPECT_EQ(grey[0], 127);
  ColormapLookup(ColorMapView{nullptr, 0}, NAN, grey);
  EXPECT_EQ(grey[0], 0);
}

TEST(ImageElementsTest, PseudoColourCellsAndGridLines) {
  ImageCase c;
  c.w.Begin(ElementCode::PseudoColor, -1, 0);
  c.w.Style(SolidStyle(), true);
  c.w.Nums({1 | 4, 2, 2, 0.25, 0.75, 0.25, 0.75, 0, 0.2, 0.4, 0.6});
  c.w.End();
  c.Draw();
  EXPECT_EQ(c.rec.lines[2],
            "polyline 200,325 400,325 400,175 200,175 | ls=0 w=0 c=#00000000 fill=#4c4c4cff");
  EXPECT_EQ(LinesStarting(c.rec, "polyline"),
            (std::vector<std::string>{
                "polyline 200,325 400,325 400,175 200,175 | ls=0 w=0 c=#00000000 fill=#4c4c4cff",
                "polyline 200,325 400,325 | ls=_ w=0 c=#0000ffff",
                "polyline 200,175 400,175 | ls=_ w=0 c=#0000ffff",
                "polyline 200,175 200,325 | ls=_ w=0 c=#0000ffff",
                "polyline 400,175 400,325 | ls=_ w=0 c=#0000ffff"}));
  // Matrix coordinates and a colour map; no line style: cells only.
  ImageCase m;
  m.Map({0, 1}, {0, 1}, {1, 0});
  m.w.Begin(ElementCode::PseudoColor, -1, 0);
  PlotStyle none = SolidStyle();
  none.lineStyle = 0;
  m.w.Style(none, true);
  m.w.Nums({2 | 8, 2, 2, 0, 0.5, 0, 0.5, 0, 0, 0.5, 0.5, 0.9, 0.9, 0.9, 0.9});
  m.w.End();
  m.Draw();
  EXPECT_EQ(LinesStarting(m.rec, "polyline"),
            (std::vector<std::string>{
                "polyline 100,400 300,400 300,250 100,250 | ls=0 w=0 c=#00000000 fill=#ffff00ff"}));
}

}  // namespace
}  // namespace qel::test
