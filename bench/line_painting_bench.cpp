// A long line on screen: a figure holding one random walk of a million
// points painted by the shell's figure view into its 800 x 600 back buffer
// through the painter output, and a drag step over it in the view's pan
// mode (the pointer move the runtime turns into a pan, the repaint of the
// figure and the window's copy of the buffer), and a key step that moves
// the line (the key handler changes an offset, the draw handler plots the
// moved data, the view paints them: data that change at every step), and a
// key step that moves a marker over a line that stays (the draw handler
// plots the same line again and the marker at its new place). The line
// alone through the polyline slot shows how much of a paint is the
// painter's. Beside them, a drag step of a point in the unit square (the
// example application point.zv), a step where the figure's axes are most
// of the work.
#include <benchmark/benchmark.h>

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bench/figure_view_session.h"
#include "render/graphics_output.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"
#include "runtime/instances.h"
#include "runtime/figure_commands.h"
#include "shell/painter_output.h"

namespace qel::bench {
namespace {

constexpr int kViewWidth = 800;
constexpr int kViewHeight = 600;
constexpr int kLinePoints = 1000000;

// The figure: a seeded random walk, so that every run paints the same line.
constexpr char kWalkApplication[] = R"(// A random walk of a million points.
variable y
init y = makeData()
functions {@
function y = makeData()
  randn('seed', 1);
  y = cumsum(randn(1, 1e6));

function drawFigure(y)
  plot(y);
@}
figure "walk"
draw drawFigure(y)
)";

// The walk moved up and down by keys: each step plots new data.
constexpr char kMovingWalkApplication[] = R"(// A random walk of a million points that keys move.
variable x y0 p
init (x, y0, p) = makeData()
functions {@
function (x, y0, p) = makeData()
  randn('seed', 1);
  x = 1:1e6;
  y0 = cumsum(randn(1, 1e6));
  p = 0;

function drawFigure(x, y0, p)
  plot(x, y0 + p);
@}
figure "walk"
draw drawFigure(x, y0, p)
keydown "up" p = p + 10
keydown "down" p = p - 10
)";

// A marker moved by keys over a walk that stays: each step plots the same
// stored line again and the marker at its new place.
constexpr char kMarkerOverWalkApplication[] = R"(// A marker over a random walk of a million points.
variable x y mx my
init (x, y, mx, my) = makeData()
functions {@
function (x, y, mx, my) = makeData()
  randn('seed', 1);
  x = 1:1e6;
  y = cumsum(randn(1, 1e6));
  mx = 5e5;
  my = 0;

function drawFigure(x, y, mx, my)
  plot(x, y);
  plot(mx, my, 'o');
@}
figure "walk"
draw drawFigure(x, y, mx, my)
keydown "up" my = my + 10
keydown "down" my = my - 10
)";

// The point of examples/point.zv: dragged in the unit square, axes fixed by
// scale([0 1 0 1]).
constexpr char kPointApplication[] = R"(// A point in the unit square.
variable x = 0.5
variable y = 0.5
define PT = _auto
functions {@
function drawPoint(x, y)
  scale([0 1 0 1]);
  plot(x, y, 'o', id=PT);

function (x, y) = movePoint(px, py)
  x = min(max(px, 0), 1);
  y = min(max(py, 0), 1);
@}
figure "Point"
draw drawPoint(x, y)
mousedrag PT (x, y) = movePoint(_x1, _y1)
)";

// The shell's objects around a view showing the walk.
struct WalkView : FigureViewSession {
  bool Open(benchmark::State& state) {
    return FigureViewSession::Open(state, "walk.zv", kWalkApplication, kViewWidth, kViewHeight);
  }
};

// With QEL_BENCH_PICTURE set to a file name, a benchmark's picture is saved
// there as a PNG file, `suffix` added before the name's extension, so that
// the pictures of two builds can be compared pixel by pixel.
void SavePicture(benchmark::State& state, const QImage& picture, const char* suffix) {
  const char* name = std::getenv("QEL_BENCH_PICTURE");
  if (name == nullptr || *name == '\0') return;
  QString file = QString::fromLocal8Bit(name);
  const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
  file.insert(dot > file.lastIndexOf(QLatin1Char('/')) ? dot : file.size(),
              QString::fromLatin1(suffix));
  if (!picture.save(file, "PNG")) state.SkipWithError("the picture could not be saved");
}

// SavePicture inside a benchmark's loop, its time not counted.
void SavePictureUntimed(benchmark::State& state, const QImage& picture, const char* suffix) {
  state.PauseTiming();
  SavePicture(state, picture, suffix);
  state.ResumeTiming();
}

// A whole paint of the figure into the back buffer (picture: the last
// paint).
void PaintWalk(benchmark::State& state) {
  WalkView walk;
  if (!walk.Open(state)) return;
  for (auto _ : state) walk.view->RepaintNow();
  SavePicture(state, walk.view->BackBuffer(), "");
  state.SetItemsProcessed(state.iterations() * kLinePoints);
}

