// The pre-pass: headers, directives, names and statement records.
#include "engine/compiler/function_headers.h"

#include <cstring>

#include "engine/compiler/keywords.h"
#include "engine/compiler/scanner.h"
#include "engine/value/ascii_chars.h"
#include "engine/value/error_codes.h"

namespace qel {
namespace {

// Turns the source text of one unit into statement records in the scratch space and, for a
// function unit, also fills the header words, input slots and name table of its code block.
// ScanUnitStatements loops over the text: headers go to ScanFunctionHeader or ScanDefinitionHead,
// ordinary statements to ScanStatement, whose helpers write records with BeginRecord and
// CommitRecord and enter assigned names with RegisterTargets. The helpers share one Scanner, which
// carries the position, line count and name table. A record must be committed before the next one
// is begun, and the header must come before other statements because it empties the name table.
struct Scanner {
  EngineContext* ctx;
  StatementScratch* scratch;
  const ScanUnitArgs& args;
  LocalNameTable* names;
  const char* text;
  int32_t length;
  int32_t pos;
  int32_t lines;
  bool functionUnit;
  // True at the start of a function unit and cleared once a function header or a definition head
  // has been read.
  bool expectingHeader;
  // Set after the '=' of a definition; its expression then stays kStmtDisplayed even when a ';'
  // follows.
  bool defineUnit;
  // Value of scratch->used on entry. The scratch space may already hold records, so this unit's
  // own are counted from here and not from zero.
  int32_t recordsStart;
  int32_t functionLine;  // line of the "function" keyword
  // Word index in the block. The input slots grow up towards it, and ScanUnitStatements moves the
  // finished table down behind them.
  int32_t nameTableWord; // function units: where the table is built

