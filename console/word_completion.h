// Tab completion in the console: the word before the cursor completed
// through the engine's name completion, and its candidates listed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel {

struct EngineContext;

// The characters that complete the word ending `before` (the line up to the
// cursor): the word is the identifier characters in front of its end, and
// the result is what the shared prefix of its candidates adds to it. Empty
// when there is no word or nothing to add.
std::string CompleteWordBefore(EngineContext* ctx, std::string_view before);

// The names that complete the word ending `before`, sorted, each once;
// empty when there is no word.
std::vector<std::string> ListWordCandidates(EngineContext* ctx, std::string_view before);

// The candidates laid out in columns for a terminal `width` characters
// wide, sorted down each column as shells list them: one text of lines,
// each ended by '\n'.
std::string CandidateColumns(const std::vector<std::string>& names, int width);

}  // namespace qel
