// Set operations: unique, union, intersect, setdiff, setxor and ismember on
// arrays of every class and on sets of strings.
#include "lib/core/set_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "tests/lib/core/builtin_cases.h"
#include "tests/lib/core/value_text.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::DescribeTop;
using test::kNaN;
using test::PushRow;
using test::PushScalar;
using test::PushStrings;
using test::PushText;

using test::Pusher;

// Runs the set built-ins through their opcodes and compares the printed outputs with expected
// text. Each row names an opcode, pushes its arguments, gives the argument and output counts, and
// lists the outputs from the deepest up, so the result set comes last and its index vectors before
// it. For unique of [3 1 2 1 3] the text reads [3 1 2 1 3], which rebuilds the input from the set,
// then the first occurrences [2 3 1], then [1 2 3]. The fixture runs this table, and further tests
// cover complex numbers and large random operands.
const test::BuiltinCase kCases[] = {
    // unique
    {"unique with indices", kOpUnique, [](auto c) { PushRow(c, {3, 1, 2, 1, 3}); }, 1, 3,
     "[3 1 2 1 3] | [2 3 1] | [1 2 3]"},
    {"unique column", kOpUnique, [](auto c) { test::PushDoubles(c, 3, 1, {3, 1, 3}); }, 1, 1,
     "[1;3]"},
    {"unique matrix as a column", kOpUnique, [](auto c) { test::PushDoubles(c, 2, 2, {1, 2, 2, 1}); },
     1, 1, "[1;2]"},
    {"unique pages as a column", kOpUnique,
     [](auto c) { test::PushNdDoubles(c, {1, 1, 2}, {5, 4}); }, 1, 2, "[2 1] | [4;5]"},
    {"unique empty", kOpUnique, [](auto c) { ASSERT_EQ(PushEmptyMatrix(c), 0); }, 1, 3,
     "[] | [] | []"},
    {"unique scalar", kOpUnique, [](auto c) { PushScalar(c, 4); }, 1, 2, "1 | 4"},
    {"unique int8", kOpUnique, [](auto c) { test::PushInts<int8_t>(c, {1, 3}, {5, -1, 5}); }, 1, 3,
     "[2 1 2] | [2 1] | int8[-1 5]"},
    {"unique int8 column", kOpUnique, [](auto c) { test::PushInts<int8_t>(c, {3, 1}, {5, -1, 5}); },
     1, 1, "int8[-1;5]"},
    {"unique uint64", kOpUnique,
     [](auto c) { test::PushInts<uint64_t>(c, {1, 3}, {uint64_t{1} << 40, 3, uint64_t{1} << 40}); },
     1, 2, "[2 1] | uint64[3 1099511627776]"},
    {"unique char", kOpUnique, [](auto c) { PushText(c, "hello"); }, 1, 1, "'ehlo'"},
    {"unique logical", kOpUnique, [](auto c) { test::PushLogicals(c, {1, 3}, {1, 0, 1}); }, 1, 1,
     "logical[0 1]"},
    {"unique NaNs stay apart", kOpUnique, [](auto c) { PushRow(c, {kNaN, kNaN, 1}); }, 1, 3,
     "[2 3 1] | [3 1 2] | [1 NaN NaN]"},
    {"unique single NaNs stay apart", kOpUnique,
     [](auto c) { test::PushSingles(c, {1, 5}, {2, 1, 2, NAN, NAN}); }, 1, 1,
     "single[1 2 NaN NaN]"},
    {"unique strings", kOpUnique, [](auto c) { PushStrings(c, {"b", "a", "b", "ab"}); }, 1, 3,
     "[3 1 3 2] | [2 4 1] | {'a','ab','b'}"},
    {"unique cell of strings", kOpUnique,
     [](auto c) {
       // The two strings are shaped into a 2-by-1 cell, yet the expected result is a plain list:
       // unique does not carry the cell's shape over.
       PushStrings(c, {"b", "a"});
       test::MakeCell(c, {2, 1});
     },
     1, 1, "{'a','b'}"},
    {"unique empty list", kOpUnique, [](auto c) { test::PackList(c, 0); }, 1, 3, "[] | [] | {}"},
    {"unique non-text element", kOpUnique,
     [](auto c) {
       // Both elements are packed into one list, so the built-in sees a single argument and must
       // find the number inside it.
       PushText(c, "a");
       PushScalar(c, 1);
       test::PackList(c, 2);
     },
     1, 1, "error 45"},
    {"unique of a structure", kOpUnique,
     [](auto c) {
       // A structure is refused with a different code from a list holding a non-text element, so
       // the two failures must stay distinct.
       PushScalar(c, 1);
       test::PackStruct(c, {"a"});
     },
     1, 1, "error 46"},
    // union
    {"union", kOpUnion, [](auto c) { PushRow(c, {1, 2}); PushRow(c, {2, 3}); }, 2, 3,
     "2 | [1 2] | [1;2;3]"},
    {"union one output", kOpUnion, [](auto c) { PushRow(c, {3}); PushRow(c, {1, 3}); }, 2, 1,
     "[1;3]"},
    {"union of empties", kOpUnion,
     [](auto c) {
       // An empty push can fail, so each one is asserted before the union of two empties is
       // expected to give three empty outputs.
       ASSERT_EQ(PushEmptyMatrix(c), 0);
       ASSERT_EQ(PushEmptyMatrix(c), 0);
     },
     2, 3, "[] | [] | []"},
    {"union of strings", kOpUnion, [](auto c) { PushStrings(c, {"b"}); PushStrings(c, {"a", "b"}); },
     2, 3, "1 | 1 | {'a','b'}"},
    {"union in the first class", kOpUnion,
     [](auto c) {
       // The second operand is double but the result is int8: the first operand decides the class,
       // and the shared 2 appears once.
       test::PushInts<int8_t>(c, {1, 2}, {1, 2});
       PushRow(c, {2, 3});
     },
     2, 1, "int8[1;2;3]"},
    {"union of a string set and an array", kOpUnion,
     [](auto c) { PushStrings(c, {"a"}); PushRow(c, {1}); }, 2, 1, "error 45"},
    // intersect
    {"intersect", kOpIntersect, [](auto c) { PushRow(c, {1, 2, 3, 3}); PushRow(c, {3, 1, 5}); }, 2, 3,
     "[2 1] | [1 3] | [1;3]"},
    {"intersect NaN", kOpIntersect, [](auto c) { PushRow(c, {kNaN, 1}); PushRow(c, {kNaN, 1}); }, 2,
     1, "1"},
    {"intersect none", kOpIntersect, [](auto c) { PushRow(c, {1, 2}); ASSERT_EQ(PushEmptyMatrix(c), 0); },
     2, 3, "[] | [] | []"},
    {"intersect strings", kOpIntersect,
     [](auto c) {
       // Positions are one-based and follow the sorted result, not the operand: 'a' and 'c' lie at
       // 1 and 3 in the first set and at 2 and 1 in the second.
       PushStrings(c, {"a", "b", "c"});
       PushStrings(c, {"c", "a", "z"});
     },
     2, 3, "[2 1] | [1 3] | {'a','c'}"},
    {"intersect char", kOpIntersect, [](auto c) { PushText(c, "hello"); PushText(c, "world"); }, 2, 1,
     "char['l';'o']"},
    {"intersect mixed", kOpIntersect, [](auto c) { PushRow(c, {1, 2}); PushStrings(c, {"a"}); }, 2, 1,
     "error 45"},
    // setdiff
    {"setdiff", kOpSetdiff, [](auto c) { PushRow(c, {5, 1, 3, 1}); PushScalar(c, 1); }, 2, 2,
     "[3 1] | [3 5]"},
    {"setdiff column", kOpSetdiff,
     [](auto c) {
       // A column operand gives a column, while the row in the case above gives a row. Union,
       // intersect and setxor return columns even for two rows.
       test::PushDoubles(c, 3, 1, {5, 1, 3});
       PushScalar(c, 1);
     },
     2, 1, "[3;5]"},
    {"setdiff strings", kOpSetdiff,
     [](auto c) {
       // The kept strings 'b' and 'c' come from positions 1 and 3 of the first operand, the only
       // one setdiff reports positions for.
       PushStrings(c, {"b", "a", "c"});
       PushStrings(c, {"a"});
     },
     2, 2, "[1 3] | {'b','c'}"},
    {"setdiff three outputs", kOpSetdiff, [](auto c) { PushRow(c, {1}); PushRow(c, {1}); }, 2, 3,
     "error 126"},
    // setxor
    {"setxor", kOpSetxor, [](auto c) { PushRow(c, {1, 2, 3}); PushRow(c, {3, 4}); }, 2, 3,
     "2 | [1 2] | [1;2;4]"},
    {"setxor strings", kOpSetxor,
     [](auto c) {
       // 'b' is in both sets and drops out, leaving one string from each side.
       PushStrings(c, {"a", "b"});
       PushStrings(c, {"b", "c"});
     },
     2, 1, "{'a','c'}"},
    // ismember
    {"ismember", kOpIsmember,
     [](auto c) {
       // The result takes the shape of the first operand, not of the set searched. The values are
       // given row by row, so 1 and 4 sit on the diagonal and only those two places are true.
       test::PushDoubles(c, 2, 2, {1, 2, 3, 4});
       PushRow(c, {4, 1});
     },
     2, 1, "logical[1 0;0 1]"},
    {"ismember NaN", kOpIsmember, [](auto c) { PushScalar(c, kNaN); PushScalar(c, kNaN); }, 2, 1,
     "logical[0]"},
    {"ismember strings", kOpIsmember,
     [](auto c) {
       PushStrings(c, {"a", "b"});
       PushStrings(c, {"b", "c"});
     },
     2, 1, "logical[0 1]"},
    {"ismember cell shape", kOpIsmember,
     [](auto c) {
       // Unlike unique, ismember keeps the cell's shape, so a 2-by-1 cell gives a 2-by-1 logical
       // result.
       PushStrings(c, {"a", "b"});
       test::MakeCell(c, {2, 1});
       PushStrings(c, {"a"});
     },
     2, 1, "logical[1;0]"},
    {"ismember char", kOpIsmember, [](auto c) { PushText(c, "abc"); PushText(c, "cx"); }, 2, 1,
     "logical[0 0 1]"},
    {"ismember empty", kOpIsmember, [](auto c) { ASSERT_EQ(PushEmptyMatrix(c), 0); PushRow(c, {1}); },
     2, 1, "logical[]"},
};

