// A stand-in for zvrun in the packer's tests, which a build without the
// desktop shell runs too: a program that carries the shell's mark and does
// nothing else.
#include "host/shell_marker.h"

namespace {

[[gnu::used]] constexpr char kShellMark[] = "QEL ZV shell program, image at the end";
static_assert(qel::IsWholeShellMark(kShellMark));

}  // namespace

int main() { return 0; }
