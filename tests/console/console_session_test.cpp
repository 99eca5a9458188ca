// The console session's engine block: it grows where it lies, and the
// values of large arrays stay right while it grows and while the pages of
// popped temporaries go back to the system.
#include <gtest/gtest.h>

#include <string>

#include "console/console_session.h"

namespace qel {
namespace {

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

// Vectors of megabytes each: the block grows for the temporaries (the data
// stack, moving variable memory) and for the variables, and the stores of
// new large variables hand the popped temporaries' pages back.
constexpr char kLargeVectors[] =
    "n = 300000; x = (1:n) / n; a = x; b = 1 - x;\n"
    "for k = 1:3, c = a .* b + 0.5 * (a - b) ./ (1 + a .* a); a = 0.5 * (a + c); end\n"
    "d = a - b; fprintf('%.12g %.12g %.12g\\n', sum(c), sum(d), d(end));";

TEST(ConsoleSessionTest, TheBlockGrowsInPlaceAndKeepsLargeValues) {
  struct Case {
    bool moveOnGrowth;
  };
  for (const Case& c : {Case{false}, Case{true}}) {
    std::string out;
    ConsoleSession session(size_t{1} << 20, Collect, Collect, &out, false,
                           ConsoleMemory{.moveOnGrowth = c.moveOnGrowth});
    ASSERT_EQ(session.status(), 0);
    const EngineContext* first = session.ctx();
    ASSERT_EQ(session.Run(kLargeVectors, sizeof kLargeVectors - 1), 0) << out;
    EXPECT_GT(session.growthCount(), 2);
    // A block that is not made to move stays where it began.
    if (!c.moveOnGrowth) EXPECT_EQ(session.ctx(), first);
    EXPECT_EQ(out, "-53275.318281872096 -155422.975677961047 0.302403837452\n") << c.moveOnGrowth;
  }
}

}  // namespace
}  // namespace qel
