// Polygon meshes and surfaces: both bodies build one Mesh element
// (vertices, colour data or the z range, faces as 32-bit vertex numbers
// packed two to a double) after reading their arguments in place.
#include "plot/meshes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "plot/plot_arguments.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/style_arguments.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// A double array read in place (real part only), stored row by row within
// each plane.
struct Array {
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  int64_t count = 0;
  const double* re = nullptr;
  int32_t Rows() const { return dims[0]; }
  int32_t Cols() const { return dims[1]; }
};

int ReadArray(EngineContext* ctx, int32_t depth, Array* a) {
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = GetDoubleArray(ctx, depth, &a->ndims, a->dims, &count, &re, &im); rc != 0) {
    return rc;
  }
  a->count = count;
  a->re = re;
  return 0;
}

bool IsDoubleArray(EngineContext* ctx, int32_t depth) {
  Array a;
  return !IsCharArg(ctx, depth) && ReadArray(ctx, depth, &a) == 0;
}

// Face letters: each letter sets its bit; an empty text keeps *kind.
int ReadFaceLetters(EngineContext* ctx, int32_t depth, bool star, uint32_t* kind) {
  if (!IsCharArg(ctx, depth)) return kWrongType;
  char* text = nullptr;
  int32_t length = 0;
  if (int rc = GetStringArg(ctx, depth, &text, &length); rc != 0) return rc;
  if (length == 0) return 0;
  uint32_t bits = 0;
  bool onlyStar = true;
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] == 'f') {
      bits |= kMeshFront;
      onlyStar = false;
    } else if (text[i] == 'b') {
      bits |= kMeshBack;
      onlyStar = false;
    } else if (star && text[i] == '*') {
      bits |= kMeshEarClip;
    } else {
      return kUnknownOpt;
    }
  }
  // A star alone shows both sides as well.
  if (onlyStar) bits |= kMeshFront | kMeshBack;
  *kind = bits;
  return 0;
}

// Doubles taken by f faces of q vertices packed two to a double.
int64_t FaceDoubles(int64_t q, int64_t f) { return q * f * 4 / 8 + 1; }

// Writes the kind-word tail shared by plotpoly and surf.
uint32_t ShadingBits(bool styleGiven, const PlotStyle& style, bool hasColors) {
  uint32_t bits = 0;
  if (styleGiven && (style.flags & kStyleFill) == 0) bits |= kMeshEdges;
  bits |= !hasColors && (style.flags & kStyleFill) != 0 ? kMeshStyled : kMeshFilled;
  return bits;
}

// The faces of an element, packed as 32-bit numbers in memory order.
using Ints4 = int32_t __attribute__((vector_size(16)));

class FaceWriter {
 public:
  // The numbers fill all but the last double, and may fill half of it:
  // zeroing it is zeroing what they leave.
  FaceWriter(double* start, int64_t doubles) : bytes_(reinterpret_cast<unsigned char*>(start)) {
    start[doubles - 1] = 0.0;
  }
  void Put(int64_t vertex) {
    const int32_t value = static_cast<int32_t>(vertex);
    std::memcpy(bytes_ + 4 * next_++, &value, 4);
  }
  // The faces of a grid row of `count` quadrilaterals, the first through
  // vertices `first` (its corners first, first + 1, first + 1 + stride,
  // first + stride): each next one a vertex further.
  void PutGridRow(int64_t first, int64_t stride, int64_t count) {
    Ints4 quad = {0, 1, static_cast<int32_t>(stride) + 1, static_cast<int32_t>(stride)};
    quad += static_cast<int32_t>(first);
    for (int64_t k = 0; k < count; ++k) {
      std::memcpy(bytes_ + 4 * next_, &quad, sizeof quad);
      next_ += 4;
      quad += 1;
    }
  }

 private:
  unsigned char* bytes_;
  int64_t next_ = 0;
};

using Doubles2 = double __attribute__((vector_size(16)));

// The vertices of a grid row, cols of them: x from xs, or the column
// numbers from 1 where xs is null, y the row's, z from zs; two at a time,
// as the compiler, unsure that the arrays do not overlap, writes one.
void WriteGridRow(double* px, double* py, double* pz, const double* xs, double y,
                  const double* zs, int64_t cols) {
  const Doubles2 ys = {y, y};
  Doubles2 numbers = {1, 2};
  int64_t j = 0;
  for (; j + 2 <= cols; j += 2) {
    Doubles2 x = numbers, z;
    if (xs != nullptr) std::memcpy(&x, xs + j, sizeof x);
    std::memcpy(&z, zs + j, sizeof z);
    std::memcpy(px + j, &x, sizeof x);
    std::memcpy(py + j, &ys, sizeof ys);
    std::memcpy(pz + j, &z, sizeof z);
    numbers += 2.0;
  }
  for (; j < cols; ++j) {
    px[j] = xs != nullptr ? xs[j] : static_cast<double>(j + 1);
    py[j] = y;
    pz[j] = zs[j];
  }
}

