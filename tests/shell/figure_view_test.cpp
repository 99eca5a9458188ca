// The figure view offscreen with examples/point.zv: painting from the back
// buffer against a golden image, dragging the point with QTest, keys, the
// wheel, the middle button, printing to a PDF and copying to the clipboard.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QPaintEngine>
#include <QPainter>
#include <QPicture>
#include <QPrinter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "engine/value/arg_check.h"
#include "engine/value/numeric_array.h"
#include "engine/value/saved_value.h"
#include "engine/value/value_stack.h"
#include "render/subplot_scale.h"
#include "runtime/figure_options.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_selection.h"
#include "runtime/value_store.h"
#include "runtime/zv_loading.h"
#include "shell/figure_view.h"
#include "shell/gui_runtime_host.h"
#include "shell/shell_document.h"
#include "shell/svg_picture.h"
#include "tests/shell/shell_test_support.h"
#include "tests/shell/text_recording_device.h"

namespace qel::testing {
namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;

class FigureViewTest : public ::testing::Test {
 protected:
  // The application the view shows.
  virtual std::string Application() { return ReadExample("point.zv"); }
  void SetUp() override {
    EnsureApplication();
    ASSERT_NE(host_.runtime, nullptr);
    text_ = Application();
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host_.runtime, {.name = "point.zv", .sourceName = "point.zv",
                                  .text = text_.data(),
                                  .length = static_cast<int32_t>(text_.size())}, &id, nullptr,
                                  nullptr),
              0);
    ASSERT_EQ(id, 0);
    document_.AfterLoading();
    view_ = std::make_unique<FigureView>(&host_, &document_, &dialogs_);
    // The pinned figure font of the golden images.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    view_->SetFigureFont(font);
    view_->resize(kWidth, kHeight);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    view_->RepaintNow();
  }
  void TearDown() override { view_.reset(); }

  // The first element of the variable's real value (NaN without one).
  double Value(const char* name) {
    RuntimeHeader* rt = host_.runtime;
    int32_t id = -1;
    if (FindNameTableId(RuntimeNames(rt), name, -1, &id) != 0) return std::nan("");
    int32_t cells = 0;
    uint64_t* data = nullptr;
    if (GetStoredValue(RuntimeStore(rt), 0, 0, id, &cells, &data) != 0 || data == nullptr ||
        PushSavedValue(RuntimeEngine(rt), data) != 0) {
      return std::nan("");
    }
    int32_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    double v = std::nan("");
    if (GetRealMatrix(RuntimeEngine(rt), 0, &rows, &cols, &re, &im) == 0 && rows * cols > 0) {
      v = re[0];
    }
    DropValues(RuntimeEngine(rt), 0, 1);
    return v;
  }
  QPoint Pixel(double x, double y) {
    double px = 0, py = 0;
    DataToPixel(&FindInstance(host_.runtime, 0)->subplots[0].scale, &x, &y, nullptr, 1, &px, &py,
                nullptr);
    return QPoint(static_cast<int>(std::lround(px)), static_cast<int>(std::lround(py)));
  }
  // Whether the picture has a pixel other than white within two rows of
  // the data point's pixel and `across` columns to either side of it.
  bool InkNear(const QImage& picture, double x, double y, int across = 0) {
    const QPoint at = Pixel(x, y);
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -across; dx <= across; ++dx) {
        if (picture.pixel(at.x() + dx, at.y() + dy) != qRgb(255, 255, 255)) return true;
      }
    }
    return false;
  }

  ScriptedDialogs dialogs_;
  GuiRuntimeHost host_{kDefaultMemMin, kDefaultMemMax, &dialogs_};
  ShellDocument document_{&host_, &dialogs_};
  std::string text_;
  std::unique_ptr<FigureView> view_;
};

TEST_F(FigureViewTest, PaintsTheFiguresIntoABackBufferOfTheViewSize) {
  const QImage& buffer = view_->BackBuffer();
  EXPECT_EQ(buffer.size(), QSize(kWidth, kHeight));
  EXPECT_EQ(buffer.devicePixelRatio(), 1.0);
  // The figure area is drawn: more than one colour.
  EXPECT_NE(buffer.pixel(5, 5), buffer.pixel(Pixel(0.5, 0.5)));
  EXPECT_TRUE(MatchesGolden(buffer, "point_start.png", false, 0.01));
}

// A paint over axes of unchanged limits, ticks, font and size finds every
// label's measures kept from the paint before, and gives the same picture
// as that paint, which measured them through the text shaper; a drag step
// of the point measures no text either.
TEST_F(FigureViewTest, RepaintsOfUnchangedAxesMeasureNoTextAgain) {
  const QImage first = view_->BackBuffer().copy();
  const size_t measured = view_->MeasuredTexts().KeptTexts();
  EXPECT_GT(measured, 5u);
  view_->RepaintNow();
  EXPECT_EQ(view_->BackBuffer(), first);
  EXPECT_EQ(view_->MeasuredTexts().KeptTexts(), measured);
  QTest::mousePress(view_.get(), Qt::LeftButton, Qt::NoModifier, Pixel(0.5, 0.5));
  QTest::mouseMove(view_.get(), Pixel(0.6, 0.4));
  QTest::mouseRelease(view_.get(), Qt::LeftButton, Qt::NoModifier, Pixel(0.6, 0.4));
  view_->RepaintNow();
  EXPECT_EQ(view_->MeasuredTexts().KeptTexts(), measured);
}

// Figures of many texts and ticks: four subplots with titles, axis labels
// of characters the figure font may lack, custom ticks, log axes and a
// legend.
class KeptAxesTest : public FigureViewTest {
 protected:
  std::string Application() override {
    return "init subplots(sprintf('A\\tB\\nC\\tD'))\n"
           "figure \"A\"\ndraw drawA()\nfigure \"B\"\ndraw drawB()\n"
           "figure \"C\"\ndraw drawC()\nfigure \"D\"\ndraw drawD()\n"
           "functions {@\nfunction drawA()\n  plot(1:10, (1:10).^2);\n"
           "  title('Squares \u2026'); label('t [\u00b5s]', '\u2212height');\n"
           "function drawB()\n  scale('loglog');\n  plot([0.1 1 10], [0.01 1 100], 'o');\n"
           "  ticks('x', [0.1 1 10], sprintf('0.1\\none\\nten'));\n"
           "function drawC()\n  plot([-250000 250000], [1e-7 3e-7]);\n  legend('line');\n"
           "function drawD()\n  scale([0 1 0 1]);\n  plot(0.5, 0.5, 'x');\n  label('', 'y');\n@}\n";
  }
};

// The groups of calls of the axes are kept from the paint that drew them
// and made again by later paints (their lines in one list, their texts
// from glyphs laid out once): every picture is the one drawn anew.
TEST_F(KeptAxesTest, RepaintsFromKeptGroupsAreThePicturesDrawnAnew) {
  // Paints at another size keep the groups of that size only: the paint
  // back at the first size draws its axes anew.
  view_->resize(kWidth + 40, kHeight);
  for (int32_t paint = 0; paint < kKeptGroupPaints; ++paint) view_->RepaintNow();
  view_->resize(kWidth, kHeight);
  view_->RepaintNow();
  const QImage drawn = view_->BackBuffer().copy();
  EXPECT_GE(view_->KeptGroups().KeptGroups(), 8u);  // four subplots' axes and margins
  for (int paint = 0; paint < 2; ++paint) {  // made again, then from the steps made
    view_->RepaintNow();
    EXPECT_EQ(view_->BackBuffer(), drawn) << paint;
  }
}

