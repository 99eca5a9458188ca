// The interpreter's main loop. The common case (real double scalars and
// their operators, the constant built-ins, plain variables, jumps, && and
// ||, range loops) is carried out inline in RunBytecode;
// every other instruction goes through ExecuteInstruction, and every failure
// through HandleResult, which reports errors, finds try handlers and tries
// the overloading fallback.
#include "engine/interp/interpreter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/entered_code.h"
#include "engine/compiler/function_calls.h"
#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_names.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/abort_polling.h"
#include "engine/interp/array_operands.h"
#include "engine/interp/calls.h"
#include "engine/interp/errors.h"
#include "engine/interp/field_access.h"
#include "engine/interp/indexed_assignment.h"
#include "engine/interp/indexing_instructions.h"
#include "engine/interp/loop_steps.h"
#include "engine/interp/objects.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/pending_calls.h"
#include "engine/interp/plain_calls.h"
#include "engine/interp/profiler.h"
#include "engine/interp/run_families.h"
#include "engine/interp/scalar_elements.h"
#include "engine/interp/variable_slots.h"
#include "engine/interp/variable_queries.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/debugger.h"
#include "engine/value/engine_image.h"
#include "engine/value/engine_services.h"
#include "engine/value/error_codes.h"
#include "engine/value/float_conversions.h"
#include "engine/value/host_interface.h"
#include "engine/value/library_registry.h"
#include "engine/value/list_values.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/plain_frames.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// Core built-in calls: how an instruction's operand words become the counts
// its handler receives.

struct CoreCall {
  int8_t inOperand;   // operand word giving nin; -1: the exact count below
  int8_t outOperand;  // operand word giving nout; -1: the exact count below
  int16_t exactIn;
  int16_t exactOut;
};
using CoreCallTable = std::array<CoreCall, kOpcodeCount>;

CoreCallTable BuildCoreCallTable() {
  CoreCallTable table{};
  for (int32_t op = 0; op < kOpcodeCount; ++op) {
    CoreCall call{-1, -1, 0, 0};
    const OpcodeDescriptor& d = kOpcodeDescriptors[op];
    const int32_t operands = d.operandKind == kOperandWords ? d.operandCount : 0;
    if (const CoreBuiltinRecord* r = FindCoreRecordByOpcode(op); r != nullptr) {
      int8_t next = 0;
      if (IsRangeSpec(r->inputSpec) && next < operands) {
        call.inOperand = next++;
      } else {
        call.exactIn = static_cast<int16_t>(SpecMinimum(r->inputSpec));
      }
      if (IsRangeSpec(r->outputSpec) && next < operands) {
        call.outOperand = next++;
      } else {
        call.exactOut = static_cast<int16_t>(SpecMinimum(r->outputSpec));
      }
      // An operand that is not a count (isdefined's slot) goes first.
      if (next < operands && call.inOperand < 0) call.inOperand = next;
    }
    table[op] = call;
  }
  return table;
}

// Built once from the static tables and never changed.
const CoreCallTable& CoreCalls() {
  static const CoreCallTable table = BuildCoreCallTable();
  return table;
}

// The inline paths of RunBytecode. Its main loop dispatches through a
// table of label addresses laid out from the rows below (one load and one
// indirect jump); opcodes without a row take the slow path, library opcodes
// the library path.
enum class InlinePath : uint8_t {
  kSlow,
  kNop,
  kPushZeroOne,
  kPushSmallInt,
  kTrueFalse,
  kPi,
  kInfNanEps,
  kPushDouble,
  kPop,
  kLoadVar,
  kStoreVar,
  kPlus,
  kMinus,
  kTimes,        // times and mtimes
  kDivide,       // rdivide and mrdivide
  kLeftDivide,   // ldivide and mldivide
  kPower,        // mpower
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kUminus,
  kJump,
  kJumpNever,
  kJumpKeep,     // jumpKeepIfTrue and jumpKeepIfFalse
  kJumpIf,       // jumpIfTrue and jumpIfFalse
  kLoopStepRange,
  kCall,         // callByFunctionId and callByIdExpanded
  kReturn,       // returnFromCall
  kLineMarker,
  kVarReference,  // varReference and varReferenceCreate: element reads and writes
  kIndexRead,     // indexOrCallReference
  kIndexAssign,   // indexAssignSubscripts
  kPushText8,     // the name of a call by name (see CallBoundBuiltin)
  kLibrary,      // every library opcode
};

struct InlinePathRow {
  Opcode opcode;
  InlinePath path;
};

constexpr InlinePathRow kInlinePathRows[] = {
    {kOpNop, InlinePath::kNop},
    {kOpPushZero, InlinePath::kPushZeroOne},
    {kOpPushOne, InlinePath::kPushZeroOne},
    {kOpPushSmallInt, InlinePath::kPushSmallInt},
    {kOpTrue, InlinePath::kTrueFalse},
    {kOpFalse, InlinePath::kTrueFalse},
    {kOpPi, InlinePath::kPi},
    {kOpInf, InlinePath::kInfNanEps},
    {kOpNan, InlinePath::kInfNanEps},
    {kOpEps, InlinePath::kInfNanEps},
    {kOpPushDouble, InlinePath::kPushDouble},
    {kOpPop, InlinePath::kPop},
    {kOpLoadVar, InlinePath::kLoadVar},
    {kOpStoreVar, InlinePath::kStoreVar},
    {kOpPlus, InlinePath::kPlus},
    {kOpMinus, InlinePath::kMinus},
    {kOpTimes, InlinePath::kTimes},
    {kOpMtimes, InlinePath::kTimes},
    {kOpRdivide, InlinePath::kDivide},
    {kOpMrdivide, InlinePath::kDivide},
    {kOpLdivide, InlinePath::kLeftDivide},
    {kOpMldivide, InlinePath::kLeftDivide},
    {kOpMpower, InlinePath::kPower},
    {kOpEq, InlinePath::kEq},
    {kOpNe, InlinePath::kNe},
    {kOpLt, InlinePath::kLt},
    {kOpGt, InlinePath::kGt},
    {kOpLe, InlinePath::kLe},
    {kOpGe, InlinePath::kGe},
    {kOpUminus, InlinePath::kUminus},
    {kOpJump, InlinePath::kJump},
    {kOpJumpNever, InlinePath::kJumpNever},
    {kOpJumpKeepIfTrue, InlinePath::kJumpKeep},
    {kOpJumpKeepIfFalse, InlinePath::kJumpKeep},
    {kOpJumpIfTrue, InlinePath::kJumpIf},
    {kOpJumpIfFalse, InlinePath::kJumpIf},
    {kOpLoopStepRange, InlinePath::kLoopStepRange},
    {kOpCallByFunctionId, InlinePath::kCall},
    {kOpCallByIdExpanded, InlinePath::kCall},
    {kOpReturnFromCall, InlinePath::kReturn},
    {kOpLineMarker, InlinePath::kLineMarker},
    {kOpVarReference, InlinePath::kVarReference},
    {kOpVarReferenceCreate, InlinePath::kVarReference},
    {kOpIndexOrCallReference, InlinePath::kIndexRead},
    {kOpIndexAssignSubscripts, InlinePath::kIndexAssign},
    {kOpPushText8, InlinePath::kPushText8},
};

// Every row names an opcode below the library opcodes, and only once.
constexpr bool InlinePathRowsAreSound() {
  for (size_t i = 0; i < std::size(kInlinePathRows); ++i) {
    const InlinePathRow& row = kInlinePathRows[i];
    if (row.opcode < 0 || row.opcode >= kFirstLibraryOpcode || row.path == InlinePath::kSlow ||
        row.path == InlinePath::kLibrary) {
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (kInlinePathRows[i].opcode == kInlinePathRows[j].opcode) return false;
    }
  }
  return true;
}
static_assert(InlinePathRowsAreSound());

// What a real scalar kept in a register does with the instruction after it
// (see scalarChain in RunBytecode): binary operators, whose second operand
// the register is (comparisons only when a conditional jump follows); unary
// minus; the store of the value; pushes and loads of real scalars, which
// the register goes past when an operator follows them; and element reads
// and writes, whose last subscript, or value, the register is.
enum class PairedOperator : uint8_t {
  kNone,
  kNegate,       // uminus
  kStore,        // storeVar
  kPlus,
  kMinus,
  kTimes,        // times and mtimes
  kDivide,       // rdivide and mrdivide
  kLeftDivide,   // ldivide and mldivide
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kLibrary,      // every library opcode: the "!lapack" divisions
  // Instructions that push a real scalar (a load only when the variable
  // holds one), and nops: a value kept in a register goes on past them.
  kLoadVar,
  kPushZeroOne,
  kPushSmallInt,
  kPushDouble,
  kNop,
  // An element read with simple subscripts (see DecodeSimpleRead) pushes a
  // real scalar too; a write with simple subscripts takes the register as
  // its value.
  kElementRead,   // varReference
  kElementWrite,  // varReferenceCreate
  // The register as the last subscript of an element read or write.
  kIndexRead,     // indexOrCallReference
  kIndexAssign,   // indexAssignSubscripts
};

struct PairedOperatorRow {
  Opcode opcode;
  PairedOperator paired;
};

constexpr PairedOperatorRow kPairedOperatorRows[] = {
    {kOpUminus, PairedOperator::kNegate},
    {kOpStoreVar, PairedOperator::kStore},
    {kOpPlus, PairedOperator::kPlus},
    {kOpMinus, PairedOperator::kMinus},
    {kOpTimes, PairedOperator::kTimes},
    {kOpMtimes, PairedOperator::kTimes},
    {kOpRdivide, PairedOperator::kDivide},
    {kOpMrdivide, PairedOperator::kDivide},
    {kOpLdivide, PairedOperator::kLeftDivide},
    {kOpMldivide, PairedOperator::kLeftDivide},
    {kOpEq, PairedOperator::kEq},
    {kOpNe, PairedOperator::kNe},
    {kOpLt, PairedOperator::kLt},
    {kOpGt, PairedOperator::kGt},
    {kOpLe, PairedOperator::kLe},
    {kOpGe, PairedOperator::kGe},
    {kOpLoadVar, PairedOperator::kLoadVar},
    {kOpPushZero, PairedOperator::kPushZeroOne},
    {kOpPushOne, PairedOperator::kPushZeroOne},
    {kOpPushSmallInt, PairedOperator::kPushSmallInt},
    {kOpPushDouble, PairedOperator::kPushDouble},
    {kOpNop, PairedOperator::kNop},
    {kOpVarReference, PairedOperator::kElementRead},
    {kOpVarReferenceCreate, PairedOperator::kElementWrite},
    {kOpIndexOrCallReference, PairedOperator::kIndexRead},
    {kOpIndexAssignSubscripts, PairedOperator::kIndexAssign},
};

// The register run's tables (see RunBytecode) cover the opcodes below the
// library opcodes; every library opcode is kLibrary.
consteval bool PairedOperatorRowsAreSound() {
  for (const PairedOperatorRow& row : kPairedOperatorRows) {
    if (row.opcode < 0 || row.opcode >= kFirstLibraryOpcode) return false;
  }
  return true;
}
static_assert(PairedOperatorRowsAreSound());

// True when the instruction is a conditional jump.
inline bool IsConditionalJump(const int16_t* instruction) {
  return instruction[0] == kOpJumpIfFalse || instruction[0] == kOpJumpIfTrue;
}

// Small helpers of the fast path.

