// 3-D elements: projection into the depth sort (curves with stems, plane
// intersections, texts, meshes cut by fans or ear clipping) and the drawing
// of sorted points, segments and lit triangles.
#include "render/three_d_elements.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "render/checked_int.h"
#include "render/depth_sort_geometry.h"
#include "render/finite_runs.h"
#include "render/styled_polyline.h"
#include "render/text_elements.h"

namespace qel {

namespace {

constexpr int32_t Code(ElementCode c) { return static_cast<int32_t>(c); }


bool ReadMesh(const double* el, int64_t elementLength, MeshArrays* m) {
  if (elementLength < kMeshVerticesAt) return false;
  m->flags = TruncateToInt32(el[kMeshFlagsAt]);
  m->k = TruncateToInt32(el[kMeshFaceSizeAt]);
  m->v = TruncateToInt32(el[kMeshVertexCountAt]);
  if (m->k < 3 || m->v < 0 || m->k > 1 << 20) return false;
  int64_t p = kMeshVerticesAt;
  if (p + 3 * int64_t{m->v} > elementLength) return false;
  m->x = el + p;
  m->y = m->x + m->v;
  m->z = m->y + m->v;
  p += 3 * int64_t{m->v};
  m->zmin = 0;
  m->zmax = 1;
  if (m->flags & kMeshZColors) {
    if (p + 2 > elementLength) return false;
    m->zmin = el[p];
    m->zmax = el[p + 1];
    p += 2;
  }
  const int64_t per = (m->flags & kMeshSingleColor) ? 1 : m->v;
  m->values = nullptr;
  m->rgb = nullptr;
  if (m->flags & kMeshColorValues) {
    m->values = el + p;
    p += per;
  }
  if (m->flags & kMeshRgb) {
    m->rgb = el + p;
    p += 3 * per;
  }
  if (p + 1 > elementLength) return false;
  const double faceCount = el[p];
  p += 1;
  const int64_t roomInts = (elementLength - p) * 2;
  if (!(faceCount >= 0) || faceCount * m->k > static_cast<double>(roomInts)) return false;
  m->f = TruncateToInt32(faceCount);
  m->faces = reinterpret_cast<const uint8_t*>(el + p);
  return true;
}

// The depth-sort tag every face of a mesh element starts from.
DepthSortFace MeshFaceTag(const double* el, const double* material, const MeshArrays& m) {
  return {.element = el,
          .userPointer = material,
          .userValue = 0,
          .drawFront = (m.flags & kMeshFront) != 0,
          .drawBack = (m.flags & kMeshBack) != 0,
          .edgeBits = 0};
}

int32_t FaceVertex(const MeshArrays& m, int32_t face, int32_t i) {
  int32_t value;
  std::memcpy(&value, m.faces + 4 * (int64_t{face} * m.k + i), sizeof value);
  return value;
}

bool ReadElementAt(const double* element, ElementHeader* e) {
  const int32_t n = TruncateToInt32(element[3]);
  if (n < 0) return false;
  return ReadElementHeader(element, int64_t{n} + kElementHeaderDoubles, 0, e);
}

bool IsCurveCode(int32_t code) {
  return code == Code(ElementCode::Polyline) || code == Code(ElementCode::ValuedPolyline) ||
         code == Code(ElementCode::Area) || code == Code(ElementCode::Polyline3D);
}

// Ear clipping of one face in projected pixels. Work: 6k doubles. Each
// triangle enters the buffer as `tag` with its own edge bits.
void AddEarClippedFace(const MeshArrays& m, int32_t face, const double* px, const double* py,
                       const double* pd, double* work, DepthSortFace tag,
                       DepthSortBuffer* buffer) {
  const int32_t k = m.k;
  double* ring = work;          // vertex numbers still in the polygon
  double* angle = work + k;     // turning angle at each
  double* outline = work + 2 * k;  // 1 when the edge from this entry to the next is an outline edge
  int32_t n = k;
  for (int32_t i = 0; i < k; ++i) {
    ring[i] = FaceVertex(m, face, i);
    outline[i] = 1;
  }
  auto vx = [&](int32_t i) { return px[static_cast<int32_t>(ring[i])]; };
  auto vy = [&](int32_t i) { return py[static_cast<int32_t>(ring[i])]; };
  auto turn = [&](int32_t i) {
    const int32_t a = (i + n - 1) % n, c = (i + 1) % n;
    const double ix = vx(i) - vx(a), iy = vy(i) - vy(a);
    const double ox = vx(c) - vx(i), oy = vy(c) - vy(i);
    return std::atan2(ix * oy - iy * ox, ix * ox + iy * oy);
  };
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    angle[i] = turn(i);
    sum += angle[i];
  }
  auto add = [&](int32_t a, int32_t b, int32_t c, int32_t mask) {
    const int32_t ia = static_cast<int32_t>(ring[a]), ib = static_cast<int32_t>(ring[b]),
                  ic = static_cast<int32_t>(ring[c]);
    const double x[3] = {px[ia], px[ib], px[ic]};
    const double y[3] = {py[ia], py[ib], py[ic]};
    const double d[3] = {pd[ia], pd[ib], pd[ic]};
    tag.edgeBits = mask;
    (void)AddDepthSortTriangle(buffer, x, y, d, tag);
  };
  while (n >= 4) {
    int32_t best = -1;
    double bestScore = 0;
    for (int32_t i = 0; i < n; ++i) {
      const double score = sum * angle[i];
      if (score > bestScore) {
        bestScore = score;
        best = i;
      }
    }
    if (best < 0) return;
    const int32_t prev = (best + n - 1) % n, next = (best + 1) % n;
    add(prev, best, next, (outline[prev] != 0 ? 1 : 0) | (outline[best] != 0 ? 2 : 0));
    outline[prev] = 0;  // prev -> next is now a diagonal
    for (int32_t i = best; i + 1 < n; ++i) {
      ring[i] = ring[i + 1];
      angle[i] = angle[i + 1];
      outline[i] = outline[i + 1];
    }
    --n;
    const int32_t p = best == 0 ? n - 1 : best - 1;
    const int32_t q = best == n ? 0 : best;
    angle[p] = turn(p);
    angle[q] = turn(q);
  }
  add(0, 1, 2, (outline[0] != 0 ? 1 : 0) | (outline[1] != 0 ? 2 : 0) | (outline[2] != 0 ? 4 : 0));
}

// The fan triangle j of a face: (Q0, Q(j+1), Q(j+2)), edge mask 3 for the
// first, 2 for the middle ones, 6 for the last (7 when it is the only one).
void AddFanTriangle(const MeshArrays& m, int32_t face, int32_t j, const double* px,
                    const double* py, const double* pd, DepthSortFace* tag,
                    DepthSortBuffer* buffer) {
  const int32_t q0 = FaceVertex(m, face, 0), q1 = FaceVertex(m, face, j + 1),
                q2 = FaceVertex(m, face, j + 2);
  int32_t mask = j == 0 ? 3 : 2;
  if (j + 3 == m.k) mask = m.k == 3 ? 7 : 6;
  const double x[3] = {px[q0], px[q1], px[q2]};
  const double y[3] = {py[q0], py[q1], py[q2]};
  const double d[3] = {pd[q0], pd[q1], pd[q2]};
  tag->edgeBits = mask;
  (void)AddDepthSortTriangle(buffer, x, y, d, *tag);
}

// A mesh as surfaces store it: rows x columns vertices, x changing along
// the columns only and y along the rows only, each strictly monotone, and
// the quadrilateral faces (r, c), (r, c + 1), (r + 1, c + 1), (r + 1, c)
// of the grid row by row, fanned (not ear-clipped).
// GridDimensions reads only its rows and columns from the first face and
// the counts, which keep every vertex and face number of the grid within
// the arrays.
bool GridDimensions(const MeshArrays& m, int32_t* rows, int32_t* columns) {
  if (m.k != 4 || (m.flags & kMeshEarClip) || m.f < 1) return false;
  const int32_t c = FaceVertex(m, 0, 3);
  if (FaceVertex(m, 0, 0) != 0 || c < 2 || m.v % c != 0) return false;
  const int32_t r = m.v / c;
  if (r < 2 || int64_t{r - 1} * (c - 1) != m.f) return false;
  *rows = r;
  *columns = c;
  return true;
}

bool ReadGridMesh(const MeshArrays& m, int32_t* rows, int32_t* columns) {
  int32_t r = 0, c = 0;
  if (!GridDimensions(m, &r, &c)) return false;
  const bool xUp = m.x[1] > m.x[0];
  for (int32_t j = 1; j < c; ++j) {
    if (!(xUp ? m.x[j] > m.x[j - 1] : m.x[j] < m.x[j - 1])) return false;
  }
  const bool yUp = m.y[c] > m.y[0];
  for (int32_t i = 0; i < r; ++i) {
    const double* x = m.x + int64_t{i} * c;
    const double* y = m.y + int64_t{i} * c;
    if (i > 0 && !(yUp ? y[0] > y[-c] : y[0] < y[-c])) return false;
    for (int32_t j = 0; j < c; ++j) {
      if (x[j] != m.x[j] || y[j] != y[0]) return false;
    }
  }
  int32_t face = 0;
  for (int32_t i = 0; i + 1 < r; ++i) {
    for (int32_t j = 0; j + 1 < c; ++j, ++face) {
      const int32_t n = c * i + j;
      if (FaceVertex(m, face, 0) != n || FaceVertex(m, face, 1) != n + 1 ||
          FaceVertex(m, face, 2) != n + c + 1 || FaceVertex(m, face, 3) != n + c) {
        return false;
      }
    }
  }
  *rows = r;
  *columns = c;
  return true;
}

// The cells 0 .. cells - 1 of one grid direction in the order far to near
// from an eye above cell `eye` (-1: before the first, cells: after the
// last): those before it from the first on, those after it from the last
// on, then its own. A cell hides only cells farther from the eye's cell
// on the same side.
struct CellOrder {
  int32_t before, afterStart, cells, eye;
  int32_t At(int32_t k) const {
    if (k < before) return k;
    k -= before;
    if (k < cells - afterStart) return cells - 1 - k;
    return eye;
  }
};

CellOrder MakeCellOrder(int32_t eye, int32_t cells) {
  CellOrder o;
  o.cells = cells;
  o.eye = eye;
  o.before = std::clamp(eye, 0, cells);
  o.afterStart = std::max(eye + 1, 0);
  return o;
}

// The cell of a strictly monotone line of positions (stride apart) over
// which `e` lies: cell j spans positions j and j + 1; -1 before the first
// position, count - 1 from the last on.
int32_t EyeCell(const double* positions, int64_t stride, int32_t count, double e) {
  const bool up = positions[stride] > positions[0];
  int32_t low = 0, high = count;  // positions [0, low) are passed, [high, count) are not
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    const double v = positions[mid * stride];
    if (up ? v <= e : v >= e) low = mid + 1;
    else high = mid;
  }
  return low - 1;
}

