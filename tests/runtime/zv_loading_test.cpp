// Loading application files: the records of the point example, errors with
// their lines, plain QEL text, growth and retry, data files naming their
// application, make cycles, renaming and closing instances, languages and
// the library source served to the engine.
#include "runtime/zv_loading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/source_reading.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/value/error_codes.h"
#include "render/figure_data_pool.h"
#include "runtime/app_records.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/languages.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/value_store.h"
#include "tests/runtime/runtime_test_host.h"
#include "tests/support/example_files.h"

namespace qel {
namespace {

using test::ReadExample;

// Serves one source by name to "+readlib" requests, as a host's library
// search would.
struct SourceServer {
  std::string name;
  std::string text;
  uint8_t sandboxed = 0;
  int requests = 0;
};
int ServeSource(EngineContext*, const char* name, const char*, const char*, char* buffer,
                int32_t capacity, int32_t* length, int32_t*, uint8_t* sandboxed,
                uintptr_t self) {
  auto* server = reinterpret_cast<SourceServer*>(self);
  ++server->requests;
  if (server->name != name) return kFileNotFound;
  *length = static_cast<int32_t>(server->text.size());
  if (sandboxed != nullptr) *sandboxed = server->sandboxed;
  if (buffer == nullptr) return 0;
  if (*length > capacity) return kDataOverflow;
  std::memcpy(buffer, server->text.data(), server->text.size());
  return 0;
}

class ZvLoadingTest : public ::testing::Test {
 protected:
  explicit ZvLoadingTest(size_t size = 4 << 20, size_t memMax = 0) : host_(size, memMax) {}
  void SetUp() override {
    ASSERT_EQ(host_.Create(), 0);
    LibraryFunctionRecord hook{};
    hook.function = HookFunction(&ServeSource);
    hook.selector = reinterpret_cast<uintptr_t>(&server_);
    std::strcpy(hook.name, kReadLibraryHookName);
    table_ = {hook, LibraryFunctionRecord{}};
    ASSERT_EQ(AddRuntimeLibrary(rt(), table_.data()), 0);
  }
  RuntimeHeader* rt() { return host_.rt(); }
  RuntimeHeader** handle() { return &host_.runtime; }

  // Loads into instance 0 (or a new instance) with the stored text kept.
  int Load(const std::string& text, const char* name = "point.zv", bool keep = true,
           bool* newInstance = nullptr) {
    text_ = text;
    wasDataFile_ = false;
    return LoadApplicationText(handle(), {.name = name, .sourceName = name, .text = text_.data(),
                               .length = static_cast<int32_t>(text_.size()), .keepText = keep},
                               &instance_, newInstance, &wasDataFile_);
  }
  // The kinds of the instance's records, header first.
  std::vector<int32_t> Kinds(int32_t instance = 0) {
    std::vector<int32_t> kinds;
    int32_t h = 0;
    if (FindInstanceHeaderRecord(rt(), instance, &h) != 0) return kinds;
    AppRecord r;
    for (int64_t p = h; ReadAppRecordAt(rt(), p, &r); p = r.next) {
      if (p != h && r.kind == Kind(AppRecordKind::kInstanceHeader)) break;
      kinds.push_back(r.kind);
    }
    return kinds;
  }
  int32_t Find(AppRecordKind kind, int32_t instance = 0) {
    int32_t p = -1;
    return NextRecordOfKind(rt(), instance, &p, Kind(kind)) == 0 ? p : -1;
  }
  // The source kept in the stored-text record at p.
  std::string StoredSource(int32_t p) {
    const uint32_t* w = AppRecords(rt()) + p + kStoredTextAt;
    return std::string(reinterpret_cast<const char*>(w + kStringBytesAt), w[kStringCountAt]);
  }
  int32_t Id(const char* name) {
    int32_t id = 0;
    return FindNameTableId(RuntimeNames(rt()), name, -1, &id) == 0 ? id : -1;
  }
  int32_t ErrorLine() {
    char name[64], context[64];
    return GetRuntimeErrorLocation(rt(), name, sizeof name, context, sizeof context);
  }
  std::vector<double> List(int32_t instance = 0) {
    double* payload = nullptr;
    int32_t length = 0;
    if (!FindDataPoolBlock(DataPool(rt()), instance, &payload, &length)) return {};
    return std::vector<double>(payload, payload + length);
  }

