// Images, pseudocolour cells, colour maps and arrow fields: element
// layouts, sample conversion, argument forms and errors.
#include "plot/images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "render/display_list.h"
#include "render/subplot_scale.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

class ImagesTest : public PlotFixture {
 protected:
  // The first n sample bytes of the image element after the header.
  std::vector<unsigned char> Samples(size_t n) {
    std::vector<unsigned char> out(n);
    std::memcpy(out.data(), list() + Element(1).start + kImageSamplesAt, n);
    return out;
  }
  // The points of curve element i, to 1e-12.
  void ExpectCurve(size_t i, const std::vector<double>& x, const std::vector<double>& y) {
    const test::DisplayListDecoder::Curve c = Curve(i);
    ASSERT_EQ(c.m, static_cast<int32_t>(x.size())) << Line(i);
    for (size_t k = 0; k < x.size(); ++k) {
      EXPECT_NEAR(c.x[k], x[k], 1e-12) << i << " " << k;
      EXPECT_NEAR(c.y[k], y[k], 1e-12) << i << " " << k;
    }
  }
  // True when the line of element 1 begins with the prefix.
  bool FirstBegins(const std::string& prefix) { return Line(1).rfind(prefix, 0) == 0; }
};

TEST_F(ImagesTest, GreyImageOfDoubles) {
  ASSERT_EQ(Run("image(0.5*ones(2,3))"), 0) << host_.err;
  EXPECT_EQ(Line(1), "10 Image8 id=-1 idx=0 n=8: flags=0 rows=2 cols=3 rect=[0 0 3 2] "
                     "samples=[127 127 127 127 127 127]");
  // The last double's bytes after the samples are zero.
  EXPECT_EQ(Samples(8), (std::vector<unsigned char>{127, 127, 127, 127, 127, 127, 0, 0}));
  EXPECT_EQ(rt()->drawing.used, 17);
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  EXPECT_LE(xmin, 0);
  EXPECT_GE(xmax, 3);
}

TEST_F(ImagesTest, SampleKindsModesAndRectangles) {
  ASSERT_EQ(Run("image(uint16([1 2; 3 4]),[0 1 0 1],'e',7)"), 0) << host_.err;
  EXPECT_EQ(Line(1), "11 Image16 id=7 idx=0 n=8: flags=2 rows=2 cols=2 rect=[0 0 1 1] "
                     "samples=[1 2 3 4]");
  EXPECT_EQ(Samples(8), (std::vector<unsigned char>{1, 0, 2, 0, 3, 0, 4, 0}));
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("image([true false],'3')"), 0) << host_.err;
  EXPECT_TRUE(FirstBegins("10 Image8 id=-1 idx=0 n=8: flags=12 rows=1 cols=2 ")) << Line(1);
  EXPECT_EQ(Samples(2), (std::vector<unsigned char>{255, 0}));
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("image(uint8([1 2]),uint8([3 4]),uint8([5 6]),'x')"), 0) << host_.err;
  EXPECT_TRUE(FirstBegins("10 Image8 id=-1 idx=0 n=8: flags=1 rows=1 cols=2 ")) << Line(1);
  EXPECT_EQ(Samples(6), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("A = zeros(1,2,3); A(1,2,3) = 1; image(A)"), 0) << host_.err;
  EXPECT_TRUE(FirstBegins("10 Image8 id=-1 idx=0 n=8: flags=1 rows=1 cols=2 ")) << Line(1);
  EXPECT_EQ(Samples(6), (std::vector<unsigned char>{0, 0, 0, 0, 0, 255}));
}

TEST_F(ImagesTest, SampleConversionIsDefinedForEveryDouble) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(ImageSampleOf(0), 0);
  EXPECT_EQ(ImageSampleOf(1), 255);
  EXPECT_EQ(ImageSampleOf(0.5), 127);
  EXPECT_EQ(ImageSampleOf(std::nan("")), 0);
  EXPECT_EQ(ImageSampleOf(inf), 255);
  EXPECT_EQ(ImageSampleOf(-inf), 0);
  EXPECT_EQ(ImageSampleOf(-0.0), 0);
}

