// The loans between the regions at the block's maximum (region_lending.h,
// ExpandRuntimeMemory): the data stack, variable memory and the descriptor
// stack lend each other the room they do not use, and the engine and the
// value store theirs. Each case asks for loans in a block at its maximum
// holding variables of the engine, values on its stack, a value kept in
// three undo levels and a figure's display list, and checks after each
// loan which region gave the room and that every one of them is as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/interp/variable_slots.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_context.h"
#include "engine/value/error_codes.h"
#include "engine/value/region_lending.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"
#include "runtime/command_line_context.h"
#include "runtime/handler_variables.h"
#include "tests/runtime/handler_fixture.h"

namespace qel::testing {
namespace {

// The block, at its maximum from the start: nothing grows, every request
// the regions cannot meet is a loan or a refusal.
constexpr size_t kMaximum = size_t{24} << 20;

// A region of the block; kNone: no region gave room.
enum class Region { kNone, kDataStack, kVariables, kDescriptors, kEngine, kStore };

const char* RegionName(Region r) {
  switch (r) {
    case Region::kNone: return "none";
    case Region::kDataStack: return "the data stack";
    case Region::kVariables: return "variable memory";
    case Region::kDescriptors: return "the descriptor stack";
    case Region::kEngine: return "the engine";
    case Region::kStore: return "the value store";
  }
  return "";
}

// One request that a region could not meet, and what follows it.
struct Loan {
  int code;        // kDataOverflow, kVarOverflow, kStackOverflow or kErrVarTooLargeForUndo
  int64_t cells;   // the request: cells beyond the free room of its region
  bool granted;    // room moved
  Region lender;   // the region whose size fell
  // The lender kept free the need of the loan before (a give-back after a
  // give-back).
  bool lenderKeepsTheNeedBefore = false;
  // `cells` is the whole request (a frame's, whose room the descriptor
  // stack asks for before it is full).
  bool whole = false;
};

struct LoanCase {
  const char* name;
  const char* setup;  // QEL run before the loans ("": none)
  bool errorInTheWay;  // a failed command's message kept at variable memory's end
  std::vector<Loan> loans;  // asked in turn, one lend note for all
};

void PrintTo(const LoanCase& c, std::ostream* os) { *os << c.name; }

// Variable memory's cells used up to its free tail by four variables of
// 98,000 numbers beside the others (the data stack holds one of them at a
// time): the tail holds some 10,000 cells.
constexpr char kFullVariables[] =
    "b1 = zeros(1, 98000); b2 = b1 + 1; b3 = b1 + 2; b4 = b1 + 3;";

const LoanCase kLoanCases[] = {
    {"data stack short", "", false, {{kDataOverflow, 100000, true, Region::kVariables}}},
    // Variable memory's tail holds what the data stack lacks but less than
    // the first offer and its halves above the need: it keeps its last
    // cells for the value the data stack builds, and the store lends.
    {"data stack short of a little less than variable memory's tail", kFullVariables, false,
     {{kDataOverflow, 9000, true, Region::kStore}}},
    {"variable memory short", kFullVariables, false,
     {{kVarOverflow, 20000, true, Region::kDataStack}}},
    {"descriptor stack short", "", false,
     {{kStackOverflow, 20000, true, Region::kVariables, false, true}}},
    // Variable memory's tail too small: the data stack's room goes through it.
    {"descriptor stack short, variable memory full", kFullVariables, false,
     {{kStackOverflow, 20000, true, Region::kDataStack, false, true}}},
    // The data stack keeps room of its own: the store gives it.
    {"descriptor stack short of more than the data stack spares", kFullVariables, false,
     {{kStackOverflow, 1000, true, Region::kStore}}},
    {"value store short", "", false, {{kErrVarTooLargeForUndo, 131072, true, Region::kEngine}}},
    {"data stack and variable memory both short", kFullVariables, false,
     {{kDataOverflow, 200000, true, Region::kStore}}},
    {"every region short", "", false, {{kDataOverflow, 3000000, false, Region::kNone}}},
    // The data stack takes room of variable memory, which takes it back,
    // and the data stack again: the second give-back in a row leaves
    // variable memory the room it took back.
    {"a give-back after a give-back", "", false,
     {{kDataOverflow, 100000, true, Region::kVariables},
      {kVarOverflow, 50000, true, Region::kDataStack},
      {kDataOverflow, 50000, true, Region::kVariables, true}}},
    // The message pins variable memory's free tail until it goes down.
    {"a kept error message in the way of the data stack", "", true,
     {{kDataOverflow, 100000, true, Region::kVariables}}},
    {"a kept error message in the way of the value store", "", true,
     {{kErrVarTooLargeForUndo, 262144, true, Region::kEngine}}},
};

// What no loan may change: the stacks' used parts (the frames and the
// values on the data stack), the variables' values, every stored value in
// every undo level, the display list and the kept error message.
struct Contents {
  std::vector<int32_t> descriptors;
  std::vector<Cell> data;
  std::vector<std::vector<Cell>> variables;
  std::vector<std::vector<uint64_t>> stored;
  std::vector<double> list;
  std::vector<Cell> lastError;
  bool operator==(const Contents&) const = default;
};

class RegionLoansTest : public HandlerFixture, public ::testing::WithParamInterface<LoanCase> {
 protected:
  RegionLoansTest() : HandlerFixture(kMaximum, kMaximum) {}

