// Size queries and sums that read a variable's array where it lies.
#include "engine/interp/variable_queries.h"

#include <algorithm>

#include "engine/interp/opcode_table.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

const int16_t* SkipNops(const int16_t* pc) {
  while (*pc == kOpNop) ++pc;
  return pc;
}

// The array the variable in `slot` holds; false for an unset slot and for
// any value that is not a numeric, char or logical array.
bool ReadVariablePlanes(EngineContext* ctx, int32_t slot, ArrayPlanes* a) {
  const int32_t* slotWord = FindSlotWord(ctx, slot);
  if (slotWord == nullptr) return false;
  const int32_t block = ResolveSlotBlock(ctx, *slotWord);
  if (block < 0) return false;
  Cell* record = ctx->varBase + block;
  return ReadArrayPlanes(reinterpret_cast<const ValueDescriptor*>(record),
                         record + kValueHeaderCells, a);
}

// Elements of one integer type added in 64 bits: exact for every count
// that memory holds of 8- and 16-bit elements and for up to 2^21 elements
// of 32 bits, which keeps the sum (and so every partial sum of doubles)
// below 2^53.
template <typename T>
int64_t SumElements(const uint8_t* elements, int64_t n) {
  const T* x = reinterpret_cast<const T*>(elements);
  int64_t total = 0;
  for (int64_t k = 0; k < n; ++k) total += x[k];
  return total;
}

// The sum of a vector of `v.type` as a double, when the type is one whose
// sum SumElements gives exactly; false otherwise.
bool ExactIntegerSum(const ArrayPlanes& v, double* sum) {
  constexpr int64_t kMaxWideTerms = int64_t{1} << 21;
  int64_t total = 0;
  switch (v.type) {
    case kInt8: total = SumElements<int8_t>(v.re, v.count); break;
    case kUint8: total = SumElements<uint8_t>(v.re, v.count); break;
    case kInt16: total = SumElements<int16_t>(v.re, v.count); break;
    case kUint16: total = SumElements<uint16_t>(v.re, v.count); break;
    case kInt32:
      if (v.count > kMaxWideTerms) return false;
      total = SumElements<int32_t>(v.re, v.count);
      break;
    case kUint32:
      if (v.count > kMaxWideTerms) return false;
      total = SumElements<uint32_t>(v.re, v.count);
      break;
    default: return false;
  }
  *sum = static_cast<double>(total);
  return true;
}

// A vector with at least one element: sum gives one scalar for it.
bool IsSummedToScalar(const ArrayPlanes& v) {
  return v.ndims == 2 && v.count > 0 && (v.dims[0] == 1 || v.dims[1] == 1);
}

// sum 1 (after a double, or of a char or logical vector) at `at`: the
// sum pushed and the instruction after it, or null.
const int16_t* TakeSum(EngineContext* ctx, const ArrayPlanes& v, const int16_t* at,
                       bool converted) {
  if (at[0] != kOpSum || at[1] != 1 || !IsSummedToScalar(v)) return nullptr;
  if (!converted && v.blockClass != kClassChar && v.blockClass != kClassLogical) return nullptr;
  if (v.blockClass != kClassNumeric && v.blockClass != kClassChar &&
      v.blockClass != kClassLogical) {
    return nullptr;
  }
  double sum = 0;
  if (!ExactIntegerSum(v, &sum) || PushRealScalar(ctx, sum) != kOk) return nullptr;
  return at + 2;
}

}  // namespace

void TakeVariableQuery(EngineContext* ctx, const int16_t* op, const int16_t** after, bool* taken) {
  *taken = false;
  const int16_t* next = SkipNops(op + 2);
  const int16_t code = next[0];
  if (code != kOpLength && code != kOpNumel && code != kOpNdims && code != kOpIsempty &&
      code != kOpSize && code != kOpSum && code != kOpDouble) {
    return;
  }
  ArrayPlanes v;
  if (!ReadVariablePlanes(ctx, op[1], &v)) return;
  const int16_t* end = nullptr;
  switch (code) {
    case kOpLength:
    case kOpNumel: {
      // The longest side, also for an empty array (0 x 3 has length 3).
      double result = 0;
      if (code == kOpNumel) {
        result = static_cast<double>(v.count);
      } else {
        for (int32_t i = 0; i < v.ndims; ++i) result = std::max(result, static_cast<double>(v.dims[i]));
      }
      if (PushRealScalar(ctx, result) == kOk) end = next + 1;
      break;
    }
    case kOpNdims:
      if (PushRealScalar(ctx, v.ndims) == kOk) end = next + 1;
      break;
    case kOpIsempty:
      if (PushLogicalScalar(ctx, v.count == 0 ? 1 : 0) == kOk) end = next + 1;
      break;
    case kOpSize: {
      if (next[1] != 1 || next[2] != 1) return;
      double* re = nullptr;
      if (PushNewMatrix(ctx, 1, v.ndims, &re, nullptr) != kOk) return;
      for (int32_t i = 0; i < v.ndims; ++i) re[i] = v.dims[i];
      end = next + 3;
      break;
    }
    case kOpSum: end = TakeSum(ctx, v, next, false); break;
    case kOpDouble: end = TakeSum(ctx, v, SkipNops(next + 1), true); break;
    default: break;
  }
  if (end == nullptr) return;
  *after = end;
  *taken = true;
}

}  // namespace qel
