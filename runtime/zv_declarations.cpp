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
#include "runtime/zv_parser_steps.h"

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

// One row ties a keyword to the record kind it writes and the parse step it takes. Rows that share
// a statement differ only in kind: "init" and "resize" both run ParseSimpleHandler, which gets the
// kind as an argument. The table is read in both directions, by ParseApplicationText from word to
// row and by StatementKeyword from kind back to word.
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

// A "userinterface" word and the flag bits it sets and clears. ParseUserInterface applies the rows
// in the order the words are written, so a later word overrides an earlier one where their bits
// meet.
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
  // The shared mark makes a mousedrag and a mousedragcont without an ID rule each other out within
  // one figure.
  if (kind == Kind(AppRecordKind::kMouseDragCont)) kind = Kind(AppRecordKind::kMouseDrag);
  // Bits count from mousedown, which is bit 0, so a kind below it must never be passed.
  // ParseFigureHandler handles fighandler, which has no bit of its own, before it calls this.
  return 1u << (kind - Kind(AppRecordKind::kMouseDown));
}
constexpr uint32_t kAllFigureMarks = 0x7ff;  // kinds mousedown to draw
// Ties the constant to the enumeration: draw lies 10 kinds after mousedown, and (2 << 10) - 1 is
// 0x7ff. Adding a kind between the two breaks the build until the mask is widened.
static_assert(kAllFigureMarks ==
              (2u << (Kind(AppRecordKind::kDraw) - Kind(AppRecordKind::kMouseDown))) - 1);

// A string statement's string, required non-empty for most kinds.
[[nodiscard]] int StoreString(ZvParser* p, bool nonEmpty, const char** contents = nullptr,
                              int32_t* count = nullptr) {
  const char* c = nullptr;
  int32_t n = 0;
  if (int rc = StoreFileString(p->rt, p->text, p->length, &p->pos, &p->line, &c, &n); rc != 0) {
    return rc;
  }
  // Checked after the string has been stored, so a refused empty string leaves its record
  // unfinished. The outputs are written only on success.
  if (nonEmpty && n == 0) return kErrEmptyString;
  if (contents != nullptr) *contents = c;
  if (count != nullptr) *count = n;
  return 0;
}

// Creates the instance at the first statement and does nothing on later calls.
// ParseApplicationText calls it before every statement it parses, since the statements use
// p->instance; a text taken as library source returns earlier and never gets here.
[[nodiscard]] int EnsureInstance(ZvParser* p) {
  if (p->instanceCreated) return 0;
  int32_t id = 0;
  // Without newInstance no id is asked for, id stays 0 and the application becomes instance 0.
  if (int rc = CreateInstance(p->rt, p->newInstance ? &id : nullptr); rc != 0) return rc;
  p->instance = id;
  p->instanceCreated = true;
  // The header carries the id from here on, so that the searches and the
  // variable hook find the instance while its handlers compile.
  Words(p)[p->headerPosition + kHeaderInstanceAt] = static_cast<uint32_t>(id);
  if (InstanceRecord* r = FindInstance(p->rt, id); r != nullptr) r->declaredApp = 1;
  return 0;
}

// Whether the byte at pos begins a string on the same line (after blanks
// and comments); pos and line are left unchanged when not.
bool StringFollowsOnLine(ZvParser* p) {
  // Works on copies and commits them only when the quote is found. The result of SkipFileSpace is
  // tested first, so text[pos] is not read once the line has ended.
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
  // s points into the file text and is not terminated, so the comparisons below go by n.
  const char* s = p->text + start;
  struct Arrow {
    const char* name;
    uint32_t code;
  };
  constexpr Arrow kArrows[] = {
      {"right", kKeyRight}, {"left", kKeyLeft}, {"up", kKeyUp}, {"down", kKeyDown}};
  // The names are tried before the one-character test, which would refuse them: "up" is two
  // characters. Comparing the lengths first keeps "u" or "upper" from matching "up".
  for (const Arrow& a : kArrows) {
    if (static_cast<int32_t>(std::strlen(a.name)) == n && std::memcmp(s, a.name, n) == 0) {
      char utf8[4];
      return AppendRecordString(p->rt, utf8, PutUtf8CodePoint(utf8, a.code));
    }
  }
  // One character as the decoder reads it: one byte, or one well-formed
  // sequence over all the bytes.
  const bool oneCharacter = n == 1 || (n >= 2 && Utf8SequenceLength(s, n, 0) == n);
  // "a" passes with n = 1, and a two-byte character passes because its sequence covers both bytes.
  // "ab" fails because no single sequence covers both, and the empty string fails because n is 0.
  // A single byte is taken whatever its value.
  if (!oneCharacter) return kErrCharExpected;
  return AppendRecordString(p->rt, s, n);
}

