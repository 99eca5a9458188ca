// Embedded files: text and base64 streams read through the runtime's
// hooks, their line ends, seeking, the 32 slots, and slots whose instance
// is gone.
#include "runtime/embedded_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "engine/interp/calls.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/zv_loading.h"
#include "tests/runtime/runtime_test_host.h"
#include "text/descriptors.h"

namespace qel {
namespace {

constexpr char kApp[] =
    "variable a = 1\n"
    "embeddedfile \"lines.txt\" {@\na\r\nb\rc\n@}\n"
    "embeddedfile \"hi.b64\" {@\naG\nk=\n@}\n"
    "embeddedfile \"hello.b64\" {@\naGVsbG8=\n@}\n";

class EmbeddedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_.Create(), 0);
    text_ = kApp;
    bool made = false;
    ASSERT_EQ(LoadApplicationText(handle(), {.name = "e.zv", .sourceName = "e.zv",
                                  .text = text_.data(),
                                  .length = static_cast<int32_t>(text_.size()),
                                  .keepText = false}, &instance_, &made, nullptr),
              0)
        << host_.err;
    ASSERT_EQ(RunInitHandlers(handle(), instance_), 0);
  }
  RuntimeHeader* rt() { return host_.rt(); }
  RuntimeHeader** handle() { return &host_.runtime; }
  EngineContext* ctx() { return RuntimeEngine(rt()); }

  // efopen as QEL code of the instance calls it: the descriptor, or the
  // negated error.
  int32_t Open(const char* name, const char* mode = nullptr) {
    rt()->libraryCallContext.instance = instance_;
    EXPECT_EQ(PushUtf8Text(ctx(), -1, name), 0);
    int32_t nin = 1;
    if (mode != nullptr) {
      EXPECT_EQ(PushUtf8Text(ctx(), -1, mode), 0);
      nin = 2;
    }
    int rc = CallLibraryFunctionByPointer(ctx(), &EfopenBuiltin, nin, 1);
    if (rc != 0) {
      DropValues(ctx(), 0, nin);
      return -rc;
    }
    double fd = 0;
    EXPECT_EQ(GetRealScalarArg(ctx(), 0, &fd), 0);
    DropValues(ctx(), 0, 1);
    return static_cast<int32_t>(fd);
  }
  // One read of up to `capacity` bytes; "<code>" for an error.
  std::string Read(int32_t fd, int32_t capacity) {
    uint8_t buffer[64];
    int32_t count = 0;
    int rc = FdRead(ctx(), fd, buffer, capacity, false, &count);
    if (rc != 0) return "<" + std::to_string(rc) + ">";
    return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(count));
  }
  int32_t Control(int32_t fd, int32_t request, int32_t value, int* rc = nullptr) {
    int32_t out = -1;
    bool flag = false;
    int r = FdIoControl(ctx(), fd, request, value, &out, &flag);
    if (rc != nullptr) *rc = r;
    else EXPECT_EQ(r, 0);
    return request == kIoEndOfFile ? (flag ? 1 : 0) : out;
  }

  testing::TestRuntimeHost host_{4 << 20, 64 << 20};
  std::string text_;
  int32_t instance_ = -1;
};

TEST_F(EmbeddedFilesTest, TextLineEnds) {
  const int32_t fd = Open("lines.txt");
  ASSERT_GT(fd, 0);
  EXPECT_EQ(Read(fd, 64), "a\nb\nc\n");
  EXPECT_EQ(Read(fd, 64), "<305>");
  // A CR ending one read and the LF starting the next gave two line ends
  // (an application saved with CR LF line ends read an empty line after
  // each line of its files): the pair is one line end, the position past
  // it, and a step back over it lands before the line.
  EXPECT_EQ(Control(fd, kIoSeekStart, 0), -1);
  EXPECT_EQ(Read(fd, 2), "a\n");
  EXPECT_EQ(Control(fd, kIoTell, 0), 3);
  EXPECT_EQ(Read(fd, 2), "b\n");
  EXPECT_EQ(Control(fd, kIoTell, 0), 5);
  EXPECT_EQ(Control(fd, kIoSeekCurrent, -4), -1);
  EXPECT_EQ(Read(fd, 3), "a\nb");
  // A byte a read, as a line read takes them.
  ASSERT_EQ(Control(fd, kIoSeekStart, 0), -1);
  std::string bytes;
  for (std::string c = Read(fd, 1); c != "<305>"; c = Read(fd, 1)) bytes += c;
  EXPECT_EQ(bytes, "a\nb\nc\n");
  EXPECT_EQ(FdClose(ctx(), fd), 0);
  EXPECT_EQ(Read(fd, 8), "<301>");
}

