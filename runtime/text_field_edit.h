// Editing a text-field control of a figure: the keys typed while a field
// is edited change its value text inside the display list, and Return
// hands the number to the subplot's mousedrag handler as "_x1".
#pragma once

#include <cstdint>

#include "render/display_list.h"

namespace qel {

struct RuntimeHeader;

// The value text of a field holds at most kTextFieldValueBytes (16) bytes
// with its NUL; a key that would make it longer than 14 characters is
// refused.

// Keys for the edited field: digits, '-', '.', 'e', 'E', Backspace (8), Left
// (0xF702), Right (0xF703); any other character is refused with a word in
// the status line, as a fifteenth is. CR or LF commits, Escape (27) cancels. Either
// ends the edit and redraws the instance, so the field shows its variable's
// value unless a commit changed it; kResultRepaint then, also when the commit
// or the drawing failed (their errors are reported). Other keys:
// kResultRepaint, 0 nothing to do, kIllegal when the edited element is no
// longer a text field, kErrNonexistentInstance. May move the block.
[[nodiscard]] int OnTextFieldKey(RuntimeHeader** handle, int32_t instance, uint16_t key);
// Ends the edit with the value: a number the user typed runs the subplot's
// mousedrag handler inside a new undo level (kResultRepaint). A text that is
// not a number, or whose typing had a key refused, runs nothing and says
// why; a text the user did not change, or an empty one, runs nothing (0).
// May move the block.
[[nodiscard]] int CommitTextFieldEdit(RuntimeHeader** handle, int32_t instance);

}  // namespace qel
