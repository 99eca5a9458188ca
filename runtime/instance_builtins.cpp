// Instance built-ins and the host's access to instances' variables and
// public handlers.
#include "runtime/instance_builtins.h"

#include <cstring>

#include "engine/compiler/function_calls.h"
#include "engine/compiler/function_lookup.h"
#include "engine/interp/errors.h"
#include "engine/interp/interpreter.h"
#include "engine/value/arg_check.h"
#include "engine/value/debugger.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/saved_value.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/app_records.h"
#include "runtime/handler_call.h"
#include "runtime/handler_variables.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"

namespace qel {
namespace {

// A handler name longer than this names no public handler.
constexpr int32_t kMaxHandlerName = 256;
// zvcall keeps the instance id, the name, the record's position, the call
// context to restore and the function below the call's inputs.
constexpr int32_t kZvcallBookkeeping = 5;
// The context word when the call context stays as it is.
constexpr double kNoContextSwitch = -1;

// The engine hands a built-in its context as an integer holding the address of a
// LibraryCallContext. The built-ins below reach the runtime and the calling instance through it,
// so it must have been registered with such an address.
const LibraryCallContext* CallOf(uintptr_t context) {
  return reinterpret_cast<const LibraryCallContext*>(context);
}

// A double truncated toward zero into 32 bits; NaN gives 0.
int32_t TruncatedInt(double v) {
  if (!(v == v)) return 0;
  // Values outside the 32-bit range are clamped before the cast, because converting such a double
  // to int32_t is undefined in C++. For example 2.9 gives 2, -2.9 gives -2 and 1e12 gives
  // 2147483647.
  if (v >= 2147483647.0) return 2147483647;
  // The lowest value is written as a difference because 2147483648 does not fit an int, so its
  // negation would not be an int constant.
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

// The descriptor of the public-handler record r [21, length, name,
// descriptor] when it is named `name`; false when it is not such a record,
// is named otherwise or is too short for its name and descriptor.
bool PublicHandlerDescriptor(const uint32_t* w, const AppRecord& r, const char* name,
                             int32_t length, RecordDescriptor* d) {
  RecordText text;
  // The order of the tests matters: the text is valid only after ReadRecordString succeeds, and
  // equal lengths must be known before memcmp reads that many bytes. The descriptor starts where
  // the name ends, so it is read last, at text.end.
  return r.kind == Kind(AppRecordKind::kPublicHandler) &&
         ReadRecordString(w, r, kRecordStringAt, &text) && text.length == length &&
         std::memcmp(text.text, name, static_cast<size_t>(length)) == 0 &&
         ReadRecordDescriptor(w, r, text.end, d);
}

// Finishes zvcall when the function returned s values. Below them lie the
// instance id, the name, the record position, the context word and the
// function.
int FinishZvcall(EngineContext* ctx, RuntimeHeader* rt, int32_t s, int32_t nargout) {
  // Counted from the top of the stack, the function lies at s, the context word at s + 1, the
  // record position at s + 2, the name at s + 3 and the id at s + 4. These offsets must match the
  // push order in ZvcallBuiltin and kZvcallBookkeeping.
  double idValue = 0, recordValue = 0, contextValue = kNoContextSwitch;
  if (int rc = GetRealScalarArg(ctx, s + 1, &contextValue); rc != 0) return rc;
  // The caller's context is put back before the other values are read, so an error further down
  // does not leave the called instance in place. Word 9 decodes to instance 9 / 2 - 1 = 3 and mode
  // 1; word 0 decodes to instance -1 and mode 0.
  if (contextValue >= 0) {
    // (caller's instance + 1) x 2 + mode.
    int32_t word = TruncatedInt(contextValue);
    rt->libraryCallContext.instance = word / 2 - 1;
    rt->libraryCallContext.mode = static_cast<uint8_t>(word % 2);
  }
  if (int rc = GetRealScalarArg(ctx, s + 4, &idValue); rc != 0) return rc;
  if (int rc = GetRealScalarArg(ctx, s + 2, &recordValue); rc != 0) return rc;
  char name[kMaxHandlerName];
  int32_t length = 0;
  if (int rc = GetStringArgToBuffer(ctx, s + 3, name, sizeof name, &length); rc != 0) return rc;
  int32_t instance = TruncatedInt(idValue);
  // The called code may have changed the instance's records: the handler
  // is looked up again from the instance's header.
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  // The saved position is relative to the header, so it is added to the header's present position,
  // in 64 bits so that the sum cannot overflow.
  const int64_t p = int64_t{h} + TruncatedInt(recordValue);
  AppRecord record;
  RecordDescriptor d;
  // The record at the saved position must still be a public handler of the same name; otherwise
  // the call ends with kErrUndefElement and no output is stored. A position at or before the
  // header cannot belong to a handler of this instance.
  if (p <= h || !ReadAppRecordAt(rt, p, &record) ||
      !PublicHandlerDescriptor(AppRecords(rt), record, name, length, &d)) {
    return kErrUndefElement;
  }
  const int32_t handlerOutputs = d.nargout;
  // Checked before the first store, so a function that returned too little changes none of the
  // instance's variables.
  if (s < handlerOutputs) return kTooFewArgout;
  // The first returned value lies on top.
  for (int32_t k = 0; k < handlerOutputs; ++k) {
    int32_t id = static_cast<int32_t>(AppRecords(rt)[d.OutputAt(k)]);
    if (int rc = StoreHandlerOutput(rt, instance, 0, id, k); rc != 0) return rc;
  }
  // A handler that stores outputs may have changed what the figure shows, so the draw handlers are
  // requested. A handler without outputs leaves the flag as it is.
  if (handlerOutputs > 0) {
    if (InstanceRecord* r = FindInstance(rt, instance); r != nullptr) {
      r->flagWord |= kInstanceRunDraw;
    }
  }
  // With a negative nargout the returned values and the five bookkeeping values are replaced
  // together by one undefined value.
  if (nargout < 0) {
    return ReplaceArguments(ctx, s + kZvcallBookkeeping, 1, PushUndefinedValue(ctx));
  }
  // The handler's own outputs lie on top and are dropped first; then what lies below the wanted
  // results goes, bookkeeping included. With s = 4, one handler output and nargout = 2, extra is 3
  // and keep is 2: one value is dropped from the top, then 1 + 5 = 6 from position 2, which leaves
  // two results.
  int32_t extra = s - handlerOutputs;
  int32_t keep = extra < nargout ? extra : nargout;
  DropValues(ctx, 0, handlerOutputs);
  DropValues(ctx, keep, extra - keep + kZvcallBookkeeping);
  return 0;
}

}  // namespace

// Walks the instance's public-handler records in order and stops at the first match, so a later
// handler of the same name is not reached. The positions are given relative to the header record,
// and callers add the header's current position before reading the words.
int FindPublicHandler(RuntimeHeader* rt, int32_t instance, const char* name, int32_t length,
                      int32_t* descriptor, int32_t* record) {
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  for (int32_t p = -1;;) {
    // The walk has no end test of its own: NextRecordOfKind advances p and its error code, once no
    // further record is found, becomes the result.
    if (int rc = NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kPublicHandler));
        rc != 0) {
      return rc;
    }
    AppRecord r;
    RecordDescriptor d;
    // A record that is malformed or has another name is passed over rather than ending the search.
    if (!ReadAppRecordAt(rt, p, &r) ||
        !PublicHandlerDescriptor(AppRecords(rt), r, name, length, &d)) {
      continue;
    }
    if (descriptor != nullptr) *descriptor = static_cast<int32_t>(d.at - h);
    if (record != nullptr) *record = p - h;
    return 0;
  }
}

