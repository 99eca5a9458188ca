// The plain call by function id, the interpreter's commonest call: a
// compiled plain function of the running code's own library, entered in
// one step from the call site's plan (CallPlainById; CallPlannedScalars for
// real scalar inputs), each input going straight into a block of its slot.
// The plans are in plain_call_plans.h, the inputs' blocks in
// planned_input_blocks.h, the stores taken with the return in
// fused_returns.h.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/interp/calls.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/plain_call_plans.h"
#include "engine/interp/plain_frames.h"
#include "engine/interp/planned_input_blocks.h"
#include "engine/value/call_frames.h"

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

// What a plain call by id gives the interpreter: the callee's first
// instruction, null when the call was not taken, its frame's header, and
// for its return point the frame's word plus its ScalarReturnWords and its
// TrailingInputs (ReturnShapeAt).
struct PlainEntry {
  const int16_t* pc;
  int32_t* frame;
  uint64_t returnShape;
};

// CallPlainRecord for a callByFunctionId `instruction` that CallPlainById
// leaves to it; nothing for a callByIdExpanded, whose inputs the general
// steps spread first.
[[nodiscard, gnu::noinline, gnu::cold]] inline PlainEntry CallPlainRecordEntry(
    EngineContext* ctx, const int16_t* instruction) {
  if (instruction[0] != kOpCallByFunctionId ||
      !CallPlainRecord(ctx, instruction[1], instruction[2], instruction[3],
                       instruction + WordsOf(kOpCallByFunctionId))) {
    return {};
  }
  int32_t* const f = ctx->descBase + ctx->currentFrame;
  return {GetCodePointerFast(ctx), f,
          ReturnShapeAt(ReturnShapeWords(ScalarReturnWords(f), frame_steps::TrailingInputs(f)),
                        ctx->currentFrame)};
}

// The slot words of a planned call's frame, whose slots begin at
// `slotWords`, unset: the first eight in two stores (words past the slots
// lie in the room CallPlainById checked and above the new top), the rest
// four at a time (kPlainEntryRoom covers that too).
[[gnu::always_inline]] inline void ClearPlannedSlotWords(int32_t* slotWords, int32_t slotCount) {
  constexpr Words4 kUnset = {-1, -1, -1, -1};
  StoreWords(slotWords, kUnset);
  StoreWords(slotWords + 4, kUnset);
  for (int32_t s = 2; 4 * s < slotCount; ++s) {
    StoreWords(slotWords + 4 * s, kUnset);
    StepWithoutLibraryCall(s);
  }
}

// A planned call's inputs while they take their blocks (TakePlannedInput),
// from the last one down.
struct PlannedInputs {
  Cell* varBase;
  const Cell* from;   // the cells of the input being taken
  KeptScalarBlocks* kept;  // the blocks real scalars take first
  int32_t recent;     // the list's blocks from here on were taken (see TakePlannedInputBlock)
  bool committed;     // the list's count written back
  bool arrays;        // an input that is not a real scalar was met
  // The kept blocks before the first was taken: a refusal before the
  // list's count is written back keeps them again, where they still lie.
  int32_t keptCount;
};

// What became of an input (TakePlannedInput).
enum class PlannedInput : uint8_t {
  kTaken,    // in a block of its slot, or dropped ('~')
  kRefused,  // a value the plain entry does not take: the general steps take the call
  kNoBlock,  // no block found: CallPlainRecord takes the call, its entry raising the code
};

