// qel --zv: an application file loaded, drawn once and its display list
// printed; a bad file gives its error with the line.
#include "console/zv_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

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

// fread of all the data of an embedded file at its end, or of an empty one,
// failed with "End of file" and stopped the init handler.
TEST(ZvRunnerTest, EmbeddedFilesReadToTheirEndFailedWithEndOfFile) {
  const char* text = R"(title "Embedded"
embeddedfile "lines.txt" {@
ab
@}
embeddedfile "empty.txt" {@
@}
embeddedfile "hi.b64" {@
aGk=
@}
functions {@
function start
  fd = efopen('lines.txt');
  a = fread(fd, inf);
  b = fread(fd, inf);
  c = fread(efopen('empty.txt'), inf);
  h = efopen('hi.b64', 'base64');
  d = fread(h, inf);
  e = fread(h);
  disp(sprintf('%d ', [numel(a), numel(b), numel(c), numel(d), numel(e)]));
  fread(fd, 1);
@}
init start
figure "f"
draw plot(1)
)";
  Output o;
  EXPECT_EQ(RunZvApplication("ef.zv", text, &ToOut, &ToErr, &o), 1);
  // Everything, then empty rests; a count past the end is still an error.
  EXPECT_EQ(o.out, "3 0 0 2 0 \n");
  EXPECT_NE(o.err.find("End of file (_ZV_ef/start;20) 'fread'"), std::string::npos) << o.err;
}

TEST(ZvRunnerTest, LoadErrorIsPrintedWithItsLine) {
  Output o;
  EXPECT_EQ(RunZvApplication("bad.zv", "title \"a\"\n\nfrobnicate", &ToOut, &ToErr, &o), 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("bad.zv: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("(line 3)"), std::string::npos) << o.err;
}

TEST(ZvRunnerTest, PlainCodeDrawsToo) {
  Output o;
  EXPECT_EQ(RunZvApplication("plain.zv", "plot([0 1], [0 1], id=7);", &ToOut, &ToErr, &o), 0)
      << o.err;
  EXPECT_NE(o.out.find("\n1 7 "), std::string::npos) << o.out;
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
