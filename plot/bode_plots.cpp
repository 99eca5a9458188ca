// Bode magnitude and phase curves and singular-value curves.
#include "plot/bode_plots.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/interp/abort_polling.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "lib/core/math_constants.h"
#include "lib/linalg/eigen_kernels.h"
#include "plot/frequency_response.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// Points of a computed frequency grid.
constexpr int32_t kFrequencyPoints = 200;
// Turns of 2 pi that bring a phase next to the previous one.
constexpr int32_t kMaxPhaseTurns = 20;

bool LogFrequencyAxis(const SubplotScale* s) {
  return s != nullptr && (s->scaleFlags & kScaleLogX) != 0;
}

// The phase p brought within pi of prev (at most 20 turns each way).
double UnwrapPhase(double p, double prev) {
  if (std::isnan(p) || std::isnan(prev)) return p;
  for (int32_t i = 0; i < kMaxPhaseTurns && p > prev + kPi; ++i) p -= 2 * kPi;
  for (int32_t i = 0; i < kMaxPhaseTurns && p < prev - kPi; ++i) p += 2 * kPi;
  return p;
}

// A grid value whose angle cannot be told from 2 pi minus it (beyond the
// precision of the argument) evaluates at 0.
double GuardedAngle(double v) {
  const double w = 2 * kPi - v;
  const double err = std::fabs(std::cos(v) - std::cos(w)) + std::fabs(std::sin(v) + std::sin(w));
  return err > 1e-7 ? 0 : v;
}

// The curves' records one after another in the list, each with m x values
// then m y values.
struct FrequencyCurves {
  double* first;
  int64_t curveDoubles;
  int32_t m;
  double* X(int32_t k) const { return first + k * curveDoubles + kCurvePointsAt; }
  double* Y(int32_t k) const { return X(k) + m; }
};

// How the frequency grid was made: a linear one guards its angles.
enum class FrequencyGrid { kVector, kLog, kLinear };

// The frequency range of a computed grid: the Range option, the subplot's
// x range when the program set it, up to Nyquist for a discrete system, else
// estimated from the poles in the list's free room.
int ChooseFrequencyRange(EngineContext* ctx, const ResponseCall& call, const double* range,
                         bool logAxis, int64_t used, KernelAbortCheck* abort, double* wmin,
                         double* wmax) {
  const ResponseSystem& sys = *call.system;
  const bool model = sys.kind == ResponseSystemKind::kStateSpace;
  if (range[1] > range[0]) {
    // An infinite end leaves no grid to sample.
    if (!std::isfinite(range[0]) || !std::isfinite(range[1])) return kBadArg;
    *wmin = range[0];
    *wmax = range[1];
  } else if (call.subplot != nullptr && call.subplot->axisMode[kAxisX] >= kAxisProgram) {
    PixelToDataX(call.subplot, wmin, wmax);
    if (*wmin < 0 && 0 < *wmax && -10 * *wmin < *wmax) *wmin = 0;
  } else if (call.discrete) {
    *wmin = logAxis ? kPi / (1000 * call.ts) : 0;
    *wmax = kPi / call.ts;
  } else {
    const int64_t cells =
        model ? StateSpacePolesWorkCells(sys.model.nx) : PolynomialPolesWorkCells(sys.denDegree);
    if (!(used + cells < call.capacity)) {
      return ResponseListFull(ctx, call.onDataStack, used + cells + 1);
    }
    double* work = call.list + used;
    if (model) {
      EstimateFrequencyRangeStateSpace(sys.model.a, sys.model.nx, logAxis, work, wmin, wmax,
                                       abort);
    } else {
      EstimateFrequencyRange(sys.den, sys.denDegree, logAxis, work, wmin, wmax, abort);
    }
    if (abort->halted) return kHalted;
  }
  return kOk;
}

// A model's A, B and C copied where the evaluation reads them, then
// balanced.
void CopyBalancedModel(const StateSpaceModel& model, double* a, double* b, double* c,
                       double* scaling) {
  const int64_t nx = model.nx, nu = model.nu, ny = model.ny;
  if (nx > 0) {
    std::memcpy(a, model.a, sizeof(double) * nx * nx);
    std::memcpy(b, model.b, sizeof(double) * nx * nu);
    std::memcpy(c, model.c, sizeof(double) * ny * nx);
  }
  BalanceStateSpace(a, b, c, model.nx, model.nu, model.ny, scaling);
}

// A model's work beside the curves: the gains of one point, the balanced
// copy of A, B and C with its scaling, and the evaluation's work. None for a
// transfer function.
int64_t FrequencyWorkCells(const ResponseSystem& sys, FrequencyResponseKind kind,
                           int32_t curves) {
  if (sys.kind != ResponseSystemKind::kStateSpace) return 0;
  const int64_t nx = sys.model.nx, nu = sys.model.nu, ny = sys.model.ny;
  const int64_t evalCells =
      kind == FrequencyResponseKind::kSingularValues
          ? StateSpaceSingularValuesWorkCells(sys.model.nx, sys.model.nu, sys.model.ny)
          : StateSpaceResponseWorkCells(sys.model.nx, sys.model.ny);
  const int64_t copyCells = nx * nx + nx * nu + ny * nx + nx;
  return 2 * int64_t{curves} + copyCells + evalCells;
}

