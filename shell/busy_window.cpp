// The window's turns while code runs, the input held back meanwhile and
// the close that waits for the run's end.
#include "shell/busy_window.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "shell/gui_runtime_host.h"
#include "shell/shell_abort.h"

namespace qel {
namespace {

// What a turn holds back: the user's input, delivered when the run is
// over.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: case QEvent::MouseMove: case QEvent::Wheel:
    case QEvent::KeyPress: case QEvent::KeyRelease: case QEvent::Enter: case QEvent::Leave:
    case QEvent::HoverEnter: case QEvent::HoverLeave: case QEvent::HoverMove:
    case QEvent::ContextMenu: case QEvent::TabletPress: case QEvent::TabletRelease:
    case QEvent::TabletMove: case QEvent::TouchBegin: case QEvent::TouchUpdate:
    case QEvent::TouchEnd: case QEvent::TouchCancel: case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease: case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove: case QEvent::InputMethod: case QEvent::NativeGesture:
      return true;
    default: return false;
  }
}

// What a turn refuses: a drag from another program waits for an answer at
// once, which the running code cannot give; the user drops again later.
bool IsDragAndDrop(QEvent::Type type) {
  return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::DragLeave ||
         type == QEvent::Drop;
}

// How long held input waits before it is tried again when its delivery
// came while code ran (a turn, a handler's dialog).
constexpr int kDeliveryRetryMs = 20;

}  // namespace

BusyWindow::BusyWindow(QWidget* window, QAction* quit, GuiRuntimeHost* host)
    : window_(window), quit_(quit), host_(host) {
  QCoreApplication::instance()->installEventFilter(this);
}

BusyWindow::~BusyWindow() {
  if (QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeEventFilter(this);
  }
}

int BusyWindow::Poll(void* self, int turn) {
  auto* busy = static_cast<BusyWindow*>(self);
  if (busy->phase_ == RunPhase::kIdle) {
    busy->phase_ = RunPhase::kRunning;
    busy->runTime_.start();
  }
  if (turn != 0 && busy->runTime_.elapsed() >= kFirstTurnMs && busy->host_->RunsCode()) {
    busy->TakeTurn();
  }
  return busy->closeWaits_ ? 1 : 0;
}

void BusyWindow::TakeTurn() {
  // A turn inside a turn would hand the held input on too soon.
  if (phase_ == RunPhase::kInTurn) return;
  phase_ = RunPhase::kInTurn;
  host_->windowTurn = true;
  // Timers stay quiet (the idle handlers, the engine's turns, whatever a
  // timer of the shell would start) and so does the test probe's socket.
  QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers |
                                  QEventLoop::X11ExcludeTimers);
  LeaveToolkitVectorState();
  host_->windowTurn = false;
  phase_ = RunPhase::kRunning;
}

void BusyWindow::PostDelivery(bool later) {
  if (DeliveryPosted()) return;
  MarkDelivery(kDeliveryPosted, true);
  if (later) {
    QTimer::singleShot(kDeliveryRetryMs, this, [this] { DeliverHeld(); });
  } else {
    QMetaObject::invokeMethod(this, [this] { DeliverHeld(); }, Qt::QueuedConnection);
  }
}

bool BusyWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (phase_ != RunPhase::kInTurn) {
    // The first event after the run: the held input goes from the event
    // loop. This event may come from within the call that ran the code
    // (a repaint of the status bar as it ends), whose undo level and
    // redraw are not done yet.
    if (phase_ == RunPhase::kRunning && !host_->RunsCode()) {
      phase_ = RunPhase::kIdle;
      if ((!held_.empty() || closeWaits_) && !Delivering()) PostDelivery();
    }
    // Input that comes before the held input has gone waits behind it,
    // but for a dialog that the call left up (see DialogWaits).
    if (DeliveryPosted() && !Delivering() && !DialogWaits()) {
      if (type == QEvent::ShortcutOverride) {
        event->accept();
        return true;
      }
      if (IsUserInput(type)) {
        held_.emplace_back(watched, std::unique_ptr<QEvent>(event->clone()));
        return true;
      }
    }
    return false;
  }
  if (type == QEvent::Close && event->spontaneous() &&
      (watched == window_ || watched == window_->windowHandle())) {
    event->ignore();
    closeWaits_ = true;
    return true;
  }
  if (type == QEvent::ShortcutOverride) {
    // No command runs by its key during the turn: the key is held back
    // with the rest of the input (accepted here, no shortcut fires).
    event->accept();
    return true;
  }
  if (IsDragAndDrop(type)) {
    event->ignore();
    return true;
  }
  // A socket's data waits in the socket, and its notifier fires again
  // after the run (the turn excludes socket notifiers, which not every
  // event dispatcher honours).
  if (type == QEvent::SockAct || type == QEvent::SockClose) return true;
  if (!IsUserInput(type)) return false;
  if (type == QEvent::KeyPress && IsQuitKey(*static_cast<QKeyEvent*>(event))) {
    closeWaits_ = true;
    return true;
  }
  held_.emplace_back(watched, std::unique_ptr<QEvent>(event->clone()));
  return true;
}

void BusyWindow::DeliverHeld() {
  MarkDelivery(kDeliveryPosted, false);
  // Called from a loop that runs inside code (a turn, a dialog of a
  // handler): it waits for that code's end; called from a dialog's loop,
  // it waits for the dialog's end.
  if (phase_ == RunPhase::kInTurn || Delivering() || host_->RunsCode() || DialogWaits()) {
    PostDelivery(true);
    return;
  }
  // Input that comes while this input's own handlers run is held anew and
  // follows it.
  std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held;
  held.swap(held_);
  MarkDelivery(kDelivering, true);
  host_->deliveringHeldInput = true;
  for (auto& [receiver, event] : held) {
    if (receiver.isNull()) continue;
    if (event->type() == QEvent::KeyPress) {
      if (updateCommands) updateCommands();
      if (RunShortcut(*static_cast<QKeyEvent*>(event.get()))) continue;
    }
    QCoreApplication::sendEvent(receiver, event.get());
  }
  host_->deliveringHeldInput = false;
  MarkDelivery(kDelivering, false);
  if (!held_.empty()) PostDelivery();
  if (closeWaits_ && !host_->RunsCode()) {
    closeWaits_ = false;
    window_->close();
  }
}

bool BusyWindow::DialogWaits() { return QGuiApplication::modalWindow() != nullptr; }

bool BusyWindow::RunShortcut(const QKeyEvent& key) {
  const QKeySequence sequence(key.keyCombination());
  for (QAction* action : window_->findChildren<QAction*>()) {
    if (action->isEnabled() && action->shortcuts().contains(sequence)) {
      action->trigger();
      return true;
    }
  }
  return false;
}

bool BusyWindow::IsQuitKey(const QKeyEvent& key) const {
  return !quit_.isNull() && quit_->shortcuts().contains(QKeySequence(key.keyCombination()));
}

}  // namespace qel
