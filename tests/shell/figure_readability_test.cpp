// Small figures as users put them, drawn by the figure view with the pinned
// figure font at window sizes from 400 x 300 up and on paper: every axis
// shows two different numbers, no two texts overlap, and a legend never
// stands as a box of an ellipsis alone.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPaintEngine>
#include <QPainter>
#include <QXmlStreamReader>
#include <QtTest/QTest>

#include <cmath>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "render/axes_3d.h"
#include "render/subplot_scale.h"
#include "render/tick_labels.h"
#include "runtime/instances.h"
#include "runtime/zv_loading.h"
#include "shell/figure_view.h"
#include "shell/gui_runtime_host.h"
#include "shell/shell_document.h"
#include "shell/shell_settings.h"
#include "shell/svg_picture.h"
#include "tests/shell/shell_test_support.h"
#include "tests/shell/text_recording_device.h"

namespace qel::testing {
namespace {

// The texts of a copied figure's SVG, each boxed by the figure font's
// metrics at its size (x, y: the start of its base line).
std::vector<DrawnText> SvgTexts(const QByteArray& svg, const QFont& font) {
  std::vector<DrawnText> texts;
  QXmlStreamReader xml(svg);
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement() || xml.name() != u"text") continue;
    const auto a = xml.attributes();
    const double x = a.value("x").toDouble(), y = a.value("y").toDouble();
    QFont f = font;
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(a.value("font-size").toDouble()))));
    const QString text = xml.readElementText();
    const QFontMetricsF m(f);
    texts.push_back({QRectF(x, y - m.ascent(), m.horizontalAdvance(text), m.ascent() + m.descent()),
                     text});
  }
  return texts;
}

// One figure of the table: its application text and what it holds.
struct FigureCase {
  const char* what;
  std::string draw;    // the body of the draw function of each subplot
  int subplots = 1;    // a square grid of this many
  bool threeD = false;  // a 3-D box: numbers counted per edge of the box
  // The figure font's family: the pinned one, or the shell's default
  // (which each machine resolves to a font of its own).
  const char* font = "DejaVu Sans";
};

std::string ApplicationOf(const FigureCase& c) {
  const int side = static_cast<int>(std::lround(std::sqrt(c.subplots)));
  std::string names;
  for (int k = 0; k < c.subplots; ++k) {
    if (k > 0) names += k % side == 0 ? "\\n" : "\\t";
    names += "P" + std::to_string(k + 1);
  }
  std::string text = "title \"Readable\"\ninit subplots(sprintf('" + names +
                     "'))\nfunctions {@\nfunction drawOne(cell)\n" + c.draw + "\n@}\n";
  for (int k = 0; k < c.subplots; ++k) {
    text += "figure \"P" + std::to_string(k + 1) + "\"\ndraw drawOne(" + std::to_string(k + 1) +
            ")\n";
  }
  return text;
}

// The peaks formula's surface on a 21 x 21 grid, as x, y and z.
const std::string kPeaks =
    "[x, y] = meshgrid(-3:0.3:3);\n"
    "z = 3 * (1 - x).^2 .* exp(-x.^2 - (y + 1).^2) - 10 * (x / 5 - x.^3 - y.^5) .* "
    "exp(-x.^2 - y.^2) - exp(-(x + 1).^2 - y.^2) / 3;\n";

// A 3-D figure drawn in each cell of grids of the given numbers of cells.
struct ThreeDGridCase {
  const char* what;
  std::string draw;
  std::vector<int> grids;  // cells of the grids drawn
};

class FigureReadabilityTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApplication(); }
  // Checks each case's grids in windows of 400 x 300 to 1024 x 768 and on
  // paper printed from two window sizes.
  template <size_t N>
  void CheckThreeDGrids(const ThreeDGridCase (&cases)[N]) {
    for (const ThreeDGridCase& g : cases) {
      for (const int cells : g.grids) {
        const std::string what = std::string(g.what) + " in " + std::to_string(cells);
        const FigureCase c = {what.c_str(), g.draw, cells, true};
        ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c)));
        for (const QSize size : {QSize(400, 300), QSize(640, 480), QSize(1024, 768)}) {
          CheckWindow(c, size);
        }
        CheckPaper(c, QSize(400, 300));
        CheckPaper(c, QSize(1024, 768));
      }
    }
  }
  void TearDown() override {
    view_.reset();
    document_.reset();
    host_.reset();
  }

  void Load(const std::string& text, const char* family = "DejaVu Sans") {
    view_.reset();
    document_.reset();
    host_ = std::make_unique<GuiRuntimeHost>(kDefaultMemMin, kDefaultMemMax, &dialogs_);
    document_ = std::make_unique<ShellDocument>(host_.get(), &dialogs_);
    text_ = text;
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host_->runtime, {.name = "readable.zv",
                                                   .sourceName = "readable.zv",
                                                   .text = text_.data(),
                                                   .length = static_cast<int32_t>(text_.size())},
                                  &id, nullptr, nullptr),
              0);
    document_->AfterLoading();
    view_ = std::make_unique<FigureView>(host_.get(), document_.get(), &dialogs_);
    font_ = QFont(QString::fromLatin1(family));
    font_.setPixelSize(11);
    view_->SetFigureFont(font_);
  }

  // Checks the texts of each subplot laid out in `scales` (the page's
  // frames moved by `corner`).
  void Check(const FigureCase& c, const std::vector<DrawnText>& texts, QPointF corner,
             const std::string& where) {
    const InstanceRecord* r = FindInstance(host_->runtime, 0);
    ASSERT_NE(r, nullptr);
    for (size_t i = 0; i < texts.size(); ++i) {
      for (size_t j = i + 1; j < texts.size(); ++j) {
        const QRectF overlap = texts[i].box.intersected(texts[j].box);
        // A pixel of slack: boxes of neighbouring rows may touch.
        EXPECT_FALSE(overlap.width() > 1 && overlap.height() > 1)
            << where << ": '" << texts[i].text.toStdString() << "' over '"
            << texts[j].text.toStdString() << "'";
      }
    }
    for (int k = 0; k < c.subplots; ++k) {
      const SubplotScale& s = r->subplots[k].scale;
      const QRectF outer = QRectF(QPointF(s.outerRect[0], s.outerRect[2]),
                                  QPointF(s.outerRect[1], s.outerRect[3]))
                               .normalized()
                               .translated(corner);
      // Numbers plain (x, y) and written as differences from an anchor
      // (xd, yd: "+20", and "-20" beside them).
      std::set<double> x, y, xd, yd;
      // A "-5e-5" reads as a difference beside a "+" label of its row or
      // column, or beside the anchor itself ("-5e-5 1.7e9"): a number
      // with five digits or more above it.
      auto anchored = [&](const DrawnText& t) {
        const double v = std::fabs(t.text.toDouble());
        for (const DrawnText& u : texts) {
          const bool sameRow = std::fabs(u.box.top() - t.box.top()) < 1 ||
                               std::fabs(u.box.right() - t.box.right()) < 1;
          if (!sameRow || !outer.contains(u.box.center())) continue;
          if (u.text.startsWith(QLatin1Char('+'))) return true;
          bool number = false;
          const double w = u.text.toDouble(&number);
          if (number && std::fabs(w) >= 1e4 * v && v > 0) return true;
        }
        return false;
      };
      // The row of x numbers: the lowest numbers of the subplot. (The
      // subplot's frame is the window's; a copy lays its frame out with
      // margins of its own, so the texts tell the axes apart.)
      double lowest = -INFINITY;
      for (const DrawnText& t : texts) {
        bool number = false;
        (void)t.text.toDouble(&number);
        if (number && outer.contains(t.box.center())) lowest = std::max(lowest, t.box.top());
      }
      // An axis's offset (the anchor written once) may stand under the
      // row: differences in the row above the lowest make it the offset's.
      for (const DrawnText& t : texts) {
        if (t.text.startsWith(QLatin1Char('+')) && outer.contains(t.box.center()) &&
            t.box.top() < lowest - 1 && t.box.top() > lowest - 2 * t.box.height()) {
          lowest = t.box.top();
        }
      }
      bool ellipsis = false, entry = false;
      for (const DrawnText& t : texts) {
        if (!outer.contains(t.box.center())) continue;
        if (t.text == QStringLiteral("\u2026")) ellipsis = true;
        if (t.text.startsWith(QStringLiteral("curve"))) entry = true;
        bool number = false;
        const double v = t.text.toDouble(&number);
        if (!number) continue;
        // "+20" and "-5" beside an anchor read as differences: kept apart
        // from a label of the value 20 by their text.
        const bool difference = t.text.startsWith(QLatin1Char('+')) ||
                                (t.text.startsWith(QLatin1Char('-')) && anchored(t));
        if (c.threeD && s.is3D) continue;
        if (t.box.top() >= lowest - 1) {
          (difference ? xd : x).insert(v);
        } else if (t.box.center().x() < outer.center().x()) {
          (difference ? yd : y).insert(v);
        }
      }
      const std::string in = where + ", subplot " + std::to_string(k + 1);
      // Neighbouring numbers of an axis differ by a step of the 1-2-5
      // series; labels written as differences from an anchor do so with
      // the anchor, their 0, among them ("100 +8e-4" does not).
      std::set<double> xAnchored = xd, yAnchored = yd;
      for (std::set<double>* d : {&xAnchored, &yAnchored}) {
        if (!d->empty()) d->insert(0.0);
      }
      // (Log axes step by their lists.)
      const bool logX = (s.scaleFlags & kScaleLogX) != 0, logY = (s.scaleFlags & kScaleLogY) != 0;
      for (const std::set<double>* axis : {&x, &y, &xAnchored, &yAnchored}) {
        if ((logX && (axis == &x || axis == &xAnchored)) ||
            (logY && (axis == &y || axis == &yAnchored))) {
          continue;
        }
        double previous = NAN;
        for (const double v : *axis) {
          const double d = v - previous;
          previous = v;
          if (!(d > 0)) continue;
          const double m = d / std::pow(10.0, std::floor(std::log10(d) + 1e-9));
          // The texts read back as doubles: ten digits and a tenth carry
          // the rounding of the whole value.
          const double slack = 1e-6 + 4e-16 * std::fabs(v) / d;
          bool series = false;
          for (const double step : {1.0, 2.0, 2.5, 5.0, 10.0}) {
            series = series || std::fabs(m - step) < slack * step;
          }
          EXPECT_TRUE(series) << in << ": neighbours " << v - d << " and " << v;
        }
      }
      if (c.threeD && s.is3D) {
        const std::set<double>* axes3 = BoxAxisNumbers(s, texts, corner);
        for (int i = 0; i < 3; ++i) {
          EXPECT_GE(axes3[i].size(), 2u) << in << ": numbers of axis " << "xyz"[i];
          // The numbers of an axis read as evenly spaced values: three or
          // more by one step of the 1-2-5 series ("100 80 50 20" does not).
          if (axes3[i].size() < 3) continue;
          std::string read;
          for (const double v : axes3[i]) read += " " + std::to_string(v);
          const double step = *std::next(axes3[i].begin()) - *axes3[i].begin();
          const double m = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
          bool series = false;
          for (const double d : {1.0, 2.0, 2.5, 5.0, 10.0}) {
            series = series || std::fabs(m - d) < 1e-6 * d;
          }
          EXPECT_TRUE(series) << in << ": numbers of axis " << "xyz"[i] << read;
          double previous = NAN;
          for (const double v : axes3[i]) {
            EXPECT_FALSE(std::fabs(v - previous - step) > 1e-6 * step)
                << in << ": numbers of axis " << "xyz"[i] << read;
            previous = v;
          }
        }
      } else {
        EXPECT_GE(x.size() + xd.size(), 2u) << in << ": x numbers";
        EXPECT_GE(y.size() + yd.size(), 2u) << in << ": y numbers";
      }
      EXPECT_FALSE(ellipsis && !entry) << in << ": a legend of an ellipsis alone";
    }
  }

  // The numbers beside each axis of a 3-D box. A label stands off its
  // edge across from the point of its value, square to the edge: it goes
  // to the edge whose point of its value it stands nearest square to (at a
  // corner of the box the labels of its axes stand off in the directions
  // of their own edges).
  const std::set<double>* BoxAxisNumbers(const SubplotScale& s,
                                         const std::vector<DrawnText>& texts, QPointF corner) {
    for (std::set<double>& a : boxAxes_) a.clear();
    Box3DEdges box;
    Get3DBoxEdges(s, &box);
    auto pixel = [&](const double* p) {
      double x = NAN, y = NAN;
      DataToPixel(&s, &p[0], &p[1], &p[2], 1, &x, &y, nullptr);
      return QPointF(x, y);
    };
    for (const DrawnText& t : texts) {
      bool number = false;
      const double v = t.text.toDouble(&number);
      if (!number) continue;
      const QPointF centre = t.box.center() - corner;
      const double reach = std::fabs(s.charWidth) + t.box.width() / 2 + t.box.height();
      double best = INFINITY;
      int axis = -1;
      for (int i = 0; i < 3; ++i) {
        const double f = s.scaleFactor[i] == 0 ? 1 : s.scaleFactor[i];
        const double slack = 1e-9 * (box.hi[i] - box.lo[i]);
        if (!(v / f >= box.lo[i] - slack) || !(v / f <= box.hi[i] + slack)) continue;
        for (int e = 0; e < 4; ++e) {
          double p[3], q[3];
          const int j = (i + 1) % 3, k = (i + 2) % 3;
          p[j] = q[j] = e & 1 ? box.hi[j] : box.lo[j];
          p[k] = q[k] = e & 2 ? box.hi[k] : box.lo[k];
          p[i] = box.lo[i];
          q[i] = box.hi[i];
          const QPointF along = pixel(q) - pixel(p);
          const double length = std::hypot(along.x(), along.y());
          p[i] = v / f;
          const QPointF off = centre - pixel(p);
          if (!(length > 0) || !(std::hypot(off.x(), off.y()) < reach)) continue;
          const double aside =
              std::fabs(off.x() * along.x() + off.y() * along.y()) / length;
          if (aside < best) {
            best = aside;
            axis = i;
          }
        }
      }
      if (axis >= 0) boxAxes_[axis].insert(v);
    }
    return boxAxes_;
  }

  // The SVG of the figure shown at size and copied (Edit/Copy).
  void CopySvg(QSize size, QByteArray* svg) {
    view_->resize(size);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    view_->RepaintNow();
    QGuiApplication::clipboard()->clear();
    view_->Copy();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    *svg = data->data("image/svg+xml");
  }

  // The tick labels written while the figure is shown at 400 x 300 and
  // copied stay within bound for each text the copy holds.
  void ExpectTickLabelsWrittenPerText(const FigureCase& c, int64_t bound) {
    ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c)));
    const int64_t before = TickLabelsWritten();
    QByteArray svg;
    ASSERT_NO_FATAL_FAILURE(CopySvg(QSize(400, 300), &svg));
    const int64_t written = TickLabelsWritten() - before;
    const auto texts = static_cast<int64_t>(SvgTexts(svg, font_).size());
    ASSERT_GT(texts, 0) << c.what;
    EXPECT_LE(written, bound * texts) << c.what << ": " << written << " for " << texts;
  }

  void CheckWindow(const FigureCase& c, QSize size) {
    QByteArray svg;
    ASSERT_NO_FATAL_FAILURE(CopySvg(size, &svg));
    Check(c, SvgTexts(svg, font_), QPointF(0, 0),
          std::string(c.what) + " at " + std::to_string(size.width()) + " x " +
              std::to_string(size.height()));
  }

  void CheckPaper(const FigureCase& c, QSize window) {
    constexpr QSize kA4{2480, 3508};
    view_->resize(window);
    view_->RepaintNow();
    TextRecordingDevice page(kA4, kPrintResolution);
    view_->PaintPrintedPage(&page, QRect(QPoint(0, 0), kA4));
    const PaperLayout paper = FitFigureOnPaper(window, kA4);
    Check(c, page.Texts(), paper.corner, std::string(c.what) + " on paper");
  }

  ScriptedDialogs dialogs_;
  std::unique_ptr<GuiRuntimeHost> host_;
  std::unique_ptr<ShellDocument> document_;
  std::string text_;
  QFont font_;
  std::unique_ptr<FigureView> view_;
  std::set<double> boxAxes_[3];
};

