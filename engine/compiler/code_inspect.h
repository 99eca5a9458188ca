// Read-only queries over the instruction tables and compiled code: the
// tables' self-check, instruction lengths and stack effects, opcode names,
// and the iterators over built-in names, operators and keywords that
// introspection lists.
#pragma once

#include <cstdint>
#include <span>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/error_codes.h"

namespace qel {

inline constexpr int kOpcodeNameSize = 32;   // destination of GetOpcodeName
inline constexpr int kLibraryCallWords = 3;  // {347 + record index, nargin, nargout}

// The rules the interpreter and the compiler rely on: every descriptor
// stands at its own opcode; an operand kind other than none has at least one
// operand and kind none has none; for every core record whose opcode has a
// plain stack effect, an exact count equals its nibble, a range count goes
// with nibble 15, and the instruction carries one operand word per range.
// The record list must end with its terminator. Returns 0 or kInit.
constexpr int CheckOpcodeTablesOf(std::span<const OpcodeDescriptor> descriptors,
                                  std::span<const CoreBuiltinRecord> records) {
  if (descriptors.size() != static_cast<size_t>(kOpcodeCount)) return kInit;
  for (int32_t i = 0; i < kOpcodeCount; ++i) {
    const OpcodeDescriptor& d = descriptors[i];
    if (d.opcode != i) return kInit;
    bool hasOperands = d.operandKind != kOperandNone;
    if (hasOperands ? d.operandCount < 1 : d.operandCount > 0) return kInit;
  }
  for (const CoreBuiltinRecord& r : records) {
    if (r.name[0] == '\0') return kOk;
    if (r.opcode < 0 || r.opcode >= kOpcodeCount) return kInit;
    const OpcodeDescriptor& d = descriptors[r.opcode];
    if (d.stackEffect == kNotPlainEffect) continue;
    int32_t ranges = 0;
    const uint32_t specs[2] = {r.inputSpec, r.outputSpec};
    const int32_t nibbles[2] = {EffectInputs(d.stackEffect), EffectOutputs(d.stackEffect)};
    for (int side = 0; side < 2; ++side) {
      if (IsRangeSpec(specs[side])) {
        ++ranges;
        if (nibbles[side] != kCountFromOperand) return kInit;
      } else if (specs[side] != static_cast<uint32_t>(nibbles[side])) {
        return kInit;
      }
    }
    if (ranges > 0 && ranges != d.operandCount) return kInit;
  }
  return kInit;  // no terminator
}

// Byte `i` of bytes packed two to a code word, low byte first: the text of
// pushText8 and printText8 after their length word, the data of
// pushByteColumn after its two count words.
inline uint8_t PackedCodeByte(const int16_t* words, int32_t i) {
  const auto word = static_cast<uint16_t>(words[i / 2]);
  return static_cast<uint8_t>(i % 2 == 0 ? word & 0xFF : word >> 8);
}

// Unit `i` of the text operand of `instruction` (pushText8, printText8,
// pushCharRow, printText16), whose length word is instruction[1]: a byte
// for operand kind kOperandText8, a 16-bit unit a word for kOperandText16.
// Every reader of text in bytecode reads it so.
inline uint16_t TextOperandUnit(const int16_t* instruction, int32_t i) {
  const auto opcode = static_cast<uint16_t>(instruction[0]);
  if (opcode < kOpcodeCount && kOpcodeDescriptors[opcode].operandKind == kOperandText16) {
    return static_cast<uint16_t>(instruction[2 + i]);
  }
  return PackedCodeByte(instruction + 2, i);
}

// The self-check CreateEngineInstance runs over the built-in tables: 0, or
// kInit when a rule above fails.
[[nodiscard]] int CheckOpcodeTables();

// Length in 16-bit words of the instruction at `instruction`: 3 for a
// library call, otherwise by the opcode's operand kind and count. A negative
// opcode word counts as one word and a negative text length as 0, so walks
// over damaged code always advance; a byte count whose length would pass
// INT32_MAX words gives INT32_MAX.
int32_t GetInstructionLength(const int16_t* instruction);

// Fills the 32 bytes with the opcode's name: its first core record's name,
// or for a library call the name of the global record opcode - 347; zeros
// when neither exists. With `symbol` set an operator function's name is
// replaced by its symbol ("plus" and "uplus" give "+"). A 32-character name
// has no terminating zero.
void GetOpcodeName(EngineContext* ctx, int32_t opcode, bool symbol,
                   std::span<char, kOpcodeNameSize> destination);

// The name of built-in k counted from 0: the core records in table order,
// then the functions of every registered library table in list order
// (section headers and hooks are not counted). `section` receives the
// section the name belongs to ("QEL" for core records and before a table's
// first header) and `bang` whether that section may be called from sandboxed
// code; either may be null. Null past the last built-in.
const char* GetBuiltinNameByIndex(EngineContext* ctx, int32_t k, const char** section, bool* bang);

// Kind codes GetOperatorByIndex reports.
inline constexpr int32_t kOperatorCodePrefix = 1;
inline constexpr int32_t kOperatorCodeBinary = 2;
inline constexpr int32_t kOperatorCodePostfix = 3;
inline constexpr int32_t kOperatorCodeCompiler = 4;

// The symbol of operator k (0-30), or null from the end marker on.
// `function` receives the function text (null for "?", "||" and "&&"),
// `kindCode` one of the codes above, `precedence` the precedence; each may
// be null.
const char* GetOperatorByIndex(EngineContext* ctx, int32_t k, const char** function,
                               int32_t* kindCode, int32_t* precedence);

// Keyword `index` of the language's keyword list (from 0); null past the
// last and for a negative index.
const char* KeywordAt(int32_t index);

// Stack inputs and outputs of the instruction at `instruction` (either
// output may be null): from the opcode's stack effect, a nibble of 15 read
// from the next operand word; a library call reads both from its operands.
// kBadArg for an instruction without a plain stack effect.
[[nodiscard]] int GetInstructionStackEffect(const int16_t* instruction, int32_t* inputs,
                                            int32_t* outputs);

// An access of a value read by name through a value hook (an application's
// variable in a handler's text: v(i), v{i}, v.f, v(i).f and the accesses
// that follow them) keeps the name after its instruction: a jump over the
// name as a text instruction and a pop (a shape no expression or statement
// gives: the jumps of conditionals land before the pop of their statement).
// The run passes it at the cost of the jump; an error of the access reads
// it to name the variable, as the errors of a variable's own accesses do.
inline constexpr int32_t kKeptNameBytes = 32;  // an identifier's longest name
// Copies the name the access at `access` keeps into `name` and returns its
// length; 0 when it keeps none. The access must be an instruction of
// compiled code, which ends with leaveFrame: the words read stand before it
// or are its own.
int32_t KeptAccessName(const int16_t* access, std::span<char, kKeptNameBytes> name);

}  // namespace qel
