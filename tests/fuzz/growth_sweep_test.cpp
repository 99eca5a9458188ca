// The test of growth at every request (fuzz/growth_sweep.h) on a sample of
// the requests: every script of tests/qel, each command run again with its
// first requests, its last and a few between refused, the output compared
// with the script's. qel_growth_sweep refuses every request in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "console/console_session.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/library_registry.h"
#include "fuzz/application_growth_sweep.h"
#include "fuzz/builtin_call_recorder.h"
#include "fuzz/growth_sweep.h"
#include "fuzz/qel_script.h"
#include "tests/fuzz/swept_applications.h"

namespace qel::fuzz {
namespace {

// The requests CI refuses: the first (where a built-in's first push meets
// its arguments), about two between and the last (where one puts its
// results in their place), at most four runs a command.
constexpr GrowthSweepPlan kSamplePlan{.leading = 1, .stride = 1, .maxRuns = 2};

std::string SearchPath() { return std::string(QEL_SCRIPT_DIR) + "/lib;;" QEL_HELP_DIR; }

class GrowthSweepTest : public ::testing::TestWithParam<std::string> {};

TEST_P(GrowthSweepTest, EveryRefusedRequestLeavesTheOutputAsItWas) {
  const GrowthSweepResult result =
      SweepScriptGrowth(std::string(QEL_SCRIPT_DIR) + "/" + GetParam(), SearchPath(), kSamplePlan);
  EXPECT_GT(result.commands, 0);
  for (const GrowthSweepFault& fault : result.faults) ADD_FAILURE() << DescribeFault(GetParam(), fault);
}

// Faults the sweep found, each in a script swept at every request (or at
// those of `plan`, for commands of too many requests to refuse each).
void ExpectNoFaultAtAnyRequest(const char* script, const GrowthSweepPlan& plan = {}) {
  const GrowthSweepResult result =
      SweepScriptGrowth(std::string(QEL_SCRIPT_DIR) + "/" + script, SearchPath(), plan);
  EXPECT_GT(result.runs, 0);
  for (const GrowthSweepFault& fault : result.faults) ADD_FAILURE() << DescribeFault(script, fault);
}

// eval's compile error, raised in the text's frame, whose message found no
// room: the message was the code's plain one ("Unrecognized token ...
// 'eval'") instead of eval running again once the block had grown.
TEST(GrowthSweepTest, EvalCompileMessageThatFindsNoRoomIsNotCut) {
  ExpectNoFaultAtAnyRequest("sweep_errors.qel");
}

// An object shown by its class's display method: the header "ans =" was
// written before the method's frame was entered, and again when that entry
// stopped for growth and the display ran again.
TEST(GrowthSweepTest, ObjectDisplayHeaderIsWrittenOnceWhenTheMethodEntryGrows) {
  ExpectNoFaultAtAnyRequest("sweep_objects.qel");
}

// The instructions that keep no copy of their operands while they run
// (braces reading a variable's element, a reference's value, numel,
// length, mod, rem, a range and a brace literal on operands of the shapes
// that ask for their room first), beside the shapes of the same
// instructions that keep one (with no copy at all, a spread and a name in
// a brace literal give wrong results here).
TEST(GrowthSweepTest, InstructionsWithoutOperandCopyRunAgainAlike) {
  ExpectNoFaultAtAnyRequest("operands_kept_without_copy.qel");
}

// Operands that spread a large sequence: the spread rolled the sequence to
// the top and only then asked for its elements' room. Refused there, it
// left the operands out of order for the second run: {c{:}, 'z'} gave its
// first elements rotated, feval(head{:}, 2, 10) "Wrong type 'feval'".
TEST(GrowthSweepTest, SpreadRefusedHalfwayLeavesTheOperandsInOrder) {
  ExpectNoFaultAtAnyRequest("spread_operands_growth.qel");
}

// A brace literal of name=value pairs, {type = '()', subs = {...}}, moved
// its values into records and then asked for its descriptor's room: refused
// there, the literal ran again on what was left of its items ("Data stack
// overflow" from subsref's argument).
TEST(GrowthSweepTest, NamedPairsLiteralRefusedAfterItsMoveRunsAgainOnItsItems) {
  ExpectNoFaultAtAnyRequest("named_pairs_growth.qel");
}

// A sequence spread into the call of an anonymous function, the frame's
// entry refused: gathering the sequence again asked for the room it had
// held back, was refused in turn and left the elements spread, so that the
// call ran again on the first element alone (g(c{:}) of 14 elements gave
// the first's 101,000 numbers of 114,000).
TEST(GrowthSweepTest, AnonymousCallOnASpreadRunsAgainOnEveryElement) {
  ExpectNoFaultAtAnyRequest("anonymous_spread_growth.qel");
}

// Built-ins that ask for their results' and scratch's room before their
// loops (an index made whole numbers, a sort with positions, transforms):
// refused there, they run again on their arguments as they came.
TEST(GrowthSweepTest, BuiltinsAskingTheirRoomFirstRunAgainAlike) {
  ExpectNoFaultAtAnyRequest("room_before_work.qel");
}

// ode45 and ode23 with events, whose integrator is static code run in a
// frame of its own. The built-in dropped its original arguments before it
// opened that frame: refused there, the call ran again on what was left
// ("Wrong type 'ode45'"). A call from the integrator (its feval of the
// derivative or the event function) whose frame was refused cleared the
// code segment, which the run again did not find, and the command ended
// silently with no output.
TEST(GrowthSweepTest, OdeWithEventsRunsAgainOnItsArgumentsAndInItsIntegrator) {
  ExpectNoFaultAtAnyRequest("ode_events_growth.qel");
}

// ode45 and ode23 with events over a longer span, the solution's arrays
// doubling several times: a sweep once found "Wrong type 'ode45'" in bands
// of requests that recurred as the solution grew. Every request of these
// commands refused in turn (64,028 runs) gives the same output; CI refuses
// a sample of each command's requests.
TEST(GrowthSweepTest, OdeWithEventsRunsAgainAsItsSolutionGrows) {
  ExpectNoFaultAtAnyRequest("ode_events_long_growth.qel",
                            GrowthSweepPlan{.leading = 1, .maxRuns = 300});
}

// ode23 and ode45 whose output function's frame found no room: the call
// that could not enter the frame had cleared the code position, and the
// room the solver then asked for returned nowhere, so that the command
// ended with no output and no error, the rest of its line unrun.
TEST(GrowthSweepTest, OdeOutputFunctionWithoutRoomRunsAgainInsteadOfEndingSilently) {
  ExpectNoFaultAtAnyRequest("ode_output_growth.qel");
}

// fzero with Display=true wrote the first point's trace line ("Checking
// lower bound", "Extending") in its first entry, before the call of the
// function was set up: refused there, the entry ran again from its start
// and wrote the line twice.
TEST(GrowthSweepTest, SolverTraceOfTheFirstPointIsWrittenOnce) {
  ExpectNoFaultAtAnyRequest("solver_traces_growth.qel");
}

// str2obj runs its text in the caller's frame, whose instructions noted
// their starts over str2obj's own: a failure of the text whose message
// found no room could not run str2obj again, and the message caught was
// the code's plain one ("Incompatible size" without 'str2obj').
TEST(GrowthSweepTest, TextRunByStr2objLeavesItsStartToRunAgain) {
  ExpectNoFaultAtAnyRequest("str2obj_split.qel");
}

// Runaway recursion caught by try, a request refused while the calls
// nested: variable memory then had no room for the message once the
// frames were gone, and the plain message stood without its place
// ("Recursion too deep" for "Recursion too deep (runaway;2)"). Its
// requests are some 176,000 a command: four of them, spread.
TEST(GrowthSweepTest, RunawayMessageKeepsItsPlaceWhenTheBlockGrewDuringTheCalls) {
  ExpectNoFaultAtAnyRequest("runaway_message_growth.qel", GrowthSweepPlan{.maxRuns = 4});
}

// fwrite, bwrite and swrite dropped their precision argument and then
// converted their data, asking for the converted array's room (and
// bwrite's and swrite's for their result) after that change: refused
// there, with data larger than the copy an instruction keeps, the call
// could not run again and failed with "Data stack overflow 'fwrite'",
// having written nothing. Every precision, both byte orders.
TEST(GrowthSweepTest, WritersOfEveryPrecisionRunAgainOnTheirArguments) {
  ExpectNoFaultAtAnyRequest("writers_grow.qel");
}

INSTANTIATE_TEST_SUITE_P(Scripts, GrowthSweepTest,
                         ::testing::ValuesIn(QelScriptFiles(QEL_SCRIPT_DIR)),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// The sample plan refuses the first requests, a few between and the last;
// a stride of 1 refuses them all; `only` one alone.
TEST(GrowthSweepPlanTest, RefusedRequestsFollowThePlan) {
  EXPECT_EQ(RefusedRequests(kSamplePlan, 3), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(RefusedRequests(kSamplePlan, 22), (std::vector<int32_t>{1, 11, 21, 22}));
  EXPECT_EQ(RefusedRequests(GrowthSweepPlan{}, 4), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(RefusedRequests(GrowthSweepPlan{.only = 5}, 9), std::vector<int32_t>{5});
  EXPECT_TRUE(RefusedRequests(GrowthSweepPlan{.only = 5}, 4).empty());
  EXPECT_TRUE(RefusedRequests(kSamplePlan, 0).empty());
}

// What a log of calls shows against a check's lists, one built-in at a
// time: those never called, those never called past the copy (with the
// most operands and cells of one call) and those listed as never reached
// that a call reached.
struct CallFindings {
  using Names = std::span<const char* const>;

  std::string uncalled;
  std::string small;
  std::string reached;
  std::set<std::string> seen;

  void Check(const std::string& name, const BuiltinCalls& calls, Names exempt, Names unreached) {
    seen.insert(name);
    const auto listed = [&name](Names list) {
      return std::find(list.begin(), list.end(), name) != list.end();
    };
    if (listed(unreached)) {
      if (calls.calls > 0) Add(&reached, name);
    } else if (calls.calls == 0) {
      Add(&uncalled, name);
    } else if (!calls.pastCopy && !listed(exempt)) {
      Add(&small,
          name + "(" + std::to_string(calls.mostOperands) + "," + std::to_string(calls.mostCells) + ")");
    }
  }
  // Every name on either list is a built-in the log holds.
  void ExpectListed(Names exempt, Names unreached) const {
    for (const char* name : exempt) EXPECT_EQ(seen.count(name), 1u) << name << " is no built-in";
    for (const char* name : unreached) EXPECT_EQ(seen.count(name), 1u) << name << " is no built-in";
  }
  static void Add(std::string* names, const std::string& name) {
    *names += (names->empty() ? "" : " ") + name;
  }
};

// Built-ins no script need call past the operand copy, each with why:
// those that take no array operand, and those whose operands cannot be
// large. Each is still called by some script.
constexpr const char* kNoLargeOperand[] = {
    // No operand at all.
    "clc", "dbcont", "dbquit", "dbstatus", "dbstep", "goldenratio", "i", "j", "inmem", "ismac",
    "ispc", "isunix", "lasterr", "lasterror", "realmin", "semaphorenew", "variables", "clock",
    "tic", "toc",
    // Sizes and class names: a few scalars and a short name make the result.
    "zeros", "ones", "eye", "rand", "randn", "randi", "magic", "cell", "true", "false", "inf",
    "Inf", "nan", "NaN", "realmax", "intmax", "intmin", "colon",
    // A file's id, a count, an origin, a mode: fopen's file name is a path,
    // whose length a script cannot make past the copy without failing first.
    "fclose", "feof", "fflush", "fgetl", "fgets", "fread", "fseek", "ftell", "fionread", "fopen",
    "fscanf",
    // Names of functions, variables, classes, features and options, which
    // are identifiers of at most 31 characters or a short word.
    "dbstop", "dbclear", "dbstack", "dbtype", "profile", "help", "lookfor", "which", "path",
    "exist", "isglobal", "iskeyword", "methods", "inferiorto", "superiorto", "str2fun",
    "hasfeature", "clear", "nargin", "nargout", "info", "memory", "sandboxtrust", "format",
    "redirect", "getenv", "setenv", "unsetenv",
    // A task's or semaphore's id, a time, a task's function and its few scalars.
    "taskkill", "tasksleep", "taskset", "taskstart", "semaphoredelete", "semaphorelock",
    "semaphoreunlock",
    // An error's identifier and message, or the structure lasterror gave.
    "warning", "rethrow",
    // One number, one character or one date: factor takes one integer,
    // unicodeclass one character, cal2julian a date's six numbers (or one
    // row of them), julian2cal one day number.
    "factor", "unicodeclass", "cal2julian", "julian2cal",
    // A quaternion's power and matrix: of a scalar quaternion only.
    "quaternion.mpower", "quaternion.q2mat",
    // Option names and their scalars; integral's function, its two bounds
    // and named tolerances (it takes no extra arguments for the function).
    "optimset", "integral",
};

// Core built-ins whose handler no call reaches in a session, each with
// why; a script that reaches one fails the check until it moves to
// kNoLargeOperand or has its large case.
constexpr const char* kHandlerNotReached[] = {
    // No operand at all: the instruction pushes the constant itself and
    // leaves it to the handler only when the data stack has no cell left,
    // and a call by name is compiled to the same instruction.
    "pi",
    // A concatenation runs the engine's own joining of values, not this
    // handler; a call by name would go straight to the handler, but the
    // quaternion library's method of the same name stands in the way, so
    // the call is compiled to the concatenation.
    "horzcat",
    // No operand at all; the library's info, of the same name, takes every
    // call.
    "info (core)",
};

// Every built-in the console registers, core and library, is called by a
// script of tests/qel with an operand past the copy the interpreter keeps
// of small ones (more than kKeptOperandsMost operands or
// kKeptOperandCellsMost cells; any call of an opcode whose row keeps no
// copy), so that the sweep, refusing each of its requests there, finds a
// built-in written in neither form of the growth-retry contract: a new
// built-in goes into a script (tests/qel/growth_builtins.qel holds those
// no other script calls, tests/qel/growth_large_operands.qel the large
// cases). The scripts run once each, in the sessions the sweep opens,
// with stand-ins noting every call of a core handler or a library record.
TEST(GrowthSweepTest, EveryBuiltinIsCalledByAScript) {
  BuiltinCallLog log;
  for (const std::string& file : QelScriptFiles(QEL_SCRIPT_DIR)) {
    const QelScript script = ReadQelScript(std::string(QEL_SCRIPT_DIR) + "/" + file);
    ScriptCapture capture;
    const std::unique_ptr<ConsoleSession> session = OpenSweepSession(script, SearchPath(), &capture);
    ASSERT_EQ(session->status(), 0) << file;
    const BuiltinCallRecorder recorder(*session, &log);
    for (const ScriptCommand& command : script.commands) {
      capture.Clear();
      (void)session->Run(command.input.data(), command.input.size());
    }
  }
  CallFindings found;
  for (const auto& [name, calls] : log.library) found.Check(name, calls, kNoLargeOperand, kHandlerNotReached);
  // A core built-in's name may stand for several opcodes (its forms): one
  // of them called past the copy is enough. One that a library built-in
  // of the same name stands in front of is named "NAME (core)".
  std::map<std::string, BuiltinCalls> core;
  for (const CoreBuiltinRecord& r : kCoreBuiltins) {
    if (r.name[0] == '\0') continue;
    std::string name(r.name, strnlen(r.name, kCoreNameSize));
    if (log.library.count(name) != 0) name += " (core)";
    BuiltinCalls& calls = core[name];
    const auto at = log.core.find(r.opcode);
    if (at == log.core.end()) continue;
    calls.calls += at->second.calls;
    calls.mostOperands = std::max(calls.mostOperands, at->second.mostOperands);
    calls.mostCells = std::max(calls.mostCells, at->second.mostCells);
    calls.pastCopy = calls.pastCopy || at->second.pastCopy;
  }
  for (const auto& [name, calls] : core) found.Check(name, calls, kNoLargeOperand, kHandlerNotReached);
  EXPECT_EQ(found.uncalled, "") << "built-ins no script calls";
  EXPECT_EQ(found.small, "") << "built-ins no script calls past the operand copy (most operands, most cells "
                                "of one call): a case in tests/qel/growth_large_operands.qel, or a reason in "
                                "kNoLargeOperand";
  EXPECT_EQ(found.reached, "") << "handlers a script reaches now: out of kHandlerNotReached";
  found.ExpectListed(kNoLargeOperand, kHandlerNotReached);
}

// The plot commands and the runtime's built-ins (those a runtime registers
// beyond the console's) whose operands cannot be large, each with why.
constexpr const char* kNoLargeApplicationOperand[] = {
    // The event's values and settings: no operand, or one flag or number.
    "_id", "_nb", "_ix", "_m", "_z", "_x", "_y", "_theta", "_rho", "_z0", "_x0", "_y0", "_theta0",
    "_rho0", "_p0", "_z1", "_x1", "_y1", "_theta1", "_rho1", "_p1", "_kx", "_ky", "_kz", "_dx",
    "_dy", "_dz", "_q", "_param", "_event", "_key", "_fd", "_width", "_height", "_xdata",
    "_xdatatype", "_auto", "_cursor", "_idletime", "_idleprop",
    // The window, the instance and the figure: no operand, an id, a
    // subplot's number or size, a figure's or a menu command's name.
    "clf", "redraw", "drawnow", "cancel", "firstrun", "idlestate", "figure", "currentfigure",
    "subplot", "subplotsize", "subplotparam", "scalefactor", "zvcurrentinstance",
    "zvcurrentlanguage", "zvinstances", "zvinstancetitle", "zvversion", "zvwindowsize", "zvhelp",
    "zvguicmd",
    // The camera and the light: a point, an angle or two, a factor or a word.
    "campos", "camtarget", "camup", "camva", "camproj", "camdolly", "camorbit", "campan",
    "camroll", "camzoom", "daspect", "lightangle", "material",
    // A sensor's kind, its plane or point (six numbers at most) and its id.
    "sensor3",
    // Limits (six numbers at most) with a style word, a flag or an option
    // word; the Nichols and Hall grids a style at most.
    "scale", "altscale", "vertcontrols", "plotoption", "ngrid", "hgrid",
    // An embedded file's name and mode.
    "efopen",
};

// Every built-in a runtime registers beyond the console's (the plot
// commands, the window built-ins, the runtime's own) is called by an
// application's handler with an operand past the copy, as the console's
// are by a script (above): the gallery's applications, the end-to-end
// tests' and tests/fuzz/apps's (plot_large_operands.zv holds the large
// cases) run their steps once each, with key "a" pressed, under the
// application sweep, with stand-ins noting every call.
TEST(GrowthSweepTest, EveryPlotAndRuntimeBuiltinIsCalledPastTheCopyByAnApplication) {
  BuiltinCallLog console;
  {
    const QelScript none;
    ScriptCapture capture;
    const std::unique_ptr<ConsoleSession> session = OpenSweepSession(none, SearchPath(), &capture);
    ASSERT_EQ(session->status(), 0);
    const BuiltinCallRecorder recorder(*session, &console);
  }
  BuiltinCallLog log;
  // No request refused: the runs that count them alone.
  const GrowthSweepPlan countOnly{.only = INT32_MAX, .keys = "a"};
  for (const std::string& path : SweptApplications()) (void)SweepApplicationGrowth(path, countOnly, &log);
  CallFindings found;
  for (const auto& [name, calls] : log.library) {
    if (console.library.count(name) == 0) found.Check(name, calls, kNoLargeApplicationOperand, {});
  }
  EXPECT_EQ(found.uncalled, "") << "plot and runtime built-ins no application calls";
  EXPECT_EQ(found.small, "") << "plot and runtime built-ins no application calls past the operand copy (most "
                                "operands, most cells of one call): a case in "
                                "tests/fuzz/apps/plot_large_operands.zv, or a reason in "
                                "kNoLargeApplicationOperand";
  found.ExpectListed(kNoLargeApplicationOperand, {});
}

}  // namespace
}  // namespace qel::fuzz
