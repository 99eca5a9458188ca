// Entering compiled texts and instruction snippets on the data stack.
#include "engine/compiler/entered_code.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/compile_unit.h"
#include "engine/compiler/library_loading.h"
#include "engine/interp/errors.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_growth.h"
#include "engine/value/library_registry.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// The name table of the base frame (and of an own frame) grows by at least
// this many names at a time (see CompileAndEnterText).
constexpr int32_t kNameGrowth = 16;
// Descriptor words a growing name table leaves free.
constexpr int32_t kKeptDescriptorWords = 1024;
constexpr int32_t kCodeBytes = 2;

CodePosition CurrentPosition(const EngineContext* ctx) {
  return CodePosition{ctx->codeSegment, ctx->nestedRun, ctx->codeOffset};
}

char* FrameNames(EngineContext* ctx, int32_t frame) {
  int32_t* f = FrameAt(ctx, frame);
  return reinterpret_cast<char*>(f + kFrameHeaderWords + f[kFrameNamesKept]);
}

// Drops the base frame's unset variables (slot 0 stays when it is "ans"),
// keeping the order of the others.
void CompactBaseNames(EngineContext* ctx, int32_t frame) {
  int32_t* f = FrameAt(ctx, frame);
  int32_t* slots = f + kFrameHeaderWords;
  char* names = FrameNames(ctx, frame);
  int32_t kept = 0;
  for (int32_t i = 0; i < f[kFrameSlotCount]; ++i) {
    const char* name = names + static_cast<int64_t>(i) * kSlotNameBytes;
    const bool keep = slots[i] > 0 || (i == 0 && std::memcmp(name, "ans", 4) == 0);
    if (!keep) continue;
    if (kept != i) {
      slots[kept] = slots[i];
      std::memmove(names + static_cast<int64_t>(kept) * kSlotNameBytes, name, kSlotNameBytes);
    }
    ++kept;
  }
  for (int32_t i = kept; i < f[kFrameSlotCount]; ++i) {
    slots[i] = -1;
    std::memset(names + static_cast<int64_t>(i) * kSlotNameBytes, 0, kSlotNameBytes);
  }
  f[kFrameSlotCount] = kept;
}

// What GrowNameRoom could do.
enum class NameRoom {
  kGrown,       // room for the names asked for, or for some of them
  kNoStack,     // none added: the descriptor stack is full, or values lie above the names
  kAtLimit,     // none added: the table holds as many names as slots can number
};

// Makes room for at least `extra` new names in a frame that keeps its names.
NameRoom GrowNameRoom(EngineContext* ctx, int32_t frame, int32_t extra) {
  int32_t* f = FrameAt(ctx, frame);
  const int32_t capacity = f[kFrameNamesKept];
  int64_t missing = int64_t{extra} - (capacity - f[kFrameSlotCount]);
  if (missing <= 0) return NameRoom::kGrown;
  if (missing > kMaxLocalNames - int64_t{capacity}) missing = kMaxLocalNames - int64_t{capacity};
  if (missing <= 0) return NameRoom::kAtLimit;
  // Values above the names would have to move too: the table stays.
  if (ctx->descTop != FrameValuesStart(ctx, frame)) return NameRoom::kNoStack;
  const int64_t room = static_cast<int64_t>(ctx->descCapacity) - kKeptDescriptorWords -
                       (frame + kFrameHeaderWords + static_cast<int64_t>(1 + kNameWords) * capacity);
  const int32_t added = static_cast<int32_t>(std::min<int64_t>(missing, room / (1 + kNameWords)));
  if (added <= 0) return NameRoom::kNoStack;
  int32_t* slots = f + kFrameHeaderWords;
  const int32_t grown = capacity + added;
  // The names move up behind the new slot words; the new names are empty.
  std::memmove(slots + grown, slots + capacity,
               static_cast<size_t>(capacity) * kNameWords * sizeof(int32_t));
  std::memset(slots + grown + static_cast<int64_t>(capacity) * kNameWords, 0,
              static_cast<size_t>(added) * kNameWords * sizeof(int32_t));
  for (int32_t i = capacity; i < grown; ++i) slots[i] = -1;
  f[kFrameNamesKept] = grown;
  ctx->descTop = FrameValuesStart(ctx, frame);
  return NameRoom::kGrown;
}

