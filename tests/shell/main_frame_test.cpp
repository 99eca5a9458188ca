// The main frame: the application's menus between Edit and Figure, the
// minimum size, and the placement and bar state written on closing.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>

#include "runtime/zv_loading.h"
#include "shell/about_window.h"
#include "shell/app_menus.h"
#include "shell/gui_runtime_host.h"
#include "shell/main_frame.h"
#include "shell/shell_document.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

TEST(MainFrame, ShowsTheApplicationsMenusAndSavesItsPlacement) {
  EnsureApplication();
  QTemporaryDir dir;
  QSettings store(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
  ScriptedDialogs dialogs;
  GuiRuntimeHost host(size_t{8} << 20, size_t{64} << 20, &dialogs);
  ShellDocument document(&host, &dialogs);
  const std::string text = ReadExample("point.zv");
  int32_t id = -1;
  ASSERT_EQ(LoadApplicationText(&host.runtime, &id, nullptr, "point.zv", -1, "point.zv",
                                text.data(), static_cast<int32_t>(text.size()), true, nullptr,
                                nullptr, nullptr),
            0);
  document.AfterLoading();
  {
    MainFrame frame(&host, &document, &dialogs, &store);
    frame.ApplyDocument();
    QStringList titles;
    for (QAction* a : frame.menuBar()->actions()) {
      if (a->isVisible()) titles.append(a->text());
    }
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "Point", "&Plots", "F&igure", "&Layout",
                                   "&View", "&Help"}));
    EXPECT_EQ(frame.minimumSize(), QSize(320, 240));
    EXPECT_FALSE(frame.statusBar()->isSizeGripEnabled());
    frame.resize(100, 100);
    EXPECT_GE(frame.width(), 320);
    EXPECT_GE(frame.height(), 240);
    // Window commands: the view gets the asked size, the title the text.
    frame.show();
    int32_t a = 400, b = 300;
    EXPECT_EQ(MainFrame::HandleWindowCommand(host.runtime, 0, 'S', nullptr, &a, &b, 0, &frame), 1);
    a = b = 0;
    EXPECT_EQ(MainFrame::HandleWindowCommand(host.runtime, 0, 's', nullptr, &a, &b, 0, &frame), 1);
    EXPECT_EQ(a, 400);
    EXPECT_EQ(b, 300);
    EXPECT_EQ(MainFrame::HandleWindowCommand(host.runtime, 0, 't', "\xC3\xA9t\xC3\xA9", nullptr,
                                             nullptr, 0, &frame),
              1);
    EXPECT_EQ(frame.windowTitle(), QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(MainFrame::HandleWindowCommand(host.runtime, 0, 'f', nullptr, nullptr, nullptr, 0,
                                             &frame),
              0);
    frame.setGeometry(10, 10, 500, 400);
    frame.close();
  }
  store.beginGroup(QStringLiteral("1.0"));
  EXPECT_EQ(store.value(QStringLiteral("WindowLeft")).toInt(), 10);
  EXPECT_EQ(store.value(QStringLiteral("WindowRight")).toInt(), 510);
  EXPECT_TRUE(store.contains(QStringLiteral("BarSettings")));
}

TEST(AboutWindow, BodyBreaksAtRunsOfLineEnds) {
  struct Case {
    const char* body;
    QStringList lines;
  };
  const Case cases[] = {
      {"Point demo\r\nPacked\r\n1.0", {"Point demo", "Packed", "1.0"}},
      {"a\r\n\r\nb", {"a", "b"}},  // two CR LF pairs: consecutive lines
      {"only info", {"only info"}},
      {"", {}},
      {"a\n", {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(AboutBodyLines(QString::fromUtf8(c.body)), c.lines) << c.body;
}

}  // namespace
}  // namespace qel::testing
