// The plain entry to and return from a user function's frame: the
// interpreter's call path, defined here so that its call and return take
// them without further calls.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/interp/profiler.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_context.h"
#include "engine/value/error_codes.h"
#include "engine/value/frame_steps.h"
#include "engine/value/value_model.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace frame_steps {

// Inputs of a plain entry and outputs of a plain return: their
// descriptors, which the frame header covers, lie below the slots (3 words
// each under the 22-word header).
constexpr int32_t kMaxPlainValues = kFrameHeaderWords / kDescriptorWords;
// Most slots of a plain entry: its bound inputs are kept in a 64-bit mask.
constexpr int32_t kMaxPlainSlots = 64;
// Descriptor words above the top that a plain entry may need: the header
// and slots, with the general steps' scratch words for the inputs.
constexpr int32_t kPlainEntryRoom =
    kFrameHeaderWords + 2 * kMaxPlainSlots + 2 * kMaxPlainValues + 1;

}  // namespace frame_steps

// Blocks of a real scalar's size (three cells) that the planned returns of
// a run keep in use, owned by no variable, for the inputs of its next
// planned calls (CallPlannedScalars): a recursion's returns and calls pass
// their scalar blocks on, newest first, without the list of recently freed
// blocks, its spills and refills or the blocks' free marks. Each return
// keeps no more blocks than its frame took inputs, so that its locals'
// blocks go back to that list for the next call's locals.
//
// The kept blocks lie in an array, the newest last: a recursion's returns
// keep them from the deepest frame up and its next descent takes them in
// the order they are needed, so that the blocks of a frame stay with its
// depth, and a call takes its inputs' blocks in a few loads however deep
// it is. Each kept block holds the record of a real scalar, {0, 1, 1, 0},
// which nothing writes while it is kept: a call writes its input's value
// alone. The array starts in the run's own places; the calls that make
// blocks for inputs (KeepBlocksForInputs, a recursion's first descent)
// lay it out again in a block of variable memory twice as large whenever
// the blocks made would not fit, so that a return finds a place for the
// blocks its call took. A return that finds none (a frame laid by
// another entry, or a block refused by the allocator) frees its blocks as
// the general return does.
//
// Only the interpreter's inline paths run while a block is kept: the run
// gives every kept block back (GiveBack, freed as FreeVariableBlock frees
// it) before anything else runs or reads variable memory (its slow path,
// polls, bound calls, watched lines, failures, task slices, its end), and
// before a planned call that leaves its inputs to CallPlainById. The
// general steps therefore never see a kept block, and variable memory
// reads as after the general returns.
inline constexpr int32_t kOwnKeptBlocks = 1024;
struct KeptScalarBlocks {
  int32_t* blocks = own;  // the kept blocks, the newest last
  int32_t count = 0;
  int32_t room = kOwnKeptBlocks;  // places in `blocks`
  // The variable block that holds `blocks` once they outgrew `own`; 0
  // while they lie there.
  int32_t held = 0;
  // The blocks KeepBlocksForInputs made since the kept blocks were last
  // given back: the places the returns of their calls need.
  int32_t made = 0;
  int32_t own[kOwnKeptBlocks];
  KeptScalarBlocks() = default;
  // `blocks` points into the object.
  KeptScalarBlocks(const KeptScalarBlocks&) = delete;
  KeptScalarBlocks& operator=(const KeptScalarBlocks&) = delete;
  // Keeps `block`; false, with nothing kept, when no place is left.
  [[nodiscard, gnu::always_inline]] bool Push(int32_t block) {
    if (count == room) [[unlikely]] return false;
    blocks[count++] = block;
    return true;
  }
  // Whether `n` more blocks find places.
  [[gnu::always_inline]] bool HasRoomFor(int32_t n) const { return count + n <= room; }
  void GiveBack(EngineContext* ctx) {
    if ((count | held) != 0) [[unlikely]] GiveBackAll(ctx);
  }
  // Freed as FreeVariableBlock frees a frame's scalar block, onto the
  // stack of spilled free blocks (see variable_memory.h), which is linked
  // through its blocks' first words: each block marked free, the lowest
  // noted, the newest kept on top. A kept block held a real scalar, in
  // which no element position is remembered and which no list's room
  // names. Then the array's own block, when it has one, is freed.
  [[gnu::noinline, gnu::cold]] void GiveBackAll(EngineContext* ctx) {
    Cell* const varBase = ctx->varBase;
    if (count != 0) {
      int32_t below = ctx->varSpillTop;
      int32_t lowest = blocks[0];
      for (int32_t k = 0; k < count; ++k) {
        const int32_t block = blocks[k];
        *reinterpret_cast<uint32_t*>(varBase + block - 1) &= ~kBlockInUse;
        lowest = block < lowest ? block : lowest;
        *reinterpret_cast<int32_t*>(varBase + block) = below;
        below = block;
      }
      if (ctx->varSpillTop == 0 || lowest - 1 < ctx->varSpillLowest) ctx->varSpillLowest = lowest - 1;
      ctx->varSpillTop = below;
      count = 0;
    }
    made = 0;
    if (held != 0) {
      FreeVariableBlock(ctx, held);
      held = 0;
      blocks = own;
      room = kOwnKeptBlocks;
    }
  }
  // Places for `need` blocks at least, in a block of variable memory
  // twice as large as the array or more, the kept blocks moved there;
  // false, with nothing changed and the allocator's need forgotten, when
  // it finds no room.
  [[gnu::noinline, gnu::cold]] bool Grow(EngineContext* ctx, int32_t need) {
    int64_t places = 4 * int64_t{room};
    while (places < need) places *= 2;
    const int64_t cells = (places + 1) / 2;
    if (cells > kMaxVariableBlockCells) return false;
    const int32_t before = ctx->growthNeedCells;
    int32_t block = 0;
    if (AllocVariableBlock(ctx, static_cast<int32_t>(cells), &block) != kOk) {
      ctx->growthNeedCells = before;
      return false;
    }
    auto* moved = reinterpret_cast<int32_t*>(ctx->varBase + block);
    std::memcpy(moved, blocks, static_cast<size_t>(count) * sizeof(int32_t));
    if (held != 0) FreeVariableBlock(ctx, held);
    held = block;
    blocks = moved;
    room = static_cast<int32_t>(places);
    return true;
  }
};

