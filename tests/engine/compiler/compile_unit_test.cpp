// Whole units: the kinds of CompileUnit, dropping names, and functions
// compiled into code memory.
#include "engine/compiler/compile_unit.h"

#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/value/error_codes.h"
#include "tests/engine/compiler/compiler_fixture.h"

namespace qel::test {
namespace {

// Compiles whole source texts and checks the exact words that come out, through their disassembly,
// or the error code. Compile hands a text to CompileUnit with the fixture's block and name table,
// and Block then lists that same block with its header, so Block must follow a successful Compile
// and take the length it gave. The later tests leave the block aside: they declare a function
// record, compile into the engine's code memory and find the result through the record's code
// offset, where 0 stands for no code yet.
class CompileUnitTest : public CompilerFixture {
 protected:
  int Compile(const std::string& text, int32_t kind, int32_t nargout, int32_t capacity,
              int32_t* length) {
    CompileUnitArgs args{.text = text.data(),
                         .length = static_cast<int32_t>(text.size()),
                         .block = Words(),
                         .capacity = capacity,
                         .callerNames = &table,
                         .kind = kind,
                         .firstLine = 7,
                         .nargout = nargout};
    return CompileUnit(ctx, args, length);
  }

  std::string Block(int32_t length) {
    std::vector<char> text(1 << 16);
    DisassembleBlock(ctx, Words(), length, text.data(), static_cast<int32_t>(text.size()));
    return text.data();
  }
};

TEST_F(CompileUnitTest, ExpressionUnitHasAHeaderAndNoNames) {
  int32_t length = 0;
  ASSERT_EQ(Compile("1 + 2", kUnitExpression, 1, kBlockWords, &length), 0);
  EXPECT_EQ(Block(length), "header flags=16 names=0 nargin=0 nargout=1 line=7\ninputs\nnames\n"
                           "0 pushOne\n1 pushSmallInt 2\n3 plus\n4 leaveFrame\n");
  ASSERT_EQ(Compile("", kUnitExpression, 0, kBlockWords, &length), 0);
  // Five header words and one leaveFrame: an empty text is still a complete unit.
  EXPECT_EQ(length, 6);
  // Four words cannot hold even the five-word header. An expression unit reports this as
  // kCodeOverflow, while a command unit reports kDataOverflow.
  EXPECT_EQ(Compile("1", kUnitExpression, 1, 4, &length), kCodeOverflow);
}

TEST_F(CompileUnitTest, InlineUnit) {
  int32_t length = 0;
  ASSERT_EQ(Compile("function y=f(x);y=x+1;", kUnitInline, 0, kBlockWords, &length), 0);
  // Outputs take the first slots and inputs follow, so y is slot 0 and x is slot 1; the "inputs"
  // line lists slot numbers, not a count.
  EXPECT_EQ(Block(length), "header flags=0 names=2 nargin=1 nargout=1 line=7\ninputs 1\nnames y x\n"
                           "0 loadVar 1\n2 pushOne\n3 plus\n4 storeVar 0\n6 returnFromCall\n");
}

// Units long enough to have their names indexed while they compile: names
// that are prefixes of each other and names of 32 characters find their own
// slots, and the word a header took back (a function's name, which is no
// output) is no variable.
TEST_F(CompileUnitTest, IndexedNamesFindTheirOwnSlots) {
  const std::string longest(32, 'q');
  // The name ab is both an output and an input and must share one slot, which gives a 0, ab 1 and
  // abc 2. The long comment only adds length to the unit.
  std::string text = "function [a, ab] = f(ab, abc)  % " + std::string(200, '.') + "\n";
  text += "abcd = abc; " + longest + " = abcd; a = " + longest + ";\n";
  for (int k = 0; k < 70; ++k) text += "t" + std::to_string(k) + " = ab;\n";
  const std::string other = longest.substr(0, 31) + "x";
  text += other + " = t69; a = " + other + " + " + longest + ";\n";
  int32_t length = 0;
  ASSERT_EQ(Compile(text, kUnitInline, 0, kBlockWords, &length), 0);
  const std::string block = Block(length);
  // Slots go on in order of first appearance: abcd is 3, the 32-character name 4, and t0 to t69
  // take 5 to 74.
  EXPECT_NE(block.find("inputs 1 2\nnames a ab abc abcd " + longest + " t0 t1 "), std::string::npos)
      << block.substr(0, 300);
  // The first three assignments read slots 2, 3 and 4 and write 3, 4 and 0. The last pair is t0 =
  // ab, a load of slot 1 and a store to slot 5.
  EXPECT_NE(block.find("0 loadVar 2\n2 storeVar 3\n4 loadVar 3\n6 storeVar 4\n"
                       "8 loadVar 4\n10 storeVar 0\n12 loadVar 1\n14 storeVar 5\n"),
            std::string::npos)
      << block.substr(0, 600);
  // A name one character off the longest is a new one.
  EXPECT_NE(block.find(" t69 " + other + "\n"), std::string::npos);
  // The closing line reads t69 from slot 74, stores it in the new slot 75 and reads that back. A
  // lookup that compared only 31 characters would give slot 4 instead of 75.
  EXPECT_NE(block.find(" loadVar 74\n"), std::string::npos);
  EXPECT_NE(block.find(" storeVar 75\n"), std::string::npos);
  EXPECT_NE(block.find(" loadVar 75\n"), std::string::npos);

  const std::string named = "function f(x)  % " + std::string(200, '.') + "\ny = f;\n";
  // With no output declared, f must not be left behind as a variable, so reading it is an unknown
  // function.
  EXPECT_EQ(Compile(named, kUnitInline, 0, kBlockWords, &length), kUnknownFun);
}

TEST_F(CompileUnitTest, DroppedNamesLeaveTheInstructions) {
  // The header still counts two names although none are listed, because the slots are needed even
  // without their texts.
  EXPECT_EQ(Function("function y = f(x)\ny = x;", true),
            "header flags=16 names=2 nargin=1 nargout=1 line=1\ninputs 1\nnames\n"
            "0 loadVar 1\n2 storeVar 0\n4 returnFromCall\n");
  // Header, one input word and five instruction words. Keeping the two names would add 16 words
  // for each.
  EXPECT_EQ(codeLength, 5 + 1 + 5);
}

// A command's block lies on the data stack: a full one is 3, the code the
// host grows the data stack for (6, code memory, would never mend it).
TEST_F(CompileUnitTest, RunningOutOfRoomOnTheDataStackIs3) {
  int32_t length = 0;
  const std::string text = "x = 1; y = 2; z = 3;";
  // The first statement takes 3 words and the second 4, so the code passes 6 words in the second
  // statement.
  EXPECT_EQ(Compile(text, kUnitCommand, 0, 6, &length), kDataOverflow);
  // The final leaveFrame is emitted with two free words.
  EXPECT_EQ(Compile(text, kUnitCommand, 0, 12, &length), kDataOverflow);
  // The statements take 3 + 4 + 4 = 11 words and leaveFrame one more, 12 in all. Since two words
  // must be free at word 11, the smallest capacity that works is 13, one more than the length. A
  // command unit has no header to add.
  ASSERT_EQ(Compile(text, kUnitCommand, 0, 13, &length), 0);
  EXPECT_EQ(length, 12);
}

TEST_F(CompileUnitTest, SourceLocationIsResetOnSuccessAndKeptOnError) {
  // A stale value, so that the reset to -1 below can be seen.
  ctx->errorFunction = 5;
  int32_t length = 0;
  ASSERT_EQ(Compile("x = 1;\ny = 2;", kUnitCommand, 0, kBlockWords, &length), 0);
  EXPECT_EQ(ctx->errorFunction, -1);
  EXPECT_EQ(ctx->errorLine, 0);
  EXPECT_EQ(Compile("x = 1;\ny = 2;\nz = (3", kUnitCommand, 0, kBlockWords, &length),
            kIncompleteExpr);
  EXPECT_EQ(ctx->errorLine, 9);  // the unit starts on line 7
  EXPECT_EQ(Compile("x = 1;\n\ny = 1 2", kUnitCommand, 0, kBlockWords, &length), kSyntaxErr);
  // Empty lines count too: the faulty statement is on the third line of the text, 7 + 2.
  EXPECT_EQ(ctx->errorLine, 9);
}

TEST_F(CompileUnitTest, FunctionsCompileIntoCodeMemory) {
  const std::string first = "function y = f(x)\ny = 2 * x;";
  ASSERT_EQ(DeclareAndCompileFunction(ctx, "f", nullptr, 0, first.data(),
                                      static_cast<int32_t>(first.size()), 1, false),
            0);
  // The function just declared is the newest record, so this index must be taken before anything
  // else is declared.
  const int32_t f = ctx->recordsUsed - 1;
  const int32_t offset = FunctionCodeOffset(*FunctionRecordAt(ctx, f));
  EXPECT_GT(offset, 0);
  // Both the start of the block and the used count are kept at multiples of 4 words, which is 8
  // bytes.
  EXPECT_EQ(offset % 4, 0);
  EXPECT_EQ(ctx->codeWordsUsed % 4, 0);
  std::vector<char> text(4096);
  DisassembleBlock(ctx, ctx->codeBase + offset, ctx->codeWordsUsed - offset, text.data(), 4096);
  const std::string expected =
      "header flags=0 names=2 nargin=1 nargout=1 line=1\ninputs 1\nnames y x\n"
      "0 pushSmallInt 2\n2 loadVar 1\n4 mtimes\n5 storeVar 0\n7 returnFromCall\n";
  // Only the start is compared, because the used count includes rounding. The block has 5 + 1 + 32
  // + 8 = 46 words and is rounded up to 48, so two words that are not part of it may be listed at
  // the end.
  EXPECT_EQ(std::string(text.data()).substr(0, expected.size()), expected);

  // A second function calls the first by its record.
  const std::string second = "function z = g(a)\nz = f(a) + 1;";
  ASSERT_EQ(DeclareAndCompileFunction(ctx, "g", nullptr, 0, second.data(),
                                      static_cast<int32_t>(second.size()), 1, true),
            0);
  const int32_t g = ctx->recordsUsed - 1;
  const int16_t* block = ctx->codeBase + FunctionCodeOffset(*FunctionRecordAt(ctx, g));
  // The true passed last when g was compiled shows up as this header flag; f was compiled with
  // false and has flags=0.
  EXPECT_EQ(block[0] & kBlockFlagSandboxed, kBlockFlagSandboxed);
  // The instructions start after 5 header words, 1 input word and 2 names of 16 words each. The
  // call takes four words, the opcode and three operands, and the listing shows the record number
  // as the name f.
  EXPECT_EQ(Listing(block + 5 + 1 + 32, 11),
            "0 loadVar 1\n2 callByFunctionId f 1 1\n6 pushOne\n7 plus\n8 storeVar 0\n"
            "10 returnFromCall\n");

  // Compiling again is refused and leaves the code.
  const int32_t used = ctx->codeWordsUsed;
  EXPECT_EQ(CompileFunction(ctx, f, first.data(), static_cast<int32_t>(first.size()), false, 1,
                            false),
            kFunAlreadyDefined);
  // Position 0 means the message has to begin with these words; more text may follow them.
  EXPECT_EQ(ErrorText(kFunAlreadyDefined).find("Attempt to redefine function 'f'"), 0u)
      << ErrorText(kFunAlreadyDefined);
  EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, f)), offset);
  EXPECT_EQ(ctx->codeWordsUsed, used);
}