// The mouse-handler ID after the keyword: an integer, a define's name, or
// -1. Digits that do not make a 32-bit integer are 10013.
[[nodiscard]] int ReadHandlerId(ZvParser* p, int32_t* id) {
  *id = -1;
  // Each attempt runs on copies of the position, which are committed only when it succeeds. If
  // neither an integer nor a define is found, the result is 0 with id -1 and the position
  // unchanged, so the caller goes on to read the handler from the same place.
  int32_t pos = p->pos, line = p->line, value = 0;
  if (ReadFileInteger(p->text, p->length, &pos, &line, false, &value)) {
    p->pos = pos;
    p->line = line;
    *id = value;
    return 0;
  }
  // The integer read failed, yet a digit, or '-' and a digit, stands here, so the token was meant
  // as a number and must not fall through to the define lookup. A token right after a line break
  // is not judged this way.
  if (pos < p->length && !(pos > 0 && (p->text[pos - 1] == '\n' || p->text[pos - 1] == '\r')) &&
      (IsDecimalDigit(p->text[pos]) ||
       (p->text[pos] == '-' && pos + 1 < p->length && IsDecimalDigit(p->text[pos + 1])))) {
    // Starting at pos + 1 takes in the first character even when it is '-', so the fault covers
    // the whole token.
    int32_t end = pos + 1;
    while (end < p->length && IsIdentifierChar(p->text[end])) ++end;
    NoteFault(p, pos, end - pos);
    return kErrSyntaxError;
  }
  pos = p->pos;
  line = p->line;
  // The search runs from this application's header to the end of the records, so it finds defines
  // written earlier in the same application and no others. ParseFigureHandler begins its own
  // record after this call, so the range does not include a half-written one.
  if (ReadDefinedValue(Words(p) + p->headerPosition, Used(p) - p->headerPosition, p->text,
                       p->length, &pos, &line, false, &value)) {
    p->pos = pos;
    p->line = line;
    *id = value;
  }
  return 0;
}


// The handler part of a record begun by the caller, then its length.
[[nodiscard]] int ParseSimpleHandlerTail(ZvParser* p, int32_t kind, int32_t record) {
  // Required by ParseHandlerDeclaration but of no use here; ParseVariableStatement is the caller
  // that acts on it.
  bool reads = false;
  if (int rc = ParseHandlerDeclaration(p, kind, &reads); rc != 0) return rc;
  // Must come after everything the record holds has been appended, because it closes the record at
  // the current end.
  EndRecord(p, record);
  return 0;
}

