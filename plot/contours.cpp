// Contour tracing: every crossing of a level on the border and inside
// starts a trace that walks cell by cell with the values at or above the
// level on its right; points are collected in the free end of the list and
// become one polyline per trace.
#include "plot/contours.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_args.h"
#include "plot/plot_arguments.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/style_arguments.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// Level colours by level number mod 7.
constexpr uint32_t kContourColors[7] = {
    0xff000000u, 0xffff0000u, 0xff0000ffu, 0xffff00ffu, 0xff008000u, 0xffffff00u, 0xff00ffffu,
};

enum Side { kRight, kBottom, kLeft, kTop };

// One level's tracing over the grid.
struct Tracer {
  const double* z;
  int64_t rows, cols;
  double xmin, xmax, ymin, ymax, dx, dy;
  double level;
  uint8_t* visited;  // rows x cols: vertical edge (i, i + 1; j)
  bool fill;
  // The trace being built.
  double* xs;
  double* ys;
  int64_t half;  // room of one half
  int64_t n;
  bool full;

  double Z(int64_t i, int64_t j) const { return z[i * cols + j]; }
  double X(int64_t j) const { return xmin + static_cast<double>(j) * dx; }
  double Y(int64_t i) const { return ymin + static_cast<double>(i) * dy; }

  void Add(double x, double y) {
    if (full) return;
    xs[n] = x;
    ys[n] = y;
    ++n;
    if (2 * n + 1 >= half) full = true;
  }
  // The crossing of state (i, j, d): horizontal edges for d = 1, 3.
  void AddCrossing(int64_t i, int64_t j, int d) {
    const double a = Z(i, j);
    if (d == 1 || d == 3) {
      const double t = a == level ? 0 : (level - a) / (Z(i, j + 1) - a);
      Add(X(j) + t * dx, Y(i));
    } else {
      const double t = a == level ? 0 : (level - a) / (Z(i + 1, j) - a);
      Add(X(j), Y(i) + t * dy);
    }
  }
  // The start condition of a border edge at position p of a side.
  bool Enters(Side side, int64_t p) const {
    const double l = level;
    switch (side) {
      case kBottom: return Z(0, p + 1) > l && l >= Z(0, p);
      case kTop: return Z(rows - 1, p + 1) < l && l <= Z(rows - 1, p);
      case kLeft: return Z(p + 1, 0) < l && l <= Z(p, 0);
      case kRight: return Z(p + 1, cols - 1) > l && l >= Z(p, cols - 1);
    }
    return false;
  }
  static int StartDirection(Side side) {
    return side == kBottom ? 1 : side == kTop ? 3 : side == kLeft ? 0 : 2;
  }

  // Follows a line from the start state; startSide is -1 for an inside
  // start, startPos its edge position on that side.
  void Trace(int64_t i, int64_t j, int d, int startSide, int64_t startPos) {
    n = 0;
    full = false;
    AddCrossing(i, j, d);
    while (!full) {
      // One step into the next cell.
      switch (d) {
        case 0:
          if (level >= Z(i, j + 1)) {
            d = 3;
          } else if (level < Z(i + 1, j + 1)) {
            d = 1;
            ++i;
          } else {
            ++j;
          }
          break;
        case 1:
          if (level >= Z(i + 1, j + 1)) {
            d = 0;
            ++j;
          } else if (level < Z(i + 1, j)) {
            d = 2;
          } else {
            ++i;
          }
          break;
        case 2:
          if (level >= Z(i + 1, j - 1)) {
            d = 1;
            ++i;
          } else if (level < Z(i, j - 1)) {
            d = 3;
          }
          --j;
          break;
        default:
          --i;
          if (level >= Z(i, j)) {
            d = 2;
          } else if (level < Z(i, j + 1)) {
            d = 0;
            ++j;
          }
          break;
      }
      AddCrossing(i, j, d);
      if (d == 0) {
        uint8_t& mark = visited[i * cols + j];
        if (mark != 0) return;
        mark = 1;
      }
      Side side;
      int64_t pos;
      if (d == 0 && j == cols - 1) {
        side = kRight, pos = i;
      } else if (d == 2 && j == 0) {
        side = kLeft, pos = i;
      } else if (d == 1 && i == rows - 1) {
        side = kTop, pos = j;
      } else if (d == 3 && i == 0) {
        side = kBottom, pos = j;
      } else {
        continue;
      }
      if (!fill) return;
      if (!WalkBorder(side, pos, startSide, startPos, &i, &j, &d)) return;
    }
  }

