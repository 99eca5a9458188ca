// Instruction lengths and stack effects over encoded code, opcode names with
// and without operator symbols, the table self-check against damaged
// tables, and the iterators over built-ins, operators and keywords.
#include "engine/compiler/code_inspect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/value/library_registry.h"

namespace qel {
namespace {

using Code = std::vector<int16_t>;

// Keeps the low 16 bits and drops the rest, so callers can pass a shifted value without masking
// it. A word above 32767 turns negative in the code vector: 0x9C40 (40000) is stored as -25536.
int16_t Word(uint32_t bits) { return static_cast<int16_t>(static_cast<uint16_t>(bits)); }

// pushDouble and friends: the IEEE bits, least significant word first.
Code EncodeDouble(int16_t opcode, double x) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  Code code{opcode};
  // The shift runs from 0 to 48, which puts the sign and exponent in the last word: 0.5 has the
  // bits 0x3FE0000000000000, so three zero words come first and 0x3FE0 follows.
  for (int i = 0; i < 4; ++i) code.push_back(Word(static_cast<uint32_t>(bits >> (16 * i))));
  return code;
}

// Two bytes per word, first byte in the low half, the last word zero-padded.
void AppendPacked(Code& code, const std::string& bytes) {
  // The casts to uint8_t keep a byte above 0x7F from being sign-extended where char is signed;
  // without them such a low byte would fill the high half with ones. "abc" gives 0x6261 and then
  // 0x0063, and an empty string appends nothing.
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t low = static_cast<uint8_t>(bytes[i]);
    uint32_t high = i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) : 0;
    code.push_back(Word(low | high << 8));
  }
}

// The length word counts bytes, not words, so a reader has to round up to find the next
// instruction: 3 bytes take 2 packed words, 4 words in all. It is one signed word, so text passed
// here must stay within 32767 bytes to keep its count positive.
Code EncodeText8(const std::string& text) {
  Code code{kOpPushText8, static_cast<int16_t>(text.size())};
  AppendPacked(code, text);
  return code;
}

// The byte count is split over two words, low half first, so a column can be longer than one
// signed word can count. 40000 bytes give the header words 0x9C40 and 0, then 20000 packed words:
// 20003 with the opcode.
Code EncodeByteColumn(const std::string& bytes) {
  uint32_t n = static_cast<uint32_t>(bytes.size());
  Code code{kOpPushByteColumn, Word(n), Word(n >> 16)};
  AppendPacked(code, bytes);
  return code;
}

std::string NameOf(EngineContext* ctx, int32_t opcode, bool symbol) {
  char name[kOpcodeNameSize];
  // The filler lets the loop below tell bytes that were cleared from bytes left alone: a name that
  // is terminated but not padded with zeros to the end of the buffer fails there. strnlen keeps
  // the scan inside the buffer even if no terminator was written.
  std::memset(name, 'x', sizeof name);  // every byte must be written
  GetOpcodeName(ctx, opcode, symbol, name);
  size_t length = strnlen(name, sizeof name);
  for (size_t i = length; i < sizeof name; ++i) EXPECT_EQ(name[i], '\0') << opcode;
  return std::string(name, length);
}

