// The library table registry: registration and removal of tables in the
// reserved area in front of the main data stack, global record indexes,
// hooks by name and key, and the named data blocks.
#include "engine/value/library_registry.h"

#include <cstdint>
#include <cstring>

#include "engine/value/engine_context.h"
#include "engine/value/engine_instance.h"
#include "engine/value/error_codes.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// Registration and named blocks leave this many data-stack cells free, so
// that the host keeps room to report a failure.
constexpr int64_t kDataStackMargin = 100;
constexpr int32_t kNamedDataNameBytes = 32;

// A named block's header as it sits in its first five cells.
struct NamedDataHeader {
  char name[kNamedDataNameBytes];
  int32_t cells;
  int32_t padding;
};
static_assert(sizeof(NamedDataHeader) == kNamedDataHeaderCells * 8);

// The main task's data stack. While another task runs, the context's stack
// fields describe that task's stack (in its record in variable memory), and
// the main stack, the one that follows the reserved area, is saved in the
// main task's region set with its base as a byte offset from the context.
struct MainDataStack {
  Cell* base;
  int32_t capacity;
  int32_t used;
};

MainDataStack ReadMainDataStack(EngineContext* ctx) {
  if (ctx->currentTask == 0) return {ctx->dataBase, ctx->dataCapacity, ctx->dataUsed};
  char* bytes = reinterpret_cast<char*>(ctx);
  return {reinterpret_cast<Cell*>(bytes + ctx->mainTask.dataBase), ctx->mainTask.dataCapacity,
          ctx->mainTask.dataUsed};
}

// Moves the main data stack's contents and base by `delta` cells (up when
// positive); what the base gains, the capacity loses.
void ShiftMainDataStack(EngineContext* ctx, int64_t delta) {
  MainDataStack stack = ReadMainDataStack(ctx);
  Cell* newBase = stack.base + delta;
  std::memmove(newBase, stack.base, static_cast<size_t>(stack.used) * sizeof(Cell));
  int32_t newCapacity = static_cast<int32_t>(stack.capacity - delta);
  if (ctx->currentTask == 0) {
    ctx->dataBase = newBase;
    ctx->dataCapacity = newCapacity;
    return;
  }
  ctx->mainTask.dataBase =
      static_cast<int32_t>(reinterpret_cast<char*>(newBase) - reinterpret_cast<char*>(ctx));
  ctx->mainTask.dataCapacity = newCapacity;
}

int64_t FreeMainDataCells(EngineContext* ctx) {
  MainDataStack stack = ReadMainDataStack(ctx);
  return static_cast<int64_t>(stack.capacity) - stack.used;
}

Cell* ReservedAreaStart(EngineContext* ctx) {
  return ReadMainDataStack(ctx).base - ReservedAreaCells(ctx);
}

// Exact comparison of a name field of `size` bytes (NUL-terminated inside
// it) with a NUL-terminated name; a field without its NUL matches nothing.
bool NameFieldIs(const char* field, int size, const char* name) {
  for (int i = 0; i < size; ++i) {
    if (field[i] != name[i]) return false;
    if (name[i] == '\0') return true;
  }
  return false;
}

bool RecordNameIs(const LibraryFunctionRecord& r, const char* name) {
  return NameFieldIs(r.name, kLibraryNameSize, name);
}

// True for a section header "@"+section or "!"+section.
bool IsSectionHeader(const LibraryFunctionRecord& r, const char* section) {
  return (r.name[0] == '@' || r.name[0] == '!') &&
         NameFieldIs(r.name + 1, kLibraryNameSize - 1, section);
}

// Length of a name when it fits a 32-byte name field with its NUL; -1 otherwise.
int32_t FittingNameLength(const char* name) {
  for (int32_t i = 0; i < kNamedDataNameBytes; ++i) {
    if (name[i] == '\0') return i;
  }
  return -1;
}

// True while something holds global record indexes or table positions of
// the current list: compiled functions (their library-call opcodes), frames
// above the base frame (code running or suspended, command lines included),
// and values, on the stack or in variables, that may be library objects
// (class ids from table positions) or function values carrying compiled
// code. Registering in front would renumber what they name.
bool LibraryNumberingInUse(EngineContext* ctx) {
  if (ctx->recordsUsed > 1) return true;
  if (ctx->codeWordsUsed > static_cast<int64_t>(ctx->recordSlots) * kRecordWords) return true;
  if (ctx->currentFrame > 0) return true;
  int32_t baseTop = ctx->currentFrame == 0 ? kBaseFrameTop : 0;
  if (ctx->descTop > baseTop) return true;
  return GetVariableMemoryUsed(ctx) > 0;
}

