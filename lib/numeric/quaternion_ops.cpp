// The algebra of quaternion arrays.
#include "lib/numeric/quaternion_ops.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>

#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// Applies quaternion algebra to arrays on the engine's value stack. Small kernels compute one
// element, while the built-ins fetch operands, run a kernel over the elements and leave the result
// in the arguments' place. Arithmetic with two operands reuses one of them: PrepareBinary picks
// it, Combine overwrites it and FinishBinary drops the other. Built-ins that need new storage push
// it, fetch their operand views again at the shifted depths, fill it and only then drop the
// arguments. Depth 0 is the top of the stack, so the last argument has depth 0.
constexpr double kInf = std::numeric_limits<double>::infinity();

// e^x with +Inf kept as +Inf (every other value, NaN included, goes to exp).
double ExpKeepingInf(double x) { return x == kInf ? x : std::exp(x); }

// The squares are summed in long double. Where that type has a wider exponent range than double, a
// component of 1e200 does not overflow to infinity when squared.
double VectorNorm(const Quaternion& q) {
  using Wide = long double;
  return static_cast<double>(std::sqrt(Wide{q.x} * q.x + Wide{q.y} * q.y + Wide{q.z} * q.z));
}

Quaternion Scaled(const Quaternion& q, double s) { return {q.w * s, q.x * s, q.y * s, q.z * s}; }
Quaternion VectorScaled(double w, const Quaternion& v, double s) {
  return {w, v.x * s, v.y * s, v.z * s};
}
Quaternion Negated(const Quaternion& q) { return {-q.w, -q.x, -q.y, -q.z}; }
Quaternion Sum(const Quaternion& a, const Quaternion& b) {
  return {a.w + b.w, a.x + b.x, a.y + b.y, a.z + b.z};
}
// The conjugate over the squared norm: {0, 2, 0, 0} has n = 4 and gives {0, -0.5, 0, 0}. A double
// operand takes the plain reciprocal, so 0 gives Inf there, while a zero quaternion gives NaN in
// all four parts.
Quaternion Inverse(const Quaternion& q, bool isDouble) {
  if (isDouble) return {1.0 / q.w, 0.0, 0.0, 0.0};
  const double n = QuaternionSquaredNorm(q);
  return {q.w / n, -q.x / n, -q.y / n, -q.z / n};
}

// Where the result of a binary built-in goes: into the first quaternion
// operand that has the result's size, the other operand being dropped.
struct BinaryPlan {
  // Elements in the result; a one-element operand is stretched to the other's count, which may be
  // 0.
  int64_t count;
  bool intoA;
};

int PrepareBinary(EngineContext* ctx, QuaternionView* a, QuaternionView* b, BinaryPlan* plan) {
  if (int rc = GetQuaternionOperands(ctx, a, b); rc != kOk) return rc;
  plan->count = a->numel == 1 ? b->numel : a->numel;
  // When this is false, Combine writes to b without a further test, so it relies on b then being a
  // quaternion array of count elements.
  plan->intoA = a->isQuaternion && a->numel == plan->count;
  return kOk;
}

// Both elements are read before the slot is written, which makes working in place possible. The
// stretched operand is not the destination unless count is 1, so its single element survives the
// whole loop.
template <typename Op>
void Combine(const QuaternionView& a, const QuaternionView& b, const BinaryPlan& plan, Op op) {
  const QuaternionView& out = plan.intoA ? a : b;
  for (int64_t i = 0; i < plan.count; ++i) {
    SetQuaternionAt(out, i, op(QuaternionAt(a, i), QuaternionAt(b, i)));
  }
}

// a lies at depth 1 and b at depth 0; dropping the operand that was not written leaves the result
// on top.
void FinishBinary(EngineContext* ctx, const BinaryPlan& plan) {
  DropValues(ctx, plan.intoA ? 0 : 1, 1);
}