// Whether the block whose cells begin at `cells`, a slot's of a frame being
// left, may be kept (KeptScalarBlocks): in use, of three cells, holding a
// real scalar (no element position is remembered in it, which only lists
// and references have).
[[gnu::always_inline]] inline bool IsKeepableScalarBlock(const Cell* cells) {
  constexpr uint32_t kKeptHeader = (1 + kValueHeaderCells) | kBlockInUse;
  return *reinterpret_cast<const uint32_t*>(cells - 1) == kKeptHeader &&
         IsRealScalarDescriptor(reinterpret_cast<const int32_t*>(cells));
}

namespace frame_steps {

// The slot before which a return from frame `f`, whose slots from `first`
// on are freed, may keep blocks: as many slots as the frame took inputs
// (the inputs' own, when they follow the outputs).
[[gnu::always_inline]] inline int32_t KeptSlotsEnd(const int32_t* f, int32_t first) {
  // A count of inputs below 0 keeps none.
  const int32_t inputs = f[kFrameInputsReceived];
  return inputs > 0 ? first + inputs : first;
}

// The blocks of slots `first` to kSlots - 1 of a frame of kSlots slots (a
// constant, so that the steps are laid out once for each slot) that is
// being left: those of slots before `keptEnd` (see KeptSlotsEnd) kept (KeptScalarBlocks) where they may be, the
// rest released as ReleaseFrameBlock releases them onto the list of
// recently freed blocks at `recent`, which has room for them all, in the
// order ReleaseSlotBlocks releases them; returns the list's new length.
template <int32_t kSlots>
[[gnu::always_inline]] inline int32_t KeepSlotBlocks(EngineContext* ctx, Cell* varBase,
                                                     const int32_t* slots, int32_t first,
                                                     int32_t keptEnd, KeptScalarBlocks* kept,
                                                     int32_t recent) {
  // Laid out in full: left to itself the compiler keeps the loop.
#pragma GCC unroll 8
  for (int32_t s = first; s < kSlots; ++s) {
    const int32_t block = slots[s];
    if (block <= 0) continue;
    if (s < keptEnd && IsKeepableScalarBlock(varBase + block) && kept->Push(block)) [[likely]] {
      continue;
    }
    recent = ReleaseFrameBlock(ctx, varBase, block, recent);
  }
  return recent;
}

// KeepSlotBlocks for slots `first` to slotCount - 1, laid out for each
// count of a small frame's slots.
[[gnu::always_inline]] inline int32_t KeepSlotBlocksFrom(EngineContext* ctx, Cell* varBase,
                                                         const int32_t* slots, int32_t first,
                                                         int32_t slotCount, int32_t keptEnd,
                                                         KeptScalarBlocks* kept, int32_t recent) {
  switch (slotCount) {
    case 1: return KeepSlotBlocks<1>(ctx, varBase, slots, first, keptEnd, kept, recent);
    case 2: return KeepSlotBlocks<2>(ctx, varBase, slots, first, keptEnd, kept, recent);
    case 3: return KeepSlotBlocks<3>(ctx, varBase, slots, first, keptEnd, kept, recent);
    case 4: return KeepSlotBlocks<4>(ctx, varBase, slots, first, keptEnd, kept, recent);
    case 5: return KeepSlotBlocks<5>(ctx, varBase, slots, first, keptEnd, kept, recent);
    case 6: return KeepSlotBlocks<6>(ctx, varBase, slots, first, keptEnd, kept, recent);
    case 7: return KeepSlotBlocks<7>(ctx, varBase, slots, first, keptEnd, kept, recent);
    case 8: return KeepSlotBlocks<8>(ctx, varBase, slots, first, keptEnd, kept, recent);
    default: break;
  }
  for (int32_t s = first; s < slotCount; ++s) {
    const int32_t block = slots[s];
    if (block <= 0) continue;
    if (s < keptEnd && IsKeepableScalarBlock(varBase + block) && kept->Push(block)) continue;
    recent = ReleaseFrameBlock(ctx, varBase, block, recent);
  }
  return recent;
}

// The blocks of the kInputs slots at `inputSlots` (a constant, so that the
// steps are laid out once for each slot) kept (KeptScalarBlocks) when every
// one of them may be (IsKeepableScalarBlock) and `kept` has places for
// them all: the blocks KeepSlotBlocks would keep, looked at before the
// first is kept. The first slot's block, `first`, has been found keepable.
// False, with nothing changed, when another may not be kept.
template <int32_t kInputs>
[[gnu::always_inline]] inline bool KeepInputBlocks(Cell* varBase, const int32_t* inputSlots,
                                                   int32_t first, KeptScalarBlocks* kept) {
  if (!kept->HasRoomFor(kInputs)) [[unlikely]] return false;
  int32_t blocks[kInputs];
  blocks[0] = first;
  // Laid out in full: left to itself the compiler keeps the loop.
#pragma GCC unroll 8
  for (int32_t k = 1; k < kInputs; ++k) {
    blocks[k] = inputSlots[k];
    if (blocks[k] <= 0 || !IsKeepableScalarBlock(varBase + blocks[k])) [[unlikely]] return false;
  }
#pragma GCC unroll 8
  for (int32_t k = 0; k < kInputs; ++k) kept->blocks[kept->count + k] = blocks[k];
  kept->count += kInputs;
  return true;
}

// KeepInputBlocks for the frame `f` being left whose slots before `first`
// are its outputs: when its inputs' slots (as many slots from `first` on as
// the frame took inputs, one to four) lie inside the frame and every one of
// their blocks may be kept, they are kept at once
// and the slot after them is returned; else `first`, with nothing changed.
// The first input slot is looked at first: a frame whose first input is
// not a real scalar (a vector's) goes slot by slot after few steps.
[[gnu::always_inline]] inline int32_t KeepFrameInputBlocks(Cell* varBase, const int32_t* f,
                                                           int32_t first, int32_t slotCount,
                                                           KeptScalarBlocks* kept) {
  const int32_t inputs = f[kFrameInputsReceived];
  const int32_t end = first + inputs;
  if (static_cast<uint32_t>(inputs - 1) >= 4u || end > slotCount) [[unlikely]] return first;
  const int32_t* const at = f + kFrameHeaderWords + first;
  const int32_t block = at[0];
  if (block <= 0 || !IsKeepableScalarBlock(varBase + block)) [[unlikely]] return first;
  bool taken = false;
  if (inputs == 2) {
    taken = KeepInputBlocks<2>(varBase, at, block, kept);
  } else if (inputs == 1) {
    taken = KeepInputBlocks<1>(varBase, at, block, kept);
  } else if (inputs == 3) {
    taken = KeepInputBlocks<3>(varBase, at, block, kept);
  } else {
    taken = KeepInputBlocks<4>(varBase, at, block, kept);
  }
  return taken ? end : first;
}

// What KeepTrailingInputBlocks did.
enum class TrailingKeep : uint8_t {
  kKept,    // every input's block kept: no slot follows them
  kNone,    // none kept, as KeepFrameInputBlocks would keep none
  kUntold,  // none kept: the frame is KeepFrameInputBlocks' to take
};

// The inputs of the frame whose header is `f` when its slots after output
// 1's are its inputs' and no other (a recursion's) and it took one input or
// two; 0 for any other frame. Neither word changes while the frame stays,
// so a return point notes it with the frame (PlainReturnPoint).
[[gnu::always_inline]] inline int32_t TrailingInputs(const int32_t* f) {
  const int32_t inputs = f[kFrameInputsReceived];
  return inputs == f[kFrameSlotCount] - 1 && static_cast<uint32_t>(inputs - 1) <= 1u ? inputs : 0;
}

// KeepFrameInputBlocks from slot 1 for a frame whose slots after output 1's
// are its inputs' and no other, `inputs` of them (its TrailingInputs, one or
// two): when each of their blocks may be kept, they are kept at once, as
// KeepFrameInputBlocks keeps them, which then leaves no slot after them;
// when one of them may not be kept, none is, as KeepFrameInputBlocks would
// keep none. Every other frame (`inputs` 0), and one `kept` has no places
// for, is left untold, with nothing changed. Its looks in the order that
// settles such a frame soonest: the frame's shape, noted when it was laid,
// without the four counts' steps. `known` are the frame's slots known to
// hold a real scalar of its own (OwnedSlots::knownScalars): when it names
// both input slots their blocks may be kept without a look at them (a
// block that held another value may be larger than three cells, which its
// next input takes as well as one of three).
[[gnu::always_inline]] inline TrailingKeep KeepTrailingInputBlocks(Cell* varBase,
                                                                  const int32_t* f,
                                                                  int32_t inputs,
                                                                  uint64_t known,
                                                                  KeptScalarBlocks* kept) {
  if (inputs == 0 || !kept->HasRoomFor(2)) [[unlikely]] {
    return TrailingKeep::kUntold;
  }
  const int32_t* const at = f + kFrameHeaderWords + 1;
  int32_t* const to = kept->blocks + kept->count;
  // Slots 1 to `inputs` (one or two): 0b10 or 0b110.
  const auto inputSlots = static_cast<uint64_t>(4 * inputs - 2);
  if ((known & inputSlots) == inputSlots) [[likely]] {
    // Both words copied: with one input the second lies past the slots, in
    // the stacks' room, and goes to a place past the new count.
    to[0] = at[0];
    to[1] = at[1];
    kept->count += inputs;
    return TrailingKeep::kKept;
  }
  const int32_t first = at[0];
  if (first <= 0 || !IsKeepableScalarBlock(varBase + first)) [[unlikely]] return TrailingKeep::kNone;
  if (inputs == 1) {
    to[0] = first;
    kept->count += 1;
    return TrailingKeep::kKept;
  }
  const int32_t second = at[1];
  if (second <= 0 || !IsKeepableScalarBlock(varBase + second)) [[unlikely]] return TrailingKeep::kNone;
  to[0] = first;
  to[1] = second;
  kept->count += 2;
  return TrailingKeep::kKept;
}

// The blocks of the slots from `end` to slotCount - 1 of the frame `f`
// being left once KeepFrameInputBlocks, asked from `first` on, has returned
// `end`: released as ReleaseFrameBlock releases them onto the list of
// recently freed blocks at `recent`, which has room for them all; when it
// kept none (`end` is `first`), kept or released slot by slot as
// KeepSlotBlocksFrom does. Returns the list's new length.
[[gnu::always_inline]] inline int32_t ReleaseFrameRest(EngineContext* ctx, Cell* varBase,
                                                       const int32_t* f, int32_t first, int32_t end,
                                                       int32_t slotCount, KeptScalarBlocks* kept,
                                                       int32_t recent) {
  if (end == slotCount) [[likely]] return recent;
  const int32_t* const slots = f + kFrameHeaderWords;
  if (end != first) return ReleaseSlotBlocksFrom(ctx, varBase, slots, end, slotCount, recent);
  return KeepSlotBlocksFrom(ctx, varBase, slots, first, slotCount, KeptSlotsEnd(f, first), kept,
                            recent);
}

// KeepSlotBlocksFrom for slots `first` to slotCount - 1 of the frame `f`
// being left, as KeptSlotsEnd bounds the kept ones, its inputs' blocks
// kept at once where KeepFrameInputBlocks takes them; the list of recently
// freed blocks at `recent` has room for every slot's block. Returns the
// list's new length.
[[gnu::always_inline]] inline int32_t KeepFrameBlocks(EngineContext* ctx, Cell* varBase,
                                                      const int32_t* f, int32_t first,
                                                      int32_t slotCount, KeptScalarBlocks* kept,
                                                      int32_t recent) {
  const int32_t end = KeepFrameInputBlocks(varBase, f, first, slotCount, kept);
  return ReleaseFrameRest(ctx, varBase, f, first, end, slotCount, kept, recent);
}

}  // namespace frame_steps

