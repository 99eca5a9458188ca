// The general depth sort (Newell's method over the buffer's primitives),
// its working arrays carved from the buffer's words and its screen index;
// the run merge (depth_sort_run.cpp) places primitives with its tests and
// cuts and draws what shares a place through it.
#pragma once

#include <cstdint>

#include "render/depth_sort.h"
#include "render/depth_sort_geometry.h"
#include "render/depth_sort_grid.h"

namespace qel {

// What one sort may spend, a run's merge included, so that any scene ends
// in time that grows with its primitives alone: pair tests, and looks (an
// entry of a grid or the screen index read, an entry sorted or filed),
// kPairTestsAPrimitive tests and kLooksAPairTest times as many looks for
// each primitive the sort starts with, between kLeastPairTests and
// kMostPairTests. Where either runs out the sort stops reordering and
// splitting and draws what is left back to front by the depths of the
// primitives' centres. A scene that needs more has nearly every primitive
// in conflict with hundreds of others (random surfaces through each
// other), where no order can be right for long.
inline constexpr int64_t kPairTestsAPrimitive = 8;
inline constexpr int64_t kLeastPairTests = 1'000'000;
inline constexpr int64_t kMostPairTests = 20'000'000;
// A look costs about a thirtieth of a pair test (two words read against
// two primitives tested); sorting or filing an entry several looks.
inline constexpr int64_t kLooksAPairTest = 16;
inline constexpr int64_t kLooksASortedEntry = 8;
inline constexpr int64_t kLooksAFiledEntry = 32;
// The pair tests of a sort that starts with `primitives`.
inline int64_t PairTestBudget(int64_t primitives) {
  const int64_t share = kPairTestsAPrimitive * (primitives > 0 ? primitives : 0);
  return share < kLeastPairTests ? kLeastPairTests : share > kMostPairTests ? kMostPairTests : share;
}
// The stop poll is asked each time this many looks, a test counting as
// kLooksAPairTest, have been spent: a few milliseconds of work.
inline constexpr int64_t kLooksBetweenPolls = 1 << 20;

// The general sort's arrays, carved from the buffer's words for `room`
// entries of the order: what the order may hold, pieces of splits
// included. The per-entry arrays take `room` words each, the per-primitive
// and the index's group words `capacity` each; the whole buffer's room
// takes all the words.
struct SortArrays {
  int32_t* order = nullptr;     // the primitives still to draw, the next to draw last
  int32_t* position = nullptr;  // a word a primitive: its place in order, -1 once drawn
  int32_t* entries = nullptr;   // the screen index's entries, grouped by cell
  float* farthest = nullptr;    // each index entry's farthest depth
  int32_t* groupWords = nullptr;  // the screen index's group starts and cursors
  // Inside one gathering the places whose boxes meet the one examined;
  // inside one Sort the entries' depth keys.
  int32_t* gathered = nullptr;
  int32_t room = 0;
  int32_t groupWordCount = 0;
};
// The words the arrays take for `room` entries in a buffer of `capacity`.
int64_t SortArrayWords(int32_t capacity, int32_t room);
// Carves them from `words`, which must hold SortArrayWords.
SortArrays CarveSortArrays(int32_t* words, int32_t capacity, int32_t room);

// Below this many primitives trying every pair costs less than the screen
// index.
inline constexpr int32_t kIndexedMinimum = 256;

// The screen index of the entries still to draw: a cell grid (filing
// every box, those outside its area with the large ones) whose groups
// hold their entries by farthest depth, from the back. A look into a
// group stops at the first entry wholly in front of the one examined, and
// skips for good, through the group's cursor, the entries at its start
// that are drawn already.
struct ScreenIndex {
  CellGrid grid;
  int32_t* cursor = nullptr;  // a word a group: its first entry not known to be drawn
  bool built = false;
  bool declined = false;  // it did not pay in this sort: not built again
};

// The state of one sort, and the steps of the general sort that the run
// merge takes too; the others are the general sort's own
// (depth_sort.cpp).
struct Sorter {
  DepthSortBuffer* b = nullptr;
  SortArrays arrays{};
  int64_t budget = 0;      // pair tests left
  int64_t lookBudget = 0;  // looks left
  // Where the next stop poll is due: when budget * kLooksAPairTest +
  // lookBudget falls to this.
  int64_t nextPoll = 0;
  ScreenIndex index{};
  // Pieces of splits join the order; without, they are only added to the
  // buffer (the run merge places them itself).
  bool keepOrder = true;
  // Test finds a conflict also where two triangles overlap with neither
  // wholly in front, whichever is in front at the middle of the overlap.
  bool crossingConflicts = false;

