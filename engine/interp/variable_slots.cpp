// Variable slots, globals and persistents.
#include "engine/interp/variable_slots.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/errors.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_services.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// The record words of a value block.
int32_t* BlockWords(const EngineContext* ctx, int32_t block) {
  return reinterpret_cast<int32_t*>(ctx->varBase + block);
}

int32_t BlockCells(EngineContext* ctx, int32_t block) {
  return static_cast<int32_t>(*VariableBlockHeader(ctx, block) & kBlockSizeMask);
}

bool IsBinding(const EngineContext* ctx, int32_t block) {
  return block > 0 && IsVariableRef(BlockWords(ctx, block)[0]);
}

// The function-table record a binding block points at, or null when the
// binding names no global-variable record.
FunctionRecord* BoundRecord(const EngineContext* ctx, int32_t block) {
  const auto* ref = reinterpret_cast<const VariableReferenceRecord*>(ctx->varBase + block +
                                                                     kValueHeaderCells);
  if (ref->position < 1 || ref->position >= ctx->recordsUsed) return nullptr;
  auto* record = const_cast<FunctionRecord*>(FunctionRecordAt(ctx, ref->position));
  return IsGlobalVarRecord(*record) ? record : nullptr;
}

// The word that holds the value block of the variable: the slot word itself,
// or the value word of the bound record.
int32_t* ValueWordOf(EngineContext* ctx, int32_t* slotWord) {
  if (!IsBinding(ctx, *slotWord)) return slotWord;
  FunctionRecord* record = BoundRecord(ctx, *slotWord);
  return record != nullptr ? GlobalVarBlockWord(*record) : nullptr;
}

// Names of the owning frame: its table and its slot count.
const char* FrameNames(const EngineContext* ctx, int32_t frame) {
  const int32_t* f = FrameAt(ctx, frame);
  const int32_t where = f[kFrameNamesAt];
  if (where == 0) {
    if (f[kFrameNamesKept] <= 0) return nullptr;
    return reinterpret_cast<const char*>(f + kFrameHeaderWords + f[kFrameNamesKept]);
  }
  if (where > 0) {
    if (where >= ctx->codeSize) return nullptr;
    return reinterpret_cast<const char*>(ctx->codeBase + where);
  }
  if (where < -1) return reinterpret_cast<const char*>(ctx->dataBase) - static_cast<int64_t>(where);
  return nullptr;
}

// Length of a 32-byte NUL-padded name.
int32_t SlotNameLength(const char* name) {
  int32_t n = 0;
  while (n < kSlotNameBytes && name[n] != '\0') ++n;
  return n;
}

// Slot count of a frame that owns variables (the base frame counts the
// names it has defined).
int32_t SlotCount(const EngineContext* ctx, int32_t frame) {
  return FrameAt(ctx, frame)[kFrameSlotCount];
}

// Frees a slot's block (a binding block leaves the bound variable alone) and
// marks the slot unset.
void FreeSlot(EngineContext* ctx, int32_t* slotWord) {
  if (*slotWord > 0) FreeVariableBlock(ctx, *slotWord);
  *slotWord = -1;
}

// Bytecode names a slot the frame does not have.
constexpr int kSlotNotFound = kIllegal;

}  // namespace

int32_t OwningFrame(const EngineContext* ctx) {
  int32_t frame = ctx->currentFrame;
  while (frame >= 0 && SlotCount(ctx, frame) <= 0) frame = PreviousFrame(ctx, frame);
  return frame;
}

int32_t* FindSlotWord(EngineContext* ctx, int32_t slot) {
  const int32_t frame = OwningFrame(ctx);
  if (frame < 0 || slot < 0 || slot >= SlotCount(ctx, frame)) return nullptr;
  return FrameAt(ctx, frame) + kFrameHeaderWords + slot;
}

namespace {

// ResolveSlotBlock for readers of the value's record words only, which a
// gap inside a stored list leaves as they are.
int32_t SlotBlockOf(const EngineContext* ctx, int32_t slotWord) {
  if (slotWord <= 0) return -1;
  if (!IsBinding(ctx, slotWord)) return slotWord;
  const FunctionRecord* record = BoundRecord(ctx, slotWord);
  return record != nullptr && GlobalVarBlock(*record) > 0 ? GlobalVarBlock(*record) : -1;
}

}  // namespace

