// Setting up an engine for the console and running command lines.
#include "console/console_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <unistd.h>

#include "console/console_library.h"
#include "engine/compiler/command_line.h"
#include "engine/interp/errors.h"
#include "engine/value/call_frames.h"
#include "engine/value/debugger.h"
#include "engine/interp/interpreter.h"
#include "engine/value/engine_image.h"
#include "engine/value/engine_instance.h"
#include "engine/value/engine_tasks.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_growth.h"
#include "engine/value/host_interface.h"
#include "engine/value/region_lending.h"
#include "engine/value/text_encoding.h"
#include "engine/value/value_stack.h"
#include "host/reserved_block.h"
#include "text/charsets.h"
#include "text/descriptors.h"
#include "lib/core/core_handlers.h"
#include "lib/linalg/lapack/blas_product.h"
#include "lib/linalg/lapack/lapack_library.h"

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

// The console's host clock: wall-clock or processor seconds since the
// reference kept in the state; a reset makes now the reference.
double ConsoleClock(void* state, int cpuTime, int reset) {
  auto* clock = static_cast<ConsoleClockState*>(state);
  timespec now{};
  clock_gettime(cpuTime != 0 ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_MONOTONIC, &now);
  const double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  const double elapsed = seconds - clock->reference;
  if (reset != 0) clock->reference = seconds;
  return elapsed;
}

// Turns in a row in which no task moves before the console leaves the
// tasks for the next command line, and the pause after each such turn
// (together a tenth of a second).
constexpr int32_t kTaskWaitTurns = 1000;
constexpr std::chrono::microseconds kTaskWaitStep{100};

// A mark of where every task stands: it changes whenever a task runs an
// instruction or ends.
uint64_t TaskProgressMark(EngineContext* ctx) {
  uint64_t mark = 1469598103934665603ull;
  auto mix = [&mark](int64_t v) { mark = (mark ^ static_cast<uint64_t>(v)) * 1099511628211ull; };
  for (int32_t task = ctx->taskListHead; task != 0;) {
    const StackRegionSet* set = TaskRegionSet(ctx, task);
    mix(task);
    mix(set->codeSegment);
    mix(set->codeOffset);
    mix(set->descTop);
    mix(set->dataUsed);
    mix(set->currentFrame);
    task = set->nextTask;
  }
  return mark;
}

// The engine's block is a reserved mapping (host/reserved_block.h): growth
// moves and copies nothing, and only the pages the engine touches are
// backed: small ones until the block first grows, large ones after where
// the kernel grants them.
void ReleaseConsolePages(EngineContext*, void* address, int64_t bytes) {
  ReleaseReservedPages(address, bytes);
}

}  // namespace

size_t DefaultConsoleMaxBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageBytes = ::sysconf(_SC_PAGESIZE);
  // A machine that does not tell keeps the block below 1 GiB.
  if (pages <= 0 || pageBytes <= 0) return size_t{1} << 30;
  const uint64_t half = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes) / 2;
  return static_cast<size_t>(std::min<uint64_t>(half, kMaxEngineBlockSize));
}

