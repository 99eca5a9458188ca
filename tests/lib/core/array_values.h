// Test helpers: push arrays of every class and read the top value back as
// a class name, dimensions and element values.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"

namespace qel::test {

// NaN is unequal to itself, so vectors that may hold it are compared with SameValues, and single
// values with Near.
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

// A plain matrix (rows x cols, elements in storage order: row by row).
inline void PushDoubles(EngineContext* ctx, int32_t rows, int32_t cols, std::vector<double> re,
                        std::vector<double> im = {}) {
  // PushNewMatrix makes the value on the stack and returns pointers into its storage, which are
  // then filled. An empty im passes null and gives a real matrix, while {0.0} gives a complex one.
  double* r = nullptr;
  double* i = nullptr;
  ASSERT_EQ(PushNewMatrix(ctx, rows, cols, &r, im.empty() ? nullptr : &i), 0);
  // The vector's length sets how much is copied, so it must not exceed rows * cols. The test for
  // empty keeps a possibly null data() away from memcpy.
  if (!re.empty()) std::memcpy(r, re.data(), re.size() * sizeof(double));
  if (!im.empty()) std::memcpy(i, im.data(), im.size() * sizeof(double));
}

inline void PushScalar(EngineContext* ctx, double re) { PushDoubles(ctx, 1, 1, {re}); }
inline void PushComplex(EngineContext* ctx, double re, double im) {
  PushDoubles(ctx, 1, 1, {re}, {im});
}

// A double array of any number of dimensions.
inline void PushNdDoubles(EngineContext* ctx, std::vector<int32_t> dims, std::vector<double> re,
                          std::vector<double> im = {}) {
  double* r = nullptr;
  double* i = nullptr;
  ASSERT_EQ(PushNdDoubleArray(ctx, static_cast<int32_t>(dims.size()), dims.data(), &r,
                              im.empty() ? nullptr : &i),
            0);
  if (!re.empty()) std::memcpy(r, re.data(), re.size() * sizeof(double));
  if (!im.empty()) std::memcpy(i, im.data(), im.size() * sizeof(double));
}

inline void PushSingles(EngineContext* ctx, std::vector<int32_t> dims, std::vector<float> re,
                        std::vector<float> im = {}) {
  float* r = nullptr;
  float* i = nullptr;
  ASSERT_EQ(PushNdSingleArray(ctx, static_cast<int32_t>(dims.size()), dims.data(), &r,
                              im.empty() ? nullptr : &i),
            0);
  if (!re.empty()) std::memcpy(r, re.data(), re.size() * sizeof(float));
  if (!im.empty()) std::memcpy(i, im.data(), im.size() * sizeof(float));
}

// T gives both the element size and the signedness that PushIntegerArray needs: uint16_t passes 2
// and true.
template <typename T>
void PushInts(EngineContext* ctx, std::vector<int32_t> dims, std::vector<T> values) {
  void* p = nullptr;
  ASSERT_EQ(PushIntegerArray(ctx, static_cast<int32_t>(dims.size()), dims.data(), sizeof(T),
                             std::is_unsigned_v<T>, &p),
            0);
  if (!values.empty()) std::memcpy(p, values.data(), values.size() * sizeof(T));
}

template <typename T>
void PushInt(EngineContext* ctx, T value) {
  PushInts<T>(ctx, {1, 1}, {value});
}

inline void PushText(EngineContext* ctx, const std::string& text) {
  uint16_t* p = nullptr;
  ASSERT_EQ(PushCharRow(ctx, static_cast<int32_t>(text.size()), &p), 0);
  // The cast keeps a byte above 0x7F from being sign-extended where char is signed: 0xE9 becomes
  // 0x00E9 and not 0xFFE9.
  for (size_t k = 0; k < text.size(); ++k) p[k] = static_cast<unsigned char>(text[k]);
}

inline void PushLogicals(EngineContext* ctx, std::vector<int32_t> dims,
                         std::vector<uint8_t> values) {
  uint8_t* p = nullptr;
  ASSERT_EQ(PushLogicalArray(ctx, static_cast<int32_t>(dims.size()), dims.data(), &p), 0);
  if (!values.empty()) std::memcpy(p, values.data(), values.size());
}

// The top value as the tests see it.
struct ArrayValue {
  std::string cls;  // "double", "single", "int8" ... "uint64", "char", "logical", "other"
  std::vector<int32_t> dims;
  // Kept apart from im because an empty complex array has no imaginary elements to show for it.
  bool complex = false;
  std::vector<double> re;
  std::vector<double> im;
};

// The size is in bytes: 2 and true give "uint16".
inline std::string IntegerClassName(int32_t size, bool isUnsigned) {
  return std::string(isUnsigned ? "uint" : "int") + std::to_string(size * 8);
}

// Widening to double is exact up to 2^53 in magnitude; larger 8-byte integers may be rounded.
template <typename T>
std::vector<double> ElementsAsDoubles(const void* data, int32_t count) {
  const T* p = static_cast<const T*>(data);
  std::vector<double> out;
  for (int32_t k = 0; k < count; ++k) out.push_back(static_cast<double>(p[k]));
  return out;
}

// Tries the getters in turn, double, single, then integer block, and takes the first that returns
// 0. Everything is copied out, so the result outlives the value, which stays on the stack.
inline ArrayValue ReadArray(EngineContext* ctx, int32_t depth = 0) {
  ArrayValue v;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  float* sre = nullptr;
  float* sim = nullptr;
  int32_t size = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (GetDoubleArray(ctx, depth, &ndims, dims, &count, &re, &im) == 0) {
    v.cls = "double";
    v.re.assign(re, re + count);
    if (im != nullptr) v.im.assign(im, im + count);
  } else if (GetSingleArray(ctx, depth, &ndims, dims, &count, &sre, &sim) == 0) {
    v.cls = "single";
    v.re.assign(sre, sre + count);
    if (sim != nullptr) v.im.assign(sim, sim + count);
  } else if (GetIntBlock(ctx, depth, &ndims, dims, &count, &size, &isUnsigned, &data) == 0) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    // Characters and logicals are read through the integer getter too, so the tag has to be looked
    // at before the name is built from size and sign.
    v.cls = d->extra == kClassChar      ? "char"
            : d->extra == kClassLogical ? "logical"
                                        : IntegerClassName(size, isUnsigned);
    // Folds size and signedness into one key by negating unsigned sizes: uint16 is -2 and int16 is
    // 2. The default is left for -8, uint64.
    switch (size * (isUnsigned ? -1 : 1)) {
      case 1:
        v.re = ElementsAsDoubles<int8_t>(data, count);
        break;
      case 2:
        v.re = ElementsAsDoubles<int16_t>(data, count);
        break;
      case 4:
        v.re = ElementsAsDoubles<int32_t>(data, count);
        break;
      case 8:
        v.re = ElementsAsDoubles<int64_t>(data, count);
        break;
      case -1:
        v.re = ElementsAsDoubles<uint8_t>(data, count);
        break;
      case -2:
        v.re = ElementsAsDoubles<uint16_t>(data, count);
        break;
      case -4:
        v.re = ElementsAsDoubles<uint32_t>(data, count);
        break;
      default:
        v.re = ElementsAsDoubles<uint64_t>(data, count);
        break;
    }
  } else {
    v.cls = "other";
    // Returns with dims and elements empty, since no getter has filled the locals.
    return v;
  }
  // Elements in im settle it for any class. An empty double array has none, so its descriptor flag
  // is asked as well.
  v.complex =
      !v.im.empty() || (v.cls == "double" && (DescriptorAt(ctx, depth)->flags & kKindComplex));
  v.dims.assign(dims, dims + ndims);
  return v;
}

// Elements equal as doubles, NaN equal to NaN, -0 equal to 0.
inline bool SameValues(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    // x != x holds for NaN alone, so a pair that differs is still accepted when both sides are
    // NaN.
    if (a[k] != b[k] && !(a[k] != a[k] && b[k] != b[k])) return false;
  }
  return true;
}

// got is want within tol (absolute), infinities and NaN matched exactly.
inline ::testing::AssertionResult Near(double got, double want, double tol) {
  // Equality is tested before the difference because infinity minus infinity is NaN, which would
  // fail the tolerance test.
  bool same = got != got ? want != want : (got == want || std::fabs(got - want) <= tol);
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " is not " << want << " within " << tol;
}

}  // namespace qel::test
