// The data function "_d_": its text, its compilation and the storing of its
// results.
#include "runtime/data_files.h"

#include <cstring>

#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/calls.h"
#include "engine/value/bounded_text.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "render/figure_data_pool.h"
#include "runtime/app_records.h"
#include "runtime/handler_call.h"
#include "runtime/handler_variables.h"
#include "runtime/instances.h"
#include "runtime/make_index.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"
#include "runtime/zv_loading.h"
#include "runtime/zv_lexer.h"

namespace qel {
namespace {

// The layout variables a data text may assign, in the order of the data
// function's outputs after the application's variables.
constexpr char kLayoutOutputs[] =
    "_plots,_plotprops,_plot3d,_plotpos,_plotsize,_plotspring,_plotparam,_title,_version,"
    "_help,_winsize";
constexpr char kLayoutDefaults[] =
    "_plots='';_plotprops=[];_plot3d=[];_plotpos=[];_plotsize=[];_plotspring=[];"
    "_plotparam={};_title=[];_version=[];_help=[];_winsize=[]; ";
// The built-ins that take the layout values, in output order, and their
// inputs.
struct LayoutSetter {
  LibraryFunction builtin;
  int32_t inputs;
};
struct LayoutSetters {
  LayoutSetter setters[10];
};
LayoutSetters LayoutSettersOf(const RuntimePlotServices& p) {
  return {{{p.subplots, 1}, {p.subplotprops, 2}, {p.subplotpos, 1}, {p.subplotsize, 1},
           {p.subplotspring, 1}, {p.subplotparam, 1}, {p.zvtitle, 1}, {p.zvversion, 1},
           {p.zvhelp, 1}, {p.zvwindowsize, 1}}};
}

// The variable's name, or null.
const char* VariableName(RuntimeHeader* rt, int32_t id, int32_t* length) {
  const char* name = nullptr;
  if (GetNameById(RuntimeNames(rt), id, &name) != 0 || name == nullptr) return nullptr;
  int32_t n = 0;
  while (n < kNameChars && name[n] != '\0') ++n;
  *length = n;
  return name;
}

// Calls f(id, name, length) for each dumpable application variable in
// value-store order.
template <typename F>
void ForEachDumpable(RuntimeHeader* rt, int32_t instance, F f) {
  ValueStore* store = RuntimeStore(rt);
  int32_t id = 0;
  uint32_t flags = 0;
  for (int32_t s = 0; GetSlotAt(store, instance, s, &id, &flags); ++s) {
    if ((flags & kSlotNondumpable) != 0 || id < kFirstApplicationNameId) continue;
    int32_t n = 0;
    const char* name = VariableName(rt, id, &n);
    if (name != nullptr) f(id, name, n);
  }
}

// The descriptor of the instance's first "input" record; false without
// one.
bool InputDescriptor(RuntimeHeader* rt, int32_t instance, RecordDescriptor* d) {
  int32_t p = -1;
  AppRecord r;
  return NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kInput)) == 0 &&
         ReadAppRecordAt(rt, p, &r) && ReadRecordDescriptor(AppRecords(rt), r, kDescriptorAt, d);
}

// Whether the top value is exactly the text "_undef".
bool TopIsUndef(EngineContext* ctx) {
  char text[8];
  int32_t n = 0;
  return GetStringArgToBuffer(ctx, 0, text, sizeof text, &n) == 0 && n == 6 &&
         std::memcmp(text, "_undef", 6) == 0;
}

// Applies the eleven layout values on the stack (_plots on top) through
// the layout built-ins; the values of the steps not run are dropped.
int ApplyLayoutValues(RuntimeHeader** handle, int32_t instance, int32_t base) {
  RuntimeHeader* rt = *handle;
  const LibraryCallContext saved = rt->libraryCallContext;
  rt->libraryCallContext.instance = instance;
  int rc = 0;
  const LayoutSetters layout = LayoutSettersOf(*rt->plot);
  for (const LayoutSetter& setter : layout.setters) {
    EngineContext* ctx = RuntimeEngine(*handle);
    if (ValuesSince(ctx, base) < setter.inputs) break;
    if (setter.inputs == 2) RollValues(ctx, 2, 1);
    rc = CallLibraryFunctionByPointer(ctx, setter.builtin, setter.inputs, 0);
    if (rc != 0) break;
  }
  rt = *handle;
  rt->libraryCallContext = saved;
  rt->libraryCallContext.runtime = rt;
  DropValuesSince(RuntimeEngine(rt), base);
  return rc;
}