// Goes through the zvcall built-in instead of calling the function directly, so that reading the
// inputs and storing the outputs stay in one place. Here the id and the name are put below the
// caller's n values, which must already be on the stack, and the interpreter is run until the call
// is finished.
int CallPublicHandler(RuntimeHeader** handle, int32_t instance, const char* name, int32_t n,
                      int32_t* outputs) {
  RuntimeHeader* rt = *handle;
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t length = static_cast<int32_t>(std::strlen(name));
  int32_t descriptor = 0;
  if (int rc = FindPublicHandler(rt, instance, name, length, &descriptor); rc != 0) return rc;
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  const uint32_t* w = AppRecords(rt) + h + descriptor;
  // A caller that does not know how many results to expect passes a negative count and gets the
  // function's surplus. If the function declares 3 outputs and the handler stores 1, *outputs
  // becomes 2.
  if (*outputs < 0) {
    const char* function = nullptr;
    int32_t declared = 0;
    int32_t id = static_cast<int32_t>(w[kDescriptorFunctionAt]);
    if (id == kHandlerInline) {
      // A compiled call text gives the handler's outputs only.
      declared = static_cast<int32_t>(w[kDescriptorOutputCountAt]);
    } else if (id < 0 || GetNameById(RuntimeNames(rt), id, &function) != 0 ||
               function == nullptr) {
      return kIllegal;
    } else if (int rc = GetFunctionInfo(ctx, function, nullptr,
                                        static_cast<int32_t>(GetInstanceCodeHandle(rt, instance)),
                                        true, nullptr, &declared, nullptr, nullptr);
               rc != 0) {
      return rc;
    }
    // The difference is held at 0 when the function declares no more outputs than the handler
    // stores. For a call text both counts are the same, so it is 0 there too.
    int32_t own = static_cast<int32_t>(w[kDescriptorOutputCountAt]);
    *outputs = declared > own ? declared - own : 0;
  }
  if (int rc = PushRealScalar(ctx, instance); rc != 0) return rc;
  // If the name cannot be pushed, the id is taken off again, so that the stack holds just the
  // caller's n values.
  if (int rc = PushUtf8Text(ctx, length, name); rc != 0) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  // The id and the name go below the n arguments.
  RollValues(ctx, n + 2, n);
  int32_t library = static_cast<int32_t>(GetInstanceCodeHandle(rt, instance));
  int rc = PrepareFunctionCall(ctx, "zvcall", library, n + 2, *outputs, false, true, true);
  // A suspended run is resumed at once, so the host sees a call that has either finished or
  // failed. Any result of RunBytecode other than kSuspended, 0 included, leaves the loop, and an
  // error from the preparation skips it.
  while (rc == 0 || rc == kSuspended) {
    rc = RunBytecode(ctx, false);
    if (rc != kSuspended) break;
  }
  return rc;
}

