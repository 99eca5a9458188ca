// The engine image (save, restore, damaged images) and relocation.
#include "engine/value/engine_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/function_calls.h"
#include "engine/compiler/function_table.h"
#include "engine/interp/calls.h"
#include "engine/interp/error_table.h"
#include "engine/value/engine_instance.h"
#include "engine/value/engine_services.h"
#include "engine/value/engine_tasks.h"
#include "engine/value/host_interface.h"
#include "engine/value/variable_memory.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel::test {
namespace {

// A byte stream in memory for the image callbacks.
struct Stream {
  std::vector<uint8_t> bytes;
  size_t readAt = 0;
  size_t failReadAt = SIZE_MAX;  // a read reaching this offset fails
  int64_t position = 0;          // what the position callback reports
};

bool WriteBytes(const void* data, int32_t n, void* user) {
  auto* s = static_cast<Stream*>(user);
  const auto* p = static_cast<const uint8_t*>(data);
  s->bytes.insert(s->bytes.end(), p, p + n);
  return true;
}
bool FailWrite(const void*, int32_t, void*) { return false; }
bool ReadBytes(void* buffer, int32_t n, void* user) {
  auto* s = static_cast<Stream*>(user);
  if (s->readAt + static_cast<size_t>(n) > s->bytes.size() ||
      s->readAt + static_cast<size_t>(n) > s->failReadAt) {
    return false;
  }
  std::memcpy(buffer, s->bytes.data() + s->readAt, static_cast<size_t>(n));
  s->readAt += static_cast<size_t>(n);
  return true;
}
bool Position(int32_t, int64_t* position, void* user) {
  *position = static_cast<Stream*>(user)->position;
  return true;
}

int32_t Field(const Stream& s, int32_t field) {
  int32_t v = 0;
  std::memcpy(&v, s.bytes.data() + 4 * field, 4);
  return v;
}

// An engine in a heap block, set up as a host would: the error table and
// the test services registered, a base frame.
class Engine {
 public:
  explicit Engine(size_t bytes) : block_((bytes + 7) / 8, 0) {
    status_ = CreateEngineInstance(block_.data(), block_.size() * 8, &ctx_);
    if (status_ != 0) return;
    tables_ = {ErrorTableHookRecord(), LibraryFunctionRecord{}};
    status_ = RegisterLibraryTable(ctx_, tables_.data(), true);
    if (status_ == 0) status_ = InitBaseFrame(ctx_);
    SetEngineServices(ctx_, InterpreterServices());
  }
  EngineContext* ctx() const { return ctx_; }
  int status() const { return status_; }
  std::vector<uint64_t>& block() { return block_; }

  Stream Save() {
    Stream s;
    EXPECT_EQ(SaveEngineImage(ctx_, WriteBytes, nullptr, &s), 0);
    return s;
  }
  int Restore(Stream& s) {
    s.readAt = 0;
    return RestoreEngineImage(ctx_, ReadBytes, &s);
  }
  // Calls user function `name` with one real input; its one result.
  double Call(const char* name, double x) {
    EXPECT_EQ(PushRealScalar(ctx_, x), 0);
    const int rc = CallFunctionByName(ctx_, name, 0, 1, 1, 0, 0);
    EXPECT_EQ(rc, 0);
    double y = std::nan("");
    if (rc == 0) {
      EXPECT_EQ(GetRealScalarArg(ctx_, 0, &y), 0);
      DropValues(ctx_, 0, 1);
    }
    return y;
  }

 private:
  std::vector<uint64_t> block_;
  std::vector<LibraryFunctionRecord> tables_;
  EngineContext* ctx_ = nullptr;
  int status_ = -1;
};

// Goes on with a run that an image suspended until it ends; its result.
double RunToTheEnd(EngineContext* ctx) {
  int rc = kSuspended;
  for (int32_t turn = 0; turn < 20 && rc == kSuspended; ++turn) rc = RunBytecode(ctx, true);
  EXPECT_EQ(rc, 0);
  double total = std::nan("");
  EXPECT_EQ(GetRealScalarArg(ctx, 0, &total), 0);
  return total;
}

constexpr char kFunctionText[] = "function y = f(x)\n y = x .* 2 + 1;\n g = 5;\n y = y - g;\n";

TEST(EngineImageTest, FreshImageHeaderHoldsTheBaseFrameAndTheKeys) {
  Engine e(1 << 20);
  ASSERT_EQ(e.status(), 0);
  const Stream s = e.Save();
  EXPECT_EQ(Field(s, 0), kBaseFrameTop);  // T
  EXPECT_EQ(Field(s, 1), 0);              // U
  EXPECT_EQ(Field(s, 2), 0);              // M: one free block
  EXPECT_EQ(Field(s, 3), 1);              // N: the base library
  EXPECT_EQ(Field(s, 4), 0);              // W
  EXPECT_EQ(Field(s, 5), 14);             // P: "dim", "fd", "id", "tol"
  EXPECT_EQ(Field(s, 6), 0);              // the base frame is current
  EXPECT_EQ(Field(s, 15), 4);             // display precision
  EXPECT_EQ(Field(s, 16), 'g');
  EXPECT_EQ(Field(s, 17), 'j');
  EXPECT_EQ(Field(s, 20), 0);             // paging off
  const size_t size = kImageHeaderBytes + 4 * kBaseFrameTop + 16 + 14 + kImageTrailerBytes;
  ASSERT_EQ(s.bytes.size(), size);
  int32_t trailer = 0;
  std::memcpy(&trailer, s.bytes.data() + size - 4, 4);
  EXPECT_EQ(trailer, -1);
}

TEST(EngineImageTest, TrailerKeepsTheLowBitsOfThePosition) {
  Engine e(1 << 20);
  Stream s;
  s.position = (int64_t{3} << 32) + 77;
  ASSERT_EQ(SaveEngineImage(e.ctx(), WriteBytes, Position, &s), 0);
  int32_t trailer = 0;
  std::memcpy(&trailer, s.bytes.data() + s.bytes.size() - 4, 4);
  EXPECT_EQ(trailer, 77);
}

TEST(EngineImageTest, CompiledFunctionSurvivesAndSavesToTheSameBytes) {
  Engine a(1 << 20);
  ASSERT_EQ(a.status(), 0);
  ASSERT_EQ(DeclareAndCompileFunction(a.ctx(), "f", nullptr, 0, kFunctionText,
                                      sizeof kFunctionText - 1, 1, false),
            0);
  // A declared function without code keeps its state through the image.
  int32_t pending = 0;
  ASSERT_EQ(DeclareFunction(a.ctx(), "later", -1, nullptr, 0, 0, false, false, 0, &pending), 0);
  EXPECT_EQ(a.Call("f", 3), 2);
  Stream first = a.Save();

  Engine b(1 << 20);
  ASSERT_EQ(b.Restore(first), 0);
  EXPECT_EQ(b.Call("f", 3), 2);
  EXPECT_EQ(b.Call("f", 10), 16);
  EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(b.ctx(), pending)), FunctionCodeOffset(*FunctionRecordAt(a.ctx(), pending)));
  const Stream second = b.Save();
  EXPECT_EQ(first.bytes, second.bytes);
}