// The cell of an eye at infinity toward `direction` along a line of
// positions: after the last when the positions grow that way.
int32_t FarEyeCell(const double* positions, int64_t stride, int32_t count, double direction) {
  const bool up = positions[stride] > positions[0];
  if (direction == 0) return -1;
  return (direction > 0) == up ? count - 1 : -1;
}

}  // namespace

DepthSectionNeed MeasureDepthSection(const double* list, int64_t end, int64_t first) {
  DepthSectionNeed need;
  int32_t adders = 0;
  const double* lastMesh = nullptr;
  int64_t lastMeshPrimitives = 0;
  const double* largestMesh = nullptr;  // the last of the meshes with the most faces
  int64_t largestMeshPrimitives = 0;
  ElementHeader e;
  for (int64_t p = first; ReadSectionElement(list, end, p, false, &e); p = e.next) {
    const int32_t code = e.code;
    int64_t added = 0;
    if (IsCurveCode(code)) {
      if (e.n < kLongStyleDoubles + 1) continue;
      const int planes = code == Code(ElementCode::Polyline) || code == Code(ElementCode::Area) ? 2 : 3;
      const int32_t m = BoundedCount(list, e, e.start + kCurveCountAt, planes);
      if (m <= 0) continue;
      PlotStyle style;
      ReadElementStyle(list, e.start, false, nullptr, &style);
      added = (style.lineStyle != 0 ? m - 1 : 0) + (style.marker != 0 ? m : 0) +
              ((style.flags & kStyleStems) ? m : 0);
      need.projectionDoubles = std::max(need.projectionDoubles, 3 * int64_t{m});
    } else if (code == Code(ElementCode::Mesh)) {
      MeshArrays m;
      if (!ReadMesh(list + e.start, e.next - e.start, &m)) continue;
      int64_t projection = 3 * int64_t{m.v};
      if ((m.flags & kMeshEarClip) && m.k >= 4) projection += 6 * int64_t{m.k};
      need.projectionDoubles = std::max(need.projectionDoubles, projection);
      added = int64_t{m.f} * (m.k - 2);
      lastMesh = list + e.start;
      lastMeshPrimitives = added;
      if (added >= largestMeshPrimitives) {
        largestMesh = lastMesh;
        largestMeshPrimitives = added;
      }
    } else if (code == Code(ElementCode::PlaneIntersection) || code == Code(ElementCode::PlainText) ||
               code == Code(ElementCode::MathText) || code == Code(ElementCode::PlainText3D) ||
               code == Code(ElementCode::MathText3D)) {
      added = 1;
    }
    if (added > 0) ++adders;
    need.primitives += added;
  }
  auto isGrid = [](const double* element) {
    MeshArrays m;
    int32_t rows = 0, columns = 0;
    ElementHeader me;
    return ReadElementAt(element, &me) && ReadMesh(element, me.next, &m) &&
           ReadGridMesh(m, &rows, &columns);
  };
  if (adders == 1 && lastMesh != nullptr) {
    if (isGrid(lastMesh)) {
      need.gridMesh = lastMesh;
      need.primitives -= lastMeshPrimitives;
    }
  } else if (largestMesh != nullptr && 2 * largestMeshPrimitives >= need.primitives &&
             isGrid(largestMesh)) {
    need.runMesh = largestMesh;
  }
  return need;
}

