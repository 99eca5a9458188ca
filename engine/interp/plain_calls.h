// The commonest call by function id, one call for the interpreter: a
// compiled plain function of the running code's own library.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "engine/compiler/function_table.h"
#include "engine/interp/calls.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/interp/plain_frames.h"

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

// A block of `n` cells for an input of a planned call whose inputs so far
// took the list's blocks from `*recent` on (their count not yet written
// back unless `*committed`): a listed block of that size below them, moved
// to the place just below them, so that the blocks taken stay the list's
// last ones; else, the list's count written back (the blocks taken are
// then in use, each held by its slot), the allocator's block, `*recent`
// following the list. 0 when the allocator finds no room (its need noted,
// as for any allocation). Out of line: inputs of a recursion's calls one
// after another (the list then holds no block of their size) and arrays
// pay for it, not scalar calls.
[[gnu::noinline]] inline int32_t TakePlannedInputBlock(EngineContext* ctx, int64_t n,
                                                       int32_t* recent, bool* committed) {
  if (n > kMaxVariableBlockCells) return 0;
  const auto size = static_cast<uint32_t>(n);
  int32_t* const listed = ctx->varRecentFree;
  for (int32_t i = *recent - 1; i >= 0; --i) {
    uint32_t* header = VariableBlockHeader(ctx, listed[i]);
    if (*header != size) continue;  // free, unmarked, n cells
    *header = size | kBlockInUse;
    const int32_t block = listed[i];
    const int32_t last = --*recent;
    listed[i] = listed[last];
    listed[last] = block;
    return block;
  }
  ctx->varRecentCount = *recent;
  *committed = true;
  int32_t block = 0;
  const int rc = AllocVariableBlock(ctx, static_cast<int32_t>(size), &block);
  *recent = ctx->varRecentCount;
  return rc == kOk ? block : 0;
}

// Gives back the blocks a refused planned call took for its inputs (see
// TakePlannedInputBlock): before the list's count was written back, by
// marking the list's blocks from `recent` on free again; after it, by
// freeing each slot's block, the count first written back (blocks taken
// from the list since then are the slots' too).
[[gnu::noinline, gnu::cold]] inline void UndoPlannedInputs(EngineContext* ctx, int32_t* slotWords,
                                                           int32_t slotCount, int32_t recent,
                                                           bool committed) {
  if (!committed) return GiveBackRecentBlocks(ctx, ctx->varBase, recent);
  ctx->varRecentCount = recent;
  for (int32_t s = 0; s < slotCount; ++s) FreeVariableBlock(ctx, slotWords[s]);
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
      !CallPlainRecord(ctx, instruction[1], instruction[2], instruction[3],
                       instruction + WordsOf(kOpCallByFunctionId))) {
    return {};
  }
  return {GetCodePointerFast(ctx), ctx->descBase + ctx->currentFrame};
}

// What a plain call from one site found out about its callee once: the
// words it read them from (the instruction's, the callee's record, the
// callee block's header and the input slot words of the inputs given, the
// words of its first instruction, the calling frame's library scope), and
// the rest: where the callee's instructions begin and the frame header it
// lays, the caller's words left to fill. The same words give the same
// plan, so a plan is never stale once they are compared: a redefined or
// dropped function shows in its record, code memory that no longer
// reaches the block in the compare with codeWordsUsed. Only the steps
// outside the interpreter's inline paths change those words (compile,
// define, load or drop functions); a plan compared since the last of them
// (see PlainCallPlans::Distrust) holds without a compare.
struct PlainCallPlan {
  uint64_t call = 0;  // the callByFunctionId's first four words; 0: no plan
  uint64_t checked = 0;  // the plans' round in which the words were last compared
  uint64_t record[2];
  // The block's first twelve words (its header and input slot words, and
  // what follows them) as three, and its first instruction's first four.
  uint64_t block[3];
  uint64_t entry;
  // The slots the inputs given go to, a bit each: once CallPlannedScalars
  // has taken the call, each holds a real scalar of its own.
  uint64_t inputSlots;
  int32_t scope;      // the calling frame's library scope
  int32_t sandboxed;  // the frame's sandbox mark; -1: the caller's
  int32_t start;      // word offset in code memory of the callee's first instruction
  // When that instruction is the line marker of the function's first line,
  // a call that watches no lines starts past it, the frame's line words
  // (kFrameLine, kFrameLineFunction) set as the marker sets them: the
  // marker's words, else 0.
  int32_t entryWords;
  const int16_t* code;
  // The new frame's header for a call that watches no lines; a watched one
  // has no line yet.
  int32_t frame[kFrameHeaderWords];
  // The block's slot count, and the word offset of the instruction a call
  // that watches no lines starts at (start + entryWords).
  int32_t slotCount;
  int32_t unwatchedStart;
  // What CallPlannedScalars does apart: kWideFrame when the block has more
  // than eight slots, kDroppedInput when an input given is written '~',
  // kArrayInput when the site's last call taken by EnterPlannedFrame had an
  // input that is not a real scalar (such calls are left to CallPlainById,
  // without a try that would find it).
  static constexpr int32_t kWideFrame = 1;
  static constexpr int32_t kDroppedInput = 2;
  static constexpr int32_t kArrayInput = 4;
  int32_t unusual;
  // To 256 bytes, so that a plan's place in the table is a shift away.
  char padding[256 - 9 * 8 - 4 * 4 - 8 - 4 * kFrameHeaderWords - 3 * 4];
};
static_assert(sizeof(PlainCallPlan) == 256);

// Where a plain call returns to: the frame it laid (its first descriptor
// word), the instruction after the call and the slots of the frame that
// owns the caller's variables, with those known to hold real scalars (see
// the interpreter's OwnedSlots).
struct PlainReturnPoint {
  int32_t frame;
  int32_t valuesStart;
  const int16_t* pc;
  int32_t* words;
  uint64_t knownScalars;
};

