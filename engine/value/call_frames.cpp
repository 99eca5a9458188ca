// Entering, returning from, leaving and unwinding call frames.
#include "engine/value/call_frames.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/symbol_pool.h"
#include "engine/interp/calls.h"
#include "engine/interp/errors.h"
#include "engine/interp/profiler.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/debugger.h"
#include "engine/value/error_codes.h"
#include "engine/value/frame_steps.h"
#include "engine/value/instruction_start.h"
#include "engine/value/list_values.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
using namespace frame_steps;
namespace {


// One input of a frame entry: its descriptor and where its cells begin.
struct InputValue {
  int32_t flags;
  int32_t cells;
  int32_t extra;
  const Cell* data;
};


// Name of slot `slot` of a code block, compared with a symbol's text.
bool SlotNameEquals(const int16_t* block, int32_t slot, const char* text, int32_t length) {
  const char* name = reinterpret_cast<const char*>(block + CodeBlockPrologueWords(block) -
                                                   kCodeNameWords * block[1] +
                                                   kCodeNameWords * slot);
  if (length > kSlotNameBytes) return false;
  if (std::memcmp(name, text, static_cast<size_t>(length)) != 0) return false;
  return length == kSlotNameBytes || name[length] == '\0';
}

// Where a block's names lie, in the frame's slot-name word.
inline int32_t NamesLocation(const EngineContext* ctx, const int16_t* block) {
  if ((block[0] & (kBlockNoNames | kBlockDefinition)) != 0 || block[1] <= 0) return 0;
  const int16_t* names = block + kCodeBlockHeaderWords + std::max<int16_t>(block[2], 0);
  if (names >= ctx->codeBase && names < ctx->codeBase + ctx->codeSize) {
    return static_cast<int32_t>(names - ctx->codeBase);
  }
  const auto* bytes = reinterpret_cast<const char*>(names);
  const auto* base = reinterpret_cast<const char*>(ctx->dataBase);
  if (bytes > base && bytes < reinterpret_cast<const char*>(ctx->dataBase + ctx->dataCapacity)) {
    const int64_t offset = bytes - base;
    if (offset <= INT32_MAX) return -static_cast<int32_t>(offset);
  }
  return 0;
}

void FreeAll(EngineContext* ctx, const int32_t* blocks, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (blocks[i] > 0) FreeVariableBlock(ctx, blocks[i]);
  }
}



// Frees the slots of a frame (binding blocks only, never a bound variable).
void FreeFrameSlots(EngineContext* ctx, int32_t frame) {
  int32_t* f = FrameAt(ctx, frame);
  const int32_t slots = f[kFrameNamesKept] > 0 ? f[kFrameNamesKept] : f[kFrameSlotCount];
  for (int32_t s = 0; s < slots; ++s) {
    int32_t& word = f[kFrameHeaderWords + s];
    if (word > 0) FreeVariableBlock(ctx, word);
    word = -1;
  }
}

// Removes the frame at `frame` with all its values and makes its caller
// current.
void DropFrame(EngineContext* ctx, int32_t frame) {
  ctx->dataUsed -= static_cast<int32_t>(CellsBetween(ctx, FrameValuesStart(ctx, frame), ctx->descTop));
  FreeFrameSlots(ctx, frame);
  ctx->descTop = frame;
  ctx->currentFrame = PreviousFrame(ctx, frame);
  if (ctx->hostErrorStashed != 0) RestoreHostErrorAfterSandbox(ctx, true);
}

// The work of one frame entry, filled in by the steps below in order.
struct FrameBuild {
  // The code the frame runs (null for stub code and code-block frames).
  const int16_t* code = nullptr;
  const Cell* captured = nullptr;  // an inline function's captured values
  bool fromList = false;           // a code-block frame: its variables come from a list
  ListElementHeader* listFirst = nullptr;
  int32_t listCells = 0;
  // The callee's declarations.
  int16_t flags = 0;
  int32_t slotCount = 0;
  int32_t declaredIn = 0;
  int32_t declaredOut = 0;
  const int16_t* inputSlots = nullptr;
  bool definition = false;
  // The values that bind to slots: the captured values of an inline
  // function first (`lead`), then the inputs from the deepest.
  bool binds = false;
  int32_t lead = 0;
  int32_t values = 0;
  int32_t markers = 0;
  int32_t fixedPositional = 0;
  int32_t vararginSlot = kPlanDrop;
  // The frame's place and the scratch words of the plan.
  int32_t frameStart = 0;
  int32_t slotWords = 0;
  int32_t keptValues = 0;
  int64_t frameEnd = 0;
  int32_t* plan = nullptr;       // destination of each value
  int32_t* dataIndex = nullptr;  // where each value's cells begin
  int32_t* blocks = nullptr;     // the block each value goes to
  int32_t inputData = 0;
  const int32_t* inputDesc = nullptr;
  int32_t listBlock = -1;  // varargin's block
  int64_t vararginCells = 0;
};

// Value `i` of the binding order (see FrameBuild).
InputValue BoundValue(const EngineContext* ctx, const FrameBuild& b, int32_t i) {
  if (i < b.lead) {
    const auto* h = reinterpret_cast<const int32_t*>(b.captured);
    return {h[0], h[1], h[2], b.captured + kValueHeaderCells};
  }
  const int32_t* d = b.inputDesc + kDescriptorWords * (i - b.lead);
  return {d[0], d[1], d[2], ctx->dataBase + b.dataIndex[i]};
}