namespace {

int64_t DepthSortDoubles(const DepthSectionNeed& need) {
  return (DepthSortBufferBytes(need.primitives) + 7) / 8;
}

int64_t FirstPartNeed(const DepthSectionNeed& need) {
  return need.projectionDoubles + kDepthTextScratch;
}

}  // namespace

int64_t DepthSectionScratch(const DepthSectionNeed& need) {
  return FirstPartNeed(need) + DepthSortDoubles(need);
}

int64_t DepthScratchFirstPart(const DepthSectionNeed& need, int64_t length) {
  if (length <= 0) return 0;
  const int64_t half = length / 2;
  const int64_t sort = DepthSortDoubles(need);
  const int64_t first = FirstPartNeed(need);
  if (half >= first && length - half >= sort) return half;
  if (length - sort >= first) return length - sort;
  // Short of both: the largest projection before the depth sort, which
  // keeps room for its header at least.
  const int64_t header = (DepthSortBufferBytes(0) + 7) / 8;
  return std::max(half, std::min(need.projectionDoubles, length - header));
}

void AddCurveToDepthSort(const double* element, const double* x, const double* y,
                         const double* depth, int32_t count, const PlotStyle& style,
                         const double* material, DepthSortBuffer* buffer) {
  if (style.lineStyle != 0) {
    for (int32_t i = 1; i < count; ++i) {
      (void)AddDepthSortSegment(buffer, element, material, i - 1, x[i - 1], y[i - 1],
                                depth[i - 1], x[i], y[i], depth[i]);
    }
  }
  if (style.marker != 0) {
    for (int32_t i = 0; i < count; ++i) {
      (void)AddDepthSortPoint(buffer, element, material, i, x[i], y[i], depth[i]);
    }
  }
}

