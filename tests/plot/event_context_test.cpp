// The handler special variables read through their built-ins, with the
// validity bits each needs, and the per-event setters.
#include "plot/event_context.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "render/graphics_output.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

class EventContextTest : public PlotFixture {
 protected:
  // x = 2, y = 3, x1 = 2.5, y1 = 3.5, x0 = y0 = 1, id 3, index 1, point 2.
  void SetPointerEvent() {
    EventContext& e = rt()->eventContext;
    e.hit.x = 2;
    e.hit.y = 3;
    e.hit.x1 = 2.5;
    e.hit.y1 = 3.5;
    e.hit.x0 = 1;
    e.hit.y0 = 1;
    e.hit.z0 = 7;
    e.hit.id = 3;
    e.hit.nb = 1;
    e.hit.ix = 2;
    e.hit.q = 4;
    e.hit.q2 = 5;
    e.hit.validMask = 0x2D | 0x3812;
  }
  // "true" when the QEL condition holds.
  void ExpectTrue(const std::string& condition) {
    EXPECT_EQ(Output("disp(" + condition + ")"), "true\n") << condition << host_.err;
  }
};

TEST_F(EventContextTest, PointerEventVariables) {
  SetPointerEvent();
  const char* conditions[] = {
      "isequal(_dx, 0.5)",
      "isequal(_dy, 0.5)",
      "abs(_kz - (2.5+3.5i)/(2+3i)) < 1e-15",
      "isequal(_kx, 1.25)",
      "isequal(_id, 3)",
      "isequal(_nb, 1)",
      "isequal(_ix, 2)",
      "isequal(_p0, [1; 1])",
      "isequal(_p1, [2.5; 3.5])",
      "isequal(_z, 2+3i)",
      "isequal(_z0, 1+1i)",
      "isequal(_dz, 0.5+0.5i)",
      "isequal(_x, 2) && isequal(_y0, 1) && isequal(_x1, 2.5)",
      "abs(_theta - atan2(3, 2)) < 1e-15",
      "abs(_rho1 - sqrt(2.5^2 + 3.5^2)) < 1e-15",
      "isempty(_q)",
      "isequal(_m, false)",
  };
  for (const char* c : conditions) ExpectTrue(c);
  rt()->eventContext.hit.validMask |= 0x40 | 0x100 | 0x400;
  ExpectTrue("isequal(_p0, [1; 1; 7])");
  ExpectTrue("isequal(_q, 4)");
  ExpectTrue("isequal(_m, true)");
  rt()->eventContext.hit.validMask |= 0x200;
  ExpectTrue("isequal(_q, [4; 5])");
}

TEST_F(EventContextTest, NothingValidGivesEmptyValues) {
  SetPointerEvent();
  ClearEventContext(&rt()->eventContext);
  const char* names[] = {"_x", "_y", "_z", "_x0", "_y0", "_z0", "_x1", "_y1", "_z1", "_p0",
                         "_p1", "_kx", "_ky", "_kz", "_dx", "_dy", "_dz", "_q", "_id", "_nb",
                         "_ix", "_theta", "_rho", "_theta1", "_rho0"};
  for (const char* n : names) ExpectTrue(std::string("isempty(") + n + ")");
  ExpectTrue("isequal(_m, false)");
}

// A wheel event: _dx, _dy from the scroll amounts whatever x and x1 hold.
TEST_F(EventContextTest, WheelEventDeltas) {
  EventContext& e = rt()->eventContext;
  e.hit.validMask = kEventDirectDelta;
  e.hit.dx = 0;
  e.hit.dy = 2;
  ExpectTrue("isequal(_dx, 0) && isequal(_dy, 2)");
  ExpectTrue("isequal(_dz, 2i)");
  ExpectTrue("isempty(_kx)");
}

TEST_F(EventContextTest, KzAtTheOrigin) {
  EventContext& e = rt()->eventContext;
  e.hit.validMask = 0x2D;
  e.hit.x = e.hit.y = 0;
  e.hit.x1 = 2;
  e.hit.y1 = 0;
  ExpectTrue("isequal(_kz, Inf)");
  e.hit.x1 = 0;
  ExpectTrue("isnan(_kz)");
}

TEST_F(EventContextTest, EventNameKeyAndDescriptor) {
  struct Case {
    int32_t kind;
    const char* name;
  };
  const Case cases[] = {{30, "mousedown"}, {31, "mousedrag"}, {32, ""}, {33, "mouseup"},
                        {37, "mousescroll"}, {40, "draw"}, {0, ""}, {41, ""}};
  for (const Case& c : cases) {
    rt()->eventContext.handlerKind = c.kind;
    ExpectTrue(std::string("isequal(_event, '") + c.name + "')");
  }
  rt()->eventContext.key = kKeyRight;
  ExpectTrue("isequal(_key, 'right')");
  rt()->eventContext.key = 'a';
  ExpectTrue("isequal(_key, 'a')");
  rt()->eventContext.key = 0;
  ExpectTrue("isequal(_key, '')");
  rt()->eventContext.fd = 5;
  ExpectTrue("isequal(_fd, 5)");
}