TEST_F(FigureViewTest, DraggingThePointChangesTheValueStoreAndThePicture) {
  const QPoint start = Pixel(0.5, 0.5);
  const QPoint end = Pixel(0.8, 0.2);
  QTest::mousePress(view_.get(), Qt::LeftButton, Qt::NoModifier, start);
  EXPECT_TRUE(view_->Dragging());
  QTest::mouseMove(view_.get(), end);
  EXPECT_NEAR(Value("x"), 0.8, 0.01);
  EXPECT_NEAR(Value("y"), 0.2, 0.01);
  QTest::mouseRelease(view_.get(), Qt::LeftButton, Qt::NoModifier, end);
  EXPECT_FALSE(view_->Dragging());
  QTest::qWait(1);  // the paint
  EXPECT_TRUE(MatchesGolden(view_->BackBuffer(), "point_dragged.png", false, 0.01));
  // The key r puts the point back in the middle.
  QTest::keyClick(view_.get(), 'r');
  EXPECT_DOUBLE_EQ(Value("x"), 0.5);
  EXPECT_DOUBLE_EQ(Value("y"), 0.5);
}

// Undo only moved the history: the window kept showing the dragged point
// (on axes laid out again) until it was resized.
TEST_F(FigureViewTest, UndoKeptShowingTheDraggedPoint) {
  QTest::mousePress(view_.get(), Qt::LeftButton, Qt::NoModifier, Pixel(0.5, 0.5));
  QTest::mouseMove(view_.get(), Pixel(0.8, 0.2));
  QTest::mouseRelease(view_.get(), Qt::LeftButton, Qt::NoModifier, Pixel(0.8, 0.2));
  QTest::qWait(1);
  ASSERT_TRUE(MatchesGolden(view_->BackBuffer(), "point_dragged.png", false, 0.01));
  view_->Undo();
  QTest::qWait(1);  // the paint
  EXPECT_DOUBLE_EQ(Value("x"), 0.5);
  EXPECT_TRUE(MatchesGolden(view_->BackBuffer(), "point_start.png", false, 0.01));
  view_->Redo();
  QTest::qWait(1);
  EXPECT_TRUE(MatchesGolden(view_->BackBuffer(), "point_dragged.png", false, 0.01));
  // The undo key of the figure does the same.
  QTest::keyClick(view_.get(), 'z');
  QTest::qWait(1);
  EXPECT_TRUE(MatchesGolden(view_->BackBuffer(), "point_start.png", false, 0.01));
}

TEST_F(FigureViewTest, MiddleButtonDragsAsLeftWithShift) {
  QTest::mousePress(view_.get(), Qt::MiddleButton, Qt::NoModifier, Pixel(0.5, 0.5));
  EXPECT_TRUE(view_->Dragging());
  QTest::mouseRelease(view_.get(), Qt::MiddleButton, Qt::NoModifier, Pixel(0.5, 0.5));
  EXPECT_FALSE(view_->Dragging());
}

TEST_F(FigureViewTest, PressOnNothingStartsNoGestureAndArrowsReachTheRuntime) {
  QTest::mousePress(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  QTest::mouseRelease(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_EQ(Value("x"), 0.5);
  QTest::keyClick(view_.get(), Qt::Key_Left);  // the default figure keys; nothing breaks
  EXPECT_EQ(Value("x"), 0.5);
}

TEST_F(FigureViewTest, CursorTableCoversTheRuntimeCodes) {
  EXPECT_EQ(CursorShapeOf(0), Qt::ArrowCursor);
  EXPECT_EQ(CursorShapeOf(8), Qt::ArrowCursor);
  EXPECT_EQ(CursorShapeOf(1), Qt::PointingHandCursor);
  EXPECT_EQ(CursorShapeOf(14), Qt::SizeVerCursor);
  EXPECT_FALSE(CursorShapeOf(15).has_value());
  EXPECT_FALSE(CursorShapeOf(-1).has_value());
}

TEST_F(FigureViewTest, PrintingToAPdfGivesAPageAndTheWindowIsLaidOutAgain) {
  QTemporaryDir dir;
  const QString path = dir.filePath("figure.pdf");
  // The print commands' printer works at about 300 dpi, three times a
  // screen's pixels, as the print output's layout unit of 24 expects.
  PrinterHandle made = MakeFigurePrinter();
  ASSERT_NE(made, nullptr);
  QPrinter& printer = *made;
  EXPECT_EQ(printer.resolution(), 300);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  EXPECT_EQ(printer.resolution(), 300);
  view_->PrintPage(&printer);
  QFile pdf(path);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const QByteArray bytes = pdf.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF"));
  EXPECT_TRUE(bytes.contains("/Type /Page\n") || bytes.contains("/Type /Page\r") ||
              bytes.contains("/Type /Page "));
  // The next paint lays the figure out for the window again.
  view_->RepaintNow();
  EXPECT_TRUE(MatchesGolden(view_->BackBuffer(), "point_start.png", false, 0.01));
  // The print command goes through the dialog interface.
  dialogs_.printAnswer = false;
  view_->Print();
  ASSERT_FALSE(dialogs_.log.empty());
  EXPECT_EQ(dialogs_.log.back(), "print");
}

// A blue capital H beside a red circle marker.
class PrintedMarkerTest : public FigureViewTest {
 protected:
  std::string Application() override {
    return "title \"Marker\"\n"
           "functions {@\n"
           "function drawMarker\n"
           "  scale([0 10 0 10]);\n"
           "  text(2, 5, 'H', Color=[0 0 1]);\n"
           "  plot(8, 5, 'ro');\n"
           "@}\n"
           "figure \"Marker\"\n"
           "draw drawMarker\n";
  }
  // The marker's width over the letter's height, both in pixels of ink.
  static double MarkerOverLetter(const QImage& image) {
    int redLeft = image.width(), redRight = -1, blueTop = image.height(), blueBottom = -1;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 150 && c.green() < 100 && c.blue() < 100) {
          redLeft = std::min(redLeft, x);
          redRight = std::max(redRight, x);
        } else if (c.blue() > 150 && c.red() < 100 && c.green() < 100) {
          blueTop = std::min(blueTop, y);
          blueBottom = std::max(blueBottom, y);
        }
      }
    }
    if (redRight < 0 || blueBottom < 0) return 0;
    return static_cast<double>(redRight - redLeft + 1) / (blueBottom - blueTop + 1);
  }
};

