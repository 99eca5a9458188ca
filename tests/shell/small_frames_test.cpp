// What a program places in the frames of small subplots, in windows from
// 400 x 300 up and on paper: formulas and their failure messages, texts
// at the frame's edge, legends.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/shell/shown_figure.h"

namespace qel::testing {
namespace {

// The colours formulas are drawn in, told apart by their hue; a failure's
// message is red whatever its formula's colour.
struct Ink {
  const char* name;
  const char* color;  // the QEL colour
  int hue;
};
constexpr Ink kInks[] = {{"red", "[1 0 0]", 0},        {"olive", "[0.6 0.6 0]", 60},
                         {"green", "[0 0.6 0]", 120},  {"teal", "[0 0.5 0.5]", 180},
                         {"blue", "[0 0 1]", 240},     {"purple", "[0.6 0 0.6]", 300}};
constexpr int kRed = 0, kGreen = 2, kTeal = 3, kBlue = 4, kPurple = 5;

// The ink a pixel belongs to: -1 for white, grey and black.
int InkOf(QColor c) {
  if (c.hsvSaturation() < 40 || c.value() < 60) return -1;
  const int hue = c.hsvHue();
  int best = -1, distance = 360;
  for (int k = 0; k < static_cast<int>(std::size(kInks)); ++k) {
    const int d = std::min(std::abs(hue - kInks[k].hue), 360 - std::abs(hue - kInks[k].hue));
    if (d < distance) {
      distance = d;
      best = k;
    }
  }
  return distance <= 25 ? best : -1;
}

// The box of each ink's pixels within `area`.
std::map<int, QRect> InkBoxes(const QImage& image, const QRect& area) {
  std::map<int, QRect> boxes;
  const QRect a = area & image.rect();
  for (int y = a.top(); y <= a.bottom(); ++y) {
    for (int x = a.left(); x <= a.right(); ++x) {
      const int ink = InkOf(image.pixelColor(x, y));
      if (ink >= 0) boxes[ink] |= QRect(x, y, 1, 1);
    }
  }
  return boxes;
}

std::string Grid(int rows, int columns, const std::string& draw) {
  std::string names;
  for (int k = 0; k < rows * columns; ++k) {
    if (k > 0) names += k % columns == 0 ? "\\n" : "\\t";
    names += "P" + std::to_string(k + 1);
  }
  std::string text = "title \"Small\"\ninit subplots(sprintf('" + names +
                     "'))\nfunctions {@\nfunction drawOne(k)\n" + draw + "\n@}\n";
  for (int k = 0; k < rows * columns; ++k) {
    text += "figure \"P" + std::to_string(k + 1) + "\"\ndraw drawOne(" + std::to_string(k) + ")\n";
  }
  return text;
}

std::string Formula(double x, double y, const std::string& tex, int ink) {
  return "  math(" + std::to_string(x) + ", " + std::to_string(y) + ", '" + tex +
         "', Color=" + kInks[ink].color + ");\n";
}

// The formulas of the table: TeX of an integral, a double sum, a contour
// integral, MathML of a rotation matrix, and a command the converter does
// not know (its red message stands for it).
const std::string kIntegral = "$\\\\int_0^\\\\infty e^{-x^2} dx$";
const std::string kDoubleSum = "$\\\\sum_{i=1}^{n}\\\\sum_{j=1}^{m} a_{ij} x_i y_j$";
const std::string kContour = "$\\\\oint_{C} f(z) dz$";
const std::string kRotation =
    "<math><mi>R</mi><mo>=</mo><mfenced><mtable><mtr><mtd><mi>cos</mi><mi>&#x3B8;</mi></mtd>"
    "<mtd><mo>-</mo><mi>sin</mi><mi>&#x3B8;</mi></mtd></mtr><mtr><mtd><mi>sin</mi>"
    "<mi>&#x3B8;</mi></mtd><mtd><mi>cos</mi><mi>&#x3B8;</mi></mtd></mtr></mtable></mfenced></math>";
const std::string kUnknown = "$\\\\mathbb{R}^n \\\\to \\\\mathbb{C}$";

class SmallFramesTest : public ::testing::Test {
 protected:
  ShownFigure shown_;
};

// Math text in a grid of six at 400 x 300 kept the size it has in a large
// window: three formulas a subplot apart ran into one heap, a rotation
// matrix was cut by its frame, and the red messages of unknown commands
// read "\mathbb undefin", cut at both ends. Formulas shrink with their
// subplot in every grid and window, down to the legible size, and set
// smaller still where one does not fit its frame; a message stays whole
// inside its frame, in lines where it must. In the window and on paper:
// no two formulas of a subplot overlap, and each lies inside its frame.
TEST_F(SmallFramesTest, FormulasOfSmallGridsRanIntoOneHeap) {
  // Three formulas one over the other in each subplot.
  const std::string stacked = "  scale([0 1 0 1]);\n" + Formula(0.5, 0.75, kIntegral, kBlue) +
                              Formula(0.5, 0.5, kDoubleSum, kGreen) +
                              Formula(0.5, 0.25, kContour, kPurple);
  // One formula a subplot, in turns.
  const std::string single = "  scale([0 1 0 1]);\n  switch mod(k, 3)\n  case 0\n" +
                             Formula(0.5, 0.5, kDoubleSum, kGreen) + "  case 1\n" +
                             Formula(0.5, 0.5, kRotation, kTeal) + "  otherwise\n" +
                             Formula(0.5, 0.5, kUnknown, kBlue) + "  end";
  struct Case {
    const char* what;
    int rows, columns;
    const std::string* draw;
    std::vector<QSize> windows;
    bool paper;
  };
  const Case cases[] = {
      {"three formulas in six", 2, 3, &stacked,
       {QSize(400, 300), QSize(640, 480), QSize(1024, 768)}, true},
      {"three formulas in nine", 3, 3, &stacked, {QSize(640, 480), QSize(1024, 768)}, false},
      {"a formula in six", 2, 3, &single, {QSize(400, 300), QSize(1600, 1000)}, true},
      {"a formula in nine", 3, 3, &single, {QSize(400, 300), QSize(640, 480)}, true},
      {"a formula in sixteen", 4, 4, &single, {QSize(400, 300), QSize(640, 480)}, true},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(shown_.Load(Grid(c.rows, c.columns, *c.draw)));
    const auto check = [&](const QImage& picture, QPoint corner, const std::string& where) {
      for (int k = 0; k < c.rows * c.columns; ++k) {
        const SubplotScale& s = shown_.Scale(k);
        const QRect frame = ScaleRect(s.frame, corner);
        const std::map<int, QRect> boxes = InkBoxes(picture, ScaleRect(s.outerRect, corner));
        const std::string in = where + ", subplot " + std::to_string(k + 1);
        ASSERT_FALSE(boxes.empty()) << in;
        for (const auto& [ink, box] : boxes) {
          // Inside the frame, two pixels short of its edges: a formula
          // cut by the frame's clip reaches them.
          EXPECT_TRUE(frame.adjusted(2, 2, -2, -2).contains(box))
              << in << ": " << kInks[ink].name << " at " << box.left() << ".." << box.right()
              << ", " << box.top() << ".." << box.bottom() << " in " << frame.left() << ".."
              << frame.right() << ", " << frame.top() << ".." << frame.bottom();
          for (const auto& [other, otherBox] : boxes) {
            if (other <= ink) continue;
            EXPECT_FALSE(box.intersects(otherBox))
                << in << ": " << kInks[ink].name << " over " << kInks[other].name;
          }
        }
        if (c.draw == &single && k % 3 == 2) {
          EXPECT_TRUE(boxes.count(kRed) != 0) << in << ": the message";
        }
      }
    };
    for (const QSize window : c.windows) {
      const QImage screen = shown_.Screen(window);
      check(screen, QPoint(0, 0),
            std::string(c.what) + " at " + std::to_string(window.width()) + " x " +
                std::to_string(window.height()));
    }
    if (c.paper) {
      QRect place;
      const QImage page = shown_.Printed(QSize(400, 300), QSize(1600, 1200), &place);
      check(page, place.topLeft(), std::string(c.what) + " on paper");
    }
  }
}

// A text placed at a data point near the frame's edge was cut by the frame
// ("Fulda" at the right edge disappeared). A text the program places
// stays whole inside its subplot, beside the frame where it must, as
// matplotlib draws it: its ink is as wide and as tall as that of the same
// text in the middle of the frame, and lies inside the subplot.
TEST_F(SmallFramesTest, TextsAtTheFramesEdgeWereCutByTheFrame) {
  struct Case {
    const char* what;
    double x, y;
    const char* alignment;
  };
  const Case cases[] = {
      {"left-aligned at the right edge", 1, 0.5, "l"},
      {"right-aligned at the left edge", 0, 0.5, "r"},
      {"centred at the top edge", 0.5, 1, "c"},
      {"above the top edge", 0.5, 1.12, "c"},
      {"at the top right corner", 0.98, 0.98, "lb"},
  };
  for (const Case& c : cases) {
    const auto text = [](double x, double y, const char* alignment, int ink) {
      return "  text(" + std::to_string(x) + ", " + std::to_string(y) + ", 'Fulda', '" +
             alignment + "', Color=" + kInks[ink].color + ");\n";
    };
    const std::string draw = "  scale([0 1 0 1]);\n  if k == 0\n" + text(0.5, 0.5, "c", kBlue) +
                             "  else\n" + text(c.x, c.y, c.alignment, kBlue) + "  end";
    ASSERT_NO_FATAL_FAILURE(shown_.Load(Grid(2, 2, draw)));
    const auto check = [&](const QImage& picture, QPoint corner, const std::string& where) {
      const auto inkOf = [&](int k) {
        const std::map<int, QRect> boxes =
            InkBoxes(picture, ScaleRect(shown_.Scale(k).outerRect, corner));
        return boxes.count(kBlue) != 0 ? boxes.at(kBlue) : QRect();
      };
      const QRect whole = inkOf(0);
      ASSERT_FALSE(whole.isEmpty()) << where;
      for (int k = 1; k < 4; ++k) {
        const QRect box = inkOf(k);
        const std::string in = std::string(c.what) + " " + where + ", subplot " +
                               std::to_string(k + 1);
        EXPECT_EQ(box.width(), whole.width()) << in;
        EXPECT_EQ(box.height(), whole.height()) << in;
        EXPECT_TRUE(ScaleRect(shown_.Scale(k).outerRect, corner).contains(box)) << in;
      }
    };
    for (const QSize window : {QSize(400, 300), QSize(1024, 768)}) {
      check(shown_.Screen(window), QPoint(0, 0),
            "at " + std::to_string(window.width()) + " x " + std::to_string(window.height()));
    }
    QRect place;
    const QImage page = shown_.Printed(QSize(400, 300), QSize(1600, 1200), &place);
    check(page, place.topLeft(), "on paper");
  }
}

// An eight-entry legend showed six entries at 640 x 480 and one at
// 400 x 300, and covered 60 to 70 % of a small frame (and the last data
// points of a page printed from 420 x 330). Entries that do not fit are
// set smaller, down to the legible size, or in columns before any is left
// out, and the box covers at most a third of its frame, in the window and
// on the page, which lays the legend out for its own size.
TEST_F(SmallFramesTest, EightEntryLegendsShowedOneEntryOverTheData) {
  const std::string draw =
      "  x = 0:0.1:10;\n"
      "  for i = 1:8\n    plot(x, sin(x / 2 + i / 3) + i / 4);\n  end\n"
      "  legend(sprintf('series one\\nseries two\\nseries three\\nseries four\\n"
      "series five\\nseries six\\nseries seven\\nseries eight'), "
      "'b_,r-,g:,k!,m_,c-,y:,b!');";
  struct Window {
    QSize size;
    int entries;  // the entries each legend shows at least (all but in the smallest frames)
  };
  struct Case {
    const char* what;
    int rows, columns;
    std::vector<Window> windows;
  };
  const Case cases[] = {
      {"one plot", 1, 1, {{QSize(640, 480), 8}, {QSize(400, 300), 8}, {QSize(420, 330), 8}}},
      {"a grid of four", 2, 2, {{QSize(640, 480), 8}, {QSize(400, 300), 8}}},
      // Frames of 90 x 55 at 400 x 300: the entries that fit and the
      // ellipsis.
      {"a grid of nine", 3, 3, {{QSize(640, 480), 8}, {QSize(400, 300), 1}, {QSize(1024, 768), 8}}},
  };
  // The entries of each subplot's legend among the texts (x, y at their
  // starts) of a figure at `corner`.
  const auto entriesIn = [&](int k, QPointF corner, const std::vector<QPointF>& at,
                             const std::vector<QString>& text) {
    const double* o = shown_.Scale(k).outerRect;
    const QRectF outer =
        QRectF(QPointF(o[0], o[2]), QPointF(o[1], o[3])).normalized().translated(corner);
    int entries = 0;
    for (size_t i = 0; i < at.size(); ++i) {
      if (text[i].startsWith(QStringLiteral("series")) && outer.contains(at[i])) ++entries;
    }
    return entries;
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(shown_.Load(Grid(c.rows, c.columns, draw)));
    const auto check = [&](QPointF corner, const std::string& where) {
      const std::map<int, QRectF> boxes = shown_.LegendBoxes();
      for (int k = 0; k < c.rows * c.columns; ++k) {
        const std::string in = std::string(c.what) + " " + where + ", subplot " +
                               std::to_string(k + 1);
        ASSERT_TRUE(boxes.count(k) != 0) << in;
        const QRectF box = boxes.at(k).translated(corner);
        const SubplotScale& s = shown_.Scale(k);
        const QRectF frame = QRectF(QPointF(s.frame[0], s.frame[2]), QPointF(s.frame[1], s.frame[3]))
                                 .normalized()
                                 .translated(corner);
        EXPECT_GT(box.width(), 0) << in << ": no legend";
        EXPECT_LE(box.width() * box.height(), frame.width() * frame.height() / 3 + 1) << in;
        EXPECT_TRUE(frame.contains(box)) << in;
      }
    };
    for (const Window& w : c.windows) {
      const std::string window =
          std::to_string(w.size.width()) + " x " + std::to_string(w.size.height());
      (void)shown_.Screen(w.size);
      check(QPointF(0, 0), "at " + window);
      std::vector<QPointF> at;
      std::vector<QString> text;
      for (const auto& [point, words] : shown_.CopiedSvgTexts(w.size)) {
        at.push_back(point);
        text.push_back(words);
      }
      for (int k = 0; k < c.rows * c.columns; ++k) {
        EXPECT_GE(entriesIn(k, QPointF(0, 0), at, text), w.entries)
            << c.what << " copied at " << window << ", subplot " << k + 1;
      }
      // The page lays the figure out as a window of at least 640 x 480.
      QRect place;
      at.clear();
      text.clear();
      for (const DrawnText& t : shown_.PrintedTexts(w.size, QSize(2480, 3508), &place)) {
        at.push_back(t.box.center());
        text.push_back(t.text);
      }
      check(place.topLeft(), "printed from " + window);
      for (int k = 0; k < c.rows * c.columns; ++k) {
        EXPECT_EQ(entriesIn(k, place.topLeft(), at, text), 8)
            << c.what << " printed from " << window << ", subplot " << k + 1;
      }
    }
  }
}

// On a page printed from a small window, the numbers of 3-D boxes kept
// the small window's type (a 5 x 5 grid from 400 x 300: 3-D numbers 33
// dots tall beside 2-D numbers of 50) while the 2-D numbers of the same
// page were set for the page's room. Then, grown box by box, one row of a
// page showed two 3-D number sizes: a surface's at the 2-D size beside a
// helix's a size below, where the helix keeps two numbers an axis. On a
// page the boxes of a figure row take one size, the largest that every box
// of the row keeps two numbers an axis at: the 2-D size where all keep
// it (4 x 4), else one between (5 x 5: at least four fifths of it, where
// the small window's type was two thirds). The 2-D numbers and the titles
// of a row keep their sizes.
TEST_F(SmallFramesTest, ThreeDNumbersOnPaperKeptTheSmallWindowsType) {
  const std::string draw =
      "  if k == 0\n    t = 0:0.1:20;\n    plot3(cos(t), sin(t), t / 10);\n"
      "  elseif k == 1\n    [x, y] = meshgrid(-2:0.2:2);\n"
      "    surf(x, y, x .* exp(-x.^2 - y.^2));\n"
      "  elseif k == 7\n    [x, y] = meshgrid(-2:0.2:2);\n"
      "    surf(x, y, y .* exp(-x.^2 - y.^2));\n"
      "  else\n    plot(0:0.5:60, sin((0:0.5:60) / (3 + k)));\n  end";
  // The first row holds the helix and a surface, the second a surface
  // alone, which keeps the 2-D size.
  struct Case {
    int side;
    bool firstRowAtTwoD;  // every box of the first row keeps the 2-D numbers' size
  };
  for (const Case c : {Case{4, true}, Case{5, false}}) {
    const int n = c.side;
    ASSERT_NO_FATAL_FAILURE(shown_.Load(Grid(n, n, draw)));
    const auto is3D = [&](int k) { return k == 0 || k == 1 || k == 7; };
    for (const QSize window : {QSize(400, 300), QSize(640, 480)}) {
      const std::string what = std::to_string(n) + " x " + std::to_string(n) + " printed from " +
                               std::to_string(window.width()) + " x " +
                               std::to_string(window.height());
      QRect place;
      const std::vector<DrawnText> texts = shown_.PrintedTexts(window, QSize(2480, 3508), &place);
      // The tallest number and title of each subplot.
      std::vector<double> number(n * n, 0), title(n * n, 0);
      for (const DrawnText& t : texts) {
        if (t.text.isEmpty()) continue;
        const bool isNumber = t.text[0].isDigit() || t.text[0] == '-';
        const bool isTitle = t.text[0] == 'P';
        if (!isNumber && !isTitle) continue;
        const QPointF at = t.box.center() - QPointF(place.topLeft());
        for (int k = 0; k < n * n; ++k) {
          const SubplotScale& s = shown_.Scale(k);
          const QRectF cell(QPointF(std::fmin(s.outerRect[0], s.outerRect[1]),
                                    std::fmin(s.outerRect[2], s.outerRect[3])),
                            QPointF(std::fmax(s.outerRect[0], s.outerRect[1]),
                                    std::fmax(s.outerRect[2], s.outerRect[3])));
          if (!cell.contains(at)) continue;
          double& tallest = isNumber ? number[k] : title[k];
          tallest = std::fmax(tallest, t.box.height());
          break;
        }
      }
      // The 2-D numbers of the rows without a box.
      double twoD = 0;
      for (int k = 0; k < n * n; ++k) {
        if (k / n > 1) {
          twoD = std::fmax(twoD, number[k]);
        }
      }
      ASSERT_GT(twoD, 0) << what;
      for (int row = 0; row < n; ++row) {
        const std::string in = what + ", row " + std::to_string(row + 1);
        double boxes = 0;
        for (int k = row * n; k < (row + 1) * n; ++k) {
          const std::string at = in + ", subplot " + std::to_string(k + 1);
          ASSERT_GT(number[k], 0) << at << ": no number";
          ASSERT_GT(title[k], 0) << at << ": no title";
          EXPECT_NEAR(title[k], title[row * n], 0.5) << at << ": title";
          if (!is3D(k)) {
            EXPECT_NEAR(number[k], twoD, 0.5) << at << ": 2-D numbers";
            continue;
          }
          if (boxes == 0) boxes = number[k];
          EXPECT_NEAR(number[k], boxes, 0.5) << at << ": 3-D numbers beside the row's others";
          if (row > 0 || c.firstRowAtTwoD) {
            EXPECT_NEAR(number[k], twoD, 1) << at << ": 3-D numbers beside 2-D ones";
          } else {
            EXPECT_GE(number[k], 0.8 * twoD) << at << ": 3-D numbers beside 2-D ones";
            EXPECT_LE(number[k], twoD + 1) << at;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qel::testing