// Unix-time seconds and other large offsets: ten-digit y labels did not fit
// the label column of a 400 x 300 window (no y number at all), a
// millisecond of them showed the lone x label "17e8", a microsecond's
// labels ran over each other (in a grid of nine, an end pair spaced for
// short labels written with its anchor whole), and thirteen-digit x labels ran to the
// window's edge. Such labels are anchored on x as on y where they do not
// fit whole; every axis shows two numbers, and none overlap.
TEST_F(FigureReadabilityTest, LargeOffsetAxesReadInSmallWindowsAndOnPaper) {
  const FigureCase cases[] = {
      {"Unix time on y", "s = 0:60;\nplot(s, 1.7e9 + s.^2/60);"},
      {"Unix time on x", "s = 0:60;\nplot(1.7e9 + s, s);"},
      {"a millisecond of Unix time", "x = 1.7e9 + (0:1e-5:1e-3);\nplot(x, sin(1e4 * x));"},
      {"a microsecond of Unix time", "x = 1.7e9 + (0:1e-8:1e-6);\nplot(x, 1:101);"},
      {"tera counts", "t = 0:100;\nplot(1e12 + t, 1e12 + t);"},
      {"days", "d = 738000 + (0:0.01:0.7);\nplot(d, d);"},
      {"a hundred plus a thousandth", "plot(100 + (0:0.0001:0.001), 100 + (0:0.0001:0.001));", 16},
      {"Unix time in a grid", "s = 0:60;\nplot(1.7e9 + s, 1.7e9 + s.^2/60);", 4},
      {"exponentials in a grid", "x = 0:0.1:10;\nplot(x, exp(x / 3));\nlabel('time', 'value');", 25},
      {"squares in a grid", "x = 0:0.1:10;\nplot(x, x .^ 2);\nlabel('time', 'value');", 25},
      {"half a day of Unix time", "s = 0:100:45000;\nplot(1.7e9 + s, s);", 9},
      {"Unix time in a grid of nine", "s = 0:60;\nplot(1.7e9 + s, 1.7e9 + s.^2/60);\nlabel('time s', 'value');", 9},
  };
  for (const FigureCase& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c)));
    for (const QSize size : {QSize(400, 300), QSize(1024, 768), QSize(1600, 1000)}) {
      CheckWindow(c, size);
    }
    CheckPaper(c, QSize(400, 300));
  }
}

// A microsecond of Unix time in a grid of nine at 400 x 300 read
// "1.7e9 +8e-5": the anchor stood mid-axis in a frame of 82 pixels for
// 1.8e-4, "+5e-5" would have run over it and +1e-4 lay beyond the frame,
// so the widest difference that cleared it, off the 1-2-5 series, stood
// beside it. Two differences of the series stand at their ticks instead
// ("-5e-5 +5e-5"), the anchor written once as the axis's offset: under
// the row of x numbers, above the column of y numbers.
TEST_F(FigureReadabilityTest, MicrosecondsOfUnixTimeInAGridReadOffTheSeries) {
  const FigureCase cases[] = {
      {"on x", "x = 1.7e9 + (0:1e-8:1e-6);\nplot(x, sin(1:numel(x)));", 9},
      {"on y", "y = 1.7e9 + (0:1e-8:1e-6);\nplot(sin(1:numel(y)), y);", 9},
      {"on both", "t = 1.7e9 + (0:1e-8:1e-6);\nplot(t, t);", 9},
      {"in a grid of sixteen", "t = 1.7e9 + (0:1e-8:1e-6);\nplot(t, t);", 16},
  };
  for (const FigureCase& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c)));
    for (const QSize size : {QSize(400, 300), QSize(640, 480), QSize(1024, 768)}) {
      CheckWindow(c, size);
    }
    CheckPaper(c, QSize(400, 300));
  }
}