// Finds the code the frame runs: the entry's block, the inline function's
// block and captured values, or the variables list of a code-block frame.
[[nodiscard]] int ResolveFrameCode(EngineContext* ctx, const FrameEntry& e, FrameBuild* b) {
  const int32_t a = e.inputs;
  const bool inlineFunction = e.source == FrameSource::kInlineFunction;
  const bool codeBlockFrame = e.source == FrameSource::kVariableList;
  const int32_t below = e.source == FrameSource::kInputs ? 0 : 1;
  if (a < 0 || static_cast<int64_t>(a + below) * kDescriptorWords > ctx->descTop) return kIllegal;
  if (codeBlockFrame && a > 0) return kIllegal;
  b->code = e.block;
  if (inlineFunction) {
    int16_t* inlineCode = nullptr;
    Cell* inlineCaptured = nullptr;
    if (int rc = GetInlineFunctionParts(ctx, a, &inlineCode, nullptr, nullptr, &inlineCaptured);
        rc != kOk) {
      return rc;
    }
    b->code = inlineCode;
    b->captured = inlineCaptured;
  }
  if (codeBlockFrame) {
    int32_t count = 0;
    if (int rc = GetListElements(ctx, 0, &count, &b->listFirst); rc != kOk) return rc;
    b->fromList = true;
    b->listCells = DescriptorAt(ctx, 0)->cells;
    b->slotCount = count;
    b->code = nullptr;
  }
  return kOk;
}

// Reads the callee's CodeBlockHeader and refuses what a definition (a
// block that only defines functions) cannot take.
[[nodiscard]] int ReadDeclarations(const FrameEntry& e, FrameBuild* b) {
  const int16_t* code = b->code;
  if (code == nullptr) return kOk;
  b->flags = code[0];
  b->slotCount = code[1];
  b->declaredIn = code[2];
  b->declaredOut = code[3];
  b->inputSlots = code + kCodeBlockHeaderWords;
  if (b->slotCount < 0 || b->declaredIn < 0 || b->declaredOut < 0) return kIllegal;
  b->definition = (b->flags & kBlockDefinition) != 0;
  if (b->definition) {
    if (e.inputs > 0) return kTooManyArgin;
    const bool inlineFunction = e.source == FrameSource::kInlineFunction;
    if (inlineFunction ? e.outputs != -1 && e.outputs != 1 : e.outputs > 1) return kTooManyArgout;
    b->captured = nullptr;
  }
  return kOk;
}

// Counts the values that bind and the named-argument markers among them,
// refuses too many inputs or outputs, and decides how many positional
// inputs go to fixed slots; the rest go to varargin.
[[nodiscard]] int CountBoundValues(const EngineContext* ctx, const FrameEntry& e, FrameBuild* b) {
  const int32_t a = e.inputs;
  b->binds = b->code != nullptr && !b->definition;
  if (!b->binds) return kOk;
  b->lead = b->captured != nullptr ? 1 : 0;
  b->values = a + b->lead;
  for (int32_t depth = a - 1; depth >= 0; --depth) {
    if (!IsNamedArgMarker(DescriptorAt(ctx, depth)->flags)) continue;
    if (depth == 0) return kIllegal;  // a marker without its value
    ++b->markers;
    --depth;
  }
  const int32_t given = b->values - b->markers;  // named values counted, markers not
  const bool varargin = (b->flags & kBlockVarargin) != 0 && b->declaredIn > 0;
  if (given > b->declaredIn && !varargin) return kTooManyArgin;
  if (e.outputs > b->declaredOut && (b->flags & kBlockVarargout) == 0) return kTooManyArgout;
  // Values beyond the fixed inputs go to varargin, taken from the last
  // positional inputs; named arguments shorten the fixed part.
  const int32_t beyond = given - b->declaredIn + 1;
  const int32_t positional = b->values - 2 * b->markers;
  b->fixedPositional = varargin && beyond >= 0 ? std::max(positional - beyond, 0) : positional;
  b->vararginSlot = varargin ? b->inputSlots[b->declaredIn - 1] : kPlanDrop;
  if (b->vararginSlot < kPlanDrop || b->vararginSlot >= b->slotCount) return kIllegal;
  return kOk;
}

// Finds the frame's place and checks its room. The frame replaces the
// inputs (and the inline function value or the variables list) from
// `frameStart` on; the plan is kept in scratch words above both the old top
// and the new frame, so that building the frame never covers it. The
// descriptor stack must also hold a copy of every input above the new
// header and slots.
[[nodiscard]] int ReserveFrameRoom(EngineContext* ctx, const FrameEntry& e, FrameBuild* b) {
  const int32_t a = e.inputs;
  const int32_t below = e.source == FrameSource::kInputs ? 0 : 1;
  const bool codeBlockFrame = e.source == FrameSource::kVariableList;
  b->frameStart = ctx->descTop - kDescriptorWords * (a + below);
  b->slotWords = codeBlockFrame ? (1 + kNameWords) * b->slotCount : b->slotCount;
  b->keptValues = e.source == FrameSource::kInlineFunction ? 1
                  : (b->binds || codeBlockFrame)          ? 0
                                                          : a;
  b->frameEnd = static_cast<int64_t>(b->frameStart) + kFrameHeaderWords + b->slotWords;
  const int64_t scratch =
      std::max<int64_t>(ctx->descTop, b->frameEnd + kDescriptorWords * b->keptValues);
  const int32_t blockCount = std::max(b->values, b->slotCount);
  const int64_t scratchWords = static_cast<int64_t>(b->values) * 2 + blockCount + 1;
  if (b->frameEnd + kDescriptorWords * static_cast<int64_t>(std::max(a, b->keptValues)) >=
          ctx->descCapacity ||
      scratch + scratchWords >= ctx->descCapacity ||
      RequestRefused(ctx, 0, scratch + scratchWords - ctx->descTop)) {
    return kStackOverflow;
  }
  b->plan = ctx->descBase + scratch;
  b->dataIndex = b->plan + b->values;
  b->blocks = b->dataIndex + b->values;
  b->inputDesc = ctx->descBase + ctx->descTop - kDescriptorWords * a;
  if (b->binds) {
    b->inputData = ctx->dataUsed - static_cast<int32_t>(CellsOfTopValues(ctx, a));
    int32_t position = b->inputData;
    for (int32_t i = 0; i < b->values; ++i) {
      b->dataIndex[i] = position;
      if (i >= b->lead) position += b->inputDesc[kDescriptorWords * (i - b->lead) + 1];
    }
  }
  return kOk;
}

