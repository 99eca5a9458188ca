// Texts compiled into a frame of the base workspace, and instruction
// snippets entered with their inputs.
#include "engine/compiler/entered_code.h"

#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "tests/engine/compiler/compiler_fixture.h"

namespace qel::test {
namespace {

class EnteredCodeTest : public CompilerFixture {
 protected:
  void SetUp() override {
    CompilerFixture::SetUp();
    ASSERT_EQ(InitBaseFrame(ctx), 0);
  }

  // The listing of the code value the code position points into.
  std::string EnteredCode() {
    const auto* code = reinterpret_cast<const int16_t*>(
        reinterpret_cast<const char*>(ctx->dataBase) + ctx->codeOffset);
    const int32_t words = static_cast<int32_t>(
        (reinterpret_cast<const int16_t*>(ctx->dataBase + ctx->dataUsed) - code));
    std::string listing = Listing(code, words);
    // The value is padded to whole cells with zero words (nop).
    while (listing.size() > 6 && listing.compare(listing.size() - 4, 4, "nop\n") == 0) {
      listing.erase(listing.rfind('\n', listing.size() - 2) + 1);
    }
    return listing;
  }

  std::string BaseName(int32_t slot) {
    const int32_t* f = FrameAt(ctx, 0);
    const char* names = reinterpret_cast<const char*>(f + kFrameHeaderWords + f[kFrameNamesKept]);
    return std::string(names + slot * kSlotNameBytes);
  }

