// Tab completion in the console: the word before the cursor completed
// through the engine's name completion.
#pragma once

#include <string>
#include <string_view>

namespace qel {

struct EngineContext;

// The characters that complete the word ending `before` (the line up to the
// cursor): the word is the identifier characters in front of its end, and
// the result is what the shared prefix of its candidates adds to it. Empty
// when there is no word or nothing to add.
std::string CompleteWordBefore(EngineContext* ctx, std::string_view before);

}  // namespace qel