// The input described by `d` (its cells at in->from) straight into a block
// of its slot `target` (below 0: dropped), as EnterPlainFrame puts it; the
// plan has checked that each input has a slot of its own. A real scalar
// takes the newest kept block (see KeptScalarBlocks) while there is one;
// else the block comes off the recently freed list, whose count
// EnterPlannedFrame writes back at the end: a real scalar takes the list's
// newest block of three cells, a value of up to kCopiedInLine cells the
// newest block of its size, and any
// other the block TakePlannedInputBlock finds (the rest of the list, else
// the allocator, the list's count then written back at once). The
// allocator does not move the instance's block, so the pointers held stay
// good.
[[gnu::always_inline]] inline PlannedInput TakePlannedInput(EngineContext* ctx,
                                                            const int16_t* instruction,
                                                            const int32_t* d, int32_t target,
                                                            int32_t* slotWords, PlannedInputs* in) {
  using namespace frame_steps;
  constexpr int32_t kCopiedInLine = 16;  // cells copied here; more go to TakePlannedInputBlock
  Cell* const varBase = in->varBase;
  const Cell* const from = in->from;
  const int32_t cells = d[1];
  // A real double scalar, the commonest input: a block of three cells
  // with its header {0, 1, 1, 0}.
  constexpr int32_t kScalarBlock = 1 + kValueHeaderCells;
  if (IsRealScalarDescriptor(d)) [[likely]] {
    if (target < 0) return PlannedInput::kTaken;
    KeptScalarBlocks* const kept = in->kept;
    if (kept->count != 0) [[likely]] {
      // Its record a real scalar's already (see KeptScalarBlocks).
      const int32_t block = kept->blocks[--kept->count];
      slotWords[target] = block;
      varBase[block + kValueHeaderCells] = *from;
      return PlannedInput::kTaken;
    }
    if (in->recent > 0) [[likely]] {
      const int32_t block = ctx->varRecentFree[in->recent - 1];
      auto* header = reinterpret_cast<uint32_t*>(varBase + block - 1);
      if (*header == uint32_t{kScalarBlock}) [[likely]] {
        *header = kScalarBlock | kBlockInUse;
        --in->recent;
        slotWords[target] = block;
        Cell* to = varBase + block;
        StoreWords(reinterpret_cast<int32_t*>(to), Words4{0, 1, 1, 0});
        to[kValueHeaderCells] = *from;
        return PlannedInput::kTaken;
      }
    }
  } else {
    in->arrays = true;
    const int32_t kind = d[0];
    if ((kind & (kKindList | kKindNamedArg)) != 0 &&
        (IsNamedArgMarker(kind) ||
         (IsListKind(kind) &&
          (d[2] < kListPlain || d[2] > kListSequence ||
           (d[2] == kListSequence && instruction[0] == kOpCallByIdExpanded))))) [[unlikely]] {
      return PlannedInput::kRefused;
    }
    if (target < 0) return PlannedInput::kTaken;
    // A block of the record's cells and its header, when the newest freed
    // block has just that size.
    if (static_cast<uint32_t>(cells) <= uint32_t{kCopiedInLine} && in->recent > 0) {
      const int32_t block = ctx->varRecentFree[in->recent - 1];
      auto* header = reinterpret_cast<uint32_t*>(varBase + block - 1);
      const auto blockCells = static_cast<uint32_t>(cells + kValueHeaderCells);
      if (*header == blockCells) {
        *header = blockCells | kBlockInUse;
        --in->recent;
        slotWords[target] = block;
        // The record's header: the descriptor's kind and cells as they
        // stand, then its extra word and a zero, each pair in one store.
        auto* words = reinterpret_cast<int32_t*>(varBase + block);
        std::memcpy(words, d, sizeof(Words2));
        StoreWords(words + 2, std::bit_cast<Words2>(uint64_t{static_cast<uint32_t>(d[2])}));
        Cell* to = varBase + block + kValueHeaderCells;
        for (int32_t c = 0; c < cells; ++c) {
          to[c] = from[c];
          StepWithoutLibraryCall(c);
        }
        return PlannedInput::kTaken;
      }
    }
  }
  // Any other block: out of line.
  const int32_t block =
      TakePlannedInputBlock(ctx, int64_t{cells} + kValueHeaderCells, &in->recent, &in->committed);
  if (block <= 0) [[unlikely]] return PlannedInput::kNoBlock;
  slotWords[target] = block;
  WriteRecord(varBase + block, d[0], cells, d[2], from);
  return PlannedInput::kTaken;
}

// The kept blocks a refused planned call took (before the list's count
// was written back), kept again: they lie where they were.
inline void KeepTakenAgain(const PlannedInputs& in) { in.kept->count = in.keptCount; }

