// Warnings about names in handler texts and elements no draw handler draws.
#include "runtime/handler_text_check.h"

#include <array>
#include <cstring>

#include "engine/compiler/code_buffer.h"
#include "engine/compiler/code_inspect.h"
#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_services.h"
#include "engine/value/library_registry.h"
#include "engine/value/saved_value.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/app_records.h"
#include "runtime/consistency_check.h"
#include "runtime/handler_call.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_memory.h"
#include "runtime/zv_declarations.h"
#include "text/descriptors.h"

namespace qel {
namespace {

// The warnings are advice beside a load that stands either way: a write that
// fails loses the advice only.
void Text(EngineContext* ctx, const char* text) {
  (void)FdWrite(ctx, 2, text, static_cast<int32_t>(std::strlen(text)));
}
void Bytes(EngineContext* ctx, const char* text, int32_t length) {
  (void)FdWrite(ctx, 2, text, length);
}
void Number(EngineContext* ctx, int32_t value) { (void)FdWriteNumber(ctx, 2, value); }

// Instructions of compiled code: a function's block or a handler's text.
struct Code {
  const int16_t* words = nullptr;  // the first instruction
  int32_t length = 0;              // words up to the end of the code
};

// The word a jump goes to, or -1 for other instructions (the rule of the
// image's check of code).
int64_t JumpTarget(const int16_t* op, int64_t at) {
  switch (op[0]) {
    case kOpJump: case kOpJumpIfTrue: case kOpJumpIfFalse: case kOpJumpNever: case kOpCaseTest:
    case kOpLoopStep: case kOpLoopStepRange: case kOpJumpKeepIfTrue: case kOpJumpKeepIfFalse:
      return at + 2 + op[1];
    case kOpTryBlock:
      return op[1] > 0 ? at + 3 + op[1] : -1;
    default:
      return -1;
  }
}

// The code of the compiled user function `record`: from its first
// instruction to the return that no earlier jump passes. Empty for a record
// without code.
Code FunctionCode(const EngineContext* ctx, int32_t record) {
  if (record < 0 || record >= ctx->recordsUsed) return {};
  const FunctionRecord& r = *FunctionRecordAt(ctx, record);
  if (!IsUserFunctionRecord(r) || !IsCompiledFunction(r)) return {};
  const int64_t block = FunctionCodeOffset(r);
  const int64_t first = block + CodeBlockPrologueWords(ctx->codeBase + block);
  int64_t p = first;
  int64_t furthest = first;
  while (p < ctx->codeWordsUsed) {
    const int16_t* op = ctx->codeBase + p;
    const int32_t length = GetInstructionLength(op);
    if (length < 1) break;
    const int64_t target = JumpTarget(op, p);
    if (target > furthest) furthest = target;
    p += length;
    const int32_t opcode = static_cast<uint16_t>(op[0]);
    if ((opcode == kOpReturnFromCall || opcode == kOpLeaveFrame || opcode == kOpEndTask) &&
        p > furthest) {
      break;
    }
  }
  return {ctx->codeBase + first, static_cast<int32_t>(p - first)};
}

// A handler of the record at p, its compiled text pushed on the value stack
// for as long as it lives; `code` is empty for a handler that names a
// function (or whose text cannot be read).
class HandlerText {
 public:
  HandlerText(RuntimeHeader* rt, EngineContext* ctx, int64_t p) : ctx_(ctx) {
    const uint32_t* w = AppRecords(rt);
    AppRecord r;
    if (!ReadAppRecordAt(rt, p, &r) ||
        !ReadRecordDescriptor(w, r, DescriptorPosition(w, r), &descriptor)) {
      return;
    }
    valid = true;
    if (descriptor.function != kHandlerInline) return;
    top_ = DescriptorStackTop(ctx);
    if (PushSavedValue(ctx, reinterpret_cast<const Cell*>(w + descriptor.End())) != 0) return;
    pushed_ = true;
    int16_t* block = nullptr;
    if (GetInlineFunctionParts(ctx, 0, &block, nullptr, nullptr, nullptr) != 0) return;
    // The code block's length in words stands just before it.
    const int32_t prologue = CodeBlockPrologueWords(block);
    code = {block + prologue, block[-1] - prologue};
  }
  ~HandlerText() {
    if (pushed_) DropValuesSince(ctx_, top_);
  }
  HandlerText(const HandlerText&) = delete;
  HandlerText& operator=(const HandlerText&) = delete;

