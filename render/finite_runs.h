// Points whose both coordinates are finite, and the runs of them that
// curves are drawn as (a NaN or infinite coordinate splits a curve).
#pragma once

#include <cmath>
#include <cstdint>

namespace qel {

inline bool Finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// Calls visit(i, j) for each longest stretch [i, j) of the m points whose
// coordinates are all finite, first to last. With allFinite the caller
// knows every point is, and the stretch is the whole.
template <typename Visit>
void ForEachFiniteRun(const double* x, const double* y, int32_t m, Visit visit,
                      bool allFinite = false) {
  for (int32_t i = 0; i < m;) {
    if (!Finite(x[i], y[i])) {
      ++i;
      continue;
    }
    int32_t j = allFinite ? m : i;
    while (j < m && Finite(x[j], y[j])) ++j;
    visit(i, j);
    i = j;
  }
}

}  // namespace qel
