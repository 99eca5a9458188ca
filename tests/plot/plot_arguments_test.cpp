// The argument reader of the plot commands, through the commands that read
// with it.
#include "plot/plot_arguments.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

struct CodeCase {
  const char* source;
  int rc;
};

class PlotArgumentsTest : public PlotFixture {
 protected:
  // Each source, run on a fresh list, ends with its code.
  void ExpectCodes(std::initializer_list<CodeCase> cases) {
    for (const CodeCase& c : cases) {
      OpenList(100000, 0);
      EXPECT_EQ(Run(c.source), c.rc) << c.source;
    }
  }
};

// The line of the first element a command draws after its record (if any)
// without its points: id, index and style as the reader found them.
TEST_F(PlotArgumentsTest, IdAndStyleOfEachFamily) {
  const std::string red =
      "{ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#ff0000ff fc=#000000ff me=#000000ff mf=#ffffffff}";
  const std::string redBar =
      "{ls=0 w=0 mk=0 ms=0 fl=4 aux=0 c=#ff0000ff fc=#ff0000ff me=#000000ff mf=#ffffffff}";
  // Bars without a style: filled in the first series colour.
  const std::string firstBar =
      "{ls=0 w=0 mk=0 ms=0 fl=4 aux=0 c=#0000ffff fc=#0000ffff me=#000000ff mf=#ffffffff}";
  struct Case {
    const char* source;
    size_t element;      // the element to look at (0: the subplot header)
    const char* head;    // its line up to the style
    const std::string* style;  // null: the runtime's default style
  };
  const Case cases[] = {
      // Positional id after the style, or the named one.
      {"bodemag(1, [1 1], 'r', 7)", 2, "1 Polyline id=7 idx=1 n=", &red},
      {"bodemag(1, [1 1], [1 2], 'r', id=4)", 2, "1 Polyline id=4 idx=1 n=", &red},
      // A plain double left after a named value is no id.
      {"step(1, [1 1], Offset=1)", 2, "1 Polyline id=-1 idx=1 n=", nullptr},
      // Options structure and style in either order.
      {"step(1, [1 1], 'r', responseset(Offset=1), 5)", 2, "1 Polyline id=5 idx=1 n=", &red},
      {"step(1, [1 1], responseset(Offset=1), 'r')", 2, "1 Polyline id=-1 idx=1 n=", &red},
      {"rlocus(1, [1 1 0], 'r', 3)", 2, "9 PolylineRuns id=3 idx=1 n=", &red},
      {"lsim(1, [1 1], [1 1 1], [0 1 2], 'r', 6)", 1, "1 Polyline id=6 idx=1 n=", &red},
      {"lsim(1, [1 1], [1 1 1], [0 1 2], id=2)", 1, "1 Polyline id=2 idx=1 n=", nullptr},
      {"initial(-1, 1, 2, 'r', 8)", 2, "1 Polyline id=8 idx=1 n=", &red},
      {"dinitial(0.5, 1, 1, 2, Delay=0, 3)", 2, "1 Polyline id=3 idx=1 n=", nullptr},
      // Bars: a trailing id only after three arguments; a style fills.
      {"bar([1 2], [3 4], 0.5, 9)", 1, "8 BarGroup id=9 idx=1 n=", &firstBar},
      {"bar([3 4], 'stacked', 'r', id=2)", 1, "8 BarGroup id=2 idx=1 n=", &redBar},
  };
  for (const Case& c : cases) {
    OpenList(100000, 0);
    ASSERT_EQ(Run(c.source), 0) << c.source << host_.err;
    const std::string line = Line(c.element);
    const size_t brace = line.find(" {");
    ASSERT_NE(brace, std::string::npos) << c.source << ": " << line;
    EXPECT_EQ(line.substr(0, line.find(" n=") + 3), c.head) << c.source;
    const std::string style = line.substr(brace + 1, line.find('}', brace) - brace);
    EXPECT_EQ(style, c.style != nullptr ? *c.style : DefaultStyle()) << c.source;
  }
}

// What is left over is refused in one place: 130 where a named argument
// remains and the command says so (the input and initial responses), else
// 107.
TEST_F(PlotArgumentsTest, LeftoversAreRefused) {
  ExpectCodes({
      {"bodemag(1, [1 1], 'r', 'b')", 107},
      {"bodemag(1, [1 1], Foo=1)", 107},
      // With a named id a plain double is no id but a leftover.
      {"bodemag(1, [1 1], [1 2], 'r', 9, id=4)", 107},
      {"rlocus(1, [1 1 0], Offset=1)", 107},
      {"step(1, [1 1], 'r', 1, 2)", 107},
      {"lsim(1, [1 1], [1 1 1], [0 1 2], foo=1)", 130},
      {"lsim(1, [1 1], [1 1 1], [0 1 2], 'r', 'b')", 107},
      {"dlsim(1, [1 1], [1 1 1], 1, 'r', 2, 3)", 107},
      {"initial(-1, 1, 2, foo=3)", 130},
      {"initial(-1, 1, 2, 'r', 'b')", 107},
      {"bar([1 2], 'stacked', 'r', 'b')", 107},
      {"bar([1 2], [3 4], 0.5, [1 2], 9)", 107},
      {"bar('r')", 107},
      {"bar([1 2], 'x')", 108},
  });
}

