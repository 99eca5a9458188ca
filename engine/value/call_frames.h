// Call frames on the descriptor stack: the 22-word header, entering a frame
// from the values on the stack (positional and named inputs, varargin),
// returning the outputs (varargout), leaving code-block frames, unwinding,
// and the small accessors the interpreter and the host use. Also the
// header in front of every compiled code block, which frame entry reads.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/engine_instance.h"

namespace qel {

// Words of a CallFrame header, by index from the frame's first word.
enum FrameWord : int32_t {
  kFrameCallerSegment = 0,  // 0 called from the host, 6 the base frame
  kFrameCallerOffset = 1,
  kFrameLink = 2,           // distance back to the previous frame; -1 in the base frame
  kFrameTrySegment = 3,     // 0: no try handler
  kFrameTryOffset = 4,
  kFrameTryKept = 5,        // values above the slots kept when the handler runs
  kFrameInline = 6,         // 1: the inline function value is the first value above the slots
  kFrameStopSegment = 7,    // debugger stop; 0 = not stopped
  kFrameStopOffset = 8,
  kFrameLibrary = 9,        // library scope; -1 none
  kFrameMethodClass = 10,   // class symbol of a method call, else 0
  kFrameSlotCount = 11,
  kFrameOutputsRequested = 12,  // n >= 0, -1 unspecified with outputs, -2 unspecified without
  kFrameInputsReceived = 13,    // positional inputs: inputs minus twice the named pairs
  kFrameOutputSlots = 14,
  kFrameNamesKept = 15,     // slots whose names follow the slot words inside the frame
  kFrameContinuation = 16,  // returning re-enters the calling library function
                            // (kLeavesInlineValue: see LeaveInlineValueOnClose)
  kFrameSandboxed = 17,
  kFrameLine = 18,          // current source line; -1 none
  kFrameLineFunction = 19,  // function of that line; -1 none, -2 inline code
  kFrameStepState = 20,     // 0 none, 1 switch after the next line, 2 stop here, 3 stop also in callees
  kFrameNamesAt = 21,       // > 0 word offset in code memory, < -1 negated byte offset in the data stack, 0 in the frame
};
static_assert(kFrameNamesAt + 1 == kFrameHeaderWords);

// Code segments of a code position.
enum CodeSegment : int32_t {
  kSegmentNone = 0,
  kSegmentCodeMemory = 1,
  kSegmentDataStack = 3,     // code built at run time (eval, stubs, inline functions)
  kSegmentVariableMemory = 4,  // task code
  kSegmentStatic = 5,        // code kept in the program's read-only data
  kSegmentBaseFrame = 6,     // marks the base frame; never a current segment
};

// A code position: segment, nesting byte, byte offset within the segment.
struct CodePosition {
  int32_t segment;
  uint8_t nested;
  int32_t offset;
};

inline constexpr int32_t kNameWords = 8;       // a 32-byte slot name in descriptor words
inline constexpr int32_t kSlotNameBytes = 32;  // names are NUL-padded, 32 characters without NUL

// CodeBlockHeader: the five words in front of every compiled block, then one
// input-slot word per declared input, then the LocalNameTable (16 words per
// name) unless kBlockNoNames is set, then the instructions.
struct CodeBlockHeader {
  int16_t flags;
  int16_t nameCount;
  int16_t nargin;   // varargin included
  int16_t nargout;  // varargout included
  int16_t line;
};
static_assert(sizeof(CodeBlockHeader) == 10);
inline constexpr int32_t kCodeBlockHeaderWords = 5;
inline constexpr int32_t kCodeNameWords = 16;  // a 32-byte name in code words

inline constexpr int16_t kBlockVarargin = 0x1;
inline constexpr int16_t kBlockNamedArgin = 0x2;
inline constexpr int16_t kBlockVarargout = 0x4;
inline constexpr int16_t kBlockDefinition = 0x8;
inline constexpr int16_t kBlockNoNames = 0x10;
inline constexpr int16_t kBlockTrusted = 0x20;

// Words from the start of a block to its first instruction.
inline int32_t CodeBlockPrologueWords(const int16_t* block) {
  const int32_t inputs = block[2] > 0 ? block[2] : 0;
  const int32_t names = (block[0] & kBlockNoNames) != 0 || block[1] < 0 ? 0 : block[1];
  return kCodeBlockHeaderWords + inputs + kCodeNameWords * names;
}

// The header of the frame whose first word is at `frame`.
inline int32_t* FrameAt(EngineContext* ctx, int32_t frame) { return ctx->descBase + frame; }
inline const int32_t* FrameAt(const EngineContext* ctx, int32_t frame) {
  return ctx->descBase + frame;
}
inline bool IsBaseFrame(const EngineContext* ctx, int32_t frame) {
  return frame >= 0 && ctx->descBase[frame + kFrameCallerSegment] == kSegmentBaseFrame;
}
// The frame before `frame`; -1 at the bottom.
inline int32_t PreviousFrame(const EngineContext* ctx, int32_t frame) {
  const int32_t link = ctx->descBase[frame + kFrameLink];
  return link < 0 ? -1 : frame - link;
}
// Descriptor word where the frame's values begin (after its slots, and its
// names when it keeps them; the base frame's own words above the names
// included). In line everywhere: the main loop's plain return takes it.
[[gnu::always_inline]] inline int32_t FrameValuesStart(const EngineContext* ctx, int32_t frame) {
  const int32_t* f = ctx->descBase + frame;
  const int32_t slotWords =
      f[kFrameNamesKept] > 0 ? (1 + kNameWords) * f[kFrameNamesKept] : f[kFrameSlotCount];
  const int32_t start = frame + kFrameHeaderWords + slotWords;
  if (f[kFrameCallerSegment] == kSegmentBaseFrame && start < frame + kBaseFrameTop) {
    return frame + kBaseFrameTop;
  }
  return start;
}

// Values the current frame holds above its own words (the whole stack
// without a frame): the most an instruction of its code may take.
inline int32_t AvailableValues(const EngineContext* ctx) {
  const int32_t frame = ctx->currentFrame;
  const int32_t start = frame >= 0 ? FrameValuesStart(ctx, frame) : 0;
  return ctx->descTop > start ? (ctx->descTop - start) / kDescriptorWords : 0;
}
// The library scope of the running frame (0 without a frame).
inline int32_t RunningLibraryScope(const EngineContext* ctx) {
  return ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameLibrary] : 0;
}