void AddCurveElementToDepthSort(const double* list, const ElementHeader& e,
                                const SubplotScale& scale, const double* material,
                                double* scratch, int64_t scratchLength, DepthSortBuffer* buffer) {
  if (e.n < kLongStyleDoubles + 1) return;
  const int64_t at = e.start;
  const bool hasZ = e.code == Code(ElementCode::Polyline3D);
  const int planes = e.code == Code(ElementCode::Polyline) || e.code == Code(ElementCode::Area) ? 2 : 3;
  const int32_t m = BoundedCount(list, e, at + kCurveCountAt, planes);
  if (m <= 0 || 3 * int64_t{m} > scratchLength) return;
  PlotStyle style;
  ReadElementStyle(list, at, false, nullptr, &style);
  const double* x = list + at + kCurvePointsAt;
  const double* y = x + m;
  const double* z = hasZ ? y + m : nullptr;
  double* px = scratch;
  double* py = px + m;
  double* pd = py + m;
  DataToPixel(&scale, x, y, z, m, px, py, pd);
  const double* el = list + at;
  if (style.flags & kStyleStems) {
    // Stems from the base plane (z = 1 on a logarithmic z axis) to each point.
    const double base = (scale.scaleFlags & 0x24) ? 1 : 0;
    PlotStyle stem = style;
    stem.lineStyle = '_';
    stem.marker = 0;
    for (int32_t i = 0; i < m; ++i) {
      if (!Finite(px[i], py[i])) continue;
      double bx, by, bd;
      DataToPixel(&scale, &x[i], &y[i], &base, 1, &bx, &by, &bd);
      const double sx[2] = {bx, px[i]}, sy[2] = {by, py[i]}, sd[2] = {bd, pd[i]};
      AddCurveToDepthSort(el, sx, sy, sd, 2, stem, material, buffer);
    }
  }
  ForEachFiniteRun(px, py, m, [&](int32_t i, int32_t j) {
    AddCurveToDepthSort(el, px + i, py + i, pd + i, j - i, style, material, buffer);
  });
}

void AddTextElementToDepthSort(const double* list, const ElementHeader& e,
                               const SubplotScale& scale, DepthSortBuffer* buffer) {
  if (e.n < 3) return;
  const double* p = list + e.start + kTextPointAt;
  const double z = p[2];
  double px, py, pd;
  DataToPixel(&scale, &p[0], &p[1], &z, 1, &px, &py, &pd);
  (void)AddDepthSortPoint(buffer, list + e.start, nullptr, 0, px, py, pd);
}

void AddMeshToDepthSort(const double* list, const ElementHeader& e, const SubplotScale& scale,
                        const double* material, double* scratch, int64_t scratchLength,
                        DepthSortBuffer* buffer) {
  MeshArrays m;
  const double* el = list + e.start;
  if (!ReadMesh(el, e.next - e.start, &m)) return;
  if (3 * int64_t{m.v} > scratchLength) return;
  double* px = scratch;
  double* py = px + m.v;
  double* pd = py + m.v;
  DataToPixel(&scale, m.x, m.y, m.z, m.v, px, py, pd);
  DepthSortFace tag = MeshFaceTag(el, material, m);
  const bool earClip = (m.flags & kMeshEarClip) && m.k >= 4;
  if (earClip && 3 * int64_t{m.v} + 6 * int64_t{m.k} > scratchLength) return;
  for (int32_t face = 0; face < m.f; ++face) {
    bool valid = true;
    for (int32_t i = 0; i < m.k && valid; ++i) {
      const int32_t q = FaceVertex(m, face, i);
      valid = q >= 0 && q < m.v;
    }
    if (!valid) continue;
    tag.userValue = face;
    if (earClip) {
      AddEarClippedFace(m, face, px, py, pd, scratch + 3 * int64_t{m.v}, tag, buffer);
      continue;
    }
    for (int32_t j = 0; j + 2 < m.k; ++j) AddFanTriangle(m, face, j, px, py, pd, &tag, buffer);
  }
}