// Slot 0 of an own frame becomes "ans" when no variable has that name.
void InsertAns(EngineContext* ctx, int32_t frame) {
  int32_t* f = FrameAt(ctx, frame);
  char* names = FrameNames(ctx, frame);
  const int32_t count = f[kFrameSlotCount];
  for (int32_t i = 0; i < count; ++i) {
    if (std::memcmp(names + static_cast<int64_t>(i) * kSlotNameBytes, "ans", 4) == 0) return;
  }
  if (count >= f[kFrameNamesKept]) return;
  int32_t* slots = f + kFrameHeaderWords;
  std::memmove(slots + 1, slots, static_cast<size_t>(count) * sizeof(int32_t));
  std::memmove(names + kSlotNameBytes, names, static_cast<size_t>(count) * kSlotNameBytes);
  slots[0] = -1;
  std::memset(names, 0, kSlotNameBytes);
  std::memcpy(names, "ans", 3);
  f[kFrameSlotCount] = count + 1;
}

// The frame whose variables a text sees from the current frame: the nearest
// one with variable slots or running a function's lines (a frame of a
// command line's or eval's own code has neither, and sees through to the
// frame it runs over); -1 when none.
int32_t ScopeFrame(const EngineContext* ctx) {
  for (int32_t frame = ctx->currentFrame; frame >= 0; frame = PreviousFrame(ctx, frame)) {
    const int32_t* f = FrameAt(ctx, frame);
    if (f[kFrameSlotCount] > 0 || f[kFrameLineFunction] >= 0) return frame;
  }
  return -1;
}

// A text that fails leaves the frames as it found them: the frames it
// entered above `entryFrame` (its own frame, the frame of its code) go,
// and with them whatever they held, so that the caller's values (a loop's
// range and position among them) are where they were. The code segment
// becomes 0; returns `code`.
int LeaveTextFrames(EngineContext* ctx, int32_t entryFrame, int code) {
  while (ctx->currentFrame > entryFrame && !IsBaseFrame(ctx, ctx->currentFrame)) {
    if (UnwindFrames(ctx, ctx->currentFrame) != kOk) break;
  }
  ctx->codeSegment = kSegmentNone;
  return code;
}

}  // namespace

DataStackCode SetAsideDataStackCode(EngineContext* ctx) {
  const int32_t codeCell = ctx->dataUsed;
  const int32_t half = (ctx->dataCapacity - ctx->dataUsed) / 2;
  ctx->codeSegment = kSegmentDataStack;
  ctx->nestedRun = 0;
  ctx->codeOffset = codeCell * static_cast<int32_t>(sizeof(Cell));
  ctx->errorFunction = -1;
  ctx->dataUsed += half;
  return DataStackCode{.codeCell = codeCell,
                       .cells = half,
                       .block = reinterpret_cast<int16_t*>(ctx->dataBase + codeCell)};
}

int PushDataStackCode(EngineContext* ctx, int16_t* block, int32_t words) {
  for (int32_t w = words; w % (sizeof(Cell) / kCodeBytes) != 0; ++w) block[w] = 0;
  const int64_t cells = (static_cast<int64_t>(kCodeBytes) * words + 7) / 8;
  return PushRawValue(ctx, 0, cells, static_cast<int32_t>(cells), nullptr);
}

char* FrameVariableNames(EngineContext* ctx, int32_t frame) {
  const int32_t* f = FrameAt(ctx, frame);
  const int32_t at = f[kFrameNamesAt];
  if (at > 0) return reinterpret_cast<char*>(ctx->codeBase + at);
  if (at < -1) return reinterpret_cast<char*>(ctx->dataBase) - static_cast<int64_t>(at);
  if (f[kFrameNamesKept] > 0) return FrameNames(ctx, frame);
  return nullptr;
}

int32_t FindFrameWithVariables(EngineContext* ctx, char** names) {
  for (int32_t frame = ctx->currentFrame; frame >= 0; frame = PreviousFrame(ctx, frame)) {
    if (FrameAt(ctx, frame)[kFrameSlotCount] < 1) continue;
    *names = FrameVariableNames(ctx, frame);
    return frame;
  }
  *names = nullptr;
  return -1;
}