// The printer's layout unit was three times the screen's and its text
// about four times the pixels of the screen's 11-pixel font; its markers
// stayed 8 dots across, specks a quarter of their size beside the text.
TEST_F(PrintedMarkerTest, PrintedMarkersWereSpecksBesideTheirText) {
  const double screen = MarkerOverLetter(view_->BackBuffer());
  ASSERT_GT(screen, 0.5);
  QImage page(1200, 900, QImage::Format_RGB32);
  const int dotsPerMetre = static_cast<int>(std::lround(kPrintResolution / 0.0254));
  page.setDotsPerMeterX(dotsPerMetre);
  page.setDotsPerMeterY(dotsPerMetre);
  page.fill(Qt::white);
  view_->PaintPrintedPage(&page, page.rect());
  const double printed = MarkerOverLetter(page);
  EXPECT_GT(printed, 0.6 * screen) << "screen " << screen << ", printed " << printed;
  EXPECT_LT(printed, 1.5 * screen) << "screen " << screen << ", printed " << printed;
}

// A plot with a handler (its frame highlighted on the screen) beside a
// note whose text ends near the right edge of the window.
class PrintedPageTest : public FigureViewTest {
 protected:
  std::string Application() override {
    return "title \"Paper\"\n"
           "variable y = 1.5\n"
           "define LINE = _auto\n"
           "init subplots(sprintf('Plot\\tNote'))\n"
           "functions {@\n"
           "function drawPlot(y)\n"
           "  scale([0 4 0 3]);\n"
           "  plot([0 4], [y y], 'b', id=LINE);\n"
           "function drawNote\n"
           "  text(sprintf('Phase margin 100.3 degrees\\nat 0.75 rad/s'));\n"
           "@}\n"
           "figure \"Plot\"\n"
           "draw drawPlot(y)\n"
           "mousedrag LINE y = _y1\n"
           "figure \"Note\"\n"
           "draw drawNote\n";
  }
  // The picture Edit/Copy puts on the clipboard.
  void CopiedPicture(QImage* image) {
    QGuiApplication::clipboard()->clear();
    view_->Copy();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    *image = qvariant_cast<QImage>(data->imageData()).convertToFormat(QImage::Format_RGB32);
  }
  static bool Dark(QColor c) { return c.red() < 110 && c.green() < 110 && c.blue() < 110; }
  static bool Red(QColor c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; }
  // Columns [x0, x1) of the box of dark pixels within columns [from, to).
  static std::pair<int, int> DarkColumns(const QImage& image, int from, int to) {
    int x0 = to, x1 = from;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = from; x < to; ++x) {
        if (Dark(image.pixelColor(x, y))) {
          x0 = std::min(x0, x);
          x1 = std::max(x1, x + 1);
        }
      }
    }
    return {x0, x1};
  }
  // The longest run of frame-coloured pixels going up from the frame's
  // bottom edge inside columns [from, to): a major tick with the edge.
  static int LongestTickRun(const QImage& image, int from, int to, int bottom,
                            bool (*ink)(QColor)) {
    int longest = 0;
    for (int x = from; x < to; ++x) {
      int run = 0;
      for (int y = bottom; y >= 0 && ink(image.pixelColor(x, y)); --y) ++run;
      longest = std::max(longest, run);
    }
    return longest;
  }
  // The lowest row of the frame: the last row with a long run of ink in
  // columns [from, to).
  static int FrameBottom(const QImage& image, int from, int to, bool (*ink)(QColor)) {
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
      int count = 0;
      for (int x = from; x < to; ++x) count += ink(image.pixelColor(x, y)) ? 1 : 0;
      if (count > (to - from) / 2) bottom = y;
    }
    return bottom;
  }
};

// A printed page showed the window, not the figure: the grey window
// background, the red frame of the interactive subplot, the figure
// stretched over the portrait page, ticks a few dots long, and a printer
// font so much larger than the screen's beside the layout that text the
// window shows whole ran off the page. The page now holds the window's
// figure drawn larger by one factor, white, without the marks. (A window
// of at least the first window's pixels: a smaller one is laid out larger
// for the page.)
TEST_F(PrintedPageTest, PrintedPageWasTheWindowStretchedOverThePage) {
  constexpr int kWindowWidth = 800, kWindowHeight = 400;
  view_->resize(kWindowWidth, kWindowHeight);
  view_->RepaintNow();
  const QImage& screen = view_->BackBuffer();
  const int screenBottom = FrameBottom(screen, 60, 250, &Red);
  ASSERT_GT(screenBottom, 0) << "the screen highlights the plot's frame";
  const int screenTick = LongestTickRun(screen, 60, 250, screenBottom, &Red);
  const auto screenText = DarkColumns(screen, kWindowWidth / 2, kWindowWidth);
  ASSERT_LT(screenText.second, kWindowWidth - 2) << "the screen shows the note whole";
  const double* screenOuter = FindInstance(host_.runtime, 0)->subplots[0].scale.outerRect;
  const double screenAspect =
      (screenOuter[1] - screenOuter[0]) / std::fabs(screenOuter[3] - screenOuter[2]);

  // A portrait page at the printer's resolution, twice as wide as the
  // window is high.
  QImage page(4 * kWindowWidth / 2 * 2, 3 * kWindowWidth, QImage::Format_RGB32);
  const int dotsPerMetre = static_cast<int>(std::lround(kPrintResolution / 0.0254));
  page.setDotsPerMeterX(dotsPerMetre);
  page.setDotsPerMeterY(dotsPerMetre);
  page.fill(Qt::white);
  view_->PaintPrintedPage(&page, page.rect());
  const PaperLayout paper =
      FitFigureOnPaper(QSize(kWindowWidth, kWindowHeight), page.size());
  ASSERT_DOUBLE_EQ(paper.scale, 4);
  ASSERT_EQ(paper.corner, QPoint(0, (page.height() - 4 * kWindowHeight) / 2));

  // The subplots laid out for the page keep the window's shape.
  const double* outer = FindInstance(host_.runtime, 0)->subplots[0].scale.outerRect;
  EXPECT_NEAR((outer[1] - outer[0]) / std::fabs(outer[3] - outer[2]), screenAspect, 0.01);
  // White paper where the window shows its background, no red frame,
  // nothing drawn outside the figure's place.
  for (const QPoint p : {QPoint(5, 5), QPoint(kWindowWidth / 2, kWindowHeight / 2),
                         QPoint(5, kWindowHeight - 5), QPoint(kWindowWidth - 5, 5)}) {
    EXPECT_EQ(screen.pixelColor(p), QColor(0xE5, 0xE5, 0xE5)) << p.x() << "," << p.y();
    EXPECT_EQ(page.pixelColor(paper.corner + 4 * p), QColor(Qt::white)) << p.x() << "," << p.y();
  }
  int red = 0, outside = 0;
  const QRect place(paper.corner, paper.size);
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) {
      const QColor c = page.pixelColor(x, y);
      if (Red(c)) ++red;
      if (c != QColor(Qt::white) && !place.contains(x, y)) ++outside;
    }
  }
  EXPECT_EQ(red, 0);
  EXPECT_EQ(outside, 0);
  // The ticks and the text keep their size beside the figure.
  const int left = paper.corner.x();
  const int bottom = FrameBottom(page, left + 4 * 60, left + 4 * 250, &Dark);
  ASSERT_GT(bottom, 0);
  const int tick = LongestTickRun(page, left + 4 * 60, left + 4 * 250, bottom, &Dark);
  EXPECT_GE(tick, 0.8 * 4 * screenTick) << "screen " << screenTick << ", printed " << tick;
  EXPECT_LE(tick, 1.25 * 4 * screenTick) << "screen " << screenTick << ", printed " << tick;
  const auto text = DarkColumns(page, left + 4 * kWindowWidth / 2, page.width());
  const double width = text.second - text.first, screenWidth = screenText.second - screenText.first;
  EXPECT_GT(width, 0.85 * 4 * screenWidth) << "screen " << screenWidth << ", printed " << width;
  EXPECT_LT(text.second, left + 4 * kWindowWidth - 4) << "the note ends inside the figure";
}

