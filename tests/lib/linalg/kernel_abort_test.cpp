// Long kernels under the built-ins (matrix exponential, the eliminations of
// its solve, of the resolvents and of the divisions, determinants,
// products, Hessenberg and Schur forms, Sylvester and Lyapunov solutions,
// eigenvalues, root finders, characteristic polynomials, the Cholesky, LU
// and QR factorisations, complex singular values, the recurrences of matrix
// functions, the simplex) stop when the host asks: they ran to their
// end, seconds or minutes on large operands, whatever the user
// pressed. Kernels run on small operands again and again poll next to never.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/interp/abort_polling.h"
#include "engine/value/host_interface.h"
#include "lib/core/dense_elimination.h"
#include "lib/core/matrix_exponential.h"
#include "lib/core/matrix_product.h"
#include "lib/linalg/bounded_lp.h"
#include "lib/linalg/cholesky.h"
#include "lib/linalg/eigen_kernels.h"
#include "lib/linalg/householder.h"
#include "lib/linalg/lu_factor.h"
#include "lib/linalg/matrix_functions.h"
#include "lib/linalg/poly_roots.h"
#include "lib/linalg/schur_form.h"
#include "lib/linalg/singular_values.h"
#include "lib/linalg/sylvester.h"
#include "tests/support/abort_host.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// A deterministic dense matrix with entries in [-1, 1).
std::vector<double> Dense(int32_t n, double scale) {
  std::vector<double> a(static_cast<size_t>(n) * n);
  // The fixed start makes each call produce the same sequence, so two calls with the same n differ
  // only by their scale: Dense(n, 0.5) is exactly half of Dense(n, 1). The unsigned state wraps
  // modulo 2^32, which is part of the generator.
  uint32_t state = 12345;
  for (double& x : a) {
    state = state * 1664525u + 1013904223u;
    // The shift leaves 24 bits, 0 to 2^24 - 1. Dividing by 2^23 gives [0, 2), subtracting 1 gives
    // [-1, 1), and scale stretches that range. A state whose upper 24 bits are 2^23 gives 0.
    x = scale * (static_cast<double>(state >> 8) / static_cast<double>(1u << 23) - 1);
  }
  return a;
}

// A complex n x n matrix: its real plane, then its imaginary plane.
std::vector<double> DenseComplex(int32_t n) {
  // The planes lie back to back, so the result has 2 n^2 cells and the imaginary plane begins at
  // offset n * n. Both planes come from the same sequence, so each entry is a real number times 1
  // + 0.5i.
  std::vector<double> a = Dense(n, 1);
  std::vector<double> ai = Dense(n, 0.5);
  a.insert(a.end(), ai.begin(), ai.end());
  return a;
}

// A dense matrix whose diagonal 2n outweighs each row: positive definite
// as the symmetric (Hermitian) matrix of its upper triangle.
std::vector<double> DiagonallyDominant(int32_t n, bool complex) {
  std::vector<double> a = complex ? DenseComplex(n) : Dense(n, 1);
  // The index stays below n * n, so in the complex case only the real plane's diagonal is set. For
  // n = 300 the diagonal is 600 while the other 299 entries of a row add up to at most 299 in
  // magnitude. In the complex case an entry's magnitude is at most about 1.12, which still keeps
  // the sum below 2n.
  for (int32_t i = 0; i < n; ++i) a[static_cast<size_t>(i) * n + i] = 2.0 * n;
  return a;
}

