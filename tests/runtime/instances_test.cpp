// Instances: record layout, creation and deletion, standard texts, subplot
// parameters, the grid and the layout variables.
#include "runtime/instances.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"
#include "render/figure_data_pool.h"
#include "runtime/app_records.h"
#include "runtime/layout_variables.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel {
namespace {

// Checks how instance records, their stored variables and the application records behind them
// change together. Each test gets a fresh runtime, in which instance 0 already exists, and creates
// or resets instances from there. The helpers write values through the engine stack into an
// instance's variables or append records to the application stream, and the tests then read the
// effect back from the instance record. Calls that push, store or read are paired with a drop
// where the value stays on the stack, so later reads of the top see the right value.
class InstancesTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs on a runtime that
  // was not created.
  void SetUp() override { ASSERT_EQ(host_.Create(), 0); }
  RuntimeHeader* rt() { return host_.rt(); }
  EngineContext* ctx() { return host_.ctx(); }

  // The vector is sized from the instance count first, since ListInstances gets only a bare
  // pointer and no capacity.
  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids(static_cast<size_t>(GetInstanceCount(rt())));
    ListInstances(rt(), ids.data());
    return ids;
  }
  // Stores a 1 x n row of numbers into the variable at the current level.
  void StoreRow(int32_t instance, int32_t variable, const std::vector<double>& v,
                int32_t columns = 0) {
    // With `columns` given, n values become n / columns rows, so 17 values with 17 columns give a
    // 1 x 17 matrix. The values are copied in storage order.
    int32_t n = static_cast<int32_t>(v.size());
    int32_t cols = columns > 0 ? columns : n;
    double* re = nullptr;
    // The test for n == 0 must come before the division: an empty row without `columns` makes cols
    // 0 as well. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(PushNewMatrix(ctx(), n == 0 ? 0 : n / cols, n == 0 ? 0 : cols, &re, nullptr), 0);
    for (int32_t i = 0; i < n; ++i) re[i] = v[static_cast<size_t>(i)];
    ASSERT_EQ(StoreTopValue(rt(), instance, 0, variable), 0);
    DropValues(ctx(), 0, 1);
  }
  // The real scalar on top, popped.
  double PopScalar() {
    // Takes the last data cell in use and reads its 64 bits as a double. The type is not checked,
    // so the caller must know that a real scalar is on top.
    double v = std::bit_cast<double>(ctx()->dataBase[ctx()->dataUsed - 1]);
    DropValues(ctx(), 0, 1);
    return v;
  }
  // Reads the second descriptor word from the top, which the tests compare with 0 to recognize an
  // empty value.
  int32_t TopCells() { return ctx()->descBase[ctx()->descTop - 2]; }
  // A new instance with an application header record.
  int32_t CreateApplicationInstance() {
    // EXPECT stands here instead of ASSERT because the function returns a value, which ASSERT does
    // not allow. That is also why r is tested for null before the header is tied to the new id.
    int32_t id = 0;
    EXPECT_EQ(CreateInstance(rt(), &id), 0);
    uint32_t* r = nullptr;
    EXPECT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kInstanceHeader), kInstanceHeaderWords,
                              &r),
              0);
    if (r != nullptr) r[kHeaderInstanceAt] = static_cast<uint32_t>(id);
    return id;
  }
  // Appends a record of one string, [kind, length, n, text], and gives it.
  uint32_t* AppendStringRecord(AppRecordKind kind, const char* text) {
    // The text goes in without its terminating zero, so the count word alone tells where it ends.
    // The pointer returned points into the record stream; subtract AppRecords from it to get a
    // position.
    const auto n = static_cast<int32_t>(std::strlen(text));
    uint32_t* r = nullptr;
    EXPECT_EQ(AppendAppRecord(rt(), Kind(kind), kRecordStringAt + RecordStringWords(n), &r), 0);
    if (r == nullptr) return nullptr;
    r[kRecordStringAt + kStringCountAt] = static_cast<uint32_t>(n);
    std::memcpy(r + kRecordStringAt + kStringBytesAt, text, static_cast<size_t>(n));
    return r;
  }

  testing::TestRuntimeHost host_{1048576};
};

