// The variable listing over frames built by running compiled text: set
// variables as source, globals and persistents announced, the structure
// form of the variables built-in.
#include "text/display/variable_listing.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/compiler/command_line.h"
#include "engine/interp/calls.h"
#include "engine/interp/error_table.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/arg_check.h"
#include "engine/value/engine_instance.h"
#include "engine/value/host_interface.h"
#include "engine/value/library_table_builder.h"
#include "engine/value/list_values.h"
#include "lib/core/core_handlers.h"
#include "tests/support/test_engine.h"
#include "tests/text/scripted_stream.h"
#include "tests/text/stream_test_support.h"

namespace qel {
namespace {

// Compiles and runs small pieces of text in a test engine, then compares what the listing wrote to
// a string sink or pushed as a structure. The registered function listvars lets running text list
// its own frame, and other tests call the listing from C++ directly. SetUp installs the services,
// registers the hooks and builds the base frame before a test calls Run.
inline constexpr int32_t kListingFd = 1030;

constexpr CoreHandlerTable kListingHandlers =
    MergeHandlerRows({kVariableListingHandlerRows, kVariableSlotHandlerRows});

const EngineServices* ListingServices() {
  // The static local is built once and lives until the process ends, so the returned pointer stays
  // valid for each engine that receives it.
  static const EngineServices services = [] {
    EngineServices s = kNullEngineServices;
    s.opcodeHandlers = kListingHandlers.data();
    s.fdWrite = FdWrite;
    s.fdWriteNumber = FdWriteNumber;
    s.fdWriteNewline = FdWriteNewline;
    s.fdSetBuffering = FdSetBuffering;
    return s;
  }();
  return &services;
}

// listvars(showKind, globalsOnly) lists to the test's sink.
int ListvarsFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  bool flags[2] = {false, false};
  // Arguments come off the stack last first, so the index runs down: listvars(1, 0) pops 0 into
  // flags[1], then 1 into flags[0]. Arguments left out stay false. The array holds two flags, so
  // nargin must not exceed 2.
  for (int32_t i = nargin - 1; i >= 0; --i) {
    double value = 0;
    if (int rc = PopRealScalar(ctx, &value); rc != kOk) return rc;
    flags[i] = value != 0;
  }
  return ListVariablesToFd(ctx, kListingFd, flags[0], flags[1]);
}

class VariableListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = engine.ctx();
    SetEngineServices(ctx, ListingServices());
    sinks.AddSink(&sink);
    sinks.records.push_back(ErrorTableHookRecord());
    sinks.records.push_back(SectionRecord("!test"));
    sinks.records.push_back(FunctionRecordOf("listvars", ListvarsFunction, 0, 2, 0, 0));
    // A fatal failure here ends SetUp, and GoogleTest then skips the test body.
    ASSERT_EQ(sinks.Register(ctx), kOk);
    ASSERT_EQ(InitBaseFrame(ctx), kOk);
    // Persistent variables belong to the function named by line markers.
    SetCompileLineNumbers(ctx, true);
  }
  int Run(const std::string& text) {
    int rc = PrepareCommandLine(ctx, text.data(), static_cast<int32_t>(text.size()), true);
    // kSuspended is the way on: the text is compiled and waits to be run. Other codes go back to
    // the caller unchanged.
    if (rc != kSuspended) return rc;
    return RunBytecode(ctx, false);
  }

  test::TestEngine engine;
  EngineContext* ctx = nullptr;
  test::StreamSink sink{"listing", kListingFd};
  test::HookTable sinks;
};

TEST_F(VariableListingTest, RowKeepsItsOpcode) {
  const CoreBuiltinRecord* record = FindCoreRecordByOpcode(kVariableListingHandlerRows[0].opcode);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, "variables");
}

TEST_F(VariableListingTest, SetVariablesAreListedAsSource) {
  // The branch that sets y is not taken, so y has no value and the expected listing leaves it out.
  ASSERT_EQ(Run("x = 1; if 0, y = 2; end; s = 'ab';"), kOk);
  ASSERT_EQ(Run("listvars(0, 0);"), kOk);
  EXPECT_EQ(sink.text, "x = 1;\ns = 'ab';\n");
  // The listing holds the output; each dump inside it holds and releases too.
  EXPECT_EQ(sink.buffering, "hhrhrr");
}

TEST_F(VariableListingTest, GlobalsAndPersistentsAreAnnounced) {
  ASSERT_EQ(Run("global g; g = 3; x = 1;"), kOk);
  ASSERT_EQ(Run("listvars(1, 0);"), kOk);
  EXPECT_EQ(sink.text, "global g\ng = 3;\nx = 1;\n");
  sink.text.clear();
  // With showKind off, the global is still announced; globalsOnly drops x.
  ASSERT_EQ(Run("listvars(0, 1);"), kOk);
  EXPECT_EQ(sink.text, "global g\ng = 3;\n");
  sink.text.clear();
  // listvars runs inside keep, so it lists that function's frame, without g and x of the base
  // frame.
  ASSERT_EQ(Run("function keep()\npersistent p\np = 5;\nlistvars(1, 0);\nendfunction"), kOk);
  ASSERT_EQ(Run("keep();"), kOk);
  EXPECT_EQ(sink.text, "persistant p\np = 5;\n");
}

TEST_F(VariableListingTest, StructureOfTheFramesVariables) {
  ASSERT_EQ(Run("a = 1; b = 'x';"), kOk);
  const int32_t top = ctx->descTop;
  ASSERT_EQ(PushVariablesStruct(ctx), kOk);
  ASSERT_TRUE(IsStructArg(ctx, 0));
  const char* name = nullptr;
  int32_t length = 0;
  // Field numbers start at 1. Fields 1 and 2 exist and 3 is out of range, which proves there are
  // exactly two.
  ASSERT_EQ(GetStructFieldName(ctx, 0, 1, &name, &length), kOk);
  EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "a");
  ASSERT_EQ(GetStructFieldName(ctx, 0, 2, &name, &length), kOk);
  EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "b");
  EXPECT_EQ(GetStructFieldName(ctx, 0, 3, &name, &length), kIndexOutOfRange);
  DropValues(ctx, 0, 1);
  // Dropping one value restores the saved top, so the push left exactly one value behind.
  EXPECT_EQ(ctx->descTop, top);
}

TEST_F(VariableListingTest, NegativeDescriptorWritesNothing) {
  ASSERT_EQ(Run("x = 1;"), kOk);
  // The empty buffering record shows that the call fails before it even holds the output.
  EXPECT_EQ(ListVariablesToFd(ctx, -1, false, false), kBadFileID);
  EXPECT_EQ(sink.text, "");
  EXPECT_EQ(sink.buffering, "");
}

}  // namespace
}  // namespace qel
