// The subplot built-ins, run from QEL against a hand-built application with
// three figures.
#include "plot/subplot_builtins.h"

#include <gtest/gtest.h>

#include <string>

#include "render/graphics_output.h"
#include "render/subplot_scale.h"
#include "runtime/layout_variables.h"
#include "runtime/name_table.h"
#include "runtime/subplot_selection.h"
#include "runtime/subplot_layout.h"
#include "tests/runtime/command_fixture.h"

namespace qel::testing {
namespace {

class SubplotBuiltinsTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    Compile(
        "function drawA\n  plot([1 2], [3 4]);\nendfunction\n"
        "function drawB\n  plot([1 2], [3 4]);\nendfunction\n"
        "function drawC\n  clf;\nendfunction\n");
    a_ = StringRecord(AppRecordKind::kFigure, "a");
    Handler(AppRecordKind::kDraw, {}, "drawA", {}, {});
    b_ = StringRecord(AppRecordKind::kFigure, "b");
    Handler(AppRecordKind::kDraw, {}, "drawB", {}, {});
    c_ = StringRecord(AppRecordKind::kFigure, "c");
    drawC_ = Handler(AppRecordKind::kDraw, {}, "drawC", {}, {});
    ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
    RunResizeHandler(handle(), id_, 0, 800, 0, 600);
  }
  int32_t Plot(int32_t i) { return instance()->subplots[i].plotId; }
  std::string Title(int32_t i) { return instance()->subplots[i].scale.title; }
  // The output with the given spacing and y direction.
  void UseOutput(double spacing, bool yUp) {
    output_ = GraphicsOutput{};
    output_.layoutUnitX = spacing;
    output_.layoutUnitY = spacing;
    output_.yUp = yUp ? 1 : 0;
    SetGraphicsOutput(rt(), &output_);
  }
  int32_t a_ = 0, b_ = 0, c_ = 0, drawC_ = 0;
  GraphicsOutput output_{};
};

TEST_F(SubplotBuiltinsTest, SubplotsTextSetsGridAndReadsBack) {
  ASSERT_EQ(Run("subplots(char([97 9 98 10 99]))"), 0) << host_.err;
  EXPECT_EQ(instance()->gridRows, 2);
  EXPECT_EQ(instance()->gridCols, 2);
  EXPECT_EQ(Plot(0), a_);
  EXPECT_EQ(Plot(1), b_);
  EXPECT_EQ(Plot(2), c_);
  EXPECT_EQ(Plot(3), kPlotNone);
  EXPECT_NE(instance()->flagWord & kInstanceRunDraw, 0u);
  EXPECT_EQ(Output("disp(isequal(double(subplots()), [97 9 98 10 99 9]))"), "true\n");
  // A name with a trailing blank matches no figure.
  ASSERT_EQ(Run("subplots('a ')"), 0);
  EXPECT_EQ(Plot(0), kPlotUnmatched);
  EXPECT_EQ(Title(0), "???");
  // A figure without draw handler keeps its name in the text.
  int32_t bare = StringRecord(AppRecordKind::kFigure, "bare");
  ASSERT_EQ(Run("subplots('bare')"), 0);
  EXPECT_EQ(Plot(0), bare);
  EXPECT_EQ(Output("disp(subplots())"), "bare\n");
  // Asked for an output, the call returns its argument as given.
  EXPECT_EQ(Output("disp(subplots('b'))"), "b\n");
  EXPECT_EQ(Plot(0), b_);
}