int32_t FindEntry(EngineContext* ctx, const LibraryFunctionRecord* records) {
  for (int32_t i = 0; i < ctx->libraryCount; ++i) {
    if (ctx->libraryList[i].records == records) return i;
  }
  return -1;
}

// Number of records of a table before its terminator; kInit for a class
// key outside -127..127 or when the total would leave the range of global
// indexes.
[[nodiscard]] int CountTableRecords(const LibraryFunctionRecord* records, int64_t recordsBefore,
                                    int32_t* count) {
  int64_t n = 0;
  while (records[n].name[0] != '\0') {
    int32_t key = records[n].classKey;
    if (key <= -128 || key >= 128) return kInit;
    if (recordsBefore + n + 1 > kMaxLibraryRecords) return kInit;
    ++n;
  }
  *count = static_cast<int32_t>(n);
  return kOk;
}

// Length of the copied table starting at `first` (its terminator included),
// never past `limit` records.
int64_t CopiedTableLength(const LibraryFunctionRecord* first, int64_t limit) {
  int64_t n = 0;
  while (n < limit) {
    bool terminator = first[n].name[0] == '\0';
    ++n;
    if (terminator) break;
  }
  return n;
}

// Moves the copies of the first `keep` entries' tables down to `to`, in the
// order they lie in, and drops the others' copies; returns the records kept.
int32_t CompactCopiedRecords(EngineContext* ctx, int32_t keep, LibraryFunctionRecord* to) {
  LibraryFunctionRecord* from = ctx->copiedRecords;
  int64_t total = ctx->copiedRecordCount;
  int64_t kept = 0;
  for (int64_t walked = 0; walked < total;) {
    LibraryFunctionRecord* table = from + walked;
    int64_t length = CopiedTableLength(table, total - walked);
    for (int32_t i = 0; i < keep; ++i) {
      LibraryTableEntry& entry = ctx->libraryList[i];
      if (entry.copied == 0 || entry.records != table) continue;
      std::memmove(to + kept, table, static_cast<size_t>(length) * sizeof(LibraryFunctionRecord));
      entry.records = to + kept;
      kept += length;
      break;
    }
    walked += length;
  }
  return static_cast<int32_t>(kept);
}

}  // namespace

int64_t ReservedAreaCells(const EngineContext* ctx) {
  return LibraryListCells(ctx->libraryCount) + CopiedRecordCells(ctx->copiedRecordCount) +
         ctx->namedDataSize;
}

// Front registration renumbers every record already registered, and with it
// the library-call opcodes of compiled code and saved images and the class
// ids of library objects. It is therefore accepted only while nothing holds
// such numbers (LibraryNumberingInUse): at start-up the master table, the
// host's tables and "!lapack" go in front before anything is compiled or
// restored. Tables added later (extensions) go at the end, which never
// renumbers the records and tables before them.
int RegisterLibraryTable(EngineContext* ctx, const LibraryFunctionRecord* records, bool atFront) {
  if (records == nullptr || records[0].name[0] == '\0') return kOk;
  if (FindEntry(ctx, records) >= 0) return kInit;
  int32_t n = 0;
  if (int rc = CountTableRecords(records, CountLibraryRecords(ctx), &n); rc != 0) return rc;
  int32_t entries = ctx->libraryCount;
  if (atFront && entries > 0 && LibraryNumberingInUse(ctx)) return kInit;

  bool copy = ctx->libraryCopyMode != 0;
  int64_t copiedBefore = ctx->copiedRecordCount;
  int64_t copiedAfter = copiedBefore + (copy ? n + 1 : 0);  // the terminator is copied too
  int64_t listGrowth = LibraryListCells(entries + 1) - LibraryListCells(entries);
  int64_t copyGrowth = CopiedRecordCells(copiedAfter) - CopiedRecordCells(copiedBefore);
  if (FreeMainDataCells(ctx) - kDataStackMargin < listGrowth + copyGrowth) return kDataOverflow;

  // Everything above the list area moves up, the highest part first.
  Cell* reserved = ReservedAreaStart(ctx);
  Cell* oldCopied = reserved + LibraryListCells(entries);
  Cell* oldNamed = oldCopied + CopiedRecordCells(copiedBefore);
  Cell* newCopied = reserved + LibraryListCells(entries + 1);
  Cell* newNamed = newCopied + CopiedRecordCells(copiedAfter);
  ShiftMainDataStack(ctx, listGrowth + copyGrowth);
  std::memmove(newNamed, oldNamed, static_cast<size_t>(ctx->namedDataSize) * sizeof(Cell));
  if (ctx->namedDataSize > 0) ctx->namedData = newNamed;
  auto* copiedRecords = reinterpret_cast<LibraryFunctionRecord*>(newCopied);
  if (copiedBefore > 0) {
    std::memmove(newCopied, oldCopied, copiedBefore * sizeof(LibraryFunctionRecord));
    for (int32_t i = 0; i < entries; ++i) {
      LibraryTableEntry& entry = ctx->libraryList[i];
      if (entry.copied != 0) entry.records += (copiedRecords - ctx->copiedRecords);
    }
  }
  ctx->libraryList = reinterpret_cast<LibraryTableEntry*>(reserved);

  const LibraryFunctionRecord* stored = records;
  if (copy) {
    LibraryFunctionRecord* copyAt = copiedRecords + copiedBefore;
    std::memcpy(copyAt, records, static_cast<size_t>(n + 1) * sizeof(LibraryFunctionRecord));
    stored = copyAt;
  }
  if (copiedAfter > 0) ctx->copiedRecords = copiedRecords;
  ctx->copiedRecordCount = static_cast<int32_t>(copiedAfter);

  LibraryTableEntry entry{.records = stored, .count = n, .mark = 0,
                          .copied = static_cast<uint8_t>(copy ? 1 : 0), .inPlaceReader = 0};
  LibraryTableEntry* list = ctx->libraryList;
  if (atFront) {
    std::memmove(list + 1, list, static_cast<size_t>(entries) * sizeof(LibraryTableEntry));
    list[0] = entry;
  } else {
    list[entries] = entry;
  }
  ctx->libraryCount = entries + 1;
  return kOk;
}

