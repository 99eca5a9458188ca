// Concatenation, brace literals, reshape, squeeze and permutation; lists and
// structures are rearranged as arrays of their elements' data-stack offsets.
#include "lib/core/reshape_concat.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_element_offsets.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/dimension_split.h"

namespace qel {
namespace {

bool IsArrayValue(const ValueDescriptor* d) {
  return IsPlainMatrix(d->flags) ||
         (IsTypedBlock(d->flags) && d->extra >= kClassNumeric && d->extra <= kClassLogical);
}

// Conversions to the result's class, as the class conversions of the value
// stack do them: floats to integers truncate toward zero and keep the low
// bits, integers keep their low bytes or widen by their own signedness.
template <typename D, typename S>
inline D ConvertElement(S x) {
  if constexpr (std::is_floating_point_v<D>) {
    if constexpr (std::is_same_v<D, float> && std::is_same_v<S, double>) {
      return RoundToSingle(x);
    } else {
      return static_cast<D>(x);
    }
  } else if constexpr (std::is_floating_point_v<S>) {
    return static_cast<D>(TruncateToLowBits(static_cast<double>(x)));
  } else {
    return static_cast<D>(x);
  }
}

// A logical element is true when its source is non-zero; a NaN counts as
// zero, as in the conversion to logical.
template <typename S>
inline uint8_t LogicalElement(S x) {
  if constexpr (std::is_floating_point_v<S>) {
    return x != 0 && !std::isnan(x) ? 1 : 0;
  } else {
    return x != 0 ? 1 : 0;
  }
}

// Copies `outer` runs of `run` elements: the source's run o (at o * run)
// goes to dstStart + o * dstStep of the destination, converted.
using RunCopier = void (*)(const uint8_t* src, uint8_t* dst, int64_t outer, int64_t run,
                           int64_t dstStep, int64_t dstStart);

template <typename S, typename D, bool kLogical>
void CopyRuns(const uint8_t* src, uint8_t* dst, int64_t outer, int64_t run, int64_t dstStep,
              int64_t dstStart) {
  const S* s = reinterpret_cast<const S*>(src);
  D* d = reinterpret_cast<D*>(dst) + dstStart;
  for (int64_t o = 0; o < outer; ++o) {
    const S* from = s + o * run;
    D* to = d + o * dstStep;
    if constexpr (std::is_same_v<S, D> && !kLogical) {
      // Same class: the run is copied as it stands.
      std::memcpy(to, from, static_cast<size_t>(run) * sizeof(D));
      continue;
    }
    for (int64_t j = 0; j < run; ++j) {
      if constexpr (kLogical) {
        to[j] = LogicalElement(from[j]);
      } else {
        to[j] = ConvertElement<D>(from[j]);
      }
    }
  }
}

// A logical result from a complex operand is also true where the imaginary
// part is non-zero.
template <typename S>
void OrRuns(const uint8_t* src, uint8_t* dst, int64_t outer, int64_t run, int64_t dstStep,
            int64_t dstStart) {
  const S* s = reinterpret_cast<const S*>(src);
  uint8_t* d = dst + dstStart;
  for (int64_t o = 0; o < outer; ++o) {
    for (int64_t j = 0; j < run; ++j) d[o * dstStep + j] |= LogicalElement(s[o * run + j]);
  }
}

// The imaginary parts a real operand contributes to a complex result.
template <typename D>
void ZeroRuns(uint8_t* dst, int64_t outer, int64_t run, int64_t dstStep, int64_t dstStart) {
  D* d = reinterpret_cast<D*>(dst) + dstStart;
  for (int64_t o = 0; o < outer; ++o) {
    for (int64_t j = 0; j < run; ++j) d[o * dstStep + j] = D{0};
  }
}

template <typename D, bool kLogical>
RunCopier CopierFrom(int32_t sourceType) {
  switch (sourceType) {
    case kDouble:
    case kDoubleComplex: return CopyRuns<double, D, kLogical>;
    case kSingle:
    case kSingleComplex: return CopyRuns<float, D, kLogical>;
    case kInt8: return CopyRuns<int8_t, D, kLogical>;
    case kInt16: return CopyRuns<int16_t, D, kLogical>;
    case kInt32: return CopyRuns<int32_t, D, kLogical>;
    case kInt64: return CopyRuns<int64_t, D, kLogical>;
    case kUint8: return CopyRuns<uint8_t, D, kLogical>;
    case kUint16: return CopyRuns<uint16_t, D, kLogical>;
    case kUint32: return CopyRuns<uint32_t, D, kLogical>;
    default: return CopyRuns<uint64_t, D, kLogical>;
  }
}

// The class of a concatenation's result, decided by its first operand.
struct TargetClass {
  int32_t type;        // kDouble, kSingle or an integer type
  int32_t blockClass;  // numeric, char or logical
};

TargetClass TargetOf(const ArrayPlanes& first) {
  if (first.type == kDouble || first.type == kDoubleComplex) return {kDouble, kClassNumeric};
  if (first.type == kSingle || first.type == kSingleComplex) return {kSingle, kClassNumeric};
  if (first.blockClass == kClassChar) return {kUint16, kClassChar};
  if (first.blockClass == kClassLogical) return {kUint8, kClassLogical};
  return {first.type, kClassNumeric};
}

RunCopier SelectCopier(int32_t sourceType, const TargetClass& target) {
  if (target.blockClass == kClassLogical) return CopierFrom<uint8_t, true>(sourceType);
  switch (target.type) {
    case kDouble: return CopierFrom<double, false>(sourceType);
    case kSingle: return CopierFrom<float, false>(sourceType);
    case kInt8: return CopierFrom<int8_t, false>(sourceType);
    case kInt16: return CopierFrom<int16_t, false>(sourceType);
    case kInt32: return CopierFrom<int32_t, false>(sourceType);
    case kInt64: return CopierFrom<int64_t, false>(sourceType);
    case kUint8: return CopierFrom<uint8_t, false>(sourceType);
    case kUint16: return CopierFrom<uint16_t, false>(sourceType);
    case kUint32: return CopierFrom<uint32_t, false>(sourceType);
    default: return CopierFrom<uint64_t, false>(sourceType);
  }
}

// Pushes an array of the target class (complex when asked and floating)
// with uninitialised elements; empty shapes give 0 x 0.
[[nodiscard]] int PushTargetArray(EngineContext* ctx, const TargetClass& target, bool complex,
                                  int32_t ndims, const int32_t* dims, uint8_t** re,
                                  uint8_t** im) {
  *re = nullptr;
  *im = nullptr;
  if (target.type == kDouble) {
    double* r = nullptr;
    double* i = nullptr;
    int rc = PushNdDoubleArray(ctx, ndims, dims, &r, complex ? &i : nullptr);
    *re = reinterpret_cast<uint8_t*>(r);
    *im = reinterpret_cast<uint8_t*>(i);
    return rc;
  }
  if (target.type == kSingle) {
    float* r = nullptr;
    float* i = nullptr;
    int rc = PushNdSingleArray(ctx, ndims, dims, &r, complex ? &i : nullptr);
    *re = reinterpret_cast<uint8_t*>(r);
    *im = reinterpret_cast<uint8_t*>(i);
    return rc;
  }
  if (target.blockClass == kClassChar) {
    uint16_t* r = nullptr;
    int rc = PushCharArray(ctx, ndims, dims, &r);
    *re = reinterpret_cast<uint8_t*>(r);
    return rc;
  }
  if (target.blockClass == kClassLogical) return PushLogicalArray(ctx, ndims, dims, re);
  void* r = nullptr;
  int rc = PushIntegerArray(ctx, ndims, dims, ElementSize(target.type),
                            IsUnsignedType(target.type), &r);
  *re = static_cast<uint8_t*>(r);
  return rc;
}

// The rows that [a, b, ...] joins most often: every operand a real double
// row or every operand a char row, none of them empty. Their elements are
// copied one after the other into the row pushed on top; the general path
// (class conversions, shapes, empties) is not needed. False, with nothing
// changed, for any other operands; otherwise the code of the push.
bool JoinPlainRows(EngineContext* ctx, int32_t count, int* rc) {
  constexpr int64_t kCharRowHeaderCells = ArrayHeaderCells(2);
  const ValueDescriptor* top = DescriptorAt(ctx, 0);
  const bool chars = IsTypedBlock(top->flags) && top->extra == kClassChar;
  int64_t total = 0;
  int64_t end = ctx->dataUsed;  // where the data of the value at `depth` ends
  for (int32_t depth = 0; depth < count; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    const Cell* data = ctx->dataBase + end - d->cells;
    end -= d->cells;
    if (chars) {
      if (!IsTypedBlock(d->flags) || d->extra != kClassChar || d->cells <= kCharRowHeaderCells) {
        return false;
      }
      const auto* header = reinterpret_cast<const int32_t*>(data);
      if (header[0] != kUint16 || header[1] != 2 || header[2] != 1 || header[3] < 1 ||
          ElementDataCells(header[3], kUint16) != d->cells - kCharRowHeaderCells) {
        return false;
      }
      total += header[3];
    } else {
      if (!IsPlainMatrix(d->flags) || IsComplexPlain(d->flags) || d->cells < 1 ||
          d->extra != d->cells) {
        return false;
      }
      total += d->cells;
    }
  }
  if (total > kMaxIntegerElements || total > INT32_MAX) return false;
  const auto n = static_cast<int32_t>(total);
  // The operands lie below the new row; pushing moves none of them.
  uint8_t* out = nullptr;
  if (chars) {
    uint16_t* units = nullptr;
    *rc = PushCharRow(ctx, n, &units);
    out = reinterpret_cast<uint8_t*>(units);
  } else {
    double* re = nullptr;
    *rc = PushNewMatrix(ctx, 1, n, &re, nullptr);
    out = reinterpret_cast<uint8_t*>(re);
  }
  if (*rc != kOk) return true;
  // From the last operand (just below the row) back to the first.
  int64_t at = total * (chars ? 2 : 8);
  end = DataIndexAt(ctx, 0);
  for (int32_t depth = 1; depth <= count; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    const Cell* data = ctx->dataBase + end - d->cells;
    end -= d->cells;
    const int64_t bytes = chars ? int64_t{reinterpret_cast<const int32_t*>(data)[3]} * 2
                                : int64_t{d->cells} * 8;
    at -= bytes;
    std::memcpy(out + at, chars ? data + kCharRowHeaderCells : data, static_cast<size_t>(bytes));
  }
  return true;
}

// Concatenates the top `count` arrays along the 0-based dimension cd into a
// new array pushed above them; the operands stay. Each operand is copied in
// one pass, its elements converted to the result's class on the way. The first operand with
// more than two dimensions or some rows is the reference whose shape the
// others must extend; the rest of the empty operands are passed over. 46
// for an operand that is not an array, kIncompSize, 109, 1, 3.
[[nodiscard]] int PushArrayConcatenation(EngineContext* ctx, int32_t count, int32_t cd) {
  Cell* base = ctx->dataBase;
  int64_t firstIndex = DataIndexAt(ctx, count - 1);

  // The result's class and shape, and the size check.
  TargetClass target{};
  int32_t reference = -1;
  int32_t resultNd = 0;
  int64_t resultDims[kMaxDims];
  bool complex = false;
  ArrayPlanes op;
  int64_t at = firstIndex;
  for (int32_t i = 0; i < count; ++i) {
    const ValueDescriptor* d = DescriptorAt(ctx, count - 1 - i);
    if (!ReadArrayPlanes(d, base + at, &op)) return kWrongTypeRetry;
    at += d->cells;
    if (i == 0) target = TargetOf(op);
    if (reference < 0) {
      if (op.ndims > 2 || op.dims[0] > 0) {
        reference = i;
        resultNd = op.ndims > cd + 1 ? op.ndims : cd + 1;
        for (int32_t k = 0; k < resultNd; ++k) resultDims[k] = k < op.ndims ? op.dims[k] : 1;
        complex = op.im != nullptr;
      }
      continue;
    }
    if ((op.ndims == 2 && op.dims[0] == 0) || op.dims[1] == 0) continue;  // passed over
    if (op.ndims > resultNd) return kIncompSize;
    for (int32_t k = 0; k < resultNd; ++k) {
      int64_t length = k < op.ndims ? op.dims[k] : 1;
      if (k == cd) {
        resultDims[k] += length;
      } else if (length != resultDims[k]) {
        return kIncompSize;
      }
    }
    if (op.im != nullptr) complex = true;
  }
  if (reference < 0) {
    // Nothing but empty operands: the last one's shape, unchecked.
    resultNd = op.ndims > cd + 1 ? op.ndims : cd + 1;
    for (int32_t k = 0; k < resultNd; ++k) resultDims[k] = k < op.ndims ? op.dims[k] : 1;
  }
  if (resultDims[cd] > std::numeric_limits<int32_t>::max()) return kObjTooLarge;
  int32_t dims[kMaxDims];
  for (int32_t k = 0; k < resultNd; ++k) dims[k] = static_cast<int32_t>(resultDims[k]);
  complex = complex && (target.type == kDouble || target.type == kSingle);

  uint8_t* outRe = nullptr;
  uint8_t* outIm = nullptr;
  if (int rc = PushTargetArray(ctx, target, complex, resultNd, dims, &outRe, &outIm); rc != kOk) {
    return rc;
  }
  if (reference < 0 || CountElements(resultNd, dims) == 0) return kOk;

  // Each operand's run along the dimension goes after the previous
  // operands' runs in every outer block. Operands without elements (those
  // before the reference and those passed over) add nothing.
  int32_t splitDim = cd;
  DimensionSplit split = SplitAlongDimension(resultNd, dims, &splitDim);
  int64_t dstStep = split.length * split.stride;
  int64_t offset = 0;
  at = firstIndex;
  for (int32_t i = 0; i < count; ++i) {
    const ValueDescriptor* d = DescriptorAt(ctx, count - i);  // the result lies above
    if (!ReadArrayPlanes(d, base + at, &op)) return kWrongTypeRetry;
    at += d->cells;
    if (op.count == 0) continue;
    int64_t length = cd < op.ndims ? op.dims[cd] : 1;
    int64_t run = length * split.stride;
    int64_t dstStart = offset * split.stride;
    RunCopier copy = SelectCopier(op.type, target);
    copy(op.re, outRe, split.outer, run, dstStep, dstStart);
    if (complex) {
      if (op.im != nullptr) {
        copy(op.im, outIm, split.outer, run, dstStep, dstStart);
      } else if (target.type == kDouble) {
        ZeroRuns<double>(outIm, split.outer, run, dstStep, dstStart);
      } else {
        ZeroRuns<float>(outIm, split.outer, run, dstStep, dstStart);
      }
    } else if (target.blockClass == kClassLogical && op.im != nullptr) {
      if (op.type == kDoubleComplex) {
        OrRuns<double>(op.im, outRe, split.outer, run, dstStep, dstStart);
      } else {
        OrRuns<float>(op.im, outRe, split.outer, run, dstStep, dstStart);
      }
    }
    offset += length;
  }
  return kOk;
}

// Pushes the absolute element offsets of the list-kind value (descriptor,
// data at cell dataIndex); 45 for another value becomes kWrongTypeRetry.
[[nodiscard]] int PushElementOffsets(EngineContext* ctx, const ValueDescriptor& desc,
                                     int64_t dataIndex) {
  int rc = MakeListElementOffsetsOf(ctx, desc, dataIndex, true);
  return rc == kWrongType ? kWrongTypeRetry : rc;
}

// The record keyed `key` among an element's `fields` records from `first`,
// or null. The record after the previous find is tried first, so elements
// whose fields follow the key list cost one comparison per key.
ListElementHeader* FindFieldRecord(ListElementHeader* first, int32_t fields, int32_t key,
                                   ListElementHeader** cursor, int32_t* cursorIndex) {
  if (*cursorIndex < fields && (*cursor)->key == key) {
    ListElementHeader* found = *cursor;
    *cursor = NextListRecord(found);
    ++*cursorIndex;
    return found;
  }
  ListElementHeader* record = first;
  for (int32_t i = 0; i < fields; ++i, record = NextListRecord(record)) {
    if (record->key == key) {
      *cursor = NextListRecord(record);
      *cursorIndex = i + 1;
      return record;
    }
  }
  return nullptr;
}

// True when the structure or structure array's elements have exactly these
// fields in this order (an array without elements: the same field count).
bool HasExactFields(const ValueDescriptor& desc, Cell* data, const int32_t* keys, int32_t count) {
  int32_t elements = 0;
  int32_t fields = 0;
  ListElementHeader* record = nullptr;
  if (GetListKindDims(&desc, data, kListModeStruct, nullptr, nullptr, &elements, &fields,
                      &record) != kOk ||
      fields != count) {
    return false;
  }
  if (elements == 0) return true;
  for (int32_t i = 0; i < count; ++i, record = NextListRecord(record)) {
    if (record->key != keys[i]) return false;
  }
  return true;
}

// Pushes a copy of the structure or structure array (descriptor, data) whose
// every element has exactly the fields keyed by keys, in that order, absent
// ones as empty matrices. 45; 1, 3.
[[nodiscard]] int PushConformedCopy(EngineContext* ctx, const ValueDescriptor& desc, Cell* data,
                                    const int32_t* keys, int32_t keyCount) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims + 1] = {0, 0};
  int32_t elements = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = GetListKindDims(&desc, data, kListModeStruct, &ndims, dims, &elements, &fields,
                               &first);
      rc != kOk) {
    return rc;
  }
  bool isArray = desc.extra == kListStructArray;
  // Two passes over the elements: the size, then the records.
  int64_t total = isArray ? DimensionRecordCells(ndims + 1) : 0;
  ListElementHeader* element = first;
  for (int32_t e = 0; e < elements; ++e) {
    ListElementHeader* cursor = element;
    int32_t cursorIndex = 0;
    for (int32_t k = 0; k < keyCount; ++k) {
      ListElementHeader* record = FindFieldRecord(element, fields, keys[k], &cursor, &cursorIndex);
      total += kListRecordHeaderCells + (record != nullptr ? record->cells : 0);
    }
    element = SkipListRecords(element, fields);
  }
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, total, desc.extra, &out); rc != kOk) return rc;
  if (isArray) {
    dims[ndims] = keyCount;
    WriteListDimensionRecord(out, dims, ndims + 1);
    out += DimensionRecordCells(ndims + 1);
  }
  element = first;
  for (int32_t e = 0; e < elements; ++e) {
    ListElementHeader* cursor = element;
    int32_t cursorIndex = 0;
    for (int32_t k = 0; k < keyCount; ++k) {
      ListElementHeader* record = FindFieldRecord(element, fields, keys[k], &cursor, &cursorIndex);
      if (record != nullptr) {
        int64_t cells = kListRecordHeaderCells + int64_t{record->cells};
        std::memcpy(out, record, static_cast<size_t>(cells) * sizeof(Cell));
        out += cells;
      } else {
        const ListElementHeader empty{0, 0, 0, keys[k]};  // the empty matrix
        std::memcpy(out, &empty, sizeof(empty));
        out += kListRecordHeaderCells;
      }
    }
    element = SkipListRecords(element, fields);
  }
  return kOk;
}

