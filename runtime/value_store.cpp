// The value store: owner blocks of slots and levels, a next-fit data area
// of reference-counted blocks, compaction, the sliding history window.
#include "runtime/value_store.h"

#include <cstring>

#include "engine/value/error_codes.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// Owner block words.
constexpr int32_t kOwnerLength = 0;
constexpr int32_t kOwnerKey = 1;
constexpr int32_t kOwnerSlots = 2;
constexpr int32_t kOwnerLevelCount = 3;
constexpr int32_t kOwnerCurrent = 4;
constexpr int32_t kOwnerHeaderWords = 5;

int32_t* Words(ValueStore* store) { return reinterpret_cast<int32_t*>(store); }
const int32_t* Words(const ValueStore* store) { return reinterpret_cast<const int32_t*>(store); }

// A data block's header cell.
struct BlockHeader {
  int32_t count;   // references; 0 or less: free
  int32_t length;  // cells after the header
};
static_assert(sizeof(BlockHeader) == 8);

BlockHeader* Block(ValueStore* store, int32_t b) {
  return reinterpret_cast<BlockHeader*>(reinterpret_cast<uint64_t*>(store) + store->dataStart + b);
}

int32_t* FindOwner(ValueStore* store, int32_t key) {
  int32_t* o = Words(store) + kValueStoreHeaderWords;
  for (int32_t i = 0; i < store->ownerCount; ++i) {
    if (o[kOwnerKey] == key) return o;
    o += o[kOwnerLength];
  }
  return nullptr;
}
const int32_t* FindOwner(const ValueStore* store, int32_t key) {
  return FindOwner(const_cast<ValueStore*>(store), key);
}

int32_t OwnerWordsUsed(const ValueStore* store) {
  const int32_t* o = Words(store) + kValueStoreHeaderWords;
  int32_t total = 0;
  for (int32_t i = 0; i < store->ownerCount; ++i) {
    total += o[kOwnerLength];
    o += o[kOwnerLength];
  }
  return total;
}

// Level k of an owner: [tag, ref 0 .. ref c-1].
int32_t* Level(int32_t* owner, int32_t k) {
  int32_t c = owner[kOwnerSlots];
  return owner + kOwnerHeaderWords + 2 * c + k * (c + 1);
}
const int32_t* Level(const int32_t* owner, int32_t k) { return Level(const_cast<int32_t*>(owner), k); }

// A variable has at most one slot. The loader adds the slots in the order
// in which it gives the variables their ids, and the names an application
// brings take ids one after another: the slot as far from the first one as
// the variable's id is from the first slot's is tried first, so that the
// values of an application of many variables are found without a search.
// Else the list is searched from its end: the loader refers to a variable
// right after declaring it, and finds it at once.
int32_t SlotOf(const int32_t* owner, int32_t variable) {
  const int32_t c = owner[kOwnerSlots];
  if (c > 0) {
    const int64_t guess = int64_t{variable} - owner[kOwnerHeaderWords];
    if (guess >= 0 && guess < c && owner[kOwnerHeaderWords + 2 * guess] == variable) {
      return static_cast<int32_t>(guess);
    }
  }
  for (int32_t i = c - 1; i >= 0; --i) {
    if (owner[kOwnerHeaderWords + 2 * i] == variable) return i;
  }
  return -1;
}

void ReleaseLevel(ValueStore* store, int32_t* owner, int32_t k) {
  int32_t* level = Level(owner, k);
  for (int32_t i = 0; i < owner[kOwnerSlots]; ++i) {
    ReleaseValueBlock(store, level[1 + i]);
    level[1 + i] = kRefNoValue;
  }
}

void ClearLevel(int32_t* owner, int32_t k) {
  int32_t* level = Level(owner, k);
  level[0] = 0;
  for (int32_t i = 0; i < owner[kOwnerSlots]; ++i) level[1 + i] = kRefNoValue;
}

// Removes level k: releases it, moves the later levels down, clears the
// freed last one. L and currentLevel are the caller's.
void RemoveLevelAt(ValueStore* store, int32_t* owner, int32_t k) {
  ReleaseLevel(store, owner, k);
  int32_t L = owner[kOwnerLevelCount];
  int32_t c = owner[kOwnerSlots];
  std::memmove(Level(owner, k), Level(owner, k + 1),
               static_cast<size_t>(L - 1 - k) * static_cast<size_t>(c + 1) * 4);
  ClearLevel(owner, L - 1);
}

void DiscardOldest(ValueStore* store, int32_t* owner) {
  RemoveLevelAt(store, owner, 0);
  owner[kOwnerLevelCount] -= 1;
  owner[kOwnerCurrent] -= 1;
}

void DiscardNewest(ValueStore* store, int32_t* owner) {
  int32_t L = owner[kOwnerLevelCount];
  ReleaseLevel(store, owner, L - 1);
  Level(owner, L - 1)[0] = 0;
  owner[kOwnerLevelCount] = L - 1;
}

// Resolves (owner, levelsBack, variable) to the slot's reference; 10045 or
// 10010 otherwise. levelsBack -1 names level 0.
int ResolveSlot(ValueStore* store, int32_t key, int32_t levelsBack, int32_t variable,
                int32_t** owner, int32_t** ref) {
  int32_t* o = FindOwner(store, key);
  if (o == nullptr || o[kOwnerLevelCount] == 0) return kErrNonexistentUndoSet;
  int32_t current = o[kOwnerCurrent];
  int32_t target = levelsBack < 0 ? 0 : current - levelsBack;
  if (levelsBack > current || target < 0) return kErrNonexistentUndoSet;
  int32_t slot = SlotOf(o, variable);
  if (slot < 0) return kErrVarNotFound;
  *owner = o;
  *ref = Level(o, target) + 1 + slot;
  return 0;
}

// Where the next search for a free block starts, in cells from dataStart:
// the word between the owner area and the data area, which the layout
// leaves free (the data start at least one word past the owner area's
// capacity) and images do not hold. Null in the compact layout of a store
// being restored, which has no such word.
int32_t* SearchStartWord(ValueStore* store) {
  const int64_t word = int64_t{kValueStoreHeaderWords} + store->ownerCapacity;
  if (store->ownerCapacity < 0 || (word + 1) * 4 > int64_t{store->dataStart} * 8) return nullptr;
  return Words(store) + word;
}

