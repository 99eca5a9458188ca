// Stopping running code: Ctrl+C on the terminal (SIGINT), Ctrl+Break,
// Ctrl+Pause, Ctrl+Q or the Cancel key held on the display's keyboard, and
// a close of the window. Code runs in the one UI thread, where no key event
// is delivered until it ends, so the runtime's abort poll reads the
// keyboard's state itself (on X11) and the flag that the signal handler
// sets; now and then it gives the window a turn (busy_window.h), which
// sees a close and holds the user's input back for the run's end.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/value/host_interface.h"

namespace qel {

// How often the poll asks the display for the keyboard's state: a round
// trip to the display server, while the poll runs at every loop step of
// running code. A key held for a moment (a tap lasts longer) is seen.
inline constexpr int64_t kAbortKeyPollNanoseconds = 20'000'000;
// How often the poll gives the window a turn while code runs (see
// busy_window.h), as often as the busy notice shows: a close of the window
// is seen within that time, and a turn costs the running code next to
// nothing at that rate.
inline constexpr int64_t kWindowTurnNanoseconds =
    static_cast<int64_t>(kBusyNoticeInterval * 1'000'000'000);
// Bytes of the display's key-state vector: one bit for each of 256 keys.
inline constexpr int kKeyStateBytes = 32;

struct ShellAbort {
  std::atomic<int> requested{0};  // set by SIGINT, cleared by the poll
  // When the keyboard is read next (coarse monotonic clock, nanoseconds).
  int64_t nextKeyPoll = 0;
  // The display's keys, found at the first reading: 0 not yet, 1 found,
  // -1 no X11 display (only SIGINT stops code then).
  int keysKnown = 0;
  void* connection = nullptr;  // the toolkit's connection to the display
  uint8_t cancelKeys[kKeyStateBytes] = {};   // Cancel
  uint8_t pauseKeys[kKeyStateBytes] = {};    // Pause and Break (with Control)
  uint8_t controlKeys[kKeyStateBytes] = {};  // both Control keys
  uint8_t quitKeys[kKeyStateBytes] = {};     // Q (with Control)
  // The window's turn while code runs (BusyWindow::Poll): called by every
  // poll with a non-zero `turn` at most every kWindowTurnNanoseconds;
  // non-zero while the window waits to close, which stops the code. Null:
  // no window.
  int (*windowTurn)(void* data, int turn) = nullptr;
  void* windowTurnData = nullptr;
  int64_t nextWindowTurn = 0;  // coarse monotonic clock, nanoseconds
};

// Called where the toolkit ran inside running code (a status repaint, a
// window turn) before the code goes on. The toolkit's painting leaves the
// upper halves of the wide vector registers in use; the engine's kernels,
// built for the plain vector instructions, then ran about five times slower
// until something cleared them (roots of 1,100 coefficients took 7 s in the
// packed program against 1.2 s at the console), and a kernel's inner loop
// calls nothing that does. Clearing them costs a few cycles.
void LeaveToolkitVectorState();

// Routes SIGINT to `abort` (the signal handler can reach only a static
// pointer to the flag; it does nothing else). The flag must outlive the
// process's signal handling.
void InstallAbortSignal(ShellAbort* abort);

// The runtime's abort poll: non-zero once per SIGINT, while the Cancel
// key, or Pause, Break or Q with a Control key, is down on the display's
// keyboard (read at most every kAbortKeyPollNanoseconds; the code stops
// and Ctrl+Q then reaches the window, which quits), and while the window
// waits to close (see windowTurn).
int IsCancelKeyPressed(void* abort);

// The paint's stop poll: non-zero while an abort key or Ctrl+Q is down
// (read as the abort poll reads it), or while a SIGINT waits for running
// code (left for it). A paint stopped so ends at once, and Ctrl+Q then
// reaches the window.
int IsPaintStopKeyPressed(void* abort);

// Whether the key-state vector (bit k of byte k / 8 for key code k) holds
// an abort key of `abort`'s keys; with `quit`, Ctrl+Q too.
bool HoldsAbortKeys(const ShellAbort& abort, const uint8_t (&state)[kKeyStateBytes],
                    bool quit = false);

// Enters the key codes of the abort keys from a keyboard mapping:
// `perCode` symbols for each key code from `firstCode` on, `codes` of them.
void NoteAbortKeys(ShellAbort* abort, const uint32_t* symbols, int firstCode, int codes,
                   int perCode);

}  // namespace qel
