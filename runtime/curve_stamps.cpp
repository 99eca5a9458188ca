// The data stamps of long curves in the display lists.
#include "runtime/curve_stamps.h"

namespace qel {
namespace {

constexpr CurveDataStamp kUnused{.owner = -1, .points = 0, .offset = 0, .end = 0, .stamp = 0,
                                 .listStamp = 0};

}  // namespace

void NoteCurveData(RuntimeHeader* rt, int64_t offset, int64_t end, int64_t points,
                   uint64_t digest) {
  const int32_t instance = rt->drawing.instance;
  if (instance < 0 || points < kStampedCurvePoints || end > INT32_MAX) return;
  // The stamp at the same place is replaced; else an unused one is taken,
  // else the one the list stamp renewed longest ago.
  CurveDataStamp* slot = nullptr;
  for (CurveDataStamp& s : rt->dataStamps) {
    if (s.owner == instance && s.offset == offset) {
      slot = &s;
      break;
    }
    if (slot == nullptr || s.owner < 0 || (slot->owner >= 0 && s.listStamp < slot->listStamp)) {
      slot = &s;
    }
  }
  *slot = CurveDataStamp{.owner = instance,
                         .points = static_cast<int32_t>(points),
                         .offset = static_cast<int32_t>(offset),
                         .end = static_cast<int32_t>(end),
                         .stamp = digest | kDataStampBit,
                         .listStamp = 0};
}

void ForgetCurveStamps(RuntimeHeader* rt, int32_t instance) {
  for (CurveDataStamp& s : rt->dataStamps) {
    if (s.owner == instance) s = kUnused;
  }
}

void ForgetCurveStampsFrom(RuntimeHeader* rt, int32_t instance, int64_t used) {
  for (CurveDataStamp& s : rt->dataStamps) {
    if (s.owner == instance && s.end > used) s = kUnused;
  }
}

void CommitCurveStamps(RuntimeHeader* rt, int32_t instance) {
  for (CurveDataStamp& s : rt->dataStamps) {
    if (s.owner == instance) s.listStamp = rt->listStamp;
  }
}

void ForgetAllCurveStamps(RuntimeHeader* rt) {
  for (CurveDataStamp& s : rt->dataStamps) s = kUnused;
}

}  // namespace qel
