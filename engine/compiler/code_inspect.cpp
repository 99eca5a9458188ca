// Code inspection: table self-check, instruction lengths, stack effects and
// the name iterators of introspection.
#include "engine/compiler/code_inspect.h"

#include <algorithm>

#include "engine/compiler/keywords.h"
#include "engine/compiler/operator_table.h"
#include "engine/value/ascii_chars.h"
#include "engine/value/library_registry.h"

namespace qel {
namespace {

// The section of core records and of library functions before their
// table's first header.
constexpr const char* kCoreSection = "QEL";

}  // namespace

int CheckOpcodeTables() { return CheckOpcodeTablesOf(kOpcodeDescriptors, kCoreBuiltins); }

int32_t GetInstructionLength(const int16_t* instruction) {
  int32_t opcode = instruction[0];
  // Library opcodes and negative words have no descriptor, so both are sorted out before the table
  // is indexed.
  if (opcode >= kFirstLibraryOpcode) return kLibraryCallWords;
  if (opcode < 0) return 1;
  const OpcodeDescriptor& d = kOpcodeDescriptors[opcode];
  int32_t c = d.operandCount;
  switch (d.operandKind) {
    case kOperandWords:
      return c + 1;
    case kOperandInt32Pairs:
    case kOperandInt32:
      return 2 * c + 1;
    case kOperandInt64:
    case kOperandDouble:
      return 4 * c + 1;
    case kOperandText8:
      // Opcode and length word, then bytes two to a word, rounded up: 5 characters take 3 + 2 = 5
      // words. As 16-bit text they would take 7.
      return (std::max<int32_t>(instruction[1], 0) + 1) / 2 + 2;
    case kOperandText16:
      return std::max<int32_t>(instruction[1], 0) + 2;
    case kOperandBytes: {
      // Both halves unsigned: a count of 40000 is 0x9C40 in the low word.
      uint32_t n = static_cast<uint16_t>(instruction[1]) |
                   static_cast<uint32_t>(static_cast<uint16_t>(instruction[2])) << 16;
      // Opcode and two count words come before the data: 40000 bytes give 20000 + 3 words. The
      // arithmetic is 64-bit because the largest count plus 1 would wrap.
      int64_t length = (static_cast<int64_t>(n) + 1) / 2 + 3;
      return static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
    }
    default:
      return 1;
  }
}

void GetOpcodeName(EngineContext* ctx, int32_t opcode, bool symbol,
                   std::span<char, kOpcodeNameSize> destination) {
  // Zeros go in first, so an unknown opcode leaves an empty name and a shorter name ends with a
  // zero.
  std::fill(destination.begin(), destination.end(), '\0');
  const char* name = nullptr;
  int32_t limit = 0;
  if (const CoreBuiltinRecord* core = FindCoreRecordByOpcode(opcode); core != nullptr) {
    name = core->name;
    limit = kCoreNameSize;
  } else if (opcode >= kFirstLibraryOpcode && ctx != nullptr) {
    const LibraryFunctionRecord* record =
        GetLibraryRecordByIndex(ctx, opcode - kFirstLibraryOpcode);
    if (record != nullptr) {
      name = record->name;
      limit = kLibraryNameSize;
    }
  }
  if (name == nullptr) return;
  // Table names may fill their field without a terminator, so the scan is bounded by the field's
  // size as well as the destination's.
  limit = std::min<int32_t>(limit, kOpcodeNameSize);
  int32_t length = 0;
  while (length < limit && name[length] != '\0') ++length;
  if (symbol) {
    // The lookup needs the function name, so it comes after the scan. The symbol's length is not
    // clipped again: kOperatorSymbolSize must not exceed kOpcodeNameSize.
    if (const OperatorDescriptor* op = FindOperatorByFunction(name, length); op != nullptr) {
      name = op->symbol;
      length = 0;
      while (length < kOperatorSymbolSize && name[length] != '\0') ++length;
    }
  }
  std::copy(name, name + length, destination.begin());
}

const char* GetBuiltinNameByIndex(EngineContext* ctx, int32_t k, const char** section, bool* bang) {
  if (k < 0) return nullptr;
  if (k < kCoreBuiltinCount) {
    if (section != nullptr) *section = kCoreSection;
    if (bang != nullptr) *bang = true;
    return kCoreBuiltins[k].name;
  }
  // From here k is the number of library functions still to pass over: kCoreBuiltinCount + 2
  // becomes 2 and selects the third one.
  k -= kCoreBuiltinCount;
  if (ctx == nullptr || ctx->libraryList == nullptr) return nullptr;
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    const LibraryTableEntry& table = ctx->libraryList[t];
    // Reset for each table, so a section header at the end of one table does not carry over into
    // the next.
    const char* sectionName = kCoreSection;
    bool sectionBang = true;
    for (int32_t i = 0; i < table.count; ++i) {
      const LibraryFunctionRecord& r = table.records[i];
      char first = r.name[0];
      if (first == '@' || first == '!') {
        // The section name starts after the marker character and points into the record itself;
        // '!' sets the flag, '@' clears it.
        sectionName = r.name + 1;
        sectionBang = first == '!';
        continue;
      }
      if (!IsAsciiLetter(first) && first != '_') continue;  // hooks and the like
      if (k == 0) {
        if (section != nullptr) *section = sectionName;
        if (bang != nullptr) *bang = sectionBang;
        return r.name;
      }
      --k;
    }
  }
  // `section` and `bang` are not written on this path, so callers must test the result before
  // reading them.
  return nullptr;
}

