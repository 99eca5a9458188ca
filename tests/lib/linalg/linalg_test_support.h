// Test helpers for the linear-algebra kernels and built-ins: a small dense
// complex matrix type with the products the invariants need, fixed-seed
// random matrices, and pushing and reading plain matrices on an engine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/value/library_registry.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"

namespace qel::test {

using Cd = std::complex<double>;
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

// A row-major dense matrix; `complex` records whether it is meant as one.
struct Mat {
  int32_t rows = 0;
  int32_t cols = 0;
  bool complex = false;
  std::vector<Cd> a;

  Mat() = default;
  Mat(int32_t r, int32_t c, bool cx = false) : rows(r), cols(c), complex(cx), a(size_t(r) * c) {}
  // Real matrix from row-major values.
  static Mat Real(int32_t r, int32_t c, std::vector<double> v) {
    Mat m(r, c);
    for (size_t k = 0; k < v.size(); ++k) m.a[k] = v[k];
    return m;
  }
  static Mat Complex(int32_t r, int32_t c, std::vector<double> re, std::vector<double> im) {
    Mat m(r, c, true);
    for (size_t k = 0; k < re.size(); ++k) m.a[k] = Cd(re[k], im[k]);
    return m;
  }
  static Mat Identity(int32_t n) {
    Mat m(n, n);
    for (int32_t i = 0; i < n; ++i) m(i, i) = 1;
    return m;
  }
  Cd& operator()(int32_t i, int32_t j) { return a[size_t(i) * cols + j]; }
  Cd operator()(int32_t i, int32_t j) const { return a[size_t(i) * cols + j]; }
  std::vector<double> Re() const {
    std::vector<double> v;
    for (const Cd& x : a) v.push_back(x.real());
    return v;
  }
  std::vector<double> Im() const {
    std::vector<double> v;
    for (const Cd& x : a) v.push_back(x.imag());
    return v;
  }
};

inline Mat operator*(const Mat& x, const Mat& y) {
  Mat z(x.rows, y.cols, x.complex || y.complex);
  for (int32_t i = 0; i < x.rows; ++i) {
    for (int32_t k = 0; k < x.cols; ++k) {
      for (int32_t j = 0; j < y.cols; ++j) z(i, j) += x(i, k) * y(k, j);
    }
  }
  return z;
}

inline Mat operator-(const Mat& x, const Mat& y) {
  Mat z = x;
  for (size_t k = 0; k < z.a.size(); ++k) z.a[k] -= y.a[k];
  return z;
}

inline Mat operator+(const Mat& x, const Mat& y) {
  Mat z = x;
  z.complex = x.complex || y.complex;
  for (size_t k = 0; k < z.a.size(); ++k) z.a[k] += y.a[k];
  return z;
}

inline Mat operator*(Cd s, const Mat& x) {
  Mat z = x;
  for (Cd& v : z.a) v *= s;
  return z;
}

// Conjugate transpose.
inline Mat Adjoint(const Mat& x) {
  Mat z(x.cols, x.rows, x.complex);
  for (int32_t i = 0; i < x.rows; ++i) {
    for (int32_t j = 0; j < x.cols; ++j) z(j, i) = std::conj(x(i, j));
  }
  return z;
}

inline double MaxAbs(const Mat& x) {
  double m = 0;
  for (const Cd& v : x.a) m = std::max(m, std::abs(v));
  return m;
}

inline double MaxDiff(const Mat& x, const Mat& y) {
  if (x.rows != y.rows || x.cols != y.cols) return kInf;
  double m = 0;
  for (size_t k = 0; k < x.a.size(); ++k) m = std::max(m, std::abs(x.a[k] - y.a[k]));
  return m;
}

// max |X^H X - I| over the columns of X.
inline double OrthogonalityError(const Mat& x) {
  return MaxDiff(Adjoint(x) * x, Mat::Identity(x.cols));
}

inline Mat Diagonal(const std::vector<Cd>& d) {
  Mat m(int32_t(d.size()), int32_t(d.size()));
  for (size_t i = 0; i < d.size(); ++i) m(int32_t(i), int32_t(i)) = d[i];
  return m;
}

// Fixed-seed random matrix with entries uniform in [-1, 1].
inline Mat RandomMat(int32_t r, int32_t c, uint32_t seed, bool complex = false) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  Mat m(r, c, complex);
  for (Cd& v : m.a) {
    const double re = u(gen);
    v = complex ? Cd(re, u(gen)) : Cd(re, 0);
  }
  return m;
}