  // Damaged texts: every mutation of the example either loads or fails with
  // nothing of it left behind.
  void RunDamageRounds(int rounds, uint32_t seed) {
    const std::string source = ReadExample("point.zv");
    static constexpr char kBytes[] = "{}@\"()[];%/*.\n\r=_,~'x1 -";
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    int loaded = 0, failed = 0;
    for (int round = 0; round < rounds; ++round) {
      std::string text = source;
      const int edits = 1 + static_cast<int>(next() % 4);
      for (int e = 0; e < edits; ++e) {
        const size_t at = next() % text.size();
        const char c = kBytes[next() % (sizeof kBytes - 1)];
        switch (next() % 3) {
          case 0: text[at] = c; break;
          case 1: text.insert(at, 1, c); break;
          default: text.erase(at, 1 + next() % 8); break;
        }
      }
      const uint32_t words = rt()->recordWordsUsed;
      const int32_t count = GetInstanceCount(rt());
      bool made = false;
      host_.err.clear();
      int rc = Load(text, "damaged.zv", true, &made);
      SCOPED_TRACE(text);
      if (rc == 0) {
        ASSERT_TRUE(made || instance_ == -1);
        if (made) {
          ASSERT_FALSE(Kinds(instance_).empty());
          // Whatever the handlers make of the damage, they run and end.
          (void)RedrawInstance(handle(), instance_);
          (void)CloseInstance(handle(), instance_);
        }
      } else {
        ASSERT_FALSE(made);
      }
      ASSERT_EQ(rt()->recordWordsUsed, words) << rc;
      ASSERT_EQ(GetInstanceCount(rt()), count) << rc;
      ASSERT_EQ(rt()->handlerRunning, 0);
      ++(rc == 0 ? loaded : failed);
    }
    // Both outcomes occur.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(failed, 0);
  }

