// The main frame: the application's menus between Edit and Figure, the
// minimum size, the placement and bar state written on closing, the
// figure's context menu, the preferences, the states the toolbar's timer
// refreshes, the web-site entry and the registration command.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QUrl>
#include <QtTest/QTest>

#include <cmath>
#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include <cstring>
#include <functional>
#include <memory>

#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "render/subplot_scale.h"
#include "runtime/figure_commands.h"
#include "runtime/figure_painting.h"
#include "runtime/instance_builtins.h"
#include "runtime/instances.h"
#include "runtime/menu_state.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_selection.h"
#include "runtime/zv_loading.h"
#include "shell/about_window.h"
#include "shell/app_menus.h"
#include "shell/figure_view.h"
#include "shell/file_types.h"
#include "shell/gui_runtime_host.h"
#include "shell/main_frame.h"
#include "shell/shell_document.h"
#include "shell/shell_services.h"
#include "shell/shell_settings.h"
#include "shell/shell_startup.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

// A shell with its settings in a folder of its own and no application
// until LoadPoint.
class BareFrame : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApplication(); }
  void LoadPoint() {
    const std::string text = ReadExample("point.zv");
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host.runtime, {.name = "point.zv", .sourceName = "point.zv",
                                  .text = text.data(),
                                  .length = static_cast<int32_t>(text.size())},
                                  &id, nullptr, nullptr),
              0);
    document.AfterLoading();
  }

  QTemporaryDir dir;
  QSettings store{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  ScriptedDialogs dialogs;
  GuiRuntimeHost host{size_t{8} << 20, size_t{64} << 20, &dialogs};
  ShellDocument document{&host, &dialogs};
};

TEST_F(BareFrame, ShowsTheApplicationsMenusAndSavesItsPlacement) {
  LoadPoint();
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
    EXPECT_EQ(frame.windowTitle(), QString::fromUtf8("\xC3\xA9t\xC3\xA9 - Zentrova Runtime"));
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

// Without a saved placement the window opens at the size the view asks for
// (not at the frame's minimum); a saved placement comes back as saved.
TEST_F(BareFrame, TheFirstWindowHasANormalSizeAndASavedPlacementReturns) {
  QRect placed;
  {
    MainFrame frame(&host, &document, &dialogs, &store);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // The view's wish, kept within what the screen allows a first window.
    EXPECT_EQ(frame.View()->sizeHint(), QSize(kInitialViewWidth, kInitialViewHeight));
    EXPECT_GE(frame.View()->width(), 400);
    EXPECT_GE(frame.View()->height(), 300);
    frame.setGeometry(30, 40, 500, 420);
    placed = frame.geometry();
    frame.close();
  }
  MainFrame again(&host, &document, &dialogs, &store);
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  EXPECT_EQ(again.geometry(), placed);
}

// Before an application is loaded the mouse modes have no figures to act
// on: their menu entries and toolbar buttons are off; once one is loaded
// they are on.
TEST_F(BareFrame, WithoutAnApplicationTheModeCommandsAreOff) {
  MainFrame frame(&host, &document, &dialogs, &store);
  frame.UpdateCommandStates();
  auto modes = [&frame] {
    QStringList on;
    for (QAction* top : frame.menuBar()->actions()) {
      if (top->text() != QStringLiteral("F&igure")) continue;
      for (QAction* a : top->menu()->actions()) {
        if (a->actionGroup() != nullptr && a->isEnabled()) on.append(a->text());
      }
    }
    return on;
  };
  EXPECT_TRUE(modes().isEmpty()) << modes().join(' ').toStdString();
  LoadPoint();
  frame.ApplyDocument();
  EXPECT_EQ(modes().size(), 5);
}

// Whether the upper halves of the wide vector registers are in use (the
// processor's state-in-use bits; -1 where it cannot tell).
int WideRegistersInUse() {
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(0xd, 1, &a, &b, &c, &d) || (a & 4u) == 0) return -1;
  unsigned lo = 0, hi = 0;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
  return (lo & 4u) != 0 ? 1 : 0;
#else
  return -1;
#endif
}

// The status line repaints while code runs; the toolkit's painting left the
// wide registers' upper halves in use, and the engine's kernels that went
// on ran about five times slower (roots of 1,100 coefficients: 7 s in a
// packed program against 1.2 s at the console).
TEST_F(BareFrame, TheStatusRepaintLeftTheWideRegistersInUse) {
  if (WideRegistersInUse() < 0) GTEST_SKIP() << "the processor does not tell";
  MainFrame frame(&host, &document, &dialogs, &store);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  for (const char* text : {"Running", "Running.", "Ready"}) {
    host.statusSink(QString::fromLatin1(text));
    EXPECT_EQ(WideRegistersInUse(), 0) << text;
  }
}

