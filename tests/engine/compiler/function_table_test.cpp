// Declaring functions, growing the record slots, giving code back and
// resetting the function table of a real engine instance.
#include "engine/compiler/function_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/symbol_pool.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_instance.h"
#include "engine/value/error_codes.h"

namespace qel {
namespace {

// Large enough for the base frame and a frame above it.
constexpr size_t kFrameBlockBytes = 64 * 1024;

// Each test works on a real engine instance built in the block vector. The helpers add records and
// code blocks directly, without the compiler, so a test controls exactly where each block lies and
// can tell by its fill value whether it was moved intact.
class FunctionTableTest : public ::testing::Test {
 protected:
  // This size gives a table of nine record slots, few enough for a test to fill and so force
  // growth.
  void SetUp() override { Make(7432); }

  // A test may call this again for a fresh instance. Records and pointers obtained before that no
  // longer apply.
  void Make(size_t bytes) {
    // The extra element covers sizes that are not a multiple of 8, and assign also zeroes whatever
    // an earlier instance left.
    block.assign(bytes / 8 + 1, 0);
    ASSERT_EQ(CreateEngineInstance(block.data(), bytes, &ctx), 0);
  }

  int32_t Declare(const char* name, int32_t library = 0, bool isPrivate = false,
                  bool sandboxed = false, const char* classText = nullptr,
                  int32_t altLibrary = 0) {
    // -7 is not a valid index, so it stays recognisable if the call fails without setting it.
    int32_t index = -7;
    int rc = DeclareFunction(ctx, name, -1, classText, -1, library, isPrivate, sandboxed, altLibrary,
                             &index);
    EXPECT_EQ(rc, 0) << name;
    return index;
  }

  int32_t Symbol(const char* text) {
    int32_t id = 0;
    EXPECT_EQ(InternSymbol(ctx, text, static_cast<int32_t>(std::strlen(text)), 255, &id), 0);
    return id;
  }

  // Appends a record the way library loading and global declarations do.
  int32_t Append(FunctionRecord record) {
    // Takes the next slot without checking recordSlots, so the caller has to make sure that one is
    // free.
    const int32_t index = ctx->recordsUsed++;
    *FunctionRecordAt(ctx, index) = record;
    return index;
  }

  // Places a code block of `words` words filled with `fill` for `record`, as
  // compiling it would: aligned start, length rounded up to 4 words.
  int32_t PlaceBlock(int32_t record, int32_t words, int16_t fill) {
    // Adding 3 before dividing rounds up to a multiple of 4: a 10-word block takes 12 words of
    // code memory, of which only the first 10 are filled.
    int32_t start = (ctx->codeWordsUsed + 3) / 4 * 4;
    for (int32_t i = 0; i < words; ++i) ctx->codeBase[start + i] = fill;
    // The offset goes to the field that suits the record's kind, so the same helper places code
    // for functions, use lists for libraries and class lists for precedence records.
    SetCodeOffsetOf(*FunctionRecordAt(ctx, record), start);
    ctx->codeWordsUsed = start + (words + 3) / 4 * 4;
    return start;
  }

  // Looks only at the words that were filled, not at the padding behind them.
  bool BlockHolds(int32_t start, int32_t words, int16_t fill) {
    for (int32_t i = 0; i < words; ++i) {
      if (ctx->codeBase[start + i] != fill) return false;
    }
    return true;
  }

  // Moves the code top so that exactly `freeWords` words are free.
  void LeaveFreeWords(int32_t freeWords) {
    // An ASSERT in a helper leaves only the helper, so after a failure here the calling test still
    // runs on.
    ASSERT_GE(FreeCodeWords(ctx), freeWords);
    // Raises the top over unused words without writing to them. With 1072 words free and 16
    // wanted, it moves up by 1056.
    ctx->codeWordsUsed += FreeCodeWords(ctx) - freeWords;
    ASSERT_EQ(FreeCodeWords(ctx), freeWords);
  }

