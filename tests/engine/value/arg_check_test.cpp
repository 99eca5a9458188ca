// Type-string checking, scalar readers and truth values.
#include "engine/value/arg_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// Checks how values on the value stack are matched against type strings and read as real, complex,
// integer, boolean or condition values. Most tests walk a table: a row's lambda pushes values
// through the fixture, the test calls the reader or checker on them, and the stack is emptied
// before the next row. The Get functions read a value in place, while the Pop functions also
// remove it, so tests use Get first and Pop last. Expected error codes matter as much as values,
// since they separate a wrong type from a wrong shape or a number out of range.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The members are public because the table lambdas reach them through an ArgCheckTest pointer.
// GoogleTest builds a new fixture for each test, so no stack contents carry over from one test to
// another.
class ArgCheckTest : public ::testing::Test {
 public:
  test::TestEngine engine_;
  // Initialised from engine_, so it has to stay declared after it.
  EngineContext* ctx = engine_.ctx();

  // The null last argument asks for no imaginary part, which makes the row real. A failed ASSERT
  // here returns from this helper only, and the calling test goes on.
  void PushRow(std::vector<double> values) {
    double* re = nullptr;
    ASSERT_EQ(PushNewMatrix(ctx, 1, static_cast<int32_t>(values.size()), &re, nullptr), 0);
    std::memcpy(re, values.data(), values.size() * sizeof(double));
  }
  // The pushed class follows from sizeof(T) and isUnsigned together. Nothing ties the flag to T,
  // so callers must pass true for the unsigned types themselves.
  template <typename T>
  void PushIntScalar(T value, bool isUnsigned) {
    int32_t one[] = {1};
    void* p = nullptr;
    ASSERT_EQ(PushIntegerArray(ctx, 1, one, sizeof(T), isUnsigned, &p), 0);
    std::memcpy(p, &value, sizeof(T));
  }
  // With n = 0 the loop writes nothing and an empty char value is left, which the condition test
  // relies on.
  void PushChars(int32_t n) {
    uint16_t* p = nullptr;
    ASSERT_EQ(PushCharRow(ctx, n, &p), 0);
    for (int32_t i = 0; i < n; ++i) p[i] = 'a';
  }
  // A value takes three descriptor words, so descTop / 3 is the number of values on the stack.
  // This empties it whatever a case left, and drops zero values when a pop has already removed the
  // only one.
  void Clear() { DropValues(ctx, 0, ctx->descTop / 3); }
};

// Each case pushes its arguments, first argument first.
struct TypesCase {
  const char* name;
  // Null stands for a call without a type string, which has acceptance rules of its own.
  const char* types;
  std::function<void(ArgCheckTest*)> push;
  // The number of arguments handed to the check, which must match what push leaves on the stack.
  int32_t n;
  int expect;
};

