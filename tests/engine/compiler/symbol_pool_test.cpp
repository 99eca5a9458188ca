// Interning and looking up names in the symbol pool.
#include "engine/compiler/symbol_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/compiler/function_table.h"
#include "engine/value/engine_image.h"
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

// The last 19 bytes are kept for the names a catch needs.
TEST(SymbolPoolTest, PoolLimitIs32766BytesWithTheCatchNamesReserved) {
  test::TestEngine engine(4 << 20);
  EngineContext* ctx = engine.ctx();
  constexpr int32_t kOpen = 32766 - kReservedSymbolBytes;
  // Fill the pool to 6 bytes below the open part with distinct 9-byte names
  // (10 bytes each) on top of the 14 bytes of the argument keys.
  char name[16];
  int i = 0;
  while (-ctx->poolSize + 10 <= kOpen - 6 - 6) {
    std::snprintf(name, sizeof name, "n%08d", i++);
    ASSERT_EQ(InternSymbol(ctx, name, 9, 32, nullptr), 0);
  }
  int32_t fill = kOpen - 6 - (-ctx->poolSize) - 1;
  std::string pad(fill, 'p');
  ASSERT_EQ(InternSymbol(ctx, pad.data(), fill, 255, nullptr), 0);
  ASSERT_EQ(-ctx->poolSize, kOpen - 6);
  EXPECT_EQ(InternSymbol(ctx, "abcdef", 6, 32, nullptr), kSymbTableTooLarge);
  int32_t id = 0;
  EXPECT_EQ(InternSymbol(ctx, "abcde", 5, 32, &id), 0);
  EXPECT_EQ(-ctx->poolSize, kOpen);
  EXPECT_EQ(id, -kOpen);
  // The reserve holds both names, and nothing more.
  EXPECT_EQ(InternReservedSymbol(ctx, "message", 7, nullptr), 0);
  EXPECT_EQ(InternReservedSymbol(ctx, "identifier", 10, &id), 0);
  EXPECT_EQ(id, -32766);
  EXPECT_EQ(InternReservedSymbol(ctx, "x", 1, nullptr), kSymbTableTooLarge);
  EXPECT_EQ(InternSymbol(ctx, "message", 7, 32, &id), 0);  // found, not added
}

TEST(SymbolPoolTest, NoRoomAboveTheCodeGivesCodeOverflow) {
  test::TestEngine engine(7432);
  EngineContext* ctx = engine.ctx();
  ctx->codeWordsUsed = ctx->codeSize - 7 - 3;  // 20 bytes minus the 14 of the keys: 6 free
  EXPECT_EQ(InternSymbol(ctx, "abcdef", 6, 32, nullptr), kCodeOverflow);
  EXPECT_EQ(InternSymbol(ctx, "abcde", 5, 32, nullptr), 0);
}

// Names of three lengths, as programs have them.
std::string NameOf(int i) {
  static const char* const kStems[] = {"v", "step_", "a_longer_name_"};
  return kStems[i % 3] + std::to_string(i);
}

// Each lookup walked the pool from its newest entry and compared every
// entry of the same length, so that compiling n functions compared about
// n^2 names. A pool of more than a few hundred names is looked up through a
// hashed index; the ids and their order stay the pool's own.
TEST(SymbolPoolTest, LookupsComparedEveryEntryOfTheSameLength) {
  constexpr int kNames = 2000;
  test::TestEngine engine(4 << 20);
  EngineContext* ctx = engine.ctx();
  std::vector<int32_t> ids;
  for (int i = 0; i < kNames; ++i) {
    const std::string name = NameOf(i);
    int32_t id = 0;
    ASSERT_EQ(InternSymbol(ctx, name.data(), static_cast<int32_t>(name.size()), 32, &id), 0);
    ids.push_back(id);
  }
  int64_t compared = 0;
  for (int i = 0; i < kNames; ++i) {
    const std::string name = NameOf(i);
    int32_t n = 0;
    EXPECT_EQ(LookUpSymbol(ctx, name.data(), static_cast<int32_t>(name.size()), &n), ids[i]);
    compared += n;
  }
  EXPECT_LT(compared, 4 * kNames);
  int32_t n = 0;
  EXPECT_EQ(LookUpSymbol(ctx, "step_99999", 10, &n), 0);
  EXPECT_LT(n, 64);
  // Interning a known name again gives its id; the newest entry is the
  // last name, and an id gives back its text.
  int32_t again = 0;
  ASSERT_EQ(InternSymbol(ctx, "step_1", 6, 32, &again), 0);
  EXPECT_EQ(again, ids[1]);
  EXPECT_EQ(SymbolIdAt(ctx, 0), ids.back());
  const char* text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(GetSymbolText(ctx, ids[2], &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), NameOf(2));
}

