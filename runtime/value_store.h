// The value store: per instance (owner) the values of its variables in up to
// 16 sliding history levels of reference-counted blocks, which are the
// runtime's undo and redo. Its words are written into the runtime image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

inline constexpr int32_t kUndoLevels = 16;         // history levels kept per owner
inline constexpr int32_t kValueStoreHeaderWords = 7;
inline constexpr int32_t kMinValueStoreBytes = 8192;
// Owner words that must stay free after adding an owner or a slot.
inline constexpr int32_t kOwnerAreaReserve = 128;

// Slot references.
inline constexpr int32_t kRefEmpty = -1;     // an empty value, no data
inline constexpr int32_t kRefNoValue = -2;
inline constexpr int32_t kRefNeeded = -3;    // no value, and a make handler must compute it

// Slot flags.
inline constexpr uint32_t kSlotNondumpable = 1;

// Reasons recorded in a level's tag.
inline constexpr int32_t kUndoReasonLayout = 1;
inline constexpr int32_t kUndoReasonInstanceBuiltin = 2;
inline constexpr int32_t kUndoReasonScale = 3;
inline constexpr int32_t kUndoReasonFigureOptions = 4;
inline constexpr int32_t kUndoReasonKey = 5;
inline constexpr int32_t kUndoReasonMenu = 6;
inline constexpr int32_t kUndoReasonImport = 7;
inline constexpr int32_t kUndoReasonScroll = 13;

// The store's header; owner blocks follow from word 7, the data area lies
// at cell dataStart.
struct ValueStore {
  uint32_t size;          // bytes of the region (the compact size while saved)
  int32_t levels;         // 16
  int32_t ownerCapacity;  // words available for owner blocks
  int32_t ownerCount;
  int32_t dataCells;
  int32_t dataStart;      // in 8-byte cells from the store's start
  uint8_t compacted;      // used blocks first, one free block after them
  uint8_t spare[3];
};
static_assert(sizeof(ValueStore) == 4 * kValueStoreHeaderWords);

// 0, or kErrTooSmallUndoBuf below 8,192 bytes. The owner blocks' area
// takes an eighth of the store, or `ownerWords` when that is more (what an
// earlier growth gave the owners of a store laid out anew).
[[nodiscard]] int InitValueStore(void* region, int64_t bytes, int64_t ownerWords = 0);
// The owner blocks' area takes an eighth of the store, or the words it had
// when that is more: it never shrinks.
// 0, or kErrTooSmallUndoBuf when smaller than the current size. Moves the
// data area to its new place and appends the added cells as a free block.
[[nodiscard]] int ResizeValueStore(ValueStore* store, int64_t bytes);
// ResizeValueStore for a store that also moves from `from` to `to` (at or
// above it, the regions may overlap): the data area is copied once, to its
// place in the new layout. `forOwners` gives all the added bytes to the
// owner blocks' area (the store grows because it ran out,
// kErrTooManyVarInUndoBuf): slots and levels cost 72 bytes a variable, which
// an eighth of the growth would hold only for eight times the bytes.
// With `keepOwnerArea`, a store that stays where it is (to == from) and
// grows for its values keeps its owner area: the data area keeps its start
// and nothing is copied. *copied (when given) receives the bytes copied.
[[nodiscard]] int MoveValueStore(ValueStore* from, void* to, int64_t bytes, bool forOwners,
                                 bool keepOwnerArea = false, int64_t* copied = nullptr);

// Owners and slots.
[[nodiscard]] int AddValueStoreOwner(ValueStore* store, int32_t key);
[[nodiscard]] int RemoveValueStoreOwner(ValueStore* store, int32_t key);
[[nodiscard]] int ChangeValueStoreOwner(ValueStore* store, int32_t oldKey, int32_t newKey);
bool HasValueStoreOwner(const ValueStore* store, int32_t key);
// The owner words the owners need once each has its levels, with the
// reserve kept free: what ownerCapacity must reach for them.
int64_t OwnerWordsNeeded(const ValueStore* store);
// Only into the owner added last, before its levels exist. `newVariable`
// says that no slot can hold the variable yet (its name was just added),
// which spares the search for a duplicate.
[[nodiscard]] int AddValueStoreSlot(ValueStore* store, int32_t key, int32_t variable,
                                    bool nondumpable, bool newVariable = false);
