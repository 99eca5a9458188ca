// The rows that lay out RunBytecode's dispatch: which opcode reaches which
// in-line path, what a register run does with the instruction after its
// register, the binary operators each family carries out, the steps that
// take a store with the return around it, and the dispatch tables laid out
// from them when the interpreter is compiled. Each row names the general
// function its in-line path must equal. Included by interpreter.cpp only:
// the label addresses the tables take are RunBytecode's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "engine/interp/calls.h"
#include "engine/interp/core_calls.h"
#include "engine/interp/fused_returns.h"
#include "engine/interp/general_instructions.h"
#include "engine/interp/indexed_assignment.h"
#include "engine/interp/indexed_read.h"
#include "engine/interp/inline_steps.h"
#include "engine/interp/loop_steps.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/scalar_functions.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_services.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {

// Adding an instruction to the inline paths. An opcode reaches a label of
// RunBytecode through the rows below, never by its position in a list:
// - a binary operator on two real double scalars joins
//   QEL_SCALAR_ARITHMETIC_OPERATORS or QEL_SCALAR_COMPARISONS (its name
//   and its result from a and b), the ScalarOperator enum and
//   kOperatorOpcodeRows; RunBytecode stamps its label in each of the five
//   families from the list and takes them from its row of kOperatorTargets,
//   whose order a static_assert checks;
// - an instruction that pushes one real scalar joins QEL_SCALAR_SOURCES
//   (its name, opcode and the step in inline_steps.h that reads its
//   value): RunBytecode stamps its label in each of the four dispatch
//   states (path, roomy, chain, chain2) from the list;
// - any other instruction gets an InlinePath enumerator, a row of
//   kInlinePathRows naming its opcode, and a label with its row in
//   kPathTargets (with the roomy dispatch's label where that state has one
//   of its own); when a real scalar held in a register may go on past it
//   or into it, a PairedOperator enumerator, a row of kPairedOperatorRows
//   and its row in kRunTargets too;
// - every row names the general function that its in-line paths must
//   equal (value, stacks and error left as that function leaves them, or
//   nothing changed where a path stands down), and each label says it;
//   tests/qel/fast_path_replay_test.py compares the two on random programs;
// - its width comes from the opcode table (WordsOf), and what holds at its
//   label is written in the comment above RunBytecode.
// The tests of tests/engine/run_families reach every family; add a row
// there for a new one.

// The general functions the rows below name: ExecuteInstruction
// (general_instructions.h), and the watched line marker (interpreter.cpp).
int WatchedLineMarker(EngineContext* ctx, int32_t* frame, const int16_t* resume);

// A row's general function: its name, for the reader and the tests, and
// its address taken, so that a row naming a function renamed or gone does
// not compile.
#define QEL_GENERAL(function) (static_cast<void>(&function), #function)

// The binary operators that every register shape of RunBytecode carries
// out in line, in two halves: X(name, result), with `result` computed from
// the first operand a and the second b; an arithmetic operator's result is
// a value, a comparison's a truth, which a register shape takes only for
// the conditional jump after it. Between real double scalars the matrix
// operators are the element-wise ones, as the operators' core handlers
// (CallCoreHandler) give them.
#define QEL_SCALAR_ARITHMETIC_OPERATORS(X) \
  X(Plus, a + b)                           \
  X(Minus, a - b)                          \
  X(Times, a * b)                          \
  X(Divide, a / b)                         \
  X(LeftDivide, b / a)
#define QEL_SCALAR_COMPARISONS(X) \
  X(Eq, a == b)                   \
  X(Ne, a != b)                   \
  X(Lt, a < b)                    \
  X(Gt, a > b)                    \
  X(Le, a <= b)                   \
  X(Ge, a >= b)

// The scalar sources: the instructions that push one real double scalar,
// which every dispatch state carries out in line: X(name, opcode, read),
// `read` the step of inline_steps.h that gives the value of the
// instruction at a position (its general function, PushRealScalar or
// LoadVarSlotAs, is named there), `opcode` the one whose width steps past
// it. RunBytecode stamps the label <state><name> in each state from this
// list and takes it through the rows below.
#define QEL_SCALAR_SOURCES(X)                    \
  X(PushZeroOne, kOpPushZero, ReadZeroOne)       \
  X(PushSmallInt, kOpPushSmallInt, ReadSmallInt) \
  X(PushDouble, kOpPushDouble, ReadPushedDouble) \
  X(LoadVar, kOpLoadVar, LoadSlotScalar)