// The slot a named argument names among the declared inputs; -1 when none.
int32_t NamedInputSlot(EngineContext* ctx, const FrameBuild& b, int32_t symbol) {
  const char* text = nullptr;
  int32_t length = 0;
  if ((b.flags & kBlockNoNames) != 0 || GetSymbolText(ctx, symbol, &text, &length) != kOk) {
    return -1;
  }
  for (int32_t j = 0; j < b.declaredIn; ++j) {
    const int32_t s = b.inputSlots[j];
    if (s >= 0 && s < b.slotCount && SlotNameEquals(b.code, s, text, length)) return s;
  }
  return -1;
}

// Plans where every bound value goes: a slot, varargin, nowhere ('~'), or
// consumed as a named-argument marker. Nothing changes until the plan is
// complete.
[[nodiscard]] int PlanBindings(EngineContext* ctx, FrameBuild* b) {
  int32_t* plan = b->plan;
  int32_t q = 0;  // positional values seen
  for (int32_t i = 0; i < b->values; ++i) {
    if (i >= b->lead && b->markers > 0) {
      const int32_t* d = b->inputDesc + kDescriptorWords * (i - b->lead);
      if (IsNamedArgMarker(d[0])) {
        plan[i] = kPlanMarker;
        const int32_t target = NamedInputSlot(ctx, *b, d[2]);
        if (target < 0) return kUnknownNamedArg;
        plan[++i] = target;
        continue;
      }
    }
    int32_t target = kPlanVarargin;
    if (q < b->fixedPositional) {
      target = b->inputSlots[q];
      if (target < kPlanDrop || target >= b->slotCount) return kIllegal;
    }
    plan[i] = target;
    ++q;
  }
  // A slot given two values: a named argument repeating a positional one,
  // or a name given twice.
  for (int32_t i = 0; i < b->values; ++i) {
    if (plan[i] < 0) continue;
    if (plan[i] == b->vararginSlot) return kNamedArgReassign;
    for (int32_t j = 0; j < i; ++j) {
      if (plan[j] == plan[i]) return kNamedArgReassign;
    }
  }
  return kOk;
}

// Takes a block for every value that binds (and for varargin, or every
// variable of a code-block frame); variable memory full gives back what was
// taken and changes nothing else, so the host may grow and retry.
[[nodiscard]] int TakeBindingBlocks(EngineContext* ctx, FrameBuild* b) {
  int32_t* blocks = b->blocks;
  if (b->binds) {
    for (int32_t i = 0; i < b->values; ++i) {
      blocks[i] = -1;
      if (b->plan[i] == kPlanVarargin) {
        b->vararginCells += kListRecordHeaderCells + int64_t{BoundValue(ctx, *b, i).cells};
      }
    }
    for (int32_t i = 0; i < b->values; ++i) {
      if (b->plan[i] < 0) continue;
      if (int rc = AllocValueBlock(ctx, kValueHeaderCells + int64_t{BoundValue(ctx, *b, i).cells},
                                   &blocks[i]);
          rc != kOk) {
        FreeAll(ctx, blocks, i);
        return rc;
      }
    }
    if (b->vararginSlot >= 0) {
      if (int rc = AllocValueBlock(ctx, kValueHeaderCells + b->vararginCells, &b->listBlock);
          rc != kOk) {
        FreeAll(ctx, blocks, b->values);
        return rc;
      }
    }
  } else if (b->fromList) {
    ListElementHeader* e = b->listFirst;
    for (int32_t i = 0; i < b->slotCount; ++i, e = NextListRecord(e)) {
      if (int rc = AllocValueBlock(ctx, kValueHeaderCells + int64_t{e->cells}, &blocks[i]);
          rc != kOk) {
        FreeAll(ctx, blocks, i);
        return rc;
      }
    }
  }
  return kOk;
}

// Copies the bound values into their blocks while the stacks still hold
// them. Cannot fail.
void CopyBoundValues(EngineContext* ctx, const FrameBuild& b) {
  if (b.binds) {
    for (int32_t i = 0; i < b.values; ++i) {
      if (b.plan[i] < 0) continue;
      const InputValue v = BoundValue(ctx, b, i);
      WriteRecord(ctx->varBase + b.blocks[i], v.flags, v.cells, v.extra, v.data);
    }
    if (b.listBlock > 0) {
      Cell* at = ctx->varBase + b.listBlock;
      WriteRecord(at, kKindList, static_cast<int32_t>(b.vararginCells), kListPlain, nullptr);
      at += kValueHeaderCells;
      for (int32_t i = 0; i < b.values; ++i) {
        if (b.plan[i] != kPlanVarargin) continue;
        const InputValue v = BoundValue(ctx, b, i);
        WriteRecord(at, v.flags, v.cells, v.extra, v.data);
        at += kListRecordHeaderCells + v.cells;
      }
    }
  } else if (b.fromList) {
    ListElementHeader* e = b.listFirst;
    for (int32_t i = 0; i < b.slotCount; ++i, e = NextListRecord(e)) {
      WriteRecord(ctx->varBase + b.blocks[i], e->flags, e->cells, e->extra, ListRecordData(e));
    }
  }
}

// The outputs a frame records as requested: a definition gives one unless
// told; an unspecified request records whether the callee declares outputs.
int32_t RequestedOutputs(const FrameEntry& e, bool definition, int32_t declaredOut) {
  if (definition) return e.outputs < 0 ? 1 : e.outputs;
  if (e.outputs < 0) return declaredOut >= 1 ? -1 : -2;
  return e.outputs;
}



