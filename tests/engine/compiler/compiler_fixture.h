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
#include "engine/compiler/expression_compiler.h"
#include "engine/compiler/function_table.h"
#include "engine/interp/error_table.h"
#include "engine/interp/errors.h"
#include "engine/value/library_registry.h"
#include "tests/support/test_engine.h"

namespace qel::test {

// Gives each test its own engine and wraps the compiler's entry points so that a test can compare
// strings. Command, Function and Expr each compile a text into the same block, then return its
// disassembly, or "error N" when the compile fails. Each call overwrites the block and lastCode,
// so results must be read before the next one. Options such as the variable names, declareUnknown
// and the optimisation level have to be set before the call, and a fixture that overrides SetUp
// must call this one first, since it creates the name table and sets the defaults.
class CompilerFixture : public ::testing::Test {
 protected:
  static constexpr int32_t kNameCapacity = 64;

  void SetUp() override {
    ASSERT_EQ(engine.status(), 0);
    ctx = engine.ctx();
    ctx->compileLineNumbers = 0;
    ctx->optimizationLevel = 1;
    // The block is counted in 8-byte cells of four words, so that it is aligned for the doubles
    // that stand inside code.
    block.assign(kBlockWords / 4, 0);
    names.assign(static_cast<size_t>(kNameCapacity) * kLocalNameBytes, '\0');
    // The table points into the names vector, which must not be resized from here on.
    table = {.names = names.data(), .count = 0, .capacity = kNameCapacity};
    // This also makes the error table's hook the first library opcode, which the disassembler
    // tests rely on.
    ASSERT_EQ(RegisterLibraryTable(ctx, errorTable, false), 0);
  }

  // The message of the error just raised.
  std::string ErrorText(int code) {
    char text[kErrorTextBufferSize] = {};
    int32_t length = 0;
    GetErrorText(ctx, code, true, text, kErrorTextBufferSize, &length);
    return std::string(text, static_cast<size_t>(length));
  }

  int16_t* Words() { return reinterpret_cast<int16_t*>(block.data()); }

  // Variables the command's frame already has.
  void SetNames(std::initializer_list<const char*> list) {
    table.count = 0;
    // Clearing all entries first matters because the copy below writes no ending NUL: "x" over an
    // old "abc" would otherwise read "xbc".
    std::fill(names.begin(), names.end(), '\0');
    for (const char* n : list) {
      // Lengths and count are not checked here: a name may have at most kLocalNameBytes
      // characters, and the list at most kNameCapacity names.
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
                         .declareUnknown = declareUnknown,
                         .skipDefinitions = skipDefinitions};
    int32_t length = 0;
    lastCode = CompileUnit(ctx, args, &length);
    // On failure codeLength keeps the value of the last successful compile; only lastCode is
    // current.
    if (lastCode != 0) return "error " + std::to_string(lastCode);
    codeLength = length;
    // A command unit has no header, so the words are listed as plain instructions from word 0.
    return Listing(Words(), length);
  }

  // Compiles a function unit for a record named "f" (declared when new);
  // the block listing or "error N".
  std::string Function(const std::string& text, bool dropNames = false) {
    int32_t record = 0;
    if (DeclareFunction(ctx, "f", -1, nullptr, -1, 0, false, false, 0, &record) != 0) {
      // A text of its own, so that a failed declaration is not taken for a compile error; lastCode
      // is not touched.
      return "declare failed";
    }
    ctx->errorFunction = record;
    // No caller names are passed: a function sees only the names of its own text. A record index
    // as the kind is what makes this a function unit.
    CompileUnitArgs args{.scope = 0,
                         .text = text.data(),
                         .length = static_cast<int32_t>(text.size()),
                         .block = Words(),
                         .capacity = kBlockWords,
                         .kind = record,
                         .firstLine = 1,
                         .declareUnknown = declareUnknown,
                         .dropNames = dropNames};
    int32_t length = 0;
    lastCode = CompileUnit(ctx, args, &length);
    if (lastCode != 0) return "error " + std::to_string(lastCode);
    codeLength = length;
    std::vector<char> listing(1 << 16);
    // Unlike a command, a function unit starts with a header, inputs and names, so it needs the
    // block form of the listing.
    DisassembleBlock(ctx, Words(), length, listing.data(), static_cast<int32_t>(listing.size()));
    return listing.data();
  }

  // Compiles one expression text (as the pre-pass leaves it: no blanks)
  // for `wanted` values; the listing, or "error N".
  std::string Expr(const std::string& text, int32_t wanted = 1, bool valueWanted = false,
                   bool target = false) {
    // The compiler's working stack is the free part of the descriptor stack above descTop. The top
    // itself is not moved, so the space is free again after the call.
    const ExpressionRequest request{.library = 0,
                                    .text = text.data(),
                                    .end = static_cast<int32_t>(text.size()),
                                    .stackWords = ctx->descBase + ctx->descTop,
                                    .stackCapacity = ctx->descCapacity - ctx->descTop,
                                    .wanted = wanted,
                                    .valueWanted = valueWanted,
                                    .declareUnknown = declareUnknown,
                                    .names = &table,
                                    .target = target};
    CodeBuffer code{.ctx = ctx, .words = Words(), .capacity = kBlockWords, .length = 0,
                    .codeMemoryStart = -1};
    int32_t position = 0;
    // Reset first, so that results of an earlier expression cannot be mistaken for this one's.
    produced = -1;
    targetInstruction = -1;
    lastCode = CompileExpression(ctx, request, &position, &code, &produced, &targetInstruction);
    if (lastCode != 0) return "error " + std::to_string(lastCode);
    codeLength = code.length;
    return Listing(Words(), code.length);
  }

  // In 16-bit words. SetUp divides it by four, so it must stay a multiple of 4.
  static constexpr int32_t kBlockWords = 1 << 17;
  TestEngine engine{1 << 22};
  // Owned by the engine and null until SetUp has run.
  EngineContext* ctx = nullptr;
  std::vector<uint64_t> block;
  std::vector<char> names;
  LocalNameTable table{};
  int lastCode = 0;
  int32_t codeLength = 0;
  int32_t produced = 0;
  int32_t targetInstruction = -1;
  // Handed on by all three compile helpers; set it before the call.
  bool declareUnknown = false;
  bool skipDefinitions = false;  // Command skips the definitions in its text
  const LibraryFunctionRecord errorTable[2] = {ErrorTableHookRecord(), {}};
};

}  // namespace qel::test
