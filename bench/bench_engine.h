// An engine in a heap block for benchmarks that call opcode handlers on
// large operands pushed outside the timing.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/value/engine_context.h"
#include "engine/value/engine_instance.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"

namespace qel::bench {

class BenchEngine {
 public:
  // The data stack gets an eighth of the block: `words` of 8 bytes.
  explicit BenchEngine(size_t words) : block_(words) {
    if (CreateEngineInstance(block_.data(), block_.size() * 8, &ctx_) != 0) ctx_ = nullptr;
    if (ctx_ != nullptr) base_ = ctx_->descTop;
  }
  EngineContext* ctx() const { return ctx_; }

  // Each push gives false without room.
  bool PushRow(const std::vector<double>& values) {
    double* re = nullptr;
    if (PushNewMatrix(ctx_, 1, static_cast<int32_t>(values.size()), &re, nullptr) != 0) {
      return false;
    }
    std::memcpy(re, values.data(), values.size() * sizeof(double));
    return true;
  }
  bool PushInt32Row(const std::vector<int32_t>& values) {
    int32_t dims[2] = {1, static_cast<int32_t>(values.size())};
    void* data = nullptr;
    if (PushIntegerArray(ctx_, 2, dims, 4, false, &data) != 0) return false;
    std::memcpy(data, values.data(), values.size() * sizeof(int32_t));
    return true;
  }
  bool PushStringList(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) {
      uint16_t* units = nullptr;
      if (PushCharRow(ctx_, static_cast<int32_t>(t.size()), &units) != 0) return false;
      for (size_t k = 0; k < t.size(); ++k) units[k] = static_cast<unsigned char>(t[k]);
    }
    return PackValuesIntoList(ctx_, static_cast<int32_t>(texts.size()), false, nullptr, 0) == 0;
  }
  // Removes every value the benchmark pushed.
  void Clear() { DropValues(ctx_, 0, ValuesAbove(ctx_, base_)); }

 private:
  std::vector<uint64_t> block_;
  EngineContext* ctx_ = nullptr;
  int32_t base_ = 0;
};

}  // namespace qel::bench
