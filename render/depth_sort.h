// The 3-D depth sort: points, segments and triangles projected to pixels
// with a depth, kept in one caller-given area, ordered back to front with
// Newell's method (sort by nearest depth, reorder conflicting neighbours,
// split along planes when reordering cannot help) and handed to callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

// Kinds of a primitive.
enum DepthSortKind : int32_t {
  kDepthNone = 0,
  kDepthPoint = 1,
  kDepthSegment = 2,
  kDepthFrontTriangle = 3,
  kDepthBackTriangle = 4,
};

// Segment end marks and triangle edge flags.
inline constexpr int32_t kSegmentFirstEnd = 0;
inline constexpr int32_t kSegmentSecondEnd = 1;
inline constexpr int32_t kSegmentCutEnd = 3;
inline constexpr int32_t kEdgeDrawn = 2;
inline constexpr int32_t kEdgeHidden = 3;

// One primitive; depth grows toward the viewer, and once sorting starts
// vertex 0 is the nearest. Packed so that it takes 112 bytes with its
// working words.
struct DepthSortPrimitive {
  int8_t kind;         // a DepthSortKind
  int8_t vertexCount;  // 1 to 3
  uint8_t moved;       // moved back once during ordering
  uint8_t spare;
  float x[3];
  float y[3];
  float depth[3];
  int32_t flags[3];  // segment end marks, or per edge k (vertex k to k + 1) drawn or hidden
  float bounds[4];   // xmin, xmax, ymin, ymax
  int32_t userValue;        // given by the caller
  const double* element;    // the display-list element it comes from
  const void* userPointer;  // given by the caller
};

// The header at the start of the caller's area; the primitives follow
// it, then kDepthSortWordsPerPrimitive words a primitive in which each
// sort carves the working arrays it names (the order, the screen index,
// the run merge's grids and places).
struct DepthSortCallbacks;
struct DepthSortBuffer {
  DepthSortPrimitive* primitives;
  int32_t* words;  // kDepthSortWordsPerPrimitive * capacity
  int32_t capacity;
  int32_t count;   // added, pieces of splits included
  int32_t active;  // order entries still to be drawn while a sort runs
  uint32_t yDown;  // the output's y grows downwards (facing test)
  uint32_t clipOn;
  float clip[4];   // xmin, xmax, ymin, ymax
  // Every add is numbered in the order made (those dropped or refused
  // included): the number of the next one, and that of the first refused
  // for want of room (-1 none).
  int64_t offered;
  int64_t firstRefused;
  // While set (DrawDepthSortAddsAtOnce) adds are not kept: those numbered
  // from drawFrom on are drawn at once through these callbacks.
  const DepthSortCallbacks* direct;
  void* directData;
  int64_t drawFrom;
  // The primitives [runFirst, runEnd) were added in an order in which none
  // hides one added after it (a grid surface far to near, see
  // BeginDepthSortRun); empty when runEnd <= runFirst.
  int32_t runFirst;
  int32_t runEnd;
  // What a sort may spend: the pair tests (-1, as InitDepthSortBuffer
  // sets it: a share of the primitives, see SortAndDrawPrimitives), and a
  // poll asked every few milliseconds of sorting (null: none), non-zero to
  // end the sorting as a spent budget does.
  int64_t pairTestBudget;
  int (*stopPoll)(void* data);
  void* stopData;
  // Set by a sort that spent its budget or was stopped, so that what was
  // left went back to front by the depths of the primitives' centres.
  uint32_t cutShort;
};

// The working words a primitive brings: the general sort's order, place
// and screen index take six, and so do the run merge's places and grids.
inline constexpr size_t kDepthSortWordsPerPrimitive = 6;
// Bytes one primitive takes with its working words.
inline constexpr size_t kDepthSortBytesPerPrimitive =
    sizeof(DepthSortPrimitive) + kDepthSortWordsPerPrimitive * sizeof(int32_t);
static_assert(sizeof(DepthSortPrimitive) == 88 && kDepthSortBytesPerPrimitive == 112);

// Lays a buffer out in `memory` (aligned for pointers); null when the size
// does not hold the header.
DepthSortBuffer* InitDepthSortBuffer(void* memory, size_t bytes, bool yDown);
// The bytes a buffer takes that holds `primitives` with room for the
// pieces that splitting them makes in most scenes (a scene that splits
// more only has some pairs left unsplit).
int64_t DepthSortBufferBytes(int64_t primitives);
void SetDepthSortClip(DepthSortBuffer* b, float xmin, float xmax, float ymin, float ymax);

