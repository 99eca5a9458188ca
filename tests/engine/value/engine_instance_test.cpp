// Creation, the region division, the resets and the base frame.
#include "engine/value/engine_instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// Builds engines in blocks of chosen sizes and compares what they contain with worked-out numbers.
// A context sits at the start of its block and its regions are found from there, so many checks
// are plain offset sums. Tests that must control the block's bytes or size call the creation
// functions directly; the others go through TestEngine. Creation comes first and leaves no frame;
// InitBaseFrame then builds one on the descriptor stack, and ResetEngine returns a used engine to
// an empty state.
TEST(EngineInstanceTest, SmallestBlockDividesAsDocumented) {
  test::TestEngine engine(7432);
  ASSERT_EQ(engine.status(), 0);
  EngineContext* ctx = engine.ctx();
  // The data region spans 96 cells, but the usable base starts two cells in (the + 16 bytes
  // below), which leaves 94.
  EXPECT_EQ(ctx->dataCapacity, 94);
  EXPECT_EQ(ctx->varSize, 288);
  EXPECT_EQ(ctx->descCapacity, 192);
  EXPECT_EQ(ctx->codeSize, 1152);
  // 1152 code words / 128 = 9.
  EXPECT_EQ(ctx->recordSlots, 9);
  EXPECT_EQ(ctx->recordsUsed, 1);
  EXPECT_EQ(ctx->codeWordsUsed, 72);
  // The regions follow each other in address order after the context.
  char* base = reinterpret_cast<char*>(ctx);
  EXPECT_EQ(reinterpret_cast<char*>(ctx->dataBase) - base, 1288 + 16);
  EXPECT_EQ(reinterpret_cast<char*>(ctx->varBase) - base, 1288 + 96 * 8);
  EXPECT_EQ(reinterpret_cast<char*>(ctx->descBase) - base, 1288 + 96 * 8 + 288 * 8);
  EXPECT_EQ(reinterpret_cast<char*>(ctx->codeBase) - base, 1288 + 96 * 8 + 288 * 8 + 192 * 4);
  // Here the sum comes out exact: 1288 + 768 + 2304 + 768 = 5128 bytes before the code region,
  // plus 1152 words of 2 bytes = 7432.
  EXPECT_LE(reinterpret_cast<char*>(ctx->codeBase + ctx->codeSize) - base, 7432);
}

TEST(EngineInstanceTest, RejectsShortAndHugeBlocks) {
  std::vector<uint64_t> block(1000, 0xAB);
  EngineContext* ctx = nullptr;
  // One byte below the smallest accepted size. The vector really holds 8000 bytes, so the stated
  // size alone causes the refusal.
  EXPECT_EQ(CreateEngineInstance(block.data(), 7431, &ctx), kInit);
  EXPECT_EQ(ctx, nullptr);
  // A refused block keeps its old contents.
  EXPECT_EQ(block[0], 0xABu);
  // 2^31 no longer fits an int32_t. The refusal must come before anything is laid out, since the
  // real buffer is far smaller than the size claimed.
  EXPECT_EQ(CreateEngineInstance(block.data(), size_t{1} << 31, &ctx), kInit);
  EXPECT_EQ(ctx, nullptr);
}

TEST(EngineInstanceTest, RecordSlotsSwitchAt25600Words) {
  struct Case { size_t bytes; };
  for (size_t bytes : {size_t{100000}, size_t{200000}, size_t{1 << 20}}) {
    EngineMemoryLayout l = ComputeEngineMemoryLayout(bytes);
    // The slot count drops at the switch: 25592 words give 25592 / 128 = 199 slots, while 25600
    // words give 25600 / 256 = 100.
    int32_t expect = l.codeWords >= 25600 ? l.codeWords / 256 : l.codeWords / 128;
    EXPECT_EQ(l.recordSlots, expect) << bytes;
    EXPECT_EQ(l.dataCells % 8, 0);
    EXPECT_EQ(l.varCells % 8, 0);
    EXPECT_EQ(l.descWords % 8, 0);
    EXPECT_EQ(l.codeWords % 8, 0);
  }
}

