// Root locus: the paths of the roots of den(s) + k num(s) as the gain k runs
// from 0 to infinity, from the poles to the zeros or towards infinity. The
// gain is stepped adaptively and the roots of each step are matched to the
// branches; rlocus draws them as one PolylineRuns element or returns them.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/response_frame.h"

namespace qel {

struct KernelAbortCheck;

// The view the branches are computed for (already widened) and the match
// tolerance in data units.
struct RootLocusView {
  double x0, x1, y0, y1;
  double tolerance;
};

// Most candidate steps of the exhaustive matching of one gain step.
inline constexpr int32_t kMaxMatchingSteps = 10000;
// The largest degree (of the numerator or denominator) whose locus is
// computed: each step finds the roots of an a x a companion matrix and
// matches them to the branch ends in time that grows with a^3; past some
// hundreds a step takes a second and rounding in the roots keeps the steps
// refining.
inline constexpr int32_t kMaxLocusDegree = 200;
// Most root computations of one locus: the adaptive stepping ends long
// before in every ordinary case (50 base steps, each at most 2^9 substeps);
// this bounds a locus whose end keeps asking for refinement.
inline constexpr int64_t kMaxLocusSteps = 200000;

// Computes the branches of num (degree m) over den (degree n), both with a
// non-zero first coefficient unless a single 0, into out (room doubles):
// for each branch [L, re1..reL, im1..imL], then -1. budget is the most
// points stored. Returns the doubles written; with too little room, or
// with two constant polynomials, the terminator alone (1). room >= 1. When
// `abort` (may be null) says stop, the branches end where they are.
int64_t ComputeRootLocus(const double* num, int32_t m, const double* den, int32_t n,
                         const RootLocusView& view, int64_t budget, double* out, int64_t room,
                         KernelAbortCheck* abort = nullptr);

// Outcome of matching k new roots to a branch ends.
struct RootMatch {
  double cost;      // sum of distances |dre| + |dim|; NaN when a point is NaN
  double largest;   // the largest distance of a pair with a non-real point
  bool forced;      // a branch without a zero still ends inside the view
};
// Matches roots (rr, ri, k of them) to ends (er, ei, a of them, k <= a):
// assign[r] = end of root r. Greedy first, then an exhaustive search of at
// most kMaxMatchingSteps steps that keeps conjugate roots on conjugate ends.
// work: a + 2k int32 cells; partial: k doubles.
RootMatch MatchRootsToBranches(const double* er, const double* ei, int32_t a, const double* rr,
                               const double* ri, int32_t k, int32_t* assign, int32_t* work,
                               double* partial);

// The response callback of rlocus: appends the branches as one PolylineRuns element
// [PolylineRuns, id, index, n, short style, branches, -1], or with an output pushes a
// list of one 1 x L complex row per branch. kErrPlotOverflow; the list
// builder's codes.
[[nodiscard]] int RootLocusCallback(EngineContext* ctx, const ResponseCall& call);

}  // namespace qel
