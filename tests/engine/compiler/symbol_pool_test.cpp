// Interning and looking up names in the symbol pool.
#include "engine/compiler/symbol_pool.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/compiler/function_table.h"
#include "engine/value/error_codes.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

TEST(SymbolPoolTest, InterningIsIdempotentAndCaseSensitive) {
  test::TestEngine engine;
  EngineContext* ctx = engine.ctx();
  int32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(InternSymbol(ctx, "alpha", 5, 32, &a), 0);
  int32_t pool = ctx->poolSize;
  ASSERT_EQ(InternSymbol(ctx, "alpha", 5, 32, &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ctx->poolSize, pool);
  ASSERT_EQ(InternSymbol(ctx, "Alpha", 5, 32, &c), 0);
  EXPECT_NE(a, c);
  EXPECT_EQ(FindSymbol(ctx, "alpha", 5), a);
  EXPECT_EQ(FindSymbol(ctx, "alph", 4), 0);
  EXPECT_EQ(SymbolIdAt(ctx, 0), c);
  EXPECT_EQ(SymbolIdAt(ctx, 1), a);
  EXPECT_EQ(SymbolIdAt(ctx, 6), 0);
  EXPECT_EQ(SymbolIdAt(ctx, -1), 0);
}

TEST(SymbolPoolTest, Errors) {
  test::TestEngine engine;
  EngineContext* ctx = engine.ctx();
  std::string name33(33, 'x');
  EXPECT_EQ(InternSymbol(ctx, "", 0, 32, nullptr), kNullName);
  EXPECT_EQ(InternSymbol(ctx, name33.data(), 33, 32, nullptr), kNameTooLong);
  EXPECT_EQ(InternSymbol(ctx, name33.data(), 32, 32, nullptr), 0);
  EXPECT_EQ(GetSymbolText(ctx, 0, nullptr, nullptr), kInvalidKey);
}

TEST(SymbolPoolTest, PoolLimitIs32766Bytes) {
  test::TestEngine engine(4 << 20);
  EngineContext* ctx = engine.ctx();
  // Fill the pool to 32760 bytes with distinct 9-byte names (10 bytes each)
  // on top of the 14 bytes of the argument keys.
  char name[16];
  int i = 0;
  while (-ctx->poolSize + 10 <= 32760 - 6) {
    std::snprintf(name, sizeof name, "n%08d", i++);
    ASSERT_EQ(InternSymbol(ctx, name, 9, 32, nullptr), 0);
  }
  int32_t fill = 32760 - (-ctx->poolSize) - 1;
  std::string pad(fill, 'p');
  ASSERT_EQ(InternSymbol(ctx, pad.data(), fill, 255, nullptr), 0);
  ASSERT_EQ(-ctx->poolSize, 32760);
  EXPECT_EQ(InternSymbol(ctx, "abcdef", 6, 32, nullptr), kSymbTableTooLarge);
  int32_t id = 0;
  EXPECT_EQ(InternSymbol(ctx, "abcde", 5, 32, &id), 0);
  EXPECT_EQ(-ctx->poolSize, 32766);
  EXPECT_EQ(id, -32766);
}

TEST(SymbolPoolTest, NoRoomAboveTheCodeGivesCodeOverflow) {
  test::TestEngine engine(7432);
  EngineContext* ctx = engine.ctx();
  ctx->codeWordsUsed = ctx->codeSize - 7 - 3;  // 20 bytes minus the 14 of the keys: 6 free
  EXPECT_EQ(InternSymbol(ctx, "abcdef", 6, 32, nullptr), kCodeOverflow);
  EXPECT_EQ(InternSymbol(ctx, "abcde", 5, 32, nullptr), 0);
}

}  // namespace
}  // namespace qel
