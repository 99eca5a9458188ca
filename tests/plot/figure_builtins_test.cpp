// Figure windows through the host's callbacks, the instance's texts, idle
// state and language, cancel inside handlers, and movezero.
#include "plot/figure_builtins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "runtime/app_records.h"
#include "runtime/handler_call.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/runtime_errors.h"
#include "runtime/value_store.h"
#include "runtime/zv_loading.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

// The host's window side: every call recorded as a line.
struct WindowHost {
  std::vector<std::string> calls;
  int createAnswer = 1;
  int32_t width = 640, height = 480;
};
int CreateWindow(RuntimeHeader*, int32_t instance, uint32_t* view, void* data) {
  auto* host = static_cast<WindowHost*>(data);
  host->calls.push_back("create " + std::to_string(instance));
  *view = static_cast<uint32_t>(100 + instance);
  return host->createAnswer;
}
int WindowCommand(RuntimeHeader*, int32_t instance, char letter, const char* text, int32_t* a,
                  int32_t* b, uint32_t view, void* data) {
  auto* host = static_cast<WindowHost*>(data);
  std::string call = std::string(1, letter) + " " + std::to_string(instance) + " view " +
                     std::to_string(view);
  if (letter == 'S') call += " " + std::to_string(*a) + "x" + std::to_string(*b);
  if (letter == 't') call += " " + std::string(text);
  if (letter == 's') {
    *a = host->width;
    *b = host->height;
  }
  host->calls.push_back(call);
  return 1;
}

class FigureBuiltinsTest : public PlotFixture {
 protected:
  // Loads an application into instance 0; the command line then runs in it.
  void LoadApplication(const std::string& text) {
    text_ = text;
    int32_t id = 0;
    ASSERT_EQ(LoadApplicationText(&host_.runtime, {.name = "app.zv", .sourceName = "app.zv",
                                  .text = text_.data(),
                                  .length = static_cast<int32_t>(text_.size())}, &id, nullptr,
                                  nullptr),
              0)
        << host_.err;
    InitLibraryCallContext(&rt()->libraryCallContext, 0, rt(), 1);
  }
  void ExpectTrue(const std::string& condition) {
    EXPECT_EQ(Output("disp(" + condition + ")"), "true\n") << condition << host_.err;
  }
  void InstallWindows() {
    RuntimeHostServices services = InstalledRuntimeHostServices(rt());
    services.createWindow = &CreateWindow;
    services.windowCommand = &WindowCommand;
    services.windowData = &windows_;
    InstallRuntimeHostServices(rt(), services);
    ASSERT_EQ(AddWindowBuiltins(rt()), 0);
    // Command-line context: no list open for drawing.
    rt()->drawing.instance = -1;
    InitLibraryCallContext(&rt()->libraryCallContext, 0, rt(), 1);
  }

  WindowHost windows_;
  std::string text_;
};

TEST_F(FigureBuiltinsTest, MovezeroMovesOneZeroKeepingTheDegree) {
  const char* conditions[] = {
      "isequal(movezero([1 -3 2], 1, 0), [1 -2 0])",
      "isequal(movezero([1; -3; 2], 2, 3), [1; -4; 3])",
      // A real zero becomes a pair with its nearest real neighbour.
      "norm(movezero([1 -3 2], 1, 1+1i) - [1 -2 2]) < 1e-12",
      "isequal(movezero([1 2 5], -1+2i, -1+3i), [1 2 10])",
      // A pair moved across the axis becomes two real zeros.
      "isequal(movezero([1 2 5], -1+2i, -1-3i), [1 2 1])",
      // No second real zero: the zero moves along the axis.
      "isequal(movezero([1 -1], 1, 2i), [1 0])",
      "isempty(movezero([], 1, 2))",
      // A complex p whose imaginary part is negligible is taken as real.
      "isequal(movezero([1 -3+1e-12i 2], 1, 0), [1 -2 0])",
  };
  for (const char* c : conditions) ExpectTrue(c);
  EXPECT_EQ(Output("[p, z] = movezero([1 2 5], -1+2i, -1-3i); disp(isequal(z, -1))"), "true\n");
  EXPECT_EQ(Output("[p, z] = movezero([1 -3 2], 1, 1+1i); disp(abs(z - (1+1i)) < 1e-12)"),
            "true\n");
  EXPECT_EQ(Output("[p, z] = movezero([], 1, 2); disp(isempty(p) && isempty(z))"), "true\n");
  EXPECT_EQ(Output("[p, z] = movezero([1 -3 2], 1, 0); disp(isequal(imag(p), [0 0 0]) && isequal(z, 0))"),
            "true\n");
}