// The copies of removed tables are dropped with them; the reserved area
// shrinks and gives its cells back to the data stack.
void UnregisterLibraryTable(EngineContext* ctx, const LibraryFunctionRecord* records,
                            bool dropFront) {
  if (records == nullptr) return;
  int32_t position = FindEntry(ctx, records);
  if (position < 0) return;
  int32_t entries = ctx->libraryCount;
  Cell* reserved = ReservedAreaStart(ctx);
  Cell* oldNamed = reserved + LibraryListCells(entries) + CopiedRecordCells(ctx->copiedRecordCount);
  Cell* oldDataBase = ReadMainDataStack(ctx).base;

  // Everything moves down, the lowest part first.
  int32_t first = dropFront ? position + 1 : 0;
  int32_t kept = dropFront ? entries - position - 1 : position;
  LibraryTableEntry* list = ctx->libraryList;
  std::memmove(list, list + first, static_cast<size_t>(kept) * sizeof(LibraryTableEntry));
  Cell* newCopied = reserved + LibraryListCells(kept);
  int32_t copiedKept =
      CompactCopiedRecords(ctx, kept, reinterpret_cast<LibraryFunctionRecord*>(newCopied));
  Cell* newNamed = newCopied + CopiedRecordCells(copiedKept);
  std::memmove(newNamed, oldNamed, static_cast<size_t>(ctx->namedDataSize) * sizeof(Cell));
  ShiftMainDataStack(ctx, (newNamed + ctx->namedDataSize) - oldDataBase);

  ctx->libraryCount = kept;
  ctx->libraryList = kept > 0 ? list : nullptr;
  ctx->copiedRecordCount = copiedKept;
  ctx->copiedRecords = copiedKept > 0 ? reinterpret_cast<LibraryFunctionRecord*>(newCopied) : nullptr;
  if (ctx->namedDataSize > 0) ctx->namedData = newNamed;
  ResetEngine(ctx, false);
}

void SetLibraryCopyMode(EngineContext* ctx, bool on) { ctx->libraryCopyMode = on ? 1 : 0; }

void SetDefaultLibraryData(EngineContext* ctx, uintptr_t data) { ctx->defaultLibraryData = data; }

void SetLibrarySelector(EngineContext* ctx, LibraryFunction function, uintptr_t selector) {
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    // Registered tables are the host's writable tables or the engine's copies.
    auto* records = const_cast<LibraryFunctionRecord*>(entry.records);
    for (int32_t i = 0; i < entry.count; ++i) {
      if (records[i].function == function) records[i].selector = selector;
    }
  }
}

void SetLibraryInPlaceReader(EngineContext* ctx, LibraryFunction function) {
  if (function == nullptr) return;
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    LibraryTableEntry& entry = ctx->libraryList[t];
    for (int32_t i = 0; i < entry.count && i < UINT16_MAX; ++i) {
      if (entry.records[i].function != function) continue;
      entry.inPlaceReader = static_cast<uint16_t>(i + 1);
      break;
    }
  }
}

bool IsLibraryInPlaceReader(const EngineContext* ctx, int32_t index) {
  if (index < 0) return false;
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    if (index < entry.count) return entry.inPlaceReader == index + 1;
    index -= entry.count;
  }
  return false;
}