int32_t ResolveSlotBlock(const EngineContext* ctx, int32_t slotWord) {
  const int32_t block = SlotBlockOf(ctx, slotWord);
  // Whoever resolves the block reads the value: a list's spare room closes.
  CloseListGapIn(const_cast<EngineContext*>(ctx), block);
  return block;
}

int LoadVarSlot(EngineContext* ctx, int32_t slot) { return LoadVarSlotAs(ctx, slot, kUndefVar); }

namespace {

// The code block (its CodeBlockHeader) run by the current frame, found
// through the place of its variable names: a user function's block in code
// memory, or the inline function value lying first above the slots; null
// for frames of other code.
const int16_t* CurrentCodeBlock(EngineContext* ctx) {
  const int32_t* f = FrameAt(ctx, ctx->currentFrame);
  const int32_t namesAt = f[kFrameNamesAt];
  if (namesAt > 0) {
    for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
      const FunctionRecord& r = *FunctionRecordAt(ctx, i);
      if (!IsUserFunctionRecord(r)) continue;
      const int32_t code = FunctionCodeOffset(r);
      if (code <= 0 || code >= ctx->codeWordsUsed) continue;
      const int16_t* block = ctx->codeBase + code;
      if (block[2] >= 0 && code + kCodeBlockHeaderWords + block[2] == namesAt) return block;
    }
    return nullptr;
  }
  if (f[kFrameInline] != 1) return nullptr;
  const int32_t values = CountFrameValues(ctx);
  int16_t* block = nullptr;
  if (values < 1 ||
      GetInlineFunctionParts(ctx, values - 1, &block, nullptr, nullptr, nullptr) != kOk) {
    return nullptr;
  }
  return block;
}

}  // namespace

int32_t UnsetSlotCode(EngineContext* ctx, int32_t slot, int32_t undefinedCode) {
  if (undefinedCode != kUndefArgin) return undefinedCode;
  if (ctx->currentFrame < 0 || IsBaseFrame(ctx, ctx->currentFrame)) return kUndefVar;
  const int16_t* block = CurrentCodeBlock(ctx);
  if (block == nullptr) return kUndefVar;
  for (int32_t i = 0; i < block[2]; ++i) {
    if (block[kCodeBlockHeaderWords + i] == slot) return kUndefArgin;
  }
  return kUndefVar;
}

int LoadVarSlotAs(EngineContext* ctx, int32_t slot, int32_t undefinedCode) {
  const int32_t* slotWord = FindSlotWord(ctx, slot);
  if (slotWord == nullptr) return kSlotNotFound;
  const int32_t block = ResolveSlotBlock(ctx, *slotWord);
  if (block < 0) return RaiseError(ctx, UnsetSlotCode(ctx, slot, undefinedCode), slot);
  const int32_t* words = BlockWords(ctx, block);
  const int32_t cells = words[1];
  if (ctx->descTop + kDescriptorWords >= ctx->descCapacity) {
    return RaiseError(ctx, kStackOverflowVar, slot);
  }
  if (static_cast<int64_t>(ctx->dataUsed) + cells >= ctx->dataCapacity) {
    return RaiseError(ctx, NoteGrowthNeed(ctx, int64_t{cells} + 1, kDataOverflowVar), slot, 0,
                      NeedOfMessage(int64_t{cells} + 1));
  }
  Cell* to = nullptr;
  if (int rc = PushRawValue(ctx, words[0], cells, words[2], &to); rc != kOk) return rc;
  std::memcpy(to, ctx->varBase + block + kValueHeaderCells, static_cast<size_t>(cells) * sizeof(Cell));
  return kOk;
}

