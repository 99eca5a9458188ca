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

// Builds record streams by hand in a runtime heap. Records are named by their position, counted in
// words from the start of the stream; language selections and the ForEachRecordOfKind callback use
// positions relative to the instance's header instead, which the tests write as a position minus
// h.
class AppRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Create(), 0); }
  RuntimeHeader* rt() { return host_.rt(); }

  // Appends [kind, length, words..., strings...] and returns its position.
  int32_t Add(AppRecordKind kind, std::vector<uint32_t> words,
              std::vector<std::string> strings = {}) {
    // The length counts the kind and length words too, and each string takes up whole words, so
    // the sum has to be known before the append reserves the space.
    int32_t total = kRecordDataAt + static_cast<int32_t>(words.size());
    for (const std::string& s : strings) total += RecordStringWords(static_cast<int32_t>(s.size()));
    // The used count before the append is where the new record will start; afterwards it stands
    // behind that record.
    int32_t at = static_cast<int32_t>(rt()->recordWordsUsed);
    uint32_t* r = nullptr;
    EXPECT_EQ(AppendAppRecord(rt(), Kind(kind), total, &r), 0);
    uint32_t* w = r + kRecordDataAt;
    for (uint32_t v : words) *w++ = v;
    for (const std::string& s : strings) {
      w[kStringCountAt] = static_cast<uint32_t>(s.size());
      std::memcpy(w + kStringBytesAt, s.data(), s.size());
      w += RecordStringWords(static_cast<int32_t>(s.size()));
    }
    return at;
  }
  int32_t Header(int32_t id, const char* name, uint32_t code = 0) {
    int32_t at = Add(AppRecordKind::kInstanceHeader,
                     {static_cast<uint32_t>(id), code, 0, 0, 0, 0, 0, 0, 0, 0});
    // strncpy fills the rest of the name field with NULs, so a short name is terminated. The names
    // used here are all shorter than the field.
    std::strncpy(reinterpret_cast<char*>(AppRecords(rt()) + at + kHeaderNameAt), name,
                 kInstanceNameBytes);
    return at;
  }

  testing::TestRuntimeHost host_{1048576};
};

TEST_F(AppRecordsTest, LanguageBlocksDecideWhatCounts) {
  int32_t h = Header(0, "demo.zv");
  int32_t initOutside = Add(AppRecordKind::kInit, {1});
  int32_t english = Add(AppRecordKind::kBeginLanguage, {0});
  int32_t initEnglish = Add(AppRecordKind::kInit, {2});
  Add(AppRecordKind::kEndLanguage, {});
  int32_t french = Add(AppRecordKind::kBeginLanguage, {0});
  int32_t initFrench = Add(AppRecordKind::kInit, {3});
  Add(AppRecordKind::kEndLanguage, {});
  // A repeated-language record opens a block as a begin record does, but names its language by the
  // offset of the earlier begin record from the instance header.
  int32_t again = Add(AppRecordKind::kRepeatedLanguage, {static_cast<uint32_t>(english - h)});
  int32_t initEnglish2 = Add(AppRecordKind::kInit, {4});
  Add(AppRecordKind::kEndLanguage, {});

  // -1 starts a search at the instance's header. Each hit leaves its position in p, and the next
  // call goes on behind it.
  int32_t p = -1;
  // No language selected: kind 52 finds nothing; kind 7 finds the init
  // records outside language blocks.
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kLanguageInit)), kErrUndefElement);
  p = -1;
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kInit)), 0);
  EXPECT_EQ(p, initOutside);
  // The remaining init records all stand in language blocks, and with no language selected these
  // do not count.
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kInit)), kErrUndefElement);
  // Kind 15 records are found whether they count or not.
  p = -1;
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kBeginLanguage)), 0);
  EXPECT_EQ(p, english);
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kBeginLanguage)), 0);
  EXPECT_EQ(p, french);

  // A language is selected by the offset of its begin record from the header, the same value the
  // repeated-language record holds.
  InstanceRecordAt(rt(), 0)->language = english - h;
  std::vector<int32_t> found;
  // The second English block comes through the kind-16 record.
  for (p = -1; NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kLanguageInit)) == 0;) {
    found.push_back(p);
  }
  // initOutside is missing because kLanguageInit takes only init records inside a block of the
  // selected language; initFrench is missing because its block belongs to another one.
  EXPECT_EQ(found, (std::vector<int32_t>{initEnglish, initEnglish2}));
  p = initEnglish;
  // A search continued after the found record counts on through the block.
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kInit)), 0);
  EXPECT_EQ(p, initEnglish2);
  (void)again;

  InstanceRecordAt(rt(), 0)->language = french - h;
  p = -1;
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kLanguageInit)), 0);
  EXPECT_EQ(p, initFrench);
  // Starting at the end of the stream is an ordinary miss, while an unknown instance has an error
  // of its own.
  p = static_cast<int32_t>(rt()->recordWordsUsed);
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kInit)), kErrUndefElement);
  p = -1;
  EXPECT_EQ(NextRecordOfKind(rt(), 5, &p, Kind(AppRecordKind::kInit)), kErrNonexistentInstance);
}

