// Opening LAPACK and BLAS at first use: the routine table, a library that
// cannot be opened, and our error handler bound in place of LAPACK's.
#include "lib/linalg/lapack/lapack_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/interp/errors.h"
#include "engine/value/error_codes.h"
#include "lib/linalg/lapack/lapack_frame.h"
#include "tests/lib/linalg/lapack/lapack_test_support.h"

namespace qel {
namespace {

std::string ErrorText(EngineContext* ctx, int code) {
  char text[kErrorTextBufferSize];
  GetErrorText(ctx, code, true, text, kErrorTextBufferSize, nullptr);
  return text;
}

TEST(LapackApiTest, LoadResolvesEveryRoutine) {
  const LapackLoad& load = LoadLapack();
  ASSERT_NE(load.routines, nullptr) << load.library;
  EXPECT_EQ(load.library, nullptr);
  EXPECT_EQ(load.routine, nullptr);
  for (const LapackSymbol& s : kLapackSymbols) {
    void* address = nullptr;
    std::memcpy(&address, reinterpret_cast<const char*>(load.routines) + s.offset,
                sizeof(address));
    EXPECT_NE(address, nullptr) << s.name;
  }
  // The same table on every call.
  EXPECT_EQ(LoadLapack().routines, load.routines);
}

TEST(LapackApiTest, MissingLibraryIsReportedAndLeavesNothingOpen) {
  LapackRoutines routines{};
  const LapackLoad lapack = OpenLapack("/nonexistent/liblapack.so.3", "libblas.so.3", &routines);
  EXPECT_EQ(lapack.routines, nullptr);
  EXPECT_STREQ(lapack.library, "/nonexistent/liblapack.so.3");
  EXPECT_EQ(lapack.routine, nullptr);
  const LapackLoad blas = OpenLapack("liblapack.so.3", "no-such-blas.so", &routines);
  EXPECT_EQ(blas.routines, nullptr);
  EXPECT_STREQ(blas.library, "no-such-blas.so");
  // A library without the routines (the C library is one): the first
  // routine it lacks is named.
  const LapackLoad libc = OpenLapack("libc.so.6", "libc.so.6", &routines);
  EXPECT_EQ(libc.routines, nullptr);
  EXPECT_STREQ(libc.library, "libc.so.6");
  EXPECT_STREQ(libc.routine, kLapackSymbols[0].name);
}

TEST(LapackApiTest, LoadFailureRaisesLibNotFoundWithTheFileName) {
  test::Session session(true);
  EngineContext* ctx = session.ctx();
  EXPECT_EQ(lapack::RequireLapack(ctx), kOk);
  struct Case {
    const char* library;
    const char* routine;
    const char* expect;
  };
  const Case cases[] = {
      {"/usr/lib/x86_64-linux-gnu/openblas-serial/libopenblas.so.0", nullptr,
       "Library not found libopenblas.so.0"},
      {"liblapack.so.3", nullptr, "Library not found liblapack.so.3"},
      {"liblapack.so.3", "dgegv_", "Library not found liblapack.so.3 (without dgegv_)"},
  };
  for (const Case& c : cases) {
    const int rc = lapack::LoadFailure(ctx, LapackLoad{nullptr, c.library, c.routine});
    EXPECT_EQ(rc, kLibNotFound) << c.library;
    EXPECT_EQ(ErrorText(ctx, rc), c.expect);
  }
}

// LAPACK's own xerbla_ prints a message and stops the process; the opened
// library must bind to the program's, which returns, so that the routine
// comes back with INFO = -(the refused argument).
TEST(LapackApiTest, RefusedArgumentReturnsThroughTheProgramsErrorHandler) {
  ASSERT_NE(LoadLapack().routines, nullptr);
  const int m = -1;
  const int n = 2;
  double a[4] = {1, 2, 3, 4};
  const int lda = 2;
  int ipiv[2] = {};
  int info = 0;
  dgetrf_(&m, &n, a, &lda, ipiv, &info);
  EXPECT_EQ(info, -1);
  const double one = 1;
  const int k = 2;
  const int badLdc = 1;  // below M: DGEMM refuses argument 13
  double c[4] = {};
  dgemm_("N", "N", &n, &n, &k, &one, a, &lda, a, &lda, &one, c, &badLdc, kOptionLength,
         kOptionLength);
  EXPECT_EQ(c[0], 0);  // refused before any work
}

}  // namespace
}  // namespace qel