// a + sign·b, a double operand adding to w only.
int AddOperands(EngineContext* ctx, int32_t nargin, double sign) {
  if (nargin != 2) return kIllegal;
  QuaternionView a{};
  QuaternionView b{};
  BinaryPlan plan{};
  if (int rc = PrepareBinary(ctx, &a, &b, &plan); rc != kOk) return rc;
  const bool bDouble = !b.isQuaternion;
  const bool aDouble = !a.isQuaternion;
  Combine(a, b, plan, [&](const Quaternion& x, const Quaternion& y) {
    const Quaternion t = sign < 0 ? Negated(y) : y;
    // The vector part is copied rather than summed with zeros, which would turn a -0.0 into +0.0.
    if (bDouble) return Quaternion{x.w + t.w, x.x, x.y, x.z};
    // The vector part comes from t, so it carries the sign of a subtraction: 2 - {1, 3, 0, 0}
    // gives {1, -3, -0, -0}.
    if (aDouble) return Quaternion{x.w + t.w, t.x, t.y, t.z};
    return Sum(x, t);
  });
  FinishBinary(ctx, plan);
  return kOk;
}

}  // namespace

// The order of the factors matters: with a = i and b = j the z part is +1, with the two swapped it
// is -1. Callers must keep a on the left.
Quaternion QuaternionProduct(const Quaternion& a, const Quaternion& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
          a.y * b.z + a.x * b.w + a.w * b.x - a.z * b.y,
          a.z * b.x + a.y * b.w + a.w * b.y - a.x * b.z,
          a.x * b.y + a.z * b.w + a.w * b.z - a.y * b.x};
}

// Computes e^w·(cos v + (vector part / v)·sin v), where v is the length of the vector part. {0,
// pi, 0, 0} gives -1 up to rounding.
Quaternion QuaternionExp(const Quaternion& q) {
  const double e = ExpKeepingInf(q.w);
  const double v = VectorNorm(q);
  // A real quaternion has no direction, and the division by v below would be 0/0.
  if (v == 0.0) return {e, 0.0, 0.0, 0.0};
  return VectorScaled(e * std::cos(v), q, e * std::sin(v) / v);
}

Quaternion QuaternionLog(const Quaternion& q) {
  const double r = std::sqrt(QuaternionSquaredNorm(q));
  const double v = VectorNorm(q);
  // A negative real has an angle of pi but no axis of its own, so x is chosen: log(-1) is {0, pi,
  // 0, 0}, which QuaternionExp takes back to -1. Zero gives -Inf in w.
  if (v == 0.0) return {std::log(r), q.w < 0 ? std::numbers::pi : 0.0, 0.0, 0.0};
  return VectorScaled(std::log(r), q, std::atan2(v, q.w) / v);
}

Quaternion QuaternionSqrt(const Quaternion& q) {
  const double v = VectorNorm(q);
  if (v == 0.0) {
    // The root of a negative real is placed on the x axis, as in QuaternionLog: -4 gives {0, 2, 0,
    // 0}.
    if (q.w < 0) return {0.0, std::sqrt(-q.w), 0.0, 0.0};
    return {std::sqrt(q.w), 0.0, 0.0, 0.0};
  }
  const double r = std::sqrt(QuaternionSquaredNorm(q));
  // With w negative, r + w would cancel digits, so the vector length s is found first from r - w
  // and the real part follows from it. For {-3, 4, 0, 0}, r = 5, s = 2 and the result is {1, 2, 0,
  // 0}.
  if (q.w < 0) {
    const double s = std::sqrt((r - q.w) / 2);
    return VectorScaled(v / (2 * s), q, s / v);
  }
  // Here r + w adds two non-negative numbers, so the real part is the accurate one to start from:
  // {3, 4, 0, 0} gives w = 2 and then x = 1.
  const double w = std::sqrt((r + q.w) / 2);
  return VectorScaled(w, q, (v / (2 * w)) / v);
}

