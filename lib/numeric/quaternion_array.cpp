// Quaternion arrays: block layout, shared operand helpers and the array-level
// built-ins.
#include "lib/numeric/quaternion_array.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "text/descriptors.h"
#include "text/display/dump_source.h"

namespace qel {
namespace {

// Creates, reads and queries quaternion arrays that live as typed blocks on the engine's value
// stack. NewQuaternionArray pushes a block and writes its header; ReadQuaternionBlock turns a
// block into a QuaternionView whose plane pointers lead straight into the stack. Since a push can
// invalidate those pointers, code that copies planes pushes the result first, reads the argument
// again at its new depth, copies, and then drops the argument from under the result. DropValues
// takes the number of top values to keep, then the number to drop below them. A failure returns
// before that final drop, so the arguments stay on the stack.
int32_t ReadI32(const uint8_t* at) {
  int32_t v = 0;
  std::memcpy(&v, at, sizeof v);
  return v;
}
void WriteI32(uint8_t* at, int32_t v) { std::memcpy(at, &v, sizeof v); }

// Describes a block of `bytes` bytes; false when its header is not that of
// a quaternion array of this size.
bool ReadQuaternionBlock(uint8_t* block, int32_t bytes, QuaternionView* q) {
  // The smallest header, that of two dimensions, is 24 bytes; anything shorter must be refused
  // before the fixed offsets are read.
  if (bytes < 8 * QuaternionHeaderCells(2)) return false;
  const int32_t ndims = ReadI32(block + kQuaternionNdimsOffset);
  const int32_t numel = ReadI32(block + kQuaternionNumelOffset);
  const int32_t headerCells = ReadI32(block + kQuaternionHeaderCellsOffset);
  // The limit on ndims has to hold before the loop below, which writes one entry of q->dims per
  // stored dimension.
  if (ndims < 2 || ndims > kMaxDims || headerCells != QuaternionHeaderCells(ndims) || numel < 0) {
    return false;
  }
  // The sum is taken in 64 bits because 32 * numel can exceed int32_t. A 2x3 array needs 24 + 32 *
  // 6 = 216 bytes; a block longer than needed is accepted.
  if (int64_t{8} * headerCells + int64_t{32} * numel > bytes) return false;
  int64_t product = 1;
  for (int32_t k = 0; k < ndims; ++k) {
    const int32_t d = ReadI32(block + kQuaternionDimsOffset + 4 * k);
    if (d < 0) return false;
    // The view is written while the header is still being checked, so after a false return its
    // dims may be partly filled and must not be used.
    q->dims[k] = d;
    product = std::min<int64_t>(product * d, INT64_C(1) << 40);
  }
  if (product != numel) return false;
  q->ndims = ndims;
  q->numel = numel;
  auto* planes = reinterpret_cast<double*>(block + 8 * headerCells);
  // The planes lie end to end after the header, so plane p starts p * numel doubles in. For six
  // elements w starts at 0, x at 6, y at 12 and z at 18.
  for (int32_t p = 0; p < kQuaternionPlanes; ++p) q->plane[p] = planes + int64_t{p} * numel;
  q->isQuaternion = true;
  return true;
}

// Equal element counts are not enough: 2x3 and 3x2 differ. The dimension counts are compared
// first, so the loop reads only entries that both views have filled.
bool SameShape(const QuaternionView& a, const QuaternionView& b) {
  if (a.ndims != b.ndims) return false;
  for (int32_t k = 0; k < a.ndims; ++k) {
    if (a.dims[k] != b.dims[k]) return false;
  }
  return true;
}

// Replaces the double array on top by a quaternion array of its real part.
int ReplaceTopDoubleByQuaternion(EngineContext* ctx) {
  QuaternionView d{};
  if (int rc = GetQuaternionOrDoubleArg(ctx, 0, &d); rc != kOk) return rc;
  QuaternionView q{};
  if (int rc = NewQuaternionArray(ctx, d.ndims, d.dims, &q); rc != kOk) return rc;
  // The push moved the double array to depth 1 and may have changed its address, so d is read
  // again before its plane is copied.
  if (int rc = GetQuaternionOrDoubleArg(ctx, 1, &d); rc != kOk) return rc;
  if (q.numel > 0) {
    std::memcpy(q.plane[0], d.plane[0], sizeof(double) * static_cast<size_t>(q.numel));
    // A new block has only its header initialised, so the x, y and z planes must be cleared here
    // or they would hold leftover stack bytes.
    for (int32_t p = 1; p < kQuaternionPlanes; ++p) {
      std::fill(q.plane[p], q.plane[p] + q.numel, 0.0);
    }
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

// The double operand at depth 0 or 1 of two becomes a quaternion array in
// its place; on failure the two values keep their order.
int ConvertOperand(EngineContext* ctx, int32_t depth) {
  // ReplaceTopDoubleByQuaternion works only on the top value, so the lower operand is swapped up
  // first. The second swap runs before rc is returned, whether or not the conversion worked, which
  // restores the order of a and b.
  if (depth == 1) RollValues(ctx, 2, 1);
  const int rc = ReplaceTopDoubleByQuaternion(ctx);
  if (depth == 1) RollValues(ctx, 2, 1);
  return rc;
}

// Appends a NUL-terminated text; false when it does not fit.
bool AppendBytes(char* buffer, int32_t* position, const char* text, int32_t capacity) {
  const auto n = static_cast<int32_t>(std::strlen(text));
  // Comparing with the space left avoids adding to the position before the check. A text that fits
  // exactly is accepted, no terminating NUL is written, and a refusal leaves both buffer and
  // position unchanged.
  if (n > capacity - *position) return false;
  std::memcpy(buffer + *position, text, static_cast<size_t>(n));
  *position += n;
  return true;
}
// The value must not be negative. Digits are produced lowest first and copied out in reverse: 120
// is collected as 0, 2, 1 and written as "120". The loop body runs at least once, so zero gives
// "0".
bool AppendDecimal(char* buffer, int32_t* position, int64_t value, int32_t capacity) {
  char digits[24];
  int32_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  if (n > capacity - *position) return false;
  for (int32_t k = 0; k < n; ++k) buffer[*position + k] = digits[n - 1 - k];
  *position += n;
  return true;
}

// "2x3" for the dimensions.
bool AppendDims(char* buffer, int32_t* position, const QuaternionView& q, const char* separator,
                int32_t capacity) {
  for (int32_t k = 0; k < q.ndims; ++k) {
    if (k > 0 && !AppendBytes(buffer, position, separator, capacity)) return false;
    if (!AppendDecimal(buffer, position, q.dims[k], capacity)) return false;
  }
  return true;
}

// Zeros of either sign and NaN both count as not shown.
bool IsShownComponent(double v) { return v != 0.0 && !std::isnan(v); }

// The display text of a quaternion array (bounded by the number texts of
// four components and the dimension list).
inline constexpr int32_t kDisplayTextBytes = 400;

void FormatQuaternionText(const EngineContext* ctx, const QuaternionView& q, char* text,
                          int32_t* n) {
  if (q.numel == 0) {
    (void)AppendBytes(text, n, "empty quaternion array", kDisplayTextBytes);
    return;
  }
  if (q.numel > 1) {
    (void)AppendDims(text, n, q, "x", kDisplayTextBytes);
    (void)AppendBytes(text, n, " quaternion array", kDisplayTextBytes);
    return;
  }
  char style = 'K';
  int32_t precision = 4;
  GetDisplayFormat(ctx, &style, &precision, nullptr, nullptr, nullptr, nullptr);
  const Quaternion e = QuaternionAt(q, 0);
  const double parts[4] = {e.w, e.x, e.y, e.z};
  const char* units[4] = {"", "i", "j", "k"};
  // The real part is shown when it is a shown component itself or when no vector component is, so
  // the text is never empty. All zeros give the real part alone; w = 0 with y = 2 gives only the j
  // term.
  const bool vectorShown = IsShownComponent(e.x) || IsShownComponent(e.y) || IsShownComponent(e.z);
  bool first = true;
  for (int32_t k = 0; k < 4; ++k) {
    const bool shown = k == 0 ? IsShownComponent(e.w) || !vectorShown : IsShownComponent(parts[k]);
    if (!shown) continue;
    // Each term after the first asks for an explicit plus sign, which joins the terms into one
    // sum. The reduced capacity keeps room for the unit letter appended next.
    FormatDouble(text, n, parts[k], {.precision = precision, .style = style, .plusSign = !first},
                 kDisplayTextBytes - 2);
    (void)AppendBytes(text, n, units[k], kDisplayTextBytes);
    first = false;
  }
}

}  // namespace

// Each factor is widened before its multiplication, so the products are not rounded to double
// first. The terms are added from z to w; a floating-point sum depends on its order, so reordering
// them can change the last bit of the result.
double QuaternionSquaredNorm(const Quaternion& q) {
  using Wide = long double;
  const Wide sum = Wide{q.z} * q.z + Wide{q.y} * q.y + Wide{q.x} * q.x + Wide{q.w} * q.w;
  return static_cast<double>(sum);
}

int NewQuaternionArray(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                       QuaternionView* out) {
  int32_t shape[kMaxDims] = {1, 1};
  int32_t n = 2;
  if (dims != nullptr && ndims > 0) {
    // The limit applies to the list as passed, before trailing 1s are dropped, because shape has
    // room for kMaxDims entries only.
    if (ndims > kMaxDims) return kObjTooLarge;
    // A single dimension leaves shape[1] at its initial 1, so {5} becomes 5x1. Negative dimensions
    // count as 0 and give an empty array.
    n = std::max(ndims, 2);
    for (int32_t k = 0; k < ndims; ++k) shape[k] = std::max(dims[k], 0);
  }
  while (n > 2 && shape[n - 1] == 1) --n;
  int64_t numel = 1;
  for (int32_t k = 0; k < n; ++k) numel = std::min<int64_t>(numel * shape[k], INT64_C(1) << 40);
  const int32_t headerCells = QuaternionHeaderCells(n);
  const int64_t bytes = int64_t{8} * headerCells + int64_t{32} * numel;
  // The size is passed on as int32_t, so it has to be checked while it is still a 64-bit value.
  if (bytes > INT32_MAX - 7) return kObjTooLarge;
  uint8_t* block = nullptr;
  if (int rc = PushLibraryObject(ctx, static_cast<int32_t>(bytes), &block); rc != kOk) return rc;
  // Only the header is cleared, which also zeroes its padding: two dimensions use 20 of the 24
  // bytes. The four planes stay uninitialised, and the caller has to fill each of them.
  std::memset(block, 0, static_cast<size_t>(8 * headerCells));
  WriteI32(block + kQuaternionNdimsOffset, n);
  WriteI32(block + kQuaternionNumelOffset, static_cast<int32_t>(numel));
  WriteI32(block + kQuaternionHeaderCellsOffset, headerCells);
  for (int32_t k = 0; k < n; ++k) WriteI32(block + kQuaternionDimsOffset + 4 * k, shape[k]);
  (void)ReadQuaternionBlock(block, static_cast<int32_t>(bytes), out);
  return kOk;
}

// Every failure of the block lookup is reported as kWrongType, so callers can use this as a plain
// test for a quaternion array.
int GetQuaternionArg(EngineContext* ctx, int32_t depth, QuaternionView* q) {
  int32_t bytes = 0;
  uint8_t* block = nullptr;
  if (GetLibraryObjectArg(ctx, depth, &bytes, &block) != kOk) return kWrongType;
  return ReadQuaternionBlock(block, bytes, q) ? kOk : kWrongType;
}

int GetQuaternionOrDoubleArg(EngineContext* ctx, int32_t depth, QuaternionView* v) {
  // The quaternion reading is tried first. If it fails, the view is reset before the double
  // reading, since a refused block may have left dimensions behind and the x, y and z planes must
  // be null for a double.
  if (GetQuaternionArg(ctx, depth, v) == kOk) return kOk;
  *v = QuaternionView{};
  int32_t ndims = 0;
  double* re = nullptr;
  if (GetDoubleArray(ctx, depth, &ndims, v->dims, &v->numel, &re, nullptr) != kOk) {
    return kWrongType;
  }
  v->ndims = std::max(ndims, 2);
  v->plane[0] = re;
  v->isQuaternion = false;
  return kOk;
}

int GetQuaternionOperands(EngineContext* ctx, QuaternionView* a, QuaternionView* b) {
  if (GetQuaternionOrDoubleArg(ctx, 1, a) != kOk || GetQuaternionOrDoubleArg(ctx, 0, b) != kOk) {
    return kWrongTypeRetry;
  }
  if (!a->isQuaternion && !b->isQuaternion) return kWrongTypeRetry;
  // Here "array" means any element count other than 1, so an empty operand counts as one and must
  // match the shape of another array.
  const bool aArray = a->numel != 1;
  const bool bArray = b->numel != 1;
  // Two operands of equal shape need no conversion even if one is double, since the other is
  // already a quaternion array of the result's size.
  if (aArray && bArray) return SameShape(*a, *b) ? kOk : kIncompSize;
  // A double array paired with one element becomes a quaternion array.
  int32_t convert = -1;
  // At most one of these two cases applies, because two arrays have returned above. A 2x3 double
  // with a single quaternion is converted to a 2x3 quaternion array, while a single double beside
  // a quaternion array stays as it is and is read through QuaternionAt.
  if (aArray && !a->isQuaternion) convert = 1;
  if (bArray && !b->isQuaternion) convert = 0;
  if (convert >= 0) {
    if (int rc = ConvertOperand(ctx, convert); rc != kOk) return rc;
    // The conversion pushed and dropped values, so both views may hold stale plane addresses and
    // are read again.
    if (GetQuaternionOrDoubleArg(ctx, 1, a) != kOk || GetQuaternionOrDoubleArg(ctx, 0, b) != kOk) {
      return kWrongTypeRetry;
    }
  }
  return kOk;
}

int PushQuaternionPlanes(EngineContext* ctx) {
  QuaternionView v{};
  if (int rc = GetQuaternionOrDoubleArg(ctx, 0, &v); rc != kOk) return rc;
  // Each pass pushes one more plane on top, so the source sinks to depth p + 1 and is read again
  // there. If a push fails, the p planes already made are dropped and the source is on top again.
  for (int32_t p = 0; p < kQuaternionPlanes; ++p) {
    double* out = nullptr;
    if (int rc = PushNdDoubleArray(ctx, v.ndims, v.dims, &out, nullptr); rc != kOk) {
      DropValues(ctx, 0, p);
      return rc;
    }
    (void)GetQuaternionOrDoubleArg(ctx, p + 1, &v);
    if (out == nullptr || v.numel == 0) continue;
    // A double operand has only plane 0; its null x, y and z planes become arrays of zeros.
    if (v.plane[p] != nullptr) {
      std::memcpy(out, v.plane[p], sizeof(double) * static_cast<size_t>(v.numel));
    } else {
      std::fill(out, out + v.numel, 0.0);
    }
  }
  DropValues(ctx, kQuaternionPlanes, 1);
  return kOk;
}

namespace {

// Where a plane of a new quaternion comes from: zeros, or elements
// offset + stride * i of the real (or imaginary) plane of an argument.
struct PlaneSource {
  int32_t depth = -1;  // argument depth before the result is pushed; -1: zeros
  bool imaginary = false;
  int64_t offset = 0;
  int64_t stride = 1;
};

// A double argument with both of its planes. The pointers hold only until the stack changes, so
// ConstructQuaternion takes shapes from a first reading and data from a second one after its push.
// Where im is null, the plane taken from it is filled with zeros.
struct DoubleArg {
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  int32_t numel = 0;
  double* re = nullptr;
  double* im = nullptr;
};

int ReadDoubleArg(EngineContext* ctx, int32_t depth, DoubleArg* a) {
  if (GetDoubleArray(ctx, depth, &a->ndims, a->dims, &a->numel, &a->re, &a->im) != kOk) {
    return kWrongType;
  }
  // At least two dimensions are guaranteed from here on, so PlanVectorForm can use dims[0] and
  // dims[1] without asking for the count.
  if (a->ndims < 2) {
    a->dims[1] = a->ndims == 1 ? 1 : a->dims[1];
    a->ndims = 2;
  }
  return kOk;
}

bool SameDims(const DoubleArg& a, const DoubleArg& b) {
  if (a.ndims != b.ndims) return false;
  for (int32_t k = 0; k < a.ndims; ++k) {
    if (a.dims[k] != b.dims[k]) return false;
  }
  return true;
}

// Chooses the shape and the plane sources of quaternion(w, V).
int PlanVectorForm(const DoubleArg& w, const DoubleArg& v, PlaneSource* sources) {
  const int64_t n = w.numel;
  // w lies at depth 1 and V on top at depth 0; the depths in the sources are those before the
  // result is pushed.
  sources[0] = PlaneSource{1};
  if (v.ndims <= 2) {
    // In the two-dimensional form w must be a single value or a column, and V must hold three
    // numbers for each element of w.
    if (w.dims[1] > 1 || n * 3 != v.numel) return kIncompSize;
    if (w.dims[0] != v.dims[0] && w.dims[0] != 1) return kIncompSize;
    // Three columns: each row of V is one vector (V read as its transpose).
    const bool rows = v.dims[1] == 3;
    for (int32_t p = 1; p < kQuaternionPlanes; ++p) {
      // With three columns the components of one vector are neighbours in memory: for n = 2, x
      // reads elements 0 and 3, y reads 1 and 4, z reads 2 and 5. A 3x1 V with one w reads
      // elements 0, 1 and 2.
      sources[p] = rows ? PlaneSource{0, false, p - 1, 3} : PlaneSource{0, false, (p - 1) * n, 1};
    }
    return kOk;
  }
  // With more dimensions V must have the shape of w plus a last dimension of 3. For a 2x2 w, V is
  // 2x2x3 and the x, y and z pages start at elements 0, 4 and 8.
  if (v.ndims != w.ndims + 1) return kIncompSize;
  if (v.dims[v.ndims - 1] != 3) return kBadSize;
  for (int32_t k = 0; k < w.ndims; ++k) {
    if (v.dims[k] != w.dims[k]) return kIncompSize;
  }
  for (int32_t p = 1; p < kQuaternionPlanes; ++p) {
    sources[p] = PlaneSource{0, false, (p - 1) * n, 1};
  }
  return kOk;
}

}  // namespace

int ConstructQuaternion(EngineContext* ctx, int32_t nargin) {
  QuaternionView probe{};
  // A quaternion array passed alone is its own result and stays on the stack untouched.
  if (nargin == 1 && GetQuaternionArg(ctx, 0, &probe) == kOk) return kOk;
  if (nargin < 0 || nargin > 4) return kIllegal;
  if (int rc = CheckArgTypes(ctx, nargin, "[AAAA"); rc != kOk) return rc;

  // The shape comes from the deepest argument (none: 1x1).
  DoubleArg shape;
  shape.ndims = 2;
  shape.dims[0] = shape.dims[1] = 1;
  shape.numel = 1;
  PlaneSource sources[kQuaternionPlanes];
  if (nargin >= 1) {
    if (int rc = ReadDoubleArg(ctx, nargin - 1, &shape); rc != kOk) return rc;
  }
  if (nargin == 1) {
    // A single double argument gives its real part to w and its imaginary part to x; y and z keep
    // the default source, zeros.
    sources[0] = PlaneSource{0};
    sources[1] = PlaneSource{0, true};
  } else if (nargin == 2) {
    DoubleArg v;
    if (int rc = ReadDoubleArg(ctx, 0, &v); rc != kOk) return rc;
    if (int rc = PlanVectorForm(shape, v, sources); rc != kOk) return rc;
  } else if (nargin >= 3) {
    for (int32_t k = 0; k < nargin; ++k) {
      DoubleArg other;
      if (int rc = ReadDoubleArg(ctx, k, &other); rc != kOk) return rc;
      if (!SameDims(shape, other)) return kIncompSize;
    }
    // The last argument, at depth 0, is always z. Three arguments fill x, y, z from depths 2, 1, 0
    // and leave w zero; four fill w, x, y, z from depths 3 to 0. Only their real planes are used.
    for (int32_t p = kQuaternionPlanes - nargin; p < kQuaternionPlanes; ++p) {
      sources[p] = PlaneSource{kQuaternionPlanes - 1 - p};
    }
  }

  QuaternionView q{};
  if (int rc = NewQuaternionArray(ctx, shape.ndims, shape.dims, &q); rc != kOk) return rc;
  for (int32_t p = 0; p < kQuaternionPlanes; ++p) {
    double* out = q.plane[p];
    const PlaneSource& s = sources[p];
    DoubleArg a;
    const double* from = nullptr;
    // The pushed result moved each argument one deeper, hence the + 1, and the data pointers are
    // taken only now.
    if (s.depth >= 0 && ReadDoubleArg(ctx, s.depth + 1, &a) == kOk) {
      from = s.imaginary ? a.im : a.re;
    }
    if (from == nullptr) {
      std::fill(out, out + q.numel, 0.0);
      continue;
    }
    for (int64_t i = 0; i < q.numel; ++i) out[i] = from[s.offset + s.stride * i];
  }
  DropValues(ctx, 1, nargin);
  return kOk;
}

int QuaternionBuiltin(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  return ConstructQuaternion(ctx, nargin);
}

// Any failure to read a quaternion array gives false, so the built-in accepts values of any type.
int IsQuaternionBuiltin(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 1) return kIllegal;
  QuaternionView q{};
  const bool is = GetQuaternionArg(ctx, 0, &q) == kOk;
  if (int rc = PushLogicalScalar(ctx, is ? 1 : 0); rc != kOk) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

namespace {

// The components of q as a double array with `count` (3 or 4) components
// from plane `first` on: a column per scalar, a row per element of a column,
// else one page per component.
int PushComponents(EngineContext* ctx, int32_t first, int32_t count) {
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, 0, &q); rc != kOk) return rc;
  // The page form adds one dimension to those of q, so an array that already has kMaxDims is
  // refused.
  if (q.ndims > kMaxDims - 1) return kObjTooLarge;
  int32_t dims[kMaxDims] = {};
  int32_t ndims = 2;
  enum class Form { kColumn, kRows, kEmpty, kPages } form = Form::kPages;
  const int32_t r = q.dims[0];
  const int32_t c = q.dims[1];
  if (q.ndims == 2 && c <= 1) {
    // One row with at most one column gives a column of components: 1x1 becomes count x 1 and 1x0
    // becomes count x 0. A 5x1 array becomes 5 x count, and a 1x3 array takes the page form 1x3 x
    // count.
    if (r == 1) {
      form = Form::kColumn;
      dims[0] = count;
      dims[1] = c;
    } else if (r > 1 && c == 1) {
      form = Form::kRows;
      dims[0] = r;
      dims[1] = count;
    } else {
      // No elements: an empty array of the same shape (a column of zero
      // width has no rows of components to give).
      form = Form::kEmpty;
      dims[0] = r;
      dims[1] = c;
    }
  } else {
    ndims = q.ndims + 1;
    for (int32_t k = 0; k < q.ndims; ++k) dims[k] = q.dims[k];
    dims[q.ndims] = count;
  }
  double* out = nullptr;
  if (int rc = PushNdDoubleArray(ctx, ndims, dims, &out, nullptr); rc != kOk) return rc;
  (void)GetQuaternionArg(ctx, 1, &q);
  if (out != nullptr && form != Form::kEmpty) {
    for (int32_t k = 0; k < count; ++k) {
      const double* plane = q.plane[first + k];
      for (int64_t i = 0; i < q.numel; ++i) {
        // Rows keep the components of one element together: with count 4, component 3 of element 2
        // goes to 2 * 4 + 3 = 11. The other forms keep whole planes together: with six elements
        // the same value goes to 3 * 6 + 2 = 20.
        const int64_t at = form == Form::kRows ? i * count + k : int64_t{k} * q.numel + i;
        out[at] = plane[i];
      }
    }
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

}  // namespace

int QuaternionDouble(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 1) return kIllegal;
  return PushComponents(ctx, 0, 4);
}

int PushVectorPart(EngineContext* ctx) { return PushComponents(ctx, 1, 3); }

int QuaternionDisplay(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin != 1) return kIllegal;
  QuaternionView q{};
  if (GetQuaternionArg(ctx, 0, &q) != kOk) return kWrongTypeRetry;
  char text[kDisplayTextBytes];
  int32_t n = 0;
  FormatQuaternionText(ctx, q, text, &n);
  // disp writes the text and a newline and only then pops its argument, leaving no result. Any
  // other selector returns the text as a string.
  if (selector == 'd') {
    if (int rc = FdWrite(ctx, kStdoutFd, text, n); rc != kOk) return rc;
    if (int rc = FdWriteNewline(ctx, kStdoutFd); rc != kOk) return rc;
    DropValues(ctx, 0, 1);
    return kOk;
  }
  if (int rc = PushByteString(ctx, n, text); rc != kOk) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

int QuaternionShapeCount(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin != 1) return kIllegal;
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, 0, &q); rc != kOk) return rc;
  double value = 0;
  switch (selector) {
    case 'l':
      for (int32_t k = 0; k < q.ndims; ++k) value = std::max(value, static_cast<double>(q.dims[k]));
      break;
    case 'd': value = q.ndims; break;
    case 'e': value = q.numel; break;
    default: return kIllegal;
  }
  if (int rc = PushRealScalar(ctx, value); rc != kOk) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