namespace {

void WriteValueRecord(EngineContext* ctx, int32_t block, int32_t flags, int32_t cells,
                      int32_t extra) {
  int32_t* words = BlockWords(ctx, block);
  words[0] = flags;
  words[1] = cells;
  words[2] = extra;
  words[3] = 0;
}

// The variable's block `block` (0 or less: none) takes a value of `cells`
// cells when it fits with at most half as much again to spare (the room a
// growing block is given), so that a value of changing size does not free
// and allocate a block each time: its record is rewritten and its data
// cells returned. Null when another block is needed.
Cell* ReuseValueBlock(EngineContext* ctx, int32_t block, int32_t flags, int32_t cells,
                      int32_t extra) {
  if (block <= 0) return nullptr;
  const int32_t needed = cells + kValueHeaderCells;
  const int32_t size = BlockCells(ctx, block);
  if (size < needed || size - needed > needed / 2 + 1) return nullptr;
  ForgetElementPositionsIn(ctx, block);  // the new value is written over the old
  DropListGapIn(ctx, block);
  WriteValueRecord(ctx, block, flags, cells, extra);
  return ctx->varBase + block + kValueHeaderCells;
}

}  // namespace

Cell* StoreBlockInPlace(EngineContext* ctx, int32_t slot, int32_t flags, int32_t cells,
                        int32_t extra) {
  int32_t* slotWord = FindSlotWord(ctx, slot);
  if (slotWord == nullptr || cells > kMaxVariableBlockCells - kValueHeaderCells) return nullptr;
  int32_t* valueWord = ValueWordOf(ctx, slotWord);
  if (valueWord == nullptr) return nullptr;
  return ReuseValueBlock(ctx, *valueWord, flags, cells, extra);
}

int StoreVarSlot(EngineContext* ctx, int32_t slot) {
  const ValueDescriptor* top = DescriptorAt(ctx, 0);
  if (IsUndefined(top->flags)) {
    DropValues(ctx, 0, 1);
    return kOk;
  }
  if (IsListKind(top->flags) && top->extra == kListSequence) return kFreeListAssignment;
  int32_t* slotWord = FindSlotWord(ctx, slot);
  if (slotWord == nullptr) return kSlotNotFound;
  const int rc = StoreIntoSlotWord(ctx, slotWord);
  // A value without room (left on the stack) names its variable and the
  // room it needed: at the memory's maximum that is what the user reads.
  if (rc == kVarOverflow) {
    const int64_t cells = DescriptorAt(ctx, 0)->cells;
    return RaiseError(ctx, rc, slot, 0, NeedOfMessage(cells + kValueHeaderCells));
  }
  return rc;
}

int StoreIntoSlotWord(EngineContext* ctx, int32_t* slotWord) {
  const ValueDescriptor* top = DescriptorAt(ctx, 0);
  int32_t* valueWord = ValueWordOf(ctx, slotWord);
  if (valueWord == nullptr) return kIllegal;
  const int32_t cells = top->cells;
  if (cells > kMaxVariableBlockCells - kValueHeaderCells) return kVarOverflow;
  Cell* to = ReuseValueBlock(ctx, *valueWord, top->flags, cells, top->extra);
  if (to == nullptr) {
    // Allocate first: when memory is full the slot keeps its old value and
    // the value stays on the stack for the host's grow-and-retry. A large
    // new block may take pages never used before: the pages of popped
    // temporaries go back first when they are many beside the variables'.
    if (int64_t{cells} * int64_t{sizeof(Cell)} >= kReleasedDataBytes) {
      ReleaseFreeDataPagesWhileRunning(ctx);
    }
    int32_t fresh = 0;
    if (int rc = AllocVariableBlock(ctx, cells + kValueHeaderCells, &fresh); rc != kOk) return rc;
    if (*valueWord > 0) FreeVariableBlock(ctx, *valueWord);
    *valueWord = fresh;
    WriteValueRecord(ctx, fresh, top->flags, cells, top->extra);
    to = ctx->varBase + fresh + kValueHeaderCells;
  }
  std::memcpy(to, ctx->dataBase + ctx->dataUsed - cells, static_cast<size_t>(cells) * sizeof(Cell));
  ctx->dataUsed -= cells;
  ctx->descTop -= kDescriptorWords;
  return kOk;
}

