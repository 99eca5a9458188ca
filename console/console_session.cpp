// Setting up an engine for the console and running command lines.
#include "console/console_session.h"

#include <cstdio>

#include "console/console_library.h"
#include "engine/compiler/command_line.h"
#include "engine/interp/errors.h"
#include "engine/value/call_frames.h"
#include "engine/interp/interpreter.h"
#include "engine/value/engine_instance.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"
#include "engine/value/text_encoding.h"
#include "lib/core/core_handlers.h"
#include "lib/lapack/lapack_library.h"

namespace qel {

int ConsoleWriteHook(EngineContext*, int32_t fd, const uint8_t* bytes, int32_t length,
                     uintptr_t userData) {
  return reinterpret_cast<ConsoleSession*>(userData)->Write(fd, bytes, length);
}

namespace {

// Reads a file of the file system for the search path; URLs are not read.
int OpenConsoleFile(void*, const char* candidate, bool url, char* buffer, int32_t capacity,
                    int32_t* length) {
  if (url) return kFileNotFound;
  FILE* f = std::fopen(candidate, "rb");
  if (f == nullptr) return kFileNotFound;
  int rc = kOk;
  if (buffer != nullptr) {
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(capacity), f);
    // A text that fills the buffer may go on: it does not fit.
    if (std::ferror(f) != 0) {
      rc = kIoErr;
    } else if (n == static_cast<size_t>(capacity) && std::fgetc(f) != EOF) {
      rc = kDataOverflow;
    } else {
      *length = static_cast<int32_t>(n);
    }
  }
  std::fclose(f);
  return rc;
}

}  // namespace

ConsoleSession::ConsoleSession(size_t blockBytes, ConsoleSink out, ConsoleSink err,
                               void* sinkUser, bool withLapack)
    : block_(new uint64_t[(blockBytes + 7) / 8]), out_(out), err_(err), sinkUser_(sinkUser) {
  sourceReader_ = SearchPathReader{.path = &searchPath_, .open = OpenConsoleFile};
  status_ = CreateEngineInstance(block_.get(), (blockBytes + 7) / 8 * 8, &ctx_);
  if (status_ != 0) return;
  InstallCoreServices(ctx_);
  library_ = BuildConsoleLibrary(reinterpret_cast<uintptr_t>(this),
                                 reinterpret_cast<uintptr_t>(&sourceReader_),
                                 reinterpret_cast<uintptr_t>(&searchPath_));
  if ((status_ = RegisterLibraryTable(ctx_, library_.data(), true)) != 0) return;
  // In front of the console's table: tables go in front only before any
  // code or variable exists.
  if (withLapack && (status_ = RegisterLibraryTable(ctx_, kLapackLibraryRecords, true)) != 0) {
    return;
  }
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
  // A line that cannot be prepared has been reported already.
  int rc = PrepareCommandLine(ctx_, text, static_cast<int32_t>(length), true);
  if (rc == kSuspended) {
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

void ConsoleSession::SetSearchPath(const char* text) { qel::SetSearchPath(&searchPath_, text, -1); }

void ConsoleSession::AddSearchPathEntry(const char* entry) {
  AppendSearchPath(&searchPath_, entry, -1);
}

}  // namespace qel