// Gives the top `count` structures and structure arrays the same fields: the
// keys of all of them, scanned from the last operand to the first and each
// in its own order, first appearance kept. The merged key list lives in a
// scratch int32 row above the operands; when any operand lacks the merged
// fields, every operand is copied conformed above it and the originals and
// the row are dropped, in one pass. fields receives the merged count.
[[nodiscard]] int ConformOperands(EngineContext* ctx, int32_t count, int32_t* fields) {
  Cell* base = ctx->dataBase;
  int64_t firstIndex = DataIndexAt(ctx, count - 1);
  int64_t totalKeys = 0;
  int64_t at = firstIndex;
  for (int32_t i = 0; i < count; ++i) {
    const ValueDescriptor* d = DescriptorAt(ctx, count - 1 - i);
    int32_t elements = 0;
    int32_t f = 0;
    if (GetListKindDims(d, base + at, kListModeStruct, nullptr, nullptr, &elements, &f,
                        nullptr) != kOk) {
      return kWrongTypeRetry;
    }
    if (elements > 0) totalKeys += f;
    at += d->cells;
  }
  if (totalKeys > kMaxIntegerElements) return kObjTooLarge;
  int32_t rowDims[2] = {1, static_cast<int32_t>(totalKeys)};
  void* row = nullptr;
  if (int rc = PushIntegerArray(ctx, 2, rowDims, 4, false, &row); rc != kOk) return rc;
  int32_t* keys = static_cast<int32_t*>(row);

  // Merge, from the last operand (just below the row) down to the first.
  int32_t merged = 0;
  int64_t end = DataIndexAt(ctx, 0);
  for (int32_t depth = 1; depth <= count; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    int64_t start = end - d->cells;
    end = start;
    int32_t elements = 0;
    int32_t f = 0;
    ListElementHeader* record = nullptr;
    if (GetListKindDims(d, base + start, kListModeStruct, nullptr, nullptr, &elements, &f,
                        &record) != kOk) {
      DropValues(ctx, 0, 1);
      return kWrongTypeRetry;
    }
    if (elements == 0 || HasExactFields(*d, base + start, keys, merged)) continue;
    for (int32_t j = 0; j < f; ++j, record = NextListRecord(record)) {
      bool present = false;
      for (int32_t m = 0; m < merged && !present; ++m) present = keys[m] == record->key;
      if (!present) keys[merged++] = record->key;
    }
  }
  *fields = merged;

  bool conforming = true;
  at = firstIndex;
  for (int32_t i = 0; i < count && conforming; ++i) {
    const ValueDescriptor* d = DescriptorAt(ctx, count - i);
    conforming = HasExactFields(*d, base + at, keys, merged);
    at += d->cells;
  }
  if (conforming) {
    DropValues(ctx, 0, 1);
    return kOk;
  }
  // Operand i lies at depth count while the copies of the operands before
  // it are pushed above the row.
  at = firstIndex;
  for (int32_t i = 0; i < count; ++i) {
    const ValueDescriptor desc = *DescriptorAt(ctx, count);
    if (int rc = PushConformedCopy(ctx, desc, base + at, keys, merged); rc != kOk) {
      DropValues(ctx, 0, i + 1);
      return rc;
    }
    at += desc.cells;
  }
  DropValues(ctx, count, count + 1);
  return kOk;
}

