// Adaptive sampling of Nyquist and Nichols curves: the angle walks along the
// upper half of the unit circle (the lower half for negative frequencies)
// with a basic step of 0.05 rad, halving it where the curve bends or jumps,
// and collapses stretches outside the visible window into few points. A
// continuous system is first mapped onto the circle by s = (z - 1)/(z + 1).
// Everything lives in the caller's buffer; the samplers never fail. A
// sampler whose request carries a KernelAbortCheck returns at once when it
// says stop, its curve unfinished.
#pragma once

#include <cstdint>

namespace qel {

struct KernelAbortCheck;

// The system a sampler evaluates: polynomials highest power first.
struct SampledSystem {
  const double* den;
  int32_t denDegree;
  const double* num;
  int32_t numDegree;
};

// What the caller asks of a sampler.
struct SamplingRequest {
  double xmin, xmax, ymin, ymax;  // the visible window
  double xTolerance;              // Nyquist: the one tolerance; Nichols: phase
  double yTolerance;              // Nichols: magnitude
  bool logMagnitude;              // Nichols: magnitudes compared by their ratio
  bool frequencyValues;           // write q after x and y
  bool negativeFrequencies;       // the lower half of the circle, q negated
  int32_t maxPoints;              // the caller's limit on the point count
  KernelAbortCheck* abort = nullptr;  // checked as the work goes on; may be null
};

// Output block at out: out[0] = m, then x[m], y[m] and, with frequency
// values, q[m]. The result is the doubles used: 1 + 2m or 1 + 3m (1 for an
// empty curve, also when room leaves fewer than 5 points).

// The angle range [thetaStart, thetaEnd] (radians, at most 0..pi); mapped
// says that q is tan(theta/2) and delay turns the gain by -delay*q.
int64_t SampleNyquistCurve(const SampledSystem& system, const SamplingRequest& request,
                           double thetaStart, double thetaEnd, bool mapped, double delay,
                           double* out, int64_t room);
int64_t SampleNicholsCurve(const SampledSystem& system, const SamplingRequest& request,
                           double thetaStart, double thetaEnd, bool mapped, double delay,
                           double* out, int64_t room);

// A discrete system (Ts = 1): the angles as given, no delay.
int64_t SampleNyquistDiscrete(const SampledSystem& system, const SamplingRequest& request,
                              double thetaStart, double thetaEnd, double* out, int64_t room);
int64_t SampleNicholsDiscrete(const SampledSystem& system, const SamplingRequest& request,
                              double thetaStart, double thetaEnd, double* out, int64_t room);

// A continuous system over the frequencies [w0, w1] (w1 = 0: to infinity):
// the mapped polynomials take the last 5(k + 1) doubles of the room while
// they are formed and 2(k + 1) while sampling, k the larger degree.
int64_t SampleNyquistContinuous(const SampledSystem& system, const SamplingRequest& request,
                                double delay, double w0, double w1, double* out, int64_t room);
int64_t SampleNicholsContinuous(const SampledSystem& system, const SamplingRequest& request,
                                double delay, double w0, double w1, double* out, int64_t room);

}  // namespace qel
