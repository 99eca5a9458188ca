// Walking the application record stream: searches with language counting,
// text declarations, instance names and record removal.
#include "runtime/app_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/runtime_errors.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel {
namespace {

class AppRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Create(), 0); }
  RuntimeHeader* rt() { return host_.rt(); }

  // Appends [kind, length, words..., strings...] and returns its position.
  int32_t Add(int32_t kind, std::vector<uint32_t> words, std::vector<std::string> strings = {}) {
    int32_t total = 2 + static_cast<int32_t>(words.size());
    for (const std::string& s : strings) total += RecordStringWords(static_cast<int32_t>(s.size()));
    int32_t at = static_cast<int32_t>(rt()->recordWordsUsed);
    uint32_t* r = nullptr;
    EXPECT_EQ(AppendAppRecord(rt(), kind, total, &r), 0);
    uint32_t* w = r + 2;
    for (uint32_t v : words) *w++ = v;
    for (const std::string& s : strings) {
      *w = static_cast<uint32_t>(s.size());
      std::memcpy(w + 1, s.data(), s.size());
      w += RecordStringWords(static_cast<int32_t>(s.size()));
    }
    return at;
  }
  int32_t Header(int32_t id, const char* name, uint32_t code = 0) {
    int32_t at = Add(1, {static_cast<uint32_t>(id), code, 0, 0, 0, 0, 0, 0, 0, 0});
    std::strncpy(reinterpret_cast<char*>(AppRecords(rt()) + at + 4), name, 32);
    return at;
  }

  testing::TestRuntimeHost host_{1048576};
};

TEST_F(AppRecordsTest, LanguageBlocksDecideWhatCounts) {
  int32_t h = Header(0, "demo.zv");
  int32_t initOutside = Add(7, {1});
  int32_t english = Add(15, {0});
  int32_t initEnglish = Add(7, {2});
  Add(17, {});
  int32_t french = Add(15, {0});
  int32_t initFrench = Add(7, {3});
  Add(17, {});
  int32_t again = Add(16, {static_cast<uint32_t>(english - h)});
  int32_t initEnglish2 = Add(7, {4});
  Add(17, {});

  int32_t p = -1;
  // No language selected: kind 52 finds nothing; kind 7 finds the init
  // records outside language blocks.
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kLanguageInit)), kErrUndefElement);
  p = -1;
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, 7), 0);
  EXPECT_EQ(p, initOutside);
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, 7), kErrUndefElement);
  // Kind 15 records are found whether they count or not.
  p = -1;
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, 15), 0);
  EXPECT_EQ(p, english);
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, 15), 0);
  EXPECT_EQ(p, french);

  InstanceRecordAt(rt(), 0)->language = english - h;
  std::vector<int32_t> found;
  // The second English block comes through the kind-16 record.
  for (p = -1; NextRecordOfKind(rt(), 0, &p, 52) == 0;) found.push_back(p);
  EXPECT_EQ(found, (std::vector<int32_t>{initEnglish, initEnglish2}));
  p = initEnglish;
  // A search continued after the found record counts on through the block.
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, 7), 0);
  EXPECT_EQ(p, initEnglish2);
  (void)again;

  InstanceRecordAt(rt(), 0)->language = french - h;
  p = -1;
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, 52), 0);
  EXPECT_EQ(p, initFrench);
  p = static_cast<int32_t>(rt()->recordWordsUsed);
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, 7), kErrUndefElement);
  p = -1;
  EXPECT_EQ(NextRecordOfKind(rt(), 5, &p, 7), kErrNonexistentInstance);
}