// The step of a double range loop (loopStepRange) on its packed range,
// whose descriptor `d` is on top, in the forms CountDoubleRange makes:
// [start, last] for whole steps of 1, [start, step, count] otherwise. True
// for those forms: *more tells whether a value is left, and then *value is
// that value and the range moves on as ForLoopStepRange moves it. False
// for any other value on top (the slow path's step).
inline bool TakeRangeStep(EngineContext* ctx, const int32_t* d, double* value, bool* more) {
  // The first two words, {0, 2} or {0, 3}, read as one 64-bit word
  // (little-endian) as IsScalarDescriptor reads them: one compare each.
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

constexpr int32_t kScalarDescriptor[3] = {0, 1, 1};  // a real double scalar

inline bool IsScalarDescriptor(const int32_t* d) {
  // The first two words {0, 1} read as one 64-bit word (little-endian).
  uint64_t head = 0;
  std::memcpy(&head, d, 8);
  return head == uint64_t{1} << 32 && d[2] == 1;
}

// Ends the lives of a register run's scalars where no run is open, at no
// cost. The compiler cannot tell where they are dead: a computed goto may
// reach every label, the run's among them, so it would keep them alive
// across every call of the slow paths and hence in memory. An empty
// statement that sets them, before each dispatch outside a run, lets them
// stay in registers.
[[gnu::always_inline]] inline void ForgetRunScalars(double& a, double& b, double& c) {
#if defined(__x86_64__)
  asm("" : "=x"(a), "=x"(b), "=x"(c));
#elif defined(__aarch64__)
  asm("" : "=w"(a), "=w"(b), "=w"(c));
#else
  a = b = c = 0;
#endif
}

inline void PushScalarUnchecked(EngineContext* ctx, double x) {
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
  return IsScalarDescriptor(d) && IsScalarDescriptor(d + kDescriptorWords);
}

// Replaces the two scalars on top by a 1 x 1 logical, laid out as every
// logical scalar: header {uint8, 2 dims, 1, 1}, then the byte in a zeroed
// cell. False (nothing changed) when the data stack lacks the cell.
inline bool ReplaceTopTwoByLogical(EngineContext* ctx, bool value) {
  const int32_t used = ctx->dataUsed - 2;
  if (used + 3 >= ctx->dataCapacity) return false;
  Cell* p = ctx->dataBase + used;
  auto* header = reinterpret_cast<int32_t*>(p);
  header[0] = kUint8;
  header[1] = 2;
  header[2] = 1;
  header[3] = 1;
  p[2] = 0;
  reinterpret_cast<uint8_t*>(p + 2)[0] = value ? 1 : 0;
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
  if (IsScalarDescriptor(d)) {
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

// The division a library instruction carries out on two real double
// scalars when it is the "!lapack" library's mrdivide ('/') or mldivide
// ('\\'): these shadow the core operators and divide scalars element-wise,
// each quotient correctly rounded. 0 for every other instruction.
int32_t LibraryScalarDivision(const EngineContext* ctx, const int16_t* op) {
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
  // A scalar fits while descTop < descLimit and dataUsed < dataLimit: the
  // capacities change only with the region set (a task switch) or when the
  // run has stopped for the host to grow the block.
  int32_t descLimit;
  int32_t dataLimit;
  // Two scalars fit while descTop < chainDescLimit (and dataUsed <
  // dataLimit - 1); below every descTop when engine tasks exist: a register
  // run starts only while descTop is under it (one test for both).
  int32_t chainDescLimit;
};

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
  if (frame < 0) {
    // Never written through: every slot access checks the count first.
    return {const_cast<int32_t*>(kNoFrameHeader) + kFrameHeaderWords, valuesStart, tasks, watchLines,
            descLimit, dataLimit, chainDescLimit};
  }
  int32_t* f = ctx->descBase + frame;
  return {f + kFrameHeaderWords, valuesStart, tasks, watchLines, descLimit, dataLimit, chainDescLimit};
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
// its values begin at the new top.
[[gnu::always_inline]] inline void TakeEnteredFrameSlots(EngineContext* ctx, int32_t* f,
                                                         OwnedSlots* slots) {
  const int32_t count = f[kFrameSlotCount];
  if (count <= 0 || slots->watchLines) [[unlikely]] {
    *slots = FindOwnedSlots(ctx);
    return;
  }
  slots->words = f + kFrameHeaderWords;
  slots->valuesStart = ctx->descTop;
}

// ScalarStoreCell for an unset slot when the newest freed block does not
// take a scalar: the allocator's search.
[[gnu::noinline]] Cell* FreshScalarStoreCell(EngineContext* ctx, Cell* varBase, int32_t* slotWord) {
  int32_t fresh = 0;
  if (AllocVariableBlock(ctx, 1 + kValueHeaderCells, &fresh) != kOk) return nullptr;
  *slotWord = fresh;
  Cell* cell = varBase + fresh;
  auto* words = reinterpret_cast<int32_t*>(cell);
  words[0] = 0;
  words[1] = 1;
  words[2] = 1;
  words[3] = 0;
  return cell;
}

// The block a real scalar stored through `slotWord` goes to, its header
// set for a real 1 x 1 value: an unset slot gets a scalar's block. Null when
// no block can be had or the slot's block takes no scalar; the store's slow
// path then tries again and reports it.
[[gnu::always_inline]] inline Cell* ScalarStoreCell(EngineContext* ctx, Cell* varBase,
                                                   int32_t* slotWord) {
  int32_t block = *slotWord;
  if (block <= 0) {
    // AllocRecentVariableBlock's first choice in line, without taking the
    // block's address: the newest freed block when it has a scalar's size.
    const int32_t count = ctx->varRecentCount;
    if (count <= 0) [[unlikely]] return FreshScalarStoreCell(ctx, varBase, slotWord);
    block = ctx->varRecentFree[count - 1];
    auto* header = reinterpret_cast<uint32_t*>(varBase + block - 1);
    if (*header != 1 + kValueHeaderCells) [[unlikely]] {
      return FreshScalarStoreCell(ctx, varBase, slotWord);
    }
    *header = (1 + kValueHeaderCells) | kBlockInUse;
    ctx->varRecentCount = count - 1;
    *slotWord = block;
    Cell* cell = varBase + block;
    auto* words = reinterpret_cast<int32_t*>(cell);
    words[0] = 0;
    words[1] = 1;
    words[2] = 1;
    words[3] = 0;
    return cell;
  }
  Cell* cell = varBase + block;
  // A value block's size is its record's cells + 2, so a record of one
  // cell is a block that takes a scalar (a binding has 4 cells).
  auto* words = reinterpret_cast<int32_t*>(cell);
  if (words[1] != 1) return nullptr;
  // The real 1 x 1 header in one store (its cell count stays 1).
  StoreWords(reinterpret_cast<int32_t*>(cell), Words4{0, 1, 1, 0});
  return cell;
}

// Element reads and writes in line. x(i) and x(i, j) of a variable are
// compiled as varReference x, the subscripts, then indexOrCallReference
// n 0 1 (a read) or, after the assigned value, varReferenceCreate x, the
// subscripts, indexAssignSubscripts n 0 (a write). When every subscript is
// simple (a variable or a literal, or a variable plus or minus a literal;
// see SimpleSubscript) the whole access is one step on the
// variable's stored array; otherwise the reference is pushed in line and
// the last instruction takes the subscripts the code computed.
// Either way an in-range element of a real double matrix, or of a
// two-dimensional logical, char, integer or single array, is read or
// written where it lies (see scalar_elements.h); everything else runs the
// instructions one by one, their slow paths reporting what they report.

// A simple subscript at `at`: loadVar of a variable that holds a real
// scalar, alone or with a literal added or taken away (k + 1, k - 2:
// loadVar, pushOne or pushSmallInt, plus or minus), pushSmallInt or
// pushOne. Its words, with the position it gives in *k; 0 for any other
// instructions, or a value that gives no position (the general path then
// reports it). One pass reads the instructions and the value.
[[gnu::always_inline]] inline int32_t SimpleSubscript(const int16_t* at, const OwnedSlots& slots,
                                                      Cell* varBase, int64_t* k) {
  switch (at[0]) {
    case kOpLoadVar: {
      if (static_cast<uint32_t>(at[1]) >= OwnedSlotCount(slots)) return 0;
      const int32_t block = slots.words[at[1]];
      if (block <= 0) return 0;
      const Cell* cell = varBase + block;
      if (!IsScalarDescriptor(reinterpret_cast<const int32_t*>(cell))) return 0;
      double p = CellDouble(cell + kValueHeaderCells);
      int32_t words = 2;
      // The sum or difference the operator after a literal gives, as the
      // operator's inline path gives it.
      if (at[2] == kOpPushOne) {
        if (at[3] == kOpPlus || at[3] == kOpMinus) {
          p = at[3] == kOpPlus ? p + 1.0 : p - 1.0;
          words = 4;
        }
      } else if (at[2] == kOpPushSmallInt && (at[4] == kOpPlus || at[4] == kOpMinus)) {
        p = at[4] == kOpPlus ? p + at[3] : p - at[3];
        words = 5;
      }
      return SubscriptPosition(p, k) ? words : 0;
    }
    case kOpPushSmallInt:
      *k = at[1] - 1;
      return at[1] >= 1 ? 2 : 0;
    case kOpPushOne:
      *k = 0;
      return 1;
    default:
      return 0;
  }
}

// An element access whose one or two subscripts are simple: their
// positions, and the instruction that ends the access.
struct SimpleAccess {
  int32_t nsubs;
  int64_t k[2];
  const int16_t* last;  // the indexOrCallReference or indexAssignSubscripts
};

// The access whose first subscript is at `at`, ended by an instruction of
// opcode `last` with as many subscripts and no colon; false for anything
// else, computed subscripts among them.
[[gnu::always_inline]] inline bool DecodeSimpleAccess(const int16_t* at, int16_t last,
                                                      const OwnedSlots& slots, Cell* varBase,
                                                      SimpleAccess* a) {
  const int32_t first = SimpleSubscript(at, slots, varBase, &a->k[0]);
  if (first == 0) return false;
  const int16_t* end = at + first;
  a->nsubs = 1;
  a->k[1] = 0;
  if (end[0] != last) {
    const int32_t second = SimpleSubscript(end, slots, varBase, &a->k[1]);
    if (second == 0 || end[second] != last) return false;
    end += second;
    a->nsubs = 2;
  }
  if (end[1] != a->nsubs || end[2] != 0) return false;
  a->last = end;
  return true;
}

// The read x(i) or x(i, j) at `op` (a varReference) with simple subscripts
// and one output wanted; false for anything else.
[[gnu::always_inline]] inline bool DecodeSimpleRead(const int16_t* op, const OwnedSlots& slots,
                                                    Cell* varBase, SimpleAccess* a) {
  return DecodeSimpleAccess(op + 2, kOpIndexOrCallReference, slots, varBase, a) &&
         (a->last[3] == 1 || a->last[3] == -1);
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

// The record that the reference below the top n values designates, those
// values being real scalars (one cell each), when it is a whole variable's
// reference as varReference makes it (element and field steps move it into
// the value); null for any other value or reference.
inline ListElementHeader* ReferencedVariableRecord(EngineContext* ctx, int32_t n) {
  const int32_t* d = ctx->descBase + ctx->descTop - (n + 1) * kDescriptorWords;
  if (d[0] != kKindVariableRef || d[1] != kVariableRefCells) return nullptr;
  const auto* ref = reinterpret_cast<const VariableReferenceRecord*>(ctx->dataBase + ctx->dataUsed - n -
                                                                    kVariableRefCells);
  if (ref->cellOffset != 0 || ref->block <= 0 || ref->block >= ctx->varSize) return nullptr;
  return reinterpret_cast<ListElementHeader*>(ctx->varBase + ref->block);
}

// Pushes the typed element as a 1 x 1 scalar of its class and type; false
// without room (the instruction's slow path then runs).
inline bool PushTypedElement(EngineContext* ctx, const TypedElement& e) {
  Cell* p = PushTypedRow(ctx, e.blockClass, e.type, 1, kTypedScalarCells);
  if (p == nullptr) return false;
  p[ArrayHeaderCells(2)] = LoadElementBytes(e);
  return true;
}

// Writes the scalar value given by descriptor `v` and its data into the
// element of `record` at positions k: a real double into a real double
// matrix, a value ScalarElementBytes takes into a typed array. False,
// with nothing written, for anything else.
inline bool WriteScalarElement(ListElementHeader* record, int32_t nsubs, const int64_t* k,
                               const int32_t* v, const Cell* data) {
  if (IsScalarDescriptor(v)) {
    if (Cell* element = RealMatrixElement(record, nsubs, k[0], k[1])) {
      *element = *data;
      return true;
    }
  }
  TypedElement e;
  Cell bytes = 0;
  if (!TypedMatrixElement(record, nsubs, k[0], k[1], &e) ||
      !ScalarElementBytes(reinterpret_cast<const ValueDescriptor*>(v), data, e, &bytes)) {
    return false;
  }
  StoreElementBytes(e, bytes);
  return true;
}

// The reference below the top n values, which are real scalars.
inline VariableReferenceRecord* ReferenceBelowScalars(EngineContext* ctx, int32_t n) {
  return reinterpret_cast<VariableReferenceRecord*>(ctx->dataBase + ctx->dataUsed - n -
                                                    kVariableRefCells);
}

// A write with simple subscripts that WriteScalarElement did not take, as
// indexAssignSubscripts takes it (AssignScalarAtPositions, which grows the
// array at its end) through the reference varReferenceCreate at `op` would
// push, `slotWord` being the word of its slot; false for anything else,
// which runs the instructions one by one.
[[gnu::noinline]] bool AssignThroughSlot(EngineContext* ctx, const int16_t* op, int32_t* slotWord,
                                         const SimpleAccess& access, const int32_t* v,
                                         const Cell* data) {
  VariableReferenceRecord ref{.create = 1,
                              .target = kReferenceToSlot,
                              .position = static_cast<int32_t>(slotWord - ctx->descBase),
                              .block = *slotWord,
                              .cellOffset = 0,
                              .retypable = 0,
                              .slot = op[1],
                              .unused = 0};
  return AssignScalarAtPositions(ctx, &ref, access.nsubs, access.k,
                                 reinterpret_cast<const ValueDescriptor*>(v), data);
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

// Field reads and writes in line. s.f of a variable is compiled as
// varReference s, getField f, dereference (a read) or, after the assigned
// value, varReferenceCreate s, getField f, indexAssign (a write). On a
// plain structure (not an object, whose fields only its methods reach, nor
// a structure array) the field's record is found by the walk over the
// structure's records that the field instruction makes, and read or
// written where it lies.

// The field record the access at `op` reaches: a varReference or
// varReferenceCreate followed by getField and an instruction of opcode
// `last`, whose variable's slot holds `block` (see SlotBlock: the slots
// themselves stay out of memory, so that the main loop keeps them in
// registers). Null when the instructions differ, the variable holds no plain
// structure, the structure lacks the field, or the variable's list holds
// spare room (see EngineContext::listGaps; the general path closes it).
inline ListElementHeader* AccessedField(EngineContext* ctx, const int16_t* op, int16_t last,
                                        int32_t block, Cell* varBase) {
  if (op[2] != kOpGetField || op[4] != last || block <= 0) return nullptr;
  const auto* record = reinterpret_cast<const ListElementHeader*>(varBase + block);
  if (record->flags != kKindList || record->extra != kListStruct || FindListGap(ctx, block) != nullptr) {
    return nullptr;
  }
  const int32_t symbol = op[3];
  Cell* at = varBase + block + kListRecordHeaderCells;
  const Cell* end = at + record->cells;
  while (at + kListRecordHeaderCells <= end) {
    auto* field = reinterpret_cast<ListElementHeader*>(at);
    if (field->key == symbol) return field;
    if (field->cells < 0) return nullptr;
    at += kListRecordHeaderCells + field->cells;
  }
  return nullptr;
}

// Pushes a copy of the value a record holds, as dereference pushes it;
// false without room (the instruction's slow path then reports).
inline bool PushRecordValue(EngineContext* ctx, const ListElementHeader* record) {
  if (ctx->descTop + kDescriptorWords >= ctx->descCapacity ||
      int64_t{ctx->dataUsed} + record->cells >= ctx->dataCapacity) {
    return false;
  }
  std::memcpy(ctx->dataBase + ctx->dataUsed, reinterpret_cast<const Cell*>(record) + kListRecordHeaderCells,
              static_cast<size_t>(record->cells) * sizeof(Cell));
  ctx->dataUsed += record->cells;
  int32_t* d = ctx->descBase + ctx->descTop;
  d[0] = record->flags;
  d[1] = record->cells;
  d[2] = record->extra;
  ctx->descTop += kDescriptorWords;
  return true;
}

// Stores the real scalar x into a field record of one cell in the block
// of variable `slot`, as the store through a reference does it (its key
// stays; the positions kept aside in the block are forgotten).
inline void StoreScalarField(EngineContext* ctx, ListElementHeader* field, int32_t block, double x) {
  DropParkedStepsIn(ctx, block);
  field->flags = 0;
  field->extra = 1;
  SetCellDouble(ListRecordData(field), x);
}

// The element or scalar field that the read at `at` (a varReference) gives
// a register run: x(i) or x(i, j) with simple subscripts of a real double
// matrix, or s.f of a structure whose field f is a real scalar. *next
// receives the instruction after the read. False for any other read;
// *computed tells a read of an element whose subscripts are computed, or
// give no position (the general path reports it).
[[gnu::always_inline]] inline bool RegisterRunRead(EngineContext* ctx, const int16_t* at,
                                                   const OwnedSlots& slots, Cell* varBase, double* x,
                                                   const int16_t** next, bool* computed) {
  if (at[2] == kOpGetField) {
    const ListElementHeader* field = AccessedField(ctx, at, kOpDereference, SlotBlock(at[1], slots), varBase);
    if (field == nullptr || !IsScalarDescriptor(reinterpret_cast<const int32_t*>(field))) return false;
    *x = CellDouble(reinterpret_cast<const Cell*>(field) + kListRecordHeaderCells);
    *next = at + 5;
    return true;
  }
  ListElementHeader* record = SlotRecord(at[1], slots, varBase);
  if (record == nullptr) return false;
  SimpleAccess access;
  if (!DecodeSimpleRead(at, slots, varBase, &access)) {
    *computed = true;
    return false;
  }
  const Cell* element = RealMatrixElement(record, access.nsubs, access.k[0], access.k[1]);
  if (element == nullptr) return false;
  *x = CellDouble(element);
  *next = access.last + 4;
  return true;
}

// varReference and varReferenceCreate of a slot that holds a value of its
// own: the reference pushed as PushVariableReference pushes it. False for
// an unset or bound slot, or without room: the instruction's slow path
// creates the variable or reports.
inline bool PushSlotReference(EngineContext* ctx, const int16_t* op, const OwnedSlots& slots,
                              Cell* varBase) {
  if (static_cast<uint32_t>(op[1]) >= OwnedSlotCount(slots)) return false;
  int32_t* slotWord = slots.words + op[1];
  const int32_t block = *slotWord;
  if (block <= 0 || IsVariableRef(reinterpret_cast<const int32_t*>(varBase + block)[0])) return false;
  if (ctx->descTop + kDescriptorWords >= ctx->descCapacity ||
      int64_t{ctx->dataUsed} + kVariableRefCells >= ctx->dataCapacity) {
    return false;
  }
  *reinterpret_cast<VariableReferenceRecord*>(ctx->dataBase + ctx->dataUsed) = VariableReferenceRecord{
      .create = op[0] == kOpVarReferenceCreate ? 1 : 0,
      .target = kReferenceToSlot,
      .position = static_cast<int32_t>(slotWord - ctx->descBase),
      .block = block,
      .cellOffset = 0,
      .retypable = 0,
      .slot = op[1],
      .unused = 0};
  ctx->dataUsed += kVariableRefCells;
  int32_t* d = ctx->descBase + ctx->descTop;
  d[0] = kKindVariableRef;
  d[1] = kVariableRefCells;
  d[2] = 0;
  ctx->descTop += kDescriptorWords;
  return true;
}

// True when a scalar's descriptor and cell fit on the stacks.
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
         IsScalarDescriptor(ctx->descBase + ctx->descTop - kDescriptorWords);
}

// Values above the current frame's own words (the whole stack without one).
int32_t AvailableValues(const EngineContext* ctx) {
  const int32_t frame = ctx->currentFrame;
  const int32_t start = frame >= 0 ? FrameValuesStart(ctx, frame) : 0;
  return ctx->descTop > start ? (ctx->descTop - start) / kDescriptorWords : 0;
}

// Instructions of the slow path.

int CallCoreHandler(EngineContext* ctx, int32_t opcode, int32_t nin, int32_t nout) {
  const CoreOpcodeEntry& entry = ctx->services->opcodeHandlers[opcode];
  if (entry.handler == nullptr) return kNotSupported;
  return entry.handler(ctx, entry.selector, nin, nout);
}

int DisplayInstruction(EngineContext* ctx, const int16_t* op) {
  const int32_t slot = op[1];
  const EngineServices* services = ctx->services;
  switch (op[0]) {
    case kOpDisplayVar:
      if (int rc = LoadVarSlot(ctx, slot); rc != kOk) return rc;
      return services->displayNamedResult(ctx, slot, false, true);
    case kOpDisplayStoreVar: {
      const ValueDescriptor* top = DescriptorAt(ctx, 0);
      if (IsUndefined(top->flags)) {
        DropValues(ctx, 0, 1);
        return kOk;
      }
      if (IsListKind(top->flags) && top->extra == kListSequence) {
        int32_t count = 0;
        if (int rc = ExpandTopList(ctx, &count); rc != kOk) return rc;
        if (count == 0) return kOk;
        // The leading elements are shown in order, the last one by name.
        for (int32_t shown = 0; shown < count - 1; ++shown) {
          RollValues(ctx, count - shown, 1);
          if (int rc = CallCoreHandler(ctx, kOpDisp, 1, 0); rc != kOk) return rc;
        }
      }
      if (int rc = StoreVarSlot(ctx, slot); rc != kOk) return rc;
      if (int rc = LoadVarSlot(ctx, slot); rc != kOk) return rc;
      return services->displayNamedResult(ctx, slot, false, true);
    }
    default:
      return services->displayNamedResult(ctx, slot, false, true);
  }
}

int PushIntegerOperand(EngineContext* ctx, int32_t size, bool isUnsigned, uint64_t bits) {
  void* data = nullptr;
  if (int rc = PushIntegerArray(ctx, 0, nullptr, size, isUnsigned, &data); rc != kOk) return rc;
  std::memcpy(data, &bits, static_cast<size_t>(size));
  return kOk;
}

int PushSingleOperand(EngineContext* ctx, double x, bool imaginary) {
  float* re = nullptr;
  float* im = nullptr;
  if (int rc = PushNdSingleArray(ctx, 0, nullptr, &re, imaginary ? &im : nullptr); rc != kOk) {
    return rc;
  }
  const float value = RoundToSingle(x);
  if (imaginary) {
    *re = 0.0f;
    if (im != nullptr) *im = value;
  } else {
    *re = value;
  }
  return kOk;
}

// The method class of the running frame (0 outside methods).
int32_t MethodClass(const EngineContext* ctx) {
  return ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameMethodClass] : 0;
}

// loadVar's code for an unset slot: kUndefArgin for a slot of the running
// function's own variables (narrowed to its declared inputs when the error
// is raised, UnsetSlotCode), kUndefVar otherwise.
int32_t UndefinedCodeFor(const EngineContext* ctx, int32_t slot) {
  const int32_t frame = ctx->currentFrame;
  if (frame < 0 || IsBaseFrame(ctx, frame)) return kUndefVar;
  return slot < FrameAt(ctx, frame)[kFrameSlotCount] ? kUndefArgin : kUndefVar;
}

// Executes one instruction that RunBytecode does not carry out inline.
// `*next` receives where execution goes on: on success the next instruction
// (reloaded from the code position after anything that may enter or leave a
// frame; null when nothing is left to run), on failure the word after the
// opcode, except that a call suspended or stopped (500, 505) resumes from
// the position it saved.
// The fewest values the instruction at `op` takes from its frame: its
// plain stack effect's inputs, or for the instructions without one those
// it pops or reads before anything else.
int32_t ConsumedValues(const int16_t* op) {
  // isdefined reads a slot named by its operand, not a value.
  if (op[0] == kOpIsdefined) return 0;
  int32_t inputs = 0;
  if (GetInstructionStackEffect(op, &inputs, nullptr) == kOk) return inputs;
  switch (static_cast<uint16_t>(op[0])) {
    case kOpStoreVar:
    case kOpDisplayStoreVar:
    case kOpDisplayTop:
    case kOpJumpIfTrue:
    case kOpJumpIfFalse:
    case kOpJumpKeepIfTrue:
    case kOpJumpKeepIfFalse:
    case kOpCaseTest:
    case kOpLoopStep:
    case kOpLoopStepRange:
    case kOpGetField:
    case kOpDereference:
    case kOpIndexOrCall:
    case kOpIndexBrace:
    case kOpIndexField:
    case kOpIndexBeginning:
    case kOpIndexEnd:
    case kOpIndexMatrixRow:
    case kOpIndexMatrixCol:
    case kOpIndexOrCallReference:
    case kOpSubsref:
      return 1;
    case kOpGetFieldDynamic:
    case kOpIndexDynamicField:
    case kOpIndexAssign:
    case kOpIndexAssignSubscripts:
    case kOpSubsasgn:
      return 2;
    case kOpCallByFunctionId:
    case kOpCallByIdExpanded:
      return std::max<int32_t>(op[2], 0);
    case kOpCallExpanded:
    case kOpError:
    case kOpWarning:
      return std::max<int32_t>(op[1], 0);
    default:
      return 0;
  }
}

int ExecuteInstruction(EngineContext* ctx, const int16_t* op, const int16_t** next) {
  const int32_t opcode = static_cast<uint16_t>(op[0]);
  const int16_t* after = op + GetInstructionLength(op);
  int rc = kOk;
  bool resumesAfterCall = false;  // a call saved the position to resume from
  *next = op + 1;  // where a failure leaves the code position
  // Compiled code never takes more values than its frame holds; code from
  // a damaged image might, and is stopped before it reads below the frame.
  if (ConsumedValues(op) > AvailableValues(ctx)) return kIllegal;
  switch (opcode) {
    case kOpPushZero:
      rc = PushRealScalar(ctx, 0.0);
      break;
    case kOpPushOne:
      rc = PushRealScalar(ctx, 1.0);
      break;
    case kOpPushSmallInt:
      rc = PushRealScalar(ctx, op[1]);
      break;
    case kOpPushImagSmallInt:
      rc = PushComplexScalar(ctx, 0.0, op[1]);
      break;
    case kOpPushDouble:
      rc = PushRealScalar(ctx, ReadDoubleOperand(op + 1));
      break;
    case kOpPushImagDouble:
      rc = PushComplexScalar(ctx, 0.0, ReadDoubleOperand(op + 1));
      break;
    case kOpPushSingle:
    case kOpPushImagSingle:
      rc = PushSingleOperand(ctx, ReadDoubleOperand(op + 1), opcode == kOpPushImagSingle);
      break;
    case kOpPushInt8:
      rc = ctx->services->pushIntegerScalar(ctx, 1, false, static_cast<int8_t>(op[1] & 0xFF));
      break;
    case kOpPushInt16:
      rc = ctx->services->pushIntegerScalar(ctx, 2, false, op[1]);
      break;
    case kOpPushInt32:
      rc = ctx->services->pushIntegerScalar(ctx, 4, false, op[1]);
      break;
    case kOpPushUint8:
      rc = ctx->services->pushIntegerScalar(ctx, 1, true, op[1] & 0xFF);
      break;
    case kOpPushUint16:
      rc = ctx->services->pushIntegerScalar(ctx, 2, true, op[1] & 0xFFFF);
      break;
    case kOpPushUint32:
      rc = ctx->services->pushIntegerScalar(ctx, 4, true, op[1]);
      break;
    case kOpPushInt64:
      rc = ctx->services->pushIntegerScalar(ctx, 8, false, op[1]);
      break;
    case kOpPushUint64:
      rc = ctx->services->pushIntegerScalar(ctx, 8, true, op[1]);
      break;
    case kOpPushInt32Wide:
    case kOpPushUint32Wide:
      rc = PushIntegerOperand(ctx, 4, opcode == kOpPushUint32Wide, ReadWord32(op + 1));
      break;
    case kOpPushInt64Wide:
    case kOpPushUint64Wide:
      rc = PushIntegerOperand(ctx, 8, opcode == kOpPushUint64Wide,
                              uint64_t{ReadWord32(op + 1)} | uint64_t{ReadWord32(op + 3)} << 32);
      break;
    case kOpPushRange:
      rc = ctx->services->pushColonRange(ctx, op[1], op[2], op[3], false);
      break;
    case kOpPushText8:
      if (op[1] < 0) return kIllegal;
      rc = PushByteString(ctx, op[1], reinterpret_cast<const char*>(op + 2));
      break;
    case kOpPushCharRow:
      if (op[1] < 0) return kIllegal;
      rc = PushWideString(ctx, op[1], reinterpret_cast<const uint16_t*>(op + 2));
      break;
    case kOpPushByteColumn: {
      const uint32_t n = ReadWord32(op + 1);
      if (n > static_cast<uint32_t>(INT32_MAX)) return kDataOverflow;
      const int32_t dims[2] = {static_cast<int32_t>(n), 1};
      void* data = nullptr;
      rc = PushIntegerArray(ctx, 2, dims, 1, true, &data);
      if (rc == kOk && n > 0) std::memcpy(data, op + 3, n);
      break;
    }
    case kOpPushUndefined:
      rc = PushUndefinedValue(ctx);
      break;
    case kOpPushNamedArgKey:
      rc = PushNamedArgMarker(ctx, op[1]);
      break;
    case kOpPrintText8:
      if (op[1] < 0) return kIllegal;
      rc = ctx->services->fdWrite(ctx, 1, op + 2, op[1]);
      break;
    case kOpPrintText16:
      if (op[1] < 0) return kIllegal;
      rc = ctx->services->fdWrite(ctx, 1, op + 2, 2 * op[1]);
      break;
    case kOpPop:
      if (AvailableValues(ctx) < 1) return kIllegal;
      DropValues(ctx, 0, 1);
      break;
    case kOpCopyValues: {
      const int32_t depth = op[1];
      const int32_t n = op[2];
      if (n < 0 || n > depth || depth > AvailableValues(ctx)) return kIllegal;
      rc = CopyValuesToTop(ctx, depth - n, n);
      break;
    }
    case kOpRollValues: {
      const int32_t n = op[1];
      const int32_t k = op[2];
      if (k < 0 || k > n || n > AvailableValues(ctx)) return kIllegal;
      RollValues(ctx, n, k);
      break;
    }
    case kOpPushEmpty:
      rc = PushEmptyMatrix(ctx);
      break;
    case kOpHorzcat:
    case kOpConcatExpanded: {
      // Value sequences among the operands ([c{:}], {s.f}) spread into their
      // elements before the row or the brace literal is built.
      if (op[1] < 0 || op[1] > AvailableValues(ctx)) return kIllegal;
      if (opcode == kOpHorzcat && op[1] == 2 && IsVariableRef(DescriptorAt(ctx, 1)->flags)) {
        // s = [s, x] compiled to append in place: a reference to s lies
        // below x and storeVar s follows, which the append makes needless.
        const int32_t slot = VariableReferenceAt(ctx, 1)->slot;
        if (after[0] != kOpStoreVar || after[1] != slot) return kIllegal;
        bool done = false;
        if (rc = AppendToVariable(ctx, slot, &done); rc != kOk) break;
        if (done) {
          after += 2;
          break;
        }
      }
      int32_t count = 0;
      if (rc = SpreadSequences(ctx, op[1], &count); rc == kOk) {
        rc = opcode == kOpHorzcat ? ctx->services->concatenateValues(ctx, count, 2)
                                  : ctx->services->buildBraceLiteral(ctx, count);
      }
      break;
    }
    case kOpAppendToList:
      rc = PackValuesIntoList(ctx, 1, true, nullptr, 0);
      break;
    case kOpBuildList:
      if (op[1] < 1 || op[1] > AvailableValues(ctx)) return kIllegal;
      rc = ctx->services->appendValuesToList(ctx, op[1]);
      break;
    case kOpDeclareGlobal: {
      if (ctx->currentFrame >= 0 && FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] != 0) {
        return kSecViolationGlobal;
      }
      const int32_t key = op[2] != 0 && ctx->currentFrame >= 0
                              ? FrameAt(ctx, ctx->currentFrame)[kFrameLineFunction]
                              : -1;
      rc = DeclareGlobalVar(ctx, op[1], key);
      break;
    }
    case kOpLoadVar: {
      bool taken = false;
      TakeVariableQuery(ctx, op, &after, &taken);
      if (!taken) TakeArrayLoad(ctx, op, &after, &taken);
      if (!taken) rc = LoadVarSlotAs(ctx, op[1], UndefinedCodeFor(ctx, op[1]));
      break;
    }
    case kOpStoreVar:
      rc = StoreVarSlot(ctx, op[1]);
      break;
    case kOpDisplayVar:
    case kOpDisplayStoreVar:
    case kOpDisplayTop:
      rc = DisplayInstruction(ctx, op);
      break;
    case kOpIncrementVar:
    case kOpDecrementVar:
      rc = AddToVariable(ctx, op[1], opcode == kOpIncrementVar ? 1.0 : -1.0);
      break;
    case kOpClearVar:
      ClearVarSlot(ctx, op[1]);
      break;
    case kOpGetField:
      rc = AccessField(ctx, op[1], MethodClass(ctx));
      break;
    case kOpGetFieldDynamic:
      rc = AccessDynamicField(ctx, MethodClass(ctx));
      break;
    case kOpIndexOrCall:
    case kOpIndexBrace:
    case kOpIndexField:
    case kOpIndexDynamicField:
    case kOpIndexBeginning:
    case kOpIndexEnd:
    case kOpIndexMatrixRow:
    case kOpIndexMatrixCol:
    case kOpVarReference:
    case kOpVarReferenceCreate:
    case kOpDereference:
    case kOpIndexOrCallReference:
    case kOpIndexAssign:
    case kOpIndexAssignSubscripts:
      // Indexing, references and indexed assignment. Those that may enter a
      // call save the position past the instruction and give back where
      // execution goes on.
      rc = ExecuteIndexingInstruction(ctx, op, UndefinedCodeFor(ctx, op[1]), &after);
      resumesAfterCall = true;
      break;
    case kOpMakeFunctionRef:
      rc = MakeFunctionReference(ctx, op[1]);
      break;
    case kOpJumpIfTrue:
    case kOpJumpIfFalse:
    case kOpJumpKeepIfTrue:
    case kOpJumpKeepIfFalse: {
      bool truth = false;
      if (rc = PopTruthValue(ctx, &truth); rc != kOk) return rc;
      const bool jumpWhen = opcode == kOpJumpIfTrue || opcode == kOpJumpKeepIfTrue;
      if (truth == jumpWhen) {
        if (opcode == kOpJumpKeepIfTrue || opcode == kOpJumpKeepIfFalse) RepushValue(ctx);
        after = JumpTarget(op + 1);
      }
      break;
    }
    case kOpCaseTest: {
      bool match = false;
      if (rc = MatchCaseValue(ctx, &match); rc != kOk) return rc;
      if (!match) after = JumpTarget(op + 1);
      break;
    }
    case kOpLoopStep:
    case kOpLoopStepRange:
      rc = opcode == kOpLoopStep ? ForLoopStepColumns(ctx) : ForLoopStepRange(ctx);
      if (rc == kIndexOutOfRange) {
        rc = kOk;
        after = JumpTarget(op + 1);
      }
      break;
    case kOpPrepareRange:
      rc = PrepareRange(ctx, op[1]);
      break;
    case kOpFinishRange:
      rc = FinishRange(ctx);
      break;
    case kOpCallByFunctionId:
      if (rc = CallByFunctionId(ctx, op); rc != kOk) return rc;
      after = GetCodePointer(ctx);
      break;
    case kOpCallByIdExpanded:
      if (rc = CallByIdExpanded(ctx, op); rc != kOk) return rc;
      after = GetCodePointer(ctx);
      break;
    case kOpCallExpanded:
      if (rc = CallExpanded(ctx, op); rc != kOk) return rc;
      after = GetCodePointer(ctx);
      break;
    case kOpReturnFromCall:
    case kOpLeaveFrame:
      // A return from the profiled function closes its line's timing.
      if (opcode == kOpReturnFromCall && IsProfiling(ctx) && ctx->currentFrame >= 0) {
        ProfileCloseLine(ctx, FrameAt(ctx, ctx->currentFrame)[kFrameLineFunction]);
      }
      if (rc = opcode == kOpReturnFromCall ? ReturnFromFunction(ctx) : LeaveCodeFrame(ctx); rc != kOk) {
        return rc;
      }
      after = GetCodePointer(ctx);
      if (after == nullptr && ctx->currentTask != 0) {
        // The end of a task's outermost frame ends the task.
        const int32_t ended = ctx->currentTask;
        EndEngineTask(ctx, ended);
        if (ctx->currentTask != 0) SelectEngineTask(ctx, 0);
        after = GetCodePointer(ctx);
      }
      break;
    case kOpTryBlock: {
      const int32_t frame = ctx->currentFrame;
      if (frame < 0) break;
      int32_t* f = FrameAt(ctx, frame);
      const int32_t offset = op[1];
      if (offset > 0) {
        const CodePosition handler = CodePositionAt(ctx, after + offset);
        f[kFrameTrySegment] = handler.segment;
        f[kFrameTryOffset] = handler.offset;
      } else {
        f[kFrameTrySegment] = 0;
      }
      f[kFrameTryKept] = op[2];
      break;
    }
    case kOpEndTask:
      if (ctx->currentTask != 0) {
        const int32_t ended = ctx->currentTask;
        SelectEngineTask(ctx, 0);
        EndEngineTask(ctx, ended);
        after = GetCodePointer(ctx);
      } else {
        ctx->codeSegment = kSegmentNone;
        after = nullptr;
      }
      break;
    case kOpPlus:
    case kOpMinus:
    case kOpTimes:
    case kOpRdivide:
    case kOpLdivide:
    case kOpMtimes:
    case kOpMrdivide:
    case kOpMldivide: {
      // Real double matrices: the result over an operand or into the
      // variable stored next; everything else goes to the handler.
      bool taken = false;
      TakeArrayOperator(ctx, op, &after, &taken);
      if (taken) break;
      [[fallthrough]];
    }
    default: {
      if (opcode >= kOpcodeCount) {
        rc = CallLibraryInstruction(ctx, op);
        resumesAfterCall = true;
        after = GetCodePointer(ctx);
        break;
      }
      // A core built-in: its handler receives the counts, from the operand
      // words where the core table gives a range. The code position is
      // saved past the instruction first, since the handler may enter a
      // call (eval, feval, a method), and reloaded afterwards.
      const CoreCall& call = CoreCalls()[opcode];
      const int32_t nin = call.inOperand >= 0 ? op[1 + call.inOperand] : call.exactIn;
      const int32_t nout = call.outOperand >= 0 ? op[1 + call.outOperand] : call.exactOut;
      SetCodePointer(ctx, after);
      rc = CallCoreHandler(ctx, opcode, nin, nout);
      resumesAfterCall = true;
      after = GetCodePointer(ctx);
      break;
    }
  }
  if (rc == kOk || (resumesAfterCall && (rc == kSuspended || rc == kDebugging))) *next = after;
  return rc;
}

// Line markers that do more than record the line.

// Writes a number of the stepping trace, ignoring a failure as the trace does.
void WriteDecimal(EngineContext* ctx, int32_t fd, int32_t value) {
  char buffer[16];
  int32_t position = 0;
  FormatDecimalInt(buffer, &position, value, NumberFormat{}, sizeof buffer);
  (void)ctx->services->fdWrite(ctx, fd, buffer, position);
}

// A line marker in a frame that steps: shows "<name:line> " and the line's
// source text (when the function's source can be read) on the error stream
// and stops for the debugger (505) in step modes 2 and 3; step mode 1 asks
// for a task switch after the line. `resume` is the position past the
// marker.
int SteppingLineMarker(EngineContext* ctx, int32_t* frame, const int16_t* resume) {
  const int32_t function = frame[kFrameLineFunction];
  const int32_t line = frame[kFrameLine];
  const EngineServices* services = ctx->services;
  // The trace is a view of the stepping, not its result: a write that fails
  // loses the trace line, and the stop goes on.
  (void)services->fdWrite(ctx, 2, "<", 1);
  if (function >= 0) {
    const char* name = nullptr;
    int32_t length = 0;
    if (GetFunctionNameText(ctx, function, &name, &length) == kOk) {
      (void)services->fdWrite(ctx, 2, name, length < kMaxNameLength ? length : kMaxNameLength);
    }
    (void)services->fdWrite(ctx, 2, ":", 1);
  }
  WriteDecimal(ctx, 2, line);
  (void)services->fdWrite(ctx, 2, "> ", 2);
  const char* source = nullptr;
  int32_t sourceLength = 0;
  if (function >= 0 && GetFunctionSourceLine(ctx, function, line, &source, &sourceLength) == kOk) {
    (void)services->fdWrite(ctx, 2, source, sourceLength);
  }
  (void)services->fdWriteNewline(ctx, 2);
  if (frame[kFrameStepState] >= 2) {
    SetCodePointer(ctx, resume);
    frame[kFrameStopSegment] = ctx->codeSegment;
    frame[kFrameStopOffset] = ctx->codeOffset;
    if (ctx->currentTask != 0) SelectEngineTask(ctx, 0);
    ctx->errorCode = kDebugging;
    return kDebugging;
  }
  if (ctx->sliceCallback == nullptr) ctx->sliceArgument = 1;
  return kOk;
}

// A line marker while the profiler times lines, breakpoints exist or the
// frame steps: the time goes to the line that was current, a breakpoint on
// the new line makes the frame stop there.
int WatchedLineMarker(EngineContext* ctx, int32_t* frame, const int16_t* resume) {
  const int32_t function = frame[kFrameLineFunction];
  const int32_t line = frame[kFrameLine];
  ProfileLineMarker(ctx, function, line);
  if (frame[kFrameStepState] == 0 && ctx->breakpointCount > 0 && IsBreakpointAt(ctx, function, line)) {
    frame[kFrameStepState] = 2;
  }
  if (frame[kFrameStepState] == 0) return kOk;
  return SteppingLineMarker(ctx, frame, resume);
}

// Clears what a failure leaves for its report: the error location, the
// context name and an error block not yet committed.
inline void ClearInstructionErrorState(EngineContext* ctx) {
  if (ctx->pendingErrorBlock > 0) [[unlikely]] {
    FreeVariableBlock(ctx, ctx->pendingErrorBlock);
    ctx->pendingErrorBlock = -1;
  }
  ctx->errorFunction = -1;
  ctx->errorLine = -1;
  ctx->errorContextName[0] = '\0';
}

// Task slices.

// True when the current task's slice is over.
bool SliceIsOver(EngineContext* ctx) {
  if (ctx->sliceCallback != nullptr) return ctx->sliceCallback(ctx->sliceArgument) != 0;
  if (ctx->hostClock == nullptr) return ctx->sliceArgument != 0;
  const double seconds = ctx->hostClock(ctx->clockState, 0, 1);
  StackRegionSet* task = ctx->currentTask != 0
                             ? reinterpret_cast<StackRegionSet*>(ctx->varBase + ctx->currentTask)
                             : &ctx->mainTask;
  task->sliceSeconds += seconds;
  task->totalSeconds += seconds;
  return task->sliceSeconds > ctx->sliceLength;
}

// Ends a run: a task that failed is killed, otherwise the main task becomes
// current again; the running flag is cleared unless the run was nested.
int ExitRun(EngineContext* ctx, int r) {
  if (ctx->currentTask != 0) {
    if (r != kOk && r != kSuspended && r != kYield) {
      EndEngineTask(ctx, ctx->currentTask);
    } else {
      SelectEngineTask(ctx, 0);
    }
  }
  if (ctx->nestedRun == 0) ctx->interpreterRunning = 0;
  return r == kYield ? kSuspended : r;
}

// The overloading fallback.

enum class FallbackKind { kNone, kDisplay, kSubsref, kSubsasgn, kIndexEnd, kPlain };

struct Fallback {
  FallbackKind kind = FallbackKind::kNone;
  char method[kOpcodeNameSize + 1] = {};
  int32_t nin = 0;
  int32_t nout = 0;
  int32_t accessedDepth = -1;  // for instructions whose own operands are not the method's
};

Fallback DescribeFallback(EngineContext* ctx, const int16_t* op) {
  Fallback f;
  auto name = [&](const char* text) { std::strncpy(f.method, text, kOpcodeNameSize); };
  const int32_t opcode = static_cast<uint16_t>(op[0]);
  switch (opcode) {
    case kOpDisplayVar:
    case kOpDisplayStoreVar:
    case kOpDisplayTop:
      f.kind = FallbackKind::kDisplay;
      name("disp");
      f.nin = 1;
      return f;
    case kOpGetField:
    case kOpGetFieldDynamic:
    case kOpIndexBrace: {
      const int16_t* nextOp = op + GetInstructionLength(op);
      const bool assignment = nextOp[0] == kOpIndexAssign;
      f.kind = assignment ? FallbackKind::kSubsasgn : FallbackKind::kSubsref;
      name(assignment ? "subsasgn" : "subsref");
      f.nin = assignment ? 3 : 2;
      f.nout = 1;
      f.accessedDepth = opcode == kOpGetField ? 0
                        : opcode == kOpGetFieldDynamic ? 1
                                                       : CountStackSubscripts(op[1], op[2]);
      return f;
    }
    case kOpIndexField: {
      // Only a library class's value: the element and field of any other
      // value fail as they are.
      const int32_t accessed = CountStackSubscripts(op[1], op[2]);
      if (accessed >= AvailableValues(ctx) || !IsLibraryClassOperand(ctx, accessed)) break;
      const bool assignment = op[GetInstructionLength(op)] == kOpIndexAssign;
      f.kind = assignment ? FallbackKind::kSubsasgn : FallbackKind::kSubsref;
      name(assignment ? "subsasgn" : "subsref");
      f.nin = assignment ? 3 : 2;
      f.nout = 1;
      f.accessedDepth = accessed;
      return f;
    }
    case kOpIndexOrCall:
    case kOpIndexOrCallReference:
      f.kind = FallbackKind::kSubsref;
      name("subsref");
      f.nin = 2;
      f.nout = op[3];
      f.accessedDepth = CountStackSubscripts(op[1], op[2]);
      return f;
    case kOpIndexAssignSubscripts:
      f.kind = FallbackKind::kSubsasgn;
      name("subsasgn");
      f.nin = 3;
      f.nout = 1;
      f.accessedDepth = CountStackSubscripts(op[1], op[2]);
      return f;
    case kOpIndexBeginning:
    case kOpIndexEnd:
    case kOpIndexMatrixRow:
    case kOpIndexMatrixCol: {
      constexpr const char* kNames[] = {"beginning", "end", "matrixrow", "matrixcol"};
      f.kind = FallbackKind::kIndexEnd;
      name(kNames[opcode - kOpIndexBeginning]);
      f.nin = 3;
      f.nout = 1;
      f.accessedDepth = op[1];
      return f;
    }
    default:
      break;
  }
  int32_t inputs = 0;
  int32_t outputs = 0;
  if (GetInstructionStackEffect(op, &inputs, &outputs) != kOk) return f;
  f.kind = FallbackKind::kPlain;
  f.nin = inputs;
  f.nout = outputs;
  GetOpcodeName(ctx, opcode, false, std::span<char, kOpcodeNameSize>(f.method, kOpcodeNameSize));
  return f;
}

// The library record implementing `method` for library class `classId`
// with these counts, or null; *globalIndex receives its global record index.
const LibraryFunctionRecord* FindClassMethod(EngineContext* ctx, int32_t classId,
                                             const char* method, int32_t nin, int32_t nout,
                                             int32_t* table, int32_t* globalIndex) {
  int32_t first = 0;  // global index of the table's first record
  for (int32_t t = 0; t < ctx->libraryCount; first += ctx->libraryList[t].count, ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    for (int32_t i = 0; i < entry.count; ++i) {
      const LibraryFunctionRecord* r = entry.records + i;
      if (r->function == nullptr || LibraryClassId(t, r->classKey) != classId) continue;
      if (nin < r->narginMin || (r->narginMax < kLibraryNoLimit && nin > r->narginMax)) continue;
      if (nout < 0 ? r->nargoutMin > 1 : nout < r->nargoutMin) continue;
      if (nout >= 0 && r->nargoutMax < kLibraryNoLimit && nout > r->nargoutMax) continue;
      if (std::strncmp(r->name, method, kLibraryNameSize) != 0) continue;
      *table = t;
      *globalIndex = first + i;
      return r;
    }
  }
  return nullptr;
}

// The class of the object the failing instruction works on (the accessed
// value, or among the operands the first object unless a later one's class
// takes precedence over it), or 0 for none; *depth receives its depth.
int32_t ObjectOperandClass(EngineContext* ctx, const Fallback& f, bool kept, int32_t* depth) {
  *depth = f.accessedDepth;
  if (kept) {
    const int32_t objectClass = GetOperandObjectClass(ctx, f.accessedDepth);
    return IsObjectClassId(objectClass) ? objectClass : 0;
  }
  int32_t dominant = 0;
  for (int32_t at = f.nin - 1; at >= 0; --at) {
    if (!IsObjectArg(ctx, at)) continue;
    const int32_t objectClass = DescriptorAt(ctx, at)->extra;
    if (dominant == 0 || ClassTakesPrecedence(ctx, objectClass, dominant)) {
      dominant = objectClass;
      *depth = at;
    }
  }
  return dominant;
}

// Outcomes of the fallback: the error stands, or execution goes on at `*pc`.
constexpr int kFallbackContinue = -1;

// The library scope of the running frame.
int32_t RunningScope(const EngineContext* ctx) {
  return ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameLibrary] : 0;
}

// Enters the code that finishes an assignment through a subsasgn method
// whose call is `call` (callByFunctionId or a library call, 4 or 3 words),
// with the reference, the object, the subs structure and the value on top:
// the call, the reference back on top of its result, and for an indexed
// assignment the store itself. For the field and brace forms the store is
// the indexAssign that follows the failing instruction.
int EnterSubsasgnSnippet(EngineContext* ctx, const int16_t* op, const int16_t* call,
                         int32_t callWords) {
  int16_t words[8] = {};
  int32_t n = 0;
  for (; n < callWords; ++n) words[n] = call[n];
  words[n++] = kOpRollValues;
  words[n++] = 2;
  words[n++] = 1;
  const bool stores = static_cast<uint16_t>(op[0]) == kOpIndexAssignSubscripts;
  if (stores) words[n++] = kOpIndexAssign;
  return EnterBytecodeSnippet(ctx, words, n, 4, stores ? 0 : 2, 0, RunningScope(ctx), true);
}

// Calls an object's method (of its class, or inherited from a parent part's
// class) for a failing instruction: the method runs next. Without one, a
// display shows the value generically and anything else fails with 121
// naming Class::method.
int CallObjectMethod(EngineContext* ctx, const int16_t* op, const Fallback& f, int32_t objectClass,
                     int32_t objectDepth, const int16_t** pc) {
  // Code that passed the safe-expression check never runs user code.
  if (ctx->currentFrame >= 0 &&
      FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] == kSafeExpressionMark) {
    return kBadArg;
  }
  const int16_t* after = op + GetInstructionLength(op);
  int32_t record = -1;
  int32_t methodClass = objectClass;
  int32_t foundClass = 0;
  Cell* data = nullptr;
  int32_t cells = 0;
  if (GetObjectOperand(ctx, objectDepth, &foundClass, &data, &cells)) {
    if (int rc = FindObjectMethod(ctx, f.method, objectClass, data, cells, RunningScope(ctx),
                                  &record, &methodClass);
        rc != kOk) {
      return rc;
    }
  }
  if (record < 0) {
    if (f.kind == FallbackKind::kDisplay || static_cast<uint16_t>(op[0]) == kOpDisp) {
      if (int rc = ctx->services->displayValue(ctx, 1, true); rc != kOk) return rc;
      *pc = after;
      return kFallbackContinue;
    }
    char name[kErrorContextNameSize] = {};
    int32_t position = 0;
    const char* className = nullptr;
    int32_t length = 0;
    if (GetSymbolText(ctx, objectClass, &className, &length) == kOk) {
      AppendChars(name, &position, className, std::min(length, 28), sizeof name);
    }
    AppendText(name, &position, "::", sizeof name);
    AppendText(name, &position, f.method, sizeof name);
    SetErrorContextName(ctx, name, position);
    return kUndefFun;
  }
  const int32_t segment = ctx->codeSegment;
  SetCodePointer(ctx, after);
  int rc = kOk;
  if (f.kind == FallbackKind::kSubsasgn) {
    // The call names the method by its record, which fits a code word as
    // every compiled call's does.
    rc = record > INT16_MAX ? kTooManyUserFun : BuildSubsasgnArgs(ctx, op);
    const int16_t call[4] = {static_cast<int16_t>(kOpCallByFunctionId),
                             static_cast<int16_t>(record), 3, 1};
    if (rc == kOk) rc = EnterSubsasgnSnippet(ctx, op, call, 4);
  } else {
    if (f.kind == FallbackKind::kSubsref) rc = BuildSubsrefArgs(ctx, op);
    if (f.kind == FallbackKind::kIndexEnd) rc = BuildIndexEndArgs(ctx, op);
    const bool kept = f.kind == FallbackKind::kSubsref || f.kind == FallbackKind::kIndexEnd;
    if (rc == kOk) {
      rc = PrepareUserFunctionCall(ctx, record, f.nin, kept ? 1 : f.nout, methodClass, true);
    }
  }
  if (rc != kOk) {
    // A failed call clears the segment; the failure is reported from here.
    ctx->codeSegment = segment;
    SetCodePointer(ctx, after);
    return rc;
  }
  *pc = GetCodePointer(ctx);
  return kFallbackContinue;
}