// The frequency grid into x: the given vector, else m points from wmin to
// wmax, spaced by ratio on a logarithmic axis (when the range stays above
// 0) and by steps otherwise, the last point set to wmax exactly.
FrequencyGrid FillFrequencyGrid(const ResponseCall& call, bool logAxis, double wmin, double wmax,
                                int32_t m, double* x) {
  if (call.vector != nullptr) {
    std::memcpy(x, call.vector, sizeof(double) * m);
    return FrequencyGrid::kVector;
  }
  if (logAxis && wmin > 0) {
    // A range reaching 0 has no logarithmic grid: it is sampled linearly.
    const double ratio = std::pow(wmax / wmin, 1.0 / (m - 1));
    x[0] = wmin;
    for (int32_t k = 1; k < m; ++k) x[k] = x[k - 1] * ratio;
    x[m - 1] = wmax;
    return FrequencyGrid::kLog;
  }
  const double step = (wmax - wmin) / (m - 1);
  x[0] = wmin;
  for (int32_t k = 1; k < m; ++k) x[k] = x[k - 1] + step;
  x[m - 1] = wmax;
  return FrequencyGrid::kLinear;
}

// The work of one point for the stop checks: a point of a transfer function
// costs a Horner step per coefficient, one of a model a solve (which checks
// for a stop itself) and the products after it, singular values their
// decomposition besides.
int64_t FrequencyPointSteps(const ResponseSystem& sys, FrequencyResponseKind kind) {
  int64_t pointSteps = 8 * (int64_t{sys.numDegree} + sys.denDegree + 2);
  if (sys.kind == ResponseSystemKind::kStateSpace) {
    const int64_t nx = sys.model.nx, nu = sys.model.nu, ny = sys.model.ny;
    pointSteps = 8 * nx * (nu + ny) + 8 * nu * ny;
    if (kind == FrequencyResponseKind::kSingularValues) {
      pointSteps += 16 * nu * ny * std::min(nu, ny);
    }
  }
  return pointSteps;
}

// With outputs: the frequencies (for a second output) then the values, one
// column per curve.
int PushFrequencyOutputs(EngineContext* ctx, const ResponseCall& call,
                         const FrequencyCurves& curveAt, int32_t curves) {
  const int32_t m = curveAt.m;
  const double* x = curveAt.X(0);
  if (call.nargout >= 2) {
    double* w = nullptr;
    if (int rc = PushNewMatrix(ctx, m, 1, &w, nullptr); rc != kOk) return rc;
    if (m > 0) std::memcpy(w, x, sizeof(double) * m);
  }
  double* out = nullptr;
  if (int rc = PushNewMatrix(ctx, m, curves, &out, nullptr); rc != kOk) {
    if (call.nargout >= 2) DropValues(ctx, 0, 1);
    return rc;
  }
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t k = 0; k < curves; ++k) out[int64_t{i} * curves + k] = curveAt.Y(k)[i];
  }
  return kOk;
}

// Drawing: each curve gets the grid as its x, its record's head and its
// share of the subplot's bounds.
void WriteFrequencyCurves(const ResponseCall& call, const FrequencyCurves& curveAt,
                          int32_t curves, int64_t used) {
  const int32_t m = curveAt.m;
  const double* x = curveAt.X(0);
  for (int32_t k = 0; k < curves; ++k) {
    const int64_t start = used + k * curveAt.curveDoubles;
    if (k > 0) std::memcpy(curveAt.X(k), x, sizeof(double) * m);
    WriteCurveHead(call.list, start, ElementCode::Polyline, call.id, call.index, call.styles[k], 2,
                   m);
    if (call.subplot != nullptr) {
      GrowSubplotBounds(call.subplot, curveAt.X(k), curveAt.Y(k), nullptr, m);
      if ((call.styles[k].flags & kStyleStems) != 0) {
        IncludeOriginInBounds(call.subplot, false, true, false);
      }
    }
  }
}

}  // namespace

void BalanceStateSpace(double* a, double* b, double* c, int32_t nx, int32_t nu, int32_t ny,
                       double* d) {
  if (nx < 1) return;
  BalanceMatrix(a, nullptr, nx, d);
  for (int32_t i = 0; i < nx; ++i) {
    for (int32_t j = 0; j < nu; ++j) b[int64_t{i} * nu + j] /= d[i];
  }
  for (int32_t i = 0; i < ny; ++i) {
    for (int32_t j = 0; j < nx; ++j) c[int64_t{i} * nx + j] *= d[j];
  }
}

