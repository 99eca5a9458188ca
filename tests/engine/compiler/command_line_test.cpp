// Strings compiled in the caller's scope, the safe-expression check,
// expressions compiled into inline-function values, command lines, and the
// argument inline guesses.
#include "engine/compiler/command_line.h"

#include <cstring>
#include <string>
#include <vector>

#include "console/console_session.h"
#include "engine/compiler/function_calls.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/inline_functions.h"
#include "engine/interp/interpreter.h"
#include "engine/value/text_values.h"
#include "tests/engine/compiler/command_line_run.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel::test {
namespace {

int Nothing(EngineContext*, int32_t, int32_t, uintptr_t) { return 0; }

class CommandLineTest : public InterpTest {
 protected:
  // Compiles the text in the caller's scope; "safe N", "unsafe N" (N the
  // number of values) or "error N". The frame is left again.
  std::string Check(const std::string& text) {
    int32_t values = -1;
    const int32_t frame = ctx->currentFrame;
    const int rc = CompileStringInCallerScope(ctx, text.data(), static_cast<int32_t>(text.size()),
                                              &values);
    if (rc != 0) {
      EXPECT_EQ(ctx->currentFrame, frame) << text;
      return "error " + std::to_string(rc);
    }
    const bool safe = IsSafeExpressionCode(ctx);
    EXPECT_EQ(ctx->nestedRun, safe ? 1 : 0) << text;
    EXPECT_EQ(LeaveStringFrame(ctx), 0);
    EXPECT_EQ(ctx->currentFrame, frame) << text;
    ctx->codeSegment = kSegmentNone;
    ctx->nestedRun = 0;
    return (safe ? "safe " : "unsafe ") + std::to_string(values);
  }
};

TEST_F(CommandLineTest, SafeExpressions) {
  int32_t record = 0;
  ASSERT_EQ(DeclareFunction(ctx, "sq", -1, nullptr, -1, 0, false, false, 0, &record), 0);
  const struct {
    const char* text;
    const char* expect;
  } cases[] = {
      {"[1 2;3 4]", "safe 1"},
      {"1, 2", "safe 2"},
      {"-3.5e2 + 1i", "safe 1"},
      {"int8([1 2])", "safe 1"},
      {"zeros(2, 3)", "safe 1"},
      {"'text'", "safe 1"},
      {"struct('a', 1)", "safe 1"},
      {"@(x) x + 1", "safe 1"},
      {"sq(1)", "unsafe 1"},
      {"disp(1)", "error 192"},
      {"inv(2)", "unsafe 1"},
      {"1 +", "error 165"},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(c.text), c.expect) << c.text;
}

// A library function with the name of a safe core built-in was trusted
// whatever table it came from: an extension's zeros could run nested.
TEST_F(CommandLineTest, LibraryRecordNamedLikeASafeBuiltinIsNotTrustedOutsideBangSections) {
  const LibraryFunctionRecord extension[] = {
      {nullptr, 0, 0, "@extension", 0, 0, 0, 0},
      {Nothing, 0, 0, "zeros", 0, 64, 0, 1},
      {Nothing, 0, -1, "Gadget", 0, 64, 0, 1},
      {},
  };
  ASSERT_EQ(RegisterLibraryTable(ctx, extension, false), 0);
  EXPECT_EQ(Check("zeros(2)"), "unsafe 1");
  EXPECT_EQ(Check("Gadget(2)"), "unsafe 1");
}

TEST_F(CommandLineTest, BangSectionRecordsStandForSafeBuiltins) {
  const LibraryFunctionRecord vetted[] = {
      {nullptr, 0, 0, "!vetted", 0, 0, 0, 0},
      {Nothing, 0, 0, "ones", 0, 64, 0, 1},
      {Nothing, 0, 0, "inv", 1, 1, 0, 1},
      {Nothing, 0, 0, "widget", 0, 64, 0, 1},
      {Nothing, 0, -1, "Gadget", 0, 64, 0, 1},
      {},
  };
  ASSERT_EQ(RegisterLibraryTable(ctx, vetted, false), 0);
  EXPECT_EQ(Check("ones(2)"), "safe 1");
  EXPECT_EQ(Check("Gadget(2)"), "safe 1");
  EXPECT_EQ(Check("inv(2)"), "unsafe 1");
  EXPECT_EQ(Check("widget(2)"), "unsafe 1");
}

TEST_F(CommandLineTest, StringsSeeTheCallersVariables) {
  BaseVariables({"ans", "x"});
  // Reading a variable is no part of a safe expression.
  EXPECT_EQ(Check("x + 1"), "unsafe 1");
  EXPECT_EQ(Check("y + 1"), "error 208");
  // A safe text runs nested and leaves its value.
  int32_t values = 0;
  const std::string text = "2 + 40";
  ASSERT_EQ(CompileStringInCallerScope(ctx, text.data(), static_cast<int32_t>(text.size()), &values),
            0);
  ASSERT_TRUE(IsSafeExpressionCode(ctx));
  ASSERT_EQ(RunBytecode(ctx, false), 0);
  EXPECT_EQ(TopReal(), 42.0);
}

TEST_F(CommandLineTest, ExpressionCompiledIntoAnInlineFunctionValue) {
  const std::string text = "6 + 36";
  ASSERT_EQ(CompileExpressionToStack(ctx, text.data(), static_cast<int32_t>(text.size()), 0, 1), 0);
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  ASSERT_EQ(d->extra, kClassInline);
  int16_t* code = nullptr;
  const char* source = nullptr;
  int32_t sourceLength = -1;
  ASSERT_EQ(GetInlineFunctionParts(ctx, 0, &code, &source, &sourceLength, nullptr), 0);
  EXPECT_EQ(sourceLength, 0);
  EXPECT_EQ(code[0] & kBlockNoNames, kBlockNoNames);
  EXPECT_EQ(code[2], 0);
  ASSERT_EQ(CallStackedFunction(ctx, false, 0, 1, 1, false), 0);
  ASSERT_EQ(RunBytecode(ctx, false), 0);
  EXPECT_EQ(TopReal(), 42.0);
}

TEST_F(CommandLineTest, CommandLineErrorsAreReportedAndLeaveTheBaseLevel) {
  const std::string bad = "x = (1 + ";
  EXPECT_NE(PrepareCommandLine(ctx, bad.data(), static_cast<int32_t>(bad.size()), true), kSuspended);
  EXPECT_NE(Captured().Of(2), "");
  EXPECT_EQ(ctx->currentFrame, 0);
  EXPECT_EQ(ctx->codeSegment, kSegmentNone);
  Captured().Clear();
  const std::string good = "y = 2 + 3";
  ASSERT_EQ(PrepareCommandLine(ctx, good.data(), -1, true), kSuspended);
  ASSERT_EQ(RunBytecode(ctx, false), 0);
  EXPECT_EQ(Captured().Of(1), "y = 5\n");
  EXPECT_EQ(ctx->errorCode, 0);
}

TEST(InlineArgumentTest, TheLoneLowercaseLetterNearestToX) {
  const struct {
    const char* text;
    char expect;
  } cases[] = {
      {"a*x+b", 'x'}, {"t+s", 't'},   {"i+j", 'x'}, {"sin(y)", 'y'},
      {"2*z", 'z'},   {"alpha", 'x'}, {"", 'x'},    {"w+y", 'w'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GuessInlineArgument(c.text, static_cast<int32_t>(std::strlen(c.text))), c.expect)
        << c.text;
  }
}

TEST_F(CommandLineTest, WarningReturnsTheCodeOfAFailedWriteNotSuccess) {
  EXPECT_EQ(RunCommandLine(ctx, "warning('careful')"), "");
  EngineServices failing = *ctx->services;
  failing.fdWrite = service_stubs::NoFdWrite;
  const EngineServices* saved = ctx->services;
  ctx->services = &failing;
  const std::string shown = RunCommandLine(ctx, "warning('careful')");
  ctx->services = saved;
  EXPECT_EQ(shown.rfind("error " + std::to_string(kNotSupported) + ":", 0), 0u) << shown;
}

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

// Command lines typed one after another in one console: what each shows.
struct TypedLine {
  const char* text;
  const char* shown;
};

// A definition that failed to compile stayed declared: a later call read
// the command line's library as a source file ("Library not found '_cli'"),
// and the next failing line showed that stale message instead of its own.
// A failed redefinition lost the earlier definition.
TEST(CommandLineDefinitions, AFailedDefinitionLeavesNoTrace) {
  const TypedLine lines[] = {
      {"function y = bad(x), y = x +; endfunction", "Incomplete expression (_cli/bad;1)\n"},
      {"disp(exist('bad')), which bad", "false\nans =\n ''\n"},
      {"bad(1)", "Undefined function or variable 'bad'\n"},
      {"x = 1;", ""},
      {"function y = worse(x), y = x *; endfunction", "Incomplete expression (_cli/worse;1)\n"},
      {"function y = twice(x), y = 2 * x; endfunction", ""},
      {"function y = twice(x), y = x +; endfunction", "Incomplete expression (_cli/twice;1)\n"},
      {"disp(twice(3))", "         6\n"},
      // A definition of the same line that compiled calls the failed one:
      // that stays declared, and defining it later mends the call.
      {"function y = outer(x), y = inner(x); endfunction\nfunction y = inner(x), y = ; endfunction",
       "Incomplete expression (_cli/inner;2)\n"},
      {"outer(1)", "Undefined function or variable 'inner'\n"},
      {"function y = inner(x), y = x + 40; endfunction", ""},
      {"disp(outer(2))", "        42\n"},
  };
  std::string out;
  ConsoleSession session(size_t{16} << 20, Collect, Collect, &out);
  ASSERT_EQ(session.status(), 0);
  for (const TypedLine& line : lines) {
    out.clear();
    (void)session.Run(line.text, std::strlen(line.text));
    EXPECT_EQ(out, line.shown) << line.text;
  }
}

// A handler's inline function called from the host: marked, leaving it
// keeps the function value below the results instead of moving them down
// over it; the results, their order and their cells are the same either
// way, and dropping back to the mark leaves the stacks as they were.
TEST(InlineHandlerFrame, MarkedFrameLeavesItsValueBelowItsResults) {
  std::string out;
  ConsoleSession session(size_t{16} << 20, Collect, Collect, &out);
  ASSERT_EQ(session.status(), 0);
  EngineContext* ctx = session.ctx();
  struct Case {
    const char* text;
    int32_t nout;
  };
  for (const Case c : {Case{"deal(1:3000, 'ab', 7)", 3}, Case{"(1:3000)'", 1}, Case{"7", 0}}) {
    std::vector<Cell> results[2];
    std::vector<ValueDescriptor> descriptors[2];
    for (const bool marked : {false, true}) {
      SCOPED_TRACE(std::string(c.text) + (marked ? " marked" : " unmarked"));
      const int32_t top = DescriptorStackTop(ctx);
      const int32_t used = ctx->dataUsed;
      const std::string text = c.text;
      ASSERT_EQ(CompileExpressionToStack(ctx, text.data(), static_cast<int32_t>(text.size()), 0,
                                         c.nout),
                0);
      const int32_t inlineCells = DescriptorAt(ctx, 0)->cells;
      ASSERT_EQ(CallStackedFunction(ctx, false, 0, 1, c.nout, false), 0);
      if (marked) LeaveInlineValueOnClose(ctx);
      ASSERT_EQ(RunBytecode(ctx, false), 0);
      ASSERT_EQ(ValuesSince(ctx, top), c.nout + (marked ? 1 : 0));
      int64_t cells = 0;
      for (int32_t i = 0; i < c.nout; ++i) {
        descriptors[marked].push_back(*DescriptorAt(ctx, i));
        cells += DescriptorAt(ctx, i)->cells;
      }
      if (marked) {
        EXPECT_EQ(DescriptorAt(ctx, c.nout)->extra, kClassInline);
        EXPECT_EQ(DescriptorAt(ctx, c.nout)->cells, inlineCells);
        EXPECT_EQ(ctx->dataUsed, used + inlineCells + cells);
      } else {
        EXPECT_EQ(ctx->dataUsed, used + cells);
      }
      results[marked].assign(ctx->dataBase + ctx->dataUsed - cells, ctx->dataBase + ctx->dataUsed);
      if (c.nout == 3) {
        double x = 0;
        ASSERT_EQ(GetRealScalarArg(ctx, 2, &x), 0);
        EXPECT_EQ(x, 7.0);
      }
      DropValuesSince(ctx, top);
      EXPECT_EQ(DescriptorStackTop(ctx), top);
      EXPECT_EQ(ctx->dataUsed, used);
      EXPECT_EQ(CountCallFrames(ctx), 0);
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(Cell)),
              0);
    ASSERT_EQ(descriptors[0].size(), descriptors[1].size());
    for (size_t i = 0; i < descriptors[0].size(); ++i) {
      EXPECT_EQ(std::memcmp(&descriptors[0][i], &descriptors[1][i], sizeof(ValueDescriptor)), 0);
    }
  }
}

}  // namespace
}  // namespace qel::test
