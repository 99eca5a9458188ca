// In-place Shell sorts over the gap sequence 1, 4, 13, 40, ... (h = 3h + 1):
// the first pass uses the largest gap below n, the last gap 1. They work on
// the data where they lie and need no memory of their own.
#pragma once

#include <cstdint>

namespace qel {

// Sorts n 32-bit integers ascending.
void ShellSortInts(int32_t* values, int32_t n);

// Sorts n keys ascending and moves each companion entry with its key; equal
// keys keep no guaranteed order.
void ShellSortIntPairs(int32_t* keys, int32_t* companion, int32_t n);

}  // namespace qel