TEST(EngineImageTest, CodeOffsetsFollowTheRecordSlotsOfTheRestoringInstance) {
  Engine a(1 << 20);
  ASSERT_EQ(DeclareAndCompileFunction(a.ctx(), "f", nullptr, 0, kFunctionText,
                                      sizeof kFunctionText - 1, 1, false),
            0);
  Stream s = a.Save();
  Engine b(4 << 20);  // more record slots
  ASSERT_GT(b.ctx()->recordSlots, a.ctx()->recordSlots);
  ASSERT_EQ(b.Restore(s), 0);
  int32_t record = 1;
  while (!IsUserFunctionRecord(*FunctionRecordAt(b.ctx(), record))) ++record;
  EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(b.ctx(), record)) - b.ctx()->recordSlots * kRecordWords,
            FunctionCodeOffset(*FunctionRecordAt(a.ctx(), record)) - a.ctx()->recordSlots * kRecordWords);
  EXPECT_EQ(b.Call("f", 3), 2);
}

TEST(EngineImageTest, ASuspendedRunGoesOnInTheRestoredInstance) {
  // An interruptible run whose slice is over stops at a backward jump: the
  // image then holds a frame, values and a code position inside the
  // function.
  constexpr char kLoop[] =
      "function s = sum3(n)\n s = 0;\n k = 0;\n while k < n\n  k = k + 1;\n  s = s + k;\n end\n";
  Engine a(1 << 20);
  SetInterruptSlice(a.ctx(), 0);
  ASSERT_EQ(
      DeclareAndCompileFunction(a.ctx(), "sum3", nullptr, 0, kLoop, sizeof kLoop - 1, 1, false), 0);
  ASSERT_EQ(PushRealScalar(a.ctx(), 3000), 0);
  ASSERT_EQ(CallFunctionByName(a.ctx(), "sum3", 0, 1, 1, 0, 1), kSuspended);
  ASSERT_GT(a.ctx()->currentFrame, 0);
  Stream s = a.Save();

  Engine b(1 << 20);
  ASSERT_EQ(b.Restore(s), 0);
  EXPECT_EQ(RunToTheEnd(b.ctx()), 3000 * 3001 / 2);
}

