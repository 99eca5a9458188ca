// The help and About ZV File commands: the application's texts as markup in
// one text window each, made once and reused, captions after the title,
// closing only hides, and a language change refreshes what exists.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <string>

#include "runtime/zv_loading.h"
#include "shell/document_text_windows.h"
#include "shell/gui_runtime_host.h"
#include "shell/main_frame.h"
#include "shell/markup_text_window.h"
#include "shell/shell_document.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

// A shell with one application loaded from its text.
class TextWindowsShell {
 public:
  // The frame comes last because it takes pointers to the host, the document and the settings
  // store. A failed load does not stop the constructor, so a test asserts `loaded` before it
  // trusts anything the shell shows.
  explicit TextWindowsShell(const std::string& text)
      : store_(dir_.filePath(QStringLiteral("s.ini")), QSettings::IniFormat),
        host_(size_t{8} << 20, size_t{64} << 20, &dialogs_),
        document_(&host_, &dialogs_) {
    int32_t id = -1;
    // Keeps the loader's return code, where the tests expect 0. The id it fills in is not needed
    // afterwards.
    loaded = LoadApplicationText(&host_.runtime, {.name = "t.zv", .sourceName = "t.zv",
                                 .text = text.data(),
                                 .length = static_cast<int32_t>(text.size())}, &id, nullptr,
                                 nullptr);
    document_.AfterLoading();
    frame = std::make_unique<MainFrame>(&host_, &document_, &dialogs_, &store_);
    frame->ApplyDocument();
  }
  // The destructor's body runs before any member is destroyed, so the frame closes while the
  // document, host and store it points to still exist.
  ~TextWindowsShell() { frame->close(); }

  // Null until the window has been shown for the first time, which the tests use to check that
  // windows are made on demand.
  TextWindow* Window(DocumentText which) { return frame->TextWindows()->Window(which); }
  // Needs an existing window, since the pointer is not checked. The result is the rendered text
  // without markup, and trimming drops line ends around it, so a version block compares equal to
  // "1.0".
  QString Text(DocumentText which) { return Window(which)->Control()->toPlainText().trimmed(); }
  // The action of the menu bar whose text is `text`, in the menu `menu`.
  QAction* FindAction(const QString& menu, const QString& text) {
    // Texts must match exactly, with the mnemonic's ampersand ("&Help"). The search goes one
    // submenu deep, each entry before its own submenu, so "Deutsch" is found in "&Edit" through
    // the Language entry. Null when nothing matches.
    for (QAction* top : frame->menuBar()->actions()) {
      if (top->text() != menu || top->menu() == nullptr) continue;
      for (QAction* a : top->menu()->actions()) {
        if (a->text() == text) return a;
        if (a->menu() == nullptr) continue;
        for (QAction* b : a->menu()->actions()) {
          if (b->text() == text) return b;
        }
      }
    }
    return nullptr;
  }

  const ShellDocument& Document() const { return document_; }
  // Stays -1 until the loader has returned, so it cannot pass for the 0 of a good load.
  int loaded = -1;

 private:
  // Declaration order matters here: the store's file lies in this directory, and the host and
  // document take the address of the dialogs. Members are destroyed in reverse, so the directory
  // is removed after the store has gone.
  QTemporaryDir dir_;
  QSettings store_;
  ScriptedDialogs dialogs_;
  GuiRuntimeHost host_;
  ShellDocument document_;

 public:
  // Last, so that it goes first.
  std::unique_ptr<MainFrame> frame;
};