// The helpers are pinned against literal words first, since the later cases trust them to build
// their input. The lengths that follow count the opcode word too, so an instruction without
// operands has length 1.
TEST(CodeInspect, EncodingsFollowTheInstructionFormat) {
  EXPECT_EQ(EncodeDouble(kOpPushDouble, 0.5), (Code{15, 0, 0, 0, 0x3FE0}));
  EXPECT_EQ(EncodeText8("abc"), (Code{32, 3, 0x6261, 0x0063}));
  EXPECT_EQ(EncodeByteColumn(std::string(40000, 'z'))[1], Word(0x9C40));

  struct Case {
    const char* what;
    Code code;
    int32_t length;
  };
  const Case cases[] = {
      {"pushDouble 0.5", EncodeDouble(kOpPushDouble, 0.5), 5},
      {"pushText8 abc", EncodeText8("abc"), 4},
      {"pushText8 empty", EncodeText8(""), 2},
      {"pushCharRow of 3 units", {kOpPushCharRow, 3, 'a', 'b', 'c'}, 5},
      {"library record 5, 2 in, 1 out", {352, 2, 1}, 3},
      {"callByFunctionId 7, 1 in, 2 out", {kOpCallByFunctionId, 7, 1, 2}, 4},
      {"jump to itself", {kOpJump, -2}, 2},
      {"nop", {kOpNop}, 1},
      {"plus", {243}, 1},
      {"sscanf with nout", {47, 3}, 2},
      {"size with nin and nout", {73, 1, 2}, 3},
      {"pushRange", {kOpPushRange, 1, 10, 1}, 4},
      {"pushInt32Wide", {kOpPushInt32Wide, 1, 0}, 3},
      {"pushInt64Wide", {kOpPushInt64Wide, 1, 0, 0, 0}, 5},
      {"pushByteColumn empty", EncodeByteColumn(""), 3},
      {"pushByteColumn of 3", EncodeByteColumn("abc"), 5},
      {"pushByteColumn of 40000", EncodeByteColumn(std::string(40000, 'z')), 20003},
  };
  for (const Case& c : cases) {
    // The expected length is compared with the function and with the words laid out in the case,
    // so a slip in a handwritten encoding shows up as well as a wrong answer from the function.
    EXPECT_EQ(GetInstructionLength(c.code.data()), c.length) << c.what;
    EXPECT_EQ(static_cast<int32_t>(c.code.size()), c.length) << c.what;
  }
}

// A walk by GetInstructionLength lands on every instruction start.
TEST(CodeInspect, WalkStepsFromInstructionToInstruction) {
  // The mix puts instructions of fixed length beside ones whose length depends on a count, with
  // odd byte counts ("hello", "xyz") that need rounding up. The first starts are 0, 5, 10, 12, 17
  // and 21; one wrong length shifts the starts after it.
  const std::vector<Code> program = {
      EncodeDouble(kOpPushDouble, -2.25),
      EncodeText8("hello"),
      {kOpPushSmallInt, -7},
      EncodeByteColumn("xyz"),
      {kOpPushCharRow, 2, 0x263A, 'k'},
      {347, 0, -1},
      {kOpIndexOrCall, 2, 1, 1},
      {kOpLineMarker, 4, 12},
      {kOpTryBlock, 6, 0},
      {kOpPop},
      {kOpCopyValues, 2, 2},
      {kOpJumpIfFalse, -20},
      {kOpReturnFromCall},
  };
  Code code;
  std::vector<size_t> starts;
  for (const Code& instruction : program) {
    starts.push_back(code.size());
    code.insert(code.end(), instruction.begin(), instruction.end());
  }
  std::vector<size_t> visited;
  // The loop ends only because each length is at least 1. A length of 0 would repeat the same
  // position for ever, while one that is too long runs past the end and leaves visited different
  // from starts.
  for (size_t at = 0; at < code.size(); at += GetInstructionLength(code.data() + at)) {
    visited.push_back(at);
  }
  EXPECT_EQ(visited, starts);
}

TEST(CodeInspect, NegativeTextLengthStillAdvances) {
  // A damaged length word must not stall or reverse a walk over the code.
  const Code text8 = {kOpPushText8, -9, 0};
  const Code text16 = {kOpPushCharRow, -3, 0};
  const Code negativeOpcode = {-5, 0};
  // A negative count is taken as no text, which leaves the opcode and the length word: 2. A
  // negative opcode has no descriptor to look up and counts as a single word.
  EXPECT_EQ(GetInstructionLength(text8.data()), 2);
  EXPECT_EQ(GetInstructionLength(text16.data()), 2);
  EXPECT_EQ(GetInstructionLength(negativeOpcode.data()), 1);
}

