// The host's growth of the block around a run: whether a run stops for the
// host to grow the block (and on which codes), the need a failed request
// noted for the growth, and the test host's refusal of a chosen request
// (the growth sweep).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Hosts that grow the block on an overflow set this around their runs: the
// interpreter then stops on an instruction that fails with kStackOverflow to
// kCodeOverflow, unreported and ready to run it again, and hands the code to
// the host, which grows the block and calls the interpreter again. A host that
// cannot grow any more clears it and runs again, so the failure is reported
// (or caught).
void SetHostGrowsMemory(EngineContext* ctx, bool on);
// As SetHostGrowsMemory(ctx, false) for the run again of the instruction
// the host could not grow for: once a try handler catches its failure, the
// run's later shortages stop for the host again (a caught failure left the
// rest of the run, and so a whole script, unable to grow).
void PauseHostGrowth(EngineContext* ctx);
// At a try handler that caught a failure: growth paused by PauseHostGrowth
// is on again.
void ResumePausedHostGrowth(EngineContext* ctx);
// Whether the host grows the block now (on, and not paused).
inline bool HostGrowsMemoryNow(const EngineContext* ctx) { return ctx->hostGrowsMemory == 1; }
// Codes of the host's own that stop such a run as kStackOverflow to
// kCodeOverflow do (bit k: code 10000 + k), for the host to grow the block and
// start the work again; 0: none. The host's failing built-in need not leave
// its arguments as they were: the host never resumes the stopped instruction
// for these codes.
void SetHostGrowthCodes(EngineContext* ctx, uint16_t mask);
// True when a run the host grows for stops on `code`.
bool StopsForHostGrowth(const EngineContext* ctx, int code);

// The test of growth at every request: from the `requests`-th request
// for room from now (a push, a frame, a variable block) made while a run
// of the main task that the host grows for is running (not nested), the
// block counts as exactly as large as the work has needed since: the
// first request from there on that needs more fails as it would then, and
// so does every later one that such a block could not hold, until the
// host grows (and moves) the block and the run goes on, as after any
// growth. 0 refuses none (and ends a refusal that holds). Each run
// compares its output with that of the same work in a block grown
// beforehand.
void RefuseRequestAfter(EngineContext* ctx, int32_t requests);
// Requests still to count before the refusal may come: 0 once it began
// (or none was asked for), 1 while it waits for a request that needs more
// room. A host that asked for INT32_MAX counts the requests of a run this
// way.
int32_t RequestsBeforeRefusal(const EngineContext* ctx);

// Growth sized to the request: the place where a request for room fails
// notes how many cells it asked for (NoteGrowthNeed, engine_context.h); a
// host grows by at least that much, and not at all when no block could
// hold it. A try handler that catches the failure forgets it; every host
// that considers growing takes it, whether it grows or not.
// Returns the bytes noted since the last call (0: none) and forgets them.
int64_t TakeGrowthNeed(EngineContext* ctx);
// True when a larger block mends a failure with `code`: kStackOverflow to
// kCodeOverflow (a full region) unless the noted request is larger than any
// block, kCompOutOfMemory and kExprTooLarge only when the compiler noted that
// its scratch room ran out (not when code outgrows what its format expresses),
// and kTooManyUserFun (function records grow with code memory).
bool IsMendedByGrowth(const EngineContext* ctx, int code);
// The region to give the growth to for such a code (the overflowCode of
// RelocateEngineInstance): the compiler's scratch lies on the data stack,
// function records in code memory.
int32_t GrowthRegionOf(int code);

}  // namespace qel