  testing::TestRuntimeHost host_;
  SourceServer server_;
  std::vector<LibraryFunctionRecord> table_;
  std::string text_;
  int32_t instance_ = -7;
  bool wasDataFile_ = false;
};

// Mutated texts per run; a run of 100,000 found nothing either.
constexpr int kDamageRounds = 2000;

const std::vector<int32_t> kPointKinds = {1,  2,  3,  5,  6,  7,  7,  7,  46, 28,
                                          40, 30, 31, 24, 23, 29, 23, 25, 44, 48};

TEST_F(ZvLoadingTest, PointExampleLoadsItsRecordsVariablesAndStoredText) {
  const std::string source = ReadExample("point.zv");
  ASSERT_EQ(Load(source), 0) << host_.err;
  EXPECT_EQ(instance_, 0);
  EXPECT_FALSE(wasDataFile_);
  EXPECT_EQ(Kinds(), kPointKinds);
  EXPECT_EQ(Id("x"), 106);
  EXPECT_EQ(Id("y"), 107);
  EXPECT_EQ(Id("big"), 108);
  // The stored text lost its charset line; its block is the function block.
  const uint32_t* w = AppRecords(rt());
  const int32_t stored = Find(AppRecordKind::kStoredText);
  const std::string kept = StoredSource(stored);
  EXPECT_EQ(kept, source.substr(source.find('\n') + 1));
  const std::string block =
      kept.substr(w[stored + kStoredBlockPositionAt], w[stored + kStoredBlockLengthAt]);
  EXPECT_EQ(block.find("function drawPoint"), 1u);
  EXPECT_EQ(w[stored + kStoredBlockLineAt], 18u);  // the line of "functions {@" in the file
  // The value store is laid out: the init handlers can run.
  ASSERT_EQ(RunInitHandlers(handle(), 0), 0) << host_.err;
  EXPECT_TRUE(HasValue(RuntimeStore(rt()), 0, 0, 106));
  EXPECT_EQ(host_.err, "");
}

TEST_F(ZvLoadingTest, WithoutKeepTextNoStoredTextAndANewInstanceEachTime) {
  const std::string source = ReadExample("point.zv");
  bool made = false;
  ASSERT_EQ(Load(source, "point.zv", false, &made), 0) << host_.err;
  EXPECT_TRUE(made);
  EXPECT_EQ(instance_, 1);
  std::vector<int32_t> kinds(kPointKinds.begin(), kPointKinds.end() - 1);
  EXPECT_EQ(Kinds(1), kinds);
  ASSERT_EQ(Load(source, "other.zv", false, &made), 0) << host_.err;
  EXPECT_EQ(instance_, 2);
  EXPECT_EQ(Kinds(2), kinds);
  EXPECT_EQ(Kinds(1), kinds);
}

TEST_F(ZvLoadingTest, BadTextsGiveTheirCodeAndLine) {
  struct Case {
    const char* text;
    int rc;
    int32_t line;  // 0 or less: no line
  };
  const Case cases[] = {
      {"title \"a\"\n\nfrobnicate", kErrUnknownKeyword, 3},
      {"title \"a\"\ndraw f", kErrInvalidDeclHere, 2},
      {"figure \"f\"\ndraw f\n\n\ndraw g", kErrInvalidMultipleDecl, 5},
      {"beginmenu \"m\"\nmenu \"a\" f\n", kErrMissingEndmenu, 3},
      {"beginmenu \"m\"\nbeginsubmenu \"s\"\nendmenu", kErrMissingEndsubmenu, 3},
      {"variable a b\nmake a = b + 1\nmake b = a * 2", kErrCircularMakeDep, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    host_.err.clear();
    EXPECT_EQ(Load(c.text), c.rc);
    if (c.line > 0) {
      EXPECT_EQ(ErrorLine(), c.line);
    } else {
      EXPECT_LE(ErrorLine(), 0);
    }
    // Nothing of the application is left.
    EXPECT_EQ(rt()->recordWordsUsed, 0u);
  }
  EXPECT_EQ(host_.err, "Circular make dependence for the following variable(s):\na\nb\n");
}

TEST_F(ZvLoadingTest, MakeCyclesNameEveryVariableInACycleOnly) {
  EXPECT_EQ(Load("variable c = 1\nvariable a, b, d\nmake a = c + b\nmake b = a\nmake d = a"),
            kErrCircularMakeDep);
  EXPECT_EQ(host_.err, "Circular make dependence for the following variable(s):\na\nb\n");
  host_.err.clear();
  EXPECT_EQ(Load("variable c = 1\nvariable a = c\nvariable b = a + c"), 0);
  EXPECT_EQ(Kinds(), (std::vector<int32_t>{1, 7, 20, 20, 48}));
  EXPECT_EQ(host_.err, "");
}

TEST_F(ZvLoadingTest, PlainQelTextBecomesAPlainCodeInstanceThatDraws) {
  ASSERT_EQ(Load("t = 0:0.5:1;\nplot(t, t.^2);\n", "plain.zv"), 0) << host_.err;
  EXPECT_EQ(Kinds(), (std::vector<int32_t>{1, 51}));
  EXPECT_TRUE(IsPlainCodeInstance(rt(), 0));
  EXPECT_EQ(FindInstance(rt(), 0)->firstRun, 1);
  ASSERT_EQ(RunInitHandlers(handle(), 0), 0);
  ASSERT_EQ(RedrawInstance(handle(), 0), 0) << host_.err;
  std::vector<double> list = List();
  ASSERT_FALSE(list.empty());
  // Somewhere in the list a polyline (code 1) of three points.
  bool polyline = false;
  for (size_t k = 0; k + 3 < list.size(); ++k) {
    if (list[k] == 1 && list[k + 3] >= 6) polyline = true;
  }
  EXPECT_TRUE(polyline);
}

TEST_F(ZvLoadingTest, TextThatIsNeitherZvNorQelFailsWithTheZvError) {
  EXPECT_EQ(Load("\n1 +* + ("), kErrUnexpectedChar);
  EXPECT_EQ(ErrorLine(), 2);
  EXPECT_NE(host_.err, "");  // the compiler's own message
  EXPECT_EQ(rt()->recordWordsUsed, 0u);
}

TEST_F(ZvLoadingTest, LibrarySuffixAndEmptyText) {
  EXPECT_EQ(Load("title \"t\"", "lib.qli"), kErrCannotOpenLib);
}

// A file without statements was reported as a missing set of variables in
// the undo buffer, then as a nonexistent instance after a line that said
// why. It makes no instance, and the load fails with a code whose text says
// that the file declares nothing: empty, blank, or only comments, alone or
// as a new instance (where instance 0's values stay as they are).
TEST_F(ZvLoadingTest, EmptyOrCommentOnlyFileIsReportedAsDeclaringNothing) {
  for (const char* text : {"", "\n\n   \n", "% nothing\n", "// charset=utf-8\n% a comment\n"}) {
    host_.err.clear();
    EXPECT_EQ(Load(text), kErrNothingDeclared) << text;
    EXPECT_EQ(host_.err, "") << text;
    EXPECT_STREQ(GetRuntimeErrorMessage(rt(), kErrNothingDeclared), "The ZV file declares nothing");
  }
  ASSERT_EQ(Load(ReadExample("point.zv")), 0);
  ASSERT_EQ(RunInitHandlers(handle(), 0), 0);
  bool made = true;
  EXPECT_EQ(Load("", "empty.zv", true, &made), kErrNothingDeclared);
  EXPECT_FALSE(made);
  EXPECT_TRUE(HasValue(RuntimeStore(rt()), 0, 0, 106));
  EXPECT_EQ(Kinds(), kPointKinds);
}

TEST_F(ZvLoadingTest, WholeTextOfFunctionsLoadsNoInstance) {
  ASSERT_EQ(Load("function y = twice(x)\n  y = 2 * x;\n", "twice.zv"), 0) << host_.err;
  EXPECT_EQ(instance_, -1);
}

TEST_F(ZvLoadingTest, DataFileLoadsItsApplicationByNameWithTheDataText) {
  server_.name = "point.zv";
  server_.text = ReadExample("point.zv");
  server_.sandboxed = 1;
  const std::string data = "%ZV point.zv\n\nx = 0.25;\n";
  ASSERT_EQ(Load(data, "saved.zvd"), 0) << host_.err;
  EXPECT_TRUE(wasDataFile_);
  // The source read by name is the stored text, and the data record
  // follows it, before the statements: where a search counts it whatever
  // language blocks the application has (after the last one it did not).
  std::vector<int32_t> kinds = {1, 48, 49};
  kinds.insert(kinds.end(), kPointKinds.begin() + 1, kPointKinds.end() - 1);
  EXPECT_EQ(Kinds(), kinds);
  const uint32_t* w = AppRecords(rt());
  const uint32_t* d = w + Find(AppRecordKind::kData) + kRecordStringAt;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + kStringBytesAt), d[kStringCountAt]),
            data);
  const int32_t s = Find(AppRecordKind::kStoredText);
  const std::string kept = StoredSource(s);
  EXPECT_EQ(kept.substr(w[s + kStoredBlockPositionAt], 17), "\nfunction drawPoi");
  EXPECT_STREQ(reinterpret_cast<const char*>(w + 4), "point.zv");
  EXPECT_EQ(IsInstanceSandboxed(rt(), 0), 1);

