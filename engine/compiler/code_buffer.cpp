// Checked emission into the code block being written.
#include "engine/compiler/code_buffer.h"

#include <bit>
#include <cstdint>

#include "engine/compiler/function_table.h"
#include "engine/compiler/jump_relays.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"

namespace qel {
namespace {

// Counts the block as used code while `fn` runs, so code-memory services
// that look at the code top see it.
template <typename Fn>
int WithBlockCounted(CodeBuffer* code, Fn fn) {
  EngineContext* ctx = code->ctx;
  // A block outside code memory has start -1 and does not lie above the code top, so the count is
  // left alone.
  if (code->codeMemoryStart < 0) return fn();
  const int32_t saved = ctx->codeWordsUsed;
  const int32_t blockEnd = code->codeMemoryStart + code->length;
  // Only ever raised, never lowered: a block at 1000 with 50 words written makes the count 1050
  // unless it is already higher.
  if (blockEnd > saved) ctx->codeWordsUsed = blockEnd;
  const int rc = fn();
  // Put back on failure as well, since the block is still unfinished. Whatever `fn` itself does to
  // the count is lost here.
  ctx->codeWordsUsed = saved;
  return rc;
}

}  // namespace

int32_t CodeRoom(const CodeBuffer& code) {
  int32_t room = code.capacity - code.length;
  if (code.codeMemoryStart >= 0) {
    const EngineContext* ctx = code.ctx;
    // One spare word below the pool or its index, as FreeCodeWords keeps.
    const int32_t poolWords = (-ctx->poolSize + 1) / 2;
    // poolSize runs downward from zero, so it is negated and halved, rounding up: -5 takes 3
    // words.
    const int32_t limit = SymbolIndexFloor(ctx, ctx->codeSize - poolWords) - 1 -
                          code.codeMemoryStart - code.length;
    if (limit < room) room = limit;
  }
  return room < 0 ? 0 : room;
}

int BlockFull(const CodeBuffer& code, int32_t words) {
  const int full = code.codeMemoryStart >= 0 ? kCodeOverflow : kDataOverflow;
  // The need is counted in units of four code words, rounded up past the end: length 10 plus 3
  // words gives 4. The sum is 64-bit so that it cannot wrap.
  return NoteGrowthNeed(code.ctx, (int64_t{code.length} + words) / 4 + 1, full);
}

int EmitWords(CodeBuffer* code, std::initializer_list<int32_t> words) {
  const int32_t count = static_cast<int32_t>(words.size());
  if (CodeRoom(*code) < count) return BlockFull(*code, count);
  // All values are checked before the first is stored, so a bad last operand leaves no
  // half-written instruction.
  for (int32_t w : words) {
    if (!FitsCodeWord(w)) return kCompOutOfMemory;
  }
  for (int32_t w : words) code->words[code->length++] = static_cast<int16_t>(w);
  return kOk;
}

int32_t DoubleOperandPadding(const int16_t* words, int32_t position) {
  const uintptr_t operand = reinterpret_cast<uintptr_t>(words + position + 1);
  // Depends on the real address, not the index: an operand at 2 past a boundary needs 6 bytes, so
  // 3 nops. The outer remainder turns a full 8 into 0. Moving the words by anything but a multiple
  // of 8 bytes undoes the alignment.
  return static_cast<int32_t>(((8 - operand % 8) % 8) / 2);
}

double ReadCodeDouble(const int16_t* words) {
  uint64_t bits = 0;
  // The unsigned cast keeps a word with its top bit set from sign-extending over the words already
  // gathered.
  for (int i = 3; i >= 0; --i) bits = bits << 16 | static_cast<uint16_t>(words[i]);
  return std::bit_cast<double>(bits);
}

void WriteCodeDouble(int16_t* words, double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 4; ++i) {
    words[i] = static_cast<int16_t>(static_cast<uint16_t>(bits & 0xFFFF));
    bits >>= 16;
  }
}

