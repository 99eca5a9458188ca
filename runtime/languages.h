// The languages of an application: the names of its "beginlanguage"
// declarations and the instance's current language.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// The name and alias of the "beginlanguage" record at `position` (words
// from the instance's header): the string splits at its first ';'; without
// one, or with nothing after it, the alias is the whole string. A negative
// position gives empty names (null, 0). 0, or 10042 without header.
[[nodiscard]] int GetLanguageNames(RuntimeHeader* rt, int32_t instance, int32_t position,
                                   const char** name, int32_t* nameLength, const char** alias,
                                   int32_t* aliasLength);
// The instance's current language: its position (negative when none) and
// its names as GetLanguageNames gives them. 0, or 10042.
[[nodiscard]] int GetCurrentLanguage(RuntimeHeader* rt, int32_t instance, int32_t* position,
                                     const char** name, int32_t* nameLength, const char** alias,
                                     int32_t* aliasLength);

}  // namespace qel
