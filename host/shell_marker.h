// The mark a shell program carries, by which the packer tells a shell from
// any other file before it appends an image to it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qel {

// The mark's two halves. A shell program holds them as one text (kShellMark
// in its main file, checked by IsWholeShellMark); the packer puts them
// together only at run time, so that it never carries the whole mark and
// never passes for a shell itself.
inline constexpr std::string_view kShellMarkHead = "QEL ZV shell program,";
inline constexpr std::string_view kShellMarkTail = " image at the end";

// Whether `text` is the whole mark: its halves one after the other.
constexpr bool IsWholeShellMark(std::string_view text) {
  return text.size() == kShellMarkHead.size() + kShellMarkTail.size() &&
         text.substr(0, kShellMarkHead.size()) == kShellMarkHead &&
         text.substr(kShellMarkHead.size()) == kShellMarkTail;
}

// Whether `program` is an executable of the runtime's kind: an ELF file
// that carries the shell's mark. A text, an image or another program is
// not, and a program packed into it could not run.
bool IsShellProgram(std::span<const uint8_t> program);

}  // namespace qel
