// The host object: block growth up to MemMax, the forwarders' defaults
// without a runtime, alerts through the dialog interface, and the
// extension resolver.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cpuid.h>

#include <cstdint>
#include <cstring>

#include "engine/value/error_codes.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "shell/gui_runtime_host.h"
#include "shell/shell_startup.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

// Drives the host object directly, with no window shown: its memory block, the handle given to
// application code, its answers when no runtime could be made, and the callbacks the runtime makes
// into the shell. Each test builds its own host, so block sizes, the dialog log and the list of
// missing extensions start afresh. Callbacks are called through the runtime's own function
// pointers with the data stored beside them, which checks the wiring along with the result.
constexpr size_t kMiB = size_t{1} << 20;

// The block's range is reserved up to MemMax: it grows where it is, its
// bytes kept.
TEST(GuiRuntimeHost, GrowsInPlaceByHalfUpToMemMaxThenRefuses) {
  ReservedRuntimeHost host(8 * kMiB, 128 * kMiB);
  ASSERT_NE(host.block, nullptr);
  void* const start = host.block;
  RuntimeHeader* block = static_cast<RuntimeHeader*>(host.block);
  // GrowRuntimeBuffer updates this pointer and size through their addresses, and the loop checks
  // that they stay in step with the host's own fields.
  size_t size = host.blockSize;
  // Each size is one and a half times the last: 8388608 gives 12582912, and so on to 95551488. The
  // next would be 143327232, beyond 128 MiB, so the last step stops at 134217728.
  const size_t expected[] = {12582912, 18874368, 28311552, 42467328,
                             63700992, 95551488, 134217728};
  for (size_t want : expected) {
    const size_t before = host.blockSize;
    // Marks on the first and last byte of the old block show whether its whole span survives the
    // growth.
    static_cast<uint8_t*>(host.block)[0] = 0x5A;
    static_cast<uint8_t*>(host.block)[before - 1] = 0xA5;
    ASSERT_TRUE(GrowRuntimeBuffer(&block, &size, &host)) << want;
    EXPECT_EQ(size, want);
    EXPECT_EQ(host.blockSize, want);
    EXPECT_EQ(static_cast<void*>(block), host.block);
    EXPECT_EQ(host.block, start);
    EXPECT_EQ(static_cast<uint8_t*>(host.block)[0], 0x5A);
    EXPECT_EQ(static_cast<uint8_t*>(host.block)[before - 1], 0xA5);
    static_cast<uint8_t*>(host.block)[want - 1] = 1;  // the new end is usable
  }
  // At the maximum a further request fails and leaves the size as it was.
  EXPECT_FALSE(GrowRuntimeBuffer(&block, &size, &host));
  EXPECT_EQ(size, 128 * kMiB);
}

// Whether the upper halves of the vector registers are in use, where the
// processor tells (XGETBV 1); -1 where it does not.
int VectorUpperStateInUse() {
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // CPUID leaf 0xD has to exist before it is asked about, and xgetbv faults where the system has
  // not enabled the extended state, so both are ruled out first.
  if (__get_cpuid_max(0, nullptr) < 0xD || !__builtin_cpu_supports("avx")) return -1;
  __cpuid_count(0xD, 1, eax, ebx, ecx, edx);
  if ((eax & 4) == 0) return -1;  // no XGETBV 1
  unsigned low = 0, high = 0;
  // With 1 in ecx the instruction reports the state components that are both enabled and in use,
  // not merely the enabled ones. Bit 2 is the upper halves of the YMM registers.
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
  return (low >> 2) & 1;  // the AVX state component
#else
  return -1;
#endif
}

// Qt's drawing leaves the vector registers' upper halves in use, which
// makes every mathematics call of the engine's code pay a state switch:
// the handle that application code runs with is handed out with them
// cleared.
TEST(GuiRuntimeHost, CodeHandleClearsTheVectorStateQtDrawingLeaves) {
  EnsureApplication();
  GuiRuntimeHost host(8 * kMiB, 64 * kMiB, nullptr);
  ASSERT_NE(host.runtime, nullptr);
  QImage image(200, 100, QImage::Format_RGB32);
  {
    QPainter painter(&image);
    painter.fillRect(0, 0, 200, 100, Qt::white);
    painter.drawLine(0, 0, 199, 99);
  }
  // Both 0 and -1 skip the test: without a dirty state to begin with, a clean one afterwards would
  // prove nothing about CodeHandle.
  if (VectorUpperStateInUse() != 1) GTEST_SKIP() << "drawing left the vector state clean here";
  RuntimeHeader** handle = host.CodeHandle();
  // Read straight after the call, since other code run in between could change the register state
  // itself.
  EXPECT_EQ(VectorUpperStateInUse(), 0);
  // The handle is the address of the host's runtime pointer, not a copy of it, so a holder sees a
  // later change of that pointer.
  EXPECT_EQ(handle, &host.runtime);
}