int QuaternionIsEmpty(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 1) return kIllegal;
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, 0, &q); rc != kOk) return rc;
  if (int rc = PushLogicalScalar(ctx, q.numel == 0 ? 1 : 0); rc != kOk) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

int QuaternionSize(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (nargin < 1 || nargin > 2) return kIllegal;
  QuaternionView q{};
  // With two arguments the dimension number is on top, so the array is at depth nargin - 1.
  if (int rc = GetQuaternionArg(ctx, nargin - 1, &q); rc != kOk) return rc;
  if (nargin == 2) {
    if (nargout > 1) return kIllegal;
    int32_t d = 0;
    if (int rc = GetIntScalarArg(ctx, 0, false, &d); rc != kOk) return rc;
    if (d < 1) return kBadDim;
    const double value = d <= q.ndims ? q.dims[d - 1] : (q.dims[0] != 0 ? 1.0 : 0.0);
    if (int rc = PushRealScalar(ctx, value); rc != kOk) return rc;
    DropValues(ctx, 1, 2);
    return kOk;
  }
  if (nargout >= 2) {
    // Columns are pushed before rows, so the row count, the first output, ends on top. Dimensions
    // beyond the second are not reported: 2x3x4 gives 2 and 3.
    const int32_t dims[2] = {q.dims[0], q.dims[1]};
    if (int rc = PushRealScalar(ctx, dims[1]); rc != kOk) return rc;
    if (int rc = PushRealScalar(ctx, dims[0]); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
    DropValues(ctx, 2, 1);
    return kOk;
  }
  double* row = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, q.ndims, &row, nullptr); rc != kOk) return rc;
  // The dimensions were copied into the view when it was read, so unlike plane data they remain
  // usable after the push.
  for (int32_t k = 0; k < q.ndims; ++k) row[k] = q.dims[k];
  DropValues(ctx, 1, 1);
  return kOk;
}