TEST(CodeInspect, HugeByteCountDoesNotWrap) {
  // 0xFFFFFFFF bytes: (n + 1) / 2 + 3 is past INT32_MAX and must not wrap.
  const Code code = {kOpPushByteColumn, -1, -1};
  // The exact length would be 0x80000000 + 3 words, so the result is held at INT32_MAX. The vector
  // has just the three header words, so the length must be worked out without reading any of the
  // bytes it announces.
  EXPECT_EQ(GetInstructionLength(code.data()), INT32_MAX);
  const Code half = {kOpPushByteColumn, -1, 0x7FFF};  // 0x7FFFFFFF bytes
  // The largest count with a clear top bit still gets an exact answer: (0x7FFFFFFF + 1) / 2 is
  // 0x40000000 packed words, plus 3 for the header. The addition of 1 already needs more than a
  // signed 32-bit integer.
  EXPECT_EQ(GetInstructionLength(half.data()), 0x40000000 + 3);
}

TEST(CodeInspect, StackEffects) {
  struct Case {
    const char* what;
    Code code;
    int rc;
    int32_t inputs;
    int32_t outputs;
  };
  // Counts come from the opcode's fixed effect, from operand words, or from both: sscanf always
  // takes 2 and reads its outputs from the operand. An operand need not be a count, as with the
  // slot 9 of isdefined, and an output count of -1 is handed through unchanged.
  const Case cases[] = {
      {"jump", {kOpJump, -2}, kBadArg, 0, 0},
      {"pushSmallInt", {kOpPushSmallInt, 4}, kBadArg, 0, 0},
      {"call by id, arguments spread", {kOpCallByIdExpanded, 1, 2, 1}, kBadArg, 0, 0},
      {"negative word", {-1, 0, 0}, kBadArg, 0, 0},
      {"library call 2 in, 1 out", {352, 2, 1}, kOk, 2, 1},
      {"library call wanting any outputs", {400, 3, -1}, kOk, 3, -1},
      {"plus", {243}, kOk, 2, 1},
      {"pi", {kOpPi}, kOk, 0, 1},
      {"pop", {kOpPop}, kOk, 1, 0},
      {"copyValues duplicating two", {kOpCopyValues, 2, 2}, kOk, 0, 2},
      {"disp of 3", {kOpDisp, 3}, kOk, 3, 0},
      {"sscanf, 3 outputs", {47, 3}, kOk, 2, 3},
      {"size, 1 in, 2 out", {73, 1, 2}, kOk, 1, 2},
      {"eval, 2 outputs", {kOpEval, 2}, kOk, 1, 2},
      {"concatExpanded of 4", {kOpConcatExpanded, 4}, kOk, 4, 1},
      {"isdefined with its slot", {kOpIsdefined, 9}, kOk, 1, 1},
  };
  for (const Case& c : cases) {
    int32_t inputs = -99;
    int32_t outputs = -99;
    EXPECT_EQ(GetInstructionStackEffect(c.code.data(), &inputs, &outputs), c.rc) << c.what;
    // For refused instructions just the return code is checked, so the zeros in those rows say
    // nothing about what the outputs hold afterwards.
    if (c.rc != kOk) continue;
    EXPECT_EQ(inputs, c.inputs) << c.what;
    EXPECT_EQ(outputs, c.outputs) << c.what;
  }
  const Code call = {352, 2, 1};
  // Both outputs may be null, for a caller that wants only to know whether the instruction has a
  // plain effect.
  EXPECT_EQ(GetInstructionStackEffect(call.data(), nullptr, nullptr), kOk);
}

