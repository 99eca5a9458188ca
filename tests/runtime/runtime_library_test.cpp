// The master library table: the runtime's run keeps its positions and every
// record carries its built-in; the window built-ins arrive with the host's
// first window callbacks.
#include "plot/runtime_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/value/library_registry.h"
#include "engine/value/library_table_builder.h"
#include "plot/scales_ticks.h"
#include "plot/subplot_builtins.h"
#include "runtime/runtime_errors.h"
#include "tests/runtime/runtime_test_host.h"
#include "tests/support/library_walk.h"

namespace qel {
namespace {

// Every record of the run in order, one name per position. Saved images
// call library functions by position: this list must never change.
constexpr const char* kPinnedRun[] = {
    "!Zentrova", "+errmsgtable", "movezero", "scale", "altscale", "label", "title", "ticks",
    "plotoption", "scalefactor", "legend", "plot", "plotset", "area", "fplot", "polar", "line",
    "circle", "activeregion", "image", "pcolor", "colormap", "contour", "bar", "barh", "quiver",
    "text", "fontset", "math", "plot3", "line3", "plotpoly", "mesh", "surf", "contour3",
    "sensor3", "lightangle", "material", "camdolly", "camorbit", "campan", "campos", "camproj",
    "camroll", "camtarget", "camup", "camva", "camzoom", "daspect", "bodemag", "bodephase",
    "dbodemag", "dbodephase", "dimpulse", "dinitial", "dlsim", "dnichols", "dnyquist", "dsigma",
    "dstep", "erlocus", "hgrid", "hstep", "impulse", "initial", "lsim", "ngrid", "nichols",
    "nyquist", "plotroots", "responseset", "rlocus", "sgrid", "sigma", "step", "zgrid",
    "subplot", "slider", "button", "pushbutton", "popupmenu", "textfield", "settabs",
    "vertcontrols", "plot3", "line3", "plotpoly", "mesh", "surf", "contour3", "sensor3",
    "lightangle", "material", "camdolly", "camorbit", "campan", "campos", "camproj", "camroll",
    "camtarget", "camup", "camva", "camzoom", "daspect", "c2dm", "d2cm", "ss2tf", "tf2ss",
    "zp2ss", "margin", "dmargin", "!Zentrova", "subplots", "subplotprops", "subplotpos",
    "subplotsize", "subplotspring", "subplotparam", "zvtitle", "zvversion", "zvhelp",
    "zvwindowsize", "cancel", "clf", "redraw", "idlestate", "zvcurrentlanguage", "zvcall",
    "zvcurrentinstance", "zvinstances", "zvinstancetitle", "zvguicmd", "firstrun", "_id", "_nb",
    "_ix", "_m", "_z", "_x", "_y", "_theta", "_rho", "_z0", "_x0", "_y0", "_theta0", "_rho0",
    "_p0", "_z1", "_x1", "_y1", "_theta1", "_rho1", "_p1", "_kx", "_ky", "_kz", "_dx", "_dy",
    "_dz", "_q", "_param", "_event", "_key", "_fd", "_width", "_height", "_xdata", "_xdatatype",
    "_cursor", "_msg", "_idletime", "_idleprop", "_auto", "+genericFun", "efopen", "+write",
    "+read", "+fclose", "+iocontrol", "@ZVdlg", "dialog", "dialogset",
};
static_assert(std::size(kPinnedRun) == kRuntimeRunRecords);

TEST(RuntimeLibraryTest, RunPositionsArePinned) {
  const LibraryFunctionRecord* table = RuntimeMasterTable();
  int32_t start = RuntimeRunStart();
  ASSERT_EQ(start, 206);
  EXPECT_STREQ(table[start - 1].name[0] == '+' ? "+" : table[start - 1].name, "+");
  for (int32_t i = 0; i < kRuntimeRunRecords; ++i) {
    EXPECT_STREQ(table[start + i].name, kPinnedRun[i]) << "position " << start + i;
  }
  // The "!QEL" built-ins that the places in front cannot hold follow.
  EXPECT_STREQ(table[start + kRuntimeRunRecords].name, "!QEL");
  // Counts as registered.
  const LibraryFunctionRecord& plot = table[start + 11];
  EXPECT_EQ(plot.narginMin, 1);
  EXPECT_EQ(plot.narginMax, 65);
  const LibraryFunctionRecord& zvcall = table[start + 127];
  EXPECT_STREQ(zvcall.name, "zvcall");
  EXPECT_EQ(zvcall.nargoutMax, 64);
  const LibraryFunctionRecord& generic = table[start + 174];
  EXPECT_STREQ(generic.name, "+genericFun");
  EXPECT_EQ(generic.narginMin + generic.narginMax + generic.nargoutMin + generic.nargoutMax, 4);
  EXPECT_EQ(table[start + 176].narginMin, 1);  // "+write" ends lines with LF
  // Both daspect records share their counts.
  EXPECT_EQ(std::memcmp(&table[start + 48].narginMin, &table[start + 103].narginMin, 4), 0);
}

TEST(RuntimeLibraryTest, RegisteredWithTheRuntime) {
  testing::TestRuntimeHost host(1048576);
  ASSERT_EQ(host.Create(), 0);
  EngineContext* ctx = host.ctx();
  int32_t index = -1;
  // The test host's stream table lies in front: one record and no more.
  const LibraryFunctionRecord* subplot =
      FindLibraryFunctionRecord(ctx, "subplot", nullptr, 0, &index);
  ASSERT_NE(subplot, nullptr);
  EXPECT_EQ(index, 1 + RuntimeRunStart() + 76);
  // Built: outside a drawing it refuses the context.
  EXPECT_EQ(subplot->function(ctx, 1, 0, RecordSelector(ctx, subplot)), 400);
  // Lookup by name finds the first daspect.
  const LibraryFunctionRecord* daspect =
      FindLibraryFunctionRecord(ctx, "daspect", nullptr, 0, &index);
  EXPECT_EQ(index, 1 + RuntimeRunStart() + 48);
  EXPECT_EQ(daspect->function, &DaspectBuiltin);
  EXPECT_EQ(subplot->function, &SubplotBuiltin);
}

// The shell installs its window command without a create-window callback;
// the window built-ins must exist all the same.
TEST(RuntimeLibraryTest, WindowBuiltinsArriveOnceWhateverTheCallbacks) {
  testing::TestRuntimeHost host(1048576);
  ASSERT_EQ(host.Create(), 0);
  EngineContext* ctx = host.ctx();
  EXPECT_EQ(FindLibraryFunctionRecord(ctx, "figure", nullptr, 0, nullptr), nullptr);
  ASSERT_EQ(AddWindowBuiltins(host.rt()), 0);
  const int32_t records = CountLibraryRecords(ctx);
  for (const char* name : {"figure", "drawnow", "currentfigure", "figuretitle"}) {
    EXPECT_NE(FindLibraryFunctionRecord(ctx, name, nullptr, 0, nullptr), nullptr) << name;
  }
  // Later calls, with or without a create-window callback, register nothing.
  auto create = [](RuntimeHeader*, int32_t, uint32_t*, void*) { return 1; };
  auto command = [](RuntimeHeader*, int32_t, char, const char*, int32_t*, int32_t*, uint32_t,
                    void*) { return 0; };
  for (const auto& [createWindow, windowCommand] :
       {std::pair<CreateWindowCallback, WindowCommandCallback>{nullptr, command},
        {create, command},
        {create, nullptr}}) {
    RuntimeHostServices services = InstalledRuntimeHostServices(host.rt());
    services.createWindow = createWindow;
    services.windowCommand = windowCommand;
    InstallRuntimeHostServices(host.rt(), services);
    ASSERT_EQ(AddWindowBuiltins(host.rt()), 0);
  }
  EXPECT_EQ(CountLibraryRecords(ctx), records);
}

// The runtime as `qel --zv` and the packer create it: every built-in of its
// tables runs, the seven conversions and margins among them.
TEST(RuntimeLibraryTest, EveryRegisteredBuiltinIsBound) {
  testing::TestRuntimeHost host(1048576);
  ASSERT_EQ(host.Create(), 0);
  ASSERT_EQ(AddWindowBuiltins(host.rt()), 0);
  EXPECT_EQ(test::UnboundBuiltins(host.ctx(), {}), "");
}

// The walk names a record whose function is the stub or missing, and
// passes over a stub the host declares.
TEST(RuntimeLibraryTest, WalkFindsUnboundBuiltins) {
  testing::TestRuntimeHost host(1048576);
  ASSERT_EQ(host.Create(), 0);
  static const LibraryFunctionRecord table[] = {
      FunctionRecordOf("stubbed", &NotSupportedBuiltin, 0, 0, 0, 0),
      FunctionRecordOf("unbound", nullptr, 0, 0, 0, 0),
      FunctionRecordOf("+hook", nullptr, 0, 0, 0, 0),
      LibraryFunctionRecord{},
  };
  ASSERT_EQ(RegisterLibraryTable(host.ctx(), table, false), 0);
  const int32_t last = CountLibraryRecords(host.ctx()) - 1;
  EXPECT_EQ(test::UnboundBuiltins(host.ctx(), {}),
            "stubbed@" + std::to_string(last - 2) + " unbound@" + std::to_string(last - 1));
  const test::UnsupportedName declared[] = {{"stubbed", "declared unsupported"},
                                            {"unbound", "a missing function is never declared"}};
  EXPECT_EQ(test::UnboundBuiltins(host.ctx(), declared), "unbound@" + std::to_string(last - 1));
}

TEST(RuntimeLibraryTest, WindowTable) {
  const LibraryFunctionRecord* table = WindowBuiltinTable();
  const char* names[] = {"!Zentrova", "figure", "drawnow", "currentfigure", "figuretitle", ""};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(table[i].name, names[i]);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

TEST(RuntimeLibraryTest, CopiedMasterTableWorksAlike) {
  testing::TestRuntimeHost host(1048576);
  host.libraryCopy = true;
  ASSERT_EQ(host.Create(), 0);
  int32_t index = -1;
  const LibraryFunctionRecord* r =
      FindLibraryFunctionRecord(host.ctx(), "dialogset", nullptr, 0, &index);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, RuntimeMasterTable() + RuntimeRunStart() + 182);  // the copy
  EXPECT_EQ(index, 1 + RuntimeRunStart() + 182);
}

}  // namespace
}  // namespace qel