// Short subplots of grids of sixteen and twenty-five, whose frames have no
// row above them for the y axis's offset, read "1.7e9 +8e-5" on y: the
// anchor mid-axis, no 1-2-5 difference clear of it in the frame, the
// widest that was stood beside it. A microsecond on x in a grid of nine
// read "-8e-5 1.7e9 t…", its axis label cut to a letter. The y offset's
// rows come down to the frame's top edge where the subplot ends above
// them (the axis label gives way where both do not fit), and a short
// subplot's x offset begins the row of x numbers ("1.7e9  -5e-5 +5e-5"),
// which the axis label leaves where both do not fit. In a grid of sixteen
// at 400 x 200 that x offset touched the y axis label "value" of the
// subplot below, whose row reached past its subplot's top by the pixels
// of text set on whole pixels: the rows above a y axis stay within their
// subplot.
TEST_F(FigureReadabilityTest, UnixTimeInShortSubplotsReadOffTheSeries) {
  struct SizedCase {
    FigureCase figure;
    std::vector<QSize> sizes;
  };
  const SizedCase cases[] = {
      {{"a microsecond on y in sixteen", "s = 0:100;\nplot(s, 1.7e9 + s * 1e-8);", 16},
       {QSize(400, 200), QSize(400, 240), QSize(400, 300), QSize(1024, 768)}},
      {{"a microsecond on y in twenty-five", "s = 0:100;\nplot(s, 1.7e9 + s * 1e-8);", 25},
       {QSize(400, 220), QSize(450, 235), QSize(500, 250), QSize(400, 300)}},
      {{"a microsecond on both with axis labels in twenty-five",
        "t = 1.7e9 + (0:1e-8:1e-6);\nplot(t, t);\nlabel('time s', 'value');", 25},
       {QSize(400, 220), QSize(450, 235), QSize(500, 250), QSize(1024, 768)}},
      {{"a microsecond on x with axis labels in nine",
        "x = 1.7e9 + (0:1e-8:1e-6);\nplot(x, sin(1:101));\nlabel('time s', 'value');", 9},
       {QSize(400, 300), QSize(400, 200), QSize(640, 480), QSize(1024, 768)}},
      {{"a microsecond on x with axis labels in sixteen",
        "x = 1.7e9 + (0:1e-8:1e-6);\nplot(x, sin(1:101));\nlabel('time s', 'value');", 16},
       {QSize(400, 200), QSize(400, 240), QSize(400, 300), QSize(500, 250), QSize(1024, 768)}},
  };
  for (const SizedCase& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c.figure)));
    for (const QSize size : c.sizes) CheckWindow(c.figure, size);
    CheckPaper(c.figure, c.sizes[0]);
  }
}

// Two hours of Unix time in a grid of twenty-five at 640 x 480 read
// "+2000" on y touching "1.7e9" under it: the lowest y label, raised clear
// of the x labels, was measured against its neighbour where it would have
// stood unraised. Pairs of y labels are measured where they are drawn; where
// the pair from the lowest fitting tick then does not read, a pair of the
// 1-2-5 series ending at the highest is taken before one off the series
// (negative squares in a grid of twenty-five at 400 x 300 read "-2400
// -1600", now "-2100 -1600").
TEST_F(FigureReadabilityTest, RaisedLowestYLabelRanIntoTheOneAbove) {
  const FigureCase cases[] = {
      {"two hours of Unix time",
       "s = 0:60:7200;\nplot(1.7e9 + s, 1.7e9 + s);\nlabel('time s', 'time s');", 25},
      {"negative squares", "x = -50:-40;\nplot(x, -x.^2);", 25},
  };
  for (const char* font : {"DejaVu Sans", kDefaultFigFontName}) {
    for (FigureCase c : cases) {
      c.font = font;
      ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c), c.font));
      for (const QSize size : {QSize(640, 480), QSize(400, 300), QSize(1024, 768)}) {
        CheckWindow(c, size);
      }
      CheckPaper(c, QSize(640, 480));
    }
  }
}

// Small figures of everyday data in grids of one to sixteen cells, in
// windows from 400 x 300 up and on paper: no two labels overlap anywhere
// (tick labels of one axis, of neighbouring axes, and axis labels beside
// them: a ten-digit time label ran into the axis label "time s"), every
// axis shows two different numbers, and neighbouring numbers step along
// the 1-2-5 series.
TEST_F(FigureReadabilityTest, LabelsOfSmallGridsOverlappedNowhere) {
  const FigureCase figures[] = {
      {"negative millions", "x = -3e6:1e5:0;\nplot(x, x.^2 / 1e6);"},
      {"nanoseconds", "t = (0:100) * 1e-9;\nplot(t, exp(-t / 3e-8));"},
      {"logarithmic", "scale('loglog');\nx = 10 .^ (0:0.1:4);\nplot(x, 1 ./ x);"},
      {"decibels", "scale('lindb');\nf = 1:100;\nplot(f, 1 ./ f);"},
      {"Unix time on y with axis labels",
       "s = 0:60;\nplot(s, 1.7e9 + s);\nlabel('time s', 'time s');"},
      {"Unix time on x with axis labels",
       "s = 0:0.5:60;\nplot(1.7e9 + s, sin(s));\nlabel('time s', 'value');"},
      {"a second of Unix time", "s = 0:0.01:1;\nplot(1.7e9 + s, 1.7e9 + s);\nlabel('time s', 'time s');"},
  };
  // (Grids of nine are the other tables' own.)
  for (const FigureCase& figure : figures) {
    for (const int cells : {1, 4, 16}) {
      FigureCase c = figure;
      c.subplots = cells;
      const std::string what = std::string(figure.what) + " in " + std::to_string(cells);
      c.what = what.c_str();
      ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c)));
      CheckWindow(c, QSize(400, 300));
      if (cells == 16) CheckWindow(c, QSize(1024, 768));
      CheckPaper(c, QSize(400, 300));
    }
  }
}

