// Every label family of the interpreter's main loop is reached by a piece of
// QEL written to reach it, and gives that piece's result: a change to one
// path of the loop that silently sends code elsewhere, or breaks a family
// that other tests happen not to reach, fails here. The program carries its
// own copy of the main loop, which counts the entries into each family.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "console/console_session.h"
#include "engine/interp/run_families.h"

namespace qel {

uint64_t runFamilyEntries[static_cast<int>(RunFamily::kCount)] = {};

namespace {

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

struct FamilyCase {
  RunFamily family;
  const char* setup;  // run first, not counted
  const char* code;
  const char* output;
};

// The loop step and the slow path are reached by almost every piece; each
// row names the family its code is written for. sum of a scalar runs on
// the slow path and leaves its value on the stack where a piece needs one
// there (abs, like the other scalar built-ins, runs in line).
const FamilyCase kFamilyCases[] = {
    {RunFamily::kDispatch, "", "fprintf('%g\\n', abs(-1))", "1\n"},
    {RunFamily::kRoomyDispatch, "", "s = 0; for k = 1:3, s = s + k; end, fprintf('%g\\n', s)", "6\n"},
    {RunFamily::kConstant, "", "x = pi; fprintf('%.4f\\n', x)", "3.1416\n"},
    {RunFamily::kStackOperator, "n = -2;", "x = sum(abs(n)) + sum(abs(n - 1)); fprintf('%g\\n', x)", "5\n"},
    {RunFamily::kSmallOperator, "a = [1 2]; b = [3 4];", "c = a + b; d = 2 * c; e = d < 9; fprintf('%g %g %d %d\\n', d, e)",
     "8 12 1 0\n"},
    {RunFamily::kSmallLoad, "a = [1 2];", "b = a; b(1) = 5; fprintf('%g %g %g\\n', a, b(1))", "1 2 5\n"},
    {RunFamily::kJoinedRows, "a = 1; r = [2 3];", "x = [a 0 r]; fprintf('%g %g %g %g\\n', x)", "1 0 2 3\n"},
    {RunFamily::kStackStore, "", "x = [1 2]; fprintf('%g\\n', sum(x))", "3\n"},
    {RunFamily::kJump, "", "if true, x = 1; else, x = 2; end, fprintf('%g\\n', x)", "1\n"},
    {RunFamily::kLoopStep, "", "s = 0; for k = 1:2, s = s + k; end, fprintf('%g\\n', s)", "3\n"},
    {RunFamily::kCall, "function r = famtwice(x), r = 2 * x; endfunction",
     "fprintf('%g\\n', famtwice(4))", "8\n"},
    {RunFamily::kReturn, "function r = famtwice(x), r = 2 * x; endfunction",
     "fprintf('%g\\n', famtwice(famtwice(1)))", "4\n"},
    {RunFamily::kLineMarker, "function r = famlines(x)\nr = abs(x);\nr = r + 1;\nendfunction",
     "fprintf('%g\\n', famlines(-2))", "3\n"},
    {RunFamily::kElementStep, "a = [1 2 3]; i = 2; n = -5;", "y = a(i); a(i) = abs(n); fprintf('%g %g\\n', y, a(2))",
     "2 5\n"},
    {RunFamily::kPushReference, "a = [1 2 3]; n = -3;", "y = a(abs(n)); fprintf('%g\\n', y)", "3\n"},
    {RunFamily::kFieldStep, "fs.x = 1; n = -4;", "y = fs.x; fs.x = abs(n); fprintf('%g %g\\n', y, fs.x)", "1 4\n"},
    {RunFamily::kListElementStep, "lc = {1, 'b', 3}; ls = struct('x', {1, 2}); k = 3;",
     "lc{k} = 7; y = lc{k}; ls(2).x = 5; e = ls(2); fprintf('%g %g %g\\n', y, ls(2).x, e.x)", "7 5 5\n"},
    {RunFamily::kIndexRead, "a = [1 2 3]; n = -3;", "y = a(sum(abs(n))); fprintf('%g\\n', y)", "3\n"},
    {RunFamily::kIndexAssign, "a = [1 2 3]; n = -2;", "a(sum(abs(n))) = sum(abs(n - 5)); fprintf('%g\\n', a(2))", "7\n"},
    {RunFamily::kIndexEnd, "a = [1 2 3]; v = [];", "y = a(end - 1); v(end + 1) = y; fprintf('%g\\n', v)", "2\n"},
    {RunFamily::kText, "", "t = 'ab'; fprintf('%s\\n', t)", "ab\n"},
    {RunFamily::kBoundCall, "c = {1, 2};", "for k = 1:2, y = max(c{:}); end, fprintf('%g\\n', y)", "2\n"},
    {RunFamily::kLibrary, "n = -1;", "x = abs(n) / abs(4 * n); fprintf('%g\\n', x)", "0.25\n"},
    {RunFamily::kRegisterRun, "x = 1;", "y = x + 2; fprintf('%g\\n', y)", "3\n"},
    {RunFamily::kSecondOperand, "x = 1;", "y = x + 2; fprintf('%g\\n', y)", "3\n"},
    {RunFamily::kPairedOperator, "x = 2; n = -3;", "y = abs(n) - x; fprintf('%g\\n', y)", "1\n"},
    {RunFamily::kRunStore, "x = 1;", "y = x + 2; fprintf('%g\\n', y)", "3\n"},
    {RunFamily::kRunJump, "x = 1;", "if x < 2, y = 1; else, y = 0; end, fprintf('%g\\n', y)", "1\n"},
    {RunFamily::kRunEnd, "x = 1;", "y = [x, 2]; fprintf('%g\\n', sum(y))", "3\n"},
    {RunFamily::kRegisterPair, "x = 2; y = 3;", "z = x * (y + 1); fprintf('%g\\n', z)", "8\n"},
    {RunFamily::kSecondOperand2, "x = 2; y = 3;", "z = x * (y + 1); fprintf('%g\\n', z)", "8\n"},
    {RunFamily::kPairOperator2, "x = 2; y = 3;", "z = x * (y + 1); fprintf('%g\\n', z)", "8\n"},
    {RunFamily::kSpill, "x = 2; y = 3;", "z = x * (y + 1); fprintf('%g\\n', z)", "8\n"},
    {RunFamily::kDemote, "x = 2; y = 3; n = -1;", "z = x + y * sum(abs(n)); fprintf('%g\\n', z)", "5\n"},
    {RunFamily::kRunElementRead, "a = [1 2 3]; i = 2;", "y = 1 + a(i); fprintf('%g\\n', y)", "3\n"},
    {RunFamily::kRunElementWrite, "a = [1 2 3]; i = 2; st.x = 0;", "a(i) = 5; st.x = 6; fprintf('%g %g\\n', a(2), st.x)",
     "5 6\n"},
    {RunFamily::kRunIndexRead, "a = [1 2 3]; k = 1;", "y = a(k * 2); fprintf('%g\\n', y)", "2\n"},
    {RunFamily::kRunIndexAssign, "a = [1 2 3]; k = 1; n = -9;", "a(k * 2) = abs(n); fprintf('%g\\n', a(2))", "9\n"},
    {RunFamily::kSlow, "n = -1;", "x = abs(n); fprintf('%g\\n', x)", "1\n"},
    {RunFamily::kPolls, "", "s = 0; for k = 1:1200, s = s + 1; end, fprintf('%g\\n', s)", "1200\n"},
    {RunFamily::kFailed, "", "try, error('boom'); catch, x = 1; end, fprintf('%g\\n', x)", "1\n"},
};

class RunFamiliesTest : public ::testing::Test {
 protected:
  std::string Run(const char* text) {
    output_.clear();
    const std::string line = text;
    EXPECT_EQ(session_.Run(line.data(), line.size()), 0) << text << "\n" << output_;
    return output_;
  }
  std::string output_;
  ConsoleSession session_{size_t{16} << 20, Collect, Collect, &output_};
};

TEST_F(RunFamiliesTest, EachPieceReachesItsFamilyWithItsResult) {
  ASSERT_EQ(session_.status(), 0);
  for (const FamilyCase& c : kFamilyCases) {
    Run(c.setup);
    std::fill(std::begin(runFamilyEntries), std::end(runFamilyEntries), 0);
    EXPECT_EQ(Run(c.code), c.output) << c.code;
    EXPECT_GT(runFamilyEntries[static_cast<int>(c.family)], 0u)
        << "family " << static_cast<int>(c.family) << " not reached by: " << c.code;
  }
}

TEST(RunFamilies, EveryFamilyHasAPieceOfCode) {
  for (int family = 0; family < static_cast<int>(RunFamily::kCount); ++family) {
    EXPECT_TRUE(std::any_of(std::begin(kFamilyCases), std::end(kFamilyCases),
                            [&](const FamilyCase& c) { return static_cast<int>(c.family) == family; }))
        << "family " << family;
  }
}

}  // namespace
}  // namespace qel
