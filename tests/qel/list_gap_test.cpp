// The spare room a growing element leaves inside a stored list: an engine
// image taken while a list holds it stores the list contiguous (the
// restoring instance validates it and reads the same values), and an
// engine block that grows while a list holds it keeps the values right.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/console_session.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_image.h"
#include "engine/value/call_frames.h"
#include "engine/value/list_values.h"
#include "engine/value/value_model.h"

namespace qel {
namespace {

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

struct Bytes {
  std::vector<uint8_t> data;
  size_t readAt = 0;
};

bool Write(const void* data, int32_t n, void* user) {
  auto* b = static_cast<Bytes*>(user);
  const auto* p = static_cast<const uint8_t*>(data);
  b->data.insert(b->data.end(), p, p + n);
  return true;
}

bool Read(void* buffer, int32_t n, void* user) {
  auto* b = static_cast<Bytes*>(user);
  if (b->readAt + static_cast<size_t>(n) > b->data.size()) return false;
  std::memcpy(buffer, b->data.data() + b->readAt, static_cast<size_t>(n));
  b->readAt += static_cast<size_t>(n);
  return true;
}

bool HoldsRoom(const EngineContext* ctx) {
  for (const ListGap& gap : ctx->listGaps) {
    if (gap.block != 0) return true;
  }
  return false;
}

int RunText(ConsoleSession& session, const std::string& text) {
  return session.Run(text.data(), text.size());
}

// Elements 1..40 grown in order, structure elements likewise: both values
// hold their room when the image is taken.
constexpr char kGrowCell[] = "c = num2cell(1:3000); for k = 1:40, c{k} = 1:k; end";
constexpr char kGrowStruct[] =
    "s = struct('a', 0); s(3000).a = 3000; for k = 1:40, s(k).a = 1:k; end; s(41).a = 41;";
constexpr char kCheck[] =
    "disp([numel(c), numel(c{40}), c{41}, c{3000}, sum(cellfun('length', c))]);"
    "disp([numel(s(40).a), s(41).a, s(3000).a])";

TEST(ListGapTest, AnImageHoldsTheListWithoutItsRoom) {
  std::string out;
  ConsoleSession a(size_t{16} << 20, Collect, Collect, &out);
  ASSERT_EQ(a.status(), 0);
  ASSERT_EQ(RunText(a, kGrowCell), 0);
  EXPECT_TRUE(HoldsRoom(a.ctx()));
  ASSERT_EQ(RunText(a, kGrowStruct), 0);
  EXPECT_TRUE(HoldsRoom(a.ctx()));
  Bytes image;
  ASSERT_EQ(SaveEngineImage(a.ctx(), Write, nullptr, &image), 0);
  EXPECT_FALSE(HoldsRoom(a.ctx()));
  // Saved again without the room, the image is the same.
  Bytes again;
  ASSERT_EQ(SaveEngineImage(a.ctx(), Write, nullptr, &again), 0);
  EXPECT_EQ(image.data, again.data);
  ASSERT_EQ(RunText(a, kCheck), 0);
  const std::string expected = out;
  EXPECT_EQ(expected,
            "      3000        40        41      3000      3780\n"
            "        40        41      3000\n");

  std::string restoredOut;
  ConsoleSession b(size_t{16} << 20, Collect, Collect, &restoredOut);
  ASSERT_EQ(b.status(), 0);
  ASSERT_EQ(RestoreEngineImage(b.ctx(), Read, &image), 0);
  ASSERT_EQ(RunText(b, kCheck), 0);
  EXPECT_EQ(restoredOut, expected);
}

TEST(ListGapTest, TheBlockGrowsWhileAListHoldsItsRoom) {
  std::string out;
  ConsoleSession session(size_t{1} << 20, Collect, Collect, &out);
  ASSERT_EQ(session.status(), 0);
  ASSERT_EQ(RunText(session,
                "n = 20000; c = cell(1, n); for k = 1:n, c{k} = 1:(mod(k, 7) + 1); end\n"
                "t = 0; for k = 1:n, t = t + c{k}(end) * numel(c{k}); end; disp(t)"),
            0);
  EXPECT_GT(session.growthCount(), 0);
  EXPECT_EQ(out, "    399984\n");
}

// The cells of the list held by base-frame variable `name` (its record's
// cell count, its room included); -1 when the variable holds no list.
int64_t ListCells(const EngineContext* ctx, const char* name) {
  const int32_t* f = ctx->descBase;
  const char* names = reinterpret_cast<const char*>(f + kFrameHeaderWords + f[kFrameNamesKept]);
  for (int32_t i = 0; i < f[kFrameSlotCount]; ++i) {
    if (std::strncmp(names + 32 * i, name, 32) != 0) continue;
    const int32_t block = f[kFrameHeaderWords + i];
    if (block <= 0) return -1;
    const auto* record = reinterpret_cast<const ListElementHeader*>(ctx->varBase + block);
    return IsListKind(record->flags) ? record->cells : -1;
  }
  return -1;
}

// A preallocated cell list filled element by element: the cells after the
// filled part move only when the room between them is opened or widened,
// which shows as a change of the list's cell count. The room takes half
// the list again each time, so the count changes a few times in all,
// not once for every few dozen elements as a room of an eighth of what
// follows made it.
TEST(ListGapTest, FillingACellListMovesItsTailOnlyAsTheListGrowsByHalf) {
  std::string out;
  ConsoleSession session(size_t{16} << 20, Collect, Collect, &out);
  ASSERT_EQ(session.status(), 0);
  constexpr int kElements = 4000;
  ASSERT_EQ(RunText(session, "c = cell(1, 4000); k = 1;"), 0);
  int64_t cells = ListCells(session.ctx(), "c");
  ASSERT_GT(cells, 0);
  int32_t changes = 0;
  for (int i = 0; i < kElements; ++i) {
    ASSERT_EQ(RunText(session, "c{k} = 1:5; k = k + 1;"), 0);
    const int64_t now = ListCells(session.ctx(), "c");
    if (now != cells) ++changes;
    cells = now;
  }
  EXPECT_LE(changes, 12);
  ASSERT_EQ(RunText(session, "t = 0; for j = 1:4000, t = t + sum(c{j}); end; disp(t); disp(size(c))"), 0);
  EXPECT_EQ(out, "     60000\n         1      4000\n");
}

// Elements of a long cell list that shrink, one after another, by either
// form of the store: their cells go to the room, so that the list's cell
// count (which holds the room) never changes; a shrink that moved every
// element after it (the cost of clearing every other element of a large
// cell grew with the square of its length) changed the count each time.
TEST(ListGapTest, ClearingEveryOtherElementMovesNoElementAfterTheCleared) {
  for (const char* clear : {"c{k} = []; k = k + 2;", "c(k) = {[]}; k = k + 2;"}) {
    SCOPED_TRACE(clear);
    std::string out;
    ConsoleSession session(size_t{16} << 20, Collect, Collect, &out);
    ASSERT_EQ(session.status(), 0);
    ASSERT_EQ(RunText(session, "c = cell(1, 2000); for j = 1:2000, c{j} = j * ones(1, 70); end; k = 1;"),
              0);
    const int64_t cells = ListCells(session.ctx(), "c");
    ASSERT_GT(cells, 0);
    int32_t changes = 0;
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(RunText(session, clear), 0);
      if (ListCells(session.ctx(), "c") != cells) ++changes;
    }
    EXPECT_EQ(changes, 0);
    ASSERT_EQ(RunText(session,
                      "ok = true; for j = 1:2000, ok = ok && isequal(c{j}, j * ones(1, 70 * mod(j + 1, 2))); "
                      "end; disp(ok); disp(sum(cellfun('length', c)))"),
              0);
    EXPECT_EQ(out, "true\n     70000\n");
  }
}

}  // namespace
}  // namespace qel