// Every core built-in with a plain effect, encoded as the compiler emits it
// (the actual nargin, then the actual nargout, where the count is a range),
// reports counts its record accepts and has the length of its operands.
TEST(CodeInspect, CoreInstructionsAgreeWithTheirRecords) {
  for (int i = 0; i < kCoreBuiltinCount; ++i) {
    const CoreBuiltinRecord& r = kCoreBuiltins[i];
    if (kOpcodeDescriptors[r.opcode].stackEffect == kNotPlainEffect) continue;
    // Picks one above the minimum where the record allows it: a range of 1 to 3 is tried with 2,
    // an exact count of 2 stays 2. A function that reported the minimum and ignored the operand
    // would therefore fail.
    int32_t nin = std::min(SpecMaximum(r.inputSpec), SpecMinimum(r.inputSpec) + 1);
    int32_t nout = std::min(SpecMaximum(r.outputSpec), SpecMinimum(r.outputSpec) + 1);
    Code code{r.opcode};
    // An operand word exists only for a count that is a range, input before output. With two
    // ranges the length is 3, with none it is 1, and the length check at the end of the loop
    // relies on this.
    if (IsRangeSpec(r.inputSpec)) code.push_back(static_cast<int16_t>(nin));
    if (IsRangeSpec(r.outputSpec)) code.push_back(static_cast<int16_t>(nout));
    if (r.opcode == kOpIsdefined) code.push_back(0);  // the slot
    int32_t inputs = 0;
    int32_t outputs = 0;
    ASSERT_EQ(GetInstructionStackEffect(code.data(), &inputs, &outputs), kOk) << r.name;
    EXPECT_EQ(inputs, nin) << r.name;
    EXPECT_EQ(outputs, nout) << r.name;
    EXPECT_EQ(GetInstructionLength(code.data()), static_cast<int32_t>(code.size())) << r.name;
  }
}

TEST(CodeInspect, BuiltInTablesPassTheSelfCheck) { EXPECT_EQ(CheckOpcodeTables(), kOk); }

// Returns a reference into the caller's vector, so an assignment through it edits that copy of the
// table. An unknown name is reported as a test failure and the first record is returned, which
// gives the caller something valid to write to; the vector must not be empty.
CoreBuiltinRecord& RecordNamed(std::vector<CoreBuiltinRecord>& records, const char* name) {
  for (CoreBuiltinRecord& r : records) {
    if (std::strcmp(r.name, name) == 0) return r;
  }
  ADD_FAILURE() << name;
  return records.front();
}

TEST(CodeInspect, DamagedTablesFailTheSelfCheck) {
  using Descriptors = std::vector<OpcodeDescriptor>;
  using Records = std::vector<CoreBuiltinRecord>;
  struct Case {
    const char* what;
    std::function<void(Descriptors&, Records&)> damage;
    int rc;
  };
  // Each row makes one change to otherwise good tables, so its result can be put down to that
  // change. The rows expecting kOk mark what the check lets through: a negative operand count
  // without an operand kind, records of control opcodes, and anything after the terminator.
  const Case cases[] = {
      {"untouched", [](Descriptors&, Records&) {}, kOk},
      {"opcode stored at the wrong index", [](Descriptors& d, Records&) { std::swap(d[5], d[6]); },
       kInit},
      {"wrong opcode in one entry", [](Descriptors& d, Records&) { d[100].opcode = 99; }, kInit},
      {"operand kind without operands",
       [](Descriptors& d, Records&) { d[kOpJump].operandCount = 0; }, kInit},
      {"no operand kind with an operand",
       [](Descriptors& d, Records&) { d[kOpNop].operandCount = 1; }, kInit},
      {"no operand kind, negative count",
       [](Descriptors& d, Records&) { d[kOpNop].operandCount = -1; }, kOk},
      {"exact input count off its nibble",
       [](Descriptors&, Records& r) { RecordNamed(r, "plus").inputSpec = 3; }, kInit},
      {"exact output count off its nibble",
       [](Descriptors&, Records& r) { RecordNamed(r, "sin").outputSpec = 2; }, kInit},
      {"two ranges, one operand", [](Descriptors& d, Records&) { d[kOpFeval].operandCount = 1; },
       kInit},
      {"range count with a fixed nibble",
       [](Descriptors& d, Records&) { d[kOpHorzcat].stackEffect = StackEffect(2, 1); }, kInit},
      {"exact count where the nibble says operand",
       [](Descriptors&, Records& r) { RecordNamed(r, "horzcat").inputSpec = 2; }, kInit},
      {"records of control opcodes are not checked",
       [](Descriptors&, Records& r) { RecordNamed(r, "assert").inputSpec = 5; }, kOk},
      {"record opcode past the table", [](Descriptors&, Records& r) { r[0].opcode = kOpcodeCount; },
       kInit},
      {"negative record opcode", [](Descriptors&, Records& r) { r[0].opcode = -3; }, kInit},
      {"records without terminator", [](Descriptors&, Records& r) { r.pop_back(); }, kInit},
      {"records after the terminator are ignored",
       [](Descriptors&, Records& r) {
         r.push_back(CoreBuiltinRecord{500, 0, 9, 9, "junk"});
       },
       kOk},
      {"descriptor table one short", [](Descriptors& d, Records&) { d.pop_back(); }, kInit},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case keep one row's damage out of the next. They are vectors so that a
    // row can also change a table's size, as the missing terminator and the shortened descriptor
    // table do.
    Descriptors descriptors(kOpcodeDescriptors.begin(), kOpcodeDescriptors.end());
    Records records(kCoreBuiltins.begin(), kCoreBuiltins.end());
    c.damage(descriptors, records);
    EXPECT_EQ(CheckOpcodeTablesOf(descriptors, records), c.rc) << c.what;
  }
}