// Fixture for the table and for the tests below, which use the inherited engine context and Run
// directly.
class SetTest : public test::BuiltinCaseTest {
 protected:
  SetTest() : BuiltinCaseTest(32 << 20) {}
};

TEST_F(SetTest, BuiltIns) { RunCases(kCases); }

// Equal complex values of equal magnitude but different phase must lie
// together after sorting, or the later copies survive compaction.
TEST_F(SetTest, ComplexUniqueMergesEqualValuesOfEqualMagnitude) {
  EXPECT_EQ(Run(kOpUnique, [](auto c) { test::PushComplexRow(c, {1, 0, 1}, {0, 1, 0}); }, 1, 1),
            "[0+1i 1+0i]");
  // All four values have magnitude 1, so magnitude alone cannot separate them. The expected order
  // follows the signed real part: -1, then 0+1i, then 1. The two copies of 1 merge, with first
  // occurrence 1, and both map to entry 3 of the result.
  EXPECT_EQ(Run(kOpUnique, [](auto c) { test::PushComplexRow(c, {1, 0, 1, -1}, {0, 1, 0, 0}); }, 1,
                3),
            "[3 2 3 1] | [4 2 1] | [-1+0i 0+1i 1+0i]");
  EXPECT_EQ(Run(kOpUnique, [](auto c) { test::PushSingles(c, {1, 3}, {1, 0, 1}, {0, 1, 0}); }, 1, 1),
            "single[0+1i 1+0i]");
  // The magnitude of 1+1e-300i rounds to exactly 1 in double precision, yet it is not equal to
  // 1+0i. Equality must therefore compare both parts, and the intersection is empty.
  EXPECT_EQ(Run(kOpIntersect,
                [](auto c) {
                  test::PushComplexRow(c, {1, 0, 1}, {0, 1, 0});
                  test::PushComplexRow(c, {1}, {1e-300});
                },
                2, 1),
            "[]");
}

