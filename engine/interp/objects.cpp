// Objects and classes.
#include "engine/interp/objects.h"

#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/compiler/name_resolution.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// Class names of typed blocks and element types, as `class` reports them.
struct TypeName {
  int32_t type;
  const char* name;
};
constexpr TypeName kElementTypeNames[] = {
    {kInt8, "int8"},     {kInt16, "int16"},
    {kInt32, "int32"},   {kInt64, "int64"},
    {kUint8, "uint8"},   {kUint16, "uint16"},
    {kUint32, "uint32"}, {kUint64, "uint64"},
    {kDouble, "double"}, {kDoubleComplex, "double"},
    {kSingle, "single"}, {kSingleComplex, "single"},
};
static_assert(sizeof kElementTypeNames / sizeof kElementTypeNames[0] == 12);

constexpr const char* kListKindNames[] = {"list", "struct", "cell", "structarray"};
static_assert(sizeof kListKindNames / sizeof kListKindNames[0] == kListStructArray + 1);

constexpr char kNoClassName[] = "???";
constexpr char kNoMethodText[] = "No method for class ";

// A class name read from an argument: up to 32 bytes, one more to tell a
// longer name.
constexpr int32_t kClassNameBuffer = kMaxNameLength + 1;

// The element type of a typed block's data (its first header word).
int32_t BlockElementType(const Cell* data) {
  int32_t type = 0;
  std::memcpy(&type, data, sizeof type);
  return type;
}

const char* ElementTypeName(int32_t type) {
  for (const TypeName& t : kElementTypeNames) {
    if (t.type == type) return t.name;
  }
  return nullptr;
}

// One level of the walk over parent parts: cell offsets from the object's
// data of the next record and of the end of the records.
struct PartLevel {
  int32_t next;
  int32_t end;
};
static_assert(sizeof(PartLevel) == 8);

// True when the record is a parent part: an object keyed by its own class.
bool IsParentPart(const ListElementHeader* e) {
  return IsListKind(e->flags) && e->extra != 0 && IsObjectClassId(e->extra) && e->key == e->extra;
}

// Walks the parent parts of an object depth first, in order, calling
// visit(class, offset, cells) for each until it returns true. The levels
// live in the free data space. kOk with *found set by the visit that
// stopped; kDataOverflow when the levels do not fit.
template <typename Visit>
int WalkParentParts(EngineContext* ctx, const Cell* data, int32_t cells, bool* found, Visit visit) {
  *found = false;
  const int64_t room = static_cast<int64_t>(ctx->dataCapacity) - ctx->dataUsed;
  if (room < 2) return kDataOverflow;
  auto* levels = reinterpret_cast<PartLevel*>(ctx->dataBase + ctx->dataUsed);
  int64_t top = 0;
  levels[top++] = {0, cells};
  while (top > 0) {
    PartLevel& level = levels[top - 1];
    if (level.next + kListRecordHeaderCells > level.end) {
      --top;
      if (top > 0) {
        // Move the parent level past the part just searched.
        const auto* e = reinterpret_cast<const ListElementHeader*>(data + levels[top - 1].next);
        levels[top - 1].next += kListRecordHeaderCells + e->cells;
      }
      continue;
    }
    const auto* e = reinterpret_cast<const ListElementHeader*>(data + level.next);
    const int64_t inner = int64_t{level.next} + kListRecordHeaderCells;
    if (!IsParentPart(e) || e->cells < 0 || inner + e->cells > level.end) {
      // Only the leading parent parts of a level are parts.
      level.next = level.end;
      continue;
    }
    if (visit(e->extra, static_cast<int32_t>(inner), e->cells)) {
      *found = true;
      return kOk;
    }
    if (top >= room) return kDataOverflow;
    levels[top++] = {static_cast<int32_t>(inner), static_cast<int32_t>(inner + e->cells)};
  }
  return kOk;
}

