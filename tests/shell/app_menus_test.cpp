// The application's menus in the menu bar: placement after Edit, states from
// "_menuFlags", running an entry, the 256-entry table, cut texts, a rebuild
// from the Language menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <memory>
#include <string>

#include "runtime/zv_loading.h"
#include "shell/app_menus.h"
#include "shell/gui_runtime_host.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

class AppMenusTest : public ::testing::Test {
 protected:
  void Load(const std::string& text) {
    EnsureApplication();
    ASSERT_NE(host_.runtime, nullptr);
    text_ = text;
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host_.runtime, {.name = "app.zv", .sourceName = "app.zv",
                                  .text = text_.data(),
                                  .length = static_cast<int32_t>(text_.size())}, &id, nullptr,
                                  nullptr),
              0);
    const int init = host_.RunInitHandlers(0);
    ASSERT_TRUE(init == 0 || init == 10201) << init;
    bar_ = std::make_unique<QMenuBar>();
    file_ = bar_->addMenu(QStringLiteral("&File"));
    edit_ = bar_->addMenu(QStringLiteral("&Edit"));
    figure_ = bar_->addMenu(QStringLiteral("F&igure"));
  }
  QStringList TopTitles() const {
    QStringList titles;
    for (QAction* a : bar_->actions()) titles.append(a->text());
    return titles;
  }
  QAction* Find(QMenu* menu, const QString& text) const {
    for (QAction* a : menu->actions()) {
      if (a->text() == text) return a;
    }
    return nullptr;
  }

  ScriptedDialogs dialogs_;
  GuiRuntimeHost host_{size_t{8} << 20, size_t{64} << 20, &dialogs_};
  std::string text_;
  std::unique_ptr<QMenuBar> bar_;
  QMenu* file_ = nullptr;
  QMenu* edit_ = nullptr;
  QMenu* figure_ = nullptr;
};

TEST_F(AppMenusTest, PointMenusAppearAfterEditAndFollowMenuFlags) {
  Load(ReadExample("point.zv"));
  AppMenus menus(&host_);
  menus.Build(bar_.get(), figure_->menuAction(), edit_, true);
  ASSERT_EQ(TopTitles(), (QStringList{"&File", "&Edit", "Point", "&Plots", "F&igure"}));
  QMenu* point = bar_->actions()[2]->menu();
  QAction* reset = Find(point, QStringLiteral("Reset"));
  QAction* big = Find(point, QStringLiteral("Big marker"));
  ASSERT_NE(reset, nullptr);
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(menus.Items().size(), 3u);  // the separator takes an entry without an id
  EXPECT_EQ(menus.Items()[1].id, -1);
  EXPECT_EQ(menus.Items()[2].id, kAppItemBase + 1);
  EXPECT_FALSE(reset->isEnabled());  // the point is in the middle
  EXPECT_FALSE(big->isChecked());
  EXPECT_EQ(menus.Run(menus.Items()[2].id), 10201);
  menus.UpdateStates();
  EXPECT_TRUE(big->isChecked());
  // A second build replaces the first in place.
  menus.Build(bar_.get(), figure_->menuAction(), edit_, true);
  EXPECT_EQ(TopTitles(), (QStringList{"&File", "&Edit", "Point", "&Plots", "F&igure"}));
  EXPECT_EQ(menus.Run(9999), 0);  // an id of no entry does nothing
}

TEST_F(AppMenusTest, ThreeHundredEntriesAreCutTo256) {
  std::string zv = "variable n = 0\nbeginmenu \"Many\"\n";
  for (int i = 1; i <= 300; ++i) zv += "menu \"e" + std::to_string(i) + "\" n = " + std::to_string(i) + "\n";
  zv += "endmenu\n";
  Load(zv);
  AppMenus menus(&host_);
  menus.Build(bar_.get(), figure_->menuAction(), edit_, false);
  EXPECT_EQ(menus.Items().size(), static_cast<size_t>(kMaxAppMenuItems));
  EXPECT_EQ(bar_->actions()[2]->menu()->actions().size(), kMaxAppMenuItems);
}

