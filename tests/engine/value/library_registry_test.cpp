// Tests of the library table registry: list order and global indexes, the
// reserved area taken from the data stack, copy mode, removal, hooks by key,
// section marks and named data blocks, on a real engine instance.
#include "engine/value/library_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/value/engine_instance.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// The tests need only the addresses of these two builtins: they fill the function field of
// records, and SetLibrarySelector picks records by it.
int DummyBuiltin(EngineContext*, int32_t, int32_t, uintptr_t) { return 0; }
int OtherBuiltin(EngineContext*, int32_t, int32_t, uintptr_t) { return 0; }

// What a key hook saw; the tests pass the log itself as the argument.
struct HookCall {
  uintptr_t argument = 0;
  uintptr_t selector = 0;
  // Counts hook runs, so a test can show that a failed lookup called nothing.
  int calls = 0;
};

int LogHookCall(uintptr_t argument, uintptr_t selector) {
  // The argument must be the address of a live HookCall, since it is cast back and written
  // through.
  auto* log = reinterpret_cast<HookCall*>(argument);
  log->argument = argument;
  log->selector = selector;
  ++log->calls;
  return 0;
}
int KeyHookA(EngineContext*, uintptr_t argument, uintptr_t selector) {
  // LogHookCall returns 0, so the result is 41 here and 42 in KeyHookB, which tells the caller
  // which hook ran.
  return LogHookCall(argument, selector) + 41;
}
int KeyHookB(EngineContext*, uintptr_t argument, uintptr_t selector) {
  return LogHookCall(argument, selector) + 42;
}

LibraryFunctionRecord Rec(const char* name, int32_t key = 0, LibraryFunction fn = DummyBuiltin,
                          uintptr_t selector = 0) {
  // The record starts out all zero and the copy below stops one byte short of the field, so the
  // name stays NUL-terminated; a longer name is cut.
  LibraryFunctionRecord r{};
  r.function = fn;
  r.selector = selector;
  r.classKey = key;
  std::strncpy(r.name, name, sizeof r.name - 1);
  return r;
}

// A table of records named after the given names, ended by its terminator.
std::vector<LibraryFunctionRecord> Table(std::initializer_list<const char*> names) {
  std::vector<LibraryFunctionRecord> t;
  for (const char* n : names) t.push_back(Rec(n));
  // A zeroed record, with its empty name, ends the table. Outside copy mode the registry keeps the
  // host's pointer, so the vector has to stay alive and unresized while it is registered.
  t.push_back(LibraryFunctionRecord{});
  return t;
}

class LibraryRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One MiB as 131072 eight-byte words, which also aligns the block for the instance. Clearing
    // it here lets a test call SetUp again to start over.
    block_.assign((1 << 20) / sizeof(uint64_t), 0);
    ASSERT_EQ(CreateEngineInstance(block_.data(), block_.size() * sizeof(uint64_t), &ctx_), 0);
  }
  Cell* ReservedStart() {
    // The reserved area begins a fixed number of bytes after the start of the context, and the
    // data stack follows directly behind that area.
    return reinterpret_cast<Cell*>(reinterpret_cast<char*>(ctx_) + kEngineContextNominalSize);
  }
  // Names of the registered records in global-index order.
  std::vector<std::string> AllNames() {
    std::vector<std::string> names;
    // Goes through the public count and index lookup rather than the list itself, so each order
    // check also tests these two.
    for (int32_t i = 0; i < CountLibraryRecords(ctx_); ++i) {
      names.emplace_back(GetLibraryRecordByIndex(ctx_, i)->name);
    }
    return names;
  }
  std::vector<uint64_t> block_;
  EngineContext* ctx_ = nullptr;
};

TEST_F(LibraryRegistryTest, FreshInstanceHasEmptyReservedArea) {
  // Even with nothing registered the area takes two cells, the value it must return to once all
  // tables are gone.
  EXPECT_EQ(ReservedAreaCells(ctx_), 2);
  EXPECT_EQ(ctx_->dataBase, ReservedStart() + 2);
  EXPECT_EQ(ctx_->libraryList, nullptr);
  EXPECT_EQ(CountLibraryRecords(ctx_), 0);
  EXPECT_EQ(GetLibraryRecordByIndex(ctx_, 0), nullptr);
}

