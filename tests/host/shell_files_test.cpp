// The shell's files over a file of the test's own in memory: how often the
// system is read and written, and what the engine sees of positions, ends
// and line ends with the buffers between them, on a file that seeks and on
// a pipe that cannot; and, over real files, random reads, writes and seeks
// through one and two descriptors against a plain model of the file.
#include "host/shell_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "host/posix_files.h"
#include "tests/host/memory_file_services.h"

namespace qel {
namespace {

using test::MemoryFile;
using test::ShellFileEngine;

class ShellFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { files.Start(); }

  MemoryFile file;
  ShellFileEngine files{&file};
};

// Line reads asked the system for one byte at a time: a 27.5 MB file of a
// million lines took 264,447 reads per 264 KB and a minute in all.
TEST_F(ShellFilesTest, LineReadsAskTheSystemForAPieceNotAByte) {
  for (int i = 0; i < 20000; ++i) file.bytes += "line " + std::to_string(i) + ",1.5\n";
  const int32_t fd = files.Fopen("r");
  int32_t lines = 0;
  while (!files.AtEnd(fd)) {
    const std::string line = files.Fgetl(fd);
    ASSERT_EQ(line, "line " + std::to_string(lines) + ",1.5");
    ++lines;
  }
  EXPECT_EQ(lines, 20000);
  EXPECT_EQ(files.Tell(fd), static_cast<int32_t>(file.bytes.size()));
  // The bytes in pieces of the read-ahead, and the read that finds the end.
  const int expected = static_cast<int>(file.bytes.size() / kShellFileBufferBytes) + 2;
  EXPECT_LE(file.reads, expected);
}

// On a pipe no seek works: a step back within the bytes read (a character a
// line read's maximum would cut) is taken in the buffer, and the end is
// told by a read.
TEST_F(ShellFilesTest, StepsBackWithinTheReadAheadNeedNoSeek) {
  file.seekable = false;
  file.bytes = "ab\ncd\n";
  const int32_t fd = files.Fopen("r");
  EXPECT_EQ(files.Fgetl(fd), "ab");
  EXPECT_EQ(files.Seek(fd, kIoSeekCurrent, -2), kOk);
  EXPECT_EQ(files.Fgetl(fd), "b");
  EXPECT_FALSE(files.AtEnd(fd));
  EXPECT_EQ(files.Fgetl(fd), "cd");
  EXPECT_TRUE(files.AtEnd(fd));
  // Further back than the bytes read needs the system, which refuses.
  EXPECT_EQ(files.Seek(fd, kIoSeekCurrent, -100), kIoErr);
}

// A write after a read goes where the engine's position is, and a seek from
// the start or the end drops what was read ahead.
TEST_F(ShellFilesTest, WritesAndSeeksSeeTheEnginesPosition) {
  file.bytes = "one\ntwo\nthree\n";
  const int32_t fd = files.Fopen("a");
  ASSERT_EQ(files.Seek(fd, kIoSeekStart, 0), kOk);
  EXPECT_EQ(files.Fgetl(fd), "one");
  EXPECT_EQ(files.Tell(fd), 4);
  ASSERT_EQ(FdWrite(files.ctx, fd, "TWO", 3), kOk);
  EXPECT_EQ(files.Tell(fd), 7);
  EXPECT_EQ(file.bytes, "one\nTWO\nthree\n");
  EXPECT_EQ(files.Fgetl(fd), "");
  EXPECT_EQ(files.Fgetl(fd), "three");
  EXPECT_TRUE(files.AtEnd(fd));
  ASSERT_EQ(files.Seek(fd, kIoSeekEnd, -6), kOk);
  EXPECT_EQ(files.Fgetl(fd), "three");
}

// A read of a pipe stopped at what one read of the system delivered, and
// said it had succeeded: 8,192 of 20,000 doubles. It goes on until its
// count is met or the pipe ends.
TEST_F(ShellFilesTest, APipeReadGoesOnUntilItsCountIsMet) {
  file.seekable = false;
  file.piece = 8192;
  for (int i = 0; i < 160000; ++i) file.bytes += static_cast<char>('a' + i % 26);
  const int32_t fd = files.Fopen("r");
  int rc = -1;
  EXPECT_EQ(files.Read(fd, 100000, &rc), file.bytes.substr(0, 100000));
  EXPECT_EQ(rc, kOk);
  // What is left, and then the end.
  EXPECT_EQ(files.Read(fd, 100000, &rc), file.bytes.substr(100000));
  EXPECT_EQ(rc, kOk);
  EXPECT_EQ(files.Read(fd, 10, &rc), "");
  EXPECT_EQ(rc, kEof);
}

// A read that must run again in a larger block steps back over every byte
// it took, and a line longer than the engine's buffer steps back over the
// whole line: on a pipe the buffer keeps them (a line of 262,000
// characters was lost, its rest read as the next line).
TEST_F(ShellFilesTest, APipeStepsBackOverAWholeRead) {
  file.seekable = false;
  file.piece = 4096;
  const std::string line = std::string(300000, 'x') + "\n";
  file.bytes = line + "next\n" + std::string(200000, 'y');
  const int32_t fd = files.Fopen("r");
  const auto readLine = [&] {
    std::string got(400000, '\0');
    int32_t count = 0;
    EXPECT_EQ(FdRead(files.ctx, fd, reinterpret_cast<uint8_t*>(got.data()), 400000, true, &count),
              kOk);
    got.resize(static_cast<size_t>(count));
    return got;
  };
  EXPECT_TRUE(readLine() == line);
  ASSERT_EQ(files.Seek(fd, kIoSeekCurrent, -300001), kOk);
  EXPECT_TRUE(readLine() == line);
  EXPECT_EQ(files.Fgetl(fd), "next");
  EXPECT_TRUE(files.Read(fd, 150000) == std::string(150000, 'y'));
  ASSERT_EQ(files.Seek(fd, kIoSeekCurrent, -150000), kOk);
  EXPECT_TRUE(files.Read(fd, 300000) == std::string(200000, 'y'));
}

// Text mode on CR LF lines: the position after a line stood between the CR
// and the LF, so that a seek back to it (or a seek of 0 from the current
// position) read a phantom empty line.
TEST_F(ShellFilesTest, CrLfIsOneLineEndAcrossReadsAndSeeks) {
  file.bytes = "one\r\ntwo\r\nthree\rfour\r\n";
  const int32_t fd = files.Fopen("rt");
  EXPECT_EQ(files.Fgetl(fd), "one");
  EXPECT_EQ(files.Tell(fd), 5);
  EXPECT_EQ(files.Seek(fd, kIoSeekCurrent, 0), kOk);
  EXPECT_EQ(files.Fgetl(fd), "two");
  ASSERT_EQ(files.Seek(fd, kIoSeekStart, 5), kOk);
  EXPECT_EQ(files.Fgetl(fd), "two");
  EXPECT_EQ(files.Fgetl(fd), "three");
  EXPECT_EQ(files.Fgetl(fd), "four");
  EXPECT_TRUE(files.AtEnd(fd));
  // A step back over a line read: the pair gave one byte.
  ASSERT_EQ(files.Seek(fd, kIoSeekCurrent, -5), kOk);
  EXPECT_EQ(files.Fgetl(fd), "four");
  // A binary read of text mode takes the pairs as one LF too.
  ASSERT_EQ(files.Seek(fd, kIoSeekStart, 0), kOk);
  EXPECT_EQ(files.Read(fd, 100), "one\ntwo\nthree\nfour\n");
}

// The same on a pipe, whose line read ends at the CR before the LF comes:
// the next read drops it.
TEST_F(ShellFilesTest, CrLfOnAPipeIsOneLineEnd) {
  file.seekable = false;
  file.piece = 4;  // a read of the system ends right after a CR
  file.bytes = "abc\r\ndef\r\n\r\ng";
  const int32_t fd = files.Fopen("rt");
  EXPECT_EQ(files.Fgetl(fd), "abc");
  EXPECT_EQ(files.Fgetl(fd), "def");
  EXPECT_EQ(files.Fgetl(fd), "");
  EXPECT_EQ(files.Fgetl(fd), "g");
  EXPECT_TRUE(files.AtEnd(fd));
}

// Each write was a call of the system: 100,000 lines of fprintf made
// 100,000 writes. They wait in the buffer until it fills or the file is
// read, sought, told, flushed or closed.
TEST_F(ShellFilesTest, WritesReachTheSystemInPieces) {
  const int32_t fd = files.Fopen("w");
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    const std::string line = std::to_string(i) + "\n";
    ASSERT_EQ(FdWrite(files.ctx, fd, line.data(), static_cast<int32_t>(line.size())), kOk);
    expected += line;
  }
  EXPECT_LE(file.writes, static_cast<int>(expected.size() / kShellFileBufferBytes) + 1);
  EXPECT_LT(file.bytes.size(), expected.size());
  EXPECT_EQ(files.Tell(fd), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(file.bytes, expected);
  // A large write goes at once, after what waits.
  ASSERT_EQ(FdWrite(files.ctx, fd, "x", 1), kOk);
  const std::string large(3 * kShellFileBufferBytes, 'z');
  ASSERT_EQ(FdWrite(files.ctx, fd, large.data(), static_cast<int32_t>(large.size())), kOk);
  EXPECT_EQ(file.bytes, expected + "x" + large);
  ASSERT_EQ(FdWrite(files.ctx, fd, "end", 3), kOk);
  ASSERT_EQ(FdClose(files.ctx, fd), kOk);
  EXPECT_EQ(file.bytes, expected + "x" + large + "end");
}

// After a write at the file's end, a step back and a read gave the byte the
// read-ahead held before the write.
TEST_F(ShellFilesTest, AWriteForgetsTheBytesReadBehindIt) {
  file.bytes = "abc";
  const int32_t fd = files.Fopen("a");
  ASSERT_EQ(files.Seek(fd, kIoSeekStart, 0), kOk);
  EXPECT_EQ(files.Read(fd, 3), "abc");
  ASSERT_EQ(FdWrite(files.ctx, fd, "D", 1), kOk);
  ASSERT_EQ(files.Seek(fd, kIoSeekCurrent, -1), kOk);
  EXPECT_EQ(files.Fgetl(fd), "D");
}

// A refused write is no success: the next write, the flush and the close
// fail with it.
bool RefuseWrite(int32_t, const uint8_t*, int32_t, void*) { return false; }

TEST_F(ShellFilesTest, ARefusedWriteFailsTheCloseThatHandsItOver) {
  files.services.fileWrite = &RefuseWrite;
  const int32_t fd = files.Fopen("w");
  ASSERT_EQ(FdWrite(files.ctx, fd, "abc", 3), kOk);
  EXPECT_EQ(FdIoControl(files.ctx, fd, kIoFlush, 0, nullptr, nullptr), kIoErr);
  EXPECT_EQ(FdWrite(files.ctx, fd, "d", 1), kIoErr);
  EXPECT_EQ(FdClose(files.ctx, fd), kIoErr);
}

// Random reads, writes and seeks through two descriptors of one real file
// against a plain model of the file and the two positions: a descriptor
// read up to 64 KB of stale lines after the other wrote or truncated the
// file, with ftell and feof agreeing with the stale bytes.
class ShellFilesModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qel_shell_files_XXXXXX";
    const int handle = ::mkstemp(pattern);
    ASSERT_GE(handle, 0);
    ::close(handle);
    name_ = pattern;
    files_.services = PosixFileServices();
    files_.Start();
  }
  void TearDown() override { std::remove(name_.c_str()); }

  // A line read of the model: up to and including a CR or an LF, given as
  // LF.
  static std::string ModelLine(const std::string& bytes, int64_t* at) {
    std::string line;
    while (*at < static_cast<int64_t>(bytes.size())) {
      const char c = bytes[static_cast<size_t>((*at)++)];
      if (c == '\r' || c == '\n') return line + "\n";
      line += c;
    }
    return line;
  }

  void RunSequence(uint32_t seed, int32_t descriptors, int32_t steps) {
    std::mt19937 random(seed);
    const auto below = [&random](int32_t n) {
      return static_cast<int32_t>(random() % static_cast<uint32_t>(n));
    };
    std::string model;
    int64_t at[2] = {0, 0};
    int32_t fd[2] = {files_.Fopen("w", name_.c_str()), -1};
    if (descriptors == 2) fd[1] = files_.Fopen("a", name_.c_str());
    for (int32_t step = 0; step < steps; ++step) {
      const int32_t d = below(descriptors);
      const auto size = static_cast<int64_t>(model.size());
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      switch (below(6)) {
        case 0: {  // a write of a few bytes, line ends among them
          std::string bytes;
          for (int32_t k = below(40) + 1; k > 0; --k) bytes += "ab\n\r01"[below(6)];
          ASSERT_EQ(FdWrite(files_.ctx, fd[d], bytes.data(), static_cast<int32_t>(bytes.size())),
                    kOk);
          if (at[d] > size) model.resize(static_cast<size_t>(at[d]), '\0');
          model.replace(static_cast<size_t>(at[d]), bytes.size(), bytes);
          at[d] += static_cast<int64_t>(bytes.size());
          break;
        }
        case 1: {  // a read of bytes
          const int32_t n = below(70000) + 1;
          int rc = 0;
          const std::string got = files_.Read(fd[d], n, &rc);
          const std::string want = at[d] < size ? model.substr(static_cast<size_t>(at[d]), n) : "";
          ASSERT_EQ(got, want);
          ASSERT_EQ(rc, want.empty() ? kEof : kOk);
          at[d] += static_cast<int64_t>(want.size());
          break;
        }
        case 2: {  // a line read
          std::string line(200, '\0');
          int32_t count = 0;
          const int rc = FdRead(files_.ctx, fd[d], reinterpret_cast<uint8_t*>(line.data()), 200,
                                true, &count);
          line.resize(static_cast<size_t>(count));
          int64_t end = at[d];
          std::string want = ModelLine(model, &end);
          if (want.size() > 200) {
            want.resize(200);
            end = at[d] + 200;
          }
          ASSERT_EQ(line, want);
          ASSERT_EQ(rc, want.empty() ? kEof : kOk);
          at[d] = std::max(at[d], end);
          break;
        }
        case 3: {  // a seek from the start, the current position or the end
          const int32_t origin = below(3);
          const int64_t base = origin == 0 ? 0 : origin == 1 ? at[d] : size;
          const int64_t target = below(static_cast<int32_t>(size) + 20);
          ASSERT_EQ(files_.Seek(fd[d], kIoSeekStart + origin, static_cast<int32_t>(target - base)),
                    kOk);
          at[d] = target;
          break;
        }
        case 4: ASSERT_EQ(files_.Tell(fd[d]), at[d]); break;
        default: ASSERT_EQ(files_.AtEnd(fd[d]), at[d] >= size); break;
      }
    }
    for (int32_t d = 0; d < descriptors; ++d) ASSERT_EQ(FdClose(files_.ctx, fd[d]), kOk);
    std::FILE* f = std::fopen(name_.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string written(model.size() + 1, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), f));
    std::fclose(f);
    EXPECT_EQ(written, model);
  }

  std::string name_;
  test::MemoryFile unused_;
  ShellFileEngine files_{&unused_};
};