  std::vector<uint64_t> block;
  EngineContext* ctx = nullptr;
};

// Record 0 is the base library, so the first declaration gets index 1. Library 3 has no record
// here, which shows that declaring does not require the library to exist.
TEST_F(FunctionTableTest, DeclareAppendsPendingRecord) {
  const int32_t index = Declare("area", 3, true, false, "Shape");
  EXPECT_EQ(index, 1);
  EXPECT_EQ(ctx->recordsUsed, 2);
  const FunctionRecord& record = *FunctionRecordAt(ctx, index);
  EXPECT_EQ(FunctionNameSymbol(record), FindSymbol(ctx, "area", 4));
  // One word holds both the library index and the flag bits, so the two are compared together.
  EXPECT_EQ(FunctionOwnerWord(record), 3u | kOwnerPrivate);
  EXPECT_EQ(FunctionCodeOffset(record), kOffsetPending);
  EXPECT_EQ(FunctionClassSymbol(record), FindSymbol(ctx, "Shape", 5));
  EXPECT_EQ(FindUserFunctionInLibrary(ctx, FunctionNameSymbol(record), FunctionClassSymbol(record), 3),
            index);
}

TEST_F(FunctionTableTest, DeclareChecksNamesAndLibrary) {
  const std::string name32(32, 'a');
  const std::string name33(33, 'b');
  struct Case {
    const char* name;
    const char* classText;
    int32_t library;
    int expect;
  };
  // 32 characters are the limit for function and class names alike. An empty class text is an
  // error, whereas a null one means that there is no class.
  const Case cases[] = {
      {name32.c_str(), nullptr, 0, 0},
      {name33.c_str(), nullptr, 0, kNameTooLong},
      {"", nullptr, 0, kNullName},
      {nullptr, nullptr, 0, kNullName},
      {"f", name33.c_str(), 0, kNameTooLong},
      {"f", "", 0, kNullName},
      {"f", nullptr, -1, kBadArg},
      {"f", nullptr, 0x40000000, kBadArg},
  };
  for (const Case& c : cases) {
    // Read again for each row, because the rows that succeed add a record. A refused declaration
    // must leave both the count and the index variable untouched.
    const int32_t used = ctx->recordsUsed;
    int32_t index = -7;
    EXPECT_EQ(DeclareFunction(ctx, c.name, -1, c.classText, -1, c.library, false, false, 0, &index),
              c.expect)
        << (c.name ? c.name : "(null)");
    EXPECT_EQ(ctx->recordsUsed, used + (c.expect == 0 ? 1 : 0));
    if (c.expect != 0) {
      EXPECT_EQ(index, -7);
    }
  }
}

TEST_F(FunctionTableTest, RedeclarationChangesOnlyPrivateBit) {
  const int32_t index = Declare("f", 2, true);
  const int32_t start = PlaceBlock(index, 10, 0x111);
  // A copy, not a reference: the redeclaration changes this record in place, and the old values
  // are needed for the comparison.
  const FunctionRecord before = *FunctionRecordAt(ctx, index);
  const int32_t used = ctx->recordsUsed;

  EXPECT_EQ(Declare("f", 2, false), index);
  const FunctionRecord& after = *FunctionRecordAt(ctx, index);
  EXPECT_EQ(FunctionOwnerWord(after), 2u);
  EXPECT_EQ(FunctionNameSymbol(after), FunctionNameSymbol(before));
  // The compiled code stays attached, so a repeated declaration does not force a new compile.
  EXPECT_EQ(FunctionCodeOffset(after), start);
  EXPECT_EQ(FunctionClassSymbol(after), FunctionClassSymbol(before));
  EXPECT_EQ(ctx->recordsUsed, used);

  EXPECT_EQ(Declare("f", 2, true), index);
  EXPECT_EQ(FunctionOwnerWord(*FunctionRecordAt(ctx, index)), 2u | kOwnerPrivate);
}

// The lookup needs name, class and library to agree. The exception is a constructor, whose name
// equals its class: it is also found when no class is given.
TEST_F(FunctionTableTest, LookupMatchesLibraryClassAndConstructor) {
  const int32_t plain = Declare("g", 1);
  const int32_t method = Declare("g", 1, false, false, "Shape");
  const int32_t constructor = Declare("Shape", 1, false, false, "Shape");
  const int32_t other = Declare("g", 2);
  const int32_t g = FindSymbol(ctx, "g", 1);
  const int32_t shape = FindSymbol(ctx, "Shape", 5);
  EXPECT_EQ(FindUserFunctionInLibrary(ctx, g, 0, 1), plain);
  EXPECT_EQ(FindUserFunctionInLibrary(ctx, g, shape, 1), method);
  EXPECT_EQ(FindUserFunctionInLibrary(ctx, shape, 0, 1), constructor);
  EXPECT_EQ(FindUserFunctionInLibrary(ctx, g, 0, 2), other);
  EXPECT_EQ(FindUserFunctionInLibrary(ctx, g, 0, 3), -1);
  // Symbol 0 stands for no name, so it matches no record.
  EXPECT_EQ(FindUserFunctionInLibrary(ctx, 0, 0, 1), -1);
}

// When the library itself has no such function but the alternative one does, that record changes
// owner instead of a new one being added. Its code comes along, and here the private bit is
// dropped with the old owner word.
TEST_F(FunctionTableTest, AlternativeLibraryDeclarationIsTakenOver) {
  const int32_t index = Declare("h", 2, true);
  const int32_t start = PlaceBlock(index, 6, 0x222);

  EXPECT_EQ(Declare("h", 5, false, false, nullptr, 2), index);
  const FunctionRecord& record = *FunctionRecordAt(ctx, index);
  EXPECT_EQ(FunctionOwnerWord(record), 5u);
  EXPECT_EQ(FunctionCodeOffset(record), start);

  // A private declaration never takes over another library's function.
  const int32_t fresh = Declare("h", 7, true, false, nullptr, 5);
  EXPECT_NE(fresh, index);
  EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, fresh)), kOffsetPending);
}

