// Where the running instruction started, and the rewind to it: a run that
// stops for the host to grow the block runs the stopped instruction again,
// and that second run must find the stack as the first one did, whatever
// the instruction (or the built-in it called) pushed before it asked for
// the room it did not get. The contract built-ins follow for it is in
// growth_retry.h.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/value/engine_context.h"

namespace qel {

// instructionFrame when no instruction start is noted.
inline constexpr int32_t kNoInstructionStart = -2;

// Notes that an instruction starts: the interpreter calls it before every
// instruction of its general path, and a library function's re-entry
// before it enters the function again (the return that led there had a
// frame that is gone by then).
inline void NoteInstructionStart(EngineContext* ctx) {
  ctx->instructionTop = ctx->descTop;
  ctx->instructionFrame = ctx->currentFrame;
  if (ctx->requestsToRefusal > 0) [[unlikely]] NoteRefusalHighWater(ctx);
}

// Forgets the noted start and any re-entry waiting to run again: the run
// it belonged to ended, or its frames were unwound.
inline void ForgetInstructionStart(EngineContext* ctx) {
  ctx->instructionFrame = kNoInstructionStart;
  ctx->reentryResults = 0;
}

// True when the running instruction would run again on the values it
// started with, were the run to stop for growth now: its start is noted,
// its frame is current and nothing below its start has gone, or its kept
// operands could take the place of what went (KeepInstructionOperands).
bool InstructionCanRunAgain(const EngineContext* ctx);
// The same for an instruction that compiles a text in a frame of its own,
// the current one, entered on top of its frame (eval): a compile that fails
// leaves that frame, and the instruction then runs again as above.
bool TextOfInstructionCanRunAgain(const EngineContext* ctx);

// The operands of an instruction (the top `n` values), kept as they came
// while it runs when they are few and small (kKeptOperandsMost,
// kKeptOperandCellsMost), as most are: a scalar, a short text, an option.
// An instruction or built-in that took them in, or changed them in place,
// before it asked for room it did not get then runs again on them as they
// came (EndInstructionOperands). The copy lies at the data stack's far
// end, beyond its capacity, until the instruction ends; the copies of
// instructions of nested runs stack there. No copy is taken when the stack
// lacks the room, nor of larger operands: those a built-in leaves as they
// came until its last request for room. Returns the cells the copy takes
// (0: none), which EndInstructionOperands is given.
inline constexpr int32_t kKeptOperandsMost = 8;
inline constexpr int64_t kKeptOperandCellsMost = 32;
[[nodiscard]] int32_t KeepOperandsCopy(EngineContext* ctx, int32_t n);
[[nodiscard]] inline int32_t KeepInstructionOperands(EngineContext* ctx, int32_t n) {
  return n > 0 ? KeepOperandsCopy(ctx, n) : 0;
}
// The last cells of a copy: the copy that was kept before it (nested
// runs), the operands' cells, and the descriptor word where the first of
// them began and the frame then.
struct KeptOperandsHeader {
  int32_t previousCells;
  int32_t cells;
  int32_t base;
  int32_t frame;
};
inline constexpr int32_t kKeptHeaderCells = sizeof(KeptOperandsHeader) / sizeof(Cell);
static_assert(sizeof(KeptOperandsHeader) == 2 * sizeof(Cell));
// EngineContext::keptOperandCells: the cells of the copy and its operands.
inline constexpr int32_t kKeptOperandsShift = 16;
inline int32_t KeptCells(int32_t kept) { return kept & ((1 << kKeptOperandsShift) - 1); }
inline int32_t KeptOperands(int32_t kept) { return kept >> kKeptOperandsShift; }

// EndInstructionOperands with `restore`.
bool RestoreInstructionOperands(EngineContext* ctx, int32_t kept);
// Ends the copy KeepInstructionOperands took (`kept` cells; 0: none). With
// `restore` (the run stops for growth on the instruction) the operands
// stand again as they came, in place of whatever the instruction left from
// their place up; false, the stack as it is, when values below them went.
// The room goes back: without `restore`, as every instruction that ran
// ends, that is all, done here.
inline bool EndInstructionOperands(EngineContext* ctx, int32_t kept, bool restore) {
  if (restore) return RestoreInstructionOperands(ctx, kept);
  // Only the copy this instruction took: a move of the block may have
  // given its room back already (MakeInstancePointersRelative).
  if (kept <= 0 || ctx->keptOperandCells != kept) return true;
  const int32_t total = KeptCells(kept);
  int32_t previous = 0;  // the header's first word
  std::memcpy(&previous, ctx->dataBase + ctx->dataCapacity + total - kKeptHeaderCells, sizeof previous);
  ctx->dataCapacity += total;
  ctx->keptOperandCells = previous;
  return true;
}

// Puts the stack back as the stopped instruction found it, before it runs
// again: the values it pushed since its start go. False when that cannot
// be done: the instruction took values from below its start, which only a
// copy would give back (the run must then report the failure rather than
// run the instruction again on the wrong values). An instruction that
// entered or left a frame (a call, a return) restores what it changed
// itself, and no start is noted outside the interpreter's runs: both are
// left as they are.
[[nodiscard]] bool RewindToInstructionStart(EngineContext* ctx);

}  // namespace qel
