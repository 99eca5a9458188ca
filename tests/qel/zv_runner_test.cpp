// qel --zv: an application file loaded, drawn once and its display list
// printed; a bad file gives its error with the line.
#include "console/zv_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

struct Output {
  std::string out;
  std::string err;
};
void ToOut(void* user, const char* bytes, size_t length) {
  static_cast<Output*>(user)->out.append(bytes, length);
}
void ToErr(void* user, const char* bytes, size_t length) {
  static_cast<Output*>(user)->err.append(bytes, length);
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ZvRunnerTest, PointExampleDrawsItsPointInTheMiddle) {
  const std::string path = std::string(QEL_SCRIPT_DIR) + "/../../examples/point.zv";
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_FALSE(text.str().empty());
  Output o;
  EXPECT_EQ(RunZvApplication(path.c_str(), text.str(), &ToOut, &ToErr, &o), 0) << o.err;
  // One subplot; its only element is the marker polyline of id PT = 1 at
  // (0.5, 0.5): code 1, id 1, then the style words and the point.
  EXPECT_EQ(o.out.substr(0, 10), "subplot 0\n");
  const std::string element = o.out.substr(10);
  EXPECT_EQ(element.substr(0, 4), "1 1 ");
  EXPECT_EQ(element.substr(element.size() - 9), " 0.5 0.5\n");
  EXPECT_EQ(element.find('\n'), element.size() - 1);
  EXPECT_EQ(o.err, "");
}

// The listing's numbers state the values drawn: the short form stopped at
// digits within a millionth of a whole one ("1" for 1.000001, "1.5" for a
// bouncing ball at 1.49999992), and each payload double now reads back to
// 15 digits or exactly.
TEST(ZvRunnerTest, ListedPointsWithinAMillionthOfADigitReadAsTheDigit) {
  const std::string text =
      "functions {@\nfunction drawIt()\n"
      "  plot([1.000001 3.000000001 1.49999992 -0.1 0.1 * 3 30.99999999999011], 1:6)\n"
      "@}\nfigure \"F\"\ndraw drawIt()\n";
  Output o;
  ASSERT_EQ(RunZvApplication("digits.zv", text, &ToOut, &ToErr, &o), 0) << o.err;
  // The element's last twelve numbers: the x values, then the y values.
  std::istringstream line(o.out.substr(o.out.find('\n') + 1));
  std::vector<std::string> words;
  for (std::string w; line >> w;) words.push_back(w);
  ASSERT_GE(words.size(), 12u) << o.out;
  const std::vector<std::string> xs(words.end() - 12, words.end() - 6);
  const std::vector<std::string> expected = {"1.000001e0", "3.000000001e0", "1.49999992e0",
                                             "-0.1",       "0.3",           "3.099999999999011e1"};
  EXPECT_EQ(xs, expected) << o.out;
  EXPECT_EQ(words.back(), "6");
}

// The runner answers as the packed program does: its linear algebra is the
// "!lapack" table's (a singular inverse is all +Inf there, signed Inf in the
// engine's own routine), unless asked for the engine's own.
TEST(ZvRunnerTest, LinearAlgebraWasTheEnginesOwnNotThePackedProgramsTable) {
  const std::string text =
      "functions {@\nfunction drawIt()\n  disp(sprintf('%g ', inv([1 2; 2 4])));\n"
      "  plot(1:3)\n@}\nfigure \"F\"\ndraw drawIt()\n";
  Output packed;
  EXPECT_EQ(RunZvApplication("la.zv", text, &ToOut, &ToErr, &packed), 0) << packed.err;
  EXPECT_NE(packed.out.find("inf inf inf inf \n"), std::string::npos) << packed.out;
  Output own;
  EXPECT_EQ(RunZvApplication("la.zv", text, &ToOut, &ToErr, &own, {.withLapack = false}), 0);
  EXPECT_NE(own.out.find("-inf inf inf -inf \n"), std::string::npos) << own.out;
}

// A data text applies the layout variables it leaves out with their empty
// defaults, so a data file that wants its figure shown names it in _plots.
TEST(ZvRunnerTest, DataFileLoadsTheApplicationBesideIt) {
  const std::string path = std::string(QEL_SCRIPT_DIR) + "/../../examples/saved.zvd";
  Output o;
  EXPECT_EQ(RunZvApplication(path.c_str(), "%ZV point.zv\n\nx = 0.25;\n_plots = 'Point';\n", &ToOut, &ToErr, &o),
            0)
      << o.err;
  EXPECT_EQ(o.out.substr(0, 14), "subplot 0\n1 1 ");
  Output bad;
  EXPECT_EQ(RunZvApplication(path.c_str(), "%ZV ../point.zv\n", &ToOut, &ToErr, &bad), 1);
  EXPECT_NE(bad.err.find("ZV file source code not available"), std::string::npos) << bad.err;
}

// fread of all the data of an embedded file at its end gave the empty rest;
// it fails with "End of file", as a count past the end does.
TEST(ZvRunnerTest, FreadOfAllTheDataAtTheEndOfAnEmbeddedFileGaveTheEmptyRest) {
  const char* text = R"(title "Embedded"
embeddedfile "lines.txt" {@
ab
@}
embeddedfile "hi.b64" {@
aGk=
@}
functions {@
function start
  fd = efopen('lines.txt');
  a = fread(fd, inf);
  h = efopen('hi.b64', 'base64');
  d = fread(h, inf);
  disp(sprintf('%d ', [numel(a), numel(d)]));
  b = fread(fd, inf);
@}
init start
figure "f"
draw plot(1)
)";
  Output o;
  EXPECT_EQ(RunZvApplication("ef.zv", text, &ToOut, &ToErr, &o), 1);
  EXPECT_EQ(o.out, "3 2 \n");
  EXPECT_NE(o.err.find("End of file (_ZV_ef/start;15) 'fread'"), std::string::npos) << o.err;
}

