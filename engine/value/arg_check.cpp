// Type-string checking of a built-in's arguments, scalar and matrix readers,
// and the truth values of conditions.
#include "engine/value/arg_check.h"

#include <cmath>

#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// An object carries its class number in `extra`, where the built-in list kinds use the range
// kListPlain to kListSequence. A new list kind placed outside that range would therefore be taken
// for an object.
constexpr bool IsObjectKind(const ValueDescriptor& d) {
  return IsListKind(d.flags) && (d.extra < kListPlain || d.extra > kListSequence);
}

// Integer-valued in the sense of the type strings: equal to its truncation to
// a signed 32-bit integer; -2^31 passes, 2^31 does not, NaN passes.
bool IsInt32Valued(double x) {
  if (std::isnan(x)) return true;
  // The range is tested on the double itself, with no cast to an integer type, because converting
  // an out-of-range double is undefined in C++. Infinities fail here too.
  return x >= -0x1p31 && x < 0x1p31 && std::trunc(x) == x;
}

// Reads the data as doubles without checking the kind, so the caller must have established a plain
// real matrix first. An empty matrix passes, as there is no element to refuse it.
bool AllInt32Valued(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  const double* x = reinterpret_cast<const double*>(DataAt(ctx, depth));
  for (int32_t k = 0; k < d->cells; ++k) {
    if (!IsInt32Valued(x[k])) return false;
  }
  return true;
}

bool IsListOfKind(const ValueDescriptor& d, int32_t kind) {
  return IsListKind(d.flags) && d.extra == kind;
}

// One letter of a type string against the value at `depth`; a character that
// is no type letter matches nothing.
bool MatchesLetter(EngineContext* ctx, int32_t depth, char letter) {
  // The extractors called below with null outputs serve purely as type tests: their return code
  // says whether the value is of that family, and nothing on the stack is changed.
  const ValueDescriptor& d = *DescriptorAt(ctx, depth);
  bool plainReal = (d.flags & kKindMask) == 0;
  bool plain = IsPlainMatrix(d.flags);
  // A complex scalar takes two cells, real part then imaginary part. The flag bit itself is added
  // as the second cell, so this agrees with ReadPlainScalar only while kKindComplex has the value
  // 1.
  bool oneElement = d.cells == 1 + (d.flags & kKindComplex);
  double* re = nullptr;
  double* im = nullptr;
  float* singleIm = nullptr;
  int32_t count = 0;
  switch (letter) {
    case 'R': return plainReal;
    case 'r': return plainReal && oneElement;
    case 'C': return plain;
    case 'c': return plain && oneElement;
    case 'I': return plainReal && AllInt32Valued(ctx, depth);
    // The order of the tests matters: the kind and size are settled before AllInt32Valued
    // interprets the cells as doubles.
    case 'i': return plainReal && oneElement && AllInt32Valued(ctx, depth);
    case 'A': return GetDoubleArray(ctx, depth, nullptr, nullptr, nullptr, &re, &im) == kOk;
    case 'a':
      // Upper-case A takes real and complex arrays alike; the lower-case form also needs `im` to
      // come back null, meaning that the array has no imaginary part. B and b differ in the same
      // way.
      return GetDoubleArray(ctx, depth, nullptr, nullptr, nullptr, &re, &im) == kOk &&
             im == nullptr;
    case 'B': return GetSingleArray(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk;
    case 'b':
      return GetSingleArray(ctx, depth, nullptr, nullptr, nullptr, nullptr, &singleIm) == kOk &&
             singleIm == nullptr;
    case 'j':
      return GetIntBlock(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk;
    case 'S': return IsCharArg(ctx, depth);
    case 's':
      return IsCharArg(ctx, depth) &&
             GetIntBlock(ctx, depth, nullptr, nullptr, &count, nullptr, nullptr, nullptr) == kOk &&
             count == 1;
    case 'L': return IsLogicalArg(ctx, depth);
    case 'l': return IsListOfKind(d, kListPlain);
    case 'e': return IsListOfKind(d, kListCell);
    case 'E': return IsListOfKind(d, kListPlain) || IsListOfKind(d, kListCell);
    case 't': return IsListOfKind(d, kListStruct);
    case 'T': return IsListOfKind(d, kListStruct) || IsListOfKind(d, kListStructArray);
    case 'f':
      return IsTypedBlock(d.flags) && (d.extra == kClassInline || d.extra == kClassFunctionRef);
    case '?': return true;
    default: return false;
  }
}

// Shared by the real, complex and integer readers: a plain double scalar.
// kWrongType for any other kind, kNonScalarArg for a plain matrix of other
// than one element.
int ReadPlainScalar(EngineContext* ctx, int32_t depth, double* re, double* im) {
  // Both outputs are written on success alone and must not be null. An empty matrix has 0 cells
  // and so gives kNonScalarArg, not kWrongType.
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (!IsPlainMatrix(d->flags)) return kWrongType;
  bool complex = (d->flags & kKindComplex) != 0;
  if (d->cells != (complex ? 2 : 1)) return kNonScalarArg;
  const double* x = reinterpret_cast<const double*>(DataAt(ctx, depth));
  *re = x[0];
  *im = complex ? x[1] : 0.0;
  return kOk;
}

// The integer test of the scalar readers: the truncation's low 32 bits,
// taken as asked, must give back the value exactly. A NaN has no integer
// value and fails, so that zeros(NaN) or a NaN index cannot become 0.
int ToInt32(double x, bool isUnsigned, int32_t* value) {
  bool fits = isUnsigned ? (x >= 0.0 && x < 0x1p32) : (x >= -0x1p31 && x < 0x1p31);
  if (!fits || std::trunc(x) != x) return kNonIntArg;  // NaN fails `fits`
  // The detour through 64 bits keeps the conversion defined for unsigned values of 2^31 and above.
  // For 4294967295.0 asked as unsigned, n is 4294967295 and *value receives the same 32 bits,
  // which read as -1; the caller must reinterpret them as uint32_t.
  int64_t n = static_cast<int64_t>(x);
  *value = static_cast<int32_t>(static_cast<uint32_t>(n));
  return kOk;
}

// NaN counts as false here, which suits GetBoolScalarArg; GetTruthValueArg deliberately uses plain
// comparisons instead, under which NaN is true.
bool FloatIsTrue(double x) { return x != 0.0 && !std::isnan(x); }

// Gives true for a count of 0, so the caller has to deal with empty values itself.
template <typename T>
bool AllNonZero(const T* x, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    if (x[k] == 0) return false;
  }
  return true;
}

}  // namespace

