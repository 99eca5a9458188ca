// Root locus: adaptive gain stepping, root matching and the rlocus callback.
#include "plot/root_locus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/interp/abort_polling.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"
#include "lib/linalg/poly_roots.h"
#include "plot/control_args.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

constexpr double kNoCost = 1e9;        // the cost that forces a refinement
constexpr double kSearchBound = 1e30;  // greedy pairs at least this far are not taken
constexpr int32_t kLevels = 10;        // depth of the gain-interval stack
constexpr double kBaseGainStep = 0.02;

double Distance(double ar, double ai, double br, double bi) {
  return std::fabs(ar - br) + std::fabs(ai - bi);
}

// The imaginary parts of a root and an end do not have opposite signs.
bool SameHalfPlane(double a, double b) { return a * b >= 0; }

// Greedy start: the closest admissible pair first (a root and an end in
// the same half plane), then the closest pair of any; roots left without an
// end take the first free one. The sum of the distances.
double GreedyMatch(const double* er, const double* ei, int32_t a, const double* rr,
                   const double* ri, int32_t k, int32_t* assign, int32_t* used) {
  std::fill(used, used + a, 0);
  std::fill(assign, assign + k, -1);
  double best = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (;;) {
      double closest = kSearchBound;
      int32_t br = -1, be = -1;
      for (int32_t r = 0; r < k; ++r) {
        if (assign[r] >= 0) continue;
        for (int32_t e = 0; e < a; ++e) {
          if (used[e] != 0 || (pass == 0 && !SameHalfPlane(ri[r], ei[e]))) continue;
          const double d = Distance(rr[r], ri[r], er[e], ei[e]);
          if (d < closest) {
            closest = d;
            br = r;
            be = e;
          }
        }
      }
      if (br < 0) break;
      assign[br] = be;
      used[be] = 1;
      best += closest;
    }
  }
  for (int32_t r = 0; r < k; ++r) {
    // Ends at infinite distance: any free end.
    if (assign[r] >= 0) continue;
    for (int32_t e = 0; e < a; ++e) {
      if (used[e] == 0) {
        assign[r] = e;
        used[e] = 1;
        best += Distance(rr[r], ri[r], er[e], ei[e]);
        break;
      }
    }
  }
  return best;
}

// The conjugate of each root among the roots, or -1 (a real root has none).
void FindConjugatePartners(const double* rr, const double* ri, int32_t k, int32_t* partner) {
  for (int32_t r = 0; r < k; ++r) {
    partner[r] = -1;
    if (ri[r] == 0) continue;
    for (int32_t o = 0; o < k; ++o) {
      if (o != r && rr[o] == rr[r] && ri[o] == -ri[r]) {
        partner[r] = o;
        break;
      }
    }
  }
}

// A matching keeps the ends of two conjugate roots conjugate too.
bool ConjugatesStayPaired(const double* er, const double* ei, const int32_t* current,
                          const int32_t* partner, int32_t k) {
  bool paired = true;
  for (int32_t r = 0; r < k && paired; ++r) {
    const int32_t o = partner[r];
    const int32_t end = current[r];
    if (o < 0 || ei[end] == 0) continue;
    const int32_t other = current[o];
    paired = er[other] == er[end] && ei[other] == -ei[end];
  }
  return paired;
}

}  // namespace

