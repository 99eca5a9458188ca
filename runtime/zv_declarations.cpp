// The statements of application (ZV) files.
#include "runtime/zv_declarations.h"

#include <cstring>
#include <string_view>

#include "engine/compiler/command_line.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/interp/errors.h"
#include "engine/value/ascii_chars.h"
#include "engine/value/error_codes.h"
#include "engine/value/saved_value.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"
#include "runtime/app_records.h"
#include "runtime/event_variables.h"
#include "runtime/handler_call.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"
#include "runtime/zv_lexer.h"

namespace qel {
namespace {

// Compile results that count as success: a block without any function.
constexpr int kFunctionNotFound = kFunNotFound;

// What a statement does after its keyword.
enum class Statement : uint8_t {
  kVariable, kFunction, kUse, kTitle, kVersion, kHelp, kUserInterface, kContents, kHandler,
  kOnceHandler, kData, kExtension, kDoc, kEmbeddedFile, kDefine, kImport, kExport,
  kPublicHandler, kBeginLanguage, kEndLanguage, kHeader, kBeginMenu, kEndMenu, kBeginSubmenu,
  kEndSubmenu, kMenu, kFigure, kSeparator, kFigureHandler, kKeyDown, kWatch,
};

// The kind of a statement that writes no record of its own.
constexpr AppRecordKind kNoRecord = AppRecordKind{0};

struct KeywordRow {
  const char* word;
  AppRecordKind kind;  // the record the statement writes, kNoRecord none
  Statement statement;
};

// Keywords in the order they are tried; the first match wins.
constexpr KeywordRow kKeywords[] = {
    {"variable", kNoRecord, Statement::kVariable},
    {"variables", kNoRecord, Statement::kVariable},
    {"function", kNoRecord, Statement::kFunction},
    {"functions", kNoRecord, Statement::kFunction},
    {"use", kNoRecord, Statement::kUse},
    {"title", AppRecordKind::kTitle, Statement::kTitle},
    {"version", AppRecordKind::kVersion, Statement::kVersion},
    {"help", AppRecordKind::kHelp, Statement::kHelp},
    {"userinterface", AppRecordKind::kUserInterface, Statement::kUserInterface},
    {"contents", kNoRecord, Statement::kContents},
    {"init", AppRecordKind::kInit, Statement::kHandler},
    {"restore", AppRecordKind::kRestore, Statement::kHandler},
    {"beforedump", AppRecordKind::kBeforeDump, Statement::kHandler},
    {"terminate", AppRecordKind::kTerminate, Statement::kHandler},
    {"input", AppRecordKind::kInput, Statement::kOnceHandler},
    {"output", AppRecordKind::kOutput, Statement::kOnceHandler},
    {"data", AppRecordKind::kData, Statement::kData},
    {"extension", AppRecordKind::kExtension, Statement::kExtension},
    {"docopen", AppRecordKind::kDocOpen, Statement::kDoc},
    {"docsave", AppRecordKind::kDocSave, Statement::kDoc},
    {"embeddedfile", AppRecordKind::kEmbeddedFile, Statement::kEmbeddedFile},
    {"define", AppRecordKind::kDefine, Statement::kDefine},
    {"import", AppRecordKind::kImport, Statement::kImport},
    {"export", AppRecordKind::kExport, Statement::kExport},
    {"make", AppRecordKind::kMake, Statement::kHandler},
    {"publichandler", AppRecordKind::kPublicHandler, Statement::kPublicHandler},
    {"beginlanguage", AppRecordKind::kBeginLanguage, Statement::kBeginLanguage},
    {"endlanguage", AppRecordKind::kEndLanguage, Statement::kEndLanguage},
    {"header", AppRecordKind::kHeader, Statement::kHeader},
    {"beginmenu", AppRecordKind::kBeginMenu, Statement::kBeginMenu},
    {"endmenu", AppRecordKind::kEndMenu, Statement::kEndMenu},
    {"beginsubmenu", AppRecordKind::kBeginSubmenu, Statement::kBeginSubmenu},
    {"endsubmenu", AppRecordKind::kEndSubmenu, Statement::kEndSubmenu},
    {"menu", AppRecordKind::kMenu, Statement::kMenu},
    {"figure", AppRecordKind::kFigure, Statement::kFigure},
    {"separator", AppRecordKind::kSeparator, Statement::kSeparator},
    {"mousedown", AppRecordKind::kMouseDown, Statement::kFigureHandler},
    {"mousedrag", AppRecordKind::kMouseDrag, Statement::kFigureHandler},
    {"mousedragcont", AppRecordKind::kMouseDragCont, Statement::kFigureHandler},
    {"mouseup", AppRecordKind::kMouseUp, Statement::kFigureHandler},
    {"mousedoubleclick", AppRecordKind::kMouseDoubleClick, Statement::kFigureHandler},
    {"mouseover", AppRecordKind::kMouseOver, Statement::kFigureHandler},
    {"mouseout", AppRecordKind::kMouseOut, Statement::kFigureHandler},
    {"mousescroll", AppRecordKind::kMouseScroll, Statement::kFigureHandler},
    {"dragin", AppRecordKind::kDragIn, Statement::kFigureHandler},
    {"dragout", AppRecordKind::kDragOut, Statement::kFigureHandler},
    {"keydown", AppRecordKind::kKeyDown, Statement::kKeyDown},
    {"idle", AppRecordKind::kIdle, Statement::kOnceHandler},
    {"resize", AppRecordKind::kResize, Statement::kHandler},
    {"draw", AppRecordKind::kDraw, Statement::kFigureHandler},
    {"fighandler", AppRecordKind::kFigHandler, Statement::kFigureHandler},
    {"watch", AppRecordKind::kWatch, Statement::kWatch},
};
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 52);  // 49 keywords, 3 plurals

struct UiOption {
  const char* word;
  uint32_t set;
  uint32_t clear;
};
constexpr UiOption kUiOptions[] = {
    {"noplotchoice", kUiNoPlotChoice, 0}, {"plotchoice", 0, kUiNoPlotChoice},
    {"noselectall", kUiNoSelectAll, 0},   {"selectall", 0, kUiNoSelectAll},
    {"nofigoptions", kUiNoFigOptions, 0}, {"figoptions", 0, kUiNoFigOptions},
    {"noappmenus", kUiNoAppMenus | kUiNoLayoutMenu, 0}, {"appmenus", 0, kUiNoAppMenus},
    {"notoolbar", kUiNoToolbar, 0},       {"toolbar", 0, kUiNoToolbar},
    {"noresize", kUiNoResize, 0},         {"resize", 0, kUiNoResize},
};

// The figure-handler mark of a kind (mousedrag and mousedragcont share one).
uint32_t FigureMark(int32_t kind) {
  if (kind == Kind(AppRecordKind::kMouseDragCont)) kind = Kind(AppRecordKind::kMouseDrag);
  return 1u << (kind - Kind(AppRecordKind::kMouseDown));
}
constexpr uint32_t kAllFigureMarks = 0x7ff;  // kinds mousedown to draw
static_assert(kAllFigureMarks ==
              (2u << (Kind(AppRecordKind::kDraw) - Kind(AppRecordKind::kMouseDown))) - 1);

uint32_t* Words(ZvParser* p) { return AppRecords(p->rt); }
int32_t Used(const ZvParser* p) { return static_cast<int32_t>(p->rt->recordWordsUsed); }

[[nodiscard]] int AppendWord(ZvParser* p, uint32_t value) {
  if (FreeRecordWords(p->rt) < 1) return kErrNotEnoughMemForZVFile;
  Words(p)[p->rt->recordWordsUsed++] = value;
  return 0;
}

// Opens a record whose length is written when it is complete (length 0
// marks the record under construction).
[[nodiscard]] int BeginRecord(ZvParser* p, int32_t kind, int32_t* start) {
  if (FreeRecordWords(p->rt) < 2) return kErrNotEnoughMemForZVFile;
  *start = Used(p);
  if (int rc = AppendWord(p, static_cast<uint32_t>(kind)); rc != 0) return rc;
  return AppendWord(p, 0);
}
void EndRecord(ZvParser* p, int32_t start) {
  Words(p)[start + kRecordLengthAt] = static_cast<uint32_t>(Used(p) - start);
}

// A string statement's string, required non-empty for most kinds.
[[nodiscard]] int StoreString(ZvParser* p, bool nonEmpty, const char** contents = nullptr,
                              int32_t* count = nullptr) {
  const char* c = nullptr;
  int32_t n = 0;
  if (int rc = StoreFileString(p->rt, p->text, p->length, &p->pos, &p->line, &c, &n); rc != 0) {
    return rc;
  }
  if (nonEmpty && n == 0) return kErrEmptyString;
  if (contents != nullptr) *contents = c;
  if (count != nullptr) *count = n;
  return 0;
}

void ReportCompileError(ZvParser* p, int rc) { ReportError(RuntimeEngine(p->rt), rc, true); }

[[nodiscard]] int EnsureInstance(ZvParser* p) {
  if (p->instanceCreated) return 0;
  int32_t id = 0;
  if (int rc = CreateInstance(p->rt, p->newInstance ? &id : nullptr); rc != 0) return rc;
  p->instance = id;
  p->instanceCreated = true;
  // The header carries the id from here on, so that the searches and the
  // variable hook find the instance while its handlers compile.
  Words(p)[p->headerPosition + kHeaderInstanceAt] = static_cast<uint32_t>(id);
  if (InstanceRecord* r = FindInstance(p->rt, id); r != nullptr) r->declaredApp = 1;
  return 0;
}

[[nodiscard]] int EnsureLibrary(ZvParser* p) {
  if (p->libraryOpened) return 0;
  if (int rc = OpenApplicationLibrary(p->rt, p->name, p->nameLength, p->useText,
                                      &p->useTextLength, &p->library);
      rc != 0) {
    return rc;
  }
  p->libraryOpened = true;
  Words(p)[p->headerPosition + kHeaderCodeHandleAt] = static_cast<uint32_t>(p->library);
  return 0;
}

// Compiles QEL library source into the application's library; 207 (no
// function) counts as success, other errors are printed.
[[nodiscard]] int CompileIntoLibrary(ZvParser* p, const char* text, int32_t length,
                                     int32_t firstLine) {
  if (int rc = EnsureLibrary(p); rc != 0) return rc;
  int rc = CompileLibrarySource(RuntimeEngine(p->rt), p->library, text, length, p->sourceName,
                                firstLine, p->rt->defaultSandbox != 0, true, false);
  if (rc == kFunctionNotFound) {
    DiscardPendingError(RuntimeEngine(p->rt));
    return 0;
  }
  if (rc != 0) ReportCompileError(p, rc);
  return rc;
}

// Adds a variable to the instance's store (the name to the name table
// first when new).
[[nodiscard]] int DeclareVariable(ZvParser* p, const char* name, int32_t length, bool nondumpable,
                                  int32_t* idOut) {
  int32_t id = 0;
  int rc = AddName(RuntimeNames(p->rt), name, length, &id);
  if (rc != 0 && rc != kErrVarDuplicate) return rc;
  // A name just added has no slot anywhere; only a known one is searched.
  const bool newName = rc == 0;
  ValueStore* store = RuntimeStore(p->rt);
  if (!newName && HasValueStoreSlot(store, p->instance, id)) return kErrVarDuplicate;
  if (int r = AddValueStoreSlot(store, p->instance, id, nondumpable, newName); r != 0) return r;
  if (idOut != nullptr) *idOut = id;
  return 0;
}

// True when a handler of the kind may set the special variable.
bool SpecialOutputAllowed(int32_t kind, int32_t id) {
  using enum AppRecordKind;
  if (kind >= Kind(kMouseDown) && kind <= Kind(kDragOut)) {
    return id == kVarParam || id == kVarMsg || id == kVarCursor;
  }
  if (kind == Kind(kMenu) || kind == Kind(kImport)) return id == kVarParam;
  if (kind == Kind(kExport)) return id == kVarXData || id == kVarXDataType || id == kVarParam;
  if (kind == Kind(kIdle)) return id == kVarIdleRate || id == kVarIdleAmount;
  return false;
}

// Notes the text an error names.
void NoteFault(ZvParser* p, int32_t start, int32_t count) {
  p->faultStart = start;
  p->faultLength = count;
}

// Notes a handler's text that does not scan: from `start` (blanks skipped)
// to its line's end.
void NoteHandlerText(ZvParser* p, int32_t start) {
  while (start < p->length && IsBlank(p->text[start])) ++start;
  int32_t end = start;
  while (end < p->length && !IsLineEnd(p->text[end])) ++end;
  NoteFault(p, start, end - start);
}

// The id of a handler's output name; declares it under "_implicit".
[[nodiscard]] int OutputId(ZvParser* p, int32_t kind, const char* name, int32_t length,
                           int32_t* id) {
  NameTable* names = RuntimeNames(p->rt);
  ValueStore* store = RuntimeStore(p->rt);
  if (FindNameTableId(names, name, length, id) != 0) {
    if (!p->implicit) return kErrVarNotFound;
    return DeclareVariable(p, name, length, false, id);
  }
  if (HasValueStoreSlot(store, p->instance, *id) || SpecialOutputAllowed(kind, *id)) return 0;
  if (IsSpecialVariableId(*id)) return kErrUnexpectedStdVar;
  if (!p->implicit) return kErrVarNotFound;
  return AddValueStoreSlot(store, p->instance, *id, false);
}

// An output name: appended after the outputs read so far.
[[nodiscard]] int AddOutput(ZvParser* p, int32_t kind, int32_t descriptor, int32_t start,
                            int32_t count) {
  int32_t id = 0;
  if (int rc = OutputId(p, kind, p->text + start, count, &id); rc != 0) {
    NoteFault(p, start, count);
    return rc;
  }
  if (int rc = AppendWord(p, static_cast<uint32_t>(id)); rc != 0) return rc;
  Words(p)[descriptor + kDescriptorOutputCountAt] += 1;
  return 0;
}

// Compiles the call text, which starts on line `line` of the file, into an
// inline function value saved after the descriptor's ids; the variable hook
// adds the inputs meanwhile.
[[nodiscard]] int CompileCallText(ZvParser* p, int32_t descriptor, int32_t start, int32_t count,
                                  int32_t line) {
  if (int rc = EnsureLibrary(p); rc != 0) return rc;
  RuntimeHeader* rt = p->rt;
  EngineContext* ctx = RuntimeEngine(rt);
  InstanceRecord* record = FindInstance(rt, p->instance);
  if (record == nullptr) return kErrNonexistentInstance;
  record->compilingDescriptor = static_cast<uint32_t>(descriptor - p->headerPosition + 1);
  LibraryCallContext saved = rt->libraryCallContext;
  rt->libraryCallContext.instance = p->instance;
  const int32_t depth = ctx->descTop;
  int32_t nargout = static_cast<int32_t>(Words(p)[descriptor + kDescriptorOutputCountAt]);
  int rc = CompileExpressionToStack(ctx, p->text + start, count, p->library, nargout, line);
  record->compilingDescriptor = 0;
  rt->libraryCallContext = saved;
  if (rc != 0) {
    if (ctx->descTop > depth) DropValues(ctx, 0, (ctx->descTop - depth) / kDescriptorWords);
    ReportCompileError(p, rc);
    return rc;
  }
  // The hook fails only when the stream is full; an input may then be lost,
  // so the attempt is repeated with more room.
  int32_t cells = 0;
  (void)GetValueSaveSize(ctx, 0, &cells);
  if (FreeRecordWords(rt) < 1 + int64_t{cells} * 2) {
    DropValues(ctx, 0, 1);
    return kErrNotEnoughMemForZVFile;
  }
  (void)SaveValue(ctx, 0, reinterpret_cast<Cell*>(Words(p) + Used(p)));
  rt->recordWordsUsed += static_cast<uint32_t>(cells * 2);
  DropValues(ctx, 0, 1);
  Words(p)[descriptor + kDescriptorFunctionAt] = static_cast<uint32_t>(kHandlerInline);
  return 0;
}

// Whether the byte at pos begins a string on the same line (after blanks
// and comments); pos and line are left unchanged when not.
bool StringFollowsOnLine(ZvParser* p) {
  int32_t pos = p->pos, line = p->line;
  if (SkipFileSpace(p->text, p->length, &pos, &line) || p->text[pos] != '"') return false;
  p->pos = pos;
  p->line = line;
  return true;
}

// The key string of "keydown" as stored: one byte, one UTF-8 character, or
// the code unit of an arrow key's name in UTF-8.
[[nodiscard]] int StoreKeyString(ZvParser* p) {
  int32_t start = 0, n = 0;
  if (int rc = ReadFileString(p->text, p->length, &p->pos, &p->line, &start, &n); rc != 0) {
    return rc;
  }
  const char* s = p->text + start;
  struct Arrow {
    const char* name;
    uint32_t code;
  };
  constexpr Arrow kArrows[] = {
      {"right", kKeyRight}, {"left", kKeyLeft}, {"up", kKeyUp}, {"down", kKeyDown}};
  for (const Arrow& a : kArrows) {
    if (static_cast<int32_t>(std::strlen(a.name)) == n && std::memcmp(s, a.name, n) == 0) {
      char utf8[4];
      return AppendRecordString(p->rt, utf8, PutUtf8CodePoint(utf8, a.code));
    }
  }
  bool oneCharacter = n == 1;
  if (n >= 2 && n <= 4) {
    auto lead = static_cast<uint8_t>(s[0]);
    int32_t expected = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (lead >= 0xF5) expected = 0;
    oneCharacter = expected == n;
    for (int32_t k = 1; k < n && oneCharacter; ++k) {
      oneCharacter = (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80;
    }
  }
  if (!oneCharacter) return kErrCharExpected;
  return AppendRecordString(p->rt, s, n);
}

// The mouse-handler ID after the keyword: an integer, a define's name, or
// -1. Digits that do not make a 32-bit integer are 10013.
[[nodiscard]] int ReadHandlerId(ZvParser* p, int32_t* id) {
  *id = -1;
  int32_t pos = p->pos, line = p->line, value = 0;
  if (ReadFileInteger(p->text, p->length, &pos, &line, false, &value)) {
    p->pos = pos;
    p->line = line;
    *id = value;
    return 0;
  }
  if (pos < p->length && !(pos > 0 && (p->text[pos - 1] == '\n' || p->text[pos - 1] == '\r')) &&
      (IsDecimalDigit(p->text[pos]) ||
       (p->text[pos] == '-' && pos + 1 < p->length && IsDecimalDigit(p->text[pos + 1])))) {
    int32_t end = pos + 1;
    while (end < p->length && IsIdentifierChar(p->text[end])) ++end;
    NoteFault(p, pos, end - pos);
    return kErrSyntaxError;
  }
  pos = p->pos;
  line = p->line;
  if (ReadDefinedValue(Words(p) + p->headerPosition, Used(p) - p->headerPosition, p->text,
                       p->length, &pos, &line, false, &value)) {
    p->pos = pos;
    p->line = line;
    *id = value;
  }
  return 0;
}

// Writes into the "_menuFlags" body, bounded by the lent buffer.
[[nodiscard]] int AppendMenuText(ZvParser* p, const char* text, int32_t n) {
  if (p->menuBuffer == nullptr) return 0;
  if (kMenuFlagsHeaderBytes + int64_t{p->menuBodyLength} + n > p->menuCapacity) {
    return kErrPlotOverflow;
  }
  std::memcpy(p->menuBuffer + kMenuFlagsHeaderBytes + p->menuBodyLength, text,
              static_cast<size_t>(n));
  p->menuBodyLength += n;
  return 0;
}
[[nodiscard]] int AppendMenuText(ZvParser* p, const char* text) {
  return AppendMenuText(p, text, static_cast<int32_t>(std::strlen(text)));
}

// The handler part of a record begun by the caller, then its length.
[[nodiscard]] int ParseSimpleHandlerTail(ZvParser* p, int32_t kind, int32_t record) {
  bool reads = false;
  if (int rc = ParseHandlerDeclaration(p, kind, &reads); rc != 0) return rc;
  EndRecord(p, record);
  return 0;
}

// menuItem -> 'menu' string {('_checkmark' | '_enable') '(' expr ')'} handler
// import and export entries the same without '_checkmark'; group 0 menu, 1
// import, 2 export.
[[nodiscard]] int ParseMenuEntry(ZvParser* p, int32_t kind, int32_t group) {
  if (group != p->lastGroup && p->groupUsed[group]) return kErrInvalidMultipleDecl;
  if (group == 0) {
    if (p->openMenus == 0) {
      if (p->beginmenuSeen) return kErrMenuOutsideBeginmenu;
      p->freeMenuSeen = true;
    }
  }
  if (p->menuBuffer == nullptr && !p->groupUsed[0] && !p->groupUsed[1] && !p->groupUsed[2]) {
    void* address = nullptr;
    int64_t bytes = 0;
    GetPoolScratchBuffer(p->rt, &address, &bytes);
    if (bytes > kMenuFlagsMinBuffer) {
      p->menuBuffer = static_cast<char*>(address);
      p->menuCapacity = bytes;
    }
  }
  if (int rc = EnsureLibrary(p); rc != 0) return rc;
  int32_t record = 0;
  if (int rc = BeginRecord(p, kind, &record); rc != 0) return rc;
  if (kind == Kind(AppRecordKind::kImport)) {
    // The link words, kImportFirstLinkAt and kImportSecondLinkAt.
    if (int rc = AppendWord(p, 0); rc != 0) return rc;
    if (int rc = AppendWord(p, 0); rc != 0) return rc;
  }
  if (int rc = StoreString(p, false); rc != 0) return rc;
  // The optional expressions, each directly followed by its parenthesis.
  int32_t enableStart = -1, enableCount = 0, checkStart = -1, checkCount = 0;
  for (;;) {
    int32_t pos = p->pos, line = p->line;
    if (SkipFileSpace(p->text, p->length, &pos, &line)) break;
    bool check = false;
    if (group == 0 && (MatchFileKeyword(p->text, p->length, &pos, "_checkmark") ||
                       MatchFileKeyword(p->text, p->length, &pos, ":checkmark"))) {
      check = true;
    } else if (!MatchFileKeyword(p->text, p->length, &pos, "_enable") &&
               !MatchFileKeyword(p->text, p->length, &pos, ":enable")) {
      break;
    }
    int32_t start = 0, count = 0;
    if (int rc = ScanHandlerText(p->text, p->length, &pos, &line, true, &start, &count); rc != 0) {
      p->pos = pos;
      // An expression that does not open with '(' names its first token.
      while (pos < p->length && IsBlank(p->text[pos])) ++pos;
      if (pos < p->length && p->text[pos] != '(') {
        int32_t end = pos + 1;
        const bool word = IsIdentifierChar(p->text[pos]);
        while (word && end < p->length && IsIdentifierChar(p->text[end])) ++end;
        NoteFault(p, pos, end - pos);
      } else {
        NoteHandlerText(p, pos);
      }
      return rc;
    }
    (check ? checkStart : enableStart) = start;
    (check ? checkCount : enableCount) = count;
    p->menuFlagsRead = true;
    p->pos = pos;
    p->line = line;
  }
  {
    int32_t pos = p->pos, line = p->line;
    SkipFileSpace(p->text, p->length, &pos, &line);
    if (pos >= p->length) return kErrBadFunDef;
  }
  // The entry's row of "_menuFlags".
  static constexpr char kLetters[] = {'M', 'I', 'E'};
  char opener[8] = {']', ';', '\n', '_', kLetters[group], '=', '[', '\0'};
  const bool anyEntry = p->groupUsed[0] || p->groupUsed[1] || p->groupUsed[2];
  int rc = 0;
  if (!anyEntry) {
    opener[2] = ';';
    rc = AppendMenuText(p, opener + 2);
  } else if (group != p->lastGroup) {
    rc = AppendMenuText(p, opener);
  } else {
    rc = AppendMenuText(p, "\n");
  }
  if (rc == 0) {
    rc = enableStart >= 0 ? AppendMenuText(p, p->text + enableStart, enableCount)
                          : AppendMenuText(p, "1");
  }
  if (rc == 0 && group == 0) {
    rc = AppendMenuText(p, ",");
    if (rc == 0) {
      rc = checkStart >= 0 ? AppendMenuText(p, p->text + checkStart, checkCount)
                           : AppendMenuText(p, "0");
    }
  }
  if (rc != 0) return rc;
  p->groupUsed[group] = true;
  p->lastGroup = group;
  return ParseSimpleHandlerTail(p, kind, record);
}

// variableStmt -> ('variable' | 'variables') ['_implicit' | ['_nondumpable'] names ['=' call]]
[[nodiscard]] int ParseVariableStatement(ZvParser* p) {
  bool initFollows = false;
  if (int rc = DeclareVariables(p, &initFollows); rc != 0) return rc;
  if (!initFollows) return 0;
  int32_t record = 0;
  if (int rc = BeginRecord(p, Kind(AppRecordKind::kInit), &record); rc != 0) return rc;
  bool reads = false;
  if (int rc = ParseHandlerDeclaration(p, Kind(AppRecordKind::kInit), &reads); rc != 0) return rc;
  if (reads) Words(p)[record + kRecordKindAt] = static_cast<uint32_t>(Kind(AppRecordKind::kMake));
  EndRecord(p, record);
  return 0;
}

// functionStmt -> ('function' | 'functions') block
[[nodiscard]] int ParseFunctionBlock(ZvParser* p) {
  int32_t start = 0, count = 0, firstLine = 0;
  if (int rc = ReadFileBlock(p->text, p->length, &p->pos, &p->line, &start, &count, &firstLine);
      rc != 0) {
    return rc;
  }
  if (int rc = CompileIntoLibrary(p, p->text + start, count, firstLine); rc != 0) return rc;
  if (!(p->keepFirstBlock && p->functionBlockSeen)) {
    p->blockPosition = start;
    p->blockLength = count;
    p->blockLine = firstLine;
  }
  p->functionBlockSeen = true;
  return 0;
}

// useStmt -> 'use' NAME
// The statement's text, from its keyword on, is compiled as library source.
[[nodiscard]] int ParseUse(ZvParser* p, int32_t keywordStart) {
  int32_t start = 0, count = 0;
  if (!ReadFileIdentifier(p->text, p->length, &p->pos, &p->line, false, &start, &count)) {
    return kErrBadUse;
  }
  int32_t length = start + count - keywordStart;
  if (int rc = CompileIntoLibrary(p, p->text + keywordStart, length, p->line); rc != 0) return rc;
  if (!(p->keepFirstBlock && p->functionBlockSeen)) {
    p->blockPosition = keywordStart;
    p->blockLength = length;
  }
  p->functionBlockSeen = true;
  return 0;
}

// userinterfaceStmt -> 'userinterface' {option [',']} EOL
[[nodiscard]] int ParseUserInterface(ZvParser* p) {
  const char* t = p->text;
  const int32_t n = p->length;
  uint32_t flags = 0;
  for (;;) {
    // The options end at the line end (left for the statement loop).
    int32_t pos = p->pos, line = p->line;
    if (SkipFileSpace(t, n, &pos, &line)) break;
    if (t[pos] == ',') {
      ++pos;
      if (SkipFileSpace(t, n, &pos, &line)) break;
    }
    int32_t start = pos;
    while (pos < n && IsIdentifierChar(t[pos])) ++pos;
    const UiOption* option = nullptr;
    for (const UiOption& o : kUiOptions) {
      if (static_cast<int32_t>(std::strlen(o.word)) == pos - start &&
          std::memcmp(o.word, t + start, static_cast<size_t>(pos - start)) == 0) {
        option = &o;
      }
    }
    if (option == nullptr) {
      p->pos = start;
      p->line = line;
      return kErrUnknownUIOption;
    }
    flags = (flags | option->set) & ~option->clear;
    p->pos = pos;
    p->line = line;
  }
  uint32_t* r = nullptr;
  if (int rc = AppendAppRecord(p->rt, Kind(AppRecordKind::kUserInterface), kUserInterfaceWords,
                               &r);
      rc != 0) {
    return rc;
  }
  r[kUiFlagsAt] = flags;
  if (InstanceRecord* record = FindInstance(p->rt, p->instance); record != nullptr) {
    record->uiFlags = flags;
  }
  return 0;
}

// languageStmt -> 'beginlanguage' string
[[nodiscard]] int ParseBeginLanguage(ZvParser* p) {
  int32_t record = 0;
  if (int rc = BeginRecord(p, Kind(AppRecordKind::kBeginLanguage), &record); rc != 0) return rc;
  if (int rc = StoreString(p, true); rc != 0) return rc;
  EndRecord(p, record);
  uint32_t* w = Words(p);
  int32_t h = p->headerPosition;
  // The instance's records before this one.
  AppRecord r;
  for (int64_t q = h; ReadAppRecord(w, record, q, &r); q = r.next) {
    if (r.kind == Kind(AppRecordKind::kBeginLanguage) && SameLanguageName(w + q, w + record)) {
      p->rt->recordWordsUsed = static_cast<uint32_t>(record);
      uint32_t* reference = nullptr;
      if (int rc = AppendAppRecord(p->rt, Kind(AppRecordKind::kRepeatedLanguage),
                                   kLanguageReferenceWords, &reference);
          rc != 0) {
        return rc;
      }
      reference[kLanguageReferenceAt] = static_cast<uint32_t>(q - h);
      return 0;
    }
  }
  if (!p->languageSeen) {
    p->languageSeen = true;
    if (InstanceRecord* r = FindInstance(p->rt, p->instance); r != nullptr) {
      r->language = record - h;
    }
  }
  return 0;
}

// figureHandlerStmt -> kind [ID] handler
[[nodiscard]] int ParseFigureHandler(ZvParser* p, int32_t kind) {
  if (!p->figureContext) return kErrInvalidDeclHere;
  const bool takesId = HasElementId(kind);
  int32_t id = -1;
  if (takesId) {
    if (int rc = ReadHandlerId(p, &id); rc != 0) return rc;
  }
  if (id == -1) {
    if (kind == Kind(AppRecordKind::kFigHandler)) {
      if (p->figureMarks != 0) return kErrInvalidMultipleDecl;
      p->figureMarks = kAllFigureMarks;
    } else {
      uint32_t mark = FigureMark(kind);
      if ((p->figureMarks & mark) != 0) return kErrInvalidMultipleDecl;
      p->figureMarks |= mark;
    }
  }
  int32_t record = 0;
  if (int rc = BeginRecord(p, kind, &record); rc != 0) return rc;
  if (takesId) {
    if (int rc = AppendWord(p, static_cast<uint32_t>(id)); rc != 0) return rc;
  }
  return ParseSimpleHandlerTail(p, kind, record);
}

// handlerStmt -> ('init' | 'restore' | 'beforedump' | 'terminate' | 'make' | 'resize') handler
[[nodiscard]] int ParseSimpleHandler(ZvParser* p, int32_t kind) {
  int32_t record = 0;
  if (int rc = BeginRecord(p, kind, &record); rc != 0) return rc;
  return ParseSimpleHandlerTail(p, kind, record);
}

// A record of the kind holding the string that follows, required non-empty.
[[nodiscard]] int ParseStringRecord(ZvParser* p, int32_t kind) {
  int32_t record = 0;
  if (int rc = BeginRecord(p, kind, &record); rc != 0) return rc;
  if (int rc = StoreString(p, true); rc != 0) return rc;
  EndRecord(p, record);
  return 0;
}

// A record of the kind holding the block that follows; `record` receives
// its position.
[[nodiscard]] int ParseBlockRecord(ZvParser* p, int32_t kind, int32_t* record) {
  if (int rc = BeginRecord(p, kind, record); rc != 0) return rc;
  if (int rc = StoreFileBlock(p->rt, p->text, p->length, &p->pos, &p->line); rc != 0) {
    return rc;
  }
  EndRecord(p, *record);
  return 0;
}

// titleStmt -> ('title' | 'header') string
[[nodiscard]] int ParseTitle(ZvParser* p, int32_t kind) { return ParseStringRecord(p, kind); }

// figureStmt -> 'figure' string
// Opens the figure context that figure handlers need.
[[nodiscard]] int ParseFigure(ZvParser* p, int32_t kind) {
  if (int rc = ParseStringRecord(p, kind); rc != 0) return rc;
  p->figureContext = true;
  p->figureMarks = 0;
  return 0;
}

// textBlockStmt -> ('version' | 'help') block
[[nodiscard]] int ParseTextBlock(ZvParser* p, int32_t kind) {
  int32_t record = 0;
  return ParseBlockRecord(p, kind, &record);
}

// dataStmt -> 'data' block
// The record is dropped again when the parser is asked to drop data.
[[nodiscard]] int ParseData(ZvParser* p, int32_t kind) {
  int32_t record = 0;
  if (int rc = ParseBlockRecord(p, kind, &record); rc != 0) return rc;
  if (p->dropDataRecords) p->rt->recordWordsUsed = static_cast<uint32_t>(record);
  return 0;
}

// contentsStmt -> 'contents' string
// Read and ignored.
[[nodiscard]] int ParseContents(ZvParser* p) {
  int32_t start = 0, count = 0;
  return ReadFileString(p->text, p->length, &p->pos, &p->line, &start, &count);
}

// onceHandlerStmt -> ('input' | 'output' | 'idle') handler
// Each of these handlers is declared once at most.
[[nodiscard]] int ParseOnceHandler(ZvParser* p, int32_t kind) {
  bool& seen = kind == Kind(AppRecordKind::kInput)    ? p->inputSeen
               : kind == Kind(AppRecordKind::kOutput) ? p->outputSeen
                                                      : p->idleSeen;
  if (seen) return kErrInvalidMultipleDecl;
  seen = true;
  return ParseSimpleHandler(p, kind);
}

// extensionStmt -> 'extension' string
// Before any function block; the host loads the extension at once.
[[nodiscard]] int ParseExtension(ZvParser* p, int32_t kind) {
  if (p->functionBlockSeen) return kErrExtAfterFunctions;
  int32_t record = 0;
  if (int rc = BeginRecord(p, kind, &record); rc != 0) return rc;
  const char* name = nullptr;
  int32_t n = 0;
  if (int rc = StoreString(p, true, &name, &n); rc != 0) return rc;
  EndRecord(p, record);
  if (p->extension != nullptr) return p->extension(p->rt, name, n, p->extensionContext);
  return 0;
}

// docStmt -> ('docopen' | 'docsave') string [string] handler
// The second string, when it is not on the keyword's line, is stored empty.
[[nodiscard]] int ParseDocHandler(ZvParser* p, int32_t kind) {
  if (int rc = EnsureLibrary(p); rc != 0) return rc;
  int32_t record = 0;
  if (int rc = BeginRecord(p, kind, &record); rc != 0) return rc;
  if (int rc = StoreString(p, false); rc != 0) return rc;
  if (StringFollowsOnLine(p)) {
    if (int rc = StoreString(p, false); rc != 0) return rc;
  } else if (int rc = AppendRecordString(p->rt, "", 0); rc != 0) {
    return rc;
  }
  return ParseSimpleHandlerTail(p, kind, record);
}

// embeddedFileStmt -> 'embeddedfile' string block
[[nodiscard]] int ParseEmbeddedFile(ZvParser* p, int32_t kind) {
  int32_t record = 0;
  if (int rc = BeginRecord(p, kind, &record); rc != 0) return rc;
  if (int rc = StoreString(p, false); rc != 0) return rc;
  if (int rc = StoreFileBlock(p->rt, p->text, p->length, &p->pos, &p->line); rc != 0) {
    return rc;
  }
  EndRecord(p, record);
  return 0;
}

// publicHandlerStmt -> 'publichandler' string handler
[[nodiscard]] int ParsePublicHandler(ZvParser* p, int32_t kind) {
  int32_t record = 0;
  if (int rc = BeginRecord(p, kind, &record); rc != 0) return rc;
  if (int rc = StoreString(p, false); rc != 0) return rc;
  return ParseSimpleHandlerTail(p, kind, record);
}

// markStmt -> 'endlanguage' | 'separator'
// A record of the keyword alone.
[[nodiscard]] int ParseMark(ZvParser* p, int32_t kind) {
  uint32_t* r = nullptr;
  return AppendAppRecord(p->rt, kind, kRecordHeadWords, &r);
}

// endMenuStmt -> 'endmenu'
[[nodiscard]] int ParseEndMenu(ZvParser* p, int32_t kind) {
  if (p->openMenus == 0) return kErrMenuendMismatch;
  --p->openMenus;
  return ParseMark(p, kind);
}

// endSubmenuStmt -> 'endsubmenu'
[[nodiscard]] int ParseEndSubmenu(ZvParser* p, int32_t kind) {
  if (p->openSubmenus == 0) return kErrSubmenuendMismatch;
  --p->openSubmenus;
  return ParseMark(p, kind);
}

// beginMenuStmt -> 'beginmenu' string
// Menus do not nest, and menu entries outside them rule them out.
[[nodiscard]] int ParseBeginMenu(ZvParser* p, int32_t kind) {
  if (p->openMenus > 0) return kErrNestedMenu;
  if (p->freeMenuSeen) return kErrMenuOutsideBeginmenu;
  if (int rc = ParseStringRecord(p, kind); rc != 0) return rc;
  ++p->openMenus;
  p->beginmenuSeen = true;
  return 0;
}

// beginSubmenuStmt -> 'beginsubmenu' string
[[nodiscard]] int ParseBeginSubmenu(ZvParser* p, int32_t kind) {
  if (p->openSubmenus > 0) return kErrNestedSubmenu;
  if (int rc = ParseStringRecord(p, kind); rc != 0) return rc;
  ++p->openSubmenus;
  return 0;
}

// keyDownStmt -> 'keydown' [string] handler
// Without a string on the keyword's line the handler takes any key; one
// such handler at most.
[[nodiscard]] int ParseKeyDown(ZvParser* p, int32_t kind) {
  int32_t record = 0;
  if (int rc = BeginRecord(p, kind, &record); rc != 0) return rc;
  if (StringFollowsOnLine(p)) {
    if (int rc = StoreKeyString(p); rc != 0) return rc;
  } else {
    if (p->anyKeySeen) return kErrInvalidMultipleDecl;
    p->anyKeySeen = true;
    if (int rc = AppendRecordString(p->rt, "", 0); rc != 0) return rc;
  }
  return ParseSimpleHandlerTail(p, kind, record);
}

// watchStmt -> 'watch' watchList handler
[[nodiscard]] int ParseWatch(ZvParser* p, int32_t kind) {
  int32_t record = 0;
  if (int rc = BeginRecord(p, kind, &record); rc != 0) return rc;
  if (int rc = ParseWatchList(p); rc != 0) return rc;
  return ParseSimpleHandlerTail(p, kind, record);
}

// statement -> variableStmt | functionStmt | useStmt | titleStmt | figureStmt
//              | textBlockStmt | dataStmt | userinterfaceStmt | contentsStmt
//              | onceHandlerStmt | handlerStmt | extensionStmt | docStmt
//              | embeddedFileStmt | defineStmt | menuItem | publicHandlerStmt
//              | languageStmt | markStmt | endMenuStmt | endSubmenuStmt
//              | beginMenuStmt | beginSubmenuStmt | figureHandlerStmt
//              | keyDownStmt | watchStmt
// One statement after its keyword (matched by the caller from kKeywords).
[[nodiscard]] int ParseStatement(ZvParser* p, const KeywordRow& k, int32_t keywordStart) {
  const int32_t kind = Kind(k.kind);
  switch (k.statement) {
    case Statement::kVariable: return ParseVariableStatement(p);
    case Statement::kFunction: return ParseFunctionBlock(p);
    case Statement::kUse: return ParseUse(p, keywordStart);
    case Statement::kTitle:
    case Statement::kHeader: return ParseTitle(p, kind);
    case Statement::kFigure: return ParseFigure(p, kind);
    case Statement::kVersion:
    case Statement::kHelp: return ParseTextBlock(p, kind);
    case Statement::kData: return ParseData(p, kind);
    case Statement::kUserInterface: return ParseUserInterface(p);
    case Statement::kContents: return ParseContents(p);
    case Statement::kOnceHandler: return ParseOnceHandler(p, kind);
    case Statement::kHandler: return ParseSimpleHandler(p, kind);
    case Statement::kExtension: return ParseExtension(p, kind);
    case Statement::kDoc: return ParseDocHandler(p, kind);
    case Statement::kEmbeddedFile: return ParseEmbeddedFile(p, kind);
    case Statement::kDefine: return ParseDefine(p);
    case Statement::kImport: return ParseMenuEntry(p, kind, 1);
    case Statement::kExport: return ParseMenuEntry(p, kind, 2);
    case Statement::kMenu: return ParseMenuEntry(p, kind, 0);
    case Statement::kPublicHandler: return ParsePublicHandler(p, kind);
    case Statement::kBeginLanguage: return ParseBeginLanguage(p);
    case Statement::kEndLanguage:
    case Statement::kSeparator: return ParseMark(p, kind);
    case Statement::kEndMenu: return ParseEndMenu(p, kind);
    case Statement::kEndSubmenu: return ParseEndSubmenu(p, kind);
    case Statement::kBeginMenu: return ParseBeginMenu(p, kind);
    case Statement::kBeginSubmenu: return ParseBeginSubmenu(p, kind);
    case Statement::kFigureHandler: return ParseFigureHandler(p, kind);
    case Statement::kKeyDown: return ParseKeyDown(p, kind);
    case Statement::kWatch: return ParseWatch(p, kind);
  }
  return kErrUnknownKeyword;
}

bool StatementKeepsFigure(Statement s) {
  return s == Statement::kFigure || s == Statement::kFigureHandler || s == Statement::kWatch ||
         s == Statement::kDefine;
}

}  // namespace

void ResetZvParser(ZvParser* p) {
  ZvParser fresh;
  fresh.rt = p->rt;
  fresh.name = p->name;
  fresh.nameLength = p->nameLength;
  fresh.sourceName = p->sourceName;
  fresh.text = p->text;
  fresh.length = p->length;
  fresh.newInstance = p->newInstance;
  fresh.dropDataRecords = p->dropDataRecords;
  fresh.keepFirstBlock = p->keepFirstBlock;
  fresh.extension = p->extension;
  fresh.extensionContext = p->extensionContext;
  *p = fresh;
}

int AppendInstanceHeader(ZvParser* p) {
  // The header [1, 12, instance, code handle, name].
  uint32_t* header = nullptr;
  p->headerPosition = Used(p);
  if (int rc = AppendAppRecord(p->rt, Kind(AppRecordKind::kInstanceHeader), kInstanceHeaderWords,
                               &header);
      rc != 0) {
    return rc;
  }
  p->headerAppended = true;
  if (p->name == nullptr) {
    p->name = "";
    p->nameLength = 0;
  }
  if (p->nameLength < 0) p->nameLength = static_cast<int32_t>(std::strlen(p->name));
  int32_t nameBytes = p->nameLength;
  if (nameBytes > kInstanceNameBytes - 1) nameBytes = kInstanceNameBytes - 1;
  if (nameBytes > 0) std::memcpy(header + kHeaderNameAt, p->name, static_cast<size_t>(nameBytes));
  return 0;
}

// application -> {[';'] keyword statement}
// A text whose first statement is "function" without a block is library
// source as a whole.
int ParseApplicationText(ZvParser* p) {
  if (!p->headerAppended) {
    if (int rc = AppendInstanceHeader(p); rc != 0) return rc;
  }
  const char* t = p->text;
  const int32_t n = p->length;
  for (;;) {
    SkipFileSpace(t, n, &p->pos, &p->line);
    if (p->pos >= n) break;
    if (t[p->pos] == ';') {
      ++p->pos;
      continue;
    }
    const KeywordRow* keyword = nullptr;
    const int32_t keywordStart = p->pos;
    for (const KeywordRow& k : kKeywords) {
      if (MatchFileKeyword(t, n, &p->pos, k.word)) {
        keyword = &k;
        break;
      }
    }
    if (keyword == nullptr) {
      char c = t[p->pos];
      return IsAsciiLetter(c) || c == '_' ? kErrUnknownKeyword : kErrUnexpectedChar;
    }
    // "function" without a block as the first statement: the whole text is
    // library source for the engine's own library.
    if (keyword->statement == Statement::kFunction && !p->declarationSeen) {
      int32_t pos = p->pos, line = p->line;
      SkipFileSpace(t, n, &pos, &line);
      if (!(n - pos >= 2 && t[pos] == '{' && t[pos + 1] == '@')) {
        int rc = CompileLibrarySource(RuntimeEngine(p->rt), 0, t, n, p->sourceName, 1,
                                      p->rt->defaultSandbox != 0, true, false);
        if (rc == kFunctionNotFound) rc = 0;
        if (rc != 0) ReportCompileError(p, rc);
        p->libraryText = true;
        p->instance = -1;
        return rc;
      }
    }
    p->declarationSeen = true;
    if (int rc = EnsureInstance(p); rc != 0) return rc;
    if (int rc = ParseStatement(p, *keyword, keywordStart); rc != 0) return rc;
    if (!StatementKeepsFigure(keyword->statement)) p->figureContext = false;
  }
  if (p->openMenus > 0) return kErrMissingEndmenu;
  if (p->openSubmenus > 0) return kErrMissingEndsubmenu;
  if (p->menuFlagsRead) return CompileMenuFlags(p);
  return 0;
}

const char* StatementKeyword(int32_t kind) {
  for (const KeywordRow& row : kKeywords) {
    if (row.kind != kNoRecord && static_cast<int32_t>(row.kind) == kind) return row.word;
  }
  return "";
}

void GetZvFaultText(const ZvParser& p, int rc, const char** text, int32_t* length) {
  *text = nullptr;
  *length = 0;
  if (p.text == nullptr) return;
  int32_t start = p.faultStart;
  int32_t count = p.faultLength;
  const bool tokenFault =
      rc == kErrSyntaxError || rc == kErrUnknownKeyword || rc == kErrUnexpectedChar;
  if (start < 0 && tokenFault && p.pos < p.length) {
    start = p.pos;
    count = 1;
    while (IsIdentifierChar(p.text[start]) && start + count < p.length &&
           IsIdentifierChar(p.text[start + count])) {
      ++count;
    }
  }
  if (start < 0 || start >= p.length || count <= 0) return;
  if (count > p.length - start) count = p.length - start;
  *text = p.text + start;
  *length = count > kZvFaultTextBytes ? kZvFaultTextBytes : count;
}

int32_t ApplicationLibraryName(const char* name, int32_t length, char* out) {
  static constexpr char kPrefix[] = "_ZV_";
  if (name == nullptr) length = 0;
  if (length < 0) length = static_cast<int32_t>(std::strlen(name));
  int32_t n = 0;
  for (const char c : std::string_view(kPrefix)) out[n++] = c;
  for (int32_t k = 0; k < length && name[k] != '.' && n < kMaxNameLength; ++k) {
    const char c = name[k];
    out[n++] = IsIdentifierChar(c) ? c : '_';
  }
  out[n] = '\0';
  return n;
}

int OpenApplicationLibrary(RuntimeHeader* rt, const char* name, int32_t length, char* useText,
                           int32_t* useTextLength, int32_t* library) {
  static_assert(sizeof(ZvParser::useText) >= 4 + kMaxNameLength + 1);
  std::memcpy(useText, "use ", 4);
  const int32_t n = 4 + ApplicationLibraryName(name, length, useText + 4);
  *useTextLength = n;
  EngineContext* ctx = RuntimeEngine(rt);
  if (int rc = FindOrAddLibrary(ctx, useText + 4, n - 4, true, library); rc != 0) {
    ReportError(ctx, rc, true);
    return rc;
  }
  return 0;
}

// handler -> outs call | NAME (EOL | ';') | NAME '=' call | call
namespace {

// The end of the element or field selectors after an output's name, which
// start at `at` ("(end + 1)", "{2}", ".f", ".(name)", chained), within the
// line; `at` when none stands there.
int32_t SkipOutputSelectors(const char* t, int32_t n, int32_t at) {
  for (;;) {
    if (at + 1 < n && t[at] == '.' && IsIdentifierStart(t[at + 1])) {
      ++at;
      while (at < n && IsIdentifierChar(t[at])) ++at;
      continue;
    }
    // A computed field: its parenthesised name is skipped as a subscript.
    const bool computed = at + 1 < n && t[at] == '.' && t[at + 1] == '(';
    if (computed) ++at;
    if (at >= n || (t[at] != '(' && t[at] != '{')) return at;
    int32_t depth = 0;
    int32_t q = at;
    for (; q < n && !IsLineEnd(t[q]); ++q) {
      if (t[q] == '(' || t[q] == '[' || t[q] == '{') ++depth;
      if ((t[q] == ')' || t[q] == ']' || t[q] == '}') && --depth == 0) break;
    }
    // Unbalanced: the call text's scan says so.
    if (q >= n || depth != 0) return computed ? at - 1 : at;
    at = q + 1;
  }
}

// Refuses an output given as an element or field (the store holds whole
// variables): kErrIndexedOutput naming it, or 0 when the name at
// [start, end) has no selectors followed by '=' (`list`: or by ',' or the
// list's end).
int RefuseIndexedOutput(ZvParser* p, int32_t start, int32_t end, bool list) {
  const char* t = p->text;
  const int32_t n = p->length;
  const int32_t after = SkipOutputSelectors(t, n, end);
  if (after == end) return 0;
  int32_t q = after;
  while (q < n && IsBlank(t[q])) ++q;
  const bool assigned = q < n && t[q] == '=' && !(q + 1 < n && t[q + 1] == '=');
  if (!assigned && !list) return 0;
  NoteFault(p, start, after - start);
  return kErrIndexedOutput;
}

}  // namespace

int ParseHandlerDeclaration(ZvParser* p, int32_t kind, bool* readsVariables) {
  *readsVariables = false;
  const char* t = p->text;
  const int32_t n = p->length;
  if (int rc = EnsureLibrary(p); rc != 0) return rc;
  if (FreeRecordWords(p->rt) < 3) return kErrNotEnoughMemForZVFile;
  const int32_t d = Used(p);
  for (int k = 0; k < kHandlerDescriptorWords; ++k) (void)AppendWord(p, 0);
  SkipFileSpace(t, n, &p->pos, &p->line);
  if (p->pos >= n) return kErrMissingFunDecl;
  const char open = t[p->pos];
  if (open == '[' || open == '(') {
    // outs -> ('[' | '(') {name [',']} (']' | ')') '='
    ++p->pos;
    int32_t start = 0, count = 0;
    while (ReadFileIdentifier(t, n, &p->pos, &p->line, true, &start, &count)) {
      if (int rc = RefuseIndexedOutput(p, start, start + count, true); rc != 0) return rc;
      if (int rc = AddOutput(p, kind, d, start, count); rc != 0) return rc;
    }
    if (p->pos >= n) return kErrUnterminatedOutArgs;
    if (t[p->pos] != (open == '[' ? ']' : ')')) return kErrUnbalancedParOutArgs;
    ++p->pos;
    while (p->pos < n && IsBlank(t[p->pos])) ++p->pos;
    if (p->pos >= n || t[p->pos] != '=') return kErrMissingEqualInFunDecl;
    ++p->pos;
  } else if (IsAsciiLetter(open) || open == '_') {
    // NAME EOL | NAME ';' | NAME '=' call | call
    int32_t start = p->pos;
    int32_t end = start;
    while (end < n && IsIdentifierChar(t[end])) ++end;
    if (int rc = RefuseIndexedOutput(p, start, end, false); rc != 0) return rc;
    int32_t pos = end, line = p->line;
    while (pos < n && IsBlank(t[pos])) ++pos;
    bool lineEnds = pos >= n || t[pos] == '\r' || t[pos] == '\n' || t[pos] == '%' ||
                    (t[pos] == '/' && pos + 1 < n && t[pos + 1] == '/');
    if (lineEnds || t[pos] == ';') {
      if (!lineEnds) ++pos;
      int32_t id = 0;
      int rc = AddName(RuntimeNames(p->rt), t + start, end - start, &id);
      if (rc != 0 && rc != kErrVarDuplicate) return rc;
      Words(p)[d + kDescriptorFunctionAt] = static_cast<uint32_t>(id);
      p->pos = pos;
      p->line = line;
      return 0;
    }
    if (t[pos] == '=' && !(pos + 1 < n && t[pos + 1] == '=')) {
      if (int rc = AddOutput(p, kind, d, start, end - start); rc != 0) return rc;
      p->pos = pos + 1;
    }
  }
  // call -> QEL text up to ';' or the line end at depth 0
  int32_t start = 0, count = 0;
  const int32_t firstLine = p->line;
  if (int rc = ScanHandlerText(t, n, &p->pos, &p->line, false, &start, &count); rc != 0) {
    NoteHandlerText(p, p->pos);
    return rc;
  }
  while (count > 0 && IsBlank(t[start])) {
    ++start;
    --count;
  }
  if (count == 0) return kErrMissingFunDecl;
  if (int rc = CompileCallText(p, d, start, count, firstLine); rc != 0) return rc;
  if (p->pos < n && t[p->pos] == ';') ++p->pos;
  *readsVariables = Words(p)[d + kDescriptorInputCountAt] > 0;
  return 0;
}

// variableNames -> EOL | '_implicit' | ['_nondumpable'] NAME {[','] NAME} [';']
//                  | ['_nondumpable'] NAME '=' call
int DeclareVariables(ZvParser* p, bool* initFollows) {
  *initFollows = false;
  const char* t = p->text;
  const int32_t n = p->length;
  int32_t start = 0, count = 0;
  int32_t pos = p->pos, line = p->line;
  if (!ReadFileIdentifier(t, n, &pos, &line, false, &start, &count)) {
    // Nothing on the line: an empty statement; anything else is no name.
    int32_t q = p->pos, l = p->line;
    if (SkipFileSpace(t, n, &q, &l)) return 0;
    return kErrBadVarDecl;
  }
  if (count == 9 && std::memcmp(t + start, "_implicit", 9) == 0) {
    p->implicit = true;
    p->pos = pos;
    p->line = line;
    return 0;
  }
  bool nondumpable = false;
  if (count == 12 && std::memcmp(t + start, "_nondumpable", 12) == 0) {
    nondumpable = true;
    if (!ReadFileIdentifier(t, n, &pos, &line, false, &start, &count)) return kErrBadVarDecl;
  }
  bool first = true;
  for (;;) {
    if (int rc = DeclareVariable(p, t + start, count, nondumpable, nullptr); rc != 0) return rc;
    if (first) {
      int32_t q = pos;
      while (q < n && IsBlank(t[q])) ++q;
      if (q < n && t[q] == '=' && !(q + 1 < n && t[q + 1] == '=')) {
        p->pos = start;
        p->line = line;
        *initFollows = true;
        return 0;
      }
      first = false;
    }
    p->pos = pos;
    p->line = line;
    if (!ReadFileIdentifier(t, n, &pos, &line, true, &start, &count)) break;
  }
  // The names end the statement: only the line end or a ';' may follow.
  int32_t q = p->pos, l = p->line;
  if (SkipFileSpace(t, n, &q, &l) || t[q] == ';') return 0;
  return kErrBadVarDecl;
}

// watchList -> '_all' | '{' {NAME | ','} '}'
int ParseWatchList(ZvParser* p) {
  const char* t = p->text;
  const int32_t n = p->length;
  const int32_t countWord = Used(p);
  if (int rc = AppendWord(p, 0); rc != 0) return rc;
  int32_t pos = p->pos, line = p->line;
  if (SkipFileSpace(t, n, &pos, &line)) return kErrMissingListOfVar;
  if (MatchFileKeyword(t, n, &pos, "_all")) {
    p->pos = pos;
    p->line = line;
    return 0;
  }
  if (t[pos] != '{') return kErrMissingListOfVar;
  p->pos = pos + 1;
  p->line = line;
  for (;;) {
    SkipFileSpace(t, n, &p->pos, &p->line);
    if (p->pos >= n) return kErrUnterminatedListOfVar;
    if (t[p->pos] == ',') {
      ++p->pos;
      continue;
    }
    if (t[p->pos] == '}') {
      ++p->pos;
      return 0;
    }
    if (!(IsAsciiLetter(t[p->pos]) || t[p->pos] == '_')) return kErrUnexpectedCharInListOfVar;
    int32_t start = p->pos;
    while (p->pos < n && IsIdentifierChar(t[p->pos])) ++p->pos;
    int32_t id = 0;
    NameTable* names = RuntimeNames(p->rt);
    ValueStore* store = RuntimeStore(p->rt);
    if (FindNameTableId(names, t + start, p->pos - start, &id) != 0) {
      if (!p->implicit) {
        NoteFault(p, start, p->pos - start);
        return kErrVarNotFound;
      }
      if (int rc = DeclareVariable(p, t + start, p->pos - start, false, &id); rc != 0) return rc;
    } else if (!HasValueStoreSlot(store, p->instance, id)) {
      if (!p->implicit) {
        NoteFault(p, start, p->pos - start);
        return kErrVarNotFound;
      }
      if (int rc = AddValueStoreSlot(store, p->instance, id, false); rc != 0) return rc;
    }
    if (int rc = AppendWord(p, static_cast<uint32_t>(id)); rc != 0) return rc;
    Words(p)[countWord] += 1;
  }
}

// defineStmt -> 'define' NAME '=' ('_auto' | INTEGER | definedValue)
int ParseDefine(ZvParser* p) {
  const char* t = p->text;
  const int32_t n = p->length;
  int32_t start = 0, count = 0;
  if (!ReadFileIdentifier(t, n, &p->pos, &p->line, false, &start, &count)) return kErrBadDef;
  while (p->pos < n && IsBlank(t[p->pos])) ++p->pos;
  if (p->pos >= n || t[p->pos] != '=') return kErrBadDef;
  ++p->pos;
  int32_t value = 0;
  int32_t pos = p->pos, line = p->line, valueStart = 0, valueCount = 0;
  if (ReadFileIdentifier(t, n, &pos, &line, false, &valueStart, &valueCount) && valueCount == 5 &&
      std::memcmp(t + valueStart, "_auto", 5) == 0) {
    value = ++p->autoCounter;
    p->pos = pos;
  } else {
    pos = p->pos;
    line = p->line;
    if (ReadFileInteger(t, n, &pos, &line, false, &value)) {
      p->pos = pos;
    } else {
      pos = p->pos;
      line = p->line;
      if (!ReadDefinedValue(Words(p) + p->headerPosition, Used(p) - p->headerPosition, t, n,
                            &pos, &line, false, &value)) {
        return kErrBadDef;
      }
      p->pos = pos;
    }
  }
  // The QEL definition: "define NAME=value", at most 61 bytes.
  char source[kDefineTextBytes + 1];
  if (count > kDefineTextBytes - 7 - 1 - 11) return kErrBadDef;
  int32_t k = 0;
  std::memcpy(source, "define ", 7);
  k = 7;
  std::memcpy(source + k, t + start, static_cast<size_t>(count));
  k += count;
  source[k++] = '=';
  char digits[12];
  int32_t d = 0;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[d++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) source[k++] = '-';
  while (d > 0) source[k++] = digits[--d];
  source[k] = '\0';

  int32_t record = 0;
  if (int rc = BeginRecord(p, Kind(AppRecordKind::kDefine), &record); rc != 0) return rc;
  if (int rc = AppendRecordString(p->rt, t + start, count); rc != 0) return rc;
  if (int rc = AppendWord(p, static_cast<uint32_t>(value)); rc != 0) return rc;
  EndRecord(p, record);
  return CompileIntoLibrary(p, source, k, p->line);
}

bool SameLanguageName(const uint32_t* a, const uint32_t* b) {
  // The part after the first ';' (the whole name without one).
  auto key = [](const uint32_t* r, const char** s, int32_t* n) {
    *n = static_cast<int32_t>(r[kRecordStringAt + kStringCountAt]);
    *s = reinterpret_cast<const char*>(r + kRecordStringAt + kStringBytesAt);
    for (int32_t k = 0; k < *n; ++k) {
      if ((*s)[k] == ';') {
        *s += k + 1;
        *n -= k + 1;
        return;
      }
    }
  };
  const char* sa = nullptr;
  const char* sb = nullptr;
  int32_t na = 0, nb = 0;
  key(a, &sa, &na);
  key(b, &sb, &nb);
  return na == nb && std::memcmp(sa, sb, static_cast<size_t>(na)) == 0;
}

const uint32_t* SkipHandlerDescriptor(const uint32_t* descriptor) {
  return descriptor + kDescriptorIdsAt + descriptor[kDescriptorInputCountAt] +
         descriptor[kDescriptorOutputCountAt];
}

int CompileMenuFlags(ZvParser* p) {
  if (p->menuBuffer == nullptr) return 0;
  // The rows end; groups without entries get empty matrices.
  if (int rc = AppendMenuText(p, "];\n"); rc != 0) return rc;
  if (!p->groupUsed[0]) {
    if (int rc = AppendMenuText(p, "_M=[];\n"); rc != 0) return rc;
  }
  if (!p->groupUsed[1]) {
    if (int rc = AppendMenuText(p, "_I=[];\n"); rc != 0) return rc;
  }
  if (!p->groupUsed[2]) {
    if (int rc = AppendMenuText(p, "_E=[];\n"); rc != 0) return rc;
  }
  // The header: the variables of 106 and up in store order.
  char* h = p->menuBuffer;
  int32_t k = 0;
  auto put = [&](const char* s, int32_t len) {
    if (k + len > kMenuFlagsHeaderBytes) {
      k = kMenuFlagsHeaderBytes + 1;
      return;
    }
    std::memcpy(h + k, s, static_cast<size_t>(len));
    k += len;
  };
  put("function (_M,_I,_E)=_menuFlags(", 31);
  ValueStore* store = RuntimeStore(p->rt);
  NameTable* names = RuntimeNames(p->rt);
  bool any = false;
  int32_t slots = GetSlotCount(store, p->instance);
  for (int32_t s = 0; s < slots && k <= kMenuFlagsHeaderBytes; ++s) {
    int32_t id = 0;
    if (NthSlotVariable(store, p->instance, s, false, &id) != 0 || id < kFirstApplicationNameId) {
      continue;
    }
    const char* name = nullptr;
    if (GetNameById(names, id, &name) != 0) continue;
    int32_t len = 0;
    while (len < kNameChars && name[len] != '\0') ++len;
    if (any) put(",", 1);
    put(name, len);
    any = true;
  }
  if (any) {
    put(",_xdatatype,_param)", 19);
  } else {
    put("_xdatatype,_param)", 18);
  }
  if (k > kMenuFlagsHeaderBytes) return 0;
  std::memset(h + k, ' ', static_cast<size_t>(kMenuFlagsHeaderBytes - k));
  return CompileIntoLibrary(p, h, kMenuFlagsHeaderBytes + p->menuBodyLength, 1);
}

namespace {

// The error of a handler's text that reads a variable without a value (one
// declared without an initial value that no handler stored yet): "Variable
// 'trail' has no value ((inline);6)", with the line of the handler's text
// in the file as the engine's messages give it. kErrUndefElement.
int RaiseNoValue(EngineContext* ctx, const char* name, int32_t length) {
  static constexpr char kFront[] = "Variable '";
  static constexpr char kBack[] = "' has no value";
  constexpr int32_t kCapacity = sizeof kFront + kNameChars + sizeof kBack;
  char text[kCapacity];
  int32_t n = 0;
  auto put = [&](const char* part, int32_t count) {
    for (int32_t i = 0; i < count && n < kCapacity; ++i) text[n++] = part[i];
  };
  put(kFront, sizeof kFront - 1);
  if (length < 0) length = static_cast<int32_t>(strnlen(name, kNameChars));
  put(name, length < kNameChars ? length : kNameChars);
  put(kBack, sizeof kBack - 1);
  StorePendingError(ctx, kErrUndefElement, text, n, true);
  return kErrUndefElement;
}

}  // namespace

int ApplicationVariableHook(EngineContext* ctx, const char* name, int32_t length, int32_t library,
                            int32_t running, int32_t nargin, int32_t, uintptr_t selector) {
  auto* call = reinterpret_cast<LibraryCallContext*>(selector);
  if (call == nullptr || call->runtime == nullptr) return kBadContext;
  RuntimeHeader* rt = call->runtime;
  if (library == 0) library = GetCurrentLibraryIndex(ctx);
  InstanceRecord* record = FindInstance(rt, call->instance);
  int32_t header = 0;
  if (FindInstanceHeaderRecord(rt, call->instance, &header) != 0 ||
      static_cast<int32_t>(GetInstanceCodeHandle(rt, call->instance)) != library) {
    return kErrVarNotFound;
  }
  if (record == nullptr) return kBadContext;
  char* argument = nullptr;
  if (name == nullptr) {
    if (nargin < 1) return kErrVarNotFound;
    if (int rc = GetStringArg(ctx, nargin - 1, &argument, &length); rc != 0) return rc;
    name = argument;
  }
  int32_t id = 0;
  if (FindNameTableId(RuntimeNames(rt), name, length, &id) != 0 ||
      id < kFirstApplicationNameId) {
    return kErrVarNotFound;
  }
  // Only variables: handler functions' names are in the table too.
  if (!HasValueStoreSlot(RuntimeStore(rt), call->instance, id)) return kErrVarNotFound;
  if (running != 0) {
    // The name may lie in the arguments: the message is made first.
    const int32_t back = record->readPrevious != 0 ? 1 : 0;
    if (!HasValue(RuntimeStore(rt), call->instance, back, id)) return RaiseNoValue(ctx, name, length);
    DropValues(ctx, 0, nargin);
    return PushStoredVariable(rt, call->instance, back, id);
  }
  if (record->compilingDescriptor == 0) return kErrVarNotFound;
  uint32_t* w = AppRecords(rt);
  const int64_t d = header + int64_t{record->compilingDescriptor} - 1;
  const int64_t inputs = d + kDescriptorIdsAt + w[d + kDescriptorOutputCountAt];
  uint32_t& inputCount = w[d + kDescriptorInputCountAt];
  for (int64_t k = 0; k < inputCount; ++k) {
    if (static_cast<int32_t>(w[inputs + k]) == id) return 0;
  }
  // Inputs are the last words of the stream while the call text compiles.
  if (inputs + inputCount != rt->recordWordsUsed || FreeRecordWords(rt) < 1) {
    return kErrNotEnoughMemForZVFile;
  }
  w[rt->recordWordsUsed++] = static_cast<uint32_t>(id);
  inputCount += 1;
  return 0;
}

}  // namespace qel
