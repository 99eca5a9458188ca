// Pointer gestures on applications loaded from ZV text: the point example,
// a point carried between two figures, and a text field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/value/numeric_array.h"
#include "engine/value/saved_value.h"
#include "engine/value/value_stack.h"
#include "render/figure_data_pool.h"
#include "render/subplot_scale.h"
#include "runtime/figure_commands.h"

#include "runtime/figure_options.h"
#include "runtime/figure_painting.h"
#include "runtime/gui_declarations.h"
#include "plot/event_context.h"
#include "runtime/gui_declarations.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/import_export.h"
#include "runtime/app_records.h"
#include "runtime/instances.h"
#include "runtime/layout_variables.h"
#include "runtime/menu_state.h"
#include "runtime/name_table.h"
#include "runtime/pointer_dispatch.h"
#include "runtime/pointer_drag.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "runtime/value_store.h"
#include "runtime/zv_loading.h"
#include "tests/runtime/runtime_test_host.h"
#include "tests/support/example_files.h"

namespace qel::testing {
namespace {

using test::ReadExample;

// The push button of id 3 as the first drawing places it: its field count
// and a point on it (along its row) that the hit test finds.
struct ButtonPlace {
  double fields = 0, x = -1, y = 0;
};

class LoadedApplication : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Create(), 0); }
  RuntimeHeader* rt() { return host_.rt(); }
  RuntimeHeader** handle() { return &host_.runtime; }

  // Loads the text as instance 0, sizes the figure 400 x 300 and draws it.
  void Load(const std::string& text, const char* name) {
    text_ = text;
    ASSERT_EQ(LoadApplicationText(handle(), {.name = name, .sourceName = name,
                                  .text = text_.data(),
                                  .length = static_cast<int32_t>(text_.size())}, &id_, nullptr,
                                  nullptr),
              0)
        << host_.err;
    RunResizeHandler(handle(), id_, 0, 400, 0, 300);
    ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  }
  int32_t Id(const char* name) {
    int32_t id = -1;
    EXPECT_EQ(FindNameTableId(RuntimeNames(rt()), name, -1, &id), 0) << name;
    return id;
  }
  // The first element of a real value of the variable (NaN without one).
  double Value(const char* name, int32_t levelsBack = 0) {
    return Values(name, levelsBack).empty() ? std::nan("") : Values(name, levelsBack)[0];
  }
  std::vector<double> Values(const char* name, int32_t levelsBack = 0) {
    int32_t cells = 0;
    uint64_t* data = nullptr;
    if (GetStoredValue(RuntimeStore(rt()), id_, levelsBack, Id(name), &cells, &data) != 0 ||
        data == nullptr || PushSavedValue(RuntimeEngine(rt()), data) != 0) {
      return {};
    }
    int32_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    std::vector<double> out;
    if (GetRealMatrix(RuntimeEngine(rt()), 0, &rows, &cols, &re, &im) == 0) {
      out.assign(re, re + int64_t{rows} * cols);
    }
    DropValues(RuntimeEngine(rt()), 0, 1);
    return out;
  }
  void Pixel(double x, double y, int32_t subplot, double* px, double* py) {
    DataToPixel(&FindInstance(rt(), id_)->subplots[subplot].scale, &x, &y, nullptr, 1, px, py,
                nullptr);
  }
  // Draws the figures and finds the push button of id 3 (ButtonPlace).
  void PlaceButton(ButtonPlace* place) {
    DrawInstanceFigures(rt(), id_);  // places the button
    double* list = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(FindDataPoolBlock(DataPool(rt()), id_, &list, &length));
    int64_t button = -1;
    for (int64_t p = 0; p + 4 <= length; p += 4 + static_cast<int64_t>(list[p + 3])) {
      if (list[p] == 67) button = p;
    }
    ASSERT_GE(button, 0);
    place->fields = list[button + 5];
    place->y = (list[button + 6] + list[button + 7]) / 2;
    const double* f = FindInstance(rt(), id_)->subplots[0].scale.frame;
    for (double probe = std::fmin(f[0], f[1]); probe < std::fmax(f[0], f[1]) && place->x < 0;
         probe += 2) {
      EventContext e{};
      if (HitTestEventSubplot(rt(), id_, {.subplot = 0, .x = probe, .y = place->y}, &e) &&
          e.hit.id == 3) {
        place->x = probe;
      }
    }
    ASSERT_GE(place->x, 0);
  }
  int32_t Levels() {
    int32_t count = 0, current = 0;
    EXPECT_TRUE(GetLevelState(RuntimeStore(rt()), id_, &count, &current));
    return count;
  }

  TestRuntimeHost host_{4 << 20};
  std::string text_;
  int32_t id_ = -1;
};

TEST_F(LoadedApplication, PointExampleDragsThePointAndUndoesTheDrag) {
  Load(ReadExample("point.zv"), "point.zv");
  double px = 0, py = 0;
  Pixel(0.5, 0.5, 0, &px, &py);
  const int32_t before = Levels();
  host_.messages.clear();
  EXPECT_EQ(OnFigureMouseDown(handle(), id_, px, py, false), kResultRepaint) << host_.err;
  EXPECT_EQ(rt()->eventContext.hit.id, 1);
  ASSERT_FALSE(host_.messages.empty());
  EXPECT_EQ(host_.messages.front(), "dragging");
  EXPECT_EQ(Levels(), before + 1);

  Pixel(0.8, 0.2, 0, &px, &py);
  EXPECT_EQ(OnFigureMouseDrag(handle(), id_, px, py, false), kResultRepaint) << host_.err;
  EXPECT_NEAR(Value("x"), 0.8, 1e-9);
  EXPECT_NEAR(Value("y"), 0.2, 1e-9);
  EXPECT_DOUBLE_EQ(Value("x", 1), 0.5);
  EXPECT_EQ(OnFigureMouseUp(handle(), id_, false), kResultRepaint);

  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'z'), kResultRepaint);
  EXPECT_DOUBLE_EQ(Value("x"), 0.5);
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'Z'), kResultRepaint);
  EXPECT_NEAR(Value("x"), 0.8, 1e-9);
  EXPECT_EQ(host_.err, "");
}