TEST(EngineInstanceTest, CreationInternsTheArgumentKeys) {
  test::TestEngine engine(7432);
  EngineContext* ctx = engine.ctx();
  // Symbol ids are negative and run downwards. They fall by 4, 3, 3 and 4, where "id" takes 3 for
  // its two characters and one more; the pool size equals the last id given out.
  EXPECT_EQ(ctx->keyDim, -4);
  EXPECT_EQ(ctx->keyFd, -7);
  EXPECT_EQ(ctx->keyId, -10);
  EXPECT_EQ(ctx->keyTol, -14);
  EXPECT_EQ(ctx->poolSize, -14);
  const char* text = nullptr;
  int32_t len = 0;
  ASSERT_EQ(GetSymbolText(ctx, -10, &text, &len), 0);
  EXPECT_EQ(std::string(text, len), "id");
}

TEST(EngineInstanceTest, CreationValues) {
  test::TestEngine engine;
  EngineContext* ctx = engine.ctx();
  // Index 0 is a real frame position, the one the base frame takes, so -1 has to stand for no
  // frame.
  EXPECT_EQ(ctx->currentFrame, -1);
  EXPECT_EQ(ctx->errorFunction, -1);
  EXPECT_EQ(ctx->lastErrorBlock, -1);
  EXPECT_EQ(ctx->displayFormat.precision, 4);
  EXPECT_EQ(ctx->displayFormat.style, 'g');
  EXPECT_EQ(ctx->displayFormat.imaginaryUnit, 'j');
  EXPECT_EQ(ctx->displayFormat.pageLength, 24);
  EXPECT_EQ(ctx->displayFormat.paging, -1);
  EXPECT_EQ(ctx->fdTable.nextFd, 1024);
  EXPECT_EQ(ctx->fdTable.targetOf2, 2);
  EXPECT_EQ(ctx->optimizationLevel, 1);
  EXPECT_EQ(ctx->randState.lcg, 0u);
  // An xorshift generator started from zero would yield zero for ever, so this state starts at 1.
  EXPECT_EQ(ctx->randState.xorshift, 1u);
  EXPECT_EQ(ctx->taskSliceLength, 0.05);
  EXPECT_EQ(ctx->semaphoreTable, -1);
  EXPECT_STREQ(ctx->libraryFileSuffix, "qli");
  EXPECT_EQ(ctx->stopOnEntryFunction, -1);
}

TEST(EngineInstanceTest, BaseFrameOverrunningTheSmallestBlockIsRefused) {
  // 7432 bytes give 192 descriptor words, fewer than the frame's 214.
  test::TestEngine engine(7432);
  EngineContext* ctx = engine.ctx();
  // The code region follows the descriptors directly. Writing 214 words into 192 would spill 22
  // words, or 88 bytes, over the first code records, so this word shows whether anything was
  // written.
  int16_t record0 = ctx->codeBase[0];
  EXPECT_EQ(InitBaseFrame(ctx), kStackOverflow);
  EXPECT_EQ(ctx->descTop, 0);
  EXPECT_EQ(ctx->currentFrame, -1);
  EXPECT_EQ(ctx->codeBase[0], record0);
}

TEST(EngineInstanceTest, BaseFrame) {
  test::TestEngine engine(65536);
  EngineContext* ctx = engine.ctx();
  ASSERT_EQ(InitBaseFrame(ctx), 0);
  // 22 words, 16 slot words, 128 words of names (16 names of 32 bytes) and 48 words above them: 22
  // + 16 + 128 + 48 = 214.
  EXPECT_EQ(ctx->descTop, 214);
  EXPECT_EQ(ctx->currentFrame, 0);
  const int32_t* f = ctx->descBase;
  EXPECT_EQ(f[0], 6);
  EXPECT_EQ(f[2], -1);
  EXPECT_EQ(f[9], -1);
  EXPECT_EQ(f[11], 1);
  EXPECT_EQ(f[15], 16);
  EXPECT_EQ(f[18], -1);
  EXPECT_EQ(f[19], -1);
  EXPECT_EQ(f[22], -1);  // slot 0 "ans" holds no variable
  const char* names = reinterpret_cast<const char*>(f + 22 + 16);
  EXPECT_STREQ(names, "ans");
}