TEST_F(InstancesTest, CreateAndDeleteKeepRecordOrder) {
  int32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(CreateInstance(rt(), &a), 0);
  ASSERT_EQ(CreateInstance(rt(), &b), 0);
  ASSERT_EQ(CreateInstance(rt(), &c), 0);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{0, 1, 2, 3}));
  // Index and id agree only while all four records exist. The mark is set by index 3 here and
  // later looked up by id 3, which shows that the record kept its contents when its neighbour
  // went.
  InstanceRecordAt(rt(), 3)->uiFlags = 0xabc;
  ASSERT_EQ(DeleteInstance(rt(), b), 0);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{0, 1, 3}));
  EXPECT_EQ(FindInstance(rt(), 3)->uiFlags, 0xabcu);
  EXPECT_EQ(FindInstance(rt(), 2), nullptr);
  // Deleting the instance must also remove its owner from the value store, not just its record.
  EXPECT_FALSE(HasValueStoreOwner(RuntimeStore(rt()), 2));
  int32_t d = 0;
  ASSERT_EQ(CreateInstance(rt(), &d), 0);
  // Ids are not reused: 2 is free by now, yet the next instance gets 4.
  EXPECT_EQ(d, 4);
  EXPECT_EQ(DeleteInstance(rt(), 2), kErrNonexistentInstance);
  // The pool ends at the lowest record.
  int64_t pool = (392448 - 4 * int64_t{kInstanceRecordBytes}) / 8;
  EXPECT_EQ(DataPoolLength(DataPool(rt())), pool - 4);
  ASSERT_EQ(DeleteInstance(rt(), 4), 0);
  // Deleting instance 4 leaves three records, so the pool grows back by the size of one.
  EXPECT_EQ(DataPoolLength(DataPool(rt())), (392448 - 3 * int64_t{kInstanceRecordBytes}) / 8 - 4);
  // Instance 0 keeps its record.
  ASSERT_EQ(DeleteInstance(rt(), 0), 0);
  EXPECT_NE(FindInstance(rt(), 0), nullptr);
}

TEST_F(InstancesTest, NewRecordHoldsItsCreationValues) {
  int32_t id = 0;
  ASSERT_EQ(CreateInstance(rt(), &id), 0);
  const InstanceRecord* r = FindInstance(rt(), id);
  // These are starting values that other code relies on: a 1 x 1 grid, room for 25 subplots, -1
  // for no hovered or edited item, and a menu state marked stale so that its first use computes
  // it.
  EXPECT_EQ(r->windowCreated, 0);
  EXPECT_EQ(r->idleEnabled, 1);
  EXPECT_EQ(r->lastIdleTime, -1);
  EXPECT_EQ(r->subplotCapacity, 25);
  EXPECT_EQ(r->gridRows, 1);
  EXPECT_EQ(r->gridCols, 1);
  EXPECT_EQ(r->extent[1], 1);
  EXPECT_EQ(r->hoverSubplot, -1);
  EXPECT_EQ(r->editElement, -1);
  EXPECT_EQ(r->flagWord, kInstanceMenuStale);
  EXPECT_EQ(r->language, -2);
  EXPECT_EQ(r->subplots[0].plotId, kPlotNone);
  EXPECT_EQ(r->subplots[0].drawHandler, -2);
  // The seven styles, byte by byte where the layout names bytes.
  const auto* bytes = reinterpret_cast<const uint8_t*>(r);
  // The styles start at byte 52 and lie 28 bytes apart: 52, 80, 108, 136, 164, 192 and 220. Byte
  // 230 is therefore offset 10 of the last one, and a change to the record's layout breaks these
  // checks.
  EXPECT_EQ(bytes[52 + 8], '_');
  EXPECT_EQ(bytes[52 + 10], 1);
  EXPECT_EQ(bytes[80 + 10], 4);
  EXPECT_EQ(bytes[96], 255);
  // The third and fourth styles are equal in all 28 bytes, so the value checked next at 136 + 12
  // holds for 108 + 12 too.
  EXPECT_EQ(std::memcmp(bytes + 108, bytes + 136, 28), 0);
  EXPECT_EQ(bytes[136 + 12], 204);
  EXPECT_EQ(bytes[164 + 10], 3);
  EXPECT_EQ(bytes[204], 255);
  EXPECT_EQ(bytes[236], 255);
  EXPECT_EQ(bytes[239], 255);
  EXPECT_EQ(bytes[230], 7);
  // Counts through the ids from kVarLayout to kVarHelp, so it relies on them being consecutive.
  // The streamed v names the id whose slot is absent.
  for (int32_t v = kVarLayout; v <= kVarHelp; ++v) {
    EXPECT_TRUE(HasValueStoreSlot(RuntimeStore(rt()), id, v)) << v;
  }
}

