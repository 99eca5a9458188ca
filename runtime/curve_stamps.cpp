// The data stamps of long curves in the display lists.
#include "runtime/curve_stamps.h"

namespace qel {
namespace {

constexpr CurveDataStamp kUnused{.owner = -1, .points = 0, .offset = 0, .end = 0, .stamp = 0,
                                 .listStamp = 0};

// The list stamp of a carried stamp. A stamp's listStamp is otherwise 0
// (noted for the open list) or the list stamp it was committed under,
// which counts up from 1 and never reaches this.
constexpr uint64_t kCarried = ~uint64_t{0};

// The slot a curve noted at `offset` takes: the stamp at the same place;
// else an unused one; else the committed one renewed longest ago; else a
// carried one; never one noted for the open list (null: none left).
int32_t SlotFor(const RuntimeHeader* rt, int32_t instance, int64_t offset) {
  int32_t best = -1;
  const auto rank = [](const CurveDataStamp& s) {
    return s.owner < 0 ? 0 : s.listStamp == kCarried ? 2 : 1;
  };
  for (int32_t i = 0; i < kKeptDataStamps; ++i) {
    const CurveDataStamp& s = rt->dataStamps[i];
    if (s.owner == instance && s.offset == offset) return i;
    if (s.owner >= 0 && s.listStamp == 0) continue;
    if (best < 0 || rank(s) < rank(rt->dataStamps[best]) ||
        (rank(s) == 1 && rank(rt->dataStamps[best]) == 1 &&
         s.listStamp < rt->dataStamps[best].listStamp)) {
      best = i;
    }
  }
  return best;
}

}  // namespace

const CurveRows* FindCarriedCurve(const RuntimeHeader* rt, int64_t offset, int64_t points) {
  const int32_t instance = rt->drawing.instance;
  if (instance < 0) return nullptr;
  for (int32_t i = 0; i < kKeptDataStamps; ++i) {
    const CurveDataStamp& s = rt->dataStamps[i];
    if (s.owner == instance && s.listStamp == kCarried && s.offset == offset &&
        s.points == points) {
      return &rt->dataStampRows[i];
    }
  }
  return nullptr;
}

void NoteCurveData(RuntimeHeader* rt, int64_t offset, int64_t end, int64_t points,
                   const CurveRows& rows) {
  const int32_t instance = rt->drawing.instance;
  if (instance < 0 || points < kStampedCurvePoints || end > INT32_MAX) return;
  const int32_t i = SlotFor(rt, instance, offset);
  if (i < 0) return;
  CurveDataStamp& s = rt->dataStamps[i];
  // New values take a stamp no list or curve had: list stamps only grow.
  uint64_t stamp = rt->listStamp | kDataStampBit;
  if (s.owner == instance && s.offset == offset && s.listStamp == kCarried &&
      s.points == points && rt->dataStampRows[i].digest == rows.digest) {
    stamp = s.stamp;
  }
  s = CurveDataStamp{.owner = instance,
                     .points = static_cast<int32_t>(points),
                     .offset = static_cast<int32_t>(offset),
                     .end = static_cast<int32_t>(end),
                     .stamp = stamp,
                     .listStamp = 0};
  rt->dataStampRows[i] = rows;
}

void CarryCurveStamps(RuntimeHeader* rt, int32_t instance) {
  for (CurveDataStamp& s : rt->dataStamps) {
    if (s.owner != instance) continue;
    if (s.listStamp == 0) {
      s = kUnused;
    } else {
      s.listStamp = kCarried;
    }
  }
}

void ForgetCurveStampsFrom(RuntimeHeader* rt, int32_t instance, int64_t used) {
  // Carried stamps stay: they only tell values again.
  for (CurveDataStamp& s : rt->dataStamps) {
    if (s.owner == instance && s.end > used && s.listStamp != kCarried) s = kUnused;
  }
}

void CommitCurveStamps(RuntimeHeader* rt, int32_t instance) {
  for (CurveDataStamp& s : rt->dataStamps) {
    if (s.owner != instance) continue;
    if (s.listStamp == kCarried) {
      s = kUnused;
    } else {
      s.listStamp = rt->listStamp;
    }
  }
}

void ForgetAllCurveStamps(RuntimeHeader* rt) {
  for (CurveDataStamp& s : rt->dataStamps) s = kUnused;
}

}  // namespace qel
