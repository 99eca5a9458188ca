// Option lists: option structures built from OptionSpec tables, the gathering
// of a call's options, and option reads with defaults.
#include "lib/core/option_lists.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/compiler/symbol_pool.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// Longest option name read from a char array; a longer text names no option.
inline constexpr int32_t kMaxOptionNameBytes = 64;

bool IsEmptyDoubleMatrix(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  return IsPlainMatrix(d->flags) && d->cells == 0;
}

bool IsStructure(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  return IsListKind(d->flags) && d->extra == kListStruct;
}

// True when the symbol `key` names an entry of the table.
bool KeyNamesOption(EngineContext* ctx, int32_t key, const OptionSpec* table) {
  const char* text = nullptr;
  int32_t length = 0;
  if (key == 0 || GetSymbolText(ctx, key, &text, &length) != kOk) return false;
  return FindOptionSpec(table, text, length) >= 0;
}

// True when the structure or structure array at depth has only fields named
// by the table; fields receives their number.
bool AllFieldsAreOptions(EngineContext* ctx, int32_t depth, const OptionSpec* table,
                         int32_t* fields) {
  *fields = 0;
  if (!IsStructArg(ctx, depth)) return false;
  for (int32_t n = 1;; ++n) {
    const char* name = nullptr;
    int32_t length = 0;
    int rc = GetStructFieldName(ctx, depth, n, &name, &length);
    if (rc == kIndexOutOfRange) return true;
    if (rc != kOk || name == nullptr || FindOptionSpec(table, name, length) < 0) return false;
    *fields = n;
  }
}

// The symbol of the option name at depth: a named-argument marker's key or a
// char array's text. 108 for a name not in the table, 45 for another value.
[[nodiscard]] int ReadOptionNameKey(EngineContext* ctx, int32_t depth, const OptionSpec* table,
                                    int32_t* key) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (IsNamedArgMarker(d->flags)) {
    if (!KeyNamesOption(ctx, d->extra, table)) return kUnknownOpt;
    *key = d->extra;
    return kOk;
  }
  if (!IsCharArg(ctx, depth)) return kWrongType;
  char name[kMaxOptionNameBytes + 1];
  int32_t length = 0;
  // A text too long or with units above 255 cannot be a table name.
  if (GetNameStringArgToBuffer(ctx, depth, name, sizeof name, &length) != kOk) return kUnknownOpt;
  int32_t index = FindOptionSpec(table, name, length);
  if (index < 0) return kUnknownOpt;
  return InternSymbol(ctx, table[index].name, length, kMaxNameLength, key);
}

// Stores the top value as the field `key` of the structure below it,
// replacing the field's value when there is one (the structure's data move
// to fit the new size; no free space is needed) and appending it otherwise.
[[nodiscard]] int SetStructField(EngineContext* ctx, int32_t key) {
  ValueDescriptor* s = DescriptorAt(ctx, 1);
  const ValueDescriptor value = *DescriptorAt(ctx, 0);
  Cell* data = DataAt(ctx, 1);
  Cell* end = data + s->cells;
  ListElementHeader* record = nullptr;
  for (Cell* c = data; c < end;) {
    auto* r = reinterpret_cast<ListElementHeader*>(c);
    if (r->key == key) {
      record = r;
      break;
    }
    c = ListRecordData(r) + r->cells;
  }
  if (record == nullptr) return AppendStructField(ctx, key);

  // [old data | rest of the structure | value] becomes [value | rest].
  Cell* oldData = ListRecordData(record);
  int64_t oldCells = record->cells;
  Cell* rest = oldData + oldCells;
  std::rotate(rest, end, end + value.cells);
  std::memmove(oldData, rest, static_cast<size_t>((end - rest) + value.cells) * sizeof(Cell));
  record->flags = value.flags;
  record->cells = value.cells;
  record->extra = value.extra;
  s->cells += static_cast<int32_t>(value.cells - oldCells);
  ctx->dataUsed -= static_cast<int32_t>(oldCells);
  ctx->descTop -= kDescriptorWords;
  return kOk;
}

// Moves the first structure found from the last argument towards the first
// whose fields (one at least) are all options to depth p, just before the
// trailing named pairs. Values of named pairs are not looked at. False when
// there is none.
bool MoveOptionStructureBefore(EngineContext* ctx, int32_t n, int32_t p,
                               const OptionSpec* table) {
  for (int32_t depth = 0; depth < n; ++depth) {
    if (IsNamedArgMarkerArg(ctx, depth)) continue;
    if (depth + 1 < n && IsNamedArgMarkerArg(ctx, depth + 1)) continue;
    int32_t fields = 0;
    if (!IsStructure(ctx, depth) || !AllFieldsAreOptions(ctx, depth, table, &fields) ||
        fields == 0) {
      continue;
    }
    if (depth > p) {
      RollValues(ctx, depth + 1, 1);
      RollValues(ctx, p + 1, p);
    }
    return true;
  }
  return false;
}

}  // namespace

