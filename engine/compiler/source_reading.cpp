// Reading sources through the hooks and scanning them for definitions.
#include "engine/compiler/source_reading.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/scanner.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/errors.h"
#include "engine/value/ascii_chars.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"

namespace qel {
namespace {

int32_t SkipBlanksOnLine(const char* text, int32_t length, int32_t p) {
  while (p < length && IsBlank(text[p])) ++p;
  return p;
}

// Stops on the line-end character without consuming it and gives `length` when the last line has
// none, so calling it again on its own result changes nothing. ExpandIncludes relies on that to
// test whether a line is finished.
int32_t ToLineEnd(const char* text, int32_t length, int32_t p) {
  while (p < length && !IsLineEnd(text[p])) ++p;
  return p;
}

// Past the line end at p (CR LF counts once); p itself when at the end.
int32_t PastLineEnd(const char* text, int32_t length, int32_t p) {
  if (p < length && text[p] == '\r' && p + 1 < length && text[p + 1] == '\n') return p + 2;
  return p < length ? p + 1 : p;
}

// Blanks and line ends only: include lines are found by their keyword at
// the start of a statement, and a commented-out include stays a comment.
int32_t SkipBlanksAndLineEnds(const char* text, int32_t length, int32_t p) {
  // The separators ';' and ',' are passed over as well, so in "a = 1; include b" the second
  // statement is also checked for the include keyword.
  while (p < length && (IsBlank(text[p]) || IsLineEnd(text[p]) || text[p] == ';' ||
                        text[p] == ',')) {
    ++p;
  }
  return p;
}

// Raises "not found" for the source, naming it.
int RaiseNotFound(EngineContext* ctx, bool library, const char* name, int32_t length) {
  return RaiseError(ctx, library ? kLibNotFound : kSrcNotFound, -1, 0, length, name);
}

// One pass over the hooks of the wanted name, each with each suffix while it
// answers 300. `found` tells whether some hook delivered.
int CallReaderHooks(EngineContext* ctx, const SourceReadArgs& args, const char* name,
                    int32_t* length, int32_t* firstLine, uint8_t* sandboxed, bool* found) {
  const char* hookName = args.library ? kReadLibraryHookName : kReadFunctionHookName;
  *found = false;
  // Each lookup takes the previous record and goes on behind it, so several libraries can register
  // the same hook name and are asked in turn.
  for (const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, hookName, nullptr, 0, nullptr);
       r != nullptr; r = FindLibraryFunctionRecord(ctx, hookName, r, 0, nullptr)) {
    if (r->function == nullptr) continue;
    // Nothing here checks the signature: a record under this name must hold a function that really
    // has the SourceReaderHook type.
    const auto hook = reinterpret_cast<SourceReaderHook>(reinterpret_cast<void (*)()>(r->function));
    const char* suffix = args.suffixes;
    // The body runs before the list is tested, so a null or empty suffix list still asks the hook
    // once, with a null suffix. For "m\0" the hook is asked with "m", then the step of two
    // characters lands on the empty suffix and the loop ends.
    do {
      const char* current = suffix != nullptr && *suffix != '\0' ? suffix : nullptr;
      *length = 0;
      const int rc = hook(ctx, name, current, args.hint, args.buffer, args.capacity, length,
                          firstLine, sandboxed, RecordSelector(ctx, r));
      // Only kFileNotFound lets the search go on. Success and any other error both stop it, so an
      // earlier hook that fails hides the later ones.
      if (rc != kFileNotFound) {
        *found = rc == kOk;
        return rc;
      }
      if (suffix != nullptr) suffix += std::strlen(suffix) + 1;
    } while (suffix != nullptr && *suffix != '\0');
  }
  // Running out of hooks is also kOk, with `found` still false; callers must test `found` before
  // they use the text.
  return kOk;
}

// Holds the cells of a text that lies in the free part of the data stack
// (raising an error builds its message there); returns the cells held,
// which the caller gives back from dataUsed. 0 for a text elsewhere.
int32_t HoldFreeDataText(EngineContext* ctx, const char* text, int32_t length) {
  const char* freeStart = reinterpret_cast<const char*>(ctx->dataBase + ctx->dataUsed);
  const char* freeEnd = reinterpret_cast<const char*>(ctx->dataBase + ctx->dataCapacity);
  if (text < freeStart || text >= freeEnd) return 0;
  // Counts from the start of the free part, not from the text, and rounds up to whole 8-byte
  // cells. A text of 10 bytes that begins 3 bytes into the free part needs (10 + 3 + 7) / 8 = 2
  // cells.
  const int64_t cells = (text + length - freeStart + 7) / 8;
  if (ctx->dataUsed + cells >= ctx->dataCapacity) return 0;
  ctx->dataUsed += static_cast<int32_t>(cells);
  return static_cast<int32_t>(cells);
}

// Replaces the include statements of the text (length *length in
// args.buffer) by the texts they name, read at one level less.
int ExpandIncludes(EngineContext* ctx, const SourceReadArgs& args, const char* name,
                   int32_t nameLength, int32_t* length, uint8_t* sandboxed) {
  char* text = args.buffer;
  int32_t p = 0;
  // Each pass handles one statement. `p` stays at or before *length, and everything before it is
  // finished text that is not scanned again.
  for (;;) {
    p = SkipBlanksAndLineEnds(text, *length, p);
    if (p >= *length) return kOk;
    const int32_t start = p;
    int32_t q = p;
    const bool ifExists = MatchKeyword(text, *length, &q, "includeifexists");
    // Both keywords are tried from the same `q`, which relies on a failed match leaving it where
    // it was.
    if (!ifExists && !MatchKeyword(text, *length, &q, "include")) {
      while (p < *length && !IsLineEnd(text[p]) && text[p] != ';') ++p;
      if (p < *length) ++p;
      continue;
    }
    q = SkipBlanksOnLine(text, *length, q);
    const int32_t included = q;
    while (q < *length && IsIdentifierChar(text[q])) ++q;
    const int32_t includedLength = q - included;
    // Only blanks may follow the name up to the line end or the end of the text. "include a;" is a
    // syntax error, as is an include without a name.
    if (includedLength == 0 || ToLineEnd(text, *length, SkipBlanksOnLine(text, *length, q)) !=
                                   SkipBlanksOnLine(text, *length, q)) {
      return RaiseError(ctx, kIncludeSyntax, -1, 0, nameLength, name);
    }
    // Starting from kIncludeLevels (4), nested texts are read at 3, 2, 1 and 0, and an include
    // found at 0 is refused. This also ends a text that includes itself. The test comes before the
    // lookup, so "includeifexists" gets no exemption.
    if (args.includeDepth == 0) return RaiseError(ctx, kIncludeDepth, -1, 0, nameLength, name);
    const int32_t lineEnd = PastLineEnd(text, *length, ToLineEnd(text, *length, q));

    // The included text goes to the free space after this one. A text in
    // the free part of the data stack is held there meanwhile, since a
    // message raised by the nested read is built in that space.
    const int32_t held = HoldFreeDataText(ctx, text, *length);
    // With cells held, the nested text starts at the next cell boundary, which can leave a gap of
    // up to 7 bytes behind this text. The gap is closed after the read.
    char* after = held > 0 ? reinterpret_cast<char*>(ctx->dataBase + ctx->dataUsed) : text + *length;
    SourceReadArgs nested = args;
    // Points into the text being expanded and has no NUL. That works because the nested call
    // copies the name before it runs a hook, and the hook is given only the space from `after` on.
    nested.name = text + included;
    nested.nameLength = includedLength;
    nested.includeDepth = args.includeDepth - 1;
    nested.buffer = after;
    // The gap counts as used space. With a capacity of 1000 and a 13-byte text at the start of the
    // free part, two cells are held, `after` is text + 16 and 984 bytes remain.
    nested.capacity = args.capacity - static_cast<int32_t>(after - text);
    int32_t insertedLength = 0;
    uint8_t nestedSandboxed = 0;
    // A capacity of zero or less must not reach the nested call, which takes a negative one as a
    // mere question whether the source exists.
    int rc = nested.capacity > 0
                 ? ReadSourceThroughHooks(ctx, nested, &insertedLength, nullptr, &nestedSandboxed)
                 : kDataOverflow;
    // The held cells are given back before the result is looked at, so the error returns below
    // leave dataUsed as it was on entry.
    ctx->dataUsed -= held;
    if (rc != kOk) {
      // Only an absent source is forgiven. A syntax, depth or overflow error inside the included
      // text still ends the reading.
      if (ifExists && (rc == kFileNotFound || rc == kSrcNotFound || rc == kLibNotFound)) {
        // The nested read has already raised its "not found" error. It is replaced by code 0, and
        // the statement is then cut out as if it had named an empty text.
        StorePendingError(ctx, 0, nullptr, 0, false);
        insertedLength = 0;
      } else {
        return rc;
      }
    }
    // Source and destination can overlap when the gap is shorter than the included text, hence
    // memmove.
    std::memmove(text + *length, after, static_cast<size_t>(insertedLength));
    if (nestedSandboxed != 0 && sandboxed != nullptr) *sandboxed = 1;
    // The statement and its line end give way to the included text, which
    // was read right behind the text: the statement is cut out, then the
    // tail and the included text change places.
    const int32_t tail = *length - lineEnd;
    // For "A\ninclude b\nC\n" with "X\n" read for b, start is 2, lineEnd 12 and tail 2. The move
    // gives "A\nC\nX\n", the rotation "A\nX\nC\n", and scanning resumes at 4, on the "C".
    std::memmove(text + start, text + lineEnd, static_cast<size_t>(tail + insertedLength));
    std::rotate(text + start, text + start + tail, text + start + tail + insertedLength);
    *length = start + tail + insertedLength;
    // The inserted text had its own includes expanded when it was read.
    p = start + insertedLength;
  }
}

}  // namespace