TEST_F(FunctionTableTest, SandboxBitIsNeverClearedByRedeclaration) {
  const int32_t index = Declare("s", 1, false, true);
  EXPECT_EQ(Declare("s", 1, false, false), index);
  EXPECT_NE(FunctionOwnerWord(*FunctionRecordAt(ctx, index)) & kOwnerSandboxed, 0u);

  // Taken over through the alternative library, it stays sandboxed too.
  EXPECT_EQ(Declare("s", 4, false, false, nullptr, 1), index);
  // The library part changes from 1 to 4 while the sandbox bit is carried over, so moving a
  // function cannot lift the restriction.
  EXPECT_EQ(FunctionOwnerWord(*FunctionRecordAt(ctx, index)), 4u | kOwnerSandboxed);
}

// Code that is already compiled has to be marked as well as the record. The mark is a flag in the
// first word of the block, and the word after it must stay as it was.
TEST_F(FunctionTableTest, SandboxedRedeclarationMarksFunctionAndItsCode) {
  const int32_t index = Declare("t", 1);
  const int32_t start = PlaceBlock(index, 8, 0x100);
  EXPECT_EQ(Declare("t", 1, false, true), index);
  EXPECT_NE(FunctionOwnerWord(*FunctionRecordAt(ctx, index)) & kOwnerSandboxed, 0u);
  EXPECT_EQ(ctx->codeBase[start], 0x100 | kBlockFlagSandboxed);
  EXPECT_EQ(ctx->codeBase[start + 1], 0x100);
}

// Fills every slot with records of each kind that holds a code offset, plus a
// global variable whose variable block must not move with the code.
struct GrowthFixture {
  int32_t user, library, precedence, global;
  // Offsets before the growth. The test adds the expected shift to them.
  int32_t userStart, libraryStart, precedenceStart;
};

