// Completing the word before the console's cursor.
#include "console/word_completion.h"

#include <cstring>

#include "engine/compiler/name_completion.h"
#include "engine/value/ascii_chars.h"

namespace qel {

std::string CompleteWordBefore(EngineContext* ctx, std::string_view before) {
  size_t start = before.size();
  while (start > 0 && IsIdentifierChar(before[start - 1])) --start;
  const size_t wordLength = before.size() - start;
  // A word as long as the buffer has no longer candidate.
  if (wordLength == 0 || wordLength >= static_cast<size_t>(kCompletionBufferSize)) return {};
  char text[kCompletionBufferSize] = {};
  std::memcpy(text, before.data() + start, wordLength);
  auto length = static_cast<int32_t>(wordLength);
  CompleteName(ctx, text, &length);
  if (static_cast<size_t>(length) <= wordLength) return {};
  return std::string(text + wordLength, static_cast<size_t>(length) - wordLength);
}

}  // namespace qel