enum class ScalarOperator : uint8_t {
  kPlus,
  kMinus,
  kTimes,       // times and mtimes
  kDivide,      // rdivide and mrdivide
  kLeftDivide,  // ldivide and mldivide
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kCount
};

// An operator's row: its opcode, its enumerator and the general function
// its labels must equal.
struct OperatorOpcodeRow {
  Opcode opcode;
  ScalarOperator op;
  const char* general;
};

constexpr OperatorOpcodeRow kOperatorOpcodeRows[] = {
    {kOpPlus, ScalarOperator::kPlus, QEL_GENERAL(CallCoreHandler)},
    {kOpMinus, ScalarOperator::kMinus, QEL_GENERAL(CallCoreHandler)},
    {kOpTimes, ScalarOperator::kTimes, QEL_GENERAL(CallCoreHandler)},
    {kOpMtimes, ScalarOperator::kTimes, QEL_GENERAL(CallCoreHandler)},
    {kOpRdivide, ScalarOperator::kDivide, QEL_GENERAL(CallCoreHandler)},
    {kOpMrdivide, ScalarOperator::kDivide, QEL_GENERAL(CallCoreHandler)},
    {kOpLdivide, ScalarOperator::kLeftDivide, QEL_GENERAL(CallCoreHandler)},
    {kOpMldivide, ScalarOperator::kLeftDivide, QEL_GENERAL(CallCoreHandler)},
    {kOpEq, ScalarOperator::kEq, QEL_GENERAL(CallCoreHandler)},
    {kOpNe, ScalarOperator::kNe, QEL_GENERAL(CallCoreHandler)},
    {kOpLt, ScalarOperator::kLt, QEL_GENERAL(CallCoreHandler)},
    {kOpGt, ScalarOperator::kGt, QEL_GENERAL(CallCoreHandler)},
    {kOpLe, ScalarOperator::kLe, QEL_GENERAL(CallCoreHandler)},
    {kOpGe, ScalarOperator::kGe, QEL_GENERAL(CallCoreHandler)},
};

consteval bool OperatorOpcodeRowsAreSound() {
  for (const OperatorOpcodeRow& row : kOperatorOpcodeRows) {
    if (row.opcode < 0 || row.opcode >= kFirstLibraryOpcode || row.op >= ScalarOperator::kCount ||
        WordsOf(row.opcode) != kOperatorWords || row.general == nullptr || row.general[0] == '\0') {
      return false;
    }
  }
  return WordsOf(kOpUminus) == kOperatorWords;
}
static_assert(OperatorOpcodeRowsAreSound());

// Each opcode's ScalarOperator, kCount for opcodes without a row: laid out
// from kOperatorOpcodeRows.
constexpr std::array<ScalarOperator, kFirstLibraryOpcode> kOperatorOfOpcode = [] {
  std::array<ScalarOperator, kFirstLibraryOpcode> of{};
  of.fill(ScalarOperator::kCount);
  for (const OperatorOpcodeRow& row : kOperatorOpcodeRows) of[row.opcode] = row.op;
  return of;
}();

// The other inline paths of RunBytecode. Its main loop dispatches through
// a table of label addresses laid out from the rows below and those of the
// operators (one load and one indirect jump); opcodes without a row take
// the slow path, library opcodes the library path.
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
  kPower,        // mpower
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
  kIndexEnd,      // indexEnd: `end` of a variable's array
  kPushText8,     // the name of a call by name (see CallBoundBuiltin)
  kHorzcat,       // horzcat: real rows joined where they lie
  kScalarFunction,  // floor, ceil, round, fix, abs, sign, sqrt (QEL_REAL_SCALAR_FUNCTIONS)
  kScalarBinary,    // mod, rem, and min and max of two (QEL_REAL_SCALAR_BINARIES)
  kLibrary,      // every library opcode
  kCount
};