int32_t FindOptionSpec(const OptionSpec* table, const char* name, int32_t length) {
  if (table == nullptr || name == nullptr) return -1;
  if (length < 0) length = TextLength(name);
  for (int32_t i = 0; table[i].kind != kOptionEnd && table[i].name != nullptr; ++i) {
    if (TextEquals(table[i].name, -1, name, length, false)) return i;
  }
  return -1;
}

int PushOptionDefault(EngineContext* ctx, const OptionSpec& entry) {
  int32_t kind = entry.kind;
  if (kind == kOptionNumber) return PushRealScalar(ctx, entry.values[0]);
  if (kind >= kOptionRow2 && kind <= kOptionRow4) {
    double* re = nullptr;
    if (int rc = PushNewMatrix(ctx, 1, kind + 1, &re, nullptr); rc != kOk) return rc;
    for (int32_t k = 0; k <= kind; ++k) re[k] = entry.values[k];
    return kOk;
  }
  if (kind == kOptionLogical) return PushLogicalScalar(ctx, entry.values[0] != 0.0 ? 1 : 0);
  if (kind == kOptionEmpty) return PushEmptyMatrix(ctx);
  if (kind == kOptionList) return PushEmptyList(ctx);
  if (kind >= kOptionText0 && kind <= kOptionText4) {
    int32_t n = kind - kOptionText0;
    uint16_t* units = nullptr;
    if (int rc = PushCharRow(ctx, n, &units); rc != kOk) return rc;
    for (int32_t k = 0; k < n; ++k) {
      double code = entry.values[k];
      units[k] = code >= 0.0 && code <= 65535.0 ? static_cast<uint16_t>(code) : 0;
    }
    return kOk;
  }
  if (kind == kOptionTextPointer) {
    // Tables made at run time keep a text's address in the first slot's bits.
    const char* text = nullptr;
    static_assert(sizeof text == sizeof entry.values[0]);
    std::memcpy(&text, &entry.values[0], sizeof text);
    if (text == nullptr) return PushCharRow(ctx, 0, nullptr);
    return PushByteString(ctx, TextLength(text), text);
  }
  return kIllegal;
}

int CreateOptionStruct(EngineContext* ctx, int32_t count, const OptionSpec* table) {
  if (count < 0 || table == nullptr) return kIllegal;
  int32_t pairValues = count;
  if (count % 2 == 0) {
    if (int rc = PushEmptyStruct(ctx); rc != kOk) return rc;
    for (int32_t i = 0; table[i].kind != kOptionEnd && table[i].name != nullptr; ++i) {
      if (table[i].hidden != 0) continue;
      int32_t key = 0;
      if (int rc = InternSymbol(ctx, table[i].name, TextLength(table[i].name), kMaxNameLength,
                                &key);
          rc != kOk) {
        return rc;
      }
      if (int rc = PushOptionDefault(ctx, table[i]); rc != kOk) return rc;
      if (int rc = AppendStructField(ctx, key); rc != kOk) return rc;
    }
  } else {
    pairValues = count - 1;
    int32_t baseDepth = count - 1;
    if (IsEmptyDoubleMatrix(ctx, baseDepth)) {
      DropValues(ctx, pairValues, 1);
      if (int rc = PushEmptyStruct(ctx); rc != kOk) return rc;
    } else if (IsStructure(ctx, baseDepth)) {
      RollValues(ctx, count, 1);
    } else {
      return kWrongTypeRetry;
    }
  }

  // The structure is on top and the pairs below it, the first deepest. Each
  // pair's value is rolled up and merged, which leaves the later pairs where
  // they are and the names behind, one per pair.
  int32_t pairs = pairValues / 2;
  for (int32_t i = 0; i < pairs; ++i) {
    int32_t nameDepth = pairValues - 2 * i;
    int32_t key = 0;
    if (int rc = ReadOptionNameKey(ctx, nameDepth, table, &key); rc != kOk) return rc;
    RollValues(ctx, nameDepth, 1);
    if (int rc = SetStructField(ctx, key); rc != kOk) return rc;
  }
  DropValues(ctx, 1, pairs);
  return kOk;
}

