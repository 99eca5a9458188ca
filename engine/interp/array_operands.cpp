// Operators and reductions on real double matrices where their operands lie.
#include "engine/interp/array_operands.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/compiler/code_inspect.h"
#include "engine/interp/indexed_assignment.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_services.h"
#include "engine/value/library_registry.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// A real double matrix operand: its elements wherever they lie, and its
// sides.
struct RealOperand {
  const double* data;
  int32_t rows;
  int32_t cols;
  int64_t Count() const { return int64_t{rows} * cols; }
  bool Scalar() const { return rows == 1 && cols == 1; }
  bool SameShape(const RealOperand& o) const { return rows == o.rows && cols == o.cols; }
};

// A value of the given record words as a real double matrix; false for
// every other value and for empty ones.
bool AsRealOperand(int32_t flags, int32_t cells, int32_t extra, const Cell* data,
                   RealOperand* out) {
  if ((flags & kKindMask) != 0 || cells <= 0 || extra <= 0 || cells % extra != 0) return false;
  *out = {reinterpret_cast<const double*>(data), cells / extra, extra};
  return true;
}

bool ReadVariable(EngineContext* ctx, int32_t slot, RealOperand* out) {
  const int32_t* slotWord = FindSlotWord(ctx, slot);
  if (slotWord == nullptr) return false;
  const int32_t block = ResolveSlotBlock(ctx, *slotWord);
  if (block < 0) return false;
  const auto* words = reinterpret_cast<const int32_t*>(ctx->varBase + block);
  return AsRealOperand(words[0], words[1], words[2], ctx->varBase + block + kValueHeaderCells,
                       out);
}

// The value at `depth` when it is one of the current frame's values.
bool ReadStackValue(EngineContext* ctx, int32_t depth, RealOperand* out) {
  const int32_t frame = ctx->currentFrame;
  const int32_t start = frame >= 0 ? FrameValuesStart(ctx, frame) : 0;
  if (ValuesAbove(ctx, start) <= depth) return false;
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  return AsRealOperand(d->flags, d->cells, d->extra, DataAt(ctx, depth), out);
}

const int16_t* SkipNops(const int16_t* pc) {
  while (*pc == kOpNop) ++pc;
  return pc;
}

// The real scalar a push instruction gives, and the instruction after it;
// null for other instructions.
const int16_t* ReadPushedConstant(const int16_t* pc, double* value) {
  switch (pc[0]) {
    case kOpPushZero:
      *value = 0;
      return pc + 1;
    case kOpPushOne:
      *value = 1;
      return pc + 1;
    case kOpPushSmallInt:
      *value = pc[1];
      return pc + 2;
    case kOpPushDouble: {
      // The operand's four words hold the double's bits from the lowest 16
      // up: the double's own byte order on a little-endian machine.
      static_assert(std::endian::native == std::endian::little);
      std::memcpy(value, pc + 1, sizeof(double));
      return pc + 5;
    }
    default:
      return nullptr;
  }
}

// The element-wise operator (the kernel's '+' '-' '*' '/' '\\') that the
// operator instruction carries out on these operands, or 0 when it is none
// or the operands are not its: the matrix operators are element-wise only
// with a scalar in the place that makes them so, and operands other than a
// scalar must have one shape.
int32_t ElementwiseOperator(int32_t opcode, const RealOperand& left, const RealOperand& right) {
  if (left.Scalar() && right.Scalar()) return 0;  // the scalar paths' case
  if (!left.Scalar() && !right.Scalar() && !left.SameShape(right)) return 0;
  const bool eitherScalar = left.Scalar() || right.Scalar();
  switch (opcode) {
    case kOpPlus:
      return '+';
    case kOpMinus:
      return '-';
    case kOpTimes:
      return '*';
    case kOpRdivide:
      return '/';
    case kOpLdivide:
      return '\\';
    case kOpMtimes:
      return eitherScalar ? '*' : 0;
    case kOpMrdivide:
      return right.Scalar() ? '/' : 0;
    case kOpMldivide:
      return left.Scalar() ? '\\' : 0;
    default:
      return 0;
  }
}