TEST_F(ArgCheckTest, TypeStrings) {
  auto scalar = [](double x) { return [x](ArgCheckTest* t) { ASSERT_EQ(PushRealScalar(t->ctx, x), 0); }; };
  // The parts are captured by copy because the returned lambda outlives this call. They run in
  // order, so the last part ends up on top of the stack.
  auto seq = [](std::vector<std::function<void(ArgCheckTest*)>> parts) {
    return [parts](ArgCheckTest* t) { for (auto& p : parts) p(t); };
  };
  auto matrix = [](ArgCheckTest* t) { t->PushRow({1, 2}); };
  auto complexMatrix = [](ArgCheckTest* t) { ASSERT_EQ(PushZeroMatrix(t->ctx, 2, 2, true), 0); };
  auto marker = [](ArgCheckTest* t) { ASSERT_EQ(PushNamedArgMarker(t->ctx, -4), 0); };
  auto oneChar = [](ArgCheckTest* t) { t->PushChars(1); };
  auto twoChars = [](ArgCheckTest* t) { t->PushChars(2); };
  auto list = [](ArgCheckTest* t) { ASSERT_EQ(PushEmptyList(t->ctx), 0); };
  auto structure = [](ArgCheckTest* t) { ASSERT_EQ(PushEmptyStruct(t->ctx), 0); };
  // This has the list kind, yet the table expects a null type string to refuse it where it takes a
  // plain list, so the check has to look past the kind.
  auto object = [](ArgCheckTest* t) {
    Cell* p = nullptr;
    ASSERT_EQ(PushRawValue(t->ctx, kKindList, 0, -20, &p), 0);
  };
  // Differs from functionRef below only in its class number; without a type string this one is
  // refused and the function value is accepted.
  auto libraryValue = [](ArgCheckTest* t) { ASSERT_EQ(PushByteBlock(t->ctx, 268, 8, nullptr), 0); };
  auto functionRef = [](ArgCheckTest* t) { ASSERT_EQ(PushByteBlock(t->ctx, kClassFunctionRef, 8, nullptr), 0); };
  auto int8 = [](ArgCheckTest* t) { t->PushIntScalar<int8_t>(3, false); };
  auto doubleBlock = [](ArgCheckTest* t) {
    int32_t dims[] = {2, 2, 2};
    ASSERT_EQ(PushNdDoubleArray(t->ctx, 3, dims, nullptr, nullptr), 0);
  };
  // In "r[r" the first letter is required and the one after the bracket optional; a third argument
  // is not matched at all, since r would refuse that row. With "$CC*" the marker and the list
  // after it are skipped, so the two C letters meet the matrix and the complex matrix and the star
  // takes the last list. Without the dollar sign the second C meets the marker and fails. Letter i
  // accepts -2147483648 but not 2147483648, and it lets NaN through, so a caller must still check
  // the code of the integer reader.
  const TypesCase cases[] = {
      {"optional given", "r[r", scalar(1), 1, kOk},
      {"nothing given", "r[r", [](ArgCheckTest*) {}, 0, kWrongTypeRetry},
      {"beyond the letters", "r[r", seq({scalar(1), scalar(2), matrix}), 3, kOk},
      {"named pair skipped", "$CC*", seq({matrix, marker, list, complexMatrix, list}), 5, kOk},
      {"named pair not skipped", "CC*", seq({matrix, marker, list, complexMatrix, list}), 5, kWrongTypeRetry},
      {"repeat", "R+", seq({matrix, matrix, matrix}), 3, kOk},
      {"repeat fails on third", "R+", seq({matrix, matrix, complexMatrix}), 3, kWrongTypeRetry},
      {"repeat with none", "R+", seq({matrix}), 1, kOk},
      {"one char", "s", oneChar, 1, kOk},
      {"two chars", "s", twoChars, 1, kWrongTypeRetry},
      {"S takes two chars", "S", twoChars, 1, kOk},
      {"integer", "i", scalar(3), 1, kOk},
      {"non-integer", "i", scalar(3.5), 1, kWrongTypeRetry},
      {"2^31", "i", scalar(0x1p31), 1, kWrongTypeRetry},
      {"-2^31", "i", scalar(-0x1p31), 1, kOk},
      {"NaN passes i", "i", scalar(kNaN), 1, kOk},
      {"I on a row", "I", [](ArgCheckTest* t) { t->PushRow({1, -2, 0x1p31}); }, 1, kWrongTypeRetry},
      {"r refuses a row", "r", matrix, 1, kWrongTypeRetry},
      {"c takes a complex scalar", "c", [](ArgCheckTest* t) { ASSERT_EQ(PushComplexScalar(t->ctx, 1, 2), 0); }, 1, kOk},
      {"R refuses complex", "R", complexMatrix, 1, kWrongTypeRetry},
      {"A takes a double block", "A", doubleBlock, 1, kOk},
      {"a takes a real double block", "a", doubleBlock, 1, kOk},
      {"j takes int8", "j", int8, 1, kOk},
      {"j refuses doubles", "j", matrix, 1, kWrongTypeRetry},
      {"lists and structures", "ltET", seq({list, structure, list, structure}), 4, kOk},
      {"e refuses a list", "e", list, 1, kWrongTypeRetry},
      {"function value", "f", functionRef, 1, kOk},
      {"any", "??", seq({object, libraryValue}), 2, kOk},
      {"unknown letter", "x", matrix, 1, kWrongTypeRetry},
      {"no type string refuses an object", nullptr, seq({list, object}), 2, kWrongTypeRetry},
      {"no type string refuses a library value", nullptr, libraryValue, 1, kWrongTypeRetry},
      {"no type string takes the rest", nullptr, seq({list, structure, functionRef, matrix}), 4, kOk},
  };
  for (const TypesCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.push(this);
    // The check leaves the arguments on the stack whatever it returns, hence the Clear after it.
    EXPECT_EQ(CheckArgTypes(ctx, c.n, c.types), c.expect);
    Clear();
  }
}