TEST(EngineInstanceTest, BaseFrameLeavesNoStaleBytes) {
  // A block full of garbage: the rest of the "ans" name and the words above
  // the names must be written, since saved images carry them.
  std::vector<uint64_t> block(65536 / 8, 0xDEADBEEFDEADBEEFull);
  EngineContext* ctx = nullptr;
  ASSERT_EQ(CreateEngineInstance(block.data(), 65536, &ctx), 0);
  ASSERT_EQ(InitBaseFrame(ctx), 0);
  const char* names = reinterpret_cast<const char*>(ctx->descBase + 22 + 16);
  // Bytes 0 to 3 hold "ans" and its terminator. The 512 name bytes end at word 38 + 128 = 166,
  // where the next loop takes over, so the two loops leave no gap.
  for (int i = 4; i < 16 * 32; ++i) EXPECT_EQ(names[i], 0) << i;
  for (int w = 166; w < 214; ++w) EXPECT_EQ(ctx->descBase[w], 0) << w;
}

TEST(EngineInstanceTest, ResetKeepsOrRestoresOptions) {
  test::TestEngine engine;
  EngineContext* ctx = engine.ctx();
  // Both options get values other than the creation values 4 and 1, so keeping them and restoring
  // them can be told apart.
  ctx->displayFormat.precision = 9;
  ctx->optimizationLevel = 4;
  int32_t id = 0;
  ASSERT_EQ(InternSymbol(ctx, "hello", 5, 32, &id), 0);
  ASSERT_EQ(PushRealScalar(ctx, 1), 0);
  ResetEngine(ctx, false);
  EXPECT_EQ(ctx->displayFormat.precision, 9);
  EXPECT_EQ(ctx->optimizationLevel, 4);
  EXPECT_EQ(ctx->descTop, 0);
  // Only the argument keys interned at creation survive a reset; "hello" is gone with the rest.
  EXPECT_EQ(ctx->poolSize, -14);
  // Real ids are negative, which leaves 0 free to mean not found.
  EXPECT_EQ(FindSymbol(ctx, "hello", 5), 0);
  ResetEngine(ctx, true);
  EXPECT_EQ(ctx->displayFormat.precision, 4);
  EXPECT_EQ(ctx->optimizationLevel, 1);
}

TEST(EngineInstanceTest, ZeroFreeEngineMemoryClearsFreeSpace) {
  test::TestEngine engine(7432);
  EngineContext* ctx = engine.ctx();
  int32_t a = 0;
  ASSERT_EQ(AllocVariableBlock(ctx, 3, &a), 0);
  ctx->varBase[a] = 7;
  // Cell 200 lies outside the three-cell block but inside the 288-cell region, and data cell 10
  // lies above the empty data stack. Both count as free, while the allocated cell must keep its 7.
  ctx->varBase[200] = 99;
  ctx->dataBase[10] = 55;
  ZeroFreeEngineMemory(ctx);
  EXPECT_EQ(ctx->varBase[a], 7u);
  EXPECT_EQ(ctx->varBase[200], 0u);
  EXPECT_EQ(ctx->dataBase[10], 0u);
}

TEST(EngineInstanceTest, VersionAndContextSize) {
  EXPECT_STREQ(GetEngineVersionText(), "QEL 6.0");
  EXPECT_EQ(GetEngineContextSize(), 1288);
  int32_t sizes[4] = {};
  EngineContext* ctx = nullptr;
  EXPECT_EQ(CreateEngineInstanceWithAllocator(sizes, nullptr, nullptr, &ctx), kInit);
}

TEST(EngineInstanceTest, InstanceOverSeveralBlocks) {
  std::vector<uint64_t> first(4096), second(8192);
  void* blocks[2] = {first.data(), second.data()};
  size_t sizes[2] = {first.size() * 8, second.size() * 8};
  EngineContext* ctx = nullptr;
  int32_t used = 0;
  ASSERT_EQ(CreateEngineInstanceInBlocks(blocks, sizes, 2, &ctx, &used), 0);
  EXPECT_EQ(used, 2);
  // The data region goes to the second, larger block (65536 bytes against 32768) and keeps the
  // same two-cell gap before its base.
  EXPECT_EQ(ctx->dataBase, reinterpret_cast<Cell*>(second.data()) + 2);
  ASSERT_EQ(PushRealScalar(ctx, 3), 0);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0)), 3.0);
}

}  // namespace
}  // namespace qel