// A frame on point.zv, whose "userinterface" line the test may replace.
class FrameTest : public ::testing::Test {
 protected:
  // The point application, its user-interface line replaced and `more`
  // declarations appended.
  void Open(const std::string& userInterface = "userinterface noselectall",
            const std::string& more = "") {
    Load(userInterface, more);
    document_.AfterLoading();
    frame_ = std::make_unique<MainFrame>(&host_, &document_, &dialogs_, &store_);
    // As at the program's start: the frame shows the runtime's messages.
    InstallShellRuntimeServices({.host = &host_, .frame = frame_.get()});
    frame_->fileTypesDataHome = dir_.filePath(QStringLiteral("data"));
    frame_->fileTypesProgram = QStringLiteral("/opt/zv/point");
    frame_->ApplyDocument();
  }
  // Loads the application Open opens, into the runtime alone.
  void Load(const std::string& userInterface = "userinterface noselectall",
            const std::string& more = "") {
    EnsureApplication();
    ASSERT_NE(host_.runtime, nullptr);
    text_ = ReadExample("point.zv");
    const size_t at = text_.find("userinterface noselectall");
    ASSERT_NE(at, std::string::npos);
    text_.replace(at, std::strlen("userinterface noselectall"), userInterface);
    text_ += more;
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host_.runtime, {.name = "point.zv", .sourceName = "point.zv",
                                  .text = text_.data(),
                                  .length = static_cast<int32_t>(text_.size())},
                                  &id, nullptr, nullptr),
              0);
  }
  // The first action of `menu` (searched depth first) with this text.
  static QAction* Find(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
      if (a->text() == text) return a;
      if (a->menu() != nullptr) {
        if (QAction* inner = Find(a->menu(), text)) return inner;
      }
    }
    return nullptr;
  }
  QMenu* TopMenu(const QString& title) const {
    for (QAction* a : frame_->menuBar()->actions()) {
      if (a->text() == title) return a->menu();
    }
    return nullptr;
  }
  // The menu as text: one entry per line, "-" for a separator, submenus
  // indented, "[x]" for checked and "(off)" for disabled entries.
  static void Describe(QMenu* menu, const std::string& indent, std::string* out) {
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) {
        *out += indent + "-\n";
        continue;
      }
      *out += indent + a->text().toStdString();
      if (a->isChecked()) *out += " [x]";
      if (!a->isEnabled()) *out += " (off)";
      *out += "\n";
      if (a->menu() != nullptr) Describe(a->menu(), indent + "  ", out);
    }
  }
  static int32_t CommandOf(const char* name) {
    return GetFigureCommandCode(name, static_cast<int32_t>(std::strlen(name)));
  }

  QTemporaryDir dir_;
  QSettings store_{dir_.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  ScriptedDialogs dialogs_;
  GuiRuntimeHost host_{size_t{8} << 20, size_t{64} << 20, &dialogs_};
  ShellDocument document_{&host_, &dialogs_};
  std::string text_;
  std::unique_ptr<MainFrame> frame_;
};

// From loading to the first picture the figures are drawn once (each
// drawing renews the lists' stamp twice, when it opens the list and when
// it commits it): loading runs the init handlers and leaves the drawing
// to the view's first layout, at its size, and the engine's turns before
// that layout draw nothing. Loading drew at the figure area an instance
// starts with, and the first paint drew everything again.
TEST_F(FrameTest, FirstPictureDrawsTheFiguresOnce) {
  Load();
  const uint64_t loaded = host_.runtime->listStamp;
  document_.AfterLoading();
  EXPECT_EQ(host_.runtime->listStamp, loaded);
  frame_ = std::make_unique<MainFrame>(&host_, &document_, &dialogs_, &store_);
  frame_->ApplyDocument();
  frame_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  QTest::qWait(50);  // engine turns and paints
  EXPECT_TRUE(frame_->View()->LaidOut());
  EXPECT_FALSE(host_.InstanceNeedsRedraw(document_.Instance()));
  EXPECT_EQ(host_.runtime->listStamp, loaded + 2);
  EXPECT_FALSE(frame_->View()->BackBuffer().isNull());
}

TEST_F(FrameTest, ContextMenuHoldsThePlotChoiceAndTheFigureCommands) {
  Open();
  std::unique_ptr<QMenu> menu(frame_->BuildContextMenu());
  ASSERT_NE(menu, nullptr);
  std::string text;
  Describe(menu.get(), "", &text);
  // The point's figure is the chosen plot of the one subplot.
  const std::string plots = "&Plots\n  &Remove\n  -\n  Point [x]\n-\n";
  ASSERT_EQ(text.substr(0, plots.size()), plots) << text;
  QStringList titles;
  for (QAction* a : menu->actions()) titles.append(a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(titles, (QStringList{"&Plots", "-", "&Locked Scale", "-", "Log &X", "Log &Y", "d&B Y",
                                 "-", "&Perspective", "Automatic &View", "-", "&Options"}));
  QMenu* options = Find(menu.get(), QStringLiteral("&Options"))->menu();
  ASSERT_NE(options, nullptr);
  std::string optionsText;
  Describe(options, "", &optionsText);
  EXPECT_NE(optionsText.find("&Grid\n  &None"), std::string::npos) << optionsText;
  EXPECT_NE(optionsText.find("  -\n  &X Grid"), std::string::npos) << optionsText;
  EXPECT_EQ(optionsText.find("Idle"), std::string::npos);
  // The entries are the Figure menu's own: one command, one state.
  QMenu* figure = TopMenu(QStringLiteral("F&igure"));
  ASSERT_NE(figure, nullptr);
  for (const char* name : {"&Locked Scale", "&Basic", "&Target", "L&egend"}) {
    EXPECT_EQ(Find(menu.get(), QString::fromLatin1(name)), Find(figure, QString::fromLatin1(name)))
        << name;
  }
  // The plot choice's states come from the runtime when the menu is made.
  const std::vector<AppMenuItem>& items = frame_->Menus()->ContextPlotItems();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front().id, kRemovePlotId);
  EXPECT_EQ(items.back().id, kPlotBase + 1);
  EXPECT_EQ(items.back().action->isEnabled(), (GetLayoutMenuState(host_.runtime, 0, items.back().value) & 1) != 0);
}

