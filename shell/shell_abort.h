// Stopping running code: Ctrl+C on the terminal (SIGINT) and Ctrl+Break,
// Ctrl+Pause or the Cancel key held on the display's keyboard. Code runs in
// the one UI thread, where no key event is delivered until it ends, so the
// runtime's abort poll reads the keyboard's state itself (on X11) and the
// flag that the signal handler sets. The poll never processes events.
#pragma once

#include <atomic>
#include <cstdint>

namespace qel {

// How often the poll asks the display for the keyboard's state: a round
// trip to the display server, while the poll runs at every loop step of
// running code. A key held for a moment (a tap lasts longer) is seen.
inline constexpr int64_t kAbortKeyPollNanoseconds = 20'000'000;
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
};

// Routes SIGINT to `abort` (the signal handler can reach only a static
// pointer to the flag; it does nothing else). The flag must outlive the
// process's signal handling.
void InstallAbortSignal(ShellAbort* abort);

// The runtime's abort poll: non-zero once per SIGINT, and while the Cancel
// key, or Pause or Break with a Control key, is down on the display's
// keyboard (read at most every kAbortKeyPollNanoseconds).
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
