// The quaternion library: the stored block layout and record order that
// saved images hold, the element kernels against independent rotation
// formulas, the source dump inside its buffer, and whole operations run
// again after the host grew the memory.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/console_session.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/value_stack.h"
#include "lib/numeric/quaternion_library.h"

namespace qel {
namespace {

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

// The class id of the quaternion arrays in a session.
int32_t QuaternionClassId(EngineContext* ctx) {
  int32_t index = 0;
  const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, "quaternion", nullptr, 0, &index);
  if (r == nullptr) return 0;
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    if (index < ctx->libraryList[t].count) return LibraryClassId(t, r->classKey);
    index -= ctx->libraryList[t].count;
  }
  return 0;
}

class QuaternionSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.status(), 0);
    ctx_ = session_.ctx();
    ctx_->currentLibraryClassId = QuaternionClassId(ctx_);
    ASSERT_GE(ctx_->currentLibraryClassId, kClassFirstLibrary);
  }
  std::string output_;
  ConsoleSession session_{size_t{16} << 20, Collect, Collect, &output_};
  EngineContext* ctx_ = nullptr;
};

int32_t I32At(const uint8_t* block, int32_t offset) {
  int32_t v = 0;
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}

TEST_F(QuaternionSessionTest, BlockLayoutIsPinned) {
  struct Case {
    std::vector<int32_t> request;
    std::vector<int32_t> stored;
    int32_t headerBytes;
  };
  const Case cases[] = {
      {{2, 3, 1, 1}, {2, 3}, 24},        // trailing 1s dropped, 4 bytes of padding
      {{1, 1, 1}, {1, 1}, 24},           // a 1x1x1 request is 1x1
      {{2, 2, 2}, {2, 2, 2}, 24},        // no padding
      {{2, 1, 3, 2}, {2, 1, 3, 2}, 32},  // padding again
      {{}, {1, 1}, 24},                  // no dimensions: 1x1
  };
  for (const Case& c : cases) {
    QuaternionView q{};
    ASSERT_EQ(NewQuaternionArray(ctx_, static_cast<int32_t>(c.request.size()),
                                 c.request.empty() ? nullptr : c.request.data(), &q),
              kOk);
    int32_t numel = 1;
    for (int32_t d : c.stored) numel *= d;
    int32_t classId = 0;
    int32_t bytes = 0;
    uint8_t* block = nullptr;
    ASSERT_EQ(GetByteBlockArg(ctx_, 0, &classId, &bytes, &block), kOk);
    EXPECT_EQ(classId, ctx_->currentLibraryClassId);
    EXPECT_EQ(bytes, c.headerBytes + 32 * numel);
    EXPECT_EQ(I32At(block, 0), static_cast<int32_t>(c.stored.size()));
    EXPECT_EQ(I32At(block, 4), numel);
    EXPECT_EQ(I32At(block, 8), c.headerBytes / 8);
    for (size_t k = 0; k < c.stored.size(); ++k) {
      EXPECT_EQ(I32At(block, 12 + 4 * static_cast<int32_t>(k)), c.stored[k]);
    }
    for (int32_t at = 12 + 4 * static_cast<int32_t>(c.stored.size()); at < c.headerBytes; ++at) {
      EXPECT_EQ(block[at], 0) << at;
    }
    // The planes follow the header, w first.
    for (int32_t p = 0; p < kQuaternionPlanes; ++p) {
      EXPECT_EQ(reinterpret_cast<uint8_t*>(q.plane[p]), block + c.headerBytes + 8 * p * numel);
    }
    DropValues(ctx_, 0, 1);
  }
}