// Where a plain entry's frame finds its slots' names: NamesLocation for a
// block in code memory, the words after the input slot words.
inline int32_t PlainFrameNamesAt(const EngineContext* ctx, const int16_t* code, int32_t codeWord) {
  const int32_t names = codeWord + kCodeBlockHeaderWords + code[2];
  return (code[0] & kBlockNoNames) != 0 || code[1] == 0 || names >= ctx->codeSize ? 0 : names;
}

// The header of a plain entry's frame at `f` (WriteFrameHeader's words for
// an entry from inputs) for the block `code` (whose slot count and declared
// outputs the entry checked), called with `outputs` requested and `inputs`
// given from `caller` (null when none), whose position it records. Words
// that lie side by side and are both constant, or a value and a zero, go in
// one store.
[[gnu::always_inline]] inline void WritePlainFrameHeader(int32_t* f, int32_t callerSegment,
                                                         int32_t callerOffset, int32_t link,
                                                         int32_t libraryScope, const int16_t* code,
                                                         int32_t outputs, int32_t inputs,
                                                         const int32_t* caller, int32_t namesAt) {
  static_assert(kFrameTrySegment == 3 && kFrameStopOffset == 8 && kFrameMethodClass == 10 &&
                kFrameContinuation == 16 && kFrameLineFunction == 19 && kFrameNamesAt == 21);
  const int16_t flags = code[0];
  const int32_t slotCount = code[1];
  const int32_t declaredOut = code[3];
  // Two words in one store, each an int32_t to the compiler.
  const auto pair = [](int32_t* at, uint64_t words) {
    StoreWords(at, std::bit_cast<Words2>(words));
  };
  const auto withZero = [](int32_t low) { return uint64_t{static_cast<uint32_t>(low)}; };
  const int32_t requested = outputs < 0 ? (declaredOut >= 1 ? -1 : -2) : outputs;
  f[kFrameCallerSegment] = callerSegment;
  f[kFrameCallerOffset] = callerOffset;
  f[kFrameLink] = link;
  // Try handler, inline value and debugger stop: words 3 to 8, four and two.
  StoreWords(f + kFrameTrySegment, Words4{0, 0, 0, 0});
  pair(f + kFrameTrySegment + 4, 0);
  pair(f + kFrameLibrary, withZero(libraryScope));  // no method class
  f[kFrameSlotCount] = slotCount;
  f[kFrameOutputsRequested] = requested;
  f[kFrameInputsReceived] = inputs;
  f[kFrameOutputSlots] = frame_steps::OutputSlots(true, flags, declaredOut, requested);
  pair(f + kFrameNamesKept, 0);  // no continuation
  // A trusted block runs unsandboxed, a sandboxed one sandboxed, whoever
  // calls it; others inherit the caller's mark.
  const int32_t inherited = caller != nullptr ? caller[kFrameSandboxed] : 0;
  const int32_t unlessTrusted = (flags & kBlockTrusted) != 0 ? 0 : inherited;
  const bool sandboxed = (flags & kBlockFlagSandboxed) != 0;
  f[kFrameSandboxed] = sandboxed ? 1 : unlessTrusted;
  pair(f + kFrameLine, ~uint64_t{0});  // no line, no line function
  pair(f + kFrameStepState, withZero(namesAt) << 32);  // no step state
}

