// Dialog built-ins of the runtime's library.
#include "plot/dialog_builtins.h"

#include <cstring>

#include "engine/compiler/command_line.h"
#include "engine/interp/interpreter.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_encoding.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/option_lists.h"
#include "plot/plot_frame.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "text/display/dump_source.h"

namespace qel {
namespace {

// Room (UTF-16 units) a value's text must leave to start another value,
// and below which the text is marked as cut with "...".
constexpr int32_t kValueStartRoom = 50;
constexpr int32_t kEllipsisRoom = 30;
// Each UTF-16 unit takes at most this many bytes of engine text.
constexpr int64_t kBytesPerUnit = 3;

const LibraryCallContext* CallOf(uintptr_t context) {
  return reinterpret_cast<const LibraryCallContext*>(context);
}

struct DialogOptions {
  int32_t precision = 15;
  bool okIsDefault = true;
  bool singleLine = false;
  bool noChangeIsCancel = false;
};

// The first byte of a text argument converted to an 8-bit row.
const char* BytesAt(EngineContext* ctx, int32_t depth) {
  int32_t count = 0, size = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (GetIntBlock(ctx, depth, nullptr, nullptr, &count, &size, &isUnsigned, &data) != 0) {
    return nullptr;
  }
  return static_cast<const char*>(data);
}

// Copies the text at `depth` below the q values on top and converts the
// copy to 8-bit text with a NUL; its byte count.
int PushTextBelowValues(EngineContext* ctx, int32_t depth, int32_t q, int32_t* length) {
  if (int rc = CopyValuesToTop(ctx, depth, 1); rc != 0) return rc;
  RollValues(ctx, q + 1, q);
  char* bytes = nullptr;
  if (int rc = ConvertStringArgToBytes(ctx, q, true, &bytes, length); rc != 0) {
    DropValues(ctx, q, 1);
    return rc;
  }
  return 0;
}

// Idle processing of the calling instance pauses while the host shows the
// dialog.
int CallDialog(RuntimeHeader* rt, int32_t instance, const DialogRequest& request) {
  InstanceRecord* r = FindInstance(rt, instance);
  bool suspended = r != nullptr && r->idleState == kIdleOn;
  if (suspended) r->idleState = kIdleOff;
  int answer = rt->host.dialog(&request, rt->host.dialogData);
  if (suspended) {
    if (InstanceRecord* after = FindInstance(rt, instance); after != nullptr) {
      after->idleState = kIdleOn;
    }
  }
  return answer & 0xff;
}

// The end of a cancelled dialog (or one without a host dialog): the
// arguments go; q outputs end the running code as cancel does, q + 1 give
// false first and empty matrices after.
int Cancelled(EngineContext* ctx, int32_t args, int32_t q, int32_t nargout) {
  DropValues(ctx, 0, args);
  if (nargout == 0) return 0;
  if (nargout < 0) return PushUndefinedValue(ctx);
  // Stops the running code as a plain cancel does.
  if (nargout == q && q > 0) return kCancel;
  for (int32_t i = 0; i < nargout - 1; ++i) {
    if (int rc = PushEmptyMatrix(ctx); rc != 0) {
      DropValues(ctx, 0, i);
      return rc;
    }
  }
  if (int rc = PushLogicalScalar(ctx, 0); rc != 0) {
    DropValues(ctx, 0, nargout - 1);
    return rc;
  }
  return 0;
}

// Reads the option structure at `depth`, then pushes Title and Prompt and
// moves them below the q values, converted to 8-bit text (lengths[0] the
// title's, lengths[1] the prompt's). On failure the pushed texts are gone
// again.
int ReadOptionStructure(EngineContext* ctx, int32_t depth, int32_t q, DialogOptions* o,
                        int32_t* lengths) {
  const OptionSpec* table = kDialogOptionTable;
  double precision = 15;
  if (int rc = GetNumericOption(ctx, depth, "NPrec", table, 15, &precision); rc != 0) return rc;
  o->precision = precision >= 1 && precision <= 100 ? static_cast<int32_t>(precision)
                 : precision > 100                  ? 100
                                                    : 1;
  if (int rc = GetLogicalOption(ctx, depth, "OKIsDefault", table, true, &o->okIsDefault); rc != 0) {
    return rc;
  }
  if (int rc = GetLogicalOption(ctx, depth, "SingleLine", table, false, &o->singleLine); rc != 0) {
    return rc;
  }
  if (int rc = GetLogicalOption(ctx, depth, "NoChangeIsCancel", table, false,
                                &o->noChangeIsCancel);
      rc != 0) {
    return rc;
  }
  int32_t pushed = 0;
  int rc = 0;
  for (const char* name : {"Title", "Prompt"}) {
    rc = PushOptionValue(ctx, depth + pushed, name, table);
    if (rc != 0) break;
    ++pushed;
    RollValues(ctx, q + 1, q);
    if (!IsCharArg(ctx, q)) {
      rc = kWrongType;
      break;
    }
    char* bytes = nullptr;
    rc = ConvertStringArgToBytes(ctx, q, true, &bytes, &lengths[pushed - 1]);
    if (rc != 0) break;
  }
  if (rc != 0) DropValues(ctx, q, pushed);
  return rc;
}

}  // namespace

void GetDialogScratch(RuntimeHeader* rt, char** address, int64_t* bytes) {
  void* block = nullptr;
  int64_t size = 0;
  GetPoolScratchBuffer(rt, &block, &size);
  char* start = static_cast<char*>(block);
  char* end = start + size;
  // A display list being drawn lies in free space until it is committed:
  // its cells are never lent; the larger part of the block beside it is.
  if (block != nullptr && rt->drawing.instance >= 0 && rt->drawing.capacity > 0) {
    char* listStart = reinterpret_cast<char*>(DataPool(rt) + rt->drawing.start);
    char* listEnd = listStart + int64_t{rt->drawing.capacity} * 8;
    if (listStart < end && listEnd > start) {
      int64_t before = listStart > start ? listStart - start : 0;
      int64_t after = end > listEnd ? end - listEnd : 0;
      if (after >= before) {
        start = listEnd;
      } else {
        end = listStart;
      }
      if (end < start) end = start;
    }
  }
  *address = block != nullptr ? start : nullptr;
  *bytes = block != nullptr ? end - start : 0;
}

int DialogsetBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  return BuildOptionStructure(ctx, nargin, nargout, 'd');
}