// A grid of sixteen plots of Unix time took seconds to draw: the end pair
// of each axis was sought by measuring the label of every tick, on row
// after finer row, pass after pass and again for each fallback. Each text
// is measured once per axis, the rows searched from their ends and each
// end pair sought once: the sizes asked of the output stay within a bound
// per label drawn, in a window and on paper.
TEST_F(FigureReadabilityTest, EndPairsOfUnixTimeGridsMeasuredEveryLabelAgain) {
  const FigureCase cases[] = {
      {"Unix time on x", "s = 0:0.5:60;\nplot(1.7e9 + s, sin(s));\nlabel('time s', 'value');", 16},
      {"a second of Unix time",
       "s = 0:0.01:1;\nplot(1.7e9 + s, 1.7e9 + s);\nlabel('time s', 'time s');", 16},
  };
  // Sizes asked of the output per label drawn, at most (a window's paint
  // and its copy; seeking every end pair afresh asked tens of thousands).
  constexpr int64_t kMeasuresPerLabel = 4000;
  for (const FigureCase& c : cases) {
    for (const QSize size : {QSize(400, 300), QSize(1024, 768)}) {
      ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c)));
      const std::string where = std::string(c.what) + " at " + std::to_string(size.width());
      int64_t before = LabelMeasurementsMade();
      QByteArray svg;
      ASSERT_NO_FATAL_FAILURE(CopySvg(size, &svg));
      const int64_t inWindow = LabelMeasurementsMade() - before;
      const auto texts = static_cast<int64_t>(SvgTexts(svg, font_).size());
      ASSERT_GT(texts, 0) << where;
      EXPECT_LE(inWindow, kMeasuresPerLabel * texts) << where << " in the window";
      constexpr QSize kA4{2480, 3508};
      TextRecordingDevice page(kA4, kPrintResolution);
      before = LabelMeasurementsMade();
      view_->PaintPrintedPage(&page, QRect(QPoint(0, 0), kA4));
      const int64_t onPaper = LabelMeasurementsMade() - before;
      EXPECT_LE(onPaper, kMeasuresPerLabel * static_cast<int64_t>(page.Texts().size()))
          << where << " on paper";
    }
  }
}

// The labels of a 3-D box were measured again on every pass that places
// them (each round of each edge, each subset of axes tried without its
// first row): a grid of four helices asked the output for some 750 sizes
// for 40 texts. Each text is measured once per box.
TEST_F(FigureReadabilityTest, ThreeDBoxLabelsMeasuredOnEveryPass) {
  const FigureCase c = {"helices", "t = 0:0.1:20;\nplot3(cos(t), sin(t), t / 10);", 4, true};
  // Sizes asked per text drawn, at most: the tick labels once each, the
  // axis labels and the texts tried but not drawn beside them.
  constexpr int64_t kMeasuresPerText = 4;
  ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c)));
  for (const QSize size : {QSize(400, 300), QSize(1024, 768)}) {
    const int64_t before = LabelMeasurementsMade();
    QByteArray svg;
    ASSERT_NO_FATAL_FAILURE(CopySvg(size, &svg));
    const int64_t made = LabelMeasurementsMade() - before;
    const auto texts = static_cast<int64_t>(SvgTexts(svg, font_).size());
    ASSERT_GT(texts, 0);
    EXPECT_LE(made, kMeasuresPerText * texts) << "at " << size.width() << " x " << size.height();
  }
}

// The first paint of a grid of sixteen plots of Unix time took about 0.3 s,
// most of it writing tick labels: the form of each row of ticks tried for
// an end pair was chosen by writing every tick's label, on rows of
// hundreds of ticks, though their values alone settle the anchored form,
// and the ends of a row were sought by writing the labels of ticks past
// the subplot's side and the axis label. Labels written per text drawn
// stay within a bound.
TEST_F(FigureReadabilityTest, EndPairsOfUnixTimeGridsWroteEveryTickOfEveryRow) {
  const FigureCase cases[] = {
      {"Unix time on x", "s = 0:0.5:60;\nplot(1.7e9 + s, sin(s));\nlabel('time s', 'value');", 16},
      {"a second of Unix time",
       "s = 0:0.01:1;\nplot(1.7e9 + s, 1.7e9 + s);\nlabel('time s', 'time s');", 16},
  };
  constexpr int64_t kWrittenPerText = 9000;
  for (const FigureCase& c : cases) {
    ASSERT_NO_FATAL_FAILURE(ExpectTickLabelsWrittenPerText(c, kWrittenPerText));
  }
}

// A grid of sixteen plots of Unix time took 0.1 to 0.2 s to paint first:
// each axis sought its end pair afresh, though the subplots of a grid of
// one time axis have one shape and the margin passes lay each subplot out
// again at the frame of the last. The end pairs of one figure's paint are
// kept, each subplot's geometry taken from its frame's corner: labels
// written per text drawn stay within a bound.
TEST_F(FigureReadabilityTest, LikeSubplotsOfAGridSoughtTheirEndPairsEach) {
  const FigureCase cases[] = {
      {"Unix time on x", "s = 0:0.5:60;\nplot(1.7e9 + s, sin(s));\nlabel('time s', 'value');", 16},
      {"a second of Unix time",
       "s = 0:0.01:1;\nplot(1.7e9 + s, 1.7e9 + s);\nlabel('time s', 'time s');", 16},
      {"a microsecond of Unix time", "t = 1.7e9 + (0:1e-8:1e-6);\nplot(t, t);", 16},
  };
  // The window's paints and the copy's; seeking every subplot's end pairs
  // wrote some 6000 labels per text, keeping them about 1000.
  constexpr int64_t kWrittenPerText = 2000;
  for (const FigureCase& c : cases) {
    ASSERT_NO_FATAL_FAILURE(ExpectTickLabelsWrittenPerText(c, kWrittenPerText));
  }
}

// 3-D axes showed one number each: a helix read "1" on z and "0" on x at
// 1024 x 768 and on paper, a surface's z axis "0" alone. Every axis of a
// 3-D box shows two different numbers, as the 2-D axes do.
TEST_F(FigureReadabilityTest, ThreeDAxesShowedOneNumberEach) {
  const FigureCase cases[] = {
      {"a helix", "t = 0:0.1:20;\nplot3(cos(t), sin(t), t / 10);", 1, true},
      {"a helix of ten", "t = 0:0.1:10;\nplot3(cos(t), sin(t), t / 10);", 1, true},
      {"a helix of 6 pi", "t = 0:0.05:6*pi;\nplot3(cos(t), sin(t), t / 10);", 1, true},
      {"a surface", "[x, y] = meshgrid(-2:0.2:2);\nsurf(x, y, x .* exp(-x.^2 - y.^2));", 1, true},
      {"a surface of sines", "[x, y] = meshgrid(0:0.1:3);\nsurf(x, y, sin(x) .* cos(y));", 1, true},
      {"a random surface", "surf(magic(8) / 64);", 1, true},
  };
  for (const FigureCase& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c)));
    for (const QSize size : {QSize(400, 300), QSize(1024, 768), QSize(1600, 1000)}) {
      CheckWindow(c, size);
    }
    CheckPaper(c, QSize(1024, 768));
    CheckPaper(c, QSize(400, 300));
  }
}

