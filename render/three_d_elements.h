// 3-D elements: curves, plane intersections, meshes and texts of a 3-D
// subplot projected into the depth sort, and the callbacks that draw the
// sorted primitives (lit and coloured mesh faces, visible edges, markers,
// texts).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/depth_sort.h"
#include "render/display_list.h"
#include "render/graphics_output.h"
#include "render/image_elements.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"

namespace qel {

// Reflectances without a Material element.
inline constexpr double kDefaultAmbient = 0.2;
inline constexpr double kDefaultDiffuse = 0.8;

// The arrays of a Mesh element, checked against its payload.
struct MeshArrays {
  int32_t flags;
  int32_t k;  // vertices per face
  int32_t v;  // vertices
  int32_t f;  // faces
  const double* x;
  const double* y;
  const double* z;
  double zmin, zmax;
  const double* values;  // colour values (one, or v)
  const double* rgb;     // red, green, blue planes (3, or 3v)
  const uint8_t* faces;  // f * k int32 vertex numbers
};

// Filled faces a depth-sorted drawing holds back to hand to the output in
// one call (OutputTriangles): enough that a run's set-up is nothing beside
// its faces, few enough to sit on the stack.
inline constexpr int32_t kPendingFaces = 256;
// Triangles drawn between two asks of the context's stop poll: a few
// hundred microseconds of drawing even where each covers many pixels.
inline constexpr int32_t kTrianglesBetweenStopPolls = 512;
// Filled faces are outlined in the line's colour, and their edges drawn,
// only where a typical face spans at least this many screen pixels (the
// output's pixels over its LayoutScale, so that a page keeps the window's
// look): a one-pixel outline on each side of a face of a few pixels covers
// most of it, and a surface in a small subplot would show the line's colour
// alone.
inline constexpr double kMinEdgedFacePixels = 5;
// Below this many screen pixels a face's triangles are not outlined: only
// its edges are drawn, once.
inline constexpr double kFullEdgedFacePixels = 16;
// Faces sampled for a mesh's typical size on the output.
inline constexpr int32_t kEdgeSampleFaces = 64;

// What the drawing callbacks share: the output, the section's colour map
// and lights, and scratch for math text; and what the triangle callback
// keeps between calls: the mesh it met last, read once for its hundreds of
// thousands of triangles, the fill of the face it drew last (the other
// triangle of a face comes next), and the filled faces not yet handed to
// the output (FlushDepthDraw), drawn before anything else is: those of
// meshes whose faces are filled in one style go in one call, so that the
// faces of two surfaces through each other, which come in turns, are not
// handed out a few at a time.
struct DepthDrawContext {
  DrawTarget target;
  ColorMapView colorMap;
  const double* lights;  // the Lights payload, or null
  int32_t lightCount;
  double* scratch;
  size_t scratchBytes;
  // Asked every kTrianglesBetweenStopPolls triangles (null: never);
  // non-zero ends the drawing of triangles for the rest of the paint, as
  // the abort keys and Ctrl+Q held during a long paint ask.
  int (*stopPoll)(void* data) = nullptr;
  void* stopData = nullptr;
  int32_t trianglesBeforePoll = kTrianglesBetweenStopPolls;
  bool stopped = false;
  // The section's scale, by which a mesh's faces are measured on the
  // output (null: every edge is drawn).
  const SubplotScale* scale = nullptr;
  const double* meshElement = nullptr;
  bool meshRead = false;  // the element is a mesh read into `mesh`
  MeshArrays mesh{};
  PlotStyle meshStyle{};
  PlotStyle meshFill{};  // the style its filled faces are drawn in
  bool meshEdges = false;  // its visible edges are drawn (faces not too small)
  // The mesh met before it, as read then.
  const double* spareMeshElement = nullptr;
  bool spareMeshRead = false;
  MeshArrays spareMesh{};
  PlotStyle spareMeshStyle{};
  PlotStyle spareMeshFill{};
  bool spareMeshEdges = false;
  int32_t lastFace = -1;
  bool lastFront = false;
  const void* lastMaterial = nullptr;
  uint32_t lastFill = 0;
  int32_t pending = 0;
  // The style the faces held back are filled in: the mesh's, set when a
  // mesh takes over with none held back.
  PlotStyle pendingStyle{};
  double pendingX[3 * kPendingFaces] = {};
  double pendingY[3 * kPendingFaces] = {};
  uint32_t pendingFill[kPendingFaces] = {};
};

// What the elements of a 3-D section ask of the scratch: the doubles of
// the largest projection and the primitives added to the depth sort. A
// mesh of grid faces that is the section's only element with primitives
// is drawn in an order known beforehand (AddGridMeshInOrder) and adds
// none: gridMesh is then its element. Else the largest grid mesh, when it
// has at least as many faces as the other elements have primitives, goes
// to the sort in that order as a run (BeginDepthSortRun): runMesh is its
// element, counted in primitives.
struct DepthSectionNeed {
  int64_t projectionDoubles = 0;
  int64_t primitives = 0;
  const double* gridMesh = nullptr;
  const double* runMesh = nullptr;
};
// Walks the section's elements after its header at `first` up to `end`.
DepthSectionNeed MeasureDepthSection(const double* list, int64_t end, int64_t first);
// Doubles of the scratch that the first part keeps beside a projection for
// math texts, and the scratch a 3-D section needs in all: the first part
// and the depth sort's buffer.
inline constexpr int64_t kDepthTextScratch = 4096;
int64_t DepthSectionScratch(const DepthSectionNeed& need);
// The first part of a section's scratch of `length` doubles (projections,
// math texts); the depth sort takes the rest. Half, as long as each half
// holds its part's need; else the depth sort gets its need and the first
// part the rest; when the scratch holds less than both, half, or more for
// the largest projection (the depth sort then refuses some primitives).
int64_t DepthScratchFirstPart(const DepthSectionNeed& need, int64_t length);

// Segments (i - 1, i) with index i - 1 when the style has a line, every
// point with its index when it has a marker.
void AddCurveToDepthSort(const double* element, const double* x, const double* y,
                         const double* depth, int32_t count, const PlotStyle& style,
                         const double* material, DepthSortBuffer* buffer);

// The element handlers of a 3-D subplot's second pass; the scratch holds
// the projected points. `material` is the last Material element met, or null.
void AddCurveElementToDepthSort(const double* list, const ElementHeader& e,
                                const SubplotScale& scale, const double* material,
                                double* scratch, int64_t scratchLength, DepthSortBuffer* buffer);
void AddTextElementToDepthSort(const double* list, const ElementHeader& e,
                               const SubplotScale& scale, DepthSortBuffer* buffer);
void AddMeshToDepthSort(const double* list, const ElementHeader& e, const SubplotScale& scale,
                        const double* material, double* scratch, int64_t scratchLength,
                        DepthSortBuffer* buffer);

// Adds the faces of a mesh measured as gridMesh (MeasureDepthSection), far
// to near as the scale's camera sees them: a face can hide only faces
// whose grid cells lie farther from the eye's place over the grid, on
// the same side of it in rows and in columns, and of the two triangles of
// a face the one on the eye's side of their diagonal can hide the other.
// The buffer draws them at once (DrawDepthSortAddsAtOnce). False, adding
// nothing, when the projection does not fit the scratch or the camera has
// no eye (a singular view).
bool AddGridMeshInOrder(const double* element, const SubplotScale& scale, const double* material,
                        double* scratch, int64_t scratchLength, DepthSortBuffer* buffer);

// Draws the faces of a mesh measured as gridMesh in the order
// AddGridMeshInOrder adds them, as a buffer `b` that draws at once would
// draw them through kDepthDrawCallbacks with `context`, without the
// buffer's adds and callbacks. False, drawing nothing, where
// AddGridMeshInOrder is false.
bool DrawGridMeshInOrder(const double* element, const SubplotScale& scale, const double* material,
                         double* scratch, int64_t scratchLength, const DepthSortBuffer* b,
                         DepthDrawContext* context);

// The drawing callbacks' context and the callbacks. The context holds
// filled faces back: FlushDepthDraw hands them to the output, and must
// come before anything else draws on it.
DepthDrawContext MakeDepthDrawContext(DrawTarget target, const ColorMapView& colorMap,
                                      const double* lights, int32_t lightCount, double* scratch,
                                      int64_t scratchLength);
void FlushDepthDraw(DepthDrawContext* context);
extern const DepthSortCallbacks kDepthDrawCallbacks;

void DrawSortedPoint(void* context, const double* element, const void* material, int32_t index,
                     float x, float y, float depth);
void DrawSortedSegment(void* context, const double* element, const void* material, int32_t index,
                       const float x[2], const float y[2], const float depth[2],
                       const int32_t marks[2]);
void DrawSortedTriangle(void* context, const double* element, const void* material, int32_t face,
                        const float x[3], const float y[3], const float depth[3],
                        const int32_t edges[3], bool front);
// The faces of a run, as DrawSortedTriangle draws each (and any other
// primitive as its callback would).
void DrawSortedRun(void* context, const DepthSortPrimitive* first, int32_t count);

}  // namespace qel