TEST(DocumentTextWindows, HelpAndAboutShowTheTextsOfPointZv) {
  EnsureApplication();
  TextWindowsShell shell(ReadExample("point.zv"));
  ASSERT_EQ(shell.loaded, 0);
  MainFrame& frame = *shell.frame;
  // Brings the captions and enabled states up to date with the loaded document before they are
  // read below.
  frame.UpdateCommandStates();
  // The help command stands first in the Help menu, on F1, named after the title.
  QAction* help = frame.HelpAction();
  // Compares pointers: the entry found in the menu must be the frame's own help action, not
  // another one with the same caption.
  EXPECT_EQ(shell.FindAction("&Help", "Point demo Help"), help);
  EXPECT_EQ(help->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_TRUE(help->isEnabled());
  QAction* about = frame.AboutFileAction();
  EXPECT_EQ(about->text(), "About Point demo");
  EXPECT_TRUE(about->isEnabled());
  EXPECT_EQ(shell.Window(DocumentText::kHelp), nullptr);

  help->trigger();
  TextWindow* window = shell.Window(DocumentText::kHelp);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Point demo Help");
  EXPECT_EQ(shell.Text(DocumentText::kHelp),
            "Drag the point. Point/Reset puts it back in the middle.");
  EXPECT_TRUE(window->Control()->isReadOnly());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  // As a child of the frame, the window is deleted with it at the latest.
  EXPECT_EQ(window->parentWidget(), &frame);
  // Closing only hides; the command shows the same window again.
  window->close();
  EXPECT_FALSE(window->isVisible());
  help->trigger();
  // The same pointer as before the close shows that the window was reused and not made anew.
  EXPECT_EQ(shell.Window(DocumentText::kHelp), window);
  EXPECT_TRUE(window->isVisible());

  about->trigger();
  TextWindow* aboutWindow = shell.Window(DocumentText::kAbout);
  ASSERT_NE(aboutWindow, nullptr);
  EXPECT_NE(aboutWindow, window);
  EXPECT_EQ(aboutWindow->windowTitle(), "About Point demo");
  EXPECT_EQ(shell.Text(DocumentText::kAbout), "1.0");
}

// The first shell has a title and a help text but no version, the second has none of the three, so
// each command is seen with and without its text.
TEST(DocumentTextWindows, TextsAreMarkupAndMissingTextsDisableTheCommands) {
  EnsureApplication();
  {
    TextWindowsShell shell("title \"A & B\"\nhelp {@\n= Guide\n\nUse **this** one.\n@}\n");
    ASSERT_EQ(shell.loaded, 0);
    shell.frame->UpdateCommandStates();
    // In an action's text Qt takes a single ampersand as a mnemonic mark, so the title's own is
    // doubled. The window title below is shown literally and keeps one.
    EXPECT_EQ(shell.frame->HelpAction()->text(), "A && B Help");
    EXPECT_TRUE(shell.frame->HelpAction()->isEnabled());
    EXPECT_FALSE(shell.frame->AboutFileAction()->isEnabled());
    shell.frame->HelpAction()->trigger();
    ASSERT_NE(shell.Window(DocumentText::kHelp), nullptr);
    QTextBrowser* control = shell.Window(DocumentText::kHelp)->Control();
    EXPECT_EQ(shell.Window(DocumentText::kHelp)->windowTitle(), "A & B Help");
    const QString plain = control->toPlainText();
    EXPECT_FALSE(plain.contains(QLatin1String("**")));
    QTextCursor cursor(control->document());
    // A cursor's charFormat describes the character before its position, hence the + 1: "Guide" at
    // index 0 needs position 1 to give the format of its "G".
    cursor.setPosition(static_cast<int>(plain.indexOf(QLatin1String("this"))) + 1);
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
    cursor.setPosition(static_cast<int>(plain.indexOf(QLatin1String("Guide"))) + 1);
    EXPECT_DOUBLE_EQ(cursor.charFormat().fontPointSize(), 18);
    // A disabled command does nothing; shown without a version text, the
    // window comes up empty.
    shell.frame->AboutFileAction()->trigger();
    EXPECT_EQ(shell.Window(DocumentText::kAbout), nullptr);
    // Calls the windows directly, past the action and its disabled state.
    shell.frame->TextWindows()->Show(DocumentText::kAbout);
    ASSERT_NE(shell.Window(DocumentText::kAbout), nullptr);
    EXPECT_TRUE(shell.Window(DocumentText::kAbout)->isVisible());
    EXPECT_EQ(shell.Text(DocumentText::kAbout), "");
  }
  {
    TextWindowsShell shell("variable a = 0\n");
    ASSERT_EQ(shell.loaded, 0);
    shell.frame->UpdateCommandStates();
    // With no title to name them after, both commands fall back to "ZV File".
    EXPECT_EQ(shell.frame->HelpAction()->text(), "ZV File Help");
    EXPECT_FALSE(shell.frame->HelpAction()->isEnabled());
    EXPECT_EQ(shell.frame->AboutFileAction()->text(), "About ZV File");
    shell.frame->TextWindows()->Show(DocumentText::kHelp);
    EXPECT_EQ(shell.Window(DocumentText::kHelp)->windowTitle(), "ZV File Help");
  }
}

// Each language's init function sets help, title and version, so one switch has to change both
// windows' captions and contents. The first language, English, is current after loading.
TEST(DocumentTextWindows, LanguageChangeRefreshesCaptionsAndTexts) {
  EnsureApplication();
  TextWindowsShell shell(
      "title \"Lang\"\n"
      "functions {@\n"
      "function english\n  zvhelp('English **help**'); zvtitle('Lang'); zvversion('v1');\n"
      "function german\n  zvhelp('Deutsche **Hilfe**'); zvtitle('Sprache'); zvversion('v2');\n"
      "@}\n"
      "beginlanguage \"English;en\"\ninit english\nendlanguage\n"
      "beginlanguage \"Deutsch;de\"\ninit german\nendlanguage\n");
  ASSERT_EQ(shell.loaded, 0);
  shell.frame->UpdateCommandStates();
  shell.frame->HelpAction()->trigger();
  shell.frame->AboutFileAction()->trigger();
  ASSERT_NE(shell.Window(DocumentText::kHelp), nullptr);
  ASSERT_NE(shell.Window(DocumentText::kAbout), nullptr);
  EXPECT_EQ(shell.Text(DocumentText::kHelp), "English help");
  // Closed before the switch, so that one window is refreshed while visible and the other while
  // hidden.
  shell.Window(DocumentText::kAbout)->close();
  QAction* german = shell.FindAction("&Edit", "Deutsch");
  ASSERT_NE(german, nullptr);
  // The trigger runs the language change to its end before it returns, so the checks need no turn
  // of the event loop.
  german->trigger();
  EXPECT_EQ(shell.Window(DocumentText::kHelp)->windowTitle(), "Sprache Help");
  EXPECT_EQ(shell.Text(DocumentText::kHelp), "Deutsche Hilfe");
  EXPECT_EQ(shell.Window(DocumentText::kAbout)->windowTitle(), "About Sprache");
  EXPECT_EQ(shell.Text(DocumentText::kAbout), "v2");
  // A hidden window is refreshed but stays hidden.
  EXPECT_TRUE(shell.Window(DocumentText::kHelp)->isVisible());
  EXPECT_FALSE(shell.Window(DocumentText::kAbout)->isVisible());
}

// Titles and versions declared inside language blocks: the caption reads
// the title, " - " and the program's name, the About text holds them, and
// both follow a language change.
TEST(DocumentTextWindows, TitlesOfLanguageBlocksFollowTheLanguage) {
  EnsureApplication();
  TextWindowsShell shell(
      "beginlanguage \"English;en\"\ntitle \"Point in English\"\nversion {@\n1.0 en\n@}\n"
      "endlanguage\n"
      "beginlanguage \"Deutsch;de\"\ntitle \"Punkt auf Deutsch\"\nversion {@\n1.0 de\n@}\n"
      "endlanguage\n"
      "figure \"F\"\ndraw plot(1, 1, 'o')\n");
  ASSERT_EQ(shell.loaded, 0);
  EXPECT_EQ(shell.frame->windowTitle(), "Point in English - Zentrova Runtime");
  EXPECT_NE(shell.Document().AboutText().find("Point in English"), std::string::npos);
  EXPECT_NE(shell.Document().AboutText().find("1.0 en"), std::string::npos);
  QAction* german = shell.FindAction("&Edit", "Deutsch");
  ASSERT_NE(german, nullptr);
  german->trigger();
  EXPECT_EQ(shell.frame->windowTitle(), "Punkt auf Deutsch - Zentrova Runtime");
  EXPECT_EQ(shell.Document().Title(), "Punkt auf Deutsch");
  const std::string& about = shell.Document().AboutText();
  EXPECT_NE(about.find("Punkt auf Deutsch"), std::string::npos) << about;
  EXPECT_NE(about.find("1.0 de"), std::string::npos) << about;
  // The German text must replace the English one, not be added to it; "English" occurs in the
  // first block's title alone.
  EXPECT_EQ(about.find("English"), std::string::npos) << about;
}

// Without a title the caption names an untitled document; the window
// command 't' gives the document another title.
TEST(DocumentTextWindows, TheCaptionIsTheDocumentTitleAndTheProgramName) {
  EnsureApplication();
  TextWindowsShell shell("figure \"F\"\ndraw plot(1, 1, 'o')\n");
  ASSERT_EQ(shell.loaded, 0);
  EXPECT_EQ(shell.frame->windowTitle(), "Untitled - Zentrova Runtime");
  // Called directly, as the runtime would call it, with the frame as the last argument. The
  // handler is expected to answer 1 for this command and to change the caption at once.
  EXPECT_EQ(MainFrame::HandleWindowCommand(nullptr, 0, 't', "Renamed", nullptr, nullptr, 0,
                                           shell.frame.get()),
            1);
  EXPECT_EQ(shell.frame->windowTitle(), "Renamed - Zentrova Runtime");
}

}  // namespace
}  // namespace qel::testing