// An in-line path's row: the opcode that reaches it and the general
// function (what ExecuteInstruction calls for the opcode) that it must
// equal.
struct InlinePathRow {
  Opcode opcode;
  InlinePath path;
  const char* general;
};

constexpr InlinePathRow kInlinePathRows[] = {
    {kOpNop, InlinePath::kNop, QEL_GENERAL(ExecuteInstruction)},
    {kOpPushZero, InlinePath::kPushZeroOne, QEL_GENERAL(PushRealScalar)},
    {kOpPushOne, InlinePath::kPushZeroOne, QEL_GENERAL(PushRealScalar)},
    {kOpPushSmallInt, InlinePath::kPushSmallInt, QEL_GENERAL(PushRealScalar)},
    {kOpTrue, InlinePath::kTrueFalse, QEL_GENERAL(CallCoreHandler)},
    {kOpFalse, InlinePath::kTrueFalse, QEL_GENERAL(CallCoreHandler)},
    {kOpPi, InlinePath::kPi, QEL_GENERAL(CallCoreHandler)},
    {kOpInf, InlinePath::kInfNanEps, QEL_GENERAL(CallCoreHandler)},
    {kOpNan, InlinePath::kInfNanEps, QEL_GENERAL(CallCoreHandler)},
    {kOpEps, InlinePath::kInfNanEps, QEL_GENERAL(CallCoreHandler)},
    {kOpPushDouble, InlinePath::kPushDouble, QEL_GENERAL(PushRealScalar)},
    {kOpPop, InlinePath::kPop, QEL_GENERAL(DropValues)},
    {kOpLoadVar, InlinePath::kLoadVar, QEL_GENERAL(LoadVarSlotAs)},
    {kOpStoreVar, InlinePath::kStoreVar, QEL_GENERAL(StoreVarSlot)},
    {kOpMpower, InlinePath::kPower, QEL_GENERAL(CallCoreHandler)},
    {kOpUminus, InlinePath::kUminus, QEL_GENERAL(CallCoreHandler)},
    {kOpJump, InlinePath::kJump, QEL_GENERAL(ExecuteInstruction)},
    {kOpJumpNever, InlinePath::kJumpNever, QEL_GENERAL(ExecuteInstruction)},
    {kOpJumpKeepIfTrue, InlinePath::kJumpKeep, QEL_GENERAL(PopTruthValue)},
    {kOpJumpKeepIfFalse, InlinePath::kJumpKeep, QEL_GENERAL(PopTruthValue)},
    {kOpJumpIfTrue, InlinePath::kJumpIf, QEL_GENERAL(PopTruthValue)},
    {kOpJumpIfFalse, InlinePath::kJumpIf, QEL_GENERAL(PopTruthValue)},
    {kOpLoopStepRange, InlinePath::kLoopStepRange, QEL_GENERAL(ForLoopStepRange)},
    {kOpCallByFunctionId, InlinePath::kCall, QEL_GENERAL(CallByFunctionId)},
    {kOpCallByIdExpanded, InlinePath::kCall, QEL_GENERAL(CallByIdExpanded)},
    {kOpReturnFromCall, InlinePath::kReturn, QEL_GENERAL(ReturnFromFunction)},
    {kOpLineMarker, InlinePath::kLineMarker, QEL_GENERAL(WatchedLineMarker)},
    // The whole access in one step: IndexVariableOrCall, AssignIndexedVariable
    // and their appends (AppendInPlace), AccessField and StoreThroughReference.
    {kOpVarReference, InlinePath::kVarReference, QEL_GENERAL(PushVariableReference)},
    {kOpVarReferenceCreate, InlinePath::kVarReference, QEL_GENERAL(PushVariableReference)},
    {kOpIndexOrCallReference, InlinePath::kIndexRead, QEL_GENERAL(IndexVariableOrCall)},
    {kOpIndexAssignSubscripts, InlinePath::kIndexAssign, QEL_GENERAL(AssignIndexedVariable)},
    {kOpIndexEnd, InlinePath::kIndexEnd, QEL_GENERAL(PushBeginningOrEnd)},
    {kOpPushText8, InlinePath::kPushText8, QEL_GENERAL(PushByteString)},
    // ExecuteInstruction hands the row to this service (ConcatenateValues).
    {kOpHorzcat, InlinePath::kHorzcat, QEL_GENERAL(EngineServices::concatenateValues)},
    // The built-ins of one and of two real double scalars
    // (scalar_functions.h), one row each from their lists.
#define QEL_FUNCTION_PATH_ROW(opcode, inDomain, result) \
  {opcode, InlinePath::kScalarFunction, QEL_GENERAL(CallCoreHandler)},
    QEL_REAL_SCALAR_FUNCTIONS(QEL_FUNCTION_PATH_ROW)
#undef QEL_FUNCTION_PATH_ROW
#define QEL_BINARY_PATH_ROW(opcode) {opcode, InlinePath::kScalarBinary, QEL_GENERAL(CallCoreHandler)},
    QEL_REAL_SCALAR_BINARIES(QEL_BINARY_PATH_ROW)
#undef QEL_BINARY_PATH_ROW
};