// A complex upper triangular Schur form T with a dense strict upper part,
// its diagonal `diagonal(i)`, with U = I and F holding f(T(i, i)) = T(i, i)
// on its diagonal: the inputs of the recurrences after the Schur form.
struct TriangularForm {
  int32_t n;
  // Each vector is an n x n plane stored by rows, the real and imaginary parts of T, U and F
  // apart.
  std::vector<double> tr, ti, ur, ui, fr, fi;
};
TriangularForm Triangular(int32_t n, const std::function<double(int32_t)>& diagonal) {
  // T starts as two full dense planes; the loop below clears what lies under the diagonal and then
  // replaces the diagonal itself. U and F start empty and get their size from assign.
  TriangularForm t{n, Dense(n, 1), Dense(n, 0.5), {}, {}, {}, {}};
  const size_t cells = static_cast<size_t>(n) * n;
  t.ur.assign(cells, 0);
  t.ui.assign(cells, 0);
  t.fr.assign(cells, 0);
  t.fi.assign(cells, 0);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) {
      // The generator filled the whole square, so the strict lower part must be cleared in both
      // planes for T to be triangular.
      t.tr[static_cast<size_t>(i) * n + j] = 0;
      t.ti[static_cast<size_t>(i) * n + j] = 0;
    }
    const size_t d = static_cast<size_t>(i) * n + i;
    // F gets only its diagonal here; its entries above the diagonal stay zero and are left for the
    // recurrence to fill.
    t.tr[d] = t.fr[d] = diagonal(i);
    // Eigenvalues are kept real, so the caller's function alone decides which are equal and how
    // far apart they lie.
    t.ti[d] = 0;
    t.ur[d] = 1;
  }
  return t;
}

struct Case {
  // The text is printed with each failed expectation, since one test body runs all the cases.
  const char* kernel;
  // Runs the kernel on operands that take far more than one poll's steps.
  std::function<void(KernelAbortCheck*)> run;
};

