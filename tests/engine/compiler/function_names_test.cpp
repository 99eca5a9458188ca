// Bare and qualified names of function-table records.
#include "engine/compiler/function_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/value/engine_instance.h"
#include "engine/value/error_codes.h"

namespace qel {
namespace {

// Checks how function-table records are turned into text, both as bare names and as names
// qualified by library, privacy and class. SetUp builds an engine instance in the test's own
// memory and fills its table with a library, six functions and a global variable. The tests then
// refer to these by record index. The order of declaration matters, because user functions are
// numbered by their place in the table.
class FunctionNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The instance lives in this vector, so it must not be resized while ctx is used. Elements of
    // uint64_t give the memory 8-byte alignment.
    block.assign(64 * 1024 / 8, 0);
    ASSERT_EQ(CreateEngineInstance(block.data(), 64 * 1024, &ctx), 0);
    int32_t libName = 0;
    ASSERT_EQ(InternSymbol(ctx, "lib", 3, 32, &libName), 0);
    // Library and global records are appended by hand: the count is raised first, and the old
    // count is the new record's index.
    lib = ctx->recordsUsed++;
    *FunctionRecordAt(ctx, lib) = {kRecordLibrary, libName, 0, 0};
    plain = Declare("fn", 0, false, nullptr);
    inLib = Declare("fn", lib, false, nullptr);
    privateInLib = Declare("pf", lib, true, nullptr);
    method = Declare("fn", 0, false, "C");
    libMethod = Declare("m", lib, true, "C");
    privateInBase = Declare("pb", 0, true, nullptr);
    int32_t globalName = 0;
    ASSERT_EQ(InternSymbol(ctx, "gv", 2, 32, &globalName), 0);
    global = ctx->recordsUsed++;
    *FunctionRecordAt(ctx, global) = {kRecordGlobalVar, globalName, -1, -1};
  }

  // The lengths are passed as -1 because the texts end in NUL. A failed declaration is reported
  // with EXPECT, as ASSERT cannot be used in a function that returns a value.
  int32_t Declare(const char* name, int32_t library, bool isPrivate, const char* classText) {
    int32_t index = -1;
    EXPECT_EQ(DeclareFunction(ctx, name, -1, classText, -1, library, isPrivate, false, 0, &index), 0);
    return index;
  }

  std::string Qualified(int32_t record, int32_t capacity = 64) {
    // Eight bytes beyond the stated capacity are filled with '#', so a write past the end changes
    // the byte checked below. The position must end up on the NUL.
    std::vector<char> buffer(static_cast<size_t>(capacity) + 8, '#');
    int32_t position = 0;
    EXPECT_EQ(GetQualifiedFunctionName(ctx, record, buffer.data(), capacity, &position), 0);
    EXPECT_EQ(buffer[static_cast<size_t>(position)], '\0');
    EXPECT_EQ(buffer[static_cast<size_t>(capacity)], '#');  // nothing written past the capacity
    return std::string(buffer.data());
  }

  std::vector<uint64_t> block;
  EngineContext* ctx = nullptr;
  int32_t lib = 0, plain = 0, inLib = 0, privateInLib = 0, method = 0, libMethod = 0,
          privateInBase = 0, global = 0;
};

TEST_F(FunctionNamesTest, NameTextOfEachRecordKind) {
  struct Case {
    int32_t record;
    const char* expect;
  };
  // A method's bare name leaves out its class, and negative indexes give a placeholder text
  // instead of an error.
  const Case cases[] = {
      {-1, "(none)"}, {-2, "(none)"}, {0, "(base)"}, {lib, "lib"},
      {inLib, "fn"},  {method, "fn"}, {global, "gv"},
  };
  for (const Case& c : cases) {
    const char* text = nullptr;
    int32_t length = 0;
    ASSERT_EQ(GetFunctionNameText(ctx, c.record, &text, &length), 0) << c.record;
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.expect);
  }
  // recordsUsed is the first index past the table, the smallest one that must be refused.
  EXPECT_EQ(GetFunctionNameText(ctx, ctx->recordsUsed, nullptr, nullptr), kUndefFun);
}

TEST_F(FunctionNamesTest, QualifiedNames) {
  struct Case {
    int32_t record;
    const char* expect;
  };
  // The parts are the library and a slash, a dot if private, the class and "::", then the name. A
  // private function of the base library gets no dot, since it has no library part to follow.
  const Case cases[] = {
      {plain, "fn"},       {inLib, "lib/fn"},    {privateInLib, "lib/.pf"},
      {method, "C::fn"},   {libMethod, "lib/.C::m"}, {privateInBase, "pb"},
      {lib, "lib"},        {0, "(base)"},        {-1, "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Qualified(c.record), c.expect) << c.record;
}

TEST_F(FunctionNamesTest, QualifiedNameIsCutInsideCapacity) {
  struct Case {
    int32_t capacity;
    const char* expect;
  };
  // The capacity includes the NUL, so 8 leaves seven characters and cuts "lib/.C::m" to "lib/.C:",
  // in the middle of the separator. 10 is the smallest that fits the whole name.
  const Case cases[] = {{1, ""}, {3, "li"}, {5, "lib/"}, {6, "lib/."}, {8, "lib/.C:"}, {10, "lib/.C::m"}};
  for (const Case& c : cases) EXPECT_EQ(Qualified(libMethod, c.capacity), c.expect) << c.capacity;

  // Appending continues at the position and ends on the NUL.
  char buffer[16];
  // Four bytes copy the NUL as well. Position 3 is that NUL, and the six characters of "lib/fn"
  // written from there end at 9.
  std::memcpy(buffer, "at ", 4);
  int32_t position = 3;
  ASSERT_EQ(GetQualifiedFunctionName(ctx, inLib, buffer, sizeof buffer, &position), 0);
  EXPECT_STREQ(buffer, "at lib/fn");
  EXPECT_EQ(position, 9);
  EXPECT_EQ(GetQualifiedFunctionName(ctx, ctx->recordsUsed, buffer, sizeof buffer, &position),
            kUndefFun);
}

// The numbering covers user functions alone: the base library, lib and gv have records but are
// passed over. The valid range is 0 to 5, and both neighbours of it are rejected.
TEST_F(FunctionNamesTest, UserFunctionsCountedInRecordOrder) {
  EXPECT_EQ(CountUserFunctions(ctx), 6);
  const char* expect[] = {"fn", "lib/fn", "lib/.pf", "C::fn", "lib/.C::m", "pb"};
  char buffer[32];
  for (int32_t i = 0; i < 6; ++i) {
    ASSERT_EQ(GetUserFunctionName(ctx, i, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, expect[i]);
  }
  EXPECT_EQ(GetUserFunctionName(ctx, 6, buffer, sizeof buffer), kBadArg);
  EXPECT_EQ(GetUserFunctionName(ctx, -1, buffer, sizeof buffer), kBadArg);
}

}  // namespace
}  // namespace qel