// The record slots lie in front of the code in the same memory, so adding slots pushes every block
// up. Each record that holds a code offset must be adjusted by the same amount, or it would point
// into the wrong block.
TEST_F(FunctionTableTest, GrowthNeedsSixteenFreeWordsAndShiftsCodeOffsets) {
  struct Case {
    int32_t freeWords;
    int32_t added;  // 0: declaring fails with 205
  };
  // The rows fit one slot for every 256 free words but at least two: 511 gives 2, 768 gives 3 and
  // 1024 gives 4. With 15 words free nothing can be added.
  const Case cases[] = {{15, 0}, {16, 2}, {511, 2}, {768, 3}, {1024, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freeWords);
    // The previous row may have grown the table, so each row starts from a new instance with nine
    // slots.
    Make(7432);
    ASSERT_EQ(ctx->recordSlots, 9);
    GrowthFixture f{};
    f.user = Declare("u");
    f.userStart = PlaceBlock(f.user, 5, 0x301);
    f.library = Append(LibraryRecord(Symbol("lib"), 0));
    f.libraryStart = PlaceBlock(f.library, 3, 0x302);
    f.precedence = Append(PrecedenceRecord(Symbol("C"), 0, true));
    f.precedenceStart = PlaceBlock(f.precedence, 2, 0x303);
    // Its variable block number equals a code offset on purpose.
    f.global = Append(GlobalVarRecord(Symbol("gv"), f.userStart, kOwnerGlobal));
    while (ctx->recordsUsed < ctx->recordSlots) Declare(("p" + std::to_string(ctx->recordsUsed)).c_str());
    // Interned before the free space is set, so the declaration below finds the name already known
    // and the free words it meets are exactly those of the row.
    Symbol("newcomer");
    LeaveFreeWords(c.freeWords);
    const int32_t top = ctx->codeWordsUsed;

    int32_t index = -7;
    const int rc = DeclareFunction(ctx, "newcomer", -1, nullptr, 0, 0, false, false, 0, &index);
    // A refusal must come before anything is moved: slots, count, code top and offsets all keep
    // their values.
    if (c.added == 0) {
      EXPECT_EQ(rc, kTooManyUserFun);
      EXPECT_EQ(ctx->recordSlots, 9);
      EXPECT_EQ(ctx->recordsUsed, 9);
      EXPECT_EQ(ctx->codeWordsUsed, top);
      EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, f.user)), f.userStart);
      continue;
    }
    ASSERT_EQ(rc, 0);
    // Each added slot takes kRecordWords words, and both the blocks and the code top move by that
    // total.
    const int32_t shift = c.added * kRecordWords;
    EXPECT_EQ(index, 9);
    EXPECT_EQ(ctx->recordSlots, 9 + c.added);
    EXPECT_EQ(ctx->recordsUsed, 10);
    EXPECT_EQ(ctx->codeWordsUsed, top + shift);
    EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, f.user)), f.userStart + shift);
    EXPECT_EQ(LibraryUseList(*FunctionRecordAt(ctx, f.library)), f.libraryStart + shift);
    EXPECT_EQ(PrecedenceClassList(*FunctionRecordAt(ctx, f.precedence)), f.precedenceStart + shift);
    // This number equals the user function's old offset, so an adjustment that went by value and
    // not by record kind would change it.
    EXPECT_EQ(GlobalVarBlock(*FunctionRecordAt(ctx, f.global)), f.userStart);
    // Record 5 is the first filler, after the function, library, precedence and global records at
    // 1 to 4. The pending mark is not a position and must not be shifted.
    EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, 5)), kOffsetPending);  // pending stays pending
    EXPECT_TRUE(BlockHolds(f.userStart + shift, 5, 0x301));
    EXPECT_TRUE(BlockHolds(f.libraryStart + shift, 3, 0x302));
    EXPECT_TRUE(BlockHolds(f.precedenceStart + shift, 2, 0x303));
    EXPECT_EQ(FunctionNameSymbol(*FunctionRecordAt(ctx, index)), FindSymbol(ctx, "newcomer", 8));
  }
}

// Growth moves the code, which would leave a running position pointing at the wrong words. A full
// table therefore refuses new functions until the code segment is clear again.
TEST_F(FunctionTableTest, NoGrowthWhileCodeRuns) {
  while (ctx->recordsUsed < ctx->recordSlots) Declare(("p" + std::to_string(ctx->recordsUsed)).c_str());
  ctx->codeSegment = 1;
  int32_t index = 0;
  EXPECT_EQ(DeclareFunction(ctx, "late", -1, nullptr, 0, 0, false, false, 0, &index),
            kTooManyUserFun);
  EXPECT_EQ(ctx->recordSlots, 9);
  ctx->codeSegment = 0;
  EXPECT_EQ(DeclareFunction(ctx, "late", -1, nullptr, 0, 0, false, false, 0, &index), 0);
  EXPECT_EQ(ctx->recordSlots, 13);  // 1072 free words give 4 slots
}