// Every control statement survives the image: the restore's walk over the
// compiled code knows each jump's form, try handlers included (a try block
// with no enclosing handler carries offset 0 and jumps nowhere).
TEST(EngineImageTest, TryBlocksWithoutAnEnclosingHandlerRestore) {
  struct Case {
    const char* name;
    const char* text;
    double x, y;
  };
  const Case cases[] = {
      {"t1", "function y = t1(x)\n y = 0;\n try\n  y = x + 1;\n catch\n  y = -1;\n end\n", 2, 3},
      {"t2", "function y = t2(x)\n try\n  y = nosuchvalue + x;\n catch\n  y = -x;\n end\n", 2, -2},
      {"t3",
       "function y = t3(x)\n y = 0;\n try\n  try\n   y = nosuchvalue;\n  catch\n   y = 10;\n  end\n"
       "  y = y + nosuchvalue;\n catch\n  y = y + x;\n end\n",
       5, 15},
      {"t4",
       "function y = t4(x)\n y = 0;\n try\n  k = 0;\n  while true\n   k = k + 1;\n   try\n    if k > x\n"
       "     break;\n    end\n   catch\n   end\n   y = y + k;\n  end\n  y = y + nosuchvalue;\n catch\n"
       "  y = -y;\n end\n",
       4, -10},
      {"t5",
       "function y = t5(x)\n switch x\n  case 1\n   y = 10;\n  case 3\n   y = 20;\n  otherwise\n"
       "   y = 30;\n end\n",
       3, 20},
      {"t6",
       "function y = t6(x)\n y = 0;\n k = 0;\n while k < x\n  k = k + 1;\n  if k == 2\n   continue;\n"
       "  elseif k == 5\n   break;\n  end\n  y = y + k;\n end\n for j = 1:3\n  y = y + j;\n end\n"
       " repeat\n  y = y + 100;\n until y > 0\n",
       10, 114},
  };
  Engine a(1 << 20);
  ASSERT_EQ(a.status(), 0);
  for (const Case& c : cases) {
    ASSERT_EQ(DeclareAndCompileFunction(a.ctx(), c.name, nullptr, 0, c.text,
                                        static_cast<int32_t>(std::strlen(c.text)), 1, false),
              0)
        << c.name;
    EXPECT_EQ(a.Call(c.name, c.x), c.y) << c.name;
  }
  Stream s = a.Save();
  Engine b(1 << 20);
  ASSERT_EQ(b.Restore(s), 0);
  for (const Case& c : cases) EXPECT_EQ(b.Call(c.name, c.x), c.y) << c.name;

  // A run suspended inside a try block keeps its handler through the image.
  constexpr char kLoop[] =
      "function s = trysum(n)\n s = 0;\n try\n  k = 0;\n  while k < n\n   k = k + 1;\n   s = s + k;\n"
      "  end\n  s = s + nosuchvalue;\n catch\n  s = -s;\n end\n";
  ASSERT_EQ(DeclareAndCompileFunction(b.ctx(), "trysum", nullptr, 0, kLoop, sizeof kLoop - 1, 1,
                                      false),
            0);
  SetInterruptSlice(b.ctx(), 0);
  ASSERT_EQ(PushRealScalar(b.ctx(), 3000), 0);
  ASSERT_EQ(CallFunctionByName(b.ctx(), "trysum", 0, 1, 1, 0, 1), kSuspended);
  Stream suspended = b.Save();
  Engine c(1 << 20);
  ASSERT_EQ(c.Restore(suspended), 0);
  EXPECT_EQ(RunToTheEnd(c.ctx()), -3000 * 3001 / 2);
}

TEST(EngineImageTest, SmallerRegionsRefuseTheImageAndChangeNothing) {
  Engine a(1 << 20);
  Stream s = a.Save();
  // The descriptor stack: 214 words do not fit a smaller one.
  Engine small(kMinEngineBlockSize + 64);
  ASSERT_LT(small.ctx()->descCapacity, kBaseFrameTop);
  const std::vector<uint64_t> before = small.block();
  EXPECT_EQ(small.Restore(s), kStackOverflow);
  EXPECT_EQ(small.block(), before);

  // Variable memory: more stored cells than this instance has.
  Engine big(8 << 20);
  std::vector<double> values(100000, 1.0);
  double* re = nullptr;
  ASSERT_EQ(PushNewMatrix(big.ctx(), 1, 100000, &re, nullptr), 0);
  std::memcpy(re, values.data(), values.size() * sizeof(double));
  ASSERT_EQ(StoreVarSlot(big.ctx(), 0), 0);
  Stream large = big.Save();
  Engine target(1 << 20);
  const std::vector<uint64_t> targetBefore = target.block();
  EXPECT_EQ(target.Restore(large), kVarOverflow);
  EXPECT_EQ(target.block(), targetBefore);
}

TEST(EngineImageTest, ReadFailuresGiveEofThenInit) {
  Engine a(1 << 20);
  Stream s = a.Save();
  Engine b(1 << 20);
  s.failReadAt = 10;
  EXPECT_EQ(b.Restore(s), kEof);
  s.failReadAt = kImageHeaderBytes + 100;
  EXPECT_EQ(b.Restore(s), kInit);
  // The failed instance is emptied to a sound state: it takes the image.
  s.failReadAt = SIZE_MAX;
  EXPECT_EQ(b.Restore(s), 0);
}

TEST(EngineImageTest, SaveReportsAFailedWrite) {
  Engine a(1 << 20);
  EXPECT_EQ(SaveEngineImage(a.ctx(), FailWrite, nullptr, nullptr), kIoErr);
}

