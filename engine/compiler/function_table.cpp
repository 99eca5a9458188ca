// Declaring user functions in the function table, growing the record slots,
// giving code space back and resetting the table.
#include "engine/compiler/function_table.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/compile_unit.h"
#include "engine/compiler/library_loading.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/errors.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"

namespace qel {

namespace {

// Header word of a call frame holding the library scope of its code.
constexpr int32_t kFrameLibraryWord = 9;

int32_t TextLength(const char* text, int32_t length) {
  if (length != -1) return length;
  const size_t n = std::strlen(text);
  // Longer texts can never name a symbol; report them as too long.
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
}

// The smallest code offset held by any record that is greater than `offset`
// and below the code top: where the block at `offset` ends. The code top when
// no block follows.
int32_t BlockEnd(const EngineContext* ctx, int32_t offset) {
  int32_t end = ctx->codeWordsUsed;
  for (int32_t i = 0; i < ctx->recordsUsed; ++i) {
    const FunctionRecord& record = *FunctionRecordAt(ctx, i);
    if (!HoldsCodeOffset(record)) continue;
    const int32_t at = CodeOffsetOf(record);
    if (at > offset && at < end) end = at;
  }
  return end;
}

// Gives user function `record` the sandbox bit; compiled code gets the block
// flag too, since calls read the sandbox mark from the block.
void MarkSandboxed(EngineContext* ctx, FunctionRecord& record) {
  SetFunctionOwnerWord(record, FunctionOwnerWord(record) | kOwnerSandboxed);
  if (IsCompiledFunction(record)) ctx->codeBase[FunctionCodeOffset(record)] |= kBlockFlagSandboxed;
}

// Raises `code` naming the function of symbol `nameId`; pool texts are not
// NUL-terminated, so the name is copied.
int RaiseNamed(EngineContext* ctx, int code, int32_t nameId) {
  char name[kMaxNameLength + 1] = {};
  const char* nameText = nullptr;
  int32_t nameLength = 0;
  if (GetSymbolText(ctx, nameId, &nameText, &nameLength) == 0) {
    std::memcpy(name, nameText, static_cast<size_t>(std::min(nameLength, kMaxNameLength)));
  }
  return RaiseError(ctx, code, -1, 0, -1, name);
}

uint32_t OwnerWord(int32_t library, bool isPrivate, bool sandboxed) {
  uint32_t owner = static_cast<uint32_t>(library);
  if (isPrivate) owner |= kOwnerPrivate;
  if (sandboxed) owner |= kOwnerSandboxed;
  return owner;
}

}  // namespace

int32_t FindUserFunctionInLibrary(const EngineContext* ctx, int32_t nameId, int32_t classId,
                                  int32_t library) {
  if (nameId >= 0) return -1;
  for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
    const FunctionRecord& record = *FunctionRecordAt(ctx, i);
    if (FunctionNameSymbol(record) != nameId) continue;
    const int32_t recordClass = FunctionClassSymbol(record);
    if (recordClass != classId && recordClass != nameId) continue;
    if (OwnerLibraryOf(record) != library) continue;
    return i;
  }
  return -1;
}

int DeclareFunction(EngineContext* ctx, const char* name, int32_t nameLength, const char* classText,
                    int32_t classLength, int32_t library, bool isPrivate, bool sandboxed,
                    int32_t altLibrary, int32_t* index) {
  // The library index shares its word with the private and sandbox bits.
  if (library < 0 || static_cast<uint32_t>(library) > kOwnerLibraryMask) return kBadArg;
  nameLength = name != nullptr ? TextLength(name, nameLength) : 0;
  if (classText != nullptr) classLength = TextLength(classText, classLength);

  // A name or class never interned cannot be declared yet.
  const int32_t nameId = FindSymbol(ctx, name, nameLength);
  int32_t classId = 0;
  bool lookUp = nameId != 0;
  if (classText != nullptr) {
    classId = FindSymbol(ctx, classText, classLength);
    lookUp = lookUp && classId != 0;
  }

  if (lookUp) {
    if (int32_t found = FindUserFunctionInLibrary(ctx, nameId, classId, library); found >= 0) {
      FunctionRecord& record = *FunctionRecordAt(ctx, found);
      uint32_t owner = FunctionOwnerWord(record) & ~kOwnerPrivate;
      if (isPrivate) owner |= kOwnerPrivate;
      SetFunctionOwnerWord(record, owner);
      if (sandboxed) MarkSandboxed(ctx, record);
      if (index != nullptr) *index = found;
      return kOk;
    }
    if (altLibrary != 0 && !isPrivate) {
      if (int32_t found = FindUserFunctionInLibrary(ctx, nameId, classId, altLibrary); found >= 0) {
        FunctionRecord& record = *FunctionRecordAt(ctx, found);
        SetFunctionOwnerWord(record, OwnerWord(library, false, IsSandboxedFunction(record)));
        if (sandboxed) MarkSandboxed(ctx, record);
        if (index != nullptr) *index = found;
        return kOk;
      }
    }
  }

  if (ctx->recordsUsed >= ctx->recordSlots) GrowFunctionRecordArea(ctx);
  if (ctx->recordsUsed >= ctx->recordSlots) return kTooManyUserFun;
  int32_t newName = 0;
  if (int rc = InternSymbol(ctx, name, nameLength, kMaxNameLength, &newName); rc != 0) return rc;
  int32_t newClass = 0;
  if (classText != nullptr) {
    if (int rc = InternSymbol(ctx, classText, classLength, kMaxNameLength, &newClass); rc != 0) {
      return rc;
    }
  }
  const int32_t slot = ctx->recordsUsed;
  *FunctionRecordAt(ctx, slot) =
      UserFunctionRecord(newName, OwnerWord(library, isPrivate, sandboxed), newClass);
  ctx->recordsUsed = slot + 1;
  if (index != nullptr) *index = slot;
  return kOk;
}

