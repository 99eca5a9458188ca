// Start-up: the settings reach the host, the runtime and the drawing, and
// the program's handle is published for extensions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/value/numeric_array.h"
#include "engine/value/saved_value.h"
#include "engine/value/value_stack.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"
#include "runtime/zv_loading.h"
#include "shell/gui_runtime_host.h"
#include "shell/main_frame.h"
#include "shell/painter_output.h"
#include "shell/shell_clock.h"
#include "shell/shell_document.h"
#include "shell/shell_settings.h"
#include "shell/shell_startup.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

// The first element of a real variable of instance `id` (-1 without one).
double RealValue(RuntimeHeader* rt, int32_t id, const char* name) {
  int32_t variable = -1;
  int32_t cells = 0;
  uint64_t* data = nullptr;
  if (FindNameTableId(RuntimeNames(rt), name, -1, &variable) != 0 ||
      GetStoredValue(RuntimeStore(rt), id, 0, variable, &cells, &data) != 0 || data == nullptr ||
      PushSavedValue(RuntimeEngine(rt), data) != 0) {
    return -1;
  }
  int32_t rows = 0, cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  double v = -1;
  if (GetRealMatrix(RuntimeEngine(rt), 0, &rows, &cols, &re, &im) == 0 && rows * cols > 0) {
    v = re[0];
  }
  DropValues(RuntimeEngine(rt), 0, 1);
  return v;
}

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

// The shell never gave the runtime its clock: the idle timer read 0 and
// every tick of the view's 20 ms timer ran the idle handler.
TEST(ShellStartup, TheShellsClockSpacesTheIdleHandlerRuns) {
  EnsureApplication();
  ScriptedDialogs dialogs;
  GuiRuntimeHost host(size_t{8} << 20, size_t{64} << 20, &dialogs);
  ASSERT_NE(host.runtime, nullptr);
  ClockMarks clock;
  InstallShellRuntimeServices({.host = &host, .clock = &clock});
  const std::string text =
      "variable runs = 0\n"
      "figure \"Runs\"\n"
      "draw plot(runs)\n"
      "idle runs = runs + 1\n";
  int32_t id = -1;
  ASSERT_EQ(LoadApplicationText(&host.runtime, {.name = "runs.zv", .sourceName = "runs.zv",
                                .text = text.data(),
                                .length = static_cast<int32_t>(text.size())},
                                &id, nullptr, nullptr),
            0);
  ASSERT_EQ(host.RedrawInstance(id), 0);
  // The view's ticks for half a second: at most one run per 0.1 s (and
  // the first at once), however slow the machine.
  QElapsedTimer elapsed;
  elapsed.start();
  int ticks = 0;
  while (elapsed.elapsed() < 500) {
    (void)host.RunIdleIfNotBusy(id);
    ++ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds = static_cast<double>(elapsed.elapsed()) / 1000;
  const double runs = RealValue(host.runtime, id, "runs");
  EXPECT_GE(runs, 1);
  EXPECT_LE(runs, 1 + static_cast<int>(seconds / 0.1)) << ticks << " ticks";
}

// A frame made again over the same runtime (as the tests do) left the
// runtime calling into the old one: a handler that stored a variable told
// a frame that was gone.
TEST(ShellStartup, AFrameThatGoesLeavesNoCallbacksBehind) {
  EnsureApplication();
  QTemporaryDir dir;
  QSettings store(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
  ScriptedDialogs dialogs;
  GuiRuntimeHost host(size_t{8} << 20, size_t{64} << 20, &dialogs);
  ASSERT_NE(host.runtime, nullptr);
  ShellDocument document(&host, &dialogs);
  auto frame = std::make_unique<MainFrame>(&host, &document, &dialogs, &store);
  InstallShellRuntimeServices({.host = &host, .frame = frame.get()});
  const void* gone = frame.get();
  const RuntimeHostServices& installed = InstalledRuntimeHostServices(host.runtime);
  ASSERT_EQ(installed.variablesChangedData, gone);
  frame.reset();
  EXPECT_NE(installed.variablesChangedData, gone);
  EXPECT_NE(installed.showMessageData, gone);
  EXPECT_NE(installed.windowData, gone);
  // The services without the frame are those of a host without one.
  EXPECT_NE(installed.variablesChanged, nullptr);
  EXPECT_NE(installed.showMessage, nullptr);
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