  // Follows the border clockwise from the exit at (side, pos) to the next
  // entering crossing; false when the walk came back to the trace's start
  // (or went once around without an entry).
  bool WalkBorder(Side side, int64_t pos, int startSide, int64_t startPos, int64_t* i,
                  int64_t* j, int* d) {
    for (int corners = 0; corners <= 4 && !full; ++corners) {
      // Positions from the exit towards the side's clockwise end.
      const bool down = side == kRight || side == kBottom;
      const int64_t last = side == kRight || side == kLeft ? rows - 2 : cols - 2;
      int64_t p = down ? pos - 1 : pos + 1;
      for (; down ? p >= 0 : p <= last; p += down ? -1 : 1) {
        if (!Enters(side, p)) continue;
        if (startSide == side) {
          const bool reached = down ? p <= startPos : p >= startPos;
          if (reached) {
            AddStart(side, startPos);
            return false;
          }
        }
        *d = StartDirection(side);
        *i = side == kRight || side == kLeft ? p : (side == kBottom ? 0 : rows - 1);
        *j = side == kBottom || side == kTop ? p : (side == kLeft ? 0 : cols - 1);
        AddCrossing(*i, *j, *d);
        return true;
      }
      // The corner, then the next side from its far end.
      switch (side) {
        case kRight: Add(xmax, ymin), side = kBottom, pos = cols - 1; break;
        case kBottom: Add(xmin, ymin), side = kLeft, pos = -1; break;
        case kLeft: Add(xmin, ymax), side = kTop, pos = -1; break;
        case kTop: Add(xmax, ymax), side = kRight, pos = rows - 1; break;
      }
    }
    return false;
  }
  void AddStart(Side side, int64_t pos) {
    const int d = StartDirection(side);
    const int64_t i = side == kRight || side == kLeft ? pos : (side == kBottom ? 0 : rows - 1);
    const int64_t j = side == kBottom || side == kTop ? pos : (side == kLeft ? 0 : cols - 1);
    AddCrossing(i, j, d);
  }
};

// The polygon area of a polyline element (shoelace, closed back to the
// first point).
double PolylineArea(const double* e) {
  const int64_t m = static_cast<int64_t>(e[kCurveCountAt]);
  const double* x = e + kCurvePointsAt;
  const double* y = x + m;
  double sum = 0;
  for (int64_t k = 0; k < m; ++k) {
    const int64_t next = k + 1 == m ? 0 : k + 1;
    sum += x[k] * y[next] - x[next] * y[k];
  }
  return sum / 2;
}