  // Blanks and comments inside a statement, lines counted.
  SkipResult SkipInside() {
    return SkipBlanksAndComments(ctx, text, length, &pos, true, false, &lines);
  }
  // The statement ends here (line end, ',' or ';', end of text)? Nothing
  // is passed.
  bool StatementEndsHere() const {
    int32_t probe = pos;
    return SkipBlanksAndComments(ctx, text, length, &probe, true, true, nullptr) == kStatementEnded;
  }
  bool RecordsWritten() const { return scratch->used > recordsStart; }
};

// Room for a record header and the bytes a text may take.
int BeginRecord(Scanner& s, StatementRecordHeader** header, char** buffer, int32_t* bytes) {
  StatementScratch& scratch = *s.scratch;
  const int32_t free = scratch.capacity - scratch.used;
  if (free < kRecordHeaderWords) return kCompOutOfMemory;
  // scratch.used does not move here, so a record abandoned on an error, or never committed, takes
  // no room: the next BeginRecord writes over it.
  int32_t* at = scratch.words + scratch.used;
  *header = reinterpret_cast<StatementRecordHeader*>(at);
  **header = {.kind = 0, .line = s.lines, .targetCount = 0, .targetLength = 0, .textLength = 0};
  *buffer = reinterpret_cast<char*>(at + kRecordHeaderWords);
  // Computed in 64 bits: 600,000,000 free words would be 2,400,000,000 bytes, more than an int32_t
  // holds, so the result is clamped below.
  const int64_t room = static_cast<int64_t>(free - kRecordHeaderWords) * 4;
  *bytes = room > INT32_MAX ? INT32_MAX : static_cast<int32_t>(room);
  return kOk;
}

// Moves scratch->used past the record. The size is worked out from the header, so its lengths must
// be final before this call, or the next record would overlap the text. The buffer stays readable
// until then, which is why callers can pass it to RegisterTargets after committing.
void CommitRecord(Scanner& s, const StatementRecordHeader* header) {
  s.scratch->used += RecordWords(reinterpret_cast<const int32_t*>(header));
}

// Begins a record of `kind` holding the statement's text, its targets
// counted when `targets`; the caller commits it.
int ReadTextRecord(Scanner& s, int32_t kind, bool targets, StatementRecordHeader** header,
                   char** buffer) {
  int32_t bytes = 0;
  if (int rc = BeginRecord(s, header, buffer, &bytes); rc != 0) return rc;
  StatementRecordHeader& h = **header;
  h.kind = kind;
  // The text goes straight into the record and its lengths into the header. The line count moves
  // on with the position, while header->line keeps the value BeginRecord took before the text was
  // read.
  return ExtractStatementText(s.ctx, s.text, s.length, &s.pos, *buffer, bytes, &h.textLength,
                              targets ? &h.targetCount : nullptr,
                              targets ? &h.targetLength : nullptr, &s.lines);
}

// A record without texts.
int WriteBareRecord(Scanner& s, int32_t kind, int32_t line) {
  StatementRecordHeader* header = nullptr;
  char* buffer = nullptr;
  int32_t bytes = 0;
  if (int rc = BeginRecord(s, &header, &buffer, &bytes); rc != 0) return rc;
  header->kind = kind;
  header->line = line;
  CommitRecord(s, header);
  return kOk;
}

// Skips one bracketed group starting at text[*p] ('(' or '{'), nested,
// strings respected.
void SkipGroup(const char* text, int32_t length, int32_t* p) {
  // One counter serves all three bracket kinds. For "({1,2})" it goes 1, 2, 1, 0, and *p ends just
  // after the last ')'.
  int32_t depth = 0;
  bool inString = false;
  char previous = '\0';
  for (; *p < length; ++*p) {
    const char c = text[*p];
    if (inString) {
      // A backslash takes the next character with it, so an escaped quote does not close the
      // string.
      if (c == '\\') {
        ++*p;
      } else if (c == '\'') {
        inString = false;
      }
      previous = c;
      continue;
    }
    if (c == '\'') {
      // After a name, a '.', a closing bracket or another quote, the quote is a transpose and
      // opens no string. Without this test the ')' in "(a')" would count as string text and the
      // group would run on past its end.
      inString = !(IsIdentifierChar(previous) || previous == '.' || previous == ')' ||
                   previous == ']' || previous == '}' || previous == '\'');
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth <= 0) {
        ++*p;
        return;
      }
    }
    previous = c;
  }
}

// Adds the base name of every target of a record to the name table.
int RegisterTargets(Scanner& s, const char* targetText, int32_t targetLength, int32_t count) {
  int32_t p = 0;
  // A bracketed target list starts with its bracket; a single target such as "a(2)" starts with
  // its name.
  if (targetLength > 0 && (targetText[0] == '[' || targetText[0] == '(')) p = 1;
  for (int32_t i = 0; i < count; ++i) {
    int32_t slot = 0;
    // A '~' target is accepted and adds no name. A name already in the table is no error here,
    // since a variable may be assigned many times.
    if (int rc = FindOrAddLocalName(s.ctx, targetText, targetLength, &p, s.names, false, true,
                                    &slot, nullptr);
        rc != 0) {
      return rc;
    }
    // Moves from one base name to the next. In "[a, b(3).c]" the ',' and blank after a are passed,
    // then b is registered, "(3)" is skipped as a group and ".c" as a field, and the ']' stops the
    // loop. In "s.(f)" the '.' is passed alone and the group follows.
    while (p < targetLength) {
      const char c = targetText[p];
      if (c == '(' || c == '{') {
        SkipGroup(targetText, targetLength, &p);
      } else if (c == '.') {
        ++p;
        while (p < targetLength && IsIdentifierChar(targetText[p])) ++p;
      } else if (c == ' ' || c == ',') {
        ++p;
      } else {
        break;
      }
    }
  }
  return kOk;
}

// Expression, assignment or (rewritten) command statement.
int ScanExpressionStatement(Scanner& s, bool command) {
  StatementRecordHeader* header = nullptr;
  char* buffer = nullptr;
  if (command) {
    int32_t bytes = 0;
    if (int rc = BeginRecord(s, &header, &buffer, &bytes); rc != 0) return rc;
    header->kind = kStmtDisplayed;
    int32_t n = 0;
    if (int rc = CommandSyntaxToCall(s.ctx, s.text, s.length, &s.pos, buffer, bytes, &n, &s.lines);
        rc != 0) {
      return rc;
    }
    header->textLength = n;
  } else if (int rc = ReadTextRecord(s, kStmtDisplayed, true, &header, &buffer); rc != 0) {
    return rc;
  }
  // The ';' is only looked at; the main loop passes it as a separator.
  if (s.pos < s.length && s.text[s.pos] == ';' && !s.defineUnit) header->kind = kStmtSilent;
  CommitRecord(s, header);
  if (header->targetCount > 0) {
    return RegisterTargets(s, buffer, header->targetLength, header->targetCount);
  }
  return kOk;
}

// Keyword followed by an expression: if, elseif, switch, case, while, until.
int ScanConditionStatement(Scanner& s, int32_t kind) {
  // Tested before a record is begun, so a keyword standing alone gives kMissingExpr and not a
  // record without text.
  if (s.StatementEndsHere()) return kMissingExpr;
  StatementRecordHeader* header = nullptr;
  char* buffer = nullptr;
  if (int rc = ReadTextRecord(s, kind, false, &header, &buffer); rc != 0) return rc;
  CommitRecord(s, header);
  return kOk;
}

// forStmt -> ('for' | 'parfor') name '=' expr
int ScanForStatement(Scanner& s, int32_t kind) {
  StatementRecordHeader* header = nullptr;
  char* buffer = nullptr;
  if (int rc = ReadTextRecord(s, kind, true, &header, &buffer); rc != 0) return rc;
  // No target or several are refused. Returning before CommitRecord leaves no record behind, and
  // the registration below can count on exactly one target.
  if (header->targetCount != 1) {
    return kind == kStmtFor ? kBadForAssignment : kBadParforAssignment;
  }
  CommitRecord(s, header);
  return RegisterTargets(s, buffer, header->targetLength, 1);
}

// catchStmt -> 'catch' [name]
int ScanCatchStatement(Scanner& s) {
  StatementRecordHeader* header = nullptr;
  char* buffer = nullptr;
  int32_t bytes = 0;
  if (int rc = BeginRecord(s, &header, &buffer, &bytes); rc != 0) return rc;
  header->kind = kStmtCatch;
  int32_t probe = s.pos;
  // Looks ahead with a probe and counts no lines: when the statement ends here, s.pos stays put
  // and the main loop passes the line end and counts it once.
  const SkipResult r = SkipBlanksAndComments(s.ctx, s.text, s.length, &probe, true, false, nullptr);
  if (r == kStatementEnded) {
    CommitRecord(s, header);
    return kOk;
  }
  // This skip does not stop at ',' or ';' as an end, so a "catch," without a name is recognised
  // here by hand.
  if (s.text[probe] == ',' || s.text[probe] == ';') {
    s.pos = probe + 1;
    CommitRecord(s, header);
    return kOk;
  }
  int32_t n = 0;
  if (int rc = ExtractStatementText(s.ctx, s.text, s.length, &s.pos, buffer, bytes, &n, nullptr,
                                    nullptr, &s.lines);
      rc != 0) {
    return rc;
  }
  // The name was extracted as plain text; recording it as the single target makes the record hold
  // an assigned variable like any other.
  header->targetLength = n;
  header->targetCount = 1;
  CommitRecord(s, header);
  return RegisterTargets(s, buffer, n, 1);
}

// declaration -> ('global' | 'persistent') name {name} [',' | ';']
int ScanDeclaration(Scanner& s, int32_t kind) {
  if (kind == kStmtPersistent) {
    if (!s.functionUnit) return kUnexpectedPersistent;
    // Persistent variables belong to the function named by line markers.
    if (s.ctx->compileLineNumbers == 0) return kNotSupported;
  }
  StatementRecordHeader* header = nullptr;
  char* buffer = nullptr;
  int32_t bytes = 0;
  if (int rc = BeginRecord(s, &header, &buffer, &bytes); rc != 0) return rc;
  header->kind = kind;
  int32_t n = 0;
  for (;;) {
    const int32_t before = s.pos;
    const int32_t linesBefore = s.lines;
    // At the end of the statement both position and line count are put back, so that the main loop
    // counts the line end and it is not counted twice.
    if (s.SkipInside() == kStatementEnded) {
      s.pos = before;
      s.lines = linesBefore;
      break;
    }
    const char c = s.text[s.pos];
    // A separator ends the whole declaration: "global a, b" declares only a, and b is scanned as
    // the next statement.
    if (c == ',' || c == ';') {
      ++s.pos;
      break;
    }
    if (!IsIdentifierStart(c)) {
      return RaiseCompileError(s.ctx, kUnrecognizedToken, static_cast<unsigned char>(c));
    }
    const int32_t nameLength = IdentifierLength(s.text, s.length, s.pos);
    if (n > 0) {
      if (n >= bytes) return kExprTooLarge;
      // Names are stored joined by commas whatever blanks stood between them: "global a b" gives
      // the targets "a,b" with length 3 and count 2, a form RegisterTargets can walk.
      buffer[n++] = ',';
    }
    if (nameLength > bytes - n) return kExprTooLarge;
    std::memcpy(buffer + n, s.text + s.pos, static_cast<size_t>(nameLength));
    n += nameLength;
    s.pos += nameLength;
    ++header->targetCount;
  }
  header->targetLength = n;
  CommitRecord(s, header);
  return RegisterTargets(s, buffer, n, header->targetCount);
}

// Records of an input's default value: if ~isdefined(name), name = value, end.
int ScanDefaultValue(Scanner& s, int32_t nameStart, int32_t nameLength) {
  // Writes three records. For "b = 3" they are an if with the text "~isdefined(b)" (11 + 1 + 1 =
  // 13 bytes), a silent assignment of 3 to b, and an end. They come ahead of the body's records,
  // so the default is set before the body runs.
  static constexpr char kPrefix[] = "~isdefined(";
  constexpr int32_t kPrefixLength = sizeof(kPrefix) - 1;
  StatementRecordHeader* header = nullptr;
  char* buffer = nullptr;
  int32_t bytes = 0;
  if (int rc = BeginRecord(s, &header, &buffer, &bytes); rc != 0) return rc;
  if (bytes < kPrefixLength + nameLength + 1) return kExprTooLarge;
  header->kind = kStmtIf;
  std::memcpy(buffer, kPrefix, kPrefixLength);
  std::memcpy(buffer + kPrefixLength, s.text + nameStart, static_cast<size_t>(nameLength));
  buffer[kPrefixLength + nameLength] = ')';
  header->textLength = kPrefixLength + nameLength + 1;
  CommitRecord(s, header);

  // Must follow the commit above, or this record would overwrite the if.
  if (int rc = BeginRecord(s, &header, &buffer, &bytes); rc != 0) return rc;
  header->kind = kStmtSilent;
  int32_t pos = nameStart;
  // Reads again from the input's name, not from the '=', so that the name is taken as the
  // assignment's target. A local position is used and s.pos only moves once the read has
  // succeeded.
  const int rc = ExtractStatementText(s.ctx, s.text, s.length, &pos, buffer, bytes,
                                      &header->textLength, &header->targetCount,
                                      &header->targetLength, &s.lines);
  // The ')' closing the input list ends the last default.
  if (rc != 0 && rc != kUnexpectedRightPar) return rc;
  s.pos = pos;
  CommitRecord(s, header);
  if (header->targetCount > 0) {
    if (int r = RegisterTargets(s, buffer, header->targetLength, header->targetCount); r != 0) {
      return r;
    }
  }
  // The closing end belongs to no source text of its own and takes the line of the "function"
  // keyword.
  return WriteBareRecord(s, kStmtEnd, s.functionLine);
}

// Skips "::" and a method name after a function name, if present.
void SkipMethodName(Scanner& s) {
  if (s.pos + 1 < s.length && s.text[s.pos] == ':' && s.text[s.pos + 1] == ':') {
    s.pos += 2;
    s.pos += IdentifierLength(s.text, s.length, s.pos);
  }
}

// Words of the code block as used here: 0 flags, 1 number of names, 2 number of inputs, 3 number
// of outputs, 4 first line. The input slots start at kCodeBlockHeaderWords.
int16_t& HeaderWord(Scanner& s, int32_t i) { return s.args.block[i]; }

// inputs -> '(' [input {',' input}] ')'
// input  -> name ['=' default] | '~'
int ScanInputList(Scanner& s) {
  ++s.pos;  // '('
  int32_t nargin = 0;
  int32_t lastSpecial = kNameOrdinary;
  for (;;) {
    s.SkipInside();
    if (s.pos >= s.length) return kBadFunHeader;
    // Only an empty list may close here: in "(a, )" nargin is already 1, so the ')' is read as a
    // name and fails with kBadVarName.
    if (nargin == 0 && s.text[s.pos] == ')') {
      ++s.pos;
      break;
    }
    const int32_t nameStart = s.pos;
    int32_t slot = 0;
    int32_t special = 0;
    // Reuse is no error here, because an input may have the name of an output and then shares its
    // slot. Two inputs of one name are caught after the loop.
    if (int rc = FindOrAddLocalName(s.ctx, s.text, s.length, &s.pos, s.names, false, true, &slot,
                                    &special);
        rc != 0) {
      return rc;
    }
    if (special == kNameVarargout) return kMisplacedVarargout;
    NotifyCompilerEvent(s.ctx, 'i', 0, 0, s.text + nameStart, s.pos - nameStart);
    // The input slots stay below the name table being built.
    if (kCodeBlockHeaderWords + nargin + 1 > s.nameTableWord) return kCodeOverflow;
    HeaderWord(s, kCodeBlockHeaderWords + nargin) = static_cast<int16_t>(slot);
    ++nargin;
    lastSpecial = special;
    const int32_t nameEnd = s.pos;
    s.SkipInside();
    // A '~' input has slot -1 and no variable to give a default to; a '=' after it falls through
    // to kBadFunHeader.
    if (slot >= 0 && s.pos < s.length && s.text[s.pos] == '=') {
      if (int rc = ScanDefaultValue(s, nameStart, nameEnd - nameStart); rc != 0) return rc;
    }
    if (s.pos >= s.length) return kBadFunHeader;
    const char c = s.text[s.pos];
    if (c == ')') {
      ++s.pos;
      break;
    }
    if (c != ',') return kBadFunHeader;
    // Reached only after a ',', so varargin passes solely as the last input.
    if (special == kNameVarargin) return kMisplacedVarargin;
    ++s.pos;
  }
  if (lastSpecial == kNameVarargin) HeaderWord(s, 0) |= kBlockVarargin;
  // Compares slots instead of names: equal slots mean the same name. Negative slots are skipped,
  // so '~' may appear more than once.
  for (int32_t i = 0; i < nargin; ++i) {
    const int16_t a = HeaderWord(s, kCodeBlockHeaderWords + i);
    if (a < 0) continue;
    for (int32_t j = i + 1; j < nargin; ++j) {
      if (HeaderWord(s, kCodeBlockHeaderWords + j) == a) return kReusedVarName;
    }
  }
  HeaderWord(s, 2) = static_cast<int16_t>(nargin);
  HeaderWord(s, 1) = static_cast<int16_t>(s.names->count);
  return kOk;
}

// outputs -> '[' [output {',' output}] ']' | '(' ... ')'
int ScanOutputList(Scanner& s) {
  ++s.pos;  // '[' or '('
  int32_t lastSpecial = kNameOrdinary;
  bool first = true;
  for (;;) {
    s.SkipInside();
    if (s.pos >= s.length) return kBadFunHeader;
    if (first && (s.text[s.pos] == ']' || s.text[s.pos] == ')')) {
      ++s.pos;
      break;
    }
    const int32_t nameStart = s.pos;
    int32_t slot = 0;
    int32_t special = 0;
    // The table is empty when the outputs begin, so a name found in it can only be a repeated
    // output, hence reuse is an error. A '~' is allowed in first place only and takes no slot.
    if (int rc = FindOrAddLocalName(s.ctx, s.text, s.length, &s.pos, s.names, true, first, &slot,
                                    &special);
        rc != 0) {
      return rc;
    }
    first = false;
    if (special == kNameVarargin) return kMisplacedVarargin;
    NotifyCompilerEvent(s.ctx, 'o', 0, 0, s.text + nameStart, s.pos - nameStart);
    lastSpecial = special;
    s.SkipInside();
    if (s.pos < s.length && s.text[s.pos] == ',') {
      if (special == kNameVarargout) return kMisplacedVarargout;
      ++s.pos;
      s.SkipInside();
    }
    if (s.pos >= s.length) return kBadFunHeader;
    const char c = s.text[s.pos];
    if (c == ']' || c == ')') {
      ++s.pos;
      break;
    }
    // The comma between outputs is optional: for "[a b]" the b starts another round.
    if (!IsIdentifierStart(c)) return kBadFunHeader;
  }
  if (lastSpecial == kNameVarargout) HeaderWord(s, 0) |= kBlockVarargout;
  // Taken before the inputs are scanned, while the table holds nothing but outputs. They therefore
  // have the slots from 0 up to this count.
  HeaderWord(s, 3) = static_cast<int16_t>(s.names->count);
  return kOk;
}

// header -> 'function' [outputs '='] name ['::' name] [inputs]
int ScanFunctionHeader(Scanner& s) {
  // For "function [x,y] = f(a,x)" the outputs take slots 0 and 1, a takes 2, and the second x
  // finds slot 0 again. Word 3 becomes 2, word 2 becomes 2, the input slots are 2 and 0, and word
  // 1 becomes 3.
  for (int32_t i = 0; i < 4; ++i) HeaderWord(s, i) = 0;
  // Block words are 16 bits wide, so a first line of 40000 is stored as 32767.
  HeaderWord(s, 4) = static_cast<int16_t>(s.args.firstLine > 32767 ? 32767 : s.args.firstLine);
  s.names->count = 0;
  s.functionLine = s.lines;
  NotifyCompilerEvent(s.ctx, '{', 0, 0, nullptr, 0);
  if (s.SkipInside() == kStatementEnded) return kMissingFunName;

  const bool list = s.text[s.pos] == '[' || s.text[s.pos] == '(';
  int32_t firstSpecial = kNameOrdinary;
  const int32_t wordStart = s.pos;
  if (list) {
    if (int rc = ScanOutputList(s); rc != 0) return rc;
  } else {
    // The word may be the single output or the function's own name; which one shows only when a
    // '=' follows. It is entered as a variable for now and dropped again below if it was the name.
    int32_t slot = 0;
    if (int rc = FindOrAddLocalName(s.ctx, s.text, s.length, &s.pos, s.names, true, false, &slot,
                                    &firstSpecial);
        rc != 0) {
      return rc == kBadVarName ? kBadFunHeader : rc;
    }
  }
  const int32_t wordEnd = s.pos;
  int32_t probe = s.pos;
  if (SkipBlanksAndComments(s.ctx, s.text, s.length, &probe, true, true, nullptr) ==
      kStatementEnded) {
    // The keyword and a name (or an output list) alone: no inputs, no outputs.
    for (int32_t i = 1; i < 4; ++i) HeaderWord(s, i) = 0;
    s.names->count = 0;
    return kOk;
  }
  s.SkipInside();

  if (s.pos < s.length && s.text[s.pos] == '=') {
    if (!list) {
      if (firstSpecial == kNameVarargin) return kMisplacedVarargin;
      if (firstSpecial == kNameVarargout) HeaderWord(s, 0) |= kBlockVarargout;
      HeaderWord(s, 3) = static_cast<int16_t>(s.names->count);
      NotifyCompilerEvent(s.ctx, 'o', 0, 0, s.text + wordStart, wordEnd - wordStart);
    }
    ++s.pos;
    s.SkipInside();
    if (s.pos >= s.length || !IsIdentifierStart(s.text[s.pos])) return kBadFunHeader;
    s.pos += IdentifierLength(s.text, s.length, s.pos);
    SkipMethodName(s);
    // Without an input list the position stays before the separator, which the main loop passes.
    probe = s.pos;
    if (SkipBlanksAndComments(s.ctx, s.text, s.length, &probe, true, true, nullptr) ==
        kStatementEnded) {
      HeaderWord(s, 1) = static_cast<int16_t>(s.names->count);
      HeaderWord(s, 2) = 0;
      return kOk;
    }
    s.SkipInside();
  } else {
    if (list) return kBadFunHeader;
    // The word was the function's name, not a variable.
    s.names->count = 0;
    SkipMethodName(s);
    s.SkipInside();
  }
  if (s.pos >= s.length || s.text[s.pos] != '(') return kBadFunHeader;
  return ScanInputList(s);
}

// definition -> 'define' name '=' expr
int ScanDefinitionHead(Scanner& s) {
  for (int32_t i = 0; i < 4; ++i) HeaderWord(s, i) = 0;
  HeaderWord(s, 0) = kBlockDefinition;
  HeaderWord(s, 4) = static_cast<int16_t>(s.lines > 32767 ? 32767 : s.lines);
  s.names->count = 0;
  if (s.StatementEndsHere()) return kBadDefinition;
  s.SkipInside();
  if (s.pos >= s.length || !IsIdentifierStart(s.text[s.pos])) return kBadDefinition;
  s.pos += IdentifierLength(s.text, s.length, s.pos);
  if (s.StatementEndsHere()) return kBadDefinition;
  s.SkipInside();
  if (s.pos >= s.length || s.text[s.pos] != '=') return kBadDefinition;
  ++s.pos;
  // Only the head is read here. The main loop scans the expression after the '=' as an ordinary
  // statement, and this flag makes it displayed in every case.
  s.defineUnit = true;
  return kOk;
}

// pragma -> '_pragma' name {anything}   ('_pragma line N' renumbers lines)
int ScanPragma(Scanner& s) {
  // An empty pragma is skipped; the text after it is compiled as usual.
  if (s.SkipInside() == kStatementEnded) return kOk;
  const char c = s.text[s.pos];
  if (!IsIdentifierStart(c)) {
    return RaiseCompileError(s.ctx, kUnrecognizedToken, static_cast<unsigned char>(c));
  }
  const int32_t nameStart = s.pos;
  if (MatchKeyword(s.text, s.length, &s.pos, "line")) {
    if (s.SkipInside() == kStatementEnded) return kOk;
    if (IsDecimalDigit(s.text[s.pos])) {
      int32_t line = 0;
      while (s.pos < s.length && IsDecimalDigit(s.text[s.pos])) {
        const int32_t digit = s.text[s.pos] - '0';
        // Stops at INT32_MAX instead of overflowing: for "12" the value goes 0, 1, 12.
        line = line > (INT32_MAX - digit) / 10 ? INT32_MAX : line * 10 + digit;
        ++s.pos;
      }
      s.lines = line;
    }
  }
  // Position of the last character passed that is neither blank nor comment. The event below is
  // raised only if that is the last character of the text; with nothing passed it stays -1 and
  // matches no end.
  int32_t lastPassed = -1;
  while (s.pos < s.length) {
    const int32_t before = s.pos;
    const int32_t linesBefore = s.lines;
    if (s.SkipInside() == kStatementEnded) {
      if (s.pos < s.length) {
        s.pos = before;  // the main loop passes the line end
        s.lines = linesBefore;
      }
      break;
    }
    if (s.pos >= s.length) break;
    lastPassed = s.pos++;
  }
  if (lastPassed == s.length - 1) {
    NotifyCompilerEvent(s.ctx, '#', 0, 0, s.text + nameStart, s.length - nameStart);
  }
  return kOk;
}

// Skips the statement at the position; its text goes to the free scratch
// space and is not kept.
int SkipStatementText(Scanner& s) {
  StatementRecordHeader* header = nullptr;
  char* buffer = nullptr;
  // The record is never committed, so the next one reuses its space. The text must still fit in
  // the free space, and extraction errors reach the caller.
  return ReadTextRecord(s, 0, false, &header, &buffer);
}

// Skips a definition inside the text, after its "function" keyword, up to
// an "endfunction" that begins a statement (where the definition's own unit
// ends, on its header's line or a later one) or to the end of the text. A
// line that begins with "endfunction" ends it at the latest, so that a
// statement left open (an unbalanced bracket) cannot take the rest of the
// text with it.
void SkipDefinition(Scanner& s) {
  // The first loop looks only at line beginnings for "endfunction", ignoring open brackets. The
  // second walks statement by statement and so also finds one later on a line, but never goes
  // beyond the place the first loop found.
  int32_t lineEnd = s.pos;
  int32_t lineEndLines = s.lines;
  int32_t lineWord = s.length;  // where that "endfunction" begins
  for (;;) {
    while (lineEnd < s.length && !IsLineEnd(s.text[lineEnd])) ++lineEnd;
    SkipBlanksAndComments(s.ctx, s.text, s.length, &lineEnd, true, true, &lineEndLines);
    if (lineEnd >= s.length) break;
    const int32_t word = lineEnd;
    if (MatchKeyword(s.text, s.length, &lineEnd, "endfunction")) {
      lineWord = word;
      break;
    }
  }
  for (;;) {
    SkipStatement(s.ctx, s.text, s.length, &s.pos, &s.lines);
    SkipBlanksAndComments(s.ctx, s.text, s.length, &s.pos, true, true, &s.lines);
    // Jumps just past the word found by the first loop: after a match lineEnd stands behind the
    // keyword, and lineEndLines is the line count there. With no match both lineWord and lineEnd
    // are at the end of the text.
    if (s.pos >= lineWord) {
      s.pos = lineEnd;
      s.lines = lineEndLines;
      return;
    }
    if (s.pos >= s.length || MatchKeyword(s.text, s.length, &s.pos, "endfunction")) return;
  }
}

// statement -> keywordStmt | command | expr | target '=' expr
int ScanStatement(Scanner& s) {
  for (const LanguageKeyword& k : kLanguageKeywords) {
    // A match moves s.pos past the keyword, so the code below starts at what follows it.
    if (k.statement == kNotAStatement || !MatchKeyword(s.text, s.length, &s.pos, k.word)) continue;
    // else, otherwise, repeat, try: the next statement may follow on the
    // same line without a separator.
    if (k.follower == KeywordFollower::kStatement) return WriteBareRecord(s, k.statement, s.lines);
    switch (k.statement) {
      case kStmtIf:
      case kStmtElseif:
      case kStmtSwitch:
      case kStmtCase:
      case kStmtWhile:
      case kStmtUntil:
        return ScanConditionStatement(s, k.statement);
      case kStmtFor:
      case kStmtParfor:
        return ScanForStatement(s, k.statement);
      case kStmtCatch:
        return ScanCatchStatement(s);
      case kStmtGlobal:
      case kStmtPersistent:
        return ScanDeclaration(s, k.statement);
      default:
        // The remaining keywords take no operand; anything but a separator or line end after them
        // is an error.
        if (!s.StatementEndsHere()) return kUnexpectedExpr;
        return WriteBareRecord(s, k.statement, s.lines);
    }
  }
  // The names known so far are part of this test, so statements must be scanned in order, with
  // earlier targets already registered.
  const bool command = IsCommandSyntax(s.ctx, s.text, s.length, s.pos, s.names);
  return ScanExpressionStatement(s, command);
}

}  // namespace

