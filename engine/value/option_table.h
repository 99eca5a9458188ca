// The form of option tables (rows of OptionSpec, engine_services.h): what
// kind of default a row holds, the row that ends a table, and the check that
// keeps each table well formed. The tables themselves stand beside the
// built-ins that take the options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/value/engine_services.h"
#include "engine/value/table_checks.h"

namespace qel {

// What an entry's default is, by its kind.
enum OptionKind : int32_t {
  kOptionNumber = 0,       // the real scalar values[0]
  kOptionRow2 = 1,         // kinds 1-3: a 1 x (kind + 1) row of values[0..kind]
  kOptionRow3 = 2,
  kOptionRow4 = 3,
  kOptionLogical = 4,      // a logical scalar, values[0] non-zero
  kOptionEmpty = 5,        // the empty matrix []
  kOptionList = 6,         // an empty list
  kOptionText0 = 7,        // kinds 7-11: a char row of kind - 7 codes from values[]
  kOptionText4 = 11,
  kOptionTextPointer = 12, // the text whose address the bits of values[0] hold
  kOptionEnd = 13,         // ends a table (with the empty name)
};

// The entry that ends every table.
inline constexpr OptionSpec kOptionTableEnd = {"", kOptionEnd, 0, 0, {0, 0, 0, 0}};

// A table is well formed when it ends with kOptionTableEnd, its names are
// not empty and no name is given twice.
consteval bool IsWellFormedOptionTable(const OptionSpec* table, int32_t size) {
  if (size < 1 || table[size - 1].kind != kOptionEnd) return false;
  for (int32_t i = 0; i + 1 < size; ++i) {
    if (table[i].kind < kOptionNumber || table[i].kind >= kOptionEnd) return false;
    if (table[i].name == nullptr || table[i].name[0] == '\0') return false;
  }
  return KeysUnique(std::span(table, static_cast<size_t>(size - 1)),
                    [](const OptionSpec& row) { return row.name; });
}

}  // namespace qel
