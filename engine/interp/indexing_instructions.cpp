// Operand decoding of the indexing instructions, and the errors of accesses
// that name the application variable the compiled code keeps beside them.
#include "engine/interp/indexing_instructions.h"

#include "engine/compiler/code_inspect.h"
#include "engine/interp/calls.h"
#include "engine/interp/errors.h"
#include "engine/interp/field_access.h"
#include "engine/interp/indexed_assignment.h"
#include "engine/interp/indexed_read.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/spread_operands.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/subscripts.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// Subscripts an index instruction carries: its colon mask is one 16-bit
// code word.
constexpr int32_t kMaxIndexSubscripts = 16;

// Values above the current frame's own words.
int32_t ValuesOfFrame(const EngineContext* ctx) {
  const int32_t frame = ctx->currentFrame;
  const int32_t start = frame >= 0 ? FrameValuesStart(ctx, frame) : 0;
  return ctx->descTop > start ? (ctx->descTop - start) / kDescriptorWords : 0;
}

int32_t LibraryScope(const EngineContext* ctx) {
  return ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameLibrary] : 0;
}

// True when n subscripts with the colon mask and `more` further values fit
// in the frame's values (a count above 16 is reported by the operation).
bool HasOperands(const EngineContext* ctx, int32_t n, uint32_t colonMask, int32_t more) {
  if (n < 0) return false;
  return CountNonColonSubscripts(n, colonMask) + more <= ValuesOfFrame(ctx);
}

// Subscripts that hold value sequences (x(c{:}), x{c{:}}, x(c{:}) = v):
// the count and colon mask they become once each sequence gives its
// elements in its place, the colon bits moving with their subscripts.
// `above` values lie over the subscripts (a computed field name).
int SpreadSubscriptShape(EngineContext* ctx, int32_t n, uint32_t colonMask, int32_t above,
                         int32_t* subscripts, uint32_t* spreadMask) {
  // Values each subscript becomes, first subscript first (a colon none).
  int32_t widths[kMaxIndexSubscripts] = {};
  int32_t depth = above + CountNonColonSubscripts(n, colonMask);
  for (int32_t i = 0; i < n; ++i) {
    if ((colonMask >> i & 1u) != 0) continue;
    const ValueDescriptor* d = DescriptorAt(ctx, --depth);
    int32_t count = 1;
    if (IsListKind(d->flags) && d->extra == kListSequence) {
      if (int rc = GetListElements(ctx, depth, &count, nullptr); rc != kOk) return rc;
    }
    widths[i] = count;
  }
  *spreadMask = 0;
  *subscripts = 0;
  for (int32_t i = 0; i < n; ++i) {
    if ((colonMask >> i & 1u) != 0) {
      // The mask has a bit for each subscript an index may have.
      if (*subscripts >= 32) return kBadDim;
      *spreadMask |= 1u << (*subscripts)++;
    } else {
      *subscripts += widths[i];
    }
  }
  return kOk;
}

// The step an indexing instruction takes once its subscripts are written
// out: `subscripts` values and colons, with the colon mask `mask`.
using IndexStep = int (*)(EngineContext* ctx, const int16_t* op, int32_t subscripts, uint32_t mask);

int ReadOrCallStep(EngineContext* ctx, const int16_t* op, int32_t subscripts, uint32_t mask) {
  return op[0] == kOpIndexOrCall
             ? ApplyIndexToValue(ctx, subscripts, mask, true, LibraryScope(ctx), op[3])
             : IndexVariableOrCall(ctx, LibraryScope(ctx), subscripts, mask, op[3]);
}

int ElementStep(EngineContext* ctx, const int16_t* op, int32_t subscripts, uint32_t mask) {
  if (op[0] == kOpIndexDynamicField) return AccessIndexedElementByName(ctx, subscripts, mask);
  const bool field = op[0] == kOpIndexField;
  return AccessIndexedElement(ctx, field, subscripts, mask, field ? op[3] : 0);
}

int AssignStep(EngineContext* ctx, const int16_t*, int32_t subscripts, uint32_t mask) {
  return subscripts == 0 ? NoSubscriptsFailure(ctx) : AssignIndexedVariable(ctx, subscripts, mask);
}