// Doubles outside 0..1 kept the low 8 bits of their samples, so an image
// that strayed a little past its range wrapped into bands (1.01 came out
// black, -0.01 white). They saturate at 0 and 255.
TEST_F(ImagesTest, ImageOfDoublesOutsideTheRangeWrappedIntoBands) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {1.01, 1.5, 2.0, 7.25, 1e300, inf}) EXPECT_EQ(ImageSampleOf(v), 255) << v;
  for (double v : {-0.01, -0.5, -1.0, -1e300, -inf}) EXPECT_EQ(ImageSampleOf(v), 0) << v;
  ASSERT_EQ(Run("image([-0.2 0.2 1.2 2.5])"), 0) << host_.err;
  EXPECT_EQ(Samples(4), (std::vector<unsigned char>{0, 51, 255, 255}));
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
  EXPECT_EQ(Unstyled(1), "12 PseudoColor id=-1 idx=0 n=11: {} flags=0 rows=2 cols=2 x=[] y=[] "
                         "c=[1 2 3 4]");
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("pcolor(1:3, 1:2, [1 2 3; 4 5 6], 'r', 4)"), 0) << host_.err;
  EXPECT_EQ(Unstyled(1), "12 PseudoColor id=4 idx=0 n=18: {} flags=5 rows=2 cols=3 x=[1 2 3] "
                         "y=[1 2] c=[1 2 3 4 5 6]");
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("pcolor(ones(2,3), ones(2,3), [1 2 3; 4 5 6])"), 0) << host_.err;
  EXPECT_EQ(Decoder().At(Element(1), kPseudoColorFlagsAt), 10);
  EXPECT_EQ(Run("pcolor(1:2, 1:2, [1 2 3; 4 5 6])"), 20);
  EXPECT_EQ(Run("pcolor([1 2], [3 4])"), 45);
  EXPECT_EQ(Run("pcolor({1})"), 46);
}

TEST_F(ImagesTest, ColormapSetQueryAndReplace) {
  EXPECT_EQ(Output("M = colormap(); disp(isempty(M))"), "true\n");
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("colormap([])"), 0) << host_.err;
  EXPECT_EQ(Line(1), "13 ColorMap id=-1 idx=-1 n=1: m=0 [] [] []");
  ASSERT_EQ(Run("plot([1 2]); colormap([1 0 0; 0 0.5 1])"), 0) << host_.err;
  // The earlier map is gone; the polyline moved down.
  EXPECT_EQ(Element(1).code, static_cast<int32_t>(ElementCode::Polyline));
  const int64_t map = 5 + 17;
  EXPECT_EQ(Element(2).start, map);
  EXPECT_EQ(Line(2), "13 ColorMap id=-1 idx=-1 n=7: m=2 [1 0] [0 0.5] [0 1]");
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
  const ElementHeader shaft = Element(1);
  EXPECT_EQ(shaft.code, static_cast<int32_t>(ElementCode::Polyline));
  EXPECT_EQ(shaft.id, -1);
  EXPECT_EQ(shaft.index, -1);
  EXPECT_EQ(shaft.n, 13);
  ExpectCurve(1, {1, 1.9}, {1, 1});
  EXPECT_EQ(Element(2).start, 5 + 17);
  ExpectCurve(2, {1.9 - 0.3, 1.9, 1.9 - 0.3}, {1 + 0.15, 1, 1 - 0.15});
  // The zero arrow has no length.
  EXPECT_EQ(Element(3).start, 5 + 36);
  ExpectCurve(3, {2, 2}, {1, 1});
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

