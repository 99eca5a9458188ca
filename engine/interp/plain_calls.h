// The commonest call by function id, one call for the interpreter: a
// compiled plain function of the running code's own library.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "engine/compiler/function_table.h"
#include "engine/interp/calls.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/plain_frames.h"

namespace qel {

// CallPlainById for user function `index` given the top nin values, the
// call ending at `next`.
inline bool CallPlainRecord(EngineContext* ctx, int32_t index, int32_t nin, int32_t nout,
                            const int16_t* next) {
  if (!IsUserFunctionAt(ctx, index)) return false;
  // A compiled plain function of the running code's own library is the
  // one its name resolves to, unless an object argument brings a method
  // (EnterPlainFrame refuses objects).
  const FunctionRecord& r = *FunctionRecordAt(ctx, index);
  const int32_t code = FunctionCodeOffset(r);
  const int32_t scope = ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameLibrary] : 0;
  if (FunctionClassSymbol(r) != 0 || code <= 0 || code >= ctx->codeWordsUsed ||
      OwnerLibraryOf(r) != std::max(scope, 0)) {
    return false;
  }
  SetCodePointerFast(ctx, next);
  return EnterPlainFrame(ctx, code, OwnerLibraryOf(r), nout, nin);
}

// Keeps the compiler from making the loop that steps `i` a library call
// (memset, memcpy): CallPlainById's common path calls nothing, which keeps
// its values in registers.
inline void StepWithoutLibraryCall(int32_t& i) { asm("" : "+r"(i)); }

// Marks free again the recently freed blocks from `recent` on, which a
// refused entry took (their list's count is still the old one).
inline void GiveBackRecentBlocks(EngineContext* ctx, Cell* varBase, int32_t recent) {
  for (int32_t k = recent; k < ctx->varRecentCount; ++k) {
    *reinterpret_cast<uint32_t*>(varBase + ctx->varRecentFree[k] - 1) &= ~kBlockInUse;
  }
}

// What a plain call by id gives the interpreter: the callee's first
// instruction, null when the call was not taken, and its frame's header.
struct PlainEntry {
  const int16_t* pc;
  int32_t* frame;
};

// CallPlainRecord for a callByFunctionId `instruction` that CallPlainById
// leaves to it; nothing for a callByIdExpanded, whose inputs the general
// steps spread first.
[[nodiscard, gnu::noinline, gnu::cold]] inline PlainEntry CallPlainRecordEntry(
    EngineContext* ctx, const int16_t* instruction) {
  if (instruction[0] != kOpCallByFunctionId ||
      !CallPlainRecord(ctx, instruction[1], instruction[2], instruction[3], instruction + 4)) {
    return {};
  }
  return {GetCodePointerFast(ctx), ctx->descBase + ctx->currentFrame};
}