  // Without keep text the record read by name goes; the language and other
  // positions stay right.
  ASSERT_EQ(Load(data, "saved.zvd", false), 0) << host_.err;
  kinds.erase(kinds.begin() + 1);
  EXPECT_EQ(Kinds(), kinds);
}

TEST_F(ZvLoadingTest, DataFileNamingAPathIsRefusedWithoutFallback) {
  server_.name = "../point.zv";
  server_.text = "x = 1;";
  for (const char* data : {"%ZV ../point.zv\n", "%ZV /etc/point.zv\n", "%ZV c:point.zv\n",
                           "%ZV a\\b.zv\n"}) {
    SCOPED_TRACE(data);
    EXPECT_EQ(Load(data, "saved.zvd"), kErrZVSrcNotAvailable);
    EXPECT_TRUE(wasDataFile_);
  }
  EXPECT_EQ(server_.requests, 0);
  EXPECT_EQ(rt()->recordWordsUsed, 0u);
  // "%ZV" without a blank is no data file: plain code.
  EXPECT_EQ(Load("%ZV\nx = 1;"), 0);
  EXPECT_EQ(Kinds(), (std::vector<int32_t>{1, 51}));
}

TEST_F(ZvLoadingTest, DataFileWhoseApplicationIsMissing) {
  EXPECT_EQ(Load("%ZV gone.zv\n", "saved.zvd"), kLibNotFound);
  EXPECT_EQ(rt()->recordWordsUsed, 0u);
}