TEST_F(AppRecordsTest, SearchesStopAtTheNextInstance) {
  Header(0, "first");
  Add(2, {}, {"one"});
  int32_t h1 = Header(1, "second");
  int32_t title1 = Add(2, {}, {"two"});
  int32_t p = -1;
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, 2), 0);
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, 2), kErrUndefElement);
  p = -1;
  ASSERT_EQ(NextRecordOfKind(rt(), 1, &p, 2), 0);
  EXPECT_EQ(p, title1);
  // Kind 1 starts at the header and goes on across headers.
  p = -1;
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, 1), 0);
  EXPECT_EQ(p, 0);
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, 1), 0);
  EXPECT_EQ(p, h1);
}

TEST_F(AppRecordsTest, TextDeclarationsStopAtMenusAndFigures) {
  Header(0, "app");
  Add(3, {}, {"1.2"});
  Add(28, {}, {"fig"});
  Add(2, {}, {"Late title"});
  const char* text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(FindTextDeclaration(rt(), 0, 3, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "1.2");
  EXPECT_EQ(FindTextDeclaration(rt(), 0, 2, &text, &length), kErrUndefElement);
  EXPECT_EQ(FindTextDeclaration(rt(), 3, 2, &text, &length), kErrUndefElement);
}

// Language blocks standing after the figures and menus: their titles were
// never found, so the caption read "Untitled" in every language.
TEST_F(AppRecordsTest, TitlesOfLanguageBlocksAfterTheFiguresWereNeverFound) {
  const int32_t h = Header(0, "app");
  Add(2, {}, {"Shared title"});
  Add(28, {}, {"fig"});
  Add(23, {}, {"menu"});
  const int32_t english = Add(15, {}, {"English;en"});
  Add(3, {}, {"1.0 en"});
  Add(2, {}, {"Stamps"});
  Add(17, {});
  const int32_t french = Add(15, {}, {"Fran\xc3\xa7" "ais;fr"});
  Add(2, {}, {"Tampons"});
  Add(17, {});
  const int32_t german = Add(15, {}, {"Deutsch;de"});
  Add(17, {});
  Add(16, {static_cast<uint32_t>(german - h)});
  Add(2, {}, {"Stempel"});
  Add(17, {});
  struct Case {
    int32_t language;  // -2: none selected
    int32_t kind;
    const char* text;  // null: none
  };
  const Case cases[] = {
      {-2, 2, "Shared title"},
      {english - h, 2, "Stamps"},
      {english - h, 3, "1.0 en"},
      {french - h, 2, "Tampons"},
      {french - h, 3, nullptr},  // the English version is not the French one's
      {german - h, 2, "Stempel"},  // from the block that names the language again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "none");
    InstanceRecordAt(rt(), 0)->language = c.language;
    const char* text = nullptr;
    int32_t length = 0;
    const int rc = FindTextDeclaration(rt(), 0, c.kind, &text, &length);
    if (c.text == nullptr) {
      EXPECT_EQ(rc, kErrUndefElement);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.text);
    }
  }
}