// Large random sets against the standard library.
TEST_F(SetTest, LargeRandomSetsMatchTheStandardLibrary) {
  std::mt19937 random(3);
  // Only 20001 different values exist for 50000 draws, so each operand must contain duplicates,
  // and the first-occurrence rule is put to work.
  std::uniform_int_distribution<int> value(0, 20000);
  const int32_t n = 50000;
  std::vector<double> a(n);
  std::vector<double> b(n);
  for (double& x : a) x = value(random);
  for (double& x : b) x = value(random);

  PushRow(ctx, a);
  PushRow(ctx, b);
  ASSERT_EQ(test::CallOpcode(ctx, kOpIntersect, 2, 3), kOk);
  // The common values are on top of the stack at depth 0, with the positions in a below them and
  // the positions in b deepest.
  test::ArrayValue c = test::ReadArray(ctx, 0);
  test::ArrayValue ia = test::ReadArray(ctx, 1);
  test::ArrayValue ib = test::ReadArray(ctx, 2);
  // The sets remove duplicates and sort, which the standard set algorithms need from their input
  // ranges.
  std::set<double> sa(a.begin(), a.end());
  std::set<double> sb(b.begin(), b.end());
  std::vector<double> common;
  std::set_intersection(sa.begin(), sa.end(), sb.begin(), sb.end(), std::back_inserter(common));
  ASSERT_EQ(c.re, common);
  ASSERT_EQ(ia.re.size(), common.size());
  // The first occurrence in each operand.
  std::map<double, double> firstA;
  std::map<double, double> firstB;
  // Walking from the end lets earlier elements overwrite later ones, so each map ends up with the
  // lowest position of a value. Adding 1 gives the engine's one-based positions.
  for (int32_t k = n; k-- > 0;) {
    firstA[a[k]] = k + 1.0;
    firstB[b[k]] = k + 1.0;
  }
  for (size_t k = 0; k < common.size(); ++k) {
    ASSERT_EQ(ia.re[k], firstA[common[k]]);
    ASSERT_EQ(ib.re[k], firstB[common[k]]);
  }
  // All three outputs go before the next operands are pushed, so depth 0 is again the result of
  // the next call.
  DropValues(ctx, 0, 3);

  PushRow(ctx, a);
  PushRow(ctx, b);
  ASSERT_EQ(test::CallOpcode(ctx, kOpSetxor, 2, 1), kOk);
  std::vector<double> exclusive;
  std::set_symmetric_difference(sa.begin(), sa.end(), sb.begin(), sb.end(),
                                std::back_inserter(exclusive));
  EXPECT_EQ(test::ReadArray(ctx).re, exclusive);
  DropValues(ctx, 0, 1);

  PushRow(ctx, a);
  PushRow(ctx, b);
  ASSERT_EQ(test::CallOpcode(ctx, kOpIsmember, 2, 1), kOk);
  test::ArrayValue member = test::ReadArray(ctx);
  // The logical result reads back as 1.0 or 0.0 for each element of a, duplicates included, so it
  // has n entries rather than one for each distinct value.
  for (int32_t k = 0; k < n; ++k) ASSERT_EQ(member.re[k], sb.count(a[k]) ? 1.0 : 0.0) << k;
}

}  // namespace
}  // namespace qel
