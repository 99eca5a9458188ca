// Step and impulse responses of transfer functions and state-space models,
// continuous and discrete.
#include "plot/time_responses.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/interp/abort_polling.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "plot/control_args.h"
#include "plot/discretisation.h"
#include "plot/frequency_response.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// Steps of a continuous response after the start of its grid.
constexpr int64_t kContinuousSteps = 200;
// A continuous pole this close to 0 is taken as an integrator when the
// impulse is turned into a step.
constexpr double kIntegratorPole = 1e-8;

enum class Shape { kLine, kStairs, kSamples };

// The time grid: raw samples k = first..last are stored from point `lead`
// on (continuous: first = J; discrete: first = 0).
struct TimeGrid {
  int64_t first = 0;
  int64_t last = 0;
  int64_t lead = 0;     // points before the first sample
  int64_t points = 0;   // m
  double t0 = 0;        // start of the range (continuous: less the delay)
  double dt = 0;        // continuous step, or the sample time
  int64_t k0 = 0;       // first sample index of the samples shape (<= 0)
  Shape shape = Shape::kLine;
};

// The range [t0, t1] of the response: the Range option, the fixed x limits
// of the subplot, or 0 and the estimated final time (unfinished when
// `abort` says stop).
int ChooseTimeRange(EngineContext* ctx, const ResponseCall& call, const double* range,
                    double* t0, double* t1, KernelAbortCheck* abort) {
  if (range[1] > range[0]) {
    // An infinite end leaves no step to sample with.
    if (!std::isfinite(range[0]) || !std::isfinite(range[1])) return kBadArg;
    *t0 = range[0];
    *t1 = range[1];
    return kOk;
  }
  if (call.subplot != nullptr && call.subplot->axisMode[kAxisX] >= kAxisProgram) {
    PixelToDataX(call.subplot, t0, t1);
    return kOk;
  }
  const ResponseSystem& sys = *call.system;
  const bool model = sys.kind == ResponseSystemKind::kStateSpace;
  const int64_t used = *call.used;
  const int64_t cells =
      model ? StateSpacePolesWorkCells(sys.model.nx) : PolynomialPolesWorkCells(sys.denDegree);
  if (!(call.capacity - used > cells)) return ResponseListFull(ctx, call.onDataStack, used + cells + 1);
  double* work = call.list + used;
  *t0 = 0;
  const int32_t nx = sys.model.nx;
  if (model) {
    *t1 = call.discrete ? EstimateFinalTimeStateSpaceDiscrete(sys.model.a, nx, call.ts, work, abort)
                        : EstimateFinalTimeStateSpace(sys.model.a, nx, work, abort);
  } else {
    *t1 = call.discrete ? EstimateFinalTimeDiscrete(sys.den, sys.denDegree, call.ts, work, abort)
                        : EstimateFinalTime(sys.den, sys.denDegree, work, abort);
  }
  return kOk;
}

// 201 samples of step dt from the multiple J of dt nearest above t0 (t0,
// t1 less the delay already); a range of no length puts every sample at
// its start. 109 when the grid would start more than the limit of steps
// after 0 (the simulation runs from 0).
int ContinuousGrid(double t0, double t1, TimeGrid* g) {
  g->t0 = t0;
  g->dt = (t1 - t0) / kContinuousSteps;
  g->first = 0;
  if (g->dt > 0) {
    const double j = std::trunc(t0 / g->dt);
    if (j > static_cast<double>(kMaxResponseSamples)) return kObjTooLarge;
    if (j > 0) {
      g->first = static_cast<int64_t>(j);
      g->dt = t0 / static_cast<double>(g->first);
    }
  } else {
    g->dt = 0;
  }
  g->last = g->first + kContinuousSteps;
  g->lead = t0 <= 0 ? 2 : 0;
  g->points = g->lead + kContinuousSteps + 1;
  return kOk;
}