// The smallest and largest finite z, which the colours span: one infinite
// z would leave every other face the colour of the lowest.
void StoreZRange(const double* z, int64_t v, double* out) {
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  WidenByValues(&lo, &hi, z, v, true);
  out[0] = lo;
  out[1] = hi;
}

// The last arguments of plotpoly, mesh and surf, from argument `next` of
// `nargin` on: a style, which starts from *style, then the id (args->id),
// each optional. kTooManyArgin for more.
int ReadStyleAndId(EngineContext* ctx, PlotArguments* args, int32_t nargin, int32_t next,
                   PlotStyle* style) {
  if (next < nargin) {
    args->base = *style;
    if (int rc = ParseStyleArgument(args, next + 1); rc != 0) return rc;
    if (args->styleCount > 0) *style = args->styles[0];
    ++next;
  }
  if (next < nargin) {
    if (int rc = GetRealScalarArg(ctx, nargin - 1 - next, &args->id); rc != 0) return rc;
    ++next;
  }
  return next < nargin ? kTooManyArgin : 0;
}

// A polygon mesh's faces: a strip, a fan or a matrix of vertex numbers
// from 1 (f faces of q vertices each).
struct MeshFaces {
  enum Form { kMatrix, kStrip, kFan } form = kMatrix;
  Array numbers;
  int64_t f = 0, q = 3;
};

// Reads the faces of a mesh of v vertices: "strip" or "fan" (v - 2
// triangles), or a matrix whose entries are whole vertex numbers.
int ReadMeshFaces(EngineContext* ctx, int32_t depth, int64_t v, MeshFaces* faces) {
  if (IsCharArg(ctx, depth)) {
    char* text = nullptr;
    int32_t length = 0;
    if (int rc = GetStringArg(ctx, depth, &text, &length); rc != 0) return rc;
    if (length == 5 && std::memcmp(text, "strip", 5) == 0) {
      faces->form = MeshFaces::kStrip;
    } else if (length == 3 && std::memcmp(text, "fan", 3) == 0) {
      faces->form = MeshFaces::kFan;
    } else {
      return kUnknownOpt;
    }
    faces->f = std::max<int64_t>(v - 2, 0);
    return 0;
  }
  if (!IsPlainDoubleArg(ctx, depth)) return kWrongType;
  const Array& n = faces->numbers;
  if (int rc = ReadArray(ctx, depth, &faces->numbers); rc != 0) return rc;
  faces->f = n.Rows();
  faces->q = n.Cols();
  if (n.count > 0 && (faces->q == 1 || faces->q == 2)) return kBadSize;
  // From the last entry to the first: the first entry decides.
  int rc = 0;
  for (int64_t i = n.count - 1; i >= 0; --i) {
    const double e = n.re[i];
    if (e != std::floor(e)) {
      rc = kNonIntegerIndex;
      break;
    }
    if (!(e >= 1 && e <= static_cast<double>(v))) {
      rc = kIndexOutOfRange;
      break;
    }
  }
  if (rc != 0) return rc;
  if (n.count == 0) faces->f = 0;
  return 0;
}

// A polygon mesh's colour data for v vertices: a value or an RGB row per
// vertex, or one value or RGB triple for the whole mesh; an empty array
// leaves *colorBits zero.
int ReadMeshColors(EngineContext* ctx, int32_t depth, int64_t v, Array* c, uint32_t* colorBits,
                   int64_t* colorDoubles) {
  if (int rc = ReadArray(ctx, depth, c); rc != 0) return rc;
  if (c->count == 0) return 0;
  if (c->count == v && !(c->count == 3 && c->Cols() == 3)) {
    *colorBits = kMeshColorValues;
    *colorDoubles = v;
  } else if (c->count == 3 * v) {
    *colorBits = kMeshRgb;
    *colorDoubles = 3 * v;
  } else if (c->count == 1) {
    *colorBits = kMeshSingleColor | kMeshColorValues;
    *colorDoubles = 1;
  } else if (c->count == 3) {
    *colorBits = kMeshSingleColor | kMeshRgb;
    *colorDoubles = 3;
  } else {
    return kIncompSize;
  }
  return 0;
}