// Tries to carry out a failing instruction another way: an object's method
// (a user function of its class or of an ancestor's) takes its place, or an
// operand of a numeric, char or logical class is converted to double and
// the instruction runs again, or a method of a library class takes its
// place. Returns kFallbackContinue, or the code that stands; *restored is
// set when that code is a growth code of a library method after which the
// stack is as the instruction found it, so that it may run again.
int TryOverloading(EngineContext* ctx, int r, const int16_t* op, const int16_t** pc,
                   bool* restored) {
  *restored = false;
  const Fallback f = DescribeFallback(ctx, op);
  if (f.kind == FallbackKind::kNone) return r;
  const bool kept = f.kind == FallbackKind::kSubsref || f.kind == FallbackKind::kSubsasgn ||
                    f.kind == FallbackKind::kIndexEnd;
  const int32_t available = AvailableValues(ctx);
  if (kept ? f.accessedDepth < 0 || f.accessedDepth >= available : f.nin > available) return r;

  // An object of a class written in QEL: its method, a user function.
  int32_t objectDepth = -1;
  if (const int32_t objectClass = ObjectOperandClass(ctx, f, kept, &objectDepth); objectClass != 0) {
    return CallObjectMethod(ctx, op, f, objectClass, objectDepth, pc);
  }

  // The value class: the accessed value's, or the deepest typed operand's.
  int32_t valueClass = 0;
  if (kept) {
    valueClass = GetOperandBlockClass(ctx, f.accessedDepth);
  } else {
    for (int32_t depth = f.nin - 1; depth >= 0 && valueClass == 0; --depth) {
      const ValueDescriptor* d = DescriptorAt(ctx, depth);
      if (IsTypedBlock(d->flags)) valueClass = d->extra;
    }
  }
  // Numeric, char and logical operands are retried as doubles. Only the
  // instruction's own operands are converted: for a field or index
  // instruction the values below its operand belong to other code.
  if (!kept && valueClass >= kClassNumeric && valueClass <= kClassLogical) {
    bool changed = false;
    const int rc = ConvertArgToFloatClass(ctx, -f.nin, false, &changed);
    if (rc != kOk && rc != kWrongType) return rc;
    if (changed) {
      *pc = op;
      return kFallbackContinue;
    }
  }
  if (valueClass < kClassFirstLibrary || ctx->libraryCount == 0) return r;
  int32_t table = 0;
  int32_t globalIndex = 0;
  const LibraryFunctionRecord* record =
      FindClassMethod(ctx, valueClass, f.method, f.nin, f.nout, &table, &globalIndex);
  if (record == nullptr) return r;
  // A method reached through an operator is a library call like any other:
  // sandboxed code may only reach the "!" sections.
  if (ctx->currentFrame >= 0 && FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] != 0 &&
      !IsSandboxCallable(ctx, table, record)) {
    return kSecViolation;
  }
  SetCodePointer(ctx, op + GetInstructionLength(op));
  if (f.kind == FallbackKind::kSubsasgn) {
    // An assignment runs as a snippet that calls the method by its library
    // opcode, which a code word holds as every compiled call's does.
    const int32_t opcode = kFirstLibraryOpcode + globalIndex;
    if (opcode > INT16_MAX) return r;
    const int16_t call[kLibraryInstructionWords] = {static_cast<int16_t>(opcode), 3, 1};
    const int32_t segment = ctx->codeSegment;
    int rc = BuildSubsasgnArgs(ctx, op);
    if (rc == kOk) rc = EnterSubsasgnSnippet(ctx, op, call, kLibraryInstructionWords);
    if (rc != kOk) {
      ctx->codeSegment = segment;
      SetCodePointer(ctx, op + GetInstructionLength(op));
      return rc;
    }
    *pc = GetCodePointer(ctx);
    return kFallbackContinue;
  }
  ctx->currentLibraryClassId = valueClass;
  // An indexing method gets its arguments built from copies of the
  // instruction's operands, which stay until it has returned (such methods
  // finish before returning): a method that runs out of room then leaves
  // the operands as the instruction found them, as every built-in leaves
  // its own arguments.
  const int32_t base = ctx->descTop;
  int rc = kOk;
  if (f.kind == FallbackKind::kSubsref) {
    rc = CopyValuesToTop(ctx, 0, f.accessedDepth + 1);
    if (rc == kOk) rc = BuildSubsrefArgs(ctx, op);
  } else if (f.kind == FallbackKind::kIndexEnd) {
    rc = BuildIndexEndArgs(ctx, op);
  }
  if (rc == kOk) rc = record->function(ctx, f.nin, kept ? 1 : f.nout, RecordSelector(ctx, record));
  if (rc != kOk && rc != kSuspended) {
    if (kept && ValuesAbove(ctx, base) > 0) DropValues(ctx, 0, ValuesAbove(ctx, base));
    *restored = IsGrowthCode(rc) && ctx->descTop == base;
    return rc;
  }
  if (rc == kOk && f.kind == FallbackKind::kSubsref) DropValues(ctx, 1, f.accessedDepth + 1);
  if (rc == kOk && ctx->pendingErrorBlock > 0) {
    FreeVariableBlock(ctx, ctx->pendingErrorBlock);
    ctx->pendingErrorBlock = -1;
  }
  *pc = GetCodePointer(ctx);
  return rc == kSuspended ? kSuspended : kFallbackContinue;
}