// A damaged image never reads or writes outside the instance: every field
// that could send later code astray is refused with 600.
TEST(EngineImageTest, DamagedImageIsRefusedWithInit) {
  Engine a(1 << 20);
  ASSERT_EQ(DeclareAndCompileFunction(a.ctx(), "f", nullptr, 0, kFunctionText,
                                      sizeof kFunctionText - 1, 1, false),
            0);
  EXPECT_EQ(a.Call("f", 1), -2);
  ASSERT_EQ(PushRealScalar(a.ctx(), 7), 0);
  ASSERT_EQ(StoreVarSlot(a.ctx(), 0), 0);
  const Stream good = a.Save();
  const int32_t T = Field(good, 0);
  const int32_t U = Field(good, 1);
  const int32_t M = Field(good, 2);
  const size_t records = kImageHeaderBytes + 4 * size_t(T) + 8 * size_t(U) + 8 * size_t(M);

  struct Case {
    const char* what;
    size_t offset;
    int32_t value;
  };
  const Case cases[] = {
      {"negative descriptor count", 0, -3},
      {"negative record count", 12, -1},
      {"no base library record", 12, 0},
      {"pool beyond 32766 bytes", 20, 40000},
      {"frame past the top", 24, T + 5},
      {"unknown code segment", 28, 9},
      {"code offset outside the code", 28, 1},
      {"nested flag not 0 or 1", 32, 7},
      {"task list into nowhere", 40, 12345},
      {"semaphore table into nowhere", 48, 99999},
      {"precision out of range", 60, 1000},
      {"base frame link", kImageHeaderBytes + 4 * 2, 5},
      {"slot count past the top", kImageHeaderBytes + 4 * 11, 100000},
      {"slot word into nowhere", kImageHeaderBytes + 4 * kFrameHeaderWords, 1 << 28},
      {"variable block size", kImageHeaderBytes + 4 * size_t(T), 0x3FFFFFF0},
      {"record kind", records + 16, 7},
      {"record code offset past the code", records + 16 + 8, 1 << 20},
      {"record name outside the pool", records + 16, -30000},
      {"record owner not a library", records + 16 + 4, 1},
  };
  for (const Case& c : cases) {
    Stream damaged = good;
    if (std::strcmp(c.what, "code offset outside the code") == 0) {
      // Segment 1 with an offset that is no instruction of the code.
      int32_t segment = kSegmentCodeMemory;
      std::memcpy(damaged.bytes.data() + 28, &segment, 4);
      int32_t offset = 1 << 30;
      std::memcpy(damaged.bytes.data() + 36, &offset, 4);
    } else {
      std::memcpy(damaged.bytes.data() + c.offset, &c.value, 4);
    }
    Engine b(1 << 20);
    EXPECT_EQ(b.Restore(damaged), kInit) << c.what;
    // What remains is a sound, empty engine that restores the good image.
    Stream again = good;
    EXPECT_EQ(b.Restore(again), 0) << c.what;
    EXPECT_EQ(b.Call("f", 1), -2) << c.what;
  }
}

// Pushes max(nargout, 1) values, then drops the arguments below them.
int PushCountedOutputs(EngineContext* ctx, int32_t nin, int32_t nout, uintptr_t) {
  const int32_t n = std::max(nout, 1);
  for (int32_t i = 0; i < n; ++i) {
    if (int rc = PushRealScalar(ctx, i + 1); rc != 0) return rc;
  }
  DropValues(ctx, n, nin);
  return 0;
}

// A library call whose counts the record does not take (a built-in told
// to drop values below its outputs) is refused; a built-in without an
// output limit takes any output count.
TEST(EngineImageTest, LibraryCallCountsOutsideTheRecordAreRefused) {
  std::vector<LibraryFunctionRecord> lib(3);
  std::strcpy(lib[0].name, "pair");
  lib[0].nargoutMax = 2;
  std::strcpy(lib[1].name, "many");
  lib[1].nargoutMax = 255;
  for (int i = 0; i < 2; ++i) {
    lib[i].function = PushCountedOutputs;
    lib[i].narginMin = 1;
    lib[i].narginMax = 1;
  }
  constexpr char kText[] = "function y = f(x)\n [a, b] = pair(x);\n y = many(x) + a + b;\n";
  Engine a(1 << 20);
  ASSERT_EQ(RegisterLibraryTable(a.ctx(), lib.data(), false), 0);
  ASSERT_EQ(DeclareAndCompileFunction(a.ctx(), "f", nullptr, 0, kText, sizeof kText - 1, 1, false), 0);
  EXPECT_EQ(a.Call("f", 1), 4);
  const Stream good = a.Save();
  const size_t code = kImageHeaderBytes + 4 * size_t(Field(good, 0)) + 8 * size_t(Field(good, 1)) +
                      8 * size_t(Field(good, 2)) + 16 * size_t(Field(good, 3));
  // The byte offset of the output count of the call {opcode, 1, outputs}.
  auto outputCount = [&](int32_t opcode, int16_t outputs) -> size_t {
    const int16_t call[3] = {static_cast<int16_t>(opcode), 1, outputs};
    for (size_t at = code; at + 6 <= code + 2 * size_t(Field(good, 4)); at += 2) {
      if (std::memcmp(good.bytes.data() + at, call, 6) == 0) return at + 4;
    }
    ADD_FAILURE() << "no call of " << opcode;
    return 0;
  };
  const size_t pairOutputs = outputCount(kFirstLibraryOpcode + 1, 2);
  const size_t manyOutputs = outputCount(kFirstLibraryOpcode + 2, 1);
  ASSERT_TRUE(pairOutputs > 0 && manyOutputs > 0);
  const struct {
    size_t at;
    int16_t outputs;
    int expect;
  } cases[] = {
      {pairOutputs, 3, kInit},   {pairOutputs, 331, kInit}, {pairOutputs, -2, kInit},
      {pairOutputs, 1, 0},       {manyOutputs, 300, 0},     {manyOutputs, -2, kInit},
      // The input counts before them.
      {pairOutputs - 2, 2, kInit}, {pairOutputs - 2, 0, kInit}, {manyOutputs - 2, -1, kInit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.at << " outputs " << c.outputs);
    Stream damaged = good;
    std::memcpy(damaged.bytes.data() + c.at, &c.outputs, 2);
    Engine b(1 << 20);
    ASSERT_EQ(RegisterLibraryTable(b.ctx(), lib.data(), false), 0);
    EXPECT_EQ(b.Restore(damaged), c.expect);
  }
}

