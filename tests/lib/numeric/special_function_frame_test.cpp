// The rule every built-in of the special functions, distributions, number
// theory, elliptic functions, calendar and small built-ins keeps: a failure
// leaves the arguments exactly as they came. And their record lists: names,
// counts and selectors are stored in compiled code, so they are pinned here.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/numeric/calendar.h"
#include "lib/numeric/distributions.h"
#include "lib/numeric/elliptic.h"
#include "lib/numeric/number_theory.h"
#include "lib/numeric/small_builtins.h"
#include "lib/numeric/special_functions.h"
#include "tests/lib/linalg/lapack/lapack_test_support.h"

namespace qel {
namespace {

// Holds the record tables to fixed rows, then makes built-ins fail on purpose and compares the
// value stack with a copy taken before the call. The first test needs no session, since it reads
// the static tables directly. The second looks each built-in up by name in a fresh session, calls
// it through its record as a dispatcher would, and expects both a given error code and untouched
// arguments. Position in a table counts as much as content.
struct Row {
  const char* name;
  int narginMin;
  int narginMax;
  int nargoutMin;
  int nargoutMax;
  uintptr_t selector;
};

// Compares by position, so two swapped records fail even if both are otherwise right. The size is
// asserted first because the loop indexes both spans by the same k. That assertion leaves only
// this helper, so the calling test still goes on to its next table.
void ExpectRecords(std::span<const LibraryFunctionRecord> records, std::span<const Row> rows) {
  ASSERT_EQ(records.size(), rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    const LibraryFunctionRecord& r = records[k];
    EXPECT_EQ(std::string(r.name), rows[k].name) << k;
    EXPECT_EQ(r.narginMin, rows[k].narginMin) << rows[k].name;
    EXPECT_EQ(r.narginMax, rows[k].narginMax) << rows[k].name;
    EXPECT_EQ(r.nargoutMin, rows[k].nargoutMin) << rows[k].name;
    EXPECT_EQ(r.nargoutMax, rows[k].nargoutMax) << rows[k].name;
    EXPECT_EQ(r.selector, rows[k].selector) << rows[k].name;
    EXPECT_NE(r.function, nullptr) << rows[k].name;
    EXPECT_EQ(r.classKey, 0) << rows[k].name;
  }
}

TEST(SpecialFunctionFrameTest, RecordOrderAndCountsArePinned) {
  // Selector values repeat within this table: erf, gamma, gammainc and beta all carry 1. A
  // selector therefore does not identify a built-in without its record.
  const Row special[] = {
      {"erf", 1, 1, 1, 1, 1},      {"erfc", 1, 1, 1, 1, 2},      {"erfcx", 1, 1, 1, 1, 3},
      {"erfinv", 1, 1, 1, 1, 11},  {"erfcinv", 1, 1, 1, 1, 12},  {"gamma", 1, 1, 1, 1, 1},
      {"gammaln", 1, 1, 1, 1, 2},  {"factorial", 1, 1, 1, 1, 3}, {"gammainc", 2, 2, 1, 1, 1},
      {"beta", 2, 2, 1, 1, 1},     {"betaln", 2, 2, 1, 1, 2},    {"betainc", 3, 3, 1, 1, 0},
      {"hypot", 2, 2, 1, 1, 0},    {"nthroot", 2, 2, 1, 1, 0},
  };
  ExpectRecords(kSpecialFunctionLibraryRecords, special);
  const Row distributions[] = {
      {"pdf", 2, 4, 1, 1, 'p'}, {"cdf", 2, 4, 1, 1, 'c'}, {"icdf", 2, 4, 1, 1, 'i'}};
  ExpectRecords(kDistributionLibraryRecords, distributions);
  const Row numbers[] = {
      {"nchoosek", 2, 2, 1, 1, 0}, {"factor", 1, 1, 1, 1, 0}, {"isprime", 1, 1, 1, 1, 0},
      {"gcd", 2, 2, 1, 1, 'd'},    {"lcm", 2, 2, 1, 1, 'm'},  {"diln", 1, 1, 1, 1, 0},
  };
  ExpectRecords(kNumberTheoryLibraryRecords, numbers);
  const Row elliptic[] = {
      {"ellipam", 2, 3, 1, 1, 'a'}, {"ellipj", 2, 3, 1, 3, 'j'}, {"ellipf", 2, 2, 1, 1, 'f'},
      {"ellipe", 2, 2, 1, 1, 'e'},  {"ellipke", 1, 2, 1, 2, 0},
  };
  ExpectRecords(kEllipticLibraryRecords, elliptic);
  const Row calendar[] = {{"cal2julian", 1, 6, 1, 1, 0}, {"julian2cal", 1, 1, 1, 6, 0}};
  ExpectRecords(kCalendarLibraryRecords, calendar);
  const Row histogram[] = {{"inthist", 2, 2, 1, 1, 0}};
  ExpectRecords(kIntegerHistogramLibraryRecords, histogram);
  // Here the selector is a pointer stored as an integer. The comparison is of addresses, so a
  // different list with the same text would fail.
  const Row feature[] = {
      {"hasfeature", 1, 1, 1, 1, reinterpret_cast<uintptr_t>(kBuildFeatureList)}};
  ExpectRecords(kFeatureQueryLibraryRecords, feature);
}

// Calls a built-in of this build by name on pushed arguments and checks
// that, when it fails with `code`, every argument is byte for byte as it was.
void ExpectFailureKeepsArguments(const char* name, int32_t nargout,
                                 const std::function<void(EngineContext*)>& push, int32_t nargin,
                                 int code) {
  // A new session for each call keeps one failing built-in from affecting the next case.
  test::Session session(true);
  ASSERT_EQ(session.status(), 0);
  EngineContext* ctx = session.ctx();
  const int32_t base = ctx->descTop;
  push(ctx);
  ASSERT_EQ(ValuesAbove(ctx, base), nargin) << name;
  // Index 0 is the top value, so nargin - 1 is the deepest argument and the start of the cells of
  // all of them. Cells and descriptors are copied out because the call may write over the stack
  // itself.
  const int64_t cells = CellsOfTopValues(ctx, nargin);
  const Cell* first = DataAt(ctx, nargin - 1);
  const std::vector<Cell> data(first, first + cells);
  const std::vector<int32_t> descriptors(ctx->descBase + base, ctx->descBase + ctx->descTop);
  const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, name, nullptr, 0, nullptr);
  ASSERT_NE(r, nullptr) << name;
  EXPECT_EQ(r->function(ctx, nargin, nargout, RecordSelector(ctx, r)), code) << name;
  // The count has to hold before the bytes are compared; with a value missing or added, nargin - 1
  // would name a different one.
  ASSERT_EQ(ValuesAbove(ctx, base), nargin) << name;
  // A byte comparison also notices changes that == on doubles would miss, such as 0 turning into
  // -0, and it accepts an unchanged NaN.
  EXPECT_EQ(std::memcmp(DataAt(ctx, nargin - 1), data.data(), data.size() * sizeof(Cell)), 0)
      << name;
  EXPECT_TRUE(std::equal(descriptors.begin(), descriptors.end(), ctx->descBase + base)) << name;
  DropValues(ctx, 0, nargin);
}

TEST(SpecialFunctionFrameTest, FailuresLeaveArgumentsAsTheyCame) {
  using test::Mat;
  using test::PushScalar;
  using test::PushText;
  auto row = [](const std::vector<double>& v) {
    return Mat::Real(1, static_cast<int32_t>(v.size()), v);
  };
  // The kernel fails at the second element, after the first was written.
  ExpectFailureKeepsArguments("gammainc", 1, [&](EngineContext* ctx) {
    test::Push(ctx, row({1, 1e6 - 10}));
    test::Push(ctx, row({2, 1e6}));
  }, 2, kNoConvergence);
  ExpectFailureKeepsArguments("betainc", 1, [&](EngineContext* ctx) {
    test::Push(ctx, row({0.5, 0.5}));
    // The scalar 1e6 serves both elements: (0.5, 2, 1e6) comes first, then (0.5, 1e6, 1e6) is the
    // one that must fail.
    test::Push(ctx, row({2, 1e6}));
    PushScalar(ctx, 1e6);
  }, 3, kNoConvergence);
  ExpectFailureKeepsArguments("icdf", 1, [&](EngineContext* ctx) {
    PushText(ctx, "unif");
    test::Push(ctx, row({0.5, 0.5}));
    // The bounds pair up as 1 to 2, which is valid, and 3 to 1, which is reversed, so the failure
    // again comes at the second element.
    test::Push(ctx, row({1, 3}));
    test::Push(ctx, row({2, 1}));
  }, 4, kNoConvergence);
  ExpectFailureKeepsArguments("ellipj", 3, [&](EngineContext* ctx) {
    test::Push(ctx, row({1, 1}));
    test::Push(ctx, row({0.5, 1.5}));
  }, 2, kNoConvergence);
  ExpectFailureKeepsArguments("ellipke", 2, [&](EngineContext* ctx) {
    test::Push(ctx, row({0.5, -0.5}));
  }, 1, kNoConvergence);
  ExpectFailureKeepsArguments("factor", 1, [&](EngineContext* ctx) { PushScalar(ctx, 0); }, 1,
                              kBadArg);
  ExpectFailureKeepsArguments("nchoosek", 1, [&](EngineContext* ctx) {
    // 5 over 2 is an ordinary case, while 2 over 3 asks for more items than there are.
    test::Push(ctx, row({5, 2}));
    test::Push(ctx, row({2, 3}));
  }, 2, kBadArg);
  ExpectFailureKeepsArguments("gcd", 1, [&](EngineContext* ctx) {
    test::Push(ctx, row({4, 2.5}));
    PushScalar(ctx, 2);
  }, 2, kBadArg);
  ExpectFailureKeepsArguments("pdf", 1, [&](EngineContext* ctx) {
    PushText(ctx, "Norm");
    PushScalar(ctx, 0);
  }, 2, kUnknownOpt);
  // 1e300 is finite but fits no integer type, and converting it to one would be undefined, so the
  // range error has to come first.
  ExpectFailureKeepsArguments("julian2cal", 1, [&](EngineContext* ctx) { PushScalar(ctx, 1e300); },
                              1, kOutOfRangeArg);
}

}  // namespace
}  // namespace qel