TEST_F(CompileUnitTest, FailedCompileLeavesTheFunctionDeclared) {
  int32_t record = 0;
  ASSERT_EQ(DeclareFunction(ctx, "h", -1, nullptr, -1, 0, false, false, 0, &record), 0);
  const int32_t used = ctx->codeWordsUsed;
  const std::string bad = "function h\nx = (";
  EXPECT_EQ(CompileFunction(ctx, record, bad.data(), static_cast<int32_t>(bad.size()), false, 1,
                            false),
            kIncompleteExpr);
  // The offset is written only for a finished compile, so the record stays at 0 and the function
  // counts as declared but not defined.
  EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, record)), 0);
  EXPECT_LE(ctx->codeWordsUsed - used, 3);  // at most rounded up to 4 words
  // A null text gives the error of an undefined function and does not compile as an empty body.
  EXPECT_EQ(CompileFunction(ctx, record, nullptr, 0, false, 1, false), kUndefFunOrVar);
  EXPECT_EQ(ErrorText(kUndefFunOrVar).find("Undefined function or variable 'h'"), 0u)
      << ErrorText(kUndefFunOrVar);
}

TEST_F(CompileUnitTest, BlockStopsBeforeTheSymbolPool) {
  // With little code memory left, names interned while compiling must not
  // overwrite the block being written: the compile fails with 6 instead.
  int32_t record = 0;
  ASSERT_EQ(DeclareFunction(ctx, "big", -1, nullptr, -1, 0, false, false, 0, &record), 0);
  std::string body = "function big\n";
  // Each statement brings in a new field name, so the pool grows while the block grows.
  for (int i = 0; i < 400; ++i) body += "s.field" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  const int32_t saved = ctx->codeSize;
  // The pool size is held as a negative number. It is negated and halved, rounding up, so -101
  // would count as 51 words; about 4000 words then remain for the block and the new names
  // together.
  ctx->codeSize = ctx->codeWordsUsed + 4000 + (-ctx->poolSize + 1) / 2;
  // EXPECT lets the test go on after a failure, so codeSize is put back either way.
  EXPECT_EQ(CompileFunction(ctx, record, body.data(), static_cast<int32_t>(body.size()), false, 1,
                            false),
            kCodeOverflow);
  ctx->codeSize = saved;
}

TEST_F(CompileUnitTest, LargeSourceCompiles) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += "if x > " + std::to_string(i) + "\n  y = [x, " + std::to_string(i) +
            "; 1 2] * 3 + f(x);\nend\n";
  }
  // With f known as a variable, f(x) is an index and needs no function record.
  SetNames({"x", "y", "f"});
  int32_t length = 0;
  ASSERT_EQ(Compile(text, kUnitCommand, 0, kBlockWords, &length), 0);
  // More than 60000 words, well past the 32767 that one signed 16-bit word can hold, yet within
  // the block's 131072.
  EXPECT_GT(length, 3000 * 20);
}

}  // namespace
}  // namespace qel::test
