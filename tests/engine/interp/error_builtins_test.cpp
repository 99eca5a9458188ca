// Tests of error, warning, rethrow, lasterr, lasterror and the caught-error
// value, called as the interpreter calls them: by their opcode handlers on
// the value stack.
#include "engine/interp/error_builtins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "tests/engine/interp/error_test_engine.h"

namespace qel {
namespace {

using test::Captured;

class ErrorBuiltinsTest : public test::ErrorTestEngine {
 protected:
  // The two helpers differ only in the selector; n is the number of values on top of the stack
  // that the handler takes as its operands.
  int Error(int32_t n) { return ErrorOpcode(ctx, kSelectError, n, 0); }
  int Warning(int32_t n) { return ErrorOpcode(ctx, kSelectWarning, n, 0); }

  // Writes 16-bit units straight into a new char row, so a test can use units above 0xFF, which
  // the byte strings of PushText cannot hold.
  void PushUnits(const std::vector<uint16_t>& units) {
    uint16_t* data = nullptr;
    ASSERT_EQ(PushCharRow(ctx, static_cast<int32_t>(units.size()), &data), 0);
    for (size_t i = 0; i < units.size(); ++i) data[i] = units[i];
  }

  // A structure with the fields given, in order.
  void PushErrorStruct(const char* message, const char* identifier) {
    // Tells whether a structure exists yet. The first field packed creates it; a later one passes
    // true to PackValuesIntoList and is added to it. With both arguments null nothing is pushed.
    bool first = true;
    if (message != nullptr) {
      PushText(message);
      ASSERT_EQ(PackValuesIntoList(ctx, 1, false, "message", 7), 0);
      first = false;
    }
    if (identifier != nullptr) {
      PushText(identifier);
      ASSERT_EQ(PackValuesIntoList(ctx, 1, !first, "identifier", 10), 0);
    }
  }

  // Reads a field of the structure on top of the stack. The field's value is pushed above it,
  // copied out as text and dropped again, so the structure is back on top and Field can be called
  // several times in a row.
  std::string Field(const char* name) {
    EXPECT_EQ(PushStructFieldByName(ctx, 0, name, -1), 0);
    std::string text = TextAt(0);
    DropValues(ctx, 0, 1);
    return text;
  }