ConsoleSession::ConsoleSession(size_t blockBytes, ConsoleSink out, ConsoleSink err,
                               void* sinkUser, bool withLapack, ConsoleMemory memory)
    : memory_(memory), out_(out), err_(err), sinkUser_(sinkUser) {
  sourceReader_ = SearchPathReader{.path = &searchPath_, .open = OpenConsoleFile};
  memory_.maxBytes = std::min(memory_.maxBytes, kMaxEngineBlockSize);
  blockBytes_ = std::max<size_t>((blockBytes + 7) / 8 * 8, kMinEngineBlockSize);
  block_ = MapReservedBlock(blockBytes_, memory_.moveOnGrowth ? blockBytes_ : memory_.maxBytes, &mappedBytes_);
  if (block_ == nullptr) {
    status_ = kOutOfMem;
    return;
  }
  status_ = CreateEngineInstance(block_, blockBytes_, &ctx_);
  if (status_ != 0) return;
  InstallCoreServices(ctx_);
  services_ = withLapack ? *LapackEngineServices() : *ctx_->services;
  services_.releaseFreePages = ReleaseConsolePages;
  SetEngineServices(ctx_, &services_);
  SetHostClock(ctx_, ConsoleClock, clocks_, static_cast<int32_t>(sizeof(ConsoleClockState)));
  const ShellHostServices system =
      SystemHostServices(&system_, memory_.fileSystem, memory_.standardInputFile ? 0 : -1);
  library_ = BuildConsoleLibrary(reinterpret_cast<uintptr_t>(this),
                                 reinterpret_cast<uintptr_t>(&sourceReader_),
                                 reinterpret_cast<uintptr_t>(&searchPath_),
                                 MakeSystemRecords(system, &systemTables_));
  // Set-up steps that find a region too small grow the block and retry.
  auto grew = [this](int rc) { return GrowFor(rc); };
  while (grew(status_ = RegisterLibraryTable(ctx_, library_.data(), true))) {
  }
  if (status_ != 0) return;
  // In front of the console's table: tables go in front only before any
  // code or variable exists.
  if (withLapack) {
    while (grew(status_ = RegisterLibraryTable(ctx_, kLapackLibraryRecords, true))) {
    }
    if (status_ != 0) return;
  }
  // The built-ins' data exist before any code runs (see CreateSystemBuiltinData).
  while (grew(status_ = CreateSystemBuiltinData(ctx_))) {
  }
  if (status_ != 0) return;
  SetCompileLineNumbers(ctx_, true);
  SetCompilerOptimization(ctx_, 4, false);
  while (grew(status_ = InitBaseFrame(ctx_))) {
  }
  if (status_ != 0) return;
  SetTextEncoding(ctx_, 'u');
}

ConsoleSession::~ConsoleSession() {
  // The files the session's code left open are closed with it.
  if (ctx_ != nullptr && status_ == 0) {
    (void)ShellFileCloseHook(ctx_, -1, reinterpret_cast<uintptr_t>(&systemTables_.services.files));
  }
  UnmapReservedBlock(block_, mappedBytes_);
}

int ConsoleSession::Write(int32_t fd, const uint8_t* bytes, int32_t length) {
  // Descriptor 3 is the console's prompt stream and descriptor 4 the help
  // display: both are shown on the standard output.
  if (fd == kPromptFd || fd == 4) fd = kStdoutFd;
  if (fd != kStdoutFd && fd != kStderrFd) return kBadFileID;
  if (length <= 0) return kOk;
  if (holdOutput_) {
    if (held_.empty() || held_.back().fd != fd) held_.push_back(HeldText{fd, {}});
    held_.back().text.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    return kOk;
  }
  (fd == 1 ? out_ : err_)(sinkUser_, reinterpret_cast<const char*>(bytes), length);
  return kOk;
}

void ConsoleSession::ReleaseHeldText(bool write) {
  holdOutput_ = false;
  if (write) {
    for (const HeldText& piece : held_) {
      (piece.fd == 1 ? out_ : err_)(sinkUser_, piece.text.data(), piece.text.size());
    }
  }
  held_.clear();
}

bool ConsoleSession::GrowFor(int code) {
  if (IsMendedByGrowth(ctx_, code)) return GrowBlock(code);
  (void)TakeGrowthNeed(ctx_);  // the failure stands: its note goes with it
  return false;
}

