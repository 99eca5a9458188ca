// Sliders, buttons, popup menus and text fields appended to an open list.
#include "plot/figure_controls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/display_list.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

using FigureControlsTest = PlotFixture;

// The elements after the subplot header: (code, index) of each.
std::string Elements(const double* list, int64_t used) {
  std::string out;
  ElementHeader e;
  for (int64_t p = 5; p < used && ReadElementHeader(list, used, p, &e); p = e.next) {
    out += std::to_string(static_cast<int>(list[p])) + ":" +
           std::to_string(static_cast<int>(list[p + 2])) + " ";
  }
  return out;
}

TEST_F(FigureControlsTest, SlidersWithTabColumns) {
  ASSERT_EQ(Run("slider(['a' 9 'b'], [1; 2], [0 10], id=4)"), 0) << host_.err;
  EXPECT_EQ(Elements(list(), rt()->drawing.used), "65:1 65:2 ");
  const double first[] = {65, 4, 1, 12, 0, 10, 0, 0, 0, 0, 0, 1, 1, 4278190080.0, 1};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(list()[5 + i], first[i]) << i;
  EXPECT_EQ(PackedText(list(), 5 + 15)[0], 'a');
  EXPECT_EQ(list()[5 + 16 + 6], 2);  // second slider: tab column 2
  EXPECT_EQ(list()[5 + 16 + 12], 2);
  EXPECT_NE(instance()->flagWord & kInstanceRepaint, 0u);
  OpenList(1000, 0);
  ASSERT_EQ(Run("slider('a', 1, [0 1])"), 0);
  EXPECT_EQ(list()[5 + 6], -1);
}

TEST_F(FigureControlsTest, SliderKindsAndErrors) {
  ASSERT_EQ(Run("slider('', [1;2;3], [0 10], 'll-')"), 0) << host_.err;
  EXPECT_EQ(Elements(list(), rt()->drawing.used), "66:1 66:2 65:3 ");
  struct Case {
    const char* source;
    int rc;
  };
  const Case cases[] = {
      {"slider('a', 1, [])", 0},
      {"slider('a', 1, [0 1 2])", 21},
      {"slider('a', [1;2;3], [0 1; 0 2])", 20},
      {"slider(1, 1, [0 1])", 45},
      {"slider('a', 1, [0 1], '', 'r', 3, id=2)", 124},
  };
  for (const Case& c : cases) {
    OpenList(1000, 0);
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
    EXPECT_EQ(rt()->drawing.used, c.rc == 0 ? 0 : rt()->drawing.used) << c.source;
  }
  rt()->drawing.subplot = -1;
  EXPECT_EQ(Run("slider('a', 1, [0 1])"), 400);
}

TEST_F(FigureControlsTest, Buttons) {
  ASSERT_EQ(Run("button(['x' 10 'y'], [0; 1], 'c')"), 0) << host_.err;
  EXPECT_EQ(Elements(list(), rt()->drawing.used), "68:1 68:2 ");
  EXPECT_EQ(list()[5 + 4], 0);
  EXPECT_EQ(list()[5 + 11 + 4], 1);
  EXPECT_EQ(PackedText(list(), 5 + 11 + 10)[0], 'y');
  OpenList(1000, 0);
  ASSERT_EQ(Run("button(['a' 10 'b' 10 'c'], 1)"), 0) << host_.err;
  EXPECT_EQ(Elements(list(), rt()->drawing.used), "67:1 67:2 67:3 ");
  EXPECT_EQ(list()[5 + 11 + 4], 0);
  OpenList(1000, 0);
  ASSERT_EQ(Run("button('r', [1; 0], 'Radio', 'r,b')"), 0) << host_.err;
  EXPECT_EQ(list()[5 + 8], RgbaColor(255, 0, 0));
  EXPECT_EQ(list()[5 + 11 + 8], RgbaColor(0, 0, 255));
  EXPECT_EQ(Run("button('a', 1, 'x')"), 108);
  EXPECT_EQ(Run("button('a', [1 2])"), 21);
}