// A figure named with a character beyond U+FFFF ("Wetter \U0001F321") was
// never shown: the QEL text's surrogate pair became two 3-byte sequences
// that matched no name, and its subplot stayed empty under "???" without a
// word. Names are compared in the same UTF-8 as the file gave them, and a
// name that matches no figure is reported.
TEST_F(SubplotBuiltinsTest, FigureNamedBeyondFFFFWasNeverShown) {
  const char* const names[] = {
      "Wetter \U0001F321",     // thermometer
      "\U0001F600",             // a name of one such character
      "\U0001D465\U0001D466",   // two mathematical letters
      "\u6E29\u5EA6",           // Chinese
      "\u03B8 \u20AC \u00E9",   // Greek, euro, accent
  };
  for (const char* name : names) {
    const int32_t figure = StringRecord(AppRecordKind::kFigure, name);
    host_.err.clear();
    // The name as QEL writes it: a literal in the command's UTF-8.
    ASSERT_EQ(Run(std::string("subplots(sprintf('%s\\tb', '") + name + "'))"), 0) << host_.err;
    EXPECT_EQ(Plot(0), figure) << name;
    EXPECT_EQ(Plot(1), b_) << name;
    EXPECT_EQ(host_.err, "") << name;
    EXPECT_EQ(Output("disp(isequal(subplots(), sprintf('%s\\tb', '" + std::string(name) + "')))"),
              "true\n")
        << name;
  }
  const struct {
    std::string text;
    const char* said;
  } unmatched[] = {
      {"Wetter", "no figure named \"Wetter\"\n"},
      {"a\\tWetter \U0001F327\\nnone", "no figure named \"Wetter \U0001F327\" and 1 more\n"},
      {"a\\t\\tb", ""},  // an empty cell names no figure
  };
  for (const auto& c : unmatched) {
    host_.err.clear();
    ASSERT_EQ(Run("subplots(sprintf('" + c.text + "'))"), 0) << host_.err;
    EXPECT_EQ(host_.err, c.said) << c.text;
  }
  EXPECT_EQ(Plot(0), a_);
  EXPECT_EQ(Plot(2), b_);
}

TEST_F(SubplotBuiltinsTest, SubplotsGridIsReducedAndCellsBeyondItAreSkipped) {
  // 6 rows of 5 columns: a 5 x 5 grid; the sixth row reaches no subplot.
  std::string rows;
  for (int i = 0; i < 6; ++i) rows += std::string(i > 0 ? " 10" : "") + " 97 9 98 9 99 9 97 9 98";
  ASSERT_EQ(Run("subplots(char([" + rows + "]))"), 0) << host_.err;
  EXPECT_EQ(instance()->gridRows, 5);
  EXPECT_EQ(instance()->gridCols, 5);
  EXPECT_EQ(Plot(24), b_);
  // 2 rows of 26 cells: 2 x 12; the cells past column 11 must not spill
  // into row 1.
  std::string wide = "char([97";
  for (int i = 1; i < 26; ++i) wide += " 9 98";
  wide += " 10 99])";
  ASSERT_EQ(Run("subplots(" + wide + ")"), 0) << host_.err;
  EXPECT_EQ(instance()->gridRows, 2);
  EXPECT_EQ(instance()->gridCols, 12);
  EXPECT_EQ(Plot(12), c_);
  EXPECT_EQ(Plot(13), kPlotNone);
}

// A layout of 6 rows of 6 figures showed a 5 x 5 grid and said nothing of
// the 11 figures it left out. It keeps the 25 cells (stored layouts hold 25
// subplot records) and says what was cut, on the error stream and, from a
// handler, in the status bar; a layout within the limit says nothing.
TEST_F(SubplotBuiltinsTest, MoreThan25SubplotsWereCutSilently) {
  const struct {
    int rows, cols;
    const char* said;  // "" for nothing
  } cases[] = {
      {6, 6, "at most 25 subplots: 36 given, 11 not shown"},
      {1, 30, "at most 25 subplots: 30 given, 5 not shown"},
      {5, 5, ""},
  };
  for (const auto& c : cases) {
    std::string text;
    for (int r = 0; r < c.rows; ++r) {
      for (int k = 0; k < c.cols; ++k) {
        text += std::string(k > 0 ? " 9 " : (r > 0 ? " 10 " : "")) + "97";
      }
    }
    host_.err.clear();
    ASSERT_EQ(Run("subplots(char([" + text + "]))"), 0) << host_.err;
    EXPECT_LE(instance()->gridRows * instance()->gridCols, 25);
    const std::string said = c.said;
    if (said.empty()) {
      EXPECT_EQ(host_.err.find("subplots"), std::string::npos) << host_.err;
    } else {
      EXPECT_EQ(host_.err, said + "\n");
    }
  }
  // From a handler (a menu entry's): in the status bar too.
  std::string text;
  for (int k = 0; k < 36; ++k) {
    text += std::string(k == 0 ? "" : k % 6 == 0 ? " 10 " : " 9 ") + "98";
  }
  Compile("function manyFigures\n  subplots(char([" + text + "]));\nendfunction\n");
  const int32_t menu = Handler(AppRecordKind::kMenu, {}, "manyFigures", {}, {});
  host_.messages.clear();
  ASSERT_EQ(Call(menu, AppRecordKind::kMenu), 0) << host_.err;
  ASSERT_FALSE(host_.messages.empty());
  EXPECT_EQ(host_.messages.back(), "at most 25 subplots: 36 given, 11 not shown");
}

