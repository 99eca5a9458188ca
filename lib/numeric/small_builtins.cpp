// inthist and hasfeature.
#include "lib/numeric/small_builtins.h"

#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/numeric/special_function_frame.h"

namespace qel {
namespace {

// Longest feature name read; a longer name is in no list.
constexpr int32_t kMaxFeatureNameBytes = 64;

// Adds the elements of an unsigned integer array that lie below n to their
// counts.
template <typename U>
void CountBelow(const void* data, int32_t count, int32_t n, double* counts) {
  const U* x = static_cast<const U*>(data);
  // The cast needs n >= 0, which Inthist ensures by clamping: a negative n would turn into a huge
  // limit and let the writes run past the counts.
  const uint64_t limit = static_cast<uint64_t>(n);
  for (int32_t k = 0; k < count; ++k) {
    const uint64_t v = x[k];
    // The comparison also bounds the index: with n = 4 a value of 3 adds to counts[3], while 4 is
    // left out.
    if (v < limit) counts[v] += 1;
  }
}

}  // namespace

bool FeatureListContains(const char* list, const char* name, int32_t length) {
  const char* p = list;
  while (*p != '\0') {
    while (*p == '\n') ++p;
    // After trailing line feeds this may already be the end of the list. The p != start test below
    // rejects that empty line, so a name of length 0 matches nothing.
    const char* start = p;
    while (*p != '\0' && *p != '\n') ++p;
    // Lengths are compared before the bytes, so memcmp stays inside the line, and "file" does not
    // match the line "fileio" (4 against 6).
    if (p != start && p - start == length && std::memcmp(start, name, static_cast<size_t>(length)) == 0) {
      return true;
    }
  }
  return false;
}

LibraryFunctionRecord FeatureQueryRecord(const char* featureList) {
  LibraryFunctionRecord r = FunctionRecordOf("hasfeature", Hasfeature, 1, 1, 1, 1);
  // The record holds just the address, which Hasfeature casts back at each call, so the list must
  // live as long as the record is in use.
  r.selector = reinterpret_cast<uintptr_t>(featureList);
  return r;
}

int Inthist(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  int32_t n = 0;
  if (int rc = GetIntScalarArg(ctx, 0, false, &n); rc != kOk) return rc;
  if (n < 0) n = 0;
  int32_t count = 0;
  int32_t size = 0;
  void* data = nullptr;
  // The data lie at depth 1, beneath the count n at depth 0.
  if (int rc = GetIntBlock(ctx, 1, nullptr, nullptr, &count, &size, nullptr, &data); rc != kOk) {
    return rc;
  }
  if (int rc = PushZeroMatrix(ctx, 1, n, false); rc != kOk) return rc;
  // The block's data stay where they were: pushing does not move them.
  double* counts = reinterpret_cast<double*>(DataAt(ctx, 0));
  // The element size alone picks the reader, so signed and unsigned arrays of one width share a
  // case: an int16 -1 is read as 65535 and counted when n is at least 65536.
  switch (size) {
    case 1: CountBelow<uint8_t>(data, count, n, counts); break;
    case 2: CountBelow<uint16_t>(data, count, n, counts); break;
    case 4: CountBelow<uint32_t>(data, count, n, counts); break;
    default: CountBelow<uint64_t>(data, count, n, counts); break;
  }
  // The arguments go last because data points into one of them until the counting is done.
  ReplaceArgumentsByResults(ctx, 1, nargin);
  return kOk;
}

int Hasfeature(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  char name[kMaxFeatureNameBytes];
  int32_t length = 0;
  bool found = false;
  const int rc = GetStringArgToBuffer(ctx, 0, name, kMaxFeatureNameBytes, &length);
  if (rc == kOk) {
    found = FeatureListContains(reinterpret_cast<const char*>(selector), name, length);
  } else if (rc != kObjTooLarge) {
    // An overlong name (kObjTooLarge) passes this branch with found still false and gets an
    // ordinary false answer. Other failures return before anything is pushed.
    return rc;
  }
  if (int prc = PushLogicalScalar(ctx, found ? 1 : 0); prc != kOk) return prc;
  ReplaceArgumentsByResults(ctx, 1, nargin);
  return kOk;
}

}  // namespace qel
