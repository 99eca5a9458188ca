// Adaptive sampling of Nyquist and Nichols curves.
#include "plot/frequency_sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/interp/abort_polling.h"
#include "lib/core/math_constants.h"
#include "plot/discretisation.h"
#include "plot/frequency_response.h"

namespace qel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kBaseStep = 0.05;                 // radians between unrefined candidates
constexpr double kSmallestWalkStep = 0.05 / 256;   // the entry walk accepts a jump below it
constexpr double kRefineEpsilon = 2.220446049250313e-15;
constexpr int32_t kStackLevels = 8;                // halvings of one base step
constexpr int32_t kStackDoubles = 32;              // four stacks of kStackLevels
constexpr int32_t kFreeSlotsForRefinement = 67;    // slots kept free before refining stops
// Bounds the work of a very long angle range (a discrete Range of many
// turns) whose curve stays in one outside region, where points are replaced
// instead of added; each evaluation is a few Horner steps.
constexpr int64_t kMaxEvaluations = 4'000'000;

// The sampler's state: the system at the evaluation points, the point
// arrays inside the caller's buffer, the evaluation budget and the stop
// check.
struct Sampler {
  const SampledSystem* system;
  bool mapped;
  double delay;
  double sign;  // -1 for negative frequencies
  double* x;
  double* y;
  double* q;    // null without frequency values
  KernelAbortCheck* abort;
  int64_t evaluations = 0;

  double Frequency(double theta) const {
    if (!mapped) return sign * theta;
    return theta >= kPi ? sign * kInf : sign * std::tan(theta / 2);
  }
  // G at z = cos(theta) + j sin(sign*theta).
  void Gain(double theta, double* re, double* im) {
    ++evaluations;
    // Horner steps of both polynomials; once a stop is asked the budget
    // ends the sampling.
    if (KernelStopped(abort, 8 * (int64_t{system->numDegree} + system->denDegree + 2))) {
      evaluations = kMaxEvaluations;
    }
    EvaluateTransferFunction(system->num, system->numDegree, system->den, system->denDegree,
                             std::cos(theta), std::sin(sign * theta), re, im);
  }
  void Store(int64_t i, double theta, double px, double py) {
    x[i] = px;
    y[i] = py;
    if (q != nullptr) q[i] = Frequency(theta);
  }
  bool BudgetLeft() const { return evaluations < kMaxEvaluations; }
};

// Point count of the arrays that fit the room: three arrays (two without
// frequency values) before the stacks, at most the caller's maximum.
int64_t PointCapacity(const SamplingRequest& request, int64_t room) {
  const int64_t usable = room - kStackDoubles;
  if (usable <= 0) return 0;
  const int64_t n = request.frequencyValues ? usable / 3 : usable / 2;
  return std::min<int64_t>(n, request.maxPoints);
}

// The empty curve.
int64_t EmptyCurve(double* out, int64_t room) {
  if (room >= 1) out[0] = 0;
  return 1;
}

// Moves y and q to follow the m points of x and writes m; the doubles used.
int64_t PackCurve(double* out, int64_t n, int64_t m, bool frequencyValues) {
  double* x = out + 1;
  std::copy_n(out + 1 + n, m, x + m);
  if (frequencyValues) std::copy_n(out + 1 + 2 * n, m, x + 2 * m);
  out[0] = static_cast<double>(m);
  return 1 + (frequencyValues ? 3 : 2) * m;
}

// Brings a phase within pi of the previous one, at most 20 turns each way.
double UnwrapNear(double phase, double previous) {
  for (int k = 0; k < 20 && phase > previous + kPi; ++k) phase -= 2 * kPi;
  for (int k = 0; k < 20 && phase < previous - kPi; ++k) phase += 2 * kPi;
  return phase;
}

// Nyquist regions: 0 inside, then the ring 1 right, 2 above right, 3 above,
// 4 above left, 5 left, 6 below left, 7 below, 8 below right. A NaN
// coordinate that fits no side counts as inside.
int32_t NyquistRegion(const SamplingRequest& r, double px, double py) {
  const bool above = py > r.ymax;
  const bool below = py < r.ymin;
  if (px > r.xmax) return above ? 2 : below ? 8 : 1;
  if (px < r.xmin) return above ? 4 : below ? 6 : 5;
  return above ? 3 : below ? 7 : 0;
}

bool AdjacentRegions(int32_t a, int32_t b) {
  const int32_t d = a > b ? a - b : b - a;
  return d == 0 || d == 1 || d == 7;
}

// Nichols regions: phase band 3 (left) or 6 (right) plus magnitude band 1
// (below) or 2 (above).
int32_t NicholsRegion(const SamplingRequest& r, double px, double py) {
  const int32_t band = px < r.xmin ? 3 : px > r.xmax ? 6 : 0;
  return band + (py < r.ymin ? 1 : py > r.ymax ? 2 : 0);
}