TEST_F(SubplotBuiltinsTest, SubplotsErrors) {
  EXPECT_EQ(Run("subplots(3)"), kWrongTypeRetry);
  SetMode(1, 0);  // instance 0 has no application
  EXPECT_EQ(Run("subplots('a')"), kBadContext);
  SetMode(1, 999);
  EXPECT_EQ(Run("subplots()"), kBadContext);
  EXPECT_EQ(Run("subplotpos()"), kBadContext);
}

TEST_F(SubplotBuiltinsTest, SpringsAreClampedAndNormalised) {
  ASSERT_EQ(Run("subplotspring([0 0 .3 1 1 1])"), 0) << host_.err;
  const SubplotPosition& p = instance()->positions[0];
  EXPECT_EQ(p.leftSpring, 0.5);
  EXPECT_EQ(p.widthSpring, 0.5);
  EXPECT_EQ(p.rightSpring, 1);
  EXPECT_EQ(p.topSpring, 1);
  EXPECT_EQ(p.heightSpring, 1);
  EXPECT_EQ(p.bottomSpring, 0);
  EXPECT_EQ(instance()->freeLayout, 1);
  // Clamped to 0..1 (NaN 0), then (0.2 0 0) and (0 0 1) normalised.
  EXPECT_EQ(Output("disp(isequal(subplotspring([0.2 0 0 -1 NaN 7]), [1 .5 .5 .5 .5 1]))"),
            "true\n");
  EXPECT_EQ(Output("disp(isequal(subplotspring(), [1 .5 .5 .5 .5 1]))"), "true\n");
  EXPECT_EQ(Run("subplotspring([1 2 3])"), kBadSize);
  EXPECT_EQ(Run("subplotspring([1 1 1 1 1 1; 1 1 1 1 1 1])"), kBadSize);
  SetSubplotGrid(rt(), id_, 1, 2);
  EXPECT_EQ(Output("disp(isempty(subplotspring()))"), "true\n");
}

TEST_F(SubplotBuiltinsTest, ProportionalSpringsDoubleTheDistances) {
  UseOutput(1, false);
  ASSERT_EQ(Run("subplotpos([10 20 5 15]); subplotspring(0.5 * ones(1, 6))"), 0) << host_.err;
  double x0, x1, y0, y1;
  GetSubplotOuterRect(&instance()->subplots[0].scale, &x0, &x1, &y0, &y1);
  EXPECT_EQ(x0, 10);
  EXPECT_EQ(x1, 20);
  // Stated for a 400 x 600 figure; the figure is 800 wide.
  ASSERT_EQ(Run("subplotsize(400, 600)"), 0);
  GetSubplotOuterRect(&instance()->subplots[0].scale, &x0, &x1, &y0, &y1);
  EXPECT_DOUBLE_EQ(x0, 20);
  EXPECT_DOUBLE_EQ(x1, 40);
  EXPECT_DOUBLE_EQ(y0, 5);
  EXPECT_DOUBLE_EQ(y1, 15);
  double w = 0, h = 0;
  EXPECT_TRUE(GetInstanceWindowSize(rt(), id_, &w, &h));
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 600);
}

TEST_F(SubplotBuiltinsTest, SubplotSize) {
  UseOutput(8, false);
  EXPECT_EQ(Run("subplotsize(0, 100)"), kBadArg);
  EXPECT_EQ(Run("subplotsize([1 2 3])"), kBadSize);
  EXPECT_EQ(Run("subplotsize(NaN, 100)"), kBadArg);
  EXPECT_EQ(Output("disp(isequal(subplotsize(), [100.875 75.875]))"), "true\n");
  EXPECT_EQ(Output("[w, h] = subplotsize(); disp(isequal([w, h], [800 600]))"), "true\n");
  EXPECT_EQ(Output("disp(isequal(subplotsize([]), [100.875 75.875]))"), "true\n");
  ASSERT_EQ(Run("subplotsize([50 25])"), 0);
  double w = 0, h = 0;
  EXPECT_TRUE(GetInstanceWindowSize(rt(), id_, &w, &h));
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 200);
}