// The search start, always a block's first cell: every change of the
// block boundaries (merge, split, compaction, a move) puts it on one.
int32_t SearchStart(ValueStore* store) {
  const int32_t* word = SearchStartWord(store);
  return word != nullptr && *word > 0 && *word < store->dataCells ? *word : 0;
}
void SetSearchStart(ValueStore* store, int32_t b) {
  if (int32_t* word = SearchStartWord(store); word != nullptr) {
    *word = b >= 0 && b < store->dataCells ? b : 0;
  }
}

// A fit among the blocks from `from` up to `to`, merging runs of adjacent
// free blocks on the way (a run may reach past `to`); -1 when nothing fits.
// *read counts the block headers read.
int32_t FitBetween(ValueStore* store, int32_t from, int32_t to, int32_t n, int32_t* read) {
  const int32_t start = SearchStart(store);
  int32_t b = from;
  while (b < to) {
    BlockHeader* h = Block(store, b);
    ++*read;
    if (h->count >= 1) {
      b += 1 + h->length;
      continue;
    }
    int64_t length = h->length;
    while (b + 1 + length < store->dataCells) {
      BlockHeader* next = Block(store, static_cast<int32_t>(b + 1 + length));
      ++*read;
      if (next->count >= 1) break;
      length += 1 + next->length;
    }
    h->count = 0;
    h->length = static_cast<int32_t>(length);
    // A run that swallowed the block where searches start takes its place.
    if (b < start && b + 1 + length > start) SetSearchStart(store, b);
    if (length >= static_cast<int64_t>(n) + 1) {
      h->count = 1;
      h->length = n;
      BlockHeader* rest = Block(store, b + 1 + n);
      rest->count = 0;
      rest->length = static_cast<int32_t>(length - n - 1);
      SetSearchStart(store, b + 1 + n);
      return b;
    }
    b += static_cast<int32_t>(1 + length);
  }
  return -1;
}

// Next fit: the search starts behind the block cut last and wraps round to
// the start of the data area, so that a store filled with live values
// finds the free room behind them at once instead of stepping over all of
// them. A free block of exactly n cells is not taken (the rest of a cut
// block keeps its header). -1 when nothing fits.
int32_t NextFit(ValueStore* store, int32_t n, int32_t* read) {
  const int32_t start = SearchStart(store);
  int32_t b = FitBetween(store, start, store->dataCells, n, read);
  if (b < 0 && start > 0) b = FitBetween(store, 0, start, n, read);
  return b;
}

void ForEachOwner(ValueStore* store, auto&& fn) {
  int32_t* o = Words(store) + kValueStoreHeaderWords;
  for (int32_t i = 0; i < store->ownerCount; ++i) {
    fn(o);
    o += o[kOwnerLength];
  }
}

void ForEachRef(ValueStore* store, auto&& fn) {
  ForEachOwner(store, [&](int32_t* o) {
    if (o[kOwnerLevelCount] == 0) return;
    for (int32_t k = 0; k < kUndoLevels; ++k) {
      int32_t* level = Level(o, k);
      for (int32_t i = 0; i < o[kOwnerSlots]; ++i) fn(level[1 + i]);
    }
  });
}

// The owner area of a store of `bytes` bytes: an eighth of it, or the
// `ownerWords` its owner blocks were given when that is more (the area
// never shrinks, and a store grown because its owners ran out gives them
// the added words), but never past the header's end of the region.
int64_t OwnerCapacityFor(int64_t bytes, int64_t ownerWords) {
  const int64_t share = (bytes - 36) / 32;
  const int64_t most = (bytes - 36) / 4;
  const int64_t words = ownerWords > share ? ownerWords : share;
  return words < most ? words : most;
}

int64_t DataCellsFor(int64_t bytes, int64_t ownerCapacity) {
  return (bytes - 4 * ownerCapacity - 36) / 8;
}

void Layout(ValueStore* store, int64_t bytes, int64_t ownerWords) {
  store->size = static_cast<uint32_t>(bytes);
  store->ownerCapacity = static_cast<int32_t>(OwnerCapacityFor(bytes, ownerWords));
  store->dataCells = static_cast<int32_t>(DataCellsFor(bytes, store->ownerCapacity));
  store->dataStart = static_cast<int32_t>(bytes / 8 - store->dataCells);
}

}  // namespace

int InitValueStore(void* region, int64_t bytes, int64_t ownerWords) {
  if (bytes < kMinValueStoreBytes) return kErrTooSmallUndoBuf;
  auto* store = static_cast<ValueStore*>(region);
  std::memset(store, 0, sizeof(ValueStore));
  Layout(store, bytes, ownerWords);
  store->levels = kUndoLevels;
  store->ownerCount = 0;
  store->compacted = 1;
  *Block(store, 0) = {0, store->dataCells - 1};
  SetSearchStart(store, 0);
  return 0;
}

int ResizeValueStore(ValueStore* store, int64_t bytes) {
  return MoveValueStore(store, store, bytes, false);
}

