// Completing the word before the console's cursor.
#include "console/word_completion.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/name_completion.h"
#include "engine/value/ascii_chars.h"

namespace qel {
namespace {

// The word ending `before`: its identifier characters.
std::string_view WordBefore(std::string_view before) {
  size_t start = before.size();
  while (start > 0 && IsIdentifierChar(before[start - 1])) --start;
  return before.substr(start);
}

// Called back by VisitNameCandidates with the vector that ListWordCandidates passes as `user`;
// each name is copied by its length.
void Collect(void* user, const char* name, int32_t length) {
  static_cast<std::vector<std::string>*>(user)->emplace_back(name, static_cast<size_t>(length));
}

// Blanks between two columns of the list.
constexpr size_t kColumnGap = 2;

}  // namespace

std::string CompleteWordBefore(EngineContext* ctx, std::string_view before) {
  const std::string_view word = WordBefore(before);
  // A word as long as the buffer has no longer candidate.
  if (word.empty() || word.size() >= static_cast<size_t>(kCompletionBufferSize)) return {};
  char text[kCompletionBufferSize] = {};
  // The word is shorter than the buffer, so at least one zero stays behind it.
  std::memcpy(text, word.data(), word.size());
  auto length = static_cast<int32_t>(word.size());
  CompleteName(ctx, text, &length);
  // Also keeps the unsigned subtraction below from wrapping.
  if (static_cast<size_t>(length) <= word.size()) return {};
  return std::string(text + word.size(), static_cast<size_t>(length) - word.size());
}

std::vector<std::string> ListWordCandidates(EngineContext* ctx, std::string_view before) {
  const std::string_view word = WordBefore(before);
  std::vector<std::string> names;
  if (word.empty() || word.size() >= static_cast<size_t>(kCompletionBufferSize)) return names;
  VisitNameCandidates(ctx, word.data(), static_cast<int32_t>(word.size()), Collect, &names);
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring duplicates, so the sort has to come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string CandidateColumns(const std::vector<std::string>& names, int width) {
  if (names.empty()) return {};
  size_t widest = 0;
  for (const std::string& name : names) widest = std::max(widest, name.size());
  const size_t cell = widest + kColumnGap;
  // The last column needs no gap after it, so the width counts as one gap wider: at width 78 with
  // names up to 18, 80 / 20 gives 4 columns. A name wider than the terminal still gets one column.
  const size_t columns = std::max<size_t>(1, (static_cast<size_t>(std::max(width, 1)) + kColumnGap) / cell);
  const size_t rows = (names.size() + columns - 1) / columns;
  std::string text;
  for (size_t row = 0; row < rows; ++row) {
    std::string line;
    for (size_t column = 0; column < columns; ++column) {
      // Names run down the columns: 7 names in 3 columns make 3 rows, and row 1 takes names 1 and
      // 4, then stops at 7.
      const size_t at = column * rows + row;
      if (at >= names.size()) break;
      // Padding goes in only before a further name, so no line ends in blanks.
      if (!line.empty()) line.append(cell * column - line.size(), ' ');
      line += names[at];
    }
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace qel