inline Mat RandomSymmetric(int32_t n, uint32_t seed) {
  Mat m = RandomMat(n, n, seed);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) m(i, j) = m(j, i);
  }
  return m;
}

// Pushes a plain matrix (complex when m.complex).
inline void Push(EngineContext* ctx, const Mat& m) {
  double* re = nullptr;
  double* im = nullptr;
  ASSERT_EQ(PushNewMatrix(ctx, m.rows, m.cols, &re, m.complex ? &im : nullptr), 0);
  if (m.rows == 0 || m.cols == 0) return;
  for (size_t k = 0; k < m.a.size(); ++k) {
    re[k] = m.a[k].real();
    if (im != nullptr) im[k] = m.a[k].imag();
  }
}

inline void PushScalar(EngineContext* ctx, double x) { Push(ctx, Mat::Real(1, 1, {x})); }

inline void PushText(EngineContext* ctx, const char* text) {
  uint16_t* p = nullptr;
  const int32_t n = int32_t(std::strlen(text));
  ASSERT_EQ(PushCharRow(ctx, n, &p), 0);
  for (int32_t k = 0; k < n; ++k) p[k] = uint8_t(text[k]);
}

inline void PushLogical(EngineContext* ctx, bool value) {
  ASSERT_EQ(PushLogicalScalar(ctx, value ? 1 : 0), 0);
}

// The plain matrix at a depth; rows = -1 when it is not one.
inline Mat Read(EngineContext* ctx, int32_t depth = 0) {
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetRealMatrix(ctx, depth, &rows, &cols, &re, &im) != 0) return Mat(-1, 0);
  Mat m(rows, cols, im != nullptr);
  for (size_t k = 0; k < m.a.size(); ++k) m.a[k] = Cd(re[k], im != nullptr ? im[k] : 0);
  return m;
}

inline double ReadScalar(EngineContext* ctx, int32_t depth = 0) {
  const Mat m = Read(ctx, depth);
  return m.rows == 1 && m.cols == 1 ? m.a[0].real() : kNaN;
}

// An engine with a counter of the values pushed by the test. Variable
// memory lies right after the data stack, where scratch areas end: a
// kernel writing past its scratch changes it, which TearDown reports.
class LinalgTest : public ::testing::Test {
 protected:
  void SetUp() override { variables_.assign(ctx->varBase, ctx->varBase + ctx->varSize); }
  void TearDown() override {
    EXPECT_TRUE(std::equal(variables_.begin(), variables_.end(), ctx->varBase))
        << "a scratch area ran past the end of the data stack";
  }
  TestEngine engine_{1 << 22};
  EngineContext* ctx = engine_.ctx();
  int32_t base_ = ctx->descTop;
  int32_t Depth() const { return ValuesAbove(ctx, base_); }
  // After a built-in returned rc: on success its outputs in order (first
  // output first), which must be all the test's values; clears the stack.
  int Finish(int rc, int32_t nargout, std::vector<Mat>* out) {
    if (rc == 0) {
      EXPECT_EQ(Depth(), nargout);
      out->clear();
      for (int32_t k = 0; k < nargout; ++k) out->push_back(Read(ctx, k));
    }
    DropValues(ctx, 0, Depth());
    return rc;
  }

 private:
  std::vector<Cell> variables_;
};

}  // namespace qel::test