// The frame of a planned call laid at `f` over its inputs, whose cells
// began at `from`: from the plan's header and the caller's words, the
// callee's first instruction current.
[[nodiscard, gnu::always_inline]] inline PlainEntry LayPlannedFrame(EngineContext* ctx,
                                                               const int16_t* instruction,
                                                               const PlainCallPlan* plan, int32_t* f,
                                                               const Cell* from, bool watched) {
  using namespace frame_steps;
  ctx->dataUsed = static_cast<int32_t>(from - ctx->dataBase);
  int32_t* const descBase = ctx->descBase;
  const int32_t calling = ctx->currentFrame;
  const int32_t segment = ctx->codeSegment;
  const int32_t frameStart = static_cast<int32_t>(f - descBase);
  const char* segmentBase = segment == kSegmentCodeMemory
                                ? reinterpret_cast<const char*>(ctx->codeBase)
                                : reinterpret_cast<const char*>(ctx->dataBase);
  std::memcpy(f, plan->frame, sizeof plan->frame);
  f[kFrameCallerSegment] = segment;
  const int16_t* const next = instruction + WordsOf(kOpCallByFunctionId);
  f[kFrameCallerOffset] = static_cast<int32_t>(reinterpret_cast<const char*>(next) - segmentBase);
  f[kFrameLink] = frameStart - calling;
  if (plan->sandboxed < 0) f[kFrameSandboxed] = descBase[calling + kFrameSandboxed];
  // A call that watches no lines passes the function's first line marker
  // here, its line words set as the marker sets them (the plan's header
  // has them); a watched one meets the marker, with no line before it.
  int32_t start = plan->start + plan->entryWords;
  if (watched) [[unlikely]] {
    start = plan->start;
    StoreWords(f + kFrameLine, Words2{-1, -1});
  }
  ctx->descTop = frameStart + kFrameHeaderWords + plan->code[1];
  ctx->currentFrame = frameStart;
  ctx->codeSegment = kSegmentCodeMemory;
  ctx->codeOffset = 2 * start;
  ctx->nestedRun = 0;
  return {ctx->codeBase + start, f, ReturnShapeAt(plan->returnShape, frameStart)};
}

