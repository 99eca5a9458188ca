// The underscore built-ins and the per-event settings.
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
#include "runtime/exchanged_text.h"
#include "runtime/instances.h"

namespace qel {
namespace {

// The length comes from strlen, so text must be non-null and zero-terminated.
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
    // Any other key is pushed as a one-character text made of its single 16-bit unit: 97 gives
    // "a".
    default: return PushWideString(ctx, 1, &key);
  }
}

// A scalar argument of _cursor, _idletime, _idleprop: the pop's 45 becomes
// 46; 104 for more elements.
int PopScalarSetting(EngineContext* ctx, bool logical, double* value) {
  if (logical) {
    // A logical or a number; text is no truth value here.
    int32_t count = -1;
    // Types are settled before the size, so text of any length reports the wrong type rather than
    // a non-scalar.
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
    // The element count is checked here for both kinds of argument: a 2 x 3 matrix has count 6 and
    // is refused, as is an empty one with count 0.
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
  // The argument is dropped only on success; after an error it is still on the stack.
  DropValues(ctx, 0, 1);
  return 0;
}

// The selector of these built-ins is a pointer to the call's LibraryCallContext carried as an
// integer; it is not checked for null.
const LibraryCallContext* CallOf(uintptr_t context) {
  return reinterpret_cast<const LibraryCallContext*>(context);
}

}  // namespace


// The instance may not be found, so r can be null and each case that depends on it tests it first.
// The event data itself belongs to the runtime, not to the instance.
int EventQueryBuiltin(EngineContext* ctx, int32_t, int32_t, uintptr_t context, int32_t variable) {
  const LibraryCallContext* call = CallOf(context);
  RuntimeHeader* rt = call->runtime;
  const InstanceRecord* r = FindInstance(rt, call->instance);
  const EventContext& e = rt->eventContext;
  switch (variable) {
    case kVarEvent:
      // A plain-code instance redrawn for a pointer event has no handler.
      if (r != nullptr && r->declaredApp == 0 && r->pointerRedraw != 0) return PushText(ctx, "");
      // Without an instance the handler kind is still reported, unlike the key and the exchanged
      // data, which then read as empty text.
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
      // Variables not listed above read as an empty matrix, not empty text, when there is no
      // instance.
      if (r == nullptr) return PushEmptyMatrix(ctx);
      return GetEventVariable(rt, call->instance, variable, r->declaredApp != 0);
  }
}

int EventBuiltinCursor(EngineContext* ctx, int32_t, int32_t, uintptr_t context) {
  double v = 0;
  if (int rc = PopScalarSetting(ctx, true, &v); rc != 0) return rc;
  // The flag is kept once per runtime, not per instance, and normalised to 0 or 1.
  CallOf(context)->runtime->cursorFlag = v != 0 ? 1 : 0;
  return 0;
}

int EventBuiltinMsg(EngineContext* ctx, int32_t, int32_t, uintptr_t context) {
  const LibraryCallContext* call = CallOf(context);
  RuntimeHeader* rt = call->runtime;
  if (!IsCharArg(ctx, 0)) return kWrongTypeRetry;
  // Looked up before the text is fetched, so an unknown instance fails with nothing changed.
  InstanceRecord* r = FindInstance(rt, call->instance);
  if (r == nullptr) return kBadContext;
  // The bytes go into the free data-stack space behind the argument.
  char* text = nullptr;
  int32_t length = 0;
  if (int rc = GetStringArg(ctx, 0, &text, &length); rc != 0) return rc;
  // Only the first line is shown: "ab\ncd" stops at shown = 2 and the host receives "ab". Without
  // a line break the terminator goes to text[length], just behind the last byte.
  int32_t shown = 0;
  while (shown < length && text[shown] != '\r' && text[shown] != '\n') ++shown;
  text[shown] = '\0';
  // Set even when the host has no message callback.
  r->messageShown = 1;
  // The host gets a pointer into stack space that later pushes may reuse, so the text is good only
  // during the call; the argument is dropped after it.
  if (rt->host.showMessage != nullptr) rt->host.showMessage(rt, call->instance, text, rt->host.showMessageData);
  DropValues(ctx, 0, 1);
  return 0;
}

namespace {

// Shared by _idletime (mode 1) and _idleprop (mode 2). Time and mode are written together after
// the argument has been accepted, so a failed call leaves the earlier pair intact. Both built-ins
// write the same two fields, so the later call wins.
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
  // An instance that is not found counts as not being on its first run.
  return PushLogicalScalar(ctx, r != nullptr && r->firstRun != 0 ? 1 : 0);
}

int AutoBuiltin(EngineContext* ctx, int32_t, int32_t, uintptr_t) {
  // The innermost frame runs the function its last line marker names; the
  // runtime compiles line markers, and a constant definition's code starts
  // with one naming the definition.
  if (ctx->currentFrame < 0) return kBadContext;
  const int32_t function = FrameAt(ctx, ctx->currentFrame)[kFrameLineFunction];
  // The marker's number is verified step by step before use: it must name a user function, that
  // function must be compiled, and its code must start inside the used code words. Only then may
  // the first code word be read.
  if (!IsUserFunctionAt(ctx, function)) return kBadContext;
  const FunctionRecord& r = *FunctionRecordAt(ctx, function);
  if (!IsCompiledFunction(r) || FunctionCodeOffset(r) >= ctx->codeWordsUsed) return kBadContext;
  // The first code word must carry the definition flag; in an ordinary function the call fails
  // with kBadContext.
  if ((ctx->codeBase[FunctionCodeOffset(r)] & kBlockDefinition) == 0) return kBadContext;
  // The result is the function's number in the table, as a real scalar.
  return PushRealScalar(ctx, function);
}

}  // namespace qel
