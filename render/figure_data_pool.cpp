// The figure data pool's blocks: search, merge, compaction, reservation and
// commit.
#include "render/figure_data_pool.h"

#include <cstring>

#include "render/checked_int.h"
#include "render/render_codes.h"

namespace qel {

namespace {

// P[0]: L in bytes 0-3, the compacted flag in byte 4.
void SetLength(double* pool, int32_t length) {
  std::memcpy(reinterpret_cast<unsigned char*>(pool), &length, 4);
}
bool IsCompacted(const double* pool) {
  return reinterpret_cast<const unsigned char*>(pool)[4] != 0;
}
void SetCompacted(double* pool, bool on) {
  reinterpret_cast<unsigned char*>(pool)[4] = on ? 1 : 0;
}

// The block area: area index b is P[1 + b].
double* Area(double* pool) { return pool + 1; }
const double* Area(const double* pool) { return pool + 1; }

// The size word of the block at b; 0 for a damaged word (zero, beyond the
// int32 range or running past the area).
int32_t BlockSize(const double* pool, int32_t b) {
  const int32_t length = DataPoolLength(pool);
  const int32_t s = TruncateToInt32(Area(pool)[b]);
  if (s == INT32_MIN) return 0;
  const int32_t magnitude = s < 0 ? -s : s;
  if (magnitude > length - b) return 0;
  return s;
}
int32_t Magnitude(int32_t s) { return s < 0 ? -s : s; }

void SetBlock(double* pool, int32_t b, int32_t size) { Area(pool)[b] = size; }

// The area index of the owner's used block, -1 when it has none.
int32_t FindOwnerBlock(const double* pool, int32_t owner) {
  const int32_t length = DataPoolLength(pool);
  for (int32_t b = 0; b < length;) {
    const int32_t s = BlockSize(pool, b);
    if (s == 0) return -1;
    if (s >= kPoolBlockHeaderDoubles && TruncateToInt32(Area(pool)[b + 1]) == owner) return b;
    b += Magnitude(s);
  }
  return -1;
}

struct FreeSearch {
  int32_t largest = -1;  // area index of the largest free block
  int32_t largestSize = 0;
  int32_t total = 0;
};

// One walk that merges adjacent free blocks and finds the largest.
FreeSearch WalkFreeBlocks(double* pool) {
  FreeSearch r;
  const int32_t length = DataPoolLength(pool);
  for (int32_t b = 0; b < length;) {
    int32_t s = BlockSize(pool, b);
    if (s == 0) break;
    if (s < 0) {
      while (b - s < length) {
        const int32_t next = BlockSize(pool, b - s);
        if (next >= 0) break;
        s += next;
        SetBlock(pool, b, s);
      }
      r.total += -s;
      if (-s > r.largestSize) {
        r.largestSize = -s;
        r.largest = b;
      }
    }
    b += Magnitude(s);
  }
  return r;
}

// The used doubles, and the write index after compaction.
int32_t CompactBlocks(double* pool) {
  const int32_t length = DataPoolLength(pool);
  int32_t write = 0;
  for (int32_t b = 0; b < length;) {
    const int32_t s = BlockSize(pool, b);
    if (s == 0) break;
    if (s > 0) {
      if (write != b) {
        std::memmove(Area(pool) + write, Area(pool) + b, static_cast<size_t>(s) * sizeof(double));
      }
      write += s;
    }
    b += Magnitude(s);
  }
  if (write < length) SetBlock(pool, write, -(length - write));
  SetCompacted(pool, true);
  return write;
}

// The block containing area index a, -1 when none.
int32_t BlockContaining(const double* pool, int32_t a) {
  const int32_t length = DataPoolLength(pool);
  for (int32_t b = 0; b < length;) {
    const int32_t s = BlockSize(pool, b);
    if (s == 0) return -1;
    if (a >= b && a < b + Magnitude(s)) return b;
    b += Magnitude(s);
  }
  return -1;
}

}  // namespace

void InitDataPool(double* pool, int64_t n) {
  int64_t length = n - kPoolOverheadDoubles;
  if (length < 0) length = 0;
  if (length > INT32_MAX) length = INT32_MAX;
  pool[0] = 0;
  SetLength(pool, static_cast<int32_t>(length));
  if (length > 0) SetBlock(pool, 0, -static_cast<int32_t>(length));
  SetCompacted(pool, true);
}

int32_t DataPoolLength(const double* pool) {
  int32_t length = 0;
  std::memcpy(&length, reinterpret_cast<const unsigned char*>(pool), 4);
  return length < 0 ? 0 : length;
}

int ResizeDataPool(double* pool, int64_t n) {
  int64_t wanted = n - kPoolOverheadDoubles;
  if (wanted < 0) wanted = 0;
  if (wanted > INT32_MAX) wanted = INT32_MAX;
  const int32_t m = static_cast<int32_t>(wanted);
  const int32_t length = DataPoolLength(pool);
  if (m == length) return 0;
  if (m > length) {
    SetBlock(pool, length, -(m - length));
    SetLength(pool, m);
    return 0;
  }
  const int32_t used = CompactBlocks(pool);
  if (used >= m) return kExhaustedRsrc;
  SetBlock(pool, used, -(m - used));
  SetLength(pool, m);
  return 0;
}

int MoveDataPool(const double* source, double* destination, int64_t n, int64_t keep,
                 int64_t* copied) {
  // The blocks up to the end of the last one in use, and the doubles to
  // keep, go to their place; the free room after the last used block
  // becomes one free block (with what the resize adds), the rest of its
  // cells not copied.
  const int32_t length = DataPoolLength(source);
  int32_t usedEnd = 0;
  for (int32_t b = 0; b < length;) {
    const int32_t s = BlockSize(source, b);
    if (s == 0) {
      usedEnd = length;  // a damaged chain: every cell moves as it is
      break;
    }
    if (s > 0) usedEnd = b + s;
    b += Magnitude(s);
  }
  // keep counts from the pool's first double, the length word; the area
  // starts after it.
  const int64_t keptEnd = keep - 1 < length ? keep - 1 : length;
  const int64_t cells = keptEnd > usedEnd ? keptEnd : usedEnd;
  if (destination != source) {
    std::memmove(destination, source, (static_cast<size_t>(cells) + 1) * sizeof(double));
  }
  if (copied != nullptr) *copied = destination != source ? (cells + 1) * 8 : 0;
  if (usedEnd < length) SetBlock(destination, usedEnd, -(length - usedEnd));
  return ResizeDataPool(destination, n);
}

double* CompactDataPool(double* pool) {
  const int32_t used = CompactBlocks(pool);
  if (used >= DataPoolLength(pool)) return nullptr;
  return Area(pool) + used + kPoolBlockHeaderDoubles;
}

void FindLargestFreeBlock(double* pool, double** address, int32_t* capacity,
                          bool compactionAllowed, int32_t* totalFree) {
  FreeSearch r = WalkFreeBlocks(pool);
  const int32_t length = DataPoolLength(pool);
  const bool fragmented = 2 * static_cast<int64_t>(r.largestSize) < r.total;
  if (compactionAllowed && fragmented && r.total > length / 8 && !IsCompacted(pool)) {
    CompactBlocks(pool);
    r = WalkFreeBlocks(pool);
  }
  if (address != nullptr) {
    *address = r.largest >= 0 ? Area(pool) + r.largest + kPoolBlockHeaderDoubles : nullptr;
  }
  if (capacity != nullptr) {
    *capacity = r.largest >= 0 ? r.largestSize - kPoolBlockHeaderDoubles : kNoFreeBlockCapacity;
  }
  if (totalFree != nullptr) *totalFree = r.total;
}

bool FindDataPoolBlock(double* pool, int32_t owner, double** payload, int32_t* length) {
  const int32_t b = FindOwnerBlock(pool, owner);
  if (b < 0) return false;
  if (payload != nullptr) *payload = Area(pool) + b + kPoolBlockHeaderDoubles;
  if (length != nullptr) *length = BlockSize(pool, b) - kPoolBlockHeaderDoubles;
  return true;
}

void FreeDataPoolBlock(double* pool, int32_t owner) {
  const int32_t b = FindOwnerBlock(pool, owner);
  if (b < 0) return;
  SetBlock(pool, b, -BlockSize(pool, b));
  SetCompacted(pool, false);
}

void ShrinkDataPoolBlock(double* pool, int32_t owner, int32_t k) {
  const int32_t b = FindOwnerBlock(pool, owner);
  if (b < 0) return;
  const int32_t s = BlockSize(pool, b);
  if (k <= 0) {
    SetBlock(pool, b, -s);
  } else if (k < s - kPoolBlockHeaderDoubles) {
    const int32_t kept = k + kPoolBlockHeaderDoubles;
    SetBlock(pool, b, kept);
    SetBlock(pool, b + kept, -(s - kept));
  } else {
    return;
  }
  SetCompacted(pool, false);
}

void ReserveDataPoolBlock(double* pool, int32_t owner, double** address, int32_t* length,
                          int32_t* capacity) {
  double* largest = nullptr;
  int32_t largestCapacity = kNoFreeBlockCapacity;
  int32_t total = 0;
  FindLargestFreeBlock(pool, &largest, &largestCapacity, false, &total);
  int32_t b = FindOwnerBlock(pool, owner);
  if (b < 0) {
    *address = largest;
    *length = 0;
    *capacity = largestCapacity;
    return;
  }
  const int32_t s = BlockSize(pool, b);
  const int32_t payload = s - kPoolBlockHeaderDoubles;
  const int32_t poolLength = DataPoolLength(pool);
  if (b + s < poolLength) {
    const int32_t behind = BlockSize(pool, b + s);
    if (behind < 0 && 2 * (static_cast<int64_t>(payload) - behind) >= total) {
      SetBlock(pool, b, -(s - behind));
      SetCompacted(pool, false);
      *address = Area(pool) + b + kPoolBlockHeaderDoubles;
      *length = payload;
      *capacity = payload - behind;
      return;
    }
  }
  if (2 * static_cast<int64_t>(largestCapacity) < total) {
    FindLargestFreeBlock(pool, &largest, &largestCapacity, true, &total);
    b = FindOwnerBlock(pool, owner);
  }
  double* own = Area(pool) + b + kPoolBlockHeaderDoubles;
  if (largest == nullptr || largestCapacity < payload) {
    *address = own;
    *length = payload;
    *capacity = payload;
    return;
  }
  std::memcpy(largest, own, static_cast<size_t>(payload) * sizeof(double));
  SetBlock(pool, b, -s);
  SetCompacted(pool, false);
  *address = largest;
  *length = payload;
  *capacity = largestCapacity;
}

bool CommitDataPoolBlock(double* pool, int32_t owner, double* address, int32_t k) {
  const int32_t length = DataPoolLength(pool);
  const int64_t a = address - Area(pool) - kPoolBlockHeaderDoubles;
  if (k < 0 || a < 0 || a >= length) return false;
  const int32_t start = static_cast<int32_t>(a);
  int32_t b = BlockContaining(pool, start);
  if (b < 0) return false;
  int32_t s = BlockSize(pool, b);
  if (b != start) {
    // The list lies inside a larger free block (free blocks before it were
    // merged into it): split off the free room in front.
    if (s > 0) return false;
    SetBlock(pool, b, -(start - b));
    s += start - b;
    SetBlock(pool, start, s);
    b = start;
  } else if (s > 0 && TruncateToInt32(Area(pool)[b + 1]) != owner) {
    return false;
  }
  const int32_t room = Magnitude(s);
  const int64_t wanted = static_cast<int64_t>(k) + kPoolBlockHeaderDoubles;
  if (wanted > room) return false;
  const int32_t size = static_cast<int32_t>(wanted);
  if (room > size) SetBlock(pool, b + size, -(room - size));
  SetBlock(pool, b, size);
  Area(pool)[b + 1] = owner;
  SetCompacted(pool, false);
  return true;
}

void GetDataPoolFreeSpace(double* pool, double** address, int64_t* bytes) {
  int32_t capacity = 0;
  FindLargestFreeBlock(pool, address, &capacity, true, nullptr);
  *bytes = capacity > 0 ? static_cast<int64_t>(capacity) * 8 : 0;
}

bool IsDataPoolValid(const double* pool) {
  const int32_t length = DataPoolLength(pool);
  int32_t b = 0;
  while (b < length) {
    const int32_t s = BlockSize(pool, b);
    if (s == 0) return false;
    b += Magnitude(s);
  }
  return b == length;
}

}  // namespace qel
