// Instance built-ins and the host's access to instance variables and
// public handlers, on an application with variables a, b, c (c = 2 after
// init) and the public handlers "ph" (outputs a, b from input c) and "bare"
// (no function).
#include "runtime/instance_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/value/arg_check.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/runtime_errors.h"
#include "tests/runtime/command_fixture.h"

namespace qel::testing {
namespace {

class InstanceBuiltinsTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    a_ = Variable("a");
    b_ = Variable("b");
    c_ = Variable("c");
    Compile(
        "function c = start\n  c = 2;\nendfunction\n"
        "function (x, y, z) = ph(c, e)\n  x = c + 1; y = c + e; z = 99;\nendfunction\n"
        "function (x) = short(c)\n  x = c;\nendfunction\n");
    Handler(AppRecordKind::kInit, {}, "start", {c_}, {});
    Public("ph", "ph", {a_, b_}, {c_});
    Public("bare", nullptr, {a_}, {c_});
    Public("two", "short", {a_, b_}, {c_});
    StringRecord(AppRecordKind::kTitle, "Demo");
    ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
    instance()->flagWord = 0;
    SetMode(1);
  }
  // [21, length, name length, name, descriptor].
  int32_t Public(const std::string& name, const char* fn, std::initializer_list<int32_t> outs,
                 std::initializer_list<int32_t> ins) {
    int32_t n = static_cast<int32_t>(name.size());
    std::vector<uint32_t> prefix(static_cast<size_t>(RecordStringWords(n)), 0);
    prefix[kStringCountAt] = static_cast<uint32_t>(n);
    std::memcpy(prefix.data() + kStringBytesAt, name.data(), name.size());
    int32_t words = kRecordStringAt + static_cast<int32_t>(prefix.size()) + kDescriptorIdsAt +
                    static_cast<int32_t>(outs.size() + ins.size());
    uint32_t* r = nullptr;
    EXPECT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kPublicHandler), words, &r), 0);
    int32_t k = kRecordStringAt;
    for (uint32_t w : prefix) r[k++] = w;
    WriteDescriptor(r + k, fn != nullptr ? Name(fn) : kHandlerNoFunction, outs, ins);
    return static_cast<int32_t>(r - AppRecords(rt())) - header_;
  }
  std::string Id() { return std::to_string(id_); }
  int32_t a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(InstanceBuiltinsTest, ZvcallStoresOutputsAndReturnsTheRest) {
  EXPECT_EQ(Output("r = zvcall(" + Id() + ", 'ph', 5); disp(r == 99)"), "true\n");
  EXPECT_EQ(Value(a_), 3);
  EXPECT_EQ(Value(b_), 7);
  EXPECT_NE(instance()->flagWord & kInstanceRunDraw, 0u);
  // No output asked: the outputs are stored all the same.
  ASSERT_EQ(Run("zvcall(" + Id() + ", 'ph', 1)"), 0) << host_.err;
  EXPECT_EQ(Value(b_), 3);
  // Two extra outputs asked of a function that gives one more: 126 from
  // the call, nothing stored.
  EXPECT_EQ(Run("[p, q] = zvcall(" + Id() + ", 'ph', 2)"), kTooManyArgout);
  EXPECT_EQ(Value(b_), 3);
}

TEST_F(InstanceBuiltinsTest, ZvcallErrors) {
  struct Case {
    std::string line;
    int rc;
  };
  const Case cases[] = {
      {"zvcall(" + Id() + ", 'nope')", kErrUndefElement},
      {"zvcall(" + Id() + ", 'PH')", kErrUndefElement},
      {"zvcall(4242, 'ph')", kErrNonexistentInstance},
      {"zvcall(" + Id() + ", 'bare')", kIllegal},
      {"zvcall(" + Id() + ", 'two')", kTooManyArgout},  // the function gives one of two
      {"zvcall(" + Id() + ", 3)", kWrongType},
      {"zvcall('a', 'ph')", kWrongType},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.rc) << c.line;
  EXPECT_TRUE(std::isnan(Value(a_)));
}

// The handler's record position lived across the called code: code that
// removes the instance's records or changes them must not leave zvcall
// storing through a stale position. The finishing phase is entered as the
// interpreter enters it, with the bookkeeping values and three results.
TEST_F(InstanceBuiltinsTest, ZvcallRechecksTheInstanceAfterTheCall) {
  int32_t record = Public("late", "ph", {a_, b_}, {c_});
  auto finish = [&] {
    EXPECT_EQ(PushRealScalar(ctx(), id_), 0);
    EXPECT_EQ(PushUtf8Text(ctx(), 4, "late"), 0);
    EXPECT_EQ(PushRealScalar(ctx(), record), 0);
    EXPECT_EQ(PushRealScalar(ctx(), -1), 0);  // the call context stays
    EXPECT_EQ(PushRealScalar(ctx(), 0), 0);   // stands for the function reference
    for (double v : {3.0, 2.0, 1.0}) EXPECT_EQ(PushRealScalar(ctx(), v), 0);
    int rc = ZvcallBuiltin(ctx(), ~3, 1, reinterpret_cast<uintptr_t>(&rt()->libraryCallContext));
    DropValues(ctx(), 0, rc == 0 ? 1 : 8);
    return rc;
  };
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(Value(a_), 1);
  EXPECT_EQ(Value(b_), 2);
  uint32_t* words = AppRecords(rt()) + header_ + record;
  words[kRecordKindAt] = static_cast<uint32_t>(Kind(AppRecordKind::kMake));
  EXPECT_EQ(finish(), kErrUndefElement);
  words[kRecordKindAt] = static_cast<uint32_t>(Kind(AppRecordKind::kPublicHandler));
  RemoveInstanceRecords(rt(), id_);
  EXPECT_EQ(finish(), kErrNonexistentInstance);
}