int MoveValueStore(ValueStore* from, void* to, int64_t bytes, bool forOwners, bool keepOwnerArea,
                   int64_t* copied) {
  if (copied != nullptr) *copied = 0;
  if (bytes < from->size) return kErrTooSmallUndoBuf;
  auto* store = static_cast<ValueStore*>(to);
  if (bytes == from->size && store == from) return 0;
  // The data blocks up to the last one in use go straight to their place
  // in the new layout (the free cells after them are not copied: they
  // become one free block with the added ones), then the header and the
  // owner blocks in use. Both move up (or stay), so the data is copied once
  // and nothing is overwritten before it has moved.
  int32_t usedEnd = 0;
  for (int32_t b = 0; b < from->dataCells;) {
    const BlockHeader* h = Block(from, b);
    const int32_t next = b + 1 + h->length;
    if (h->length < 0 || next > from->dataCells) {
      usedEnd = from->dataCells;  // a damaged chain: every cell moves as it is
      break;
    }
    if (h->count > 0) usedEnd = next;
    b = next;
  }
  const size_t ownerBytes =
      4 * (size_t{kValueStoreHeaderWords} + static_cast<size_t>(OwnerWordsUsed(from)));
  const uint64_t* oldData = reinterpret_cast<const uint64_t*>(from) + from->dataStart;
  const int64_t ownerWords =
      int64_t{from->ownerCapacity} + (forOwners ? (bytes - int64_t{from->size}) / 4 : 0);
  ValueStore layout = *from;
  const int32_t oldDataStart = from->dataStart;  // the header may be overwritten below
  // A store growing where it lies for its values keeps its owner area:
  // the data area then starts where it did, and growth copies nothing.
  bool keepOwners = keepOwnerArea && store == from && !forOwners;
  auto layOut = [&](ValueStore* s) {
    if (!keepOwners) {
      Layout(s, bytes, ownerWords);
      return;
    }
    s->size = static_cast<uint32_t>(bytes);
    s->dataCells = static_cast<int32_t>(bytes / 8 - oldDataStart);
  };
  layOut(&layout);
  // A store that moves keeps its owner area when an eighth of its new size
  // would take room its values hold (its region gave room to the engine
  // after it had grown where it lay).
  if (keepOwnerArea && !forOwners && !keepOwners && layout.dataCells < usedEnd) {
    keepOwners = true;
    layout = *from;
    layOut(&layout);
  }
  // Neither part may lose what it holds.
  const int64_t ownerRoom = 4 * (int64_t{kValueStoreHeaderWords} + layout.ownerCapacity);
  if (layout.dataCells < usedEnd || ownerRoom < static_cast<int64_t>(ownerBytes)) {
    return kErrTooSmallUndoBuf;
  }
  uint64_t* newData = reinterpret_cast<uint64_t*>(store) + layout.dataStart;
  if (newData != oldData) {
    std::memmove(newData, oldData, static_cast<size_t>(usedEnd) * 8);
    if (copied != nullptr) *copied += int64_t{usedEnd} * 8;
  }
  if (store != from) {
    std::memmove(store, from, ownerBytes);
    if (copied != nullptr) *copied += static_cast<int64_t>(ownerBytes);
  }
  layOut(store);
  if (store->dataCells > usedEnd) *Block(store, usedEnd) = {0, store->dataCells - usedEnd - 1};
  // Searches start at the free room behind the values.
  SetSearchStart(store, usedEnd);
  return 0;
}

int AddValueStoreOwner(ValueStore* store, int32_t key) {
  int32_t used = OwnerWordsUsed(store);
  if (store->ownerCapacity < used + kOwnerAreaReserve) return kErrTooManyVarInUndoBuf;
  int32_t* o = Words(store) + kValueStoreHeaderWords + used;
  o[kOwnerLength] = kOwnerHeaderWords;
  o[kOwnerKey] = key;
  o[kOwnerSlots] = 0;
  o[kOwnerLevelCount] = 0;
  o[kOwnerCurrent] = 0;
  store->ownerCount += 1;
  return 0;
}

int RemoveValueStoreOwner(ValueStore* store, int32_t key) {
  int32_t* o = FindOwner(store, key);
  if (o == nullptr) return kErrNonexistentUndoSet;
  if (o[kOwnerLevelCount] != 0) {
    for (int32_t k = 0; k < kUndoLevels; ++k) ReleaseLevel(store, o, k);
  }
  int32_t length = o[kOwnerLength];
  int32_t* end = Words(store) + kValueStoreHeaderWords + OwnerWordsUsed(store);
  std::memmove(o, o + length, static_cast<size_t>(end - (o + length)) * 4);
  store->ownerCount -= 1;
  return 0;
}

int ChangeValueStoreOwner(ValueStore* store, int32_t oldKey, int32_t newKey) {
  int32_t* o = FindOwner(store, oldKey);
  if (o == nullptr) return kErrNonexistentUndoSet;
  o[kOwnerKey] = newKey;
  return 0;
}

bool HasValueStoreOwner(const ValueStore* store, int32_t key) {
  return FindOwner(store, key) != nullptr;
}

int64_t OwnerWordsNeeded(const ValueStore* store) {
  const int32_t* o = Words(store) + kValueStoreHeaderWords;
  int64_t words = kOwnerAreaReserve;
  for (int32_t i = 0; i < store->ownerCount; ++i) {
    words += o[kOwnerLength];
    if (o[kOwnerLevelCount] == 0) words += int64_t{kUndoLevels} * (o[kOwnerSlots] + 1);
    o += o[kOwnerLength];
  }
  return words;
}

int AddValueStoreSlot(ValueStore* store, int32_t key, int32_t variable, bool nondumpable,
                      bool newVariable) {
  int32_t* o = FindOwner(store, key);
  if (o == nullptr) return kErrNonexistentUndoSet;
  if (!newVariable && SlotOf(o, variable) >= 0) return kErrVarDuplicate;
  int32_t start = static_cast<int32_t>(o - (Words(store) + kValueStoreHeaderWords));
  int32_t c = o[kOwnerSlots];
  if (store->ownerCapacity < start + o[kOwnerLength] + (c + 1) * kUndoLevels + kOwnerAreaReserve) {
    return kErrTooManyVarInUndoBuf;
  }
  // Slots go only into the last owner before its levels exist: the block
  // then ends the owner area and holds nothing after its slot list.
  if (o[kOwnerLevelCount] != 0 ||
      start + o[kOwnerLength] != OwnerWordsUsed(store)) {
    return kErrNonexistentUndoSet;
  }
  o[kOwnerHeaderWords + 2 * c] = variable;
  o[kOwnerHeaderWords + 2 * c + 1] = nondumpable ? static_cast<int32_t>(kSlotNondumpable) : 0;
  o[kOwnerSlots] = c + 1;
  o[kOwnerLength] += 2;
  return 0;
}

bool HasValueStoreSlot(const ValueStore* store, int32_t key, int32_t variable) {
  return FindSlotIndex(store, key, variable) >= 0;
}

int32_t FindSlotIndex(const ValueStore* store, int32_t key, int32_t variable) {
  const int32_t* o = FindOwner(store, key);
  return o == nullptr ? -1 : SlotOf(o, variable);
}

