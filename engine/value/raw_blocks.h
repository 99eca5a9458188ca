// Raw byte blocks on the value stack (scratch areas and the storage behind
// every typed array) and values of library-defined classes, recognised by
// the class id the interpreter sets before each library call.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Class id of the values made by a library function: the position of its
// table in the list of registered tables (0 = first) times 128, plus the
// magnitude of the record's class key, plus 7 (the first library class).
constexpr int32_t LibraryClassId(int32_t libraryIndex, int32_t classKey) {
  return libraryIndex * 128 + (classKey < 0 ? -classKey : classKey) + kClassFirstLibrary;
}
static_assert(LibraryClassId(2, -5) == 268);
static_assert(LibraryClassId(0, 0) == kClassFirstLibrary);

// Pushes a typed block {2, ceil(bytes / 8), blockClass}; `address` receives
// its first byte. The bytes up to `bytes` are left uninitialised, the rest of
// the last cell is zeroed. kStackOverflow when the descriptor stack is full,
// kDataOverflow when the data stack lacks the cells, kBadSize for a negative
// size; nothing is pushed then.
[[nodiscard]] int PushByteBlock(EngineContext* ctx, int32_t blockClass, int32_t bytes,
                                uint8_t** address);

// Class, size in bytes (cells * 8) and first byte of any typed block at
// `depth`; every out-parameter may be null. kWrongType for other kinds.
[[nodiscard]] int GetByteBlockArg(EngineContext* ctx, int32_t depth, int32_t* blockClass,
                                  int32_t* bytes, uint8_t** address);

// PushByteBlock with the current library class id.
[[nodiscard]] int PushLibraryObject(EngineContext* ctx, int32_t bytes, uint8_t** address);

// A block of the current library class at `depth`; kWrongType for any other
// value, a block of another library's class included.
[[nodiscard]] int GetLibraryObjectArg(EngineContext* ctx, int32_t depth, int32_t* bytes,
                                      uint8_t** address);

// Name of the first record, in list order of the tables and then record
// order, whose class id equals `classId`; null for an id <= 0 or no match.
const char* GetLibraryClassName(EngineContext* ctx, int32_t classId);

}  // namespace qel