// Walks the type string forwards and the arguments from the deepest (the first one passed) to the
// top of the stack. With "R[i" and two arguments, R is tested at depth 1, '[' makes the rest
// optional and i is tested at depth 0; with one argument the walk ends at '[' and succeeds.
int CheckArgTypes(EngineContext* ctx, int32_t n, const char* types) {
  // Without a type string any built-in kind is accepted, and just objects and library class blocks
  // are turned down, with the same retry code that a mismatch gives.
  if (types == nullptr) {
    for (int32_t depth = 0; depth < n; ++depth) {
      const ValueDescriptor& d = *DescriptorAt(ctx, depth);
      if (IsObjectKind(d) || (IsTypedBlock(d.flags) && d.extra >= kClassFirstLibrary)) {
        return kWrongTypeRetry;
      }
    }
    return kOk;
  }
  bool skipNamed = types[0] == '$';
  int32_t first = skipNamed ? 1 : 0;
  int32_t index = first;
  int32_t depth = n - 1;
  bool optional = false;
  for (;;) {
    char c = types[index];
    // The end of the string is tested before the arguments, so values left over at this point are
    // accepted unexamined.
    if (c == '\0') return kOk;
    // A leading '$' lets named arguments stand anywhere among the others. The marker and the entry
    // above it are stepped over together, and `index` stays put so that the same letter is tried
    // on the next argument.
    if (skipNamed && depth >= 0 && IsNamedArgMarker(DescriptorAt(ctx, depth)->flags)) {
      depth -= 2;
      continue;
    }
    if (depth < 0) {
      // Arguments have run out while the string still has characters. That is fine after a '[' or
      // when the current character itself needs no further argument; a plain letter still waiting
      // is a mismatch.
      return optional || c == '[' || c == '*' || c == '+' ? kOk : kWrongTypeRetry;
    }
    bool repeated = c == '+';
    // '+' repeats the letter before it, which has already matched once. `index` is not advanced
    // past it, so "R+" with three arguments tests R at depths 2, 1 and 0, then ends at depth -1
    // with success. Characters after a '+' are never reached.
    if (repeated) {
      if (index == first) return kWrongTypeRetry;
      c = types[index - 1];
    }
    if (c == '[') {
      optional = true;
      ++index;
      continue;
    }
    if (c == '*') return kOk;
    if (!MatchesLetter(ctx, depth, c)) return kWrongTypeRetry;
    if (!repeated) ++index;
    --depth;
  }
}