LibraryFunctionRecord Record(const char* name) {
  LibraryFunctionRecord r{};
  // The record starts zeroed, so a short name is terminated by the bytes left untouched. A name
  // that fills the field gets no terminator, and readers must stop at kLibraryNameSize. An empty
  // name leaves the record all zero, which Register uses to end a table.
  std::memcpy(r.name, name, std::min<size_t>(std::strlen(name), kLibraryNameSize));
  return r;
}

// Library tables laid out by hand in the context, as the registry keeps them.
class CodeInspectLibraries : public ::testing::Test {
 protected:
  void Register(std::vector<std::vector<const char*>> tables) {
    records_.clear();
    for (const auto& names : tables) {
      std::vector<LibraryFunctionRecord> table;
      for (const char* name : names) table.push_back(Record(name));
      table.push_back(Record(""));
      records_.push_back(std::move(table));
    }
    // The entries are built in a second pass, once records_ has stopped growing, because each
    // holds a pointer into its table. The count leaves out the terminating record. The context
    // only borrows these arrays, so they have to stay unchanged while it is used.
    entries_.clear();
    for (const auto& table : records_) {
      entries_.push_back(
          LibraryTableEntry{table.data(), static_cast<int32_t>(table.size() - 1), 0, 0, 0});
    }
    ctx_->libraryList = entries_.data();
    ctx_->libraryCount = static_cast<int32_t>(entries_.size());
  }

  std::unique_ptr<EngineContext> ctx_ = std::make_unique<EngineContext>();
  std::vector<std::vector<LibraryFunctionRecord>> records_;
  std::vector<LibraryTableEntry> entries_;
};

TEST_F(CodeInspectLibraries, OpcodeNames) {
  const std::string longName(32, 'q');  // fills the record's name without a terminator
  Register({{"+read", "@QEL", "alpha", "mrdivide"}, {"uminus", longName.c_str()}});
  struct Case {
    int32_t opcode;
    bool symbol;
    std::string name;
  };
  // Library opcodes start at 347 and run on through the tables without a gap: the first table
  // takes 347 to 350, uminus is 351 and 353 is past the end. Marker records such as "+read" use up
  // an opcode too. When a symbol is asked for and there is none, as for sqrt, the plain name comes
  // back.
  const Case cases[] = {
      {3, false, "i"},
      {3, true, "i"},
      {6, false, "inf"},
      {7, false, "nan"},
      {243, false, "plus"},
      {243, true, "+"},
      {122, true, "+"},
      {123, true, "-"},
      {244, true, "-"},
      {245, true, "*"},
      {247, true, "\\"},
      {259, true, ".^"},
      {65, true, ";"},
      {64, true, ","},
      {87, true, ":"},
      {274, true, "~"},
      {131, true, "'"},
      {132, true, ".'"},
      {262, true, "=="},
      {265, true, "~=="},
      {272, true, "|"},
      {181, true, "sqrt"},
      {kOpPushSmallInt, false, ""},
      {kOpCallByIdExpanded, true, ""},
      {-4, false, ""},
      {347 + 0, false, "+read"},
      {347 + 1, false, "@QEL"},
      {347 + 2, true, "alpha"},
      {347 + 3, false, "mrdivide"},
      {347 + 3, true, "/"},
      {347 + 4, true, "-"},
      {347 + 5, false, longName},
      {347 + 6, false, ""},
      {32767, true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameOf(ctx_.get(), c.opcode, c.symbol), c.name) << c.opcode << " " << c.symbol;
  }
}

