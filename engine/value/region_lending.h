// The loans between the engine's regions at the block's maximum, where
// they grow no more: the data stack, variable memory and the descriptor
// stack lend each other their free room, and the engine gives up free
// room to what the host keeps beside it. The amounts every loan offers,
// the engine's and the runtime's, are reckoned here (OfferLoan).
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// The first amount a loan offers for a request of `need`: the need and a
// quarter more, as a growth gives, and `floor` at least (so that a run of
// small requests does not move a border each time).
constexpr int64_t FirstLoanOffer(int64_t need, int64_t floor = 0) {
  return std::max(need + need / 4, floor);
}
// `amount` rounded up to a whole number of `unit`s.
constexpr int64_t RoundUpToUnit(int64_t amount, int64_t unit) {
  return (amount + unit - 1) / unit * unit;
}
// Whether a loan offers the least that serves the request itself once the
// halving of its offers passes below it.
enum class LeastOffer : uint8_t {
  kOffered,
  // Loans inside the engine: a lender left with just the request's need
  // would have no room for its result (a value built on the data stack
  // with the last of variable memory's free tail fails as it is stored,
  // naming variable memory instead of what could not be built).
  kNotOffered,
};
// Offers `lend` (a callable taking an amount, true when it moved that
// much) a loan, largest first: `first`, then half of the last offer each
// time while that is not below `least` (the least that serves the
// request), and `least` itself last as `leastOffer` says; each rounded up
// to whole `unit`s. Nothing is offered when `first` is below `least` (the
// lender has not that much to spare). The request runs again after a loan
// and asks once more for what it still lacks. True at the first offer
// taken.
template <typename Lend>
bool OfferLoan(int64_t first, int64_t least, int64_t unit, LeastOffer leastOffer, Lend lend) {
  least = RoundUpToUnit(least, unit);
  int64_t offer = RoundUpToUnit(first, unit);
  if (offer < least) return false;
  for (;;) {
    if (lend(offer)) return true;
    const int64_t half = RoundUpToUnit(offer / 2, unit);
    if (half >= least && half < offer) {
      offer = half;
    } else if (leastOffer == LeastOffer::kOffered && offer != least) {
      offer = least;
    } else {
      return false;
    }
  }
}

// Moves the border between the main data stack and variable memory, which
// lies above it, by `cells` without growing the block: up (cells > 0) into
// the free cells at the end of variable memory, so that memory the
// variables freed serves the data stack, or down (cells < 0) into the free
// top of the data stack. The blocks in use keep their offsets. For a host
// whose block can grow no further (regions otherwise never shrink). False,
// with nothing changed, when the free cells are too few, engine tasks
// exist, or the data stack holds cells at its far end.
bool MoveDataVariableBorder(EngineContext* ctx, int64_t cells);
// Moves the border between variable memory and the main descriptor stack,
// which lies above it, by `cells` (8 bytes, two descriptor words) without
// growing the block: down (cells < 0) into the free cells at the end of
// variable memory, so that memory the variables freed serves the
// descriptor stack, or up (cells > 0) into the descriptor stack's free top.
// The descriptors in use move with the border; variable blocks in use stay.
// False, with nothing changed, when the free room is too small or engine
// tasks exist.
bool MoveVariableDescriptorBorder(EngineContext* ctx, int64_t cells);
// At the block's maximum, where regions grow no more: gives the region
// that overflowed (`region`, a GrowthRegionOf code) free room of the
// others so that a request of `needBytes` (0: not known) may fit: the data
// stack and variable memory lend each other their free room, and the
// descriptor stack takes that of variable memory and the data stack (a kept
// error message moves down first, lest it pin variable memory's free
// tail). The room lent is the need and a quarter more, 512 KB at least, or
// less when that is all there is (the instruction runs again and asks for
// what it still lacks). False, with nothing changed, when the others have too
// little free room or the region is code memory.
//
// `note` (held by the host for one piece of work: a handler call, a console
// line; zero at its start) records the last lend between the data stack and
// variable memory. Work that gave up all it held and asks again (a handler
// call whose inputs did not fit is made anew) could have the two lend the
// same room to and fro for ever, each attempt failing in the other one:
// room that went back once to where it came from, its taker holding no more
// than it did then, does not go back again; the taker keeps free the need
// it took the room for, and the rest must come from outside the engine (or
// the work fails).
struct EngineLendNote {
  int32_t region = 0;      // kDataOverflow or kVarOverflow; 0: no lend yet
  int32_t reversals = 0;   // lends in a row that gave room back (at most 2)
  int64_t needCells = 0;   // the request it took room for
  int64_t usedCells = 0;   // its used extent then
};
bool LendFreeEngineRoom(EngineContext* ctx, int32_t region, int64_t needBytes,
                        EngineLendNote* note);
// The bytes free at the end of variable memory, behind its last block in
// use: what a growth of variable memory's region adds to. Walks the blocks.
int64_t FreeVariableTailBytes(EngineContext* ctx);
// Gives up the last `bytes` (a multiple of 8) of the instance's region, for
// a host whose block is at its maximum to lend them to what it keeps
// beside the engine: the free cells at the end of variable memory, then the
// data stack's free top, while each keeps 512 KB free; what lies above
// them moves down (variable blocks in use keep their offsets from the
// base). Code positions are offsets and stay good. False, with nothing changed, when the free room is too
// small or engine tasks exist.
bool ShrinkEngineInstance(EngineContext* ctx, int64_t bytes);

}  // namespace qel
