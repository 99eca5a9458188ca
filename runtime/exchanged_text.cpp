// The text import and export handlers exchange: "_xdata" and
// "_xdatatype" read from an imported text, and written for an export as
// text, rows of numbers or QEL source with the header lines before it.
#include "runtime/exchanged_text.h"

#include <cstring>

#include "engine/compiler/command_line.h"
#include "engine/interp/interpreter.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/event_variables.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "text/display/dump_source.h"

namespace qel {
namespace {

// An exported text that does not fit its buffer: kErrExhaustedRsrc; for
// the buffer in the pool, the pool's overflow with the `bytes` the text
// needs noted, so that the pool grows for it (StoreHandlerOutputs reports
// it as exhausted resources when it cannot).
int NoteExportNeed(const HandlerCall& call, EngineContext* ctx, int64_t bytes) {
  if (!call.xdataInPool) return kErrExhaustedRsrc;
  return NoteGrowthNeed(ctx, bytes / static_cast<int64_t>(sizeof(double)) + 1, kErrPlotOverflow);
}

void WriteLineEnd(const RuntimeHeader* rt, char* out, int32_t* n) {
  if (rt->lineEndMode != 1) out[(*n)++] = '\r';
  if (rt->lineEndMode != 0) out[(*n)++] = '\n';
}

// The top value as QEL source behind the text already written. The 16-bit
// dump lies at the buffer's end, far enough behind the bytes converted from
// it that the conversion (at most 3 bytes per unit) never overtakes it.
int WriteExportSource(RuntimeHeader* rt, const HandlerCall& call) {
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t& n = *call.xdataLength;
  int64_t free = int64_t{call.xdataCapacity} - n;
  int64_t units = free / 4 - 1;
  if (units < kMinDumpBufferUnits) return NoteExportNeed(call, ctx, 4 * (int64_t{n} + kMinDumpBufferUnits + 1));
  char* out = call.xdataText;
  uintptr_t at = reinterpret_cast<uintptr_t>(out + call.xdataCapacity - 2 * units);
  auto* wide = reinterpret_cast<uint16_t*>(at & ~uintptr_t{1});
  int32_t written = 0;
  DumpTarget target{wide, static_cast<int32_t>(units), &written, -1};
  DumpOptions options{nullptr, 0, false, kDumpPrecision};
  // The dump takes a copy: a text that does not fit leaves the value for
  // the write after the growth.
  const int32_t top = DescriptorStackTop(ctx);
  if (int rc = CopyValuesToTop(ctx, 0, 1); rc != 0) return rc;
  if (int rc = DumpValueAsSource(ctx, target, options); rc != 0) {
    DropValuesSince(ctx, top);
    // The text did not fit: a buffer twice the size, or more, is asked for.
    return rc == kDataOverflow ? NoteExportNeed(call, ctx, 2 * int64_t{call.xdataCapacity}) : rc;
  }
  DropValuesSince(ctx, top - kDescriptorWords);
  int32_t k = n;
  for (int32_t i = 0; i < written;) {
    const uint32_t c = NextCodePointOfUnits(wide, written, &i);
    if (c == '\r') continue;
    if (c == '\n') {
      WriteLineEnd(rt, out, &k);
      continue;
    }
    k += PutUtf8CodePoint(out + k, c);
  }
  if (call.xdataCapacity - k >= 2) WriteLineEnd(rt, out, &k);
  n = k;
  return 0;
}

}  // namespace

int WriteExportData(RuntimeHeader* rt, const HandlerCall& call, bool typeFollows,
                    bool* converted) {
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t& n = *call.xdataLength;
  int32_t capacity = call.xdataCapacity;
  char* out = call.xdataText;
  if (n == 0 && !typeFollows && (*converted || IsCharArg(ctx, 0))) {
    char* bytes = nullptr;
    int32_t count = 0;
    if (*converted) {
      int32_t ndims = 0, dims[kMaxDims] = {}, size = 0;
      bool isUnsigned = false;
      void* data = nullptr;
      if (int rc = GetIntBlock(ctx, 0, &ndims, dims, &count, &size, &isUnsigned, &data); rc != 0) {
        return rc;
      }
      bytes = static_cast<char*>(data);
    } else if (int rc = ConvertStringArgToBytes(ctx, 0, false, &bytes, &count); rc != 0) {
      return rc;
    }
    if (count > capacity) {
      *converted = true;
      return NoteExportNeed(call, ctx, count);
    }
    *converted = false;
    std::memcpy(out, bytes, static_cast<size_t>(count));
    n = count;
    DropValues(ctx, 0, 1);
    return 0;
  }
  if (n == 0 && !typeFollows) {
    // The value as rows of numbers: tab-separated, one line per row.
    int32_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, &re, &im); rc != 0) return rc;
    for (int32_t i = 0; i < rows; ++i) {
      for (int32_t j = 0; j < cols; ++j) {
        if (capacity - n < 50) {
          n = 0;  // nothing written: the text is written again whole
          return NoteExportNeed(call, ctx, (int64_t{rows} * cols) * 50 + 2 * int64_t{rows});
        }
        if (j > 0) out[n++] = '\t';
        FormatDouble(out, &n, re[int64_t{i} * cols + j], {.precision = 14}, capacity);
      }
      if (capacity - n < 2) {
        n = 0;
        return NoteExportNeed(call, ctx, int64_t{capacity} + 2 * int64_t{rows});
      }
      WriteLineEnd(rt, out, &n);
    }
    DropValues(ctx, 0, 1);
    return 0;
  }
  return WriteExportSource(rt, call);
}

