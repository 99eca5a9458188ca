// The host object: block growth up to MemMax, the forwarders' defaults
// without a runtime, alerts through the dialog interface, and the
// extension resolver.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/value/error_codes.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "shell/gui_runtime_host.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(GuiRuntimeHost, GrowsByHalfUpToMemMaxThenRefuses) {
  ReservedRuntimeHost host(8 * kMiB, 128 * kMiB);
  ASSERT_NE(host.block, nullptr);
  RuntimeHeader* block = static_cast<RuntimeHeader*>(host.block);
  size_t size = host.blockSize;
  const size_t expected[] = {12582912, 18874368, 28311552, 42467328,
                             63700992, 95551488, 134217728};
  for (size_t want : expected) {
    ASSERT_TRUE(GrowRuntimeBuffer(&block, &size, &host)) << want;
    EXPECT_EQ(size, want);
    EXPECT_EQ(host.blockSize, want);
    EXPECT_EQ(static_cast<void*>(block), host.block);
  }
  EXPECT_FALSE(GrowRuntimeBuffer(&block, &size, &host));
  EXPECT_EQ(size, 128 * kMiB);
}

TEST(GuiRuntimeHost, WithoutARuntimeEveryForwarderGivesItsDefault) {
  EnsureApplication();
  ScriptedDialogs dialogs;
  GuiRuntimeHost host(4096, 4096, &dialogs);  // below the smallest block
  EXPECT_EQ(host.runtime, nullptr);
  EXPECT_EQ(host.createResult, kErrNotEnoughMemForZV);
  EXPECT_EQ(host.OnFigureMouseDown(0, 10, 10, false), kResultNothingDone);
  EXPECT_EQ(host.OnFigureMouseDrag(0, 10, 10, false), kResultNothingDone);
  EXPECT_EQ(host.OnFigureMouseUp(0, false), kResultNothingDone);
  EXPECT_EQ(host.OnFigureMouseOver(0, 10, 10, false), kResultNothingDone);
  EXPECT_EQ(host.OnFigureDoubleClick(0, 10, 10, false), kResultNothingDone);
  EXPECT_EQ(host.OnFigureMouseScroll(0, 10, 10, 0, 1, false), 0);
  EXPECT_EQ(host.OnFigureClick(0, 10, 10), 0);
  EXPECT_EQ(host.GetFigureCursorAt(0, 10, 10, false), 0);
  EXPECT_EQ(host.RedrawInstance(0), kErrNotEnoughMemForZV);
  EXPECT_EQ(host.OnFigureKeyDown(0, 'r'), kErrNotEnoughMemForZV);
  EXPECT_EQ(host.RunIdleIfNotBusy(0), kErrNotEnoughMemForZV);
  EXPECT_EQ(host.LoadApplicationImage(nullptr, nullptr, nullptr), kErrNotEnoughMemForZV);
  EXPECT_EQ(host.GetCurrentSubplot(0), -1);
  EXPECT_EQ(host.GetMouseActionMode(), 1);
  EXPECT_FALSE(host.InstanceNeedsRedraw(0));
  EXPECT_FALSE(host.IsApplicationLoaded(0));
  EXPECT_FALSE(host.CanUndoInstance(0));
  EXPECT_EQ(host.GetRuntimeErrorMessage(12), "");
  double w = 0, h = 0;
  EXPECT_FALSE(host.GetInstanceWindowSize(0, &w, &h));
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  double x0, x1, y0, y1;
  host.GetCurrentSubplotLimits(0, &x0, &x1, &y0, &y1);
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(x1, 100);
  EXPECT_EQ(y1, 100);
  std::string title = "kept";
  EXPECT_EQ(host.GetInstanceTitleText(0, &title), kErrNotEnoughMemForZV);
  EXPECT_EQ(title, "kept");
  host.RunResizeHandler(0, 0, 10, 0, 10);  // nothing happens
  host.DrawInstanceFigures(0);
}

TEST(GuiRuntimeHost, AlertsAndBusyStateGoThroughTheShell) {
  EnsureApplication();
  ScriptedDialogs dialogs;
  GuiRuntimeHost host(kDefaultMemMin, kDefaultMemMax, &dialogs);
  ASSERT_NE(host.runtime, nullptr);
  const char prompt[] = "Careful";
  DialogRequest request{"T", 1, prompt, 7, nullptr, 0, nullptr, 0, 1};
  EXPECT_EQ(host.runtime->host.dialog(&request, host.runtime->host.dialogData), 1);
  ASSERT_EQ(dialogs.log.size(), 1u);
  EXPECT_EQ(dialogs.log[0], "alert Careful");
  QString status = "x";
  host.statusSink = [&status](const QString& text) { status = text; };
  host.runtime->host.busyNotify(1, 0, host.runtime->host.busyNotifyData);
  EXPECT_EQ(status, "Running");
  host.runtime->host.busyNotify(0, 0, host.runtime->host.busyNotifyData);
  EXPECT_EQ(status, "");
}

TEST(GuiRuntimeHost, MissingExtensionsAreRecordedAndRefused) {
  EnsureApplication();
  GuiRuntimeHost host(kDefaultMemMin, kDefaultMemMax, nullptr);
  host.extensionSearch.folders = {QEL_TEST_EXT_DIR};
  EXPECT_EQ(GuiRuntimeHost::LoadRequiredExtension(host.runtime, "serialport", 10, &host), kInit);
  EXPECT_EQ(GuiRuntimeHost::LoadRequiredExtension(host.runtime, "legacy", 6, &host), 0);
  ASSERT_EQ(host.MissingExtensions().size(), 1u);
  EXPECT_EQ(host.MissingExtensions()[0], "serialport");
  host.ResetForRetry();
  EXPECT_TRUE(host.MissingExtensions().empty());
  EXPECT_EQ(host.maxBlockSize, kDefaultMemMax);
}

}  // namespace
}  // namespace qel::testing
