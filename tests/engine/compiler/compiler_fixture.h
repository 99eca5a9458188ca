// A fixture for compiler tests: an engine instance, a code block and a name
// table; compiles QEL text and gives back the disassembly or the error code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/compiler/compile_unit.h"
#include "engine/compiler/disassembler.h"
#include "tests/support/test_engine.h"

namespace qel::test {

class CompilerFixture : public ::testing::Test {
 protected:
  static constexpr int32_t kNameCapacity = 64;

  void SetUp() override {
    ASSERT_EQ(engine.status(), 0);
    ctx = engine.ctx();
    ctx->compileLineNumbers = 0;
    ctx->optimizationLevel = 1;
    block.assign(kBlockWords / 4, 0);
    names.assign(static_cast<size_t>(kNameCapacity) * kLocalNameBytes, '\0');
    table = {.names = names.data(), .count = 0, .capacity = kNameCapacity};
  }

  int16_t* Words() { return reinterpret_cast<int16_t*>(block.data()); }

  // Variables the command's frame already has.
  void SetNames(std::initializer_list<const char*> list) {
    table.count = 0;
    std::fill(names.begin(), names.end(), '\0');
    for (const char* n : list) {
      std::memcpy(names.data() + table.count * kLocalNameBytes, n, std::strlen(n));
      ++table.count;
    }
  }

  std::string Listing(const int16_t* words, int32_t length) {
    std::vector<char> text(1 << 16);
    DisassembleCode(ctx, words, length, text.data(), static_cast<int32_t>(text.size()));
    return text.data();
  }

  // Compiles `text` as a command (kind -1) into the block; the listing, or
  // "error N".
  std::string Command(const std::string& text, int32_t nargout = 0, bool ans = false) {
    CompileUnitArgs args{.scope = 0,
                         .text = text.data(),
                         .length = static_cast<int32_t>(text.size()),
                         .block = Words(),
                         .capacity = kBlockWords,
                         .callerNames = &table,
                         .kind = kUnitCommand,
                         .firstLine = 1,
                         .nargout = nargout,
                         .ansMode = ans,
                         .declareUnknown = declareUnknown};
    int32_t length = 0;
    lastCode = CompileUnit(ctx, args, &length);
    if (lastCode != 0) return "error " + std::to_string(lastCode);
    codeLength = length;
    return Listing(Words(), length);
  }

  // Compiles a function unit for a fresh record; the block listing or "error N".
  std::string Function(const std::string& text);

  // The code of a command as a listing of the expression's instructions
  // only (no leaveFrame).
  std::string Expr(const std::string& text) {
    std::string listing = Command(text);
    const std::string tail = "leaveFrame\n";
    const size_t at = listing.rfind('\n', listing.size() - tail.size() - 2);
    if (listing.size() >= tail.size() &&
        listing.compare(listing.size() - tail.size(), tail.size(), tail) == 0) {
      listing.erase(at == std::string::npos ? 0 : at + 1);
    }
    return listing;
  }

  static constexpr int32_t kBlockWords = 1 << 15;
  TestEngine engine{1 << 22};
  EngineContext* ctx = nullptr;
  std::vector<uint64_t> block;
  std::vector<char> names;
  LocalNameTable table{};
  int lastCode = 0;
  int32_t codeLength = 0;
  bool declareUnknown = false;
};

}  // namespace qel::test