RootMatch MatchRootsToBranches(const double* er, const double* ei, int32_t a, const double* rr,
                               const double* ri, int32_t k, int32_t* assign, int32_t* work,
                               double* partial) {
  RootMatch result{0, 0, false};
  if (k <= 0) return result;
  bool hasNaN = false;
  for (int32_t e = 0; e < a && !hasNaN; ++e) hasNaN = std::isnan(er[e]) || std::isnan(ei[e]);
  for (int32_t r = 0; r < k && !hasNaN; ++r) hasNaN = std::isnan(rr[r]) || std::isnan(ri[r]);
  if (hasNaN) {
    for (int32_t r = 0; r < k; ++r) assign[r] = r;
    result.cost = std::nan("");
    result.largest = std::nan("");
    return result;
  }
  int32_t* used = work;         // a flags
  int32_t* current = used + a;  // k ends of the search
  int32_t* partner = current + k;  // the conjugate root of each root, or -1
  // Greedy start: the closest admissible pair first; roots left without an
  // admissible end take the closest free end.
  double best = GreedyMatch(er, ei, a, rr, ri, k, assign, used);
  FindConjugatePartners(rr, ri, k, partner);
  // Exhaustive search, depth first over the roots in order; partial costs
  // above the best so far are pruned. current[d] is the end tried at depth
  // d (-1 before the first), partial[d] the cost of the depths before d.
  std::fill(used, used + a, 0);
  int32_t steps = 0;
  int32_t d = 0;
  current[0] = -1;
  partial[0] = 0;
  while (d >= 0) {
    if (current[d] >= 0) used[current[d]] = 0;
    int32_t e = current[d] + 1;
    double step = 0;
    bool found = false;
    for (; e < a && steps < kMaxMatchingSteps; ++e) {
      if (used[e] != 0) continue;
      ++steps;
      if (!SameHalfPlane(ri[d], ei[e])) continue;
      step = Distance(rr[d], ri[d], er[e], ei[e]);
      if (partial[d] + step <= best) {
        found = true;
        break;
      }
    }
    if (!found) {
      if (steps >= kMaxMatchingSteps) break;
      current[d] = -1;
      --d;
      continue;
    }
    current[d] = e;
    used[e] = 1;
    const double cost = partial[d] + step;
    if (d + 1 < k) {
      ++d;
      current[d] = -1;
      partial[d] = cost;
      continue;
    }
    if (cost < best && ConjugatesStayPaired(er, ei, current, partner, k)) {
      best = cost;
      std::copy_n(current, k, assign);
    }
  }
  result.cost = best;
  for (int32_t r = 0; r < k; ++r) {
    const int32_t e = assign[r];
    if (ri[r] == 0 && ei[e] == 0) continue;
    result.largest = std::max(result.largest, Distance(rr[r], ri[r], er[e], ei[e]));
  }
  return result;
}

namespace {

// The working state of one locus: the polynomials, the view, the branch
// store at the front of the room and the work arrays at its top.
struct Locus {
  const double* p;  // the polynomial of higher degree a (the roots at gain 0)
  int32_t a;
  const double* q;  // the other, degree b (the roots at infinite gain)
  int32_t b;
  double qScale;    // 1 / |q0|
  RootLocusView view;
  int64_t budget;
  double* store;    // a branches of j doubles: [L, re[n], im[n]]
  int64_t j;
  int64_t n;
  double* blend;    // a + 1
  double* scratch;  // a^2 + a, the root finder's
  double* endRe;    // the branch ends before the step's appends
  double* endIm;
  double* levelRe;  // kLevels x a
  double* levelIm;
  double* partial;  // a
  int32_t* assign;  // a: the end of each root
  int32_t* rootOf;  // a: the root of each branch, -1 for none
  int32_t* work;    // a + 2a
  int32_t count[kLevels];
  int64_t steps = 0;
  KernelAbortCheck* abort;