int QuaternionIndexBound(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin != 3) return kIllegal;
  double value = 1;
  // The array is at depth 2, the subscript position k at depth 1 and the subscript count n on top.
  // For 'b' none of them is looked at and the bound is 1.
  if (selector == 'e') {
    int32_t n = 0;
    int32_t k = 0;
    if (int rc = GetIntScalarArg(ctx, 0, false, &n); rc != kOk) return rc;
    if (int rc = GetIntScalarArg(ctx, 1, false, &k); rc != kOk) return rc;
    QuaternionView q{};
    if (int rc = GetQuaternionArg(ctx, 2, &q); rc != kOk) return rc;
    // A single subscript runs over all elements, so end in q(end) is 6 for a 2x3 array; with two
    // subscripts it is 2 in the first position and 3 in the second.
    if (n == 1) {
      value = q.numel;
    } else if (k < 1) {
      return kBadDim;
    } else {
      value = k <= q.ndims ? q.dims[k - 1] : (q.numel > 0 ? 1.0 : 0.0);
    }
  } else if (selector != 'b') {
    return kIllegal;
  }
  if (int rc = PushRealScalar(ctx, value); rc != kOk) return rc;
  DropValues(ctx, 1, 3);
  return kOk;
}

int QuaternionDumpHook(EngineContext* ctx, char* buffer, int32_t capacity, int32_t* written,
                       uintptr_t) {
  *written = 0;
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, 0, &q); rc != kOk) return rc;
  int32_t pos = 0;
  // Anything but a single element is written as flat planes inside a reshape call that carries the
  // dimensions, as in reshape(quaternion(...),[2,3]).
  const bool shaped = q.numel != 1;
  if (!AppendBytes(buffer, &pos, shaped ? "reshape(quaternion(" : "quaternion(", capacity)) {
    return kDataOverflow;
  }
  for (int32_t p = 0; p < kQuaternionPlanes; ++p) {
    if (p > 0 && !AppendBytes(buffer, &pos, ",", capacity)) return kDataOverflow;
    // The plane is written as 16-bit units into the free part of the buffer
    // (from the next even offset past the text, within the capacity) and
    // narrowed onto the end of the text.
    const int32_t start = 2 * (pos / 2) + 2;
    // After the 11 characters of "quaternion(" the units start at offset 12. The offset is always
    // past the text, so narrowing from the front never overwrites a unit that is still to be read.
    if (start >= capacity) return kDataOverflow;
    auto* units = reinterpret_cast<uint16_t*>(buffer + start);
    int32_t unitCount = 0;
    const DumpTarget target{units, (capacity - start) / 2, &unitCount, -1};
    const DumpOptions options{nullptr, -1, true, kDumpPrecision};
    // Each plane is described as one row of numel values, or as an array with no rows when it is
    // empty.
    const DumpArray array{q.plane[p], nullptr, q.numel > 0 ? 1 : 0, q.numel, DumpClass::kDouble, 0,
                          false};
    if (int rc = DumpArrayAsSource(ctx, target, options, array); rc != kOk) return rc;
    // Each byte lands before the unit it comes from, which was read already.
    for (int32_t k = 0; k < unitCount; ++k) {
      uint16_t unit = 0;
      std::memcpy(&unit, buffer + start + 2 * k, sizeof unit);
      buffer[pos + k] = static_cast<char>(unit & 0xFF);
    }
    pos += unitCount;
  }
  if (!AppendBytes(buffer, &pos, ")", capacity)) return kDataOverflow;
  if (shaped) {
    if (!AppendBytes(buffer, &pos, ",[", capacity) || !AppendDims(buffer, &pos, q, ",", capacity) ||
        !AppendBytes(buffer, &pos, "])", capacity)) {
      return kDataOverflow;
    }
  }
  *written = pos;
  // The array is popped only once the whole text is in place. Earlier returns leave it on the
  // stack with *written still 0.
  DropValues(ctx, 0, 1);
  return kOk;
}

}  // namespace qel
