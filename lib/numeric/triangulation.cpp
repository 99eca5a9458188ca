// delaunayn, delaunay, voronoin, voronoi, tsearchn, tsearch, griddatan and
// griddata. Points are rows of a double matrix; a triangulation is a matrix
// of 1-based point indices, one simplex per row.
#include "lib/numeric/triangulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/dense_elimination.h"
#include "lib/core/matrix_args.h"
#include "lib/core/sorting.h"
#include "lib/linalg/scratch_space.h"
#include "lib/linalg/singular_values.h"
#include "lib/numeric/interpolation.h"

namespace qel {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Singular values kept in a circumcentre: those above d d s1 times this
// (5000 machine epsilons).
constexpr double kCircumsphereTolerance = 1.110223e-12;
// A point belongs to a simplex when each barycentric coordinate lies in
// [-tol, 1 + tol]: rounding must not put a vertex or a point on a shared
// face outside every simplex.
constexpr double kBarycentricTolerance = 1e-10;
// The enclosing simplex reaches this many extents below the points.
constexpr double kEnclosingReach = 100000;

// Bytes per simplex of triangulation scratch: centre, squared radius,
// vertex list and one face.
int64_t SimplexBytes(int32_t d) { return 16 * int64_t{d} + 12; }

bool AllFinite(const double* a, int64_t n) {
  for (int64_t k = 0; k < n; ++k) {
    if (!std::isfinite(a[k])) return false;
  }
  return true;
}

// The face of a vertex list without its vertex `skip`, into face (d entries).
void FaceWithout(const int32_t* simplex, int32_t d, int32_t skip, int32_t* face) {
  int32_t k = 0;
  for (int32_t j = 0; j <= d; ++j) {
    if (j != skip) face[k++] = simplex[j];
  }
}

}  // namespace

int64_t CircumsphereWorkDoubles(int32_t d) {
  const int64_t rows = int64_t{d} * (d + 1) / 2;
  return rows * d + rows + d + int64_t{d} * d + 3 * int64_t{d};
}

void Circumsphere(const double* points, int32_t d, const int32_t* vertices, double* work,
                  double* centre, double* radius2) {
  const int32_t rows = d * (d + 1) / 2;
  double* a = work;
  double* b = a + int64_t{rows} * d;
  double* s = b + rows;
  double* v = s + d;
  double* svdWork = v + int64_t{d} * d;
  double* utb = svdWork + 2 * int64_t{d};
  // One bisector equation per pair of vertices.
  int32_t row = 0;
  for (int32_t j = 0; j <= d; ++j) {
    const double* pj = points + int64_t{vertices[j]} * d;
    for (int32_t k = j + 1; k <= d; ++k) {
      const double* pk = points + int64_t{vertices[k]} * d;
      double rhs = 0;
      for (int32_t r = 0; r < d; ++r) {
        const double diff = pj[r] - pk[r];
        a[int64_t{row} * d + r] = diff;
        rhs += (pj[r] + pk[r]) * diff;
      }
      b[row++] = rhs / 2;
    }
  }
  // A non-converged decomposition still gives usable sorted values.
  (void)ComputeSingularValues(a, rows, d, s, v, svdWork);
  int32_t kept = 0;
  const double floor = static_cast<double>(d) * d * s[0] * kCircumsphereTolerance;
  while (kept < d && s[kept] > floor) ++kept;
  for (int32_t k = 0; k < kept; ++k) {
    double sum = 0;
    for (int32_t i = 0; i < rows; ++i) sum += a[int64_t{i} * d + k] * b[i];
    utb[k] = sum / s[k];
  }
  const double* p0 = points + int64_t{vertices[0]} * d;
  double r2 = 0;
  for (int32_t j = 0; j < d; ++j) {
    double c = 0;
    for (int32_t k = 0; k < kept; ++k) c += v[int64_t{j} * d + k] * utb[k];
    centre[j] = c;
    r2 += (c - p0[j]) * (c - p0[j]);
  }
  *radius2 = r2;
}

