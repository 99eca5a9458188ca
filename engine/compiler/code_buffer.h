// The code block a compile unit is writing: its words, room and code
// position, the checked emission of instructions, and the two services that
// touch code memory while a block is being written there (interning names
// and appending function records) without overwriting the block.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "engine/value/engine_context.h"

namespace qel {

struct CodeBuffer {
  EngineContext* ctx;
  int16_t* words;            // the block
  int32_t capacity;          // room in words from `words`
  int32_t length;            // the code position: words written
  int32_t codeMemoryStart;   // word offset of the block in code memory, -1 elsewhere
  // Relay islands (engine/compiler/jump_relays.h): the newest island's
  // position (-1 none), where the code since it begins, and the jump
  // targets the statements around the code being written keep open.
  int32_t lastIsland = -1;
  int32_t islandBase = 0;
  int32_t openTargets = 0;
};

// Free words after the code position. A block in code memory also stops
// where the symbol pool begins, since the pool grows downward while the
// block is written.
int32_t CodeRoom(const CodeBuffer& code);

// The result for a block without room for `words` more: kCodeOverflow in
// code memory, kDataOverflow for a block on the data stack (command lines,
// eval, inline functions), whose room grows with the data stack. The need
// is noted for the host either way.
[[nodiscard]] int BlockFull(const CodeBuffer& code, int32_t words);

// True when `value` fits one signed code word.
constexpr bool FitsCodeWord(int64_t value) { return value >= -32768 && value <= 32767; }
// A colon mask (bit k: subscript k is a bare ':', up to 16 subscripts) as
// the code word holding its 16 bits; the interpreter reads the word back as
// unsigned, so a colon as the 16th subscript is no overflow.
constexpr int32_t ColonMaskWord(int32_t mask) {
  return static_cast<int16_t>(static_cast<uint16_t>(mask & 0xFFFF));
}

// Appends the words: kCodeOverflow when they do not fit in the room, kCompOutOfMemory
// when a value does not fit a signed 16-bit word (an operand
// the instruction format cannot express). Nothing is written on failure.
[[nodiscard]] int EmitWords(CodeBuffer* code, std::initializer_list<int32_t> words);

// Appends `opcode` followed by the double's bits as four words (least
// significant first), with nop words in front so that the operand starts on
// an 8-byte boundary of memory. kCodeOverflow when it does not fit.
[[nodiscard]] int EmitDoubleInstruction(CodeBuffer* code, int32_t opcode, double value);

// Number of nop words to put at `position` so that the word after them plus
// one (the operand of a one-word opcode) lies on an 8-byte boundary.
int32_t DoubleOperandPadding(const int16_t* words, int32_t position);

// The double stored as four words at `words` (least significant first), and
// the reverse.
double ReadCodeDouble(const int16_t* words);
void WriteCodeDouble(int16_t* words, double value);

// Forward jumps whose target is not known yet are chained through their
// offset words: a link word holds the distance back to the previous offset
// word of the same chain, 0 at the chain's end; a chain is named by the
// position of its last offset word, -1 when empty.
inline constexpr int32_t kEmptyChain = -1;

// Emits `opcode` with its offset word linked into *chain. kCodeOverflow when
// it does not fit, kCompOutOfMemory when the link would not fit a signed word
// and no relay island lies near enough to carry the chain (PointJump).
[[nodiscard]] int EmitChainedJump(CodeBuffer* code, int32_t opcode, int32_t* chain);

// Adds the operand word at `position` to *chain (the word is overwritten).
// A link too long for a word: the chain so far is pointed at a slot of the
// newest relay island, which becomes the chain's first entry. The tryBlock
// entries pointed so receive `kept` (see ResolveChain).
[[nodiscard]] int LinkIntoChain(CodeBuffer* code, int32_t position, int32_t* chain,
                                int32_t kept = 0);

// Points every offset word of the chain at `target` (PointJump: through
// relay islands where it lies too far); a tryBlock entry's offset counts
// past its kept-values word, which receives `kept`. kCompOutOfMemory when a
// jump cannot reach its target.
[[nodiscard]] int ResolveChain(CodeBuffer* code, int32_t head, int32_t target, int32_t kept = 0);

// InternSymbol for names met while compiling: the block being written is
// counted as used code meanwhile, so the pool cannot grow into it.
[[nodiscard]] int InternCodeSymbol(CodeBuffer* code, const char* text, int32_t length,
                                   int32_t maxLength, int32_t* id);

// DeclareFunction for forward references met while compiling (base
// library, not private): a record that already exists is reused; a new one
// needs a free slot. While the block lies in code memory the slot area is
// not grown (growing moves the code the block sits behind), so a full table
// is kTooManyUserFun then.
[[nodiscard]] int DeclareCodeFunction(CodeBuffer* code, const char* name, int32_t length,
                                      int32_t* index);

// Reserves the next function-record slot for the compiler (global and
// persistent variables) under the same rule: kTooManyUserFun when none is
// free.
[[nodiscard]] int TakeFunctionRecordSlot(CodeBuffer* code, int32_t* index);

}  // namespace qel
