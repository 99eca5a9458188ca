// Simulated and initial-condition responses.
#include "plot/input_responses.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_args.h"
#include "plot/control_args.h"
#include "plot/discretisation.h"
#include "plot/plot_arguments.h"
#include "plot/response_frame.h"
#include "plot/time_responses.h"
#include "render/display_list.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// Writes an empty curve when there is room for its count.
int EmptyCurve(double* out, int64_t room) {
  if (room < 1) return kErrPlotOverflow;
  out[0] = 0;
  return kOk;
}

// Turns each of the rows (count points each, after out[0]) into a staircase
// of 2 count points: (t, y) and (t + dt, y). The room was checked.
void MakeStairs(double* out, int32_t rows, int64_t count, double dt) {
  double* base = out + 1;
  for (int32_t r = rows - 1; r >= 0; --r) {
    const double* src = base + r * count;
    double* dst = base + r * 2 * count;
    for (int64_t i = count - 1; i >= 0; --i) {
      const double v = src[i];
      dst[2 * i + 1] = r == 0 ? v + dt : v;
      dst[2 * i] = v;
    }
  }
  out[0] = static_cast<double>(2 * count);
}

}  // namespace

int SimulateTransferFunctionInput(const double* num, int32_t m, const double* den, int32_t n,
                                  const double* u, int64_t samples, double dt, double t0,
                                  double t1, double delay, bool stairs, double* out,
                                  int64_t room, KernelAbortCheck* abort) {
  if (!(dt > 0) || !std::isfinite(dt)) return EmptyCurve(out, room);
  t0 -= delay;
  t1 -= delay;
  const double aligned = std::floor(t0 / dt) * dt;
  const double start = std::min(aligned, 0.0);
  double points = std::ceil((t1 - start) / dt + 1);
  if (!(points >= 0)) points = 0;
  if (points * (stairs ? 4 : 2) + 1 > static_cast<double>(room)) return kErrPlotOverflow;
  const int64_t count = static_cast<int64_t>(points);
  double* x = out + 1;
  double* y = x + count;
  const int64_t zeros = static_cast<int64_t>(std::floor(-start / dt + 0.5)) + (n - m);
  const int64_t pointSteps = 2 * (int64_t{m} + n + 2);
  for (int64_t i = 0; i < count; ++i) {
    if (KernelStopped(abort, pointSteps)) return kHalted;
    x[i] = start + static_cast<double>(i) * dt + delay;
    if (i < zeros) {
      y[i] = 0;
      continue;
    }
    const int64_t k = i - zeros;
    double s = 0;
    for (int64_t j = 0; j <= std::min<int64_t>(m, k); ++j) {
      if (k - j < samples) s += num[j] * u[k - j];
    }
    for (int64_t l = 1; l <= std::min<int64_t>(n, k); ++l) s -= den[l] * y[i - l];
    y[i] = s / den[0];
  }
  int64_t kept = count;
  if (aligned > start) {
    const int64_t drop = std::min<int64_t>(
        count, static_cast<int64_t>(std::floor((aligned - start) / dt + 0.5)));
    kept = count - drop;
    std::memmove(x, x + drop, sizeof(double) * static_cast<size_t>(kept));
    std::memmove(x + kept, y + drop, sizeof(double) * static_cast<size_t>(kept));
  }
  out[0] = static_cast<double>(kept);
  if (stairs) MakeStairs(out, 2, kept, dt);
  return kOk;
}

// Bounds the silent advance of a state from time 0 to a late range start.
inline constexpr double kMaxAdvanceSteps = 10'000'000;