bool HasValueStoreSlot(const ValueStore* store, int32_t key, int32_t variable);
int32_t FindSlotIndex(const ValueStore* store, int32_t key, int32_t variable);
[[nodiscard]] int FindSlotIndexChecked(const ValueStore* store, int32_t key, int32_t variable,
                                       int32_t* index);
[[nodiscard]] int NthSlotVariable(const ValueStore* store, int32_t key, int32_t n,
                                  bool dumpableOnly, int32_t* variable);
int32_t GetSlotCount(const ValueStore* store, int32_t key);
// Slot `index` of the owner in order: its variable and flags; false when
// there is no such owner or slot.
bool GetSlotAt(const ValueStore* store, int32_t key, int32_t index, int32_t* variable,
               uint32_t* flags);
// Creates the levels, or releases every value; then one level, current.
[[nodiscard]] int ClearOwnerValues(ValueStore* store, int32_t key);

// Values, in the engine's saved form.
[[nodiscard]] int GetStoredValue(ValueStore* store, int32_t key, int32_t levelsBack,
                                 int32_t variable, int32_t* cells, uint64_t** data);
// levelsBack -1 is level 0, the oldest kept. Gives the address of `cells`
// cells where the caller writes the value (null for cells < 1: an empty
// value). A value that does not fit makes room by discarding the oldest
// levels, then the redo levels (*discarded, when given, receives how many
// went); while `mayGrow` (the store's region can still grow) it discards
// none and gives kErrVarTooLargeForUndo, so that the region grows first.
// A "_nondumpable" variable's old value, which no level but the target
// holds, gives its room to the new one before any of that, when the new
// one then surely fits: a failure still leaves the old value in place.
[[nodiscard]] int SetStoredValue(ValueStore* store, int32_t key, int32_t levelsBack,
                                 int32_t variable, int32_t cells, uint64_t** data,
                                 bool mayGrow = false, int32_t* discarded = nullptr);
// The same value in every level of the history, redo levels included: one
// block that all of them share, so that undo and redo keep it. Older levels
// stay (a "_nondumpable" variable discards none). Gives the address where
// the caller writes the value, as SetStoredValue does.
[[nodiscard]] int SetStoredValueInEveryLevel(ValueStore* store, int32_t key, int32_t variable,
                                             int32_t cells, uint64_t** data);
bool HasValue(const ValueStore* store, int32_t key, int32_t levelsBack, int32_t variable);
bool IsNeeded(const ValueStore* store, int32_t key, int32_t levelsBack, int32_t variable);
[[nodiscard]] int SetSlotMark(ValueStore* store, int32_t key, int32_t levelsBack,
                              int32_t variable, bool needed);
void ClearNeededMarks(ValueStore* store, int32_t key, int32_t levelsBack);

// History.
[[nodiscard]] int PushUndoLevel(ValueStore* store, int32_t key, int32_t reason);
[[nodiscard]] int DropUndoLevel(ValueStore* store, int32_t key);
[[nodiscard]] int RemoveUndoLevel(ValueStore* store, int32_t key, int32_t k);
[[nodiscard]] int UndoLevel(ValueStore* store, int32_t key);
[[nodiscard]] int RedoLevel(ValueStore* store, int32_t key);
bool CanUndo(const ValueStore* store, int32_t key);
bool CanRedo(const ValueStore* store, int32_t key);
[[nodiscard]] int ResetOwnerHistory(ValueStore* store, int32_t key);
void ResetAllHistories(ValueStore* store);
int32_t GetCurrentLevelTag(const ValueStore* store, int32_t key);
int32_t GetNextLevelTag(const ValueStore* store, int32_t key);
// Whether the current level holds other values than the level below it
// (a stored value, even an equal one, is another block); false at level 0
// and without owner. A variable marked for its make handler counts as one
// without value.
bool CurrentLevelDiffers(const ValueStore* store, int32_t key);
// Whether the current level changes any variable's value from the level
// below it: a value stored again with the same bytes is no change.
bool CurrentLevelChangesValues(const ValueStore* store, int32_t key);
// Drops the current level when it is the newest and changes no value (an
// undo step that would undo nothing); true when it went.
bool DropUnchangedLevel(ValueStore* store, int32_t key);
// Levels in use and the current level; false without owner.
bool GetLevelState(const ValueStore* store, int32_t key, int32_t* levelCount,
                   int32_t* currentLevel);