// The method `method` of class `classId` seen from `scope`: the scope's
// library and its use list, then the base library.
int32_t FindMethodOfClass(const EngineContext* ctx, const char* method, int32_t classId,
                          int32_t scope) {
  const char* classText = nullptr;
  int32_t classLength = 0;
  if (GetSymbolText(ctx, classId, &classText, &classLength) != kOk) return -1;
  const int32_t length = static_cast<int32_t>(std::strlen(method));
  if (scope < 0) scope = 0;
  int32_t record = FindUserFunction(ctx, method, length, classText, classLength, scope, true);
  if (record < 0 && scope != 0) {
    record = FindUserFunction(ctx, method, length, classText, classLength, 0, false);
  }
  // Constructors match a class search by their own name only.
  if (record >= 0 && FunctionClassSymbol(*FunctionRecordAt(ctx, record)) != classId) return -1;
  return record;
}

// Pushes a logical result above the top n inputs, then drops them.
int ReplaceByLogical(EngineContext* ctx, int32_t n, bool value) {
  if (int rc = PushLogicalScalar(ctx, value ? 1 : 0); rc != kOk) return rc;
  DropValues(ctx, 1, n);
  return kOk;
}

// Reads a class name argument into `buffer` (kClassNameBuffer bytes, not
// terminated). kNameTooLong for a name longer than 32 bytes; kWrongType for
// a non-text.
int ReadClassNameArg(EngineContext* ctx, int32_t depth, char* buffer, int32_t* length) {
  const int rc = GetNameStringArgToBuffer(ctx, depth, buffer, kClassNameBuffer, length);
  if (rc == kObjTooLarge) return kNameTooLong;
  return rc;
}

// Length of the leading run of ASCII letters, digits and '_'.
int32_t IdentifierRun(const char* text, int32_t length) {
  int32_t n = 0;
  while (n < length) {
    const char c = text[n];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_';
    if (!ok) break;
    ++n;
  }
  return n;
}

bool NameIs(const char* text, int32_t length, const char* name) {
  const size_t n = std::strlen(name);
  return static_cast<size_t>(length) == n && std::memcmp(text, name, n) == 0;
}

// isa for a value that is no object: the group names, then the class name.
bool ValueIsA(EngineContext* ctx, int32_t depth, const char* name, int32_t length) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  const bool typed = IsTypedBlock(d->flags);
  const int32_t type = typed && d->cells > 0 ? BlockElementType(DataAt(ctx, depth)) : 0;
  if (NameIs(name, length, "numeric")) {
    return IsPlainMatrix(d->flags) || (typed && d->extra == kClassNumeric);
  }
  if (NameIs(name, length, "integer")) {
    return typed && d->extra >= kClassNumeric && d->extra <= kClassLogical && IsIntegerType(type);
  }
  if (NameIs(name, length, "float")) {
    return IsPlainMatrix(d->flags) || (typed && d->extra == kClassNumeric && IsFloatType(type));
  }
  if (NameIs(name, length, "cell")) {
    return IsListKind(d->flags) && (d->extra == kListPlain || d->extra == kListCell);
  }
  // The class name of the value at `depth`, read with a copy on top.
  if (CopyValuesToTop(ctx, depth, 1) != kOk) return false;
  const char* className = nullptr;
  int32_t classLength = 0;
  const bool has = GetValueClassName(ctx, &className, &classLength);
  const bool same = has && classLength == length && std::memcmp(className, name, length) == 0;
  DropValues(ctx, 0, 1);
  return same;
}

// The precedence list {n, ids...} at code word `offset` equals `ids`.
bool SameList(const EngineContext* ctx, int32_t offset, const int16_t* ids, int32_t n) {
  if (offset <= 0 || int64_t{offset} + 1 + n > ctx->codeWordsUsed) return false;
  const int16_t* list = ctx->codeBase + offset;
  return list[0] == n && std::memcmp(list + 1, ids, static_cast<size_t>(n) * sizeof(int16_t)) == 0;
}

}  // namespace

bool GetValueClassName(EngineContext* ctx, const char** name, int32_t* length) {
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  const char* text = "binary";
  if (IsPlainMatrix(d->flags)) {
    text = "double";
  } else if (IsListKind(d->flags)) {
    if (d->extra == kListSequence) return false;
    if (IsObjectClassId(d->extra)) {
      if (GetSymbolText(ctx, d->extra, name, length) == kOk) return true;
    } else {
      text = kListKindNames[d->extra];
    }
  } else if (IsTypedBlock(d->flags)) {
    switch (d->extra) {
      case kClassLogical: text = "logical"; break;
      case kClassChar: text = "char"; break;
      case kClassInline: text = "inline"; break;
      case kClassFunctionRef: text = "funref"; break;
      case kClassNumeric:
        if (d->cells > 0) {
          if (const char* t = ElementTypeName(BlockElementType(DataAt(ctx, 0))); t != nullptr) {
            text = t;
          }
        }
        break;
      default:
        if (d->extra >= kClassFirstLibrary) {
          if (const char* t = GetLibraryClassName(ctx, d->extra); t != nullptr) text = t;
        }
        break;
    }
  }
  *name = text;
  *length = static_cast<int32_t>(strnlen(text, kMaxNameLength));
  return true;
}