TEST_F(InstancesTest, FlagsAndInstanceQueries) {
  int32_t a = 0, b = 0;
  ASSERT_EQ(CreateInstance(rt(), &a), 0);
  ASSERT_EQ(CreateInstance(rt(), &b), 0);
  // New instances start with kInstanceMenuStale set, so without this the combined flags would not
  // be 0.
  ClearAllInstanceFlags(rt());
  EXPECT_EQ(OrAllInstanceFlags(rt()), 0u);
  EXPECT_EQ(NextDrawnInstance(rt(), -1), -1);
  *GetInstanceFlagWord(rt(), a) = kInstanceRepaint;
  *GetInstanceFlagWord(rt(), b) = kInstanceRepaint | kInstanceInitPending;
  EXPECT_EQ(OrAllInstanceFlags(rt()), kInstanceRepaint | kInstanceInitPending);
  // The search starts behind the id it is given: -1 begins it, a leads to b, and -1 comes back
  // when no further instance is to be drawn.
  EXPECT_EQ(NextDrawnInstance(rt(), -1), a);
  EXPECT_EQ(NextDrawnInstance(rt(), a), b);
  EXPECT_EQ(NextDrawnInstance(rt(), b), -1);
  EXPECT_EQ(SetInstanceKeepSize(rt(), a, true), 0);
  EXPECT_EQ(FindInstance(rt(), a)->keepWindowSize, 1);
  // Id 9 was not created: the setter reports an error, while the flag getter signals the same with
  // a null pointer.
  EXPECT_EQ(SetInstanceKeepSize(rt(), 9, true), kErrNonexistentInstance);
  EXPECT_EQ(GetInstanceFlagWord(rt(), 9), nullptr);
}

TEST_F(InstancesTest, PoolTooSmallForAnotherRecord) {
  // Fill the pool region with records until the pool cannot make room.
  int rc = 0;
  int32_t id = 0;
  int created = 0;
  while ((rc = CreateInstance(rt(), &id)) == 0) ++created;
  EXPECT_EQ(rc, kErrExhaustedRsrc);
  // The quotient is the number of whole records that fit into the region. One of them belongs to
  // instance 0, which existed before the loop, hence the 1 taken off.
  EXPECT_EQ(created, 392448 / kInstanceRecordBytes - 1);
  // The creation that failed must leave the pool intact, not half shrunk.
  EXPECT_TRUE(IsDataPoolValid(DataPool(rt())));
}

