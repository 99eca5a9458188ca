// Reading one statement's text out of the source for its StatementRecord.
#include "engine/compiler/statement_records.h"

#include "engine/compiler/scanner.h"
#include "engine/value/ascii_chars.h"
#include "engine/value/error_codes.h"

namespace qel {
namespace {

// Brackets nest at most this deep in one statement.
constexpr int32_t kMaxNesting = 30;

// The cast matters because plain char may be signed: the byte 0xE9 would then read as -23 and fail
// a direct test against 128.
constexpr bool IsHighByte(char c) { return static_cast<unsigned char>(c) >= 128; }

// Characters that make a binary operator inside a matrix when a blank
// follows them: [1 - 2] is one element, [1 -2] two.
constexpr bool IsOperatorChar(char c) {
  switch (c) {
    case '+': case '-': case '*': case '/': case '\\': case '^': case '.': case '<':
    case '>': case '=': case '~': case '?': case ':': case '|': case '&':
      return true;
    default:
      return false;
  }
}

constexpr bool IsBase64Char(char c) {
  return IsAsciiLetter(c) || IsDecimalDigit(c) || c == '+' || c == '/' || c == '=';
}

// Starts something SkipBlanksAndComments passes over inside a statement.
bool StartsSkippable(const char* source, int32_t length, int32_t pos) {
  // True is just a hint taken from the first characters. Both callers compare the position before
  // and after SkipBlanksAndComments and treat the character as code when nothing moved.
  const char c = source[pos];
  if (IsBlank(c) || IsLineEnd(c) || c == '%') return true;
  if (c == '/' && pos + 1 < length && (source[pos + 1] == '/' || source[pos + 1] == '*')) {
    return true;
  }
  // Three dots are needed for a match, so the point in 1.5 or in a.' stays part of the text.
  return c == '.' && pos + 2 < length && source[pos + 1] == '.' && source[pos + 2] == '.';
}

// Bounded writer of the statement text.
struct TextWriter {
  char* buffer;
  int32_t capacity;
  int32_t length;
  int32_t floor;  // where the expression text starts: nothing lies before it

