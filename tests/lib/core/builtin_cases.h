// Table-driven tests of core built-ins: a case pushes the arguments, calls
// the built-in of an opcode and compares its outputs as compact text.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "tests/lib/core/value_pushers.h"
#include "tests/lib/core/value_text.h"
#include "tests/support/test_engine.h"

namespace qel::test {

struct BuiltinCase {
  const char* name;
  int32_t opcode;
  Pusher push;
  int32_t nin;
  int32_t nout;
  const char* expect;  // outputs deepest first, or "error N"
};

class BuiltinCaseTest : public ::testing::Test {
 protected:
  explicit BuiltinCaseTest(size_t engineBytes = 16 << 20) : engine(engineBytes) {}

  void SetUp() override {
    ASSERT_EQ(engine.status(), 0);
    ctx = engine.ctx();
  }

  // Runs one built-in; the outputs as text, or "error N" with the arguments
  // checked to be left as they were.
  std::string Run(int32_t opcode, const Pusher& push, int32_t nin, int32_t nout) {
    int32_t before = ctx->descTop;
    push(ctx);
    EXPECT_EQ(ValuesAbove(ctx, before), nin);
    std::string arguments = DescribeTop(ctx, nin);
    int rc = CallOpcode(ctx, opcode, nin, nout);
    std::string result;
    if (rc != kOk) {
      EXPECT_EQ(DescribeTop(ctx, nin), arguments);
      result = "error " + std::to_string(rc);
    } else {
      EXPECT_EQ(ValuesAbove(ctx, before), nout);
      result = DescribeTop(ctx, nout);
    }
    DropValues(ctx, 0, ValuesAbove(ctx, before));
    return result;
  }

  // Runs every case of a table against its expectation.
  template <size_t N>
  void RunCases(const BuiltinCase (&cases)[N]) {
    for (const BuiltinCase& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Run(c.opcode, c.push, c.nin, c.nout), c.expect);
    }
  }

  TestEngine engine;
  EngineContext* ctx = nullptr;
};

}  // namespace qel::test
