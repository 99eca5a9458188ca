// The linear-algebra built-ins of the "!QEL" library: one record each, in
// the order that fixes their global record indexes. Hosts join this list
// into their "!QEL" section.
#pragma once

#include <cstddef>

#include "engine/value/library_table_builder.h"
#include "engine/value/table_checks.h"
#include "lib/linalg/factorisation_builtins.h"
#include "lib/linalg/linprog.h"
#include "lib/linalg/lu_factor.h"
#include "lib/linalg/matrix_functions.h"
#include "lib/linalg/riccati.h"
#include "lib/linalg/svd_builtins.h"
#include "lib/linalg/sylvester.h"

namespace qel {

// rank, pinv, orth and null accept up to 65 inputs, which leaves room for
// the named argument tol (a marker and its value) among the positional ones.
inline constexpr uint8_t kNamedTolInputs = 65;

inline constexpr LibraryFunctionRecord kLinalgLibraryRecords[] = {
    // Matrix functions on the complex Schur form.
    FunctionRecordOf("sqrtm", MatrixFunction, 1, 1, 1, 2, 's'),
    FunctionRecordOf("logm", MatrixFunction, 1, 1, 1, 2, 'l'),
    FunctionRecordOf("funm", MatrixFunction, 2, 2, 1, 2, 'f'),
    // Eigenvalues, Schur forms and factorisations.
    FunctionRecordOf("expm", Expm, 1, 1, 1, 1),
    FunctionRecordOf("eig", Eig, 1, 1, 1, 2),
    FunctionRecordOf("balance", Balance, 1, 1, 1, 2),
    FunctionRecordOf("chol", Chol, 1, 1, 1, 1),
    FunctionRecordOf("hess", Hess, 1, 1, 1, 2),
    FunctionRecordOf("qr", Qr, 1, 2, 1, 3),
    FunctionRecordOf("schur", Schur, 1, 2, 1, 2),
    FunctionRecordOf("householder", Householder, 1, 1, 1, 2),
    FunctionRecordOf("householderapply", HouseholderApply, 3, 4, 1, 1),
    // Singular values and norms.
    FunctionRecordOf("svd", Svd, 1, 2, 1, 3),
    FunctionRecordOf("rank", Rank, 1, kNamedTolInputs, 1, 1),
    FunctionRecordOf("cond", Cond, 1, 1, 1, 1),
    FunctionRecordOf("pinv", Pinv, 1, kNamedTolInputs, 1, 1),
    FunctionRecordOf("orth", Orth, 1, kNamedTolInputs, 1, 1),
    FunctionRecordOf("null", Null, 1, kNamedTolInputs, 1, 1),
    FunctionRecordOf("norm", Norm, 1, 2, 1, 1),
    // LU factorisation.
    FunctionRecordOf("lu", Lu, 1, 1, 1, 3),
    // Sylvester and Lyapunov equations.
    FunctionRecordOf("lyap", Lyap, 2, 3, 1, 1),
    FunctionRecordOf("dlyap", Dlyap, 2, 2, 1, 1),
    // Riccati equations.
    FunctionRecordOf("care", Riccati, 3, 5, 1, 3, 'c'),
    FunctionRecordOf("dare", Riccati, 3, 4, 1, 3, 'd'),
    // Linear programming.
    FunctionRecordOf("linprog", Linprog, 3, 5, 1, 1),
};

inline constexpr size_t kLinalgLibraryRecordCount = std::size(kLinalgLibraryRecords);
static_assert(kLinalgLibraryRecordCount == 25);

// Every name appears once.
static_assert(KeysUnique(kLinalgLibraryRecords,
                         [](const LibraryFunctionRecord& r) { return r.name; }));

}  // namespace qel