// What a frame header records of the callee and of the values it bound.
struct FrameShape {
  const int16_t* code;  // null for stub code and code-block frames
  int32_t frameStart;
  int32_t slotCount;
  int32_t inputsReceived;
  int32_t requested;
  int32_t outputSlots;
};

// Writes every word of the new frame's header at `header` (its final place:
// the words it covers have been read).
inline void WriteFrameHeader(EngineContext* ctx, const FrameEntry& e, const FrameShape& shape,
                             int32_t* header) {
  const int32_t calling = ctx->currentFrame;
  const bool inlineFunction = e.source == FrameSource::kInlineFunction;
  header[kFrameCallerSegment] = e.caller != nullptr ? e.caller->segment : 0;
  header[kFrameCallerOffset] = e.caller != nullptr ? e.caller->offset : 0;
  header[kFrameLink] = shape.frameStart - calling;
  header[kFrameTrySegment] = 0;
  header[kFrameTryOffset] = 0;
  header[kFrameTryKept] = 0;
  header[kFrameInline] = inlineFunction ? 1 : 0;
  header[kFrameStopSegment] = 0;
  header[kFrameStopOffset] = 0;
  header[kFrameLibrary] = e.libraryScope;
  header[kFrameMethodClass] = e.methodClass;
  header[kFrameSlotCount] = shape.slotCount;
  header[kFrameOutputsRequested] = shape.requested;
  header[kFrameInputsReceived] = shape.inputsReceived;
  header[kFrameOutputSlots] = shape.outputSlots;
  header[kFrameNamesKept] = e.source == FrameSource::kVariableList ? shape.slotCount : 0;
  header[kFrameContinuation] = e.continuation ? 1 : 0;
  const int32_t inherited =
      e.caller != nullptr && calling >= 0 ? FrameAt(ctx, calling)[kFrameSandboxed] : 0;
  header[kFrameSandboxed] = e.sandboxed && inherited == 0 ? 1 : inherited;
  header[kFrameLine] = -1;
  header[kFrameLineFunction] = inlineFunction ? -2 : -1;
  header[kFrameStepState] = StopsOnEntry(ctx, shape.code, calling) ? 2 : 0;
  header[kFrameNamesAt] = shape.code != nullptr ? NamesLocation(ctx, shape.code) : 0;
}

// Lays the frame over the consumed values: the values it keeps move above
// the new header and slots first; then the slots take their blocks (and a
// code-block frame its names), and the consumed values leave the stacks.
void LayFrame(EngineContext* ctx, const FrameEntry& e, const FrameBuild& b) {
  int32_t* f = ctx->descBase + b.frameStart;
  if (b.keptValues > 0) {
    std::memmove(f + kFrameHeaderWords + b.slotWords, f,
                 static_cast<size_t>(kDescriptorWords * b.keptValues) * sizeof(int32_t));
  }
  const int32_t requested = RequestedOutputs(e, b.definition, b.declaredOut);
  const FrameShape shape{.code = b.code,
                         .frameStart = b.frameStart,
                         .slotCount = b.slotCount,
                         .inputsReceived = b.binds ? b.values - 2 * b.markers : e.inputs,
                         .requested = requested,
                         .outputSlots = OutputSlots(b.binds, b.flags, b.declaredOut, requested)};
  WriteFrameHeader(ctx, e, shape, f);
  int32_t* slots = f + kFrameHeaderWords;
  for (int32_t s = 0; s < b.slotCount; ++s) slots[s] = -1;
  if (b.binds) {
    for (int32_t i = 0; i < b.values; ++i) {
      if (b.plan[i] >= 0) slots[b.plan[i]] = b.blocks[i];
    }
    if (b.vararginSlot >= 0) slots[b.vararginSlot] = b.listBlock;
    ctx->dataUsed = b.inputData;
  } else if (b.fromList) {
    char* names = reinterpret_cast<char*>(slots + b.slotCount);
    std::memset(names, 0, static_cast<size_t>(b.slotCount) * kSlotNameBytes);
    ListElementHeader* e = b.listFirst;
    for (int32_t i = 0; i < b.slotCount; ++i, e = NextListRecord(e)) {
      slots[i] = b.blocks[i];
      const char* text = nullptr;
      int32_t length = 0;
      if (e->key != 0 && GetSymbolText(ctx, e->key, &text, &length) == kOk) {
        std::memcpy(names + static_cast<int64_t>(i) * kSlotNameBytes, text,
                    static_cast<size_t>(std::min(length, kSlotNameBytes)));
      }
    }
    ctx->dataUsed -= b.listCells;
  }
  ctx->descTop = static_cast<int32_t>(b.frameEnd) + kDescriptorWords * b.keptValues;
  ctx->currentFrame = b.frameStart;
}

// Outputs a plain return copies from a local list; more take the general
// path.
constexpr int32_t kMaxPlainOutputs = 16;