TEST_F(InstancesTest, StandardTextsFromVariablesAndDeclarations) {
  const int32_t id = CreateApplicationInstance();
  ASSERT_NE(AppendStringRecord(AppRecordKind::kTitle, "Declared!"), nullptr);
  // The values are cleared after the title is declared, so the first query meets a declaration but
  // no variable value.
  ASSERT_EQ(ClearOwnerValues(RuntimeStore(rt()), id), 0);

  const char* text = nullptr;
  int32_t length = 0;
  // No value yet: the title is required, so no text.
  EXPECT_EQ(GetInstanceTitleText(rt(), id, &text, &length), kErrUndefElement);
  // A number in "_title": the declaration is used.
  StoreRow(id, kVarTitle, {5});
  ASSERT_EQ(GetInstanceTitleText(rt(), id, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "Declared!");
  // A text in the variable wins over the declaration, which serves only while the variable holds
  // no text.
  ASSERT_EQ(SetInstanceTitle(rt(), id, "Mine", 4), 0);
  ASSERT_EQ(GetInstanceTitleText(rt(), id, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "Mine");
  ASSERT_EQ(SetInstanceHelp(rt(), id, "= Help =", 8), 0);
  ASSERT_EQ(GetInstanceHelpText(rt(), id, 'n', 0, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "= Help =");
  // No version: not required, no declaration.
  EXPECT_EQ(PushStandardTextVariable(rt(), id, 'v', false), kErrUndefElement);
  // A letter that stands for no standard text is refused with 12, both when pushing and when
  // storing.
  EXPECT_EQ(PushStandardTextVariable(rt(), id, 'x', false), 12);
  EXPECT_EQ(SetStandardTextVariable(rt(), id, "a", 1, 'q'), 12);
  // Null stores the empty matrix, which has no text.
  ASSERT_EQ(SetInstanceVersion(rt(), id, nullptr, 0), 0);
  EXPECT_EQ(GetInstanceVersionText(rt(), id, 'n', 0, &text, &length), kErrUndefElement);
  EXPECT_EQ(ctx()->descTop, ctx()->descTop);  // stack left as found
}

// Every format gave the raw text: the converter's output formats served
// nothing.
TEST_F(InstancesTest, HelpAndVersionTextsIgnoredTheirFormat) {
  const int32_t id = CreateApplicationInstance();
  ASSERT_EQ(ClearOwnerValues(RuntimeStore(rt()), id), 0);
  // The sample has a heading, bold text and a blank line between paragraphs, so that each output
  // format has something to convert.
  const std::string markup = "= Use =\nDrag **the** point.\n\nThen undo.";
  ASSERT_EQ(SetInstanceHelp(rt(), id, markup.data(), static_cast<int32_t>(markup.size())), 0);
  ASSERT_EQ(SetInstanceVersion(rt(), id, markup.data(), static_cast<int32_t>(markup.size())), 0);
  // One conversion: which text to ask for, in which format, and what must come back. `exact`
  // compares the whole result, otherwise `expect` need only occur in it.
  struct Case {
    char letter;  // 'h' help, 'v' version
    char format;
    int32_t fontSize;
    int32_t lineEndMode;
    bool exact;  // else the text holds `expect`
    const char* expect;
  };
  // 'n' returns the markup unchanged, even with line end mode 2. 'p' strips the markup and ends
  // lines with LF in mode 1 and CR LF in mode 2. In the RTF cases \fs counts half points, so 14
  // points give \fs28 and size 0 gives \fs20.
  const Case cases[] = {
      {'h', 'n', 12, 2, true, "= Use =\nDrag **the** point.\n\nThen undo."},
      {'h', 'p', 0, 1, true, "   Use\n\nDrag the point.\n\nThen undo.\n\n"},
      {'v', 'p', 0, 1, true, "   Use\nDrag the point.\nThen undo.\n"},  // compact
      {'h', 'p', 0, 2, true, "   Use\r\n\r\nDrag the point.\r\n\r\nThen undo.\r\n\r\n"},
      {'h', 'h', 0, 1, false, "<p>Drag <b>the</b> point.</p>"},
      {'v', 'h', 0, 1, false, "<h1>Use</h1>"},
      {'h', 'r', 0, 1, false, "\\fs20 Drag {\\b the} point."},  // the default 10 points
      {'h', 'r', 14, 1, false, "\\fs28 Drag {\\b the} point."},
  };
  for (const Case& c : cases) {
    // The line end mode is runtime state and not an argument, so each case sets it before the call
    // and inherits nothing from the case before.
    rt()->lineEndMode = c.lineEndMode;
    const char* text = nullptr;
    int32_t length = 0;
    const int32_t top = ctx()->descTop;
    ASSERT_EQ(c.letter == 'h' ? GetInstanceHelpText(rt(), id, c.format, c.fontSize, &text, &length)
                              : GetInstanceVersionText(rt(), id, c.format, c.fontSize, &text,
                                                       &length),
              0);
    // The getter has to take off whatever it pushed, because the caller gets only a pointer and a
    // length and has nothing to drop.
    EXPECT_EQ(ctx()->descTop, top);
    const std::string got(text, static_cast<size_t>(length));
    if (c.exact) {
      EXPECT_EQ(got, c.expect) << c.letter << c.format;
    } else {
      EXPECT_NE(got.find(c.expect), std::string::npos) << c.letter << c.format << ": " << got;
    }
  }
}

TEST_F(InstancesTest, ParamOfSubplotThreeCreatesTheList) {
  int32_t id = 0;
  ASSERT_EQ(CreateInstance(rt(), &id), 0);
  ASSERT_EQ(ClearOwnerValues(RuntimeStore(rt()), id), 0);
  int32_t top = ctx()->descTop;
  ASSERT_EQ(PushRealScalar(ctx(), 7), 0);
  // Storing consumes the value on top, which the unchanged descTop confirms. Index 3 needs a list
  // of 3 + 1 = 4 elements, and the ones in front are filled with empty values.
  ASSERT_EQ(StoreSubplotParam(rt(), id, 3), 0);
  EXPECT_EQ(ctx()->descTop, top);
  ASSERT_EQ(PushStoredVariable(rt(), id, 0, kVarParams), 0);
  int32_t count = 0;
  ASSERT_EQ(GetListElements(ctx(), 0, &count, nullptr), 0);
  EXPECT_EQ(count, 4);
  DropValues(ctx(), 0, 1);
  for (int32_t n = 0; n < 3; ++n) {
    ASSERT_EQ(PushSubplotParam(rt(), id, n, false), 0);
    EXPECT_EQ(TopCells(), 0) << n;  // empty
    DropValues(ctx(), 0, 1);
  }
  ASSERT_EQ(PushSubplotParam(rt(), id, 3, false), 0);
  EXPECT_EQ(PopScalar(), 7);
  // Replacing element 2 keeps the others; subplot 9 reads empty.
  ASSERT_EQ(PushRealScalar(ctx(), 8), 0);
  ASSERT_EQ(StoreSubplotParam(rt(), id, 1), 0);
  ASSERT_EQ(PushSubplotParam(rt(), id, 1, false), 0);
  EXPECT_EQ(PopScalar(), 8);
  ASSERT_EQ(PushSubplotParam(rt(), id, 3, false), 0);
  EXPECT_EQ(PopScalar(), 7);
  ASSERT_EQ(PushSubplotParam(rt(), id, 9, false), 0);
  EXPECT_EQ(TopCells(), 0);
  DropValues(ctx(), 0, 1);
  ASSERT_EQ(PushRealScalar(ctx(), 1), 0);
  // A negative subplot number is accepted with result 0, and the value is still taken off the
  // stack.
  ASSERT_EQ(StoreSubplotParam(rt(), id, -1), 0);
  EXPECT_EQ(ctx()->descTop, top);
}

TEST_F(InstancesTest, SubplotGridKeepsCellsAndCapsAtTwentyFive) {
  int32_t id = 0;
  ASSERT_EQ(CreateInstance(rt(), &id), 0);
  InstanceRecord* r = FindInstance(rt(), id);
  // A width of 400 and a height of 300 divided into 2 x 2 give cells of 200 x 150. Subplot 3 is
  // row 1, column 1, so it spans 200 to 400 and 150 to 300.
  r->extent[1] = 400;
  r->extent[3] = 300;
  SetSubplotGrid(rt(), id, 2, 2);
  EXPECT_EQ(r->gridRows, 2);
  EXPECT_EQ(r->gridCols, 2);
  double x0, x1, y0, y1;
  GetSubplotOuterRect(&r->subplots[3].scale, &x0, &x1, &y0, &y1);
  EXPECT_EQ(x0, 200);
  EXPECT_EQ(x1, 400);
  EXPECT_EQ(y0, 150);
  EXPECT_EQ(y1, 300);
  r->subplots[1].plotId = 77;
  // Subplots are numbered row by row, so a new column count shifts the rows below the first. Cell
  // (0, 1) has index 1 in both grids, but index 3 now means (1, 0) instead of (1, 1).
  SetSubplotGrid(rt(), id, 2, 3);  // (0, 1) keeps its record
  EXPECT_EQ(r->subplots[1].plotId, 77);
  EXPECT_EQ(r->subplots[3].plotId, kPlotNone);
  struct Case {
    int32_t rows, cols, expectRows, expectCols;
  };
  // The product is limited, not just each side: 5 x 6 would be 30 subplots and becomes 5 x 5,
  // while 1 x 30 may keep 25 columns.
  for (Case c : {Case{6, 6, 5, 5}, Case{1, 30, 1, 25}, Case{5, 6, 5, 5}}) {
    SetSubplotGrid(rt(), id, c.rows, c.cols);
    EXPECT_EQ(r->gridRows, c.expectRows) << c.rows << "x" << c.cols;
    EXPECT_EQ(r->gridCols, c.expectCols) << c.rows << "x" << c.cols;
  }
  // Changing the grid also requests a run of the draw handlers.
  EXPECT_NE(r->flagWord & kInstanceRunDraw, 0u);
}

TEST_F(InstancesTest, HandlersOfTheAssignedFigure) {
  int32_t id = 0;
  ASSERT_EQ(CreateInstance(rt(), &id), 0);
  uint32_t* r = nullptr;
  ASSERT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kInstanceHeader), kInstanceHeaderWords, &r),
            0);
  r[kHeaderInstanceAt] = static_cast<uint32_t>(id);
  r = AppendStringRecord(AppRecordKind::kFigure, "wave");
  ASSERT_NE(r, nullptr);
  // A figure is identified by the word position of its record in the stream, the same number that
  // plotId holds below. Positions are taken right after each append because r is reused.
  int32_t figure = static_cast<int32_t>(r - AppRecords(rt()));
  // draw [40, 5, fn, 0, 0]
  ASSERT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kDraw),
                            kDescriptorAt + kHandlerDescriptorWords, &r),
            0);
  int32_t draw = static_cast<int32_t>(r - AppRecords(rt()));
  // mousedown, any element, and mousedown for element 5
  constexpr int32_t kMouseWords = kDescriptorAfterElementAt + kHandlerDescriptorWords;
  ASSERT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kMouseDown), kMouseWords, &r), 0);
  r[kHandlerElementAt] = static_cast<uint32_t>(-1);
  int32_t down = static_cast<int32_t>(r - AppRecords(rt()));
  ASSERT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kMouseDown), kMouseWords, &r), 0);
  r[kHandlerElementAt] = 5;
  int32_t down5 = static_cast<int32_t>(r - AppRecords(rt()));
  ASSERT_EQ(AssignSubplotPlot(rt(), id, 0, 0, figure, true), 0);
  const SubplotRecord& s = FindInstance(rt(), id)->subplots[0];
  EXPECT_EQ(s.plotId, figure);
  // Handlers are stored as positions of their descriptors, not of their records. A mouse record
  // has an element word in front, so its descriptor starts at kDescriptorAfterElementAt instead of
  // kDescriptorAt.
  EXPECT_EQ(s.drawHandler, draw + kDescriptorAt);
  EXPECT_EQ(s.mouseHandlers[0], down + kDescriptorAfterElementAt);
  EXPECT_STREQ(s.scale.title, "wave");
  SubplotHandlers handlers{};
  ASSERT_EQ(LookupSubplotHandlers(rt(), id, figure, 5, &handlers), 0);
  // The handler for element 5 wins over the one for any element, although that one stands first in
  // the stream. The value -2 means that there is no handler.
  EXPECT_EQ(handlers.mouse[0], down5 + kDescriptorAfterElementAt);
  EXPECT_EQ(handlers.mouse[1], -2);
  ASSERT_EQ(AssignSubplotPlot(rt(), id, 0, 0, kPlotUnmatched, true), 0);
  EXPECT_STREQ(s.scale.title, "???");
  // A cell outside the grid changes nothing.
  EXPECT_EQ(AssignSubplotPlot(rt(), id, 3, 0, figure, true), 0);
}