// Counts down n over the application variables in slot order. With n = 1 and slots 103, 110 and
// 112, slot 103 is passed over as a standard variable, 110 lowers n to 0 and 112 is the result.
// *id is written only on success.
int FindInstanceVariable(ValueStore* store, int32_t instance, int32_t n, bool skip, int32_t* id) {
  if (!HasValueStoreOwner(store, instance)) return kErrNonexistentInstance;
  // Without this test a negative n would be counted down further and the reason for the failure
  // would be lost in the scan.
  if (n < 0) return kErrVarNotFound;
  int32_t variable = 0;
  uint32_t flags = 0;
  for (int32_t i = 0; GetSlotAt(store, instance, i, &variable, &flags); ++i) {
    if (variable <= kLastStandardVariable) continue;
    if (skip && (flags & kSlotNondumpable) != 0) continue;
    if (n-- == 0) {
      *id = variable;
      return 0;
    }
  }
  return kErrVarNotFound;
}

// Nondumpable variables are counted here, as in FindInstanceVariableIndex, PushInstanceVariable
// and SetInstanceVariable, so that one index means the same variable in these four.
int GetInstanceVariableName(RuntimeHeader* rt, int32_t instance, int32_t n, const char** name) {
  int32_t id = 0;
  if (int rc = FindInstanceVariable(RuntimeStore(rt), instance, n, false, &id); rc != 0) return rc;
  return GetNameById(RuntimeNames(rt), id, name);
}