// Computes sin w·cosh v plus cos w·sinh v along the unit vector part, with both hyperbolic
// functions built from e^v and e^-v.
Quaternion QuaternionSin(const Quaternion& q) {
  const double v = VectorNorm(q);
  if (v == 0.0) return {std::sin(q.w), 0.0, 0.0, 0.0};
  const double ep = ExpKeepingInf(v);
  const double em = ExpKeepingInf(-v);
  return VectorScaled(std::sin(q.w) * (em + ep) / 2, q, std::cos(q.w) * (ep - em) / (2 * v));
}

Quaternion QuaternionCos(const Quaternion& q) {
  const double v = VectorNorm(q);
  if (v == 0.0) return {std::cos(q.w), 0.0, 0.0, 0.0};
  const double ep = ExpKeepingInf(v);
  const double em = ExpKeepingInf(-v);
  // The difference is em - ep, the reverse of the one in QuaternionSin, and supplies the minus
  // sign of -sin w·sinh v.
  return VectorScaled(std::cos(q.w) * (em + ep) / 2, q, std::sin(q.w) * (em - ep) / (2 * v));
}

// This is the product yaw·pitch·roll of three single-axis quaternions written out, hence the half
// angles. A yaw of pi/2 alone gives about {0.7071, 0, 0, 0.7071}.
Quaternion RpyToQuaternionKernel(double roll, double pitch, double yaw) {
  const double cr = std::cos(roll / 2);
  const double sr = std::sin(roll / 2);
  const double cp = std::cos(pitch / 2);
  const double sp = std::sin(pitch / 2);
  const double cy = std::cos(yaw / 2);
  const double sy = std::sin(yaw / 2);
  return {sy * sp * sr + cy * cp * cr, cy * cp * sr - sy * sp * cr, sy * cp * sr + cy * sp * cr,
          sy * cp * cr - cy * sp * sr};
}

void QuaternionToRpyKernel(const Quaternion& q, double* rpy) {
  // Zeroing first serves both later exits: a tiny quaternion returns no rotation, and the gimbal
  // lock branch leaves roll at 0.
  rpy[0] = rpy[1] = rpy[2] = 0.0;
  const double n = QuaternionSquaredNorm(q);
  if (n < kQuaternionEps) return;
  const double r = std::sqrt(n);
  const double w = q.w / r;
  const double x = q.x / r;
  const double y = q.y / r;
  const double z = q.z / r;
  // s is minus the sine of the pitch, so a pitch of pi/6 gives s = -0.5.
  const double s = 2 * (x * z - w * y);
  // Near |s| = 1 both arguments of each atan2 below approach zero and the angles lose meaning. The
  // limit also keeps asin within its domain when rounding pushes s past 1.
  if (std::fabs(s) <= 0.9999999) {
    rpy[0] = std::atan2(2 * (w * x + y * z), w * w - x * x - y * y + z * z);
    rpy[1] = std::asin(-s);
    rpy[2] = std::atan2(2 * (w * z + x * y), w * w + x * x - y * y - z * z);
    return;
  }
  // Gimbal lock: the roll is folded into the yaw.
  rpy[1] = s < 0 ? std::numbers::pi / 2 : -std::numbers::pi / 2;
  // Only one combination of the angles can be recovered here: yaw - roll at pitch +pi/2, yaw +
  // roll at -pi/2. Roll 0.2 and yaw 0.5 at +pi/2 come back as roll 0 and yaw 0.3.
  rpy[2] = std::atan2(-2 * (x * y - w * z), -s * 2 * (w * y + x * z));
}

void QuaternionToMatrixKernel(const Quaternion& q, double* m) {
  const double n = QuaternionSquaredNorm(q);
  if (n < kQuaternionEps) {
    // Indices 0, 4 and 8 are the diagonal, which makes this the identity matrix.
    for (int k = 0; k < 9; ++k) m[k] = k % 4 == 0 ? 1.0 : 0.0;
    return;
  }
  const double r = std::sqrt(n);
  const double w = q.w / r;
  const double x = q.x / r;
  const double y = q.y / r;
  const double z = q.z / r;
  m[0] = w * w + x * x - y * y - z * z;
  m[1] = 2 * (x * y - w * z);
  m[2] = 2 * (x * z + w * y);
  m[3] = 2 * (x * y + w * z);
  m[4] = w * w - x * x + y * y - z * z;
  m[5] = 2 * (y * z - w * x);
  m[6] = 2 * (x * z - w * y);
  m[7] = 2 * (y * z + w * x);
  m[8] = w * w - x * x - y * y + z * z;
}

