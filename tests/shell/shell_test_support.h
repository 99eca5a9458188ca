// What the shell's tests share: the application object, dialogs with
// scripted answers, a shell with point.zv loaded from its text, and golden
// image comparison.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell_dialogs.h"
#include "tests/support/example_files.h"

namespace qel::testing {

// The one QApplication of the test program (offscreen platform).
void EnsureApplication();
// Runs the event loop for `ms`, waiting for events as the program's loop
// does (what the shell does before each wait happens).
void RunEventLoopFor(int ms);

// The clip rectangles that enclose each text element of the document, by
// text.
struct SvgClippedText {
  QString text;
  std::vector<QRectF> clips;
};
std::vector<SvgClippedText> SvgTextsWithTheirClips(const QByteArray& svg);

// Answers queued by the test; every call is logged.
class ScriptedDialogs : public ShellDialogs {
 public:
  std::optional<QString> ChooseOpenFile(const QString& title, const QString& filter) override;
  int ShowAlert(const DialogRequest& request) override;
  std::optional<QFont> ChooseFont(const QFont& current) override;
  std::optional<QColor> ChooseColor(const QColor& current) override;
  bool ConfirmPrint(QPrinter* printer) override;
  bool SetUpPage(QPrinter* printer) override;
  void PreviewPrint(QPrinter* printer, const std::function<void(QPrinter*)>& paint) override;

  std::deque<std::optional<QString>> files;  // ChooseOpenFile's answers; empty: cancel
  std::optional<QFont> font;
  std::optional<QColor> color;  // ChooseColor's answer; empty: cancel
  bool printAnswer = true;
  std::vector<std::string> log;  // "open <filter>", "alert <prompt>", "font", "color #rrggbb", "print", ...
};

// The contents of an example application.
using test::ReadExample;

// Compares `image` with the golden file `name` in tests/shell/golden.
// exact: every pixel equal; otherwise at most `tolerance` of the pixels may
// differ. On a mismatch a diff image (differing pixels red) is written to
// the build folder and the message names it. QEL_UPDATE_GOLDEN=1 rewrites
// the golden file instead.
::testing::AssertionResult MatchesGolden(const QImage& image, const char* name, bool exact,
                                         double tolerance = 0);

}  // namespace qel::testing