// One sample per period from 0 to ceil(t1 / Ts), the points by shape.
int DiscreteGrid(double t0, double t1, double ts, Shape shape, TimeGrid* g) {
  const double k = std::ceil(t1 / ts);
  if (k > static_cast<double>(kMaxResponseSamples)) return kObjTooLarge;
  g->t0 = t0;
  g->dt = ts;
  g->first = 0;
  g->last = k > 0 ? static_cast<int64_t>(k) : 0;
  g->shape = shape;
  const int64_t samples = g->last + 1;
  switch (shape) {
    case Shape::kStairs:
      g->lead = t0 <= 0 ? 2 : 0;
      g->points = g->lead + 2 * g->last + 1;
      break;
    case Shape::kSamples: {
      g->k0 = 0;
      if (t0 <= 0) {
        const double k0 = std::floor(t0 / ts);
        if (!(k0 >= -static_cast<double>(kMaxResponseSamples))) return kObjTooLarge;
        g->k0 = static_cast<int64_t>(k0);
      }
      g->lead = -g->k0;
      g->points = g->lead + samples;
      break;
    }
    case Shape::kLine:
      g->lead = (t0 <= 0 ? 1 : 0) + (t0 < -ts ? 1 : 0);
      g->points = g->lead + samples;
      break;
  }
  return kOk;
}

// The shape of a discrete curve from the first output's style.
Shape DiscreteShape(const PlotStyle& s) {
  if ((s.flags & kStyleStairs) != 0) return Shape::kStairs;
  if (s.lineStyle == 0 || (s.flags & kStyleStems) != 0) return Shape::kSamples;
  return Shape::kLine;
}

// Work cells of the simulation (after the curves).
int64_t SimulationCells(const ResponseSystem& sys, bool discrete, int64_t outputs) {
  if (sys.kind == ResponseSystemKind::kStateSpace) {
    const int64_t n = sys.model.nx;
    if (discrete) return 2 * n;
    return n * n + n + outputs * n + outputs + 2 * n + StateSpaceZohWorkCells(sys.model.nx, 1);
  }
  const int64_t n = sys.denDegree;
  if (discrete) return n + 1;
  return 4 * (n + 2) + (n + 1) + TransferFunctionZohWorkCells(sys.denDegree);
}

// Continuous transfer function: the step response of its zero-order-hold
// discretisation (an impulse as the step of s G). Raw values of samples
// k >= first go to y[lead + k - first]. Unfinished when `abort` says stop.
void SimulateContinuousTransferFunction(const ResponseSystem& sys, bool impulse,
                                        const TimeGrid& g, double offset, double* y,
                                        double* work, KernelAbortCheck* abort) {
  int32_t n = sys.denDegree;
  int32_t mdeg = sys.numDegree;
  double* num = work;
  double* den = num + n + 2;
  double* numd = den + n + 2;
  double* dend = numd + n + 2;
  double* hist = dend + n + 2;
  double* zoh = hist + n + 1;
  std::memcpy(num, sys.num, sizeof(double) * (mdeg + 1));
  std::memcpy(den, sys.den, sizeof(double) * (n + 1));
  if (impulse) {
    if (std::fabs(den[n]) < kIntegratorPole) {
      --n;  // divides out the pole at 0
    } else {
      num[++mdeg] = 0;  // multiplies by s
    }
  }
  DiscretizeTransferFunctionZoh(num, mdeg, den, n, g.dt, numd, dend, zoh, abort);
  const int32_t db = mdeg == n ? n : n - 1;
  const int64_t lag = n - db;
  const int64_t ring = int64_t{n} + 1;
  std::fill(hist, hist + ring, 0.0);
  double q = 0;
  for (int64_t k = 0; k <= g.last; ++k) {
    if (KernelStopped(abort, 2 * ring)) return;
    const int64_t j = k - lag;
    if (j >= 0 && j <= db) q += numd[j];
    double v = q;
    const int64_t lmax = std::min<int64_t>(k, n);
    for (int64_t l = 1; l <= lmax; ++l) v -= dend[l] * hist[(k - l) % ring];
    hist[k % ring] = v;
    if (k >= g.first) y[g.lead + k - g.first] = v + offset;
  }
}