int32_t FindInstanceVariableIndex(RuntimeHeader* rt, int32_t instance, const char* name,
                                  int32_t length) {
  ValueStore* store = RuntimeStore(rt);
  int32_t variable = 0;
  uint32_t flags = 0;
  int32_t n = 0;
  for (int32_t i = 0; GetSlotAt(store, instance, i, &variable, &flags); ++i) {
    if (variable <= kLastStandardVariable) continue;
    const char* text = nullptr;
    if (GetNameById(RuntimeNames(rt), variable, &text) == 0 && text != nullptr &&
        static_cast<int32_t>(std::strlen(text)) == length &&
        std::memcmp(text, name, static_cast<size_t>(length)) == 0) {
      return n;
    }
    // A variable whose name cannot be read is counted as well, because FindInstanceVariable counts
    // slots without looking at names; skipping it here would shift the indexes after it.
    ++n;
  }
  return -1;
}

int PushInstanceVariable(RuntimeHeader* rt, int32_t instance, int32_t n) {
  int32_t id = 0;
  if (int rc = FindInstanceVariable(RuntimeStore(rt), instance, n, false, &id); rc != 0) return rc;
  return PushHandlerInputVariable(rt, instance, 0, id);
}

int SetInstanceVariable(RuntimeHeader* rt, int32_t instance, int32_t n) {
  int32_t id = 0;
  if (int rc = FindInstanceVariable(RuntimeStore(rt), instance, n, false, &id); rc != 0) return rc;
  // When the store fails, the value is still on the stack and the caller has to remove it. Once it
  // is stored it is popped, even if discarding the make results then fails.
  if (int rc = StoreHandlerOutput(rt, instance, 0, id, 0); rc != 0) return rc;
  DropValues(RuntimeEngine(rt), 0, 1);
  return InvalidateMakeOutputs(rt, instance, id, true);
}

int PushInstanceUndoLevel(RuntimeHeader** handle, int32_t instance) {
  return PushUndoLevel(RuntimeStore(*handle), instance, kUndoReasonInstanceBuiltin);
}

int RunMakeHandlersWithoutUndo(RuntimeHeader** handle, int32_t instance) {
  if (int rc = RunMakeHandlers(handle, instance, -1, false, true); rc != 0) return rc;
  // With a single level there is nothing below the newest to fold.
  int32_t levels = 0, current = 0;
  // The store is fetched through *handle again because the make handlers may have moved the block.
  // If the handlers failed, the function has already returned and the undo levels stay as they
  // are.
  if (GetLevelState(RuntimeStore(*handle), instance, &levels, &current) && levels > 1) {
    return RemoveUndoLevel(RuntimeStore(*handle), instance, 1);
  }
  return 0;
}

// Adds the draw request to the flag word and leaves the other bits alone. An unknown instance is
// ignored without an error.
void MarkInstanceForRedraw(RuntimeHeader* rt, int32_t instance) {
  if (InstanceRecord* r = FindInstance(rt, instance); r != nullptr) r->flagWord |= kInstanceRunDraw;
}

int GetRuntimeFrameVariableName(RuntimeHeader* rt, int32_t slot, const char** name,
                                int32_t* length) {
  return GetFrameVariableName(RuntimeEngine(rt), slot, name, length);
}

int PushRuntimeFrameVariable(RuntimeHeader* rt, int32_t slot) {
  return PushFrameVariable(RuntimeEngine(rt), slot);
}

EngineContext* GetRuntimeEngine(RuntimeHeader* rt) { return RuntimeEngine(rt); }