// Characters beyond U+FFFF were lost from every text of an application: a
// data file's line and a literal came without them, and a figure named with
// one was never drawn (its subplot stayed empty). Each arrives as its
// surrogate pair and goes out as the same 4 bytes.
TEST(ZvRunnerTest, CharactersBeyondFFFFWereLost) {
  const char* text = R"(// charset=utf-8
title "Wetter"
embeddedfile "data.txt" {@
🌡 21
@}
functions {@
function start
  line = fgetl(efopen('data.txt'));
  disp(sprintf('%d ', numel(line), double(utf8encode(line))));
  disp(line);
  disp(numel('😀'));
function drawIt
  plot([1 2], [3 4]);
  title('emoji 🌡 and 😀');
@}
init start
init subplots(sprintf('Wetter 🌡	Plain	😀'))
figure "Wetter 🌡"
draw drawIt
figure "Plain"
draw plot(1)
figure "😀"
draw plot(2)
)";
  Output o;
  EXPECT_EQ(RunZvApplication("wetter.zv", text, &ToOut, &ToErr, &o), 0) << o.err;
  EXPECT_EQ(o.out.substr(0, o.out.find("subplot 0")),
            "5 240 159 140 161 32 50 49 \n\xF0\x9F\x8C\xA1 21\n         2\n");
  // Every subplot drew its figure's element.
  for (const char* section : {"subplot 0\n1 ", "subplot 1\n1 ", "subplot 2\n1 "}) {
    EXPECT_NE(o.out.find(section), std::string::npos) << section << "\n" << o.out;
  }
  EXPECT_EQ(o.err, "");
}