// Continuous model: x advanced by the zero-order hold; the output map is
// (C, D) for a step and (C A, C B) for an impulse (the step's derivative).
// Output l writes y + l * stride. Unfinished when `abort` says stop.
void SimulateContinuousStateSpace(const ResponseSystem& sys, bool impulse, const TimeGrid& g,
                                  double offset, double* y, int64_t stride, double* work,
                                  KernelAbortCheck* abort) {
  const int64_t n = sys.model.nx;
  const int64_t p = sys.model.ny;
  double* ad = work;
  double* bd = ad + n * n;
  double* cm = bd + n;
  double* dm = cm + p * n;
  double* x = dm + p;
  double* xn = x + n;
  double* zoh = xn + n;
  StateSpaceModel firstInput = sys.model;
  firstInput.nu = 1;
  DiscretizeStateSpaceZoh(firstInput, g.dt, {.a = ad, .b = bd}, zoh, abort);
  for (int64_t l = 0; l < p; ++l) {
    if (KernelStopped(abort, 2 * n * n)) return;
    const double* cl = sys.model.c + l * n;
    if (impulse) {
      double cb = 0;
      for (int64_t i = 0; i < n; ++i) cb += cl[i] * sys.model.b[i];
      dm[l] = cb;
      for (int64_t j = 0; j < n; ++j) {
        double s = 0;
        for (int64_t i = 0; i < n; ++i) s += cl[i] * sys.model.a[i * n + j];
        cm[l * n + j] = s;
      }
    } else {
      dm[l] = sys.model.d[l];
      std::memcpy(cm + l * n, cl, sizeof(double) * n);
    }
  }
  std::fill(x, x + n, 0.0);
  for (int64_t k = 0; k <= g.last; ++k) {
    if (KernelStopped(abort, 2 * (n + p) * n)) return;
    if (k >= g.first) {
      for (int64_t l = 0; l < p; ++l) {
        double v = offset + dm[l];
        for (int64_t i = 0; i < n; ++i) v += cm[l * n + i] * x[i];
        y[l * stride + g.lead + k - g.first] = v;
      }
    }
    for (int64_t i = 0; i < n; ++i) {
      double v = bd[i];
      for (int64_t j = 0; j < n; ++j) v += ad[i * n + j] * x[j];
      xn[i] = v;
    }
    std::swap(x, xn);
  }
}

// Discrete transfer function by its difference equation; unfinished when
// `abort` says stop.
void SimulateDiscreteTransferFunction(const ResponseSystem& sys, bool impulse, const TimeGrid& g,
                                      double offset, double* y, double* hist,
                                      KernelAbortCheck* abort) {
  const int64_t n = sys.denDegree;
  const int64_t mdeg = sys.numDegree;
  const double r = 1 / sys.den[0];
  const int64_t lag = n - mdeg;
  const int64_t ring = n + 1;
  std::fill(hist, hist + ring, 0.0);
  double q = 0;
  for (int64_t k = 0; k <= g.last; ++k) {
    if (KernelStopped(abort, 3 * ring)) return;
    const int64_t j = k - lag;
    const double input = j >= 0 && j <= mdeg ? r * sys.num[j] : 0;
    double v = 0;
    if (impulse) {
      v = input;
    } else {
      q += input;
      v = q;
    }
    const int64_t lmax = std::min(k, n);
    for (int64_t l = 1; l <= lmax; ++l) v -= r * sys.den[l] * hist[(k - l) % ring];
    hist[k % ring] = v;
    y[g.lead + k] = v + offset;
  }
}

