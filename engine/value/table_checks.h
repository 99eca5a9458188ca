// Compile-time checks shared by the constexpr tables (opcodes, built-ins,
// option words, conversion letters): every key of a table appears once.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace qel {

// Keys compare as texts when they are names, by value otherwise (letters,
// selectors, codes).
constexpr bool SameTableKey(const char* a, const char* b) {
  return std::string_view(a) == std::string_view(b);
}
template <typename Key>
constexpr bool SameTableKey(Key a, Key b) {
  return a == b;
}

// Whether `keyOf(row)` differs for every two rows of `rows` (an array or a
// span); for static_asserts beside the table.
template <typename Rows, typename KeyOf>
constexpr bool KeysUnique(const Rows& rows, KeyOf keyOf) {
  const size_t count = std::size(rows);
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count; ++j) {
      if (SameTableKey(keyOf(rows[i]), keyOf(rows[j]))) return false;
    }
  }
  return true;
}

}  // namespace qel