TEST_F(SubplotBuiltinsTest, SubplotPosWithYDirectionReversed) {
  UseOutput(8, true);
  RunResizeHandler(handle(), id_, 0, 800, 600, 0);
  EXPECT_EQ(Output("disp(isempty(subplotpos()))"), "true\n");
  ASSERT_EQ(Run("subplotpos([0 10 0 10])"), 0) << host_.err;
  EXPECT_EQ(instance()->freeLayout, 1);
  EXPECT_EQ(instance()->positions[0].leftSpring, 1);
  EXPECT_EQ(instance()->positions[0].rightSpring, 0);
  double x0, x1, y0, y1;
  GetSubplotOuterRect(&instance()->subplots[0].scale, &x0, &x1, &y0, &y1);
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(x1, 80);
  EXPECT_EQ(y0, 600);
  EXPECT_EQ(y1, 520);
  EXPECT_EQ(Output("disp(isequal(subplotpos(), [0 10 0 10]))"), "true\n");
  EXPECT_EQ(Run("subplotpos([0 10 0])"), kBadSize);
}

// A layout of the wrong size was refused with "Bad size" alone: the message
// now says how many rows (one per subplot) and columns the built-in takes.
TEST_F(SubplotBuiltinsTest, WrongLayoutSizeNamedNeitherTheRowsNorTheColumns) {
  SetSubplotGrid(rt(), id_, 1, 2);
  const struct {
    const char* call;
    const char* message;
  } cases[] = {
      {"subplotpos([0 10 0 10])",
       "Bad size: subplotpos takes 2 rows (one per subplot) of 4 columns, not 1 x 4"},
      {"subplotspring(ones(3, 6))",
       "Bad size: subplotspring takes 2 rows (one per subplot) of 6 columns, not 3 x 6"},
      {"subplotprops(zeros(2, 4))",
       "Bad size: subplotprops takes 2 rows (one per subplot) of 5 columns, not 2 x 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.call), kBadSize) << c.call;
    EXPECT_EQ(Output(std::string("try; ") + c.call +
                     "; catch e; disp(e.message); disp(e.identifier); end"),
              std::string(c.message) + "\nQEL:badSize\n");
  }
}

TEST_F(SubplotBuiltinsTest, SubplotPropsRoundTrip) {
  SetSubplotGrid(rt(), id_, 1, 2);
  SubplotScale* s0 = &instance()->subplots[0].scale;
  SubplotScale* s1 = &instance()->subplots[1].scale;
  s0->scaled = 1;
  s1->scaled = 1;
  s0->scaleFlags = kScaleLogY;
  SetSubplotFlags(s1, kPlotBasicGrid | kPlotXGrid, kPlotGridKindMask | kPlotXGrid | kPlotFrame);
  SetSubplotLimits(s0, 1, 2, 3, 4);
  uint32_t flags0 = GetSubplotEffectiveFlags(s0) & 0x1ff044;
  uint32_t flags1 = GetSubplotEffectiveFlags(s1) & 0x1ff044;
  ASSERT_EQ(Run("[p, c] = subplotprops(); subplotprops(p, c); q = subplotprops(); "
                "disp(isequal(p(:, 1), q(:, 1))); disp(max(abs(p(:) - q(:))) < 1e-9); "
                "disp(isequal(size(p), [2 5])); disp(max(abs(p(1, 2:5) - [1 2 3 4])) < 1e-9)"),
            0)
      << host_.err;
  EXPECT_EQ(host_.out, "true\ntrue\ntrue\ntrue\n");
  EXPECT_EQ(s0->scaleFlags & 0x13, kScaleLogY);
  // The grid kind nobody chose becomes "no grid".
  EXPECT_EQ(GetSubplotEffectiveFlags(s0) & 0x1ff044, flags0 | kPlotNoGrid);
  EXPECT_EQ(GetSubplotEffectiveFlags(s1) & 0x1ff044, flags1);
  EXPECT_EQ(s0->axisMode[kAxisX], kAxisUser);
  EXPECT_NE(s1->axisMode[kAxisX], kAxisUser);  // automatic limits stay automatic
  EXPECT_EQ(Run("subplotprops(zeros(2, 4))"), kBadSize);
  EXPECT_EQ(Run("subplotprops(zeros(1, 5))"), kBadSize);
  EXPECT_EQ(Run("subplotprops(zeros(2, 5), [5 zeros(1, 16)])"), kIndexOutOfRange);
  EXPECT_EQ(Run("subplotprops(zeros(2, 5), zeros(1, 3))"), kBadSize);
}

TEST_F(SubplotBuiltinsTest, SubplotPropsCameraRow) {
  SetSubplotGrid(rt(), id_, 2, 2);
  SubplotScale* s = &instance()->subplots[2].scale;
  SetSubplot3D(s, true);
  ASSERT_EQ(Run("[p, c] = subplotprops(); c(1, 5:7) = [10 0 0]; c(1, 2) = 0; "
                "subplotprops(p, c); [p2, c2] = subplotprops(); disp(isequal(c2(1, [1 2 5]), [2 0 10]))"),
            0)
      << host_.err;
  EXPECT_EQ(host_.out, "true\n");
  EXPECT_EQ(s->viewPoint[0], 10);
  EXPECT_EQ(s->cameraOptions, 0u);
}

// "_3d" was written column by column while every reader takes it row by
// row: with two 3-D subplots the cameras came back mixed.
TEST_F(SubplotBuiltinsTest, CameraVariableStoredRowByRow) {
  SetSubplotGrid(rt(), id_, 1, 2);
  for (int32_t i = 0; i < 2; ++i) {
    SubplotScale* s = &instance()->subplots[i].scale;
    SetSubplot3D(s, true);
    s->cameraOptions = 0;  // nothing automatic: the stored camera stays
    s->viewPoint[0] = 10 + i;
    s->zoom = 2 + i;
  }
  ASSERT_EQ(StoreLayoutVariables(rt(), id_), 0);
  for (int32_t i = 0; i < 2; ++i) {
    instance()->subplots[i].scale.viewPoint[0] = 0;
    instance()->subplots[i].scale.zoom = 1;
  }
  ApplyLayoutVariables(rt(), id_);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(instance()->subplots[i].scale.viewPoint[0], 10 + i);
    EXPECT_EQ(instance()->subplots[i].scale.zoom, 2 + i);
  }
}