// Concatenates the top `count` lists and cell arrays (structs false) or
// structures and structure arrays (true) along cd; the result replaces them.
[[nodiscard]] int ConcatenateListKinds(EngineContext* ctx, int32_t count, int32_t cd,
                                       bool structs) {
  int32_t fields = -1;
  if (structs) {
    if (int rc = ConformOperands(ctx, count, &fields); rc != kOk) return rc;
  }
  // Operand i lies at depth count - 1 while the offset arrays of the
  // operands before it are pushed.
  int64_t at = DataIndexAt(ctx, count - 1);
  for (int32_t i = 0; i < count; ++i) {
    const ValueDescriptor desc = *DescriptorAt(ctx, count - 1);
    if (int rc = PushElementOffsets(ctx, desc, at); rc != kOk) {
      DropValues(ctx, 0, i);
      return rc;
    }
    at += desc.cells;
  }
  if (int rc = PushArrayConcatenation(ctx, count, cd); rc != kOk) {
    DropValues(ctx, 0, count);
    return rc;
  }
  if (int rc = GatherListElements(ctx, -1, 0, fields); rc != kOk) {
    DropValues(ctx, 0, count + 1);
    return rc;
  }
  DropValues(ctx, 1, 2 * count + 1);
  return kOk;
}

enum class Family { kArray, kList, kStruct };