  double* Branch(int32_t k) const { return store + k * j; }
  int64_t Length(int32_t k) const { return static_cast<int64_t>(Branch(k)[0]); }
  double LastRe(int32_t k) const { return Branch(k)[Length(k)]; }
  double LastIm(int32_t k) const { return Branch(k)[n + Length(k)]; }
  void SetPoint(int32_t k, int64_t at, double re, double im) {
    Branch(k)[1 + at] = re;
    Branch(k)[1 + n + at] = im;
  }
  void Append(int32_t k, double re, double im) {
    const int64_t l = Length(k);
    SetPoint(k, l, re, im);
    Branch(k)[0] = static_cast<double>(l + 1);
  }
};

// The roots at gain parameter s into level: those of the blend
// (1 - s) P + (s / |q0|) Q below 1, those of Q from 1 on.
void RootsAt(Locus& lc, double s, int32_t level) {
  ++lc.steps;
  double* rr = lc.levelRe + int64_t{level} * lc.a;
  double* ri = lc.levelIm + int64_t{level} * lc.a;
  if (s >= 1) {
    if (lc.b < 1) {
      lc.count[level] = 0;
      return;
    }
    std::copy_n(lc.q, lc.b + 1, lc.blend);
    lc.count[level] = FindRealPolyRoots(lc.blend, lc.b, rr, ri, lc.scratch, lc.abort).count;
    return;
  }
  for (int32_t i = 0; i <= lc.a; ++i) lc.blend[i] = (1 - s) * lc.p[i];
  const double f = s * lc.qScale;
  for (int32_t i = 0; i <= lc.b; ++i) lc.blend[lc.a - lc.b + i] += f * lc.q[i];
  lc.count[level] = FindRealPolyRoots(lc.blend, lc.a, rr, ri, lc.scratch, lc.abort).count;
}

bool StrictlyInside(const RootLocusView& v, double re, double im) {
  return re > v.x0 && re < v.x1 && im > v.y0 && im < v.y1;
}

// Matches the roots of level to the branch ends. From s = 1 on a branch
// without a zero that still ends inside the view makes the step as bad as
// can be, so that the last step is refined.
RootMatch MatchLevel(Locus& lc, double s, int32_t level) {
  for (int32_t k = 0; k < lc.a; ++k) {
    lc.endRe[k] = lc.LastRe(k);
    lc.endIm[k] = lc.LastIm(k);
  }
  const int32_t k = lc.count[level];
  // The greedy pairing and the bounded search of the matching.
  static_cast<void>(KernelStopped(lc.abort, 2 * int64_t{k} * k * lc.a + kMaxMatchingSteps));
  RootMatch m = MatchRootsToBranches(lc.endRe, lc.endIm, lc.a, lc.levelRe + int64_t{level} * lc.a,
                                     lc.levelIm + int64_t{level} * lc.a, k, lc.assign, lc.work,
                                     lc.partial);
  std::fill(lc.rootOf, lc.rootOf + lc.a, -1);
  for (int32_t r = 0; r < k; ++r) {
    if (lc.assign[r] >= 0 && lc.assign[r] < lc.a) lc.rootOf[lc.assign[r]] = r;
  }
  if (s >= 1) {
    for (int32_t b = 0; b < lc.a; ++b) {
      if (lc.rootOf[b] < 0 && StrictlyInside(lc.view, lc.endRe[b], lc.endIm[b])) {
        m.cost = kNoCost;
        m.largest = kNoCost;
        m.forced = true;
      }
    }
  }
  return m;
}

// Three points all beyond the same side of the view.
bool BeyondSameSide(const RootLocusView& v, const double* re, const double* im) {
  auto all = [&](auto test) { return test(re[0], im[0]) && test(re[1], im[1]) && test(re[2], im[2]); };
  return all([&](double x, double) { return x < v.x0; }) ||
         all([&](double x, double) { return x > v.x1; }) ||
         all([&](double, double y) { return y < v.y0; }) ||
         all([&](double, double y) { return y > v.y1; });
}

// Appends the step's roots to their branches (the rules of a real segment
// growing, of a full or far-away branch, of a tiny move, and the break-in
// and break-away points on the real axis).
void AppendRoots(Locus& lc, int32_t level) {
  const double* rootRe = lc.levelRe + int64_t{level} * lc.a;
  const double* rootIm = lc.levelIm + int64_t{level} * lc.a;
  const double near = 100 * lc.view.tolerance;
  const double moveX = 0.0002 * (lc.view.x1 - lc.view.x0);
  const double moveY = 0.0002 * (lc.view.y1 - lc.view.y0);
  for (int32_t k = 0; k < lc.a; ++k) {
    const int32_t root = lc.rootOf[k];
    if (root < 0) continue;
    const double rr = rootRe[root];
    const double ri = rootIm[root];
    const int64_t l = lc.Length(k);
    const double r1 = lc.LastRe(k);
    const double i1 = lc.LastIm(k);
    const double* b = lc.Branch(k);
    if (l >= 2 && ri == 0 && i1 == 0 && b[1 + lc.n + l - 2] == 0) {
      lc.SetPoint(k, l - 1, rr, 0);
      continue;
    }
    bool replace = l >= lc.n - 1 ||
                   (std::fabs(rr - r1) < moveX && std::fabs(ri - i1) < moveY);
    if (!replace && l >= 2) {
      const double re3[3] = {b[l - 1], r1, rr};
      const double im3[3] = {b[1 + lc.n + l - 2], i1, ri};
      replace = BeyondSameSide(lc.view, re3, im3);
    }
    if (replace) {
      lc.SetPoint(k, l - 1, rr, ri);
      continue;
    }
    if (ri == 0 && i1 != 0 && std::fabs(r1 - rr) < near && std::fabs(i1) < near) {
      // Break-in: the conjugate branch lands elsewhere on the real axis.
      for (int32_t o = 0; o < lc.a; ++o) {
        if (o == k || lc.rootOf[o] < 0) continue;
        if (lc.LastRe(o) != r1 || lc.LastIm(o) != -i1) continue;
        if (std::fabs(rootRe[lc.rootOf[o]] - rr) <= 1e-9) continue;
        lc.Append(k, r1, 0);
        if (lc.Length(o) < lc.n) lc.Append(o, r1, 0);
        lc.budget -= 4;
        break;
      }
    } else if (ri != 0 && i1 == 0 && std::fabs(r1 - rr) < near && std::fabs(ri) < near) {
      // Break-away: the conjugate root's branch came from elsewhere.
      for (int32_t o = 0; o < lc.count[level]; ++o) {
        if (o == root || rootRe[o] != rr || rootIm[o] != -ri) continue;
        const int32_t other = lc.assign[o];
        if (other < 0 || std::fabs(lc.endRe[other] - r1) <= 1e-9) continue;
        lc.Append(k, rr, 0);
        lc.budget -= 4;
        break;
      }
    }
    lc.Append(k, rr, ri);
    lc.budget -= 2;
  }
}

// Writes every branch as [L, re1..reL, im1..imL] from the front, then -1.
int64_t CompactBranches(const Locus& lc, double* out) {
  int64_t w = 0;
  for (int32_t k = 0; k < lc.a; ++k) {
    const double* b = lc.Branch(k);
    const int64_t l = lc.Length(k);
    out[w] = static_cast<double>(l);
    std::memmove(out + w + 1, b + 1, sizeof(double) * static_cast<size_t>(l));
    std::memmove(out + w + 1 + l, b + 1 + lc.n, sizeof(double) * static_cast<size_t>(l));
    w += 1 + 2 * l;
  }
  out[w] = -1;
  return w + 1;
}

}  // namespace

