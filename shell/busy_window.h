// The main window while application code runs. Code runs in the one UI
// thread, so no event reaches the window until the run ends; once a run
// has gone on for kFirstTurnMs the abort poll gives the window a turn now
// and then (kWindowTurnNanoseconds) so that a request to close it is seen
// while a handler loops. A turn delivers what the window system sent but
// the user's input: that is held back, in order, and delivered once the
// run is over, before any event that came after it. A request to close the
// window, or the quit command's key held back, stops the running code and
// closes the window once the run is over, as a close of an idle window
// does. The held input goes from the event loop, once the whole call of
// the run (its undo level, redraw and watch handlers, the message of its
// failure where a dialog shows it) is over, never from within it; input
// that comes after the run but before it waits behind it.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/value/host_interface.h"

class QAction;
class QEvent;
class QKeyEvent;
class QWidget;

namespace qel {

class GuiRuntimeHost;

// How long a run goes on before the window takes turns: as long as the
// busy notice waits before it says "Running". Most runs are shorter and
// leave the window's events alone.
inline constexpr qint64 kFirstTurnMs = static_cast<qint64>(kBusyNoticeDelay * 1000);

class BusyWindow : public QObject {
 public:
  // `window` the main window, `quit` the command that quits (whose key,
  // held back, counts as a close), `host` the runtime's host. Watches every
  // event of the application while it lives.
  BusyWindow(QWidget* window, QAction* quit, GuiRuntimeHost* host);
  ~BusyWindow() override;
  BusyWindow(const BusyWindow&) = delete;
  BusyWindow& operator=(const BusyWindow&) = delete;

  // The abort poll's part (ShellAbort::windowTurn, `self` the busy window):
  // a turn of the window when `turn` is non-zero and code has run for
  // kFirstTurnMs; non-zero while a close waits for the run to end, so that
  // the code stops.
  static int Poll(void* self, int turn);

  // Brings the window's commands up to the state of the data, before a
  // held key runs the command of its shortcut: a command disabled when
  // the key came may be enabled once the run is over, and the other way.
  std::function<void()> updateCommands;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TakeTurn();
  // Asks the event loop to deliver the held input (DeliverHeld) once the
  // call that ran the code has returned to it; `later`, after a while.
  void PostDelivery(bool later = false);
  // Hands the held input to its receivers (the quit command's key runs the
  // command) and closes the window when a close waits.
  void DeliverHeld();
  // Whether a modal dialog is up: one that the run's call left (the
  // message of a failing menu command) takes the user's input, while the
  // window refuses it until the dialog closes, and the held input then.
  static bool DialogWaits();
  // Whether the key runs an enabled command of the window by its
  // shortcut: it then runs.
  bool RunShortcut(const QKeyEvent& key);
  bool IsQuitKey(const QKeyEvent& key) const;

  // Where the window stands in a run: no code runs; code runs (polled
  // since the last event outside a run); the window takes a turn inside
  // the run. A turn comes only from a run's poll, and the run ends only
  // at an event outside a turn.
  enum class RunPhase : uint8_t { kIdle, kRunning, kInTurn };
  // The held input's delivery, two bits: a delivery may be posted again
  // while one is being made (a dialog of a delivered key's command).
  enum DeliveryBit : uint8_t {
    kDeliveryPosted = 1,  // PostDelivery's call waits in the event loop
    kDelivering = 2,      // DeliverHeld runs
  };
  bool DeliveryPosted() const { return (delivery_ & kDeliveryPosted) != 0; }
  bool Delivering() const { return (delivery_ & kDelivering) != 0; }
  void MarkDelivery(DeliveryBit bit, bool on) {
    delivery_ = static_cast<uint8_t>(on ? delivery_ | bit : delivery_ & ~bit);
  }

  QWidget* window_;
  QPointer<QAction> quit_;
  GuiRuntimeHost* host_;
  RunPhase phase_ = RunPhase::kIdle;
  QElapsedTimer runTime_;  // since the run's first poll
  uint8_t delivery_ = 0;   // DeliveryBit
  bool closeWaits_ = false;
  std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};

}  // namespace qel