// The faces as vertex numbers from 0, packed from p on.
void WriteMeshFaces(const MeshFaces& faces, double* p) {
  const int64_t f = faces.f, q = faces.q;
  FaceWriter writer(p, FaceDoubles(q, f));
  for (int64_t k = 0; k < f; ++k) {
    if (faces.form == MeshFaces::kStrip) {
      writer.Put(k % 2 == 0 ? k : k + 1);
      writer.Put(k % 2 == 0 ? k + 1 : k);
      writer.Put(k + 2);
    } else if (faces.form == MeshFaces::kFan) {
      writer.Put(0);
      writer.Put(k + 1);
      writer.Put(k + 2);
    } else {
      for (int64_t j = 0; j < q; ++j) {
        writer.Put(static_cast<int64_t>(faces.numbers.re[k * q + j]) - 1);
      }
    }
  }
}

// A surface's Z and, when given, its X and Y: full matrices the size of
// Z, or vectors along its columns and rows (vectorAxes).
struct SurfaceGrid {
  Array x, y, z;
  bool hasGrid = false;
  bool vectorAxes = false;
};

// Reads Z, or X, Y and Z when the second argument is a plain double array;
// *next becomes the argument after them.
int ReadSurfaceGrid(EngineContext* ctx, int32_t nargin, SurfaceGrid* g, int32_t* next) {
  auto depthOf = [&](int32_t i) { return nargin - 1 - i; };
  Array& xa = g->x;
  Array& ya = g->y;
  Array& za = g->z;
  if (nargin >= 3 && IsPlainDoubleArg(ctx, depthOf(1))) {
    if (int rc = ReadArray(ctx, depthOf(2), &za); rc != 0) return rc;
    if (za.ndims > 2) return kBadSize;
    if (int rc = ReadArray(ctx, depthOf(1), &ya); rc != 0) return rc;
    if (int rc = ReadArray(ctx, depthOf(0), &xa); rc != 0) return rc;
    const bool yFull = ya.ndims == 2 && ya.Rows() == za.Rows() && ya.Cols() == za.Cols();
    if (yFull) {
      if (!(xa.ndims == 2 && xa.Rows() == za.Rows() && xa.Cols() == za.Cols())) {
        return kIncompSize;
      }
    } else if (ya.count != za.Rows() || xa.count != za.Cols()) {
      return kIncompSize;
    }
    g->hasGrid = true;
    g->vectorAxes = !yFull;
    *next = 3;
  } else {
    if (int rc = ReadArray(ctx, depthOf(0), &za); rc != 0) return rc;
    if (za.ndims > 2) return kBadSize;
  }
  return 0;
}

// A surface's colours: values or an RGB plane triple the size of Z (r x
// cols), or one value or RGB triple for the whole surface; an empty array
// leaves *colorBits zero.
int ReadSurfaceColors(EngineContext* ctx, int32_t depth, int64_t r, int64_t cols, Array* c,
                      uint32_t* colorBits) {
  if (int rc = ReadArray(ctx, depth, c); rc != 0) return rc;
  if (c->count == 0) return 0;
  if (c->ndims > 3 || (c->ndims == 3 && c->dims[2] != 3)) return kBadSize;
  const bool rgb = c->ndims == 3;
  if (c->Rows() == 1 && c->Cols() == 1) {
    *colorBits = kMeshSingleColor;
  } else if (c->Rows() != r || c->Cols() != cols) {
    return kIncompSize;
  }
  *colorBits |= rgb ? kMeshRgb : kMeshColorValues;
  return 0;
}

// The surface's vertices row by row: Z's rows with X and Y from the full
// matrices, from the vectors, or the column and row numbers from 1.
void WriteSurfaceVertices(const SurfaceGrid& g, double* px, double* py, double* pz) {
  const int64_t r = g.z.Rows();
  const int64_t cols = g.z.Cols();
  for (int64_t i = 0; i < r; ++i) {
    const int64_t row = cols * i;
    if (!g.hasGrid || g.vectorAxes) {
      WriteGridRow(px + row, py + row, pz + row, g.hasGrid ? g.x.re : nullptr,
                   g.hasGrid ? g.y.re[i] : static_cast<double>(i + 1), g.z.re + row, cols);
    } else {
      for (int64_t j = 0; j < cols; ++j) px[row + j] = g.x.re[row + j];
      for (int64_t j = 0; j < cols; ++j) py[row + j] = g.y.re[row + j];
      for (int64_t j = 0; j < cols; ++j) pz[row + j] = g.z.re[row + j];
    }
  }
}

}  // namespace