int SimulateStateSpaceInput(const StateSpaceModel& model, const double* x0, const double* u,
                            int64_t samples, double dt, double t0, double t1, double delay,
                            bool stairs, double* out, int64_t room, double* work,
                            KernelAbortCheck* abort) {
  if (!(dt > 0) || !std::isfinite(dt)) return EmptyCurve(out, room);
  const int32_t nx = model.nx, nu = model.nu, ny = model.ny;
  if (x0 != nullptr && t0 < 0) t0 = 0;
  t0 -= delay;
  t1 -= delay;
  t0 = std::floor(t0 / dt) * dt;
  double points = std::ceil((t1 - t0) / dt + 1);
  if (!(points >= 0)) points = 0;
  const bool extra = t0 <= 0 && x0 != nullptr;
  const double total = points + (extra ? 1 : 0);
  if (total * (ny + 1) * (stairs ? 2 : 1) + 1 > static_cast<double>(room)) {
    return kErrPlotOverflow;
  }
  double advance = t0 > 0 ? std::floor(t0 / dt + 0.5) : 0;
  if (advance > kMaxAdvanceSteps) return kObjTooLarge;
  const int64_t count = static_cast<int64_t>(total);
  double* x = work;
  double* next = work + nx;
  for (int32_t i = 0; i < nx; ++i) x[i] = x0 != nullptr ? x0[i] : 0;
  // x <- A x + B u_k (B only while there are samples).
  auto step = [&](int64_t k) {
    for (int32_t r = 0; r < nx; ++r) {
      double s = 0;
      for (int32_t c = 0; c < nx; ++c) s += model.a[int64_t{r} * nx + c] * x[c];
      if (k < samples) {
        for (int32_t c = 0; c < nu; ++c) s += model.b[int64_t{r} * nu + c] * u[k * nu + c];
      }
      next[r] = s;
    }
    std::copy_n(next, nx, x);
  };
  // Output l at point p: C x + D u_k (D only while there are samples).
  auto output = [&](int64_t p, int64_t k) {
    for (int32_t l = 0; l < ny; ++l) {
      double s = 0;
      for (int32_t c = 0; c < nx; ++c) s += model.c[int64_t{l} * nx + c] * x[c];
      if (k < samples) {
        for (int32_t c = 0; c < nu; ++c) s += model.d[int64_t{l} * nu + c] * u[k * nu + c];
      }
      out[1 + (l + 1) * count + p] = s;
    }
  };
  // A step and an output's products, for the stop check.
  const int64_t stepSteps = 2 * (int64_t{nx} + ny) * (int64_t{nx} + nu) + 1;
  int64_t k = 0;
  for (; k < static_cast<int64_t>(advance); ++k) {
    if (KernelStopped(abort, stepSteps)) return kHalted;
    step(k);
  }
  int64_t p = 0;
  if (extra) {
    out[1] = delay;
    output(0, 0);
    p = 1;
  }
  for (int64_t i = 0; p < count; ++i, ++p) {
    if (KernelStopped(abort, stepSteps)) return kHalted;
    const double time = t0 + static_cast<double>(i) * dt;
    out[1 + p] = time + delay;
    if (x0 == nullptr && time < -dt / 2) {
      for (int32_t l = 0; l < ny; ++l) out[1 + (l + 1) * count + p] = 0;
      continue;
    }
    output(p, k);
    step(k);
    ++k;
  }
  out[0] = static_cast<double>(count);
  if (stairs) MakeStairs(out, ny + 1, count, dt);
  return kOk;
}

int ResampleCurveAtTimes(double* out, int32_t rows, const double* times, int64_t n,
                         int64_t room) {
  const int64_t count = static_cast<int64_t>(out[0]);
  if (1 + static_cast<double>(rows) * static_cast<double>(n + std::max(n, count)) >
      static_cast<double>(room)) {
    return kErrPlotOverflow;
  }
  const double* t = out + 1;
  double* fresh = out + 1 + rows * count;
  int64_t j = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double tau = times[i];
    fresh[i] = tau;
    for (int32_t r = 1; r < rows; ++r) {
      const double* y = t + r * count;
      double v = 0;
      if (count == 0 || !(tau >= t[0])) {
        v = 0;
      } else if (tau >= t[count - 1]) {
        v = y[count - 1];
      } else {
        while (j > 0 && t[j] > tau) --j;
        while (j + 1 < count && t[j + 1] <= tau) ++j;
        const double span = t[j + 1] - t[j];
        v = span > 0 ? y[j] + (y[j + 1] - y[j]) * (tau - t[j]) / span : y[j];
      }
      fresh[r * n + i] = v;
    }
  }
  std::memmove(out + 1, fresh, sizeof(double) * static_cast<size_t>(rows * n));
  out[0] = static_cast<double>(n);
  return kOk;
}