TEST_F(QuaternionSessionTest, BlocksWhoseHeaderDoesNotFitTheirSizeAreRefused) {
  QuaternionView q{};
  const int32_t dims[] = {2, 3};
  ASSERT_EQ(NewQuaternionArray(ctx_, 2, dims, &q), kOk);
  uint8_t* block = nullptr;
  ASSERT_EQ(GetByteBlockArg(ctx_, 0, nullptr, nullptr, &block), kOk);
  const int32_t bad[][2] = {{0, 1}, {0, 17}, {4, 7}, {8, 5}, {12, 4}};  // {offset, value}
  for (const auto& b : bad) {
    std::array<uint8_t, 4> saved{};
    std::memcpy(saved.data(), block + b[0], 4);
    std::memcpy(block + b[0], &b[1], 4);
    EXPECT_EQ(GetQuaternionArg(ctx_, 0, &q), kWrongType) << b[0];
    std::memcpy(block + b[0], saved.data(), 4);
  }
  EXPECT_EQ(GetQuaternionArg(ctx_, 0, &q), kOk);
  DropValues(ctx_, 0, 1);
}

TEST(QuaternionLibraryTest, SectionRecordsAreInTheirOrder) {
  const auto& r = kQuaternionLibraryRecords;
  ASSERT_EQ(std::size(r), kQuaternionSectionRecordCount + 1);
  EXPECT_STREQ(r[0].name, "!quaternion");
  EXPECT_EQ(r[0].function, nullptr);
  EXPECT_STREQ(r[1].name, "quaternion");
  EXPECT_STREQ(r[std::size(r) - 1].name, "+dump");
  // The rest in alphabetical order, q2str standing where char would sort.
  for (size_t k = 3; k + 1 < std::size(r); ++k) {
    const char* before = std::strcmp(r[k - 1].name, "q2str") == 0 ? "char" : r[k - 1].name;
    const char* name = std::strcmp(r[k].name, "q2str") == 0 ? "char" : r[k].name;
    EXPECT_LT(std::strcmp(before, name), 0) << name;
  }
  for (size_t k = 1; k < std::size(r); ++k) {
    const bool plain = std::strcmp(r[k].name, "quaternion") == 0 ||
                       std::strcmp(r[k].name, "isquaternion") == 0 ||
                       std::strcmp(r[k].name, "rpy2q") == 0;
    EXPECT_EQ(r[k].classKey, plain ? -1 : 1) << r[k].name;
    EXPECT_NE(r[k].function, nullptr) << r[k].name;
  }
  struct Pin {
    size_t index;
    const char* name;
    uintptr_t selector;
  };
  const Pin pins[] = {{2, "abs", 'a'},     {5, "q2str", 's'}, {11, "disp", 'd'},
                      {31, "mtimes", 'T'}, {38, "q2mat", 0},  {49, "rpy2q", 0},
                      {55, "subsasgn", 0}, {61, "uplus", 0},  {62, "vertcat", 'v'}};
  for (const Pin& p : pins) {
    EXPECT_STREQ(r[p.index].name, p.name);
    EXPECT_EQ(r[p.index].selector, p.selector) << p.name;
  }
}

// Rotation of v by q as q·(0, v)·conj(q).
std::array<double, 3> RotateByProduct(const Quaternion& q, const std::array<double, 3>& v) {
  const double n = QuaternionSquaredNorm(q);
  const Quaternion u{q.w / std::sqrt(n), q.x / std::sqrt(n), q.y / std::sqrt(n),
                     q.z / std::sqrt(n)};
  const Quaternion r = QuaternionProduct(QuaternionProduct(u, Quaternion{0, v[0], v[1], v[2]}),
                                         Quaternion{u.w, -u.x, -u.y, -u.z});
  return {r.x, r.y, r.z};
}

using Matrix3 = std::array<double, 9>;
Matrix3 Multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 c{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    }
  }
  return c;
}

