// The do-nothing services an instance starts with.
#include "engine/value/engine_services.h"

#include "engine/value/error_codes.h"

namespace qel::service_stubs {


int NoFdWrite(EngineContext*, int32_t, const void*, int32_t) { return kNotSupported; }
int NoFdWriteNumber(EngineContext*, int32_t, double) { return kNotSupported; }
int NoFdWriteNewline(EngineContext*, int32_t) { return kNotSupported; }
int NoFdSetBuffering(EngineContext*, int32_t, uint8_t) { return kNotSupported; }
int NoFdIoControl(EngineContext*, int32_t, int32_t, int32_t, int32_t*, bool*) { return kNotSupported; }
int NoFdRead(EngineContext*, int32_t, uint8_t*, int32_t, bool, int32_t* count) {
  if (count != nullptr) *count = 0;
  return kNotSupported;
}
// Reserves consecutive numbers without opening anything: with nextFd at 10 and a count of 2 it
// returns 10 and leaves 12.
int32_t NoAllocateFd(EngineContext* ctx, int32_t count) {
  int32_t fd = ctx->fdTable.nextFd;
  ctx->fdTable.nextFd += count;
  return fd;
}
int NoFormat(EngineContext*, int32_t, int32_t, const char**, int32_t*) { return kNotSupported; }
int NoDisplay(EngineContext*, int32_t, bool) { return kNotSupported; }
int NoDisplayNamed(EngineContext*, int32_t, bool, bool) { return kNotSupported; }
int NoResultHeader(EngineContext*, const char*) { return kNotSupported; }
int NoPushInt(EngineContext*, int32_t, bool, int32_t) { return kNotSupported; }
int NoRange(EngineContext*, double, double, double, bool) { return kNotSupported; }
// The next three are named by signature and shared by several entries of the record.
int NoN2(EngineContext*, int32_t, int32_t) { return kNotSupported; }
int NoN1(EngineContext*, int32_t) { return kNotSupported; }
int NoN0(EngineContext*) { return kNotSupported; }
int NoCreateOptions(EngineContext*, int32_t, const OptionSpec*) { return kNotSupported; }
int NoCollectOptions(EngineContext*, int32_t*, int32_t, const OptionSpec*) { return kNotSupported; }
int NoPushOption(EngineContext*, int32_t, const char*, const OptionSpec*) { return kNotSupported; }
int NoTakeScalar(EngineContext*, double, double*) { return kNotSupported; }
int NoNumericOption(EngineContext*, int32_t, const char*, const OptionSpec*, double, double*) {
  return kNotSupported;
}
int NoLogicalOption(EngineContext*, int32_t, const char*, const OptionSpec*, bool, bool*) {
  return kNotSupported;
}
// Doing nothing is valid because giving pages back is optional for the host; the range then keeps
// its old bytes.
void KeepFreePages(EngineContext*, void*, int64_t) {}

}  // namespace qel::service_stubs

namespace qel {

const EngineServices* NullEngineServices() { return &kNullEngineServices; }

// Keeps the pointer, not a copy, so the record must outlive its use by the instance. ctx->services
// is never null afterwards, but single entries such as blasMultiply may be.
void SetEngineServices(EngineContext* ctx, const EngineServices* services) {
  ctx->services = services != nullptr ? services : &kNullEngineServices;
}

}  // namespace qel
