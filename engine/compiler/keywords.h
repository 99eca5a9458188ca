// The language's keywords, one row each: the statement a keyword begins,
// what it does to the blocks around it and what may follow it. The
// statement scanner classifies statements by this table, the scan of open
// blocks (ScanOpenConstructs) reads where a typed command ends from it, and
// introspection lists its words as the reserved words (iskeyword, name
// completion), so that no two of them can differ.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "engine/compiler/statement_records.h"

namespace qel {

// What a keyword at a statement's start does to the blocks of the text.
enum class BlockRole : uint8_t {
  kNone,            // no block begins or ends: break, case, else, global, use, ...
  kOpens,           // opens a block that "end" closes (a repeat's: "until")
  kCloses,          // closes the innermost open block
  kStartsFunction,  // a function definition begins
  kEndsFunction,    // the function definition ends, with every block opened in it
};

// What follows the keyword in its statement.
enum class KeywordFollower : uint8_t {
  kText,       // the statement's own text (a condition, a range, names, a header) or nothing
  kStatement,  // the next statement, at once on the same line: "else x = 1", "try f(x)"
};

// The statement column of a keyword that begins no statement of its own:
// the definitions and the directives, which the statement scanner handles
// before it classifies a statement.
inline constexpr int32_t kNotAStatement = -1;

struct LanguageKeyword {
  const char* word;
  int32_t statement;  // StatementKind, or kNotAStatement
  BlockRole block;
  KeywordFollower follower;
};

// In the order introspection lists them. A keyword matches only as a
// whole word (MatchKeyword), so the order of trying them does not matter:
// "else" never matches the start of "elseif", nor "end" that of "endif",
// which is a name.
inline constexpr LanguageKeyword kLanguageKeywords[] = {
    {"break", kStmtBreak, BlockRole::kNone, KeywordFollower::kText},
    {"case", kStmtCase, BlockRole::kNone, KeywordFollower::kText},
    {"catch", kStmtCatch, BlockRole::kNone, KeywordFollower::kText},
    {"classdef", kNotAStatement, BlockRole::kNone, KeywordFollower::kText},  // reserved, not compiled
    {"continue", kStmtContinue, BlockRole::kNone, KeywordFollower::kText},
    {"else", kStmtElse, BlockRole::kNone, KeywordFollower::kStatement},
    {"elseif", kStmtElseif, BlockRole::kNone, KeywordFollower::kText},
    {"end", kStmtEnd, BlockRole::kCloses, KeywordFollower::kText},
    {"endfunction", kNotAStatement, BlockRole::kEndsFunction, KeywordFollower::kText},
    {"for", kStmtFor, BlockRole::kOpens, KeywordFollower::kText},
    {"function", kNotAStatement, BlockRole::kStartsFunction, KeywordFollower::kText},
    {"global", kStmtGlobal, BlockRole::kNone, KeywordFollower::kText},
    {"goto", kNotAStatement, BlockRole::kNone, KeywordFollower::kText},  // reserved, not compiled
    {"if", kStmtIf, BlockRole::kOpens, KeywordFollower::kText},
    {"include", kNotAStatement, BlockRole::kNone, KeywordFollower::kText},
    {"includeifexists", kNotAStatement, BlockRole::kNone, KeywordFollower::kText},
    {"otherwise", kStmtOtherwise, BlockRole::kNone, KeywordFollower::kStatement},
    {"parfor", kStmtParfor, BlockRole::kOpens, KeywordFollower::kText},
    {"persistent", kStmtPersistent, BlockRole::kNone, KeywordFollower::kText},
    // "private function f" is the header of a private function.
    {"private", kNotAStatement, BlockRole::kNone, KeywordFollower::kStatement},
    {"public", kNotAStatement, BlockRole::kNone, KeywordFollower::kStatement},
    {"repeat", kStmtRepeat, BlockRole::kOpens, KeywordFollower::kStatement},
    {"return", kStmtReturn, BlockRole::kNone, KeywordFollower::kText},
    {"spmd", kStmtSpmd, BlockRole::kOpens, KeywordFollower::kText},
    {"switch", kStmtSwitch, BlockRole::kOpens, KeywordFollower::kText},
    {"try", kStmtTry, BlockRole::kOpens, KeywordFollower::kStatement},
    {"until", kStmtUntil, BlockRole::kCloses, KeywordFollower::kText},
    {"use", kNotAStatement, BlockRole::kNone, KeywordFollower::kText},
    {"useifexists", kNotAStatement, BlockRole::kNone, KeywordFollower::kText},
    {"while", kStmtWhile, BlockRole::kOpens, KeywordFollower::kText},
    {"_pragma", kNotAStatement, BlockRole::kNone, KeywordFollower::kText},
};
inline constexpr int kKeywordCount = static_cast<int>(std::size(kLanguageKeywords));

namespace keyword_checks {
// Every word at most once, and every statement kind at most once.
constexpr bool KeywordsAreUnique() {
  for (int i = 0; i < kKeywordCount; ++i) {
    for (int j = i + 1; j < kKeywordCount; ++j) {
      if (std::string_view(kLanguageKeywords[i].word) == kLanguageKeywords[j].word) return false;
      if (kLanguageKeywords[i].statement != kNotAStatement &&
          kLanguageKeywords[i].statement == kLanguageKeywords[j].statement) {
        return false;
      }
    }
  }
  return true;
}
// Only a statement keyword opens or closes a block: the definitions and
// directives are handled before a statement is classified.
constexpr bool OnlyStatementsOpenOrClose() {
  for (const LanguageKeyword& k : kLanguageKeywords) {
    const bool opensOrCloses = k.block == BlockRole::kOpens || k.block == BlockRole::kCloses;
    if (opensOrCloses && k.statement == kNotAStatement) return false;
  }
  return true;
}
}  // namespace keyword_checks
static_assert(keyword_checks::KeywordsAreUnique());
static_assert(keyword_checks::OnlyStatementsOpenOrClose());

}  // namespace qel