  void SetUp() override {
    ErrorTestEngine::SetUp();
    MarkStack();
  }
};

TEST_F(ErrorBuiltinsTest, ErrorWithTableIdentifierFormatsItsMessage) {
  const int32_t f = Function("f");
  PushFrame(1, f, 12);
  // The new frame moved the stack top, so the base is marked again; otherwise ValueCount would
  // count the frame's words as values.
  MarkStack();
  PushText("QEL:badSize");
  PushText("n=%d");
  ASSERT_EQ(PushRealScalar(ctx, 5), 0);
  EXPECT_EQ(Error(3), kBadSize);
  EXPECT_EQ(ValueCount(), 0);
  EXPECT_EQ(PendingText(), "n=5 (f;12)");
  // LastErrorOpcode reports the committed error, so the pending one has to be committed first.
  CommitPendingError(ctx);
  ASSERT_EQ(LastErrorOpcode(ctx, static_cast<int32_t>(ErrorInfoKind::kStructure), 0, 1), 0);
  EXPECT_EQ(Field("identifier"), "QEL:badSize");
  EXPECT_EQ(Field("message"), "n=5 (f;12)");
}

TEST_F(ErrorBuiltinsTest, UserIdentifierRaisesANegativeCodeThatRethrowKeeps) {
  PushText("my:fault");
  PushText("went %s");
  PushText("wrong");
  // An identifier that is not in the error table gets a negative code. Its value is not fixed, so
  // it is kept here to compare with what rethrow returns.
  const int code = Error(3);
  EXPECT_LT(code, 0);
  CommitPendingError(ctx);
  ASSERT_EQ(LastErrorOpcode(ctx, static_cast<int32_t>(ErrorInfoKind::kStructure), 0, 1), 0);
  EXPECT_EQ(Field("identifier"), "my:fault");
  EXPECT_EQ(Field("message"), "went wrong");
  // The operand is the structure LastErrorOpcode left on the stack; Field dropped only the values
  // it had pushed. Rethrow gets from the identifier back to the same code and consumes the
  // structure.
  EXPECT_EQ(RethrowOpcode(ctx, 0, 1, 0), code);
  EXPECT_EQ(ValueCount(), 0);
  EXPECT_EQ(PendingText(), "went wrong");
}

TEST_F(ErrorBuiltinsTest, EmptyMessagesDoNothing) {
  PushText("");
  EXPECT_EQ(Error(1), 0);
  // The message is tested for emptiness after formatting: "%s" is not empty, but with an empty
  // argument its result is.
  PushText("%s");
  PushText("");
  EXPECT_EQ(Error(2), 0);
  EXPECT_EQ(ValueCount(), 0);
  EXPECT_EQ(ctx->pendingErrorBlock, -1);
}

TEST_F(ErrorBuiltinsTest, PlainMessageIsAUserError) {
  PushText("plain words");
  EXPECT_EQ(Error(1), kUser);
  CommitPendingError(ctx);
  // Two outputs are asked for. The message ends up on top, at depth 0, and the identifier below it
  // at depth 1.
  ASSERT_EQ(LastErrorOpcode(ctx, static_cast<int32_t>(ErrorInfoKind::kText), 0, 2), 0);
  ASSERT_EQ(ValueCount(), 2);
  EXPECT_EQ(TextAt(0), "plain words");
  EXPECT_EQ(TextAt(1), "QEL:user");
}

TEST_F(ErrorBuiltinsTest, OneArgumentErrorKeepsItsFormat) {
  // A single argument still passes through the formatter, which turns "%%" into one percent sign.
  PushText("50%% done");
  EXPECT_EQ(Error(1), kUser);
  EXPECT_EQ(PendingText(), "50% done");
}

TEST_F(ErrorBuiltinsTest, IdentifierAloneRaisesItsCodeWithoutMessage) {
  PushText("QEL:eof");
  // A lone identifier from the table raises its own code and stores no message, so the pending
  // block stays at -1.
  EXPECT_EQ(Error(1), kEof);
  EXPECT_EQ(ValueCount(), 0);
  EXPECT_EQ(ctx->pendingErrorBlock, -1);
  PushText("only:id");
  EXPECT_LT(Error(1), 0);
}

// The cases fix the rule: at least one colon, other units such as letters, digits and underscores,
// no blank or dot, and a limit on length. 65 letters and a colon make 66 units and pass; 66 and a
// colon make 67 and fail.
TEST_F(ErrorBuiltinsTest, WhatCountsAsAnIdentifier) {
  struct Case {
    std::vector<uint16_t> units;
    bool identifier;
  };
  auto units = [](const std::string& s) { return std::vector<uint16_t>(s.begin(), s.end()); };
  const Case cases[] = {
      {units("a:b"), true},
      {units("pkg_2:sub:x"), true},
      {units(":"), true},
      {units("ab"), false},
      {units("a b:c"), false},
      {units("a:b."), false},
      {units(std::string(65, 'x') + ":"), true},
      {units(std::string(66, 'x') + ":"), false},
      // The low byte of 0x13A is ':', but the unit is no colon.
      {{'a', 0x13A, 'b'}, false},
  };
  for (const Case& c : cases) {
    PushUnits(c.units);
    const int code = Error(1);
    if (c.identifier) {
      // Not formatted: a user identifier alone is its own message (no
      // earlier error's text can stand in for it).
      EXPECT_LT(code, 0) << c.units.size();
      EXPECT_EQ(PendingText(), std::string(c.units.begin(), c.units.end()));
    } else {
      // A text that is no identifier is an ordinary message, hence the plain user error.
      EXPECT_EQ(code, kUser) << c.units.size();
    }
    EXPECT_EQ(ValueCount(), 0);
    // Drops this case's pending message so that the next case starts without one.
    StorePendingError(ctx, 0, nullptr, 0, false);
  }
}

// With several arguments a leading identifier is left out of the output, so "a:b" and "hi" write
// only "hi". An identifier alone writes nothing. Each written warning ends with a newline, and
// none leaves a pending error.
TEST_F(ErrorBuiltinsTest, WarningWritesItsTextOnTheErrorStream) {
  PushText("w %d");
  ASSERT_EQ(PushRealScalar(ctx, 3), 0);
  EXPECT_EQ(Warning(2), 0);
  PushText("a:b");
  PushText("hi");
  EXPECT_EQ(Warning(2), 0);
  PushText("a:b");
  EXPECT_EQ(Warning(1), 0);
  EXPECT_EQ(ValueCount(), 0);
  EXPECT_EQ(Captured().Of(2), "w 3\nhi\n");
  EXPECT_EQ(ctx->pendingErrorBlock, -1);
}

// A failed call leaves its operands on the stack: the first failure leaves one value, and two more
// are pushed and kept by the second, which makes three. Error(0) is refused although values are
// there, because the operand count decides.
TEST_F(ErrorBuiltinsTest, FormatterFailuresLeaveTheArguments) {
  ASSERT_EQ(PushRealScalar(ctx, 5), 0);
  EXPECT_EQ(Error(1), kBadArg);
  EXPECT_EQ(ValueCount(), 1);
  PushText("x:y");
  ASSERT_EQ(PushRealScalar(ctx, 5), 0);
  EXPECT_EQ(Warning(2), kBadArg);
  EXPECT_EQ(ValueCount(), 3);
  EXPECT_EQ(Error(0), kTooFewArgin);
}

// Rethrow does not format: the message was already finished when the error was first raised, so
// "%d" and "%s" here must not ask for arguments.
TEST_F(ErrorBuiltinsTest, RethrowKeepsPercentInMessageAsText) {
  PushErrorStruct("50% done %d %s", "QEL:user");
  EXPECT_EQ(RethrowOpcode(ctx, 0, 1, 0), kUser);
  EXPECT_EQ(PendingText(), "50% done %d %s");
  EXPECT_EQ(ValueCount(), 0);
}

TEST_F(ErrorBuiltinsTest, RethrowOfEachStructureShape) {
  struct Case {
    const char* message;
    const char* identifier;
    int expect;
    const char* pending;  // null: nothing stored
  };
  // A message without a usable identifier is a user error; a table identifier without a message
  // raises its code and stores nothing; an identifier field that is no identifier becomes the
  // message itself. An empty message wins over a valid identifier, and the result is 0.
  const Case cases[] = {
      {"boom", "QEL:badSize", kBadSize, "boom"},
      {"boom", nullptr, kUser, "boom"},
      {nullptr, "QEL:eof", kEof, nullptr},
      {"boom", "", kUser, "boom"},  // an empty identifier is no identifier
      {nullptr, "not an id", kUser, "not an id"},
      {"", "QEL:badSize", 0, nullptr},  // an empty message raises nothing
  };
  for (const Case& c : cases) {
    PushErrorStruct(c.message, c.identifier);
    EXPECT_EQ(RethrowOpcode(ctx, 0, 1, 0), c.expect);
    EXPECT_EQ(ValueCount(), 0);
    if (c.pending == nullptr) {
      EXPECT_EQ(ctx->pendingErrorBlock, -1);
    } else {
      EXPECT_EQ(PendingText(), c.pending);
    }
    StorePendingError(ctx, 0, nullptr, 0, false);
  }
}

// Three operands are refused: a structure with neither field, a value that is no structure, and a
// message that is no text. Each refusal leaves its operand on the stack, so the test drops it
// before the next one.
TEST_F(ErrorBuiltinsTest, RethrowRefusals) {
  ASSERT_EQ(PushEmptyStruct(ctx), 0);
  EXPECT_EQ(RethrowOpcode(ctx, 0, 1, 0), kUndefField);
  EXPECT_EQ(ValueCount(), 1);
  DropValues(ctx, 0, 1);

  ASSERT_EQ(PushRealScalar(ctx, 1), 0);
  EXPECT_EQ(RethrowOpcode(ctx, 0, 1, 0), kWrongType);
  EXPECT_EQ(ValueCount(), 1);
  DropValues(ctx, 0, 1);

  ASSERT_EQ(PushRealScalar(ctx, 1), 0);
  ASSERT_EQ(PackValuesIntoList(ctx, 1, false, "message", 7), 0);
  EXPECT_EQ(RethrowOpcode(ctx, 0, 1, 0), kBadArg);
  EXPECT_EQ(ValueCount(), 1);
}

TEST_F(ErrorBuiltinsTest, CaughtErrorValueIsTheErrorStructure) {
  // The 4 fills the parentheses of the message. No variable is named, so the text checked below
  // ends right after "variable ".
  ASSERT_EQ(RaiseError(ctx, kIndexOutOfRange, -1, 0, 4), kIndexOutOfRange);
  CommitPendingError(ctx);
  // Even with no outputs requested, the call pushes one value.
  ASSERT_EQ(LastErrorOpcode(ctx, static_cast<int32_t>(ErrorInfoKind::kStructure), 0, 0), 0);
  ASSERT_EQ(ValueCount(), 1);
  EXPECT_EQ(Field("message"), "Index out of range (4) for variable ");
  EXPECT_EQ(Field("identifier"), "QEL:indexOutOfRange");
}

TEST_F(ErrorBuiltinsTest, HandlerRowsCoverTheErrorOpcodes) {
  struct Expect {
    int32_t opcode;
    CoreOpcodeHandler handler;
    int32_t selector;
  };
  const Expect expected[] = {
      {336, ErrorOpcode, kSelectError}, {337, ErrorOpcode, kSelectWarning},
      {338, RethrowOpcode, 0},          {339, LastErrorOpcode, 0},
      {340, LastErrorOpcode, 1},        {341, LastErrorOpcode, 1},
      {345, AssertOpcode, 0},
  };
  // The sizes are asserted first because the loop indexes both arrays with the same i. Order
  // counts too: each row is compared with the one at the same position.
  ASSERT_EQ(std::size(kErrorHandlerRows), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(kErrorHandlerRows[i].opcode, expected[i].opcode);
    EXPECT_EQ(kErrorHandlerRows[i].handler, expected[i].handler);
    EXPECT_EQ(kErrorHandlerRows[i].selector, expected[i].selector);
  }
}

}  // namespace
}  // namespace qel
