// Start-up: the settings reach the host, the runtime and the drawing, and
// the program's handle is published for extensions.
#include <gtest/gtest.h>

#include <unistd.h>

#include "runtime/runtime_memory.h"
#include "shell/gui_runtime_host.h"
#include "shell/painter_output.h"
#include "shell/shell_settings.h"
#include "shell/shell_startup.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

TEST(ShellStartup, SettingsReachTheHostAndTheRuntime) {
  ScriptedDialogs dialogs;
  GuiRuntimeHost host(size_t{8} << 20, size_t{64} << 20, &dialogs);
  ASSERT_NE(host.runtime, nullptr);
  ShellSettings settings;
  settings.possibleErrorWarnings = 3;
  settings.askBeforeClosing = 1;
  settings.formatType = 'e';
  settings.formatDigits = 9;
  settings.formatImagSymbol = 'i';
  settings.formatLoose = true;
  ASSERT_EQ(ApplyStartupSettings(&host, settings), 0);
  EXPECT_EQ(host.possibleErrorWarnings, 3);
  EXPECT_EQ(host.askBeforeClosing, 1);
  char type = 0, imaginary = 0;
  int32_t digits = 0, page = 0;
  bool loose = false, paging = true;
  GetRuntimeDisplayFormat(host.runtime, &type, &digits, &imaginary, &loose, &page, &paging);
  EXPECT_EQ(type, 'e');
  EXPECT_EQ(digits, 9);
  EXPECT_EQ(imaginary, 'i');
  EXPECT_TRUE(loose);
  EXPECT_EQ(page, 24);
  EXPECT_FALSE(paging);
}

TEST(ShellStartup, TheProgramHandleIsPublishedInItsDataBlock) {
  ScriptedDialogs dialogs;
  GuiRuntimeHost host(size_t{8} << 20, size_t{64} << 20, &dialogs);
  ASSERT_NE(host.runtime, nullptr);
  ASSERT_EQ(ApplyStartupSettings(&host, ShellSettings{}), 0);
  void* block = nullptr;
  ASSERT_EQ(GetRuntimeDataBlock(host.runtime, kProgramHandleBlockName, kProgramHandleBlockBytes,
                                &block),
            0);
  const auto* bytes = static_cast<const uint8_t*>(block);
  const uint32_t handle = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24;
  EXPECT_EQ(handle, static_cast<uint32_t>(getpid()));
}

TEST(ShellStartup, WithoutARuntimeOnlyTheHostBytesAreSet) {
  ScriptedDialogs dialogs;
  // A block too small for a runtime.
  GuiRuntimeHost host(1024, 1024, &dialogs);
  ASSERT_EQ(host.runtime, nullptr);
  ShellSettings settings;
  settings.askBeforeClosing = 7;
  EXPECT_EQ(ApplyStartupSettings(&host, settings), 0);
  EXPECT_EQ(host.askBeforeClosing, 7);
}

TEST(ShellStartup, DrawingTakesThickLinesAndTheBackground) {
  ShellSettings settings;
  PainterOutputSettings drawing;
  ApplyDrawingSettings(&drawing, settings);
  EXPECT_FALSE(drawing.thickLines);
  EXPECT_EQ(drawing.background, QColor(0xE5, 0xE5, 0xE5));
  settings.thickLines = 1;
  settings.bkColor = 0x00FF00;
  ApplyDrawingSettings(&drawing, settings);
  EXPECT_TRUE(drawing.thickLines);
  EXPECT_EQ(drawing.background, QColor(0, 255, 0));
}

}  // namespace
}  // namespace qel::testing
