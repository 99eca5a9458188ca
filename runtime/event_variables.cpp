// Handler special variables read from the event context.
#include "runtime/event_variables.h"

#include <cmath>
#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/app_records.h"
#include "runtime/handler_call.h"
#include "runtime/instances.h"

namespace qel {

// Turns the current event into values on the engine's stack, where handlers receive them as
// inputs. A field of the context counts only while its bit in validMask is set: GetEventVariable
// asks RequiredBits which bits a variable needs and pushes an empty matrix when one is missing, so
// an absent value is no error. Angles, magnitudes, ratios and differences are not stored but
// computed from the coordinates at each request. Wheel events bring their deltas ready made and
// skip the coordinate bits. Naming handler kinds and measuring the figure area do not depend on
// the event.
void ClearEventContext(EventContext* e) { ClearEventContext(&e->hit); }

namespace {

// All the bits must be set, not just one of them. An empty set of bits passes, which RequiredBits
// relies on for variables without a condition.
bool Has(uint32_t mask, uint32_t bits) { return (mask & bits) == bits; }

// The bits a variable needs; for _dx, _dy and _dz the wheel's bit serves
// instead.
uint32_t RequiredBits(int32_t selector) {
  switch (selector) {
    case kVarX: return kEventX;
    case kVarX0: return kEventX0;
    case kVarX1: return kEventX1;
    case kVarY: return kEventY;
    case kVarY0: return kEventY0;
    case kVarY1: return kEventY1;
    case kVarZ: case kVarTheta: case kVarRho: return kEventX | kEventY;
    case kVarZ0: case kVarTheta0: case kVarRho0: return kEventX0 | kEventY0;
    case kVarZ1: case kVarTheta1: case kVarRho1: return kEventX1 | kEventY1;
    // Only the x bit is required, since PushPoint shortens the column when y or z is missing.
    case kVarP0: return kEventX0;
    case kVarP1: return kEventX1;
    case kVarKx: case kVarDx: return kEventX | kEventX1;
    case kVarKy: case kVarDy: return kEventY | kEventY1;
    case kVarKz: case kVarDz: return kEventX | kEventY | kEventX1 | kEventY1;
    case kVarQ: return kEventQ;
    case kVarId: return kEventElementId;
    case kVarNb: return kEventElementIndex;
    case kVarIx: return kEventPointIndex;
    // Zero lets kVarM and kVarParam through whatever the event holds. Selectors that are not
    // served also end up here, so GetEventVariable has to refuse them by range.
    default: return 0;
  }
}

// (x1 + i*y1) / (x + i*y) by Smith's method.
void SmithQuotient(double x1, double y1, double x, double y, double* re, double* im) {
  // Dividing by the larger part first avoids the squares x*x + y*y, which could overflow or
  // vanish. For (1 + 2i) / (3 + 4i) the second branch applies: r = 0.75 and d = 6.25, giving 0.44
  // + 0.08i.
  if (std::fabs(y) < std::fabs(x)) {
    const double r = y / x;
    const double d = x + y * r;
    *re = (x1 + y1 * r) / d;
    *im = (y1 - x1 * r) / d;
  } else if (y != 0) {
    const double r = x / y;
    const double d = y + x * r;
    *re = (x1 * r + y1) / d;
    *im = (y1 * r - x1) / d;
  } else {
    // Both 0: IEEE quotients give the infinities or NaN.
    *re = y1 == 0 ? x1 / x : x / x;
    *im = y1 == 0 ? 0 : x / x;
  }
}

int PushColumn(EngineContext* ctx, const double* values, int32_t n) {
  double* re = nullptr;
  if (int rc = PushNewMatrix(ctx, n, 1, &re, nullptr); rc != 0) return rc;
  std::memcpy(re, values, static_cast<size_t>(n) * sizeof(double));
  return 0;
}

int PushPoint(EngineContext* ctx, uint32_t mask, uint32_t xb, uint32_t yb, uint32_t zb, double x,
              double y, double z) {
  // A z counts only when x and y are valid too: x and z without y give one element, so that no
  // invalid y gets in between. The caller has already checked the x bit.
  const int32_t n = Has(mask, xb | yb | zb) ? 3 : (Has(mask, xb | yb) ? 2 : 1);
  const double values[3] = {x, y, z};
  return PushColumn(ctx, values, n);
}

}  // namespace

int GetEventVariable(RuntimeHeader* rt, int32_t instance, int32_t selector, bool previous) {
  EngineContext* ctx = RuntimeEngine(rt);
  const HitEventContext& e = rt->eventContext.hit;
  const uint32_t mask = e.validMask;
  const bool direct = (mask & kEventDirectDelta) != 0;
  // The two ranges leave out the ids between kVarM and kVarId, which the event context does not
  // hold. They must agree with IsEventContextVariable in the header.
  const bool served = (selector >= kVarZ && selector <= kVarM) ||
                      (selector >= kVarId && selector <= kVarParam);
  const bool deltas = selector == kVarDx || selector == kVarDy || selector == kVarDz;
  // With direct deltas the three difference variables pass without their coordinate bits, because
  // their values then come from dx and dy.
  if (!served || (!(deltas && direct) && !Has(mask, RequiredBits(selector)))) {
    return PushEmptyMatrix(ctx);
  }
  switch (selector) {
    case kVarZ: return PushComplexScalar(ctx, e.x, e.y);
    case kVarZ0: return PushComplexScalar(ctx, e.x0, e.y0);
    case kVarZ1: return PushComplexScalar(ctx, e.x1, e.y1);
    case kVarX: return PushRealScalar(ctx, e.x);
    case kVarX0: return PushRealScalar(ctx, e.x0);
    case kVarX1: return PushRealScalar(ctx, e.x1);
    case kVarY: return PushRealScalar(ctx, e.y);
    case kVarY0: return PushRealScalar(ctx, e.y0);
    case kVarY1: return PushRealScalar(ctx, e.y1);
    // atan2 keeps the quadrant and gives 0 for the origin, where a plain quotient would fail.
    case kVarTheta: return PushRealScalar(ctx, std::atan2(e.y, e.x));
    case kVarTheta0: return PushRealScalar(ctx, std::atan2(e.y0, e.x0));
    case kVarTheta1: return PushRealScalar(ctx, std::atan2(e.y1, e.x1));
    case kVarRho: return PushRealScalar(ctx, std::hypot(e.x, e.y));
    case kVarRho0: return PushRealScalar(ctx, std::hypot(e.x0, e.y0));
    case kVarRho1: return PushRealScalar(ctx, std::hypot(e.x1, e.y1));
    case kVarP0: return PushPoint(ctx, mask, kEventX0, kEventY0, kEventZ0, e.x0, e.y0, e.z0);
    case kVarP1: return PushPoint(ctx, mask, kEventX1, kEventY1, kEventZ1, e.x1, e.y1, e.z1);
    // A zero divisor is not caught: the IEEE quotient gives an infinity, or NaN for 0 / 0.
    case kVarKx: return PushRealScalar(ctx, e.x1 / e.x);
    case kVarKy: return PushRealScalar(ctx, e.y1 / e.y);
    case kVarKz: {
      double re, im;
      SmithQuotient(e.x1, e.y1, e.x, e.y, &re, &im);
      return PushComplexScalar(ctx, re, im);
    }
    // Without a wheel event this is the current point relative to the pressed one's field pair as
    // stored: x = 2 and x1 = 5 give 3.
    case kVarDx: return PushRealScalar(ctx, direct ? e.dx : e.x1 - e.x);
    case kVarDy: return PushRealScalar(ctx, direct ? e.dy : e.y1 - e.y);
    case kVarDz:
      return direct ? PushComplexScalar(ctx, e.dx, e.dy)
                    : PushComplexScalar(ctx, e.x1 - e.x, e.y1 - e.y);
    case kVarQ: {
      // The result is a scalar unless the second value is valid too; then it is a column of two.
      if ((mask & kEventQ2) == 0) return PushRealScalar(ctx, e.q);
      const double values[2] = {e.q, e.q2};
      return PushColumn(ctx, values, 2);
    }
    // Pushes false rather than an empty matrix when the bit is clear, so a handler can test it
    // directly.
    case kVarM: return PushLogicalScalar(ctx, (mask & kEventModifier) != 0 ? 1 : 0);
    case kVarId: return PushRealScalar(ctx, e.id);
    case kVarNb: return PushRealScalar(ctx, e.nb);
    case kVarIx: return PushRealScalar(ctx, e.ix);
    case kVarParam: return PushSubplotParam(rt, instance, e.subplot, previous);
    default: return PushEmptyMatrix(ctx);
  }
}

// The texts are literals, so the pointer stays valid and must not be freed. The result is never
// null.
const char* EventKindName(int32_t handlerKind) {
  switch (static_cast<AppRecordKind>(handlerKind)) {
    case AppRecordKind::kMouseDown: return "mousedown";
    case AppRecordKind::kMouseDrag: return "mousedrag";
    case AppRecordKind::kMouseUp: return "mouseup";
    case AppRecordKind::kMouseDoubleClick: return "mousedoubleclick";
    case AppRecordKind::kMouseOver: return "mouseover";
    case AppRecordKind::kMouseOut: return "mouseout";
    case AppRecordKind::kMouseScroll: return "mousescroll";
    case AppRecordKind::kDragIn: return "dragin";
    case AppRecordKind::kDragOut: return "dragout";
    case AppRecordKind::kDraw: return "draw";
    default: return "";
  }
}

double FigureAreaSize(RuntimeHeader* rt, int32_t instance, int32_t variable) {
  const InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return 0;
  // The factor belongs to the current draw target, so the size can differ between outputs. Without
  // an output the extent is returned unscaled.
  const GraphicsOutput* out = rt->drawTarget.out;
  if (variable == kVarWidth) {
    return (r->extent[1] - r->extent[0]) * (out != nullptr ? out->sizeScaleX : 1);
  }
  // Any variable other than kVarWidth is taken as the height. The absolute value makes the result
  // independent of which vertical bound is larger: bounds of 0 and 300 give 300 either way at
  // factor 1.
  return std::fabs(r->extent[2] - r->extent[3]) * (out != nullptr ? out->sizeScaleY : 1);
}

}  // namespace qel