  // The line of the file the text stands on (its first line marker); 0
  // when unknown.
  int32_t Line() const {
    for (int32_t at = 0; at < code.length; at += GetInstructionLength(code.words + at)) {
      if (code.words[at] == kOpLineMarker) return code.words[at + 2];
      if (GetInstructionLength(code.words + at) < 1) break;
    }
    return 0;
  }

  bool valid = false;
  RecordDescriptor descriptor;
  Code code;

 private:
  EngineContext* ctx_;
  int32_t top_ = 0;
  bool pushed_ = false;
};

// "KIND handler (line N)" at the start of a warning line.
void HandlerHeading(EngineContext* ctx, int32_t kind, int32_t line) {
  Text(ctx, StatementKeyword(kind));
  Text(ctx, " handler");
  if (line > 0) {
    Text(ctx, " (line ");
    Number(ctx, line);
    Text(ctx, ")");
  }
}

// The name of a function record: its symbol's text.
bool RecordName(const EngineContext* ctx, int32_t record, const char** name, int32_t* length) {
  if (record < 0 || record >= ctx->recordsUsed) return false;
  const FunctionRecord& r = *FunctionRecordAt(ctx, record);
  return IsUserFunctionRecord(r) &&
         GetSymbolText(ctx, FunctionNameSymbol(r), name, length) == 0 && *length > 0;
}

// True when a call of the name finds something when the handler runs: a
// compiled function of the record, an application function, a built-in.
bool NameResolves(EngineContext* ctx, int32_t record, const char* name, int32_t length,
                  int32_t library) {
  if (IsCompiledFunction(*FunctionRecordAt(ctx, record))) return true;
  if (FindUserFunctionByText(ctx, name, length, library) >= 0) return true;
  char text[kLibraryNameSize] = {};
  if (length >= kLibraryNameSize) return false;
  std::memcpy(text, name, static_cast<size_t>(length));
  return FindLibraryFunctionRecord(ctx, text, nullptr, 0, nullptr) != nullptr;
}

// What the draw code of one figure tells about an element id.
enum class Drawn { kNo, kYes, kUnknown };

// Reads draw code for the constant `id`, following the calls of
// application functions (each function once).
class DrawCodeReader {
 public:
  DrawCodeReader(EngineContext* ctx, double id) : ctx_(ctx), id_(id) {}

  Drawn Read(const Code& code) {
    Walk(code);
    if (found_) return Drawn::kYes;
    return unknown_ ? Drawn::kUnknown : Drawn::kNo;
  }

 private:
  // Functions followed at most: a drawing deeper than this is not judged.
  static constexpr int32_t kMaxFunctions = 64;

  // A constant counts only where it can stand as an element id: the value
  // of an id= argument, the last argument of a drawing command (its
  // positional id), or an argument of an application function, which may
  // pass it on as an id. Elsewhere a number is data: the limits of
  // scale([0 1 0 1]), a coordinate, an option's value.
  void Walk(const Code& code) {
    int32_t key = kNoKey;  // the named argument whose value comes next
    for (int32_t at = 0; at < code.length && !found_;) {
      const int16_t* op = code.words + at;
      const int32_t length = GetInstructionLength(op);
      if (length < 1) {
        unknown_ = true;
        return;
      }
      const int32_t opcode = static_cast<uint16_t>(op[0]);
      double value = 0;
      if (ConstantOf(op, &value)) {
        const int32_t after = AfterConstants(code, at);
        int32_t from = after;  // the first constant of the run that may be an id
        if (key == kIdKey || PassedOn(code, after) || Stored(code, after)) {
          from = at;
        } else if (IsCall(code, after)) {
          // Only the last argument stands in the id's place; an option's
          // value is never the id.
          const int32_t last = LastConstant(code, at, after);
          if (key != kOtherKey || last != at) from = last;
        }
        for (int32_t c = from; c < after && !found_; c += GetInstructionLength(code.words + c)) {
          found_ = ConstantOf(code.words + c, &value) && value == id_;
        }
        key = kNoKey;
        at = after;
        continue;
      }
      key = kNoKey;
      if (opcode == kOpPushNamedArgKey) {
        key = IsIdKey(op[1]) ? kIdKey : kOtherKey;
        // id= followed by anything but a constant: a computed id.
        double ignored = 0;
        if (key == kIdKey && at + length < code.length && !ConstantOf(op + length, &ignored)) {
          unknown_ = true;
        }
      } else if (opcode == kOpEval || opcode == kOpFeval || opcode == kOpBuiltin ||
                 opcode == kOpCallExpanded) {
        unknown_ = true;
      } else if (opcode == kOpCallByFunctionId || opcode == kOpCallByIdExpanded) {
        Follow(op[1]);
      }
      at += length;
    }
  }

