// Fuzz entry: engine images restored into a console session and then run;
// and the sample image the corpus of this target grows from.
#include <cstring>

#include "engine/interp/calls.h"
#include "engine/interp/interpreter.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_image.h"
#include "engine/value/engine_tasks.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "fuzz/fuzz_entries.h"
#include "fuzz/session_limits.h"

namespace qel::fuzz {
namespace {

struct ImageBytes {
  const uint8_t* data;
  size_t size;
  size_t at;
};

bool ReadImage(void* buffer, int32_t n, void* user) {
  auto* in = static_cast<ImageBytes*>(user);
  if (n < 0 || in->size - in->at < static_cast<size_t>(n)) return false;
  std::memcpy(buffer, in->data + in->at, static_cast<size_t>(n));
  in->at += static_cast<size_t>(n);
  return true;
}

bool WriteImage(const void* data, int32_t n, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  const auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + n);
  return true;
}

bool DiscardImage(const void*, int32_t, void*) { return true; }

// The sample's functions: plain code with loops and values of several kinds,
// a task body that waits on a semaphore, and a loop that an interruptible
// run leaves suspended.
constexpr const char* kSampleLines[] = {
    "function y = fa(x)\n"
    "  y = x .* 2 + 1;\n"
    "  for k = 1:3\n"
    "    y = y + k;\n"
    "  end\n"
    "  s.a = y; s.b = {1, 'two', [3 4]};\n"
    "  if numel(s.b) == 3, y = s.a; else, y = -1; end\n"
    "endfunction",
    "function worker(n, s)\n"
    "  global out\n"
    "  for i = 1:n\n"
    "    semaphorelock(s);\n"
    "    out(end+1) = i;\n"
    "    semaphoreunlock(s);\n"
    "  end\n"
    "endfunction",
    "function r = loopy(n)\n"
    "  r = 0; k = 0;\n"
    "  while k < n\n"
    "    k = k + 1;\n"
    "    r = r + k;\n"
    "  end\n"
    "endfunction",
    "v = [1 2; 3 4]; c = {1, 'x', int8([1 2])}; st = struct('a', {1, 2}); txt = 'hello';",
    "z = 1 + 2i; b = true; u = uint16(7); e = []; global g; g = 5; h = @(t) t + fa(t);",
    "global out; out = []; fa(1); s = semaphorenew; semaphorelock(s);",
    "t = taskstart(@worker, 2, s);",
};

// What runs after a restore: each line alone, so that one failure does not
// hide the others.
constexpr const char* kProbeLines[] = {
    "fa(2)", "loopy(4)", "h(1)", "v(2, :)", "c{2}", "st(2).a", "txt(end:-1:1)", "z'",
    "b & true", "u + 1", "global g; g", "out", "whos", "clear all", "fa(3)",
};

// Resumption turns of a restored suspended run.
constexpr int32_t kResumeTurns = 64;

}  // namespace

std::vector<uint8_t> MakeSampleEngineImage() {
  std::vector<uint8_t> image;
  FuzzSession fuzz;
  if (!fuzz.ok()) return image;
  for (const char* line : kSampleLines) (void)fuzz.session().Run(line, std::strlen(line));
  // A run suspended at the loop's backward jump holds a frame, its values
  // and a code position inside the function.
  EngineContext* ctx = fuzz.ctx();
  if (PushRealScalar(ctx, 5) == kOk) {
    (void)CallFunctionByName(ctx, "loopy", 0, 1, 1, 0, 1);
  }
  (void)SaveEngineImage(ctx, WriteImage, nullptr, &image);
  return image;
}

int RunEngineImage(const uint8_t* data, size_t size) {
  FuzzSession fuzz;
  if (!fuzz.ok()) return fuzz.session().status();
  ImageBytes in{data, size, 0};
  const int rc = RestoreEngineImage(fuzz.ctx(), ReadImage, &in);
  fuzz.Arm();
  if (rc == kOk && fuzz.ctx()->codeSegment != kSegmentNone) {
    int run = kSuspended;
    for (int32_t turn = 0; turn < kResumeTurns && run == kSuspended; ++turn) {
      run = RunBytecode(fuzz.ctx(), false);
    }
    if (run != kOk) (void)UnwindFrames(fuzz.ctx(), 0);
  }
  // Restored tasks are ended before the probes: the console runs tasks
  // after every line for as long as they move, and a damaged loop count
  // would keep one moving for ever.
  while (fuzz.ctx()->taskListHead != 0) KillEngineTask(fuzz.ctx(), fuzz.ctx()->taskListHead);
  // After a refused image the engine must be empty and sound; after an
  // accepted one its functions and variables must work.
  for (const char* line : kProbeLines) {
    fuzz.Arm();
    (void)fuzz.session().Run(line, std::strlen(line));
  }
  (void)SaveEngineImage(fuzz.ctx(), DiscardImage, nullptr, nullptr);
  return rc;
}

}  // namespace qel::fuzz
