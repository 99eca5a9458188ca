// The walk over an instance's figure, menu, import and export declarations
// in the order and grouping in which the shell shows them: separators,
// submenus, menu titles and the default menu, with the language blocks
// deciding which records are visible.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// The default menu that holds menu items declared before any "beginmenu".
inline constexpr char kDefaultMenuTitle[] = "Settings";

// A walk over the entries of one class. Classes: 'f' figures, 'm' menu
// items, 'i' imports with a title (and on the first step one without), 'I'
// every import (the length is its first link word, the text its second),
// any other letter exports. Without `submenus`, submenus count as
// separators, and without `menuStarts`, menu titles do. `position` is
// relative to the instance's header; -1 starts the walk.
struct GuiDeclarationWalk {
  char cls = 'm';
  bool submenus = false;
  bool menuStarts = false;
  int32_t position = -1;
  // Set by each step: the entry's text (null for a separator or a submenu
  // end) and length; with `submenus`, 1 for a submenu's start or end; with
  // `menuStarts`, 1 for a menu title.
  const char* text = nullptr;
  int32_t length = 0;
  int32_t submenu = 0;
  int32_t menuStart = 0;
};

// The walk's next entry after the one at walk->position. 0, or
// kErrUndefElement at the end of the list (also without instance header).
[[nodiscard]] int NextGuiDeclaration(RuntimeHeader* rt, int32_t instance,
                                     GuiDeclarationWalk* walk);
// The first entry of the class whose text equals the given bytes; 0 with its
// position, or kErrUndefElement.
[[nodiscard]] int FindGuiDeclaration(RuntimeHeader* rt, int32_t instance, char cls,
                                     const char* text, int32_t length, int32_t* position);
// Whether the handler of the menu, import or export record at the relative
// position reads or writes "_param".
bool HandlerUsesParam(RuntimeHeader* rt, int32_t instance, char cls, int32_t position);
// Moves *position to the next entry of the class that has a text and says
// whether its handler uses "_param"; false at the end of the list.
bool NextEntryUsesParam(RuntimeHeader* rt, int32_t instance, char cls, int32_t* position);

// Whether the record at the relative position is an import with an empty
// title.
bool IsUntitledImport(RuntimeHeader* rt, int32_t instance, int32_t position);

// The handler descriptor of the menu (23), import (18) or export (19) record
// at the relative position, as a word index into the record stream; -1 when
// the position holds none of them or the record is malformed.
int64_t EntryDescriptor(RuntimeHeader* rt, int32_t instance, int32_t position);

}  // namespace qel
