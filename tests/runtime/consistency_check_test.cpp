// The consistency check's warnings on descriptor 2.
#include "runtime/consistency_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "runtime/app_records.h"
#include "runtime/name_table.h"
#include "runtime/zv_loading.h"
#include "tests/runtime/runtime_test_host.h"
#include "tests/support/example_files.h"

namespace qel {
namespace {

class ConsistencyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Create(), 0); }

  // Loads the text as t.zv into instance 0 and runs the check; its output.
  std::string Check(const std::string& text, int expect = 0) {
    text_ = text;
    int32_t instance = 0;
    EXPECT_EQ(LoadApplicationText(&host_.runtime, {.name = "t.zv", .sourceName = "t.zv",
                                  .text = text_.data(),
                                  .length = static_cast<int32_t>(text_.size())}, &instance,
                                  nullptr, nullptr),
              0)
        << host_.err;
    host_.err.clear();
    EXPECT_EQ(CheckApplicationConsistency(host_.rt(), instance), expect);
    return host_.err;
  }

  testing::TestRuntimeHost host_{4 << 20};
  std::string text_;
};

constexpr char kHeading[] =
    "\n\nWARNING for ZV file t.zv: \n"
    "1 var, 0 init, 0 terminate, 0 keydown, 0 idle, 0 make,\n"
    "0 input, 0 output, 0 import, 0 export, 0 menu, 1 figure\n";

TEST_F(ConsistencyCheckTest, HeadingCountsAndNoInit) {
  EXPECT_EQ(Check("variable a\nfigure \"f\"\ndraw f"),
            std::string(kHeading) + "No init to initialize variables.\n"
                                    "Handler function f is undefined.\n\n");
}