int TriangulatePoints(double* points, int32_t m, int32_t d, Cell* scratch, int64_t bytes,
                      EngineContext* ctx, uint8_t* hull, Triangulation* out) {
  out->vertices = nullptr;
  out->count = 0;
  if (d < 1 || d > kMaxDims) return kBadDim;
  const int32_t width = d + 1;
  const int64_t workDoubles = CircumsphereWorkDoubles(d);
  const int64_t capacity64 = (bytes - 8 * workDoubles) / SimplexBytes(d);
  if (capacity64 < int64_t{m} + d) return kDataOverflow;
  const int32_t capacity = static_cast<int32_t>(std::min<int64_t>(capacity64, INT32_MAX / width));
  double* work = reinterpret_cast<double*>(scratch);
  double* centres = work + workDoubles;
  double* radii = centres + int64_t{capacity} * d;
  int32_t* faces = reinterpret_cast<int32_t*>(radii + capacity);
  // The vertex lists lie at the far end, so that a result pushed at the
  // start of the free space does not reach them.
  int32_t* simplices = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(scratch) + bytes) -
                       int64_t{capacity} * width;

  // The enclosing simplex: a corner far below the points and d vertices far
  // out along the axes. A coordinate without extent borrows the largest one.
  double largest = 0;
  for (int32_t r = 0; r < d; ++r) {
    double lo = kInf;
    double hi = -kInf;
    for (int32_t i = 0; i < m; ++i) {
      lo = std::min(lo, points[int64_t{i} * d + r]);
      hi = std::max(hi, points[int64_t{i} * d + r]);
    }
    largest = std::max(largest, hi - lo);
  }
  if (!(largest > 0)) largest = 1;
  for (int32_t r = 0; r < d; ++r) {
    double lo = kInf;
    double hi = -kInf;
    for (int32_t i = 0; i < m; ++i) {
      lo = std::min(lo, points[int64_t{i} * d + r]);
      hi = std::max(hi, points[int64_t{i} * d + r]);
    }
    const double extent = hi - lo > 0 ? hi - lo : largest;
    const double low = lo - kEnclosingReach * extent;
    const double high = hi + 3 * (hi - low);
    for (int32_t k = 0; k <= d; ++k) {
      double value = low;
      if (k == r) value += d * (high - low);
      points[int64_t{m + k} * d + r] = value;
    }
    centres[r] = (low + high) / 2;
  }
  for (int32_t k = 0; k <= d; ++k) simplices[k] = m + k;
  radii[0] = kInf;
  int32_t count = 1;
  // Each insertion scans every simplex: the host is polled by that work,
  // so that small triangulations in a loop ask it next to never.
  KernelAbortCheck abort{.ctx = ctx};
  KernelAbortCheck* check = ctx != nullptr ? &abort : nullptr;

  for (int32_t i = 0; i < m; ++i) {
    if (KernelStopped(check, 4 * int64_t{count} * width)) return kHalted;
    const double* p = points + int64_t{i} * d;
    // Simplices whose circumsphere holds the point (NaN counts as inside)
    // are marked by complementing their first vertex; a point equal to a
    // vertex of one of them is a duplicate and changes nothing.
    bool duplicate = false;
    for (int32_t s = 0; s < count; ++s) {
      const double* c = centres + int64_t{s} * d;
      double dist = 0;
      for (int32_t r = 0; r < d; ++r) dist += (c[r] - p[r]) * (c[r] - p[r]);
      if (dist >= radii[s]) continue;
      int32_t* vs = simplices + int64_t{s} * width;
      for (int32_t j = 0; j <= d && !duplicate; ++j) {
        if (vs[j] < m && vs[j] != i &&
            std::memcmp(points + int64_t{vs[j]} * d, p, sizeof(double) * static_cast<size_t>(d)) == 0) {
          duplicate = true;
        }
      }
      vs[0] = ~vs[0];
    }
    // The faces of the removed simplices: a face met twice is interior.
    int32_t faceCount = 0;
    int32_t face[kMaxDims + 1];
    int32_t kept = 0;
    for (int32_t s = 0; s < count; ++s) {
      int32_t* vs = simplices + int64_t{s} * width;
      if (vs[0] < 0) {
        vs[0] = ~vs[0];
        if (!duplicate) {
          for (int32_t skip = 0; skip <= d; ++skip) {
            FaceWithout(vs, d, skip, face);
            int32_t f = 0;
            for (; f < faceCount; ++f) {
              if (std::memcmp(faces + int64_t{f} * d, face, sizeof(int32_t) * static_cast<size_t>(d)) == 0) break;
            }
            if (f < faceCount) {
              std::memmove(faces + int64_t{f} * d, faces + int64_t{f + 1} * d,
                           sizeof(int32_t) * static_cast<size_t>(faceCount - f - 1) * d);
              --faceCount;
            } else {
              if (faceCount == capacity) return kDataOverflow;
              std::memcpy(faces + int64_t{faceCount} * d, face, sizeof(int32_t) * static_cast<size_t>(d));
              ++faceCount;
            }
          }
          continue;
        }
      }
      if (kept != s) {
        std::memcpy(simplices + int64_t{kept} * width, vs, sizeof(int32_t) * static_cast<size_t>(width));
        std::memcpy(centres + int64_t{kept} * d, centres + int64_t{s} * d, sizeof(double) * static_cast<size_t>(d));
        radii[kept] = radii[s];
      }
      ++kept;
    }
    count = kept;
    // The hole is filled from the new point.
    for (int32_t f = 0; f < faceCount; ++f) {
      if (count == capacity) return kDataOverflow;
      int32_t* vs = simplices + int64_t{count} * width;
      std::memcpy(vs, faces + int64_t{f} * d, sizeof(int32_t) * static_cast<size_t>(d));
      vs[d] = i;
      Circumsphere(points, d, vs, work, centres + int64_t{count} * d, radii + count);
      ++count;
    }
  }

  // Simplices touching the enclosing simplex are dropped; their real
  // vertices lie on the hull.
  int32_t kept = 0;
  for (int32_t s = 0; s < count; ++s) {
    const int32_t* vs = simplices + int64_t{s} * width;
    bool outer = false;
    for (int32_t j = 0; j <= d; ++j) outer = outer || vs[j] >= m;
    if (outer) {
      if (hull != nullptr) {
        for (int32_t j = 0; j <= d; ++j) {
          if (vs[j] < m) hull[vs[j]] = 1;
        }
      }
      continue;
    }
    if (kept != s) {
      std::memmove(simplices + int64_t{kept} * width, vs, sizeof(int32_t) * static_cast<size_t>(width));
    }
    ++kept;
  }
  out->vertices = simplices;
  out->count = kept;
  return kOk;
}

