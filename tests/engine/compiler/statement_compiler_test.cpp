// Statements compiled to code: control structures and their jumps,
// assignments, display, declarations, the final return, and the errors of
// misplaced or unclosed constructs.
#include "engine/compiler/statement_compiler.h"

#include "engine/compiler/compile_unit.h"
#include "engine/compiler/function_table.h"
#include "engine/value/error_codes.h"
#include "tests/engine/compiler/compiler_fixture.h"

namespace qel::test {
namespace {

class StatementCompilerTest : public CompilerFixture {
 protected:
  void SetUp() override {
    CompilerFixture::SetUp();
    SetNames({"a", "b", "x", "k"});
  }
};

struct Case {
  const char* source;
  const char* expect;
};

TEST_F(StatementCompilerTest, AssignmentWithLineNumbersDisplaysTheVariable) {
  ctx->compileLineNumbers = 1;
  SetNames({});
  EXPECT_EQ(Command("x = 1 + 2"),
            "0 lineMarker -1 1\n3 pushOne\n4 pushSmallInt 2\n6 plus\n7 storeVar 0\n"
            "9 displayVar 0\n11 leaveFrame\n");
}

TEST_F(StatementCompilerTest, Statements) {
  const Case cases[] = {
      {"x = 1;", "0 pushOne\n1 storeVar 2\n3 leaveFrame\n"},
      {"x", "0 loadVar 2\n2 displayTop 2\n4 leaveFrame\n"},
      {"x + 1", "0 loadVar 2\n2 pushOne\n3 plus\n4 disp 1\n6 leaveFrame\n"},
      {"x;", "0 loadVar 2\n2 pop\n3 leaveFrame\n"},
      // A conditional that ends with a variable is not that variable.
      {"a ? x : b", "0 loadVar 0\n2 jumpIfFalse ->8\n4 loadVar 2\n6 jump ->10\n8 loadVar 1\n"
                    "10 disp 1\n12 leaveFrame\n"},
      {"[a, ~, x] = size(b)",
       "0 loadVar 1\n2 size 1 3\n5 storeVar 0\n7 displayVar 0\n9 pop\n10 storeVar 2\n"
       "12 displayVar 2\n14 leaveFrame\n"},
      {"x(2) = 3;", "0 pushSmallInt 3\n2 varReferenceCreate 2\n4 pushSmallInt 2\n"
                    "6 indexAssignSubscripts 1 0\n9 leaveFrame\n"},
      {"x.f = 1;", "0 pushOne\n1 varReferenceCreate 2\n3 getField f\n5 indexAssign\n6 leaveFrame\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Command(c.source), c.expect) << c.source;
}

// A conditional or short-circuit whose code ends with a loadVar used to be
// shown under that variable's name, whatever value it gave.
TEST_F(StatementCompilerTest, ConditionalEndingInAVariableIsNotShownUnderItsName) {
  EXPECT_EQ(Command("a || x"), "0 loadVar 0\n2 jumpKeepIfTrue ->6\n4 loadVar 2\n6 disp 1\n"
                               "8 leaveFrame\n");
  EXPECT_EQ(Command("(x)"), "0 loadVar 2\n2 displayTop 2\n4 leaveFrame\n");
}

TEST_F(StatementCompilerTest, MatrixElementsAndDeclarations) {
  const Case cases[] = {
      {"[1 -2]", "0 pushOne\n1 pushSmallInt 2\n3 uminus\n4 horzcat 2\n6 disp 1\n8 leaveFrame\n"},
      {"[1 - 2]", "0 pushOne\n1 pushSmallInt 2\n3 minus\n4 horzcat 1\n6 disp 1\n8 leaveFrame\n"},
      // "global a, b" declares a; b is the next statement, shown.
      {"global a, b", "0 declareGlobal 0 0\n3 loadVar 1\n5 displayTop 1\n7 leaveFrame\n"},
      {"global a b", "0 declareGlobal 0 0\n3 declareGlobal 1 0\n6 leaveFrame\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Command(c.source), c.expect) << c.source;
}

// x = [x, y] reads x through a reference, for the interpreter to append y
// in x's block; only when y cannot assign x and x is the bare first element.
TEST_F(StatementCompilerTest, AppendToItselfTakesAReference) {
  const Case cases[] = {
      {"x = [x, a + 1];", "0 varReference 2\n2 loadVar 0\n4 pushOne\n5 plus\n6 horzcat 2\n"
                          "8 storeVar 2\n10 leaveFrame\n"},
      {"x = [x, x]", "0 varReference 2\n2 loadVar 2\n4 horzcat 2\n6 storeVar 2\n"
                     "8 displayVar 2\n10 leaveFrame\n"},
      // Another target, more elements, another first element, a call by name.
      {"a = [x, b];", "0 loadVar 2\n2 loadVar 1\n4 horzcat 2\n6 storeVar 0\n8 leaveFrame\n"},
      {"x = [x, a, b];",
       "0 loadVar 2\n2 loadVar 0\n4 loadVar 1\n6 horzcat 3\n8 storeVar 2\n10 leaveFrame\n"},
      {"x = [x + 1, a];",
       "0 loadVar 2\n2 pushOne\n3 plus\n4 loadVar 0\n6 horzcat 2\n8 storeVar 2\n10 leaveFrame\n"},
      {"x = [x; a];", "0 loadVar 2\n2 horzcat 1\n4 loadVar 0\n6 horzcat 1\n8 vertcat 2\n"
                      "10 storeVar 2\n12 leaveFrame\n"},
      {"x = [x, eval('a')];",
       "0 loadVar 2\n2 pushText8 'a'\n5 eval 1\n7 horzcat 2\n9 storeVar 2\n11 leaveFrame\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Command(c.source), c.expect) << c.source;
}

TEST_F(StatementCompilerTest, ControlStructures) {
  const Case cases[] = {
      {"if a, x = 1; elseif b, x = 2; else, x = 3; end",
       "0 loadVar 0\n2 jumpIfFalse ->9\n4 pushOne\n5 storeVar 2\n7 jump ->23\n"
       "9 loadVar 1\n11 jumpIfFalse ->19\n13 pushSmallInt 2\n15 storeVar 2\n17 jump ->23\n"
       "19 pushSmallInt 3\n21 storeVar 2\n23 leaveFrame\n"},
      {"for k = a, x = k; end",
       "0 loadVar 0\n2 loopStep ->12\n4 storeVar 3\n6 loadVar 3\n8 storeVar 2\n10 jump ->2\n"
       "12 pop\n13 leaveFrame\n"},
      {"while a\n if b, break, end\n x = 1;\nend",
       "0 loadVar 0\n2 jumpIfFalse ->15\n4 loadVar 1\n6 jumpIfFalse ->10\n8 jump ->15\n"
       "10 pushOne\n11 storeVar 2\n13 jump ->0\n15 leaveFrame\n"},
      // Leaving a switch by continue drops its value first.
      {"for k = 1:3\n switch k\n case 1\n continue\n end\nend",
       "0 pushOne\n1 pushSmallInt 3\n3 prepareRange 2\n5 loopStepRange ->24\n7 storeVar 3\n"
       "9 loadVar 3\n11 jump ->15\n13 jump ->21\n15 pushOne\n16 caseTest ->21\n18 pop\n"
       "19 jump ->5\n21 pop\n22 jump ->5\n24 pop\n25 leaveFrame\n"},
      {"repeat\n if a, continue; end\n x = 1;\nuntil b",
       "0 loadVar 0\n2 jumpIfFalse ->6\n4 jump ->9\n6 pushOne\n7 storeVar 2\n9 loadVar 1\n"
       "11 jumpIfFalse ->0\n13 leaveFrame\n"},
      // Breaking out of a try inside a loop restores the handler outside it.
      {"try\n while a\n try\n break\n end\n end\ncatch\nend",
       "0 tryBlock ->25 0\n3 loadVar 0\n5 jumpIfFalse ->20\n7 tryBlock ->15 0\n"
       "10 tryBlock ->25 0\n13 jump ->20\n15 tryBlock ->25 0\n18 jump ->3\n20 tryBlock none 0\n"
       "23 jump ->28\n25 tryBlock none 0\n28 leaveFrame\n"},
      // The handler keeps the for loop's value on the stack.
      {"for k = 1:2\n try\n x = 1;\n catch err\n end\nend",
       "0 pushOne\n1 pushSmallInt 2\n3 prepareRange 2\n5 loopStepRange ->28\n7 storeVar 3\n"
       "9 tryBlock ->20 1\n12 pushOne\n13 storeVar 2\n15 tryBlock none 0\n18 jump ->26\n"
       "20 tryBlock none 0\n23 pushCaughtError\n24 storeVar 4\n26 jump ->5\n28 pop\n"
       "29 leaveFrame\n"},
      {"try, x = 1; catch ~, end",
       "0 tryBlock ->11 0\n3 pushOne\n4 storeVar 2\n6 tryBlock none 0\n9 jump ->14\n"
       "11 tryBlock none 0\n14 leaveFrame\n"},
      // A case after otherwise is never tested.
      {"switch a\n otherwise\n x = 1;\n case 2\n x = 2;\nend",
       "0 loadVar 0\n2 jump ->6\n4 jump ->19\n6 pushOne\n7 storeVar 2\n9 jump ->19\n"
       "11 pushSmallInt 2\n13 caseTest ->19\n15 pushSmallInt 2\n17 storeVar 2\n19 pop\n"
       "20 leaveFrame\n"},
      {"spmd\n x = 1;\nend", "0 pushOne\n1 storeVar 2\n3 leaveFrame\n"},
      {"return", "0 leaveFrame\n1 leaveFrame\n"},
      {"global a b", "0 declareGlobal 0 0\n3 declareGlobal 1 0\n6 leaveFrame\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Command(c.source), c.expect) << c.source;
}

TEST_F(StatementCompilerTest, ConstantConditions) {
  const Case cases[] = {
      {"if 0, x = 1; end", "0 jump ->5\n2 pushOne\n3 storeVar 2\n5 leaveFrame\n"},
      {"if 1, x = 1; end", "0 jumpNever ->5\n2 pushOne\n3 storeVar 2\n5 leaveFrame\n"},
      {"if true, x = 1; end", "0 jumpNever ->5\n2 pushOne\n3 storeVar 2\n5 leaveFrame\n"},
      {"while 1, x = 1; end", "0 jumpNever ->7\n2 pushOne\n3 storeVar 2\n5 jump ->0\n7 leaveFrame\n"},
      {"repeat, x = 1; until 0", "0 pushOne\n1 storeVar 2\n3 jump ->0\n5 leaveFrame\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Command(c.source), c.expect) << c.source;
  ctx->optimizationLevel = 0;
  EXPECT_EQ(Command("if 0, x = 1; end"),
            "0 pushZero\n1 jumpIfFalse ->6\n3 pushOne\n4 storeVar 2\n6 leaveFrame\n");
}

TEST_F(StatementCompilerTest, AnsMode) {
  SetNames({"ans", "x"});
  EXPECT_EQ(Command("x + 1", 0, true), "0 loadVar 1\n2 pushOne\n3 plus\n4 displayStoreVar 0\n6 leaveFrame\n");
  EXPECT_EQ(Command("x + 1;", 0, true), "0 loadVar 1\n2 pushOne\n3 plus\n4 storeVar 0\n6 leaveFrame\n");
  // Without "ans" as the first name the mode has no effect.
  SetNames({"x"});
  EXPECT_EQ(Command("x + 1", 0, true), "0 loadVar 0\n2 pushOne\n3 plus\n4 disp 1\n6 leaveFrame\n");
}

TEST_F(StatementCompilerTest, UnusedPureStatementIsDroppedAtLevelFour) {
  ctx->compileLineNumbers = 1;
  ctx->optimizationLevel = 4;
  EXPECT_EQ(Command("1 + 2;\nx = 1;"), "0 lineMarker -1 2\n3 pushOne\n4 storeVar 2\n6 leaveFrame\n");
  ctx->optimizationLevel = 3;
  EXPECT_EQ(Command("1 + 2;"), "0 lineMarker -1 1\n3 pushOne\n4 pushSmallInt 2\n6 plus\n7 pop\n"
                                "8 leaveFrame\n");
}

TEST_F(StatementCompilerTest, LineMarkers) {
  ctx->compileLineNumbers = 1;
  EXPECT_EQ(Command("while a\n  x = 1;\nend"),
            "0 lineMarker -1 1\n3 loadVar 0\n5 jumpIfFalse ->18\n7 lineMarker -1 2\n10 pushOne\n"
            "11 storeVar 2\n13 lineMarker -1 3\n16 jump ->0\n18 leaveFrame\n");
}

TEST_F(StatementCompilerTest, ExpressionMode) {
  EXPECT_EQ(Command("size(a)", 2), "0 loadVar 0\n2 size 1 2\n5 leaveFrame\n");
  EXPECT_EQ(Command("a", 2), "error 192");
  EXPECT_EQ(Command("x = 1", 1), "error 210");
  EXPECT_EQ(Command("", 1), "error 165");
  int32_t count = -1;
  const std::string text = "1, a; size(b)";
  CompileUnitArgs args{.text = text.data(),
                       .length = static_cast<int32_t>(text.size()),
                       .block = Words(),
                       .capacity = kBlockWords,
                       .callerNames = &table,
                       .kind = kUnitCommand,
                       .nargout = 1,
                       .valueCount = &count};
  int32_t length = 0;
  ASSERT_EQ(CompileUnit(ctx, args, &length), kUnexpectedStatement);  // "a;" is silent
  const std::string values = "1, a, size(b)";
  args.text = values.data();
  args.length = static_cast<int32_t>(values.size());
  ASSERT_EQ(CompileUnit(ctx, args, &length), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Listing(Words(), length), "0 pushOne\n1 loadVar 0\n3 loadVar 1\n5 size 1 1\n"
                                      "8 leaveFrame\n");
}

TEST_F(StatementCompilerTest, MisplacedConstructs) {
  const Case cases[] = {
      {"end", "error 197"},
      {"repeat, x = 1; end", "error 197"},
      {"else", "error 198"},
      {"if a, else, else, end", "error 198"},
      {"elseif a", "error 198"},
      {"case 1", "error 199"},
      {"if a, otherwise, end", "error 199"},
      {"catch", "error 200"},
      {"try, catch, catch, end", "error 200"},
      {"break", "error 201"},
      {"if a, continue, end", "error 201"},
      {"until a", "error 202"},
      {"parfor k = 1:2, break, end", "error 203"},
      {"spmd, break, end", "error 203"},
      {"if a", "error 196"},
      {"repeat, x = 1", "error 196"},
      {"a + b = 1", "error 219"},
      {"for x(1) = 1:3, end", "error 220"},
      {"try, catch x(1), end", "error 221"},
  };
  for (const Case& c : cases) EXPECT_EQ(Command(c.source), c.expect) << c.source;
}

TEST_F(StatementCompilerTest, UnclosedRepeatNamesItsKeywordAndLine) {
  ctx->compileLineNumbers = 1;
  EXPECT_EQ(Command("x = 1;\nrepeat\n  x = x + 1;\n"), "error 196");
  EXPECT_EQ(ErrorText(kUnboundedConstruct).find("Unbounded language construct 'repeat'"), 0u)
      << ErrorText(kUnboundedConstruct);
}

// A control area that a deep recursion left small asks for a larger
// descriptor stack; nesting that fills the room every compile is sure of
// is 190. (A compile deep in a recursion gave 190 or 186 where the host
// could have grown.)
TEST_F(StatementCompilerTest, NestingBeyondASmallControlAreaAsksForRoom) {
  const int32_t saved = ctx->descCapacity;
  ctx->descCapacity = ctx->descTop + 3 * kControlEntryWords;
  EXPECT_EQ(Command("spmd, spmd, spmd, end, end, end"), "0 leaveFrame\n");
  EXPECT_EQ(Command("spmd, spmd, spmd, spmd, end, end, end, end"), "error 1");
  ASSERT_GE(saved, ctx->descTop + kCompileStackWords);
  ctx->descCapacity = ctx->descTop + kCompileStackWords;
  std::string deep;
  for (int32_t i = 0; i <= kCompileStackWords / kControlEntryWords; ++i) deep += "spmd, ";
  for (int32_t i = 0; i <= kCompileStackWords / kControlEntryWords; ++i) deep += "end, ";
  EXPECT_EQ(Command(deep), "error 190");
  ctx->descCapacity = saved;
}

// Forward jumps and chain links used to wrap past 16 bits and corrupt the
// code; every offset and link is checked. Blocks longer than a jump reaches
// compile (they failed with 185): their jumps go through relay islands left
// between the statements; an island is a jump past it, a jumpNever, and
// slots. One statement that a jump must pass whole (no island inside it)
// still gives 185, never a wrapped offset.
TEST_F(StatementCompilerTest, JumpsBeyondSixteenBitsGoThroughRelayIslands) {
  std::string body;
  for (int i = 0; i < 11000; ++i) body += "x = 1;\n";  // 3 words each
  for (const std::string& text :
       {"if a\n" + body + "end", "while a\n" + body + "end", "for k = 1:2\n" + body + "end",
        "switch a\ncase 1\n" + body + "case 2\nend", "try\n" + body + "end",
        "if a\nx = 2;\nelse\n" + body + "end"}) {
    const std::string listing = Command(text);
    EXPECT_EQ(listing.find("error"), std::string::npos) << text.substr(0, 20) << listing.substr(0, 40);
  }
  // The if's jump goes to a slot within its reach (the block ends 33,000
  // words on).
  const std::string listing = Command("if a\n" + body + "end");
  ASSERT_EQ(listing.substr(0, 28), "0 loadVar 0\n2 jumpIfFalse ->");
  EXPECT_LT(std::stoi(listing.substr(28)), 32772);
  // Just below the limit the jump goes straight to the end.
  std::string shorter;
  for (int i = 0; i < 10000; ++i) shorter += "x = 1;\n";
  EXPECT_EQ(Command("if a\n" + shorter + "end").substr(0, 30), "0 loadVar 0\n2 jumpIfFalse ->30");
  std::string sum = "x = 1";
  for (int i = 0; i < 20000; ++i) sum += " + 1";
  EXPECT_EQ(Command("if a\n" + sum + ";\nend"), "error 185");
}

TEST_F(StatementCompilerTest, GlobalAndPersistentRecords) {
  ctx->compileLineNumbers = 1;
  const int32_t before = ctx->recordsUsed;
  EXPECT_EQ(Command("global g;"), "0 lineMarker -1 1\n3 declareGlobal 4 0\n6 leaveFrame\n");
  EXPECT_EQ(Command("global g;"), "0 lineMarker -1 1\n3 declareGlobal 4 0\n6 leaveFrame\n");
  ASSERT_EQ(ctx->recordsUsed, before + 1);  // the record is reused
  const FunctionRecord& global = *FunctionRecordAt(ctx, before);
  EXPECT_TRUE(IsGlobalVarRecord(global));
  EXPECT_EQ(GlobalVarBlock(global), kNoVariableBlock);
  EXPECT_EQ(GlobalVarOwner(global), kOwnerGlobal);
  EXPECT_NE(Function("function f\npersistent p"), "");
  const FunctionRecord& persistent = *FunctionRecordAt(ctx, ctx->recordsUsed - 1);
  EXPECT_TRUE(IsGlobalVarRecord(persistent));
  EXPECT_EQ(GlobalVarOwner(persistent), ctx->recordsUsed - 2);  // owned by the function f
}

}  // namespace
}  // namespace qel::test