int DrawFrequencyResponse(EngineContext* ctx, const ResponseCall& call,
                          FrequencyResponseKind kind) {
  const ResponseSystem& sys = *call.system;
  const bool model = sys.kind == ResponseSystemKind::kStateSpace;
  double delay = 0;
  double range[2] = {0, 0};
  if (int rc = ReadResponseOptions(ctx, call.optionsDepth, &delay, nullptr,
                                   nullptr, nullptr, range);
      rc != kOk) {
    return rc;
  }
  const int64_t used = *call.used;
  const bool logAxis = LogFrequencyAxis(call.subplot);
  KernelAbortCheck abort{.ctx = ctx};

  double wmin = 0, wmax = 0;
  if (call.vector == nullptr) {
    if (int rc = ChooseFrequencyRange(ctx, call, range, logAxis, used, &abort, &wmin, &wmax);
        rc != kOk) {
      return rc;
    }
  }

  // Room: the curves, then the gains of one point and the evaluation's
  // work (a model's balanced copy included).
  const int32_t m = call.vector != nullptr ? call.vectorCount : kFrequencyPoints;
  const int32_t curves = !model                                        ? 1
                         : kind == FrequencyResponseKind::kSingularValues ? sys.model.nu
                                                                          : sys.model.ny;
  const int64_t curveDoubles = CurveElementDoubles(2, m);
  const int64_t curveCells = curves * curveDoubles;
  const int64_t nx = sys.model.nx, nu = sys.model.nu, ny = sys.model.ny;
  const int64_t need = curveCells + FrequencyWorkCells(sys, kind, curves);
  if (!(used + need < call.capacity)) return ResponseListFull(ctx, call.onDataStack, used + need + 1);

  double* const first = call.list + used;
  double* gainRe = first + curveCells;
  double* gainIm = gainRe + curves;
  double* a = gainIm + curves;
  double* b = a + nx * nx;
  double* c = b + nx * nu;
  double* scaling = c + ny * nx;
  double* evalWork = scaling + nx;
  if (model) CopyBalancedModel(sys.model, a, b, c, scaling);
  StateSpaceModel balanced = sys.model;
  balanced.a = a;
  balanced.b = b;
  balanced.c = c;

  // The frequency grid, in the first curve's x.
  const FrequencyCurves curveAt{first, curveDoubles, m};
  double* x = curveAt.X(0);
  const FrequencyGrid grid = FillFrequencyGrid(call, logAxis, wmin, wmax, m, x);

  // Gains and curve values, point by point.
  const int64_t pointSteps = FrequencyPointSteps(sys, kind);
  for (int32_t i = 0; i < m; ++i) {
    if (KernelStopped(&abort, pointSteps)) return kHalted;
    double v = call.discrete ? x[i] * call.ts : x[i];
    if (grid == FrequencyGrid::kLinear) v = GuardedAngle(v);
    const double sr = call.discrete ? std::cos(v) : 0;
    const double si = call.discrete ? std::sin(v) : v;
    if (!model) {
      EvaluateTransferFunction(sys.num, sys.numDegree, sys.den, sys.denDegree, sr, si, gainRe,
                               gainIm);
    } else if (kind == FrequencyResponseKind::kSingularValues) {
      (void)EvaluateStateSpaceSingularValues(balanced, sr, si, gainRe, evalWork, &abort);
    } else {
      EvaluateStateSpaceResponse(balanced, sr, si, gainRe, gainIm, evalWork, &abort);
    }
    if (abort.halted) return kHalted;
    for (int32_t k = 0; k < curves; ++k) {
      double y = 0;
      switch (kind) {
        case FrequencyResponseKind::kMagnitude:
          y = std::sqrt(gainRe[k] * gainRe[k] + gainIm[k] * gainIm[k]);
          break;
        case FrequencyResponseKind::kPhase: {
          y = std::atan2(gainIm[k], gainRe[k]);
          if (!call.discrete) y -= delay * x[i];
          y = UnwrapPhase(y, i == 0 ? -kPi / 2 : curveAt.Y(k)[i - 1]);
          break;
        }
        case FrequencyResponseKind::kSingularValues: y = gainRe[k]; break;
      }
      curveAt.Y(k)[i] = y;
    }
  }

  if (call.nargout > 0) return PushFrequencyOutputs(ctx, call, curveAt, curves);
  WriteFrequencyCurves(call, curveAt, curves, used);
  *call.used = static_cast<int32_t>(used + curveCells);
  return kOk;
}

int BodeMagnitudeCallback(EngineContext* ctx, const ResponseCall& call) {
  return DrawFrequencyResponse(ctx, call, FrequencyResponseKind::kMagnitude);
}

int BodePhaseCallback(EngineContext* ctx, const ResponseCall& call) {
  return DrawFrequencyResponse(ctx, call, FrequencyResponseKind::kPhase);
}

int SingularValueCallback(EngineContext* ctx, const ResponseCall& call) {
  return DrawFrequencyResponse(ctx, call, FrequencyResponseKind::kSingularValues);
}

}  // namespace qel