// Carries out the operator at `opAt` on `left` and `right`, the top
// `onStack` values of the current frame being the stack's share of them
// (0; 1: left; 2: both, left below). Results go, in this order of choice:
// into the variable a storeVar right after the operator stores to, when
// its block takes them; over the left operand when it is a temporary (a
// scalar's place widened); on top.
void RunOperator(EngineContext* ctx, const int16_t* opAt, const RealOperand& left,
                 const RealOperand& right, int32_t onStack, const int16_t** after, bool* taken) {
  const auto kernel = ctx->services->applyRealOperator;
  const int32_t elementOp = ElementwiseOperator(opAt[0], left, right);
  if (kernel == nullptr || elementOp == 0) return;
  const RealOperand& shape = left.Scalar() ? right : left;
  const int64_t n = shape.Count();
  // A scalar operand is read once before anything is written: a copy keeps
  // one on the stack from being overwritten first.
  const double leftValue = left.data[0];
  const double rightValue = right.data[0];
  const double* a = left.Scalar() ? &leftValue : left.data;
  const double* b = right.Scalar() ? &rightValue : right.data;
  const int16_t* store = SkipNops(opAt + 1);
  if (store[0] == kOpStoreVar) {
    // Every operand lies apart from the variable's block or is the
    // variable itself, read at the element written.
    if (Cell* to = StoreBlockInPlace(ctx, store[1], 0, static_cast<int32_t>(n), shape.cols);
        to != nullptr) {
      kernel(elementOp, a, !left.Scalar(), b, !right.Scalar(), reinterpret_cast<double*>(to), n);
      DropValues(ctx, 0, onStack);
      *after = store + 2;
      *taken = true;
      return;
    }
  }
  double* out = nullptr;
  if (onStack > 0) {
    // The left operand's cells start the result, which may reach over the
    // right operand's (read before written) or past the top.
    out = const_cast<double*>(left.data);
    if (onStack == 1 && left.Scalar()) {
      if (ctx->dataUsed - 1 + n > ctx->dataCapacity) return;
    }
  } else if (PushNewMatrix(ctx, shape.rows, shape.cols, &out, nullptr) != kOk) {
    return;
  }
  kernel(elementOp, a, !left.Scalar(), b, !right.Scalar(), out, n);
  if (onStack > 0) {
    // One value of the result's shape where the left operand began.
    const int32_t start = DataIndexAt(ctx, onStack - 1);
    ctx->descTop -= kDescriptorWords * (onStack - 1);
    ValueDescriptor* d = DescriptorAt(ctx, 0);
    d->flags = 0;
    d->cells = static_cast<int32_t>(n);
    d->extra = shape.cols;
    ctx->dataUsed = start + static_cast<int32_t>(n);
  }
  *after = store;
  *taken = true;
}

// loadVar x; loadVar y; mtimes on two variables holding real double
// matrices, at least one of them large: the product is pushed from the
// variables' data where they lie.
void MultiplyVariables(EngineContext* ctx, const RealOperand& x, const RealOperand& y,
                       const int16_t* opAt, const int16_t** after, bool* taken) {
  const auto kernel = ctx->services->multiplyRealMatrices;
  // Scalars scale element-wise and other sizes fail: the operator's own path.
  if (kernel == nullptr || y.Scalar() || x.cols != y.rows ||
      std::max(x.Count(), y.Count()) < kInPlaceProductCells) {
    return;
  }
  double* c = nullptr;
  if (PushNewMatrix(ctx, x.rows, y.cols, &c, nullptr) != kOk) return;
  // Pushing moves nothing in variable memory: x and y still hold.
  kernel(ctx, x.rows, x.cols, y.cols, x.data, y.data, c);
  *after = opAt + 1;
  *taken = true;
}

// Whether a value of these record words is one that no method takes a
// call for: a plain matrix, or a numeric, char or logical array.
bool NoMethodTakes(int32_t flags, int32_t extra) {
  if (IsPlainMatrix(flags)) return true;
  return (flags & kKindMask) == kKindTypedBlock && extra >= kClassNumeric &&
         extra <= kClassLogical;
}

// The record words of the variable in `slot`, or null when it has no value.
const int32_t* VariableWords(EngineContext* ctx, int32_t slot) {
  const int32_t* slotWord = FindSlotWord(ctx, slot);
  if (slotWord == nullptr) return nullptr;
  const int32_t block = ResolveSlotBlock(ctx, *slotWord);
  return block < 0 ? nullptr : reinterpret_cast<const int32_t*>(ctx->varBase + block);
}

// The most instructions TakeReferenceLoad looks past for the call: the
// other operands of a plot call and its style.
constexpr int32_t kReferenceLookAhead = 8;

}  // namespace