// In a grid of four 3-D subplots at 400 x 300 the x axis showed one number
// or none: its edge, slanting across the box, was taken as too short for
// two labels; given two, its label at the corner it shares with y took the
// place of y's; a lone first label ("0" on z) stood between the second
// round's two; and a short edge of one tick found no finer step.
TEST_F(FigureReadabilityTest, ThreeDAxesInAGridOfFourShowedOneXNumber) {
  const FigureCase cases[] = {
      {"surfaces", "[x, y] = meshgrid(-2:0.2:2);\nsurf(x, y, x .* exp(-x.^2 - y.^2));", 4, true},
      {"surfaces of sines", "[x, y] = meshgrid(0:0.1:3);\nsurf(x, y, sin(x) .* cos(y));", 4, true},
      {"random surfaces", "surf(magic(8) / 64);", 4, true},
      {"helices", "t = 0:0.1:20;\nplot3(cos(t), sin(t), t / 10);", 4, true},
  };
  for (const FigureCase& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c)));
    for (const QSize size : {QSize(400, 300), QSize(1024, 768), QSize(1600, 1000)}) {
      CheckWindow(c, size);
    }
    CheckPaper(c, QSize(400, 300));
  }
}

// In grids of nine and sixteen 3-D subplots some boxes showed one number
// on an axis: where the edges of two axes meet at a bottom corner, the
// labels of the value there stand for one place, and the label of one
// axis's far limit gave way though that axis had no other; a helix's y
// range, just inside -1 and 1 along an edge of 40 pixels, had room for no
// two of "-0.5 0 0.5". The corner goes to the axis that needs it, and a
// crowded edge shows the end pair of a finer row ("-0.8 0.8"), in windows
// from 400 x 300 up and on paper. Lines in 3-D in a grid of sixteen read
// "50" alone on y (its box 47 pixels wide in a cell of 100 x 75, its
// labels of 9 pixels running together), a box turned nearly end-on to an
// axis had no room for two of its labels, an axis whose edge slants
// steeply took the outline's left edge, crowded by z's labels and the
// title, while the right one stood empty, and labels ran over the title.
// 3-D boxes set their text smaller in small cells, an axis short of
// labels tries the outline's other edge along it, and labels keep off the
// title. (An axis seen within a few degrees of end-on in a cell of 100 x
// 75 has an edge of a few pixels: the box turned right is checked in nine.)
TEST_F(FigureReadabilityTest, ThreeDAxesInGridsOfNineAndSixteenShowedOneNumber) {
  // A view from the default camera position turned about the vertical.
  auto turned = [](const char* angle) {
    return std::string("campos([-3, -2, 1]);\ncamorbit(") + angle + ");";
  };
  const std::string helix = "t = 0:0.1:20;\nplot3(cos(t), sin(t), t / 10);\n";
  const std::string lines = "t = 0:0.1:10;\nplot3(t, t .^ 2, sin(t));\n";
  const std::string peaks = kPeaks + "surf(x, y, z);\n";
  const ThreeDGridCase cases[] = {
      {"helices", helix, {9, 16}},
      {"peaks surfaces", peaks, {9, 16}},
      {"peaks meshes", kPeaks + "mesh(x, y, z);", {9, 16}},
      {"lines in 3-D", lines, {9, 16}},
      // Turned on every draw: a view of its own at each size and on paper.
      {"peaks surfaces orbited", peaks + "camorbit(-0.5);", {9, 16}},
      {"peaks surfaces turned left", peaks + turned("0.6"), {9, 16}},
      {"peaks surfaces turned right", peaks + turned("-0.5"), {9}},
      {"peaks surfaces turned far right", peaks + turned("-1.2"), {9, 16}},
      {"peaks surfaces seen from above", peaks + "campos([-3, -2, 4]);", {9, 16}},
      {"peaks surfaces seen from behind", peaks + "campos([2, 3, 1.5]);", {9, 16}},
      {"helices turned far right", helix + turned("-1.2"), {9, 16}},
      {"lines turned left", lines + turned("0.6"), {9, 16}},
  };
  CheckThreeDGrids(cases);
}

// A 3-D axis whose first row of labels kept one number took a second round
// of another step beside it: at 1024 x 768 a curve's y axis read
// "100 80 50 20". The labels each axis keeps read as evenly spaced values
// (checked for every 3-D axis), alone and in grids.
TEST_F(FigureReadabilityTest, ThreeDAxesMixedTwoLabelSteps) {
  const ThreeDGridCase cases[] = {
      {"a line in 3-D", "t = 0:0.1:10;\nplot3(t, t .^ 2, sin(t));", {1, 4}},
      {"a steep line in 3-D", "t = 0:0.1:10;\nplot3(t, t .^ 3, t / 7);", {1, 4}},
      {"a helix", "t = 0:0.1:20;\nplot3(cos(t), sin(t), t / 10);", {1, 4}},
      {"a peaks surface", kPeaks + "surf(x, y, z);", {1, 4}},
      {"a wide mesh", "[x, y] = meshgrid(0:50:1000, -2:0.2:2);\nmesh(x, y, x .* y / 1000);",
       {1, 4}},
  };
  CheckThreeDGrids(cases);
}

// In a grid of nine holding 3-D and 2-D subplots, titled and with axis
// labels, a helix's x axis read "0" alone (at 400 x 300, 640 x 480 and on
// paper), a surface's x axis one number and a mesh seen from above no z
// number: each box's axis label kept its room at the far limit of its
// edge ahead of the numbers. Every axis of each box shows two numbers and
// no text runs over another (a title among them), in windows from
// 400 x 300 up and on paper, in the pinned font and the shell's default.
TEST_F(FigureReadabilityTest, SmallThreeDSubplotsBesideTwoDOnesShowedTooFewNumbers) {
  const std::string mixed =
      "if cell == 1\n"
      "  t = 0:0.1:20;\n  plot3(cos(t), sin(t), t / 10);\n  title('Helix');\n"
      "  label('x', 'y', 'z');\n"
      "elseif cell == 2\n"
      "  [x, y] = meshgrid(-2:0.2:2);\n  surf(x, y, x .* exp(-x.^2 - y.^2));\n"
      "  title('Surface');\n  label('x', 'y', 'z');\n"
      "elseif cell == 3\n"
      "  " + kPeaks + "  mesh(x, y, z);\n  campos([-3, -2, 4]);\n"
      "  title('Wire from above');\n  label('x', 'y', 'z');\n"
      "elseif cell == 5\n"
      "  t = 0:0.1:10;\n  plot3(t, t .^ 2, sin(t));\n  title('Line');\n"
      "else\n"
      "  plot(0:0.5:60, sin((0:0.5:60) / (3 + cell)));\n  title(sprintf('Plot %d', cell));\n"
      "  label('time', 'value');\n"
      "end";
  for (const char* font : {"DejaVu Sans", kDefaultFigFontName}) {
    const FigureCase c = {"3-D and 2-D subplots", mixed, 9, true, font};
    ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c), c.font));
    for (const QSize size : {QSize(400, 300), QSize(640, 480), QSize(1024, 768)}) {
      CheckWindow(c, size);
    }
    CheckPaper(c, QSize(400, 300));
    CheckPaper(c, QSize(1024, 768));
  }
}