// _width and _height were the extent times the output's spacing (8 in the
// null output): a 400 x 300 figure read 3200 x 2400. They are the extent
// times the unit factor, as the handler inputs read them; a width may be
// negative, a height never is.
TEST_F(EventContextTest, FigureSizeWasTheExtentTimesTheSpacing) {
  struct Case {
    double extent[4];  // x0, x1, y0, y1
    double scaleX, scaleY;
    double width, height;
  };
  const Case cases[] = {
      {{0, 400, 300, 0}, 1, 1, 400, 300},
      {{10, 4, 8, 2}, 1, 1, -6, 6},
      {{0, 400, 300, 0}, 2, 0.5, 800, 150},
  };
  GraphicsOutput scaled = NullGraphicsOutput();
  for (const Case& c : cases) {
    for (int k = 0; k < 4; ++k) instance()->extent[k] = c.extent[k];
    scaled.sizeScaleX = c.scaleX;
    scaled.sizeScaleY = c.scaleY;
    SetGraphicsOutput(rt(), &scaled);
    EXPECT_EQ(FigureAreaSize(rt(), 0, kVarWidth), c.width);
    EXPECT_EQ(FigureAreaSize(rt(), 0, kVarHeight), c.height);
    ExpectTrue("isequal([_width _height], [" + std::to_string(c.width) + " " +
               std::to_string(c.height) + "])");
  }
  SetGraphicsOutput(rt(), nullptr);
}

TEST_F(EventContextTest, PerEventSetters) {
  ASSERT_EQ(Run("_cursor(true)"), 0) << host_.err;
  EXPECT_EQ(rt()->cursorFlag, 1);
  EXPECT_EQ(Run("_cursor({1})"), 46);
  EXPECT_EQ(Run("_cursor([true false])"), 104);
  ASSERT_EQ(Run("_idletime(0.5)"), 0);
  EXPECT_EQ(instance()->nextIdleTime, 0.5);
  EXPECT_EQ(instance()->idleMode, 1);
  ASSERT_EQ(Run("_idleprop(0.25)"), 0);
  EXPECT_EQ(instance()->idleMode, 2);
  EXPECT_EQ(Run("_idleprop({1})"), 46);
  host_.messages.clear();
  ASSERT_EQ(Run("_msg(sprintf('first\\nsecond'))"), 0) << host_.err;
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0], "first");
  EXPECT_EQ(instance()->messageShown, 1);
  EXPECT_EQ(Run("_msg(3)"), 46);
}

// Without a current instance the setters have nothing to set.
TEST_F(EventContextTest, SettersWithoutAnInstanceAreBadContext) {
  rt()->libraryCallContext.instance = 77;
  EXPECT_EQ(Run("_msg('x')"), 400);
  EXPECT_EQ(Run("_idletime(1)"), 400);
  EXPECT_EQ(Run("_idleprop(1)"), 400);
  SetPointerEvent();
  ExpectTrue("isempty(_x)");
  ExpectTrue("isequal(firstrun, false)");
  ExpectTrue("isequal(_width, 0)");
}

TEST_F(EventContextTest, FirstRunAndAuto) {
  ExpectTrue("isequal(firstrun, false)");
  instance()->firstRun = 1;
  ExpectTrue("isequal(firstrun, true)");
  // Outside a constant definition: the command line, a plain function.
  EXPECT_EQ(Run("a = _auto"), 400);
  ASSERT_EQ(Run("function y = notadefinition\n  y = _auto;\nendfunction"), 0) << host_.err;
  EXPECT_EQ(Run("a = notadefinition"), 400);
  // Inside one: the index of the running definition, a different one each.
  ASSERT_EQ(Run("define FIRST = _auto"), 0) << host_.err;
  ASSERT_EQ(Run("define SECOND = _auto"), 0) << host_.err;
  ExpectTrue("FIRST > 0 && SECOND == FIRST + 1 && FIRST == FIRST");
}

TEST_F(EventContextTest, GetEventVariableServesOnlyItsSelectors) {
  SetPointerEvent();
  for (int32_t selector : {0, 1, 27, 32, 43}) {
    ASSERT_EQ(GetEventVariable(rt(), 0, selector, false), 0);
    int32_t rows = -1, cols = -1;
    double* re = nullptr;
    double* im = nullptr;
    ASSERT_EQ(GetRealMatrix(ctx(), 0, &rows, &cols, &re, &im), 0);
    EXPECT_EQ(rows * cols, 0) << selector;
    DropValues(ctx(), 0, 1);
  }
}

}  // namespace
}  // namespace qel::testing