// Result handling.

struct Outcome {
  bool exit;
  int code;
};

// The code segment whose region holds `op`: `current` when it does (static
// code has no bounds to test), else code memory, the data stack or variable
// memory.
int32_t SegmentHolding(const EngineContext* ctx, const int16_t* op, int32_t current) {
  const auto at = reinterpret_cast<uintptr_t>(op);
  auto inside = [at](const void* base, int64_t bytes) {
    const auto start = reinterpret_cast<uintptr_t>(base);
    return base != nullptr && at >= start && at - start < static_cast<uint64_t>(bytes);
  };
  const bool code = inside(ctx->codeBase, int64_t{ctx->codeSize} * 2);
  const bool data = inside(ctx->dataBase, int64_t{ctx->dataCapacity} * 8);
  const bool variables = inside(ctx->varBase, int64_t{ctx->varSize} * 8);
  if ((current == kSegmentCodeMemory && code) || (current == kSegmentDataStack && data) ||
      (current == kSegmentVariableMemory && variables) || current == kSegmentStatic) {
    return current;
  }
  if (code) return kSegmentCodeMemory;
  if (data) return kSegmentDataStack;
  if (variables) return kSegmentVariableMemory;
  return current;
}

// A host that grows the block runs the failing instruction again: the run
// stops on it, unreported; a task keeps its place and runs it again on its
// next turn. The instruction failed before changing anything.
Outcome StopForGrowth(EngineContext* ctx, int r, const int16_t* op, const int16_t** pc) {
  if (ctx->pendingErrorBlock > 0) {
    FreeVariableBlock(ctx, ctx->pendingErrorBlock);
    ctx->pendingErrorBlock = -1;
  }
  *pc = op;
  // A call that could not enter its frame has cleared the code segment:
  // the instruction's own segment is where it lies.
  ctx->codeSegment = SegmentHolding(ctx, op, ctx->codeSegment);
  SetCodePointer(ctx, op);
  if (ctx->currentTask != 0) SelectEngineTask(ctx, 0);
  if (ctx->nestedRun == 0) ctx->interpreterRunning = 0;
  return {true, r};
}

// A region that is full while calls nest past kMaxCallDepth is runaway
// recursion: r becomes 135, which no host grows for.
int CheckCallDepth(EngineContext* ctx, int r) {
  if (!IsGrowthCode(r) || CountCallFrames(ctx) <= kMaxCallDepth) return r;
  if (ctx->pendingErrorBlock > 0) {
    FreeVariableBlock(ctx, ctx->pendingErrorBlock);
    ctx->pendingErrorBlock = -1;
  }
  ctx->growthNeedCells = 0;
  ctx->errorContextName[0] = '\0';
  return RaiseError(ctx, kRecursionLimit);
}