  int Enter(const std::string& text, EnterTextArgs args = {}) {
    args.text = text.data();
    args.length = static_cast<int32_t>(text.size());
    return CompileAndEnterText(ctx, args);
  }
};

TEST_F(EnteredCodeTest, CommandLineRunsInAFrameAboveTheBaseWorkspace) {
  ASSERT_EQ(Enter("x = 1 + 2", {.ans = true}), 0);
  EXPECT_EQ(ctx->codeSegment, kSegmentDataStack);
  EXPECT_EQ(EnteredCode(), "0 pushOne\n1 pushSmallInt 2\n3 plus\n4 storeVar 1\n6 displayVar 1\n"
                           "8 leaveFrame\n");
  const int32_t* base = FrameAt(ctx, 0);
  EXPECT_EQ(base[kFrameSlotCount], 2);
  EXPECT_GE(base[kFrameNamesKept] - base[kFrameSlotCount], 15);
  EXPECT_EQ(BaseName(0), "ans");
  EXPECT_EQ(BaseName(1), "x");
  ASSERT_GT(ctx->currentFrame, 0);
  EXPECT_EQ(FrameAt(ctx, ctx->currentFrame)[kFrameInline], 1);
  EXPECT_EQ(CountFrameValues(ctx), 1);  // the code value

  // The next line finds x unset (it never ran) and drops it.
  EXPECT_EQ(UnwindFrames(ctx, 0), 0);
  ASSERT_EQ(Enter("y = 2;"), 0);
  EXPECT_EQ(EnteredCode(), "0 pushSmallInt 2\n2 storeVar 1\n4 leaveFrame\n");
  EXPECT_EQ(BaseName(1), "y");
}

TEST_F(EnteredCodeTest, CompileErrorUnwindsToTheBase) {
  EXPECT_EQ(Enter("x = (1"), kIncompleteExpr);
  EXPECT_EQ(ctx->codeSegment, kSegmentNone);
  EXPECT_EQ(ctx->currentFrame, 0);
}

// A text that failed to compile above a running frame (eval inside a loop
// of a command line) left the frame of its code behind: the handler that
// caught the error dropped values of the caller (a loop's range and
// position) in its place. Each failure, with and without a frame of its
// own, now leaves the frames and both stacks as they were.
TEST_F(EnteredCodeTest, FailedCompileLeavesTheCallersFramesAndValues) {
  ASSERT_EQ(Enter("k = 1;"), 0);
  const int32_t running = ctx->currentFrame;
  ASSERT_EQ(PushRealScalar(ctx, 7), 0);  // the caller's values
  ASSERT_EQ(PushRealScalar(ctx, 8), 0);
  struct Case {
    const char* text;
    EnterTextArgs args;
    int code;
  };
  const Case cases[] = {
      {"1 +", {.outputs = 0, .saveCallerPosition = true}, kIncompleteExpr},
      {"x = (", {.outputs = 1, .compilePending = true, .saveCallerPosition = true}, kVarNotFound},
      {")", {.alwaysAutoDeclare = true, .saveCallerPosition = true}, kUnexpectedRightPar},
      {"1 +", {.ownFrame = true, .ans = true, .saveCallerPosition = true}, kIncompleteExpr},
      {"a = 1; b = (", {.returnVariables = true, .ownFrame = true}, kIncompleteExpr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const int32_t descTop = ctx->descTop;
    const int32_t dataUsed = ctx->dataUsed;
    EXPECT_EQ(Enter(c.text, c.args), c.code);
    EXPECT_EQ(ctx->currentFrame, running);
    EXPECT_EQ(ctx->descTop, descTop);
    EXPECT_EQ(ctx->dataUsed, dataUsed);
    EXPECT_EQ(ctx->codeSegment, kSegmentNone);
    EXPECT_EQ(CellDouble(DataAt(ctx, 0)), 8.0);
    EXPECT_EQ(CellDouble(DataAt(ctx, 1)), 7.0);
  }
}

TEST_F(EnteredCodeTest, ManyNewVariablesGrowTheTable) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  ASSERT_EQ(Enter(text), 0);
  const int32_t* base = FrameAt(ctx, 0);
  EXPECT_EQ(base[kFrameSlotCount], 41);
  EXPECT_EQ(BaseName(40), "v39");
}

// A text of thousands of new names grew the base frame's table by 16 names
// and compiled the whole text again each time, every name looked up among
// all the others: the time rose with the cube of the count. The table now
// grows by twice as much at each pass, and the names of all three lengths
// (up to 32 characters, with no NUL) keep their slots in text order.
TEST_F(EnteredCodeTest, ManyNewNamesAreCompiledInFewPasses) {
  constexpr int kNames = 1200;
  auto name = [](int k) {
    const std::string digits = std::to_string(k);
    if (k % 3 == 0) return "v" + digits;
    if (k % 3 == 1) return "middle_name_" + digits;
    return "longest_name_there_may_be_" + std::string(6 - digits.size(), '_') + digits;
  };
  std::string text;
  for (int k = 0; k < kNames; ++k) {
    text += name(k) + " = " + (k == 0 ? "1" : name(k - 1) + " + 1") + ";\n";
  }
  int32_t passes = 0;
  ASSERT_EQ(Enter(text, {.passes = &passes}), 0);
  EXPECT_LE(passes, 10);
  const int32_t* base = FrameAt(ctx, 0);
  ASSERT_EQ(base[kFrameSlotCount], kNames + 1);
  for (int k : {0, 1, 2, 1000, 1198, 1199}) EXPECT_EQ(BaseName(k + 1).substr(0, 32), name(k));
  EXPECT_EQ(name(1199).size(), 32u);
  // Each statement reads the slot of the name before it (the listing's
  // start).
  const std::string listing = EnteredCode();
  EXPECT_NE(listing.find(" loadVar 999\n"), std::string::npos);
  EXPECT_NE(listing.find(" storeVar 1000\n"), std::string::npos);
}

TEST_F(EnteredCodeTest, ReturnedVariablesEndTheCode) {
  ASSERT_EQ(Enter("a = 1;", {.returnVariables = true, .ownFrame = true}), 0);
  EXPECT_EQ(EnteredCode(), "0 pushOne\n1 storeVar 0\n3 variables\n4 leaveFrame\n");
}

TEST_F(EnteredCodeTest, SnippetRunsWithItsInputs) {
  ASSERT_EQ(PushRealScalar(ctx, 2), 0);
  ASSERT_EQ(PushRealScalar(ctx, 3), 0);
  const int16_t words[] = {243};  // plus
  ASSERT_EQ(EnterBytecodeSnippet(ctx, words, 1, 2, 1, 1, 0, false), 0);
  EXPECT_EQ(ctx->codeSegment, kSegmentDataStack);
  const int32_t* frame = FrameAt(ctx, ctx->currentFrame);
  EXPECT_EQ(frame[kFrameSlotCount], 1);
  EXPECT_EQ(frame[kFrameHeaderWords], -1);
  EXPECT_EQ(CountFrameValues(ctx), 3);  // the code value below the two inputs
  const auto* code = reinterpret_cast<const int16_t*>(
      reinterpret_cast<const char*>(ctx->dataBase) + ctx->codeOffset);
  EXPECT_EQ(Listing(code, 2), "0 plus\n1 leaveFrame\n");
  EXPECT_EQ(CellDouble(DataAt(ctx, 0)), 3.0);
}

}  // namespace
}  // namespace qel::test