TEST_F(EmbeddedFilesTest, Base64Streams) {
  const int32_t hi = Open("hi.b64", "base64");
  ASSERT_GT(hi, 0);
  EXPECT_EQ(Read(hi, 64), "hi");  // the line break inside is skipped
  EXPECT_EQ(Read(hi, 64), "<305>");
  const int32_t hello = Open("hello.b64", "base64");
  EXPECT_EQ(Read(hello, 1), "h");
  Control(hello, kIoSeekStart, 2);
  EXPECT_EQ(Read(hello, 1), "l");
  EXPECT_EQ(Control(hello, kIoTell, 0), 3);
  EXPECT_EQ(Read(hello, 1), "l");
  // Backwards from the current byte: the stream starts over.
  Control(hello, kIoSeekCurrent, -3);
  EXPECT_EQ(Read(hello, 64), "ello");
  Control(hello, kIoSeekEnd, -2);
  EXPECT_EQ(Read(hello, 64), "lo");
  Control(hello, kIoSeekStart, 99);
  EXPECT_EQ(Read(hello, 64), "<305>");
  int rc = 0;
  Control(hello, 6, 0, &rc);
  EXPECT_EQ(rc, kIllegal);
  Control(hello, kIoBytesAvailable, 0, &rc);
  EXPECT_EQ(rc, 1000);
}

TEST_F(EmbeddedFilesTest, OpeningErrors) {
  EXPECT_EQ(Open("lines.txt", "binary"), -kUnknownOpt);
  EXPECT_EQ(Open("nothing"), -kFileNotFound);
  EXPECT_EQ(Open("lines"), -kFileNotFound);
  std::vector<int32_t> fds;
  for (int i = 0; i < kEmbeddedFileSlots; ++i) fds.push_back(Open("lines.txt"));
  EXPECT_EQ(fds.back() - fds.front(), kEmbeddedFileSlots - 1);
  EXPECT_EQ(Open("lines.txt"), -kTooManyOpenFiles);
  EXPECT_EQ(FdClose(ctx(), -1), 0);
  EXPECT_EQ(Open("lines.txt"), fds.front()) << "the base stays";
  // Read-only, open or not.
  EXPECT_EQ(FdWrite(ctx(), fds.front(), "x", 1), kIoErr);
  EXPECT_EQ(FdWrite(ctx(), fds.back(), "x", 1), kIoErr);
  rt()->libraryCallContext.instance = 77;
  EXPECT_EQ(CallLibraryFunctionByPointer(ctx(), &EfopenBuiltin, 0, 1), kBadContext);
}

TEST_F(EmbeddedFilesTest, SeeksSaturate) {
  const int32_t fd = Open("lines.txt");
  Control(fd, kIoSeekStart, INT32_MAX);
  Control(fd, kIoSeekCurrent, INT32_MAX);
  EXPECT_EQ(Control(fd, kIoTell, 0), INT32_MAX);
  EXPECT_EQ(Control(fd, kIoEndOfFile, 0), 1);
  Control(fd, kIoSeekEnd, INT32_MIN);
  EXPECT_EQ(Control(fd, kIoTell, 0), 0);
  EXPECT_EQ(Read(fd, 1), "a");
}

