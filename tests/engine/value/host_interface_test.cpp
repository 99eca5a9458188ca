// Tests of the host interface: options and display format, the error
// location and its text, the pending-call queue and extension records, and
// the export of a function value with its arguments.
#include "engine/value/host_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/value/engine_instance.h"
#include "engine/value/error_codes.h"
#include "engine/value/saved_value.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// gtest builds a new fixture for each test, so every test starts with its own engine holding
// nothing but the base frame.
class HostInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = engine.ctx();
    // A fatal failure here makes gtest skip the test body, so no test runs on a stack without its
    // base frame.
    ASSERT_EQ(InitBaseFrame(ctx), 0);
  }

  // Opens a frame above the current one (callerSegment 0: from the host).
  int32_t PushFrame(int32_t callerSegment, int32_t lineFunction, int32_t line) {
    // Frames are addressed as word offsets from descBase; the new one starts at the current top
    // and covers 22 words.
    const int32_t frame = ctx->descTop;
    int32_t* w = ctx->descBase + frame;
    std::memset(w, 0, 22 * sizeof(int32_t));
    w[0] = callerSegment;
    // This is the distance back to the frame below, so it must be worked out before currentFrame
    // is moved.
    w[2] = frame - ctx->currentFrame;
    w[9] = -1;
    // Words 18 and 19 are what SetErrorLocation is expected to report as line and function; a line
    // of -1 makes the walk go on.
    w[18] = line;
    w[19] = lineFunction;
    ctx->descTop = frame + 22;
    ctx->currentFrame = frame;
    return frame;
  }

  // Returns the record index of a newly declared function. The library argument is an index from
  // Library(), or 0 when the test needs none.
  int32_t Function(const char* name, int32_t library, bool isPrivate) {
    int32_t index = -1;
    EXPECT_EQ(DeclareFunction(ctx, name, -1, nullptr, -1, library, isPrivate, false, 0, &index), 0);
    return index;
  }

  // Builds a library record by hand: the name is interned first, because the record stores the
  // symbol number, and then the next free slot of the record table is claimed by raising
  // recordsUsed.
  int32_t Library(const char* name) {
    int32_t symbol = 0;
    EXPECT_EQ(InternSymbol(ctx, name, static_cast<int32_t>(std::strlen(name)), 32, &symbol), 0);
    const int32_t index = ctx->recordsUsed++;
    *FunctionRecordAt(ctx, index) = LibraryRecord(symbol, 0);
    return index;
  }

  test::TestEngine engine;
  EngineContext* ctx = nullptr;
};