TEST_F(ZvLoadingTest, ReadlibHookServesTheFunctionBlocks) {
  const std::string source = ReadExample("point.zv");
  ASSERT_EQ(Load(source), 0) << host_.err;
  LibraryCallContext call{rt(), 0, 0, {0, 0, 0}, 0};
  int32_t length = -1, line = -1;
  uint8_t sandboxed = 9;
  EXPECT_EQ(ReadApplicationLibraryHook(host_.ctx(), "_ZV_other", nullptr, nullptr, nullptr, 0,
                                       &length, &line, &sandboxed,
                                       reinterpret_cast<uintptr_t>(&call)),
            kFileNotFound);
  EXPECT_EQ(ReadApplicationLibraryHook(host_.ctx(), "_ZV_point", nullptr, nullptr, nullptr, 0,
                                       &length, &line, &sandboxed,
                                       reinterpret_cast<uintptr_t>(&call)),
            0);
  const size_t begin = source.find("{@\nfunction drawPoint") + 2;
  const size_t end = source.find("@}\nfigure");
  EXPECT_EQ(length, static_cast<int32_t>(end - begin));
  EXPECT_EQ(line, 18);
  EXPECT_EQ(sandboxed, 0);
  std::vector<char> buffer(64);
  EXPECT_EQ(ReadApplicationLibraryHook(host_.ctx(), "_ZV_point", nullptr, nullptr, buffer.data(),
                                       64, &length, &line, &sandboxed,
                                       reinterpret_cast<uintptr_t>(&call)),
            0);
  EXPECT_EQ(length, 64);
  EXPECT_EQ(std::string(buffer.data(), 64), source.substr(begin, 64));
}

// A file whose name has more than 28 characters could be neither loaded
// nor packed ("Name too long"): its library name is cut to the engine's
// names, and a name of other bytes finds its functions' source too.
TEST_F(ZvLoadingTest, LongFileNamesWereTooLongForTheirLibrary) {
  struct Case {
    const char* name;
    const char* library;
  };
  const Case cases[] = {
      {"a_very_long_application_file_name_for_points.zv", "_ZV_a_very_long_application_file"},
      {"twenty_eight_characters_long.zv", "_ZV_twenty_eight_characters_long"},
      {"twenty_nine_characters_long__.zv", "_ZV_twenty_nine_characters_long_"},
      {"my-app 2.0.zv", "_ZV_my_app_2"},
      {"point", "_ZV_point"},
  };
  const std::string source =
      "title \"t\"\nfunctions {@\nfunction drawIt\n  plot(1);\n@}\nfigure \"F\"\ndraw drawIt\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char built[kMaxNameLength + 1];
    EXPECT_EQ(ApplicationLibraryName(c.name, -1, built), static_cast<int32_t>(std::strlen(c.library)));
    EXPECT_STREQ(built, c.library);
    ASSERT_EQ(Load(source, c.name), 0) << host_.err;
    EXPECT_EQ(RedrawInstance(handle(), instance_), 0) << host_.err;
    LibraryCallContext call{rt(), 0, 0, {0, 0, 0}, 0};
    int32_t length = -1, line = -1;
    uint8_t sandboxed = 9;
    EXPECT_EQ(ReadApplicationLibraryHook(host_.ctx(), c.library, nullptr, nullptr, nullptr, 0,
                                         &length, &line, &sandboxed,
                                         reinterpret_cast<uintptr_t>(&call)),
              0);
    EXPECT_GT(length, 0);
  }
}

