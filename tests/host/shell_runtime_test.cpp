// The shell's runtime host: its block reserved to grow in place, with the
// value store apart from the regions that grow most.
#include "host/shell_runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/value/error_codes.h"
#include "runtime/command_line_context.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/layout_variables.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "runtime/value_store.h"
#include "runtime/zv_loading.h"

namespace qel {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// A line of n points made at init and drawn: n = 1e6 stores 16 MB of values
// and grows the engine, the store and the display lists several times.
std::string LineApplication(const char* n) {
  return std::string("variable x\nvariable y\ninit (x, y) = makeData()\nfunctions {@\n"
                     "function (x, y) = makeData()\n  n = ") +
         n +
         ";\n  x = (1:n) / n;\n  y = sin(20 * x);\n\n"
         "function drawFigure(x, y)\n  plot(x, y);\n@}\nfigure \"line\"\n"
         "draw drawFigure(x, y)\n";
}

class ShellRuntimeGrowth : public ::testing::Test {
 protected:
  void Open(size_t memMax) {
    host_ = std::make_unique<ReservedRuntimeHost>(kDefaultMemMin, memMax);
    ShellHostServices services;
    services.consoleWrite = &ConsoleWrite;
    services.consoleContext = reinterpret_cast<uintptr_t>(this);
    ASSERT_EQ(CreateShellRuntime(host_.get(), services, &tables_), 0);
  }
  int Load(const std::string& text) {
    int32_t id = -1;
    const ApplicationText application{.name = "line.zv", .sourceName = "line.zv",
                                      .text = text.c_str(),
                                      .length = static_cast<int32_t>(text.size())};
    int rc = LoadApplicationText(&host_->runtime, application, &id, nullptr, nullptr);
    if (rc == 0) rc = RedrawInstance(&host_->runtime, id);
    return rc;
  }
  std::string Run(const char* line) {
    out_.clear();
    const int rc = ExecuteCommandLine(&host_->runtime, line, -1);
    return rc != 0 ? "error " + std::to_string(rc) : out_;
  }
  RuntimeHeader* rt() { return host_->runtime; }
  // The last n doubles of the variable's stored value in instance 0, or
  // null when it holds fewer.
  const double* StoredDoubles(const char* name, int32_t n) {
    int32_t id = -1;
    int32_t cells = 0;
    uint64_t* data = nullptr;
    if (FindNameTableId(RuntimeNames(rt()), name, -1, &id) != 0 ||
        GetStoredValue(RuntimeStore(rt()), 0, 0, id, &cells, &data) != 0 || cells < n) {
      return nullptr;
    }
    return reinterpret_cast<const double*>(data + (cells - n));
  }