// Every row names an opcode below the library opcodes, and only once, also
// among the operators'.
consteval bool InlinePathRowsAreSound() {
  for (size_t i = 0; i < std::size(kInlinePathRows); ++i) {
    const InlinePathRow& row = kInlinePathRows[i];
    if (row.opcode < 0 || row.opcode >= kFirstLibraryOpcode || row.path == InlinePath::kSlow ||
        row.path >= InlinePath::kLibrary || row.general == nullptr || row.general[0] == '\0') {
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (kInlinePathRows[i].opcode == kInlinePathRows[j].opcode) return false;
    }
    for (const OperatorOpcodeRow& op : kOperatorOpcodeRows) {
      if (op.opcode == row.opcode) return false;
    }
  }
  return true;
}
static_assert(InlinePathRowsAreSound());

// What a real scalar kept in a register does with the instruction after it
// (see scalarChain in RunBytecode), besides the binary operators, whose
// second operand the register is (comparisons only when a conditional jump
// follows): unary minus; the store of the value; pushes and loads of real
// scalars, which the register goes past when an operator follows them;
// element reads and writes, whose last subscript, or value, the register
// is; and a call, whose last input it is.
enum class PairedOperator : uint8_t {
  kNone,
  kNegate,       // uminus
  kStore,        // storeVar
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
  // The register as the last input of a call by function id.
  kCall,          // callByFunctionId
  // The register as the input of a built-in of one real scalar
  // (QEL_REAL_SCALAR_FUNCTIONS), or the second input of one of two
  // (QEL_REAL_SCALAR_BINARIES).
  kScalarFunction,
  kScalarBinary,
  kCount
};

// A register run's row: the opcode, what the register does with it and
// the general function its run paths must equal.
struct PairedOperatorRow {
  Opcode opcode;
  PairedOperator paired;
  const char* general;
};

constexpr PairedOperatorRow kPairedOperatorRows[] = {
    {kOpUminus, PairedOperator::kNegate, QEL_GENERAL(CallCoreHandler)},
    {kOpStoreVar, PairedOperator::kStore, QEL_GENERAL(StoreVarSlot)},
    {kOpLoadVar, PairedOperator::kLoadVar, QEL_GENERAL(LoadVarSlotAs)},
    {kOpPushZero, PairedOperator::kPushZeroOne, QEL_GENERAL(PushRealScalar)},
    {kOpPushOne, PairedOperator::kPushZeroOne, QEL_GENERAL(PushRealScalar)},
    {kOpPushSmallInt, PairedOperator::kPushSmallInt, QEL_GENERAL(PushRealScalar)},
    {kOpPushDouble, PairedOperator::kPushDouble, QEL_GENERAL(PushRealScalar)},
    {kOpNop, PairedOperator::kNop, QEL_GENERAL(ExecuteInstruction)},
    // An element or scalar field read in one step, or its reference pushed.
    {kOpVarReference, PairedOperator::kElementRead, QEL_GENERAL(IndexVariableOrCall)},
    // An element or field written in one step, or an append v(end + 1).
    {kOpVarReferenceCreate, PairedOperator::kElementWrite, QEL_GENERAL(AssignIndexedVariable)},
    {kOpIndexOrCallReference, PairedOperator::kIndexRead, QEL_GENERAL(IndexVariableOrCall)},
    {kOpIndexAssignSubscripts, PairedOperator::kIndexAssign, QEL_GENERAL(AssignIndexedVariable)},
    {kOpCallByFunctionId, PairedOperator::kCall, QEL_GENERAL(CallByFunctionId)},
#define QEL_FUNCTION_RUN_ROW(opcode, inDomain, result) \
  {opcode, PairedOperator::kScalarFunction, QEL_GENERAL(CallCoreHandler)},
    QEL_REAL_SCALAR_FUNCTIONS(QEL_FUNCTION_RUN_ROW)
#undef QEL_FUNCTION_RUN_ROW
#define QEL_BINARY_RUN_ROW(opcode) {opcode, PairedOperator::kScalarBinary, QEL_GENERAL(CallCoreHandler)},
    QEL_REAL_SCALAR_BINARIES(QEL_BINARY_RUN_ROW)
#undef QEL_BINARY_RUN_ROW
};