// Returns from the common frame without the varargout machinery: a request
// for b >= 0 outputs that the frame's own output slots all hold. False, with
// nothing changed, for every other return; otherwise *rc is the code, and
// the checks and the result are those of ReturnFromFunction's general path.
bool ReturnPlainOutputs(EngineContext* ctx, int32_t frame, int* rc) {
  const int32_t* f = FrameAt(ctx, frame);
  const int32_t slotCount = f[kFrameSlotCount];
  const int32_t b = f[kFrameOutputsRequested];
  if (b < 0 || b > kMaxPlainOutputs || std::min(f[kFrameOutputSlots], slotCount) < b) return false;
  const int32_t* slots = f + kFrameHeaderWords;
  int32_t raw[kMaxPlainOutputs];
  int32_t source[kMaxPlainOutputs];
  int64_t needed = 0;
  const int64_t dataStart =
      ctx->dataUsed - CellsBetween(ctx, FrameValuesStart(ctx, frame), ctx->descTop);
  // The output named when they do not fit: the largest.
  int32_t largest = -1;
  int64_t largestCells = -1;
  for (int32_t i = 0; i < b; ++i) {
    raw[i] = slots[i];
    // A plain value block (the common case) without the call that follows
    // a global or persistent binding.
    const bool plain = raw[i] > 0 && !IsVariableRef(reinterpret_cast<const int32_t*>(ctx->varBase + raw[i])[0]);
    source[i] = plain ? raw[i] : ResolveSlotBlock(ctx, raw[i]);
    if (source[i] <= 0) return false;  // the general path raises it
    const int32_t cells = reinterpret_cast<const int32_t*>(ctx->varBase + source[i])[1];
    needed += cells;
    if (cells > largestCells) {
      largest = i;
      largestCells = cells;
    }
  }
  if (static_cast<int64_t>(frame) + 7 * static_cast<int64_t>(b) + kDescriptorWords >=
      ctx->descCapacity) {
    *rc = kStackOverflow;
    return true;
  }
  if (dataStart + needed >= ctx->dataCapacity) {
    *rc = RaiseError(ctx, NoteGrowthNeed(ctx, needed + 1, kDataOverflowVar), largest, 0,
                     NeedOfMessage(needed + 1));
    return true;
  }

  // Commit. Free the slots the outputs do not need; freed blocks stay
  // readable while nothing is allocated.
  const int32_t callerSegment = f[kFrameCallerSegment];
  const int32_t callerOffset = f[kFrameCallerOffset];
  const int32_t previous = PreviousFrame(ctx, frame);
  const bool continuation = f[kFrameContinuation] != 0;
  for (int32_t s = b; s < slotCount; ++s) {
    if (slots[s] > 0) FreeVariableBlock(ctx, slots[s]);
  }
  // Push the outputs, the last one deepest, so that output 1 ends on top.
  int32_t top = frame;
  int64_t data = dataStart;
  for (int32_t j = b - 1; j >= 0; --j) {
    PushBlockCopy(ctx, source[j], &top, &data);
  }
  for (int32_t i = 0; i < b; ++i) {
    if (raw[i] > 0) FreeVariableBlock(ctx, raw[i]);
  }
  ctx->descTop = top;
  ctx->dataUsed = static_cast<int32_t>(data);
  ctx->currentFrame = previous;
  if (ctx->hostErrorStashed != 0) RestoreHostErrorAfterSandbox(ctx, false);
  RestoreCallerPosition(ctx, callerSegment, callerOffset);
  *rc = continuation && callerSegment != kSegmentNone ? ReenterLibraryFunction(ctx, b) : kOk;
  return true;
}

// Inputs a positional frame entry binds from a local plan; more take the
// general steps.
constexpr int32_t kMaxPositionalInputs = 16;

// Enters the frame of the common call without the general plan: a user
// function's block given its inputs by position, none of them named and
// none going to varargin. False, with nothing changed, for every other
// call; otherwise *rc is the code, and the checks, their order and the
// frame laid are those of the general steps below.
bool EnterPositionalFrame(EngineContext* ctx, const FrameEntry& e, int* rc) {
  const int16_t* code = e.block;
  const int32_t a = e.inputs;
  if (e.source != FrameSource::kInputs || code == nullptr ||
      static_cast<uint32_t>(a) > static_cast<uint32_t>(kMaxPositionalInputs) ||
      a * kDescriptorWords > ctx->descTop) {
    return false;
  }
  const int16_t flags = code[0];
  const int32_t slotCount = code[1];
  const int32_t declaredIn = code[2];
  const int32_t declaredOut = code[3];
  if ((flags & (kBlockDefinition | kBlockVarargin)) != 0 || slotCount < 0 || declaredOut < 0 ||
      a > declaredIn) {
    return false;
  }
  // One pass over the inputs: a named one leaves it to the general steps;
  // each input's slot must exist and take one input (damaged code might
  // name one twice; slots beyond the mask's 64 are compared pairwise). The
  // codes follow in the general steps' order.
  const int32_t* inputDesc = ctx->descBase + ctx->descTop - kDescriptorWords * a;
  const int16_t* inputSlots = code + kCodeBlockHeaderWords;
  int64_t inputCells = 0;
  bool outside = false;
  bool repeated = false;
  uint64_t taken = 0;
  for (int32_t i = 0; i < a; ++i) {
    const int32_t* d = inputDesc + kDescriptorWords * i;
    if (IsNamedArgMarker(d[0])) return false;
    inputCells += d[1];
    const int32_t target = inputSlots[i];
    if (target < kPlanDrop || target >= slotCount) {
      outside = true;
    } else if (target >= 64) {
      for (int32_t j = 0; j < i; ++j) repeated = repeated || inputSlots[j] == target;
    } else if (target >= 0) {
      const uint64_t bit = uint64_t{1} << target;
      repeated = repeated || (taken & bit) != 0;
      taken |= bit;
    }
  }
  if (e.outputs > declaredOut && (flags & kBlockVarargout) == 0) {
    *rc = kTooManyArgout;
    return true;
  }
  // The room of the general steps: the frame with a copy of every input
  // above it, and their scratch words.
  const int32_t frameStart = ctx->descTop - kDescriptorWords * a;
  const int64_t frameEnd = static_cast<int64_t>(frameStart) + kFrameHeaderWords + slotCount;
  const int64_t scratch = std::max<int64_t>(ctx->descTop, frameEnd);
  const int64_t scratchWords = int64_t{2} * a + std::max(a, slotCount) + 1;
  if (frameEnd + kDescriptorWords * int64_t{a} >= ctx->descCapacity ||
      scratch + scratchWords >= ctx->descCapacity ||
      RequestRefused(ctx, 0, scratch + scratchWords - ctx->descTop)) {
    *rc = kStackOverflow;
    return true;
  }
  if (outside || repeated) {
    *rc = outside ? kIllegal : kNamedArgReassign;
    return true;
  }
  // A block for each input, filled at once: when memory runs out the blocks
  // taken go back and the stacks are as they were.
  const int32_t inputData = ctx->dataUsed - static_cast<int32_t>(inputCells);
  int32_t blocks[kMaxPositionalInputs];
  int32_t at = inputData;
  for (int32_t i = 0; i < a; ++i) {
    const int32_t* d = inputDesc + kDescriptorWords * i;
    blocks[i] = -1;
    if (inputSlots[i] >= 0) {
      if (int alloc = AllocValueBlock(ctx, kValueHeaderCells + int64_t{d[1]}, &blocks[i]);
          alloc != kOk) {
        FreeAll(ctx, blocks, i);
        *rc = alloc;
        return true;
      }
      WriteRecord(ctx->varBase + blocks[i], d[0], d[1], d[2], ctx->dataBase + at);
    }
    at += d[1];
  }

  // Commit: lay the frame over the inputs.
  if (IsProfiling(ctx)) ProfileFunctionEntered(ctx, code);
  const int32_t requested = RequestedOutputs(e, false, declaredOut);
  int32_t* f = ctx->descBase + frameStart;
  WriteFrameHeader(ctx, e,
                   {.code = code,
                    .frameStart = frameStart,
                    .slotCount = slotCount,
                    .inputsReceived = a,
                    .requested = requested,
                    .outputSlots = OutputSlots(true, flags, declaredOut, requested)},
                   f);
  int32_t* slots = f + kFrameHeaderWords;
  for (int32_t s = 0; s < slotCount; ++s) slots[s] = -1;
  for (int32_t i = 0; i < a; ++i) {
    if (blocks[i] > 0) slots[inputSlots[i]] = blocks[i];
  }
  ctx->dataUsed = inputData;
  ctx->descTop = static_cast<int32_t>(frameEnd);
  ctx->currentFrame = frameStart;
  *rc = kOk;
  return true;
}


}  // namespace



