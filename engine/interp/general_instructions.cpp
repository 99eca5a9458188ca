// The interpreter's general path (see general_instructions.h): the
// instructions RunBytecode leaves to it, the operands each keeps while it
// runs, and the displays.
#include "engine/interp/general_instructions.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/compiler/code_inspect.h"
#include "engine/interp/array_operands.h"
#include "engine/interp/calls.h"
#include "engine/interp/core_calls.h"
#include "engine/interp/field_access.h"
#include "engine/interp/indexed_assignment.h"
#include "engine/interp/indexed_read.h"
#include "engine/interp/indexing_instructions.h"
#include "engine/interp/inline_steps.h"
#include "engine/interp/loop_steps.h"
#include "engine/interp/objects.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/profiler.h"
#include "engine/interp/spread_operands.h"
#include "engine/interp/variable_slots.h"
#include "engine/interp/variable_queries.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_services.h"
#include "engine/value/error_codes.h"
#include "engine/value/float_conversions.h"
#include "engine/value/growth_retry.h"
#include "engine/value/host_growth.h"
#include "engine/value/instruction_start.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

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
      // The variable takes a copy and the value itself is shown, so that
      // a run stopped for growth runs the instruction again on its value; a
      // sequence spreads from a copy, stands until its last element is
      // shown, and that element is stored before anything is written.
      if (IsListKind(top->flags) && top->extra == kListSequence) {
        int32_t count = 0;
        if (int rc = CopyValuesToTop(ctx, 0, 1); rc != kOk) return rc;
        if (int rc = ExpandTopList(ctx, &count); rc != kOk) return rc;
        if (count == 0) {
          DropValues(ctx, 0, 1);
          return kOk;
        }
        if (int rc = CopyValuesToTop(ctx, 0, 1); rc != kOk) return rc;
        if (int rc = StoreVarSlot(ctx, slot); rc != kOk) return rc;
        // The leading elements are shown in order, the last one by name.
        for (int32_t shown = 0; shown < count - 1; ++shown) {
          RollValues(ctx, count - shown, 1);
          if (int rc = CallCoreHandler(ctx, kOpDisp, 1, 0); rc != kOk) return rc;
        }
        if (int rc = services->displayNamedResult(ctx, slot, false, true); rc != kOk) return rc;
        DropValues(ctx, 0, 1);
        return kOk;
      }
      if (int rc = CopyValuesToTop(ctx, 0, 1); rc != kOk) return rc;
      if (int rc = StoreVarSlot(ctx, slot); rc != kOk) return rc;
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

// What the general path reads of an opcode before it runs it, derived
// once from the opcode table: the fewest values the instruction takes from
// its frame (its plain stack effect's inputs, or for the instructions
// without one those it pops or reads before anything else), its length,
// and what it keeps of its operands (OperandCopy).
struct GeneralEntry {
  int8_t taken;      // a fixed count of values taken
  int8_t takenWord;  // the operand word that gives the count instead; 0: none
  int8_t words;      // the instruction's length; 0: its operands decide it
  OperandCopy copy;
};

consteval GeneralEntry DeriveGeneralEntry(int32_t opcode) {
  const OpcodeDescriptor& d = kOpcodeDescriptors[opcode];
  GeneralEntry e{0, 0, 0, kOperandCopies[opcode]};
  switch (d.operandKind) {
    case kOperandNone:
    case kOperandWords:
    case kOperandInt32Pairs:
    case kOperandInt32:
    case kOperandInt64:
    case kOperandDouble:
      e.words = static_cast<int8_t>(FixedInstructionWords(static_cast<Opcode>(opcode)));
      break;
    default:
      break;
  }
  // isdefined reads a slot named by its operand, not a value.
  if (opcode == kOpIsdefined) return e;
  if (d.stackEffect != kNotPlainEffect) {
    const int32_t in = EffectInputs(d.stackEffect);
    if (in == kCountFromOperand) {
      e.takenWord = 1;
    } else {
      e.taken = static_cast<int8_t>(in);
    }
    return e;
  }
  switch (opcode) {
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
      e.taken = 1;
      break;
    case kOpGetFieldDynamic:
    case kOpIndexDynamicField:
    case kOpIndexAssign:
    case kOpIndexAssignSubscripts:
    case kOpSubsasgn:
      e.taken = 2;
      break;
    case kOpCallByFunctionId:
    case kOpCallByIdExpanded:
      e.takenWord = 2;
      break;
    case kOpCallExpanded:
    case kOpError:
    case kOpWarning:
    case kOpAssert:
    case kOpPrepareRange:
      e.takenWord = 1;
      break;
    default:
      break;
  }
  return e;
}

