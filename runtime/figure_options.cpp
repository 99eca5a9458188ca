// Figure options of the selected subplots and idle processing.
#include "runtime/figure_options.h"

#include "render/camera.h"
#include "render/display_list.h"
#include "render/figure_data_pool.h"
#include "render/subplot_scale.h"
#include "render/zoom_pan.h"
#include "runtime/app_records.h"
#include "runtime/instances.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_selection.h"
#include "runtime/value_store.h"

namespace qel {
namespace {

// The product is formed in 64 bits so that large stored sizes cannot overflow, then limited to 0
// to kMaxSubplots.
int32_t SubplotCount(const InstanceRecord* r) {
  int64_t n = int64_t{r->gridRows} * r->gridCols;
  return n < 0 ? 0 : n > kMaxSubplots ? kMaxSubplots : static_cast<int32_t>(n);
}

// A single subplot is the target whatever the selection says. In a larger grid only selected
// subplots that exist count: 2 by 3 gives n = 6 and the mask 0x3f, which drops stale bits from 6
// up.
uint32_t Targets(const InstanceRecord* r) {
  if (r->gridRows == 1 && r->gridCols == 1) return 1;
  int32_t n = SubplotCount(r);
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for a full mask.
  uint32_t existing = n >= 32 ? ~0u : (1u << n) - 1;
  return r->selectionMask & existing;
}

// Combines per-target words: AND form (orForm false) or OR form.
struct Combined {
  uint32_t common = 0;
  uint32_t any = 0;
  uint32_t mixed = 0;
  // The first word is taken as it is. Combining it with the initial 0 would make every AND result
  // 0 and report its set bits as mixed.
  bool first = true;
  void Add(uint32_t value, uint32_t offered, bool orForm) {
    if (first) {
      common = value;
      first = false;
    } else {
      // Must come before `common` is updated. For the words 5 and 4 it yields 1, the differing
      // bit; after the AND, `common` would be 4 and the difference lost.
      mixed |= common ^ value;
      common = orForm ? (common | value) : (common & value);
    }
    any |= offered;
  }
};

void Write(uint32_t* out, uint32_t value) {
  if (out != nullptr) *out = value;
}
void WriteByte(uint8_t* out, bool value) {
  if (out != nullptr) *out = value ? 1 : 0;
}

// The record is looked up after the undo push, so no pointer to it is held across that call. A
// failed push does not prevent the redraw.
void AfterScaleChange(RuntimeHeader* rt, int32_t instance) {
  (void)PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonScale);
  if (InstanceRecord* r = FindInstance(rt, instance); r != nullptr) r->flagWord |= kInstanceRunDraw;
}

bool IsLockable(RuntimeHeader* rt, int32_t instance, const SubplotRecord& s) {
  return (s.plotId >= 0 || IsPlainCodeInstance(rt, instance)) && s.scale.scaled != 0;
}

// Applies `set` to the scale of every target; false when there is none.
template <typename F>
bool ForEachTarget(RuntimeHeader* rt, int32_t instance, F set) {
  // The result tells callers whether `set` ran at all, and they use it to skip the undo step and
  // the redraw. The target mask has one bit per subplot, so kMaxSubplots cannot exceed 32.
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return false;
  uint32_t targets = Targets(r);
  if (targets == 0) return false;
  for (int32_t i = 0; i < kMaxSubplots; ++i) {
    if ((targets & (1u << i)) != 0) set(&r->subplots[i]);
  }
  return true;
}

void Set3DTargets(RuntimeHeader* rt, int32_t instance, void (*set)(SubplotScale*, bool), bool on) {
  if (ForEachTarget(rt, instance, [&](SubplotRecord* s) { set(&s->scale, on); })) {
    AfterScaleChange(rt, instance);
  }
}

}  // namespace

uint32_t GetOptionTargets(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  return r == nullptr ? 0 : Targets(r);
}

// For a missing instance the outputs are not written, so callers set them to 0 beforehand. An
// existing instance without targets gets zeros, and null outputs are skipped.
void GetScaleOptionState(RuntimeHeader* rt, int32_t instance, uint32_t* common,
                         uint32_t* allowed, uint32_t* mixed) {
  if (FindInstance(rt, instance) == nullptr) return;
  Combined c;
  ForEachTarget(rt, instance, [&](SubplotRecord* s) {
    uint32_t flags = 0;
    GetSubplotScaleFlags(&s->scale, &flags);
    c.Add(flags, static_cast<uint32_t>(GetSubplotScaleValue(&s->scale)), false);
  });
  Write(common, c.common);
  Write(allowed, c.any);
  Write(mixed, c.mixed);
}

