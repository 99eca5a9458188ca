// The disassembler's names and operand forms.
#include "engine/compiler/disassembler.h"

#include "engine/interp/opcode_table.h"
#include "tests/engine/compiler/compiler_fixture.h"

namespace qel::test {
namespace {

// Feeds handwritten instruction words to the disassembler and compares the text. The listing
// numbers each line by its word position, so a wrong operand length would shift all the lines
// after it. Cut-off code and a small output buffer are covered as well.
class DisassemblerTest : public CompilerFixture {};

TEST_F(DisassemblerTest, EveryOpcodeHasAName) {
  for (int32_t opcode = 0; opcode < kOpcodeCount; ++opcode) {
    char scratch[40];
    EXPECT_NE(DisassemblerOpcodeName(ctx, opcode, scratch, sizeof scratch), nullptr) << opcode;
  }
}

TEST_F(DisassemblerTest, OperandForms) {
  // Values of several words have the low word first: 0x4240 and 0x000F make 0x000F4240, or
  // 1000000. Text has the first character in the low byte, so 0x6261 is "ab". Jumps count from the
  // next instruction: the jump at 16 ends at 18, and 18 - 2 = 16; the try block ends at 21, and 21
  // + 2 = 23.
  const int16_t code[] = {
      kOpPushDouble, 0, 0, 0, 0x3FE0,                   // pushDouble 0.5
      kOpPushText8, 3, 0x6261, 0x0063,                  // 'abc'
      kOpPushInt32Wide, 0x4240, 0x000F,                 // 1000000
      kOpCallByFunctionId, 7, 1, 2,                     // no such record: shown by number
      kOpJump, -2,                                      // to itself
      kOpTryBlock, 2, 1,
      kOpPushByteColumn, 2, 0, 0x6948,
      kFirstLibraryOpcode, 2, 1,                        // the error table's hook record
      kOpLineMarker, -1, 12,
      -5,                                               // no opcode
  };
  SetNames({});
  EXPECT_EQ(Listing(code, static_cast<int32_t>(std::size(code))),
            "0 pushDouble 0.5\n5 pushText8 'abc'\n9 pushInt32Wide 1000000\n"
            "12 callByFunctionId #7 1 2\n16 jump ->16\n18 tryBlock ->23 1\n"
            "21 pushByteColumn 2 48 69\n25 +errmsgtable 2 1\n28 lineMarker -1 12\n31 word -5\n");
}

TEST_F(DisassemblerTest, TruncatedLengthWordsAreNotReadPastTheEnd) {
  // Exactly as long as the code: a read past it is caught by the address
  // sanitizer build.
  struct Case {
    std::vector<int16_t> code;
    const char* expect;
  };
  // A byte column has a length of two words, so one word of it is still cut off and only the name
  // is shown. A complete length of 0 gives the empty text ''.
  const Case cases[] = {
      {{kOpPushText8}, "0 pushText8\n"},
      {{kOpPushCharRow}, "0 pushCharRow\n"},
      {{kOpPushByteColumn}, "0 pushByteColumn\n"},
      {{kOpPushByteColumn, 2}, "0 pushByteColumn\n"},
      {{kOpPushOne, kOpPushText8, 0}, "0 pushOne\n1 pushText8 ''\n"},
  };
  for (const Case& c : cases) {
    const std::vector<int16_t> code = c.code;
    EXPECT_EQ(Listing(code.data(), static_cast<int32_t>(code.size())), c.expect) << c.expect;
  }
}

TEST_F(DisassemblerTest, OutputIsCutToTheBuffer) {
  const int16_t code[] = {kOpPushOne, kOpPushOne, kOpPushOne};
  char small[12];
  const int32_t n = DisassembleCode(ctx, code, 3, small, sizeof small);
  // Eleven characters and the ending NUL fill the 12 bytes; the result counts what was written,
  // without the NUL.
  EXPECT_EQ(n, 11);
  EXPECT_EQ(std::string(small), "0 pushOne\n1");
}

}  // namespace
}  // namespace qel::test
