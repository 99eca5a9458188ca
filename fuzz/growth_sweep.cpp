// Running a script's commands again with one request for room refused.
#include "fuzz/growth_sweep.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "console/console_session.h"
#include "engine/value/host_growth.h"
#include "fuzz/qel_script.h"

namespace qel::fuzz {
namespace {

// The most the block may grow to: the scripts' largest work fits, and the
// hostile sizes some scripts ask for fail at this bound rather than at
// half the machine's memory, which every run of their command would map
// and copy again.
constexpr size_t kSweepMaxBlockBytes = size_t{512} << 20;

// Runs one command line, with request `refused` refused (INT32_MAX: none,
// the requests counted); its output, and in *requests the requests it made
// when it made fewer than `refused`, else 0.
std::string RunCommand(ConsoleSession& session, ScriptCapture& capture, const std::string& input,
                       int32_t refused, int32_t* requests) {
  capture.Clear();
  RefuseRequestAfter(session.ctx(), refused);
  (void)session.Run(input.data(), input.size());
  const int32_t left = RequestsBeforeRefusal(session.ctx());
  RefuseRequestAfter(session.ctx(), 0);
  *requests = left > 0 ? refused - left : 0;
  return capture.Finished();
}

}  // namespace

std::vector<int32_t> RefusedRequests(const GrowthSweepPlan& plan, int32_t requests) {
  std::vector<int32_t> chosen;
  if (plan.only > 0) {
    if (plan.only <= requests) chosen.push_back(plan.only);
    return chosen;
  }
  int32_t stride = plan.stride > 0 ? plan.stride : 1;
  if (plan.maxRuns > 0 && requests - plan.leading > plan.maxRuns) {
    stride = std::max(stride, (requests - plan.leading) / plan.maxRuns);
  }
  for (int32_t n = 1; n <= requests; ++n) {
    if (n <= plan.leading || (n - plan.leading) % stride == 0 || n == requests) chosen.push_back(n);
  }
  return chosen;
}

std::unique_ptr<ConsoleSession> OpenSweepSession(const QelScript& script, const std::string& searchPath,
                                                 ScriptCapture* capture) {
  auto session = std::make_unique<ConsoleSession>(
      kMinEngineBlockSize, CaptureOut, CaptureErr, capture, !script.noLapack,
      ConsoleMemory{.maxBytes = script.maxBytes > 0 ? std::min(script.maxBytes, kSweepMaxBlockBytes)
                                                    : kSweepMaxBlockBytes,
                    .moveOnGrowth = true});
  if (session->status() == 0) session->SetSearchPath(searchPath.c_str());
  return session;
}

GrowthSweepResult SweepScriptGrowth(const std::string& path, const std::string& searchPath,
                                    const GrowthSweepPlan& plan) {
  GrowthSweepResult result;
  const QelScript script = ReadQelScript(path);
  ScriptCapture capture;
  const std::unique_ptr<ConsoleSession> opened = OpenSweepSession(script, searchPath, &capture);
  ConsoleSession& session = *opened;
  if (session.status() != 0) {
    result.faults.push_back({.line = 0, .step = 0, .input = "", .request = 0, .requests = 0,
                             .expected = "a session",
                             .actual = "none: code " + std::to_string(session.status())});
    return result;
  }
  for (const ScriptCommand& command : script.commands) {
    ++result.commands;
    const std::vector<uint8_t> before = session.CopyBlock();
    int32_t requests = 0;
    const std::string counted = RunCommand(session, capture, command.input, INT32_MAX, &requests);
    result.requests += requests;
    if (counted != command.expected) {
      result.faults.push_back({.line = command.line, .step = 0, .input = command.input, .request = 0,
                               .requests = requests, .expected = command.expected, .actual = counted});
      continue;
    }
    if (plan.line > 0 && command.line != plan.line) continue;
    const std::vector<uint8_t> after = session.CopyBlock();
    for (const int32_t n : RefusedRequests(plan, requests)) {
      session.RestoreBlock(before);
      int32_t made = 0;
      const std::string output = RunCommand(session, capture, command.input, n, &made);
      ++result.runs;
      if (output != command.expected) {
        result.faults.push_back({.line = command.line, .step = 0, .input = command.input, .request = n,
                                 .requests = requests, .expected = command.expected, .actual = output});
      }
    }
    session.RestoreBlock(after);
  }
  return result;
}

std::string DescribeFault(const std::string& script, const GrowthSweepFault& fault) {
  // A script's command is named by its line, an application's by its step.
  std::string text = script + (fault.step > 0 ? " step " + std::to_string(fault.step) + ": "
                                              : ":" + std::to_string(fault.line) + ": ") +
                     ">> " + fault.input + "\n";
  text += fault.request == 0 ? std::string("  the counting run (no refusal)")
                             : "  request " + std::to_string(fault.request) + " of " +
                                   std::to_string(fault.requests) + " refused";
  text += "\n  expected:\n" + fault.expected + "  got:\n" + fault.actual;
  return text;
}

}  // namespace qel::fuzz