// Opens the frame of the commonest call as EnterFunctionFrame would, from
// the current code position, for the compiled block at word `codeWord` of
// code memory when every one of the top `inputs` values goes by position
// to its own fixed slot and none is named or an object; the debugger's
// stop on entry and the profiler are left to the general entry too. On
// true the code position is the callee's first instruction and the frame
// carries the block's sandbox mark. False, with nothing changed, for every
// call it does not take, failures (no room) included: the general entry
// then raises their codes.
//
// In line wherever it is called: the interpreter reaches it through
// CallPlainById, one call for the whole entry.
[[nodiscard, gnu::always_inline]] inline bool EnterPlainFrame(EngineContext* ctx, int32_t codeWord,
                                                             int32_t libraryScope, int32_t outputs,
                                                             int32_t inputs) {
  using namespace frame_steps;
  const int16_t* code = ctx->codeBase + codeWord;
  const int32_t a = inputs;
  const int16_t flags = code[0];
  const int32_t slotCount = code[1];
  const int32_t declaredIn = code[2];
  const int32_t declaredOut = code[3];
  // Every refusal here is either taken by the general steps or raised by
  // them with its code.
  if ((flags & (kBlockDefinition | kBlockVarargin)) != 0 || slotCount < 0 ||
      slotCount > kMaxPlainSlots ||
      declaredOut < 0 || a < 0 || a > declaredIn || a > kMaxPlainValues ||
      (outputs > declaredOut && (flags & kBlockVarargout) == 0) ||
      a * kDescriptorWords > ctx->descTop) {
    return false;
  }
  const int32_t calling = ctx->currentFrame;
  if (IsProfiling(ctx) || StopsOnEntry(ctx, code, calling)) return false;
  // Room for every frame the plain entry lays, and for the general steps'
  // scratch words: near the top the general steps decide, and fail alike.
  if (int64_t{ctx->descTop} + kPlainEntryRoom >= ctx->descCapacity) return false;
  const int32_t frameStart = ctx->descTop - kDescriptorWords * a;
  const int32_t frameEnd = frameStart + kFrameHeaderWords + slotCount;
  // Each input goes straight into a block of its slot, from the last one
  // down: none named, none an object (whose method may take the call),
  // each slot in the frame and given once. The slots lie above the inputs'
  // descriptors (kMaxPlainValues), which the header covers only at the end.
  // A refusal or a full variable memory gives the blocks back.
  const int32_t* inputDesc = ctx->descBase + frameStart;
  const int16_t* inputSlots = code + kCodeBlockHeaderWords;
  int32_t* slots = ctx->descBase + frameStart + kFrameHeaderWords;
  // The first four slot words in two stores (words past the slots lie in
  // the room checked above and above the new top), the rest one by one.
  constexpr int64_t kUnsetPair = -1;
  std::memcpy(slots, &kUnsetPair, sizeof kUnsetPair);
  std::memcpy(slots + 2, &kUnsetPair, sizeof kUnsetPair);
  for (int32_t s = 4; s < slotCount; ++s) slots[s] = -1;
  uint64_t taken = 0;
  int32_t at = ctx->dataUsed;
  for (int32_t i = a - 1; i >= 0; --i) {
    const int32_t* d = inputDesc + kDescriptorWords * i;
    const int32_t target = inputSlots[i];
    at -= d[1];
    bool refused = IsNamedArgMarker(d[0]) ||
                   (IsListKind(d[0]) && (d[2] < kListPlain || d[2] > kListSequence)) ||
                   target < kPlanDrop || target >= slotCount;
    if (!refused && target >= 0) {
      const uint64_t bit = uint64_t{1} << target;
      refused = (taken & bit) != 0 ||
                AllocValueBlock(ctx, kValueHeaderCells + int64_t{d[1]}, &slots[target]) != kOk;
      taken |= bit;
      if (!refused) WriteRecord(ctx->varBase + slots[target], d[0], d[1], d[2], ctx->dataBase + at);
    }
    if (refused) {
      for (int32_t s = 0; s < slotCount; ++s) FreeVariableBlock(ctx, slots[s]);
      return false;
    }
  }
  const int32_t inputData = at;

  // Commit: lay the frame over the inputs.
  WritePlainFrameHeader(ctx->descBase + frameStart, ctx->codeSegment, ctx->codeOffset,
                        frameStart - calling, libraryScope, code, outputs, a,
                        calling >= 0 ? FrameAt(ctx, calling) : nullptr,
                        PlainFrameNamesAt(ctx, code, codeWord));
  ctx->dataUsed = inputData;
  ctx->descTop = frameEnd;
  ctx->currentFrame = frameStart;
  ctx->codeSegment = kSegmentCodeMemory;
  ctx->codeOffset = 2 * (codeWord + CodeBlockPrologueWords(code));
  ctx->nestedRun = 0;
  return true;
}

