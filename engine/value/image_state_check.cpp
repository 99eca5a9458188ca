// The checks of a restored engine image and of the saved values a runtime
// image carries: everything they name must lie inside this instance.
#include "engine/value/image_state_check.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/calls.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_instance.h"
#include "engine/value/engine_tasks.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/saved_value.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// Display precisions a restored image may carry (a double has 17 digits).
constexpr int32_t kMaxRestoredPrecision = 17;

// The checks of a restored state. Everything an image names (counts,
// positions, indexes, offsets, value layouts) must lie inside this
// instance, so that nothing run later reads or writes outside its regions.
class StateCheck {
 public:
  StateCheck(EngineContext* ctx) : ctx_(ctx) {}

  // The symbol pool: entries, each a length byte and its text, must tile the
  // pool exactly; their starts are the only valid symbol ids.
  bool Pool() {
    const int32_t bytes = -ctx_->poolSize;
    const auto* end = reinterpret_cast<const uint8_t*>(ctx_->codeBase + ctx_->codeSize);
    entryStarts_.reset();
    for (int32_t offset = bytes; offset > 0;) {
      entryStarts_.set(static_cast<size_t>(offset));
      offset -= end[-offset] + 1;
      if (offset < 0) return false;
    }
    return true;
  }

  // A saved value of the runtime's value store.
  bool SavedValue(int32_t flags, int32_t cells, int32_t extra, const Cell* data) const {
    return !IsVariableRef(flags) && Value(flags, cells, extra, data);
  }

  static bool Header(const EngineImageHeader& h) {
    const bool counts = h.descWords >= 0 && h.dataCells >= 0 && h.varCells >= 0 &&
                        h.records >= 1 && h.codeWords >= 0 && h.poolBytes >= 0 &&
                        h.poolBytes <= kMaxSymbolPoolBytes;
    const bool flags = (h.nestedRun == 0 || h.nestedRun == 1) && (h.loose == 0 || h.loose == 1) &&
                       (h.paging == 0 || h.paging == 1);
    const bool format = h.precision >= 0 && h.precision <= kMaxRestoredPrecision &&
                        IsPrintable(h.style) &&
                        (h.imaginaryUnit == 'i' || h.imaginaryUnit == 'j') && h.pageLength >= 0;
    const bool tasks = h.taskListHead >= 0 && h.nextTaskId >= 1 && h.nextSemaphoreId >= 0 &&
                       h.semaphoreCount >= 0 && h.semaphoreTable >= -1;
    return counts && flags && format && tasks && h.currentFrame >= -1 &&
           h.currentFrame < h.descWords;
  }

  // Variable memory must be a chain of blocks that ends exactly at its end.
  // The mark bits, which only a sweep uses while it runs, are cleared: the
  // checks below mark every block something refers to, so that no block is
  // owned twice (freeing it twice would corrupt the chain).
  bool VariableBlocks() const {
    for (int64_t i = 0; i < ctx_->varSize;) {
      auto* header = reinterpret_cast<uint32_t*>(ctx_->varBase + i);
      *header &= ~kBlockMark;
      i += (*header & kBlockSizeMask) + 1;
      if (i > ctx_->varSize) return false;
    }
    return true;
  }

  // Clears the marks the checks left (the chain is sound by then); true
  // when every block claimed was one of the chain's, not a header-like word
  // inside another block.
  bool ClaimsOnChain() const {
    int64_t marked = 0;
    for (int64_t i = 0; i < ctx_->varSize;) {
      auto* header = reinterpret_cast<uint32_t*>(ctx_->varBase + i);
      if ((*header & kBlockMark) != 0) ++marked;
      *header &= ~kBlockMark;
      i += (*header & kBlockSizeMask) + 1;
    }
    return marked == claims_;
  }

