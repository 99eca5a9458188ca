// The descriptor layer: hook chains, redirection, the memory buffer.
#include "text/descriptors.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "tests/support/test_engine.h"
#include "tests/text/stream_test_support.h"

namespace qel {
namespace {

using test::HookRecord;
using test::HookTable;
using test::MemoryOutput;
using test::StreamSink;
using test::TestEngine;

// Drives the descriptor functions against small fake providers and checks the result codes, the
// bytes that arrive and their order. A test typically creates an engine, fills a hook table with
// sinks or hand-made records, registers it and then calls the functions. Hooks find their sink or
// log through a user data pointer, so these objects must live as long as the calls. A hook that
// answers kBadFileID passes a request on to the next one. Redirection is engine state, so each
// table case that sets it starts with a fresh engine.
TEST(Descriptors, WithoutWriteHooksStandardStreamsSucceedSilently) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  for (int32_t fd : {1, 2, 3}) EXPECT_EQ(FdWrite(ctx, fd, "x", 1), kOk) << fd;
  // A number outside the standard streams has no silent fallback, so a write that nobody takes is
  // an error.
  EXPECT_EQ(FdWrite(ctx, 1024, "x", 1), kBadFileID);
  EXPECT_EQ(FdWriteNewline(ctx, 1), kOk);
  EXPECT_EQ(FdWriteNewline(ctx, 1024), kBadFileID);
  // Buffering has no silent success.
  EXPECT_EQ(FdSetBuffering(ctx, 1, kBufferingHold), kBadFileID);
  EXPECT_EQ(FdSetBuffering(ctx, 6, kBufferingHold), kOk);
}

TEST(Descriptors, HookChainAsksEachProviderInTurn) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  StreamSink first{"a", 1024};
  StreamSink second{"b", 1025};
  HookTable table;
  table.AddSink(&first);
  table.AddSink(&second);
  ASSERT_EQ(table.Register(ctx), kOk);
  // Length -1 takes the text up to its NUL. The first sink does not own 1025, so the request goes
  // on to the second.
  EXPECT_EQ(FdWrite(ctx, 1025, "hi", -1), kOk);
  EXPECT_EQ(second.text, "hi");
  EXPECT_EQ(first.text, "");
  EXPECT_EQ(FdWrite(ctx, 1026, "x", 1), kBadFileID);
  // With hooks registered, an unowned standard stream is no longer silent.
  EXPECT_EQ(FdWrite(ctx, 3, "x", 1), kBadFileID);
}

TEST(Descriptors, RedirectionAndCopy) {
  struct Case {
    // A target equal to the descriptor's own number means no redirection. With the copy flag, the
    // descriptor still gets the bytes itself, before the target does.
    int32_t target1;
    bool copy1;
    int32_t target2;
    bool copy2;
    const char* expectLog;  // what a write of "t" to descriptor 1 reaches, in order
  };
  // In the case where 1 and 2 copy to each other, following both would send the bytes round in
  // circles, so the second copy is not made. Where 1 goes to 2 and 2 to 1024, the bytes stop at 2.
  const Case cases[] = {
      {1, false, 2, false, "one:t|"},
      {2, false, 2, false, "two:t|"},
      {2, true, 2, false, "one:t|two:t|"},
      // A copy never goes on to a descriptor that copies itself.
      {2, true, 1, true, "one:t|"},
      // The target's own redirection is not followed.
      {2, false, 1024, false, "two:t|"},
      {1024, true, 2, false, "one:t|file:t|"},
  };
  for (const Case& c : cases) {
    TestEngine engine;
    EngineContext* ctx = engine.ctx();
    std::string log;
    // The sinks share one log, so it shows the order between them as well as who was reached.
    StreamSink one{"one", 1, &log};
    StreamSink two{"two", 2, &log};
    StreamSink file{"file", 1024, &log};
    HookTable table;
    table.AddSink(&one);
    table.AddSink(&two);
    table.AddSink(&file);
    ASSERT_EQ(table.Register(ctx), kOk);
    ASSERT_EQ(SetFdRedirection(ctx, 1, c.target1, c.copy1), kOk);
    ASSERT_EQ(SetFdRedirection(ctx, 2, c.target2, c.copy2), kOk);
    EXPECT_EQ(FdWrite(ctx, 1, "t", 1), kOk);
    EXPECT_EQ(log, c.expectLog) << c.target1 << c.copy1 << c.target2 << c.copy2;
  }
  TestEngine engine;
  // Descriptor 3 cannot be redirected.
  EXPECT_EQ(SetFdRedirection(engine.ctx(), 3, 1, false), kBadFileID);
}