// Two cells of a grid of sixteen plots of a hundred plus a thousandth of
// noise, in the view of a 400 x 300 window, read "99.998 100.002": where
// no pair of the widest 1-2-5 difference read, the ends of a row of
// fitting labels were taken, whatever their difference. A narrower pair of
// the series (2.5 too) is taken first: "99.9975 100".
TEST_F(FigureReadabilityTest, EndPairsOfAHundredPlusAThousandthKeptNo125Step) {
  for (const char* font : {"DejaVu Sans", kDefaultFigFontName}) {
    const FigureCase c = {"a hundred plus a thousandth of noise",
                          "randn('seed', cell);\nplot(100 + 0.001 * randn(1, 50));", 16, false,
                          font};
    ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c), c.font));
    for (const QSize size : {QSize(400, 240), QSize(400, 300), QSize(1024, 768)}) {
      CheckWindow(c, size);
    }
    CheckPaper(c, QSize(400, 240));
  }
}

// A legend none of whose entries fit its frame was drawn as a box holding
// an ellipsis over the data.
TEST_F(FigureReadabilityTest, LegendsOfAnEllipsisAlone) {
  const FigureCase cases[] = {
      {"two entries in a grid",
       "x = 0:0.1:10;\nplot(x, sin(x));\nplot(x, cos(x));\n"
       "legend(sprintf('curve sine\\ncurve cosine'), 'b_,r_');",
       9},
      {"three entries in a grid",
       "x = 0:0.1:10;\nplot(x, sin(x));\nplot(x, cos(x));\nplot(x, x / 10);\n"
       "legend(sprintf('curve a\\ncurve b\\ncurve c'), 'b_,r_,g_');",
       9},
      {"three entries in a labelled grid of sixteen",
       "x = 0:0.1:10;\nplot(x, sin(x));\nplot(x, cos(x));\nplot(x, x / 10);\n"
       "legend(sprintf('curve a\\ncurve b\\ncurve c'), 'b_,r_,g_');\nlabel('time', 'value');",
       16},
  };
  for (const FigureCase& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c)));
    CheckWindow(c, QSize(400, 300));
    CheckWindow(c, QSize(1024, 768));
    CheckPaper(c, QSize(400, 300));
  }
}

// The SVG copy rounded every vertex to a screen pixel (an enlarged copy
// showed a curve's kinks), wrote a long line as thousands of elements, and
// a figure of 1e5 points came to 16 MB. Its points now keep the fractions
// of the drawing (to a hundredth of a pixel), and each run of a line is
// one polyline of all its points.
TEST_F(FigureReadabilityTest, SvgCopyWasRoundedToPixelsAndHuge) {
  const FigureCase curve = {"a curve of 1e5 points",
                            "t = (0:99999) / 5000;\nplot(t, sin(t) + 0.001 * t);"};
  ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(curve)));
  QByteArray svg;
  ASSERT_NO_FATAL_FAILURE(CopySvg(QSize(400, 300), &svg));
  EXPECT_LT(svg.size(), 4 << 20) << "bytes of the copy";
  // The curve: one polyline of all its points, most of them between
  // pixels.
  QXmlStreamReader xml(svg);
  qsizetype longest = 0, fractional = 0;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement() || xml.name() != u"polyline") continue;
    const QStringList points =
        xml.attributes().value("points").toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (points.size() <= longest) continue;
    longest = points.size();
    fractional = 0;
    for (const QString& point : points) {
      const QStringList xy = point.split(QLatin1Char(','));
      ASSERT_EQ(xy.size(), 2) << point.toStdString();
      for (const QString& v : xy) {
        const double d = v.toDouble();
        // Two decimals at most; the half-pixel stroke shift aside, a
        // fraction other than .5 comes from the drawing.
        EXPECT_LE(v.size() - v.indexOf(QLatin1Char('.')), v.contains(QLatin1Char('.')) ? 3 : v.size() + 1)
            << v.toStdString();
        if (std::fabs(d - std::floor(d) - 0.5) > 0.005) ++fractional;
      }
    }
  }
  EXPECT_GE(longest, 100000) << "points of the longest polyline";
  EXPECT_GT(fractional, longest / 2) << "coordinates between pixels";
}