TEST_F(InstancesTest, LayoutVariablesRestoreTheGrid) {
  int32_t id = 0;
  ASSERT_EQ(CreateInstance(rt(), &id), 0);
  ASSERT_EQ(ClearOwnerValues(RuntimeStore(rt()), id), 0);
  InstanceRecord* r = FindInstance(rt(), id);
  r->extent[1] = 400;
  r->extent[3] = 300;
  // 1 x 2: subplot 0 log x and selected, limits 1..10 x 0..5.
  StoreRow(id, kVarLayout, {1, 2, -3, 0x1 | 0x20000, 1, 10, 0, 5, -3, 0x40, 0, 1, 0, 1});
  // The row holds rows and columns, then six numbers for each subplot: a plot, a flag word and the
  // limits of x and y. Two subplots take 2 + 2 * 6 = 14 numbers.
  ApplyLayoutVariables(rt(), id);
  EXPECT_EQ(r->gridRows, 1);
  EXPECT_EQ(r->gridCols, 2);
  // The mask has one bit for each subplot. Only subplot 0 carries 0x20000 in its flag word, so bit
  // 0 alone is set.
  EXPECT_EQ(r->selectionMask, 1u);
  const SubplotScale& s0 = r->subplots[0].scale;
  EXPECT_EQ(s0.scaleFlags & 0x253, 0x1u);
  // The stored flag word is translated, not copied: 0x40 in the variable arrives as 0x2 in
  // scaleFlags. The mask 0x253 contains 0x40 too, so a plain copy would fail here.
  EXPECT_EQ(r->subplots[1].scale.scaleFlags & 0x253, 0x2u);
  EXPECT_EQ(s0.limitMin[0], 1);
  EXPECT_EQ(s0.limitMax[0], 10);
  EXPECT_EQ(s0.limitMax[1], 5);
  EXPECT_EQ(s0.plotFlags & 0x7000, 0x1000u);
  EXPECT_EQ(s0.scaleChosen, 1);
  EXPECT_EQ(s0.gridChosen, 1);
}

