// Quaternion indexing, indexed assignment, concatenation and reshaping.
#include "lib/numeric/quaternion_shape.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/entered_code.h"
#include "engine/interp/errors.h"
#include "engine/interp/subsref_subsasgn.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/rearrange.h"
#include "lib/core/reductions.h"
#include "lib/core/reshape_concat.h"
#include "lib/core/transpose_magic.h"
#include "lib/numeric/quaternion_array.h"

namespace qel {
namespace {

// Every step works on copies above the arguments: on failure the copies are
// dropped and the arguments stay as they were, so that an instruction run
// again after the host grew the memory finds them unchanged.
int Abandon(EngineContext* ctx, int32_t base, int rc) {
  DropValues(ctx, 0, ValuesAbove(ctx, base));
  return rc == kWrongTypeRetry ? kWrongType : rc;
}

// The core function of a plane-wise selector on the top nin values.
int RunCoreOnPlane(EngineContext* ctx, char selector, int32_t nin) {
  switch (selector) {
    case '9': return RotateArray90(ctx, 0, nin, 1);
    case 'F': return FlipAlongDimension(ctx, 0, nin, 1);
    case 'f': return FlipAlongDimension(ctx, 1, nin, 1);
    case 'g': return FlipAlongDimension(ctx, 2, nin, 1);
    case 'p': return PermuteDimensions(ctx, 0);
    case 'P': return PermuteDimensions(ctx, 1);
    case 'R': return ReplicateArray(ctx, 0, nin, 1);
    case 'T':
    case 't': return TransposeArray(ctx);
    case 'U': return AccumulateAlongDim(ctx, 0, nin);
    case 'd': return ComputeDifferences(ctx, 0, nin, 1);
    case 'm': return ComputeStatisticAlongDim(ctx, 'm', nin);
    case 'u': return ComputeStatisticAlongDim(ctx, 's', nin);
    case 'r': return ReshapeArray(ctx, nin);
    case 's': return ReshapeArray(ctx, kSqueezeSelector);
    case '(': return ApplySubsrefStruct(ctx);
    default: return kIllegal;
  }
}

bool IsPlaneWiseSelector(char s) {
  return std::strchr("9FfgpPRTtUdmurs(", s) != nullptr && s != '\0';
}

// Applies the core function of `selector` to each plane of the quaternion
// array below the top `others` values, with copies of those values as its
// further arguments, and replaces all of them by the quaternion of the four
// results.
int ApplyPlaneWise(EngineContext* ctx, char selector, int32_t others) {
  const int32_t nargin = others + 1;
  const int32_t base = ctx->descTop;
  if (int rc = CopyValuesToTop(ctx, others, 1); rc != kOk) return rc;
  if (int rc = PushQuaternionPlanes(ctx); rc != kOk) return Abandon(ctx, base, rc);
  for (int32_t p = 0; p < kQuaternionPlanes; ++p) {
    // Plane p lies below the three other planes' places (planes after it,
    // results before it).
    int rc = CopyValuesToTop(ctx, kQuaternionPlanes - 1, 1);
    if (rc == kOk) rc = CopyValuesToTop(ctx, kQuaternionPlanes + p + 1, others);
    if (rc == kOk) rc = RunCoreOnPlane(ctx, selector, nargin);
    if (rc != kOk) return Abandon(ctx, base, rc);
  }
  if (int rc = ConstructQuaternion(ctx, kQuaternionPlanes); rc != kOk) {
    return Abandon(ctx, base, rc);
  }
  DropValues(ctx, 1, kQuaternionPlanes + nargin);
  return kOk;
}

// The text of field `name` of the structure at `depth` into buffer (at most
// capacity - 1 bytes, NUL-terminated): 0, kWrongType when it is no text
// that fits (or no field), or the growth code of a copy that found no room
// (the caller gives it up, for the call to run again once the block grew).
int ReadStructText(EngineContext* ctx, int32_t depth, const char* name, char* buffer,
                   int32_t capacity) {
  buffer[0] = '\0';
  if (int rc = PushStructFieldByName(ctx, depth, name, static_cast<int32_t>(std::strlen(name)));
      rc != kOk) {
    return IsGrowthCode(rc) ? rc : kWrongType;
  }
  char* text = nullptr;
  int32_t length = 0;
  const bool ok = GetStringArg(ctx, 0, &text, &length) == kOk && length < capacity;
  if (ok) {
    std::memcpy(buffer, text, static_cast<size_t>(length));
    buffer[length] = '\0';
  }
  DropValues(ctx, 0, 1);
  return ok ? kOk : kWrongType;
}

enum class IndexKind { kParentheses, kField, kOther };

// The "type" of the subs structure at `depth` into *kind; 1 or 3 when the
// field cannot be read for lack of room.
int ReadIndexKind(EngineContext* ctx, int32_t depth, IndexKind* kind) {
  char type[4];
  *kind = IndexKind::kOther;
  const int rc = ReadStructText(ctx, depth, "type", type, sizeof type);
  if (IsGrowthCode(rc)) return rc;
  if (rc != kOk) return kOk;
  if (std::strcmp(type, "()") == 0) *kind = IndexKind::kParentheses;
  if (std::strcmp(type, ".") == 0) *kind = IndexKind::kField;
  return kOk;
}

// Plane of a field name: 0 w, 1 x, 2 y, 3 z, 4 v; -1 for any other.
int32_t FieldPlane(const char* name) {
  if (name[0] == '\0' || name[1] != '\0') return -1;
  switch (name[0]) {
    case 'w': return 0;
    case 'x': return 1;
    case 'y': return 2;
    case 'z': return 3;
    case 'v': return 4;
    default: return -1;
  }
}

// The plane the field of the structure at `depth` names (FieldPlane, -1
// for none), or the growth code of ReadStructText.
int ReadFieldPlane(EngineContext* ctx, int32_t depth, char* name, int32_t capacity,
                   int32_t* plane) {
  const int rc = ReadStructText(ctx, depth, "subs", name, capacity);
  if (IsGrowthCode(rc)) return rc;
  *plane = rc == kOk ? FieldPlane(name) : -1;
  return kOk;
}

// Field names longer than this are no component's, and are not shown.
inline constexpr int32_t kFieldNameBytes = 32;

// 39, naming the field in the message.
int UndefinedField(EngineContext* ctx, const char* name) {
  SetErrorContextName(ctx, name, static_cast<int32_t>(std::strlen(name)));
  return kUndefField;
}

}  // namespace

int QuaternionPlaneWise(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  const char s = static_cast<char>(selector);
  if (nargin < 1 || !IsPlaneWiseSelector(s) || s == '(') return kIllegal;
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, nargin - 1, &q); rc != kOk) return rc;
  if (int rc = ApplyPlaneWise(ctx, s, nargin - 1); rc != kOk) return rc;
  if (s == 'T') {
    (void)GetQuaternionArg(ctx, 0, &q);
    for (int32_t p = 1; p < kQuaternionPlanes; ++p) {
      for (int64_t i = 0; i < q.numel; ++i) q.plane[p][i] = -q.plane[p][i];
    }
  }
  return kOk;
}