TEST(QuaternionKernelTest, RotationMatricesAgreeWithProductsAndElementaryRotations) {
  std::mt19937 random(47);
  std::uniform_real_distribution<double> angle(-1.5, 1.5);
  std::uniform_real_distribution<double> component(-2.0, 2.0);
  for (int trial = 0; trial < 200; ++trial) {
    const Quaternion q{component(random), component(random), component(random), component(random)};
    Matrix3 m{};
    QuaternionToMatrixKernel(q, m.data());
    const std::array<double, 3> v{component(random), component(random), component(random)};
    const std::array<double, 3> rotated = RotateByProduct(q, v);
    for (int i = 0; i < 3; ++i) {
      const double mv = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
      EXPECT_NEAR(mv, rotated[i], 1e-13);
    }

    const double roll = angle(random);
    const double pitch = angle(random);
    const double yaw = angle(random);
    const Matrix3 rx{
        1, 0, 0, 0, std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll)};
    const Matrix3 ry{std::cos(pitch),  0, std::sin(pitch), 0, 1, 0,
                     -std::sin(pitch), 0, std::cos(pitch)};
    const Matrix3 rz{std::cos(yaw), -std::sin(yaw), 0, std::sin(yaw), std::cos(yaw), 0, 0, 0, 1};
    const Matrix3 expected = Multiply(rz, Multiply(ry, rx));
    QuaternionToMatrixKernel(RpyToQuaternionKernel(roll, pitch, yaw), m.data());
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(m[k], expected[k], 1e-14);

    double rpy[3];
    QuaternionToRpyKernel(Quaternion{3 * q.w, 3 * q.x, 3 * q.y, 3 * q.z}, rpy);
    QuaternionToMatrixKernel(RpyToQuaternionKernel(rpy[0], rpy[1], rpy[2]), m.data());
    Matrix3 direct{};
    QuaternionToMatrixKernel(q, direct.data());
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(m[k], direct[k], 1e-12);
  }
}

TEST(QuaternionKernelTest, ElementaryFunctionsInvertEachOther) {
  const Quaternion cases[] = {{1, 2, 3, 4}, {-0.5, 0.1, 0, -0.2}, {0, 0, 0, 1}, {3, 0, 0, 0},
                              {-2, 0, 0, 0}, {0.2, -1e-3, 2e-3, 0}};
  for (const Quaternion& q : cases) {
    const Quaternion e = QuaternionExp(QuaternionLog(q));
    const Quaternion s = QuaternionSqrt(q);
    const Quaternion ss = QuaternionProduct(s, s);
    const double scale = std::sqrt(QuaternionSquaredNorm(q));
    for (const Quaternion& r : {e, ss}) {
      EXPECT_NEAR(r.w, q.w, 1e-14 * scale);
      EXPECT_NEAR(r.x, q.x, 1e-14 * scale);
      EXPECT_NEAR(r.y, q.y, 1e-14 * scale);
      EXPECT_NEAR(r.z, q.z, 1e-14 * scale);
    }
  }
  // e^(+Inf) stays +Inf rather than going through the vector part's NaNs.
  const Quaternion inf = QuaternionExp(Quaternion{INFINITY, 0, 0, 0});
  EXPECT_EQ(inf.w, INFINITY);
  EXPECT_EQ(inf.x, 0.0);
}

// Regression: the plane of a dump was given (capacity - length) / 2 units
// from an offset past the length, which reached up to two bytes beyond the
// buffer.
TEST_F(QuaternionSessionTest, DumpStaysInsideItsBuffer) {
  const int32_t dims[] = {2, 2};
  std::string full;
  for (int32_t capacity = 0; capacity <= 700; ++capacity) {
    QuaternionView q{};
    ASSERT_EQ(NewQuaternionArray(ctx_, 2, dims, &q), kOk);
    for (int32_t p = 0; p < kQuaternionPlanes; ++p) {
      for (int32_t i = 0; i < 4; ++i) q.plane[p][i] = std::sqrt(2.0 + p + 10 * i);
    }
    std::array<uint16_t, 400> units{};
    auto* bytes = reinterpret_cast<char*>(units.data());
    std::memset(bytes, 0x5A, sizeof units);
    int32_t written = -1;
    const int32_t top = ctx_->descTop;
    const int rc = QuaternionDumpHook(ctx_, bytes, capacity, &written, 0);
    for (size_t at = static_cast<size_t>(capacity); at < sizeof units; ++at) {
      ASSERT_EQ(bytes[at], 0x5A) << "capacity " << capacity << " byte " << at;
    }
    if (rc == kOk) {
      EXPECT_EQ(ctx_->descTop, top - kDescriptorWords);
      EXPECT_LE(written, capacity);
      const std::string text(bytes, static_cast<size_t>(written));
      if (full.empty()) full = text;
      EXPECT_EQ(text, full);
    } else {
      EXPECT_EQ(rc, kDataOverflow);
      DropValues(ctx_, 0, 1);
    }
  }
  EXPECT_EQ(full.rfind("reshape(quaternion([", 0), 0u) << full;
  EXPECT_NE(full.find("]),[2,2])"), std::string::npos) << full;
}