// The register run's tables (see RunBytecode) cover the opcodes below the
// library opcodes, which the run tests before it looks them up; no opcode
// is both a row here and an operator's.
consteval bool PairedOperatorRowsAreSound() {
  for (const PairedOperatorRow& row : kPairedOperatorRows) {
    if (row.opcode < 0 || row.opcode >= kFirstLibraryOpcode || row.paired == PairedOperator::kNone ||
        row.paired >= PairedOperator::kCount || row.general == nullptr || row.general[0] == '\0') {
      return false;
    }
    for (const OperatorOpcodeRow& op : kOperatorOpcodeRows) {
      if (op.opcode == row.opcode) return false;
    }
  }
  return true;
}
static_assert(PairedOperatorRowsAreSound());

// The steps that take a store together with the return around it
// (fused_returns.h), each with the general paths it must equal, in the
// order they run: a store of an output (StoreVarSlot) just before the
// return (ReturnFromFunction), or the return followed by the caller's
// stores of its outputs. The stores reach them from storeScalar,
// pairedStore and their output labels, the return from pathReturn.
struct FusedReturnRow {
  const char* step;
  const char* first;  // the general function of what runs first
  const char* then;   // and of what follows it
};

constexpr FusedReturnRow kFusedReturnRows[] = {
    // Output 1 into its unset slot, the frame returning at once.
    {QEL_GENERAL(ReturnWithStoredOutput<>), QEL_GENERAL(StoreVarSlot),
     QEL_GENERAL(ReturnFromFunction)},
    // The last of two or three outputs, from the stack or a register.
    {QEL_GENERAL(ReturnWithLastOutput<true>), QEL_GENERAL(StoreVarSlot),
     QEL_GENERAL(ReturnFromFunction)},
    {QEL_GENERAL(ReturnWithLastOutput<false>), QEL_GENERAL(StoreVarSlot),
     QEL_GENERAL(ReturnFromFunction)},
    // Two or three outputs stored by the caller into its own variables.
    {QEL_GENERAL(ReturnStoringSome), QEL_GENERAL(ReturnFromFunction), QEL_GENERAL(StoreVarSlot)},
};

consteval bool FusedReturnRowsAreSound() {
  for (const FusedReturnRow& row : kFusedReturnRows) {
    if (row.step == nullptr || row.first == nullptr || row.then == nullptr || row.step[0] == '\0' ||
        row.first[0] == '\0' || row.then[0] == '\0') {
      return false;
    }
  }
  return true;
}
static_assert(FusedReturnRowsAreSound());
#undef QEL_GENERAL

// Rows of RunBytecode's target tables, each naming the enumerator it is
// read by: an inline path's label, a PairedOperator's labels in the
// register shapes (see kRunTargets), a binary operator's label in each of
// the five families (see kOperatorTargets).
struct PathTarget {
  InlinePath key;
  void* target;
  void* roomy;  // the roomy dispatch's label (see nextRoomy)
};
struct RunTargets {
  PairedOperator key;
  void* chain;   // after scalarChain's register
  void* chain2;  // after scalarChain2's two registers
};
struct OperatorTargets {
  ScalarOperator key;
  void* stack;    // path*: both operands on the stack
  void* paired;   // paired*: the first on the stack, the register second
  void* second;   // second*: the register first, a pushed scalar second
  void* pair2;    // pair2*: `first` and the register
  void* second2;  // second2*: the register and a pushed scalar, `first` kept
};