// The indexing instructions whose subscripts hold value sequences: the
// sequences spread, the instruction's step runs with the subscripts written
// out, and a failed step finds them gathered again for its next run.
int IndexSpread(EngineContext* ctx, const int16_t* op, int32_t n, uint32_t colonMask,
                IndexStep step) {
  const int32_t above = op[0] == kOpIndexDynamicField ? 1 : 0;
  int32_t subscripts = 0;
  uint32_t spreadMask = 0;
  if (int rc = SpreadSubscriptShape(ctx, n, colonMask, above, &subscripts, &spreadMask);
      rc != kOk) {
    return rc;
  }
  SpreadOperands spread;
  if (int rc = SpreadOperandSequences(ctx, above + CountNonColonSubscripts(n, colonMask), &spread);
      rc != kOk) {
    return rc;
  }
  return SettleSpread(ctx, spread, step(ctx, op, subscripts, spreadMask));
}

// True when the subscripts of the instruction, `above` values below the
// top, hold a value sequence to spread first.
bool SubscriptsSpread(const EngineContext* ctx, int32_t n, uint32_t colonMask, int32_t above) {
  if (n > kMaxIndexSubscripts) return false;
  const int32_t values = above + CountNonColonSubscripts(n, colonMask);
  // A sequence as a computed field name is the name's own error.
  return HoldsSequence(ctx, values) && !HoldsSequence(ctx, above);
}

// Whether the value at `depth` is one whose failed element or field access
// can only be the value's own fault: a numeric, char or logical array, for
// which no class method takes the access over.
bool HasNoAccessMethods(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (IsPlainMatrix(d->flags)) return true;
  return IsTypedBlock(d->flags) && d->extra >= kClassNumeric && d->extra <= kClassLogical;
}

// The position a single scalar subscript on top holds (a double, or the
// integer the subscript became); -1 for anything else.
int64_t SingleSubscriptPosition(EngineContext* ctx, int32_t values) {
  int32_t position = -1;
  if (values != 1 || GetIntScalarArg(ctx, 0, false, &position) != kOk) return -1;
  return position;
}

}  // namespace

int NameKeptVariable(EngineContext* ctx, const int16_t* op, int rc, int64_t position) {
  if (rc == kOk || ctx->pendingErrorBlock > 0) return rc;
  const int32_t opcode = op[0];
  // A computed field's name lies on top of the value.
  const bool dynamic = opcode == kOpGetFieldDynamic;
  const bool field = opcode == kOpGetField || dynamic;
  const int32_t n = field ? 0 : op[1];
  const uint32_t mask = field ? 0 : static_cast<uint16_t>(op[2]);
  const int32_t values = (field ? 0 : CountNonColonSubscripts(n, mask)) + (dynamic ? 1 : 0);
  if (values + 1 > ValuesOfFrame(ctx)) return rc;
  int32_t code = rc;
  if (rc == kWrongTypeRetry) {
    // The access of a value that has no methods fails as the same access
    // of a variable does.
    if (!HasNoAccessMethods(ctx, values)) return rc;
    if (field) {
      code = kWrongVarTypeField;
    } else if (opcode == kOpIndexBrace || opcode == kOpIndexField ||
               opcode == kOpIndexDynamicField) {
      code = kWrongVarTypeElement;
    } else {
      return rc;
    }
  } else if (rc != kIndexOutOfRange && rc != kNonIntegerIndex && rc != kBadIndexType &&
             rc != kBadListIndex && rc != kWrongNumInd && rc != kIncompSelectionSize) {
    return rc;
  }
  char name[kKeptNameBytes + 1] = {};
  if (KeptAccessName(op, std::span<char, kKeptNameBytes>(name, kKeptNameBytes)) == 0) return rc;
  if (code == kWrongVarTypeField) {
    int32_t symbol = dynamic ? 0 : op[1];
    if (dynamic && InternFieldNameOnTop(ctx, &symbol) != kOk) symbol = 0;
    return RaiseError(ctx, code, kVariableNamedByText, symbol, -1, name);
  }
  if (position < 0 && (code == kIndexOutOfRange || code == kWrongVarTypeElement)) {
    position = SingleSubscriptPosition(ctx, values);
  }
  if (code == kWrongVarTypeElement) {
    const int32_t number =
        position >= 0 && position <= INT32_MAX ? static_cast<int32_t>(position) : -1;
    return RaiseError(ctx, code, kVariableNamedByText, 0, number, name);
  }
  return RaiseIndexingError(ctx, code, kVariableNamedByText, n, position, name);
}

