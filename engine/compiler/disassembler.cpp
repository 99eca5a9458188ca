// The disassembler.
#include "engine/compiler/disassembler.h"

#include <charconv>
#include <cstring>
#include <span>

#include "engine/compiler/code_buffer.h"
#include "engine/compiler/code_inspect.h"
#include "engine/compiler/function_names.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/bounded_text.h"
#include "engine/value/call_frames.h"

namespace qel {
namespace {

// The first test relies on the opcodes from kOpJump to kOpLoopStepRange being numbered in one run,
// all with their offset in the first operand word.
bool IsJumpWithOffset(int32_t opcode) {
  return (opcode >= kOpJump && opcode <= kOpLoopStepRange) || opcode == kOpJumpKeepIfTrue ||
         opcode == kOpJumpKeepIfFalse;
}

// The disassembly text in the caller's buffer, cut where it is full; one
// byte stays free for the NUL.
struct Out {
  BoundedText text;
  bool terminated;  // false for a buffer of no bytes, which cannot hold the NUL

  // A capacity of zero or less gives a text with no room, so nothing is added and Terminate leaves
  // the buffer alone.
  Out(char* buffer, int32_t capacity)
      : text{buffer, capacity > 0 ? capacity - 1 : 0}, terminated(capacity > 0) {}
  int32_t length() const { return static_cast<int32_t>(text.length); }
  void Char(char c) { text.Add(c); }
  void Text(const char* bytes, int32_t n) { text.Add(bytes, n); }
  void Text(const char* bytes) { text.Add(bytes); }
  void Int(int64_t value) { text.AddInteger(value); }
  // Needed beside Int for values above the int64 range. The largest uint64 has 20 digits, so the
  // buffer is always big enough.
  void Unsigned(uint64_t value) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    Text(digits, static_cast<int32_t>(r.ptr - digits));
  }
  // to_chars gives the shortest digits that read back as the same double, at most 24 characters,
  // so 40 are enough.
  void Double(double value) {
    char digits[40];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    Text(digits, static_cast<int32_t>(r.ptr - digits));
  }
  // Writes the lowest `width` hex digits, highest first: 0x1f with width 2 gives "1f", and 10
  // gives "0a".
  void Hex(uint32_t value, int32_t width) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int32_t i = width - 1; i >= 0; --i) Char(kDigits[(value >> (4 * i)) & 15]);
  }
  // A code unit inside a quoted text.
  void Unit(uint32_t unit) {
    if (unit == '\'') {
      Text("''");
    } else if (unit >= 32 && unit < 127) {
      Char(static_cast<char>(unit));
    } else if (unit < 256) {
      Text("\\x");
      Hex(unit, 2);
    } else {
      Text("\\u");
      Hex(unit, 4);
    }
  }
  void Symbol(EngineContext* ctx, int32_t id) {
    const char* text = nullptr;
    int32_t n = 0;
    if (GetSymbolText(ctx, id, &text, &n) == 0) {
      Text(text, n);
    } else {
      Char('#');
      Int(id);
    }
  }
  void Terminate() {
    if (terminated) text.Terminate();
  }
};

// Words after the opcode that hold an operand's length (texts and bytes).
int32_t LengthWordsOf(const OpcodeDescriptor* d) {
  // Zero for an opcode without a descriptor, so DisassembleCode's truncation check then asks for
  // no more than the opcode itself.
  if (d == nullptr) return 0;
  switch (d->operandKind) {
    case kOperandText8:
    case kOperandText16:
      return 1;
    case kOperandBytes:
      return 2;
    default:
      return 0;
  }
}