TEST_F(ArgCheckTest, RealAndComplexScalars) {
  ASSERT_EQ(PushRealScalar(ctx, 1), 0);  // a value below the arguments
  // realCode is the result expected from both the real read and the real pop. The complex reads
  // must succeed for every row, so they have no column.
  struct Case { double re, im; bool complex; int realCode; double realValue; };
  // A stored imaginary part of 0 still counts as real. NaN does not compare equal to 0, so the
  // third row is refused just like the one with imaginary part 1.
  const Case cases[] = {
      {2, 0, true, kOk, 2},
      {2, 1, true, kWrongType, 0},
      {2, kNaN, true, kWrongType, 0},
      {-3.5, 0, false, kOk, -3.5},
  };
  for (const Case& c : cases) {
    double* re = nullptr;
    double* im = nullptr;
    ASSERT_EQ(PushNewMatrix(ctx, 1, 1, &re, c.complex ? &im : nullptr), 0);
    *re = c.re;
    if (c.complex) *im = c.im;
    double x = -1;
    EXPECT_EQ(GetRealScalarArg(ctx, 0, &x), c.realCode);
    if (c.realCode == kOk) {
      EXPECT_EQ(x, c.realValue);
    }
    double r = 0;
    // Starts at 99 so that the check below proves the reader writes 0 for a value without an
    // imaginary part, instead of leaving the output alone.
    double i = 99;
    ASSERT_EQ(GetComplexScalarArg(ctx, 0, &r, &i), 0);
    EXPECT_EQ(r, c.re);
    if (!c.complex) {
      EXPECT_EQ(i, 0);
    }
    // The pop removes the value only when the read succeeds.
    int32_t top = ctx->descTop;
    EXPECT_EQ(PopRealScalar(ctx, nullptr), c.realCode);
    // One value is three descriptor words, so a successful pop lowers the top by exactly 3 and
    // leaves the value below untouched.
    EXPECT_EQ(ctx->descTop, c.realCode == kOk ? top - 3 : top);
    // A refused value is still on the stack; the complex pop accepts it and clears the way for the
    // next row.
    if (c.realCode != kOk) {
      ASSERT_EQ(PopComplexScalar(ctx, nullptr, nullptr), 0);
    }
  }
  // The row has the right type but two elements, so the code is kNonScalarArg. The single char
  // pushed above it has one element but the wrong type, which gives kWrongType.
  PushRow({1, 2});
  EXPECT_EQ(GetRealScalarArg(ctx, 0, nullptr), kNonScalarArg);
  EXPECT_EQ(PopComplexScalar(ctx, nullptr, nullptr), kNonScalarArg);
  PushChars(1);
  EXPECT_EQ(GetRealScalarArg(ctx, 0, nullptr), kWrongType);
  EXPECT_EQ(GetComplexScalarArg(ctx, 0, nullptr, nullptr), kWrongType);
}

