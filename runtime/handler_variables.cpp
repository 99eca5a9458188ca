// A handler's variables in the value store: an input pushed from its undo
// level, and an output stored into one, at the memory's maximum only where
// the handlers can read it back.
#include "runtime/handler_variables.h"

#include <algorithm>
#include <cstdio>

#include "engine/value/error_codes.h"
#include "engine/value/number_format.h"
#include "engine/value/saved_value.h"
#include "engine/value/value_stack.h"
#include "engine/interp/errors.h"
#include "runtime/handler_call.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"

namespace qel {

int PushHandlerInputVariable(RuntimeHeader* rt, int32_t instance, int32_t levelsBack,
                             int32_t id) {
  EngineContext* ctx = RuntimeEngine(rt);
  if (id > kLiteralIdBound) return PushRealScalar(ctx, static_cast<double>(id) - (1 << 30));
  if (id < -kLiteralIdBound - 1) return PushRealScalar(ctx, static_cast<double>(id) + (1 << 30));
  int32_t cells = 0;
  uint64_t* data = nullptr;
  int rc = GetStoredValue(RuntimeStore(rt), instance, levelsBack, id, &cells, &data);
  if (rc == 0) rc = data == nullptr ? PushEmptyMatrix(ctx) : PushSavedValue(ctx, data);
  if (rc == 0) return 0;
  const char* name = nullptr;
  if (GetNameById(RuntimeNames(rt), id, &name) != 0) name = nullptr;
  if (IsGrowthCode(rc)) {
    // The room the value takes on the data stack, so that one growth (or
    // one loan at the maximum) holds it; the message names the variable
    // and that need ("Data stack overflow for variable 'data' (needs
    // 34.3 MB)"), the code stays.
    const int64_t need = int64_t{cells} + 8;
    (void)NoteGrowthNeed(ctx, need, rc);
    if (name != nullptr) {
      (void)RaiseError(ctx, rc == kVarOverflow ? kVarOverflow : kDataOverflowVar,
                       kVariableNamedByText, 0, NeedOfMessage(need), name);
      return rc;
    }
  }
  if (name != nullptr) SetErrorContextName(ctx, name, -1);
  return rc;
}

namespace {

// The status line's word that undo steps went to make room for a value:
// "2 undo steps discarded to make room: the memory is at its maximum,
// 128.0 MB". It stays up as a handler's "_msg" does.
void ShowDiscardedUndoSteps(RuntimeHeader* rt, InstanceRecord* r, int32_t discarded) {
  if (rt->host.showMessage == nullptr) return;
  char note[160];
  const int32_t n = FormatMemoryMaximumNote(rt, note, sizeof note);
  char text[224];
  std::snprintf(text, sizeof text, "%d undo step%s discarded to make room%s%s",
                static_cast<int>(discarded), discarded == 1 ? "" : "s", n > 0 ? ": " : "", note);
  rt->host.showMessage(rt, r->id, text, rt->host.showMessageData);
  r->messageShown = 1;
}

// Room the engine keeps beside two copies of a stored value at the
// maximum: the stacks' and variable memory's least loans and the frames.
constexpr int64_t kReadBackSlack = int64_t{2} << 20;

// Whether a value of `cells` stored into the variable leaves the handlers
// room to read it at the block's maximum: a handler's input takes two
// copies in the engine (on the data stack, then as the function's
// parameter in variable memory) beside the stored one, and the other
// regions keep their size. For a "_nondumpable" variable, whose old value
// gives its room to the new one: the value a key stored could otherwise
// pass what the draw handler needs to read it. A variable undo keeps
// needs its old value beside the new one while it is stored, more than
// the reading takes. True below the maximum, where the block grows for
// the copies.
bool LeavesRoomToReadBack(RuntimeHeader* rt, int32_t instance, int32_t levelsBack, int32_t id,
                          int32_t cells) {
  if (rt->refusedAtMaximum == 0 || levelsBack == kEveryHistoryLevel) return true;
  ValueStore* store = RuntimeStore(rt);
  int32_t slotVariable = 0;
  uint32_t flags = 0;
  if (!GetSlotAt(store, instance, FindSlotIndex(store, instance, id), &slotVariable, &flags) ||
      (flags & kSlotNondumpable) == 0) {
    return true;
  }
  int64_t storeUsed =
      int64_t{rt->storeRegionSize} - FreeValueStoreBytes(store) + 8 * (int64_t{cells} + 2);
  int32_t oldCells = 0;
  uint64_t* old = nullptr;
  if (GetStoredValue(store, instance, levelsBack < 0 ? 0 : levelsBack, id, &oldCells, &old) == 0) {
    storeUsed -= 8 * int64_t{oldCells};
  }
  // The engine's region but the data stack and variable memory (the
  // descriptor stack, code memory) keeps its size.
  const EngineContext* ctx = RuntimeEngine(rt);
  const int64_t engineFixed =
      int64_t{rt->engineRegionSize} - 8 * (int64_t{ctx->dataCapacity} + ctx->varSize);
  const int64_t engineRoom = RuntimeRegionTotal(rt) - rt->poolRegionSize - rt->recordRegionSize -
                             rt->nameRegionSize - storeUsed - engineFixed;
  return engineRoom >= 16 * int64_t{cells} + kReadBackSlack;
}

}  // namespace

int StoreHandlerOutput(RuntimeHeader* rt, int32_t instance, int32_t levelsBack, int32_t id,
                       int32_t depth) {
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t cells = 0;
  if (int rc = GetValueSaveSize(ctx, depth, &cells); rc != 0) return rc;
  // A value the handlers could not read back (the figure would fail to
  // draw at every paint) is refused as one that does not fit: the
  // variable keeps its value. No growth need is noted, so that no part
  // lends the store room for it.
  if (!LeavesRoomToReadBack(rt, instance, levelsBack, id, cells)) return kErrVarTooLargeForUndo;
  uint64_t* data = nullptr;
  ValueStore* store = RuntimeStore(rt);
  // While the block may grow, the store grows before any undo level goes.
  const bool mayGrow = rt->host.expandMemory != nullptr && rt->storeGrowthRefused == 0;
  int32_t discarded = 0;
  const int rc = levelsBack == kEveryHistoryLevel
                     ? SetStoredValueInEveryLevel(store, instance, id, cells, &data)
                     : SetStoredValue(store, instance, levelsBack, id, cells, &data, mayGrow,
                                      &discarded);
  // Levels discarded count for the whole call: a value that then does not
  // fit, this one or a later output, names them all.
  if (discarded > 0) {
    rt->undoStepsDiscarded =
        static_cast<uint16_t>(std::min(rt->undoStepsDiscarded + discarded, int32_t{0xFFFF}));
  }
  if (rc != 0) {
    // The store's data take 31/32 of its region's growth; a block header
    // and the undo levels' slack besides.
    if (rc == kErrVarTooLargeForUndo) return NoteGrowthNeed(ctx, int64_t{cells} + cells / 16 + 8, rc);
    return rc;
  }
  if (data != nullptr) {
    if (int rc = SaveValue(ctx, depth, data); rc != 0) return rc;
  }
  if (InstanceRecord* r = FindInstance(rt, instance); r != nullptr) {
    r->flagWord |= kInstanceMenuStale;
    // A draw handler the user stopped may end now.
    r->drawStopped = 0;
    // Levels that went in an attempt the memory's growth then repeated
    // count too: every time levels go, the status line says so.
    if (rt->undoStepsDiscarded > 0) ShowDiscardedUndoSteps(rt, r, rt->undoStepsDiscarded);
  }
  return 0;
}

void NameOutputTooLarge(RuntimeHeader* rt, int32_t instance, int32_t variable, int code) {
  EngineContext* ctx = RuntimeEngine(rt);
  const char* name = nullptr;
  int32_t cells = 0;
  if (GetNameById(RuntimeNames(rt), variable, &name) != 0 || name == nullptr ||
      GetValueSaveSize(ctx, 0, &cells) != 0) {
    return;
  }
  const ValueStore* store = RuntimeStore(rt);
  int32_t slotVariable = 0;
  uint32_t flags = 0;
  const bool kept = !GetSlotAt(store, instance, FindSlotIndex(store, instance, variable),
                               &slotVariable, &flags) ||
                    (flags & kSlotNondumpable) == 0;
  char size[32];
  const int32_t sizeLength = AppendBlockSize(uint64_t{8} * static_cast<uint32_t>(cells), size, 0);
  char text[160];
  const int n = std::snprintf(text, sizeof text,
                              kept ? "Variable '%.64s' too large for the Undo buffer (needs %.*s)"
                                   : "Not enough memory for variable '%.64s' (needs %.*s)",
                              name, static_cast<int>(sizeLength), size);
  if (n > 0) (void)StorePendingError(ctx, code, text, std::min(n, static_cast<int>(sizeof text) - 1), false);
}

}  // namespace qel