int FindSlotIndexChecked(const ValueStore* store, int32_t key, int32_t variable, int32_t* index) {
  *index = FindSlotIndex(store, key, variable);
  return *index < 0 ? kErrVarNotFound : 0;
}

int NthSlotVariable(const ValueStore* store, int32_t key, int32_t n, bool dumpableOnly,
                    int32_t* variable) {
  const int32_t* o = FindOwner(store, key);
  if (o == nullptr) return kErrNonexistentUndoSet;
  if (!dumpableOnly) {
    if (n < 0 || n >= o[kOwnerSlots]) return kErrVarNotFound;
    *variable = o[kOwnerHeaderWords + 2 * n];
    return 0;
  }
  for (int32_t i = 0; i < o[kOwnerSlots]; ++i) {
    if ((o[kOwnerHeaderWords + 2 * i + 1] & kSlotNondumpable) != 0) continue;
    if (n-- == 0) {
      *variable = o[kOwnerHeaderWords + 2 * i];
      return 0;
    }
  }
  return kErrVarNotFound;
}

bool GetSlotAt(const ValueStore* store, int32_t key, int32_t index, int32_t* variable,
               uint32_t* flags) {
  const int32_t* o = FindOwner(store, key);
  if (o == nullptr || index < 0 || index >= o[kOwnerSlots]) return false;
  *variable = o[kOwnerHeaderWords + 2 * index];
  *flags = static_cast<uint32_t>(o[kOwnerHeaderWords + 2 * index + 1]);
  return true;
}

int32_t GetSlotCount(const ValueStore* store, int32_t key) {
  const int32_t* o = FindOwner(store, key);
  return o == nullptr ? 0 : o[kOwnerSlots];
}

int ClearOwnerValues(ValueStore* store, int32_t key) {
  int32_t* o = FindOwner(store, key);
  if (o == nullptr) return kErrNonexistentUndoSet;
  int32_t c = o[kOwnerSlots];
  if (o[kOwnerLevelCount] != 0) {
    for (int32_t k = 0; k < kUndoLevels; ++k) {
      ReleaseLevel(store, o, k);
      Level(o, k)[0] = 0;
    }
  } else {
    // The levels go behind the slot list; later owner blocks move up.
    int32_t used = OwnerWordsUsed(store);
    int32_t words = kUndoLevels * (c + 1);
    if (used + words > store->ownerCapacity) return kErrTooManyVarInUndoBuf;
    int32_t* end = Words(store) + kValueStoreHeaderWords + used;
    int32_t* after = o + o[kOwnerLength];
    std::memmove(after + words, after, static_cast<size_t>(end - after) * 4);
    o[kOwnerLength] += words;
    for (int32_t k = 0; k < kUndoLevels; ++k) ClearLevel(o, k);
  }
  o[kOwnerLevelCount] = 1;
  o[kOwnerCurrent] = 0;
  return 0;
}

int GetStoredValue(ValueStore* store, int32_t key, int32_t levelsBack, int32_t variable,
                   int32_t* cells, uint64_t** data) {
  if (levelsBack < 0) return kErrNonexistentUndoSet;
  int32_t* o;
  int32_t* ref;
  if (int rc = ResolveSlot(store, key, levelsBack, variable, &o, &ref); rc != 0) return rc;
  if (*ref < 0) {
    *cells = 0;
    *data = nullptr;
  } else {
    *cells = Block(store, *ref)->length;
    *data = reinterpret_cast<uint64_t*>(Block(store, *ref) + 1);
  }
  return 0;
}

namespace {

// A "_nondumpable" variable's value that no other level holds gives its
// room to the value that replaces it when the new block fits only with it:
// the old block goes, then the new one is cut. Only when it then surely
// fits (a compaction makes one free block of all the free room, which
// must exceed the new block by a header): so the store never fails after
// the old value went. True when the new block is *reference, the slot
// at `target` holding no value until the caller sets it.
bool TakeRoomOfReplacedValue(ValueStore* store, int32_t* target, int32_t cells,
                             int32_t* reference) {
  if (*target < 0) return false;
  const BlockHeader* old = Block(store, *target);
  if (old->count != 1) return false;
  const int64_t freeCells = FreeValueStoreBytes(store) / 8 + 1 + old->length;
  if (freeCells < int64_t{cells} + 2) return false;
  ReleaseValueBlock(store, *target);
  *target = kRefNoValue;
  return AllocateValueBlock(store, cells, reference) == 0;
}

}  // namespace

int SetStoredValue(ValueStore* store, int32_t key, int32_t levelsBack, int32_t variable,
                   int32_t cells, uint64_t** data, bool mayGrow, int32_t* discarded) {
  int32_t* o;
  int32_t* ref;
  if (discarded != nullptr) *discarded = 0;
  if (int rc = ResolveSlot(store, key, levelsBack, variable, &o, &ref); rc != 0) return rc;
  *data = nullptr;
  int32_t slot = SlotOf(o, variable);
  if (cells < 1) {
    ReleaseValueBlock(store, *ref);
    *ref = kRefEmpty;
    return 0;
  }
  // The target is held as a distance from the oldest level, which moves as
  // levels are discarded below it.
  int32_t back = levelsBack < 0 ? o[kOwnerCurrent] : levelsBack;
  const bool nondumpable = (o[kOwnerHeaderWords + 2 * slot + 1] & kSlotNondumpable) != 0;
  if (nondumpable) {
    while (back < o[kOwnerCurrent]) DiscardOldest(store, o);
  }
  int32_t reference = -1;
  while (true) {
    int rc = AllocateValueBlock(store, cells, &reference);
    if (rc == 0) break;
    // Undo never keeps a "_nondumpable" value: the one replaced makes room
    // before the store grows.
    if (nondumpable && TakeRoomOfReplacedValue(store, &Level(o, o[kOwnerCurrent] - back)[1 + slot],
                                               cells, &reference)) {
      break;
    }
    // A store that may still grow keeps every level the user can undo or
    // redo: the caller grows it first.
    if (mayGrow) return kErrVarTooLargeForUndo;
    if (o[kOwnerCurrent] > back + 1) {
      DiscardOldest(store, o);
    } else if (o[kOwnerCurrent] + 1 < o[kOwnerLevelCount]) {
      DiscardNewest(store, o);
    } else {
      return kErrVarTooLargeForUndo;
    }
    if (discarded != nullptr) *discarded += 1;
  }
  // The old value goes once the new one has its block, so a store that
  // fails leaves it in place. Compaction and discarded levels may have
  // moved both the block and the level: the slot is found again.
  int32_t* target = &Level(o, o[kOwnerCurrent] - back)[1 + slot];
  ReleaseValueBlock(store, *target);
  *target = reference;
  *data = reinterpret_cast<uint64_t*>(Block(store, reference) + 1);
  return 0;
}

