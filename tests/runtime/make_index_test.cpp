// The index of make declarations: it lists the records that the search of
// the stream finds, under every language, and follows the stream's changes.
#include "runtime/make_index.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/app_records.h"
#include "runtime/instances.h"
#include "runtime/runtime_memory.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel {
namespace {

class MakeIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Create(), 0); }
  RuntimeHeader* rt() { return host_.rt(); }

  // A record of `kind` holding `data`; its position in the stream.
  int64_t Record(AppRecordKind kind, std::vector<uint32_t> data = {}) {
    uint32_t* r = nullptr;
    EXPECT_EQ(AppendAppRecord(rt(), Kind(kind), kRecordDataAt + static_cast<int32_t>(data.size()), &r),
              0);
    for (size_t i = 0; i < data.size(); ++i) r[kRecordDataAt + i] = data[i];
    return r - AppRecords(rt());
  }
  int32_t Instance() {
    int32_t id = 0;
    EXPECT_EQ(CreateInstance(rt(), &id), 0);
    uint32_t* r = nullptr;
    EXPECT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kInstanceHeader), kInstanceHeaderWords, &r),
              0);
    r[kHeaderInstanceAt] = static_cast<uint32_t>(id);
    return id;
  }
  // A make record without inputs or outputs.
  int64_t Make() { return Record(AppRecordKind::kMake, {0, 0, 0}); }

  std::vector<int64_t> Indexed(int32_t instance) {
    int32_t h = 0;
    EXPECT_EQ(FindInstanceHeaderRecord(rt(), instance, &h), 0);
    MakeRecordList list;
    std::vector<int64_t> found;
    if (!ListMakeRecords(rt(), instance, h, &list)) return {-1};
    for (int32_t i = list.first; i < list.end; ++i) {
      if (int64_t p = MakeRecordPosition(rt(), list, i); p >= 0) found.push_back(p);
    }
    return found;
  }
  std::vector<int64_t> Searched(int32_t instance) {
    std::vector<int64_t> found;
    for (int32_t p = -1; NextRecordOfKind(rt(), instance, &p, Kind(AppRecordKind::kMake)) == 0;) {
      found.push_back(p);
    }
    return found;
  }

  testing::TestRuntimeHost host_{1 << 20};
};

TEST_F(MakeIndexTest, ListsWhatTheSearchFindsUnderEveryLanguage) {
  // a: a make before, inside and after a language block; b: one before and
  // one inside a repeated language (naming a's block by its position).
  const int32_t a = Instance();
  int32_t aHeader = 0;
  ASSERT_EQ(FindInstanceHeaderRecord(rt(), a, &aHeader), 0);
  const int64_t aFirst = Make();
  const int64_t french = Record(AppRecordKind::kBeginLanguage, {2, 0x7266});
  const int64_t aFrench = Make();
  Record(AppRecordKind::kEndLanguage);
  Make();  // after a language block nothing counts any more
  const int32_t b = Instance();
  const int64_t bFirst = Make();
  Record(AppRecordKind::kRepeatedLanguage, {static_cast<uint32_t>(french - aHeader)});
  const int64_t bFrench = Make();
  Record(AppRecordKind::kEndLanguage);

  struct Case {
    int32_t instance;
    int32_t language;
    std::vector<int64_t> makes;
  };
  const int32_t frenchLanguage = static_cast<int32_t>(french - aHeader);
  const Case cases[] = {
      {a, kNoLanguage, {aFirst}},
      {a, frenchLanguage, {aFirst, aFrench}},
      {a, frenchLanguage + 1, {aFirst}},
      {b, kNoLanguage, {bFirst}},
      {b, frenchLanguage, {bFirst, bFrench}},
  };
  for (const Case& c : cases) {
    FindInstance(rt(), c.instance)->language = c.language;
    EXPECT_EQ(Searched(c.instance), c.makes) << c.instance << " " << c.language;
    EXPECT_EQ(Indexed(c.instance), c.makes) << c.instance << " " << c.language;
  }
  // The index is built once for the stream: a listing steps over no
  // record but those in front of the instance's header.
  uint32_t steps = rt()->recordSteps;
  (void)Indexed(a);
  (void)Indexed(b);
  const uint32_t listing = rt()->recordSteps - steps;
  steps = rt()->recordSteps;
  int32_t h = 0;
  ASSERT_EQ(FindInstanceHeaderRecord(rt(), a, &h), 0);
  ASSERT_EQ(FindInstanceHeaderRecord(rt(), b, &h), 0);
  EXPECT_EQ(listing, rt()->recordSteps - steps);
}

TEST_F(MakeIndexTest, FollowsTheStreamAndGivesWayWithoutRoom) {
  const int32_t a = Instance();
  Make();
  const int32_t b = Instance();
  const int64_t bMake = Make();
  ASSERT_EQ(Indexed(b), (std::vector<int64_t>{bMake}));
  // A record added to the stream is listed at once.
  const int64_t bSecond = Make();
  EXPECT_EQ(Indexed(b), (std::vector<int64_t>{bMake, bSecond}));
  // A deleted instance takes its records with it; the rest move up.
  int32_t aHeader = 0, bHeader = 0;
  ASSERT_EQ(FindInstanceHeaderRecord(rt(), a, &aHeader), 0);
  ASSERT_EQ(FindInstanceHeaderRecord(rt(), b, &bHeader), 0);
  RemoveInstanceRecords(rt(), a);
  const int64_t shift = bHeader - aHeader;
  EXPECT_EQ(Indexed(b), (std::vector<int64_t>{bMake - shift, bSecond - shift}));
  EXPECT_EQ(Searched(b), Indexed(b));
  // A region without room behind the used words has no index: the search
  // walks the stream.
  const int64_t free = int64_t{rt()->recordRegionSize} / 4 - rt()->recordWordsUsed;
  Record(AppRecordKind::kSeparator, std::vector<uint32_t>(static_cast<size_t>(free - 4), 0));
  EXPECT_EQ(Indexed(b), (std::vector<int64_t>{-1}));
  EXPECT_EQ(Searched(b), (std::vector<int64_t>{bMake - shift, bSecond - shift}));
}

}  // namespace
}  // namespace qel