// On the point example the key g (the control-design grids' kind) enabled
// Undo although nothing on the figure changed: where no subplot draws
// such a grid the kind switches without an undo step; where one does, the
// switch is a step that undo takes back.
TEST_F(LoadedApplication, GridKeyOnAPlainPlotEnabledUndo) {
  struct Case {
    const char* name;
    std::string text;
    bool undoable;
  };
  const Case cases[] = {
      {"point.zv", ReadExample("point.zv"), false},
      {"sgrid.zv", "figure \"S\"\ndraw sgrid\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.text, c.name);
    ASSERT_FALSE(CanUndoInstance(rt(), id_));
    uint32_t kinds[2] = {};
    for (const char key : {'g', 'G'}) {
      uint32_t before = 0, after = 0;
      GetFigureOptionState(rt(), id_, &before, nullptr, nullptr);
      EXPECT_EQ(OnFigureKeyDown(handle(), id_, static_cast<uint16_t>(key)), kResultRepaint);
      GetFigureOptionState(rt(), id_, &after, nullptr, nullptr);
      EXPECT_NE(after & kPlotGridKindMask, before & kPlotGridKindMask) << key;  // the menu follows
      EXPECT_EQ(CanUndoInstance(rt(), id_), c.undoable) << key;
      kinds[key == 'G'] = after & kPlotGridKindMask;
    }
    if (c.undoable) {
      // Undo takes back G: the kind g chose.
      EXPECT_EQ(UndoInstanceStep(handle(), id_), kResultRepaint);
      uint32_t common = 0;
      GetFigureOptionState(rt(), id_, &common, nullptr, nullptr);
      EXPECT_EQ(common & kPlotGridKindMask, kinds[0]);
    }
    EXPECT_EQ(host_.err, "");
  }
}

constexpr char kWatchedPointApp[] = R"(title "Watched point"
variable x = 0.5
variable y = 0.5
variable seen = []
functions {@
function drawPoint(x, y)
  scale([0 1 0 1]);
  plot(x, y, 'o', id=1);
function (x, y) = movePoint(px, py)
  x = px; y = py;
@}
figure "Point"
draw drawPoint(x, y)
mousedrag 1 (x, y) = movePoint(_x1, _y1)
watch {x} seen = x
)";

// The x of the point element (id 1) in the instance's display list.
double DrawnX(RuntimeHeader* rt, int32_t instance) {
  double* list = nullptr;
  int32_t length = 0;
  if (!FindDataPoolBlock(DataPool(rt), instance, &list, &length)) return std::nan("");
  double x = std::nan("");
  for (int64_t p = 0; p + 4 <= length; p += 4 + static_cast<int64_t>(list[p + 3])) {
    if (list[p] == 1 && list[p + 1] == 1) x = list[p + 4 + static_cast<int64_t>(list[p + 3]) - 2];
  }
  return x;
}

// Undo and redo used to move the level and leave the drawing (and the watch
// handlers) for later: the dragged point stayed on screen.
TEST_F(LoadedApplication, UndoAndRedoLeftTheDraggedPointDrawn) {
  Load(kWatchedPointApp, "watched.zv");
  double px = 0, py = 0;
  Pixel(0.5, 0.5, 0, &px, &py);
  ASSERT_EQ(OnFigureMouseDown(handle(), id_, px, py, false), kResultRepaint) << host_.err;
  Pixel(0.8, 0.2, 0, &px, &py);
  ASSERT_EQ(OnFigureMouseDrag(handle(), id_, px, py, false), kResultRepaint) << host_.err;
  ASSERT_EQ(OnFigureMouseUp(handle(), id_, false), kResultRepaint);
  ASSERT_NEAR(Value("seen"), 0.8, 1e-9);
  ASSERT_NEAR(DrawnX(rt(), id_), 0.8, 1e-9);
  struct Step {
    int (*step)(RuntimeHeader**, int32_t);
    double x;
  };
  const Step steps[] = {{&UndoInstanceStep, 0.5}, {&RedoInstanceStep, 0.8},
                        {&UndoInstanceStep, 0.5}};
  for (const Step& s : steps) {
    EXPECT_EQ(s.step(handle(), id_), kResultRepaint) << host_.err;
    EXPECT_NEAR(Value("x"), s.x, 1e-9);
    EXPECT_NEAR(DrawnX(rt(), id_), s.x, 1e-9);  // drawn at once
    EXPECT_NEAR(Value("seen"), s.x, 1e-9);      // the watch handler ran
    EXPECT_FALSE(InstanceNeedsRedraw(rt(), id_));
  }
  // Nothing left to undo: nothing changes.
  EXPECT_EQ(UndoInstanceStep(handle(), id_), 0);
  EXPECT_EQ(host_.err, "");
}

constexpr char kScaledLineApp[] = R"(title "Scaled line"
functions {@
function drawLine
  scale('logdb', [1 10 1 10]);
  plot([1 10], [1 10], id=1);
@}
figure "Line"
draw drawLine
)";

// The default figure keys on a subplot whose scale offers log x, log y and
// dB y; each step's state follows the previous ones.
TEST_F(LoadedApplication, DefaultFigureKeysSetModesGridsAndScales) {
  Load(kScaledLineApp, "line.zv");
  struct Case {
    char key;
    int expect;
    int32_t mode;       // action mode afterwards
    uint32_t scale;     // common scale flags under 0x13
    uint32_t grid;      // grid kind
    uint8_t locked;
  };
  // The draw handler chose no grid kind; the keys choose one.
  const Case cases[] = {
      {'2', 0, kActionZoom, 0x11, 0, 0},
      {'5', 0, kActionSelect, 0x11, 0, 0},
      {'1', 0, kActionManipulate, 0x11, 0, 0},
      {'g', kResultRepaint, kActionManipulate, 0x11, 0x2000, 0},
      {'g', kResultRepaint, kActionManipulate, 0x11, 0x1000, 0},
      {'G', kResultRepaint, kActionManipulate, 0x11, 0x4000, 0},
      {'g', kResultRepaint, kActionManipulate, 0x11, 0x2000, 0},
      {'G', kResultRepaint, kActionManipulate, 0x11, 0x4000, 0},
      {'G', kResultRepaint, kActionManipulate, 0x11, 0x1000, 0},
      {'l', kResultRepaint, kActionManipulate, 0x10, 0x1000, 0},
      {'l', kResultRepaint, kActionManipulate, 0x11, 0x1000, 0},
      // Log y and dB y exclude each other: the one not yet set wins.
      {'L', kResultRepaint, kActionManipulate, 0x03, 0x1000, 0},
      {'d', kResultRepaint, kActionManipulate, 0x11, 0x1000, 0},
      {'o', kResultRepaint, kActionManipulate, 0x11, 0x1000, 1},
      {'o', kResultRepaint, kActionManipulate, 0x11, 0x1000, 0},
      {'4', 0, kActionDrag, 0x11, 0x1000, 0},
      {'3', 0, kActionZoomX, 0x11, 0x1000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OnFigureKeyDown(handle(), id_, static_cast<uint16_t>(c.key)), c.expect)
        << c.key << host_.err;
    EXPECT_EQ(GetMouseActionMode(rt()), c.mode) << c.key;
    uint32_t common = 0;
    GetScaleOptionState(rt(), id_, &common, nullptr, nullptr);
    EXPECT_EQ(common & 0x13, c.scale) << c.key;
    GetFigureOptionState(rt(), id_, &common, nullptr, nullptr);
    EXPECT_EQ(common & kPlotGridKindMask, c.grid) << c.key;
    EXPECT_EQ(GetScaleLockState(rt(), id_, nullptr), c.locked) << c.key;
    // The scale keys ran the draw handlers again; nothing waits.
    EXPECT_FALSE(InstanceNeedsRedraw(rt(), id_)) << c.key;
  }
  // Every change of grid or scale left an undo level, which undo takes back.
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'z'), kResultRepaint);
  EXPECT_EQ(GetScaleLockState(rt(), id_, nullptr), 1);
  EXPECT_EQ(host_.err, "");
}