namespace {

// Elements of a row value that may be appended in place: a real double
// matrix 1 x n (or the empty 0 x 0 as an addition), or a 2-D char array of
// the same form. -1 for anything else; *isChar tells the class.
int64_t AppendableRowLength(int32_t flags, int32_t cells, int32_t extra, const Cell* data,
                            bool emptyAllowed, bool* isChar) {
  *isChar = false;
  if (flags == 0) {
    if (cells == 0) return emptyAllowed && extra == 0 ? 0 : -1;
    return extra == cells ? cells : -1;
  }
  if (flags != kKindTypedBlock || extra != kClassChar || cells < ArrayHeaderCells(2)) return -1;
  const auto* header = reinterpret_cast<const int32_t*>(data);
  if (header[0] != kUint16 || header[1] != 2 || header[2] < 0 || header[3] < 0) return -1;
  const int64_t count = int64_t{header[2]} * header[3];
  if (ElementDataCells(count, kUint16) != cells - ArrayHeaderCells(2)) return -1;
  *isChar = true;
  if (count == 0) return emptyAllowed && header[2] <= 1 && header[3] == 0 ? 0 : -1;
  return header[2] == 1 ? header[3] : -1;
}

}  // namespace

int AppendToVariable(EngineContext* ctx, int32_t slot, bool* done) {
  *done = false;
  int32_t* slotWord = FindSlotWord(ctx, slot);
  if (slotWord == nullptr) return kSlotNotFound;
  int32_t* valueWord = ValueWordOf(ctx, slotWord);
  if (valueWord == nullptr) return kIllegal;
  const int32_t block = *valueWord;
  const ValueDescriptor* top = DescriptorAt(ctx, 0);
  if (block > 0 && !IsBinding(ctx, block)) {
    const int32_t* words = BlockWords(ctx, block);
    const Cell* data = ctx->varBase + block + kValueHeaderCells;
    bool varChar = false;
    bool topChar = false;
    const int64_t n = AppendableRowLength(words[0], words[1], words[2], data, false, &varChar);
    const int64_t m =
        AppendableRowLength(top->flags, top->cells, top->extra, DataAt(ctx, 0), true, &topChar);
    const int64_t limit = varChar ? INT32_MAX : kMaxVariableBlockCells - kValueHeaderCells;
    if (n > 0 && m >= 0 && varChar == topChar && n + m <= limit) {
      const int32_t header = varChar ? ArrayHeaderCells(2) : 0;
      const int64_t cells = header + ElementDataCells(n + m, varChar ? kUint16 : kDouble);
      const int64_t oldCells = words[1];
      const int64_t needed = cells + kValueHeaderCells;
      if (needed > kMaxVariableBlockCells) return kVarOverflow;
      int32_t target = block;
      if (needed > BlockCells(ctx, block)) {
        // Half as much again, so that a loop appending one piece at a time
        // copies each cell a bounded number of times; where that does not
        // fit, an eighth more still bounds the copies (a block of the exact
        // size, the last resort, copies the whole value at every append
        // until the memory grows). A block followed by free room grows
        // into it and copies nothing: by half again, or by what follows it
        // when that holds the need (a new block beside the old one would
        // need room for both, which a memory at its maximum may not have).
        int64_t roomy = needed + needed / 2;
        if (roomy > kMaxVariableBlockCells) roomy = kMaxVariableBlockCells;
        const int64_t spare = std::min<int64_t>(needed + needed / 8, kMaxVariableBlockCells);
        if (GrowVariableBlockInPlaceUpTo(ctx, block, static_cast<int32_t>(needed),
                                         static_cast<int32_t>(roomy))) {
          target = block;
        } else if (AllocVariableBlock(ctx, static_cast<int32_t>(roomy), &target) != kOk &&
            AllocVariableBlock(ctx, static_cast<int32_t>(spare), &target) != kOk) {
          if (int rc = AllocVariableBlock(ctx, static_cast<int32_t>(needed), &target); rc != kOk) {
            return rc;
          }
        }
        if (target != block) {
          std::memcpy(ctx->varBase + target, ctx->varBase + block,
                      static_cast<size_t>(kValueHeaderCells + oldCells) * sizeof(Cell));
          FreeVariableBlock(ctx, block);
          *valueWord = target;
        }
      }
      int32_t* record = BlockWords(ctx, target);
      Cell* to = ctx->varBase + target + kValueHeaderCells;
      const Cell* from = DataAt(ctx, 0) + (topChar ? ArrayHeaderCells(2) : 0);
      if (varChar) {
        auto* units = reinterpret_cast<uint8_t*>(to + header);
        // The cells added start zero, so that the tail of the last one is
        // zero as in a freshly made array.
        std::memset(to + oldCells, 0, static_cast<size_t>(cells - oldCells) * sizeof(Cell));
        std::memcpy(units + n * 2, from, static_cast<size_t>(m) * 2);
        reinterpret_cast<int32_t*>(to)[3] = static_cast<int32_t>(n + m);
      } else {
        std::memcpy(to + n, from, static_cast<size_t>(m) * sizeof(Cell));
        record[2] = static_cast<int32_t>(n + m);
      }
      record[1] = static_cast<int32_t>(cells);
      DropValues(ctx, 0, 2);
      *done = true;
      return kOk;
    }
  }
  // The general way: the variable's value in place of the reference.
  if (int rc = LoadVarSlot(ctx, slot); rc != kOk) return rc;
  DropValues(ctx, 2, 1);
  RollValues(ctx, 2, 1);
  return kOk;
}