namespace {

// Everything one simulation needs besides the system.
struct InputRun {
  bool discrete;
  int32_t nargout;
  double* list;
  int64_t capacity;
  int32_t* used;
  const SubplotScale* subplot;
  double delay;
  bool tOnly;
  double range[2];
  const double* u;   // samples x q, row-major
  int64_t samples;
  int32_t q;
  const double* t;   // lsim: the samples' times
  double ts;         // dlsim: the sample time
  double id;
  KernelAbortCheck* abort;
};

// Work vectors taken from the far end of the list's free part.
struct FarEnd {
  double* list;
  int64_t low;   // first free double
  int64_t top;   // end of what is still free
  double* Take(int64_t n) {
    if (n < 0 || top - n < low) return nullptr;
    top -= n;
    return list + top;
  }
};

// The time range of a simulation.
void TimeRange(const InputRun& run, double* t0, double* t1) {
  if (run.range[1] > run.range[0]) {
    *t0 = run.range[0];
    *t1 = run.range[1];
  } else if (run.subplot != nullptr && run.subplot->axisMode[kAxisX] >= kAxisProgram) {
    PixelToDataX(run.subplot, t0, t1);
  } else if (run.discrete) {
    *t0 = 0;
    *t1 = static_cast<double>(run.samples - 1) * run.ts;
  } else {
    *t0 = run.samples > 0 ? run.t[0] : 0;
    *t1 = run.samples > 0 ? run.t[run.samples - 1] : 0;
  }
}

// The input resampled on the grid s_k = max(t0 - delay, 0) + k dt: 0 before
// the first given time and from the last on, linear in between.
void ResampleInput(const InputRun& run, double t0, double dt, int64_t h, double* out) {
  const double first = std::max(t0 - run.delay, 0.0);
  int64_t j = 0;
  const int64_t n = run.samples;
  for (int64_t k = 0; k < h; ++k) {
    const double s = first + static_cast<double>(k) * dt;
    double* row = out + k * run.q;
    if (n == 0 || !(s >= run.t[0]) || s >= run.t[n - 1]) {
      std::fill(row, row + run.q, 0.0);
      continue;
    }
    while (j + 1 < n && run.t[j + 1] <= s) ++j;
    const double f = (s - run.t[j]) / (run.t[j + 1] - run.t[j]);
    for (int32_t c = 0; c < run.q; ++c) {
      const double a = run.u[j * run.q + c];
      const double b = run.u[(j + 1) * run.q + c];
      row[c] = a + (b - a) * f;
    }
  }
}

// The grid a continuous transfer function is simulated on: the given
// samples when there are many and evenly spaced (true), else a grid of 200
// steps over the range; *dt its step and *h its point count.
bool ChooseTransferFunctionGrid(const InputRun& run, double t0, double t1, double* dt,
                                double* h) {
  bool uniform = run.samples >= 200;
  const double first = uniform ? run.t[1] - run.t[0] : 0;
  for (int64_t k = 1; uniform && k < run.samples; ++k) {
    uniform = std::fabs((run.t[k] - run.t[k - 1]) - first) <= 1e-5 * std::fabs(first);
  }
  if (uniform) {
    *dt = first;
    *h = static_cast<double>(run.samples);
  } else if (t1 > t0) {
    *dt = (t1 - t0) / 200;
    *h = std::floor((t1 - std::min(t0, 0.0)) / *dt + 0.5) + 1;
  } else {
    *dt = 1;
    *h = 1;
  }
  return uniform;
}

// The grid a continuous model is simulated on: 201 points, refined to the
// input's smallest step (at most kMaxStateSpaceGrid) when the list has room.
void ChooseStateSpaceGrid(const InputRun& run, int64_t used, double t0, double t1, double* dt,
                          int64_t* grid) {
  *dt = (t1 - t0) / 200;
  *grid = 201;
  if (run.capacity - used >= 15 * *grid && run.samples >= 2) {
    double smallest = run.t[1] - run.t[0];
    for (int64_t k = 2; k < run.samples; ++k) {
      smallest = std::min(smallest, run.t[k] - run.t[k - 1]);
    }
    if (smallest < *dt) {
      const double h = std::floor((t1 - t0) / smallest) + 1;
      if (h >= kMaxStateSpaceGrid) {
        *grid = kMaxStateSpaceGrid;
        *dt = (t1 - t0) / (kMaxStateSpaceGrid - 1);
      } else {
        *grid = static_cast<int64_t>(h);
        *dt = smallest;
      }
    }
  }
}

// One simulation into rows [count, t, y1..yny] at list + used: a
// transfer-function row (model null) or a state-space model.
int Simulate(const InputRun& run, const double* num, int32_t m, const double* den, int32_t n,
             const StateSpaceModel* model, const double* x0, bool stairs) {
  const int64_t used = *run.used;
  FarEnd far{run.list, used + 1, run.capacity};
  double* out = run.list + used;
  double t0 = 0, t1 = 0;
  TimeRange(run, &t0, &t1);
  const int32_t rows = model != nullptr ? model->ny + 1 : 2;
  auto room = [&]() { return far.top - used; };
  int rc = kOk;
  if (run.discrete) {
    if (model == nullptr) {
      rc = SimulateTransferFunctionInput(num, m, den, n, run.u, run.samples, run.ts, t0, t1, 0,
                                         stairs, out, room(), run.abort);
    } else {
      double* work = far.Take(2 * int64_t{model->nx});
      if (work == nullptr) return kErrPlotOverflow;
      rc = SimulateStateSpaceInput(*model, x0, run.u, run.samples, run.ts, t0, t1, 0, stairs,
                                   out, room(), work, run.abort);
    }
    return rc;
  }
  if (model == nullptr) {
    double dt = 0;
    double h = 0;
    const bool uniform = ChooseTransferFunctionGrid(run, t0, t1, &dt, &h);
    if (!(h <= static_cast<double>(room()))) return kErrPlotOverflow;
    const int64_t grid = static_cast<int64_t>(h);
    const double* input = run.u;
    if (!uniform) {
      double* resampled = far.Take(grid);
      if (resampled == nullptr) return kErrPlotOverflow;
      ResampleInput(run, t0, dt, grid, resampled);
      input = resampled;
    }
    double* numd = far.Take(int64_t{n} + 1);
    double* dend = far.Take(int64_t{n} + 1);
    double* work = far.Take(TransferFunctionFohWorkCells(n));
    if (numd == nullptr || dend == nullptr || work == nullptr) return kErrPlotOverflow;
    if (n == 0) {
      numd[0] = num[0] / den[0];
      dend[0] = 1;
    } else {
      DiscretizeTransferFunctionFoh(num, m, den, n, dt, numd, dend, work, run.abort);
      if (run.abort->halted) return kHalted;
    }
    rc = SimulateTransferFunctionInput(numd, n, dend, n, input, grid, dt, t0, t1, run.delay,
                                       stairs, out, room(), run.abort);
  } else {
    double dt = 0;
    int64_t grid = 0;
    ChooseStateSpaceGrid(run, used, t0, t1, &dt, &grid);
    if (!(dt > 0) || !std::isfinite(dt)) return EmptyCurve(out, room());
    const int32_t nx = model->nx, q = model->nu, ny = model->ny;
    double* input = far.Take(grid * q);
    double* ad = far.Take(int64_t{nx} * nx);
    double* bd = far.Take(int64_t{nx} * q);
    double* dd = far.Take(int64_t{ny} * q);
    double* state = far.Take(nx);
    double* work = far.Take(std::max(StateSpaceFohWorkCells(nx, q), 2 * int64_t{nx}));
    if (input == nullptr || ad == nullptr || bd == nullptr || dd == nullptr || state == nullptr ||
        work == nullptr) {
      return kErrPlotOverflow;
    }
    ResampleInput(run, t0, dt, grid, input);
    if (x0 != nullptr) std::copy_n(x0, nx, state);
    DiscretizeStateSpaceFoh(*model, dt, {.a = ad, .b = bd, .d = dd}, work,
                            x0 != nullptr ? state : nullptr, x0 != nullptr ? input : nullptr,
                            run.abort);
    if (run.abort->halted) return kHalted;
    const StateSpaceModel discrete{.a = ad, .b = bd, .c = model->c, .d = dd, .nx = nx, .nu = q,
                                   .ny = ny};
    rc = SimulateStateSpaceInput(discrete, x0 != nullptr ? state : nullptr, input, grid, dt, t0,
                                 t1, run.delay, stairs, out, room(), work, run.abort);
  }
  if (rc != kOk) return rc;
  if (run.tOnly) rc = ResampleCurveAtTimes(out, rows, run.t, run.samples, room());
  return rc;
}

// The rows at list + used become elements, one per output, or outputs on
// the stack ([y, t], y on top). 10001, 3.
int EmitCurves(EngineContext* ctx, const InputRun& run, int32_t ny, const PlotArguments& args,
               const PlotDrawing* d, bool perOutputIndex, int64_t styleBase) {
  const int64_t used = *run.used;
  double* rows = run.list + used;
  const int64_t count = static_cast<int64_t>(rows[0]);
  if (run.nargout > 0) {
    double* re = nullptr;
    int32_t pushed = 0;
    if (run.nargout >= 2) {
      if (int rc = PushNewMatrix(ctx, static_cast<int32_t>(count), 1, &re, nullptr); rc != kOk) {
        return rc;
      }
      std::copy_n(rows + 1, count, re);
      pushed = 1;
    }
    if (int rc = PushNewMatrix(ctx, static_cast<int32_t>(count), ny, &re, nullptr); rc != kOk) {
      if (pushed > 0) DropValues(ctx, 0, pushed);
      return rc;
    }
    for (int64_t i = 0; i < count; ++i) {
      for (int32_t l = 0; l < ny; ++l) re[i * ny + l] = rows[1 + (l + 1) * count + i];
    }
    return kOk;
  }
  // Move the rows to the top of the free part, then write the elements
  // from the used count.
  const int64_t rowDoubles = 1 + (int64_t{ny} + 1) * count;
  const int64_t elements = int64_t{ny} * CurveElementDoubles(2, count);
  if (used + elements + rowDoubles > run.capacity) return kErrPlotOverflow;
  double* moved = run.list + run.capacity - rowDoubles;
  std::memmove(moved, rows, sizeof(double) * static_cast<size_t>(rowDoubles));
  int64_t at = used;
  for (int32_t l = 0; l < ny; ++l) {
    const PlotStyle style = args.Style(styleBase + l);
    double* x = run.list + at + kCurvePointsAt;
    double* y = x + count;
    std::memcpy(x, moved + 1, sizeof(double) * static_cast<size_t>(count));
    std::memcpy(y, moved + 1 + (l + 1) * count, sizeof(double) * static_cast<size_t>(count));
    GrowSubplotBounds(d->subplot, x, y, nullptr, static_cast<int32_t>(count));
    if ((style.flags & kStyleStems) != 0) IncludeOriginInBounds(d->subplot, false, true, false);
    at += WriteCurveHead(run.list, at, ElementCode::Polyline, run.id, perOutputIndex ? l + 1 : 1,
                         style, 2, count);
  }
  *run.used = static_cast<int32_t>(at);
  return kOk;
}

// The list a response writes its elements to: the subplot's, or without
// one (outputs asked) the far half of the free data stack, kept while the
// ScratchList lives, the reserve for the results left.
class ScratchList {
 public:
  explicit ScratchList(EngineContext* ctx) : ctx_(ctx), saved_(ctx->dataCapacity) {}
  ~ScratchList() { ctx_->dataCapacity = saved_; }
  ScratchList(const ScratchList&) = delete;
  ScratchList& operator=(const ScratchList&) = delete;
  // The list, its capacity in doubles (*cells) and its used count (*used).
  double* ListFor(const PlotDrawing* d, int64_t* cells, int32_t** used) {
    if (d->list != nullptr) {
      *cells = d->capacity;
      *used = d->used;
      return d->list;
    }
    const int64_t free =
        int64_t{ctx_->dataCapacity} - ctx_->dataUsed - kInputResponseReserveBytes / 8;
    *cells = free > 0 ? free / 2 : 0;
    ctx_->dataCapacity -= static_cast<int32_t>(*cells);
    *used = &used_;
    return reinterpret_cast<double*>(ctx_->dataBase + ctx_->dataCapacity);
  }

