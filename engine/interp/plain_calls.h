// The commonest call by function id, one call for the interpreter: a
// compiled plain function of the running code's own library.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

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

// What a plain call from one site found out about its callee once: the
// words it read them from (the instruction's, the callee's record and
// code block header, the calling frame's library scope), which every call
// from the site compares before it takes the rest, and the rest: where
// the callee's instructions begin and the frame header it lays, the
// caller's words left to fill. The same words give the same plan, so a
// plan is never stale: a redefined or dropped function shows in its
// record, code memory that no longer reaches the block in the compare
// with codeWordsUsed.
struct PlainCallPlan {
  uint64_t call = 0;  // the callByFunctionId's first four words; 0: no plan
  FunctionRecord record;
  uint64_t header;    // the callee block's first four words
  int32_t scope;      // the calling frame's library scope
  int32_t sandboxed;  // the frame's sandbox mark; -1: the caller's
  int32_t start;      // word offset in code memory of the callee's first instruction
  // When that instruction is the line marker of the function's first line
  // (its words kept here), a call that watches no lines starts past it, the
  // frame's line words (kFrameLine, kFrameLineFunction) set as the marker
  // sets them.
  int16_t entry[3];
  int32_t entryWords;  // the marker's words, or 0
  Words2 entryLine;
  const int16_t* code;
  int32_t frame[kFrameHeaderWords];  // the new frame's header
};

// The plans a run keeps: the calls of a loop's body or a recursion.
inline constexpr int kPlainCallPlans = 8;
struct PlainCallPlans {
  PlainCallPlan plans[kPlainCallPlans];
  // The plan of the call at `instruction` (its slot in the table).
  PlainCallPlan& For(const int16_t* instruction) {
    return plans[(reinterpret_cast<uintptr_t>(instruction) >> 3) % kPlainCallPlans];
  }
};

// The instruction's first four words as one, the opcode in the low word.
inline uint64_t CallWords(const int16_t* instruction) {
  uint64_t words = 0;
  std::memcpy(&words, instruction, sizeof words);
  return words;
}

