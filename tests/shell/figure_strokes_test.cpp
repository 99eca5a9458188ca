// How a figure's strokes come out in the window, in the PNG copy and on
// paper: dash patterns along whole curves, the faces of printed surfaces,
// and the page's edge.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "tests/shell/shown_figure.h"

namespace qel::testing {
namespace {

// The pictures of one application at a time.
class FigureStrokesTest : public ::testing::Test {
 protected:
  // One of the pictures of a figure: the window's, the copy's or a page's
  // (printed from a window of `size`, 1600 x 1200 dots).
  struct Picture {
    const char* what;
    enum Kind { kScreen, kCopy, kPaper } kind;
    QSize size;
  };
  QImage Take(const Picture& p) {
    switch (p.kind) {
      case Picture::kScreen: return shown_.Screen(p.size);
      case Picture::kCopy: return shown_.CopiedPng(p.size);
      case Picture::kPaper: return shown_.Printed(p.size, QSize(1600, 1200));
    }
    return QImage();
  }

  ShownFigure shown_;
};

std::string OneCurve(const std::string& draw) {
  return "title \"Strokes\"\nfunctions {@\nfunction drawIt\n" + draw +
         "\n@}\nfigure \"Curve\"\ndraw drawIt\n";
}

int64_t CountPixels(const QImage& image, const std::function<bool(QColor)>& ink) {
  int64_t n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += ink(image.pixelColor(x, y)) ? 1 : 0;
  }
  return n;
}

bool Blue(QColor c) { return c.blue() > 150 && c.red() < 100 && c.green() < 100; }

// A dashed, dotted or dash-dot curve of points a few pixels apart came out
// solid in the window, in the PNG copy and on paper, as if drawn '_': each
// segment, shorter than a dash, started the pattern again. (The SVG copy
// was right.) The curve now shows its pattern's gaps whatever the spacing
// of its points: its ink is a part of the solid curve's, as that of the
// same curve through 11 points is.
TEST_F(FigureStrokesTest, PatternedCurvesOfClosePointsWereDrawnSolid) {
  const Picture pictures[] = {
      {"640 x 480", Picture::kScreen, QSize(640, 480)},
      {"400 x 300", Picture::kScreen, QSize(400, 300)},
      {"the PNG copy", Picture::kCopy, QSize(640, 480)},
      {"paper", Picture::kPaper, QSize(640, 480)},
  };
  struct Pattern {
    char style;
    double most;  // of the solid curve's ink, at most
  };
  const Pattern patterns[] = {{'-', 0.8}, {':', 0.6}, {'!', 0.8}};
  for (const char* points : {"0:1:10", "0:0.05:10"}) {
    for (const Picture& picture : pictures) {
      const std::string curve = std::string("x = ") + points + ";\nplot(x, sin(x / 2), 'b";
      ASSERT_NO_FATAL_FAILURE(shown_.Load(OneCurve(curve + "_');")));
      const int64_t solid = CountPixels(Take(picture), &Blue);
      ASSERT_GT(solid, 300) << picture.what;
      for (const Pattern& p : patterns) {
        ASSERT_NO_FATAL_FAILURE(shown_.Load(OneCurve(curve + p.style + "');")));
        const int64_t patterned = CountPixels(Take(picture), &Blue);
        EXPECT_LT(patterned, p.most * solid)
            << "'" << p.style << "' through " << points << " in " << picture.what << ": "
            << patterned << " of " << solid;
        EXPECT_GT(patterned, solid / 5) << "'" << p.style << "' through " << points << " in "
                                        << picture.what;
      }
    }
  }
}

// Print Preview showed the figure's white background past the page's edge,
// over the grey around the page: the figures' background was painted over
// twice the figure's size, as the window's is. A page's painting keeps to
// the figure's place on it, whatever the device holds beyond the page.
TEST_F(FigureStrokesTest, PreviewPaintedWhitePastThePagesEdge) {
  ASSERT_NO_FATAL_FAILURE(shown_.Load(OneCurve("x = 0:0.1:10;\nplot(x, sin(x));")));
  const QColor grey(0x80, 0x80, 0x80);
  for (const QSize window : {QSize(640, 480), QSize(400, 300), QSize(300, 500)}) {
    (void)shown_.Screen(window);
    // A device larger than the page: the preview's widget around it.
    QImage device(QSize(1600, 1600), QImage::Format_RGB32);
    const int dotsPerMetre = static_cast<int>(std::lround(kPrintResolution / 0.0254));
    device.setDotsPerMeterX(dotsPerMetre);
    device.setDotsPerMeterY(dotsPerMetre);
    device.fill(grey);
    const QRect page(0, 0, 1200, 1000);
    shown_.View()->PaintPrintedPage(&device, page);
    const PaperLayout paper = FitFigureOnPaper(PrintedFigureSize(window), page.size());
    const QRect place(paper.corner, paper.size);
    int64_t outside = 0, inside = 0;
    for (int y = 0; y < device.height(); ++y) {
      for (int x = 0; x < device.width(); ++x) {
        const bool painted = device.pixelColor(x, y) != grey;
        (place.contains(x, y) ? inside : outside) += painted ? 1 : 0;
      }
    }
    const std::string at = std::to_string(window.width()) + " x " + std::to_string(window.height());
    EXPECT_GT(inside, place.width() * place.height() / 2) << at;
    EXPECT_EQ(outside, 0) << at;
  }
}

}  // namespace
}  // namespace qel::testing