const char* LibrarySuffixList(const EngineContext* ctx, char (&buffer)[kSuffixListSize]) {
  std::memset(buffer, 0, sizeof buffer);
  const char* suffix = ctx->libraryFileSuffix != nullptr ? ctx->libraryFileSuffix : "";
  const size_t n = std::strlen(suffix);
  // The two extra bytes are the suffix's own NUL and the empty suffix that ends the list, both
  // already zero from the memset. With 34 bytes the longest suffix that fits has 32 characters.
  if (n + 2 <= sizeof buffer) std::memcpy(buffer, suffix, n);
  return buffer;
}

// The order of the steps matters: hook, final newline, byte-order mark, character set, includes.
// Includes come last because each included text passes through the same steps in its own nested
// call, so it arrives converted and is not converted a second time with the text around it.
int ReadSourceThroughHooks(EngineContext* ctx, const SourceReadArgs& args, int32_t* length,
                           int32_t* firstLine, uint8_t* sandboxed) {
  int32_t localLength = 0;
  if (length == nullptr) length = &localLength;
  *length = 0;
  if (sandboxed != nullptr) *sandboxed = 0;
  // A longer name would be cut and could name another source.
  if (args.nameLength < 1) return RaiseError(ctx, kNullName);
  if (args.nameLength > kMaxNameLength) {
    return RaiseError(ctx, kNameTooLong, -1, 0, kMaxNameLength, args.name);
  }
  // The caller's name need not end in a NUL, but the hooks expect one; the zeroed array with one
  // spare byte supplies it.
  char name[kMaxNameLength + 1] = {};
  std::memcpy(name, args.name, static_cast<size_t>(args.nameLength));
  // The hook contract for a question is a null buffer with capacity 0, so both are forced here
  // even if only one of them was given. None of the text steps below run.
  if (args.buffer == nullptr || args.capacity < 0) {
    SourceReadArgs probe = args;
    probe.buffer = nullptr;
    probe.capacity = 0;
    bool found = false;
    const int rc = CallReaderHooks(ctx, probe, name, length, nullptr, nullptr, &found);
    if (rc != kOk) return rc;
    return found ? kOk : RaiseNotFound(ctx, args.library, name, args.nameLength);
  }

  uint8_t delivered = 0;
  bool found = false;
  if (int rc = CallReaderHooks(ctx, args, name, length, firstLine, &delivered, &found); rc != kOk) {
    return rc;
  }
  if (!found) return RaiseNotFound(ctx, args.library, name, args.nameLength);
  // A hook that answers 0 but delivers no text counts as not found. This also guarantees a last
  // character for the newline test below.
  if (*length <= 0) {
    *length = 0;
    const int rc = RaiseNotFound(ctx, args.library, name, args.nameLength);
    CommitPendingError(ctx);
    return rc;
  }
  // A hook that claims more than its buffer holds is not believed.
  if (*length > args.capacity) {
    *length = 0;
    return kDataOverflow;
  }
  if (delivered != 0 && sandboxed != nullptr) *sandboxed = 1;
  char* text = args.buffer;
  // Without the newline, the last line of an included text would run into the line that follows
  // the include statement.
  if (args.includeDepth >= 0 && !IsLineEnd(text[*length - 1])) {
    // One byte must stay free behind the added newline. With a capacity of 100, a text of 98 bytes
    // grows to 99, while one of 99 bytes is refused.
    if (*length + 1 >= args.capacity) return kDataOverflow;
    text[(*length)++] = '\n';
  }
  if (ctx->bomDetector != nullptr) {
    const int32_t mark = ctx->bomDetector(reinterpret_cast<const uint8_t*>(text), *length);
    if (mark > 0 && mark <= *length) {
      std::memmove(text, text + mark, static_cast<size_t>(*length - mark));
      *length -= mark;
    }
  }
  if (args.convert) {
    const LibraryFunctionRecord* r =
        FindLibraryFunctionRecord(ctx, kConvertCharsetHookName, nullptr, 0, nullptr);
    // Only the first record is consulted; when there is none, or it has no function, the text
    // stays as it was delivered.
    if (r != nullptr && r->function != nullptr) {
      const auto hook = reinterpret_cast<CharsetHook>(reinterpret_cast<void (*)()>(r->function));
      int32_t converted = *length;
      if (int rc = hook(ctx, text, args.capacity, &converted, RecordSelector(ctx, r)); rc != kOk) {
        return rc;
      }
      // The hook reports the new length itself, so a length outside the buffer is refused before
      // anything reads the text by it.
      if (converted < 0 || converted > args.capacity) return kDataOverflow;
      *length = converted;
    }
  }
  if (args.includeDepth < 0) return kOk;
  return ExpandIncludes(ctx, args, name, args.nameLength, length, sandboxed);
}

