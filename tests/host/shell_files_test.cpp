// The shell's files over a file of the test's own in memory: how often the
// system is read, and what the engine sees of positions and ends with the
// read-ahead between them, on a file that seeks and on a pipe that cannot.
#include "host/shell_files.h"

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
#include "tests/support/test_engine.h"
#include "text/descriptors.h"
#include "text/stream_builtins.h"

namespace qel {
namespace {

// One file: its bytes, the system's position in them, and the reads asked.
struct MemoryFile {
  std::string bytes;
  int64_t position = 0;
  bool seekable = true;  // false: a pipe
  int reads = 0;
};

MemoryFile& FileOf(void* data) { return *static_cast<MemoryFile*>(data); }

int32_t Open(const char*, int32_t, void* data) {
  FileOf(data).position = 0;
  return 7;
}
int32_t Read(int32_t, uint8_t* buffer, int32_t capacity, void* data) {
  MemoryFile& f = FileOf(data);
  ++f.reads;
  const int64_t left = static_cast<int64_t>(f.bytes.size()) - f.position;
  const int32_t n = static_cast<int32_t>(left < capacity ? left : capacity);
  std::memcpy(buffer, f.bytes.data() + f.position, static_cast<size_t>(n));
  f.position += n;
  return n;
}
bool WriteBytes(int32_t, const uint8_t* bytes, int32_t length, void* data) {
  MemoryFile& f = FileOf(data);
  f.bytes.replace(static_cast<size_t>(f.position), static_cast<size_t>(length),
                  reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  f.position += length;
  return true;
}
void Close(int32_t, void*) {}
int64_t Seek(int32_t, int64_t offset, int32_t origin, void* data) {
  MemoryFile& f = FileOf(data);
  if (!f.seekable) return -1;
  const int64_t base = origin == 0 ? 0 : origin == 1 ? f.position : static_cast<int64_t>(f.bytes.size());
  if (base + offset < 0) return -1;
  f.position = base + offset;
  return f.position;
}

class ShellFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine.status(), kOk);
    ctx = engine.ctx();
    services.data = &file;
    services.fileOpen = &Open;
    services.fileRead = &Read;
    services.fileWrite = &WriteBytes;
    services.fileClose = &Close;
    services.fileSeek = &Seek;
    ResetShellFileBuffers(buffers.get(), -1);
    services.buffers = buffers.get();
    const auto selector = reinterpret_cast<uintptr_t>(&services);
    const auto hook = [selector](LibraryFunction function, const char* name, uint8_t first) {
      LibraryFunctionRecord r{};
      r.function = function;
      r.selector = selector;
      std::strncpy(r.name, name, sizeof r.name - 1);
      r.narginMin = first;
      return r;
    };
    records[0] = hook(HookFunction(&ShellFileReadHook), kReadHookName, kReadKindBuffered);
    records[1] = hook(HookFunction(&ShellFileWriteHook), kWriteHookName, kNewlineKindLf);
    records[2] = hook(HookFunction(&ShellFileCloseHook), kCloseHookName, 0);
    records[3] = hook(HookFunction(&ShellFileControlHook), kIoControlHookName, 0);
    ASSERT_EQ(CreateShellFileTable(ctx), kOk);
    ASSERT_EQ(RegisterLibraryTable(ctx, records, true), kOk);
  }