int FindAncestorObjectPart(EngineContext* ctx, const Cell* data, int32_t cells, int32_t objectClass,
                           int32_t wantedClass, int32_t* offset, int32_t* partCells) {
  if (objectClass == wantedClass) {
    *offset = 0;
    *partCells = cells;
    return kOk;
  }
  if (objectClass == 0) return kWrongType;
  bool found = false;
  int rc = WalkParentParts(ctx, data, cells, &found, [&](int32_t classId, int32_t at, int32_t n) {
    if (classId != wantedClass) return false;
    *offset = at;
    *partCells = n;
    return true;
  });
  if (rc != kOk) return rc;
  return found ? kOk : kUndefField;
}

int FindObjectMethod(EngineContext* ctx, const char* method, int32_t objectClass, const Cell* data,
                     int32_t cells, int32_t scope, int32_t* record, int32_t* methodClass) {
  *record = FindMethodOfClass(ctx, method, objectClass, scope);
  *methodClass = objectClass;
  if (*record >= 0) return kOk;
  bool found = false;
  return WalkParentParts(ctx, data, cells, &found, [&](int32_t classId, int32_t, int32_t) {
    *record = FindMethodOfClass(ctx, method, classId, scope);
    *methodClass = classId;
    return *record >= 0;
  });
}

bool GetObjectOperand(EngineContext* ctx, int32_t depth, int32_t* objectClass, Cell** data,
                      int32_t* cells) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (IsVariableRef(d->flags)) {
    const auto* ref = reinterpret_cast<const VariableReferenceRecord*>(DataAt(ctx, depth));
    const int64_t at = int64_t{ref->block} + ref->cellOffset;
    if (ref->block <= 0 || ref->cellOffset < 0 || at + kListRecordHeaderCells > ctx->varSize) {
      return false;
    }
    auto* record = reinterpret_cast<ListElementHeader*>(ctx->varBase + at);
    if (!IsListKind(record->flags) || !IsObjectClassId(record->extra) ||
        at + kListRecordHeaderCells + record->cells > ctx->varSize) {
      return false;
    }
    *objectClass = record->extra;
    *data = ListRecordData(record);
    *cells = record->cells;
    return true;
  }
  if (!IsListKind(d->flags) || !IsObjectClassId(d->extra)) return false;
  *objectClass = d->extra;
  *data = DataAt(ctx, depth);
  *cells = d->cells;
  return true;
}

