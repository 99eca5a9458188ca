// The application's menus in the menu bar: placement after Edit, states from
// "_menuFlags", running an entry, the 256-entry table, cut texts, a rebuild
// from the Language menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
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
