// The record list of the linear-algebra built-ins: order and argument counts
// are stored in compiled code, so they are pinned here.
#include "lib/linalg/linalg_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/value/library_registry.h"
#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

// The expected fields of one record. The selector is a character code for sqrtm, logm, funm, care
// and dare and 0 for the others; the tests below hand it to the function through RecordSelector.
struct Row {
  const char* name;
  int narginMin;
  int narginMax;
  int nargoutMin;
  int nargoutMax;
  uintptr_t selector;
};

// Rows are matched by position, not by name, so inserting, removing or moving a record makes each
// later row that no longer lines up fail. A deliberate change to the table needs the same change
// at the same place here.
TEST(LinalgLibraryTest, RecordOrderAndCountsArePinned) {
  const Row rows[] = {
      {"sqrtm", 1, 1, 1, 2, 's'},        {"logm", 1, 1, 1, 2, 'l'},
      {"funm", 2, 2, 1, 2, 'f'},         {"expm", 1, 1, 1, 1, 0},
      {"eig", 1, 1, 1, 2, 0},            {"balance", 1, 1, 1, 2, 0},
      {"chol", 1, 1, 1, 1, 0},           {"hess", 1, 1, 1, 2, 0},
      {"qr", 1, 2, 1, 3, 0},             {"schur", 1, 2, 1, 2, 0},
      {"householder", 1, 1, 1, 2, 0},    {"householderapply", 3, 4, 1, 1, 0},
      {"svd", 1, 2, 1, 3, 0},            {"rank", 1, 65, 1, 1, 0},
      {"cond", 1, 1, 1, 1, 0},           {"pinv", 1, 65, 1, 1, 0},
      {"orth", 1, 65, 1, 1, 0},          {"null", 1, 65, 1, 1, 0},
      {"norm", 1, 2, 1, 1, 0},           {"lu", 1, 1, 1, 3, 0},
      {"lyap", 2, 3, 1, 1, 0},           {"dlyap", 2, 2, 1, 1, 0},
      {"care", 3, 5, 1, 3, 'c'},         {"dare", 3, 4, 1, 3, 'd'},
      {"linprog", 3, 5, 1, 1, 0},
  };
  // Fatal on purpose: the loop runs to the library's count, so with fewer rows than records it
  // would read past the end of rows.
  ASSERT_EQ(std::size(rows), kLinalgLibraryRecordCount);
  for (size_t k = 0; k < kLinalgLibraryRecordCount; ++k) {
    const LibraryFunctionRecord& r = kLinalgLibraryRecords[k];
    // Wrapping one side in std::string compares the text; two const char pointers would be
    // compared by address.
    EXPECT_EQ(std::string(r.name), rows[k].name) << k;
    EXPECT_EQ(r.narginMin, rows[k].narginMin) << rows[k].name;
    EXPECT_EQ(r.narginMax, rows[k].narginMax) << rows[k].name;
    EXPECT_EQ(r.nargoutMin, rows[k].nargoutMin) << rows[k].name;
    EXPECT_EQ(r.nargoutMax, rows[k].nargoutMax) << rows[k].name;
    EXPECT_EQ(r.selector, rows[k].selector) << rows[k].name;
    // Only the presence of a function is checked here. Whether a name leads to the right routine
    // shows in the tests that call through the records.
    EXPECT_NE(r.function, nullptr) << rows[k].name;
    EXPECT_EQ(r.classKey, 0);
  }
}

// The table handed to the registry: the section record first, then the built-ins. Being constexpr
// at namespace scope, it lives as long as the program, so no engine can outlast it.
constexpr LibraryFunctionRecord kSection[] = {SectionRecord("!QEL")};
// The length is a template argument computed from the same two arrays, so a table added to the
// join must appear in both lists.
constexpr auto kJoined = JoinLibraryRecords<JoinedRecordCount({kSection, kLinalgLibraryRecords})>(
    {kSection, kLinalgLibraryRecords});

TEST(LinalgLibraryTest, JoinedTableRegistersAndCallsByName) {
  test::TestEngine engine(1 << 20);
  EngineContext* ctx = engine.ctx();
  ASSERT_EQ(RegisterLibraryTable(ctx, kJoined.data(), false), 0);
  const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, "chol", nullptr, 0, nullptr);
  ASSERT_NE(r, nullptr);
  // Worked by hand: R = [2 1; 0 sqrt(2)] gives R' R = [4 2; 2 1 + 2], the matrix pushed here, so
  // the upper factor is expected.
  test::Push(ctx, test::Mat::Real(2, 2, {4, 2, 2, 3}));
  ASSERT_EQ(r->function(ctx, 1, 1, RecordSelector(ctx, r)), 0);
  EXPECT_LT(test::MaxDiff(test::Read(ctx), test::Mat::Real(2, 2, {2, 1, 0, std::sqrt(2.0)})), 1e-15);
}