// movezero with too few coefficients for the move is refused instead of
// reading before the array.
TEST_F(FigureBuiltinsTest, MovezeroTooFewCoefficientsIsBadArg) {
  struct Case {
    const char* line;
    int rc;
  };
  const Case cases[] = {
      {"movezero(5, 1, 2);", kBadArg},
      {"movezero(5, 1, 1+1i);", kBadArg},
      {"movezero([1 2], 1+1i, 0);", kBadArg},
      {"movezero([1 2], [1 2], 0);", kBadArg},
      {"movezero([1 2], 1, []);", kBadArg},
      {"movezero([1 2; 3 4], 1, 0);", kNonVector},
      {"movezero([1 2+1i], 1, 0);", kWrongType},
      {"movezero('ab', 1, 0);", kWrongType},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.rc) << c.line;
}

TEST_F(FigureBuiltinsTest, FigureWindowsThroughTheHost) {
  InstallWindows();
  ExpectTrue("isequal(currentfigure, 0)");
  ExpectTrue("isequal(figure, 1)");
  EXPECT_EQ(windows_.calls, (std::vector<std::string>{"create 1"}));
  EXPECT_EQ(rt()->currentInstance, 1);
  EXPECT_EQ(FindInstance(rt(), 1)->windowCreated, 1);
  EXPECT_EQ(FindInstance(rt(), 1)->view, 101u);
  // The new figure's list is open for the command line's plot commands.
  EXPECT_EQ(rt()->drawing.instance, 1);
  EXPECT_EQ(rt()->drawing.subplot, 0);
  EXPECT_EQ(rt()->libraryCallContext.instance, 1);
  windows_.calls.clear();
  EXPECT_EQ(Output("figure(0); drawnow; drawnow(1); figuretitle('Plots')"), "");
  EXPECT_EQ(windows_.calls, (std::vector<std::string>{"f 0 view 0", "u 0 view 0",
                                                     "u 1 view 101", "t 0 view 0 Plots"}));
  ExpectTrue("isequal(currentfigure(1), 1) && isequal(currentfigure, 1)");
  EXPECT_EQ(Run("figure(99)"), kErrInvalidFigureId);
  EXPECT_EQ(Run("currentfigure(99)"), kErrInvalidFigureId);
  EXPECT_EQ(Run("drawnow(99)"), kErrInvalidFigureId);
  EXPECT_EQ(Run("drawnow({1})"), kWrongTypeRetry);
  EXPECT_EQ(Run("figuretitle(struct())"), kWrongTypeRetry);
}

TEST_F(FigureBuiltinsTest, RefusingHostLeavesNoInstance) {
  InstallWindows();
  windows_.createAnswer = 0;
  EXPECT_EQ(Run("figure"), kErrCannotCreateFigure);
  EXPECT_EQ(GetInstanceCount(rt()), 1);
  EXPECT_EQ(rt()->currentInstance, 0);
}

// figure while a display list is being drawn would commit that list and
// break the drawing loop: refused there, allowed in init and menu handlers.
TEST_F(FigureBuiltinsTest, FigureIsRefusedOnlyWhileAListIsDrawn) {
  InstallWindows();
  LoadApplication("x = 1;\nfigure;\nplot(1, 1);\n");
  EXPECT_EQ(RedrawInstance(&host_.runtime, 0), kBadContext);
  EXPECT_EQ(GetInstanceCount(rt()), 1);
  LoadApplication("variable f\ninit f = figure\nfigure \"p\"\ndraw g(f)\n"
                  "functions {@\nfunction g(f)\n  figure;\n@}\n");
  EXPECT_EQ(RunInitHandlers(&host_.runtime, 0), 0) << host_.err;
  EXPECT_EQ(GetInstanceCount(rt()), 2);
  host_.err.clear();
  EXPECT_EQ(RedrawInstance(&host_.runtime, 0), kBadContext);
  EXPECT_EQ(GetInstanceCount(rt()), 2);
  // A menu handler after all that may open one again.
  LoadApplication("variable f\nmenu \"New\" f = figure\n");
  int32_t menu = -1;
  ASSERT_EQ(NextRecordOfKind(rt(), 0, &menu, Kind(AppRecordKind::kMenu)), 0);
  HandlerCall call;
  call.instance = 0;
  call.descriptor = menu + kRecordStringAt + RecordStringWords(3);
  call.kind = Kind(AppRecordKind::kMenu);
  EXPECT_EQ(CallHandler(&host_.runtime, call), 0) << host_.err;
  EXPECT_EQ(GetInstanceCount(rt()), 2);
}

