// The opcodes of the text-output built-ins are stored in compiled code: each
// row must keep the opcode the core built-in table names it by.
#include "text/display/text_out_builtins.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/interp/opcode_table.h"

namespace qel {
namespace {

TEST(TextOutBuiltins, RowsKeepTheirOpcodes) {
  struct Pin {
    CoreOpcodeHandler handler;
    int32_t opcode;
    const char* name;
  };
  const Pin pins[] = {
      {DispBuiltin, 42, "disp"},       {RatBuiltin, 43, "rat"},
      {FormatBuiltin, 44, "format"},   {SprintfBuiltin, 45, "sprintf"},
      {FprintfBuiltin, 46, "fprintf"},
  };
  ASSERT_EQ(std::size(kTextOutHandlerRows), std::size(pins));
  for (size_t i = 0; i < std::size(pins); ++i) {
    const CoreHandlerRow& row = kTextOutHandlerRows[i];
    EXPECT_EQ(row.opcode, pins[i].opcode) << pins[i].name;
    EXPECT_EQ(row.handler, pins[i].handler) << pins[i].name;
    const CoreBuiltinRecord* record = FindCoreRecordByOpcode(row.opcode);
    ASSERT_NE(record, nullptr) << pins[i].name;
    EXPECT_STREQ(record->name, pins[i].name);
  }
}

}  // namespace
}  // namespace qel