TEST(Descriptors, CopiedWriteStopsAtTheFirstError) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  std::string log;
  StreamSink two{"two", 2, &log};
  HookTable table;
  // This hook fails for descriptor 1 and passes on the rest, so a copy to 2, if one were made,
  // would reach the sink. The plus sign turns the lambda into a plain function pointer.
  table.records.push_back(HookRecord(
      HookFunction(+[](EngineContext*, int32_t fd, const uint8_t*, int32_t, uintptr_t) {
        return fd == 1 ? static_cast<int>(kIoErr) : static_cast<int>(kBadFileID);
      }),
      0, kWriteHookName, kNewlineKindLf));
  table.AddSink(&two);
  ASSERT_EQ(table.Register(ctx), kOk);
  ASSERT_EQ(SetFdRedirection(ctx, 1, 2, true), kOk);
  // Descriptor 1 is served before its copy, so its error returns first and the sink's log stays
  // empty.
  EXPECT_EQ(FdWrite(ctx, 1, "t", 1), kIoErr);
  EXPECT_EQ(log, "");
}

TEST(Descriptors, MemoryOutputBuffer) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  // Without a buffer the bytes are dropped.
  EXPECT_EQ(FdWrite(ctx, 6, "lost", 4), kOk);
  {
    // Three letters, one line feed and four letters fill the eight bytes exactly. The writes that
    // fail afterwards leave the text as it is.
    MemoryOutput out(ctx, 8);
    EXPECT_EQ(FdWrite(ctx, 6, "abc", -1), kOk);
    EXPECT_EQ(FdWriteNewline(ctx, 6), kOk);
    EXPECT_EQ(FdWrite(ctx, 6, "wxyz", 4), kOk);  // exactly full
    EXPECT_EQ(out.Text(), "abc\nwxyz");
    EXPECT_EQ(FdWrite(ctx, 6, "!", 1), kDataOverflow);
    EXPECT_EQ(FdWriteNewline(ctx, 6), kDataOverflow);
    EXPECT_EQ(out.Text(), "abc\nwxyz");
  }
  {
    MemoryOutput out(ctx, 4);
    // Four of the five bytes would fit, but a write is stored whole or refused whole.
    EXPECT_EQ(FdWrite(ctx, 6, "abcde", 5), kDataOverflow);
    EXPECT_EQ(out.Text(), "");  // nothing of a write that does not fit
  }
}

TEST(Descriptors, EachHookWritesItsOwnNewline) {
  struct Case {
    uint8_t countByte;
    const char* expect;
  };
  // The byte in the hook's record selects the newline: 1 is LF and 2 is CR LF, while 0 and 7 show
  // other values falling back to CR.
  const Case cases[] = {{1, "\n"}, {2, "\r\n"}, {0, "\r"}, {7, "\r"}};
  for (const Case& c : cases) {
    TestEngine engine;
    EngineContext* ctx = engine.ctx();
    StreamSink sink{"s", 1};
    HookTable table;
    table.AddSink(&sink, c.countByte);
    ASSERT_EQ(table.Register(ctx), kOk);
    EXPECT_EQ(FdWriteNewline(ctx, 1), kOk);
    EXPECT_EQ(sink.text, c.expect) << int{c.countByte};
    // Two bytes hold the longest newline, CR LF. No NUL is counted, so the text is built from the
    // returned length.
    char newline[2];
    const int32_t length = GetConsoleNewline(ctx, newline);
    EXPECT_EQ(std::string(newline, static_cast<size_t>(length)), c.expect);
  }
  TestEngine engine;
  char newline[2];
  // With no hook registered, the console newline is a single LF.
  EXPECT_EQ(GetConsoleNewline(engine.ctx(), newline), 1);
  EXPECT_EQ(newline[0], '\n');
}

