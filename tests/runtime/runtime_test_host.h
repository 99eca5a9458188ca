// A headless host for runtime tests: a malloc'd block with a configurable
// maximum that moves on every growth, a fake clock, recorders for the
// error stream, status messages and busy notices, and scripted dialog
// answers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/value/library_registry.h"
#include "plot/runtime_library.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"
#include "text/descriptors.h"

namespace qel::testing {

class TestRuntimeHost : public RuntimeHost {
 public:
  explicit TestRuntimeHost(size_t size, size_t memMax = 0) {
    blockSize = size;
    maxBlockSize = memMax;
    block = std::malloc(size);
    std::memset(block, 0xCD, size);
    reallocate = &MoveBlock;
  }
  ~TestRuntimeHost() { std::free(block); }
  TestRuntimeHost(const TestRuntimeHost&) = delete;
  TestRuntimeHost& operator=(const TestRuntimeHost&) = delete;

  // Before Create: the value store is to lie `offset` bytes from the block's
  // start, apart from the other regions; the block then holds offset +
  // blockSize bytes (and still moves on every growth).
  void KeepStoreApart(uint64_t offset) {
    storeApartAt = offset;
    std::free(block);
    block = std::malloc(offset + blockSize);
    std::memset(block, 0xCD, offset + blockSize);
  }

  // Creates the runtime and installs the test callbacks and streams.
  int Create() {
    createResult = CreateRuntime(&runtime, block, blockSize, libraryCopy, hostData, lineEndMode,
                                 PlotCommandServices());
    if (createResult != 0) return createResult;
    if (storeApartAt != 0 && !PlaceValueStoreApart(runtime, storeApartAt)) {
      return createResult = kErrInit;
    }
    SetRuntimeTextEncoding(runtime, 'u');
    InstallRuntimeHostServices(
        runtime, {.checkAbort = nullptr,
                  .checkAbortData = nullptr,
                  .createWindow = nullptr,
                  .windowCommand = nullptr,
                  .windowData = nullptr,
                  .showMessage = &RecordMessage,
                  .showMessageData = this,
                  .dialog = &RecordDialog,
                  .dialogData = this,
                  .busyNotify = &RecordBusy,
                  .busyNotifyData = this,
                  .expandMemory = &GrowRuntimeBuffer,
                  .expandMemoryData = this,
                  .clock = &FakeClock,
                  .timerArea = reinterpret_cast<uint8_t*>(timers),
                  .timerStateSize = static_cast<int32_t>(sizeof(ClockState)),
                  .variablesChanged = nullptr,
                  .variablesChangedData = nullptr,
                  .checkPaintStop = nullptr,
                  .checkPaintStopData = nullptr,
                  .handlerError = &RecordHandlerError,
                  .handlerErrorData = this});
    streams_.clear();
    LibraryFunctionRecord write{};
    write.function = HookFunction(&WriteHook);
    write.selector = reinterpret_cast<uintptr_t>(this);
    std::strcpy(write.name, kWriteHookName);
    write.narginMin = 1;  // LF line ends
    streams_.push_back(write);
    streams_.push_back(LibraryFunctionRecord{});
    createResult = AddRuntimeLibrary(runtime, streams_.data());
    return createResult;
  }

  RuntimeHeader* rt() const { return runtime; }
  EngineContext* ctx() const { return RuntimeEngine(runtime); }
  ValueStore* store() const { return RuntimeStore(runtime); }

  // Moves on every growth, so a pointer kept across one is stale at once.
  static void* MoveBlock(RuntimeHost* self, size_t newSize) {
    auto* host = static_cast<TestRuntimeHost*>(self);
    ++host->reallocations;
    // A store kept apart lies beyond the size the runtime counts.
    const size_t oldBytes = HostStoreOffset(host) + host->blockSize;
    const size_t newBytes = HostStoreOffset(host) + newSize;
    void* fresh = std::malloc(newBytes);
    if (fresh == nullptr) return nullptr;
    std::memset(fresh, 0xCD, newBytes);
    void* old = host->block;
    std::memcpy(fresh, old, oldBytes < newBytes ? oldBytes : newBytes);
    std::memset(old, 0xEE, oldBytes);
    std::free(old);
    return fresh;
  }
  // The dialog callback: the title is logged, the next scripted answer
  // (0 when none is left) given.
  static int RecordDialog(const DialogRequest* request, void* self) {
    auto* host = static_cast<TestRuntimeHost*>(self);
    host->dialogs.emplace_back(request->title, static_cast<size_t>(request->titleLength));
    if (host->answers.empty()) return 0;
    int answer = host->answers.front();
    host->answers.pop_front();
    return answer;
  }
  // The busy callback: the seconds while on, -1 at the end.
  static void RecordBusy(int32_t on, double seconds, void* self) {
    static_cast<TestRuntimeHost*>(self)->busy.push_back(on != 0 ? seconds : -1);
  }

