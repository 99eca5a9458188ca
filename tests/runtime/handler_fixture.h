// A runtime holding one application built by hand, record by record, with
// its functions compiled into the application's library: the records the
// loader will write, so that handler calls run as they will from a file.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/compiler/library_loading.h"
#include "engine/value/numeric_array.h"
#include "engine/value/saved_value.h"
#include "engine/value/value_stack.h"
#include "render/figure_data_pool.h"
#include "runtime/app_records.h"
#include "runtime/handler_call.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/value_store.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel::testing {

class HandlerFixture : public ::testing::Test {
 protected:
  HandlerFixture() = default;
  // A block of `bytes` that grows to `maximum` bytes at most.
  HandlerFixture(size_t bytes, size_t maximum) : host_(bytes, maximum) {}

  void SetUp() override {
    ASSERT_EQ(host_.Create(), 0);
    ASSERT_EQ(CreateInstance(rt(), &id_), 0);
    uint32_t* r = nullptr;
    ASSERT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kInstanceHeader), kInstanceHeaderWords,
                              &r),
              0);
    header_ = static_cast<int32_t>(r - AppRecords(rt()));
    r[kHeaderInstanceAt] = static_cast<uint32_t>(id_);
    ASSERT_EQ(FindOrAddLibrary(ctx(), "_ZV_test", -1, true, &library_), 0);
    r[kHeaderCodeHandleAt] = static_cast<uint32_t>(library_);
    std::memcpy(r + kHeaderNameAt, "test", 5);
  }

  RuntimeHeader* rt() { return host_.rt(); }
  RuntimeHeader** handle() { return &host_.runtime; }
  EngineContext* ctx() { return host_.ctx(); }
  InstanceRecord* instance() { return FindInstance(rt(), id_); }
  ValueStore* store() { return RuntimeStore(rt()); }

  // Application variables (before any level exists).
  int32_t Variable(const char* name) {
    int32_t v = Name(name);
    EXPECT_EQ(AddValueStoreSlot(store(), id_, v, false), 0);
    return v;
  }
  int32_t Name(const char* name) {
    int32_t v = 0;
    if (FindNameTableId(RuntimeNames(rt()), name, -1, &v) == 0) return v;
    EXPECT_EQ(AddName(RuntimeNames(rt()), name, -1, &v), 0);
    return v;
  }
  void Compile(const std::string& source) {
    ASSERT_EQ(CompileLibrarySource(ctx(), library_, source.c_str(),
                                   static_cast<int32_t>(source.size()), "test", 1, false, false,
                                   false),
              0)
        << host_.err;
  }

  // Appends [kind, length, prefix..., descriptor]; the descriptor's
  // position from the header. fn: a function name, or null with function
  // word `word`.
  int32_t Handler(AppRecordKind kind, std::initializer_list<uint32_t> prefix, const char* fn,
                  std::initializer_list<int32_t> outs, std::initializer_list<int32_t> ins,
                  int32_t word = kHandlerNoFunction) {
    int32_t words = kRecordDataAt + static_cast<int32_t>(prefix.size()) + kDescriptorIdsAt +
                    static_cast<int32_t>(outs.size() + ins.size());
    uint32_t* r = nullptr;
    EXPECT_EQ(AppendAppRecord(rt(), Kind(kind), words, &r), 0);
    int32_t at = static_cast<int32_t>(r - AppRecords(rt()));
    int32_t k = kRecordDataAt;
    for (uint32_t p : prefix) r[k++] = p;
    int32_t descriptor = at + k - header_;
    WriteDescriptor(r + k, fn != nullptr ? Name(fn) : word, outs, ins);
    return descriptor;
  }
  // [function, nargin, nargout, outputs..., inputs...] at d.
  static void WriteDescriptor(uint32_t* d, int32_t function, std::initializer_list<int32_t> outs,
                              std::initializer_list<int32_t> ins) {
    d[kDescriptorFunctionAt] = static_cast<uint32_t>(function);
    d[kDescriptorInputCountAt] = static_cast<uint32_t>(ins.size());
    d[kDescriptorOutputCountAt] = static_cast<uint32_t>(outs.size());
    int32_t k = kDescriptorIdsAt;
    for (int32_t o : outs) d[k++] = static_cast<uint32_t>(o);
    for (int32_t i : ins) d[k++] = static_cast<uint32_t>(i);
  }
  // A record holding one string: [kind, length, n, bytes...]; its position
  // from the header.
  int32_t StringRecord(AppRecordKind kind, const std::string& text) {
    int32_t n = static_cast<int32_t>(text.size());
    uint32_t* r = nullptr;
    EXPECT_EQ(AppendAppRecord(rt(), Kind(kind), kRecordStringAt + RecordStringWords(n), &r), 0);
    r[kRecordStringAt + kStringCountAt] = static_cast<uint32_t>(n);
    std::memcpy(r + kRecordStringAt + kStringBytesAt, text.data(), text.size());
    return static_cast<int32_t>(r - AppRecords(rt())) - header_;
  }
  // A keydown record for the key text (empty: every key); fn null: outputs
  // taken from the inputs.
  int32_t KeyDown(const std::string& key, const char* fn, std::initializer_list<int32_t> outs,
                  std::initializer_list<int32_t> ins) {
    int32_t n = static_cast<int32_t>(key.size());
    std::vector<uint32_t> words(static_cast<size_t>(RecordStringWords(n)), 0);
    words[kStringCountAt] = static_cast<uint32_t>(n);
    std::memcpy(words.data() + kStringBytesAt, key.data(), key.size());
    int32_t kWords = kRecordStringAt + static_cast<int32_t>(words.size()) + kDescriptorIdsAt +
                     static_cast<int32_t>(outs.size() + ins.size());
    uint32_t* r = nullptr;
    EXPECT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kKeyDown), kWords, &r), 0);
    int32_t k = kRecordStringAt;
    for (uint32_t w : words) r[k++] = w;
    int32_t descriptor = static_cast<int32_t>(r - AppRecords(rt())) + k - header_;
    WriteDescriptor(r + k, fn != nullptr ? Name(fn) : kHandlerNoFunction, outs, ins);
    return descriptor;
  }

  // The current value of a real scalar variable (NaN without value).
  double Value(int32_t variable, int32_t levelsBack = 0) {
    int32_t cells = 0;
    uint64_t* data = nullptr;
    if (GetStoredValue(store(), id_, levelsBack, variable, &cells, &data) != 0 ||
        data == nullptr) {
      return std::nan("");
    }
    if (PushSavedValue(ctx(), data) != 0) return std::nan("");
    double v = std::nan("");
    int32_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (GetRealMatrix(ctx(), 0, &rows, &cols, &re, &im) == 0 && rows * cols >= 1) v = re[0];
    DropValues(ctx(), 0, 1);
    return v;
  }
  // The elements of a stored real matrix, row by row (empty without value).
  std::vector<double> Row(int32_t variable) {
    int32_t cells = 0;
    uint64_t* data = nullptr;
    if (GetStoredValue(store(), id_, 0, variable, &cells, &data) != 0 || data == nullptr) {
      return {};
    }
    if (PushSavedValue(ctx(), data) != 0) return {};
    int32_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    std::vector<double> out;
    if (GetRealMatrix(ctx(), 0, &rows, &cols, &re, &im) == 0) {
      out.assign(re, re + int64_t{rows} * cols);
    }
    DropValues(ctx(), 0, 1);
    return out;
  }
  // The number of elements of a stored value (-1 without value).
  int32_t Elements(int32_t variable) {
    int32_t cells = 0;
    uint64_t* data = nullptr;
    if (GetStoredValue(store(), id_, 0, variable, &cells, &data) != 0 || data == nullptr) {
      return -1;
    }
    if (PushSavedValue(ctx(), data) != 0) return -1;
    int32_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    int32_t n = GetRealMatrix(ctx(), 0, &rows, &cols, &re, &im) == 0 ? rows * cols : -1;
    DropValues(ctx(), 0, 1);
    return n;
  }
  // The instance's committed display list.
  std::vector<double> List() {
    double* payload = nullptr;
    int32_t length = 0;
    if (!FindDataPoolBlock(DataPool(rt()), id_, &payload, &length)) return {};
    return std::vector<double>(payload, payload + length);
  }
  int Call(int32_t descriptor, AppRecordKind kind, const char* name = "test") {
    HandlerCall call;
    call.instance = id_;
    call.descriptor = descriptor;
    call.kind = Kind(kind);
    call.name = name;
    return CallHandler(handle(), call);
  }

  TestRuntimeHost host_{4 << 20};
  int32_t id_ = 0;
  int32_t header_ = 0;
  int32_t library_ = 0;
};

}  // namespace qel::testing
