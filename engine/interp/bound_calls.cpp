// Built-ins called by name: binding a call site to a core built-in, and
// the bound call.
#include "engine/interp/bound_calls.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/compiler/function_calls.h"
#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_names.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/calls.h"
#include "engine/interp/core_calls.h"
#include "engine/interp/errors.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/spread_operands.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/instruction_start.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// Core built-ins whose handlers look at the frame they run in (its counts,
// variables, scope or method class), at the error state, or call code of
// their own: called by name they run in the frame of their stub, so they
// are never bound.
constexpr Opcode kFrameBoundCores[] = {
    kOpNargin,  kOpNargout, kOpVariables, kOpExist,     kOpIsdefined,       kOpClass,  kOpInline,
    kOpSubsref, kOpSubsasgn, kOpMethods,  kOpLasterr,   kOpLasterror, kOpPushCaughtError, kOpAssert,
};

// True when a call by name may go straight to the handler of core opcode
// `opcode` for one output: a handler without side effects whose
// instruction carries nothing but its counts, which gives one output and
// does not depend on its frame.
bool BindableCore(const CoreBuiltinRecord& core) {
  const OpcodeInfo& row = kOpcodes[core.opcode];
  if (row.runner != OpcodeRunner::kHandler || (row.flags & kSideEffectFree) == 0 ||
      std::find(std::begin(kFrameBoundCores), std::end(kFrameBoundCores), core.opcode) !=
          std::end(kFrameBoundCores)) {
    return false;
  }
  const int32_t ranges = (IsRangeSpec(core.inputSpec) ? 1 : 0) + (IsRangeSpec(core.outputSpec) ? 1 : 0);
  const bool countsOnly = row.operandKind == kOperandNone
                              ? ranges == 0
                              : row.operandKind == kOperandWords && row.operandCount == ranges;
  return countsOnly && SpecAccepts(core.outputSpec, 1);
}

// The first word of the last function record: a user function's name.
int32_t LastRecordName(const EngineContext* ctx) {
  return FunctionRecordAt(ctx, ctx->recordsUsed - 1)->raw[0];
}

// True while the function records and library tables are those a binding
// recorded.
bool BindingHolds(const EngineContext* ctx, const BoundCall& b) {
  if (ctx->poolSize != b.poolSize || ctx->recordsUsed != b.recordsUsed ||
      LastRecordName(ctx) != b.lastRecordName || ctx->libraryCount != b.libraryCount) {
    return false;
  }
  for (int32_t t = 0; t < b.libraryCount; ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    if (entry.records != b.tables[t] || entry.count != b.tableCounts[t]) return false;
  }
  return true;
}

// The core opcode the name at `site` (a pushText8) stands for while no
// function or library record can take it; 0 when any may.
int32_t BindableOpcode(EngineContext* ctx, const int16_t* site) {
  const int32_t length = site[1];
  const char* name = reinterpret_cast<const char*>(site + 2);
  if (length > kMaxNameLength || !IsCallableName(name, length)) return 0;
  const CoreBuiltinRecord* core = FindCoreRecordByName(name, length);
  if (core == nullptr || !BindableCore(*core)) return 0;
  // No user function of any library or class has the name.
  if (const int32_t symbol = FindSymbol(ctx, name, length); symbol != 0) {
    for (int32_t r = 0; r < ctx->recordsUsed; ++r) {
      const FunctionRecord& record = *FunctionRecordAt(ctx, r);
      if (IsUserFunctionRecord(record) && FunctionNameSymbol(record) == symbol) return 0;
    }
  }
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    for (int32_t i = 0; i < entry.count; ++i) {
      if (std::strncmp(entry.records[i].name, name, kLibraryNameSize) == 0 &&
          static_cast<int32_t>(strnlen(entry.records[i].name, kLibraryNameSize)) == length) {
        return 0;
      }
    }
  }
  return core->opcode;
}

// Binds the site at `site`, or records that it takes the call by name, in
// the entry used longest ago; returns the entry, null when the site is not
// bound: with more library tables than a binding records.
BoundCall* BindCallSite(EngineContext* ctx, const int16_t* site, BoundCalls* bound) {
  if (ctx->libraryCount > kBoundCallTables) return nullptr;
  BoundCall& b = bound->sites[bound->next];
  bound->next = (bound->next + 1) % kBoundCallSites;
  b.site = site;
  b.opcode = BindableOpcode(ctx, site);
  b.fieldNames = 0;
  b.poolSize = ctx->poolSize;
  b.recordsUsed = ctx->recordsUsed;
  b.lastRecordName = LastRecordName(ctx);
  b.libraryCount = ctx->libraryCount;
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    b.tables[t] = ctx->libraryList[t].records;
    b.tableCounts[t] = ctx->libraryList[t].count;
  }
  return &b;
}

