// Expressions compiled to code: operators by precedence, ranges,
// conditionals, brackets, lists, indexing, fields, index keywords,
// assignment targets, and the expression errors. Texts are written as the
// pre-pass leaves them, without blanks.
#include "engine/compiler/expression_compiler.h"

#include "engine/compiler/function_table.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"
#include "tests/engine/compiler/compiler_fixture.h"

namespace qel::test {
namespace {

// Compiles short expression texts and compares the emitted instructions, printed as a listing,
// with the expected text; a failed compile yields "error N" in place of the listing. Most tests go
// through the fixture's Expr, which also leaves `produced` and `targetInstruction` behind for the
// tests that check outputs and assignment targets. The variable names registered in SetUp fix the
// slot numbers that appear in the listings. Two tests reach the overflow paths by limiting the
// space available, one by shrinking the context's descriptor stack and one by handing
// CompileExpression a tiny code block. The last test calls the helper predicates directly on
// hand-written code words and subscript texts.
class ExpressionCompilerTest : public CompilerFixture {
 protected:
  void SetUp() override {
    CompilerFixture::SetUp();
    // The position in this list is the slot number in the listings: a is 0, x is 3, s is 7, f is
    // 8. Append new names at the end, because inserting one earlier shifts the numbers in the
    // expected texts.
    SetNames({"a", "b", "c", "x", "y", "u", "v", "s", "f"});
  }
};

// In `expect`, each instruction starts with its word offset, so operands show up as gaps:
// pushSmallInt at 0 takes two words and the next instruction stands at 2. Jump targets after "->"
// are offsets of the same kind.
struct Case {
  const char* source;
  const char* expect;
};

TEST_F(ExpressionCompilerTest, Precedence) {
  // The order of the emitted operators shows the grouping. Powers group from the left, so 2^3^2 is
  // (2^3)^2 = 64. Unary minus is weaker than ^ but stronger than *, so -2^2 is -(2^2) = -4, while
  // -a*b negates a first. `~` is weaker than ==, making ~a==b mean ~(a==b). A postfix transpose
  // binds before ^, so a^b' transposes only b.
  const Case cases[] = {
      {"2^3^2", "0 pushSmallInt 2\n2 pushSmallInt 3\n4 mpower\n5 pushSmallInt 2\n7 mpower\n"},
      {"-2^2", "0 pushSmallInt 2\n2 pushSmallInt 2\n4 mpower\n5 uminus\n"},
      {"-a*b", "0 loadVar 0\n2 uminus\n3 loadVar 1\n5 mtimes\n"},
      {"~a==b", "0 loadVar 0\n2 loadVar 1\n4 eq\n5 not\n"},
      {"a+b'", "0 loadVar 0\n2 loadVar 1\n4 ctranspose\n5 plus\n"},
      {"a^b'", "0 loadVar 0\n2 loadVar 1\n4 ctranspose\n5 mpower\n"},
      {"a-b-c", "0 loadVar 0\n2 loadVar 1\n4 minus\n5 loadVar 2\n7 minus\n"},
      {"a+b*c", "0 loadVar 0\n2 loadVar 1\n4 loadVar 2\n6 mtimes\n7 plus\n"},
      {"a<=b", "0 loadVar 0\n2 loadVar 1\n4 le\n"},
      {"a===b", "0 loadVar 0\n2 loadVar 1\n4 same\n"},
      {"a~==b", "0 loadVar 0\n2 loadVar 1\n4 unsame\n"},
      {"a~=b", "0 loadVar 0\n2 loadVar 1\n4 ne\n"},
      {"a|b&c", "0 loadVar 0\n2 loadVar 1\n4 loadVar 2\n6 and\n7 or\n"},
      {"a.^b.*c./a.\\b", "0 loadVar 0\n2 loadVar 1\n4 power\n5 loadVar 2\n7 times\n8 loadVar 0\n"
                         "10 rdivide\n11 loadVar 1\n13 ldivide\n"},
      {"a/b\\c", "0 loadVar 0\n2 loadVar 1\n4 mrdivide\n5 loadVar 2\n7 mldivide\n"},
      {"a.'+-b", "0 loadVar 0\n2 transpose\n3 loadVar 1\n5 uminus\n6 plus\n"},
      {"(a+b)*c", "0 loadVar 0\n2 loadVar 1\n4 plus\n5 loadVar 2\n7 mtimes\n"},
  };
  // Streaming the source names the failing row, since the rows share this one line; EXPECT lets
  // the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
}

TEST_F(ExpressionCompilerTest, ShortCircuitsAndConditionals) {
  // A keeping jump leaves the tested value on the stack as the result so far. In a&&b||c a false a
  // jumps to 6, where jumpKeepIfTrue tests that same value and falls through to c; a true b jumps
  // to 10, past the end. The conditional's plain jumpIfFalse needs no kept value, because
  // whichever arm runs pushes the result.
  const Case cases[] = {
      {"a||b&&c", "0 loadVar 0\n2 jumpKeepIfTrue ->10\n4 loadVar 1\n6 jumpKeepIfFalse ->10\n"
                  "8 loadVar 2\n"},
      {"a&&b||c", "0 loadVar 0\n2 jumpKeepIfFalse ->6\n4 loadVar 1\n6 jumpKeepIfTrue ->10\n"
                  "8 loadVar 2\n"},
      // c?x:(y?u:v)
      {"c?x:y?u:v", "0 loadVar 2\n2 jumpIfFalse ->8\n4 loadVar 3\n6 jump ->18\n8 loadVar 4\n"
                    "10 jumpIfFalse ->16\n12 loadVar 5\n14 jump ->18\n16 loadVar 6\n"},
      // a?(b?c:x):y
      {"a?b?c:x:y", "0 loadVar 0\n2 jumpIfFalse ->16\n4 loadVar 1\n6 jumpIfFalse ->12\n"
                    "8 loadVar 2\n10 jump ->14\n12 loadVar 3\n14 jump ->18\n16 loadVar 4\n"},
      // The ':' after a complete conditional reads as a range.
      {"c?x:y:u", "0 loadVar 2\n2 jumpIfFalse ->8\n4 loadVar 3\n6 jump ->10\n8 loadVar 4\n"
                  "10 loadVar 5\n12 colon 2\n"},
      {"c?x", "error 191"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
}

TEST_F(ExpressionCompilerTest, RangesBracketsAndLists) {
  // The operand of colon counts its values, at most three here, so a:b:c:x becomes (a:b:c):x with
  // colon 3 and then colon 2. Rows are joined as soon as the second of a pair is finished: [a;b;c]
  // emits vertcat 2 twice rather than one vertcat 3. A row with one element still gets its horzcat
  // 1, and empty brackets and empty braces compile to different instructions.
  const Case cases[] = {
      {"1:2", "0 pushOne\n1 pushSmallInt 2\n3 colon 2\n"},
      {"a:b:c", "0 loadVar 0\n2 loadVar 1\n4 loadVar 2\n6 colon 3\n"},
      {"a:b:c:x", "0 loadVar 0\n2 loadVar 1\n4 loadVar 2\n6 colon 3\n8 loadVar 3\n10 colon 2\n"},
      {"a:b+1", "0 loadVar 0\n2 loadVar 1\n4 pushOne\n5 plus\n6 colon 2\n"},
      {"[1,2;3,4]", "0 pushOne\n1 pushSmallInt 2\n3 horzcat 2\n5 pushSmallInt 3\n7 pushSmallInt 4\n"
                    "9 horzcat 2\n11 vertcat 2\n"},
      {"[a;b;c]", "0 loadVar 0\n2 horzcat 1\n4 loadVar 1\n6 horzcat 1\n8 vertcat 2\n"
                  "10 loadVar 2\n12 horzcat 1\n14 vertcat 2\n"},
      {"[]", "0 pushEmpty\n"},
      {"{}", "0 concatExpanded 0\n"},
      {"{a,b}", "0 loadVar 0\n2 loadVar 1\n4 concatExpanded 2\n"},
      {"{a;b}", "0 loadVar 0\n2 concatExpanded 1\n4 loadVar 1\n6 concatExpanded 1\n8 vertcat 2\n"},
      {"[[a]]", "0 loadVar 0\n2 horzcat 1\n4 horzcat 1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
}

TEST_F(ExpressionCompilerTest, IndexingAndFields) {
  // The operands of indexEnd are the values already above the indexed variable, the position of
  // the subscript, and the number of subscripts. In x(1,end,beginning) they are 1 2 3: the 1 is on
  // the stack, end is second of three, and the total already includes a subscript compiled later.
  // A second index, as in x(end)(2), applies to a computed value and so uses indexOrCall without
  // Reference. A chain ending in a field needs a closing dereference; one ending in "()" does not.
  const Case cases[] = {
      // One value (the 2) lies above x when end is evaluated.
      {"x(2:end)", "0 varReference 3\n2 pushSmallInt 2\n4 indexEnd 1 1 1\n8 colon 2\n"
                   "10 indexOrCallReference 1 0 1\n"},
      // The bare colon pushes nothing.
      {"x(:,end)", "0 varReference 3\n2 indexEnd 0 2 2\n6 indexOrCallReference 2 1 1\n"},
      {"x(:)", "0 varReference 3\n2 indexOrCallReference 1 1 1\n"},
      {"x{end}", "0 varReference 3\n2 indexEnd 0 1 1\n6 indexBrace 1 0\n9 dereference\n"},
      {"x(1,end,beginning)", "0 varReference 3\n2 pushOne\n3 indexEnd 1 2 3\n"
                             "7 indexBeginning 2 3 3\n11 indexOrCallReference 3 0 1\n"},
      {"x(matrixrow,matrixcol)", "0 varReference 3\n2 indexMatrixRow 0 1 2\n"
                                 "6 indexMatrixCol 1 2 2\n10 indexOrCallReference 2 0 1\n"},
      {"x([1;end])", "0 varReference 3\n2 pushOne\n3 horzcat 1\n5 indexEnd 1 1 1\n9 horzcat 1\n"
                     "11 vertcat 2\n13 indexOrCallReference 1 0 1\n"},
      {"x(end)(2)", "0 varReference 3\n2 indexEnd 0 1 1\n6 indexOrCallReference 1 0 1\n"
                    "10 pushSmallInt 2\n12 indexOrCall 1 0 1\n"},
      {"s.a.b", "0 varReference 7\n2 getField a\n4 getField b\n6 dereference\n"},
      {"s.a(2)", "0 varReference 7\n2 getField a\n4 pushSmallInt 2\n6 indexOrCallReference 1 0 1\n"},
      {"s(1).b.c", "0 varReference 7\n2 pushOne\n3 indexField 1 0 b\n7 getField c\n9 dereference\n"},
      {"s.(a)", "0 varReference 7\n2 loadVar 0\n4 getFieldDynamic\n5 dereference\n"},
      {"s(1).(a)", "0 varReference 7\n2 pushOne\n3 loadVar 0\n5 indexDynamicField 1 0\n"
                   "8 dereference\n"},
      {"(a)(1)", "0 loadVar 0\n2 pushOne\n3 indexOrCall 1 0 1\n"},
      {"isdefined(x)", "0 isdefined 3\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
}

TEST_F(ExpressionCompilerTest, FinalIndexAsksForTheWantedOutputs) {
  EXPECT_EQ(Expr("x(1)", 2), "0 varReference 3\n2 pushOne\n3 indexOrCallReference 1 0 2\n");
  EXPECT_EQ(produced, 2);
  // With no output wanted, the third argument chooses between two forms: true emits -1 and reports
  // one value produced, false emits 0 and reports none.
  EXPECT_EQ(Expr("x(1)", 0, true), "0 varReference 3\n2 pushOne\n3 indexOrCallReference 1 0 -1\n");
  EXPECT_EQ(produced, 1);
  EXPECT_EQ(Expr("x(1)", 0, false), "0 varReference 3\n2 pushOne\n3 indexOrCallReference 1 0 0\n");
  EXPECT_EQ(produced, 0);
  // The index is an operand of + here, so it must deliver one value although the caller wanted
  // none.
  EXPECT_EQ(Expr("x(1)+1", 0), "0 varReference 3\n2 pushOne\n3 indexOrCallReference 1 0 1\n"
                               "7 pushOne\n8 plus\n");
  EXPECT_EQ(produced, 1);
}

// A function value held in a variable and called with "()" is read out of
// the variable before feval receives it.
TEST_F(ExpressionCompilerTest, EmptyCallOfAVariableDereferencesIt) {
  // The first operand of feval counts the function value together with the inputs, so a call
  // without inputs has 1, and (f)(1,2) in the next test has 3.
  EXPECT_EQ(Expr("f()"), "0 varReference 8\n2 dereference\n3 feval 1 1\n");
}

TEST_F(ExpressionCompilerTest, SeveralOutputsOfAValueCallFeval) {
  // Asked for one output, a parenthesized value compiles to indexOrCall, as (a)(1) shows above;
  // asking for two switches it to feval.
  EXPECT_EQ(Expr("(f)(1,2)", 2), "0 loadVar 8\n2 pushOne\n3 pushSmallInt 2\n5 feval 3 2\n");
  // A variable indexed for several outputs stays an index.
  EXPECT_EQ(Expr("f(1,2)", 2),
            "0 varReference 8\n2 pushOne\n3 pushSmallInt 2\n5 indexOrCallReference 2 0 2\n");
}

TEST_F(ExpressionCompilerTest, AssignmentTargets) {
  EXPECT_EQ(Expr("x", 0, false, true), "0 loadVar 3\n");
  EXPECT_EQ(targetInstruction, 0);
  // The fourth argument compiles the text as an assignment target: the base becomes
  // varReferenceCreate instead of varReference, and the last index becomes an assigning
  // instruction instead of a read.
  EXPECT_EQ(Expr("x(end+1)", 0, false, true),
            "0 varReferenceCreate 3\n2 indexEnd 0 1 1\n6 pushOne\n7 plus\n"
            "8 indexAssignSubscripts 1 0\n");
  EXPECT_EQ(targetInstruction, 0);
  EXPECT_EQ(Expr("s.a(2).b", 0, false, true),
            "0 varReferenceCreate 7\n2 getField a\n4 pushSmallInt 2\n6 indexField 1 0 b\n"
            "10 indexAssign\n");
  // The next target begins after the comma: the first one ends with 209.
  EXPECT_EQ(Expr("a,b", 0, false, true), "error 209");
  EXPECT_EQ(targetInstruction, 0);
  EXPECT_EQ(Expr("a+b", 0, false, true), "0 loadVar 0\n2 loadVar 1\n4 plus\n");
  // a+b still compiles without an error, so -1 is what tells the caller that the text is no
  // target.
  EXPECT_EQ(targetInstruction, -1);
}

TEST_F(ExpressionCompilerTest, Errors) {
  // The error depends on where reading stops. 165 means the text ended while an operand or closing
  // bracket was due, and 209 that a complete expression is followed by a stray ")" or ",". Index
  // keywords outside an index have their own errors, and matrixrow or matrixcol among three
  // subscripts gives 184. The 212 row is a name of 33 characters. The valid last row checks that a
  // compile still works after the failures.
  const Case cases[] = {
      {"", "error 165"},
      {"a+", "error 165"},
      {"(1", "error 165"},
      {"[1;2", "error 165"},
      {"f(1", "error 165"},
      {"1)", "error 209"},
      {"1,2", "error 209"},
      {"(1,2)", "error 171"},
      {"1;2", "error 172"},
      {"(1;2)", "error 172"},
      {"]", "error 174"},
      {"[1,]", "error 174"},
      {"(1]", "error 174"},
      {"{1,}", "error 175"},
      {"(1}", "error 175"},
      {"x(:", "error 176"},
      {":", "error 176"},
      {"a=b", "error 179"},
      {"!a", "error 179"},
      {"a b", "error 179"},
      {"end", "error 180"},
      {"beginning+1", "error 181"},
      {"matrixrow", "error 182"},
      {"matrixcol", "error 183"},
      {"x(1,2,matrixrow)", "error 184"},
      {"x(matrixcol,1,2)", "error 184"},
      {"x(:,:,:,:,:,:,:,:,:,:,:,:,:,:,:,:,:)", "error 29"},
      {"isdefined(1)", "error 133"},
      {"nosuchname", "error 208"},
      {"@", "error 213"},
      {"@1", "error 213"},
      {"@(x", "error 214"},
      {"abcdefghijklmnopqrstuvwxyz1234567", "error 212"},
      {"x", "0 loadVar 3\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
  // Loading a plain variable gives one value, so asking for two is refused.
  EXPECT_EQ(Expr("a", 2), "error 192");
}

TEST_F(ExpressionCompilerTest, UnrecognizedTokenNamesTheCharacter) {
  EXPECT_EQ(Expr("a#b"), "error 179");
  // Position 0 requires the message to begin with this text; whatever follows it is left open.
  EXPECT_EQ(ErrorText(kUnrecognizedToken).find("Unrecognized token '#'"), 0u)
      << ErrorText(kUnrecognizedToken);
}

TEST_F(ExpressionCompilerTest, OperatorStackOverflowIs186) {
  const int32_t saved = ctx->descCapacity;
  // Pending brackets take room on the descriptor stack, so the capacity is lowered to just above
  // the current top: one level still fits, four nested ones do not.
  ctx->descCapacity = ctx->descTop + 4 * 6;
  EXPECT_EQ(Expr("(a)"), "0 loadVar 0\n");
  EXPECT_EQ(Expr("((((a))))"), "error 186");
  // The checks above are EXPECT rather than ASSERT, so this restore runs even when one of them
  // fails.
  ctx->descCapacity = saved;
}

// A block outside code memory (on the data stack) that is full is 3.
TEST_F(ExpressionCompilerTest, FullBlockOnTheDataStackIs3) {
  const ExpressionRequest request{.text = "a+b", .end = 3,
                                  .stackWords = ctx->descBase + ctx->descTop,
                                  .stackCapacity = 60, .wanted = 1, .names = &table};
  // a+b needs five words, two for each loadVar and one for plus, so each capacity from 0 to 4 is
  // too small and the loop places the overflow at different points of the code.
  for (int32_t capacity = 0; capacity < 5; ++capacity) {
    CodeBuffer code{.ctx = ctx, .words = Words(), .capacity = capacity, .length = 0,
                    .codeMemoryStart = -1};
    int32_t position = 0;
    EXPECT_EQ(CompileExpression(ctx, request, &position, &code, nullptr, nullptr), kDataOverflow);
  }
}

TEST_F(ExpressionCompilerTest, CodeTests) {
  const int16_t one[] = {kOpPushOne};
  const int16_t zero[] = {kOpPushZero};
  const int16_t yes[] = {kOpTrue, 0};
  const int16_t no[] = {kOpFalse, 0};
  const int16_t many[] = {kOpTrue, 1};
  EXPECT_TRUE(IsConstantCondition(one, 1, true));
  EXPECT_FALSE(IsConstantCondition(one, 1, false));
  EXPECT_TRUE(IsConstantCondition(zero, 1, false));
  EXPECT_TRUE(IsConstantCondition(yes, 2, true));
  EXPECT_TRUE(IsConstantCondition(no, 2, false));
  // true with a nonzero operand does not count as a constant, unlike the same opcode with operand
  // 0.
  EXPECT_FALSE(IsConstantCondition(many, 2, true));
  // The 2 is the operand of pushSmallInt and 243 is the plus opcode; the length passed along
  // counts words, not instructions.
  const int16_t pure[] = {kOpPushOne, kOpPushSmallInt, 2, 243};
  const int16_t impure[] = {kOpPushOne, kOpStoreVar, 0};
  EXPECT_TRUE(IsSideEffectFree(pure, 4));
  EXPECT_FALSE(IsSideEffectFree(impure, 3));
  EXPECT_TRUE(YieldsOtherThanOneValue(kOpCallByFunctionId));
  EXPECT_TRUE(YieldsOtherThanOneValue(kFirstLibraryOpcode + 3));
  EXPECT_TRUE(YieldsOtherThanOneValue(73));   // size: outputs carried
  EXPECT_FALSE(YieldsOtherThanOneValue(243));  // plus: one output
  EXPECT_TRUE(YieldsOtherThanOneValue(42));    // disp: no output
  EXPECT_FALSE(YieldsOtherThanOneValue(kOpLoadVar));
  EXPECT_EQ(CountSubscripts("1,2)", 4), 2);
  // Only commas at the outer level separate subscripts: the one inside f(1,2) is skipped, and the
  // quoted ")" does not end the list, which leaves three.
  EXPECT_EQ(CountSubscripts("f(1,2),')',3)", 13), 3);
  // A quote after a name is a transpose; taken as the start of a text it would swallow the comma.
  EXPECT_EQ(CountSubscripts("a',b)", 5), 2);
  // Without a closing ")" the answer is 1, even though the text holds a comma.
  EXPECT_EQ(CountSubscripts("1,2", 3), 1);
}

}  // namespace
}  // namespace qel::test