  void SetUp() override {
    HandlerFixture::SetUp();
    x_ = Variable("x");
    y_ = Variable("y");
    Compile("function (x, y) = start()\n  x = 1:2000; y = -x;\nendfunction\n"
            "function drawWave(x)\n  plot(sin(x / 40), 'r', id=2);\nendfunction\n");
    Handler(AppRecordKind::kInit, {}, "start", {x_, y_}, {});
    StringRecord(AppRecordKind::kFigure, "wave");
    Handler(AppRecordKind::kDraw, {}, "drawWave", {}, {x_});
    ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
    // Two undo levels more of x and y, each level's values of its own.
    for (int32_t level = 1; level < 3; ++level) {
      ASSERT_EQ(PushUndoLevel(store(), id_, 0), 0);
      for (const int32_t v : {x_, y_}) {
        double* re = nullptr;
        double* im = nullptr;
        ASSERT_EQ(PushNewMatrix(ctx(), 1, 2000 + 100 * level, &re, &im), 0);
        for (int32_t i = 0; i < 2000 + 100 * level; ++i) re[i] = v * 1000.0 + level + i / 7.0;
        ASSERT_EQ(StoreHandlerOutput(rt(), id_, 0, v, 0), 0);
        DropValues(ctx(), 0, 1);
      }
    }
    Run("a = (1:40000) / 7; c = {1, 'two', [3 4 5]}; s.f = magic(5);", true);
    Run(GetParam().setup, true);
    if (GetParam().errorInTheWay) Run("error('kept in the way')", false);
    // Values on the data stack, which stay through the loans.
    double* re = nullptr;
    double* im = nullptr;
    ASSERT_EQ(PushNewMatrix(ctx(), 50, 40, &re, &im), 0);
    for (int32_t i = 0; i < 2000; ++i) re[i] = i * 0.25;
    ASSERT_EQ(PushRealScalar(ctx(), 17), 0);
  }

  void Run(const std::string& line, bool succeeds) {
    if (line.empty()) return;
    const int rc = ExecuteCommandLine(handle(), line.c_str(), static_cast<int32_t>(line.size()));
    if (succeeds) {
      ASSERT_EQ(rc, 0) << line << ": " << host_.err;
    } else {
      ASSERT_NE(rc, 0) << line;
    }
  }

