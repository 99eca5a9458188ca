// conv, conv2, deconv and addpol: sums of products over plain double
// matrices, accumulated in a fixed order so that results do not depend on
// the path taken.
#include "lib/core/convolution.h"

#include <algorithm>
#include <cstdint>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_args.h"
#include "lib/core/string_functions.h"

namespace qel {
namespace {

// A vector of n elements lying `stride` apart; im null when real.
struct Line {
  // A null im stands for an all-zero imaginary part: ConvolveLine picks its loop by testing these
  // pointers and does not read a null plane.
  const double* re;
  const double* im;
  // Counted in elements, not bytes. Matrices here are stored row by row, so a row has stride 1 and
  // a column has the matrix's column count as stride.
  int64_t stride;
};

// Elements offset .. offset + length - 1 of the full convolution of u (m
// elements) and v (n elements), written to out at its stride. Each sum runs
// over ascending i from zero.
void ConvolveLine(Line u, int64_t m, Line v, int64_t n, int64_t offset, int64_t length,
                  double* outRe, double* outIm, int64_t outStride, KernelAbortCheck* abort) {
  for (int64_t k = 0; k < length; ++k) {
    int64_t w = k + offset;
    // These bounds keep both indexes in range: i >= w - (n - 1) keeps w - i at most n - 1, and i
    // <= w keeps it from going negative. With m = 4, n = 3 and w = 4, i runs over 2 and 3, giving
    // u[2] * v[2] + u[3] * v[1].
    int64_t first = std::max<int64_t>(0, w - (n - 1));
    int64_t last = std::min<int64_t>(m - 1, w);
    // Returning here leaves the rest of the output line unwritten. The function reports nothing
    // itself, so the caller has to test abort->halted before it uses the result.
    if (KernelStopped(abort, 2 * (last - first + 1) + 1)) return;
    double re = 0.0;
    double im = 0.0;
    if (u.im == nullptr && v.im == nullptr) {
      for (int64_t i = first; i <= last; ++i) re += u.re[i * u.stride] * v.re[(w - i) * v.stride];
    } else if (v.im == nullptr) {
      for (int64_t i = first; i <= last; ++i) {
        double b = v.re[(w - i) * v.stride];
        re += u.re[i * u.stride] * b;
        im += u.im[i * u.stride] * b;
      }
    } else if (u.im == nullptr) {
      for (int64_t i = first; i <= last; ++i) {
        double a = u.re[i * u.stride];
        re += a * v.re[(w - i) * v.stride];
        im += a * v.im[(w - i) * v.stride];
      }
    } else {
      for (int64_t i = first; i <= last; ++i) {
        double ar = u.re[i * u.stride];
        double ai = u.im[i * u.stride];
        double br = v.re[(w - i) * v.stride];
        double bi = v.im[(w - i) * v.stride];
        re += ar * br - ai * bi;
        im += ar * bi + ai * br;
      }
    }
    outRe[k * outStride] = re;
    if (outIm != nullptr) outIm[k * outStride] = im;
  }
}

// Adds the matrix src into dst (rows x cols) aligned at the last row and
// column. dstIm may be null only when srcIm is.
void AddAligned(const MatrixArg& src, double* dstRe, double* dstIm, int32_t rows, int32_t cols) {
  // Coefficients are matched from the end, so the shorter operand moves right and down. Adding the
  // 1 x 2 matrix [5 6] into [1 2 3 4] has colShift = 2 and gives [1 2 8 10]. dst must be at least
  // as large as src in both dimensions, or the shifts turn negative.
  int32_t rowShift = rows - src.rows;
  int32_t colShift = cols - src.cols;
  for (int32_t i = 0; i < src.rows; ++i) {
    // Widened before multiplying, so that the row offset is formed in 64 bits.
    int64_t to = static_cast<int64_t>(i + rowShift) * cols + colShift;
    int64_t from = static_cast<int64_t>(i) * src.cols;
    for (int32_t j = 0; j < src.cols; ++j) {
      dstRe[to + j] += src.re[from + j];
      if (src.im != nullptr) dstIm[to + j] += src.im[from + j];
    }
  }
}

// Pushes the rows x cols result of operands x and y, complex when either
// is; pushes leave the operands where they lie. 3 beyond what one matrix
// holds; 109, 1, 3.
[[nodiscard]] int PushResultMatrix(EngineContext* ctx, int64_t rows, int64_t cols,
                                   const MatrixArg& x, const MatrixArg& y, MatrixArg* out) {
  // The product is formed in 64 bits and tested before the casts below. As callers pass at least
  // one row and one column, a product within int32_t also means that each factor fits.
  if (rows * cols > INT32_MAX) return kDataOverflow;
  return PushMatrix(ctx, static_cast<int32_t>(rows), static_cast<int32_t>(cols),
                    x.im != nullptr || y.im != nullptr, out);
}

// Length of a deconv operand: a row's columns or a column's rows; -1 for a
// matrix.
int32_t VectorLength(const MatrixArg& m) {
  // A 0 x 0 matrix falls through to the second test and has length 0, which deconv accepts for the
  // dividend but not for the divisor.
  if (m.rows == 1) return m.cols;
  if (m.cols <= 1) return m.rows;
  return -1;
}

}  // namespace

// Reads the option at the given depth and leaves it on the stack; the conv and conv2 handlers drop
// it themselves once this succeeds. Empty text selects the full shape.
int ReadConvolutionShape(EngineContext* ctx, int32_t depth, ConvolutionShape* shape) {
  // Must come before the block is read: the cast to 16-bit units below holds only for char data.
  if (!IsCharArg(ctx, depth)) return kWrongType;
  int32_t count = 0;
  int32_t size = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (int rc = GetIntBlock(ctx, depth, nullptr, nullptr, &count, &size, &isUnsigned, &data);
      rc != kOk) {
    return rc;
  }
  const uint16_t* units = static_cast<const uint16_t*>(data);
  if (count == 0 || UnitsEqualText(units, count, "full") || UnitsEqualText(units, count, "f")) {
    *shape = ConvolutionShape::kFull;
  } else if (UnitsEqualText(units, count, "same") || UnitsEqualText(units, count, "s")) {
    *shape = ConvolutionShape::kSame;
  } else if (UnitsEqualText(units, count, "valid") || UnitsEqualText(units, count, "v")) {
    *shape = ConvolutionShape::kValid;
  } else {
    return kUnknownOpt;
  }
  return kOk;
}

// Splits both operands into parallel lines, columns or rows according to the direction, and
// convolves them pairwise with ConvolveLine. The optional third argument is either a shape or a
// direction, so a call that gives a direction always computes the full convolution.
int ConvolveVectors(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 2) return kTooFewArgin;
  if (nin > 3) return kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, nin, "CC*"); rc != kOk) return rc;
  ConvolutionShape shape = ConvolutionShape::kFull;
  int32_t direction = 0;
  if (nin == 3) {
    // Both branches take the third argument off the stack, which leaves v at depth 0 and u at
    // depth 1 for the reads below.
    if (IsCharArg(ctx, 0)) {
      if (int rc = ReadConvolutionShape(ctx, 0, &shape); rc != kOk) return rc;
      DropValues(ctx, 0, 1);
    } else {
      if (int rc = PopIntScalar(ctx, false, &direction); rc != kOk) return rc;
      if (direction != 1 && direction != 2) return kBadDim;
    }
  }
  MatrixArg u;
  MatrixArg v;
  if (int rc = ReadMatrix(ctx, 1, &u); rc != kOk) return rc;
  if (int rc = ReadMatrix(ctx, 0, &v); rc != kOk) return rc;
  if (u.rows == 0 || v.rows == 0) {
    return ReplaceArguments(ctx, 2, 1, PushEmptyMatrix(ctx));
  }
  // Without a direction, two rows are convolved along the row and everything else down the
  // columns. A 1 x 3 u with a 3 x 1 v therefore becomes three columns of length 1 against one
  // column of length 3, and the result is 3 x 3, column c being u[c] times v.
  if (direction == 0) direction = u.rows == 1 && v.rows == 1 ? 2 : 1;

  // Direction 1 convolves columns (elements a row apart), direction 2 rows.
  bool down = direction == 1;
  int32_t uLines = down ? u.cols : u.rows;
  int32_t vLines = down ? v.cols : v.rows;
  int64_t m = down ? u.rows : u.cols;
  int64_t n = down ? v.rows : v.cols;
  // A single line on one side is paired with every line of the other; otherwise the line counts
  // must agree.
  if (uLines != vLines && uLines != 1 && vLines != 1) return kIncompSize;
  int32_t lines = std::max(uLines, vLines);
  int64_t offset = 0;
  int64_t length = m + n - 1;
  if (shape == ConvolutionShape::kSame) {
    // Keeps m elements from the middle of the full result. For m = 5 and n = 3 these are elements
    // 1 to 5 of 0 to 6. With an even n the cut is uneven: n = 4 drops one element in front and two
    // at the end.
    offset = (n - 1) / 2;
    length = m;
  } else if (shape == ConvolutionShape::kValid) {
    // Keeps only the sums in which all of v overlaps u. For m = 5 and n = 3 these are elements 2
    // to 4 of the full result; a v longer than u makes length less than 1 and leads to the empty
    // result below.
    offset = n - 1;
    length = m - n + 1;
  }
  if (length < 1) {
    return ReplaceArguments(ctx, 2, 1, PushEmptyMatrix(ctx));
  }
  int64_t rows = down ? length : lines;
  int64_t cols = down ? lines : length;
  MatrixArg out;
  if (int rc = PushResultMatrix(ctx, rows, cols, u, v, &out); rc != kOk) return rc;
  double* re = out.re;
  double* im = out.im;

  // Element stride along a line and step from one line to the next.
  int64_t uStride = down ? u.cols : 1;
  int64_t vStride = down ? v.cols : 1;
  // A step of 0 reads the same single line again for each output line. Otherwise neighbouring
  // columns start one element apart and neighbouring rows a whole row apart.
  int64_t uStep = uLines == 1 ? 0 : down ? 1 : u.cols;
  int64_t vStep = vLines == 1 ? 0 : down ? 1 : v.cols;
  int64_t outStride = down ? cols : 1;
  int64_t outStep = down ? 1 : cols;
  // Long lines poll the host by the work they do.
  KernelAbortCheck abort{.ctx = ctx};
  for (int32_t c = 0; c < lines; ++c) {
    Line uLine{u.re + c * uStep, u.im != nullptr ? u.im + c * uStep : nullptr, uStride};
    Line vLine{v.re + c * vStep, v.im != nullptr ? v.im + c * vStep : nullptr, vStride};
    ConvolveLine(uLine, m, vLine, n, offset, length, re + c * outStep,
                 im != nullptr ? im + c * outStep : nullptr, outStride, &abort);
    // Only the unfinished result is dropped; u and v stay on the stack, while the optional third
    // argument is already gone.
    if (abort.halted) {
      DropValues(ctx, 0, 1);
      return kHalted;
    }
  }
  // The result is on top, so the two operands are removed from beneath it.
  DropValues(ctx, 1, 2);
  return kOk;
}