void SetScaleOptions(RuntimeHeader* rt, int32_t instance, uint32_t mask, uint32_t value) {
  bool any = ForEachTarget(rt, instance, [&](SubplotRecord* s) {
    uint32_t flags = 0;
    GetSubplotScaleFlags(&s->scale, &flags);
    // Each target gets its own copy, because a log/dB conflict is settled by what that target has
    // now.
    uint32_t d = value;
    if ((d & kScaleLogX) != 0 && (d & kScaleDbX) != 0) {
      d &= (flags & kScaleLogX) != 0 ? ~kScaleLogX : ~kScaleDbX;
    }
    if ((d & kScaleLogY) != 0 && (d & kScaleDbY) != 0) {
      // When both are asked for, the one already in force gives way. A target with log y that is
      // asked for log y and dB y keeps only dB y, so toggling one replaces the other.
      d &= (flags & kScaleLogY) != 0 ? ~kScaleLogY : ~kScaleDbY;
    }
    // Limits the change to flags this target's scale offers, so a mixed selection can be given one
    // common value.
    uint32_t e = mask & static_cast<uint32_t>(GetSubplotScaleValue(&s->scale));
    SetSubplotScaleFlags(&s->scale, d, e);
  });
  if (any) AfterScaleChange(rt, instance);
}

// All three flags are rewritten from the common state, not just `bit`. If only one of two targets
// has log x, toggling log y also clears log x there, because it is not in `common`.
void ToggleScaleOption(RuntimeHeader* rt, int32_t instance, uint32_t bit) {
  uint32_t common = 0;
  GetScaleOptionState(rt, instance, &common, nullptr, nullptr);
  SetScaleOptions(rt, instance, kScaleLogX | kScaleLogY | kScaleDbY, common ^ bit);
}

uint8_t GetScaleLockState(RuntimeHeader* rt, int32_t instance, uint8_t* mixed) {
  if (FindInstance(rt, instance) == nullptr) return 0;
  bool first = true;
  bool locked = false;
  bool differs = false;
  ForEachTarget(rt, instance, [&](SubplotRecord* s) {
    // Targets that cannot be locked are passed over, so they neither make the selection mixed nor
    // count as unlocked. With no lockable target the result is 0.
    if (!IsLockable(rt, instance, *s)) return;
    bool l = AreSubplotXYLocked(&s->scale);
    if (first) {
      locked = l;
      first = false;
    } else {
      if (l != locked) differs = true;
      locked = locked && l;
    }
  });
  WriteByte(mixed, differs);
  return locked ? 1 : 0;
}

bool HasLockableSubplot(RuntimeHeader* rt, int32_t instance) {
  bool any = false;
  ForEachTarget(rt, instance, [&](SubplotRecord* s) { any = any || IsLockable(rt, instance, *s); });
  return any;
}

void ToggleScaleLock(RuntimeHeader* rt, int32_t instance) {
  // Read once before the loop so that all targets go the same way. A mixed selection counts as
  // unlocked and is therefore locked as a whole.
  bool locked = GetScaleLockState(rt, instance, nullptr) != 0;
  bool any = ForEachTarget(rt, instance, [&](SubplotRecord* s) {
    if (locked) {
      AdoptZoomedLimits(&s->scale);
    } else if (s->scale.scaled != 0) {
      LockSubplotLimits(&s->scale);
    }
  });
  if (any) AfterScaleChange(rt, instance);
}

void GetFigureOptionState(RuntimeHeader* rt, int32_t instance, uint32_t* common,
                          uint32_t* offered, uint32_t* mixed) {
  if (FindInstance(rt, instance) == nullptr) return;
  Combined c;
  ForEachTarget(rt, instance, [&](SubplotRecord* s) {
    // The effective flags feed `common` and `mixed`, while the composed option flags feed only
    // `any`, which becomes `offered`.
    c.Add(GetSubplotEffectiveFlags(&s->scale), ComposeSubplotOptionFlags(&s->scale), false);
  });
  Write(common, c.common);
  Write(offered, c.any);
  Write(mixed, c.mixed);
}

namespace {

// Whether a target's display list holds a control-design grid (sgrid,
// zgrid, hgrid, ngrid), which the grid kind shows.
bool TargetsDrawControlGrids(RuntimeHeader* rt, int32_t instance) {
  const InstanceRecord* r = FindInstance(rt, instance);
  double* list = nullptr;
  int32_t length = 0;
  // With no display list the answer is false, and SwitchGridKind then makes no undo step.
  if (r == nullptr || !FindDataPoolBlock(DataPool(rt), instance, &list, &length)) return false;
  const uint32_t targets = Targets(r);
  DisplayListSection section;
  for (int64_t at = FindSectionStart(list, length, 0);
       at < length && OpenSection(list, length, at, &section); at = section.end) {
    // The first number of a section's first element is its subplot index, stored as a double. An
    // element without numbers gives -1, which the next test rejects.
    const double k = section.first.n >= 1 ? list[at + kElementHeaderDoubles] : -1;
    // The range is tested on the double, before the cast and the shift, since both are undefined
    // for values out of range. Written as a negation, the test also rejects NaN.
    if (!(k >= 0 && k < kMaxSubplots) || (targets & (1u << static_cast<int32_t>(k))) == 0) continue;
    ElementHeader e;
    // The first read starts at the section, later ones where the previous element ended; e.next is
    // not used until an element has been read.
    for (bool first = true; ReadSectionElement(list, length, first ? at : e.next, first, &e);
         first = false) {
      // Relies on the control-grid codes being consecutive from ZGrid to SGridDamping; another
      // element code placed between them would count as a grid.
      if (e.code >= static_cast<int32_t>(ElementCode::ZGrid) &&
          e.code <= static_cast<int32_t>(ElementCode::SGridDamping)) {
        return true;
      }
    }
  }
  return false;
}

void SetFigureOptionsAt(RuntimeHeader* rt, int32_t instance, uint32_t mask, uint32_t value,
                        bool undoable) {
  InstanceRecord* r = FindInstance(rt, instance);
  // Leaving here without targets keeps an empty selection from producing an undo step that changes
  // nothing.
  if (r == nullptr || Targets(r) == 0) return;
  if (undoable) (void)PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonFigureOptions);
  r = FindInstance(rt, instance);
  ForEachTarget(rt, instance,
                [&](SubplotRecord* s) { SetSubplotFlags(&s->scale, value, mask); });
  (void)StoreLayoutVariables(rt, instance);
  r = FindInstance(rt, instance);
  r->flagWord |= kInstanceRepaint | kInstanceMenuStale;
}

}  // namespace

