// The document's two text windows: the application's help ("ZV File Help")
// and its version text ("About ZV File"), both shown as markup. Each is made
// by the first command that needs it, with the main frame as parent, and
// then only shown, hidden and refreshed: closing it only hides it.
#pragma once

#include <QString>

#include <string>

class QAction;
class QWidget;

namespace qel {

class GuiRuntimeHost;
class ShellDocument;
class TextWindow;

enum class DocumentText { kHelp = 0, kAbout = 1 };

class DocumentTextWindows {
 public:
  // The windows are children of `parent`, which deletes them.
  DocumentTextWindows(GuiRuntimeHost* host, ShellDocument* document, QWidget* parent)
      : host_(host), document_(document), parent_(parent) {}

  // The command's text, also the window's caption: the title followed by
  // " Help", "About " followed by the title, or "ZV File Help" and "About
  // ZV File" when the application has no title.
  QString CommandText(DocumentText which) const;
  // The runtime's text (UTF-8 markup); false when the application has none.
  bool ReadText(DocumentText which, std::string* text) const;
  // The command: the window (made on first use) gets its caption and, when
  // the application has the text, shows it; then it is brought up.
  void Show(DocumentText which);
  // After a language change: caption and text of every window that exists,
  // which stays shown or hidden as it was.
  void Refresh();
  // Text and enabled state of the command's action.
  void UpdateAction(DocumentText which, QAction* action) const;
  // The window, null before its first command.
  TextWindow* Window(DocumentText which) const { return windows_[Index(which)]; }

 private:
  static int Index(DocumentText which) { return which == DocumentText::kHelp ? 0 : 1; }
  void Fill(DocumentText which);

  GuiRuntimeHost* host_;
  ShellDocument* document_;
  QWidget* parent_;
  TextWindow* windows_[2] = {nullptr, nullptr};
};

}  // namespace qel