  DepthSortPrimitive& At(int32_t position) { return b->primitives[arrays.order[position]]; }

  // The budgets of a sort of `primitives`, or of the buffer's own.
  void SetBudgets(int64_t primitives) {
    budget = b->pairTestBudget >= 0 ? b->pairTestBudget : PairTestBudget(primitives);
    lookBudget = kLooksAPairTest * budget;
    nextPoll = Left() - kLooksBetweenPolls;
  }
  int64_t Left() const { return budget * kLooksAPairTest + lookBudget; }
  // Either budget is spent: no more tests, cuts or moves.
  bool Spent() const { return budget <= 0 || lookBudget <= 0; }
  // Asks the buffer's stop poll when its time has come (a stop spends
  // both budgets); whether either budget is spent.
  bool Exhausted() {
    if (Left() <= nextPoll) {
      nextPoll = Left() - kLooksBetweenPolls;
      if (b->stopPoll != nullptr && b->stopPoll(b->stopData) != 0) {
        budget = lookBudget = 0;
        nextPoll = INT64_MIN;  // not asked again
      }
    }
    return Spent();
  }

  // The plane of one primitive that is tested against many (Pin), kept
  // until a cut changes a primitive.
  int32_t pinned = -1;
  Plane pinnedPlane{};
  void Pin(int32_t id) {
    if (id == pinned) return;
    pinned = -1;
    if (IsTriangle(b->primitives[id])) pinnedPlane = PlaneAt(id);
    pinned = id;
  }
  // The planes of the triangles tested last, by number: those near one
  // another on screen are tested against one another again and again. A
  // slot's key is the number plus one (0: empty); a cut or an append
  // empties the slot of the primitive it changes.
  static constexpr int32_t kPlaneSlots = 4096;
  int32_t planeKeys[kPlaneSlots] = {};
  Plane planes[kPlaneSlots] = {};
  Plane PlaneAt(int32_t id) {
    if (id == pinned) return pinnedPlane;
    const int32_t slot = id & (kPlaneSlots - 1);
    if (planeKeys[slot] != id + 1) {
      planes[slot] = PlaneOf(b->primitives[id]);
      planeKeys[slot] = id + 1;
    }
    return planes[slot];
  }
  void Changed(const DepthSortPrimitive* p) {
    const auto id = static_cast<int32_t>(p - b->primitives);
    if (planeKeys[id & (kPlaneSlots - 1)] == id + 1) planeKeys[id & (kPlaneSlots - 1)] = 0;
    if (id == pinned) pinned = -1;
  }

  // Cuts primitive `target` (a segment or triangle) by the plane of
  // triangle `cutter`, unforced where the cut counts beside the smaller.
  bool CutByPlane(int32_t target, int32_t cutter, bool forced);

  enum class Verdict { None, Conflict, Split };
  // Whether Q (nearer in the order) must be drawn after P; may split, or
  // with `cut` (ip or iq) cut that one by the other's plane where their
  // projections overlap and neither lies wholly in front of the other.
  Verdict Test(int32_t ip, int32_t iq, bool allowSplit, int32_t cut = -1);
  // Newell's loop over order[0, active): sorts the entries, then draws
  // them back to front, moving, splitting and sorting again as conflicts
  // ask. Leaves active at 0.
  void Run(const DepthSortCallbacks& callbacks, void* data);
};

void DrawPrimitive(const DepthSortPrimitive& p, const DepthSortCallbacks& c, void* data);
// Draws order[0, n) back to front by the depths of the primitives'
// centres, those of equal depth in the order added, and marks the buffer
// cut short: what a sort does with what is left once its budget is spent.
void DrawByCentres(Sorter& s, int32_t n, const DepthSortCallbacks& callbacks, void* data);

// Draws the buffer with its run merged with the other primitives (see
// depth_sort_run.cpp); false, nothing drawn and the buffer's words
// untouched, when it has no run, the run is shorter than the rest or the
// grids cannot be laid.
bool MergeRun(Sorter& s, const DepthSortCallbacks& callbacks, void* data);

}  // namespace qel
