// Figure-window commands and the runtime accessors beside them.
#include "runtime/figure_commands.h"

#include <gtest/gtest.h>

#include "tests/runtime/handler_fixture.h"

namespace qel::testing {
namespace {

class FigureCommandsTest : public HandlerFixture {};

TEST_F(FigureCommandsTest, MouseActionModeFoldsOldCodes) {
  struct Case {
    int32_t code;
    int32_t stored;
  };
  for (Case c : {Case{1, 1}, Case{5, 5}, Case{6, 2}, Case{7, 2}, Case{8, 4}, Case{12, 4},
                 Case{13, 13}, Case{0, 0}, Case{-3, -3}}) {
    SetMouseActionMode(rt(), c.code);
    EXPECT_EQ(GetMouseActionMode(rt()), c.stored) << c.code;
  }
}

TEST_F(FigureCommandsTest, InstanceUsesFiguresWithFigureOrPlainCode) {
  EXPECT_TRUE(IsApplicationLoaded(rt(), id_));
  EXPECT_FALSE(IsApplicationLoaded(rt(), 0));
  EXPECT_FALSE(InstanceUsesFigures(rt(), id_));
  EXPECT_FALSE(InstanceUsesFigures(rt(), 0));
  EXPECT_FALSE(InstanceUsesFigures(rt(), 999));
  StringRecord(Kind(AppRecordKind::kTitle), "T");
  EXPECT_FALSE(InstanceUsesFigures(rt(), id_));
  uint32_t* r = nullptr;
  ASSERT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kFigure), 4, &r), 0);
  EXPECT_TRUE(InstanceUsesFigures(rt(), id_));
}

TEST_F(FigureCommandsTest, PlainCodeInstanceUsesFigures) {
  int32_t other = 0;
  ASSERT_EQ(CreateInstance(rt(), &other), 0);
  uint32_t* r = nullptr;
  ASSERT_EQ(AppendAppRecord(rt(), 1, kInstanceHeaderWords, &r), 0);
  r[2] = static_cast<uint32_t>(other);
  r[3] = static_cast<uint32_t>(library_);
  ASSERT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kPlainCode), 2 + RecordStringWords(3), &r),
            0);
  r[2] = 3;
  std::memcpy(r + 3, "x=1", 3);
  EXPECT_TRUE(InstanceUsesFigures(rt(), other));
  EXPECT_FALSE(InstanceUsesFigures(rt(), id_));
}

}  // namespace
}  // namespace qel::testing
