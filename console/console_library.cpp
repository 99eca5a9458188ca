// Assembly of the console host's library table.
#include "console/console_library.h"

#include <initializer_list>
#include <span>

#include "engine/interp/error_table.h"
#include "lib/core/bit_operations.h"
#include "lib/core/library_table_builder.h"
#include "lib/core/option_lists.h"
#include "text/descriptors.h"

namespace qel {
namespace {

LibraryFunctionRecord HookRecord(const char* name, LibraryFunction fn, uintptr_t selector,
                                 uint8_t firstCount) {
  LibraryFunctionRecord r{};
  r.function = fn;
  r.selector = selector;
  for (int i = 0; i < kLibraryNameSize - 1 && name[i] != '\0'; ++i) r.name[i] = name[i];
  r.narginMin = firstCount;
  return r;
}

// The "!QEL" built-ins, in the order their subsystems list them.
const std::initializer_list<std::span<const LibraryFunctionRecord>> kQelSection = {
    kOptionListLibraryRecords,
    kBitOperationLibraryRecords,
};

}  // namespace

std::vector<LibraryFunctionRecord> BuildConsoleLibrary(uintptr_t session) {
  std::vector<LibraryFunctionRecord> table;
  table.push_back(ErrorTableHookRecord());
  // Stream hooks end lines with LF (first count byte 1).
  table.push_back(HookRecord(kWriteHookName, HookFunction(&ConsoleWriteHook), session, 1));
  table.push_back(SectionRecord("!QEL"));
  for (std::span<const LibraryFunctionRecord> list : kQelSection) {
    table.insert(table.end(), list.begin(), list.end());
  }
  table.push_back(LibraryFunctionRecord{});
  return table;
}

}  // namespace qel
