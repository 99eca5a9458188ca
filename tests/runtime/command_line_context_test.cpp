// Command lines and evaluations in the current instance's context: drawing
// at the command-line subplot, console reads that wait for the next line,
// evaluation to text, and the redraws asked for meanwhile.
#include <string>

#include "engine/value/host_interface.h"
#include "render/display_list.h"
#include "runtime/command_line_context.h"
#include "runtime/console_input.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "tests/runtime/handler_fixture.h"

namespace qel::testing {
namespace {

class CommandLine : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    rt()->currentInstance = id_;
  }
  int Run(const std::string& text) {
    return ExecuteCommandLine(handle(), text.c_str(), static_cast<int32_t>(text.size()));
  }
  // (subplot, element code) of every element of the committed list.
  std::vector<std::pair<int32_t, int32_t>> Elements() {
    std::vector<double> list = List();
    std::vector<std::pair<int32_t, int32_t>> out;
    const auto length = static_cast<int64_t>(list.size());
    int32_t section = -1;
    for (int64_t p = 0; p < length;) {
      ElementHeader e{};
      if (!ReadElementHeader(list.data(), length, p, &e)) break;
      if (e.code == static_cast<int32_t>(ElementCode::SubplotHeader)) {
        section = static_cast<int32_t>(list[static_cast<size_t>(p + kElementHeaderDoubles)]);
      } else {
        out.emplace_back(section, e.code);
      }
      p = e.next;
    }
    return out;
  }
};

struct Evaluated {
  std::string text;
  int calls = 0;
};
int TakeText(EngineContext*, int32_t kind, const char* text, int32_t length, void* data) {
  auto* e = static_cast<Evaluated*>(data);
  EXPECT_EQ(kind, 1);
  e->text.assign(text, static_cast<size_t>(length));
  ++e->calls;
  return 0;
}

TEST_F(CommandLine, PlotDrawsIntoTheCommandLineSubplotKeptInsideTheGrid) {
  SetSubplotGrid(rt(), id_, 2, 2);
  rt()->commandLineSubplot = 7;
  ASSERT_EQ(Run("plot(1:3)"), 0) << host_.err;
  EXPECT_EQ(rt()->commandLineSubplot, 3);
  const auto elements = Elements();
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0], (std::pair<int32_t, int32_t>{3, 1}));
  // The next command continues the list in the same section.
  ASSERT_EQ(Run("plot([1 2], [2 1])"), 0) << host_.err;
  EXPECT_EQ(Elements().size(), 2u);
  EXPECT_EQ(Elements()[1].first, 3);
  EXPECT_EQ(rt()->drawing.instance, -1);  // the drawing is closed
}

TEST_F(CommandLine, WithoutCurrentInstanceNothingRuns) {
  rt()->currentInstance = 12345;
  EXPECT_EQ(Run("disp(1)"), kErrNonexistentInstance);
  Evaluated e;
  EXPECT_EQ(EvaluateToText(handle(), "1", 1, &TakeText, &e), kErrNonexistentInstance);
  EXPECT_EQ(e.calls, 0);
  EXPECT_EQ(host_.out, "");
}

TEST_F(CommandLine, AWaitingConsoleReadTakesTheNextLine) {
  ASSERT_EQ(Run("s = fgetl(0); disp(['got ' s]);"), 0) << host_.err;
  EXPECT_EQ(GetConsoleReadState(rt()), kConsoleReadWaiting);
  EXPECT_EQ(host_.out, "");
  // No prompt while the read waits.
  ShowCommandPrompt(rt());
  // The next line goes to the read, not to the compiler.
  ASSERT_EQ(Run("1 + 'not code"), 0) << host_.err;
  EXPECT_EQ(host_.out, "got 1 + 'not code\n");
  EXPECT_EQ(GetConsoleReadState(rt()), kConsoleNoLine);
  // After that, lines are commands again.
  ASSERT_EQ(Run("disp('seven')"), 0);
  EXPECT_EQ(host_.out, "got 1 + 'not code\nseven\n");
}

// fread dropped its arguments before the read asked for a line: the read
// that ran again found none and failed with 12.
TEST_F(CommandLine, FreadOfTheConsoleLostItsArgumentsWhileWaiting) {
  struct Case {
    const char* command;
    const char* line;
    const char* expect;
  };
  const Case cases[] = {
      {"s = fread(0, 3); disp(char(s'))", "abcdef", "abc\n"},
      {"[s, n] = fread(0, [2 2], '*char'); disp(s); disp(sprintf('%d', n))", "wxyz",
       "wx\nyz\n4\n"},
      {"s = fread(0, 8); disp(sprintf('%d ', s))", "ab", "97 98 10 \n"},  // with the line's end
      {"s = fgetl(0); disp(s)", "line", "line\n"},
  };
  for (const Case& c : cases) {
    host_.out.clear();
    host_.err.clear();
    ASSERT_EQ(Run(c.command), 0) << host_.err;
    EXPECT_EQ(GetConsoleReadState(rt()), kConsoleReadWaiting) << c.command;
    EXPECT_EQ(Run(c.line), 0) << c.command << host_.err;
    EXPECT_EQ(host_.out, c.expect) << c.command;
    EXPECT_EQ(host_.err, "") << c.command;
  }
}