int64_t ComputeRootLocus(const double* num, int32_t m, const double* den, int32_t n,
                         const RootLocusView& view, int64_t budget, double* out, int64_t room,
                         KernelAbortCheck* abort) {
  Locus lc{};
  lc.abort = abort;
  lc.p = den;
  lc.a = n;
  lc.q = num;
  lc.b = m;
  if (n < m) {
    std::swap(lc.p, lc.q);
    std::swap(lc.a, lc.b);
  }
  const int64_t a = lc.a;
  if (a < 1) {
    // Two constants: no root moves.
    out[0] = -1;
    return 1;
  }
  // Work at the top of the room, the branches below it.
  const int64_t intDoubles = (5 * a + 1) / 2;
  const int64_t workDoubles = (a + 1) + (a * a + a) + 2 * a + 2 * kLevels * a + a + intDoubles;
  lc.j = room > workDoubles ? (room - workDoubles) / a : 0;
  if (lc.j < 5) {
    out[0] = -1;
    return 1;
  }
  double* top = out + room - workDoubles;
  lc.blend = top;
  lc.scratch = lc.blend + a + 1;
  lc.endRe = lc.scratch + a * a + a;
  lc.endIm = lc.endRe + a;
  lc.levelRe = lc.endIm + a;
  lc.levelIm = lc.levelRe + kLevels * a;
  lc.partial = lc.levelIm + kLevels * a;
  lc.assign = reinterpret_cast<int32_t*>(lc.partial + a);
  lc.rootOf = lc.assign + a;
  lc.work = lc.rootOf + a;
  lc.store = out;
  lc.n = (lc.j - 1) / 2;
  lc.view = view;
  lc.qScale = lc.q[0] != 0 ? 1 / std::fabs(lc.q[0]) : 0;
  lc.budget = budget - (6 * a + 1);
  // The roots of P start the branches.
  RootsAt(lc, 0, 0);
  for (int32_t k = 0; k < lc.a; ++k) {
    double* b = lc.Branch(k);
    b[0] = 1;
    b[1] = lc.levelRe[k];
    b[1 + lc.n] = lc.levelIm[k];
  }
  double start[kLevels];
  double end[kLevels];
  int32_t pos = 0;
  start[0] = 0;
  end[0] = kBaseGainStep;
  double previous = kNoCost;
  bool compute = true;
  while (end[0] <= 1 && lc.budget > 0 && lc.steps < kMaxLocusSteps &&
         !(abort != nullptr && abort->halted)) {
    if (compute) RootsAt(lc, end[pos], pos);
    compute = true;
    RootMatch match = MatchLevel(lc, end[pos], pos);
    if (match.forced) previous = kNoCost;
    if (pos <= kLevels - 2 && match.largest > lc.view.tolerance && 100 * previous > match.cost) {
      start[pos + 1] = start[pos];
      end[pos + 1] = (start[pos] + end[pos]) / 2;
      ++pos;
      previous = match.cost;
      continue;
    }
    if (100 * previous > match.cost || pos == 0) {
      previous = match.cost;
    } else {
      --pos;
      previous = MatchLevel(lc, end[pos], pos).cost;
    }
    AppendRoots(lc, pos);
    if (end[pos] == 1) break;
    if (pos == 0) {
      start[0] = end[0];
      end[0] = start[0] + kBaseGainStep;
      if (end[0] > 0.995) end[0] = 1;
      previous = kNoCost;
      continue;
    }
    const double reached = end[pos];
    --pos;
    start[pos] = reached;
    compute = false;
  }
  return CompactBranches(lc, out);
}

