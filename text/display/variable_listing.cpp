// The variable listing over the frames on the descriptor stack and the
// global-variable records of the function table.
#include "text/display/variable_listing.h"

#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/saved_value.h"
#include "engine/value/value_stack.h"
#include "text/descriptors.h"
#include "text/display/dump_source.h"

namespace qel {
namespace {

// The frame whose variables are listed: the innermost one that has
// variable slots, keeps its names (the base frame, a sandbox) or belongs to
// a compiled function; -1 when none does.
int32_t ListedFrame(const EngineContext* ctx) {
  for (int32_t frame = ctx->currentFrame; frame >= 0; frame = PreviousFrame(ctx, frame)) {
    const int32_t* f = FrameAt(ctx, frame);
    if (f[kFrameSlotCount] > 0 || f[kFrameNamesKept] > 0 || f[kFrameNamesAt] != 0 ||
        IsBaseFrame(ctx, frame)) {
      return frame;
    }
  }
  return -1;
}

// The frame's table of 32-byte names, null when it has none or it lies
// outside its region.
const char* FrameNameTable(const EngineContext* ctx, int32_t frame) {
  const int32_t* f = FrameAt(ctx, frame);
  const int32_t at = f[kFrameNamesAt];
  if (at > 0) {
    if (at >= ctx->codeSize) return nullptr;
    return reinterpret_cast<const char*>(ctx->codeBase + at);
  }
  if (at < -1) {
    if (-static_cast<int64_t>(at) >= static_cast<int64_t>(ctx->dataCapacity) * 8) return nullptr;
    return reinterpret_cast<const char*>(ctx->dataBase) - static_cast<int64_t>(at);
  }
  if (f[kFrameNamesKept] <= 0) return nullptr;
  return reinterpret_cast<const char*>(f + kFrameHeaderWords + f[kFrameNamesKept]);
}

int32_t SlotNameLength(const char* name) {
  int32_t n = 0;
  while (n < kSlotNameBytes && name[n] != '\0') ++n;
  return n;
}

// The kind of a slot bound to a global or persistent variable, else plain.
char SlotKind(EngineContext* ctx, int32_t slotWord) {
  if (slotWord <= 0 || !IsVariableRef(reinterpret_cast<const int32_t*>(ctx->varBase + slotWord)[0])) {
    return kVariablePlain;
  }
  const auto* ref = reinterpret_cast<const VariableReferenceRecord*>(ctx->varBase + slotWord +
                                                                     kValueHeaderCells);
  if (ref->position < 1 || ref->position >= ctx->recordsUsed) return kVariablePlain;
  const FunctionRecord* record = FunctionRecordAt(ctx, ref->position);
  if (!IsGlobalVarRecord(*record)) return kVariablePlain;
  return GlobalVarOwner(*record) == kOwnerGlobal ? kVariableGlobal : kVariablePersistent;
}

[[nodiscard]] int ListFrameVariables(EngineContext* ctx, int32_t fd, bool showKind) {
  const int32_t frame = ListedFrame(ctx);
  if (frame < 0) return kOk;
  const char* names = FrameNameTable(ctx, frame);
  if (names == nullptr) return kOk;
  const int32_t slots = FrameAt(ctx, frame)[kFrameSlotCount];
  for (int32_t slot = 0; slot < slots; ++slot) {
    // Frame words are read afresh: a dump may have moved nothing, but the
    // listing never holds on to them across calls.
    const int32_t slotWord = FrameAt(ctx, frame)[kFrameHeaderWords + slot];
    const int32_t block = ResolveSlotBlock(ctx, slotWord);
    const char kind = showKind ? SlotKind(ctx, slotWord) : kVariablePlain;
    if (block < 0) continue;
    if (static_cast<int64_t>(ctx->descTop) + kDescriptorWords > ctx->descCapacity) {
      return kStackOverflow;
    }
    const char* name = names + static_cast<int64_t>(slot) * kSlotNameBytes;
    if (int rc = ListOneVariable(ctx, fd, block, name, SlotNameLength(name), kind); rc != kOk) {
      return rc;
    }
  }
  return kOk;
}

[[nodiscard]] int ListGlobalVariables(EngineContext* ctx, int32_t fd) {
  for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
    const FunctionRecord* record = FunctionRecordAt(ctx, i);
    if (!IsGlobalVarRecord(*record) || GlobalVarOwner(*record) != kOwnerGlobal) continue;
    const char* name = nullptr;
    int32_t length = 0;
    if (GetSymbolText(ctx, GlobalVarNameSymbol(*record), &name, &length) != kOk) continue;
    const int32_t block = GlobalVarBlock(*record) > 0 ? GlobalVarBlock(*record) : -1;
    if (int rc = ListOneVariable(ctx, fd, block, name, length, kVariableGlobal); rc != kOk) {
      return rc;
    }
  }
  return kOk;
}

}  // namespace

int ListVariablesToFd(EngineContext* ctx, int32_t fd, bool showKind, bool globalsOnly) {
  if (fd < 0) return kBadFileID;
  // Holding only joins the parts into one piece; a descriptor that refuses takes them one by one.
  (void)FdSetBuffering(ctx, fd, kBufferingHold);
  const int rc = ListVariables(ctx, fd, showKind, globalsOnly);
  (void)FdSetBuffering(ctx, fd, kBufferingRelease);
  return rc;
}

int ListVariables(EngineContext* ctx, int32_t fd, bool showKind, bool globalsOnly) {
  if (fd < 0) {
    if (int rc = PushEmptyStruct(ctx); rc != kOk) return rc;
  }
  return globalsOnly ? ListGlobalVariables(ctx, fd) : ListFrameVariables(ctx, fd, showKind);
}

int ListOneVariable(EngineContext* ctx, int32_t fd, int32_t block, const char* name,
                    int32_t nameLength, char kind) {
  if (fd >= 0 && kind != kVariablePlain) {
    if (int rc = FdWrite(ctx, fd, kind == kVariableGlobal ? "global " : "persistant ", -1);
        rc != kOk) {
      return rc;
    }
    if (int rc = FdWrite(ctx, fd, name, nameLength); rc != kOk) return rc;
    if (int rc = FdWriteNewline(ctx, fd); rc != kOk) return rc;
  }
  if (block < 0) return kOk;
  if (int rc = PushSavedValue(ctx, ctx->varBase + block); rc != kOk) return rc;
  if (fd < 0) return PackValuesIntoList(ctx, 1, true, name, nameLength);
  const DumpTarget target{nullptr, 0, nullptr, fd};
  const DumpOptions options{name, nameLength, false, kDumpPrecision};
  return DumpValueAsSource(ctx, target, options);
}

int PushVariablesStruct(EngineContext* ctx) { return ListVariables(ctx, -1, false, false); }

int PushVariableNameList(EngineContext* ctx, int32_t, int32_t, int32_t nout) {
  if (int rc = PushVariablesStruct(ctx); rc != kOk) return rc;
  if (nout == 0) DropValues(ctx, 0, 1);
  return kOk;
}

}  // namespace qel
