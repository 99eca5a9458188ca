// Handler special variables read from the event context.
#include "plot/event_context.h"

#include <cmath>
#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/handler_call.h"
#include "runtime/instances.h"

namespace qel {

void ClearEventContext(EventContext* e) {
  e->subplot = 0;
  e->axisSelector = 0;
  e->validMask = 0;
}

namespace {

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
    case kVarP0: return kEventX0;
    case kVarP1: return kEventX1;
    case kVarKx: case kVarDx: return kEventX | kEventX1;
    case kVarKy: case kVarDy: return kEventY | kEventY1;
    case kVarKz: case kVarDz: return kEventX | kEventY | kEventX1 | kEventY1;
    case kVarQ: return kEventQ;
    case kVarId: return kEventElementId;
    case kVarNb: return kEventElementIndex;
    case kVarIx: return kEventPointIndex;
    default: return 0;
  }
}

// (x1 + i*y1) / (x + i*y) by Smith's method.
void SmithQuotient(double x1, double y1, double x, double y, double* re, double* im) {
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
  const int32_t n = Has(mask, xb | yb | zb) ? 3 : (Has(mask, xb | yb) ? 2 : 1);
  const double values[3] = {x, y, z};
  return PushColumn(ctx, values, n);
}

}  // namespace

int GetEventVariable(RuntimeHeader* rt, int32_t instance, int32_t selector, bool previous) {
  EngineContext* ctx = RuntimeEngine(rt);
  const EventContext& e = rt->eventContext;
  const uint32_t mask = e.validMask;
  const bool direct = (mask & kEventDirectDelta) != 0;
  const bool served = (selector >= kVarZ && selector <= kVarM) ||
                      (selector >= kVarId && selector <= kVarParam);
  const bool deltas = selector == kVarDx || selector == kVarDy || selector == kVarDz;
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
    case kVarTheta: return PushRealScalar(ctx, std::atan2(e.y, e.x));
    case kVarTheta0: return PushRealScalar(ctx, std::atan2(e.y0, e.x0));
    case kVarTheta1: return PushRealScalar(ctx, std::atan2(e.y1, e.x1));
    case kVarRho: return PushRealScalar(ctx, std::hypot(e.x, e.y));
    case kVarRho0: return PushRealScalar(ctx, std::hypot(e.x0, e.y0));
    case kVarRho1: return PushRealScalar(ctx, std::hypot(e.x1, e.y1));
    case kVarP0: return PushPoint(ctx, mask, kEventX0, kEventY0, kEventZ0, e.x0, e.y0, e.z0);
    case kVarP1: return PushPoint(ctx, mask, kEventX1, kEventY1, kEventZ1, e.x1, e.y1, e.z1);
    case kVarKx: return PushRealScalar(ctx, e.x1 / e.x);
    case kVarKy: return PushRealScalar(ctx, e.y1 / e.y);
    case kVarKz: {
      double re, im;
      SmithQuotient(e.x1, e.y1, e.x, e.y, &re, &im);
      return PushComplexScalar(ctx, re, im);
    }
    case kVarDx: return PushRealScalar(ctx, direct ? e.directDx : e.x1 - e.x);
    case kVarDy: return PushRealScalar(ctx, direct ? e.directDy : e.y1 - e.y);
    case kVarDz:
      return direct ? PushComplexScalar(ctx, e.directDx, e.directDy)
                    : PushComplexScalar(ctx, e.x1 - e.x, e.y1 - e.y);
    case kVarQ: {
      if ((mask & kEventQ2) == 0) return PushRealScalar(ctx, e.q);
      const double values[2] = {e.q, e.q2};
      return PushColumn(ctx, values, 2);
    }
    case kVarM: return PushLogicalScalar(ctx, (mask & kEventModifier) != 0 ? 1 : 0);
    case kVarId: return PushRealScalar(ctx, e.elementId);
    case kVarNb: return PushRealScalar(ctx, e.elementIndex);
    case kVarIx: return PushRealScalar(ctx, e.pointIndex);
    case kVarParam: return PushSubplotParam(rt, instance, e.subplot, previous);
    default: return PushEmptyMatrix(ctx);
  }
}

