// The generic handler call: binds a handler's inputs from the value store
// and the event, runs its function in slices, sends its outputs to the
// value store or the special output channels, and keeps make handlers'
// results consistent with the variables they are computed from.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/region_lending.h"
#include "runtime/app_record_format.h"

namespace qel {

struct RuntimeHeader;

// Function words of a handler descriptor (its layout is the record
// format's) with a meaning of their own.
inline constexpr int32_t kHandlerNoFunction = -1;  // the inputs stand for the outputs
inline constexpr int32_t kHandlerUndefined = -2;
inline constexpr int32_t kHandlerInline = -3;      // a saved inline function follows the ids

// Input ids beyond this are integer literals (id - 2^30); below its
// negation, id + 2^30.
inline constexpr int32_t kLiteralIdBound = (1 << 30) - 1;

// The arguments of one handler call. `descriptor` counts words from the
// instance's header record.
struct HandlerCall {
  int32_t instance = 0;
  int32_t descriptor = -1;
  bool readPrevious = false;   // variables read one history level back
  bool retryOnMemory = true;   // overflow codes grow the memory and repeat
  bool nested = false;         // a make handler run from within another call
  int32_t subplot = -1;        // becomes the drawing subplot; selects "_param"
  int32_t kind = 0;            // handler kind (record kind of its declaration)
  bool mouseContext = false;   // event variables come from the event context
  uint16_t key = 0;            // "_key"
  int32_t fd = 1;              // "_fd"
  int32_t linkId = -1;         // link number written after exported data
  // Import: the incoming text; export: the output buffer and its capacity.
  char* xdataText = nullptr;
  int32_t xdataCapacity = 0;
  int32_t* xdataLength = nullptr;  // export: bytes written
  // Export: the buffer is the free part of the figure data pool, taken
  // anew when the outputs are written (it moves as the block grows);
  // xdataText and xdataCapacity are then not read.
  bool xdataInPool = false;
  const char* name = nullptr;      // for error messages; null: none
  // Outputs go into every history level: a language's init sets the texts
  // of the language shown, which undo and redo keep.
  bool everyLevel = false;
  // The lends inside the engine during this call's attempts (set by
  // CallHandler): an attempt made anew must not take back the room the
  // last one was lent.
  EngineLendNote* lends = nullptr;
};

// True for the codes after which growing the runtime memory and repeating
// can help: the engine's growth codes (kStackOverflow to kCodeOverflow) and
// the rows of kGrowthRows (runtime/growth_codes.h) that say so
// (ExpandRuntimeMemory refuses the engine's when the engine noted that no
// larger block mends them).
bool IsMemoryOverflowCode(int code);

// Runs one handler. 0 or the first failure (already reported on descriptor
// 2); kCancel when a top-level call is already running; kIllegal for an
// undefined function; kErrNonexistentInstance without instance header. May
// move the block: re-read pointers.
[[nodiscard]] int CallHandler(RuntimeHeader** handle, const HandlerCall& call);

// Runs the make handlers whose outputs the descriptor (-1: every variable
// of the instance) needs. May move the block.
[[nodiscard]] int RunMakeHandlers(RuntimeHeader** handle, int32_t instance, int32_t descriptor,
                                  bool readPrevious, bool retryOnMemory);
// Marks the needed variables (-3) and says whether any is missing.
bool NeedMake(RuntimeHeader* rt, int32_t instance, int32_t descriptor, bool readPrevious);
// Discards every make result computed, directly or not, from the outputs of
// the descriptor (or from the single variable). 0 or kErrNonexistentInstance.
[[nodiscard]] int InvalidateMakeOutputs(RuntimeHeader* rt, int32_t instance, int32_t position,
                                        bool singleVariable);
// The "+warning" hook (selector: the library call context): while a
// handler runs, the warning shows in the handlers' status line as well
// (its first line, cut as handler errors are, "..." marking a cut); the
// error stream has it whole.
void ShowHandlerWarning(EngineContext* ctx, uintptr_t selector, const char* text, int32_t length);

// The abort poll the runtime gives the engine (data: the runtime header,
// set again when the block moves): the host's abort callback, and, while
// a handler runs, the busy notice when its time has come. Every path that
// polls (loops, calls, a library solver calling the user's functions)
// thus keeps "Running" up to date, not only the slices of a handler's run.
int PollRuntimeAbort(void* runtime);

}  // namespace qel
