// The steps that RunBytecode's in-line paths share across its dispatch
// states (see interpreter.cpp): the slots of the frame that owns the
// running code's variables, the scalar sources (pushes and loads of real
// double scalars), pushes and tests of scalars on the stacks, the range
// loop's step and the library's scalar division. Each is written once; a
// step that stands in for a general function names it and takes exactly
// what that function takes the same way, or leaves everything unchanged.
// The paths of RunBytecode keep only where their operands come from and
// where failure goes.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/interp/abort_polling.h"
#include "engine/interp/calls.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/profiler.h"
#include "engine/value/call_frames.h"
#include "engine/value/debugger.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_tasks.h"
#include "engine/value/frame_steps.h"
#include "engine/value/library_registry.h"
#include "engine/value/value_model.h"
#include "engine/value/variable_memory.h"

namespace qel {

// Every operator and unary minus is one word: the operator stamps step
// past it by kOperatorWords, and a conditional jump that takes a
// comparison's truth lies right after it.
inline constexpr int32_t kOperatorWords = 1;

// The operand's four words hold the double's bits from the lowest 16 up,
// which on a little-endian machine is the double's own byte order.
inline double ReadDoubleOperand(const int16_t* words) {
  static_assert(std::endian::native == std::endian::little);
  double x;
  std::memcpy(&x, words, 8);
  return x;
}

// Two code words as one: the first in the low half.
inline uint32_t FirstTwoWords(const int16_t* words) {
  static_assert(std::endian::native == std::endian::little);
  uint32_t x;
  std::memcpy(&x, words, 4);
  return x;
}

inline uint32_t ReadWord32(const int16_t* words) {
  return static_cast<uint32_t>(static_cast<uint16_t>(words[0])) |
         static_cast<uint32_t>(static_cast<uint16_t>(words[1])) << 16;
}

// The jump target of an instruction whose offset word is at `offsetWord`.
inline const int16_t* JumpTarget(const int16_t* offsetWord) { return offsetWord + 1 + *offsetWord; }

// The step of a double range loop (loopStepRange) on its packed range,
// whose descriptor `d` is on top, in the forms CountDoubleRange makes:
// [start, last] for whole steps of 1, [start, step, count] otherwise. True
// for those forms: *more tells whether a value is left, and then *value is
// that value and the range moves on as ForLoopStepRange moves it. False
// for any other value on top (the slow path's step).
inline bool TakeRangeStep(EngineContext* ctx, const int32_t* d, double* value, bool* more) {
  // The first two words, {0, 2} or {0, 3}, read as one 64-bit word
  // (little-endian) as IsRealScalarDescriptor reads them: one compare each.
  uint64_t head = 0;
  std::memcpy(&head, d, 8);
  if (head == uint64_t{2} << 32 && d[2] == 2 && ctx->dataUsed >= 2) {
    Cell* r = ctx->dataBase + ctx->dataUsed - 2;
    *value = CellDouble(r);
    *more = *value <= CellDouble(r + 1);
    if (*more) SetCellDouble(r, *value + 1.0);
    return true;
  }
  if (head == uint64_t{3} << 32 && d[2] == 3 && ctx->dataUsed >= 3) {
    Cell* r = ctx->dataBase + ctx->dataUsed - 3;
    *value = CellDouble(r);
    *more = CellDouble(r + 2) >= 1.0;
    if (*more) {
      SetCellDouble(r, *value + CellDouble(r + 1));
      SetCellDouble(r + 2, CellDouble(r + 2) - 1.0);
    }
    return true;
  }
  return false;
}

inline constexpr int32_t kScalarDescriptor[3] = {0, 1, 1};  // a real double scalar

// Pushes the real scalar x where the caller knows the room is there.
[[gnu::always_inline]] inline void PushScalarUnchecked(EngineContext* ctx, double x) {
  int32_t* d = ctx->descBase + ctx->descTop;
  d[0] = kScalarDescriptor[0];
  d[1] = kScalarDescriptor[1];
  d[2] = kScalarDescriptor[2];
  ctx->descTop += kDescriptorWords;
  SetCellDouble(ctx->dataBase + ctx->dataUsed, x);
  ctx->dataUsed += 1;
}

// Pushes a 1 x n typed row of `cells` cells, its header written and its
// last cell zero, and gives its data for the caller to fill (the elements
// after the header); null without room, for the instruction's slow path.
inline Cell* PushTypedRow(EngineContext* ctx, int32_t blockClass, int32_t type, int32_t n,
                          int32_t cells) {
  if (ctx->descTop + kDescriptorWords >= ctx->descCapacity || ctx->dataUsed + cells >= ctx->dataCapacity) {
    return nullptr;
  }
  Cell* p = ctx->dataBase + ctx->dataUsed;
  auto* header = reinterpret_cast<int32_t*>(p);
  header[0] = type;
  header[1] = 2;
  header[2] = 1;
  header[3] = n;
  p[cells - 1] = 0;
  ctx->dataUsed += cells;
  int32_t* d = ctx->descBase + ctx->descTop;
  d[0] = kKindTypedBlock;
  d[1] = cells;
  d[2] = blockClass;
  ctx->descTop += kDescriptorWords;
  return p;
}

// A 1 x 1 logical, laid out as every logical scalar (see below).
inline bool PushLogicalUnchecked(EngineContext* ctx, bool value) {
  Cell* p = PushTypedRow(ctx, kClassLogical, kUint8, 1, 3);
  if (p == nullptr) return false;
  p[2] = value ? 1 : 0;
  return true;
}

// `valuesStart`: where the current frame's values begin; an instruction
// takes only values of its own frame.
inline bool TopTwoAreScalars(const EngineContext* ctx, int32_t valuesStart) {
  if (ctx->descTop - valuesStart < 2 * kDescriptorWords || ctx->dataUsed < 2) return false;
  const int32_t* d = ctx->descBase + ctx->descTop - 2 * kDescriptorWords;
  return IsRealScalarDescriptor(d) && IsRealScalarDescriptor(d + kDescriptorWords);
}

// Replaces the two scalars on top by a 1 x 1 logical, laid out as every
// logical scalar: header {uint8, 2 dims, 1, 1}, then the byte in a zeroed
// cell. False (nothing changed) when the data stack lacks the cell.
inline bool ReplaceTopTwoByLogical(EngineContext* ctx, bool value) {
  const int32_t used = ctx->dataUsed - 2;
  if (used + 3 >= ctx->dataCapacity) return false;
  WriteLogicalScalar(ctx->dataBase + used, value ? 1 : 0);
  ctx->dataUsed = used + 3;
  ctx->descTop -= kDescriptorWords;
  int32_t* d = ctx->descBase + ctx->descTop - kDescriptorWords;
  d[0] = kKindTypedBlock;
  d[1] = 3;
  d[2] = kClassLogical;
  return true;
}

// The truth of a real scalar or logical scalar on top, popped; false when
// the top is another value (the caller takes the general path).
inline bool PopSimpleTruth(EngineContext* ctx, bool* truth) {
  const int32_t* d = ctx->descBase + ctx->descTop - kDescriptorWords;
  if (IsRealScalarDescriptor(d)) {
    // NaN counts as true in conditions.
    *truth = CellDouble(ctx->dataBase + ctx->dataUsed - 1) != 0.0;
    ctx->dataUsed -= 1;
    ctx->descTop -= kDescriptorWords;
    return true;
  }
  if (d[0] == kKindTypedBlock && d[1] == 3 && d[2] == kClassLogical) {
    const Cell* p = ctx->dataBase + ctx->dataUsed - 3;
    const auto* header = reinterpret_cast<const int32_t*>(p);
    if (header[1] != 2 || header[2] != 1 || header[3] != 1) return false;
    *truth = reinterpret_cast<const uint8_t*>(p + 2)[0] != 0;
    ctx->dataUsed -= 3;
    ctx->descTop -= kDescriptorWords;
    return true;
  }
  return false;
}

// A real scalar raised to a real scalar power, as the matrix power gives
// it, when the result is real; false when it is complex (a negative base
// with a non-integer exponent), left to the general path.
inline bool RealScalarPower(double a, double b, double* x) {
  if (b == 2.0) {
    *x = a * a;
  } else if (a >= 0) {
    *x = std::pow(a, b);
  } else if (std::floor(b + 0.5) == b) {
    *x = std::pow(std::fabs(a), b);
    if (std::fmod(std::fabs(b), 2.0) == 1.0) *x = -*x;
  } else {
    return false;
  }
  return true;
}

// horzcat n (n >= 2) of real double rows, none empty, the top n values of
// this frame (`valuesStart` as for TopTwoAreScalars): their elements lie one
// after the other on the data stack already, in the order of the row they
// make, so one descriptor {0, total, total} over them is the row that
// ConcatenateValues joins (JoinPlainRows) and pushes in their place. False,
// nothing changed, for any other operands (the general path's case: other
// classes, columns, matrices, empties, value sequences, an append's
// reference).
inline bool JoinRowsInPlace(EngineContext* ctx, int32_t valuesStart, int32_t n) {
  if (n < 2 || ctx->descTop - valuesStart < n * kDescriptorWords) return false;
  int32_t* first = ctx->descBase + ctx->descTop - n * kDescriptorWords;
  int64_t total = 0;
  for (const int32_t* d = first; d < ctx->descBase + ctx->descTop; d += kDescriptorWords) {
    // A plain real row: no kind bits (nor a loop's count), its columns
    // all its cells.
    if (d[0] != 0 || d[1] < 1 || d[2] != d[1]) return false;
    total += d[1];
  }
  if (total > ctx->dataUsed) return false;
  first[1] = static_cast<int32_t>(total);
  first[2] = static_cast<int32_t>(total);
  ctx->descTop -= (n - 1) * kDescriptorWords;
  return true;
}

// The most elements an operand of the in-line element-wise operators holds
// (see ReadSmallOperands). Above it the slow path's store of the result
// straight into the variable's block (TakeArrayOperator) saves more than
// the dispatch to it costs.
inline constexpr int32_t kSmallOperandCells = 16;

// The two top values of this frame as an element-wise operator takes them
// in line: real double matrices of 1 to kSmallOperandCells elements, of
// one shape, or a scalar beside a matrix (two scalars are the scalar
// paths'). `left` holds the first operand's cells, the second's right after
// them; the result has `cells` elements and `cols` columns, the shape of
// the operand that is not a scalar.
struct SmallOperands {
  Cell* left;
  int32_t leftCells;
  int32_t rightCells;
  int32_t cells;
  int32_t cols;
};

// False, for the general path, for any other operands: other classes,
// complex, empty, of other shapes, or more elements; and while engine tasks
// exist, so that the replay test's general run, which keeps a task
// waiting, compares the operators with their general paths.
inline bool ReadSmallOperands(const EngineContext* ctx, int32_t valuesStart, SmallOperands* s) {
  if (ctx->descTop - valuesStart < 2 * kDescriptorWords || HasEngineTasks(ctx)) return false;
  const int32_t* l = ctx->descBase + ctx->descTop - 2 * kDescriptorWords;
  const int32_t* r = l + kDescriptorWords;
  if (l[0] != 0 || r[0] != 0 || l[2] < 1 || r[2] < 1) return false;
  if (static_cast<uint32_t>(l[1] - 1) >= kSmallOperandCells ||
      static_cast<uint32_t>(r[1] - 1) >= kSmallOperandCells) {
    return false;
  }
  if (l[1] != 1 && r[1] != 1 && (l[1] != r[1] || l[2] != r[2])) return false;
  if (l[1] == 1 && r[1] == 1) return false;
  if (ctx->dataUsed < l[1] + r[1]) return false;
  const int32_t* shape = l[1] == 1 ? r : l;
  *s = {ctx->dataBase + ctx->dataUsed - l[1] - r[1], l[1], r[1], shape[1], shape[2]};
  return true;
}

// The element-wise result of two SmallOperands, each of its elements set
// by result(a, b) from the operands' elements at its place (a scalar's one
// element everywhere), written over the first operand, the second gone:
// one value where the first began. A scalar is read before anything is
// written; where the left one is a scalar, the result's element i lies
// over the right one's element i - 1, already read.
template <typename Result>
[[gnu::always_inline]] inline void ReplaceBySmallResult(EngineContext* ctx, const SmallOperands& s,
                                                        Result result) {
  Cell* out = s.left;
  const Cell* right = s.left + s.leftCells;
  if (s.leftCells == s.rightCells) {
    for (int32_t i = 0; i < s.cells; ++i) SetCellDouble(out + i, result(CellDouble(out + i), CellDouble(right + i)));
  } else if (s.leftCells == 1) {
    const double a = CellDouble(s.left);
    for (int32_t i = 0; i < s.cells; ++i) SetCellDouble(out + i, result(a, CellDouble(right + i)));
  } else {
    const double b = CellDouble(right);
    for (int32_t i = 0; i < s.cells; ++i) SetCellDouble(out + i, result(CellDouble(out + i), b));
  }
  ctx->dataUsed = static_cast<int32_t>(out - ctx->dataBase) + s.cells;
  ctx->descTop -= kDescriptorWords;
  int32_t* d = ctx->descBase + ctx->descTop - kDescriptorWords;
  d[0] = 0;
  d[1] = s.cells;
  d[2] = s.cols;
}

// The element-wise comparison of two SmallOperands, truth(a, b) for each
// element as above, as the logical array of the result's shape that the
// relational operators give (header {uint8, 2 dims, rows, cols}, a byte an
// element, the last cell's spare bytes zero) over the first operand, the
// second gone. It takes no more cells than the two operands.
template <typename Truth>
[[gnu::always_inline]] inline void ReplaceBySmallTruths(EngineContext* ctx, const SmallOperands& s,
                                                        Truth truth) {
  uint8_t bytes[kSmallOperandCells];
  const Cell* right = s.left + s.leftCells;
  for (int32_t i = 0; i < s.cells; ++i) {
    const double a = CellDouble(s.left + (s.leftCells == 1 ? 0 : i));
    const double b = CellDouble(right + (s.rightCells == 1 ? 0 : i));
    bytes[i] = truth(a, b) ? 1 : 0;
  }
  const auto dataCells = static_cast<int32_t>(ElementDataCells(s.cells, kUint8));
  const int32_t cells = ArrayHeaderCells(2) + dataCells;
  static_assert(ArrayHeaderCells(2) + (kSmallOperandCells + 7) / 8 <= kSmallOperandCells + 1);
  Cell* p = s.left;
  auto* header = reinterpret_cast<int32_t*>(p);
  header[0] = kUint8;
  header[1] = 2;
  header[2] = s.cells / s.cols;
  header[3] = s.cols;
  for (int32_t c = 0; c < dataCells; ++c) p[ArrayHeaderCells(2) + c] = 0;
  std::memcpy(p + ArrayHeaderCells(2), bytes, static_cast<size_t>(s.cells));
  ctx->dataUsed = static_cast<int32_t>(p - ctx->dataBase) + cells;
  ctx->descTop -= kDescriptorWords;
  int32_t* d = ctx->descBase + ctx->descTop - kDescriptorWords;
  d[0] = kKindTypedBlock;
  d[1] = cells;
  d[2] = kClassLogical;
}

// pushText8 of n >= 1 bytes: the 1 x n char row PushByteString makes (its
// header, each byte a code unit, the last cell's spare units zero). False
// without room: the slow path then reports.
inline bool PushTextRow(EngineContext* ctx, const int16_t* op) {
  const int32_t n = op[1];
  const auto cells = static_cast<int32_t>(ArrayHeaderCells(2) + ElementDataCells(n, kUint16));
  Cell* p = PushTypedRow(ctx, kClassChar, kUint16, n, cells);
  if (p == nullptr) return false;
  auto* units = reinterpret_cast<uint16_t*>(p + ArrayHeaderCells(2));
  const auto* bytes = reinterpret_cast<const uint8_t*>(op + 2);
  for (int32_t i = 0; i < n; ++i) units[i] = bytes[i];
  return true;
}

// The division a library instruction carries out on two real double
// scalars when it is the "!lapack" library's mrdivide ('/') or mldivide
// ('\\'): these shadow the core operators and divide scalars element-wise,
// each quotient correctly rounded. 0 for every other instruction.
inline int32_t LibraryScalarDivision(const EngineContext* ctx, const int16_t* op) {
  int32_t table = 0;
  const LibraryFunctionRecord* record = nullptr;
  if (ctx->libraryCount == 0 ||
      !FindLibraryRecord(ctx, static_cast<uint16_t>(op[0]) - kFirstLibraryOpcode, &table, &record) ||
      record->classKey != 0) {
    return 0;
  }
  if (std::strncmp(ctx->libraryList[table].records[0].name, "!lapack", kLibraryNameSize) != 0) return 0;
  if (std::strncmp(record->name, "mrdivide", kLibraryNameSize) == 0) return '/';
  if (std::strncmp(record->name, "mldivide", kLibraryNameSize) == 0) return '\\';
  return 0;
}

// The library instruction that RunBytecode looked at last and the scalar
// division it carries out, remembered until an instruction of the slow
// path (which may load or free libraries).
struct LibraryDivision {
  int16_t opcode = 0;  // 0, never a library opcode: none looked at
  int32_t kind = 0;    // LibraryScalarDivision's answer
  // The instruction's first two words when it divides two operands
  // ({opcode, 2}), else 0, one for each division: one compare finds a
  // register run's division and which one it is.
  uint32_t words = 0;
  uint32_t leftWords = 0;
};

// Looks at the library instruction `op` unless it is the one looked at
// last.
[[gnu::always_inline]] inline void LookAtLibraryInstruction(const EngineContext* ctx, const int16_t* op,
                                                            LibraryDivision* division) {
  if (op[0] == division->opcode) return;
  division->opcode = op[0];
  division->kind = LibraryScalarDivision(ctx, op);
  const uint32_t words = static_cast<uint32_t>(static_cast<uint16_t>(op[0])) | 2u << 16;
  division->words = division->kind == '/' ? words : 0;
  division->leftWords = division->kind == '\\' ? words : 0;
}

// The library division's quotient in line, where the library instruction
// at `at`, one output wanted, is the division looked at (see
// LookAtLibraryInstruction) of the real scalars `a` (its first operand)
// and `b`: *x as CallLibraryInstruction's mrdivide or mldivide gives it.
// False for any other instruction.
[[gnu::always_inline]] inline bool LibraryScalarQuotient(const int16_t* at, const LibraryDivision& division,
                                                         double a, double b, double* x) {
  if (at[2] != 1) return false;
  const uint32_t words = FirstTwoWords(at);
  if (words == division.words) {
    *x = a / b;
    return true;
  }
  if (words == division.leftWords) [[unlikely]] {
    *x = b / a;
    return true;
  }
  return false;
}

// The slot words of the frame that owns the running code's variables; the
// fast paths index them directly, below their count (see OwnedSlotCount).
// Also where the current frame's values begin: the fast paths take no
// value below it. Found again whenever a frame may have been entered or
// left, and after every instruction of the slow path, poll and task
// switch; so it also carries two facts that only those change: whether
// engine tasks exist (every inline instruction then ends at the slice
// check) and whether line markers must look at stepping, breakpoints and
// the profiler.
struct OwnedSlots {
  // The words follow the owning frame's header, whose slot count is read
  // where it lies: a compare takes it from memory at no cost, and the main
  // loop keeps one value fewer in registers.
  int32_t* words;
  int32_t valuesStart;
  bool tasks;
  bool watchLines;
  // The word a line marker passed without a dispatch starts with:
  // lineMarker while nothing watches lines, else one no instruction starts
  // with (every marker is then dispatched). One compare finds such a
  // marker.
  int16_t passedMarker;
  // A scalar fits while descTop < descLimit and dataUsed < dataLimit: the
  // capacities change only with the region set (a task switch) or when the
  // run has stopped for the host to grow the block.
  int32_t descLimit;
  int32_t dataLimit;
  // Two scalars fit while descTop < chainDescLimit (and dataUsed <
  // dataLimit - 1); below every descTop when engine tasks exist: a register
  // run starts only while descTop is under it (one test for both).
  int32_t chainDescLimit;
  // The slots below kKnownScalarSlots known to hold a real scalar of their
  // own, a bit each: a load that finds one sets its bit, and a load of a
  // slot whose bit is set reads its cell without a look at the slot's count,
  // word or header. A bit never claims more than the slot holds: the set is
  // empty whenever the slots are found again (after the slow path, a poll,
  // a call or return that does not keep them), a store of a real scalar
  // leaves one there, and every in-line step that writes a variable in any
  // other way takes its bit off (ForgetSlotScalar). Across a plain call the
  // caller's set waits in the call's return point: only in-line steps run
  // until the return takes it back, and none of them writes the caller's
  // variables but with a real scalar over a real scalar. Written through
  // the loads' const views of the slots (they only learn).
  mutable uint64_t knownScalars;
};

// The slots a set of known scalars covers: one bit each in 64.
inline constexpr uint32_t kKnownScalarSlots = 64;

// A word no compiled instruction starts with: the opcodes are 0-346, and
// the compiler emits a library call's word only up to 32767.
inline constexpr int16_t kNoInstructionWord = std::numeric_limits<int16_t>::min();

// The header of no frame, for a run without a frame that owns slots: its
// slot count is 0, so no slot word after it is read or written.
inline constexpr int32_t kNoFrameHeader[kFrameHeaderWords] = {};

// The number of slot words (see OwnedSlots::words).
[[gnu::always_inline]] inline uint32_t OwnedSlotCount(const OwnedSlots& slots) {
  return static_cast<uint32_t>(slots.words[kFrameSlotCount - kFrameHeaderWords]);
}

inline OwnedSlots FindOwnedSlots(EngineContext* ctx) {
  const int32_t current = ctx->currentFrame;
  const int32_t valuesStart = current >= 0 ? FrameValuesStart(ctx, current) : 0;
  const bool tasks = HasEngineTasks(ctx);
  // A line marker of the current frame or of a frame it calls: the step
  // state is set by the debugger (slow path) and on frame entry.
  const bool watchLines = (current >= 0 && FrameAt(ctx, current)[kFrameStepState] != 0) ||
                          ctx->breakpointCount != 0 || IsProfiling(ctx);
  // A frame with slots owns them (the common case after a call or return);
  // a code-block or stub frame uses those of a frame below.
  const int32_t frame =
      current >= 0 && FrameAt(ctx, current)[kFrameSlotCount] > 0 ? current : OwningFrame(ctx);
  const int32_t descLimit = ctx->descCapacity - kDescriptorWords;
  const int32_t dataLimit = ctx->dataCapacity - 1;
  const int32_t chainDescLimit =
      tasks ? std::numeric_limits<int32_t>::min() : descLimit - kDescriptorWords;
  const int16_t passedMarker = watchLines ? kNoInstructionWord : static_cast<int16_t>(kOpLineMarker);
  if (frame < 0) {
    // Never written through: every slot access checks the count first.
    return {const_cast<int32_t*>(kNoFrameHeader) + kFrameHeaderWords, valuesStart, tasks, watchLines,
            passedMarker, descLimit, dataLimit, chainDescLimit, 0};
  }
  int32_t* f = ctx->descBase + frame;
  return {f + kFrameHeaderWords, valuesStart, tasks, watchLines, passedMarker, descLimit, dataLimit,
          chainDescLimit, 0};
}

// FindOwnedSlots after a plain call or return, in place (`slots` held
// those of the frame it left): when the new frame watches no lines, only
// the slots and where the values begin change; engine tasks and the
// stacks' capacities do not change on such a call or return. A frame
// without slots (a script's code block) uses those of the first frame
// below it that has some, as OwningFrame finds it.
[[gnu::always_inline]] inline void TakePlainFrameSlots(EngineContext* ctx, OwnedSlots* slots) {
  const int32_t frame = ctx->currentFrame;
  if (frame < 0 || slots->watchLines || ctx->descBase[frame + kFrameStepState] != 0) [[unlikely]] {
    *slots = FindOwnedSlots(ctx);
    return;
  }
  int32_t owner = frame;
  int32_t count = ctx->descBase[frame + kFrameSlotCount];
  while (count <= 0) {
    owner = PreviousFrame(ctx, owner);
    if (owner < 0) [[unlikely]] {
      *slots = FindOwnedSlots(ctx);
      return;
    }
    count = ctx->descBase[owner + kFrameSlotCount];
  }
  slots->words = ctx->descBase + owner + kFrameHeaderWords;
  slots->valuesStart = FrameValuesStart(ctx, frame);
  slots->knownScalars = 0;
}

// GetCodePointerFast after a plain return: a script's or an evaluated
// text's code, which calls functions as often as they call each other, lies
// on the data stack, also handled in line.
[[gnu::always_inline]] inline const int16_t* ReturnedCodePointer(const EngineContext* ctx) {
  const char* base = nullptr;
  if (ctx->codeSegment == kSegmentCodeMemory) {
    base = reinterpret_cast<const char*>(ctx->codeBase);
  } else if (ctx->codeSegment == kSegmentDataStack) {
    base = reinterpret_cast<const char*>(ctx->dataBase);
  }
  if (base == nullptr) [[unlikely]] return GetCodePointer(ctx);
  return reinterpret_cast<const int16_t*>(base + static_cast<intptr_t>(ctx->codeOffset));
}

// TakePlainFrameSlots right after CallPlainById, which laid the frame `f`
// at the top with its slots last (no names kept, never the base frame):
// its values begin at the new top, and `scalars` are the slots known to
// hold real scalars (see OwnedSlots::knownScalars). False when the frame
// has no slots of its own, or watches lines: the slots are then found as
// after any other step, maybe the caller's own.
[[gnu::always_inline]] inline bool TakeEnteredFrameSlots(EngineContext* ctx, int32_t* f,
                                                         uint64_t scalars, OwnedSlots* slots) {
  const int32_t count = f[kFrameSlotCount];
  if (count <= 0 || slots->watchLines) [[unlikely]] {
    *slots = FindOwnedSlots(ctx);
    return false;
  }
  slots->words = f + kFrameHeaderWords;
  slots->valuesStart = ctx->descTop;
  slots->knownScalars = scalars;
  return true;
}

// The frame learns the line of the last line marker passed on the inline
// paths (`marker`, null when none is pending) only when something else may
// look at it: before every instruction of the slow path, call, return,
// poll, task switch, suspension and failure. Without breakpoints, stepping
// or the profiler a marker is then a register move.
inline void WriteMarkedLine(EngineContext* ctx, const int16_t*& marker) {
  if (marker != nullptr) {
    if (ctx->currentFrame >= 0) {
      int32_t* frame = ctx->descBase + ctx->currentFrame;
      frame[kFrameLineFunction] = marker[1];
      frame[kFrameLine] = marker[2];
    }
    marker = nullptr;
  }
}

// True when a scalar's descriptor and cell fit on the stacks.
inline bool HasRoomForScalar(const EngineContext* ctx, const OwnedSlots& slots) {
  return ctx->descTop < slots.descLimit && ctx->dataUsed < slots.dataLimit;
}

// True when n real scalars (n >= 1) fit on the stacks.
inline bool HasRoomForScalars(const EngineContext* ctx, const OwnedSlots& slots, int32_t n) {
  return ctx->descTop < slots.descLimit - (n - 1) * kDescriptorWords &&
         ctx->dataUsed < slots.dataLimit - (n - 1);
}

// True when the current frame holds at least n values.
inline bool HoldsValues(const EngineContext* ctx, const OwnedSlots& slots, int32_t n) {
  return ctx->descTop - slots.valuesStart >= n * kDescriptorWords;
}

// True when a real double scalar is on top of the current frame's values.
inline bool TopIsScalar(const EngineContext* ctx, const OwnedSlots& slots) {
  return HoldsValues(ctx, slots, 1) &&
         IsRealScalarDescriptor(ctx->descBase + ctx->descTop - kDescriptorWords);
}

// The header of a real 1 x 1 value's block, {0, 1, 1, 0} (no key), in one
// store.
[[gnu::always_inline]] inline void WriteRealScalarHeader(Cell* cell) {
  StoreWords(reinterpret_cast<int32_t*>(cell), Words4{0, 1, 1, 0});
}

// ScalarStoreCell for an unset slot when the newest freed block does not
// take a scalar: the allocator's search.
[[gnu::noinline]] inline Cell* FreshScalarStoreCell(EngineContext* ctx, Cell* varBase, int32_t* slotWord) {
  int32_t fresh = 0;
  if (AllocVariableBlock(ctx, 1 + kValueHeaderCells, &fresh) != kOk) return nullptr;
  *slotWord = fresh;
  Cell* cell = varBase + fresh;
  WriteRealScalarHeader(cell);
  return cell;
}

// ScalarStoreCell for an unset slot: the newest freed block when it has a
// scalar's size (AllocRecentVariableBlock's first choice in line, without
// taking the block's address), else the allocator's search.
[[gnu::always_inline]] inline Cell* UnsetScalarStoreCell(EngineContext* ctx, Cell* varBase,
                                                        int32_t* slotWord) {
  const int32_t count = ctx->varRecentCount;
  if (count <= 0) [[unlikely]] return FreshScalarStoreCell(ctx, varBase, slotWord);
  const int32_t block = ctx->varRecentFree[count - 1];
  auto* header = reinterpret_cast<uint32_t*>(varBase + block - 1);
  if (*header != 1 + kValueHeaderCells) [[unlikely]] {
    return FreshScalarStoreCell(ctx, varBase, slotWord);
  }
  *header = (1 + kValueHeaderCells) | kBlockInUse;
  ctx->varRecentCount = count - 1;
  *slotWord = block;
  Cell* cell = varBase + block;
  WriteRealScalarHeader(cell);
  return cell;
}

// ScalarStoreCell for a set slot's `block`.
[[gnu::always_inline]] inline Cell* SetScalarStoreCell(Cell* varBase, int32_t block) {
  Cell* cell = varBase + block;
  // A real scalar there already has the header (its columns are 1, and a
  // variable's record has no key).
  if (IsRealScalarDescriptor(reinterpret_cast<const int32_t*>(cell))) [[likely]] return cell;
  // A value block's size is its record's cells + 2, so a record of one
  // cell is a block that takes a scalar (a binding has 4 cells).
  auto* words = reinterpret_cast<int32_t*>(cell);
  if (words[1] != 1) return nullptr;
  // The real 1 x 1 header (its cell count stays 1).
  WriteRealScalarHeader(cell);
  return cell;
}

// The block a real scalar stored through `slotWord` goes to, its header
// set for a real 1 x 1 value: an unset slot gets a scalar's block. Null when
// no block can be had or the slot's block takes no scalar; the store's slow
// path then tries again and reports it.
[[gnu::always_inline]] inline Cell* ScalarStoreCell(EngineContext* ctx, Cell* varBase,
                                                   int32_t* slotWord) {
  const int32_t block = *slotWord;
  if (block <= 0) return UnsetScalarStoreCell(ctx, varBase, slotWord);
  return SetScalarStoreCell(varBase, block);
}

// The word of `slot`: the block of the variable it holds, 0 or less when
// it is unset or out of range.
inline int32_t SlotBlock(int32_t slot, const OwnedSlots& slots) {
  return static_cast<uint32_t>(slot) < OwnedSlotCount(slots) ? slots.words[slot] : 0;
}

// The record of the variable in `slot` when it is set; null otherwise. A
// slot bound to a global or persistent holds a reference record, which no
// element path takes.
inline ListElementHeader* SlotRecord(int32_t slot, const OwnedSlots& slots, Cell* varBase) {
  const int32_t block = SlotBlock(slot, slots);
  return block > 0 ? reinterpret_cast<ListElementHeader*>(varBase + block) : nullptr;
}

// loadVar of a slot that holds a real double matrix of 2 to
// kSmallOperandCells elements of its own: its copy pushed as LoadVarSlotAs
// pushes it (the record's words, its cells). False, nothing changed, for
// anything else (unset, bound or out-of-range slots, other values) and
// without room: the slow path then loads it, or reports.
inline bool LoadSmallMatrix(EngineContext* ctx, const int16_t* at, const OwnedSlots& slots,
                            const Cell* varBase) {
  const int32_t block = SlotBlock(at[1], slots);
  if (block <= 0) return false;
  const Cell* cell = varBase + block;
  const auto* words = reinterpret_cast<const int32_t*>(cell);
  const int32_t cells = words[1];
  if (words[0] != 0 || static_cast<uint32_t>(cells - 2) > kSmallOperandCells - 2 || words[2] < 1 ||
      ctx->descTop >= slots.descLimit || ctx->dataUsed + cells >= ctx->dataCapacity) {
    return false;
  }
  std::memcpy(ctx->dataBase + ctx->dataUsed, cell + kValueHeaderCells,
              static_cast<size_t>(cells) * sizeof(Cell));
  ctx->dataUsed += cells;
  int32_t* d = ctx->descBase + ctx->descTop;
  d[0] = 0;
  d[1] = cells;
  d[2] = words[2];
  ctx->descTop += kDescriptorWords;
  return true;
}

// The scalar sources: the instructions that push one real double scalar,
// which every dispatch state of RunBytecode carries out in line (see
// QEL_SCALAR_SOURCES there). Each gives the value that the instruction at
// `at` pushes, as its general path pushes it, or false to leave the
// instruction to the state's failure; they take the same operands, so that
// one list stamps them all.

// pushZero and pushOne, as PushRealScalar pushes them: the value is the
// opcode's distance from pushZero, taken without a branch (a branch on the
// opcode, shared by the pushes of both constants, mispredicts as they
// alternate).
[[gnu::always_inline]] inline bool ReadZeroOne(const int16_t* at, const OwnedSlots&, const Cell*, double* x) {
  *x = static_cast<double>(at[0] - kOpPushZero);
  return true;
}
static_assert(WordsOf(kOpPushOne) == WordsOf(kOpPushZero) && kOpPushOne == kOpPushZero + 1);

// pushSmallInt, as PushRealScalar pushes it.
[[gnu::always_inline]] inline bool ReadSmallInt(const int16_t* at, const OwnedSlots&, const Cell*, double* x) {
  *x = at[1];
  return true;
}

// pushDouble, as PushRealScalar pushes it.
[[gnu::always_inline]] inline bool ReadPushedDouble(const int16_t* at, const OwnedSlots&, const Cell*,
                                                    double* x) {
  *x = ReadDoubleOperand(at + 1);
  return true;
}

// loadVar of a slot that holds a real scalar of its own, the copy
// LoadVarSlotAs pushes; false for an unset, bound or out-of-range slot and
// for any other value. A slot known to hold one is read at once; one found
// to hold one becomes known (see OwnedSlots::knownScalars).
[[gnu::always_inline]] inline bool LoadSlotScalar(const int16_t* at, const OwnedSlots& slots,
                                                  const Cell* varBase, double* x) {
  const auto slot = static_cast<uint32_t>(at[1]);
  if (slot < kKnownScalarSlots && (slots.knownScalars >> slot & 1) != 0) [[likely]] {
    *x = CellDouble(varBase + slots.words[slot] + kValueHeaderCells);
    return true;
  }
  if (slot >= OwnedSlotCount(slots)) return false;
  const int32_t block = slots.words[slot];
  if (block <= 0) return false;
  const Cell* cell = varBase + block;
  if (!IsRealScalarDescriptor(reinterpret_cast<const int32_t*>(cell))) return false;
  *x = CellDouble(cell + kValueHeaderCells);
  if (slot < kKnownScalarSlots) slots.knownScalars |= uint64_t{1} << slot;
  return true;
}

// Before an in-line step writes the variable whose slot word is at
// `slotWord` with anything but a real scalar store: its slot is no longer
// known to hold a real scalar. A word outside the owning frame's first
// kKnownScalarSlots slots has no bit.
[[gnu::always_inline]] inline void ForgetSlotScalar(const OwnedSlots& slots, const int32_t* slotWord) {
  const uint64_t slot = (reinterpret_cast<uintptr_t>(slotWord) - reinterpret_cast<uintptr_t>(slots.words)) /
                        sizeof(int32_t);
  if (slot < kKnownScalarSlots) slots.knownScalars &= ~(uint64_t{1} << slot);
}

// ForgetSlotScalar for the variable whose reference lies under the top `n`
// values: its slot's bit when the reference names a slot, every bit when it
// names anything else.
[[gnu::always_inline]] inline void ForgetReferencedScalar(const EngineContext* ctx, const OwnedSlots& slots,
                                                          int32_t n) {
  const auto* ref = reinterpret_cast<const VariableReferenceRecord*>(ctx->dataBase + ctx->dataUsed - n -
                                                                     kVariableRefCells);
  if (ref->target != kReferenceToSlot) {
    slots.knownScalars = 0;
    return;
  }
  ForgetSlotScalar(slots, ctx->descBase + ref->position);
}

}  // namespace qel
