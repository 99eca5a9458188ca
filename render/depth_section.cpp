// The 3-D depth section of a display-list drawing (see depth_section.h).
#include "render/depth_section.h"

#include <cmath>

#include "render/depth_sort.h"
#include "render/display_list.h"
#include "render/finite_runs.h"
#include "render/text_elements.h"
#include "render/three_d_elements.h"

namespace qel {

// Takes the cross product of the two plane normals as the line's direction, solves for the point
// where the line meets the lower limit of its dominant axis, and extends it to the upper limit.
// Planes z = 2 and y = 3 with x limits 0 to 10 give d = (-1, 0, 0), so the line runs from (0, 3,
// 2) to (10, 3, 2).
void DrawPlaneIntersection(RenderState& r, const ElementHeader& e) {
  if (e.n < kShortStyleDoubles + 2 * kPlaneCoefficients) return;
  const int64_t at = e.start;
  PlotStyle style;
  ReadElementStyle(r.list, at, true, nullptr, &style);
  const double* P = r.list + at + kLineCoefficientsAt;  // a1, b1, c1, d1
  const double* Q = P + kPlaneCoefficients;             // a2, b2, c2, d2
  const double d[3] = {P[1] * Q[2] - P[2] * Q[1], P[2] * Q[0] - P[0] * Q[2],
                       P[0] * Q[1] - P[1] * Q[0]};
  int dom = 2;
  // The largest component becomes the divisor below, which keeps the division well conditioned;
  // ties prefer z, then y.
  if (!(std::fabs(d[2]) >= std::fabs(d[1]) && std::fabs(d[2]) >= std::fabs(d[0]))) {
    dom = std::fabs(d[1]) >= std::fabs(d[0]) ? 1 : 0;
  }
  // Parallel or coincident planes have a zero cross product and draw nothing.
  if (d[dom] == 0 || !std::isfinite(d[dom])) return;
  // Cyclic order makes det below the same expression as d[dom].
  const int u = (dom + 1) % 3;
  const int v = (dom + 2) % 3;
  const double t0 = r.scale->limitMin[dom];
  const double t1 = r.scale->limitMax[dom];
  // With the dominant coordinate fixed at t0, each plane reduces to an equation in u and v, solved
  // by Cramer's rule.
  const double r1 = P[3] - P[dom] * t0;
  const double r2 = Q[3] - Q[dom] * t0;
  const double det = P[u] * Q[v] - P[v] * Q[u];
  if (det == 0) return;
  double p0[3], p1[3];
  p0[dom] = t0;
  p0[u] = (r1 * Q[v] - P[v] * r2) / det;
  p0[v] = (P[u] * r2 - r1 * Q[u]) / det;
  for (int k = 0; k < 3; ++k) p1[k] = p0[k] + d[k] * (t1 - t0) / d[dom];
  const double xs[2] = {p0[0], p1[0]};
  const double ys[2] = {p0[1], p1[1]};
  const double zs[2] = {p0[2], p1[2]};
  double px[2], py[2], depth[2];
  DataToPixel(r.scale, xs, ys, zs, 2, px, py, depth);
  if (r.is3D) {
    (void)AddDepthSortSegment(r.depthSort, r.list + at, r.material, 0, px[0], py[0], depth[0],
                              px[1], py[1], depth[1]);
    return;
  }
  // In 2-D the depths go unused, and one non-finite end drops the whole line.
  for (int i = 0; i < 2; ++i) {
    if (!Finite(px[i], py[i])) return;
    ClampToFarLimit(r.far, &px[i], &py[i]);
  }
  OutputPolyline(r.target, px, py, 2, style);
}

// True means the element was dealt with here, even if it was too short to have an effect. Elements
// must come in list order, since material and axis changes apply to those that follow.
bool AddElementToDepthSort(RenderState& r, const ElementHeader& e) {
  switch (static_cast<ElementCode>(e.code)) {
    case ElementCode::Polyline:
    case ElementCode::ValuedPolyline:
    case ElementCode::Area:
    case ElementCode::Polyline3D:
      AddCurveElementToDepthSort(r.list, e, *r.scale, r.material, r.scratch, r.scratchLength,
                                 r.depthSort);
      return true;
    case ElementCode::Mesh:
      // The grid mesh is held back for DrawDepthSection; the material in force at its place is
      // kept, because later elements may change r.material.
      if (r.list + e.start == r.gridMesh) {
        r.gridMaterial = r.material;
      } else {
        AddMeshToDepthSort(r.list, e, *r.scale, r.material, r.scratch, r.scratchLength,
                           r.depthSort);
      }
      return true;
    case ElementCode::Material:
      // Keeps a pointer into the list, not a copy, so the list must outlive its use.
      if (e.n >= 2) r.material = r.list + e.start;
      return true;
    case ElementCode::PlaneIntersection: DrawPlaneIntersection(r, e); return true;
    case ElementCode::PlainText:
    case ElementCode::MathText:
    case ElementCode::PlainText3D:
    case ElementCode::MathText3D:
      AddTextElementToDepthSort(r.list, e, *r.scale, r.depthSort);
      return true;
    case ElementCode::AxisSelect:
      if (e.n >= 1) SelectSubplotYAxis(r.scale, r.list[e.start + kFlagAt] != 0);
      return true;
    default: return false;
  }
}

void DrawDepthSection(RenderState& r) {
  DepthDrawContext context = MakeDepthDrawContext(r.target, r.colorMap, r.lights, r.lightCount,
                                                  r.scratch, r.scratchLength);
  context.scale = r.scale;
  DepthSortBuffer* b = r.depthSort;
  if (b != nullptr) {
    context.stopPoll = b->stopPoll;
    context.stopData = b->stopData;
  }
  // The grid mesh has to join the buffer before the sort below, as a run of its own.
  if (r.gridRun && b != nullptr) {
    BeginDepthSortRun(b);
    const bool ordered = AddGridMeshInOrder(r.gridMesh, *r.scale, r.gridMaterial, r.scratch,
                                            r.scratchLength, b);
    EndDepthSortRun(b);
    if (!ordered) {
      // A view without an eye: the faces sorted with the rest.
      ElementHeader e;
      const int64_t at = r.gridMesh - r.list;
      r.material = r.gridMaterial;
      // Calls the mesh add directly: AddElementToDepthSort would recognise r.gridMesh and only
      // store its material again.
      if (ReadSectionElement(r.list, r.length, at, false, &e)) {
        AddMeshToDepthSort(r.list, e, *r.scale, r.material, r.scratch, r.scratchLength, b);
      }
    }
    // Cleared so that the grid mesh block after the sort doesn't draw it a second time.
    r.gridMesh = nullptr;
  }
  SortAndDrawPrimitives(b, kDepthDrawCallbacks, &context);
  if (b == nullptr) {
    FlushDepthDraw(&context);
    return;
  }
  if (r.refusedElement >= 0) {
    // Drawn at once, the primitives meet the callbacks while their element
    // is being added; the callbacks that use the scratch (math texts) come
    // from elements whose adds do not.
    DrawDepthSortAddsAtOnce(b, &kDepthDrawCallbacks, &context, r.refusedOffered, b->firstRefused);
    // The first pass left the material and axis of the section's end, so both go back to their
    // values at the refusal before the elements are walked again.
    r.material = r.refusedMaterial;
    SelectSubplotYAxis(r.scale, r.refusedAltAxis);
    ElementHeader e;
    for (int64_t p = r.refusedElement; ReadSectionElement(r.list, r.length, p, false, &e); p = e.next) {
      (void)AddElementToDepthSort(r, e);
    }
    // The replay may have met an axis element, so the flag is reset whatever the last one chose.
    SelectSubplotYAxis(r.scale, false);
  }
  if (r.gridMesh != nullptr &&
      !DrawGridMeshInOrder(r.gridMesh, *r.scale, r.gridMaterial, r.scratch, r.scratchLength, b,
                           &context)) {
    // A view without an eye: the faces in list order.
    DrawDepthSortAddsAtOnce(b, &kDepthDrawCallbacks, &context, b->offered, b->offered);
    ElementHeader e;
    const int64_t at = r.gridMesh - r.list;
    // Must be cleared before the add below, or the mesh would be held back again instead of drawn.
    r.gridMesh = nullptr;
    r.material = r.gridMaterial;
    if (ReadSectionElement(r.list, r.length, at, false, &e)) (void)AddElementToDepthSort(r, e);
  }
  // Comes last, after the replay and the grid mesh have used the same context.
  FlushDepthDraw(&context);
}

}  // namespace qel