// Where the values a new frame binds come from.
enum class FrameSource : uint8_t {
  kInputs,          // the top `inputs` values bind to the block's inputs
  kInlineFunction,  // the same, the block taken from the inline function value below them,
                    // which stays as the frame's first value
  kVariableList,    // a code-block frame: variables and their names from the list on top
};

// What a frame entry needs besides the values on the stack.
struct FrameEntry {
  const CodePosition* caller = nullptr;  // the position to return to; null when the host calls
  const int16_t* block = nullptr;        // the callee's CodeBlockHeader; null for stub code,
                                         // whose inputs stay on the stack as the frame's values
  int32_t libraryScope = 0;
  int32_t methodClass = 0;  // class symbol of a method call, else 0
  int32_t outputs = -1;     // -1: not specified
  int32_t inputs = 0;       // the top values that are the inputs
  FrameSource source = FrameSource::kInputs;
  bool continuation = false;  // returning re-enters the calling library function
  // The call goes through a function value made in sandboxed code: the
  // frame is sandboxed whoever calls (a trusted callee clears the mark).
  bool sandboxed = false;
};

// Opens a frame for a call described by `entry`. Inputs bind to the
// callee's slots by position, by name (named-argument markers) or into
// varargin. Checks every room before changing anything, so that kStackOverflow
// and kVarOverflow leave the stacks as they were for the host's
// grow-and-retry. kStackOverflow, kVarOverflow, kIllegal, kWrongType,
// kTooManyArgin, kTooManyArgout, kUnknownNamedArg, kNamedArgReassign.
[[nodiscard]] int EnterFunctionFrame(EngineContext* ctx, const FrameEntry& entry);