TEST_F(CodeInspectLibraries, OpcodeNamesWithoutTables) {
  // No table is registered here, so the first library opcode has no name. The core names need no
  // context at all, which is why 344 is still found with a null one.
  EXPECT_EQ(NameOf(ctx_.get(), 347, false), "");
  EXPECT_EQ(NameOf(nullptr, 347, false), "");
  EXPECT_EQ(NameOf(nullptr, 344, false), "info");
}

struct Listed {
  std::string name;
  std::string section;
  bool bang;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> ListLibraryBuiltins(EngineContext* ctx) {
  std::vector<Listed> out;
  // Library names follow the core built-ins in the same numbering, so the listing starts at their
  // count and stops at the first null. The section must be set whenever a name is returned, as a
  // string is built from it.
  for (int32_t k = kCoreBuiltinCount;; ++k) {
    const char* section = nullptr;
    bool bang = false;
    const char* name = GetBuiltinNameByIndex(ctx, k, &section, &bang);
    if (name == nullptr) break;
    out.push_back({name, section, bang});
  }
  return out;
}

TEST_F(CodeInspectLibraries, BuiltinNamesSkipHeadersAndHooks) {
  Register({{"+read", "@QEL", "alpha", "_beta", "!quaternion", "qmul", "+dump", "qinv"},
            {"gamma", "@ZVdlg", "dialog", "9lives", "+errmsgtable"},
            {}});
  // A header starting with "@" or "!" sets the section for the names after it, and "!" also sets
  // the flag. Neither outlives its table: gamma, ahead of any header in the second one, gets "QEL"
  // and true rather than quaternion. Names starting with "+" or a digit are left out, and the
  // empty table adds nothing.
  const std::vector<Listed> expected = {
      {"alpha", "QEL", false},      {"_beta", "QEL", false}, {"qmul", "quaternion", true},
      {"qinv", "quaternion", true}, {"gamma", "QEL", true},  {"dialog", "ZVdlg", false},
  };
  EXPECT_EQ(ListLibraryBuiltins(ctx_.get()), expected);

  // Without outputs the same names come in the same order.
  for (size_t i = 0; i < expected.size(); ++i) {
    const char* name = GetBuiltinNameByIndex(
        ctx_.get(), kCoreBuiltinCount + static_cast<int32_t>(i), nullptr, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name, expected[i].name);
  }
}

TEST_F(CodeInspectLibraries, CoreBuiltinNamesComeFirst) {
  struct Case {
    int32_t k;
    const char* name;  // null: past the last
  };
  // The core indices run from 0 to 267. No library is registered in this test, so 268 is already
  // past the end; with tables present it would be the first library name.
  const Case cases[] = {{0, "i"},        {1, "j"},       {4, "inf"},   {5, "Inf"},
                        {267, "assert"}, {268, nullptr}, {-1, nullptr}};
  for (const Case& c : cases) {
    const char* section = nullptr;
    bool bang = false;
    const char* name = GetBuiltinNameByIndex(ctx_.get(), c.k, &section, &bang);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << c.k;
      continue;
    }
    ASSERT_NE(name, nullptr) << c.k;
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(section, "QEL");
    EXPECT_TRUE(bang);
  }
  EXPECT_STREQ(GetBuiltinNameByIndex(nullptr, 2, nullptr, nullptr), "pi");
  EXPECT_EQ(GetBuiltinNameByIndex(nullptr, 268, nullptr, nullptr), nullptr);
}