int PopDoubleMatrix(EngineContext* ctx, int32_t* rows, int32_t* cols, double** re, double** im) {
  // When the caller does not ask for `re`, `im` is withheld as well, so an imaginary part is never
  // requested alone.
  if (int rc = GetRealMatrix(ctx, 0, rows, cols, re, re != nullptr ? im : nullptr); rc != 0) {
    return rc;
  }
  // The pointers handed back were obtained before this drop and refer to a value no longer on the
  // stack, so they should be used before anything else is pushed.
  DropValues(ctx, 0, 1);
  return kOk;
}

// A complex scalar is accepted when its imaginary part is exactly zero: 3+0i yields 3, while 3+1i
// gives kWrongType. `value` may be null for a pure check and is untouched on failure.
int GetRealScalarArg(EngineContext* ctx, int32_t depth, double* value) {
  double re = 0.0;
  double im = 0.0;
  if (int rc = ReadPlainScalar(ctx, depth, &re, &im); rc != 0) return rc;
  // A NaN imaginary part is not zero: the value is not real.
  if (im != 0.0 || std::isnan(im)) return kWrongType;
  if (value != nullptr) *value = re;
  return kOk;
}

int PopRealScalar(EngineContext* ctx, double* value) {
  if (int rc = GetRealScalarArg(ctx, 0, value); rc != 0) return rc;
  // The value is dropped only once it has been read successfully; on an error it stays on the
  // stack for the caller. The other scalar pops below keep the same rule.
  DropValues(ctx, 0, 1);
  return kOk;
}

int GetComplexScalarArg(EngineContext* ctx, int32_t depth, double* re, double* im) {
  double r = 0.0;
  double i = 0.0;
  if (int rc = ReadPlainScalar(ctx, depth, &r, &i); rc != 0) return rc;
  if (re != nullptr) *re = r;
  if (im != nullptr) *im = i;
  return kOk;
}

int PopComplexScalar(EngineContext* ctx, double* re, double* im) {
  if (int rc = GetComplexScalarArg(ctx, 0, re, im); rc != 0) return rc;
  DropValues(ctx, 0, 1);
  return kOk;
}

// Tries plain double, then single, then integer block, and the last extractor's error code is what
// a value of any other kind reports. `value` is written only on success.
int GetIntScalarArg(EngineContext* ctx, int32_t depth, bool isUnsigned, int32_t* value) {
  int32_t result = 0;
  int32_t count = 0;
  float* sRe = nullptr;
  float* sIm = nullptr;
  if (IsPlainDoubleArg(ctx, depth)) {
    double x = 0.0;
    if (int rc = GetRealScalarArg(ctx, depth, &x); rc != 0) return rc;
    if (int rc = ToInt32(x, isUnsigned, &result); rc != 0) return rc;
  } else if (GetSingleArray(ctx, depth, nullptr, nullptr, &count, &sRe, &sIm) == kOk) {
    if (count != 1) return kNonScalarArg;
    if (sIm != nullptr && (sIm[0] != 0.0f || std::isnan(sIm[0]))) return kWrongType;
    // Widening a float to double is exact, so the same integer test serves both precisions.
    if (int rc = ToInt32(sRe[0], isUnsigned, &result); rc != 0) return rc;
  } else {
    int32_t size = 0;
    bool unsignedElement = false;
    void* data = nullptr;
    if (int rc = GetIntBlock(ctx, depth, nullptr, nullptr, &count, &size, &unsignedElement, &data);
        rc != 0) {
      return rc;
    }
    if (count != 1) return kNonScalarArg;
    switch (size) {
      case 1:
        // The element's own signedness decides how it is widened: the byte 0xFF becomes 255 when
        // unsigned and -1 when signed.
        result = unsignedElement ? *static_cast<uint8_t*>(data) : *static_cast<int8_t*>(data);
        break;
      case 2:
        result = unsignedElement ? *static_cast<uint16_t*>(data) : *static_cast<int16_t*>(data);
        break;
      case 4: result = *static_cast<int32_t*>(data); break;
      default: {
        // Keeping only the low 32 bits would turn 2^32 + 1 into 1: the
        // value must fit the asked range, as for doubles.
        bool fits;
        if (unsignedElement) {
          uint64_t u = *static_cast<uint64_t*>(data);
          // An unsigned 64-bit element of 2^31 passes when the caller asks for unsigned and fails
          // with kNonIntArg when it asks for signed.
          fits = u <= (isUnsigned ? 0xFFFFFFFFull : 0x7FFFFFFFull);
        } else {
          int64_t s = *static_cast<int64_t*>(data);
          fits = isUnsigned ? (s >= 0 && s <= 0xFFFFFFFFll) : (s >= INT32_MIN && s <= INT32_MAX);
        }
        if (!fits) return kNonIntArg;
        // After the range test the low 32 bits carry the whole value: a signed -1 has the low bits
        // 0xFFFFFFFF and comes back as -1.
        result = static_cast<int32_t>(static_cast<uint32_t>(*static_cast<uint64_t*>(data)));
        break;
      }
    }
  }
  if (value != nullptr) *value = result;
  return kOk;
}

