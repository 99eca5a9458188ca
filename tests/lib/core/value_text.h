// Test helpers for the list, set, string and rearranging built-ins: calls
// of core built-ins through the merged dispatch table, pushes of lists,
// cell arrays and structures, and any value described as compact text, so
// that one expectation covers class, shape and elements:
//   5  [1 2;3 4]  [](0x3)  [2x1x3: 1 2 3 4 5 6]  int8[1 -2]  'abc'
//   char['ab';'cd']  logical[1 0]  {1,'a'}  cell2x1{1,2}
//   struct(a=1,b='x')  struct1x2{a=1,b=2;a=3,b=4}
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/symbol_pool.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/array_planes.h"
#include "lib/core/core_handlers.h"
#include "tests/lib/core/array_values.h"

namespace qel::test {

// Calls the core built-in of an opcode as the interpreter does.
inline int CallOpcode(EngineContext* ctx, int32_t opcode, int32_t nin, int32_t nout = 1) {
  // The opcode is used directly as an index, so it must lie within the table.
  const CoreOpcodeEntry& entry = CoreOpcodeHandlers()[opcode];
  // An opcode without a handler gives -1, so a case table reports it as "error -1" and the test
  // run goes on.
  if (entry.handler == nullptr) return -1;
  return entry.handler(ctx, entry.selector, nin, nout);
}

inline std::string NumberText(double x) {
  // NaN and the infinities go first, because converting them to an integer below would be
  // undefined.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char buffer[64];
  // Whole numbers are printed in full up to 1e15; %.10g would turn 12345678901 into
  // 1.23456789e+10. The integer conversion also makes -0 read as "0".
  if (x == std::trunc(x) && std::fabs(x) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(x));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.10g", x);
  }
  return buffer;
}

inline std::string ElementText(const ArrayPlanes& a, int64_t k) {
  auto read = [&](const uint8_t* plane) -> double {
    // The real and imaginary planes share element size and order, so one reader serves both with
    // the same k.
    const uint8_t* p = plane + k * a.elementSize;
    switch (a.type) {
      case kDouble:
      case kDoubleComplex: {
        double d;
        // Copying the bytes avoids reading a double through a pointer that may not be aligned for
        // it.
        std::memcpy(&d, p, 8);
        return d;
      }
      case kSingle:
      case kSingleComplex: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
      }
      case kInt8: return *reinterpret_cast<const int8_t*>(p);
      case kInt16: return *reinterpret_cast<const int16_t*>(p);
      case kInt32: return *reinterpret_cast<const int32_t*>(p);
      // The result is a double, so integers beyond 2^53 may be rounded in the text.
      case kInt64: return static_cast<double>(*reinterpret_cast<const int64_t*>(p));
      case kUint8: return *p;
      case kUint16: return *reinterpret_cast<const uint16_t*>(p);
      case kUint32: return *reinterpret_cast<const uint32_t*>(p);
      default: return static_cast<double>(*reinterpret_cast<const uint64_t*>(p));
    }
  };
  std::string text = NumberText(read(a.re));
  if (a.im != nullptr) {
    double im = read(a.im);
    // The sign is chosen apart from the size, so -2 gives "1-2i" and not "1+-2i". A negative zero
    // is kept visible as "-0i", which the number text alone would lose.
    text += (im < 0 || (im == 0 && std::signbit(im)) ? "-" : "+") + NumberText(std::fabs(im)) + "i";
  }
  return text;
}

inline std::string ClassPrefix(const ArrayPlanes& a) {
  // The block class is asked before the element type, because char and logical arrays would
  // otherwise be named after the type they are stored in.
  if (a.blockClass == kClassChar) return "char";
  if (a.blockClass == kClassLogical) return "logical";
  // An ordinary double has block class 0 and gets no prefix, which lets DescribeArray show a
  // scalar as a bare number. A double with another block class is marked.
  if (a.type == kDouble || a.type == kDoubleComplex) return a.blockClass == 0 ? "" : "double";
  if (a.type == kSingle || a.type == kSingleComplex) return "single";
  // The width in bits comes from the element size: 2 bytes, unsigned, gives "uint16".
  return std::string(IsUnsignedType(a.type) ? "uint" : "int") + std::to_string(8 * a.elementSize);
}

