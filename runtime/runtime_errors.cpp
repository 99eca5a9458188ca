// The runtime's error table and the text of a code.
#include "runtime/runtime_errors.h"

#include <cstring>

#include "engine/interp/errors.h"
#include "engine/value/host_interface.h"
#include "engine/value/shown_text.h"
#include "runtime/growth_codes.h"
#include "runtime/runtime_memory.h"

namespace qel {
namespace {

// ErrorMessage searches these rows in order by code, so their order does not affect the text found
// and need not be numeric. The closing row's null message ends that search. A new row also needs
// kRuntimeErrorRecordCount raised in the header. The kResult codes have no row, so their text
// falls back to the bare number.
constexpr ErrorRecord kRuntimeErrors[] = {
    {kErrExhaustedRsrc, "exhaustedRsrc", "Exhausted resources"},
    {kErrPlotOverflow, "plotOverflow", "Plot memory overflow"},
    {kErrTooSmallNameBuf, "tooSmallNameBuf", "Too small name buffer"},
    {kErrNoMoreNameSlot, "noMoreNameSlot", "No more name slot"},
    {kErrNotEnoughMemForZV, "notEnoughMemForZV", "Too small ZV buffer"},
    {kErrNotEnoughMemForZVFile, "notEnoughMemForZVFile", "Not enough memory for decoding ZV file"},
    {kErrCircularMakeDep, "circularMakeDep", "Circular make dependence"},
    {kErrTooSmallUndoBuf, "tooSmallUndoBuf", "Too small Undo buffer"},
    {kErrTooManyVarInUndoBuf, "tooManyVarInUndoBuf", "Too many variables for the Undo buffer"},
    {kErrVarTooLargeForUndo, "varTooLargeForUndo", "Variable too large for the Undo buffer"},
    {kErrVarNotFound, "varNotFound", "Variable not found"},
    {kErrVarDuplicate, "varDuplicate", "Variable already exists"},
    {kErrUnexpectedStdVar, "unexpectedStdVar", "Standard variable unexpected here"},
    {kErrSyntaxError, "syntaxError", "Syntax error in ZV file"},
    {kErrUnknownKeyword, "unknownKeyword", "Unknown ZV file keyword"},
    {kErrUnknownUIOption, "unknownUIOption", "Unknown userinterface option"},
    {kErrUnexpectedChar, "unexpectedChar", "Unexpected character in ZV file"},
    {kErrEmptyString, "emptyString", "Invalid empty string"},
    {kErrBlockExpected, "blockExpected", "Block of text expected"},
    {kErrUnterminatedBlock, "unterminatedBlock", "Unterminated block of text"},
    {kErrStringExpected, "stringExpected", "String expected"},
    {kErrCharExpected, "charExpected", "Character expected"},
    {kErrUnterminatedString, "unterminatedString", "Unterminated string"},
    {kErrBadVarDecl, "badVarDecl", "Bad variable declaration"},
    {kErrBadDef, "badDef", "Bad definition"},
    {kErrBadFunDef, "badFunDef", "Bad function declaration"},
    {kErrMissingFunDecl, "missingFunDecl", "Missing function declaration"},
    {kErrBadUse, "badUse", "Bad \"use\" statement"},
    {kErrUnterminatedOutArgs, "unterminatedOutArgs", "Unterminated list of output arguments"},
    {kErrUnterminatedInArgs, "unterminatedInArgs", "Unterminated list of input arguments"},
    {kErrUnexpectedCharOutArgs, "unexpectedCharOutArgs",
     "Unexpected character in list of output arguments"},
    {kErrUnbalancedParOutArgs, "unbalancedParOutArgs",
     "Unbalanced parenthesis in list of output arguments"},
    {kErrUnexpectedCharInArgs, "unexpectedCharInArgs",
     "Unexpected character in list of input arguments"},
    {kErrMissingEqualInFunDecl, "missingEqualInFunDecl",
     "Missing '=' after list of output arguments"},
    {kErrBadFunName, "badFunName", "Bad function name in function declaration"},
    {kErrVarNameAsFunName, "varNameAsFunName", "Variable name used as function name"},
    {kErrUnexpectedCharAfterFunDecl, "unexpectedCharAfterFunDecl",
     "Unexpected character after function declaration"},
    {kErrMissingListOfVar, "missingListOfVar", "Missing list of variables"},
    {kErrUnterminatedListOfVar, "unterminatedListOfVar", "Unterminated list of variables"},
    {kErrUnexpectedCharInListOfVar, "unexpectedCharInListOfVar",
     "Unexpected character in list of variables"},
    {kErrBadFunBlock, "badFunBlock", "Bad block of source code"},
    {kErrUndefElement, "undefElement", "Undefined element"},
    {kErrNonexistentInstance, "nonexistentInstance", "Nonexistent instance"},
    {kErrCannotCreateFigure, "cannotCreateFigure", "Cannot create new figure"},
    {kErrInvalidFigureId, "invalidFigureId", "Invalid figure ID"},
    {kErrNonexistentUndoSet, "nonexistentUndoSet",
     "Nonexistent set of variables in the Undo buffer"},
    {kErrInvalidMultipleDecl, "invalidMultipleDecl", "Invalid multiple declaration"},
    {kErrInvalidDeclHere, "invalidDeclHere", "Declaration invalid here"},
    {kErrMenuendMismatch, "menuendMismatch", "\"endmenu\" not matching \"beginmenu\""},
    {kErrSubmenuendMismatch, "submenuendMismatch", "\"endsubmenu\" not matching \"beginsubmenu\""},
    {kErrNestedMenu, "nestedMenu", "Nested menus"},
    {kErrNestedSubmenu, "nestedSubmenu", "Nested submenus"},
    {kErrMissingEndmenu, "missingEndmenu", "Missing \"endmenu\""},
    {kErrMissingEndsubmenu, "missingEndsubmenu", "Missing \"endsubmenu\""},
    {kErrMenuOutsideBeginmenu, "menuOutsideBeginmenu",
     "\"menu\" outside \"beginmenu\"/\"endmenu\""},
    {kErrExtAfterFunctions, "extAfterFunctions", "\"extension\" after \"function\""},
    {kErrNotZVD, "notZVD", "Not an ZV data file"},
    {kErrCannotOpenLib, "cannotOpenLib", "Library file cannot be opened in place of ZV file"},
    {kErrZVSrcNotAvailable, "ZVSrcNotAvailable", "ZV file source code not available"},
    {kErrCannotUndo, "cannotUndo", "Cannot undo"},
    {kErrCannotRedo, "cannotRedo", "Cannot redo"},
    {kErrNothingDeclared, "nothingDeclared", "The ZV file declares nothing"},
    {kErrIndexedOutput, "indexedOutput", "A handler's output must be a whole variable"},
    {0, nullptr, nullptr},
};
// The extra element is the closing row, which kRuntimeErrorRecordCount leaves out: 63 records make
// an array of 64. The build stops when a row is added or removed without changing the count.
static_assert(sizeof(kRuntimeErrors) / sizeof(kRuntimeErrors[0]) == kRuntimeErrorRecordCount + 1);

// True when no two rows carry the same code.
constexpr bool CodesUnique() {
  for (int32_t i = 0; i < kRuntimeErrorRecordCount; ++i) {
    // Starting after i compares each pair once and never a row with itself; both bounds leave out
    // the closing row.
    for (int32_t j = i + 1; j < kRuntimeErrorRecordCount; ++j) {
      if (kRuntimeErrors[i].code == kRuntimeErrors[j].code) return false;
    }
  }
  return true;
}
// The search stops at the first row that matches, so the text of a second row with the same code
// could never be shown.
static_assert(CodesUnique(), "two rows of the runtime's error table share a code");

// ErrorMessage and EngineErrorText take a bare pointer and assume this size behind it, so any
// buffer handed to them must hold at least this many bytes.
constexpr int32_t kMessageBytes = 512;
constexpr int32_t kErrorNameBytes = 68;  // the engine keeps at most 67 bytes of the name

// Appends text, stopping one byte before the buffer's end.
void Append(char* buffer, int32_t* used, const char* text) {
  while (*text != '\0' && *used < kMessageBytes - 1) buffer[(*used)++] = *text++;
  // The count stays at 511 or less, so the terminator fits even after a cut. It is not counted in
  // used, and the next Append writes over it.
  buffer[*used] = '\0';
}

// Collects the digits from the lowest up, then copies them out in reverse: -45 gives '5', '4' in
// digits and "-45" in text.
void AppendInt(char* buffer, int32_t* used, int64_t value) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  // Negating in unsigned arithmetic also gives the right magnitude for the smallest int64_t, whose
  // negation would overflow as a signed value.
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The body runs at least once, so that 0 yields "0" and not an empty text.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  char text[26];
  int k = 0;
  if (negative) text[k++] = '-';
  while (n > 0) text[k++] = digits[--n];
  text[k] = '\0';
  Append(buffer, used, text);
}

}  // namespace