  static constexpr int32_t kNoKey = 0;
  static constexpr int32_t kIdKey = 1;
  static constexpr int32_t kOtherKey = 2;

  // The word after the run of constant pushes that starts at `at`.
  int32_t AfterConstants(const Code& code, int32_t at) const {
    double ignored = 0;
    while (at < code.length && ConstantOf(code.words + at, &ignored)) {
      const int32_t length = GetInstructionLength(code.words + at);
      if (length < 1) break;
      at += length;
    }
    return at;
  }

  // The start of the last constant of the run [from, after).
  static int32_t LastConstant(const Code& code, int32_t from, int32_t after) {
    int32_t last = from;
    for (int32_t c = from; c < after; c += GetInstructionLength(code.words + c)) last = c;
    return last;
  }

  // A call with arguments at `at`: of a built-in (a drawing command among
  // them) or of an application function.
  static bool IsCall(const Code& code, int32_t at) {
    return at < code.length && (IsBuiltinCall(code.words + at) || IsFunctionCall(code.words + at));
  }
  static bool IsBuiltinCall(const int16_t* op) {
    return static_cast<uint16_t>(op[0]) >= kFirstLibraryOpcode && op[1] > 0;
  }
  static bool IsFunctionCall(const int16_t* op) {
    const auto opcode = static_cast<uint16_t>(op[0]);
    return (opcode == kOpCallByFunctionId || opcode == kOpCallByIdExpanded) && op[2] > 0;
  }

  // True when a constant run ending at `after`, alone or within a matrix
  // literal, is stored in a variable: the variable may be an id later.
  bool Stored(const Code& code, int32_t after) const {
    double ignored = 0;
    for (int32_t at = after; at < code.length;) {
      const int16_t* op = code.words + at;
      const int32_t length = GetInstructionLength(op);
      if (length < 1) return true;
      const auto opcode = static_cast<uint16_t>(op[0]);
      if (opcode == kOpStoreVar || opcode == kOpDisplayStoreVar || opcode == kOpIndexAssign ||
          opcode == kOpIndexAssignSubscripts) {
        return true;
      }
      if (opcode != kOpHorzcat && opcode != kOpVertcat && opcode != kOpConcatExpanded &&
          !ConstantOf(op, &ignored)) {
        return false;
      }
      at += length;
    }
    return false;
  }

  // True when a constant run ending at `after` may be an argument of an
  // application function: not a matrix literal's elements, and an
  // application function is called with arguments before the statement
  // ends.
  bool PassedOn(const Code& code, int32_t after) const {
    if (after < code.length) {
      const auto opcode = static_cast<uint16_t>(code.words[after]);
      if (opcode == kOpHorzcat || opcode == kOpVertcat || opcode == kOpConcatExpanded) {
        return false;
      }
    }
    for (int32_t at = after; at < code.length;) {
      const int16_t* op = code.words + at;
      const int32_t length = GetInstructionLength(op);
      if (length < 1 || op[0] == kOpLineMarker) return length < 1;
      if (IsFunctionCall(op) && op[1] >= 0 && op[1] < ctx_->recordsUsed &&
          IsUserFunctionRecord(*FunctionRecordAt(ctx_, op[1]))) {
        return true;
      }
      at += length;
    }
    return false;
  }

  void Follow(int32_t record) {
    for (int32_t i = 0; i < visitedCount_; ++i) {
      if (visited_[i] == record) return;
    }
    if (visitedCount_ >= kMaxFunctions) {
      unknown_ = true;
      return;
    }
    visited_[visitedCount_++] = record;
    const Code code = FunctionCode(ctx_, record);
    if (code.length > 0) Walk(code);
  }

  // A constant pushed by the instruction: a number, or the name of a
  // define (a function that returns its value).
  bool ConstantOf(const int16_t* op, double* value) const {
    if (PushedNumber(op, value)) return true;
    return op[0] == kOpCallByFunctionId && op[2] == 0 && DefinedValue(op[1], value);
  }

  static bool PushedNumber(const int16_t* op, double* value) {
    switch (static_cast<uint16_t>(op[0])) {
      case kOpPushZero: *value = 0; return true;
      case kOpPushOne: *value = 1; return true;
      case kOpPushSmallInt: *value = op[1]; return true;
      case kOpPushDouble: *value = ReadCodeDouble(op + 1); return true;
      default: return false;
    }
  }

