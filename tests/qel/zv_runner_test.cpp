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