// Discrete model: the input is 1 at every sample (step) or at sample 0;
// unfinished when `abort` says stop.
void SimulateDiscreteStateSpace(const ResponseSystem& sys, bool impulse, const TimeGrid& g,
                                double offset, double* y, int64_t stride, double* work,
                                KernelAbortCheck* abort) {
  const int64_t n = sys.model.nx;
  const int64_t p = sys.model.ny;
  double* x = work;
  double* xn = x + n;
  std::fill(x, x + n, 0.0);
  for (int64_t k = 0; k <= g.last; ++k) {
    if (KernelStopped(abort, 2 * (n + p) * n)) return;
    const double u = !impulse || k == 0 ? 1 : 0;
    for (int64_t l = 0; l < p; ++l) {
      double v = offset + u * sys.model.d[l];
      for (int64_t i = 0; i < n; ++i) v += sys.model.c[l * n + i] * x[i];
      y[l * stride + g.lead + k] = v;
    }
    for (int64_t i = 0; i < n; ++i) {
      double v = u * sys.model.b[i];
      for (int64_t j = 0; j < n; ++j) v += sys.model.a[i * n + j] * x[j];
      xn[i] = v;
    }
    std::swap(x, xn);
  }
}

// The times of every point, the lead-in values, and the stairs' doubled
// points (spread in place from the end: each step writes at or beyond the
// samples still to be read).
void LayOutPoints(const TimeGrid& g, bool discrete, double delay, double offset, double* x,
                  double* y) {
  if (!discrete) {
    if (g.lead == 2) {
      x[0] = g.t0 + delay;
      x[1] = delay;
      y[0] = y[1] = offset;
    }
    for (int64_t k = g.first; k <= g.last; ++k) {
      x[g.lead + k - g.first] = static_cast<double>(k) * g.dt + delay;
    }
    return;
  }
  const double ts = g.dt;
  switch (g.shape) {
    case Shape::kLine:
      if (g.lead >= 1) {
        x[0] = g.t0;
        y[0] = offset;
      }
      if (g.lead == 2) {
        x[1] = -ts;
        y[1] = offset;
      }
      for (int64_t k = 0; k <= g.last; ++k) x[g.lead + k] = static_cast<double>(k) * ts;
      break;
    case Shape::kSamples:
      for (int64_t i = 0; i < g.points; ++i) {
        x[i] = static_cast<double>(g.k0 + i) * ts;
        if (i < g.lead) y[i] = offset;
      }
      break;
    case Shape::kStairs: {
      if (g.lead == 2) {
        x[0] = g.t0;
        x[1] = 0;
        y[0] = y[1] = offset;
      }
      double* yy = y + g.lead;
      double* xx = x + g.lead;
      for (int64_t k = g.last; k >= 1; --k) {
        const double before = yy[k - 1];
        const double after = yy[k];
        yy[2 * k - 1] = before;
        yy[2 * k] = after;
        xx[2 * k - 1] = xx[2 * k] = static_cast<double>(k) * ts;
      }
      xx[0] = 0;
      break;
    }
  }
}

}  // namespace

