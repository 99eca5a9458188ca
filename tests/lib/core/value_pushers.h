// Test helpers: values as pushers, so that case tables can name their
// arguments, and a fixture that counts the values a test leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"
#include "tests/lib/core/array_values.h"
#include "tests/support/test_engine.h"

namespace qel::test {

using Pusher = std::function<void(EngineContext*)>;

inline Pusher Row(std::vector<double> re, std::vector<double> im = {}) {
  return [re, im](EngineContext* c) { PushDoubles(c, 1, static_cast<int32_t>(re.size()), re, im); };
}
inline Pusher Matrix(int32_t rows, int32_t cols, std::vector<double> re,
                     std::vector<double> im = {}) {
  return [=](EngineContext* c) { PushDoubles(c, rows, cols, re, im); };
}
inline Pusher Nd(std::vector<int32_t> dims, std::vector<double> re) {
  return [dims, re](EngineContext* c) { PushNdDoubles(c, dims, re); };
}
inline Pusher Text(std::string s) {
  return [s](EngineContext* c) { PushText(c, s); };
}
template <typename T>
Pusher Ints(std::vector<T> v) {
  return [v](EngineContext* c) { PushInts<T>(c, {1, static_cast<int32_t>(v.size())}, v); };
}
inline Pusher Singles(std::vector<float> re, std::vector<float> im = {}) {
  return [re, im](EngineContext* c) { PushSingles(c, {1, static_cast<int32_t>(re.size())}, re, im); };
}
inline Pusher Logicals(std::vector<uint8_t> v) {
  return [v](EngineContext* c) { PushLogicals(c, {1, static_cast<int32_t>(v.size())}, v); };
}
inline Pusher EmptyList() {
  return [](EngineContext* c) { ASSERT_EQ(PushEmptyList(c), kOk); };
}

// An engine of the default size; Depth() counts the values pushed since.
class ValueStackTest : public ::testing::Test {
 protected:
  TestEngine engine_;
  EngineContext* ctx = engine_.ctx();
  int32_t base_ = ctx->descTop;

  int32_t Depth() const { return ValuesAbove(ctx, base_); }
};

}  // namespace qel::test
