// The matrix product of two n x n real matrices (n = 200 and 1000): the
// engine's blocked kernel, the same through the * operator's handler, the
// plain triple loop whose summation order the kernel keeps, and BLAS dgemm.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/value/engine_context.h"
#include "engine/value/engine_instance.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_product.h"

#if QEL_BENCH_WITH_BLAS
extern "C" void dgemm_(const char* transA, const char* transB, const int* m, const int* n,
                       const int* k, const double* alpha, const double* a, const int* lda,
                       const double* b, const int* ldb, const double* beta, double* c,
                       const int* ldc);
#endif

namespace {

// Two random n x n operands and room for the product.
struct Operands {
  static size_t Cells(int n) { return static_cast<size_t>(n) * static_cast<size_t>(n); }
  explicit Operands(int n)
      : a(Cells(n)), b(Cells(n)), c(Cells(n)) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> dist(-1, 1);
    for (double& x : a) x = dist(gen);
    for (double& x : b) x = dist(gen);
  }
  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> c;
};

void SetFlops(benchmark::State& state, int64_t n) {
  state.counters["GFLOP/s"] = benchmark::Counter(
      2.0 * static_cast<double>(n) * n * n * static_cast<double>(state.iterations()) / 1e9,
      benchmark::Counter::kIsRate);
}

// C(i, j) = sum over k of A(i, k) B(k, j), k from 0 up: the order the
// engine's kernel reproduces bit for bit.
void PlainTripleLoop(int n, const double* a, const double* b, double* c) {
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      double s = 0;
      for (int64_t k = 0; k < n; ++k) s += a[i * n + k] * b[k * n + j];
      c[i * n + j] = s;
    }
  }
}

void BM_PlainTripleLoop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Operands x(n);
  for (auto _ : state) {
    PlainTripleLoop(n, x.a.data(), x.b.data(), x.c.data());
    benchmark::DoNotOptimize(x.c.data());
  }
  SetFlops(state, n);
}

void BM_EngineKernel(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Operands x(n);
  for (auto _ : state) {
    qel::MultiplyRealMatrixKernel(n, n, n, x.a.data(), x.b.data(), x.c.data());
    benchmark::DoNotOptimize(x.c.data());
  }
  SetFlops(state, n);
}

// Through the handler: both operands pushed, replaced by the product.
void BM_EngineMtimesHandler(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Operands x(n);
  // The data stack gets an eighth of the engine's block: room for the two
  // operands and the product.
  std::vector<uint64_t> block(32 * static_cast<size_t>(n) * n + (1 << 20));
  qel::EngineContext* ctx = nullptr;
  if (qel::CreateEngineInstance(block.data(), block.size() * 8, &ctx) != 0) {
    state.SkipWithError("no engine");
    return;
  }
  const int32_t base = ctx->descTop;
  for (auto _ : state) {
    double* ra = nullptr;
    double* rb = nullptr;
    if (qel::PushNewMatrix(ctx, n, n, &ra, nullptr) != 0 ||
        qel::PushNewMatrix(ctx, n, n, &rb, nullptr) != 0) {
      state.SkipWithError("no room for the operands");
      break;
    }
    std::memcpy(ra, x.a.data(), x.a.size() * sizeof(double));
    std::memcpy(rb, x.b.data(), x.b.size() * sizeof(double));
    if (qel::MultiplyMatrices(ctx) != 0) {
      state.SkipWithError("product failed");
      break;
    }
    qel::DropValues(ctx, 0, qel::ValuesAbove(ctx, base));
  }
  SetFlops(state, n);
}

#if QEL_BENCH_WITH_BLAS
// Row-major C = A B is column-major C' = B' A'.
void BM_BlasDgemm(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Operands x(n);
  const double one = 1;
  const double zero = 0;
  for (auto _ : state) {
    dgemm_("N", "N", &n, &n, &n, &one, x.b.data(), &n, x.a.data(), &n, &zero, x.c.data(), &n);
    benchmark::DoNotOptimize(x.c.data());
  }
  SetFlops(state, n);
}
BENCHMARK(BM_BlasDgemm)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_PlainTripleLoop)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineKernel)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineMtimesHandler)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