TEST_F(LibraryRegistryTest, FrontAndEndRegistrationGiveListOrderAndGlobalIndexes) {
  auto a = Table({"a0", "a1", "a2"});
  auto b = Table({"b0", "b1"});
  auto c = Table({"c0"});
  // The last argument picks the end of the list (false) or its front (true).
  ASSERT_EQ(RegisterLibraryTable(ctx_, a.data(), false), 0);
  ASSERT_EQ(RegisterLibraryTable(ctx_, b.data(), false), 0);
  ASSERT_EQ(RegisterLibraryTable(ctx_, c.data(), true), 0);
  EXPECT_EQ(ctx_->libraryCount, 3);
  EXPECT_EQ(ctx_->libraryList, reinterpret_cast<LibraryTableEntry*>(ReservedStart()));
  // Table c goes in front and takes index 0, which moves a's records to 1 to 3 and b's to 4 and 5.
  // Terminators take no index.
  EXPECT_EQ(AllNames(), (std::vector<std::string>{"c0", "a0", "a1", "a2", "b0", "b1"}));
  // Without copy mode the lookup gives the host's own record, not a copy.
  EXPECT_EQ(GetLibraryRecordByIndex(ctx_, 1), &a[0]);
  EXPECT_EQ(GetLibraryRecordByIndex(ctx_, 5), &b[1]);
  EXPECT_EQ(GetLibraryRecordByIndex(ctx_, 6), nullptr);
  EXPECT_EQ(GetLibraryRecordByIndex(ctx_, -1), nullptr);
  int32_t index = -1;
  EXPECT_EQ(FindLibraryFunctionRecord(ctx_, "b1", nullptr, 0, &index), &b[1]);
  EXPECT_EQ(index, 5);
}

TEST_F(LibraryRegistryTest, ReservedAreaGrowsFromDataStackAndContentsFollow) {
  // Three cells of data on the stack must move with its base.
  ctx_->dataUsed = 3;
  for (int i = 0; i < 3; ++i) ctx_->dataBase[i] = 1000 + i;
  int32_t capacity = ctx_->dataCapacity;
  // The end of the stack is fixed; room for the list is taken at its lower end, so the base rises
  // and the capacity shrinks by the same number of cells.
  Cell* stackEnd = ctx_->dataBase + capacity;
  auto a = Table({"a"});
  auto b = Table({"b"});
  ASSERT_EQ(RegisterLibraryTable(ctx_, a.data(), false), 0);
  ASSERT_EQ(RegisterLibraryTable(ctx_, b.data(), false), 0);
  // LibraryListCells(0) is already part of the fresh area, so only the difference is taken from
  // the stack.
  int64_t grown = LibraryListCells(2) - LibraryListCells(0);
  EXPECT_EQ(ReservedAreaCells(ctx_), 2 + grown);
  EXPECT_EQ(ctx_->dataCapacity, capacity - grown);
  EXPECT_EQ(ctx_->dataBase, ReservedStart() + ReservedAreaCells(ctx_));
  EXPECT_EQ(ctx_->dataBase + ctx_->dataCapacity, stackEnd);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ctx_->dataBase[i], static_cast<Cell>(1000 + i));
}

TEST_F(LibraryRegistryTest, RefusedRegistrationsChangeNothing) {
  auto good = Table({"x"});
  ASSERT_EQ(RegisterLibraryTable(ctx_, good.data(), false), 0);
  // The bad key is in the second record, so the whole table has to be checked before any state
  // changes.
  std::vector<LibraryFunctionRecord> keyTooHigh = {Rec("p", 5), Rec("q", 128), {}};
  std::vector<LibraryFunctionRecord> keyTooLow = {Rec("p", -128), {}};
  struct Case {
    const char* what;
    const LibraryFunctionRecord* table;
    int expect;
  };
  const Case cases[] = {
      {"registered twice", good.data(), kInit},
      {"class key 128", keyTooHigh.data(), kInit},
      {"class key -128", keyTooLow.data(), kInit},
  };
  for (const Case& c : cases) {
    // The base is compared after both attempts: a refused call must not have grown the reserved
    // area already.
    Cell* base = ctx_->dataBase;
    EXPECT_EQ(RegisterLibraryTable(ctx_, c.table, false), c.expect) << c.what;
    EXPECT_EQ(RegisterLibraryTable(ctx_, c.table, true), c.expect) << c.what;
    EXPECT_EQ(ctx_->libraryCount, 1) << c.what;
    EXPECT_EQ(ctx_->dataBase, base) << c.what;
  }
  // The limits themselves are accepted: class keys run from -127 to 127.
  std::vector<LibraryFunctionRecord> keysAtLimit = {Rec("p", 127), Rec("q", -127), {}};
  EXPECT_EQ(RegisterLibraryTable(ctx_, keysAtLimit.data(), false), 0);
}