// class(value) | class(s, name, parent...)
int ClassHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 1) return kTooFewArgin;
  if (nin == 1) {
    const char* name = kNoClassName;
    int32_t length = static_cast<int32_t>(sizeof kNoClassName - 1);
    (void)GetValueClassName(ctx, &name, &length);
    // The name may lie in the symbol pool, which a push does not move.
    if (int rc = PushByteString(ctx, length, name); rc != kOk) return rc;
    DropValues(ctx, 1, 1);
    return kOk;
  }
  const ValueDescriptor* object = DescriptorAt(ctx, nin - 1);
  if (!IsListKind(object->flags)) return kWrongTypeRetry;
  char name[kClassNameBuffer];
  int32_t length = 0;
  if (int rc = ReadClassNameArg(ctx, nin - 2, name, &length); rc != kOk) return rc;
  int32_t classId = 0;
  if (length > 0) {
    if (int rc = InternSymbol(ctx, name, length, kMaxNameLength, &classId); rc != kOk) return rc;
  }

  // The parents come after the name: every one must be an object whose class
  // the object has no element for yet.
  const int32_t parents = nin - 2;
  Cell* objectData = DataAt(ctx, nin - 1);
  int64_t added = 0;
  for (int32_t k = 0; k < parents; ++k) {
    const int32_t depth = parents - 1 - k;  // the first parent is the deepest
    const ValueDescriptor* p = DescriptorAt(ctx, depth);
    if (!IsListKind(p->flags) || !IsObjectClassId(p->extra)) return kNonObjectArg;
    Cell* end = objectData + object->cells;
    for (Cell* at = objectData; at + kListRecordHeaderCells <= end;) {
      const auto* e = reinterpret_cast<const ListElementHeader*>(at);
      if (e->key == p->extra) return kUndefField;
      if (e->cells < 0) break;
      at += kListRecordHeaderCells + e->cells;
    }
    for (int32_t j = 0; j < k; ++j) {
      if (DescriptorAt(ctx, parents - 1 - j)->extra == p->extra) return kUndefField;
    }
    added += kListRecordHeaderCells + int64_t{p->cells};
  }
  if (parents == 0) {
    if (classId != 0) DescriptorAt(ctx, 1)->extra = classId;
    DropValues(ctx, 0, 1);
    return kOk;
  }

  // The new object: the parent parts in argument order, then the object's
  // own records.
  const int64_t total = added + object->cells;
  if (total > INT32_MAX) return kObjTooLarge;
  const int32_t flags = object->flags & kKindMask;
  const int32_t extra = classId != 0 ? classId : object->extra;
  Cell* to = nullptr;
  if (int rc = PushRawValue(ctx, flags, total, extra, &to); rc != kOk) return rc;
  for (int32_t depth = parents; depth >= 1; --depth) {
    const ValueDescriptor* p = DescriptorAt(ctx, depth);
    auto* header = reinterpret_cast<ListElementHeader*>(to);
    *header = ListElementHeader{p->flags & kKindMask, p->cells, p->extra, p->extra};
    std::memcpy(to + kListRecordHeaderCells, DataAt(ctx, depth),
                static_cast<size_t>(p->cells) * sizeof(Cell));
    to += kListRecordHeaderCells + p->cells;
  }
  const ValueDescriptor* own = DescriptorAt(ctx, nin);
  std::memcpy(to, DataAt(ctx, nin), static_cast<size_t>(own->cells) * sizeof(Cell));
  DropValues(ctx, 1, nin);
  return kOk;
}

int IsObjectHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin != 1) return kIllegal;
  return ReplaceByLogical(ctx, 1, IsObjectArg(ctx, 0));
}

int IsaHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin != 2) return kIllegal;
  // The name is narrowed in place; both inputs are dropped afterwards.
  char* name = nullptr;
  int32_t length = 0;
  if (int rc = GetStringArg(ctx, 0, &name, &length); rc != kOk) return rc;
  bool result = false;
  if (length > 0) {
    int32_t objectClass = 0;
    const ValueDescriptor* d = DescriptorAt(ctx, 1);
    if (IsListKind(d->flags) && IsObjectClassId(d->extra)) {
      objectClass = d->extra;
      const int32_t symbol = FindSymbol(ctx, name, IdentifierRun(name, length));
      if (symbol != 0) {
        int32_t offset = 0;
        int32_t cells = 0;
        const int rc = FindAncestorObjectPart(ctx, DataAt(ctx, 1), d->cells, objectClass, symbol,
                                              &offset, &cells);
        if (rc != kOk && rc != kUndefField) return rc;
        result = rc == kOk;
      }
    } else {
      result = ValueIsA(ctx, 1, name, length);
    }
  }
  return ReplaceByLogical(ctx, 2, result);
}

int MethodsHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (nin != 1) return kIllegal;
  // The room of the undefined result, taken before the listing is written:
  // a call that stops for growth after writing would write it again.
  if (int rc = nout < 0 ? RoomForPush(ctx, 0) : kOk; rc != kOk) return rc;
  char name[kClassNameBuffer + 1] = {};
  int32_t length = 0;
  int rc = GetNameStringArgToBuffer(ctx, 0, name, kClassNameBuffer, &length);
  if (rc == kObjTooLarge) {
    length = kClassNameBuffer;  // no class name is that long
  } else if (rc != kOk) {
    return rc;
  }
  const int32_t symbol = FindSymbol(ctx, name, IdentifierRun(name, length));
  const bool collect = nout == 1;
  int32_t pushed = 0;
  int written = kOk;  // the listing's first failing write
  if (symbol != 0) {
    for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
      const FunctionRecord& r = *FunctionRecordAt(ctx, i);
      if (!IsUserFunctionRecord(r) || FunctionClassSymbol(r) != symbol) continue;
      if (IsPrivateFunction(r) && ctx->privateAccess == 0) continue;
      const char* text = nullptr;
      int32_t textLength = 0;
      if (GetSymbolText(ctx, FunctionNameSymbol(r), &text, &textLength) != kOk) continue;
      if (collect) {
        if (rc = PushByteString(ctx, textLength, text); rc != kOk) {
          DropValues(ctx, 0, pushed);
          return rc;
        }
        ++pushed;
      } else {
        KeepFirstFailure(&written, ctx->services->fdWrite(ctx, 1, text, textLength));
        KeepFirstFailure(&written, ctx->services->fdWriteNewline(ctx, 1));
      }
    }
  } else if (!collect) {
    KeepFirstFailure(&written,
                     ctx->services->fdWrite(ctx, 1, kNoMethodText, sizeof kNoMethodText - 1));
    KeepFirstFailure(&written, ctx->services->fdWrite(ctx, 1, name, length));
    KeepFirstFailure(&written, ctx->services->fdWriteNewline(ctx, 1));
  }
  if (written != kOk) return written;
  if (collect) {
    rc = pushed > 0 ? PackValuesIntoList(ctx, pushed, false, nullptr, 0) : PushEmptyList(ctx);
    if (rc != kOk) {
      DropValues(ctx, 0, pushed);
      return rc;
    }
  } else if (nout < 0) {
    if (rc = PushUndefinedValue(ctx); rc != kOk) return rc;
  } else {
    DropValues(ctx, 0, 1);
    return kOk;
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

int ClassPrecedenceHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  const int32_t methodClass =
      ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameMethodClass] : 0;
  if (methodClass == 0) return kNotInMethod;
  if (nin <= 0) return kOk;
  // A list word holds the count, so n stays a 16-bit number.
  if (nin > INT16_MAX) return kTooManyArgin;
  for (int32_t depth = 0; depth < nin; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    if ((IsListKind(d->flags) && IsObjectClassId(d->extra)) ||
        (IsTypedBlock(d->flags) && d->extra >= kClassFirstLibrary)) {
      return kWrongTypeRetry;
    }
    if (!IsCharArg(ctx, depth)) return kWrongType;
  }
  if (ctx->recordsUsed >= ctx->recordSlots) GrowFunctionRecordArea(ctx);
  if (ctx->recordsUsed >= ctx->recordSlots) return kTooManyUserFun;

  // Every name is interned first: interning takes pool room, which lies
  // above the free code words the list is written into.
  char name[kClassNameBuffer];
  int32_t length = 0;
  for (int32_t depth = 0; depth < nin; ++depth) {
    if (int rc = ReadClassNameArg(ctx, depth, name, &length); rc != kOk) return rc;
    if (int rc = InternSymbol(ctx, name, length, kMaxNameLength, nullptr); rc != kOk) return rc;
  }
  if (FreeCodeWords(ctx) < nin + 1) return kCodeOverflow;
  const int32_t offset = ctx->codeWordsUsed;
  int16_t* list = ctx->codeBase + offset;
  list[0] = static_cast<int16_t>(nin);
  for (int32_t depth = 0; depth < nin; ++depth) {
    if (int rc = ReadClassNameArg(ctx, depth, name, &length); rc != kOk) return rc;
    // Position 1 holds the first argument, the deepest.
    list[nin - depth] = static_cast<int16_t>(FindSymbol(ctx, name, length));
  }
  DropValues(ctx, 0, nin);
  for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
    const FunctionRecord& r = *FunctionRecordAt(ctx, i);
    if (IsPrecedenceRecord(r) && PrecedenceClassSymbol(r) == methodClass &&
        SameList(ctx, PrecedenceClassList(r), list + 1, nin)) {
      return kOk;
    }
  }
  ctx->codeWordsUsed = offset + nin + 1;
  *FunctionRecordAt(ctx, ctx->recordsUsed) =
      PrecedenceRecord(methodClass, offset, selector != 0);
  ctx->recordsUsed += 1;
  return kOk;
}

}  // namespace qel
