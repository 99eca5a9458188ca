// The BLAS product of the "!lapack" library for the core matrix product.
#include "lib/linalg/lapack/blas_product.h"

#include "lib/core/core_handlers.h"
#include "lib/linalg/lapack/lapack_api.h"

namespace qel {

bool BlasMultiplyRealMatrices(int32_t m, int32_t n, int32_t l, double alpha, const double* a,
                              const double* b, double beta, double* c) {
  if (LoadLapack().routines == nullptr) return false;
  // Column-major: C' (l x m) = B' (l x n) A' (n x m), each plane as it lies.
  const int rows = l;
  const int cols = m;
  const int inner = n;
  dgemm_("N", "N", &rows, &cols, &inner, &alpha, b, &rows, a, &inner, &beta, c, &rows,
         kOptionLength, kOptionLength);
  return true;
}

const EngineServices* LapackEngineServices() {
  // Made once from the core record, which never changes.
  static const EngineServices kServices = [] {
    EngineServices s = *CoreEngineServices();
    s.blasMultiply = BlasMultiplyRealMatrices;
    return s;
  }();
  return &kServices;
}

}  // namespace qel