// plotpoly.
int PlotPolygonMesh(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args, {.types = "$aaa*"}); rc != 0) return rc;
  if (int rc = FindStyleArgument(ctx, &args.count); rc != 0) return rc;
  if (int rc = RefuseUnknownOption(ctx, args.count, StyleOptionTable); rc != 0) return rc;
  nargin = args.count;
  double& id = args.id;
  if (nargin < 4) return kTooFewArgin;
  auto depthOf = [&](int32_t i) { return nargin - 1 - i; };
  const bool hasC = nargin >= 5 && !IsCharArg(ctx, depthOf(4)) && IsDoubleArray(ctx, depthOf(3));
  const int32_t facesAt = hasC ? 4 : 3;
  int32_t next = facesAt + 1;
  uint32_t kind = kMeshFront;
  if (next < nargin) {
    if (int rc = ReadFaceLetters(ctx, depthOf(next), true, &kind); rc != 0) return rc;
    ++next;
  }
  PlotStyle style;
  InitPlotStyle(&style);
  style.lineStyle = 0;
  const bool styleGiven = next < nargin;
  if (int rc = ReadStyleAndId(ctx, &args, nargin, next, &style); rc != 0) return rc;
  Array x, y, z;
  if (int rc = ReadArray(ctx, depthOf(0), &x); rc != 0) return rc;
  if (int rc = ReadArray(ctx, depthOf(1), &y); rc != 0) return rc;
  if (int rc = ReadArray(ctx, depthOf(2), &z); rc != 0) return rc;
  const int64_t v = x.count;
  MeshFaces faces;
  if (int rc = ReadMeshFaces(ctx, depthOf(facesAt), v, &faces); rc != 0) return rc;
  const int64_t f = faces.f, q = faces.q;
  if (y.count != v || z.count != v) return kIncompSize;
  Array c;
  uint32_t colorBits = 0;
  int64_t colorDoubles = 0;
  if (hasC) {
    if (int rc = ReadMeshColors(ctx, depthOf(3), v, &c, &colorBits, &colorDoubles); rc != 0) {
      return rc;
    }
  }
  const bool hasColors = colorBits != 0;
  if (int64_t{*d->used} + 3 * v + 17 + 6 * f >= d->capacity) return kErrPlotOverflow;
  const int64_t size = kMeshVerticesAt + 3 * v + colorDoubles +
                       (hasColors ? 0 : 2) + 1 + FaceDoubles(q, f);
  if (int rc = BeginElementList(d); rc != 0) return rc;
  if (!ElementFits(d, size)) return kErrPlotOverflow;
  kind |= colorBits | (hasColors ? 0 : kMeshZColors) | ShadingBits(styleGiven, style, hasColors);
  if ((kind & kMeshEdges) != 0 && style.lineStyle == 0) style.lineStyle = '_';
  const int64_t u = *d->used;
  WriteElementHeader(d, ElementCode::Mesh, id, 1, size - kElementHeaderDoubles);
  WriteElementStyle(d->list, u, style, false);
  double* e = d->list + u;
  e[kMeshFlagsAt] = kind;
  e[kMeshFaceSizeAt] = static_cast<double>(q);
  e[kMeshVertexCountAt] = static_cast<double>(v);
  double* px = e + kMeshVerticesAt;
  std::copy_n(x.re, v, px);
  std::copy_n(y.re, v, px + v);
  std::copy_n(z.re, v, px + 2 * v);
  double* p = px + 3 * v;
  if ((colorBits & kMeshRgb) != 0 && (colorBits & kMeshSingleColor) == 0 && c.ndims == 2 &&
      c.Rows() == v && c.Cols() == 3) {
    // A v x 3 matrix goes in as the red, green and blue planes.
    for (int64_t ch = 0; ch < 3; ++ch) {
      for (int64_t i = 0; i < v; ++i) p[ch * v + i] = c.re[i * 3 + ch];
    }
  } else if (hasColors) {
    std::copy_n(c.re, colorDoubles, p);
  }
  p += colorDoubles;
  if (!hasColors) {
    StoreZRange(z.re, v, p);
    p += 2;
  }
  p[0] = static_cast<double>(f);
  WriteMeshFaces(faces, p + 1);
  *d->used = static_cast<int32_t>(u + size);
  SetSubplot3D(d->subplot, true);
  GrowSubplotBounds(d->subplot, px, px + v, px + 2 * v, static_cast<int32_t>(v));
  DropValues(ctx, 0, nargin);
  return 0;
}