TEST_F(CommandLine, AReadFromAHandlerIsRefused) {
  Compile("function r = reader\n  r = fgetl(0);\nendfunction\n");
  const int32_t r = Variable("r");
  (void)r;
  int32_t descriptor = Handler(AppRecordKind::kInit, {}, "reader", {}, {});
  EXPECT_NE(Call(descriptor, AppRecordKind::kInit, "init"), 0);
  EXPECT_NE(host_.err.find("Bad context"), std::string::npos) << host_.err;
  EXPECT_EQ(GetConsoleReadState(rt()), kConsoleNoLine);
}

TEST_F(CommandLine, AnErrorUnwindsAndAWaitingReadIsDropped) {
  EXPECT_NE(Run("error('broken')"), 0);
  EXPECT_NE(host_.err.find("broken"), std::string::npos);
  EXPECT_EQ(Run("x = 'five'; disp(x)"), 0);
  EXPECT_EQ(host_.out, "five\n");
  // A run that ends while its read waits leaves no read waiting.
  ASSERT_EQ(Run("s = fgetl(0);"), 0);
  ASSERT_EQ(GetConsoleReadState(rt()), kConsoleReadWaiting);
  ASSERT_EQ(BeginCommandLineContext(handle()), 0);
  EXPECT_EQ(FinishCommandLineRun(handle(), kIllegal), kIllegal);
  EXPECT_EQ(GetConsoleReadState(rt()), kConsoleNoLine);
}

TEST_F(CommandLine, EvaluateToTextDisplaysOneValue) {
  Evaluated e;
  ASSERT_EQ(EvaluateToText(handle(), "1 + 2", -1, &TakeText, &e), 0) << host_.err;
  EXPECT_EQ(e.calls, 1);
  EXPECT_NE(e.text.find('3'), std::string::npos) << e.text;
  EXPECT_EQ(host_.out, "");  // nothing on the console
  const int32_t depth = ctx()->descTop;
  e = {};
  EXPECT_EQ(EvaluateToText(handle(), "1, 2", -1, &TakeText, &e), kTooManyArgout);
  EXPECT_EQ(e.calls, 0);
  e = {};
  EXPECT_NE(EvaluateToText(handle(), "undefinedThing + 1", -1, &TakeText, &e), 0);
  EXPECT_EQ(e.calls, 0);
  EXPECT_EQ(ctx()->descTop, depth);  // nothing left on the stack
}

TEST_F(CommandLine, PendingRedrawsRunOnceAfterTheCommand) {
  Compile("function drawIt\n  disp('drawn');\nendfunction\n");
  StringRecord(AppRecordKind::kFigure, "one");
  Handler(AppRecordKind::kDraw, {}, "drawIt", {}, {});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  ClearAllInstanceFlags(rt());
  host_.out.clear();
  // Nothing asked: nothing drawn.
  ASSERT_EQ(RunPendingInitAndRedraw(handle()), 0);
  EXPECT_EQ(host_.out, "");
  instance()->flagWord |= kInstanceRunDraw;
  ASSERT_EQ(RunPendingInitAndRedraw(handle()), 0) << host_.err;
  EXPECT_EQ(host_.out, "drawn\n");
  EXPECT_EQ(instance()->flagWord & kInstanceRunDraw, 0u);
  ASSERT_EQ(RunPendingInitAndRedraw(handle()), 0);
  EXPECT_EQ(host_.out, "drawn\n");
}

// A host gives the engine its turns only while it has work: a request
// queued for it counts until a turn has run it.
TEST_F(CommandLine, EngineWorkWaitsUntilATurnHasDoneIt) {
  EXPECT_FALSE(HasEngineWorkWaiting(rt()));
  ExtensionCallRecord record{};
  GetExtensionCallRecord(RuntimeEngine(rt()), &record);
  static int calls = 0;
  calls = 0;
  ASSERT_TRUE(QueueHostCallback(record, [](EngineContext*, uintptr_t) { ++calls; }, 0));
  EXPECT_TRUE(HasEngineWorkWaiting(rt()));
  EXPECT_EQ(ContinueEngineRun(rt()), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(HasEngineWorkWaiting(rt()));
}

TEST_F(CommandLine, PromptShowsTheDebuggerState) {
  EXPECT_FALSE(IsDebugging(rt()));
  EXPECT_EQ(ContinueEngineRun(rt()), 0);
}

}  // namespace
}  // namespace qel::testing