TEST(ZvRunnerTest, LoadErrorIsPrintedWithItsLine) {
  Output o;
  EXPECT_EQ(RunZvApplication("bad.zv", "title \"a\"\n\nfrobnicate", &ToOut, &ToErr, &o), 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("bad.zv: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("(line 3)"), std::string::npos) << o.err;
}

// The unclosed parenthesis of a call text was reported one line past the
// end of the file.
TEST(ZvRunnerTest, UnbalancedCallTextWasReportedPastTheEndOfTheFile) {
  Output o;
  EXPECT_EQ(RunZvApplication("bad.zv",
                             "title \"a\"\nvariable x = 1\nfigure \"F\"\ndraw plot(x, (1\n"
                             "keydown \"a\" x = 2\n",
                             &ToOut, &ToErr, &o),
            1);
  EXPECT_EQ(o.err, "qel: bad.zv: Syntax error in ZV file (line 4) 'plot(x, (1'\n");
}

// Indexing an application variable in a handler's text failed at every
// event ("Undefined function or variable ''"; '"end" not in an index
// expression' for A(end)), and so did reading one inside an anonymous
// function there. Now each is the value indexed; a failure names the line
// of the file.
TEST(ZvRunnerTest, IndexingAnApplicationVariableInAHandlerFailedAtEveryEvent) {
  const char* const head =
      "variable A = [1 2 3]\nvariable cellValues = {10, 'b', 30}\n"
      "variable S = structarray('f', {5, 6}, 'g', {[1 2], [3 4]})\n"
      "variable F = @(x) 2 * x\nvariable k = 2\nfigure \"f\"\ndraw disp(";
  struct Case {
    const char* expression;
    const char* out;
  };
  const Case cases[] = {
      {"A(1)", "         1\n"},
      {"A(end)", "         3\n"},
      {"A(1:2)", "         1         2\n"},
      {"A([1 end]) + A(2)", "         3         5\n"},
      {"A(min(end, 9))", "         3\n"},
      {"A(k)", "         2\n"},
      {"A(:)'", "         1         2         3\n"},
      {"cellValues(1)", " {10}\n"},
      {"cellValues(3){1}", "        30\n"},
      {"cellValues{end}", "        30\n"},
      {"S(2).f", "         6\n"},
      {"S(end).g(1)", "         3\n"},
      {"[S.f]", "         5         6\n"},
      {"F(4)", "         8\n"},
      {"feval(@(x) x * k + A(2), 3)", "         8\n"},
      {"arrayfun(@(i) A(i) * k, 1:3)", "         2         4         6\n"},
      {"feval(@(x) feval(@(y) y + A(end), x), 1)", "         4\n"},
  };
  for (const Case& c : cases) {
    Output o;
    EXPECT_EQ(RunZvApplication("index.zv", std::string(head) + c.expression + ")\n", &ToOut,
                               &ToErr, &o),
              0)
        << c.expression << "\n" << o.err;
    EXPECT_EQ(o.out, std::string(c.out) + "subplot 0\n") << c.expression;
  }
  const Case failures[] = {
      {"A(5)", "Index out of range (5) for variable 'A' ((inline);7)"},
      {"A(1) + undeclaredName", "Undefined function or variable 'undeclaredName' ((inline);7)"},
  };
  for (const Case& c : failures) {
    Output o;
    EXPECT_EQ(RunZvApplication("index.zv", std::string(head) + c.expression + ")\n", &ToOut,
                               &ToErr, &o),
              1);
    EXPECT_NE(o.err.find(std::string("qel: index.zv: ") + c.out + "\n"), std::string::npos)
        << c.expression << "\n" << o.err;
  }
}

// Load errors said what kind of fault stood on which line, not what it
// was; errors of handlers named no line of the file. Now each names the
// token, variable or value beside the message.
TEST(ZvRunnerTest, MessagesNamedNeitherTheTokenNorTheVariable) {
  struct Case {
    const char* text;
    const char* err;  // the last line on the error stream
  };
  const Case cases[] = {
      {"variable x\nfigure \"F\"\nmousedown 99999999999 f\n",
       "Syntax error in ZV file (line 3) '99999999999'"},
      {"variable x\nbeginmenu \"m\"\nmenu \"a\" _enable x f\nendmenu\n",
       "Syntax error in ZV file (line 3) 'x'"},
      {"variable x\n\n\nkeydown \"k\" speedOfLight = 3\n",
       "Variable not found (line 4) 'speedOfLight'"},
      {"variable x\nfigure \"F\"\nwatch {x, y} f\n", "Variable not found (line 3) 'y'"},
      {"title \"t\"\n  drow f\n", "Unknown ZV file keyword (line 2) 'drow'"},
      {"title \"t\"\n#\n", "Unexpected character in ZV file (line 2) '#'"},
      // Handlers: the line of the file, the value and what is accepted.
      {"variable x = 1\nfigure \"F\"\n\ndraw plot(x, undeclaredName)\n",
       "Undefined function or variable 'undeclaredName' ((inline);4)"},
      {"variable x = [0 1]\nfigure \"F\"\ndraw plot(x, x, LineStyle='none')\n",
       "Unknown option: LineStyle='none' ((inline);3) is none of '_', '-', ':', '!'"},
      {"variable p = [0 10 0 10; 0 10 10 20]\nfigure \"F\"\ndraw plot(1)\n\ninit subplotpos(p)\n",
       "Bad size: subplotpos takes 1 row (one per subplot) of 4 columns, not 2 x 4 ((inline);5)"},
  };
  for (const Case& c : cases) {
    Output o;
    EXPECT_EQ(RunZvApplication("m.zv", c.text, &ToOut, &ToErr, &o), 1) << c.text;
    EXPECT_NE(o.err.find(std::string("qel: m.zv: ") + c.err + "\n"), std::string::npos)
        << c.text << "\n" << o.err;
  }
}

// A variable declared without a value and read by a handler's text failed
// at every draw with "Undefined element ((inline);6) '+genericFun'".
TEST(ZvRunnerTest, VariableWithoutValueWasAnUndefinedGenericFun) {
  Output o;
  EXPECT_EQ(RunZvApplication("trail.zv",
                             "// charset=utf-8\ntitle \"Trail\"\nvariable a = 1:3\n"
                             "variable trail\nfigure \"F\"\ndraw plot(a, numel(trail))\n",
                             &ToOut, &ToErr, &o),
            1);
  // The loader's warning names it; the draw handler's error says why.
  EXPECT_NE(o.err.find("Variables not initialized by init or make handlers: trail"),
            std::string::npos) << o.err;
  EXPECT_NE(o.err.find("Variable 'trail' has no value ((inline);6)\nin draw handler\n"
                       "qel: trail.zv: Variable 'trail' has no value ((inline);6)\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("genericFun"), std::string::npos) << o.err;
}

// A named argument that is no option of the command said "Wrong type
// ((inline);3) 'plot'": it is named, with the options the command takes.
TEST(ZvRunnerTest, UnknownOptionWasAWrongTypeWithoutItsName) {
  static constexpr char kStyleOptions[] =
      "'ArrowEnd', 'ArrowStart', 'Color', 'Fill', 'FillColor', 'LineStyle', 'LineWidth', "
      "'Marker', 'MarkerEdgeColor', 'MarkerFaceColor', 'Size', 'Stairs', 'Stems', 'id'";
  struct Case {
    const char* draw;
    const char* name;     // the option named
    bool styleOptions;    // the command takes the style options (else the id alone)
  };
  const Case cases[] = {
      {"plot(x, y, Colour='red')", "Colour", true},
      {"plot(x, y, 'r', colour=1)", "colour", true},
      {"plot(x, y, LineStyle='_', Colour='red', id=3)", "Colour", true},
      {"line(x, y, Colour='red')", "Colour", true},
      {"area(x, y, Width=2)", "Width", true},
      {"bar(y, Colour='red')", "Colour", true},
      {"surf([x; y], Colour='red')", "Colour", true},
      {"pcolor([x; y], EdgeColor='red')", "EdgeColor", true},
      {"fplot(@sin, [0 1], Colour='red')", "Colour", true},
      {"image([x; y], Colour='red')", "Colour", false},
  };
  for (const Case& c : cases) {
    Output o;
    const std::string text =
        std::string("variable x = [0 1]\nvariable y = [1 2]\nfigure \"F\"\ndraw ") + c.draw + "\n";
    EXPECT_EQ(RunZvApplication("o.zv", text, &ToOut, &ToErr, &o), 1) << c.draw;
    // The place before the list of options, which comes last.
    const std::string expect = std::string("qel: o.zv: Unknown option: ") + c.name +
                               " ((inline);4) is none of " +
                               (c.styleOptions ? kStyleOptions : "'id'") + "\n";
    EXPECT_NE(o.err.find(expect), std::string::npos) << c.draw << "\n" << o.err;
  }
  // The options the commands take still draw.
  Output o;
  EXPECT_EQ(RunZvApplication("o.zv",
                             "variable x = [0 1]\nfigure \"F\"\n"
                             "draw plot(x, x, Color='red', LineWidth=2, id=3)\n",
                             &ToOut, &ToErr, &o),
            0)
      << o.err;
}

// A function of the application named like a built-in, defined after the
// handler whose text calls it, was never called: the text, compiled where
// it stands, calls the built-in (info printed the version), and nothing
// said so. The consistency check says which built-in runs instead.
TEST(ZvRunnerTest, FunctionShadowedByABuiltinWasCalledWithoutAWord) {
  static constexpr char kWarning[] =
      "Handler text calls the built-in info, not the function info of the application, which is "
      "defined after it: define the functions first, or rename the function.\n";
  static constexpr char kFunctions[] =
      "functions {@\nfunction info()\n  disp('mine');\nfunction r = twice(v)\n  r = 2 * v;\n@}\n";
  struct Case {
    const char* name;
    std::string text;
    bool warned;
    const char* out;  // what the draw printed
  };
  const Case cases[] = {
      {"after", std::string("figure \"F\"\ndraw info()\n") + kFunctions, true, "QEL"},
      {"after, called twice and in a key",
       std::string("keydown \"i\" info()\nfigure \"F\"\ndraw info()\nmousedown 1 info()\n") +
           kFunctions,
       true, "QEL"},
      // Defined first, the application's function is called: no word.
      {"before", std::string(kFunctions) + "figure \"F\"\ndraw info()\n", false, "mine"},
      // A name of the application that is no built-in is called by name.
      {"no built-in", std::string("variable x = 1\nfigure \"F\"\ndraw disp(twice(x))\n") + kFunctions,
       false, "2"},
  };
  for (const Case& c : cases) {
    Output o;
    EXPECT_EQ(RunZvApplication("s.zv", c.text, &ToOut, &ToErr, &o), 0) << c.name << o.err;
    EXPECT_EQ(CountOf(o.err, kWarning), c.warned ? 1u : 0u) << c.name << "\n" << o.err;
    EXPECT_NE(o.out.find(c.out), std::string::npos) << c.name << "\n" << o.out;
  }
}

// An error message with terminal escapes went raw to the terminal (a
// title-setting sequence acted) and U+202E reversed what followed: the
// error stream holds them as escapes.
TEST(ZvRunnerTest, ControlsInAnErrorWereWrittenRawToTheTerminal) {
  Output o;
  EXPECT_EQ(RunZvApplication("esc.zv",
                             "functions {@\nfunction d\n"
                             "  error(['a' char(27) ']0;title' char(7) ' b' char(8238) 'c']);\n"
                             "@}\nfigure \"F\"\ndraw d\n",
                             &ToOut, &ToErr, &o),
            1);
  const std::string shown = "a\\x1B]0;title\\x07 b\\u202Ec (_ZV_esc/d;3)";
  EXPECT_NE(o.err.find(shown + "\nin draw handler\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("qel: esc.zv: " + shown + "\n"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find('\x1B'), std::string::npos);
  EXPECT_EQ(o.err.find("\xE2\x80\xAE"), std::string::npos);
}

// Three messages that named the wrong fault: a text nested too deep said
// "Can't find function definition 'z'" (held from an init compiled before
// the functions), an indexed handler output said "Variable not found", and
// a file name of more than 28 characters could not be loaded ("Name too
// long"). An output with a computed field said "Variable not found" too.
TEST(ZvRunnerTest, MessagesNamedAnotherFault) {
  const std::string deep = std::string(31, '(') + "1" + std::string(31, ')');
  struct Case {
    const char* name;
    std::string text;
    const char* err;  // the last line; empty: the run succeeds
  };
  const Case cases[] = {
      {"nest.zv",
       "variable x\ninit x = z()\nfunctions {@\nfunction r = z()\n  r = 1;\n@}\n"
       "figure \"F\"\ndraw plot(" + deep + ")\n",
       "qel: nest.zv: Too many nested (), [] and {} ((inline);8)"},
      {"end.zv", "variable A = [1 2]\nkeydown \"k\" A(end + 1) = 1\n",
       "qel: end.zv: A handler's output must be a whole variable (line 2) 'A(end + 1)'"},
      {"brace.zv", "variable A = {1}\n\nkeydown \"k\" A{2} = 1\n",
       "qel: brace.zv: A handler's output must be a whole variable (line 3) 'A{2}'"},
      {"field.zv", "variable S\nvariable B\nkeydown \"k\" (S.f, B) = deal(1, 2)\n",
       "qel: field.zv: A handler's output must be a whole variable (line 3) 'S.f'"},
      // A computed field said "Variable not found 'S'".
      {"computed.zv", "variable S\nvariable n = 'f'\nkeydown \"k\" S.(n) = 1\n",
       "qel: computed.zv: A handler's output must be a whole variable (line 3) 'S.(n)'"},
      {"computed_end.zv", "variable A\nvariable n = 'f'\nkeydown \"k\" A(end + 1).(n) = 1\n",
       "qel: computed_end.zv: A handler's output must be a whole variable (line 3) "
       "'A(end + 1).(n)'"},
      {"computed_list.zv", "variable S\nvariable B\nkeydown \"k\" (B, S.('f')) = deal(1, 2)\n",
       "qel: computed_list.zv: A handler's output must be a whole variable (line 3) "
       "'S.('f')'"},
      {"a_very_long_application_file_name_for_points.zv",
       "variable x = 1\nfigure \"F\"\ndraw plot(x)\nkeydown \"k\" x = x + 1\n", ""},
  };
  for (const Case& c : cases) {
    Output o;
    const int rc = RunZvApplication(c.name, c.text, &ToOut, &ToErr, &o);
    if (c.err[0] == '\0') {
      EXPECT_EQ(rc, 0) << c.name << "\n" << o.err;
      EXPECT_NE(o.out.find("subplot 0\n"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(rc, 1) << c.name;
      EXPECT_NE(o.err.find(std::string(c.err) + "\n"), std::string::npos) << c.name << "\n" << o.err;
    }
  }
  // Whole outputs, and calls that compare, are no indexed outputs.
  Output o;
  EXPECT_EQ(RunZvApplication("whole.zv",
                             "variable A = [1 2]\nvariable B = 0\n"
                             "keydown \"k\" (A, B) = deal(A(end), A(1) == 2)\n"
                             "keydown \"j\" disp(A(1) == 1)\nfigure \"F\"\ndraw plot(A)\n",
                             &ToOut, &ToErr, &o),
            0)
      << o.err;
}

// An empty or comment-only file printed why, then ended with the line
// "Nonexistent instance": the one line it prints now says why.
TEST(ZvRunnerTest, FileThatDeclaresNothingEndedWithNonexistentInstance) {
  for (const char* text : {"", "// a comment\n% and another\n"}) {
    Output o;
    EXPECT_EQ(RunZvApplication("empty.zv", text, &ToOut, &ToErr, &o), 1);
    EXPECT_EQ(o.err, "qel: empty.zv: The ZV file declares nothing\n") << text;
  }
}

TEST(ZvRunnerTest, PlainCodeDrawsToo) {
  Output o;
  EXPECT_EQ(RunZvApplication("plain.zv", "plot([0 1], [0 1], id=7);", &ToOut, &ToErr, &o), 0)
      << o.err;
  EXPECT_NE(o.out.find("\n1 7 "), std::string::npos) << o.out;
}

// An application whose init or draw handler wants more than the maximum
// ends with the handler's error within moments: growth stops at the
// maximum (no "memory expanded" at the same size again and again), and the
// error is printed once. The block may grow to 48 MB here. A failed init
// leaves the variables empty and the figure is drawn all the same (0); a
// failed draw fails the run (1).
TEST(ZvRunnerTest, HostileSizesEndWithTheirErrorAtTheMaximum) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // in the error text
    int rc;
    bool atMaximum;  // a failure of memory at the maximum, which it says
  };
  const Case cases[] = {
      {"zeros.zv", "variable x\ninit x = zeros(1, 4e7)\n", "overflow", 0, true},
      {"recursion.zv",
       "functions {@\nfunction r = f(n)\n  r = f(n + 1);\n@}\nvariable x\ninit x = f(1)\n",
       "Recursion too deep", 0, false},
      {"plot.zv",
       "functions {@\nfunction d()\n  plot(1:1e7, 1:1e7);\n@}\nfigure \"F\"\ndraw d()\n",
       "in draw handler", 1, true},
      {"surf.zv", "functions {@\nfunction d()\n  surf(rand(2000));\n@}\nfigure \"F\"\ndraw d()\n",
       "in draw handler", 1, true},
      {"image.zv",
       "functions {@\nfunction d()\n  image(rand(3000, 10000));\n@}\nfigure \"F\"\ndraw d()\n",
       "in draw handler", 1, true},
  };
  for (const Case& c : cases) {
    Output o;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunZvApplication(c.name, c.text, &ToOut, &ToErr, &o, {.maxBytes = size_t{48} << 20}),
              c.rc)
        << c.name;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0) << c.name;
    EXPECT_NE(o.err.find(c.error), std::string::npos) << c.name << ": " << o.err.substr(0, 400);
    // One growth per size at most: the last size is never repeated.
    EXPECT_LE(CountOf(o.err, "ZV memory expanded"), 12u) << c.name;
    EXPECT_LE(CountOf(o.err, "expanded to 48.0 MB"), 1u) << c.name;
    EXPECT_LE(CountOf(o.err, " handler\n"), 1u) << c.name << ": " << o.err.substr(0, 400);
    // The maximum was reached without a word: the handler's error says so
    // and how to raise it.
    EXPECT_EQ(CountOf(o.err, "\nThe memory is at its maximum, 48.0 MB. "
                             "qel --max-memory MB sets another maximum.\n"),
              c.atMaximum ? 1u : 0u)
        << c.name << ": " << o.err.substr(0, 600);
  }
}

// A draw retried after the memory grew prints no overflow message of the
// failed attempt, only the growth notices; the picture is complete.
TEST(ZvRunnerTest, RetriedDrawPrintsNoOverflowMessages) {
  const char* text =
      "variable x\nvariable y\ninit (x, y) = mk(1e6)\nfunctions {@\n"
      "function (x, y) = mk(n)\n  x = (1:n) / n;\n  y = sin(20 * x);\n"
      "function d(x, y)\n  plot(x, y);\n@}\nfigure \"F\"\ndraw d(x, y)\n";
  Output o;
  EXPECT_EQ(RunZvApplication("line.zv", text, &ToOut, &ToErr, &o, {.paintOnly = true}), 0) << o.err;
  EXPECT_EQ(o.err.find("overflow"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("handler"), std::string::npos) << o.err;
  EXPECT_GE(CountOf(o.err, "ZV memory expanded"), 1u);
  // Growth sized to the requests: a few steps, not one per half again.
  EXPECT_LE(CountOf(o.err, "ZV memory expanded"), 6u) << o.err;
  Output lists;
  EXPECT_EQ(RunZvApplication("line.zv", text, &ToOut, &ToErr, &lists), 0);
  // The polyline carries its 1e6 points: x then y, the last x being 1.
  EXPECT_NE(lists.out.find(" 1 "), std::string::npos);
}

// Plain code that outgrows a fixed limit of the code format (one statement
// of a loop body longer than a 16-bit jump reaches: a long body of many
// statements compiles through relay islands) is reported at once; more
// memory never mends it, so the block does not grow for it.
TEST(ZvRunnerTest, CompileLimitIsReportedWithoutGrowth) {
  std::string text = "for k = 1:2\n  x = k";
  for (int i = 0; i < 20000; ++i) text += " + 1";
  text += ";\nend\n";
  Output o;
  EXPECT_EQ(RunZvApplication("long.zv", text, &ToOut, &ToErr, &o, {.maxBytes = size_t{64} << 20}), 1);
  EXPECT_NE(o.err.find("Compilation overflow"), std::string::npos) << o.err.substr(0, 400);
  EXPECT_LE(CountOf(o.err, "Compilation overflow"), 1u) << o.err.substr(0, 400);
}

// A long plain text whose code fills the data stack loads once the stack
// grew: the block grows for the data stack, not for code memory (which
// never mended it: the load grew to the maximum and failed).
TEST(ZvRunnerTest, LongPlainCodeLoadsAfterGrowth) {
  std::string text;
  for (int i = 0; i < 2438; ++i) text += "(x, y, z) = deal(1, 2, 3);\n";
  text += "plot([0 1], [0 x]);\n";
  Output o;
  EXPECT_EQ(RunZvApplication("plain.zv", text, &ToOut, &ToErr, &o, {.maxBytes = size_t{64} << 20}), 0)
      << o.err.substr(0, 400);
  EXPECT_NE(o.out.find("\n1 "), std::string::npos) << o.out.substr(0, 200);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Built-ins as an application run by `qel --zv` meets them: each case is an
// application whose handlers print what they read, the standard output's
// text that must appear, and the error text that must appear (empty: the
// run succeeds and reports no error).
struct AppCase {
  const char* name;
  const char* text;
  const char* out;
  const char* err;
};

const AppCase kBuiltinCases[] = {
    // The conversions and margins answered "Not supported" in applications.
    {"conversions in an init handler",
     "variable n = 0\nvariable d = 0\ninit (n, d) = start\nfunctions {@\n"
     "function (n, d) = start\n  [n, d] = c2dm(1, [1 1], 0.1, 'z');\n"
     "  [a, b, c, e] = tf2ss(1, [1 2 1]);\n  gm = margin(1, [1 3 3 1]);\n"
     "  [num, den] = ss2tf(a, b, c, e);\n  disp([size(a, 1), gm(end), den]);\n"
     "  [n2, d2] = d2cm(n, d, 0.1);\n  disp(size(d2));\n@}\n",
     "2 8 1 2 1\n1 2\n", ""},
    // The numerical libraries stand in the runtime's tables too.
    {"solvers, interpolation, polynomials and FFT",
     "functions {@\nfunction drawIt\n  disp(round(fzero(@(x) x^2 - 2, [0 2]) * 1e4));\n"
     "  disp(interp1([1 2 3], [4 5 6], 1.5));\n  disp(polyval([1 2], 3));\n"
     "  disp(abs(fft([1 1 1 1])));\n@}\nfigure \"F\"\ndraw drawIt\n",
     "14142\n4.5\n5\n4 0 0 0\n", ""},
    // The window built-ins are there without a window: figure says so.
    {"window built-ins without windows",
     "functions {@\nfunction drawIt\n  figuretitle(sprintf('%d', currentfigure));\n"
     "  disp(currentfigure);\n@}\nfigure \"F\"\ndraw drawIt\n",
     "0\n", ""},
    {"figure without a create-window callback",
     "init newFigure\nfunctions {@\nfunction newFigure\n  figure;\n@}\n", "",
     "Not supported (_ZV_app/newFigure;4) 'figure'"},
    // A 400 x 300 figure reads 400 x 300, not its spacing multiple, through
    // the built-ins and the handler's inputs alike.
    {"figure size",
     "functions {@\nfunction drawIt(w, h)\n  disp([_width _height w h]);\n@}\n"
     "figure \"F\"\ndraw drawIt(_width, _height)\n",
     "400 300 400 300\n", ""},
    // _auto numbers the running constant definition and fails elsewhere.
    {"_auto in constant definitions",
     "functions {@\ndefine A = _auto\ndefine B = _auto\nfunction drawIt\n"
     "  disp([B - A, A == A]);\n@}\nfigure \"F\"\ndraw drawIt\n",
     "1 1\n", ""},
    {"_auto outside a constant definition",
     "functions {@\nfunction drawIt\n  disp(_auto);\n@}\nfigure \"F\"\ndraw drawIt\n", "",
     "Bad context"},
    // A scalar truth value only.
    {"vertcontrols with a text",
     "functions {@\nfunction drawIt\n  vertcontrols('yes');\n@}\nfigure \"F\"\ndraw drawIt\n", "",
     "Wrong type"},
    {"vertcontrols with a vector",
     "functions {@\nfunction drawIt\n  vertcontrols([0 1]);\n@}\nfigure \"F\"\ndraw drawIt\n", "",
     "Wrong type"},
    {"altscale with a vector",
     "functions {@\nfunction drawIt\n  altscale([1 0]);\n@}\nfigure \"F\"\ndraw drawIt\n", "",
     "Wrong type"},
    // Built-ins called with counts no record takes say so; unknown names
    // stay undefined.
    {"line with one input",
     "functions {@\nfunction drawIt\n  line([1 1 8]);\n@}\nfigure \"F\"\ndraw drawIt\n", "",
     "Wrong number of input arguments (1) for function 'line'"},
    {"circle with two inputs",
     "functions {@\nfunction drawIt\n  circle(1, 2);\n@}\nfigure \"F\"\ndraw drawIt\n", "",
     "Wrong number of input arguments (2) for function 'circle'"},
    {"sigma with two inputs",
     "functions {@\nfunction drawIt\n  sigma(1, [1 1]);\n@}\nfigure \"F\"\ndraw drawIt\n", "",
     "Wrong number of input arguments (2) for function 'sigma'"},
    {"fzero with three outputs",
     "functions {@\nfunction drawIt\n  [a, b, c] = fzero(@(x) x - 1, 0);\n@}\nfigure \"F\"\n"
     "draw drawIt\n",
     "", "Wrong number of output arguments (3) for function 'fzero'"},
    {"an undefined name",
     "functions {@\nfunction drawIt\n  nosuchbuiltin(1);\n@}\nfigure \"F\"\ndraw drawIt\n", "",
     "Undefined function or variable 'nosuchbuiltin'"},
};

// Numbers are padded by the display: the text with runs of blanks made one
// and the blanks at line starts dropped.
std::string Words(const std::string& text) {
  std::string words;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && (words.empty() || words.back() == ' ' || words.back() == '\n')) continue;
    if (text[i] == '\n' && !words.empty() && words.back() == ' ') words.pop_back();
    words += text[i];
  }
  return words;
}

TEST(ZvRunnerTest, BuiltinsInApplications) {
  for (const AppCase& c : kBuiltinCases) {
    Output o;
    const int rc = RunZvApplication("app.zv", c.text, &ToOut, &ToErr, &o);
    // What the handlers print comes before the display list.
    const std::string printed = Words(o.out.substr(0, o.out.find("subplot 0\n")));
    if (c.err[0] == '\0') {
      EXPECT_EQ(rc, 0) << c.name << "\n" << o.err;
      EXPECT_EQ(o.err.find("qel: "), std::string::npos) << c.name << "\n" << o.err;
      EXPECT_EQ(printed, c.out) << c.name;
    } else {
      // A failing draw handler ends the run; an init handler's error is
      // reported and the run goes on.
      EXPECT_NE(o.err.find(c.err), std::string::npos) << c.name << "\n" << o.err;
    }
  }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// The responses of a state-space model with outputs, outside a drawing (an
// init or key handler), failed from 57 states with "Plot memory overflow":
// their work lies in half of the data stack's free room, and the growth
// that their failure asked for went to the figures' pool, which never held
// it, until the memory reached its maximum. Each now grows the data stack
// and returns its curve.
TEST(ZvRunnerTest, ModelResponsesWithOutputsFailedFrom57StatesAtTheMaximum) {
  struct Case {
    const char* call;  // (r, w) = call(A, B, C, D) in the init handler
    const char* size;  // size(r) printed
  };
  const Case cases[] = {
      {"step", "203 1"},
      {"impulse", "203 1"},
      {"bodemag", "200 1"},
      {"bodephase", "200 1"},
  };
  for (const int states : {57, 150}) {
    for (const Case& c : cases) {
      const std::string text =
          "variable r\nfunctions {@\nfunction r = respond(n)\n"
          "  A = -2 * eye(n) + diag(ones(1, n - 1), 1) + diag(ones(1, n - 1), -1);\n"
          "  B = [1; zeros(n - 1, 1)];\n  C = [zeros(1, n - 1), 1];\n"
          "  (r, w) = " + std::string(c.call) + "(A, B, C, 0);\n"
          "  disp(sprintf('%d ', size(r)));\n@}\n"
          "init r = respond(" + std::to_string(states) + ")\nfigure \"F\"\ndraw plot(r)\n";
      Output o;
      EXPECT_EQ(RunZvApplication("model.zv", text, &ToOut, &ToErr, &o,
                                 {.maxBytes = size_t{128} << 20}),
                0)
          << c.call << " " << states << "\n" << o.err;
      EXPECT_EQ(Words(o.out.substr(0, o.out.find("subplot 0"))), std::string(c.size) + "\n")
          << c.call << " " << states << "\n" << o.err;
      EXPECT_EQ(o.err.find("overflow"), std::string::npos) << c.call << " " << states << o.err;
    }
  }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// An application that timed or logged itself in its init loaded packed but
// failed under qel --zv: tic, toc, clock and fopen with the file built-ins
// were the packed program's only. The runner registers them as the packed
// program does without a window.
TEST(ZvRunnerTest, TimersAndFilesOfThePackedProgramWereMissing) {
  const std::string log = ::testing::TempDir() + "zv_runner_log.txt";
  const std::string text =
      "variable t\nfunctions {@\nfunction t = start(name)\n"
      "  tic;\n  c = clock;\n  fd = fopen(name, 'w');\n  fprintf(fd, 'year %d\\n', c(1) > 2000);\n"
      "  fclose(fd);\n  fd = fopen(name);\n  disp(fgetl(fd));\n  fclose(fd);\n"
      "  t = toc;\n  disp(t >= 0 && t < 60);\n  disp(ischar(getenv('PATH')));\n@}\n"
      "init t = start('" + log + "')\nfigure \"F\"\ndraw plot(t)\n";
  Output o;
  EXPECT_EQ(RunZvApplication("timed.zv", text, &ToOut, &ToErr, &o), 0) << o.err;
  EXPECT_EQ(o.out.substr(0, o.out.find("subplot 0")), "year 1\ntrue\ntrue\n") << o.err;
  EXPECT_EQ(o.err, "");
  std::remove(log.c_str());
}

// A data file of an application with a language block was read and then
// ignored, the run ending without error: its record stood after the last
// language block, where the search for it does not count records. An
// empty language block is enough; the gallery's document showed "0
// stamps" for a data file of three.
TEST(ZvRunnerTest, DataFileOfAnApplicationWithLanguagesWasIgnored) {
  const std::string folder = ::testing::TempDir() + "zv_runner_languages";
  std::filesystem::create_directories(folder);
  {
    std::ofstream app(folder + "/onelang.zv", std::ios::binary);
    app << "variable x = 0\nfigure \"F\"\ndraw showX(x)\n"
           "functions {@\nfunction showX(x)\n  disp(sprintf('x=%g', x));\n@}\n"
           "beginlanguage \"English;en\"\nendlanguage\n";
  }
  Output o;
  EXPECT_EQ(RunZvApplication((folder + "/onelang.zvd").c_str(),
                             "%ZV onelang.zv\n\nx = 7;\n_plots = 'F';\n", &ToOut, &ToErr, &o),
            0)
      << o.err;
  EXPECT_NE(o.out.find("x=7\n"), std::string::npos) << o.out;
  const std::string document = std::string(QEL_SCRIPT_DIR) + "/../../examples/stamps.zvd";
  Output stamps;
  EXPECT_EQ(RunZvApplication(document.c_str(),
                             "%ZV document.zv\n\nxs = [0.125 0.5 0.875];\n"
                             "ys = [0.25 0.5 0.75];\n_plots = 'Stamps';\n",
                             &ToOut, &ToErr, &stamps),
            0)
      << stamps.err;
  EXPECT_NE(stamps.out.find(" 3 0.125 0.5 0.875 0.25 0.5 0.75\n"), std::string::npos)
      << stamps.out;
  std::filesystem::remove_all(folder);
}

// An application file saved with CR LF line ends made its embedded text
// files read an empty line after every line (the document lost its French
// greeting), and a text file's position after a line stood between the CR
// and the LF, so that a seek back to it read an empty line.
TEST(ZvRunnerTest, CrLfLinesReadAsOneLineEnd) {
  const std::string file = ::testing::TempDir() + "zv_runner_crlf.txt";
  std::string text =
      "embeddedfile \"greetings.txt\" {@\nWelcome\nBienvenue\n@}\n"
      "functions {@\nfunction drawIt(name)\n"
      "  fd = efopen('greetings.txt');\n"
      "  g = {fgetl(fd), fgetl(fd), fgetl(fd)};\n"
      "  fclose(fd);\n"
      "  disp(sprintf('[%s]', g{:}));\n"
      "  fd = fopen(name, 'w');\n  fwrite(fd, ['one' 13 10 'two' 13 10]);\n  fclose(fd);\n"
      "  fd = fopen(name, 'rt');\n  a = fgetl(fd);\n  at = ftell(fd);\n"
      "  fseek(fd, at, 'bof');\n  b = fgetl(fd);\n  fclose(fd);\n"
      "  disp(sprintf('%s %d %s', a, at, b));\n"
      "  plot(1:2)\n@}\nfigure \"F\"\ndraw drawIt('" +
      file + "')\n";
  // Every line of the application ends with CR LF.
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
    text.insert(at, 1, '\r');
  }
  Output o;
  EXPECT_EQ(RunZvApplication("crlf.zv", text, &ToOut, &ToErr, &o), 0) << o.err;
  EXPECT_EQ(o.out.substr(0, o.out.find("subplot 0")), "[Welcome][Bienvenue][]\none 5 two\n")
      << o.err;
  std::remove(file.c_str());
}

// qel --zv wrote each fprintf with a system call and read a byte per call
// (a fgetl loop over 500,000 lines took a minute): its files have the
// packed program's buffers, and what a handler wrote without closing the
// file reaches it before the run ends.
TEST(ZvRunnerTest, FilesWrittenByAHandlerReachTheSystemBeforeTheRunEnds) {
  const std::string file = ::testing::TempDir() + "zv_runner_open.txt";
  const std::string text =
      "functions {@\nfunction drawIt(name)\n"
      "  fd = fopen(name, 'w');\n  fprintf(fd, '%d\\n', 1:20000);\n"
      "  r = fopen(name, 'r');\n  n = 0;\n"
      "  while ~feof(r)\n    fgetl(r);\n    n = n + 1;\n  end\n  fclose(r);\n"
      "  fprintf(fd, 'last\\n');\n  disp(n);\n  plot(1:2)\n@}\n"
      "figure \"F\"\ndraw drawIt('" + file + "')\n";
  Output o;
  EXPECT_EQ(RunZvApplication("open.zv", text, &ToOut, &ToErr, &o), 0) << o.err;
  EXPECT_EQ(o.out.substr(0, o.out.find("subplot 0")), "     20000\n") << o.err;
  std::ifstream in(file, std::ios::binary);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str().size(), 108894u + 5u);
  EXPECT_EQ(written.str().substr(written.str().size() - 12), "\n20000\nlast\n");
  std::remove(file.c_str());
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Messages that named neither what was wrong nor how to mend it: a text
// field's format ("Unknown option 'textfield'") and a recursion whose copy
// of a variable found no room at the maximum ("Variable overflow").
TEST(ZvRunnerTest, MessagesNameWhatIsWrong) {
  struct Case {
    const char* name;
    const char* text;
    const char* err;  // the first line of the error
  };
  const Case cases[] = {
      {"format", "variable n = 5\ninit n = 5\nfigure \"F\"\ndraw textfield('n', '%d', n)\n",
       "Unknown option: textfield format '%d' ((inline);4): a field takes %g, %e, %f or %k "
       "(capital letters for capitals), after an optional precision, as in %.3f\n"},
      {"second format", "variable n = 5\ninit n = 5\nfigure \"F\"\n"
                        "draw textfield(sprintf('a\\tb'), '%.2f%q', [n n])\n",
       "Unknown option: textfield format '%.2f%q' ((inline);4): a field takes %g, %e, %f or "
       "%k (capital letters for capitals), after an optional precision, as in %.3f\n"},
      {"recursion",
       "variable r = 0\nfunctions {@\nfunction r = dig(x, n)\n  if n == 0\n    r = 0;\n"
       "    return;\n  end\n  y = x + 1;\n  r = dig(y, n - 1) + 1;\n@}\n"
       "init r = dig(zeros(1, 125000), 2000)\nfigure \"F\"\ndraw plot(r)\n",
       "Not enough memory for variable 'y' (needs 977 KB) (_ZV_app/dig;8)\n"},
  };
  // Where the recursion runs out depends on the sizes the memory grew
  // through: the copy of the argument x into the next level, or the level's
  // y, each 977 KB.
  const char* const recursionAtCall =
      "Not enough memory for variable 'x' (needs 977 KB) (_ZV_app/dig;9)\n";
  for (const Case& c : cases) {
    Output o;
    EXPECT_EQ(RunZvApplication("app.zv", c.text, &ToOut, &ToErr, &o,
                               {.maxBytes = size_t{64} << 20}),
              1)
        << c.name;
    std::string first = o.err;
    while (first.starts_with("ZV memory expanded")) first = first.substr(first.find('\n') + 1);
    const std::string line = first.substr(0, first.find('\n') + 1);
    if (std::string(c.name) == "recursion" && line == recursionAtCall) continue;
    EXPECT_EQ(line, c.err) << c.name << "\n" << o.err;
  }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// After a whole-file fread refused as too large and caught, the same
// handler could not store 800 KB ("Not enough memory for variable"): a
// refused growth turned growth off for the rest of the run, so reading the
// file in blocks, the obvious fallback, failed too. The room the refused
// read would have taken comes back within the handler.
TEST(ZvRunnerTest, HandlerCouldNotGrowAfterACaughtRefusedRead) {
  const std::string big = ::testing::TempDir() + "zv_runner_big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    out.seekp((std::streamoff{96} << 20) - 1);
    out.put('\0');
  }
  const std::string text =
      "variable n\nfunctions {@\nfunction n = readAll(name)\n  fd = fopen(name);\n"
      "  try\n    d = fread(fd, inf);\n  catch e\n    disp(e.identifier);\n  end\n"
      "  fclose(fd);\n  fd = fopen(name);\n  n = 0;\n  for k = 1:4\n"
      "    block = fread(fd, 100000);\n    n = n + numel(block);\n  end\n"
      "  fclose(fd);\n  disp(n);\n@}\n"
      "init n = readAll('" + big + "')\nfigure \"F\"\ndraw plot(n)\n";
  Output o;
  EXPECT_EQ(RunZvApplication("blocks.zv", text, &ToOut, &ToErr, &o,
                             {.maxBytes = size_t{64} << 20}),
            0)
      << o.err;
  EXPECT_EQ(Words(o.out.substr(0, o.out.find("subplot 0"))), "QEL:dataOverflow\n400000\n")
      << o.err;
  std::remove(big.c_str());
}

}  // namespace
}  // namespace qel
