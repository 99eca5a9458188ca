// The plot-command frame: the library call context, the positions of the
// runtime's built-ins, the plain and response frames, and subplot.
#include "plot/plot_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/value_stack.h"
#include "plot/line_plots.h"
#include "plot/control_numerics_library.h"
#include "plot/runtime_library.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

using PlotFrameTest = PlotFixture;

// Compiled code calls library function k by position: these never move.
TEST(PlotLibraryPositionsTest, BuiltinsAtTheirPositions) {
  const LibraryFunctionRecord* table = RuntimeMasterTable();
  EXPECT_STREQ(table[217].name, "plot");
  EXPECT_EQ(table[217].function, &PlotBuiltin);
  EXPECT_STREQ(table[282].name, "subplot");
  EXPECT_EQ(table[282].function, &SubplotBuiltin);
  EXPECT_STREQ(table[387].name, "dialog");
  // The 3-D names stand twice with the same function; a lookup by name
  // finds the first.
  for (int32_t i = 0; i < 20; ++i) {
    EXPECT_STREQ(table[235 + i].name, table[290 + i].name);
    EXPECT_EQ(table[235 + i].function, table[290 + i].function);
  }
  EXPECT_EQ(table[235].function, &Plot3Builtin);
  EXPECT_EQ(table[291].function, &Line3Builtin);
  int32_t first = -1;
  for (int32_t i = 0; table[i].name[0] != '\0'; ++i) {
    if (std::strcmp(table[i].name, "daspect") == 0) {
      first = i;
      break;
    }
  }
  EXPECT_EQ(first, 254);
  EXPECT_STREQ(table[309].name, "daspect");
}

// The seven conversions and margins of the run answered "Not supported" in
// every application while the console host had them: their records carry
// the same functions as the console's.
TEST(PlotLibraryPositionsTest, ConversionsAnsweredNotSupportedInApplications) {
  const LibraryFunctionRecord* table = RuntimeMasterTable() + RuntimeRunStart() + 104;
  for (const LibraryFunctionRecord& r : kControlNumericsLibraryRecords) {
    EXPECT_STREQ(table->name, r.name);
    EXPECT_EQ(table->function, r.function) << r.name;
    EXPECT_EQ(std::memcmp(&table->narginMin, &r.narginMin, 4), 0) << r.name;
    ++table;
  }
}

TEST_F(PlotFrameTest, LookupByNameFindsTheFirstRecord) {
  int32_t index = -1;
  ASSERT_NE(FindLibraryFunctionRecord(ctx(), "daspect", nullptr, 0, &index), nullptr);
  // The test host's stream table (one record) lies in front.
  EXPECT_EQ(index, 1 + 254);
  ASSERT_NE(FindLibraryFunctionRecord(ctx(), "plot", nullptr, 0, &index), nullptr);
  EXPECT_EQ(index, 1 + 217);
}

TEST_F(PlotFrameTest, LibraryCallContext) {
  LibraryCallContext c;
  std::memset(&c, 0x5a, sizeof(c));
  InitLibraryCallContext(&c, 3, rt(), 1);
  EXPECT_EQ(c.runtime, rt());
  EXPECT_EQ(c.instance, 3);
  EXPECT_EQ(c.mode, 1);
  EXPECT_EQ(c.reserved, 0);
  SetLibraryCallReserved(&c, 9);
  SetLibraryCallRuntime(&c, nullptr);
  EXPECT_EQ(c.reserved, 9);
  EXPECT_EQ(c.runtime, nullptr);
  EXPECT_EQ(c.instance, 3);
}

TEST_F(PlotFrameTest, CancelResultNeedsTheRequest) {
  EXPECT_FALSE(IsCancelResult(rt(), kCancel));
  rt()->cancelRequested = 1;
  EXPECT_TRUE(IsCancelResult(rt(), kCancel));
  EXPECT_FALSE(IsCancelResult(rt(), 400));
}

TEST_F(PlotFrameTest, DocumentationHint) {
  host_.out.clear();
  ASSERT_EQ(PrintDocumentationHint(ctx()), 0);
  EXPECT_EQ(host_.out, "Please read the online documentation.\n");
}

// A response body that reports what it was given and returns one value
// when outputs are asked for.
int ResponseProbe(EngineContext* ctx, int32_t, int32_t nargout, PlotDrawing* d, int32_t) {
  if (d->list == nullptr) {
    EXPECT_EQ(d->used, nullptr);
    EXPECT_EQ(d->subplot, nullptr);
    EXPECT_EQ(d->capacity, 0);
  }
  if (nargout > 0) return PushRealScalar(ctx, d->list == nullptr ? 1 : 2);
  return 0;
}