TEST_F(InstanceBuiltinsTest, InstancesAndTitles) {
  EXPECT_EQ(Output("disp(isequal(zvinstances(), [0 " + Id() + "]))"), "true\n");
  EXPECT_EQ(Output("disp(zvcurrentinstance() == " + Id() + ")"), "true\n");
  ASSERT_EQ(SetInstanceTitle(rt(), id_, "Demo \xc3\xa9t\xc3\xa9", 10), 0);
  EXPECT_EQ(Output("disp(zvinstancetitle(" + Id() + "))"), "Demo \xc3\xa9t\xc3\xa9\n");
  EXPECT_EQ(Output("disp(length(zvinstancetitle(" + Id() + ")) == 8)"), "true\n");
  EXPECT_NE(Run("zvinstancetitle(77)"), 0);
  EXPECT_NE(host_.err.find("Bad ZV instance ID"), std::string::npos) << host_.err;
  host_.err.clear();
  EXPECT_NE(Run("zvinstancetitle(0)"), 0);
  EXPECT_NE(host_.err.find("Cannot get title of ZV instance"), std::string::npos) << host_.err;
}

TEST_F(InstanceBuiltinsTest, HostAccessToVariables) {
  const char* name = nullptr;
  ASSERT_EQ(GetInstanceVariableName(rt(), id_, 1, &name), 0);
  EXPECT_STREQ(name, "b");
  int32_t id = 0;
  EXPECT_EQ(FindInstanceVariable(store(), id_, 3, false, &id), kErrVarNotFound);
  EXPECT_EQ(FindInstanceVariable(store(), id_, -1, false, &id), kErrVarNotFound);
  EXPECT_EQ(FindInstanceVariable(store(), 4242, 0, false, &id), kErrNonexistentInstance);
  EXPECT_EQ(FindInstanceVariableIndex(rt(), id_, "c", 1), 2);
  EXPECT_EQ(FindInstanceVariableIndex(rt(), id_, "C", 1), -1);
  EXPECT_EQ(FindInstanceVariableIndex(rt(), id_, "_pl", 3), -1);
  ASSERT_EQ(PushInstanceVariable(rt(), id_, 2), 0);
  double v = 0;
  ASSERT_EQ(PopRealScalar(ctx(), &v), 0);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(PushRealScalar(ctx(), 8), 0);
  ASSERT_EQ(SetInstanceVariable(rt(), id_, 0), 0);
  EXPECT_EQ(Value(a_), 8);
  MarkInstanceForRedraw(rt(), id_);
  MarkInstanceForRedraw(rt(), 4242);
  EXPECT_NE(instance()->flagWord & kInstanceRunDraw, 0u);
  EXPECT_EQ(GetRuntimeEngine(rt()), ctx());
}

TEST_F(InstanceBuiltinsTest, CallPublicHandlerFromTheHost) {
  ASSERT_EQ(PushRealScalar(ctx(), 4), 0);
  int32_t outputs = -1;
  ASSERT_EQ(CallPublicHandler(handle(), id_, "ph", 1, &outputs), 0) << host_.err;
  EXPECT_EQ(outputs, 1);
  double v = 0;
  ASSERT_EQ(PopRealScalar(ctx(), &v), 0);
  EXPECT_EQ(v, 99);
  EXPECT_EQ(Value(b_), 6);
  outputs = 0;
  EXPECT_EQ(CallPublicHandler(handle(), id_, "none", 0, &outputs), kErrUndefElement);
}

TEST_F(InstanceBuiltinsTest, UndoLevelsFromTheHost) {
  int32_t levels = 0, current = 0;
  ASSERT_EQ(PushInstanceUndoLevel(handle(), id_), 0);
  ASSERT_TRUE(GetLevelState(store(), id_, &levels, &current));
  EXPECT_EQ(levels, 2);
  ASSERT_EQ(RunMakeHandlersWithoutUndo(handle(), id_), 0);
  ASSERT_TRUE(GetLevelState(store(), id_, &levels, &current));
  EXPECT_EQ(levels, 1);
}

}  // namespace
}  // namespace qel::testing