int FindNextFunctionDefinition(EngineContext* ctx, const char* text, int32_t length,
                               int32_t* position, int32_t* line, FunctionDefinition* definition,
                               bool* isPrivate, bool requireHeader, bool quiet) {
  int32_t p = *position < 0 ? 0 : *position;
  int32_t lines = line != nullptr && *line > 0 ? *line : 1;
  bool headerRequired = true;
  // Resuming: the header found last time is skipped up to its line end, and plain statements are
  // accepted again because they belong to its body. The caller must pass back both *position and
  // *line from the previous call, or the line numbers go wrong.
  if (*position != -1) {
    int32_t q = p;
    if (MatchKeyword(text, length, &q, "function") || MatchKeyword(text, length, &q, "define")) {
      p = ToLineEnd(text, length, q);
    }
    headerRequired = false;
  }
  // With `quiet` the context stays untouched and only the code is returned. Otherwise the line is
  // recorded, and the error itself is stored only when `store` is set, which the malformed output
  // lists do not ask for.
  auto fail = [&](int code, int32_t statementLine, bool store) {
    if (!quiet) {
      ctx->errorLine = statementLine;
      if (store) StorePendingErrorInSource(ctx, code);
    }
    return code;
  };
  for (;;) {
    SkipBlanksAndComments(ctx, text, length, &p, true, true, &lines);
    if (p >= length) {
      if (line != nullptr) *line = lines;
      return kEof;
    }
    // Position and line are published before the statement is classified, so on an error they
    // point at the offending statement.
    const int32_t start = p;
    const int32_t statementLine = lines;
    *position = start;
    if (line != nullptr) *line = statementLine;
    int32_t q = p;

    if (MatchKeyword(text, length, &q, "function")) {
      int32_t s = SkipBlanksOnLine(text, length, q);
      if (s < length && !IsLineEnd(text[s])) {
        headerRequired = false;
        // An output list is skipped to its first closing bracket without checking the names in it.
        // In "function [a, b] = f(x)" the scan stops at ']', requires '=', and goes on at "f".
        if (text[s] == '(' || text[s] == '[') {
          while (s < length && !IsLineEnd(text[s]) && text[s] != ')' && text[s] != ']') ++s;
          if (s >= length || IsLineEnd(text[s])) return fail(kBadFunHeader, statementLine, false);
          s = SkipBlanksOnLine(text, length, s + 1);
          if (s >= length || text[s] != '=') return fail(kBadFunHeader, statementLine, false);
          s = SkipBlanksOnLine(text, length, s + 1);
          if (s >= length || IsLineEnd(text[s])) return fail(kBadFunHeader, statementLine, false);
        }
        // NAME, CLASS::NAME, or outputs followed by '=' and the name.
        auto readName = [&](int32_t at, bool* ok) {
          FunctionDefinition d{nullptr, 0, nullptr, 0, statementLine};
          if (at >= length || !IsIdentifierStart(text[at])) {
            *ok = false;
            return d;
          }
          int32_t n = IdentifierLength(text, length, at);
          d.name = text + at;
          d.nameLength = n;
          at += n;
          // In "function c::f(x)" the first identifier becomes the class and the second the name.
          // Both point into `text` without a NUL, so they are valid only with their lengths and as
          // long as the text is.
          if (at + 2 < length && text[at] == ':' && text[at + 1] == ':' &&
              IsIdentifierStart(text[at + 2])) {
            d.className = d.name;
            d.classLength = n;
            d.name = text + at + 2;
            d.nameLength = IdentifierLength(text, length, at + 2);
            at += 2 + d.nameLength;
          }
          *ok = true;
          s = at;
          return d;
        };
        bool ok = false;
        FunctionDefinition d = readName(s, &ok);
        if (!ok) return fail(kBadFunHeader, statementLine, true);
        const int32_t afterName = SkipBlanksOnLine(text, length, s);
        // A first name followed by '=' was an output: "function y = f(x)" reads y, then replaces
        // it with f. A double "==" does not count as that sign.
        if (afterName < length && text[afterName] == '=' &&
            !(afterName + 1 < length && text[afterName + 1] == '=')) {
          d = readName(SkipBlanksOnLine(text, length, afterName + 1), &ok);
          if (!ok) return fail(kBadFunHeader, statementLine, true);
        }
        if (definition != nullptr) *definition = d;
        return kOk;
      }
    } else if (q = p; MatchKeyword(text, length, &q, "define")) {
      const int32_t s = SkipBlanksOnLine(text, length, q);
      if (s < length && !IsLineEnd(text[s])) {
        headerRequired = false;
        if (!IsIdentifierStart(text[s])) return fail(kBadDefinition, statementLine, true);
        if (definition != nullptr) {
          *definition = {text + s, IdentifierLength(text, length, s), nullptr, 0, statementLine};
        }
        return kOk;
      }
    } else if (q = p; MatchKeyword(text, length, &q, "useifexists") ||
                      MatchKeyword(text, length, &q, "use")) {
      p = ToLineEnd(text, length, q);
      continue;
    } else if (q = p; MatchKeyword(text, length, &q, "includeifexists") ||
                      MatchKeyword(text, length, &q, "include")) {
      // Reading with an includeDepth of 0 or more has already replaced the include statements, so
      // one that is still in the text is an error here.
      return fail(kIncludeNotPermitted, statementLine, true);
    } else if (q = p; MatchKeyword(text, length, &q, "private") ||
                      MatchKeyword(text, length, &q, "public")) {
      // The second letter tells the two keywords apart: 'r' in "private", 'u' in "public".
      if (isPrivate != nullptr) *isPrivate = text[start + 1] == 'r';
      headerRequired = true;
      p = ToLineEnd(text, length, q);
      continue;
    } else if (q = p; MatchKeyword(text, length, &q, "endfunction")) {
      headerRequired = true;
      p = ToLineEnd(text, length, q);
      continue;
    } else if (q = p; MatchKeyword(text, length, &q, "_pragma")) {
      int32_t s = SkipBlanksOnLine(text, length, q);
      if (MatchKeyword(text, length, &s, "line")) {
        s = SkipBlanksOnLine(text, length, s);
        int64_t number = 0;
        int32_t digits = 0;
        // The limit is tested before each digit is added, so the largest value reached is
        // 2147483647 * 10 + 9, well within 64 bits. A number above INT32_MAX is then ignored and
        // the line count stays.
        while (s < length && IsDecimalDigit(text[s]) && number <= INT32_MAX) {
          number = number * 10 + (text[s] - '0');
          ++s;
          ++digits;
        }
        if (digits > 0 && number <= INT32_MAX) lines = static_cast<int32_t>(number);
      }
      p = ToLineEnd(text, length, q);
      continue;
    }
    // Any other statement (a "function" or "define" alone on its line too).
    if (requireHeader && headerRequired) return fail(kExpectedFunHeader, statementLine, true);
    // The rest of the line is skipped unread, so a header that follows another statement on the
    // same line is not found.
    p = ToLineEnd(text, length, start);
  }
}

// The first statement that is neither use nor include decides, and nothing after it is read. "use
// a" followed by "function f" gives false, while "x = 1" followed by "function f" gives true.
bool IsScriptText(const EngineContext* ctx, const char* text, int32_t length) {
  int32_t p = 0;
  for (;;) {
    SkipBlanksAndComments(ctx, text, length, &p, true, true, nullptr);
    // A text that is empty, or holds only comments, use and include lines, counts as a script.
    if (p >= length) return true;
    int32_t q = p;
    if (MatchKeyword(text, length, &q, "useifexists") || MatchKeyword(text, length, &q, "use") ||
        MatchKeyword(text, length, &q, "includeifexists") ||
        MatchKeyword(text, length, &q, "include")) {
      p = ToLineEnd(text, length, q);
      continue;
    }
    for (const char* keyword : {"function", "define", "public", "private"}) {
      q = p;
      if (MatchKeyword(text, length, &q, keyword)) return false;
    }
    return true;
  }
}

}  // namespace qel