  // A function whose code only returns a number: a define.
  bool DefinedValue(int32_t record, double* value) const {
    const Code code = FunctionCode(ctx_, record);
    int32_t at = 0;
    while (at < code.length && code.words[at] == kOpLineMarker) at += GetInstructionLength(code.words + at);
    if (at >= code.length || !PushedNumber(code.words + at, value)) return false;
    at += GetInstructionLength(code.words + at);
    return at < code.length &&
           (code.words[at] == kOpLeaveFrame || code.words[at] == kOpReturnFromCall);
  }

  bool IsIdKey(int32_t symbol) const {
    const char* text = nullptr;
    int32_t length = 0;
    return GetSymbolText(ctx_, symbol, &text, &length) == 0 && length == 2 &&
           std::memcmp(text, "id", 2) == 0;
  }

  EngineContext* ctx_;
  double id_;
  bool found_ = false;
  bool unknown_ = false;
  std::array<int32_t, kMaxFunctions> visited_{};
  int32_t visitedCount_ = 0;
};

// Whether the draw handler of the figure record at `figure` draws `id`:
// kUnknown without a draw handler.
Drawn FigureDraws(RuntimeHeader* rt, EngineContext* ctx, int64_t figure, int32_t library,
                  double id) {
  AppRecord r;
  if (!ReadAppRecordAt(rt, figure, &r)) return Drawn::kUnknown;
  for (int64_t p = r.next; ReadAppRecordAt(rt, p, &r); p = r.next) {
    if (r.kind == Kind(AppRecordKind::kFigure) || r.kind == Kind(AppRecordKind::kInstanceHeader)) {
      break;
    }
    if (r.kind != Kind(AppRecordKind::kDraw)) continue;
    HandlerText draw(rt, ctx, p);
    if (!draw.valid) return Drawn::kUnknown;
    DrawCodeReader reader(ctx, id);
    if (draw.descriptor.function == kHandlerInline) {
      return draw.code.length > 0 ? reader.Read(draw.code) : Drawn::kUnknown;
    }
    // A draw handler that names its function.
    const char* name = nullptr;
    if (GetNameById(RuntimeNames(rt), draw.descriptor.function, &name) != 0 || name == nullptr) {
      return Drawn::kUnknown;
    }
    const int32_t record = FindUserFunctionByText(ctx, name, kNameChars, library);
    const Code code = FunctionCode(ctx, record);
    return code.length > 0 ? reader.Read(code) : Drawn::kUnknown;
  }
  return Drawn::kUnknown;
}

// True when the figure record at `figure` declares a dragin handler of
// `id`: an element of another figure carried into this one, whose further
// steps run this figure's handlers of the id.
bool FigureTakesDragIn(RuntimeHeader* rt, int64_t figure, int32_t id) {
  const uint32_t* w = AppRecords(rt);
  AppRecord r;
  if (!ReadAppRecordAt(rt, figure, &r)) return false;
  for (int64_t p = r.next; ReadAppRecordAt(rt, p, &r); p = r.next) {
    if (r.kind == Kind(AppRecordKind::kFigure) || r.kind == Kind(AppRecordKind::kInstanceHeader)) {
      return false;
    }
    int32_t handled = -1;
    if (r.kind == Kind(AppRecordKind::kDragIn) && ReadRecordWord(w, r, kHandlerElementAt, &handled) &&
        handled == id) {
      return true;
    }
  }
  return false;
}

// The figure record's name.
RecordText FigureName(RuntimeHeader* rt, int64_t figure) {
  RecordText name;
  AppRecord r;
  if (ReadAppRecordAt(rt, figure, &r)) {
    (void)ReadRecordString(AppRecords(rt), r, kRecordStringAt, &name);
  }
  return name;
}

// The define naming `value` when exactly one does.
RecordText DefineOf(RuntimeHeader* rt, int32_t instance, int32_t value) {
  RecordText found;
  int32_t count = 0;
  const uint32_t* w = AppRecords(rt);
  for (int32_t p = -1; NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kDefine)) == 0;) {
    AppRecord r;
    RecordText name;
    int32_t defined = 0;
    if (ReadAppRecordAt(rt, p, &r) && ReadRecordString(w, r, kRecordStringAt, &name) &&
        ReadRecordWord(w, r, name.end, &defined) && defined == value) {
      found = name;
      ++count;
    }
  }
  return count == 1 ? found : RecordText{};
}

}  // namespace