int QuaternionPlus(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  return AddOperands(ctx, nargin, 1.0);
}

int QuaternionMinus(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  return AddOperands(ctx, nargin, -1.0);
}

int QuaternionUnaryMinus(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 1) return kIllegal;
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, 0, &q); rc != kOk) return rc;
  for (int32_t p = 0; p < kQuaternionPlanes; ++p) {
    for (int64_t i = 0; i < q.numel; ++i) q.plane[p][i] = -q.plane[p][i];
  }
  return kOk;
}

// The argument itself stays on the stack as the result; the call only checks that it is a
// quaternion.
int QuaternionUnaryPlus(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 1) return kIllegal;
  QuaternionView q{};
  return GetQuaternionArg(ctx, 0, &q);
}

int QuaternionMultiply(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin != 2) return kIllegal;
  const char s = static_cast<char>(selector);
  if (s != 'T' && s != 't' && s != 'R' && s != 'r' && s != 'L' && s != 'l') return kIllegal;
  QuaternionView a{};
  QuaternionView b{};
  BinaryPlan plan{};
  if (int rc = PrepareBinary(ctx, &a, &b, &plan); rc != kOk) return rc;
  // The matrix forms need a scalar operand where the algebra needs one.
  if ((s == 'T' && a.numel != 1 && b.numel != 1) || (s == 'R' && b.numel > 1) ||
      (s == 'L' && a.numel > 1)) {
    return kIncompSize;
  }
  // Division becomes multiplication by an inverse on the side of the divisor: a/b is a·inv(b) and
  // a\b is inv(a)·b. The two differ because the product does not commute.
  const bool invertA = s == 'l' || s == 'L';
  const bool invertB = s == 'r' || s == 'R';
  const bool aDouble = !a.isQuaternion;
  const bool bDouble = !b.isQuaternion;
  Combine(a, b, plan, [&](Quaternion x, Quaternion y) {
    if (invertA) x = Inverse(x, aDouble);
    if (invertB) y = Inverse(y, bDouble);
    // A double only scales, using its w after any inversion, so q/2 multiplies by 0.5. A full
    // product would also multiply by its zero vector part and turn infinite components into NaN.
    if (aDouble) return Scaled(y, x.w);
    if (bDouble) return Scaled(x, y.w);
    return QuaternionProduct(x, y);
  });
  FinishBinary(ctx, plan);
  return kOk;
}

int QuaternionPower(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin != 2) return kIllegal;
  if (selector != 'm' && selector != 'p') return kIllegal;
  QuaternionView a{};
  QuaternionView b{};
  BinaryPlan plan{};
  if (int rc = PrepareBinary(ctx, &a, &b, &plan); rc != kOk) return rc;
  if (selector == 'm' && (a.numel != 1 || b.numel != 1)) return kIncompSize;
  const bool exponentDouble = !b.isQuaternion;
  // Base a, exponent b, whatever operand receives the result.
  Combine(a, b, plan, [&](const Quaternion& base, const Quaternion& exponent) {
    // The power is exp(b·log a), with a quaternion exponent multiplied on the left. For i squared,
    // the log {0, pi/2, 0, 0} doubles to {0, pi, 0, 0}, whose exp is -1 up to rounding.
    const Quaternion l = QuaternionLog(base);
    const Quaternion p = exponentDouble ? Scaled(l, exponent.w) : QuaternionProduct(exponent, l);
    return QuaternionExp(p);
  });
  FinishBinary(ctx, plan);
  return kOk;
}