namespace {

// Widens the automatic limits by the roots of c (degree d), found in the
// list's free part. 10001 when the work space does not fit, 501 when
// `abort` says stop.
int GrowByRoots(const ResponseCall& call, const double* c, int32_t d, KernelAbortCheck* abort) {
  if (d < 1) return kOk;
  const int64_t cells = int64_t{d} + 1 + 2 * int64_t{d} + int64_t{d} * d + d;
  if (*call.used + cells > call.capacity) return kErrPlotOverflow;
  double* copy = call.list + *call.used;
  double* rr = copy + d + 1;
  double* ri = rr + d;
  std::copy_n(c, d + 1, copy);
  const int32_t count = FindRealPolyRoots(copy, d, rr, ri, ri + d, abort).count;
  if (abort->halted) return kHalted;
  GrowSubplotBounds(call.subplot, rr, ri, nullptr, count);
  return kOk;
}

// One axis of the view: the visible range widened by 5% each way, and the
// axis's share of the tolerance (ten pixels in data units).
void ViewAxis(const SubplotScale* s, int axis, int map, double* lo, double* hi, double* tol) {
  if (s == nullptr || s->axisMode[axis] == kAxisUnused) {
    *lo = -2;
    *hi = 2;
    return;
  }
  double a = 0, b = 0;
  if (axis == kAxisX) {
    PixelToDataX(s, &a, &b);
  } else {
    PixelToDataY(s, &a, &b);
  }
  *hi = b + 0.05 * (b - a);
  *lo = a - 0.05 * (*hi - a);
  const double scale = std::fabs(s->axisScale[map]);
  if (scale > 0 && std::isfinite(scale)) *tol += 10 / scale;
}

}  // namespace