TEST_F(FrameTest, ContextMenuFollowsWhatTheApplicationAllows) {
  struct Case {
    const char* userInterface;
    const char* first;  // the first entry, or null for no menu
    bool withFigureCommands;
  };
  const Case cases[] = {
      {"userinterface figoptions", "&Plots", true},
      {"userinterface nofigoptions", "&Remove", false},  // the plot choice alone
      {"userinterface noplotchoice", "&Locked Scale", true},
      {"userinterface noplotchoice nofigoptions", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userInterface);
    frame_.reset();
    Open(c.userInterface);
    std::unique_ptr<QMenu> menu(frame_->BuildContextMenu());
    if (c.first == nullptr) {
      EXPECT_EQ(menu, nullptr);
      // The view opens nothing then.
      QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
      QCoreApplication::sendEvent(frame_->View(), &event);
      EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
      continue;
    }
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().front()->text(), QString::fromLatin1(c.first));
    EXPECT_EQ(Find(menu.get(), QStringLiteral("&Z Grid")) != nullptr, c.withFigureCommands);
  }
}

TEST_F(FrameTest, TheViewOpensTheContextMenuAndItsPlotChoiceRuns) {
  Open();
  frame_->show();
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), frame_->View()->mapToGlobal(QPoint(20, 20)));
  QCoreApplication::sendEvent(frame_->View(), &event);
  auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->actions().front()->text(), QStringLiteral("&Plots"));
  // Removing the plot leaves the subplot without one; the entry of the
  // point's figure then brings it back.
  QMenu* plots = popup->actions().front()->menu();
  Find(plots, QStringLiteral("&Remove"))->trigger();
  frame_->UpdateCommandStates();
  EXPECT_FALSE(Find(plots, QStringLiteral("Point"))->isChecked());
  Find(plots, QStringLiteral("Point"))->trigger();
  frame_->UpdateCommandStates();
  EXPECT_TRUE(Find(plots, QStringLiteral("Point"))->isChecked());
  popup->close();
  EXPECT_TRUE(dialogs_.log.empty()) << dialogs_.log.front();
}

// The status bar's first pane: "Ready" while idle, a handler's _msg at
// once (point.zv's mousedown says "dragging"), and "Ready" again after a
// prompt of the menus or toolbar came and went.
TEST_F(FrameTest, HandlerMessagesShowInTheStatusBarAndReadyIsTheIdleText) {
  Open();
  frame_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  FigureView* view = frame_->View();
  view->RepaintNow();
  QLabel* pane = frame_->MessagePane();
  EXPECT_EQ(pane->text(), QStringLiteral("Ready"));
  frame_->statusBar()->showMessage(QStringLiteral("Undoes the last action"));
  frame_->statusBar()->clearMessage();
  EXPECT_EQ(pane->text(), QStringLiteral("Ready"));

  double x = 0.5, y = 0.5, px = 0, py = 0;
  DataToPixel(&FindInstance(host_.runtime, 0)->subplots[0].scale, &x, &y, nullptr, 1, &px, &py,
              nullptr);
  const QPoint point(static_cast<int>(std::lround(px)), static_cast<int>(std::lround(py)));
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, point);
  ASSERT_TRUE(view->Dragging());
  EXPECT_EQ(pane->text(), QStringLiteral("dragging"));
  EXPECT_TRUE(pane->isVisible());
  QTest::mouseMove(view, point + QPoint(10, 5));
  EXPECT_EQ(pane->text(), QStringLiteral("dragging"));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, point + QPoint(10, 5));
  frame_->statusBar()->showMessage(QStringLiteral("Zooms in"));
  frame_->statusBar()->clearMessage();
  EXPECT_EQ(pane->text(), QStringLiteral("Ready"));
  // A menu that closes brings the idle text back, prompt or not.
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, point + QPoint(10, 5));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, point + QPoint(10, 5));
  EXPECT_EQ(pane->text(), QStringLiteral("dragging"));
  QMenu* edit = TopMenu(QStringLiteral("&Edit"));
  edit->popup(frame_->mapToGlobal(QPoint(10, 10)));
  edit->hide();
  EXPECT_EQ(pane->text(), QStringLiteral("Ready"));
}