namespace {

// Pushes the triangulation of the rows of the real matrix at `depth` (and,
// before it, the hull flags as an m x 1 logical column): T on top. 46 for
// another value, 34 above 16 columns, 107 for NaN or Inf points; 3, 501,
// and then nothing is pushed.
[[nodiscard]] int PushDelaunay(EngineContext* ctx, int32_t depth, bool withHull) {
  MatrixArg x;
  if (ReadRealMatrix(ctx, depth, &x) != kOk) return kWrongTypeRetry;
  const int32_t m = x.rows;
  const int32_t d = x.cols;
  if (d > kMaxDims) return kBadDim;
  if (!AllFinite(x.re, int64_t{m} * d)) return kBadArg;
  const bool empty = m == 0 || d == 0;
  double* points = nullptr;
  if (int rc = PushNewMatrix(ctx, empty ? 0 : m + d + 1, d, &points, nullptr); rc != kOk) return rc;
  int32_t pushed = 1;
  auto fail = [&](int rc) {
    DropValues(ctx, 0, pushed);
    return rc;
  };
  if (!empty) std::memcpy(points, x.re, sizeof(double) * static_cast<size_t>(m) * d);
  uint8_t* hull = nullptr;
  if (withHull) {
    const int32_t dims[2] = {m, 1};
    if (int rc = PushLogicalArray(ctx, 2, dims, &hull); rc != kOk) return fail(rc);
    ++pushed;
    if (m > 0) std::memset(hull, 0, static_cast<size_t>(m));
  }
  Triangulation t;
  if (!empty) {
    int32_t bytes = 0;
    Cell* free = nullptr;
    GetFreeDataSpace(ctx, &bytes, &free);
    if (int rc = TriangulatePoints(points, m, d, free, bytes, ctx, hull, &t); rc != kOk) {
      return fail(rc);
    }
  }
  double* out = nullptr;
  if (int rc = PushNewMatrix(ctx, t.count, d + 1, &out, nullptr); rc != kOk) return fail(rc);
  const int64_t cells = int64_t{t.count} * (d + 1);
  for (int64_t k = 0; k < cells; ++k) out[k] = t.vertices[k] + 1.0;
  DropValues(ctx, pushed, 1);
  return kOk;
}

// Pushes the m x 2 matrix [x(:) y(:)] of the double arrays at depths dx and
// dy (real parts). 46; 20 when the counts differ; 3.
[[nodiscard]] int PushPointPairs(EngineContext* ctx, int32_t dx, int32_t dy) {
  DoubleArrayView x;
  DoubleArrayView y;
  if (ViewDoubleArrayArg(ctx, dx, &x) != kOk || ViewDoubleArrayArg(ctx, dy, &y) != kOk) {
    return kWrongTypeRetry;
  }
  if (x.im != nullptr || y.im != nullptr) return kWrongTypeRetry;
  if (x.count != y.count) return kIncompSize;
  double* p = nullptr;
  if (int rc = PushNewMatrix(ctx, x.count, 2, &p, nullptr); rc != kOk) return rc;
  for (int32_t k = 0; k < x.count; ++k) {
    p[2 * k] = x.re[k];
    p[2 * k + 1] = y.re[k];
  }
  return kOk;
}

// The points, the triangulation and the queries of a point location.
struct LocationInput {
  const double* points;
  int32_t m;
  int32_t d;
  const double* simplices;  // nt x (d + 1) 1-based indices
  int32_t nt;
  const double* queries;    // q x d
  int32_t q;
};

// Calls found(query, simplex row, barycentric coordinates) for each query
// point inside some simplex, the first in T's order. Scratch comes from the
// far end of the free space. 29 for an index outside 1 .. m; 3; kHalted
// when the host asks to stop (every simplex is tried against every query
// not yet located: the host is polled by that work).
template <typename Found>
[[nodiscard]] int LocatePoints(EngineContext* ctx, const LocationInput& in, Found&& found) {
  const int32_t n = in.d + 1;
  const int64_t nn = int64_t{n} * n;
  double* work = nullptr;
  const int64_t flagCells = (int64_t{in.q} + 7) / 8;
  if (int rc = ReserveScratchDoubles(ctx, 2 * nn + 2 * n + n + flagCells, &work); rc != kOk) return rc;
  double* a = work;
  double* inverse = a + nn;
  double* point = inverse + nn;
  double* beta = point + n;
  int32_t* pivots = reinterpret_cast<int32_t*>(beta + n);
  uint8_t* located = reinterpret_cast<uint8_t*>(pivots + n + (n % 2));
  std::memset(located, 0, static_cast<size_t>(in.q));
  int32_t left = in.q;
  KernelAbortCheck abort{.ctx = ctx};
  for (int32_t s = 0; s < in.nt && left > 0; ++s) {
    if (abort.Stop(int64_t{in.q} + (int64_t{left} + n) * nn)) return kHalted;
    const double* row = in.simplices + int64_t{s} * n;
    for (int32_t j = 0; j < n; ++j) {
      const double v = row[j];
      if (!(v >= 1 && v <= in.m && v == std::floor(v))) return kIndexOutOfRange;
      const double* p = in.points + (static_cast<int64_t>(v) - 1) * in.d;
      for (int32_t r = 0; r < in.d; ++r) a[int64_t{r} * n + j] = p[r];
      a[int64_t{in.d} * n + j] = 1;
    }
    std::fill(inverse, inverse + nn, 0.0);
    for (int32_t j = 0; j < n; ++j) inverse[int64_t{j} * n + j] = 1;
    SolveLeftDivisionReal(a, inverse, n, n, pivots, false);
    for (int32_t k = 0; k < in.q; ++k) {
      if (located[k] != 0) continue;
      const double* x = in.queries + int64_t{k} * in.d;
      for (int32_t r = 0; r < in.d; ++r) point[r] = x[r];
      point[in.d] = 1;
      bool inside = true;
      for (int32_t j = 0; j < n && inside; ++j) {
        double sum = 0;
        for (int32_t r = 0; r < n; ++r) sum += inverse[int64_t{j} * n + r] * point[r];
        beta[j] = sum;
        inside = sum >= -kBarycentricTolerance && sum <= 1 + kBarycentricTolerance;
      }
      if (!inside) continue;
      located[k] = 1;
      --left;
      found(k, s, beta);
    }
  }
  return kOk;
}

// The method of griddata: linear (true) or nearest.
[[nodiscard]] int ReadGridMethod(EngineContext* ctx, int32_t depth, bool* linear) {
  uint16_t unit = 0;
  if (ReadFirstUnitOfText(ctx, depth, &unit) != kOk) return kWrongTypeRetry;
  if (unit == 0 || unit == 'l' || unit == '1') {
    *linear = true;
  } else if (unit == 'n' || unit == '0') {
    *linear = false;
  } else {
    return kUnknownOpt;
  }
  return kOk;
}

// Interpolates z (m values, zi null when real) at the queries into the
// result (q values, NaN outside), the triangulation given.
[[nodiscard]] int InterpolateScattered(EngineContext* ctx, const LocationInput& in,
                                       const double* zr, const double* zi, bool linear,
                                       double* outRe, double* outIm) {
  for (int32_t k = 0; k < in.q; ++k) {
    outRe[k] = kNaN;
    if (outIm != nullptr) outIm[k] = 0;
  }
  const int32_t n = in.d + 1;
  return LocatePoints(ctx, in, [&](int32_t k, int32_t s, const double* beta) {
    const double* row = in.simplices + int64_t{s} * n;
    if (linear) {
      double sr = 0;
      double si = 0;
      for (int32_t j = 0; j < n; ++j) {
        const int64_t v = static_cast<int64_t>(row[j]) - 1;
        sr += beta[j] * zr[v];
        if (zi != nullptr) si += beta[j] * zi[v];
      }
      outRe[k] = sr;
      if (outIm != nullptr) outIm[k] = si;
      return;
    }
    int32_t best = 0;
    for (int32_t j = 1; j < n; ++j) {
      if (beta[j] > beta[best]) best = j;
    }
    const int64_t v = static_cast<int64_t>(row[best]) - 1;
    outRe[k] = zr[v];
    if (outIm != nullptr) outIm[k] = zi != nullptr ? zi[v] : 0;
  });
}

// [V, C] of the points at `depth`, with the cells ordered by angle when
// asked (two-dimensional points). Replaces nothing: V (and C below it) are
// pushed above the points.
[[nodiscard]] int PushVoronoi(EngineContext* ctx, int32_t depth, int32_t nargout, bool byAngle) {
  if (int rc = PushDelaunay(ctx, depth, true); rc != kOk) return rc;
  int32_t pushed = 2;
  auto fail = [&](int rc) {
    DropValues(ctx, 0, pushed);
    return rc;
  };
  MatrixArg x;
  MatrixArg t;
  if (ReadRealMatrix(ctx, depth + 2, &x) != kOk || ReadRealMatrix(ctx, 0, &t) != kOk) {
    return fail(kWrongTypeRetry);
  }
  const int32_t m = x.rows;
  const int32_t d = x.cols;
  const int32_t nt = t.rows;
  const int32_t n = d + 1;
  double* v = nullptr;
  if (int rc = PushNewMatrix(ctx, nt + 1, d, &v, nullptr); rc != kOk) return fail(rc);
  ++pushed;
  for (int32_t r = 0; r < d; ++r) v[r] = kInf;
  if (nt > 0) {
    double* work = nullptr;
    if (int rc = ReserveScratchDoubles(ctx, CircumsphereWorkDoubles(d) + n, &work); rc != kOk) {
      return fail(rc);
    }
    int32_t* vertices = reinterpret_cast<int32_t*>(work + CircumsphereWorkDoubles(d));
    for (int32_t s = 0; s < nt; ++s) {
      for (int32_t j = 0; j < n; ++j) vertices[j] = static_cast<int32_t>(t.re[int64_t{s} * n + j]) - 1;
      double r2 = 0;
      Circumsphere(x.re, d, vertices, work, v + int64_t{s + 1} * d, &r2);
    }
  }
  if (nargout < 2) {
    DropValues(ctx, 1, 2);
    return kOk;
  }
  const uint8_t* hull = nullptr;
  {
    ArrayPlanes h;
    if (!ReadArrayPlanesAt(ctx, 2, &h)) return fail(kWrongTypeRetry);
    hull = h.re;
  }
  // The simplices of each point, in T's order: a count per point, running
  // sums, one pass over T. The lists lie at the far end of the free space,
  // which must also hold every cell row pushed below them.
  int64_t hullCount = 0;
  for (int32_t i = 0; i < m; ++i) hullCount += hull[i] != 0 ? 1 : 0;
  const int64_t entries = int64_t{nt} * n;
  const int64_t listCells = (2 * int64_t{m} + 1 + entries + 1) / 2;
  // The angles of one cell when they order it: at most every entry and
  // the vertex at infinity.
  const int64_t angleCells = byAngle ? entries + 1 : 0;
  int32_t freeBytes = 0;
  GetFreeDataSpace(ctx, &freeBytes, nullptr);
  if (freeBytes / 8 < listCells + angleCells + entries + hullCount) return fail(kDataOverflow);
  double* lists = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, listCells + angleCells, &lists); rc != kOk) {
    return fail(rc);
  }
  double* angles = lists + listCells;
  int32_t* start = reinterpret_cast<int32_t*>(lists);  // m + 1 running sums
  int32_t* next = start + m + 1;                       // m fill positions
  int32_t* members = next + m;                         // entries simplex numbers
  std::fill(start, start + m + 1, 0);
  for (int64_t e = 0; e < entries; ++e) ++start[static_cast<int64_t>(t.re[e])];
  for (int32_t i = 0; i < m; ++i) {
    start[i + 1] += start[i];
    next[i] = start[i];
  }
  for (int32_t s = 0; s < nt; ++s) {
    for (int32_t j = 0; j < n; ++j) {
      const int64_t v = static_cast<int64_t>(t.re[int64_t{s} * n + j]) - 1;
      members[next[v]++] = s;
    }
  }
  // A cell is pushed, filled and sorted: the host is polled by that work.
  KernelAbortCheck abort{.ctx = ctx};
  for (int32_t i = 0; i < m; ++i) {
    const int32_t k = (hull[i] != 0 ? 1 : 0) + start[i + 1] - start[i];
    if (abort.Stop(64 + 16 * int64_t{k})) return fail(kHalted);
    double* cell = nullptr;
    if (int rc = PushNewMatrix(ctx, k > 0 ? 1 : 0, k, &cell, nullptr); rc != kOk) return fail(rc);
    ++pushed;
    int32_t at = 0;
    if (hull[i] != 0) cell[at++] = 1;
    for (int32_t e = start[i]; e < start[i + 1]; ++e) cell[at++] = members[e] + 2.0;
    if (byAngle && k > 1) {
      const double* p = x.re + int64_t{i} * d;
      for (int32_t j = 0; j < k; ++j) {
        if (cell[j] == 1) {
          angles[j] = 10;
          continue;
        }
        const double* c = v + (static_cast<int64_t>(cell[j]) - 1) * d;
        double angle = std::atan2(c[1] - p[1], c[0] - p[0]);
        if (angle < 0) angle += 2 * std::numbers::pi;
        angles[j] = angle;
      }
      ShellSortDoublePairs(angles, cell, k, 1, false);
      // An unbounded cell: the vertex at infinity goes into the first gap
      // of at least pi between consecutive vertices.
      if (angles[k - 1] == 10) {
        for (int32_t j = 1; j + 1 < k; ++j) {
          if (angles[j] - angles[j - 1] >= std::numbers::pi) {
            std::memmove(cell + j + 1, cell + j, sizeof(double) * static_cast<size_t>(k - 1 - j));
            cell[j] = 1;
            break;
          }
        }
      }
    }
  }
  if (int rc = PackValuesIntoList(ctx, m, false, nullptr, 0); rc != kOk) return fail(rc);
  pushed -= m - 1;
  // C below V; the hull flags and T go.
  RollValues(ctx, 2, 1);
  DropValues(ctx, 2, 2);
  return kOk;
}

}  // namespace

