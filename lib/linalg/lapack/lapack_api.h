// The Fortran routines of LAPACK and BLAS that the "!lapack" library calls,
// and nothing else calls. The program does not link them: LAPACK and BLAS
// (and gfortran's run time under them) are opened when a built-in first
// needs them, since resolving their symbols at every start cost more than
// everything else the program does before running code.
//
// Fortran conventions: every argument by address, LP64 (INTEGER is a 32-bit int), arrays column-major, COMPLEX*16 as an
// interleaved (real, imaginary) pair of doubles, LOGICAL as a 32-bit int,
// and after the last argument one hidden size_t length per CHARACTER
// argument, in the order of those arguments (all our option texts are one
// letter long).
#pragma once

#include <cstddef>
#include <iterator>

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
// the number of the argument they refuse; the library defines its own, and
// the program exports it (see CMakeLists.txt) so that the opened libraries
// bind to it rather than to their own, which prints and stops the process.
void xerbla_(const char* name, const int* info, size_t nameLength);

}  // extern "C"

// The routines' prototypes. They give the types of the pointers below and
// are never called by these names, so that nothing refers to LAPACK at link
// time.
namespace qel::fortran {
extern "C" {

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
}  // namespace qel::fortran

namespace qel {

// The routines as resolved in the opened libraries, one pointer each.
struct LapackRoutines {
  decltype(&fortran::dgetrf_) dgetrf_;
  decltype(&fortran::zgetrf_) zgetrf_;
  decltype(&fortran::dgesv_) dgesv_;
  decltype(&fortran::zgesv_) zgesv_;
  decltype(&fortran::dgecon_) dgecon_;
  decltype(&fortran::zgecon_) zgecon_;
  decltype(&fortran::dlange_) dlange_;
  decltype(&fortran::zlange_) zlange_;
  decltype(&fortran::dgelss_) dgelss_;
  decltype(&fortran::zgelss_) zgelss_;
  decltype(&fortran::dgesvd_) dgesvd_;
  decltype(&fortran::zgesvd_) zgesvd_;
  decltype(&fortran::dgeev_) dgeev_;
  decltype(&fortran::zgeev_) zgeev_;
  decltype(&fortran::dgegv_) dgegv_;
  decltype(&fortran::zgegv_) zgegv_;
  decltype(&fortran::dgees_) dgees_;
  decltype(&fortran::zgees_) zgees_;
  decltype(&fortran::dgges_) dgges_;
  decltype(&fortran::zgges_) zgges_;
  decltype(&fortran::dgeqrf_) dgeqrf_;
  decltype(&fortran::zgeqrf_) zgeqrf_;
  decltype(&fortran::dgeqpf_) dgeqpf_;
  decltype(&fortran::zgeqpf_) zgeqpf_;
  decltype(&fortran::dorgqr_) dorgqr_;
  decltype(&fortran::zung2r_) zung2r_;
  decltype(&fortran::dpotrf_) dpotrf_;
  decltype(&fortran::zpotrf_) zpotrf_;
  decltype(&fortran::dgehrd_) dgehrd_;
  decltype(&fortran::zgehrd_) zgehrd_;
  decltype(&fortran::dorghr_) dorghr_;
  decltype(&fortran::zunghr_) zunghr_;
  decltype(&fortran::dgebal_) dgebal_;
  decltype(&fortran::zgebal_) zgebal_;
  decltype(&fortran::dgemm_) dgemm_;
  decltype(&fortran::zgemm_) zgemm_;
};

// Where each routine's pointer goes, and the symbol it is resolved from.
struct LapackSymbol {
  const char* name;
  size_t offset;
};
inline constexpr LapackSymbol kLapackSymbols[] = {
    {"dgetrf_", offsetof(LapackRoutines, dgetrf_)},
    {"zgetrf_", offsetof(LapackRoutines, zgetrf_)},
    {"dgesv_", offsetof(LapackRoutines, dgesv_)},
    {"zgesv_", offsetof(LapackRoutines, zgesv_)},
    {"dgecon_", offsetof(LapackRoutines, dgecon_)},
    {"zgecon_", offsetof(LapackRoutines, zgecon_)},
    {"dlange_", offsetof(LapackRoutines, dlange_)},
    {"zlange_", offsetof(LapackRoutines, zlange_)},
    {"dgelss_", offsetof(LapackRoutines, dgelss_)},
    {"zgelss_", offsetof(LapackRoutines, zgelss_)},
    {"dgesvd_", offsetof(LapackRoutines, dgesvd_)},
    {"zgesvd_", offsetof(LapackRoutines, zgesvd_)},
    {"dgeev_", offsetof(LapackRoutines, dgeev_)},
    {"zgeev_", offsetof(LapackRoutines, zgeev_)},
    {"dgegv_", offsetof(LapackRoutines, dgegv_)},
    {"zgegv_", offsetof(LapackRoutines, zgegv_)},
    {"dgees_", offsetof(LapackRoutines, dgees_)},
    {"zgees_", offsetof(LapackRoutines, zgees_)},
    {"dgges_", offsetof(LapackRoutines, dgges_)},
    {"zgges_", offsetof(LapackRoutines, zgges_)},
    {"dgeqrf_", offsetof(LapackRoutines, dgeqrf_)},
    {"zgeqrf_", offsetof(LapackRoutines, zgeqrf_)},
    {"dgeqpf_", offsetof(LapackRoutines, dgeqpf_)},
    {"zgeqpf_", offsetof(LapackRoutines, zgeqpf_)},
    {"dorgqr_", offsetof(LapackRoutines, dorgqr_)},
    {"zung2r_", offsetof(LapackRoutines, zung2r_)},
    {"dpotrf_", offsetof(LapackRoutines, dpotrf_)},
    {"zpotrf_", offsetof(LapackRoutines, zpotrf_)},
    {"dgehrd_", offsetof(LapackRoutines, dgehrd_)},
    {"zgehrd_", offsetof(LapackRoutines, zgehrd_)},
    {"dorghr_", offsetof(LapackRoutines, dorghr_)},
    {"zunghr_", offsetof(LapackRoutines, zunghr_)},
    {"dgebal_", offsetof(LapackRoutines, dgebal_)},
    {"zgebal_", offsetof(LapackRoutines, zgebal_)},
    {"dgemm_", offsetof(LapackRoutines, dgemm_)},
    {"zgemm_", offsetof(LapackRoutines, zgemm_)},
};

// Every pointer of LapackRoutines has exactly one row.
consteval bool LapackSymbolsCoverRoutines() {
  constexpr size_t count = sizeof(LapackRoutines) / sizeof(void (*)());
  if (std::size(kLapackSymbols) != count) return false;
  bool seen[count] = {};
  for (const LapackSymbol& s : kLapackSymbols) {
    if (s.offset % sizeof(void (*)()) != 0) return false;
    bool& slot = seen[s.offset / sizeof(void (*)())];
    if (slot) return false;
    slot = true;
  }
  return true;
}
static_assert(LapackSymbolsCoverRoutines());

// What opening the libraries gave: the routines, or null, the library that
// could not be opened or lacks a routine, and that routine (null when the
// library itself failed).
struct LapackLoad {
  const LapackRoutines* routines = nullptr;
  const char* library = nullptr;
  const char* routine = nullptr;
};

// Opens the LAPACK and BLAS libraries at these paths (names searched as the
// dynamic loader does; one library may hold both) and resolves every
// routine into *out. The libraries stay open for the life of the process; on
// a failure they are closed again and *out is left unusable.
LapackLoad OpenLapack(const char* lapackPath, const char* blasPath, LapackRoutines* out);
// The program's libraries, opened at the first call (safe from any thread)
// and never retried after a failure.
const LapackLoad& LoadLapack();
// The routines after LoadLapack succeeded; built-ins reach them through
// RequireLapack (lapack_frame.h) before their first call.
inline const LapackRoutines& LoadedLapack() { return *LoadLapack().routines; }

// Forwarders with the routines' own names, so that a built-in calls them as
// it would the linked routines.
template <typename... Args>
inline auto dgetrf_(Args... args) {
  return LoadedLapack().dgetrf_(args...);
}
template <typename... Args>
inline auto zgetrf_(Args... args) {
  return LoadedLapack().zgetrf_(args...);
}
template <typename... Args>
inline auto dgesv_(Args... args) {
  return LoadedLapack().dgesv_(args...);
}
template <typename... Args>
inline auto zgesv_(Args... args) {
  return LoadedLapack().zgesv_(args...);
}
template <typename... Args>
inline auto dgecon_(Args... args) {
  return LoadedLapack().dgecon_(args...);
}
template <typename... Args>
inline auto zgecon_(Args... args) {
  return LoadedLapack().zgecon_(args...);
}
template <typename... Args>
inline auto dlange_(Args... args) {
  return LoadedLapack().dlange_(args...);
}
template <typename... Args>
inline auto zlange_(Args... args) {
  return LoadedLapack().zlange_(args...);
}
template <typename... Args>
inline auto dgelss_(Args... args) {
  return LoadedLapack().dgelss_(args...);
}
template <typename... Args>
inline auto zgelss_(Args... args) {
  return LoadedLapack().zgelss_(args...);
}
template <typename... Args>
inline auto dgesvd_(Args... args) {
  return LoadedLapack().dgesvd_(args...);
}
template <typename... Args>
inline auto zgesvd_(Args... args) {
  return LoadedLapack().zgesvd_(args...);
}
template <typename... Args>
inline auto dgeev_(Args... args) {
  return LoadedLapack().dgeev_(args...);
}
template <typename... Args>
inline auto zgeev_(Args... args) {
  return LoadedLapack().zgeev_(args...);
}
template <typename... Args>
inline auto dgegv_(Args... args) {
  return LoadedLapack().dgegv_(args...);
}
template <typename... Args>
inline auto zgegv_(Args... args) {
  return LoadedLapack().zgegv_(args...);
}
template <typename... Args>
inline auto dgees_(Args... args) {
  return LoadedLapack().dgees_(args...);
}
template <typename... Args>
inline auto zgees_(Args... args) {
  return LoadedLapack().zgees_(args...);
}
template <typename... Args>
inline auto dgges_(Args... args) {
  return LoadedLapack().dgges_(args...);
}
template <typename... Args>
inline auto zgges_(Args... args) {
  return LoadedLapack().zgges_(args...);
}
template <typename... Args>
inline auto dgeqrf_(Args... args) {
  return LoadedLapack().dgeqrf_(args...);
}
template <typename... Args>
inline auto zgeqrf_(Args... args) {
  return LoadedLapack().zgeqrf_(args...);
}
template <typename... Args>
inline auto dgeqpf_(Args... args) {
  return LoadedLapack().dgeqpf_(args...);
}
template <typename... Args>
inline auto zgeqpf_(Args... args) {
  return LoadedLapack().zgeqpf_(args...);
}
template <typename... Args>
inline auto dorgqr_(Args... args) {
  return LoadedLapack().dorgqr_(args...);
}
template <typename... Args>
inline auto zung2r_(Args... args) {
  return LoadedLapack().zung2r_(args...);
}
template <typename... Args>
inline auto dpotrf_(Args... args) {
  return LoadedLapack().dpotrf_(args...);
}
template <typename... Args>
inline auto zpotrf_(Args... args) {
  return LoadedLapack().zpotrf_(args...);
}
template <typename... Args>
inline auto dgehrd_(Args... args) {
  return LoadedLapack().dgehrd_(args...);
}
template <typename... Args>
inline auto zgehrd_(Args... args) {
  return LoadedLapack().zgehrd_(args...);
}
template <typename... Args>
inline auto dorghr_(Args... args) {
  return LoadedLapack().dorghr_(args...);
}
template <typename... Args>
inline auto zunghr_(Args... args) {
  return LoadedLapack().zunghr_(args...);
}
template <typename... Args>
inline auto dgebal_(Args... args) {
  return LoadedLapack().dgebal_(args...);
}
template <typename... Args>
inline auto zgebal_(Args... args) {
  return LoadedLapack().zgebal_(args...);
}
template <typename... Args>
inline auto dgemm_(Args... args) {
  return LoadedLapack().dgemm_(args...);
}
template <typename... Args>
inline auto zgemm_(Args... args) {
  return LoadedLapack().zgemm_(args...);
}

}  // namespace qel
