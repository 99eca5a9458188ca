// What every reader of QEL source shares: what is skipped (blanks,
// comments, continuations, line ends), what counts as a keyword or an
// identifier, and what a text leaves open at its end. Keeping them in one
// place keeps comment and line-counting rules identical for the compiler,
// the definition scanner, the console, the debugger and the profiler.
#pragma once

#include <cstdint>

#include "engine/value/ascii_chars.h"
#include "engine/value/engine_context.h"

namespace qel {

// What SkipBlanksAndComments passed over.
enum SkipResult : int32_t {
  kSkippedNothing = 0,
  kSkippedInside = 1,       // blanks, comments or continuations inside the statement
  kStatementEnded = 2,      // a line end, a separator (when asked) or the end of the text
};

// Advances *position over blanks, tabs, comments ('%' and '//' to the line
// end, '/*' ... '*/'), continuations ('...' to the line end and the blank
// lines after it) and line ends; with `stopAtSeparator` also over ',' and ';'.
// Each LF, CR LF or lone CR passed adds one to *lines (may be null). An
// unterminated '/*' runs to the end of the text. Never fails.
SkipResult SkipBlanksAndComments(const EngineContext* ctx, const char* text, int32_t length,
                                 int32_t* position, bool allowComments, bool stopAtSeparator,
                                 int32_t* lines);

// True, with *position moved past it, when `keyword` stands at *position as
// a whole word (the next character, if any, is not a letter, digit or '_').
// Case-sensitive. The position is left alone otherwise.
bool MatchKeyword(const char* text, int32_t length, int32_t* position, const char* keyword);

// What a text leaves open at its end, read as the compiler reads it: the
// console reads on while anything is open.
struct OpenConstructs {
  int32_t blocks = 0;            // blocks opened (if, for, while, switch, try, ...) and not closed
  bool inFunction = false;       // a definition begun outside every block, not ended yet
  bool statementGoesOn = false;  // a bracket left open, or a continuation ("...") at the end
};

// Reads the statements of `text` (lines, each ended by a line end) for the
// keywords of the language's table (keywords.h) at their starts: a block
// keyword opens a block and "end" or "until" closes one. A definition
// ("function" outside every block) runs to its "endfunction", or to an
// "end" of its own, which the compiler then refuses. Comments,
// continuations, strings and brackets are passed as the compiler passes
// them: "end" inside brackets is an index, and a line end inside them
// goes on with the statement. `ctx` may be null (no host block markers).
OpenConstructs ScanOpenConstructs(const EngineContext* ctx, const char* text, int32_t length);

// Number of identifier characters from `position` (not past `length`).
int32_t IdentifierLength(const char* text, int32_t length, int32_t position);

}  // namespace qel