// The number of values the top n become once their value sequences are
// spread (*sequences tells whether there are any); -1 when one of them, or
// an element of a sequence, is an object or a value of a library class,
// whose methods a call by name looks for.
int32_t SpreadCountWithoutMethods(EngineContext* ctx, int32_t n, bool* sequences) {
  *sequences = false;
  auto takesMethods = [](int32_t flags, int32_t extra) {
    return (IsListKind(flags) && (extra < kListPlain || extra > kListSequence)) ||
           (IsTypedBlock(flags) && extra >= kClassFirstLibrary);
  };
  int32_t count = 0;
  for (int32_t depth = 0; depth < n; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    if (!IsListKind(d->flags) || d->extra != kListSequence) {
      if (takesMethods(d->flags, d->extra)) return -1;
      ++count;
      continue;
    }
    *sequences = true;
    int32_t elements = 0;
    ListElementHeader* record = nullptr;
    if (GetListElements(ctx, depth, &elements, &record) != kOk) return -1;
    for (int32_t e = 0; e < elements; ++e, record = NextListRecord(record)) {
      if (takesMethods(record->flags, record->extra)) return -1;
    }
    count += elements;
  }
  return count;
}

// The symbol of the field name pair `pair` of a struct() site: the char
// row `desc` (its data at `data`) when the site knows it, else its text
// read and entered as BuildStructFromPairs reads and enters it, and the
// site remembers it. 0 for a name of another kind or one that fails; the
// handler then reads it and reports.
int32_t SiteFieldKey(EngineContext* ctx, BoundCall* site, int32_t pair, const ValueDescriptor* desc,
                     const Cell* data) {
  const auto* header = reinterpret_cast<const int32_t*>(data);
  if (desc->flags != kKindTypedBlock || desc->extra != kClassChar || desc->cells < ArrayHeaderCells(2) ||
      header[0] != kUint16 || header[1] != 2 || header[2] != 1 || header[3] < 1 ||
      header[3] > kBoundFieldNameBytes ||
      ElementDataCells(header[3], kUint16) > desc->cells - ArrayHeaderCells(2)) {
    return 0;
  }
  const int32_t length = header[3];
  const auto* units = reinterpret_cast<const uint16_t*>(data + ArrayHeaderCells(2));
  char text[kBoundFieldNameBytes];
  for (int32_t k = 0; k < length; ++k) {
    if (units[k] > 255) return 0;
    text[k] = static_cast<char>(units[k]);
  }
  if (pair < site->fieldNames) {
    const BoundFieldName& known = site->fields[pair];
    if (known.length == length && std::memcmp(known.text, text, static_cast<size_t>(length)) == 0) {
      return known.key;
    }
  }
  int32_t key = 0;
  if (InternSymbol(ctx, text, length, kMaxNameLength, &key) != kOk) return 0;
  if (pair <= site->fieldNames) {
    BoundFieldName& entry = site->fields[pair];
    entry.key = key;
    entry.length = length;
    std::memcpy(entry.text, text, static_cast<size_t>(length));
    if (pair == site->fieldNames) site->fieldNames = pair + 1;
  }
  return key;
}