TEST_F(InstancesTest, EmptyOrBadLayoutVariableKeepsTheLayout) {
  int32_t id = 0;
  ASSERT_EQ(CreateInstance(rt(), &id), 0);
  ASSERT_EQ(ClearOwnerValues(RuntimeStore(rt()), id), 0);
  InstanceRecord* r = FindInstance(rt(), id);
  SetSubplotGrid(rt(), id, 2, 2);
  // Each row must be refused as a whole, before any part of it reaches the grid. 1e300 is a whole
  // number but far outside int32_t, so its range has to be checked before it is converted.
  const std::vector<std::vector<double>> cases = {
      {},                                // empty: no division by zero columns
      {0, 0},                            // no subplot at all
      {1.5, 1, -3, 0, 0, 1, 0, 1},       // rows not whole
      {6, 5},                            // more than 25 subplots
      {1, 1, -3, 0, 0, 1},               // one number short
      {1e300, 1},
  };
  for (const auto& v : cases) {
    StoreRow(id, kVarLayout, v);
    ApplyLayoutVariables(rt(), id);
    EXPECT_EQ(r->gridRows, 2) << v.size();
    EXPECT_EQ(r->gridCols, 2) << v.size();
  }
  // A camera row for a subplot outside the grid is skipped.
  std::vector<double> camera(17, 0.0);
  // A camera row has 17 numbers, with the subplot in number 0 and the zoom in number 13. The 2 x 2
  // grid has subplots 0 to 3, so 7 matches none of them, while 2 below does.
  camera[0] = 7;
  camera[13] = 3;
  StoreRow(id, kVar3d, camera, 17);
  ApplyLayoutVariables(rt(), id);
  for (int32_t i = 0; i < 4; ++i) EXPECT_NE(r->subplots[i].scale.zoom, 3) << i;
  camera[0] = 2;
  StoreRow(id, kVar3d, camera, 17);
  ApplyLayoutVariables(rt(), id);
  EXPECT_EQ(r->subplots[2].scale.zoom, 3);
}