void CheckHandlerTextNames(RuntimeHeader* rt, int32_t instance, EngineContext* ctx, int32_t h,
                           bool* warned) {
  const auto library = static_cast<int32_t>(GetInstanceCodeHandle(rt, instance));
  AppRecord header;
  if (!ReadAppRecordAt(rt, h, &header)) return;
  AppRecord r;
  for (int64_t p = header.next;
       ReadAppRecordAt(rt, p, &r) && r.kind != Kind(AppRecordKind::kInstanceHeader); p = r.next) {
    if (DescriptorPosition(AppRecords(rt), r) < 0) continue;
    const HandlerText handler(rt, ctx, p);
    if (handler.code.length <= 0) continue;
    // Each name once per handler.
    std::array<int32_t, 8> said{};
    int32_t saidCount = 0;
    for (int32_t at = 0; at < handler.code.length;) {
      const int16_t* op = handler.code.words + at;
      const int32_t length = GetInstructionLength(op);
      if (length < 1) break;
      at += length;
      // A name read as a value (a call without arguments) that nothing
      // answers to: a variable that does not exist.
      if (op[0] != kOpCallByFunctionId || op[2] != 0) continue;
      const char* name = nullptr;
      int32_t nameLength = 0;
      if (!RecordName(ctx, op[1], &name, &nameLength) ||
          NameResolves(ctx, op[1], name, nameLength, library)) {
        continue;
      }
      bool seen = false;
      for (int32_t k = 0; k < saidCount && !seen; ++k) seen = said[k] == op[1];
      if (seen || saidCount == static_cast<int32_t>(said.size())) continue;
      said[saidCount++] = op[1];
      WriteCheckHeading(rt, instance, warned);
      HandlerHeading(ctx, r.kind, handler.Line());
      Text(ctx, " names ");
      Bytes(ctx, name, nameLength);
      Text(ctx, ", which is no variable or function of the application: the handler fails "
                "when it runs.");
      (void)FdWriteNewline(ctx, 2);
    }
  }
}

void CheckFigureHandlerElements(RuntimeHeader* rt, int32_t instance, EngineContext* ctx,
                                int32_t h, bool* warned) {
  const auto library = static_cast<int32_t>(GetInstanceCodeHandle(rt, instance));
  const uint32_t* w = AppRecords(rt);
  AppRecord header;
  if (!ReadAppRecordAt(rt, h, &header)) return;
  int64_t figure = -1;
  AppRecord r;
  for (int64_t p = header.next;
       ReadAppRecordAt(rt, p, &r) && r.kind != Kind(AppRecordKind::kInstanceHeader); p = r.next) {
    if (r.kind == Kind(AppRecordKind::kFigure)) figure = p;
    int32_t id = -1;
    // A dragin handler's element is drawn by the figure it comes from.
    if (figure < 0 || !HasElementId(r.kind) || r.kind == Kind(AppRecordKind::kDragIn) ||
        !ReadRecordWord(w, r, kHandlerElementAt, &id) || id < 0) {
      continue;
    }
    if (FigureDraws(rt, ctx, figure, library, id) != Drawn::kNo ||
        FigureTakesDragIn(rt, figure, id)) {
      continue;
    }
    // Another figure whose draw handler draws the element.
    int64_t drawing = -1;
    AppRecord f;
    for (int64_t q = header.next; drawing < 0 && ReadAppRecordAt(rt, q, &f) &&
                                  f.kind != Kind(AppRecordKind::kInstanceHeader);
         q = f.next) {
      if (f.kind == Kind(AppRecordKind::kFigure) && q != figure &&
          FigureDraws(rt, ctx, q, library, id) == Drawn::kYes) {
        drawing = q;
      }
    }
    const int32_t line = HandlerText(rt, ctx, p).Line();
    WriteCheckHeading(rt, instance, warned);
    HandlerHeading(ctx, r.kind, line);
    Text(ctx, " of element ");
    Number(ctx, id);
    const RecordText define = DefineOf(rt, instance, id);
    if (define.length > 0) {
      Text(ctx, " (");
      Bytes(ctx, define.text, define.length);
      Text(ctx, ")");
    }
    Text(ctx, " belongs to figure \"");
    const RecordText name = FigureName(rt, figure);
    Bytes(ctx, name.text, name.length);
    Text(ctx, "\", the last figure line before it, whose draw handler draws no element ");
    Number(ctx, id);
    Text(ctx, ": the handler never runs.");
    if (drawing >= 0) {
      Text(ctx, " Figure \"");
      const RecordText other = FigureName(rt, drawing);
      Bytes(ctx, other.text, other.length);
      Text(ctx, "\" draws it: write the handler after that figure's line.");
    }
    (void)FdWriteNewline(ctx, 2);
  }
}

}  // namespace qel