TEST(EngineImageTest, DamagedValueLayoutsAreRefused) {
  Engine a(1 << 20);
  // ans = [1 2 3]: a value block {0, 3, 3} in variable memory.
  double* re = nullptr;
  ASSERT_EQ(PushNewMatrix(a.ctx(), 1, 3, &re, nullptr), 0);
  re[0] = re[1] = re[2] = 1.0;
  ASSERT_EQ(StoreVarSlot(a.ctx(), 0), 0);
  const int32_t block = a.ctx()->descBase[kFrameHeaderWords];
  const Stream good = a.Save();
  const size_t value = kImageHeaderBytes + 4 * size_t(Field(good, 0)) + 8 * size_t(Field(good, 1)) +
                       8 * size_t(block);
  const struct {
    const char* what;
    size_t field;
    int32_t v;
  } cases[] = {
      {"cells beyond the block", 4, 1000},
      {"columns that do not divide the cells", 8, 2},
      {"unknown kind", 0, 0x70},
  };
  for (const auto& c : cases) {
    Stream damaged = good;
    std::memcpy(damaged.bytes.data() + value + c.field, &c.v, 4);
    Engine b(1 << 20);
    EXPECT_EQ(b.Restore(damaged), kInit) << c.what;
  }
}

// A function reference made in a sandboxed frame keeps its mark, the byte
// after its name, through the image; the restore accepts its longer block.
TEST(EngineImageTest, SandboxedReferenceKeepsItsMark) {
  Engine a(1 << 20);
  int32_t* base = FrameAt(a.ctx(), a.ctx()->currentFrame);
  base[kFrameSandboxed] = 1;
  ASSERT_EQ(PushFunctionRef(a.ctx(), "fun", 3, 0), 0);
  base[kFrameSandboxed] = 0;
  ASSERT_EQ(StoreVarSlot(a.ctx(), 0), 0);
  Stream image = a.Save();
  Engine b(1 << 20);
  ASSERT_EQ(b.Restore(image), 0);
  const int32_t block = b.ctx()->descBase[kFrameHeaderWords];
  const auto* words = reinterpret_cast<const int32_t*>(b.ctx()->varBase + block);
  ASSERT_EQ(words[2], kClassFunctionRef);
  EXPECT_TRUE(IsSandboxedFunctionRef(
      reinterpret_cast<const uint8_t*>(b.ctx()->varBase + block + kValueHeaderCells), words[1]));
  EXPECT_EQ(b.Save().bytes, image.bytes);
}

TEST(EngineImageTest, DamagedFieldKeysAreRefused) {
  // ans = struct with a field: its key must be the start of a pool entry,
  // or reading its name would run past the pool.
  Engine a(1 << 20);
  ASSERT_EQ(PushRealScalar(a.ctx(), 1), 0);
  ASSERT_EQ(PackValuesIntoList(a.ctx(), 1, false, "field", -1), 0);
  ASSERT_EQ(StoreVarSlot(a.ctx(), 0), 0);
  const int32_t block = a.ctx()->descBase[kFrameHeaderWords];
  const Stream good = a.Save();
  const size_t element = kImageHeaderBytes + 4 * size_t(Field(good, 0)) +
                         8 * size_t(Field(good, 1)) + 8 * size_t(block) + 16;
  for (const int32_t key : {-1, -2, 5, -40000}) {
    Stream damaged = good;
    std::memcpy(damaged.bytes.data() + element + 12, &key, 4);
    Engine b(1 << 20);
    EXPECT_EQ(b.Restore(damaged), kInit) << key;
  }
  Stream intact = good;
  Engine c(1 << 20);
  EXPECT_EQ(c.Restore(intact), 0);
}

TEST(EngineImageTest, RestoreClearsIndexesIntoTheOldVariableMemory) {
  Engine a(1 << 20);
  Stream s = a.Save();
  Engine b(1 << 20);
  b.ctx()->breakpointList = 40;
  b.ctx()->breakpointCount = 2;
  b.ctx()->profile.accumulatorBlock = 60;
  ASSERT_EQ(b.Restore(s), 0);
  EXPECT_EQ(b.ctx()->breakpointList, -1);
  EXPECT_EQ(b.ctx()->breakpointCount, 0);
  EXPECT_EQ(b.ctx()->profile.accumulatorBlock, -1);
}

// Relocation.

struct Sizes {
  int32_t data, vars, desc, code;
};
Sizes SizesOf(const EngineContext* ctx) {
  return {ctx->dataCapacity, ctx->varSize, ctx->descCapacity, ctx->codeSize};
}

// Moves the engine into a copy of its block `extra` bytes larger and
// relocates it with `code`; the new context.
EngineContext* MoveAndGrow(Engine& e, std::vector<uint64_t>& to, size_t extra, int32_t code) {
  const size_t bytes = e.block().size() * 8;
  MakeInstancePointersRelative(e.ctx());
  to.assign((bytes + extra) / 8, 0);
  std::memcpy(to.data(), e.block().data(), bytes);
  std::fill(e.block().begin(), e.block().end(), 0xDEADBEEFDEADBEEFull);  // no stale address works
  auto* ctx = reinterpret_cast<EngineContext*>(to.data());
  RelocateEngineInstance(ctx, to.size() * 8, code);
  return ctx;
}