// Reports an error r of the instruction at `op` (null when the run stopped
// between instructions), looks for a try handler and otherwise ends the
// run. `pc` is just past the opcode word.
Outcome HandleError(EngineContext* ctx, int r, const int16_t* op, const int16_t** pc) {
  r = CheckCallDepth(ctx, r);
  if (op != nullptr && StopsForHostGrowth(ctx, r) && ctx->nestedRun == 0) {
    return StopForGrowth(ctx, r, op, pc);
  }
  if (ctx->errorFunction == -1 && ctx->errorLine < 1) SetErrorLocation(ctx, r, 0);
  ctx->errorCode = r;
  if (ctx->errorContextName[0] == '\0' && r != kUser && r != kHalted && op != nullptr) {
    char name[kOpcodeNameSize + 1] = {};
    GetOpcodeName(ctx, static_cast<uint16_t>(op[0]), true,
                  std::span<char, kOpcodeNameSize>(name, kOpcodeNameSize));
    SetErrorContextName(ctx, name, static_cast<int32_t>(std::strlen(name)));
  }
  if (op != nullptr && (r == kWrongVarType || r == kWrongVarTypeField || r == kWrongVarTypeElement ||
                        r == kUndefField || r == kInvalidFieldAccess || r == kWrongTypeRetry)) {
    bool restored = false;
    const int rc = TryOverloading(ctx, r, op, pc, &restored);
    if (rc == kFallbackContinue) return {false, kOk};
    // A library method that ran out of room runs again once the host has
    // grown the block, as any instruction does.
    if (restored && ctx->hostGrowsMemory != 0 && ctx->nestedRun == 0) {
      return StopForGrowth(ctx, rc, op, pc);
    }
    if (rc == kSuspended) {
      const int resolved = ResolveSuspension(ctx);
      SetCodePointer(ctx, *pc);
      if (resolved == kSuspended) return {true, ExitRun(ctx, resolved)};
      r = resolved;
    } else {
      // A method that was looked for and not found replaces the error: the
      // message raised for the first code would name the wrong failure.
      if (rc != r && ctx->pendingErrorBlock > 0) {
        FreeVariableBlock(ctx, ctx->pendingErrorBlock);
        ctx->pendingErrorBlock = -1;
      }
      r = rc;
    }
    ctx->errorCode = r;
  }
  if (ctx->pendingErrorBlock <= 0) {
    char text[kErrorTextBufferSize];
    int32_t length = 0;
    GetErrorText(ctx, r, true, text, kErrorTextBufferSize, &length);
    StorePendingError(ctx, r, text, length, false);
  }
  CommitPendingError(ctx);
  if (r != kHalted) {
    CodePosition handler{};
    if (UnwindToErrorHandler(ctx, r == kSecViolation || r == kSecViolationGlobal, &handler)) {
      ctx->codeSegment = handler.segment;
      ctx->codeOffset = handler.offset;
      *pc = GetCodePointer(ctx);
      return {false, kOk};
    }
  }
  if (IsProfiling(ctx) && ctx->currentFrame >= 0) {
    ProfileCloseLine(ctx, FrameAt(ctx, ctx->currentFrame)[kFrameLineFunction]);
  }
  ctx->codeSegment = kSegmentNone;
  if (r != kCancel) PrintTraceback(ctx, r);
  return {true, ExitRun(ctx, r)};
}

// What follows a failing instruction (or a control result) r. `op` is the
// failing instruction, `pc` just past its opcode word. `resolved` tells that
// a 500 is already the outcome of ResolveSuspension.
Outcome HandleResult(EngineContext* ctx, int r, const int16_t* op, const int16_t** pc, bool resolved) {
  if (r == kEndSlice) {
    *pc = op + GetInstructionLength(op);
    if (EndTaskOrReturn(ctx, pc)) {
      return {true, ExitRun(ctx, kOk)};
    }
    if (ctx->currentTask != 0) return {false, kOk};
    r = ResolveSuspension(ctx);
  } else if (r == kReexecute) {
    *pc = op;
  } else if (r == kYield) {
    *pc = op;
    if (ctx->currentTask == 0) {
      if (EndTaskOrReturn(ctx, pc)) return {true, ExitRun(ctx, kOk)};
      if (ctx->currentTask != 0) return {false, kOk};
      r = ResolveSuspension(ctx);
    }
  } else if (r == kSuspended && !resolved) {
    r = ResolveSuspension(ctx);
  }
  if (r == kSuspended || r == kYield || r == kReexecute) {
    SetCodePointer(ctx, *pc);
    return {true, ExitRun(ctx, r)};
  }
  if (r == kDebugging) {
    ctx->errorCode = kDebugging;
    if (ctx->currentFrame >= 0) {
      int32_t* frame = FrameAt(ctx, ctx->currentFrame);
      if (frame[kFrameStepState] >= 2) {
        SetCodePointer(ctx, *pc);
        frame[kFrameStopSegment] = ctx->codeSegment;
        frame[kFrameStopOffset] = ctx->codeOffset;
      }
    }
    return {true, ExitRun(ctx, r)};
  }
  return HandleError(ctx, r, op, pc);
}

// Built-ins called by name with arguments that may spread. A call whose
// arguments may hold value sequences (a field of a structure array, a brace
// index) is compiled as pushText8 NAME, callExpanded n nout, and the name
// is looked up every time it runs, as any call by name: a method of an
// object argument, a user function, a library record, a core built-in.
// A run binds the sites that reach a core built-in which only computes
// (see BindableCore) once, and calls its handler with the spread arguments
// straight away while the binding holds: no function record had the name
// when it was bound and none has been declared or dropped since (function
// records are added and dropped at the end of the table, and a new name is
// a new symbol), no library table has come or gone, and no argument is an
// object or a value of a library class. A built-in that fails is called
// again through the name, so that its error comes from the frame it always
// came from.

// Sites a run keeps bound: the calls of a loop's body.
inline constexpr int kBoundCallSites = 8;
// Library tables a binding records (the tables registered when it was
// made); with more tables the site is not bound.
inline constexpr int kBoundCallTables = 16;

struct BoundCall {
  const int16_t* site = nullptr;  // the pushText8 of the name
  int32_t opcode = 0;             // 0: the name takes the call by name
  // What the binding holds while they stay as they were.
  int32_t poolSize = 0;
  int32_t recordsUsed = 0;
  int32_t lastRecordName = 0;  // the first word of the last function record
  int32_t libraryCount = 0;
  const LibraryFunctionRecord* tables[kBoundCallTables] = {};
  int32_t tableCounts[kBoundCallTables] = {};
};

struct BoundCalls {
  BoundCall sites[kBoundCallSites];
  int32_t next = 0;  // the entry a new binding replaces
};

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
// the entry used longest ago; returns the binding's opcode (0 for a call by
// name). A site is not bound with more library tables than a binding
// records.
int32_t BindCallSite(EngineContext* ctx, const int16_t* site, BoundCalls* bound) {
  if (ctx->libraryCount > kBoundCallTables) return 0;
  BoundCall& b = bound->sites[bound->next];
  bound->next = (bound->next + 1) % kBoundCallSites;
  b.site = site;
  b.opcode = BindableOpcode(ctx, site);
  b.poolSize = ctx->poolSize;
  b.recordsUsed = ctx->recordsUsed;
  b.lastRecordName = LastRecordName(ctx);
  b.libraryCount = ctx->libraryCount;
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    b.tables[t] = ctx->libraryList[t].records;
    b.tableCounts[t] = ctx->libraryList[t].count;
  }
  return b.opcode;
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

// What a bound call did.
enum class BoundCallOutcome : uint8_t {
  kNotBound,  // nothing changed: the two instructions run as they are
  kDone,      // the result is on the stack; execution goes on past the call
  kEntered,   // the built-in failed and runs again through its name, or
              // that call failed (*rc)
};

// pushText8 NAME (at `site`), callExpanded n nout (at `call`): the call of
// a core built-in bound at this site, as CallExpanded would make it.
[[gnu::noinline]] BoundCallOutcome CallBoundBuiltin(EngineContext* ctx, const int16_t* site,
                                                    const int16_t* call, BoundCalls* bound, int* rc) {
  const int32_t n = call[1] - 1;  // the arguments; the name is not pushed
  if (call[2] != 1 || n < 0 || n > AvailableValues(ctx)) return BoundCallOutcome::kNotBound;
  const BoundCall* held = nullptr;
  for (const BoundCall& b : bound->sites) {
    if (b.site == site && BindingHolds(ctx, b)) held = &b;
  }
  const int32_t opcode = held != nullptr ? held->opcode : BindCallSite(ctx, site, bound);
  if (opcode == 0) return BoundCallOutcome::kNotBound;
  const CoreBuiltinRecord& core = *FindCoreRecordByOpcode(opcode);
  bool sequences = false;
  const int32_t count = SpreadCountWithoutMethods(ctx, n, &sequences);
  if (count < 0 || count > INT16_MAX || !SpecAccepts(core.inputSpec, count)) {
    return BoundCallOutcome::kNotBound;
  }
  int32_t spread = n;
  if (sequences && SpreadSequences(ctx, n, &spread) != kOk) return BoundCallOutcome::kNotBound;
  const CoreCall& counts = CoreCalls()[opcode];
  const int16_t* after = call + 3;
  SetCodePointer(ctx, after);
  *rc = CallCoreHandler(ctx, opcode, counts.inOperand >= 0 ? spread : counts.exactIn,
                        counts.outOperand >= 0 ? 1 : counts.exactOut);
  if (*rc == kOk) return BoundCallOutcome::kDone;
  // The arguments are as the built-in found them; what it left for a
  // report goes.
  ClearInstructionErrorState(ctx);
  const int32_t length = site[1];
  char name[kMaxNameLength + 1] = {};
  std::memcpy(name, site + 2, static_cast<size_t>(length));
  SetCodePointer(ctx, after);
  *rc = PrepareFunctionCall(ctx, name, RunningScope(ctx), spread, 1, false, false, true);
  return BoundCallOutcome::kEntered;
}

// The loop met the end of the code: the segment is 0 (or unknown).
int EndOfCode(EngineContext* ctx) {
  ctx->codeSegment = kSegmentNone;
  if (ctx->currentTask != 0) SelectEngineTask(ctx, 0);
  if (ctx->nestedRun == 0) ctx->interpreterRunning = 0;
  return ctx->codeSegment != kSegmentNone ? kSuspended : kOk;
}

}  // namespace

