// The runtime's error table and the text of a code.
#include "runtime/runtime_errors.h"

#include "engine/interp/errors.h"
#include "engine/value/host_interface.h"
#include "runtime/runtime_memory.h"

namespace qel {
namespace {

constexpr ErrorRecord kRuntimeErrors[] = {
    {10000, "exhaustedRsrc", "Exhausted resources"},
    {10001, "plotOverflow", "Plot memory overflow"},
    {10002, "tooSmallNameBuf", "Too small name buffer"},
    {10003, "noMoreNameSlot", "No more name slot"},
    {10004, "notEnoughMemForZV", "Too small ZV buffer"},
    {10006, "notEnoughMemForZVFile", "Not enough memory for decoding ZV file"},
    {10007, "circularMakeDep", "Circular make dependence"},
    {10005, "tooSmallUndoBuf", "Too small Undo buffer"},
    {10008, "tooManyVarInUndoBuf", "Too many variables for the Undo buffer"},
    {10009, "varTooLargeForUndo", "Variable too large for the Undo buffer"},
    {10010, "varNotFound", "Variable not found"},
    {10011, "varDuplicate", "Variable already exists"},
    {10012, "unexpectedStdVar", "Standard variable unexpected here"},
    {10013, "syntaxError", "Syntax error in ZV file"},
    {10014, "unknownKeyword", "Unknown ZV file keyword"},
    {10015, "unknownUIOption", "Unknown userinterface option"},
    {10016, "unexpectedChar", "Unexpected character in ZV file"},
    {10017, "emptyString", "Invalid empty string"},
    {10018, "blockExpected", "Block of text expected"},
    {10019, "unterminatedBlock", "Unterminated block of text"},
    {10020, "stringExpected", "String expected"},
    {10021, "charExpected", "Character expected"},
    {10022, "unterminatedString", "Unterminated string"},
    {10023, "badVarDecl", "Bad variable declaration"},
    {10024, "badDef", "Bad definition"},
    {10025, "badFunDef", "Bad function declaration"},
    {10026, "missingFunDecl", "Missing function declaration"},
    {10027, "badUse", "Bad \"use\" statement"},
    {10028, "unterminatedOutArgs", "Unterminated list of output arguments"},
    {10029, "unterminatedInArgs", "Unterminated list of input arguments"},
    {10030, "unexpectedCharOutArgs", "Unexpected character in list of output arguments"},
    {10031, "unbalancedParOutArgs", "Unbalanced parenthesis in list of output arguments"},
    {10032, "unexpectedCharInArgs", "Unexpected character in list of input arguments"},
    {10033, "missingEqualInFunDecl", "Missing '=' after list of output arguments"},
    {10034, "badFunName", "Bad function name in function declaration"},
    {10035, "varNameAsFunName", "Variable name used as function name"},
    {10036, "unexpectedCharAfterFunDecl", "Unexpected character after function declaration"},
    {10037, "missingListOfVar", "Missing list of variables"},
    {10038, "unterminatedListOfVar", "Unterminated list of variables"},
    {10039, "unexpectedCharInListOfVar", "Unexpected character in list of variables"},
    {10040, "badFunBlock", "Bad block of source code"},
    {10041, "undefElement", "Undefined element"},
    {10042, "nonexistentInstance", "Nonexistent instance"},
    {10043, "cannotCreateFigure", "Cannot create new figure"},
    {10044, "invalidFigureId", "Invalid figure ID"},
    {10045, "nonexistentUndoSet", "Nonexistent set of variables in the Undo buffer"},
    {10046, "invalidMultipleDecl", "Invalid multiple declaration"},
    {10047, "invalidDeclHere", "Declaration invalid here"},
    {10048, "menuendMismatch", "\"endmenu\" not matching \"beginmenu\""},
    {10049, "submenuendMismatch", "\"endsubmenu\" not matching \"beginsubmenu\""},
    {10050, "nestedMenu", "Nested menus"},
    {10051, "nestedSubmenu", "Nested submenus"},
    {10052, "missingEndmenu", "Missing \"endmenu\""},
    {10053, "missingEndsubmenu", "Missing \"endsubmenu\""},
    {10054, "menuOutsideBeginmenu", "\"menu\" outside \"beginmenu\"/\"endmenu\""},
    {10055, "extAfterFunctions", "\"extension\" after \"function\""},
    {10056, "notZVD", "Not an ZV data file"},
    {10057, "cannotOpenLib", "Library file cannot be opened in place of ZV file"},
    {10058, "ZVSrcNotAvailable", "ZV file source code not available"},
    {10059, "cannotUndo", "Cannot undo"},
    {10060, "cannotRedo", "Cannot redo"},
    {0, nullptr, nullptr},
};
static_assert(sizeof(kRuntimeErrors) / sizeof(kRuntimeErrors[0]) == kRuntimeErrorRecordCount + 1);

constexpr int32_t kMessageBytes = 256;

// Appends text, stopping one byte before the buffer's end.
void Append(char* buffer, int32_t* used, const char* text) {
  while (*text != '\0' && *used < kMessageBytes - 1) buffer[(*used)++] = *text++;
  buffer[*used] = '\0';
}

void AppendInt(char* buffer, int32_t* used, int64_t value) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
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

const char* GetRuntimeErrorMessage(RuntimeHeader* rt, int32_t code) {
  thread_local char buffer[kMessageBytes];
  int32_t used = 0;
  buffer[0] = '\0';
  if (code == kErrInit) {
    Append(buffer, &used, "Initialization error");
    return buffer;
  }
  if (code >= 10000) {
    const char* message = nullptr;
    for (const ErrorRecord* r = kRuntimeErrors; r->message != nullptr; ++r) {
      if (r->code == code) {
        message = r->message;
        break;
      }
    }
    if (message != nullptr) {
      Append(buffer, &used, message);
    } else {
      Append(buffer, &used, "Error ");
      AppendInt(buffer, &used, code);
    }
    if (rt != nullptr) {
      int32_t line = GetErrorLocationText(RuntimeEngine(rt), nullptr, 0, nullptr, 0);
      if (line > 0) {
        Append(buffer, &used, " (line ");
        AppendInt(buffer, &used, line);
        Append(buffer, &used, ")");
      }
    }
    return buffer;
  }
  if (rt != nullptr) {
    GetErrorText(RuntimeEngine(rt), code, false, buffer, 253, nullptr);
    return buffer;
  }
  Append(buffer, &used, "QEL error ");
  AppendInt(buffer, &used, code);
  return buffer;
}

int32_t GetRuntimeErrorLocation(RuntimeHeader* rt, char* name, int32_t nameCapacity, char* context,
                                int32_t contextCapacity) {
  return GetErrorLocationText(RuntimeEngine(rt), name, nameCapacity, context, contextCapacity);
}

}  // namespace qel