// The Nyquist point at theta, turned by the delay of a mapped system.
void NyquistPoint(Sampler& s, double theta, double* px, double* py) {
  double re = 0, im = 0;
  s.Gain(theta, &re, &im);
  if (s.mapped && s.delay != 0) {
    const double angle = -s.sign * s.delay * std::tan(theta / 2);
    const double c = std::cos(angle);
    const double d = std::sin(angle);
    const double turnedRe = re * c - im * d;
    im = re * d + im * c;
    re = turnedRe;
  }
  *px = re;
  *py = im;
}

// The Nichols point at theta before the phase rules: magnitude and the raw
// phase less the delay of a mapped system.
void NicholsPoint(Sampler& s, double theta, double* phase, double* magnitude, double* re) {
  double gr = 0, gi = 0;
  s.Gain(theta, &gr, &gi);
  *re = gr;
  *magnitude = std::sqrt(gr * gr + gi * gi);
  *phase = std::atan2(gi, gr);
  if (s.mapped) *phase -= s.sign * s.delay * std::tan(theta / 2);
}

// The stack level of the sweep: an interval's left angle and its candidate
// with the candidate's point.
struct SweepLevel {
  double left, candidate, px, py;
};

// The sweep both curves share: a stack of halved steps and the regions of
// the last points kept. A refinement halves the candidate's step; an
// accepted candidate extends the curve, or replaces the newest point when
// it and the two before lie in one outside region.
struct Sweep {
  SweepLevel stack[kStackLevels];
  int32_t j = 0;
  bool evaluate = true;
  int32_t r2, r1, rc;  // regions of the two newest points, and of the last accepted
  int64_t i = 1;       // points stored

  Sweep(double start, double end, int32_t region) : r2(region), r1(region), rc(region) {
    stack[0] = {start, std::min(start + kBaseStep, end), 0, 0};
  }
  SweepLevel& Level() { return stack[j]; }
  // True when a candidate in region e with a deviation above its tolerance
  // is to be refined (never inside one outside region).
  bool Refines(bool deviates, int32_t e) const { return deviates && (e == 0 || e != rc); }
  void Refine() {
    stack[j + 1] = {stack[j].left, (stack[j].left + stack[j].candidate) / 2, 0, 0};
    ++j;
    evaluate = true;
  }
  // Keeps the candidate (region e, point cx, cy) and moves on; false once the
  // sweep has reached `end`.
  bool Accept(Sampler& s, int32_t e, double cx, double cy, double end) {
    SweepLevel& level = stack[j];
    rc = e;
    if (r2 == r1 && r1 == e && e != 0) {
      s.Store(i - 1, level.candidate, cx, cy);
    } else {
      r2 = r1;
      r1 = e;
      s.Store(i, level.candidate, cx, cy);
      ++i;
    }
    if (j == 0) {
      level.left = level.candidate;
      if (level.left >= end) return false;
      level.candidate = std::min(level.left + kBaseStep, end);
      evaluate = true;
    } else {
      const double accepted = level.candidate;
      --j;
      stack[j].left = accepted;
    }
    return true;
  }
};

// A curve that starts outside the window, in region *t at *p: point 0 goes
// where the curve enters the window (*p and *t follow it).
void WalkIntoWindow(Sampler& s, const SamplingRequest& request, double thetaStart,
                    double thetaEnd, double* p, int32_t* t) {
  double px = 0, py = 0;
  // Entry walk: follow the curve from outside through adjacent regions
  // until it enters the window; a jump between regions that are not
  // adjacent is narrowed by halving the step first.
  double h = kBaseStep;
  double theta = thetaStart + kBaseStep;
  while (theta < thetaEnd && s.BudgetLeft()) {
    NyquistPoint(s, theta, &px, &py);
    const int32_t region = NyquistRegion(request, px, py);
    if (region == 0) break;
    if (AdjacentRegions(region, *t)) {
      s.Store(0, theta, px, py);
      *p = theta;
      *t = region;
      theta += h;
      continue;
    }
    theta -= h;
    h /= 2;
    if (h < kSmallestWalkStep) {
      *t = region;
      theta += h;
      h = kBaseStep;
    }
    theta += h;
  }
  // Entry refinement: move point 0 next to the window's edge.
  const double u = theta;
  const double limit = kRefineEpsilon * std::fabs(u);
  while (u - *p > limit) {
    const double next = 0.7 * *p + 0.3 * u;
    if (next == *p) break;
    NyquistPoint(s, next, &px, &py);
    const int32_t region = NyquistRegion(request, px, py);
    if (region == 0) break;
    s.Store(0, next, px, py);
    *p = next;
    *t = region;
  }
  for (double f = 0.5; (u - *p) * f > limit; f /= 2) {
    const double next = *p + (u - *p) * f;
    NyquistPoint(s, next, &px, &py);
    const int32_t region = NyquistRegion(request, px, py);
    if (region != 0) {
      s.Store(0, next, px, py);
      *p = next;
      *t = region;
      break;
    }
  }
}

}  // namespace