TEST_F(AppRecordsTest, InstanceNamesAndHeaders) {
  Header(0, "demo.zv", 42);
  Add(51, {}, {"disp(1)"});
  Header(1, "demo");
  Add(50, {}, {"ext1"});
  Add(50, {}, {"ext2"});
  Add(13, {}, {"*.txt", "Text"});
  Add(14, {}, {"*.dat", "Data"});
  EXPECT_EQ(FindInstanceByName(rt(), "demo"), 0);
  EXPECT_EQ(FindInstanceByName(rt(), "demo.zv"), 0);
  EXPECT_EQ(FindInstanceByName(rt(), "dem"), -1);
  EXPECT_EQ(GetInstanceCodeHandle(rt(), 0), 42u);
  EXPECT_TRUE(IsPlainCodeInstance(rt(), 0));
  EXPECT_FALSE(HasDeclarationRecords(rt(), 0));
  EXPECT_TRUE(HasDeclarationRecords(rt(), 1));
  const char* text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(GetApplicationSource(rt(), 0, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "disp(1)");
  EXPECT_EQ(GetApplicationSource(rt(), 1, &text, &length), kErrZVSrcNotAvailable);
  EXPECT_EQ(GetApplicationSource(rt(), 7, &text, &length), kErrNonexistentInstance);
  ASSERT_EQ(GetExtensionName(rt(), 1, 1, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "ext2");
  EXPECT_EQ(GetExtensionName(rt(), 1, 2, &text, &length), kErrUndefElement);
  int32_t p = -1;
  const char* second = nullptr;
  int32_t secondLength = 0;
  ASSERT_EQ(NextDocDeclaration(rt(), 1, false, &p, &second, &secondLength, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "*.txt");
  EXPECT_EQ(std::string(second, static_cast<size_t>(secondLength)), "Text");
  EXPECT_EQ(NextDocDeclaration(rt(), 1, false, &p, &second, &secondLength, &text, &length),
            kErrUndefElement);
  p = -1;
  ASSERT_EQ(NextDocDeclaration(rt(), 1, true, &p, &second, &secondLength, &text, &length), 0);
  EXPECT_EQ(std::string(second, static_cast<size_t>(secondLength)), "Data");

  SetInstanceName(rt(), 1, "a-name-longer-than-thirty-one-bytes", 35);
  GetInstanceName(rt(), 1, &text, &length);
  EXPECT_EQ(length, 31);
  uint32_t used = rt()->recordWordsUsed;
  RemoveInstanceRecords(rt(), 0);
  EXPECT_EQ(rt()->recordWordsUsed, used - (12 + 2 + RecordStringWords(7)));
  EXPECT_EQ(FindInstanceByName(rt(), "demo"), -1);
  int32_t h = -1;
  EXPECT_EQ(FindInstanceHeaderRecord(rt(), 1, &h), 0);
  EXPECT_EQ(h, 0);
  GetInstanceName(rt(), 0, &text, &length);
  EXPECT_EQ(length, 0);
}

TEST_F(AppRecordsTest, MalformedLengthsEndTheWalk) {
  Header(0, "app");
  int32_t bad = Add(2, {}, {"x"});
  AppRecords(rt())[bad + 1] = 0;  // a record that claims no length
  int32_t p = -1;
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, 5), kErrUndefElement);
  AppRecords(rt())[bad + 1] = 1000000;  // past the used words
  p = -1;
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, 5), kErrUndefElement);
}

// The walk that the menu cache and the import handler choice share: every
// record of the kind counts (language blocks aside), and it ends at the
// next instance or at a record whose length runs past the used words.
TEST_F(AppRecordsTest, ForEachRecordOfKindWalksOneInstance) {
  int32_t h = Header(0, "app");
  int32_t first = Add(18, {0, 0, 1});
  Add(15, {});
  int32_t second = Add(18, {0, 0, 0});
  Add(17, {});
  int32_t third = Add(18, {});
  Header(1, "other");
  Add(18, {});
  std::vector<std::pair<int32_t, int32_t>> seen;
  auto collect = [&](int32_t index, int32_t at) {
    seen.emplace_back(index, at);
    return true;
  };
  ForEachRecordOfKind(rt(), 0, Kind(AppRecordKind::kImport), collect);
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{
                      {0, first - h}, {1, second - h}, {2, third - h}}));
  // False from the callback stops the walk.
  seen.clear();
  ForEachRecordOfKind(rt(), 0, Kind(AppRecordKind::kImport), [&](int32_t index, int32_t at) {
    seen.emplace_back(index, at);
    return false;
  });
  EXPECT_EQ(seen.size(), 1u);
  // A record claiming more words than are used is never handed out.
  AppRecords(rt())[third + 1] = 1000000;
  seen.clear();
  ForEachRecordOfKind(rt(), 0, Kind(AppRecordKind::kImport), collect);
  EXPECT_EQ(seen.size(), 2u);
  seen.clear();
  ForEachRecordOfKind(rt(), 7, Kind(AppRecordKind::kImport), collect);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace qel