std::vector<Case> LongKernels() {
  return {
      {"ExpmPade of a matrix with a huge norm (hundreds of squarings)",
       [](KernelAbortCheck* abort) {
         const int32_t n = 60;
         // Scaling and squaring halves the matrix until its norm is moderate and then squares as
         // often. Since 1e150 is about 2^498, that takes around 500 squarings even though n is
         // only 60.
         std::vector<double> a = Dense(n, 1e150);
         std::vector<double> e(a.size());
         // The workspace is n cells plus two n x n matrices. The complex case below has twice
         // that, because a.size() already counts both planes there.
         std::vector<double> work(n + 2 * a.size());
         ExpmPade(a.data(), n, e.data(), work.data(), abort);
       }},
      {"ExpmPadeComplex of a matrix with a huge norm",
       [](KernelAbortCheck* abort) {
         const int32_t n = 40;
         std::vector<double> a = Dense(n, 1e150);
         std::vector<double> im = Dense(n, 1e150);
         // The imaginary plane is appended to the real one, as DenseComplex does, but here both
         // carry the full scale of 1e150.
         a.insert(a.end(), im.begin(), im.end());
         std::vector<double> e(a.size());
         std::vector<double> work(2 * n + 2 * a.size());
         ExpmPadeComplex(a.data(), n, e.data(), work.data(), abort);
       }},
      {"SolveLeftDivisionReal of a large square system",
       [](KernelAbortCheck* abort) {
         const int32_t n = 300;
         std::vector<double> a = Dense(n, 1);
         // The right-hand side is a full square, so there are n systems to solve after the
         // elimination, not just one.
         std::vector<double> b = Dense(n, 1);
         std::vector<int32_t> perm(n);
         SolveLeftDivisionReal(a.data(), b.data(), n, n, perm.data(), false, abort);
       }},
      {"SolveLeftDivisionComplex of a large square system",
       [](KernelAbortCheck* abort) {
         const int32_t n = 160;
         std::vector<double> a = DenseComplex(n);
         // This is a separate copy of the matrix, so eliminating in a does not disturb the
         // right-hand side.
         std::vector<double> b = a;
         std::vector<int32_t> perm(n);
         SolveLeftDivisionComplex(a.data(), b.data(), n, n, perm.data(), abort);
       }},
      {"SolveRightDivisionComplex of a large square system",
       [](KernelAbortCheck* abort) {
         const int32_t n = 160;
         std::vector<double> a = DenseComplex(n);
         std::vector<double> b = a;
         std::vector<int32_t> perm(n);
         SolveRightDivisionComplex(a.data(), b.data(), n, n, perm.data(), abort);
       }},
      {"SolveRightDivisionReal of a large square system",
       [](KernelAbortCheck* abort) {
         const int32_t n = 300;
         std::vector<double> a = Dense(n, 1);
         std::vector<double> b = Dense(n, 1);
         std::vector<int32_t> perm(n);
         SolveRightDivisionReal(a.data(), b.data(), n, n, perm.data(), abort);
       }},
      {"ComputeDeterminantReal of a large matrix",
       [](KernelAbortCheck* abort) {
         const int32_t n = 400;
         std::vector<double> a = Dense(n, 1);
         std::vector<int32_t> perm(n);
         double det = 0;
         ComputeDeterminantReal(a.data(), &det, n, perm.data(), abort);
       }},
      {"ComputeDeterminantComplex of a large matrix",
       [](KernelAbortCheck* abort) {
         const int32_t n = 200;
         std::vector<double> a = DenseComplex(n);
         std::vector<int32_t> perm(n);
         double re = 0;
         double im = 0;
         // This kernel takes the two planes as separate pointers, whereas the complex division
         // kernels above take one pointer to both. The imaginary plane starts n * n cells in.
         ComputeDeterminantComplex(a.data(), a.data() + n * n, &re, &im, n, perm.data(), abort);
       }},
      {"MultiplyRealMatrixBands of large matrices",
       [](KernelAbortCheck* abort) {
         const int32_t n = 250;
         std::vector<double> a = Dense(n, 1);
         std::vector<double> c(a.size());
         // The same matrix serves as both factors; the product goes to its own buffer, so neither
         // input changes while it is still being read.
         MultiplyRealMatrixBands(n, n, n, a.data(), a.data(), c.data(), abort);
       }},
      {"ReduceToHessenbergHouseholder of a dense matrix",
       [](KernelAbortCheck* abort) {
         const int32_t n = 250;
         std::vector<double> a = Dense(n, 1);
         std::vector<double> q(a.size()), work(n);
         ReduceToHessenbergHouseholder(a.data(), n, q.data(), work.data(), abort);
       }},
      {"ComputeRealSchur of a dense matrix",
       [](KernelAbortCheck* abort) {
         const int32_t n = 160;
         std::vector<double> a = Dense(n, 1);
         std::vector<double> q(a.size()), work(n);
         (void)ComputeRealSchur(a.data(), n, q.data(), nullptr, work.data(), abort);
       }},
      {"SolveSylvesterEquation of large matrices",
       [](KernelAbortCheck* abort) {
         const int32_t n = 120;
         std::vector<double> a = Dense(n, 1);
         std::vector<double> b = Dense(n, 0.5);
         std::vector<double> c = Dense(n, 0.25);
         // The scratch size comes from the library's own function, so the test follows any change
         // in the solver's layout.
         std::vector<double> scratch(GetSylvesterWorkspaceSize(n, n));
         (void)SolveSylvesterEquation(a.data(), n, b.data(), n, c.data(), scratch.data(), abort);
       }},
      {"SolveDiscreteLyapunov of a large matrix",
       [](KernelAbortCheck* abort) {
         const int32_t n = 120;
         // The small scale bounds each row sum of A by 120 * 0.05 = 6, against 120 at full scale.
         std::vector<double> a = Dense(n, 0.05);
         std::vector<double> c = Dense(n, 1);
         std::vector<double> scratch(GetSylvesterWorkspaceSize(n, n));
         (void)SolveDiscreteLyapunov(a.data(), n, c.data(), scratch.data(), abort);
       }},
      {"ComputeSingularValues of a dense matrix, values alone",
       [](KernelAbortCheck* abort) {
         const int32_t n = 200;
         std::vector<double> a = Dense(n, 1);
         // A null V asks for the singular values alone and gets by with n work cells; the next
         // case passes V and gives 2n.
         std::vector<double> w(n), work(n);
         (void)ComputeSingularValues(a.data(), n, n, w.data(), nullptr, work.data(), abort);
       }},
      {"ComputeSingularValues of a dense matrix with V",
       [](KernelAbortCheck* abort) {
         const int32_t n = 150;
         std::vector<double> a = Dense(n, 1);
         std::vector<double> w(n), v(a.size()), work(2 * n);
         (void)ComputeSingularValues(a.data(), n, n, w.data(), v.data(), work.data(), abort);
       }},
      {"EigHessenbergQR of a dense matrix",
       [](KernelAbortCheck* abort) {
         const int32_t n = 200;
         std::vector<double> a = Dense(n, 1);
         std::vector<double> wr(n), wi(n);
         std::vector<int32_t> perm(n);
         (void)EigHessenbergQR(a.data(), n, perm.data(), wr.data(), wi.data(), abort);
       }},
      {"ComputeComplexSchur of a dense matrix",
       [](KernelAbortCheck* abort) {
         const int32_t n = 120;
         std::vector<double> ar = Dense(n, 1);
         std::vector<double> ai = Dense(n, 0.5);
         std::vector<double> work(2 * n);
         (void)ComputeComplexSchur(ar.data(), ai.data(), n, nullptr, nullptr, work.data(), abort);
       }},
      {"CharPolyReal of a dense matrix",
       [](KernelAbortCheck* abort) {
         const int32_t n = 200;
         std::vector<double> a = Dense(n, 1);
         // A characteristic polynomial of degree n has n + 1 coefficients, hence the extra cell in
         // c.
         std::vector<double> c(n + 1), scratch(4 * n + 1);
         (void)CharPolyReal(a.data(), n, c.data(), scratch.data(), nullptr, abort);
       }},
      {"FindRealPolyRoots of a long polynomial",
       [](KernelAbortCheck* abort) {
         const int32_t n = 300;
         // All coefficients are 1, so the roots are the 301st roots of unity other than 1 itself.
         // They are distinct, lie on the unit circle and, the degree being even, form 150
         // conjugate pairs.
         std::vector<double> c(n + 1, 1.0);
         std::vector<double> rr(n), ri(n), scratch(static_cast<size_t>(n) * n + n);
         (void)FindRealPolyRoots(c.data(), n, rr.data(), ri.data(), scratch.data(), abort);
       }},
      {"FindPolyRootsLaguerre of a long polynomial",
       [](KernelAbortCheck* abort) {
         const int32_t n = 400;
         // The same family at degree 400: the roots are the 401st roots of unity except 1.
         std::vector<double> c(n + 1, 1.0);
         std::vector<double> rr(n), ri(n);
         (void)FindPolyRootsLaguerre(c.data(), n, rr.data(), ri.data(), abort);
       }},
      {"PolyFromRoots of many roots",
       [](KernelAbortCheck* abort) {
         // Expanding a product of linear factors costs on the order of n^2 steps, not n^3 as the
         // dense factorisations do, so n has to be in the thousands to outlast one poll interval.
         const int32_t n = 4000;
         std::vector<double> r(n, 0.5), c(n + 1);
         PolyFromRoots(r.data(), n, c.data(), abort);
       }},
      {"PolyFromComplexRoots of many roots",
       [](KernelAbortCheck* abort) {
         const int32_t n = 3000;
         std::vector<double> rr(n, 0.5), ri(n, 0.25), cr(n + 1), ci(n + 1);
         (void)PolyFromComplexRoots(rr.data(), ri.data(), n, cr.data(), ci.data(), abort);
       }},
      {"CholeskyReal of a large positive definite matrix",
       [](KernelAbortCheck* abort) {
         const int32_t n = 300;
         // The matrix must be positive definite: a Cholesky factorisation ends at the first pivot
         // that is not positive, which could come before the kernel has done enough steps to poll.
         std::vector<double> a = DiagonallyDominant(n, false);
         (void)CholeskyReal(a.data(), n, abort);
       }},
      {"CholeskyComplex of a large Hermitian positive definite matrix",
       [](KernelAbortCheck* abort) {
         const int32_t n = 200;
         std::vector<double> a = DiagonallyDominant(n, true);
         (void)CholeskyComplex(a.data(), a.data() + n * n, n, abort);
       }},
      {"FactorLUReal of a large matrix",
       [](KernelAbortCheck* abort) {
         const int32_t n = 300;
         std::vector<double> a = Dense(n, 1);
         std::vector<int32_t> perm(n);
         FactorLUReal(a.data(), n, n, perm.data(), abort);
       }},
      {"FactorLUComplex of a large matrix",
       [](KernelAbortCheck* abort) {
         const int32_t n = 160;
         std::vector<double> a = DenseComplex(n);
         std::vector<int32_t> perm(n);
         FactorLUComplex(a.data(), a.data() + n * n, n, n, perm.data(), abort);
       }},
      {"HouseholderQr of a large matrix with Q and pivoting",
       [](KernelAbortCheck* abort) {
         const int32_t n = 200;
         std::vector<double> a = Dense(n, 1);
         // For a square matrix 2n cells are m + n. The complex case below passes 3n, that is 2m +
         // n.
         std::vector<double> q(a.size()), work(2 * n);
         std::vector<int32_t> perm(n);
         HouseholderQr(a.data(), n, n, q.data(), perm.data(), work.data(), abort);
       }},
      {"ComplexHouseholderQr of a large matrix with Q",
       [](KernelAbortCheck* abort) {
         const int32_t n = 120;
         std::vector<double> a = DenseComplex(n);
         std::vector<double> q(a.size()), work(3 * n);
         // Q is one buffer holding both planes, split in the same way as the matrix. The null
         // argument after it turns pivoting off.
         ComplexHouseholderQr(a.data(), a.data() + n * n, n, n, q.data(), q.data() + n * n,
                              nullptr, work.data(), abort);
       }},
      {"JacobiEigen of a symmetric matrix, values alone",
       [](KernelAbortCheck* abort) {
         const int32_t n = 200;
         std::vector<double> a = Dense(n, 1);
         std::vector<double> d(n), work(2 * n);
         JacobiEigen(a.data(), n, d.data(), nullptr, work.data(), abort);
       }},
      {"JacobiEigen of a symmetric matrix with V",
       [](KernelAbortCheck* abort) {
         const int32_t n = 150;
         std::vector<double> a = Dense(n, 1);
         std::vector<double> d(n), v(a.size()), work(2 * n);
         JacobiEigen(a.data(), n, d.data(), v.data(), work.data(), abort);
       }},
      {"ComputeComplexSingularValues of a dense matrix",
       [](KernelAbortCheck* abort) {
         const int32_t n = 100;
         std::vector<double> a = DenseComplex(n);
         std::vector<double> w(n), work(ComplexSingularValuesWorkCells(n, n));
         (void)ComputeComplexSingularValues(a.data(), a.data() + n * n, n, n, w.data(),
                                            work.data(), abort);
       }},
      {"ComputeComplexSvd of a dense matrix with U and V",
       [](KernelAbortCheck* abort) {
         const int32_t n = 100;
         std::vector<double> a = DenseComplex(n);
         std::vector<double> s(n), u(a.size()), v(a.size());
         // The size depends on which factors are wanted, so the flags given here must agree with
         // the pointers passed to the kernel: U and V both present, with n columns.
         std::vector<double> work(ComplexSvdWorkCells(n, n, true, true, n));
         (void)ComputeComplexSvd(a.data(), a.data() + n * n, n, n, s.data(), u.data(),
                                 u.data() + n * n, n, v.data(), v.data() + n * n, n, work.data(),
                                 abort);
       }},
      {"ComputeComplexSvd of a dense matrix, values alone",
       [](KernelAbortCheck* abort) {
         const int32_t n = 150;
         std::vector<double> a = DenseComplex(n);
         // Neither factor is wanted: the flags are false, the column count is 0 and the four plane
         // pointers are null.
         std::vector<double> s(n), work(ComplexSvdWorkCells(n, n, false, false, 0));
         (void)ComputeComplexSvd(a.data(), a.data() + n * n, n, n, s.data(), nullptr, nullptr,
                                 0, nullptr, nullptr, 0, work.data(), abort);
       }},
      {"CompleteSingularVectors of a factor with no trusted column",
       [](KernelAbortCheck* abort) {
         const int32_t n = 200;
         // All singular values are zero and U is all zeros, so no existing column can be kept and
         // the kernel has all n to build.
         std::vector<double> u(static_cast<size_t>(n) * n), s(n, 0.0);
         CompleteSingularVectors(u.data(), nullptr, n, n, s.data(), n, abort);
       }},
      {"MultiplyComplexMatrixBands of large matrices",
       [](KernelAbortCheck* abort) {
         const int32_t n = 150;
         std::vector<double> a = DenseComplex(n);
         std::vector<double> c(a.size());
         MultiplyComplexMatrixBands(n, n, n, a.data(), a.data(), c.data(), abort);
       }},
      {"TriangularFunctionParlett of distinct eigenvalues",
       [](KernelAbortCheck* abort) {
         // The eigenvalues are 1, 2, ..., 150. Parlett's recurrence divides by differences of
         // eigenvalues, and here none is smaller than 1 in magnitude.
         TriangularForm t = Triangular(150, [](int32_t i) { return i + 1.0; });
         (void)TriangularFunctionParlett(t.tr.data(), t.ti.data(), t.ur.data(), t.ui.data(), t.n,
                                         t.fr.data(), t.fi.data(), nullptr, nullptr, abort);
       }},
      {"TriangularFunctionParlett of one run of equal eigenvalues",
       [](KernelAbortCheck* abort) {
         // All the differences are zero, so the quotient of the plain recurrence is unavailable
         // and the whole matrix is one block. A size of 70 is enough here, against 150 for
         // distinct eigenvalues.
         TriangularForm t = Triangular(70, [](int32_t) { return 2.0; });
         (void)TriangularFunctionParlett(t.tr.data(), t.ti.data(), t.ur.data(), t.ui.data(), t.n,
                                         t.fr.data(), t.fi.data(), nullptr, nullptr, abort);
       }},
      {"TriangularSquareRoot with its error estimate",
       [](KernelAbortCheck* abort) {
         TriangularForm t = Triangular(150, [](int32_t i) { return i + 1.0; });
         // Passing a pointer for the estimate makes the kernel do that work as well, so its
         // polling is exercised together with the recurrence.
         double estimate = 0;
         (void)TriangularSquareRoot(t.tr.data(), t.ti.data(), t.ur.data(), t.ui.data(), t.n,
                                    t.fr.data(), t.fi.data(), nullptr, &estimate, abort);
       }},
      {"GroupEqualSchurEigenvalues of two interleaved eigenvalues",
       [](KernelAbortCheck* abort) {
         // The diagonal reads 1, 2, 1, 2, and so on. Gathering equal values by swapping neighbours
         // takes many exchanges: the k-th 1, counting from 0, has k twos before it, so bringing
         // the hundred ones to the front takes 0 + 1 + ... + 99 = 4950 swaps.
         TriangularForm t = Triangular(200, [](int32_t i) { return 1.0 + i % 2; });
         GroupEqualSchurEigenvalues(t.tr.data(), t.ti.data(), t.ur.data(), t.ui.data(), t.n,
                                    abort);
       }},
      {"SolveBoundedLinearProgram of many rows and variables",
       [](KernelAbortCheck* abort) {
         const int32_t n = 150;
         std::vector<double> a = Dense(n, 1);
         // Moves the entries from [-1, 1) to [0.5, 2.5), so every coefficient is positive.
         for (double& x : a) x += 1.5;
         std::vector<double> b(n, 1.0), c(n, 1.0), lb(n, 0.0), x(n);
         std::vector<double> scratch(BoundedLinearProgramScratchCells(n, n));
         (void)SolveBoundedLinearProgram(a.data(), b.data(), c.data(), n, n, lb.data(), n,
                                         nullptr, 0, x.data(), scratch.data(), abort);
       }},
  };
}

class KernelAbortTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running with an engine that failed to start.
  void SetUp() override { ASSERT_EQ(engine.status(), 0); }
  test::TestEngine engine;
};

TEST_F(KernelAbortTest, LongKernelsRanToTheirEndWhateverTheUserPressed) {
  for (const Case& c : LongKernels()) {
    // The host says stop at its first poll: the kernel asks once and
    // returns, never again.
    test::AbortHost stopping{.stopAt = 1};
    // The engine is given the address of a local host, so each run must install its own before
    // starting. The host installed here goes out of scope at the end of the pass, and the next
    // pass replaces it before any kernel runs.
    SetAbortCallback(engine.ctx(), test::AnswerAbort, &stopping);
    KernelAbortCheck abort{.ctx = engine.ctx()};
    c.run(&abort);
    // The flag shows that the stop answer reached the check; the poll count of exactly 1 shows
    // that the kernel did not ask again while unwinding through its loops.
    EXPECT_TRUE(abort.halted) << c.kernel;
    EXPECT_EQ(stopping.polls, 1) << c.kernel;
    // A host that never says stop is asked along the way and the kernel
    // ends.
    test::AbortHost quiet;
    // Without this the second run would still ask the stopping host.
    SetAbortCallback(engine.ctx(), test::AnswerAbort, &quiet);
    // A new check is needed because a halted one stays halted and would end this run at once.
    KernelAbortCheck running{.ctx = engine.ctx()};
    c.run(&running);
    EXPECT_FALSE(running.halted) << c.kernel;
    // At least one poll proves that the operands are large enough for a stop request to be noticed
    // before the end.
    EXPECT_GE(quiet.polls, 1) << c.kernel;
  }
}