int SetStoredValueInEveryLevel(ValueStore* store, int32_t key, int32_t variable, int32_t cells,
                               uint64_t** data) {
  int32_t* o;
  int32_t* ref;
  if (int rc = ResolveSlot(store, key, 0, variable, &o, &ref); rc != 0) return rc;
  *data = nullptr;
  int32_t reference = kRefEmpty;
  // The old values go once the new one has its block, so a store that
  // fails leaves them in place (compaction may move them meanwhile).
  if (cells >= 1) {
    if (int rc = AllocateValueBlock(store, cells, &reference); rc != 0) return rc;
  }
  const int32_t slot = SlotOf(o, variable);
  const int32_t levels = o[kOwnerLevelCount];
  for (int32_t k = 0; k < levels; ++k) {
    int32_t* r = &Level(o, k)[1 + slot];
    ReleaseValueBlock(store, *r);
    *r = reference;
  }
  if (reference >= 0) {
    Block(store, reference)->count = levels;
    *data = reinterpret_cast<uint64_t*>(Block(store, reference) + 1);
  }
  return 0;
}

bool HasValue(const ValueStore* store, int32_t key, int32_t levelsBack, int32_t variable) {
  int32_t* o;
  int32_t* ref;
  auto* s = const_cast<ValueStore*>(store);
  return ResolveSlot(s, key, levelsBack, variable, &o, &ref) == 0 && *ref >= kRefEmpty;
}

bool IsNeeded(const ValueStore* store, int32_t key, int32_t levelsBack, int32_t variable) {
  int32_t* o;
  int32_t* ref;
  auto* s = const_cast<ValueStore*>(store);
  return ResolveSlot(s, key, levelsBack, variable, &o, &ref) == 0 && *ref == kRefNeeded;
}

int SetSlotMark(ValueStore* store, int32_t key, int32_t levelsBack, int32_t variable,
                bool needed) {
  int32_t* o;
  int32_t* ref;
  if (int rc = ResolveSlot(store, key, levelsBack, variable, &o, &ref); rc != 0) return rc;
  ReleaseValueBlock(store, *ref);
  *ref = needed ? kRefNeeded : kRefNoValue;
  return 0;
}

void ClearNeededMarks(ValueStore* store, int32_t key, int32_t levelsBack) {
  int32_t* o = FindOwner(store, key);
  if (o == nullptr || o[kOwnerLevelCount] == 0) return;
  int32_t k = levelsBack < 0 ? 0 : o[kOwnerCurrent] - levelsBack;
  if (k < 0 || levelsBack > o[kOwnerCurrent]) return;
  int32_t* level = Level(o, k);
  for (int32_t i = 0; i < o[kOwnerSlots]; ++i) {
    if (level[1 + i] == kRefNeeded) level[1 + i] = kRefNoValue;
  }
}

int PushUndoLevel(ValueStore* store, int32_t key, int32_t reason) {
  int32_t* o = FindOwner(store, key);
  if (o == nullptr || o[kOwnerLevelCount] == 0) return kErrNonexistentUndoSet;
  while (o[kOwnerLevelCount] > o[kOwnerCurrent] + 1) DiscardNewest(store, o);
  if (o[kOwnerLevelCount] == kUndoLevels) {
    RemoveLevelAt(store, o, 0);
    o[kOwnerLevelCount] -= 1;
  }
  int32_t L = o[kOwnerLevelCount];
  const int32_t* from = Level(o, L - 1);
  int32_t* to = Level(o, L);
  to[0] = reason;
  for (int32_t i = 0; i < o[kOwnerSlots]; ++i) {
    to[1 + i] = from[1 + i];
    if (from[1 + i] >= 0) Block(store, from[1 + i])->count += 1;
  }
  o[kOwnerCurrent] = L;
  o[kOwnerLevelCount] = L + 1;
  return 0;
}

int DropUndoLevel(ValueStore* store, int32_t key) {
  int32_t* o = FindOwner(store, key);
  if (o == nullptr || o[kOwnerLevelCount] <= 1) return kErrNonexistentUndoSet;
  DiscardNewest(store, o);
  int32_t L = o[kOwnerLevelCount];
  if (o[kOwnerCurrent] >= L) o[kOwnerCurrent] = L - 1;
  return 0;
}

int RemoveUndoLevel(ValueStore* store, int32_t key, int32_t k) {
  int32_t* o = FindOwner(store, key);
  // The only level is never removed: an owner always has a current level.
  if (o == nullptr || k < 0 || k + 1 > o[kOwnerLevelCount] || o[kOwnerLevelCount] <= 1) {
    return kErrNonexistentUndoSet;
  }
  int32_t L = o[kOwnerLevelCount];
  int32_t j = L - k - 1;
  RemoveLevelAt(store, o, j);
  // The current level keeps its contents: it moves down with the levels
  // above the removed one; a removed current level is replaced by the one
  // below it when it was the newest.
  int32_t current = o[kOwnerCurrent];
  if (current > j || current == L - 1) current -= 1;
  o[kOwnerCurrent] = current;
  o[kOwnerLevelCount] = L - 1;
  return 0;
}

int UndoLevel(ValueStore* store, int32_t key) {
  int32_t* o = FindOwner(store, key);
  if (o == nullptr || o[kOwnerLevelCount] == 0) return kErrNonexistentUndoSet;
  if (o[kOwnerCurrent] == 0) return kErrCannotUndo;
  o[kOwnerCurrent] -= 1;
  return 0;
}

int RedoLevel(ValueStore* store, int32_t key) {
  int32_t* o = FindOwner(store, key);
  if (o == nullptr || o[kOwnerLevelCount] == 0) return kErrNonexistentUndoSet;
  if (o[kOwnerCurrent] + 1 >= o[kOwnerLevelCount]) return kErrCannotRedo;
  o[kOwnerCurrent] += 1;
  return 0;
}