// The general form of ReturnPlainFrame, for the returns its short form
// leaves: more than three outputs, a list holding room, a statement's call
// with values above the slots.
[[nodiscard, gnu::noinline]] inline bool ReturnPlainFrameGeneral(EngineContext* ctx) {
  using namespace frame_steps;
  const int32_t frame = ctx->currentFrame;
  if (frame < 0) return false;
  const int32_t* f = FrameAt(ctx, frame);
  const int32_t callerSegment = f[kFrameCallerSegment];
  const int32_t slotCount = f[kFrameSlotCount];
  const int32_t* slots = f + kFrameHeaderWords;
  int32_t b = f[kFrameOutputsRequested];
  if (b < 0) [[unlikely]] {
    // An unspecified request (a call made as a statement) gives output 1
    // when the callee declares and sets it, else none and the undefined
    // value (pushed below).
    if (b == -1 && std::min(f[kFrameOutputSlots], slotCount) >= 1) {
      b = slots[0] > 0 ? 1 : 0;
    } else if (b == -2) {
      b = 0;
    } else {
      return false;
    }
  }
  if (callerSegment == kSegmentNone || callerSegment == kSegmentBaseFrame ||
      f[kFrameContinuation] != 0 || f[kFrameNamesKept] > 0 || f[kFrameLink] <= 0 ||
      ctx->hostErrorStashed != 0 || b > kMaxPlainValues ||
      std::min(f[kFrameOutputSlots], slotCount) < b) {
    return false;
  }
  // The outputs: plain value blocks (no global or persistent binding). Their
  // descriptors, pushed from the frame's first word, stay below the slots.
  int64_t needed = 0;
  for (int32_t i = 0; i < b; ++i) {
    if (slots[i] <= 0) return false;
    const auto* words = reinterpret_cast<const int32_t*>(ctx->varBase + slots[i]);
    if (IsVariableRef(words[0])) return false;
    needed += words[1];
  }
  // The room ReturnFromFunction checks; the frame's values above its slots
  // (a loop's state) go with it.
  if (static_cast<int64_t>(frame) + 7 * static_cast<int64_t>(b) + kDescriptorWords >=
      ctx->descCapacity) {
    return false;
  }
  const int64_t dataStart =
      ctx->dataUsed - CellsBetween(ctx, frame + kFrameHeaderWords + slotCount, ctx->descTop);
  if (dataStart + needed >= ctx->dataCapacity) return false;

  // Commit. The other slots' blocks go first; freed blocks stay readable
  // while nothing is allocated.
  const int32_t callerOffset = f[kFrameCallerOffset];
  const int32_t previous = frame - f[kFrameLink];
  const bool gaps = OpenListGapBlocks(ctx) != 0;
  for (int32_t s = b; s < slotCount; ++s) {
    if (slots[s] > 0) FreeFrameBlock(ctx, slots[s], gaps);
  }
  // Push the outputs, the last one deepest, so that output 1 ends on top.
  int32_t top = frame;
  int64_t data = dataStart;
  for (int32_t j = b - 1; j >= 0; --j) {
    const int32_t block = slots[j];
    PushBlockCopy(ctx, block, &top, &data);
    FreeFrameBlock(ctx, block, gaps);
  }
  // No output pushed: the header is whole, and an unspecified request
  // takes the undefined value.
  if (b == 0 && f[kFrameOutputsRequested] < 0) PushUndefinedDescriptor(ctx, &top);
  ctx->descTop = top;
  ctx->dataUsed = static_cast<int32_t>(data);
  ctx->currentFrame = previous;
  RestoreCallerPosition(ctx, callerSegment, callerOffset);
  return true;
}