TEST_F(LibraryRegistryTest, NullOrEmptyTableRegistersNothing) {
  // The first record is already the terminator, so this is a table without functions; like a null
  // pointer it counts as success and takes no room.
  std::vector<LibraryFunctionRecord> empty = {{}};
  EXPECT_EQ(RegisterLibraryTable(ctx_, nullptr, true), 0);
  EXPECT_EQ(RegisterLibraryTable(ctx_, empty.data(), false), 0);
  EXPECT_EQ(ctx_->libraryCount, 0);
  EXPECT_EQ(ReservedAreaCells(ctx_), 2);
}

TEST_F(LibraryRegistryTest, NoRoomLeavesHundredCellMarginAndGives3) {
  auto a = Table({"a"});
  int64_t need = LibraryListCells(1) - LibraryListCells(0);
  // Leaves one cell too few: the free space is the cells needed plus 99, while the margin of 100
  // must remain after the registration.
  ctx_->dataUsed = static_cast<int32_t>(ctx_->dataCapacity - 100 - need + 1);
  Cell* base = ctx_->dataBase;
  EXPECT_EQ(RegisterLibraryTable(ctx_, a.data(), false), kDataOverflow);
  EXPECT_EQ(ctx_->libraryCount, 0);
  EXPECT_EQ(ctx_->dataBase, base);
  // With one cell given back the request fits exactly, leaving 100 cells free.
  ctx_->dataUsed -= 1;
  EXPECT_EQ(RegisterLibraryTable(ctx_, a.data(), false), 0);
}

TEST_F(LibraryRegistryTest, CopyModeCopiesRecordsAndTerminator) {
  auto a = Table({"a0", "a1"});
  auto b = Table({"b0"});
  SetLibraryCopyMode(ctx_, true);
  int32_t capacity = ctx_->dataCapacity;
  ASSERT_EQ(RegisterLibraryTable(ctx_, a.data(), false), 0);
  // Two records and their terminator make three.
  EXPECT_EQ(ctx_->copiedRecordCount, 3);
  // The stack pays for both the new list entry and the copied records.
  EXPECT_EQ(ctx_->dataCapacity,
            capacity - (LibraryListCells(1) - LibraryListCells(0)) -
                (CopiedRecordCells(3) - CopiedRecordCells(0)));
  // The list entry points at the copy, and the first copy stands at the start of the
  // copied-records area.
  const LibraryFunctionRecord* copy = ctx_->libraryList[0].records;
  EXPECT_NE(copy, a.data());
  EXPECT_EQ(copy, ctx_->copiedRecords);
  EXPECT_EQ(ctx_->libraryList[0].copied, 1);
  EXPECT_EQ(copy[2].name[0], '\0');
  // The host's table may change or go away: the instance keeps its copy.
  std::strcpy(a[0].name, "gone");
  // A second copied table in front moves the first copy up with the list.
  ASSERT_EQ(RegisterLibraryTable(ctx_, b.data(), true), 0);
  // The name is still "a0" although the host's record now says "gone".
  EXPECT_EQ(AllNames(), (std::vector<std::string>{"b0", "a0", "a1"}));
  // The three records from a, and one record with its terminator from b.
  EXPECT_EQ(ctx_->copiedRecordCount, 5);
  // The copies lie directly behind the list, so each new list entry shifts them and a kept pointer
  // to a copied record goes stale.
  EXPECT_EQ(reinterpret_cast<Cell*>(ctx_->copiedRecords), ReservedStart() + LibraryListCells(2));
}