// The operands of the instruction at `at`, `length` words long, of which
// `available` lie inside the code.
void WriteOperands(EngineContext* ctx, Out& out, const int16_t* at, int32_t position,
                   int32_t length, int32_t available) {
  const int32_t opcode = at[0];
  if (opcode >= kFirstLibraryOpcode) {
    // Operands of a library opcode are shown as plain numbers. Unlike the cases below, an
    // instruction that runs past the end still shows the words that exist.
    for (int32_t i = 1; i < length && i < available; ++i) {
      out.Char(' ');
      out.Int(at[i]);
    }
    return;
  }
  const OpcodeDescriptor* d = FindOpcodeDescriptor(opcode);
  // Past this test the whole instruction lies inside the code, which the fixed reads of at[1],
  // at[2] and so on below depend on.
  if (d == nullptr || length > available) return;
  if (IsJumpWithOffset(opcode)) {
    out.Text(" ->");
    // The offset counts from the word after the two-word jump: at position 10 an offset of 5 leads
    // to 17, and -12 leads to 0.
    out.Int(position + 2 + at[1]);
    return;
  }
  switch (opcode) {
    case kOpTryBlock:
      out.Char(' ');
      // This instruction has three words, so its offset counts from position + 3. An offset of
      // zero or less is shown as no target.
      if (at[1] > 0) {
        out.Text("->");
        out.Int(position + 3 + at[1]);
      } else {
        out.Text("none");
      }
      out.Char(' ');
      out.Int(at[2]);
      return;
    case kOpGetField:
    case kOpPushNamedArgKey:
      out.Char(' ');
      out.Symbol(ctx, at[1]);
      return;
    case kOpIndexField:
      out.Char(' ');
      out.Int(at[1]);
      out.Char(' ');
      out.Int(at[2]);
      out.Char(' ');
      out.Symbol(ctx, at[3]);
      return;
    case kOpCallByFunctionId:
    case kOpCallByIdExpanded: {
      out.Char(' ');
      const char* text = nullptr;
      int32_t n = 0;
      // The name is used only for a positive id, even if the lookup succeeds; otherwise the id is
      // shown after '#'.
      if (GetFunctionNameText(ctx, at[1], &text, &n) == 0 && at[1] > 0) {
        out.Text(text, n);
      } else {
        out.Char('#');
        out.Int(at[1]);
      }
      out.Char(' ');
      out.Int(at[2]);
      out.Char(' ');
      out.Int(at[3]);
      return;
    }
    default:
      break;
  }
  switch (d->operandKind) {
    case kOperandWords:
      for (int32_t i = 1; i <= d->operandCount; ++i) {
        out.Char(' ');
        out.Int(at[i]);
      }
      return;
    case kOperandInt32: {
      // Low word first. The uint16_t casts prevent sign extension: words -1 and 0 give 65535,
      // where a plain widening of the -1 would set the upper half as well.
      const uint32_t v = static_cast<uint16_t>(at[1]) | static_cast<uint32_t>(static_cast<uint16_t>(at[2])) << 16;
      out.Char(' ');
      if (opcode == kOpPushUint32Wide) {
        out.Unsigned(v);
      } else {
        out.Int(static_cast<int32_t>(v));
      }
      return;
    }
    case kOperandInt64: {
      uint64_t v = 0;
      // Starts with the highest word, at[4], and shifts it up as the lower ones are added.
      for (int i = 3; i >= 0; --i) v = v << 16 | static_cast<uint16_t>(at[1 + i]);
      out.Char(' ');
      if (opcode == kOpPushUint64Wide) {
        out.Unsigned(v);
      } else {
        out.Int(static_cast<int64_t>(v));
      }
      return;
    }
    case kOperandDouble:
      out.Char(' ');
      out.Double(ReadCodeDouble(at + 1));
      return;
    case kOperandText8:
    case kOperandText16:
      out.Text(" '");
      for (int32_t i = 0; i < at[1]; ++i) out.Unit(TextOperandUnit(at, i));
      out.Char('\'');
      return;
    case kOperandBytes: {
      // The byte count takes two words, so the packed bytes start at at + 3.
      const uint32_t n = static_cast<uint16_t>(at[1]) | static_cast<uint32_t>(static_cast<uint16_t>(at[2])) << 16;
      out.Char(' ');
      out.Unsigned(n);
      for (uint32_t i = 0; i < n; ++i) {
        out.Char(' ');
        out.Hex(PackedCodeByte(at + 3, static_cast<int32_t>(i)), 2);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace

const char* DisassemblerOpcodeName(EngineContext* ctx, int32_t opcode, char* scratch,
                                   int32_t scratchSize) {
  if (opcode < 0) return nullptr;
  if (opcode < kOpcodeCount) return kOpcodes[opcode].name;
  // The scratch must hold the fixed-width name and a NUL. For these opcodes the result points into
  // it and lasts no longer than it does.
  if (scratchSize < kOpcodeNameSize + 1) return nullptr;
  GetOpcodeName(ctx, opcode, false, std::span<char, kOpcodeNameSize>(scratch, kOpcodeNameSize));
  scratch[kOpcodeNameSize] = '\0';
  // An empty name means that the word is no known opcode; DisassembleCode then prints it as "word
  // N".
  return scratch[0] != '\0' ? scratch : nullptr;
}

int32_t DisassembleCode(EngineContext* ctx, const int16_t* words, int32_t length, char* buffer,
                        int32_t capacity) {
  Out out(buffer, capacity);
  for (int32_t p = 0; p < length;) {
    const int32_t opcode = words[p];
    char scratch[kOpcodeNameSize + 1];
    const char* name = DisassemblerOpcodeName(ctx, opcode, scratch, sizeof scratch);
    out.Int(p);
    out.Char(' ');
    if (name != nullptr) {
      out.Text(name);
    } else {
      out.Text("word ");
      out.Int(opcode);
    }
    // A length word past the end is not read: the rest is one instruction,
    // shown without operands.
    const bool truncated = p + 1 + LengthWordsOf(FindOpcodeDescriptor(opcode)) > length;
    // An unknown word is stepped over alone, so that decoding can resume at the next word.
    const int32_t n = name == nullptr ? 1
                      : truncated     ? length - p
                                      : GetInstructionLength(words + p);
    // `n` can still exceed the words left when a stored length is too large; WriteOperands gets
    // both numbers and decides what to show.
    if (name != nullptr && !truncated) WriteOperands(ctx, out, words + p, p, n, length - p);
    out.Char('\n');
    // Moves on by at least one word, so the loop ends even for a length of zero.
    p += n > 0 ? n : 1;
  }
  out.Terminate();
  return out.length();
}

int32_t DisassembleBlock(EngineContext* ctx, const int16_t* block, int32_t length, char* buffer,
                         int32_t capacity) {
  Out out(buffer, capacity);
  // A block shorter than its header gives an empty text, as the five header fields cannot all be
  // read.
  if (length < kCodeBlockHeaderWords) {
    out.Terminate();
    return out.length();
  }
  out.Text("header flags=");
  out.Int(block[0]);
  out.Text(" names=");
  out.Int(block[1]);
  out.Text(" nargin=");
  out.Int(block[2]);
  out.Text(" nargout=");
  out.Int(block[3]);
  out.Text(" line=");
  out.Int(block[4]);
  out.Text("\ninputs");
  const int32_t prologue = CodeBlockPrologueWords(block);
  for (int32_t i = 0; i < block[2] && kCodeBlockHeaderWords + i < length; ++i) {
    out.Char(' ');
    out.Int(block[kCodeBlockHeaderWords + i]);
  }
  out.Text("\nnames");
  if ((block[0] & kBlockNoNames) == 0) {
    // The names follow the input slots directly, in fields of kSlotNameBytes each. A name that
    // fills its field has no NUL, so the scan below also stops at the field's width.
    const auto* names = reinterpret_cast<const char*>(block + kCodeBlockHeaderWords + block[2]);
    // Names are shown only if the whole prologue lies inside the block.
    for (int32_t i = 0; i < block[1] && prologue <= length; ++i) {
      out.Char(' ');
      const char* name = names + static_cast<int64_t>(i) * kSlotNameBytes;
      int32_t n = 0;
      while (n < kSlotNameBytes && name[n] != '\0') ++n;
      out.Text(name, n);
    }
  }
  out.Char('\n');
  out.Terminate();
  if (prologue < length) {
    // The instructions are written straight into the rest of the buffer, over the NUL just set, so
    // only the length is added here. With a capacity of 100 and 40 bytes used, the call gets 60
    // and keeps one for its own NUL, so the total stays at 99 or less.
    out.text.length += DisassembleCode(ctx, block + prologue, length - prologue,
                                       buffer + out.length(), capacity - out.length());
  }
  out.Terminate();
  return out.length();
}

}  // namespace qel
