// Images, pseudocolour cells, colour maps and arrow fields: element
// layouts, sample conversion, argument forms and errors.
#include "plot/images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "render/display_list.h"
#include "render/subplot_scale.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

class ImagesTest : public PlotFixture {
 protected:
  void ExpectList(int64_t at, const std::vector<double>& expected, int skipFrom = -1,
                  int skipTo = -1) {
    for (size_t i = 0; i < expected.size(); ++i) {
      if (static_cast<int>(i) >= skipFrom && static_cast<int>(i) < skipTo) continue;
      EXPECT_NEAR(list()[at + static_cast<int64_t>(i)], expected[i], 1e-12) << "position " << i;
    }
  }
  std::vector<unsigned char> Bytes(int64_t at, size_t n) {
    std::vector<unsigned char> out(n);
    std::memcpy(out.data(), list() + at, n);
    return out;
  }
};

TEST_F(ImagesTest, GreyImageOfDoubles) {
  ASSERT_EQ(Run("image(0.5*ones(2,3))"), 0) << host_.err;
  ExpectList(5, {10, -1, 0, 8, 0, 2, 3, 0, 0, 3, 2});
  EXPECT_EQ(Bytes(16, 8), (std::vector<unsigned char>{127, 127, 127, 127, 127, 127, 0, 0}));
  EXPECT_EQ(rt()->drawing.used, 17);
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  EXPECT_LE(xmin, 0);
  EXPECT_GE(xmax, 3);
}

TEST_F(ImagesTest, SampleKindsModesAndRectangles) {
  ASSERT_EQ(Run("image(uint16([1 2; 3 4]),[0 1 0 1],'e',7)"), 0) << host_.err;
  ExpectList(5, {11, 7, 0, 8, 2, 2, 2, 0, 0, 1, 1});
  EXPECT_EQ(Bytes(16, 8), (std::vector<unsigned char>{1, 0, 2, 0, 3, 0, 4, 0}));
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("image([true false],'3')"), 0) << host_.err;
  ExpectList(5, {10, -1, 0, 8, 12, 1, 2});
  EXPECT_EQ(Bytes(16, 2), (std::vector<unsigned char>{255, 0}));
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("image(uint8([1 2]),uint8([3 4]),uint8([5 6]),'x')"), 0) << host_.err;
  ExpectList(5, {10, -1, 0, 8, 1, 1, 2});
  EXPECT_EQ(Bytes(16, 6), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("A = zeros(1,2,3); A(1,2,3) = 1; image(A)"), 0) << host_.err;
  ExpectList(5, {10, -1, 0, 8, 1, 1, 2});
  EXPECT_EQ(Bytes(16, 6), (std::vector<unsigned char>{0, 0, 0, 0, 0, 255}));
}

TEST_F(ImagesTest, SampleConversionIsDefinedForEveryDouble) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(ImageSampleOf(0), 0);
  EXPECT_EQ(ImageSampleOf(1), 255);
  EXPECT_EQ(ImageSampleOf(0.5), 127);
  EXPECT_EQ(ImageSampleOf(2), 255);   // trunc(511.8) = 511, low byte 255
  EXPECT_EQ(ImageSampleOf(-1), 1);    // -255 wraps to 1
  EXPECT_EQ(ImageSampleOf(std::nan("")), 0);
  EXPECT_EQ(ImageSampleOf(inf), 255);
  EXPECT_EQ(ImageSampleOf(-inf), 0);
  EXPECT_EQ(ImageSampleOf(1e300), 0);
}

TEST_F(ImagesTest, ImageErrors) {
  struct Case {
    const char* source;
    int rc;
  };
  const Case cases[] = {
      {"image(ones(2),[0 1 0])", 21},
      {"image(int8([1 2]))", 45},
      {"image(ones(2,2,2))", 21},
      {"image(ones(2),ones(2),ones(3))", 20},
      {"image(ones(2),ones(2),uint8(ones(2)))", 45},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
    EXPECT_EQ(rt()->drawing.used, 0) << c.source;
  }
  OpenList(5 + 11, 0);
  EXPECT_EQ(Run("image(ones(2,3))"), 10001);
}