int WriteExportHeader(RuntimeHeader* rt, const HandlerCall& call) {
  EngineContext* ctx = RuntimeEngine(rt);
  char* type = nullptr;
  int32_t t = 0;
  if (int rc = ConvertStringArgToBytes(ctx, 0, false, &type, &t); rc != 0) return rc;
  int32_t& n = *call.xdataLength;
  // The link line holds two decimal digits per number: an instance or link
  // id outside 0-99 cannot be written, and the line is left out.
  const bool link = call.linkId >= 0 && call.linkId < 100 && call.instance >= 0 &&
                    call.instance < 100;
  int32_t lineEnds = link ? 2 : 1;
  int64_t header = 13 + int64_t{t} + (link ? 15 : 0) +
                   (rt->lineEndMode == 2 ? lineEnds : 0);
  if (header + n > call.xdataCapacity) return NoteExportNeed(call, ctx, header + n);
  char* out = call.xdataText;
  std::memmove(out + header, out, static_cast<size_t>(n));
  int32_t k = 0;
  std::memcpy(out, "%ZV xdata \"", 11);
  k = 11;
  for (int32_t i = 0; i < t; ++i) out[k++] = type[i] == '"' ? '\'' : type[i];
  out[k++] = '"';
  WriteLineEnd(rt, out, &k);
  if (link) {
    auto digits = [&](int32_t v) {
      out[k++] = static_cast<char>('0' + v / 10);
      out[k++] = static_cast<char>('0' + v % 10);
    };
    std::memcpy(out + k, "%ZV link ", 9);
    k += 9;
    digits(call.instance);
    out[k++] = ' ';
    digits(call.linkId);
    WriteLineEnd(rt, out, &k);
  }
  n += static_cast<int32_t>(header);
  DropValues(ctx, 0, 1);
  return 0;
}

int PushXData(RuntimeHeader* rt, int32_t id, const char* text, int32_t length) {
  EngineContext* ctx = RuntimeEngine(rt);
  if (text == nullptr || length <= 0) return PushUtf8Text(ctx, 0, "");
  static constexpr char kMarker[] = "%ZV xdata \"";
  constexpr int32_t kMarkerLength = sizeof kMarker - 1;
  if (length < kMarkerLength || std::memcmp(text, kMarker, kMarkerLength) != 0) {
    if (id == kVarXDataType) return PushUtf8Text(ctx, 4, "text");
    return PushUtf8Text(ctx, length, text);
  }
  int32_t typeEnd = kMarkerLength;
  while (typeEnd < length && text[typeEnd] != '"' && text[typeEnd] != '\r' &&
         text[typeEnd] != '\n') {
    ++typeEnd;
  }
  if (id == kVarXDataType) {
    return PushUtf8Text(ctx, typeEnd - kMarkerLength, text + kMarkerLength);
  }
  int32_t start = typeEnd < length ? typeEnd + 1 : length;
  while (start < length && (text[start] == '\r' || text[start] == '\n')) ++start;
  // The data is QEL source from outside (the clipboard): it runs only when
  // it is a safe expression, sandboxed, never as arbitrary code.
  int32_t values = 0;
  int32_t segment = 0, offset = 0;
  GetCodePosition(ctx, &segment, &offset);
  int rc = CompileStringInCallerScope(ctx, text + start, length - start, &values);
  if (rc != 0) return rc;
  MarkFrameSandboxed(ctx);
  if (values != 1) {
    (void)LeaveStringFrame(ctx);
    return kTooManyArgin;
  }
  if (!IsSafeExpressionCode(ctx)) {
    (void)LeaveStringFrame(ctx);
    return kIllegal;
  }
  rc = RunBytecode(ctx, false);
  if (rc != 0 && rc != kDebugging) UnwindFrames(ctx, -1);
  ctx->codeSegment = segment;
  ctx->codeOffset = offset;
  return rc;
}

}  // namespace qel