// The index takes free code words below the pool: the code counts them as
// taken, and a function that does not fit beside the index gets them, the
// lookups then walking the pool again.
TEST(SymbolPoolTest, TheIndexGivesItsWordsToTheCode) {
  test::TestEngine engine(4 << 20);
  EngineContext* ctx = engine.ctx();
  for (int i = 0; i < 1000; ++i) {
    const std::string name = NameOf(i);
    ASSERT_EQ(InternSymbol(ctx, name.data(), static_cast<int32_t>(name.size()), 32, nullptr), 0);
  }
  ASSERT_GT(ctx->symbolIndexWord, ctx->codeWordsUsed);
  EXPECT_EQ(FreeCodeWords(ctx), ctx->symbolIndexWord - ctx->codeWordsUsed - 1);
  // The code reaches to a few words below the index.
  ctx->codeWordsUsed = (ctx->symbolIndexWord - 12) / 4 * 4;
  const std::string text = "function y = grow(x)\ny = 2 * x + 1;";
  ASSERT_EQ(DeclareAndCompileFunction(ctx, "grow", nullptr, 0, text.data(),
                                      static_cast<int32_t>(text.size()), 1, false),
            0);
  EXPECT_LE(ctx->symbolIndexWord, 0);
  EXPECT_EQ(FreeCodeWords(ctx), ctx->codeSize - ctx->codeWordsUsed - (-ctx->poolSize) / 2 - 1);
  int32_t n = 0;
  EXPECT_EQ(LookUpSymbol(ctx, "step_997", 8, &n), FindSymbol(ctx, "step_997", 8));
  EXPECT_NE(FindSymbol(ctx, "step_997", 8), 0);
  // Without room for a new index the pool still takes names.
  for (int i = 1000; i < 1200; ++i) {
    const std::string name = NameOf(i);
    int32_t id = 0;
    ASSERT_EQ(InternSymbol(ctx, name.data(), static_cast<int32_t>(name.size()), 32, &id), 0);
    EXPECT_EQ(FindSymbol(ctx, name.data(), static_cast<int32_t>(name.size())), id);
  }
  EXPECT_LE(ctx->symbolIndexWord, 0);
}

// A grown engine moves its pool to the end of the larger code memory; the
// index left behind is built again, and every name keeps its id.
TEST(SymbolPoolTest, NamesKeepTheirIdsWhenTheCodeMemoryGrows) {
  std::vector<uint64_t> block((8 << 20) / 8);
  EngineContext* ctx = nullptr;
  ASSERT_EQ(CreateEngineInstance(block.data(), 4 << 20, &ctx), 0);
  std::vector<int32_t> ids;
  auto intern = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::string name = NameOf(i);
      int32_t id = 0;
      ASSERT_EQ(InternSymbol(ctx, name.data(), static_cast<int32_t>(name.size()), 32, &id), 0);
      ids.push_back(id);
    }
  };
  intern(0, 1000);
  MakeInstancePointersRelative(ctx);
  RelocateEngineInstance(ctx, 8 << 20, kCodeOverflow);
  intern(1000, 2000);
  for (int i = 0; i < 2000; ++i) {
    const std::string name = NameOf(i);
    EXPECT_EQ(FindSymbol(ctx, name.data(), static_cast<int32_t>(name.size())), ids[i]) << name;
  }
}

}  // namespace
}  // namespace qel