// Errors of key, mouse, draw and idle handlers went only to the error
// stream, which a packed program's user never sees, and menu handlers'
// errors came in a box with the information icon. The last handler error
// stays in the status bar, with its place and handler, in place of the
// idle text (prompts come and go over it) until an action succeeds; a menu
// handler's error comes in a box marked as an error.
TEST_F(FrameTest, HandlerErrorsShowInTheStatusBarUntilAnActionSucceeds) {
  Open("userinterface noselectall",
       "keydown \"e\" x = notDefinedAnywhere\n"
       "beginmenu \"More\"\nmenu \"Break\" y = notDefinedAnywhere\nendmenu\n");
  frame_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  QLabel* pane = frame_->MessagePane();
  EXPECT_EQ(pane->text(), QStringLiteral("Ready"));
  EXPECT_NE(host_.OnFigureKeyDown(0, 'e'), 0);
  const QString keyError = pane->text();
  EXPECT_TRUE(keyError.contains(QStringLiteral("notDefinedAnywhere"))) << keyError.toStdString();
  // The line, which names the place now, may be elided to the pane: the
  // tooltip has the whole text.
  EXPECT_TRUE(pane->toolTip().endsWith(QStringLiteral(") in keydown handler")))
      << pane->toolTip().toStdString();
  frame_->statusBar()->showMessage(QStringLiteral("Undoes the last action"));
  frame_->statusBar()->clearMessage();
  EXPECT_EQ(pane->text(), keyError);
  QMenu* edit = TopMenu(QStringLiteral("&Edit"));
  edit->popup(frame_->mapToGlobal(QPoint(10, 10)));
  edit->hide();
  EXPECT_EQ(pane->text(), keyError);
  EXPECT_EQ(host_.OnFigureKeyDown(0, 'r'), 10201);
  EXPECT_EQ(pane->text(), QStringLiteral("Ready"));
  frame_->statusBar()->showMessage(QStringLiteral("Undoes the last action"));
  frame_->statusBar()->clearMessage();
  EXPECT_EQ(pane->text(), QStringLiteral("Ready"));

  QAction* broken = Find(TopMenu(QStringLiteral("More")), QStringLiteral("Break"));
  ASSERT_NE(broken, nullptr);
  dialogs_.log.clear();
  broken->trigger();
  ASSERT_EQ(dialogs_.log.size(), 1u);
  EXPECT_EQ(dialogs_.log[0].rfind("error ", 0), 0u) << dialogs_.log[0];
  EXPECT_TRUE(pane->toolTip().endsWith(QStringLiteral(") in menu handler")))
      << pane->toolTip().toStdString();
}

// An error of many lines grew the status bar until it covered the figure,
// and a long one held the window wide. The pane shows the first line,
// marked as cut, elided to its width; the tooltip holds the whole text.
TEST_F(FrameTest, HandlerErrorOfManyLinesShowsItsFirstLineInTheStatusBar) {
  Open("userinterface noselectall",
       "functions {@\n"
       "function r = manyLines()\n"
       "  error('%s', ['first of many lines' repmat(sprintf('\\nmore'), 1, 40)]);\n"
       "function r = wideLine()\n"
       "  error('%s', repmat('wide ', 1, 400));\n"
       "@}\n"
       "keydown \"e\" x = manyLines()\n"
       "keydown \"w\" x = wideLine()\n");
  frame_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  QLabel* pane = frame_->MessagePane();
  const int barHeight = frame_->statusBar()->height();
  const int frameWidth = frame_->width();
  EXPECT_NE(host_.OnFigureKeyDown(0, 'e'), 0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(pane->text().startsWith(QStringLiteral("first of many lines"))) << pane->text().toStdString();
  EXPECT_TRUE(pane->text().endsWith(QChar(0x2026))) << pane->text().toStdString();
  EXPECT_FALSE(pane->text().contains(QLatin1Char('\n')));
  EXPECT_EQ(pane->toolTip().count(QStringLiteral("more")), 40);
  EXPECT_TRUE(pane->toolTip().contains(QStringLiteral(" in keydown handler")));
  EXPECT_EQ(frame_->statusBar()->height(), barHeight);
  EXPECT_NE(host_.OnFigureKeyDown(0, 'w'), 0);
  QCoreApplication::processEvents();
  EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()), pane->width());
  EXPECT_EQ(frame_->width(), frameWidth);
  // The tooltip had the first 256 bytes: a list of allowed options at a
  // message's end never showed.
  EXPECT_EQ(pane->toolTip().count(QStringLiteral("wide ")), 400);
  EXPECT_TRUE(pane->toolTip().endsWith(QStringLiteral(" in keydown handler")));
  // A narrower window elides the line again.
  frame_->resize(frameWidth - 100, frame_->height());
  QCoreApplication::processEvents();
  EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()), pane->width());
  EXPECT_TRUE(pane->text().endsWith(QChar(0x2026)));
  // A status message too long for the pane (a warning, _msg) the same way.
  const std::string longMessage = "start " + std::string(600, 'm') + " end";
  MainFrame::ShowStatusText(host_.runtime, 0, longMessage.c_str(), frame_.get());
  EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()), pane->width());
  EXPECT_TRUE(pane->text().startsWith(QStringLiteral("start ")));
  EXPECT_EQ(pane->toolTip(), QString::fromStdString(longMessage));
}