TEST_F(ImagesTest, Pseudocolor) {
  ASSERT_EQ(Run("pcolor([1 2; 3 4])"), 0) << host_.err;
  ExpectList(5, {12, -1, 0, 11, 0, 0, 0, 0, 0, 2, 2, 1, 2, 3, 4}, 4, 8);
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("pcolor(1:3, 1:2, [1 2 3; 4 5 6], 'r', 4)"), 0) << host_.err;
  ExpectList(5, {12, 4, 0, 18, 0, 0, 0, 0, 5, 2, 3, 1, 2, 3, 1, 2, 1, 2, 3, 4, 5, 6}, 4, 8);
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("pcolor(ones(2,3), ones(2,3), [1 2 3; 4 5 6])"), 0) << host_.err;
  EXPECT_EQ(list()[5 + 8], 10);
  EXPECT_EQ(Run("pcolor(1:2, 1:2, [1 2 3; 4 5 6])"), 20);
  EXPECT_EQ(Run("pcolor([1 2], [3 4])"), 45);
  EXPECT_EQ(Run("pcolor({1})"), 46);
}

TEST_F(ImagesTest, ColormapSetQueryAndReplace) {
  EXPECT_EQ(Output("M = colormap(); disp(isempty(M))"), "true\n");
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("colormap([])"), 0) << host_.err;
  ExpectList(5, {13, -1, -1, 1, 0});
  ASSERT_EQ(Run("plot([1 2]); colormap([1 0 0; 0 0.5 1])"), 0) << host_.err;
  // The earlier map is gone; the polyline moved down.
  EXPECT_EQ(list()[5], 1);
  const int64_t map = 5 + 17;
  ExpectList(map, {13, -1, -1, 7, 2, 1, 0, 0, 0.5, 0, 1});
  EXPECT_EQ(rt()->drawing.used, map + 11);
  EXPECT_EQ(Output("M = colormap(); disp(isequal(M, [1 0 0; 0 0.5 1]))"), "true\n");
  EXPECT_EQ(Run("colormap([0 0 2])"), 103);
  EXPECT_EQ(Run("colormap([0 0 NaN])"), 103);
  EXPECT_EQ(Run("colormap([0 0])"), 21);
  EXPECT_EQ(rt()->drawing.used, map + 11);
}

TEST_F(ImagesTest, QuiverArrows) {
  ASSERT_EQ(Run("quiver([1 0], [0 0])"), 0) << host_.err;
  // One row: dy takes dx = 1; g = 1, F = 0.9, head 0.3.
  ExpectList(5, {1, -1, -1, 13}, 0, 0);
  ExpectList(5 + 12, {2, 1, 1.9, 1, 1});
  ExpectList(5 + 17 + 12, {3, 1.9 - 0.3, 1.9, 1.9 - 0.3, 1 + 0.15, 1, 1 - 0.15});
  // The zero arrow has no length.
  ExpectList(5 + 36 + 12, {2, 2, 2, 1, 1});
  EXPECT_EQ(rt()->drawing.used, 5 + 72);
  for (double v : std::vector<double>(list() + 5, list() + 5 + 72)) EXPECT_TRUE(std::isfinite(v));
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("quiver(zeros(2), zeros(2))"), 0) << host_.err;
  for (int64_t i = 0; i < rt()->drawing.used; ++i) EXPECT_TRUE(std::isfinite(list()[i]));
  EXPECT_EQ(Run("quiver(1:3, 1:2, ones(2), ones(2))"), 20);
  EXPECT_EQ(Run("quiver(ones(2), ones(3))"), 20);
  OpenList(5 + 40, 0);
  EXPECT_EQ(Run("quiver([1 1], [1 1])"), 10001);
  EXPECT_EQ(rt()->drawing.used, 5 + 36);
}

}  // namespace
}  // namespace qel::testing
