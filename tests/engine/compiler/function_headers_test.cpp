// Function and constant headers, directives, the name table and the
// statement records of the pre-pass, seen through compiled blocks.
#include "engine/compiler/function_headers.h"

#include "engine/value/error_codes.h"
#include "tests/engine/compiler/compiler_fixture.h"

namespace qel::test {
namespace {

// Compiles short source texts into blocks and compares each block's listing, or an "error N" text,
// with an expected string. Most tests go through Function, whose listing includes the header,
// input slots and names, or Command, which lists instructions alone. Two tests call CompileUnit
// directly to set its arguments themselves, and one drives FindOrAddLocalName on a small table of
// its own. The fixture's name table keeps its entries from one Command to the next within a test,
// so the slot numbers expected later depend on the commands before them.
class FunctionHeadersTest : public CompilerFixture {};

// The expected text is compared whole, so a row pins the word offset of every instruction and the
// order of the names as well as the code itself.
struct Case {
  const char* source;
  const char* expect;
};

// Slots are handed out to outputs first, then inputs, then other variables in order of appearance.
// The inputs line lists the slot of each parameter. An ignored input `~` counts in nargin and is
// listed as -1 but takes no name, while an ignored output `~` is left out of nargout.
TEST_F(FunctionHeadersTest, Headers) {
  // In the first row y takes slot 0 and x slot 1, so inputs is 1. loadVar and storeVar each take
  // two words, which puts storeVar at 2 and returnFromCall at 4. The flags are 1 with varargin, 4
  // with varargout and 8 for a define.
  const Case cases[] = {
      {"function y = f(x)\ny = x;",
       "header flags=0 names=2 nargin=1 nargout=1 line=1\ninputs 1\nnames y x\n"
       "0 loadVar 1\n2 storeVar 0\n4 returnFromCall\n"},
      {"function [a, b] = f(x, varargin)",
       "header flags=1 names=4 nargin=2 nargout=2 line=1\ninputs 2 3\nnames a b x varargin\n"
       "0 returnFromCall\n"},
      {"function (a b) = f()",
       "header flags=0 names=2 nargin=0 nargout=2 line=1\ninputs\nnames a b\n0 returnFromCall\n"},
      {"function varargout = f(a)",
       "header flags=4 names=2 nargin=1 nargout=1 line=1\ninputs 1\nnames varargout a\n"
       "0 returnFromCall\n"},
      {"function f", "header flags=0 names=0 nargin=0 nargout=0 line=1\ninputs\nnames\n"
                     "0 returnFromCall\n"},
      {"function y = f", "header flags=0 names=1 nargin=0 nargout=1 line=1\ninputs\nnames y\n"
                         "0 returnFromCall\n"},
      {"function f(~, x)",
       "header flags=0 names=1 nargin=2 nargout=0 line=1\ninputs -1 0\nnames x\n0 returnFromCall\n"},
      {"function y = f(y)",  // an input named like an output shares its slot
       "header flags=0 names=1 nargin=1 nargout=1 line=1\ninputs 0\nnames y\n0 returnFromCall\n"},
      {"function [~, b] = f()",
       "header flags=0 names=1 nargin=0 nargout=1 line=1\ninputs\nnames b\n0 returnFromCall\n"},
      {"function y = Point::norm(p)",
       "header flags=0 names=2 nargin=1 nargout=1 line=1\ninputs 1\nnames y p\n0 returnFromCall\n"},
      {"private function f(a)\n b = a; c = b;",
       "header flags=0 names=3 nargin=1 nargout=0 line=1\ninputs 0\nnames a b c\n"
       "0 loadVar 0\n2 storeVar 1\n4 loadVar 1\n6 storeVar 2\n8 returnFromCall\n"},
      {"define c = 2", "header flags=8 names=0 nargin=0 nargout=0 line=1\ninputs\nnames\n"
                       "0 pushSmallInt 2\n2 leaveFrame\n"},
  };
  // The source is printed on a mismatch because the rows share one assertion, and the loop goes on
  // to the remaining rows.
  for (const Case& c : cases) EXPECT_EQ(Function(c.source), c.expect) << c.source;
}

// A default is compiled into the start of the body as a guarded assignment: the parameter is
// tested, and the expression is evaluated only when the caller left it out.
TEST_F(FunctionHeadersTest, DefaultValueIsAssignedWhenNotPassed) {
  // b has slot 2. If it was passed, isdefined followed by not gives false, and the jump goes to
  // word 13, past the store at 11. Otherwise max(1, 2) is stored in slot 2 first. Either way the
  // body starts at 13 with b set.
  EXPECT_EQ(Function("function y = f(a, b = max(1, 2))\ny = a + b;"),
            "header flags=0 names=3 nargin=2 nargout=1 line=1\ninputs 1 2\nnames y a b\n"
            "0 isdefined 2\n2 not\n3 jumpIfFalse ->13\n"
            "5 pushOne\n6 pushSmallInt 2\n8 max 2 1\n11 storeVar 2\n"
            "13 loadVar 1\n15 loadVar 2\n17 plus\n18 storeVar 0\n20 returnFromCall\n");
}

TEST_F(FunctionHeadersTest, HeaderErrors) {
  // A name repeated within one list is error 204, although an input may share its name with an
  // output. varargin anywhere but as the last input gives 155, and varargout anywhere but as the
  // last output gives 156. Text that does not begin with a header gives 218, even when it is
  // empty.
  const Case cases[] = {
      {"function", "error 152"},
      {"function\nx = 1", "error 152"},
      {"function [a, a] = f()", "error 204"},
      {"function y = f(a, a)", "error 204"},
      {"function y = f(varargin, b)", "error 155"},
      {"function varargin = f()", "error 155"},
      {"function [varargout, b] = f()", "error 156"},
      {"function f(varargout)", "error 156"},
      {"function y = f(x", "error 153"},
      {"function y = f x", "error 153"},
      {"function y = ", "error 153"},
      {"function y = 1f(x)", "error 153"},
      {"function [a, b] f(x)", "error 153"},
      {"x = 1\nfunction f", "error 218"},
      {"x = 1", "error 218"},
      {"", "error 218"},
      {"function f\nfunction g", "error 215"},
      {"function f\ndefine c = 1", "error 217"},
      {"define", "error 154"},
      {"define c", "error 154"},
      {"define 1 = 2", "error 154"},
      {"function f\ninclude lib", "error 160"},
      {"function f\nx = (1", "error 165"},
      {"function f\nfor k = 1", "error 196"},
      {"function f\nfor k", "error 166"},
      {"function f\nparfor k", "error 167"},
      {"function f\nif", "error 163"},
      {"function f\nif, x = 1, end", "error 163"},
      {"function f\nend x", "error 164"},
      {"function f\nbreak 2", "error 164"},
      {"function f\nglobal a 1", "error 179"},
  };
  for (const Case& c : cases) EXPECT_EQ(Function(c.source), c.expect) << c.source;
}

// With stopAtNextHeader a second header closes the unit quietly, where the same layout in
// HeaderErrors gives error 215. This lets one text hold several functions that are compiled one at
// a time.
TEST_F(FunctionHeadersTest, NextHeaderEndsTheUnitOfAFile) {
  // The arguments point into this string, so it has to stay alive and unchanged until CompileUnit
  // returns. Its last line lies beyond the second header and must leave no trace in the block.
  const std::string text = "function y = f\ny = 1;\nfunction g\nundefined_thing";
  int32_t record = 0;
  // The record has to exist before the compile, because its index is passed as the unit's kind,
  // the field that holds kUnitExpression for a bare expression.
  ASSERT_EQ(DeclareFunction(ctx, "f", -1, nullptr, -1, 0, false, false, 0, &record), 0);
  CompileUnitArgs args{.text = text.data(),
                       .length = static_cast<int32_t>(text.size()),
                       .stopAtNextHeader = true,
                       .block = Words(),
                       .capacity = kBlockWords,
                       .kind = record};
  int32_t length = 0;
  ASSERT_EQ(CompileUnit(ctx, args, &length), 0);
  // The listing starts 21 words into the block, and the same 21 are taken off the length. Both
  // numbers have to change together if what precedes the instructions changes size.
  EXPECT_EQ(Listing(Words() + 5 + 16, length - 21), "0 pushOne\n1 storeVar 0\n3 returnFromCall\n");
}

TEST_F(FunctionHeadersTest, EndfunctionEndsTheUnit) {
  // The open parenthesis after endfunction would be a syntax error if it were compiled, so a clean
  // listing proves that the rest of the text is not read as code.
  EXPECT_EQ(Function("function f\nendfunction\nthis is not compiled ("),
            "header flags=0 names=0 nargin=0 nargout=0 line=1\ninputs\nnames\n0 returnFromCall\n");
  // A command has no function to close, so the same word is an error there.
  EXPECT_EQ(Command("endfunction"), "error 216");
}

TEST_F(FunctionHeadersTest, DefinitionsAreSkippedWhenAsked) {
  // The body of g is malformed on purpose: only a skip that never compiles it can succeed. x
  // landing in slot 0 also shows that q and k entered no names.
  skipDefinitions = true;
  EXPECT_EQ(Command("function g\n  q = (\nendfunction\ndefine k = 3\nx = 1;"),
            "0 pushOne\n1 storeVar 0\n3 leaveFrame\n");
  // Without the skip, a definition inside a command is refused, as a second header in a function
  // is.
  skipDefinitions = false;
  EXPECT_EQ(Command("function g\nx = 1"), "error 215");
}

// A definition written on one line ended only at a line that begins with
// "endfunction", so that the skip took the rest of the text with it: a
// script after such a function ran nothing and reported success. It ends
// where the function's own unit ends, at an "endfunction" that begins a
// statement; one inside a string or a comment does not count, and a
// definition without an "endfunction" still runs to the end of the text.
TEST_F(FunctionHeadersTest, OneLineDefinitionIsSkippedToItsEndfunction) {
  // The result when the definition is skipped and only x = 1 is compiled, with x as the first name
  // in slot 0.
  const char* const kStored = "0 pushOne\n1 storeVar 0\n3 leaveFrame\n";
  // Each row holds something that could mislead the search for the end: a nested if with its own
  // end, a transpose quote that opens no string, a matrix or continuation that runs over a line
  // break, or the word itself in a string or comment. The last row has no endfunction, so x = 1 is
  // skipped too and only leaveFrame remains.
  const Case cases[] = {
      {"function y = g(x), y = x + 1; endfunction\nx = 1;", kStored},
      {"function g, endfunction, x = 1;", kStored},
      {"function [a, b] = g(x), a = x; b = a'; endfunction; x = 1;", kStored},
      {"function y = g(x), if x, y = 1; else y = 2; end, endfunction\nx = 1;", kStored},
      {"function y = g(x), hold on; y = [1, 2\n3 4]; endfunction\nx = 1;", kStored},
      {"function y = g(x), y = [1, ...\n  2]; endfunction\nx = 1;", kStored},
      {"function y = g(x), y = 'a; endfunction'; endfunction\nx = 1;", kStored},
      {"function y = g(x) % endfunction\n  y = 1; endfunction\nx = 1;", kStored},
      {"function y = g(x)\n  y = 1;\n  endfunction\nx = 1;", kStored},
      {"function y = g(x) /* ; endfunction */, y = 1;\nendfunction\nx = 1;", kStored},
      {"function y = g(x), y = x;\nx = 1;", "0 leaveFrame\n"},
  };
  skipDefinitions = true;
  for (const Case& c : cases) {
    // Empties the names left by the previous row, so that x gets slot 0 from this row's own
    // compile.
    table.count = 0;
    EXPECT_EQ(Command(c.source), c.expect) << c.source;
  }
}

TEST_F(FunctionHeadersTest, EmptyPragmaDoesNotStopTheScan) {
  // The statements after an empty pragma are compiled, not silently dropped.
  EXPECT_EQ(Command("_pragma\nx = 1;"), "0 pushOne\n1 storeVar 0\n3 leaveFrame\n");
  // y gets slot 1 because x from the command before is still in the table.
  EXPECT_EQ(Command("_pragma line\ny = 2;"), "0 pushSmallInt 2\n2 storeVar 1\n4 leaveFrame\n");
  EXPECT_EQ(Command("_pragma 1"), "error 179");
}

TEST_F(FunctionHeadersTest, PragmaLineRenumbers) {
  // Line markers are emitted only with this setting. Each takes three words, which moves pushOne
  // to offset 3.
  ctx->compileLineNumbers = 1;
  EXPECT_EQ(Command("_pragma line 40\nx = 1;\n_pragma whatever text\ny = 2;"),
            "0 lineMarker -1 41\n3 pushOne\n4 storeVar 0\n6 lineMarker -1 43\n"
            "9 pushSmallInt 2\n11 storeVar 1\n13 leaveFrame\n");
}

// use adds neither instructions nor names, and public leaves the assignment after it to compile as
// usual, so x is the only name.
TEST_F(FunctionHeadersTest, DirectivesNeedNoCode) {
  EXPECT_EQ(Function("function f\nuse lib1, lib2\npublic x = 1;"),
            "header flags=0 names=1 nargin=0 nargout=0 line=1\ninputs\nnames x\n"
            "0 pushOne\n1 storeVar 0\n3 returnFromCall\n");
}

TEST_F(FunctionHeadersTest, NamesUpToThirtyTwoCharacters) {
  const std::string name32(32, 'n');
  // rfind with position 0 matches only at the very start, so a result other than 0 means the
  // listing does not begin with "error".
  EXPECT_NE(Command(name32 + " = 1;").rfind("error", 0), 0u);
  EXPECT_EQ(Command(name32 + "x = 1;"), "error 212");
}

TEST_F(FunctionHeadersTest, NameTableOfACommand) {
  // Fixes ans at slot 0 and a at slot 1, so the command below mixes a known name with new ones.
  SetNames({"ans", "a"});
  // b is new and takes slot 2, a keeps slot 1, and c takes 3. The stores follow the order of the
  // output list, not of the slots. g, h and k then take 4, 5 and 6, which makes seven names with
  // the two given at the start.
  EXPECT_EQ(Command("[b, a, c] = size(1); global g h, k = 1;"),
            "0 pushOne\n1 size 1 3\n4 storeVar 2\n6 storeVar 1\n8 storeVar 3\n"
            "10 declareGlobal 4 0\n13 declareGlobal 5 0\n16 pushOne\n17 storeVar 6\n19 leaveFrame\n");
  EXPECT_EQ(table.count, 7);
  // A table that may not grow refuses new names.
  table.capacity = 0;
  EXPECT_EQ(Command("zz = 1"), "error 195");
  // Capacity is restored so that the full count, not the ban on growth, is what refuses the name.
  // The two causes have different error codes.
  table.capacity = kNameCapacity;
  table.count = kNameCapacity;
  EXPECT_EQ(Command("zz = 1"), "error 187");
}

// persistent compiles to the same instruction as global, with 1 instead of 0 as its second
// operand. It is refused in a command, and in a function whenever line numbers are off.
TEST_F(FunctionHeadersTest, PersistentNeedsAFunctionAndLineNumbers) {
  EXPECT_EQ(Command("persistent p"), "error 158");
  EXPECT_EQ(Function("function f\npersistent p"), "error 1000");
  ctx->compileLineNumbers = 1;
  EXPECT_NE(Function("function f\npersistent p, q = p;").find("declareGlobal 0 1"),
            std::string::npos);
}

TEST_F(FunctionHeadersTest, FindOrAddLocalName) {
  // Room for two names of 32 bytes each. varargin and b fill it, so c is the name that overflows.
  char storage[2 * 32] = {};
  LocalNameTable names{.names = storage, .count = 0, .capacity = 2};
  int32_t position = 0;
  // -9 is neither a slot nor the -1 of an ignored name, so a result that was not written shows up.
  int32_t slot = -9;
  int32_t special = -9;
  EXPECT_EQ(FindOrAddLocalName(ctx, "varargin", 8, &position, &names, false, false, &slot, &special),
            0);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(special, kNameVarargin);
  // The position is both input and output: a call moves it past the name it read, so it is set
  // back before each call.
  position = 0;
  // With the first flag set, a name already in the table is an error instead of a match.
  EXPECT_EQ(FindOrAddLocalName(ctx, "varargin", 8, &position, &names, true, false, &slot, nullptr),
            kReusedVarName);
  position = 0;
  // With the second flag set, `~` is accepted as an ignored name. Only that one character is
  // consumed, the slot is -1, and nothing is added, which is why b still fits afterwards.
  EXPECT_EQ(FindOrAddLocalName(ctx, "~x", 2, &position, &names, false, true, &slot, nullptr), 0);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(position, 1);
  position = 0;
  EXPECT_EQ(FindOrAddLocalName(ctx, "1x", 2, &position, &names, false, true, &slot, nullptr),
            kBadVarName);
  position = 0;
  EXPECT_EQ(FindOrAddLocalName(ctx, "b", 1, &position, &names, false, false, &slot, nullptr), 0);
  position = 0;
  EXPECT_EQ(FindOrAddLocalName(ctx, "c", 1, &position, &names, false, false, &slot, nullptr),
            kVarTableOverflow);
  position = 0;
  EXPECT_EQ(FindOrAddLocalName(ctx, "c", 1, &position, nullptr, false, false, &slot, nullptr),
            kVarNotFound);
}

// An assignment needs a slot for its target. An expression unit fails with the same code that
// FindOrAddLocalName gives for an unknown name when it has no table.
TEST_F(FunctionHeadersTest, ExpressionUnitCannotAssign) {
  const std::string text = "x = 1";
  CompileUnitArgs args{.text = text.data(),
                       .length = 5,
                       .block = Words(),
                       .capacity = kBlockWords,
                       .kind = kUnitExpression,
                       .nargout = 1};
  int32_t length = 0;
  EXPECT_EQ(CompileUnit(ctx, args, &length), kVarNotFound);
}

}  // namespace
}  // namespace qel::test
