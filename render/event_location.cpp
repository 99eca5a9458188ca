// The drag step over a subplot section: where the pointer puts the element
// a press hit (sliders, buttons, popup menus, 3-D sensors, root-locus
// gains), written into the event context and, for the controls, into the
// list.
#include <cmath>

#include "render/checked_int.h"
#include "render/control_panel.h"
#include "render/display_list.h"
#include "render/figure_data_pool.h"
#include "render/hit_finding.h"
#include "render/panel_columns.h"

namespace qel {

namespace {

constexpr int32_t Code(ElementCode c) { return static_cast<int32_t>(c); }

// Complex polynomial value at s, coefficients from the highest power.
void Polynomial(const double* c, int32_t degree, double re, double im, double* outRe,
                double* outIm) {
  double a = 0, b = 0;
  for (int32_t i = 0; i <= degree; ++i) {
    const double na = a * re - b * im + c[i];
    b = a * im + b * re;
    a = na;
  }
  *outRe = a;
  *outIm = b;
}

// Re(den(s) / num(s)).
double GainAt(const double* num, int32_t nd, const double* den, int32_t dd, double re, double im) {
  double nr, ni, dr, di;
  Polynomial(num, nd, re, im, &nr, &ni);
  Polynomial(den, dd, re, im, &dr, &di);
  const double m = nr * nr + ni * ni;
  return (dr * nr + di * ni) / m;
}

// The pointer's viewing ray in data coordinates: origin and direction away
// from the eye.
void ViewingRay(const SubplotScale& s, double px, double py, double origin[3], double dir[3]) {
  const double* R = s.projRight;
  const double* U = s.projUp;
  const double* F = s.projForward;
  const double xs = s.axisScale[kMapX], ys = s.axisScale[kMapY];
  const double r1 = (px - s.axisOffset[kMapX]) / xs;
  const double u1 = (py - s.axisOffset[kMapY]) / ys;
  double o[3], d[3];
  if (s.orthographic) {
    // Camera r = (px - xo) / xs at w = -1; the ray runs along -forward.
    for (int k = 0; k < 3; ++k) {
      o[k] = R[k] * (r1 - R[3]) + U[k] * (u1 - U[3]) + F[k] * (-F[3]);
      d[k] = -F[k];
    }
  } else {
    for (int k = 0; k < 3; ++k) {
      o[k] = -(R[k] * R[3] + U[k] * U[3] + F[k] * F[3]);  // the eye
      d[k] = R[k] * r1 + U[k] * u1 - F[k];
    }
  }
  for (int k = 0; k < 3; ++k) {
    origin[k] = o[k] * s.aspect[k];
    dir[k] = d[k] * s.aspect[k];
  }
}

double Det3(const double a[3], const double b[3], const double c[3]) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) +
         c[0] * (a[1] * b[2] - a[2] * b[1]);
}

void DragSensor(const double* p, const SubplotScale& s, uint8_t modifier, HitEventContext* c) {
  const int32_t kind = TruncateToInt32(p[kSensorKindAt]);
  const int32_t enabled = TruncateToInt32(p[kSensorRolesAt]);
  if (!(enabled & (modifier ? 2 : 1))) return;
  double o[3], d[3];
  ViewingRay(s, c->pixelX, c->pixelY, o, d);
  const double start[3] = {c->x0, c->y0, c->z0};
  double point[3];
  if (kind == 'p') {
    const double* u = p + kSensorGeometryAt;
    const double* v = u + 3;
    // o + l d = start + s u + t v: columns d, -u, -v.
    const double nu[3] = {-u[0], -u[1], -u[2]}, nv[3] = {-v[0], -v[1], -v[2]};
    const double rhs[3] = {start[0] - o[0], start[1] - o[1], start[2] - o[2]};
    const double det = Det3(d, nu, nv);
    if (det == 0 || !std::isfinite(det)) return;
    const double sp = Det3(d, rhs, nv) / det;
    const double tp = Det3(d, nu, rhs) / det;
    c->q = sp;
    c->q2 = tp;
    for (int k = 0; k < 3; ++k) point[k] = start[k] + sp * u[k] + tp * v[k];
  } else if (kind == 's') {
    const double* centre = p + kSensorGeometryAt;
    double r2 = 0, dd = 0, od = 0, oo = 0;
    for (int k = 0; k < 3; ++k) {
      r2 += (start[k] - centre[k]) * (start[k] - centre[k]);
      const double w = o[k] - centre[k];
      dd += d[k] * d[k];
      od += w * d[k];
      oo += w * w;
    }
    if (!(dd > 0)) return;
    const double disc = od * od - dd * (oo - r2);
    const double l = disc >= 0 ? (-od - std::sqrt(disc)) / dd : -od / dd;
    double rel[3];
    for (int k = 0; k < 3; ++k) rel[k] = o[k] + l * d[k] - centre[k];
    c->q = std::atan2(rel[1], rel[0]);
    c->q2 = std::atan2(rel[2], std::hypot(rel[0], rel[1]));
    const double r = std::sqrt(r2);
    point[0] = centre[0] + r * std::cos(c->q2) * std::cos(c->q);
    point[1] = centre[1] + r * std::cos(c->q2) * std::sin(c->q);
    point[2] = centre[2] + r * std::sin(c->q2);
  } else {
    return;
  }
  c->x1 = point[0];
  c->y1 = point[1];
  c->z1 = point[2];
  c->validMask |= kHitX1 | kHitY1 | kHitZ1 | kHitQ | kHitQ2;
}

}  // namespace