int QuaternionCompare(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin != 2) return kIllegal;
  if (selector != 'e' && selector != 'n') return kIllegal;
  QuaternionView a{};
  QuaternionView b{};
  BinaryPlan plan{};
  if (int rc = PrepareBinary(ctx, &a, &b, &plan); rc != kOk) return rc;
  const QuaternionView& shape = a.numel != 1 ? a : b;
  uint8_t* out = nullptr;
  // The push moves a to depth 2 and b to depth 1, so both views are fetched again before any
  // element is read.
  if (int rc = PushLogicalArray(ctx, shape.ndims, shape.dims, &out); rc != kOk) return rc;
  (void)GetQuaternionOrDoubleArg(ctx, 2, &a);
  (void)GetQuaternionOrDoubleArg(ctx, 1, &b);
  const uint8_t negate = selector == 'n' ? 1 : 0;
  for (int64_t i = 0; i < plan.count; ++i) {
    const Quaternion x = QuaternionAt(a, i);
    const Quaternion y = QuaternionAt(b, i);
    // A NaN in any part makes the elements unequal, so 'e' gives 0 and 'n' gives 1 even for a
    // value compared with itself.
    const bool equal = x.w == y.w && x.x == y.x && x.y == y.y && x.z == y.z;
    out[i] = static_cast<uint8_t>((equal ? 1 : 0) ^ negate);
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

int QuaternionNorm(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin != 1) return kIllegal;
  if (selector != 'a' && selector != 'n' && selector != 'r') return kIllegal;
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, 0, &q); rc != kOk) return rc;
  double* out = nullptr;
  if (int rc = PushNdDoubleArray(ctx, q.ndims, q.dims, &out, nullptr); rc != kOk) return rc;
  (void)GetQuaternionArg(ctx, 1, &q);
  if (out != nullptr) {
    for (int64_t i = 0; i < q.numel; ++i) {
      const Quaternion e = QuaternionAt(q, i);
      const double n = QuaternionSquaredNorm(e);
      // For {1, 2, 2, 4} the selectors give 5 for 'a', 25 for 'n' and 1 for 'r'.
      out[i] = selector == 'a' ? std::sqrt(n) : selector == 'n' ? n : e.w;
    }
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

int QuaternionElementFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin != 1) return kIllegal;
  // The function is chosen before the argument is fetched, so an unknown selector leaves the stack
  // untouched. Letter case matters: 'c' is the conjugate and 'C' the cosine.
  Quaternion (*fn)(const Quaternion&) = nullptr;
  switch (selector) {
    case 'c': fn = [](const Quaternion& q) { return Quaternion{q.w, -q.x, -q.y, -q.z}; }; break;
    case 'C': fn = QuaternionCos; break;
    case 'e': fn = QuaternionExp; break;
    case 'l': fn = QuaternionLog; break;
    case 'i': fn = [](const Quaternion& q) { return Quaternion{0.0, q.x, q.y, q.z}; }; break;
    case 'v': fn = [](const Quaternion& q) { return Inverse(q, false); }; break;
    case 's':
      // A zero quaternion gives NaN in each part, from 0 times Inf.
      fn = [](const Quaternion& q) { return Scaled(q, 1.0 / std::sqrt(QuaternionSquaredNorm(q))); };
      break;
    case 'S': fn = QuaternionSin; break;
    case 'q': fn = QuaternionSqrt; break;
    default: return kIllegal;
  }
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, 0, &q); rc != kOk) return rc;
  for (int64_t i = 0; i < q.numel; ++i) SetQuaternionAt(q, i, fn(QuaternionAt(q, i)));
  return kOk;
}