int QuaternionConcatenate(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  const bool cat = selector == 'c';
  if (!cat && selector != 'h' && selector != 'v') return kIllegal;
  const int32_t n = cat ? nargin - 1 : nargin;
  if (n < 1) return kIllegal;
  const int32_t base = ctx->descTop;
  // Every operand split into its planes, in argument order.
  for (int32_t j = 0; j < n; ++j) {
    int rc = CopyValuesToTop(ctx, (n - 1 - j) + kQuaternionPlanes * j, 1);
    if (rc == kOk) rc = PushQuaternionPlanes(ctx);
    if (rc != kOk) return Abandon(ctx, base, rc);
  }
  const int32_t split = kQuaternionPlanes * n;
  for (int32_t p = 0; p < kQuaternionPlanes; ++p) {
    int32_t gathered = 0;
    if (cat) {
      if (int rc = CopyValuesToTop(ctx, nargin - 1 + split + p, 1); rc != kOk) {
        return Abandon(ctx, base, rc);
      }
      gathered = 1;
    }
    for (int32_t j = 0; j < n; ++j, ++gathered) {
      const int32_t depth = (split - 1 - (kQuaternionPlanes * j + p)) + p + gathered;
      if (int rc = CopyValuesToTop(ctx, depth, 1); rc != kOk) return Abandon(ctx, base, rc);
    }
    const int rc = ConcatenateValues(ctx, gathered, cat ? -1 : (selector == 'h' ? 2 : 1));
    if (rc != kOk) return Abandon(ctx, base, rc);
  }
  if (int rc = ConstructQuaternion(ctx, kQuaternionPlanes); rc != kOk) {
    return Abandon(ctx, base, rc);
  }
  DropValues(ctx, 1, split + nargin);
  return kOk;
}

