// zvrun: the desktop shell. It runs the application whose runtime image is
// appended to its own program file (see zvpack); without one it offers to
// name another program that carries an image.
#include <QApplication>

#include <cstdio>

#include "host/shell_runtime.h"
#include "shell/gui_runtime_host.h"
#include "shell/shell_dialogs.h"
#include "shell/shell_document.h"
#include "shell/shell_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qel::QtShellDialogs dialogs(nullptr);
  qel::GuiRuntimeHost host(qel::kDefaultMemMin, qel::kDefaultMemMax, &dialogs);
  qel::ShellDocument document(&host, &dialogs);
  qel::ShellWindow window(&host, &document, &dialogs);
  qel::QtShellDialogs windowDialogs(&window);
  host.SetDialogs(&windowDialogs);
  window.show();
  const bool loaded = document.LoadAppendedImage() == 1;
  if (loaded) window.ApplyDocument();
  // For the packed programs' smoke test: report what was loaded and stop.
  if (qEnvironmentVariableIsSet("ZVRUN_REPORT_AND_QUIT")) {
    std::printf("title: %s\n%s\n", window.windowTitle().toUtf8().constData(),
                document.AboutText().c_str());
    return loaded ? 0 : 3;
  }
  return app.exec();
}
