// A copy of the value stacks' used part, for tests that check that a
// failing operation leaves the stacks exactly as they were.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/value/engine_context.h"

namespace qel::test {

struct StackSnapshot {
  int32_t descTop;
  int32_t dataUsed;
  std::vector<Cell> data;
};

inline StackSnapshot TakeStackSnapshot(const EngineContext* ctx) {
  return {ctx->descTop, ctx->dataUsed, std::vector<Cell>(ctx->dataBase, ctx->dataBase + ctx->dataUsed)};
}

inline void ExpectStackUnchanged(const EngineContext* ctx, const StackSnapshot& s) {
  EXPECT_EQ(ctx->descTop, s.descTop);
  ASSERT_EQ(ctx->dataUsed, s.dataUsed);
  if (!s.data.empty()) {
    EXPECT_EQ(std::memcmp(ctx->dataBase, s.data.data(), s.data.size() * sizeof(Cell)), 0);
  }
}

}  // namespace qel::test