TEST_F(AppRecordsTest, SearchesStopAtTheNextInstance) {
  Header(0, "first");
  Add(AppRecordKind::kTitle, {}, {"one"});
  int32_t h1 = Header(1, "second");
  int32_t title1 = Add(AppRecordKind::kTitle, {}, {"two"});
  int32_t p = -1;
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kTitle)), 0);
  // This search runs into the header of instance 1 and ends there, so the title "two" is not taken
  // for one of instance 0.
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kTitle)), kErrUndefElement);
  p = -1;
  ASSERT_EQ(NextRecordOfKind(rt(), 1, &p, Kind(AppRecordKind::kTitle)), 0);
  EXPECT_EQ(p, title1);
  // Kind 1 starts at the header and goes on across headers.
  p = -1;
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kInstanceHeader)), 0);
  EXPECT_EQ(p, 0);
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kInstanceHeader)), 0);
  EXPECT_EQ(p, h1);
}

TEST_F(AppRecordsTest, TextDeclarationsStopAtMenusAndFigures) {
  Header(0, "app");
  Add(AppRecordKind::kVersion, {}, {"1.2"});
  // With no language selected, the figure ends the stretch that is searched: the version in front
  // of it is found, the title behind it is not.
  Add(AppRecordKind::kFigure, {}, {"fig"});
  Add(AppRecordKind::kTitle, {}, {"Late title"});
  const char* text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(FindTextDeclaration(rt(), 0, Kind(AppRecordKind::kVersion), &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "1.2");
  constexpr int32_t kTitle = Kind(AppRecordKind::kTitle);
  EXPECT_EQ(FindTextDeclaration(rt(), 0, kTitle, &text, &length), kErrUndefElement);
  // An instance that does not exist gives the same error as a missing declaration here, unlike in
  // NextRecordOfKind.
  EXPECT_EQ(FindTextDeclaration(rt(), 3, kTitle, &text, &length), kErrUndefElement);
}

// Language blocks standing after the figures and menus: their titles were
// never found, so the caption read "Untitled" in every language.
TEST_F(AppRecordsTest, TitlesOfLanguageBlocksAfterTheFiguresWereNeverFound) {
  const int32_t h = Header(0, "app");
  // This title stands first in the stream, yet a title in a block of the selected language has to
  // win over it.
  Add(AppRecordKind::kTitle, {}, {"Shared title"});
  Add(AppRecordKind::kFigure, {}, {"fig"});
  Add(AppRecordKind::kMenu, {}, {"menu"});
  const int32_t english = Add(AppRecordKind::kBeginLanguage, {}, {"English;en"});
  Add(AppRecordKind::kVersion, {}, {"1.0 en"});
  Add(AppRecordKind::kTitle, {}, {"Stamps"});
  Add(AppRecordKind::kEndLanguage, {});
  // The literal is split because a hex escape takes in all the hex digits that follow it: unsplit,
  // the a of "ais" would become part of the escape.
  const int32_t french = Add(AppRecordKind::kBeginLanguage, {}, {"Fran\xc3\xa7" "ais;fr"});
  Add(AppRecordKind::kTitle, {}, {"Tampons"});
  Add(AppRecordKind::kEndLanguage, {});
  // The first German block holds no title; the one expected stands in the repeated block, which
  // refers back to this record.
  const int32_t german = Add(AppRecordKind::kBeginLanguage, {}, {"Deutsch;de"});
  Add(AppRecordKind::kEndLanguage, {});
  Add(AppRecordKind::kRepeatedLanguage, {static_cast<uint32_t>(german - h)});
  Add(AppRecordKind::kTitle, {}, {"Stempel"});
  Add(AppRecordKind::kEndLanguage, {});
  struct Case {
    int32_t language;  // -2: none selected
    AppRecordKind kind;
    const char* text;  // null: none
  };
  const Case cases[] = {
      {-2, AppRecordKind::kTitle, "Shared title"},
      {english - h, AppRecordKind::kTitle, "Stamps"},
      {english - h, AppRecordKind::kVersion, "1.0 en"},
      {french - h, AppRecordKind::kTitle, "Tampons"},
      // the English version is not the French one's
      {french - h, AppRecordKind::kVersion, nullptr},
      // from the block that names the language again
      {german - h, AppRecordKind::kTitle, "Stempel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "none");
    InstanceRecordAt(rt(), 0)->language = c.language;
    const char* text = nullptr;
    int32_t length = 0;
    const int rc = FindTextDeclaration(rt(), 0, Kind(c.kind), &text, &length);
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
  Add(AppRecordKind::kPlainCode, {}, {"disp(1)"});
  Header(1, "demo");
  Add(AppRecordKind::kExtension, {}, {"ext1"});
  Add(AppRecordKind::kExtension, {}, {"ext2"});
  Add(AppRecordKind::kDocOpen, {}, {"*.txt", "Text"});
  Add(AppRecordKind::kDocSave, {}, {"*.dat", "Data"});
  // The first instance wins, with or without its extension: "demo" gives 0 for "demo.zv" although
  // instance 1 has exactly that name. A mere prefix such as "dem" does not match.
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
  // Extensions are counted from 0 within the instance, so index 1 is the second and index 2 is one
  // too many.
  ASSERT_EQ(GetExtensionName(rt(), 1, 1, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "ext2");
  EXPECT_EQ(GetExtensionName(rt(), 1, 2, &text, &length), kErrUndefElement);
  int32_t p = -1;
  const char* second = nullptr;
  int32_t secondLength = 0;
  // The outputs come in reverse of the stored order: the record's second string goes to the first
  // pair of arguments, its first string to the last pair. The flag picks the open records (false)
  // or the save records (true).
  ASSERT_EQ(NextDocDeclaration(rt(), 1, false, &p, &second, &secondLength, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "*.txt");
  EXPECT_EQ(std::string(second, static_cast<size_t>(secondLength)), "Text");
  EXPECT_EQ(NextDocDeclaration(rt(), 1, false, &p, &second, &secondLength, &text, &length),
            kErrUndefElement);
  p = -1;
  ASSERT_EQ(NextDocDeclaration(rt(), 1, true, &p, &second, &secondLength, &text, &length), 0);
  EXPECT_EQ(std::string(second, static_cast<size_t>(secondLength)), "Data");

  // A name keeps at most 31 bytes, so the 35 given are cut. The rename also means that no instance
  // answers to "demo" once instance 0 is gone.
  SetInstanceName(rt(), 1, "a-name-longer-than-thirty-one-bytes", 35);
  GetInstanceName(rt(), 1, &text, &length);
  EXPECT_EQ(length, 31);
  uint32_t used = rt()->recordWordsUsed;
  RemoveInstanceRecords(rt(), 0);
  // What goes is the header of instance 0 and its one plain-code record, whose string "disp(1)"
  // has 7 bytes.
  EXPECT_EQ(rt()->recordWordsUsed,
            used - (kInstanceHeaderWords + kRecordStringAt + RecordStringWords(7)));
  EXPECT_EQ(FindInstanceByName(rt(), "demo"), -1);
  int32_t h = -1;
  EXPECT_EQ(FindInstanceHeaderRecord(rt(), 1, &h), 0);
  // Instance 1 keeps its id, but its header has moved to the front, so positions read before a
  // removal are stale afterwards.
  EXPECT_EQ(h, 0);
  GetInstanceName(rt(), 0, &text, &length);
  EXPECT_EQ(length, 0);
}

TEST_F(AppRecordsTest, MalformedLengthsEndTheWalk) {
  Header(0, "app");
  int32_t bad = Add(AppRecordKind::kTitle, {}, {"x"});
  AppRecords(rt())[bad + kRecordLengthAt] = 0;  // a record that claims no length
  int32_t p = -1;
  // No kHelp record is in the stream, so the search has to get past the damaged title; stepping by
  // a length of 0 would keep it on the same record.
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kHelp)), kErrUndefElement);
  AppRecords(rt())[bad + kRecordLengthAt] = 1000000;  // past the used words
  p = -1;
  EXPECT_EQ(NextRecordOfKind(rt(), 0, &p, Kind(AppRecordKind::kHelp)), kErrUndefElement);
}

// A damaged length on the very record a search wants: the search used to
// hand the record out, and its reader took the length for the record's end,
// reading a text of that many words past the used ones. Each now answers
// with its error.
TEST_F(AppRecordsTest, DamagedLengthOfTheWantedRecordIsNeverReadPastTheStream) {
  struct Reader {
    const char* what;
    AppRecordKind kind;  // the record it wants
    std::vector<std::string> strings;
    int expected;
    int (*read)(RuntimeHeader* rt);
  };
  static const Reader kReaders[] = {
      {"NextRecordOfKind", AppRecordKind::kTitle, {"t"}, kErrUndefElement,
       [](RuntimeHeader* rt) {
         int32_t p = -1;
         return NextRecordOfKind(rt, 0, &p, Kind(AppRecordKind::kTitle));
       }},
      {"FindTextDeclaration", AppRecordKind::kTitle, {"t"}, kErrUndefElement,
       [](RuntimeHeader* rt) {
         const char* text = nullptr;
         int32_t length = 0;
         return FindTextDeclaration(rt, 0, Kind(AppRecordKind::kTitle), &text, &length);
       }},
      {"GetExtensionName", AppRecordKind::kExtension, {"ext"}, kErrUndefElement,
       [](RuntimeHeader* rt) {
         const char* text = nullptr;
         int32_t length = 0;
         return GetExtensionName(rt, 0, 0, &text, &length);
       }},
      {"GetApplicationSource", AppRecordKind::kPlainCode, {"x=1"}, kErrZVSrcNotAvailable,
       [](RuntimeHeader* rt) {
         const char* text = nullptr;
         int32_t length = 0;
         return GetApplicationSource(rt, 0, &text, &length);
       }},
      {"NextDocDeclaration", AppRecordKind::kDocOpen, {"*.a", "A"}, kErrUndefElement,
       [](RuntimeHeader* rt) {
         int32_t p = -1, firstLength = 0, secondLength = 0;
         const char* first = nullptr;
         const char* second = nullptr;
         return NextDocDeclaration(rt, 0, false, &p, &second, &secondLength, &first,
                                   &firstLength);
       }},
  };
  for (const Reader& reader : kReaders) {
    for (uint32_t length : {0u, 1u, 5000u}) {
      rt()->recordWordsUsed = 0;
      Header(0, "app");
      const int32_t wanted = Add(reader.kind, {}, reader.strings);
      // The reader has to succeed on the intact record first; otherwise the error below could come
      // from a badly built record and not from its length.
      ASSERT_EQ(reader.read(rt()), 0) << reader.what;
      // The length runs past the used words, and the first string's count
      // fits what that length would hold.
      AppRecords(rt())[wanted + kRecordLengthAt] = length;
      // For 5000 this gives 10000 bytes, which fit in the 20000 that the claimed words would hold.
      // A check of the count against the claimed length alone would pass, so the length itself has
      // to be refused.
      AppRecords(rt())[wanted + kRecordStringAt + kStringCountAt] = 4 * length / 2;
      EXPECT_EQ(reader.read(rt()), reader.expected) << reader.what << " " << length;
    }
  }
}

// The walk that the menu cache and the import handler choice share: every
// record of the kind counts (language blocks aside), and it ends at the
// next instance or at a record whose length runs past the used words.
TEST_F(AppRecordsTest, ForEachRecordOfKindWalksOneInstance) {
  int32_t h = Header(0, "app");
  int32_t first = Add(AppRecordKind::kImport, {0, 0, 1});
  Add(AppRecordKind::kBeginLanguage, {});
  // Reported although it stands in a language block and no language is selected, unlike in
  // NextRecordOfKind.
  int32_t second = Add(AppRecordKind::kImport, {0, 0, 0});
  Add(AppRecordKind::kEndLanguage, {});
  int32_t third = Add(AppRecordKind::kImport, {});
  Header(1, "other");
  Add(AppRecordKind::kImport, {});
  std::vector<std::pair<int32_t, int32_t>> seen;
  // The callback gets the number of the hit, from 0, and its position relative to the instance's
  // header; returning true asks for the next one.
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
  AppRecords(rt())[third + kRecordLengthAt] = 1000000;
  seen.clear();
  ForEachRecordOfKind(rt(), 0, Kind(AppRecordKind::kImport), collect);
  EXPECT_EQ(seen.size(), 2u);
  seen.clear();
  // An unknown instance shows only in the callback not being called.
  ForEachRecordOfKind(rt(), 7, Kind(AppRecordKind::kImport), collect);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace qel