// callByFunctionId for the commonest call, and callByIdExpanded when none
// of its inputs spreads (a sequence, which CallByIdExpanded spreads
// first): a compiled plain function of the running code's library,
// entered as EnterPlainFrame enters it, its inputs lying above descriptor
// word `valuesStart` (where the calling frame's values begin). A null
// position, with nothing changed, for every other call, which the general
// steps take; else the code position is the callee's first instruction.
//
// Without a call of its own while every input is small and finds the block
// it needs among the recently freed ones; the rest, and a call that may
// stop on entry, go to CallPlainRecord. Few values stay in registers
// across the inputs' loop: the header's words are read again after it.
// Out of the interpreter's loop for the same reason as ReturnPlainFrame.
//
// `watched` false tells that the calling frame has no step state and that
// no breakpoint is set and the profiler is off (the interpreter's slots
// know it): only a stop-on-entry request is then looked for.
[[nodiscard, gnu::noinline]] inline PlainEntry CallPlainById(EngineContext* ctx,
                                                             const int16_t* instruction,
                                                             int32_t valuesStart,
                                                             bool watched = true) {
  using namespace frame_steps;
  const int32_t index = instruction[1];
  const int32_t a = instruction[2];
  const int32_t descTop = ctx->descTop;
  // Records 1 to recordsUsed - 1 (record 0, the base library, is always
  // there) in one unsigned comparison.
  if (static_cast<uint32_t>(index - 1) >= static_cast<uint32_t>(ctx->recordsUsed - 1) ||
      static_cast<uint32_t>(a) > static_cast<uint32_t>(kMaxPlainValues) ||
      a * kDescriptorWords > descTop - valuesStart) {
    return {};
  }
  // The caller runs code of code memory or built at run time (a script's,
  // eval's); its position is kept from the base of its segment.
  const int32_t calling = ctx->currentFrame;
  const int32_t segment = ctx->codeSegment;
  if (calling < 0 || (segment != kSegmentCodeMemory && segment != kSegmentDataStack)) [[unlikely]] {
    return CallPlainRecordEntry(ctx, instruction);
  }
  // A compiled plain function of the running code's own library is the one
  // its name resolves to, unless an object argument brings a method.
  const FunctionRecord& r = *FunctionRecordAt(ctx, index);
  const int32_t* caller = FrameAt(ctx, calling);
  const int32_t codeWord = FunctionCodeOffset(r);
  const int32_t scope = caller[kFrameLibrary];
  if (!IsUserFunctionRecord(r) || FunctionClassSymbol(r) != 0 || codeWord <= 0 ||
      codeWord >= ctx->codeWordsUsed || OwnerLibraryOf(r) != (scope > 0 ? scope : 0)) {
    return {};
  }
  const int16_t* code = ctx->codeBase + codeWord;
  const int16_t flags = code[0];
  const int32_t slotCount = code[1];
  const int32_t declaredOut = code[3];
  // EnterPlainFrame's refusals; a stop on entry is looked for by the
  // general steps.
  if (((flags & (kBlockDefinition | kBlockVarargin)) != 0) |
      (static_cast<uint32_t>(slotCount) > static_cast<uint32_t>(kMaxPlainSlots)) |
      (declaredOut < 0) | (a > code[2]) ||
      (instruction[3] > declaredOut && (flags & kBlockVarargout) == 0) ||
      int64_t{descTop} + kPlainEntryRoom >= ctx->descCapacity) {
    return {};
  }
  if (watched) [[unlikely]] {
    if (IsProfiling(ctx) || caller[kFrameStepState] == 3) return {};
    if (EntryStopsPossible(ctx)) return CallPlainRecordEntry(ctx, instruction);
  } else if (ctx->stopOnEntryFunction != -1) [[unlikely]] {
    return CallPlainRecordEntry(ctx, instruction);
  }

  int32_t* const f = ctx->descBase + (descTop - kDescriptorWords * a);
  // The first eight slot words in two stores (words past the slots lie in
  // the room checked above and above the new top), the rest four at a time
  // (kPlainEntryRoom covers that too).
  constexpr Words4 kUnset = {-1, -1, -1, -1};
  int32_t* const slotWords = f + kFrameHeaderWords;
  StoreWords(slotWords, kUnset);
  StoreWords(slotWords + 4, kUnset);
  for (int32_t s = 2; 4 * s < slotCount; ++s) {
    StoreWords(slotWords + 4 * s, kUnset);
    StepWithoutLibraryCall(s);
  }
  // Each input goes straight into a block of its slot, from the last one
  // down, as EnterPlainFrame puts it: none named, none an object, each
  // slot in the frame and given once. The blocks come off the recently
  // freed list, whose count is written back at the end; a refusal marks
  // the blocks taken free again, which leaves the list as it was, and
  // leaves an input it has no block for to CallPlainRecord.
  Cell* const varBase = ctx->varBase;
  const Cell* from = ctx->dataBase + ctx->dataUsed;
  int32_t recent = ctx->varRecentCount;
  constexpr int32_t kCopiedInLine = 16;  // cells copied here; more go to the general steps
  const int32_t* d = f + kDescriptorWords * a;
  const int16_t* inputSlot = code + kCodeBlockHeaderWords + a;
  while (d != f) {
    d -= kDescriptorWords;
    --inputSlot;
    const int32_t kind = d[0];
    const int32_t cells = d[1];
    const intptr_t target = *inputSlot;  // widened once for the slot words' addresses
    from -= cells;
    if ((kind & (kKindList | kKindNamedArg)) != 0 &&
        (IsNamedArgMarker(kind) ||
         (IsListKind(kind) &&
          (d[2] < kListPlain || d[2] > kListSequence ||
           (d[2] == kListSequence && instruction[0] == kOpCallByIdExpanded))))) [[unlikely]] {
      goto refused;
    }
    if (target < 0) [[unlikely]] {
      if (target < kPlanDrop) goto refused;
      continue;
    }
    if (target >= code[1] || f[kFrameHeaderWords + target] != -1) [[unlikely]] goto refused;
    // A block of the record's cells and its header, when the newest freed
    // block has just that size; else AllocVariableBlock decides.
    if (static_cast<uint32_t>(cells) > uint32_t{kCopiedInLine} || recent <= 0) [[unlikely]] {
      goto refusedToRecord;
    }
    const int32_t block = ctx->varRecentFree[recent - 1];
    auto* header = reinterpret_cast<uint32_t*>(varBase + block - 1);
    const auto blockCells = static_cast<uint32_t>(cells + kValueHeaderCells);
    if (*header != blockCells) [[unlikely]] goto refusedToRecord;
    *header = blockCells | kBlockInUse;
    --recent;
    f[kFrameHeaderWords + target] = block;
    // The record's header: the descriptor's kind and cells as they stand,
    // then its extra word and a zero, each pair in one store.
    auto* words = reinterpret_cast<int32_t*>(varBase + block);
    std::memcpy(words, d, sizeof(Words2));
    StoreWords(words + 2, std::bit_cast<Words2>(uint64_t{static_cast<uint32_t>(d[2])}));
    Cell* to = varBase + block + kValueHeaderCells;
    if (cells == 1) [[likely]] {
      *to = *from;
    } else {
      for (int32_t c = 0; c < cells; ++c) {
        to[c] = from[c];
        StepWithoutLibraryCall(c);
      }
    }
  }
  if (false) {
  refused:
    GiveBackRecentBlocks(ctx, varBase, recent);
    return {};
  refusedToRecord:
    GiveBackRecentBlocks(ctx, varBase, recent);
    return CallPlainRecordEntry(ctx, instruction);
  }

  // Commit: lay the frame over the inputs, from the words read again (few
  // values stay in registers across the loop).
  ctx->varRecentCount = recent;
  ctx->dataUsed = static_cast<int32_t>(from - ctx->dataBase);
  int32_t* const descBase = ctx->descBase;
  const int32_t frameStart = static_cast<int32_t>(f - descBase);
  const int32_t* callerFrame = descBase + ctx->currentFrame;
  const int32_t callerScope = callerFrame[kFrameLibrary];
  const int32_t library = callerScope > 0 ? callerScope : 0;
  // The names follow the input slot words, the instructions the names
  // (CodeBlockPrologueWords of the block checked above).
  const int32_t names = static_cast<int32_t>(code - ctx->codeBase) + kCodeBlockHeaderWords + code[2];
  const bool named = (code[0] & kBlockNoNames) == 0;
  const int32_t namesAt = !named || code[1] == 0 || names >= ctx->codeSize ? 0 : names;
  const int32_t start = names + (named ? kCodeNameWords * code[1] : 0);
  const int32_t callerSegment = ctx->codeSegment;
  const char* segmentBase = callerSegment == kSegmentCodeMemory
                                ? reinterpret_cast<const char*>(ctx->codeBase)
                                : reinterpret_cast<const char*>(ctx->dataBase);
  WritePlainFrameHeader(f, callerSegment,
                        static_cast<int32_t>(reinterpret_cast<const char*>(instruction + 4) -
                                             segmentBase),
                        frameStart - ctx->currentFrame, library, code, instruction[3],
                        instruction[2], callerFrame, namesAt);
  ctx->descTop = frameStart + kFrameHeaderWords + code[1];
  ctx->currentFrame = frameStart;
  ctx->codeSegment = kSegmentCodeMemory;
  ctx->codeOffset = 2 * start;
  ctx->nestedRun = 0;
  return {ctx->codeBase + start, f};
}

}  // namespace qel
