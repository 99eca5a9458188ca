// The operating-system services behind the shell's built-ins and stream
// hooks: the console streams, files on POSIX descriptors, the wall and
// monotonic clocks, the environment, sources and URLs (libcurl), the file
// dialogs and the launching of URLs.
#pragma once

#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

#include "host/shell_libraries.h"

class QUrl;

namespace qel {

class ShellDialogs;

// Limits of URL reads: a server that does not answer or sends too much
// cannot hold the one UI thread for long or fill the memory.
inline constexpr long kUrlConnectTimeoutSeconds = 10;
inline constexpr long kUrlTotalTimeoutSeconds = 60;
inline constexpr int64_t kUrlSizeCap = int64_t{64} << 20;

// What the services need; the shell keeps it for the life of the runtime.
struct ShellServiceState {
  ShellDialogs* dialogs = nullptr;    // getfile and putfile; null: cancelled
  std::function<void()> quit;         // the "quit" built-in
  // Hands a checked URL to the desktop; QDesktopServices::openUrl when
  // empty. Tests replace it.
  std::function<bool(const QUrl&)> openUrl;
  // The clock's start and the buffers of the files.
  SystemServiceState system;
  // The files' services over those buffers, as MakeShellHostServices made
  // them: what the files wrote is handed to the system when the program
  // waits for the user and when this state goes, after the runtime.
  HostFileServices files;
  ShellServiceState() = default;
  ShellServiceState(const ShellServiceState&) = delete;
  ShellServiceState& operator=(const ShellServiceState&) = delete;
  ~ShellServiceState() { (void)FlushShellFileWrites(files); }
};

// The services record over `state`, which must outlive it.
ShellHostServices MakeShellHostServices(ShellServiceState* state);

// The "+readlib" reader: a local file (kDataOverflow with the needed size in
// *count when the buffer is smaller; with a null buffer only whether it
// exists) or a URL of the schemes http, https or ftp through libcurl (proxy
// from the environment, timeouts, redirects only within those schemes): 0 with
// the bytes read, kDataOverflow with the size needed when they do not fit,
// kFileNotFound when it cannot be read or the server answers 400 or above.
[[nodiscard]] int ReadUrlOrFile(void* user, const char* path, bool isUrl, char* buffer,
                                int32_t capacity, int32_t* count);

// Whether launchurl may open a local file: not an executable file and not
// a .desktop entry, either of which would run a program.
bool IsSafeLocalFileToOpen(const QString& path);

// Hands a URL that launchurl has accepted to the desktop (`open` when set):
// false when it is no valid URL, names a local file that is not safe to
// open, or the desktop refuses it.
bool OpenUrlOnDesktop(const char* url, const std::function<bool(const QUrl&)>& open);
// The whole road of launchurl for the shell's own links: the scheme check
// of the built-in (IsLaunchableUrl), then OpenUrlOnDesktop.
bool LaunchCheckedUrl(const char* url, const std::function<bool(const QUrl&)>& open);

// The filter of getfile's Open dialog for a list of MIME types separated
// by characters below 32: the extensions of the types known to the shell;
// empty when none is known.
QString MimeTypesToFilter(const char* types);

}  // namespace qel