int RpyToQuaternion(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 3) return kIllegal;
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  int32_t count = 0;
  double* angles[3] = {};
  int32_t arrays[3] = {};
  // Run twice, because the pointers of the first read predate the allocation of the result. The
  // first pass also yields the common shape that the allocation needs.
  auto read = [&] {
    return GetElementwiseOperands(ctx, 3, &ndims, dims, &count, angles, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, arrays);
  };
  if (int rc = read(); rc != kOk) return rc == kWrongType ? kWrongTypeRetry : rc;
  QuaternionView q{};
  if (int rc = NewQuaternionArray(ctx, ndims, dims, &q); rc != kOk) return rc;
  RollValues(ctx, 4, 3);  // the angles back on top of the result
  if (int rc = read(); rc != kOk) return rc;
  (void)GetQuaternionArg(ctx, 3, &q);
  // Operand 0 is the deepest argument (roll).
  for (int64_t i = 0; i < q.numel; ++i) {
    // An angle not flagged as an array has a single element, which is used for each i; a scalar
    // roll thus combines with a whole array of yaws.
    const double roll = angles[0][arrays[0] != 0 ? i : 0];
    const double pitch = angles[1][arrays[1] != 0 ? i : 0];
    const double yaw = angles[2][arrays[2] != 0 ? i : 0];
    SetQuaternionAt(q, i, RpyToQuaternionKernel(roll, pitch, yaw));
  }
  DropValues(ctx, 0, 3);
  return kOk;
}

int QuaternionToRpy(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (nargin != 1) return kIllegal;
  const int32_t outputs = nargout < 1 ? 1 : nargout;
  if (outputs > 3) return kIllegal;
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, 0, &q); rc != kOk) return rc;
  // Yaw first, so that roll ends on top.
  for (int32_t k = outputs - 1; k >= 0; --k) {
    double* out = nullptr;
    if (int rc = PushNdDoubleArray(ctx, q.ndims, q.dims, &out, nullptr); rc != kOk) {
      // The pushes that succeeded are undone, so the argument is on top again: failing at k = 0
      // with three outputs drops two arrays.
      DropValues(ctx, 0, outputs - 1 - k);
      return rc;
    }
    (void)GetQuaternionArg(ctx, outputs - k, &q);
  }
  double* planes[3] = {};
  // Output k now lies at depth k, matching the order in rpy. The pointers are collected only after
  // the last push.
  for (int32_t k = 0; k < outputs; ++k) {
    int32_t n = 0;
    (void)GetDoubleArray(ctx, k, nullptr, nullptr, &n, &planes[k], nullptr);
  }
  for (int64_t i = 0; i < q.numel; ++i) {
    double rpy[3];
    QuaternionToRpyKernel(QuaternionAt(q, i), rpy);
    for (int32_t k = 0; k < outputs; ++k) planes[k][i] = rpy[k];
  }
  DropValues(ctx, outputs, 1);
  return kOk;
}

int QuaternionToMatrix(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 1) return kIllegal;
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, 0, &q); rc != kOk) return rc;
  if (q.numel != 1) return kBadSize;
  double* m = nullptr;
  if (int rc = PushNewMatrix(ctx, 3, 3, &m, nullptr); rc != kOk) return rc;
  (void)GetQuaternionArg(ctx, 1, &q);
  QuaternionToMatrixKernel(QuaternionAt(q, 0), m);
  DropValues(ctx, 1, 1);
  return kOk;
}