void SetFigureOptions(RuntimeHeader* rt, int32_t instance, uint32_t mask, uint32_t value) {
  SetFigureOptionsAt(rt, instance, mask, value, true);
}

// The fallback applies only when all targets already share `kind`. If they differ, they are first
// brought to `kind` together.
void SwitchGridKind(RuntimeHeader* rt, int32_t instance, uint32_t kind, uint32_t fallback) {
  uint32_t common = 0;
  GetFigureOptionState(rt, instance, &common, nullptr, nullptr);
  // The kind shows only on control-design grids: where no target draws
  // one, the figure does not change and no undo step is made (the kind
  // rides with the current level).
  SetFigureOptionsAt(rt, instance, kPlotGridKindMask,
                     (common & kPlotGridKindMask) == kind ? fallback : kind,
                     TargetsDrawControlGrids(rt, instance));
}

bool Get3DOptionState(RuntimeHeader* rt, int32_t instance, ThreeDOptionState* state) {
  if (FindInstance(rt, instance) == nullptr) return false;
  Combined c;
  bool any3D = false;
  ForEachTarget(rt, instance, [&](SubplotRecord* s) {
    uint8_t t = 0, v = 0, u = 0, p = 0;
    GetSubplot3DOptions(&s->scale, &t, &v, &u, &p);
    // Packs the four options into one word so that Combined handles them at once: a target with
    // automatic target and perspective gives 1 + 8 = 9. The option() calls below must use the same
    // bits.
    uint32_t word = (t ? 1u : 0u) | (v ? 2u : 0u) | (u ? 4u : 0u) | (p ? 8u : 0u);
    // The OR form makes an option count as on when one target has it. Nothing is passed as
    // offered, because any3D answers that question here.
    c.Add(word, 0, true);
    any3D = any3D || IsSubplot3D(&s->scale);
  });
  auto option = [&c](uint32_t bit) {
    return CombinedOption{.on = (c.common & bit) != 0, .mixed = (c.mixed & bit) != 0};
  };
  *state = {.autoTarget = option(1),
            .autoViewPoint = option(2),
            .autoUpVector = option(4),
            .perspective = option(8)};
  return any3D;
}

void SetAutoCameraTarget(RuntimeHeader* rt, int32_t instance, bool on) {
  Set3DTargets(rt, instance, &SetAutoTarget, on);
}
void SetAutoCameraPosition(RuntimeHeader* rt, int32_t instance, bool on) {
  Set3DTargets(rt, instance, &SetAutoViewPoint, on);
}
void SetAutoCameraUp(RuntimeHeader* rt, int32_t instance, bool on) {
  Set3DTargets(rt, instance, &SetAutoUpVector, on);
}
void SetPerspectiveProjection(RuntimeHeader* rt, int32_t instance, bool on) {
  // The setter works in the opposite sense, so turning perspective on passes false.
  Set3DTargets(rt, instance, &SetOrthographic, !on);
}

bool HasIdleHandler(RuntimeHeader* rt, int32_t instance) {
  int32_t p = -1;
  return NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kIdle)) == 0;
}

bool IsIdleProcessingOn(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  // A state other than kIdleOff counts as on, but only with an idle handler; without one the
  // stored state is ignored.
  return r != nullptr && HasIdleHandler(rt, instance) && r->idleState != kIdleOff;
}

void SetIdleProcessing(RuntimeHeader* rt, int32_t instance, bool on) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  if (!on) {
    r->idleState = kIdleOff;
  } else if (r->idleState == kIdleOff) {
    // Only the step from off to on resets idleMode. Switching on again while already on leaves the
    // state and the mode as they are.
    r->idleState = kIdleOn;
    r->idleMode = 0;
  }
  r->flagWord |= kInstanceMenuStale;
}

}  // namespace qel