TEST_F(KernelAbortTest, SmallOperandsInALoopPollNextToNever) {
  test::AbortHost quiet;
  SetAbortCallback(engine.ctx(), test::AnswerAbort, &quiet);
  // One check is shared by all the calls, so steps add up across them. A new check for each call
  // would start from zero and prove nothing about a loop.
  KernelAbortCheck abort{.ctx = engine.ctx()};
  for (int i = 0; i < 1000; ++i) {
    // These are the coefficients of (x - 1)(x - 2)(x - 3). The array is set up again on each pass
    // because the kernel receives it as writable.
    double c[4] = {1, -6, 11, -6};
    // Scratch follows the n^2 + n rule of the long case above: 9 + 3 = 12 for degree 3.
    double rr[3], ri[3], scratch[12];
    ASSERT_TRUE(FindRealPolyRoots(c, 3, rr, ri, scratch, &abort).converged);
  }
  // A thousand solves together may reach the poll interval once at most.
  EXPECT_LE(quiet.polls, 1);
  EXPECT_FALSE(abort.halted);
}

TEST_F(KernelAbortTest, AStoppedCheckStaysStoppedWithoutAskingAgain) {
  test::AbortHost stopping{.stopAt = 2};
  SetAbortCallback(engine.ctx(), test::AnswerAbort, &stopping);
  KernelAbortCheck abort{.ctx = engine.ctx()};
  // One step short of the interval, so the host is not asked yet.
  EXPECT_FALSE(abort.Stop(kStepsPerKernelPoll - 1));
  EXPECT_EQ(stopping.polls, 0);
  // This step completes the interval. The host is asked for the first time and, with stopAt = 2,
  // lets the work go on.
  EXPECT_FALSE(abort.Stop(1));
  EXPECT_EQ(stopping.polls, 1);
  // A second full interval brings the second poll, which answers stop.
  EXPECT_TRUE(abort.Stop(kStepsPerKernelPoll));
  // The stop is remembered: the answer is still true after a single step, and the poll count below
  // stays at 2.
  EXPECT_TRUE(abort.Stop(1));
  EXPECT_EQ(stopping.polls, 2);
  // A null check means the caller cannot be interrupted, so even a full interval of steps does not
  // stop the kernel.
  EXPECT_FALSE(KernelStopped(nullptr, kStepsPerKernelPoll));
}

}  // namespace
}  // namespace qel