  bool Records() const {
    const int32_t pool = -ctx_->poolSize;
    if (!IsLibraryRecord(*FunctionRecordAt(ctx_, 0))) return false;
    for (int32_t i = 0; i < ctx_->recordsUsed; ++i) {
      const FunctionRecord& r = *FunctionRecordAt(ctx_, i);
      if (IsUserFunctionRecord(r)) {
        const int32_t owner = OwnerLibraryOf(r);
        const int32_t classSymbol = FunctionClassSymbol(r);
        const int32_t code = FunctionCodeOffset(r);
        if (!IsSymbol(FunctionNameSymbol(r), pool) ||
            (classSymbol != 0 && !IsSymbol(classSymbol, pool)) || owner >= ctx_->recordsUsed ||
            !IsLibraryRecord(*FunctionRecordAt(ctx_, owner))) {
          return false;
        }
        if (code > 0 && !CodeBlock(code)) return false;
        if (code > 0 && !Instructions(code)) return false;
        if (code < kOffsetPending) return false;
      } else if (IsLibraryRecord(r)) {
        const int32_t name = LibraryNameSymbol(r);
        const int32_t list = LibraryUseList(r);
        if ((i == 0 ? name != 0 : !IsSymbol(name, pool)) || list < kOffsetPending) return false;
        if (list > 0 && !UseList(list)) return false;
      } else if (IsGlobalVarRecord(r)) {
        const int32_t owner = GlobalVarOwner(r);
        const int32_t block = GlobalVarBlock(r);
        if (!IsSymbol(GlobalVarNameSymbol(r), pool) || owner < kOwnerGlobal ||
            owner >= ctx_->recordsUsed) {
          return false;
        }
        if (block > 0 && !VariableValue(block, false)) return false;
        if (block < kNoVariableBlock) return false;
      } else if (IsPrecedenceRecord(r)) {
        // The direction word is 1 (superior) or 0 (inferior), nothing else.
        if (!IsSymbol(PrecedenceClassSymbol(r), pool) || (r.raw[3] != 0 && r.raw[3] != 1)) {
          return false;
        }
        const int32_t list = PrecedenceClassList(r);
        if (list <= 0 || !PrecedenceList(list, pool)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // A stack: its frames from `frame` down, their slots and the values
  // between them. The main stack ends in the base frame; a task's stack in
  // the frame its task started, whose link points just below the stack.
  bool Stack(const int32_t* desc, int32_t top, const Cell* data, int32_t used, int32_t frame,
             int32_t capacity, bool task) const {
    int64_t cells = used;  // the data of the values not yet looked at end here
    int32_t end = top;
    while (frame >= 0) {
      if (int64_t{frame} + kFrameHeaderWords > end) return false;
      const int32_t* f = desc + frame;
      const int32_t slots = f[kFrameSlotCount];
      const int32_t kept = f[kFrameNamesKept];
      if (slots < 0 || kept < 0 || (kept > 0 && kept < slots)) return false;
      const int64_t slotWords = kept > 0 ? int64_t{1 + kNameWords} * kept : slots;
      int64_t valuesStart = int64_t{frame} + kFrameHeaderWords + slotWords;
      const bool base = f[kFrameCallerSegment] == kSegmentBaseFrame;
      if (base) {
        if (frame != 0 || f[kFrameLink] != -1) return false;
        valuesStart = std::max<int64_t>(valuesStart, kBaseFrameTop);
      } else if (f[kFrameLink] <= 0 || f[kFrameLink] > frame + (task ? 1 : 0) ||
                 !CallerSegment(f[kFrameCallerSegment]) ||
                 !CodePosition(f[kFrameCallerSegment], f[kFrameCallerOffset], used)) {
        return false;
      }
      if (!base && !FrameWords(f, slots, end - valuesStart)) return false;
      // A try handler and a debugger stop are places to go on from.
      if ((f[kFrameTrySegment] != kSegmentNone &&
           !CodePosition(f[kFrameTrySegment], f[kFrameTryOffset], used)) ||
          (f[kFrameStopSegment] != kSegmentNone &&
           !CodePosition(f[kFrameStopSegment], f[kFrameStopOffset], used))) {
        return false;
      }
      if (valuesStart > end || !Names(f, slots, used)) return false;
      for (int32_t s = 0; s < slots; ++s) {
        const int32_t word = f[kFrameHeaderWords + s];
        if (word > 0 && !VariableValue(word, true)) return false;
      }
      if (!Values(desc, static_cast<int32_t>(valuesStart), end, data, &cells, capacity)) {
        return false;
      }
      if (f[kFrameMethodClass] != 0 && !IsSymbol(f[kFrameMethodClass])) return false;
      end = frame;
      frame = base ? -1 : frame - f[kFrameLink];
    }
    return Values(desc, 0, end, data, &cells, capacity);
  }

  bool CodePosition(int32_t segment, int32_t offset, int32_t dataUsed) const {
    switch (segment) {
      case kSegmentNone: return true;
      case kSegmentCodeMemory:
        return offset >= 0 && offset % 2 == 0 && offset / 2 < ctx_->codeWordsUsed &&
               offset / 2 >= ctx_->recordSlots * kRecordWords && InstructionStart(offset / 2);
      case kSegmentDataStack:
        return offset >= 0 && offset % 2 == 0 && int64_t{offset} < 8 * int64_t{dataUsed};
      case kSegmentVariableMemory:
        return offset >= 0 && offset % 2 == 0 && int64_t{offset} < 8 * int64_t{ctx_->varSize};
      default: return false;  // static code and the base frame's mark are no places to resume
    }
  }

  bool Tasks() const {
    if (!IsTaskListSound(ctx_)) return false;
    for (int32_t task = ctx_->taskListHead; task != 0;) {
      if (!Claim(task)) return false;
      const StackRegionSet* set = TaskRegionSet(ctx_, task);
      const auto* base = reinterpret_cast<const char*>(ctx_);
      const auto* desc = reinterpret_cast<const int32_t*>(base + set->descBase);
      const auto* data = reinterpret_cast<const Cell*>(base + set->dataBase);
      if (!Stack(desc, set->descTop, data, set->dataUsed, set->currentFrame, set->descCapacity,
                 true) ||
          !CodePosition(set->codeSegment, set->codeOffset, set->dataUsed) ||
          (set->nestedRun != 0 && set->nestedRun != 1)) {
        return false;
      }
      task = set->nextTask;
    }
    return true;
  }

  bool Semaphores() const {
    if (ctx_->semaphoreTable == -1) return true;
    return Block(ctx_->semaphoreTable, ctx_->semaphoreCount) && Claim(ctx_->semaphoreTable);
  }

 private:
  static bool IsPrintable(int32_t c) { return c >= 0x20 && c < 0x7F; }
  bool IsSymbol(int32_t id, int32_t pool) const {
    return id < 0 && -int64_t{id} <= pool && entryStarts_.test(static_cast<size_t>(-int64_t{id}));
  }
  bool IsSymbol(int32_t id) const { return IsSymbol(id, -ctx_->poolSize); }
  static bool CallerSegment(int32_t s) {
    return s == kSegmentNone || s == kSegmentCodeMemory || s == kSegmentDataStack ||
           s == kSegmentVariableMemory;
  }

  // Marks an in-use block as owned; false when something owns it already.
  bool Claim(int32_t block) const {
    uint32_t* header = VariableBlockHeader(ctx_, block);
    if ((*header & kBlockMark) != 0) return false;
    *header |= kBlockMark;
    ++claims_;
    return true;
  }

  // The compiled code of a function: every instruction from the block's
  // first on, following the straight line and every jump, until a return
  // that no jump passes. Each must lie inside the code, and its operands
  // must name what exists: slots of the block, symbols of the pool, function
  // records, library records called with counts their records take, and
  // jump targets that are instruction starts of the same code. Code after that return is never run and not looked at.
  bool Instructions(int32_t start) const {
    return Instructions(ctx_->codeBase, start, ctx_->codeWordsUsed);
  }

  // The same walk over code that ends at word `end` of `code`: code memory,
  // or the code an inline function value carries.
  bool Instructions(const int16_t* code, int64_t start, int64_t end) const {
    const int16_t* block = code + start;
    const int32_t slots = block[1];
    if (slots < 0 || block[2] < 0 || block[3] < 0) return false;
    for (int32_t i = 0; i < block[2]; ++i) {
      const int16_t input = block[kCodeBlockHeaderWords + i];
      if (input < -1 || input >= slots) return false;
    }
    const int64_t first = start + CodeBlockPrologueWords(block);
    // Instruction starts, one bit per word from `first`, in the upper half
    // of the free data space (a value walk may hold the lower half); without
    // room there each target is found by walking again.
    int64_t roomCells = 0;
    auto* starts = reinterpret_cast<uint64_t*>(MarkSpace(&roomCells));
    const int64_t roomBits = roomCells * 64;
    const bool marked = roomBits >= end - first;
    if (marked) std::memset(starts, 0, static_cast<size_t>((end - first + 63) / 64) * 8);
    int64_t furthest = first;  // the furthest forward jump target seen
    int64_t at = first;
    for (;;) {
      if (at >= end) return false;
      if (marked) starts[(at - first) / 64] |= uint64_t{1} << ((at - first) % 64);
      const int16_t* op = code + at;
      const int32_t length = GetInstructionLength(op);
      if (length < 1 || length > end - at) return false;
      const int64_t target = JumpOperandTarget(op, at);
      if (target != kNoTarget) {
        if (target < first || target >= end) return false;
        if (target <= at) {
          if (marked ? (starts[(target - first) / 64] >> ((target - first) % 64) & 1) == 0
                     : !StartOf(code, first, target)) {
            return false;
          }
        } else {
          furthest = std::max(furthest, target);
        }
      }
      if (!Operands(op, slots)) return false;
      const int32_t opcode = static_cast<uint16_t>(op[0]);
      const bool ends = opcode == kOpReturnFromCall || opcode == kOpLeaveFrame ||
                        opcode == kOpEndTask;
      at += length;
      if (ends && at > furthest) break;
    }
    // Forward targets, now that every start up to the end is known.
    for (int64_t p = first; p < at; p += GetInstructionLength(code + p)) {
      const int64_t target = JumpOperandTarget(code + p, p);
      if (target == kNoTarget || target <= p) continue;
      if (marked ? (starts[(target - first) / 64] >> ((target - first) % 64) & 1) == 0
                 : !StartOf(code, first, target)) {
        return false;
      }
    }
    return true;
  }

  static constexpr int64_t kNoTarget = -1;
  // The word a jump instruction at word `at` goes to; kNoTarget for others.
  static int64_t JumpOperandTarget(const int16_t* op, int64_t at) {
    switch (static_cast<uint16_t>(op[0])) {
      case kOpJump:
      case kOpJumpIfTrue:
      case kOpJumpIfFalse:
      case kOpJumpNever:
      case kOpCaseTest:
      case kOpLoopStep:
      case kOpLoopStepRange:
      case kOpJumpKeepIfTrue:
      case kOpJumpKeepIfFalse:
        return at + 2 + op[1];
      case kOpTryBlock:
        // Three words: the handler lies after the instruction; an offset
        // of 0 leaves no handler and jumps nowhere.
        return op[1] > 0 ? at + 3 + op[1] : kNoTarget;
      default:
        return kNoTarget;
    }
  }

  // True when walking the code from `first` meets word `target`.
  static bool StartOf(const int16_t* code, int64_t first, int64_t target) {
    int64_t at = first;
    while (at < target) {
      const int32_t length = GetInstructionLength(code + at);
      if (length < 1) return false;
      at += length;
    }
    return at == target;
  }

  // The operands that name things, by opcode.
  bool Operands(const int16_t* op, int32_t slots) const {
    const int32_t opcode = static_cast<uint16_t>(op[0]);
    if (opcode >= kOpcodeCount) {
      int32_t table = 0;
      const LibraryFunctionRecord* record = nullptr;
      return FindLibraryRecord(ctx_, opcode - kFirstLibraryOpcode, &table, &record) &&
             LibraryCallCountsFit(*record, op[1], op[2]);
    }
    switch (opcode) {
      case kOpDeclareGlobal:
      case kOpLoadVar:
      case kOpStoreVar:
      case kOpDisplayVar:
      case kOpDisplayStoreVar:
      case kOpDisplayTop:
      case kOpIncrementVar:
      case kOpDecrementVar:
      case kOpClearVar:
      case kOpVarReference:
      case kOpVarReferenceCreate:
      case kOpIsdefined:
        return op[1] >= 0 && op[1] < slots;
      case kOpPushNamedArgKey:
      case kOpGetField:
        return IsSymbol(op[1]);
      case kOpIndexField:
        return IsSymbol(op[3]);
      case kOpCallByFunctionId:
      case kOpCallByIdExpanded:
        return IsUserFunctionAt(ctx_, op[1]);
      case kOpLineMarker:
        return op[1] == -1 || op[1] == -2 || (op[1] >= 0 && op[1] < ctx_->recordsUsed);
      default:
        return true;
    }
  }

  // True when word `at` of code memory starts an instruction of the
  // compiled function whose block holds it, within the part of its code
  // that Instructions looked at.
  bool InstructionStart(int64_t at) const {
    int64_t start = -1;
    for (int32_t i = 0; i < ctx_->recordsUsed; ++i) {
      const FunctionRecord& r = *FunctionRecordAt(ctx_, i);
      if (!IsUserFunctionRecord(r)) continue;
      const int32_t code = FunctionCodeOffset(r);
      if (code > 0 && code <= at && code > start) start = code;
    }
    if (start < 0) return false;
    int64_t p = start + CodeBlockPrologueWords(ctx_->codeBase + start);
    int64_t furthest = p;
    while (p < at) {
      const int16_t* op = ctx_->codeBase + p;
      const int64_t target = JumpOperandTarget(op, p);
      if (target > p) furthest = std::max(furthest, target);
      const int32_t opcode = static_cast<uint16_t>(op[0]);
      p += GetInstructionLength(op);
      if ((opcode == kOpReturnFromCall || opcode == kOpLeaveFrame || opcode == kOpEndTask) &&
          p > furthest) {
        return false;
      }
    }
    return p == at;
  }

  // The words of a function frame that returning and error handling read:
  // counts within the frame's slots and values, flags, a library and a
  // function record that exist. `valueWords`: the descriptor words of the
  // frame's values.
  bool FrameWords(const int32_t* f, int32_t slots, int64_t valueWords) const {
    const auto flag = [](int32_t w) { return w == 0 || w == 1; };
    const int32_t library = f[kFrameLibrary];
    const int32_t lineFunction = f[kFrameLineFunction];
    return f[kFrameOutputsRequested] >= -2 && f[kFrameOutputSlots] >= 0 &&
           f[kFrameOutputSlots] <= slots && f[kFrameInputsReceived] >= 0 &&
           flag(f[kFrameInline]) && (f[kFrameInline] == 0 || valueWords >= kDescriptorWords) &&
           (flag(f[kFrameContinuation]) ||
            (f[kFrameContinuation] == kLeavesInlineValue &&
             f[kFrameCallerSegment] == kSegmentNone && f[kFrameInline] == 1)) &&
           flag(f[kFrameSandboxed]) &&
           f[kFrameStepState] >= 0 && f[kFrameStepState] <= 3 &&
           (f[kFrameTrySegment] == kSegmentNone ||
            (f[kFrameTryKept] >= 0 && int64_t{f[kFrameTryKept]} * kDescriptorWords <= valueWords)) &&
           (library == -1 || (library >= 0 && library < ctx_->recordsUsed &&
                              IsLibraryRecord(*FunctionRecordAt(ctx_, library)))) &&
           (lineFunction == -1 || lineFunction == -2 ||
            (lineFunction >= 0 && lineFunction < ctx_->recordsUsed));
  }

  // A reference on a stack: to a global's record or a slot word, into an
  // in-use block (or none yet).
  bool Reference(const VariableReferenceRecord* ref) const {
    if (ref->target == kReferenceToRecord) {
      if (ref->position < 1 || ref->position >= ctx_->recordsUsed ||
          !IsGlobalVarRecord(*FunctionRecordAt(ctx_, ref->position))) {
        return false;
      }
    } else if (ref->target != kReferenceToSlot || ref->position < 0) {
      return false;
    }
    if (ref->block == 0) return ref->cellOffset == 0;
    if (!Block(ref->block, 0)) return false;
    const int64_t size = *VariableBlockHeader(ctx_, ref->block) & kBlockSizeMask;
    return ref->cellOffset >= 0 && ref->cellOffset <= size;
  }

  // An in-use block of at least `cells` cells.
  bool Block(int32_t index, int64_t cells) const {
    if (index < 1 || index >= ctx_->varSize) return false;
    const uint32_t header = *VariableBlockHeader(ctx_, index);
    const int64_t size = header & kBlockSizeMask;
    return (header & kBlockInUse) != 0 && size >= cells && index + size <= ctx_->varSize;
  }

  // A compiled block: its header, input words and names inside the code.
  bool CodeBlock(int32_t offset) const {
    const int64_t start = offset;
    if (start < int64_t{ctx_->recordSlots} * kRecordWords ||
        start + kCodeBlockHeaderWords > ctx_->codeWordsUsed) {
      return false;
    }
    return start + CodeBlockPrologueWords(ctx_->codeBase + start) <= ctx_->codeWordsUsed;
  }

  bool UseList(int32_t offset) const {
    const int64_t start = offset;
    if (start < int64_t{ctx_->recordSlots} * kRecordWords || start + 2 > ctx_->codeWordsUsed) {
      return false;
    }
    const int16_t* list = ctx_->codeBase + start;
    const int32_t headerWords = list[kUseListHeaderSizeWord];
    const int32_t capacity = list[kUseListCapacityWord];
    if (headerWords < kUseListTextWord + 1 || capacity < 0 ||
        start + headerWords + capacity > ctx_->codeWordsUsed) {
      return false;
    }
    // The directory text must end inside the header.
    const auto* text = reinterpret_cast<const char*>(list + kUseListTextWord);
    if (std::memchr(text, 0, static_cast<size_t>(headerWords - kUseListTextWord) * 2) == nullptr) {
      return false;
    }
    for (int32_t i = 0; i < capacity; ++i) {
      const int32_t library = list[headerWords + i];
      if (library == -1) continue;
      if (library < 0 || library >= ctx_->recordsUsed ||
          !IsLibraryRecord(*FunctionRecordAt(ctx_, library))) {
        return false;
      }
    }
    return true;
  }

  bool PrecedenceList(int32_t offset, int32_t pool) const {
    const int64_t start = offset;
    if (start < int64_t{ctx_->recordSlots} * kRecordWords || start + 1 > ctx_->codeWordsUsed) {
      return false;
    }
    const int16_t* list = ctx_->codeBase + start;
    if (list[0] < 0 || start + 1 + list[0] > ctx_->codeWordsUsed) return false;
    for (int32_t k = 1; k <= list[0]; ++k) {
      if (!IsSymbol(list[k], pool)) return false;
    }
    return true;
  }

  // Where a frame's names are: inside it, in code memory or on the data stack.
  bool Names(const int32_t* f, int32_t slots, int32_t used) const {
    const int32_t where = f[kFrameNamesAt];
    const int64_t bytes = int64_t{kSlotNameBytes} * slots;
    if (where == 0 || slots == 0) return true;
    if (where > 0) return 2 * int64_t{where} + bytes <= 2 * int64_t{ctx_->codeWordsUsed};
    if (where == -1) return false;
    return -int64_t{where} + bytes <= 8 * int64_t{used};
  }

  // A variable's value block (or, in a slot, a binding to a global).
  bool VariableValue(int32_t block, bool mayBind) const {
    if (!Block(block, kValueHeaderCells) || !Claim(block)) return false;
    const auto* record = reinterpret_cast<const ListElementHeader*>(ctx_->varBase + block);
    const int64_t size = *VariableBlockHeader(ctx_, block) & kBlockSizeMask;
    if (record->cells < 0 || kValueHeaderCells + int64_t{record->cells} > size) return false;
    if (IsVariableRef(record->flags)) {
      if (!mayBind || record->cells != kVariableRefCells) return false;
      const auto* ref = reinterpret_cast<const VariableReferenceRecord*>(ctx_->varBase + block +
                                                                         kValueHeaderCells);
      return ref->target == kReferenceToRecord && ref->position >= 1 &&
             ref->position < ctx_->recordsUsed &&
             IsGlobalVarRecord(*FunctionRecordAt(ctx_, ref->position));
    }
    return Value(record->flags, record->cells, record->extra,
                 ctx_->varBase + block + kValueHeaderCells);
  }

  // The values between `from` and `to` on a descriptor stack, whose data
  // end at cell *end of `data` (the topmost value's data end at the cells
  // used); *end moves down past them.
  bool Values(const int32_t* desc, int32_t from, int32_t to, const Cell* data, int64_t* end,
              int32_t capacity) const {
    if (from > to || (to - from) % kDescriptorWords != 0 || to > capacity) return false;
    for (int32_t at = to - kDescriptorWords; at >= from; at -= kDescriptorWords) {
      const int32_t flags = desc[at];
      const int32_t n = desc[at + 1];
      if (n < 0 || n > *end) return false;
      *end -= n;
      if (IsVariableRef(flags)) {
        if (n != kVariableRefCells ||
            !Reference(reinterpret_cast<const VariableReferenceRecord*>(data + *end))) {
          return false;
        }
      } else if (!Value(flags, n, desc[at + 2], data + *end)) {
        return false;
      }
    }
    return true;
  }

  // A value's layout, nested elements included. The walk keeps its levels
  // in the free data space.
  bool Value(int32_t flags, int32_t cells, int32_t extra, const Cell* data) const {
    if (!Shallow(flags, cells, extra, data)) return false;
    NestedRange nested = Nested(flags, cells, extra, data);
    if (nested.from == nullptr) return true;
    struct Level {
      const Cell* next;
      const Cell* end;
    };
    int64_t roomCells = 0;
    auto* levels = reinterpret_cast<Level*>(LevelSpace(&roomCells));
    const int64_t room = roomCells * 8 / static_cast<int64_t>(sizeof(Level));
    if (room < 1) return false;
    int64_t top = 0;
    levels[top++] = {nested.from, nested.to};
    while (top > 0) {
      Level& level = levels[top - 1];
      if (level.next == level.end) {
        --top;
        continue;
      }
      if (level.end - level.next < kListRecordHeaderCells) return false;
      const auto* e = reinterpret_cast<const ListElementHeader*>(level.next);
      const Cell* inner = level.next + kListRecordHeaderCells;
      if (e->cells < 0 || e->cells > level.end - inner) return false;
      if (IsVariableRef(e->flags) || !Shallow(e->flags, e->cells, e->extra, inner)) return false;
      level.next = inner + e->cells;
      nested = Nested(e->flags, e->cells, e->extra, inner);
      if (nested.from != nullptr) {
        if (top >= room) return false;
        levels[top++] = {nested.from, nested.to};
      }
    }
    return true;
  }

  // The elements nested in a value, which tile [from, to): a list's and a
  // handle's records, or the captured values of an inline function (one
  // record); from is null when there are none. The value's own layout has
  // been checked.
  struct NestedRange {
    const Cell* from;
    const Cell* to;
  };
  static NestedRange Nested(int32_t flags, int32_t cells, int32_t extra, const Cell* data) {
    if (IsListKind(flags) || (IsTypedBlock(flags) && extra == kClassHandle)) {
      return {data, data + cells};
    }
    if (IsTypedBlock(flags) && extra == kClassInline) {
      const InlineParts parts = InlineLayout(cells, data);
      if (parts.captured != nullptr) return {parts.captured, parts.capturedEnd};
    }
    return {nullptr, nullptr};
  }

  // The parts of an inline function value: its code words, then its text,
  // then, from the next cell on, the values it captured as one record.
  // code is null when the parts do not fit the cells.
  struct InlineParts {
    const int16_t* code;
    int64_t codeWords;
    const Cell* captured;
    const Cell* capturedEnd;
  };
  static InlineParts InlineLayout(int32_t cells, const Cell* data) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    const int64_t size = int64_t{cells} * 8;
    if (size < 2) return {};
    int16_t codeWords = 0;
    std::memcpy(&codeWords, bytes, 2);
    const int64_t textCountAt = 2 + 2 * int64_t{codeWords};
    if (codeWords < 0 || textCountAt + 2 > size) return {};
    int16_t textBytes = 0;
    std::memcpy(&textBytes, bytes + textCountAt, 2);
    const int64_t textAt = textCountAt + 2;
    if (textBytes < 0 || textAt + textBytes > size) return {};
    InlineParts parts{reinterpret_cast<const int16_t*>(bytes + 2), codeWords, nullptr, nullptr};
    const int64_t capturedAt = (textAt + textBytes + 7) / 8;
    if (capturedAt < cells) {
      const auto* e = reinterpret_cast<const ListElementHeader*>(data + capturedAt);
      if (cells - capturedAt < kListRecordHeaderCells || e->cells < 0 ||
          e->cells > cells - capturedAt - kListRecordHeaderCells) {
        return {};
      }
      parts.captured = data + capturedAt;
      parts.capturedEnd = parts.captured + kListRecordHeaderCells + e->cells;
    }
    return parts;
  }

  // An inline function's code, checked as compiled functions are (a
  // definition without code is no such value).
  bool InlineCode(int32_t cells, const Cell* data) const {
    const InlineParts parts = InlineLayout(cells, data);
    if (parts.code == nullptr || parts.codeWords < kCodeBlockHeaderWords) return false;
    if (CodeBlockPrologueWords(parts.code) > parts.codeWords) return false;
    return Instructions(parts.code, 0, parts.codeWords);
  }

  // The free data space, split in two: the value walk keeps its levels in
  // the lower half while a code walk marks instruction starts in the upper.
  Cell* LevelSpace(int64_t* cells) const {
    *cells = (int64_t{ctx_->dataCapacity} - ctx_->dataUsed) / 2;
    return ctx_->dataBase + ctx_->dataUsed;
  }
  Cell* MarkSpace(int64_t* cells) const {
    const int64_t free = int64_t{ctx_->dataCapacity} - ctx_->dataUsed;
    *cells = free - free / 2;
    return ctx_->dataBase + ctx_->dataUsed + free / 2;
  }

  // One value without its nested elements.
  bool Shallow(int32_t flags, int32_t cells, int32_t extra, const Cell* data) const {
    const int32_t kind = flags & kKindMask;
    if (IsPlainMatrix(flags)) {
      if (extra < 0) return false;
      if (extra == 0) return cells == 0;
      return cells % (int64_t{extra} * (kind == kKindComplex ? 2 : 1)) == 0;
    }
    switch (kind) {
      case kKindUndefined:
      case kKindToken:
        return cells == 0;
      case kKindNamedArg:
        return cells == 0 && IsSymbol(extra);
      case kKindTypedBlock:
        if (extra == kClassInline) return InlineCode(cells, data);
        return extra >= 0 && Block(extra, cells, data);
      case kKindList:
        return (extra >= kListPlain && extra <= kListSequence) || IsSymbol(extra)
                   ? List(cells, extra, data)
                   : false;
      default:
        return false;
    }
  }

  // Typed blocks: the array header of classes 3-5 and the name of a
  // function reference must agree with the cells.
  static bool Block(int32_t blockClass, int32_t cells, const Cell* data) {
    if (blockClass == kClassFunctionRef) {
      if (cells < 1) return false;
      uint16_t length = 0;
      std::memcpy(&length, data, sizeof length);
      return int64_t{length} + 5 <= int64_t{cells} * 8;
    }
    if (blockClass < kClassNumeric || blockClass > kClassLogical) return true;
    if (cells < 1) return false;
    int32_t head[2];
    std::memcpy(head, data, sizeof head);
    const int32_t type = head[0];
    const int32_t ndims = head[1];
    const bool typeOk = blockClass == kClassChar      ? type == kUint16
                        : blockClass == kClassLogical ? type == kUint8
                                                      : IsIntegerType(type) || IsFloatType(type);
    if (!typeOk || ndims < 2 || ndims > kMaxDims || ArrayHeaderCells(ndims) > cells) return false;
    const auto* dims = reinterpret_cast<const int32_t*>(data) + 2;
    int64_t count = 1;
    for (int32_t i = 0; i < ndims; ++i) {
      if (dims[i] < 0) return false;
      count = std::min<int64_t>(count * dims[i], int64_t{1} << 40);
    }
    return ArrayHeaderCells(ndims) + ElementDataCells(count, type) <= cells;
  }

  // A list's records tile its cells; a cell array or structure array opens
  // with a dimension record that agrees with its element records.
  bool List(int32_t cells, int32_t extra, const Cell* data) const {
    int64_t records = 0;
    const Cell* end = data + cells;
    const ListElementHeader* first = nullptr;
    for (const Cell* at = data; at < end; ++records) {
      if (end - at < kListRecordHeaderCells) return false;
      const auto* e = reinterpret_cast<const ListElementHeader*>(at);
      if (e->cells < 0 || e->cells > end - at - kListRecordHeaderCells) return false;
      // Keys name fields and parent classes.
      if (e->key != 0 && !IsSymbol(e->key)) return false;
      if (first == nullptr) first = e;
      at += kListRecordHeaderCells + e->cells;
    }
    if (extra != kListCell && extra != kListStructArray) return true;
    if (first == nullptr || first->flags != kKindTypedBlock || first->extra != kClassNumeric ||
        !Block(kClassNumeric, first->cells, reinterpret_cast<const Cell*>(first) + 2)) {
      return false;
    }
    const auto* words = reinterpret_cast<const int32_t*>(first + 1);
    if (words[0] != kInt32 || words[1] != 2 || words[2] != 1) return false;
    const int32_t m = words[3];
    if (m < 2 || m > kMaxDims + 1) return false;
    const int32_t* values = words + 4;
    const int32_t dimCount = extra == kListCell ? m : m - 1;
    int64_t product = 1;
    for (int32_t i = 0; i < dimCount; ++i) {
      if (values[i] < 0) return false;
      product = std::min<int64_t>(product * values[i], int64_t{1} << 40);
    }
    if (extra == kListCell) return product == records - 1;
    const int32_t fields = values[m - 1];
    if (fields < 0) return false;
    return fields == 0 ? records == 1 : product * fields == records - 1;
  }

  EngineContext* ctx_;
  mutable int64_t claims_ = 0;  // blocks marked as owned
  std::bitset<kMaxSymbolPoolBytes + 1> entryStarts_;  // offsets from the pool's end
};

}  // namespace

bool IsImageHeaderSound(const EngineImageHeader& h) { return StateCheck::Header(h); }

bool IsRestoredStateSound(EngineContext* ctx) {
  StateCheck check(ctx);
  return check.Pool() && check.VariableBlocks() && check.Records() && check.Semaphores() &&
         check.Stack(ctx->descBase, ctx->descTop, ctx->dataBase, ctx->dataUsed,
                     ctx->currentFrame, ctx->descCapacity, false) &&
         check.CodePosition(ctx->codeSegment, ctx->codeOffset, ctx->dataUsed) &&
         check.Tasks() && check.ClaimsOnChain();
}

bool AreSavedValuesSound(EngineContext* ctx, SavedValueSource next, void* user) {
  StateCheck check(ctx);
  if (!check.Pool()) return false;
  const Cell* value = nullptr;
  int64_t cells = 0;
  while (next(user, &value, &cells)) {
    if (cells < kSavedValueHeaderCells) return false;
    SavedValueHeader h{};
    std::memcpy(&h, value, sizeof h);
    if (h.cells < 0 || h.reserved != 0 || kSavedValueHeaderCells + int64_t{h.cells} > cells ||
        !check.SavedValue(h.flags, h.cells, h.extra, value + kSavedValueHeaderCells)) {
      return false;
    }
  }
  return true;
}

}  // namespace qel
