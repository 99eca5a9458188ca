// The statements of application (ZV) files: the grammar of the 49
// keywords, the records each appends to the application record stream, the
// handler declarations with their descriptors, variables, defines, watch
// lists, menus, languages, and the generated function "_menuFlags". One
// parse attempt reads a whole text; the loader around it repeats attempts
// after the runtime memory grew.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;
struct EngineContext;

// Called for each "extension" statement; non-zero ends the load with it.
using ZvExtensionCallback = int (*)(RuntimeHeader* rt, const char* name, int32_t length,
                                    void* context);

// The key codes that "right", "left", "up" and "down" stand for are
// kKeyRight, kKeyLeft, kKeyUp and kKeyDown of the event context.

// The lent buffer of "_menuFlags": the header is written into its first
// 4,096 bytes, the body from there on.
inline constexpr int32_t kMenuFlagsHeaderBytes = 4096;
// Below this many bytes of free pool no buffer is taken and no function is
// generated.
inline constexpr int64_t kMenuFlagsMinBuffer = 8192;
// The QEL text of a define is at most this long.
inline constexpr int32_t kDefineTextBytes = 61;

// One parse attempt: its inputs, then the parse state that every attempt
// resets (ResetZvParser), then what the attempt found for the loader.
struct ZvParser {
  // Inputs.
  RuntimeHeader* rt = nullptr;
  const char* name = nullptr;     // the application's name (a file name)
  int32_t nameLength = 0;
  const char* sourceName = nullptr;  // handed to the compiler with every piece
  const char* text = nullptr;     // the source; does not move during the attempt
  int32_t length = 0;
  bool newInstance = false;       // a new instance, else instance 0 reset
  bool dropDataRecords = false;   // the load has a data text that replaces "data"
  bool keepFirstBlock = false;    // the source was read by name: its first block is recorded
  ZvExtensionCallback extension = nullptr;
  void* extensionContext = nullptr;

  // State.
  int32_t pos = 0;
  int32_t line = 1;
  int32_t instance = 0;
  int32_t headerPosition = 0;     // word index of the instance's header record
  bool instanceCreated = false;
  bool libraryOpened = false;
  int32_t library = 0;            // the application's engine library
  char useText[40] = {};          // "use " and the library name
  int32_t useTextLength = 0;
  bool implicit = false;
  int32_t autoCounter = 0;
  bool figureContext = false;
  uint32_t figureMarks = 0;       // figure handler kinds declared without ID
  bool inputSeen = false, outputSeen = false, idleSeen = false, anyKeySeen = false;
  bool groupUsed[3] = {};         // menu, import, export
  int32_t lastGroup = -1;
  int32_t openMenus = 0;
  int32_t openSubmenus = 0;
  bool freeMenuSeen = false;
  bool beginmenuSeen = false;
  bool functionBlockSeen = false;
  bool declarationSeen = false;
  bool languageSeen = false;
  char* menuBuffer = nullptr;     // lent by the figure data pool; null none
  int64_t menuCapacity = 0;
  int32_t menuBodyLength = 0;
  bool menuFlagsRead = false;     // an "_enable" or "_checkmark" expression was read
  bool headerAppended = false;    // the loader wrote the header before the attempt

  // Results.
  bool libraryText = false;       // the whole text was library source; no instance
  int32_t blockPosition = -1;     // the last (or first) function block, for the stored text
  int32_t blockLength = -1;
  int32_t blockLine = 0;
  // The text a failed attempt's error names (a name, a token, a handler's
  // text); faultStart -1 when it named none.
  int32_t faultStart = -1;
  int32_t faultLength = 0;
};

// The keyword of a statement that makes records of `kind` ("mousedown" for
// kMouseDown); "" for a kind no statement makes.
const char* StatementKeyword(int32_t kind);

// Longest text an error of the loader names, in bytes; a longer one is cut
// (messages show the first 32 bytes of a name).
inline constexpr int32_t kZvFaultTextBytes = 32;

// The text the error `rc` of a failed attempt names: what the parser noted,
// else for a syntax error, an unknown keyword or an unexpected character the
// token at the position reached (a word or one character). *length 0: none.
void GetZvFaultText(const ZvParser& p, int rc, const char** text, int32_t* length);

// Resets the parse state for a new attempt over the same inputs.
void ResetZvParser(ZvParser* p);

// Appends the header record [1, 12, 0, 0, name] and notes its position.
// kErrNotEnoughMemForZVFile without room.
[[nodiscard]] int AppendInstanceHeader(ZvParser* p);

// One attempt: appends the header record [1, 12, 0, 0, name] (unless the
// loader appended it already), reads every statement, then the end-of-text
// checks (kErrMissingEndmenu, kErrMissingEndsubmenu) and "_menuFlags". 0 or
// the first error; p->line is where it happened. Records of a failed attempt
// stay for the caller to cut back.
[[nodiscard]] int ParseApplicationText(ZvParser* p);

// The name of an application's engine library: "_ZV_" and the application's
// name up to its first '.', each byte but an ASCII letter, digit or '_'
// as '_', cut so that the whole stays within the engine's names
// (kMaxNameLength bytes: 28 of the application's). Written into `out`
// (kMaxNameLength + 1 bytes at least) with a NUL; its length. A negative
// length reads up to the NUL.
int32_t ApplicationLibraryName(const char* name, int32_t length, char* out);

// The statements' operations, for the loader and the handler call.
// useText receives "use " and the library name (ApplicationLibraryName).
[[nodiscard]] int OpenApplicationLibrary(RuntimeHeader* rt, const char* name, int32_t length,
                                         char* useText, int32_t* useTextLength,
                                         int32_t* library);
// Appends a descriptor to the record under construction; readsVariables out.
[[nodiscard]] int ParseHandlerDeclaration(ZvParser* p, int32_t kind, bool* readsVariables);
// A "variable" statement's names. initFollows: the first name is followed
// by '=' and pos is back at that name.
[[nodiscard]] int DeclareVariables(ZvParser* p, bool* initFollows);
[[nodiscard]] int ParseWatchList(ZvParser* p);
[[nodiscard]] int ParseDefine(ZvParser* p);
bool SameLanguageName(const uint32_t* a, const uint32_t* b);
// The word after a descriptor's 3 + nargout + nargin words, where compiled
// call text keeps its saved inline function value.
const uint32_t* SkipHandlerDescriptor(const uint32_t* descriptor);
// Completes and compiles "_menuFlags" (kErrPlotOverflow when the body outgrew
// its buffer). Nothing without a buffer or when the header does not fit.
[[nodiscard]] int CompileMenuFlags(ZvParser* p);

// The "+genericFun" hook: while a handler's call text compiles, claims the
// names of the instance's variables and adds them to the descriptor's
// inputs; while it runs, pushes the variable's value.
int ApplicationVariableHook(EngineContext* ctx, const char* name, int32_t length,
                            int32_t library, int32_t running, int32_t nargin, int32_t nargout,
                            uintptr_t selector);

}  // namespace qel