constexpr char kCarryApp[] = R"(title "Carry"
variable x = 0.5
variable y = 0.5
variable gone = 0
variable got = []
variable rx = 0
functions {@
function drawPoint(x, y)
  scale([0 1 0 1]);
  plot(x, y, 'o', id=1);
function drawTarget
  scale([0 10 0 10]);
  plot([0 10], [0 10], id=2);
function (x, y) = movePoint(px, py)
  x = px; y = py;
function g = leaving(g)
  g = g + 1;
function h = arriving(id, x0, x1)
  h = [id, x0, x1];
@}
figure "Left"
draw drawPoint(x, y)
mousedrag 1 (x, y) = movePoint(_x1, _y1)
dragout 1 gone = leaving(gone)
figure "Right"
draw drawTarget
dragin 1 got = arriving(_id, _x0, _x1)
mousedrag 1 rx = _x1
)";

TEST_F(LoadedApplication, PointCarriedIntoTheOtherFigure) {
  Load(kCarryApp, "carry.zv");
  InstanceRecord* r = FindInstance(rt(), id_);
  const int32_t left = r->subplots[0].plotId;
  GuiDeclarationWalk next{.cls = 'f', .position = left};
  ASSERT_EQ(NextGuiDeclaration(rt(), id_, &next), 0);
  const int32_t right = next.position;
  SetSubplotGrid(rt(), id_, 1, 2);
  ASSERT_EQ(AssignSubplotPlot(rt(), id_, 0, 0, left, true), 0);
  ASSERT_EQ(AssignSubplotPlot(rt(), id_, 0, 1, right, true), 0);
  RunResizeHandler(handle(), id_, 0, 400, 0, 300);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;

  double px = 0, py = 0;
  Pixel(0.5, 0.5, 0, &px, &py);
  ASSERT_EQ(OnFigureMouseDown(handle(), id_, px, py, false), kResultRepaint) << host_.err;
  Pixel(6, 3, 1, &px, &py);
  EXPECT_EQ(OnFigureMouseDrag(handle(), id_, px, py, false), kResultRepaint) << host_.err;
  EXPECT_EQ(Value("gone"), 1);
  const std::vector<double> got = Values("got");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], 1);
  EXPECT_DOUBLE_EQ(got[1], 0.5);
  EXPECT_NEAR(got[2], 6, 1e-9);
  Pixel(8, 3, 1, &px, &py);
  EXPECT_EQ(OnFigureMouseDrag(handle(), id_, px, py, false), kResultRepaint) << host_.err;
  EXPECT_NEAR(Value("rx"), 8, 1e-9);
  EXPECT_EQ(OnFigureMouseUp(handle(), id_, false), kResultRepaint);
}

constexpr char kFieldApp[] = R"(title "Field"
variable v = 3
functions {@
function drawField(v)
  textfield('Value', '%g', v, id=5);
@}
figure "Field"
draw drawField(v)
mousedrag 5 v = _x1
)";

TEST_F(LoadedApplication, TextFieldCommitsTheTypedNumber) {
  Load(kFieldApp, "field.zv");
  DrawInstanceFigures(rt(), id_);  // places the control
  double* list = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindDataPoolBlock(DataPool(rt()), id_, &list, &length));
  int64_t field = -1;
  for (int64_t p = 0; p + 4 <= length; p += 4 + static_cast<int64_t>(list[p + 3])) {
    if (list[p] == 71) field = p;
  }
  ASSERT_GE(field, 0);
  const double* place = list + field + 4;
  EXPECT_EQ(OnFigureMouseDown(handle(), id_, (place[0] + place[1]) / 2,
                              (place[2] + place[3]) / 2, false),
            kResultRepaint);
  for (char c : std::string("12.5")) {
    EXPECT_EQ(OnFigureKeyDown(handle(), id_, static_cast<uint16_t>(c)), kResultRepaint);
  }
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, '\r'), kResultRepaint) << host_.err;
  EXPECT_DOUBLE_EQ(Value("v"), 12.5);
  EXPECT_DOUBLE_EQ(Value("v", 1), 3);
}

// Plain QEL text: the whole code runs again at each drag step and reads
// the pointer through the event built-ins.
TEST_F(LoadedApplication, PlainCodeRunsAgainAtEachDragStep) {
  Load("x = _x1;\nif isempty(x)\n  x = 0.5;\nend\n"
       "scale([0 1 0 1]);\nplot(x, 0.5, 'o', id=1);\n",
       "plain.zv");
  ASSERT_TRUE(IsPlainCodeInstance(rt(), id_));
  double px = 0, py = 0;
  Pixel(0.5, 0.5, 0, &px, &py);
  EXPECT_EQ(GetFigureCursorAt(rt(), id_, px, py, false), kCursorHand);
  EXPECT_EQ(OnFigureMouseDown(handle(), id_, px, py, false), kResultRepaint) << host_.err;
  Pixel(0.25, 0.5, 0, &px, &py);
  EXPECT_EQ(OnFigureMouseDrag(handle(), id_, px, py, false), kResultRepaint) << host_.err;
  // The list's point element [1, id, index, n, style..., x, y] holds the new x.
  double* list = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindDataPoolBlock(DataPool(rt()), id_, &list, &length));
  double x = std::nan("");
  for (int64_t p = 0; p + 4 <= length; p += 4 + static_cast<int64_t>(list[p + 3])) {
    if (list[p] == 1 && list[p + 1] == 1) x = list[p + 4 + static_cast<int64_t>(list[p + 3]) - 2];
  }
  EXPECT_NEAR(x, 0.25, 1e-9);
  EXPECT_EQ(OnFigureMouseUp(handle(), id_, false), kResultRepaint);
  EXPECT_EQ(host_.err, "");
}

constexpr char kLegendApp[] = R"(title "Legend"
functions {@
function drawLines
  scale([0 1 0 1]);
  plot([0 1], [0 1]);
  legend('line');
@}
figure "Lines"
draw drawLines
)";