TEST(RelocationTest, VariableOverflowGivesAllTheGrowthToVariableMemory) {
  Engine e(1 << 20);
  ASSERT_EQ(DeclareAndCompileFunction(e.ctx(), "f", nullptr, 0, kFunctionText,
                                      sizeof kFunctionText - 1, 1, false),
            0);
  ASSERT_EQ(PushRealScalar(e.ctx(), 42), 0);
  ASSERT_EQ(StoreVarSlot(e.ctx(), 0), 0);
  const Sizes before = SizesOf(e.ctx());
  std::vector<uint64_t> grown;
  EngineContext* ctx = MoveAndGrow(e, grown, 1 << 20, kVarOverflow);
  const Sizes after = SizesOf(ctx);
  EXPECT_EQ(after.data, before.data);
  EXPECT_EQ(after.desc, before.desc);
  EXPECT_EQ(after.code, before.code);
  EXPECT_GE(after.vars, before.vars + (1 << 20) / 8);
  // Everything still works at the new place; the new cells are free.
  EXPECT_EQ(GetVariableMemoryUsed(ctx) * 8 < 1024, true);
  int32_t block = 0;
  EXPECT_EQ(AllocVariableBlock(ctx, (1 << 20) / 8 - 16, &block), 0);
  ASSERT_EQ(PushRealScalar(ctx, 4), 0);
  ASSERT_EQ(CallFunctionByName(ctx, "f", 0, 1, 1, 0, 0), 0);
  double y = 0;
  ASSERT_EQ(GetRealScalarArg(ctx, 0, &y), 0);
  EXPECT_EQ(y, 4);
  ASSERT_EQ(LoadVarSlot(ctx, 0), 0);
  ASSERT_EQ(GetRealScalarArg(ctx, 0, &y), 0);
  EXPECT_EQ(y, 42);
}

TEST(RelocationTest, EachOverflowCodeGrowsItsRegion) {
  struct Case {
    int32_t code;
    int32_t Sizes::*grows;
  };
  const Case cases[] = {{kStackOverflow, &Sizes::desc}, {kStackOverflowVar, &Sizes::desc},
                        {kDataOverflow, &Sizes::data},  {kDataOverflowVar, &Sizes::data},
                        {kVarOverflow, &Sizes::vars},   {kCodeOverflow, &Sizes::code}};
  for (const Case& c : cases) {
    Engine e(1 << 20);
    ASSERT_EQ(DeclareAndCompileFunction(e.ctx(), "f", nullptr, 0, kFunctionText,
                                        sizeof kFunctionText - 1, 1, false),
              0);
    const Sizes before = SizesOf(e.ctx());
    std::vector<uint64_t> grown;
    EngineContext* ctx = MoveAndGrow(e, grown, 1 << 19, c.code);
    Sizes after = SizesOf(ctx);
    EXPECT_GT(after.*c.grows, before.*c.grows) << c.code;
    after.*c.grows = before.*c.grows;
    EXPECT_EQ(after.data, before.data) << c.code;
    EXPECT_EQ(after.vars, before.vars) << c.code;
    EXPECT_EQ(after.desc, before.desc) << c.code;
    EXPECT_EQ(after.code, before.code) << c.code;
    ASSERT_EQ(PushRealScalar(ctx, 1), 0);
    ASSERT_EQ(CallFunctionByName(ctx, "f", 0, 1, 1, 0, 0), 0) << c.code;
    double y = 0;
    ASSERT_EQ(GetRealScalarArg(ctx, 0, &y), 0);
    EXPECT_EQ(y, -2) << c.code;
  }
}

TEST(RelocationTest, OtherCodesShareTheGrowthOrMoveNothing) {
  Engine e(1 << 20);
  const Sizes before = SizesOf(e.ctx());
  std::vector<uint64_t> grown;
  EngineContext* ctx = MoveAndGrow(e, grown, 3 << 20, 0);
  const Sizes after = SizesOf(ctx);
  EXPECT_GT(after.data, before.data);
  EXPECT_GT(after.vars, before.vars);
  EXPECT_GT(after.desc, before.desc);
  EXPECT_GT(after.code, before.code);

  // A block too small for every creation share keeps all sizes.
  Engine f(1 << 20);
  std::vector<uint64_t> moved;
  const Sizes same = SizesOf(f.ctx());
  EngineContext* g = MoveAndGrow(f, moved, 0, 0);
  const Sizes kept = SizesOf(g);
  EXPECT_EQ(kept.data, same.data);
  EXPECT_EQ(kept.vars, same.vars);
  EXPECT_EQ(kept.desc, same.desc);
  EXPECT_EQ(kept.code, same.code);
  EXPECT_EQ(g->descTop, kBaseFrameTop);
}

TEST(RelocationTest, SizeZeroOnlyRebasesTheAddresses) {
  Engine e(1 << 20);
  const Sizes before = SizesOf(e.ctx());
  MakeInstancePointersRelative(e.ctx());
  RelocateEngineInstance(e.ctx(), 0, kVarOverflow);
  const Sizes after = SizesOf(e.ctx());
  EXPECT_EQ(after.vars, before.vars);
  ASSERT_EQ(PushRealScalar(e.ctx(), 3), 0);
  EXPECT_EQ(e.ctx()->dataUsed, 1);
}