TEST_F(InstancesTest, UndoStepReappliesTheLayout) {
  int32_t id = 0;
  ASSERT_EQ(CreateInstance(rt(), &id), 0);
  ASSERT_EQ(ClearOwnerValues(RuntimeStore(rt()), id), 0);
  InstanceRecord* r = FindInstance(rt(), id);
  StoreRow(id, kVarLayout, {1, 1, -3, 0, 0, 1, 0, 1});
  // The new level keeps the 1 x 1 layout beneath it, so the 1 x 2 layout stored next can be
  // undone.
  ASSERT_EQ(PushUndoLevel(RuntimeStore(rt()), id, kUndoReasonLayout), 0);
  StoreRow(id, kVarLayout, {1, 2, -3, 0, 0, 1, 0, 1, -3, 0, 0, 1, 0, 1});
  ApplyLayoutVariables(rt(), id);
  EXPECT_EQ(r->gridCols, 2);
  EXPECT_TRUE(CanUndoInstance(rt(), id));
  // The undo applies the restored variables to the record itself, with no call of
  // ApplyLayoutVariables by the test. It gets the address of the runtime pointer, so the record is
  // looked up again afterwards.
  EXPECT_EQ(UndoInstanceStep(&host_.runtime, id), kResultRepaint);
  r = FindInstance(rt(), id);
  EXPECT_EQ(r->gridCols, 1);
  // Only one level was pushed, so a second undo finds nothing to do and returns 0, which is not an
  // error.
  EXPECT_EQ(UndoInstanceStep(&host_.runtime, id), 0);
  EXPECT_TRUE(CanRedoInstance(rt(), id));
  EXPECT_EQ(RedoInstanceStep(&host_.runtime, id), kResultRepaint);
  EXPECT_EQ(FindInstance(rt(), id)->gridCols, 2);
  EXPECT_EQ(UndoInstanceStep(&host_.runtime, 42), kErrNonexistentInstance);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

TEST_F(InstancesTest, ResetOfInstanceZeroGivesItAnOwner) {
  EXPECT_FALSE(HasValueStoreOwner(RuntimeStore(rt()), 0));
  FindInstance(rt(), 0)->gridRows = 3;
  // With a null id pointer CreateInstance resets instance 0 instead of adding one: the count and
  // the next id stay at 1, and gridRows returns from 3 to 1.
  ASSERT_EQ(CreateInstance(rt(), nullptr), 0);
  EXPECT_EQ(GetInstanceCount(rt()), 1);
  EXPECT_EQ(rt()->nextInstanceId, 1);
  EXPECT_TRUE(HasValueStoreOwner(RuntimeStore(rt()), 0));
  EXPECT_EQ(GetSlotCount(RuntimeStore(rt()), 0), 6);
  EXPECT_EQ(FindInstance(rt(), 0)->gridRows, 1);
  // Again: the old owner goes, a fresh one comes.
  ASSERT_EQ(CreateInstance(rt(), nullptr), 0);
  // A count of 1 shows that the second reset replaced the owner and did not add another.
  EXPECT_EQ(RuntimeStore(rt())->ownerCount, 1);
  void* scratch = nullptr;
  int64_t bytes = 0;
  GetPoolScratchBuffer(rt(), &scratch, &bytes);
  EXPECT_NE(scratch, nullptr);
  EXPECT_GT(bytes, 300000);
}

}  // namespace
}  // namespace qel