int SimulateStepOrImpulse(EngineContext* ctx, const ResponseCall& call, TimeResponseKind kind) {
  const ResponseSystem& sys = *call.system;
  const bool model = sys.kind == ResponseSystemKind::kStateSpace;
  const bool impulse = kind == TimeResponseKind::kImpulse;
  double delay = 0, offset = 0;
  double range[2] = {0, 0};
  if (int rc = ReadResponseOptions(ctx, call.optionsDepth, &delay, &offset,
                                   nullptr, nullptr, range);
      rc != kOk) {
    return rc;
  }
  // A discrete response only warns of a delay.
  if (call.discrete) delay = 0;
  // A continuous transfer function is simulated through its zero-order
  // hold, whose order is bounded as the conversions' are.
  if (!call.discrete && !model && sys.denDegree > kMaxConversionOrder) {
    return RaiseOrderBeyondLimit(ctx, impulse ? "impulse" : "step", "denominator's degree",
                                 sys.denDegree, kMaxConversionOrder, "that can be simulated");
  }
  KernelAbortCheck abort{.ctx = ctx};
  double t0 = 0, t1 = 0;
  if (int rc = ChooseTimeRange(ctx, call, range, &t0, &t1, &abort); rc != kOk) return rc;
  if (abort.halted) return kHalted;

  TimeGrid g;
  if (call.discrete) {
    if (int rc = DiscreteGrid(t0, t1, call.ts, DiscreteShape(call.styles[0]), &g); rc != kOk) {
      return rc;
    }
  } else if (int rc = ContinuousGrid(t0 - delay, t1 - delay, &g); rc != kOk) {
    return rc;
  }

  // Room: the curves (one at least, whose times the outputs return), then
  // the simulation's work.
  const int64_t outputs = model ? sys.model.ny : 1;
  const int64_t stored = std::max<int64_t>(outputs, 1);
  const int64_t m = g.points;
  const int64_t curveDoubles = CurveElementDoubles(2, m);
  const int64_t used = *call.used;
  const int64_t need = stored * curveDoubles + SimulationCells(sys, call.discrete, outputs);
  if (!(used + need < call.capacity)) return ResponseListFull(ctx, call.onDataStack, used + need + 1);

  double* const first = call.list + used;
  auto xOf = [&](int64_t l) { return first + l * curveDoubles + kCurvePointsAt; };
  auto yOf = [&](int64_t l) { return xOf(l) + m; };
  double* work = first + stored * curveDoubles;
  if (call.discrete) {
    if (model) {
      SimulateDiscreteStateSpace(sys, impulse, g, offset, yOf(0), curveDoubles, work, &abort);
    } else {
      SimulateDiscreteTransferFunction(sys, impulse, g, offset, yOf(0), work, &abort);
    }
  } else if (model) {
    SimulateContinuousStateSpace(sys, impulse, g, offset, yOf(0), curveDoubles, work, &abort);
  } else {
    SimulateContinuousTransferFunction(sys, impulse, g, offset, yOf(0), work, &abort);
  }
  if (abort.halted) return kHalted;
  // A model without outputs still returns its times.
  if (outputs == 0) std::fill(yOf(0), yOf(0) + m, offset);
  for (int64_t l = 0; l < stored; ++l) {
    LayOutPoints(g, call.discrete, delay, offset, xOf(l), yOf(l));
  }

  if (call.nargout > 0) {
    const int32_t rows = static_cast<int32_t>(m);
    const int32_t cols = static_cast<int32_t>(outputs);
    if (call.nargout >= 2) {
      double* t = nullptr;
      if (int rc = PushNewMatrix(ctx, rows, 1, &t, nullptr); rc != kOk) return rc;
      std::memcpy(t, xOf(0), sizeof(double) * m);
    }
    double* out = nullptr;
    if (int rc = PushNewMatrix(ctx, rows, cols, &out, nullptr); rc != kOk) {
      if (call.nargout >= 2) DropValues(ctx, 0, 1);
      return rc;
    }
    for (int64_t i = 0; i < m; ++i) {
      for (int64_t l = 0; l < outputs; ++l) out[i * outputs + l] = yOf(l)[i];
    }
    return kOk;
  }

  for (int64_t l = 0; l < outputs; ++l) {
    const int64_t start = used + l * curveDoubles;
    WriteCurveHead(call.list, start, ElementCode::Polyline, call.id, call.index, call.styles[l], 2,
                   m);
    if (call.subplot != nullptr) {
      GrowSubplotBounds(call.subplot, xOf(l), yOf(l), nullptr, static_cast<int32_t>(m));
      if ((call.styles[l].flags & kStyleStems) != 0) {
        IncludeOriginInBounds(call.subplot, false, true, false);
      }
    }
  }
  *call.used = static_cast<int32_t>(used + outputs * curveDoubles);
  return kOk;
}

int StepResponseCallback(EngineContext* ctx, const ResponseCall& call) {
  return SimulateStepOrImpulse(ctx, call, TimeResponseKind::kStep);
}

int ImpulseResponseCallback(EngineContext* ctx, const ResponseCall& call) {
  return SimulateStepOrImpulse(ctx, call, TimeResponseKind::kImpulse);
}

}  // namespace qel