namespace {

// The fan triangles of a grid mesh's faces in the order AddGridMeshInOrder
// adds them: emit(m, face, q, edgeBits, px, py, pd) for each, with its
// corners' vertex numbers q[3], its edge bits as AddFanTriangle gives them
// and the mesh's projected vertices. `el` is a mesh that MeasureDepthSection
// found to be a grid in this paint (its gridMesh or runMesh), so only the
// grid's dimensions are read again, not its half a million numbers.
template <typename Emit>
bool VisitGridInOrder(const double* el, const SubplotScale& scale, double* scratch,
                      int64_t scratchLength, Emit&& emit) {
  ElementHeader e;
  MeshArrays m;
  int32_t rows = 0, columns = 0;
  if (!ReadElementAt(el, &e) || !ReadMesh(el, e.next, &m) || !GridDimensions(m, &rows, &columns)) {
    return false;
  }
  if (3 * int64_t{m.v} > scratchLength) return false;
  // The grid in the camera's space before the view turns it (each axis
  // scaled by its aspect), where a face lies over its cell.
  const double* ia = scale.inverseAspect;
  const double* gx = m.x;  // the first row: the column positions
  const double* gy = m.y;  // the first column, `columns` apart: the row positions
  const double sx = ia[0], sy = ia[1];
  if (!(sx != 0 && sy != 0 && std::isfinite(sx) && std::isfinite(sy))) return false;
  // The eye's place over the grid in data units, or in orthographic views
  // the direction toward the viewer.
  double ex = 0, ey = 0;
  const bool perspective = scale.orthographic == 0;
  const double* R = scale.projRight;
  const double* U = scale.projUp;
  const double* F = scale.projForward;
  if (perspective) {
    // The point the view maps to its origin: R p = -r3, U p = -u3, F p = -f3.
    const double det = R[0] * (U[1] * F[2] - U[2] * F[1]) - R[1] * (U[0] * F[2] - U[2] * F[0]) +
                       R[2] * (U[0] * F[1] - U[1] * F[0]);
    if (!(std::fabs(det) > 0) || !std::isfinite(det)) return false;
    const double b0 = -R[3], b1 = -U[3], b2 = -F[3];
    const double p0 = (b0 * (U[1] * F[2] - U[2] * F[1]) - R[1] * (b1 * F[2] - U[2] * b2) +
                       R[2] * (b1 * F[1] - U[1] * b2)) / det;
    const double p1 = (R[0] * (b1 * F[2] - U[2] * b2) - b0 * (U[0] * F[2] - U[2] * F[0]) +
                       R[2] * (U[0] * b2 - b1 * F[0])) / det;
    ex = p0 / sx;
    ey = p1 / sy;
    if (!std::isfinite(ex) || !std::isfinite(ey)) return false;
  } else {
    // Depth grows toward the viewer: the view looks along -F, in data
    // units (F0 / sx, F1 / sy).
    ex = F[0] / sx;
    ey = F[1] / sy;
  }
  const int32_t cellColumns = columns - 1, cellRows = rows - 1;
  const int32_t eyeColumn = perspective ? EyeCell(gx, 1, columns, ex) : FarEyeCell(gx, 1, columns, ex);
  const int32_t eyeRow = perspective ? EyeCell(gy, columns, rows, ey) : FarEyeCell(gy, columns, rows, ey);
  const CellOrder columnOrder = MakeCellOrder(eyeColumn, cellColumns);
  const CellOrder rowOrder = MakeCellOrder(eyeRow, cellRows);
  double* px = scratch;
  double* py = px + m.v;
  double* pd = py + m.v;
  DataToPixel(&scale, m.x, m.y, m.z, m.v, px, py, pd);
  for (int32_t a = 0; a < cellRows; ++a) {
    const int32_t i = rowOrder.At(a);
    const double y0 = gy[int64_t{i} * columns], dy = gy[int64_t{i + 1} * columns] - y0;
    for (int32_t b = 0; b < cellColumns; ++b) {
      const int32_t j = columnOrder.At(b);
      const int32_t face = i * cellColumns + j;
      // Triangle 0 holds the corner (r, c + 1) and triangle 1 the corner
      // (r + 1, c), on either side of the diagonal from (r, c): the one on
      // the eye's side comes last. Signs in data units carry over to the
      // scaled grid as both scales have the same sign product.
      const double dx = gx[j + 1] - gx[j];
      const double firstSide = -dy * dx;
      const double eyeSide = perspective ? dx * (ey - y0) - dy * (ex - gx[j]) : dx * ey - dy * ex;
      const bool firstNearer = (firstSide > 0 && eyeSide > 0) || (firstSide < 0 && eyeSide < 0);
      // The face's corners n, n + 1, n + columns + 1, n + columns: fan
      // triangle 0 takes the first three, 1 the first and the last two.
      const int32_t n = i * columns + j;
      const int32_t first[3] = {n, n + 1, n + columns + 1};
      const int32_t second[3] = {n, n + columns + 1, n + columns};
      if (firstNearer) emit(m, face, second, 6, px, py, pd);
      emit(m, face, first, 3, px, py, pd);
      if (!firstNearer) emit(m, face, second, 6, px, py, pd);
    }
  }
  return true;
}

}  // namespace

bool AddGridMeshInOrder(const double* el, const SubplotScale& scale, const double* material,
                        double* scratch, int64_t scratchLength, DepthSortBuffer* buffer) {
  return VisitGridInOrder(el, scale, scratch, scratchLength,
                          [&](const MeshArrays& m, int32_t face, const int32_t q[3],
                              int32_t edgeBits, const double* px, const double* py,
                              const double* pd) {
                            DepthSortFace tag = MeshFaceTag(el, material, m);
                            tag.userValue = face;
                            tag.edgeBits = edgeBits;
                            const double x[3] = {px[q[0]], px[q[1]], px[q[2]]};
                            const double y[3] = {py[q[0]], py[q[1]], py[q[2]]};
                            const double d[3] = {pd[q[0]], pd[q[1]], pd[q[2]]};
                            (void)AddDepthSortTriangle(buffer, x, y, d, tag);
                          });
}

DepthDrawContext MakeDepthDrawContext(DrawTarget target, const ColorMapView& colorMap,
                                      const double* lights, int32_t lightCount, double* scratch,
                                      int64_t scratchLength) {
  return DepthDrawContext{
      .target = target,
      .colorMap = colorMap,
      .lights = lightCount > 0 ? lights : nullptr,
      .lightCount = lights != nullptr && lightCount > 0 ? lightCount : 0,
      .scratch = scratch,
      .scratchBytes = scratchLength > 0 ? static_cast<size_t>(scratchLength) * 8 : 0};
}

const DepthSortCallbacks kDepthDrawCallbacks{DrawSortedPoint, DrawSortedSegment, DrawSortedTriangle,
                                             DrawSortedRun};

void FlushDepthDraw(DepthDrawContext* context) {
  DepthDrawContext& c = *context;
  if (c.pending == 0) return;
  OutputTriangles(c.target, c.pendingX, c.pendingY, c.pendingFill, c.pending, c.pendingStyle);
  c.pending = 0;
}

