// Figure-window commands and the runtime accessors beside them.
#include "runtime/figure_commands.h"

#include "runtime/app_records.h"
#include "runtime/runtime_memory.h"

namespace qel {

void SetMouseActionMode(RuntimeHeader* rt, int32_t code) {
  if (code == 6 || code == 7) {
    rt->actionMode = kActionZoom;
  } else if (code >= 8 && code <= 12) {
    rt->actionMode = kActionDrag;
  } else {
    rt->actionMode = code;
  }
}

int32_t GetMouseActionMode(const RuntimeHeader* rt) { return rt->actionMode; }

void SetInteractiveHighlight(RuntimeHeader* rt, bool on) { rt->highlight = on ? 1 : 0; }

bool IsApplicationLoaded(RuntimeHeader* rt, int32_t instance) {
  int32_t header = 0;
  return FindInstanceHeaderRecord(rt, instance, &header) == 0;
}

bool InstanceUsesFigures(RuntimeHeader* rt, int32_t instance) {
  int32_t position = -1;
  return NextRecordOfKind(rt, instance, &position, Kind(AppRecordKind::kFigure)) == 0 ||
         IsPlainCodeInstance(rt, instance);
}

}  // namespace qel
