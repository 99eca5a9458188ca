// The abort flag, its signal handler and the keyboard's state on X11.
#include "shell/shell_abort.h"

#include <QGuiApplication>
#include <time.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>

namespace qel {
namespace {

// Signal handlers take no context: the one flag of the process.
std::atomic<int>* gAbortFlag = nullptr;

extern "C" void OnInterrupt(int) {
  if (gAbortFlag != nullptr) gAbortFlag->store(1, std::memory_order_relaxed);
}

// The key symbols that stop running code (X11's keysym values).
constexpr uint32_t kSymbolPause = 0xFF13;
constexpr uint32_t kSymbolBreak = 0xFF6B;
constexpr uint32_t kSymbolCancel = 0xFF69;
constexpr uint32_t kSymbolControlLeft = 0xFFE3;
constexpr uint32_t kSymbolControlRight = 0xFFE4;
constexpr uint32_t kSymbolLowerQ = 0x71;
constexpr uint32_t kSymbolUpperQ = 0x51;

void SetKeyBit(uint8_t (&keys)[kKeyStateBytes], int code) {
  if (code < 0 || code >= 8 * kKeyStateBytes) return;
  keys[code / 8] |= static_cast<uint8_t>(1u << (code % 8));
}

bool AnyKeyOf(const uint8_t (&keys)[kKeyStateBytes], const uint8_t (&state)[kKeyStateBytes]) {
  for (int i = 0; i < kKeyStateBytes; ++i) {
    if ((keys[i] & state[i]) != 0) return true;
  }
  return false;
}

// Finds the toolkit's display connection and the abort keys' codes in its
// keyboard mapping; -1 when the toolkit shows no X11 display.
int FindAbortKeys(ShellAbort* abort) {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                 : nullptr;
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return -1;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      connection,
      xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<uint8_t>(count)),
      nullptr);
  if (mapping == nullptr) return -1;
  NoteAbortKeys(abort, xcb_get_keyboard_mapping_keysyms(mapping), first, count,
                mapping->keysyms_per_keycode);
  std::free(mapping);
  abort->connection = connection;
  return 1;
}

// The keyboard's state now, from the display server; with `quit` Ctrl+Q
// counts too.
bool AbortKeysDown(ShellAbort* abort, bool quit) {
  if (abort->keysKnown == 0) abort->keysKnown = FindAbortKeys(abort);
  if (abort->keysKnown < 0) return false;
  auto* connection = static_cast<xcb_connection_t*>(abort->connection);
  xcb_query_keymap_reply_t* reply =
      xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr);
  if (reply == nullptr) return false;
  uint8_t state[kKeyStateBytes];
  for (int i = 0; i < kKeyStateBytes; ++i) state[i] = reply->keys[i];
  std::free(reply);
  return HoldsAbortKeys(*abort, state, quit);
}

// Whether the time of `*next` has come, which then moves `interval` on.
// The coarse clock costs next to nothing; what is due (asking the display,
// a turn of the window) is done only when its time has come.
bool Due(int64_t* next, int64_t interval) {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return false;
  const int64_t nanoseconds = int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  if (nanoseconds < *next) return false;
  *next = nanoseconds + interval;
  return true;
}

// Whether the display's keyboard is due to be read (at most every
// kAbortKeyPollNanoseconds).
bool KeyPollDue(ShellAbort* abort) { return Due(&abort->nextKeyPoll, kAbortKeyPollNanoseconds); }

}  // namespace

void LeaveToolkitVectorState() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx")) asm volatile("vzeroupper" ::: "memory");
#endif
}

void InstallAbortSignal(ShellAbort* abort) {
  gAbortFlag = &abort->requested;
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

int IsCancelKeyPressed(void* data) {
  auto* abort = static_cast<ShellAbort*>(data);
  if (abort->requested.load(std::memory_order_relaxed) != 0 &&
      abort->requested.exchange(0, std::memory_order_relaxed) != 0) {
    return 1;
  }
  if (abort->windowTurn != nullptr &&
      abort->windowTurn(abort->windowTurnData,
                        Due(&abort->nextWindowTurn, kWindowTurnNanoseconds) ? 1 : 0) != 0) {
    return 1;
  }
  return KeyPollDue(abort) && AbortKeysDown(abort, true) ? 1 : 0;
}

int IsPaintStopKeyPressed(void* data) {
  auto* abort = static_cast<ShellAbort*>(data);
  if (abort->requested.load(std::memory_order_relaxed) != 0) return 1;
  return KeyPollDue(abort) && AbortKeysDown(abort, true) ? 1 : 0;
}

bool HoldsAbortKeys(const ShellAbort& abort, const uint8_t (&state)[kKeyStateBytes], bool quit) {
  const bool control = AnyKeyOf(abort.controlKeys, state);
  return AnyKeyOf(abort.cancelKeys, state) || (control && AnyKeyOf(abort.pauseKeys, state)) ||
         (quit && control && AnyKeyOf(abort.quitKeys, state));
}

void NoteAbortKeys(ShellAbort* abort, const uint32_t* symbols, int firstCode, int codes,
                   int perCode) {
  for (int k = 0; k < codes; ++k) {
    for (int j = 0; j < perCode; ++j) {
      const uint32_t symbol = symbols[k * perCode + j];
      const int code = firstCode + k;
      if (symbol == kSymbolCancel) SetKeyBit(abort->cancelKeys, code);
      if (symbol == kSymbolPause || symbol == kSymbolBreak) SetKeyBit(abort->pauseKeys, code);
      if (symbol == kSymbolControlLeft || symbol == kSymbolControlRight) {
        SetKeyBit(abort->controlKeys, code);
      }
      if (symbol == kSymbolLowerQ || symbol == kSymbolUpperQ) SetKeyBit(abort->quitKeys, code);
    }
  }
}

}  // namespace qel
