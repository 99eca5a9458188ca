// Tests of abort polling: the answers of PollAbort and ResolveSuspension with
// and without an abort request, the debugger alternation, and the
// "+onabort" hooks run on every request.
#include "engine/interp/abort_polling.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/value/engine_instance.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"
#include "engine/value/library_registry.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// What the abort callback answers and what the hooks saw.
struct AbortLog {
  bool answer = false;
  int polls = 0;
  std::vector<uintptr_t> hookSelectors;
};

// Hooks receive no user data of their own: the fixture points this at its
// log while a test runs.
AbortLog* gLog = nullptr;

int Answer(void* userData) {
  auto* log = static_cast<AbortLog*>(userData);
  ++log->polls;
  return log->answer ? 1 : 0;
}

int RecordHook(EngineContext*, uintptr_t selector) {
  gLog->hookSelectors.push_back(selector);
  return 0;
}

class AbortPollingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = engine.ctx();
    gLog = &log;
    records.resize(4);
    records[0] = Hook(0);
    records[1] = Hook(7);
    std::strcpy(records[2].name, "other");
    ASSERT_EQ(RegisterLibraryTable(ctx, records.data(), true), 0);
    SetDefaultLibraryData(ctx, 99);
    ASSERT_EQ(InitBaseFrame(ctx), 0);
  }
  void TearDown() override { gLog = nullptr; }

  static LibraryFunctionRecord Hook(uintptr_t selector) {
    LibraryFunctionRecord r{};
    r.function = HookFunction(RecordHook);
    r.selector = selector;
    std::strcpy(r.name, kOnAbortHookName);
    return r;
  }

  test::TestEngine engine;
  EngineContext* ctx = nullptr;
  std::vector<LibraryFunctionRecord> records;
  AbortLog log;
};

TEST_F(AbortPollingTest, WithoutCallbackNothingIsEverAborted) {
  EXPECT_FALSE(PollAbort(ctx));
  EXPECT_EQ(ResolveSuspension(ctx), kSuspended);
  EXPECT_TRUE(log.hookSelectors.empty());
}

TEST_F(AbortPollingTest, CallbackAnsweringNoSuspendsOnly) {
  SetAbortCallback(ctx, Answer, &log);
  EXPECT_FALSE(PollAbort(ctx));
  EXPECT_EQ(ResolveSuspension(ctx), kSuspended);
  EXPECT_EQ(log.polls, 2);
  EXPECT_TRUE(log.hookSelectors.empty());
}

TEST_F(AbortPollingTest, AbortRunsEveryHookOnEachRequest) {
  SetAbortCallback(ctx, Answer, &log);
  log.answer = true;
  EXPECT_TRUE(PollAbort(ctx));
  EXPECT_TRUE(PollAbort(ctx));
  // Selector 0 receives the default library data.
  EXPECT_EQ(log.hookSelectors, (std::vector<uintptr_t>{99, 7, 99, 7}));
  log.hookSelectors.clear();
  EXPECT_EQ(ResolveSuspension(ctx), kHalted);
  EXPECT_EQ(log.hookSelectors, (std::vector<uintptr_t>{99, 7}));
}

TEST_F(AbortPollingTest, InterruptsEnteringTheDebuggerAlternate) {
  SetAbortCallback(ctx, Answer, &log);
  log.answer = true;
  ctx->interruptEntersDebugger = 1;
  EXPECT_FALSE(PollAbort(ctx));
  EXPECT_TRUE(PollAbort(ctx));
  EXPECT_FALSE(PollAbort(ctx));
  EXPECT_TRUE(PollAbort(ctx));
  EXPECT_EQ(log.hookSelectors.size(), 8u);
  EXPECT_FALSE(PollAbort(ctx));
  EXPECT_EQ(ResolveSuspension(ctx), kDebugging);
  EXPECT_EQ(ctx->descBase[ctx->currentFrame + 20], 2);  // stop at the next line
  // The suspension reset the alternation.
  EXPECT_FALSE(PollAbort(ctx));
}

TEST_F(AbortPollingTest, DebuggerStopWithoutFrameStillAnswers) {
  SetAbortCallback(ctx, Answer, &log);
  log.answer = true;
  ctx->interruptEntersDebugger = 1;
  ctx->currentFrame = -1;
  EXPECT_EQ(ResolveSuspension(ctx), kDebugging);
}

}  // namespace
}  // namespace qel