TEST(CodeInspect, OperatorsByIndex) {
  struct Case {
    int32_t k;
    const char* symbol;  // null: past the end
    const char* function;
    int32_t kind;
    int32_t precedence;
  };
  const Case cases[] = {
      {0, ";", "vertcat", kOperatorCodeBinary, 8},
      {2, ":", "colon", kOperatorCodeBinary, 12},
      {3, "?", nullptr, kOperatorCodeCompiler, 12},
      {4, "||", nullptr, kOperatorCodeCompiler, 13},
      {5, "&&", nullptr, kOperatorCodeCompiler, 14},
      {6, "|", "or", kOperatorCodeBinary, 15},
      {20, "\\", "mldivide", kOperatorCodeBinary, 21},
      {23, ".\\", "ldivide", kOperatorCodeBinary, 21},
      {24, "^", "mpower", kOperatorCodeBinary, 23},
      {26, "~", "not", kOperatorCodePrefix, 18},
      {27, "-", "uminus", kOperatorCodePrefix, 22},
      {30, ".'", "transpose", kOperatorCodePostfix, 24},
      {31, nullptr, nullptr, 0, 0},
      {-1, nullptr, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    // The starting values are ones no row expects, so an output left unwritten is noticed. This
    // matters most for "?", "||" and "&&", which have no function: there the pointer must be set
    // to null, not merely left alone.
    const char* function = "unset";
    int32_t kind = -1;
    int32_t precedence = -1;
    const char* symbol = GetOperatorByIndex(nullptr, c.k, &function, &kind, &precedence);
    if (c.symbol == nullptr) {
      EXPECT_EQ(symbol, nullptr) << c.k;
      continue;
    }
    ASSERT_NE(symbol, nullptr) << c.k;
    EXPECT_STREQ(symbol, c.symbol);
    if (c.function == nullptr)
      EXPECT_EQ(function, nullptr) << c.k;
    else
      EXPECT_STREQ(function, c.function);
    EXPECT_EQ(kind, c.kind) << c.k;
    EXPECT_EQ(precedence, c.precedence) << c.k;
  }
  int count = 0;
  while (GetOperatorByIndex(nullptr, count, nullptr, nullptr, nullptr) != nullptr) ++count;
  // Valid indices are 0 to 30 without a gap, since the count stops at the first null. The same
  // loop shows that all the outputs may be null.
  EXPECT_EQ(count, 31);
}

// The keywords are found by index: finding the next one by comparing the
// address of the one before failed where equal literals are not merged
// (the address-sanitizer build).
TEST(CodeInspect, KeywordsInOrder) {
  std::vector<std::string> words;
  for (int32_t i = 0; KeywordAt(i) != nullptr; ++i) words.push_back(KeywordAt(i));
  const std::vector<std::string> expected = {
      "break",       "case",   "catch",      "classdef",
      "continue",    "else",   "elseif",     "end",
      "endfunction", "for",    "function",   "global",
      "goto",        "if",     "include",    "includeifexists",
      "otherwise",   "parfor", "persistent", "private",
      "public",      "repeat", "return",     "spmd",
      "switch",      "try",    "until",      "use",
      "useifexists", "while",  "_pragma"};
  // The order is part of the check: the words are sorted except for "_pragma", which stands last.
  // A new keyword changes the indices of those behind it and has to be entered here at its place.
  EXPECT_EQ(words, expected);

  EXPECT_STREQ(KeywordAt(static_cast<int32_t>(expected.size()) - 1), "_pragma");
  EXPECT_EQ(KeywordAt(static_cast<int32_t>(expected.size())), nullptr);
  EXPECT_EQ(KeywordAt(-1), nullptr);
}

}  // namespace
}  // namespace qel