bool BelongsTo(EngineContext* ctx, int32_t depth, Family family) {
  switch (family) {
    case Family::kList: return IsListOrCellArg(ctx, depth);
    case Family::kStruct: return IsStructArg(ctx, depth);
    default: return IsArrayValue(DescriptorAt(ctx, depth));
  }
}

// Packs name=value pairs (n items, a marker below each value) into one
// structure in place: each value's data move up to make room for the record
// headers below it, the top value first; markers have no data. The room
// of the headers is asked for before any value moves, and the structure's
// descriptor takes the place of the items' (no request after the move, so
// that a literal stopped for growth runs again on its items as they came).
[[nodiscard]] int PackNamedPairs(EngineContext* ctx, int32_t n) {
  int32_t pairs = n / 2;
  if (static_cast<int64_t>(ctx->dataUsed) + 2 * static_cast<int64_t>(pairs) > ctx->dataCapacity ||
      RequestRefused(ctx, 2 * static_cast<int64_t>(pairs), 0)) {
    return kDataOverflow;
  }
  Cell* base = ctx->dataBase;
  int64_t end = ctx->dataUsed;
  int64_t total = 0;
  for (int32_t t = 0; t < pairs; ++t) {
    const ValueDescriptor* value = DescriptorAt(ctx, 2 * t);
    int32_t key = DescriptorAt(ctx, 2 * t + 1)->extra;
    int64_t start = end - value->cells;
    int64_t shift = 2 * static_cast<int64_t>(pairs - t);
    std::memmove(base + start + shift, base + start,
                 static_cast<size_t>(value->cells) * sizeof(Cell));
    const ListElementHeader header{value->flags, value->cells, value->extra, key};
    std::memcpy(base + start + shift - kListRecordHeaderCells, &header, sizeof(header));
    total += kListRecordHeaderCells + int64_t{value->cells};
    end = start;
  }
  // The records begin where the deepest item's data began: one structure
  // descriptor over them replaces the n items.
  DropValues(ctx, 0, n);
  PushIntoRoom(ctx, kKindList, static_cast<int32_t>(total), kListStruct);
  return kOk;
}