  // fopen(name, mode) through the built-in: the descriptor.
  int32_t Fopen(const char* mode) {
    EXPECT_EQ(PushByteString(ctx, 4, "file"), kOk);
    EXPECT_EQ(PushByteString(ctx, static_cast<int32_t>(std::strlen(mode)), mode), kOk);
    EXPECT_EQ(ShellFopen(ctx, 2, 1, reinterpret_cast<uintptr_t>(&services)), kOk);
    double fd = -1;
    EXPECT_EQ(GetRealScalarArg(ctx, 0, &fd), kOk);
    DropValues(ctx, 0, 1);
    return static_cast<int32_t>(fd);
  }
  // fgetl(fd) through the built-in.
  std::string Fgetl(int32_t fd) {
    EXPECT_EQ(PushRealScalar(ctx, fd), kOk);
    EXPECT_EQ(LineReadBuiltin(ctx, 1, 1, 1), kOk);
    int32_t count = 0;
    void* data = nullptr;
    EXPECT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, &count, nullptr, nullptr, &data), kOk);
    std::string line;
    for (int32_t i = 0; i < count; ++i) line += static_cast<char>(static_cast<uint16_t*>(data)[i]);
    DropValues(ctx, 0, 1);
    return line;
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

  test::TestEngine engine{1 << 22};
  EngineContext* ctx = nullptr;
  MemoryFile file;
  HostFileServices services;
  std::unique_ptr<ShellFileBuffers> buffers = std::make_unique<ShellFileBuffers>();
  LibraryFunctionRecord records[5] = {};
};

// Line reads asked the system for one byte at a time: a 27.5 MB file of a
// million lines took 264,447 reads per 264 KB and a minute in all.
TEST_F(ShellFilesTest, LineReadsAskTheSystemForAPieceNotAByte) {
  for (int i = 0; i < 20000; ++i) file.bytes += "line " + std::to_string(i) + ",1.5\n";
  const int32_t fd = Fopen("r");
  int32_t lines = 0;
  while (!AtEnd(fd)) {
    const std::string line = Fgetl(fd);
    ASSERT_EQ(line, "line " + std::to_string(lines) + ",1.5");
    ++lines;
  }
  EXPECT_EQ(lines, 20000);
  EXPECT_EQ(Tell(fd), static_cast<int32_t>(file.bytes.size()));
  // The bytes in pieces of the read-ahead, and the read that finds the end.
  const int expected = static_cast<int>(file.bytes.size() / kShellFileBufferBytes) + 2;
  EXPECT_LE(file.reads, expected);
}

// On a pipe no seek works: a step back within the read-ahead (a character a
// line read's maximum would cut) is taken in the buffer, and the end is
// told by a read.
TEST_F(ShellFilesTest, StepsBackWithinTheReadAheadNeedNoSeek) {
  file.seekable = false;
  file.bytes = "ab\ncd\n";
  const int32_t fd = Fopen("r");
  EXPECT_EQ(Fgetl(fd), "ab");
  EXPECT_EQ(FdIoControl(ctx, fd, kIoSeekCurrent, -2, nullptr, nullptr), kOk);
  EXPECT_EQ(Fgetl(fd), "b");
  EXPECT_FALSE(AtEnd(fd));
  EXPECT_EQ(Fgetl(fd), "cd");
  EXPECT_TRUE(AtEnd(fd));
  // Further back than the buffer holds needs the system, which refuses.
  EXPECT_EQ(FdIoControl(ctx, fd, kIoSeekCurrent, -100, nullptr, nullptr), kIoErr);
}

// A write after a read goes where the engine's position is, and a seek from
// the start or the end drops what was read ahead.
TEST_F(ShellFilesTest, WritesAndSeeksSeeTheEnginesPosition) {
  file.bytes = "one\ntwo\nthree\n";
  const int32_t fd = Fopen("a");
  ASSERT_EQ(FdIoControl(ctx, fd, kIoSeekStart, 0, nullptr, nullptr), kOk);
  EXPECT_EQ(Fgetl(fd), "one");
  EXPECT_EQ(Tell(fd), 4);
  ASSERT_EQ(FdWrite(ctx, fd, "TWO", 3), kOk);
  EXPECT_EQ(file.bytes, "one\nTWO\nthree\n");
  EXPECT_EQ(Tell(fd), 7);
  EXPECT_EQ(Fgetl(fd), "");
  EXPECT_EQ(Fgetl(fd), "three");
  EXPECT_TRUE(AtEnd(fd));
  ASSERT_EQ(FdIoControl(ctx, fd, kIoSeekEnd, -6, nullptr, nullptr), kOk);
  EXPECT_EQ(Fgetl(fd), "three");
}

}  // namespace
}  // namespace qel