// A print preview records the page and shows it smaller: the figure's
// lines kept their printed width in the preview's pixels (pens that a
// transform does not scale), so at a quarter size every frame and curve
// was a bar four times too thick beside the text. The page's pens now
// scale with it: the preview's frame is as thin as the page's, scaled.
TEST_F(PrintedPageTest, PreviewedPageHadLinesFourTimesTooThick) {
  constexpr int kWindowWidth = 600, kWindowHeight = 300;
  view_->resize(kWindowWidth, kWindowHeight);
  view_->RepaintNow();
  const QRect pageRect(0, 0, 4 * kWindowWidth, 3 * kWindowWidth);
  QPicture recorded;
  view_->PaintPrintedPage(&recorded, pageRect);
  QImage page(pageRect.size(), QImage::Format_RGB32);
  page.fill(Qt::white);
  {
    QPainter painter(&page);
    recorded.play(&painter);
  }
  QImage preview(pageRect.size() / 4, QImage::Format_RGB32);
  preview.fill(Qt::white);
  {
    QPainter painter(&preview);
    painter.scale(0.25, 0.25);
    recorded.play(&painter);
  }
  // The thickness of the plot frame's bottom edge: the fewest dark rows at
  // and above the lowest row of the frame in the columns around x (some
  // hold a tick).
  const auto thickness = [](const QImage& image, int x) {
    const int bottom = FrameBottom(image, x - 10, x + 10, &Dark);
    int rows = image.height();
    for (int column = x - 10; column < x + 10; ++column) {
      int run = 0;
      for (int y = bottom; y >= 0 && Dark(image.pixelColor(column, y)); --y) ++run;
      rows = std::min(rows, run);
    }
    return std::pair<int, int>(bottom, rows);
  };
  const auto [pageBottom, pageRows] = thickness(page, pageRect.width() / 4);
  const auto [previewBottom, previewRows] = thickness(preview, pageRect.width() / 16);
  ASSERT_GT(pageBottom, 0);
  ASSERT_GT(previewBottom, 0);
  ASSERT_GE(pageRows, 3) << "the page's frame is drawn four times wider than the screen's";
  EXPECT_LE(previewRows, 2) << "page " << pageRows << " rows, preview " << previewRows;
}

TEST_F(FigureViewTest, CopyPutsSvgAndPngOnTheClipboard) {
  QGuiApplication::clipboard()->clear();
  view_->Copy();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasImage());
  const QImage image = qvariant_cast<QImage>(data->imageData());
  EXPECT_GT(image.width(), 10);
  const QByteArray svg = data->data("image/svg+xml");
  EXPECT_TRUE(svg.contains("<svg")) << svg.left(200).toStdString();
  // The window's layout comes back.
  view_->RepaintNow();
  EXPECT_TRUE(MatchesGolden(view_->BackBuffer(), "point_start.png", false, 0.01));
}

// With no subplot selected the copy holds the whole figure: it was laid
// out at 95% of the window in a picture of the window's size, a blank band
// of 5% at its right and bottom. The picture is now the figure edge to
// edge: the plot's frame reaches as far right and down as in the window.
TEST_F(PrintedPageTest, CopiedPictureHadABlankBandAtTheRightAndBottom) {
  const QImage screen = view_->BackBuffer().convertToFormat(QImage::Format_RGB32);
  QImage image;
  ASSERT_NO_FATAL_FAILURE(CopiedPicture(&image));
  ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
  // The frame's bottom row and right column, from its edges: highlighted
  // on the screen, plain in the copy.
  auto frameCorner = [](const QImage& picture, bool (*ink)(QColor)) {
    const QImage turned = picture.transformed(QTransform().rotate(90));
    return QPoint(picture.width() - 1 - FrameBottom(turned, 20, picture.height() - 20, ink),
                  FrameBottom(picture, 20, picture.width() / 2 - 20, ink));
  };
  const QPoint window = frameCorner(screen, &Red), copied = frameCorner(image, &Dark);
  ASSERT_GT(window.y(), kHeight / 2);
  EXPECT_GE(copied.x(), window.x() - 4) << "window " << window.x() << ", copy " << copied.x();
  EXPECT_GE(copied.y(), window.y() - 4) << "window " << window.y() << ", copy " << copied.y();
}

// Edit/Copy kept the red frame of the interactive subplot (and would keep
// the other marks of the interaction) that the printed page had already
// dropped. The copy is now drawn as on paper: the plot's frame black, no
// red anywhere, the whole figure as with a subplot selected.
TEST_F(PrintedPageTest, CopiedPictureKeptTheRedInteractionFrame) {
  ASSERT_GT(FrameBottom(view_->BackBuffer(), 60, 250, &Red), 0) << "the screen highlights it";
  auto redPixels = [](const QImage& picture) {
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) count += Red(picture.pixelColor(x, y)) ? 1 : 0;
    }
    return count;
  };
  for (const bool selected : {false, true}) {
    if (selected) (void)SetSubplotSelection(host_.runtime, 0, 1u, false);
    QImage image;
    ASSERT_NO_FATAL_FAILURE(CopiedPicture(&image));
    EXPECT_EQ(redPixels(image), 0) << (selected ? "the selected plot" : "the figure");
    EXPECT_GT(FrameBottom(image, 20, image.width() / 4, &Dark), 0)
        << (selected ? "the selected plot" : "the figure") << " keeps a black frame";
  }
}

// The 5 x 5 grid of small subplots of tests/e2e/small_subplots.zv in a
// 600 x 400 view, printed on a portrait A4 page at the printer's resolution.
class PrintedSmallSubplotsTest : public FigureViewTest {
 protected:
  static constexpr QSize kView{600, 400};
  static constexpr QSize kA4{2480, 3508};
  std::string Application() override { return ReadExample("../tests/e2e/small_subplots.zv"); }
  // The numbers printed left of subplot k's frame (its y tick labels) and
  // below it (its x tick labels); the frame is the page's, moved by the
  // figure's corner on the page.
  static void CountNumbers(const std::vector<TextRecordingDevice::Text>& texts,
                           const SubplotScale& s, QPoint corner, int* y, int* x) {
    *y = *x = 0;
    const QRectF outer(QPointF(s.outerRect[0], s.outerRect[2]) + corner,
                       QPointF(s.outerRect[1], s.outerRect[3]) + corner);
    const QRectF frame(QPointF(s.frame[0], s.frame[2]) + corner,
                       QPointF(s.frame[1], s.frame[3]) + corner);
    for (const auto& t : texts) {
      bool number = false;
      (void)t.text.toDouble(&number);
      if (!number || !outer.contains(t.box.center())) continue;
      if (t.box.right() <= frame.left()) ++*y;
      if (t.box.top() >= frame.bottom()) ++*x;
    }
  }
};

