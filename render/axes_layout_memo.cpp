// The axes' layout memo of a figure's paint.
#include "render/axes_layout_memo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

void AxesLayoutMemo::StartAxisMeasures() {
  // A new generation frees the whole table at once, since Slot takes an entry of another
  // generation as free. When the counter wraps to 0, old entries could match reused numbers, so
  // all are zeroed and counting restarts at 1.
  if (++generation_ == 0) {
    for (MeasuredLabel& e : measured_) e.generation = 0;
    generation_ = 1;
  }
  kept_ = 0;
}

const AxesLayoutMemo::MeasuredLabel* AxesLayoutMemo::Slot(const char* text, int32_t length,
                                                          double lineHeight) const {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (int32_t i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
  }
  // The rounded height only picks where the run starts. The exact height is compared below, so
  // 12.001 and 12.002 (both 768) share a run but stay apart.
  hash ^= static_cast<uint32_t>(std::lround(lineHeight * 64));
  // The table is never full (kMostMeasured): a run ends at a free slot.
  for (uint32_t slot = hash;; ++slot) {
    const MeasuredLabel& e = measured_[slot & (kMeasuredSlots - 1)];
    if (e.generation != generation_ ||
        (e.length == length && e.lineHeight == lineHeight &&
         std::memcmp(e.text, text, static_cast<size_t>(length)) == 0)) {
      return &e;
    }
  }
}

AxesLayoutMemo::MeasuredLabel* AxesLayoutMemo::Slot(const char* text, int32_t length,
                                                    double lineHeight) {
  return const_cast<MeasuredLabel*>(std::as_const(*this).Slot(text, length, lineHeight));
}

bool AxesLayoutMemo::FindMeasure(const char* text, int32_t length, double lineHeight, double* w,
                                 double* h) const {
  // Before the first StartAxisMeasures the zeroed entries carry generation 0 too, so none would
  // look free and Slot could probe forever.
  if (generation_ == 0 || length < 0 || length > kTickLabelBytes) return false;
  const MeasuredLabel* e = Slot(text, length, lineHeight);
  if (e->generation != generation_) return false;
  *w = e->w;
  *h = e->h;
  return true;
}

void AxesLayoutMemo::KeepMeasure(const char* text, int32_t length, double lineHeight, double w,
                                 double h) {
  if (generation_ == 0 || length < 0 || length > kTickLabelBytes) return;
  // Must come before Slot: at 768 entries the axis's measures are dropped, which keeps free slots
  // to end each probe.
  if (kept_ >= kMostMeasured) StartAxisMeasures();
  MeasuredLabel* e = Slot(text, length, lineHeight);
  // An equal text and height keeps its first size and is not counted twice.
  if (e->generation == generation_) return;
  e->generation = generation_;
  std::memcpy(e->text, text, static_cast<size_t>(length));
  e->length = length;
  e->lineHeight = lineHeight;
  e->w = w;
  e->h = h;
  ++kept_;
}

bool AxesLayoutMemo::FindEndPair(const EndPairKey& key, bool* found, EndLabelPair* pair) const {
  for (int32_t i = 0; i < endPairCount_; ++i) {
    const EndPairEntry& e = endPairs_[i];
    // A key holding a NaN equals nothing, itself included, so its search runs again.
    if (!(e.key == key)) continue;
    *found = e.found;
    if (e.found) *pair = e.pair;
    return true;
  }
  return false;
}

void AxesLayoutMemo::KeepEndPair(const EndPairKey& key, bool found, const EndLabelPair& pair) {
  EndPairEntry& e = endPairs_[nextEndPair_];
  e.key = key;
  e.found = found;
  e.pair = pair;
  // After index 47 writing returns to 0, the oldest entry, while the count stays at 48.
  nextEndPair_ = (nextEndPair_ + 1) % kEndPairs;
  endPairCount_ = std::min(endPairCount_ + 1, kEndPairs);
}

}  // namespace qel
