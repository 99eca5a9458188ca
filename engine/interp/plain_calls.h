// The commonest call by function id, in line for the interpreter: a
// compiled plain function of the running code's own library.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/compiler/function_table.h"
#include "engine/interp/calls.h"
#include "engine/value/call_frames.h"
#include "engine/value/plain_frames.h"

namespace qel {

// CallPlainById for user function `index` given the top nin values, the
// call ending at `next`.
inline bool CallPlainRecord(EngineContext* ctx, int32_t index, int32_t nin, int32_t nout,
                            const int16_t* next) {
  if (!IsUserFunctionAt(ctx, index)) return false;
  // A compiled plain function of the running code's own library is the
  // one its name resolves to, unless an object argument brings a method
  // (EnterPlainFrame refuses objects).
  const FunctionRecord& r = *FunctionRecordAt(ctx, index);
  const int32_t code = FunctionCodeOffset(r);
  const int32_t scope = ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameLibrary] : 0;
  if (FunctionClassSymbol(r) != 0 || code <= 0 || code >= ctx->codeWordsUsed ||
      OwnerLibraryOf(r) != std::max(scope, 0)) {
    return false;
  }
  SetCodePointerFast(ctx, next);
  return EnterPlainFrame(ctx, code, OwnerLibraryOf(r), nout, nin);
}

// callByFunctionId for the commonest call: a compiled plain function of
// the running code's library, entered by EnterPlainFrame. False for every
// other call, which CallByFunctionId takes, with nothing changed but the
// code position past the instruction; true with the code position at the
// callee's first instruction. Out of the interpreter's loop for the same
// reason as ReturnPlainFrame; the entry is in line in it.
[[nodiscard, gnu::noinline]] inline bool CallPlainById(EngineContext* ctx, const int16_t* instruction) {
  return CallPlainRecord(ctx, instruction[1], instruction[2], instruction[3], instruction + 4);
}

}  // namespace qel