// Removing a block slides everything above it down, and the records are corrected to match. The
// blocks are placed as a, b, lib, prec, c, so every kind of offset holder lies above the gap,
// while a lies below and must not move.
TEST_F(FunctionTableTest, DiscardMiddleBlockClosesGap) {
  const int32_t a = Declare("a");
  const int32_t b = Declare("b");
  const int32_t c = Declare("c");
  const int32_t lib = Append(LibraryRecord(Symbol("lib"), 0));
  const int32_t prec = Append(PrecedenceRecord(Symbol("K"), 0, false));
  const int32_t aStart = PlaceBlock(a, 6, 0x401);
  const int32_t bStart = PlaceBlock(b, 9, 0x402);  // 12 words once rounded
  const int32_t libStart = PlaceBlock(lib, 3, 0x403);
  const int32_t precStart = PlaceBlock(prec, 2, 0x404);
  const int32_t cStart = PlaceBlock(c, 7, 0x405);
  const int32_t global = Append(GlobalVarRecord(Symbol("gv"), cStart, kOwnerGlobal));
  const int32_t top = ctx->codeWordsUsed;

  ASSERT_EQ(DiscardFunctionCode(ctx, b), 0);
  // A discarded function has offset 0, which is distinct from the pending mark of one that was
  // only declared.
  EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, b)), 0);
  EXPECT_EQ(ctx->codeWordsUsed, top - 12);
  EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, a)), aStart);
  EXPECT_EQ(LibraryUseList(*FunctionRecordAt(ctx, lib)), libStart - 12);
  EXPECT_EQ(PrecedenceClassList(*FunctionRecordAt(ctx, prec)), precStart - 12);
  EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, c)), cStart - 12);
  EXPECT_EQ(GlobalVarBlock(*FunctionRecordAt(ctx, global)), cStart);
  // The next block lands exactly where the removed one began, so no gap is left.
  EXPECT_EQ(libStart - 12, bStart);
  EXPECT_TRUE(BlockHolds(aStart, 6, 0x401));
  EXPECT_TRUE(BlockHolds(libStart - 12, 3, 0x403));
  EXPECT_TRUE(BlockHolds(precStart - 12, 2, 0x404));
  EXPECT_TRUE(BlockHolds(cStart - 12, 7, 0x405));

  // The last block goes too; a function without code is left alone.
  ASSERT_EQ(DiscardFunctionCode(ctx, c), 0);
  // c had already moved down by 12, so the top falls back to its new start and not to cStart.
  EXPECT_EQ(ctx->codeWordsUsed, cStart - 12);
  const int32_t after = ctx->codeWordsUsed;
  // Offset 0 and the pending mark both mean that there is nothing to remove. The call succeeds and
  // the top stays put.
  EXPECT_EQ(DiscardFunctionCode(ctx, b), 0);
  EXPECT_EQ(DiscardFunctionCode(ctx, Declare("pending")), 0);
  EXPECT_EQ(ctx->codeWordsUsed, after);
}

TEST_F(FunctionTableTest, DiscardRejectsRecordsThatAreNotUserFunctions) {
  const int32_t lib = Append(LibraryRecord(Symbol("lib"), 0));
  PlaceBlock(lib, 4, 0x501);
  const int32_t top = ctx->codeWordsUsed;
  // The values are an index below the table, the base library, a library that does own a block,
  // and the first index past the end. Owning a block is not enough: the record has to be a user
  // function.
  for (int32_t record : {-1, 0, lib, ctx->recordsUsed}) {
    EXPECT_EQ(DiscardFunctionCode(ctx, record), kUndefFun) << record;
  }
  EXPECT_EQ(ctx->codeWordsUsed, top);
}

