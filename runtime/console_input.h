// Console input for QEL code: descriptor 0 of the "+read" hook reads the
// line that the command line supplies, suspending the run until one is
// typed.
#pragma once

#include <cstdint>

namespace qel {

struct EngineContext;
struct RuntimeHeader;

// States of the console line.
inline constexpr int32_t kConsoleNoLine = 0;
inline constexpr int32_t kConsoleReadWaiting = 1;  // a run is suspended for a line
inline constexpr int32_t kConsoleLineReady = 2;

// The console branch of "+read": kBadFileID for a descriptor other than 0;
// kBadContext outside the command-line mode; with a line ready, up to
// `capacity` of its bytes (CR delivered as LF, the line closed by an LF of
// its own when it has none), 0; otherwise the state becomes 1 and the result
// kReexecute, which suspends the run until SupplyConsoleLine.
[[nodiscard]] int ReadConsoleLine(EngineContext* ctx, int32_t fd, uint8_t* buffer,
                                  int32_t capacity, int32_t* count, uintptr_t userData);

int32_t GetConsoleReadState(const RuntimeHeader* rt);
// Hands a typed line to the waiting read; the bytes must stay valid until
// the run has read them. The state becomes 2.
void SupplyConsoleLine(RuntimeHeader* rt, const char* text, int32_t length);
// Drops any line and any waiting read (state 0).
void ClearConsoleLine(RuntimeHeader* rt);

}  // namespace qel