// Pushes an array of the class of src (complex when src is) and the given
// shape, with uninitialised elements.
[[nodiscard]] int PushArrayLike(EngineContext* ctx, const ArrayPlanes& src, int32_t ndims,
                                const int32_t* dims, uint8_t** re, uint8_t** im) {
  if (src.blockClass == kClassChar || src.blockClass == kClassLogical) {
    void* data = nullptr;
    if (int rc = PushIntegerArray(ctx, ndims, dims, ElementSize(src.type),
                                  IsUnsignedType(src.type), &data);
        rc != kOk) {
      return rc;
    }
    DescriptorAt(ctx, 0)->extra = src.blockClass;
    *re = static_cast<uint8_t*>(data);
    *im = nullptr;
    return kOk;
  }
  int32_t type = src.type == kDoubleComplex   ? kDouble
                 : src.type == kSingleComplex ? kSingle
                                              : src.type;
  return PushTargetArray(ctx, TargetClass{type, kClassNumeric}, src.im != nullptr, ndims, dims, re,
                         im);
}

// Writes each source element (storage order: columns fastest, then rows,
// then dimensions 3, 4, ...) to its permuted place: dstStride[q] is the
// result stride of the result dimension that source dimension q becomes.
template <typename T>
void PermuteElements(const uint8_t* src, uint8_t* dst, int32_t ndims, const int64_t* dims,
                     const int64_t* dstStride, int64_t count) {
  const T* s = reinterpret_cast<const T*>(src);
  T* d = reinterpret_cast<T*>(dst);
  int64_t counter[kMaxDims] = {};
  int64_t inner = dims[1];
  int64_t innerStep = dstStride[1];
  int64_t dstIndex = 0;
  for (int64_t k = 0; k < count; k += inner) {
    T* out = d + dstIndex;
    for (int64_t j = 0; j < inner; ++j) out[j * innerStep] = s[k + j];
    // The slower dimensions in storage order: rows, then 3, 4, ...
    for (int32_t m = 0; m < ndims - 1; ++m) {
      int32_t q = m == 0 ? 0 : m + 1;
      if (++counter[q] < dims[q]) {
        dstIndex += dstStride[q];
        break;
      }
      dstIndex -= (dims[q] - 1) * dstStride[q];
      counter[q] = 0;
    }
  }
}