TEST_F(ZvLoadingTest, RenameAndCloseInstances) {
  const std::string source = ReadExample("point.zv");
  bool made = false;
  ASSERT_EQ(Load(source, "point.zv", false, &made), 0);
  ASSERT_EQ(instance_, 1);
  EXPECT_EQ(RenameInstance(rt(), 9, 12), -1);
  EXPECT_EQ(RenameInstance(rt(), 1, 1), 1);
  EXPECT_EQ(RenameInstance(rt(), 1, 0), 1);
  EXPECT_EQ(RenameInstance(rt(), 1, 12), 12);
  EXPECT_EQ(FindInstance(rt(), 1), nullptr);
  ASSERT_NE(FindInstance(rt(), 12), nullptr);
  EXPECT_TRUE(HasValueStoreOwner(RuntimeStore(rt()), 12));
  EXPECT_EQ(Kinds(12).size(), kPointKinds.size() - 1);
  // A later instance does not take the id again.
  ASSERT_EQ(Load(source, "second.zv", false, &made), 0);
  EXPECT_EQ(instance_, 13);

  // Closing runs the terminate handlers and removes the records.
  ASSERT_EQ(Load(source + "terminate disp('bye')\n", "third.zv", false, &made), 0);
  const int32_t third = instance_;
  ASSERT_EQ(RedrawInstance(handle(), third), 0) << host_.err;
  const uint32_t before = rt()->recordWordsUsed;
  ASSERT_EQ(FindInstance(rt(), third)->initialised, 1);
  ASSERT_GE(Find(AppRecordKind::kTerminate, third), 0);
  ASSERT_EQ(CloseInstance(handle(), third), 0) << host_.err;
  EXPECT_EQ(host_.out, "bye\n");
  EXPECT_EQ(FindInstance(rt(), third), nullptr);
  EXPECT_LT(rt()->recordWordsUsed, before);
  EXPECT_TRUE(Kinds(third).empty());
  EXPECT_EQ(Kinds(13).size(), kPointKinds.size() - 1);
  EXPECT_EQ(CloseInstance(handle(), third), kErrNonexistentInstance);
}

TEST_F(ZvLoadingTest, CurrentLanguageIsTheFirstBlock) {
  ASSERT_EQ(Load("variable v\nbeginlanguage \"Deutsch;de\"\nendlanguage\n"
                 "beginlanguage \"en\"\nendlanguage"),
            0)
      << host_.err;
  int32_t position = 0, nameLength = 0, aliasLength = 0;
  const char* name = nullptr;
  const char* alias = nullptr;
  ASSERT_EQ(GetCurrentLanguage(rt(), 0, &position, &name, &nameLength, &alias, &aliasLength), 0);
  EXPECT_EQ(position, Find(AppRecordKind::kBeginLanguage));
  EXPECT_EQ(std::string(name, nameLength), "Deutsch");
  EXPECT_EQ(std::string(alias, aliasLength), "de");
  ASSERT_EQ(GetLanguageNames(rt(), 0, position + 8, &name, &nameLength, &alias, &aliasLength), 0);
  EXPECT_EQ(std::string(name, nameLength), "en");
  EXPECT_EQ(std::string(alias, aliasLength), "en");
  ASSERT_EQ(Load("variable v"), 0);
  ASSERT_EQ(GetCurrentLanguage(rt(), 0, &position, &name, &nameLength, &alias, &aliasLength), 0);
  EXPECT_LT(position, 0);
  EXPECT_EQ(nameLength + aliasLength, 0);
  EXPECT_EQ(GetCurrentLanguage(rt(), 5, &position, &name, &nameLength, &alias, &aliasLength),
            kErrNonexistentInstance);
}