TEST(RelocationTest, TaskStacksMoveWithVariableMemory) {
  Engine e(1 << 20);
  EngineContext* ctx = e.ctx();
  // A task record by hand: its stacks lie in its own block.
  int32_t record = 0;
  ASSERT_EQ(AllocVariableBlock(ctx, 200, &record), 0);
  StackRegionSet* set = TaskRegionSet(ctx, record);
  std::memset(set, 0, sizeof *set);
  const int32_t base =
      static_cast<int32_t>(reinterpret_cast<char*>(set) - reinterpret_cast<char*>(ctx));
  set->dataBase = base + kTaskHeadBytes;
  set->dataCapacity = 50;
  set->descBase = base + kTaskHeadBytes + 400;
  set->descCapacity = 100;
  set->currentFrame = -1;
  set->taskId = 1;
  ctx->taskListHead = record;
  SwitchEngineTask(ctx, record);
  ASSERT_EQ(PushRealScalar(ctx, 9), 0);  // on the task's own stack
  std::vector<uint64_t> grown;
  EngineContext* moved = MoveAndGrow(e, grown, 1 << 19, kDataOverflow);
  double y = 0;
  ASSERT_EQ(GetRealScalarArg(moved, 0, &y), 0);
  EXPECT_EQ(y, 9);
  SwitchEngineTask(moved, 0);
  EXPECT_EQ(moved->descTop, kBaseFrameTop);
  SwitchEngineTask(moved, record);
  ASSERT_EQ(GetRealScalarArg(moved, 0, &y), 0);
  EXPECT_EQ(y, 9);
}

// The pages handed back through the services record, as byte offsets from
// the context.
struct ReleasedRange {
  int64_t start;
  int64_t bytes;
  uintptr_t address;
};
std::vector<ReleasedRange> releasedRanges;
void RecordReleasedPages(EngineContext* ctx, void* address, int64_t bytes) {
  releasedRanges.push_back({static_cast<char*>(address) - reinterpret_cast<char*>(ctx), bytes,
                            reinterpret_cast<uintptr_t>(address)});
}

TEST(RelocationTest, DataGrowthMovesOnlyTheBlocksInUseAndReleasesTheOldPlace) {
  Engine e(1 << 20);
  EngineContext* ctx = e.ctx();
  EngineServices services = *ctx->services;
  services.releaseFreePages = RecordReleasedPages;
  SetEngineServices(ctx, &services);
  // A block in use, then blocks freed after it: their cells are left behind.
  int32_t kept = 0, later = 0, last = 0;
  ASSERT_EQ(AllocVariableBlock(ctx, 1000, &kept), 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 3000, &later), 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 500, &last), 0);
  for (int32_t i = 0; i < 1000; ++i) VariableBlockData(ctx, kept)[i] = 7000 + i;
  FreeVariableBlock(ctx, later);
  FreeVariableBlock(ctx, last);
  const int32_t usedBefore = GetVariableMemoryUsed(ctx);
  const int64_t oldVar = reinterpret_cast<char*>(ctx->varBase) - reinterpret_cast<char*>(ctx);
  releasedRanges.clear();
  std::vector<uint64_t> grown;
  EngineContext* moved = MoveAndGrow(e, grown, 1 << 21, kDataOverflow);
  const int64_t newVar = reinterpret_cast<char*>(moved->varBase) - reinterpret_cast<char*>(moved);
  ASSERT_GT(newVar, oldVar);
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(VariableBlockData(moved, kept)[i], 7000u + i);
  EXPECT_EQ(GetVariableMemoryUsed(moved), usedBefore);
  // Everything after the kept block (and whatever lay below it) is one free tail.
  int32_t big = 0;
  EXPECT_EQ(AllocVariableBlock(moved, moved->varSize - usedBefore - 1, &big), 0);
  // The released ranges lie in the old place, below the new one, and so
  // in the data stack's free room.
  ASSERT_FALSE(releasedRanges.empty());
  const int64_t dataFree = reinterpret_cast<char*>(moved->dataBase + moved->dataUsed) -
                           reinterpret_cast<char*>(moved);
  for (const ReleasedRange& r : releasedRanges) {
    EXPECT_GE(r.start, oldVar);
    EXPECT_GE(r.start, dataFree);
    EXPECT_LE(r.start + r.bytes, newVar);
  }
  SetEngineServices(moved, nullptr);
}