// The frame of a planned call (see CallPlainById), once its checks have
// passed: its slot words unset, the inputs, the top `a` values, each into
// a block of its slot (TakePlannedInput), the frame laid over them
// (LayPlannedFrame). Apart from the checks so that few values are live
// across the inputs' loop: the caller's frame and position are read again.
// A refusal gives back every block taken (UndoPlannedInputs; the kept ones
// kept again), which leaves the heap as it was, and leaves an input no
// block is found for to CallPlainRecord, whose general entry raises the
// allocator's code.
[[nodiscard, gnu::always_inline]] inline PlainEntry EnterPlannedFrame(EngineContext* ctx,
                                                                 const int16_t* instruction,
                                                                 PlainCallPlan* plan,
                                                                 bool watched,
                                                                 KeptScalarBlocks* kept) {
  const int32_t a = instruction[2];
  const int16_t* const code = plan->code;
  int32_t* const f = ctx->descBase + (ctx->descTop - kDescriptorWords * a);
  int32_t* const slotWords = f + kFrameHeaderWords;
  ClearPlannedSlotWords(slotWords, code[1]);
  PlannedInputs in{.varBase = ctx->varBase,
                   .from = ctx->dataBase + ctx->dataUsed,
                   .kept = kept,
                   .recent = ctx->varRecentCount,
                   .committed = false,
                   .arrays = false,
                   .keptCount = kept->count};
  const int32_t* d = f + kDescriptorWords * a;
  const int16_t* inputSlot = code + kCodeBlockHeaderWords + a;
  while (d != f) {
    d -= kDescriptorWords;
    --inputSlot;
    in.from -= d[1];
    switch (TakePlannedInput(ctx, instruction, d, *inputSlot, slotWords, &in)) {
      case PlannedInput::kTaken:
        continue;
      case PlannedInput::kRefused:
        UndoPlannedInputs(ctx, slotWords, code[1], in.recent, in.committed);
        if (!in.committed) KeepTakenAgain(in);
        return {};
      case PlannedInput::kNoBlock:
        UndoPlannedInputs(ctx, slotWords, code[1], in.recent, in.committed);
        if (!in.committed) KeepTakenAgain(in);
        return CallPlainRecordEntry(ctx, instruction);
    }
  }
  ctx->varRecentCount = in.recent;
  plan->unusual = in.arrays ? plan->unusual | PlainCallPlan::kArrayInput
                            : plan->unusual & ~PlainCallPlan::kArrayInput;
  // A site whose calls are left to CallPlainById is not noted (see
  // PlainCallPlan::site).
  if (in.arrays) plan->site = nullptr;
  return LayPlannedFrame(ctx, instruction, plan, f, in.from, watched);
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
// it needs as the newest of the recently freed ones; inputs of any other
// size or class (arrays, text, cells, structures) take theirs from
// TakePlannedInputBlock, and only a call that may stop on entry, or one
// the allocator finds no room for, goes to CallPlainRecord. What the checks of the callee find
// is kept in `plans` for the next call from the site, which compares the
// words it came from instead, or nothing while the plans are trusted (see
// PlainCallPlan): the plan has checked the input slot words, so each input
// goes to its slot at once, a real scalar in a few steps
// (EnterPlannedFrame). Out of the interpreter's loop for the
// same reason as ReturnPlainFrame.
//
// `watched` false tells that the calling frame has no step state and that
// no breakpoint is set and the profiler is off (the interpreter's slots
// know it): only a stop-on-entry request is then looked for.
[[nodiscard, gnu::noinline]] inline PlainEntry CallPlainById(EngineContext* ctx,
                                                             const int16_t* instruction,
                                                             int32_t valuesStart, bool watched,
                                                             PlainCallPlans* plans) {
  using namespace frame_steps;
  const int32_t descTop = ctx->descTop;
  if (instruction[2] * kDescriptorWords > descTop - valuesStart) return {};
  // The caller runs code of code memory or built at run time (a script's,
  // eval's); its position is kept from the base of its segment.
  const int32_t calling = ctx->currentFrame;
  const int32_t segment = ctx->codeSegment;
  if (calling < 0 || (segment != kSegmentCodeMemory && segment != kSegmentDataStack)) [[unlikely]] {
    return CallPlainRecordEntry(ctx, instruction);
  }
  const int32_t* const caller = ctx->descBase + calling;
  const int32_t scope = caller[kFrameLibrary];
  PlainCallPlan* plan = &plans->For(instruction);
  // Held as it is: the compiler would rather make it again from the
  // instruction's address wherever it is used.
  asm("" : "+r"(plan));
  if (plan->call != CallWords(instruction) || plan->checked != plans->round || plan->scope != scope)
      [[unlikely]] {
    if (!ConfirmPlainCallPlan(ctx, instruction, scope, plans->round, plan)) return {};
  }
  if (int64_t{descTop} + kPlainEntryRoom >= ctx->descCapacity) return {};
  if (ctx->varRecentCount < instruction[2]) RefillRecentScalarBlocks(ctx, instruction[2]);
  if (watched) [[unlikely]] {
    if (IsProfiling(ctx) || caller[kFrameStepState] == 3) return {};
    if (EntryStopsPossible(ctx)) return CallPlainRecordEntry(ctx, instruction);
  } else if (ctx->stopOnEntryFunction != -1) [[unlikely]] {
    return CallPlainRecordEntry(ctx, instruction);
  }
  // The site as CallPlannedScalars compares it (see PlainCallPlan::site),
  // unless its calls are left to CallPlainById.
  if (ctx->stopOnEntryFunction == -1 && (plan->unusual & PlainCallPlan::kLeftToEntry) == 0) {
    plans->NoteSite(plan, instruction);
    const char* segmentBase = ctx->codeSegment == kSegmentCodeMemory
                                  ? reinterpret_cast<const char*>(ctx->codeBase)
                                  : reinterpret_cast<const char*>(ctx->dataBase);
    const int16_t* const next = instruction + WordsOf(kOpCallByFunctionId);
    const auto offset = static_cast<uint32_t>(reinterpret_cast<const char*>(next) - segmentBase);
    plan->siteCaller = static_cast<uint32_t>(ctx->codeSegment) | uint64_t{offset} << 32;
  }
  return EnterPlannedFrame(ctx, instruction, plan, watched, &plans->kept);
}

// CallPlannedScalars' inputs, kInputs of them (a constant, so that the
// steps below are laid out once for each input, without a loop), none
// written '~': each, a real scalar, goes into one of the kept blocks (see
// KeptScalarBlocks), whose record is a real scalar's already, input i's
// the i-th of the kInputs newest; when fewer are kept, blocks of the
// allocator's are made first (KeepBlocksForInputs: a recursion's first
// calls, one after another). The last kHeld inputs (none, one or two) are
// `last` and `beforeLast`, real scalars the interpreter holds in
// registers, never pushed; the others were pushed: input i's cell is the
// i-th of the pushed inputs' cells below the data stack's top, its
// descriptor the i-th above `f`. Once they are taken the pushed inputs'
// cells leave the data stack (a count known here: none when every input
// is held). False when a pushed input is not a real scalar, with nothing
// changed (every input is looked at before a block is taken), when the
// allocator finds no room (the kept blocks then given back), and for fewer
// inputs than are held.
template <int32_t kInputs, int32_t kHeld>
[[gnu::always_inline]] inline bool TakeScalarInputs(EngineContext* ctx, int32_t* f,
                                                    const int16_t* inputSlots, KeptScalarBlocks* kept,
                                                    double last, double beforeLast) {
  using namespace frame_steps;
  if constexpr (kInputs < kHeld) {
    return false;
  } else {
    constexpr int32_t kPushed = kInputs - kHeld;
    // Laid out in full: left to itself the compiler keeps the loop.
#pragma GCC unroll 8
    for (int32_t i = kPushed - 1; i >= 0; --i) {
      if (!IsRealScalarDescriptor(f + kDescriptorWords * i)) [[unlikely]] return false;
    }
    int32_t count = kept->count - kInputs;
    if (count < 0) [[unlikely]] {
      if (!KeepBlocksForInputs(ctx, kept, kInputs)) return false;
      count = kept->count - kInputs;
    }
    kept->count = count;
    const int32_t* const blocks = kept->blocks + count;
    Cell* const varBase = ctx->varBase;
    // Found here, so that a call whose inputs are all held finds none.
    const Cell* const from = ctx->dataBase + ctx->dataUsed;
    int32_t* const slotWords = f + kFrameHeaderWords;
#pragma GCC unroll 8
    for (int32_t i = kInputs - 1; i >= 0; --i) {
      // Each input has a slot (the plan has checked it); the slots lie above
      // the stack's top.
      const int32_t block = blocks[i];
      slotWords[inputSlots[i]] = block;
      Cell* to = varBase + block + kValueHeaderCells;
      if (i == kInputs - 1 && kHeld > 0) {
        SetCellDouble(to, last);
      } else if (i == kInputs - 2 && kHeld > 1) {
        SetCellDouble(to, beforeLast);
      } else {
        *to = from[i - kPushed];
      }
    }
    if constexpr (kPushed > 0) ctx->dataUsed -= kPushed;
    return true;
  }
}

// CallPlannedScalars' commit once the inputs of the frame at descriptor
// word `frameStart` are taken: the frame from the plan's header, the
// caller's position and link, the caller's sandbox mark unless the block
// sets its own; the function's first line marker passed.
[[nodiscard, gnu::always_inline]] inline PlainEntry CommitPlannedScalars(EngineContext* ctx,
                                                                    const PlainCallPlan* plan,
                                                                    int32_t frameStart,
                                                                    uint64_t* scalarSlots) {
  using namespace frame_steps;
  int32_t* const f = ctx->descBase + frameStart;
  // Only the plan's words from the inline value on are copied (four
  // moves). The words that differ from call to call are written from
  // registers: the link, with the try handler's three words after it,
  // which every plan's header leaves 0 (one store), and the caller's
  // position.
  static_assert(kFrameCallerSegment == 0 && kFrameCallerOffset == 1 && kFrameLink == 2 &&
                kFrameTrySegment == 3 && kFrameTryKept == 5 && kFrameInline == 6);
  const int32_t calling = ctx->currentFrame;
  StoreWords(f + kFrameLink, Words4{frameStart - calling, 0, 0, 0});
  // Four moves of four words, written out: left to itself the compiler
  // makes some copies of this commit a string move, a step for each word.
  static_assert(kFrameHeaderWords - kFrameInline == 16);
#pragma GCC unroll 4
  for (int32_t w = kFrameInline; w < kFrameHeaderWords; w += 4) {
    Words4 words;
    std::memcpy(&words, plan->frame + w, sizeof words);
    StoreWords(f + w, words);
  }
  // The caller's segment and offset, the same for every call from the
  // site in the round (see PlainCallPlan::siteCaller), in one word-pair
  // store.
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(f + kFrameCallerSegment, &plan->siteCaller, sizeof plan->siteCaller);
  if (plan->sandboxed < 0) f[kFrameSandboxed] = ctx->descBase[calling + kFrameSandboxed];
  ctx->descTop = frameStart + kFrameHeaderWords + plan->slotCount;
  ctx->currentFrame = frameStart;
  ctx->codeSegment = kSegmentCodeMemory;
  ctx->codeOffset = plan->unwatchedOffset;
  ctx->nestedRun = 0;
  *scalarSlots = plan->inputSlots;
  // A plan's place in code is never null: the caller's test for a call
  // taken goes.
  const int16_t* const pc = plan->unwatchedPc;
  if (pc == nullptr) __builtin_unreachable();
  return {pc, f, ReturnShapeAt(plan->returnShape, frameStart)};
}

// CallPlannedScalars' steps for a call of kInputs inputs (a constant, so
// that the checks that depend on the count fold: a call whose inputs are
// all held compares no pushed inputs and finds its frame at the stack's
// top), once the site, caller and scope have been compared: the pushed
// inputs above the caller's values, room for the frame, the slot words
// unset and each input into a kept block (TakeScalarInputs), then the
// frame laid (CommitPlannedScalars). Laid out in full for each count, the
// commit too: a frame's place handed on from the counts' steps to one
// commit would cost more than it saves. A null position, with nothing
// changed but the blocks kept, when the call is refused (before anything
// is written for a count below kHeld, a pushed input missing, or no room).
template <int32_t kInputs, int32_t kHeld>
[[nodiscard, gnu::always_inline]] inline PlainEntry EnterScalarInputs(
    EngineContext* ctx, const PlainCallPlan* plan, int32_t valuesStart, int32_t descLimit,
    KeptScalarBlocks* kept, uint64_t* scalarSlots, double last, double beforeLast) {
  using namespace frame_steps;
  constexpr bool kLastHeld = kHeld != 0;
  if constexpr (kInputs < kHeld) {
    return {};
  } else {
    constexpr int32_t kPushed = kInputs - kHeld;
    // The pushed inputs above the caller's values, room for the frame
    // (TakeScalarInputs finds a kept block for each input).
    const int32_t descTop = ctx->descTop;
    if (kPushed * kDescriptorWords > descTop - valuesStart ||
        descTop >= descLimit - (kDescriptorWords * kHeld + kPlainEntryRoom - kDescriptorWords))
        [[unlikely]] {
      return {};
    }
    const int32_t frameStart = descTop - kDescriptorWords * kPushed;
    int32_t* const f = ctx->descBase + frameStart;
    // The slot words as EnterPlannedFrame sets them.
    constexpr Words4 kUnset = {-1, -1, -1, -1};
    int32_t* const slotWords = f + kFrameHeaderWords;
    StoreWords(slotWords, kUnset);
    StoreWords(slotWords + 4, kUnset);
    // With kLastHeld only a wide frame is looked for: the calls left to
    // CallPlainById were refused with their site.
    if ((kLastHeld ? plan->unusual & PlainCallPlan::kWideFrame : plan->unusual) != 0) [[unlikely]] {
      // An input written '~', or a site whose inputs were not all real
      // scalars last time, is left to CallPlainById (the slot words lie
      // above the stack's top); past the first eight slots, the rest.
      if (!kLastHeld && (plan->unusual & PlainCallPlan::kLeftToEntry) != 0) return {};
      const int32_t slotCount = plan->slotCount;
      for (int32_t s = 2; 4 * s < slotCount; ++s) {
        StoreWords(slotWords + 4 * s, kUnset);
        StepWithoutLibraryCall(s);
      }
    }
    const int16_t* inputSlots = plan->code + kCodeBlockHeaderWords;
    if (!TakeScalarInputs<kInputs, kHeld>(ctx, f, inputSlots, kept, last, beforeLast)) [[unlikely]] {
      return {};
    }
    return CommitPlannedScalars(ctx, plan, frameStart, scalarSlots);
  }
}

// CallPlainById's commonest call apart: from a frame that watches no
// lines (the interpreter's slots know it), from a site CallPlainById
// entered in this round, every input a real double scalar with a slot of its own (a
// recursion, a loop's calls).
// It calls nothing (but KeepBlocksForInputs when too few blocks are kept)
// and reads the context again where that is cheaper than holding a
// register. A null position, with nothing changed but the blocks kept
// (which the run gives back with the others), for every other call:
// CallPlainById then decides from the start. A call taken
// sets `scalarSlots` to the slots its inputs went to, each then a real
// scalar of its own (see the interpreter's OwnedSlots::knownScalars).
//
// In line in the interpreter's call step: a call of its own would cost
// more (arguments, saved registers, the plan found again) than its body
// costs the interpreter's other steps, whose registers it leaves alone
// (the budget programs without calls count the same).
//
// kHeld (one or two): the call's last inputs are `last` and (with two)
// `beforeLast`, real scalars the interpreter's register run holds and has
// not pushed (the stacks have room for them); the call is taken as if they
// had been pushed first (the pushes, then this call without them), and
// refused as that would be, and for a call of fewer inputs. A refused call
// leaves them to its caller to push. With two held, the caller has looked
// that the call takes two inputs at least (pair2Call does).
//
// `descLimit` is the descriptor stack's capacity less one descriptor, as
// the interpreter's slots hold it (PlannedCallLimit): one compare with it
// tells the room for the frame.
template <int32_t kHeld = 0>
[[nodiscard, gnu::always_inline]] inline PlainEntry CallPlannedScalars(EngineContext* ctx,
                                                                  const int16_t* instruction,
                                                                  int32_t valuesStart,
                                                                  int32_t descLimit,
                                                                  PlainCallPlans* plans,
                                                                  uint64_t* scalarSlots,
                                                                  double last = 0,
                                                                  double beforeLast = 0) {
  using namespace frame_steps;
  const PlainCallPlan* plan = &plans->For(instruction);
  // Held as it is (see CallPlainById).
  asm("" : "+r"(plan));
  const int32_t a = instruction[2];
  if (kHeld > 1 && a < kHeld) __builtin_unreachable();
  // The site entered by CallPlainById in this round (its plan's words
  // compared, its caller in code of code memory or of the data stack, no
  // stop on entry: see PlainCallPlan::site), a caller whose scope the plan
  // was made for; the rest of the checks in EnterScalarInputs, for the
  // count at hand. A call of fewer inputs than are held is refused there.
  // A site noted is never one whose calls are left to CallPlainById (see
  // PlainCallPlan::unusual): its compare refuses those too.
  {
    const int32_t calling = ctx->currentFrame;
    if (plan->site != instruction || calling < 0 ||
        ctx->descBase[calling + kFrameLibrary] != plan->scope) [[unlikely]] {
      return {};
    }
  }
  // The inputs, in steps laid out for each count a plan takes.
  KeptScalarBlocks* const kept = &plans->kept;
  static_assert(kMaxPlainValues == 7);
  // The count of held inputs, then one input and two, the commonest counts
  // (a recursion's), without the jump table's steps.
  if (kHeld != 0 && a == kHeld) {
    return EnterScalarInputs<kHeld, kHeld>(ctx, plan, valuesStart, descLimit, kept, scalarSlots,
                                           last, beforeLast);
  }
#define QEL_PLANNED_INPUTS(n)                                                                      \
  EnterScalarInputs<n, kHeld>(ctx, plan, valuesStart, descLimit, kept, scalarSlots, last, beforeLast)
  if (a == 1) return QEL_PLANNED_INPUTS(1);
  if (a == 2) return QEL_PLANNED_INPUTS(2);
  switch (a) {
    case 0: return QEL_PLANNED_INPUTS(0);
    case 3: return QEL_PLANNED_INPUTS(3);
    case 4: return QEL_PLANNED_INPUTS(4);
    case 5: return QEL_PLANNED_INPUTS(5);
    case 6: return QEL_PLANNED_INPUTS(6);
    case 7: return QEL_PLANNED_INPUTS(7);
    default: break;  // more than a plan takes
  }
#undef QEL_PLANNED_INPUTS
  return {};
}

// The descLimit CallPlannedScalars compares with: the descriptor stack's
// capacity less one descriptor (the interpreter's OwnedSlots::descLimit).
inline int32_t PlannedCallLimit(const EngineContext* ctx) {
  return ctx->descCapacity - kDescriptorWords;
}

// CallPlainById without a run's plans: each call plans afresh.
[[nodiscard]] inline PlainEntry CallPlainById(EngineContext* ctx, const int16_t* instruction,
                                              int32_t valuesStart, bool watched = true) {
  PlainCallPlans plans;
  return CallPlainById(ctx, instruction, valuesStart, watched, &plans);
}

}  // namespace qel