// On paper the subplots' smaller text comes out a few per cent taller beside
// its frame than on the screen (whole pixel sizes: 9 screen pixels where
// 9.46 fit, 39 dots where 39.1 fit), and the exponentials' labels 10 and
// 20, 61 dots apart, fell short of a text height and the gap (62 dots):
// each printed "20" alone where the screen shows "10 20". Every axis now
// shows at least two numbers on the page, as on the screen, in frames three
// text heights tall on a figure as wide as the page.
TEST_F(PrintedSmallSubplotsTest, PrintedExponentialsShowedOneNumber) {
  view_->resize(kView);
  view_->RepaintNow();
  TextRecordingDevice page(kA4, kPrintResolution);
  view_->PaintPrintedPage(&page, QRect(QPoint(0, 0), kA4));
  const PaperLayout paper = FitFigureOnPaper(kView, kA4);
  EXPECT_EQ(paper.size.width(), kA4.width()) << "the figure is as wide as the page";
  const InstanceRecord* r = FindInstance(host_.runtime, 0);
  for (int k = 0; k < 25; ++k) {
    const SubplotScale& s = r->subplots[k].scale;
    EXPECT_NEAR(s.outerRect[1] - s.outerRect[0], kA4.width() / 5.0, 1) << "subplot " << k + 1;
    EXPECT_GE(std::fabs(s.frame[3] - s.frame[2]), 3 * std::fabs(s.charHeight))
        << "subplot " << k + 1;
    int y = 0, x = 0;
    CountNumbers(page.Texts(), s, paper.corner, &y, &x);
    EXPECT_GE(y, 2) << "y numbers of subplot " << k + 1;
    EXPECT_GE(x, 2) << "x numbers of subplot " << k + 1;
  }
}

// Two plots side by side, the left one with a note that runs far past its
// frame (the screen cuts it there), in a 400 x 300 window.
class CopiedFigureTest : public PrintedPageTest {
 protected:
  std::string Application() override {
    return "title \"Copies\"\n"
           "init subplots(sprintf('Left\\tRight'))\n"
           "functions {@\n"
           "function drawLeft\n"
           "  scale([0 1 0 1]);\n"
           "  plot([0 1], [0 1]);\n"
           "  text(0.7, 0.5, 'a note that runs far past the frame of its plot');\n"
           "function drawRight\n"
           "  scale([0 1 0 1]);\n"
           "  plot([0 1], [1 0]);\n"
           "@}\n"
           "figure \"Left\"\n"
           "draw drawLeft\n"
           "figure \"Right\"\n"
           "draw drawRight\n";
  }
  // The box of the pixels that are not white.
  static QRect InkBox(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixelColor(x, y) != QColor(Qt::white)) box |= QRect(x, y, 1, 1);
      }
    }
    return box;
  }
};

// Edit/Copy's SVG declared the copy's size but drew the figure at three
// quarters of it in its top-left corner (recorded at the screen's 96 dpi,
// played on a 72-dpi SVG page), and without a clip: the note the screen
// cuts at its subplot's edge ran on into the next plot. The SVG now draws
// at the size it declares, as the PNG beside it does, and keeps the
// screen's clip around the note.
TEST_F(CopiedFigureTest, SvgCopyWasDrawnAtThreeQuartersWithoutTheScreensClip) {
  QGuiApplication::clipboard()->clear();
  view_->Copy();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  const QImage png = qvariant_cast<QImage>(data->imageData()).convertToFormat(QImage::Format_RGB32);
  const QByteArray svg = data->data("image/svg+xml");
  ASSERT_EQ(png.size(), QSize(kWidth, kHeight));
  QSvgRenderer renderer(svg);
  ASSERT_TRUE(renderer.isValid()) << svg.left(300).toStdString();
  EXPECT_EQ(renderer.defaultSize(), png.size());
  EXPECT_EQ(renderer.viewBoxF(), QRectF(0, 0, kWidth, kHeight));
  QImage drawn(png.size(), QImage::Format_RGB32);
  drawn.fill(Qt::white);
  {
    QPainter painter(&drawn);
    renderer.render(&painter);
  }
  // The figure reaches as far right and down in the SVG as in the PNG.
  const QRect pngInk = InkBox(png), svgInk = InkBox(drawn);
  ASSERT_GT(pngInk.right(), kWidth * 9 / 10);
  EXPECT_NEAR(svgInk.right(), pngInk.right(), 3);
  EXPECT_NEAR(svgInk.bottom(), pngInk.bottom(), 3);
  EXPECT_NEAR(svgInk.left(), pngInk.left(), 3);

  // The note lies in a clip no wider than the left plot's subplot (a text
  // the program places shows whole inside its subplot, past the frame
  // where it must).
  view_->RepaintNow();
  const double* outer = FindInstance(host_.runtime, 0)->subplots[0].scale.outerRect;
  bool found = false;
  for (const SvgClippedText& t : SvgTextsWithTheirClips(svg)) {
    if (!t.text.startsWith(QStringLiteral("a note"))) continue;
    found = true;
    ASSERT_FALSE(t.clips.empty()) << "the note is drawn without a clip";
    for (const QRectF& clip : t.clips) {
      EXPECT_LE(clip.right(), std::max(outer[0], outer[1]) + 1);
      EXPECT_GE(clip.left(), std::min(outer[0], outer[1]) - 1);
    }
  }
  EXPECT_TRUE(found) << svg.toStdString();
}

// Edit/Copy of a figure of several subplots kept the window's grey
// background around and between them (one plot alone, and every printed
// page, were white). The PNG and the SVG are now white there, as printed.
TEST_F(CopiedFigureTest, PngCopyOfSeveralSubplotsKeptTheGreyBackground) {
  const QImage& screen = view_->BackBuffer();
  const QPoint corner(3, 3), between(kWidth / 2, kHeight - 3);
  ASSERT_EQ(screen.pixelColor(corner), QColor(0xE5, 0xE5, 0xE5));
  QImage png;
  ASSERT_NO_FATAL_FAILURE(CopiedPicture(&png));
  EXPECT_EQ(png.pixelColor(corner), QColor(Qt::white));
  EXPECT_EQ(png.pixelColor(between), QColor(Qt::white));
  const QByteArray svg = QGuiApplication::clipboard()->mimeData()->data("image/svg+xml");
  EXPECT_FALSE(svg.contains("#e5e5e5")) << svg.toStdString();
}

