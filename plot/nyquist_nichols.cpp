// Nyquist and Nichols plots.
#include "plot/nyquist_nichols.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/interp/abort_polling.h"
#include "engine/value/error_codes.h"
#include "lib/core/math_constants.h"
#include "plot/control_args.h"
#include "plot/frequency_response.h"
#include "plot/frequency_sampling.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// Where a curve is built: its data part [m, x[m], y[m], q[m]] from the
// element's kCurveCountAt on.
struct CurveData {
  double* data;
  int64_t m;
  bool withQ;
  double* X() const { return data + 1; }
  double* Y() const { return data + 1 + m; }
  double* Q() const { return data + 1 + 2 * m; }
  // The columns lie one after another behind the count: with m = 4, x fills cells 1 to 4, y 5 to 8
  // and q 9 to 12, so 13 cells with q and 9 without.
  int64_t Doubles() const { return 1 + (withQ ? 3 : 2) * m; }
};

// The curve at the given frequencies: Nyquist points, or Nichols points
// (x the unwrapped phase, y the magnitude); unfinished when `abort` says
// stop.
void EvaluateAtFrequencies(const ResponseCall& call, bool nichols, double delay, CurveData c,
                           KernelAbortCheck* abort) {
  const ResponseSystem& s = *call.system;
  // The work reported to the stop check grows with both degrees, as each point evaluates both
  // polynomials; degrees 2 and 3 give 8 * 7 = 56.
  const int64_t pointSteps = 8 * (int64_t{s.numDegree} + s.denDegree + 2);
  // Starting the unwrapping at -pi/2 puts the first phase between -3pi/2 and pi/2, unless it is
  // many turns away. An angle of 3.0 exceeds -1.57 + 3.14, so one turn is taken off and it becomes
  // -3.28.
  double previous = -kPi / 2;
  for (int64_t k = 0; k < c.m; ++k) {
    if (KernelStopped(abort, pointSteps)) return;
    const double w = call.vector[k];
    double re = 0, im = 0;
    // A discrete system is evaluated on the unit circle at e^(iw), a continuous one on the
    // imaginary axis at iw. The delay counts only for the continuous one.
    if (call.discrete) {
      EvaluateTransferFunction(s.num, s.numDegree, s.den, s.denDegree, std::cos(w), std::sin(w),
                               &re, &im);
    } else {
      EvaluateTransferFunction(s.num, s.numDegree, s.den, s.denDegree, 0, w, &re, &im);
    }
    const double lag = call.discrete ? 0 : delay * w;
    if (nichols) {
      double phase = std::atan2(im, re) - lag;
      // A NaN phase is still stored in `previous`, so the point after it keeps its unshifted angle
      // and unwrapping goes on from there.
      if (!std::isnan(phase) && !std::isnan(previous)) {
        // The limit of 20 turns ends the loop for an infinite phase, which subtracting turns would
        // never bring within reach.
        for (int i = 0; i < 20 && phase > previous + kPi; ++i) phase -= 2 * kPi;
        for (int i = 0; i < 20 && phase < previous - kPi; ++i) phase += 2 * kPi;
      }
      previous = phase;
      c.X()[k] = phase;
      c.Y()[k] = std::sqrt(re * re + im * im);
    } else {
      // The delay turns the point by -lag radians about the origin. The new real part waits in
      // `turned` because the imaginary part still needs the old one.
      if (lag != 0) {
        const double cr = std::cos(-lag);
        const double ci = std::sin(-lag);
        const double turned = re * cr - im * ci;
        im = re * ci + im * cr;
        re = turned;
      }
      c.X()[k] = re;
      c.Y()[k] = im;
    }
    if (c.withQ) c.Q()[k] = w;
  }
}

// The visible range of an axis whose limits the program or the user set.
bool FixedRange(const SubplotScale* s, int axis, double* lo, double* hi) {
  // On false, lo and hi are left untouched, so the defaults a caller has set beforehand stay in
  // force.
  if (s == nullptr || s->axisMode[axis] < kAxisProgram) return false;
  if (axis == kAxisX) {
    PixelToDataX(s, lo, hi);
  } else {
    PixelToDataY(s, lo, hi);
  }
  return true;
}