void PermutePlane(int32_t elementSize, const uint8_t* src, uint8_t* dst, int32_t ndims,
                  const int64_t* dims, const int64_t* dstStride, int64_t count) {
  switch (elementSize) {
    case 1: PermuteElements<uint8_t>(src, dst, ndims, dims, dstStride, count); return;
    case 2: PermuteElements<uint16_t>(src, dst, ndims, dims, dstStride, count); return;
    case 4: PermuteElements<uint32_t>(src, dst, ndims, dims, dstStride, count); return;
    default: PermuteElements<uint64_t>(src, dst, ndims, dims, dstStride, count); return;
  }
}

// Replaces the array at depth 1 and the order vector on top by the permuted
// array; on failure both stay. 46, 45, 103, 106; 1, 3.
[[nodiscard]] int PermuteTopArray(EngineContext* ctx, bool inverse) {
  ArrayPlanes src;
  if (!ReadArrayPlanes(DescriptorAt(ctx, 1), DataAt(ctx, 1), &src)) return kWrongTypeRetry;
  int32_t rows = 0;
  int32_t cols = 0;
  double* order = nullptr;
  if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, &order, nullptr); rc != kOk) return rc;
  int64_t k = static_cast<int64_t>(rows) * cols;
  if (k > kMaxDims) return kOutOfRangeArg;

  int32_t given[kMaxDims];
  bool seen[kMaxDims] = {};
  for (int32_t i = 0; i < k; ++i) {
    double v = order[i];
    if (!(v >= 1.0 && v < static_cast<double>(k) + 1.0)) return kNonPermutation;
    int32_t q = static_cast<int32_t>(v) - 1;
    if (seen[q]) return kNonPermutation;
    seen[q] = true;
    given[i] = q;
  }
  // p[i]: the source dimension that result dimension i takes; dimensions
  // beyond the order vector keep their places.
  int32_t ndims = src.ndims > k ? src.ndims : static_cast<int32_t>(k);
  int32_t p[kMaxDims];
  for (int32_t i = 0; i < ndims; ++i) p[i] = i;
  for (int32_t i = 0; i < k; ++i) {
    if (inverse) {
      p[given[i]] = i;
    } else {
      p[i] = given[i];
    }
  }
  int64_t sourceDims[kMaxDims];
  int32_t resultDims[kMaxDims];
  for (int32_t i = 0; i < ndims; ++i) sourceDims[i] = i < src.ndims ? src.dims[i] : 1;
  for (int32_t i = 0; i < ndims; ++i) resultDims[i] = static_cast<int32_t>(sourceDims[p[i]]);
  // Storage strides of the result: columns 1, rows the column count, then
  // each dimension the product of those before it.
  int64_t resultStride[kMaxDims];
  resultStride[1] = 1;
  resultStride[0] = resultDims[1];
  for (int32_t i = 2; i < ndims; ++i) {
    resultStride[i] = i == 2 ? resultStride[0] * resultDims[0]
                             : resultStride[i - 1] * resultDims[i - 1];
  }
  int64_t dstStride[kMaxDims];
  for (int32_t i = 0; i < ndims; ++i) dstStride[p[i]] = resultStride[i];

  uint8_t* outRe = nullptr;
  uint8_t* outIm = nullptr;
  if (int rc = PushArrayLike(ctx, src, ndims, resultDims, &outRe, &outIm); rc != kOk) return rc;
  int32_t elementSize = ElementSize(src.type);
  PermutePlane(elementSize, src.re, outRe, ndims, sourceDims, dstStride, src.count);
  if (src.im != nullptr) {
    PermutePlane(elementSize, src.im, outIm, ndims, sourceDims, dstStride, src.count);
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

// squeeze: the top value without its singleton dimensions, at least two
// kept (a row becomes a column). Every element keeps its subscripts along
// the kept dimensions: the singleton dimensions are first permuted to the
// end, where dropping them leaves the storage order as it is (dropping them
// in place would relabel the elements of the row-major pages).
[[nodiscard]] int SqueezeTopValue(EngineContext* ctx) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {0, 0};
  if (GetArgDims(ctx, 0, &ndims, dims, nullptr) != kOk) return kWrongTypeRetry;
  if (ndims < 2) ndims = 2;
  int32_t squeezed[kMaxDims];
  double order[kMaxDims];
  int32_t m = 0;
  for (int32_t i = 0; i < ndims; ++i) {
    if (dims[i] != 1) {
      order[m] = i + 1;
      squeezed[m++] = dims[i];
    }
  }
  const int32_t kept = m;
  for (int32_t i = 0, k = kept; i < ndims; ++i) {
    if (dims[i] == 1) order[k++] = i + 1;
  }
  while (m < 2) squeezed[m++] = 1;
  if (m == ndims && std::memcmp(squeezed, dims, static_cast<size_t>(m) * sizeof(int32_t)) == 0) {
    return kOk;  // nothing to drop: the value stays as it is
  }
  bool moved = false;
  for (int32_t i = 0; i < ndims; ++i) moved = moved || order[i] != i + 1;
  if (moved) {
    double* row = nullptr;
    if (int rc = PushNewMatrix(ctx, 1, ndims, &row, nullptr); rc != kOk) return rc;
    for (int32_t i = 0; i < ndims; ++i) row[i] = order[i];
    if (int rc = PermuteDimensions(ctx, 0); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
  }
  return ReshapeTopValue(ctx, m, squeezed);
}

// Multiplies with overflow detection.
bool MultiplyDims(int64_t* product, int64_t factor) {
  return !__builtin_mul_overflow(*product, factor, product);
}

}  // namespace