// Blocks. A block of `cells` cells (count 1), or reference -2 for cells < 1;
// kErrVarTooLargeForUndo when none fits even after compaction. The search
// starts behind the block cut last and wraps round (next fit). `headersRead`,
// when given, receives the block headers the search read: the measure of its
// cost.
[[nodiscard]] int AllocateValueBlock(ValueStore* store, int32_t cells, int32_t* reference,
                                     int32_t* headersRead = nullptr);
void ReleaseValueBlock(ValueStore* store, int32_t reference);
void CompactValueStore(ValueStore* store);
// Gives up the last `bytes` (a multiple of 8) of the store's region, taken
// from its free data cells: the blocks in use are compacted first, the
// owner area and the data area's start stay. kErrTooSmallUndoBuf, nothing
// cut, when the free cells are too few or less than 8,192 bytes would be
// left.
[[nodiscard]] int ShrinkValueStore(ValueStore* store, int64_t bytes);
// The bytes of the data area's free blocks, headers included: what a
// compaction makes one block of.
int64_t FreeValueStoreBytes(ValueStore* store);
// The block where the next search for a free block starts, in cells from
// dataStart; always the first cell of a block.
int32_t ValueBlockSearchStart(const ValueStore* store);

// Persistence.
struct ValueStoreSummary {
  int32_t ownerBytes;  // header and owner blocks
  int32_t usedCells;   // data cells in use after compaction
  int32_t ownerCount;
};
using StoreWriteCallback = bool (*)(const void* bytes, size_t length, void* data);
using StoreReadCallback = bool (*)(void* bytes, size_t length, void* data);
void SummarizeValueStore(ValueStore* store, ValueStoreSummary* summary);
// 0 or kIoErr.
[[nodiscard]] int SaveValueStore(ValueStore* store, const ValueStoreSummary& summary,
                                 StoreWriteCallback write, void* data);
// The least bytes of a store region that holds the store a summary
// describes.
int64_t ValueStoreBytesFor(const ValueStoreSummary& summary);
// kErrVarTooLargeForUndo when the region is too small; with read null only
// that check. kErrInit for a failed read and for owner blocks whose lengths
// leave what was read.
[[nodiscard]] int RestoreValueStore(ValueStore* store, const ValueStoreSummary& summary,
                                    StoreReadCallback read, void* data);
// Checks a store just restored (and resized): the header, owner blocks
// that tile the `ownerBytes` the image gave them, with distinct keys, level
// counts and current levels in range, references that name block starts
// (or the three marks), unused levels empty, and used blocks that tile the
// `usedCells` the image held, each with a reference count equal to the
// references held, the rest one free block. The counts are tallied in
// place and put back. `scratch` holds at least usedCells bits (block
// starts); without it the store is not sound.
bool IsRestoredValueStoreSound(ValueStore* store, int32_t ownerBytes, int32_t usedCells,
                               uint64_t* scratch, int64_t scratchBits);
// The used data blocks in order: from *block (0 to start) the next one's
// cells and length, *block moving past it; false at the end.
bool NextUsedValueBlock(const ValueStore* store, int32_t* block, const uint64_t** cells,
                        int32_t* length);

}  // namespace qel