bool CanUndo(const ValueStore* store, int32_t key) {
  const int32_t* o = FindOwner(store, key);
  return o != nullptr && o[kOwnerCurrent] > 0;
}

bool CanRedo(const ValueStore* store, int32_t key) {
  const int32_t* o = FindOwner(store, key);
  return o != nullptr && o[kOwnerCurrent] < o[kOwnerLevelCount] - 1;
}

int ResetOwnerHistory(ValueStore* store, int32_t key) {
  int32_t* o = FindOwner(store, key);
  if (o == nullptr) return kErrNonexistentUndoSet;
  if (o[kOwnerLevelCount] == 0) return 0;
  while (o[kOwnerLevelCount] > o[kOwnerCurrent] + 1) DiscardNewest(store, o);
  int32_t current = o[kOwnerCurrent];
  if (o[kOwnerLevelCount] > 1) {
    for (int32_t k = 0; k < current; ++k) ReleaseLevel(store, o, k);
    std::memcpy(Level(o, 0), Level(o, current), static_cast<size_t>(o[kOwnerSlots] + 1) * 4);
    for (int32_t k = 1; k < kUndoLevels; ++k) ClearLevel(o, k);
  }
  o[kOwnerLevelCount] = 1;
  o[kOwnerCurrent] = 0;
  return 0;
}

void ResetAllHistories(ValueStore* store) {
  ForEachOwner(store, [&](int32_t* o) { (void)ResetOwnerHistory(store, o[kOwnerKey]); });
}

int32_t GetCurrentLevelTag(const ValueStore* store, int32_t key) {
  const int32_t* o = FindOwner(store, key);
  if (o == nullptr || o[kOwnerLevelCount] == 0) return 0;
  return Level(o, o[kOwnerCurrent])[0];
}

int32_t GetNextLevelTag(const ValueStore* store, int32_t key) {
  const int32_t* o = FindOwner(store, key);
  if (o == nullptr || o[kOwnerCurrent] + 1 >= o[kOwnerLevelCount]) return 0;
  return Level(o, o[kOwnerCurrent] + 1)[0];
}

bool CurrentLevelDiffers(const ValueStore* store, int32_t key) {
  const int32_t* o = FindOwner(store, key);
  if (o == nullptr || o[kOwnerLevelCount] == 0 || o[kOwnerCurrent] == 0) return false;
  const int32_t* now = Level(o, o[kOwnerCurrent]);
  const int32_t* before = Level(o, o[kOwnerCurrent] - 1);
  for (int32_t i = 0; i < o[kOwnerSlots]; ++i) {
    const int32_t a = now[1 + i] == kRefNeeded ? kRefNoValue : now[1 + i];
    const int32_t b = before[1 + i] == kRefNeeded ? kRefNoValue : before[1 + i];
    if (a != b) return true;
  }
  return false;
}

bool CurrentLevelChangesValues(const ValueStore* store, int32_t key) {
  const int32_t* o = FindOwner(store, key);
  if (o == nullptr || o[kOwnerLevelCount] == 0 || o[kOwnerCurrent] == 0) return false;
  auto* self = const_cast<ValueStore*>(store);
  const int32_t* now = Level(o, o[kOwnerCurrent]);
  const int32_t* before = Level(o, o[kOwnerCurrent] - 1);
  for (int32_t i = 0; i < o[kOwnerSlots]; ++i) {
    const int32_t a = now[1 + i] == kRefNeeded ? kRefNoValue : now[1 + i];
    const int32_t b = before[1 + i] == kRefNeeded ? kRefNoValue : before[1 + i];
    if (a == b) continue;
    if (a < 0 || b < 0) return true;
    const BlockHeader* x = Block(self, a);
    const BlockHeader* y = Block(self, b);
    if (x->length != y->length ||
        std::memcmp(x + 1, y + 1, static_cast<size_t>(x->length) * 8) != 0) {
      return true;
    }
  }
  return false;
}

bool DropUnchangedLevel(ValueStore* store, int32_t key) {
  const int32_t* o = FindOwner(store, key);
  if (o == nullptr || o[kOwnerCurrent] == 0 || o[kOwnerCurrent] + 1 != o[kOwnerLevelCount] ||
      CurrentLevelChangesValues(store, key)) {
    return false;
  }
  return DropUndoLevel(store, key) == 0;
}

bool GetLevelState(const ValueStore* store, int32_t key, int32_t* levelCount,
                   int32_t* currentLevel) {
  const int32_t* o = FindOwner(store, key);
  if (o == nullptr) return false;
  *levelCount = o[kOwnerLevelCount];
  *currentLevel = o[kOwnerCurrent];
  return true;
}

int AllocateValueBlock(ValueStore* store, int32_t cells, int32_t* reference,
                       int32_t* headersRead) {
  if (cells <= 0) {
    *reference = kRefNoValue;
    return 0;
  }
  int32_t read = 0;
  int32_t b = NextFit(store, cells, &read);
  if (b < 0 && store->compacted == 0) {
    CompactValueStore(store);
    b = NextFit(store, cells, &read);
  }
  if (headersRead != nullptr) *headersRead = read;
  if (b < 0) return kErrVarTooLargeForUndo;
  *reference = b;
  return 0;
}

void ReleaseValueBlock(ValueStore* store, int32_t reference) {
  if (reference < 0) return;
  Block(store, reference)->count -= 1;
  store->compacted = 0;
}

int ShrinkValueStore(ValueStore* store, int64_t bytes) {
  if (bytes <= 0 || bytes % 8 != 0 || int64_t{store->size} - bytes < kMinValueStoreBytes) {
    return kErrTooSmallUndoBuf;
  }
  if (store->compacted == 0) CompactValueStore(store);
  int32_t usedEnd = 0;
  for (int32_t b = 0; b < store->dataCells;) {
    const BlockHeader* h = Block(store, b);
    if (h->length < 0) return kErrTooSmallUndoBuf;  // a damaged chain: nothing is cut
    if (h->count >= 1) usedEnd = b + 1 + h->length;
    b += 1 + h->length;
  }
  const int64_t cells = bytes / 8;
  if (int64_t{store->dataCells} - usedEnd < cells) return kErrTooSmallUndoBuf;
  store->size -= static_cast<uint32_t>(bytes);
  store->dataCells -= static_cast<int32_t>(cells);
  if (store->dataCells > usedEnd) *Block(store, usedEnd) = {0, store->dataCells - usedEnd - 1};
  SetSearchStart(store, usedEnd);
  return 0;
}

