// Runs the QEL script files of tests/qel (the form fuzz/qel_script.h reads):
// each command line in the file's one console session, its output compared
// with the lines that follow it. Libraries and function files are found in
// lib/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "console/console_session.h"
#include "fuzz/qel_script.h"

namespace qel {
namespace {

using fuzz::QelScript;
using fuzz::ScriptCapture;
using fuzz::ScriptCommand;

class QelScriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(QelScriptTest, OutputMatches) {
  const QelScript script = fuzz::ReadQelScript(std::string(QEL_SCRIPT_DIR) + "/" + GetParam());
  ScriptCapture capture;
  // QEL_MOVE_ON_GROWTH in the environment (or a build configured with it)
  // starts the session from the smallest block and moves the block on every
  // growth: the same output proves that no address outlives a move. A
  // script that asks for a small block always runs so.
  const bool moving = kMoveOnGrowthBuild || std::getenv("QEL_MOVE_ON_GROWTH") != nullptr ||
                      script.smallBlock;
  ConsoleMemory memory{.moveOnGrowth = moving};
  if (script.maxBytes > 0) memory.maxBytes = script.maxBytes;
  // A script with a maximum of its own starts as the console does.
  const size_t start = script.maxBytes > 0 ? size_t{16} << 20 : size_t{64} << 20;
  ConsoleSession session(moving ? kMinEngineBlockSize : std::min(start, memory.maxBytes),
                         fuzz::CaptureOut,
                         fuzz::CaptureErr, &capture, !script.noLapack, memory);
  ASSERT_EQ(session.status(), 0);
  // Libraries and function files the scripts use live in lib/.
  session.SetSearchPath((std::string(QEL_SCRIPT_DIR) + "/lib;;" QEL_HELP_DIR).c_str());
  for (const ScriptCommand& c : script.commands) {
    capture.Clear();
    (void)session.Run(c.input.data(), c.input.size());
    EXPECT_EQ(capture.Finished(), c.expected) << GetParam() << ":" << c.line << ": >> " << c.input;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, QelScriptTest,
                         ::testing::ValuesIn(fuzz::QelScriptFiles(QEL_SCRIPT_DIR)),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace qel
