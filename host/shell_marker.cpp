// Telling a shell program by its mark.
#include "host/shell_marker.h"

#include <algorithm>
#include <string>

namespace qel {

// The four ELF magic bytes are tested first, and the mark may then lie at any offset, since the
// whole program is searched for it.
bool IsShellProgram(std::span<const uint8_t> program) {
  static constexpr uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
  // The size test must come first: std::equal reads four bytes from the program.
  if (program.size() < sizeof kElfMagic ||
      !std::equal(std::begin(kElfMagic), std::end(kElfMagic), program.begin())) {
    return false;
  }
  std::string mark(kShellMarkHead);
  mark += kShellMarkTail;
  return std::search(program.begin(), program.end(), mark.begin(), mark.end()) != program.end();
}

}  // namespace qel
