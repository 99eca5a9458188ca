// Skipping what is not code and matching keywords in QEL source text.
#include "engine/compiler/scanner.h"

#include "engine/compiler/keywords.h"
#include "engine/compiler/statement_records.h"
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

// SkipBlanksAndComments, telling in *continued whether the last thing
// passed was a continuation ("..." and the blank lines after it, with no
// line end or separator of its own after them).
SkipResult SkipNonCode(const EngineContext* ctx, const char* text, int32_t length, int32_t* position,
                       bool allowComments, bool stopAtSeparator, int32_t* lines, bool* continued) {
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
      *continued = false;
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
      *continued = true;
      continue;
    }
    if (stopAtSeparator && (c == ',' || c == ';')) {
      ++pos;
      result = kStatementEnded;
      *continued = false;
      continue;
    }
    break;
  }
  *position = pos;
  return pos >= length ? kStatementEnded : result;
}

}  // namespace

SkipResult SkipBlanksAndComments(const EngineContext* ctx, const char* text, int32_t length,
                                 int32_t* position, bool allowComments, bool stopAtSeparator,
                                 int32_t* lines) {
  bool continued = false;
  return SkipNonCode(ctx, text, length, position, allowComments, stopAtSeparator, lines, &continued);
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

OpenConstructs ScanOpenConstructs(const EngineContext* ctx, const char* text, int32_t length) {
  OpenConstructs open;
  int32_t pos = 0;
  for (;;) {
    // To the next statement's start.
    bool continued = false;
    (void)SkipNonCode(ctx, text, length, &pos, true, true, nullptr, &continued);
    if (pos >= length) {
      open.statementGoesOn = continued;
      return open;
    }
    const LanguageKeyword* keyword = nullptr;
    for (const LanguageKeyword& k : kLanguageKeywords) {
      if (MatchKeyword(text, length, &pos, k.word)) {
        keyword = &k;
        break;
      }
    }
    if (keyword != nullptr) {
      switch (keyword->block) {
        case BlockRole::kOpens:
          ++open.blocks;
          break;
        case BlockRole::kCloses:
          if (open.blocks > 0) {
            --open.blocks;
          } else {
            open.inFunction = false;  // the definition's own "end"
          }
          break;
        case BlockRole::kStartsFunction:
          if (open.blocks == 0) open.inFunction = true;
          break;
        case BlockRole::kEndsFunction:
          if (open.inFunction) open.blocks = 0;
          open.inFunction = false;
          break;
        case BlockRole::kNone:
          break;
      }
      if (keyword->follower == KeywordFollower::kStatement) continue;
    }
    int32_t brackets = 0;
    SkipStatement(ctx, text, length, &pos, nullptr, &brackets);
    if (brackets > 0) {
      open.statementGoesOn = true;
      return open;
    }
  }
}

int32_t IdentifierLength(const char* text, int32_t length, int32_t position) {
  int32_t end = position;
  while (end < length && IsIdentifierChar(text[end])) ++end;
  return end - position;
}

}  // namespace qel
