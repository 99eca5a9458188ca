// The rewind of a stopped instruction to its start.
#include "engine/value/instruction_start.h"

#include <cstring>

#include "engine/value/call_frames.h"
#include "engine/value/value_stack.h"

namespace qel {

namespace {

// A copy (see KeepInstructionOperands) holds the operands' cells, their
// descriptors and a header. Where the stack has room it takes a fixed area
// and copies of fixed sizes, a few vector moves rather than a loop or a
// call (every instruction of the slow path takes one); near the stack's
// end, an area of exact size.
inline constexpr int32_t kCopiedCells = static_cast<int32_t>(kKeptOperandCellsMost);
inline constexpr int32_t kCopiedWords = kKeptOperandsMost * kDescriptorWords;
static_assert(kCopiedWords % 2 == 0, "the descriptors fill whole cells");
// The small copy: up to two values of four cells in all.
inline constexpr int32_t kSmallCopiedCells = 4;
inline constexpr int32_t kSmallCopiedValues = 2;
inline constexpr int32_t kSmallCopiedWords = kSmallCopiedValues * kDescriptorWords;

inline constexpr int32_t kHeaderCells = kKeptHeaderCells;
inline constexpr int32_t kCopyAreaCells = kCopiedCells + kCopiedWords / 2 + kHeaderCells;
static_assert(kCopyAreaCells < (1 << kKeptOperandsShift));

// Where a copy of `total` cells holds the descriptors of its operands'
// `cells`: after the fixed room of the cells, or right after them in a
// copy of exact size (the two agree when the copy is as large as it gets).
int32_t DescriptorsAt(int32_t total, int32_t cells) {
  return total == kCopyAreaCells ? kCopiedCells : cells;
}

}  // namespace

int32_t KeepOperandsCopy(EngineContext* ctx, int32_t n) {
  const int32_t words = kDescriptorWords * n;
  if (n > kKeptOperandsMost || words > ctx->descTop) return 0;
  const int32_t* descriptors = ctx->descBase + ctx->descTop - words;
  int64_t cells = 0;
  for (int32_t i = 1; i < words; i += kDescriptorWords) cells += descriptors[i];
  if (cells > kCopiedCells) return 0;
  const int64_t room = int64_t{ctx->dataCapacity} - ctx->dataUsed;
  const Cell* values = ctx->dataBase + ctx->dataUsed - cells;
  int32_t total = kCopyAreaCells;
  Cell* area = nullptr;
  if (room > kCopiedCells + kCopyAreaCells && ctx->descTop - words + kCopiedWords <= ctx->descCapacity) {
    // Copies of fixed sizes, which read past the operands' end into the
    // stacks' free room (below the area): most operands are one or two
    // scalars, whose copy is the small one.
    area = ctx->dataBase + ctx->dataCapacity - total;
    if (cells <= kSmallCopiedCells && n <= kSmallCopiedValues) {
      std::memcpy(area, values, kSmallCopiedCells * sizeof(Cell));
      std::memcpy(area + kCopiedCells, descriptors, kSmallCopiedWords * sizeof(int32_t));
    } else if (cells <= 2 * kSmallCopiedCells && n <= 2 * kSmallCopiedValues) {
      std::memcpy(area, values, 2 * kSmallCopiedCells * sizeof(Cell));
      std::memcpy(area + kCopiedCells, descriptors, 2 * kSmallCopiedWords * sizeof(int32_t));
    } else {
      std::memcpy(area, values, kCopiedCells * sizeof(Cell));
      std::memcpy(area + kCopiedCells, descriptors, kCopiedWords * sizeof(int32_t));
    }
  } else {
    // A stack near its end, where growth is near: the copy takes only what
    // it holds, the descriptors right after the cells (DescriptorsAt).
    total = static_cast<int32_t>(cells) + (words + 1) / 2 + kHeaderCells;
    if (total + 1 >= room) return 0;
    area = ctx->dataBase + ctx->dataCapacity - total;
    std::memcpy(area, values, static_cast<size_t>(cells) * sizeof(Cell));
    std::memcpy(area + cells, descriptors, static_cast<size_t>(words) * sizeof(int32_t));
  }
  const KeptOperandsHeader header{ctx->keptOperandCells, static_cast<int32_t>(cells),
                                   ctx->descTop - words, ctx->currentFrame};
  std::memcpy(area + total - kHeaderCells, &header, sizeof header);
  ctx->dataCapacity -= total;
  ctx->keptOperandCells = total | n << kKeptOperandsShift;
  return ctx->keptOperandCells;
}

bool RestoreInstructionOperands(EngineContext* ctx, int32_t kept) {
  // Only the copy this instruction took: a move of the block may have
  // given its room back already (MakeInstancePointersRelative).
  if (kept <= 0 || ctx->keptOperandCells != kept) return false;
  const int32_t total = KeptCells(kept);
  const Cell* area = ctx->dataBase + ctx->dataCapacity;
  KeptOperandsHeader header{};
  std::memcpy(&header, area + total - kHeaderCells, sizeof header);
  ctx->dataCapacity += total;
  ctx->keptOperandCells = header.previousCells;
  if (header.frame != ctx->currentFrame || ctx->descTop < header.base) return false;
  // The instruction's leavings go; the room the operands took is there
  // again, below the area just given back.
  const int32_t n = KeptOperands(kept);
  DropValuesSince(ctx, header.base);
  std::memmove(ctx->dataBase + ctx->dataUsed, area, static_cast<size_t>(header.cells) * sizeof(Cell));
  std::memcpy(ctx->descBase + ctx->descTop, area + DescriptorsAt(total, header.cells),
              static_cast<size_t>(kDescriptorWords * n) * sizeof(int32_t));
  ctx->dataUsed += header.cells;
  ctx->descTop += kDescriptorWords * n;
  return true;
}

namespace {

// InstructionCanRunAgain, were the stack to end at `top` in `frame`.
bool CanRunAgainFrom(const EngineContext* ctx, int32_t frame, int32_t top) {
  if (ctx->instructionFrame == kNoInstructionStart || ctx->instructionFrame != frame) return false;
  if (top >= ctx->instructionTop) return true;
  // The copy is taken as the instruction starts, of its top operands.
  return ctx->keptOperandCells > 0 &&
         top >= ctx->instructionTop - kDescriptorWords * KeptOperands(ctx->keptOperandCells);
}

}  // namespace

bool InstructionCanRunAgain(const EngineContext* ctx) {
  return CanRunAgainFrom(ctx, ctx->currentFrame, ctx->descTop);
}

bool TextOfInstructionCanRunAgain(const EngineContext* ctx) {
  // The text's frame begins where the stack ended when it was entered.
  const int32_t frame = ctx->currentFrame;
  return frame >= 0 && !IsBaseFrame(ctx, frame) &&
         CanRunAgainFrom(ctx, PreviousFrame(ctx, frame), frame);
}

bool RewindToInstructionStart(EngineContext* ctx) {
  if (ctx->instructionFrame == kNoInstructionStart || ctx->instructionFrame != ctx->currentFrame) {
    return true;
  }
  if (ctx->descTop < ctx->instructionTop) return false;
  DropValuesSince(ctx, ctx->instructionTop);
  return true;
}

}  // namespace qel
