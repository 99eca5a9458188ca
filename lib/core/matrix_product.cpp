// Matrix product, divisions, inverse and determinant. The product kernel
// keeps a panel of B (kPanelDepth rows by kPanelWidth columns) in the
// second-level cache while every row of A passes over it, and keeps a tile
// of C in registers through the panel's depth. Panels are taken in
// increasing k, so each element of C still adds its terms in increasing k.
#include "lib/core/matrix_product.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/interp/abort_polling.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/complex_scalar.h"
#include "lib/core/dense_elimination.h"
#include "lib/core/elementwise_arith.h"

namespace qel {
namespace {

// A panel of B is 256 x 256 doubles (512 KB), which stays in a 1-2 MB
// second-level cache while all rows of A stream over it.
inline constexpr int64_t kPanelDepth = 256;
inline constexpr int64_t kPanelWidth = 256;
// Register tiles of C: 6 x 4 real accumulators (12 two-double registers of
// the baseline x86-64 instruction set, leaving room for B and A operands);
// 3 x 4 for the complex kernel, which holds two parts per element.
inline constexpr int kRealTileRows = 6;
inline constexpr int kComplexTileRows = 3;
inline constexpr int kTileColumns = 4;

// C(r, q) += sum over k0 <= k < k1 of A(r, k) B(k, q) for a rows x cols
// corner of C; the pointers address row 0 / column 0 of the corner, and
// rowA, rowB, rowC are the row lengths.
template <int kRows>
inline void RealTile(int64_t rowA, int64_t rowB, const double* a, const double* b, double* c,
                     int64_t k0, int64_t k1) {
  double acc[kRows][kTileColumns];
  for (int r = 0; r < kRows; ++r) {
    for (int q = 0; q < kTileColumns; ++q) acc[r][q] = c[r * rowB + q];
  }
  for (int64_t k = k0; k < k1; ++k) {
    const double* bk = b + k * rowB;
    for (int r = 0; r < kRows; ++r) {
      double x = a[r * rowA + k];
      for (int q = 0; q < kTileColumns; ++q) acc[r][q] += x * bk[q];
    }
  }
  for (int r = 0; r < kRows; ++r) {
    for (int q = 0; q < kTileColumns; ++q) c[r * rowB + q] = acc[r][q];
  }
}

// The same for the rows and columns left over by the tiles.
inline void RealEdge(int64_t rows, int64_t cols, int64_t rowA, int64_t rowB, const double* a,
                     const double* b, double* c, int64_t k0, int64_t k1) {
  for (int64_t r = 0; r < rows; ++r) {
    double* cr = c + r * rowB;
    for (int64_t k = k0; k < k1; ++k) {
      double x = a[r * rowA + k];
      const double* bk = b + k * rowB;
      for (int64_t q = 0; q < cols; ++q) cr[q] += x * bk[q];
    }
  }
}

// Complex planes: a, b, c are the real planes, ai, bi, ci the imaginary ones.
struct ComplexPlanes {
  const double* ar;
  const double* ai;
  const double* br;
  const double* bi;
  double* cr;
  double* ci;
};

template <int kRows>
inline void ComplexTile(int64_t rowA, int64_t rowB, ComplexPlanes p, int64_t k0, int64_t k1) {
  double accRe[kRows][kTileColumns];
  double accIm[kRows][kTileColumns];
  for (int r = 0; r < kRows; ++r) {
    for (int q = 0; q < kTileColumns; ++q) {
      accRe[r][q] = p.cr[r * rowB + q];
      accIm[r][q] = p.ci[r * rowB + q];
    }
  }
  for (int64_t k = k0; k < k1; ++k) {
    const double* bkr = p.br + k * rowB;
    const double* bki = p.bi + k * rowB;
    for (int r = 0; r < kRows; ++r) {
      double xr = p.ar[r * rowA + k];
      double xi = p.ai[r * rowA + k];
      for (int q = 0; q < kTileColumns; ++q) {
        accRe[r][q] += xr * bkr[q] - xi * bki[q];
        accIm[r][q] += xr * bki[q] + xi * bkr[q];
      }
    }
  }
  for (int r = 0; r < kRows; ++r) {
    for (int q = 0; q < kTileColumns; ++q) {
      p.cr[r * rowB + q] = accRe[r][q];
      p.ci[r * rowB + q] = accIm[r][q];
    }
  }
}

inline void ComplexEdge(int64_t rows, int64_t cols, int64_t rowA, int64_t rowB, ComplexPlanes p,
                        int64_t k0, int64_t k1) {
  for (int64_t r = 0; r < rows; ++r) {
    double* cr = p.cr + r * rowB;
    double* ci = p.ci + r * rowB;
    for (int64_t k = k0; k < k1; ++k) {
      double xr = p.ar[r * rowA + k];
      double xi = p.ai[r * rowA + k];
      const double* bkr = p.br + k * rowB;
      const double* bki = p.bi + k * rowB;
      for (int64_t q = 0; q < cols; ++q) {
        cr[q] += xr * bkr[q] - xi * bki[q];
        ci[q] += xr * bki[q] + xi * bkr[q];
      }
    }
  }
}

// Offsets a set of planes to the corner at row i, column j.
ComplexPlanes Corner(const ComplexPlanes& p, int64_t i, int64_t j, int64_t rowA, int64_t rowB) {
  return {p.ar + i * rowA, p.ai + i * rowA, p.br + j, p.bi + j, p.cr + i * rowB + j,
          p.ci + i * rowB + j};
}

// Which operand of a two-operand operation is the divisor of a division
// (none for the product).
enum class Divisor { kNone, kLeft, kRight };

// The operands as numeric arrays of any class: an operation with a scalar
// is the element-wise operator, two non-scalars (or a non-scalar divisor)
// have no meaning outside plain double matrices.
[[nodiscard]] int ApplyAsElementwise(EngineContext* ctx, int32_t op, Divisor divisor) {
  int32_t flags[2] = {};
  double* re[2] = {};
  double* im[2] = {};
  float* singleRe[2] = {};
  float* singleIm[2] = {};
  void* intData[2] = {};
  int32_t intSize[2] = {};
  bool intUnsigned[2] = {};
  if (GetElementwiseOperands(ctx, 2, nullptr, nullptr, nullptr, re, im, singleRe, singleIm,
                             intData, intSize, intUnsigned, flags) != kOk) {
    return kWrongTypeRetry;
  }
  bool refused = divisor == Divisor::kNone    ? flags[0] != 0 && flags[1] != 0
                 : divisor == Divisor::kLeft ? flags[0] != 0
                                             : flags[1] != 0;
  if (refused) return kBadSize;
  return ApplyElementwiseOperator(ctx, op);
}

// One plain double matrix on the stack.
struct MatrixView {
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  bool Scalar() const { return rows == 1 && cols == 1; }
  int64_t Count() const { return int64_t{rows} * cols; }
};

MatrixView ViewMatrix(EngineContext* ctx, int32_t depth) {
  MatrixView v;
  if (GetRealMatrix(ctx, depth, &v.rows, &v.cols, &v.re, &v.im) != kOk || v.cols == 0 ||
      v.rows == 0) {
    // A matrix without columns or rows counts as 0 x 0.
    v.rows = 0;
    v.cols = 0;
  }
  return v;
}

// Replaces the two top scalars by one, complex when either was.
[[nodiscard]] int ReplaceScalarsBy(EngineContext* ctx, double re, double im, bool complex) {
  DropValues(ctx, 0, 2);
  double* r = nullptr;
  double* i = nullptr;
  // Two values and at least two cells were just freed: the push fits.
  if (int rc = PushNewMatrix(ctx, 1, 1, &r, complex ? &i : nullptr); rc != kOk) return rc;
  *r = re;
  if (complex) *i = im;
  return kOk;
}

// b / a for scalars given by their parts (ai, bi 0 when real): a real
// divisor divides both parts; a complex one divides by Smith's rule.
void DivideScalarParts(double br, double bi, bool bComplex, double ar, double ai, bool aComplex,
                       double* re, double* im) {
  if (!aComplex) {
    *re = br / ar;
    *im = bComplex ? bi / ar : 0;
    return;
  }
  // As the element-wise operator divides: ar^2 + ai^2 would overflow (or
  // underflow) long before the quotient does.
  const ComplexScalar q = DivideComplex(br, bComplex ? bi : 0, ar, ai);
  *re = q.re;
  *im = q.im;
}

// Division of two scalars at depths `dividend` and `divisor` (0 or 1).
[[nodiscard]] int DivideScalars(EngineContext* ctx, int32_t dividend, int32_t divisor) {
  MatrixView b = ViewMatrix(ctx, dividend);
  MatrixView a = ViewMatrix(ctx, divisor);
  bool complex = a.im != nullptr || b.im != nullptr;
  double re = 0;
  double im = 0;
  DivideScalarParts(b.re[0], b.im != nullptr ? b.im[0] : 0, b.im != nullptr, a.re[0],
                    a.im != nullptr ? a.im[0] : 0, a.im != nullptr, &re, &im);
  return ReplaceScalarsBy(ctx, re, im, complex);
}

// The pivot order of an n x n solve, in the free words above the
// descriptor stack's top. kStackOverflow when they would reach its end.
[[nodiscard]] int TakePermutationWords(EngineContext* ctx, int32_t n, int32_t** perm) {
  if (static_cast<int64_t>(ctx->descTop) + n >= ctx->descCapacity) return kStackOverflow;
  *perm = ctx->descBase + ctx->descTop;
  return kOk;
}

// Replaces the top value by its pseudo-inverse: the record's function is
// called as a library built-in with one input and one output; its codes go
// up unchanged.
[[nodiscard]] int ReplaceTopByPseudoInverse(EngineContext* ctx,
                                            const LibraryFunctionRecord* record) {
  return record->function(ctx, 1, 1, RecordSelector(ctx, record));
}

// The first library function named exactly "pinv" in table order, or null:
// non-square divisors go through it.
const LibraryFunctionRecord* FindPseudoInverse(EngineContext* ctx) {
  const LibraryFunctionRecord* record =
      FindLibraryFunctionRecord(ctx, "pinv", nullptr, 0, nullptr);
  return record != nullptr && record->function != nullptr ? record : nullptr;
}

// Gives the plain real matrix at depth 1 a zero imaginary plane by moving
// the value on top up by its size. 3 without room.
[[nodiscard]] int MakeSecondComplex(EngineContext* ctx) {
  ValueDescriptor* below = DescriptorAt(ctx, 1);
  int64_t cells = below->cells;
  if (static_cast<int64_t>(ctx->dataUsed) + cells > ctx->dataCapacity) return kDataOverflow;
  Cell* top = DataAt(ctx, 0);
  int64_t topCells = DescriptorAt(ctx, 0)->cells;
  std::memmove(top + cells, top, static_cast<size_t>(topCells) * sizeof(Cell));
  std::memset(top, 0, static_cast<size_t>(cells) * sizeof(Cell));
  below->flags |= kKindComplex;
  below->cells = static_cast<int32_t>(2 * cells);
  ctx->dataUsed += static_cast<int32_t>(cells);
  return kOk;
}

// Products of at least this many multiply-adds go to the host's BLAS: below
// it the engine's kernel keeps up with the BLAS's call and packing, and a
// first product would also pay for opening the library.
inline constexpr int64_t kBlasProductWork = int64_t{48} * 48 * 48;

// The planes of one operand (im null when real), count elements each.
struct Planes {
  const double* re;
  const double* im;
  int64_t count;
};

// Clears *finite when an element of the planes is not finite and *integers
// when one is not an integer; the test for integers stops at the first
// that is not one.
void ScanPlanes(const Planes& p, bool* finite, bool* integers) {
  for (const double* plane : {p.re, p.im}) {
    if (plane == nullptr) continue;
    int64_t k = 0;
    bool allIntegers = *integers;
    for (; allIntegers && k < p.count; ++k) {
      const double x = plane[k];
      if (!std::isfinite(x)) {
        *finite = false;
        return;
      }
      allIntegers = x == std::trunc(x);
    }
    *integers = allIntegers;
    bool allFinite = true;
    for (; k < p.count; ++k) allFinite &= std::isfinite(plane[k]);
    if (!allFinite) {
      *finite = false;
      return;
    }
  }
}

// Whether the host's BLAS computes A B (m x n times n x l) rather than the
// engine's kernel. The BLAS sums in its own order with fused multiply-adds,
// which changes roundings only: it takes large products of finite operands
// (infinities and NaN arise where the in-order sums make them) and leaves
// the exact products of integer matrices to the kernel, whose in-order sums
// give them bit for bit. An outer product (one column times one row) has
// no sums: each element is one multiplication, which the kernel makes as
// fast, and the first picture of a surface made by one need not wait for
// the library to open (some 40 M instructions).
bool TakesBlasProduct(const EngineContext* ctx, int32_t m, int32_t n, int32_t l, const Planes& a,
                      const Planes& b) {
  if (ctx->services->blasMultiply == nullptr || n < 2 || int64_t{m} * n * l < kBlasProductWork) {
    return false;
  }
  bool finite = true;
  bool integers = true;
  ScanPlanes(a, &finite, &integers);
  ScanPlanes(b, &finite, &integers);
  return finite && !integers;
}

// The real plane products of C = A B, each c (alpha a b + beta c) in turn,
// by the host's BLAS; false, with C untouched, when it cannot be opened.
struct PlaneProduct {
  double alpha;
  const double* a;
  const double* b;
  double beta;
  double* c;
};
bool RunBlasProducts(const EngineContext* ctx, int32_t m, int32_t n, int32_t l,
                     std::initializer_list<PlaneProduct> products) {
  for (const PlaneProduct& p : products) {
    if (!ctx->services->blasMultiply(m, n, l, p.alpha, p.a, p.b, p.beta, p.c)) {
      // Only the first call can fail: the library opens then or never.
      return false;
    }
  }
  return true;
}

}  // namespace

void MultiplyRealMatrices(EngineContext* ctx, int32_t m, int32_t n, int32_t l, const double* a,
                          const double* b, double* c) {
  const Planes pa{a, nullptr, int64_t{m} * n};
  const Planes pb{b, nullptr, int64_t{n} * l};
  if (TakesBlasProduct(ctx, m, n, l, pa, pb) &&
      RunBlasProducts(ctx, m, n, l, {{1, a, b, 0, c}})) {
    return;
  }
  MultiplyRealMatrixKernel(m, n, l, a, b, c);
}

void MultiplyRealMatrixKernel(int32_t m, int32_t n, int32_t l, const double* a, const double* b,
                              double* c) {
  const int64_t rowA = n;
  const int64_t rowB = l;
  if (n == 1) {
    // An outer product: one multiplication an element, added to zero as
    // the tiles add it (a product of -0 gives +0), in one pass.
    for (int64_t i = 0; i < m; ++i) {
      const double x = a[i];
      double* row = c + i * rowB;
      for (int64_t j = 0; j < l; ++j) row[j] = 0.0 + x * b[j];
    }
    return;
  }
  std::fill(c, c + int64_t{m} * l, 0.0);
  for (int64_t k0 = 0; k0 < n; k0 += kPanelDepth) {
    const int64_t k1 = std::min<int64_t>(n, k0 + kPanelDepth);
    for (int64_t j0 = 0; j0 < l; j0 += kPanelWidth) {
      const int64_t j1 = std::min<int64_t>(l, j0 + kPanelWidth);
      int64_t i = 0;
      for (; i + kRealTileRows <= m; i += kRealTileRows) {
        int64_t j = j0;
        for (; j + kTileColumns <= j1; j += kTileColumns) {
          RealTile<kRealTileRows>(rowA, rowB, a + i * rowA, b + j, c + i * rowB + j, k0, k1);
        }
        if (j < j1) {
          RealEdge(kRealTileRows, j1 - j, rowA, rowB, a + i * rowA, b + j, c + i * rowB + j, k0,
                   k1);
        }
      }
      if (i < m) {
        RealEdge(m - i, j1 - j0, rowA, rowB, a + i * rowA, b + j0, c + i * rowB + j0, k0, k1);
      }
    }
  }
}

void MultiplyRealMatrixBands(int32_t m, int32_t n, int32_t l, const double* a, const double* b,
                             double* c, KernelAbortCheck* abort) {
  // A band does about one poll's work, in whole register tiles.
  const int64_t perRow = std::max<int64_t>(1, 2 * int64_t{n} * l);
  int64_t band = std::max<int64_t>(1, kStepsPerKernelPoll / perRow / kRealTileRows);
  band = std::min<int64_t>(band * kRealTileRows, std::max(m, 1));
  for (int64_t row = 0; row < m; row += band) {
    const int64_t rows = std::min<int64_t>(band, m - row);
    if (KernelStopped(abort, rows * perRow)) return;
    MultiplyRealMatrixKernel(static_cast<int32_t>(rows), n, l, a + row * n, b, c + row * l);
  }
}

namespace {

// C = A B over the planes given, A and C of m rows.
void MultiplyComplexPlanes(int64_t m, int64_t n, int64_t l, const ComplexPlanes& planes) {
  const int64_t rowA = n;
  const int64_t rowB = l;
  std::fill(planes.cr, planes.cr + m * l, 0.0);
  std::fill(planes.ci, planes.ci + m * l, 0.0);
  for (int64_t k0 = 0; k0 < n; k0 += kPanelDepth) {
    const int64_t k1 = std::min<int64_t>(n, k0 + kPanelDepth);
    for (int64_t j0 = 0; j0 < l; j0 += kPanelWidth) {
      const int64_t j1 = std::min<int64_t>(l, j0 + kPanelWidth);
      int64_t i = 0;
      for (; i + kComplexTileRows <= m; i += kComplexTileRows) {
        int64_t j = j0;
        for (; j + kTileColumns <= j1; j += kTileColumns) {
          ComplexTile<kComplexTileRows>(rowA, rowB, Corner(planes, i, j, rowA, rowB), k0, k1);
        }
        if (j < j1) {
          ComplexEdge(kComplexTileRows, j1 - j, rowA, rowB, Corner(planes, i, j, rowA, rowB), k0,
                      k1);
        }
      }
      if (i < m) {
        ComplexEdge(m - i, j1 - j0, rowA, rowB, Corner(planes, i, j0, rowA, rowB), k0, k1);
      }
    }
  }
}

}  // namespace

void MultiplyComplexMatrixKernel(int32_t m, int32_t n, int32_t l, const double* a,
                                 const double* b, double* c) {
  MultiplyComplexPlanes(m, n, l,
                        {a, a + int64_t{m} * n, b, b + int64_t{n} * l, c, c + int64_t{m} * l});
}

void MultiplyComplexMatrixBands(int32_t m, int32_t n, int32_t l, const double* a,
                                const double* b, double* c, KernelAbortCheck* abort) {
  // A band does about one poll's work, in whole register tiles; a band of
  // rows of A and C lies at the same rows of each plane.
  const int64_t perRow = std::max<int64_t>(1, 8 * int64_t{n} * l);
  int64_t band = std::max<int64_t>(1, kStepsPerKernelPoll / perRow / kComplexTileRows);
  band = std::min<int64_t>(band * kComplexTileRows, std::max(m, 1));
  const double* ai = a + int64_t{m} * n;
  const double* bi = b + int64_t{n} * l;
  double* ci = c + int64_t{m} * l;
  for (int64_t row = 0; row < m; row += band) {
    const int64_t rows = std::min<int64_t>(band, m - row);
    if (KernelStopped(abort, rows * perRow)) return;
    MultiplyComplexPlanes(rows, n, l,
                          {a + row * n, ai + row * n, b, bi, c + row * l, ci + row * l});
  }
}

// Where a product's result went: above its operands (pushed), or where they
// stood, their data copied up past the result's end for the product to
// read (PushProductResult), with their descriptors to put them back.
struct ProductPlacement {
  bool overOperands = false;
  ValueDescriptor left{};   // the operands' descriptors as they were
  ValueDescriptor right{};
  Cell* copies = nullptr;   // their data, the left operand's first
};

// Pushes the m x l result of the product of the two operands on top and
// gives its planes in *cr and *ci (null when real), leaving the operands'
// data where `a` and `b` read them. A result of at least twice the
// operands' cells (an outer product, a grid of values from a column and a
// row) is written where the operands stood rather than above them and then
// moved down past them: their data go up past the result's end, into room
// a result pushed above them would have taken, and `a` and `b` are set to
// read them there. Room is asked for as a push of the result asks for it,
// before anything moves, so that a growth finds the operands as they came.
[[nodiscard]] int PushProductResult(EngineContext* ctx, int32_t m, int32_t l, bool complex,
                                    MatrixView* a, MatrixView* b, ProductPlacement* placed,
                                    double** cr, double** ci) {
  const ValueDescriptor left = *DescriptorAt(ctx, 1);
  const ValueDescriptor right = *DescriptorAt(ctx, 0);
  const int64_t operandCells = int64_t{left.cells} + right.cells;
  const int64_t resultCells = int64_t{m} * l * (complex ? 2 : 1);
  if (resultCells < 2 * operandCells) return PushNewMatrix(ctx, m, l, cr, complex ? ci : nullptr);
  if (resultCells > INT32_MAX) return NoteGrowthNeed(ctx, INT32_MAX, kDataOverflow);
  if (int rc = RoomForPush(ctx, resultCells); rc != kOk) return rc;
  Cell* start = ctx->dataBase + ctx->dataUsed - operandCells;
  Cell* copies = start + resultCells;
  std::memcpy(copies, start, static_cast<size_t>(operandCells) * sizeof(Cell));
  // The views' planes lie in the operands' data: they move with it.
  for (double** plane : {&a->re, &a->im, &b->re, &b->im}) {
    if (*plane != nullptr) *plane += resultCells;
  }
  DropValues(ctx, 0, 2);
  auto* out = reinterpret_cast<double*>(
      PushIntoRoom(ctx, complex ? kKindComplex : 0, static_cast<int32_t>(resultCells), l));
  *cr = out;
  *ci = complex ? out + int64_t{m} * l : nullptr;
  *placed = {.overOperands = true, .left = left, .right = right, .copies = copies};
  return kOk;
}

// Ends a product whose result is on top: the operands go from below it, or,
// for a product written where they stood, nothing is left to drop.
void DropProductOperands(EngineContext* ctx, const ProductPlacement& placed) {
  if (!placed.overOperands) DropValues(ctx, 1, 2);
}

// A product stopped part way: its result goes, and operands written over
// are put back from their copies (the room holds them: they took less than
// the result).
void RestoreProductOperands(EngineContext* ctx, const ProductPlacement& placed) {
  DropValues(ctx, 0, 1);
  if (!placed.overOperands) return;
  const Cell* from = placed.copies;
  for (const ValueDescriptor& d : {placed.left, placed.right}) {
    Cell* to = PushIntoRoom(ctx, d.flags, d.cells, d.extra);
    std::memmove(to, from, static_cast<size_t>(d.cells) * sizeof(Cell));
    from += d.cells;
  }
}

int MultiplyMatrices(EngineContext* ctx) {
  if (!IsPlainDoubleArg(ctx, 0) || !IsPlainDoubleArg(ctx, 1)) {
    return ApplyAsElementwise(ctx, '*', Divisor::kNone);
  }
  MatrixView a = ViewMatrix(ctx, 1);
  MatrixView b = ViewMatrix(ctx, 0);
  if (a.Scalar() && b.Scalar()) {
    double ar = a.re[0];
    double br = b.re[0];
    if (a.im == nullptr && b.im == nullptr) return ReplaceScalarsBy(ctx, ar * br, 0, false);
    // A real factor scales both parts of the other (no 0 * Inf terms).
    if (a.im == nullptr) return ReplaceScalarsBy(ctx, ar * br, ar * b.im[0], true);
    if (b.im == nullptr) return ReplaceScalarsBy(ctx, ar * br, a.im[0] * br, true);
    double ai = a.im[0];
    double bi = b.im[0];
    return ReplaceScalarsBy(ctx, ar * br - ai * bi, ar * bi + ai * br, true);
  }
  if (a.Scalar() || b.Scalar()) return ApplyElementwiseOperator(ctx, '*');

  const int32_t m = a.rows;
  const int32_t n = a.cols;
  const int32_t l = b.cols;
  if (m == 0 || l == 0) {
    if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
    DropValues(ctx, 1, 2);
    return kOk;
  }
  if (n != b.rows) return kIncompSize;
  bool complex = a.im != nullptr || b.im != nullptr;
  double* cr = nullptr;
  double* ci = nullptr;
  ProductPlacement placed;
  if (int rc = PushProductResult(ctx, m, l, complex, &a, &b, &placed, &cr, &ci); rc != kOk) {
    return rc;
  }
  const Planes pa{a.re, a.im, a.Count()};
  const Planes pb{b.re, b.im, b.Count()};
  if (TakesBlasProduct(ctx, m, n, l, pa, pb)) {
    // Cr = Ar Br - Ai Bi, Ci = Ar Bi + Ai Br, the absent parts left out.
    bool done = false;
    if (a.im != nullptr && b.im != nullptr) {
      done = RunBlasProducts(ctx, m, n, l,
                             {{1, a.re, b.re, 0, cr}, {-1, a.im, b.im, 1, cr},
                              {1, a.re, b.im, 0, ci}, {1, a.im, b.re, 1, ci}});
    } else if (a.im != nullptr) {
      done = RunBlasProducts(ctx, m, n, l, {{1, a.re, b.re, 0, cr}, {1, a.im, b.re, 0, ci}});
    } else if (b.im != nullptr) {
      done = RunBlasProducts(ctx, m, n, l, {{1, a.re, b.re, 0, cr}, {1, a.re, b.im, 0, ci}});
    } else {
      done = RunBlasProducts(ctx, m, n, l, {{1, a.re, b.re, 0, cr}});
    }
    if (done) {
      DropProductOperands(ctx, placed);
      return kOk;
    }
  }
  // The engine's own products poll the host by the work they do.
  KernelAbortCheck abort{.ctx = ctx};
  if (a.im != nullptr && b.im != nullptr) {
    MultiplyComplexMatrixBands(m, n, l, a.re, b.re, cr, &abort);
  } else if (a.im != nullptr) {
    MultiplyRealMatrixBands(m, n, l, a.re, b.re, cr, &abort);
    MultiplyRealMatrixBands(m, n, l, a.im, b.re, ci, &abort);
  } else if (b.im != nullptr) {
    MultiplyRealMatrixBands(m, n, l, a.re, b.re, cr, &abort);
    MultiplyRealMatrixBands(m, n, l, a.re, b.im, ci, &abort);
  } else {
    MultiplyRealMatrixBands(m, n, l, a.re, b.re, cr, &abort);
  }
  if (abort.halted) {
    RestoreProductOperands(ctx, placed);
    return kHalted;
  }
  DropProductOperands(ctx, placed);
  return kOk;
}

int DivideMatricesRight(EngineContext* ctx) {
  if (!IsPlainDoubleArg(ctx, 0) || !IsPlainDoubleArg(ctx, 1)) {
    return ApplyAsElementwise(ctx, '/', Divisor::kRight);
  }
  MatrixView b = ViewMatrix(ctx, 1);
  MatrixView a = ViewMatrix(ctx, 0);
  if (a.Scalar() && b.Scalar()) return DivideScalars(ctx, 1, 0);
  if (a.Scalar()) return ApplyElementwiseOperator(ctx, '/');
  if (a.rows != a.cols) {
    const LibraryFunctionRecord* pinv = FindPseudoInverse(ctx);
    if (pinv == nullptr) return kNonSquareSize;
    if (int rc = ReplaceTopByPseudoInverse(ctx, pinv); rc != kOk) return rc;
    return MultiplyMatrices(ctx);
  }
  const int32_t n = a.rows;
  if (b.rows > 0 && b.cols != n) return kIncompSize;
  if (b.rows == 0) {
    DropValues(ctx, 0, 1);
    return kOk;
  }
  int32_t* perm = nullptr;
  if (int rc = TakePermutationWords(ctx, n, &perm); rc != kOk) return rc;
  KernelAbortCheck abort{.ctx = ctx};
  if (a.im != nullptr) {
    if (b.im == nullptr) {
      if (int rc = MakeSecondComplex(ctx); rc != kOk) return rc;
      b = ViewMatrix(ctx, 1);
      a = ViewMatrix(ctx, 0);
    }
    SolveRightDivisionComplex(a.re, b.re, n, b.rows, perm, &abort);
  } else {
    // A complex B's imaginary plane follows its real one with the same row
    // length: it is solved as further rows.
    SolveRightDivisionReal(a.re, b.re, n, b.im != nullptr ? 2 * b.rows : b.rows, perm, &abort);
  }
  if (abort.halted) return kHalted;
  DropValues(ctx, 0, 1);
  return kOk;
}

int DivideMatricesLeft(EngineContext* ctx) {
  if (!IsPlainDoubleArg(ctx, 0) || !IsPlainDoubleArg(ctx, 1)) {
    return ApplyAsElementwise(ctx, '\\', Divisor::kLeft);
  }
  MatrixView a = ViewMatrix(ctx, 1);
  MatrixView b = ViewMatrix(ctx, 0);
  if (a.Scalar() && b.Scalar()) return DivideScalars(ctx, 0, 1);
  if (a.Scalar()) return ApplyElementwiseOperator(ctx, '\\');
  if (a.rows != a.cols) {
    const LibraryFunctionRecord* pinv = FindPseudoInverse(ctx);
    if (pinv == nullptr) return kNonSquareSize;
    RollValues(ctx, 2, 1);
    if (int rc = ReplaceTopByPseudoInverse(ctx, pinv); rc != kOk) {
      RollValues(ctx, 2, 1);
      return rc;
    }
    RollValues(ctx, 2, 1);
    return MultiplyMatrices(ctx);
  }
  const int32_t n = a.rows;
  if (b.cols > 0) {
    if (b.rows != n) return kIncompSize;
    int32_t* perm = nullptr;
    if (int rc = TakePermutationWords(ctx, n, &perm); rc != kOk) return rc;
    KernelAbortCheck abort{.ctx = ctx};
    if (a.im != nullptr) {
      if (b.im == nullptr) {
        if (int rc = MakeTopComplex(ctx, nullptr); rc != kOk) return rc;
        b = ViewMatrix(ctx, 0);
      }
      SolveLeftDivisionComplex(a.re, b.re, n, b.cols, perm, &abort);
    } else {
      SolveLeftDivisionReal(a.re, b.re, n, b.cols, perm, b.im != nullptr, &abort);
    }
    if (abort.halted) return kHalted;
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

int InvertSquareMatrix(EngineContext* ctx) {
  if (!IsPlainDoubleArg(ctx, 0)) return kWrongTypeRetry;
  MatrixView a = ViewMatrix(ctx, 0);
  if (a.rows != a.cols) return kNonSquareSize;
  const int32_t n = a.rows;
  if (n == 0) return kOk;
  if (n == 1) {
    if (a.im == nullptr) {
      a.re[0] = 1 / a.re[0];
    } else {
      double g = a.re[0] * a.re[0] + a.im[0] * a.im[0];
      double re = a.re[0] / g;
      a.im[0] = -(a.im[0] / g);
      a.re[0] = re;
    }
    return kOk;
  }
  double* xr = nullptr;
  double* xi = nullptr;
  bool complex = a.im != nullptr;
  if (int rc = PushNewMatrix(ctx, n, n, &xr, complex ? &xi : nullptr); rc != kOk) return rc;
  int32_t* perm = nullptr;
  if (int rc = TakePermutationWords(ctx, n, &perm); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  std::fill(xr, xr + int64_t{n} * n * (complex ? 2 : 1), 0.0);
  for (int64_t i = 0; i < n; ++i) xr[i * n + i] = 1;
  KernelAbortCheck abort{.ctx = ctx};
  if (complex) {
    SolveLeftDivisionComplex(a.re, xr, n, n, perm, &abort);
  } else {
    SolveLeftDivisionReal(a.re, xr, n, n, perm, false, &abort);
  }
  if (abort.halted) {
    DropValues(ctx, 0, 1);
    return kHalted;
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

int ComputeMatrixDeterminant(EngineContext* ctx) {
  if (!IsPlainDoubleArg(ctx, 0)) return kWrongTypeRetry;
  MatrixView a = ViewMatrix(ctx, 0);
  if (a.rows != a.cols) return kIncompSize;
  const int32_t n = a.rows;
  if (n == 1) return kOk;
  if (n == 0) {
    if (int rc = PushRealScalar(ctx, 1); rc != kOk) return rc;
    DropValues(ctx, 1, 1);
    return kOk;
  }
  int32_t* perm = nullptr;
  if (int rc = TakePermutationWords(ctx, n, &perm); rc != kOk) return rc;
  double re = 0;
  double im = 0;
  KernelAbortCheck abort{.ctx = ctx};
  if (a.im != nullptr) {
    ComputeDeterminantComplex(a.re, a.im, &re, &im, n, perm, &abort);
  } else {
    ComputeDeterminantReal(a.re, &re, n, perm, &abort);
  }
  if (abort.halted) return kHalted;
  // The matrix's cells (at least four) make room for the scalar.
  DropValues(ctx, 0, 1);
  return a.im != nullptr ? PushComplexScalar(ctx, re, im) : PushRealScalar(ctx, re);
}

int MultiplyMatricesHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return MultiplyMatrices(ctx);
}

int DivideMatricesRightHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return DivideMatricesRight(ctx);
}

int DivideMatricesLeftHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return DivideMatricesLeft(ctx);
}

int InvertSquareMatrixHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return InvertSquareMatrix(ctx);
}

int ComputeMatrixDeterminantHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return ComputeMatrixDeterminant(ctx);
}

}  // namespace qel
