// Images and pseudocolour: resampling modes, whole-pixel scaling, clipping,
// colour lookup, strongly zoomed images and pcolor cells.
#include "render/image_elements.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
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

// The width of a recorded image row ("image x,y Vx1 ...").
int RowWidth(const std::string& line) {
  const size_t space = line.find(' ', 6);
  return std::stoi(line.substr(space + 1));
}

TEST(ImageElementsTest, ColumnsFoundOnceDrawAsColumnsFoundForEachSample) {
  // The nearest modes find each device column's source column once for the
  // image where the scratch has room; with only the row buffers' room each
  // sample finds its own. Both must draw the same rows.
  struct Case {
    int flags, rows, columns;
    double x, y, width, height;
    bool sixteen;
  };
  const Case cases[] = {
      {0, 7, 13, Across(100), Down(100), Across(97), Down(31), false},
      {0, 5, 9, Across(300), Down(40), Across(-150), Down(45), false},   // right to left
      {0, 6, 11, Across(-37), Down(20), Across(250), Down(-70), false},  // clipped, upside down
      {0, 5, 9, Across(110), Down(100), Across(123), Down(17), true},
      {1, 4, 6, Across(100), Down(100), Across(61), Down(9), false},     // three planes
      {1, 3, 5, Across(100), Down(100), Across(77), Down(8), true},
      {2, 3, 7, Across(100), Down(100), Across(50), Down(10), false},    // whole pixels
      {2 << 2, 4, 3, Across(120), Down(90), Across(29), Down(13), false},
  };
  for (const Case& k : cases) {
    const int planes = (k.flags & 1) ? 3 : 1;
    std::string samples;
    for (int i = 0; i < planes * k.rows * k.columns * (k.sixteen ? 2 : 1); ++i) {
      samples += static_cast<char>((i * 37 + 11) % 256);
    }
    ImageCase once;
    once.Image(k.flags, k.rows, k.columns, k.x, k.y, k.width, k.height, samples, k.sixteen);
    const std::vector<std::string> expected = once.Draw();
    ASSERT_FALSE(expected.empty()) << k.rows << "x" << k.columns;
    ImageCase each;
    each.scratch.resize(static_cast<size_t>(RowWidth(expected[0]) / 2 + 1));
    each.Image(k.flags, k.rows, k.columns, k.x, k.y, k.width, k.height, samples, k.sixteen);
    EXPECT_EQ(each.Draw(), expected) << k.rows << "x" << k.columns;
  }
  // Through the colour map: each pixel the map's colour of the level that
  // a grey image shows there.
  const std::string levels("\x00\x10\x40\x7f\x80\xc0\xf0\xff\x33\x66\x99\xcc", 12);
  ImageCase grey;
  grey.Image(0, 3, 4, Across(100), Down(100), Across(57), Down(11), levels);
  ImageCase mapped;
  mapped.Image(0, 3, 4, Across(100), Down(100), Across(57), Down(11), levels);
  const std::vector<double> red = {0, 0.25, 0.5, 1}, green = {1, 0.5, 0.25, 0},
                            blue = {0.5, 0.5, 1, 0};
  mapped.Map(red, green, blue);
  std::vector<double> planes = red;
  planes.insert(planes.end(), green.begin(), green.end());
  planes.insert(planes.end(), blue.begin(), blue.end());
  const ColorMapView map{planes.data(), 4};
  std::vector<std::string> expected;
  for (const std::string& line : grey.Draw()) {
    std::string row = line.substr(0, line.find(' ', line.find("repeat=")));
    std::istringstream in(line.substr(row.size()));
    int level;
    while (in >> level) {
      uint8_t rgba[4];
      ColormapLookup(map, level / 255.0, rgba);
      row += " " + std::to_string(rgba[0]) + "/" + std::to_string(rgba[1]) + "/" +
             std::to_string(rgba[2]);
    }
    expected.push_back(row);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(mapped.Draw(), expected);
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