int SetLibrarySectionMark(EngineContext* ctx, const char* name, uint8_t value) {
  if (name == nullptr) return kOk;
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    LibraryTableEntry& entry = ctx->libraryList[t];
    for (int32_t i = 0; i < entry.count; ++i) {
      const LibraryFunctionRecord& r = entry.records[i];
      if (!IsSectionHeader(r, name)) continue;
      if (r.name[0] == '@') return kSecViolation;
      entry.mark = value;
    }
  }
  return kOk;
}

const LibraryFunctionRecord* GetLibraryRecordByIndex(EngineContext* ctx, int32_t index) {
  if (index < 0) return nullptr;
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    if (index < entry.count) return entry.records + index;
    index -= entry.count;
  }
  return nullptr;
}

int32_t CountLibraryRecords(EngineContext* ctx) {
  int32_t total = 0;
  for (int32_t t = 0; t < ctx->libraryCount; ++t) total += ctx->libraryList[t].count;
  return total;
}

// Tables before the one holding `after` are skipped whole, so visiting every
// hook of one name costs one pass over the tables per hook, not per record.
const LibraryFunctionRecord* FindLibraryFunctionRecord(EngineContext* ctx, const char* name,
                                                       const LibraryFunctionRecord* after,
                                                       int32_t classId, int32_t* globalIndex) {
  if (name == nullptr) return nullptr;
  int64_t wantedClass = classId < 0 ? -static_cast<int64_t>(classId) : classId;
  bool searching = after == nullptr;
  int32_t base = 0;
  for (int32_t t = 0; t < ctx->libraryCount; base += ctx->libraryList[t].count, ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    int32_t start = 0;
    if (!searching) {
      auto p = reinterpret_cast<uintptr_t>(after);
      auto first = reinterpret_cast<uintptr_t>(entry.records);
      if (p < first || p >= first + entry.count * sizeof(LibraryFunctionRecord)) continue;
      start = static_cast<int32_t>(after - entry.records) + 1;
      searching = true;
    }
    for (int32_t i = start; i < entry.count; ++i) {
      const LibraryFunctionRecord& r = entry.records[i];
      if (!RecordNameIs(r, name)) continue;
      if (classId != 0) {
        int64_t key = r.classKey < 0 ? -static_cast<int64_t>(r.classKey) : r.classKey;
        if (static_cast<int64_t>(t) * 128 + key + 7 != wantedClass) continue;
      }
      if (globalIndex != nullptr) *globalIndex = base + i;
      return &r;
    }
  }
  return nullptr;
}

int CallHookByKey(EngineContext* ctx, const char* hookName, int32_t key, uintptr_t argument) {
  const LibraryFunctionRecord* r = nullptr;
  while ((r = FindLibraryFunctionRecord(ctx, hookName, r, 0, nullptr)) != nullptr) {
    if (r->classKey != key || r->function == nullptr) continue;
    return AsKeyHook(r->function)(ctx, argument, RecordSelector(ctx, r));
  }
  return kUnknownFun;
}

// A block asked for again answers with the block already made; asking for
// more than it holds is refused rather than handing out a block too small.
int GetNamedDataBlock(EngineContext* ctx, const char* name, int32_t bytes, void** data) {
  if (name == nullptr || data == nullptr || bytes < 0) return kInit;
  int32_t nameLength = FittingNameLength(name);
  if (nameLength < 0) return kInit;
  Cell* area = ReservedAreaStart(ctx) + LibraryListCells(ctx->libraryCount) +
               CopiedRecordCells(ctx->copiedRecordCount);
  for (int64_t at = 0; at < ctx->namedDataSize;) {
    auto* header = reinterpret_cast<NamedDataHeader*>(area + at);
    if (NameFieldIs(header->name, kNamedDataNameBytes, name)) {
      if (static_cast<int64_t>(header->cells) * 8 < bytes) return kInit;
      *data = area + at + kNamedDataHeaderCells;
      return kOk;
    }
    at += kNamedDataHeaderCells + header->cells;
  }

  int64_t cells = (static_cast<int64_t>(bytes) + 7) / 8;
  int64_t blockCells = cells + kNamedDataHeaderCells;
  if (FreeMainDataCells(ctx) - kDataStackMargin < blockCells) return kInit;
  Cell* block = area + ctx->namedDataSize;  // the main data stack's base
  ShiftMainDataStack(ctx, blockCells);
  std::memset(block, 0, static_cast<size_t>(blockCells) * sizeof(Cell));
  auto* header = reinterpret_cast<NamedDataHeader*>(block);
  std::memcpy(header->name, name, static_cast<size_t>(nameLength));
  header->cells = static_cast<int32_t>(cells);
  ctx->namedData = area;
  ctx->namedDataSize = static_cast<int32_t>(ctx->namedDataSize + blockCells);
  *data = block + kNamedDataHeaderCells;
  return kOk;
}

}  // namespace qel