TEST_F(SubplotBuiltinsTest, ClfAndRedrawOnlyAtTheCommandLine) {
  SetSubplotGrid(rt(), id_, 2, 2);
  ASSERT_EQ(AssignSubplotPlot(rt(), id_, 0, 0, a_, true), 0);
  instance()->flagWord = 0;
  ASSERT_EQ(Run("clf"), 0) << host_.err;
  EXPECT_EQ(instance()->gridRows, 1);
  EXPECT_EQ(Plot(0), kPlotNone);
  EXPECT_NE(instance()->flagWord & kInstanceRepaint, 0u);
  ASSERT_EQ(Run("redraw"), 0);
  EXPECT_NE(instance()->flagWord & kInstanceRunDraw, 0u);
  SetMode(0);
  EXPECT_EQ(Run("clf"), kBadContext);
  EXPECT_EQ(Run("redraw"), kBadContext);
}

TEST_F(SubplotBuiltinsTest, ClfInADrawHandlerFails) {
  EXPECT_EQ(Call(drawC_, AppRecordKind::kDraw), kBadContext);
}

TEST_F(SubplotBuiltinsTest, SubplotParams) {
  SetSubplotGrid(rt(), id_, 1, 2);
  ASSERT_EQ(Run("subplotparam({1, 'x', 3})"), 0) << host_.err;
  EXPECT_EQ(Output("p = subplotparam(); disp(length(p) == 2); disp(p{2})"), "true\nx\n");
  // A shorter list keeps the elements beyond it.
  ASSERT_EQ(Run("subplotparam({7})"), 0);
  EXPECT_EQ(Output("p = subplotparam(); disp(p{1} == 7); disp(p{2})"), "true\nx\n");
  EXPECT_EQ(Output("q = subplotparam({5, 6}); disp(q{2} == 6)"), "true\n");
  EXPECT_EQ(Run("subplotparam(5)"), kWrongTypeRetry);
}

}  // namespace
}  // namespace qel::testing
