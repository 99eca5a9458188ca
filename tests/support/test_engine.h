// A test fixture: an engine instance in a heap block owned by the test.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/value/engine_context.h"
#include "engine/value/engine_instance.h"

namespace qel::test {

class TestEngine {
 public:
  explicit TestEngine(size_t bytes = 1 << 20) : block_((bytes + 7) / 8) {
    status_ = CreateEngineInstance(block_.data(), block_.size() * 8, &ctx_);
  }
  EngineContext* ctx() const { return ctx_; }
  int status() const { return status_; }

 private:
  std::vector<uint64_t> block_;
  EngineContext* ctx_ = nullptr;
  int status_ = -1;
};

}  // namespace qel::test