 private:
  EngineContext* ctx_;
  int32_t saved_;
  int32_t used_ = 0;
};

// The input u and its times (lsim) or sample time (dlsim) into the run; its
// samples are u's rows, or the times' count.
int ReadInputSignal(EngineContext* ctx, const PlotArguments& args, int32_t uArg,
                    MatrixArg* uMatrix, InputRun* run) {
  if (int rc = ReadRealMatrix(ctx, args.Depth(uArg), uMatrix); rc != kOk) return rc;
  int64_t samples = uMatrix->rows;
  if (run->discrete) {
    if (int rc = GetRealScalarArg(ctx, args.Depth(uArg + 1), &run->ts); rc != kOk) return rc;
    if (!std::isfinite(run->ts)) return kBadArg;
  } else {
    if (!IsPlainDoubleArg(ctx, args.Depth(uArg + 1))) return kWrongType;
    int32_t n = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = GetDoubleArray(ctx, args.Depth(uArg + 1), nullptr, nullptr, &n, &re, &im);
        rc != kOk) {
      return rc;
    }
    if (im != nullptr) return kWrongType;
    // A time vector that does not increase would give an infinite or
    // negative grid.
    for (int32_t i = 1; i < n; ++i) {
      if (!(re[i] > re[i - 1])) return kIncompSize;
    }
    run->t = re;
    samples = n;
  }
  run->u = uMatrix->re;
  run->samples = samples;
  return kOk;
}