int AddToVariable(EngineContext* ctx, int32_t slot, double delta) {
  const int32_t* slotWord = FindSlotWord(ctx, slot);
  if (slotWord == nullptr) return kSlotNotFound;
  const int32_t block = ResolveSlotBlock(ctx, *slotWord);
  if (block < 0) return RaiseError(ctx, kUndefVar, slot);
  const int32_t* words = BlockWords(ctx, block);
  if (!IsPlainMatrix(words[0])) return RaiseError(ctx, kWrongVarType, slot);
  // Real parts only: the imaginary plane follows them.
  const int32_t count = IsComplexPlain(words[0]) ? words[1] / 2 : words[1];
  Cell* data = ctx->varBase + block + kValueHeaderCells;
  for (int32_t i = 0; i < count; ++i) SetCellDouble(data + i, CellDouble(data + i) + delta);
  return kOk;
}

void ClearVarSlot(EngineContext* ctx, int32_t slot) {
  int32_t* slotWord = FindSlotWord(ctx, slot);
  if (slotWord == nullptr) return;
  if (IsBinding(ctx, *slotWord)) {
    if (FunctionRecord* record = BoundRecord(ctx, *slotWord); record != nullptr) {
      if (GlobalVarBlock(*record) > 0) FreeVariableBlock(ctx, GlobalVarBlock(*record));
      SetGlobalVarBlock(*record, kNoVariableBlock);
    }
  }
  FreeSlot(ctx, slotWord);
}

int IsVarSlotDefined(EngineContext* ctx, int32_t slot) {
  const int32_t* slotWord = FindSlotWord(ctx, slot);
  const bool defined = slotWord != nullptr && SlotBlockOf(ctx, *slotWord) > 0;
  return PushLogicalScalar(ctx, defined ? 1 : 0);
}

int DeclareGlobalVar(EngineContext* ctx, int32_t slot, int32_t key) {
  int32_t* slotWord = FindSlotWord(ctx, slot);
  if (slotWord == nullptr) return kSlotNotFound;
  // A name that cannot be bound leaves the slot undefined.
  auto unbound = [&](int rc) {
    FreeSlot(ctx, slotWord);
    return rc;
  };
  const char* names = nullptr;
  int32_t count = 0;
  GetFrameVariableTable(ctx, &names, &count);
  if (names == nullptr || slot >= count) return unbound(kIllegal);
  const char* name = names + static_cast<int64_t>(slot) * kSlotNameBytes;
  int32_t symbol = 0;
  if (int rc = InternSymbol(ctx, name, SlotNameLength(name), kMaxNameLength, &symbol); rc != kOk) {
    return IsGrowthCode(rc) ? rc : unbound(rc);
  }
  int32_t index = -1;
  for (int32_t i = 1; i < ctx->recordsUsed && index < 0; ++i) {
    const FunctionRecord* r = FunctionRecordAt(ctx, i);
    if (IsGlobalVarRecord(*r) && GlobalVarNameSymbol(*r) == symbol && GlobalVarOwner(*r) == key) {
      index = i;
    }
  }
  if (index < 0) return unbound(kIllegal);

  // The blocks come first: when variable memory is full nothing has changed
  // and the host can grow it and run the declaration again.
  FunctionRecord* record = FunctionRecordAt(ctx, index);
  int32_t binding = 0;
  if (int rc = AllocVariableBlock(ctx, kBindingBlockCells, &binding); rc != kOk) return rc;
  if (GlobalVarBlock(*record) <= 0) {
    int32_t value = 0;
    if (int rc = AllocVariableBlock(ctx, kValueHeaderCells, &value); rc != kOk) {
      FreeVariableBlock(ctx, binding);
      return rc;
    }
    // A new global or persistent starts as the empty matrix.
    std::memset(ctx->varBase + value, 0, kValueHeaderCells * sizeof(Cell));
    SetGlobalVarBlock(*record, value);
  }
  FreeSlot(ctx, slotWord);
  int32_t* words = BlockWords(ctx, binding);
  words[0] = kKindVariableRef;
  words[1] = 4;
  words[2] = 0;
  words[3] = 0;
  auto* ref = reinterpret_cast<VariableReferenceRecord*>(ctx->varBase + binding + kValueHeaderCells);
  ref->create = 0;
  ref->target = kReferenceToRecord;
  ref->position = index;
  ref->block = 0;
  ref->cellOffset = 0;
  ref->retypable = 0;
  ref->slot = slot;
  *slotWord = binding;
  return kOk;
}