int EnterFunctionFrame(EngineContext* ctx, const FrameEntry& entry) {
  if (int rc = kOk; EnterPositionalFrame(ctx, entry, &rc)) return rc;
  FrameBuild b;
  if (int rc = ResolveFrameCode(ctx, entry, &b); rc != kOk) return rc;
  if (int rc = ReadDeclarations(entry, &b); rc != kOk) return rc;
  if (int rc = CountBoundValues(ctx, entry, &b); rc != kOk) return rc;
  if (int rc = ReserveFrameRoom(ctx, entry, &b); rc != kOk) return rc;
  if (b.binds) {
    if (int rc = PlanBindings(ctx, &b); rc != kOk) return rc;
  }
  if (int rc = TakeBindingBlocks(ctx, &b); rc != kOk) return rc;
  // Commit: nothing fails from here on.
  CopyBoundValues(ctx, b);
  if (b.code != nullptr && IsProfiling(ctx)) ProfileFunctionEntered(ctx, b.code);
  LayFrame(ctx, entry, b);
  return kOk;
}

int ReturnFromFunction(EngineContext* ctx) {
  const int32_t frame = ctx->currentFrame;
  if (frame < 0 || IsBaseFrame(ctx, frame)) {
    ctx->codeSegment = kSegmentNone;
    return kOk;
  }
  if (int rc = kOk; ReturnPlainOutputs(ctx, frame, &rc)) return rc;
  const int32_t* f = FrameAt(ctx, frame);
  const int32_t callerSegment = f[kFrameCallerSegment];
  const int32_t callerOffset = f[kFrameCallerOffset];
  const int32_t previous = PreviousFrame(ctx, frame);
  const bool continuation = f[kFrameContinuation] != 0;
  const int32_t slotCount = f[kFrameSlotCount];
  const int32_t* slots = f + kFrameHeaderWords;
  int32_t b = f[kFrameOutputsRequested];
  int32_t k = std::min(f[kFrameOutputSlots], slotCount);

  // Everything that can fail is decided before anything changes, so that a
  // failure leaves the frame whole: the interpreter's error path can report
  // it, and after kStackOverflow or kDataOverflowVar the host can grow the
  // stacks and run it again.
  const int32_t varargoutSlot = k;
  const bool usesVarargout = (k < b || (b == -1 && k < 1)) && k >= 0 && k < slotCount;
  int32_t listBlock = -1;  // the varargout list's value block
  int32_t available = 0;   // its elements
  int32_t firstRecord = 0; // cells before its first element (a cell array's dimension record)
  if (usesVarargout) {
    listBlock = ResolveSlotBlock(ctx, slots[varargoutSlot]);
    if (listBlock > 0) {
      const auto* words = reinterpret_cast<const int32_t*>(ctx->varBase + listBlock);
      if (!IsListKind(words[0])) return kVarargoutNotList;
      if ((words[2] == kListCell || words[2] == kListStructArray) && words[1] > 0) {
        firstRecord = kListRecordHeaderCells +
                      reinterpret_cast<const int32_t*>(ctx->varBase + listBlock + kValueHeaderCells)[1];
      }
      for (int32_t at = firstRecord; at < words[1];) {
        at += kListRecordHeaderCells +
              reinterpret_cast<const int32_t*>(ctx->varBase + listBlock + kValueHeaderCells + at)[1];
        ++available;
      }
    }
    if (b == -1 && available > 0) b = 1;
  }
  bool pushUndefined = false;
  if (b == -2) {
    b = 0;
    pushUndefined = true;
  } else if (b == -1) {
    const bool first = k >= 1 && ResolveSlotBlock(ctx, slots[0]) > 0;
    b = first ? 1 : 0;
    pushUndefined = !first;
  }
  k = std::min(k, b);
  for (int32_t i = 0; i < k; ++i) {
    if (ResolveSlotBlock(ctx, slots[i]) <= 0) return RaiseError(ctx, kUndefVar, i);
  }
  if (available < b - k) return kNotEnoughVarargoutEl;
  if (static_cast<int64_t>(frame) + 7 * static_cast<int64_t>(b) + kDescriptorWords >=
      ctx->descCapacity) {
    return kStackOverflow;
  }
  const int64_t dataStart = ctx->dataUsed - CellsBetween(ctx, FrameValuesStart(ctx, frame), ctx->descTop);
  int64_t needed = 0;
  // When they do not fit, the largest output is named (the varargout list
  // when there is no output slot).
  int32_t largest = varargoutSlot;
  int64_t largestCells = -1;
  for (int32_t i = 0; i < k; ++i) {
    const int32_t cells =
        reinterpret_cast<const int32_t*>(ctx->varBase + ResolveSlotBlock(ctx, slots[i]))[1];
    needed += cells;
    if (cells > largestCells) {
      largest = i;
      largestCells = cells;
    }
  }
  for (int32_t j = k, at = listBlock + kValueHeaderCells + firstRecord; j < b; ++j) {
    const int32_t cells = reinterpret_cast<const int32_t*>(ctx->varBase + at)[1];
    needed += cells;
    at += kListRecordHeaderCells + cells;
  }
  if (dataStart + needed >= ctx->dataCapacity) {
    return RaiseError(ctx, NoteGrowthNeed(ctx, needed + 1, kDataOverflowVar), largest, 0,
                      NeedOfMessage(needed + 1));
  }

  // Commit. Free the slots the outputs do not need while their words are
  // still in place.
  const int32_t vararginOwn = usesVarargout ? slots[varargoutSlot] : -1;
  for (int32_t s = k; s < slotCount; ++s) {
    if (slots[s] > 0 && !(usesVarargout && s == varargoutSlot)) FreeVariableBlock(ctx, slots[s]);
  }
  // Scratch above the descriptors the outputs take (the room check keeps 7
  // words per output: 3 for its descriptor, up to 4 for these): the cell
  // where each output's data begin, and the output slots' own blocks. The
  // slot words are copied in the direction that never overwrites a word
  // not yet read.
  int32_t* source = ctx->descBase + frame + kDescriptorWords * b;
  int32_t* raw = source + b;
  if (raw > slots) {
    for (int32_t i = k - 1; i >= 0; --i) raw[i] = slots[i];
  } else {
    for (int32_t i = 0; i < k; ++i) raw[i] = slots[i];
  }
  for (int32_t i = 0; i < k; ++i) source[i] = ResolveSlotBlock(ctx, raw[i]) + kValueHeaderCells;
  for (int32_t j = k, at = listBlock + kValueHeaderCells + firstRecord; j < b; ++j) {
    source[j] = at + kListRecordHeaderCells;
    at += kListRecordHeaderCells + reinterpret_cast<const int32_t*>(ctx->varBase + at)[1];
  }

  // Push the outputs, the last one deepest, so that output 1 ends on top.
  int32_t top = frame;
  int64_t data = dataStart;
  for (int32_t j = b - 1; j >= 0; --j) {
    const Cell* cells = ctx->varBase + source[j];
    const auto* words = reinterpret_cast<const int32_t*>(cells - kListRecordHeaderCells);
    int32_t* d = ctx->descBase + top;
    const int32_t count = words[1];
    d[0] = words[0];
    d[1] = count;
    d[2] = words[2];
    top += kDescriptorWords;
    if (count > 0) std::memcpy(ctx->dataBase + data, cells, static_cast<size_t>(count) * sizeof(Cell));
    data += count;
  }
  // Nothing was allocated since the frees above, so the freed blocks were
  // still readable; the outputs' own blocks go now.
  for (int32_t i = 0; i < k; ++i) {
    if (raw[i] > 0) FreeVariableBlock(ctx, raw[i]);
  }
  if (vararginOwn > 0) FreeVariableBlock(ctx, vararginOwn);

  ctx->descTop = top;
  ctx->dataUsed = static_cast<int32_t>(data);
  ctx->currentFrame = previous;
  if (ctx->hostErrorStashed != 0) RestoreHostErrorAfterSandbox(ctx, false);
  RestoreCallerPosition(ctx, callerSegment, callerOffset);
  if (continuation && callerSegment != kSegmentNone) return ReenterLibraryFunction(ctx, b);
  if (pushUndefined) return PushUndefinedValue(ctx);
  return kOk;
}