namespace {

// One level of indexing, with q below its subs structure on top: both are
// replaced by the part.
int SubsrefLevel(EngineContext* ctx) {
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, 1, &q); rc != kOk) return rc;
  IndexKind kind = IndexKind::kOther;
  if (int rc = ReadIndexKind(ctx, 0, &kind); rc != kOk) return rc;
  if (kind == IndexKind::kParentheses) return ApplyPlaneWise(ctx, '(', 1);
  if (kind != IndexKind::kField) return kWrongVarType;
  char name[kFieldNameBytes];
  int32_t plane = -1;
  if (int rc = ReadFieldPlane(ctx, 0, name, sizeof name, &plane); rc != kOk) return rc;
  if (plane < 0) return UndefinedField(ctx, name);
  if (plane == 4) {
    if (int rc = CopyValuesToTop(ctx, 1, 1); rc != kOk) return rc;
    if (int rc = PushVectorPart(ctx); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
  } else {
    double* out = nullptr;
    if (int rc = PushNdDoubleArray(ctx, q.ndims, q.dims, &out, nullptr); rc != kOk) return rc;
    (void)GetQuaternionArg(ctx, 2, &q);
    if (out != nullptr && q.numel > 0) {
      std::memcpy(out, q.plane[plane], sizeof(double) * static_cast<size_t>(q.numel));
    }
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

// The levels of the subs structure (or structure array) at `depth`.
int32_t IndexLevels(EngineContext* ctx, int32_t depth) {
  int32_t count = 0;
  return GetArgDims(ctx, depth, nullptr, nullptr, &count) == kOk ? count : 0;
}

}  // namespace

int QuaternionSubsref(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 2) return kIllegal;
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, 1, &q); rc != kOk) return rc;
  const int32_t levels = IndexLevels(ctx, 0);
  if (levels <= 1) return SubsrefLevel(ctx);
  // A chain such as q(2).w: each level in turn on the part the one before
  // gave, a quaternion part by these rules, any other by the engine's.
  const int32_t base = ctx->descTop;
  if (int rc = CopyValuesToTop(ctx, 1, 1); rc != kOk) return rc;
  for (int32_t level = 1; level <= levels; ++level) {
    if (int rc = PushListElement(ctx, 1, level); rc != kOk) return Abandon(ctx, base, rc);
    QuaternionView part{};
    const int rc = GetQuaternionArg(ctx, 1, &part) == kOk ? SubsrefLevel(ctx)
                                                           : ApplySubsrefStruct(ctx);
    if (rc != kOk) return Abandon(ctx, base, rc);
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

namespace {

// Room the assignment snippet's frame and code take, checked before the
// arguments are given up: a frame header, slots for its values, the code.
inline constexpr int32_t kSnippetDescriptorWords =
    kFrameHeaderWords + 4 * kQuaternionAssignSnippetValues + 16;
inline constexpr int32_t kSnippetDataCells = 32;

// q(S) = v: both split into planes, then the snippet assigns plane by plane.
int AssignIndexed(EngineContext* ctx) {
  const int32_t base = ctx->descTop;
  // Copies [S, w, x, y, z, vw, vx, vy, vz] above the arguments [q, S, v].
  int rc = CopyValuesToTop(ctx, 1, 1);
  if (rc == kOk) rc = CopyValuesToTop(ctx, 3, 1);
  if (rc == kOk) rc = PushQuaternionPlanes(ctx);
  if (rc == kOk) rc = CopyValuesToTop(ctx, 5, 1);
  if (rc == kOk) rc = PushQuaternionPlanes(ctx);
  if (rc == kOk) rc = RoomAhead(ctx, kSnippetDataCells, kSnippetDescriptorWords);
  if (rc != kOk) return Abandon(ctx, base, rc);
  DropValues(ctx, kQuaternionAssignSnippetValues, 3);
  return EnterBytecodeSnippet(ctx, kQuaternionAssignSnippet,
                              static_cast<int32_t>(std::size(kQuaternionAssignSnippet)),
                              kQuaternionAssignSnippetValues, 1, 0, 0, true);
}

// q.w = v (x, y, z alike): v a double array, one element for all or q's
// shape; q changed in place is the result.
int AssignField(EngineContext* ctx) {
  char name[kFieldNameBytes];
  int32_t plane = -1;
  if (int rc = ReadFieldPlane(ctx, 1, name, sizeof name, &plane); rc != kOk) return rc;
  if (plane < 0 || plane > 3) return UndefinedField(ctx, name);
  QuaternionView v{};
  if (GetQuaternionOrDoubleArg(ctx, 0, &v) != kOk || v.isQuaternion) return kWrongType;
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, 2, &q); rc != kOk) return rc;
  if (v.numel == 1) {
    std::fill(q.plane[plane], q.plane[plane] + q.numel, v.plane[0][0]);
  } else {
    if (v.ndims != q.ndims || !std::equal(q.dims, q.dims + q.ndims, v.dims)) return kIncompSize;
    if (q.numel > 0) {
      std::memcpy(q.plane[plane], v.plane[0], sizeof(double) * static_cast<size_t>(q.numel));
    }
  }
  DropValues(ctx, 0, 2);
  return kOk;
}