const char* EventKindName(int32_t handlerKind) {
  switch (handlerKind) {
    case 30: return "mousedown";
    case 31: return "mousedrag";
    case 33: return "mouseup";
    case 34: return "mousedoubleclick";
    case 35: return "mouseover";
    case 36: return "mouseout";
    case 37: return "mousescroll";
    case 38: return "dragin";
    case 39: return "dragout";
    case 40: return "draw";
    default: return "";
  }
}

namespace {

int PushText(EngineContext* ctx, const char* text) {
  return PushUtf8Text(ctx, static_cast<int32_t>(std::strlen(text)), text);
}

int PushKeyText(EngineContext* ctx, uint16_t key) {
  switch (key) {
    case 0: return PushText(ctx, "");
    case kKeyUp: return PushText(ctx, "up");
    case kKeyDown: return PushText(ctx, "down");
    case kKeyLeft: return PushText(ctx, "left");
    case kKeyRight: return PushText(ctx, "right");
    default: return PushWideString(ctx, 1, &key);
  }
}

// A scalar argument of _cursor, _idletime, _idleprop: the pop's 45 becomes
// 46; 104 for more elements.
int PopScalarSetting(EngineContext* ctx, bool logical, double* value) {
  if (logical) {
    // A logical or a number; text is no truth value here.
    int32_t count = -1;
    if (IsCharArg(ctx, 0)) return kWrongTypeRetry;
    if (IsLogicalArg(ctx, 0)) {
      int32_t size = 0;
      void* data = nullptr;
      if (GetIntBlock(ctx, 0, nullptr, nullptr, &count, &size, nullptr, &data) != 0) {
        return kWrongTypeRetry;
      }
    } else if (IsPlainDoubleArg(ctx, 0)) {
      int32_t rows = 0, cols = 0;
      double* re = nullptr;
      double* im = nullptr;
      if (GetRealMatrix(ctx, 0, &rows, &cols, &re, &im) != 0) return kWrongTypeRetry;
      count = rows * cols;
    } else {
      return kWrongTypeRetry;
    }
    if (count != 1) return kNonScalarArg;
    bool b = false;
    int rc = GetBoolScalarArg(ctx, 0, &b);
    if (rc == kWrongType) return kWrongTypeRetry;
    if (rc != 0) return rc;
    *value = b ? 1 : 0;
  } else {
    int rc = GetRealScalarArg(ctx, 0, value);
    if (rc == kWrongType) return kWrongTypeRetry;
    if (rc != 0) return rc;
  }
  DropValues(ctx, 0, 1);
  return 0;
}

const LibraryCallContext* CallOf(uintptr_t context) {
  return reinterpret_cast<const LibraryCallContext*>(context);
}

}  // namespace

double FigureAreaSize(RuntimeHeader* rt, int32_t instance, int32_t variable) {
  const InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return 0;
  const GraphicsOutput* out = rt->graphicsOutput;
  if (variable == kVarWidth) {
    return (r->extent[1] - r->extent[0]) * (out != nullptr ? out->sizeScaleX : 1);
  }
  return std::fabs(r->extent[2] - r->extent[3]) * (out != nullptr ? out->sizeScaleY : 1);
}

int EventQueryBuiltin(EngineContext* ctx, int32_t, int32_t, uintptr_t context, int32_t variable) {
  const LibraryCallContext* call = CallOf(context);
  RuntimeHeader* rt = call->runtime;
  const InstanceRecord* r = FindInstance(rt, call->instance);
  const EventContext& e = rt->eventContext;
  switch (variable) {
    case kVarEvent:
      // A plain-code instance redrawn for a pointer event has no handler.
      if (r != nullptr && r->declaredApp == 0 && r->pointerRedraw != 0) return PushText(ctx, "");
      return PushText(ctx, EventKindName(e.handlerKind));
    case kVarKey: return r == nullptr ? PushText(ctx, "") : PushKeyText(ctx, e.key);
    case kVarFd: return r == nullptr ? PushText(ctx, "") : PushRealScalar(ctx, e.fd);
    case kVarWidth:
    case kVarHeight: return PushRealScalar(ctx, FigureAreaSize(rt, call->instance, variable));
    case kVarXData:
    case kVarXDataType:
      // Exchanged text reads as the handler's inputs read it: the type from
      // its "%ZV xdata" line, the data as the value its source rebuilds.
      if (r == nullptr || e.xdataText == nullptr || e.xdataLength <= 0) return PushText(ctx, "");
      return PushXData(rt, variable, e.xdataText, e.xdataLength);
    default:
      if (r == nullptr) return PushEmptyMatrix(ctx);
      return GetEventVariable(rt, call->instance, variable, r->declaredApp != 0);
  }
}