int LeaveCodeFrame(EngineContext* ctx) {
  const int32_t frame = ctx->currentFrame;
  if (frame < 0 || IsBaseFrame(ctx, frame)) {
    ctx->codeSegment = kSegmentNone;
    return kOk;
  }
  const int32_t* f = FrameAt(ctx, frame);
  const int32_t callerSegment = f[kFrameCallerSegment];
  const int32_t callerOffset = f[kFrameCallerOffset];
  const bool continuation = f[kFrameContinuation] == 1;
  const int32_t previous = PreviousFrame(ctx, frame);
  const int32_t valuesStart = FrameValuesStart(ctx, frame);
  const int32_t count = (ctx->descTop - valuesStart) / kDescriptorWords;
  int32_t results = std::clamp(f[kFrameOutputsRequested], 0, count);
  // (LeaveInlineValueOnClose marks only a host-called inline frame.)
  if (f[kFrameContinuation] == kLeavesInlineValue && results < count) {
    // The function value, the first value, stays under the results.
    DropValues(ctx, results, count - results - 1);
    ++results;
  } else {
    DropValues(ctx, results, count - results);
  }
  FreeFrameSlots(ctx, frame);
  std::memmove(ctx->descBase + frame, ctx->descBase + ctx->descTop - kDescriptorWords * results,
               static_cast<size_t>(kDescriptorWords * results) * sizeof(int32_t));
  ctx->descTop = frame + kDescriptorWords * results;
  ctx->currentFrame = previous;
  if (ctx->hostErrorStashed != 0) RestoreHostErrorAfterSandbox(ctx, false);
  RestoreCallerPosition(ctx, callerSegment, callerOffset);
  if (continuation && callerSegment != kSegmentNone) return ReenterLibraryFunction(ctx, results);
  return kOk;
}

