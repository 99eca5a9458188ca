// Compiled command lines run by the interpreter: the code the compiler
// writes does what the source says.
#include "engine/compiler/entered_code.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel::test {
namespace {

// Runs source text from compiler to interpreter and checks the effects, not the instructions. Run
// enters a text as a command line and executes it; the results stay in the base frame, where Slot
// finds a variable by name for BaseReal to read. Variables outlive a run, so a test that runs
// twice uses a different name each time.
class CompiledCodeRunTest : public InterpTest {
 protected:
  int Run(const std::string& text) {
    EnterTextArgs args{.text = text.data(), .length = static_cast<int32_t>(text.size()),
                       .ans = true};
    // A text that does not compile is not run, so a nonzero result may come from either stage.
    if (int rc = CompileAndEnterText(ctx, args); rc != 0) return rc;
    return RunBytecode(ctx, false);
  }
  // The base frame's variable slot of a name; -1 when none.
  int32_t Slot(const char* name) {
    const int32_t* f = ctx->descBase;
    // The names lie behind the frame header and the slot words, and kFrameNamesKept counts the
    // room for slots, spare ones included, not just those in use.
    const char* names = reinterpret_cast<const char*>(f + kFrameHeaderWords + f[kFrameNamesKept]);
    for (int32_t i = 0; i < f[kFrameSlotCount]; ++i) {
      // A name of 32 characters has no ending NUL, so the comparison must stop at 32.
      if (std::strncmp(names + 32 * i, name, 32) == 0) return i;
    }
    return -1;
  }
};

TEST_F(CompiledCodeRunTest, AssignmentRunsAndDisplays) {
  ctx->compileLineNumbers = 1;
  ASSERT_EQ(Run("x = 1 + 2"), 0);
  EXPECT_EQ(Captured().Of(1), "x = 3\n");
  EXPECT_EQ(BaseReal(Slot("x")), 3.0);
  // The command's own frame is gone after the run and the base frame is current again.
  EXPECT_EQ(ctx->currentFrame, 0);
}

TEST_F(CompiledCodeRunTest, ControlFlowRuns) {
  ASSERT_EQ(Run("s = 0; k = 0;\nwhile k < 5\n  k = k + 1;\n  if k == 3, continue; end\n  s = s + k;\nend"),
            0) << PendingErrorText();
  // The pass with k equal to 3 skips the sum: 1 + 2 + 4 + 5 = 12.
  EXPECT_EQ(BaseReal(Slot("s")), 12.0);
}

TEST_F(CompiledCodeRunTest, EmptyRangeLoopLeavesItsLastValue) {
  ctx->optimizationLevel = 3;
  ASSERT_EQ(Run("for k=1:10, end"), 0) << PendingErrorText();
  EXPECT_EQ(BaseReal(Slot("k")), 10.0);
  ctx->optimizationLevel = 1;
  ASSERT_EQ(Run("for j=1:4, end"), 0) << PendingErrorText();
  EXPECT_EQ(BaseReal(Slot("j")), 4.0);
}

TEST_F(CompiledCodeRunTest, TryCatchesAnUndefinedVariable) {
  // The unknown name compiles and fails only when it is read at run time, so r = 1 is skipped and
  // the handler sets 2.
  ASSERT_EQ(Run("try\n  y = nothere + 1;\n  r = 1;\ncatch\n  r = 2;\nend"), 0) << PendingErrorText();
  EXPECT_EQ(BaseReal(Slot("r")), 2.0);
}

}  // namespace
}  // namespace qel::test