TEST_F(FigureBuiltinsTest, WindowSizeThroughTheHost) {
  InstallWindows();
  ExpectTrue("isequal(zvwindowsize, [640 480])");
  ASSERT_EQ(SetInstanceKeepSize(rt(), 0, true), 0);
  EXPECT_EQ(Output("zvwindowsize([400 300]); zvwindowsize([400 300]); zvwindowsize([])"), "");
  EXPECT_EQ(windows_.calls.back(), "S 0 view 0 400x300");
  EXPECT_EQ(std::count(windows_.calls.begin(), windows_.calls.end(), "S 0 view 0 400x300"), 1);
  EXPECT_EQ(Run("zvwindowsize([1 2 3])"), kBadSize);
  EXPECT_EQ(Run("zvwindowsize({1, 2})"), kWrongTypeRetry);
  EXPECT_EQ(Run("zvwindowsize([1e10 2])"), 103);
}

TEST_F(FigureBuiltinsTest, StandardTextsIdleStateAndLanguage) {
  LoadApplication("title \"Declared\"\nbeginlanguage \"Deutsch;de\"\nendlanguage\n"
                  "variable v = 1");
  ASSERT_EQ(RunInitHandlers(&host_.runtime, 0), 0) << host_.err;
  InitLibraryCallContext(&rt()->libraryCallContext, 0, rt(), 1);
  EXPECT_EQ(Output("disp(zvtitle)"), "Declared\n");
  EXPECT_EQ(Output("zvtitle('Stored'); disp(zvtitle)"), "Stored\n");
  // A number stores the empty matrix: the declaration's text again.
  EXPECT_EQ(Output("zvtitle(5); disp(zvtitle)"), "Declared\n");
  EXPECT_EQ(Run("zvversion"), kErrUndefElement);
  EXPECT_EQ(Output("zvhelp('h'); disp(zvhelp)"), "h\n");
  EXPECT_EQ(Output("disp(idlestate)"), "true\n");
  EXPECT_EQ(Output("disp(idlestate(false)); disp(idlestate)"), "false\nfalse\n");
  EXPECT_EQ(FindInstance(rt(), 0)->idleEnabled, 0);
  EXPECT_EQ(Output("[n, a] = zvcurrentlanguage; disp(n); disp(a)"), "Deutsch\nde\n");
  LoadApplication("variable v = 1");
  EXPECT_EQ(Output("disp(isempty(zvcurrentlanguage))"), "true\n");
  // Without an instance these need one.
  InitLibraryCallContext(&rt()->libraryCallContext, 42, rt(), 1);
  for (const char* line : {"zvtitle", "zvwindowsize", "idlestate", "zvcurrentlanguage"}) {
    EXPECT_EQ(Run(line), kBadContext) << line;
  }
}

TEST_F(FigureBuiltinsTest, CancelInAHandler) {
  LoadApplication("variable a = 1\ninit a = quiet(a)\n"
                  "functions {@\nfunction a = quiet(a)\n  cancel(false);\n  a = 5;\n@}\n");
  EXPECT_EQ(RunInitHandlers(&host_.runtime, 0), 0) << host_.err;
  // The handler stopped quietly: its output was not stored.
  EXPECT_EQ(host_.err, "");
  LoadApplication("variable a = 1\ninit a = loud(a)\n"
                  "functions {@\nfunction a = loud(a)\n  cancel;\n  a = 5;\n@}\n");
  EXPECT_EQ(RunInitHandlers(&host_.runtime, 0), kCancel);
  EXPECT_EQ(Run("cancel(true)"), kCancel);
}

}  // namespace
}  // namespace qel::testing