// Discarding moves code, so it is refused while anything may still hold a position in it: the
// running code, a calling frame or a task.
TEST_F(FunctionTableTest, DiscardFunctionCodeRefusesWhileCodePositionsAreHeld) {
  Make(kFrameBlockBytes);
  ASSERT_EQ(InitBaseFrame(ctx), 0);
  const int32_t a = Declare("a");
  const int32_t b = Declare("b");
  PlaceBlock(a, 4, 0x601);
  const int32_t bStart = PlaceBlock(b, 4, 0x602);
  struct Case {
    const char* what;
    int32_t codeSegment, currentFrame, taskListHead;
  };
  // Each row sets a single condition and leaves the others at 0, so every one of them must be
  // enough to refuse on its own.
  const Case cases[] = {
      {"code position set", 1, 0, 0},
      {"frame above the base frame", 0, kBaseFrameTop, 0},
      {"task exists", 0, 0, 40},
  };
  const int32_t top = ctx->codeWordsUsed;
  // The frame above the base frame was called from code memory.
  int32_t* frame = FrameAt(ctx, kBaseFrameTop);
  // Clears the whole header, so that only the two words set below describe the frame.
  std::memset(frame, 0, sizeof(int32_t) * kFrameHeaderWords);
  frame[kFrameCallerSegment] = kSegmentCodeMemory;
  frame[kFrameLink] = kBaseFrameTop;
  for (const Case& c : cases) {
    ctx->codeSegment = c.codeSegment;
    ctx->currentFrame = c.currentFrame;
    ctx->taskListHead = c.taskListHead;
    EXPECT_EQ(DiscardFunctionCode(ctx, a), kBadContext) << c.what;
    EXPECT_EQ(ctx->codeWordsUsed, top) << c.what;
    EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, b)), bStart) << c.what;
    EXPECT_TRUE(BlockHolds(bStart, 4, 0x602)) << c.what;
  }
  // A command line runs in a frame called from the host, its code on the
  // data stack: it holds no code-memory position, and `clear -f` there
  // discards the code.
  frame[kFrameCallerSegment] = kSegmentNone;
  ctx->codeSegment = kSegmentDataStack;
  ctx->currentFrame = kBaseFrameTop;
  ctx->taskListHead = 0;
  EXPECT_EQ(DiscardFunctionCode(ctx, a), 0);
  // The offset is read from the record again because b's block moved down when a's was removed.
  EXPECT_TRUE(BlockHolds(FunctionCodeOffset(*FunctionRecordAt(ctx, b)), 4, 0x602));
}

TEST_F(FunctionTableTest, DropLastRecordGivesBackItsTopBlock) {
  const int32_t keep = Declare("keep");
  PlaceBlock(keep, 4, 0x701);
  // Taken before the handler gets its block, so it is the value the top must return to.
  const int32_t top = ctx->codeWordsUsed;
  const int32_t handler = Declare("handler");
  PlaceBlock(handler, 10, 0x702);
  DropLastFunctionRecord(ctx);
  // The handler was the last record, so its own index is the count once it is gone.
  EXPECT_EQ(ctx->recordsUsed, handler);
  EXPECT_EQ(ctx->codeWordsUsed, top);

  // A pending function leaves the code as it is; a library record is kept.
  Declare("pending");
  DropLastFunctionRecord(ctx);
  EXPECT_EQ(ctx->recordsUsed, handler);
  EXPECT_EQ(ctx->codeWordsUsed, top);
  Append(LibraryRecord(Symbol("lib"), 0));
  DropLastFunctionRecord(ctx);
  // The library record still counts: only a function in last place is dropped.
  EXPECT_EQ(ctx->recordsUsed, handler + 1);

  // The base library itself is never dropped.
  ResetFunctionTable(ctx);
  DropLastFunctionRecord(ctx);
  EXPECT_EQ(ctx->recordsUsed, 1);
}