void GrowFunctionRecordArea(EngineContext* ctx) {
  // Running code, suspended frames and waiting tasks hold offsets into the
  // region, so its code must not move under them.
  if (ctx->codeSegment != 0 || ctx->currentFrame > 0 || ctx->taskListHead != 0) return;
  int32_t freeWords = FreeCodeWords(ctx);
  // The symbol index gives its words back when no slot fits beside it.
  if (freeWords < 2 * kRecordWords && DropSymbolIndex(ctx)) freeWords = FreeCodeWords(ctx);
  // One slot in 256 free words, and at least two when 16 words are free.
  int32_t added = freeWords / 256;
  if (added < 2 && freeWords >= 2 * kRecordWords) added = 2;
  if (added <= 0) return;
  const int32_t shift = added * kRecordWords;
  const int32_t codeStart = ctx->recordSlots * kRecordWords;
  std::memmove(ctx->codeBase + codeStart + shift, ctx->codeBase + codeStart,
               static_cast<size_t>(ctx->codeWordsUsed - codeStart) * sizeof(int16_t));
  for (int32_t i = 0; i < ctx->recordsUsed; ++i) {
    FunctionRecord& record = *FunctionRecordAt(ctx, i);
    if (HoldsCodeOffset(record) && CodeOffsetOf(record) > 0) {
      SetCodeOffsetOf(record, CodeOffsetOf(record) + shift);
    }
  }
  ctx->codeWordsUsed += shift;
  ctx->recordSlots += added;
}

namespace {

// Whether anything still holds a position in code memory: the running code,
// a frame's caller, try handler or debugger stop, a frame's variable names
// read from its code block, or an engine task. Moving the function code
// would send such a position into other code. Code run from the data stack
// (a command line, eval) holds none.
bool CodeMemoryInUse(const EngineContext* ctx) {
  if (ctx->taskListHead != 0 || ctx->codeSegment == kSegmentCodeMemory) return true;
  for (int32_t frame = ctx->currentFrame; frame >= 0;) {
    const int32_t* f = FrameAt(ctx, frame);
    if (f[kFrameCallerSegment] == kSegmentCodeMemory || f[kFrameTrySegment] == kSegmentCodeMemory ||
        f[kFrameStopSegment] == kSegmentCodeMemory || f[kFrameNamesAt] > 0) {
      return true;
    }
    const int32_t previous = PreviousFrame(ctx, frame);
    if (previous >= frame) break;  // a link that does not lead down ends the walk
    frame = previous;
  }
  return false;
}

}  // namespace

namespace {

// Removes the code block at `offset` and closes the gap: the records of the
// blocks after it follow.
void RemoveCodeBlock(EngineContext* ctx, int32_t offset) {
  const int32_t end = BlockEnd(ctx, offset);
  const int32_t gap = end - offset;
  for (int32_t i = 0; i < ctx->recordsUsed; ++i) {
    FunctionRecord& other = *FunctionRecordAt(ctx, i);
    if (HoldsCodeOffset(other) && CodeOffsetOf(other) >= end) {
      SetCodeOffsetOf(other, CodeOffsetOf(other) - gap);
    }
  }
  std::memmove(ctx->codeBase + offset, ctx->codeBase + end,
               static_cast<size_t>(ctx->codeWordsUsed - end) * sizeof(int16_t));
  ctx->codeWordsUsed -= gap;
}

}  // namespace