// A small block: the help text overflows the record region, the memory
// grows and the load repeats from clean state, giving the same records.
class ZvLoadingGrowthTest : public ZvLoadingTest {
 protected:
  ZvLoadingGrowthTest() : ZvLoadingTest(1 << 20, 64 << 20) {}
};

TEST_F(ZvLoadingGrowthTest, OverflowGrowsAndRetriesWithCleanState) {
  std::string source = ReadExample("point.zv");
  std::string help = "help {@\n";
  for (int k = 0; k < 2000; ++k) help += "A long help line that fills the record region.\n";
  help += "@}\n";
  source.insert(source.find("userinterface"), help);
  bool made = false;
  ASSERT_EQ(Load(source, "point.zv", true, &made), 0) << host_.err;
  EXPECT_GT(host_.reallocations, 0);
  EXPECT_EQ(instance_, 1);
  std::vector<int32_t> kinds = kPointKinds;
  kinds.insert(kinds.begin() + 4, 5);
  EXPECT_EQ(Kinds(1), kinds);
  EXPECT_EQ(GetInstanceCount(rt()), 2);
  EXPECT_EQ(Id("x"), 106);
  EXPECT_EQ(host_.err.find("rror"), std::string::npos) << host_.err;
  ASSERT_EQ(RedrawInstance(handle(), 1), 0) << host_.err;
  EXPECT_FALSE(List(1).empty());
}

// The load began again from the text's start after each growth by half, so
// that a file of many declarations was read many times over. The first
// attempt that runs out of room now grows the block to what the rest of
// the text needs: the text is read once more, and every name and slot is
// there in order. The extension statement at the top counts the attempts.
TEST_F(ZvLoadingGrowthTest, ManyDeclarationsAreReadAgainOnceNotAfterEveryGrowth) {
  constexpr int kVariables = 20000;
  std::string source = "extension \"counted\"\ntitle \"Many\"\n";
  for (int k = 0; k < kVariables; ++k) {
    source += "variable value_" + std::to_string(k) + " = " + std::to_string(k) + "\n";
  }
  int attempts = 0;
  auto count = [](RuntimeHeader*, const char*, int32_t, void* context) {
    ++*static_cast<int*>(context);
    return 0;
  };
  text_ = source;
  ASSERT_EQ(LoadApplicationText(handle(), {.name = "many.zv", .sourceName = "many.zv",
                                .text = text_.data(), .length = static_cast<int32_t>(text_.size()),
                                .extension = count, .context = &attempts},
                                &instance_, nullptr, nullptr),
            0)
      << host_.err;
  EXPECT_GT(host_.reallocations, 0);
  EXPECT_LE(attempts, 3);
  // Names, slots and records grew by what they need (some 4 MB), not every
  // region in its share to the 64 MB maximum.
  EXPECT_LT(host_.blockSize, size_t{12} << 20);
  EXPECT_EQ(Id("value_0"), 106);
  EXPECT_EQ(Id("value_19999"), 106 + kVariables - 1);
  // Beside the instance's six standard variables.
  EXPECT_EQ(GetSlotCount(RuntimeStore(rt()), 0), kVariables + 6);
  EXPECT_GE(FindSlotIndex(RuntimeStore(rt()), 0, Id("value_12345")), 0);
}

TEST_F(ZvLoadingTest, DamagedTextsLoadOrLeaveNoTrace) {
  RunDamageRounds(kDamageRounds, 12345);
}

TEST_F(ZvLoadingGrowthTest, DamagedTextsLoadOrLeaveNoTraceWhileTheBlockGrows) {
  RunDamageRounds(kDamageRounds / 10, 777);
}

}  // namespace
}  // namespace qel