int ReenterLibraryFunction(EngineContext* ctx, int32_t results) {
  const int16_t* pc = GetCodePointer(ctx);
  if (pc == nullptr) return kIllegal;
  const int16_t* call = pc - kLibraryInstructionWords;
  results = std::max(results, 0);
  // The re-entry is an instruction of its own, which starts with the
  // results on top; one that stops for growth is what runs again.
  NoteInstructionStart(ctx);
  ctx->reentryResults = results + 1;
  const int32_t segment = ctx->codeSegment;
  const int32_t offset = ctx->codeOffset;
  const int rc = CallLibraryOpcode(ctx, call[0], ~results, call[2]);
  if (!IsStepFailure(rc)) {
    ctx->reentryResults = 0;
  } else {
    // A call the function could not set up may have moved the position.
    ctx->codeSegment = segment;
    ctx->codeOffset = offset;
  }
  return rc;
}

int UnwindFrames(EngineContext* ctx, int32_t level) {
  // A re-entry waiting to run again belongs to the frames that go.
  ForgetInstructionStart(ctx);
  if (level == 0) ctx->codeSegment = kSegmentNone;
  while (ctx->currentFrame >= 0 && !IsBaseFrame(ctx, ctx->currentFrame)) {
    const int32_t frame = ctx->currentFrame;
    if (level < 0 && FrameAt(ctx, frame)[kFrameStopSegment] != 0) break;
    if (level > 0 && frame < level) break;
    // A link of 0 (a damaged header) leads back to the same frame, and
    // dropping it would never end.
    if (FrameAt(ctx, frame)[kFrameLink] == 0) return kIllegal;
    DropFrame(ctx, frame);
  }
  return kOk;
}

bool UnwindToErrorHandler(EngineContext* ctx, bool skipSandboxed, CodePosition* handler) {
  // Find the frame first; only then change anything.
  int32_t frame = ctx->currentFrame;
  while (frame >= 0) {
    const int32_t* f = FrameAt(ctx, frame);
    if (IsBaseFrame(ctx, frame) || f[kFrameCallerSegment] == kSegmentNone) break;
    if (f[kFrameTrySegment] != 0 && !(skipSandboxed && f[kFrameSandboxed] != 0)) break;
    frame = PreviousFrame(ctx, frame);
  }
  if (frame < 0) return false;
  const int32_t* f = FrameAt(ctx, frame);
  if (f[kFrameTrySegment] == 0 || (skipSandboxed && f[kFrameSandboxed] != 0)) return false;
  if (handler == nullptr) return true;
  while (ctx->currentFrame != frame) DropFrame(ctx, ctx->currentFrame);
  ctx->growthNeedCells = 0;  // the failed request is given up
  const int32_t valuesStart = FrameValuesStart(ctx, frame);
  const int32_t count = (ctx->descTop - valuesStart) / kDescriptorWords;
  const int32_t keep = std::clamp(f[kFrameTryKept] + f[kFrameInline], 0, count);
  DropValues(ctx, 0, count - keep);
  *handler = CodePosition{f[kFrameTrySegment], 0, f[kFrameTryOffset]};
  return true;
}

int32_t CountCallFrames(const EngineContext* ctx) {
  int32_t n = 0;
  for (int32_t frame = ctx->currentFrame; frame >= 0 && !IsBaseFrame(ctx, frame);
       frame = PreviousFrame(ctx, frame)) {
    // A damaged link of 0 would never end the walk.
    if (FrameAt(ctx, frame)[kFrameLink] == 0) break;
    ++n;
  }
  return n;
}

void MarkFrameSandboxed(EngineContext* ctx) {
  if (ctx->currentFrame >= 0) FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] = 1;
}

void LeaveInlineValueOnClose(EngineContext* ctx) {
  if (ctx->currentFrame < 0 || IsBaseFrame(ctx, ctx->currentFrame)) return;
  int32_t* f = FrameAt(ctx, ctx->currentFrame);
  if (f[kFrameCallerSegment] == kSegmentNone && f[kFrameInline] == 1 && f[kFrameContinuation] == 0) {
    f[kFrameContinuation] = kLeavesInlineValue;
  }
}

bool IsCurrentFrameSandboxed(const EngineContext* ctx) {
  return ctx->currentFrame >= 0 && FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] != 0;
}

int32_t CountFrameValues(const EngineContext* ctx) {
  const int32_t frame = ctx->currentFrame;
  if (frame < 0) return 0;
  const int32_t* f = FrameAt(ctx, frame);
  const int32_t slotWords =
      f[kFrameNamesKept] > 0 ? (1 + kNameWords) * f[kFrameNamesKept] : f[kFrameSlotCount];
  return (ctx->descTop - frame - kFrameHeaderWords - slotWords) / kDescriptorWords;
}

void GetDescriptorStackTop(const EngineContext* ctx, int32_t* top) { *top = ctx->descTop; }

void GetCodePosition(const EngineContext* ctx, int32_t* segment, int32_t* offset) {
  *segment = ctx->codeSegment;
  *offset = ctx->codeOffset;
}

void SetCodePosition(EngineContext* ctx, int32_t segment, int32_t offset) {
  ctx->codeSegment = segment;
  ctx->codeOffset = offset;
  ctx->nestedRun = 0;
}

bool IsInUserFunction(const EngineContext* ctx) {
  int32_t frame = ctx->currentFrame;
  while (frame > 0 && FrameAt(ctx, frame)[kFrameSlotCount] == 0) frame = PreviousFrame(ctx, frame);
  if (frame < 0) return false;
  return frame > 0 || !IsBaseFrame(ctx, frame);
}

}  // namespace qel