// Runs in two steps. The first entry finds the handler, arranges the stack as id, name, record
// position, context word, function, inputs and extra arguments, and starts the call. The second
// entry, marked by a negative nargin, lets FinishZvcall store the outputs and clear the
// bookkeeping.
int ZvcallBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  RuntimeHeader* rt = CallOf(context)->runtime;
  // The count of returned values is coded as -1 - s, so that a return without values is still
  // negative: -1 means 0 values and -3 means 2.
  if (nargin < 0) return FinishZvcall(ctx, rt, -1 - nargin, nargout);
  if (nargin < 2) return kTooFewArgin;
  if (int rc = CheckArgTypes(ctx, nargin, nullptr); rc != 0) return rc;
  double idValue = 0;
  if (int rc = GetRealScalarArg(ctx, nargin - 1, &idValue); rc != 0) return rc;
  int32_t instance = TruncatedInt(idValue);
  char name[kMaxHandlerName];
  int32_t length = 0;
  int rc = GetStringArgToBuffer(ctx, nargin - 2, name, sizeof name, &length);
  // A name that does not fit the buffer cannot match a public handler, so it is reported as an
  // unknown handler and not as a size error.
  if (rc == kObjTooLarge) return kErrUndefElement;
  if (rc != 0) return rc;
  int32_t descriptor = 0, record = 0;
  if (int frc = FindPublicHandler(rt, instance, name, length, &descriptor, &record); frc != 0) {
    return frc;
  }
  int32_t h = 0;
  (void)FindInstanceHeaderRecord(rt, instance, &h);
  // FindPublicHandler has just succeeded, so the header exists and h is set. The relative
  // descriptor position becomes an absolute one here.
  const int64_t d = int64_t{h} + descriptor;
  const uint32_t* w = AppRecords(rt);
  int32_t function = static_cast<int32_t>(w[d + kDescriptorFunctionAt]);
  int32_t inputs = static_cast<int32_t>(w[d + kDescriptorInputCountAt]);
  int32_t handlerOutputs = static_cast<int32_t>(w[d + kDescriptorOutputCountAt]);
  int32_t extras = nargin - 2;
  // The function is asked for the handler's outputs and the caller's results together. With 1
  // handler output and nargout = 2 it must give 3; a negative nargout adds nothing.
  const int32_t outputs = handlerOutputs + (nargout > 0 ? nargout : 0);
  if (function == kHandlerInline) {
    // A call text compiled by the loader: it reads the instance's variables
    // itself while the call context names that instance, and takes no
    // arguments and gives only the handler's outputs.
    if (extras > 0) return kTooManyArgin;
    if (nargout > 0) return kTooManyArgout;
    const LibraryCallContext saved = rt->libraryCallContext;
    int32_t pushed = 0;
    rc = PushRealScalar(ctx, record);
    // The context is packed into one number because the stack carries it across the call. Instance
    // 3 in mode 1 becomes (3 + 1) x 2 + 1 = 9, and the added 1 keeps instance -1 from giving the
    // negative value that means no switch. The comma expression counts the previous push before
    // trying the next.
    if (rc == 0) ++pushed, rc = PushRealScalar(ctx, (saved.instance + 1.0) * 2 + saved.mode);
    if (rc == 0) {
      ++pushed;
      // The compiled call text follows the descriptor's id list, which holds the output ids and
      // then the input ids.
      const auto* code =
          reinterpret_cast<const Cell*>(w + d + kDescriptorIdsAt + handlerOutputs + inputs);
      rc = PushSavedValue(ctx, code);
    }
    if (rc != 0) {
      DropValues(ctx, 0, pushed);
      return rc;
    }
    // The switch comes after the last push, so a failed push has no context to restore. From here
    // FinishZvcall undoes it from the context word, or the branch below does if the call cannot
    // start.
    rt->libraryCallContext.instance = instance;
    rt->libraryCallContext.mode = 0;
    FindInstance(rt, instance)->readPrevious = 0;
    rc = CallInlineFunctionArg(ctx, 0, 0, outputs,
                               static_cast<int32_t>(GetInstanceCodeHandle(rt, instance)));
    if (rc != 0) {
      rt->libraryCallContext = saved;
      DropValues(ctx, 0, 3);
    }
    return rc;
  }
  const char* functionName = nullptr;
  if (function < 0 || GetNameById(RuntimeNames(rt), function, &functionName) != 0 ||
      functionName == nullptr) {
    return kIllegal;
  }
  // The input ids follow the output ids in the descriptor. If the push of input i fails, the i
  // inputs already pushed are removed and the arguments of zvcall are left as they were.
  for (int32_t i = 0; i < inputs; ++i) {
    int32_t id = static_cast<int32_t>(
        AppRecords(rt)[d + kDescriptorIdsAt + handlerOutputs + i]);
    if (int prc = PushHandlerInputVariable(rt, instance, 0, id); prc != 0) {
      DropValues(ctx, 0, i);
      return prc;
    }
  }
  // The handler's inputs first, then the caller's extra arguments.
  RollValues(ctx, extras + inputs, extras);
  int32_t library = static_cast<int32_t>(GetInstanceCodeHandle(rt, instance));
  int32_t n = inputs + extras;
  int32_t pushed = 0;
  rc = PushRealScalar(ctx, record);
  // A named function runs in the caller's call context, so the word is -1 and FinishZvcall
  // restores nothing.
  if (rc == 0) ++pushed, rc = PushRealScalar(ctx, kNoContextSwitch);
  if (rc == 0) {
    ++pushed;
    rc = PushFunctionRef(ctx, functionName, static_cast<int32_t>(std::strlen(functionName)),
                         library);
  }
  // At this point the extra arguments lie above the inputs, so after the bookkeeping is dropped
  // the inputs are removed from below them.
  if (rc != 0) {
    DropValues(ctx, 0, pushed);
    DropValues(ctx, extras, inputs);
    return rc;
  }
  // The bookkeeping values go below the call's inputs.
  RollValues(ctx, n + 3, n);
  // The function lies directly below its n arguments, at position n. A return of 0 means that the
  // call has been started; its outputs are handled at the second entry.
  rc = CallFunctionArg(ctx, n, n, outputs, true);
  // The record position, context word and function are removed from below the arguments, then the
  // inputs from below the extras, which leaves the original arguments of zvcall.
  if (rc != 0) {
    DropValues(ctx, n, 3);
    DropValues(ctx, extras, inputs);
  }
  return rc;
}

