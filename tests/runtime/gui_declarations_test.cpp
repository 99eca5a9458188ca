// The declaration walk: menus with their default menu, titles, submenus and
// separators, imports with and without titles, figures, and the language
// blocks that hide records.
#include "runtime/gui_declarations.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/app_records.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/zv_declarations.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel {
namespace {

class GuiDeclarationsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Create(), 0); }
  RuntimeHeader* rt() { return host_.rt(); }

  int Load(const std::string& text) {
    text_ = text;
    EXPECT_EQ(ResetRuntime(rt(), true), 0);
    ZvParser p{};
    p.rt = rt();
    p.name = "t.zv";
    p.nameLength = -1;
    p.sourceName = "t.zv";
    p.text = text_.data();
    p.length = static_cast<int32_t>(text_.size());
    return ParseApplicationText(&p);
  }

  // The whole walk as text: "[title]" menu start, "<title>" submenu start,
  // ">" submenu end, "-" separator, plain titles for entries.
  std::string Walk(char cls, bool withSubmenu = true, bool withMenuStart = true) {
    std::string out;
    GuiDeclarationWalk w{.cls = cls, .submenus = withSubmenu, .menuStarts = withMenuStart};
    for (int guard = 0; guard < 100; ++guard) {
      w.text = nullptr;
      w.length = w.submenu = w.menuStart = -1;
      int rc = NextGuiDeclaration(rt(), 0, &w);
      const char* t = w.text;
      const int32_t n = w.length, sub = w.submenu, start = w.menuStart;
      if (rc != 0) {
        EXPECT_EQ(rc, kErrUndefElement);
        return out;
      }
      if (!out.empty()) out += " ";
      std::string title = t == nullptr ? "" : std::string(t, static_cast<size_t>(n));
      if (t != nullptr && n == 0) title = "''";
      if (withMenuStart && start == 1) {
        out += "[" + title + "]";
      } else if (withSubmenu && sub == 1) {
        out += t == nullptr ? ">" : "<" + title + ">";
      } else {
        out += t == nullptr ? "-" : title;
      }
    }
    return out + " (endless)";
  }

  testing::TestRuntimeHost host_{4 << 20, 64 << 20};
  std::string text_;
};

constexpr char kPointMenus[] =
    "variable x = 0.5\n"
    "variable big = 0\n"
    "figure \"Point\"\n"
    "draw plot(x, x)\n"
    "beginmenu \"Point\"\n"
    "menu \"Reset\" _enable(x ~= 0.5) x = 0.5\n"
    "separator\n"
    "menu \"Big marker\" _checkmark(big) big = ~big\n"
    "endmenu\n";

TEST_F(GuiDeclarationsTest, PointMenusAndFigures) {
  ASSERT_EQ(Load(kPointMenus), 0);
  EXPECT_EQ(Walk('m'), "[Point] Reset - Big marker");
  EXPECT_EQ(Walk('f', false, false), "Point");
  // Without menu-start out the menu title counts as a separator, which is
  // never the first answer.
  EXPECT_EQ(Walk('m', true, false), "Reset - Big marker");
  int32_t at = -1;
  ASSERT_EQ(FindGuiDeclaration(rt(), 0, 'm', "Big marker", 10, &at), 0);
  EXPECT_EQ(AppRecords(rt())[at + kRecordKindAt],
            static_cast<uint32_t>(Kind(AppRecordKind::kMenu)));
  EXPECT_EQ(FindGuiDeclaration(rt(), 0, 'm', "Big", 3, &at), kErrUndefElement);
}

