// The Fortran routines of LAPACK and BLAS that the "!lapack" library calls,
// and nothing else calls. Fortran conventions: every argument by address,
// LP64 (INTEGER is a 32-bit int), arrays column-major, COMPLEX*16 as an
// interleaved (real, imaginary) pair of doubles, LOGICAL as a 32-bit int,
// and after the last argument one hidden size_t length per CHARACTER
// argument, in the order of those arguments (all our option texts are one
// letter long).
#pragma once

#include <cstddef>

namespace qel {

// One COMPLEX*16 element.
struct LapackComplex {
  double re;
  double im;
};
static_assert(sizeof(LapackComplex) == 16 && alignof(LapackComplex) == 8,
              "a COMPLEX*16 element is two doubles with nothing between");

// The hidden length of a one-letter CHARACTER argument.
inline constexpr size_t kOptionLength = 1;

// The selection functions of the Schur drivers; never called here, since
// every call sorts nothing and passes null.
using LapackSelect2 = int (*)(const double*, const double*);
using LapackSelect3 = int (*)(const double*, const double*, const double*);
using LapackSelectComplex1 = int (*)(const LapackComplex*);
using LapackSelectComplex2 = int (*)(const LapackComplex*, const LapackComplex*);

}  // namespace qel

extern "C" {

// The error handler that LAPACK and BLAS call with the routine's name and
// the number of the argument they refuse; the library defines its own.
void xerbla_(const char* name, const int* info, size_t nameLength);

// LU factorisation and square systems.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void zgetrf_(const int* m, const int* n, qel::LapackComplex* a, const int* lda, int* ipiv,
             int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
void zgesv_(const int* n, const int* nrhs, qel::LapackComplex* a, const int* lda, int* ipiv,
            qel::LapackComplex* b, const int* ldb, int* info);

// Condition estimate and matrix norm.
void dgecon_(const char* norm, const int* n, const double* a, const int* lda, const double* anorm,
             double* rcond, double* work, int* iwork, int* info, size_t normLength);
void zgecon_(const char* norm, const int* n, const qel::LapackComplex* a, const int* lda,
             const double* anorm, double* rcond, qel::LapackComplex* work, double* rwork,
             int* info, size_t normLength);
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda,
               double* work, size_t normLength);
double zlange_(const char* norm, const int* m, const int* n, const qel::LapackComplex* a,
               const int* lda, double* work, size_t normLength);

// Minimum-norm least squares through the singular value decomposition.
void dgelss_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, double* s, const double* rcond, int* rank, double* work,
             const int* lwork, int* info);
void zgelss_(const int* m, const int* n, const int* nrhs, qel::LapackComplex* a, const int* lda,
             qel::LapackComplex* b, const int* ldb, double* s, const double* rcond, int* rank,
             qel::LapackComplex* work, const int* lwork, double* rwork, int* info);

// Singular value decomposition.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, size_t jobuLength, size_t jobvtLength);
void zgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n,
             qel::LapackComplex* a, const int* lda, double* s, qel::LapackComplex* u,
             const int* ldu, qel::LapackComplex* vt, const int* ldvt, qel::LapackComplex* work,
             const int* lwork, double* rwork, int* info, size_t jobuLength, size_t jobvtLength);

// Eigenvalues and eigenvectors, standard and generalised (the latter one of
// LAPACK's deprecated routines).
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
            double* wr, double* wi, double* vl, const int* ldvl, double* vr, const int* ldvr,
            double* work, const int* lwork, int* info, size_t jobvlLength, size_t jobvrLength);
void zgeev_(const char* jobvl, const char* jobvr, const int* n, qel::LapackComplex* a,
            const int* lda, qel::LapackComplex* w, qel::LapackComplex* vl, const int* ldvl,
            qel::LapackComplex* vr, const int* ldvr, qel::LapackComplex* work, const int* lwork,
            double* rwork, int* info, size_t jobvlLength, size_t jobvrLength);
void dgegv_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
            double* b, const int* ldb, double* alphar, double* alphai, double* beta, double* vl,
            const int* ldvl, double* vr, const int* ldvr, double* work, const int* lwork,
            int* info, size_t jobvlLength, size_t jobvrLength);
void zgegv_(const char* jobvl, const char* jobvr, const int* n, qel::LapackComplex* a,
            const int* lda, qel::LapackComplex* b, const int* ldb, qel::LapackComplex* alpha,
            qel::LapackComplex* beta, qel::LapackComplex* vl, const int* ldvl,
            qel::LapackComplex* vr, const int* ldvr, qel::LapackComplex* work, const int* lwork,
            double* rwork, int* info, size_t jobvlLength, size_t jobvrLength);