namespace {

// A slider's value under the pointer along its track, within its range.
void DragSlider(const double* el, const ElementHeader& e, bool vertical, double px, double py,
                HitEventContext* ctx) {
  if (e.index != ctx->nb || e.n < 8) return;
  const double a = vertical ? py : px;
  const double t0 = el[kSliderTrackAt], t1 = el[kSliderTrackAt + 1];
  const double mn = el[kSliderMinAt], mx = el[kSliderMaxAt];
  if (t0 == t1) return;
  double v;
  if (!SliderValueAt(e.code == Code(ElementCode::LogSlider), mn, mx, t0, t1, a, &v)) return;
  v = std::fmin(std::fmax(v, std::fmin(mn, mx)), std::fmax(mn, mx));
  ctx->x1 = v;
  ctx->validMask |= kHitX1;
}

// The panel's settings a control's column is found with.
struct PanelColumns {
  const double* stops;
  int32_t stopCount;
  int32_t panelColumns;
};

// Buttons: a push button stays pressed while the pointer is on it (its
// state written into the list, which ends the walk: true); a check box
// toggles the bit of the button under the pointer, a radio button takes its
// number.
bool DragButtons(double* el, const ElementHeader& e, const SubplotScale& scale,
                 const PanelColumns& panel, bool vertical, double px, double py,
                 HitEventContext* ctx) {
  if (e.index != ctx->nb || e.n < 4 || vertical) return false;
  const double* layout = el + kButtonLayoutAt;  // columns, low, high
  const int32_t columns = TruncateToInt32(layout[0]);
  const bool onRow =
      py >= std::fmin(layout[1], layout[2]) && py <= std::fmax(layout[1], layout[2]);
  const int32_t column = onRow ? PointerColumn(scale, panel.stops, panel.stopCount,
                                               panel.panelColumns, columns, px)
                               : -1;
  const bool onButton = column >= 1 && column <= columns - 1;
  if (e.code == Code(ElementCode::PushButtons)) {
    const double value = onButton && column == ctx->ix ? ctx->ix : 0;
    ctx->x = value;
    if (value != 0) ctx->validMask |= kHitIx;
    else ctx->validMask &= ~kHitIx;
    el[kButtonStateAt] = value;
    ctx->validMask |= kHitListChanged;
    return true;
  }
  const int32_t state = TruncateToInt32(ctx->x0);
  double value = ctx->x0;
  if (onButton) {
    value = e.code == Code(ElementCode::CheckBoxes)
                ? (column <= 32 ? static_cast<double>(static_cast<uint32_t>(state) ^
                                                      (1u << (column - 1)))
                                : ctx->x0)
                : column;
  }
  ctx->x1 = value;
  ctx->validMask |= kHitX1;
  return false;
}

// An open popup menu: the item under the pointer, counted from the
// selected one where the list opens, written into the list.
void DragPopup(double* el, const ElementHeader& e, const SubplotScale& scale, double py,
               HitEventContext* ctx) {
  if (e.n < 10) return;
  const int32_t count = TruncateToInt32(el[kPopupCountAt]);
  const int32_t selected = TruncateToInt32(el[kPopupSelectedAt]);
  const double* field = el + kPopupFieldAt;  // start, end, low, high
  const double h = std::fabs(field[3] - field[2]);
  if (!(h > 0) || count < 1) return;
  const bool down = scale.frame[3] >= scale.frame[2];
  const double top = down ? std::fmin(field[2], field[3]) : std::fmax(field[2], field[3]);
  const double above = (static_cast<double>(selected) - 1) * h;
  const double listStart = down ? top - above : top + above;
  const double distance = down ? py - listStart : listStart - py;
  double item = std::floor(distance / h) + 1;
  if (!(item >= 1)) item = 1;
  if (item > count) item = count;
  ctx->x1 = item;
  el[kPopupOpenAt] = item;
  ctx->validMask |= kHitX1 | kHitListChanged;
}

// A root locus: the ratio of the gains at the pointer and where the drag
// began.
void DragRootLocusGain(const double* el, const ElementHeader& e, HitEventContext* ctx) {
  const int32_t nd = TruncateToInt32(el[kSystemRecordAt]);
  const int32_t dd = TruncateToInt32(el[kSystemRecordAt + 1]);
  const int64_t numAt = kSystemRecordAt + 2;
  if (nd < 0 || dd < 0 || e.start + numAt + int64_t{nd} + 1 + dd + 1 > e.next) return;
  const double* num = el + numAt;
  const double* den = num + nd + 1;
  const double g1 = GainAt(num, nd, den, dd, ctx->x1, ctx->y1);
  const double g0 = GainAt(num, nd, den, dd, ctx->x0, ctx->y0);
  ctx->q = g1 / g0;
  ctx->validMask |= kHitQ;
}

// The pointer clamped to the frame and in data coordinates of the axis the
// hit chose.
void LocatePointerInData(SubplotScale* scale, double px, double py, HitEventContext* ctx,
                         uint8_t* clamped) {
  double cx = px, cy = py;
  const bool was = ClampToSubplotFrame(scale, &cx, &cy);
  if (clamped != nullptr) *clamped = was ? 1 : 0;
  ctx->pointerX = cx;
  ctx->pointerY = cy;
  SelectSubplotYAxis(scale, ctx->useAltAxis != 0);
  PixelToData(scale, cx, cy, &ctx->x1, &ctx->y1);
  SelectSubplotYAxis(scale, false);
  ctx->validMask |= kHitX1 | kHitY1;
}

}  // namespace

