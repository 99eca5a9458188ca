// Open blocks in typed command lines.
#include "console/command_blocks.h"

namespace qel {
namespace {

// What a keyword at the start of a statement does to the blocks.
enum class BlockRole {
  kOpens,            // if, for, while, ...: its own "end" closes it
  kCloses,           // end and its spelled-out forms, until after repeat
  kStartsFunction,   // function
  kEndsFunction,     // endfunction
  kLeadsStatement,   // else, try, otherwise: a statement may follow at once
  kOther,            // any other keyword: an expression or names follow
};

struct BlockKeyword {
  std::string_view word;
  BlockRole role;
};
constexpr BlockKeyword kBlockKeywords[] = {
    {"if", BlockRole::kOpens},
    {"for", BlockRole::kOpens},
    {"parfor", BlockRole::kOpens},
    {"while", BlockRole::kOpens},
    {"switch", BlockRole::kOpens},
    {"try", BlockRole::kOpens},
    {"spmd", BlockRole::kOpens},
    {"repeat", BlockRole::kOpens},  // closed by "until"
    {"end", BlockRole::kCloses},
    {"endif", BlockRole::kCloses},
    {"endfor", BlockRole::kCloses},
    {"endwhile", BlockRole::kCloses},
    {"endswitch", BlockRole::kCloses},
    {"endtry", BlockRole::kCloses},
    {"until", BlockRole::kCloses},
    {"function", BlockRole::kStartsFunction},
    {"endfunction", BlockRole::kEndsFunction},
    {"else", BlockRole::kLeadsStatement},
    {"otherwise", BlockRole::kLeadsStatement},
    {"elseif", BlockRole::kOther},
    {"case", BlockRole::kOther},
    {"catch", BlockRole::kOther},
    {"return", BlockRole::kOther},
    {"break", BlockRole::kOther},
    {"continue", BlockRole::kOther},
    {"global", BlockRole::kOther},
    {"persistent", BlockRole::kOther},
};

// The role of `word`, or null for a name.
const BlockKeyword* FindKeyword(std::string_view word) {
  for (const BlockKeyword& keyword : kBlockKeywords) {
    if (keyword.word == word) return &keyword;
  }
  return nullptr;
}

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNamePart(char c) { return IsNameStart(c) || IsDigit(c); }

// The position of the line end at or after `at` (the text's length when
// there is none).
size_t LineEnd(std::string_view text, size_t at) {
  const size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

CommandBlocks ScanCommandBlocks(std::string_view text) {
  CommandBlocks blocks;
  int32_t brackets = 0;         // open ( [ {: an "end" inside them is an index
  bool statementStart = true;   // a keyword here opens or closes a block
  bool valueBefore = false;     // a quote right after a value transposes it
  bool fieldNext = false;       // after '.', a name is a field
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    const char next = i + 1 < n ? text[i + 1] : '\0';
    if (c == '%' || (c == '/' && next == '/')) {  // a comment to the line end
      i = LineEnd(text, i);
      continue;
    }
    if (c == '/' && next == '*') {  // a comment to "*/", or to the end of the text
      const size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? n : close + 2;
      continue;
    }
    if (c == '.' && text.substr(i, 3) == "...") {  // the statement goes on in the next line
      i = LineEnd(text, i) + 1;
      continue;
    }
    if (c == '\'' && valueBefore) {  // transpose
      ++i;
      continue;
    }
    if (c == '\'') {  // a string, '' standing for a quote; it cannot pass a line end
      ++i;
      while (i < n && text[i] != '\n') {
        if (text[i] == '\'' && (i + 1 >= n || text[i + 1] != '\'')) break;
        i += text[i] == '\'' ? 2 : 1;
      }
      if (i < n && text[i] == '\'') ++i;
      valueBefore = true;
      statementStart = false;
      continue;
    }
    if (IsNameStart(c)) {
      const size_t start = i;
      while (i < n && IsNamePart(text[i])) ++i;
      const BlockKeyword* keyword = fieldNext ? nullptr : FindKeyword(text.substr(start, i - start));
      fieldNext = false;
      valueBefore = true;
      if (keyword == nullptr || brackets > 0) {
        statementStart = false;
        continue;
      }
      valueBefore = false;  // a quote after a keyword starts a string: case 'a'
      if (!statementStart && keyword->role != BlockRole::kOther) {
        continue;  // a word of a command's text: help for
      }
      statementStart = false;
      switch (keyword->role) {
        case BlockRole::kOpens:
          ++blocks.open;
          statementStart = keyword->word == "try" || keyword->word == "repeat";
          break;
        case BlockRole::kCloses:
          if (blocks.open > 0) {
            --blocks.open;
          } else if (blocks.inFunction) {
            blocks.inFunction = false;  // an "end" of the function's own
          }
          statementStart = true;
          break;
        case BlockRole::kStartsFunction:
          if (blocks.open == 0) blocks.inFunction = true;
          break;
        case BlockRole::kEndsFunction:
          blocks.inFunction = false;
          statementStart = true;
          break;
        case BlockRole::kLeadsStatement:
          statementStart = true;
          break;
        case BlockRole::kOther:
          break;
      }
      continue;
    }
    if (IsDigit(c) || (c == '.' && IsDigit(next))) {  // a number, with its exponent and suffix
      while (i < n && (IsNamePart(text[i]) || text[i] == '.')) {
        if (text.substr(i, 3) == "...") break;
        const bool exponent = text[i] == 'e' || text[i] == 'E';
        ++i;
        if (exponent && i < n && (text[i] == '+' || text[i] == '-')) ++i;
      }
      valueBefore = true;
      statementStart = false;
      continue;
    }
    ++i;
    fieldNext = false;
    valueBefore = false;
    switch (c) {
      case '(': case '[': case '{':
        ++brackets;
        statementStart = false;
        break;
      case ')': case ']': case '}':
        if (brackets > 0) --brackets;
        valueBefore = true;
        statementStart = false;
        break;
      case '\n':
        // A bracket left open at a line end (a typing slip) would hide
        // every later "end": brackets close with their line.
        brackets = 0;
        statementStart = true;
        break;
      case ',': case ';':
        if (brackets == 0) statementStart = true;  // else the next element or row
        break;
      case ' ': case '\t': case '\r':
        break;
      case '.':
        if (next == '\'') {  // .' transposes
          ++i;
          valueBefore = true;
        } else {
          fieldNext = true;
        }
        statementStart = false;
        break;
      default:
        statementStart = false;
        break;
    }
  }
  return blocks;
}

}  // namespace qel