TEST(Descriptors, WriteNumberUsesDisplayPrecision) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  MemoryOutput out(ctx);
  ASSERT_EQ(FdWriteNumber(ctx, 6, 3.0), kOk);
  ASSERT_EQ(FdWrite(ctx, 6, " ", 1), kOk);
  ASSERT_EQ(FdWriteNumber(ctx, 6, 3.14159265), kOk);
  ASSERT_EQ(FdWrite(ctx, 6, " ", 1), kOk);
  // The new precision applies from the next number on. It counts digits after the point: 0.012345
  // is 1.2345e-2 and prints as 1.23e-2.
  ctx->displayFormat.precision = 2;
  ASSERT_EQ(FdWriteNumber(ctx, 6, 0.012345), kOk);
  EXPECT_EQ(out.Text(), "3 3.1416 1.23e-2");
}

// A byte-stream reader over a fixed text, ending with end of file.
struct ByteSource {
  int32_t fd;
  std::string bytes;
  // Index of the next byte to hand out; once it equals the size, the source is at its end.
  size_t at = 0;
};

// Hands out as many bytes as fit and are left. The last bytes are delivered with kOk, and end of
// file is reported by the following call, which finds nothing; a short read is therefore not yet
// the end. A request with no capacity is no end of file either.
int ReadBytes(EngineContext*, int32_t fd, uint8_t* buffer, int32_t capacity, int32_t* count,
              uintptr_t userData) {
  ByteSource* source = reinterpret_cast<ByteSource*>(userData);
  // A foreign descriptor is refused before the count is touched, which leaves the answer to
  // another hook.
  if (fd != source->fd) return kBadFileID;
  *count = 0;
  while (*count < capacity && source->at < source->bytes.size()) {
    buffer[(*count)++] = static_cast<uint8_t>(source->bytes[source->at++]);
  }
  return *count == 0 && capacity > 0 ? static_cast<int>(kEof) : static_cast<int>(kOk);
}

TEST(Descriptors, LineReadsOverAByteHook) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  ByteSource source{1030, std::string("ab\r\ncd", 6)};
  HookTable table;
  table.records.push_back(
      HookRecord(HookFunction(&ReadBytes), reinterpret_cast<uintptr_t>(&source), kReadHookName,
                 kReadKindBytes));
  ASSERT_EQ(table.Register(ctx), kOk);
  uint8_t buffer[16];
  int32_t count = -1;
  const auto line = [&] { return std::string(reinterpret_cast<char*>(buffer), count); };
  // The CR ends the line and is stored as LF. The LF behind it is left for the next read.
  ASSERT_EQ(FdRead(ctx, 1030, buffer, 16, true, &count), kOk);
  EXPECT_EQ(line(), "ab\n");
  ASSERT_EQ(FdRead(ctx, 1030, buffer, 16, true, &count), kOk);
  EXPECT_EQ(line(), "\n");  // the LF of a raw CR LF is an empty line
  // The end of the source closes a last line without a newline. Its bytes come with kOk, and kEof
  // follows with a count of 0.
  ASSERT_EQ(FdRead(ctx, 1030, buffer, 16, true, &count), kOk);
  EXPECT_EQ(line(), "cd");
  EXPECT_EQ(FdRead(ctx, 1030, buffer, 16, true, &count), kEof);
  EXPECT_EQ(count, 0);
  // A full buffer ends a line read; the rest comes with the next call.
  source.bytes = "wxyz\n";
  source.at = 0;
  // No newline is added when the buffer fills up, so a missing '\n' tells the caller that the line
  // may go on.
  ASSERT_EQ(FdRead(ctx, 1030, buffer, 2, true, &count), kOk);
  EXPECT_EQ(line(), "wx");
  // A block read takes what the hook gives.
  ASSERT_EQ(FdRead(ctx, 1030, buffer, 16, false, &count), kOk);
  EXPECT_EQ(line(), "yz\n");
}