// The plans a run keeps: the calls of a loop's body or a recursion.
inline constexpr int kPlainCallPlans = 8;
// The return points a run keeps noted: past them, a deeper recursion's
// frames get theirs made from the frame when it is the newest (see
// PlainCallPlans::unnoted). 64: a recursion some fifty deep (a walk over
// points) returns without a point made; 2 KB of the run's stack.
inline constexpr int kPlainReturnPoints = 64;
struct PlainCallPlans {
  PlainCallPlan plans[kPlainCallPlans];
  // Counts the steps after which a plan's words must be compared again.
  uint64_t round = 1;
  // The return points of the plain calls taken since the plans were last
  // distrusted whose frames are still there, from returns[1] to `newest`:
  // those frames' headers, and the callers' frames, have changed only by
  // line markers. returns[0] is of no frame, so that the newest one is
  // looked at without a look at the count; a pointer rather than a count,
  // which each look would turn into one.
  PlainReturnPoint returns[kPlainReturnPoints + 2];
  PlainReturnPoint* newest = returns;
  // The calls taken past the last noted point, a recursion deeper than
  // kPlainReturnPoints: their frames are the newest ones, each the caller
  // of the next, and the newest one's point is returns[kMade] (`newest`
  // then points there), noted by its call or made from its frame when the
  // frame above it has returned (DropMadePoint); a point made knows no
  // scalar of the caller's.
  static constexpr int kMade = kPlainReturnPoints + 1;
  int32_t unnoted = 0;
  PlainCallPlans() { returns[0].frame = INT32_MIN; }
  // `newest` points into the plans' own array.
  PlainCallPlans(const PlainCallPlans&) = delete;
  PlainCallPlans& operator=(const PlainCallPlans&) = delete;
  // After anything but the interpreter's inline paths ran (the slow path,
  // polls, pending calls, task switches, failures handled): code may have
  // been compiled, loaded or dropped, functions defined and frames written
  // or left since.
  void Distrust() {
    ++round;
    newest = returns;
    unnoted = 0;
  }
  void NoteReturnPoint(const PlainReturnPoint& point) {
    if (newest < returns + kPlainReturnPoints) {
      *++newest = point;
      return;
    }
    returns[kMade] = point;
    newest = returns + kMade;
    ++unnoted;
  }
  // The return point of `frame` when it is the newest; null otherwise.
  PlainReturnPoint* ReturnPointOf(int32_t frame) {
    return newest->frame == frame ? newest : nullptr;
  }
  // After the newest point's frame has returned: the point before it, made
  // from the frame that is now the newest when that one was not noted.
  [[gnu::always_inline]] void DropReturnPoint(const EngineContext* ctx) {
    if (newest != returns + kMade) [[likely]] {
      --newest;
      return;
    }
    DropMadePoint(ctx);
  }
  [[gnu::noinline]] void DropMadePoint(const EngineContext* ctx) {
    if (--unnoted == 0) {
      newest = returns + kPlainReturnPoints;
      return;
    }
    // returns[kMade] for the current frame, a plain call's whose caller is
    // the frame below it (see `unnoted`): the caller's position from the
    // frame's words, the caller's slots, no known scalars.
    const int32_t frame = ctx->currentFrame;
    const int32_t* f = ctx->descBase + frame;
    const int32_t caller = frame - f[kFrameLink];
    // A caller without slots of its own (never a plain call's frame) has
    // its owner's found by the general steps: the points are forgotten, and
    // the returns below take those steps.
    if (ctx->descBase[caller + kFrameSlotCount] <= 0) [[unlikely]] {
      newest = returns;
      unnoted = 0;
      return;
    }
    const char* base = f[kFrameCallerSegment] == kSegmentCodeMemory
                           ? reinterpret_cast<const char*>(ctx->codeBase)
                           : reinterpret_cast<const char*>(ctx->dataBase);
    PlainReturnPoint& made = returns[kMade];
    made.frame = frame;
    made.valuesStart = FrameValuesStart(ctx, caller);
    made.pc = reinterpret_cast<const int16_t*>(base + f[kFrameCallerOffset]);
    made.words = ctx->descBase + caller + kFrameHeaderWords;
    made.knownScalars = 0;
  }
  // The newest point's caller comes back with no slot known to hold a
  // real scalar: its callee writes the caller's variables.
  void ForgetCallerScalars() { newest->knownScalars = 0; }
  // The plan of the call at `instruction` (its slot in the table).
  PlainCallPlan& For(const int16_t* instruction) {
    return plans[(reinterpret_cast<uintptr_t>(instruction) >> 3) % kPlainCallPlans];
  }
  const PlainCallPlan& For(const int16_t* instruction) const {
    return plans[(reinterpret_cast<uintptr_t>(instruction) >> 3) % kPlainCallPlans];
  }
};

// The instruction's first four words as one, the opcode in the low word.
inline uint64_t CallWords(const int16_t* instruction) {
  uint64_t words = 0;
  std::memcpy(&words, instruction, sizeof words);
  return words;
}