// RunBytecode's labels form families (RunFamily in run_families.h names
// them; tests/engine/run_families reaches each one). What holds at every
// label:
// - `pc` is the next instruction to run and `op` the one being run (a
//   failure is reported at `op`); the block does not move; `slots` describe
//   the frame that owns the running code's variables and is found again
//   after anything that may enter or leave a frame; `marker` is a line
//   marker passed but not yet written to the frame; the error state is
//   clear.
// - Outside a register run the stacks hold exactly what the plain
//   instructions would leave, and `operand`, `first` and `second` hold
//   nothing. Every path that does not finish its instruction leaves the
//   stacks as they were before `op` (a register pushed first) and goes to
//   the slow path or to a plainer path of the same instruction.
//
// Dispatch (next): no run open. Reached from top (after the slow path, a
//   return, a poll or a handled failure), from after and passMarkers (every
//   inline instruction) and from nops, jumpNever, pop and line markers.
// Roomy dispatch (nextRoomy and roomy*): as next, and besides no engine
//   tasks exist and two scalars fit on the stacks (descTop <
//   chainDescLimit, dataUsed < dataLimit - 1), so its pushes and loads open
//   a run and its loop step pushes nothing without a test. Reached only
//   through passMarkersRoomy: after a run's store, element write, index
//   assignment or conditional jump, which take the register off without
//   pushing it, and after roomy jumps and loop steps.
// Stack paths (constants, stack operators and stores, jumps, the loop step,
//   call, return, line markers, library divisions): operands are values of
//   the current frame (none below slots.valuesStart); each checks class,
//   counts and room before it changes anything. They end at after (with
//   engine tasks every instruction ends at checkSlice), resultOnTop (a
//   storeVar next takes the scalar at once), compared (a conditional jump
//   next is decided without the logical) or next.
// Element and field steps (pathVarReference, fieldAccess, pushReference,
//   pathIndexRead, pathIndexAssign): entered from a dispatch. The shape of
//   an access is read from its instructions before any value; one finished
//   in one step moves `pc` past the whole access, anything else pushes the
//   variable's reference in line (pushReference) or runs on the slow path
//   with nothing changed.
// Register run (scalarChain): `operand` is the real double scalar on top of
//   the stack as the code sees it, held in a register and not pushed; no
//   engine tasks exist and the stacks have room for it and one more scalar.
//   Entered from scalarOperand (pushes, loads, element and field reads and
//   computed index reads, once the room is tested), from roomy pushes,
//   loads and loop steps, from the run's own steps, from the two-register
//   operators that leave one value and from demoteFirst. It ends by
//   pushOperand (the register pushed; the run over at `pc`), or by taking
//   the register off: pairedStore, chainElementWrite, chainIndexAssign and
//   runConditionalJump, which go on at passMarkersRoomy.
// Second operand (secondOperator, second*): as a run, with `second` the
//   scalar the push or load at `op` would push and `pc` the operator after
//   it; an instruction that takes neither goes to spillRegister.
// Paired operators (paired*): the register is the second operand and the
//   first a real scalar on top of this frame (checked), which goes.
// Register pair (scalarChain2 and its chain2*, pair2*, second2*): `first`
//   is the value under `operand`, neither pushed, and the stacks have room
//   for both. An operator on both leaves one register (back to
//   scalarChain); a push or load with an operator after it works on
//   `operand` (secondOperator2, three values held); spillRegister and spill2
//   move a pushed value into the registers (spill2 pushes `first` when three
//   scalars fit); demoteFirst and second2Compare push `first` and go on
//   with one register, or end the run without room for two more.
// Run element and index steps (chainElementRead, chain2ElementRead,
//   chainElementWrite, chainIndexRead, pair2IndexRead, chainIndexAssign,
//   pair2IndexAssign): a simple read is the push of its element; the
//   register is the value of a simple write, or the last subscript (both
//   registers the two subscripts) of an access whose reference lies on the
//   stack. What they do not finish ends the run (pushOperand, demoteFirst).
// Slow path (slow): the marker written, pending calls and the abort poll
//   first, then ExecuteInstruction at `op`; `slots` found again; failures go
//   to failed. checkSlice ends a task's slice; polls runs pending calls and
//   the abort poll; failed and ended hand results to HandleResult.
int RunBytecode(EngineContext* ctx, bool interruptible) {
  // Only code that passed the safe-expression check may run inside a run in
  // progress; any other request is refused, not reported as done.
  if (ctx->interpreterRunning != 0 && ctx->nestedRun == 0) return kBadContext;
  if (ctx->errorCode == kDebugging) return kDebugging;
  (void)RunPendingCalls(ctx, nullptr);
  if (ctx->codeSegment == kSegmentNone) {
    if (!HasEngineTasks(ctx)) return kOk;
    SelectEngineTask(ctx, -1);
  }
  if (HasEngineTasks(ctx) && ctx->hostClock != nullptr) (void)ctx->hostClock(ctx->clockState, 0, 1);

  // The block does not move during a run: its region bases are constant.
  // The code pointer lives in a register; it is handed to the slow paths by
  // value and taken back from them.
  Cell* const varBase = ctx->varBase;
  const int16_t* pc = GetCodePointer(ctx);
  const int16_t* op = pc;
  const int16_t* moved = pc;
  ctx->interpreterRunning = 1;
  int32_t abortCounter = 0;
  int rc = kOk;
  bool resolved = false;
  OwnedSlots slots = FindOwnedSlots(ctx);
  int32_t* slotWord = nullptr;
  const int32_t* d = nullptr;
  Cell* cell = nullptr;
  bool truth = false;
  int16_t libraryOpcode = 0;  // never a library opcode
  int32_t libraryDivision = 0;
  // The first two words of that instruction when it divides two operands
  // ({opcode, 2}), else 0: one compare finds a register run's division.
  uint32_t libraryDivisionWords = 0;
  double operand = 0;  // the scalar a push or load hands to scalarOperand
  // A scalar pushed between the register and its operator: the push or load
  // is then at `op` and the operator at `pc`.
  double second = 0;
  double first = 0;    // the scalar under `operand` while both are in registers
  const int16_t* marker = nullptr;  // a line marker not yet written (see WriteMarkedLine)
  BoundCalls boundCalls;  // the calls by name this run has bound (see CallBoundBuiltin)

  // The error state is clear whenever an instruction starts: it is cleared
  // here, after every instruction of the slow path and after every failure
  // handled; the inline paths leave it alone.
  ClearInstructionErrorState(ctx);

  // Where each InlinePath goes, in the order of its enumerators.
  static constexpr void* kPathTargets[] = {
      &&slow,
      &&pathNop,
      &&pathPushZeroOne,
      &&pathPushSmallInt,
      &&pathTrueFalse,
      &&pathPi,
      &&pathInfNanEps,
      &&pathPushDouble,
      &&pathPop,
      &&pathLoadVar,
      &&pathStoreVar,
      &&pathPlus,
      &&pathMinus,
      &&pathTimes,
      &&pathDivide,
      &&pathLeftDivide,
      &&pathPower,
      &&pathEq,
      &&pathNe,
      &&pathLt,
      &&pathGt,
      &&pathLe,
      &&pathGe,
      &&pathUminus,
      &&pathJump,
      &&pathJumpNever,
      &&pathJumpKeep,
      &&pathJumpIf,
      &&pathLoopStepRange,
      &&pathCall,
      &&pathReturn,
      &&pathLineMarker,
      &&pathVarReference,
      &&pathIndexRead,
      &&pathIndexAssign,
      &&pathPushText8,
      &&pathLibrary,
  };
  static_assert(std::size(kPathTargets) == static_cast<size_t>(InlinePath::kLibrary) + 1);
  // Where each PairedOperator goes, in the order of its enumerators.
  static constexpr void* kPairedTargets[] = {
      &&pushOperand,
      &&pairedNegate,
      &&pairedStore,
      &&pairedPlus,
      &&pairedMinus,
      &&pairedTimes,
      &&pairedDivide,
      &&pairedLeftDivide,
      &&pairedEq,
      &&pairedNe,
      &&pairedLt,
      &&pairedGt,
      &&pairedLe,
      &&pairedGe,
      &&pairedLibrary,
      &&chainLoadVar,
      &&chainZeroOne,
      &&chainSmallInt,
      &&chainDouble,
      &&chainNop,
      &&chainElementRead,
      &&chainElementWrite,
      &&chainIndexRead,
      &&chainIndexAssign,
  };
  static_assert(std::size(kPairedTargets) == static_cast<size_t>(PairedOperator::kIndexAssign) + 1);
  // Where a binary operator goes when a pushed scalar (`second`) comes
  // between it and the register: in the order of the enumerators.
  static constexpr void* kSecondTargets[] = {
      &&spillRegister,
      &&spillRegister,
      &&spillRegister,
      &&secondPlus,
      &&secondMinus,
      &&secondTimes,
      &&secondDivide,
      &&secondLeftDivide,
      &&secondEq,
      &&secondNe,
      &&secondLt,
      &&secondGt,
      &&secondLe,
      &&secondGe,
      &&secondLibrary,
      &&spillRegister,
      &&spillRegister,
      &&spillRegister,
      &&spillRegister,
      &&spillRegister,
      &&spillRegister,
      &&spillRegister,
      &&spillRegister,
      &&spillRegister,
  };
  static_assert(std::size(kSecondTargets) == std::size(kPairedTargets));
  // The same two tables while `first` holds the value under the register
  // (see scalarChain2).
  static constexpr void* kPaired2Targets[] = {
      &&demoteFirst,
      &&pair2Negate,
      &&demoteFirst,
      &&pair2Plus,
      &&pair2Minus,
      &&pair2Times,
      &&pair2Divide,
      &&pair2LeftDivide,
      &&pair2Eq,
      &&pair2Ne,
      &&pair2Lt,
      &&pair2Gt,
      &&pair2Le,
      &&pair2Ge,
      &&pair2Library,
      &&chain2LoadVar,
      &&chain2ZeroOne,
      &&chain2SmallInt,
      &&chain2Double,
      &&chain2Nop,
      &&chain2ElementRead,
      &&demoteFirst,
      &&pair2IndexRead,
      &&pair2IndexAssign,
  };
  static_assert(std::size(kPaired2Targets) == std::size(kPairedTargets));
  static constexpr void* kSecond2Targets[] = {
      &&spill2,
      &&spill2,
      &&spill2,
      &&second2Plus,
      &&second2Minus,
      &&second2Times,
      &&second2Divide,
      &&second2LeftDivide,
      &&second2Compare,
      &&second2Compare,
      &&second2Compare,
      &&second2Compare,
      &&second2Compare,
      &&second2Compare,
      &&second2Library,
      &&spill2,
      &&spill2,
      &&spill2,
      &&spill2,
      &&spill2,
      &&spill2,
      &&spill2,
      &&spill2,
      &&spill2,
  };
  static_assert(std::size(kSecond2Targets) == std::size(kPairedTargets));
  // The target of every opcode below the library opcodes, so that a
  // dispatch loads one word; laid out from the rows at the start of each
  // run.
  void* opcodeTargets[kFirstLibraryOpcode];
  std::fill(std::begin(opcodeTargets), std::end(opcodeTargets), &&slow);
  for (const InlinePathRow& row : kInlinePathRows) {
    opcodeTargets[row.opcode] = kPathTargets[static_cast<uint8_t>(row.path)];
  }
  // Where nextRoomy goes: the same but for pushes, loads, jumps and the
  // loop step, which know the room is there.
  void* roomyTargets[kFirstLibraryOpcode];
  std::copy(std::begin(opcodeTargets), std::end(opcodeTargets), std::begin(roomyTargets));
  roomyTargets[kOpNop] = &&roomyNop;
  roomyTargets[kOpPushZero] = &&roomyPushZeroOne;
  roomyTargets[kOpPushOne] = &&roomyPushZeroOne;
  roomyTargets[kOpPushSmallInt] = &&roomyPushSmallInt;
  roomyTargets[kOpPushDouble] = &&roomyPushDouble;
  roomyTargets[kOpLoadVar] = &&roomyLoadVar;
  // An interruptible run stops at every backward jump: pathJump does it.
  roomyTargets[kOpJump] = interruptible ? &&pathJump : &&roomyJump;
  roomyTargets[kOpLoopStepRange] = &&roomyLoopStepRange;
  // Likewise where the register run goes from each instruction after the
  // register (chainTargets) and from the operator after a pushed second
  // operand (secondTargets): one load per step. Library opcodes are tested
  // before the load.
  void* chainTargets[kFirstLibraryOpcode];
  void* secondTargets[kFirstLibraryOpcode];
  void* chain2Targets[kFirstLibraryOpcode];
  void* second2Targets[kFirstLibraryOpcode];
  std::fill(std::begin(chainTargets), std::end(chainTargets), &&pushOperand);
  std::fill(std::begin(secondTargets), std::end(secondTargets), &&spillRegister);
  std::fill(std::begin(chain2Targets), std::end(chain2Targets), &&demoteFirst);
  std::fill(std::begin(second2Targets), std::end(second2Targets), &&spill2);
  for (const PairedOperatorRow& row : kPairedOperatorRows) {
    const auto paired = static_cast<uint8_t>(row.paired);
    chainTargets[row.opcode] = kPairedTargets[paired];
    secondTargets[row.opcode] = kSecondTargets[paired];
    chain2Targets[row.opcode] = kPaired2Targets[paired];
    second2Targets[row.opcode] = kSecond2Targets[paired];
  }

top:
  if (pc == nullptr) return EndOfCode(ctx);

next:
  CountRunFamily(RunFamily::kDispatch);
  // `op` is the instruction to run; every path sets `pc` to the next one.
  op = pc;
  {
    const uint32_t opcode = static_cast<uint16_t>(*op);
    // A branch rather than a clamp: library instructions are the rare case.
    if (__builtin_expect(opcode >= kFirstLibraryOpcode, 0)) goto pathLibrary;
    // No register run is open here, so the run's scalars hold nothing (see
    // ForgetRunScalars).
    ForgetRunScalars(operand, first, second);
    goto *opcodeTargets[opcode];
  }

nextRoomy:
  CountRunFamily(RunFamily::kRoomyDispatch);
  // As next, where no engine tasks exist and two real scalars are known to
  // fit on the stacks: after a register run's store or conditional jump,
  // which take the register off without pushing it, so the room the run
  // kept is there, and after jumps and line markers from there. Pushes and
  // loads of real scalars then start a register run at once, and a loop
  // step needs no test of room.
  op = pc;
  {
    const uint32_t opcode = static_cast<uint16_t>(*op);
    if (__builtin_expect(opcode >= kFirstLibraryOpcode, 0)) goto pathLibrary;
    ForgetRunScalars(operand, first, second);
    goto *roomyTargets[opcode];
  }

roomyPushZeroOne:
  operand = op[0] == kOpPushOne ? 1.0 : 0.0;
  pc = op + 1;
  goto scalarChain;
roomyPushSmallInt:
  operand = op[1];
  pc = op + 2;
  goto scalarChain;
roomyPushDouble:
  operand = ReadDoubleOperand(op + 1);
  pc = op + 5;
  goto scalarChain;
roomyLoadVar:
  if (static_cast<uint32_t>(op[1]) >= OwnedSlotCount(slots)) goto slow;
  slotWord = slots.words + op[1];
  if (*slotWord <= 0) goto slow;
  cell = varBase + *slotWord;
  if (!IsScalarDescriptor(reinterpret_cast<const int32_t*>(cell))) goto slow;
  operand = CellDouble(cell + kValueHeaderCells);
  pc = op + 2;
  goto scalarChain;
roomyJump:
  // Not in an interruptible run (see roomyTargets).
  pc = JumpTarget(op + 1);
  if (op[1] >= 0) goto passMarkersRoomy;
  if (ctx->pending.count == 0 && abortCounter < kAbortPollPasses - 1) [[likely]] {
    ++abortCounter;
    // A for loop's jump back goes straight into its step.
    if (*pc != kOpLoopStepRange) goto passMarkersRoomy;
    op = pc;
    goto roomyLoopStepRange;
  }
  goto polls;
roomyLoopStepRange:
  if (!HoldsValues(ctx, slots, 1)) goto slow;
  d = ctx->descBase + ctx->descTop - kDescriptorWords;
  if (!TakeRangeStep(ctx, d, &operand, &truth)) goto slow;
  if (!truth) {
    pc = JumpTarget(op + 1);
    goto passMarkersRoomy;
  }
  pc = op + 2;
  if (*pc == kOpStoreVar) goto pairedStore;
  goto scalarChain;

pathNop:
  // Runs of nops (the compiler's padding) in one step.
  while (*pc == kOpNop) ++pc;
  goto next;
roomyNop:
  while (*pc == kOpNop) ++pc;
  goto nextRoomy;

pathPushZeroOne:
  operand = op[0] == kOpPushOne ? 1.0 : 0.0;
  pc = op + 1;
  goto scalarOperand;

pathPushSmallInt:
  operand = op[1];
  pc = op + 2;
  goto scalarOperand;

// Constant built-ins without arguments: the values their handlers push.
pathTrueFalse:
  CountRunFamily(RunFamily::kConstant);
  if (op[1] != 0 || !PushLogicalUnchecked(ctx, op[0] == kOpTrue)) goto slow;
  pc = op + 2;
  goto after;

pathPi:
  CountRunFamily(RunFamily::kConstant);
  if (!HasRoomForScalar(ctx, slots)) goto slow;
  PushScalarUnchecked(ctx, 3.141592653589793);
  pc = op + 1;
  goto after;

pathInfNanEps:
  CountRunFamily(RunFamily::kConstant);
  if (op[1] != 0 || !HasRoomForScalar(ctx, slots)) goto slow;
  PushScalarUnchecked(ctx, op[0] == kOpInf   ? std::numeric_limits<double>::infinity()
                           : op[0] == kOpNan ? std::bit_cast<double>(kEngineNaNBits)
                                             : 0x1p-52);
  pc = op + 2;
  goto after;

pathPushDouble:
  operand = ReadDoubleOperand(op + 1);
  pc = op + 5;
  goto scalarOperand;

pathPop:
  CountRunFamily(RunFamily::kConstant);
  if (ctx->currentFrame < 0 || ctx->descTop <= FrameValuesStart(ctx, ctx->currentFrame)) goto slow;
  ctx->descTop -= kDescriptorWords;
  ctx->dataUsed -= ctx->descBase[ctx->descTop + 1];
  pc = op + 1;
  goto next;

pathLoadVar:
  if (static_cast<uint32_t>(op[1]) >= OwnedSlotCount(slots)) goto slow;
  slotWord = slots.words + op[1];
  if (*slotWord <= 0) goto slow;
  cell = varBase + *slotWord;
  d = reinterpret_cast<const int32_t*>(cell);
  if (!IsScalarDescriptor(d)) goto slow;
  operand = CellDouble(cell + kValueHeaderCells);
  pc = op + 2;
  goto scalarOperand;

scalarOperand:
  // The instruction at `op` pushes the real scalar `operand`; `pc` is the
  // next one. With engine tasks every instruction ends at the slice check,
  // so the value is pushed at once; so it is when the stack lacks the room
  // for two scalars (without room for one, the slow path runs the
  // instruction and reports it).
  if (ctx->descTop >= slots.chainDescLimit || ctx->dataUsed >= slots.dataLimit - 1) {
    goto pushOrSlow;
  }
scalarChain:
  CountRunFamily(RunFamily::kRegisterRun);
  // `operand` is the real scalar on top of the stack as the code sees it,
  // held in a register and not pushed; `pc` is the next instruction. All
  // through a run the stacks have room for two scalars: the register and
  // one more, which a spill (see spillRegister) takes without a test. The
  // scalar instructions after it are done on the register until one needs
  // the value on the stack:
  // - a binary operator whose first operand, a real scalar, is on top: the
  //   operator's own fast path with the second operand from the register;
  //   a comparison only with the conditional jump after it;
  // - a push or load of a real scalar followed by such an operator: the
  //   register is the first operand, the pushed value the second;
  // - a push or load of a real scalar followed by anything else: the
  //   register moves to a second one (scalarChain2);
  // - unary minus and nops; and a store, which ends the chain.
  // Each step moves `pc` forward, so a chain ends.
  {
    const uint32_t opcode = static_cast<uint16_t>(*pc);
    if (__builtin_expect(opcode >= kFirstLibraryOpcode, 0)) goto pairedLibrary;
    goto *chainTargets[opcode];
  }

chainLoadVar:
  if (static_cast<uint32_t>(pc[1]) >= OwnedSlotCount(slots) || slots.words[pc[1]] <= 0) goto pushOperand;
  cell = varBase + slots.words[pc[1]];
  if (!IsScalarDescriptor(reinterpret_cast<const int32_t*>(cell))) goto pushOperand;
  second = CellDouble(cell + kValueHeaderCells);
  op = pc;
  pc += 2;
  goto secondOperator;
chainZeroOne:
  second = pc[0] == kOpPushOne ? 1.0 : 0.0;
  op = pc;
  pc += 1;
  goto secondOperator;
chainSmallInt:
  second = pc[1];
  op = pc;
  pc += 2;
  goto secondOperator;
chainDouble:
  second = ReadDoubleOperand(pc + 1);
  op = pc;
  pc += 5;
  goto secondOperator;
chainNop:
  while (*pc == kOpNop) ++pc;
  goto scalarChain;

secondOperator:
  CountRunFamily(RunFamily::kSecondOperand);
  {
    const uint32_t opcode = static_cast<uint16_t>(*pc);
    if (__builtin_expect(opcode >= kFirstLibraryOpcode, 0)) goto secondLibrary;
    goto *secondTargets[opcode];
  }

// The operator at `pc` with the register as first operand and `second` as
// the second.
secondPlus:
  operand = operand + second;
  pc += 1;
  goto scalarChain;
secondMinus:
  operand = operand - second;
  pc += 1;
  goto scalarChain;
secondTimes:
  operand = operand * second;
  pc += 1;
  goto scalarChain;
secondDivide:
  operand = operand / second;
  pc += 1;
  goto scalarChain;
secondLeftDivide:
  operand = second / operand;
  pc += 1;
  goto scalarChain;
secondLibrary:
  if (FirstTwoWords(pc) != libraryDivisionWords || pc[2] != 1) {
    goto spillRegister;
  }
  operand = libraryDivision == '/' ? operand / second : second / operand;
  pc += kLibraryInstructionWords;
  goto scalarChain;
secondEq:
  if (!IsConditionalJump(pc + 1)) goto spillRegister;
  truth = operand == second;
  op = pc + 1;
  goto runConditionalJump;
secondNe:
  if (!IsConditionalJump(pc + 1)) goto spillRegister;
  truth = operand != second;
  op = pc + 1;
  goto runConditionalJump;
secondLt:
  if (!IsConditionalJump(pc + 1)) goto spillRegister;
  truth = operand < second;
  op = pc + 1;
  goto runConditionalJump;
secondGt:
  if (!IsConditionalJump(pc + 1)) goto spillRegister;
  truth = operand > second;
  op = pc + 1;
  goto runConditionalJump;
secondLe:
  if (!IsConditionalJump(pc + 1)) goto spillRegister;
  truth = operand <= second;
  op = pc + 1;
  goto runConditionalJump;
secondGe:
  if (!IsConditionalJump(pc + 1)) goto spillRegister;
  truth = operand >= second;
  op = pc + 1;
  goto runConditionalJump;

spillRegister:
  CountRunFamily(RunFamily::kSpill);
  // The push or load at `op` is followed by no operator that takes the
  // register: the register moves to `first` and the pushed value takes its
  // place (scalarChain2); the stacks have room for both.
  first = operand;
  operand = second;
  goto scalarChain2;

pairedNegate:
  operand = -operand;
  pc += 1;
  goto scalarChain;

scalarChain2:
  CountRunFamily(RunFamily::kRegisterPair);
  // As scalarChain, with the value under `operand` held in `first` rather
  // than on the stack (the stacks have room for both): a binary operator
  // takes both registers and leaves one; a push or load followed by an
  // operator works on `operand`; a push or load followed by anything else
  // pushes `first`, the pushed value taking the place of `operand`. Every
  // other instruction pushes `first` and goes on in scalarChain, so the
  // stack is always as the plain instructions would leave it.
  {
    const uint32_t opcode = static_cast<uint16_t>(*pc);
    if (__builtin_expect(opcode >= kFirstLibraryOpcode, 0)) goto pair2Library;
    goto *chain2Targets[opcode];
  }

demoteFirst:
  CountRunFamily(RunFamily::kDemote);
  // `first` goes on the stack and the run goes on with one register at
  // `pc`, while two more scalars fit; otherwise the register follows it
  // and the run ends there.
  PushScalarUnchecked(ctx, first);
  if (!HasRoomForScalars(ctx, slots, 2)) goto pushOperand;
  goto scalarChain;

pair2Negate:
  CountRunFamily(RunFamily::kPairOperator2);
  operand = -operand;
  pc += 1;
  goto scalarChain2;
pair2Plus:
  CountRunFamily(RunFamily::kPairOperator2);
  operand = first + operand;
  pc += 1;
  goto scalarChain;
pair2Minus:
  CountRunFamily(RunFamily::kPairOperator2);
  operand = first - operand;
  pc += 1;
  goto scalarChain;
pair2Times:
  CountRunFamily(RunFamily::kPairOperator2);
  operand = first * operand;
  pc += 1;
  goto scalarChain;
pair2Divide:
  CountRunFamily(RunFamily::kPairOperator2);
  operand = first / operand;
  pc += 1;
  goto scalarChain;
pair2LeftDivide:
  CountRunFamily(RunFamily::kPairOperator2);
  operand = operand / first;
  pc += 1;
  goto scalarChain;
pair2Library:
  CountRunFamily(RunFamily::kPairOperator2);
  if (FirstTwoWords(pc) != libraryDivisionWords || pc[2] != 1) {
    goto demoteFirst;
  }
  operand = libraryDivision == '/' ? first / operand : operand / first;
  pc += kLibraryInstructionWords;
  goto scalarChain;
pair2Eq:
  CountRunFamily(RunFamily::kPairOperator2);
  if (!IsConditionalJump(pc + 1)) goto demoteFirst;
  truth = first == operand;
  op = pc + 1;
  goto runConditionalJump;
pair2Ne:
  CountRunFamily(RunFamily::kPairOperator2);
  if (!IsConditionalJump(pc + 1)) goto demoteFirst;
  truth = first != operand;
  op = pc + 1;
  goto runConditionalJump;
pair2Lt:
  CountRunFamily(RunFamily::kPairOperator2);
  if (!IsConditionalJump(pc + 1)) goto demoteFirst;
  truth = first < operand;
  op = pc + 1;
  goto runConditionalJump;
pair2Gt:
  CountRunFamily(RunFamily::kPairOperator2);
  if (!IsConditionalJump(pc + 1)) goto demoteFirst;
  truth = first > operand;
  op = pc + 1;
  goto runConditionalJump;
pair2Le:
  CountRunFamily(RunFamily::kPairOperator2);
  if (!IsConditionalJump(pc + 1)) goto demoteFirst;
  truth = first <= operand;
  op = pc + 1;
  goto runConditionalJump;
pair2Ge:
  CountRunFamily(RunFamily::kPairOperator2);
  if (!IsConditionalJump(pc + 1)) goto demoteFirst;
  truth = first >= operand;
  op = pc + 1;
  goto runConditionalJump;

chain2LoadVar:
  if (static_cast<uint32_t>(pc[1]) >= OwnedSlotCount(slots) || slots.words[pc[1]] <= 0) goto demoteFirst;
  cell = varBase + slots.words[pc[1]];
  if (!IsScalarDescriptor(reinterpret_cast<const int32_t*>(cell))) goto demoteFirst;
  second = CellDouble(cell + kValueHeaderCells);
  op = pc;
  pc += 2;
  // secondOperator2's dispatch written out: the compiler copies no dispatch
  // into the paths that reach it (its library test splits it in two), and
  // a load is the step that most often comes between the two registers
  // and an operator.
  CountRunFamily(RunFamily::kSecondOperand2);
  {
    const uint32_t opcode = static_cast<uint16_t>(*pc);
    if (__builtin_expect(opcode >= kFirstLibraryOpcode, 0)) goto second2Library;
    goto *second2Targets[opcode];
  }
chain2ZeroOne:
  second = pc[0] == kOpPushOne ? 1.0 : 0.0;
  op = pc;
  pc += 1;
  goto secondOperator2;
chain2SmallInt:
  second = pc[1];
  op = pc;
  pc += 2;
  goto secondOperator2;
chain2Double:
  second = ReadDoubleOperand(pc + 1);
  op = pc;
  pc += 5;
  goto secondOperator2;
chain2Nop:
  while (*pc == kOpNop) ++pc;
  goto scalarChain2;

secondOperator2:
  CountRunFamily(RunFamily::kSecondOperand2);
  {
    const uint32_t opcode = static_cast<uint16_t>(*pc);
    if (__builtin_expect(opcode >= kFirstLibraryOpcode, 0)) goto second2Library;
    goto *second2Targets[opcode];
  }

// The operator at `pc` with `operand` as first operand and `second` as the
// second; `first` stays. A comparison pushes `first` and is done as
// scalarChain's step from the push or load would do it.
second2Plus:
  operand = operand + second;
  pc += 1;
  goto scalarChain2;
second2Minus:
  operand = operand - second;
  pc += 1;
  goto scalarChain2;
second2Times:
  operand = operand * second;
  pc += 1;
  goto scalarChain2;
second2Divide:
  operand = operand / second;
  pc += 1;
  goto scalarChain2;
second2LeftDivide:
  operand = second / operand;
  pc += 1;
  goto scalarChain2;
second2Library:
  if (FirstTwoWords(pc) != libraryDivisionWords || pc[2] != 1) {
    goto spill2;
  }
  operand = libraryDivision == '/' ? operand / second : second / operand;
  pc += kLibraryInstructionWords;
  goto scalarChain2;

second2Compare:
  CountRunFamily(RunFamily::kDemote);
  // As demoteFirst, the pushed value at `op` not yet taken.
  PushScalarUnchecked(ctx, first);
  if (!HasRoomForScalars(ctx, slots, 2)) {
    pc = op;
    goto pushOperand;
  }
  goto secondOperator;

spill2:
  CountRunFamily(RunFamily::kSpill);
  // The push or load at `op` is followed by no operator that takes
  // `operand`: `first` is pushed, `operand` takes its place and the pushed
  // value that of `operand`, when the stacks keep room for both registers;
  // otherwise the run goes on with one register from the push or load.
  if (!HasRoomForScalars(ctx, slots, 3)) {
    pc = op;
    goto demoteFirst;
  }
  PushScalarUnchecked(ctx, first);
  first = operand;
  operand = second;
  goto scalarChain2;
pairedStore:
  CountRunFamily(RunFamily::kRunStore);
  // The register goes to the variable; an unset slot gets a scalar's
  // block. Whatever does not fit here is the store's slow path, with the
  // value pushed.
  op = pc;
  if (static_cast<uint32_t>(op[1]) >= OwnedSlotCount(slots)) goto pushedToSlow;
  slotWord = slots.words + op[1];
  cell = ScalarStoreCell(ctx, varBase, slotWord);
  if (cell == nullptr) goto pushedToSlow;
  SetCellDouble(cell + kValueHeaderCells, operand);
  pc = op + 2;
  // A register run happens only without engine tasks, and the room it kept
  // is still there.
  goto passMarkersRoomy;
pushedToSlow:
  PushScalarUnchecked(ctx, operand);
  goto slow;

// A binary operator whose first operand must be a real scalar of this
// frame on top; the register is the second.
pairedPlus:
  CountRunFamily(RunFamily::kPairedOperator);
  if (!TopIsScalar(ctx, slots)) goto pushOperand;
  cell = ctx->dataBase + ctx->dataUsed - 1;
  operand = CellDouble(cell) + operand;
  goto firstOperandGone;
pairedMinus:
  CountRunFamily(RunFamily::kPairedOperator);
  if (!TopIsScalar(ctx, slots)) goto pushOperand;
  cell = ctx->dataBase + ctx->dataUsed - 1;
  operand = CellDouble(cell) - operand;
  goto firstOperandGone;
pairedTimes:
  CountRunFamily(RunFamily::kPairedOperator);
  if (!TopIsScalar(ctx, slots)) goto pushOperand;
  cell = ctx->dataBase + ctx->dataUsed - 1;
  operand = CellDouble(cell) * operand;
  goto firstOperandGone;
pairedDivide:
  CountRunFamily(RunFamily::kPairedOperator);
  if (!TopIsScalar(ctx, slots)) goto pushOperand;
  cell = ctx->dataBase + ctx->dataUsed - 1;
  operand = CellDouble(cell) / operand;
  goto firstOperandGone;
pairedLeftDivide:
  CountRunFamily(RunFamily::kPairedOperator);
  if (!TopIsScalar(ctx, slots)) goto pushOperand;
  cell = ctx->dataBase + ctx->dataUsed - 1;
  operand = operand / CellDouble(cell);
  goto firstOperandGone;
pairedLibrary:
  CountRunFamily(RunFamily::kPairedOperator);
  // The "!lapack" division of two scalars, once pathLibrary has found the
  // instruction to be one (it looks the record up).
  if (FirstTwoWords(pc) != libraryDivisionWords || pc[2] != 1 ||
      !TopIsScalar(ctx, slots)) {
    goto pushOperand;
  }
  cell = ctx->dataBase + ctx->dataUsed - 1;
  operand = libraryDivision == '/' ? CellDouble(cell) / operand : operand / CellDouble(cell);
  pc += kLibraryInstructionWords - 1;
  goto firstOperandGone;
pairedEq:
  CountRunFamily(RunFamily::kPairedOperator);
  if (!IsConditionalJump(pc + 1) || !TopIsScalar(ctx, slots)) goto pushOperand;
  cell = ctx->dataBase + ctx->dataUsed - 1;
  truth = CellDouble(cell) == operand;
  goto comparedWithFirst;
pairedNe:
  CountRunFamily(RunFamily::kPairedOperator);
  if (!IsConditionalJump(pc + 1) || !TopIsScalar(ctx, slots)) goto pushOperand;
  cell = ctx->dataBase + ctx->dataUsed - 1;
  truth = CellDouble(cell) != operand;
  goto comparedWithFirst;
pairedLt:
  CountRunFamily(RunFamily::kPairedOperator);
  if (!IsConditionalJump(pc + 1) || !TopIsScalar(ctx, slots)) goto pushOperand;
  cell = ctx->dataBase + ctx->dataUsed - 1;
  truth = CellDouble(cell) < operand;
  goto comparedWithFirst;
pairedGt:
  CountRunFamily(RunFamily::kPairedOperator);
  if (!IsConditionalJump(pc + 1) || !TopIsScalar(ctx, slots)) goto pushOperand;
  cell = ctx->dataBase + ctx->dataUsed - 1;
  truth = CellDouble(cell) > operand;
  goto comparedWithFirst;
pairedLe:
  CountRunFamily(RunFamily::kPairedOperator);
  if (!IsConditionalJump(pc + 1) || !TopIsScalar(ctx, slots)) goto pushOperand;
  cell = ctx->dataBase + ctx->dataUsed - 1;
  truth = CellDouble(cell) <= operand;
  goto comparedWithFirst;
pairedGe:
  CountRunFamily(RunFamily::kPairedOperator);
  if (!IsConditionalJump(pc + 1) || !TopIsScalar(ctx, slots)) goto pushOperand;
  cell = ctx->dataBase + ctx->dataUsed - 1;
  truth = CellDouble(cell) >= operand;
comparedWithFirst:
  // The first operand goes; the jump after the comparison is taken or not.
  ctx->dataUsed -= 1;
  ctx->descTop -= kDescriptorWords;
  op = pc + 1;
  goto runConditionalJump;
firstOperandGone:
  // The first operand goes; the result stays in the register.
  ctx->dataUsed -= 1;
  ctx->descTop -= kDescriptorWords;
  pc += 1;
  goto scalarChain;

pushOrSlow:
  CountRunFamily(RunFamily::kRunEnd);
  // The push or load at `op` gives `operand` with engine tasks or without
  // room for it: pushed or, without room, run on the slow path.
  if (!HasRoomForScalar(ctx, slots)) goto slow;
  PushScalarUnchecked(ctx, operand);
  goto after;
pushOperand:
  CountRunFamily(RunFamily::kRunEnd);
  // A register run ends: `operand` goes on the stack, which had room for it
  // all through the run; `pc` is the next instruction.
  PushScalarUnchecked(ctx, operand);
  goto after;

pathStoreVar:
  CountRunFamily(RunFamily::kStackStore);
  if (!HoldsValues(ctx, slots, 1)) goto slow;
  d = ctx->descBase + ctx->descTop - kDescriptorWords;
  if (!IsScalarDescriptor(d)) goto storeValue;
storeScalar:
  // `op` is a storeVar, and a real scalar of this frame is on top.
  if (static_cast<uint32_t>(op[1]) >= OwnedSlotCount(slots)) goto slow;
  slotWord = slots.words + op[1];
  cell = ScalarStoreCell(ctx, varBase, slotWord);
  if (cell == nullptr) goto slow;
  ctx->dataUsed -= 1;
  cell[kValueHeaderCells] = ctx->dataBase[ctx->dataUsed];
  ctx->descTop -= kDescriptorWords;
  pc = op + 2;
  goto after;

storeValue:
  // Any other value of this frame on top goes to the slot as StoreVarSlot
  // puts it; the undefined value, a value sequence and a store that fails
  // (nothing changed) take the slow path, which reports.
  if (static_cast<uint32_t>(op[1]) >= OwnedSlotCount(slots) || IsUndefined(d[0]) ||
      (IsListKind(d[0]) && d[2] == kListSequence)) {
    goto slow;
  }
  if (StoreIntoSlotWord(ctx, slots.words + op[1]) != kOk) {
    ClearInstructionErrorState(ctx);
    goto slow;
  }
  pc = op + 2;
  goto after;

// Between real double scalars the matrix operators are the
// element-wise ones.
pathPlus:
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) goto slow;
  cell = ctx->dataBase + ctx->dataUsed - 2;
  SetCellDouble(cell, CellDouble(cell) + CellDouble(cell + 1));
  goto arithmeticDone;

