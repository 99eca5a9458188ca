// Whether the lines typed at the console so far form a whole command: the
// console reads on with its continuation prompt while a block (if, for,
// while, switch, try, ...) is open or a function is being defined, then
// runs everything typed as one command line.
#pragma once

#include <cstdint>
#include <string_view>

namespace qel {

struct CommandBlocks {
  int32_t open = 0;         // blocks opened and not yet closed
  bool inFunction = false;  // a function header outside every block, not ended yet
};

// Scans `text` (lines, each ended by '\n') for the keywords that open and
// close blocks at the start of a statement, past strings, comments,
// continuations, field names and "end" inside brackets (an index). A
// function runs to "endfunction", to an "end" of its own (which the
// compiler then reports) or, as the console decides, to an empty line.
CommandBlocks ScanCommandBlocks(std::string_view text);

}  // namespace qel
