// The name table: linear search in insertion order, appends only.
#include "runtime/name_table.h"

#include <cstring>

#include "runtime/runtime_errors.h"

namespace qel {
namespace {

int32_t GivenLength(const char* name, int32_t length) {
  if (length > 0) return length;
  return static_cast<int32_t>(std::strlen(name));
}

// The given name matches when the first 28 characters agree, or when it ends
// (before 28) where the slot's name ends.
bool NameMatches(const NameTableSlot& slot, const char* name, int32_t length) {
  int32_t n = length < kNameChars ? length : kNameChars;
  for (int32_t i = 0; i < n; ++i) {
    if (slot.name[i] != name[i]) return false;
  }
  return length >= kNameChars || slot.name[length] == '\0';
}

int32_t FindSlot(const NameTable* table, const char* name, int32_t length) {
  for (int32_t i = 0; i < table->count; ++i) {
    if (NameMatches(table->slots[i], name, length)) return i;
  }
  return -1;
}

int32_t CapacityFor(int64_t bytes) {
  int64_t c = (bytes - kNameTableHeaderBytes) / kNameSlotBytes;
  return c > INT32_MAX ? INT32_MAX : static_cast<int32_t>(c);
}

void Append(NameTable* table, int32_t id, const char* name, int32_t length) {
  NameTableSlot& slot = table->slots[table->count];
  slot.id = id;
  std::memset(slot.name, 0, kNameChars);
  std::memcpy(slot.name, name, static_cast<size_t>(length < kNameChars ? length : kNameChars));
  ++table->count;
}

}  // namespace

int InitNameTable(void* region, int64_t bytes) {
  if (bytes < kMinNameTableBytes) return kErrTooSmallNameBuf;
  auto* table = static_cast<NameTable*>(region);
  table->capacity = CapacityFor(bytes);
  table->count = 0;
  return 0;
}

int32_t GetNameTableBytesUsed(const NameTable* table) {
  return table->count * kNameSlotBytes + kNameTableHeaderBytes;
}

int ResizeNameTable(NameTable* table, int64_t bytes) {
  int32_t capacity = CapacityFor(bytes);
  if (capacity < table->count) return kErrTooSmallNameBuf;
  table->capacity = capacity;
  return 0;
}

int AddNameWithId(NameTable* table, int32_t id, const char* name, int32_t length) {
  if (table->count >= table->capacity) return kErrNoMoreNameSlot;
  if (id < kMinNameId || id > kMaxNameId) return kErrVarDuplicate;
  length = GivenLength(name, length);
  for (int32_t i = 0; i < table->count; ++i) {
    if (table->slots[i].id == id) return kErrVarDuplicate;
  }
  if (FindSlot(table, name, length) >= 0) return kErrVarDuplicate;
  Append(table, id, name, length);
  return 0;
}

int AddName(NameTable* table, const char* name, int32_t length, int32_t* id) {
  if (table->count >= table->capacity) return kErrNoMoreNameSlot;
  length = GivenLength(name, length);
  if (int32_t i = FindSlot(table, name, length); i >= 0) {
    *id = table->slots[i].id;
    return kErrVarDuplicate;
  }
  int32_t largest = -1;  // an empty table gives id 0
  for (int32_t i = 0; i < table->count; ++i) {
    if (i == 0 || table->slots[i].id > largest) largest = table->slots[i].id;
  }
  // Ids stop at 2^30 - 1: a table whose largest id is that takes no new name.
  if (largest >= kMaxNameId) return kErrVarDuplicate;
  *id = largest + 1;
  Append(table, *id, name, length);
  return 0;
}

int FindNameTableId(const NameTable* table, const char* name, int32_t length, int32_t* id) {
  int32_t i = FindSlot(table, name, GivenLength(name, length));
  if (i < 0) return kErrVarNotFound;
  *id = table->slots[i].id;
  return 0;
}

int GetNameById(const NameTable* table, int32_t id, const char** name) {
  for (int32_t i = 0; i < table->count; ++i) {
    if (table->slots[i].id == id) {
      *name = table->slots[i].name;
      return 0;
    }
  }
  return kErrVarNotFound;
}

int AddSpecialNames(NameTable* table) {
  for (const SpecialName& s : kSpecialNames) {
    if (int rc = AddNameWithId(table, s.id, s.name, -1); rc != 0) return rc;
  }
  return 0;
}

}  // namespace qel
