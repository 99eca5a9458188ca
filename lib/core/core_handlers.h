// The dispatch table of core built-ins and operators by opcode, merged at
// compile time from the row lists of the subsystems that implement them,
// and the services record a host installs in each engine instance.
#pragma once

#include <array>
#include <initializer_list>
#include <span>

#include "engine/value/engine_services.h"

namespace qel {

using CoreHandlerTable = std::array<CoreOpcodeEntry, kOpcodeCount>;

// Merges row lists into one table indexed by opcode. An opcode given twice
// or out of range stops the compilation.
consteval CoreHandlerTable MergeHandlerRows(
    std::span<const std::span<const CoreHandlerRow>> lists) {
  CoreHandlerTable table{};
  for (std::span<const CoreHandlerRow> rows : lists) {
    for (const CoreHandlerRow& row : rows) {
      if (row.opcode < 0 || row.opcode >= kOpcodeCount) throw "opcode out of range";
      if (table[row.opcode].handler != nullptr) throw "opcode given two handlers";
      table[row.opcode] = CoreOpcodeEntry{row.handler, row.selector};
    }
  }
  return table;
}

consteval CoreHandlerTable MergeHandlerRows(
    std::initializer_list<std::span<const CoreHandlerRow>> lists) {
  return MergeHandlerRows(std::span(lists.begin(), lists.size()));
}

// The merged table, indexed by opcode.
const CoreOpcodeEntry* CoreOpcodeHandlers();

// The services record of this build: descriptors, display, formatted text,
// kernels and option lists, with the merged dispatch table.
const EngineServices* CoreEngineServices();

// Installs CoreEngineServices() in an instance.
void InstallCoreServices(EngineContext* ctx);

}  // namespace qel