TEST_F(ArgCheckTest, IntegerScalars) {
  struct Case {
    const char* name;
    std::function<void(ArgCheckTest*)> push;
    // How the caller asks to read the value, not the signedness of what was pushed: the "int32
    // bits" row reads a signed -7 as unsigned and gets its bits back.
    bool isUnsigned;
    int code;
    int32_t value;
  };
  auto scalar = [](double x) { return [x](ArgCheckTest* t) { ASSERT_EQ(PushRealScalar(t->ctx, x), 0); }; };
  // Results come back as 32 bits in an int32_t, so an unsigned read of 4294967295 gives -1 and one
  // of 2^31 gives INT32_MIN. The low 32 bits of 2^32 + 1 are 1, so a reader that merely truncated
  // would return 1 here instead of kNonIntArg.
  const Case cases[] = {
      {"uint8 200", [](ArgCheckTest* t) { t->PushIntScalar<uint8_t>(200, true); }, false, kOk, 200},
      {"int8 -5", [](ArgCheckTest* t) { t->PushIntScalar<int8_t>(-5, false); }, false, kOk, -5},
      {"uint16 60000", [](ArgCheckTest* t) { t->PushIntScalar<uint16_t>(60000, true); }, false, kOk, 60000},
      {"int32 bits", [](ArgCheckTest* t) { t->PushIntScalar<int32_t>(-7, false); }, true, kOk, -7},
      {"int64 in range", [](ArgCheckTest* t) { t->PushIntScalar<int64_t>(-9, false); }, false, kOk, -9},
      {"int64 2^32 + 1", [](ArgCheckTest* t) { t->PushIntScalar<int64_t>((1ll << 32) + 1, false); }, false, kNonIntArg, 0},
      {"uint64 2^32 - 1 unsigned", [](ArgCheckTest* t) { t->PushIntScalar<uint64_t>(0xFFFFFFFFull, true); }, true, kOk, -1},
      {"uint64 2^31 signed", [](ArgCheckTest* t) { t->PushIntScalar<uint64_t>(1ull << 31, true); }, false, kNonIntArg, 0},
      {"double 3", scalar(3), false, kOk, 3},
      {"double 3.5", scalar(3.5), false, kNonIntArg, 0},
      {"double -2^31", scalar(-0x1p31), false, kOk, INT32_MIN},
      {"double 2^31 signed", scalar(0x1p31), false, kNonIntArg, 0},
      {"double 2^31 unsigned", scalar(0x1p31), true, kOk, INT32_MIN},
      {"double 2^32 unsigned", scalar(0x1p32), true, kNonIntArg, 0},
      {"double -1 unsigned", scalar(-1), true, kNonIntArg, 0},
      {"infinity", scalar(std::numeric_limits<double>::infinity()), false, kNonIntArg, 0},
      {"complex with zero imaginary", [](ArgCheckTest* t) {
         double* re = nullptr; double* im = nullptr;
         ASSERT_EQ(PushNewMatrix(t->ctx, 1, 1, &re, &im), 0);
         *re = 4; *im = 0; }, false, kOk, 4},
      {"row", [](ArgCheckTest* t) { t->PushRow({1, 2}); }, false, kNonScalarArg, 0},
      {"single 7", [](ArgCheckTest* t) {
         float* re = nullptr;
         // Zero dimensions with a null dimension list make a scalar single.
         ASSERT_EQ(PushNdSingleArray(t->ctx, 0, nullptr, &re, nullptr), 0);
         *re = 7; }, false, kOk, 7},
      {"single 7.5", [](ArgCheckTest* t) {
         float* re = nullptr;
         ASSERT_EQ(PushNdSingleArray(t->ctx, 0, nullptr, &re, nullptr), 0);
         *re = 7.5f; }, false, kNonIntArg, 0},
      {"two int8", [](ArgCheckTest* t) {
         // The elements stay unset because the count alone must cause the refusal.
         int32_t two[] = {2};
         ASSERT_EQ(PushIntegerArray(t->ctx, 1, two, 1, false, nullptr), 0); }, false, kNonScalarArg, 0},
      {"list", [](ArgCheckTest* t) { ASSERT_EQ(PushEmptyList(t->ctx), 0); }, false, kWrongType, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.push(this);
    int32_t value = 12345;
    EXPECT_EQ(GetIntScalarArg(ctx, 0, c.isUnsigned, &value), c.code);
    if (c.code == kOk) {
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(PopIntScalar(ctx, c.isUnsigned, nullptr), c.code);
    Clear();
  }
}

TEST_F(ArgCheckTest, IntegerReadOfNaNGivesNonIntArg) {
  // zeros(NaN) or a NaN index must not become 0.
  ASSERT_EQ(PushNaN(ctx), 0);
  // A marker value that must survive all the failed reads: the output is written only on success.
  int32_t value = 12345;
  EXPECT_EQ(GetIntScalarArg(ctx, 0, false, &value), kNonIntArg);
  EXPECT_EQ(GetIntScalarArg(ctx, 0, true, &value), kNonIntArg);
  EXPECT_EQ(value, 12345);
  // The single NaN goes on top of the double one, so index 0 now reads the single.
  float* re = nullptr;
  ASSERT_EQ(PushNdSingleArray(ctx, 0, nullptr, &re, nullptr), 0);
  *re = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(GetIntScalarArg(ctx, 0, false, &value), kNonIntArg);
}

TEST_F(ArgCheckTest, BoolScalars) {
  struct Case { const char* name; std::function<void(ArgCheckTest*)> push; int code; bool value; };
  // The int16 value 256 has a zero low byte, so a test of one byte would wrongly give false. A
  // complex double is refused even though the complex single 0 + 1i is accepted and true. NaN is
  // false here, the opposite of its truth value as a condition.
  const Case cases[] = {
      {"NaN is false", [](ArgCheckTest* t) { ASSERT_EQ(PushNaN(t->ctx), 0); }, kOk, false},
      {"2 is true", [](ArgCheckTest* t) { ASSERT_EQ(PushRealScalar(t->ctx, 2), 0); }, kOk, true},
      {"complex scalar", [](ArgCheckTest* t) { ASSERT_EQ(PushComplexScalar(t->ctx, 0, 1), 0); }, kWrongType, false},
      {"row", [](ArgCheckTest* t) { t->PushRow({1, 1}); }, kWrongType, false},
      {"int16 256", [](ArgCheckTest* t) { t->PushIntScalar<int16_t>(256, false); }, kOk, true},
      {"logical 0", [](ArgCheckTest* t) { ASSERT_EQ(PushLogicalScalar(t->ctx, 0), 0); }, kOk, false},
      {"complex single", [](ArgCheckTest* t) {
         float* re = nullptr; float* im = nullptr;
         ASSERT_EQ(PushNdSingleArray(t->ctx, 0, nullptr, &re, &im), 0);
         *re = 0; *im = 1; }, kOk, true},
      {"list", [](ArgCheckTest* t) { ASSERT_EQ(PushEmptyList(t->ctx), 0); }, kWrongType, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.push(this);
    // Starting from the opposite of the expected value makes a reader that reports success without
    // writing fail the check.
    bool value = !c.value;
    EXPECT_EQ(GetBoolScalarArg(ctx, 0, &value), c.code);
    if (c.code == kOk) {
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(PopBoolScalar(ctx, nullptr), c.code);
    Clear();
  }
}

TEST_F(ArgCheckTest, TruthValuesOfConditions) {
  struct Case { const char* name; std::function<void(ArgCheckTest*)> push; int code; bool value; };
  // A condition holds when the value has at least one element and all of them are nonzero: [1 2 0]
  // and the empty matrix are false, and NaN counts as nonzero. The element 65536 has zero low 16
  // bits, so int32 data must be tested at full width. A list has no truth value and gets its own
  // code, kWrongBoolType.
  const Case cases[] = {
      {"NaN is true", [](ArgCheckTest* t) { ASSERT_EQ(PushNaN(t->ctx), 0); }, kOk, true},
      {"[] is false", [](ArgCheckTest* t) { ASSERT_EQ(PushEmptyMatrix(t->ctx), 0); }, kOk, false},
      {"[1 2 0] is false", [](ArgCheckTest* t) { t->PushRow({1, 2, 0}); }, kOk, false},
      {"[1 2 3] is true", [](ArgCheckTest* t) { t->PushRow({1, 2, 3}); }, kOk, true},
      {"0 + 1i is true", [](ArgCheckTest* t) { ASSERT_EQ(PushComplexScalar(t->ctx, 0, 1), 0); }, kOk, true},
      {"int32 [65536 1] is true", [](ArgCheckTest* t) {
         int32_t two[] = {1, 2}; void* p = nullptr;
         ASSERT_EQ(PushIntegerArray(t->ctx, 2, two, 4, false, &p), 0);
         static_cast<int32_t*>(p)[0] = 65536; static_cast<int32_t*>(p)[1] = 1; }, kOk, true},
      {"empty char is false", [](ArgCheckTest* t) { t->PushChars(0); }, kOk, false},
      {"single [1 0] is false", [](ArgCheckTest* t) {
         int32_t two[] = {1, 2}; float* re = nullptr;
         ASSERT_EQ(PushNdSingleArray(t->ctx, 2, two, &re, nullptr), 0);
         re[0] = 1; re[1] = 0; }, kOk, false},
      {"double block of ones", [](ArgCheckTest* t) {
         int32_t dims[] = {1, 1, 2}; double* re = nullptr;
         ASSERT_EQ(PushNdDoubleArray(t->ctx, 3, dims, &re, nullptr), 0);
         re[0] = re[1] = 1; }, kOk, true},
      {"list", [](ArgCheckTest* t) { ASSERT_EQ(PushEmptyList(t->ctx), 0); }, kWrongBoolType, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.push(this);
    bool value = !c.value;
    EXPECT_EQ(GetTruthValueArg(ctx, 0, &value), c.code);
    if (c.code == kOk) {
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(PopTruthValue(ctx, nullptr), c.code);
    // Each row pushes one value onto an empty stack, so the top is 0 after a successful pop and
    // still 3 after a refused one.
    EXPECT_EQ(ctx->descTop, c.code == kOk ? 0 : 3);
    Clear();
  }
}

TEST_F(ArgCheckTest, PopDoubleMatrixKeepsDataReadable) {
  double* re = nullptr;
  double* im = nullptr;
  ASSERT_EQ(PushNewMatrix(ctx, 2, 3, &re, &im), 0);
  // The parts get opposite signs so that swapped output pointers would show up: element 5 is 5 in
  // one and -5 in the other.
  for (int k = 0; k < 6; ++k) {
    re[k] = k;
    im[k] = -k;
  }
  int32_t rows = 0;
  int32_t cols = 0;
  double* outRe = nullptr;
  double* outIm = nullptr;
  ASSERT_EQ(PopDoubleMatrix(ctx, &rows, &cols, &outRe, &outIm), 0);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(cols, 3);
  // The value has already left the stack, but its data must still be readable through the returned
  // pointers. These reads come before the next push, which may reuse the space.
  EXPECT_EQ(outRe[5], 5);
  EXPECT_EQ(outIm[5], -5);
  EXPECT_EQ(ctx->descTop, 0);
  PushChars(2);
  // Null output pointers are accepted, and the refused char value stays on the stack, as the top
  // of 3 shows.
  EXPECT_EQ(PopDoubleMatrix(ctx, &rows, &cols, nullptr, nullptr), kWrongType);
  EXPECT_EQ(ctx->descTop, 3);
}

}  // namespace
}  // namespace qel
