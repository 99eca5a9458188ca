// The "!lapack" library table: 21 linear-algebra built-ins on LAPACK and
// BLAS. A host registers it in front of its other tables, so that these
// names shadow the engine's own routines. Compiled code calls a library
// function by its position over all registered tables: the order is fixed.
#pragma once

#include <cstddef>

#include "engine/value/library_table_builder.h"
#include "lib/linalg/lapack/eigenvalue_builtins.h"
#include "lib/linalg/lapack/factorisations.h"
#include "lib/linalg/lapack/linear_systems.h"
#include "lib/linalg/lapack/matrix_function_builtins.h"
#include "lib/linalg/lapack/singular_value_builtins.h"

namespace qel {

inline constexpr LibraryFunctionRecord kLapackLibraryRecords[] = {
    SectionRecord("!lapack"),
    FunctionRecordOf("balance", LapackBalance, 1, 1, 1, 2),      // [T, B] = balance(A)
    FunctionRecordOf("chol", LapackChol, 1, 1, 1, 1),            // R' R = A
    FunctionRecordOf("cond", LapackCondRank, 1, 1, 1, 1, 'c'),   // s1 / sk
    FunctionRecordOf("det", LapackDet, 1, 1, 1, 1),              // from the LU factors
    FunctionRecordOf("eig", LapackEig, 1, 2, 1, 2),              // standard and generalised
    FunctionRecordOf("hess", LapackHess, 1, 1, 1, 2),            // [P, H] = hess(A)
    FunctionRecordOf("inv", LapackInv, 1, 1, 1, 1),              // singular: all +Inf
    FunctionRecordOf("logm", LapackMatrixFunction, 1, 1, 1, 2, 'l'),  // [F, est]
    FunctionRecordOf("lu", LapackLu, 1, 1, 1, 3),                // [L, U, P] = lu(A)
    FunctionRecordOf("mldivide", LapackMldivide, 2, 2, 1, 1),    // A \ B by name
    FunctionRecordOf("mrdivide", LapackMrdivide, 2, 2, 1, 1),    // B / A by name
    FunctionRecordOf("orth", LapackOrth, 1, 1, 1, 1),            // basis of the range
    FunctionRecordOf("null", LapackNull, 1, 1, 1, 1),            // basis of the null space
    FunctionRecordOf("pinv", LapackPinv, 1, kLibraryNamedArgs, 1, 1),  // [tol]; divisions' fallback
    FunctionRecordOf("qr", LapackQr, 1, 2, 1, 3),                // [Q, R, E] = qr(A [, 0])
    FunctionRecordOf("qz", LapackQz, 2, 2, 1, 4),                // [AA, BB, Q, Z] = qz(A, B)
    FunctionRecordOf("rank", LapackCondRank, 1, kLibraryNamedArgs, 1, 1, 'r'),  // rank(A [, tol])
    FunctionRecordOf("rcond", LapackRcond, 1, 1, 1, 1),          // 1-norm estimate
    FunctionRecordOf("schur", LapackSchur, 1, 1, 1, 2),          // [U, T] = schur(A)
    FunctionRecordOf("sqrtm", LapackMatrixFunction, 1, 1, 1, 2, 's'),  // [F, est]
    FunctionRecordOf("svd", LapackSvd, 1, 2, 1, 3),              // [U, S, V] = svd(A [, 0])
    LibraryFunctionRecord{},                                     // ends the table
};

// The section header, the 21 built-ins and the terminator.
inline constexpr size_t kLapackFunctionCount = 21;
static_assert(std::size(kLapackLibraryRecords) == kLapackFunctionCount + 2);

// Only the first record opens a section and only the last ends the table;
// every built-in name appears once.
consteval bool LapackRecordsWellFormed() {
  constexpr size_t last = std::size(kLapackLibraryRecords) - 1;
  if (kLapackLibraryRecords[0].name[0] != '!' || kLapackLibraryRecords[last].name[0] != '\0') {
    return false;
  }
  for (size_t i = 1; i < last; ++i) {
    const char* a = kLapackLibraryRecords[i].name;
    if (a[0] == '\0' || a[0] == '!' || a[0] == '@' || a[0] == '+') return false;
    for (size_t j = i + 1; j < last; ++j) {
      const char* b = kLapackLibraryRecords[j].name;
      size_t k = 0;
      while (a[k] != '\0' && a[k] == b[k]) ++k;
      if (a[k] == b[k]) return false;
    }
  }
  return true;
}
static_assert(LapackRecordsWellFormed());

}  // namespace qel