int DiscardFunctionCode(EngineContext* ctx, int32_t record) {
  if (!IsUserFunctionAt(ctx, record)) return kUndefFun;
  if (CodeMemoryInUse(ctx)) return kBadContext;
  const int32_t offset = FunctionCodeOffset(*FunctionRecordAt(ctx, record));
  if (offset <= 0) return kOk;
  RemoveCodeBlock(ctx, offset);
  SetFunctionCodeOffset(*FunctionRecordAt(ctx, record), 0);
  return kOk;
}

int RecompileFunction(EngineContext* ctx, int32_t record, const char* text, int32_t length,
                      bool continuation, int32_t firstLine) {
  if (!IsUserFunctionAt(ctx, record)) return kUndefFun;
  int32_t earlier = FunctionCodeOffset(*FunctionRecordAt(ctx, record));
  if (earlier <= 0) return CompileFunction(ctx, record, text, length, continuation, firstLine, false);
  if (CodeMemoryInUse(ctx)) return kBadContext;
  // The earlier block stays where it is while the new one is written after
  // the code; the record area may grow meanwhile, moving all the code up.
  const int32_t slotsBefore = ctx->recordSlots;
  SetFunctionCodeOffset(*FunctionRecordAt(ctx, record), 0);
  const int rc = CompileFunction(ctx, record, text, length, continuation, firstLine, false);
  earlier += (ctx->recordSlots - slotsBefore) * kRecordWords;
  if (rc != kOk) {
    SetFunctionCodeOffset(*FunctionRecordAt(ctx, record), earlier);
    return rc;
  }
  RemoveCodeBlock(ctx, earlier);
  return kOk;
}

void DropLastFunctionRecord(EngineContext* ctx) {
  const int32_t last = ctx->recordsUsed - 1;
  if (last < 1) return;
  const FunctionRecord& record = *FunctionRecordAt(ctx, last);
  if (!IsUserFunctionRecord(record)) return;
  ctx->recordsUsed = last;
  // Only a block that nothing follows is given back; a block of another
  // function compiled later must stay where its record points.
  const int32_t offset = FunctionCodeOffset(record);
  if (offset > 0 && BlockEnd(ctx, offset) == ctx->codeWordsUsed) ctx->codeWordsUsed = offset;
}

void ForgetUncompiledDeclarations(EngineContext* ctx, int32_t first) {
  int32_t keep = ctx->recordsUsed;
  while (keep > std::max(first, 1)) {
    const FunctionRecord& record = *FunctionRecordAt(ctx, keep - 1);
    if (!IsUserFunctionRecord(record) || IsCompiledFunction(record)) break;
    --keep;
  }
  if (keep == ctx->recordsUsed) return;
  // Calls compile to the callee's record index: compiled code that calls
  // one of them keeps them all.
  for (int32_t i = 1; i < keep; ++i) {
    const FunctionRecord& record = *FunctionRecordAt(ctx, i);
    if (!IsUserFunctionRecord(record) || !IsCompiledFunction(record)) continue;
    const int32_t offset = FunctionCodeOffset(record);
    const int32_t end = BlockEnd(ctx, offset);
    for (int32_t at = offset + CodeBlockPrologueWords(ctx->codeBase + offset); at < end;
         at += GetInstructionLength(ctx->codeBase + at)) {
      const int16_t* op = ctx->codeBase + at;
      if ((op[0] == kOpCallByFunctionId || op[0] == kOpCallByIdExpanded) && op[1] >= keep) return;
    }
  }
  ctx->recordsUsed = keep;
}

void ResetFunctionTable(EngineContext* ctx) {
  ctx->recordsUsed = 1;
  *FunctionRecordAt(ctx, 0) = {};
  ctx->codeWordsUsed = ctx->recordSlots * kRecordWords;
}