// A host that hands back only whole huge pages (2 MB) must be given the
// old place of moved variable memory in ranges that start on huge-page
// boundaries, or it releases nothing of it.
TEST(RelocationTest, DataGrowthReleasesTheOldPlaceInWholeHugePages) {
  constexpr int64_t kHugePage = int64_t{2} << 20;
  Engine e(size_t{1} << 24);
  EngineContext* ctx = e.ctx();
  EngineServices services = *ctx->services;
  services.releaseFreePages = RecordReleasedPages;
  SetEngineServices(ctx, &services);
  // Several huge pages of variable memory in use, with a pattern.
  constexpr int32_t kCells = 600000;
  int32_t block = 0;
  ASSERT_EQ(AllocVariableBlock(ctx, kCells, &block), 0);
  for (int32_t i = 0; i < kCells; ++i) VariableBlockData(ctx, block)[i] = 3 * uint64_t(i) + 1;
  const int64_t oldVar = reinterpret_cast<char*>(ctx->varBase) - reinterpret_cast<char*>(ctx);
  const int64_t usedBytes = int64_t{GetVariableMemoryUsed(ctx)} * 8;
  releasedRanges.clear();
  std::vector<uint64_t> grown;
  EngineContext* moved = MoveAndGrow(e, grown, size_t{8} << 20, kDataOverflow);
  for (int32_t i = 0; i < kCells; ++i) {
    ASSERT_EQ(VariableBlockData(moved, block)[i], 3 * uint64_t(i) + 1);
  }
  // The ranges, lowest first, are the old place of the blocks in use without
  // gap or overlap; each but the lowest starts on a huge-page boundary.
  std::sort(releasedRanges.begin(), releasedRanges.end(),
            [](const ReleasedRange& a, const ReleasedRange& b) { return a.start < b.start; });
  ASSERT_GE(releasedRanges.size(), 3u);
  EXPECT_EQ(releasedRanges.front().start, oldVar);
  for (size_t i = 1; i < releasedRanges.size(); ++i) {
    EXPECT_EQ(releasedRanges[i].start, releasedRanges[i - 1].start + releasedRanges[i - 1].bytes);
    EXPECT_EQ(releasedRanges[i].address % kHugePage, 0u) << i;
    EXPECT_LE(releasedRanges[i].bytes, kHugePage);
  }
  EXPECT_GE(releasedRanges.back().start + releasedRanges.back().bytes, oldVar + usedBytes);
  SetEngineServices(moved, nullptr);
}

TEST(PageReleaseTest, TheFreeDataStackGoesBackOnlyWhenLargeAndOnTheMainStack) {
  Engine e(1 << 26);
  EngineContext* ctx = e.ctx();
  EngineServices services = *ctx->services;
  services.releaseFreePages = RecordReleasedPages;
  SetEngineServices(ctx, &services);
  Cell* data = nullptr;
  ASSERT_EQ(PushRawValue(ctx, 0, 300000, 1, &data), 0);
  DropValues(ctx, 0, 1);
  releasedRanges.clear();
  ReleaseFreeDataPages(ctx);
  const auto offset = [ctx](const Cell* p) {
    return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(ctx);
  };
  ASSERT_EQ(releasedRanges.size(), 1u);
  EXPECT_EQ(releasedRanges[0].start, offset(ctx->dataBase + ctx->dataUsed));
  EXPECT_EQ(releasedRanges[0].start + releasedRanges[0].bytes,
            offset(ctx->dataBase + ctx->dataCapacity));
  // Less than a megabyte free: not worth the call.
  const int32_t capacity = ctx->dataCapacity;
  ctx->dataCapacity = ctx->dataUsed + static_cast<int32_t>(kReleasedDataBytes / 8) - 1;
  releasedRanges.clear();
  ReleaseFreeDataPages(ctx);
  EXPECT_TRUE(releasedRanges.empty());
  ctx->dataCapacity = capacity;
  SetEngineServices(ctx, nullptr);
}

// The free pages went back before every large variable was written, and the
// next temporaries faulted them in again, zeroed: a chain of matrix products
// spent more time in the kernel than in the products. Kept up to a fixed
// 1 GB instead, a long sort's scratch stayed resident beside the positions
// stored after it. While code runs they go back when they span half the
// variables' bytes, and at least the least mark.
TEST(PageReleaseTest, ARunningProgramKeepsFreePagesUpToAMarkThatFollowsItsVariables) {
  struct MarkCase {
    int64_t variableBytes;
    int64_t mark;
  };
  for (const MarkCase& c : {MarkCase{0, kLeastReleasedWhileRunningBytes},
                            MarkCase{2 * kLeastReleasedWhileRunningBytes, kLeastReleasedWhileRunningBytes},
                            MarkCase{int64_t{600} << 20, int64_t{300} << 20},
                            MarkCase{int64_t{6} << 30, int64_t{3} << 30}}) {
    EXPECT_EQ(ReleaseMarkWhileRunning(c.variableBytes), c.mark) << c.variableBytes;
  }
  Engine e(1 << 26);
  EngineContext* ctx = e.ctx();
  EngineServices services = *ctx->services;
  services.releaseFreePages = RecordReleasedPages;
  SetEngineServices(ctx, &services);
  const int32_t capacity = ctx->dataCapacity;
  // The variables of a fresh engine take far less than the least mark.
  ASSERT_LT(int64_t{GetVariableMemoryUsed(ctx)} * 8, kLeastReleasedWhileRunningBytes);
  struct Case {
    int64_t freeBytes;
    bool released;
  };
  for (const Case& c : {Case{int64_t{4} << 20, false},
                        Case{kLeastReleasedWhileRunningBytes - 8, false},
                        Case{kLeastReleasedWhileRunningBytes, true},
                        Case{int64_t{1} << 30, true}}) {
    // Only the counts are read: the far end need not exist.
    ctx->dataCapacity = ctx->dataUsed + static_cast<int32_t>(c.freeBytes / 8);
    releasedRanges.clear();
    ReleaseFreeDataPagesWhileRunning(ctx);
    EXPECT_EQ(releasedRanges.size(), c.released ? 1u : 0u) << c.freeBytes;
  }
  ctx->dataCapacity = capacity;
  SetEngineServices(ctx, nullptr);
}

}  // namespace
}  // namespace qel::test