int TakeReferenceLoad(EngineContext* ctx, const int16_t* op, bool* taken) {
  *taken = false;
  const int32_t* words = VariableWords(ctx, op[1]);
  if (words == nullptr || !IsPlainMatrix(words[0]) || words[1] < kReferencedOperandCells) {
    return kOk;
  }
  // The operands pushed after this one, up to the call.
  int32_t pushed = 0;
  const int16_t* pc = SkipNops(op + 2);
  for (; pushed < kReferenceLookAhead; pc = SkipNops(pc)) {
    double constant = 0;
    if (pc[0] == kOpLoadVar) {
      const int32_t* other = VariableWords(ctx, pc[1]);
      // An unset variable fails its own load before the call.
      if (other != nullptr && !NoMethodTakes(other[0], other[2])) return kOk;
      pc += WordsOf(kOpLoadVar);
    } else if (const int16_t* after = ReadPushedConstant(pc, &constant); after != nullptr) {
      pc = after;
    } else if (pc[0] == kOpPushText8 || pc[0] == kOpPushCharRow) {
      pc += GetInstructionLength(pc);
    } else {
      break;
    }
    ++pushed;
  }
  if (pc[0] < kFirstLibraryOpcode || !IsLibraryInPlaceReader(ctx, pc[0] - kFirstLibraryOpcode)) {
    return kOk;
  }
  // The call's operands that already stand below this one.
  const int32_t nin = pc[1];
  const int32_t below = nin - 1 - pushed;
  const int32_t frame = ctx->currentFrame;
  const int32_t start = frame >= 0 ? FrameValuesStart(ctx, frame) : 0;
  if (below < 0 || ValuesAbove(ctx, start) < below) return kOk;
  // A reference among them is one this step pushed for the same call.
  for (int32_t depth = 0; depth < below; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    if (NoMethodTakes(d->flags, d->extra)) continue;
    if (!IsVariableRef(d->flags) || d->cells != kVariableRefCells) return kOk;
    VariableReferenceRecord ref;
    std::memcpy(&ref, DataAt(ctx, depth), sizeof ref);
    if (ref.block <= 0 || ref.cellOffset != 0) return kOk;
    int32_t flags = 0;
    std::memcpy(&flags, ctx->varBase + ref.block, sizeof flags);
    if (!IsPlainMatrix(flags)) return kOk;
  }
  if (int rc = PushVariableReference(ctx, op[1], false, kUndefVar); rc != kOk) return rc;
  *taken = true;
  return kOk;
}

void CarryOutArrayLoad(EngineContext* ctx, const int16_t* op, const int16_t** after, bool* taken) {
  *taken = false;
  RealOperand x;
  if (!ReadVariable(ctx, op[1], &x) || x.Scalar()) return;
  const int16_t* next = SkipNops(op + 2);
  if (next[0] == kOpLoadVar) {
    RealOperand y;
    if (!ReadVariable(ctx, next[1], &y)) return;
    const int16_t* opAt = SkipNops(next + 2);
    if (opAt[0] == kOpMtimes && !y.Scalar()) {
      MultiplyVariables(ctx, x, y, opAt, after, taken);
      return;
    }
    RunOperator(ctx, opAt, x, y, 0, after, taken);
    return;
  }
  double constant = 0;
  if (const int16_t* opAt = ReadPushedConstant(next, &constant); opAt != nullptr) {
    RunOperator(ctx, SkipNops(opAt), x, RealOperand{&constant, 1, 1}, 0, after, taken);
    return;
  }
  if ((next[0] == kOpSum || next[0] == kOpProd || next[0] == kOpMean) && next[1] == 1) {
    // The statistic's own handler row gives its selector.
    const auto push = ctx->services->pushRealStatistic;
    const int32_t selector = ctx->services->opcodeHandlers[next[0]].selector;
    if (push == nullptr || push(ctx, selector, x.data, x.rows, x.cols) != kOk) return;
    *after = next + 2;
    *taken = true;
    return;
  }
  RealOperand top;
  if (!ReadStackValue(ctx, 0, &top)) return;
  RunOperator(ctx, next, top, x, 1, after, taken);
}

void CarryOutArrayOperator(EngineContext* ctx, const int16_t* op, const int16_t** after, bool* taken) {
  *taken = false;
  RealOperand left;
  RealOperand right;
  if (!ReadStackValue(ctx, 1, &left) || !ReadStackValue(ctx, 0, &right)) return;
  RunOperator(ctx, op, left, right, 2, after, taken);
}

}  // namespace qel
