// A large surface on screen: a 500 x 500 surface (half a million depth-
// sorted triangles) painted by the shell's figure view into its 800 x 600
// back buffer, and one step of a camera orbit over it (the pointer move
// of a drag in the 3-D subplot and the repaint it brings); alone in its
// subplot, with a 2,000-point curve winding through it, and with a second,
// smaller surface crossing it; and two 300 x 300 surfaces of random
// heights through each other everywhere, whose order the sort gives up
// deciding within its budget.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/figure_view_session.h"
#include "runtime/figure_commands.h"

namespace qel::bench {
namespace {

constexpr int kViewWidth = 800;
constexpr int kViewHeight = 600;

// The figure suite's surface: smooth hills seen from the default camera.
constexpr char kSurfaceApplication[] = R"(// A 500 x 500 surface.
variable z
init z = makeData()
functions {@
function z = makeData()
  t = (0:499) / 499;
  z = sin(10 * t') * cos(10 * t);

function drawFigure(z)
  surf(z);
@}
figure "surface"
draw drawFigure(z)
)";

// The surface with a closed curve of 2,000 points over it that passes
// through it seven times up and down.
constexpr char kSurfaceCurveApplication[] = R"(// A 500 x 500 surface and a curve.
variable z
variable c
init z = makeData()
init c = makeCurve()
functions {@
function z = makeData()
  t = (0:499) / 499;
  z = sin(10 * t') * cos(10 * t);

function c = makeCurve()
  s = (0:1999) / 1999 * 2 * pi;
  c = [250 + 200 * cos(s); 250 + 200 * sin(s); 0.9 * sin(7 * s)];

function drawFigure(z, c)
  surf(z);
  plot3(c(1, :), c(2, :), c(3, :));
@}
figure "surface and curve"
draw drawFigure(z, c)
)";

// The surface with a 100 x 100 surface over its middle that crosses it.
constexpr char kTwoSurfacesApplication[] = R"(// A 500 x 500 and a 100 x 100 surface.
variable z
variable w
init z = makeData()
init w = makeSmall()
functions {@
function z = makeData()
  t = (0:499) / 499;
  z = sin(10 * t') * cos(10 * t);

function w = makeSmall()
  t = (0:99) / 99;
  w = 0.4 * cos(3 * t') * sin(4 * t);

function drawFigure(z, w)
  surf(z);
  g = 150 + 2 * (0:99);
  surf(g, g, w);
@}
figure "two surfaces"
draw drawFigure(z, w)
)";

// Two random surfaces in one subplot, the second half a unit higher.
constexpr char kRandomSurfacesApplication[] = R"(// Two 300 x 300 random surfaces.
variable a
variable c
init a = rand(300)
init c = rand(300) + 0.5
functions {@
function drawFigure(a, c)
  surf(a);
  surf(c);
@}
figure "two random surfaces"
draw drawFigure(a, c)
)";

// A whole paint of the surface into the back buffer. With QEL_BENCH_PICTURE
// set to a file name the last paint is saved there as a PNG file, so that
// the pictures of two builds can be compared pixel by pixel.
void PaintSurface(benchmark::State& state, const char* application) {
  FigureViewSession session;
  if (!session.Open(state, "surface.zv", application, kViewWidth, kViewHeight)) return;
  for (auto _ : state) session.view->RepaintNow();
  if (const char* picture = std::getenv("QEL_BENCH_PICTURE"); picture != nullptr && *picture) {
    if (!session.view->BackBuffer().save(QString::fromLocal8Bit(picture), "PNG")) {
      state.SkipWithError("the picture could not be saved");
    }
  }
}

// One pointer move of an orbit: the camera turns about the surface and
// the view paints it again. The pointer goes back and forth so that the
// camera stays near its start.
void OrbitSurface(benchmark::State& state, const char* application) {
  FigureViewSession session;
  if (!session.Open(state, "surface.zv", application, kViewWidth, kViewHeight)) return;
  session.host.SetMouseActionMode(kActionDrag);
  DragSteps(state, session.view.get(), QPointF(kViewWidth / 2.0, kViewHeight / 2.0), 4, "orbit",
            [](int) {});
}

BENCHMARK_CAPTURE(PaintSurface, alone, kSurfaceApplication)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OrbitSurface, alone, kSurfaceApplication)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PaintSurface, curve, kSurfaceCurveApplication)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OrbitSurface, curve, kSurfaceCurveApplication)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PaintSurface, surface, kTwoSurfacesApplication)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OrbitSurface, surface, kTwoSurfacesApplication)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PaintSurface, random, kRandomSurfacesApplication)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel::bench
