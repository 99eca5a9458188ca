// Constants folded at the highest optimisation level.
#include "engine/compiler/constant_folding.h"

#include "engine/interp/opcode_table.h"
#include "tests/engine/compiler/compiler_fixture.h"

namespace qel::test {
namespace {

// Checks which constant expressions are replaced by a single push and which stay as instructions.
// Most cases compile an expression through Expr at level 4 and compare the listing; the last one
// hands FoldConstants a handwritten word sequence. Two limits shape the expected texts: a double's
// value has to lie on a 4-word boundary, and once a jump has been written the code may not change
// its length.
class ConstantFoldingTest : public CompilerFixture {
 protected:
  void SetUp() override {
    CompilerFixture::SetUp();
    SetNames({"a", "b", "x"});
    // Must follow the base SetUp, which sets the level to 1.
    ctx->optimizationLevel = 4;
  }
};

struct Case {
  const char* source;
  const char* expect;
};

// With three nops the opcode is word 3 and the double's four value words start at word 4, an
// 8-byte boundary.
constexpr const char* kPad = "0 nop\n1 nop\n2 nop\n";

TEST_F(ConstantFoldingTest, Folds) {
  // Integer casts wrap and do not saturate: int8(200) is 200 - 256 = -56. Signs before a variable
  // are merged, but one uplus or uminus is kept. The log and sqrt of 2 stay as instructions, and
  // so does -1i.
  const Case cases[] = {
      {"-1", "0 pushSmallInt -1\n"},
      {"-(-2)", "0 pushSmallInt 2\n"},
      {"sqrt(-1)", "0 i\n"},
      {"int8(200)", "0 pushInt8 -56\n"},
      {"uint8(-1)", "0 pushUint8 255\n"},
      {"int16(-1)", "0 pushInt16 -1\n"},
      {"uint64(0)", "0 pushUint64 0\n"},
      {"int32(1)", "0 pushInt32 1\n"},
      {"3*i", "0 pushImagSmallInt 3\n"},
      {"i*3", "0 pushImagSmallInt 3\n"},
      {"--x", "0 loadVar 2\n2 uplus\n"},
      {"+-x", "0 loadVar 2\n2 uminus\n"},
      {"sign(-2.5)", "0 pushSmallInt -1\n"},
      {"sign(0.5)", "0 pushOne\n"},
      {"sign(-7)", "0 pushSmallInt -1\n"},
      {"imag(2.5)", "0 pushZero\n"},
      {"abs(-32767)", "0 pushSmallInt 32767\n"},
      {"log(2)", "0 pushSmallInt 2\n2 log\n"},
      {"sqrt(2)", "0 pushSmallInt 2\n2 sqrt\n"},
      {"-1i", "0 i\n1 uminus\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
  const Case doubles[] = {
      {"abs(-2.5)", "3 pushDouble 2.5\n"},
      {"-2.5", "3 pushDouble -2.5\n"},
      {"real(-2.5)", "3 pushDouble -2.5\n"},
      {"exp(0.5)", "3 pushDouble 1.6487212707001282\n"},
      {"exp(1e4096)", "3 pushDouble inf\n"},
      {"-2.5i", "3 pushImagDouble -2.5\n"},
      {"-32768", "3 pushDouble -32768\n"},  // no word holds +32768 to negate
  };
  for (const Case& c : doubles) EXPECT_EQ(Expr(c.source), std::string(kPad) + c.expect) << c.source;
}

TEST_F(ConstantFoldingTest, AfterAJumpNothingMoves) {
  // The folded push takes two words, the same as pushOne and uminus, so the jump target 6 still
  // holds.
  EXPECT_EQ(Expr("a&&-1"), "0 loadVar 0\n2 jumpKeepIfFalse ->6\n4 pushSmallInt -1\n");
  // The rewrite keeps its place and length; the jumps land where they did.
  EXPECT_EQ(Expr("a?-2.5:-1"), "0 loadVar 0\n2 jumpIfFalse ->15\n4 nop\n5 nop\n6 nop\n"
                               "7 pushDouble -2.5\n12 nop\n13 jump ->17\n15 pushSmallInt -1\n");
  // Imaginary doubles are only folded before the first jump.
  EXPECT_EQ(Expr("a&&-2.5i"), "0 loadVar 0\n2 jumpKeepIfFalse ->13\n4 nop\n5 nop\n6 nop\n"
                              "7 pushImagDouble 2.5\n12 uminus\n");
}

TEST_F(ConstantFoldingTest, NothingIsFoldedBelowLevelFour) {
  ctx->optimizationLevel = 3;
  // Level 3 is the highest level that leaves the operators in the code.
  EXPECT_EQ(Expr("-1"), "0 pushOne\n1 uminus\n");
  EXPECT_EQ(Expr("int8(200)"), "0 pushSmallInt 200\n2 int8\n");
}

TEST_F(ConstantFoldingTest, CompactsAndRealignsDoubles) {
  // pushOne uminus nop nop nop pushDouble(2.5) abs: the nops go, the double
  // moves to the next aligned place.
  int16_t* w = Words();
  // The double is stored low word first, so 2.5 has 0x4004 as its last word.
  const int16_t code[] = {kOpPushOne, kOpUminus, kOpNop, kOpNop, kOpNop, kOpPushDouble,
                          0, 0, 0, 0x4004, kOpAbs};
  std::memcpy(w, code, sizeof code);
  int32_t end = 11;
  FoldConstants(w, 0, &end);
  // The folded -1 takes words 0 and 1, one nop fills word 2, and the double's value lands on words
  // 4 to 7. The end moves from 11 to 8.
  EXPECT_EQ(Listing(w, end), "0 pushSmallInt -1\n2 nop\n3 pushDouble 2.5\n");
}

}  // namespace
}  // namespace qel::test