// The plan of a call by function id `instruction` (its record r at
// `index`, called with `a` inputs from a frame of library `scope`) when
// the call is one the plain entry takes, made as CallPlainById's checks
// decide; false when it is not (the general steps then take the call).
[[gnu::noinline]] inline bool MakePlainCallPlan(EngineContext* ctx, const int16_t* instruction,
                                               const FunctionRecord& r, int32_t scope,
                                               PlainCallPlan* plan) {
  using namespace frame_steps;
  const int32_t a = instruction[2];
  const int32_t codeWord = FunctionCodeOffset(r);
  // A compiled plain function of the running code's own library is the one
  // its name resolves to, unless an object argument brings a method.
  if (!IsUserFunctionRecord(r) || FunctionClassSymbol(r) != 0 || codeWord <= 0 ||
      codeWord >= ctx->codeWordsUsed || OwnerLibraryOf(r) != (scope > 0 ? scope : 0)) {
    return false;
  }
  const int16_t* code = ctx->codeBase + codeWord;
  const int16_t flags = code[0];
  const int32_t slotCount = code[1];
  const int32_t declaredOut = code[3];
  // EnterPlainFrame's refusals; a stop on entry is looked for by the
  // general steps.
  if ((flags & (kBlockDefinition | kBlockVarargin)) != 0 ||
      static_cast<uint32_t>(slotCount) > static_cast<uint32_t>(kMaxPlainSlots) || declaredOut < 0 ||
      a > code[2] || (instruction[3] > declaredOut && (flags & kBlockVarargout) == 0)) {
    return false;
  }
  plan->call = CallWords(instruction);
  plan->record = r;
  std::memcpy(&plan->header, code, sizeof plan->header);
  plan->scope = scope;
  plan->code = code;
  // The names follow the input slot words, the instructions the names
  // (CodeBlockPrologueWords of the block checked above).
  const int32_t names = codeWord + kCodeBlockHeaderWords + code[2];
  const bool named = (flags & kBlockNoNames) == 0;
  const int32_t namesAt = !named || slotCount == 0 || names >= ctx->codeSize ? 0 : names;
  plan->start = names + (named ? kCodeNameWords * slotCount : 0);
  const int16_t* first = ctx->codeBase + plan->start;
  constexpr int32_t kMarker = FixedInstructionWords(kOpLineMarker);
  static_assert(kMarker == std::size(PlainCallPlan{}.entry) && kFrameLineFunction == kFrameLine + 1);
  const bool marked = plan->start + kMarker <= ctx->codeWordsUsed && first[0] == kOpLineMarker;
  if (marked) std::memcpy(plan->entry, first, sizeof plan->entry);
  plan->entryWords = marked ? kMarker : 0;
  plan->entryLine = marked ? Words2{first[2], first[1]} : Words2{-1, -1};
  // The header with a caller that is not sandboxed, its mark as the block
  // asks it (the caller's when it does not).
  WritePlainFrameHeader(plan->frame, 0, 0, 0, scope > 0 ? scope : 0, code, instruction[3], a, nullptr,
                        namesAt);
  plan->sandboxed = (flags & (kBlockFlagSandboxed | kBlockTrusted)) != 0 ? plan->frame[kFrameSandboxed] : -1;
  return true;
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
// stop on entry, go to CallPlainRecord. What the checks of the callee find
// is kept in `plans` (when given) for the next call from the site, which
// compares the words it came from instead (see PlainCallPlan). Few values
// stay in registers across the inputs' loop: the header's words are read
// again after it. Out of the interpreter's loop for the same reason as
// ReturnPlainFrame.
//
// `watched` false tells that the calling frame has no step state and that
// no breakpoint is set and the profiler is off (the interpreter's slots
// know it): only a stop-on-entry request is then looked for.
[[nodiscard, gnu::noinline]] inline PlainEntry CallPlainById(EngineContext* ctx,
                                                             const int16_t* instruction,
                                                             int32_t valuesStart,
                                                             bool watched = true,
                                                             PlainCallPlans* plans = nullptr) {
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
  const FunctionRecord& r = *FunctionRecordAt(ctx, index);
  const int32_t* caller = FrameAt(ctx, calling);
  const int32_t scope = caller[kFrameLibrary];
  PlainCallPlan scratch;
  PlainCallPlan* plan = plans != nullptr ? &plans->For(instruction) : &scratch;
  if (plan->call != CallWords(instruction) || std::memcmp(&plan->record, &r, sizeof r) != 0 ||
      plan->scope != scope || std::memcmp(&plan->header, plan->code, sizeof plan->header) != 0 ||
      (plan->entryWords != 0 && std::memcmp(plan->entry, ctx->codeBase + plan->start, sizeof plan->entry) != 0) ||
      FunctionCodeOffset(r) >= ctx->codeWordsUsed) [[unlikely]] {
    if (!MakePlainCallPlan(ctx, instruction, r, scope, plan)) {
      plan->call = 0;
      return {};
    }
  }
  const int16_t* code = plan->code;
  const int32_t slotCount = code[1];
  if (int64_t{descTop} + kPlainEntryRoom >= ctx->descCapacity) return {};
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
    if (target >= slotCount || f[kFrameHeaderWords + target] != -1) [[unlikely]] goto refused;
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

  // Commit: lay the frame over the inputs, from the plan's header and the
  // caller's words.
  ctx->varRecentCount = recent;
  ctx->dataUsed = static_cast<int32_t>(from - ctx->dataBase);
  int32_t* const descBase = ctx->descBase;
  const int32_t frameStart = static_cast<int32_t>(f - descBase);
  const int32_t callerFrame = ctx->currentFrame;
  const int32_t callerSegment = ctx->codeSegment;
  const char* segmentBase = callerSegment == kSegmentCodeMemory
                                ? reinterpret_cast<const char*>(ctx->codeBase)
                                : reinterpret_cast<const char*>(ctx->dataBase);
  std::memcpy(f, plan->frame, sizeof plan->frame);
  f[kFrameCallerSegment] = callerSegment;
  f[kFrameCallerOffset] =
      static_cast<int32_t>(reinterpret_cast<const char*>(instruction + 4) - segmentBase);
  f[kFrameLink] = frameStart - callerFrame;
  if (plan->sandboxed < 0) f[kFrameSandboxed] = descBase[callerFrame + kFrameSandboxed];
  // A call that watches no lines passes the function's first line marker
  // here, setting the frame's line as the marker sets it.
  const int32_t start = watched ? plan->start : plan->start + plan->entryWords;
  if (!watched) StoreWords(f + kFrameLine, plan->entryLine);
  ctx->descTop = frameStart + kFrameHeaderWords + slotCount;
  ctx->currentFrame = frameStart;
  ctx->codeSegment = kSegmentCodeMemory;
  ctx->codeOffset = 2 * start;
  ctx->nestedRun = 0;
  return {ctx->codeBase + start, f};
}

}  // namespace qel
