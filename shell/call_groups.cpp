// The groups of calls the view keeps from one paint to the next, and the
// output around the painter output that records them and makes them again.
#include "shell/call_groups.h"

#include <QImage>
#include <QLine>
#include <QPainter>
#include <QStaticText>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace qel {
namespace {

bool SameKey(const CallGroup& g, const void* key, int32_t keyBytes, const GroupState& state) {
  return g.key.size() == static_cast<size_t>(keyBytes) &&
         std::memcmp(g.key.data(), key, g.key.size()) == 0 && g.state == state;
}

CallGroupTarget* TargetOf(void* user) { return static_cast<CallGroupTarget*>(user); }

// The group of calls being recorded (BeginGroup), or null. A call of the
// group is kept with its arguments, or refuses the group when it is of a
// kind not kept or one too many.
CallGroup* RecordingGroup(CallGroupTarget* t) {
  if (t->groups == nullptr) return nullptr;
  CallGroup* g = t->groups->Recording();
  if (g != nullptr && g->calls.size() >= kMaxGroupCalls) {
    t->groups->Refuse();
    return nullptr;
  }
  return g;
}
void RefuseGroup(CallGroupTarget* t) {
  if (t->groups != nullptr) t->groups->Refuse();
}
GroupCall& KeepCall(CallGroup* g, GroupCallKind kind) {
  g->calls.push_back(GroupCall{.kind = kind});
  return g->calls.back();
}
// A kept call with its four numbers (a box, or a centre and radii).
GroupCall& KeepCall(CallGroup* g, GroupCallKind kind, double a, double b, double c, double d) {
  g->calls.push_back(GroupCall{.kind = kind, .box = {a, b, c, d}});
  return g->calls.back();
}
void KeepText(CallGroup* g, GroupCall* c, const char* text, int32_t length) {
  c->first = static_cast<int32_t>(g->texts.size());
  c->count = length > 0 ? length : 0;
  if (c->count > 0) g->texts.append(text, static_cast<size_t>(c->count));
}

// The slots of the call-group output: each keeps its call in the open
// group, or refuses the group, and passes the call on to the painter
// output. A call that draws nothing is not kept.

void BeginClip(double x0, double x1, double y0, double y1, void* user) {
  CallGroupTarget* t = TargetOf(user);
  if (CallGroup* g = RecordingGroup(t); g != nullptr) {
    KeepCall(g, GroupCallKind::kClipBegin, x0, x1, y0, y1);
  }
  t->painterOutput->clipBegin(x0, x1, y0, y1, t->painter);
}

void EndClip(void* user) {
  CallGroupTarget* t = TargetOf(user);
  if (CallGroup* g = RecordingGroup(t); g != nullptr) KeepCall(g, GroupCallKind::kClipEnd);
  t->painterOutput->clipEnd(t->painter);
}

void DrawPolyline(const double* x, const double* y, int32_t n, const PlotStyle* style,
                  void* user) {
  CallGroupTarget* t = TargetOf(user);
  if (n >= 2 && style != nullptr && (StyleHasLine(*style) || StyleFills(*style))) {
    if (CallGroup* g = RecordingGroup(t); g != nullptr) {
      GroupCall& c = KeepCall(g, GroupCallKind::kPolyline);
      c.style = *style;
      c.first = static_cast<int32_t>(g->x.size());
      c.count = n;
      g->x.insert(g->x.end(), x, x + n);
      g->y.insert(g->y.end(), y, y + n);
    }
  }
  t->painterOutput->polyline(x, y, n, style, t->painter);
}

bool DrawMappedPolyline(const double* x, const double* y, int32_t n, const LinearPixelMap* map,
                        const PlotStyle* style, const CurveDataKey* key, void* user) {
  CallGroupTarget* t = TargetOf(user);
  RefuseGroup(t);
  return t->painterOutput->mappedPolyline(x, y, n, map, style, key, t->painter);
}

void DrawTriangles(const double* x, const double* y, const uint32_t* fills, int32_t count,
                   const PlotStyle* style, void* user) {
  CallGroupTarget* t = TargetOf(user);
  if (count > 0 && style != nullptr && (StyleHasLine(*style) || StyleFills(*style))) {
    RefuseGroup(t);
  }
  t->painterOutput->triangles(x, y, fills, count, style, t->painter);
}

void DrawEllipse(double cx, double cy, double rx, double ry, const PlotStyle* style, void* user) {
  CallGroupTarget* t = TargetOf(user);
  if (CallGroup* g = RecordingGroup(t); g != nullptr && style != nullptr) {
    KeepCall(g, GroupCallKind::kEllipse, cx, cy, rx, ry).style = *style;
  }
  t->painterOutput->ellipse(cx, cy, rx, ry, style, t->painter);
}

void DrawText(double x, double y, const char* text, int32_t length, int32_t alignment,
              const uint32_t* color, void* user) {
  CallGroupTarget* t = TargetOf(user);
  if (CallGroup* g = RecordingGroup(t); g != nullptr && text != nullptr) {
    GroupCall& c = KeepCall(g, GroupCallKind::kText);
    c.box[0] = x;
    c.box[1] = y;
    c.flags = alignment;
    c.hasColor = color != nullptr;
    if (color != nullptr) c.color = *color;
    KeepText(g, &c, text, length);
  }
  t->painterOutput->drawText(x, y, text, length, alignment, color, t->painter);
}

// Measuring draws nothing: a group gives the renderer what it measured in
// its result.
void MeasureText(const char* text, int32_t length, double* width, double* height, double* descent,
                 double* ascent, void* user) {
  CallGroupTarget* t = TargetOf(user);
  t->painterOutput->measureText(text, length, width, height, descent, ascent, t->painter);
}

void SelectFont(const char* name, double size, int32_t flags, const uint32_t* color, void* user) {
  CallGroupTarget* t = TargetOf(user);
  if (CallGroup* g = RecordingGroup(t); g != nullptr) {
    GroupCall& c = KeepCall(g, GroupCallKind::kFont);
    c.nullName = name == nullptr;
    if (name != nullptr) KeepText(g, &c, name, static_cast<int32_t>(std::strlen(name)));
    c.size = size;
    c.flags = flags;
    c.hasColor = color != nullptr;
    if (color != nullptr) c.color = *color;
  }
  t->painterOutput->selectFont(name, size, flags, color, t->painter);
}

void DrawSelectionRect(double x0, double y0, double x1, double y1, int32_t show, void* user) {
  CallGroupTarget* t = TargetOf(user);
  RefuseGroup(t);
  t->painterOutput->selectionRect(x0, y0, x1, y1, show, t->painter);
}

void DrawFocusRect(double x0, double y0, double x1, double y1, void* user) {
  CallGroupTarget* t = TargetOf(user);
  RefuseGroup(t);
  t->painterOutput->focusRect(x0, y0, x1, y1, t->painter);
}

void DrawImage(double x, double y, int32_t columns, int32_t rows, int32_t xrep, int32_t yrep,
               const uint8_t* red, const uint8_t* green, const uint8_t* blue, void* user) {
  CallGroupTarget* t = TargetOf(user);
  RefuseGroup(t);
  t->painterOutput->image(x, y, columns, rows, xrep, yrep, red, green, blue, t->painter);
}

void PixelScale(double* sx, double* sy, void* user) {
  CallGroupTarget* t = TargetOf(user);
  t->painterOutput->getPixelScale(sx, sy, t->painter);
}

void FillRect(double x0, double y0, double x1, double y1, int32_t mode, void* user) {
  CallGroupTarget* t = TargetOf(user);
  if (CallGroup* g = RecordingGroup(t); g != nullptr) {
    KeepCall(g, GroupCallKind::kFillRect, x0, y0, x1, y1).flags = mode;
  }
  t->painterOutput->fillRect(x0, y0, x1, y1, mode, t->painter);
}

// The painter's state a group's calls draw in, beside the renderer's key.
GroupState GroupStateOf(const PainterTarget& t) {
  const QPaintDevice* device = t.painter->device();
  return GroupState{.font = t.painter->font(),
                    .device = device,
                    .dpiX = device != nullptr ? device->logicalDpiX() : 0,
                    .dpiY = device != nullptr ? device->logicalDpiY() : 0,
                    .fontColorSet = t.fontColorSet,
                    .fontColor = t.fontColor,
                    .lineScale = t.lineScale,
                    .thickLines = t.settings->thickLines,
                    .figureFont = t.settings->figureFont};
}

// The segment a two-point polyline of one solid pen draws (as
// DrawSegments draws it), for a run of them drawn as one list of lines;
// false for a polyline of another kind. *drawn is false for a segment that
// draws nothing (a NaN end, or wholly beyond the cull limit).
bool LineOfSegment(const CallGroup& g, const GroupCall& c, const PainterTarget& t, QLine* line,
                   bool* drawn) {
  if (c.kind != GroupCallKind::kPolyline || c.count != 2 || !StyleHasLine(c.style) || StyleFills(c.style) ||
      MakeStylePen(c.style, t.settings->thickLines).dash != Qt::SolidLine) {
    return false;
  }
  const double* x = g.x.data() + c.first;
  const double* y = g.y.data() + c.first;
  int xa, ya, xb, yb;
  *drawn = DeviceCoordinate(x[0], &xa) && DeviceCoordinate(y[0], &ya) &&
           DeviceCoordinate(x[1], &xb) && DeviceCoordinate(y[1], &yb) &&
           !SegmentOutside(xa, ya, xb, yb);
  if (*drawn) *line = QLine(xa, ya, xb, yb);
  return true;
}

// Whether a text drawn from its laid-out glyphs (drawStaticText at
// topLeft) gives the pixels drawText gives it at `baseline`, in the
// painter's font and render hints: both drawn into a small image at the
// same fraction of a pixel.
bool StaticTextDrawsAlike(QPainter* p, const QString& s, const QStaticText& text, QPointF baseline,
                          QPointF topLeft, const TextFontMetrics& m) {
  const int margin = 4;
  const int width = static_cast<int>(std::ceil(m.advance)) + 2 * margin + 2;
  const int height = static_cast<int>(std::ceil(m.height + m.leading)) + 2 * margin + 2;
  if (width > 4096 || height > 1024) return false;
  const QPointF offset(margin - std::floor(baseline.x()),
                       margin + std::ceil(m.ascent) - std::floor(baseline.y()));
  QImage images[2];
  for (int k = 0; k < 2; ++k) {
    images[k] = QImage(width, height, QImage::Format_RGB32);
    images[k].fill(Qt::white);
    QPainter q(&images[k]);
    q.setRenderHints(p->renderHints());
    q.setFont(p->font());
    q.setPen(Qt::black);
    if (k == 0) {
      q.drawText(baseline + offset, s);
    } else {
      q.drawStaticText(topLeft + offset, text);
    }
  }
  return images[0] == images[1];
}

// The step of a text drawn from its laid-out glyphs where those give the
// pixels DrawText gives (the painter's font being the group's), else
// false: DrawText's place and ink, in its arithmetic.
bool StaticTextStep(const CallGroup& g, const GroupCall& c, const PainterTarget& t,
                    GroupStep* step) {
  int X, Y;
  if (c.count <= 0 || !DeviceCoordinate(c.box[0], &X) || !DeviceCoordinate(c.box[1], &Y)) {
    return false;
  }
  QPainter* p = t.painter;
  const char* text = g.texts.data() + c.first;
  const TextFontMetrics& metrics = PainterFontMetrics(p, text, c.count, t.measures);
  const QPointF baseline = TextBaseline(metrics, X, Y, c.flags);
  const QString s = QString::fromUtf8(text, c.count);
  QTextLayout layout(s, p->font());
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return false;
  step->kind = GroupStep::Kind::kStaticText;
  step->text = QStaticText(s);
  step->text.setTextFormat(Qt::PlainText);
  step->text.prepare(QTransform(), p->font());
  step->topLeft = baseline - QPointF(0, line.ascent());
  step->ink = TextInk(c.hasColor ? &c.color : nullptr, t);
  return StaticTextDrawsAlike(p, s, step->text, baseline, step->topLeft, metrics);
}

// The steps a kept group is made again by: its calls, with each run of
// segments in one solid pen joined into one list of lines (QPainter draws
// a list of lines line by line, as it draws each alone), and each text
// before the group's first font change drawn from its laid-out glyphs
// where those draw it alike (the shaping is done once).
void CompileGroup(CallGroup* g, const PainterTarget& t) {
  g->steps.clear();
  const auto& calls = g->calls;
  bool fontKept = true;  // the painter's font and text colour are the group's
  for (size_t i = 0; i < calls.size();) {
    QLine line;
    bool drawn = false;
    if (!LineOfSegment(*g, calls[i], t, &line, &drawn)) {
      GroupStep step{.kind = GroupStep::Kind::kCall, .call = static_cast<int32_t>(i)};
      if (calls[i].kind == GroupCallKind::kFont) fontKept = false;
      if (calls[i].kind == GroupCallKind::kText && fontKept) {
        GroupStep text{.kind = GroupStep::Kind::kStaticText, .call = static_cast<int32_t>(i)};
        if (StaticTextStep(*g, calls[i], t, &text)) step = std::move(text);
      }
      g->steps.push_back(std::move(step));
      ++i;
      continue;
    }
    GroupStep step{.kind = GroupStep::Kind::kLines};
    step.pen = PainterPen(calls[i].style, t);
    const PlotStyle& style = calls[i].style;
    for (; i < calls.size() &&
           std::memcmp(&calls[i].style, &style, sizeof style) == 0 &&
           LineOfSegment(*g, calls[i], t, &line, &drawn);
         ++i) {
      if (drawn) step.lines.push_back(line);
    }
    if (!step.lines.empty()) g->steps.push_back(std::move(step));
  }
  g->compiled = true;
}

// Makes a kept call again on the painter output.
void MakeCall(const CallGroup& g, const GroupCall& c, const CallGroupTarget& t) {
  const GraphicsOutput& out = *t.painterOutput;
  void* user = t.painter;
  const uint32_t* color = c.hasColor ? &c.color : nullptr;
  switch (c.kind) {
    case GroupCallKind::kClipBegin:
      out.clipBegin(c.box[0], c.box[1], c.box[2], c.box[3], user);
      return;
    case GroupCallKind::kClipEnd:
      out.clipEnd(user);
      return;
    case GroupCallKind::kPolyline:
      out.polyline(g.x.data() + c.first, g.y.data() + c.first, c.count, &c.style, user);
      return;
    case GroupCallKind::kEllipse:
      out.ellipse(c.box[0], c.box[1], c.box[2], c.box[3], &c.style, user);
      return;
    case GroupCallKind::kText:
      out.drawText(c.box[0], c.box[1], g.texts.data() + c.first, c.count, c.flags, color, user);
      return;
    case GroupCallKind::kFont: {
      const std::string name = c.nullName ? std::string() : g.texts.substr(c.first, c.count);
      out.selectFont(c.nullName ? nullptr : name.c_str(), c.size, c.flags, color, user);
      return;
    }
    case GroupCallKind::kFillRect:
      out.fillRect(c.box[0], c.box[1], c.box[2], c.box[3], c.flags, user);
      return;
  }
}

// Makes the calls of a kept group again.
void ReplayGroup(CallGroup* g, const CallGroupTarget& t) {
  if (!g->compiled) CompileGroup(g, *t.painter);
  QPainter* p = t.painter->painter;
  for (const GroupStep& step : g->steps) {
    switch (step.kind) {
      case GroupStep::Kind::kCall:
        MakeCall(*g, g->calls[static_cast<size_t>(step.call)], t);
        break;
      case GroupStep::Kind::kLines: {
        const PenAndBrushKept kept(p);
        p->setPen(step.pen);
        p->drawLines(step.lines.data(), static_cast<int>(step.lines.size()));
        break;
      }
      case GroupStep::Kind::kStaticText: {
        const QPen pen = p->pen();
        p->setPen(step.ink);
        p->drawStaticText(step.topLeft, step.text);
        p->setPen(pen);
        break;
      }
    }
  }
}

bool BeginGroup(const void* key, int32_t keyBytes, void* result, int32_t resultBytes,
                void* user) {
  CallGroupTarget* t = TargetOf(user);
  // Groups are kept for the untransformed painter only: texts laid out
  // once hold their pixels there.
  if (t->groups == nullptr || key == nullptr || keyBytes <= 0 ||
      !t->painter->painter->worldTransform().isIdentity()) {
    return false;
  }
  const GroupState state = GroupStateOf(*t->painter);
  if (CallGroup* g = t->groups->Find(key, keyBytes, state);
      g != nullptr && g->result.size() == static_cast<size_t>(std::max(resultBytes, 0))) {
    ReplayGroup(g, *t);
    if (resultBytes > 0) std::memcpy(result, g->result.data(), g->result.size());
    return true;
  }
  t->groups->Open(key, keyBytes, state);
  return false;
}

void EndGroup(const void* result, int32_t resultBytes, void* user) {
  CallGroupTarget* t = TargetOf(user);
  if (t->groups != nullptr) t->groups->Close(result, resultBytes);
}

}  // namespace

