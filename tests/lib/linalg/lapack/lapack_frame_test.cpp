// The frame every "!lapack" built-in shares: the work area carved from the
// free data stack, LAPACK's status, and what a built-in does when its layout
// does not fit.
#include "lib/linalg/lapack/lapack_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/interp/errors.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "tests/lib/linalg/lapack/lapack_test_support.h"

namespace qel {
namespace {

using test::Call;
using test::CallResult;
using test::Mat;

std::string ErrorText(EngineContext* ctx, int code) {
  char text[kErrorTextBufferSize];
  GetErrorText(ctx, code, true, text, kErrorTextBufferSize, nullptr);
  return text;
}

TEST(LapackFrameTest, WorkAreaCarvesInOrderAndTakesTheRestLast) {
  test::Session session(true, size_t{1} << 20);
  EngineContext* ctx = session.ctx();
  lapack::WorkArea w = lapack::TakeFreeSpace(ctx);
  const int64_t free = w.end - w.next;
  double* a = lapack::TakeDoubles(&w, 10);
  LapackComplex* c = lapack::TakeComplexes(&w, 3);
  int* ints = lapack::TakeInts(&w, 3);  // two cells
  double* tail = lapack::TakeDoublesAtEnd(&w, 4);
  int lwork = 0;
  double* work = lapack::TakeRestDoubles(&w, 1, &lwork);
  ASSERT_TRUE(w.fits);
  EXPECT_EQ(reinterpret_cast<Cell*>(a), ctx->dataBase + ctx->dataUsed);
  EXPECT_EQ(reinterpret_cast<double*>(c), a + 10);
  EXPECT_EQ(reinterpret_cast<double*>(ints), a + 16);
  EXPECT_EQ(work, a + 18);
  EXPECT_EQ(lwork, free - 18 - 4);
  EXPECT_EQ(tail, a + free - 4);
}

TEST(LapackFrameTest, RequestPastTheEndMarksTheAreaAsNotFitting) {
  test::Session session(true, size_t{1} << 20);
  lapack::WorkArea w = lapack::TakeFreeSpace(session.ctx());
  const int64_t free = w.end - w.next;
  EXPECT_NE(lapack::TakeDoubles(&w, free - 5), nullptr);
  int lwork = 0;
  // Five cells left: a work array of at least six complex elements fails,
  // and every later request fails too.
  EXPECT_EQ(lapack::TakeRestComplexes(&w, 6, &lwork), nullptr);
  EXPECT_FALSE(w.fits);
  EXPECT_EQ(lapack::TakeDoubles(&w, 0), nullptr);
}

// The fault: a negative INFO (LAPACK refusing an argument) passed as
// success. It is an error now, naming the routine and the argument.
TEST(LapackFrameTest, NegativeInfoIsAnErrorNamingTheRoutine) {
  test::Session session(true);
  EngineContext* ctx = session.ctx();
  EXPECT_EQ(lapack::ArgumentStatus(ctx, "DGESV", 0), kOk);
  EXPECT_EQ(lapack::ArgumentStatus(ctx, "DGESV", 2), kOk);  // positive: the built-in's to read
  const int rc = lapack::ArgumentStatus(ctx, "DGESV", -4);
  EXPECT_EQ(rc, kBadArg);
  EXPECT_EQ(ErrorText(ctx, rc), "LAPACK routine DGESV refused the value of its argument 4");
}

// LAPACK's balancing refuses a matrix holding NaN (argument 3); its own error
// handler would have stopped the process, the library's returns, and the
// built-in reports the refusal.
TEST(LapackFrameTest, RefusedArgumentReachesTheUserWithoutStoppingTheProcess) {
  test::Session session(true);
  EngineContext* ctx = session.ctx();
  const CallResult balance = Call(ctx, "balance", {Mat::Real(2, 2, {test::kNaN, 1, 1, 1})}, 2);
  EXPECT_EQ(balance.rc, kBadArg);
  EXPECT_EQ(ErrorText(ctx, balance.rc),
            "LAPACK routine DGEBAL refused the value of its argument 3");
  // The same refusal inside the eigenvalue driver, which then gives up.
  const CallResult eig = Call(ctx, "eig", {Mat::Real(2, 2, {test::kNaN, 1, 1, 1})});
  EXPECT_EQ(eig.rc, kBadArg);
  EXPECT_NE(ErrorText(ctx, eig.rc).find("DGEEV"), std::string::npos);
}

// One call whose layout is made not to fit.
struct TightCase {
  const char* name;
  std::vector<Mat> args;
  int32_t nargout;
};

std::vector<TightCase> TightCases() {
  const Mat sq = test::RandomMat(4, 4, 11);
  const Mat sqc = test::RandomMat(4, 4, 12, true);
  const Mat tall = test::RandomMat(5, 3, 13);
  const Mat wide = test::RandomMat(3, 5, 14, true);
  const Mat spd = Mat::Real(3, 3, {4, 1, 0, 1, 3, 1, 0, 1, 2});
  const Mat rhs = test::RandomMat(4, 2, 15);
  const Mat rhsc = test::RandomMat(5, 2, 16, true);
  return {
      {"inv", {sq}, 1},          {"inv", {sqc}, 1},
      {"mldivide", {sq, rhs}, 1}, {"mldivide", {tall, rhsc}, 1},
      {"mrdivide", {test::RandomMat(2, 4, 17), sqc}, 1},
      {"mrdivide", {test::RandomMat(2, 5, 18), wide}, 1},
      {"pinv", {wide}, 1},       {"pinv", {tall}, 1},
      {"det", {sqc}, 1},         {"rcond", {sq}, 1},
      {"rcond", {sqc}, 1},       {"svd", {tall}, 1},
      {"svd", {wide}, 3},        {"svd", {tall, Mat::Real(1, 1, {0})}, 3},
      {"cond", {wide}, 1},       {"rank", {tall}, 1},
      {"orth", {wide}, 1},       {"null", {wide}, 1},
      {"lu", {sq}, 3},           {"lu", {sqc}, 2},
      {"chol", {spd}, 1},        {"qr", {tall}, 3},
      {"qr", {wide}, 2},         {"qr", {tall, Mat::Real(1, 1, {0})}, 3},
      {"qz", {sq, sqc}, 4},      {"qz", {sq, sq}, 2},
      {"hess", {sqc}, 2},        {"balance", {sq}, 2},
      {"schur", {sq}, 2},        {"schur", {sqc}, 2},
      {"eig", {sq}, 2},          {"eig", {sqc}, 1},
      {"eig", {sq, test::RandomMat(4, 4, 19)}, 2},
      {"eig", {sqc, sq}, 1},     {"logm", {spd}, 2},
      {"sqrtm", {sqc}, 1},
  };
}

// Below the room a layout needs, a built-in gives kDataOverflow and leaves
// its arguments as they came, never letting LAPACK see a work array under
// the documented minimum (which LAPACK would refuse with a negative INFO).
// From the first size that fits on, the results are those of a roomy call.
TEST(LapackFrameTest, WorkAreaJustTooSmallGivesDataOverflow) {
  test::Session session(true, size_t{4} << 20);
  EngineContext* ctx = session.ctx();
  for (const TightCase& c : TightCases()) {
    const CallResult roomy = Call(ctx, c.name, c.args, c.nargout);
    ASSERT_EQ(roomy.rc, 0) << c.name;
    int64_t argCells = 0;
    for (const Mat& a : c.args) argCells += int64_t{a.rows} * a.cols * (a.complex ? 2 : 1);
    bool fitted = false;
    for (int64_t room = 0; room < 4000 && !fitted; ++room) {
      const int32_t base = ctx->descTop;
      const int64_t filler = int64_t{ctx->dataCapacity} - ctx->dataUsed - argCells - room;
      double* re = nullptr;
      ASSERT_EQ(PushNewMatrix(ctx, 1, static_cast<int32_t>(filler), &re, nullptr), 0);
      for (const Mat& a : c.args) test::Push(ctx, a);
      const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, c.name, nullptr, 0, nullptr);
      const int32_t nargin = static_cast<int32_t>(c.args.size());
      const int rc = r->function(ctx, nargin, c.nargout, RecordSelector(ctx, r));
      if (rc == kDataOverflow) {
        ASSERT_EQ(ValuesAbove(ctx, base), 1 + nargin) << c.name << " room " << room;
        for (int32_t k = 0; k < nargin; ++k) {
          const Mat& a = c.args[static_cast<size_t>(nargin - 1 - k)];
          const Mat got = test::Read(ctx, k);
          EXPECT_EQ(got.complex, a.complex) << c.name << " room " << room;
          EXPECT_EQ(test::MaxDiff(got, a), 0) << c.name << " room " << room;
        }
      } else {
        ASSERT_EQ(rc, 0) << c.name << " room " << room;
        fitted = true;
        ASSERT_EQ(ValuesAbove(ctx, base), 1 + c.nargout);
        for (int32_t k = 0; k < c.nargout; ++k) {
          EXPECT_LT(test::MaxDiff(test::Read(ctx, k), roomy.out[static_cast<size_t>(k)]), 1e-12)
              << c.name << " output " << k + 1;
        }
      }
      DropValues(ctx, 0, ValuesAbove(ctx, base));
    }
    EXPECT_TRUE(fitted) << c.name;
  }
}

}  // namespace
}  // namespace qel