// Images and pseudocolour cells on paper, red in a one-colour map: the
// image covers its frame as the cells beside it cover theirs, on the page
// and on a page shown smaller than its dots (a print preview).
class PrintedImageTest : public FigureViewTest {
 protected:
  std::string Application() override {
    return "title \"Images\"\n"
           "init subplots(sprintf('Image\\tCells'))\n"
           "functions {@\n"
           "function drawImage()\n"
           "  colormap([1 0 0; 1 0 0]);\n"
           "  image(0.5 * ones(8, 12));\n"
           "function drawCells()\n"
           "  colormap([1 0 0; 1 0 0]);\n"
           "  pcolor(ones(8, 12));\n"
           "@}\n"
           "figure \"Image\"\ndraw drawImage()\n"
           "figure \"Cells\"\ndraw drawCells()\n";
  }
  // The red pixels of each half of `page`.
  static void CountRed(const QImage& page, int64_t* left, int64_t* right) {
    *left = *right = 0;
    for (int y = 0; y < page.height(); ++y) {
      for (int x = 0; x < page.width(); ++x) {
        const QColor c = page.pixelColor(x, y);
        if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
          ++(x < page.width() / 2 ? *left : *right);
        }
      }
    }
  }
};

TEST_F(PrintedImageTest, PagesShowImagesAsTheScreenDoes) {
  int64_t screenImage = 0, screenCells = 0;
  CountRed(view_->BackBuffer(), &screenImage, &screenCells);
  ASSERT_GT(screenCells, 1000);
  ASSERT_GT(screenImage, screenCells / 2);
  // Pages at the printer's resolution and four times it, shown whole or
  // smaller (the page recorded as a preview records it, then played
  // scaled and smoothed as a preview plays it).
  struct Case {
    QSize page;
    double shown;
  };
  for (const Case c : {Case{QSize(1200, 900), 1}, Case{QSize(2480, 3508), 1},
                       Case{QSize(2480, 3508), 0.388}, Case{QSize(1200, 900), 0.5},
                       Case{QSize(4800, 3600), 0.1}}) {
    const QSize shownSize(static_cast<int>(c.page.width() * c.shown),
                          static_cast<int>(c.page.height() * c.shown));
    QImage page(shownSize, QImage::Format_RGB32);
    const int dotsPerMetre = static_cast<int>(std::lround(kPrintResolution / 0.0254));
    page.setDotsPerMeterX(dotsPerMetre);
    page.setDotsPerMeterY(dotsPerMetre);
    page.fill(Qt::white);
    if (c.shown == 1) {
      view_->PaintPrintedPage(&page, page.rect());
    } else {
      QPicture recorded;
      view_->PaintPrintedPage(&recorded, QRect(QPoint(0, 0), c.page));
      QPainter painter(&page);
      painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      painter.scale(c.shown, c.shown);
      recorded.play(&painter);
    }
    int64_t image = 0, cells = 0;
    CountRed(page, &image, &cells);
    const std::string at = std::to_string(c.page.width()) + " x " +
                           std::to_string(c.page.height()) + " shown at " +
                           std::to_string(c.shown);
    EXPECT_GT(cells, 1000) << at;
    // The image covers its frame as the cells cover theirs.
    EXPECT_GT(image, cells / 2) << at;
  }
}

// The gallery's control example: eight plots with margins' text.
class PrintedControlTest : public FigureViewTest {
 protected:
  std::string Application() override { return ReadExample("control.zv"); }
  // The texts of the page printed from a window of `size` on portrait A4.
  std::vector<QString> PrintedTexts(QSize size) {
    view_->resize(size);
    view_->RepaintNow();
    TextRecordingDevice page(QSize(2480, 3508), kPrintResolution);
    view_->PaintPrintedPage(&page, QRect(0, 0, 2480, 3508));
    std::vector<QString> texts;
    for (const auto& t : page.Texts()) texts.push_back(t.text);
    return texts;
  }
};

// Printing from a small window put the window's squeezed layout on the
// page, drawn larger: titles cut to "Ga..." and "Gain margi...", though the
// page had room for them. A small window's figure is now laid out for the
// page as the first window's is: the same texts as printed from a window
// of 640 x 480, of the same shape, none of them shortened.
TEST_F(PrintedControlTest, PrintingFromASmallWindowPrintedItsSqueezedLayout) {
  const std::vector<QString> first = PrintedTexts(QSize(kInitialViewWidth, kInitialViewHeight));
  const auto hasMargin = [](const std::vector<QString>& texts) {
    return std::any_of(texts.begin(), texts.end(), [](const QString& t) {
      return t.startsWith(QStringLiteral("Gain margin ")) && !t.endsWith(QStringLiteral("..."));
    });
  };
  ASSERT_TRUE(hasMargin(first));
  for (const QSize small : {QSize(400, 300), QSize(200, 150)}) {
    const std::vector<QString> printed = PrintedTexts(small);
    EXPECT_TRUE(hasMargin(printed)) << small.width() << " x " << small.height();
    EXPECT_EQ(printed, first) << small.width() << " x " << small.height();
  }
  EXPECT_EQ(PrintedFigureSize(QSize(400, 300)), QSize(640, 480));
  EXPECT_EQ(PrintedFigureSize(QSize(1024, 768)), QSize(1024, 768));
}

TEST_F(FigureViewTest, FigureFontCommandUsesTheDialog) {
  QFont chosen(QStringLiteral("DejaVu Serif"));
  chosen.setPixelSize(14);
  dialogs_.font = chosen;
  QFont seen;
  QObject::connect(view_.get(), &FigureView::figureFontChanged, [&seen](const QFont& f) { seen = f; });
  view_->ChooseFigureFont();
  EXPECT_EQ(view_->FigureFont(), chosen);
  EXPECT_EQ(seen, chosen);
}

// Counts the wheel notches its handler receives in n.
// A long line that a key moves: the draw handler writes the list again,
// most likely in the same place, with other values under the same element,
// and the view, which knows a line it painted by its place and the lists'
// change stamp, must not take the moved line for the one it kept.
class MovingLineTest : public FigureViewTest {
 protected:
  std::string Application() override {
    return "title \"Moving line\"\n"
           "variable p = 0.25\n"
           "functions {@\n"
           "function drawLine(p)\n"
           "  scale([0 1 0 1]);\n"
           "  plot((0:4999) / 4999, p + zeros(1, 5000));\n"
           "@}\n"
           "figure \"L\"\n"
           "draw drawLine(p)\n"
           "keydown \"up\" p = 0.75\n";
  }
};

TEST_F(MovingLineTest, ALineMovedByAKeyIsPaintedWhereItNowLies) {
  view_->RepaintNow();  // painted again unchanged: its summary is kept
  const QImage before = view_->BackBuffer().copy();
  EXPECT_TRUE(InkNear(before, 0.5, 0.25));
  EXPECT_FALSE(InkNear(before, 0.5, 0.75));
  QTest::keyClick(view_.get(), Qt::Key_Up);
  EXPECT_EQ(Value("p"), 0.75);
  view_->RepaintNow();
  view_->RepaintNow();
  const QImage after = view_->BackBuffer();
  EXPECT_FALSE(InkNear(after, 0.5, 0.25));
  EXPECT_TRUE(InkNear(after, 0.5, 0.75));
}