int64_t SampleNyquistCurve(const SampledSystem& system, const SamplingRequest& request,
                           double thetaStart, double thetaEnd, bool mapped, double delay,
                           double* out, int64_t room) {
  const int64_t n = PointCapacity(request, room);
  if (n < 5 || !std::isfinite(thetaStart) || !std::isfinite(thetaEnd)) {
    return EmptyCurve(out, room);
  }
  Sampler s{&system, mapped, delay, request.negativeFrequencies ? -1.0 : 1.0,
            out + 1, out + 1 + n, request.frequencyValues ? out + 1 + 2 * n : nullptr,
            request.abort};
  const double tol = request.xTolerance;
  double px = 0, py = 0;
  NyquistPoint(s, thetaStart, &px, &py);
  s.Store(0, thetaStart, px, py);
  int32_t t = NyquistRegion(request, px, py);
  double p = thetaStart;
  if (t != 0) WalkIntoWindow(s, request, thetaStart, thetaEnd, &p, &t);
  // Sweep.
  Sweep sweep(p, thetaEnd, t);
  const int64_t& i = sweep.i;
  while (i < n - 3 && s.BudgetLeft()) {
    SweepLevel& level = sweep.Level();
    const int32_t j = sweep.j;
    if (sweep.evaluate) {
      NyquistPoint(s, level.candidate, &level.px, &level.py);
      sweep.evaluate = false;
    }
    const double cx = level.px;
    const double cy = level.py;
    double g = 0;
    if (j + 1 < kStackLevels && i < n - j - kFreeSlotsForRefinement) {
      const double d = std::fabs(s.x[i - 1] - cx) + std::fabs(s.y[i - 1] - cy);
      if (d > tol && i >= 2) {
        const double cross = (s.x[i - 1] - cx) * (s.y[i - 2] - cy) -
                             (s.x[i - 2] - cx) * (s.y[i - 1] - cy);
        g = 3 * std::fabs(cross) /
            (std::fabs(s.x[i - 1] - s.x[i - 2]) + std::fabs(s.y[i - 1] - s.y[i - 2]));
      } else {
        g = d;
      }
    }
    const int32_t e = NyquistRegion(request, cx, cy);
    if (sweep.Refines(g > tol, e)) {
      sweep.Refine();
      continue;
    }
    if (!sweep.Accept(s, e, cx, cy, thetaEnd)) break;
  }
  NyquistPoint(s, thetaEnd, &px, &py);
  s.Store(i, thetaEnd, px, py);
  return PackCurve(out, n, i + 1, request.frequencyValues);
}

int64_t SampleNicholsCurve(const SampledSystem& system, const SamplingRequest& request,
                           double thetaStart, double thetaEnd, bool mapped, double delay,
                           double* out, int64_t room) {
  const int64_t n = PointCapacity(request, room);
  if (n < 5 || !std::isfinite(thetaStart) || !std::isfinite(thetaEnd)) {
    return EmptyCurve(out, room);
  }
  Sampler s{&system, mapped, delay, request.negativeFrequencies ? -1.0 : 1.0,
            out + 1, out + 1 + n, request.frequencyValues ? out + 1 + 2 * n : nullptr,
            request.abort};
  const double xt = request.xTolerance;
  const double yt = request.yTolerance;
  const bool logMagnitude = request.logMagnitude;
  auto dY = [logMagnitude](double a, double b) { return logMagnitude ? std::log(a / b) : a - b; };
  double phase = 0, magnitude = 0, re = 0;
  NicholsPoint(s, thetaStart, &phase, &magnitude, &re);
  if (thetaStart == 0) phase = re >= 0 ? 0 : kPi;
  s.Store(0, thetaStart, phase, magnitude);
  Sweep sweep(thetaStart, thetaEnd, 0);
  const int64_t& i = sweep.i;
  while (i < n - 3 && s.BudgetLeft()) {
    SweepLevel& level = sweep.Level();
    const int32_t j = sweep.j;
    const double last = s.x[i - 1];
    if (sweep.evaluate) {
      NicholsPoint(s, level.candidate, &phase, &magnitude, &re);
      if (magnitude > 1e-9) {
        if (!std::isnan(phase) && !std::isnan(last)) phase = UnwrapNear(phase, last);
      } else {
        phase = last;
      }
      level.px = phase;
      level.py = magnitude;
      sweep.evaluate = false;
    }
    const double cx = level.px;
    const double cy = level.py;
    double v = 0, w = 0;
    if (j + 1 < kStackLevels && i < n - j - kFreeSlotsForRefinement) {
      v = std::fabs(last - cx);
      w = std::fabs(dY(s.y[i - 1], cy));
      if ((v > xt || w > yt) && v < 10 * xt && w < 10 * yt && i >= 2) {
        const double cross = (last - cx) * dY(s.y[i - 2], cy) - (s.x[i - 2] - cx) * dY(s.y[i - 1], cy);
        v = 3 * std::fabs(cross) /
            (std::fabs(dY(s.y[i - 1], s.y[i - 2])) + std::fabs(last - s.x[i - 2]) * yt / xt);
        w = 0;
      }
    }
    const int32_t e = NicholsRegion(request, cx, cy);
    if (sweep.Refines(v > xt || w > yt, e)) {
      sweep.Refine();
      continue;
    }
    if (!sweep.Accept(s, e, cx, cy, thetaEnd)) break;
  }
  NicholsPoint(s, thetaEnd, &phase, &magnitude, &re);
  const double previous = s.x[i - 1];
  if (magnitude <= 1e-9 || (mapped && delay != 0)) {
    phase = previous;
  } else if (!std::isnan(phase) && !std::isnan(previous)) {
    // Without a delay the phase of NicholsPoint is the plain atan2.
    phase = UnwrapNear(phase, previous);
  }
  s.Store(i, thetaEnd, phase, magnitude);
  return PackCurve(out, n, i + 1, request.frequencyValues);
}

