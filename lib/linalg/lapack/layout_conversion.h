// Conversions between the engine's matrices (row by row, a complex matrix as
// its real plane followed by its imaginary plane) and the work layout of
// LAPACK (column by column with a leading dimension ld, complex elements as
// interleaved pairs). r x c is always the engine shape; element (i, j) of a
// work array is at i + j * ld. A real row-major plane read column-major with
// the dimensions swapped is its transpose, which the transposed copies use.
#pragma once

#include <cstdint>

#include "lib/linalg/lapack/lapack_api.h"

namespace qel::lapack {

// w[i + j*ld] = a[i*c + j].
void RowMajorToColumnMajor(const double* a, int32_t r, int32_t c, double* w, int32_t ld);
// w[i + j*ld] = (re, im)[i*c + j]; im null gives zero imaginary parts.
void PlanarToInterleavedColumnMajor(const double* re, const double* im, int32_t r, int32_t c,
                                    LapackComplex* w, int32_t ld);
// The c x r transpose: w[j + i*ld] = a[i*c + j].
void TransposeCopy(const double* a, int32_t r, int32_t c, double* w, int32_t ld);
// The c x r transpose of a complex matrix (im may be null), conjugated when
// asked: w[j + i*ld] = (re, +-im)[i*c + j].
void ComplexTransposeCopy(const double* re, const double* im, int32_t r, int32_t c,
                          LapackComplex* w, int32_t ld, bool conjugate);
// How a solver takes an engine matrix: as it is, as its plain transpose, or
// as its conjugate transpose (a real plane's is its plain transpose).
enum class Orientation { kAsIs, kTransposed, kConjugateTransposed };

// The r x c matrix into the work array in that orientation (r x c as it
// is, c x r transposed): RowMajorToColumnMajor or TransposeCopy, and their
// complex forms (im may be null).
void ToWorkLayout(const double* a, int32_t r, int32_t c, Orientation o, double* w, int32_t ld);
void ToWorkLayout(const double* re, const double* im, int32_t r, int32_t c, Orientation o,
                  LapackComplex* w, int32_t ld);

// n x n identities with ld = n.
void SetIdentity(double* w, int32_t n);
void SetIdentity(LapackComplex* w, int32_t n);

// a[i*c + j] = w[i + j*ld].
void ColumnMajorToRowMajor(const double* w, int32_t ld, int32_t r, int32_t c, double* a);
// (re, im)[i*c + j] = w[i + j*ld]; im null keeps the real parts only.
void InterleavedColumnMajorToPlanar(const LapackComplex* w, int32_t ld, int32_t r, int32_t c,
                                    double* re, double* im);
// From a work array holding the c x r transpose: a[i*c + j] = w[j + i*ld].
void TransposeBack(const double* w, int32_t ld, int32_t r, int32_t c, double* a);
// The same for complex arrays (im may be null), conjugated when asked.
void ComplexTransposeBack(const LapackComplex* w, int32_t ld, int32_t r, int32_t c, double* re,
                          double* im, bool conjugate);
// The r x c matrix back from a work array that holds it in that
// orientation: the reverse of ToWorkLayout (im null keeps the real parts).
void FromWorkLayout(const double* w, int32_t ld, Orientation o, int32_t r, int32_t c, double* a);
void FromWorkLayout(const LapackComplex* w, int32_t ld, Orientation o, int32_t r, int32_t c,
                    double* re, double* im);

// An r x c plane of zeros with v[i] at (i, i) for i < min(r, c); the complex
// form writes both planes from k interleaved values.
void DiagonalFromVector(const double* v, int32_t r, int32_t c, double* a);
void DiagonalFromVector(const LapackComplex* v, int32_t r, int32_t c, double* re, double* im);
// The part on and above (upper) or on and below (lower) the diagonal of the
// r x c work array, zeros elsewhere; im null keeps the real parts only.
void UpperTriangle(const double* w, int32_t ld, int32_t r, int32_t c, double* a);
void UpperTriangle(const LapackComplex* w, int32_t ld, int32_t r, int32_t c, double* re,
                   double* im);
void LowerTriangle(const double* w, int32_t ld, int32_t r, int32_t c, double* a);
void LowerTriangle(const LapackComplex* w, int32_t ld, int32_t r, int32_t c, double* re,
                   double* im);
// The n x n strict lower triangle of the work array (ld n) with a unit
// diagonal, zeros above it; row i goes to row perm[i] (0-based) of the
// destination, or stays row i when perm is null.
void UnitLowerTriangle(const double* w, int32_t n, const int32_t* perm, double* a);
void UnitLowerTriangle(const LapackComplex* w, int32_t n, const int32_t* perm, double* re,
                       double* im);
// Every element of a plane of `count` elements becomes +Inf.
void FillWithInf(double* a, int64_t count);

// The complex eigenvectors of a real problem: v is the real n x n matrix
// (ld = n) in which a conjugate pair occupies two columns and wi the
// imaginary parts of the eigenvalues. Taken from left to right, a column j
// whose wi is non-zero (NaN counts as zero) and that has a column after it
// starts a pair: result j = v_j + i v_(j+1), result j+1 = v_j - i v_(j+1).
// Every other column is real. Writes n x n planes.
void UnpackRealEigenvectors(const double* v, const double* wi, int32_t n, double* re,
                            double* im);

// Row permutation of an LU factorisation from LAPACK's 1-based pivots:
// perm[r] is the input row that ends in row r.
void PermutationFromPivots(const int* ipiv, int32_t n, int32_t* perm);

}  // namespace qel::lapack