// An "input" declaration with compiled call text: the data function's
// results go into the handler's input variables (a result left "_undef"
// keeps the variable's value), then the handler runs as any handler does.
int RunInlineInputHandler(RuntimeHeader** handle, int32_t instance, const RecordDescriptor& input,
                          int32_t base) {
  RuntimeHeader* rt = *handle;
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  int rc = 0;
  // The last input's value lies on top.
  for (int32_t k = input.nargin - 1; k >= 0 && rc == 0 && ValuesSince(ctx, base) > 0; --k) {
    if (!TopIsUndef(ctx)) {
      const auto id = static_cast<int32_t>(AppRecords(rt)[input.InputAt(k)]);
      rc = StoreHandlerOutput(rt, instance, 0, id, 0);
    }
    DropValues(ctx, 0, 1);
  }
  DropValuesSince(ctx, base);
  if (rc != 0) return rc;
  HandlerCall call;
  call.instance = instance;
  call.descriptor = static_cast<int32_t>(input.at - h);
  call.kind = Kind(AppRecordKind::kInput);
  call.name = "input";
  return CallHandler(handle, call);
}

}  // namespace

int BuildDataFunction(RuntimeHeader* rt, int32_t instance, int32_t library, const char* name,
                      const char* text, int32_t length, bool sandboxed) {
  if (FindInstance(rt, instance) == nullptr) return kErrNonexistentInstance;
  if (length < 0) length = 0;
  // The buffer: the free end of the record region (where the index of make
  // declarations lay), else the pool's largest free block.
  ForgetMakeIndex(rt);
  char* buffer = reinterpret_cast<char*>(AppRecords(rt) + rt->recordWordsUsed);
  int64_t capacity = FreeRecordWords(rt) * 4;
  if (capacity < int64_t{length} + kDataFunctionHeaderRoom) {
    double* address = nullptr;
    GetDataPoolFreeSpace(DataPool(rt), &address, &capacity);
    buffer = reinterpret_cast<char*>(address);
    if (buffer == nullptr || capacity < int64_t{length} + kDataFunctionHeaderRoom) {
      return kErrExhaustedRsrc;
    }
  }
  // One byte stays free after the text.
  BoundedText out{buffer, capacity - 1};
  out.Add("function ");
  RecordDescriptor input;
  if (InputDescriptor(rt, instance, &input)) {
    const uint32_t* inputs = AppRecords(rt) + input.InputAt(0);
    const int32_t nargin = input.nargin;
    if (nargin > 0) {
      out.Add("(");
      for (int32_t k = nargin - 1; k >= 0; --k) {
        int32_t n = 0;
        const char* v = VariableName(rt, static_cast<int32_t>(inputs[k]), &n);
        if (v == nullptr) return kErrVarNotFound;
        out.Add(v, n);
        if (k > 0) out.Add(",");
      }
      out.Add(")=");
    }
    out.Add("f; ");
    for (int32_t k = 0; k < nargin; ++k) {
      int32_t n = 0;
      const char* v = VariableName(rt, static_cast<int32_t>(inputs[k]), &n);
      out.Add(v, n);
      out.Add("='_undef'; ");
    }
  } else {
    out.Add("(");
    ForEachDumpable(rt, instance, [&](int32_t, const char* v, int32_t n) {
      out.Add(v, n);
      out.Add(",");
    });
    out.Add(kLayoutOutputs);
    out.Add(")=f; ");
    ForEachDumpable(rt, instance, [&](int32_t, const char* v, int32_t n) {
      out.Add(v, n);
      out.Add("='_undef'; ");
    });
    out.Add(kLayoutDefaults);
  }
  out.Add(text, length);
  if (out.cut) return kErrExhaustedRsrc;
  // A function of the name left by a run that failed before it could be
  // dropped is compiled afresh.
  EngineContext* ctx = RuntimeEngine(rt);
  if (int32_t symbol = FindSymbol(ctx, name, static_cast<int32_t>(std::strlen(name)));
      symbol != 0) {
    if (int32_t record = FindUserFunctionInLibrary(ctx, symbol, 0, library); record >= 0) {
      if (int rc = DiscardFunctionCode(ctx, record); rc != 0 && rc != kUndefFun) return rc;
    }
  }
  return DeclareAndCompileFunction(RuntimeEngine(rt), name, nullptr, library, buffer,
                                   static_cast<int32_t>(out.length), 1, sandboxed);
}

