// Hand assembly of code blocks for tests: header, instructions with their
// operands, labels for jumps and try handlers, and the installation of a
// block in code memory as a compiled user function.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/compiler/function_table.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_context.h"

namespace qel::test {

class CodeBuilder {
 public:
  // The CodeBlockHeader: flags, names (the slots), the slot of each declared
  // input, declared outputs. Without names the block gets kBlockNoNames.
  CodeBuilder& Header(int16_t flags, const std::vector<std::string>& names,
                      const std::vector<int16_t>& inputSlots, int16_t nargout, int16_t line = 1) {
    if (names.empty()) flags |= kBlockNoNames;
    words_ = {flags, static_cast<int16_t>(names.size()), static_cast<int16_t>(inputSlots.size()),
              nargout, line};
    words_.insert(words_.end(), inputSlots.begin(), inputSlots.end());
    if ((flags & kBlockNoNames) == 0) {
      for (const std::string& name : names) {
        int16_t entry[kCodeNameWords] = {};
        std::memcpy(entry, name.data(), std::min<size_t>(name.size(), kSlotNameBytes));
        words_.insert(words_.end(), entry, entry + kCodeNameWords);
      }
    }
    return *this;
  }

  CodeBuilder& Op(int32_t opcode, std::initializer_list<int32_t> operands = {}) {
    words_.push_back(static_cast<int16_t>(opcode));
    for (int32_t w : operands) words_.push_back(static_cast<int16_t>(w));
    return *this;
  }

  // pushDouble: the IEEE bits, least significant word first.
  CodeBuilder& PushDouble(double x) {
    const auto bits = std::bit_cast<uint64_t>(x);
    words_.push_back(kOpPushDouble);
    for (int i = 0; i < 4; ++i) words_.push_back(static_cast<int16_t>(bits >> (16 * i) & 0xFFFF));
    return *this;
  }

  // pushText8: the bytes two per word, the first in the low half.
  CodeBuilder& PushText(const std::string& text) {
    words_.push_back(kOpPushText8);
    words_.push_back(static_cast<int16_t>(text.size()));
    for (size_t i = 0; i < text.size(); i += 2) {
      const uint8_t low = static_cast<uint8_t>(text[i]);
      const uint8_t high = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : 0;
      words_.push_back(static_cast<int16_t>(low | high << 8));
    }
    return *this;
  }

  int NewLabel() {
    labels_.push_back(-1);
    return static_cast<int>(labels_.size()) - 1;
  }
  CodeBuilder& Bind(int label) {
    labels_[static_cast<size_t>(label)] = static_cast<int32_t>(words_.size());
    return *this;
  }
  // A jumping instruction whose only operand is the offset to `label`.
  CodeBuilder& Jump(int32_t opcode, int label) {
    words_.push_back(static_cast<int16_t>(opcode));
    fixups_.push_back({static_cast<int32_t>(words_.size()), label, 1});
    words_.push_back(0);
    return *this;
  }
  // tryBlock: its offset counts from the end of the instruction.
  CodeBuilder& Try(int label, int32_t kept) {
    words_.push_back(kOpTryBlock);
    fixups_.push_back({static_cast<int32_t>(words_.size()), label, 2});
    words_.push_back(0);
    words_.push_back(static_cast<int16_t>(kept));
    return *this;
  }
  CodeBuilder& EndTry(int32_t kept = 0) { return Op(kOpTryBlock, {0, kept}); }

  std::vector<int16_t> Words() const {
    std::vector<int16_t> words = words_;
    for (const Fixup& f : fixups_) {
      const int32_t target = labels_[static_cast<size_t>(f.label)];
      EXPECT_GE(target, 0) << "label not bound";
      words[static_cast<size_t>(f.at)] = static_cast<int16_t>(target - (f.at + f.from));
    }
    return words;
  }

 private:
  struct Fixup {
    int32_t at;     // the offset word
    int label;
    int32_t from;   // the offset counts from at + from
  };
  std::vector<int16_t> words_;
  std::vector<int32_t> labels_;
  std::vector<Fixup> fixups_;
};

// Copies words into code memory at the next block position; their word
// offset, or -1 when they do not fit.
inline int32_t InstallCode(EngineContext* ctx, const std::vector<int16_t>& words) {
  const int32_t at = (ctx->codeWordsUsed + kCodeBlockAlignWords - 1) / kCodeBlockAlignWords *
                     kCodeBlockAlignWords;
  const int32_t length = static_cast<int32_t>(words.size());
  if (at + length + 8 > FreeCodeWords(ctx) + ctx->codeWordsUsed) return -1;
  std::memcpy(ctx->codeBase + at, words.data(), words.size() * sizeof(int16_t));
  ctx->codeWordsUsed = at + (length + kCodeBlockAlignWords - 1) / kCodeBlockAlignWords *
                                kCodeBlockAlignWords;
  return at;
}

// Declares user function `name` in `library` and gives it `block` as its
// compiled code; the function record's index.
inline int32_t InstallFunction(EngineContext* ctx, const char* name,
                               const std::vector<int16_t>& block, int32_t library = 0) {
  int32_t index = -1;
  EXPECT_EQ(DeclareFunction(ctx, name, -1, nullptr, -1, library, false, false, 0, &index), 0);
  const int32_t at = InstallCode(ctx, block);
  EXPECT_GE(at, 0);
  SetFunctionCodeOffset(*FunctionRecordAt(ctx, index), at);
  return index;
}

}  // namespace qel::test