TEST_F(LoadedApplication, LegendSnapsToTheNearestCorner) {
  Load(kLegendApp, "legend.zv");
  DrawInstanceFigures(rt(), id_);  // places the legend
  double* list = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindDataPoolBlock(DataPool(rt()), id_, &list, &length));
  int64_t legend = -1;
  for (int64_t p = 0; p + 4 <= length; p += 4 + static_cast<int64_t>(list[p + 3])) {
    if (list[p] == 62) legend = p;
  }
  ASSERT_GE(legend, 0);
  const double bx = list[legend + 6], by = list[legend + 7];
  const SubplotScale* s = &FindInstance(rt(), id_)->subplots[0].scale;
  const uint32_t corner = s->plotFlags & 0xC0000;
  const int32_t before = Levels();
  ASSERT_EQ(OnFigureMouseDown(handle(), id_, bx, by, false), 0) << host_.err;
  EXPECT_EQ(Levels(), before + 1);
  // To the opposite side of the frame in x: the left bit changes.
  const double* f = s->frame;
  const double across = bx < (f[0] + f[1]) / 2 ? f[1] - 5 : f[0] + 5;
  EXPECT_EQ(OnFigureMouseDrag(handle(), id_, across, by, false), kResultRepaint);
  s = &FindInstance(rt(), id_)->subplots[0].scale;
  EXPECT_EQ((s->plotFlags & 0xC0000) ^ corner, 0x40000u);
  // A step that stays in that corner changes nothing.
  EXPECT_EQ(OnFigureMouseDrag(handle(), id_, across, by, false), 0);
  EXPECT_EQ(OnFigureMouseUp(handle(), id_, false), kResultRepaint);
}

constexpr char kButtonApp[] = R"(title "Button"
variable n = 0
functions {@
function drawButton
  pushbutton(['Run' char(9) 'Go'], id=3);
function n = pressed(n, x)
  n = n + x;
@}
figure "Button"
draw drawButton
mousedrag 3 n = pressed(n, _ix)
)";

// A push button changes its state at the press and hands the value to its
// mousedrag handler only at the release.
TEST_F(LoadedApplication, PushButtonRunsItsHandlerAtTheRelease) {
  Load(kButtonApp, "button.zv");
  ButtonPlace place;
  ASSERT_NO_FATAL_FAILURE(PlaceButton(&place));
  const double x = place.x, y = place.y;
  const int32_t before = Levels();
  EXPECT_EQ(OnFigureMouseDown(handle(), id_, x, y, false), kResultRepaint) << host_.err;
  EXPECT_NE(rt()->eventContext.hit.validMask & kEventControlChanged, 0u);
  EXPECT_EQ(Value("n"), 0);
  EXPECT_EQ(Levels(), before + 1);
  EXPECT_EQ(OnFigureMouseDrag(handle(), id_, x, y, false), kResultRepaint);
  EXPECT_EQ(Value("n"), 0);
  EXPECT_EQ(OnFigureMouseUp(handle(), id_, false), kResultRepaint) << host_.err;
  EXPECT_EQ(Value("n"), 1);
}

constexpr char kRunButtonApp[] = R"(title "Run button"
variable n = 0
variable running = 0
variable _nondumpable trail = []
functions {@
function drawButton
  pushbutton(['Run' char(9) 'Stop'], id=3);
function (n, trail) = tick(n, trail, running)
  if running
    n = n + 1;
    trail = [trail n];
  end
@}
idle (n, trail) = tick(n, trail, running)
figure "Run"
draw drawButton
mouseup 3 running = 1 - running
)";

// An idle handler that stores a "_nondumpable" variable drops the older
// undo levels; one that ran between the press of a push button and its
// release took the level the mouseup handler reads its inputs from, and
// the release failed ("Undefined element '+genericFun'") with `running`
// unchanged. A handler whose level is gone reads the current values.
TEST_F(LoadedApplication, ButtonBesideANondumpableIdleLostItsRelease) {
  Load(kRunButtonApp, "run.zv");
  ButtonPlace place;
  ASSERT_NO_FATAL_FAILURE(PlaceButton(&place));
  const double x = place.x, y = place.y;
  struct Press {
    bool idleBetween;  // an idle step between the press and the release
    double running;    // afterwards
  };
  const Press presses[] = {{false, 1}, {true, 0}, {true, 1}, {true, 0}};
  for (const Press& p : presses) {
    host_.err.clear();
    ASSERT_EQ(OnFigureMouseDown(handle(), id_, x, y, false), kResultRepaint) << host_.err;
    if (p.idleBetween) {
      FindInstance(rt(), id_)->nextIdleTime = 0;
      EXPECT_EQ(RunIdleHandler(handle(), id_, true), kResultRepaint) << host_.err;
    }
    EXPECT_EQ(OnFigureMouseUp(handle(), id_, false), kResultRepaint) << host_.err;
    EXPECT_EQ(Value("running"), p.running);
    EXPECT_EQ(host_.err, "");
  }
  // The idle steps stored the trail: no undo level is older than them.
  const double n = Value("n");
  EXPECT_GT(n, 0);
  EXPECT_EQ(UndoInstanceStep(handle(), id_), 0);
  EXPECT_EQ(Value("n"), n);
}

// The status bar said "Undefined element ((inline);4) '+genericFun' in draw
// handler" for a variable declared without a value: it names the variable.
TEST_F(LoadedApplication, StatusBarNamedGenericFunForAVariableWithoutValue) {
  text_ = "variable a = 1:3\nvariable trail\nfigure \"F\"\ndraw plot(a, numel(trail))\n";
  ASSERT_EQ(LoadApplicationText(handle(), {.name = "trail.zv", .sourceName = "trail.zv",
                                .text = text_.data(),
                                .length = static_cast<int32_t>(text_.size())}, &id_, nullptr,
                                nullptr),
            0)
      << host_.err;
  EXPECT_EQ(RedrawInstance(handle(), id_), kErrUndefElement);
  ASSERT_FALSE(host_.handlerErrors.empty());
  EXPECT_EQ(host_.handlerErrors.back(),
            "Variable 'trail' has no value ((inline);4) in draw handler");
}

constexpr char kUntabbedButtonApp[] = R"(title "Button"
variable n = 0
functions {@
function drawButton
  pushbutton('New samples', id=3);
function n = pressed(n, x)
  n = min(n + x, 1);
@}
figure "Button"
draw drawButton
mousedrag 3 n = pressed(n, _ix)
)";

// A push button whose label had no TAB was drawn as plain text that no
// press reached: it is a button captioned with the label. And a press
// whose handler stored the value the variable held left an undo step
// that changed nothing (the next Undo seemed dead): it leaves none.
TEST_F(LoadedApplication, ButtonWithoutTabWasPlainTextAndEqualStoresLeftUndoSteps) {
  Load(kUntabbedButtonApp, "untabbed.zv");
  ButtonPlace place;
  ASSERT_NO_FATAL_FAILURE(PlaceButton(&place));
  EXPECT_EQ(place.fields, 2);  // the label's field and the button's
  const double x = place.x, y = place.y;
  const int32_t before = Levels();
  EXPECT_EQ(OnFigureMouseDown(handle(), id_, x, y, false), kResultRepaint) << host_.err;
  EXPECT_EQ(OnFigureMouseUp(handle(), id_, false), kResultRepaint) << host_.err;
  EXPECT_EQ(Value("n"), 1);
  EXPECT_EQ(Levels(), before + 1);
  // The second press stores 1 again: no step.
  EXPECT_EQ(OnFigureMouseDown(handle(), id_, x, y, false), kResultRepaint) << host_.err;
  EXPECT_EQ(OnFigureMouseUp(handle(), id_, false), kResultRepaint) << host_.err;
  EXPECT_EQ(Value("n"), 1);
  EXPECT_EQ(Levels(), before + 1);
  // Undo undoes the press that changed n.
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'z'), kResultRepaint);
  EXPECT_EQ(Value("n"), 0);
}