// struct(name, value, ...) at a bound site with its n arguments on top:
// every name a char row (its symbol remembered by the site), every value
// one that takes no method (no object, no value of a library class) and
// no value sequence. The structure is built over the arguments, field
// records in the order given as BuildStructFromPairs builds them: a record
// is never longer than the name and value it comes from, so each lands at
// or below them. False, with nothing changed, for anything else (the
// handler then builds or reports).
bool BuildSiteStruct(EngineContext* ctx, BoundCall* site, int32_t n) {
  const int32_t pairs = n / 2;
  if (n < 2 || n % 2 != 0 || pairs > kBoundFieldNames) return false;
  static_assert(kBoundFieldNameBytes <= kMaxNameLength);
  int32_t keys[kBoundFieldNames];
  const int64_t first = DataIndexAt(ctx, n - 1);
  int64_t at = first;
  int64_t total = 0;
  for (int32_t depth = n - 1; depth >= 0; --depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    if (depth % 2 == 1) {
      const int32_t pair = pairs - 1 - depth / 2;
      keys[pair] = SiteFieldKey(ctx, site, pair, d, ctx->dataBase + at);
      if (keys[pair] == 0) return false;
    } else {
      if ((IsListKind(d->flags) && (d->extra < kListPlain || d->extra >= kListSequence)) ||
          (IsTypedBlock(d->flags) && d->extra >= kClassFirstLibrary)) {
        return false;
      }
      total += kListRecordHeaderCells + int64_t{d->cells};
    }
    at += d->cells;
  }
  if (total > INT32_MAX) return false;
  Cell* out = ctx->dataBase + first;
  at = first;
  for (int32_t depth = n - 1; depth >= 0; --depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    if (depth % 2 == 0) {
      const ListElementHeader header{d->flags, d->cells, d->extra, keys[pairs - 1 - depth / 2]};
      std::memcpy(out, &header, sizeof header);
      std::memmove(out + kListRecordHeaderCells, ctx->dataBase + at, static_cast<size_t>(d->cells) * sizeof(Cell));
      out += kListRecordHeaderCells + d->cells;
    }
    at += d->cells;
  }
  ctx->descTop -= (n - 1) * kDescriptorWords;
  auto* result = reinterpret_cast<int32_t*>(DescriptorAt(ctx, 0));
  result[0] = kKindList;
  result[1] = static_cast<int32_t>(total);
  result[2] = kListStruct;
  ctx->dataUsed = static_cast<int32_t>(first + total);
  return true;
}

}  // namespace

BoundCallOutcome CallBoundBuiltin(EngineContext* ctx, const int16_t* site,
                                                    const int16_t* call, BoundCalls* bound, int* rc) {
  const int32_t n = call[1] - 1;  // the arguments; the name is not pushed
  if (call[2] != 1 || n < 0 || n > AvailableValues(ctx)) return BoundCallOutcome::kNotBound;
  BoundCall* held = nullptr;
  for (BoundCall& b : bound->sites) {
    if (b.site == site && BindingHolds(ctx, b)) held = &b;
  }
  if (held == nullptr) held = BindCallSite(ctx, site, bound);
  const int32_t opcode = held != nullptr ? held->opcode : 0;
  if (opcode == 0) return BoundCallOutcome::kNotBound;
  if (opcode == kOpStruct && BuildSiteStruct(ctx, held, n)) {
    *rc = kOk;
    return BoundCallOutcome::kDone;
  }
  const CoreBuiltinRecord& core = *FindCoreRecordByOpcode(opcode);
  bool sequences = false;
  const int32_t count = SpreadCountWithoutMethods(ctx, n, &sequences);
  if (count < 0 || count > INT16_MAX || !SpecAccepts(core.inputSpec, count)) {
    return BoundCallOutcome::kNotBound;
  }
  // Spread sequences are gathered again when the call fails, so that the
  // instruction may run again as it was.
  SpreadOperands spread{.count = n};
  if (sequences && SpreadOperandSequences(ctx, n, &spread) != kOk) {
    return BoundCallOutcome::kNotBound;
  }
  const CoreCall& counts = CoreCalls()[opcode];
  const int16_t* after = call + WordsOf(kOpCallExpanded);
  SetCodePointer(ctx, after);
  const int32_t nin = counts.inOperand >= 0 ? spread.count : counts.exactIn;
  const int32_t kept = KeepInstructionOperands(ctx, KeptOperandsOfCall(ctx, opcode, nin));
  *rc = CallCoreHandler(ctx, opcode, nin, counts.outOperand >= 0 ? 1 : counts.exactOut);
  // The arguments stand as they came, for the call by name below.
  EndInstructionOperands(ctx, kept, *rc != kOk);
  if (*rc == kOk) {
    SettleSpread(ctx, spread, kOk);
    return BoundCallOutcome::kDone;
  }
  // The arguments are as the built-in found them; what it left for a
  // report goes.
  ClearInstructionErrorState(ctx);
  const int32_t length = site[1];
  char name[kMaxNameLength + 1] = {};
  std::memcpy(name, site + 2, static_cast<size_t>(length));
  SetCodePointer(ctx, after);
  *rc = SettleSpread(ctx, spread,
                     PrepareFunctionCall(ctx, name, RunningLibraryScope(ctx), spread.count, 1,
                                         false, false, true));
  return BoundCallOutcome::kEntered;
}


}  // namespace qel
