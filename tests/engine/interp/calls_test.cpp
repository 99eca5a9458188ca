// Tests of calls: code positions, calls by function id and with expanded
// arguments, function references, the host's call by name, and calls of
// library functions outside the loop.
#include "engine/interp/calls.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/interp/interp_fixture.h"
#include "tests/engine/value/stack_snapshot.h"

namespace qel {
namespace {

using test::Captured;
using test::CodeBuilder;
using test::InstallFunction;

class CallsTest : public test::InterpTest {};

TEST_F(CallsTest, CodePointersFollowTheSegment) {
  struct Case {
    int32_t segment;
    const void* base;
  };
  const Case cases[] = {
      {kSegmentCodeMemory, ctx->codeBase},
      {kSegmentDataStack, ctx->dataBase},
      {kSegmentVariableMemory, ctx->varBase},
      {kSegmentStatic, StaticCodeBase()},
  };
  for (const Case& c : cases) {
    SetCodePosition(ctx, c.segment, 40);
    const int16_t* pc = GetCodePointer(ctx);
    EXPECT_EQ(reinterpret_cast<const char*>(pc), static_cast<const char*>(c.base) + 40);
    SetCodePointer(ctx, pc + 3);
    EXPECT_EQ(ctx->codeOffset, 46);
  }
  SetCodePosition(ctx, kSegmentStatic, -8);
  EXPECT_EQ(GetCodePointer(ctx) + 4, StaticCodeBase());
  for (int32_t segment : {0, 2, 6, 7}) {
    SetCodePosition(ctx, segment, 40);
    EXPECT_EQ(GetCodePointer(ctx), nullptr) << segment;
  }
}

TEST_F(CallsTest, CallByFunctionIdReachesAFunctionWithA32CharacterName) {
  const std::string name(32, 'q');
  CodeBuilder callee;
  callee.Header(0, {"r", "x"}, {1}, 1)
      .Op(kOpLoadVar, {1})
      .Op(kOpLoadVar, {1})
      .Op(kOpTimes)
      .Op(kOpStoreVar, {0})
      .Op(kOpReturnFromCall);
  const int32_t index = InstallFunction(ctx, name.c_str(), callee.Words());
  ASSERT_EQ(RunAtBase(CodeBuilder()
                          .Op(kOpPushSmallInt, {7})
                          .Op(kOpCallByFunctionId, {index, 1, 1})
                          .Op(kOpPushOne)
                          .Op(kOpPlus)
                          .Op(kOpLeaveFrame)
                          .Words(),
                      1),
            0);
  EXPECT_EQ(TopReal(), 50.0);
  EXPECT_EQ(RunAtBase(CodeBuilder().Op(kOpCallByFunctionId, {0, 0, 1}).Op(kOpLeaveFrame).Words()),
            kUndefFunOrVar);
}

// function r = count(varargin): r = varargin.
class ExpandedCallTest : public CallsTest {
 public:
  void SetUp() override {
    CallsTest::SetUp();
    CodeBuilder count;
    count.Header(kBlockVarargin, {"r", "varargin"}, {1}, 1)
        .Op(kOpLoadVar, {1})
        .Op(kOpStoreVar, {0})
        .Op(kOpReturnFromCall);
    countIndex = InstallFunction(ctx, "count", count.Words());
  }
  int32_t countIndex = -1;
  void PushSequence(const std::vector<double>& values) {
    for (double x : values) PushReal(x);
    ASSERT_EQ(PackValuesIntoList(ctx, static_cast<int32_t>(values.size()), false, nullptr, 0), 0);
    DescriptorAt(ctx, 0)->extra = kListSequence;
  }
  std::vector<double> TopList() {
    std::vector<double> values;
    int32_t n = 0;
    ListElementHeader* e = nullptr;
    EXPECT_EQ(GetListElements(ctx, 0, &n, &e), 0);
    for (int32_t i = 0; i < n; ++i, e = NextListRecord(e)) values.push_back(CellDouble(ListRecordData(e)));
    return values;
  }
};

TEST_F(ExpandedCallTest, SequencesAmongTheArgumentsAreSpreadInOrder) {
  // count(1, c{:}, 5) with c{:} giving 2, 3, 4, the name last.
  PushReal(1);
  PushSequence({2, 3, 4});
  PushReal(5);
  PushText("count");
  ASSERT_EQ(RunAtBase(CodeBuilder().Op(kOpCallExpanded, {4, 1}).Op(kOpLeaveFrame).Words(), 1, false, 4), 0);
  EXPECT_EQ(TopList(), (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST_F(ExpandedCallTest, FevalFormWithAnEmptySequence) {
  // feval('count', c{:}, 9) with c empty: the function value first, then an
  // empty matrix on top in place of a name.
  PushText("count");
  PushSequence({});
  PushReal(9);
  ASSERT_EQ(PushEmptyMatrix(ctx), 0);
  ASSERT_EQ(RunAtBase(CodeBuilder().Op(kOpCallExpanded, {4, 1}).Op(kOpLeaveFrame).Words(), 1, false, 4), 0);
  EXPECT_EQ(TopList(), (std::vector<double>{9}));
}

TEST_F(ExpandedCallTest, FunctionReferenceCallsTheFunctionItNames) {
  PushText("count");
  PushReal(6);
  ASSERT_EQ(PushEmptyMatrix(ctx), 0);
  // The name is turned into a reference first, as a literal @count is.
  ASSERT_EQ(RunAtBase(CodeBuilder()
                          .Op(kOpRollValues, {3, 1})  // the name on top
                          .Op(kOpMakeFunctionRef, {0})
                          .Op(kOpRollValues, {3, 2})
                          .Op(kOpCallExpanded, {3, 1})
                          .Op(kOpLeaveFrame)
                          .Words(),
                      1, false, 3),
            0);
  EXPECT_EQ(TopList(), (std::vector<double>{6}));
}

TEST_F(ExpandedCallTest, CallByIdExpandedSpreadsBeforeCallingTheRecord) {
  const int32_t index = countIndex;
  // count(1, c{:}, 5) by record: no name is pushed.
  PushReal(1);
  PushSequence({2, 3, 4});
  PushReal(5);
  ASSERT_EQ(
      RunAtBase(CodeBuilder().Op(kOpCallByIdExpanded, {index, 3, 1}).Op(kOpLeaveFrame).Words(), 1,
                false, 3),
      0);
  EXPECT_EQ(TopList(), (std::vector<double>{1, 2, 3, 4, 5}));
  // A record that is no function is refused as callByFunctionId refuses it.
  EXPECT_EQ(RunAtBase(CodeBuilder().Op(kOpCallByIdExpanded, {0, 0, 1}).Op(kOpLeaveFrame).Words()),
            kUndefFunOrVar);
}

TEST_F(ExpandedCallTest, CallByIdExpandedWithoutRoomChangesNothing) {
  const int32_t index = countIndex;
  PushReal(1);
  PushSequence({2, 3, 4});
  const int32_t top = ctx->descTop;
  const int32_t used = ctx->dataUsed;
  // Room for one more descriptor only: the three elements need two.
  const int32_t capacity = ctx->descCapacity;
  ctx->descCapacity = top + kDescriptorWords + 1;
  const int16_t call[4] = {kOpCallByIdExpanded, static_cast<int16_t>(index), 2, 1};
  EXPECT_EQ(CallByIdExpanded(ctx, call), kStackOverflow);
  ctx->descCapacity = capacity;
  EXPECT_EQ(ctx->descTop, top);
  EXPECT_EQ(ctx->dataUsed, used);
  EXPECT_EQ(TopList(), (std::vector<double>{2, 3, 4}));
}

// A call that fails once its lists have spread (an unknown function, too
// many inputs) leaves its operands as it found them: the instruction runs
// again so once the host has grown memory, and the error path reads them.
TEST_F(ExpandedCallTest, ACallThatFailsLeavesItsOperandsAsItFoundThem) {
  CodeBuilder one;
  one.Header(0, {"r", "x"}, {1}, 1).Op(kOpLoadVar, {1}).Op(kOpStoreVar, {0}).Op(kOpReturnFromCall);
  const int32_t oneInput = InstallFunction(ctx, "oneinput", one.Words());
  const int32_t base = ctx->descTop;
  struct Case {
    const char* name;  // null: the feval form, the function value "nowhere"
    int16_t n;         // values the instruction takes
  };
  for (const Case& c : {Case{"nowhere", 4}, Case{"oneinput", 4}, Case{nullptr, 4}}) {
    if (c.name == nullptr) PushText("nowhere");
    PushReal(1);
    PushSequence({2, 3});
    if (c.name != nullptr) {
      PushText(c.name);
    } else {
      ASSERT_EQ(PushEmptyMatrix(ctx), 0);
    }
    const test::StackSnapshot before = test::TakeStackSnapshot(ctx);
    const int16_t call[3] = {kOpCallExpanded, c.n, 1};
    const int rc = CallExpanded(ctx, call);
    EXPECT_TRUE(IsStepFailure(rc)) << rc;
    test::ExpectStackUnchanged(ctx, before);
    DropValues(ctx, 0, (ctx->descTop - base) / kDescriptorWords);
  }
  PushReal(1);
  PushSequence({2, 3});
  const test::StackSnapshot before = test::TakeStackSnapshot(ctx);
  const int16_t call[4] = {kOpCallByIdExpanded, static_cast<int16_t>(oneInput), 2, 1};
  EXPECT_EQ(CallByIdExpanded(ctx, call), kTooManyArgin);
  test::ExpectStackUnchanged(ctx, before);
}

TEST_F(CallsTest, CallByNameReportsWhatCannotBeCalled) {
  int32_t index = -1;
  ASSERT_EQ(DeclareFunction(ctx, "pending", -1, nullptr, -1, 0, false, false, 0, &index), 0);
  EXPECT_EQ(CallFunctionByName(ctx, "pending", 0, 0, 1, 0, 0), kUndefFun);
  EXPECT_NE(Captured().Of(2).find("Undefined function"), std::string::npos);
  EXPECT_NE(Captured().Of(2).find("'pending'"), std::string::npos);
  EXPECT_EQ(ctx->codeSegment, kSegmentNone);
  Captured().Clear();
  EXPECT_EQ(CallFunctionByName(ctx, "nowhere", 0, 0, 1, 0, 0), kUndefFun);
  EXPECT_NE(Captured().Of(2).find("'nowhere'"), std::string::npos);

  // A name given twice for one input: refused before anything runs.
  CodeBuilder h;
  h.Header(0, {"r", "a", "x", "y"}, {1, 2, 3}, 1).Op(kOpReturnFromCall);
  InstallFunction(ctx, "h", h.Words());
  PushReal(1);
  ASSERT_EQ(PushNamedArgMarker(ctx, Symbol("x")), 0);
  PushReal(2);
  ASSERT_EQ(PushNamedArgMarker(ctx, Symbol("x")), 0);
  PushReal(3);
  EXPECT_EQ(CallFunctionByName(ctx, "h", 0, 5, 1, 0, 0), kNamedArgReassign);
  EXPECT_EQ(ValueCountAboveBase(), 5);
}

// A library function that no table holds.
int Unregistered(EngineContext*, int32_t, int32_t, uintptr_t selector) {
  return static_cast<int>(selector);
}

int Selector(EngineContext*, int32_t nin, int32_t nout, uintptr_t selector) {
  return static_cast<int>(selector) + 100 * nin + 10 * nout;
}

TEST_F(CallsTest, LibraryFunctionsCalledOutsideTheLoop) {
  LibraryFunctionRecord r{};
  r.function = Selector;
  r.selector = 7;
  r.classKey = -3;
  r.nargoutMax = 1;
  std::strcpy(r.name, "sel");
  std::vector<LibraryFunctionRecord> lib = {r, LibraryFunctionRecord{}};
  ASSERT_EQ(RegisterLibraryTable(ctx, lib.data(), false), 0);
  SetDefaultLibraryData(ctx, 5);
  // Record 1 (after the error table's hook): table 1, class key 3.
  EXPECT_EQ(CallLibraryOpcode(ctx, kFirstLibraryOpcode + 1, -2, 1), 7 - 200 + 10);
  EXPECT_EQ(ctx->currentLibraryClassId, 1 * 128 + 3 + 7);
  EXPECT_EQ(CallLibraryOpcode(ctx, kFirstLibraryOpcode + 2, 0, 0), kIllegal);
  EXPECT_EQ(CallLibraryOpcode(ctx, kFirstLibraryOpcode - 1, 0, 0), kIllegal);

  ctx->currentLibraryClassId = 0;
  EXPECT_EQ(CallLibraryFunctionByPointer(ctx, Selector, 1, 1), 7 + 110);
  EXPECT_EQ(ctx->currentLibraryClassId, 138);
  // A function in no table gets the default library data; the class stays.
  ctx->currentLibraryClassId = 0;
  EXPECT_EQ(CallLibraryFunctionByPointer(ctx, Unregistered, 0, 0), 5);
  EXPECT_EQ(ctx->currentLibraryClassId, 0);
}

// A built-in written as most are: it pushes its outputs (at least one),
// then drops its arguments from below them.
int PushCountedOutputs(EngineContext* ctx, int32_t nin, int32_t nout, uintptr_t) {
  const int32_t n = std::max(nout, 1);
  for (int32_t i = 0; i < n; ++i) {
    if (int rc = PushRealScalar(ctx, i + 1); rc != kOk) return rc;
  }
  DropValues(ctx, n, nin);
  return kOk;
}

// A library instruction of a damaged image asked a built-in that gives at
// most two outputs for 331; its drop below them then overwrote the base
// frame's header. The call is refused before the built-in runs.
TEST_F(CallsTest, LibraryCallAskingMoreOutputsThanTheRecordGivesIsRefused) {
  std::vector<LibraryFunctionRecord> lib(4);
  const struct {
    const char* name;
    uint8_t nargoutMax;
  } records[] = {{"pair", 2}, {"many", kLibraryNoLimit}, {"wide", 255}};
  for (size_t i = 0; i < std::size(records); ++i) {
    lib[i].function = PushCountedOutputs;
    std::strcpy(lib[i].name, records[i].name);
    lib[i].narginMax = 1;
    lib[i].nargoutMax = records[i].nargoutMax;
  }
  ASSERT_EQ(RegisterLibraryTable(ctx, lib.data(), false), 0);
  // Records 1-3, after the error table's hook.
  struct Case {
    int32_t record;
    int32_t nout;
    int expect;
    int32_t values;  // left above the base frame; a failed call leaves none
  };
  const Case cases[] = {
      {1, 2, kOk, 2},  {1, -1, kOk, 1}, {1, 0, kOk, 1},  {1, 3, kTooManyArgout, 0},
      {1, 331, kTooManyArgout, 0},     {1, -2, kIllegal, 0},
      {2, 5, kOk, 5},  {3, 7, kOk, 7},  {3, -3, kIllegal, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "record " << c.record << " nout " << c.nout);
    const int32_t opcode = kFirstLibraryOpcode + c.record;
    PushReal(4);
    // The frame takes the argument and keeps what the call left.
    EXPECT_EQ(RunAtBase(CodeBuilder().Op(opcode, {1, c.nout}).Op(kOpLeaveFrame).Words(), c.values,
                        false, 1),
              c.expect);
    if (c.expect != kOk) (void)UnwindFrames(ctx, 0);
    EXPECT_EQ(ctx->descBase[kFrameCallerSegment], kSegmentBaseFrame);
    EXPECT_EQ(ValueCountAboveBase(), c.values);
    DropValues(ctx, 0, ValueCountAboveBase());
    EXPECT_EQ(CallLibraryOpcode(ctx, opcode, 0, c.nout), c.expect);
    DropValues(ctx, 0, ValueCountAboveBase());
  }
  // Nor may a call take more inputs than its frame holds.
  PushReal(4);
  EXPECT_EQ(RunAtBase(CodeBuilder().Op(kFirstLibraryOpcode + 1, {2, 1}).Op(kOpLeaveFrame).Words(), 1,
                      false, 1),
            kIllegal);
  (void)UnwindFrames(ctx, 0);
  EXPECT_EQ(ctx->descBase[kFrameCallerSegment], kSegmentBaseFrame);
  EXPECT_EQ(ValueCountAboveBase(), 0);
}

}  // namespace
}  // namespace qel