// Computes each output cell (f, g) directly, by laying the kernel turned by 180 degrees over A
// with its corner at (f + dr, g + dc) and summing the products where the two overlap. The shape
// only changes the output size and the shifts dr and dc; the summing loop is common to all three.
int ConvolveMatrices2D(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 2) return kTooFewArgin;
  if (nin > 3) return kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, nin, "CC[S"); rc != kOk) return rc;
  ConvolutionShape shape = ConvolutionShape::kFull;
  if (nin == 3) {
    if (int rc = ReadConvolutionShape(ctx, 0, &shape); rc != kOk) return rc;
    DropValues(ctx, 0, 1);
  }
  MatrixArg a;
  MatrixArg k;
  if (int rc = ReadMatrix(ctx, 1, &a); rc != kOk) return rc;
  if (int rc = ReadMatrix(ctx, 0, &k); rc != kOk) return rc;
  // With either operand empty only k is dropped, so the first operand stays as the result,
  // whichever shape was asked for.
  if (a.rows == 0 || a.cols == 0 || k.rows == 0 || k.cols == 0) {
    DropValues(ctx, 0, 1);
    return kOk;
  }
  int64_t ar = a.rows;
  int64_t ac = a.cols;
  int64_t kr = k.rows;
  int64_t kc = k.cols;
  int64_t rows = ar + kr - 1;
  int64_t cols = ac + kc - 1;
  // For the full shape, cell 0 touches A with the last row of the turned kernel only. With kr = 3,
  // dr is -2, so h = 2 is the one row that meets image row 0, and it reads kernel row 0.
  int64_t dr = 1 - kr;
  int64_t dc = 1 - kc;
  if (shape == ConvolutionShape::kSame) {
    rows = ar;
    cols = ac;
    // Selects the same elements as the offset (n - 1) / 2 in ConvolveVectors, for odd and even
    // sizes: the first row kept is row kr - 1 - kr / 2 of the full result, which is 1 for both kr
    // = 3 and kr = 4.
    dr = -(kr / 2);
    dc = -(kc / 2);
  } else if (shape == ConvolutionShape::kValid) {
    rows = ar - kr + 1;
    cols = ac - kc + 1;
    // No shift is needed, as the kernel lies wholly inside A for every output cell: with ar = 5
    // and kr = 3, f goes up to 2 and covers image rows 2 to 4.
    dr = 0;
    dc = 0;
    if (rows < 1 || cols < 1) {
      return ReplaceArguments(ctx, 2, 1, PushEmptyMatrix(ctx));
    }
  }
  MatrixArg out;
  if (int rc = PushResultMatrix(ctx, rows, cols, a, k, &out); rc != kOk) return rc;
  bool complex = out.im != nullptr;
  double* re = out.re;
  double* im = out.im;

  KernelAbortCheck abort{.ctx = ctx};
  for (int64_t f = 0; f < rows; ++f) {
    // Kernel rows h whose image row f + h + dr lies inside A.
    int64_t hFirst = std::max<int64_t>(0, -(f + dr));
    // Keeps the image row at most ar - 1. In the full shape with ar = 4 and kr = 3, the last
    // output row f = 5 has hFirst = hLast = 0, which pairs image row 3 with kernel row 2.
    int64_t hLast = std::min<int64_t>(kr - 1, ar - 1 - f - dr);
    for (int64_t g = 0; g < cols; ++g) {
      int64_t lFirst = std::max<int64_t>(0, -(g + dc));
      int64_t lLast = std::min<int64_t>(kc - 1, ac - 1 - g - dc);
      if (abort.Stop(2 * (hLast - hFirst + 1) * (lLast - lFirst + 1) + 1)) {
        DropValues(ctx, 0, 1);
        return kHalted;
      }
      double sumRe = 0.0;
      double sumIm = 0.0;
      for (int64_t h = hFirst; h <= hLast; ++h) {
        // Index of the last cell of kernel row kr - 1 - h; subtracting l then walks that row
        // backwards, which together turns the kernel. A 3 x 3 kernel at h = 0 is read at 8, 7, 6.
        int64_t kRow = (kr - 1 - h) * kc + (kc - 1);
        int64_t aRow = (f + h + dr) * ac + g + dc;
        for (int64_t l = lFirst; l <= lLast; ++l) {
          int64_t ki = kRow - l;
          int64_t ai = aRow + l;
          double kre = k.re[ki];
          double are = a.re[ai];
          // The result has an imaginary plane when either operand has one. So once this test
          // fails, a null k.im implies that a.im is present, and the next branch may read it
          // unchecked.
          if (!complex) {
            sumRe += kre * are;
          } else if (k.im == nullptr) {
            sumRe += kre * are;
            sumIm += kre * a.im[ai];
          } else if (a.im == nullptr) {
            sumRe += kre * are;
            sumIm += k.im[ki] * are;
          } else {
            sumRe += kre * are - k.im[ki] * a.im[ai];
            sumIm += kre * a.im[ai] + k.im[ki] * are;
          }
        }
      }
      re[f * cols + g] = sumRe;
      if (complex) im[f * cols + g] = sumIm;
    }
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

// Divides in place on the stack: u's cells are overwritten by quotient and remainder, which are
// then copied out as separate matrices. The remainder is pushed first and only when two outputs
// are wanted, so the quotient ends up on top.
int DeconvolvePolynomials(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (nin != 2) return nin < 2 ? kTooFewArgin : kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, 2, "CC"); rc != kOk) return rc;
  MatrixArg u;
  MatrixArg v;
  if (int rc = ReadMatrix(ctx, 1, &u); rc != kOk) return rc;
  if (int rc = ReadMatrix(ctx, 0, &v); rc != kOk) return rc;
  int32_t lu = VectorLength(u);
  int32_t lv = VectorLength(v);
  // An empty dividend is allowed and yields an empty quotient, but the divisor needs at least its
  // leading coefficient, which every step divides by.
  if (lu < 0 || lv < 1) return kIncompSize;
  if (v.im != nullptr && u.im == nullptr) {
    // u lies below v: bring it up to give it its imaginary plane.
    RollValues(ctx, 2, 1);
    int rc = MakeTopComplex(ctx, nullptr);
    // Rolled back before rc is tested, so that the operands are in their original order on failure
    // too.
    RollValues(ctx, 2, 1);
    if (rc != kOk) return rc;
    // Both descriptors are read again after the conversion: the earlier one for u still has a null
    // im, and the loops below write through that pointer.
    if (int rc2 = ReadMatrix(ctx, 1, &u); rc2 != kOk) return rc2;
    if (int rc2 = ReadMatrix(ctx, 0, &v); rc2 != kOk) return rc2;
  }
  bool complex = u.im != nullptr;

  // Long division in u's cells: w[i] becomes q[i], and the last lv - 1
  // cells the remainder.
  int32_t lq = lu - lv + 1;
  double* wr = u.re;
  double* wi = u.im;
  // A step of the division updates lv cells of each plane; long operands
  // poll the host by that work (u's copy is then unfinished).
  KernelAbortCheck abort{.ctx = ctx};
  const int64_t stepWork = 4 * int64_t{lv};
  if (v.im != nullptr) {
    double v0r = v.re[0];
    double v0i = v.im[0];
    double d = v0r * v0r + v0i * v0i;
    for (int32_t i = 0; i < lq; ++i) {
      if (abort.Stop(stepWork)) return kHalted;
      // Complex division by the leading coefficient, done as a product with its conjugate over its
      // squared modulus d. Both parts are computed before either cell is overwritten, as each
      // needs the old wr[i] and wi[i].
      double qr = (wr[i] * v0r + wi[i] * v0i) / d;
      double qi = (wi[i] * v0r - wr[i] * v0i) / d;
      wr[i] = qr;
      wi[i] = qi;
      for (int32_t j = 1; j < lv; ++j) {
        wr[i + j] -= v.re[j] * qr - v.im[j] * qi;
        wi[i + j] -= v.re[j] * qi + v.im[j] * qr;
      }
    }
  } else {
    double v0 = v.re[0];
    // For u = [1 5 6] and v = [1 2], lq is 2. Step 0 stores q = 1 and reduces 5 to 3; step 1
    // stores q = 3 and reduces 6 to 0. The cells then hold 1, 3, 0: quotient [1 3] and remainder
    // [0]. When u is shorter than v, lq is at most 0, no step runs and all of u is remainder.
    for (int32_t i = 0; i < lq; ++i) {
      if (abort.Stop(stepWork)) return kHalted;
      double qr = wr[i] / v0;
      wr[i] = qr;
      // Starts at 1 because cell i already holds the quotient. The highest index reached is lq - 1
      // + lv - 1 = lu - 1, the last cell of u.
      for (int32_t j = 1; j < lv; ++j) wr[i + j] -= v.re[j] * qr;
      // A real divisor does not mix the two planes, so the imaginary one goes through the same
      // division on its own.
      if (wi != nullptr) {
        double qi = wi[i] / v0;
        wi[i] = qi;
        for (int32_t j = 1; j < lv; ++j) wi[i + j] -= v.re[j] * qi;
      }
    }
  }

  // q is a row when u has at most one row, else a column; r is shaped alike.
  bool rowShape = u.rows <= 1;
  int32_t outputs = nout >= 2 ? 2 : 1;
  if (outputs == 2) {
    // The remainder always has lv - 1 elements, whatever the length of u, and is empty for a
    // divisor of one element.
    int32_t lr = lv - 1;
    double* rr = nullptr;
    double* ri = nullptr;
    if (int rc = PushNewMatrix(ctx, rowShape ? 1 : lr, rowShape ? lr : 1, &rr,
                               complex ? &ri : nullptr);
        rc != kOk) {
      return rc;
    }
    if (int rc = ReadMatrix(ctx, 2, &u); rc != kOk) return rc;
    for (int32_t t = 0; t < lr; ++t) {
      // Negative when u is shorter than the remainder, which is then padded with leading zeros: u
      // = [7] with lv = 3 gives from = -1 and 0, so r = [0 7].
      int32_t from = lu - lr + t;
      rr[t] = from >= 0 ? u.re[from] : 0.0;
      if (complex) ri[t] = from >= 0 ? u.im[from] : 0.0;
    }
  }
  // A dividend shorter than the divisor would give a negative length here; it yields an empty
  // quotient instead.
  int32_t lqKept = std::max(lq, 0);
  double* qr = nullptr;
  double* qi = nullptr;
  if (int rc = PushNewMatrix(ctx, rowShape ? 1 : lqKept, rowShape ? lqKept : 1, &qr,
                             complex ? &qi : nullptr);
      rc != kOk) {
    return rc;
  }
  // The operands now lie beneath one or two outputs, which puts u at depth 2 or 3.
  if (int rc = ReadMatrix(ctx, outputs + 1, &u); rc != kOk) return rc;
  for (int32_t i = 0; i < lqKept; ++i) {
    qr[i] = u.re[i];
    if (complex) qi[i] = u.im[i];
  }
  DropValues(ctx, outputs, 2);
  return kOk;
}