  // A full buffer is reported before anything is written, so length never passes capacity. Callers
  // hand the error straight on.
  [[nodiscard]] int Put(char c) {
    if (length >= capacity) return kExprTooLarge;
    buffer[length++] = c;
    return kOk;
  }
  // Returns '\0' right after an assignment's '=', so the checks on the preceding character see
  // neither the target text nor its padding.
  char Last() const { return length > floor ? buffer[length - 1] : '\0'; }
};

}  // namespace

// Finds the end of a statement without copying it. It stops on a ',' or ';' outside brackets, or
// before the skipped run that ends the line, and leaves that for the caller. Brackets are counted
// but not matched by kind, and a surplus closing one is passed over.
void SkipStatement(const EngineContext* ctx, const char* source, int32_t length,
                   int32_t* position, int32_t* lines, int32_t* openBrackets) {
  int32_t pos = *position;
  int32_t depth = 0;
  bool inBrackets[kMaxNesting + 1] = {};
  char last = '\0';  // the last character that counts before a quote
  while (pos < length) {
    const char c = source[pos];
    if (StartsSkippable(source, length, pos)) {
      const int32_t savedPos = pos;
      const int32_t savedLines = lines != nullptr ? *lines : 0;
      const SkipResult r = SkipBlanksAndComments(ctx, source, length, &pos, true, false, lines);
      if (pos == savedPos) {
        last = c;  // a host's block marker that looks like a comment is code
        ++pos;
      } else if (r == kStatementEnded && depth == 0) {
        // Position and line count go back together; otherwise a caller that skips the line end
        // itself would count that line twice.
        pos = savedPos;
        if (lines != nullptr) *lines = savedLines;
        break;
      } else if (depth > 0 && inBrackets[depth]) {
        // This decides what a following quote means. In [a 'x'] the blank makes last a comma, so
        // the quote opens a string; in [a' b] last is still the name, so it is a transpose.
        // Outside brackets a blank leaves last alone.
        last = ',';  // blanks between elements
      }
      continue;
    }
    ++pos;
    if (c == '\'') {
      const bool transpose = last == '.' || IsIdentifierChar(last) || last == ')' || last == ']' ||
                             last == '}';
      // With last now a quote, a second one directly after a string opens another string. The
      // doubled quote in 'it''s' is thus passed as two adjoining strings.
      last = c;
      if (transpose) continue;
      // A string: to its closing quote, a backslash escaping the next
      // character; one left open ends at its line's end.
      while (pos < length && source[pos] != '\'' && !IsLineEnd(source[pos])) {
        pos += source[pos] == '\\' && pos + 1 < length && !IsLineEnd(source[pos + 1]) ? 2 : 1;
      }
      if (pos < length && source[pos] == '\'') ++pos;
      continue;
    }
    last = c;
    if (c == '(' || c == '[' || c == '{') {
      // Braces count like square brackets here, since blanks separate elements in both. Past
      // kMaxNesting the depth stays put, which keeps the index inside the array.
      if (depth < kMaxNesting) inBrackets[++depth] = c != '(';
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if ((c == ',' || c == ';') && depth == 0) {
      // Steps back so that *position rests on the separator itself.
      --pos;
      break;
    }
  }
  *position = pos;
  if (openBrackets != nullptr) *openBrackets = depth;  // 0 unless the text ended inside brackets
}

// Copies one statement into buffer in compact form: blanks and comments go, and inside square
// brackets blanks become ',' and line ends ';'. With targetCount given, an assignment is split
// into target text, zero padding and expression text, and *textLength covers the expression alone.
// Errors returned from within the loop leave *position and the text outputs unset; an unmatched
// closer outside all brackets still sets them.
int ExtractStatementText(EngineContext* ctx, const char* source, int32_t length,
                         int32_t* position, char* buffer, int32_t capacity, int32_t* textLength,
                         int32_t* targetCount, int32_t* targetLength, int32_t* lines) {
  TextWriter out{buffer, capacity, 0, 0};
  int32_t pos = *position;
  const bool counting = targetCount != nullptr;
  // Counts the separators between targets at first; the '=' adds the last one. [a,b] = f(x) gives
  // 1 for the comma and 2 after the '='.
  int32_t targets = 0;
  int32_t targetBytes = 0;
  int32_t expressionStart = 0;
  bool split = false;
  int32_t depth = 0;
  bool isBracket[kMaxNesting + 1] = {};
  int32_t openBrackets = 0;   // '[' among the open brackets
  bool leading = false;       // the statement's first character opened the bracket at depth 1
  bool inString = false;
  int status = kOk;

  while (pos < length) {
    const char c = source[pos];
    // Strings are handled before everything else, so a '%', bracket or comma in them is copied as
    // text. A backslash takes the next character along, which keeps \' from closing the string.
    if (inString) {
      if (int rc = out.Put(c); rc != 0) return rc;
      ++pos;
      if (c == '\\' && pos < length) {
        if (int rc = out.Put(source[pos]); rc != 0) return rc;
        ++pos;
      } else if (c == '\'') {
        inString = false;
      }
      continue;
    }

    if (StartsSkippable(source, length, pos)) {
      const int32_t savedPos = pos;
      const int32_t savedLines = lines != nullptr ? *lines : 0;
      SkipResult r = SkipBlanksAndComments(ctx, source, length, &pos, true, false, lines);
      if (pos == savedPos) {
        // A host's block marker that looks like a comment is code.
        if (int rc = out.Put(c); rc != 0) return rc;
        ++pos;
        continue;
      }
      const bool innerBracket = depth > 0 && isBracket[depth];
      if (r == kStatementEnded) {
        if (depth == 0) {
          // The caller's own skip passes the line end; leave it there.
          pos = savedPos;
          if (lines != nullptr) *lines = savedLines;
          break;
        }
        // A line end inside square brackets starts a new row: "[1 2", line end, "3]" becomes
        // [1,2;3]. A comma already written turns into the ';', and after '[' or ';' nothing is
        // added, so blank lines make no empty rows.
        if (innerBracket) {
          const char last = out.Last();
          if (last == ',') {
            out.buffer[out.length - 1] = ';';
          } else if (last != '[' && last != ';') {
            if (int rc = out.Put(';'); rc != 0) return rc;
          }
        }
        continue;
      }
      if (!innerBracket) {
        if (IsIdentifierChar(out.Last()) && pos < length && IsIdentifierChar(source[pos])) {
          return kSyntaxErr;  // two names or numbers side by side
        }
        continue;
      }
      if (pos >= length || source[pos] == ']') continue;
      // Tells a binary operator from a sign. In [1 - 2] a blank follows the '-', so it is copied
      // and the blanks after it dropped, giving [1-2]. In [1 -2] a digit follows, so the code
      // below writes a comma first, giving [1,-2].
      int32_t operatorEnd = pos;
      while (operatorEnd < length && IsOperatorChar(source[operatorEnd])) ++operatorEnd;
      if (operatorEnd > pos && operatorEnd < length && IsBlank(source[operatorEnd])) {
        for (; pos < operatorEnd; ++pos) {
          if (int rc = out.Put(source[pos]); rc != 0) return rc;
        }
        r = SkipBlanksAndComments(ctx, source, length, &pos, true, false, lines);
        if (r == kStatementEnded) return kSyntaxErr;  // an operator ends the row
        continue;
      }
      const char last = out.Last();
      if (last != '[' && last != ';' && last != ',') {
        if (int rc = out.Put(','); rc != 0) return rc;
        // A blank separates targets just as a comma does, so [a b] = f(x) also counts two.
        if (counting && leading && depth == 1 && !split) ++targets;
        // In [a , b] the comma was just written for the blank, so the one in the source is passed
        // over and not counted again.
        if (pos < length && source[pos] == ',') ++pos;
      }
      continue;
    }

    if (c == '\'') {
      // The test looks at the written text, not the source. Inside square brackets a blank has
      // already become a comma, so [a 'x'] opens a string; elsewhere the blank is gone and the
      // quote after a name is a transpose.
      const char last = out.Last();
      const bool transpose = last == '.' || IsIdentifierChar(last) || last == ')' || last == ']' ||
                             last == '}';
      if (int rc = out.Put(c); rc != 0) return rc;
      ++pos;
      inString = !transpose;
      continue;
    }

    if (c == '(' || c == '[' || c == '{') {
      if (depth >= kMaxNesting) return kTooManyNestedPar;
      // Holds for a bracket that opens the whole text, as in [a,b] = f(x). In a(1,2) = 3 the '('
      // comes after a name, so its comma is not counted and there is one target.
      if (out.length == 0) leading = c != '{';
      ++depth;
      isBracket[depth] = c == '[';
      if (c == '[') ++openBrackets;
      if (int rc = out.Put(c); rc != 0) return rc;
      ++pos;
      continue;
    }

    if (c == ')' || c == ']' || c == '}') {
      const int unexpected = c == ')' ? kUnexpectedRightPar
                             : c == ']' ? kUnexpectedRightBracket
                                        : kUnexpectedRightBrace;
      if (depth == 0) {
        // Reported with the text so far: a header's default value ends at
        // the ')' that closes the input list.
        status = unexpected;
        break;
      }
      if ((c == ']') != isBracket[depth]) return unexpected;
      if (c == ']') {
        const char last = out.Last();
        // A separator before the closing bracket separates nothing: [1,2,] becomes [1,2], and a
        // row's line end just before ']' leaves no trailing ';'.
        if (last == ',' || last == ';') --out.length;
        --openBrackets;
      }
      --depth;
      if (depth == 0) leading = false;
      if (int rc = out.Put(c); rc != 0) return rc;
      ++pos;
      continue;
    }

    if (c == ',' || c == ';') {
      // The separator stays unread, so the caller can still see whether it was ',' or ';'.
      if (depth == 0) break;
      ++pos;
      // Runs of separators collapse into one, with ';' winning over ','. In [1 ; 2] the blank
      // first wrote a comma, which the ';' now replaces, giving [1;2].
      if (openBrackets > 0) {
        const char last = out.Last();
        if (last == ';') continue;
        if (last == ',') {
          out.buffer[out.length - 1] = c;
          continue;
        }
      }
      if (c == ',' && counting && leading && depth == 1 && !split) ++targets;
      if (int rc = out.Put(c); rc != 0) return rc;
      continue;
    }

    // The first '=' outside brackets that is not part of ==, ~=, <= or >= splits the statement.
    // After that split is set, and neither a later '=' nor a comma changes the target count.
    if (c == '=' && depth == 0 && counting && !split && out.length > 0) {
      const char last = out.Last();
      const bool comparison = last == '~' || last == '<' || last == '>' || last == '=' ||
                              (pos + 1 < length && source[pos + 1] == '=');
      if (!comparison) {
        targetBytes = out.length;
        ++targets;
        // Pads so that the expression starts at a multiple of four from the buffer's start: the 5
        // bytes of [a,b] are followed by 3 zeros. A 4-byte target gets no zero at all, so its end
        // is known from *targetLength, not from a terminator.
        while (out.length % 4 != 0) {
          if (int rc = out.Put('\0'); rc != 0) return rc;
        }
        expressionStart = out.length;
        out.floor = expressionStart;
        split = true;
        ++pos;
        continue;
      }
    }

    if (c == '@' && pos + 1 < length && source[pos + 1] == '/') {
      // Inline base64 data: the blanks and line ends inside it are dropped.
      if (int rc = out.Put('@'); rc != 0) return rc;
      if (int rc = out.Put('/'); rc != 0) return rc;
      pos += 2;
      while (pos < length) {
        const char d = source[pos];
        if (IsBase64Char(d)) {
          if (int rc = out.Put(d); rc != 0) return rc;
          ++pos;
        } else if (IsBlank(d)) {
          ++pos;
        } else if (IsLineEnd(d)) {
          // CR LF is one line end, so it counts as one line.
          if (d == '\r' && pos + 1 < length && source[pos + 1] == '\n') ++pos;
          ++pos;
          if (lines != nullptr && *lines < INT32_MAX) ++*lines;
        } else {
          break;
        }
      }
      continue;
    }

    if (int rc = out.Put(c); rc != 0) return rc;
    ++pos;
  }

  if (counting) {
    // Commas of a matrix that is not assigned to are no targets.
    *targetCount = split ? targets : 0;
    if (targetLength != nullptr) *targetLength = split ? targetBytes : 0;
  }
  *textLength = out.length - expressionStart;
  *position = pos;
  return status;
}

// Decides from the source alone, moving nothing, whether a word and what follows form a command
// such as "hold on" instead of an expression. A word that is a known local name is never a
// command, so x -1 stays a subtraction once x is a local.
bool IsCommandSyntax(const EngineContext* ctx, const char* source, int32_t length,
                     int32_t position, const LocalNameTable* names) {
  if (position >= length || !IsIdentifierStart(source[position])) return false;
  const int32_t wordLength = IdentifierLength(source, length, position);
  if (names != nullptr && names->names != nullptr &&
      FindLocalName(*names, source + position, wordLength) >= 0) {
    return false;
  }
  int32_t pos = position + wordLength;
  if (SkipBlanksAndComments(ctx, source, length, &pos, true, false, nullptr) != kSkippedInside) {
    return false;
  }
  if (pos >= length) return false;
  const char first = source[pos];
  if (first == '\'') return true;
  // A lone '+' or '-' ending the statement (format +) cannot be an
  // expression: as one it would lack its right operand.
  if (first == '+' || first == '-') {
    int32_t after = pos + 1;
    while (after < length && IsBlank(source[after])) ++after;
    if (after >= length || IsLineEnd(source[after]) || source[after] == ',' ||
        source[after] == ';') {
      return true;
    }
  }
  const bool argumentStart = IsIdentifierChar(first) || first == '.' || first == '/' ||
                             first == '-' || first == ':' || first == '*' || IsHighByte(first);
  if (!argumentStart) return false;
  // The first argument must hold a letter, digit or high byte before its first blank. That makes
  // "a -b" a command, while "a - b" stops at the blank after '-' and stays an expression.
  for (int32_t i = pos; i < length; ++i) {
    const char c = source[i];
    if (IsBlank(c) || IsLineEnd(c)) break;
    if (IsIdentifierChar(c) || IsHighByte(c)) return true;
  }
  return false;
}

// Rewrites command syntax as a call with string arguments: axis 1 2 becomes axis('1','2'). A word
// without arguments is copied alone, with no parentheses. The end of the statement or its
// separator is left unread.
int CommandSyntaxToCall(EngineContext* ctx, const char* source, int32_t length, int32_t* position,
                        char* buffer, int32_t capacity, int32_t* outLength, int32_t* lines) {
  // Room is checked with a margin for the closing quote and parenthesis.
  constexpr int32_t kMargin = 6;
  int32_t n = 0;
  auto put = [&](char c) {
    // A character goes in only while 6 bytes are free, so at least 5 remain after it. The two
    // closing characters at the end can therefore be written unchecked; a lower margin must still
    // leave room for them.
    if (capacity - n < kMargin) return false;
    buffer[n++] = c;
    return true;
  };
  int32_t pos = *position;
  while (pos < length && IsIdentifierChar(source[pos])) {
    if (!put(source[pos])) return kCompOutOfMemory;
    ++pos;
  }
  int32_t arguments = 0;
  for (;;) {
    const int32_t savedPos = pos;
    const int32_t savedLines = lines != nullptr ? *lines : 0;
    if (SkipBlanksAndComments(ctx, source, length, &pos, true, false, lines) == kStatementEnded) {
      pos = savedPos;
      if (lines != nullptr) *lines = savedLines;
      break;
    }
    if (pos >= length || source[pos] == ',' || source[pos] == ';') break;
    const char* opening = arguments == 0 ? "('" : "','";
    for (const char* p = opening; *p != '\0'; ++p) {
      if (!put(*p)) return kCompOutOfMemory;
    }
    ++arguments;
    if (source[pos] == '\'') {
      // A quoted argument is taken as it stands up to its closing quote.
      ++pos;
      while (pos < length) {
        const char c = source[pos];
        if (c == '\'' && source[pos - 1] != '\\') {
          // A doubled quote is copied as both quotes, because the argument ends up inside a quoted
          // string again and needs the same form there.
          if (pos + 1 < length && source[pos + 1] == '\'') {
            if (!put('\'') || !put('\'')) return kCompOutOfMemory;
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        if (!put(c)) return kCompOutOfMemory;
        ++pos;
      }
    }
    // Also runs after a closing quote, so text directly behind it joins the same argument: 'a'b
    // gives 'ab'.
    while (pos < length) {
      const char c = source[pos];
      if (IsBlank(c) || IsLineEnd(c) || c == ',' || c == ';') break;
      // Unquoted text has no escapes of its own but lands inside a string, where a backslash
      // escapes. So cd c:\tmp becomes cd('c:\\tmp').
      if (c == '\\' || c == '\'') {
        if (!put('\\')) return kCompOutOfMemory;
      }
      if (!put(c)) return kCompOutOfMemory;
      ++pos;
    }
  }
  if (arguments > 0) {
    buffer[n++] = '\'';
    buffer[n++] = ')';
  }
  *outLength = n;
  *position = pos;
  return kOk;
}

}  // namespace qel
