// Unicode general categories of 16-bit code units and the UTF-8 built-ins:
// utf8encode, utf8decode and unicodeclass work on single code units;
// surrogate pairs are neither formed nor recognised.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// One pair of the run-length category table: categories 0-29 are general
// categories (in the order of UnicodeCategoryName), kAlternatingRun a run
// alternating between "Lu" and "Ll" from "Lu" on, kLongRun count * 256 units
// of the category of the pair that follows (which starts a run of its own).
struct CategoryRun {
  uint8_t category;
  uint8_t count;
};
inline constexpr uint8_t kAlternatingRun = 30;
inline constexpr uint8_t kLongRun = 31;
inline constexpr int32_t kCategoryCount = 30;

// The general category (0-29) of a code unit.
[[nodiscard]] int32_t UnicodeCategory(uint16_t unit);
// The two-letter name of a category 0-29 ("Lu", "Ll", ... "Cn").
[[nodiscard]] const char* UnicodeCategoryName(int32_t category);

// utf8encode(text): the UTF-8 bytes of a char array as a 1 x n uint8 row.
[[nodiscard]] int Utf8EncodeFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                     uintptr_t selector);
// utf8decode(bytes): an int8, uint8 or logical array decoded as UTF-8 into a
// char row; bytes that start no 1- to 3-byte sequence are skipped.
[[nodiscard]] int Utf8DecodeFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                     uintptr_t selector);
// unicodeclass(c): the category name of a one-character char array.
[[nodiscard]] int UnicodeClassFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                       uintptr_t selector);

// Library functions of the "!QEL" section.
inline constexpr LibraryFunctionRecord kUnicodeLibraryRecords[] = {
    FunctionRecordOf("utf8encode", Utf8EncodeFunction, 1, 1, 0, 1),
    FunctionRecordOf("utf8decode", Utf8DecodeFunction, 1, 1, 0, 1),
    FunctionRecordOf("unicodeclass", UnicodeClassFunction, 1, 1, 0, 1),
};

}  // namespace qel