// An image under explicit limits sat in a white band: the 4% margin of
// every axis was added around it. An axis whose limits are an image's
// own (automatic or set by the program) now goes without a margin, so
// that the image fills the frame, also after the frame moves; data or
// limits beyond the image bring the margin back. Limits given to `scale`
// after the image hold as they do before it.
TEST_F(ImagesTest, ImageUnderExplicitLimitsSatInAWhiteBand) {
  struct Case {
    const char* source;
    double xmin, xmax, ymin, ymax;  // the data at the frame's edges
  };
  const Case cases[] = {
      {"image(0.5*ones(2,3))", 0, 3, 0, 2},
      {"scale([0 2 0 2]); image(ones(2), [0 2 0 2])", 0, 2, 0, 2},
      {"scale([0 2 0 2]); image(ones(2), [2 0 2 0])", 0, 2, 0, 2},
      // A curve past the image widens x: its margin (a 48th of the range each
  // side) is back; y stays.
      {"image(ones(2), [0 2 0 2]); plot([0 4], [0 1])", -1.0 / 12, 4 + 1.0 / 12, 0, 2},
      // Limits wider than the image along x.
      {"scale([-1 3 0 2]); image(ones(2), [0 2 0 2])", -1 - 1.0 / 12, 3 + 1.0 / 12, 0, 2},
      {"image(ones(2), [0 2 0 2]); scale([-1 3 0 2])", -1 - 1.0 / 12, 3 + 1.0 / 12, 0, 2},
      // The image's own limits given after it: the scale's kind took the
      // image's fill away, and a band of 2% lay round it.
      {"image(rand(40, 40)); scale([0 40 0 40])", 0, 40, 0, 40},
      {"image(ones(2), [0 2 0 2]); scale('linlin', [0 2 0 2])", 0, 2, 0, 2},
      {"image(ones(2), [0 2 0 2]); scale([0 2 0 2]); scale([0 2 0 2])", 0, 2, 0, 2},
      {"scale([0 40 0 40]); image(rand(40, 40))", 0, 40, 0, 40},
  };
  for (const Case& c : cases) {
    rt()->drawing.used = 0;
    ResetSubplotScale(scale(), true);
    ASSERT_EQ(Run(c.source), 0) << c.source << ": " << host_.err;
    for (int moved = 0; moved < 2; ++moved) {
      if (moved) SetSubplotFrame(scale(), 10, 300, 20, 250);
      double xmin, xmax, ymin, ymax;
      PixelToDataX(scale(), &xmin, &xmax);
      PixelToDataY(scale(), &ymin, &ymax);
      EXPECT_NEAR(xmin, c.xmin, 1e-9) << c.source << (moved ? " moved" : "");
      EXPECT_NEAR(xmax, c.xmax, 1e-9) << c.source << (moved ? " moved" : "");
      EXPECT_NEAR(ymin, c.ymin, 1e-9) << c.source << (moved ? " moved" : "");
      EXPECT_NEAR(ymax, c.ymax, 1e-9) << c.source << (moved ? " moved" : "");
    }
  }
}

// An image under automatic limits with a line over it computed from the
// same limits (x = -2:0.05:2, whose last value lies a few units in the
// last place past 2) stood in 5-pixel white bands: the line moved the
// limits by that rounding and gave the axis its margin back. Data that
// reach the image's edge up to such rounding, before the image or after
// it, leave the image filling the frame.
TEST_F(ImagesTest, ImageWithALineOverItStoodInWhiteBands) {
  const char* const sources[] = {
      "x = -2:0.1:2; image(ones(3), [-2 2 -2 2]); plot(x, sin(x))",
      "x = -2:0.1:2; plot(x, sin(x)); image(ones(3), [-2 2 -2 2])",
      "x = -2:0.1:2; image(ones(3), [-2 2 -2 2]); plot(x, 2 * x / max(x))",
  };
  for (const char* source : sources) {
    rt()->drawing.used = 0;
    ResetSubplotScale(scale(), true);
    ASSERT_EQ(Run(source), 0) << source << ": " << host_.err;
    double xmin, xmax, ymin, ymax;
    PixelToDataX(scale(), &xmin, &xmax);
    PixelToDataY(scale(), &ymin, &ymax);
    EXPECT_NEAR(xmin, -2, 1e-9) << source;
    EXPECT_NEAR(xmax, 2, 1e-9) << source;
    EXPECT_NEAR(ymin, -2, 1e-9) << source;
    EXPECT_NEAR(ymax, 2, 1e-9) << source;
  }
}

}  // namespace
}  // namespace qel::testing