// Each add returns 1 without a buffer, 2 when the buffer is full (nothing
// added; the caller draws it later, see DrawDepthSortAddsAtOnce), 0
// otherwise, also when the primitive was dropped (a NaN coordinate,
// outside the clip box, a face not drawn) or drawn at once.
int AddDepthSortPoint(DepthSortBuffer* b, const double* element, const void* userPointer,
                      int32_t userValue, double x, double y, double depth);
int AddDepthSortSegment(DepthSortBuffer* b, const double* element, const void* userPointer,
                        int32_t userValue, double x0, double y0, double depth0, double x1,
                        double y1, double depth1);
// How a triangle or quad enters the buffer: what the callbacks get back
// with it, the faces kept and the edges drawn.
struct DepthSortFace {
  const double* element = nullptr;
  const void* userPointer = nullptr;  // given by the caller
  int32_t userValue = 0;              // given by the caller
  bool drawFront = true;              // kept when it faces the viewer
  bool drawBack = true;               // kept when it faces away
  int32_t edgeBits = 0;               // bit k set: edge k (vertex k to k + 1) is drawn
};
int AddDepthSortTriangle(DepthSortBuffer* b, const double x[3], const double y[3],
                         const double depth[3], const DepthSortFace& face);
// Corners 0, 1, 2 and 0, 2, 3; the shared diagonal is hidden.
int AddDepthSortQuad(DepthSortBuffer* b, const double x[4], const double y[4],
                     const double depth[4], const DepthSortFace& face);

struct DepthSortCallbacks {
  void (*point)(void* data, const double* element, const void* userPointer, int32_t userValue,
                float x, float y, float depth);
  void (*segment)(void* data, const double* element, const void* userPointer, int32_t userValue,
                  const float x[2], const float y[2], const float depth[2], const int32_t marks[2]);
  void (*triangle)(void* data, const double* element, const void* userPointer, int32_t userValue,
                   const float x[3], const float y[3], const float depth[3],
                   const int32_t edges[3], bool front);
  // Where set, the faces of a run that come one after another are handed
  // out together: `count` primitives from `first`, each as the callback
  // of its kind would take it (a surface's hundreds of thousands of faces
  // without a call each).
  void (*run)(void* data, const DepthSortPrimitive* first, int32_t count) = nullptr;
};

// The adds from BeginDepthSortRun to EndDepthSortRun come in an order in
// which none hides one added after it, where they overlap on screen (the
// faces of a grid surface far to near). The sort keeps that order among
// them and places the other primitives between them, testing each only
// against the faces its screen box meets. One run a buffer: a second
// begin ends the first run there.
void BeginDepthSortRun(DepthSortBuffer* b);
void EndDepthSortRun(DepthSortBuffer* b);

// Orders the primitives back to front and draws each through its callback
// (null callbacks draw nothing). The buffer is used up. The work is
// bounded: pair tests and looks into the screen grids in proportion to
// the primitives (between a least and a most), past which, or once the
// stop poll answers non-zero, what is still to be placed or ordered is
// drawn back to front by the depths of the primitives' centres. Each primitive is
// checked only against those whose screen boxes meet its own, found
// through a grid of screen cells, so the work grows with the overlaps on
// screen rather than with the square of the count. A run (BeginDepthSortRun)
// at least as long as the rest is not sorted: each other primitive gets
// its place among the run's, after those it must be drawn after and
// before those it must be drawn before, split by a face's plane when it
// passes through the run; those that share a place are sorted among
// themselves.
void SortAndDrawPrimitives(DepthSortBuffer* b, const DepthSortCallbacks& callbacks, void* data);

// From now on the adds are numbered from `offered` and drawn at once, in
// the order made, through the callbacks, those numbered below `from`
// skipped. The primitives a full buffer refused are drawn so after the
// sorted ones by making the same adds again from where the first was
// refused; a scene whose order is known beforehand is drawn so from the
// start, unsorted. A drawn primitive is prepared as the sort prepares it.
// The callbacks run inside the adds: they must not use memory that the
// caller's adds still read.
void DrawDepthSortAddsAtOnce(DepthSortBuffer* b, const DepthSortCallbacks* callbacks, void* data,
                             int64_t offered, int64_t from);

}  // namespace qel