int64_t FreeValueStoreBytes(ValueStore* store) {
  int64_t cells = 0;
  for (int32_t b = 0; b < store->dataCells;) {
    const BlockHeader* h = Block(store, b);
    if (h->length < 0) break;  // a damaged chain: what it holds is not known
    if (h->count < 1) cells += 1 + int64_t{h->length};
    b += 1 + h->length;
  }
  return 8 * cells;
}

void CompactValueStore(ValueStore* store) {
  // Pass 1: each used block's new place goes into its count field as
  // -(place + 1); free blocks get count 0.
  int32_t destination = 0;
  for (int32_t b = 0; b < store->dataCells;) {
    BlockHeader* h = Block(store, b);
    if (h->count >= 1) {
      h->count = -(destination + 1);
      destination += 1 + h->length;
    } else {
      h->count = 0;
    }
    b += 1 + h->length;
  }
  // Pass 2: references follow their blocks.
  ForEachRef(store, [&](int32_t& ref) {
    if (ref >= 0) ref = -Block(store, ref)->count - 1;
  });
  // Pass 3: blocks move down in order (a block never lands on one not yet
  // read); counts restart at 0.
  for (int32_t b = 0; b < store->dataCells;) {
    BlockHeader h = *Block(store, b);
    if (h.count < 0) {
      int32_t to = -h.count - 1;
      std::memmove(Block(store, to), Block(store, b), static_cast<size_t>(1 + h.length) * 8);
      Block(store, to)->count = 0;
    }
    b += 1 + h.length;
  }
  // Pass 4: counts from the references.
  ForEachRef(store, [&](int32_t& ref) {
    if (ref >= 0) Block(store, ref)->count += 1;
  });
  if (destination < store->dataCells) {
    *Block(store, destination) = {0, store->dataCells - destination - 1};
  }
  SetSearchStart(store, destination);
  store->compacted = 1;
}

void SummarizeValueStore(ValueStore* store, ValueStoreSummary* summary) {
  CompactValueStore(store);
  int32_t used = 0;
  for (int32_t b = 0; b < store->dataCells;) {
    BlockHeader* h = Block(store, b);
    if (h->count < 1) break;
    b += 1 + h->length;
    used = b;
  }
  summary->ownerBytes = 28 + 4 * OwnerWordsUsed(store);
  summary->usedCells = used;
  summary->ownerCount = store->ownerCount;
}

int SaveValueStore(ValueStore* store, const ValueStoreSummary& summary, StoreWriteCallback write,
                   void* data) {
  // The header is written in its compact form, as a restore lays it out:
  // nothing in it depends on this region's size.
  const ValueStore live = *store;
  const uint64_t* cells = reinterpret_cast<const uint64_t*>(store) + store->dataStart;
  store->size = static_cast<uint32_t>(summary.ownerBytes + 8 * summary.usedCells);
  store->dataCells = summary.usedCells;
  store->ownerCapacity = (summary.ownerBytes - 28) / 4;
  store->dataStart = (summary.ownerBytes + 7) / 8;
  bool ok = write(store, static_cast<size_t>(summary.ownerBytes), data);
  *store = live;
  ok = ok && write(cells, static_cast<size_t>(summary.usedCells) * 8, data);
  return ok ? 0 : kIoErr;
}

namespace {

// Whether the store's ownerCount owner blocks, walked by their lengths,
// each hold at least a header and together stay within `words` words.
bool OwnerChainFits(const ValueStore* store, int32_t words) {
  if (store->ownerCount < 0) return false;
  const int32_t* o = Words(store) + kValueStoreHeaderWords;
  int64_t used = 0;
  for (int32_t i = 0; i < store->ownerCount; ++i) {
    if (words - used < kOwnerHeaderWords) return false;
    const int32_t length = o[kOwnerLength];
    if (length < kOwnerHeaderWords || length > words - used) return false;
    used += length;
    o += length;
  }
  return true;
}

}  // namespace

int64_t ValueStoreBytesFor(const ValueStoreSummary& summary) {
  const int64_t ownerWords = (int64_t{summary.ownerBytes} - 28) / 4;
  // Owners beyond an eighth take their words and the data its cells; else
  // the data takes seven eighths, less the header. A few bytes more for
  // the rounding of both.
  const int64_t forOwners = 36 + 4 * ownerWords + 8 * int64_t{summary.usedCells};
  const int64_t forData = (8 * int64_t{summary.usedCells} + 36) * 8 / 7 + 36;
  return (forOwners > forData ? forOwners : forData) + 64;
}

int RestoreValueStore(ValueStore* store, const ValueStoreSummary& summary, StoreReadCallback read,
                      void* data) {
  int64_t regionBytes = store->size;
  if (summary.ownerBytes < 28 || summary.ownerBytes % 4 != 0 || summary.usedCells < 0 ||
      regionBytes / 8 < (int64_t{summary.ownerBytes} + 7) / 8 + summary.usedCells) {
    return kErrVarTooLargeForUndo;
  }
  // The region's layout gives the owner blocks at least the words they
  // use and the data the rest: the data must fit it, or the resize below
  // would cut it.
  const int64_t ownerCapacity = OwnerCapacityFor(regionBytes, (summary.ownerBytes - 28) / 4);
  if ((summary.ownerBytes - 28) / 4 > ownerCapacity ||
      summary.usedCells > DataCellsFor(regionBytes, ownerCapacity)) {
    return kErrVarTooLargeForUndo;
  }
  if (read == nullptr) return 0;
  if (!read(store, static_cast<size_t>(summary.ownerBytes), data)) return kErrInit;
  store->ownerCapacity = (summary.ownerBytes - 28) / 4;
  // The resize below walks the owner blocks by their lengths: a damaged
  // chain must not take it outside the words just read.
  if (!OwnerChainFits(store, store->ownerCapacity)) return kErrInit;
  store->dataStart = (summary.ownerBytes - summary.ownerBytes % 4 + 7) / 8;
  store->dataCells = summary.usedCells;
  if (!read(reinterpret_cast<uint64_t*>(store) + store->dataStart,
            static_cast<size_t>(summary.usedCells) * 8, data)) {
    return kErrInit;
  }
  store->compacted = 1;
  store->size = static_cast<uint32_t>((int64_t{summary.ownerBytes} + 7) / 8 * 8 +
                                      8 * int64_t{summary.usedCells});
  // The word that says where searches start was not in the image; the
  // resize puts it behind the values when it lays the store out anew.
  SetSearchStart(store, 0);
  return ResizeValueStore(store, regionBytes);
}