namespace frame_steps {

// The commit of ReturnPlainFrame's short form for `b` outputs of at most
// one cell each in the first slots of frame `f` (at descriptor word
// `frame`, its slots last on the stack) while no list holds room. The
// outputs' descriptors go over the frame's header, read before. With room
// for every slot's block on the list of recently freed ones the blocks go
// there in line, the other slots' kept in `kept` as far as it takes them
// when it is given; else (kCrowded) FreeVariableBlock takes those past it.
template <bool kCrowded>
[[gnu::always_inline]] inline void CommitShortReturn(EngineContext* ctx, int32_t* f, int32_t frame,
                                                     int32_t b, int32_t slotCount,
                                                     KeptScalarBlocks* kept) {
  ctx->currentFrame = frame - f[kFrameLink];
  RestoreCallerPosition(ctx, f[kFrameCallerSegment], f[kFrameCallerOffset]);
  ctx->descTop = frame + kDescriptorWords * b;
  Cell* const varBase = ctx->varBase;
  const int32_t* slots = f + kFrameHeaderWords;
  // Push the outputs, the last one deepest, so that output 1 ends on top.
  Cell* const dataBase = ctx->dataBase;
  // Each descriptor is the record's first three words, copied with the
  // fourth in one 16-byte move: that word lands where the next descriptor
  // goes, or above the new top, on a header word read before; the slots
  // lie higher.
  // The input count, which KeepFrameBlocks reads after them, lies above.
  static_assert(kFrameHeaderWords >= 3 * kDescriptorWords + 1 &&
                kFrameInputsReceived >= 3 * kDescriptorWords + 1);
  int32_t* d = f;
  int32_t data = ctx->dataUsed;
  for (int32_t j = b - 1; j >= 0; --j) {
    const Cell* cells = varBase + slots[j];
    const int32_t count = reinterpret_cast<const int32_t*>(cells)[1];
    std::memcpy(d, cells, sizeof(Words4));
    d += kDescriptorWords;
    if (count != 0) [[likely]] dataBase[data++] = cells[kValueHeaderCells];
  }
  ctx->dataUsed = data;
  // The blocks freed as FreeVariableBlock frees them: the other slots'
  // first, then the outputs' from the last.
  if constexpr (kCrowded) {
    for (int32_t s = b; s < slotCount; ++s) {
      if (slots[s] > 0) FreeFrameBlock(ctx, slots[s], false);
    }
    for (int32_t j = b - 1; j >= 0; --j) FreeFrameBlock(ctx, slots[j], false);
    return;
  }
  int32_t recent = ctx->varRecentCount;
  if (kept != nullptr) {
    recent = KeepFrameBlocks(ctx, varBase, f, b, slotCount, kept, recent);
  } else {
    recent = ReleaseSlotBlocksFrom(ctx, varBase, slots, b, slotCount, recent);
  }
  // Laid out for each output (b is a constant where the return is common).
#pragma GCC unroll 3
  for (int32_t j = b - 1; j >= 0; --j) recent = ReleaseFrameBlock(ctx, varBase, slots[j], recent);
  ctx->varRecentCount = recent;
}

// ReturnPlainFrame's short form for outputs of any size (arrays, text,
// lists) and for none, kept out of line: the outputs' cells are copied whole
// and the blocks freed by FreeFrameBlock. Its outputs must be set, without
// binding, and their cells must fit on the data stack from `dataStart`,
// where the frame's values end (values above its slots go with it).
// Without an output, `undefined` (an unspecified request) pushes the
// undefined value.
[[gnu::always_inline]] inline bool WideShortReturnOf(EngineContext* ctx, int32_t* f, int32_t frame,
                                                     int32_t b, int32_t slotCount, bool undefined,
                                                     int64_t dataStart) {
  const int32_t* slots = f + kFrameHeaderWords;
  int64_t needed = 0;
  for (int32_t s = 0; s < b; ++s) {
    const int32_t block = slots[s];
    if (block <= 0) return ReturnPlainFrameGeneral(ctx);
    const auto* words = reinterpret_cast<const int32_t*>(ctx->varBase + block);
    if (IsVariableRef(words[0])) return ReturnPlainFrameGeneral(ctx);
    needed += words[1];
  }
  if (dataStart + needed >= ctx->dataCapacity) return ReturnPlainFrameGeneral(ctx);
  ctx->currentFrame = frame - f[kFrameLink];
  RestoreCallerPosition(ctx, f[kFrameCallerSegment], f[kFrameCallerOffset]);
  // The outputs' descriptors go over the frame's header, read before.
  int32_t top = frame;
  int64_t data = dataStart;
  for (int32_t j = b - 1; j >= 0; --j) PushBlockCopy(ctx, slots[j], &top, &data);
  if (b == 0 && undefined) PushUndefinedDescriptor(ctx, &top);
  ctx->descTop = top;
  ctx->dataUsed = static_cast<int32_t>(data);
  for (int32_t s = b; s < slotCount; ++s) {
    if (slots[s] > 0) FreeFrameBlock(ctx, slots[s], false);
  }
  for (int32_t j = b - 1; j >= 0; --j) FreeFrameBlock(ctx, slots[j], false);
  return true;
}

// WideShortReturnOf for one to three outputs, one of them of more than one
// cell.
[[gnu::noinline]] inline bool WideShortReturn(EngineContext* ctx, int32_t* f, int32_t frame,
                                              int32_t b, int32_t slotCount) {
  return WideShortReturnOf(ctx, f, frame, b, slotCount, false, ctx->dataUsed);
}

// ReturnPlainFrame's short form once the frame's header allows it: its
// outputs must be set, without binding; outputs of more than one cell
// are left to WideShortReturn. The other slots' blocks are kept in `kept`,
// when it is given, as far as it takes them.
template <bool kCrowded = false>
[[gnu::always_inline]] inline bool ShortReturn(EngineContext* ctx, int32_t* f, int32_t frame,
                                               int32_t b, int32_t slotCount,
                                               KeptScalarBlocks* kept = nullptr) {
  const int32_t* slots = f + kFrameHeaderWords;
  for (int32_t s = 0; s < b; ++s) {
    const int32_t block = slots[s];
    if (block <= 0) return ReturnPlainFrameGeneral(ctx);
    const auto* words = reinterpret_cast<const int32_t*>(ctx->varBase + block);
    if (IsVariableRef(words[0])) return ReturnPlainFrameGeneral(ctx);
    if (static_cast<uint32_t>(words[1]) > 1u) return WideShortReturn(ctx, f, frame, b, slotCount);
  }
  CommitShortReturn<kCrowded>(ctx, f, frame, b, slotCount, kCrowded ? nullptr : kept);
  return true;
}

// Whether the list of recently freed blocks has room for `blocks` more, a
// frame's: a list that has not spills its older blocks first (a
// recursion's returns one after another), which makes room for a frame of
// up to kRecentFreeBlocks - kSpillLeavesListed slots.
[[gnu::always_inline]] inline bool HasRecentRoomFor(EngineContext* ctx, int32_t blocks) {
  if (ctx->varRecentCount + blocks <= kRecentFreeBlocks) [[likely]] return true;
  SpillRecentFreeBlocks(ctx);
  return ctx->varRecentCount + blocks <= kRecentFreeBlocks;
}

// ShortReturn for two or three outputs (b), apart so that the one
// output's path needs no saved registers.
[[gnu::noinline]] inline bool ShortReturnOfSome(EngineContext* ctx, int32_t* f, int32_t frame,
                                               int32_t b, int32_t slotCount) {
  if (b == 2) return ShortReturn(ctx, f, frame, 2, slotCount);
  return ShortReturn(ctx, f, frame, 3, slotCount);
}

// ShortReturn when the list of recently freed blocks may not take every
// slot's block even after a spill (a frame of many slots).
[[gnu::noinline]] inline bool CrowdedShortReturn(EngineContext* ctx, int32_t* f, int32_t frame,
                                                 int32_t b, int32_t slotCount) {
  return ShortReturn<true>(ctx, f, frame, b, slotCount);
}

// Whether the header of frame `f` lets a plain return leave it with `b`
// outputs (0 to 3): b <= slotCount, so that the frame's header and slots
// (22 + b words or more) already cover the 7 b + 3 words ReturnFromFunction
// asks for, and the outputs' descriptors lie below the slots; a caller in
// code; no names kept, continuation or stashed host error; no list holding
// room.
[[gnu::always_inline]] inline bool PlainReturnHeaderFits(const EngineContext* ctx, const int32_t* f,
                                                         int32_t b, int32_t slotCount) {
  const int32_t callerSegment = f[kFrameCallerSegment];
  return !(b > slotCount || b > f[kFrameOutputSlots] || callerSegment == kSegmentNone ||
           callerSegment == kSegmentBaseFrame || f[kFrameNamesKept] > 0 || f[kFrameLink] <= 0 ||
           (f[kFrameContinuation] | ctx->hostErrorStashed | OpenListGapBlocks(ctx)) != 0);
}

// Whether ReturnPlainFrame's short form may return `b` outputs of at most
// one cell each from frame `f` (at descriptor word `frame`), or of any size
// when WideShortReturn checks their cells: its header fits, nothing lies
// above its slots and the data stack has room for the outputs.
[[gnu::always_inline]] inline bool ShortReturnFits(const EngineContext* ctx, const int32_t* f,
                                                   int32_t frame, int32_t b, int32_t slotCount) {
  return ctx->descTop == frame + kFrameHeaderWords + slotCount &&
         ctx->dataUsed < ctx->dataCapacity - b && PlainReturnHeaderFits(ctx, f, b, slotCount);
}

// ReturnPlainFrame's short form for a request of no output or an
// unspecified one (a call made as a statement): output 1 when the callee
// declares and sets it, else none and, for an unspecified request, the
// undefined value.
[[gnu::noinline]] inline bool StatementShortReturn(EngineContext* ctx, int32_t* f, int32_t frame,
                                                   int32_t requested, int32_t slotCount) {
  int32_t b = 0;
  if (requested == -1 && std::min(f[kFrameOutputSlots], slotCount) >= 1) {
    b = f[kFrameHeaderWords] > 0 ? 1 : 0;
  } else if (requested != 0 && requested != -2) {
    return ReturnPlainFrameGeneral(ctx);
  }
  if (!ShortReturnFits(ctx, f, frame, b, slotCount)) return ReturnPlainFrameGeneral(ctx);
  return WideShortReturnOf(ctx, f, frame, b, slotCount, requested < 0, ctx->dataUsed);
}

// ReturnPlainFrame's short form for one to three outputs with values above
// the frame's slots (a return from inside a loop): they go with the frame.
[[gnu::noinline]] inline bool LoopShortReturn(EngineContext* ctx, int32_t* f, int32_t frame,
                                              int32_t b, int32_t slotCount) {
  const int32_t valuesStart = frame + kFrameHeaderWords + slotCount;
  if (ctx->descTop < valuesStart || !PlainReturnHeaderFits(ctx, f, b, slotCount)) {
    return ReturnPlainFrameGeneral(ctx);
  }
  const int64_t dataStart = ctx->dataUsed - CellsBetween(ctx, valuesStart, ctx->descTop);
  return WideShortReturnOf(ctx, f, frame, b, slotCount, false, dataStart);
}

}  // namespace frame_steps