int ConcatenateValues(EngineContext* ctx, int32_t n, int32_t dim) {
  int32_t count = n;
  if (dim < 0) {
    if (n < 1) return kTooFewArgin;
    int32_t value = 0;
    if (int rc = GetIntScalarArg(ctx, n - 1, false, &value); rc != kOk) {
      return rc == kWrongType ? kWrongTypeRetry : rc;
    }
    dim = value;
    count = n - 1;
  }
  if (dim < 1 || dim > kMaxDims) return kBadDim;
  if (count <= 0) {
    return ReplaceArguments(ctx, n, 1, PushEmptyMatrix(ctx));
  }
  if (count == 1) {
    DropValues(ctx, 1, n - 1);  // the dimension of cat
    return kOk;
  }
  if (int rc = kOk; dim == 2 && JoinPlainRows(ctx, count, &rc)) {
    if (rc != kOk) return rc;
    DropValues(ctx, 1, n);
    return kOk;
  }
  // The last operand decides the family every operand must belong to.
  Family family = IsListOrCellArg(ctx, 0) ? Family::kList
                  : IsStructArg(ctx, 0)   ? Family::kStruct
                                          : Family::kArray;
  for (int32_t depth = 0; depth < count; ++depth) {
    if (!BelongsTo(ctx, depth, family)) return kWrongTypeRetry;
  }
  if (family == Family::kArray) {
    if (int rc = PushArrayConcatenation(ctx, count, dim - 1); rc != kOk) return rc;
    DropValues(ctx, 1, n);
    return kOk;
  }
  if (int rc = ConcatenateListKinds(ctx, count, dim - 1, family == Family::kStruct); rc != kOk) {
    return rc;
  }
  DropValues(ctx, 1, n - count);
  return kOk;
}

