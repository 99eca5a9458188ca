// A file of the test's own in memory behind the shell's file services, and
// an engine with the shell's file hooks over it: the reads and writes the
// system is asked for are counted, a pipe delivers a limited piece at each
// read and cannot seek.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/value/arg_check.h"
#include "engine/value/engine_context.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "host/shell_files.h"
#include "tests/support/test_engine.h"
#include "text/descriptors.h"
#include "text/stream_builtins.h"

namespace qel::test {

// One file: its bytes, the system's position in them, and the calls made.
struct MemoryFile {
  std::string bytes;
  int64_t position = 0;
  bool seekable = true;   // false: a pipe
  int64_t piece = 1 << 30;  // the most one read delivers (a pipe's 64 KB, a terminal's line)
  int reads = 0;
  int writes = 0;
};

inline MemoryFile& FileOf(void* data) { return *static_cast<MemoryFile*>(data); }

inline int32_t MemoryOpen(const char*, int32_t access, void* data) {
  MemoryFile& f = FileOf(data);
  f.position = 0;
  if (access == 2) f.bytes.clear();
  return 7;
}
inline int32_t MemoryRead(int32_t, uint8_t* buffer, int32_t capacity, void* data) {
  MemoryFile& f = FileOf(data);
  ++f.reads;
  const int64_t left = static_cast<int64_t>(f.bytes.size()) - f.position;
  const int64_t n = std::min<int64_t>({left, capacity, f.piece});
  std::memcpy(buffer, f.bytes.data() + f.position, static_cast<size_t>(n));
  f.position += n;
  return static_cast<int32_t>(n);
}
inline bool MemoryWrite(int32_t, const uint8_t* bytes, int32_t length, void* data) {
  MemoryFile& f = FileOf(data);
  ++f.writes;
  if (f.position > static_cast<int64_t>(f.bytes.size())) f.bytes.resize(f.position);
  f.bytes.replace(static_cast<size_t>(f.position), static_cast<size_t>(length),
                  reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  f.position += length;
  return true;
}
inline void MemoryClose(int32_t, void*) {}
inline int64_t MemorySeek(int32_t, int64_t offset, int32_t origin, void* data) {
  MemoryFile& f = FileOf(data);
  if (!f.seekable) return -1;
  const int64_t base =
      origin == 0 ? 0 : origin == 1 ? f.position : static_cast<int64_t>(f.bytes.size());
  if (base + offset < 0) return -1;
  f.position = base + offset;
  return f.position;
}

// An engine with fopen's table and the four file hooks over `services`,
// whose data is the file unless the test gives services of its own.
class ShellFileEngine {
 public:
  explicit ShellFileEngine(MemoryFile* file) {
    services.data = file;
    services.fileOpen = &MemoryOpen;
    services.fileRead = &MemoryRead;
    services.fileWrite = &MemoryWrite;
    services.fileClose = &MemoryClose;
    services.fileSeek = &MemorySeek;
  }

  // Registers the hooks; call once the services are as the test wants them.
  void Start() {
    ASSERT_EQ(engine_.status(), kOk);
    ctx = engine_.ctx();
    services.buffers = buffers_.get();
    ResetShellFileBuffers(services, -1);
    const auto selector = reinterpret_cast<uintptr_t>(&services);
    const auto hook = [selector](LibraryFunction function, const char* name, uint8_t first) {
      LibraryFunctionRecord r{};
      r.function = function;
      r.selector = selector;
      std::strncpy(r.name, name, sizeof r.name - 1);
      r.narginMin = first;
      return r;
    };
    records_[0] = hook(HookFunction(&ShellFileReadHook), kReadHookName, kReadKindBuffered);
    records_[1] = hook(HookFunction(&ShellFileWriteHook), kWriteHookName, kNewlineKindLf);
    records_[2] = hook(HookFunction(&ShellFileCloseHook), kCloseHookName, 0);
    records_[3] = hook(HookFunction(&ShellFileControlHook), kIoControlHookName, 0);
    ASSERT_EQ(CreateShellFileTable(ctx), kOk);
    ASSERT_EQ(RegisterLibraryTable(ctx, records_, true), kOk);
  }

  // fopen(name, mode) through the built-in: the descriptor.
  int32_t Fopen(const char* mode, const char* name = "file") {
    EXPECT_EQ(PushByteString(ctx, static_cast<int32_t>(std::strlen(name)), name), kOk);
    EXPECT_EQ(PushByteString(ctx, static_cast<int32_t>(std::strlen(mode)), mode), kOk);
    EXPECT_EQ(ShellFopen(ctx, 2, 1, reinterpret_cast<uintptr_t>(&services)), kOk);
    double fd = -1;
    EXPECT_EQ(GetRealScalarArg(ctx, 0, &fd), kOk);
    DropValues(ctx, 0, 1);
    return static_cast<int32_t>(fd);
  }
  // fgetl(fd) (selector 1) or fgets(fd) (0), with a maximum when one is
  // given, through the built-in: each unit below 256 as its byte, any
  // other as <N>; *rc gets the built-in's code.
  std::string ReadLine(int32_t fd, int32_t selector = 1, int32_t maximum = 0, int* rc = nullptr) {
    EXPECT_EQ(PushRealScalar(ctx, fd), kOk);
    if (maximum > 0) {
      EXPECT_EQ(PushRealScalar(ctx, maximum), kOk);
    }
    const int code = LineReadBuiltin(ctx, selector, maximum > 0 ? 2 : 1, 1);
    if (rc != nullptr) *rc = code;
    if (code != kOk) {
      DropValues(ctx, 0, maximum > 0 ? 2 : 1);
      return {};
    }
    int32_t count = 0;
    void* data = nullptr;
    EXPECT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, &count, nullptr, nullptr, &data), kOk);
    std::string line;
    const auto* units = static_cast<const uint16_t*>(data);
    for (int32_t i = 0; i < count; ++i) {
      line += units[i] < 256 ? std::string(1, static_cast<char>(units[i]))
                             : "<" + std::to_string(units[i]) + ">";
    }
    DropValues(ctx, 0, 1);
    return line;
  }
  std::string Fgetl(int32_t fd) { return ReadLine(fd); }
  // fread(fd, count) as bytes through the descriptor layer.
  std::string Read(int32_t fd, int32_t count, int* rc = nullptr) {
    std::string bytes(static_cast<size_t>(count), '\0');
    int32_t got = 0;
    const int code = FdRead(ctx, fd, reinterpret_cast<uint8_t*>(bytes.data()), count, false, &got);
    if (rc != nullptr) *rc = code;
    bytes.resize(static_cast<size_t>(got));
    return bytes;
  }
  bool AtEnd(int32_t fd) {
    bool end = false;
    EXPECT_EQ(FdIoControl(ctx, fd, kIoEndOfFile, 0, nullptr, &end), kOk);
    return end;
  }
  int32_t Tell(int32_t fd) {
    int32_t at = -1;
    EXPECT_EQ(FdIoControl(ctx, fd, kIoTell, 0, &at, nullptr), kOk);
    return at;
  }
  int Seek(int32_t fd, int32_t request, int32_t offset) {
    return FdIoControl(ctx, fd, request, offset, nullptr, nullptr);
  }

  EngineContext* ctx = nullptr;
  HostFileServices services;

 private:
  TestEngine engine_{1 << 22};
  std::unique_ptr<ShellFileBuffers> buffers_ = std::make_unique<ShellFileBuffers>();
  LibraryFunctionRecord records_[5] = {};
};

}  // namespace qel::test