const char* GetOperatorByIndex(EngineContext*, int32_t k, const char** function, int32_t* kindCode,
                               int32_t* precedence) {
  if (k < 0 || k >= kOperatorCount) return nullptr;
  const OperatorDescriptor& r = kOperators[k];
  // Binary is the default; the switch only names the other kinds.
  int32_t code = kOperatorCodeBinary;
  switch (r.kind) {
    case OperatorKind::kPrefix:
      code = kOperatorCodePrefix;
      break;
    case OperatorKind::kPostfix:
      code = kOperatorCodePostfix;
      break;
    case OperatorKind::kCompiler:
      code = kOperatorCodeCompiler;
      break;
    default:
      break;
  }
  if (function != nullptr) *function = r.kind == OperatorKind::kCompiler ? nullptr : r.function;
  if (kindCode != nullptr) *kindCode = code;
  if (precedence != nullptr) *precedence = r.precedence;
  return r.symbol;
}

const char* KeywordAt(int32_t index) {
  return index >= 0 && index < kKeywordCount ? kLanguageKeywords[index].word : nullptr;
}

int GetInstructionStackEffect(const int16_t* instruction, int32_t* inputs, int32_t* outputs) {
  int32_t opcode = instruction[0];
  if (opcode < 0) return kBadArg;  // not an instruction
  // A library call has no descriptor, so it gets an effect with both counts in operands: {opcode,
  // 2, 1} gives 2 inputs and 1 output.
  int32_t effect = opcode >= kFirstLibraryOpcode ? StackEffect(kCountFromOperand, kCountFromOperand)
                                                 : kOpcodeDescriptors[opcode].stackEffect;
  if (effect == kNotPlainEffect) return kBadArg;
  int word = 1;
  int32_t in = EffectInputs(effect);
  // `word` advances only if the input count was read from an operand. An instruction with a fixed
  // input count thus finds its output count in word 1, one with both in word 2.
  if (in == kCountFromOperand) in = instruction[word++];
  int32_t out = EffectOutputs(effect);
  if (out == kCountFromOperand) out = instruction[word];
  if (inputs != nullptr) *inputs = in;
  if (outputs != nullptr) *outputs = out;
  return kOk;
}

int32_t KeptAccessName(const int16_t* access, std::span<char, kKeptNameBytes> name) {
  const int16_t* jump = access + GetInstructionLength(access);
  // The offset is tested before anything behind the jump is read as text; an ordinary short jump
  // ends the match here.
  if (jump[0] != kOpJump || jump[1] < 3) return 0;
  const int16_t* text = jump + WordsOf(kOpJump);
  if (text[0] != kOpPushText8 && text[0] != kOpPushCharRow) return 0;
  const int32_t length = text[1];
  if (length < 1 || length > kKeptNameBytes) return 0;
  const int32_t words = GetInstructionLength(text);
  // The offset counts from the end of the jump and must land exactly after the pop. The size is
  // compared first, so text[words] is read only when the jump spans it.
  if (jump[1] != words + WordsOf(kOpPop) || text[words] != kOpPop) return 0;
  for (int32_t i = 0; i < length; ++i) {
    const uint16_t unit = TextOperandUnit(text, i);
    // A non-ASCII unit means no kept name, though earlier characters are already in `name`.
    // Callers must go by the returned length; no terminating zero is written either.
    if (unit > 0x7F) return 0;
    name[static_cast<size_t>(i)] = static_cast<char>(unit);
  }
  return length;
}

}  // namespace qel
