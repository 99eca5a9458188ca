// erlocus elements and the drawing of the map through a recording output.
#include "plot/error_locus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/recording_output.h"
#include "render/display_list.h"
#include "runtime/figure_painting.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

using ErrorLocusTest = PlotFixture;

TEST_F(ErrorLocusTest, FirstOrderElementAndItsRoot) {
  ASSERT_EQ(Run("erlocus([1 0], 1)"), 0) << host_.err;
  EXPECT_EQ(Line(1), "48 ErrorLocus id=-1 idx=1 n=5: m=1 a=[1 0] M=[1] levels=[] colors=[]");
  // The header takes 5 cells and the element 4 + 5.
  EXPECT_EQ(rt()->drawing.used, 14);
  double xmin, xmax, ymin, ymax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, nullptr, nullptr);
  // The polynomial is s, so the limits must take in its root at 0.
  EXPECT_LE(xmin, 0);
  EXPECT_GE(xmax, 0);
}

// Double matrices are taken as they come: a complex one gives its real
// parts.
TEST_F(ErrorLocusTest, ComplexMatricesGiveTheirRealParts) {
  ASSERT_EQ(Run("erlocus([1 0] + 2i, 1 - 1i)"), 0) << host_.err;
  EXPECT_EQ(Line(1), "48 ErrorLocus id=-1 idx=1 n=5: m=1 a=[1 0] M=[1] levels=[] colors=[]");
}

TEST_F(ErrorLocusTest, LevelsAreSquaredAndColoursPacked) {
  ASSERT_EQ(Run("erlocus([1 2 1], eye(2), [0.5 1], [1 0 0; 0 1 0])"), 0) << host_.err;
  // n = 2, k = 2: N = 4 + 2 + 2 + 1 + 3.
  EXPECT_EQ(Line(1), "48 ErrorLocus id=-1 idx=1 n=12: m=2 a=[1 2 1] M=[1 0 0 1] levels=[0.25 1] "
                     "colors=[255 0 0 0 255 0]");
  EXPECT_EQ(rt()->drawing.used, 5 + 16);
  double xmin, xmax;
  GetSubplotLimits(scale(), &xmin, &xmax, nullptr, nullptr, nullptr, nullptr);
  // Both roots of s^2 + 2 s + 1 lie at -1, so the lower x limit must reach that far.
  EXPECT_LE(xmin, -1);
}

TEST_F(ErrorLocusTest, ArgumentErrors) {
  struct Case {
    const char* source;
    int rc;
  };
  const Case cases[] = {
      {"erlocus([1 2], [1 0; 0 1])", 20},
      {"erlocus([1; 2], 1)", 24},
      {"erlocus([1 2], [1 2])", 20},
      {"erlocus([1 2], 1, [1 2])", 124},
      {"erlocus([1 2], 1, [1 2], [1 0 0])", 20},
      {"erlocus([1 2], 1, [1 2; 3 4], [1 0 0; 0 1 0])", 22},
      {"erlocus([1 2], 1, 1, [1 0])", 21},
      {"erlocus([1 2], [])", 20},
      {"erlocus(1, [])", 0},
      {"erlocus({1}, 1)", 45},
  };
  for (const Case& c : cases) {
    // A fresh list for each case lets the cell count below show what that command alone has added.
    OpenList(1000, 0);
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
    // At most the 5 header cells may be in use: a refused command leaves no element behind, and
    // neither does the constant polynomial of erlocus(1, []), which succeeds.
    EXPECT_LE(rt()->drawing.used, 5) << c.source;
  }
  OpenList(5 + 10, 0);
  EXPECT_EQ(Run("erlocus([1 0], 1)"), 10001);
}

// The rows of a drawn map: pixel row -> the colour triples.
std::map<double, std::vector<std::string>> ImageRows(const test::RecordingOutput& rec) {
  std::map<double, std::vector<std::string>> rows;
  for (const std::string& line : rec.lines) {
    // Other drawing calls are recorded in the same log and are skipped here.
    if (line.rfind("image ", 0) != 0) continue;
    std::istringstream in(line.substr(6));
    std::string point, size, repeat, pixel;
    in >> point >> size >> repeat;
    // The point is written as x,y and the part after the comma is the pixel row. The size and
    // repeat words are read only to reach the pixels behind them.
    const double y = std::stod(point.substr(point.find(',') + 1));
    std::vector<std::string> pixels;
    while (in >> pixel) pixels.push_back(pixel);
    // A second image line at the same row would replace the first one.
    rows[y] = pixels;
  }
  return rows;
}

