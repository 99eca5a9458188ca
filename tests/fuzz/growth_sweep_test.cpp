// The test of growth at every request (fuzz/growth_sweep.h) on a sample of
// the requests: every script of tests/qel, each command run again with its
// first requests, its last and a few between refused, the output compared
// with the script's. qel_growth_sweep refuses every request in turn.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "console/console_session.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/library_registry.h"
#include "fuzz/growth_sweep.h"
#include "fuzz/qel_script.h"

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

// Every built-in the console registers, core and library, is called by a
// script of tests/qel, so that the sweep refuses its requests: a new
// built-in goes into a script (tests/qel/growth_builtins.qel holds those
// no other script calls, at sizes that grow the block).
TEST(GrowthSweepTest, EveryBuiltinIsCalledByAScript) {
  std::string text;
  for (const std::string& file : QelScriptFiles(QEL_SCRIPT_DIR)) {
    std::ifstream in(std::string(QEL_SCRIPT_DIR) + "/" + file);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    text += '\n';
  }
  std::set<std::string> words;
  std::string word;
  for (const char ch : text) {
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') {
      word += ch;
    } else if (!word.empty()) {
      words.insert(word);
      word.clear();
    }
  }
  auto ignore = [](void*, const char*, size_t) {};
  ConsoleSession session(size_t{16} << 20, ignore, ignore, nullptr);
  ASSERT_EQ(session.status(), 0);
  std::string missing;
  auto check = [&](const char* name) {
    if (words.count(name) == 0) missing += std::string(missing.empty() ? "" : " ") + name;
  };
  for (int32_t i = 0; i < CountLibraryRecords(session.ctx()); ++i) {
    const LibraryFunctionRecord* r = GetLibraryRecordByIndex(session.ctx(), i);
    if (r != nullptr && IsLibraryBuiltinName(r->name)) check(r->name);
  }
  for (const CoreBuiltinRecord& r : kCoreBuiltins) {
    if (r.name[0] != '\0') check(std::string(r.name, strnlen(r.name, kCoreNameSize)).c_str());
  }
  EXPECT_EQ(missing, "");
}

}  // namespace
}  // namespace qel::fuzz
