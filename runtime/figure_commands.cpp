// Figure-window commands and the runtime accessors beside them.
#include "runtime/figure_commands.h"

#include <iterator>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "render/subplot_scale.h"
#include "runtime/app_records.h"
#include "runtime/figure_options.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/value_store.h"

namespace qel {
namespace {

// The commands with fixed names; the layout grids are "layout/RxC".
constexpr FigureCommand kFigureCommands[] = {
    {"file/reset", kCommandReset},
    {"action/manipulate", kCommandManipulate},
    {"action/zoom", kCommandZoom},
    {"action/zoom-x", kCommandZoomX},
    {"action/drag", kCommandDrag},
    {"action/select", kCommandSelect},
    {"scale/locked", kCommandScaleLock},
    {"scale/log-x", kCommandLogX},
    {"scale/log-y", kCommandLogY},
    {"scale/db-y", kCommandDbY},
    {"3d/perspective", kCommandPerspective},
    {"3d/auto-target", kCommandAutoTarget},
    {"3d/auto-view-point", kCommandAutoViewPoint},
    {"3d/auto-up-vector", kCommandAutoUpVector},
    {"figure/frame", kCommandFrame},
    {"figure/margin", kCommandMargin},
    {"figure/label", kCommandLabel},
    {"figure/legend", kCommandLegend},
    {"grid/no", kCommandNoGrid},
    {"grid/basic", kCommandBasicGrid},
    {"grid/full", kCommandFullGrid},
    {"grid/x", kCommandGridX},
    {"grid/y", kCommandGridY},
    {"grid/z", kCommandGridZ},
    {"zv/idle-processing", kCommandIdleProcessing},
    {"zv/sandbox", kCommandSandbox},
    {"layout/free", kCommandLayoutFree},
    {"layout/fixed", kCommandLayoutFixed},
};

// The bit each scale command (kCommandLogX on) and figure-option command
// (kCommandFrame on) toggles or sets.
constexpr uint32_t kScaleBits[3] = {kScaleLogX, kScaleLogY, kScaleDbY};
// Indexed by code - kCommandFrame, so the entries must stand in the order of the enum:
// kCommandGridX is 22, 22 - 15 = 7, and entry 7 is kPlotXGrid.
constexpr uint32_t kFigureBits[10] = {kPlotFrame,    kPlotMargin,    kPlotLabel,     kPlotLegend,
                                      kPlotNoGrid,   kPlotBasicGrid, kPlotFullGrid,  kPlotXGrid,
                                      kPlotYGrid,    kPlotZGrid};
// This checks only that the two code ranges are as long as the tables. Swapping two codes inside a
// range would still compile and pair commands with the wrong bits.
static_assert(kCommandDbY - kCommandLogX + 1 == 3 && kCommandGridZ - kCommandFrame + 1 == 10);

// Both ends belong to the range. The four tests below rely on each command group having
// consecutive codes in FigureCommandCode, so a new code must not be put inside a group it does not
// belong to.
bool InRange(int32_t code, int32_t first, int32_t last) { return code >= first && code <= last; }
bool IsActionCommand(int32_t code) { return InRange(code, kCommandManipulate, kCommandSelect); }
bool IsScaleCommand(int32_t code) { return InRange(code, kCommandLogX, kCommandDbY); }
bool Is3DCommand(int32_t code) { return InRange(code, kCommandPerspective, kCommandAutoUpVector); }
bool IsFigureOptionCommand(int32_t code) { return InRange(code, kCommandFrame, kCommandGridZ); }
// The pointer action mode an action command chooses.
int32_t ActionOfCommand(int32_t code) { return code - kCommandManipulate + kActionManipulate; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `name` needs no NUL, as its length is given, while `fixed` must be NUL-ended. Only `name` is
// folded, so a fixed name with an upper-case letter would never match.
bool EqualsIgnoringCase(const char* name, int32_t length, const char* fixed) {
  int32_t i = 0;
  for (; i < length; ++i) {
    // The end of `fixed` is tested first, which ends the comparison when `name` is longer and
    // keeps the index inside `fixed`.
    if (fixed[i] == '\0' || LowerAscii(name[i]) != fixed[i]) return false;
  }
  // Refuses a name that is only the beginning of a fixed one, such as "scale/log" against
  // "scale/log-x".
  return fixed[i] == '\0';
}

// Rows and columns of a layout code; false when either would be out of 1..4.
bool LayoutOfCode(int32_t code, int32_t* rows, int32_t* cols) {
  // This is 27, the base of the layout codes. Code 40 gives 40 - 27 = 13, so 13 / 5 = 2 rows and
  // 13 % 5 = 3 columns.
  constexpr int32_t kFirst = LayoutCommandCode(0, 0);
  if (code < kFirst || code > LayoutCommandCode(4, 4)) return false;
  *rows = (code - kFirst) / 5;
  *cols = (code - kFirst) % 5;
  // The remainder of a division by 5 is at most 4, so columns need only the lower bound. Code 37
  // gives 2 rows and 0 columns and is refused; the outputs have been written by then, so they
  // count only when the result is true.
  return *rows >= 1 && *rows <= 4 && *cols >= 1;
}

// The 3-D option of the 3-D commands and its mixed flag; false when no
// target is 3-D.
bool ThreeDOption(RuntimeHeader* rt, int32_t instance, int32_t code, bool* on, bool* mixed) {
  // Get3DOptionState does not fill this for a missing instance, so callers must have found the
  // instance first, as the three in this file do.
  ThreeDOptionState state;
  const bool any = Get3DOptionState(rt, instance, &state);
  // The last case takes whatever code is left, so this may be called only with codes that
  // Is3DCommand accepts.
  const CombinedOption& option = code == kCommandPerspective     ? state.perspective
                                 : code == kCommandAutoTarget    ? state.autoTarget
                                 : code == kCommandAutoViewPoint ? state.autoViewPoint
                                                                 : state.autoUpVector;
  *on = option.on;
  *mixed = option.mixed;
  return any;
}

}  // namespace

// An effective action is folded into the user mode it belongs to, so IsFigureCommandChecked can
// compare the stored value with a command's mode directly. Storing kActionRoll (10), for example,
// gives kActionDrag (4).
void SetMouseActionMode(RuntimeHeader* rt, int32_t code) {
  if (code == kActionZoomText || code == kActionCloserText) {
    rt->actionMode = kActionZoom;
  } else if (code >= kActionOrbit && code <= kActionDollyForward) {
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

// The record search starts from position -1 and counts as successful on 0. Only when it finds no
// figure record is the instance tested for plain code.
bool InstanceUsesFigures(RuntimeHeader* rt, int32_t instance) {
  int32_t position = -1;
  return NextRecordOfKind(rt, instance, &position, Kind(AppRecordKind::kFigure)) == 0 ||
         IsPlainCodeInstance(rt, instance);
}

// The fixed names are tried first, then the layout pattern. "layout/2x3" is in no table entry and
// yields 5 * 2 + 3 + 27 = 40.
int32_t GetFigureCommandCode(const char* name, int32_t length) {
  for (const FigureCommand& c : kFigureCommands) {
    if (EqualsIgnoringCase(name, length, c.name)) return c.code;
  }
  // The exact length is tested before the characters, so positions 7 to 9 exist when they are
  // read. Single digits from 1 to 4 are the only sizes taken.
  if (length == 10 && EqualsIgnoringCase(name, 7, "layout/") && name[7] >= '1' &&
      name[7] <= '4' && name[8] == 'x' && name[9] >= '1' && name[9] <= '4') {
    return LayoutCommandCode(name[7] - '0', name[9] - '0');
  }
  return 0;
}

// The instance is looked up before the code is considered, so even commands that are otherwise
// always enabled are refused for a missing one. The tests then go group by group, and
// RunFigureCommand and ZvguicmdBuiltin both rely on the answer.
bool IsFigureCommandEnabled(RuntimeHeader* rt, int32_t instance, int32_t code) {
  if (FindInstance(rt, instance) == nullptr) return false;
  uint32_t common = 0, offered = 0, mixed = 0;
  int32_t rows = 0, cols = 0;
  if (code == kCommandReset || code == kCommandSandbox) return IsApplicationLoaded(rt, instance);
  // The pointer mode is kept in the runtime header and not in the instance, so nothing in the
  // instance can rule it out.
  if (IsActionCommand(code)) return true;
  if (code == kCommandScaleLock) return HasLockableSubplot(rt, instance);
  if (IsScaleCommand(code)) {
    GetScaleOptionState(rt, instance, &common, &offered, &mixed);
    // `offered` joins what the selected subplots offer, so one subplot that allows the flag is
    // enough. For kCommandDbY the index is 10 - 8 = 2, which is kScaleDbY.
    return (offered & kScaleBits[code - kCommandLogX]) != 0;
  }
  if (Is3DCommand(code)) {
    bool on = false, m = false;
    // Only the return value matters here: the command is enabled as soon as one target is 3-D,
    // whatever the option's present state.
    return ThreeDOption(rt, instance, code, &on, &m);
  }
  if (IsFigureOptionCommand(code)) {
    GetFigureOptionState(rt, instance, &common, &offered, &mixed);
    return (offered & kFigureBits[code - kCommandFrame]) != 0;
  }
  if (code == kCommandIdleProcessing) return HasIdleHandler(rt, instance);
  if (LayoutOfCode(code, &rows, &cols) || code == kCommandLayoutFree ||
      code == kCommandLayoutFixed) {
    return IsPlotChoiceAvailable(rt, instance);
  }
  // An unknown code has to pass here so that RunFigureCommand can answer it with kErrNotSupported;
  // returning false would turn it into a silent success.
  return true;
}

bool IsFigureCommandChecked(RuntimeHeader* rt, int32_t instance, int32_t code, bool* mixedOut) {
  bool mixed = false;
  bool checked = false;
  InstanceRecord* r = FindInstance(rt, instance);
  uint32_t common = 0, offered = 0, mixedBits = 0;
  int32_t rows = 0, cols = 0;
  if (r == nullptr) {
    // Nothing is checked for a missing instance.
  } else if (IsActionCommand(code)) {
    // The pointer mode follows from the distance to the first action command: kCommandDrag is 5,
    // and 5 - 2 + 1 = 4 is kActionDrag.
    checked = rt->actionMode == ActionOfCommand(code);
  } else if (code == kCommandScaleLock) {
    uint8_t m = 0;
    checked = GetScaleLockState(rt, instance, &m) != 0;
    mixed = m != 0;
  } else if (IsScaleCommand(code)) {
    GetScaleOptionState(rt, instance, &common, &offered, &mixedBits);
    // `common` holds the flags that all targets share, so a flag set in only some of them is
    // unchecked and reported as mixed.
    checked = (common & kScaleBits[code - kCommandLogX]) != 0;
    mixed = (mixedBits & kScaleBits[code - kCommandLogX]) != 0;
  } else if (Is3DCommand(code)) {
    // Unlike the scale and figure options, a 3-D option counts as checked when it is on in at
    // least one target, because Get3DOptionState combines with OR.
    ThreeDOption(rt, instance, code, &checked, &mixed);
  } else if (IsFigureOptionCommand(code)) {
    GetFigureOptionState(rt, instance, &common, &offered, &mixedBits);
    checked = (common & kFigureBits[code - kCommandFrame]) != 0;
    mixed = (mixedBits & kFigureBits[code - kCommandFrame]) != 0;
  } else if (code == kCommandIdleProcessing) {
    checked = IsIdleProcessingOn(rt, instance);
  } else if (code == kCommandSandbox) {
    checked = IsInstanceSandboxed(rt, instance) != 0;
  } else if (LayoutOfCode(code, &rows, &cols)) {
    // A grid is checked only while free layout is off, so after a switch to free layout no grid
    // entry is checked even if the stored rows and columns still match.
    checked = r->freeLayout == 0 && r->gridRows == rows && r->gridCols == cols;
  } else if (code == kCommandLayoutFree || code == kCommandLayoutFixed) {
    uint8_t isFixed = 0, isProportional = 0;
    GetFreeLayoutState(rt, instance, &isFixed, &isProportional);
    checked = (code == kCommandLayoutFree ? isProportional : isFixed) != 0;
  }
  if (mixedOut != nullptr) *mixedOut = mixed;
  return checked;
}

int RunFigureCommand(RuntimeHeader* rt, int32_t instance, int32_t code) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  // A disabled command ends here with success, before any flag is set. A caller that must know
  // whether something ran has to ask IsFigureCommandEnabled itself.
  if (!IsFigureCommandEnabled(rt, instance, code)) return 0;
  // Set before the command is chosen, so the menu is marked stale even when the code turns out to
  // be unsupported.
  r->flagWord |= kInstanceMenuStale;
  uint32_t common = 0, offered = 0, mixed = 0;
  int32_t rows = 0, cols = 0;
  if (code == kCommandReset) {
    r->flagWord |= kInstanceInitPending;
  } else if (IsActionCommand(code)) {
    rt->actionMode = ActionOfCommand(code);
  } else if (code == kCommandScaleLock) {
    ToggleScaleLock(rt, instance);
  } else if (IsScaleCommand(code)) {
    ToggleScaleOption(rt, instance, kScaleBits[code - kCommandLogX]);
  } else if (Is3DCommand(code)) {
    bool on = false, m = false;
    // The state is read first and its opposite is set in all targets. As one target with the
    // option on is enough to count as on, a mixed selection is switched off everywhere.
    ThreeDOption(rt, instance, code, &on, &m);
    void (*set)(RuntimeHeader*, int32_t, bool) =
        code == kCommandPerspective     ? &SetPerspectiveProjection
        : code == kCommandAutoTarget    ? &SetAutoCameraTarget
        : code == kCommandAutoViewPoint ? &SetAutoCameraPosition
                                        : &SetAutoCameraUp;
    set(rt, instance, !on);
  } else if (InRange(code, kCommandNoGrid, kCommandFullGrid)) {
    // Choosing the checked grid kind again falls back: basic and no grid
    // alternate, full falls back to basic.
    SwitchGridKind(rt, instance, kFigureBits[code - kCommandFrame],
                   code == kCommandBasicGrid ? kPlotNoGrid : kPlotBasicGrid);
  } else if (IsFigureOptionCommand(code)) {
    // The three grid kinds were taken by the branch above, so only independent on/off options get
    // here, though all of them share the kFigureBits table.
    GetFigureOptionState(rt, instance, &common, &offered, &mixed);
    uint32_t bit = kFigureBits[code - kCommandFrame];
    // The mask limits the write to this one option. The value is the bit when some target lacks it
    // and 0 when all have it, so a mixed selection is switched on everywhere, the reverse of the
    // 3-D options.
    SetFigureOptions(rt, instance, bit, ~common & bit);
  } else if (code == kCommandIdleProcessing) {
    SetIdleProcessing(rt, instance, !IsIdleProcessingOn(rt, instance));
  } else if (code == kCommandSandbox) {
    // This toggles in both directions. ZvguicmdBuiltin must therefore not route the sandbox
    // command through here, since code could then leave the sandbox.
    SetInstanceSandbox(rt, instance, IsInstanceSandboxed(rt, instance) == 0);
  } else if (LayoutOfCode(code, &rows, &cols)) {
    (void)PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonLayout);
    // The result of the undo push is dropped, so the grid changes even when no undo level could be
    // made.
    SetSubplotGrid(rt, instance, rows, cols);
  } else if (code == kCommandLayoutFree || code == kCommandLayoutFixed) {
    SetFreeLayout(rt, instance, code == kCommandLayoutFixed);
  } else {
    // Reached by codes that IsFigureCommandEnabled lets through without knowing them, such as 52,
    // or 37, which would be a layout with 0 columns.
    return kErrNotSupported;
  }
  return 0;
}

// The whole style is copied into the runtime, so the caller's structure need not outlive the call.
void SetRuntimeStyle(RuntimeHeader* rt, char letter, const PlotStyle* style) {
  if (letter == 'g') rt->secondStyle = *style;
  if (letter == 'x') rt->thirdStyle = *style;
}

// For another letter `out` keeps its old content, so a caller that cannot rule that out must fill
// it beforehand.
void GetRuntimeStyle(RuntimeHeader* rt, char letter, PlotStyle* out) {
  if (letter == 'g') *out = rt->secondStyle;
  if (letter == 'x') *out = rt->thirdStyle;
}

// The longest result is one style character, nine colour characters and the NUL, 11 bytes in all.
// For a letter other than 'g' and 'x' the buffer is left as it was, without even a NUL.
void FormatRuntimeStyle(RuntimeHeader* rt, char letter, char* text) {
  if (letter != 'g' && letter != 'x') return;
  const PlotStyle& s = letter == 'g' ? rt->secondStyle : rt->thirdStyle;
  int32_t n = 0;
  // The line style wins over the marker, and a blank stands in when both are 0, so the colour
  // always starts at index 1.
  text[n++] = s.lineStyle != 0 ? s.lineStyle : s.marker != 0 ? s.marker : ' ';
  // Red is the lowest byte of the colour word. A colour of 0x0000ff is pure red and gives 'r', or
  // 'R' for a thick style.
  AppendColourLetter(text, &n, static_cast<uint8_t>(s.color & 0xff),
                     static_cast<uint8_t>((s.color >> 8) & 0xff),
                     static_cast<uint8_t>((s.color >> 16) & 0xff), (s.flags & kStyleThick) != 0);
  text[n] = '\0';
}

// Writes no NUL; the caller ends the text after *length has been advanced.
void AppendColourLetter(char* buffer, int32_t* length, uint8_t r, uint8_t g, uint8_t b,
                        bool upper) {
  auto pure = [](uint8_t v) { return v == 0 || v == 255; };
  char* out = buffer + *length;
  int32_t n = 0;
  // This is -32 for upper case. It is added to the colour letter or the leading 'h' only, so the
  // hex digits stay lower case.
  const char shift = upper ? 'A' - 'a' : 0;
  // The short form needs all three channels at 0 or 255. For 255, 255, 0 the index is 4 + 2 = 6,
  // the letter 'y'; a single value in between forces the hex form.
  if (pure(r) && pure(g) && pure(b)) {
    // Index r g b as three bits: k b g c r m y w.
    constexpr char kLetters[] = "kbgcrmyw";
    int32_t i = (r != 0 ? 4 : 0) | (g != 0 ? 2 : 0) | (b != 0 ? 1 : 0);
    out[n++] = static_cast<char>(kLetters[i] + shift);
  } else {
    constexpr char kHex[] = "0123456789abcdef";
    out[n++] = static_cast<char>('h' + shift);
    out[n++] = '(';
    for (uint8_t v : {r, g, b}) {
      // The high four bits come first: 204 is 12 * 16 + 12 and becomes "cc".
      out[n++] = kHex[v >> 4];
      out[n++] = kHex[v & 15];
    }
    out[n++] = ')';
  }
  *length += n;
}

// Arguments are counted from the top of the stack, so the last one has index 0. With an id, a name
// and a query, the id is at 2, the name at 1 and the query at 0.
int ZvguicmdBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  const auto* call = reinterpret_cast<const LibraryCallContext*>(context);
  RuntimeHeader* rt = call->runtime;
  if (int rc = CheckArgTypes(ctx, nargin, nullptr); rc != 0) return rc;
  int32_t instance = call->instance;
  int32_t args = nargin;
  // An instance id may come first: the deepest argument when it is not text.
  bool hasId = !IsCharArg(ctx, args - 1);
  if (hasId) {
    if (int rc = GetIntScalarArg(ctx, args - 1, false, &instance); rc != 0) return rc;
    // Nothing is removed from the stack. Lowering the count makes args - 1 point at the name,
    // while nargin keeps the full number for DropValues.
    --args;
  }
  // args: the name, then optionally the query.
  if (args < 1) return kTooFewArgin;
  if (args > 2) return kTooManyArgin;
  char query = 0;
  if (args == 2) {
    // Only the first character decides, in either case, so "checked" and "C" both ask for the
    // checked state.
    if (IsCharArg(ctx, 0)) {
      int32_t count = 0, size = 0;
      bool isUnsigned = false;
      void* data = nullptr;
      if (int rc = GetIntBlock(ctx, 0, nullptr, nullptr, &count, &size, &isUnsigned, &data);
          rc == 0 && count > 0 && size == 2) {
        // The count test above keeps an empty text from being read, and the limit of 128 below
        // keeps the narrowing to char exact.
        uint16_t first = *static_cast<const uint16_t*>(data);
        if (first < 128) query = LowerAscii(static_cast<char>(first));
      }
    }
    // Empty, non-text and non-ASCII queries leave `query` at 0 and are refused here. Otherwise
    // they would later be taken as a request to run the command.
    if (query != 'e' && query != 'c') return kUnknownOpt;
  }
  // Longer names than the buffer holds are no command's.
  char name[32];
  int32_t length = 0;
  int32_t code = 0;
  if (!IsCharArg(ctx, args - 1)) return kUnknownOpt;
  int rc = GetStringArgToBuffer(ctx, args - 1, name, sizeof name, &length);
  if (rc == 0) code = GetFigureCommandCode(name, length);
  // A name too long for the buffer passes with code 0 and gets kUnknownOpt from the next line, the
  // same answer as any other unknown name.
  if (rc != 0 && rc != kObjTooLarge) return rc;
  if (code == 0) return kUnknownOpt;
  if (FindInstance(rt, instance) == nullptr) return kErrNonexistentInstance;
  bool first = false;
  bool second = false;
  if (code == kCommandSandbox) {
    // Code can put itself into the sandbox, never take itself out.
    bool sandboxed = IsInstanceSandboxed(rt, instance) != 0;
    if (query == 0) {
      // A second run finds the instance already sandboxed, changes nothing and returns false in
      // `first`.
      if (!sandboxed) SetInstanceSandbox(rt, instance, true);
      first = !sandboxed;
    } else {
      first = query == 'e' ? !sandboxed : sandboxed;
    }
  } else if (query == 0) {
    if (int run = RunFigureCommand(rt, instance, code); run != 0) return run;
    // Asked after the run, so the result tells whether the command is still enabled now, not
    // whether it had an effect.
    first = IsFigureCommandEnabled(rt, instance, code);
  } else if (query == 'c') {
    first = IsFigureCommandChecked(rt, instance, code, &second);
  } else {
    first = IsFigureCommandEnabled(rt, instance, code);
  }
  // The arguments go only after the last error return, and the count includes the id.
  DropValues(ctx, 0, nargin);
  if (nargout == 0) return 0;
  if (nargout < 0) {
    return query == 0 ? PushUndefinedValue(ctx) : PushLogicalScalar(ctx, first ? 1 : 0);
  }
  if (nargout >= 2) {
    // The second output is pushed first so that the first one ends on top of the stack.
    if (int p = PushLogicalScalar(ctx, second ? 1 : 0); p != 0) return p;
  }
  return PushLogicalScalar(ctx, first ? 1 : 0);
}

}  // namespace qel
