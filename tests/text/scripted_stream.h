// A scripted stream provider for the stream built-ins: one descriptor whose
// "+read", "+write", "+iocontrol" and "+fclose" hooks serve a byte string,
// with reads that yield at chosen positions, helpers to push arguments and
// read results off the value stack, and a fixture with the stream registered.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/value/engine_context.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"
#include "tests/text/stream_test_support.h"
#include "text/descriptors.h"

namespace qel::test {

// Plays the device behind a descriptor: a test fills in the stream, the hooks serve from it and
// count calls in it, and the test reads the results back. ScriptedProvider hands the stream's
// address to its hook records as user data and StreamOf turns it back, so the stream must outlive
// any hook call. The remaining helpers move arguments and results over the value stack, and the
// fixture ties stream, provider and engine together.
struct ScriptedStream {
  // The hooks compare this on each call and the records do not hold it, so a test may change it
  // after registration.
  int32_t fd = 1500;
  std::string data;               // what reads deliver
  // Shared by reads and seeks. Replacing data does not reset it, so tests set it back themselves.
  size_t position = 0;
  std::set<size_t> yieldBefore;   // a read at this position yields once (502)
  size_t maxChunk = SIZE_MAX;     // bytes per read at most
  bool endless = false;           // reads deliver nothing, never the end
  bool knowsAvailable = true;     // answers request 8
  bool seekable = true;           // false: seeks fail as on a pipe
  std::string written;
  int flushes = 0;
  int clears = 0;
  int closes = 0;
  int closeAlls = 0;
  int announcements = 0;
};

inline ScriptedStream* StreamOf(uintptr_t userData) {
  return reinterpret_cast<ScriptedStream*>(userData);
}

inline int ScriptedRead(EngineContext*, int32_t fd, uint8_t* buffer, int32_t capacity,
                        int32_t* count, uintptr_t userData) {
  ScriptedStream* s = StreamOf(userData);
  if (fd != s->fd) return kBadFileID;
  *count = 0;
  if (s->endless) return kOk;
  // erase uses the entry up, so the retry at this position goes on. As this comes before the end
  // check, a yield placed at data.size() is given before kEof.
  if (s->yieldBefore.erase(s->position) > 0) return kYield;
  if (s->position >= s->data.size()) return kEof;
  size_t n = std::min<size_t>(static_cast<size_t>(capacity), s->data.size() - s->position);
  n = std::min(n, s->maxChunk);
  // A yield ahead ends the chunk before it.
  for (size_t y : s->yieldBefore) {
    // With yields before 3 and 7, a long read from 0 is cut to 3 bytes. The next read yields at 3,
    // and the one after it delivers the 4 bytes up to 7.
    if (y > s->position && y < s->position + n) n = y - s->position;
  }
  std::memcpy(buffer, s->data.data() + s->position, n);
  s->position += n;
  *count = static_cast<int32_t>(n);
  return kOk;
}

inline int ScriptedWrite(EngineContext*, int32_t fd, const uint8_t* bytes, int32_t length,
                         uintptr_t userData) {
  ScriptedStream* s = StreamOf(userData);
  if (fd != s->fd) return kBadFileID;
  // Output gathers over calls until the test clears it. The explicit length keeps zero bytes.
  s->written.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  return kOk;
}

// The value goes both ways: seeks take their offset from it, queries put their answer in it. Only
// the three seek requests break out to the range check at the end; the others return inside the
// switch.
inline int ScriptedIoControl(EngineContext*, int32_t fd, int32_t request, int32_t* value,
                             uintptr_t userData) {
  ScriptedStream* s = StreamOf(userData);
  if (fd != s->fd) return kBadFileID;
  const int64_t size = static_cast<int64_t>(s->data.size());
  int64_t target = -1;
  switch (request) {
    case kIoEndOfFile:
      *value = s->position >= s->data.size() ? 1 : 0;
      return kOk;
    case kIoSeekStart:
      target = *value;
      break;
    case kIoSeekCurrent:
      // The sum is formed in 64 bits, so a large offset cannot overflow before the range check.
      target = static_cast<int64_t>(s->position) + *value;
      break;
    case kIoSeekEnd:
      target = size + *value;
      break;
    case kIoTell:
      *value = static_cast<int32_t>(s->position);
      return kOk;
    case kIoFlush:
      ++s->flushes;
      return kOk;
    case kIoClear:
      ++s->clears;
      return kOk;
    case kIoAnnounceRaw:
      ++s->announcements;
      return kOk;
    case kIoBytesAvailable:
      if (!s->knowsAvailable) return kNotSupported;
      *value = static_cast<int32_t>(size - static_cast<int64_t>(s->position));
      return kOk;
    default:
      return kNotSupported;
  }
  // A target equal to the size is allowed and means the end. With 10 bytes, -50 from the start
  // fails, and a failed seek leaves the position alone.
  if (target < 0 || target > size || !s->seekable) return kIoErr;
  s->position = static_cast<size_t>(target);
  return kOk;
}

inline int ScriptedClose(EngineContext*, int32_t fd, uintptr_t userData) {
  ScriptedStream* s = StreamOf(userData);
  // The close of all descriptors comes as -1 and must be caught before the comparison, which would
  // refuse it. Closing only counts; the data stays readable.
  if (fd == -1) {
    ++s->closeAlls;
    return kOk;
  }
  if (fd != s->fd) return kBadFileID;
  ++s->closes;
  return kOk;
}

// The provider's hook table; reads are byte-stream reads (line reads take
// one byte at a time).
struct ScriptedProvider : HookTable {
  // Only appends the records, so it has to come before Register. The four hooks share one
  // selector, the stream's address.
  void Add(ScriptedStream* stream) {
    const uintptr_t selector = reinterpret_cast<uintptr_t>(stream);
    records.push_back(HookRecord(HookFunction(&ScriptedRead), selector, kReadHookName,
                                 kReadKindBytes));
    records.push_back(HookRecord(HookFunction(&ScriptedWrite), selector, kWriteHookName,
                                 kNewlineKindLf));
    records.push_back(HookRecord(HookFunction(&ScriptedIoControl), selector, kIoControlHookName, 0));
    records.push_back(HookRecord(HookFunction(&ScriptedClose), selector, kCloseHookName, 0));
  }
};

// Pushing arguments.
inline void PushNumber(EngineContext* ctx, double value) {
  // A failed ASSERT returns from this helper alone, so the test goes on without the value. ASSERT
  // also requires the push helpers to return void.
  ASSERT_EQ(PushRealScalar(ctx, value), kOk);
}
inline void PushRow(EngineContext* ctx, const std::vector<double>& values) {
  double* re = nullptr;
  // An empty vector becomes a 0 x 0 matrix, not 1 x 0; three values become 1 x 3.
  ASSERT_EQ(PushNewMatrix(ctx, values.empty() ? 0 : 1, static_cast<int32_t>(values.size()), &re,
                          nullptr),
            kOk);
  for (size_t i = 0; i < values.size(); ++i) re[i] = values[i];
}
inline void PushText(EngineContext* ctx, const std::string& text) {
  ASSERT_EQ(PushByteString(ctx, static_cast<int32_t>(text.size()), text.data()), kOk);
}
inline void PushBytes(EngineContext* ctx, const std::vector<uint8_t>& bytes) {
  const int32_t dims[2] = {1, static_cast<int32_t>(bytes.size())};
  void* data = nullptr;
  ASSERT_EQ(PushIntegerArray(ctx, 2, dims, 1, true, &data), kOk);
  // The data pointer of an empty vector may be null, which memcpy must not be given.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
}

// Reading results.
inline std::string CharText(EngineContext* ctx, int32_t depth) {
  // Failures come back as marker text, so they show up in the caller's comparison.
  if (!IsCharArg(ctx, depth)) return "<not text>";
  int32_t count = 0;
  void* data = nullptr;
  if (GetIntBlock(ctx, depth, nullptr, nullptr, &count, nullptr, nullptr, &data) != kOk) {
    return "<bad>";
  }
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t unit = static_cast<const uint16_t*>(data)[i];
    // Units below 0x100 become one byte each, so 0xE9 gives the byte E9 and not UTF-8. Larger
    // units turn into '?'; CharUnits keeps them exact.
    text += unit < 0x100 ? static_cast<char>(unit) : '?';
  }
  return text;
}
inline std::vector<uint16_t> CharUnits(EngineContext* ctx, int32_t depth) {
  int32_t count = 0;
  void* data = nullptr;
  // A value that is not text gives the same empty result as empty text.
  if (!IsCharArg(ctx, depth) ||
      GetIntBlock(ctx, depth, nullptr, nullptr, &count, nullptr, nullptr, &data) != kOk) {
    return {};
  }
  const uint16_t* units = static_cast<const uint16_t*>(data);
  return std::vector<uint16_t>(units, units + count);
}
inline std::vector<double> Doubles(EngineContext* ctx, int32_t depth) {
  int32_t count = 0;
  double* re = nullptr;
  // A failed read looks like an empty matrix, so callers that use at(0) get an exception.
  if (GetDoubleArray(ctx, depth, nullptr, nullptr, &count, &re, nullptr) != kOk) return {};
  return std::vector<double>(re, re + count);
}
inline std::vector<int32_t> Dims(EngineContext* ctx, int32_t depth) {
  int32_t ndims = 0;
  int32_t dims[16] = {};
  if (GetArgDims(ctx, depth, &ndims, dims, nullptr) != kOk) return {};
  // At least two dimensions are returned, filled up with zeros from the cleared array.
  return std::vector<int32_t>(dims, dims + (ndims < 2 ? 2 : ndims));
}
// descTop counts words, hence the division. This covers the whole stack, where the fixture's
// Values() starts from its base.
inline int32_t ValueCount(EngineContext* ctx) { return ctx->descTop / kDescriptorWords; }

// A test engine with one scripted stream registered; Values() counts the
// values pushed since SetUp.
class ScriptedStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine.status(), kOk);
    ctx = engine.ctx();
    provider.Add(&stream);
    ASSERT_EQ(provider.Register(ctx), kOk);
    // Taken last, so that anything already on the stack is not counted. A test that builds a frame
    // afterwards must take it again.
    base = ctx->descTop;
  }
  int32_t Values() const { return (ctx->descTop - base) / kDescriptorWords; }

  TestEngine engine;
  EngineContext* ctx = nullptr;
  ScriptedStream stream;
  ScriptedProvider provider;
  int32_t base = 0;
};

}  // namespace qel::test