// A long line that stays while a key moves a marker over it, and a key
// that changes one of its values (inside a block of points whose extents
// the view keeps): a redraw that writes the same values
// again keeps the line's summary (its data stamp), one that changes a
// single value must show it, and so must undo and redo of that step.
class MarkerOverLineTest : public FigureViewTest {
 protected:
  std::string Application() override {
    return "title \"Marker over a line\"\n"
           "variable x y mx\n"
           "init (x, y, mx) = makeData()\n"
           "functions {@\n"
           "function (x, y, mx) = makeData()\n"
           "  x = (0:199999) / 199999;\n"
           "  y = 0.25 + zeros(1, 200000);\n"
           "  mx = 0.2;\n"
           "function drawFigure(x, y, mx)\n"
           "  scale([0 1 0 1]);\n"
           "  plot(x, y);\n"
           "  plot(mx, 0.5, 'o');\n"
           "function y = spike(y)\n"
           "  y(100009) = 0.9;\n"
           "@}\n"
           "figure \"M\"\n"
           "draw drawFigure(x, y, mx)\n"
           "keydown \"right\" mx = mx + 0.2\n"
           "keydown \"s\" y = spike(y)\n";
  }
  // The line at 0.25, and the spike up to 0.9 at its middle or not (two
  // pixels to either side of the point).
  void ExpectLine(bool spike) {
    view_->RepaintNow();
    const QImage& picture = view_->BackBuffer();
    EXPECT_TRUE(InkNear(picture, 0.1, 0.25, 2));
    EXPECT_TRUE(InkNear(picture, 0.9, 0.25, 2));
    EXPECT_EQ(InkNear(picture, 100008.0 / 199999, 0.8, 2), spike);
  }
};

TEST_F(MarkerOverLineTest, AValueChangedUnderAKeptLineIsShownAndUndoneWithIt) {
  ExpectLine(false);
  QTest::keyClick(view_.get(), Qt::Key_Right);  // the marker moves, the line stays
  EXPECT_NEAR(Value("mx"), 0.4, 1e-12);
  ExpectLine(false);
  EXPECT_EQ(view_->KeptLines().KeptLines(), 1u);
  QTest::keyClick(view_.get(), 's');
  ExpectLine(true);
  QTest::keyClick(view_.get(), Qt::Key_Right);
  ExpectLine(true);
  view_->Undo();
  ExpectLine(true);
  view_->Undo();
  ExpectLine(false);
  view_->Redo();
  ExpectLine(true);
  QTest::keyClick(view_.get(), Qt::Key_Right);
  ExpectLine(true);
  EXPECT_NEAR(Value("mx"), 0.6, 1e-12);
}

// A long line whose values a key changes (one value, two swapped, the row
// turned by half) or keeps (a marker moved, two equal values swapped): a
// changed line is read again and shown as it now is, a kept one keeps its
// summary (no line is summarised again).
class ChangedLineTest : public FigureViewTest {
 protected:
  std::string Application() override {
    return "title \"Changed line\"\n"
           "variable x y mx\n"
           "init (x, y, mx) = makeData()\n"
           "functions {@\n"
           "function (x, y, mx) = makeData()\n"
           "  x = (0:199999) / 199999;\n"
           "  y = 0.25 + zeros(1, 200000);\n"
           "  y(50001) = 0.9;\n"
           "  mx = 0.1;\n"
           "function drawFigure(x, y, mx)\n"
           "  scale([0 1 0 1]);\n"
           "  plot(x, y);\n"
           "  plot(mx, 0.5, 'o');\n"
           "function y = one(y)\n"
           "  y(150001) = 0.9;\n"
           "function y = swap(y)\n"
           "  y([50001 150001]) = y([150001 50001]);\n"
           "function y = turn(y)\n"
           "  y = y([100001:end, 1:100000]);\n"
           "@}\n"
           "figure \"C\"\n"
           "draw drawFigure(x, y, mx)\n"
           "keydown \"right\" mx = mx + 0.1\n"
           "keydown \"o\" y = one(y)\n"
           "keydown \"w\" y = swap(y)\n"
           "keydown \"p\" y = turn(y)\n";
  }
};

TEST_F(ChangedLineTest, ChangedValuesAreShownAndKeptOnesKeepTheSummary) {
  struct Step {
    int key;
    bool spikeA, spikeB;  // the spike up to 0.9 at x = 0.25 (value 50001), 0.75 (150001)
    bool kept;            // the line's summary kept
  };
  const Step steps[] = {
      {Qt::Key_Right, true, false, true}, {'W', false, true, false}, {'P', true, false, false},
      {'O', true, true, false},           {Qt::Key_Right, true, true, true},
      {'W', true, true, true},  // equal values swapped: the same row
  };
  const double a = 50000.0 / 199999, b = 150000.0 / 199999;
  view_->RepaintNow();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    const int64_t made = view_->KeptLines().MadeLines();
    QTest::keyClick(view_.get(), static_cast<Qt::Key>(step.key));
    view_->RepaintNow();
    view_->RepaintNow();
    const QImage& picture = view_->BackBuffer();
    EXPECT_TRUE(InkNear(picture, 0.1, 0.25, 2));
    EXPECT_EQ(InkNear(picture, a, 0.8, 2), step.spikeA);
    EXPECT_EQ(InkNear(picture, b, 0.8, 2), step.spikeB);
    EXPECT_EQ(view_->KeptLines().MadeLines() == made, step.kept);
    EXPECT_EQ(view_->KeptLines().KeptLines(), 1u);
  }
  EXPECT_NEAR(Value("mx"), 0.3, 1e-12);
}

// An application that draws the line (x, y) made by `data` (QEL lines
// setting x and y) in the unit square.
std::string UnitSquareLine(const char* data) {
  return std::string("variable x y\n"
                     "init (x, y) = makeData()\n"
                     "functions {@\n"
                     "function (x, y) = makeData()\n") +
         data +
         "function drawFigure(x, y)\n"
         "  scale([0 1 0 1]);\n"
         "  plot(x, y);\n"
         "@}\n"
         "figure \"L\"\n"
         "draw drawFigure(x, y)\n";
}

// A long line that the screen draws from its data maps no pixels, so the
// pool keeps no room for them: it grows to hold the list alone. Room for
// the pixels took as much of the block again as the line.
class LongLineTest : public FigureViewTest {
 protected:
  std::string Application() override {
    return UnitSquareLine("  x = (0:399999) / 399999;\n  y = 0.25 + x / 2;\n");
  }
};

TEST_F(LongLineTest, PoolOfALineDrawnFromItsDataHeldRoomForItsPixels) {
  const double list = 2 * 400000 * 8.0;
  EXPECT_LE(host_.runtime->poolRegionSize, 1.25 * list + 4 * 1048576.0) << host_.blockSize;
  view_->RepaintNow();
  EXPECT_TRUE(InkNear(view_->BackBuffer(), 0.5, 0.5));
  EXPECT_TRUE(InkNear(view_->BackBuffer(), 0.9, 0.7));
}

// A long line whose x turns back is no line of columns the screen draws
// from its data: its pixels are mapped in the pool, which grows for them
// at the paint that finds it lacking, and the figure is drawn again.
class TurningLineTest : public FigureViewTest {
 protected:
  std::string Application() override {
    return UnitSquareLine(
        "  x = [(0:199999), (199999:-1:0)] / 199999;\n"
        "  y = [0.25 + zeros(1, 200000), 0.75 + zeros(1, 200000)];\n");
  }
};

