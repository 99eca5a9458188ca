// sandbox and sandboxtrust over the compiler's entry for texts and the
// function table.
#include "text/sandbox_builtins.h"

#include <cstring>

#include "engine/compiler/entered_code.h"
#include "engine/compiler/function_table.h"
#include "engine/interp/calls.h"
#include "engine/interp/errors.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "text/sandbox_descriptors.h"

namespace qel {

namespace {

// The arguments of sandbox, kept while its text is compiled: copies at the
// far end of the data stack, the structure's (when given) kept first, so
// that giving the room back last to first puts them back in their order.
// A call that fails leaves its operands as they came: a retry after the
// host grows memory finds them, and the frames, as they were.
struct KeptSandboxArguments {
  int32_t mark = 0;  // the descriptor stack's top below the arguments
  bool hasVariables = false;
  KeptArgument variables;
  KeptArgument text;
};

// kDataOverflow, with nothing changed, when the copies do not fit.
[[nodiscard]] int KeepSandboxArguments(EngineContext* ctx, int32_t nargin,
                                       KeptSandboxArguments* kept) {
  kept->mark = DescriptorStackTop(ctx) - nargin * kDescriptorWords;
  kept->hasVariables = nargin == 2;
  if (kept->hasVariables) {
    if (int rc = KeepArgumentAt(ctx, 0, &kept->variables); rc != kOk) return rc;
  }
  if (int rc = KeepArgumentAt(ctx, nargin - 1, &kept->text); rc != kOk) {
    if (kept->hasVariables) ReleaseKeptArgument(ctx, kept->variables);
    return rc;
  }
  return kOk;
}

void ReleaseSandboxArguments(EngineContext* ctx, const KeptSandboxArguments& kept) {
  ReleaseKeptArgument(ctx, kept.text);
  if (kept.hasVariables) ReleaseKeptArgument(ctx, kept.variables);
}

// What stands above the arguments' place (the arguments as the call left
// them, the result pushed below them) goes, and the copies take their place
// again: the text, then the structure. Returns `code`.
int RestoreSandboxArguments(EngineContext* ctx, const KeptSandboxArguments& kept, int code) {
  DropValuesSince(ctx, kept.mark);
  (void)RestoreKeptArgument(ctx, kept.text, false, code);
  if (kept.hasVariables) (void)RestoreKeptArgument(ctx, kept.variables, false, code);
  return code;
}

// Compiles the text (at depth nargin - 1) into a frame of its own and
// enters it; the undefined result goes below the arguments when no output
// count is given.
[[nodiscard]] int EnterSandboxText(EngineContext* ctx, int32_t nargin, int32_t nargout) {
  const int32_t codeDepth = nargin - 1;
  if (nargout < 0) {
    // Stays as the result when the code leaves nothing.
    if (int rc = PushUndefinedValue(ctx); rc != kOk) return rc;
    RollValues(ctx, nargin + 1, nargin);
  }
  char* bytes = nullptr;
  int32_t count = 0;
  if (int rc = ConvertStringArgToBytes(ctx, codeDepth, false, &bytes, &count); rc != kOk) {
    return rc;
  }
  // The text lies at the far end of the data stack while it is compiled,
  // beyond the capacity the compiler sees, so that its scratch cannot reach
  // it.
  const int32_t cells = (count + 7) / 8;
  Cell* scratch = nullptr;
  if (int rc = ReserveScratchCells(ctx, cells, &scratch); rc != kOk) return rc;
  if (count > 0) std::memmove(scratch, bytes, static_cast<size_t>(count));
  DropValues(ctx, nargin - 1, 1);

  EnterTextArgs args;
  args.text = reinterpret_cast<const char*>(scratch);
  args.length = count;
  args.variables = nargin == 2;
  args.returnVariables = nargout >= 1;
  args.library = GetCurrentLibraryIndex(ctx);
  args.ownFrame = true;
  args.compilePending = true;
  args.ans = true;
  args.saveCallerPosition = true;
  const int32_t capacity = ctx->dataCapacity;
  ctx->dataCapacity -= cells;
  const int rc = CompileAndEnterText(ctx, args);
  ctx->dataCapacity = capacity;
  return rc;
}

}  // namespace

int SandboxFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (nargin < 1) return kTooFewArgin;
  if (nargin > 2) return kTooManyArgin;
  if (nargin == 2 && !IsStructArg(ctx, 0)) return kWrongTypeRetry;
  if (!IsCharArg(ctx, nargin - 1)) return kWrongTypeRetry;
  KeptSandboxArguments kept;
  if (int rc = KeepSandboxArguments(ctx, nargin, &kept); rc != kOk) return rc;
  if (int rc = EnterSandboxText(ctx, nargin, nargout); rc != kOk) {
    return RestoreSandboxArguments(ctx, kept, GrowthCodeOfTextFailure(ctx, rc));
  }
  ReleaseSandboxArguments(ctx, kept);
  // The mark goes on the new frame only, once it exists.
  MarkFrameSandboxedFromNextFd(ctx);
  StashHostErrorForSandbox(ctx);
  return kOk;
}

int SandboxTrustFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 1) return kTooFewArgin;
  const ValueDescriptor d = *DescriptorAt(ctx, 0);
  int32_t record = -1;
  if (IsTypedBlock(d.flags) && d.extra == kClassFunctionRef) {
    // A 16-bit name length, the 16-bit library index, then the name.
    const uint8_t* block = reinterpret_cast<const uint8_t*>(DataAt(ctx, 0));
    const int64_t size = int64_t{d.cells} * 8;
    uint16_t length = 0;
    uint16_t library = 0;
    if (size < 4) return kWrongType;
    std::memcpy(&length, block, 2);
    std::memcpy(&library, block + 2, 2);
    if (length > size - 4) return kWrongType;
    record = FindUserFunctionByName(ctx, reinterpret_cast<const char*>(block + 4), length,
                                    library);
  } else {
    if (!IsCharArg(ctx, 0)) return kWrongTypeRetry;
    char* name = nullptr;
    int32_t length = 0;
    if (int rc = GetNameStringArg(ctx, 0, &name, &length); rc != kOk) return rc;
    record = FindUserFunctionByName(ctx, name, length, GetCurrentLibraryIndex(ctx));
  }
  if (record <= 0) return kUndefFun;
  DropValues(ctx, 0, 1);
  if (!IsCompiledFunction(*FunctionRecordAt(ctx, record))) {
    if (int rc = CompileFunction(ctx, record, nullptr, 0, false, 1, false); rc != kOk) return rc;
  }
  const int32_t block = FunctionCodeOffset(*FunctionRecordAt(ctx, record));
  if (block <= 0 || block >= ctx->codeSize) return kUndefFun;
  ctx->codeBase[block] = static_cast<int16_t>(ctx->codeBase[block] | kBlockTrusted);
  return kOk;
}

}  // namespace qel
