// Dumping values as QEL source text that rebuilds them: assignments such as
// x = [1,2; 3,4]; for arrays, nested constructor calls for lists,
// structures, cells, structure arrays, objects and functions, and the
// "+wdump" or "+dump" hook of a library class for its values. The text goes
// to a descriptor or into a 16-bit buffer; dumpvar is the built-in over it.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// The precision of dumpvar, the variable listing and the runtime's saved
// files. From this precision on every double and single is written in the
// shortest form that reads back as the very same number; below it numbers
// are written in style 'g' with that many decimals, for display only.
inline constexpr int32_t kDumpPrecision = 15;
// Containers nested deeper than this cannot be dumped: the walk keeps one
// state record per open container.
inline constexpr int32_t kMaxDumpNesting = 30;
// A buffer shorter than this many code units cannot take a dump.
inline constexpr int32_t kMinDumpBufferUnits = 50;

// Where the text goes: a buffer of 16-bit code units (text appended at
// *position, capacity counted in units), or, without a buffer, descriptor
// fd >= 0, whose output is held from the first line to the last.
struct DumpTarget {
  uint16_t* buffer;
  int32_t capacity;
  int32_t* position;
  int32_t fd;
};

struct DumpOptions {
  const char* name;    // 8-bit (UTF-8) text or null: "name = ...;" and a line end
  int32_t nameLength;  // -1: NUL-terminated
  bool oneLine;        // rows and elements separated on one line
  int32_t precision;   // kDumpPrecision or more: exact numbers
};

enum class DumpClass : uint8_t { kDouble, kSingle, kChar, kLogical, kInteger };

// One 2-D array, row-major (real plane, then the imaginary plane or null).
struct DumpArray {
  const void* real;
  const void* imaginary;
  int32_t rows;
  int32_t cols;
  DumpClass kind;
  int32_t integerSize;  // 1, 2, 4 or 8 for kInteger
  bool isUnsigned;
};

// The hooks a library class provides to dump its values. The value lies on
// top of the stack and the hook pops it; it writes at most `capacity` code
// units ("+wdump") or bytes ("+dump") into the buffer and sets *written.
using WideDumpHook = int (*)(EngineContext* ctx, uint16_t* buffer, int32_t capacity,
                             int32_t* written, uintptr_t userData);
using ByteDumpHook = int (*)(EngineContext* ctx, char* buffer, int32_t capacity,
                             int32_t* written, uintptr_t userData);
inline constexpr char kWideDumpHookName[] = "+wdump";
inline constexpr char kByteDumpHookName[] = "+dump";

// Writes one array (with the name when given). A buffer of fewer than 50
// units, or an element that would leave fewer than 50 units (10 in a char
// array), fails with kDataOverflow; nothing is undone. Without buffer and
// descriptor nothing happens. 0, kDataOverflow, kHalted, or the descriptor's
// error.
[[nodiscard]] int DumpArrayAsSource(EngineContext* ctx, const DumpTarget& target,
                                    const DumpOptions& options, const DumpArray& array);

// Writes the value on top of the stack and removes it; a buffer target
// starts at position 0. 0, kDataOverflow, kWrongType for a value without a
// source form (handles, markers, value sequences, a library class without a
// dump hook), kTooManyNestedPar for containers nested more than 30 deep
// (nothing of the dump is written to a descriptor then), kHalted, a class
// hook's error, or the descriptor's error.
[[nodiscard]] int DumpValueAsSource(EngineContext* ctx, const DumpTarget& target,
                                    const DumpOptions& options);

// dumpvar(value), dumpvar(name, value), dumpvar(fd, name, value): without an
// output the source text goes to descriptor 1 or fd, with one it is
// returned as a char row.
[[nodiscard]] int DumpvarFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t selector);

// Library functions of the "!QEL" section.
inline constexpr LibraryFunctionRecord kDumpSourceLibraryRecords[] = {
    FunctionRecordOf("dumpvar", DumpvarFunction, 1, 3, 0, 1),
};

}  // namespace qel