void CallGroups::BeginPaint() {
  for (auto& g : groups_) ++g->unusedPaints;
  open_.reset();
}

void CallGroups::EndPaint() {
  std::erase_if(groups_, [](const std::unique_ptr<CallGroup>& g) {
    return g->unusedPaints >= kKeptGroupPaints;
  });
  open_.reset();
}

CallGroup* CallGroups::Find(const void* key, int32_t keyBytes, const GroupState& state) {
  for (auto& g : groups_) {
    if (SameKey(*g, key, keyBytes, state)) {
      g->unusedPaints = 0;
      return g.get();
    }
  }
  return nullptr;
}

CallGroup* CallGroups::Open(const void* key, int32_t keyBytes, const GroupState& state) {
  open_ = std::make_unique<CallGroup>();
  const auto* bytes = static_cast<const uint8_t*>(key);
  open_->key.assign(bytes, bytes + std::max(keyBytes, 0));
  open_->state = state;
  openKeepable_ = true;
  return open_.get();
}

void CallGroups::Close(const void* result, int32_t resultBytes) {
  if (!open_) return;
  std::unique_ptr<CallGroup> group = std::move(open_);
  if (!openKeepable_) return;
  if (resultBytes > 0 && result != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(result);
    group->result.assign(bytes, bytes + resultBytes);
  }
  group->unusedPaints = 0;
  std::erase_if(groups_, [&](const std::unique_ptr<CallGroup>& g) {
    return SameKey(*g, group->key.data(), static_cast<int32_t>(group->key.size()), group->state);
  });
  if (groups_.size() >= kMaxKeptGroups) groups_.erase(groups_.begin());
  groups_.push_back(std::move(group));
}