// Schur forms, standard and generalised.
void dgees_(const char* jobvs, const char* sort, qel::LapackSelect2 select, const int* n,
            double* a, const int* lda, int* sdim, double* wr, double* wi, double* vs,
            const int* ldvs, double* work, const int* lwork, int* bwork, int* info,
            size_t jobvsLength, size_t sortLength);
void zgees_(const char* jobvs, const char* sort, qel::LapackSelectComplex1 select, const int* n,
            qel::LapackComplex* a, const int* lda, int* sdim, qel::LapackComplex* w,
            qel::LapackComplex* vs, const int* ldvs, qel::LapackComplex* work, const int* lwork,
            double* rwork, int* bwork, int* info, size_t jobvsLength, size_t sortLength);
void dgges_(const char* jobvsl, const char* jobvsr, const char* sort, qel::LapackSelect3 selctg,
            const int* n, double* a, const int* lda, double* b, const int* ldb, int* sdim,
            double* alphar, double* alphai, double* beta, double* vsl, const int* ldvsl,
            double* vsr, const int* ldvsr, double* work, const int* lwork, int* bwork, int* info,
            size_t jobvslLength, size_t jobvsrLength, size_t sortLength);
void zgges_(const char* jobvsl, const char* jobvsr, const char* sort,
            qel::LapackSelectComplex2 selctg, const int* n, qel::LapackComplex* a, const int* lda,
            qel::LapackComplex* b, const int* ldb, int* sdim, qel::LapackComplex* alpha,
            qel::LapackComplex* beta, qel::LapackComplex* vsl, const int* ldvsl,
            qel::LapackComplex* vsr, const int* ldvsr, qel::LapackComplex* work,
            const int* lwork, double* rwork, int* bwork, int* info, size_t jobvslLength,
            size_t jobvsrLength, size_t sortLength);

// QR factorisation, with column pivoting (deprecated routines), and forming Q.
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void zgeqrf_(const int* m, const int* n, qel::LapackComplex* a, const int* lda,
             qel::LapackComplex* tau, qel::LapackComplex* work, const int* lwork, int* info);
void dgeqpf_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau,
             double* work, int* info);
void zgeqpf_(const int* m, const int* n, qel::LapackComplex* a, const int* lda, int* jpvt,
             qel::LapackComplex* tau, qel::LapackComplex* work, double* rwork, int* info);
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda,
             const double* tau, double* work, const int* lwork, int* info);
void zung2r_(const int* m, const int* n, const int* k, qel::LapackComplex* a, const int* lda,
             const qel::LapackComplex* tau, qel::LapackComplex* work, int* info);

// Cholesky factorisation.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
             size_t uploLength);
void zpotrf_(const char* uplo, const int* n, qel::LapackComplex* a, const int* lda, int* info,
             size_t uploLength);

// Hessenberg reduction and its orthogonal factor.
void dgehrd_(const int* n, const int* ilo, const int* ihi, double* a, const int* lda, double* tau,
             double* work, const int* lwork, int* info);
void zgehrd_(const int* n, const int* ilo, const int* ihi, qel::LapackComplex* a, const int* lda,
             qel::LapackComplex* tau, qel::LapackComplex* work, const int* lwork, int* info);
void dorghr_(const int* n, const int* ilo, const int* ihi, double* a, const int* lda,
             const double* tau, double* work, const int* lwork, int* info);
void zunghr_(const int* n, const int* ilo, const int* ihi, qel::LapackComplex* a, const int* lda,
             const qel::LapackComplex* tau, qel::LapackComplex* work, const int* lwork, int* info);

// Balancing.
void dgebal_(const char* job, const int* n, double* a, const int* lda, int* ilo, int* ihi,
             double* scale, int* info, size_t jobLength);
void zgebal_(const char* job, const int* n, qel::LapackComplex* a, const int* lda, int* ilo,
             int* ihi, double* scale, int* info, size_t jobLength);

// BLAS matrix products C = alpha op(A) op(B) + beta C.
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, size_t transaLength,
            size_t transbLength);
void zgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const qel::LapackComplex* alpha, const qel::LapackComplex* a, const int* lda,
            const qel::LapackComplex* b, const int* ldb, const qel::LapackComplex* beta,
            qel::LapackComplex* c, const int* ldc, size_t transaLength, size_t transbLength);

}  // extern "C"
