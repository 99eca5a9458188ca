// The peephole optimiser: retargeted jumps, returns, and empty range loops.
#include "engine/compiler/peephole.h"

#include "engine/interp/opcode_table.h"
#include "tests/engine/compiler/compiler_fixture.h"

namespace qel::test {
namespace {

// Checks the optimiser in two ways: on hand-assembled words passed straight to OptimizeCode, and
// on source compiled through Command or Function with ctx->optimizationLevel choosing how much is
// rewritten. Both compare listings in which a jump shows its absolute target, while the words hold
// an offset counted from the end of the two-word jump. Code keeps its length when rewritten, so
// freed words show up as nops.
class PeepholeTest : public CompilerFixture {
 protected:
  std::string Optimize(std::initializer_list<int16_t> code, bool extra = false) {
    int16_t* w = Words();
    int32_t n = 0;
    for (int16_t word : code) w[n++] = word;
    // Works in place on the fixture's buffer; the same n then serves for the listing, because
    // instructions are replaced and not removed.
    OptimizeCode(w, n, extra);
    return Listing(w, n);
  }
};

TEST_F(PeepholeTest, JumpChainsEndAtTheLastTarget) {
  // Offset 0 at word 0 means target 0 + 2 + 0 = 2. That jump leads to 4 and the next to 6, so all
  // three end at the pop.
  EXPECT_EQ(Optimize({kOpJump, 0, kOpJump, 0, kOpJump, 0, kOpPop}),
            "0 jump ->6\n2 jump ->6\n4 jump ->6\n6 pop\n");
  // A jump to a jump back to a jump: several passes.
  EXPECT_EQ(Optimize({kOpJumpIfFalse, 3, kOpPop, kOpJump, 2, kOpJump, -4, kOpPop}),
            "0 jumpIfFalse ->7\n2 pop\n3 jump ->7\n5 jump ->7\n7 pop\n");
}

TEST_F(PeepholeTest, JumpsThatTargetEachOtherStop) {
  // Offset -4 at word 2 gives 2 + 2 - 4 = 0, so the two jumps form a ring with no last target.
  // Following them has to be bounded, or the optimiser would hang here.
  const std::string listing = Optimize({kOpJump, 0, kOpJump, -4});
  EXPECT_EQ(listing, "0 jump ->0\n2 jump ->0\n");
}

TEST_F(PeepholeTest, SkipsNopsNeverTakenJumpsAndEmptyLineMarkers) {
  EXPECT_EQ(Optimize({kOpJumpIfFalse, 0, kOpNop, kOpNop, kOpPop}),
            "0 jumpIfFalse ->4\n2 nop\n3 nop\n4 pop\n");
  // The caseTest first targets word 2, but a jumpNever there has no effect, so the target moves
  // past its two words to 4.
  EXPECT_EQ(Optimize({kOpCaseTest, 0, kOpJumpNever, 0, kOpPop}),
            "0 caseTest ->4\n2 jumpNever ->4\n4 pop\n");
  // A marker before a real statement stays the target (its line is
  // recorded); one before a jump is skipped.
  EXPECT_EQ(Optimize({kOpJumpIfFalse, 0, kOpLineMarker, -1, 3, kOpPop}),
            "0 jumpIfFalse ->2\n2 lineMarker -1 3\n5 pop\n");
  // The target moves from the marker at 2 to the jump at 5, and from there to 7.
  EXPECT_EQ(Optimize({kOpJumpIfFalse, 0, kOpLineMarker, -1, 3, kOpJump, 0, kOpPop}),
            "0 jumpIfFalse ->7\n2 lineMarker -1 3\n5 jump ->7\n7 pop\n");
}

TEST_F(PeepholeTest, JumpToReturnReturns) {
  // The return takes one word and the jump had two, so a nop fills the second and the offsets of
  // other jumps stay valid.
  EXPECT_EQ(Optimize({kOpJump, 1, kOpPop, kOpReturnFromCall}),
            "0 returnFromCall\n1 nop\n2 pop\n3 returnFromCall\n");
  // Only a jump: a conditional jump keeps its target.
  EXPECT_EQ(Optimize({kOpJumpIfFalse, 1, kOpPop, kOpReturnFromCall}),
            "0 jumpIfFalse ->3\n2 pop\n3 returnFromCall\n");
}

TEST_F(PeepholeTest, OffsetsThatWouldNotFitAreLeft) {
  int16_t* w = Words();
  // jump +30000 to a jump +30000: the sum does not fit a word.
  w[0] = kOpJump;
  // The first jump reaches 0 + 2 + 30000 = 30002, where the second one starts. Merging them would
  // need an offset of 60002, above the int16_t limit of 32767.
  w[1] = 30000;
  for (int32_t i = 2; i < 30002; ++i) w[i] = kOpNop;
  w[30002] = kOpJump;
  w[30003] = 30000;
  OptimizeCode(w, 30004, false);
  EXPECT_EQ(w[1], 30000);
}

TEST_F(PeepholeTest, EmptyRangeLoopCollapsesAtLevelThree) {
  SetNames({"k"});
  ctx->compileLineNumbers = 1;
  ctx->optimizationLevel = 3;
  // The line marker and the jump back, five words at level 2, give way to finishRange and four
  // nops, so the exit stays at 17. With no jump back, the step and the store to k run at most
  // once.
  EXPECT_EQ(Command("for k=1:10, end"),
            "0 lineMarker -1 1\n3 pushOne\n4 pushSmallInt 10\n6 prepareRange 2\n"
            "8 finishRange\n9 loopStepRange ->17\n11 storeVar 0\n13 nop\n14 nop\n15 nop\n16 nop\n"
            "17 pop\n18 leaveFrame\n");
  ctx->optimizationLevel = 2;
  EXPECT_EQ(Command("for k=1:10, end"),
            "0 lineMarker -1 1\n3 pushOne\n4 pushSmallInt 10\n6 prepareRange 2\n"
            "8 loopStepRange ->17\n10 storeVar 0\n12 lineMarker -1 1\n15 jump ->8\n17 pop\n"
            "18 leaveFrame\n");
  // A loop with a body runs.
  ctx->optimizationLevel = 3;
  EXPECT_NE(Command("for k=1:10, k; end").find("loopStepRange"), std::string::npos);
}

TEST_F(PeepholeTest, LevelOneLeavesTheCodeAlone) {
  SetNames({"a", "x"});
  EXPECT_EQ(Command("if a, if a, x = 1; end, end"),
            "0 loadVar 0\n2 jumpIfFalse ->11\n4 loadVar 0\n6 jumpIfFalse ->11\n8 pushOne\n"
            "9 storeVar 1\n11 leaveFrame\n");
  ctx->optimizationLevel = 2;
  // The break's jump to leaveFrame at 15 stays a jump; it is a jump to returnFromCall that is
  // replaced by the return itself.
  EXPECT_EQ(Command("while a, if a, break, end, x = 1; end"),
            "0 loadVar 0\n2 jumpIfFalse ->15\n4 loadVar 0\n6 jumpIfFalse ->10\n8 jump ->15\n"
            "10 pushOne\n11 storeVar 1\n13 jump ->0\n15 leaveFrame\n");
}

TEST_F(PeepholeTest, FunctionReturnsEarly) {
  SetNames({});
  ctx->optimizationLevel = 2;
  // The jump over the else branch would land on the return at 13, so word 7 becomes a return and
  // word 8 a nop. The else branch still starts at 9.
  EXPECT_EQ(Function("function f(a)\nif a, x = 1; else, x = 2; end"),
            "header flags=0 names=2 nargin=1 nargout=0 line=1\ninputs 0\nnames a x\n"
            "0 loadVar 0\n2 jumpIfFalse ->9\n4 pushOne\n5 storeVar 1\n7 returnFromCall\n8 nop\n"
            "9 pushSmallInt 2\n11 storeVar 1\n13 returnFromCall\n");
}

}  // namespace
}  // namespace qel::test