// Every built-in that works in several steps leaves its arguments as they
// were when a step runs out of room, so that the instruction run again
// after the host grew the block computes the same result as with room.
TEST(QuaternionGrowthTest, OperationsRunAgainAfterGrowthGiveTheSameResults) {
  const std::string script =
      "q = quaternion(reshape(1:600, 20, 30), reshape(601:1200, 20, 30), -ones(20, 30), "
      "zeros(20, 30));\n"
      "r = [q q; q q]; r(41, 61) = quaternion(1, 2, 3, 4); r = r';\n"
      "s = sum(r(:)); c = cat(3, q, q); t = q .* q - q; m = reshape(t, 30, 20);\n"
      "q.z = 5; u = qslerp(q, -q, 0.25); p = rpy2q(q.w, q.x, 1);\n"
      "disp(q2str(s)), disp(size(r)), disp(size(c)), disp(q2str(m(7, 3))), disp(q2str(q(2, 3)))\n"
      "disp(abs(sum(abs(u(:))) - 600) < 1e-9), disp(q2str(p(1)))\n"
      "v = q(2, 3).w; q(4, 5).x = -7; disp(v), disp(q(4, 5).x), disp(q(4, 6).x)\n";
  std::string expected;
  {
    ConsoleSession roomy(size_t{64} << 20, Collect, Collect, &expected);
    ASSERT_EQ(roomy.status(), 0);
    ASSERT_EQ(roomy.Run(script.data(), script.size()), 0) << expected;
    EXPECT_EQ(roomy.growthCount(), 0);
  }
  std::string output;
  ConsoleSession tight(kMinEngineBlockSize, Collect, Collect, &output, true,
                       ConsoleMemory{.maxBytes = kMaxEngineBlockSize, .moveOnGrowth = true});
  ASSERT_EQ(tight.status(), 0);
  ASSERT_EQ(tight.Run(script.data(), script.size()), 0) << output;
  EXPECT_GT(tight.growthCount(), 5);
  EXPECT_EQ(output, expected);
}

// A report had "Q =" for q = quaternion() run as a one-line script, now
// and then, under valgrind every time. The bytes written were "q =" each
// time (checked under memcheck, a sanitizer build and the moving block):
// the capital was the report's own, not the program's. The display is
// pinned byte for byte, from a roomy block and from one that moves.
TEST(QuaternionDisplayTest, NamedDisplayShowsTheNameInItsOwnCase) {
  const std::string script = "q = quaternion()";
  for (const bool moving : {false, true}) {
    std::string output;
    ConsoleSession session(moving ? kMinEngineBlockSize : size_t{16} << 20, Collect, Collect,
                           &output, true,
                           ConsoleMemory{.maxBytes = kMaxEngineBlockSize, .moveOnGrowth = moving});
    ASSERT_EQ(session.status(), 0);
    ASSERT_EQ(session.RunScript(script), 0) << output;
    EXPECT_EQ(output, "q =\n0\n") << moving;
  }
}

}  // namespace
}  // namespace qel