int ZvcurrentinstanceBuiltin(EngineContext* ctx, int32_t, int32_t, uintptr_t context) {
  return PushRealScalar(ctx, CallOf(context)->instance);
}

// Gives a 1 x n row of ids in record order. New instances are appended and deletion closes the gap
// without reordering; the result is an empty row when there are no records.
int ZvinstancesBuiltin(EngineContext* ctx, int32_t, int32_t, uintptr_t context) {
  RuntimeHeader* rt = CallOf(context)->runtime;
  int32_t n = GetInstanceCount(rt);
  double* v = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, n, &v, nullptr); rc != 0) return rc;
  for (int32_t i = 0; i < n; ++i) v[i] = InstanceRecordAt(rt, i)->id;
  return 0;
}

// The id is truncated like that of zvcall, so 2.7 means instance 2. A stored title is preferred,
// and the declared one serves when none is stored, since the text is not required.
int ZvinstancetitleBuiltin(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t context) {
  RuntimeHeader* rt = CallOf(context)->runtime;
  if (nargin != 1 || !IsPlainDoubleArg(ctx, 0)) return kWrongTypeRetry;
  double value = 0;
  if (int rc = GetRealScalarArg(ctx, 0, &value); rc != 0) return rc;
  int32_t instance = TruncatedInt(value);
  int rc = FindInstance(rt, instance) == nullptr
               ? kErrNonexistentInstance
               : PushStandardTextVariable(rt, instance, 't', false);
  // A result that is not text is dropped before the error is raised, so the stack again holds the
  // argument alone.
  if (rc == 0 && !IsCharArg(ctx, 0)) {
    DropValues(ctx, 0, 1);
    rc = kErrUndefElement;
  }
  // A missing instance has its own error id; the remaining failures share the general title error.
  if (rc == kErrNonexistentInstance) {
    return RaiseErrorById(ctx, "zv:badInstanceId", -1, "Bad ZV instance ID", -1);
  }
  if (rc != 0) return RaiseErrorById(ctx, "zv:title", -1, "Cannot get title of ZV instance", -1);
  // The title replaces the argument.
  DropValues(ctx, 1, 1);
  return 0;
}

}  // namespace qel