// The last record does not always own the topmost block. Here its code was placed first and lies
// under that of early, so dropping the record must not lower the code top.
TEST_F(FunctionTableTest, DropLastFunctionRecordKeepsCodeCompiledAfterIt) {
  const int32_t early = Declare("early");
  const int32_t last = Declare("last");
  PlaceBlock(last, 6, 0x801);
  const int32_t earlyStart = PlaceBlock(early, 6, 0x802);
  const int32_t top = ctx->codeWordsUsed;
  DropLastFunctionRecord(ctx);
  EXPECT_EQ(ctx->recordsUsed, last);
  EXPECT_EQ(ctx->codeWordsUsed, top);
  // Compiling something new must not overwrite the live block.
  const int32_t next = Declare("next");
  // If the top had gone back to the start of last's block, these 16 words would cover its 8 and
  // then the 8 of early. The check below would then find the wrong fill.
  PlaceBlock(next, 16, 0x803);
  EXPECT_TRUE(BlockHolds(earlyStart, 6, 0x802));
}

TEST_F(FunctionTableTest, ResetKeepsSlotsAndSymbols) {
  ASSERT_EQ(ctx->recordsUsed, 1);
  // Ten functions plus the base library exceed nine slots, so the table has grown by the time it
  // is reset.
  for (int i = 1; i <= 10; ++i) Declare(("p" + std::to_string(i)).c_str());
  PlaceBlock(1, 8, 0x901);
  const int32_t slots = ctx->recordSlots;
  ASSERT_GT(slots, 9);
  // Puts a value other than zero into the base record, so the reset has something to clear.
  SetLibraryUseList(*FunctionRecordAt(ctx, 0), 5);
  ResetFunctionTable(ctx);
  EXPECT_EQ(ctx->recordsUsed, 1);
  EXPECT_EQ(ctx->recordSlots, slots);
  // The code area is empty again but still begins after the enlarged table, because the added
  // slots are kept.
  EXPECT_EQ(ctx->codeWordsUsed, slots * kRecordWords);
  const FunctionRecord& base = *FunctionRecordAt(ctx, 0);
  // The OR of the four words is 0 only if each of them is 0.
  EXPECT_EQ(base.raw[0] | base.raw[1] | base.raw[2] | base.raw[3], 0);
  EXPECT_NE(FindSymbol(ctx, "p1", 2), 0);
  // The name is still interned, but the function is new to the table and gets the first index
  // after the base library.
  EXPECT_EQ(Declare("p1"), 1);
}

// Without a frame the answer is 0, the base library. In the base frame it is -1, and in a frame
// above that it is the value stored in the frame itself.
TEST_F(FunctionTableTest, CurrentLibraryIndexComesFromTheFrame) {
  Make(kFrameBlockBytes);
  ctx->currentFrame = -1;
  EXPECT_EQ(GetCurrentLibraryIndex(ctx), 0);
  ASSERT_EQ(InitBaseFrame(ctx), 0);
  EXPECT_EQ(GetCurrentLibraryIndex(ctx), -1);
  ctx->currentFrame = kBaseFrameTop;
  // Word 9 of the frame that starts at kBaseFrameTop is where the library index is read from.
  ctx->descBase[kBaseFrameTop + 9] = 4;
  EXPECT_EQ(GetCurrentLibraryIndex(ctx), 4);
}

TEST_F(FunctionTableTest, FirstPendingFunctionName) {
  char buffer[kPendingNameBufferSize];
  // Filled with a visible character, so the empty string below can only come from a NUL that the
  // call wrote.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(FirstPendingFunctionName(ctx, buffer), 0);
  EXPECT_STREQ(buffer, "");

  const int32_t compiled = Declare("compiled");
  PlaceBlock(compiled, 4, 0x111);
  const int32_t declared = Declare("declared");
  // Offset 0 means no code but also not pending, so this record must be passed over, as must the
  // library below that carries the pending value.
  SetFunctionCodeOffset(*FunctionRecordAt(ctx, declared), 0);
  Append(LibraryRecord(Symbol("lib"), kOffsetPending));
  const std::string longName(32, 'q');
  Declare(longName.c_str());
  Declare("later");
  // The 32-character name is cut to 31, and the returned length is that of the cut text. The
  // function declared after it is pending too, which shows that the search stops at the first in
  // record order.
  EXPECT_EQ(FirstPendingFunctionName(ctx, buffer), 31);
  EXPECT_EQ(std::string(buffer), longName.substr(0, 31));
}

}  // namespace
}  // namespace qel