// Returns from the current frame as ReturnFromFunction would when it is a
// user function's frame called from code (not by a library function to be
// re-entered) and its own output slots hold every requested output as a
// plain value (for an unspecified request: output 1, or none and the
// undefined value). False, with nothing changed, for every other return,
// and when the stacks lack room: ReturnFromFunction then raises the code.
//
// Kept out of the interpreter's loop, whose registers its body would
// crowd (the scalar paths pay for that); one call for the whole return.
// The commonest return (one to three outputs of at most one cell each,
// nothing above the slots, room for every slot's block on the list of
// recently freed ones, no list holding room) is taken here without calls,
// so that few registers need saving; without that room, with larger
// outputs or with none, or with values above the slots, it is taken
// apart, and the general form takes every other. A return of one output
// keeps the other slots' blocks in `kept`, when it is given, as a planned
// frame's return does (see ShortReturn): a recursion whose frames a run
// before this one laid (one stopped for the block to grow) passes its
// inputs' blocks on as the frames this run lays do.
[[nodiscard, gnu::noinline]] inline bool ReturnPlainFrame(EngineContext* ctx,
                                                          KeptScalarBlocks* kept = nullptr) {
  using namespace frame_steps;
  const int32_t frame = ctx->currentFrame;
  if (frame < 0) return false;
  int32_t* f = ctx->descBase + frame;
  const int32_t b = f[kFrameOutputsRequested];
  const int32_t slotCount = f[kFrameSlotCount];
  if (static_cast<uint32_t>(b) - 1u >= 3u) [[unlikely]] {
    return StatementShortReturn(ctx, f, frame, b, slotCount);
  }
  if (ctx->descTop != frame + kFrameHeaderWords + slotCount) [[unlikely]] {
    return LoopShortReturn(ctx, f, frame, b, slotCount);
  }
  if (!PlainReturnHeaderFits(ctx, f, b, slotCount) || ctx->dataUsed >= ctx->dataCapacity - b) {
    return ReturnPlainFrameGeneral(ctx);
  }
  // Places for the blocks it may keep, laid out before the list's room is
  // looked at (a recursion whose frames a run before this one laid
  // returns here frame after frame).
  if (b == 1 && kept != nullptr && !kept->HasRoomFor(slotCount)) [[unlikely]] {
    (void)kept->Grow(ctx, kept->count + slotCount);
  }
  if (!HasRecentRoomFor(ctx, slotCount)) [[unlikely]] {
    return CrowdedShortReturn(ctx, f, frame, b, slotCount);
  }
  if (b == 1) return ShortReturn(ctx, f, frame, 1, slotCount, kept);
  return ShortReturnOfSome(ctx, f, frame, b, slotCount);
}