int RunDataFunction(RuntimeHeader** handle, int32_t instance, const char* name, bool drop,
                    bool sandboxed) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t nin = 0, nout = 0;
  int rc = GetFunctionInfo(ctx, name, nullptr, 0, false, &nin, &nout, nullptr, nullptr);
  if (rc == kUndefFun || rc == kUndefFunOrVar) return 0;
  if (rc != 0) return rc;
  const int32_t base = DescriptorStackTop(ctx);
  const uint8_t sandbox = sandboxed || r->sandbox != 0 ? 1 : 0;
  rc = CallFunctionByName(ctx, name, 0, 0, nout, sandbox, 0);
  if (drop) DropLastFunctionRecord(ctx);
  if (rc != 0) {
    UnwindFrames(ctx, 0);
    DropValuesSince(ctx, base);
    return rc;
  }
  RecordDescriptor input;
  if (InputDescriptor(rt, instance, &input)) {
    // The input handler takes the outputs as its inputs, in order.
    const uint32_t* w = AppRecords(rt);
    const int32_t function = input.function;
    const int32_t nargin = input.nargin;
    const int32_t nargout = input.nargout;
    if (function == kHandlerInline) return RunInlineInputHandler(handle, instance, input, base);
    const char* fn = nullptr;
    if (function < 0 || GetNameById(RuntimeNames(rt), function, &fn) != 0 || fn == nullptr) {
      DropValuesSince(ctx, base);
      return kErrVarNotFound;
    }
    char fnName[kNameChars + 1] = {};
    std::strncpy(fnName, fn, kNameChars);
    int32_t outputs[64];
    const int32_t kept = nargout < 64 ? nargout : 64;
    for (int32_t k = 0; k < kept; ++k) outputs[k] = static_cast<int32_t>(w[input.OutputAt(k)]);
    const LibraryCallContext saved = rt->libraryCallContext;
    rt->libraryCallContext.instance = instance;
    rc = CallFunctionByName(ctx, fnName, static_cast<int32_t>(GetInstanceCodeHandle(rt, instance)),
                            nargin, nargout, sandbox, 0);
    rt->libraryCallContext = saved;
    if (rc != 0) {
      UnwindFrames(ctx, 0);
      DropValuesSince(ctx, base);
      return rc;
    }
    for (int32_t k = 0; k < kept && rc == 0; ++k) {
      if (TopIsUndef(ctx)) {
        DropValues(ctx, 0, 1);
        rc = PushEmptyMatrix(ctx);
      }
      if (rc == 0) rc = StoreHandlerOutput(rt, instance, 0, outputs[k], 0);
      if (rc == 0) DropValues(ctx, 0, 1);
    }
    DropValuesSince(ctx, base);
    return rc;
  }
  // The variables, first output on top; "_undef" keeps the value.
  ForEachDumpable(rt, instance, [&](int32_t id, const char*, int32_t) {
    if (rc != 0 || ValuesSince(ctx, base) < 1) return;
    if (!TopIsUndef(ctx)) rc = StoreHandlerOutput(rt, instance, 0, id, 0);
    DropValues(ctx, 0, 1);
  });
  if (rc != 0) {
    DropValuesSince(ctx, base);
    return rc;
  }
  return ApplyLayoutValues(handle, instance, base);
}

int ApplyDataText(RuntimeHeader** handle, int32_t instance, const char* text, int32_t length,
                  bool sandboxed) {
  if (int rc = BuildDataFunction(*handle, instance, 0, kDataFunctionName, text, length, sandboxed);
      rc != 0) {
    return rc;
  }
  return RunDataFunction(handle, instance, kDataFunctionName, true, sandboxed);
}

}  // namespace qel