int EmitDoubleInstruction(CodeBuffer* code, int32_t opcode, double value) {
  const int32_t padding = DoubleOperandPadding(code->words, code->length);
  // Five words are the opcode and the four of the double. Padding counts towards the room, so nops
  // are never left behind without their instruction.
  if (CodeRoom(*code) < padding + 5) return BlockFull(*code, padding + 5);
  for (int32_t i = 0; i < padding; ++i) code->words[code->length++] = kOpNop;
  code->words[code->length] = static_cast<int16_t>(opcode);
  WriteCodeDouble(code->words + code->length + 1, value);
  code->length += 5;
  return kOk;
}

int LinkIntoChain(CodeBuffer* code, int32_t position, int32_t* chain, int32_t kept) {
  int16_t* words = code->words;
  if (*chain != kEmptyChain && !FitsCodeWord(position - *chain)) {
    // The chain so far goes to a relay slot near the new entry, whose
    // operand stands for it from now on.
    int32_t slot = 0;
    if (!TakeChainSlot(code, *chain, position, &slot)) return kCompOutOfMemory;
    // Every older entry now jumps to the slot, so only the slot's own operand still waits for the
    // final target.
    if (int rc = ResolveChain(code, *chain, slot, kept); rc != 0) return rc;
    *chain = kEmptyChain;
    // The chain is empty now, so this call skips the relay branch and recursion stops at one
    // level. The slot's operand word follows its opcode.
    if (int rc = LinkIntoChain(code, slot + 1, chain); rc != 0) return rc;
  }
  // Zero can mark the end because two different entries are never 0 apart. Entries at 10, 25 and
  // 40 hold 0, 15 and 15, and the chain is named 40.
  const int32_t link = *chain == kEmptyChain ? 0 : position - *chain;
  if (!FitsCodeWord(link)) return kCompOutOfMemory;
  words[position] = static_cast<int16_t>(link);
  *chain = position;
  return kOk;
}

int EmitChainedJump(CodeBuffer* code, int32_t opcode, int32_t* chain) {
  if (CodeRoom(*code) < 2) return BlockFull(*code, 2);
  const int32_t position = code->length + 1;
  code->words[code->length] = static_cast<int16_t>(opcode);
  if (int rc = LinkIntoChain(code, position, chain); rc != 0) return rc;
  // The length moves only after linking succeeds; on failure the opcode word stays beyond the code
  // position.
  code->length += 2;
  return kOk;
}

int ResolveChain(CodeBuffer* code, int32_t head, int32_t target, int32_t kept) {
  int32_t p = head;
  while (p != kEmptyChain) {
    // Read the link first: PointJump overwrites this word with the jump's offset, and the way back
    // to the earlier entries would be gone.
    const int32_t link = code->words[p];
    if (int rc = PointJump(code, p, target, kept); rc != 0) return rc;
    p = link == 0 ? kEmptyChain : p - link;
  }
  return kOk;
}

int InternCodeSymbol(CodeBuffer* code, const char* text, int32_t length, int32_t maxLength,
                     int32_t* id) {
  return WithBlockCounted(code, [&] { return InternSymbol(code->ctx, text, length, maxLength, id); });
}

int DeclareCodeFunction(CodeBuffer* code, const char* name, int32_t length, int32_t* index) {
  EngineContext* ctx = code->ctx;
  // With the slots full, DeclareFunction is not called for a block in code memory; only a lookup
  // of an existing record can still succeed.
  if (code->codeMemoryStart >= 0 && ctx->recordsUsed >= ctx->recordSlots) {
    const int32_t nameId = FindSymbol(ctx, name, length);
    const int32_t found = FindUserFunctionInLibrary(ctx, nameId, 0, 0);
    if (found < 0) return kTooManyUserFun;
    *index = found;
    return kOk;
  }
  return WithBlockCounted(code, [&] {
    return DeclareFunction(ctx, name, length, nullptr, 0, 0, false, false, 0, index);
  });
}

int TakeFunctionRecordSlot(CodeBuffer* code, int32_t* index) {
  EngineContext* ctx = code->ctx;
  if (ctx->recordsUsed >= ctx->recordSlots && code->codeMemoryStart < 0) {
    GrowFunctionRecordArea(ctx);
  }
  // Tested again because growing may not have produced a slot; recordSlots tells, not a return
  // value.
  if (ctx->recordsUsed >= ctx->recordSlots) return kTooManyUserFun;
  *index = ctx->recordsUsed++;
  return kOk;
}

}  // namespace qel