// A model's response: the input checked against its inputs, the initial
// state read when given, then one simulation and a curve per output.
int RunStateSpaceInput(EngineContext* ctx, const PlotArguments& args, PlotDrawing* d,
                       bool hasX0, const MatrixArg& uMatrix, InputRun* run) {
  const bool discrete = run->discrete;
  const int32_t uRows = uMatrix.rows, uCols = uMatrix.cols;
  int64_t samples = run->samples;
  StateSpaceModel model;
  const StateSpaceDepths at{args.Depth(1), args.Depth(2), args.Depth(3), args.Depth(4)};
  if (int rc = ReadStateSpaceModel(ctx, at, false, &model); rc != kOk) return rc;
  const int32_t nx = model.nx, q = model.nu, ny = model.ny;
  // The input: samples rows of q, a row vector taken as a column when the
  // model has one input.
  int32_t inputs = uCols;
  if (uRows == 1 && q == 1 && (discrete || uCols == samples)) {
    inputs = 1;
    if (discrete) samples = uCols;
  } else if (!discrete && uRows != samples) {
    return kIncompSize;
  }
  if (uRows * int64_t{uCols} == 0) inputs = q;
  if (inputs != q) return kIncompSize;
  if (uRows * int64_t{uCols} == 0) samples = 0;
  run->samples = samples;
  run->q = q;
  const double* x0 = nullptr;
  if (hasX0) {
    MatrixArg x0Arg;
    if (int rc = ReadRealMatrix(ctx, args.Depth(7), &x0Arg); rc != kOk) return rc;
    if (int64_t{x0Arg.rows} * x0Arg.cols != nx) return kIncompSize;
    x0 = x0Arg.re;
  }
  if (run->nargout <= 0) {
    if (int rc = BeginElementList(d); rc != kOk) return rc;
  }
  const bool stairs = (args.Style(0).flags & kStyleStairs) != 0;
  if (int rc = Simulate(*run, nullptr, 0, nullptr, 0, &model, x0, stairs); rc != kOk) return rc;
  return EmitCurves(ctx, *run, ny, args, d, true, 0);
}