TEST(ErrorLocusDrawing, FirstOrderMapIsSymmetricAndBlackNearTheRoot) {
  SubplotScale s;
  InitSubplotScale(&s);
  SetSubplotFrame(&s, 0, 200, 0, 100);
  SetSubplotLimits(&s, -3, 1, -1, 1);
  // The polynomial s + 1 has its root at -1, inside the limits. No levels are passed, so the
  // drawer uses its default bands and colours.
  const double p[] = {1, 1};
  const double A[] = {1};
  std::vector<double> scratch(4096);
  test::RecordingOutput rec;
  const ErrorLocusDrawer drawer = ErrorLocusDrawerRecord();
  drawer.draw(p, A, 1, 0, nullptr, nullptr, scratch.data(), static_cast<int64_t>(scratch.size()),
              &s, rec.target(), drawer.data);
  const auto rows = ImageRows(rec);
  ASSERT_GT(rows.size(), 10u);
  double x0, x1, dx, dy;
  PixelToDataX(&s, &x0, &x1);
  PixelDeltaToData(&s, 1, 1, &dx, &dy);
  double pyZero, px;
  const double zero = 0;
  DataToPixel(&s, &zero, &zero, nullptr, 1, &px, &pyZero, nullptr);
  // The axis row is rounded to a whole pixel, because the rows are looked up by exact value and
  // the mirror rows below are counted from it.
  const double py0 = std::floor(pyZero + 0.5);
  ASSERT_TRUE(rows.count(py0));
  const std::vector<std::string>& axis = rows.at(py0);
  EXPECT_GT(std::count(axis.begin(), axis.end(), "0/0/0"), 2);
  for (size_t i = 0; i < axis.size(); ++i) {
    // Entry i of a row is taken as the sample at i pixels from the left edge, so the drawer must
    // give one colour per pixel.
    const double sigma = x0 + static_cast<double>(i) * dx;
    // The distance itself is compared with the band ends, not its square E. At sigma = -1.3 it is
    // 0.3, between 0.1 and 0.5, so the pixel must be 0/0/255.
    const double d = std::fabs(sigma + 1);
    // E = d^2 on the real axis: the bands end at 0.1, 0.5, 1 and 2; pixels
    // within one sample of a band's end are not checked.
    struct Band {
      double upTo;
      const char* colour;
    };
    constexpr Band kBands[] = {{0.1, "0/0/0"},           {0.5, "0/0/255"},
                               {1, "102/102/255"},       {2, "204/204/204"},
                               {1e300, "255/255/255"}};
    double from = 0;
    for (const Band& band : kBands) {
      // The margin of one sample at both ends of a band allows for rounding of the pixel position.
      if (d > from + dx && d < band.upTo - dx) {
        EXPECT_EQ(axis[i], band.colour) << sigma;
      }
      from = band.upTo;
    }
  }
  int pairs = 0;
  for (const auto& [y, pixels] : rows) {
    const double mirror = 2 * py0 - y;
    // The axis row is its own mirror, and a row whose mirror falls outside the image has nothing
    // to be compared with.
    if (y == py0 || !rows.count(mirror)) continue;
    // With real coefficients the measure is the same at s and at its conjugate, so rows at equal
    // distance from the axis must match pixel for pixel.
    EXPECT_EQ(pixels, rows.at(mirror)) << y;
    ++pairs;
  }
  // Each pair is counted from both of its rows, so more than 10 means at least six different
  // pairs. Without this check the loop could pass without comparing anything.
  EXPECT_GT(pairs, 10);
}

TEST(ErrorLocusDrawing, NothingWithoutImageSlotOrScratch) {
  SubplotScale s;
  InitSubplotScale(&s);
  SetSubplotFrame(&s, 0, 200, 0, 100);
  SetSubplotLimits(&s, -3, 1, -1, 1);
  const double p[] = {1, 1};
  const double A[] = {1};
  std::vector<double> scratch(4096);
  test::RecordingOutput rec;
  // Ten scratch cells are too few for this image, while the image slot is still set, so the
  // missing output can only come from the scratch size.
  DrawErlocusElement(p, A, 1, 0, nullptr, nullptr, scratch.data(), 10, &s, rec.target(), nullptr);
  EXPECT_TRUE(rec.lines.empty());
  // Now the scratch is large enough and only the image slot is missing; the drawer has to test it
  // before calling through it.
  rec.output.image = nullptr;
  DrawErlocusElement(p, A, 1, 0, nullptr, nullptr, scratch.data(), 4096, &s, rec.target(), nullptr);
  EXPECT_TRUE(rec.lines.empty());
}

TEST(ErrorLocusDrawing, MeasureAwayFromTheAxis) {
  // p = s^2 + 1 with A = I: at s = i the polynomial vanishes.
  const double p[] = {1, 0, 1};
  const double A[] = {1, 0, 0, 1};
  double work[4];
  EXPECT_NEAR(ErrorLocusMeasure(p, A, 2, 0, 1, work), 0, 1e-12);
  // At s = 3i the polynomial is -9 + 1 = -8, far from zero, so the measure must be clearly
  // positive.
  EXPECT_GT(ErrorLocusMeasure(p, A, 2, 0, 3, work), 1);
  // On the real axis: p(sigma)^2 / (sigma^2 + 1).
  EXPECT_NEAR(ErrorLocusMeasure(p, A, 2, 2, 0, work), 25.0 / 5.0, 1e-12);
}

// A figure painted by the runtime reaches the drawer: the map of an erlocus
// element arrives at the output as image rows.
TEST_F(ErrorLocusTest, FigurePaintingDrawsTheMap) {
  OpenList(20000, 0);
  SetSubplotFrame(scale(), 0, 200, 0, 100);
  SetSubplotLimits(scale(), -3, 1, -1, 1);
  ASSERT_EQ(Run("erlocus([1 1], 1)"), 0) << host_.err;
  test::RecordingOutput rec;
  // The runtime hands user back to the output functions, so both fields must point to the same
  // recorder.
  rt()->drawTarget.out = &rec.output;
  rt()->drawTarget.user = &rec;
  rt()->drawing.instance = 0;
  DrawInstanceFigures(rt(), 0);
  // The recorder is local to this test while the runtime belongs to the fixture, so the pointer is
  // cleared before it can dangle.
  rt()->drawTarget.out = nullptr;
  const auto rows = ImageRows(rec);
  ASSERT_GT(rows.size(), 10u);
  // Near the root -1 on the real axis the map is black.
  bool black = false;
  // Any black pixel will do, since the command may have changed the limits and with them the row
  // on which the root lies.
  for (const auto& [y, pixels] : rows) {
    black = black || std::count(pixels.begin(), pixels.end(), "0/0/0") > 0;
  }
  EXPECT_TRUE(black);
}

}  // namespace
}  // namespace qel::testing