void LocateEventInSection(double* list, int64_t length, int64_t header, SubplotScale* scale,
                          double px, double py, uint8_t modifier, HitEventContext* ctx,
                          uint8_t* clamped) {
  if (modifier) ctx->validMask |= kHitModifier;
  else ctx->validMask &= ~kHitModifier;
  if (clamped != nullptr) *clamped = 0;
  DisplayListSection section;
  if (!OpenSection(list, length, header, &section)) return;
  ElementHeader e = section.first;
  ctx->pixelX = px;
  ctx->pixelY = py;
  if (scale->scaled) LocatePointerInData(scale, px, py, ctx, clamped);
  PanelColumns panel{.stops = nullptr, .stopCount = 0, .panelColumns = 0};
  bool vertical = false;
  panel.panelColumns = CountPanelColumns(list, length, header);
  for (int64_t p = e.next; ReadSectionElement(list, section.end, p, false, &e); p = e.next) {
    double* el = list + e.start;
    if (e.code == Code(ElementCode::TabStops) && e.n >= 1) {
      const int32_t t = BoundedCount(list, e, e.start + kTabStopCountAt, 1);
      if (t >= 0) {
        panel.stops = el + kTabStopsAt;
        panel.stopCount = t;
      }
      continue;
    }
    if (e.code == Code(ElementCode::VerticalControls) && e.n >= 1) {
      vertical = el[kFlagAt] != 0;
      continue;
    }
    if (e.id != ctx->id || e.id < 0) continue;
    switch (static_cast<ElementCode>(e.code)) {
      case ElementCode::Sensor3D:
        if (e.n >= 5 && scale->is3D) DragSensor(el, *scale, modifier, ctx);
        break;
      case ElementCode::Slider:
      case ElementCode::LogSlider: DragSlider(el, e, vertical, px, py, ctx); break;
      case ElementCode::PushButtons:
      case ElementCode::CheckBoxes:
      case ElementCode::RadioButtons:
        if (DragButtons(el, e, *scale, panel, vertical, px, py, ctx)) return;
        break;
      case ElementCode::PopupMenu: DragPopup(el, e, *scale, py, ctx); break;
      default:
        if (e.code == Code(ElementCode::RootLocusTf) && e.n >= 2) DragRootLocusGain(el, e, ctx);
        break;
    }
  }
}

void LocateEventInSubplot(FigureDrawingState* state, int32_t instanceId, int32_t subplot,
                          SubplotScale* scale, double px, double py, uint8_t modifier,
                          HitEventContext* ctx, uint8_t* clamped) {
  if (modifier) ctx->validMask |= kHitModifier;
  else ctx->validMask &= ~kHitModifier;
  if (clamped != nullptr) *clamped = 0;
  if (state == nullptr || state->pool == nullptr) return;
  double* list = nullptr;
  int32_t length = 0;
  if (!FindDataPoolBlock(state->pool, instanceId, &list, &length)) return;
  int64_t header = 0;
  if (!FindSubplotListStart(state, instanceId, subplot, &header)) return;
  LocateEventInSection(list, length, header, scale, px, py, modifier, ctx, clamped);
}

}  // namespace qel