int ExecuteIndexingInstruction(EngineContext* ctx, const int16_t* op, int32_t undefinedCode,
                               const int16_t** next) {
  const int32_t opcode = op[0];
  const int32_t n = op[1];
  // The colon mask is one 16-bit word: bit i for subscript i.
  const uint32_t mask = static_cast<uint16_t>(op[2]);
  switch (opcode) {
    case kOpIndexOrCall:
    case kOpIndexOrCallReference: {
      if (n < 0) return kIllegal;
      const int32_t values = CountNonColonSubscripts(n, mask);
      if (values + 1 > ValuesOfFrame(ctx)) return kIllegal;
      // The indexed value may be a function that is called: the position
      // past the instruction is where its call returns to.
      SetCodePointer(ctx, *next);
      int64_t bad = -1;
      int rc = n <= kMaxIndexSubscripts && HoldsSequence(ctx, values)
                   ? IndexSpread(ctx, op, n, mask, ReadOrCallStep)
               : opcode == kOpIndexOrCall
                   ? ApplyIndexToValue(ctx, n, mask, true, LibraryScope(ctx), op[3], &bad)
                   : IndexVariableOrCall(ctx, LibraryScope(ctx), n, mask, op[3]);
      *next = GetCodePointer(ctx);
      // The failure of a function value called here is the function's.
      if (rc != kOk && opcode == kOpIndexOrCall && *next == op + WordsOf(kOpIndexOrCall)) {
        rc = NameKeptVariable(ctx, op, rc, bad);
      }
      return rc;
    }
    case kOpIndexBrace:
    case kOpIndexField:
      if (!HasOperands(ctx, n, mask, 1)) return kIllegal;
      // q(k).f of a library class's value is its subsref's or subsasgn's:
      // the instruction fails with its operands as they came, and the
      // interpreter calls the method with the chain "()" then ".".
      if (opcode == kOpIndexField && IsLibraryClassOperand(ctx, CountNonColonSubscripts(n, mask))) {
        return kWrongTypeRetry;
      }
      if (SubscriptsSpread(ctx, n, mask, 0)) return IndexSpread(ctx, op, n, mask, ElementStep);
      if (int rc = AccessIndexedElement(ctx, opcode == kOpIndexField, n, mask,
                                        opcode == kOpIndexField ? op[3] : 0);
          rc != kOk) {
        return NameKeptVariable(ctx, op, rc, -1);
      }
      return kOk;
    case kOpIndexDynamicField: {
      if (!HasOperands(ctx, n, mask, 2)) return kIllegal;
      if (SubscriptsSpread(ctx, n, mask, 1)) return IndexSpread(ctx, op, n, mask, ElementStep);
      int32_t symbol = 0;
      if (int rc = InternFieldNameOnTop(ctx, &symbol); rc != kOk) return rc;
      DropValues(ctx, 0, 1);
      // With the name gone the access fails as v(k).name does.
      if (int rc = AccessIndexedElement(ctx, true, n, mask, symbol); rc != kOk) {
        return NameKeptVariable(ctx, op, rc, -1);
      }
      return kOk;
    }
    case kOpIndexBeginning:
    case kOpIndexEnd:
    case kOpIndexMatrixRow:
    case kOpIndexMatrixCol:
      // The position and count are those written in the source: a list
      // spread before the keyword cannot be told, on the stack, from one
      // inside the keyword's own subscript after colons (x(c{:}, end)
      // against x(:, [c{:}, end])), and the second form must keep its end.
      if (n < 0 || n >= ValuesOfFrame(ctx)) return kIllegal;
      if (opcode == kOpIndexBeginning || opcode == kOpIndexEnd) {
        return PushBeginningOrEnd(ctx, n, op[2], op[3], opcode == kOpIndexBeginning);
      }
      return PushRowOrColumnNumbers(ctx, n, op[2], op[3], opcode == kOpIndexMatrixRow);
    case kOpVarReference:
    case kOpVarReferenceCreate:
      return PushVariableReference(ctx, n, opcode == kOpVarReferenceCreate, undefinedCode);
    case kOpDereference: {
      if (ValuesOfFrame(ctx) < 1) return kIllegal;
      SetCodePointer(ctx, *next);
      const int rc = DereferenceTop(ctx);
      *next = GetCodePointer(ctx);
      return rc;
    }
    case kOpIndexAssign:
      if (ValuesOfFrame(ctx) < 2) return kIllegal;
      return StoreThroughReference(ctx);
    case kOpIndexAssignSubscripts:
      if (!HasOperands(ctx, n, mask, 2)) return kIllegal;
      if (SubscriptsSpread(ctx, n, mask, 0)) return IndexSpread(ctx, op, n, mask, AssignStep);
      return AssignIndexedVariable(ctx, n, mask);
    default:
      return kIllegal;
  }
}

}  // namespace qel
