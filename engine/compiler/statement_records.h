// StatementRecord: the pre-pass's record of one statement, with its text
// cleaned of comments, continuations and blanks, split at the assignment;
// and the two readers that produce that text from source
// (ExtractStatementText, and CommandSyntaxToCall for "hold on" forms).
#pragma once

#include <cstdint>

#include "engine/compiler/compile_unit.h"
#include "engine/value/engine_context.h"

namespace qel {

enum StatementKind : int32_t {
  kStmtSilent = 0,      // expression or assignment ending with ';'
  kStmtDisplayed = 1,   // expression or assignment shown; command syntax after rewriting
  kStmtCommand = 2,     // command syntax, only while classifying
  kStmtIf = 3,
  kStmtElseif = 4,
  kStmtElse = 5,
  kStmtEnd = 6,
  kStmtSwitch = 7,
  kStmtCase = 8,
  kStmtOtherwise = 9,
  kStmtFor = 10,
  kStmtWhile = 11,
  kStmtRepeat = 12,
  kStmtUntil = 13,
  kStmtBreak = 14,
  kStmtContinue = 15,
  kStmtParfor = 16,
  kStmtSpmd = 17,
  kStmtReturn = 18,
  kStmtTry = 20,
  kStmtCatch = 21,
  kStmtGlobal = 22,
  kStmtPersistent = 23,
};

// Header of a record in the scratch area (32-bit words); the target text
// and then the expression text follow, each padded to 4 bytes, not
// NUL-terminated.
struct StatementRecordHeader {
  int32_t kind;
  int32_t line;
  int32_t targetCount;   // 0 when the statement assigns nothing
  int32_t targetLength;  // bytes of the target text
  int32_t textLength;    // bytes of the expression text
};
static_assert(sizeof(StatementRecordHeader) == 20);
inline constexpr int32_t kRecordHeaderWords = 5;

constexpr int32_t PaddedWords(int32_t bytes) { return (bytes + 3) / 4; }

inline const char* RecordTargetText(const int32_t* record) {
  return reinterpret_cast<const char*>(record + kRecordHeaderWords);
}
inline const char* RecordExpressionText(const int32_t* record) {
  const auto* header = reinterpret_cast<const StatementRecordHeader*>(record);
  return reinterpret_cast<const char*>(record + kRecordHeaderWords +
                                       PaddedWords(header->targetLength));
}
inline int32_t RecordWords(const int32_t* record) {
  const auto* header = reinterpret_cast<const StatementRecordHeader*>(record);
  return kRecordHeaderWords + PaddedWords(header->targetLength) + PaddedWords(header->textLength);
}

// The scratch area the records are written into: the free part of the
// data stack, counted in 32-bit words.
struct StatementScratch {
  int32_t* words;
  int32_t capacity;
  int32_t used;
};

// Moves *position past the statement there without reading what it says
// (keywords and command syntax included): to the ',' or ';' at nesting 0
// that ends it, or before the blanks and comments that lead to its line end
// outside brackets, as ExtractStatementText leaves it, or to the end of
// the text; strings are passed whole (one left open ends at its line's
// end), and the lines passed inside the statement are counted.
// `openBrackets` (may be null) receives the brackets still open where the
// text ended inside them (else 0).
void SkipStatement(const EngineContext* ctx, const char* source, int32_t length,
                   int32_t* position, int32_t* lines, int32_t* openBrackets = nullptr);

// Copies the statement at *position into `buffer` (capacity bytes) up to its
// end (a line end outside brackets, a ',' or ';' at nesting 0, or the end of
// the text), dropping blanks and comments outside strings, writing ',' for
// blanks between matrix elements and ';' for line ends inside '[' ... ']'.
// When `targetCount` is given the text is split at an assignment '=': the
// target text at the start of the buffer (its length in *targetLength), the
// expression from the next multiple of 4 bytes; without a split both are 0
// and the expression starts at 0. *textLength receives the expression's
// length. The position is left at the ',' or ';' that ended the statement,
// or before the blanks and comments that lead to its line end. kSyntaxErr,
// kUnexpectedRightPar, kUnexpectedRightBracket, kUnexpectedRightBrace,
// kExprTooLarge, kTooManyNestedPar; a closing bracket at nesting 0
// (kUnexpectedRightPar, kUnexpectedRightBracket, kUnexpectedRightBrace) still
// leaves the text so far and the position at that bracket.
[[nodiscard]] int ExtractStatementText(EngineContext* ctx, const char* source, int32_t length,
                                       int32_t* position, char* buffer, int32_t capacity,
                                       int32_t* textLength, int32_t* targetCount,
                                       int32_t* targetLength, int32_t* lines);

// True when the statement at `position` (no keyword) is command syntax:
// a word, blanks, then an argument that starts with a quote, or with a
// letter, digit, '_', '.', '/', '-', ':', '*' or a byte of 128 or more and
// holds a letter, digit, '_' or such a byte before the next blank, or a
// lone '+' or '-' that ends the statement (format +). A word
// that is a known variable of `names` starts an expression instead (x -1 is
// x minus 1).
bool IsCommandSyntax(const EngineContext* ctx, const char* source, int32_t length,
                     int32_t position, const LocalNameTable* names);

// Writes the command at *position as a call with string arguments:
// hold on -> hold('on'). A ',' or ';' ends the command and is left at the
// position. kCompOutOfMemory when the buffer runs out.
[[nodiscard]] int CommandSyntaxToCall(EngineContext* ctx, const char* source, int32_t length,
                                      int32_t* position, char* buffer, int32_t capacity,
                                      int32_t* outLength, int32_t* lines);

}  // namespace qel