TEST(GuiRuntimeHost, WithoutARuntimeEveryForwarderGivesItsDefault) {
  EnsureApplication();
  ScriptedDialogs dialogs;
  GuiRuntimeHost host(4096, 4096, &dialogs);  // below the smallest block
  EXPECT_EQ(host.runtime, nullptr);
  EXPECT_EQ(host.createResult, kErrNotEnoughMemForZV);
  // Mouse events answer that nothing was done, while calls that would have to run or load
  // something return the creation error.
  EXPECT_EQ(host.OnFigureMouseDown(0, 10, 10, false), kResultNothingDone);
  EXPECT_EQ(host.OnFigureMouseDrag(0, 10, 10, false), kResultNothingDone);
  EXPECT_EQ(host.OnFigureMouseUp(0, false), kResultNothingDone);
  EXPECT_EQ(host.OnFigureMouseOver(0, 10, 10, false), kResultNothingDone);
  EXPECT_EQ(host.OnFigureDoubleClick(0, 10, 10, false), kResultNothingDone);
  EXPECT_EQ(host.OnFigureMouseScroll(0, 10, 10, 0, 1, false), 0);
  EXPECT_EQ(host.OnFigureClick(0, 10, 10), 0);
  EXPECT_EQ(host.GetFigureCursorAt(0, 10, 10, false), 0);
  EXPECT_EQ(host.RedrawInstance(0), kErrNotEnoughMemForZV);
  EXPECT_EQ(host.RedrawInstanceForLayout(0), kErrNotEnoughMemForZV);
  EXPECT_EQ(host.OnFigureKeyDown(0, 'r'), kErrNotEnoughMemForZV);
  EXPECT_EQ(host.RunIdleIfNotBusy(0), kErrNotEnoughMemForZV);
  EXPECT_EQ(host.LoadApplicationImage(nullptr, nullptr, nullptr), kErrNotEnoughMemForZV);
  EXPECT_EQ(host.GetCurrentSubplot(0), -1);
  EXPECT_EQ(host.GetMouseActionMode(), 1);
  EXPECT_FALSE(host.InstanceNeedsRedraw(0));
  EXPECT_FALSE(host.IsApplicationLoaded(0));
  EXPECT_FALSE(host.CanUndoInstance(0));
  EXPECT_EQ(host.GetRuntimeErrorMessage(12), "");
  // Starting from 0 shows that the call writes 1 by 1 even though it returns false.
  double w = 0, h = 0;
  EXPECT_FALSE(host.GetInstanceWindowSize(0, &w, &h));
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  double x0, x1, y0, y1;
  host.GetCurrentSubplotLimits(0, &x0, &x1, &y0, &y1);
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(x1, 100);
  EXPECT_EQ(y1, 100);
  // Unlike the window size, the title is left untouched on failure, so a caller must look at the
  // result before using it.
  std::string title = "kept";
  EXPECT_EQ(host.GetInstanceTitleText(0, &title), kErrNotEnoughMemForZV);
  EXPECT_EQ(title, "kept");
  host.RunResizeHandler(0, 0, 10, 0, 10);  // nothing happens
  // Nothing is compared for these last two calls; returning without a runtime to work on is the
  // whole check.
  host.DrawInstanceFigures(0);
}

TEST(GuiRuntimeHost, AlertsAndBusyStateGoThroughTheShell) {
  EnsureApplication();
  ScriptedDialogs dialogs;
  GuiRuntimeHost host(kDefaultMemMin, kDefaultMemMax, &dialogs);
  ASSERT_NE(host.runtime, nullptr);
  InstallShellRuntimeServices({.host = &host});
  const char prompt[] = "Careful";
  DialogRequest request{"T", 1, prompt, 7, nullptr, 0, nullptr, 0, 1, 0};
  // The request counts its prompt's length separately, 7 for "Careful". The scripted dialogs log
  // the prompt but not the title "T".
  EXPECT_EQ(host.runtime->host.dialog(&request, host.runtime->host.dialogData), 1);
  ASSERT_EQ(dialogs.log.size(), 1u);
  EXPECT_EQ(dialogs.log[0], "alert Careful");
  QString status = "x";
  host.statusSink = [&status](const QString& text) { status = text; };
  // A first argument of 1 puts "Running" in the status, and 0 empties it again.
  host.runtime->host.busyNotify(1, 0, host.runtime->host.busyNotifyData);
  EXPECT_EQ(status, "Running");
  host.runtime->host.busyNotify(0, 0, host.runtime->host.busyNotifyData);
  EXPECT_EQ(status, "");
}

TEST(GuiRuntimeHost, MissingExtensionsAreRecordedAndRefused) {
  EnsureApplication();
  GuiRuntimeHost host(kDefaultMemMin, kDefaultMemMax, nullptr);
  host.extensionSearch.folders = {QEL_TEST_EXT_DIR};
  // The resolver is static and reaches its host through the last argument. Names come with their
  // lengths, 10 and 6 here.
  EXPECT_EQ(GuiRuntimeHost::LoadRequiredExtension(host.runtime, "serialport", 10, &host), kInit);
  EXPECT_EQ(GuiRuntimeHost::LoadRequiredExtension(host.runtime, "legacy", 6, &host), 0);
  // Only the refused name is listed; the request that returned 0 leaves no entry.
  ASSERT_EQ(host.MissingExtensions().size(), 1u);
  EXPECT_EQ(host.MissingExtensions()[0], "serialport");
  // A retry begins with an empty list but keeps the memory limit the host was made with.
  host.ResetForRetry();
  EXPECT_TRUE(host.MissingExtensions().empty());
  EXPECT_EQ(host.maxBlockSize, kDefaultMemMax);
}

}  // namespace
}  // namespace qel::testing
