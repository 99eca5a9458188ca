// The instance and subplot built-ins on applications loaded from ZV text:
// code of one instance calls a public handler of another, and the layout
// text names the figures of the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/compiler/command_line.h"
#include "engine/interp/interpreter.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "plot/plot_frame.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instance_builtins.h"
#include "runtime/subplot_layout.h"
#include "runtime/zv_loading.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel::testing {
namespace {

constexpr char kCounter[] =
    "title \"Counter\"\n"
    "variable n = 1\n"
    "functions {@\n"
    "function n = bump(n, k)\n"
    "  n = n + k;\n"
    "@}\n"
    "publichandler \"bump\" n = bump(n, 5)\n";

constexpr char kFigures[] =
    "title \"Figures\"\n"
    "functions {@\n"
    "function drawIt\n"
    "  plot([1 2], [3 4]);\n"
    "@}\n"
    "figure \"first\"\n"
    "draw drawIt\n"
    "figure \"second\"\n"
    "draw drawIt\n";

class ZvBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Create(), 0); }
  RuntimeHeader* rt() { return host_.rt(); }
  int32_t Load(const char* text, const char* name) {
    int32_t id = -1;
    bool made = false;
    EXPECT_EQ(LoadApplicationText(&host_.runtime, {.name = name, .sourceName = name, .text = text,
                                  .length = static_cast<int32_t>(std::strlen(text)),
                                  .keepText = false}, &id, &made, nullptr),
              0)
        << host_.err;
    EXPECT_EQ(RedrawInstance(&host_.runtime, id), 0) << host_.err;
    return id;
  }
  // A command line run in the instance's context; its result code.
  int Run(int32_t instance, const std::string& text) {
    InitLibraryCallContext(&rt()->libraryCallContext, instance, rt(), 1);
    EngineContext* c = RuntimeEngine(rt());
    host_.out.clear();
    int rc = PrepareCommandLine(c, text.c_str(), static_cast<int32_t>(text.size()), false);
    while (rc == 500) rc = RunBytecode(c, false);
    if (rc != 0) {
      UnwindFrames(c, -1);
      UnwindFrames(c, 0);
    }
    return rc;
  }
  std::string Output(int32_t instance, const std::string& text) {
    EXPECT_EQ(Run(instance, text), 0) << text << "\n" << host_.err;
    return host_.out;
  }
  TestRuntimeHost host_{4 << 20};
};

TEST_F(ZvBuiltinsTest, OneInstanceCallsAnother) {
  int32_t counter = Load(kCounter, "counter.zv");
  int32_t figures = Load(kFigures, "figures.zv");
  ASSERT_NE(counter, figures);
  const std::string id = std::to_string(counter);
  // The loader compiles the call text: it reads the called instance's n.
  EXPECT_EQ(Output(figures, "zvcall(" + id + ", 'bump'); disp(zvcurrentinstance == " +
                                std::to_string(figures) + ")"),
            "true\n");
  EXPECT_EQ(Output(figures, "disp(zvinstancetitle(" + id + "))"), "Counter\n");
  // A compiled call text takes no extra arguments and gives no extra
  // outputs.
  EXPECT_EQ(Run(figures, "zvcall(" + id + ", 'bump', 1)"), kTooManyArgin);
  EXPECT_EQ(Run(figures, "r = zvcall(" + id + ", 'bump')"), kTooManyArgout);
  int32_t n = FindInstanceVariableIndex(rt(), counter, "n", 1);
  ASSERT_GE(n, 0);
  ASSERT_EQ(PushInstanceVariable(rt(), counter, n), 0);
  double v = 0;
  ASSERT_EQ(PopRealScalar(RuntimeEngine(rt()), &v), 0);
  EXPECT_EQ(v, 6);
  // The host calls the same handler: no outputs beyond the handler's own.
  int32_t outputs = -1;
  ASSERT_EQ(CallPublicHandler(&host_.runtime, counter, "bump", 0, &outputs), 0) << host_.err;
  EXPECT_EQ(outputs, 0);
  ASSERT_EQ(PushInstanceVariable(rt(), counter, n), 0);
  ASSERT_EQ(PopRealScalar(RuntimeEngine(rt()), &v), 0);
  EXPECT_EQ(v, 11);
}

TEST_F(ZvBuiltinsTest, LayoutTextNamesTheFigures) {
  int32_t figures = Load(kFigures, "figures.zv");
  EXPECT_EQ(Output(figures, "subplots(char([115 101 99 111 110 100 9 102 105 114 115 116])); "
                            "disp(subplots())"),
            "second\tfirst\n");
  const char* name = GetSubplotPlotNameAt(rt(), figures, 1);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "first");
}

}  // namespace
}  // namespace qel::testing