// A failure at the memory's maximum lost its note in a 640-pixel window:
// the line was elided at its end, after "the memory is at its maximum", so
// that the size never showed (and at 400 pixels nothing of the note). A
// line too wide keeps the note whole, the message before it elided; the
// advice after it stays in the tooltip. A pane too narrow to show some of
// the message beside the note elides at the end as before.
TEST_F(FrameTest, AStatusLineAtTheMemorysMaximumLostItsNote) {
  Open();
  frame_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  frame_->resize(640, frame_->height());
  QCoreApplication::processEvents();
  QLabel* pane = frame_->MessagePane();
  host_.runtime->refusedAtMaximum = 128u << 20;
  const QString note = QStringLiteral(": the memory is at its maximum, 128.0 MB");
  const std::string error =
      "Data stack overflow ((inline);23) 'ones' in keydown handler: the memory is at its "
      "maximum, 128.0 MB. Raise MemMax (bytes, at most 2146435072) in group [1.0] of "
      "/home/somebody/.config/Tarvale/a_program_with_a_long_name.conf.";
  MainFrame::ShowHandlerError(host_.runtime, 0, error.c_str(), frame_.get());
  EXPECT_TRUE(pane->text().startsWith(QStringLiteral("Data stack overflow"))) << pane->text().toStdString();
  EXPECT_TRUE(pane->text().contains(note)) << pane->text().toStdString();
  EXPECT_FALSE(pane->text().contains(QStringLiteral("MemMax")));
  EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()), pane->width());
  EXPECT_EQ(pane->toolTip(), QString::fromStdString(error));
  // A status message with the note (undo steps that went) the same way.
  const std::string discarded = "2 undo steps discarded to make room for the value of a "
                                "variable with a long name: the memory is at its maximum, 128.0 MB";
  MainFrame::ShowStatusText(host_.runtime, 0, discarded.c_str(), frame_.get());
  EXPECT_TRUE(pane->text().startsWith(QStringLiteral("2 undo"))) << pane->text().toStdString();
  EXPECT_TRUE(pane->text().endsWith(note)) << pane->text().toStdString();
  EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()), pane->width());
  // The handler error's line follows the pane's width, the note kept.
  MainFrame::ShowHandlerError(host_.runtime, 0, error.c_str(), frame_.get());
  frame_->resize(560, frame_->height());
  QCoreApplication::processEvents();
  EXPECT_TRUE(pane->text().contains(note)) << pane->text().toStdString();
  EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()), pane->width());
  // Too narrow for both: the start of the message, elided at the end.
  frame_->resize(kMinFrameWidth, frame_->height());
  QCoreApplication::processEvents();
  EXPECT_TRUE(pane->text().startsWith(QStringLiteral("Data stack"))) << pane->text().toStdString();
  EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()), pane->width());
  // Without a failure at the maximum the note is not looked for.
  host_.runtime->refusedAtMaximum = 0;
  frame_->resize(640, frame_->height());
  QCoreApplication::processEvents();
  MainFrame::ShowHandlerError(host_.runtime, 0, error.c_str(), frame_.get());
  EXPECT_FALSE(pane->text().contains(note)) << pane->text().toStdString();
}

// An error message with terminal escapes and U+202E reversed the pane's own
// "in keydown handler", and a message could hide its end behind controls:
// texts the application controls show their control and bidirectional
// formatting characters as escapes, in the status bar as on the error
// stream.
TEST_F(FrameTest, ControlsInAnErrorReversedTheStatusBarsOwnWords) {
  Open("userinterface noselectall",
       "functions {@\n"
       "function r = hostile()\n"
       "  error('%s', ['a' char(27) ']0;title' char(7) ' b' char(8238) 'c' char(155) 'd']);\n"
       "@}\n"
       "keydown \"e\" x = hostile()\n");
  frame_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  QLabel* pane = frame_->MessagePane();
  EXPECT_NE(host_.OnFigureKeyDown(0, 'e'), 0);
  EXPECT_TRUE(pane->toolTip().startsWith(
      QStringLiteral("a\\x1B]0;title\\x07 b\\u202Ec\\u009Bd")))
      << pane->toolTip().toStdString();
  EXPECT_TRUE(pane->toolTip().endsWith(QStringLiteral(" in keydown handler")));
  for (const QChar c : pane->toolTip()) {
    EXPECT_FALSE(c.unicode() < 0x20 || c.unicode() == 0x202E || c.unicode() == 0x9B)
        << static_cast<int>(c.unicode());
  }
  // A handler's message (_msg, a warning) the same way.
  MainFrame::ShowStatusText(host_.runtime, 0, "x\xE2\x81\xA7y\tz\x1B[2J", frame_.get());
  EXPECT_EQ(pane->text(), QStringLiteral("x\\u2067y\tz\\x1B[2J"));
}

