// Two rows of 65,536 values that differ in every fourth value, by +2 in
// the bits of those in the first half and by -2 in the second half, where
// each changed value's high 32 bits match the lane key at its place in the
// digest long curves once had: each lane added one value's bits and the
// product of the two halves of another value xor its key and place, so
// those products were 0 for both rows and the changes cancelled in the
// sum. A sound digest tells the two rows apart.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qel::testing {

inline constexpr int32_t kCancellingPairPoints = 65536;

struct CancellingPair {
  std::vector<double> first, second;
};

inline CancellingPair MakeCancellingPair() {
  // The former digest's first lane key and the step of its place word.
  constexpr uint64_t kFormerLaneKey = 0xbe4ba423396cfeb8u;
  constexpr uint64_t kFormerPlaceStep = 0x9E3779B97F4A7C15u;
  constexpr int32_t n = kCancellingPairPoints;
  CancellingPair pair{std::vector<double>(n), std::vector<double>(n)};
  for (int32_t i = 0; i < n; ++i) pair.first[i] = 1 + i / 1e6;
  pair.second = pair.first;
  for (uint64_t t = 0; t < n / 4; ++t) {
    const uint64_t high = (kFormerLaneKey ^ (kFormerPlaceStep * (t + 1))) >> 32;
    const uint64_t bits = high << 32 | (0x10000u + 8 * t);
    const uint64_t changed = 4 * t < n / 2 ? bits + 2 : bits - 2;
    std::memcpy(&pair.first[4 * t], &bits, sizeof bits);
    std::memcpy(&pair.second[4 * t], &changed, sizeof changed);
  }
  return pair;
}

}  // namespace qel::testing