// A transfer function's numerators and denominators: one row of either
// serves every row of the other; it has one input, all of u in storage
// order, and one row only with outputs.
int ReadInputTransferFunction(EngineContext* ctx, const PlotArguments& args,
                              const MatrixArg& uMatrix, MatrixArg* numArg, MatrixArg* denArg,
                              InputRun* run) {
  if (int rc = ReadRealMatrix(ctx, args.Depth(2), denArg); rc != kOk) return rc;
  if (int rc = ReadRealMatrix(ctx, args.Depth(1), numArg); rc != kOk) return rc;
  const int32_t numRows = numArg->rows, denRows = denArg->rows;
  if (numRows != denRows && numRows != 1 && denRows != 1) return kIncompSize;
  if (numArg->cols > denArg->cols) return kIncompSize;
  const int64_t elements = int64_t{uMatrix.rows} * uMatrix.cols;
  if (!run->discrete && elements != run->samples) return kIncompSize;
  if (run->discrete) run->samples = elements;
  run->q = 1;
  const int32_t rows = std::max(numRows, denRows);
  if (run->nargout > 0 && rows != 1) return kBadSize;
  return kOk;
}

// Row r of a transfer function (a single row serves every r), its leading
// zeros skipped.
struct InputTransferRow {
  const double* num;
  int32_t numDegree;
  const double* den;
  int32_t denDegree;
};

InputTransferRow TransferRowOf(const MatrixArg& numArg, const MatrixArg& denArg, int32_t r) {
  const int32_t numCols = numArg.cols, denCols = denArg.cols;
  const double* nr = numArg.re + int64_t{numArg.rows == 1 ? 0 : r} * numCols;
  const double* dr = denArg.re + int64_t{denArg.rows == 1 ? 0 : r} * denCols;
  int32_t nz = 0, dz = 0;
  while (nz < numCols - 1 && nr[nz] == 0) ++nz;
  while (dz < denCols - 1 && dr[dz] == 0) ++dz;
  return {nr + nz, numCols - 1 - nz, dr + dz, denCols - 1 - dz};
}

// Every row needs a denominator and may not be improper once its leading
// zeros are gone; a continuous one is simulated through its first-order
// hold, whose order is bounded as the conversions' are.
int CheckInputTransferRows(EngineContext* ctx, const MatrixArg& numArg, const MatrixArg& denArg,
                           int32_t rows, bool discrete) {
  for (int32_t r = 0; r < rows; ++r) {
    const InputTransferRow row = TransferRowOf(numArg, denArg, r);
    if (row.den[0] == 0) return kBadArg;
    if (row.numDegree > row.denDegree) return kIncompSize;
    if (!discrete && row.denDegree > kMaxConversionOrder) {
      return RaiseOrderBeyondLimit(ctx, "lsim", "denominator's degree", row.denDegree,
                                   kMaxConversionOrder, "that can be simulated");
    }
  }
  return kOk;
}

}  // namespace