  std::string out;    // descriptor 1
  std::string err;    // descriptor 2
  std::vector<std::string> messages;
  // What the runtime told of handler errors; "(over)" when an action after
  // one succeeded.
  std::vector<std::string> handlerErrors;
  std::vector<std::string> dialogs;
  std::deque<int> answers;
  std::vector<double> busy;
  double now = 0;     // the fake clock, seconds
  // Seconds the fake clock moves on at its first reading after writes to
  // descriptor 1: the time a handler that writes works.
  double secondsOfWork = 0;
  bool worked = false;
  // Six timer states: three for the engine, three for the runtime.
  struct ClockState {
    TestRuntimeHost* host;
    double lastReset;
  };
  ClockState timers[6] = {{this, 0}, {this, 0}, {this, 0}, {this, 0}, {this, 0}, {this, 0}};
  int reallocations = 0;

 private:
  static int WriteHook(EngineContext*, int32_t fd, const uint8_t* bytes, int32_t length,
                       uintptr_t self) {
    auto* host = reinterpret_cast<TestRuntimeHost*>(self);
    if (fd != 1 && fd != 2) return 301;
    if (fd == 1) host->worked = true;
    (fd == 1 ? host->out : host->err).append(reinterpret_cast<const char*>(bytes),
                                              static_cast<size_t>(length));
    return 0;
  }
  static void RecordHandlerError(RuntimeHeader*, int32_t, const char* text, void* self) {
    static_cast<TestRuntimeHost*>(self)->handlerErrors.emplace_back(text != nullptr ? text
                                                                                    : "(over)");
  }
  static void RecordMessage(RuntimeHeader*, int32_t, const char* text, void* self) {
    static_cast<TestRuntimeHost*>(self)->messages.emplace_back(text);
  }
  static double FakeClock(void* state, int, int reset) {
    auto* t = static_cast<ClockState*>(state);
    if (t->host->worked) {
      t->host->now += t->host->secondsOfWork;
      t->host->worked = false;
    }
    if (reset) t->lastReset = t->host->now;
    return t->host->now - t->lastReset;
  }
  std::vector<LibraryFunctionRecord> streams_;
};

// Checks every block's reference count against the references of every
// owner's levels, and that the block chain covers the data area exactly.
inline ::testing::AssertionResult ValueStoreCountsMatch(ValueStore* store) {
  auto* words = reinterpret_cast<int32_t*>(store);
  auto* cells = reinterpret_cast<int32_t*>(reinterpret_cast<uint64_t*>(store) + store->dataStart);
  std::vector<int32_t> expected(static_cast<size_t>(store->dataCells), 0);
  int32_t* o = words + kValueStoreHeaderWords;
  for (int32_t i = 0; i < store->ownerCount; ++i) {
    int32_t c = o[2];
    int32_t L = o[3];
    if (L < 0 || L > kUndoLevels || (L > 0 && (o[4] < 0 || o[4] >= L))) {
      return ::testing::AssertionFailure() << "owner " << o[1] << " has L=" << L
                                           << " current=" << o[4];
    }
    if (L > 0) {
      for (int32_t k = 0; k < kUndoLevels; ++k) {
        int32_t* level = o + 5 + 2 * c + k * (c + 1);
        for (int32_t s = 0; s < c; ++s) {
          int32_t ref = level[1 + s];
          if (ref >= 0) {
            if (ref >= store->dataCells) return ::testing::AssertionFailure() << "ref " << ref;
            ++expected[static_cast<size_t>(ref)];
          } else if (k >= L && ref != kRefNoValue) {
            return ::testing::AssertionFailure() << "unused level " << k << " holds " << ref;
          }
        }
      }
    }
    o += o[0];
  }
  int32_t b = 0;
  const int32_t searchStart = ValueBlockSearchStart(store);
  bool searchStartSeen = searchStart == 0;
  while (b < store->dataCells) {
    searchStartSeen = searchStartSeen || b == searchStart;
    int32_t count = cells[2 * b];
    int32_t length = cells[2 * b + 1];
    int32_t want = expected[static_cast<size_t>(b)];
    if ((count >= 1 || want > 0) && count != want) {
      return ::testing::AssertionFailure() << "block " << b << " count " << count << " refs "
                                           << want;
    }
    expected[static_cast<size_t>(b)] = 0;
    if (length < 0) return ::testing::AssertionFailure() << "block " << b << " length " << length;
    b += 1 + length;
  }
  if (b != store->dataCells) {
    return ::testing::AssertionFailure() << "chain ends at " << b << " of " << store->dataCells;
  }
  if (!searchStartSeen) {
    return ::testing::AssertionFailure() << "searches start at " << searchStart
                                         << ", inside a block";
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != 0) return ::testing::AssertionFailure() << "ref into block middle " << i;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qel::testing