// Samples the curve adaptively into the data part; unfinished when `abort`
// says stop. 10001.
int SampleCurve(const ResponseCall& call, bool nichols, double delay, bool negFreq,
                const double* range, bool withQ, double* data, int64_t room,
                KernelAbortCheck* abort) {
  const ResponseSystem& s = *call.system;
  const SubplotScale* sp = call.subplot;
  SamplingRequest r{};
  r.abort = abort;
  r.frequencyValues = withQ;
  r.negativeFrequencies = negFreq;
  if (nichols) {
    // Cell 0 must exist in any case, since the caller reads the point count back from it.
    if (room < 1) return kErrPlotOverflow;
    // These limits are wide enough to leave an automatic axis practically unbounded; a fixed axis
    // replaces them with its visible range.
    r.xmin = -1e18, r.xmax = 1e18, r.ymin = -1e18, r.ymax = 1e18;
    r.xTolerance = 0.05;
    r.yTolerance = 0.05;
    // The tolerance shrinks as the axis scale grows: a scale of 100 or -100 gives 0.02 in data
    // units.
    if (FixedRange(sp, kAxisX, &r.xmin, &r.xmax)) r.xTolerance = 2 / std::fabs(sp->axisScale[kMapX]);
    if (FixedRange(sp, kAxisY, &r.ymin, &r.ymax)) r.yTolerance = 2 / std::fabs(sp->axisScale[kMapY]);
    r.logMagnitude = sp != nullptr && (sp->scaleFlags & (kScaleLogY | kScaleDbY)) != 0;
    // The product is formed in 64 bits and clamped before the cast, so a very high order cannot
    // overflow the 32-bit limit. Order 3 allows 300 points here and 1200 for Nyquist.
    r.maxPoints = static_cast<int32_t>(std::min<int64_t>(100 * int64_t{s.denDegree}, INT32_MAX));
  } else {
    if (room < 800 * int64_t{s.denDegree} + 10) return kErrPlotOverflow;
    r.xmin = -50, r.xmax = 50, r.ymin = -50, r.ymax = 50;
    r.xTolerance = 0.05;
    // With fixed limits the tolerance is one five-hundredth of their span: 0 to 10 gives 0.02.
    if (FixedRange(sp, kAxisX, &r.xmin, &r.xmax)) {
      r.xTolerance = std::fabs(sp->limitMax[kAxisX] - sp->limitMin[kAxisX]) / 500;
    }
    FixedRange(sp, kAxisY, &r.ymin, &r.ymax);
    r.maxPoints = static_cast<int32_t>(std::min<int64_t>(400 * int64_t{s.denDegree}, INT32_MAX));
  }
  // A Range that does not increase is not given: the whole half circle.
  const bool ranged = range[1] > range[0];
  const double r0 = ranged ? range[0] : 0;
  const SampledSystem system{s.den, s.denDegree, s.num, s.numDegree};
  if (call.discrete) {
    const double end = ranged ? range[1] : kPi;
    if (nichols) {
      SampleNicholsDiscrete(system, r, r0, end, data, room);
    } else {
      SampleNyquistDiscrete(system, r, r0, end, data, room);
    }
  } else {
    const double w1 = ranged ? range[1] : 0;
    if (nichols) {
      SampleNicholsContinuous(system, r, delay, r0, w1, data, room);
    } else {
      SampleNyquistContinuous(system, r, delay, r0, w1, data, room);
    }
  }
  // A stop is not visible in this code; the caller has to look at `abort.halted` before it uses
  // the data.
  return kOk;
}

// Pushes the outputs: the frequencies first (1 or 3 outputs), then y and x
// (2 or 3), so that x (re, or mag for Nichols) ends on top. 3.
int PushCurveOutputs(EngineContext* ctx, int32_t nargout, bool nichols, const CurveData& c) {
  // `pushed` keeps track of the matrices made so far, so that a failure part way can abandon them
  // together.
  PushedResults pushed;
  const int32_t m = static_cast<int32_t>(c.m);
  double* out = nullptr;
  // The q column exists in just these cases, because FrequencyCurve leaves it out only for two
  // outputs.
  if (nargout == 1 || nargout >= 3) {
    if (int rc = PushResultMatrix(ctx, &pushed, m, 1, &out); rc != kOk) {
      return AbandonResults(ctx, pushed, rc);
    }
    std::copy_n(c.Q(), m, out);
  }
  if (nargout >= 2) {
    // Nyquist [re, im]: im below re; Nichols [mag, phase]: phase below mag.
    const double* second = nichols ? c.X() : c.Y();
    const double* first = nichols ? c.Y() : c.X();
    for (const double* column : {second, first}) {
      if (int rc = PushResultMatrix(ctx, &pushed, m, 1, &out); rc != kOk) {
        return AbandonResults(ctx, pushed, rc);
      }
      std::copy_n(column, m, out);
    }
  }
  return kOk;
}