int RunInputResponse(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                     int32_t discreteFlag) {
  const bool discrete = discreteFlag != 0;
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != kOk) return rc;
  if (args.count < 4) return kTooFewArgin;
  const bool stateSpace = args.count > 5 && IsPlainDoubleArg(ctx, args.Depth(5)) &&
                          IsPlainDoubleArg(ctx, args.Depth(6));
  const bool hasX0 = stateSpace && args.count >= 7 && IsPlainDoubleArg(ctx, args.Depth(7));
  const int32_t modelArgs = stateSpace ? (hasX0 ? 7 : 6) : 4;
  // Positional id, options and style after the model's arguments.
  if (int rc = ReadPlotTail(&args, modelArgs, {.options = true, .unknownNamed = true});
      rc != kOk) {
    return rc;
  }
  int32_t freeBytes = 0;
  Cell* freeAddress = nullptr;
  GetFreeDataSpace(ctx, &freeBytes, &freeAddress);
  if (freeBytes < kInputResponseReserveBytes) return kDataOverflow;

  KernelAbortCheck abort{.ctx = ctx};
  InputRun run{};
  run.discrete = discrete;
  run.nargout = nargout;
  run.id = args.id;
  run.abort = &abort;
  if (int rc = ReadResponseOptions(ctx, args.optionsDepth, &run.delay, nullptr, nullptr,
                                   &run.tOnly, run.range);
      rc != kOk) {
    return rc;
  }
  // A discrete response ignores its delay and warns of it once its results
  // are settled (WarnIgnoredDelay).
  const double ignoredDelay = discrete ? run.delay : 0;
  if (discrete) {
    run.delay = 0;
    run.tOnly = false;
  }
  MatrixArg uMatrix;
  if (int rc = ReadInputSignal(ctx, args, stateSpace ? 5 : 3, &uMatrix, &run); rc != kOk) {
    return rc;
  }

  // The list: the subplot's, or the far half of the free data stack.
  ScratchList scratch(ctx);
  run.list = scratch.ListFor(d, &run.capacity, &run.used);
  run.subplot = d->subplot;
  const int32_t argTop = ctx->descTop;

  if (stateSpace) {
    if (int rc = RunStateSpaceInput(ctx, args, d, hasX0, uMatrix, &run); rc != kOk) return rc;
  } else {
    MatrixArg numArg, denArg;
    if (int rc = ReadInputTransferFunction(ctx, args, uMatrix, &numArg, &denArg, &run);
        rc != kOk) {
      return rc;
    }
    const int32_t rows = std::max(numArg.rows, denArg.rows);
    if (rows == 0 || numArg.cols == 0 || denArg.cols == 0) {
      DropValues(ctx, 0, args.count);
      if (int rc = nargout < 0 ? PushUndefinedValue(ctx) : kOk; rc != kOk) return rc;
      return WarnIgnoredDelay(ctx, ignoredDelay);
    }
    if (int rc = CheckInputTransferRows(ctx, numArg, denArg, rows, discrete); rc != kOk) {
      return rc;
    }
    if (nargout <= 0) {
      if (int rc = BeginElementList(d); rc != kOk) return rc;
    }
    for (int32_t r = 0; r < rows; ++r) {
      const InputTransferRow row = TransferRowOf(numArg, denArg, r);
      const bool stairs = (args.Style(r).flags & kStyleStairs) != 0;
      if (int rc = Simulate(run, row.num, row.numDegree, row.den, row.denDegree, nullptr,
                            nullptr, stairs);
          rc != kOk) {
        return rc;
      }
      if (int rc = EmitCurves(ctx, run, 1, args, d, false, r); rc != kOk) return rc;
    }
  }
  if (int rc = SettleResponseResults(ctx, args.count, argTop, nargout); rc != kOk) return rc;
  return WarnIgnoredDelay(ctx, ignoredDelay);
}

namespace {

// Outside a drawing the list is half of the data stack's free room (see
// ScratchList): a response it cannot hold asks for a data stack with twice
// that room, where the list of a subplot grows with the pool.
int WithScratchGrowth(EngineContext* ctx, const PlotDrawing* d, int rc) {
  if (rc != kErrPlotOverflow || d->list != nullptr) return rc;
  return ResponseListFull(ctx, true, int64_t{ctx->dataCapacity} - ctx->dataUsed);
}

int InputResponseBody(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                      int32_t discreteFlag) {
  return WithScratchGrowth(ctx, d, RunInputResponse(ctx, nargin, nargout, d, discreteFlag));
}

int InitialResponseBody(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                        int32_t discreteFlag) {
  return WithScratchGrowth(ctx, d, RunInitialResponse(ctx, nargin, nargout, d, discreteFlag));
}

}  // namespace

int LsimBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunResponseFrame(ctx, nargin, nargout, context, &InputResponseBody, 0);
}

int DlsimBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunResponseFrame(ctx, nargin, nargout, context, &InputResponseBody, 1);
}

