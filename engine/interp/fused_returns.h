// A function's output stored just before its return, taken together with
// the return: the store of output 1 into its unset slot goes out as the
// output without a block of its own (ReturnWithStoredOutput), the last of
// two or three outputs straight into the caller's variable
// (ReturnWithLastOutput), and a return whose caller stores each output at
// once into a variable of its own puts them there (ReturnStoringSome, by
// way of ReturnPlannedFrameTo). Each must equal the store (StoreVarSlot)
// followed by the return (ReturnFromFunction); the interpreter's row of
// each names those two general paths.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/interp/plain_call_plans.h"
#include "engine/interp/plain_frames.h"
#include "engine/value/call_frames.h"

namespace qel {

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
// and the code returns at once after it: the look is made where the slot
// is found unset, which costs the other stores nothing, and such a store
// says so (kReturnsSeen) rather than have ReturnsAtOnce, its slot and
// whether that is unset looked at twice.
// Its value is not pushed (kHeld): the return hands it to the caller's
// register run (see ReturnPlannedScalar). `known` are the slots of the
// frame known to hold a real scalar of its own (OwnedSlots::knownScalars).
template <bool kReturnsSeen = false, bool kHeld = false>
[[gnu::always_inline]] inline const PlainReturnPoint* ReturnWithStoredOutput(EngineContext* ctx,
                                                                        const int16_t* store,
                                                                        PlainCallPlans* plans,
                                                                        uint64_t known) {
  if ((!kReturnsSeen && store[1] != 0) ||
      (!kReturnsSeen && !ReturnsAtOnce(store + FixedInstructionWords(kOpStoreVar)))) {
    return nullptr;
  }
  // A return point found tells that no pending call waits (see
  // PlainCallPlans::ReturnPointOf).
  const PlainReturnPoint* back = plans->ReturnPointOf(ctx->currentFrame);
  if (back == nullptr) [[unlikely]] {
    back = plans->PointPastNoted(ctx, ctx->currentFrame);
    if (back == nullptr) return nullptr;
  }
  const bool left = ReturnPlannedScalar<kHeld, kReturnsSeen>(
      ctx, back->scalarTop, back->trailingInputs, known, &plans->kept);
  return left ? back : nullptr;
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
// the last; outputs from the kHeld-th on have none; the other slots'
// blocks kept in `kept` as far as it takes them), and back->pc moved past
// the `stores`.
template <int32_t kOutputs, int32_t kHeld>
[[gnu::always_inline]] inline void LeaveAfterStoredOutputs(EngineContext* ctx, int32_t* f,
                                                           int32_t frame, int32_t slotCount,
                                                           PlainReturnPoint* back,
                                                           const int16_t* stores,
                                                           KeptScalarBlocks* kept) {
  using namespace frame_steps;
  const int32_t* const slots = f + kFrameHeaderWords;
  Cell* const varBase = ctx->varBase;
  ctx->currentFrame = frame - f[kFrameLink];
  RestoreCallerPosition(ctx, f[kFrameCallerSegment], f[kFrameCallerOffset]);
  ctx->descTop = frame;
  int32_t recent = KeepFrameBlocks(ctx, varBase, f, kOutputs, slotCount, kept, ctx->varRecentCount);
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
                                                        PlainReturnPoint* back,
                                                        KeptScalarBlocks* kept) {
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
  LeaveAfterStoredOutputs<kOutputs, kOutputs>(ctx, f, frame, slotCount, back, stores, kept);
  return true;
}

// ReturnStoringOutputs for `b` outputs, two or three.
[[gnu::noinline]] inline bool ReturnStoringSome(EngineContext* ctx, int32_t* f, int32_t frame,
                                                int32_t b, int32_t slotCount,
                                                PlainReturnPoint* back, KeptScalarBlocks* kept) {
  if (b == 2) return ReturnStoringOutputs<2>(ctx, f, frame, slotCount, back, kept);
  return ReturnStoringOutputs<3>(ctx, f, frame, slotCount, back, kept);
}

// ReturnWithLastOutput for a frame asked for kOutputs outputs (2 or 3, a
// constant so that the steps are laid out once for each), `back` its
// return point.
template <bool kStacked, int32_t kOutputs>
[[gnu::always_inline]] inline const PlainReturnPoint* ReturnWithLastOf(EngineContext* ctx,
                                                                      const int16_t* store,
                                                                      PlainReturnPoint* back,
                                                                      Cell value,
                                                                      KeptScalarBlocks* kept) {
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
  LeaveAfterStoredOutputs<kOutputs, kLast>(ctx, f, frame, slotCount, back, stores, kept);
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
  PlainReturnPoint* back = plans->ReturnPointOf(ctx->currentFrame);
  if (back == nullptr) back = plans->PointPastNoted(ctx, ctx->currentFrame);
  // A return point found tells that no pending call waits (see
  // PlainCallPlans::ReturnPointOf).
  if (back == nullptr) return nullptr;
  const int32_t b = ctx->descBase[ctx->currentFrame + kFrameOutputsRequested];
  if (b == 2) return ReturnWithLastOf<kStacked, 2>(ctx, store, back, value, &plans->kept);
  if (b == 3) return ReturnWithLastOf<kStacked, 3>(ctx, store, back, value, &plans->kept);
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
      [plans](EngineContext* c, int32_t* f, int32_t frame, int32_t slotCount) {
        return frame_steps::ShortReturn(c, f, frame, 1, slotCount, &plans->kept);
      },
      [plans](EngineContext* c, int32_t* f, int32_t frame, int32_t b, int32_t slotCount) {
        return ReturnStoringSome(c, f, frame, b, slotCount, plans->newest, &plans->kept);
      });
}

}  // namespace qel