TEST_F(GuiDeclarationsTest, WalkShapes) {
  struct Case {
    const char* source;
    char cls;
    const char* expect;
  };
  const Case cases[] = {
      // Items before any beginmenu: the default menu first.
      {"variable a = 1\nmenu \"A\" a = 2\nmenu \"B\" a = 3\n", 'm', "[Settings] A B"},
      // Separators first, doubled and last are never answered.
      {"variable a = 1\nseparator\nmenu \"A\" a = 2\nseparator\nseparator\nmenu \"B\" a = 3\n"
       "separator\n",
       'm', "[Settings] A - B"},
      // An empty submenu is skipped whole; one with items opens and closes.
      {"variable a = 1\nbeginmenu \"M\"\nmenu \"A\" a = 2\nbeginsubmenu \"E\"\nendsubmenu\n"
       "beginsubmenu \"S\"\nmenu \"B\" a = 3\nendsubmenu\nendmenu\n",
       'm', "[M] A <S> B >"},
      // The walk stops at a "header" declaration.
      {"variable a = 1\nbeginmenu \"M\"\nmenu \"A\" a = 2\nendmenu\nheader \"H\"\n"
       "beginmenu \"N\"\nmenu \"B\" a = 3\nendmenu\n",
       'm', "[M] A"},
      // Imports: the one without title only on the first call.
      {"variable a = 1\nimport \"A\" a = _xdata\nimport \"\" a = _xdata\n"
       "import \"C\" a = _xdata\n",
       'i', "A C"},
      {"variable a = 1\nimport \"\" a = _xdata\nimport \"B\" a = _xdata\n", 'i', "'' B"},
      {"variable a = 1\nexport \"X\" _xdata = a\nexport \"Y\" _xdata = a\n", 'e', "X Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_EQ(Load(c.source), 0);
    EXPECT_EQ(Walk(c.cls), c.expect);
  }
}

TEST_F(GuiDeclarationsTest, EveryImportGivesItsLinkWords) {
  ASSERT_EQ(Load("variable a = 1\nimport \"A\" a = _xdata\nimport \"\" a = _xdata\n"), 0);
  int32_t count = 0;
  GuiDeclarationWalk w{.cls = 'I', .length = -1};
  while (NextGuiDeclaration(rt(), 0, &w) == 0) {
    EXPECT_EQ(w.length, 0);  // the first link word, 0 after loading
    ++count;
  }
  EXPECT_EQ(count, 2);
}

TEST_F(GuiDeclarationsTest, LanguageBlocksHideRecords) {
  ASSERT_EQ(Load("variable a = 1\nbeginlanguage \"English;en\"\nbeginmenu \"Edit\"\n"
                 "menu \"Undo it\" a = 2\nendmenu\nendlanguage\n"
                 "beginlanguage \"Francais;fr\"\nbeginmenu \"Edition\"\n"
                 "menu \"Annuler\" a = 2\nendmenu\nendlanguage\n"),
            0);
  EXPECT_EQ(Walk('m'), "[Edit] Undo it");
  int32_t fr = -1;
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &fr, Kind(AppRecordKind::kBeginLanguage)), 0);
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &fr, Kind(AppRecordKind::kBeginLanguage)), 0);
  int32_t h = 0;
  ASSERT_EQ(FindInstanceHeaderRecord(rt(), 0, &h), 0);
  FindInstance(rt(), 0)->language = fr - h;
  EXPECT_EQ(Walk('m'), "[Edition] Annuler");
}

TEST_F(GuiDeclarationsTest, HandlerUsesParam) {
  ASSERT_EQ(Load("variable a = 1\nmenu \"P\" _param = a\nmenu \"Q\" a = 2\n"), 0);
  int32_t p = -1;
  EXPECT_TRUE(NextEntryUsesParam(rt(), 0, 'm', &p));
  EXPECT_FALSE(NextEntryUsesParam(rt(), 0, 'm', &p));
  EXPECT_FALSE(NextEntryUsesParam(rt(), 0, 'm', &p));  // end of the list
  GuiDeclarationWalk w{.cls = 'm', .position = p};
  EXPECT_EQ(NextGuiDeclaration(rt(), 0, &w), kErrUndefElement);
  EXPECT_FALSE(HandlerUsesParam(rt(), 0, 'm', -5));
  EXPECT_EQ(NextGuiDeclaration(rt(), 7, &w), kErrUndefElement);
}

}  // namespace
}  // namespace qel