int RunInitialResponse(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                       int32_t discreteFlag) {
  const bool discrete = discreteFlag != 0;
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != kOk) return rc;
  const int32_t shortArgs = discrete ? 4 : 3;
  if (args.count < shortArgs) return kTooFewArgin;
  const bool longForm =
      args.count >= shortArgs + 2 && IsPlainDoubleArg(ctx, args.Depth(shortArgs + 1));
  const int32_t modelArgs = longForm ? shortArgs + 2 : shortArgs;
  // Positional id, options and style after the model's arguments.
  if (int rc = ReadPlotTail(&args, modelArgs, {.options = true, .unknownNamed = true});
      rc != kOk) {
    return rc;
  }
  // The model: A, [B,] C, [D,] [Ts,] x0.
  StateSpaceModel model;
  const StateSpaceDepths at =
      longForm ? StateSpaceDepths{args.Depth(1), args.Depth(2), args.Depth(3), args.Depth(4)}
               : StateSpaceDepths{args.Depth(1), -1, args.Depth(2), -1};
  if (int rc = ReadStateSpaceModel(ctx, at, false, &model); rc != kOk) return rc;
  MatrixArg x0Arg;
  if (int rc = ReadRealMatrix(ctx, args.Depth(modelArgs), &x0Arg); rc != kOk) return rc;
  double ts = 0;
  if (discrete) {
    if (int rc = GetRealScalarArg(ctx, args.Depth(modelArgs - 1), &ts); rc != kOk) return rc;
  }
  const int64_t x0Count = int64_t{x0Arg.rows} * x0Arg.cols;
  if (x0Arg.cols != 1 && x0Count != 0) return kNonColumnVector;
  const int32_t nx = model.nx, ny = model.ny;
  const double* a = model.a;
  const double* c = model.c;
  const double* x0 = x0Arg.re;
  if (x0Count != nx) return kIncompSize;
  if (discrete && (!(ts > 0) || !std::isfinite(ts))) return kBadArg;
  const bool drawing = nargout <= 0;
  if (drawing) {
    if (int rc = BeginElementList(d); rc != kOk) return rc;
    const int64_t n = (discrete ? 1 : 0) + 2 + int64_t{nx} * nx + int64_t{ny} * nx + nx;
    if (!ElementFits(d, kElementHeaderDoubles + n)) return kErrPlotOverflow;
    WriteElementHeader(d, discrete ? ElementCode::DiscreteInitialSs : ElementCode::InitialSs,
                       args.id, 1, n);
    double* p = d->list + *d->used + kSystemRecordAt;
    if (discrete) *p++ = ts;
    *p++ = nx;
    *p++ = ny;
    std::copy_n(a, int64_t{nx} * nx, p);
    p += int64_t{nx} * nx;
    std::copy_n(c, int64_t{ny} * nx, p);
    p += int64_t{ny} * nx;
    std::copy_n(x0, nx, p);
    *d->used += static_cast<int32_t>(kElementHeaderDoubles + n);
  }
  // The styles and the changed B and D live at the far end of the free
  // data stack while the impulse response runs.
  ScratchList scratch(ctx);
  const int64_t styleCells =
      (int64_t{ny} * static_cast<int64_t>(sizeof(PlotStyle)) + 7) / 8 + nx + ny;
  if (int64_t{ctx->dataCapacity} - ctx->dataUsed < styleCells) {
    return NoteGrowthNeed(ctx, styleCells, kDataOverflow);
  }
  ctx->dataCapacity -= static_cast<int32_t>(styleCells);
  double* bPrime = reinterpret_cast<double*>(ctx->dataBase + ctx->dataCapacity);
  double* dPrime = bPrime + nx;
  auto* styles = reinterpret_cast<PlotStyle*>(dPrime + ny);
  for (int32_t l = 0; l < ny; ++l) styles[l] = args.Style(l);
  // initial: B' = x0, no D (the impulse response C e^(At) x0); dinitial:
  // B' = A x0 and D' = C x0 (the discrete impulse response C A^k x0).
  for (int32_t r = 0; r < nx; ++r) {
    double s = 0;
    for (int32_t j = 0; j < nx; ++j) s += a[int64_t{r} * nx + j] * x0[j];
    bPrime[r] = discrete ? s : x0[r];
  }
  for (int32_t l = 0; l < ny; ++l) {
    double s = 0;
    for (int32_t j = 0; j < nx; ++j) s += c[int64_t{l} * nx + j] * x0[j];
    dPrime[l] = discrete ? s : 0;
  }
  ResponseSystem system{};
  system.kind = ResponseSystemKind::kStateSpace;
  system.model = {.a = a, .b = bPrime, .c = c, .d = dPrime, .nx = nx, .nu = 1, .ny = ny};
  ResponseCall call{};
  call.nargout = nargout;
  call.list = scratch.ListFor(d, &call.capacity, &call.used);
  call.onDataStack = d->list == nullptr;
  call.system = &system;
  call.discrete = discrete;
  call.ts = ts;
  call.optionsDepth = args.optionsDepth;
  call.styles = styles;
  call.id = args.id;
  call.index = 1;
  call.subplot = d->subplot;
  const int32_t argTop = ctx->descTop;
  if (int rc = ImpulseResponseCallback(ctx, call); rc != kOk) return rc;
  return SettleResponseResults(ctx, args.count, argTop, nargout);
}

int InitialBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunResponseFrame(ctx, nargin, nargout, context, &InitialResponseBody, 0);
}

int DinitialBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunResponseFrame(ctx, nargin, nargout, context, &InitialResponseBody, 1);
}

}  // namespace qel