// A language chosen from the Language menu rebuilds the menus from that
// entry's own signal, while the menu is still inside its mouse or key event:
// it was deleted under its own feet and the heap was corrupted.
TEST_F(AppMenusTest, LanguageMenuRebuiltFromItsOwnEntryOutlivesTheEntrysSignal) {
  Load("variable x = 0\n"
       "beginlanguage \"English;en\"\ntitle \"In English\"\nendlanguage\n"
       "beginlanguage \"Deutsch;de\"\ntitle \"Auf Deutsch\"\nendlanguage\n"
       "beginmenu \"Point\"\nmenu \"Plain\" x = 1\nendmenu\n");
  AppMenus menus(&host_);
  menus.Build(bar_.get(), figure_->menuAction(), edit_, true);
  QAction* languageAction = Find(edit_, QStringLiteral("Language"));
  ASSERT_NE(languageAction, nullptr);
  QPointer<QMenu> language = languageAction->menu();
  ASSERT_FALSE(language.isNull());
  QAction* deutsch = Find(language, QStringLiteral("Deutsch"));
  ASSERT_NE(deutsch, nullptr);
  int results = 0;
  bool aliveAfterRebuild = false;
  menus.onResult = [&](int rc) {
    ++results;
    EXPECT_EQ(rc, 10202);
    menus.Build(bar_.get(), figure_->menuAction(), edit_, true);
    aliveAfterRebuild = !language.isNull();
  };
  deutsch->trigger();
  EXPECT_EQ(results, 1);
  EXPECT_TRUE(aliveAfterRebuild);
  // The old menu has left the Edit menu at once, and goes with the next
  // turn of the event loop; the new one takes its place.
  int count = 0;
  for (QAction* a : edit_->actions()) count += a->text() == QStringLiteral("Language") ? 1 : 0;
  EXPECT_EQ(count, 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(language.isNull());
  QAction* fresh = Find(edit_, QStringLiteral("Language"));
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(Find(fresh->menu(), QStringLiteral("English")), nullptr);
}

// The Language menu showed no check mark: the current language has one.
TEST_F(AppMenusTest, LanguageMenuShowedNoCheckMark) {
  Load("variable x = 0\n"
       "beginlanguage \"English;en\"\nmenu \"Plain\" x = 1\nendlanguage\n"
       "beginlanguage \"Deutsch;de\"\nmenu \"Einfach\" x = 1\nendlanguage\n");
  AppMenus menus(&host_);
  menus.Build(bar_.get(), figure_->menuAction(), edit_, true);
  QAction* languageAction = Find(edit_, QStringLiteral("Language"));
  ASSERT_NE(languageAction, nullptr);
  QAction* english = Find(languageAction->menu(), QStringLiteral("English"));
  QAction* deutsch = Find(languageAction->menu(), QStringLiteral("Deutsch"));
  ASSERT_NE(english, nullptr);
  ASSERT_NE(deutsch, nullptr);
  EXPECT_TRUE(english->isChecked());
  EXPECT_FALSE(deutsch->isChecked());
  deutsch->trigger();
  menus.Build(bar_.get(), figure_->menuAction(), edit_, true);
  languageAction = Find(edit_, QStringLiteral("Language"));
  ASSERT_NE(languageAction, nullptr);
  EXPECT_FALSE(Find(languageAction->menu(), QStringLiteral("English"))->isChecked());
  EXPECT_TRUE(Find(languageAction->menu(), QStringLiteral("Deutsch"))->isChecked());
}

// Copy As put CR LF line ends on the clipboard; the runtime's text goes
// there as it is, its lines ended by LF.
TEST_F(AppMenusTest, CopyAsPutCrLfLineEndsOnTheClipboard) {
  Load("variable v = [1 2; 3 4]\nexport \"Rows\" _xdata = v\n"
       "export \"Lines\" _xdata = sprintf('a\\nb\\n')\n");
  AppMenus menus(&host_);
  menus.Build(bar_.get(), figure_->menuAction(), edit_, true);
  const struct {
    const char* entry;
    const char* text;
  } cases[] = {{"Rows", "1\t2\n3\t4\n"}, {"Lines", "a\nb\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    int32_t id = -1;
    for (const AppMenuItem& item : menus.Items()) {
      if (item.action != nullptr && item.action->text() == QString::fromLatin1(c.entry)) {
        id = item.id;
      }
    }
    ASSERT_GE(id, 0);
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(menus.Run(id), 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.text);
  }
}

TEST(MenuText, CutsAtACharacterBoundary) {
  struct Case {
    const char* text;
    int32_t limit;
    const char* expect;
  };
  const Case cases[] = {
      {"abcdef", 4, "abcd"},
      {"ab\xC3\xA9z", 3, "ab"},          // é would be split
      {"ab\xC3\xA9z", 4, "ab\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MenuText(c.text, -1, c.limit).toUtf8().toStdString(), c.expect) << c.text;
  }
  EXPECT_EQ(ClipboardHash("ab"), ((uint32_t{'a'} << 1) ^ 'b'));
  EXPECT_EQ(ClipboardHash("\xFF"), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace qel::testing