int ConformStructFields(EngineContext* ctx, const int32_t* keys, int32_t count) {
  if (!IsStructArg(ctx, 0)) return kWrongType;
  const ValueDescriptor desc = *DescriptorAt(ctx, 0);
  Cell* data = DataAt(ctx, 0);
  if (HasExactFields(desc, data, keys, count)) return kOk;
  if (int rc = PushConformedCopy(ctx, desc, data, keys, count); rc != kOk) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

int BuildBraceLiteral(EngineContext* ctx, int32_t n) {
  if (n < 0) return kBadArg;
  // Values at even depths from the top, and at odd depths either only
  // values or only markers: plain items or name=value pairs, never both.
  bool named = n >= 2 && IsNamedArgMarkerArg(ctx, 1);
  for (int32_t depth = 0; depth < n; ++depth) {
    bool marker = IsNamedArgMarkerArg(ctx, depth);
    if (depth % 2 == 0 ? marker : marker != named) return kNamedArg;
  }
  if (named && n % 2 != 0) return kNamedArg;  // a value before the first pair
  if (!named) return PackValuesIntoList(ctx, n, false, nullptr, 0);
  return PackNamedPairs(ctx, n);
}

int ReshapeArray(EngineContext* ctx, int32_t n) {
  if (n == kSqueezeSelector) return SqueezeTopValue(ctx);
  if (n < 1) return kTooFewArgin;
  if (n > kMaxDims + 1) return kTooManyArgin;
  int32_t count = 0;
  if (GetArgDims(ctx, n - 1, nullptr, nullptr, &count) != kOk) return kWrongTypeRetry;
  if (n == 1) {
    int32_t column[2] = {count, count > 0 ? 1 : 0};
    return ReshapeTopValue(ctx, 2, column);
  }

  int64_t sizes[kMaxDims];
  int32_t k = 0;
  int32_t unknown = -1;
  if (n == 2) {
    int32_t rows = 0;
    int32_t cols = 0;
    double* re = nullptr;
    if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, &re, nullptr); rc != kOk) return rc;
    int64_t m = static_cast<int64_t>(rows) * cols;
    if (m > kMaxDims) return kOutOfRangeArg;
    for (int32_t j = 0; j < m; ++j) {
      // Truncated toward zero; a NaN or a size no array can have is no size.
      if (!(re[j] > -1.0 && re[j] < 2147483648.0)) return kBadSize;
      sizes[j] = static_cast<int64_t>(re[j]);
    }
    k = static_cast<int32_t>(m);
  } else {
    k = n - 1;
    for (int32_t depth = 0; depth < k; ++depth) {
      int32_t value = 0;
      int rc = GetIntScalarArg(ctx, depth, false, &value);
      if (rc != kOk) {
        // [] (any empty double matrix) marks the dimension to compute; only
        // one can be computed.
        const ValueDescriptor* d = DescriptorAt(ctx, depth);
        if (!IsPlainMatrix(d->flags) || d->cells != 0) return rc;
        if (unknown >= 0) return kBadSize;
        unknown = k - 1 - depth;
        continue;
      }
      if (value < 0) return kBadSize;
      sizes[k - 1 - depth] = value;
    }
  }
  int64_t known = 1;
  for (int32_t j = 0; j < k; ++j) {
    if (j != unknown && !MultiplyDims(&known, sizes[j])) return kBadSize;
  }
  if (unknown >= 0) sizes[unknown] = known == 0 ? 0 : count / known;
  int64_t product = 1;
  for (int32_t j = 0; j < k; ++j) {
    if (!MultiplyDims(&product, sizes[j])) return kBadSize;
  }
  if (product != count) return kBadSize;

  int32_t dims[kMaxDims];
  for (int32_t j = 0; j < k; ++j) dims[j] = static_cast<int32_t>(sizes[j]);
  while (k > 2 && dims[k - 1] == 1) --k;
  if (count == 0) {
    k = 2;
    dims[0] = dims[1] = 0;
  }
  DropValues(ctx, 0, n - 1);
  return ReshapeTopValue(ctx, k, dims);
}

int PermuteDimensions(EngineContext* ctx, int32_t inverse) {
  int32_t count = 0;
  if (GetArgDims(ctx, 1, nullptr, nullptr, &count) != kOk) return kWrongTypeRetry;
  if (count == 0) {
    DropValues(ctx, 0, 1);  // the order is not looked at
    return kOk;
  }
  const ValueDescriptor desc = *DescriptorAt(ctx, 1);
  if (!IsListKind(desc.flags)) return PermuteTopArray(ctx, inverse != 0);

  // A list kind is permuted as the array of its elements' offsets, which
  // then gathers the elements in their new order.
  int32_t fields = -1;
  if (GetListKindDims(&desc, DataAt(ctx, 1), kListModeAny, nullptr, nullptr, nullptr, &fields,
                      nullptr) != kOk) {
    return kWrongTypeRetry;
  }
  if (int rc = PushElementOffsets(ctx, desc, DataIndexAt(ctx, 1)); rc != kOk) return rc;
  RollValues(ctx, 2, 1);
  if (int rc = PermuteTopArray(ctx, inverse != 0); rc != kOk) {
    DropValues(ctx, 1, 1);
    return rc;
  }
  if (int rc = GatherListElements(ctx, -1, 0, fields); rc != kOk) return rc;
  DropValues(ctx, 1, 2);
  return kOk;
}

int ConcatenateOpcode(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  return ConcatenateValues(ctx, nin, selector);
}

int BuildBraceLiteralOpcode(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  return BuildBraceLiteral(ctx, nin);
}

int ReshapeOpcode(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  return ReshapeArray(ctx, selector == kSqueezeSelector ? kSqueezeSelector : nin);
}

int PermuteOpcode(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return PermuteDimensions(ctx, selector);
}

}  // namespace qel