  static int ConsoleWrite(EngineContext*, int32_t fd, const uint8_t* bytes, int32_t length,
                          uintptr_t self) {
    if (fd != 1 && fd != 2) return 301;
    reinterpret_cast<ShellRuntimeGrowth*>(self)->out_.append(
        reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    return 0;
  }

  std::unique_ptr<ReservedRuntimeHost> host_;
  ShellLibraryTables tables_;
  std::string out_;
};

// Each growth of the engine and of the display lists moved the value store
// up behind them: the line's 16 MB of stored values were copied at every
// such growth after init. The store now lies apart and stays put; its
// values and what they show are those of a store that moved.
TEST_F(ShellRuntimeGrowth, StoredValuesStayWhereTheyAreWhileTheBlockGrows) {
  Open(size_t{1} << 30);
  ASSERT_NE(HostStoreOffset(host_.get()), 0u);
  uint8_t* const store = StoreRegion(rt());
  ASSERT_EQ(Load(LineApplication("1e6")), 0) << out_;
  EXPECT_EQ(StoreRegion(rt()), store);
  EXPECT_GE(rt()->growth.growths, 4u);
  EXPECT_EQ(rt()->growth.storeMoves, 0u);
  // Only the small regions behind the engine moved: no stored value.
  EXPECT_LT(rt()->growth.bytesMoved, uint64_t{4} * kMiB);
  EXPECT_GE(host_->blockSize, 100 * kMiB);
  // The stored values end in their n doubles.
  const double* x = StoredDoubles("x", 1000000);
  const double* y = StoredDoubles("y", 1000000);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  int32_t wrong = 0;
  for (int32_t i = 0; i < 1000000; ++i) {
    const double xi = (i + 1) / 1e6;
    if (x[i] != xi || y[i] != std::sin(20 * xi)) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

// Each growth gave the whole half of the block to the region that ran out:
// the pool of the display lists and the value store ended at two to three
// times what they hold (for a million-point line a pool of 48.7 MB beside
// a list of 16 MB, a store of 31.9 MB for 16 MB of values), and the block
// at nine times the plotted data. An area that runs out for a request of
// known size grows by what it needs: the pool by the list and the room a
// paint maps its curve into, the store by the values, with some slack.
TEST_F(ShellRuntimeGrowth, RegionsGrowNearWhatTheyHold) {
  Open(size_t{1} << 30);
  ASSERT_EQ(Load(LineApplication("1e6")), 0) << out_;
  const double list = 16e6;     // the curve's x and y
  const double scratch = 16e6;  // a paint's pixels of the curve
  const double values = 16e6;   // x and y stored
  EXPECT_LE(rt()->poolRegionSize, 1.4 * (list + scratch) + 2 * kMiB);
  EXPECT_LE(rt()->storeRegionSize, 1.75 * values);
  EXPECT_LE(static_cast<double>(host_->blockSize), 8.5 * list);
}

// A block at its maximum fails with the overflow of the region that ran
// out, and everything before it stays usable.
TEST_F(ShellRuntimeGrowth, GrowthPastTheMaximumFailsWithTheOverflow) {
  Open(24 * kMiB);
  const int rc = Load(LineApplication("2e6"));
  // Variable memory cannot hold x beside what init holds.
  EXPECT_EQ(rc, kVarOverflow);
  EXPECT_LE(host_->blockSize, 24 * kMiB);
  EXPECT_EQ(Run("fprintf('%g\\n', 6 * 7)"), "42\n");
}


// A key (or an idle handler) that appends a million numbers (8 MB) to X at
// each run reached a fifth of the maximum: 24 MB at 128 MB, 64 MB at 256
// MB. At the maximum the function's grown row took half as much room again
// beside the row it replaced, and its return found no room on the data
// stack (a loan halved below its need skipped every one that fitted). The
// row grows in place by what it needs, the room ahead goes back when the
// data stack needs it, and X reaches what a run's copies of it (the stored
// one, the function's, the returned one) leave room for. A "_nondumpable"
// X that the draw handler could not read back is refused. After the
// failure the program goes on: another key, the drawing, Undo.
TEST_F(ShellRuntimeGrowth, AGrowingVariableReachedAFifthOfTheMaximum) {
  struct Case {
    size_t maximum;      // MB
    bool nondumpable;
    bool idle;           // an idle handler, else a key
    int32_t leastRuns;   // runs that succeed at least (8 MB each)
  };
  const Case cases[] = {
      {128, true, false, 5},  {128, true, true, 5},  {128, false, false, 4},
      {128, false, true, 4},  {256, true, false, 10}, {256, false, false, 8},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.maximum) + (c.nondumpable ? " nondumpable" : "") +
                             (c.idle ? " idle" : " key");
    Open(c.maximum * kMiB);
    const std::string text =
        std::string("title \"Grow\"\nvariable ") + (c.nondumpable ? "_nondumpable " : "") +
        "X = []\nvariable other = 0\nfunctions {@\n"
        "function X = addMillion(X)\n  X = [X, rand(1, 1e6)];\n\n"
        "function drawX(X, other)\n  plot([numel(X) / 1e6, other], 'o');\n@}\n"
        "figure \"X\"\ndraw drawX(X, other)\n" +
        (c.idle ? "idle X = addMillion(X)\n" : "keydown \"k\" X = addMillion(X)\n") +
        "keydown \"j\" other = other + 1\n";
    int32_t id = -1;
    const ApplicationText application{.name = "grow.zv", .sourceName = "grow.zv",
                                      .text = text.c_str(),
                                      .length = static_cast<int32_t>(text.size())};
    ASSERT_EQ(LoadApplicationText(&host_->runtime, application, &id, nullptr, nullptr), 0) << out_;
    RunResizeHandler(&host_->runtime, id, 0, 400, 0, 300);
    ASSERT_EQ(RedrawInstance(&host_->runtime, id), 0) << name << out_;
    int32_t runs = 0;
    for (; runs < 60; ++runs) {
      const int rc = c.idle ? RunIdleHandler(&host_->runtime, id, false)
                            : OnFigureKeyDown(&host_->runtime, id, 'k');
      if (rc != 0 && rc != kResultRepaint) break;
      // Every value stored is drawn.
      ASSERT_EQ(RedrawInstance(&host_->runtime, id), 0) << name << " run " << runs + 1 << out_;
    }
    EXPECT_GE(runs, c.leastRuns) << name;
    ASSERT_LT(runs, 60) << name;
    EXPECT_NE(out_.find("for variable 'X' (needs "), std::string::npos) << name << out_;
    int32_t x = -1;
    int32_t cells = 0;
    uint64_t* data = nullptr;
    ASSERT_EQ(FindNameTableId(RuntimeNames(rt()), "X", -1, &x), 0);
    ASSERT_EQ(GetStoredValue(RuntimeStore(rt()), id, 0, x, &cells, &data), 0);
    EXPECT_GE(int64_t{cells}, int64_t{runs} * 1000000) << name;
    EXPECT_LT(int64_t{cells}, int64_t{runs + 1} * 1000000) << name;
    out_.clear();
    EXPECT_EQ(OnFigureKeyDown(&host_->runtime, id, 'j'), kResultRepaint) << name << out_;
    EXPECT_EQ(RedrawInstance(&host_->runtime, id), 0) << name << out_;
    ASSERT_TRUE(CanUndoInstance(rt(), id)) << name;
    EXPECT_EQ(UndoInstanceStep(&host_->runtime, id), kResultRepaint) << name << out_;
    EXPECT_EQ(RedrawInstance(&host_->runtime, id), 0) << name << out_;
    EXPECT_EQ(out_.find("handler"), std::string::npos) << name << out_;
  }
}

}  // namespace
}  // namespace qel