TEST_F(PlotFrameTest, ResponseFrameReturnsDataWithoutASubplot) {
  const uintptr_t context = reinterpret_cast<uintptr_t>(&rt()->libraryCallContext);
  rt()->drawing.subplot = -1;
  EXPECT_EQ(RunResponseFrame(ctx(), 0, 0, context, &ResponseProbe, 0), 400);
  EXPECT_EQ(RunPlotFrame(ctx(), 0, 1, context, &ResponseProbe, 0), 400);
  ASSERT_EQ(RunResponseFrame(ctx(), 0, 1, context, &ResponseProbe, 0), 0);
  DropValues(ctx(), 0, 1);
  EXPECT_EQ(instance()->flagWord, 0u);
  // Drawing with outputs asked for: the instance is not marked.
  rt()->drawing.subplot = 0;
  ASSERT_EQ(RunResponseFrame(ctx(), 0, 1, context, &ResponseProbe, 0), 0);
  DropValues(ctx(), 0, 1);
  EXPECT_EQ(instance()->flagWord, 0u);
  ASSERT_EQ(RunResponseFrame(ctx(), 0, 0, context, &ResponseProbe, 0), 0);
  EXPECT_EQ(instance()->flagWord, kInstanceRepaint);
}

// The open list must lie within the pool: a damaged drawing state draws
// nothing.
TEST_F(PlotFrameTest, DrawingStateOutsideThePoolIsBadContext) {
  rt()->drawing.capacity = 0x7fffff00;
  EXPECT_EQ(Run("plot(1)"), 400);
  OpenList(100, 200);
  EXPECT_EQ(Run("plot(1)"), 400);
}

TEST_F(PlotFrameTest, SubplotChoosesTheGridAndStartsItsPart) {
  struct Case {
    const char* source;
    int rc;
    int32_t rows, cols, subplot;
  };
  const Case cases[] = {
      {"subplot(221)", 0, 2, 2, 0},    {"subplot('221')", 0, 2, 2, 0},
      {"subplot(2, 2, 1)", 0, 2, 2, 0}, {"subplot(234)", 0, 2, 3, 3},
      {"subplot(251)", 107, 1, 1, 0},  {"subplot('021')", 107, 1, 1, 0},
      {"subplot('2211')", 107, 1, 1, 0}, {"subplot(2, 2, 5)", 107, 1, 1, 0},
      {"subplot(2, 2)", 124, 1, 1, 0}, {"subplot(1000)", 107, 1, 1, 0},
      {"subplot(110)", 107, 1, 1, 0},  {"subplot({1})", 45, 1, 1, 0},
  };
  for (const Case& c : cases) {
    OpenList(1000, 0, 0, 1);
    instance()->gridRows = 1;
    instance()->gridCols = 1;
    EXPECT_EQ(Run(c.source), c.rc) << c.source << host_.err;
    EXPECT_EQ(instance()->gridRows, c.rows) << c.source;
    EXPECT_EQ(instance()->gridCols, c.cols) << c.source;
    if (c.rc != 0) continue;
    EXPECT_EQ(rt()->drawing.subplot, c.subplot);
    EXPECT_EQ(rt()->commandLineSubplot, c.subplot);
    ASSERT_EQ(rt()->drawing.used, 5) << c.source;
    EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: " + std::to_string(c.subplot) + "\n")
        << c.source;
  }
}

TEST_F(PlotFrameTest, SubplotKeepsTheListWhileTheGridStays) {
  OpenList(1000, 0, 0, 1);
  ASSERT_EQ(Run("subplot(121); plot([1 2]); subplot(122); plot([3 4])"), 0) << host_.err;
  // Header 0, element, header 1, element: the plot went into subplot 1.
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "1 Polyline id=-1 idx=1 n=13: " + DefaultStyle() + " m=2 [1 2] [1 2]\n"
                       "76 SubplotHeader id=-1 idx=-1 n=1: 1\n"
                       "1 Polyline id=-1 idx=1 n=13: " + DefaultStyle() + " m=2 [1 2] [3 4]\n");
  // Changing the grid discards what was written.
  ASSERT_EQ(Run("subplot(311)"), 0);
  EXPECT_EQ(rt()->drawing.used, 5);
}

TEST_F(PlotFrameTest, SubplotInAHandlerIsBadContext) {
  OpenList(1000, 0, 0, 0);
  EXPECT_EQ(Run("subplot(221)"), 400);
  OpenList(1000, 0, -1, 1);
  EXPECT_EQ(Run("subplot(221)"), 400);
  EXPECT_EQ(instance()->gridRows, 1);
}

}  // namespace
}  // namespace qel::testing

namespace qel::testing {
namespace {

// plotset answers through the runtime's table with the plot-style options.
using PlotsetTest = PlotFixture;
TEST_F(PlotsetTest, PlotsetGivesTheStyleOptionStructure) {
  const std::string out = Output("s = plotset(); disp(isstruct(s))");
  EXPECT_NE(out.find("true"), std::string::npos) << out;
  EXPECT_NE(Output("s = plotset(); disp(numel(fieldnames(s)) > 0)").find("true"),
            std::string::npos);
}

}  // namespace
}  // namespace qel::testing