  Contents Read() {
    EngineContext* c = ctx();
    Contents contents;
    contents.descriptors.assign(c->descBase, c->descBase + c->descTop);
    contents.data.assign(c->dataBase, c->dataBase + c->dataUsed);
    const int32_t* frame = FrameAt(c, c->currentFrame);
    for (int32_t s = 0; s < frame[kFrameSlotCount]; ++s) {
      const int32_t block = ResolveSlotBlock(c, frame[kFrameHeaderWords + s]);
      if (block <= 0) continue;
      const auto* words = reinterpret_cast<const int32_t*>(c->varBase + block);
      const Cell* value = c->varBase + block;
      contents.variables.emplace_back(value, value + kValueHeaderCells + words[1]);
    }
    int32_t levels = 0;
    int32_t current = 0;
    EXPECT_TRUE(GetLevelState(store(), id_, &levels, &current));
    for (int32_t back = 0; back < levels; ++back) {
      for (const int32_t v : {x_, y_}) {
        int32_t cells = 0;
        uint64_t* stored = nullptr;
        if (GetStoredValue(store(), id_, back, v, &cells, &stored) == 0 && stored != nullptr) {
          contents.stored.emplace_back(stored, stored + cells);
        }
      }
    }
    contents.list = List();
    if (c->lastErrorBlock > 0) {
      const int32_t n = static_cast<int32_t>(*VariableBlockHeader(c, c->lastErrorBlock) & kBlockSizeMask);
      const Cell* message = VariableBlockData(c, c->lastErrorBlock);
      contents.lastError.assign(message, message + n);
    }
    return contents;
  }

  // The free cells of the region a loan's code names, which its request
  // goes past.
  int64_t FreeCells(int code) {
    EngineContext* c = ctx();
    switch (code) {
      case kDataOverflow: return int64_t{c->dataCapacity} - c->dataUsed;
      case kVarOverflow: return FreeVariableTailBytes(c) / 8;
      case kStackOverflow: return (int64_t{c->descCapacity} - c->descTop) / 2;
      default: return FreeValueStoreBytes(store()) / 8;
    }
  }

  struct Sizes {
    int64_t data, variables, descriptors, engine, store;
  };
  Sizes ReadSizes() {
    EngineContext* c = ctx();
    return {c->dataCapacity, c->varSize, c->descCapacity, rt()->engineRegionSize,
            rt()->storeRegionSize};
  }
  static Region Lender(const Sizes& before, const Sizes& after) {
    if (after.store < before.store) return Region::kStore;
    if (after.engine < before.engine) return Region::kEngine;
    if (after.variables < before.variables) return Region::kVariables;
    if (after.data < before.data) return Region::kDataStack;
    if (after.descriptors < before.descriptors) return Region::kDescriptors;
    return Region::kNone;
  }

  // Asks for the loan; the answer of the block at its maximum. A value the
  // store cannot hold is first answered with the undo levels to go: the
  // store asks again once they have gone.
  bool Ask(int code, int64_t cells, EngineLendNote* note) {
    for (int asked = 0; asked < 2; ++asked) {
      (void)NoteGrowthNeed(ctx(), cells, code);
      const bool storeRefusedBefore = rt()->storeGrowthRefused != 0;
      const bool answer = ExpandRuntimeMemory(handle(), code, 0, note);
      if (code != kErrVarTooLargeForUndo || storeRefusedBefore || !answer) return answer;
    }
    return false;
  }

  int32_t x_ = 0;
  int32_t y_ = 0;
};

TEST_P(RegionLoansTest, EachLoanMovesRoomAndLeavesEveryValueAsItWas) {
  const LoanCase& c = GetParam();
  const Contents before = Read();
  EngineLendNote note;
  int64_t needBefore = 0;
  for (size_t i = 0; i < c.loans.size(); ++i) {
    const Loan& loan = c.loans[i];
    SCOPED_TRACE("loan " + std::to_string(i + 1));
    const int64_t need = (loan.whole ? 0 : FreeCells(loan.code)) + loan.cells;
    const Sizes start = ReadSizes();
    const int64_t total = start.engine + start.store;
    EXPECT_EQ(Ask(loan.code, need, &note), loan.granted);
    const Sizes end = ReadSizes();
    EXPECT_STREQ(RegionName(Lender(start, end)), RegionName(loan.lender));
    EXPECT_EQ(end.engine + end.store, total);
    if (loan.lenderKeepsTheNeedBefore) {
      const int code = loan.lender == Region::kVariables ? kVarOverflow : kDataOverflow;
      EXPECT_GE(FreeCells(code), needBefore);
    }
    needBefore = need;
    EXPECT_TRUE(Read() == before);
    EXPECT_TRUE(ValueStoreCountsMatch(store()));
  }
}

INSTANTIATE_TEST_SUITE_P(Loans, RegionLoansTest, ::testing::ValuesIn(kLoanCases),
                         [](const ::testing::TestParamInfo<LoanCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace qel::testing