int64_t SampleNyquistDiscrete(const SampledSystem& system, const SamplingRequest& request,
                              double thetaStart, double thetaEnd, double* out, int64_t room) {
  return SampleNyquistCurve(system, request, thetaStart, thetaEnd, false, 0, out, room);
}

int64_t SampleNicholsDiscrete(const SampledSystem& system, const SamplingRequest& request,
                              double thetaStart, double thetaEnd, double* out, int64_t room) {
  return SampleNicholsCurve(system, request, thetaStart, thetaEnd, false, 0, out, room);
}

namespace {

// Maps a continuous system onto the unit circle, s = (z - 1)/(z + 1), into
// the last 2(k + 1) doubles of the room (k the larger degree), then runs the
// sampler on the rest. The result is divided by its leading denominator
// coefficient; where that is 0 (a pole at s = 1 lowers the degree) the
// polynomials stay as they are: the gain is their ratio either way.
template <typename Curve>
int64_t SampleMapped(const SampledSystem& system, const SamplingRequest& request, double delay,
                     double w0, double w1, double* out, int64_t room, Curve curve) {
  const int32_t k = std::max(system.numDegree, system.denDegree);
  const int64_t k1 = int64_t{k} + 1;
  if (k < 0 || room < 6 * k1 + 1) return EmptyCurve(out, room);
  double* den = out + room - 2 * k1;
  double* num = den + k1;
  double* work = den - BilinearWorkCells(k);
  double* padded = work - k1;
  const double* source = system.den;
  if (system.denDegree < k) {
    std::fill(padded, padded + k1, 0.0);
    std::copy_n(system.den, system.denDegree + 1, padded + (k - system.denDegree));
    source = padded;
  }
  BilinearSubstitution(system.num, system.numDegree, source, k, 1, -1, 1, 1, false, num, den,
                       work, request.abort);
  if (request.abort != nullptr && request.abort->halted) return EmptyCurve(out, room);
  const double lead = den[0];
  if (lead != 0 && std::isfinite(lead)) {
    for (int64_t c = 0; c < k1; ++c) {
      den[c] /= lead;
      num[c] /= lead;
    }
  }
  const SampledSystem mappedSystem{den, k, num, k};
  const double thetaStart = 2 * std::atan(w0);
  const double thetaEnd = w1 != 0 ? 2 * std::atan(w1) : kPi;
  return curve(mappedSystem, request, thetaStart, thetaEnd, true, delay, out, room - 2 * k1);
}

}  // namespace

int64_t SampleNyquistContinuous(const SampledSystem& system, const SamplingRequest& request,
                                double delay, double w0, double w1, double* out, int64_t room) {
  return SampleMapped(system, request, delay, w0, w1, out, room, &SampleNyquistCurve);
}

int64_t SampleNicholsContinuous(const SampledSystem& system, const SamplingRequest& request,
                                double delay, double w0, double w1, double* out, int64_t room) {
  return SampleMapped(system, request, delay, w0, w1, out, room, &SampleNicholsCurve);
}

}  // namespace qel
