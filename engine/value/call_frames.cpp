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
#include "engine/value/list_values.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// Destinations of the inputs in a frame-entry plan.
constexpr int32_t kPlanDrop = -1;      // an input written '~'
constexpr int32_t kPlanMarker = -2;    // a named-argument marker, consumed
constexpr int32_t kPlanVarargin = -3;  // an element of the varargin list

// One input of a frame entry: its descriptor and where its cells begin.
struct InputValue {
  int32_t flags;
  int32_t cells;
  int32_t extra;
  const Cell* data;
};

void WriteRecord(Cell* at, int32_t flags, int32_t cells, int32_t extra, const Cell* data) {
  auto* words = reinterpret_cast<int32_t*>(at);
  words[0] = flags;
  words[1] = cells;
  words[2] = extra;
  words[3] = 0;
  if (cells > 0 && data != nullptr) std::memcpy(at + 2, data, static_cast<size_t>(cells) * sizeof(Cell));
}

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
int32_t NamesLocation(const EngineContext* ctx, const int16_t* block) {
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

// Restores the caller's code position saved in a frame being left.
void RestoreCallerPosition(EngineContext* ctx, int32_t segment, int32_t offset) {
  ctx->codeSegment = segment;
  ctx->codeOffset = offset;
  ctx->nestedRun = 0;
}

// A frame opened for a library function re-enters it with its results: the
// call instruction {opcode, nargin, nargout} ends at the return position.
[[nodiscard]] int ReenterLibraryFunction(EngineContext* ctx, int32_t results) {
  const int16_t* pc = GetCodePointer(ctx);
  if (pc == nullptr) return kIllegal;
  const int16_t* call = pc - kLibraryInstructionWords;
  return CallLibraryOpcode(ctx, call[0], ~std::max(results, 0), call[2]);
}

// Cells of the values between descriptor words `from` and `to`.
int64_t CellsBetween(const EngineContext* ctx, int32_t from, int32_t to) {
  int64_t cells = 0;
  for (int32_t w = from; w + kDescriptorWords <= to; w += kDescriptorWords) cells += ctx->descBase[w + 1];
  return cells;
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

}  // namespace

int EnterFunctionFrame(EngineContext* ctx, const CodePosition* caller, const int16_t* block,
                       int32_t libraryScope, int32_t methodClass, int32_t outputs, int32_t inputs,
                       bool inlineFunction, bool codeBlockFrame, bool continuation) {
  const int32_t a = inputs;
  const int32_t below = inlineFunction || codeBlockFrame ? 1 : 0;
  if (a < 0 || static_cast<int64_t>(a + below) * kDescriptorWords > ctx->descTop) return kIllegal;
  if (codeBlockFrame && (inlineFunction || a > 0)) return kIllegal;

  const int16_t* code = block;
  const Cell* captured = nullptr;
  if (inlineFunction) {
    int16_t* inlineCode = nullptr;
    Cell* inlineCaptured = nullptr;
    if (int rc = GetInlineFunctionParts(ctx, a, &inlineCode, nullptr, nullptr, &inlineCaptured);
        rc != kOk) {
      return rc;
    }
    code = inlineCode;
    captured = inlineCaptured;
  }
  int32_t listCount = 0;
  ListElementHeader* listFirst = nullptr;
  int32_t listCells = 0;
  if (codeBlockFrame) {
    if (int rc = GetListElements(ctx, 0, &listCount, &listFirst); rc != kOk) return rc;
    listCells = DescriptorAt(ctx, 0)->cells;
    code = nullptr;
  }

  // The callee's declarations.
  int16_t flags = 0;
  int32_t slotCount = codeBlockFrame ? listCount : 0;
  int32_t declaredIn = 0;
  int32_t declaredOut = 0;
  const int16_t* inputSlots = nullptr;
  if (code != nullptr) {
    flags = code[0];
    slotCount = code[1];
    declaredIn = code[2];
    declaredOut = code[3];
    inputSlots = code + kCodeBlockHeaderWords;
    if (slotCount < 0 || declaredIn < 0 || declaredOut < 0) return kIllegal;
  }
  const bool definition = (flags & kBlockDefinition) != 0;
  if (definition) {
    if (a > 0) return kTooManyArgin;
    if (inlineFunction ? outputs != -1 && outputs != 1 : outputs > 1) return kTooManyArgout;
    captured = nullptr;
  }

  // The values that bind to slots: the captured values of an inline function
  // first, then the inputs from the deepest. A stub frame (no code block)
  // binds nothing: its inputs stay on the stack as the frame's values.
  const bool binds = code != nullptr && !definition;
  const int32_t lead = captured != nullptr ? 1 : 0;
  const int32_t values = binds ? a + lead : 0;
  int32_t markers = 0;
  if (binds) {
    for (int32_t depth = a - 1; depth >= 0; --depth) {
      if (!IsNamedArgMarker(DescriptorAt(ctx, depth)->flags)) continue;
      if (depth == 0) return kIllegal;  // a marker without its value
      ++markers;
      --depth;
    }
  }
  const int32_t given = values - markers;  // named values counted, markers not
  const bool varargin = binds && (flags & kBlockVarargin) != 0 && declaredIn > 0;
  if (binds && given > declaredIn && !varargin) return kTooManyArgin;
  if (binds && outputs > declaredOut && (flags & kBlockVarargout) == 0) return kTooManyArgout;
  // Values beyond the fixed inputs go to varargin, taken from the last
  // positional inputs; named arguments shorten the fixed part.
  const int32_t beyond = given - declaredIn + 1;
  const int32_t positional = values - 2 * markers;
  const int32_t fixedPositional =
      varargin && beyond >= 0 ? std::max(positional - beyond, 0) : positional;
  const int32_t vararginSlot = varargin ? inputSlots[declaredIn - 1] : kPlanDrop;
  if (vararginSlot < kPlanDrop || vararginSlot >= slotCount) return kIllegal;

  // Room. The frame replaces the inputs (and the inline function value or
  // the variables list) from `frameStart` on; the plan is kept in scratch
  // words above both the old top and the new frame, so that building the
  // frame never covers it. The descriptor stack must also hold a copy of
  // every input above the new header and slots.
  const int32_t frameStart = ctx->descTop - kDescriptorWords * (a + below);
  const int32_t slotWords = codeBlockFrame ? (1 + kNameWords) * slotCount : slotCount;
  const int32_t keptValues = inlineFunction ? 1 : (binds || codeBlockFrame ? 0 : a);
  const int64_t frameEnd = static_cast<int64_t>(frameStart) + kFrameHeaderWords + slotWords;
  const int64_t scratch = std::max<int64_t>(ctx->descTop, frameEnd + kDescriptorWords * keptValues);
  const int32_t blockCount = std::max(values, slotCount);
  const int64_t scratchWords = static_cast<int64_t>(values) * 2 + blockCount + 1;
  if (frameEnd + kDescriptorWords * static_cast<int64_t>(std::max(a, keptValues)) >= ctx->descCapacity ||
      scratch + scratchWords >= ctx->descCapacity) {
    return kStackOverflow;
  }
  int32_t* plan = ctx->descBase + scratch;  // destination of each value
  int32_t* dataIndex = plan + values;       // where each value's cells begin
  int32_t* blocks = dataIndex + values;     // the block each value goes to

  const int32_t inputData = ctx->dataUsed - static_cast<int32_t>(CellsOfTopValues(ctx, a));
  const int32_t* inputDesc = ctx->descBase + ctx->descTop - kDescriptorWords * a;
  auto valueAt = [&](int32_t i) -> InputValue {
    if (i < lead) {
      const auto* h = reinterpret_cast<const int32_t*>(captured);
      return {h[0], h[1], h[2], captured + kValueHeaderCells};
    }
    const int32_t* d = inputDesc + kDescriptorWords * (i - lead);
    return {d[0], d[1], d[2], ctx->dataBase + dataIndex[i]};
  };

  // Plan the binding of every value; nothing changes until it is complete.
  if (binds) {
    int32_t position = inputData;
    for (int32_t i = 0; i < values; ++i) {
      dataIndex[i] = position;
      if (i >= lead) position += inputDesc[kDescriptorWords * (i - lead) + 1];
    }
    int32_t q = 0;  // positional values seen
    for (int32_t i = 0; i < values; ++i) {
      const InputValue v = valueAt(i);
      if (i >= lead && IsNamedArgMarker(v.flags)) {
        plan[i] = kPlanMarker;
        int32_t target = -1;
        const char* text = nullptr;
        int32_t length = 0;
        if ((flags & kBlockNoNames) == 0 && GetSymbolText(ctx, v.extra, &text, &length) == kOk) {
          for (int32_t j = 0; j < declaredIn && target < 0; ++j) {
            const int32_t s = inputSlots[j];
            if (s >= 0 && s < slotCount && SlotNameEquals(code, s, text, length)) target = s;
          }
        }
        if (target < 0) return kUnknownNamedArg;
        plan[++i] = target;
        continue;
      }
      int32_t target = kPlanVarargin;
      if (q < fixedPositional) {
        target = inputSlots[q];
        if (target < kPlanDrop || target >= slotCount) return kIllegal;
      }
      plan[i] = target;
      ++q;
    }
    // A slot given two values: a named argument repeating a positional one,
    // or a name given twice.
    for (int32_t i = 0; i < values; ++i) {
      if (plan[i] < 0) continue;
      if (plan[i] == vararginSlot) return kNamedArgReassign;
      for (int32_t j = 0; j < i; ++j) {
        if (plan[j] == plan[i]) return kNamedArgReassign;
      }
    }
  }

  // The blocks; variable memory full gives back what was taken and changes
  // nothing else, so the host may grow and retry.
  auto allocate = [&](int64_t cells, int32_t* index) -> int {
    if (cells > kMaxVariableBlockCells) return kVarOverflow;
    return AllocVariableBlock(ctx, static_cast<int32_t>(cells), index);
  };
  int32_t listBlock = -1;
  int64_t vararginCells = 0;
  if (binds) {
    for (int32_t i = 0; i < values; ++i) {
      blocks[i] = -1;
      if (plan[i] == kPlanVarargin) vararginCells += kListRecordHeaderCells + int64_t{valueAt(i).cells};
    }
    for (int32_t i = 0; i < values; ++i) {
      if (plan[i] < 0) continue;
      if (int rc = allocate(kValueHeaderCells + int64_t{valueAt(i).cells}, &blocks[i]); rc != kOk) {
        FreeAll(ctx, blocks, i);
        return rc;
      }
    }
    if (vararginSlot >= 0) {
      if (int rc = allocate(kValueHeaderCells + vararginCells, &listBlock); rc != kOk) {
        FreeAll(ctx, blocks, values);
        return rc;
      }
    }
  } else if (codeBlockFrame) {
    ListElementHeader* e = listFirst;
    for (int32_t i = 0; i < slotCount; ++i, e = NextListRecord(e)) {
      if (int rc = allocate(kValueHeaderCells + int64_t{e->cells}, &blocks[i]); rc != kOk) {
        FreeAll(ctx, blocks, i);
        return rc;
      }
    }
  }

  // Commit. Copy the values into their blocks while the stacks still hold
  // them.
  if (binds) {
    for (int32_t i = 0; i < values; ++i) {
      if (plan[i] < 0) continue;
      const InputValue v = valueAt(i);
      WriteRecord(ctx->varBase + blocks[i], v.flags, v.cells, v.extra, v.data);
    }
    if (listBlock > 0) {
      Cell* at = ctx->varBase + listBlock;
      WriteRecord(at, kKindList, static_cast<int32_t>(vararginCells), kListPlain, nullptr);
      at += kValueHeaderCells;
      for (int32_t i = 0; i < values; ++i) {
        if (plan[i] != kPlanVarargin) continue;
        const InputValue v = valueAt(i);
        WriteRecord(at, v.flags, v.cells, v.extra, v.data);
        at += kListRecordHeaderCells + v.cells;
      }
    }
  } else if (codeBlockFrame) {
    ListElementHeader* e = listFirst;
    for (int32_t i = 0; i < slotCount; ++i, e = NextListRecord(e)) {
      WriteRecord(ctx->varBase + blocks[i], e->flags, e->cells, e->extra, ListRecordData(e));
    }
  }

  const int32_t calling = ctx->currentFrame;
  int32_t header[kFrameHeaderWords] = {};
  header[kFrameCallerSegment] = caller != nullptr ? caller->segment : 0;
  header[kFrameCallerOffset] = caller != nullptr ? caller->offset : 0;
  header[kFrameLink] = frameStart - calling;
  header[kFrameInline] = inlineFunction ? 1 : 0;
  header[kFrameLibrary] = libraryScope;
  header[kFrameMethodClass] = methodClass;
  header[kFrameSlotCount] = slotCount;
  int32_t requested = outputs;
  if (definition) {
    requested = outputs < 0 ? 1 : outputs;
  } else if (outputs < 0) {
    requested = declaredOut >= 1 ? -1 : -2;
  }
  header[kFrameOutputsRequested] = requested;
  header[kFrameInputsReceived] = binds ? values - 2 * markers : a;
  header[kFrameOutputSlots] = binds && (flags & kBlockVarargout) != 0 && declaredOut > 0
                                  ? declaredOut - 1
                                  : (requested >= 0 ? requested : 1);
  header[kFrameNamesKept] = codeBlockFrame ? slotCount : 0;
  header[kFrameContinuation] = continuation ? 1 : 0;
  header[kFrameSandboxed] = caller != nullptr && calling >= 0 ? FrameAt(ctx, calling)[kFrameSandboxed] : 0;
  header[kFrameLine] = -1;
  header[kFrameLineFunction] = inlineFunction ? -2 : -1;
  header[kFrameStepState] =
      code != nullptr && ((calling >= 0 && FrameAt(ctx, calling)[kFrameStepState] == 3) ||
                          (EntryStopsPossible(ctx) && BlockStopsOnEntry(ctx, code)))
          ? 2
          : 0;
  if (code != nullptr && IsProfiling(ctx)) ProfileFunctionEntered(ctx, code);
  header[kFrameNamesAt] = code != nullptr ? NamesLocation(ctx, code) : 0;

  // Lay the frame over the consumed values: the values it keeps move above
  // the new header and slots first.
  int32_t* f = ctx->descBase + frameStart;
  if (keptValues > 0) {
    std::memmove(f + kFrameHeaderWords + slotWords, f,
                 static_cast<size_t>(kDescriptorWords * keptValues) * sizeof(int32_t));
  }
  std::memcpy(f, header, sizeof header);
  int32_t* slots = f + kFrameHeaderWords;
  for (int32_t s = 0; s < slotCount; ++s) slots[s] = -1;
  if (binds) {
    for (int32_t i = 0; i < values; ++i) {
      if (plan[i] >= 0) slots[plan[i]] = blocks[i];
    }
    if (vararginSlot >= 0) slots[vararginSlot] = listBlock;
  } else if (codeBlockFrame) {
    char* names = reinterpret_cast<char*>(slots + slotCount);
    std::memset(names, 0, static_cast<size_t>(slotCount) * kSlotNameBytes);
    ListElementHeader* e = listFirst;
    for (int32_t i = 0; i < slotCount; ++i, e = NextListRecord(e)) {
      slots[i] = blocks[i];
      const char* text = nullptr;
      int32_t length = 0;
      if (e->key != 0 && GetSymbolText(ctx, e->key, &text, &length) == kOk) {
        std::memcpy(names + static_cast<int64_t>(i) * kSlotNameBytes, text,
                    static_cast<size_t>(std::min(length, kSlotNameBytes)));
      }
    }
  }
  if (binds) {
    ctx->dataUsed = inputData;
  } else if (codeBlockFrame) {
    ctx->dataUsed -= listCells;
  }
  ctx->descTop = static_cast<int32_t>(frameEnd) + kDescriptorWords * keptValues;
  ctx->currentFrame = frameStart;
  return kOk;
}

int ReturnFromFunction(EngineContext* ctx) {
  const int32_t frame = ctx->currentFrame;
  if (frame < 0 || IsBaseFrame(ctx, frame)) {
    ctx->codeSegment = kSegmentNone;
    return kOk;
  }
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
  // it, and after 1 or 4 the host can grow the stacks and run it again.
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
  for (int32_t i = 0; i < k; ++i) {
    needed += reinterpret_cast<const int32_t*>(ctx->varBase + ResolveSlotBlock(ctx, slots[i]))[1];
  }
  for (int32_t j = k, at = listBlock + kValueHeaderCells + firstRecord; j < b; ++j) {
    const int32_t cells = reinterpret_cast<const int32_t*>(ctx->varBase + at)[1];
    needed += cells;
    at += kListRecordHeaderCells + cells;
  }
  if (dataStart + needed >= ctx->dataCapacity) {
    return RaiseError(ctx, kDataOverflowVar, k > 0 ? 0 : varargoutSlot);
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
  const bool continuation = f[kFrameContinuation] != 0;
  const int32_t previous = PreviousFrame(ctx, frame);
  const int32_t valuesStart = FrameValuesStart(ctx, frame);
  const int32_t count = (ctx->descTop - valuesStart) / kDescriptorWords;
  const int32_t results = std::clamp(f[kFrameOutputsRequested], 0, count);
  DropValues(ctx, results, count - results);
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

int UnwindFrames(EngineContext* ctx, int32_t level) {
  if (level == 0) ctx->codeSegment = kSegmentNone;
  while (ctx->currentFrame >= 0 && !IsBaseFrame(ctx, ctx->currentFrame)) {
    const int32_t frame = ctx->currentFrame;
    if (level < 0 && FrameAt(ctx, frame)[kFrameStopSegment] != 0) break;
    if (level > 0 && frame < level) break;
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
  const int32_t valuesStart = FrameValuesStart(ctx, frame);
  const int32_t count = (ctx->descTop - valuesStart) / kDescriptorWords;
  const int32_t keep = std::clamp(f[kFrameTryKept] + f[kFrameInline], 0, count);
  DropValues(ctx, 0, count - keep);
  *handler = CodePosition{f[kFrameTrySegment], 0, f[kFrameTryOffset]};
  return true;
}

void MarkFrameSandboxed(EngineContext* ctx) {
  if (ctx->currentFrame >= 0) FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] = 1;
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
