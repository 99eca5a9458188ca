// zvrun: the desktop shell. It runs the application whose runtime image is
// appended to its own program file (see zvpack); without one it offers to
// name another program that carries an image.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "host/shell_marker.h"
#include "host/shell_runtime.h"
#include "runtime/figure_commands.h"
#include "runtime/runtime_memory.h"
#include "shell/busy_window.h"
#include "shell/file_types.h"
#include "shell/gui_runtime_host.h"
#include "shell/main_frame.h"
#include "shell/png_writing.h"
#include "shell/shell_abort.h"
#include "shell/shell_clock.h"
#include "shell/shell_dialogs.h"
#include "shell/shell_document.h"
#include "shell/shell_services.h"
#include "shell/shell_settings.h"
#include "shell/shell_startup.h"
#include "shell/test_probe.h"

namespace {

// The mark zvpack looks for before it appends an image to this program.
[[gnu::used]] constexpr char kShellMark[] = "QEL ZV shell program, image at the end";
static_assert(qel::IsWholeShellMark(kShellMark));

// What the program says when an allocation fails where no result code can
// carry it.
constexpr char kNoMemoryText[] = "Not enough memory: the program ends.\n";

// The toolkit calls the shell's handlers from its event loop, which no
// exception may leave (it ends the process with an abort): an allocation
// that fails inside one ends the program with the message, as one during
// start-up does in main.
class ShellApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
      std::fputs(kNoMemoryText, stderr);
      std::_Exit(4);
    }
  }
};

// Under a limit on the address space (ulimit -v) every thread that
// allocates takes an arena of 64 MB of address space from the C library:
// the toolkit's threads took that much of a limit of 225 MB that the
// program found no room to read its image, and at 260 MB its window stayed
// black, the toolkit finding none to paint. Under a limit all threads share
// one arena; without one nothing changes.
void ShareOneArenaUnderAddressLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    (void)::mallopt(M_ARENA_MAX, 1);
  }
}

int RunShell(int argc, char** argv) {
  ShellApplication app(argc, argv);
  // Settings live under the maker, the program's own name and group "1.0".
  QCoreApplication::setOrganizationName(QLatin1String(qel::kSettingsOrganisation));
  QCoreApplication::setApplicationName(QFileInfo(QCoreApplication::applicationFilePath()).baseName());
  // The file types are the user's own and written only when missing.
  (void)qel::RegisterFileTypes(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                               QCoreApplication::applicationFilePath());
  QSettings store;
  const qel::ShellSettings settings = qel::ReadShellSettings(store);

  qel::QtShellDialogs dialogs(nullptr);
  qel::ShellServiceState serviceState;
  serviceState.dialogs = &dialogs;
  qel::GuiRuntimeHost host(settings.memMin, settings.memMax, &dialogs,
                           qel::MakeShellHostServices(&serviceState));
  host.SetMemMaxAdvice(store.fileName());
  qel::ShellAbort abort;
  qel::InstallAbortSignal(&abort);
  qel::ClockMarks clock;
  // A data block that cannot be made only leaves the program's handle
  // unpublished.
  (void)qel::ApplyStartupSettings(&host, settings);
  qel::ShellDocument document(&host, &dialogs);
  qel::MainFrame window(&host, &document, &dialogs, &store);
  qel::QtShellDialogs windowDialogs(&window);
  host.SetDialogs(&windowDialogs);
  serviceState.dialogs = &windowDialogs;
  serviceState.quit = [&window] { window.close(); };
  // Every part that serves the runtime exists: its services go in at once,
  // before the application runs.
  qel::InstallShellRuntimeServices(
      {.host = &host, .frame = &window, .abort = &abort, .clock = &clock});
  // While code runs, the abort poll gives the window its turns.
  abort.windowTurn = &qel::BusyWindow::Poll;
  abort.windowTurnData = window.Busy();
  // What the application's handlers wrote to files reaches the system
  // whenever the program waits for the user, not only at fclose (and what
  // is left when the program ends, as the service state goes).
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   &window, [&serviceState] { (void)qel::FlushShellFileWrites(serviceState.files); });
  window.show();
  const bool loaded = document.LoadAppendedImage() == 1;
  if (loaded) window.ApplyDocument();
  const bool reportAndQuit = qEnvironmentVariableIsSet("ZVRUN_REPORT_AND_QUIT");
  if (!document.LoadError().empty()) {
    std::fprintf(stderr, "%s\n", document.LoadError().c_str());
    if (!reportAndQuit) qel::ShowErrorText(&windowDialogs, document.LoadError());
  }
  // For the packed programs' smoke test: report what was loaded and stop.
  if (reportAndQuit) {
    // Lines end with LF on the standard output, the platform's line end.
    QString about = QString::fromStdString(document.AboutText());
    about.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::printf("title: %s\n%s\n", window.windowTitle().toUtf8().constData(),
                about.toUtf8().constData());
    return loaded ? 0 : 3;
  }
  // For the smoke test under a virtual display: once shown, the window's
  // picture goes to this file; the test then quits with the keyboard.
  const QString screenshot = qEnvironmentVariable("ZVRUN_SCREENSHOT");
  if (!screenshot.isEmpty()) {
    QTimer::singleShot(300, &window, [&window, screenshot] {
      window.activateWindow();
      if (!qel::WritePngFile(window.grab().toImage(), screenshot)) {
        std::fprintf(stderr, "zvrun: the screenshot could not be written to %s\n",
                     screenshot.toLocal8Bit().constData());
      }
    });
  }
  // For the end-to-end tests: a driver asks where things are shown and what
  // the variables hold.
  std::unique_ptr<qel::TestProbe> probe(
      qel::StartTestProbeFromEnvironment(&host, &document, &window));
  const int code = app.exec();
  probe.reset();
  if (host.runtime != nullptr) {
    char type = 'g';
    int32_t digits = settings.formatDigits;
    char imaginary = 'j';
    bool loose = false;
    qel::GetRuntimeDisplayFormat(host.runtime, &type, &digits, &imaginary, &loose, nullptr,
                                 nullptr);
    qel::WriteFormatSettings(store, type, digits, imaginary, loose);
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // An allocation that fails where no result code can carry it (inside the
  // toolkit, or a container of the shell) ends the program with a message
  // instead of an abort; the runtime's own block refuses growth with its
  // message as it does without a limit.
  ShareOneArenaUnderAddressLimit();
  try {
    return RunShell(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs(kNoMemoryText, stderr);
    return 4;
  }
}

// Leak checking (sanitizer builds): fontconfig keeps its caches until the
// process ends, and under a real display server the toolkit's D-Bus
// connection keeps a message buffer that libdbus never frees.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}
