// The console line behind descriptor 0.
#include "runtime/console_input.h"

#include "engine/value/error_codes.h"
#include "runtime/runtime_memory.h"

namespace qel {

int ReadConsoleLine(EngineContext*, int32_t fd, uint8_t* buffer, int32_t capacity,
                    int32_t* count, uintptr_t userData) {
  *count = 0;
  if (fd != 0) return kBadFileID;
  auto* call = reinterpret_cast<LibraryCallContext*>(userData);
  if (call == nullptr || call->runtime == nullptr || call->mode != 1) return kBadContext;
  RuntimeHeader* rt = call->runtime;
  if (rt->consoleLine.state != kConsoleLineReady) {
    rt->consoleLine.state = kConsoleReadWaiting;
    return kReexecute;
  }
  // A line longer than the buffer is delivered over several reads; the LF
  // that closes it comes after its last byte.
  int32_t n = 0;
  while (n < capacity) {
    if (rt->consoleLine.length == 0) {
      buffer[n++] = '\n';
      ClearConsoleLine(rt);
      break;
    }
    char c = *rt->consoleLine.text++;
    --rt->consoleLine.length;
    buffer[n++] = static_cast<uint8_t>(c == '\r' ? '\n' : c);
  }
  *count = n;
  return 0;
}

int32_t GetConsoleReadState(const RuntimeHeader* rt) { return rt->consoleLine.state; }

void SupplyConsoleLine(RuntimeHeader* rt, const char* text, int32_t length) {
  int32_t n = text == nullptr || length < 0 ? 0 : length;
  // The line's own end is replaced by the LF the read adds.
  if (n > 0 && text[n - 1] == '\n') --n;
  if (n > 0 && text[n - 1] == '\r') --n;
  rt->consoleLine.text = text;
  rt->consoleLine.length = n;
  rt->consoleLine.state = kConsoleLineReady;
}

void ClearConsoleLine(RuntimeHeader* rt) {
  rt->consoleLine.text = nullptr;
  rt->consoleLine.length = 0;
  rt->consoleLine.state = kConsoleNoLine;
}

}  // namespace qel