pathMinus:
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) goto slow;
  cell = ctx->dataBase + ctx->dataUsed - 2;
  SetCellDouble(cell, CellDouble(cell) - CellDouble(cell + 1));
  goto arithmeticDone;

pathTimes:
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) goto slow;
  cell = ctx->dataBase + ctx->dataUsed - 2;
  SetCellDouble(cell, CellDouble(cell) * CellDouble(cell + 1));
  goto arithmeticDone;

pathDivide:
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) goto slow;
  cell = ctx->dataBase + ctx->dataUsed - 2;
  SetCellDouble(cell, CellDouble(cell) / CellDouble(cell + 1));
  goto arithmeticDone;

pathLeftDivide:
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) goto slow;
  cell = ctx->dataBase + ctx->dataUsed - 2;
  SetCellDouble(cell, CellDouble(cell + 1) / CellDouble(cell));
  goto arithmeticDone;

pathPower:
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) goto slow;
  cell = ctx->dataBase + ctx->dataUsed - 2;
  {
    double x = 0;
    if (!RealScalarPower(CellDouble(cell), CellDouble(cell + 1), &x)) goto slow;
    SetCellDouble(cell, x);
  }
  goto arithmeticDone;

pathEq:
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) goto slow;
  cell = ctx->dataBase + ctx->dataUsed - 2;
  truth = CellDouble(cell) == CellDouble(cell + 1);
  goto compared;

pathNe:
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) goto slow;
  cell = ctx->dataBase + ctx->dataUsed - 2;
  truth = CellDouble(cell) != CellDouble(cell + 1);
  goto compared;

pathLt:
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) goto slow;
  cell = ctx->dataBase + ctx->dataUsed - 2;
  truth = CellDouble(cell) < CellDouble(cell + 1);
  goto compared;

pathGt:
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) goto slow;
  cell = ctx->dataBase + ctx->dataUsed - 2;
  truth = CellDouble(cell) > CellDouble(cell + 1);
  goto compared;

pathLe:
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) goto slow;
  cell = ctx->dataBase + ctx->dataUsed - 2;
  truth = CellDouble(cell) <= CellDouble(cell + 1);
  goto compared;

pathGe:
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) goto slow;
  cell = ctx->dataBase + ctx->dataUsed - 2;
  truth = CellDouble(cell) >= CellDouble(cell + 1);
  goto compared;

pathUminus:
  CountRunFamily(RunFamily::kStackOperator);
  if (!HoldsValues(ctx, slots, 1) || ctx->dataUsed < 1) goto slow;
  d = ctx->descBase + ctx->descTop - kDescriptorWords;
  if (!IsScalarDescriptor(d)) goto slow;
  cell = ctx->dataBase + ctx->dataUsed - 1;
  SetCellDouble(cell, -CellDouble(cell));
  pc = op + 1;
  goto resultOnTop;

pathJump:
  CountRunFamily(RunFamily::kJump);
  pc = JumpTarget(op + 1);
  if (op[1] < 0) {
    if (interruptible) {
      WriteMarkedLine(ctx, marker);
      rc = ResolveSuspension(ctx);
      resolved = true;
      goto ended;
    }
    goto backward;
  }
  goto passMarkers;

pathJumpNever:
  CountRunFamily(RunFamily::kJump);
  pc = op + 2;
  goto next;

pathJumpKeep:
  CountRunFamily(RunFamily::kJump);
  // && and ||: the tested value stays when the jump is taken.
  if (ctx->descTop < kDescriptorWords || !PopSimpleTruth(ctx, &truth)) goto slow;
  if (truth == (op[0] == kOpJumpKeepIfTrue)) {
    RepushValue(ctx);
    pc = JumpTarget(op + 1);
  } else {
    pc = op + 2;
  }
  goto after;

pathJumpIf:
  CountRunFamily(RunFamily::kJump);
  if (!HoldsValues(ctx, slots, 1) || !PopSimpleTruth(ctx, &truth)) goto slow;
conditionalJump:
  // `truth` decides the conditional jump at `op`, its test taken off the
  // stack; `pc` is set from it.
  if (truth == (op[0] == kOpJumpIfTrue)) {
    pc = JumpTarget(op + 1);
    if (op[1] < 0) goto conditionalJumpBack;
  } else {
    pc = op + 2;
  }
  goto after;
runConditionalJump:
  CountRunFamily(RunFamily::kRunJump);
  // The same after a register run's comparison: the room the run kept is
  // there (see nextRoomy).
  if (truth == (op[0] == kOpJumpIfTrue)) {
    pc = JumpTarget(op + 1);
    if (op[1] < 0) goto conditionalJumpBack;
  } else {
    pc = op + 2;
  }
  goto passMarkersRoomy;
conditionalJumpBack:
  if (interruptible && op[0] == kOpJumpIfFalse) {
    WriteMarkedLine(ctx, marker);
    rc = ResolveSuspension(ctx);
    resolved = true;
    goto ended;
  }
  goto backward;

pathLoopStepRange:
  CountRunFamily(RunFamily::kLoopStep);
  if (!HoldsValues(ctx, slots, 1) || !HasRoomForScalar(ctx, slots)) goto slow;
  d = ctx->descBase + ctx->descTop - kDescriptorWords;
  {
    double start = 0;
    if (!TakeRangeStep(ctx, d, &start, &truth)) goto slow;
    if (!truth) {
      pc = JumpTarget(op + 1);
      goto after;
    }
    pc = op + 2;
    // The loop variable's value goes on in a register to the store after
    // it (with engine tasks it is pushed: nothing is paired), when the
    // stacks have a register run's room.
    if (!slots.tasks && HasRoomForScalars(ctx, slots, 2)) {
      operand = start;
      if (*pc == kOpStoreVar) goto pairedStore;
      goto scalarChain;
    }
    PushScalarUnchecked(ctx, start);
  }
  goto resultOnTop;

pathCall:
  CountRunFamily(RunFamily::kCall);
  // A user function's plain call and return (see CallPlainById and
  // ReturnPlainFrame); every other call or return, the polls, a profiled
  // return and the end of a task's outermost frame take the slow path.
  // Neither touches the error state. The line reached is written first:
  // the callee's frame and an error's report may read it.
  WriteMarkedLine(ctx, marker);
  if (ctx->pending.count > 0 || abortCounter >= kAbortPollPasses - 1) goto slow;
  {
    const PlainEntry entered = CallPlainById(ctx, op, slots.valuesStart, slots.watchLines);
    if (entered.pc == nullptr) goto slow;
    ++abortCounter;
    pc = entered.pc;
    TakeEnteredFrameSlots(ctx, entered.frame, &slots);
  }
  goto after;

pathReturn:
  CountRunFamily(RunFamily::kReturn);
  // The line reached is written only when the frame stays (the slow path
  // writes it): a frame left takes its line with it.
  if (ctx->pending.count > 0 || abortCounter >= kAbortPollPasses - 1) goto slow;
  // Without lines watched the profiler is off; without engine tasks no
  // task runs.
  if ((slots.watchLines || slots.tasks) && (IsProfiling(ctx) || ctx->currentTask != 0)) goto slow;
  if (!ReturnPlainFrame(ctx)) goto slow;
  marker = nullptr;
  ++abortCounter;
  pc = ReturnedCodePointer(ctx);
  TakePlainFrameSlots(ctx, &slots);
  if (slots.tasks) [[unlikely]] goto checkSlice;
  goto top;

pathLineMarker:
  CountRunFamily(RunFamily::kLineMarker);
  pc = op + 3;
  if (!slots.watchLines) {
    marker = op;
    goto next;
  }
  marker = nullptr;
  if (ctx->currentFrame >= 0) {
    int32_t* frame = ctx->descBase + ctx->currentFrame;
    frame[kFrameLineFunction] = op[1];
    frame[kFrameLine] = op[2];
    if ((frame[kFrameStepState] | ctx->breakpointCount) == 0 && !IsProfiling(ctx)) goto next;
    // The profiler's line timing, breakpoints and stepping.
    if (rc = WatchedLineMarker(ctx, frame, pc); rc != kOk) {
      if (ctx->nestedRun == 0) ctx->interpreterRunning = 0;
      return rc;
    }
    slots = FindOwnedSlots(ctx);
  }
  pc = op + 3;
  goto next;

pathLibrary:
  CountRunFamily(RunFamily::kLibrary);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) goto slow;
  {
    // The library instruction last looked at is remembered until an
    // instruction of the slow path (which may load or free libraries).
    if (op[0] != libraryOpcode) {
      libraryOpcode = op[0];
      libraryDivision = LibraryScalarDivision(ctx, op);
      libraryDivisionWords =
          libraryDivision != 0 ? static_cast<uint32_t>(static_cast<uint16_t>(op[0])) | 2u << 16 : 0;
    }
    const int32_t division = libraryDivision;
    if (division == 0 || op[1] != 2 || op[2] != 1) goto slow;
    cell = ctx->dataBase + ctx->dataUsed - 2;
    const double a = CellDouble(cell);
    const double b = CellDouble(cell + 1);
    SetCellDouble(cell, division == '/' ? a / b : b / a);
  }
  ctx->dataUsed -= 1;
  ctx->descTop -= kDescriptorWords;
  pc = op + kLibraryInstructionWords;
  goto resultOnTop;