TEST_F(TurningLineTest, ALineTheScreenMapsIsDrawnOnceThePoolHasItsRoom) {
  for (int paint = 0; paint < 2; ++paint) {
    const QImage& picture = view_->BackBuffer();
    for (double x : {0.1, 0.5, 0.9}) {
      EXPECT_TRUE(InkNear(picture, x, 0.25)) << x;
      EXPECT_TRUE(InkNear(picture, x, 0.75)) << x;
    }
    view_->RepaintNow();
  }
}

class WheelViewTest : public FigureViewTest {
 protected:
  std::string Application() override {
    return "title \"Wheel\"\n"
           "variable n = 0\n"
           "figure \"W\"\n"
           "draw scale([0 1 0 1])\n"
           "mousescroll n = n + _dy\n";
  }
  void Turn(int angle) {
    const QPointF at = Pixel(0.5, 0.5);
    QWheelEvent event(at, view_->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view_.get(), &event);
  }
};

TEST_F(WheelViewTest, ANotchAwayFromTheUserIsMinusOneAndHalfNotchesAddUp) {
  Turn(120);  // away from the user
  EXPECT_EQ(Value("n"), -1);
  Turn(60);
  EXPECT_EQ(Value("n"), -1);
  Turn(60);
  EXPECT_EQ(Value("n"), -2);
  Turn(-240);  // two notches towards the user
  EXPECT_EQ(Value("n"), 0);
}

// 700,000 random points in a non-dumpable variable, drawn as two marker
// plots split by a mask, and a key that appends 100,000 more: at the
// default MemMax the first key failed ("Variable too large for the Undo
// buffer"), every growth having given the whole half of the block to the
// region that ran out (the engine's took the room the store then needed).
// Areas that run out for a request of known size grow by what it needs.
class GrowingPointsTest : public FigureViewTest {
 protected:
  std::string Application() override {
    return "variable _nondumpable X\nvariable n = 0\ninit (X, n) = makeData()\n"
           "functions {@\nfunction (X, n) = makeData()\n  X = rand(2, 700000);\n"
           "  n = size(X, 2);\n\nfunction (X, n) = grow(X)\n  X = [X, rand(2, 100000)];\n"
           "  n = size(X, 2);\n\nfunction drawFigure(X)\n  m = X(1, :) < 0.5;\n"
           "  plot(X(1, m), X(2, m), '.');\n  plot(X(1, ~m), X(2, ~m), '.');\n@}\n"
           "figure \"points\"\ndraw drawFigure(X)\nkeydown \"a\" (X, n) = grow(X)\n";
  }
};

TEST_F(GrowingPointsTest, KeysAppendPointsUnderTheDefaultMemMax) {
  EXPECT_EQ(Value("n"), 700000);
  for (double n : {800000.0, 900000.0}) {
    QTest::keyClick(view_.get(), 'a');
    view_->RepaintNow();
    EXPECT_EQ(Value("n"), n) << host_.blockSize;
  }
  EXPECT_LE(host_.blockSize, kDefaultMemMax);
}

// The view's 20 ms timer woke the program fifty times a second whether or
// not the application had anything to do when idle. It runs only while the
// application has idle handlers and idle processing is on.
TEST(FigureViewIdleTimer, RunsOnlyWhileTheApplicationHasIdleProcessing) {
  EnsureApplication();
  struct Case {
    const char* application;
    bool running;  // after the load and the first runs
  };
  const Case cases[] = {
      {"figure \"F\"\ndraw scale([0 1 0 1])\n", false},
      {"figure \"F\"\ndraw scale([0 1 0 1])\nidle runs = runs + 1\n", true},
      // A failing handler turns idle processing off.
      {"figure \"F\"\ndraw scale([0 1 0 1])\nidle runs = runs + [1 2] * [3 4]\n", false},
  };
  for (const Case& c : cases) {
    ScriptedDialogs dialogs;
    GuiRuntimeHost host(kDefaultMemMin, kDefaultMemMax, &dialogs);
    ShellDocument document(&host, &dialogs);
    const std::string text = std::string("variable runs = 0\n") + c.application;
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host.runtime, {.name = "idle.zv", .sourceName = "idle.zv",
                                  .text = text.data(),
                                  .length = static_cast<int32_t>(text.size())},
                                  &id, nullptr, nullptr),
              0);
    document.AfterLoading();
    FigureView view(&host, &document, &dialogs);
    view.resize(100, 80);
    view.show();
    RunEventLoopFor(100);
    EXPECT_EQ(view.IdleTimerRunning(), c.running) << c.application;
    if (!c.running) continue;
    // The Idle Processing command off, then on again.
    SetIdleProcessing(host.runtime, id, false);
    RunEventLoopFor(10);
    EXPECT_FALSE(view.IdleTimerRunning());
    SetIdleProcessing(host.runtime, id, true);
    RunEventLoopFor(10);
    EXPECT_TRUE(view.IdleTimerRunning());
  }
}

// An idle handler that closed the window ("quit") and ran past the
// view's tick ran once more before the program ended: the timer's tick
// was due when the handler returned. A view that is no longer shown runs
// no idle handler.
TEST(FigureViewIdleTimer, AClosedViewRunsNoIdleHandler) {
  EnsureApplication();
  ScriptedDialogs dialogs;
  GuiRuntimeHost host(kDefaultMemMin, kDefaultMemMax, &dialogs);
  ShellDocument document(&host, &dialogs);
  const std::string text = "variable runs = 0\nfigure \"F\"\ndraw scale([0 1 0 1])\n"
                           "idle runs = runs + 1\n";
  int32_t id = -1;
  ASSERT_EQ(LoadApplicationText(&host.runtime, {.name = "idle.zv", .sourceName = "idle.zv",
                                .text = text.data(),
                                .length = static_cast<int32_t>(text.size())},
                                &id, nullptr, nullptr),
            0);
  document.AfterLoading();
  FigureView view(&host, &document, &dialogs);
  view.resize(100, 80);
  view.show();
  auto runs = [&] {
    RuntimeHeader* rt = host.runtime;
    int32_t variable = -1;
    double v = std::nan("");
    if (FindNameTableId(RuntimeNames(rt), "runs", -1, &variable) == 0 &&
        PushStoredVariable(rt, id, 0, variable) == 0) {
      (void)PopRealScalar(RuntimeEngine(rt), &v);
    }
    return v;
  };
  RunEventLoopFor(100);
  const double shown = runs();
  EXPECT_GE(shown, 1);
  view.close();
  RunEventLoopFor(100);
  view.RunIdle();
  EXPECT_EQ(runs(), shown);
}

TEST(FigureViewWithoutRuntime, PressesStartNothing) {
  EnsureApplication();
  ScriptedDialogs dialogs;
  GuiRuntimeHost host(4096, 4096, &dialogs);
  ShellDocument document(&host, &dialogs);
  FigureView view(&host, &document, &dialogs);
  view.resize(100, 80);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_FALSE(view.Dragging());
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  view.RunIdle();
  EXPECT_EQ(view.BackBuffer().size(), QSize(100, 80));
}

}  // namespace
}  // namespace qel::testing
