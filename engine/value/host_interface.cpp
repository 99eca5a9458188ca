// Host callbacks and options, display format, error location and the queue
// of pending host calls.
#include "engine/value/host_interface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/compiler/function_names.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/saved_value.h"

namespace qel {
namespace {

constexpr int kMarkerLength = 7;  // markers fill char[8] with their NUL
// The strict bound keeps one byte that copying at most kMarkerLength characters never reaches, so
// a cut marker still ends in a NUL.
static_assert(kMarkerLength < kEmbeddedMarkerSize);
constexpr int kShownContextName = 32;  // bytes of the context name shown in messages

// A frame index whose header lies inside the used descriptor stack.
bool ValidFrame(const EngineContext* ctx, int32_t frame) {
  return frame >= 0 && frame + kFrameHeaderWords <= ctx->descTop;
}

// Undoes what GetExtensionCallRecord stored: with a getter, the context field is the getter's data
// and must go through it; without one, it is the context pointer itself. The lookup runs at each
// queue request, and a null result from the getter is refused later by QueueEntry.
EngineContext* RecordContext(const ExtensionCallRecord& record) {
  if (record.contextGetter != nullptr) return record.contextGetter(record.context);
  return static_cast<EngineContext*>(record.context);
}

// Shared tail of QueueHostCallback and QueueHostEvent. The count is also the index of the next
// free entry, so it is checked at both ends before it is used, and a refused request leaves the
// queue unchanged.
bool QueueEntry(EngineContext* ctx, PendingHandler handler, uintptr_t argument) {
  if (ctx == nullptr || ctx->pending.count < 0 || ctx->pending.count >= kPendingQueueSize) {
    return false;
  }
  ctx->pending.entries[ctx->pending.count] = PendingCallback{handler, argument};
  ++ctx->pending.count;
  return true;
}

// 107 unless the function value and the top n values lie on the stack,
// above the current frame.
[[nodiscard]] int CheckExportDepths(const EngineContext* ctx, int32_t depth, int32_t n) {
  // Without a valid current frame, the whole descriptor stack from word 0 counts as values.
  const int32_t start =
      ValidFrame(ctx, ctx->currentFrame) ? FrameValuesStart(ctx, ctx->currentFrame) : 0;
  // A value takes three descriptor words: with start 21 and descTop 30 there are 3 values, so
  // depth may be 0 to 2 while n may be 0 to 3. Depth is an index and n a count, hence the
  // different comparisons.
  const int32_t values = (ctx->descTop - start) / 3;
  if (depth < 0 || n < 0 || depth >= values || n > values) return kBadArg;
  return kOk;
}

}  // namespace

void SetAbortCallback(EngineContext* ctx, AbortCallback callback, void* userData) {
  ctx->abortCallback = callback;
  ctx->abortData = userData;
}

void SetHostClock(EngineContext* ctx, HostClockCallback callback, void* clockData,
                  int32_t stateSize) {
  ctx->hostClock = callback;
  ctx->clockState = clockData;
  ctx->clockStateSize = stateSize;
}

void SetInterruptSlice(EngineContext* ctx, double seconds) {
  // Kept in whole milliseconds, at least one and a minute at most (NaN
  // counts as 0).
  constexpr double kLongestSliceMs = 60000;
  // A slice of 0.01 s becomes 10. One of 0.0002 s rounds to 0 and is raised to 1, because a stored
  // 0 is kept for "no slice". The upper bound of 60000 also keeps the cast inside uint16_t, whose
  // largest value is 65535.
  ctx->interruptSliceMs =
      seconds > 0 ? static_cast<uint16_t>(std::clamp(std::round(seconds * 1000), 1.0, kLongestSliceMs))
                  : 0;
}

void SetContextGetter(EngineContext* ctx, ContextGetter getter, void* getterData) {
  ctx->contextGetter = getter;
  ctx->getterData = getterData;
}

void SetCompilerEventCallback(EngineContext* ctx, CompilerEventCallback callback,
                              uintptr_t userData) {
  ctx->compilerEvent = callback;
  ctx->compilerEventData = userData;
}

void SetTaskSliceCallback(EngineContext* ctx, TaskSliceCallback callback, uintptr_t argument) {
  ctx->taskSliceCallback = callback;
  ctx->taskSliceArgument = argument;
}

void SetCompileLineNumbers(EngineContext* ctx, bool on) { ctx->compileLineNumbers = on ? 1 : 0; }

void SetCompilerOptimization(EngineContext* ctx, int32_t level, bool discardAssertions) {
  ctx->optimizationLevel = level;
  ctx->discardAssertions = discardAssertions ? 1 : 0;
}

int32_t GetCompilerOptimization(const EngineContext* ctx) { return ctx->optimizationLevel; }
bool GetDiscardAssertions(const EngineContext* ctx) { return ctx->discardAssertions != 0; }

void SetPrivateFunctionAccess(EngineContext* ctx, bool on) { ctx->privateAccess = on ? 1 : 0; }
bool GetPrivateFunctionAccess(const EngineContext* ctx) { return ctx->privateAccess != 0; }

const char* GetLibraryFileSuffix(const EngineContext* ctx, char letter) {
  if (letter == 'l') return ctx->libraryFileSuffix;
  if (letter == 'h') return ctx->helpFileSuffix;
  return nullptr;
}

void SetLibraryFileSuffix(EngineContext* ctx, char letter, const char* suffix) {
  if (letter == 'l') ctx->libraryFileSuffix = suffix;
  if (letter == 'h') ctx->helpFileSuffix = suffix;
}

void SetEmbeddedBlockMarkers(EngineContext* ctx, const char* startMarker, const char* endMarker,
                             bool flag) {
  // Clearing first does two jobs: a refused pair leaves both markers empty, and strncpy, which
  // adds no NUL when it cuts, finds one already in place. "<<<start" is thus kept as "<<<star".
  std::memset(ctx->embeddedStartMarker, 0, kEmbeddedMarkerSize);
  std::memset(ctx->embeddedEndMarker, 0, kEmbeddedMarkerSize);
  if (startMarker != nullptr && endMarker != nullptr && startMarker[0] != '\0' &&
      endMarker[0] != '\0') {
    std::strncpy(ctx->embeddedStartMarker, startMarker, kMarkerLength);
    std::strncpy(ctx->embeddedEndMarker, endMarker, kMarkerLength);
  }
  ctx->embeddedBlockFlag = flag ? 1 : 0;
}

void PauseProfiling(EngineContext* ctx) { ctx->profile.function = -1; }

void SetDisplayFormat(EngineContext* ctx, char style, int32_t precision, char imaginaryUnit,
                      bool loose, int32_t pageLength, bool paging) {
  ctx->displayFormat.style = style;
  ctx->displayFormat.precision = precision;
  ctx->displayFormat.imaginaryUnit = imaginaryUnit;
  ctx->displayFormat.loose = loose ? 1 : 0;
  ctx->displayFormat.pageLength = pageLength;
  ctx->displayFormat.paging = paging ? 0 : -1;
}

void GetDisplayFormat(const EngineContext* ctx, char* style, int32_t* precision,
                      char* imaginaryUnit, bool* loose, int32_t* pageLength, bool* paging) {
  const DisplayFormat& f = ctx->displayFormat;
  if (style != nullptr) *style = f.style;
  if (precision != nullptr) *precision = f.precision;
  if (imaginaryUnit != nullptr) *imaginaryUnit = f.imaginaryUnit;
  if (loose != nullptr) *loose = f.loose != 0;
  if (pageLength != nullptr) *pageLength = f.pageLength;
  // On is stored as 0 and off as -1, so the test is on the sign; comparing with 0 as for `loose`
  // would turn the meaning round.
  if (paging != nullptr) *paging = f.paging >= 0;
}

void SetErrorLocation(EngineContext* ctx, int32_t code, int32_t line) {
  // Set before the walk, so the code is recorded even when no frame can supply a location.
  ctx->errorCode = code;
  int32_t frame = ctx->currentFrame;
  // Frames of code blocks carry no line of their own: the location is their
  // caller's, up to a frame entered from the host. Links point strictly
  // down, so the walk ends.
  while (ValidFrame(ctx, frame)) {
    const int32_t* w = ctx->descBase + frame;
    // A line function of -2 (inline code) also ends the walk, since only -1 means no line
    // information. The link test guarantees progress: a link of 0 would loop for ever, and the
    // base frame's is -1.
    if (w[kFrameLineFunction] != -1 || w[kFrameCallerSegment] == 0 || w[kFrameLink] <= 0) break;
    frame -= w[kFrameLink];
  }
  // Reached with no current frame, or when a link led below the stack. The line is then the
  // caller's or -1, never one read from a frame.
  if (!ValidFrame(ctx, frame)) {
    ctx->errorFunction = -1;
    ctx->errorLine = line > 0 ? line : -1;
    return;
  }
  const int32_t* w = ctx->descBase + frame;
  ctx->errorFunction = w[kFrameLineFunction];
  ctx->errorLine = line > 0 ? line : w[kFrameLine];
}

void ClearErrorState(EngineContext* ctx) {
  ctx->errorCode = 0;
  ctx->errorLine = 0;
  // 0 is a valid function record index, so "no function" has to be -1; GetErrorLocationText would
  // look up a name for 0.
  ctx->errorFunction = -1;
  ctx->errorContextName[0] = '\0';
}

int32_t GetErrorLocationText(EngineContext* ctx, char* buffer, int32_t capacity, char* nameBuffer,
                             int32_t nameLimit) {
  if (buffer != nullptr && capacity > 0) {
    buffer[0] = '\0';
    if (ctx->errorFunction == -2) {
      // 8 is the length of "(inline)". A capacity of 5 gives n = 4 and the text "(inl"; a capacity
      // of 1 gives just the NUL.
      int32_t n = capacity - 1 < 8 ? capacity - 1 : 8;
      std::memcpy(buffer, "(inline)", static_cast<size_t>(n));
      buffer[n] = '\0';
    } else if (ctx->errorFunction >= 0) {
      int32_t position = 0;
      // A record that no longer exists names nothing.
      if (GetQualifiedFunctionName(ctx, ctx->errorFunction, buffer, capacity, &position) != 0) {
        buffer[0] = '\0';
      }
    }
  }
  if (nameBuffer != nullptr && nameLimit > 0) {
    int32_t n = 0;
    // Read as signed, bytes from 0x80 up are negative and fail the test along with control
    // characters and the space, so a name that starts with a non-ASCII byte comes back empty.
    if (static_cast<signed char>(ctx->errorContextName[0]) > ' ') {
      // A nameLimit of 10 allows 9 bytes and the NUL; one of 100 allows 32, so at most 33 bytes
      // are ever written.
      const int32_t limit = nameLimit - 1 < kShownContextName ? nameLimit - 1 : kShownContextName;
      while (n < limit && ctx->errorContextName[n] != '\0') {
        nameBuffer[n] = ctx->errorContextName[n];
        ++n;
      }
    }
    nameBuffer[n] = '\0';
  }
  return ctx->errorLine;
}

bool QueueHostCallback(ExtensionCallRecord record, PendingHandler handler, uintptr_t argument) {
  return QueueEntry(RecordContext(record), handler, argument);
}

bool QueueHostEvent(ExtensionCallRecord record, uintptr_t argument) {
  // The null handler is all that tells a saved call from a callback in the queue.
  return QueueEntry(RecordContext(record), nullptr, argument);
}

void GetExtensionCallRecord(EngineContext* ctx, ExtensionCallRecord* record) {
  record->contextGetter = ctx->contextGetter;
  record->queueCallback = QueueHostCallback;
  record->queueEvent = QueueHostEvent;
  // Must follow the same test as the getter stored above, because RecordContext casts this pointer
  // straight to a context when the getter is null.
  record->context = ctx->contextGetter != nullptr ? ctx->getterData : static_cast<void*>(ctx);
}

int GetExportedArgsSize(EngineContext* ctx, int32_t depth, int32_t n, int32_t* size) {
  if (int rc = CheckExportDepths(ctx, depth, n); rc != 0) return rc;
  int32_t cells = 0;
  if (int rc = GetValueSaveSize(ctx, depth, &cells); rc != 0) return rc;
  // Summed in 64 bits, so that many large values reach the size test below instead of overflowing.
  int64_t total = cells;
  for (int32_t d = 0; d < n; ++d) {
    if (int rc = GetValueSaveSize(ctx, d, &cells); rc != 0) return rc;
    total += cells;
  }
  // A function value of 5 cells with two arguments of 3 gives 11 cells and 352 bytes. The largest
  // total that passes is 67108863 cells; on failure *size is left as it was.
  if (total * 32 > INT32_MAX) return kObjTooLarge;
  *size = static_cast<int32_t>(total * 32);
  return kOk;
}

// The depths are checked before anything is written, but a save that fails later leaves the record
// filled and the buffer partly written, so the buffer is usable only after kOk.
int ExportArgsForExtension(EngineContext* ctx, int32_t depth, int32_t n,
                           ExtensionCallRecord* record, Cell* buffer) {
  if (int rc = CheckExportDepths(ctx, depth, n); rc != 0) return rc;
  if (record != nullptr) GetExtensionCallRecord(ctx, record);
  SetCellDouble(buffer, static_cast<double>(n));
  Cell* at = buffer + 1;
  int32_t cells = 0;
  // SaveValue does not report how much it wrote, so each value is measured first and the write
  // position moves on by that size.
  if (int rc = GetValueSaveSize(ctx, depth, &cells); rc != 0) return rc;
  if (int rc = SaveValue(ctx, depth, at); rc != 0) return rc;
  at += cells;
  // Deepest first, so the arguments lie in the order they were pushed. With a function value of 5
  // cells and two arguments of 3, the count is in cell 0, the function in 1 to 5, depth 1 in 6 to
  // 8 and depth 0 in 9 to 11.
  for (int32_t d = n - 1; d >= 0; --d) {
    if (int rc = GetValueSaveSize(ctx, d, &cells); rc != 0) return rc;
    if (int rc = SaveValue(ctx, d, at); rc != 0) return rc;
    at += cells;
  }
  return kOk;
}

}  // namespace qel