constexpr char kControlsWithMousedownApp[] = R"(title "Controls"
variable v = 0.5
variable c = 0
variable presses = 0
functions {@
function drawPanel(v, c)
  slider('v', v, [0 1], id=4);
  button(['Box' char(9) 'on'], c, 'c', id=5);
@}
figure "Panel"
draw drawPanel(v, c)
mousedown 4 presses = presses + 1
mousedrag 4 v = _x1
mousedown 5 presses = presses + 1
mouseup 5 c = _x1
)";

// A mousedown handler's redraw gave the grabbed control a fresh element that
// no drawing had placed yet, so the press found no value under the pointer:
// the slider's mousedrag handler and the check box's mouseup handler got an
// empty _x1.
TEST_F(LoadedApplication, ControlPressAfterAMousedownRedrawLostItsValue) {
  Load(kControlsWithMousedownApp, "controls.zv");
  DrawInstanceFigures(rt(), id_);  // places the controls
  auto element = [&](int32_t code) {
    double* list = nullptr;
    int32_t length = 0;
    EXPECT_TRUE(FindDataPoolBlock(DataPool(rt()), id_, &list, &length));
    std::vector<double> out;
    for (int64_t p = 0; p + 4 <= length; p += 4 + static_cast<int64_t>(list[p + 3])) {
      if (list[p] == code) out.assign(list + p, list + p + 4 + static_cast<int64_t>(list[p + 3]));
    }
    return out;
  };
  const std::vector<double> slider = element(65);
  ASSERT_FALSE(slider.empty());
  // A quarter along the track.
  const double x = slider[7] + 0.25 * (slider[8] - slider[7]);
  const double y = (slider[9] + slider[10]) / 2;
  EXPECT_EQ(OnFigureMouseDown(handle(), id_, x, y, false), kResultRepaint) << host_.err;
  EXPECT_EQ(Value("presses"), 1);
  ASSERT_EQ(Values("v").size(), 1u);
  EXPECT_NEAR(Value("v"), 0.25, 0.01);
  EXPECT_EQ(OnFigureMouseUp(handle(), id_, false), kResultRepaint) << host_.err;
  EXPECT_NEAR(Value("v"), 0.25, 0.01);

  DrawInstanceFigures(rt(), id_);
  const std::vector<double> box = element(68);
  ASSERT_FALSE(box.empty());
  const double by = (box[6] + box[7]) / 2;
  const double* f = FindInstance(rt(), id_)->subplots[0].scale.frame;
  double bx = -1;
  for (double probe = std::fmin(f[0], f[1]); probe < std::fmax(f[0], f[1]) && bx < 0;
       probe += 2) {
    EventContext e{};
    if (HitTestEventSubplot(rt(), id_, {.subplot = 0, .x = probe, .y = by}, &e) && e.hit.id == 5) {
      bx = probe;
    }
  }
  ASSERT_GE(bx, 0);
  EXPECT_EQ(OnFigureMouseDown(handle(), id_, bx, by, false), kResultRepaint) << host_.err;
  EXPECT_EQ(Value("presses"), 2);
  EXPECT_EQ(OnFigureMouseUp(handle(), id_, false), kResultRepaint) << host_.err;
  ASSERT_EQ(Values("c").size(), 1u);
  EXPECT_EQ(Value("c"), 1);
}


constexpr char kSurfaceApp[] = R"(title "Surface"
variable a = 1
functions {@
function drawSurface(a)
  (X, Y) = meshgrid(-2:0.5:2, -2:0.5:2);
  surf(X, Y, a * exp(-(X .^ 2 + Y .^ 2)));
@}
figure "Surface"
draw drawSurface(a)
)";

// A camera zoom left the 3-D subplot's axes fixed, so the layout variable
// kept the small ranges that the 2-D inverse of the pixel frame gives; undo
// then set them as the surface's x and y limits, and the surface was drawn
// from inside.
TEST_F(LoadedApplication, UndoAfterACameraZoomShrankTheSurfacesLimits) {
  Load(kSurfaceApp, "surface.zv");
  DrawInstanceFigures(rt(), id_);
  auto limits = [&] {
    const SubplotScale* s = &FindInstance(rt(), id_)->subplots[0].scale;
    std::vector<double> v(6);
    GetSubplotLimits(s, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    return v;
  };
  ASSERT_TRUE(IsSubplot3D(&FindInstance(rt(), id_)->subplots[0].scale));
  const std::vector<double> before = limits();
  ASSERT_LE(before[0], -2);
  ASSERT_GE(before[1], 2);
  SetMouseActionMode(rt(), kActionZoom);
  const double* f = FindInstance(rt(), id_)->subplots[0].scale.frame;
  const double cx = (f[0] + f[1]) / 2, cy = (f[2] + f[3]) / 2;
  // Two clicks zoom the camera twice; the second is undone.
  for (int i = 0; i < 2; ++i) {
    (void)OnFigureMouseDown(handle(), id_, cx, cy, false);
    (void)OnFigureMouseUp(handle(), id_, false);
    DrawInstanceFigures(rt(), id_);
  }
  ASSERT_EQ(UndoInstanceStep(handle(), id_), kResultRepaint);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  DrawInstanceFigures(rt(), id_);
  const std::vector<double> after = limits();
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(after[3], before[3]);
}


constexpr char kLogLogApp[] = R"(title "Log log"
functions {@
function drawPoint
  scale('loglog', [0.1 10 0.1 10]);
  plot(1, 1, 'o', id=1);
@}
figure "Point"
draw drawPoint
)";