// The toolbar's buttons and the shortcuts followed the runtime only through
// a timer that woke the idle program ten times a second. Each change below
// reaches the runtime the way a handler, a built-in or a gesture does it,
// past the view and the menus, which refresh the states themselves: the
// states must show it once the event loop has waited, well within the
// timer's old period.
TEST_F(FrameTest, CommandStatesFollowTheRuntimeWithoutAMenu) {
  Open("userinterface");
  QMenu* figure = TopMenu(QStringLiteral("F&igure"));
  QAction* zoom = Find(figure, QStringLiteral("&Zoom"));
  QAction* frameShown = Find(figure, QStringLiteral("&Frame"));
  QAction* undo = Find(TopMenu(QStringLiteral("&Edit")), QStringLiteral("&Undo"));
  QAction* redo = Find(TopMenu(QStringLiteral("&Edit")), QStringLiteral("&Redo"));
  ASSERT_TRUE(zoom != nullptr && frameShown != nullptr && undo != nullptr && redo != nullptr);
  RuntimeHeader* rt = host_.runtime;
  // The marks show at the next paint (10201) when they are not drawn.
  const auto select = [rt](uint32_t mask) {
    const int rc = SetSubplotSelection(rt, 0, mask, false);
    EXPECT_TRUE(rc == 0 || rc == 10201) << rc;
  };
  // Two subplots, the second empty: its figure options are off.
  ASSERT_EQ(RunFigureCommand(rt, 0, CommandOf("layout/1x2")), 0);
  (void)host_.RedrawInstance(0);
  select(1);
  frame_->UpdateCommandStates();
  ASSERT_TRUE(frameShown->isEnabled());
  struct Case {
    const char* change;
    std::function<void()> make;
    std::function<bool()> shows;
  };
  const Case cases[] = {
      {"the mouse mode", [&] { host_.SetMouseActionMode(kActionZoom); },
       [&] { return zoom->isChecked(); }},
      {"the selection", [&] { select(2); },
       [&] { return !frameShown->isEnabled(); }},
      {"an undo step", [&] { EXPECT_EQ(host_.UndoInstanceStep(0), 10201); },
       [&] { return redo->isEnabled(); }},
      {"a redo step", [&] { EXPECT_EQ(host_.RedoInstanceStep(0), 10201); },
       [&] { return !redo->isEnabled(); }},
  };
  for (const Case& c : cases) {
    RunEventLoopFor(20);  // the states of the change before
    c.make();
    RunEventLoopFor(20);
    EXPECT_TRUE(c.shows()) << c.change;
  }
  // A variable stored by a handler refreshes the states, whether or not
  // the undo history shows it.
  frame_->UpdateCommandStates();
  undo->setEnabled(false);  // a state gone stale
  EXPECT_EQ(host_.OnFigureKeyDown(0, 'r'), 10201);
  RunEventLoopFor(20);
  EXPECT_TRUE(undo->isEnabled());
}

TEST_F(FrameTest, TheModeKeysCheckTheToolbarButtonsAtOnce) {
  Open();
  frame_->show();
  QMenu* figure = TopMenu(QStringLiteral("F&igure"));
  struct Case {
    char key;
    const char* button;
    int32_t mode;
  };
  const Case cases[] = {{'2', "&Zoom", kActionZoom},        {'3', "Zoom X-&axis", kActionZoomX},
                        {'4', "&Drag", kActionDrag},        {'5', "&Select", kActionSelect},
                        {'1', "&Manipulate", kActionManipulate}};
  for (const Case& c : cases) {
    QTest::keyClick(frame_->View(), c.key);
    EXPECT_EQ(host_.GetMouseActionMode(), c.mode) << c.key;
    // Without waiting for the toolbar's timer.
    QAction* button = Find(figure, QString::fromLatin1(c.button));
    EXPECT_TRUE(button->isChecked()) << c.key;
    EXPECT_TRUE(frame_->findChild<QToolBar*>()->actions().contains(button)) << c.key;
  }
  EXPECT_TRUE(dialogs_.log.empty()) << dialogs_.log.front();
}

