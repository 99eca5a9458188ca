// Stopping running code: Ctrl+C on the terminal (SIGINT) and Ctrl+Break or
// Ctrl+Pause in a window set one atomic flag that the runtime's abort check
// reads and clears. The check never processes events.
#pragma once

#include <QObject>

#include <atomic>

namespace qel {

struct ShellAbort {
  std::atomic<int> requested{0};
};

// Routes SIGINT to `abort` (the signal handler can reach only a static
// pointer to the flag; it does nothing else). The flag must outlive the
// process's signal handling.
void InstallAbortSignal(ShellAbort* abort);

// The runtime's abort check: non-zero once per request.
int CheckShellAbort(void* abort);

// An application-wide event filter that turns Ctrl+Break and Ctrl+Pause
// into an abort request.
class AbortKeyFilter : public QObject {
 public:
  explicit AbortKeyFilter(ShellAbort* abort) : abort_(abort) {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ShellAbort* abort_;
};

}  // namespace qel