GraphicsOutput MakeCallGroupOutput(const GraphicsOutput& painterOutput) {
  const GraphicsOutput& in = painterOutput;
  GraphicsOutput out = in;  // the layout numbers
  // A slot the painter output lacks stays null, with the renderer's
  // fallback.
  out.clipBegin = in.clipBegin != nullptr ? &BeginClip : nullptr;
  out.clipEnd = in.clipEnd != nullptr ? &EndClip : nullptr;
  out.polyline = in.polyline != nullptr ? &DrawPolyline : nullptr;
  out.mappedPolyline = in.mappedPolyline != nullptr ? &DrawMappedPolyline : nullptr;
  out.triangles = in.triangles != nullptr ? &DrawTriangles : nullptr;
  out.ellipse = in.ellipse != nullptr ? &DrawEllipse : nullptr;
  out.drawText = in.drawText != nullptr ? &DrawText : nullptr;
  out.measureText = in.measureText != nullptr ? &MeasureText : nullptr;
  out.selectFont = in.selectFont != nullptr ? &SelectFont : nullptr;
  out.selectionRect = in.selectionRect != nullptr ? &DrawSelectionRect : nullptr;
  out.focusRect = in.focusRect != nullptr ? &DrawFocusRect : nullptr;
  out.image = in.image != nullptr ? &DrawImage : nullptr;
  out.getPixelScale = in.getPixelScale != nullptr ? &PixelScale : nullptr;
  out.fillRect = in.fillRect != nullptr ? &FillRect : nullptr;
  out.beginGroup = &BeginGroup;
  out.endGroup = &EndGroup;
  return out;
}

}  // namespace qel
