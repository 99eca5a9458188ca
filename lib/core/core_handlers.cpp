// The merged dispatch table and the services record.
#include "lib/core/core_handlers.h"

namespace qel {
namespace {

// One entry per subsystem's row list; each list lives beside its handlers.
constexpr CoreHandlerTable kCoreHandlerTable = MergeHandlerRows({});

}  // namespace

const CoreOpcodeEntry* CoreOpcodeHandlers() { return kCoreHandlerTable.data(); }

const EngineServices* CoreEngineServices() {
  static constexpr EngineServices kServices = [] {
    EngineServices s = kNullEngineServices;
    s.opcodeHandlers = kCoreHandlerTable.data();
    return s;
  }();
  return &kServices;
}

void InstallCoreServices(EngineContext* ctx) { SetEngineServices(ctx, CoreEngineServices()); }

}  // namespace qel
