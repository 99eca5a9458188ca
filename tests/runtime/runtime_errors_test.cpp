// Runtime error codes and their texts.
#include "runtime/runtime_errors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/interp/errors.h"
#include "engine/value/host_interface.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel {
namespace {

// Checks how an error code turns into the text a user reads, from the static table up to messages
// completed by a live runtime. The first tests need no runtime: they read fixed texts, walk the
// table to its terminating row, and match the named constants against it. The later tests create a
// host, put error state into its context or runtime header, and compare the text built from that
// state. State set in those tests carries over from one step to the next, so the order of the
// steps matters.
TEST(RuntimeErrorsTest, TextsWithoutRuntime) {
  struct Case {
    int32_t code;
    const char* expect;
  };
  // The rows cover three sources of text. 600 and the codes up to 10062 have texts of their own;
  // 10199 and 10201 lie past the last row and fall back to "Error" and the number; 45 is below
  // 10000, and with no runtime at hand it gives only "QEL error 45".
  const Case cases[] = {
      {600, "Initialization error"},
      {10000, "Exhausted resources"},
      {10005, "Too small Undo buffer"},  // stands after 10007 in the table
      {10007, "Circular make dependence"},
      {10027, "Bad \"use\" statement"},
      {10054, "\"menu\" outside \"beginmenu\"/\"endmenu\""},
      {10060, "Cannot redo"},
      {10061, "The ZV file declares nothing"},
      {10062, "A handler's output must be a whole variable"},
      {10199, "Error 10199"},
      {10201, "Error 10201"},
      {45, "QEL error 45"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(GetRuntimeErrorMessage(nullptr, c.code), c.expect) << c.code;
  }
}

TEST(RuntimeErrorsTest, TableCoversEveryCodeOnce) {
  std::set<int32_t> codes;
  int32_t n = 0;
  // A null message ends the table, so n counts the real rows and is left as the index of the
  // terminating row, which the last check of this test reads.
  for (const ErrorRecord* r = RuntimeErrorTable(); r->message != nullptr; ++r, ++n) {
    // The insertion reports false for a code already in the set, which catches a duplicate row
    // that a plain count would miss.
    EXPECT_TRUE(codes.insert(r->code).second) << r->code;
    EXPECT_NE(r->identifier, nullptr);
  }
  EXPECT_EQ(n, kRuntimeErrorRecordCount);
  // The set is sorted, so its ends are the lowest and highest codes whatever the order of the rows
  // in the table.
  EXPECT_EQ(*codes.begin(), 10000);
  EXPECT_EQ(*codes.rbegin(), 10062);
  EXPECT_EQ(RuntimeErrorTable()[n].code, 0);
}

// Each named code keys the row of its own identifier.
TEST(RuntimeErrorsTest, EveryConstantKeysItsRow) {
  struct Case {
    int32_t code;
    const char* identifier;
  };
  const Case cases[] = {
      {kErrExhaustedRsrc, "exhaustedRsrc"},
      {kErrPlotOverflow, "plotOverflow"},
      {kErrTooSmallNameBuf, "tooSmallNameBuf"},
      {kErrNoMoreNameSlot, "noMoreNameSlot"},
      {kErrNotEnoughMemForZV, "notEnoughMemForZV"},
      {kErrTooSmallUndoBuf, "tooSmallUndoBuf"},
      {kErrNotEnoughMemForZVFile, "notEnoughMemForZVFile"},
      {kErrCircularMakeDep, "circularMakeDep"},
      {kErrTooManyVarInUndoBuf, "tooManyVarInUndoBuf"},
      {kErrVarTooLargeForUndo, "varTooLargeForUndo"},
      {kErrVarNotFound, "varNotFound"},
      {kErrVarDuplicate, "varDuplicate"},
      {kErrUnexpectedStdVar, "unexpectedStdVar"},
      {kErrSyntaxError, "syntaxError"},
      {kErrUnknownKeyword, "unknownKeyword"},
      {kErrUnknownUIOption, "unknownUIOption"},
      {kErrUnexpectedChar, "unexpectedChar"},
      {kErrEmptyString, "emptyString"},
      {kErrBlockExpected, "blockExpected"},
      {kErrUnterminatedBlock, "unterminatedBlock"},
      {kErrStringExpected, "stringExpected"},
      {kErrCharExpected, "charExpected"},
      {kErrUnterminatedString, "unterminatedString"},
      {kErrBadVarDecl, "badVarDecl"},
      {kErrBadDef, "badDef"},
      {kErrBadFunDef, "badFunDef"},
      {kErrMissingFunDecl, "missingFunDecl"},
      {kErrBadUse, "badUse"},
      {kErrUnterminatedOutArgs, "unterminatedOutArgs"},
      {kErrUnterminatedInArgs, "unterminatedInArgs"},
      {kErrUnexpectedCharOutArgs, "unexpectedCharOutArgs"},
      {kErrUnbalancedParOutArgs, "unbalancedParOutArgs"},
      {kErrUnexpectedCharInArgs, "unexpectedCharInArgs"},
      {kErrMissingEqualInFunDecl, "missingEqualInFunDecl"},
      {kErrBadFunName, "badFunName"},
      {kErrVarNameAsFunName, "varNameAsFunName"},
      {kErrUnexpectedCharAfterFunDecl, "unexpectedCharAfterFunDecl"},
      {kErrMissingListOfVar, "missingListOfVar"},
      {kErrUnterminatedListOfVar, "unterminatedListOfVar"},
      {kErrUnexpectedCharInListOfVar, "unexpectedCharInListOfVar"},
      {kErrBadFunBlock, "badFunBlock"},
      {kErrInvalidMultipleDecl, "invalidMultipleDecl"},
      {kErrInvalidDeclHere, "invalidDeclHere"},
      {kErrMenuendMismatch, "menuendMismatch"},
      {kErrSubmenuendMismatch, "submenuendMismatch"},
      {kErrNestedMenu, "nestedMenu"},
      {kErrNestedSubmenu, "nestedSubmenu"},
      {kErrMissingEndmenu, "missingEndmenu"},
      {kErrMissingEndsubmenu, "missingEndsubmenu"},
      {kErrMenuOutsideBeginmenu, "menuOutsideBeginmenu"},
      {kErrExtAfterFunctions, "extAfterFunctions"},
      {kErrNotZVD, "notZVD"},
      {kErrCannotOpenLib, "cannotOpenLib"},
      {kErrUndefElement, "undefElement"},
      {kErrNonexistentInstance, "nonexistentInstance"},
      {kErrCannotCreateFigure, "cannotCreateFigure"},
      {kErrInvalidFigureId, "invalidFigureId"},
      {kErrNonexistentUndoSet, "nonexistentUndoSet"},
      {kErrZVSrcNotAvailable, "ZVSrcNotAvailable"},
      {kErrCannotUndo, "cannotUndo"},
      {kErrCannotRedo, "cannotRedo"},
      {kErrNothingDeclared, "nothingDeclared"},
      {kErrIndexedOutput, "indexedOutput"},
  };
  // Two constants with the same value would both find a row, so distinctness is checked apart from
  // the lookup.
  std::set<int32_t> seen;
  for (const Case& c : cases) {
    EXPECT_TRUE(seen.insert(c.code).second) << c.identifier;
    const ErrorRecord* found = nullptr;
    // The scan runs on to the terminating row without stopping at a match, so it does not depend
    // on the rows being in code order.
    for (const ErrorRecord* r = RuntimeErrorTable(); r->message != nullptr; ++r) {
      if (r->code == c.code) found = r;
    }
    // A missing row has to end the test here, because the next check dereferences the pointer.
    ASSERT_NE(found, nullptr) << c.identifier;
    EXPECT_STREQ(found->identifier, c.identifier);
  }
  // The codes are distinct and each has its row, so equal counts mean that no row lacks a
  // constant. A new row in the table therefore needs an entry in the list above as well.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kRuntimeErrorRecordCount));
}

TEST(RuntimeErrorsTest, LineOfTheLastErrorIsAppended) {
  testing::TestRuntimeHost host(1048576);
  ASSERT_EQ(host.Create(), 0);
  // No location is recorded yet, so the text carries no line.
  EXPECT_STREQ(GetRuntimeErrorMessage(host.rt(), 10041), "Undefined element");
  SetErrorLocation(host.ctx(), 10041, 12);
  EXPECT_STREQ(GetRuntimeErrorMessage(host.rt(), 10041), "Undefined element (line 12)");
  // The name the error is about follows the line, as in the engine's texts.
  SetErrorContextName(host.ctx(), "speed", -1);
  // The line was recorded with 10041, yet it also shows for 10010: it belongs to the context's
  // last error and is not matched against the code asked for.
  EXPECT_STREQ(GetRuntimeErrorMessage(host.rt(), 10010), "Variable not found (line 12) 'speed'");
  SetErrorContextName(host.ctx(), nullptr, 0);
  // With the name cleared, 600 gives its bare text, without a line.
  EXPECT_STREQ(GetRuntimeErrorMessage(host.rt(), 600), "Initialization error");
  // Below 10000 the engine's own text.
  std::string engineText = GetRuntimeErrorMessage(host.rt(), 46);
  EXPECT_FALSE(engineText.empty());
  // "QEL error" and a number is what an engine code gives when there is no runtime; here the
  // runtime leads to the real text.
  EXPECT_EQ(engineText.find("QEL error"), std::string::npos);
}

TEST(RuntimeErrorsTest, QelCodeSeesTheRuntimeMessages) {
  testing::TestRuntimeHost host(1048576);
  ASSERT_EQ(host.Create(), 0);
  // The engine finds the runtime's table through the "+errmsgtable" record
  // of the runtime's run.
  char buffer[256];
  int32_t length = 0;
  GetErrorText(host.ctx(), 10042, false, buffer, 256, &length);
  // Only a part is searched for, so whatever the engine puts around the runtime's message does not
  // matter.
  EXPECT_NE(std::string(buffer).find("Nonexistent instance"), std::string::npos) << buffer;
}

// A failure of memory at the block's maximum adds the note and the host's
// advice, the note starting with a capital as a sentence of its own; an
// advice beyond the room is cut with its cut marked, within the room.
TEST(RuntimeErrorsTest, MemoryMaximumTextAddsTheAdviceOrMarksItsCut) {
  testing::TestRuntimeHost host(1048576);
  ASSERT_EQ(host.Create(), 0);
  RuntimeHeader* rt = host.rt();
  // Declared outside the table because a row keeps only a pointer to its characters.
  const std::string longAdvice(200, 'a');
  struct Case {
    uint32_t refused;  // the size refused at the maximum; 0 none
    const char* advice;
    int32_t code;
    bool sentence;
    // The room the formatter is told of, which may be less than the real buffer of 320.
    int32_t capacity;
    std::string expect;
  };
  // In the row with capacity 80, the note with its full stop and space takes 38 characters, 38
  // letters of the advice follow, and the dots add 3. That makes 79, which leaves one byte for the
  // terminating null. A null and an empty advice both leave the note without a full stop.
  const Case cases[] = {
      {8u << 20, nullptr, kErrPlotOverflow, false, 320, "the memory is at its maximum, 8.0 MB"},
      {8u << 20, nullptr, kErrPlotOverflow, true, 320, "The memory is at its maximum, 8.0 MB"},
      {8u << 20, "", kErrPlotOverflow, false, 320, "the memory is at its maximum, 8.0 MB"},
      {8u << 20, "MemMax sets it.", kErrVarTooLargeForUndo, true, 320,
       "The memory is at its maximum, 8.0 MB. MemMax sets it."},
      {8u << 20, longAdvice.c_str(), kErrPlotOverflow, false, 80,
       "the memory is at its maximum, 8.0 MB. " + std::string(38, 'a') + "..."},
      {8u << 20, "MemMax sets it.", kErrVarNotFound, false, 320, ""},  // no failure of memory
      {0, "MemMax sets it.", kErrPlotOverflow, false, 320, ""},        // below the maximum
  };
  for (const Case& c : cases) {
    // Writing the field directly stands in for a refused growth, so no memory has to be filled.
    rt->refusedAtMaximum = c.refused;
    rt->maximumAdvice = c.advice;
    char text[320];
    const int32_t n = FormatMemoryMaximumText(rt, c.code, c.sentence, text, c.capacity);
    EXPECT_EQ(std::string(text), c.expect) << c.code << ' ' << c.capacity;
    // The result is the length of the text without its null, and 0 when there is nothing to add.
    EXPECT_EQ(n, static_cast<int32_t>(c.expect.size()));
    EXPECT_LT(n, c.capacity);
  }
  // Below the maximum the system refused: the note says so, and the advice
  // on raising the maximum, which would not help, is left out.
  rt->refusedAtMaximum = 0;
  // Both sizes are stored shifted down by kSystemRefusalShift, and the formatter has to scale them
  // back to print 48.0 and 128.0 MB.
  rt->refusedBySystemHeld = (48u << 20) >> kSystemRefusalShift;
  rt->refusedBySystemMaximum = (128u << 20) >> kSystemRefusalShift;
  rt->maximumAdvice = "MemMax sets it.";
  {
    char text[320];
    FormatMemoryMaximumText(rt, kErrPlotOverflow, false, text, sizeof text);
    EXPECT_EQ(std::string(text),
              "the system gives no more memory: the block holds 48.0 MB of its maximum 128.0 MB");
    // The note alone is 80 characters. Unlike an advice, it is not cut to fit but dropped whole.
    FormatMemoryMaximumText(rt, kErrPlotOverflow, false, text, 64);
    EXPECT_EQ(std::string(text), "");  // no room for the whole note
  }
  // Clears the system's refusal so that the message below is built from the refusal at the
  // maximum.
  rt->refusedBySystemHeld = 0;
  // The message of the code ends with them.
  rt->refusedAtMaximum = 8u << 20;
  rt->maximumAdvice = "MemMax sets it.";
  const std::string message = GetRuntimeErrorMessage(rt, kErrPlotOverflow);
  // The note follows the code's own text after a colon, hence in its form with a small first
  // letter.
  EXPECT_NE(message.find(": the memory is at its maximum, 8.0 MB. MemMax sets it."),
            std::string::npos)
      << message;
}

}  // namespace
}  // namespace qel