TEST_F(HostInterfaceTest, DisplayFormatRoundTrip) {
  // Both values are tried because the flag is stored inverted: true is kept as 0 and false as -1,
  // and the getter has to turn it back.
  for (bool paging : {false, true}) {
    SetDisplayFormat(ctx, 'f', 7, 'i', true, 40, paging);
    EXPECT_EQ(ctx->displayFormat.paging, paging ? 0 : -1);
    char style = 0;
    char unit = 0;
    int32_t precision = 0;
    int32_t pageLength = 0;
    bool loose = false;
    // Starting from the opposite value makes the check fail if the getter leaves the output
    // untouched.
    bool pagingOut = !paging;
    GetDisplayFormat(ctx, &style, &precision, &unit, &loose, &pageLength, &pagingOut);
    EXPECT_EQ(style, 'f');
    EXPECT_EQ(precision, 7);
    EXPECT_EQ(unit, 'i');
    EXPECT_TRUE(loose);
    EXPECT_EQ(pageLength, 40);
    EXPECT_EQ(pagingOut, paging);
  }
  // Each output is optional, so a call with nothing but null pointers has to return without
  // writing.
  GetDisplayFormat(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(HostInterfaceTest, OptionsAndSuffixes) {
  EXPECT_STREQ(GetLibraryFileSuffix(ctx, 'l'), "qli");
  EXPECT_STREQ(GetLibraryFileSuffix(ctx, 'h'), "hlp");
  EXPECT_EQ(GetLibraryFileSuffix(ctx, 'x'), nullptr);
  SetLibraryFileSuffix(ctx, 'l', "lib");
  // An unknown kind is ignored by the setter; the two checks below show that it disturbs neither
  // known suffix.
  SetLibraryFileSuffix(ctx, 'x', "ignored");
  EXPECT_STREQ(GetLibraryFileSuffix(ctx, 'l'), "lib");
  EXPECT_STREQ(GetLibraryFileSuffix(ctx, 'h'), "hlp");

  SetCompilerOptimization(ctx, 4, true);
  EXPECT_EQ(GetCompilerOptimization(ctx), 4);
  EXPECT_TRUE(GetDiscardAssertions(ctx));
  SetPrivateFunctionAccess(ctx, true);
  EXPECT_TRUE(GetPrivateFunctionAccess(ctx));
  SetCompileLineNumbers(ctx, true);
  EXPECT_EQ(ctx->compileLineNumbers, 1);

  // Any value other than -1 would do here; it only makes the reset by PauseProfiling visible.
  ctx->profile.function = 5;
  PauseProfiling(ctx);
  EXPECT_EQ(ctx->profile.function, -1);
}

TEST_F(HostInterfaceTest, EmbeddedBlockMarkersAreCutOrClearedTogether) {
  // The ten-character start marker is cut to its first seven characters, while the short end
  // marker is kept whole.
  SetEmbeddedBlockMarkers(ctx, "<?qel-long", "?>", true);
  EXPECT_STREQ(ctx->embeddedStartMarker, "<?qel-l");
  EXPECT_STREQ(ctx->embeddedEndMarker, "?>");
  EXPECT_EQ(ctx->embeddedBlockFlag, 1);
  // One empty marker clears both, so the engine does not keep a start marker that has no end.
  SetEmbeddedBlockMarkers(ctx, "<?", "", false);
  EXPECT_STREQ(ctx->embeddedStartMarker, "");
  EXPECT_STREQ(ctx->embeddedEndMarker, "");
  EXPECT_EQ(ctx->embeddedBlockFlag, 0);
}

TEST_F(HostInterfaceTest, ErrorLocationWalksPastFramesWithoutLines) {
  const int32_t f = Function("f", 0, false);
  PushFrame(1, f, 12);
  PushFrame(3, -1, -1);  // eval frame
  PushFrame(3, -1, -1);
  SetErrorLocation(ctx, kBadSize, 0);
  EXPECT_EQ(ctx->errorCode, kBadSize);
  EXPECT_EQ(ctx->errorFunction, f);
  EXPECT_EQ(ctx->errorLine, 12);
  // A nonzero line is taken as given, so the 12 found by the walk before is replaced by 5.
  SetErrorLocation(ctx, kBadArg, 5);
  EXPECT_EQ(ctx->errorLine, 5);

  // A frame entered from the host ends the walk, even without a line.
  PushFrame(0, -1, 30);
  PushFrame(3, -1, -1);
  SetErrorLocation(ctx, kBadArg, 0);
  EXPECT_EQ(ctx->errorFunction, -1);
  EXPECT_EQ(ctx->errorLine, 30);

  // Without a current frame there is nothing to walk, and both function and line become -1.
  ctx->currentFrame = -1;
  SetErrorLocation(ctx, kBadArg, 0);
  EXPECT_EQ(ctx->errorFunction, -1);
  EXPECT_EQ(ctx->errorLine, -1);

  ClearErrorState(ctx);
  EXPECT_EQ(ctx->errorCode, 0);
  EXPECT_EQ(ctx->errorLine, 0);
  EXPECT_EQ(ctx->errorFunction, -1);
  EXPECT_STREQ(ctx->errorContextName, "");
}

TEST_F(HostInterfaceTest, ErrorLocationText) {
  const int32_t lib = Library("lib");
  const int32_t pf = Function("pf", lib, true);
  struct Case {
    int32_t function;
    int32_t capacity;
    const char* expect;
  };
  // The capacity includes the closing NUL: 5 leaves room for "lib/" and 4 for "(in". A private
  // function shows a dot before its name, -2 stands for inline code, and -1 or an index past the
  // used records gives empty text.
  const Case cases[] = {
      {pf, 64, "lib/.pf"}, {pf, 5, "lib/"}, {-2, 64, "(inline)"},
      {-2, 4, "(in"},      {-1, 64, ""},    {ctx->recordsUsed + 3, 64, ""},
  };
  for (const Case& c : cases) {
    // The extra byte behind the stated capacity is a guard; it must still be '#' after the call.
    std::vector<char> buffer(static_cast<size_t>(c.capacity) + 1, '#');
    ctx->errorFunction = c.function;
    ctx->errorLine = 17;
    // The line is returned whatever becomes of the text, even when the function index is out of
    // range.
    EXPECT_EQ(GetErrorLocationText(ctx, buffer.data(), c.capacity, nullptr, 0), 17);
    EXPECT_STREQ(buffer.data(), c.expect);
    EXPECT_EQ(buffer[static_cast<size_t>(c.capacity)], '#');
  }

  struct NameCase {
    const char* name;
    int32_t limit;
    const char* expect;
  };
  // The first name has 36 characters and comes back as 32 although the limit is 64. A limit of 5
  // gives four characters and the NUL, and a name that starts with a blank counts as no name.
  const NameCase names[] = {
      {"abcdefghijklmnopqrstuvwxyz0123456789", 64, "abcdefghijklmnopqrstuvwxyz012345"},
      {"variable", 5, "vari"},
      {" blank first", 64, ""},
      {"", 64, ""},
  };
  for (const NameCase& c : names) {
    // strncpy fills the rest of the range with NULs, so nothing of a longer name from the case
    // before remains.
    std::strncpy(ctx->errorContextName, c.name, kErrorContextNameSize - 1);
    char name[64];
    std::memset(name, '#', sizeof name);
    (void)GetErrorLocationText(ctx, nullptr, 0, name, c.limit);
    EXPECT_STREQ(name, c.expect);
  }
}

// A handler that records the arguments it is called with.
std::vector<uintptr_t>* gCalls = nullptr;
// The queue takes plain function pointers, which cannot capture, so the arguments go through
// gCalls. It must point to a live vector whenever this runs.
void RecordCall(EngineContext*, uintptr_t argument) { gCalls->push_back(argument); }

// Hands its data back as the context, which lets a test pass the engine itself as the getter's
// data.
EngineContext* GetterReturning(void* data) { return static_cast<EngineContext*>(data); }

TEST_F(HostInterfaceTest, PendingQueueHoldsSixteenEntries) {
  ExtensionCallRecord record{};
  GetExtensionCallRecord(ctx, &record);
  EXPECT_EQ(record.contextGetter, nullptr);
  EXPECT_EQ(record.context, ctx);
  // Fifteen callbacks and the one event below fill the queue. They go through the pointers in the
  // record, as an extension would call them.
  for (uintptr_t i = 0; i < 15; ++i) EXPECT_TRUE(record.queueCallback(record, RecordCall, i));
  EXPECT_TRUE(record.queueEvent(record, 0xBEEF));
  // The seventeenth entry is refused for callbacks and events alike, and the count stays at 16.
  EXPECT_FALSE(QueueHostCallback(record, RecordCall, 99));
  EXPECT_FALSE(QueueHostEvent(record, 99));
  ASSERT_EQ(ctx->pending.count, 16);
  std::vector<uintptr_t> calls;
  gCalls = &calls;
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(ctx->pending.entries[i].handler, RecordCall);
    // The test drains the entries itself, in index order, which shows that they were stored in the
    // order queued.
    ctx->pending.entries[i].handler(ctx, ctx->pending.entries[i].argument);
  }
  // Cleared because it points to a local vector that ends with this test.
  gCalls = nullptr;
  for (uintptr_t i = 0; i < 15; ++i) EXPECT_EQ(calls[i], i);
  // An event has no handler of its own: a null handler marks the entry, and the argument carries
  // the event value.
  EXPECT_EQ(ctx->pending.entries[15].handler, nullptr);
  EXPECT_EQ(ctx->pending.entries[15].argument, 0xBEEFu);
}

TEST_F(HostInterfaceTest, ExtensionRecordGoesThroughTheContextGetter) {
  SetContextGetter(ctx, GetterReturning, ctx);
  ExtensionCallRecord record{};
  GetExtensionCallRecord(ctx, &record);
  EXPECT_EQ(record.contextGetter, GetterReturning);
  EXPECT_EQ(record.context, static_cast<void*>(ctx));
  // The record alone is passed, so the event reaching ctx's queue shows that the engine was found
  // through it.
  EXPECT_TRUE(QueueHostEvent(record, 5));
  EXPECT_EQ(ctx->pending.count, 1);
}

TEST_F(HostInterfaceTest, ExportWritesTheFunctionValueThenTheArgumentsDeepestFirst) {
  // The function value is pushed first and so lies at depth 2, with 1.5 at depth 1 and "ab" at
  // depth 0.
  ASSERT_EQ(PushByteString(ctx, 3, "fun"), 0);
  ASSERT_EQ(PushRealScalar(ctx, 1.5), 0);
  ASSERT_EQ(PushByteString(ctx, 2, "ab"), 0);
  int32_t size = 0;
  ASSERT_EQ(GetExportedArgsSize(ctx, 2, 2, &size), 0);
  int32_t fnCells = 0, aCells = 0, bCells = 0;
  ASSERT_EQ(GetValueSaveSize(ctx, 2, &fnCells), 0);
  ASSERT_EQ(GetValueSaveSize(ctx, 1, &aCells), 0);
  ASSERT_EQ(GetValueSaveSize(ctx, 0, &bCells), 0);
  EXPECT_EQ(size, 32 * (fnCells + aCells + bCells));

  // One cell more than the three saved values need, for the number that comes first; the size
  // reported above leaves that cell out.
  std::vector<Cell> buffer(static_cast<size_t>(1 + fnCells + aCells + bCells), 0);
  ExtensionCallRecord record{};
  const int32_t top = ctx->descTop;
  ASSERT_EQ(ExportArgsForExtension(ctx, 2, 2, &record, buffer.data()), 0);
  EXPECT_EQ(ctx->descTop, top);  // the values stay
  EXPECT_EQ(record.context, ctx);
  EXPECT_EQ(CellDouble(buffer.data()), 2.0);
  // Push the three saved values back and compare them with the originals.
  const Cell* at = buffer.data() + 1;
  // Pushing in buffer order rebuilds the same stacking, so the copy at depth k matches the
  // original at depth k + 3.
  for (int32_t cells : {fnCells, aCells, bCells}) {
    ASSERT_EQ(PushSavedValue(ctx, at), 0);
    at += cells;
  }
  for (int32_t k = 0; k < 3; ++k) {
    const ValueDescriptor* copy = DescriptorAt(ctx, k);
    const ValueDescriptor* original = DescriptorAt(ctx, k + 3);
    EXPECT_EQ(copy->flags, original->flags);
    EXPECT_EQ(copy->cells, original->cells);
    EXPECT_EQ(std::memcmp(DataAt(ctx, k), DataAt(ctx, k + 3), 8 * copy->cells), 0);
  }
}

TEST_F(HostInterfaceTest, ExportRefusesDepthsOutsideTheStack) {
  ASSERT_EQ(PushRealScalar(ctx, 1), 0);
  int32_t size = 0;
  // One value above the base frame: the frame's own words are no values.
  EXPECT_EQ(GetExportedArgsSize(ctx, 0, 1, &size), 0);
  // With a single value, only depth 0 and at most one argument are in range. Negative numbers,
  // depth 1 and two arguments are each refused.
  EXPECT_EQ(GetExportedArgsSize(ctx, -1, 0, &size), kBadArg);
  EXPECT_EQ(GetExportedArgsSize(ctx, 0, -1, &size), kBadArg);
  EXPECT_EQ(GetExportedArgsSize(ctx, 1, 0, &size), kBadArg);
  EXPECT_EQ(GetExportedArgsSize(ctx, 0, 2, &size), kBadArg);
  Cell cell = 0;
  // The buffer has one cell and the record is null, so the depth must be refused before anything
  // is written.
  EXPECT_EQ(ExportArgsForExtension(ctx, 5, 0, nullptr, &cell), kBadArg);
}

}  // namespace
}  // namespace qel