TEST_F(ConsistencyCheckTest, WarningsOfEachKind) {
  struct Case {
    const char* text;
    const char* line;  // the warning expected after the heading; empty: no output
  };
  const Case cases[] = {
      {"variable a = 1\nvariable b, c\nmake b = a + 1",
       "Variables not initialized by init or make handlers: c \n"},
      {"variable a = 1\nvariable b\ninit b = a + 1",
       "Init handler should not have input arguments.\n"},
      {"variable a = 1\nterminate a = 2",
       "Terminate handler should not have output arguments.\n"},
      {"functions {@\nfunction f(a, b)\n@}\ninit f",
       "Handler function f has 2 input(s) but is declared with 0 input(s).\n"},
      {"functions {@\nfunction y = f\n  y = 1;\n@}\ninit f",
       "Handler function f has 1 output(s) but is declared with 0 output(s).\n"},
      {"functions {@\nfunction f(varargin)\n@}\ninit f", ""},
      // Compiled call text is never checked against a function.
      {"variable a = undefinedFunction(3)", ""},
      {"variable a = 1\nvariable b = a + 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = Check(c.text);
    if (c.line[0] == '\0') {
      EXPECT_EQ(out, "");
    } else {
      ASSERT_NE(out.find("WARNING for ZV file t.zv"), std::string::npos) << out;
      EXPECT_EQ(out.substr(out.find(" figure\n") + 8), std::string(c.line) + "\n");
    }
  }
}

// A declaration naming a function with inputs and outputs (as records made
// by code can): variables standing at another parameter's place.
TEST_F(ConsistencyCheckTest, ArgumentsInAnotherOrderThanTheParameters) {
  for (bool swapped : {true, false}) {
    text_ = std::string("variable x = 1\nvariable y = 2\nfunctions {@\n") +
            (swapped ? "function (y, x) = f(y, x)\n" : "function (x, y) = f(x, y)\n") +
            "  x = 1; y = 2;\n@}\n";
    int32_t instance = -1;
    ASSERT_EQ(LoadApplicationText(&host_.runtime, {.name = "t.zv", .sourceName = "t.zv",
                                  .text = text_.data(),
                                  .length = static_cast<int32_t>(text_.size())}, &instance,
                                  nullptr, nullptr),
              0)
        << host_.err;
    int32_t f = 0;
    ASSERT_EQ(AddName(RuntimeNames(host_.rt()), "f", 1, &f), 0);
    // input (x, y) = f(x, y): the instance's records are the last ones.
    uint32_t* r = nullptr;
    const uint32_t words[] = {static_cast<uint32_t>(f), 2, 2, 106, 107, 106, 107};
    ASSERT_EQ(AppendAppRecord(host_.rt(), Kind(AppRecordKind::kInput),
                              kDescriptorAt + static_cast<int32_t>(std::size(words)), &r),
              0);
    std::memcpy(r + kDescriptorAt, words, sizeof words);
    host_.err.clear();
    ASSERT_EQ(CheckApplicationConsistency(host_.rt(), instance), 0);
    if (!swapped) {
      EXPECT_EQ(host_.err, "");
      continue;
    }
    const std::string out = host_.err;
    EXPECT_EQ(out.substr(out.find(" figure\n") + 8),
              "In handler function f, input arg x doesn't match the handler declaration.\n"
              "In handler function f, input arg y doesn't match the handler declaration.\n"
              "In handler function f, output arg x doesn't match the handler declaration.\n"
              "In handler function f, output arg y doesn't match the handler declaration.\n\n");
  }
}

// A mouse handler written after the next figure line belongs to that
// figure; when its draw handler draws no element of the handler's id the
// handler never ran, without a word: four of eight new applications lost
// their mouse handlers so. The check names the handler, its line, its
// figure, the element and the figure that draws it; a figure whose ids it
// cannot read is not judged.
TEST_F(ConsistencyCheckTest, HandlerOfAnElementItsFigureNeverDrawsRanSilentlyNever) {
  const std::string head =
      "variable x = 0.5\nvariable k = 1\ninit (x, k) = start()\n"
      "define PT = _auto\ndefine KNOB = _auto\nfunctions {@\n"
      "function (x, k) = start()\n  x = 0.5; k = 1;\n"
      "function drawPoint(x)\n  plot(x, 0.5, 'o', id=PT);\n"
      "function drawPanel(k)\n  slider('k', k, [0 10], id=KNOB);\n"
      "function drawComputed(k)\n  plot(k, 1, id=k + 1);\n"
      "function drawPositional(k)\n  plot(k, 1, 'o', 7);\n"
      "function drawThrough\n  drawPanel(1);\n"
      "function drawScaled(k)\n  scale([0 1 0 1]);\n  plot([0 1], [1 0]);\n"
      "  slider('k', k, [0 10], id=KNOB);\n"
      "function drawLabel(k)\n  text(0.5, 1, 'k');\n  slider('k', k, [0 10], id=KNOB);\n"
      "function drawNamedVia(x, e)\n  plot(x, 0.5, 'o', id=e);\n"
      "function drawFirstVia(e, x)\n  plot(x, 0.5, 'o', e);\n"
      "function drawStored(x)\n  e = PT;\n  plot(x, 0.5, 'o', e);\n"
      "function drawPositionalVia(x, e)\n  plot(x, 0.5, 'o', e);\n"
      "function x = move(px)\n  x = px;\n@}\n";
  struct Case {
    const char* figures;  // the file after the head (its line 38 on)
    const char* line;     // the warning expected after the heading; empty: none
  };
  const Case cases[] = {
      {"figure \"Point\"\ndraw drawPoint(x)\nfigure \"Panel\"\ndraw drawPanel(k)\n"
       "mousedrag PT x = move(_x1)\n",
       "mousedrag handler (line 42) of element 1 (PT) belongs to figure \"Panel\", the last "
       "figure line before it, whose draw handler draws no element 1: the handler never runs. "
       "Figure \"Point\" draws it: write the handler after that figure's line.\n"},
      // Written after the figure that draws it.
      {"figure \"Point\"\ndraw drawPoint(x)\nmousedrag PT x = move(_x1)\nfigure \"Panel\"\n"
       "draw drawPanel(k)\n",
       ""},
      // No figure draws it; a draw handler named by its function alone,
      // calling another function, is read through its calls.
      {"figure \"Panel\"\ndraw drawThrough\nmousedown 5 x = move(_x1)\n",
       "mousedown handler (line 40) of element 5 belongs to figure \"Panel\", the last figure "
       "line before it, whose draw handler draws no element 5: the handler never runs.\n"},
      {"figure \"Panel\"\ndraw drawThrough\nmousedown KNOB k = _x1\n", ""},
      // A computed id, a positional one, a handler of any element.
      {"figure \"C\"\ndraw drawComputed(k)\nmousedown 5 x = move(_x1)\n", ""},
      {"figure \"P\"\ndraw drawPositional(k)\nmousedown 7 x = move(_x1)\n", ""},
      {"figure \"Panel\"\ndraw drawPanel(k)\nmousedown x = move(_x1)\n", ""},
      // The numbers of a matrix literal are data, never an element id:
      // scale([0 1 0 1]) and plot([0 1], [1 0]) do not draw element 1.
      {"figure \"S\"\ndraw drawScaled(k)\nmousedrag PT x = move(_x1)\n",
       "mousedrag handler (line 40) of element 1 (PT) belongs to figure \"S\", the last figure "
       "line before it, whose draw handler draws no element 1: the handler never runs.\n"},
      // Nor is a coordinate that is not a command's last argument.
      {"figure \"L\"\ndraw drawLabel(k)\nmousedrag PT x = move(_x1)\n",
       "mousedrag handler (line 40) of element 1 (PT) belongs to figure \"L\", the last figure "
       "line before it, whose draw handler draws no element 1: the handler never runs.\n"},
      {"figure \"S\"\ndraw drawScaled(k)\nmousedown KNOB k = _x1\n", ""},
      // An id passed on, in any argument, to the function that draws it
      // as a named or a positional id, or through a variable.
      {"figure \"N\"\ndraw drawNamedVia(x, PT)\nmousedrag PT x = move(_x1)\n", ""},
      {"figure \"V\"\ndraw drawPositionalVia(x, PT)\nmousedrag PT x = move(_x1)\n", ""},
      {"figure \"V\"\ndraw drawFirstVia(PT, x)\nmousedrag PT x = move(_x1)\n", ""},
      {"figure \"T\"\ndraw drawStored(x)\nmousedrag PT x = move(_x1)\n", ""},
      // An element carried in from another figure by a dragin handler.
      {"figure \"Point\"\ndraw drawPoint(x)\nfigure \"Panel\"\ndraw drawPanel(k)\n"
       "dragin PT x = move(_x1)\nmousedrag PT x = move(_x1)\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.figures);
    const std::string out = Check(head + c.figures);
    if (c.line[0] == '\0') {
      EXPECT_EQ(out, "");
    } else {
      ASSERT_NE(out.find(" figure\n"), std::string::npos) << out;
      EXPECT_EQ(out.substr(out.find(" figure\n") + 8), std::string(c.line) + "\n");
    }
  }
}

// A draw handler naming a variable that does not exist was packed without
// a word (qel --zv failed on it when it drew): the check names the handler,
// its line and the name. A call of an unknown function with arguments is
// not judged (a function may come later through "use").
TEST_F(ConsistencyCheckTest, DrawHandlerNamingNoVariableWasPackedWithoutAWord) {
  struct Case {
    const char* text;
    const char* line;  // after the heading; empty: no output
  };
  const Case cases[] = {
      {"variable x = 1\ninit x = 2\nfigure \"F\"\ndraw plot(x, y)",
       "draw handler (line 4) names y, which is no variable or function of the application: "
       "the handler fails when it runs.\n"},
      {"variable x = 1\ninit x = 2\nfigure \"F\"\ndraw plot(x, x)\nmousedown x = x + dx",
       "mousedown handler (line 5) names dx, which is no variable or function of the "
       "application: the handler fails when it runs.\n"},
      {"variable x = 1\ninit x = 2\nfigure \"F\"\ndraw plot(x, pi)", ""},
      {"variable x = 1\ninit x = 2\nfunctions {@\nfunction y = later\n  y = 1;\n@}\n"
       "figure \"F\"\ndraw plot(x, later)",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string out = Check(c.text);
    if (c.line[0] == '\0') {
      EXPECT_EQ(out, "");
    } else {
      ASSERT_NE(out.find(" figure\n"), std::string::npos) << out;
      EXPECT_EQ(out.substr(out.find(" figure\n") + 8), std::string(c.line) + "\n");
    }
  }
}

TEST_F(ConsistencyCheckTest, MultipleUserInterfaceStatementsComeBeforeAnyHeading) {
  EXPECT_EQ(Check("userinterface toolbar\nuserinterface noresize\nvariable x = 1"),
            "Multiple userinterface statements (2)\n");
}

TEST_F(ConsistencyCheckTest, PointExampleIsConsistentAndPlainCodeIsNotChecked) {
  EXPECT_EQ(Check(test::ReadExample("point.zv")), "");
  EXPECT_EQ(Check("x = 1;", 1), "");
  EXPECT_EQ(CheckApplicationConsistency(host_.rt(), 7), 0);
}

}  // namespace
}  // namespace qel