inline std::string DimsText(const int32_t* dims, int32_t ndims) {
  std::string text;
  for (int32_t i = 0; i < ndims; ++i) text += (i > 0 ? "x" : "") + std::to_string(dims[i]);
  return text;
}

inline std::string DescribeValue(EngineContext* ctx, const ValueDescriptor* d, Cell* data);

inline std::string DescribeArray(const ArrayPlanes& a) {
  std::string prefix = ClassPrefix(a);
  // Text of at most one row is quoted. This comes before the test for emptiness, so empty text
  // reads '' and not char[].
  if (a.blockClass == kClassChar && a.ndims == 2 && a.dims[0] <= 1) {
    std::string text = "'";
    const uint16_t* u = reinterpret_cast<const uint16_t*>(a.re);
    for (int64_t k = 0; k < a.count; ++k) {
      if (u[k] >= 32 && u[k] < 127) {
        text += static_cast<char>(u[k]);
      } else {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u%04X", u[k]);
        text += buffer;
      }
    }
    return text + "'";
  }
  if (a.count == 0) {
    // Only 0 x 0 is written as a bare []; other empty shapes show their dimensions, such as
    // [](0x3), so that an expectation can tell them apart.
    bool square0 = a.ndims == 2 && a.dims[0] == 0 && a.dims[1] == 0;
    return prefix + "[]" + (square0 ? "" : "(" + DimsText(a.dims, a.ndims) + ")");
  }
  // A double scalar shows as its number alone.
  if (prefix.empty() && a.count == 1) return ElementText(a, 0);
  std::string text = prefix + "[";
  // Beyond two dimensions the elements follow in stored order without row marks, and the
  // dimensions in front give the shape.
  if (a.ndims > 2) {
    text += DimsText(a.dims, a.ndims) + ":";
    for (int64_t k = 0; k < a.count; ++k) text += " " + ElementText(a, k);
    return text + "]";
  }
  if (a.blockClass == kClassChar) {
    for (int64_t k = 0; k < a.count; ++k) {
      // A new row starts whenever k is a multiple of the column count: {"ab", "cd"} gives
      // char['ab';'cd']. The column count cannot be 0, as empty arrays have returned already.
      if (k % a.dims[1] == 0) text += k > 0 ? "';'" : "'";
      text += static_cast<char>(reinterpret_cast<const uint16_t*>(a.re)[k]);
    }
    return text + "']";
  }
  for (int64_t k = 0; k < a.count; ++k) {
    // The separator is put before an element: a semicolon at the start of a row, a blank
    // elsewhere, as in [1 2;3 4].
    if (k > 0) text += k % a.dims[1] == 0 ? ";" : " ";
    text += ElementText(a, k);
  }
  return text + "]";
}

inline std::string FieldName(EngineContext* ctx, int32_t key) {
  const char* name = nullptr;
  int32_t length = 0;
  // A record without a key, or with one the symbol pool does not know, gets an empty name, so the
  // description still comes out.
  if (key == 0 || GetSymbolText(ctx, key, &name, &length) != 0) return "";
  return std::string(name, static_cast<size_t>(length));
}

