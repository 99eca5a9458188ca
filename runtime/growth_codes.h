// The codes after which the runtime's block grows: which part of the block
// each one grows, whether a handler's run stops for it, and whether callers
// grow the block for it and try again. The one list of them; the host
// growth mask and IsMemoryOverflowCode (runtime/handler_call.h) come from it.
#pragma once

#include <cstdint>
#include <iterator>

#include "engine/value/error_codes.h"
#include "runtime/runtime_errors.h"

namespace qel {

// The part of the block that a failure ran out of and that grows.
enum class GrowthArea : uint8_t {
  kEngine,      // the engine's region
  kAllRegions,  // every region, in its creation share
  kRecords,     // the record region
  kStore,       // the value store's region
  kStoreOwners, // the value store's owner words, in the store's region
  kPool,        // the figure data pool's region
  kNames,       // the name region
};

struct GrowthRow {
  int32_t code;
  GrowthArea area;
  bool slots;     // slots ran out: the area grows by what they need (IsSlotShortage)
  bool stopsRun;  // a handler's run stops for it unreported while the block may grow
  bool retried;   // callers grow the block and try again (IsMemoryOverflowCode)
};

// The engine's own growth codes (IsGrowthCode: kStackOverflow to
// kCodeOverflow) grow its region and stop its runs by the engine's rule;
// they are not listed. Every other runtime code that reaches
// ExpandRuntimeMemory grows all the regions, as kErrExhaustedRsrc does.
inline constexpr GrowthRow kGrowthRows[] = {
    // A runtime resource ran out with no region of its own: all grow.
    {kErrExhaustedRsrc, GrowthArea::kAllRegions, false, true, true},
    // Figure data: the pool.
    {kErrPlotOverflow, GrowthArea::kPool, false, true, true},
    // The name table's text is smaller than its names: met only when a
    // block is created or reset, or an image's names are read back. The
    // size of a new block is the host's to choose, and the image loader
    // grows the names for it itself; nothing runs again for it.
    {kErrTooSmallNameBuf, GrowthArea::kNames, true, false, false},
    // Name slots ran out.
    {kErrNoMoreNameSlot, GrowthArea::kNames, true, true, true},
    // The application's records.
    {kErrNotEnoughMemForZVFile, GrowthArea::kRecords, false, true, true},
    // The variables the value store keeps: its owner words.
    {kErrTooManyVarInUndoBuf, GrowthArea::kStoreOwners, true, true, true},
    // A value for the value store.
    {kErrVarTooLargeForUndo, GrowthArea::kStore, false, true, true},
    // The compiler's limits, mended by a larger engine region when the
    // compiler noted what it lacked (IsMendedByGrowth). They are met while
    // code is compiled, not by an instruction of a handler's run.
    {kCompOutOfMemory, GrowthArea::kEngine, false, false, true},
    {kExprTooLarge, GrowthArea::kEngine, false, false, true},
    // Function records, which grow with the engine's code memory.
    {kTooManyUserFun, GrowthArea::kEngine, false, false, true},
};

// The row of `code`, or null.
constexpr const GrowthRow* FindGrowthRow(int32_t code) {
  for (const GrowthRow& row : kGrowthRows) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// The engine's bit of a runtime code in a host growth mask (bit k: code
// kFirstHostErrorCode + k; SetHostGrowthCodes).
constexpr uint16_t HostGrowthBit(int32_t code) {
  return static_cast<uint16_t>(1u << (code - kFirstHostErrorCode));
}

// The runtime's codes that stop a handler's run unreported while the
// memory may grow.
constexpr uint16_t RuntimeGrowthMask() {
  uint16_t mask = 0;
  for (const GrowthRow& row : kGrowthRows) {
    if (row.stopsRun) mask = static_cast<uint16_t>(mask | HostGrowthBit(row.code));
  }
  return mask;
}
inline constexpr uint16_t kRuntimeGrowthMask = RuntimeGrowthMask();

// The table's rules: one row a code; a code that stops a run is a runtime
// code within the mask's 16 bits and is tried again; the engine's rows grow
// the engine; only slot rows say so.
constexpr bool GrowthRowsAreSound() {
  for (size_t i = 0; i < std::size(kGrowthRows); ++i) {
    const GrowthRow& row = kGrowthRows[i];
    for (size_t j = i + 1; j < std::size(kGrowthRows); ++j) {
      if (kGrowthRows[j].code == row.code) return false;
    }
    if (row.stopsRun && (!IsRuntimeCode(row.code) || row.code - kFirstHostErrorCode >= 16 ||
                         !row.retried)) {
      return false;
    }
    if (IsRuntimeCode(row.code) == (row.area == GrowthArea::kEngine)) return false;
    if (IsGrowthCode(row.code)) return false;
  }
  return true;
}
static_assert(GrowthRowsAreSound());

// Whether callers grow the block for `code` and try again: the engine's
// growth codes and the rows that say so.
constexpr bool IsRetriedGrowthCode(int32_t code) {
  const GrowthRow* row = FindGrowthRow(code);
  return IsGrowthCode(code) || (row != nullptr && row->retried);
}

}  // namespace qel