// mesh, surf.
int PlotSurface(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t selector) {
  const bool isSurf = selector != 0;
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args, {.types = "$a*"}); rc != 0) return rc;
  if (int rc = FindStyleArgument(ctx, &args.count); rc != 0) return rc;
  if (int rc = RefuseUnknownOption(ctx, args.count, StyleOptionTable); rc != 0) return rc;
  nargin = args.count;
  double& id = args.id;
  if (nargin < 1) return kTooFewArgin;
  auto depthOf = [&](int32_t i) { return nargin - 1 - i; };
  SurfaceGrid g;
  int32_t next = 1;
  if (int rc = ReadSurfaceGrid(ctx, nargin, &g, &next); rc != 0) return rc;
  const int64_t r = g.z.Rows();
  const int64_t cols = g.z.Cols();
  Array c;
  uint32_t colorBits = 0;
  if (next < nargin && IsDoubleArray(ctx, depthOf(next))) {
    if (int rc = ReadSurfaceColors(ctx, depthOf(next), r, cols, &c, &colorBits); rc != 0) {
      return rc;
    }
    ++next;
  }
  uint32_t kind = kMeshFront | kMeshBack;
  if (next < nargin && IsCharArg(ctx, depthOf(next))) {
    // A text here is the face letters; the style follows it.
    if (int rc = ReadFaceLetters(ctx, depthOf(next), false, &kind); rc != 0) return rc;
    ++next;
  }
  PlotStyle style;
  InitPlotStyle(&style);
  const bool styleGiven = next < nargin;
  if (int rc = ReadStyleAndId(ctx, &args, nargin, next, &style); rc != 0) return rc;
  // A Z of one row or one column has no quadrilateral: nothing is drawn.
  if (r < 2 || cols < 2) {
    DropValues(ctx, 0, nargin);
    return 0;
  }
  const int64_t v = r * cols;
  const int64_t f = (r - 1) * (cols - 1);
  const bool hasColors = colorBits != 0;
  const int64_t colorDoubles = !hasColors ? 0
                               : (colorBits & kMeshSingleColor) != 0
                                   ? ((colorBits & kMeshRgb) != 0 ? 3 : 1)
                                   : ((colorBits & kMeshRgb) != 0 ? 3 * v : v);
  if (int64_t{*d->used} + 3 * v + 8 * f + 17 >= d->capacity) return kErrPlotOverflow;
  const int64_t size = kMeshVerticesAt + 3 * v + colorDoubles +
                       (hasColors ? 0 : 2) + 1 + FaceDoubles(4, f);
  if (int rc = BeginElementList(d); rc != 0) return rc;
  if (!ElementFits(d, size)) return kErrPlotOverflow;
  kind |= colorBits | (hasColors ? 0 : kMeshZColors);
  if (isSurf) {
    kind |= ShadingBits(styleGiven, style, hasColors);
  } else {
    kind |= styleGiven && !hasColors ? kMeshEdges : kMeshEdgesAndColor;
  }
  if ((kind & kMeshEdges) != 0 && style.lineStyle == 0) style.lineStyle = '_';
  const int64_t u = *d->used;
  WriteElementHeader(d, ElementCode::Mesh, id, 1, size - kElementHeaderDoubles);
  WriteElementStyle(d->list, u, style, false);
  double* e = d->list + u;
  e[kMeshFlagsAt] = kind;
  e[kMeshFaceSizeAt] = 4;
  e[kMeshVertexCountAt] = static_cast<double>(v);
  double* px = e + kMeshVerticesAt;
  double* py = px + v;
  double* pz = py + v;
  WriteSurfaceVertices(g, px, py, pz);
  double* p = pz + v;
  if (hasColors) std::copy_n(c.re, colorDoubles, p);
  p += colorDoubles;
  const double* zRange = nullptr;
  if (!hasColors) {
    StoreZRange(pz, v, p);
    zRange = p;
    p += 2;
  }
  p[0] = static_cast<double>(f);
  FaceWriter writer(p + 1, FaceDoubles(4, f));
  for (int64_t i = 0; i + 1 < r; ++i) writer.PutGridRow(cols * i, cols, cols - 1);
  *d->used = static_cast<int32_t>(u + size);
  SetSubplot3D(d->subplot, true);
  if (!g.hasGrid || g.vectorAxes) {
    // x of the first row, y of the first column.
    GrowSubplotGridBounds(d->subplot, px, 1, static_cast<int32_t>(cols), py, cols,
                          static_cast<int32_t>(r), pz, zRange);
  } else {
    GrowSubplotBounds(d->subplot, px, py, pz, static_cast<int32_t>(v));
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

int PlotpolyBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotPolygonMesh, 0);
}
int MeshBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotSurface, 0);
}
int SurfBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotSurface, 1);
}

}  // namespace qel
