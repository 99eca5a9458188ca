// The name table: slots appended in insertion order, found through an
// open-addressing index behind them.
#include "runtime/name_table.h"

#include <algorithm>
#include <cstring>

#include "engine/value/text_util.h"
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

// The index behind the slots (see the header).
struct NameIndex {
  int32_t* largestId;  // valid while the table holds a name
  int32_t buckets;
  int32_t* byName;
  int32_t* byId;
};

NameIndex IndexOf(const NameTable* table) {
  auto* words = reinterpret_cast<int32_t*>(
      const_cast<NameTableSlot*>(table->slots) + table->capacity);
  const int32_t buckets = words[1];
  return {words, buckets, words + 2, words + 2 + buckets};
}

// FNV-1a over the characters that a match compares: at most 28, up to a
// NUL, so that a slot's stored name and every name it matches agree.
uint32_t NameHash(const char* name, int32_t length) {
  const int32_t limit = length < kNameChars ? length : kNameChars;
  int32_t n = 0;
  while (n < limit && name[n] != '\0') ++n;
  return HashBytes(reinterpret_cast<const uint8_t*>(name), n);
}

uint32_t IdHash(int32_t id) { return static_cast<uint32_t>(id) * 2654435761u; }

int32_t SlotNameLength(const NameTableSlot& slot) {
  int32_t n = 0;
  while (n < kNameChars && slot.name[n] != '\0') ++n;
  return n;
}

// The first slot with the name in insertion order, -1 when none: of equal
// names the first inserted lies earliest on the probe path.
int32_t FindSlot(const NameTable* table, const char* name, int32_t length) {
  const NameIndex index = IndexOf(table);
  if (index.buckets <= 0) return -1;
  for (uint32_t b = NameHash(name, length) % static_cast<uint32_t>(index.buckets);;
       b = (b + 1) % static_cast<uint32_t>(index.buckets)) {
    const int32_t entry = index.byName[b];
    if (entry == 0) return -1;
    if (NameMatches(table->slots[entry - 1], name, length)) return entry - 1;
  }
}

int32_t FindIdSlot(const NameTable* table, int32_t id) {
  const NameIndex index = IndexOf(table);
  if (index.buckets <= 0) return -1;
  for (uint32_t b = IdHash(id) % static_cast<uint32_t>(index.buckets);;
       b = (b + 1) % static_cast<uint32_t>(index.buckets)) {
    const int32_t entry = index.byId[b];
    if (entry == 0) return -1;
    if (table->slots[entry - 1].id == id) return entry - 1;
  }
}

// Enters slot i into both rows (a name or id already entered keeps its
// earlier slot) and into the largest id.
void IndexSlot(NameTable* table, int32_t i) {
  const NameIndex index = IndexOf(table);
  const NameTableSlot& slot = table->slots[i];
  const auto buckets = static_cast<uint32_t>(index.buckets);
  const int32_t length = SlotNameLength(slot);
  if (FindSlot(table, slot.name, length) < 0) {
    uint32_t b = NameHash(slot.name, length) % buckets;
    while (index.byName[b] != 0) b = (b + 1) % buckets;
    index.byName[b] = i + 1;
  }
  if (FindIdSlot(table, slot.id) < 0) {
    uint32_t b = IdHash(slot.id) % buckets;
    while (index.byId[b] != 0) b = (b + 1) % buckets;
    index.byId[b] = i + 1;
  }
  if (i == 0 || slot.id > *index.largestId) *index.largestId = slot.id;
}

// The buckets of the index for `count` names: at least twice as many,
// doubling from kLeastNameBuckets, and at most twice the capacity (the room
// behind the slots). The index of a region of thousands of slots thus
// covers only the names it holds: a host made for one figure writes a few
// kilobytes of it, not the whole room, whose untouched pages cost nothing.
int32_t BucketsFor(int32_t count, int32_t capacity) {
  constexpr int64_t kLeastNameBuckets = 128;
  int64_t buckets = kLeastNameBuckets;
  while (buckets < int64_t{count} * 2) buckets *= 2;
  return static_cast<int32_t>(std::min(buckets, int64_t{capacity} * 2));
}

// An empty index sized for the names, then every slot in use entered.
void BuildIndex(NameTable* table) {
  auto* words = reinterpret_cast<int32_t*>(table->slots + table->capacity);
  const int32_t buckets = BucketsFor(table->count, table->capacity);
  words[0] = 0;
  words[1] = buckets;
  std::memset(words + 2, 0, static_cast<size_t>(buckets) * 2 * sizeof(int32_t));
  for (int32_t i = 0; i < table->count; ++i) IndexSlot(table, i);
}

int32_t CapacityFor(int64_t bytes) {
  int64_t c = (bytes - kNameTableHeaderBytes - kNameIndexHeaderBytes) /
              (kNameSlotBytes + kNameIndexBytesPerSlot);
  // Twice the capacity counts the buckets in 32 bits.
  return c > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int32_t>(c);
}

void Append(NameTable* table, int32_t id, const char* name, int32_t length) {
  NameTableSlot& slot = table->slots[table->count];
  slot.id = id;
  std::memset(slot.name, 0, kNameChars);
  std::memcpy(slot.name, name, static_cast<size_t>(length < kNameChars ? length : kNameChars));
  ++table->count;
  // Past half full the index doubles, built again from the slots.
  if (IndexOf(table).buckets < BucketsFor(table->count, table->capacity)) {
    BuildIndex(table);
  } else {
    IndexSlot(table, table->count - 1);
  }
}

}  // namespace

int InitNameTable(void* region, int64_t bytes) {
  if (bytes < kMinNameTableBytes) return kErrTooSmallNameBuf;
  auto* table = static_cast<NameTable*>(region);
  table->capacity = CapacityFor(bytes);
  table->count = 0;
  BuildIndex(table);
  return 0;
}

int32_t GetNameTableBytesUsed(const NameTable* table) {
  return table->count * kNameSlotBytes + kNameTableHeaderBytes;
}

int ResizeNameTable(NameTable* table, int64_t bytes) {
  int32_t capacity = CapacityFor(bytes);
  if (capacity < table->count) return kErrTooSmallNameBuf;
  table->capacity = capacity;
  BuildIndex(table);
  return 0;
}

int AddNameWithId(NameTable* table, int32_t id, const char* name, int32_t length) {
  if (table->count >= table->capacity) return kErrNoMoreNameSlot;
  if (id < kMinNameId || id > kMaxNameId) return kErrVarDuplicate;
  length = GivenLength(name, length);
  if (FindIdSlot(table, id) >= 0) return kErrVarDuplicate;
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
  // An empty table gives id 0.
  const int32_t largest = table->count > 0 ? *IndexOf(table).largestId : -1;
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
  const int32_t i = FindIdSlot(table, id);
  if (i < 0) return kErrVarNotFound;
  *name = table->slots[i].name;
  return 0;
}

int AddSpecialNames(NameTable* table) {
  for (const SpecialName& s : kSpecialNames) {
    if (int rc = AddNameWithId(table, s.id, s.name, -1); rc != 0) return rc;
  }
  return 0;
}

}  // namespace qel
