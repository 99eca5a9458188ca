// Joins record lists that subsystems declare beside their built-ins into one
// library table (ended by an empty record), at compile time. The order of
// the lists fixes the global record indexes that compiled code uses.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "engine/value/library_registry.h"

namespace qel {

// A section header record: "!name" (callable from sandboxed code) or "@name".
consteval LibraryFunctionRecord SectionRecord(const char* name) {
  LibraryFunctionRecord r{};
  for (int i = 0; i < kLibraryNameSize - 1 && name[i] != '\0'; ++i) r.name[i] = name[i];
  return r;
}

// A library built-in record with its argument counts (a maximum of 255
// means no limit).
consteval LibraryFunctionRecord FunctionRecordOf(const char* name, LibraryFunction fn,
                                                 uint8_t narginMin, uint8_t narginMax,
                                                 uint8_t nargoutMin, uint8_t nargoutMax,
                                                 uintptr_t selector = 0, int32_t classKey = 0) {
  LibraryFunctionRecord r{};
  r.function = fn;
  r.selector = selector;
  r.classKey = classKey;
  for (int i = 0; i < kLibraryNameSize - 1 && name[i] != '\0'; ++i) r.name[i] = name[i];
  r.narginMin = narginMin;
  r.narginMax = narginMax;
  r.nargoutMin = nargoutMin;
  r.nargoutMax = nargoutMax;
  return r;
}

// Total records of several lists plus the terminator.
consteval size_t JoinedRecordCount(std::initializer_list<std::span<const LibraryFunctionRecord>> lists) {
  size_t n = 1;
  for (auto list : lists) n += list.size();
  return n;
}

// Concatenates the lists and appends the empty terminating record.
template <size_t N>
consteval std::array<LibraryFunctionRecord, N> JoinLibraryRecords(
    std::initializer_list<std::span<const LibraryFunctionRecord>> lists) {
  std::array<LibraryFunctionRecord, N> table{};
  size_t k = 0;
  for (auto list : lists) {
    for (const LibraryFunctionRecord& r : list) table[k++] = r;
  }
  if (k + 1 != N) throw "record count mismatch";
  return table;
}

}  // namespace qel