TEST_F(FigureControlsTest, PushButtons) {
  ASSERT_EQ(Run("pushbutton(['ok' 10 'cancel'], 'r', 5)"), 0) << host_.err;
  EXPECT_EQ(Elements(list(), rt()->drawing.used), "67:1 67:2 ");
  EXPECT_EQ(list()[5 + 1], 5);
  EXPECT_EQ(list()[5 + 11 + 9], 6);
  OpenList(1000, 0);
  ASSERT_EQ(Run("pushbutton('')"), 0);
  EXPECT_EQ(rt()->drawing.used, 5);
}

TEST_F(FigureControlsTest, PopupMenu) {
  ASSERT_EQ(Run("popupmenu('L', {'one', 'two', 'six'}, 2)"), 0) << host_.err;
  const double expect[] = {70, -1, 0, 12, 2, -1, 3, 1, 12, 0, 0, 0, 0, 4278190080.0};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(list()[5 + i], expect[i]) << i;
  EXPECT_EQ(std::string(PackedText(list(), 5 + 14), 13), std::string("Lone\0two\0six\0", 13));
  EXPECT_EQ(rt()->drawing.used, 5 + 16);
  struct Case {
    const char* source;
    int rc;
  };
  const Case cases[] = {
      {"popupmenu('L', {'a', 'b', 'c'}, 4)", 29},
      {"popupmenu('L', {'a', 'b', 'c'}, 0)", 29},
      {"popupmenu('L', {'a', 3}, 1)", 45},
      {"popupmenu('L', {'a'}, 1.5)", 46},
      {"popupmenu(1, {'a'}, 1)", 46},
  };
  for (const Case& c : cases) {
    OpenList(1000, 0);
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
    EXPECT_LE(rt()->drawing.used, 5) << c.source;
  }
  rt()->drawing.subplot = -1;
  EXPECT_EQ(Run("popupmenu(1, {'a'}, 1)"), 46);
  EXPECT_EQ(Run("popupmenu('L', {'a'}, 1)"), 400);
}

TEST_F(FigureControlsTest, TextFields) {
  ASSERT_EQ(Run("textfield(['a' 9 'b' 10 'c'], '%.2f', [1 2 3])"), 0) << host_.err;
  EXPECT_EQ(Elements(list(), rt()->drawing.used), "71:1 71:2 71:3 ");
  const char* texts[] = {"1.00", "2.00", "3.00"};
  const char* labels[] = {"a", "b", "c"};
  const double columns[] = {0, 2, 0};
  int64_t p = 5;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list()[p + 8], columns[i]) << i;
    EXPECT_EQ(list()[p + 9], i + 1);
    const char* zone = PackedText(list(), p + 12);
    EXPECT_STREQ(zone, labels[i]);
    EXPECT_STREQ(zone + 2, texts[i]);
    // The value can grow to 16 bytes in place and stay terminated.
    const int64_t zoneBytes = static_cast<int64_t>(list()[p + 11]);
    EXPECT_GE(zoneBytes, 2 + kTextFieldEditBytes + 1);
    EXPECT_LE(zoneBytes, 8 * static_cast<int64_t>(list()[p + 3] - 8));
    p += 4 + static_cast<int64_t>(list()[p + 3]);
  }
  OpenList(1000, 0);
  ASSERT_EQ(Run("textfield('', '%5.1e%G', [12345 0.5])"), 0) << host_.err;
  EXPECT_STREQ(PackedText(list(), 5 + 12) + 1, "1.2e4");
  const int64_t second = 5 + 4 + static_cast<int64_t>(list()[5 + 3]);
  EXPECT_STREQ(PackedText(list(), second + 12) + 1, "0.5");
  EXPECT_EQ(Run("textfield('a', 'x', 1)"), 108);
  EXPECT_EQ(Run("textfield('a', '%q', 1)"), 108);
  EXPECT_EQ(Run("textfield('a', '%f', 'x')"), 46);
}

TEST_F(FigureControlsTest, ListNearlyFullKeepsEarlierControls) {
  OpenList(30, 0);
  EXPECT_EQ(Run("pushbutton(['a' 10 'b' 10 'c'])"), 10001);
  EXPECT_EQ(Elements(list(), rt()->drawing.used), "67:1 ");
}

}  // namespace
}  // namespace qel::testing