consteval std::array<GeneralEntry, kOpcodeCount> DeriveGeneralEntries() {
  std::array<GeneralEntry, kOpcodeCount> entries{};
  for (int32_t opcode = 0; opcode < kOpcodeCount; ++opcode) entries[opcode] = DeriveGeneralEntry(opcode);
  return entries;
}
constexpr std::array<GeneralEntry, kOpcodeCount> kGeneralEntries = DeriveGeneralEntries();
// A library instruction takes the count its first operand word gives.
constexpr GeneralEntry kLibraryEntry{0, 1, kLibraryInstructionWords, OperandCopy::kOperands};
static_assert(kLibraryInstructionWords == kLibraryCallWords);
// A word that is no opcode takes nothing; its run fails.
constexpr GeneralEntry kNoOpcodeEntry{0, 0, 1, OperandCopy::kOperands};

// The operands a copy is kept of while the instruction at `op` runs (see
// KeepInstructionOperands and the operand-copy column of the opcode
// table), `consumed` being the values it takes: none for a re-entry that
// runs again (its results on top).
int32_t KeptOperandsOf(EngineContext* ctx, const int16_t* op, OperandCopy copy, int32_t consumed) {
  switch (copy) {
    case OperandCopy::kNone:
      return 0;
    case OperandCopy::kOperands:
      return ctx->reentryResults == 0 ? consumed : 0;
    case OperandCopy::kOperandsUnlessShape:
      return ctx->reentryResults == 0 && !OperandsNeedNoCopy(ctx, op[0], consumed) ? consumed : 0;
    case OperandCopy::kSubscriptsUnlessInPlace:
      if (op[1] < AvailableValues(ctx) && ReadsElementInPlace(ctx, op[1], static_cast<uint16_t>(op[2]))) {
        return 0;
      }
      return CountStackSubscripts(op[1], op[2]) + 1;
    case OperandCopy::kSubscripts:
      return CountStackSubscripts(op[1], op[2]) + 1;
    case OperandCopy::kSubscriptsAndValue:
      return CountStackSubscripts(op[1], op[2]) + 2;
  }
  return consumed;
}

// True when the code `rc` of an instruction stops the run for the host to
// grow the block: its operands then come back as they came.
bool IsGrowthStop(const EngineContext* ctx, int rc) {
  return IsGrowthCode(rc) && StopsForHostGrowth(ctx, rc) && ctx->nestedRun == 0;
}

// ExecuteInstruction's work, the operands checked and kept; `words` is the
// instruction's length.
int CarryOutInstruction(EngineContext* ctx, const int16_t* op, int32_t words, const int16_t** next) {
  const int32_t opcode = static_cast<uint16_t>(op[0]);
  const int16_t* after = op + words;
  int rc = kOk;
  bool resumesAfterCall = false;  // a call saved the position to resume from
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
      SpreadOperands spread;
      if (rc = SpreadOperandSequences(ctx, op[1], &spread); rc == kOk) {
        rc = SettleSpread(ctx, spread,
                          opcode == kOpHorzcat
                              ? ctx->services->concatenateValues(ctx, spread.count, 2)
                              : ctx->services->buildBraceLiteral(ctx, spread.count));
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
      if (!taken) rc = TakeArrayLoad(ctx, op, &after, &taken);
      if (!taken && rc == kOk) rc = TakeReferenceLoad(ctx, op, &taken);
      if (!taken && rc == kOk) rc = LoadVarSlotAs(ctx, op[1], UndefinedCodeFor(ctx, op[1]));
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
      if (rc != kOk) rc = NameKeptVariable(ctx, op, rc, -1);
      break;
    case kOpGetFieldDynamic:
      rc = AccessDynamicField(ctx, MethodClass(ctx));
      if (rc != kOk) rc = NameKeptVariable(ctx, op, rc, -1);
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
      rc = TakeArrayOperator(ctx, op, &after, &taken);
      if (taken || rc != kOk) break;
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

}  // namespace

int ExecuteInstruction(EngineContext* ctx, const int16_t* op, const int16_t** next) {
  *next = op + 1;  // where a failure leaves the code position
  const int32_t opcode = op[0];
  const GeneralEntry& entry = opcode >= 0 && opcode < kOpcodeCount ? kGeneralEntries[opcode]
                              : opcode >= kFirstLibraryOpcode   ? kLibraryEntry
                                                                : kNoOpcodeEntry;
  // Compiled code never takes more values than its frame holds; code from
  // a damaged image might, and is stopped before it reads below the frame.
  const int32_t consumed = entry.takenWord != 0 ? std::max<int32_t>(op[entry.takenWord], 0) : entry.taken;
  if (consumed > AvailableValues(ctx)) return kIllegal;
  const int32_t kept = KeepInstructionOperands(ctx, KeptOperandsOf(ctx, op, entry.copy, consumed));
  const int32_t words = entry.words != 0 ? entry.words : GetInstructionLength(op);
  const int rc = CarryOutInstruction(ctx, op, words, next);
  if (kept != 0) EndInstructionOperands(ctx, kept, rc != kOk && IsGrowthStop(ctx, rc));
  return rc;
}

}  // namespace qel