TEST(Descriptors, ReadsNobodyServes) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  uint8_t buffer[4];
  int32_t count = -1;
  // Standard input without a provider looks like an empty input, so a reader simply ends. For 1030
  // a missing provider is an error.
  EXPECT_EQ(FdRead(ctx, 0, buffer, 4, true, &count), kEof);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(FdRead(ctx, 1030, buffer, 4, false, &count), kBadFileID);
}

TEST(Descriptors, ByteHookWithoutDataYields) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  HookTable table;
  table.records.push_back(HookRecord(
      HookFunction(+[](EngineContext*, int32_t, uint8_t*, int32_t, int32_t* count, uintptr_t) {
        *count = 0;
        // Success with zero bytes means that no data is there yet.
        return 0;
      }),
      0, kReadHookName, kReadKindBytes));
  ASSERT_EQ(table.Register(ctx), kOk);
  uint8_t buffer[4];
  int32_t count = -1;
  // The read answers kYield, which keeps waiting distinct from an empty line and from end of file.
  EXPECT_EQ(FdRead(ctx, 0, buffer, 4, true, &count), kYield);
}

int TellHook(EngineContext*, int32_t fd, int32_t request, int32_t* value, uintptr_t) {
  if (fd != 1024) return kBadFileID;
  if (request == kIoTell) *value = 77;
  if (request == kIoEndOfFile) *value = 1;
  if (request == kIoBytesAvailable) return kNotSupported;
  // Relies on the order of the request numbers: tell and end of file must not lie above
  // kIoBytesAvailable, or their kOk would turn into kIllegal. The 99 used below lies above it.
  return request <= kIoBytesAvailable ? static_cast<int>(kOk) : static_cast<int>(kIllegal);
}

TEST(Descriptors, IoControlStoresOnlyWhatWasAnswered) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  HookTable table;
  table.records.push_back(HookRecord(HookFunction(&TellHook), 0, kIoControlHookName, 0));
  ASSERT_EQ(table.Register(ctx), kOk);
  // A recognisable start value shows that a refused request stores nothing.
  int32_t value = -5;
  bool flag = false;
  EXPECT_EQ(FdIoControl(ctx, 1025, kIoTell, 0, &value, &flag), kBadFileID);
  EXPECT_EQ(value, -5);
  // Numeric answers go to the value and yes-or-no answers to the flag. A pointer for an answer
  // that is not wanted may be null.
  EXPECT_EQ(FdIoControl(ctx, 1024, kIoTell, 0, &value, nullptr), kOk);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(FdIoControl(ctx, 1024, kIoEndOfFile, 0, nullptr, &flag), kOk);
  EXPECT_TRUE(flag);
  EXPECT_EQ(FdIoControl(ctx, 1024, kIoBytesAvailable, 0, &value, nullptr), kNotSupported);
  EXPECT_EQ(FdIoControl(ctx, 1024, 99, 0, nullptr, nullptr), kIllegal);
}

struct CloseLog {
  std::string calls;
};

TEST(Descriptors, CloseAllReachesEveryProvider) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  CloseLog log;
  // Accepts -1 and 1030. Both records use this function and the same log, so the number of entries
  // tells how many providers were asked.
  const auto close = +[](EngineContext*, int32_t fd, uintptr_t userData) {
    reinterpret_cast<CloseLog*>(userData)->calls += std::to_string(fd) + ";";
    return fd == -1 || fd == 1030 ? 0 : static_cast<int>(kBadFileID);
  };
  HookTable table;
  table.records.push_back(
      HookRecord(HookFunction(close), reinterpret_cast<uintptr_t>(&log), kCloseHookName, 0));
  table.records.push_back(
      HookRecord(HookFunction(close), reinterpret_cast<uintptr_t>(&log), kCloseHookName, 0));
  ASSERT_EQ(table.Register(ctx), kOk);
  // With -1 the success of the first provider does not end the chain, so the second one can close
  // its files too.
  EXPECT_EQ(FdClose(ctx, -1), kOk);
  EXPECT_EQ(log.calls, "-1;-1;");
  log.calls.clear();
  EXPECT_EQ(FdClose(ctx, 1030), kOk);
  EXPECT_EQ(log.calls, "1030;");  // the first provider answered
  // Both providers refuse 1031, and their refusal becomes the result.
  EXPECT_EQ(FdClose(ctx, 1031), kBadFileID);
}