const ErrorRecord* RuntimeErrorTable() { return kRuntimeErrors; }

namespace {

// The engine's text of `code` into buffer as a C text: whole, the NUL
// characters and controls running code wrote into it as escapes, which
// every host would show them as.
void EngineErrorText(EngineContext* ctx, int32_t code, char* buffer) {
  char text[kMessageBytes];
  int32_t length = 0;
  // The engine's text goes to a local array first because it may contain NUL characters; length,
  // not the first NUL, says how much of it is then converted into buffer.
  GetErrorText(ctx, code, false, text, kMessageBytes, &length);
  (void)CopyShownText(text, length, buffer, kMessageBytes, nullptr);
}

// The message of GetRuntimeErrorMessage without the memory note.
const char* ErrorMessage(RuntimeHeader* rt, int32_t code, char* buffer) {
  int32_t used = 0;
  buffer[0] = '\0';
  // This code lies below the runtime's range and has no row, so without this test it would be
  // handled as an engine code. It comes before any use of rt and gives the same text with or
  // without a runtime.
  if (code == kErrInit) {
    Append(buffer, &used, "Initialization error");
    return buffer;
  }
  if (IsRuntimeCode(code) && rt != nullptr) {
    // A runtime code that running code raised with a message of its own
    // (a handler's text reading a variable without a value) shows it.
    EngineContext* ctx = RuntimeEngine(rt);
    // The engine's text is used only if an error block is recorded and both the stored code and
    // LastErrorCode equal the code asked for. Otherwise the text of some other error could be
    // shown for this one, so the table below answers instead.
    if (ctx->lastErrorBlock > 0 && ctx->errorCode == code && LastErrorCode(ctx) == code) {
      EngineErrorText(ctx, code, buffer);
      return buffer;
    }
  }
  if (IsRuntimeCode(code)) {
    const char* message = nullptr;
    // The loop ends on the null message of the closing row; message then stays null, which selects
    // the numeric text.
    for (const ErrorRecord* r = kRuntimeErrors; r->message != nullptr; ++r) {
      if (r->code == code) {
        message = r->message;
        break;
      }
    }
    if (message != nullptr) {
      Append(buffer, &used, message);
    } else {
      // A code in the runtime's range without a row shows its number, as kResultRepaint does with
      // "Error 10201".
      Append(buffer, &used, "Error ");
      AppendInt(buffer, &used, code);
    }
    if (rt != nullptr) {
      // The line, then the name the error is about (a variable, a token), as
      // the engine's own messages name theirs.
      char name[kErrorNameBytes];
      int32_t line = GetErrorLocationText(RuntimeEngine(rt), nullptr, 0, name, sizeof name);
      if (line > 0) {
        Append(buffer, &used, " (line ");
        AppendInt(buffer, &used, line);
        Append(buffer, &used, ")");
      }
      if (name[0] != '\0') {
        Append(buffer, &used, " '");
        // The name may come from the application's text (a token).
        used += CopyShownText(name, static_cast<int32_t>(std::strlen(name)), buffer + used,
                              kMessageBytes - used, nullptr);
        Append(buffer, &used, "'");
      }
    }
    return buffer;
  }
  // Engine codes get their text from the engine's context, so without a runtime only the number
  // can be given, such as "QEL error 1000".
  if (rt != nullptr) {
    EngineErrorText(RuntimeEngine(rt), code, buffer);
    return buffer;
  }
  Append(buffer, &used, "QEL error ");
  AppendInt(buffer, &used, code);
  return buffer;
}

}  // namespace