int PopIntScalar(EngineContext* ctx, bool isUnsigned, int32_t* value) {
  if (int rc = GetIntScalarArg(ctx, 0, isUnsigned, value); rc != 0) return rc;
  DropValues(ctx, 0, 1);
  return kOk;
}

// Any refusal is kWrongType, including a wrong element count, unlike the integer reader, which
// reports kNonScalarArg for that.
int GetBoolScalarArg(EngineContext* ctx, int32_t depth, bool* value) {
  bool result = false;
  int32_t count = 0;
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  float* sRe = nullptr;
  float* sIm = nullptr;
  int32_t size = 0;
  void* data = nullptr;
  if (IsPlainMatrix(d->flags)) {
    // One cell: a complex scalar is refused.
    if (d->cells != 1 || (d->flags & kKindComplex) != 0) return kWrongType;
    result = FloatIsTrue(CellDouble(DataAt(ctx, depth)));
  } else if (GetSingleArray(ctx, depth, nullptr, nullptr, &count, &sRe, &sIm) == kOk) {
    if (count != 1) return kWrongType;
    // A complex single is allowed, in contrast to the plain double case, and is true when either
    // part is nonzero and not NaN.
    result = FloatIsTrue(sRe[0]) || (sIm != nullptr && FloatIsTrue(sIm[0]));
  } else if (GetIntBlock(ctx, depth, nullptr, nullptr, &count, &size, nullptr, &data) == kOk) {
    if (count != 1) return kWrongType;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Joining the bytes with "or" tests for nonzero at any element width and byte order: a
    // two-byte 256 has one zero byte and one byte of 1, hence true.
    for (int32_t i = 0; i < size; ++i) result = result || bytes[i] != 0;
  } else {
    return kWrongType;
  }
  if (value != nullptr) *value = result;
  return kOk;
}

int PopBoolScalar(EngineContext* ctx, bool* value) {
  if (int rc = GetBoolScalarArg(ctx, 0, value); rc != 0) return rc;
  DropValues(ctx, 0, 1);
  return kOk;
}

// A value is true when it has at least one element and none of them is zero. For [1 0 3] the loop
// stops at the second element with false. A complex element counts as nonzero when either part is,
// so 0+2i is true.
int GetTruthValueArg(EngineContext* ctx, int32_t depth, bool* value) {
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  float* sRe = nullptr;
  float* sIm = nullptr;
  int32_t size = 0;
  void* data = nullptr;
  bool result = true;
  // Conditions count a NaN as true: x != 0 holds for it.
  if (GetDoubleArray(ctx, depth, nullptr, nullptr, &count, &re, &im) == kOk) {
    for (int32_t k = 0; k < count && result; ++k) {
      result = re[k] != 0.0 || (im != nullptr && im[k] != 0.0);
    }
  } else if (GetSingleArray(ctx, depth, nullptr, nullptr, &count, &sRe, &sIm) == kOk) {
    for (int32_t k = 0; k < count && result; ++k) {
      result = sRe[k] != 0.0f || (sIm != nullptr && sIm[k] != 0.0f);
    }
  } else if (GetIntBlock(ctx, depth, nullptr, nullptr, &count, &size, nullptr, &data) == kOk) {
    // Signedness is irrelevant to a comparison with zero, so unsigned types of the matching width
    // cover signed elements too.
    switch (size) {
      case 1: result = AllNonZero(static_cast<const uint8_t*>(data), count); break;
      case 2: result = AllNonZero(static_cast<const uint16_t*>(data), count); break;
      case 4: result = AllNonZero(static_cast<const uint32_t*>(data), count); break;
      default: result = AllNonZero(static_cast<const uint64_t*>(data), count); break;
    }
  } else {
    return kWrongBoolType;
  }
  // `result` starts as true and remains so for an empty value, so the count test is what makes an
  // empty condition false.
  if (value != nullptr) *value = count > 0 && result;
  return kOk;
}

int PopTruthValue(EngineContext* ctx, bool* value) {
  if (int rc = GetTruthValueArg(ctx, 0, value); rc != 0) return rc;
  DropValues(ctx, 0, 1);
  return kOk;
}

}  // namespace qel