bool ConsoleSession::GrowBlock(int code) {
  const int32_t region = GrowthRegionOf(code);
  // By half again, or by what the failed request asked for and a quarter
  // more (room for its result beside it), so that one growth serves it; up
  // to the maximum when that passes it (the region may hold part of the
  // request already). A request the maximum cannot hold is refused at once;
  // at the maximum, the data stack and variable memory lend each other
  // their free room.
  const auto need = static_cast<uint64_t>(TakeGrowthNeed(ctx_));
  if (need > memory_.maxBytes) return false;
  const uint64_t wanted = std::max<uint64_t>(blockBytes_ + blockBytes_ / 2, blockBytes_ + need + need / 4);
  const size_t newBytes = static_cast<size_t>(std::min<uint64_t>(wanted, memory_.maxBytes)) / 8 * 8;
  if (newBytes <= blockBytes_) return LendFreeRoom(region, need);
  MakeInstancePointersRelative(ctx_);
  void* moved = nullptr;
  size_t mapped = mappedBytes_;
  if (memory_.moveOnGrowth) {
    moved = MapReservedBlock(newBytes, newBytes, &mapped);
    if (moved != nullptr) {
      std::memcpy(moved, block_, blockBytes_);
      UnmapReservedBlock(block_, mappedBytes_);
    }
  } else {
    moved = GrowReservedBlock(block_, &mapped, newBytes);
  }
  if (moved == nullptr) {
    refusedBySystem_ = true;
    RelocateEngineInstance(ctx_, 0, region);
    return LendFreeRoom(region, need);
  }
  refusedBySystem_ = false;
  block_ = moved;
  blockBytes_ = newBytes;
  mappedBytes_ = mapped;
  ctx_ = static_cast<EngineContext*>(block_);
  RelocateEngineInstance(ctx_, newBytes, region);
  ++growthCount_;
  return true;
}

bool ConsoleSession::LendFreeRoom(int32_t region, uint64_t need) {
  // A test host's refusal (RefuseRequestAfter) ends here as a growth ends
  // it: the block holds what the work needs, and the work runs again.
  if (ctx_->requestsToRefusal < 0) {
    RefuseRequestAfter(ctx_, 0);
    return true;
  }
  // A request of known size that the maximum refused is noted (a larger
  // maximum would hold it).
  refusedAtMaximum_ = need > 0;
  if (!LendFreeEngineRoom(ctx_, region, static_cast<int64_t>(need), &lendNote_)) return false;
  refusedAtMaximum_ = false;
  return true;
}

std::vector<uint8_t> ConsoleSession::CopyBlock() {
  MakeInstancePointersRelative(ctx_);
  const auto* bytes = static_cast<const uint8_t*>(block_);
  std::vector<uint8_t> copy(bytes, bytes + blockBytes_);
  RelocateEngineInstance(ctx_, 0, 0);
  return copy;
}

void ConsoleSession::RestoreBlock(const std::vector<uint8_t>& copy) {
  // The mapping held takes the copy when it is large enough: its pages are
  // backed already.
  if (copy.size() > mappedBytes_) {
    size_t mapped = 0;
    void* fresh = MapReservedBlock(copy.size(), memory_.moveOnGrowth ? copy.size() : memory_.maxBytes,
                                   &mapped);
    if (fresh == nullptr) return;
    UnmapReservedBlock(block_, mappedBytes_);
    block_ = fresh;
    mappedBytes_ = mapped;
  }
  blockBytes_ = copy.size();
  std::memcpy(block_, copy.data(), copy.size());
  ctx_ = static_cast<EngineContext*>(block_);
  RelocateEngineInstance(ctx_, 0, 0);
}

int ConsoleSession::RunToEnd(bool returnWhenSuspended) {
  // The interpreter stops on an instruction whose region overflowed; once
  // the block grew it goes on there. When it cannot grow, the instruction
  // runs once more and its failure is reported (or caught) as any other.
  SetHostGrowsMemory(ctx_, true);
  int rc = kOk;
  for (;;) {
    rc = RunBytecode(ctx_, false);
    if (rc == kSuspended && !returnWhenSuspended) continue;  // nothing else to do
    if (IsGrowthCode(rc) && HostGrowsMemoryNow(ctx_)) {
      if (!GrowBlock(rc)) PauseHostGrowth(ctx_);
      continue;
    }
    break;
  }
  SetHostGrowsMemory(ctx_, false);
  return rc;
}

int ConsoleSession::RunScript(std::string text) {
  if (text.size() > INT32_MAX) return kObjTooLarge;
  lendNote_ = {};
  auto length = static_cast<int32_t>(text.size());
  if (SourceNeedsCharsetConversion(text.data(), length)) {
    const int32_t size = GetConvertedSourceSize(text.data(), length);
    if (size > static_cast<int32_t>(text.size())) text.resize(static_cast<size_t>(size));
    if (int rc = ConvertSourceCharset(ctx_, text.data(), static_cast<int32_t>(text.size()), &length, 0);
        rc != kOk) {
      ReportError(ctx_, rc, true);
      return rc;
    }
    text.resize(static_cast<size_t>(length));
  }
  return Run(text.data(), text.size());
}

