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
  void SetUp() override {
    ASSERT_EQ(host_.Create(), 0);
    ASSERT_EQ(CreateInstance(rt(), &id_), 0);
    uint32_t* r = nullptr;
    ASSERT_EQ(AppendAppRecord(rt(), 1, kInstanceHeaderWords, &r), 0);
    header_ = static_cast<int32_t>(r - AppRecords(rt()));
    r[2] = static_cast<uint32_t>(id_);
    ASSERT_EQ(FindOrAddLibrary(ctx(), "_ZV_test", -1, true, &library_), 0);
    r[3] = static_cast<uint32_t>(library_);
    std::memcpy(r + 4, "test", 5);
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
  int32_t Handler(int32_t kind, std::initializer_list<uint32_t> prefix, const char* fn,
                  std::initializer_list<int32_t> outs, std::initializer_list<int32_t> ins,
                  int32_t word = kHandlerNoFunction) {
    int32_t words = 2 + static_cast<int32_t>(prefix.size()) + 3 +
                    static_cast<int32_t>(outs.size() + ins.size());
    uint32_t* r = nullptr;
    EXPECT_EQ(AppendAppRecord(rt(), kind, words, &r), 0);
    int32_t at = static_cast<int32_t>(r - AppRecords(rt()));
    int32_t k = 2;
    for (uint32_t p : prefix) r[k++] = p;
    int32_t descriptor = at + k - header_;
    r[k++] = static_cast<uint32_t>(fn != nullptr ? Name(fn) : word);
    r[k++] = static_cast<uint32_t>(ins.size());
    r[k++] = static_cast<uint32_t>(outs.size());
    for (int32_t o : outs) r[k++] = static_cast<uint32_t>(o);
    for (int32_t i : ins) r[k++] = static_cast<uint32_t>(i);
    return descriptor;
  }
  // A record holding one string: [kind, length, n, bytes...]; its position
  // from the header.
  int32_t StringRecord(int32_t kind, const std::string& text) {
    int32_t n = static_cast<int32_t>(text.size());
    uint32_t* r = nullptr;
    EXPECT_EQ(AppendAppRecord(rt(), kind, 2 + RecordStringWords(n), &r), 0);
    r[2] = static_cast<uint32_t>(n);
    std::memcpy(r + 3, text.data(), text.size());
    return static_cast<int32_t>(r - AppRecords(rt())) - header_;
  }
  // A keydown record for the key text (empty: every key).
  int32_t KeyDown(const std::string& key, const char* fn, std::initializer_list<int32_t> outs,
                  std::initializer_list<int32_t> ins) {
    int32_t n = static_cast<int32_t>(key.size());
    std::vector<uint32_t> words(static_cast<size_t>(RecordStringWords(n)), 0);
    words[0] = static_cast<uint32_t>(n);
    std::memcpy(words.data() + 1, key.data(), key.size());
    int32_t kWords = 2 + static_cast<int32_t>(words.size()) + 3 +
                     static_cast<int32_t>(outs.size() + ins.size());
    uint32_t* r = nullptr;
    EXPECT_EQ(AppendAppRecord(rt(), 44, kWords, &r), 0);
    int32_t k = 2;
    for (uint32_t w : words) r[k++] = w;
    int32_t descriptor = static_cast<int32_t>(r - AppRecords(rt())) + k - header_;
    r[k++] = static_cast<uint32_t>(Name(fn));
    r[k++] = static_cast<uint32_t>(ins.size());
    r[k++] = static_cast<uint32_t>(outs.size());
    for (int32_t o : outs) r[k++] = static_cast<uint32_t>(o);
    for (int32_t i : ins) r[k++] = static_cast<uint32_t>(i);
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
  int Call(int32_t descriptor, int32_t kind, const char* name = "test") {
    HandlerCall call;
    call.instance = id_;
    call.descriptor = descriptor;
    call.kind = kind;
    call.name = name;
    return CallHandler(handle(), call);
  }

  TestRuntimeHost host_{4 << 20};
  int32_t id_ = 0;
  int32_t header_ = 0;
  int32_t library_ = 0;
};

}  // namespace qel::testing