int RootLocusCallback(EngineContext* ctx, const ResponseCall& call) {
  const ResponseSystem& sys = *call.system;
  const int64_t n = sys.denDegree;
  if (std::max(sys.numDegree, sys.denDegree) > kMaxLocusDegree) {
    const bool numerator = sys.numDegree > sys.denDegree;
    return RaiseOrderBeyondLimit(ctx, "rlocus",
                                 numerator ? "numerator's degree" : "denominator's degree",
                                 numerator ? sys.numDegree : sys.denDegree, kMaxLocusDegree,
                                 "whose root locus can be drawn");
  }
  if (*call.used + 4 * n + 11 >= call.capacity) {
    return ResponseListFull(ctx, call.onDataStack, *call.used + 4 * n + 12);
  }
  const bool drawing = call.nargout <= 0;
  const SubplotScale* sp = call.subplot;
  KernelAbortCheck abort{.ctx = ctx};
  if (drawing && sp != nullptr &&
      (sp->axisMode[kAxisX] < kAxisProgram || sp->axisMode[kAxisY] < kAxisProgram)) {
    if (int rc = GrowByRoots(call, sys.den, sys.denDegree, &abort); rc != kOk) return rc;
    if (int rc = GrowByRoots(call, sys.num, sys.numDegree, &abort); rc != kOk) return rc;
    if ((call.styles[0].flags & kStyleStems) != 0) {
      IncludeOriginInBounds(call.subplot, false, true, false);
    }
  }
  RootLocusView view{};
  double tol = 0.1;
  ViewAxis(sp, kAxisX, kMapX, &view.x0, &view.x1, &tol);
  ViewAxis(sp, kAxisY, kMapY, &view.y0, &view.y1, &tol);
  view.tolerance = 0.2 * tol;
  const int64_t used = *call.used;
  const int64_t room = call.capacity - used - kRunsAt;
  const int64_t budget = room < 1000 * n ? room / 2 : 500 * n;
  double* data = call.list + used + kRunsAt;
  const int64_t written = ComputeRootLocus(sys.num, sys.numDegree, sys.den, sys.denDegree, view,
                                           budget, data, room, &abort);
  if (abort.halted) return kHalted;
  if (!drawing) {
    int32_t branches = 0;
    for (int64_t at = 0; data[at] >= 0; at += 1 + 2 * static_cast<int64_t>(data[at])) {
      const int32_t l = static_cast<int32_t>(data[at]);
      double* re = nullptr;
      double* im = nullptr;
      int rc = PushNewMatrix(ctx, 1, l, &re, &im);
      if (rc == kOk && l > 0) {
        std::copy_n(data + at + 1, l, re);
        std::copy_n(data + at + 1 + l, l, im);
      }
      if (rc != kOk) {
        if (branches > 0) DropValues(ctx, 0, branches);
        return rc;
      }
      ++branches;
    }
    if (int rc = PackValuesIntoList(ctx, branches, false, nullptr, 0); rc != kOk) {
      if (branches > 0) DropValues(ctx, 0, branches);
      return rc;
    }
    return kOk;
  }
  WriteElementHeader(call.list, used, ElementCode::PolylineRuns, call.id, call.index,
                     kShortStyleDoubles + written);
  WriteElementStyle(call.list, used, call.styles[0], true);
  *call.used = static_cast<int32_t>(used + kRunsAt + written);
  return kOk;
}

}  // namespace qel