namespace {

// The names of the frame the text runs in (a base frame's compacted first):
// their room grown by `extra` where it can, ans inserted in a frame of the
// text's own that has room. How the room grew.
NameRoom OpenOwnNames(EngineContext* ctx, const EnterTextArgs& args, int32_t current,
                      int32_t extra, LocalNameTable* names) {
  if (IsBaseFrame(ctx, current)) CompactBaseNames(ctx, current);
  const NameRoom room = GrowNameRoom(ctx, current, extra);
  const bool noRoom = room != NameRoom::kGrown;
  if (args.ownFrame && args.ans && !noRoom) InsertAns(ctx, current);
  const int32_t* f = FrameAt(ctx, current);
  *names = {.names = FrameNames(ctx, current), .count = f[kFrameSlotCount],
            .capacity = f[kFrameNamesKept]};
  return room;
}

// The text's code returns its variables: its last leaveFrame becomes a call
// of variables, followed by leaveFrame.
int EndWithVariables(int16_t* block, int32_t capacity, int32_t* words) {
  if (*words < 1 || block[*words - 1] != kOpLeaveFrame) return kIllegal;
  if (*words + 1 > capacity) return kCodeOverflow;
  block[*words - 1] = static_cast<int16_t>(FindCoreRecordByName("variables", 9)->opcode);
  block[(*words)++] = kOpLeaveFrame;
  return 0;
}

}  // namespace

int CompileAndEnterText(EngineContext* ctx, const EnterTextArgs& args) {
  const CodePosition caller = CurrentPosition(ctx);
  const int32_t frameOutputs = args.returnVariables ? 1 : args.outputs;
  const int32_t entryFrame = ctx->currentFrame;
  if (args.ownFrame) {
    const int rc = EnterFunctionFrame(
        ctx, {.caller = args.saveCallerPosition ? &caller : nullptr,
              .libraryScope = args.library,
              .outputs = frameOutputs,
              .source = args.variables ? FrameSource::kVariableList : FrameSource::kInputs});
    if (rc != 0) {
      ctx->codeSegment = kSegmentNone;
      return rc;
    }
  }
  const bool declare =
      args.alwaysAutoDeclare || !args.compilePending ||
      FindLibraryFunctionRecord(ctx, "+readfn", nullptr, 0, nullptr) != nullptr;
  int32_t extra = kNameGrowth;

  for (;;) {
    const int32_t current = ctx->currentFrame;
    const bool ownNames = current >= 0 && (IsBaseFrame(ctx, current) || args.ownFrame);
    NameRoom room = NameRoom::kGrown;
    LocalNameTable names{.names = nullptr, .count = 0, .capacity = 0};
    int32_t tableFrame = -1;
    if (ownNames) {
      room = OpenOwnNames(ctx, args, current, extra, &names);
      tableFrame = current;
    } else if (const int32_t scope = ScopeFrame(ctx); scope >= 0) {
      names = {.names = FrameVariableNames(ctx, scope), .count = FrameAt(ctx, scope)[kFrameSlotCount],
               .capacity = 0};
      if (names.names == nullptr) names.count = 0;
    }
    if (static_cast<int64_t>(ctx->descTop) + args.length + kFrameHeaderWords >= ctx->descCapacity) {
      return LeaveTextFrames(ctx, entryFrame, kStackOverflow);
    }
    if (!args.ownFrame) {
      const int rc =
          EnterFunctionFrame(ctx, {.caller = args.saveCallerPosition ? &caller : nullptr,
                                   .libraryScope = args.library,
                                   .outputs = frameOutputs});
      if (rc != 0) return LeaveTextFrames(ctx, entryFrame, rc);
    }

    const DataStackCode code = SetAsideDataStackCode(ctx);
    int16_t* block = code.block;
    const int64_t capacity = static_cast<int64_t>(code.cells) * 4 - 1;
    const CompileUnitArgs unit{.scope = args.library,
                               .text = args.text,
                               .length = args.length,
                               .block = block,
                               .capacity = capacity > INT32_MAX ? INT32_MAX
                                                                : static_cast<int32_t>(capacity),
                               .callerNames = &names,
                               .kind = kUnitCommand,
                               .firstLine = 1,
                               .nargout = args.returnVariables ? 0 : args.outputs,
                               .ansMode = args.ans,
                               .declareUnknown = declare,
                               .skipDefinitions = args.skipFunctions};
    int32_t words = 0;
    if (args.passes != nullptr) ++*args.passes;
    int rc = CompileUnit(ctx, unit, &words);
    ctx->dataUsed = code.codeCell;
    if (tableFrame >= 0) FrameAt(ctx, tableFrame)[kFrameSlotCount] = names.count;
    if (rc != 0) {
      if (rc == kVarTableOverflow && room == NameRoom::kGrown && ownNames) {
        // The frame of the code is entered again; an own frame stays.
        if (!args.ownFrame) (void)LeaveTextFrames(ctx, entryFrame, rc);
        extra = extra < kMaxLocalNames ? 2 * extra : extra;
        continue;
      }
      // Names that found no room to grow ask the host for a larger
      // descriptor stack, like any other full region.
      if (rc == kVarTableOverflow && room == NameRoom::kNoStack && ownNames) rc = kStackOverflow;
      return LeaveTextFrames(ctx, entryFrame, rc);
    }
    if (args.returnVariables) {
      if (int vrc = EndWithVariables(block, unit.capacity, &words); vrc != 0) {
        return LeaveTextFrames(ctx, entryFrame, vrc);
      }
    }
    if (rc = PushDataStackCode(ctx, block, words); rc != 0) {
      return LeaveTextFrames(ctx, entryFrame, rc);
    }
    FrameAt(ctx, ctx->currentFrame)[kFrameInline] = 1;
    if (args.compilePending) {
      // A function whose source is missing fails when it is called; the
      // text may never reach that call.
      rc = CompilePendingFunctions(ctx, false);
      if (rc != kOk && rc != kFunNotFound) return LeaveTextFrames(ctx, entryFrame, rc);
      if (rc == kFunNotFound) DiscardPendingError(ctx);
    }
    return kOk;
  }
}