namespace {

// Tenths of a megabyte (2^20 bytes), as the packed program writes them.
std::string Megabytes(uint64_t bytes) {
  const uint64_t tenths = (bytes * 10 + 524288) / 1048576;
  std::string digits;
  for (uint64_t v = tenths / 10; digits.empty() || v != 0; v /= 10) {
    digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
  }
  return digits + '.' + static_cast<char>('0' + tenths % 10) + " MB";
}

}  // namespace

void ConsoleSession::WriteMaximumNote(int code) {
  const bool bySystem = refusedBySystem_;
  const bool atMaximum = refusedAtMaximum_;
  refusedBySystem_ = false;
  refusedAtMaximum_ = false;
  if (!IsGrowthCode(code)) return;
  std::string note;
  if (bySystem) {
    // Below the maximum: the process's memory or address space (ulimit -v)
    // is what ran out.
    note = "The system gives no more memory: the block holds " + Megabytes(blockBytes_) +
           " of its maximum " + Megabytes(memory_.maxBytes) + ".\n";
  } else if (atMaximum) {
    note = "The memory is at its maximum, " + Megabytes(memory_.maxBytes) +
           ". qel --max-memory MB sets another maximum.\n";
  } else {
    return;
  }
  err_(sinkUser_, note.data(), note.size());
}

int ConsoleSession::Run(const char* text, size_t length) {
  if (status_ != 0) return status_;
  refusedAtMaximum_ = false;
  refusedBySystem_ = false;
  lendNote_ = {};
  if (length > INT32_MAX) return kObjTooLarge;
  // A line that cannot be prepared has been reported already. Its report
  // is held until it is known not to be an overflow that growth mends.
  int rc = kOk;
  for (;;) {
    holdOutput_ = true;
    rc = PrepareCommandLine(ctx_, text, static_cast<int32_t>(length), true);
    const bool retry = GrowFor(rc);
    ReleaseHeldText(!retry);
    if (!retry) break;
  }
  if (rc == kSuspended) rc = RunToEnd(false);
  WriteMaximumNote(rc);
  // Engine tasks the line started run until they end, as long as one of
  // them goes on: tasks that only wait (for a semaphore, or asleep for
  // longer than the console waits) stay for the next line.
  for (int32_t waiting = 0; ctx_->taskListHead != 0 && waiting < kTaskWaitTurns;) {
    const uint64_t before = TaskProgressMark(ctx_);
    const int taskRc = RunToEnd(true);
    if (taskRc != kOk && taskRc != kSuspended && rc == kOk) rc = taskRc;
    if (taskRc == kDebugging) break;  // stopped until the debugger resumes
    if (TaskProgressMark(ctx_) != before) {
      waiting = 0;
    } else {
      ++waiting;
      std::this_thread::sleep_for(kTaskWaitStep);
    }
  }
  // What the line wrote to files reaches the system at its end; where the
  // system refuses it, the line that wrote it fails.
  if (FlushShellFileWrites(systemTables_.services.files) != 0 && rc == kOk) {
    ReportError(ctx_, kIoErr, true);
    rc = kIoErr;
  }
  // A failed command line leaves its frames behind; the next one starts
  // again from the base frame, whose variables stay. A stop for the
  // debugger keeps them: later lines look at them and resume.
  if (rc != 0 && rc != kDebugging) {
    UnwindFrames(ctx_, -1);
    if (!IsDebuggerStopped(ctx_)) UnwindFrames(ctx_, 0);
  }
  // The session waits for the next line: the pages of the line's
  // temporaries go back now rather than while it ran.
  ReleaseFreeDataPages(ctx_);
  return rc;
}

void ConsoleSession::SetSearchPath(const char* text) { qel::SetSearchPath(&searchPath_, text, -1); }

void ConsoleSession::AddSearchPathEntry(const char* entry) {
  AppendSearchPath(&searchPath_, entry, -1);
}

}  // namespace qel

