// Warnings about declarations that make an application misbehave.
#include "runtime/consistency_check.h"

#include <array>
#include <cstring>
#include <span>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/ascii_chars.h"
#include "engine/value/host_interface.h"
#include "engine/value/saved_value.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/app_records.h"
#include "runtime/handler_call.h"
#include "runtime/handler_text_check.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"
#include "text/descriptors.h"

namespace qel {
namespace {

// The warnings are advice beside a load that stands either way: a write that
// fails loses the advice only, so the writers below ignore failures.
void Text(EngineContext* ctx, const char* text) {
  (void)FdWrite(ctx, 2, text, static_cast<int32_t>(std::strlen(text)));
}
void Name(EngineContext* ctx, const char* name) {
  int32_t n = 0;
  while (n < kNameChars && name[n] != '\0') ++n;
  (void)FdWrite(ctx, 2, name, n);
}
void Number(EngineContext* ctx, int32_t value) { (void)FdWriteNumber(ctx, 2, value); }
void Newline(EngineContext* ctx) { (void)FdWriteNewline(ctx, 2); }

void Heading(RuntimeHeader* rt, int32_t instance, bool* warned) {
  WriteCheckHeading(rt, instance, warned);
}

// The name of a variable id; "?" without one.
const char* VariableName(RuntimeHeader* rt, int32_t id) {
  const char* name = nullptr;
  if (GetNameById(RuntimeNames(rt), id, &name) != 0 || name == nullptr) return "?";
  return name;
}

// The descriptor of the handler record at p; false when the record is
// damaged or too short to hold it with its ids.
bool HandlerDescriptor(RuntimeHeader* rt, int32_t p, RecordDescriptor* d) {
  const uint32_t* w = AppRecords(rt);
  AppRecord r;
  return ReadAppRecordAt(rt, p, &r) && ReadRecordDescriptor(w, r, DescriptorPosition(w, r), d);
}

bool IsVariableReference(uint32_t word) {
  const auto id = static_cast<int32_t>(word);
  return id >= -(1 << 30) && id <= kLiteralIdBound;
}

// The names of the built-ins a handler's compiled call text calls, each
// once (operators and hooks left out), into `names` (kShadowNames at most):
// the count.
constexpr int32_t kShadowNames = 16;
using CalledName = std::array<char, kOpcodeNameSize + 1>;
int32_t CalledBuiltins(EngineContext* ctx, const int16_t* code, int32_t words,
                       std::array<CalledName, kShadowNames>* names) {
  int32_t count = 0;
  for (int32_t at = CodeBlockPrologueWords(code); at < words && count < kShadowNames;
       at += GetInstructionLength(code + at)) {
    CalledName name{};
    GetOpcodeName(ctx, code[at], true, std::span<char, kOpcodeNameSize>(name.data(), kOpcodeNameSize));
    if (!IsAsciiLetter(name[0])) continue;
    bool seen = false;
    for (int32_t k = 0; k < count && !seen; ++k) seen = (*names)[k] == name;
    if (!seen) (*names)[count++] = name;
  }
  return count;
}

// A handler's call text is compiled where it stands in the file: a call of
// a name that the application defines only in a later functions block was
// bound to the built-in of that name, which runs instead of the
// application's function (user functions come first only once defined).
// Says so once per name.
void CheckShadowedFunctions(RuntimeHeader* rt, int32_t instance, EngineContext* ctx, int32_t h,
                            bool* warned) {
  const uint32_t* w = AppRecords(rt);
  const auto library = static_cast<int32_t>(GetInstanceCodeHandle(rt, instance));
  std::array<CalledName, kShadowNames> said{};
  int32_t saidCount = 0;
  AppRecord header;
  if (!ReadAppRecordAt(rt, h, &header)) return;
  AppRecord r;
  for (int64_t p = header.next; ReadAppRecordAt(rt, p, &r) && r.kind != Kind(AppRecordKind::kInstanceHeader);
       p = r.next) {
    RecordDescriptor d;
    if (!HandlerDescriptor(rt, static_cast<int32_t>(p), &d) || d.function != kHandlerInline) continue;
    const int32_t top = DescriptorStackTop(ctx);
    int16_t* code = nullptr;
    if (PushSavedValue(ctx, reinterpret_cast<const Cell*>(w + d.End())) != 0) continue;
    std::array<CalledName, kShadowNames> called{};
    int32_t count = 0;
    if (GetInlineFunctionParts(ctx, 0, &code, nullptr, nullptr, nullptr) == 0) {
      // The code block's length in words stands just before it.
      count = CalledBuiltins(ctx, code, code[-1], &called);
    }
    DropValuesSince(ctx, top);
    for (int32_t k = 0; k < count && saidCount < kShadowNames; ++k) {
      const char* name = called[k].data();
      if (FindUserFunctionByText(ctx, name, kOpcodeNameSize, library) < 0) continue;
      bool seen = false;
      for (int32_t j = 0; j < saidCount && !seen; ++j) seen = said[j] == called[k];
      if (seen) continue;
      said[saidCount++] = called[k];
      Heading(rt, instance, warned);
      Text(ctx, "Handler text calls the built-in ");
      Text(ctx, name);
      Text(ctx, ", not the function ");
      Text(ctx, name);
      Text(ctx, " of the application, which is defined after it: "
                "define the functions first, or rename the function.");
      Newline(ctx);
    }
  }
}

}  // namespace

int32_t CountVariables(RuntimeHeader* rt, int32_t instance, bool all) {
  ValueStore* store = RuntimeStore(rt);
  const int32_t slots = GetSlotCount(store, instance);
  if (all) return slots;
  int32_t count = 0;
  for (int32_t s = 0; s < slots; ++s) {
    int32_t id = 0;
    if (NthSlotVariable(store, instance, s, false, &id) == 0 && id >= kFirstApplicationNameId) {
      ++count;
    }
  }
  return count;
}

int32_t CountRecords(RuntimeHeader* rt, int32_t instance, int32_t kind) {
  int32_t count = 0;
  for (int32_t p = -1; NextRecordOfKind(rt, instance, &p, kind) == 0;) ++count;
  return count;
}

void PrintCheckHeader(RuntimeHeader* rt, int32_t instance) {
  EngineContext* ctx = RuntimeEngine(rt);
  Newline(ctx);
  Newline(ctx);
  Text(ctx, "WARNING for ZV file ");
  const char* name = nullptr;
  int32_t length = 0;
  GetInstanceName(rt, instance, &name, &length);
  if (name != nullptr && length > 0) {
    (void)FdWrite(ctx, 2, name, length > kInstanceNameBytes ? kInstanceNameBytes : length);
  }
  Text(ctx, ": ");
  Newline(ctx);
  struct Count {
    int32_t kind;  // 0: the application variables
    const char* label;
    bool onlyAboveZero;
  };
  using enum AppRecordKind;
  static constexpr Count kFirstLine[] = {
      {0, " var, ", false},
      {Kind(kInit), " init, ", false},
      {Kind(kRestore), " restore, ", true},
      {Kind(kBeforeDump), " beforedump, ", true},
      {Kind(kTerminate), " terminate, ", false},
      {Kind(kKeyDown), " keydown, ", false},
      {Kind(kIdle), " idle, ", false},
      {Kind(kMake), " make,", false},
  };
  static constexpr Count kSecondLine[] = {
      {Kind(kInput), " input, ", false},   {Kind(kOutput), " output, ", false},
      {Kind(kImport), " import, ", false}, {Kind(kExport), " export, ", false},
      {Kind(kMenu), " menu, ", false},     {Kind(kFigure), " figure", false},
  };
  for (const Count& c : kFirstLine) {
    const int32_t n = c.kind == 0 ? CountVariables(rt, instance, false)
                                  : CountRecords(rt, instance, c.kind);
    if (c.onlyAboveZero && n <= 0) continue;
    Number(ctx, n);
    Text(ctx, c.label);
  }
  Newline(ctx);
  for (const Count& c : kSecondLine) {
    Number(ctx, CountRecords(rt, instance, c.kind));
    Text(ctx, c.label);
  }
  Newline(ctx);
}

void WriteCheckHeading(RuntimeHeader* rt, int32_t instance, bool* warned) {
  if (*warned) return;
  *warned = true;
  PrintCheckHeader(rt, instance);
}

void CheckHandlerFunction(RuntimeHeader* rt, int32_t instance, EngineContext* ctx,
                          int32_t descriptor, bool* warned) {
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return;
  const uint32_t* d = AppRecords(rt) + h + descriptor;
  const auto function = static_cast<int32_t>(d[kDescriptorFunctionAt]);
  if (function < 0) return;  // compiled call text
  const char* name = nullptr;
  if (GetNameById(RuntimeNames(rt), function, &name) != 0 || name == nullptr) return;
  char buffer[kNameChars + 1] = {};
  std::memcpy(buffer, name, kNameChars);
  const auto declaredIn = static_cast<int32_t>(d[kDescriptorInputCountAt]);
  const auto declaredOut = static_cast<int32_t>(d[kDescriptorOutputCountAt]);
  int32_t nin = 0, nout = 0;
  bool varargin = false, varargout = false;
  const auto library = static_cast<int32_t>(GetInstanceCodeHandle(rt, instance));
  if (GetFunctionInfo(ctx, buffer, nullptr, library, true, &nin, &nout, &varargin, &varargout) !=
      0) {
    ClearErrorState(ctx);
    Heading(rt, instance, warned);
    Text(ctx, "Handler function ");
    Name(ctx, buffer);
    Text(ctx, " is undefined.");
    Newline(ctx);
    return;
  }
  const bool inputsDiffer = !varargin && nin != declaredIn;
  const bool outputsDiffer = !inputsDiffer && !varargout && nout != declaredOut;
  if (inputsDiffer || outputsDiffer) {
    Heading(rt, instance, warned);
    Text(ctx, "Handler function ");
    Name(ctx, buffer);
    Text(ctx, " has ");
    Number(ctx, inputsDiffer ? nin : nout);
    Text(ctx, inputsDiffer ? " input(s) but is declared with " : " output(s) but is declared with ");
    Number(ctx, inputsDiffer ? declaredIn : declaredOut);
    Text(ctx, inputsDiffer ? " input(s)." : " output(s).");
    Newline(ctx);
    return;
  }
  // The variables in the declaration against the parameter names of the
  // compiled function: a variable that stands at another parameter's place.
  const int32_t record = FindUserFunctionByText(ctx, buffer, kNameChars, library);
  if (record < 0 || !IsCompiledFunction(*FunctionRecordAt(ctx, record))) return;
  const int16_t* block = ctx->codeBase + FunctionCodeOffset(*FunctionRecordAt(ctx, record));
  if ((block[0] & kBlockNoNames) != 0) return;
  const int32_t names = block[1];
  const auto* slotNames =
      reinterpret_cast<const char*>(block + kCodeBlockHeaderWords + (block[2] > 0 ? block[2] : 0));
  // The slot of parameter j: inputs through the block's input words,
  // outputs are the first names.
  auto parameterIs = [&](bool input, int32_t j, const char* variable, int32_t length) {
    const int32_t slot = input ? block[kCodeBlockHeaderWords + j] : j;
    if (slot < 0 || slot >= names) return false;
    const char* p = slotNames + int64_t{slot} * kSlotNameBytes;
    // Names compare on their first 28 characters, as in the name table.
    return std::memcmp(p, variable, static_cast<size_t>(length)) == 0 &&
           (length == kNameChars || p[length] == '\0');
  };
  for (bool input : {true, false}) {
    if (input ? varargin : varargout) continue;
    const int32_t declared = input ? declaredIn : declaredOut;
    const int32_t parameters = input ? block[2] : block[3];
    for (int32_t k = 0; k < declared; ++k) {
      const auto id =
          static_cast<int32_t>(d[kDescriptorIdsAt + (input ? declaredOut : 0) + k]);
      if (id < kFirstApplicationNameId) continue;
      const char* variable = VariableName(rt, id);
      int32_t length = 0;
      while (length < kNameChars && variable[length] != '\0') ++length;
      for (int32_t j = 0; j < parameters; ++j) {
        if (j == k || !parameterIs(input, j, variable, length)) continue;
        Heading(rt, instance, warned);
        Text(ctx, "In handler function ");
        Name(ctx, buffer);
        Text(ctx, input ? ", input arg " : ", output arg ");
        Name(ctx, variable);
        Text(ctx, " doesn't match the handler declaration.");
        Newline(ctx);
      }
    }
  }
}

namespace {

// With an init handler: the variables no init or make handler outputs,
// listed after a heading; without one, a note that none initializes them.
// A failed scratch reservation stops the check (the error stream's buffering
// is given back).
int CheckVariablesInitialized(RuntimeHeader* rt, int32_t instance, EngineContext* ctx,
                              bool* warned) {
  const uint32_t* w = AppRecords(rt);
  ValueStore* store = RuntimeStore(rt);
  const int32_t n = CountVariables(rt, instance, true);
  if (CountRecords(rt, instance, Kind(AppRecordKind::kInit)) > 0) {
    Cell* scratch = nullptr;
    if (int rc = ReserveScratchCells(ctx, (n + 7) / 8 + 1, &scratch); rc != 0) {
      (void)FdSetBuffering(ctx, 2, 0);
      return rc;
    }
    auto* marks = reinterpret_cast<uint8_t*>(scratch);
    for (int32_t s = 0; s < n; ++s) {
      int32_t id = 0;
      marks[s] = NthSlotVariable(store, instance, s, false, &id) == 0 &&
                         id < kFirstApplicationNameId
                     ? 1
                     : 0;
    }
    for (int32_t kind : {Kind(AppRecordKind::kInit), Kind(AppRecordKind::kMake)}) {
      for (int32_t p = -1; NextRecordOfKind(rt, instance, &p, kind) == 0;) {
        RecordDescriptor d;
        if (!HandlerDescriptor(rt, p, &d)) continue;
        for (int32_t o = 0; o < d.nargout; ++o) {
          const auto id = static_cast<int32_t>(w[d.OutputAt(o)]);
          const int32_t slot = FindSlotIndex(store, instance, id);
          if (slot >= 0 && slot < n) marks[slot] = 1;
        }
      }
    }
    bool listed = false;
    for (int32_t s = 0; s < n; ++s) {
      if (marks[s] != 0) continue;
      if (!listed) {
        Heading(rt, instance, warned);
        Text(ctx, "Variables not initialized by init or make handlers: ");
        listed = true;
      }
      int32_t id = 0;
      (void)NthSlotVariable(store, instance, s, false, &id);
      Name(ctx, VariableName(rt, id));
      Text(ctx, " ");
    }
    if (listed) Newline(ctx);
  } else {
    Heading(rt, instance, warned);
    Text(ctx, "No init to initialize variables.");
    Newline(ctx);
  }
  return 0;
}

// Init handlers take no inputs and terminate handlers give no outputs;
// both have their functions checked.
void CheckInitAndTerminate(RuntimeHeader* rt, int32_t instance, EngineContext* ctx, int32_t h,
                           bool* warned) {
  const uint32_t* w = AppRecords(rt);
  constexpr int32_t initKind = Kind(AppRecordKind::kInit);
  for (int32_t p = -1; NextRecordOfKind(rt, instance, &p, initKind) == 0;) {
    RecordDescriptor d;
    if (!HandlerDescriptor(rt, p, &d)) continue;
    for (int32_t i = 0; i < d.nargin; ++i) {
      if (IsVariableReference(w[d.InputAt(i)])) {
        Heading(rt, instance, warned);
        Text(ctx, "Init handler should not have input arguments.");
        Newline(ctx);
        break;
      }
    }
    CheckHandlerFunction(rt, instance, ctx, static_cast<int32_t>(d.at - h), warned);
  }
  constexpr int32_t terminateKind = Kind(AppRecordKind::kTerminate);
  for (int32_t p = -1; NextRecordOfKind(rt, instance, &p, terminateKind) == 0;) {
    RecordDescriptor d;
    if (!HandlerDescriptor(rt, p, &d)) continue;
    if (d.nargout != 0) {
      Heading(rt, instance, warned);
      Text(ctx, "Terminate handler should not have output arguments.");
      Newline(ctx);
    }
    CheckHandlerFunction(rt, instance, ctx, static_cast<int32_t>(d.at - h), warned);
  }
}

// The functions of every other kind of handler, kind by kind.
void CheckOtherHandlers(RuntimeHeader* rt, int32_t instance, EngineContext* ctx, int32_t h,
                        bool* warned) {
  using enum AppRecordKind;
  static constexpr AppRecordKind kCheckedKinds[] = {
      kMake, kIdle, kInput, kOutput, kMouseOut, kDraw, kMouseDown, kMouseDrag, kMouseDragCont,
      kMouseUp, kMouseDoubleClick, kMouseOver, kMouseScroll, kDragIn, kDragOut, kExport, kMenu,
      kImport};
  for (AppRecordKind checked : kCheckedKinds) {
    const int32_t kind = Kind(checked);
    for (int32_t p = -1; NextRecordOfKind(rt, instance, &p, kind) == 0;) {
      RecordDescriptor d;
      if (!HandlerDescriptor(rt, p, &d)) continue;
      CheckHandlerFunction(rt, instance, ctx, static_cast<int32_t>(d.at - h), warned);
    }
  }
}

}  // namespace

int CheckApplicationConsistency(RuntimeHeader* rt, int32_t instance) {
  if (FindInstance(rt, instance) == nullptr) return 0;
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  // Nothing is declared after the header.
  AppRecord header;
  if (!ReadAppRecordAt(rt, h, &header) || header.next >= rt->recordWordsUsed) return 0;
  if (IsPlainCodeInstance(rt, instance)) return 1;
  EngineContext* ctx = RuntimeEngine(rt);
  // Holding only joins the parts into one piece; a descriptor that refuses takes them one by one.
  (void)FdSetBuffering(ctx, 2, 1);
  bool warned = false;

  if (const int32_t ui = CountRecords(rt, instance, Kind(AppRecordKind::kUserInterface)); ui > 1) {
    Text(ctx, "Multiple userinterface statements (");
    Number(ctx, ui);
    Text(ctx, ")");
    Newline(ctx);
  }
  if (int rc = CheckVariablesInitialized(rt, instance, ctx, &warned); rc != 0) return rc;
  CheckInitAndTerminate(rt, instance, ctx, h, &warned);
  CheckOtherHandlers(rt, instance, ctx, h, &warned);
  CheckShadowedFunctions(rt, instance, ctx, h, &warned);
  CheckHandlerTextNames(rt, instance, ctx, h, &warned);
  CheckFigureHandlerElements(rt, instance, ctx, h, &warned);
  if (warned) Newline(ctx);
  // Streams that do not hold output answer 301; bracketing callers ignore it.
  (void)FdSetBuffering(ctx, 2, 0);
  return 0;
}

}  // namespace qel