int GrowthCodeOfTextFailure(const EngineContext* ctx, int code) {
  if (!HostGrowsMemoryNow(ctx) || ctx->nestedRun != 0 || IsGrowthCode(code)) return code;
  return IsMendedByGrowth(ctx, code) && GrowthRegionOf(code) == kDataOverflow ? kDataOverflow
                                                                              : code;
}

int EnterBytecodeSnippet(EngineContext* ctx, const int16_t* words, int32_t count, int32_t inputs,
                         int32_t outputs, int32_t extraSlots, int32_t library,
                         bool saveCallerPosition) {
  const CodePosition caller = CurrentPosition(ctx);
  if (count < 0) return kIllegal;
  // The room of the frame's header, its extra slots and the code is taken
  // before the frame is entered: once it is, nothing may fail, since its
  // inputs are no longer where the caller left them.
  const int64_t cells = (static_cast<int64_t>(kCodeBytes) * (count + 1) + 7) / 8;
  if (int rc = RoomAhead(ctx, cells + 1,
                         int64_t{kFrameHeaderWords} + extraSlots + 2 * int64_t{kDescriptorWords});
      rc != kOk) {
    return rc;
  }
  if (int rc = EnterFunctionFrame(ctx, {.caller = saveCallerPosition ? &caller : nullptr,
                                        .libraryScope = library,
                                        .outputs = outputs >= 0 ? outputs : 1,
                                        .inputs = inputs});
      rc != 0) {
    return rc;
  }
  const int32_t frame = ctx->currentFrame;
  if (extraSlots > 0) {
    if (static_cast<int64_t>(ctx->descTop) + extraSlots > ctx->descCapacity) return kStackOverflow;
    int32_t* f = FrameAt(ctx, frame);
    int32_t* above = f + kFrameHeaderWords + f[kFrameSlotCount];
    const int32_t moving = ctx->descTop - (frame + kFrameHeaderWords + f[kFrameSlotCount]);
    std::memmove(above + extraSlots, above, static_cast<size_t>(moving) * sizeof(int32_t));
    for (int32_t i = 0; i < extraSlots; ++i) above[i] = -1;
    f[kFrameSlotCount] += extraSlots;
    ctx->descTop += extraSlots;
  }
  if (ctx->dataUsed + cells >= ctx->dataCapacity) return kDataOverflow;
  if (ctx->descTop + 3 >= ctx->descCapacity) return kStackOverflow;
  Cell* data = nullptr;
  if (int rc = PushRawValue(ctx, 0, cells, static_cast<int32_t>(cells), &data); rc != 0) return rc;
  std::memset(data, 0, static_cast<size_t>(cells) * sizeof(Cell));
  auto* code = reinterpret_cast<int16_t*>(data);
  std::memcpy(code, words, static_cast<size_t>(count) * sizeof(int16_t));
  code[count] = kOpLeaveFrame;
  RollValues(ctx, inputs + 1, inputs);
  FrameAt(ctx, frame)[kFrameInline] = 1;
  ctx->codeSegment = kSegmentDataStack;
  ctx->nestedRun = 0;
  ctx->codeOffset = DataIndexAt(ctx, inputs) * static_cast<int32_t>(sizeof(Cell));
  ctx->errorFunction = -1;
  ctx->errorLine = 0;
  return kOk;
}

}  // namespace qel
