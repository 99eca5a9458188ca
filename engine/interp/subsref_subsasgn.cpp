// subsref and subsasgn with an index structure.
#include "engine/interp/subsref_subsasgn.h"

#include <cstring>

#include "engine/compiler/entered_code.h"
#include "engine/interp/indexed_read.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_services.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/subscripts.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

enum class IndexType { kParentheses, kBraces, kField };

// The kinds of value the built-in indexing serves.
bool IsIndexableValue(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (IsPlainMatrix(d->flags)) return true;
  if ((d->flags & kKindMask) == kKindTypedBlock) {
    return d->extra >= kClassNumeric && d->extra <= kClassLogical;
  }
  if ((d->flags & kKindMask) == kKindList) {
    return d->extra == kListPlain || d->extra == kListCell || d->extra == kListStruct;
  }
  return false;
}

// S.type of the structure at `depth`; S stays.
int ReadIndexType(EngineContext* ctx, int32_t depth, IndexType* type) {
  if (int rc = PushStructFieldByName(ctx, depth, "type", 4); rc != kOk) return rc;
  char* text = nullptr;
  int32_t length = 0;
  const int rc = GetStringArg(ctx, 0, &text, &length);
  bool known = false;
  if (rc == kOk) {
    known = true;
    if (length == 2 && std::memcmp(text, "()", 2) == 0) {
      *type = IndexType::kParentheses;
    } else if (length == 2 && std::memcmp(text, "{}", 2) == 0) {
      *type = IndexType::kBraces;
    } else if (length == 1 && text[0] == '.') {
      *type = IndexType::kField;
    } else {
      known = false;
    }
  }
  DropValues(ctx, 0, 1);
  if (rc != kOk) return rc;
  return known ? kOk : kUnknownOpt;
}

// Replaces the list or cell array of subscripts on top by its elements,
// the char subscripts ":" removed and noted in the colon mask; `count`
// receives the number of subscripts (colons included).
int ExpandSubscripts(EngineContext* ctx, int32_t* count, uint32_t* colonMask) {
  if (!IsListOrCellArg(ctx, 0)) return kWrongType;
  int32_t k = 0;
  if (int rc = ExpandTopList(ctx, &k); rc != kOk) return rc;
  if (k > kMaxDims) return kBadDim;
  uint32_t mask = 0;
  int32_t above = 0;  // subscripts with values after the one looked at
  for (int32_t i = k - 1; i >= 0; --i) {
    if (!IsCharArg(ctx, above)) {
      ++above;
      continue;
    }
    IndexedArray text;
    if (ViewIndexedArrayArg(ctx, above, &text) != kOk || text.count != 1 ||
        *reinterpret_cast<const uint16_t*>(text.re) != ':') {
      return kBadIndexType;
    }
    RollValues(ctx, above + 1, 1);
    DropValues(ctx, 0, 1);
    mask |= 1u << i;
  }
  *count = k;
  *colonMask = mask;
  return kOk;
}

int32_t FrameLibrary(const EngineContext* ctx) {
  return ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameLibrary] : 0;
}

}  // namespace

// subsref and subsasgn work on copies of their arguments, which stand
// below until the result is there: a request that finds no room leaves
// them as they came, for the call to run again once the block has grown.

int ApplySubsrefStruct(EngineContext* ctx) {
  if (!IsIndexableValue(ctx, 1)) return kWrongTypeRetry;
  IndexType type = IndexType::kParentheses;
  if (int rc = ReadIndexType(ctx, 0, &type); rc != kOk) return rc;
  // [value, S] -> [value, S, value', subs]
  if (int rc = CopyValuesToTop(ctx, 1, 1); rc != kOk) return rc;
  if (int rc = PushStructFieldByName(ctx, 1, "subs", 4); rc != kOk) return rc;
  int rc = kOk;
  if (type == IndexType::kField) {
    rc = ctx->services->fetchStructField(ctx);
  } else {
    int32_t count = 0;
    uint32_t mask = 0;
    rc = ExpandSubscripts(ctx, &count, &mask);
    if (rc == kOk) {
      rc = type == IndexType::kParentheses ? ApplyIndexToValue(ctx, count, mask, false, 0, 1)
                                           : AccessIndexedElement(ctx, false, count, mask, 0);
    }
  }
  return ReplaceArguments(ctx, 2, 1, rc);
}

int ApplySubsasgnStruct(EngineContext* ctx) {
  if (!IsIndexableValue(ctx, 2)) return kWrongTypeRetry;
  IndexType type = IndexType::kParentheses;
  if (int rc = ReadIndexType(ctx, 1, &type); rc != kOk) return rc;
  if (type == IndexType::kField) {
    // [value, S, rhs] -> [value, S, rhs, value', name, rhs']
    int rc = CopyValuesToTop(ctx, 2, 1);
    if (rc == kOk) rc = PushStructFieldByName(ctx, 2, "subs", 4);
    if (rc == kOk) rc = CopyValuesToTop(ctx, 2, 1);
    if (rc == kOk) rc = ctx->services->storeStructField(ctx);
    return ReplaceArguments(ctx, 3, 1, rc);
  }
  // [value, S, rhs] -> [value, S, rhs, rhs', subscripts, value']
  if (int rc = CopyValuesToTop(ctx, 0, 1); rc != kOk) return rc;
  if (int rc = PushStructFieldByName(ctx, 2, "subs", 4); rc != kOk) return rc;
  int32_t count = 0;
  uint32_t mask = 0;
  if (int rc = ExpandSubscripts(ctx, &count, &mask); rc != kOk) return rc;
  const int32_t m = CountNonColonSubscripts(count, mask);
  if (int rc = CopyValuesToTop(ctx, m + 3, 1); rc != kOk) return rc;
  // The assignment runs as code in a frame of its own, whose variable 0
  // holds the copy: the reference, the assignment and the result are then
  // those of any other variable. The frame takes the arguments too, and
  // leaves the result alone when it is left.
  const auto words16 = [](int32_t w) { return static_cast<int16_t>(w); };
  const int16_t parentheses[] = {kOpStoreVar, 0, kOpVarReferenceCreate, 0, kOpRollValues,
                                 words16(m + 1), words16(m), kOpIndexAssignSubscripts,
                                 words16(count), words16(static_cast<int32_t>(mask)), kOpLoadVar, 0};
  const int16_t braces[] = {kOpStoreVar, 0, kOpVarReferenceCreate, 0, kOpRollValues, words16(m + 1),
                            words16(m), kOpIndexBrace, words16(count),
                            words16(static_cast<int32_t>(mask)), kOpIndexAssign, kOpLoadVar, 0};
  static_assert(sizeof(parentheses) / sizeof(int16_t) == 12 && sizeof(braces) / sizeof(int16_t) == 13);
  const bool paren = type == IndexType::kParentheses;
  return EnterBytecodeSnippet(ctx, paren ? parentheses : braces, paren ? 12 : 13, m + 5, 1, 1,
                              FrameLibrary(ctx), true);
}

int SubsrefHandler(EngineContext* ctx, int32_t, int32_t, int32_t) { return ApplySubsrefStruct(ctx); }

int SubsasgnHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return ApplySubsasgnStruct(ctx);
}

}  // namespace qel