// The SVG copy drew circle markers and a surface's faces at whole screen
// pixels while the lines kept their fractions: an enlarged copy showed
// each circle up to a pixel off the vertex it marks, and the faces
// jagged. Markers are centred on their line's vertices and the faces keep
// the fractions of their corners.
TEST_F(FigureReadabilityTest, SvgCopyRoundedMarkersAndFacesToPixels) {
  struct Case {
    FigureCase figure;
    const char* element;  // the elements checked: "ellipse" or "polygon"
  };
  const Case cases[] = {
      {{"circles on a line",
        "x = 0:0.37:10;\nplot(x, 3 * sin(x), 'b_');\nplot(x, 3 * sin(x), 'ro');"},
       "ellipse"},
      {{"circles on a log line",
        "x = 1:0.7:30;\nscale('loglog');\nplot(x, x .^ 1.5, 'k_');\nplot(x, x .^ 1.5, 'bo');"},
       "ellipse"},
      {{"a surface", "[x, y] = meshgrid(-2:0.25:2);\nsurf(x, y, exp(-(x.^2 + y.^2) / 2));", 1,
        true},
       "polygon"},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c.figure)));
    for (const QSize size : {QSize(400, 300), QSize(1024, 768)}) {
      const std::string at = std::string(c.figure.what) + " at " + std::to_string(size.width()) +
                             " x " + std::to_string(size.height());
      QByteArray svg;
      ASSERT_NO_FATAL_FAILURE(CopySvg(size, &svg));
      // The vertices of the longest line, and the centres of the circles
      // or the corners of the faces.
      std::vector<QPointF> line, points;
      qsizetype longest = 0;
      QXmlStreamReader xml(svg);
      while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String(c.element) && xml.name() == u"ellipse") {
          points.emplace_back(a.value("cx").toDouble(), a.value("cy").toDouble());
        }
        if (xml.name() != u"polyline" && xml.name() != u"polygon") continue;
        const QStringList list =
            a.value("points").toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        std::vector<QPointF> read;
        for (const QString& point : list) {
          const QStringList xy = point.split(QLatin1Char(','));
          ASSERT_EQ(xy.size(), 2) << at << ": " << point.toStdString();
          read.emplace_back(xy[0].toDouble(), xy[1].toDouble());
        }
        if (xml.name() == QLatin1String(c.element)) {
          points.insert(points.end(), read.begin(), read.end());
        } else if (list.size() > longest) {
          longest = list.size();
          line = read;
        }
      }
      ASSERT_GT(points.size(), 20u) << at;
      if (std::string(c.element) == "ellipse") {
        for (const QPointF& p : points) {
          double nearest = INFINITY;
          for (const QPointF& v : line) {
            nearest = std::min(nearest, std::hypot(p.x() - v.x(), p.y() - v.y()));
          }
          EXPECT_LE(nearest, 0.011) << at << ": circle at " << p.x() << ", " << p.y();
        }
      } else {
        size_t between = 0;
        for (const QPointF& p : points) {
          between += p.x() != std::floor(p.x()) || p.y() != std::floor(p.y()) ? 1 : 0;
        }
        EXPECT_GT(between, points.size() / 2) << at << ": corners between pixels";
      }
    }
  }
}

// An image was drawn as one strip a device row high for each row of the
// subplot: the SVG copy held a picture for every row, seamed when
// enlarged, and a print preview showed the image's frame empty. Each row
// of the image's samples is one picture as high as its rows on the
// device.
TEST_F(FigureReadabilityTest, ImagesWereDrawnAsAStripForEveryDeviceRow) {
  struct Case {
    FigureCase figure;
    qsizetype rows;  // rows of samples: pictures at most
  };
  const Case cases[] = {
      {{"an image of eight rows", "colormap([1 0 0; 0 0 1]);\nimage(((1:8)' / 8) * ones(1, 12));"},
       8},
      {{"an RGB image of five rows", "image(0.2 * ones(5, 7), 0.5 * ones(5, 7), ones(5, 7));"}, 5},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c.figure)));
    for (const QSize size : {QSize(400, 300), QSize(1024, 768)}) {
      QByteArray svg;
      ASSERT_NO_FATAL_FAILURE(CopySvg(size, &svg));
      const qsizetype images = svg.count("<image ");
      EXPECT_GE(images, 1) << c.figure.what << " at " << size.width();
      EXPECT_LE(images, c.rows) << c.figure.what << " at " << size.width();
    }
  }
}

// Small surfaces came out dark in the SVG copy: the screen draws faces and
// their edges without smoothing, each edge with both faces it bounds, while
// a viewer smoothed the copy's edges and their softened sides, drawn twice,
// darkened the faces. Shapes the screen draws unsmoothed are written crisp;
// lines of data keep the viewer's smoothing.
TEST_F(FigureReadabilityTest, SmallSurfacesCameOutDarkInTheSvgCopy) {
  const FigureCase surface = {
      "a surface with its edges",
      "[x, y] = meshgrid(-2:0.2:2);\nsurf(x, y, exp(-(x.^2 + y.^2) / 2));\n"
      "t = 0:0.01:2*pi;\nplot3(cos(t), sin(t), 0.5 + 0 * t);",
      1, true};
  ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(surface)));
  for (const QSize size : {QSize(640, 480), QSize(400, 300)}) {
    QByteArray svg;
    ASSERT_NO_FATAL_FAILURE(CopySvg(size, &svg));
    QXmlStreamReader xml(svg);
    int faces = 0, edges = 0, softFaces = 0, softEdges = 0, crispCurves = 0;
    while (!xml.atEnd()) {
      xml.readNext();
      if (!xml.isStartElement()) continue;
      const auto a = xml.attributes();
      const bool crisp = a.value("shape-rendering") == u"crispEdges";
      const qsizetype points =
          a.value("points").toString().split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
      if (xml.name() == u"polygon") {
        ++faces;
        softFaces += crisp ? 0 : 1;
      } else if (xml.name() == u"polyline" && points <= 4) {
        ++edges;
        softEdges += crisp ? 0 : 1;
      } else if (xml.name() == u"polyline" && points > 100) {
        crispCurves += crisp ? 1 : 0;
      }
    }
    const std::string at = std::to_string(size.width()) + " x " + std::to_string(size.height());
    EXPECT_GT(faces, 400) << at;
    EXPECT_EQ(softFaces, 0) << at << ": faces smoothed";
    EXPECT_GT(edges, 0) << at;
    EXPECT_EQ(softEdges, 0) << at << ": edges smoothed";
    EXPECT_EQ(crispCurves, 0) << at << ": the circle's line unsmoothed";
  }
}

// 3-D subplots in grids of nine and sixteen at 400 x 300 stood in the frame
// a 2-D subplot's layout leaves between its tick-label margins: a surface's
// box of 45 pixels in a cell of 133 x 100, of 30 in a cell of 100 x 75,
// with one number on z and on x or none at all. The box stands in its cell
// and every axis shows two different numbers.
TEST_F(FigureReadabilityTest, ThreeDBoxesOfGridsOfNineShowedOneNumberOrNone) {
  const char* surface = "[x, y] = meshgrid(-2:0.2:2);\nsurf(x, y, x .* exp(-x.^2 - y.^2));";
  const char* sines = "[x, y] = meshgrid(0:0.1:3);\nsurf(x, y, sin(x) .* cos(y));";
  const FigureCase cases[] = {
      {"surfaces in nine", surface, 9, true},
      {"surfaces in sixteen", surface, 16, true},
      {"surfaces of sines in nine", sines, 9, true},
      {"surfaces of sines in sixteen", sines, 16, true},
      {"meshes in nine", "[x, y] = meshgrid(-3:0.25:3);\nmesh(x, y, sin(x) .* cos(y));", 9, true},
  };
  for (const FigureCase& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Load(ApplicationOf(c)));
    for (const QSize size : {QSize(400, 300), QSize(1024, 768)}) CheckWindow(c, size);
    CheckPaper(c, QSize(400, 300));
  }
}

}  // namespace
}  // namespace qel::testing
