// Stopping running code: the abort keys found in a keyboard mapping and
// recognised in the keyboard's state, and SIGINT, each request answered
// once.
#include "shell/shell_abort.h"

#include <gtest/gtest.h>

#include <csignal>
#include <initializer_list>
#include <vector>

#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

// A mapping of key codes 8 to 16, two symbols each: Control_L, Control_R,
// Pause with Break, Cancel, "a", Shift_L, nothing, Pause alone, "q".
constexpr int kFirstCode = 8;
constexpr uint32_t kMapping[] = {0xFFE3, 0,    0xFFE4, 0, 0xFF13, 0xFF6B, 0xFF69, 0,   0x61,
                                 0x41,   0xFFE1, 0,    0, 0,      0xFF13, 0,      0x71, 0x51};

uint8_t KeyBit(int code) { return static_cast<uint8_t>(1u << (code % 8)); }

// Running code stops on the abort keys; a paint also on Ctrl+Q.
TEST(ShellAbort, AbortKeysAreCancelOrPauseAndBreakWithControl) {
  ShellAbort abort;
  NoteAbortKeys(&abort, kMapping, kFirstCode, 9, 2);
  struct Case {
    std::initializer_list<int> down;  // key codes held
    bool stops;
    bool stopsPaint;
  };
  const Case cases[] = {
      {{}, false, false},
      {{8, 10}, true, true},      // Control_L and Pause/Break
      {{9, 15}, true, true},      // Control_R and the second Pause key
      {{11}, true, true},         // Cancel alone
      {{10}, false, false},       // Pause without Control
      {{8, 9, 12}, false, false}, // Control with another key
      {{13, 10}, false, false},   // Shift and Pause
      {{8, 16}, false, true},     // Ctrl+Q
      {{9, 16}, false, true},     // Control_R and Q
      {{16}, false, false},       // Q alone
      {{13, 16}, false, false},   // Shift and Q
  };
  for (const Case& c : cases) {
    uint8_t state[kKeyStateBytes] = {};
    for (int code : c.down) state[code / 8] |= KeyBit(code);
    const int first = c.down.size() > 0 ? *c.down.begin() : -1;
    EXPECT_EQ(HoldsAbortKeys(abort, state), c.stops) << "first key " << first;
    EXPECT_EQ(HoldsAbortKeys(abort, state, true), c.stopsPaint) << "first key " << first;
  }
}

TEST(ShellAbort, AMappingOfMoreCodesThanTheStateHoldsStopsAtItsEnd) {
  ShellAbort abort;
  const std::vector<uint32_t> mapping(300, 0xFF69);  // Cancel everywhere
  NoteAbortKeys(&abort, mapping.data(), 0, 300, 1);
  uint8_t state[kKeyStateBytes] = {};
  state[31] = 0x80;  // key 255
  EXPECT_TRUE(HoldsAbortKeys(abort, state));
}

// Without a display (the tests run offscreen) only the signal stops code;
// each SIGINT is answered once.
TEST(ShellAbort, EverySignalStopsOneRun) {
  EnsureApplication();
  // The signal handler keeps its pointer to the flag for good.
  static ShellAbort abort;
  InstallAbortSignal(&abort);
  EXPECT_EQ(IsCancelKeyPressed(&abort), 0);
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_EQ(IsCancelKeyPressed(&abort), 1);
  EXPECT_EQ(IsCancelKeyPressed(&abort), 0);
  EXPECT_EQ(abort.keysKnown, -1);
  // A paint ends on a signal and leaves it to the code that runs next.
  EXPECT_EQ(IsPaintStopKeyPressed(&abort), 0);
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_EQ(IsPaintStopKeyPressed(&abort), 1);
  EXPECT_EQ(IsCancelKeyPressed(&abort), 1);
  EXPECT_EQ(IsPaintStopKeyPressed(&abort), 0);
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace
}  // namespace qel::testing
