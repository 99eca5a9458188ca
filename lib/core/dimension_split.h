// The walk of an operation along one dimension of an array stored in
// storage order (columns fastest, then rows, then dimensions 3, 4, ...):
// reductions, running sums, min and max, cross and dot products.
#pragma once

#include <cstdint>

namespace qel {

// Vectors of `length` elements lying `stride` apart; `outer` blocks of
// stride * length elements. The vector at outer index o and inner index i
// starts at o * stride * length + i.
struct DimensionSplit {
  int64_t outer;
  int64_t stride;
  int64_t length;
};

// The first dimension longer than 1, or 0 when there is none: the working
// dimension when a call gives none.
inline int32_t FirstNonSingletonDimension(int32_t ndims, const int32_t* dims) {
  for (int32_t d = 0; d < ndims; ++d) {
    if (dims[d] > 1) return d;
  }
  return 0;
}

// The layout along the 0-based dimension `dim` (-1: the first dimension
// longer than 1, written back). A dimension at or beyond ndims has length 1
// and every other dimension stored faster than it.
inline DimensionSplit SplitAlongDimension(int32_t ndims, const int32_t* dims, int32_t* dim) {
  if (*dim < 0) *dim = FirstNonSingletonDimension(ndims, dims);
  // Storage position of a dimension: the columns come first, then the rows.
  auto position = [](int32_t d) { return d == 0 ? 1 : d == 1 ? 0 : d; };
  int32_t at = position(*dim);
  DimensionSplit split{1, 1, *dim < ndims ? dims[*dim] : 1};
  for (int32_t d = 0; d < ndims; ++d) {
    int32_t p = position(d);
    int64_t size = dims[d] > 0 ? dims[d] : 0;
    if (p < at) split.stride *= size;
    if (p > at) split.outer *= size;
  }
  return split;
}

}  // namespace qel