TEST_F(LibraryRegistryTest, UnregisterDropsTablesBehindOrInFront) {
  auto a = Table({"a"});
  auto b = Table({"b"});
  auto c = Table({"c"});
  auto d = Table({"d"});
  Cell* stackEnd = ctx_->dataBase + ctx_->dataCapacity;
  for (auto* t : {&a, &b, &c, &d}) ASSERT_EQ(RegisterLibraryTable(ctx_, t->data(), false), 0);
  // With false, the named table and everything behind it goes; with true, the named table and
  // everything in front of it.
  UnregisterLibraryTable(ctx_, c.data(), false);  // c and d go
  EXPECT_EQ(AllNames(), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(RegisterLibraryTable(ctx_, c.data(), false), 0);
  UnregisterLibraryTable(ctx_, b.data(), true);  // a and b go
  EXPECT_EQ(AllNames(), (std::vector<std::string>{"c"}));
  UnregisterLibraryTable(ctx_, c.data(), true);
  EXPECT_EQ(ctx_->libraryCount, 0);
  // Once the last table is gone the list pointer is null again and the stack has all its cells
  // back, its end unmoved.
  EXPECT_EQ(ctx_->libraryList, nullptr);
  EXPECT_EQ(ReservedAreaCells(ctx_), 2);
  EXPECT_EQ(ctx_->dataBase, ReservedStart() + 2);
  EXPECT_EQ(ctx_->dataBase + ctx_->dataCapacity, stackEnd);
}

TEST_F(LibraryRegistryTest, UnregisterResetsEngineButUnknownTableDoesNothing) {
  auto a = Table({"a"});
  auto other = Table({"z"});
  ASSERT_EQ(RegisterLibraryTable(ctx_, a.data(), false), 0);
  ASSERT_EQ(InitBaseFrame(ctx_), 0);
  ASSERT_EQ(PushRealScalar(ctx_, 2.5), 0);
  int32_t top = ctx_->descTop;
  // A table that is not in the list must not trigger the reset, so the pushed value stays.
  UnregisterLibraryTable(ctx_, other.data(), false);
  EXPECT_EQ(ctx_->descTop, top);
  EXPECT_EQ(ctx_->libraryCount, 1);
  UnregisterLibraryTable(ctx_, a.data(), false);
  // A real removal empties the engine, base frame included: the descriptor top is 0, there is no
  // current frame and one record counts as used.
  EXPECT_EQ(ctx_->descTop, 0);
  EXPECT_EQ(ctx_->currentFrame, -1);
  EXPECT_EQ(ctx_->recordsUsed, 1);
}

TEST_F(LibraryRegistryTest, UnregisterOfCopiedTableReclaimsItsCopy) {
  auto a = Table({"a0", "a1"});
  auto b = Table({"b0", "b1", "b2"});
  auto c = Table({"c0"});
  // Registered before copy mode is switched on, so the list refers to the host's records here and
  // to copies for the next two tables.
  ASSERT_EQ(RegisterLibraryTable(ctx_, a.data(), false), 0);  // not copied
  SetLibraryCopyMode(ctx_, true);
  ASSERT_EQ(RegisterLibraryTable(ctx_, b.data(), false), 0);
  ASSERT_EQ(RegisterLibraryTable(ctx_, c.data(), true), 0);
  ASSERT_EQ(AllNames(), (std::vector<std::string>{"c0", "a0", "a1", "b0", "b1", "b2"}));
  // Drop-front removes c, registered in front of a, with a.
  UnregisterLibraryTable(ctx_, a.data(), true);
  EXPECT_EQ(AllNames(), (std::vector<std::string>{"b0", "b1", "b2"}));
  // Before the removal there were six copied records, four for b and two for c; a had none to give
  // back.
  EXPECT_EQ(ctx_->copiedRecordCount, 4);  // b's three records and terminator stay
  EXPECT_EQ(ReservedAreaCells(ctx_), LibraryListCells(1) + CopiedRecordCells(4));
  // The copy of b is now the first one in the copied area, with no gap left by c.
  EXPECT_EQ(ctx_->libraryList[0].records, ctx_->copiedRecords);
  EXPECT_EQ(ctx_->dataBase, ReservedStart() + ReservedAreaCells(ctx_));
  // A copied table is named by its copy.
  UnregisterLibraryTable(ctx_, ctx_->libraryList[0].records, false);
  // With the last copied table gone, the count, the pointer and the area all return to their empty
  // state.
  EXPECT_EQ(ctx_->copiedRecordCount, 0);
  EXPECT_EQ(ctx_->copiedRecords, nullptr);
  EXPECT_EQ(ReservedAreaCells(ctx_), 2);
}

// Registering in front renumbers every record already registered, so it
// must not happen once anything holds record numbers or table positions.
TEST_F(LibraryRegistryTest, FrontRegistrationRenumberingCompiledCodeIsRefused) {
  struct Case {
    const char* what;
    // Each function puts the engine into one state that depends on the present numbering. The
    // lambdas capture nothing, so they convert to plain pointers.
    void (*hold)(EngineContext* ctx);
  };
  const Case cases[] = {
      {"compiled code", [](EngineContext* ctx) { ctx->codeWordsUsed += 4; }},
      {"function record", [](EngineContext* ctx) { ctx->recordsUsed = 2; }},
      {"call frame", [](EngineContext* ctx) { ctx->currentFrame = kBaseFrameTop; }},
      {"value on the stack",
       [](EngineContext* ctx) { ASSERT_EQ(PushRealScalar(ctx, 1.0), 0); }},
      {"variable",
       [](EngineContext* ctx) {
         int32_t index = 0;
         ASSERT_EQ(AllocVariableBlock(ctx, 4, &index), 0);
       }},
  };
  for (const Case& c : cases) {
    // Each case leaves its state behind, so the instance is built again in the same block.
    SetUp();
    auto master = Table({"m0", "m1"});
    auto later = Table({"x"});
    ASSERT_EQ(RegisterLibraryTable(ctx_, master.data(), true), 0);
    // The base frame alone does not block a front registration; only what the case adds afterwards
    // may cause the refusal.
    ASSERT_EQ(InitBaseFrame(ctx_), 0);
    c.hold(ctx_);
    EXPECT_EQ(RegisterLibraryTable(ctx_, later.data(), true), kInit) << c.what;
    // The refused call must leave the numbering alone: index 0 is still the first record of
    // master.
    EXPECT_EQ(GetLibraryRecordByIndex(ctx_, 0), &master[0]) << c.what;
    // At the end the numbers before it stay as they were.
    EXPECT_EQ(RegisterLibraryTable(ctx_, later.data(), false), 0) << c.what;
    EXPECT_EQ(GetLibraryRecordByIndex(ctx_, 0), &master[0]) << c.what;
    // The master table holds indexes 0 and 1, so the table added at the end starts at 2.
    EXPECT_EQ(GetLibraryRecordByIndex(ctx_, 2), &later[0]) << c.what;
  }
}

TEST_F(LibraryRegistryTest, StartUpOrderRegistersInFrontBeforeAnythingRuns) {
  auto master = Table({"sin", "cos"});
  auto host = Table({"plot"});
  auto lapack = Table({"!lapack", "eig"});
  ASSERT_EQ(RegisterLibraryTable(ctx_, master.data(), true), 0);
  SetDefaultLibraryData(ctx_, 77);
  ASSERT_EQ(InitBaseFrame(ctx_), 0);
  // Still accepted after the default data and the base frame are set, since neither depends on
  // record numbers.
  ASSERT_EQ(RegisterLibraryTable(ctx_, host.data(), true), 0);
  ASSERT_EQ(RegisterLibraryTable(ctx_, lapack.data(), true), 0);
  // Each front registration goes before the ones made earlier, so the table registered last is
  // searched first.
  EXPECT_EQ(AllNames(), (std::vector<std::string>{"!lapack", "eig", "plot", "sin", "cos"}));
}

TEST_F(LibraryRegistryTest, RegistrationWhileTaskRunsMovesMainDataStack) {
  // While another task is current, the context's stack fields describe that
  // task's stack; the main stack, saved in the main region set, is the one
  // next to the reserved area.
  char* bytes = reinterpret_cast<char*>(ctx_);
  // Taken before the switch below, while dataBase still refers to the main stack.
  Cell* mainBase = ctx_->dataBase;
  mainBase[0] = 1234;
  // The saved region set keeps the base as a byte offset from the context, not as a pointer.
  ctx_->mainTask.dataBase = static_cast<int32_t>(reinterpret_cast<char*>(mainBase) - bytes);
  ctx_->mainTask.dataCapacity = ctx_->dataCapacity;
  // One used cell, the 1234 written above, has to travel with the main stack.
  ctx_->mainTask.dataUsed = 1;
  // Any address away from the main stack will do for the other task, so a place in the variable
  // area is borrowed.
  Cell* taskStack = ctx_->varBase + 16;
  ctx_->currentTask = 16;
  ctx_->dataBase = taskStack;
  auto a = Table({"a"});
  ASSERT_EQ(RegisterLibraryTable(ctx_, a.data(), false), 0);
  // The running task's stack is not next to the reserved area and must stay where it is.
  EXPECT_EQ(ctx_->dataBase, taskStack);
  // The registration updates the saved offset, so the main stack's new place is worked out from
  // it.
  Cell* movedMain = reinterpret_cast<Cell*>(bytes + ctx_->mainTask.dataBase);
  EXPECT_EQ(movedMain, ReservedStart() + ReservedAreaCells(ctx_));
  EXPECT_EQ(movedMain[0], 1234u);
}

TEST_F(LibraryRegistryTest, FindMatchesExactNamesContinuesAndFiltersByClass) {
  // The global indexes are sin 0, sinh 1 and obj 2 in the first table, then sin 3 and the two obj
  // records 4 and 5 in the second.
  std::vector<LibraryFunctionRecord> t0 = {Rec("sin"), Rec("sinh"), Rec("obj", 3), {}};
  std::vector<LibraryFunctionRecord> t1 = {Rec("sin"), Rec("obj", -3), Rec("obj", 5), {}};
  ASSERT_EQ(RegisterLibraryTable(ctx_, t0.data(), false), 0);
  ASSERT_EQ(RegisterLibraryTable(ctx_, t1.data(), false), 0);
  int32_t index = -1;
  EXPECT_EQ(FindLibraryFunctionRecord(ctx_, "sinh", nullptr, 0, &index), &t0[1]);
  EXPECT_EQ(index, 1);
  // A prefix is no match, and a null name finds nothing.
  EXPECT_EQ(FindLibraryFunctionRecord(ctx_, "si", nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(FindLibraryFunctionRecord(ctx_, nullptr, nullptr, 0, nullptr), nullptr);
  // Continuing after a match visits the next one, then none.
  const LibraryFunctionRecord* first = FindLibraryFunctionRecord(ctx_, "sin", nullptr, 0, &index);
  EXPECT_EQ(first, &t0[0]);
  // Passing the last match resumes the search behind it, across the table border: from index 0 to
  // the other "sin" at index 3.
  EXPECT_EQ(FindLibraryFunctionRecord(ctx_, "sin", first, 0, &index), &t1[0]);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(FindLibraryFunctionRecord(ctx_, "sin", &t1[0], 0, nullptr), nullptr);
  // Class id = table position * 128 + |key| + 7, given either sign.
  EXPECT_EQ(FindLibraryFunctionRecord(ctx_, "obj", nullptr, 10, nullptr), &t0[2]);
  // Table 1 with key -3 gives 128 + 3 + 7 = 138; the sign of the key does not count.
  EXPECT_EQ(FindLibraryFunctionRecord(ctx_, "obj", nullptr, 138, &index), &t1[1]);
  EXPECT_EQ(index, 4);
  // Key 5 in table 1 gives 128 + 5 + 7 = 140, asked for here with a minus sign.
  EXPECT_EQ(FindLibraryFunctionRecord(ctx_, "obj", nullptr, -140, nullptr), &t1[2]);
  // 11 would be key 4 in table 0, which no record has.
  EXPECT_EQ(FindLibraryFunctionRecord(ctx_, "obj", nullptr, 11, nullptr), nullptr);
}

TEST_F(LibraryRegistryTest, CallHookByKeyCallsFirstHookWithKeyAndSelector) {
  HookCall log;
  auto argument = reinterpret_cast<uintptr_t>(&log);
  std::vector<LibraryFunctionRecord> t0 = {
      Rec("+stream", 1, HookFunction(KeyHookA), 0), Rec("+stream", 3, nullptr), {}};
  // Key 1 is in both tables; the first one in list order wins, so the result below is 41 and not
  // 42.
  std::vector<LibraryFunctionRecord> t1 = {
      Rec("+stream", 2, HookFunction(KeyHookB), 9), Rec("+stream", 1, HookFunction(KeyHookB)), {}};
  ASSERT_EQ(RegisterLibraryTable(ctx_, t0.data(), false), 0);
  ASSERT_EQ(RegisterLibraryTable(ctx_, t1.data(), false), 0);
  // Handed to a hook in place of a selector of 0; a nonzero selector, such as the 9 of key 2, goes
  // through unchanged.
  SetDefaultLibraryData(ctx_, 555);
  EXPECT_EQ(CallHookByKey(ctx_, "+stream", 1, argument), 41);
  EXPECT_EQ(log.argument, argument);
  EXPECT_EQ(log.selector, 555u);  // selector 0: the default library data
  EXPECT_EQ(CallHookByKey(ctx_, "+stream", 2, argument), 42);
  EXPECT_EQ(log.selector, 9u);
  EXPECT_EQ(log.calls, 2);
  // A record without a function gives the same result as a missing key or name.
  EXPECT_EQ(CallHookByKey(ctx_, "+stream", 3, argument), kUnknownFun);  // no function
  EXPECT_EQ(CallHookByKey(ctx_, "+stream", 4, argument), kUnknownFun);
  EXPECT_EQ(CallHookByKey(ctx_, "+other", 1, argument), kUnknownFun);
  // Still the two calls from before: the three failed lookups ran no hook.
  EXPECT_EQ(log.calls, 2);
}

TEST_F(LibraryRegistryTest, SectionMarkSetsBangSectionsAndStopsAtAtSection) {
  auto t0 = Table({"@QEL", "!Zentrova", "f"});
  auto t1 = Table({"!Zentrova", "g"});
  auto t2 = Table({"@Zentrova"});
  auto t3 = Table({"!Zentrova"});
  for (auto* t : {&t0, &t1}) ASSERT_EQ(RegisterLibraryTable(ctx_, t->data(), false), 0);
  EXPECT_EQ(SetLibrarySectionMark(ctx_, "Zentrova", 1), 0);
  // Table 0 is marked although it also has an "@" record, because that one carries a different
  // name.
  EXPECT_EQ(ctx_->libraryList[0].mark, 1);
  EXPECT_EQ(ctx_->libraryList[1].mark, 1);
  EXPECT_EQ(SetLibrarySectionMark(ctx_, "Zentrov", 2), 0);  // exact names only
  EXPECT_EQ(ctx_->libraryList[0].mark, 1);
  for (auto* t : {&t2, &t3}) ASSERT_EQ(RegisterLibraryTable(ctx_, t->data(), false), 0);
  // The tables are visited in list order, and marks already set are not taken back on failure: 0
  // and 1 get the new mark, table 2 stops the walk and table 3 is left out.
  EXPECT_EQ(SetLibrarySectionMark(ctx_, "Zentrova", 5), kSecViolation);
  EXPECT_EQ(ctx_->libraryList[1].mark, 5);  // marked before the "@" section
  EXPECT_EQ(ctx_->libraryList[3].mark, 0);  // not reached
}

TEST_F(LibraryRegistryTest, SetLibrarySelectorBindsEveryRecordOfTheFunction) {
  std::vector<LibraryFunctionRecord> t0 = {Rec("f"), Rec("g", 0, OtherBuiltin), {}};
  std::vector<LibraryFunctionRecord> t1 = {Rec("h"), {}};
  ASSERT_EQ(RegisterLibraryTable(ctx_, t0.data(), false), 0);
  ASSERT_EQ(RegisterLibraryTable(ctx_, t1.data(), false), 0);
  // Records are picked by function address across all tables, so f and h are bound while g, with
  // the other builtin, keeps 0. These tables are not copied, so the host's own records change.
  SetLibrarySelector(ctx_, DummyBuiltin, 99);
  EXPECT_EQ(t0[0].selector, 99u);
  EXPECT_EQ(t0[1].selector, 0u);
  EXPECT_EQ(t1[0].selector, 99u);
  EXPECT_EQ(RecordSelector(ctx_, &t0[0]), 99u);
}

TEST_F(LibraryRegistryTest, NamedDataBlockIsCreatedZeroedAndFoundAgain) {
  void* first = nullptr;
  ASSERT_EQ(GetNamedDataBlock(ctx_, "winInstanceHandle", 4, &first), 0);
  // Four bytes are rounded up to one whole cell behind the header, and the check below reads that
  // cell as zero in full.
  EXPECT_EQ(ctx_->namedDataSize, kNamedDataHeaderCells + 1);
  EXPECT_EQ(*static_cast<uint64_t*>(first), 0u);
  std::memcpy(first, "\x11\x22\x33\x44", 4);
  void* again = nullptr;
  // A request smaller than the block finds the same block; the size given at creation is the upper
  // limit.
  ASSERT_EQ(GetNamedDataBlock(ctx_, "winInstanceHandle", 2, &again), 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(std::memcmp(again, "\x11\x22\x33\x44", 4), 0);
  void* other = nullptr;
  ASSERT_EQ(GetNamedDataBlock(ctx_, "other", 17, &other), 0);
  // Two headers, one cell for the first block and three for the 17 bytes of the second, since two
  // cells hold only 16.
  EXPECT_EQ(ctx_->namedDataSize, 2 * kNamedDataHeaderCells + 1 + 3);
  EXPECT_EQ(ctx_->dataBase, ReservedStart() + ReservedAreaCells(ctx_));
  // A registration moves the blocks; they keep their contents.
  auto a = Table({"a"});
  ASSERT_EQ(RegisterLibraryTable(ctx_, a.data(), false), 0);
  ASSERT_EQ(GetNamedDataBlock(ctx_, "winInstanceHandle", 4, &again), 0);
  // The pointer from the first call is stale once the library list has grown, so a caller must ask
  // again by name after a registration.
  EXPECT_NE(again, first);
  EXPECT_EQ(std::memcmp(again, "\x11\x22\x33\x44", 4), 0);
  UnregisterLibraryTable(ctx_, a.data(), false);
  ASSERT_EQ(GetNamedDataBlock(ctx_, "winInstanceHandle", 4, &again), 0);
  // Removing the table shrinks the list again and the block returns to its first address, contents
  // kept even though the removal resets the engine.
  EXPECT_EQ(again, first);
  EXPECT_EQ(std::memcmp(again, "\x11\x22\x33\x44", 4), 0);
}

TEST_F(LibraryRegistryTest, NamedDataBlockAskedLargerSecondTimeIsRefused) {
  void* data = nullptr;
  ASSERT_EQ(GetNamedDataBlock(ctx_, "buffer", 16, &data), 0);
  void* again = nullptr;
  // One byte more than the block was created with is refused, and the output pointer is left
  // unwritten. A block does not grow, so the first request must ask for the largest size.
  EXPECT_EQ(GetNamedDataBlock(ctx_, "buffer", 17, &again), kInit);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(GetNamedDataBlock(ctx_, "buffer", 16, &again), 0);
  EXPECT_EQ(again, data);
}

TEST_F(LibraryRegistryTest, NamedDataBlockBadRequestsChangeNothing) {
  // 31 characters and the NUL fill the 32 bytes of a name; one character more is refused.
  const std::string longest(31, 'n');
  const std::string tooLong(32, 'n');
  void* data = nullptr;
  struct Case {
    const char* what;
    const char* name;
    int32_t bytes;
  };
  const Case cases[] = {
      {"null name", nullptr, 8},
      {"name without room for its NUL", tooLong.c_str(), 8},
      {"negative size", "x", -1},
      {"larger than the free data stack", "x", ctx_->dataCapacity * 8},
  };
  for (const Case& c : cases) {
    Cell* base = ctx_->dataBase;
    EXPECT_EQ(GetNamedDataBlock(ctx_, c.name, c.bytes, &data), kInit) << c.what;
    // A refused request adds no block, and the stack base shows that no room was taken either.
    EXPECT_EQ(ctx_->namedDataSize, 0) << c.what;
    EXPECT_EQ(ctx_->dataBase, base) << c.what;
  }
  // A size of zero is valid: the block has only its header and is still found again by name.
  EXPECT_EQ(GetNamedDataBlock(ctx_, longest.c_str(), 0, &data), 0);
  void* again = nullptr;
  EXPECT_EQ(GetNamedDataBlock(ctx_, longest.c_str(), 0, &again), 0);
  EXPECT_EQ(again, data);
}

TEST_F(LibraryRegistryTest, NamedDataBlockKeepsHundredCellMargin) {
  // The largest block that leaves 100 cells free once its header is counted.
  int64_t fits = ctx_->dataCapacity - 100 - kNamedDataHeaderCells;
  void* data = nullptr;
  // One byte more rounds up to a further cell, which would cut into the margin.
  EXPECT_EQ(GetNamedDataBlock(ctx_, "big", static_cast<int32_t>(fits * 8 + 1), &data), kInit);
  ASSERT_EQ(GetNamedDataBlock(ctx_, "big", static_cast<int32_t>(fits * 8), &data), 0);
  // The exact fit leaves just the margin as the capacity of the empty stack.
  EXPECT_EQ(ctx_->dataCapacity, 100);
}

}  // namespace
}  // namespace qel
