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
  // user cancelled.
  int LoadAppendedImage(const QString& programPath = QString());
  // The title, About text and window size after a load.
  void AfterLoading();
  // Reads the title (cut to 119 code units; empty when the application has
  // none).
  void UpdateTitleText();
  // Redraws the instance when the runtime asks for it; true when the views
  // should repaint.
  bool UpdateViewsIfChanged();

  int32_t Instance() const { return 0; }
  const QString& Title() const { return title_; }
  // The full title given at load (the window caption), empty without one.
  const QString& FullTitle() const { return fullTitle_; }
  // Title, information text and version, lines ended by CR LF (UTF-8).
  const std::string& AboutText() const { return aboutText_; }

 private:
  // The alert naming the first missing extension and where it was sought.
  void ReportMissingExtensions();

  GuiRuntimeHost* host_;
  ShellDialogs* dialogs_;
  QString title_;
  QString fullTitle_;
  std::string aboutText_;
};

// The path of the running program.
QString RunningProgramPath();

}  // namespace qel
