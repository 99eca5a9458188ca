// OptimizeCode: jumps retargeted past jumps, nops, never-taken jumps and
// redundant line markers; jumps to a return become returns; and, with the
// extra rule, range loops with an empty body collapse to their last value.
// Instructions never move and the code keeps its length.
#pragma once

#include <cstdint>

namespace qel {

// Runs passes over the instructions until one changes nothing. An offset
// that would not fit a signed word is left as it is.
void OptimizeCode(int16_t* words, int32_t length, bool extraRule);

}  // namespace qel