int Delaunayn(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t) {
  if (int rc = PushDelaunay(ctx, 0, nargout == 2); rc != kOk) return rc;
  DropValues(ctx, nargout == 2 ? 2 : 1, 1);
  return kOk;
}

int Delaunay(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t) {
  if (int rc = PushPointPairs(ctx, 1, 0); rc != kOk) return rc;
  if (int rc = PushDelaunay(ctx, 0, nargout == 2); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  const int32_t results = nargout == 2 ? 2 : 1;
  DropValues(ctx, results, 3);
  return kOk;
}

int Voronoin(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t) {
  if (int rc = PushVoronoi(ctx, 0, nargout, false); rc != kOk) return rc;
  DropValues(ctx, nargout == 2 ? 2 : 1, 1);
  return kOk;
}

int Voronoi(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t) {
  if (int rc = PushPointPairs(ctx, 1, 0); rc != kOk) return rc;
  if (int rc = PushVoronoi(ctx, 0, nargout, true); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  DropValues(ctx, nargout == 2 ? 2 : 1, 3);
  return kOk;
}

namespace {

// tsearchn on the points, simplices and queries at the three depths, the
// results pushed above everything (idx on top). 46, 20, 107, 29; 3.
[[nodiscard]] int PushLocations(EngineContext* ctx, int32_t dx, int32_t dt, int32_t dq,
                                int32_t nargout, int32_t resultNdims, const int32_t* resultDims) {
  MatrixArg x;
  MatrixArg t;
  MatrixArg xi;
  if (ReadRealMatrix(ctx, dx, &x) != kOk || ReadRealMatrix(ctx, dt, &t) != kOk ||
      ReadRealMatrix(ctx, dq, &xi) != kOk) {
    return kWrongTypeRetry;
  }
  const int32_t d = x.cols;
  if (t.rows > 0 && t.cols != d + 1) return kIncompSize;
  if (xi.rows > 0 && xi.cols != d) return kIncompSize;
  if (d > kMaxDims) return kBadDim;
  if (!AllFinite(x.re, int64_t{x.rows} * d)) return kBadArg;
  const int32_t q = xi.rows;
  double* beta = nullptr;
  int32_t pushed = 0;
  if (nargout == 2) {
    if (int rc = PushNewMatrix(ctx, q, d + 1, &beta, nullptr); rc != kOk) return rc;
    pushed = 1;
    for (int64_t k = 0; k < int64_t{q} * (d + 1); ++k) beta[k] = kNaN;
  }
  double* index = nullptr;
  int32_t* index32 = nullptr;
  int rc = kOk;
  if (nargout == 2) {
    const int32_t dims[2] = {q, 1};
    void* data = nullptr;
    rc = PushIntegerArray(ctx, 2, dims, 4, false, &data);
    index32 = static_cast<int32_t*>(data);
    if (rc == kOk && q > 0) std::memset(index32, 0, sizeof(int32_t) * static_cast<size_t>(q));
  } else {
    rc = PushNdDoubleArray(ctx, resultNdims, resultDims, &index, nullptr);
    for (int32_t k = 0; rc == kOk && k < q; ++k) index[k] = kNaN;
  }
  if (rc != kOk) {
    DropValues(ctx, 0, pushed);
    return rc;
  }
  ++pushed;
  const LocationInput in{x.re, x.rows, d, t.re, t.rows, xi.re, q};
  rc = LocatePoints(ctx, in, [&](int32_t k, int32_t s, const double* b) {
    if (index32 != nullptr) {
      index32[k] = s + 1;
      for (int32_t j = 0; j <= d; ++j) beta[int64_t{k} * (d + 1) + j] = b[j];
    } else {
      index[k] = s + 1.0;
    }
  });
  if (rc != kOk) {
    DropValues(ctx, 0, pushed);
    return rc;
  }
  return kOk;
}

}  // namespace

int Tsearchn(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  MatrixArg xi;
  if (ReadRealMatrix(ctx, 0, &xi) != kOk) return kWrongTypeRetry;
  const int32_t dims[2] = {xi.rows, 1};
  if (int rc = PushLocations(ctx, 2, 1, 0, nargout, 2, dims); rc != kOk) return rc;
  DropValues(ctx, nargout == 2 ? 2 : 1, nargin);
  return kOk;
}

int Tsearch(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  DoubleArrayView xi;
  DoubleArrayView yi;
  if (ViewDoubleArrayArg(ctx, 1, &xi) != kOk || ViewDoubleArrayArg(ctx, 0, &yi) != kOk) {
    return kWrongTypeRetry;
  }
  if (xi.count != yi.count) return kIncompSize;
  int32_t ndims = xi.ndims;
  int32_t dims[kMaxDims];
  std::memcpy(dims, xi.dims, sizeof(dims));
  // x, y, T, xi, yi, then the points and queries as two-column matrices.
  if (int rc = PushPointPairs(ctx, 4, 3); rc != kOk) return rc;
  if (int rc = PushPointPairs(ctx, 2, 1); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  if (int rc = PushLocations(ctx, 1, 4, 0, 1, ndims, dims); rc != kOk) {
    DropValues(ctx, 0, 2);
    return rc;
  }
  DropValues(ctx, 1, 2 + nargin);
  return kOk;
}

namespace {

// One interpolation of scattered data: the depths of the points (m rows),
// their values z and the queries (q rows), the method, and the result's
// shape (q elements). z must hold m values, a column unless `anyShape`.
struct GriddedRequest {
  int32_t pointsDepth = 0;
  int32_t valuesDepth = 0;
  int32_t queriesDepth = 0;
  bool linear = true;  // else nearest
  bool anyShape = false;
  int32_t resultNdims = 0;
  const int32_t* resultDims = nullptr;
};

// griddatan as `request` describes it, the result pushed on top.
// 46, 21, 20, 107, 108; 3, 501.
[[nodiscard]] int PushGridded(EngineContext* ctx, const GriddedRequest& request) {
  const int32_t dx = request.pointsDepth;
  const int32_t dz = request.valuesDepth;
  const int32_t dq = request.queriesDepth;
  const bool anyShape = request.anyShape;
  MatrixArg x;
  MatrixArg xi;
  DoubleArrayView z;
  if (ReadRealMatrix(ctx, dx, &x) != kOk || ReadRealMatrix(ctx, dq, &xi) != kOk ||
      ViewDoubleArrayArg(ctx, dz, &z) != kOk) {
    return kWrongTypeRetry;
  }
  const int32_t m = x.rows;
  const int32_t d = x.cols;
  if (anyShape ? z.count != m : (z.ndims != 2 || z.dims[0] != m || z.dims[1] != 1)) return kBadSize;
  if (xi.rows > 0 && xi.cols != d) return kIncompSize;
  if (int rc = PushDelaunay(ctx, dx, false); rc != kOk) return rc;
  MatrixArg t;
  if (ReadRealMatrix(ctx, 0, &t) != kOk) {
    DropValues(ctx, 0, 1);
    return kWrongTypeRetry;
  }
  double* outRe = nullptr;
  double* outIm = nullptr;
  const bool complex = z.im != nullptr;
  if (int rc = PushNdDoubleArray(ctx, request.resultNdims, request.resultDims, &outRe,
                                 complex ? &outIm : nullptr);
      rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  if (outRe != nullptr) {
    // Re-read: the pushes did not move these, but the triangulation's
    // point copy was dropped below them.
    if (ReadRealMatrix(ctx, dx + 2, &x) != kOk || ReadRealMatrix(ctx, dq + 2, &xi) != kOk ||
        ViewDoubleArrayArg(ctx, dz + 2, &z) != kOk || ReadRealMatrix(ctx, 1, &t) != kOk) {
      DropValues(ctx, 0, 2);
      return kWrongTypeRetry;
    }
    const LocationInput in{x.re, m, d, t.re, t.rows, xi.re, xi.rows};
    if (int rc = InterpolateScattered(ctx, in, z.re, z.im, request.linear, outRe, outIm);
        rc != kOk) {
      DropValues(ctx, 0, 2);
      return rc;
    }
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

}  // namespace

int Griddatan(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  bool linear = true;
  int32_t skip = 0;
  if (nargin == 4) {
    if (int rc = ReadGridMethod(ctx, 0, &linear); rc != kOk) return rc;
    skip = 1;
  }
  MatrixArg x;
  MatrixArg xi;
  if (ReadMatrix(ctx, skip + 2, &x) != kOk || ReadMatrix(ctx, skip, &xi) != kOk) {
    return kWrongTypeRetry;
  }
  if (GetArgDims(ctx, skip + 1, nullptr, nullptr, nullptr) != kOk) return kWrongTypeRetry;
  const int32_t dims[2] = {xi.rows, 1};
  if (int rc = PushGridded(ctx, {.pointsDepth = skip + 2,
                                 .valuesDepth = skip + 1,
                                 .queriesDepth = skip,
                                 .linear = linear,
                                 .resultNdims = 2,
                                 .resultDims = dims});
      rc != kOk) {
    return rc;
  }
  DropValues(ctx, 1, nargin);
  return kOk;
}

int Griddata(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  bool linear = true;
  int32_t skip = 0;
  if (nargin == 6) {
    if (int rc = ReadGridMethod(ctx, 0, &linear); rc != kOk) return rc;
    skip = 1;
  }
  DoubleArrayView xi;
  DoubleArrayView yi;
  if (ViewDoubleArrayArg(ctx, skip + 1, &xi) != kOk || ViewDoubleArrayArg(ctx, skip, &yi) != kOk) {
    return kWrongTypeRetry;
  }
  if (xi.ndims != yi.ndims || std::memcmp(xi.dims, yi.dims, sizeof(int32_t) * xi.ndims) != 0) {
    return kIncompSize;
  }
  int32_t ndims = xi.ndims;
  int32_t dims[kMaxDims];
  std::memcpy(dims, xi.dims, sizeof(dims));
  // x, y, z, xi, yi [, method], then the points and the queries.
  if (int rc = PushPointPairs(ctx, skip + 4, skip + 3); rc != kOk) return rc;
  if (int rc = PushPointPairs(ctx, skip + 2, skip + 1); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  if (int rc = PushGridded(ctx, {.pointsDepth = 1,
                                 .valuesDepth = skip + 4,
                                 .queriesDepth = 0,
                                 .linear = linear,
                                 .anyShape = true,
                                 .resultNdims = ndims,
                                 .resultDims = dims});
      rc != kOk) {
    DropValues(ctx, 0, 2);
    return rc;
  }
  DropValues(ctx, 1, 2 + nargin);
  return kOk;
}

}  // namespace qel