// The Nichols limits: with a pole at the origin the unbounded magnitudes
// near it do not widen them, the top of the magnitude stays at 5.
void GrowNicholsBounds(const ResponseCall& call, const CurveData& c) {
  const ResponseSystem& s = *call.system;
  bool poleAtOrigin = false;
  if (call.discrete) {
    // Frequency 0 of a discrete system is z = 1, where the denominator equals the sum of its
    // coefficients. For z - 1 the sum is 1 - 1 = 0; the small tolerance absorbs rounding in the
    // coefficients.
    double sum = 0;
    for (int32_t i = 0; i <= s.denDegree; ++i) sum += s.den[i];
    poleAtOrigin = std::fabs(sum) < 1e-9;
  } else {
    // The last coefficient is the denominator's value at s = 0, so s^2 + s, stored as 1, 1, 0, has
    // a pole there.
    poleAtOrigin = s.den[s.denDegree] == 0;
  }
  const int32_t m = static_cast<int32_t>(c.m);
  if (!poleAtOrigin) {
    GrowSubplotBounds(call.subplot, c.X(), c.Y(), nullptr, m);
    return;
  }
  // Only the phase range and the lowest magnitude are collected. Infinite and NaN values are
  // skipped one coordinate at a time, so a point with an infinite magnitude still contributes its
  // phase.
  double lo = INFINITY, hi = -INFINITY, low = INFINITY;
  for (int32_t k = 0; k < m; ++k) {
    if (std::isfinite(c.X()[k])) {
      lo = std::min(lo, c.X()[k]);
      hi = std::max(hi, c.X()[k]);
    }
    if (std::isfinite(c.Y()[k])) low = std::min(low, c.Y()[k]);
  }
  // Without a finite phase lo stays above hi, and without a finite magnitude low stays infinite;
  // the bounds are then left as they were.
  if (!(lo <= hi) || !std::isfinite(low)) return;
  const double xs[2] = {lo, hi};
  const double ys[2] = {low, 5};
  GrowSubplotBounds(call.subplot, xs, ys, nullptr, 2);
}

// The curve is built in place at the free end of the display list, even when only outputs are
// wanted. `*call.used` moves forward only after a drawn curve is complete, so on an error, a stop
// or a call with outputs the list keeps its old length.
int FrequencyCurve(EngineContext* ctx, const ResponseCall& call, bool nichols) {
  double delay = 0;
  bool negFreq = false;
  double range[2] = {0, 0};
  if (int rc = ReadResponseOptions(ctx, call.optionsDepth, &delay, nullptr,
                                   &negFreq, nullptr, range);
      rc != kOk) {
    return rc;
  }
  // A drawn curve has nargout 0 and therefore carries its frequencies too, which matches the 3
  // passed to WriteCurveHead.
  const bool withQ = call.nargout != 2;
  const int64_t used = *call.used;
  KernelAbortCheck abort{.ctx = ctx};
  double* data = call.list + used + kCurveCountAt;
  CurveData c{data, 0, withQ};
  if (call.vector != nullptr) {
    c.m = call.vectorCount;
    // The point count is known here, so the whole size is checked before the first cell is
    // written. The sum is 64-bit, which keeps a long vector from wrapping round.
    if (used + c.Doubles() + kCurveCountAt >= call.capacity) {
      return ResponseListFull(ctx, call.onDataStack, used + c.Doubles() + kCurveCountAt + 1);
    }
    data[0] = static_cast<double>(c.m);
    EvaluateAtFrequencies(call, nichols, delay, c, &abort);
  } else {
    // The number of points is not known before sampling, so only the fixed part is checked here;
    // the sampler is given the remaining room.
    if (used + kCurvePointsAt > call.capacity) {
      return ResponseListFull(ctx, call.onDataStack, used + kCurvePointsAt);
    }
    if (int rc = SampleCurve(call, nichols, delay, negFreq, range, withQ, data,
                             call.capacity - used - kCurveCountAt, &abort);
        rc != kOk) {
      return rc;
    }
    c.m = static_cast<int64_t>(data[0]);
  }
  // This must come before the outputs and the head, since a stopped evaluation leaves cells
  // unwritten.
  if (abort.halted) return kHalted;
  if (call.nargout > 0) return PushCurveOutputs(ctx, call.nargout, nichols, c);
  const PlotStyle& style = call.styles[0];
  WriteCurveHead(call.list, used, ElementCode::ValuedPolyline, call.id, call.index, style, 3, c.m);
  if (nichols) {
    GrowNicholsBounds(call, c);
  } else {
    // The curve's own extent is not used, as it grows without bound near a pole on the imaginary
    // axis or the unit circle; a fixed square is asked for instead.
    const double xs[2] = {-5, 5};
    const double ys[2] = {-5, 5};
    GrowSubplotBounds(call.subplot, xs, ys, nullptr, 2);
  }
  if ((style.flags & kStyleStems) != 0) IncludeOriginInBounds(call.subplot, false, true, false);
  *call.used = static_cast<int32_t>(used + kCurveCountAt + c.Doubles());
  return kOk;
}

}  // namespace

int NyquistCallback(EngineContext* ctx, const ResponseCall& call) {
  return FrequencyCurve(ctx, call, false);
}

// Shares the whole path with NyquistCallback; the flag selects phase and magnitude in place of the
// real and imaginary parts.
int NicholsCallback(EngineContext* ctx, const ResponseCall& call) {
  return FrequencyCurve(ctx, call, true);
}

}  // namespace qel
