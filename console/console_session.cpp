// Setting up an engine for the console and running command lines.
#include "console/console_session.h"

#include "console/console_library.h"
#include "engine/compiler/entered_code.h"
#include "engine/interp/errors.h"
#include "engine/value/call_frames.h"
#include "engine/interp/interpreter.h"
#include "engine/value/engine_instance.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"
#include "engine/value/text_encoding.h"
#include "lib/core/core_handlers.h"

namespace qel {

int ConsoleWriteHook(EngineContext*, int32_t fd, const uint8_t* bytes, int32_t length,
                     uintptr_t userData) {
  return reinterpret_cast<ConsoleSession*>(userData)->Write(fd, bytes, length);
}

ConsoleSession::ConsoleSession(size_t blockBytes, ConsoleSink out, ConsoleSink err,
                               void* sinkUser)
    : block_(new uint64_t[(blockBytes + 7) / 8]), out_(out), err_(err), sinkUser_(sinkUser) {
  status_ = CreateEngineInstance(block_.get(), (blockBytes + 7) / 8 * 8, &ctx_);
  if (status_ != 0) return;
  InstallCoreServices(ctx_);
  library_ = BuildConsoleLibrary(reinterpret_cast<uintptr_t>(this));
  if ((status_ = RegisterLibraryTable(ctx_, library_.data(), true)) != 0) return;
  SetCompileLineNumbers(ctx_, true);
  SetCompilerOptimization(ctx_, 4, false);
  if ((status_ = InitBaseFrame(ctx_)) != 0) return;
  SetTextEncoding(ctx_, 'u');
}

int ConsoleSession::Write(int32_t fd, const uint8_t* bytes, int32_t length) {
  if (fd != 1 && fd != 2) return kBadFileID;
  if (length > 0) (fd == 1 ? out_ : err_)(sinkUser_, reinterpret_cast<const char*>(bytes), length);
  return kOk;
}

int ConsoleSession::Run(const char* text, size_t length) {
  if (status_ != 0) return status_;
  if (length > INT32_MAX) return kObjTooLarge;
  EnterTextArgs args;
  args.text = text;
  args.length = static_cast<int32_t>(length);
  args.ans = true;
  args.compilePending = true;
  int rc = CompileAndEnterText(ctx_, args);
  if (rc != 0) {
    ReportError(ctx_, rc, true);
  } else {
    // A suspended run goes on at once: the console has nothing else to do.
    do {
      rc = RunBytecode(ctx_, false);
    } while (rc == kSuspended);
    if (rc != 0 && IsGrowthCode(rc)) ReportError(ctx_, rc, true);
  }
  // A failed command line leaves its frames behind; the next one starts
  // again from the base frame, whose variables stay.
  if (rc != 0) UnwindFrames(ctx_, 0);
  return rc;
}

}  // namespace qel
