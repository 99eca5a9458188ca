// Scanning application (ZV) files.
#include "runtime/zv_lexer.h"

#include <cstring>

#include "engine/value/ascii_chars.h"
#include "runtime/app_records.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"

namespace qel {
namespace {

// `line` may be null, for callers that do not track line numbers.
void CountLine(int32_t* line) {
  if (line != nullptr) ++*line;
}

// Skips one line end at p (CR LF counts once); p must be at CR or LF.
void SkipLineEnd(const char* t, int32_t n, int32_t* p, int32_t* line) {
  if (t[*p] == '\r' && *p + 1 < n && t[*p + 1] == '\n') ++*p;
  ++*p;
  CountLine(line);
}

bool CommentStarts(const char* t, int32_t n, int32_t p) {
  return t[p] == '%' || (t[p] == '/' && p + 1 < n && t[p + 1] == '/');
}

// Stops on the line end without passing it, so that the caller still sees it and counts it.
void SkipToLineEnd(const char* t, int32_t n, int32_t* p) {
  while (*p < n && !IsLineEnd(t[*p])) ++*p;
}

// The space before an identifier, integer or define name: false when a line
// end was passed or the text ended; then the optional comma.
bool SkipSpaceOnLine(const char* t, int32_t n, int32_t* p, int32_t* line, bool commaAllowed,
                     int32_t minimum) {
  // True from SkipFileSpace means a line end or the end of the text. The position and line have
  // moved even when this returns false.
  if (SkipFileSpace(t, n, p, line) || n - *p < minimum) return false;
  if (commaAllowed && t[*p] == ',') {
    ++*p;
    // The same test after the comma: "a, b" goes on, while a line end after the comma ends the
    // list unless "..." precedes it. A comma before a closing bracket is consumed too.
    if (SkipFileSpace(t, n, p, line) || n - *p < minimum) return false;
  }
  return true;
}

// Sets the operand-may-start flag after a byte outside strings.
void UpdateOperandFlag(char c, bool* operand) {
  // Blanks match neither branch and leave the flag as it was, so the quote in "a '" still follows
  // an operand.
  if (std::strchr("([{+-*/\\=<>~&|^:,;", c) != nullptr) {
    *operand = true;
  } else if (IsAsciiLetter(c) || IsDecimalDigit(c) || c == '_' || c == '.' || c == ')' || c == ']' ||
             c == '}') {
    *operand = false;
  }
}

}  // namespace

// The result says whether a statement boundary was crossed: true after a plain line end or at the
// end of the text. Line ends inside a block comment or right after "..." are counted in *line but
// do not make it true.
bool SkipFileSpace(const char* t, int32_t n, int32_t* pos, int32_t* line) {
  int32_t p = *pos;
  bool passed = false;
  while (p < n) {
    char c = t[p];
    if (IsBlank(c)) {
      ++p;
    } else if (c == '.' && p + 2 < n && t[p + 1] == '.' && t[p + 2] == '.') {
      // A continuation takes the rest of its line, if blank or a comment, and the line ends
      // directly after it, without setting `passed`. A following line that holds only blanks does
      // set it, because its line end is met by the outer loop.
      p += 3;
      while (p < n && IsBlank(t[p])) ++p;
      if (p < n && CommentStarts(t, n, p)) SkipToLineEnd(t, n, &p);
      while (p < n && IsLineEnd(t[p])) SkipLineEnd(t, n, &p, line);
    } else if (IsLineEnd(c)) {
      SkipLineEnd(t, n, &p, line);
      passed = true;
    } else if (CommentStarts(t, n, p)) {
      SkipToLineEnd(t, n, &p);
    } else if (c == '/' && p + 1 < n && t[p + 1] == '*') {
      // The '*' of the opening takes part: "/*/" is a complete comment.
      p += 2;
      while (p < n && !(t[p - 2] == '*' && t[p - 1] == '/')) {
        if (IsLineEnd(t[p])) {
          SkipLineEnd(t, n, &p, line);
        } else {
          ++p;
        }
      }
    } else {
      *pos = p;
      return passed;
    }
  }
  *pos = n;
  return true;
}

bool MatchFileKeyword(const char* t, int32_t n, int32_t* pos, const char* word) {
  int32_t k = static_cast<int32_t>(std::strlen(word));
  if (k > n - *pos || std::memcmp(t + *pos, word, static_cast<size_t>(k)) != 0) return false;
  int32_t after = *pos + k;
  // "menu" must not match at the start of "menus". On a refusal *pos stays, so the next keyword
  // can be tried at the same place.
  if (after < n && (IsAsciiLetter(t[after]) || IsDecimalDigit(t[after]))) return false;
  *pos = after;
  return true;
}

// On false, *pos may still have moved past space and a comma. ParseHandlerDeclaration relies on
// this: when its loop over the outputs ends, it looks for the closing bracket at *pos.
bool ReadFileIdentifier(const char* t, int32_t n, int32_t* pos, int32_t* line, bool commaAllowed,
                        int32_t* start, int32_t* count) {
  if (!SkipSpaceOnLine(t, n, pos, line, commaAllowed, 1)) return false;
  int32_t p = *pos;
  if (!IsIdentifierStart(t[p])) return false;
  while (p < n && IsIdentifierChar(t[p])) ++p;
  *start = *pos;
  *count = p - *pos;
  *pos = p;
  return true;
}

bool ReadFileInteger(const char* t, int32_t n, int32_t* pos, int32_t* line, bool commaAllowed,
                     int32_t* value) {
  if (!SkipSpaceOnLine(t, n, pos, line, commaAllowed, 1)) return false;
  int32_t p = *pos;
  bool negative = t[p] == '-';
  if (negative) ++p;
  if (p >= n || !IsDecimalDigit(t[p])) return false;
  // Accumulated as a magnitude in 64 bits; past 2^31 the statement fails.
  int64_t magnitude = 0;
  constexpr int64_t kLimit = int64_t{1} << 31;
  while (p < n && IsDecimalDigit(t[p])) {
    magnitude = magnitude * 10 + (t[p] - '0');
    // Testing after each digit keeps the magnitude small enough that the next multiplication by 10
    // cannot overflow 64 bits, however many digits follow.
    if (magnitude > kLimit) return false;
    ++p;
  }
  // 2^31 itself fits only as a negative: -2147483648 is read, 2147483648 is refused.
  if (!negative && magnitude == kLimit) return false;
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  *pos = p;
  return true;
}

bool ReadDefinedValue(const uint32_t* records, int32_t words, const char* t, int32_t n,
                      int32_t* pos, int32_t* line, bool commaAllowed, int32_t* value) {
  if (!SkipSpaceOnLine(t, n, pos, line, commaAllowed, 2)) return false;
  int32_t p = *pos;
  if (!IsIdentifierStart(t[p])) return false;
  while (p < n && IsIdentifierChar(t[p])) ++p;
  int32_t count = p - *pos;
  AppRecord r;
  // Walks the stream from its start, so the first define of a name wins over later ones.
  for (int64_t at = 0; ReadAppRecord(records, words, at, &r); at = r.next) {
    if (r.kind != Kind(AppRecordKind::kDefine)) continue;
    // [46, length, name, value]
    RecordText name;
    int32_t defined = 0;
    // The lengths are compared first, so "ab" does not match "abc" and memcmp stays within the
    // record's text. The value is the word at name.end, right behind the name.
    if (ReadRecordString(records, r, kRecordStringAt, &name) && name.length == count &&
        ReadRecordWord(records, r, name.end, &defined) &&
        std::memcmp(name.text, t + *pos, static_cast<size_t>(count)) == 0) {
      *value = defined;
      *pos = p;
      return true;
    }
  }
  return false;
}

// Unlike an identifier or integer, the string may stand on a later line. There are no escapes: the
// next '"' ends it, and "" gives count 0. On an error *pos stays at the first byte after the
// space.
int ReadFileString(const char* t, int32_t n, int32_t* pos, int32_t* line, int32_t* start,
                   int32_t* count) {
  SkipFileSpace(t, n, pos, line);
  if (*pos >= n || t[*pos] != '"') return kErrStringExpected;
  int32_t p = *pos + 1;
  while (p < n && t[p] != '"') {
    if (IsLineEnd(t[p])) return kErrUnterminatedString;
    ++p;
  }
  if (p >= n) return kErrUnterminatedString;
  *start = *pos + 1;
  *count = p - *start;
  *pos = p + 1;
  return 0;
}

int ReadFileBlock(const char* t, int32_t n, int32_t* pos, int32_t* line, int32_t* start,
                  int32_t* count, int32_t* startLine) {
  SkipFileSpace(t, n, pos, line);
  if (n - *pos < 2 || t[*pos] != '{' || t[*pos + 1] != '@') return kErrBlockExpected;
  int32_t body = *pos + 2;
  // Taken after the space was skipped, so it is the line of the "{@" itself.
  if (startLine != nullptr) *startLine = line != nullptr ? *line : 0;
  // Lines are counted into a local counter and given back only on success.
  int32_t lines = 0;
  bool lineStart = true;  // only blanks since the body's start or the last line end
  for (int32_t p = body; p < n; ++p) {
    char c = t[p];
    // "@}" closes the block only as the first non-blank text of a line or of the body, so "x = @}"
    // inside the body is kept as text. "{@ @}" is a block of one blank.
    if (c == '@' && lineStart && p + 1 < n && t[p + 1] == '}') {
      *start = body;
      *count = p - body;
      *pos = p + 2;
      if (line != nullptr) *line += lines;
      return 0;
    }
    // CR LF is counted once, at its LF; a CR counts only when no LF follows.
    if (c == '\n' || (c == '\r' && !(p + 1 < n && t[p + 1] == '\n'))) ++lines;
    if (IsLineEnd(c)) {
      lineStart = true;
    } else if (!IsBlank(c)) {
      lineStart = false;
    }
  }
  return kErrUnterminatedBlock;
}

// Finds the end of a call text without compiling it. For "plot(x'); y" the quote follows an
// operand and is a transpose, so the ';' at depth 0 ends the text with count 8. That ';' or line
// end is left for the caller, while a parenthesized text includes both its parentheses. *pos and
// *line change only on success, so a caller can still name the text from its start after an error.
int ScanHandlerText(const char* t, int32_t n, int32_t* pos, int32_t* line, bool parenthesized,
                    int32_t* start, int32_t* count) {
  int32_t p = *pos;
  int32_t at = *line;
  int32_t depth = 0;
  if (parenthesized) {
    if (p >= n || t[p] != '(') return kErrSyntaxError;
    depth = 1;
    ++p;
  }
  bool operand = true;
  // Which of the open brackets are [ or { (bit k for depth k + 1): inside
  // them a blank ends an element, so a quote after a blank opens a string,
  // as the compiler reads `[a ' b']`. Deeper than the mask's width counts as
  // parentheses, where a quote after a blank stays a transpose.
  uint64_t elementLists = 0;
  constexpr int32_t kTrackedDepth = 64;
  auto insideElementList = [&] {
    return depth > 0 && depth <= kTrackedDepth && ((elementLists >> (depth - 1)) & 1U) != 0;
  };
  while (p < n) {
    char c = t[p];
    // In "[a ' b']" the 'a' clears the flag and the blank sets it again, so the quote opens a
    // string.
    if (IsBlank(c) && insideElementList()) operand = true;
    if (c == '\'' && operand) {
      // A character string; '' and \' are escaped quotes.
      // A line end also ends it: QEL strings stay on their line, and an open
      // quote must not swallow the statements that follow.
      ++p;
      while (p < n && !IsLineEnd(t[p])) {
        if ((t[p] == '\'' || t[p] == '\\') && p + 1 < n && t[p + 1] == '\'') {
          p += 2;
        } else if (t[p] == '\'') {
          break;
        } else {
          ++p;
        }
      }
      if (p >= n) break;
      // A string cut off by a line end leaves p on it, and the next round treats it like any other
      // line end.
      if (t[p] == '\'') ++p;
      operand = false;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
      // A closing bracket before any opening one leaves the depth below 1,
      // where no bit of the mask stands for it.
      if (depth >= 1 && depth <= kTrackedDepth) {
        const uint64_t bit = uint64_t{1} << (depth - 1);
        // The bit is cleared for '(' because an earlier '[' at the same depth may have left it
        // set; closing brackets do not touch the mask.
        elementLists = c == '(' ? elementLists & ~bit : elementLists | bit;
      }
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
      if (parenthesized && depth == 0) {
        ++p;
        break;
      }
    } else if (c == ';' && depth == 0 && !parenthesized) {
      break;
    } else if (IsLineEnd(c)) {
      if (depth == 0) break;
      // Inside brackets the text continues on the next line. Skipping here also passes comments,
      // whose quotes and brackets must not be read as code.
      SkipFileSpace(t, n, &p, &at);
      continue;
    }
    UpdateOperandFlag(c, &operand);
    ++p;
  }
  // Catches brackets still open at the end of the text and also a surplus closing one, which makes
  // the depth negative.
  if (depth != 0) return kErrSyntaxError;
  *line = at;
  *start = *pos;
  *count = p - *pos;
  *pos = p;
  return 0;
}

int64_t FreeRecordWords(const RuntimeHeader* rt) {
  // The region size is in bytes, the used count in words. The 64-bit result lets callers compare
  // it with large needs without wrapping.
  return int64_t{rt->recordRegionSize / 4} - rt->recordWordsUsed;
}

int AppendRecordString(RuntimeHeader* rt, const char* bytes, int32_t count) {
  int32_t words = RecordStringWords(count);
  // Tested before anything is written, so a refused string leaves the stream as it was.
  if (FreeRecordWords(rt) < words) return kErrNotEnoughMemForZVFile;
  uint32_t* w = AppRecords(rt) + rt->recordWordsUsed;
  // Clears the whole record string first, so the bytes behind the text in its last word are zero
  // and not left over from earlier contents.
  std::memset(w, 0, static_cast<size_t>(words) * 4);
  w[kStringCountAt] = static_cast<uint32_t>(count);
  if (count > 0) std::memcpy(w + kStringBytesAt, bytes, static_cast<size_t>(count));
  rt->recordWordsUsed += static_cast<uint32_t>(words);
  return 0;
}

int StoreFileBlock(RuntimeHeader* rt, const char* t, int32_t n, int32_t* pos, int32_t* line) {
  if (FreeRecordWords(rt) < 3) return kErrNotEnoughMemForZVFile;
  int32_t start = 0, count = 0;
  // Works on copies, so *pos and *line stay at the block when reading or appending fails.
  int32_t p = *pos;
  int32_t l = line != nullptr ? *line : 0;
  if (int rc = ReadFileBlock(t, n, &p, line != nullptr ? &l : nullptr, &start, &count, nullptr);
      rc != 0) {
    return rc;
  }
  // Leading blanks and line ends are not stored; a block of nothing else becomes an empty string.
  // *line still counts the lines dropped here.
  while (count > 0 && (IsBlank(t[start]) || IsLineEnd(t[start]))) {
    ++start;
    --count;
  }
  if (int rc = AppendRecordString(rt, t + start, count); rc != 0) return rc;
  *pos = p;
  if (line != nullptr) *line = l;
  return 0;
}

int StoreFileString(RuntimeHeader* rt, const char* t, int32_t n, int32_t* pos, int32_t* line,
                    const char** contents, int32_t* count) {
  if (FreeRecordWords(rt) < 3) return kErrNotEnoughMemForZVFile;
  int32_t start = 0, length = 0;
  // *pos moves past the string here, before the append, and stays there if the append finds no
  // room. *contents points into the source text, not into the record, so it lives as long as that
  // text.
  if (int rc = ReadFileString(t, n, pos, line, &start, &length); rc != 0) return rc;
  if (int rc = AppendRecordString(rt, t + start, length); rc != 0) return rc;
  *contents = t + start;
  *count = length;
  return 0;
}

void RemoveCharsetLine(char* t, int32_t* length) {
  int32_t n = *length;
  int32_t lineStart = 0;
  // Looks at the first two lines only, and the comment sign must be the first byte of its line.
  for (int32_t k = 0; k < 2 && lineStart < n; ++k) {
    int32_t end = lineStart;
    while (end < n && !IsLineEnd(t[end])) ++end;
    int32_t p = lineStart;
    bool comment = false;
    if (t[p] == '%') {
      comment = true;
      p += 1;
    } else if (p + 1 < end && t[p] == '/' && t[p + 1] == '/') {
      comment = true;
      p += 2;
    }
    if (comment) {
      while (p < end && IsBlank(t[p])) ++p;
      // More than 8 bytes: a "charset=" with nothing after it is kept.
      if (end - p > 8 && std::memcmp(t + p, "charset=", 8) == 0) {
        int32_t next = end;
        if (next < n && t[next] == '\r') ++next;
        // Takes one line end with the line, be it CR, LF or CR LF. "%charset=x" CR LF "A" has 13
        // bytes; `next` becomes 12 and the length 1. Later lines move up by one.
        if (next < n && t[next] == '\n' && (next == end || t[next - 1] == '\r')) ++next;
        std::memmove(t + lineStart, t + next, static_cast<size_t>(n - next));
        *length = n - (next - lineStart);
        return;
      }
    }
    if (end >= n) return;
    lineStart = end + ((t[end] == '\r' && end + 1 < n && t[end + 1] == '\n') ? 2 : 1);
  }
}

}  // namespace qel