// One call of a built-in found by name: its arguments, output count and the
// expected first output (rows -1: only the code is checked).
struct SizeCase {
  const char* name;
  std::vector<test::Mat> args;
  int32_t nargout;
  test::Mat expect;
};

TEST(LinalgLibraryTest, EveryBuiltInTakesEmptyAndOneByOneArguments) {
  using test::Mat;
  const Mat e(0, 0);
  auto s = [](double x) { return Mat::Real(1, 1, {x}); };
  // With several outputs the expected value is the first one: eig of 5 with two outputs gives the
  // vector 1, not the eigenvalue 5. Others follow from scalar arithmetic: householderapply gives 3
  // - 0.5 * 2 * 2 * 3 = -3, lyap solves -x - x + 2 = 0 with x = 1, and linprog minimises -x under
  // x <= 1.
  const SizeCase cases[] = {
      {"sqrtm", {e}, 1, e},           {"sqrtm", {s(4)}, 1, s(2)},
      {"logm", {e}, 2, e},            {"logm", {s(1)}, 1, s(0)},
      {"expm", {e}, 1, e},            {"expm", {s(0)}, 1, s(1)},
      {"eig", {e}, 2, e},             {"eig", {s(5)}, 2, s(1)},
      {"balance", {e}, 2, e},         {"balance", {s(3)}, 1, s(3)},
      {"chol", {e}, 1, e},            {"chol", {s(4)}, 1, s(2)},
      {"hess", {e}, 2, e},            {"hess", {s(7)}, 2, s(1)},
      {"qr", {e}, 3, e},              {"qr", {s(3)}, 2, s(-1)},
      {"schur", {e}, 2, e},           {"schur", {s(2)}, 2, s(1)},
      {"householder", {e}, 2, e},     {"householder", {s(3)}, 2, s(2)},
      {"householderapply", {e, e, s(1)}, 1, e},
      {"householderapply", {s(3), s(2), s(0.5)}, 1, s(-3)},
      {"svd", {e}, 3, e},             {"svd", {s(-3)}, 1, s(3)},
      {"rank", {e}, 1, s(0)},         {"rank", {s(2)}, 1, s(1)},
      {"cond", {e}, 1, s(0)},         {"cond", {s(2)}, 1, s(1)},
      {"pinv", {e}, 1, e},            {"pinv", {s(4)}, 1, s(0.25)},
      {"orth", {e}, 1, e},            {"orth", {s(2)}, 1, Mat(-1, 0)},
      {"null", {e}, 1, e},            {"null", {s(2)}, 1, e},
      {"norm", {s(-3)}, 1, s(3)},     {"lu", {e}, 3, e},
      {"lu", {s(4)}, 3, s(1)},        {"lyap", {e, e}, 1, e},
      {"lyap", {s(-1), s(2)}, 1, s(1)}, {"dlyap", {e, e}, 1, e},
      {"care", {e, e, e}, 3, e},      {"care", {s(-1), s(1), s(1)}, 1, Mat(-1, 0)},
      {"dare", {e, e, e}, 2, e},      {"dare", {s(0.5), s(1), s(1)}, 1, Mat(-1, 0)},
      {"linprog", {e, e, e}, 1, e},   {"linprog", {s(-1), s(1), s(1)}, 1, s(1)},
  };
  test::TestEngine engine(1 << 20);
  EngineContext* ctx = engine.ctx();
  ASSERT_EQ(RegisterLibraryTable(ctx, kJoined.data(), false), 0);
  // Stack height before the first argument. Each case must begin and end at this height, or the
  // counts taken from it would include leftovers.
  const int32_t base = ctx->descTop;
  for (const SizeCase& c : cases) {
    const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, c.name, nullptr, 0, nullptr);
    ASSERT_NE(r, nullptr) << c.name;
    for (const Mat& m : c.args) test::Push(ctx, m);
    const std::string label = std::string(c.name) + " of " + std::to_string(c.args[0].rows);
    // The argument count comes from the case itself, so a case with optional arguments needs no
    // extra field. A failure ends the test, because the checks below rely on the outputs being
    // there.
    ASSERT_EQ(r->function(ctx, int32_t(c.args.size()), c.nargout, RecordSelector(ctx, r)), 0)
        << label;
    // Counts everything above base, so it also catches arguments the call failed to consume, not
    // just missing outputs.
    EXPECT_EQ(ValuesAbove(ctx, base), c.nargout) << label;
    if (c.expect.rows >= 0) {
      EXPECT_LT(test::MaxDiff(test::Read(ctx), c.expect), 1e-15) << label;
    }
    DropValues(ctx, 0, ValuesAbove(ctx, base));
  }
  // Kept out of the table because the norm of an empty matrix is NaN here, and a difference from
  // NaN can't satisfy an upper bound.
  test::Push(ctx, e);
  ASSERT_EQ(Norm(ctx, 1, 1, 0), 0);
  EXPECT_TRUE(std::isnan(test::ReadScalar(ctx)));
}