// The engine timer asked the runtime to redraw what changed outside a user
// event, and then dropped the answer: the new figures were never painted.
// The timer runs only while such work waits.
TEST_F(FrameTest, TheEngineTimerPaintedNothingOfItsRedraw) {
  Open();
  frame_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  FigureView* view = frame_->View();
  view->RepaintNow();
  RunEventLoopFor(5 * kEngineTimerMs);
  EXPECT_FALSE(frame_->EngineTimerRunning());
  const QImage before = view->BackBuffer().copy();
  // As a built-in run outside a handler does: a new value, and the draw
  // handlers due.
  RuntimeHeader* rt = host_.runtime;
  const int32_t x = FindInstanceVariableIndex(rt, 0, "x", 1);
  ASSERT_GE(x, 0);
  ASSERT_EQ(PushRealScalar(RuntimeEngine(rt), 0.9), 0);
  ASSERT_EQ(SetInstanceVariable(rt, 0, x), 0);
  FindInstance(rt, 0)->flagWord |= kInstanceRunDraw;
  RunEventLoopFor(10 * kEngineTimerMs);
  EXPECT_FALSE(InstanceNeedsRedraw(host_.runtime, 0));
  EXPECT_NE(view->BackBuffer(), before);
  EXPECT_FALSE(frame_->EngineTimerRunning());
}

// The application's menus were made after the frame had connected its menus'
// refresh, so their entries kept the states of the last refresh: after a
// drag or a key moved the point, Reset stayed disabled.
TEST_F(FrameTest, ApplicationMenuStatesWentStaleAfterHandlers) {
  Open();
  QMenu* point = TopMenu(QStringLiteral("Point"));
  ASSERT_NE(point, nullptr);
  QAction* reset = Find(point, QStringLiteral("Reset"));
  ASSERT_NE(reset, nullptr);
  Q_EMIT point->aboutToShow();
  EXPECT_FALSE(reset->isEnabled());
  // The r key's handler puts the point back; a store from outside moves it.
  RuntimeHeader* rt = host_.runtime;
  const int32_t x = FindInstanceVariableIndex(rt, 0, "x", 1);
  ASSERT_GE(x, 0);
  ASSERT_EQ(PushRealScalar(RuntimeEngine(rt), 0.8), 0);
  ASSERT_EQ(SetInstanceVariable(rt, 0, x), 0);
  Q_EMIT point->aboutToShow();
  EXPECT_TRUE(reset->isEnabled());
  EXPECT_EQ(host_.OnFigureKeyDown(0, 'r'), 10201);
  Q_EMIT point->aboutToShow();
  EXPECT_FALSE(reset->isEnabled());
}

// The menus passed the command names without their length, so that every
// figure command was unknown: always enabled, never checked, and running
// one reported an error.
TEST_F(FrameTest, FigureMenuCommandsFindTheirCodes) {
  Open();
  QMenu* figure = TopMenu(QStringLiteral("F&igure"));
  Find(figure, QStringLiteral("&Drag"))->trigger();
  EXPECT_EQ(host_.GetMouseActionMode(), kActionDrag);
  EXPECT_TRUE(Find(figure, QStringLiteral("&Drag"))->isChecked());
  QAction* idle = Find(figure, QStringLiteral("&Idle Processing"));
  EXPECT_EQ(idle->isEnabled(), IsFigureCommandEnabled(host_.runtime, 0, CommandOf("zv/idle-processing")));
  QMenu* layout = TopMenu(QStringLiteral("&Layout"));
  Find(layout, QStringLiteral("&Free"))->trigger();
  frame_->UpdateCommandStates();
  EXPECT_TRUE(Find(layout, QStringLiteral("&Free"))->isChecked());
  EXPECT_FALSE(Find(layout, QStringLiteral("1 x 1"))->isChecked());
  EXPECT_TRUE(dialogs_.log.empty()) << dialogs_.log.front();
}

// The figure font of the preferences is saved as its face and character
// height ("FigFontName", "FigFontSize" minus the pixels) and is the view's
// font at the next start.
TEST_F(FrameTest, TheChosenFigureFontIsSavedAndReadAtStart) {
  Open();
  EXPECT_EQ(frame_->View()->FigureFont().family(), QStringLiteral("Arial"));
  EXPECT_EQ(frame_->View()->FigureFont().pixelSize(), 11);
  QFont chosen(QStringLiteral("DejaVu Serif"));
  chosen.setPixelSize(15);
  dialogs_.font = chosen;
  QAction* command = Find(TopMenu(QStringLiteral("&Edit")), QStringLiteral("Figure &Font..."));
  ASSERT_NE(command, nullptr);
  command->trigger();
  EXPECT_EQ(store_.value(QStringLiteral("1.0/FigFontName")).toString(),
            QStringLiteral("DejaVu Serif"));
  EXPECT_EQ(store_.value(QStringLiteral("1.0/FigFontSize")).toInt(), -15);
  MainFrame next(&host_, &document_, &dialogs_, &store_);
  EXPECT_EQ(next.View()->FigureFont().family(), QStringLiteral("DejaVu Serif"));
  EXPECT_EQ(next.View()->FigureFont().pixelSize(), 15);
  // A positive height is the character cell's: the characters are smaller.
  const QFont cell = FigureFontFromSetting(QStringLiteral("DejaVu Sans"), 20);
  EXPECT_LT(cell.pixelSize(), 20);
  EXPECT_NEAR(QFontMetricsF(cell).height(), 20, 1.5);
}