TEST(Descriptors, BufferingFollowsRedirection) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  StreamSink one{"one", 1};
  StreamSink two{"two", 2};
  HookTable table;
  table.AddSink(&one);
  table.AddSink(&two);
  ASSERT_EQ(table.Register(ctx), kOk);
  // With the copy flag set, a buffering change reaches both sinks, just as a write would. Each
  // logs 'h' for hold and 'r' for release.
  ASSERT_EQ(SetFdRedirection(ctx, 1, 2, true), kOk);
  EXPECT_EQ(FdSetBuffering(ctx, 1, kBufferingHold), kOk);
  EXPECT_EQ(FdSetBuffering(ctx, 1, kBufferingRelease), kOk);
  EXPECT_EQ(one.buffering, "hr");
  EXPECT_EQ(two.buffering, "hr");
}

TEST(Descriptors, SelectorZeroPassesDefaultLibraryData) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  StreamSink sink{"s", 1};
  HookTable table;
  // The 0 stands where other records carry a pointer to their sink. The hook then receives the
  // engine's default library data, here set after the registration and before the write.
  table.records.push_back(HookRecord(HookFunction(&test::SinkWrite), 0, kWriteHookName, 1));
  ASSERT_EQ(table.Register(ctx), kOk);
  SetDefaultLibraryData(ctx, reinterpret_cast<uintptr_t>(&sink));
  EXPECT_EQ(FdWrite(ctx, 1, "d", 1), kOk);
  EXPECT_EQ(sink.text, "d");
}

TEST(Descriptors, ProbeWritable) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  StreamSink file{"file", 1024};
  HookTable table;
  table.AddSink(&file);
  ASSERT_EQ(table.Register(ctx), kOk);
  // The probe accepts a standard stream that no hook owns, even with hooks registered, although a
  // write to it gives kBadFileID in that state.
  EXPECT_EQ(ProbeFdWritable(ctx, 3), kOk);
  EXPECT_EQ(ProbeFdWritable(ctx, 1024), kOk);
  EXPECT_EQ(file.probes, 1);
  EXPECT_EQ(ProbeFdWritable(ctx, 1025), kBadFileID);
  // The probe follows the redirection: descriptor 1 now stands for 1025, which nobody owns.
  ASSERT_EQ(SetFdRedirection(ctx, 1, 1025, false), kOk);
  EXPECT_EQ(ProbeFdWritable(ctx, 1), kBadFileID);
}

TEST(Descriptors, AllocateNumbersNeverWrap) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  EXPECT_EQ(AllocateFd(ctx, 1), 1024);
  EXPECT_EQ(AllocateFd(ctx, 1), 1025);
  // A request returns the first number of a run and reserves the whole run: 1026 to 1028 here, so
  // the next free number is 1029. A count of zero or less reserves nothing and just returns that
  // number.
  EXPECT_EQ(AllocateFd(ctx, 3), 1026);
  EXPECT_EQ(AllocateFd(ctx, 0), 1029);
  EXPECT_EQ(AllocateFd(ctx, -4), 1029);
  // Adding 10 here would overflow a signed integer, so the next number stops at INT32_MAX.
  ctx->fdTable.nextFd = INT32_MAX - 1;
  EXPECT_EQ(AllocateFd(ctx, 10), INT32_MAX - 1);
  EXPECT_EQ(ctx->fdTable.nextFd, INT32_MAX);
}

}  // namespace
}  // namespace qel