// Error codes are acceptable throughout; the test asks that every call returns and, for the unary
// built-ins, that a successful one leaves the requested number of outputs. Values are not
// compared.
TEST(LinalgLibraryTest, NonFiniteAndExtremeValuesNeverCrashOrHang) {
  using test::Mat;
  const double inf = test::kInf;
  const double nan = test::kNaN;
  // Besides Inf and NaN, the third matrix is finite but extreme: 1e300 squared overflows to Inf
  // and 1e-300 squared underflows to 0.
  const Mat inputs[] = {
      Mat::Real(3, 3, {1, inf, 0, 2, 3, 1, 0, 1, 4}),
      Mat::Real(3, 3, {nan, 1, 0, 2, 3, 1, 0, 1, 4}),
      Mat::Real(3, 3, {1e300, 1e-300, 0, -1e300, 1, 1e300, 0, 1e-300, 1e300}),
      Mat::Complex(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {inf, 0, 0, 0, nan, 0, 0, 0, 1}),
  };
  // Built-ins taking one square matrix, with their largest output count.
  const struct {
    // The counts equal the nargoutMax values pinned in the first test; raise both together, or the
    // new output is not exercised here.
    const char* name;
    int32_t nargout;
  } unary[] = {{"sqrtm", 2}, {"logm", 2}, {"expm", 1}, {"eig", 2}, {"balance", 2},
               {"chol", 1}, {"hess", 2}, {"qr", 3}, {"schur", 2}, {"svd", 3},
               {"rank", 1}, {"cond", 1}, {"pinv", 1}, {"orth", 1}, {"null", 1},
               {"norm", 1}, {"lu", 3}};
  test::TestEngine engine(1 << 20);
  EngineContext* ctx = engine.ctx();
  ASSERT_EQ(RegisterLibraryTable(ctx, kJoined.data(), false), 0);
  const int32_t base = ctx->descTop;
  for (const Mat& a : inputs) {
    for (const auto& u : unary) {
      for (int32_t nargout = 1; nargout <= u.nargout; ++nargout) {
        if (std::string(u.name) == "svd" && nargout == 2) continue;
        const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, u.name, nullptr, 0, nullptr);
        test::Push(ctx, a);
        const int rc = r->function(ctx, 1, nargout, RecordSelector(ctx, r));
        if (rc == 0) {
          EXPECT_EQ(ValuesAbove(ctx, base), nargout) << u.name;
        }
        // A failed call may leave a different number of values than a successful one, so the
        // cleanup measures the stack instead of relying on nargout.
        DropValues(ctx, 0, ValuesAbove(ctx, base));
      }
    }
    if (a.complex) continue;
    // The same matrix serves as every operand, so its special values reach each argument position.
    for (const char* name : {"lyap", "dlyap"}) {
      const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, name, nullptr, 0, nullptr);
      test::Push(ctx, a);
      test::Push(ctx, a);
      (void)r->function(ctx, 2, 1, RecordSelector(ctx, r));
      DropValues(ctx, 0, ValuesAbove(ctx, base));
    }
    for (const char* name : {"care", "dare"}) {
      const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, name, nullptr, 0, nullptr);
      for (int k = 0; k < 3; ++k) test::Push(ctx, a);
      (void)r->function(ctx, 3, 3, RecordSelector(ctx, r));
      DropValues(ctx, 0, ValuesAbove(ctx, base));
    }
    // The right-hand side carries its own NaN and Inf, so the bounds are non-finite even when the
    // constraint matrix is finite.
    const LibraryFunctionRecord* lp = FindLibraryFunctionRecord(ctx, "linprog", nullptr, 0, nullptr);
    test::Push(ctx, Mat::Real(1, 3, {1, -1, 1}));
    test::Push(ctx, a);
    test::Push(ctx, Mat::Real(3, 1, {1, nan, inf}));
    (void)lp->function(ctx, 3, 1, RecordSelector(ctx, lp));
    DropValues(ctx, 0, ValuesAbove(ctx, base));
  }
}

}  // namespace
}  // namespace qel