// A zoom fixes the limits; the l key then made the axis linear but kept
// its logarithmic map, so the axis showed the limits' logarithms and the
// point left the picture. Both ways the frame's edges show the limits.
TEST_F(LoadedApplication, ZoomedLogAxisSwitchedByKeyShowsItsLimits) {
  Load(kLogLogApp, "loglog.zv");
  RunResizeHandler(handle(), id_, 0, 400, 0, 300);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  SetMouseActionMode(rt(), kActionZoom);
  double px0 = 0, py0 = 0, px1 = 0, py1 = 0;
  Pixel(0.5, 0.5, 0, &px0, &py0);
  Pixel(2, 2, 0, &px1, &py1);
  (void)OnFigureMouseDown(handle(), id_, px0, py0, false);
  (void)OnFigureMouseDrag(handle(), id_, px1, py1, false);
  (void)OnFigureMouseUp(handle(), id_, false);
  SetMouseActionMode(rt(), kActionManipulate);
  for (const char key : {'l', 'l', 'L'}) {
    EXPECT_EQ(OnFigureKeyDown(handle(), id_, static_cast<uint16_t>(key)), kResultRepaint);
    const SubplotScale* s = &FindInstance(rt(), id_)->subplots[0].scale;
    ASSERT_EQ(s->axisMode[kAxisX], kAxisUser) << key;
    double x[2] = {0, 0}, y[2] = {0, 0};
    PixelToData(s, s->frame[0], s->frame[3], &x[0], &y[0]);
    PixelToData(s, s->frame[1], s->frame[2], &x[1], &y[1]);
    EXPECT_NEAR(x[0], 0.5, 1e-6) << key;
    EXPECT_NEAR(x[1], 2, 1e-6) << key;
    EXPECT_NEAR(y[0], 0.5, 1e-6) << key;
    EXPECT_NEAR(y[1], 2, 1e-6) << key;
  }
  EXPECT_EQ(host_.err, "");
}

// A handler that failed for lack of memory at the block's maximum said
// "Plot memory overflow" or "Variable too large for the Undo buffer" and no
// word of the maximum: the status line says the memory is at its maximum,
// with the host's advice on raising it on the same line (a status line
// that shows only its first line showed no advice), and so does the error
// stream. A
// failure that is no lack of memory says nothing of it.
TEST(MemoryMaximum, FailuresAtTheMaximumSaidNothingOfIt) {
  struct Case {
    const char* name;
    const char* text;
    uint16_t key;     // pressed after the first drawing; 0 none
    bool atMaximum;
  };
  const Case cases[] = {
      // "Plot memory overflow", "Variable too large for the Undo buffer"
      // and "Data stack overflow" at 12 MB.
      {"plot", "figure \"F\"\ndraw plot(1:3e5, 1:3e5)\n", 0, true},
      {"store", "variable x = 0\nfigure \"F\"\ndraw plot(1)\nkeydown \"k\" x = 1:1e6\n", 'k',
       true},
      {"rand", "variable x = 0\nfigure \"F\"\ndraw plot(1)\nkeydown \"k\" x = rand(1, 2e6)\n",
       'k', true},
      {"error", "variable x = 0\nfigure \"F\"\ndraw plot(1)\nkeydown \"k\" x = x(3)\n", 'k',
       false},
  };
  for (const Case& c : cases) {
    TestRuntimeHost host(4 << 20, 12 << 20);
    host.maximumAdvice = "MemMax sets it.";
    ASSERT_EQ(host.Create(), 0);
    const std::string text = c.text;
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host.runtime, {.name = c.name, .sourceName = c.name,
                                  .text = text.data(),
                                  .length = static_cast<int32_t>(text.size())}, &id, nullptr,
                                  nullptr),
              0)
        << host.err;
    RunResizeHandler(&host.runtime, id, 0, 400, 0, 300);
    int rc = RedrawInstance(&host.runtime, id);
    if (c.key != 0) {
      ASSERT_EQ(rc, 0) << c.name << host.err;
      rc = OnFigureKeyDown(&host.runtime, id, c.key);
    }
    EXPECT_NE(rc, 0) << c.name;
    ASSERT_FALSE(host.handlerErrors.empty()) << c.name;
    const std::string& status = host.handlerErrors.back();
    const std::string note = "the memory is at its maximum, 12.0 MB";
    if (c.atMaximum) {
      EXPECT_NE(status.find(" handler: " + note + ". MemMax sets it."), std::string::npos)
          << c.name << ": " << status;
      EXPECT_NE(host.err.find(" handler\nThe memory is at its maximum, 12.0 MB. MemMax sets it.\n"),
                std::string::npos)
          << c.name << ": " << host.err;
    } else {
      EXPECT_EQ(status.find("maximum"), std::string::npos) << c.name << ": " << status;
      EXPECT_EQ(host.err.find("maximum"), std::string::npos) << c.name << ": " << host.err;
    }
  }
}

// A key that kept appending a million numbers to X failed at the maximum
// as it should, naming X and its need, but left the program unable to run:
// the failed run had lent the data stack's room to variable memory, whose
// free tail the failure's message (kept at its end) then pinned, and the
// draw handler and every key after failed with "Data stack overflow
// '+genericFun'" on reading X, which had fitted before. The program goes
// on: other keys, the drawing, and the same key failing the same way.
TEST(MemoryMaximum, AFailedKeyLeftTheProgramNoRoomToReadItsVariables) {
  for (const char* declaration : {"variable _nondumpable X = []\n", "variable X = []\n"}) {
    const std::string text =
        std::string("title \"Grow\"\n") + declaration +
        "variable other = 0\nvariable count = 0\nfunctions {@\n"
        "function X = addMillion(X)\n  X = [X, rand(1, 1e6)];\n\n"
        "function drawX(X, other)\n  plot([numel(X) / 1e6, other], 'o');\n@}\n"
        "figure \"X\"\ndraw drawX(X, other)\nkeydown \"k\" X = addMillion(X)\n"
        "keydown \"j\" other = other + 1\nkeydown \"c\" count = numel(X)\n";
    TestRuntimeHost host(8 << 20, 128 << 20);
    ASSERT_EQ(host.Create(), 0);
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host.runtime, {.name = "grow", .sourceName = "grow",
                                  .text = text.data(),
                                  .length = static_cast<int32_t>(text.size())}, &id, nullptr,
                                  nullptr),
              0)
        << host.err;
    RunResizeHandler(&host.runtime, id, 0, 400, 0, 300);
    ASSERT_EQ(RedrawInstance(&host.runtime, id), 0) << host.err;
    int presses = 0;
    while (presses < 30 && OnFigureKeyDown(&host.runtime, id, 'k') == kResultRepaint) {
      ++presses;
      ASSERT_EQ(RedrawInstance(&host.runtime, id), 0) << declaration << host.err;
    }
    // The stored X, the function's and the one it returns: three copies
    // of 32 MB and the numbers added fill most of 128 MB; undo's copy of
    // the value before takes room besides.
    EXPECT_GE(presses, declaration[9] == '_' ? 4 : 3) << declaration;
    ASSERT_LT(presses, 30) << declaration;
    const std::string failure = host.handlerErrors.back();
    EXPECT_NE(failure.find("for variable 'X' (needs "), std::string::npos)
        << declaration << failure;
    EXPECT_EQ(failure.find("ndo"), std::string::npos) << declaration << failure;
    host.err.clear();
    EXPECT_EQ(OnFigureKeyDown(&host.runtime, id, 'j'), kResultRepaint) << declaration << host.err;
    EXPECT_EQ(RedrawInstance(&host.runtime, id), 0) << declaration << host.err;
    EXPECT_EQ(OnFigureKeyDown(&host.runtime, id, 'c'), kResultRepaint) << declaration << host.err;
    int32_t count = -1;
    ASSERT_EQ(FindNameTableId(RuntimeNames(host.runtime), "count", -1, &count), 0);
    int32_t cells = 0;
    uint64_t* data = nullptr;
    ASSERT_EQ(GetStoredValue(RuntimeStore(host.runtime), id, 0, count, &cells, &data), 0);
    EXPECT_EQ(CellDouble(reinterpret_cast<const Cell*>(data) + kSavedValueHeaderCells),
              1e6 * presses)
        << declaration;
    EXPECT_EQ(host.err, "") << declaration;
    // The same key fails again as it did, and the program still draws.
    EXPECT_NE(OnFigureKeyDown(&host.runtime, id, 'k'), kResultRepaint) << declaration;
    EXPECT_EQ(host.handlerErrors.back(), failure) << declaration;
    EXPECT_EQ(RedrawInstance(&host.runtime, id), 0) << declaration << host.err;
  }
}