// Restoring an image sets the highlight the saving runtime had; the
// user's "Interactive Figure Highlight" comes back over it.
TEST_F(FrameTest, TheHighlightSettingHoldsOverTheRestoredImage) {
  store_.setValue(QStringLiteral("1.0/InteractiveHilight"), 0);
  Open();
  host_.runtime->highlight = 1;  // as the image's header leaves it
  frame_->ApplyDocument();
  EXPECT_EQ(host_.runtime->highlight, 0);
  EXPECT_FALSE(frame_->HighlightAction()->isChecked());
  frame_->HighlightAction()->trigger();
  EXPECT_EQ(host_.runtime->highlight, 1);
  EXPECT_EQ(store_.value(QStringLiteral("1.0/InteractiveHilight")).toInt(), 1);
}

TEST_F(FrameTest, ThickLinesAndBackgroundAreStoredAndDrawn) {
  store_.setValue(QStringLiteral("1.0/ThickLines"), 1);
  store_.setValue(QStringLiteral("1.0/BkColor"), 0x804020);
  Open();
  PainterOutputSettings& drawing = frame_->View()->OutputSettings();
  EXPECT_TRUE(drawing.thickLines);
  EXPECT_EQ(drawing.background, QColor(0x20, 0x40, 0x80));
  QMenu* edit = TopMenu(QStringLiteral("&Edit"));
  QAction* thick = Find(edit, QStringLiteral("&Thick Lines"));
  ASSERT_NE(thick, nullptr);
  EXPECT_TRUE(thick->isChecked());
  // Pixels of the colour in the figures as drawn now, at a size whose frame
  // shows its lines (in the view's first 100 x 30 the interaction frame's
  // red covers the whole frame).
  frame_->View()->resize(400, 300);
  auto count = [this](QRgb rgb) {
    frame_->View()->RepaintNow();
    const QImage& image = frame_->View()->BackBuffer();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF);
    }
    return n;
  };
  const int thickBlack = count(qRgb(0, 0, 0));
  EXPECT_GT(count(qRgb(0x20, 0x40, 0x80)), 0);  // the figure's background
  thick->trigger();
  EXPECT_FALSE(drawing.thickLines);
  EXPECT_EQ(store_.value(QStringLiteral("1.0/ThickLines")).toInt(), 0);
  EXPECT_LT(count(qRgb(0, 0, 0)), thickBlack);

  QAction* background = Find(edit, QStringLiteral("&Background Color..."));
  ASSERT_NE(background, nullptr);
  background->trigger();  // cancelled: nothing changes
  EXPECT_EQ(drawing.background, QColor(0x20, 0x40, 0x80));
  EXPECT_EQ(store_.value(QStringLiteral("1.0/BkColor")).toInt(), 0x804020);
  dialogs_.color = QColor(0x12, 0x34, 0x56);
  background->trigger();
  EXPECT_EQ(dialogs_.log, (std::vector<std::string>{"color #204080", "color #204080"}));
  EXPECT_EQ(drawing.background, QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(store_.value(QStringLiteral("1.0/BkColor")).toInt(), 0x563412);
  EXPECT_EQ(count(qRgb(0x20, 0x40, 0x80)), 0);
  EXPECT_GT(count(qRgb(0x12, 0x34, 0x56)), 0);
  // The next start reads both back.
  const ShellSettings again = ReadShellSettings(store_);
  EXPECT_EQ(again.thickLines, 0);
  EXPECT_EQ(again.bkColor, 0x563412u);
}

TEST_F(FrameTest, HelpOpensTheWebSiteThroughTheUrlChecks) {
  Open();
  std::vector<QUrl> opened;
  frame_->openUrl = [&opened](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  QMenu* help = TopMenu(QStringLiteral("&Help"));
  QAction* web = Find(help, QStringLiteral("&Tarvale on the Web"));
  ASSERT_NE(web, nullptr);
  web->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl(QString::fromLatin1(kMakerWebSite)));
  EXPECT_TRUE(LaunchCheckedUrl(kMakerWebSite, frame_->openUrl));
  EXPECT_FALSE(LaunchCheckedUrl("javascript:alert(1)", frame_->openUrl));
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(FrameTest, TheRegistrationCommandWritesAgainAndIsCheckedAfter) {
  Open();
  QAction* reg = frame_->RegisterFileTypesAction();
  ASSERT_NE(reg, nullptr);
  EXPECT_TRUE(frame_->actions().contains(reg));
  for (QAction* top : frame_->menuBar()->actions()) {
    if (top->menu() != nullptr) {
      EXPECT_FALSE(top->menu()->actions().contains(reg));
    }
  }
  frame_->UpdateCommandStates();
  EXPECT_TRUE(reg->isEnabled());
  EXPECT_FALSE(reg->isChecked());
  reg->trigger();
  EXPECT_TRUE(AreFileTypesRegisteredExactly(frame_->fileTypesDataHome, frame_->fileTypesProgram));
  EXPECT_TRUE(reg->isChecked());
  EXPECT_FALSE(reg->isEnabled());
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
