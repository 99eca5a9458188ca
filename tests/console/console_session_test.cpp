// The console session's engine block: it grows where it lies inside the
// range reserved for it, grows by remapping where no range could be
// reserved, and values placed over stack pages handed back after a large
// temporary read what was written, never what the pages held before. A
// block that has not grown is backed by small pages only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "console/console_session.h"

namespace qel {
namespace {

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

struct Case {
  const char* source;
  const char* expect;
};

// Each script pops large temporaries and then places new values over their
// pages, and needs the block to grow several times from a small start.
constexpr Case kCases[] = {
    // zeros() over pages that held threes.
    {"a = ones(1500); b = a * 3; c = sum(b(:)); d = zeros(1500); e = d + 0;"
     "disp([c, sum(abs(e(:))), max(abs(b(:) - 3))])",
     "   6750000         0         0\n"},
    // A product large enough for the BLAS, its operands read where they lie.
    {"A = reshape(sin(1:160000), 400, 400); B = A'; C = A * B;"
     "disp(abs(trace(C) - sum(A(:) .^ 2)) < 1e-8 * trace(C))",
     "true\n"},
    // A value grown piece by piece while temporaries come and go.
    {"s = []; for k = 1:40, t = ones(300) * k; s = [s, t(1, 1:500 / 5)]; end;"
     "disp([numel(s), sum(s)])",
     "      4000     82000\n"},
};

std::string RunCase(const Case& c, ConsoleMemory memory, int32_t* growths) {
  std::string out;
  ConsoleSession session(size_t{1} << 20, Collect, Collect, &out, true, memory);
  if (session.status() != 0) return "status " + std::to_string(session.status());
  const std::string text = c.source;
  if (int rc = session.Run(text.data(), text.size()); rc != 0) out += "rc " + std::to_string(rc);
  *growths = session.growthCount();
  return out;
}

TEST(ConsoleSessionTest, LargeValuesOverReleasedPagesInAGrowingBlock) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    int32_t growths = 0;
    EXPECT_EQ(RunCase(c, ConsoleMemory{}, &growths), c.expect);
    EXPECT_GT(growths, 1);
  }
}

TEST(ConsoleSessionTest, TheBlockGrowsWhereItLies) {
  std::string out;
  ConsoleSession session(size_t{1} << 20, Collect, Collect, &out);
  ASSERT_EQ(session.status(), 0);
  const EngineContext* before = session.ctx();
  const std::string text = "x = ones(2000); disp(sum(x(:)))";
  ASSERT_EQ(session.Run(text.data(), text.size()), 0);
  EXPECT_EQ(out, "   4000000\n");
  EXPECT_GT(session.growthCount(), 0);
  // A build that moves the block on every growth says so by moving it.
  EXPECT_EQ(session.ctx() == before, !kMoveOnGrowthBuild);
}

// Bytes of [start, start + bytes) the system backs with memory now.
size_t ResidentBytes(const void* start, size_t bytes) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  if (::mincore(const_cast<void*>(start), bytes, resident.data()) != 0) return 0;
  size_t count = 0;
  for (unsigned char r : resident) count += r & 1;
  return count * page;
}

// The block asked for large pages from the start, so a small program made
// the system zero a 2 MB page for each region it touched (10 MB for an
// empty run), which cost more than the program itself; now its pages stay
// small until the block first grows.
TEST(ConsoleSessionTest, ASmallProgramWasBackedByALargePagePerRegion) {
  std::string out;
  ConsoleSession session(size_t{16} << 20, Collect, Collect, &out);
  ASSERT_EQ(session.status(), 0);
  const std::string text =
      "total = 0; for k = 1:100, total = total + k; end\n"
      "names = {'first', 'second'}; disp(total), disp(numel(names))";
  ASSERT_EQ(session.Run(text.data(), text.size()), 0);
  EXPECT_EQ(out, "      5050\n         2\n");
  ASSERT_EQ(session.growthCount(), 0);
  EXPECT_LT(ResidentBytes(session.ctx(), session.blockBytes()), size_t{1} << 20);
}

// Runaway recursion in a block that grows as it needs: the limit is met
// when variable memory is full, which left no room for the message, and
// the message lost the place of the call. It is stored once the frames
// are gone, with its place, and calls run again afterwards.
TEST(ConsoleSessionTest, RecursionLimitMetWithVariableMemoryFullKeepsItsPlace) {
  std::string out;
  ConsoleSession session(size_t{16} << 20, Collect, Collect, &out);
  ASSERT_EQ(session.status(), 0);
  const std::string text =
      "function r = deepadd(n)\n"
      "if n == 0\n"
      "  r = 0;\n"
      "else\n"
      "  r = n + deepadd(n - 1);\n"
      "end\n"
      "endfunction\n"
      "try, deepadd(200000), catch e, disp(e.message), end\n"
      "disp(deepadd(100))\n";
  ASSERT_EQ(session.Run(text.data(), text.size()), 0);
  EXPECT_EQ(out, "Recursion too deep (_cli/deepadd;5)\n      5050\n");
}

// The address space the process has mapped, in bytes.
size_t MappedAddressSpace() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs the case in an address space that cannot hold the range a session
// reserves (its whole maximum) but holds the block as it grows; exits 0
// when the output and the growths are as expected.
[[noreturn]] void RunWithoutReservedRange(const Case& c) {
  const rlim_t limit = MappedAddressSpace() + (size_t{512} << 20);
  const rlimit r{limit, limit};
  if (::setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(2);
  ConsoleMemory memory;
  memory.maxBytes = size_t{1} << 30;
  int32_t growths = 0;
  const std::string out = RunCase(c, memory, &growths);
  if (out != c.expect || growths < 2) {
    std::fprintf(stderr, "output [%s], %d growths\n", out.c_str(), growths);
    std::_Exit(1);
  }
  std::_Exit(0);
}

TEST(ConsoleSessionTest, TheBlockGrowsWithoutAReservedRange) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own mappings need address space beyond any small limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    EXPECT_EXIT(RunWithoutReservedRange(c), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace qel
