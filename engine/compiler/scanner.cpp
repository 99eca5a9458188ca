// Skipping what is not code and matching keywords in QEL source text.
#include "engine/compiler/scanner.h"

#include "engine/value/ascii_chars.h"

namespace qel {
namespace {

// A host may declare an embedded-block start marker that begins like a
// comment; text starting with it is then code. The marker is compared over
// its length, or over the rest of the text when that is shorter.
bool StartsWithBlockMarker(const EngineContext* ctx, const char* text, int32_t length,
                           int32_t position) {
  if (ctx == nullptr || ctx->embeddedStartMarker[0] == '\0') return false;
  for (int32_t i = 0; i < kEmbeddedMarkerSize && ctx->embeddedStartMarker[i] != '\0'; ++i) {
    if (position + i >= length) return true;
    if (text[position + i] != ctx->embeddedStartMarker[i]) return false;
  }
  return true;
}

void AddLine(int32_t* lines) {
  if (lines != nullptr && *lines < INT32_MAX) ++*lines;
}

// Passes one line end at *position (CR LF counts once).
void PassLineEnd(const char* text, int32_t length, int32_t* position, int32_t* lines) {
  if (text[*position] == '\r' && *position + 1 < length && text[*position + 1] == '\n') {
    ++*position;
  }
  ++*position;
  AddLine(lines);
}

}  // namespace

SkipResult SkipBlanksAndComments(const EngineContext* ctx, const char* text, int32_t length,
                                 int32_t* position, bool allowComments, bool stopAtSeparator,
                                 int32_t* lines) {
  int32_t pos = *position;
  SkipResult result = kSkippedNothing;
  for (;;) {
    while (pos < length && IsBlank(text[pos])) {
      ++pos;
      if (result != kStatementEnded) result = kSkippedInside;
    }
    if (pos >= length) break;
    const char c = text[pos];
    const bool lineComment = c == '%' || (c == '/' && pos + 1 < length && text[pos + 1] == '/');
    if (allowComments && lineComment && !StartsWithBlockMarker(ctx, text, length, pos)) {
      while (pos < length && text[pos] != '\r' && text[pos] != '\n') ++pos;
      continue;
    }
    if (allowComments && c == '/' && pos + 1 < length && text[pos + 1] == '*') {
      // The '*' of the opening counts, so "/*/" is a whole comment.
      pos += 2;
      while (pos < length && !(text[pos - 2] == '*' && text[pos - 1] == '/')) {
        const bool lineEnd = text[pos] == '\n' ||
                             (text[pos] == '\r' && (pos + 1 >= length || text[pos + 1] != '\n'));
        if (lineEnd) AddLine(lines);
        ++pos;
      }
      continue;
    }
    if (c == '\r' || c == '\n') {
      PassLineEnd(text, length, &pos, lines);
      result = kStatementEnded;
      continue;
    }
    if (c == '.' && pos + 2 < length && text[pos + 1] == '.' && text[pos + 2] == '.') {
      while (pos < length && text[pos] != '\r' && text[pos] != '\n') ++pos;
      while (pos < length) {
        const char d = text[pos];
        if (d == '\r' || d == '\n') {
          PassLineEnd(text, length, &pos, lines);
        } else if (IsBlank(d)) {
          ++pos;
        } else {
          break;
        }
      }
      // A line that begins with "..." continues the previous statement.
      result = kSkippedInside;
      continue;
    }
    if (stopAtSeparator && (c == ',' || c == ';')) {
      ++pos;
      result = kStatementEnded;
      continue;
    }
    break;
  }
  *position = pos;
  return pos >= length ? kStatementEnded : result;
}

bool MatchKeyword(const char* text, int32_t length, int32_t* position, const char* keyword) {
  int32_t pos = *position;
  for (int32_t i = 0; keyword[i] != '\0'; ++i, ++pos) {
    if (pos >= length || text[pos] != keyword[i]) return false;
  }
  if (pos < length && IsIdentifierChar(text[pos])) return false;
  *position = pos;
  return true;
}

int32_t IdentifierLength(const char* text, int32_t length, int32_t position) {
  int32_t end = position;
  while (end < length && IsIdentifierChar(text[end])) ++end;
  return end - position;
}

}  // namespace qel
