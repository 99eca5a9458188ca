// Constant folding over the code of one expression.
#include "engine/compiler/constant_folding.h"

#include <cmath>
#include <cstring>

#include "engine/compiler/code_buffer.h"
#include "engine/compiler/code_inspect.h"
#include "engine/interp/opcode_table.h"

namespace qel {
namespace {

// A rewrite: up to five words that replace `consumed` words of matched
// instructions.
struct Rewrite {
  // Five words hold the longest result, a double push: its opcode and the four words of the value.
  int16_t words[5];
  int32_t length;
  // No rule may set this below `length`: FoldConstants fills the difference with nops once jumps
  // pin the code in place.
  int32_t consumed;
};

// Relies on the conversion opcodes being numbered without gaps from kOpInt8 to kOpUint64.
bool IsConversion(int32_t opcode) { return opcode >= kOpInt8 && opcode <= kOpUint64; }

// The integer push of a conversion's class.
int16_t IntegerPushFor(int32_t conversion) {
  // An opcode that is no conversion would fall into the default and give a uint64 push, so
  // MatchRule tests IsConversion before calling this.
  switch (conversion) {
    case kOpInt8: return kOpPushInt8;
    case kOpInt16: return kOpPushInt16;
    case kOpInt32: return kOpPushInt32;
    case kOpUint8: return kOpPushUint8;
    case kOpUint16: return kOpPushUint16;
    case kOpUint32: return kOpPushUint32;
    case kOpInt64: return kOpPushInt64;
    default: return kOpPushUint64;
  }
}

Rewrite Words1(int32_t consumed, int32_t a) {
  return {{static_cast<int16_t>(a)}, 1, consumed};
}
Rewrite Words2(int32_t consumed, int32_t a, int32_t b) {
  return {{static_cast<int16_t>(a), static_cast<int16_t>(b)}, 2, consumed};
}
Rewrite DoubleWords(int32_t consumed, int32_t opcode, double value) {
  Rewrite r{{static_cast<int16_t>(opcode)}, 5, consumed};
  WriteCodeDouble(r.words + 1, value);
  return r;
}

// The rewrite that applies at `p`, if any. `afterJump` tells that a jump
// has been met (imaginary doubles are then left alone).
bool MatchRule(const int16_t* words, int32_t p, int32_t end, bool afterJump, Rewrite* out) {
  // `p` must be the start of an instruction, since words[p] is taken as an opcode without further
  // checks.
  const int32_t op = words[p];
  const int32_t length = GetInstructionLength(words + p);
  const int32_t q = p + length;
  if (q >= end) return false;
  const int32_t next = words[q];
  // Every rule's second instruction is one without a length word, so its
  // length never reads past the end.
  const OpcodeDescriptor* d = FindOpcodeDescriptor(next);
  if (d == nullptr || d->operandKind == kOperandText8 || d->operandKind == kOperandText16 ||
      d->operandKind == kOperandBytes) {
    return false;
  }
  // Both lengths together, which is what a two-instruction rule consumes; the three-instruction
  // rules add 1 for the mtimes.
  const int32_t pair = length + GetInstructionLength(words + q);

  // Two equal signs cancel or do nothing, so one uplus remains; a mixed pair leaves one uminus.
  // The operator stays, as the operand before it may not be a constant.
  if ((op == kOpUminus || op == kOpUplus) && (next == kOpUminus || next == kOpUplus)) {
    *out = Words1(2, op == next ? kOpUplus : kOpUminus);
    return true;
  }
  if ((op == kOpPushZero || op == kOpPushOne) && IsConversion(next)) {
    *out = Words2(2, IntegerPushFor(next), op == kOpPushOne ? 1 : 0);
    return true;
  }
  if (op == kOpPushOne && next == kOpUminus) {
    *out = Words2(2, kOpPushSmallInt, -1);
    return true;
  }
  if (op == kOpPushSmallInt) {
    const int32_t v = words[p + 1];
    if (IsConversion(next)) {
      // The 8-bit classes keep the low byte of the value: 200 becomes -56 for int8, and -1 becomes
      // 255 for uint8. For the wider classes the word goes in as it is.
      int32_t operand = v;
      if (next == kOpInt8) operand = static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF));
      if (next == kOpUint8) operand = v & 0xFF;
      *out = Words2(pair, IntegerPushFor(next), operand);
      return true;
    }
    // Reached in a later pass when the source was one, uminus, sqrt: the first pass makes the
    // small integer -1, the next one folds the root.
    if (v == -1 && next == kOpSqrt) {
      *out = Words1(pair, kOpImagUnit);
      return true;
    }
    if (next == kOpUplus || next == kOpDouble) {
      *out = Words2(pair, kOpPushSmallInt, v);
      return true;
    }
    // -32768 has no negation in one word; it is left as it is.
    if ((next == kOpUminus || next == kOpAbs) && v != -32768) {
      *out = Words2(pair, kOpPushSmallInt, next == kOpUminus ? -v : (v < 0 ? -v : v));
      return true;
    }
    if (next == kOpSign) {
      *out = Words2(pair, kOpPushSmallInt, v > 0 ? 1 : (v < 0 ? -1 : 0));
      return true;
    }
    // Matches v, i, mtimes: 2 + 1 words in `pair` and one for the product, so four words become
    // two. The bound on q + 1 keeps the look-ahead inside the code.
    if (next == kOpImagUnit && q + 1 < end && words[q + 1] == kOpMtimes) {
      *out = Words2(pair + 1, kOpPushImagSmallInt, v);
      return true;
    }
  }
  if (op == kOpPushImagSmallInt && next == kOpUminus && words[p + 1] != -32768) {
    *out = Words2(pair, kOpPushImagSmallInt, -words[p + 1]);
    return true;
  }
  // The same product with the factors swapped. The small integer takes two words, so the mtimes is
  // looked for at q + 2.
  if (op == kOpImagUnit && next == kOpPushSmallInt && q + 2 < end && words[q + 2] == kOpMtimes) {
    *out = Words2(pair + 1, kOpPushImagSmallInt, words[q + 1]);
    return true;
  }
  if (op == kOpPushDouble) {
    const double x = ReadCodeDouble(words + p + 1);
    // The functions folded here give a real result for any real x, so a double push can hold it.
    // One that can turn complex, such as a logarithm of a negative number, would need a check of x
    // first.
    switch (next) {
      case kOpUminus: *out = DoubleWords(pair, kOpPushDouble, -x); return true;
      case kOpConj:
      case kOpReal: *out = DoubleWords(pair, kOpPushDouble, x); return true;
      case kOpImag: *out = Words1(pair, kOpPushZero); return true;
      case kOpAbs: *out = DoubleWords(pair, kOpPushDouble, std::fabs(x)); return true;
      case kOpExp: *out = DoubleWords(pair, kOpPushDouble, std::exp(x)); return true;
      case kOpSin: *out = DoubleWords(pair, kOpPushDouble, std::sin(x)); return true;
      case kOpCos: *out = DoubleWords(pair, kOpPushDouble, std::cos(x)); return true;
      case kOpTan: *out = DoubleWords(pair, kOpPushDouble, std::tan(x)); return true;
      case kOpAtan: *out = DoubleWords(pair, kOpPushDouble, std::atan(x)); return true;
      case kOpSign:
        // The sign of a NaN is left to run time.
        if (std::isnan(x)) return false;
        *out = x > 0 ? Words1(pair, kOpPushOne)
                     : (x == 0 ? Words1(pair, kOpPushZero) : Words2(pair, kOpPushSmallInt, -1));
        return true;
      default:
        return false;
    }
  }
  if (op == kOpPushImagDouble && next == kOpUminus && !afterJump) {
    *out = DoubleWords(pair, kOpPushImagDouble, -ReadCodeDouble(words + p + 1));
    return true;
  }
  return false;
}