const char* GetRuntimeErrorMessage(RuntimeHeader* rt, int32_t code) {
  thread_local char buffer[kMessageBytes];
  ErrorMessage(rt, code, buffer);
  // A failure of memory at the block's maximum says so, and how to raise it.
  char note[kMemoryMaximumTextBytes];
  // The note follows a colon, so it is asked for without the capital of a sentence. It can be far
  // longer than the 512 bytes of buffer, in which case Append cuts it at the end.
  if (FormatMemoryMaximumText(rt, code, false, note, sizeof note) > 0) {
    // ErrorMessage does not return a length, so it is measured again before appending.
    auto used = static_cast<int32_t>(std::strlen(buffer));
    Append(buffer, &used, ": ");
    Append(buffer, &used, note);
  }
  return buffer;
}

// Writes the note first, then adds the host's advice only when refusedAtMaximum is set, there is
// advice and enough room remains. The early returns after the note leave it as it stands and
// return its length.
int32_t FormatMemoryMaximumText(const RuntimeHeader* rt, int32_t code, bool sentence, char* out,
                                int32_t capacity) {
  // Emptied before the first return, so a caller that ignores a result of 0 still reads a valid
  // empty text.
  if (capacity > 0) out[0] = '\0';
  if (rt == nullptr || !IsRetriedGrowthCode(code)) return 0;
  int32_t n = FormatMemoryMaximumNote(rt, out, capacity, sentence);
  const char* advice = rt->maximumAdvice;
  // Raising the maximum does not help when the system refused below it.
  if (rt->refusedAtMaximum == 0) return n;
  if (n <= 0 || advice == nullptr || *advice == '\0') return n;
  static constexpr char kCut[] = "...";
  constexpr auto kCutLength = static_cast<int32_t>(sizeof kCut - 1);
  const auto length = static_cast<int32_t>(std::strlen(advice));
  // The note leaves room for ". " and the cut's mark.
  const int32_t room = capacity - 1 - n - 2;
  // With less room than the mark needs, the advice is left out altogether; this also keeps the
  // kept length below from going negative.
  if (room < kCutLength) return n;
  out[n++] = '.';
  out[n++] = ' ';
  // For capacity 100 and a note of 40 bytes, room is 100 - 1 - 40 - 2 = 57. Advice of 80 bytes
  // keeps 54 and gets "...", so the text ends at 40 + 2 + 57 = 99 and the terminator takes the
  // last byte.
  const int32_t kept = length <= room ? length : room - kCutLength;
  std::memcpy(out + n, advice, static_cast<size_t>(kept));
  n += kept;
  if (kept < length) {
    std::memcpy(out + n, kCut, kCutLength);
    n += kCutLength;
  }
  // The note's own terminator was overwritten by the ". ", so the longer text needs a new one; the
  // returned length does not count it.
  out[n] = '\0';
  return n;
}

// Asks the engine for the same location that ErrorMessage shows, but with the function name as
// well; the line is the return value and the two names go into the caller's buffers.
int32_t GetRuntimeErrorLocation(RuntimeHeader* rt, char* name, int32_t nameCapacity, char* context,
                                int32_t contextCapacity) {
  return GetErrorLocationText(RuntimeEngine(rt), name, nameCapacity, context, contextCapacity);
}

}  // namespace qel