void DrawSortedPoint(void* data, const double* element, const void*, int32_t, float x, float y,
                     float) {
  DepthDrawContext& c = *static_cast<DepthDrawContext*>(data);
  FlushDepthDraw(&c);
  ElementHeader e;
  if (!ReadElementAt(element, &e)) return;
  if (IsCurveCode(e.code)) {
    PlotStyle style;
    ReadElementStyle(element, 0, false, nullptr, &style);
    const double px = x, py = y;
    DrawStyledPolyline(&px, &py, 1, style, c.target);
    return;
  }
  const bool math = e.code == Code(ElementCode::MathText) || e.code == Code(ElementCode::MathText3D);
  if (!math && e.code != Code(ElementCode::PlainText3D)) return;  // 58 is not drawn in 3-D
  const int32_t length = BoundedTextLength(element, e, math ? 11 : 8);
  if (length < 0) return;
  const char* text = PackedText(element, math ? 12 : 9);
  const int32_t alignment = TruncateToInt32(element[7]);
  if (!math) {
    OutputDrawText(c.target, x, y, text, length, alignment, nullptr);
    return;
  }
  const uint32_t colour = ColorFromNumber(element[9]);
  const double size = c.scale != nullptr ? MathTextSize(element[8], *c.scale, c.target) : element[8];
  DrawMathText(x, y, alignment & 0xff, text, length, size, &colour, element[10] != 0,
               c.scratch, c.scratchBytes, c.target);
}

void DrawSortedSegment(void* data, const double* element, const void*, int32_t, const float x[2],
                       const float y[2], const float[2], const int32_t[2]) {
  DepthDrawContext& c = *static_cast<DepthDrawContext*>(data);
  FlushDepthDraw(&c);
  ElementHeader e;
  if (!ReadElementAt(element, &e)) return;
  if (!IsCurveCode(e.code) && e.code != Code(ElementCode::PlaneIntersection) &&
      e.code != Code(ElementCode::Mesh)) {
    return;
  }
  PlotStyle style;
  // The plane intersection carries the short form.
  ReadElementStyle(element, 0, e.code == Code(ElementCode::PlaneIntersection), nullptr, &style);
  if (style.flags & kStyleStems) style.lineStyle = '_';
  const double px[2] = {x[0], x[1]}, py[2] = {y[0], y[1]};
  OutputPolyline(c.target, px, py, 2, style);
}