void GetFrameVariableTable(const EngineContext* ctx, const char** names, int32_t* count) {
  *names = nullptr;
  *count = 0;
  int32_t frame = ctx->currentFrame < 1 && IsBaseFrame(ctx, 0) ? 0 : OwningFrame(ctx);
  if (frame < 0) return;
  const char* table = FrameNames(ctx, frame);
  if (table == nullptr) return;
  *names = table;
  *count = SlotCount(ctx, frame);
}

bool GetAssignedVariableSlot(const EngineContext* ctx, const char** names, int32_t* count,
                             int32_t* slot) {
  int32_t frame = ctx->currentFrame;
  int32_t end = ctx->descTop;         // first word above the frame's values
  int64_t cellEnd = ctx->dataUsed;    // first data cell above them
  int32_t found = -1;
  while (frame >= 0 && frame + kFrameHeaderWords <= end && !IsBaseFrame(ctx, frame) &&
         FrameNames(ctx, frame) == nullptr) {
    // The frame's values, top down: each one's data lie below those of the
    // one above it.
    const int32_t start = FrameValuesStart(ctx, frame);
    int32_t deepest = -1;
    for (int32_t w = end - kDescriptorWords; w >= start; w -= kDescriptorWords) {
      const auto* d = reinterpret_cast<const ValueDescriptor*>(ctx->descBase + w);
      cellEnd -= d->cells;
      if (cellEnd < 0) return false;
      if (IsVariableRef(d->flags) && d->cells >= kVariableRefCells) {
        deepest = reinterpret_cast<const VariableReferenceRecord*>(ctx->dataBase + cellEnd)->slot;
      }
    }
    // A reference in a frame without slots designates a slot of the next
    // frame out that has slots; the slots of a frame without names have no
    // name to give.
    if (SlotCount(ctx, frame) > 0) {
      found = -1;
    } else if (deepest >= 0) {
      found = deepest;
    }
    end = frame;
    frame = PreviousFrame(ctx, frame);
  }
  if (frame < 0 || found < 0 || frame == ctx->currentFrame) return false;
  const char* table = FrameNames(ctx, frame);
  if (table == nullptr || found >= SlotCount(ctx, frame)) return false;
  *names = table;
  *count = SlotCount(ctx, frame);
  *slot = found;
  return true;
}

void GetBaseFrameVariableTable(const EngineContext* ctx, const char** names, int32_t* count) {
  *names = nullptr;
  *count = 0;
  if (!IsBaseFrame(ctx, 0)) return;
  const char* table = FrameNames(ctx, 0);
  if (table == nullptr) return;
  *names = table;
  *count = SlotCount(ctx, 0);
}