TEST_F(ShellFilesModelTest, OneDescriptorReadsWhatItWrote) {
  for (uint32_t seed = 1; seed <= 40; ++seed) RunSequence(seed, 1, 120);
}

TEST_F(ShellFilesModelTest, TwoDescriptorsSeeEachOthersWrites) {
  for (uint32_t seed = 100; seed < 160; ++seed) RunSequence(seed, 2, 160);
}

// Opening the file again with "w" empties it: what another descriptor had
// read ahead of it is gone.
TEST_F(ShellFilesModelTest, AReopeningWithWDropsTheOthersReadAhead) {
  const int32_t a = files_.Fopen("w", name_.c_str());
  ASSERT_EQ(FdWrite(files_.ctx, a, "first\nsecond\n", 13), kOk);
  ASSERT_EQ(FdClose(files_.ctx, a), kOk);
  const int32_t reader = files_.Fopen("r", name_.c_str());
  EXPECT_EQ(files_.Fgetl(reader), "first");
  const int32_t b = files_.Fopen("w", name_.c_str());
  ASSERT_EQ(FdWrite(files_.ctx, b, "new\n", 4), kOk);
  ASSERT_EQ(files_.Seek(reader, kIoSeekStart, 0), kOk);
  EXPECT_EQ(files_.Fgetl(reader), "new");
  EXPECT_TRUE(files_.AtEnd(reader));
}

}  // namespace
}  // namespace qel
