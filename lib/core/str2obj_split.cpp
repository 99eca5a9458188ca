// str2obj compiles its text as a block of expressions and runs it nested,
// once the block passed the safe-expression check; split scans code units.
#include "lib/core/str2obj_split.h"

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/command_line.h"
#include "engine/interp/calls.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// The code position of the run in progress, put back after the nested
// run (which ends with no code to run).
struct SavedPosition {
  int32_t segment = 0;
  int32_t offset = 0;
  uint8_t nested = 0;
};

SavedPosition SavePosition(const EngineContext* ctx) {
  SavedPosition p;
  GetCodePosition(ctx, &p.segment, &p.offset);
  p.nested = ctx->nestedRun;
  return p;
}

void RestorePosition(EngineContext* ctx, const SavedPosition& p) {
  SetCodePosition(ctx, p.segment, p.offset);
  ctx->nestedRun = p.nested;
}

// Leaves the text's block frame unrun, puts the position back and returns
// `code`.
[[nodiscard]] int AbandonBlock(EngineContext* ctx, const SavedPosition& p, int code) {
  (void)LeaveStringFrame(ctx);
  RestorePosition(ctx, p);
  return code;
}

// Makes the end of the text's block (its leaveFrame) the try handler of
// the block's frame: an error of the nested run then ends the run there,
// and the run in progress reports it or catches it, once. 107 when the
// block has no end.
[[nodiscard]] int CatchErrorsAtBlockEnd(EngineContext* ctx) {
  const int16_t* pc = GetCodePointer(ctx);
  const auto* end = reinterpret_cast<const int16_t*>(ctx->dataBase + ctx->dataUsed);
  while (pc != nullptr && pc < end && static_cast<uint16_t>(pc[0]) != kOpLeaveFrame) {
    const int32_t step = GetInstructionLength(pc);
    if (step < 1) return kBadArg;
    pc += step;
  }
  if (pc == nullptr || pc >= end) return kBadArg;
  int32_t* frame = FrameAt(ctx, ctx->currentFrame);
  const CodePosition handler = CodePositionAt(ctx, pc);
  frame[kFrameTrySegment] = handler.segment;
  frame[kFrameTryOffset] = handler.offset;
  frame[kFrameTryKept] = 0;
  return kOk;
}

// Appends units [from, to) of the text as a char row to the list on top.
[[nodiscard]] int AppendPiece(EngineContext* ctx, const uint16_t* units, int32_t from, int32_t to) {
  if (int rc = PushWideString(ctx, to - from, units + from); rc != kOk) return rc;
  return PackValuesIntoList(ctx, 1, true, nullptr, 0);
}

// The first start at or after `from` where the separator matches whole;
// -1 when there is none.
int32_t FindSeparator(const uint16_t* text, int32_t length, const uint16_t* separator,
                      int32_t separatorLength, int32_t from) {
  for (int32_t start = from; start + separatorLength <= length; ++start) {
    int32_t k = 0;
    while (k < separatorLength && text[start + k] == separator[k]) ++k;
    if (k == separatorLength) return start;
  }
  return -1;
}

}  // namespace

namespace {

// str2obj's work on its text argument, which a kept copy restores when the
// work fails (see ConvertTextToValues).
int ConvertTextInPlace(EngineContext* ctx, int32_t nargout) {
  // The text stays in place, as an 8-bit row, while it is compiled and run.
  char* text = nullptr;
  int32_t length = 0;
  if (int rc = ConvertStringArgToBytes(ctx, 0, false, &text, &length); rc != kOk) return rc;
  const SavedPosition position = SavePosition(ctx);
  const int32_t frameLevel = ctx->descTop;
  int32_t values = 0;
  if (int rc = CompileStringInCallerScope(ctx, text, length, &values); rc != kOk) {
    RestorePosition(ctx, position);
    return rc;
  }
  const int32_t asked = nargout < 1 ? 1 : nargout;
  if (values > asked) return AbandonBlock(ctx, position, kTooFewArgout);
  if (values < asked) return AbandonBlock(ctx, position, kTooManyArgout);
  if (!IsSafeExpressionCode(ctx)) return AbandonBlock(ctx, position, kBadArg);
  if (int rc = CatchErrorsAtBlockEnd(ctx); rc != kOk) return AbandonBlock(ctx, position, rc);
  ClearErrorState(ctx);
  // The text runs in the caller's frame, and each of its instructions notes
  // its start there: str2obj's own start comes back after it, so that a
  // failure of str2obj that stops for growth (its message finding no room)
  // runs it again on its argument.
  const int32_t startTop = ctx->instructionTop;
  const int32_t startFrame = ctx->instructionFrame;
  int rc = RunBytecode(ctx, false);
  // A caught error ends the run with its code set and what the block's
  // end kept above the text.
  if (rc == kOk && ctx->errorCode != 0) rc = ctx->errorCode;
  if (rc != kOk) {
    UnwindFrames(ctx, frameLevel);
    DropValues(ctx, 0, ValuesAbove(ctx, frameLevel));
    RestorePosition(ctx, position);
  }
  ctx->instructionTop = startTop;
  ctx->instructionFrame = startFrame;
  if (rc != kOk) return rc;
  RestorePosition(ctx, position);
  DropValues(ctx, values, 1);
  ReverseTopValues(ctx, values);
  return kOk;
}

}  // namespace

int ConvertTextToValues(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t) {
  if (!IsCharArg(ctx, 0)) return kWrongTypeRetry;
  // A failure leaves the argument as it came (the host retries the call
  // after growing memory).
  KeptArgument kept;
  if (int rc = KeepTopArgument(ctx, &kept); rc != kOk) return rc;
  const int32_t level = ctx->descTop;
  const int rc = ConvertTextInPlace(ctx, nargout);
  if (rc != kOk && ctx->descTop == level) return RestoreKeptArgument(ctx, kept, true, rc);
  ReleaseKeptArgument(ctx, kept);
  return rc;
}

int SplitText(EngineContext* ctx, int32_t, int32_t, uintptr_t) {
  if (!IsCharArg(ctx, 1) || !IsCharArg(ctx, 0)) return kWrongTypeRetry;
  int32_t length = 0;
  void* textData = nullptr;
  int32_t separatorLength = 0;
  void* separatorData = nullptr;
  if (GetIntBlock(ctx, 1, nullptr, nullptr, &length, nullptr, nullptr, &textData) != kOk ||
      GetIntBlock(ctx, 0, nullptr, nullptr, &separatorLength, nullptr, nullptr, &separatorData) !=
          kOk) {
    return kWrongTypeRetry;
  }
  // The list grows above the arguments, which stay where they are.
  const auto* units = static_cast<const uint16_t*>(textData);
  const auto* separator = static_cast<const uint16_t*>(separatorData);
  if (int rc = PushEmptyList(ctx); rc != kOk) return rc;
  int32_t position = 0;
  while (position < length) {
    // An empty separator would match everywhere without moving on: the
    // whole text is one piece then.
    const int32_t found = separatorLength == 0
                              ? -1
                              : FindSeparator(units, length, separator, separatorLength, position);
    if (found < 0) {
      if (int rc = AppendPiece(ctx, units, position, length); rc != kOk) return rc;
      break;
    }
    if (found > position) {
      if (int rc = AppendPiece(ctx, units, position, found); rc != kOk) return rc;
    }
    position = found + separatorLength;
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

}  // namespace qel