// The error of a handler's text named its line only when the text gave no
// output ("draw plot(v(7))"); those of key, idle, init and make handlers,
// which assign their outputs, said "Undefined function or variable
// 'nosuchfn' in keydown handler". Each names the line of its text in the
// file, whatever its kind and outputs.
TEST(HandlerTextErrors, KeyIdleInitAndMakeHandlersNamedNoLine) {
  struct Case {
    const char* name;
    const char* text;  // the failing handler stands on line 6
    const char* keys;  // pressed in turn after the first drawing
    bool idle;         // an idle run after the first drawing
    const char* expect;
  };
  static constexpr char kHead[] =
      "variable a = 0\nvariable m = 0\nvariable v = [1 2 3]\nfigure \"F\"\ndraw plot(a)\n";
  const Case cases[] = {
      {"key", "keydown \"k\" a = nosuchfn(a)\n", "k", false,
       "Undefined function or variable 'nosuchfn' ((inline);6) in keydown handler"},
      {"two outputs", "keydown \"k\" (a, m) = nosuchfn(a)\n", "k", false,
       "'nosuchfn' ((inline);6) in keydown handler"},
      {"index", "keydown \"k\" a = v(7)\n", "k", false, "((inline);6) in keydown handler"},
      {"idle", "idle a = nosuchfn(a)\n", "", true, "'nosuchfn' ((inline);6) in idle handler"},
      {"init", "init a = nosuchfn(a)\n", "", false, "'nosuchfn' ((inline);6) in init handler"},
      // The key "k" changes a; "j" reads m, which the make handler makes.
      {"make", "make m = nosuchfn(a)\nkeydown \"k\" a = a + 1\nkeydown \"j\" a = m\n", "kj",
       false, "'nosuchfn' ((inline);6) in make handler"},
      {"a later line", "\n\n\n\nkeydown \"k\" a = nosuchfn(a)\n", "k", false,
       "'nosuchfn' ((inline);10) in keydown handler"},
  };
  for (const Case& c : cases) {
    TestRuntimeHost host(4 << 20);
    ASSERT_EQ(host.Create(), 0);
    const std::string text = std::string(kHead) + c.text;
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host.runtime, {.name = c.name, .sourceName = c.name,
                                  .text = text.data(),
                                  .length = static_cast<int32_t>(text.size())}, &id, nullptr,
                                  nullptr),
              0)
        << c.name << host.err;
    RunResizeHandler(&host.runtime, id, 0, 400, 0, 300);
    (void)RedrawInstance(&host.runtime, id);
    for (const char* k = c.keys; *k != '\0'; ++k) (void)OnFigureKeyDown(&host.runtime, id, *k);
    if (c.idle) {
      host.now = 1;
      (void)RunIdleHandler(&host.runtime, id, false);
    }
    ASSERT_FALSE(host.handlerErrors.empty()) << c.name << ": " << host.err;
    EXPECT_NE(host.handlerErrors.back().find(c.expect), std::string::npos)
        << c.name << ": " << host.handlerErrors.back();
    // The error stream has the message and its place on one line.
    const std::string expect = c.expect;
    const std::string place = expect.substr(0, expect.find(" in "));
    EXPECT_NE(host.err.find(place + "\n"), std::string::npos) << c.name << ": " << host.err;
  }
}

