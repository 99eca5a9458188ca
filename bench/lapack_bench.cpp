// The "!lapack" built-ins against the engine's own routines: A\b, inv, eig
// and svd of n x n matrices (n = 100 and 500), each called the way compiled
// code calls it, in a console session with the library and in one without.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "console/console_session.h"
#include "engine/value/library_registry.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_product.h"

namespace {

using qel::EngineContext;

constexpr size_t kBlockBytes = size_t{256} << 20;  // room for n = 500 and its work areas

void IgnoreText(void*, const char*, size_t) {}

// A fixed-seed n x cols matrix with entries in [-1, 1] and n added on the
// diagonal of its square part, so that it is well conditioned.
void PushMatrix(EngineContext* ctx, int32_t n, int32_t cols, uint32_t seed) {
  double* re = nullptr;
  if (qel::PushNewMatrix(ctx, n, cols, &re, nullptr) != 0) return;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int64_t k = 0; k < int64_t{n} * cols; ++k) re[k] = u(gen);
  for (int32_t i = 0; i < n && i < cols; ++i) re[int64_t{i} * cols + i] += n;
}

// Runs `name` on A (and b for the division) in a session with or without
// the library; the engine's inv and divisions are core built-ins.
void RunBuiltin(benchmark::State& state, const char* name, bool withLapack) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  qel::ConsoleSession session(kBlockBytes, IgnoreText, IgnoreText, nullptr, withLapack);
  EngineContext* ctx = session.ctx();
  const bool division = name[0] == 'm';
  const int32_t nargin = division ? 2 : 1;
  const qel::LibraryFunctionRecord* record =
      qel::FindLibraryFunctionRecord(ctx, name, nullptr, 0, nullptr);
  for (auto _ : state) {
    const int32_t base = ctx->descTop;
    PushMatrix(ctx, n, n, 1);
    if (division) PushMatrix(ctx, n, 1, 2);
    int rc = 0;
    if (record != nullptr) {
      rc = record->function(ctx, nargin, 1, qel::RecordSelector(ctx, record));
    } else {
      rc = division ? qel::DivideMatricesLeft(ctx) : qel::InvertSquareMatrix(ctx);
    }
    if (rc != 0) {
      state.SkipWithError("the built-in failed");
      break;
    }
    qel::DropValues(ctx, 0, qel::ValuesAbove(ctx, base));
  }
}

void Lapack(benchmark::State& state, const char* name) { RunBuiltin(state, name, true); }
void Engine(benchmark::State& state, const char* name) { RunBuiltin(state, name, false); }

}  // namespace

BENCHMARK_CAPTURE(Lapack, mldivide, "mldivide")->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, mldivide, "mldivide")->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lapack, inv, "inv")->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, inv, "inv")->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lapack, eig, "eig")->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, eig, "eig")->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lapack, svd, "svd")->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, svd, "svd")->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
