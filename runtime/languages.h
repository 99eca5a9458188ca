// The languages of an application: the names of its "beginlanguage"
// declarations, the list of distinct languages, the instance's current
// language and the switch between them.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// The name and alias of the "beginlanguage" record at `position` (words from
// the instance's header): the string splits at its first ';'; without one, or
// with nothing after it, the alias is the whole string. A negative position
// gives empty names (null, 0). 0, or kErrNonexistentInstance without header.
[[nodiscard]] int GetLanguageNames(RuntimeHeader* rt, int32_t instance, int32_t position,
                                   const char** name, int32_t* nameLength, const char** alias,
                                   int32_t* aliasLength);
// The instance's current language: its position (negative when none) and
// its names as GetLanguageNames gives them. 0, or kErrNonexistentInstance.
[[nodiscard]] int GetCurrentLanguage(RuntimeHeader* rt, int32_t instance, int32_t* position,
                                     const char** name, int32_t* nameLength, const char** alias,
                                     int32_t* aliasLength);

// The next "beginlanguage" record after *position (-1 to start) whose alias
// differs from that of every one up to the starting position. 0 or
// kErrUndefElement. alias and aliasLength may be null.
[[nodiscard]] int NextLanguageBlock(RuntimeHeader* rt, int32_t instance, int32_t* position,
                                    const char** name, int32_t* nameLength, const char** alias,
                                    int32_t* aliasLength);
// Makes the language at the relative position current: 0 when it was, else
// kResultLanguageChanged, after the new language's init handlers ran
// (stopping at the first that fails) and, when any ran, the instance was
// redrawn. May move the block.
[[nodiscard]] int SelectLanguageAndInit(RuntimeHeader** handle, int32_t instance,
                                        int32_t position);
// The first language whose name or alias equals the text (ASCII case ignored)
// becomes current without init: 0 when it was, kResultLanguageChanged, or
// kErrUndefElement when none matches.
[[nodiscard]] int SelectLanguageByName(RuntimeHeader* rt, int32_t instance, const char* text,
                                       int32_t length);

}  // namespace qel