namespace {

// A zero quaternion has no direction and becomes NaN, which then carries through SlerpElement.
Quaternion Normalised(const Quaternion& q) {
  return Scaled(q, 1.0 / std::sqrt(QuaternionSquaredNorm(q)));
}

// Below this squared norm the part of q2 orthogonal to q1 is rounding noise
// (the two unit quaternions are opposite to within 1.5e-8) and gives no
// direction to interpolate along.
inline constexpr double kOppositeSquaredNorm = kQuaternionEps;

// Both inputs must have unit norm, since c is used as the cosine of the angle between them.
Quaternion SlerpElement(const Quaternion& q1, const Quaternion& q2, double t) {
  const double c = q1.w * q2.w + q1.x * q2.x + q1.y * q2.y + q1.z * q2.z;
  // For nearly equal ends the orthogonal part is too short to divide by accurately, so a straight
  // blend stands in. At c = 0.9995 its midpoint still has norm of about 0.99987.
  if (c > 0.9995) return Sum(Scaled(q2, t), Scaled(q1, 1 - t));
  // Rounding can take c just below -1, where acos would return NaN; the angle is then taken as pi.
  const double theta = c < -1 ? t * std::numbers::pi : t * std::acos(c);
  // Removing q1's share of q2 leaves a direction at right angles to q1, so the last line walks
  // along a circle: t = 0 gives q1 and t = 1 gives q2.
  Quaternion u = Sum(q2, Scaled(q1, -c));
  if (QuaternionSquaredNorm(u) < kOppositeSquaredNorm) {
    // Opposite ends: u holds only rounding noise, and an axis away from q1
    // takes its place.
    if (q1.x == 0.0 && q1.y == 0.0 && q1.z == 0.0) {
      u = Quaternion{0.0, 1.0, 0.0, 0.0};
    } else {
      // The real axis less its projection on q1 is orthogonal to q1, and is not zero because q1
      // has a vector part here.
      u = Sum(Quaternion{1.0, 0.0, 0.0, 0.0}, Scaled(q1, -q1.w));
    }
  }
  u = Scaled(u, 1.0 / std::sqrt(QuaternionSquaredNorm(u)));
  return Sum(Scaled(u, std::sin(theta)), Scaled(q1, std::cos(theta)));
}

// Passes the argument at depth `depth` of three through quaternion() with
// one argument, keeping the order of the three.
int MakeQuaternionOperand(EngineContext* ctx, int32_t depth) {
  const int32_t n = depth + 1;
  RollValues(ctx, n, 1);
  int rc = ConstructQuaternion(ctx, 1);
  if (rc == kOk) {
    QuaternionView probe{};
    rc = GetQuaternionArg(ctx, 0, &probe);
    if (rc != kOk) rc = kWrongTypeRetry;
  }
  // Runs on failure too, so the three arguments are back in order whatever the outcome. Rolling n
  // values by 1 and then by n - 1 is a full turn.
  RollValues(ctx, n, n - 1);
  return rc;
}

}  // namespace

int QuaternionSlerp(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 3) return kIllegal;
  if (int rc = MakeQuaternionOperand(ctx, 2); rc != kOk) return rc;
  if (int rc = MakeQuaternionOperand(ctx, 1); rc != kOk) return rc;
  QuaternionView q1{};
  QuaternionView q2{};
  QuaternionView t{};
  (void)GetQuaternionArg(ctx, 2, &q1);
  (void)GetQuaternionArg(ctx, 1, &q2);
  if (int rc = GetQuaternionOrDoubleArg(ctx, 0, &t); rc != kOk || t.isQuaternion) return kWrongType;
  // The result takes the shape of t unless t has one element, then that of q1, then that of q2.
  // The loop below requires each other operand to have one element or exactly this shape.
  const QuaternionView* shape = &t;
  if (t.numel == 1) {
    if (q1.numel != 1) {
      shape = &q1;
    } else if (q2.numel != 1) {
      shape = &q2;
    }
  }
  for (const QuaternionView* v : {&q1, &q2, &t}) {
    if (v->numel == 1 || v == shape) continue;
    if (v->ndims != shape->ndims) return kIncompSize;
    for (int32_t k = 0; k < v->ndims; ++k) {
      if (v->dims[k] != shape->dims[k]) return kIncompSize;
    }
  }
  QuaternionView out{};
  if (int rc = NewQuaternionArray(ctx, shape->ndims, shape->dims, &out); rc != kOk) return rc;
  (void)GetQuaternionArg(ctx, 3, &q1);
  (void)GetQuaternionArg(ctx, 2, &q2);
  (void)GetQuaternionOrDoubleArg(ctx, 1, &t);
  for (int64_t i = 0; i < out.numel; ++i) {
    // t is read straight from its plane, so its single-element case is handled here by index.
    const double ti = t.plane[0][t.numel == 1 ? 0 : i];
    SetQuaternionAt(
        out, i, SlerpElement(Normalised(QuaternionAt(q1, i)), Normalised(QuaternionAt(q2, i)), ti));
  }
  // The result is on top; the three arguments beneath it go.
  DropValues(ctx, 1, 3);
  return kOk;
}

}  // namespace qel