// A handler's text reads the application's variables by name, as values
// of their own: an access of one that failed named no variable ("Index out
// of range ((inline);6) in keydown handler"), where the same access at the
// console says "Index out of range (99) for variable 'data'". Every kind of
// handler names the variable, the element or field, and the line.
TEST(HandlerTextErrors, AccessOfAnApplicationVariableNamedNoVariable) {
  enum class Step { kRedraw, kKey, kIdle, kMouse, kMenu, kImport, kExport };
  struct Case {
    const char* name;
    const char* text;  // on line 9 of the file
    Step step;
    const char* expect;
  };
  static constexpr char kHead[] =
      "variable a = 0\nvariable m = 0\nvariable data = [1 2 3]\nvariable c = {1, 2}\n"
      "variable s = struct('f', [1 2])\nvariable n = 'f'\n";
  static constexpr char kDraw[] = "figure \"F\"\ndraw plot(a)\n";
  const Case cases[] = {
      {"key", "keydown \"k\" a = data(99)\n", Step::kKey,
       "Index out of range (99) for variable 'data' ((inline);9) in keydown handler"},
      {"end", "keydown \"k\" a = data(end + 1)\n", Step::kKey,
       "Index out of range (4) for variable 'data' ((inline);9) in keydown handler"},
      {"subscripts", "keydown \"k\" a = data(1, 1, 2)\n", Step::kKey,
       "Index out of range (2) for variable 'data' ((inline);9) in keydown handler"},
      {"non-integer", "keydown \"k\" a = data(1.5)\n", Step::kKey,
       "Non-integer index for variable 'data' ((inline);9) in keydown handler"},
      {"braces", "keydown \"k\" a = c{5}\n", Step::kKey,
       "Index out of range (5) for variable 'c' ((inline);9) in keydown handler"},
      {"element of an element", "keydown \"k\" a = c{2}(3)\n", Step::kKey,
       "Index out of range (3) for variable 'c' ((inline);9) in keydown handler"},
      {"braces on an array", "keydown \"k\" a = data{2}\n", Step::kKey,
       "Attempt to access to element 2 of non-list variable 'data' ((inline);9) in keydown "
       "handler"},
      {"field", "keydown \"k\" a = data.f\n", Step::kKey,
       "Attempt to access field 'f' of non-struct variable 'data' ((inline);9) in keydown "
       "handler"},
      // A computed field name reads as the plain one does.
      {"computed field", "keydown \"k\" a = data.('f')\n", Step::kKey,
       "Attempt to access field 'f' of non-struct variable 'data' ((inline);9) in keydown "
       "handler"},
      {"computed field of a list element", "keydown \"k\" a = c{1}.(['f', 'g'])\n", Step::kKey,
       "Attempt to access field 'fg' of non-struct variable 'c' ((inline);9) in keydown "
       "handler"},
      // A computed field after an index, a list element or a field names
      // the variable as the plain field does.
      {"computed field after an index", "keydown \"k\" a = data(1).('f')\n", Step::kKey,
       "Attempt to access to element 1 of non-list variable 'data' ((inline);9) in keydown "
       "handler"},
      {"computed field past the end", "keydown \"k\" a = s(5).(n)\n", Step::kKey,
       "Index out of range (5) for variable 's' ((inline);9) in keydown handler"},
      {"index after a computed field", "keydown \"k\" a = s.(n)(5)\n", Step::kKey,
       "Index out of range (5) for variable 's' ((inline);9) in keydown handler"},
      {"computed field of a list element past the end", "keydown \"k\" a = c{5}.(n)\n",
       Step::kKey, "Index out of range (5) for variable 'c' ((inline);9) in keydown handler"},
      {"computed field of an element", "keydown \"k\" a = c{2}.(n)\n", Step::kKey,
       "Attempt to access field 'f' of non-struct variable 'c' ((inline);9) in keydown handler"},
      {"computed field in idle", "idle a = data(1).(n)\n", Step::kIdle,
       "Attempt to access to element 1 of non-list variable 'data' ((inline);9) in idle handler"},
      {"computed field in init", "init a = s(5).(n)\n", Step::kRedraw,
       "Index out of range (5) for variable 's' ((inline);9) in init handler"},
      {"computed field in make",
       "make m = s(a + 5).(n)\nkeydown \"k\" a = a + 1\nkeydown \"j\" a = m\n", Step::kKey,
       "Index out of range (6) for variable 's' ((inline);9) in make handler"},
      {"computed field in mouse", "mousedown a = data(1).(n)\n", Step::kMouse,
       "Attempt to access to element 1 of non-list variable 'data' ((inline);9) in mousedown "
       "handler"},
      {"computed field in menu", "menu \"M\" a = s(5).(n)\n", Step::kMenu,
       "Index out of range (5) for variable 's' ((inline);9) in menu handler"},
      {"second of two", "keydown \"k\" a = data(1) + c{2} + data(7)\n", Step::kKey,
       "Index out of range (7) for variable 'data' ((inline);9) in keydown handler"},
      {"inside a call", "keydown \"k\" a = max(1, data(9))\n", Step::kKey,
       "Index out of range (9) for variable 'data' ((inline);9) in keydown handler"},
      {"two outputs", "keydown \"k\" (a, m) = deal(1, data(8))\n", Step::kKey,
       "Index out of range (8) for variable 'data' ((inline);9) in keydown handler"},
      {"idle", "idle a = data(99)\n", Step::kIdle,
       "Index out of range (99) for variable 'data' ((inline);9) in idle handler"},
      {"init", "init a = data(99)\n", Step::kRedraw,
       "Index out of range (99) for variable 'data' ((inline);9) in init handler"},
      {"make", "make m = data(a + 99)\nkeydown \"k\" a = a + 1\nkeydown \"j\" a = m\n",
       Step::kKey, "for variable 'data' ((inline);9) in make handler"},
      {"mouse", "mousedown a = data(99)\n", Step::kMouse,
       "Index out of range (99) for variable 'data' ((inline);9) in mousedown handler"},
      {"menu", "menu \"M\" a = data(99)\n", Step::kMenu,
       "Index out of range (99) for variable 'data' ((inline);9) in menu handler"},
      {"import", "import \"In\" a = data(99) + numel(_xdata)\n", Step::kImport,
       "Index out of range (99) for variable 'data' ((inline);9) in import handler"},
      {"export", "export \"Out\" _xdata = data(99)\n", Step::kExport,
       "Index out of range (99) for variable 'data' ((inline);9) in export handler"},
  };
  for (const Case& c : cases) {
    TestRuntimeHost host(4 << 20);
    ASSERT_EQ(host.Create(), 0);
    const std::string text = std::string(kHead) + kDraw + c.text;
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host.runtime, {.name = c.name, .sourceName = c.name,
                                  .text = text.data(),
                                  .length = static_cast<int32_t>(text.size())}, &id, nullptr,
                                  nullptr),
              0)
        << c.name << host.err;
    RunResizeHandler(&host.runtime, id, 0, 400, 0, 300);
    (void)RedrawInstance(&host.runtime, id);
    int32_t at = -1;
    char* out = nullptr;
    int32_t length = 0;
    switch (c.step) {
      case Step::kRedraw:
        break;
      case Step::kKey:
        (void)OnFigureKeyDown(&host.runtime, id, 'k');
        (void)OnFigureKeyDown(&host.runtime, id, 'j');
        break;
      case Step::kIdle:
        host.now = 1;
        (void)RunIdleHandler(&host.runtime, id, false);
        break;
      case Step::kMouse:
        (void)OnFigureMouseDown(&host.runtime, id, 200, 150, false);
        break;
      case Step::kMenu:
        ASSERT_EQ(FindGuiDeclaration(host.runtime, id, 'm', "M", 1, &at), 0) << c.name;
        (void)RunMenuHandler(&host.runtime, id, at);
        break;
      case Step::kImport:
        ASSERT_EQ(FindGuiDeclaration(host.runtime, id, 'i', "In", 2, &at), 0) << c.name;
        (void)RunImportHandler(&host.runtime, id, at, "1 2", -1);
        break;
      case Step::kExport:
        ASSERT_EQ(FindGuiDeclaration(host.runtime, id, 'e', "Out", 3, &at), 0) << c.name;
        (void)RunExportHandler(&host.runtime, id, at, -1, &out, &length);
        break;
    }
    ASSERT_FALSE(host.handlerErrors.empty()) << c.name << ": " << host.err;
    EXPECT_NE(host.handlerErrors.back().find(c.expect), std::string::npos)
        << c.name << ": " << host.handlerErrors.back();
  }
  // The draw handler's own text, on line 8.
  TestRuntimeHost host(4 << 20);
  ASSERT_EQ(host.Create(), 0);
  const std::string text = std::string(kHead) + "figure \"F\"\ndraw plot(data(99))\n";
  int32_t id = -1;
  ASSERT_EQ(LoadApplicationText(&host.runtime, {.name = "draw", .sourceName = "draw",
                                .text = text.data(),
                                .length = static_cast<int32_t>(text.size())}, &id, nullptr,
                                nullptr),
            0)
      << host.err;
  RunResizeHandler(&host.runtime, id, 0, 400, 0, 300);
  EXPECT_NE(RedrawInstance(&host.runtime, id), 0);
  ASSERT_FALSE(host.handlerErrors.empty()) << host.err;
  EXPECT_NE(host.handlerErrors.back().find(
                "Index out of range (99) for variable 'data' ((inline);8) in draw handler"),
            std::string::npos)
      << host.handlerErrors.back();
}

}  // namespace
}  // namespace qel::testing
