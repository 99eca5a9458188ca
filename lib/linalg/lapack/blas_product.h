// The BLAS product of the "!lapack" library as the core matrix product
// takes it (EngineServices::blasMultiply), and the core services record
// with it for hosts that register the library.
#pragma once

#include <cstdint>

#include "engine/value/engine_services.h"

namespace qel {

// C = alpha A B + beta C on row-major real matrices (A m x n, B n x l, C
// m x l, all sides at least 1, C apart from A and B) by dgemm, which reads
// the row-major planes as their column-major transposes: C' = B' A'.
// Opens the libraries at the first call; false, C untouched, when they
// cannot be opened.
bool BlasMultiplyRealMatrices(int32_t m, int32_t n, int32_t l, double alpha, const double* a,
                              const double* b, double beta, double* c);

// CoreEngineServices() with blasMultiply set.
const EngineServices* LapackEngineServices();

}  // namespace qel