int EventBuiltinCursor(EngineContext* ctx, int32_t, int32_t, uintptr_t context) {
  double v = 0;
  if (int rc = PopScalarSetting(ctx, true, &v); rc != 0) return rc;
  CallOf(context)->runtime->cursorFlag = v != 0 ? 1 : 0;
  return 0;
}

int EventBuiltinMsg(EngineContext* ctx, int32_t, int32_t, uintptr_t context) {
  const LibraryCallContext* call = CallOf(context);
  RuntimeHeader* rt = call->runtime;
  if (!IsCharArg(ctx, 0)) return kWrongTypeRetry;
  InstanceRecord* r = FindInstance(rt, call->instance);
  if (r == nullptr) return kBadContext;
  // The bytes go into the free data-stack space behind the argument.
  char* text = nullptr;
  int32_t length = 0;
  if (int rc = GetStringArg(ctx, 0, &text, &length); rc != 0) return rc;
  int32_t shown = 0;
  while (shown < length && text[shown] != '\r' && text[shown] != '\n') ++shown;
  text[shown] = '\0';
  r->messageShown = 1;
  if (rt->host.showMessage != nullptr) rt->host.showMessage(rt, call->instance, text, rt->host.showMessageData);
  DropValues(ctx, 0, 1);
  return 0;
}

namespace {

int SetIdle(EngineContext* ctx, uintptr_t context, int32_t mode) {
  const LibraryCallContext* call = CallOf(context);
  InstanceRecord* r = FindInstance(call->runtime, call->instance);
  if (r == nullptr) return kBadContext;
  double v = 0;
  if (int rc = PopScalarSetting(ctx, false, &v); rc != 0) return rc;
  r->nextIdleTime = v;
  r->idleMode = mode;
  return 0;
}

}  // namespace

int EventBuiltinIdleTime(EngineContext* ctx, int32_t, int32_t, uintptr_t context) {
  return SetIdle(ctx, context, 1);
}

int EventBuiltinIdleProp(EngineContext* ctx, int32_t, int32_t, uintptr_t context) {
  return SetIdle(ctx, context, 2);
}

int FirstRunBuiltin(EngineContext* ctx, int32_t, int32_t, uintptr_t context) {
  const LibraryCallContext* call = CallOf(context);
  const InstanceRecord* r = FindInstance(call->runtime, call->instance);
  return PushLogicalScalar(ctx, r != nullptr && r->firstRun != 0 ? 1 : 0);
}

int AutoBuiltin(EngineContext* ctx, int32_t, int32_t, uintptr_t) {
  // The innermost frame runs the function its last line marker names; the
  // runtime compiles line markers, and a constant definition's code starts
  // with one naming the definition.
  if (ctx->currentFrame < 0) return kBadContext;
  const int32_t function = FrameAt(ctx, ctx->currentFrame)[kFrameLineFunction];
  if (!IsUserFunctionAt(ctx, function)) return kBadContext;
  const FunctionRecord& r = *FunctionRecordAt(ctx, function);
  if (!IsCompiledFunction(r) || FunctionCodeOffset(r) >= ctx->codeWordsUsed) return kBadContext;
  if ((ctx->codeBase[FunctionCodeOffset(r)] & kBlockDefinition) == 0) return kBadContext;
  return PushRealScalar(ctx, function);
}

}  // namespace qel