// One pointer move of a pan: the view pans the subplot, draws the figure
// again and the window shows the buffer. The pointer goes back and forth
// so that the line stays in view (picture: after the seventh step, with
// "-drag" added to the name).
void DragOverWalk(benchmark::State& state) {
  WalkView walk;
  if (!walk.Open(state)) return;
  walk.host.SetMouseActionMode(kActionDrag);
  FigureView* view = walk.view.get();
  DragSteps(state, view, QPointF(kViewWidth / 2.0, kViewHeight / 2.0), 3, "drag", [&](int step) {
    if (step == 7) SavePictureUntimed(state, view->BackBuffer(), "-drag");
  });
  state.SetItemsProcessed(state.iterations() * kLinePoints);
}

// Key steps of an application over the walk: each step presses Up or
// Down in turn (so the line stays in view), the handlers run, the view
// paints and the window shows the buffer; the picture after the seventh
// step is saved with `suffix` added to the name.
void KeySteps(benchmark::State& state, const char* file, const char* application,
              const char* suffix) {
  FigureViewSession walk;
  if (!walk.Open(state, file, application, kViewWidth, kViewHeight)) return;
  FigureView* view = walk.view.get();
  const QImage before = view->BackBuffer().copy();
  int step = 0;
  for (auto _ : state) {
    const int key = (step++ % 2) == 0 ? Qt::Key_Up : Qt::Key_Down;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(view, &release);
    view->RepaintNow();
    view->repaint();
    if (step == 7) SavePictureUntimed(state, view->BackBuffer(), suffix);
  }
  if (step % 2 == 1 && view->BackBuffer() == before) state.SkipWithError("the keys moved nothing");
  state.SetItemsProcessed(state.iterations() * kLinePoints);
}

// One key step of the moving walk: the key handler moves the line by 10
// and the draw handler plots it again.
void MoveWalk(benchmark::State& state) {
  KeySteps(state, "moving.zv", kMovingWalkApplication, "-move");
}

// One key step of the marker over the walk: the key handler moves the
// marker and the draw handler plots the unchanged line and the marker.
void MoveMarkerOverWalk(benchmark::State& state) {
  KeySteps(state, "marker.zv", kMarkerOverWalkApplication, "-marker");
}

// One pointer move of a drag of the point: the mousedrag handler moves it,
// the draw handler plots it again, the view paints the figure and the
// window shows the buffer. The pointer goes back and forth around the
// middle (picture: after the seventh step, "-point" added to the name).
void DragPoint(benchmark::State& state) {
  FigureViewSession point;
  if (!point.Open(state, "point.zv", kPointApplication, 400, 300)) return;
  FigureView* view = point.view.get();
  double x = 0.5, y = 0.5, px = 0, py = 0;
  DataToPixel(&FindInstance(point.host.runtime, 0)->subplots[0].scale, &x, &y, nullptr, 1, &px,
              &py, nullptr);
  DragSteps(state, view, QPointF(px, py), 3, "drag", [&](int step) {
    if (step == 7) SavePictureUntimed(state, view->BackBuffer(), "-point");
  });
}

// The line alone: the polyline slot of the screen output on an 800 x 600
// image clipped to a frame, the walk's points already in pixels, as the
// renderer hands them; the argument is the zoom along x (at 100 nearly all
// of the line lies beyond the frame's sides).
void PolylineSlot(benchmark::State& state) {
  const double zoom = static_cast<double>(state.range(0));
  EnsureApplication();
  std::vector<double> x(kLinePoints), y(kLinePoints);
  uint32_t seed = 1;
  double walk = 0, low = 0, high = 0;
  for (int i = 0; i < kLinePoints; ++i) {
    seed = seed * 1664525u + 1013904223u;
    walk += static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
    y[i] = walk;
    low = std::min(low, walk);
    high = std::max(high, walk);
  }
  for (int i = 0; i < kLinePoints; ++i) {
    x[i] = kViewWidth / 2.0 + zoom * (kViewWidth - 80) * (i / double(kLinePoints - 1) - 0.5);
    y[i] = 40 + (kViewHeight - 80) * (high - y[i]) / (high - low);
  }
  QImage image(kViewWidth, kViewHeight, QImage::Format_RGB32);
  PainterOutputSettings settings;
  const GraphicsOutput output = MakeScreenOutput();
  const PlotStyle style = DefaultPlotStyle();
  for (auto _ : state) {
    image.fill(Qt::white);
    QPainter painter(&image);
    PainterTarget target{&painter, &settings, false, QColor()};
    const DrawTarget draw{&output, &target};
    OutputClipBegin(draw, 40, kViewWidth - 40, 40, kViewHeight - 40);
    OutputPolyline(draw, x.data(), y.data(), kLinePoints, style);
    OutputClipEnd(draw);
  }
  state.SetItemsProcessed(state.iterations() * kLinePoints);
}

BENCHMARK(PaintWalk)->Unit(benchmark::kMillisecond)->Apply(StepsAsAsked);
BENCHMARK(DragOverWalk)->Unit(benchmark::kMillisecond)->Apply(StepsAsAsked);
BENCHMARK(MoveWalk)->Unit(benchmark::kMillisecond)->Apply(StepsAsAsked);
BENCHMARK(MoveMarkerOverWalk)->Unit(benchmark::kMillisecond)->Apply(StepsAsAsked);
BENCHMARK(DragPoint)->Unit(benchmark::kMillisecond)->Apply(StepsAsAsked);
BENCHMARK(PolylineSlot)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel::bench