namespace {

// Applies `step` (-1 or +1) to the count of every block some kept level
// refers to; false when a count would drop below 0.
bool TallyReferences(ValueStore* store, int32_t step) {
  int32_t* o = Words(store) + kValueStoreHeaderWords;
  for (int32_t i = 0; i < store->ownerCount; ++i, o += o[kOwnerLength]) {
    if (o[kOwnerLength] == kOwnerHeaderWords + 2 * o[kOwnerSlots]) continue;
    for (int32_t k = 0; k < o[kOwnerLevelCount]; ++k) {
      const int32_t* level = Level(o, k);
      for (int32_t s = 0; s < o[kOwnerSlots]; ++s) {
        if (level[1 + s] < 0) continue;
        BlockHeader* h = Block(store, level[1 + s]);
        if (step < 0 && h->count < 1) return false;
        h->count += step;
      }
    }
  }
  return true;
}

}  // namespace

bool IsRestoredValueStoreSound(ValueStore* store, int32_t ownerBytes, int32_t usedCells,
                               uint64_t* scratch, int64_t scratchBits) {
  if (store->levels != kUndoLevels || store->ownerCount < 0 || store->dataCells < 0 ||
      store->ownerCapacity < 0 || usedCells < 0 || usedCells > store->dataCells ||
      scratch == nullptr || scratchBits < usedCells) {
    return false;
  }
  // Owner blocks.
  const int32_t* o = Words(store) + kValueStoreHeaderWords;
  int64_t words = 0;
  for (int32_t i = 0; i < store->ownerCount; ++i) {
    if (store->ownerCapacity - words < kOwnerHeaderWords) return false;
    const int64_t c = o[kOwnerSlots];
    const int64_t length = o[kOwnerLength];
    const int64_t bare = kOwnerHeaderWords + 2 * c;
    const int64_t full = bare + int64_t{kUndoLevels} * (c + 1);
    const int32_t L = o[kOwnerLevelCount];
    if (c < 0 || c > store->ownerCapacity || length > store->ownerCapacity - words ||
        (length != bare && length != full) || L < 0 || L > kUndoLevels ||
        (length == bare && L != 0) || (L > 0 && (o[kOwnerCurrent] < 0 || o[kOwnerCurrent] >= L))) {
      return false;
    }
    const int32_t* p = Words(store) + kValueStoreHeaderWords;
    for (int32_t j = 0; j < i; ++j, p += p[kOwnerLength]) {
      if (p[kOwnerKey] == o[kOwnerKey]) return false;
    }
    words += length;
    o += length;
  }
  if (int64_t{kValueStoreHeaderWords} * 4 + 4 * words != ownerBytes) return false;
  // The used blocks tile the cells the image held; the rest is one free
  // block, as the resize left it.
  uint64_t* starts = scratch;
  std::memset(starts, 0, static_cast<size_t>((int64_t{usedCells} + 63) / 64) * 8);
  for (int64_t b = 0; b < usedCells;) {
    const BlockHeader* h = Block(store, static_cast<int32_t>(b));
    if (h->count < 1 || h->length < 0 || h->length >= usedCells - b) return false;
    starts[b / 64] |= uint64_t{1} << (b % 64);
    b += 1 + int64_t{h->length};
  }
  if (usedCells < store->dataCells) {
    BlockHeader* h = Block(store, usedCells);
    if (h->count > 0 || h->length != store->dataCells - usedCells - 1) return false;
    h->count = 0;
  }
  // References.
  o = Words(store) + kValueStoreHeaderWords;
  for (int32_t i = 0; i < store->ownerCount; ++i, o += o[kOwnerLength]) {
    if (o[kOwnerLength] == kOwnerHeaderWords + 2 * o[kOwnerSlots]) continue;
    for (int32_t k = 0; k < kUndoLevels; ++k) {
      const int32_t* level = Level(o, k);
      for (int32_t s = 0; s < o[kOwnerSlots]; ++s) {
        const int32_t ref = level[1 + s];
        const bool kept = k < o[kOwnerLevelCount];
        if (!kept && ref != kRefNoValue) return false;
        if (kept && ref < 0 && ref != kRefEmpty && ref != kRefNoValue && ref != kRefNeeded) {
          return false;
        }
        if (ref >= 0 && (ref >= usedCells || (starts[ref / 64] >> (ref % 64) & 1) == 0)) {
          return false;
        }
      }
    }
  }
  // Reference counts: every count must come down to 0 exactly.
  if (!TallyReferences(store, -1)) return false;
  bool counts = true;
  for (int32_t b = 0; b < usedCells; b += 1 + Block(store, b)->length) {
    if (Block(store, b)->count != 0) counts = false;
  }
  (void)TallyReferences(store, 1);
  return counts;
}

int32_t ValueBlockSearchStart(const ValueStore* store) {
  return SearchStart(const_cast<ValueStore*>(store));
}

bool NextUsedValueBlock(const ValueStore* store, int32_t* block, const uint64_t** cells,
                        int32_t* length) {
  auto* s = const_cast<ValueStore*>(store);
  while (*block >= 0 && *block < s->dataCells) {
    const BlockHeader* h = Block(s, *block);
    const int32_t b = *block;
    *block = b + 1 + h->length;
    if (h->count >= 1) {
      *cells = reinterpret_cast<const uint64_t*>(h + 1);
      *length = h->length;
      return true;
    }
  }
  return false;
}

}  // namespace qel
