// The shell's document: the application in the runtime's instance 0,
// loaded from the image appended to the running program, its title and
// About text.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

namespace qel {

class GuiRuntimeHost;
class ShellDialogs;

// The window title keeps at most this many UTF-16 code units.
inline constexpr int kMaxTitleUnits = 119;
// The filter of the dialog that names another program carrying an image.
inline constexpr char kImageFileFilter[] = "All files (*)";

class ShellDocument {
 public:
  ShellDocument(GuiRuntimeHost* host, ShellDialogs* dialogs) : host_(host), dialogs_(dialogs) {}

  // Loads the image appended to `programPath` (the running program's path
  // when empty). A missing or damaged image offers the file dialog to name
  // another program; the runtime is emptied before each new attempt. An
  // image whose extensions are not all found is refused with a message and
  // no dialog. 1 when an application was loaded, 0 when the program cannot
  // be read, is shorter than 4 bytes, needs a missing extension, or the
  // user cancelled. A program too large for the memory left is not read:
  // LoadError() then says so.
  int LoadAppendedImage(const QString& programPath = QString());
  // Why the last load read nothing; empty when it did or when the user
  // chose not to go on.
  const std::string& LoadError() const { return loadError_; }
  // The title, About text and window size after a load.
  void AfterLoading();
  // The title (cut to 119 code units) and About text of the new language.
  void AfterLanguageChange();
  // The document's title as the caption shows it (the window command 't').
  void SetDocumentTitle(const QString& title) { documentTitle_ = title; }
  // Reads the title (cut to 119 code units; empty when the application has
  // none).
  void UpdateTitleText();
  // Redraws the instance when the runtime asks for it; true when the views
  // should repaint.
  bool UpdateViewsIfChanged();

  int32_t Instance() const { return 0; }
  const QString& Title() const { return title_; }
  // The document's title in the caption: the full title given at load,
  // the cut title after a language change; empty without one.
  const QString& DocumentTitle() const { return documentTitle_; }
  // Title, information text and version, lines ended by CR LF (UTF-8).
  const std::string& AboutText() const { return aboutText_; }

 private:
  // The alert naming the first missing extension and where it was sought.
  void ReportMissingExtensions();
  // The title, information text and version, each line ended by CR LF.
  void BuildAboutText();

  GuiRuntimeHost* host_;
  ShellDialogs* dialogs_;
  QString title_;
  QString documentTitle_;
  std::string aboutText_;
  std::string loadError_;
};

// The path of the running program.
QString RunningProgramPath();

}  // namespace qel