// Element reads and writes (see SimpleSubscript): the access at
// `op` in one step when its subscripts are simple, else the reference
// pushed in line.
pathVarReference:
  if (op[2] == kOpGetField) goto fieldAccess;
  {
    ListElementHeader* record = SlotRecord(op[1], slots, varBase);
    SimpleAccess access;
    if (record == nullptr) goto slow;
    if (op[0] == kOpVarReference) {
      if (!DecodeSimpleRead(op, slots, varBase, &access)) goto pushReference;
      if (const Cell* element = RealMatrixElement(record, access.nsubs, access.k[0], access.k[1])) {
        CountRunFamily(RunFamily::kElementStep);
        operand = CellDouble(element);
        pc = access.last + 4;
        goto scalarOperand;
      }
      TypedElement element;
      if (!TypedMatrixElement(record, access.nsubs, access.k[0], access.k[1], &element)) {
        goto pushReference;
      }
      pc = access.last + 4;
      // A logical tested by a conditional jump decides it at once.
      if (element.blockClass == kClassLogical && IsConditionalJump(pc)) {
        truth = element.bytes[0] != 0;
        op = pc;
        goto conditionalJump;
      }
      if (PushTypedElement(ctx, element)) goto after;
      goto pushReference;
    }
    // A write: the value is on top.
    if (!HoldsValues(ctx, slots, 1) ||
        !DecodeSimpleAccess(op + 2, kOpIndexAssignSubscripts, slots, varBase, &access)) {
      goto pushReference;
    }
    d = ctx->descBase + ctx->descTop - kDescriptorWords;
    if (d[1] > kTypedScalarCells) goto pushReference;
    if (!WriteScalarElement(record, access.nsubs, access.k, d, ctx->dataBase + ctx->dataUsed - d[1]) &&
        !AssignThroughSlot(ctx, op, slots.words + op[1], access, d, ctx->dataBase + ctx->dataUsed - d[1])) {
      goto pushReference;
    }
    CountRunFamily(RunFamily::kElementStep);
    ctx->dataUsed -= d[1];
    ctx->descTop -= kDescriptorWords;
    pc = access.last + 3;
    goto after;
  }
pushReference:
  CountRunFamily(RunFamily::kPushReference);
  // Any other access through the variable at `op`: its reference.
  if (!PushSlotReference(ctx, op, slots, varBase)) goto slow;
  pc = op + 2;
  goto after;

fieldAccess:
  // s.f read or written in one step (see AccessedField).
  {
    ListElementHeader* field = nullptr;
    if (op[0] == kOpVarReference) {
      field = AccessedField(ctx, op, kOpDereference, SlotBlock(op[1], slots), varBase);
      if (field == nullptr) goto pushReference;
      CountRunFamily(RunFamily::kFieldStep);
      pc = op + 5;
      if (IsScalarDescriptor(reinterpret_cast<const int32_t*>(field))) {
        operand = CellDouble(ListRecordData(field));
        goto scalarOperand;
      }
      if (PushRecordValue(ctx, field)) goto after;
      goto pushReference;
    }
    if (!HoldsValues(ctx, slots, 1)) goto pushReference;
    d = ctx->descBase + ctx->descTop - kDescriptorWords;
    if (!IsScalarDescriptor(d)) goto pushReference;
    field = AccessedField(ctx, op, kOpIndexAssign, SlotBlock(op[1], slots), varBase);
    if (field == nullptr || field->cells != 1) goto pushReference;
    CountRunFamily(RunFamily::kFieldStep);
    StoreScalarField(ctx, field, slots.words[op[1]], CellDouble(ctx->dataBase + ctx->dataUsed - 1));
    ctx->dataUsed -= 1;
    ctx->descTop -= kDescriptorWords;
    pc = op + 5;
  }
  goto after;

pathIndexRead:
  // indexOrCallReference n 0 1 on the reference and n real scalars.
  {
    const int32_t n = op[1];
    int64_t k[2] = {0, 0};
    if (static_cast<uint32_t>(n - 1) > 1u || op[2] != 0 || (op[3] != 1 && op[3] != -1) ||
        !HoldsValues(ctx, slots, n + 1) || !StackSubscriptPositions(ctx, n, k)) {
      goto slow;
    }
    ListElementHeader* record = ReferencedVariableRecord(ctx, n);
    if (record == nullptr) goto slow;
    if (const Cell* element = RealMatrixElement(record, n, k[0], k[1])) {
      CountRunFamily(RunFamily::kIndexRead);
      operand = CellDouble(element);
      ctx->descTop -= (n + 1) * kDescriptorWords;
      ctx->dataUsed -= n + kVariableRefCells;
      pc = op + 4;
      goto scalarOperand;
    }
    TypedElement element;
    if (!TypedMatrixElement(record, n, k[0], k[1], &element)) goto slow;
    // The element takes the place of the reference and the subscripts,
    // which lie in variable memory and on the stack: it stays where it is
    // while they go.
    ctx->descTop -= (n + 1) * kDescriptorWords;
    ctx->dataUsed -= n + kVariableRefCells;
    pc = op + 4;
    if (element.blockClass == kClassLogical && IsConditionalJump(pc)) {
      truth = element.bytes[0] != 0;
      op = pc;
      goto conditionalJump;
    }
    (void)PushTypedElement(ctx, element);
  }
  goto after;

pathIndexAssign:
  // indexAssignSubscripts n 0 on a real or typed scalar value, the
  // reference and n real scalars.
  {
    const int32_t n = op[1];
    int64_t k[2] = {0, 0};
    if (static_cast<uint32_t>(n - 1) > 1u || op[2] != 0 || !HoldsValues(ctx, slots, n + 2) ||
        !StackSubscriptPositions(ctx, n, k)) {
      goto slow;
    }
    ListElementHeader* record = ReferencedVariableRecord(ctx, n);
    d = ctx->descBase + ctx->descTop - (n + 2) * kDescriptorWords;
    if (record == nullptr || d[1] > kTypedScalarCells) goto slow;
    const int32_t cells = d[1];
    const Cell* value = ctx->dataBase + ctx->dataUsed - n - kVariableRefCells - cells;
    if (!WriteScalarElement(record, n, k, d, value) &&
        !AssignScalarAtPositions(ctx, ReferenceBelowScalars(ctx, n), n, k,
                                 reinterpret_cast<const ValueDescriptor*>(d), value)) {
      goto slow;
    }
    CountRunFamily(RunFamily::kIndexAssign);
    ctx->descTop -= (n + 2) * kDescriptorWords;
    ctx->dataUsed -= n + kVariableRefCells + cells;
    pc = op + 3;
  }
  goto after;

// The same in a register run, the register being the value under the
// instruction at `pc`.
chainElementRead:
  // A read with simple subscripts, or of a scalar field, is a push of its
  // element; with computed subscripts the register goes on the stack and
  // the reference after it.
  {
    const int16_t* next = nullptr;
    bool computed = false;
    if (!RegisterRunRead(ctx, pc, slots, varBase, &second, &next, &computed)) {
      if (!computed) goto pushOperand;
      PushScalarUnchecked(ctx, operand);
      op = pc;
      goto pushReference;
    }
    CountRunFamily(RunFamily::kRunElementRead);
    op = pc;
    pc = next;
  }
  goto secondOperator;
chain2ElementRead:
  {
    const int16_t* next = nullptr;
    bool computed = false;
    if (!RegisterRunRead(ctx, pc, slots, varBase, &second, &next, &computed)) goto demoteFirst;
    CountRunFamily(RunFamily::kRunElementRead);
    op = pc;
    pc = next;
  }
  goto secondOperator2;
chainElementWrite:
  // A write with simple subscripts of the register into a real double
  // matrix, or into a field of one cell, ends the run as a store does.
  if (pc[2] == kOpGetField) {
    ListElementHeader* field = AccessedField(ctx, pc, kOpIndexAssign, SlotBlock(pc[1], slots), varBase);
    if (field == nullptr || field->cells != 1) goto pushOperand;
    CountRunFamily(RunFamily::kRunElementWrite);
    StoreScalarField(ctx, field, slots.words[pc[1]], operand);
    pc += 5;
    goto passMarkersRoomy;
  }
  {
    ListElementHeader* record = SlotRecord(pc[1], slots, varBase);
    SimpleAccess access;
    if (record == nullptr ||
        !DecodeSimpleAccess(pc + 2, kOpIndexAssignSubscripts, slots, varBase, &access)) {
      goto pushOperand;
    }
    if (Cell* element = RealMatrixElement(record, access.nsubs, access.k[0], access.k[1])) {
      SetCellDouble(element, operand);
    } else {
      Cell value = 0;
      SetCellDouble(&value, operand);
      if (!AssignThroughSlot(ctx, pc, slots.words + pc[1], access, kScalarDescriptor, &value)) goto pushOperand;
    }
    CountRunFamily(RunFamily::kRunElementWrite);
    pc = access.last + 3;
  }
  goto passMarkersRoomy;
chainIndexRead:
  // The register is the last subscript; the reference, and with two
  // subscripts the first, lie on top.
  {
    const int32_t n = pc[1];
    int64_t k[2] = {0, 0};
    if (static_cast<uint32_t>(n - 1) > 1u || pc[2] != 0 || (pc[3] != 1 && pc[3] != -1) ||
        !HoldsValues(ctx, slots, n) || !StackSubscriptPositions(ctx, n - 1, k) ||
        !SubscriptPosition(operand, &k[n - 1])) {
      goto pushOperand;
    }
    ListElementHeader* record = ReferencedVariableRecord(ctx, n - 1);
    if (record == nullptr) goto pushOperand;
    const Cell* element = RealMatrixElement(record, n, k[0], k[1]);
    if (element == nullptr) goto pushOperand;
    CountRunFamily(RunFamily::kRunIndexRead);
    operand = CellDouble(element);
    ctx->descTop -= n * kDescriptorWords;
    ctx->dataUsed -= n - 1 + kVariableRefCells;
    pc += 4;
  }
  goto scalarChain;
pair2IndexRead:
  // `first` and the register are the two subscripts; the reference is on
  // top.
  {
    int64_t k[2] = {0, 0};
    if (pc[1] != 2 || pc[2] != 0 || (pc[3] != 1 && pc[3] != -1) || !HoldsValues(ctx, slots, 1) ||
        !SubscriptPosition(first, &k[0]) || !SubscriptPosition(operand, &k[1])) {
      goto demoteFirst;
    }
    ListElementHeader* record = ReferencedVariableRecord(ctx, 0);
    if (record == nullptr) goto demoteFirst;
    const Cell* element = RealMatrixElement(record, 2, k[0], k[1]);
    if (element == nullptr) goto demoteFirst;
    CountRunFamily(RunFamily::kRunIndexRead);
    operand = CellDouble(element);
    ctx->descTop -= kDescriptorWords;
    ctx->dataUsed -= kVariableRefCells;
    pc += 4;
  }
  goto scalarChain;
chainIndexAssign:
  // The register is the last subscript; the reference, with two subscripts
  // the first above it, and the value below it lie on top.
  {
    const int32_t n = pc[1];
    int64_t k[2] = {0, 0};
    if (static_cast<uint32_t>(n - 1) > 1u || pc[2] != 0 || !HoldsValues(ctx, slots, n + 1) ||
        !StackSubscriptPositions(ctx, n - 1, k) || !SubscriptPosition(operand, &k[n - 1])) {
      goto pushOperand;
    }
    ListElementHeader* record = ReferencedVariableRecord(ctx, n - 1);
    d = ctx->descBase + ctx->descTop - (n + 1) * kDescriptorWords;
    if (record == nullptr || d[1] > kTypedScalarCells) goto pushOperand;
    const int32_t cells = d[1];
    const Cell* value = ctx->dataBase + ctx->dataUsed - (n - 1) - kVariableRefCells - cells;
    if (!WriteScalarElement(record, n, k, d, value) &&
        !AssignScalarAtPositions(ctx, ReferenceBelowScalars(ctx, n - 1), n, k,
                                 reinterpret_cast<const ValueDescriptor*>(d), value)) {
      goto pushOperand;
    }
    CountRunFamily(RunFamily::kRunIndexAssign);
    ctx->descTop -= (n + 1) * kDescriptorWords;
    ctx->dataUsed -= n - 1 + kVariableRefCells + cells;
    pc += 3;
  }
  goto passMarkersRoomy;
pair2IndexAssign:
  // `first` and the register are the two subscripts; the reference and
  // the value below it lie on top.
  {
    int64_t k[2] = {0, 0};
    if (pc[1] != 2 || pc[2] != 0 || !HoldsValues(ctx, slots, 2) || !SubscriptPosition(first, &k[0]) ||
        !SubscriptPosition(operand, &k[1])) {
      goto demoteFirst;
    }
    ListElementHeader* record = ReferencedVariableRecord(ctx, 0);
    d = ctx->descBase + ctx->descTop - 2 * kDescriptorWords;
    if (record == nullptr || d[1] > kTypedScalarCells) goto demoteFirst;
    const int32_t cells = d[1];
    const Cell* value = ctx->dataBase + ctx->dataUsed - kVariableRefCells - cells;
    if (!WriteScalarElement(record, 2, k, d, value) &&
        !AssignScalarAtPositions(ctx, ReferenceBelowScalars(ctx, 0), 2, k,
                                 reinterpret_cast<const ValueDescriptor*>(d), value)) {
      goto demoteFirst;
    }
    CountRunFamily(RunFamily::kRunIndexAssign);
    ctx->descTop -= 2 * kDescriptorWords;
    ctx->dataUsed -= kVariableRefCells + cells;
    pc += 3;
  }
  goto passMarkersRoomy;

pathPushText8:
  CountRunFamily(RunFamily::kText);
  // Text, or the name of a call by name, which a bound site calls at once.
  {
    if (op[1] < 1) goto slow;
    const int16_t* call = op + (op[1] + 1) / 2 + 2;
    if (call[0] != kOpCallExpanded) {
      if (!PushTextRow(ctx, op)) goto slow;
      pc = call;
      goto after;
    }
    WriteMarkedLine(ctx, marker);
    if (ctx->pending.count > 0 || abortCounter >= kAbortPollPasses - 1) goto slow;
    switch (CallBoundBuiltin(ctx, op, call, &boundCalls, &rc)) {
      case BoundCallOutcome::kNotBound:
        goto slow;
      case BoundCallOutcome::kDone:
        CountRunFamily(RunFamily::kBoundCall);
        ++abortCounter;
        pc = call + 3;
        goto after;
      case BoundCallOutcome::kEntered:
        ++abortCounter;
        if (rc != kOk) {
          op = call;
          pc = call + 1;
          slots = FindOwnedSlots(ctx);
          goto failed;
        }
        pc = GetCodePointer(ctx);
        slots = FindOwnedSlots(ctx);
        ClearInstructionErrorState(ctx);
        goto checkSlice;
    }
  }
  goto slow;

  // The slow path: everything the paths above did not finish. It may enter
  // or leave frames, so the owning frame's slots are found again.
slow:
  CountRunFamily(RunFamily::kSlow);
  // Pending calls and the abort poll come before an instruction of the slow
  // path (calls among them) and after a backward jump: every loop and
  // every call passes them.
  WriteMarkedLine(ctx, marker);
  if (ctx->pending.count > 0 || abortCounter >= kAbortPollPasses - 1) [[unlikely]] {
    pc = op;
    goto polls;
  }
  ++abortCounter;
  libraryOpcode = 0;
  libraryDivisionWords = 0;
  rc = ExecuteInstruction(ctx, op, &moved);
  pc = moved;
  slots = FindOwnedSlots(ctx);
  if (rc != kOk) goto failed;
  ClearInstructionErrorState(ctx);
  if (op[0] == kOpJumpIfFalse && op[1] < 0 && interruptible && pc == JumpTarget(op + 1)) {
    rc = ResolveSuspension(ctx);
    resolved = true;
    goto ended;
  }

checkSlice:
  if (HasEngineTasks(ctx)) [[unlikely]] {
    // The host's clock or slice callback may look at the line.
    WriteMarkedLine(ctx, marker);
    if (SliceIsOver(ctx)) {
      moved = pc;
      const bool finished = EndTaskOrReturn(ctx, &moved);
      pc = moved;
      slots = FindOwnedSlots(ctx);
      if (finished) return ExitRun(ctx, kOk);
    }
  }
  goto top;

arithmeticDone:
  // The result replaced the first operand; the second goes.
  ctx->dataUsed -= 1;
  ctx->descTop -= kDescriptorWords;
  pc = op + 1;
resultOnTop:
  // An inline instruction left a real scalar on top of this frame's values,
  // and `pc` is the next instruction: a storeVar there takes it at once
  // (not with engine tasks, where every instruction ends at the slice
  // check).
  if (pc[0] != kOpStoreVar || slots.tasks) goto after;
  op = pc;
  goto storeScalar;

compared:
  // `truth` compares the two scalars on top.
  pc = op + 1;
  if ((op[1] == kOpJumpIfFalse || op[1] == kOpJumpIfTrue) && !slots.tasks) {
    // The test of a conditional jump right after: the jump is taken or
    // not at once, without the logical in between.
    ctx->dataUsed -= 2;
    ctx->descTop -= 2 * kDescriptorWords;
    op += 1;
    goto conditionalJump;
  }
  if (!ReplaceTopTwoByLogical(ctx, truth)) goto slow;
  goto after;

after:
  // An inline instruction done: `pc` is the next one (never null).
  if (slots.tasks) [[unlikely]] goto checkSlice;
passMarkers:
  // Line markers next (a statement's start after a store or a jump) are
  // passed here without a dispatch of their own while nothing watches lines.
  while (*pc == kOpLineMarker && !slots.watchLines) {
    marker = pc;
    pc += 3;
  }
  goto next;

passMarkersRoomy:
  while (*pc == kOpLineMarker && !slots.watchLines) {
    marker = pc;
    pc += 3;
  }
  goto nextRoomy;

failed:
  resolved = false;
ended:
  CountRunFamily(RunFamily::kFailed);
  WriteMarkedLine(ctx, marker);
  {
    moved = pc;
    const Outcome outcome = HandleResult(ctx, rc, op, &moved, resolved);
    pc = moved;
    slots = FindOwnedSlots(ctx);
    resolved = false;
    if (outcome.exit) return outcome.code;
  }
  ClearInstructionErrorState(ctx);
  goto top;

backward:
  if (ctx->pending.count == 0 && abortCounter < kAbortPollPasses - 1) [[likely]] {
    ++abortCounter;
    goto after;
  }
polls:
  CountRunFamily(RunFamily::kPolls);
  // `pc` is the instruction to run next.
  WriteMarkedLine(ctx, marker);
  if (ctx->pending.count > 0) {
    moved = pc;
    (void)RunPendingCalls(ctx, &moved);
    pc = moved;
    slots = FindOwnedSlots(ctx);
    ClearInstructionErrorState(ctx);
    goto top;
  }
  abortCounter = 0;
  if (PollAbort(ctx)) {
    rc = kHalted;
    op = nullptr;
    goto failed;
  }
  goto after;
}

}  // namespace qel