namespace {

// The fill colour of a face of the context's mesh, lit as it faces.
uint32_t FaceColor(const DepthDrawContext& c, const void* material, int32_t face, bool front) {
  const MeshArrays& m = c.mesh;
  // Brightness from the lights, with the face normal in data coordinates.
  double s = 1;
  if (c.lights != nullptr && c.lightCount > 0) {
    const double* mat = static_cast<const double*>(material);
    const double ambient = mat != nullptr ? mat[kMaterialAt] : kDefaultAmbient;
    const double diffuse = mat != nullptr ? mat[kMaterialAt + 1] : kDefaultDiffuse;
    const int32_t i0 = FaceVertex(m, face, 0), i1 = FaceVertex(m, face, 1),
                  i2 = FaceVertex(m, face, 2);
    const double ax = m.x[i1] - m.x[i0], ay = m.y[i1] - m.y[i0], az = m.z[i1] - m.z[i0];
    const double bx = m.x[i2] - m.x[i0], by = m.y[i2] - m.y[i0], bz = m.z[i2] - m.z[i0];
    double n[3] = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    s = ambient;
    if (length > 0) {
      const double sign = front ? 1 : -1;
      for (double& v : n) v = sign * v / length;
      for (int32_t l = 0; l < c.lightCount; ++l) {
        const double* d = c.lights + kLightDoubles * int64_t{l};
        const double dot = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
        if (dot > 0) s += diffuse * dot;
      }
    }
    if (s > 1) s = 1;
    if (!(s >= 0)) s = 0;
  }
  if (m.flags & (kMeshEdgesAndColor | kMeshFilled)) {
    uint8_t rgba[4] = {0, 0, 0, 255};
    // The mean over the face's finite corners: beside a hole of NaN
    // heights the triangles of a face drawn from its finite corners take
    // their colour, not the colour map's lowest (NaN where none is finite).
    auto finiteMean = [&](const double* plane) {
      double sum = 0;
      int32_t count = 0;
      for (int32_t i = 0; i < m.k; ++i) {
        const double value = plane[FaceVertex(m, face, i)];
        if (std::isfinite(value)) {
          sum += value;
          ++count;
        }
      }
      return count > 0 ? sum / count : NAN;
    };
    auto mean = [&](const double* plane) {
      double sum = 0;
      if (m.k == 4) {
        // A grid face (a surface's hundreds of thousands): its corners
        // read at once, summed in the same order.
        int32_t v[4];
        std::memcpy(v, m.faces + 16 * int64_t{face}, sizeof v);
        sum += plane[v[0]];
        sum += plane[v[1]];
        sum += plane[v[2]];
        sum += plane[v[3]];
        return std::isfinite(sum) ? sum / 4 : finiteMean(plane);
      }
      for (int32_t i = 0; i < m.k; ++i) sum += plane[FaceVertex(m, face, i)];
      return std::isfinite(sum) ? sum / m.k : finiteMean(plane);
    };
    if ((m.flags & kMeshRgb) && m.rgb != nullptr) {
      for (int plane = 0; plane < 3; ++plane) {
        const bool single = (m.flags & kMeshSingleColor) != 0;
        const double value = single ? m.rgb[plane] : mean(m.rgb + plane * int64_t{m.v});
        const double level = std::floor(s * 255.9999 * value);
        rgba[plane] = static_cast<uint8_t>(level > 0 ? (level < 255 ? level : 255) : 0);
      }
    } else {
      double t;
      if ((m.flags & kMeshColorValues) && m.values != nullptr) {
        t = (m.flags & kMeshSingleColor) ? m.values[0] : mean(m.values);
      } else {
        t = mean(m.z);
        if (m.flags & kMeshZColors) {
          const double range = m.zmax - m.zmin;
          t = range > 0 ? (t - m.zmin) / range : 0;
        }
      }
      ColormapLookup(c.colorMap, t, rgba);
      // Unlit (s 1) the levels stay as they are.
      for (int plane = 0; plane < 3 && s != 1; ++plane) {
        rgba[plane] = static_cast<uint8_t>(std::floor(rgba[plane] * s + 0.5));
      }
    }
    return RgbaColor(rgba[0], rgba[1], rgba[2], 255);
  }
  return c.meshStyle.fillColor;
}

// The pixels that the filled faces of the mesh span on `scale` in x or y:
// the median of faces sampled evenly through the mesh. INFINITY for a
// mesh of edges alone (no filled faces), whose edges are all it shows.
double MeshFaceSpan(const MeshArrays& m, const SubplotScale* scale) {
  if ((m.flags & (kMeshFilled | kMeshStyled)) == 0 || scale == nullptr || m.f < 1) return INFINITY;
  constexpr int32_t kCorners = 8;  // of a face, enough for its extent
  double spans[kEdgeSampleFaces];
  int32_t count = 0;
  const int32_t samples = std::min(m.f, kEdgeSampleFaces);
  for (int32_t s = 0; s < samples; ++s) {
    const int32_t face = static_cast<int32_t>(int64_t{m.f} * s / samples);
    double x[kCorners], y[kCorners], z[kCorners], px[kCorners], py[kCorners];
    const int32_t k = std::min(m.k, kCorners);
    bool valid = true;
    for (int32_t i = 0; i < k && valid; ++i) {
      const int32_t q = FaceVertex(m, face, i);
      valid = q >= 0 && q < m.v;
      if (valid) {
        x[i] = m.x[q];
        y[i] = m.y[q];
        z[i] = m.z[q];
      }
    }
    if (!valid) continue;
    DataToPixel(scale, x, y, z, k, px, py, nullptr);
    double x0 = px[0], x1 = px[0], y0 = py[0], y1 = py[0];
    for (int32_t i = 1; i < k; ++i) {
      x0 = std::min(x0, px[i]);
      x1 = std::max(x1, px[i]);
      y0 = std::min(y0, py[i]);
      y1 = std::max(y1, py[i]);
    }
    const double span = std::max(x1 - x0, y1 - y0);
    if (std::isfinite(span)) spans[count++] = span;
  }
  if (count == 0) return INFINITY;
  std::nth_element(spans, spans + count / 2, spans + count);
  return spans[count / 2];
}

// Whether two styles are the same in every field (a PlotStyle has no
// padding).
bool SameStyle(const PlotStyle& a, const PlotStyle& b) {
  return std::memcmp(&a, &b, sizeof(PlotStyle)) == 0;
}

// Makes `element` the context's mesh, read once for all its triangles;
// whether it is a mesh.
bool UseMesh(DepthDrawContext& c, const double* element) {
  if (element != c.meshElement) {
    // The mesh met before this one is kept beside it: the faces of two
    // surfaces through each other come in turns.
    std::swap(c.meshElement, c.spareMeshElement);
    std::swap(c.meshRead, c.spareMeshRead);
    std::swap(c.mesh, c.spareMesh);
    std::swap(c.meshStyle, c.spareMeshStyle);
    std::swap(c.meshFill, c.spareMeshFill);
    std::swap(c.meshEdges, c.spareMeshEdges);
    if (element != c.meshElement) {
      ElementHeader e;
      c.meshElement = element;
      c.meshRead = ReadElementAt(element, &e) && e.code == Code(ElementCode::Mesh) &&
                   ReadMesh(element, e.next, &c.mesh);
      if (c.meshRead) {
        ReadElementStyle(element, 0, false, nullptr, &c.meshStyle);
        c.meshFill = c.meshStyle;
        c.meshFill.flags = kStyleFill;
        c.meshFill.lineWidth = 0;
        // Faces of a few pixels are neither outlined in the line's colour
        // nor given their edges: those would cover them. Measured in
        // screen pixels, whose lines the output's pens keep on any device:
        // a page draws the faces of its layout as the window does.
        const double span = MeshFaceSpan(c.mesh, c.scale) / LayoutScale(*c.target.out);
        const bool small = span < kMinEdgedFacePixels;
        if (small) c.meshFill.lineStyle = 0;
        c.meshEdges = (c.mesh.flags & (kMeshEdgesAndColor | kMeshEdges)) != 0 && !small;
        // Faces of a few more pixels keep their edges but lose the
        // outline of each triangle, which draws the edges again and the
        // faces' diagonals.
        if (span < kFullEdgedFacePixels) c.meshFill.lineStyle = 0;
      }
    }
    c.lastFace = -1;
    // The faces held back stay with this mesh's where they are drawn
    // alike: the output gets the same faces in the same order and style.
    if (c.pending > 0 && !(c.meshRead && SameStyle(c.meshFill, c.pendingStyle))) FlushDepthDraw(&c);
    if (c.pending == 0) c.pendingStyle = c.meshFill;
  }
  return c.meshRead;
}

// The visible edges of a triangle, drawn at once.
void DrawTriangleEdges(DepthDrawContext& c, const float x[3], const float y[3],
                       const int32_t edges[3]) {
  const bool visible[3] = {edges[0] != kEdgeHidden, edges[1] != kEdgeHidden,
                           edges[2] != kEdgeHidden};
  if (!visible[0] && !visible[1] && !visible[2]) return;
  FlushDepthDraw(&c);
  double ex[4], ey[4];
  int32_t n = 0;
  if (visible[0] && visible[2] && !visible[1]) {
    const int order[3] = {2, 0, 1};
    for (int i : order) {
      ex[n] = x[i];
      ey[n++] = y[i];
    }
  } else {
    int first = 0;
    while (!visible[first]) ++first;
    ex[n] = x[first];
    ey[n++] = y[first];
    for (int k = first; k < 3 && visible[k]; ++k) {
      ex[n] = x[(k + 1) % 3];
      ey[n++] = y[(k + 1) % 3];
    }
  }
  OutputPolyline(c.target, ex, ey, n, c.meshStyle);
}

// A triangle of face `face` of the context's mesh: its fill held back
// with the faces before it, its style drawn, its visible edges. In line:
// a surface's half a million triangles come through here.
inline void DrawMeshTriangle(DepthDrawContext& c, const void* material, int32_t face,
                             const float x[3], const float y[3], const int32_t edges[3],
                             bool front) {
  const MeshArrays& m = c.mesh;
  if (!c.meshRead || face < 0 || face >= m.f || c.stopped) return;
  if (--c.trianglesBeforePoll <= 0) {
    c.trianglesBeforePoll = kTrianglesBetweenStopPolls;
    if (c.stopPoll != nullptr && c.stopPoll(c.stopData) != 0) {
      c.stopped = true;
      return;
    }
  }
  if (face != c.lastFace || front != c.lastFront || material != c.lastMaterial) {
    // Else the other triangle of the face: the same colour.
    c.lastFill = FaceColor(c, material, face, front);
    c.lastFace = face;
    c.lastFront = front;
    c.lastMaterial = material;
  }
  if (m.flags & kMeshFilled) {
    // Held back with the faces before it, all in the mesh's fill style.
    const int32_t i = c.pending++;
    double* px = c.pendingX + 3 * i;
    double* py = c.pendingY + 3 * i;
    px[0] = x[0];
    px[1] = x[1];
    px[2] = x[2];
    py[0] = y[0];
    py[1] = y[1];
    py[2] = y[2];
    c.pendingFill[i] = c.lastFill;
    if (c.pending == kPendingFaces) FlushDepthDraw(&c);
  } else if (m.flags & kMeshStyled) {
    FlushDepthDraw(&c);
    const double px[3] = {x[0], x[1], x[2]}, py[3] = {y[0], y[1], y[2]};
    OutputPolyline(c.target, px, py, 3, c.meshStyle);
  }
  if (c.meshEdges) DrawTriangleEdges(c, x, y, edges);
}

}  // namespace