// Orders the elements appended from `first` by decreasing absolute area,
// when the data stack and the list have the room; else keeps the order.
void OrderRegionsByArea(EngineContext* ctx, PlotDrawing* d, int64_t first) {
  const int64_t used = *d->used;
  const int64_t appended = used - first;
  int64_t count = 0;
  auto next = [&](int64_t at) {
    return at + kElementHeaderDoubles + static_cast<int64_t>(d->list[at + kElementCountAt]);
  };
  for (int64_t at = first; at < used; at = next(at)) ++count;
  int32_t bytes = 0;
  Cell* space = nullptr;
  GetFreeDataSpace(ctx, &bytes, &space);
  if (count < 2 || int64_t{bytes} < 4 * (appended / 5) || 2 * count > appended / 5 ||
      used + appended + count > d->capacity) {
    return;
  }
  auto* offsets = reinterpret_cast<int32_t*>(space);
  int32_t* order = offsets + count;
  double* keys = d->list + used + appended;
  int64_t k = 0;
  for (int64_t at = first; at < used; at = next(at), ++k) {
    offsets[k] = static_cast<int32_t>(at - first);
    order[k] = static_cast<int32_t>(k);
    keys[k] = -std::fabs(PolylineArea(d->list + at));
  }
  // Shell sort of the order by key.
  for (int64_t gap = count / 2; gap > 0; gap /= 2) {
    for (int64_t a = gap; a < count; ++a) {
      const int32_t moving = order[a];
      int64_t b = a;
      while (b >= gap && keys[order[b - gap]] > keys[moving]) {
        order[b] = order[b - gap];
        b -= gap;
      }
      order[b] = moving;
    }
  }
  double* copy = d->list + used;
  int64_t out = 0;
  for (int64_t e = 0; e < count; ++e) {
    const double* element = d->list + first + offsets[order[e]];
    const int64_t size = kElementHeaderDoubles + static_cast<int64_t>(element[kElementCountAt]);
    std::memcpy(copy + out, element, static_cast<size_t>(size) * sizeof(double));
    out += size;
  }
  std::memcpy(d->list + first, copy, static_cast<size_t>(appended) * sizeof(double));
}

// Contour levels: a list, or a count spread strictly inside the range of Z
// (zmin and zmax, found only then).
struct ContourLevels {
  const double* list = nullptr;
  int64_t count = 0;
  double zmin = 0, zmax = 0;
  double At(int64_t k) const {
    return list != nullptr ? list[k]
                           : zmin + static_cast<double>(k + 1) * (zmax - zmin) /
                                        static_cast<double>(count + 1);
  }
};

// The levels of contour's third argument (`levels`, empty when not given)
// over Z: none or a count spread over Z's range, two equal values as one
// level, else the list as given.
ContourLevels ChooseContourLevels(const MatrixArg& levels, const MatrixArg& zm) {
  const int64_t rows = zm.rows, cols = zm.cols;
  ContourLevels lv;
  const int64_t given = levels.Count();
  if (given <= 1) {
    lv.zmin = HUGE_VAL, lv.zmax = -HUGE_VAL;
    for (int64_t k = 0; k < rows * cols; ++k) {
      lv.zmin = std::min(lv.zmin, zm.re[k]);
      lv.zmax = std::max(lv.zmax, zm.re[k]);
    }
    lv.count = kDefaultContourLevels;
    if (given == 1) {
      const double v = levels.re[0];
      lv.count = !(v > 0) ? 0 : v >= kMaxContourLevels ? kMaxContourLevels
                                                       : static_cast<int64_t>(v);
    }
  } else if (given == 2 && levels.re[0] == levels.re[1]) {
    lv.list = levels.re;
    lv.count = 1;
  } else {
    lv.list = levels.re;
    lv.count = given;
  }
  return lv;
}