int FindOrAddLocalName(EngineContext* ctx, const char* text, int32_t length, int32_t* position,
                       LocalNameTable* table, bool reuseIsError, bool allowTilde, int32_t* slot,
                       int32_t* special) {
  // *position is left alone on errors, except for kReusedVarName, where it has already moved past
  // the name.
  int32_t pos = *position;
  if (special != nullptr) *special = kNameOrdinary;
  if (allowTilde && pos < length && text[pos] == '~') {
    *position = pos + 1;
    if (slot != nullptr) *slot = -1;
    return kOk;
  }
  if (pos >= length || !IsIdentifierStart(text[pos])) return kBadVarName;
  const int32_t n = IdentifierLength(text, length, pos);
  if (table == nullptr || table->names == nullptr) {
    return RaiseCompileError(ctx, kVarNotFound, n, text + pos);
  }
  if (n > kLocalNameBytes) return RaiseCompileError(ctx, kNameTooLong, n, text + pos);
  const int32_t found = FindLocalName(*table, text + pos, n);
  if (found < 0) {
    // A capacity of 0 makes the table read-only: known names are still found, a new one gives
    // kVarNotFound. Because the lookup comes first, a full table also still resolves the names it
    // has.
    if (table->capacity <= 0) return RaiseCompileError(ctx, kVarNotFound, n, text + pos);
    if (table->count >= table->capacity) return kVarTableOverflow;
  }
  if (special != nullptr) {
    if (n == 8 && std::memcmp(text + pos, "varargin", 8) == 0) *special = kNameVarargin;
    if (n == 9 && std::memcmp(text + pos, "varargout", 9) == 0) *special = kNameVarargout;
  }
  if (found >= 0) {
    *position = pos + n;
    if (slot != nullptr) *slot = found;
    return reuseIsError ? kReusedVarName : kOk;
  }
  char* entry = table->names + static_cast<int64_t>(table->count) * kLocalNameBytes;
  // Shorter names are padded with zeros. A name of exactly kLocalNameBytes fills its entry and has
  // no NUL, so entries must not be read as C strings.
  std::memset(entry, 0, kLocalNameBytes);
  std::memcpy(entry, text + pos, static_cast<size_t>(n));
  if (slot != nullptr) *slot = table->count;
  ++table->count;
  // Called once the entry is written and counted, so the new name is the last one in the table.
  IndexNewLocalName(table);
  *position = pos + n;
  return kOk;
}

