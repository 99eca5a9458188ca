// The abort flag, its signal handler and its key filter.
#include "shell/shell_abort.h"

#include <QEvent>
#include <QKeyEvent>

#include <csignal>

namespace qel {
namespace {

// Signal handlers take no context: the one flag of the process.
std::atomic<int>* gAbortFlag = nullptr;

extern "C" void OnInterrupt(int) {
  if (gAbortFlag != nullptr) gAbortFlag->store(1, std::memory_order_relaxed);
}

}  // namespace

void InstallAbortSignal(ShellAbort* abort) {
  gAbortFlag = &abort->requested;
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

int CheckShellAbort(void* abort) {
  return static_cast<ShellAbort*>(abort)->requested.exchange(0, std::memory_order_relaxed);
}

bool AbortKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
    if (key->key() == Qt::Key_Cancel || (ctrl && key->key() == Qt::Key_Pause)) {
      abort_->requested.store(1, std::memory_order_relaxed);
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace qel
