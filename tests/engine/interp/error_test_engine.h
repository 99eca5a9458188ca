// A fixture for the error tests: an instance with the engine's error table
// registered, descriptor output captured, and hand-built call frames.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/error_table.h"
#include "engine/interp/errors.h"
#include "engine/value/engine_instance.h"
#include "engine/value/library_registry.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"
#include "tests/support/capture_services.h"
#include "tests/support/test_engine.h"

namespace qel::test {

// Call-frame header words the fixture writes.
inline constexpr int32_t kHeaderWords = 22;

class ErrorTestEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine.status(), 0);
    ctx = engine.ctx();
    // The empty second record ends the list, since registration is given a pointer and no count.
    tables = {ErrorTableHookRecord(), LibraryFunctionRecord{}};
    ASSERT_EQ(RegisterLibraryTable(ctx, tables.data(), true), 0);
    // The base frame has to exist before PushFrame links to the current frame or a test marks the
    // stack.
    ASSERT_EQ(InitBaseFrame(ctx), 0);
    SetEngineServices(ctx, CaptureServices());
    // The captured output is shared between tests, so text from an earlier one is removed.
    Captured().Clear();
  }

  // A library record named `name`.
  int32_t Library(const char* name) {
    int32_t symbol = 0;
    EXPECT_EQ(InternSymbol(ctx, name, static_cast<int32_t>(std::strlen(name)), 32, &symbol), 0);
    // Claims the next free record by raising the count, then fills it in; the old count is the new
    // record's index.
    const int32_t index = ctx->recordsUsed++;
    *FunctionRecordAt(ctx, index) = LibraryRecord(symbol, 0);
    return index;
  }

  int32_t Function(const char* name, int32_t library = 0, bool isPrivate = false,
                   const char* classText = nullptr) {
    int32_t index = -1;
    EXPECT_EQ(DeclareFunction(ctx, name, -1, classText, -1, library, isPrivate, false, 0, &index),
              0);
    return index;
  }

  // Opens a frame above the current one with the given line information and
  // variables whose names the frame keeps. callerSegment 0 marks a call from
  // the host.
  int32_t PushFrame(int32_t callerSegment, int32_t lineFunction, int32_t line,
                    const std::vector<std::string>& names = {}) {
    // The frame takes 22 + 9n words from the stack top: the header, one word for each variable,
    // then 8 words (32 bytes) for each name. Two names make 40 words.
    const int32_t frame = ctx->descTop;
    const int32_t n = static_cast<int32_t>(names.size());
    int32_t* w = ctx->descBase + frame;
    // The words may hold leftovers of earlier values, and only some header words are set below, so
    // all are zeroed first.
    std::memset(w, 0, sizeof(int32_t) * (kHeaderWords + 9 * n));
    w[0] = callerSegment;
    // The link to the calling frame is a distance, so it must be computed before currentFrame
    // changes.
    w[2] = frame - ctx->currentFrame;
    w[9] = -1;
    w[11] = n;
    w[15] = n;
    w[18] = line;
    w[19] = lineFunction;
    for (int32_t i = 0; i < n; ++i) {
      w[kHeaderWords + i] = -1;
      // Copies at most 32 bytes and pads with zeros; a name of 32 characters fills its field
      // without an ending zero.
      std::strncpy(reinterpret_cast<char*>(w + kHeaderWords + n + 8 * i), names[i].c_str(), 32);
    }
    ctx->descTop = frame + kHeaderWords + 9 * n;
    ctx->currentFrame = frame;
    return frame;
  }

  std::string BlockText(int32_t index) const {
    if (index <= 0) return "<none>";
    const Cell* data = VariableBlockData(ctx, index);
    return std::string(reinterpret_cast<const char*>(data + kErrorBlockTextCell),
                       static_cast<size_t>(CellDouble(data + kErrorBlockLengthCell)));
  }
  // The code is the block's first cell. Unlike BlockText this does not check the index, so the
  // block must exist.
  double BlockCode(int32_t index) const { return CellDouble(VariableBlockData(ctx, index)); }
  std::string PendingText() const { return BlockText(ctx->pendingErrorBlock); }
  std::string LastText() const { return BlockText(ctx->lastErrorBlock); }

  std::string ErrorText(int32_t code, bool fresh, int32_t capacity = kErrorTextBufferSize) {
    // One byte more than the stated capacity, all filled with '#'. For a capacity of 10 the byte
    // at index 10 must still be '#' afterwards, and the ending zero must lie at the returned
    // length.
    std::vector<char> buffer(static_cast<size_t>(capacity) + 1, '#');
    int32_t length = -1;
    GetErrorText(ctx, code, fresh, buffer.data(), capacity, &length);
    EXPECT_EQ(buffer[static_cast<size_t>(length)], '\0');
    EXPECT_EQ(buffer[static_cast<size_t>(capacity)], '#');  // nothing past the capacity
    return std::string(buffer.data(), static_cast<size_t>(length));
  }

  // The text of the char row at `depth`.
  std::string TextAt(int32_t depth) {
    std::string text;
    EXPECT_TRUE(CharArgText(ctx, depth, &text));
    return text;
  }

  void PushText(const std::string& text) {
    ASSERT_EQ(PushByteString(ctx, static_cast<int32_t>(text.size()), text.data()), 0);
  }

  // A value takes three descriptor words, so six words above the base count as two. After
  // PushFrame the base must be marked again, or the 22 header words alone would count as seven
  // values.
  int32_t ValueCount() const { return (ctx->descTop - stackBase) / 3; }
  void MarkStack() { stackBase = ctx->descTop; }

  TestEngine engine;
  EngineContext* ctx = nullptr;
  std::vector<LibraryFunctionRecord> tables;
  int32_t stackBase = 0;
};

}  // namespace qel::test