// q(k).w = v, the chain "()" then "." of S: the part q(k) is read, its
// component assigned, and the part put back through q(k) = part. Any other
// chain gives 35.
int AssignElementField(EngineContext* ctx) {
  const int32_t base = ctx->descTop;
  // [q, S, v] -> [q, S, v, q, S(1)]
  int rc = CopyValuesToTop(ctx, 2, 1);
  if (rc == kOk) rc = PushListElement(ctx, 2, 1);
  IndexKind kind = IndexKind::kOther;
  if (rc == kOk) rc = ReadIndexKind(ctx, 0, &kind);
  if (rc == kOk && kind != IndexKind::kParentheses) rc = kWrongVarType;
  if (rc == kOk) rc = SubsrefLevel(ctx);
  // [q, S, v, part] -> [q, S, v, part, S(2), v] -> [q, S, v, part]
  if (rc == kOk) rc = PushListElement(ctx, 2, 2);
  if (rc == kOk) rc = ReadIndexKind(ctx, 0, &kind);
  if (rc == kOk && kind != IndexKind::kField) rc = kWrongVarType;
  if (rc == kOk) rc = CopyValuesToTop(ctx, 2, 1);
  if (rc == kOk) rc = AssignField(ctx);
  // [q, S, v, part] -> [q, S, v, part, S(1)] -> [q, S(1), part]
  if (rc == kOk) rc = PushListElement(ctx, 2, 1);
  if (rc != kOk) return Abandon(ctx, base, rc);
  RollValues(ctx, 2, 1);
  DropValues(ctx, 2, 2);
  return AssignIndexed(ctx);
}

}  // namespace

int QuaternionSubsasgn(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 3) return kIllegal;
  QuaternionView q{};
  if (int rc = GetQuaternionArg(ctx, 2, &q); rc != kOk) return rc;
  const int32_t levels = IndexLevels(ctx, 1);
  if (levels == 2) return AssignElementField(ctx);
  if (levels > 2) return kWrongVarType;
  IndexKind kind = IndexKind::kOther;
  if (int rc = ReadIndexKind(ctx, 1, &kind); rc != kOk) return rc;
  if (kind == IndexKind::kParentheses) return AssignIndexed(ctx);
  if (kind == IndexKind::kField) return AssignField(ctx);
  return kWrongVarType;
}

}  // namespace qel