TEST_F(EmbeddedFilesTest, SlotOfAClosedInstanceFailsToRead) {
  const int32_t fd = Open("lines.txt");
  ASSERT_GT(fd, 0);
  ASSERT_EQ(CloseInstance(handle(), instance_), 0);
  EXPECT_EQ(Read(fd, 8), "<" + std::to_string(kErrNonexistentInstance) + ">");
  EXPECT_EQ(FdClose(ctx(), fd), 0) << "the slot itself stays open until closed";
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Loads the application text into the host and runs its init handlers.
void LoadAndInit(testing::TestRuntimeHost& host, const std::string& text, int32_t* instance) {
  ASSERT_EQ(LoadApplicationText(&host.runtime, {.name = "e.zv", .sourceName = "e.zv",
                                .text = text.data(), .length = static_cast<int32_t>(text.size()),
                                .keepText = false}, instance, nullptr, nullptr),
            0)
      << host.err;
  ASSERT_EQ(RunInitHandlers(&host.runtime, *instance), 0) << host.err;
}

// Pushes the stored value of the application's variable `name`.
void PushNamedVariable(testing::TestRuntimeHost& host, int32_t instance, const char* name) {
  int32_t id = 0;
  ASSERT_EQ(FindNameTableId(RuntimeNames(host.rt()), name, -1, &id), 0);
  ASSERT_EQ(PushStoredVariable(host.rt(), instance, 0, id), 0);
}

// QEL code of the application reads its file with the engine's stream
// functions.
TEST(EmbeddedFilesQelTest, HandlersReadLines) {
  testing::TestRuntimeHost host(4 << 20, 64 << 20);
  ASSERT_EQ(host.Create(), 0);
  const std::string text = std::string(kApp) +
                           "variable first = fgetl(efopen('lines.txt'))\n"
                           "variable hi = char(fread(efopen('hi.b64', 'base64'), 9)')\n";
  int32_t instance = -1;
  ASSERT_NO_FATAL_FAILURE(LoadAndInit(host, text, &instance));
  EngineContext* ctx = RuntimeEngine(host.rt());
  for (const auto& [name, expect] : {std::pair{"first", "a"}, std::pair{"hi", "hi"}}) {
    ASSERT_NO_FATAL_FAILURE(PushNamedVariable(host, instance, name));
    char buffer[16];
    int32_t n = 0;
    EXPECT_EQ(GetStringArgToBuffer(ctx, 0, buffer, sizeof buffer, &n), 0) << name;
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), expect);
    DropValues(ctx, 0, 1);
  }
}

// Reads of a large embedded file at start-up, in a block that grows under
// them: the bytes were taken from the file before the result found its
// room, and the read run again after the growth went on from the moved
// position (the count 0, the tail of the file, or a line cut in two).
TEST(EmbeddedFilesQelTest, ReadThatGrowsTheBlockLostTheBytesItHadTaken) {
  testing::TestRuntimeHost host(4 << 20, 256 << 20);
  ASSERT_EQ(host.Create(), 0);
  const std::string line(3000000, 'q');
  const std::string text = "variable b = 0\nvariable c = 0\n"
                           "variable n = numel(fread(efopen('big.txt')))\n"
                           "variable t = numel(fread(efopen('big.txt'), Inf, '*char'))\n"
                           "variable d = size(fread(efopen('big.txt'), Inf, 'double'), 1)\n"
                           "variable g = numel(fgetl(efopen('big.txt')))\n"
                           "init (b, c) = fread(efopen('big.txt'))\n"
                           "embeddedfile \"big.txt\" {@\n" + line + "\n@}\n";
  int32_t instance = -1;
  ASSERT_NO_FATAL_FAILURE(LoadAndInit(host, text, &instance));
  EngineContext* ctx = RuntimeEngine(host.rt());
  const double bytes = static_cast<double>(line.size() + 1);
  for (const auto& [name, expect] : {std::pair{"n", bytes}, std::pair{"t", bytes},
                                     std::pair{"d", std::floor(bytes / 8)},
                                     std::pair{"g", bytes - 1}, std::pair{"c", bytes}}) {
    ASSERT_NO_FATAL_FAILURE(PushNamedVariable(host, instance, name));
    double value = -1;
    EXPECT_EQ(GetRealScalarArg(ctx, 0, &value), 0) << name;
    EXPECT_EQ(value, expect) << name;
    DropValues(ctx, 0, 1);
  }
}

}  // namespace
}  // namespace qel