// Adds into whichever operand can already hold the sum, and builds a new matrix only when neither
// can. The result takes the larger row count and the larger column count of the two.
int AddPolynomials(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin != 2) return nin < 2 ? kTooFewArgin : kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, 2, "CC"); rc != kOk) return rc;
  MatrixArg p1;
  MatrixArg p2;
  if (int rc = ReadMatrix(ctx, 1, &p1); rc != kOk) return rc;
  if (int rc = ReadMatrix(ctx, 0, &p2); rc != kOk) return rc;
  int64_t n1 = static_cast<int64_t>(p1.rows) * p1.cols;
  int64_t n2 = static_cast<int64_t>(p2.rows) * p2.cols;
  if (n2 == 0) {
    DropValues(ctx, 0, 1);
    return kOk;
  }
  if (n1 == 0) {
    DropValues(ctx, 1, 1);
    return kOk;
  }
  int32_t rows = std::max(p1.rows, p2.rows);
  int32_t cols = std::max(p1.cols, p2.cols);
  // Adding in place needs matching planes, since a real target has nowhere to put an imaginary
  // part. Operands of different kinds go through the new matrix below even when their sizes agree.
  bool sameKind = (p1.im == nullptr) == (p2.im == nullptr);
  if (sameKind && p1.rows == rows && p1.cols == cols) {
    AddAligned(p2, p1.re, p1.im, rows, cols);
    DropValues(ctx, 0, 1);
    return kOk;
  }
  if (sameKind && p2.rows == rows && p2.cols == cols) {
    AddAligned(p1, p2.re, p2.im, rows, cols);
    DropValues(ctx, 1, 1);
    return kOk;
  }
  bool complex = p1.im != nullptr || p2.im != nullptr;
  // Has to start at zero because AddAligned accumulates, and because some cells may be covered by
  // neither operand: a 1 x 3 and a 2 x 1 matrix give a 2 x 3 sum whose first two cells of row 0
  // stay 0.
  if (int rc = PushZeroMatrix(ctx, rows, cols, complex); rc != kOk) return rc;
  MatrixArg sum;
  if (int rc = ReadMatrix(ctx, 0, &sum); rc != kOk) return rc;
  // The push moved both operands one deeper, so p1 is now at depth 2 and p2 at depth 1.
  if (int rc = ReadMatrix(ctx, 2, &p1); rc != kOk) return rc;
  if (int rc = ReadMatrix(ctx, 1, &p2); rc != kOk) return rc;
  AddAligned(p1, sum.re, sum.im, rows, cols);
  AddAligned(p2, sum.re, sum.im, rows, cols);
  DropValues(ctx, 1, 2);
  return kOk;
}

}  // namespace qel