// Eight bytes at `at` as one word.
inline uint64_t LoadWord64(const void* at) {
  uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The callee's record words a plan compares (PlanHolds reads them as two
// 64-bit words): every word the plain call checks of it (CallPlainRecord,
// MakePlainCallPlan), so that a plan never holds for a function redefined,
// moved, made a method or given to another library.
inline constexpr int32_t kPlannedRecordBytes = sizeof(PlainCallPlan::record);
inline constexpr int32_t kPlannedRecordWords = kPlannedRecordBytes / sizeof(FunctionRecord::raw[0]);
static_assert(kPlannedRecordBytes == 2 * sizeof(uint64_t) && kPlannedRecordBytes <= sizeof(FunctionRecord));
static_assert(kFunctionNameWord < kPlannedRecordWords && kFunctionOwnerWord < kPlannedRecordWords &&
              kFunctionCodeWord < kPlannedRecordWords && kFunctionClassWord < kPlannedRecordWords);

// The words a plan compares: a block's first twelve and its first
// instruction's first four, read where both lie inside code memory.
inline constexpr int32_t kPlannedBlockWords = 12;
inline constexpr int32_t kPlannedEntryWords = 4;
static_assert(kPlannedBlockWords >= kCodeBlockHeaderWords + frame_steps::kMaxPlainValues);

// The plan of a call by function id `instruction` (its record r at
// `index`, called with `a` inputs from a frame of library `scope`) when
// the call is one the plain entry takes, made as CallPlainById's checks
// decide; false when it is not (the general steps then take the call). The
// input slot words are checked here once: each input given goes to a slot
// of its own inside the frame, or nowhere ('~').
[[gnu::noinline]] inline bool MakePlainCallPlan(EngineContext* ctx, const int16_t* instruction,
                                               const FunctionRecord& r, int32_t scope,
                                               PlainCallPlan* plan) {
  using namespace frame_steps;
  const int32_t a = instruction[2];
  const int32_t codeWord = FunctionCodeOffset(r);
  // A compiled plain function of the running code's own library is the one
  // its name resolves to, unless an object argument brings a method.
  if (!IsUserFunctionRecord(r) || FunctionClassSymbol(r) != 0 || codeWord <= 0 ||
      codeWord >= ctx->codeWordsUsed || OwnerLibraryOf(r) != (scope > 0 ? scope : 0) ||
      codeWord + kPlannedBlockWords > ctx->codeSize) {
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
  uint64_t taken = 0;
  bool dropped = false;
  for (int32_t i = 0; i < a; ++i) {
    const int32_t target = code[kCodeBlockHeaderWords + i];
    if (target == kPlanDrop) {
      dropped = true;
      continue;
    }
    if (target < 0 || target >= slotCount || (taken >> target & 1) != 0) return false;
    taken |= uint64_t{1} << target;
  }
  // The names follow the input slot words, the instructions the names
  // (CodeBlockPrologueWords of the block checked above).
  const int32_t names = codeWord + kCodeBlockHeaderWords + code[2];
  const bool named = (flags & kBlockNoNames) == 0;
  const int32_t namesAt = !named || slotCount == 0 || names >= ctx->codeSize ? 0 : names;
  const int32_t start = names + (named ? kCodeNameWords * slotCount : 0);
  if (start + kPlannedEntryWords > ctx->codeSize) return false;
  plan->call = CallWords(instruction);
  std::memcpy(plan->record, &r, sizeof plan->record);
  for (int32_t k = 0; k < 3; ++k) plan->block[k] = LoadWord64(code + 4 * k);
  const int16_t* first = ctx->codeBase + start;
  plan->entry = LoadWord64(first);
  plan->scope = scope;
  plan->code = code;
  plan->start = start;
  constexpr int32_t kMarker = FixedInstructionWords(kOpLineMarker);
  static_assert(kMarker < kPlannedEntryWords && kFrameLineFunction == kFrameLine + 1);
  const bool marked = start + kMarker <= ctx->codeWordsUsed && first[0] == kOpLineMarker;
  plan->entryWords = marked ? kMarker : 0;
  plan->slotCount = slotCount;
  plan->unwatchedStart = start + plan->entryWords;
  plan->unusual = (slotCount > 8 ? PlainCallPlan::kWideFrame : 0) |
                  (dropped ? PlainCallPlan::kDroppedInput : 0);
  plan->inputSlots = taken;
  // The header with a caller that is not sandboxed, its mark as the block
  // asks it (the caller's when it does not), the line the marker sets.
  WritePlainFrameHeader(plan->frame, 0, 0, 0, scope > 0 ? scope : 0, code, instruction[3], a, nullptr,
                        namesAt);
  plan->sandboxed = (flags & (kBlockFlagSandboxed | kBlockTrusted)) != 0 ? plan->frame[kFrameSandboxed] : -1;
  if (marked) {
    plan->frame[kFrameLine] = first[2];
    plan->frame[kFrameLineFunction] = first[1];
  }
  return true;
}

// True when `plan` was made from the words the call at `instruction` reads
// now: its record r, the block, the first instruction and the scope. The
// words compared past the header and the input slot words of the inputs
// given (names, instructions, for a small block the next one) change only
// when code memory does, which plans the call again.
[[gnu::always_inline]] inline bool PlanHolds(const EngineContext* ctx, const PlainCallPlan& plan,
                                             const int16_t* instruction, const FunctionRecord& r,
                                             int32_t scope) {
  if (plan.call != CallWords(instruction)) return false;
  const int16_t* code = plan.code;
  uint64_t differ = (LoadWord64(r.raw) ^ plan.record[0]) | (LoadWord64(r.raw + 2) ^ plan.record[1]) |
                    (LoadWord64(code) ^ plan.block[0]) | (LoadWord64(code + 4) ^ plan.block[1]) |
                    (LoadWord64(ctx->codeBase + plan.start) ^ plan.entry) |
                    static_cast<uint32_t>(scope ^ plan.scope);
  // Inputs past the third have their slot words in the block's third word.
  static_assert(kCodeBlockHeaderWords + 3 == 8);
  if (instruction[2] > 3) differ |= LoadWord64(code + 8) ^ plan.block[2];
  return differ == 0 && FunctionCodeOffset(r) < ctx->codeWordsUsed;
}

// The frame of a planned call (see CallPlainById), once its checks have
// passed: the inputs, the top `a` values, go to their slots, the frame is
// laid over them from the plan's header and the caller's words. Apart from
// the checks so that few values are live across the inputs' loop: the
// caller's frame and position are read again here.
[[nodiscard, gnu::always_inline]] inline PlainEntry EnterPlannedFrame(EngineContext* ctx,
                                                                 const int16_t* instruction,
                                                                 PlainCallPlan* plan,
                                                                 bool watched) {
  using namespace frame_steps;
  const int32_t a = instruction[2];
  const int16_t* const code = plan->code;
  const int32_t slotCount = code[1];
  int32_t* const f = ctx->descBase + (ctx->descTop - kDescriptorWords * a);
  // The first eight slot words in two stores (words past the slots lie in
  // the room checked and above the new top), the rest four at a time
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
  // down, as EnterPlainFrame puts it; the plan has checked that each has a
  // slot of its own. The blocks come off the recently freed list, whose
  // count is written back at the end; an input of any other size, or one
  // the list's newest block does not fit, takes its block from
  // TakePlannedInputBlock (the rest of the list, else the allocator, the
  // list's count then written back at once). A refusal gives back every
  // block taken (UndoPlannedInputs), which leaves the heap as it was, and
  // leaves an input no block is found for to CallPlainRecord, whose
  // general entry raises the allocator's code.
  Cell* const varBase = ctx->varBase;
  const Cell* from = ctx->dataBase + ctx->dataUsed;
  int32_t recent = ctx->varRecentCount;
  bool committed = false;
  bool arrays = false;  // an input is not a real scalar
  constexpr int32_t kCopiedInLine = 16;  // cells copied here; more go to TakePlannedInputBlock
  const int32_t* d = f + kDescriptorWords * a;
  const int16_t* inputSlot = code + kCodeBlockHeaderWords + a;
  while (d != f) {
    d -= kDescriptorWords;
    --inputSlot;
    const int32_t target = *inputSlot;
    const int32_t cells = d[1];
    from -= cells;
    // A real double scalar, the commonest input: a block of three cells
    // with its header {0, 1, 1, 0}.
    constexpr int32_t kScalarBlock = 1 + kValueHeaderCells;
    if (IsRealScalarDescriptor(d)) [[likely]] {
      if (target < 0) continue;
      if (recent > 0) [[likely]] {
        const int32_t block = ctx->varRecentFree[recent - 1];
        auto* header = reinterpret_cast<uint32_t*>(varBase + block - 1);
        if (*header == uint32_t{kScalarBlock}) [[likely]] {
          *header = kScalarBlock | kBlockInUse;
          --recent;
          slotWords[target] = block;
          Cell* to = varBase + block;
          StoreWords(reinterpret_cast<int32_t*>(to), Words4{0, 1, 1, 0});
          to[kValueHeaderCells] = *from;
          continue;
        }
      }
    } else {
      arrays = true;
      const int32_t kind = d[0];
      if ((kind & (kKindList | kKindNamedArg)) != 0 &&
          (IsNamedArgMarker(kind) ||
           (IsListKind(kind) &&
            (d[2] < kListPlain || d[2] > kListSequence ||
             (d[2] == kListSequence && instruction[0] == kOpCallByIdExpanded))))) [[unlikely]] {
        UndoPlannedInputs(ctx, slotWords, code[1], recent, committed);
        return {};
      }
      if (target < 0) continue;
      // A block of the record's cells and its header, when the newest freed
      // block has just that size.
      if (static_cast<uint32_t>(cells) <= uint32_t{kCopiedInLine} && recent > 0) {
        const int32_t block = ctx->varRecentFree[recent - 1];
        auto* header = reinterpret_cast<uint32_t*>(varBase + block - 1);
        const auto blockCells = static_cast<uint32_t>(cells + kValueHeaderCells);
        if (*header == blockCells) {
          *header = blockCells | kBlockInUse;
          --recent;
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
          continue;
        }
      }
    }
    // Any other block: out of line. The allocator does not move the
    // instance's block, so the pointers held stay good.
    {
      const int32_t block =
          TakePlannedInputBlock(ctx, int64_t{cells} + kValueHeaderCells, &recent, &committed);
      if (block <= 0) [[unlikely]] {
        UndoPlannedInputs(ctx, slotWords, code[1], recent, committed);
        return CallPlainRecordEntry(ctx, instruction);
      }
      slotWords[target] = block;
      WriteRecord(varBase + block, d[0], cells, d[2], from);
    }
  }

  // Commit: lay the frame over the inputs, from the plan's header and the
  // caller's words.
  ctx->varRecentCount = recent;
  plan->unusual = arrays ? plan->unusual | PlainCallPlan::kArrayInput
                         : plan->unusual & ~PlainCallPlan::kArrayInput;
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
  return {ctx->codeBase + start, f};
}

// The plan for the call at `instruction` from a frame of library `scope`
// compared with the words it came from, or made again from them, in the
// plans' round `round`; false when the call is not one the plain entry
// takes (the general steps then take it).
[[gnu::noinline]] inline bool ConfirmPlainCallPlan(EngineContext* ctx, const int16_t* instruction,
                                                  int32_t scope, uint64_t round,
                                                  PlainCallPlan* plan) {
  const int32_t index = instruction[1];
  // Records 1 to recordsUsed - 1 (record 0, the base library, is always
  // there) in one unsigned comparison.
  if (static_cast<uint32_t>(index - 1) >= static_cast<uint32_t>(ctx->recordsUsed - 1) ||
      static_cast<uint32_t>(instruction[2]) > static_cast<uint32_t>(frame_steps::kMaxPlainValues)) {
    return false;
  }
  const FunctionRecord& r = *FunctionRecordAt(ctx, index);
  if (!PlanHolds(ctx, *plan, instruction, r, scope) &&
      !MakePlainCallPlan(ctx, instruction, r, scope, plan)) {
    plan->call = 0;
    return false;
  }
  plan->checked = round;
  return true;
}

// Lists blocks for a planned call's `wanted` inputs when the list of
// recently freed blocks holds fewer (a recursion's calls one after
// another): first the spill stack's, the blocks its returns freed; without
// them, when every input is a real scalar, blocks of a real scalar's size
// on top of the list, each from the allocator and freed at once, as a
// return frees a frame's (the allocator then hands out the room past the
// deepest frame). When the allocator finds no room the blocks taken are
// freed and the need it noted forgotten: the entry then decides as without
// them. The blocks serve no other input, and a call that cannot take them
// leaves them to the general entry.
[[gnu::noinline, gnu::cold]] inline void RefillRecentScalarBlocks(EngineContext* ctx,
                                                                 int32_t wanted) {
  if (ctx->varSpillTop != 0 && RefillRecentFreeBlocks(ctx) >= wanted) return;
  const int32_t* d = ctx->descBase + ctx->descTop;
  for (int32_t k = 0; k < wanted; ++k) {
    d -= kDescriptorWords;
    if (!IsRealScalarDescriptor(d)) return;
  }
  int32_t blocks[frame_steps::kMaxPlainValues];
  const int32_t need = ctx->growthNeedCells;
  int32_t taken = 0;
  for (; taken < wanted && taken < frame_steps::kMaxPlainValues; ++taken) {
    if (AllocVariableBlock(ctx, 1 + kValueHeaderCells, &blocks[taken]) != kOk) {
      ctx->growthNeedCells = need;
      break;
    }
  }
  for (int32_t k = 0; k < taken; ++k) FreeVariableBlock(ctx, blocks[k]);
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
  return EnterPlannedFrame(ctx, instruction, plan, watched);
}

// CallPlannedScalars' inputs, kInputs of them (a constant, so that the
// steps below are laid out once for each input, without a loop), none
// written '~': each, a real scalar, goes into the newest freed block of
// three cells, from the last input down, as EnterPlannedFrame puts it;
// input i's cell is the i-th of the kInputs cells below `from`, its
// descriptor the i-th above `f`. The list of recently freed blocks is
// walked down from `*recent`. False when an input is not a real scalar or
// the block looked at takes none: the list's blocks from `*recent` on are
// then the ones taken, for GiveBackRecentBlocks.
template <int32_t kInputs>
[[gnu::always_inline]] inline bool TakeScalarInputs(EngineContext* ctx, int32_t* f,
                                                    const int16_t* inputSlots, const Cell* from,
                                                    std::ptrdiff_t* recent) {
  using namespace frame_steps;
  constexpr int32_t kScalarBlock = 1 + kValueHeaderCells;
  Cell* const varBase = ctx->varBase;
  std::ptrdiff_t at = *recent;
  // Laid out in full: left to itself the compiler keeps the loop.
#pragma GCC unroll 8
  for (int32_t i = kInputs - 1; i >= 0; --i) {
    const int32_t* d = f + kDescriptorWords * i;
    if (!IsRealScalarDescriptor(d)) [[unlikely]] {
      *recent = at;
      return false;
    }
    // Each input has a slot (the plan has checked it).
    const std::ptrdiff_t target = inputSlots[i];
    // The slot word set before the look at the block: the slots lie above
    // the stack's top, where a refused call leaves nothing of its own.
    const int32_t block = ctx->varRecentFree[at - 1];
    f[kFrameHeaderWords + target] = block;
    Cell* to = varBase + block;
    auto* header = reinterpret_cast<uint32_t*>(to - 1);
    if (*header != uint32_t{kScalarBlock}) [[unlikely]] {
      // The block looked at was not taken.
      *recent = at;
      return false;
    }
    --at;
    *header = kScalarBlock | kBlockInUse;
    StoreWords(reinterpret_cast<int32_t*>(to), Words4{0, 1, 1, 0});
    to[kValueHeaderCells] = from[i - kInputs];
    // Stepped as it stands, so that no input's steps hold a register of
    // their own for the list's place (each saved one costs the call a push
    // and a pop).
    asm("" : "+r"(at));
  }
  *recent = at;
  return true;
}

// CallPlainById's commonest call apart: from a frame that watches no
// lines (the interpreter's slots know it), its plan compared in this
// round, every input a real double scalar with a slot of its own (a
// recursion, a loop's calls).
// It calls nothing and reads the context again where that is cheaper than
// holding a register. A null position, with nothing changed, for every
// other call: CallPlainById then decides from the start. A call taken
// sets `scalarSlots` to the slots its inputs went to, each then a real
// scalar of its own (see the interpreter's OwnedSlots::knownScalars).
//
// In line in the interpreter's call step: a call of its own would cost
// more (arguments, saved registers, the plan found again) than its body
// costs the interpreter's other steps, whose registers it leaves alone
// (the budget programs without calls count the same).
[[nodiscard, gnu::always_inline]] inline PlainEntry CallPlannedScalars(EngineContext* ctx,
                                                                  const int16_t* instruction,
                                                                  int32_t valuesStart,
                                                                  const PlainCallPlans* plans,
                                                                  uint64_t* scalarSlots) {
  using namespace frame_steps;
  const PlainCallPlan* plan = &plans->For(instruction);
  // Held as it is (see CallPlainById).
  asm("" : "+r"(plan));
  const int32_t a = instruction[2];
  {
    // The plan's words compared in this round, a caller in code whose
    // scope the plan was made for, the inputs above the caller's values,
    // room for the frame, no stop on entry, a freed block for each input.
    const int32_t descTop = ctx->descTop;
    const int32_t calling = ctx->currentFrame;
    const int32_t segment = ctx->codeSegment;
    if (plan->call != CallWords(instruction) || plan->checked != plans->round ||
        (segment != kSegmentCodeMemory && segment != kSegmentDataStack) || calling < 0 ||
        ctx->descBase[calling + kFrameLibrary] != plan->scope ||
        a * kDescriptorWords > descTop - valuesStart ||
        int64_t{descTop} + kPlainEntryRoom >= ctx->descCapacity ||
        ctx->stopOnEntryFunction != -1) [[unlikely]] {
      return {};
    }
    // A list short of blocks (a recursion's calls one after another) takes
    // back those its returns spilled.
    if (ctx->varRecentCount < a) [[unlikely]] {
      if (ctx->varSpillTop == 0 || RefillRecentFreeBlocks(ctx) < a) return {};
    }
  }
  // The values read again below rather than held: fewer registers are
  // saved than the loads cost.
  int32_t* const f = ctx->descBase + (ctx->descTop - kDescriptorWords * a);
  {
    // The slot words as EnterPlannedFrame sets them.
    constexpr Words4 kUnset = {-1, -1, -1, -1};
    int32_t* const slotWords = f + kFrameHeaderWords;
    StoreWords(slotWords, kUnset);
    StoreWords(slotWords + 4, kUnset);
    if (plan->unusual != 0) [[unlikely]] {
      // An input written '~', or a site whose inputs were not all real
      // scalars last time, is left to CallPlainById (the slot words lie
      // above the stack's top); past the first eight slots, the rest.
      if ((plan->unusual & (PlainCallPlan::kDroppedInput | PlainCallPlan::kArrayInput)) != 0) {
        return {};
      }
      const int32_t slotCount = plan->slotCount;
      for (int32_t s = 2; 4 * s < slotCount; ++s) {
        StoreWords(slotWords + 4 * s, kUnset);
        StepWithoutLibraryCall(s);
      }
    }
    // The inputs, in steps laid out for each count a plan takes.
    const int16_t* inputSlots = plan->code + kCodeBlockHeaderWords;
    const Cell* from = ctx->dataBase + ctx->dataUsed;
    // Word-sized, so that no step widens it.
    std::ptrdiff_t recent = ctx->varRecentCount;
    bool taken = false;
    static_assert(kMaxPlainValues == 7);
    // One input, the commonest count (a recursion's), without the jump
    // table's steps.
    if (a == 1) {
      taken = TakeScalarInputs<1>(ctx, f, inputSlots, from, &recent);
    } else {
      switch (a) {
        case 0: taken = true; break;
        case 2: taken = TakeScalarInputs<2>(ctx, f, inputSlots, from, &recent); break;
        case 3: taken = TakeScalarInputs<3>(ctx, f, inputSlots, from, &recent); break;
        case 4: taken = TakeScalarInputs<4>(ctx, f, inputSlots, from, &recent); break;
        case 5: taken = TakeScalarInputs<5>(ctx, f, inputSlots, from, &recent); break;
        case 6: taken = TakeScalarInputs<6>(ctx, f, inputSlots, from, &recent); break;
        case 7: taken = TakeScalarInputs<7>(ctx, f, inputSlots, from, &recent); break;
        default: break;  // more than a plan takes
      }
    }
    if (!taken) [[unlikely]] {
      GiveBackRecentBlocks(ctx, ctx->varBase, static_cast<int32_t>(recent));
      return {};
    }
    ctx->varRecentCount = static_cast<int32_t>(recent);
  }
  // Commit: the frame from the plan's header, the caller's position and
  // link, the caller's sandbox mark unless the block sets its own; the
  // function's first line marker passed.
  // The caller's words, set below, are not copied: the rest is five moves.
  static_assert(kFrameCallerSegment == 0 && kFrameCallerOffset == 1 && kFrameLink == 2);
  std::memcpy(f + 2, plan->frame + 2, sizeof plan->frame - 2 * sizeof(int32_t));
  // The caller's segment and offset in one word-pair store.
  static_assert(std::endian::native == std::endian::little);
  const int32_t segment = ctx->codeSegment;
  const char* segmentBase = reinterpret_cast<const char*>(ctx->codeBase);
  if (segment != kSegmentCodeMemory) [[unlikely]] {
    segmentBase = reinterpret_cast<const char*>(ctx->dataBase);
  }
  const int16_t* const next = instruction + WordsOf(kOpCallByFunctionId);
  const auto offset = static_cast<uint32_t>(reinterpret_cast<const char*>(next) - segmentBase);
  const uint64_t callerWords = static_cast<uint32_t>(segment) | uint64_t{offset} << 32;
  std::memcpy(f + kFrameCallerSegment, &callerWords, sizeof callerWords);
  const int32_t calling = ctx->currentFrame;
  // The input count read again rather than held through the inputs' loop.
  const int32_t frameStart = static_cast<int32_t>(f - ctx->descBase);
  f[kFrameLink] = frameStart - calling;
  if (plan->sandboxed < 0) f[kFrameSandboxed] = ctx->descBase[calling + kFrameSandboxed];
  const int32_t start = plan->unwatchedStart;
  ctx->dataUsed -= instruction[2];
  ctx->descTop = frameStart + kFrameHeaderWords + plan->slotCount;
  ctx->currentFrame = frameStart;
  ctx->codeSegment = kSegmentCodeMemory;
  ctx->codeOffset = 2 * start;
  ctx->nestedRun = 0;
  *scalarSlots = plan->inputSlots;
  return {ctx->codeBase + start, f};
}

// Whether the code at `pc` returns at once while nothing watches lines:
// line markers (whose line leaves with the frame), then a returnFromCall or
// a jump to one; a few markers are looked at, as compiled code puts them
// (an if's `end` line, then the function's).
[[gnu::always_inline]] inline bool ReturnsAtOnce(const int16_t* pc) {
  constexpr int32_t kMarker = FixedInstructionWords(kOpLineMarker);
  if (*pc == kOpLineMarker) pc += kMarker;
  if (*pc == kOpLineMarker) pc += kMarker;
  if (*pc == kOpJump) {
    pc += FixedInstructionWords(kOpJump) + pc[1];
    if (*pc == kOpLineMarker) pc += kMarker;
  }
  return *pc == kOpReturnFromCall;
}

// The store at `store` of the real scalar on top of the stack into the
// first slot of the current frame, unset, when the code returns at once
// after it, a plain call of this run laid the frame and no pending call
// waits: the frame returns with the value as its output
// (ReturnPlannedScalar) and the call's return point is given; null, with
// nothing changed, for every other store, which then runs as it stands.
// In line at the interpreter's two stores that look for it, as
// CallPlannedScalars is at its call. A store of a value the interpreter
// holds in a register comes here only when it is the first into slot 0
// and the code returns at once after it (the register pushed first): the
// look is made where the slot is found unset, which costs the other stores
// nothing, and such a store says so (kReturnsSeen) rather than have
// ReturnsAtOnce looked at twice.
template <bool kReturnsSeen = false>
[[gnu::always_inline]] inline const PlainReturnPoint* ReturnWithStoredOutput(EngineContext* ctx,
                                                                        const int16_t* store,
                                                                        PlainCallPlans* plans) {
  if (store[1] != 0 || ctx->pending.count > 0 ||
      (!kReturnsSeen && !ReturnsAtOnce(store + FixedInstructionWords(kOpStoreVar)))) {
    return nullptr;
  }
  const PlainReturnPoint* back = plans->ReturnPointOf(ctx->currentFrame);
  if (back == nullptr) return nullptr;
  return ReturnPlannedScalar(ctx) ? back : nullptr;
}

// The cells the stores at `stores`, the return point `back`'s position,
// put the outputs of the frame whose slots are `slots` into, one for each of its kOutputs
// outputs (a storeVar for each, output 1 first, as `[x, y] = f(...)`
// compiles), each a variable of the caller's own that holds a real scalar;
// the frame's outputs before the kHeld-th are real scalars in their slots.
// False when a store or a value is of any other kind.
template <int32_t kOutputs, int32_t kHeld>
[[gnu::always_inline]] inline bool OutputStoreTargets(const EngineContext* ctx, const int32_t* slots,
                                                      const PlainReturnPoint* back,
                                                      const int16_t* stores, Cell* (&to)[kOutputs]) {
  constexpr int32_t kStore = FixedInstructionWords(kOpStoreVar);
  const int32_t* const callerSlots = back->words;
  const auto callerCount =
      static_cast<uint32_t>(callerSlots[kFrameSlotCount - kFrameHeaderWords]);
  Cell* const varBase = ctx->varBase;
  constexpr uint64_t kRealScalar = uint64_t{1} << 32;
  // Laid out in full: left to itself the compiler keeps the loop.
#pragma GCC unroll 3
  for (int32_t j = 0; j < kOutputs; ++j) {
    const int16_t* store = stores + kStore * j;
    if (store[0] != kOpStoreVar || static_cast<uint32_t>(store[1]) >= callerCount) [[unlikely]] {
      return false;
    }
    if (j < kHeld && (slots[j] <= 0 || LoadWord64(varBase + slots[j]) != kRealScalar)) [[unlikely]] {
      return false;
    }
    const int32_t block = callerSlots[store[1]];
    if (block <= 0 || LoadWord64(varBase + block) != kRealScalar) [[unlikely]] return false;
    to[j] = varBase + block;
  }
  return true;
}

// The frame `f` (at descriptor word `frame`) left after its outputs went
// into the caller's variables (OutputStoreTargets): as CommitShortReturn
// leaves it, with no output on the stack, the blocks of its slots freed as
// the return frees them (the other slots' first, then the outputs' from
// the last; outputs from the kHeld-th on have none), and back->pc moved
// past the `stores`.
template <int32_t kOutputs, int32_t kHeld>
[[gnu::always_inline]] inline void LeaveAfterStoredOutputs(EngineContext* ctx, int32_t* f,
                                                           int32_t frame, int32_t slotCount,
                                                           PlainReturnPoint* back,
                                                           const int16_t* stores) {
  using namespace frame_steps;
  const int32_t* const slots = f + kFrameHeaderWords;
  Cell* const varBase = ctx->varBase;
  ctx->currentFrame = frame - f[kFrameLink];
  RestoreCallerPosition(ctx, f[kFrameCallerSegment], f[kFrameCallerOffset]);
  ctx->descTop = frame;
  int32_t recent =
      ReleaseSlotBlocksFrom(ctx, varBase, slots, kOutputs, slotCount, ctx->varRecentCount);
#pragma GCC unroll 3
  for (int32_t j = kHeld - 1; j >= 0; --j) {
    recent = ReleaseFrameBlock(ctx, varBase, slots[j], recent);
  }
  ctx->varRecentCount = recent;
  back->pc = stores + FixedInstructionWords(kOpStoreVar) * kOutputs;
}

// ShortReturnOfSome for a frame of kOutputs (2 or 3, a constant so that
// the steps are laid out once for each output) whose caller, at its return
// point `back`, stores each output at once into a variable of its own that
// holds a real scalar, each output a real scalar too (OutputStoreTargets):
// the outputs go straight into those variables' cells, as the stores would
// put them, and the frame's blocks are freed as the return frees them;
// back->pc then moves past the stores. Every other return is
// ShortReturnOfSome's: false when it does not take it.
template <int32_t kOutputs>
[[gnu::always_inline]] inline bool ReturnStoringOutputs(EngineContext* ctx, int32_t* f,
                                                        int32_t frame, int32_t slotCount,
                                                        PlainReturnPoint* back) {
  const int32_t* const slots = f + kFrameHeaderWords;
  const int16_t* const stores = back->pc;
  Cell* to[kOutputs];
  if (!OutputStoreTargets<kOutputs, kOutputs>(ctx, slots, back, stores, to)) [[unlikely]] {
    return frame_steps::ShortReturnOfSome(ctx, f, frame, kOutputs, slotCount);
  }
  // The outputs stored in the stores' order (a variable named twice keeps
  // the later one).
  Cell* const varBase = ctx->varBase;
#pragma GCC unroll 3
  for (int32_t j = 0; j < kOutputs; ++j) {
    to[j][kValueHeaderCells] = varBase[slots[j] + kValueHeaderCells];
  }
  LeaveAfterStoredOutputs<kOutputs, kOutputs>(ctx, f, frame, slotCount, back, stores);
  return true;
}

// ReturnStoringOutputs for `b` outputs, two or three.
[[gnu::noinline]] inline bool ReturnStoringSome(EngineContext* ctx, int32_t* f, int32_t frame,
                                                int32_t b, int32_t slotCount,
                                                PlainReturnPoint* back) {
  if (b == 2) return ReturnStoringOutputs<2>(ctx, f, frame, slotCount, back);
  return ReturnStoringOutputs<3>(ctx, f, frame, slotCount, back);
}

// ReturnWithLastOutput for a frame asked for kOutputs outputs (2 or 3, a
// constant so that the steps are laid out once for each), `back` its
// return point.
template <bool kStacked, int32_t kOutputs>
[[gnu::always_inline]] inline const PlainReturnPoint* ReturnWithLastOf(EngineContext* ctx,
                                                                      const int16_t* store,
                                                                      PlainReturnPoint* back,
                                                                      Cell value) {
  using namespace frame_steps;
  const int32_t frame = ctx->currentFrame;
  int32_t* const f = ctx->descBase + frame;
  const int32_t slotCount = f[kFrameSlotCount];
  constexpr int32_t kLast = kOutputs - 1;
  constexpr int32_t kAbove = kStacked ? 1 : 0;
  // ReturnPlannedFrameWith's checks as they would find the frame after the
  // store; the list's room as before the store.
  if (store[1] != kLast || kOutputs > slotCount || kOutputs > f[kFrameOutputSlots] ||
      ctx->descTop != frame + kFrameHeaderWords + slotCount + kDescriptorWords * kAbove ||
      ctx->dataUsed - kAbove >= ctx->dataCapacity - kOutputs ||
      !HasRecentRoomFor(ctx, slotCount) ||
      (ctx->hostErrorStashed | OpenListGapBlocks(ctx)) != 0) {
    return nullptr;
  }
  // ReturnStoringOutputs' stores after the call, the outputs before the
  // last already stored.
  const int32_t* const slots = f + kFrameHeaderWords;
  const int16_t* const stores = back->pc;
  Cell* to[kOutputs];
  if (!OutputStoreTargets<kOutputs, kLast>(ctx, slots, back, stores, to)) return nullptr;
  // As ReturnStoringOutputs: the outputs in the stores' order.
  Cell* const varBase = ctx->varBase;
#pragma GCC unroll 3
  for (int32_t j = 0; j < kLast; ++j) to[j][kValueHeaderCells] = varBase[slots[j] + kValueHeaderCells];
  to[kLast][kValueHeaderCells] = value;
  if constexpr (kStacked) ctx->dataUsed -= 1;
  LeaveAfterStoredOutputs<kOutputs, kLast>(ctx, f, frame, slotCount, back, stores);
  return back;
}

// The store at `store` of a real scalar's cell `value` into the last output
// slot of the current frame, still unset, when the code returns at once
// after it (the caller has looked: ReturnsAtOnce) and the return would be
// ReturnStoringOutputs': a plain call of this run laid the frame for two or
// three outputs, no pending call waits, and the caller stores each output
// at once into a variable of its own that holds a real scalar. The value
// goes straight into the caller's last variable, without a block in the
// frame, the other outputs as ReturnStoringOutputs puts them, and the
// frame's blocks are freed as it frees them; the return point is given, its
// pc past the stores. It must equal the store (StoreVarSlot) followed by the
// return (ReturnPlannedFrameTo): null, with nothing changed, for every
// store that return would not take so, which then runs as it stands.
// `kStacked`: the value is the stack's top, its only value above the
// frame's slots (a storeVar's), which leaves with the frame; else it is in
// a register of the interpreter and nothing lies above the slots.
template <bool kStacked>
[[gnu::noinline]] inline const PlainReturnPoint* ReturnWithLastOutput(EngineContext* ctx,
                                                                 const int16_t* store,
                                                                 PlainCallPlans* plans,
                                                                 Cell value) {
  PlainReturnPoint* const back = plans->ReturnPointOf(ctx->currentFrame);
  if (back == nullptr || ctx->pending.count > 0) return nullptr;
  const int32_t b = ctx->descBase[ctx->currentFrame + kFrameOutputsRequested];
  if (b == 2) return ReturnWithLastOf<kStacked, 2>(ctx, store, back, value);
  if (b == 3) return ReturnWithLastOf<kStacked, 3>(ctx, store, back, value);
  return nullptr;
}

// ReturnPlannedFrame for the frame of the newest of the `plans`' return
// points (ReturnPointOf found it), which is dropped after it: when
// ReturnStoringSome takes the stores after the call with the return, its
// pc moves past them. In line in the interpreter's return step; the
// returns of two or three outputs (ReturnStoringSome) are kept apart.
[[nodiscard, gnu::always_inline]] inline bool ReturnPlannedFrameTo(EngineContext* ctx,
                                                              PlainCallPlans* plans) {
  return ReturnPlannedFrameWith(
      ctx,
      [](EngineContext* c, int32_t* f, int32_t frame, int32_t slotCount) {
        return frame_steps::ShortReturn(c, f, frame, 1, slotCount);
      },
      [plans](EngineContext* c, int32_t* f, int32_t frame, int32_t b, int32_t slotCount) {
        return ReturnStoringSome(c, f, frame, b, slotCount, plans->newest);
      });
}

// CallPlainById without a run's plans: each call plans afresh.
[[nodiscard]] inline PlainEntry CallPlainById(EngineContext* ctx, const int16_t* instruction,
                                              int32_t valuesStart, bool watched = true) {
  PlainCallPlans plans;
  return CallPlainById(ctx, instruction, valuesStart, watched, &plans);
}

}  // namespace qel