inline std::string DescribeValue(EngineContext* ctx, const ValueDescriptor* d, Cell* data) {
  ArrayPlanes a;
  // Arrays are tried first and end the recursion; what ReadArrayPlanes turns down must be a list
  // kind or is shown as "?".
  if (ReadArrayPlanes(d, data, &a)) return DescribeArray(a);
  if (!IsListKind(d->flags)) return "?";
  int32_t ndims = 0;
  int32_t dims[kMaxDims + 1] = {0, 0};
  int32_t count = 0;
  int32_t fields = 0;
  ListElementHeader* record = nullptr;
  if (GetListKindDims(d, data, kListModeAny, &ndims, dims, &count, &fields, &record) != 0) {
    return "?";
  }
  auto element = [&](ListElementHeader* r) {
    // A list record's header is read as a value descriptor, so nested lists pass through this same
    // function and {1,{2}} needs no special case.
    return DescribeValue(ctx, reinterpret_cast<const ValueDescriptor*>(r), ListRecordData(r));
  };
  std::string text;
  switch (d->extra) {
    case kListPlain:
    case kListCell:
      text = d->extra == kListPlain ? "{" : "cell" + DimsText(dims, ndims) + "{";
      // The record pointer moves on only after its element has been described, and records are
      // reached by stepping since their sizes may differ.
      for (int32_t i = 0; i < count; ++i, record = SkipListRecords(record, 1)) {
        text += (i > 0 ? "," : "") + element(record);
      }
      return text + "}";
    case kListStruct:
      text = "struct(";
      for (int32_t i = 0; i < fields; ++i, record = SkipListRecords(record, 1)) {
        text += (i > 0 ? "," : "") + FieldName(ctx, record->key) + "=" + element(record);
      }
      return text + ")";
    case kListStructArray:
      // The field count stands in brackets after the dimensions, so a 1 x 2 array with fields a
      // and b begins struct1x2[2]{.
      text = "struct" + DimsText(dims, ndims) + "[" + std::to_string(fields) + "]{";
      for (int32_t e = 0; e < count; ++e) {
        // Records lie element by element, each with all its fields, so the one pointer runs on
        // through both loops and is never reset.
        for (int32_t i = 0; i < fields; ++i, record = SkipListRecords(record, 1)) {
          text += (i > 0 ? "," : (e > 0 ? ";" : "")) + FieldName(ctx, record->key) + "=" +
                  element(record);
        }
      }
      return text + "}";
    default: return "?";
  }
}

// The value at a depth as text.
inline std::string Describe(EngineContext* ctx, int32_t depth = 0) {
  return DescribeValue(ctx, DescriptorAt(ctx, depth), DataAt(ctx, depth));
}

// The top n values as text, deepest first, separated by " | ".
inline std::string DescribeTop(EngineContext* ctx, int32_t n) {
  std::string text;
  // Starting from the deepest value gives the order of pushing, so arguments read from left to
  // right.
  for (int32_t depth = n - 1; depth >= 0; --depth) {
    text += Describe(ctx, depth) + (depth > 0 ? " | " : "");
  }
  return text;
}

// Pushes.

inline void PushRow(EngineContext* ctx, std::vector<double> xs) {
  PushDoubles(ctx, 1, static_cast<int32_t>(xs.size()), xs);
}

inline void PushComplexRow(EngineContext* ctx, std::vector<double> re, std::vector<double> im) {
  PushDoubles(ctx, 1, static_cast<int32_t>(re.size()), re, im);
}

// A plain list of the top n values.
inline void PackList(EngineContext* ctx, int32_t n) {
  // PackValuesIntoList replaces the top n values by one list, the deepest becoming its first
  // element.
  ASSERT_EQ(PackValuesIntoList(ctx, n, false, nullptr, 0), 0);
}

// A plain list of char rows.
inline void PushStrings(EngineContext* ctx, std::vector<std::string> texts) {
  for (const std::string& t : texts) PushText(ctx, t);
  PackList(ctx, static_cast<int32_t>(texts.size()));
}

// Gives the top list the dimensions (a cell array).
inline void MakeCell(EngineContext* ctx, std::vector<int32_t> dims) {
  ASSERT_EQ(SetListDims(ctx, static_cast<int32_t>(dims.size()), dims.data()), 0);
}

inline int32_t Symbol(EngineContext* ctx, const std::string& name) {
  int32_t id = 0;
  // EXPECT is used because ASSERT cannot return from a function that gives a value; after a
  // failure the test goes on with whatever id holds.
  EXPECT_EQ(InternSymbol(ctx, name.data(), static_cast<int32_t>(name.size()), 32, &id), 0);
  return id;
}

// A structure of the top n values keyed by the names, in order.
inline void PackStruct(EngineContext* ctx, std::vector<std::string> names) {
  int32_t n = static_cast<int32_t>(names.size());
  // The values are packed first, since the keys are written into the records that packing creates.
  // There must be as many names as values meant for the structure, and names[0] goes to the
  // deepest of them.
  ASSERT_EQ(PackValuesIntoList(ctx, n, false, "", 0), 0);
  ListElementHeader* record = nullptr;
  ASSERT_EQ(GetListElements(ctx, 0, nullptr, &record), 0);
  for (int32_t i = 0; i < n; ++i, record = SkipListRecords(record, 1)) {
    record->key = Symbol(ctx, names[static_cast<size_t>(i)]);
  }
}

}  // namespace qel::test