int ScanUnitStatements(EngineContext* ctx, StatementScratch* scratch, const ScanUnitArgs& args,
                       LocalNameTable* names, int32_t* codeLength) {
  Scanner s{.ctx = ctx,
            .scratch = scratch,
            .args = args,
            .names = names,
            .text = args.text,
            .length = args.length,
            .pos = 0,
            .lines = args.firstLine,
            .functionUnit = args.functionUnit,
            .expectingHeader = args.functionUnit,
            .defineUnit = false,
            .recordsStart = scratch->used,
            .functionLine = args.firstLine,
            .nameTableWord = 0};
  if (args.functionUnit) {
    // The number of inputs is not known yet, so the table is built further up in the block,
    // leaving the words between the header and it for the input slots.
    s.nameTableWord = args.capacity / kNameTableDivisor;
    int32_t room = s.nameTableWord - kCodeBlockHeaderWords;
    if (room > kMaxLocalNames) room = kMaxLocalNames;
    if (room < 1) return kCodeOverflow;
    names->names = reinterpret_cast<char*>(args.block + s.nameTableWord);
    names->count = 0;
    names->capacity = room;
  }

  while (true) {
    SkipBlanksAndComments(ctx, s.text, s.length, &s.pos, true, true, &s.lines);
    if (s.pos >= s.length) break;
    // Set before each statement is read, so an error is reported on the line where the statement
    // starts even if it runs over several.
    ctx->errorLine = s.lines;
    const int32_t statementStart = s.pos;

    const bool function = MatchKeyword(s.text, s.length, &s.pos, "function");
    if (function || MatchKeyword(s.text, s.length, &s.pos, "define")) {
      if (args.skipDefinitions) {
        if (function) {
          SkipDefinition(s);
        } else if (int rc = SkipStatementText(s); rc != 0) {
          return rc;
        }
        continue;
      }
      // A header opens a function unit; elsewhere it starts the next unit.
      if (!s.functionUnit || !s.expectingHeader || s.RecordsWritten()) {
        if (args.stopAtNextHeader) {
          s.pos = statementStart;
          break;
        }
        return function ? kUnexpectedFunHeader : kUnexpectedConstDef;
      }
      if (int rc = function ? ScanFunctionHeader(s) : ScanDefinitionHead(s); rc != 0) return rc;
      s.expectingHeader = false;
      continue;
    }
    if (MatchKeyword(s.text, s.length, &s.pos, "endfunction")) {
      // Text after "endfunction" is not scanned as part of this unit.
      if (s.functionUnit) break;
      return kUnexpectedEndFunction;
    }
    if (MatchKeyword(s.text, s.length, &s.pos, "_pragma")) {
      if (int rc = ScanPragma(s); rc != 0) return rc;
      continue;
    }
    // A "public" or "private" word in front of a header or statement.
    if (MatchKeyword(s.text, s.length, &s.pos, "public") ||
        MatchKeyword(s.text, s.length, &s.pos, "private")) {
      continue;
    }
    if (s.expectingHeader) return kExpectedFunHeader;
    if (MatchKeyword(s.text, s.length, &s.pos, "use") ||
        MatchKeyword(s.text, s.length, &s.pos, "useifexists")) {
      // Read when the source is loaded; nothing to compile.
      while (s.pos < s.length && s.text[s.pos] != ';' && !IsLineEnd(s.text[s.pos])) ++s.pos;
      continue;
    }
    if (MatchKeyword(s.text, s.length, &s.pos, "include") ||
        MatchKeyword(s.text, s.length, &s.pos, "includeifexists")) {
      return kIncludeNotPermitted;
    }
    if (int rc = ScanStatement(s); rc != 0) return rc;
  }

  if (!s.functionUnit) return kOk;
  if (s.expectingHeader) return kExpectedFunHeader;
  const int32_t nargin = args.block[2];
  const int32_t tableStart = kCodeBlockHeaderWords + nargin;
  // Closes the gap between the last input slot and the table. The two ranges can overlap, so
  // memcpy would not do. names->names is then pointed at the new place, or later lookups would
  // read the old one.
  std::memmove(args.block + tableStart, args.block + s.nameTableWord,
               static_cast<size_t>(names->count) * kCodeNameWords * sizeof(int16_t));
  names->names = reinterpret_cast<char*>(args.block + tableStart);
  // Replaces the count stored by the header scan, since the body's targets have added names. With
  // 2 inputs and 3 names the length is kCodeBlockHeaderWords + 2 + 3 * kCodeNameWords.
  args.block[1] = static_cast<int16_t>(names->count);
  *codeLength = tableStart + kCodeNameWords * names->count;
  return kOk;
}

}  // namespace qel
