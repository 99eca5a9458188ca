// Tests of the engine API table: every context points at the one table and
// its slots reach the operations.
#include "engine/interp/engine_api_table.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/compiler/command_line.h"
#include "engine/compiler/function_calls.h"
#include "engine/compiler/function_lookup.h"
#include "engine/value/error_codes.h"
#include "tests/support/capture_services.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// Both engines must hold the same table address, so the table is shared by the contexts and not
// built once for each.
TEST(EngineApiTableTest, CreationInstallsTheTable) {
  test::TestEngine a;
  test::TestEngine b;
  ASSERT_EQ(a.status(), 0);
  EXPECT_EQ(a.ctx()->apiTable, EngineApiTableInstance());
  EXPECT_EQ(b.ctx()->apiTable, a.ctx()->apiTable);
}

TEST(EngineApiTableTest, EverySlotIsFilled) {
  // The table is read as a flat array of function pointers, so a slot left empty shows up as null
  // and its index is printed. This relies on the table holding nothing but kEngineApiSlotCount
  // function pointers in a row.
  const auto* slots = reinterpret_cast<void (*const*)()>(EngineApiTableInstance());
  for (int i = 0; i < kEngineApiSlotCount; ++i) EXPECT_NE(slots[i], nullptr) << i;
}

TEST(EngineApiTableTest, SlotsReachTheOperations) {
  test::TestEngine engine;
  EngineContext* ctx = engine.ctx();
  const EngineApiTable& api = *ctx->apiTable;
  EXPECT_STREQ(api.getEngineVersionText(), "QEL 6.0");
  ASSERT_EQ(api.pushRealScalar(ctx, 2.5), 0);
  double value = 0;
  ASSERT_EQ(api.popRealScalar(ctx, &value), 0);
  EXPECT_EQ(value, 2.5);
  EXPECT_EQ(api.raiseErrorById(ctx, nullptr, 0, "m", 1), kUser);
  // The code is set by hand so that the zero checked below can only come from clearErrorState.
  ctx->errorCode = 5;
  api.clearErrorState(ctx);
  EXPECT_EQ(ctx->errorCode, 0);
  EXPECT_FALSE(api.pollAbort(ctx));
  // Starts at -1 so that a slot which writes nothing fails the comparison.
  int32_t top = -1;
  api.getDescriptorStackTop(ctx, &top);
  EXPECT_EQ(top, ctx->descTop);
  ExtensionCallRecord record{};
  api.getExtensionCallRecord(ctx, &record);
  EXPECT_EQ(record.context, ctx);
}

TEST(EngineApiTableTest, StreamSlotsGoThroughTheInstalledServices) {
  test::TestEngine engine;
  EngineContext* ctx = engine.ctx();
  // This check must come before SetEngineServices: without services the same write is refused with
  // kNotSupported.
  EXPECT_EQ(ctx->apiTable->fdWrite(ctx, 1, "x", 1), kNotSupported);
  SetEngineServices(ctx, test::CaptureServices());
  test::Captured().Clear();
  EXPECT_EQ(ctx->apiTable->fdWrite(ctx, 1, "hello", 5), 0);
  EXPECT_EQ(ctx->apiTable->fdWriteNewline(ctx, 1), 0);
  EXPECT_EQ(test::Captured().Of(1), "hello\n");
  // The second argument is how many descriptors to reserve: two from 1024 take 1024 and 1025, so
  // the next call gets 1026.
  EXPECT_EQ(ctx->apiTable->allocateFd(ctx, 2), 1024);
  EXPECT_EQ(ctx->apiTable->allocateFd(ctx, 1), 1026);
  EXPECT_EQ(ctx->apiTable->createOptionStruct(ctx, 0, nullptr), kNotSupported);
}

TEST(EngineApiTableTest, CallAndEvalSlotsReachTheirOperations) {
  test::TestEngine engine;
  EngineContext* ctx = engine.ctx();
  const EngineApiTable& api = *ctx->apiTable;
  // These slots are compared by address and not called.
  EXPECT_EQ(api.getFunctionInfo, &GetFunctionInfo);
  EXPECT_EQ(api.callFunctionArg, &CallFunctionArg);
  EXPECT_EQ(api.prepareFunctionCall, &PrepareFunctionCall);
  EXPECT_EQ(api.compileStringInCallerScope, &CompileStringInCallerScope);
  EXPECT_EQ(api.isSafeExpressionCode, &IsSafeExpressionCode);
  EXPECT_EQ(api.leaveStringFrame, &LeaveStringFrame);
}

}  // namespace
}  // namespace qel