int CollectOptionArguments(EngineContext* ctx, int32_t* argc, int32_t mode,
                           const OptionSpec* table) {
  if (mode < -4 || table == nullptr) return kIllegal;
  int32_t n = *argc;
  // p: values of the trailing run of named pairs (marker deeper, value above).
  int32_t p = 0;
  while (p + 1 < n && IsNamedArgMarkerArg(ctx, p + 1)) p += 2;

  int32_t start = 0;
  if (mode >= 0) {
    start = mode;
  } else if (mode == -4 && MoveOptionStructureBefore(ctx, n, p, table)) {
    start = p;
  } else {
    // Mode -4 without an option structure works as -1.
    bool structureMode = mode == -2 || mode == -3;
    bool baseBeforeRun = p < n && ((structureMode && IsStructure(ctx, p)) ||
                                   (mode == -3 && IsEmptyDoubleMatrix(ctx, p)));
    start = baseBeforeRun ? p : p - 1;
  }
  // A depth past the first argument starts the options at the first one.
  start = std::min(start, n - 1);
  if (start < 0) {
    if (int rc = PushEmptyStruct(ctx); rc != kOk) return rc;
    *argc = n + 1;
    return kOk;
  }

  // The base goes on top; the values after it (region) lie below it.
  int32_t fields = 0;
  bool isBase = IsPlainDoubleArg(ctx, start) || AllFieldsAreOptions(ctx, start, table, &fields);
  int32_t bottom = start;
  if (isBase) {
    RollValues(ctx, start + 1, 1);
  } else {
    if (int rc = PushEmptyStruct(ctx); rc != kOk) return rc;
    ++n;
    bottom = start + 1;
  }

  // From the last argument towards the first, the pairs of table names go
  // on top, each above the ones moved before; a move leaves the depths of
  // the values not yet looked at unchanged.
  int32_t moved = 0;
  for (int32_t depth = 1; depth <= bottom;) {
    if (depth + 1 <= bottom && IsNamedArgMarkerArg(ctx, depth + 1) &&
        KeyNamesOption(ctx, DescriptorAt(ctx, depth + 1)->extra, table)) {
      RollValues(ctx, depth + 2, 2);
      moved += 2;
      n -= 2;
      depth += 2;
    } else {
      ++depth;
    }
  }

  if (int rc = CreateOptionStruct(ctx, moved + 1, table); rc != kOk) return rc;
  // The structure takes the place of the base, before the values that stay.
  int32_t stayed = bottom - moved;
  RollValues(ctx, stayed + 1, stayed);
  *argc = n;
  return kOk;
}

int PushOptionValue(EngineContext* ctx, int32_t depth, const char* name,
                    const OptionSpec* table) {
  if (name == nullptr) return kUndefField;
  int32_t length = TextLength(name);
  if (!IsEmptyDoubleMatrix(ctx, depth)) {
    // A name never interned cannot be a field.
    int32_t key = FindSymbol(ctx, name, length);
    if (key != 0) {
      const ValueDescriptor* d = DescriptorAt(ctx, depth);
      if (!IsListKind(d->flags)) return kWrongType;
      Cell* data = DataAt(ctx, depth);
      Cell* end = data + d->cells;
      for (Cell* c = data; c < end;) {
        auto* r = reinterpret_cast<ListElementHeader*>(c);
        if (r->key == key) {
          if (IsPlainMatrix(r->flags) && r->cells == 0) break;
          int64_t from = ListRecordData(r) - ctx->dataBase;
          Cell* to = nullptr;
          if (int rc = PushRawValue(ctx, r->flags, r->cells, r->extra, &to); rc != kOk) return rc;
          const ValueDescriptor* copy = DescriptorAt(ctx, 0);
          std::memcpy(to, ctx->dataBase + from, static_cast<size_t>(copy->cells) * sizeof(Cell));
          return kOk;
        }
        c = ListRecordData(r) + r->cells;
      }
    }
  }
  int32_t index = FindOptionSpec(table, name, length);
  if (index < 0) return kUndefField;
  return PushOptionDefault(ctx, table[index]);
}

int TakeScalarOptionValue(EngineContext* ctx, double defaultValue, double* value) {
  if (int rc = ConvertArgToFloatClass(ctx, 0, false, nullptr); rc != kOk) return rc;
  int32_t count = 0;
  double* re = nullptr;
  if (int rc = GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr); rc != kOk) {
    return rc;
  }
  if (count > 1) return kBadSize;
  *value = count == 0 ? defaultValue : re[0];
  DropValues(ctx, 0, 1);
  return kOk;
}

int GetNumericOption(EngineContext* ctx, int32_t depth, const char* name, const OptionSpec* table,
                     double defaultValue, double* value) {
  int32_t index = FindOptionSpec(table, name, -1);
  if (index < 0) return kUndefField;
  if (int rc = PushOptionValue(ctx, depth, name, table); rc != kOk) return rc;
  int32_t kind = table[index].kind;
  double fallback =
      kind == kOptionNumber || kind == kOptionLogical ? table[index].values[0] : defaultValue;
  return TakeScalarOptionValue(ctx, fallback, value);
}

int GetLogicalOption(EngineContext* ctx, int32_t depth, const char* name, const OptionSpec* table,
                     bool defaultValue, bool* value) {
  double number = 0.0;
  if (int rc = GetNumericOption(ctx, depth, name, table, defaultValue ? 1.0 : 0.0, &number);
      rc != kOk) {
    return rc;
  }
  *value = number == number && number != 0.0;
  return kOk;
}

const OptionSpec* OptionTableOf(uintptr_t selector) {
  switch (selector) {
    case 'o':
      return OptimOptionTable;
    case 'e':
      return OdeOptionTable;
    case 'i':
      return IntegralOptionTable;
    case 't':
      return kTaskOptionTable;
    case 'r':
      return ResponseOptions;
    case 'd':
      return kDialogOptionTable;
    case 'f':
      return kFontOptionTable;
    case 'p':
      return StyleOptionTable;
    default:
      return nullptr;
  }
}

int BuildOptionStructure(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  const OptionSpec* table = OptionTableOf(selector);
  if (table == nullptr) return kIllegal;
  return CreateOptionStruct(ctx, nargin, table);
}

}  // namespace qel
