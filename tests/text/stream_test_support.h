// Test stream providers: "+write", "+iocbuffering" and "+read" hooks that
// record what reaches them, and the memory output buffer as a string.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/value/engine_context.h"
#include "engine/value/library_registry.h"
#include "text/descriptors.h"

namespace qel::test {

// One provider: owns descriptor `fd` and appends to `log` (shared by several
// providers to see the order of writes) as "name:text".
struct StreamSink {
  StreamSink(const char* sinkName, int32_t sinkFd, std::string* sharedLog = nullptr)
      : name(sinkName), fd(sinkFd), log(sharedLog) {}
  const char* name;
  int32_t fd;
  std::string* log;
  std::string text;       // what was written to this provider
  std::string buffering;  // "h" per hold, "r" per release
  int probes = 0;         // empty writes
};

inline int SinkWrite(EngineContext*, int32_t fd, const uint8_t* bytes, int32_t length,
                     uintptr_t userData) {
  StreamSink* sink = reinterpret_cast<StreamSink*>(userData);
  if (fd != sink->fd) return 301;
  if (length == 0) ++sink->probes;
  const std::string piece(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  sink->text += piece;
  if (sink->log != nullptr && length > 0) *sink->log += std::string(sink->name) + ":" + piece + "|";
  return 0;
}

inline int SinkBuffering(EngineContext*, int32_t fd, int32_t mode, uintptr_t userData) {
  StreamSink* sink = reinterpret_cast<StreamSink*>(userData);
  if (fd != sink->fd) return 301;
  sink->buffering += mode == 1 ? "h" : "r";
  return 0;
}

inline LibraryFunctionRecord HookRecord(LibraryFunction function, uintptr_t selector,
                                        const char* name, uint8_t countByte) {
  LibraryFunctionRecord record{};
  record.function = function;
  record.selector = selector;
  std::strncpy(record.name, name, sizeof(record.name) - 1);
  record.narginMin = countByte;
  return record;
}

// A table of hooks, registered in front when Register is called.
struct HookTable {
  std::vector<LibraryFunctionRecord> records;

  void AddSink(StreamSink* sink, uint8_t newlineKind = kNewlineKindLf) {
    records.push_back(HookRecord(HookFunction(&SinkWrite), reinterpret_cast<uintptr_t>(sink),
                                 kWriteHookName, newlineKind));
    records.push_back(HookRecord(HookFunction(&SinkBuffering), reinterpret_cast<uintptr_t>(sink),
                                 kBufferingHookName, 0));
  }
  [[nodiscard]] int Register(EngineContext* ctx) {
    records.push_back(LibraryFunctionRecord{});  // the empty name ends the table
    return RegisterLibraryTable(ctx, records.data(), true);
  }
};

// The memory output buffer behind descriptor 6, read back as a string.
struct MemoryOutput {
  explicit MemoryOutput(EngineContext* ctx, int32_t capacity = 1 << 16)
      : ctx_(ctx), bytes_(static_cast<size_t>(capacity)) {
    SetMemoryOutputBuffer(ctx, bytes_.data(), capacity, &used_);
  }
  ~MemoryOutput() { SetMemoryOutputBuffer(ctx_, nullptr, 0, nullptr); }
  std::string Text() const {
    return std::string(reinterpret_cast<const char*>(bytes_.data()), static_cast<size_t>(used_));
  }
  void Clear() { used_ = 0; }

 private:
  EngineContext* ctx_;
  std::vector<uint8_t> bytes_;
  int32_t used_ = 0;
};

}  // namespace qel::test