// The commands whose arguments stand in fixed slots open with the reader and
// parse their style through it, but keep their slots: a style slot takes
// whatever stands there (a number is a bad style, 45, not an id), an id slot
// takes what stands there (a text is a bad id, 45), and some refuse extra
// arguments with 124. The tail reader would take a trailing number for the
// id and refuse any other leftover with 107.
TEST_F(PlotArgumentsTest, FixedSlotsKeepTheirCommandsCodes) {
  ExpectCodes({
      {"contour([0 1 2; 0 1 2; 0 1 2], [], 3, 7)", 45},
      {"plot([1 2], [3 4], 'r', 'b')", 45},
      {"plot([1 2], 'r', [3 4], 5)", 45},
      {"area([1 2], [3 4], 'r', 'b')", 45},
      {"polar([0 1], [2 3], 7)", 45},
      {"line([1 2], 1, 7)", 45},
      {"line([1 2], 1, 'r', [1 2])", 107},
      {"fplot(@(x) 2*x + 1, [0 1], 7)", 45},
      {"circle(0, 0, 1, 7)", 45},
      {"circle(0, 0, 1, 'r', 'b')", 107},
      {"plotroots([1 2 3], 7)", 45},
      {"plotroots([1 2 3], 'r', 'b')", 107},
      {"pcolor([1 2; 3 4], 'r', 'b')", 45},
      {"quiver([1 0], [0 0], 'r')", 45},
      {"mesh([1 2; 3 4], 'f', 'r', 'b')", 45},
      {"mesh([1 2; 3 4], 'f', 'r', 2, 3)", 124},
      {"plotpoly(1:3, 1:3, 1:3, [1 2 3], 'f', 'r', 2, 3)", 124},
      {"hstep(0.5, [1 -0.5], 0.5, 2, [1 3 2], {1})", 45},
      {"hstep(0.5, [1 -0.5], 0.5, 2, [1 3 2], 'r', 2, 3)", 107},
      {"zgrid(7)", 45},
  });
}

// A style string given with style options failed with "Wrong type" alone
// (the options structure was read as the element id), and a character that
// is no style letter with "Unknown option": the codes stay, the messages
// name what is wrong.
TEST_F(PlotArgumentsTest, StyleMistakesWereNamedOnlyByTheirCodes) {
  const struct {
    const char* source;
    int rc;
    const char* message;
  } cases[] = {
      {"plot([0 1], [0 1], 'g', Marker='o')", 45,
       "Wrong type: a style string and style options cannot be combined"},
      {"plot([0 1], [0 1], plotset(Marker='o'), 'g')", 45,
       "Wrong type: a style string and style options cannot be combined"},
      {"area([0 1], [0 1], 'r', Color='blue')", 45,
       "Wrong type: a style string and style options cannot be combined"},
      {"fplot(@(x) x, [0 1], 'r', LineWidth=2)", 45,
       "Wrong type: a style string and style options cannot be combined"},
      {"plot([0 1], [0 1], 'q')", 108, "Unknown option: unknown style letter 'q'"},
      {"plot([0 1], [0 1], 'r_,bq')", 108, "Unknown option: unknown style letter 'q'"},
      {"polar([0 1], [1 2], 'ro,#')", 108, "Unknown option: unknown style letter '#'"},
      {"plot([0 1], [0 1], ',r')", 108, "Unknown option: a style string cannot begin with ','"},
      {"line([1 2], 1, 'h(12)')", 108,
       "Unknown option: a colour 'h(...)' takes 3, 4, 6 or 8 hexadecimal digits"},
      // An option's value that is not accepted named only the command.
      {"plot([0 1], [0 1], Marker='q')", 108,
       "Unknown option: Marker='q' is none of '.', 'o', 'x', '+', '*', '^', 'v', '<', '>', "
       "'<>', '[', '[]'"},
      {"plot([0 1], [0 1], LineStyle='none')", 108,
       "Unknown option: LineStyle='none' is none of '_', '-', ':', '!'"},
      {"plot([0 1], [0 1], LineStyle='a dash-dot line, drawn thin')", 108,
       "Unknown option: LineStyle='a dash-dot line, drawn t...' is none of '_', '-', ':', '!'"},
      {"area([0 1], [0 1], plotset(LineStyle=2))", 108,
       "Unknown option: LineStyle (1 number) takes a text, one of '_', '-', ':', '!'"},
      {"plot([0 1], [0 1], LineWidth=[1 2])", 108,
       "Unknown option: LineWidth (2 numbers) takes one number"},
  };
  for (const auto& c : cases) {
    OpenList(100000, 0);
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
    OpenList(100000, 0);
    EXPECT_EQ(Output(std::string("try; ") + c.source + "; catch e; disp(e.message); end"),
              std::string(c.message) + "\n");
  }
  // Styles and options each alone still draw.
  ExpectCodes({{"plot([0 1], [0 1], 'g')", 0},
               {"plot([0 1], [0 1], Marker='o', Color='green')", 0},
               {"fplot(@(x) 2 * x, [0 1], Color='red')", 0}});
}

}  // namespace
}  // namespace qel::testing
