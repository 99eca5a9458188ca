// Subplot scale life cycle, limits, options and the transforms between data
// and pixels. The limits' growth over plotted data is in subplot_bounds.cpp.
#include "render/subplot_scale.h"

#include <cmath>
#include <cstring>

#include "engine/value/text_util.h"
#include "render/camera.h"
#include "render/graphics_output.h"

namespace qel {

namespace {

// The limit axis of each map.
constexpr int kAxisOfMap[3] = {kAxisX, kAxisY, kAxisAltY};

// Moves a map's offset so that the pixel centre c keeps its data value when
// the scale becomes `scale`.
void RescaleAbout(SubplotScale* s, int map, double c, double scale) {
  const double old = s->axisScale[map];
  s->axisOffset[map] = c - (c - s->axisOffset[map]) * (scale / old);
  s->axisScale[map] = scale;
}

// The pixel of a value on one map.
double MapValue(const SubplotScale* s, int map, double v) {
  const double u = IsLogMap(s, map) ? std::log(v) : v;
  return s->axisScale[map] * u + s->axisOffset[map];
}

// The value of a pixel on one map.
double UnmapPixel(const SubplotScale* s, int map, double p) {
  const double u = (p - s->axisOffset[map]) / s->axisScale[map];
  return IsLogMap(s, map) ? std::exp(u) : u;
}

// How narrow a range one autoscale lets an axis show. A linear range is
// at least relative x the data's magnitude and at least absolute; a
// logarithmic axis whose minimum is not positive, with no smallest positive
// value known, starts at its maximum times logRatio.
struct RangeRule {
  double relative;
  double absolute;
  double logRatio;
};
// With margin: relative, so that nano-unit data fill the frame, and no
// narrower than the tick labels tell apart; the floor is near the smallest
// range whose pixel scale a double still holds (a frame of some thousand
// pixels over 1e-300).
constexpr RangeRule kDataRangeRule = {kLeastRelativeRange, 1e-300, 1e-6};
// Without margin (limits the user or the program fixed): 1e-24.
constexpr RangeRule kFixedRangeRule = {0, 1e-24, 1e-24};

// The start of a logarithmic axis whose minimum is not positive: the decade
// of the smallest positive value plotted on x or y (a decade below the
// maximum when no smaller positive value was plotted), else the maximum
// times the rule's ratio.
double PositiveAxisStart(const SubplotScale* s, int map, double hi, double logRatio) {
  const int8_t decade = map == kMapAltY ? kNoPositiveDecade : s->positiveDecade[map];
  if (decade == kNoPositiveDecade) return hi * logRatio;
  const double start = std::pow(10.0, decade);
  return start < hi ? start : hi / 10;
}

// Equal limits v (a flat line, one point) show v - 1 .. v + 1, widened to
// the least range of v's magnitude (kLeastRelativeRange: a unit is lost
// among the digits of 1e300), while those labels read v: zero and values
// of 1 or more. Nearer
// zero the labels of that range read 0 (a line at 1e-12 lay on the "0" of
// -1 .. 1): there the range is v -+ a tenth of |v|.
double FlatHalfRange(double v) {
  const double magnitude = std::fabs(v);
  if (v == 0) return 1;
  return magnitude >= 1 ? std::fmax(1, magnitude * (kLeastRelativeRange / 2)) : magnitude / 10;
}

// One map of the autoscale. p0 is the pixel edge of the minimum, p1 of the
// maximum.
void AutoscaleMap(SubplotScale* s, int map, double p0, double p1, const RangeRule& rule,
                  double m) {
  const int axis = kAxisOfMap[map];
  double lo = s->limitMin[axis];
  double hi = s->limitMax[axis];
  const double span = (p1 - p0) * (1 - m);
  const double base = m / 2 * p1 + (1 - m / 2) * p0;
  if (IsLogMap(s, map)) {
    // A log axis whose maximum is not positive (no positive data) has no
    // defined range: it shows one decade, 1 to 10.
    if (!(hi > 0) || !std::isfinite(hi)) {
      lo = 1;
      hi = 10;
    }
    if (!(lo > 0)) lo = PositiveAxisStart(s, map, hi, rule.logRatio);
    if (!(hi > lo * 1.000001)) hi = lo * 1.000001;
    // The logarithms apart: the ratio of limits more than 308 decades
    // apart (1e-200 .. 1e200) overflows.
    const double scale = span / (std::log(hi) - std::log(lo));
    s->axisScale[map] = scale;
    s->axisOffset[map] = base - std::log(lo) * scale;
    return;
  }
  if (lo == hi && std::isfinite(lo)) {
    const double h = FlatHalfRange(lo);
    lo -= h;
    hi += h;
  }
  if (lo < hi && std::isfinite(lo) && std::isfinite(hi)) {
    const double least =
        std::fmax(rule.relative * std::fmax(std::fabs(lo), std::fabs(hi)), rule.absolute);
    if (hi - lo < least) {
      // Widened about the data, which then lie in the middle of the frame.
      const double middle = lo / 2 + hi / 2;
      lo = middle - least / 2;
      hi = middle + least / 2;
    }
    const double scale = span / (hi - lo);
    // Only a scale that overflowed is replaced: a finite one, however
    // large, still maps a narrow range onto the frame.
    if (!std::isfinite(scale)) {
      s->axisScale[map] = 1e6;
      s->axisOffset[map] = 0;
      return;
    }
    s->axisScale[map] = scale;
    s->axisOffset[map] = base - scale * lo;
    return;
  }
  // Empty (or NaN) limits show -1 .. 1.
  const double scale = span / 2;
  s->axisScale[map] = scale;
  s->axisOffset[map] = base + scale;
}

// A label longer than its field keeps the whole characters that fit.
void CopyLabel(char* field, const char* text, int32_t length) {
  std::memset(field, 0, kLabelBytes);
  if (text == nullptr) return;
  const int32_t n = length <= kLabelBytes ? (length > 0 ? length : 0)
                                          : CutAtUtf8Boundary(text, kLabelBytes);
  std::memcpy(field, text, static_cast<size_t>(n));
}

}  // namespace

bool IsLogMap(const SubplotScale* s, int map) { return (s->scaleFlags & kLogBitsOfMap[map]) != 0; }
int ActiveYMap(const SubplotScale* s) { return s->altScaleSelected ? kMapAltY : kMapY; }
bool HasOwnPixel(const SubplotScale* s, double x, double y) {
  if (s->is3D != 0) return true;
  if (IsLogMap(s, kMapX) && !(x > 0)) return false;
  return !IsLogMap(s, ActiveYMap(s)) || y > 0;
}
int TargetYAxis(const SubplotScale* s) { return s->altScaleTarget ? kAxisAltY : kAxisY; }

void InitSubplotScale(SubplotScale* s) {
  std::memset(s, 0, sizeof(SubplotScale));
  for (int a = 0; a < 4; ++a) {
    s->limitMin[a] = s->initialMin[a] = kEmptyLimitMin;
    s->limitMax[a] = s->initialMax[a] = kEmptyLimitMax;
  }
  const double unit[4] = {0, 1000, 0, 1000};
  std::memcpy(s->frame, unit, sizeof unit);
  std::memcpy(s->outerRect, unit, sizeof unit);
  s->layoutDirty = 1;
  s->charWidth = 12;
  s->charHeight = 20;
  s->axisScale[kMapX] = 1;
  s->axisScale[kMapY] = 1;
  for (double& f : s->scaleFactor) f = 1;
  s->tickMinSpacing = 10;
  s->tickLength = 4;
  s->shortTickLength = 2;
  s->plotFlags = kPlotDefaultFlags;
  s->positiveDecade[0] = s->positiveDecade[1] = kNoPositiveDecade;
  ResetSubplotCamera(s);
  UpdateSubplotProjection(s);
}

void ResetSubplotScale(SubplotScale* s, bool full) {
  const SubplotScale kept = *s;
  InitSubplotScale(s);
  std::memcpy(s->frame, kept.frame, sizeof s->frame);
  std::memcpy(s->outerRect, kept.outerRect, sizeof s->outerRect);
  std::memcpy(s->margins, kept.margins, sizeof s->margins);
  std::memcpy(s->marginGrowth, kept.marginGrowth, sizeof s->marginGrowth);
  s->charWidth = kept.charWidth;
  s->charHeight = kept.charHeight;
  s->textPixels = kept.textPixels;
  s->titlePixels = kept.titlePixels;
  s->layoutDirty = kept.layoutDirty;
  s->axisOffset[kMapAltY] = kept.axisOffset[kMapAltY];
  s->axisScale[kMapAltY] = kept.axisScale[kMapAltY];
  if (!full) {
    s->plotFlags = kept.plotFlags;
    s->optionWord = kept.optionWord;
    s->gridChosen = kept.gridChosen;
  }
  UpdateSubplotProjection(s);
}

void ResetSubplotAutoLimits(SubplotScale* s, bool clearAlt) {
  s->scaleFlags &= ~(kScaleTightX | kScaleTightY);
  for (int a = 0; a < 4; ++a) {
    if (s->axisMode[a] >= kAxisUser) continue;
    s->limitMin[a] = s->initialMin[a];
    s->limitMax[a] = s->initialMax[a];
    s->axisMode[a] = kAxisAuto;
    if (a == kAxisX || a == kAxisY) s->positiveDecade[a] = kNoPositiveDecade;
  }
  if (clearAlt) {
    s->altScaleTarget = 0;
    s->altScaleSelected = 0;
    s->hasAltScale = 0;
  }
}

void SetSubplotFrame(SubplotScale* s, double x0, double x1, double y0, double y1) {
  // The text of a subplot follows its height (IsShortSubplot): a new
  // height lays its text out again before the next drawing.
  if (std::fabs(y1 - y0) != std::fabs(s->outerRect[3] - s->outerRect[2])) s->layoutDirty = 1;
  s->charHeight = y1 < y0 ? -std::fabs(s->charHeight) : std::fabs(s->charHeight);
  double f[4] = {x0, x1, y0, y1};
  if (s->plotFlags & kPlotMargin) {
    const double right = s->hasAltScale ? s->margins[0] : s->margins[1];
    f[0] = x0 + s->margins[0] * s->charWidth;
    f[1] = x1 - right * s->charWidth;
    f[2] = y0 + s->margins[2] * s->charHeight;
    f[3] = y1 - s->margins[3] * s->charHeight;
  }
  const double* o = s->frame;
  double rx = (f[1] - f[0]) / (o[1] - o[0]);
  double ry = (f[3] - f[2]) / (o[3] - o[2]);
  if (s->scaleFlags & kScaleEqual) {
    const double r = (std::fabs(f[1] - f[0]) + std::fabs(f[3] - f[2])) /
                     (std::fabs(o[1] - o[0]) + std::fabs(o[3] - o[2]));
    rx = ((f[1] - f[0] < 0) != (o[1] - o[0] < 0)) ? -r : r;
    ry = ((f[3] - f[2] < 0) != (o[3] - o[2] < 0)) ? -r : r;
  }
  // A degenerate old frame gives no ratio: the maps are then left as they are.
  if (!std::isfinite(rx) || rx == 0) rx = 1;
  if (!std::isfinite(ry) || ry == 0) ry = 1;
  const double ratio[3] = {rx, ry, ry};
  const double oldCentre[3] = {(o[0] + o[1]) / 2, (o[2] + o[3]) / 2, (o[2] + o[3]) / 2};
  const double newCentre[3] = {(f[0] + f[1]) / 2, (f[2] + f[3]) / 2, (f[2] + f[3]) / 2};
  for (int map = 0; map < 3; ++map) {
    if (s->axisMode[kAxisOfMap[map]] > kAxisProgram) {
      s->axisOffset[map] = newCentre[map] - (oldCentre[map] - s->axisOffset[map]) * ratio[map];
    }
    s->axisScale[map] *= ratio[map];
  }
  std::memcpy(s->frame, f, sizeof f);
  s->outerRect[0] = x0;
  s->outerRect[1] = x1;
  s->outerRect[2] = y0;
  s->outerRect[3] = y1;
  AutoscaleSubplot(s, true, 0.04);
}

void SetSubplotMargins(SubplotScale* s, double left, double right, double top, double bottom) {
  s->margins[0] = left;
  s->margins[1] = right;
  s->margins[2] = top;
  s->margins[3] = bottom;
  std::memset(s->marginGrowth, 0, sizeof s->marginGrowth);
  SetSubplotFrame(s, s->outerRect[0], s->outerRect[1], s->outerRect[2], s->outerRect[3]);
  s->layoutDirty = 0;
}

void GetSubplotBaseMargins(const SubplotScale* s, double margins[4]) {
  for (int i = 0; i < 4; ++i) margins[i] = s->margins[i] - 0.5 * s->marginGrowth[i];
}

void SetSubplotMarginGrowth(SubplotScale* s, const uint8_t growth[4]) {
  if (std::memcmp(s->marginGrowth, growth, sizeof s->marginGrowth) == 0) return;
  double base[4];
  GetSubplotBaseMargins(s, base);
  for (int i = 0; i < 4; ++i) {
    s->margins[i] = base[i] + 0.5 * growth[i];
    s->marginGrowth[i] = growth[i];
  }
  SetSubplotFrame(s, s->outerRect[0], s->outerRect[1], s->outerRect[2], s->outerRect[3]);
}

void GetSubplotMarginSize(const SubplotScale* s, double* width, double* height) {
  if (width != nullptr) *width = 2 * (s->margins[0] + s->margins[1]) * s->charWidth;
  if (height != nullptr) *height = 2 * (s->margins[2] + s->margins[3]) * std::fabs(s->charHeight);
}

namespace {
void CopyRect(const double* r, double* x0, double* x1, double* y0, double* y1) {
  if (x0 != nullptr) *x0 = r[0];
  if (x1 != nullptr) *x1 = r[1];
  if (y0 != nullptr) *y0 = r[2];
  if (y1 != nullptr) *y1 = r[3];
}
}  // namespace

void GetSubplotOuterRect(const SubplotScale* s, double* x0, double* x1, double* y0, double* y1) {
  CopyRect(s->outerRect, x0, x1, y0, y1);
}
void GetSubplotFrame(const SubplotScale* s, double* x0, double* x1, double* y0, double* y1) {
  CopyRect(s->frame, x0, x1, y0, y1);
}
bool IsFrameYAscending(const SubplotScale* s) { return s->frame[2] <= s->frame[3]; }

void SetSubplotCharSize(SubplotScale* s, double width, double height) {
  s->charWidth = width;
  s->charHeight = s->frame[2] > s->frame[3] ? -std::fabs(height) : std::fabs(height);
}
void MarkSubplotLayoutDirty(SubplotScale* s) { s->layoutDirty = 1; }
bool IsSubplotLayoutClean(const SubplotScale* s) { return s->layoutDirty == 0; }

namespace {
void SetLimitsOfAxes(SubplotScale* s, const int* axes, const double* lo, const double* hi,
                     int count) {
  bool given[3] = {false, false, false};
  for (int k = 0; k < count; ++k) {
    if (lo[k] < hi[k]) {
      s->limitMin[axes[k]] = lo[k];
      s->limitMax[axes[k]] = hi[k];
      s->axisMode[axes[k]] = kAxisProgram;
      given[k] = true;
    }
  }
  AutoscaleSubplot(s, false, 0);
  for (int k = 0; k < count; ++k) {
    if (given[k]) s->axisMode[axes[k]] = kAxisUser;
  }
}
}  // namespace

void SetSubplotLimits(SubplotScale* s, double xmin, double xmax, double ymin, double ymax) {
  const int axes[2] = {kAxisX, TargetYAxis(s)};
  const double lo[2] = {xmin, ymin};
  const double hi[2] = {xmax, ymax};
  SetLimitsOfAxes(s, axes, lo, hi, 2);
}

void SetSubplotLimits3D(SubplotScale* s, double xmin, double xmax, double ymin, double ymax,
                        double zmin, double zmax) {
  const int axes[3] = {kAxisX, kAxisY, kAxisZ};
  const double lo[3] = {xmin, ymin, zmin};
  const double hi[3] = {xmax, ymax, zmax};
  SetLimitsOfAxes(s, axes, lo, hi, 3);
}

void SetSubplotInitialLimits(SubplotScale* s, double xmin, double xmax, double ymin, double ymax) {
  const int ty = TargetYAxis(s);
  s->initialMin[kAxisX] = xmin;
  s->initialMax[kAxisX] = xmax;
  s->initialMin[ty] = ymin;
  s->initialMax[ty] = ymax;
  s->minRange[0] = 0.05 * (xmax - xmin);
  s->maxRange[0] = 20 * (xmax - xmin);
  s->minRange[1] = 0.05 * (ymax - ymin);
  s->maxRange[1] = 20 * (ymax - ymin);
}

void ClampSubplotXLimits(SubplotScale* s, double lo, double hi) {
  if (s->limitMin[kAxisX] < lo) s->limitMin[kAxisX] = lo;
  if (s->limitMax[kAxisX] > hi) s->limitMax[kAxisX] = hi;
}

void ClampSubplotYLimits(SubplotScale* s, double lo, double hi) {
  const int ty = TargetYAxis(s);
  if (s->limitMin[ty] < lo) s->limitMin[ty] = lo;
  if (s->limitMax[ty] > hi) s->limitMax[ty] = hi;
}

void GetSubplotLimits(const SubplotScale* s, double* xmin, double* xmax, double* ymin,
                      double* ymax, double* zmin, double* zmax) {
  double* out[6] = {xmin, xmax, ymin, ymax, zmin, zmax};
  for (int a = 0; a < 3; ++a) {
    if (out[2 * a] != nullptr) *out[2 * a] = s->limitMin[a];
    if (out[2 * a + 1] != nullptr) *out[2 * a + 1] = s->limitMax[a];
  }
}

void Get3DBoxLimits(const SubplotScale* s, int axis, double* lo, double* hi) {
  *lo = s->limitMin[axis];
  *hi = s->limitMax[axis];
  if (s->axisMode[axis] == kAxisAuto && *lo == *hi && std::isfinite(*lo)) {
    *lo -= 1;
    *hi += 1;
  }
}

void GetSubplotVisibleLimits(const SubplotScale* s, double* xmin, double* xmax, double* ymin,
                             double* ymax) {
  if (xmin != nullptr && xmax != nullptr) {
    *xmin = *xmax = 0;
    if (s->axisMode[kAxisX] == kAxisUser) PixelToDataX(s, xmin, xmax);
  }
  if (ymin != nullptr && ymax != nullptr) {
    *ymin = *ymax = 0;
    if (s->axisMode[TargetYAxis(s)] == kAxisUser) PixelToDataY(s, ymin, ymax);
  }
}

void SetSubplotScaleKind(SubplotScale* s, int32_t value, uint32_t flags) {
  s->scaleKind = value;
  constexpr uint32_t kKept = kScaleLogX | kScaleLogY | kScaleDbY;
  // Whether an image spans the limits is no part of a kind: a kind set
  // after the image leaves it filling the frame, as one set before it does.
  constexpr uint32_t kImageBits = kScaleTightX | kScaleTightY;
  flags = (flags & ~kImageBits) | (s->scaleFlags & kImageBits);
  if (s->scaleChosen == 0) {
    s->scaleFlags = flags;
    AutoscaleSubplot(s, true, 0.04);
    s->scaleChosen = 1;
  } else {
    s->scaleFlags = (s->scaleFlags & kKept) | (flags & ~kKept);
  }
}

void SetSubplotScaleValue(SubplotScale* s, int32_t value) { s->scaleKind = value; }
int32_t GetSubplotScaleValue(const SubplotScale* s) { return s->scaleKind; }
void SetSubplotScaleChosen(SubplotScale* s, bool value) { s->scaleChosen = value ? 1 : 0; }
void SetSubplotScaleFlags(SubplotScale* s, uint32_t value, uint32_t mask) {
  const uint32_t before = s->scaleFlags;
  s->scaleFlags = (before & ~mask) | (value & mask);
  // An axis the user fixed keeps its limits, so its map must follow a new
  // scale kind; automatic axes get theirs at the next autoscale.
  if (s->scaleFlags != before) RemapUserFixedAxes(s);
}
void GetSubplotScaleFlags(const SubplotScale* s, uint32_t* out) { *out = s->scaleFlags; }

void SetSubplotGridKind(SubplotScale* s, uint32_t optionWord, uint32_t flags) {
  s->optionWord = optionWord;
  if (s->gridChosen == 0) {
    s->plotFlags = (s->plotFlags & ~kPlotGridKindMask) | (flags & kPlotGridKindMask);
    s->gridChosen = 1;
  }
}
void MarkSubplotGridChosen(SubplotScale* s) { s->gridChosen = 1; }
void SetSubplotOptionWord(SubplotScale* s, uint32_t value) { s->optionWord = value; }

uint32_t ComposeSubplotOptionFlags(const SubplotScale* s) {
  uint32_t flags = 0;
  if (s->scaled) flags = s->is3D ? 0x8444u : 0x8044u;
  flags |= s->optionWord & 0xe7000u;
  if (s->title[0] != '\0' && (s->plotFlags & kPlotMargin)) flags |= kPlotLabel;
  return flags | kPlotMargin;
}

void SetSubplotFlags(SubplotScale* s, uint32_t value, uint32_t mask) {
  const uint32_t old = s->plotFlags;
  s->plotFlags = (old & ~mask) | (value & mask);
  if ((old ^ s->plotFlags) & (kPlotFrame | kPlotMargin)) {
    SetSubplotFrame(s, s->outerRect[0], s->outerRect[1], s->outerRect[2], s->outerRect[3]);
  }
}

uint32_t GetSubplotEffectiveFlags(const SubplotScale* s) {
  uint32_t flags = s->plotFlags;
  if (s->scaled == 0) flags &= ~kPlotFrame;
  if (s->title[0] == '\0') flags &= ~kPlotLabel;
  return flags;
}

void SetSubplotAspect(SubplotScale* s, const double* aspect) {
  if (aspect == nullptr) {
    s->autoAspect = 1;
  } else {
    s->autoAspect = 0;
    for (int k = 0; k < 3; ++k) s->aspect[k] = aspect[k];
  }
  UpdateSubplotProjection(s);
}

bool GetSubplotAspect(const SubplotScale* s, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = s->aspect[k];
  return s->autoAspect == 0;
}

void SetSubplotLabels(SubplotScale* s, const char* x, int32_t xLength, const char* y,
                      int32_t yLength, const char* z, int32_t zLength) {
  if (x != nullptr) CopyLabel(s->xLabel, x, xLength);
  if (y != nullptr) CopyLabel(s->yLabel, y, yLength);
  if (z != nullptr) CopyLabel(s->zLabel, z, zLength);
}

void SetSubplotTitle(SubplotScale* s, const char* text, int32_t length) {
  std::memset(s->title, 0, kTitleBytes);
  if (text == nullptr) return;
  int32_t n = 0;
  while (n <= kTitleBytes && (length >= 0 ? n < length : text[n] != '\0')) ++n;
  if (n <= kTitleBytes) {
    std::memcpy(s->title, text, static_cast<size_t>(n));
    return;
  }
  // Too long: the whole characters that fit beside an ellipsis, which says
  // that the title was cut wherever it is shown.
  constexpr int32_t kEllipsisBytes = sizeof kEllipsis - 1;
  const int32_t keep = CutAtUtf8Boundary(text, kTitleBytes - kEllipsisBytes);
  std::memcpy(s->title, text, static_cast<size_t>(keep));
  std::memcpy(s->title + keep, kEllipsis, kEllipsisBytes);
}

void SetSubplotScaleFactors(SubplotScale* s, double x, double y, double z) {
  s->scaleFactor[0] = x;
  s->scaleFactor[1] = y;
  s->scaleFactor[2] = z;
}
void GetSubplotScaleFactors(const SubplotScale* s, double* x, double* y, double* z) {
  if (x != nullptr) *x = s->scaleFactor[0];
  if (y != nullptr) *y = s->scaleFactor[1];
  if (z != nullptr) *z = s->scaleFactor[2];
}
void SetSubplotTickLengths(SubplotScale* s, double longLength, double shortLength) {
  s->tickLength = longLength;
  s->shortTickLength = shortLength;
}
void SetSubplotAltScaleActive(SubplotScale* s, bool on) { s->altScaleTarget = on ? 1 : 0; }
void SelectSubplotYAxis(SubplotScale* s, bool alternate) { s->altScaleSelected = alternate ? 1 : 0; }
void SetSubplotAltScale(SubplotScale* s, bool on) {
  if ((s->hasAltScale != 0) == on) return;
  s->hasAltScale = on ? 1 : 0;
  s->layoutDirty = 1;
}
void SetSubplot3D(SubplotScale* s, bool on) { s->is3D = on ? 1 : 0; }
bool IsSubplot3D(const SubplotScale* s) { return s->is3D != 0; }

namespace {
void AutoscaleSubplotMaps(SubplotScale* s, bool useMargin, double margin, double pixels);
}  // namespace

void AutoscaleSubplot(SubplotScale* s, bool useMargin, double margin) {
  AutoscaleSubplotMaps(s, useMargin, margin, 0);
}

void AutoscaleSubplotClearOfFrame(SubplotScale* s, double pixels) {
  AutoscaleSubplotMaps(s, true, 0.04, pixels);
}

namespace {
// The body of both: `pixels` (0: none) the least room each side of an
// automatic axis's data.
void AutoscaleSubplotMaps(SubplotScale* s, bool useMargin, double margin, double pixels) {
  const RangeRule& rule = useMargin ? kDataRangeRule : kFixedRangeRule;
  if (s->limitMax[kAxisX] < s->limitMin[kAxisX]) {
    s->axisOffset[kMapX] = s->axisOffset[kMapY] = 0;
    s->axisScale[kMapX] = s->axisScale[kMapY] = 1e-9;
    s->axisOffset[kMapAltY] = s->axisScale[kMapAltY] = 0;
    return;
  }
  if (s->is3D && s->axisMode[kAxisZ] < kAxisUser) {
    UpdateSubplotProjection(s);
    s->scaled = 1;
    return;
  }
  const double* f = s->frame;
  // y maps run from the bottom edge to the top, so the maximum lands at the top.
  const double p0[3] = {f[0], f[3], f[3]};
  const double p1[3] = {f[1], f[2], f[2]};
  // An axis an image spans goes without a margin (the image fills it).
  const uint32_t tight[3] = {kScaleTightX, kScaleTightY, 0};
  for (int map = 0; map < 3; ++map) {
    // With room asked for, only the maps of limits that follow the data
    // are made again.
    const int32_t mode = s->axisMode[kAxisOfMap[map]];
    if (mode < kAxisUser && (pixels <= 0 || mode < kAxisProgram)) {
      double m = margin;
      const double extent = std::fabs(p1[map] - p0[map]);
      if (pixels > 0 && extent > 0) m = std::fmin(std::fmax(m, 2 * pixels / extent), kMostClearMargin);
      AutoscaleMap(s, map, p0[map], p1[map], rule, (s->scaleFlags & tight[map]) ? 0 : m);
    }
  }
  for (double& scale : s->axisScale) {
    if (scale == 0) scale = 1e-30;
  }
  s->scaled = 1;
  const bool free = s->axisMode[kAxisX] < kAxisUser && s->axisMode[kAxisY] < kAxisUser;
  const double cx = (f[0] + f[1]) / 2;
  const double cy = (f[2] + f[3]) / 2;
  if ((s->scaleFlags & kScaleEqual) && free) {
    const double sx = s->axisScale[kMapX];
    const double sy = s->axisScale[kMapY];
    if (std::fabs(sx) <= std::fabs(sy)) {
      RescaleAbout(s, kMapY, cy, sy > 0 ? std::fabs(sx) : -std::fabs(sx));
    } else {
      RescaleAbout(s, kMapX, cx, sx > 0 ? std::fabs(sy) : -std::fabs(sy));
    }
  }
  if ((s->scaleFlags & kScalePixel) && free) {
    RescaleAbout(s, kMapX, cx, s->axisScale[kMapX] <= 0 ? -1 : 1);
    RescaleAbout(s, kMapY, cy, s->axisScale[kMapY] <= 0 ? -1 : 1);
  }
}

}  // namespace

void RemapUserFixedAxes(SubplotScale* s) {
  if (s->is3D || !s->scaled || s->limitMax[kAxisX] < s->limitMin[kAxisX]) return;
  const double* f = s->frame;
  const double p0[3] = {f[0], f[3], f[3]};
  const double p1[3] = {f[1], f[2], f[2]};
  for (int map = 0; map < 3; ++map) {
    if (s->axisMode[kAxisOfMap[map]] >= kAxisUser) {
      AutoscaleMap(s, map, p0[map], p1[map], kFixedRangeRule, 0);
    }
  }
}

void DataToPixel(const SubplotScale* s, const double* x, const double* y, const double* z,
                 int32_t n, double* outX, double* outY, double* depth) {
  if (s->is3D == 0) {
    const int maps[2] = {kMapX, ActiveYMap(s)};
    const double* in[2] = {x, y};
    double* out[2] = {outX, outY};
    for (int k = 0; k < 2; ++k) {
      if (in[k] == nullptr || out[k] == nullptr) continue;
      const double scale = s->axisScale[maps[k]];
      const double offset = s->axisOffset[maps[k]];
      if (!IsLogMap(s, maps[k])) {
        for (int32_t i = 0; i < n; ++i) out[k][i] = scale * in[k][i] + offset;
        continue;
      }
      // A value that is not positive repeats the previous pixel, so a curve
      // runs on horizontally instead of breaking.
      for (int32_t i = 0; i < n; ++i) {
        const double v = in[k][i];
        if (v > 0 || i == 0) out[k][i] = std::log(v) * scale + offset;
        else out[k][i] = out[k][i - 1];
      }
    }
    if (depth != nullptr) {
      for (int32_t i = 0; i < n; ++i) depth[i] = 0;
    }
    return;
  }
  if (x == nullptr || y == nullptr) return;
  const double* ia = s->inverseAspect;
  const bool perspective = s->orthographic == 0;
  const double xs = s->axisScale[kMapX];
  const double ys = s->axisScale[kMapY];
  const double xo = s->axisOffset[kMapX];
  const double yo = s->axisOffset[kMapY];
  for (int32_t i = 0; i < n; ++i) {
    const double p0 = x[i] * ia[0];
    const double p1 = y[i] * ia[1];
    const double p2 = z != nullptr ? z[i] * ia[2] : 0;
    const double r = s->projRight[0] * p0 + s->projRight[1] * p1 +
                     (z != nullptr ? s->projRight[2] * p2 : 0) + s->projRight[3];
    const double u = s->projUp[0] * p0 + s->projUp[1] * p1 +
                     (z != nullptr ? s->projUp[2] * p2 : 0) + s->projUp[3];
    const double d = s->projForward[0] * p0 + s->projForward[1] * p1 +
                     (z != nullptr ? s->projForward[2] * p2 : 0) + s->projForward[3];
    if (perspective && d >= 0) {
      if (outX != nullptr) outX[i] = NAN;
      if (outY != nullptr) outY[i] = NAN;
      if (z != nullptr && depth != nullptr) depth[i] = NAN;
      continue;
    }
    const double w = perspective ? d : s->projForward[3];
    if (outX != nullptr) outX[i] = xo - r * xs / w;
    if (outY != nullptr) outY[i] = yo - u * ys / w;
    if (z != nullptr && depth != nullptr) depth[i] = d;
  }
}

void DataDeltaToPixel(const SubplotScale* s, const double* x, const double* y, int32_t n,
                      double* outX, double* outY) {
  if (s->is3D != 0) return;
  const int maps[2] = {kMapX, ActiveYMap(s)};
  const double* in[2] = {x, y};
  double* out[2] = {outX, outY};
  for (int k = 0; k < 2; ++k) {
    if (in[k] == nullptr || out[k] == nullptr) continue;
    const double scale = s->axisScale[maps[k]];
    const bool log = IsLogMap(s, maps[k]);
    for (int32_t i = 0; i < n; ++i) out[k][i] = (log ? std::log(in[k][i]) : in[k][i]) * scale;
  }
}

void LineToPixel(const SubplotScale* s, double a, double b, double c, double* pa, double* pb,
                 double* pc) {
  const int ym = ActiveYMap(s);
  if (a == 0) {
    *pa = 0;
    *pb = 1;
    *pc = MapValue(s, ym, c / b);
    return;
  }
  if (b == 0) {
    *pa = 1;
    *pb = 0;
    *pc = MapValue(s, kMapX, c / a);
    return;
  }
  *pa = a / s->axisScale[kMapX];
  *pb = b / s->axisScale[ym];
  *pc = c + *pa * s->axisOffset[kMapX] + *pb * s->axisOffset[ym];
}

void PixelToData(const SubplotScale* s, double px, double py, double* x, double* y) {
  if (x != nullptr) *x = UnmapPixel(s, kMapX, px);
  if (y != nullptr) *y = UnmapPixel(s, ActiveYMap(s), py);
}

void PixelDeltaToData(const SubplotScale* s, double dx, double dy, double* x, double* y) {
  const int maps[2] = {kMapX, ActiveYMap(s)};
  const double d[2] = {dx, dy};
  double* out[2] = {x, y};
  for (int k = 0; k < 2; ++k) {
    if (out[k] == nullptr) continue;
    const double u = d[k] / s->axisScale[maps[k]];
    *out[k] = IsLogMap(s, maps[k]) ? std::exp(u) : u;
  }
}

void PixelToDataX(const SubplotScale* s, double* xmin, double* xmax) {
  *xmin = s->limitMin[kAxisX];
  *xmax = s->limitMax[kAxisX];
  if (std::fabs(s->axisScale[kMapX]) > 1e9) return;
  const double lo = UnmapPixel(s, kMapX, s->frame[0]);
  const double hi = UnmapPixel(s, kMapX, s->frame[1]);
  if (!std::isnan(lo)) *xmin = lo;
  if (!std::isnan(hi)) *xmax = hi;
}

void PixelToDataY(const SubplotScale* s, double* ymin, double* ymax) {
  const int map = s->altScaleTarget ? kMapAltY : kMapY;
  const int axis = kAxisOfMap[map];
  *ymin = s->limitMin[axis];
  *ymax = s->limitMax[axis];
  if (std::fabs(s->axisScale[map]) > 1e9) return;
  const double lo = UnmapPixel(s, map, s->frame[3]);
  const double hi = UnmapPixel(s, map, s->frame[2]);
  if (!std::isnan(lo)) *ymin = lo;
  if (!std::isnan(hi)) *ymax = hi;
}

}  // namespace qel
