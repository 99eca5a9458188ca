// Tests of error records, templates, pending and last errors, error texts
// with their location, identifiers, reporting and the traceback.
#include "engine/interp/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"
#include "engine/value/list_values.h"
#include "tests/engine/interp/error_test_engine.h"

namespace qel {
namespace {

using test::Captured;
using ErrorsTest = test::ErrorTestEngine;

// A null expectation stands for a lookup that must find no record. In the other cases the third
// argument of FindErrorRecord decides which record answers when a code has both a plain and a
// template one.
TEST_F(ErrorsTest, FindsPlainAndTemplateRecords) {
  struct Case {
    int32_t code;
    bool templateRecord;
    const char* expect;  // null: no record
  };
  // kIndexOutOfRange stands here twice: without the template flag it gives the short message, with
  // it the text holding %i and %v. The last three codes have no record at all, and neither a
  // request for a plain record nor code 0 may fall through to some default while tables are
  // registered.
  const Case cases[] = {
      {kIndexOutOfRange, false, "Index out of range"},
      {kIndexOutOfRange, true, "Index out of range (%i) for variable %v"},
      {kBadSize, true, "Bad size"},  // no template: the plain record answers
      {kInvalidKey, false, "Invalid key ID"},
      {kUndefVar, true, "Undefined variable %v"},  // the first template wins
      {kUnrecognizedToken, true, "Unrecognized token %c"},
      {kYield, false, nullptr},
      {402, false, nullptr},
      {0, false, nullptr},
  };
  for (const Case& c : cases) {
    const ErrorRecord* r = FindErrorRecord(ctx, c.code, c.templateRecord);
    if (c.expect == nullptr) {
      EXPECT_EQ(r, nullptr) << c.code;
    } else {
      // The ASSERT form leaves the test on a null record, so the next line never reads a message
      // through a null pointer.
      ASSERT_NE(r, nullptr) << c.code;
      EXPECT_STREQ(r->message, c.expect);
    }
  }
}

// Two tables are in play here, the one the fixture supplies and one registered on top. Lookup by
// code stops at the first table that knows the code, whereas lookup by identifier can still reach
// a name that only the later table has.
TEST_F(ErrorsTest, LaterTablesServeOnlyCodesTheEarlierOnesLack) {
  // A record with code 0 ends the table, since no length is passed along with it. The array is
  // static so that the registered pointer stays valid for as long as the context may search it.
  static const ErrorRecord kRuntimeTable[] = {
      {kBadSize, "other", "Other bad size"},
      {10001, "runtimeFault", "Runtime fault"},
      {10001, "runtimeFault", "Runtime fault %e"},
      {0, nullptr, nullptr},
  };
  // The first record carries the hook. The second stays value-initialized, all zero, and marks the
  // end, because RegisterLibraryTable receives a pointer and no count.
  std::vector<LibraryFunctionRecord> runtime(2);
  runtime[0].function = HookData(kRuntimeTable);
  std::strcpy(runtime[0].name, kErrorTableHookName);
  ASSERT_EQ(RegisterLibraryTable(ctx, runtime.data(), false), 0);
  // kBadSize is in both tables and keeps the earlier message. Code 10001 is only in the new table,
  // where asking for a template picks its second record, the one with %e.
  EXPECT_STREQ(FindErrorRecord(ctx, kBadSize, false)->message, "Bad size");
  EXPECT_STREQ(FindErrorRecord(ctx, 10001, true)->message, "Runtime fault %e");
  // No details are passed, yet the text is complete: %e is filled with the code itself, so the
  // message ends in 10001.
  EXPECT_EQ(RaiseError(ctx, 10001), 10001);
  EXPECT_EQ(PendingText(), "Runtime fault 10001");
  EXPECT_EQ(ErrorCodeFromId(ctx, "QEL:runtimeFault", -1), 10001);
  // The message of this record is hidden by the earlier table, but its identifier is not: "other"
  // occurs only here and gives the code it stands beside, kBadSize.
  EXPECT_EQ(ErrorCodeFromId(ctx, "QEL:other", -1), kBadSize);
}

// This test uses the bare engine in place of the fixture, so no error table is registered. Each
// nonzero code then gets the record "Error", and raising it adds the code; code 0 still means no
// error and has no record.
TEST(ErrorsWithoutTables, FallbackRecordsServeEveryCode) {
  test::TestEngine engine;
  EngineContext* ctx = engine.ctx();
  ASSERT_EQ(InitBaseFrame(ctx), 0);
  EXPECT_STREQ(FindErrorRecord(ctx, kIndexOutOfRange, false)->message, "Error");
  EXPECT_EQ(FindErrorRecord(ctx, 0, false), nullptr);
  // The detail 4 does not show up in the text. The fallback template has room only for the code,
  // and 29 is the value of kIndexOutOfRange.
  EXPECT_EQ(RaiseError(ctx, kIndexOutOfRange, -1, 0, 4), kIndexOutOfRange);
  // The message lies kErrorBlockTextCell cells into the block's data and is read as a C string, so
  // this check also depends on the terminator having been stored.
  EXPECT_STREQ(reinterpret_cast<const char*>(VariableBlockData(ctx, ctx->pendingErrorBlock) +
                                              kErrorBlockTextCell),
               "Error 29");
}

// Each case raises one code with a chosen set of details and compares the filled text. Details
// that are absent must take their brackets, quotes or separators with them, so the cases come in
// pairs with and without a detail.
TEST_F(ErrorsTest, TemplatesAreFilledFromTheDetails) {
  // The lambda runs at once, so the symbol can be const although InternSymbol hands it back
  // through a pointer.
  const int32_t fieldSymbol = [&] {
    int32_t id = 0;
    EXPECT_EQ(InternSymbol(ctx, "fld", 3, 32, &id), 0);
    return id;
  }();
  // Function and line are both -1, so no location is appended and the expected texts hold the
  // message alone. The names give slot 0 as 'x' and slot 1 as 'count'.
  PushFrame(1, -1, -1, {"x", "count"});
  struct Case {
    int32_t code;
    // A slot of the current frame whose name fills the variable part; -1 means that no variable is
    // known.
    int32_t slot;
    // The symbol of a field name, or 0 when there is none.
    int32_t symbol;
    // This value has several uses: an index or count, a character code for kUnrecognizedToken, or
    // the length of `text`. With -1 the number is left out, or the text is measured by the callee.
    int32_t number;
    const char* text;
    const char* expect;
  };
  // A number of -1 drops the bracketed part: slot 1 with 7 gives "(7)", slot 0 with -1 gives none.
  // Tokens that can be printed are quoted, so 65 becomes 'A', while 10 and 200 become 0x0a and
  // 0xc8, and 0 is written 00. A function name without a length ends at the first character that
  // cannot belong to it: "foo_2(bar)" gives foo_2. The construct text "while x" keeps its blank. A
  // length of 3 cuts "abcdef" to 'abc', and a length of 0 leaves no name at all.
  const Case cases[] = {
      {kIndexOutOfRange, 0, 0, -1, nullptr, "Index out of range for variable 'x'"},
      {kIndexOutOfRange, 1, 0, 7, nullptr, "Index out of range (7) for variable 'count'"},
      {kWrongNumInd, -1, 0, 3, nullptr, "Wrong number of indices (3) for variable "},
      {kBadDim, -1, 0, -1, nullptr, "Bad dimension "},
      {kUnrecognizedToken, -1, 0, 10, nullptr, "Unrecognized token 0x0a"},
      {kUnrecognizedToken, -1, 0, 0, nullptr, "Unrecognized token 00"},
      {kUnrecognizedToken, -1, 0, 65, nullptr, "Unrecognized token 'A'"},
      {kUnrecognizedToken, -1, 0, 200, nullptr, "Unrecognized token 0xc8"},
      {kUndefFun, -1, 0, -1, "foo_2(bar)", "Undefined function 'foo_2'"},
      {kUndefFun, -1, 0, -1, nullptr, "Undefined function "},
      {kVarNotFound, -1, 0, 3, "abcdef", "Variable not found 'abc'"},
      {kVarNotFound, -1, 0, 0, "abcdef", "Variable not found "},
      {kUnboundedConstruct, -1, 0, -1, "while x", "Unbounded language construct 'while x'"},
      {kWrongVarTypeField, 0, fieldSymbol, -1, nullptr,
       "Attempt to access field 'fld' of non-struct variable 'x'"},
      {kWrongVarTypeField, 0, 0, -1, nullptr, "Attempt to access field of non-struct variable 'x'"},
      {kUndefVar, 5, 0, -1, nullptr, "Undefined variable "},  // no such slot
      // A phrase that names the cause stands as it is; without one its
      // ": " goes too.
      {kWrongType, -1, 0, -1, "a style string and style options cannot be combined",
       "Wrong type: a style string and style options cannot be combined"},
      {kUnknownOpt, -1, 0, -1, "unknown style letter 'q'", "Unknown option: unknown style letter 'q'"},
      {kUnknownOpt, -1, 0, -1, nullptr, "Unknown option"},
      {kNotSupported, -1, 0, -1, nullptr, "Not supported"},
      {9999, -1, 0, -1, nullptr, "Error 9999"},
  };
  for (const Case& c : cases) {
    // RaiseError hands back the code it was given, which lets a caller raise an error and return
    // it in one statement. Each call also replaces the pending error of the case before.
    EXPECT_EQ(RaiseError(ctx, c.code, c.slot, c.symbol, c.number, c.text), c.code);
    EXPECT_EQ(PendingText(), c.expect) << c.code;
    // The block keeps the code next to the text, also for 9999, which no table knows.
    EXPECT_EQ(BlockCode(ctx->pendingErrorBlock), c.code);
  }
}

// The source text and the message being built can share memory. The text has to be taken out of
// the free space before the first byte of the message is written there.
TEST_F(ErrorsTest, TemplateTextReadFromFreeDataSpaceIsNotOverwritten) {
  // A caller may pass text from a value it has just popped: that text lies
  // where the message is built.
  PushText("while loop");
  // GetStringArg gives a pointer into the value on the data stack. After DropValues the bytes are
  // still there, but they now belong to the free space, and the next thing written to it may
  // replace them.
  char* text = nullptr;
  ASSERT_EQ(GetStringArg(ctx, 0, &text, nullptr), 0);
  DropValues(ctx, 0, 1);
  EXPECT_EQ(RaiseError(ctx, kUnboundedConstruct, -1, 0, -1, text), kUnboundedConstruct);
  EXPECT_EQ(PendingText(), "Unbounded language construct 'while loop'");
}

// The name is placed across the middle of the free data space at several offsets, so that a
// message built from the middle onwards would overlap a different part of it each time.
TEST_F(ErrorsTest, TextReachingTheUpperHalfOfFreeDataSpaceIsNotOverwritten) {
  // A compile error names source text that may lie in the free data space
  // and end past its middle, where the message was built: the message's
  // first bytes replaced the name's last ones ("...lonN").
  int32_t freeBytes = 0;
  Cell* freeStart = nullptr;
  GetFreeDataSpace(ctx, &freeBytes, &freeStart);
  // The name has 33 characters: 2 for "q1", 26 letters and 5 for "_long". Apart from the repeated
  // letters of the ending its characters differ, so an overwritten part shows up in the
  // comparison.
  const std::string name = "q1abcdefghijklmnopqrstuvwxyz_long";
  // This is the number of name bytes that lie before the middle. With 1 the other 32 lie past it,
  // with 5 the split falls 28 characters before the end, and with 32 only the last character
  // crosses over.
  for (const int32_t before : {1, 5, 16, 32}) {
    char* text = reinterpret_cast<char*>(freeStart) + freeBytes / 2 - before;
    std::memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    EXPECT_EQ(RaiseErrorInSource(ctx, kNameTooLong, static_cast<int32_t>(name.size()), text), kNameTooLong);
    EXPECT_EQ(PendingText(), "Name too long '" + name + "'") << before;
  }
}

TEST_F(ErrorsTest, StoredMessagesCarryTheirLocationAboveLineOne) {
  const int32_t lib = Library("lib");
  const int32_t f = Function("f", lib);
  // The third argument marks the function in a way that puts a dot before its name, which gives
  // lib/.pf. The fourth, used for the method below, gives a class prefix, C::m.
  const int32_t pf = Function("pf", lib, true);
  const int32_t method = Function("m", 0, false, "C");
  struct Case {
    int32_t function;
    int32_t line;
    const char* expect;
  };
  // Function -2 is code without a name of its own and is shown as (inline), inside the brackets of
  // the location. The last two cases use the same f as the first, so only the line makes the
  // difference.
  const Case cases[] = {
      {f, 12, "Undefined variable 'x' (lib/f;12)"},
      {pf, 12, "Undefined variable 'x' (lib/.pf;12)"},
      {method, 3, "Undefined variable 'x' (C::m;3)"},
      {-2, 4, "Undefined variable 'x' ((inline);4)"},
      {f, 1, "Undefined variable 'x'"},
      {f, -1, "Undefined variable 'x'"},
  };
  for (const Case& c : cases) {
    const int32_t frame = PushFrame(1, c.function, c.line, {"x"});
    EXPECT_EQ(RaiseError(ctx, kUndefVar, 0), kUndefVar);
    EXPECT_EQ(PendingText(), c.expect);
    EXPECT_EQ(ctx->errorFunction, c.function);
    // Cutting the descriptor stack back to where the frame began removes it together with its
    // variables. Both fields have to be reset, or the next case would push its frame on top of
    // this one.
    ctx->descTop = frame;
    ctx->currentFrame = 0;
  }
}

TEST_F(ErrorsTest, LocationComesFromTheCallerOfACodeBlockFrame) {
  const int32_t f = Function("f");
  PushFrame(1, f, 20, {"x"});
  PushFrame(3, -1, -1);  // an eval frame: no line of its own
  EXPECT_EQ(RaiseError(ctx, kUndefVar, 0), kUndefVar);
  EXPECT_EQ(PendingText(), "Undefined variable 'x' (f;20)");
  EXPECT_EQ(ctx->errorLine, 20);
}

TEST_F(ErrorsTest, TableTextsGetLocationAndContextName) {
  const int32_t lib = Library("lib");
  const int32_t f = Function("f", lib);
  struct Case {
    int32_t function;
    int32_t line;
    const char* name;
    const char* expect;
  };
  const Case cases[] = {
      {f, 1, "", "Bad size (lib/f;1)"},
      {f, 12, "", "Bad size (lib/f;12)"},
      {f, 0, "", "Bad size (lib/f)"},
      {0, 7, "", "Bad size (7)"},  // the base library's "(base)" is not shown
      {0, 1, "", "Bad size "},
      {-1, 9, "", "Bad size (9)"},
      {-1, 1, "", "Bad size"},
      {f, 12, "myvar", "Bad size (lib/f;12) 'myvar'"},
      {-1, 0, " blank", "Bad size"},
      {-1, 0, "abcdefghijklmnopqrstuvwxyz0123456789",
       "Bad size 'abcdefghijklmnopqrstuvwxyz012345'"},
  };
  for (const Case& c : cases) {
    ctx->errorFunction = c.function;
    ctx->errorLine = c.line;
    // The name is set in each case, also to an empty one, so that a name from an earlier case
    // cannot appear in a later text.
    SetErrorContextName(ctx, c.name, -1);
    EXPECT_EQ(ErrorText(kBadSize, true), c.expect);
  }
}

// The size passed counts the terminator, and a location is added only if enough room is left after
// the message, so that it is shown whole or left out.
TEST_F(ErrorsTest, ShortBuffersCutTheMessageAndDropTheLocation) {
  ctx->errorFunction = Function("f");
  ctx->errorLine = 12;
  // "Bad size" takes 8 bytes. A buffer of 80 leaves 72 after it, just enough for the location; 79
  // leaves 71.
  EXPECT_EQ(ErrorText(kBadSize, true, 80), "Bad size (f;12)");
  EXPECT_EQ(ErrorText(kBadSize, true, 79), "Bad size");  // fewer than 72 bytes after it
  // Five bytes hold four characters and the terminator, and a buffer of one byte holds the
  // terminator alone.
  EXPECT_EQ(ErrorText(kBadSize, true, 5), "Bad ");
  EXPECT_EQ(ErrorText(kBadSize, true, 1), "");
  EXPECT_EQ(ErrorText(0, true), "");
  EXPECT_EQ(ErrorText(kYield, true), "");
}

// An error is first pending and becomes the last error when it is committed. The steps build on
// each other: the "boom" committed early on is what the later non-fresh requests show, so their
// order matters.
TEST_F(ErrorsTest, PendingAndLastErrors) {
  StorePendingError(ctx, kUser, "boom", -1, false);
  EXPECT_EQ(PendingText(), "boom");
  EXPECT_EQ(ctx->errorCode, kUser);
  // Not fresh: the last error, of which there is none yet, so the table.
  EXPECT_EQ(ErrorText(kUser, false), "User error");
  // Fresh with a pending error: it is committed and shown.
  EXPECT_EQ(ErrorText(kUser, true), "boom");
  EXPECT_EQ(ctx->pendingErrorBlock, -1);
  EXPECT_EQ(LastText(), "boom");
  // Without the fresh flag the code passed in does not choose the text: kBadSize still shows the
  // stored message of the kUser error.
  EXPECT_EQ(ErrorText(kBadSize, false), "boom");
  EXPECT_EQ(ErrorText(kUser, true), "boom");         // code 10 shows the stored text
  EXPECT_EQ(ErrorText(kBadSize, true), "Bad size");  // another fresh code: the table
  // Negative codes belong to identifiers that are no table entries, so there is no table text for
  // them and the stored message is used.
  EXPECT_EQ(ErrorText(-5, true), "boom");

  // Without a message the plain record of the code is stored. For 9999 that is "Error" without the
  // number, as this path fills no template, unlike RaiseError. Code 0 removes the pending error.
  StorePendingError(ctx, kBadSize, nullptr, 0, false);
  EXPECT_EQ(PendingText(), "Bad size");
  StorePendingError(ctx, 9999, nullptr, 0, false);
  EXPECT_EQ(PendingText(), "Error");
  StorePendingError(ctx, 0, nullptr, 0, false);
  EXPECT_EQ(ctx->pendingErrorBlock, -1);

  // Committing without a pending error forgets the last one.
  CommitPendingError(ctx);
  EXPECT_EQ(ctx->lastErrorBlock, -1);
}

// Raising an error must still work when there is no memory left for its text. The code is then all
// that remains, so it has to be kept and returned even though no block is made.
TEST_F(ErrorsTest, FullVariableMemoryStoresNothing) {
  // Take every cell of variable memory, largest blocks first.
  for (int32_t size = ctx->varSize; size > 0;) {
    int32_t index = 0;
    if (AllocVariableBlock(ctx, size, &index) != 0) size /= 2;
  }
  StorePendingError(ctx, kBadSize, "a message that needs a block", -1, true);
  EXPECT_EQ(ctx->pendingErrorBlock, -1);
  EXPECT_EQ(ctx->errorCode, kBadSize);
  EXPECT_EQ(RaiseError(ctx, kIndexOutOfRange, -1, 0, 3), kIndexOutOfRange);
}

// An identifier matches only as a whole and with the same case, including its prefix. Anything
// else gives 0, be it a missing name, a wrong letter or a trailing blank.
TEST_F(ErrorsTest, IdentifiersGiveTableCodes) {
  struct Case {
    const char* text;
    int32_t code;
  };
  const Case cases[] = {
      {"QEL:stackOverflow", kStackOverflow},
      {"QEL:wrongVarType", kWrongVarType},
      {"QEL:indexOutOfRange", kIndexOutOfRange},
      {"QEL:incompSize", kIncompSize},
      {"QEL:OS", kOS},
      {"QEL:invalidKey", kInvalidKey},
      {"QEL:user", kUser},
      {"QEL:", 0},
      {"QEL", 0},
      {"QEL:badsize", 0},
      {"badSize", 0},
      {"qel:badSize", 0},
      {"QEL:badSize ", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorCodeFromId(ctx, c.text, -1), c.code) << c.text;
  // A length of 11 covers just "QEL:badSize", 4 characters of prefix and 7 of name, so the XYZ
  // behind it must not be read.
  EXPECT_EQ(ErrorCodeFromId(ctx, "QEL:badSizeXYZ", 11), kBadSize);
}

TEST_F(ErrorsTest, RaiseErrorById) {
  const int32_t f = Function("f");
  PushFrame(1, f, 5);
  EXPECT_EQ(RaiseErrorById(ctx, "QEL:badSize", -1, "size 3", -1), kBadSize);
  EXPECT_EQ(PendingText(), "size 3 (f;5)");

  const int32_t own = RaiseErrorById(ctx, "my:own", -1, "mine", 4);
  // The sign tells the two kinds of code apart: table codes are positive, symbols negative.
  // Reading the symbol's text gives the identifier back.
  EXPECT_LT(own, 0);
  const char* text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(GetSymbolText(ctx, own, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "my:own");
  EXPECT_EQ(RaiseErrorById(ctx, "my:own", 6, nullptr, 0), own);  // the same symbol again

  EXPECT_EQ(RaiseErrorById(ctx, nullptr, 0, "plain", -1), kUser);
  EXPECT_EQ(PendingText(), "plain (f;5)");

  // Without a message nothing is stored: the table text serves later.
  StorePendingError(ctx, 0, nullptr, 0, false);
  EXPECT_EQ(RaiseErrorById(ctx, "QEL:eof", -1, nullptr, -1), kEof);
  EXPECT_EQ(ctx->pendingErrorBlock, -1);

  // The identifier is 128 characters long, 2 for "a:" and 126 for the rest, which is more than a
  // symbol of this kind may have.
  const std::string tooLong = "a:" + std::string(126, 'b');
  EXPECT_EQ(RaiseErrorById(ctx, tooLong.c_str(), -1, "x", 1), kNameTooLong);
}

// This is the way back from a code to its identifier. A code without one pushes an empty text and
// still succeeds, so the caller finds exactly one value on the stack in each case.
TEST_F(ErrorsTest, PushErrorIdentifier) {
  int32_t own = 0;
  ASSERT_EQ(InternSymbol(ctx, "pkg:fault", 9, 127, &own), 0);
  struct Case {
    int32_t code;
    std::string expect;
  };
  // Two codes can share an identifier: kStackOverflowVar gives the name that ErrorCodeFromId turns
  // into kStackOverflow. Going from code to name and back therefore need not return the same code.
  const Case cases[] = {
      {0, ""},
      {kBadSize, "QEL:badSize"},
      {kStackOverflowVar, "QEL:stackOverflow"},
      {kWrongTypeRetry, "QEL:wrongType"},
      {own, "pkg:fault"},
      {9999, ""},
      {kYield, ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(PushErrorIdentifier(ctx, c.code), 0);
    EXPECT_EQ(TextAt(0), c.expect) << c.code;
    DropValues(ctx, 0, 1);
  }
}

// The same error is fetched in both forms. As text it gives two values with the message on top and
// the identifier below it; as a structure it gives one value with the fields in that order.
TEST_F(ErrorsTest, LastErrorInfoAsTextAndStructure) {
  EXPECT_EQ(RaiseErrorById(ctx, "QEL:badSize", -1, "size was 3", -1), kBadSize);
  CommitPendingError(ctx);
  // ValueCount counts from this mark, so whatever was on the stack before does not matter.
  MarkStack();
  ASSERT_EQ(PushLastErrorInfo(ctx, 2, ErrorInfoKind::kText), 0);
  ASSERT_EQ(ValueCount(), 2);
  EXPECT_EQ(TextAt(0), "size was 3");
  EXPECT_EQ(TextAt(1), "QEL:badSize");
  DropValues(ctx, 0, 2);

  ASSERT_EQ(PushLastErrorInfo(ctx, 1, ErrorInfoKind::kStructure), 0);
  ASSERT_EQ(ValueCount(), 1);
  ASSERT_TRUE(IsStructArg(ctx, 0));
  const char* name = nullptr;
  int32_t length = 0;
  ASSERT_EQ(GetStructFieldName(ctx, 0, 1, &name, &length), 0);
  EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "message");
  ASSERT_EQ(GetStructFieldName(ctx, 0, 2, &name, &length), 0);
  EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "identifier");
  ASSERT_EQ(PushStructFieldByName(ctx, 0, "identifier", -1), 0);
  EXPECT_EQ(TextAt(0), "QEL:badSize");
  // The depth is now 1, because the identifier pushed just before lies on top of the structure.
  ASSERT_EQ(PushStructFieldByName(ctx, 1, "message", -1), 0);
  EXPECT_EQ(TextAt(0), "size was 3");
}

// Building the structure takes several pushes, and each of them can run out of room. Whichever one
// fails, the values pushed before it must be gone again, so that the call can be repeated once the
// stack has grown.
TEST_F(ErrorsTest, LastErrorInfoLeavesTheStackAsItWasWhenItDoesNotFit) {
  ASSERT_EQ(RaiseErrorById(ctx, "QEL:badSize", -1, "a message of some length", -1), kBadSize);
  CommitPendingError(ctx);
  // Fill the data stack but for a few cells.
  for (int32_t room : {6, 4, 3, 2, 1, 0}) {
    const int32_t topBefore = ctx->descTop;
    int32_t freeCells = ctx->dataCapacity - ctx->dataUsed;
    double* re = nullptr;
    // The filler leaves about `room` cells free. It is skipped when there would be too little to
    // fill.
    if (freeCells - room - 1 > 0) {
      ASSERT_EQ(PushNewMatrix(ctx, 1, freeCells - room, &re, nullptr), 0);
    }
    const int32_t top = ctx->descTop;
    const int32_t used = ctx->dataUsed;
    const int rc = PushLastErrorInfo(ctx, 2, ErrorInfoKind::kStructure);
    // Success is allowed, since the larger values of `room` may be enough. Only a failure is
    // checked: it must ask for a larger stack and leave both stack tops where they were.
    if (rc != 0) {
      EXPECT_TRUE(IsGrowthCode(rc)) << rc;
      EXPECT_EQ(ctx->descTop, top);
      EXPECT_EQ(ctx->dataUsed, used);
    }
    // A value takes three descriptor words, so the difference divided by 3 is the number of values
    // added in this round. Filler and result are both dropped, and the next round starts with the
    // same free space.
    DropValues(ctx, 0, (ctx->descTop - topBefore) / 3);
  }
}

// Code 0 writes nothing. The last argument decides whether the reported error also becomes the
// last error; without it lastErrorBlock stays -1.
TEST_F(ErrorsTest, ReportErrorWritesTheTextOnTheErrorStream) {
  ReportError(ctx, 0, false);
  EXPECT_EQ(Captured().Of(2), "");
  ReportError(ctx, kBadSize, false);
  EXPECT_EQ(Captured().Of(2), "Bad size\n");
  EXPECT_EQ(ctx->lastErrorBlock, -1);
  // Captured text piles up until it is cleared, so without this the next check would see the
  // message twice.
  Captured().Clear();
  ReportError(ctx, kBadSize, true);
  EXPECT_EQ(Captured().Of(2), "Bad size\n");
  EXPECT_EQ(LastText(), "Bad size");
}

// A failed call without a message of its own gets the table text, and one that raised a message
// keeps it. Both end up as the last error. Codes 0 and kSuspended are no failures and must stay
// silent.
TEST_F(ErrorsTest, FailedPendingCallIsKeptAsLastErrorAndReported) {
  ReportFailedPendingCall(ctx, kBadArg);
  EXPECT_EQ(Captured().Of(2), "Bad argument\n");
  ASSERT_GT(ctx->lastErrorBlock, 0);
  EXPECT_EQ(BlockCode(ctx->lastErrorBlock), kBadArg);
  EXPECT_EQ(LastText(), "Bad argument");
  EXPECT_EQ(ctx->errorCode, kBadArg);

  // A message the failing call raised is the one kept.
  Captured().Clear();
  ASSERT_EQ(RaiseErrorById(ctx, "QEL:badArg", -1, "callback refused 7", -1), kBadArg);
  ReportFailedPendingCall(ctx, kBadArg);
  EXPECT_EQ(Captured().Of(2), "callback refused 7\n");
  EXPECT_EQ(LastText(), "callback refused 7");

  Captured().Clear();
  ReportFailedPendingCall(ctx, 0);
  ReportFailedPendingCall(ctx, kSuspended);
  EXPECT_EQ(Captured().Of(2), "");
}

// One place of kErrorContextNameSize is for the terminator, so a name of 100 characters is cut to
// one less than that size. A null name with length 0 clears it.
TEST_F(ErrorsTest, ContextNameIsBoundedAndCleared) {
  const std::string longName(100, 'n');
  SetErrorContextName(ctx, longName.c_str(), -1);
  EXPECT_EQ(std::string(ctx->errorContextName), std::string(kErrorContextNameSize - 1, 'n'));
  SetErrorContextName(ctx, "abcdef", 3);
  EXPECT_STREQ(ctx->errorContextName, "abc");
  SetErrorContextName(ctx, nullptr, 0);
  EXPECT_STREQ(ctx->errorContextName, "");
}

TEST_F(ErrorsTest, TracebackFoldsRecursiveCalls) {
  const int32_t a = Function("a");
  const int32_t b = Function("b");
  const int32_t c = Function("c");
  PushFrame(1, a, 4);
  for (int i = 0; i < 5; ++i) PushFrame(1, b, 7);
  PushFrame(1, c, 9);
  // The last argument asks for the location in the stored text. It is what puts (c;9) into the
  // first line of the traceback once the error is committed.
  StorePendingError(ctx, kBadSize, nullptr, 0, true);
  CommitPendingError(ctx);
  PrintTraceback(ctx, kBadSize);
  EXPECT_EQ(Captured().Of(2),
            "Bad size (c;9)\n"
            "-> b;7\n"
            "5 recursive calls\n"
            "-> a;4\n");
}

TEST_F(ErrorsTest, TracebackStopsAtTheHostAndNamesLibrariesAndInlineCode) {
  const int32_t lib = Library("lib");
  const int32_t f = Function("f", lib, true);
  const int32_t g = Function("g");
  PushFrame(1, g, 2);  // below the host's call: never shown
  PushFrame(0, g, 3);  // entered from the host
  PushFrame(1, f, 11);
  PushFrame(1, -2, 1);
  PushFrame(1, -1, -1);  // a frame without line information is not written
  PushFrame(1, g, 8);
  SetErrorLocation(ctx, kBadArg, 0);
  PrintTraceback(ctx, kBadArg);
  EXPECT_EQ(Captured().Of(2),
            "Bad argument (g;8)\n"
            "-> (inline);1\n"
            "-> lib/.f;11\n");
}

// All four frames are at b;7. The innermost is in the message line, the outermost came from the
// host and is not written, and the two between make the count of 2. The count must also come out
// when the walk ends inside a repetition.
TEST_F(ErrorsTest, TracebackEndingInRepetitions) {
  const int32_t b = Function("b");
  PushFrame(0, b, 7);
  PushFrame(1, b, 7);
  PushFrame(1, b, 7);
  PushFrame(1, b, 7);
  SetErrorLocation(ctx, kBadArg, 0);
  PrintTraceback(ctx, kBadArg);
  EXPECT_EQ(Captured().Of(2),
            "Bad argument (b;7)\n"
            "-> b;7\n"
            "2 recursive calls\n");
}

// A recursion through an anonymous function repeats a cycle of two frames,
// which the fold of equal neighbours never met: its traceback had a line
// per frame (131,061 of them for "Recursion too deep"). Each case lists
// the frames from the outermost to the innermost, which fails at (c;9).
TEST_F(ErrorsTest, TracebackFoldsRepeatedCyclesOfFrames) {
  struct Case {
    const char* frames;  // letter and line digit per frame, outermost first
    const char* expect;  // the lines after the message
  };
  const Case cases[] = {
      // f calls g, an anonymous function that calls f again, 4 times.
      {"a4 f1g1f1g1f1g1f1g1", "-> g;1\n-> f;1\n4 recursive calls\n-> a;4\n"},
      // A cycle of three frames and an unfinished cycle at its inner end.
      {"a4 f2g3h5f2g3h5f2g3h5f2g3", "-> g;3\n-> f;2\n-> h;5\n3 recursive calls\n-> g;3\n-> f;2\n"
                                      "-> a;4\n"},
      // Of two cycles the one that covers more frames, then the shorter.
      {"a4 f1f1g2f1f1g2f1f1g2", "-> g;2\n-> f;1\n-> f;1\n3 recursive calls\n-> a;4\n"},
      {"a4 f1f1f1f1g2f1f1", "-> f;1\n2 recursive calls\n-> g;2\n-> f;1\n4 recursive calls\n"
                            "-> a;4\n"},
      // The same function at other lines is no repetition.
      {"a4 f1f2f3f4", "-> f;4\n-> f;3\n-> f;2\n-> f;1\n-> a;4\n"},
      // A cycle as long as the longest folded.
      {"a4 bcdefghijklmnopqbcdefghijklmnopq", "-> q;1\n-> p;1\n-> o;1\n-> n;1\n-> m;1\n-> l;1\n"
                                              "-> k;1\n-> j;1\n-> i;1\n-> h;1\n-> g;1\n-> f;1\n"
                                              "-> e;1\n-> d;1\n-> c;1\n-> b;1\n"
                                              "2 recursive calls\n-> a;4\n"},
  };
  int32_t functions[26];
  for (int32_t k = 0; k < 26; ++k) functions[k] = Function(std::string(1, 'a' + k).c_str());
  const int32_t baseTop = ctx->descTop;
  const int32_t baseFrame = ctx->currentFrame;
  for (const Case& c : cases) {
    // Resetting both fields removes the frames of the case before, which would otherwise lengthen
    // this traceback.
    ctx->descTop = baseTop;
    ctx->currentFrame = baseFrame;
    for (const char* at = c.frames; *at != '\0'; ++at) {
      if (*at == ' ') continue;
      const int32_t function = functions[*at - 'a'];
      int32_t line = 1;
      // The increment consumes the digit, so the loop goes on with the next letter. Lines are
      // limited to one digit by this notation.
      if (at[1] >= '0' && at[1] <= '9') line = *++at - '0';
      PushFrame(1, function, line);
    }
    const int32_t top = functions['c' - 'a'];
    PushFrame(1, top, 9);
    SetErrorLocation(ctx, kBadArg, 0);
    Captured().Clear();
    PrintTraceback(ctx, kBadArg);
    EXPECT_EQ(Captured().Of(2), std::string("Bad argument (c;9)\n") + c.expect) << c.frames;
  }
}

// With no function running, or just one entered from the host, there are no callers to list and
// the message line is the whole output.
TEST_F(ErrorsTest, TracebackAtBaseLevelOnlyReports) {
  PrintTraceback(ctx, kBadArg);
  EXPECT_EQ(Captured().Of(2), "Bad argument\n");
  Captured().Clear();
  PushFrame(0, Function("h"), 5);
  SetErrorLocation(ctx, kBadArg, 0);
  PrintTraceback(ctx, kBadArg);
  EXPECT_EQ(Captured().Of(2), "Bad argument (h;5)\n");
}

}  // namespace
}  // namespace qel
