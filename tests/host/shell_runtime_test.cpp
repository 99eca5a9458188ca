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
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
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

}  // namespace
}  // namespace qel