bool IsJump(int32_t opcode) {
  return opcode == kOpJump || opcode == kOpJumpIfFalse || opcode == kOpJumpKeepIfTrue ||
         opcode == kOpJumpKeepIfFalse;
}

bool HasDoubleOperand(int32_t opcode) {
  return opcode >= kOpPushDouble && opcode <= kOpPushImagSingle;
}

}  // namespace

void FoldConstants(int16_t* words, int32_t start, int32_t* end) {
  // Declared outside the pass loop, so it stays false once a jump has been met. Later passes then
  // treat the code before the jump as fixed too.
  bool compacting = true;
  bool changed = true;
  // Repeats because one fold can enable another: 3, uminus, uminus becomes -3, uminus and then 3.
  // It ends because a rewrite leaves one instruction where two or three stood, and nops never take
  // part in a match.
  while (changed) {
    changed = false;
    int32_t r = start;
    int32_t w = start;
    const int32_t stop = *end;
    while (r < stop) {
      const int32_t op = words[r];
      // With r = 12 and w = 7 the gap is 5, so one nop brings w to 8 and the gap to 4. The jump
      // and all code behind it then shift by the same multiple of four words, which keeps both
      // relative offsets and double alignment.
      if (compacting && IsJump(op)) {
        // From here on nothing moves: pad so that alignment modulo 4 words
        // (8 bytes) is kept, then copy in place.
        while ((r - w) % 4 != 0) words[w++] = kOpNop;
        compacting = false;
      }
      Rewrite rewrite{};
      if (MatchRule(words, r, stop, !compacting, &rewrite)) {
        changed = true;
        if (compacting) {
          if (HasDoubleOperand(rewrite.words[0])) {
            // The nops go in front of the opcode, because it is the operand behind it that has to
            // be aligned.
            const int32_t pad = DoubleOperandPadding(words, w);
            for (int32_t i = 0; i < pad; ++i) words[w++] = kOpNop;
          }
          std::memmove(words + w, rewrite.words, static_cast<size_t>(rewrite.length) * 2);
          w += rewrite.length;
        } else {
          std::memmove(words + w, rewrite.words, static_cast<size_t>(rewrite.length) * 2);
          // For example, a small integer and its uminus take three words and their result two, so
          // one nop follows. The next instruction keeps its place.
          for (int32_t i = rewrite.length; i < rewrite.consumed; ++i) words[w + i] = kOpNop;
          w += rewrite.consumed;
        }
        r += rewrite.consumed;
        continue;
      }
      const int32_t length = GetInstructionLength(words + r);
      // Old alignment padding is dropped along with other nops; the step below pads anew for the
      // position the instruction moves to.
      if (compacting && op == kOpNop) {
        ++r;
        continue;
      }
      if (compacting && HasDoubleOperand(op)) {
        const int32_t pad = DoubleOperandPadding(words, w);
        for (int32_t i = 0; i < pad; ++i) words[w++] = kOpNop;
      }
      // Source and destination can overlap when the code has moved by less than the instruction's
      // length, hence memmove.
      if (w != r) std::memmove(words + w, words + r, static_cast<size_t>(length) * 2);
      w += length;
      r += length;
    }
    *end = w;
  }
}

}  // namespace qel