int CompileFunction(EngineContext* ctx, int32_t record, const char* text, int32_t length,
                    bool continuation, int32_t firstLine, bool namesDropped) {
  if (!IsUserFunctionAt(ctx, record)) return kUndefFun;
  const int32_t nameId = FunctionNameSymbol(*FunctionRecordAt(ctx, record));
  if (IsCompiledFunction(*FunctionRecordAt(ctx, record))) {
    ctx->errorLine = 0;
    ctx->errorFunction = -1;
    return RaiseError(ctx, kFunAlreadyDefined, -1, nameId);
  }
  SetFunctionCodeOffset(*FunctionRecordAt(ctx, record), 0);
  if (text == nullptr) {
    // The source is read into the free descriptor words, which stay
    // reserved for it while it is compiled.
    char* buffer = reinterpret_cast<char*>(ctx->descBase + ctx->descTop);
    const int64_t freeBytes = (static_cast<int64_t>(ctx->descCapacity) - ctx->descTop) * 4;
    int32_t sourceLength = 0;
    uint8_t sandboxed = 0;
    int rc = GetFunctionSource(ctx, record, buffer,
                               static_cast<int32_t>(std::min<int64_t>(freeBytes, INT32_MAX)),
                               &sourceLength, &firstLine, &sandboxed);
    if (rc == kSrcNotFound) return RaiseNamed(ctx, kUndefFunOrVar, nameId);
    if (rc == kDataOverflow) return kStackOverflow;
    if (rc != kOk) return rc;
    // A text from a sandboxed place makes the function sandboxed for good.
    if (sandboxed != 0) MarkSandboxed(ctx, *FunctionRecordAt(ctx, record));
    const int32_t reserved = (sourceLength + 3) / 4;
    ctx->descTop += reserved;
    rc = CompileFunction(ctx, record, buffer, sourceLength, true, firstLine, namesDropped);
    ctx->descTop -= reserved;
    return rc;
  }
  // Forward references met while compiling need free record slots, and the
  // slot area cannot grow while the block is being written behind the code.
  if (ctx->recordsUsed >= ctx->recordSlots) GrowFunctionRecordArea(ctx);
  ctx->errorFunction = record;
  ctx->codeWordsUsed = (ctx->codeWordsUsed + kCodeBlockAlignWords - 1) / kCodeBlockAlignWords *
                       kCodeBlockAlignWords;
  const int32_t start = ctx->codeWordsUsed;
  const uint32_t owner = FunctionOwnerWord(*FunctionRecordAt(ctx, record));
  int32_t words = 0;
  for (;;) {
    const int32_t free = FreeCodeWords(ctx);
    const CompileUnitArgs args{.scope = static_cast<int32_t>(owner & kOwnerLibraryMask),
                               .text = text,
                               .length = length,
                               .stopAtNextHeader = continuation,
                               .block = ctx->codeBase + start,
                               .capacity = free > 0 ? free : 0,
                               .codeMemoryStart = start,
                               .kind = record,
                               .firstLine = firstLine,
                               .declareUnknown = true,
                               .dropNames = namesDropped};
    int rc = CompileUnit(ctx, args, &words);
    // The function's name table is built in the free code words: when they
    // could not hold the largest table, a full table means code memory is
    // short, which the host mends by growing it.
    if (rc == kVarTableOverflow && int64_t{free} < int64_t{kMaxLocalNames} * kCodeNameWords) {
      rc = kCodeOverflow;
    }
    if (rc == kOk) break;
    // The symbol index gives its words back to a function that needs them.
    if (rc == kCodeOverflow && DropSymbolIndex(ctx)) continue;
    return rc;
  }
  if ((owner & kOwnerSandboxed) != 0) ctx->codeBase[start] |= kBlockFlagSandboxed;
  SetFunctionCodeOffset(*FunctionRecordAt(ctx, record), start);
  ctx->codeWordsUsed = start + (words + kCodeBlockAlignWords - 1) / kCodeBlockAlignWords *
                                   kCodeBlockAlignWords;
  return kOk;
}

int DeclareAndCompileFunction(EngineContext* ctx, const char* name, const char* className,
                              int32_t library, const char* text, int32_t length,
                              int32_t firstLine, bool sandboxed) {
  int32_t record = 0;
  if (int rc = DeclareFunction(ctx, name, -1, className, -1, library, false, sandboxed, 0, &record);
      rc != 0) {
    return rc;
  }
  return CompileFunction(ctx, record, text, length, false, firstLine, false);
}

int32_t GetCurrentLibraryIndex(const EngineContext* ctx) {
  if (ctx->currentFrame < 0) return 0;
  return ctx->descBase[ctx->currentFrame + kFrameLibraryWord];
}

int32_t FirstPendingFunctionName(const EngineContext* ctx, char* buffer) {
  buffer[0] = '\0';
  for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
    const FunctionRecord& record = *FunctionRecordAt(ctx, i);
    if (!IsUserFunctionRecord(record) || FunctionCodeOffset(record) != kOffsetPending) continue;
    const char* text = nullptr;
    int32_t length = 0;
    if (GetSymbolText(ctx, FunctionNameSymbol(record), &text, &length) != 0) continue;
    if (length > kPendingNameBufferSize - 1) length = kPendingNameBufferSize - 1;
    std::memcpy(buffer, text, static_cast<size_t>(length));
    buffer[length] = '\0';
    return length;
  }
  return 0;
}

}  // namespace qel