void DrawSortedTriangle(void* data, const double* element, const void* material, int32_t face,
                        const float x[3], const float y[3], const float[3],
                        const int32_t edges[3], bool front) {
  DepthDrawContext& c = *static_cast<DepthDrawContext*>(data);
  if (UseMesh(c, element)) DrawMeshTriangle(c, material, face, x, y, edges, front);
}

void DrawSortedRun(void* data, const DepthSortPrimitive* first, int32_t count) {
  DepthDrawContext& c = *static_cast<DepthDrawContext*>(data);
  for (int32_t i = 0; i < count; ++i) {
    const DepthSortPrimitive& p = first[i];
    // Nearly all are triangles.
    if (p.kind == kDepthFrontTriangle || p.kind == kDepthBackTriangle) {
      if (UseMesh(c, p.element)) {
        DrawMeshTriangle(c, p.userPointer, p.userValue, p.x, p.y, p.flags,
                         p.kind == kDepthFrontTriangle);
      }
      continue;
    }
    switch (p.kind) {
      case kDepthSegment:
        DrawSortedSegment(data, p.element, p.userPointer, p.userValue, p.x, p.y, p.depth, p.flags);
        break;
      case kDepthPoint:
        DrawSortedPoint(data, p.element, p.userPointer, p.userValue, p.x[0], p.y[0], p.depth[0]);
        break;
      default: break;
    }
  }
}

bool DrawGridMeshInOrder(const double* el, const SubplotScale& scale, const double* material,
                         double* scratch, int64_t scratchLength, const DepthSortBuffer* b,
                         DepthDrawContext* context) {
  DepthDrawContext& c = *context;
  if (b == nullptr || !UseMesh(c, el)) return false;
  const bool drawFront = (c.mesh.flags & kMeshFront) != 0;
  const bool drawBack = (c.mesh.flags & kMeshBack) != 0;
  DepthSortPrimitive p{};
  return VisitGridInOrder(el, scale, scratch, scratchLength,
                          [&](const MeshArrays&, int32_t face, const int32_t q[3],
                              int32_t edgeBits, const double* px, const double* py,
                              const double* pd) {
                            const double x[3] = {px[q[0]], px[q[1]], px[q[2]]};
                            const double y[3] = {py[q[0]], py[q[1]], py[q[2]]};
                            const double d[3] = {pd[q[0]], pd[q[1]], pd[q[2]]};
                            if (!MakeDepthSortTriangle(b, x, y, d, edgeBits, drawFront, drawBack,
                                                       &p) ||
                                !KeptByAdd(b, p)) {
                              return;
                            }
                            OrderVertices(&p);
                            DrawMeshTriangle(c, material, face, p.x, p.y, p.flags,
                                             p.kind == kDepthFrontTriangle);
                          });
}


}  // namespace qel