// menuItem -> 'menu' string {('_checkmark' | '_enable') '(' expr ')'} handler
// import and export entries the same without '_checkmark'; group 0 menu, 1
// import, 2 export.
[[nodiscard]] int ParseMenuEntry(ZvParser* p, int32_t kind, int32_t group) {
  // The rows of a group form one matrix literal in the text of _menuFlags, so a group cannot be
  // taken up again once another has started. With menu, import, menu, the third entry finds group
  // 0 used and lastGroup 1 and is refused.
  if (group != p->lastGroup && p->groupUsed[group]) return kErrInvalidMultipleDecl;
  if (group == 0) {
    // Menu entries are either all free or all inside beginmenu blocks. This refuses a free one
    // after a beginmenu; ParseBeginMenu refuses the opposite order through freeMenuSeen.
    if (p->openMenus == 0) {
      if (p->beginmenuSeen) return kErrMenuOutsideBeginmenu;
      p->freeMenuSeen = true;
    }
  }
  // The buffer is asked for at the first entry of any group and not again. If it is too small,
  // menuBuffer stays null and CompileMenuFlags later returns without compiling the function.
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
    // The loop reads ahead on copies and commits them after a complete option. Whatever is not an
    // option, including _checkmark in an import or export entry, is thus left for the handler
    // parse.
    int32_t pos = p->pos, line = p->line;
    if (SkipFileSpace(p->text, p->length, &pos, &line)) break;
    bool check = false;
    // MatchFileKeyword moves pos past the word when it matches, so the scan below starts at the
    // expression.
    if (group == 0 && (MatchFileKeyword(p->text, p->length, &pos, "_checkmark") ||
                       MatchFileKeyword(p->text, p->length, &pos, ":checkmark"))) {
      check = true;
    } else if (!MatchFileKeyword(p->text, p->length, &pos, "_enable") &&
               !MatchFileKeyword(p->text, p->length, &pos, ":enable")) {
      break;
    }
    int32_t start = 0, count = 0;
    if (int rc = ScanHandlerText(p->text, p->length, &pos, &line, true, &start, &count); rc != 0) {
      // The position moves to where the scan stopped, and the fault noted below is measured from
      // there.
      p->pos = pos;
      // An expression that does not open with '(' names its first token.
      while (pos < p->length && IsBlank(p->text[pos])) ++pos;
      if (pos < p->length && p->text[pos] != '(') {
        int32_t end = pos + 1;
        // A name is reported whole, any other character alone.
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
    // Records that at least one entry has an expression. Without one, ParseApplicationText does
    // not compile _menuFlags at all.
    p->menuFlagsRead = true;
    p->pos = pos;
    p->line = line;
  }
  {
    // A handler must follow, but it may start on a later line, so the result of SkipFileSpace is
    // ignored and only the end of the text is an error. The position is not committed.
    int32_t pos = p->pos, line = p->line;
    SkipFileSpace(p->text, p->length, &pos, &line);
    if (pos >= p->length) return kErrBadFunDef;
  }
  // The entry's row of "_menuFlags".
  static constexpr char kLetters[] = {'M', 'I', 'E'};
  // For group 1 this spells "];\n_I=[", which closes the matrix before it and opens the next. Two
  // plain menu entries and then a plain import build ";_M=[1,0\n1,0];\n_I=[1", and
  // CompileMenuFlags closes the last matrix.
  char opener[8] = {']', ';', '\n', '_', kLetters[group], '=', '[', '\0'};
  const bool anyEntry = p->groupUsed[0] || p->groupUsed[1] || p->groupUsed[2];
  int rc = 0;
  if (!anyEntry) {
    // The very first entry has no matrix to close. Overwriting the line break with ';' and
    // starting at index 2 gives ";_M=[", whose ';' separates the body from the function header
    // placed before it.
    opener[2] = ';';
    rc = AppendMenuText(p, opener + 2);
  } else if (group != p->lastGroup) {
    rc = AppendMenuText(p, opener);
  } else {
    rc = AppendMenuText(p, "\n");
  }
  if (rc == 0) {
    // The expression is copied as written in the file, so it is evaluated when _menuFlags is
    // called. An entry without _enable gets the constant 1.
    rc = enableStart >= 0 ? AppendMenuText(p, p->text + enableStart, enableCount)
                          : AppendMenuText(p, "1");
  }
  // Menu rows have two columns, enable and checkmark, while import and export rows have only
  // enable. Rows of one group must keep the same width to form a matrix.
  if (rc == 0 && group == 0) {
    rc = AppendMenuText(p, ",");
    if (rc == 0) {
      rc = checkStart >= 0 ? AppendMenuText(p, p->text + checkStart, checkCount)
                           : AppendMenuText(p, "0");
    }
  }
  if (rc != 0) return rc;
  // Set once the row is complete, because anyEntry and the separator choice of the next entry
  // depend on both fields.
  p->groupUsed[group] = true;
  p->lastGroup = group;
  return ParseSimpleHandlerTail(p, kind, record);
}

// variableStmt -> ('variable' | 'variables') ['_implicit' | ['_nondumpable'] names ['=' call]]
[[nodiscard]] int ParseVariableStatement(ZvParser* p) {
  bool initFollows = false;
  if (int rc = DeclareVariables(p, &initFollows); rc != 0) return rc;
  // Plain declarations end here: DeclareVariables has done the work and no init record is needed.
  if (!initFollows) return 0;
  int32_t record = 0;
  if (int rc = BeginRecord(p, Kind(AppRecordKind::kInit), &record); rc != 0) return rc;
  bool reads = false;
  if (int rc = ParseHandlerDeclaration(p, Kind(AppRecordKind::kInit), &reads); rc != 0) return rc;
  // Whether the call reads anything is known only after it has been compiled as an init handler,
  // so the kind word is rewritten in place. The record then has the kind that a "make" statement
  // writes.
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
  // firstLine is handed over so that the compiler counts lines from the block's place in the file.
  if (int rc = CompileIntoLibrary(p, p->text + start, count, firstLine); rc != 0) return rc;
  // The block fields describe the last block of the file, or the first one when keepFirstBlock is
  // set. A "use" statement counts as a block here, because ParseUse sets the same flag.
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
  // Runs from the keyword to the end of the name. For "use abc" with the keyword at 100, the name
  // starts at 104 with count 3, and 104 + 3 - 100 gives 7 characters.
  int32_t length = start + count - keywordStart;
  if (int rc = CompileIntoLibrary(p, p->text + keywordStart, length, p->line); rc != 0) return rc;
  if (!(p->keepFirstBlock && p->functionBlockSeen)) {
    p->blockPosition = keywordStart;
    p->blockLength = length;
  }
  // Counts as a function block, so an "extension" after a "use" is refused as well.
  p->functionBlockSeen = true;
  return 0;
}

// userinterfaceStmt -> 'userinterface' {option [',']} EOL
[[nodiscard]] int ParseUserInterface(ZvParser* p) {
  const char* t = p->text;
  const int32_t n = p->length;
  // Starts at zero for every statement, so a second "userinterface" replaces the instance's flags
  // instead of adding to them.
  uint32_t flags = 0;
  for (;;) {
    // The options end at the line end (left for the statement loop).
    int32_t pos = p->pos, line = p->line;
    if (SkipFileSpace(t, n, &pos, &line)) break;
    if (t[pos] == ',') {
      ++pos;
      if (SkipFileSpace(t, n, &pos, &line)) break;
    }
    // A character that cannot begin a word leaves the length at 0, which matches no option and
    // ends in the error below.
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
      // The position is put at the start of the unknown word, past any blanks and comma.
      p->pos = start;
      p->line = line;
      return kErrUnknownUIOption;
    }
    // Setting and clearing in turn makes the last word win: "noresize resize" first sets
    // kUiNoResize and then clears it. After "noappmenus appmenus", kUiNoLayoutMenu stays set,
    // because "appmenus" clears kUiNoAppMenus alone.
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
  // The flags are kept twice, in the record and in the live instance.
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
  // The record is finished before the search so that its name can be compared in stored form with
  // those of earlier records.
  EndRecord(p, record);
  uint32_t* w = Words(p);
  int32_t h = p->headerPosition;
  // The instance's records before this one.
  AppRecord r;
  // The walk starts at the header and stops at `record`, so the new record is never compared with
  // itself.
  for (int64_t q = h; ReadAppRecord(w, record, q, &r); q = r.next) {
    if (r.kind == Kind(AppRecordKind::kBeginLanguage) && SameLanguageName(w + q, w + record)) {
      // Cuts off the record just written; the shorter reference record then takes its place. The
      // repeated language keeps its position in the sequence without storing its name again.
      p->rt->recordWordsUsed = static_cast<uint32_t>(record);
      uint32_t* reference = nullptr;
      if (int rc = AppendAppRecord(p->rt, Kind(AppRecordKind::kRepeatedLanguage),
                                   kLanguageReferenceWords, &reference);
          rc != 0) {
        return rc;
      }
      // Counted from the header, not from the start of the record area, like the instance's
      // language offset below.
      reference[kLanguageReferenceAt] = static_cast<uint32_t>(q - h);
      return 0;
    }
  }
  // The first language declared becomes the instance's language. The early return above need not
  // set this, since a repeated name means an earlier beginlanguage already did.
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
  // The context is opened by "figure" and closed by ParseApplicationText after a statement that
  // StatementKeepsFigure does not list.
  if (!p->figureContext) return kErrInvalidDeclHere;
  const bool takesId = HasElementId(kind);
  int32_t id = -1;
  if (takesId) {
    if (int rc = ReadHandlerId(p, &id); rc != 0) return rc;
  }
  // Handlers with an ID may be repeated freely; those without one are limited per figure. A
  // written -1 counts as no ID.
  if (id == -1) {
    if (kind == Kind(AppRecordKind::kFigHandler)) {
      // A fighandler without an ID stands for every event, so it must come before any other
      // handler without an ID and then blocks the rest. "draw" followed by "fighandler" fails
      // here; the opposite order fails at the mark test below.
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
  // The ID word is present only for kinds that take an ID, so a reader of the record has to ask
  // HasElementId before looking for the handler.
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
  // Opened only after the string has been stored. Clearing the marks lets each figure have its own
  // set of handlers without an ID.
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
  // The block is read even when it will be dropped, so the position moves past it and a malformed
  // block is still an error.
  if (int rc = ParseBlockRecord(p, kind, &record); rc != 0) return rc;
  if (p->dropDataRecords) p->rt->recordWordsUsed = static_cast<uint32_t>(record);
  return 0;
}

// contentsStmt -> 'contents' string
// Read and ignored.
[[nodiscard]] int ParseContents(ZvParser* p) {
  // The outputs are discarded; the call serves to move the position past the string and to report
  // a malformed one.
  int32_t start = 0, count = 0;
  return ReadFileString(p->text, p->length, &p->pos, &p->line, &start, &count);
}

// onceHandlerStmt -> ('input' | 'output' | 'idle') handler
// Each of these handlers is declared once at most.
[[nodiscard]] int ParseOnceHandler(ZvParser* p, int32_t kind) {
  // A reference, so that setting it below marks the right parser field. Any kind other than input
  // and output uses idleSeen, so a new keyword with this statement needs a flag and a branch of
  // its own. The flags last for the whole application, unlike the figure marks.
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
  // Called once the record is complete. Its result becomes the result of the statement, so a
  // failure to load ends the parse. Without a callback the name is merely recorded.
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
  // Both branches store a second string, so the handler follows two strings in every such record.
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
  // The record is complete as appended, since its full length is given here; no EndRecord is
  // needed.
  return AppendAppRecord(p->rt, kind, kRecordHeadWords, &r);
}

// endMenuStmt -> 'endmenu'
[[nodiscard]] int ParseEndMenu(ZvParser* p, int32_t kind) {
  // ParseBeginMenu refuses nesting, so the count is 0 or 1 and this test keeps it from going
  // negative.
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
  // Raised after the string has been stored. ParseApplicationText reports a count still above zero
  // at the end of the text as a missing endmenu.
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
    // The limit covers the whole application, not one figure; handlers with a key string are not
    // checked for duplicates here.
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
  // For rows marked kNoRecord this is 0, and the functions chosen for them take no kind.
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
  // The cases above all return, so this is reached only by a Statement value without a case.
  return kErrUnknownKeyword;
}

// Tells which statements leave the figure context open. After "figure", "draw", "variable", a
// "mousedown" is refused, because "variable" closed the context.
bool StatementKeepsFigure(Statement s) {
  return s == Statement::kFigure || s == Statement::kFigureHandler || s == Statement::kWatch ||
         s == Statement::kDefine;
}

}  // namespace

// Prepares the parser to read the same text again. The inputs are carried over by hand and every
// other field returns to its default, so a new input field of ZvParser has to be added here or it
// is lost. Records already appended to the runtime are not removed; the next parse appends its own
// header.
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

// Begins the application's records and remembers where, since offsets and searches elsewhere count
// from headerPosition. The instance id is filled in later by EnsureInstance. A caller may run this
// ahead of ParseApplicationText, which then sees headerAppended and does not add a second header.
int AppendInstanceHeader(ZvParser* p) {
  // The header [1, 12, instance, code handle, name].
  uint32_t* header = nullptr;
  // Has to be read before the append, while the end of the records is still the place where the
  // header will go.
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
  // A negative length means that the name is terminated and has to be measured.
  if (p->nameLength < 0) p->nameLength = static_cast<int32_t>(std::strlen(p->name));
  int32_t nameBytes = p->nameLength;
  // One byte of the name field is always left unwritten. Only the stored copy is cut;
  // p->nameLength keeps the full length.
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
    // Kept because a match moves p->pos past the keyword, while ParseUse needs the statement from
    // its first character.
    const int32_t keywordStart = p->pos;
    for (const KeywordRow& k : kKeywords) {
      if (MatchFileKeyword(t, n, &p->pos, k.word)) {
        keyword = &k;
        break;
      }
    }
    if (keyword == nullptr) {
      // With no match the position still stands at the start of the word, which is where
      // GetZvFaultText looks. "foo" gives an unknown keyword and "7" an unexpected character.
      char c = t[p->pos];
      return IsAsciiLetter(c) || c == '_' ? kErrUnknownKeyword : kErrUnexpectedChar;
    }
    // "function" without a block as the first statement: the whole text is
    // library source for the engine's own library.
    if (keyword->statement == Statement::kFunction && !p->declarationSeen) {
      // Looks ahead on copies, so a real block is still read by ParseFunctionBlock from just after
      // the keyword.
      int32_t pos = p->pos, line = p->line;
      SkipFileSpace(t, n, &pos, &line);
      // A block opens with "{@". The length test comes first, so neither character is read past
      // the end of the text.
      if (!(n - pos >= 2 && t[pos] == '{' && t[pos + 1] == '@')) {
        int rc = CompileLibrarySource(RuntimeEngine(p->rt), 0, t, n, p->sourceName, 1,
                                      p->rt->defaultSandbox != 0, true, false);
        if (rc == kFunctionNotFound) rc = 0;
        if (rc != 0) ReportCompileError(p, rc);
        // Tells the caller that no application was declared: the instance is -1, and
        // EnsureInstance has not run.
        p->libraryText = true;
        p->instance = -1;
        return rc;
      }
    }
    // From here on a "function" without a block is no longer taken as library source but goes to
    // ParseFunctionBlock.
    p->declarationSeen = true;
    if (int rc = EnsureInstance(p); rc != 0) return rc;
    if (int rc = ParseStatement(p, *keyword, keywordStart); rc != 0) return rc;
    // Runs after the statement, which itself needed the context as the previous statements left
    // it.
    if (!StatementKeepsFigure(keyword->statement)) p->figureContext = false;
  }
  if (p->openMenus > 0) return kErrMissingEndmenu;
  if (p->openSubmenus > 0) return kErrMissingEndsubmenu;
  // Must wait for the end of the text, because the function needs the rows of every entry and the
  // names of all declared variables.
  if (p->menuFlagsRead) return CompileMenuFlags(p);
  return 0;
}

// The reverse of the keyword lookup. Rows without a record are skipped, so kind 0 gives "" and not
// "variable". The returned string is static and needs no release.
const char* StatementKeyword(int32_t kind) {
  for (const KeywordRow& row : kKeywords) {
    if (row.kind != kNoRecord && static_cast<int32_t>(row.kind) == kind) return row.word;
  }
  return "";
}

// Picks the piece of text to show with an error: the range noted by the parser if there is one,
// otherwise the token at the current position. The result points into the parser's text and is not
// terminated, so it is valid only as long as that text, and the length must be used.
void GetZvFaultText(const ZvParser& p, int rc, const char** text, int32_t* length) {
  *text = nullptr;
  *length = 0;
  if (p.text == nullptr) return;
  int32_t start = p.faultStart;
  int32_t count = p.faultLength;
  // For these codes the position stands at the offending token, so it can stand in for a range.
  // Other codes without a noted range give no text.
  const bool tokenFault =
      rc == kErrSyntaxError || rc == kErrUnknownKeyword || rc == kErrUnexpectedChar;
  if (start < 0 && tokenFault && p.pos < p.length) {
    start = p.pos;
    count = 1;
    // Extends over a whole word: with pos 40 at "foo(", count grows from 1 to 3 and stops at '('.
    // A character that cannot be part of a word stays alone.
    while (IsIdentifierChar(p.text[start]) && start + count < p.length &&
           IsIdentifierChar(p.text[start + count])) {
      ++count;
    }
  }
  if (start < 0 || start >= p.length || count <= 0) return;
  // A noted range may reach past the end of the text, so it is cut here before the cap on the
  // reported length is applied.
  if (count > p.length - start) count = p.length - start;
  *text = p.text + start;
  *length = count > kZvFaultTextBytes ? kZvFaultTextBytes : count;
}

// Derives an engine library name from an application name: the prefix, then the name up to its
// first '.', with characters that an identifier cannot hold turned into '_'. "my-app.zv" becomes
// "_ZV_my_app" and the result is 10. `out` needs kMaxNameLength + 1 bytes; the prefix counts
// towards the limit and longer names are cut. Names that differ only after the first '.' give the
// same library.
int32_t ApplicationLibraryName(const char* name, int32_t length, char* out) {
  static constexpr char kPrefix[] = "_ZV_";
  if (name == nullptr) length = 0;
  // Reached with a null name only after length has been set to 0, so strlen never sees null.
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

// Finds or adds the application's library and builds the statement that names it. For "my-app.zv"
// useText holds "use _ZV_my_app" and the length is 14. The library name handed to the engine is
// the same buffer from offset 4. A failure is reported here and also returned, with useText
// already filled in.
int OpenApplicationLibrary(RuntimeHeader* rt, const char* name, int32_t length, char* useText,
                           int32_t* useTextLength, int32_t* library) {
  // Four bytes for "use ", the longest name and its terminator. Any other buffer passed as useText
  // needs the same room.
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


// Compares the names of two beginlanguage records, each given by the address of its first word.
// "English;en" matches "Anglais;en" and also plain "en", since only what follows the first ';'
// counts. The comparison is bytewise, so "EN" and "en" differ.
bool SameLanguageName(const uint32_t* a, const uint32_t* b) {
  // The part after the first ';' (the whole name without one).
  auto key = [](const uint32_t* r, const char** s, int32_t* n) {
    *n = static_cast<int32_t>(r[kRecordStringAt + kStringCountAt]);
    *s = reinterpret_cast<const char*>(r + kRecordStringAt + kStringBytesAt);
    // Stops at the first ';', so "a;b;c" has the key "b;c".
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


// Completes and compiles _menuFlags, the function that returns the menu, import and export
// matrices. ParseMenuEntry has collected the rows behind a reserved area of kMenuFlagsHeaderBytes.
// The signature goes into that area last, because its arguments are the application's variables,
// known only once the whole text has been read.
int CompileMenuFlags(ZvParser* p) {
  if (p->menuBuffer == nullptr) return 0;
  // The rows end; groups without entries get empty matrices.
  if (int rc = AppendMenuText(p, "];\n"); rc != 0) return rc;
  // Every output of the function needs a value, so a group without entries is assigned [] here.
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
  // Appends to the header. On overflow k is set one past the limit, which makes every later call
  // fail too and ends the variable loop, so one test after the last call is enough.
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
    // Slots that yield no variable and names below the first application id are left out of the
    // argument list.
    if (NthSlotVariable(store, p->instance, s, false, &id) != 0 || id < kFirstApplicationNameId) {
      continue;
    }
    const char* name = nullptr;
    if (GetNameById(names, id, &name) != 0) continue;
    // The length is bounded by kNameChars as well as by the terminator, so a name that fills its
    // field is read no further than the field.
    int32_t len = 0;
    while (len < kNameChars && name[len] != '\0') ++len;
    if (any) put(",", 1);
    put(name, len);
    any = true;
  }
  // Two fixed arguments close the list. Variables a and b give
  // "_menuFlags(a,b,_xdatatype,_param)", and no variables give "_menuFlags(_xdatatype,_param)"
  // without a leading comma.
  if (any) {
    put(",_xdatatype,_param)", 19);
  } else {
    put("_xdatatype,_param)", 18);
  }
  // A signature that does not fit is not an error: the function is left uncompiled and the parse
  // succeeds.
  if (k > kMenuFlagsHeaderBytes) return 0;
  // Spaces fill the rest of the reserved area, so the signature and the rows behind it form one
  // continuous source text without moving the rows.
  std::memset(h + k, ' ', static_cast<size_t>(kMenuFlagsHeaderBytes - k));
  return CompileIntoLibrary(p, h, kMenuFlagsHeaderBytes + p->menuBodyLength, 1);
}

}  // namespace qel