int ClearVariables(EngineContext* ctx, int32_t n) {
  if (n <= 0) {
    const int32_t frame = OwningFrame(ctx);
    if (frame < 0) return kOk;
    for (int32_t slot = 0; slot < SlotCount(ctx, frame); ++slot) ClearVarSlot(ctx, slot);
    return kOk;
  }
  // Every argument is checked before any is narrowed, so a failure leaves
  // them as they were.
  for (int32_t depth = 0; depth < n; ++depth) {
    if (!IsCharArg(ctx, depth)) return kWrongType;
  }
  for (int32_t depth = n - 1; depth >= 0; --depth) {
    char* text = nullptr;
    int32_t length = 0;
    if (int rc = GetStringArg(ctx, depth, &text, &length); rc != kOk) return rc;
    if (n == 1 && length >= 2 && text[0] == '-' && text[1] == 'f') {
      if (IsInUserFunction(ctx)) return kBadContext;
      // Functions defined at the command line have no source to compile
      // again from: they keep their code.
      const int32_t cliSymbol = FindSymbol(ctx, kCommandLineLibrary, 4);
      const int32_t cli = cliSymbol != 0 ? FindLibraryIndex(ctx, cliSymbol) : -1;
      for (int32_t record = 1; record < ctx->recordsUsed; ++record) {
        const FunctionRecord& r = *FunctionRecordAt(ctx, record);
        if (!IsUserFunctionRecord(r) || (cli >= 0 && OwnerLibraryOf(r) == cli)) continue;
        if (int rc = DiscardFunctionCode(ctx, record); rc != kOk) return rc;
      }
      break;
    }
    // The whole name must match: a longer text never clears the variable
    // named by its first 32 characters.
    if (length < 1 || length > kSlotNameBytes) continue;
    const char* names = nullptr;
    int32_t count = 0;
    GetFrameVariableTable(ctx, &names, &count);
    for (int32_t slot = 0; names != nullptr && slot < count; ++slot) {
      const char* name = names + static_cast<int64_t>(slot) * kSlotNameBytes;
      if (SlotNameLength(name) == length && std::memcmp(name, text, static_cast<size_t>(length)) == 0) {
        ClearVarSlot(ctx, slot);
        break;
      }
    }
  }
  DropValues(ctx, 0, n);
  return kOk;
}

int32_t GetSlotListKind(EngineContext* ctx, int32_t slot) {
  const int32_t* slotWord = FindSlotWord(ctx, slot);
  const int32_t block = slotWord != nullptr ? SlotBlockOf(ctx, *slotWord) : -1;
  if (block < 0) return 0;
  const int32_t* words = BlockWords(ctx, block);
  return IsListKind(words[0]) ? words[2] : 0;
}

int32_t GetSlotBlockClass(EngineContext* ctx, int32_t slot) {
  const int32_t* slotWord = FindSlotWord(ctx, slot);
  const int32_t block = slotWord != nullptr ? SlotBlockOf(ctx, *slotWord) : -1;
  if (block < 0) return 0;
  const int32_t* words = BlockWords(ctx, block);
  return IsTypedBlock(words[0]) ? words[2] : 0;
}

namespace {

// The record {flags, cells, extra, key} a reference on the stack designates,
// or null when it points outside variable memory.
const int32_t* ReferencedPart(EngineContext* ctx, int32_t depth) {
  const auto* ref = reinterpret_cast<const VariableReferenceRecord*>(DataAt(ctx, depth));
  const int64_t cell = static_cast<int64_t>(ref->block) + ref->cellOffset;
  if (ref->block <= 0 || ref->cellOffset < 0 || cell + kValueHeaderCells > ctx->varSize) {
    return nullptr;
  }
  return reinterpret_cast<const int32_t*>(ctx->varBase + cell);
}

}  // namespace

int32_t GetOperandObjectClass(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (IsVariableRef(d->flags)) {
    const int32_t* part = ReferencedPart(ctx, depth);
    return part != nullptr && IsListKind(part[0]) ? part[2] : 0;
  }
  if (IsListKind(d->flags) && (d->extra < kListPlain || d->extra > kListSequence)) return d->extra;
  return 0;
}

int32_t GetOperandBlockClass(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (!IsVariableRef(d->flags)) return d->extra;
  const int32_t* part = ReferencedPart(ctx, depth);
  return part != nullptr && IsTypedBlock(part[0]) ? part[2] : 0;
}

bool IsLibraryClassOperand(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (!IsVariableRef(d->flags) && !IsTypedBlock(d->flags)) return false;
  return GetOperandBlockClass(ctx, depth) >= kClassFirstLibrary;
}

int ClearHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  return ClearVariables(ctx, nin);
}

int IsDefinedHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  return IsVarSlotDefined(ctx, nin);
}

}  // namespace qel