// ReturnPlainFrame for the current frame when a plain call of the running
// interpreter laid it and nothing but line markers has written its header
// since (the interpreter knows: only its slow paths write frame headers,
// and it forgets what it knows after each): the header words that the
// entry set from its plan and the block (a caller in code, no names kept,
// no continuation, a link back) need no look. Every other shape goes to
// ReturnPlainFrame, which leaves them as it leaves any frame.
//
// `one` and `some` take the return of one output and of two or three once
// the header's words allow it (see ShortReturn and ShortReturnOfSome);
// ReturnPlannedFrame's caller may give its own.
template <typename OneOutput, typename SomeOutputs>
[[nodiscard, gnu::always_inline]] inline bool ReturnPlannedFrameWith(EngineContext* ctx,
                                                                     OneOutput one,
                                                                     SomeOutputs some) {
  using namespace frame_steps;
  const int32_t frame = ctx->currentFrame;
  int32_t* f = ctx->descBase + frame;
  const int32_t b = f[kFrameOutputsRequested];
  const int32_t slotCount = f[kFrameSlotCount];
  if (static_cast<uint32_t>(b) - 1u >= 3u || ctx->descTop != frame + kFrameHeaderWords + slotCount ||
      b > slotCount || b > f[kFrameOutputSlots] || ctx->dataUsed >= ctx->dataCapacity - b ||
      !HasRecentRoomFor(ctx, slotCount) ||
      (ctx->hostErrorStashed | OpenListGapBlocks(ctx)) != 0) [[unlikely]] {
    return ReturnPlainFrame(ctx);
  }
  if (b == 1) return one(ctx, f, frame, slotCount);
  return some(ctx, f, frame, b, slotCount);
}

[[nodiscard, gnu::noinline]] inline bool ReturnPlannedFrame(EngineContext* ctx) {
  return ReturnPlannedFrameWith(
      ctx,
      [](EngineContext* c, int32_t* f, int32_t frame, int32_t slotCount) {
        return frame_steps::ShortReturn(c, f, frame, 1, slotCount);
      },
      frame_steps::ShortReturnOfSome);
}

// What ReturnPlannedScalar looks for in the header `f` of a frame laid for a
// plain call, none of which changes while the frame stays (line markers
// aside, nothing on the inline paths writes a header): the words from the
// frame's first to the stack's top when its code stores its one output,
// one value above its slots, for a frame asked for one output whose first
// slot is an output; INT32_MIN for any other, so that the frame's word plus
// it is below 0 and never a top.
[[gnu::always_inline]] inline int32_t ScalarReturnWords(const int32_t* f) {
  const int32_t slotCount = f[kFrameSlotCount];
  if (f[kFrameOutputsRequested] != 1 || slotCount < 1 || f[kFrameOutputSlots] < 1) return INT32_MIN;
  return kFrameHeaderWords + slotCount + kDescriptorWords;
}

// ReturnPlannedFrame for a frame whose code is about to store the real
// scalar on top of the stack, its only value above its slots, into its
// first slot, still unset, and then return at once (see ReturnsAtOnce) for
// one output: the value leaves as output 1 without a block of its own, the
// frame's other blocks freed as the return frees them. False, with nothing
// changed, where ReturnPlannedFrame would leave the return to another
// form: the store and the return then run as they stand. `scalarTop` is
// the frame's word plus its ScalarReturnWords, and `trailingInputs` its
// TrailingInputs, noted when the frame was laid: one comparison with the
// stack's top stands for the header's outputs and slots and the one value
// above them; `known` are the frame's slots known to hold a real scalar of
// its own (OwnedSlots::knownScalars). The other slots' blocks
// are kept in `kept` as far as it takes them (see KeptScalarBlocks); the
// first slot being unset, the list of recently freed blocks needs room
// only for those it does not take, and none when it takes the inputs' and
// no other slot follows them (a recursion's frames).
//
// kHeld: the value is not on the stack but in a register of the
// interpreter, which hands it on to the caller's register run: the stack's
// top is one value lower, and the frame leaves nothing on the stack (its
// caller's stack then is as the pushed value's return leaves it, that
// value taken into a register).
//
// kUnsetSeen: the caller has found the first slot unset, which is then not
// looked at again.
template <bool kHeld = false, bool kUnsetSeen = false>
[[nodiscard, gnu::always_inline]] inline bool ReturnPlannedScalar(EngineContext* ctx,
                                                                  int32_t scalarTop,
                                                                  int32_t trailingInputs,
                                                                  uint64_t known,
                                                                  KeptScalarBlocks* kept) {
  using namespace frame_steps;
  const int32_t frame = ctx->currentFrame;
  int32_t* f = ctx->descBase + frame;
  if (ctx->descTop + (kHeld ? kDescriptorWords : 0) != scalarTop ||
      (!kUnsetSeen && f[kFrameHeaderWords] > 0) ||
      (ctx->hostErrorStashed | OpenListGapBlocks(ctx)) != 0) [[unlikely]] {
    return false;
  }
  Cell* const varBase = ctx->varBase;
  // The inputs' blocks kept; the list needs room for the rest only (their
  // keeping undone when it has none).
  const TrailingKeep trailing = KeepTrailingInputBlocks(varBase, f, trailingInputs, known, kept);
  if (trailing != TrailingKeep::kKept) [[unlikely]] {
    // The header read again, as after a call: what the look above read is
    // not held for this, which would cost a recursion's returns registers.
    asm("" : : : "memory");
    const int32_t slotCount = f[kFrameSlotCount];
    const int32_t end = trailing == TrailingKeep::kNone
                            ? 1
                            : KeepFrameInputBlocks(varBase, f, 1, slotCount, kept);
    if (end != slotCount) {
      if (!HasRecentRoomFor(ctx, slotCount - end)) {
        // The blocks kept above, kept no longer.
        kept->count -= end - 1;
        return false;
      }
      ctx->varRecentCount =
          ReleaseFrameRest(ctx, varBase, f, 1, end, slotCount, kept, ctx->varRecentCount);
    }
  }
  // The frame's word read again rather than held through the loop.
  const int32_t left = ctx->currentFrame;
  ctx->currentFrame = left - f[kFrameLink];
  RestoreCallerPosition(ctx, f[kFrameCallerSegment], f[kFrameCallerOffset]);
  if constexpr (kHeld) {
    ctx->descTop = left;
  } else {
    // A real scalar's descriptor over the header's first words, read
    // before; its cell, the frame's only one, stays where it lies.
    ctx->descTop = left + kDescriptorWords;
    StoreWords(f, Words2{0, 1});
    f[2] = 1;
  }
  return true;
}

}  // namespace qel
