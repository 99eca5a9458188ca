// The application record format: the stepping rule over damaged lengths,
// and the bounded reads of stored strings and handler descriptors.
#include "runtime/app_record_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qel {
namespace {

// Appends [kind, length, data...] and gives its position.
int64_t Append(std::vector<uint32_t>* w, AppRecordKind kind, std::vector<uint32_t> data) {
  const auto at = static_cast<int64_t>(w->size());
  w->push_back(static_cast<uint32_t>(Kind(kind)));
  w->push_back(static_cast<uint32_t>(kRecordDataAt + data.size()));
  w->insert(w->end(), data.begin(), data.end());
  return at;
}

// The words of a stored string.
std::vector<uint32_t> StoredString(const std::string& s) {
  const auto n = static_cast<int32_t>(s.size());
  std::vector<uint32_t> words(static_cast<size_t>(RecordStringWords(n)));
  words[kStringCountAt] = static_cast<uint32_t>(s.size());
  std::memcpy(words.data() + kStringBytesAt, s.data(), s.size());
  return words;
}

// The kinds a walk from the start visits.
std::vector<int32_t> Walk(const std::vector<uint32_t>& w, int64_t used) {
  std::vector<int32_t> kinds;
  AppRecord r;
  for (int64_t p = 0; ReadAppRecord(w.data(), used, p, &r); p = r.next) {
    kinds.push_back(r.kind);
    if (kinds.size() > w.size()) break;  // a walk that loops
  }
  return kinds;
}

// A damaged length used to make readers loop (0), step into the middle of
// a record (1) or read past the used words (too large); the walk now ends
// at the damaged record, whatever stands behind the used words.
TEST(AppRecordFormatTest, DamagedLengthsEndTheWalk) {
  struct Case {
    const char* what;
    uint32_t length;
  };
  const Case cases[] = {
      {"zero", 0},
      {"one", 1},
      {"one word past the used ones", 6},
      {"far past them", 1000000},
      {"all 32 bits", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> w;
    Append(&w, AppRecordKind::kTitle, StoredString("t"));
    const int64_t bad = Append(&w, AppRecordKind::kInit, {0, 0, 0});
    const auto used = static_cast<int64_t>(w.size());
    // Words behind the used ones that a reader trusting the length would
    // take for a record.
    Append(&w, AppRecordKind::kFigure, StoredString("beyond"));
    w[bad + kRecordLengthAt] = c.length;
    EXPECT_EQ(Walk(w, used), (std::vector<int32_t>{Kind(AppRecordKind::kTitle)})) << c.what;
    AppRecord r;
    EXPECT_FALSE(ReadAppRecord(w.data(), used, bad, &r)) << c.what;
  }
  // A stream ending in a stray word, and positions outside the stream.
  std::vector<uint32_t> w;
  Append(&w, AppRecordKind::kEndLanguage, {});
  w.push_back(static_cast<uint32_t>(Kind(AppRecordKind::kSeparator)));
  const auto used = static_cast<int64_t>(w.size());
  EXPECT_EQ(Walk(w, used), (std::vector<int32_t>{Kind(AppRecordKind::kEndLanguage)}));
  AppRecord r;
  for (int64_t p : {used - 1, used, int64_t{-1}}) {
    EXPECT_FALSE(ReadAppRecord(w.data(), used, p, &r)) << p;
  }
  EXPECT_FALSE(ReadAppRecord(nullptr, 0, 0, &r));
}

TEST(AppRecordFormatTest, StringsAndDescriptorsLieWithinTheirRecord) {
  std::vector<uint32_t> w;
  std::vector<uint32_t> data = StoredString("Open");
  const std::vector<uint32_t> descriptor = {7, 1, 1, 106, 107};
  data.insert(data.end(), descriptor.begin(), descriptor.end());
  const int64_t menu = Append(&w, AppRecordKind::kMenu, data);
  AppRecord r;
  ASSERT_TRUE(ReadAppRecord(w.data(), static_cast<int64_t>(w.size()), menu, &r));
  RecordText title;
  ASSERT_TRUE(ReadRecordString(w.data(), r, kRecordStringAt, &title));
  EXPECT_EQ(std::string(title.text, static_cast<size_t>(title.length)), "Open");
  EXPECT_EQ(title.end, kRecordStringAt + RecordStringWords(4));
  EXPECT_EQ(DescriptorPosition(w.data(), r), title.end);
  RecordDescriptor d;
  ASSERT_TRUE(ReadRecordDescriptor(w.data(), r, title.end, &d));
  EXPECT_EQ(d.function, 7);
  EXPECT_EQ(w[d.OutputAt(0)], 106u);
  EXPECT_EQ(w[d.InputAt(0)], 107u);
  EXPECT_EQ(d.End(), r.next);

  // A count whose bytes (with their NUL) would run past the record, a
  // descriptor whose ids would, and negative counts are refused.
  struct Case {
    const char* what;
    int64_t at;  // from the record's start
    uint32_t value;
    bool stringReads;
    bool descriptorReads;
  };
  const int64_t countAt = kRecordStringAt + kStringCountAt;
  const int64_t dAt = title.end;
  const auto room = static_cast<uint32_t>((r.length - kRecordStringAt - kStringBytesAt) * 4);
  const Case cases[] = {
      {"the title's bytes fill its words", countAt, 7, true, true},
      {"bytes up to the record's end", countAt, room - 1, true, false},
      {"no room for the NUL", countAt, room, false, false},
      {"a huge title", countAt, 0xFFFFFFF0u, false, false},
      {"one input too many", dAt + kDescriptorInputCountAt, 2, true, false},
      {"a negative output count", dAt + kDescriptorOutputCountAt, 0xFFFFFFFFu, true, false},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> damaged = w;
    damaged[menu + c.at] = c.value;
    RecordText text;
    RecordDescriptor found;
    EXPECT_EQ(ReadRecordString(damaged.data(), r, kRecordStringAt, &text), c.stringReads)
        << c.what;
    const int64_t at = DescriptorPosition(damaged.data(), r);
    EXPECT_EQ(at >= 0 && ReadRecordDescriptor(damaged.data(), r, at, &found), c.descriptorReads)
        << c.what;
  }
}

// Where each kind of handler record keeps its descriptor: behind the
// element id, the strings or the watch list.
TEST(AppRecordFormatTest, DescriptorPositionFollowsWhatTheKindHoldsFirst) {
  const std::vector<uint32_t> name = StoredString("name");
  const int64_t afterName = kRecordStringAt + RecordStringWords(4);
  struct Case {
    AppRecordKind kind;
    std::vector<uint32_t> head;  // the words before the descriptor
    int64_t expected;
  };
  std::vector<uint32_t> twoStrings = name;
  twoStrings.insert(twoStrings.end(), name.begin(), name.end());
  std::vector<uint32_t> links = {0, 0};
  links.insert(links.end(), name.begin(), name.end());
  const Case cases[] = {
      {AppRecordKind::kDraw, {}, kDescriptorAt},
      {AppRecordKind::kMouseOut, {}, kDescriptorAt},
      {AppRecordKind::kMouseDown, {5}, kDescriptorAfterElementAt},
      {AppRecordKind::kDragOut, {5}, kDescriptorAfterElementAt},
      {AppRecordKind::kMenu, name, afterName},
      {AppRecordKind::kKeyDown, name, afterName},
      {AppRecordKind::kImport, links, kImportTitleAt + RecordStringWords(4)},
      {AppRecordKind::kDocOpen, twoStrings, afterName + RecordStringWords(4)},
      {AppRecordKind::kWatch, {2, 106, 107}, kWatchIdsAt + 2},
      {AppRecordKind::kFigure, name, -1},
      {AppRecordKind::kWatch, {9, 106, 107}, -1},  // more ids than the record holds
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> w;
    std::vector<uint32_t> data = c.head;
    data.insert(data.end(), {0, 0, 0});
    Append(&w, c.kind, data);
    AppRecord r;
    ASSERT_TRUE(ReadAppRecord(w.data(), static_cast<int64_t>(w.size()), 0, &r));
    EXPECT_EQ(DescriptorPosition(w.data(), r), c.expected) << Kind(c.kind);
  }
}

}  // namespace
}  // namespace qel