// Every line of the level t->level in `style`, each a curve element: those
// that enter from the four edges, then the closed ones inside. The
// tracer's visited marks are cleared by the caller.
int TraceContourLevel(Tracer* tp, PlotDrawing* d, const MatrixArg& zm, bool is3D, double id,
                      const PlotStyle& style) {
  Tracer& t = *tp;
  const int64_t rows = zm.rows, cols = zm.cols;
  // One trace: points behind the header and style, then the element.
  auto run = [&](int64_t i, int64_t j, int dir, int side, int64_t pos) -> int {
    const int64_t u = *d->used;
    t.half = (d->capacity - u - 17) / 2;
    if (t.half < 1) return kErrPlotOverflow;
    t.xs = d->list + u + kCurvePointsAt;
    t.ys = t.xs + t.half;
    t.Trace(i, j, dir, side, pos);
    const int64_t m = t.n;
    if (is3D && u + CurveElementDoubles(3, m) > d->capacity) return kErrPlotOverflow;
    std::memmove(t.xs + m, t.ys, static_cast<size_t>(m) * sizeof(double));
    if (is3D) std::fill_n(t.xs + 2 * m, m, t.level);
    *d->used = static_cast<int32_t>(
        u + WriteCurveHead(d->list, u, is3D ? ElementCode::Polyline3D : ElementCode::Polyline, id,
                           -1, style, is3D ? 3 : 2, m));
    return 0;
  };
  const double l = t.level;
  for (int64_t j = 0; j + 1 < cols; ++j) {
    if (t.Enters(kBottom, j)) {
      if (int rc = run(0, j, 1, kBottom, j); rc != 0) return rc;
    }
  }
  for (int64_t j = 0; j + 1 < cols; ++j) {
    if (t.Enters(kTop, j)) {
      if (int rc = run(rows - 1, j, 3, kTop, j); rc != 0) return rc;
    }
  }
  for (int64_t i = 0; i + 1 < rows; ++i) {
    if (t.Enters(kLeft, i)) {
      if (int rc = run(i, 0, 0, kLeft, i); rc != 0) return rc;
    }
  }
  for (int64_t i = 0; i + 1 < rows; ++i) {
    if (t.Enters(kRight, i)) {
      if (int rc = run(i, cols - 1, 2, kRight, i); rc != 0) return rc;
    }
  }
  for (int64_t i = 0; i + 1 < rows; ++i) {
    for (int64_t j = 1; j + 1 < cols; ++j) {
      if (t.visited[i * cols + j] == 0 && zm.re[(i + 1) * cols + j] < l &&
          l <= zm.re[i * cols + j]) {
        if (int rc = run(i, j, 0, -1, 0); rc != 0) return rc;
      }
    }
  }
  return 0;
}

// The background of filled contours: the highest filled level below all of
// Z as a rectangle over the grid, where the list has room for it.
template <typename StyleFor>
void AddContourBackground(PlotDrawing* d, const MatrixArg& zm, const ContourLevels& lv,
                          const PlotStyle* styles, int32_t styleCount, double id,
                          const StyleFor& styleFor, double xmin, double xmax, double ymin,
                          double ymax) {
  const int64_t rows = zm.rows, cols = zm.cols;
  const int64_t levelCount = lv.count;
  auto levelAt = [&](int64_t k) { return lv.At(k); };
  double lowest = HUGE_VAL;
  for (int64_t k = 0; k < rows * cols; ++k) lowest = std::min(lowest, zm.re[k]);
  int64_t background = -1;
  for (int64_t k = 0; k < levelCount && styleCount > 0; ++k) {
    if ((styles[k % styleCount].flags & kStyleFill) == 0 || !(levelAt(k) < lowest)) continue;
    if (background < 0 || levelAt(k) > levelAt(background)) background = k;
  }
  if (background >= 0 && int64_t{*d->used} + 21 < d->capacity) {
    const int64_t u = *d->used;
    const double xs[4] = {xmin, xmin, xmax, xmax};
    const double ys[4] = {ymin, ymax, ymax, ymin};
    const int64_t size =
        WriteCurveHead(d->list, u, ElementCode::Polyline, id, -1, styleFor(background), 2, 4);
    std::copy_n(xs, 4, d->list + u + kCurvePointsAt);
    std::copy_n(ys, 4, d->list + u + kCurvePointsAt + 4);
    *d->used = static_cast<int32_t>(u + size);
  }
}

}  // namespace

