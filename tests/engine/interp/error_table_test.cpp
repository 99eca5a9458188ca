// Tests of the engine's error table: codes against their C++ names,
// identifiers shared by several codes, record order and the hook record.
#include "engine/interp/error_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/interp/errors.h"
#include "engine/value/error_codes.h"

namespace qel {
namespace {

// The first record of a code: its plain record.
const ErrorRecord* PlainRecord(int32_t code) {
  // Searches from the front and stops at the first match. A code may occur again further on with a
  // template message, so the record order decides which one is returned; a code without a record
  // gives null.
  for (const ErrorRecord& r : EngineErrorRecords()) {
    if (r.code == code) return &r;
  }
  return nullptr;
}

TEST(ErrorTableTest, CodesCarryTheirIdentifiersAndMessages) {
  struct Case {
    EngineErrorCode code;
    const char* identifier;
    const char* message;
  };
  // Several codes may share an identifier and message, as the two stack overflow codes do.
  // Identifiers stand here without the "QEL:" prefix that the error structure shows.
  const Case cases[] = {
      {kStackOverflow, "stackOverflow", "Stack overflow"},
      {kStackOverflowVar, "stackOverflow", "Stack overflow"},
      {kDataOverflowVar, "dataOverflow", "Data stack overflow"},
      {kIncompSelectionSize, "incompSize", "Incompatible size of selection array"},
      {kWrongVarTypeField, "wrongVarType", "Wrong variable type"},
      {kWrongVarTypeElement, "wrongVarType", "Wrong variable type"},
      {kWrongTypeRetry, "wrongType", "Wrong type"},
      {kInlineErr, "inline", "Inline function error"},
      {kMissingFunName, "missingFunName", "\"function\" keyword without function name"},
      {kIncludeDepth, "includeDepth", "Too many nested \"include\" statements"},
      {kOS, "OS", "OS error"},
      {kSecViolationGlobal, "secViolationGlobal", "Security violation (global or persistent var)"},
      {kSuspended, "suspended", "Execution halted"},
      {kHalted, "halted", "Execution halted"},
      {kDebugging, "debugging", "Execution suspended for debugging"},
      {kInit, "init", "Initialization error"},
      {kNotSupported, "notSupported", "Not supported"},
      {kInvalidKey, "invalidKey", "Invalid key ID"},
  };
  for (const Case& c : cases) {
    const ErrorRecord* r = PlainRecord(c.code);
    // Must stop the test, since r is dereferenced next.
    ASSERT_NE(r, nullptr) << c.code;
    EXPECT_STREQ(r->identifier, c.identifier);
    EXPECT_STREQ(r->message, c.message);
  }
}

TEST(ErrorTableTest, InterpreterInternalCodesHaveNoRecord) {
  // The lookup answers null for these codes, so a caller has to be ready for a code without a
  // message.
  for (int32_t code : {0, 402, int32_t{kYield}, int32_t{kReexecute}, int32_t{kEndSlice}}) {
    EXPECT_EQ(FindErrorMessage(EngineErrorTable(), code), nullptr) << code;
  }
}

TEST(ErrorTableTest, RecordCountsAndOrder) {
  const auto records = EngineErrorRecords();
  EXPECT_EQ(records.size(), static_cast<size_t>(kEngineErrorRecordCount));
  // One more record follows the counted ones; its null message marks the end for code that walks
  // the table without a count.
  EXPECT_EQ(EngineErrorTable()[kEngineErrorRecordCount].message, nullptr);
  std::set<int32_t> plain;
  size_t templates = 0;
  for (const ErrorRecord& r : records) {
    // The insertion fails when the code was seen before, so each repeated code counts as a
    // template. The totals below add up to 159 + 37 = 196 records.
    if (!plain.insert(r.code).second) ++templates;
  }
  EXPECT_EQ(plain.size(), 159u);
  EXPECT_EQ(templates, 37u);
  // Code 40 stands right after 1000; the first template follows it.
  EXPECT_EQ(records[157].code, kNotSupported);
  EXPECT_EQ(records[158].code, kInvalidKey);
  // With 159 plain records at indexes 0 to 158, index 159 is where the templates begin. The counts
  // alone would not notice a template placed among the plain records near this border.
  EXPECT_STREQ(records[159].message, "Stack overflow for variable %v");
  EXPECT_STREQ(records.back().message, "Unknown option: %t");
}

TEST(ErrorTableTest, HookRecordServesTheTable) {
  // This is the record the error test fixture registers with the engine; the table must be
  // recoverable from the record alone, as the same pointer.
  const LibraryFunctionRecord record = ErrorTableHookRecord();
  EXPECT_STREQ(record.name, "+errmsgtable");
  EXPECT_EQ(ErrorTableOfRecord(&record), EngineErrorTable());
  EXPECT_EQ(record.selector, 0u);
}

}  // namespace
}  // namespace qel
