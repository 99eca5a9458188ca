// The descriptor layer: hook chains, redirection of descriptors 1 and 2, the
// memory output buffer and descriptor numbering.
#include "text/descriptors.h"

#include <climits>
#include <cstring>

#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/number_format.h"
#include "engine/value/text_util.h"

namespace qel {
namespace {

// FdWriteNumber formats into a buffer of this size: a sign, a digit, the
// point, the display precision's decimals (15 for "format long") and an
// exponent fit many times over; a larger precision set by a host is cut by
// the formatter, never written past the buffer.
inline constexpr int32_t kNumberBufferSize = 78;

template <typename Hook>
Hook AsHook(LibraryFunction function) {
  return reinterpret_cast<Hook>(reinterpret_cast<void (*)()>(function));
}

// The next record of a hook's name after `previous` (null: the first) whose
// function is set.
const LibraryFunctionRecord* NextHook(EngineContext* ctx, const char* name,
                                      const LibraryFunctionRecord* previous) {
  const LibraryFunctionRecord* record = previous;
  do {
    record = FindLibraryFunctionRecord(ctx, name, record, 0, nullptr);
  } while (record != nullptr && record->function == nullptr);
  return record;
}

bool IsStandardOutput(int32_t fd) { return fd == kStdoutFd || fd == kStderrFd; }

int32_t TargetOf(const EngineContext* ctx, int32_t fd) {
  return fd == kStdoutFd ? ctx->fdTable.targetOf1 : ctx->fdTable.targetOf2;
}
bool CopiesTo(const EngineContext* ctx, int32_t fd) {
  return (fd == kStdoutFd ? ctx->fdTable.copyFlag1 : ctx->fdTable.copyFlag2) != 0;
}

// What an output operation asks of each "+write" or "+iocbuffering" hook.
enum class OutputKind { kBytes, kNewline, kBuffering };
struct OutputRequest {
  OutputKind kind;
  const uint8_t* bytes;  // kBytes
  int32_t length;        // kBytes
  uint8_t mode;          // kBuffering
};

// The newline bytes a "+write" record sends, by its first count byte.
int32_t HookNewline(const LibraryFunctionRecord* record, uint8_t bytes[2]) {
  if (record->narginMin == kNewlineKindLf) {
    bytes[0] = '\n';
    return 1;
  }
  if (record->narginMin == kNewlineKindCrLf) {
    bytes[0] = '\r';
    bytes[1] = '\n';
    return 2;
  }
  bytes[0] = '\r';
  return 1;
}

// The hook chain of one output operation on one descriptor: each record in
// lookup order until one answers other than 301; 301 when none does.
[[nodiscard]] int RunOutputChain(EngineContext* ctx, int32_t fd, const OutputRequest& request) {
  const char* name = request.kind == OutputKind::kBuffering ? kBufferingHookName : kWriteHookName;
  for (const LibraryFunctionRecord* record = NextHook(ctx, name, nullptr); record != nullptr;
       record = NextHook(ctx, name, record)) {
    const uintptr_t userData = RecordSelector(ctx, record);
    int rc = kBadFileID;
    switch (request.kind) {
      case OutputKind::kBytes:
        rc = AsHook<WriteHook>(record->function)(ctx, fd, request.bytes, request.length, userData);
        break;
      case OutputKind::kNewline: {
        uint8_t newline[2];
        const int32_t length = HookNewline(record, newline);
        rc = AsHook<WriteHook>(record->function)(ctx, fd, newline, length, userData);
        break;
      }
      case OutputKind::kBuffering:
        rc = AsHook<BufferingHook>(record->function)(ctx, fd, request.mode, userData);
        break;
    }
    if (rc != kBadFileID) return rc;
  }
  return kBadFileID;
}

// Redirection step 1: descriptor 1 or 2 sent elsewhere without copy writes
// only to its target (once: the target's own redirection is not followed).
int32_t RedirectedFd(const EngineContext* ctx, int32_t fd) {
  if (IsStandardOutput(fd) && TargetOf(ctx, fd) != fd && !CopiesTo(ctx, fd)) {
    return TargetOf(ctx, fd);
  }
  return fd;
}

// Redirection steps 2 and 3 from an already mapped descriptor: the chain on
// fd, then, for a copying 1 or 2, the chain on its target, unless the target
// copies too (so a copy never loops).
[[nodiscard]] int RunRedirectedOutput(EngineContext* ctx, int32_t fd,
                                      const OutputRequest& request) {
  for (;;) {
    const int rc = RunOutputChain(ctx, fd, request);
    if (rc != kOk && rc != kBadFileID) return rc;
    if (!IsStandardOutput(fd) || !CopiesTo(ctx, fd)) return rc;
    const int32_t target = TargetOf(ctx, fd);
    if (target == fd || (IsStandardOutput(target) && CopiesTo(ctx, target))) return rc;
    fd = target;
  }
}

// Appends to the memory output buffer; dropped without one.
[[nodiscard]] int AppendToMemoryOutput(EngineContext* ctx, const uint8_t* bytes, int32_t length) {
  MemoryOutputBuffer& buffer = ctx->memoryOutput;
  if (buffer.data == nullptr || buffer.used == nullptr) return kOk;
  if (int64_t{*buffer.used} + length > buffer.capacity) return kDataOverflow;
  if (length > 0) std::memcpy(buffer.data + *buffer.used, bytes, static_cast<size_t>(length));
  *buffer.used += length;
  return kOk;
}

// FdWrite and FdWriteNewline past descriptor 6.
[[nodiscard]] int WriteThroughHooks(EngineContext* ctx, int32_t fd, const OutputRequest& request) {
  fd = RedirectedFd(ctx, fd);
  if (NextHook(ctx, kWriteHookName, nullptr) == nullptr) {
    return fd == kStdoutFd || fd == kStderrFd || fd == kPromptFd ? kOk : kBadFileID;
  }
  return RunRedirectedOutput(ctx, fd, request);
}

// Line read over a byte-stream hook: one byte at a time up to a line end.
[[nodiscard]] int ReadLineByBytes(EngineContext* ctx, const LibraryFunctionRecord* record,
                                  int32_t fd, uint8_t* buffer, int32_t capacity, int32_t* count) {
  const ReadHook hook = AsHook<ReadHook>(record->function);
  const uintptr_t userData = RecordSelector(ctx, record);
  *count = 0;
  while (*count < capacity) {
    int32_t got = 0;
    const int rc = hook(ctx, fd, buffer + *count, 1, &got, userData);
    if (rc == kBadFileID) return kBadFileID;
    if (rc == kEof && *count > 0) return kOk;  // the last line has no line end
    if (rc != kOk) return rc;
    if (got <= 0) return kYield;
    const uint8_t byte = buffer[*count];
    ++*count;
    if (byte == '\n' || byte == '\r') {
      buffer[*count - 1] = '\n';
      return kOk;
    }
  }
  return kOk;  // the buffer is full; the next call reads the rest of the line
}

}  // namespace

int FdWrite(EngineContext* ctx, int32_t fd, const void* bytes, int32_t length) {
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  if (length < 0) length = bytes != nullptr ? TextLength(static_cast<const char*>(bytes)) : 0;
  if (fd == kMemoryOutputFd) return AppendToMemoryOutput(ctx, data, length);
  return WriteThroughHooks(ctx, fd, OutputRequest{OutputKind::kBytes, data, length, 0});
}

int FdWriteNumber(EngineContext* ctx, int32_t fd, double value) {
  char text[kNumberBufferSize];
  int32_t length = 0;
  FormatDouble(text, &length, value,
               {.precision = ctx->displayFormat.precision, .leftJustify = true}, kNumberBufferSize);
  return FdWrite(ctx, fd, text, length);
}

int FdWriteNewline(EngineContext* ctx, int32_t fd) {
  if (fd == kMemoryOutputFd) {
    const uint8_t lineFeed = '\n';
    return AppendToMemoryOutput(ctx, &lineFeed, 1);
  }
  return WriteThroughHooks(ctx, fd, OutputRequest{OutputKind::kNewline, nullptr, 0, 0});
}

int FdRead(EngineContext* ctx, int32_t fd, uint8_t* buffer, int32_t capacity, bool lineMode,
           int32_t* count) {
  *count = 0;
  if (capacity < 0) capacity = 0;
  for (const LibraryFunctionRecord* record = NextHook(ctx, kReadHookName, nullptr);
       record != nullptr; record = NextHook(ctx, kReadHookName, record)) {
    int rc = kBadFileID;
    if (lineMode && record->narginMin == kReadKindBytes) {
      rc = ReadLineByBytes(ctx, record, fd, buffer, capacity, count);
    } else {
      *count = 0;
      // A buffered stream reads the line itself, asked by a negative room;
      // a room of 0 asks for nothing, as any read of 0 bytes.
      const bool asLine = lineMode && record->narginMin == kReadKindBuffered;
      rc = AsHook<ReadHook>(record->function)(ctx, fd, buffer, asLine ? -capacity : capacity,
                                              count, RecordSelector(ctx, record));
      // A hook's count beyond what was asked is not believed.
      if (*count < 0) *count = 0;
      if (*count > capacity) *count = capacity;
    }
    if (rc != kBadFileID) return rc;
    *count = 0;
  }
  return fd == kStdinFd ? kEof : kBadFileID;
}

int FdClose(EngineContext* ctx, int32_t fd) {
  int rc = kBadFileID;
  for (const LibraryFunctionRecord* record = NextHook(ctx, kCloseHookName, nullptr);
       record != nullptr; record = NextHook(ctx, kCloseHookName, record)) {
    rc = AsHook<CloseHook>(record->function)(ctx, fd, RecordSelector(ctx, record));
    if (fd == -1) {
      // Every provider is asked to close what it owns.
      if (rc != kOk && rc != kBadFileID) return rc;
      continue;
    }
    if (rc != kBadFileID) return rc;
  }
  return rc;
}

int FdIoControl(EngineContext* ctx, int32_t fd, int32_t request, int32_t value, int32_t* outValue,
                bool* outFlag) {
  for (const LibraryFunctionRecord* record = NextHook(ctx, kIoControlHookName, nullptr);
       record != nullptr; record = NextHook(ctx, kIoControlHookName, record)) {
    int32_t word = value;
    const int rc =
        AsHook<IoControlHook>(record->function)(ctx, fd, request, &word, RecordSelector(ctx, record));
    if (rc == kBadFileID) continue;
    if ((request == kIoTell || request == kIoBytesAvailable) && outValue != nullptr) {
      *outValue = word;
    }
    if (request == kIoEndOfFile && outFlag != nullptr) *outFlag = word != 0;
    return rc;
  }
  return kBadFileID;
}

int FdSetBuffering(EngineContext* ctx, int32_t fd, uint8_t mode) {
  if (fd == kMemoryOutputFd) return kOk;
  return RunRedirectedOutput(ctx, RedirectedFd(ctx, fd),
                             OutputRequest{OutputKind::kBuffering, nullptr, 0, mode});
}

int SetFdRedirection(EngineContext* ctx, int32_t fd, int32_t target, bool copy) {
  if (fd == kStdoutFd) {
    ctx->fdTable.targetOf1 = target;
    ctx->fdTable.copyFlag1 = copy ? 1 : 0;
    return kOk;
  }
  if (fd == kStderrFd) {
    ctx->fdTable.targetOf2 = target;
    ctx->fdTable.copyFlag2 = copy ? 1 : 0;
    return kOk;
  }
  return kBadFileID;
}

void SetMemoryOutputBuffer(EngineContext* ctx, uint8_t* data, int32_t capacity, int32_t* used) {
  ctx->memoryOutput = MemoryOutputBuffer{data, data != nullptr ? capacity : 0,
                                         data != nullptr ? used : nullptr};
}

int32_t AllocateFd(EngineContext* ctx, int32_t count) {
  const int32_t first = ctx->fdTable.nextFd;
  const int64_t next = int64_t{first} + (count > 0 ? count : 0);
  ctx->fdTable.nextFd = next > INT32_MAX ? INT32_MAX : static_cast<int32_t>(next);
  return first;
}

int ProbeFdWritable(EngineContext* ctx, int32_t fd) {
  if (IsStandardOutput(fd)) fd = TargetOf(ctx, fd);
  if (fd >= 0 && fd < kFirstProbedFd) return kOk;
  for (const LibraryFunctionRecord* record = NextHook(ctx, kWriteHookName, nullptr);
       record != nullptr; record = NextHook(ctx, kWriteHookName, record)) {
    const uint8_t nothing = 0;
    const int rc =
        AsHook<WriteHook>(record->function)(ctx, fd, &nothing, 0, RecordSelector(ctx, record));
    if (rc != kBadFileID) return rc;
  }
  return kBadFileID;
}

int32_t GetConsoleNewline(EngineContext* ctx, char bytes[2]) {
  for (const LibraryFunctionRecord* record = NextHook(ctx, kWriteHookName, nullptr);
       record != nullptr; record = NextHook(ctx, kWriteHookName, record)) {
    const uint8_t nothing = 0;
    const int rc = AsHook<WriteHook>(record->function)(ctx, kStdoutFd, &nothing, 0,
                                                       RecordSelector(ctx, record));
    if (rc != kOk) continue;
    uint8_t newline[2];
    const int32_t length = HookNewline(record, newline);
    std::memcpy(bytes, newline, static_cast<size_t>(length));
    return length;
  }
  bytes[0] = '\n';
  return 1;
}

}  // namespace qel
