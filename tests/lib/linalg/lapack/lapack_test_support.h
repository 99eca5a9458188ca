// Test helpers for the "!lapack" library: console sessions with and without
// it, calling a built-in by name the way compiled code resolves it (library
// tables first, then the core built-ins behind inv, det and the divisions),
// and comparisons of the invariants that two correct implementations share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/console_session.h"
#include "engine/value/library_registry.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_product.h"
#include "tests/lib/linalg/linalg_test_support.h"

namespace qel::test {

// A console session whose output is dropped.
inline void IgnoreText(void*, const char*, size_t) {}

class Session {
 public:
  explicit Session(bool withLapack, size_t bytes = size_t{64} << 20)
      : session_(bytes, IgnoreText, IgnoreText, nullptr, withLapack) {}
  EngineContext* ctx() const { return session_.ctx(); }
  int status() const { return session_.status(); }

 private:
  ConsoleSession session_;
};

struct CallResult {
  int rc = -1;
  std::vector<Mat> out;  // output 1 first
};

// The core built-ins that answer these names when no library table does.
inline int CallCoreBuiltin(EngineContext* ctx, const std::string& name) {
  if (name == "inv") return InvertSquareMatrix(ctx);
  if (name == "det") return ComputeMatrixDeterminant(ctx);
  if (name == "mldivide") return DivideMatricesLeft(ctx);
  if (name == "mrdivide") return DivideMatricesRight(ctx);
  return kUndefFun;
}

// The first record named `name` that code can call by that name: methods of
// library classes (class key above 0) answer only for their class's values.
inline const LibraryFunctionRecord* FindFunctionByName(EngineContext* ctx, const char* name) {
  const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, name, nullptr, 0, nullptr);
  while (r != nullptr && r->classKey > 0) r = FindLibraryFunctionRecord(ctx, name, r, 0, nullptr);
  return r;
}

// Calls `name` with the arguments (argument 1 pushed first) and reads the
// outputs; the stack is left as it was.
inline CallResult Call(EngineContext* ctx, const std::string& name, const std::vector<Mat>& args,
                       int32_t nargout = 1) {
  const int32_t base = ctx->descTop;
  for (const Mat& a : args) Push(ctx, a);
  const int32_t nargin = static_cast<int32_t>(args.size());
  CallResult result;
  const LibraryFunctionRecord* r = FindFunctionByName(ctx, name.c_str());
  result.rc = r != nullptr ? r->function(ctx, nargin, nargout, RecordSelector(ctx, r))
                           : CallCoreBuiltin(ctx, name);
  if (result.rc == 0) {
    EXPECT_EQ(ValuesAbove(ctx, base), nargout) << name;
    for (int32_t k = 0; k < nargout && k < ValuesAbove(ctx, base); ++k) {
      result.out.push_back(Read(ctx, k));
    }
  }
  DropValues(ctx, 0, ValuesAbove(ctx, base));
  return result;
}

// The same matrix with every element's magnitude.
inline Mat Abs(const Mat& x) {
  Mat y(x.rows, x.cols);
  for (size_t k = 0; k < x.a.size(); ++k) y.a[k] = std::abs(x.a[k]);
  return y;
}

// Largest distance between two lists of complex numbers paired greedily by
// nearness (their order differs between implementations); +Inf when the
// counts differ.
inline double MatchedDistance(std::vector<Cd> a, std::vector<Cd> b) {
  if (a.size() != b.size()) return kInf;
  double worst = 0;
  for (const Cd& x : a) {
    size_t best = 0;
    for (size_t k = 1; k < b.size(); ++k) {
      if (std::abs(b[k] - x) < std::abs(b[best] - x)) best = k;
    }
    worst = std::max(worst, std::abs(b[best] - x));
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(best));
  }
  return worst;
}

inline std::vector<Cd> DiagonalOf(const Mat& x) {
  std::vector<Cd> d;
  for (int32_t i = 0; i < std::min(x.rows, x.cols); ++i) d.push_back(x(i, i));
  return d;
}

inline std::vector<Cd> Elements(const Mat& x) { return x.a; }

// Largest element below the diagonal (k = 0) or below the first
// subdiagonal (k = 1).
inline double BelowBand(const Mat& x, int32_t k) {
  double m = 0;
  for (int32_t i = 0; i < x.rows; ++i) {
    for (int32_t j = 0; j + k < i && j < x.cols; ++j) m = std::max(m, std::abs(x(i, j)));
  }
  return m;
}

// Relative residual of X against A X = B.
inline double Residual(const Mat& a, const Mat& x, const Mat& b) {
  const double scale = std::max(1.0, MaxAbs(a) * MaxAbs(x) * a.cols);
  return MaxDiff(a * x, b) / scale;
}

}  // namespace qel::test