int PlotContours(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t selector) {
  const bool is3D = selector != 0;
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != 0) return rc;
  nargin = args.count;
  if (nargin < 1) return kTooFewArgin;
  if (nargin > 4) return kTooManyArgin;
  auto depthOf = [&](int32_t i) { return args.Depth(i + 1); };
  // The fourth argument is the style, whatever it holds.
  if (nargin == 4) {
    if (int rc = ParseStyleArgument(&args, 4); rc != 0) return rc;
  }
  const double id = args.id;
  const PlotStyle* styles = args.styles;
  const int32_t styleCount = args.styleCount;
  MatrixArg levels, rect, zm;
  if (nargin >= 3) {
    if (int rc = ReadRealMatrix(ctx, depthOf(2), &levels); rc != 0) return rc;
  }
  if (nargin >= 2) {
    if (int rc = ReadRealMatrix(ctx, depthOf(1), &rect); rc != 0) return rc;
    if (rect.Count() != 0 && rect.Count() != 4) return kBadSize;
  }
  if (int rc = ReadRealMatrix(ctx, depthOf(0), &zm); rc != 0) return rc;
  const int64_t rows = zm.rows, cols = zm.cols;
  int32_t freeBytes = 0;
  Cell* space = nullptr;
  GetFreeDataSpace(ctx, &freeBytes, &space);
  if (int64_t{freeBytes} < rows * cols) return kDataOverflow;
  // A grid without cells has no lines.
  if (rows < 2 || cols < 2) {
    DropValues(ctx, 0, nargin);
    return 0;
  }
  double xmin = 1, xmax = static_cast<double>(cols), ymin = 1, ymax = static_cast<double>(rows);
  if (rect.Count() == 4 && rect.re[0] != rect.re[1] && rect.re[2] != rect.re[3]) {
    xmin = rect.re[0], xmax = rect.re[1], ymin = rect.re[2], ymax = rect.re[3];
  }
  const ContourLevels lv = ChooseContourLevels(levels, zm);
  const int64_t levelCount = lv.count;
  const double zmin = lv.zmin, zmax = lv.zmax;
  auto levelAt = [&](int64_t k) { return lv.At(k); };
  if (int rc = BeginElementList(d); rc != 0) return rc;
  if (is3D) SetSubplot3D(d->subplot, true);
  {
    const double xs[2] = {xmin, xmax};
    const double ys[2] = {ymin, ymax};
    double zs[2] = {zmin, zmax};
    if (levelCount > 0) zs[0] = levelAt(0), zs[1] = levelAt(levelCount - 1);
    GrowSubplotBounds(d->subplot, xs, ys, is3D ? zs : nullptr, 2);
  }
  const int64_t first = *d->used;
  Tracer t{};
  t.z = zm.re;
  t.rows = rows;
  t.cols = cols;
  t.xmin = xmin, t.xmax = xmax, t.ymin = ymin, t.ymax = ymax;
  t.dx = (xmax - xmin) / static_cast<double>(cols - 1);
  t.dy = (ymax - ymin) / static_cast<double>(rows - 1);
  t.visited = reinterpret_cast<uint8_t*>(space);
  bool anyFill = false;
  auto styleFor = [&](int64_t k) {
    PlotStyle style = styleCount > 0 ? styles[k % styleCount] : *d->defaultStyle;
    if ((style.flags & kStyleDefaultColors) != 0) {
      style.flags &= static_cast<uint8_t>(~kStyleDefaultColors);
      style.color = kContourColors[k % 7];
      style.fillColor = style.color;
    }
    return style;
  };
  for (int64_t k = 0; k < levelCount; ++k) {
    const PlotStyle style = styleFor(k);
    t.level = levelAt(k);
    t.fill = !is3D && (style.flags & kStyleFill) != 0;
    anyFill = anyFill || t.fill;
    std::memset(t.visited, 0, static_cast<size_t>(rows * cols));
    if (int rc = TraceContourLevel(&t, d, zm, is3D, id, style); rc != 0) return rc;
  }
  if (anyFill) {
    AddContourBackground(d, zm, lv, styles, styleCount, id, styleFor, xmin, xmax, ymin, ymax);
    OrderRegionsByArea(ctx, d, first);
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

int ContourBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotContours, 0);
}
int Contour3Builtin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotContours, 1);
}

}  // namespace qel