namespace {

// The q values below the dialog's texts as QEL text, first value first,
// ',' between them, into units (cap of them) from *count on; an ellipsis
// ends a text cut short. The values are copied before they are written,
// so that the arguments stay as they are until the call ends.
int WriteValuesAsText(EngineContext* ctx, int32_t q, const DialogOptions& options,
                      uint16_t* units, int32_t cap, int32_t* count) {
  int32_t f = *count;
  for (int32_t k = 0; k < q && f + kValueStartRoom < cap; ++k) {
    int32_t base = ctx->descTop;
    int rc = CopyValuesToTop(ctx, q - 1 - k, 1);
    int32_t position = 0;
    DumpTarget target{units + f, cap - f, &position, -1};
    DumpOptions dump{nullptr, 0, options.singleLine || q > 1, options.precision};
    if (rc == 0) {
      rc = DumpValueAsSource(ctx, target, dump);
      // A failing dump may leave the copy.
      if (rc != 0 && ValuesAbove(ctx, base) > 0) DropValues(ctx, 0, ValuesAbove(ctx, base));
    }
    if (rc != 0) return rc;
    f += position;
    if (k + 1 < q && f < cap) units[f++] = ',';
  }
  if (f + kEllipsisRoom >= cap) {
    for (int32_t i = 0; i < 3 && f < cap; ++i) units[f++] = '.';
  }
  *count = f;
  return 0;
}

// The edit buffer: the 8-bit text of `length` bytes at the scratch
// block's start, or with `keepCopy` (NoChangeIsCancel) a copy after it.
// *room is the room the buffer has: textBytes, or the real room behind
// the kept copy within the block of `size` bytes.
char* EditBuffer(char* scratch, int64_t size, int32_t length, int32_t textBytes, bool keepCopy,
                 int32_t* room) {
  *room = textBytes;
  if (!keepCopy) return scratch;
  char* edit = scratch + length + 1;
  std::memcpy(edit, scratch, static_cast<size_t>(length) + 1);
  int64_t left = size - (int64_t{length} + 1);
  *room = left < textBytes ? static_cast<int32_t>(left) : textBytes;
  return edit;
}

// The host's length kept within the buffer and cut at a character
// boundary, where the text then ends.
int32_t KeepEditLength(char* edit, int32_t textLength, int32_t room, bool utf8) {
  if (textLength < 0) textLength = 0;
  if (textLength > room - 1) textLength = room - 1;
  if (utf8) textLength = CutAtUtf8Boundary(edit, textLength);
  edit[textLength] = '\0';
  return textLength;
}

// Compiles and runs the edited text in the caller's scope. True when it
// gave q values, which are then on top. A text that does not compile,
// gives another count, is more than expressions or fails leaves no value
// and no error behind, and the code position as it was.
bool EvaluateDialogText(EngineContext* ctx, const char* edit, int32_t textLength, int32_t q) {
  int32_t top = 0;
  GetDescriptorStackTop(ctx, &top);
  int32_t segment = 0, offset = 0;
  GetCodePosition(ctx, &segment, &offset);
  int32_t values = 0;
  if (CompileStringInCallerScope(ctx, edit, textLength, &values) != 0) {
    SetCodePosition(ctx, segment, offset);
    ClearErrorState(ctx);
    return false;
  }
  if (values != q || !IsSafeExpressionCode(ctx)) {
    (void)LeaveStringFrame(ctx);
    SetCodePosition(ctx, segment, offset);
    return false;
  }
  ClearErrorState(ctx);
  int rc = RunBytecode(ctx, false);
  SetCodePosition(ctx, segment, offset);
  if (rc != 0) {
    if (top > 0) (void)UnwindFrames(ctx, top);
    int32_t left = ValuesAbove(ctx, top);
    if (left > 0) DropValues(ctx, 0, left);
    ClearErrorState(ctx);
    return false;
  }
  return true;
}

}  // namespace

int DialogBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  RuntimeHeader* rt = CallOf(context)->runtime;
  int32_t instance = CallOf(context)->instance;
  int32_t q = nargin - 1;
  // 1. Output counts: an edit dialog has q or q + 1 outputs, a message
  // dialog at most one.
  if (nargout < 0 && nargin == 2) nargout = 1;
  if (nargin > 1 && nargout < q) return kTooFewArgout;
  if (nargout > nargin) return kTooManyArgout;
  if (int rc = CheckArgTypes(ctx, nargin, nullptr); rc != 0) return rc;
  // 2. Without a host dialog the call ends as cancelled.
  if (rt->host.dialog == nullptr) return Cancelled(ctx, nargin, q, nargout);
  // 3. The prompt, or the options with the title and the prompt: 8-bit
  // copies lie below the q values (the prompt's on top of the title's), so
  // that the arguments stay as they were until the call ends.
  DialogOptions options;
  int32_t pushed = 0;
  int32_t lengths[2] = {0, 0};  // title, prompt
  if (IsCharArg(ctx, q)) {
    if (int rc = PushTextBelowValues(ctx, q, q, &lengths[1]); rc != 0) return rc;
    pushed = 1;
  } else {
    if (int rc = ReadOptionStructure(ctx, q, q, &options, lengths); rc != 0) return rc;
    pushed = 2;
  }
  int32_t args = nargin + pushed;
  const char* title = nullptr;
  const char* prompt = nullptr;
  int32_t titleLength = pushed == 2 ? lengths[0] : 0;
  int32_t promptLength = lengths[1];
  // The texts' addresses, read again before every request.
  auto readTexts = [&] {
    prompt = BytesAt(ctx, q);
    title = pushed == 2 && titleLength > 0 ? BytesAt(ctx, q + 1) : nullptr;
  };
  // 4. Message dialog.
  if (q == 0) {
    readTexts();
    DialogRequest request{title, titleLength, prompt, promptLength, nullptr, 0, nullptr,
                          static_cast<uint8_t>(nargout == 1 ? 1 : 0),
                          static_cast<uint8_t>(options.okIsDefault ? 1 : 0), 0};
    int answer = CallDialog(rt, instance, request);
    DropValues(ctx, 0, args);
    if (nargout == 0) return 0;
    if (nargout < 0) return PushUndefinedValue(ctx);
    return PushLogicalScalar(ctx, answer != 0 ? 1 : 0);
  }
  // 5. The values as QEL text, first value first, in UTF-16 behind the
  // room for the 8-bit text. Copies are written, so that the arguments
  // stay as they are until the call ends.
  char* scratch = nullptr;
  int64_t size = 0;
  GetDialogScratch(rt, &scratch, &size);
  if (scratch == nullptr || size < kMinDialogScratchBytes) {
    DropValues(ctx, q, pushed);
    return kErrPlotOverflow;
  }
  int64_t capUnits = size / 5 - 1;
  int32_t cap = capUnits > INT32_MAX / 4 ? INT32_MAX / 4 : static_cast<int32_t>(capUnits);
  auto* units = reinterpret_cast<uint16_t*>(scratch + (kBytesPerUnit * cap) / 2 * 2);
  int32_t f = 0;
  if (int rc = WriteValuesAsText(ctx, q, options, units, cap, &f); rc != 0) {
    DropValues(ctx, q, pushed);
    return rc;
  }
  // 6. The 8-bit text from the block's start; with NoChangeIsCancel a copy
  // follows it and becomes the edit buffer.
  int32_t textBytes = static_cast<int32_t>(kBytesPerUnit * cap);
  int32_t length = 0;
  (void)EncodeWideTextForEngine(ctx, rt->lineEndMode, units, f, scratch, textBytes, &length);
  int32_t room = 0;
  char* edit = EditBuffer(scratch, size, length, textBytes, options.noChangeIsCancel, &room);
  bool utf8 = GetTextEncoding(ctx) == kEncodingUtf8;
  int32_t textLength = length;
  // 7. Ask until the text gives q values or the user cancels.
  for (;;) {
    readTexts();
    DialogRequest request{title, titleLength, prompt, promptLength, edit, room, &textLength, 1,
                          static_cast<uint8_t>(options.okIsDefault ? 1 : 0), 0};
    int answer = CallDialog(rt, instance, request);
    textLength = KeepEditLength(edit, textLength, room, utf8);
    if (answer != 0 && options.noChangeIsCancel && textLength == length &&
        std::memcmp(edit, scratch, static_cast<size_t>(length)) == 0) {
      answer = 0;
    }
    if (answer == 0) return Cancelled(ctx, args, q, nargout);
    if (!EvaluateDialogText(ctx, edit, textLength, q)) continue;
    // Success: the arguments below the results go; the first expression's
    // value becomes the first output.
    DropValues(ctx, q, args);
    ReverseTopValues(ctx, q);
    if (nargout == q + 1) return PushLogicalScalar(ctx, 1);
    return 0;
  }
}

}  // namespace qel