// EnterPlainFrame and ReturnPlainFrame, the plain call's entry and return,
// are in line in engine/interp/plain_frames.h.

// Leaves the current user-function frame and pushes its outputs, output 1 on
// top; restores the caller's code position and re-enters a continuation.
// Every failure (kStackOverflow, kDataOverflowVar, kVarargoutNotList,
// kUndefVar, kNotEnoughVarargoutEl) is found before anything changes.
[[nodiscard]] int ReturnFromFunction(EngineContext* ctx);

// Leaves the current code-block frame keeping its requested results (and,
// for a frame marked by LeaveInlineValueOnClose, its inline function value
// below them).
[[nodiscard]] int LeaveCodeFrame(EngineContext* ctx);

// Enters again the library function that called the frame just left, with
// `results` values on top: the library instruction {opcode, nargin,
// nargout} ends at the code position, the return's. The re-entry starts
// as an instruction of its own (NoteInstructionStart); until it succeeds
// EngineContext::reentryResults keeps its results count, so that a run
// stopped for growth enters the function again when it runs the library
// instruction again (the function's frame being gone by then).
[[nodiscard]] int ReenterLibraryFunction(EngineContext* ctx, int32_t results);

// Level 0: every frame down to the base frame, the code segment cleared
// first; -1: down to the innermost frame stopped in the debugger; n > 0:
// every frame whose first word is at n or above. 0, or kIllegal when a frame's
// header links back to itself (the frames from it down stay).
int UnwindFrames(EngineContext* ctx, int32_t level);

// Finds the innermost frame with a try handler, stopping at the base frame
// and at frames entered from the host; with `skipSandboxed` handlers of
// sandboxed frames do not count. With `handler` the frames above are
// unwound, the found frame keeps its handler's values and `handler`
// receives the handler position. Nothing changes when false is returned.
bool UnwindToErrorHandler(EngineContext* ctx, bool skipSandboxed, CodePosition* handler);

// Calls nested deeper than this end with kRecursionLimit: runaway
// recursion stops with an error of its own long before it fills the memory
// a host allows (a frame of a small function takes some 200 bytes). The
// depth is counted when a stack must grow, so a run ends at the first
// growth past the limit.
inline constexpr int32_t kMaxCallDepth = 100000;
// Frames above the base frame of the running task: the call depth.
int32_t CountCallFrames(const EngineContext* ctx);

void MarkFrameSandboxed(EngineContext* ctx);
// The continuation word of a host-called inline frame whose value stays.
inline constexpr int32_t kLeavesInlineValue = 2;
// Marks the current frame, an inline function's called from the host
// (no caller code), so that leaving it keeps the function value where it
// lies, below the results, instead of moving every result down over it:
// the host drops that value with the results once it has read them.
// Frames that are not such a frame stay as they are.
void LeaveInlineValueOnClose(EngineContext* ctx);
// Whether the current frame runs sandboxed (any mark); false without a
// frame. Function values made there carry the mark with them.
bool IsCurrentFrameSandboxed(const EngineContext* ctx);
// The sandbox mark of a frame running code that passed the safe-expression
// check (str2obj and the like): sandboxed like any other mark, and such a
// run never enters user code, not even an object's method behind an
// operator. Frames opened from it inherit the mark.
inline constexpr int32_t kSafeExpressionMark = -1;
// Values above the current frame's slots (and names); 0 without a frame.
int32_t CountFrameValues(const EngineContext* ctx);
void GetDescriptorStackTop(const EngineContext* ctx, int32_t* top);
void GetCodePosition(const EngineContext* ctx, int32_t* segment, int32_t* offset);
// Also clears the nested-run flag.
void SetCodePosition(EngineContext* ctx, int32_t segment, int32_t offset);
bool IsInUserFunction(const EngineContext* ctx);

}  // namespace qel