// True when row i of a target table holds enumerator i and the table has a
// row for every enumerator: the tables of RunBytecode are read by
// enumerator.
template <typename Row, size_t N>
consteval bool RowsFollowTheirEnum(const Row (&rows)[N], size_t count) {
  if (N != count) return false;
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(rows[i].key) != i) return false;
  }
  return true;
}

// RunBytecode's dispatch tables: the label of every opcode below the
// library opcodes, so that a dispatch loads one word. Label addresses are
// constants of the program, so each table is laid out once, when it is
// compiled, from the rows above and the run's target tables.
using DispatchTable = std::array<void*, kFirstLibraryOpcode>;
struct DispatchTables {
  DispatchTable path;     // next
  DispatchTable roomy;    // nextRoomy
  DispatchTable chain;    // scalarChain
  DispatchTable chain2;   // scalarChain2
  DispatchTable second;   // secondOperator
  DispatchTable second2;  // secondOperator2
};

// Where a dispatch with no run open goes: each inline path's label (the
// `path` member of its target row: the plain or the roomy dispatch's), each
// binary operator's label with both operands on the stack, the slow path
// for every other opcode.
template <size_t P, size_t O>
constexpr DispatchTable PathDispatch(const PathTarget (&paths)[P],
                                     const OperatorTargets (&operators)[O],
                                     void* PathTarget::*path) {
  DispatchTable table{};
  table.fill(paths[static_cast<uint8_t>(InlinePath::kSlow)].*path);
  for (const InlinePathRow& row : kInlinePathRows) {
    table[row.opcode] = paths[static_cast<uint8_t>(row.path)].*path;
  }
  for (const OperatorOpcodeRow& row : kOperatorOpcodeRows) {
    table[row.opcode] = operators[static_cast<uint8_t>(row.op)].stack;
  }
  return table;
}

// Where a register run goes from the instruction after its register
// (`run` names the shape: one register or two): each PairedOperator's
// label, each binary operator's (`operators` member `op`), `none` for the
// rest.
template <size_t R, size_t O>
constexpr DispatchTable RegisterDispatch(const RunTargets (&runs)[R], void* RunTargets::*run,
                                         const OperatorTargets (&operators)[O],
                                         void* OperatorTargets::*op) {
  DispatchTable table{};
  table.fill(runs[static_cast<uint8_t>(PairedOperator::kNone)].*run);
  for (const PairedOperatorRow& row : kPairedOperatorRows) {
    table[row.opcode] = runs[static_cast<uint8_t>(row.paired)].*run;
  }
  for (const OperatorOpcodeRow& row : kOperatorOpcodeRows) {
    table[row.opcode] = operators[static_cast<uint8_t>(row.op)].*op;
  }
  return table;
}

// Where a run goes from the operator after a pushed second operand: each
// binary operator's label (`operators` member `op`), `binary` for a
// built-in of two real scalars (QEL_REAL_SCALAR_BINARIES) but mod, which
// goes to `modulus`, `loadVar` for a load, `spill` for the rest.
template <size_t O>
constexpr DispatchTable SecondDispatch(const OperatorTargets (&operators)[O],
                                       void* OperatorTargets::*op, void* binary, void* modulus,
                                       void* loadVar, void* spill) {
  DispatchTable table{};
  table.fill(spill);
  table[kOpLoadVar] = loadVar;
  for (const OperatorOpcodeRow& row : kOperatorOpcodeRows) {
    table[row.opcode] = operators[static_cast<uint8_t>(row.op)].*op;
  }
  for (const PairedOperatorRow& row : kPairedOperatorRows) {
    if (row.paired == PairedOperator::kScalarBinary) table[row.opcode] = binary;
  }
  table[kOpMod] = modulus;
  return table;
}

}  // namespace qel
