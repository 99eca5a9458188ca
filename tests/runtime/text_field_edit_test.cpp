// Editing a text-field control: clicking starts the edit, keys change the
// value text in the display list, Return commits through mousedrag.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/figure_painting.h"
#include "tests/runtime/pointer_fixture.h"

namespace qel::testing {
namespace {

class TextFieldApp : public PointerFixture {
 protected:
  void SetUp() override {
    PointerFixture::SetUp();
    v_ = Variable("v");
    w_ = Variable("w");
    ticks_ = Variable("ticks");
    Compile(
        "function (v, w, t) = start\n  v = 3; w = []; t = 0;\nendfunction\n"
        "function drawField(v)\n  textfield('Value', '%g', v, id=5);\nendfunction\n"
        "function (v, w) = setValue(x1, id, nb, x, y0)\n"
        "  if x1 < -100\n    error('out of range');\n  end\n"
        "  v = x1; w = [id nb numel(x) numel(y0)];\nendfunction\n"
        "function t = tick(t)\n  t = t + 1;\nendfunction\n");
    Handler(AppRecordKind::kInit, {}, "start", {v_, w_, ticks_}, {});
    Handler(AppRecordKind::kIdle, {}, "tick", {ticks_}, {ticks_});
    StringRecord(AppRecordKind::kFigure, "Field");
    Handler(AppRecordKind::kDraw, {}, "drawField", {}, {v_});
    Handler(AppRecordKind::kMouseDrag, {5}, "setValue", {v_, w_},
            {kVarX1, kVarId, kVarNb, kVarX, kVarY0});
    ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
    RunResizeHandler(handle(), id_, 0, 400, 0, 300);
    Draw();
  }
  // Runs the draw handler and paints, which places the controls.
  void Draw() {
    ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
    DrawInstanceFigures(rt(), id_);
    field_ = -1;
    const std::vector<double> list = List();
    for (size_t p = 0; p + 4 <= list.size(); p += 4 + static_cast<size_t>(list[p + 3])) {
      if (list[p] == 71) field_ = static_cast<int32_t>(p);
    }
    ASSERT_GE(field_, 0);
  }
  // A press in the middle of the field.
  int Click() {
    const std::vector<double> list = List();
    const double* p = list.data() + field_ + 4;
    return OnFigureMouseDown(handle(), id_, (p[0] + p[1]) / 2, (p[2] + p[3]) / 2, false);
  }
  std::string FieldText() {
    const std::vector<double> list = List();
    const char* area = reinterpret_cast<const char*>(list.data() + field_ + 12);
    const char* value = area + std::strlen(area) + 1;
    return value;
  }
  int Keys(const std::string& keys) {
    int rc = 0;
    for (char c : keys) rc = OnFigureKeyDown(handle(), id_, static_cast<uint8_t>(c));
    return rc;
  }
  int32_t v_ = 0, w_ = 0, ticks_ = 0, field_ = -1;
};

TEST_F(TextFieldApp, TypingANumberAndReturnCommitsThroughMousedrag) {
  EXPECT_EQ(FieldText(), "3");
  EXPECT_EQ(instance()->idleState, kIdleOn);
  const int32_t before = Levels();
  EXPECT_EQ(Click(), kResultRepaint);
  EXPECT_EQ(instance()->editSubplot, 0);
  EXPECT_EQ(instance()->editElement, field_);
  EXPECT_EQ(instance()->idleState, kIdlePaused);  // idle processing pauses
  EXPECT_EQ(Levels(), before);
  EXPECT_EQ(Keys("12.5"), kResultRepaint);
  EXPECT_EQ(FieldText(), "12.5");  // the first key replaced the selected text
  EXPECT_EQ(Value(v_), 3);
  EXPECT_EQ(Up(), 0);  // the release leaves the edit alone
  EXPECT_EQ(Drag({1, 1}), 0);
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, '\r'), kResultRepaint) << host_.err;
  EXPECT_DOUBLE_EQ(Value(v_), 12.5);
  // _id and _nb of the field; no other coordinate.
  EXPECT_EQ(Row(w_), (std::vector<double>{5, 1, 0, 0}));
  EXPECT_EQ(instance()->editSubplot, -1);
  EXPECT_EQ(instance()->idleState, kIdleOn);
  EXPECT_EQ(Levels(), before + 1);
  // Keys go to the figure again: z undoes the commit.
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'z'), kResultRepaint);
  EXPECT_DOUBLE_EQ(Value(v_), 3);
}

TEST_F(TextFieldApp, KeysEditTheValueText) {
  struct Case {
    const char* keys;  // after the click; \x01 Left, \x02 Right, \b Backspace
    const char* text;
  };
  const Case cases[] = {
      {"7", "7"},                                 // the selection is replaced
      {"abc", "3"},                               // letters other than e are ignored
      {"1e-5", "1e-5"},
      {"\x01" "9", "93"},                         // Left collapses the selection to its start
      {"\x01\b", "3"},                            // Backspace at the start does nothing
      {"\x02" "4\b", "3"},                        // Right to the end, then type and erase
      {"123456789012345678", "12345678901234"},   // a fifteenth character is refused
      {"12\x01\x01" "9", "912"},
  };
  for (const Case& c : cases) {
    Draw();
    ASSERT_EQ(Click(), kResultRepaint);
    for (const char* k = c.keys; *k != 0; ++k) {
      uint16_t key = static_cast<uint8_t>(*k);
      if (key == 1) key = kKeyLeft;
      if (key == 2) key = kKeyRight;
      EXPECT_EQ(OnFigureKeyDown(handle(), id_, key), kResultRepaint);
    }
    EXPECT_EQ(FieldText(), c.text) << c.keys;
  }
}

// A text that is no number, and one the handler refuses, stayed on screen
// with its caret while the variable kept its value: the figure is drawn
// again, and the field shows the value.
TEST_F(TextFieldApp, RefusedTextsStayedOnScreen) {
  for (const char* keys : {"\b", "1-2", "-", ".", "-500"}) {
    SCOPED_TRACE(keys);
    Draw();
    const int32_t before = Levels();
    host_.err.clear();
    ASSERT_EQ(Click(), kResultRepaint);
    Keys(keys);
    EXPECT_EQ(OnFigureKeyDown(handle(), id_, '\n'), kResultRepaint);
    EXPECT_EQ(Value(v_), 3);
    EXPECT_EQ(Levels(), before);
    EXPECT_EQ(instance()->editSubplot, -1);
    DrawInstanceFigures(rt(), id_);
    EXPECT_EQ(FieldText(), "3");
    // Only the handler's refusal is an error, reported once.
    const bool refused = std::strcmp(keys, "-500") == 0;
    EXPECT_EQ(host_.err.find("out of range") != std::string::npos, refused) << host_.err;
  }
}

// A field committed the number read from the front of malformed text
// ("1e-" as 1, "5e" as 5, "1e400" as Inf) and dropped other texts without
// a word. Only a whole finite number commits; a refused text keeps the
// variable's value and the status line says what was refused and why.
TEST_F(TextFieldApp, MalformedTextsCommittedTheirFrontOrWentWithoutAWord) {
  struct Case {
    const char* keys;
    const char* message;  // null: none
  };
  const Case cases[] = {
      {"1e-", "\"1e-\" is not a number: the value stays"},
      {"5e", "\"5e\" is not a number: the value stays"},
      {"1e400", "\"1e400\" is too large for a number: the value stays"},
      {"-1e999", "\"-1e999\" is too large for a number: the value stays"},
      {"1.2.3", "\"1.2.3\" is not a number: the value stays"},
      {"2-1", "\"2-1\" is not a number: the value stays"},
      {"--5", "\"--5\" is not a number: the value stays"},
      {"-.", "\"-.\" is not a number: the value stays"},
      {"e5", "\"e5\" is not a number: the value stays"},
      {"\b", nullptr},  // an empty text commits nothing, silently
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Draw();
    const int32_t before = Levels();
    ASSERT_EQ(Click(), kResultRepaint);
    Keys(c.keys);
    host_.handlerErrors.clear();
    EXPECT_EQ(OnFigureKeyDown(handle(), id_, '\r'), kResultRepaint);
    EXPECT_EQ(Value(v_), 3);
    EXPECT_EQ(Levels(), before);
    EXPECT_EQ(host_.handlerErrors, c.message != nullptr ? std::vector<std::string>{c.message}
                                                   : std::vector<std::string>{});
  }
  // Whole numbers commit without a word, and the word of a refusal goes.
  for (const char* keys : {"1e-5", "-2.5E1", ".5", "7."}) {
    SCOPED_TRACE(keys);
    Draw();
    ASSERT_EQ(Click(), kResultRepaint);
    Keys(keys);
    host_.handlerErrors.clear();
    EXPECT_EQ(OnFigureKeyDown(handle(), id_, '\r'), kResultRepaint) << host_.err;
    EXPECT_DOUBLE_EQ(Value(v_), std::strtod(keys, nullptr));
    EXPECT_EQ(host_.handlerErrors, std::vector<std::string>{"(over)"});
  }
}

// A fifteenth character was refused without a word, so that
// 12345678901234567 committed a value 1000 times too small.
TEST_F(TextFieldApp, AFifteenthCharacterWasRefusedWithoutAWord) {
  ASSERT_EQ(Click(), kResultRepaint);
  host_.handlerErrors.clear();
  Keys("12345678901234");
  EXPECT_TRUE(host_.handlerErrors.empty());
  Keys("56");
  EXPECT_EQ(FieldText(), "12345678901234");
  EXPECT_EQ(host_.handlerErrors,
            (std::vector<std::string>{"\"5\" refused: a text field holds at most 14 characters",
                                      "\"6\" refused: a text field holds at most 14 characters"}));
}

// After a key was refused, Return committed what the field kept:
// 12345678901234567 committed 12345678901234 (a value 1000 times too
// small), and "inf", "nan" or a letter were dropped without a word while
// the field's shown text was committed again. Every refused key is said,
// and a text whose typing had a key refused commits nothing, saying why.
TEST_F(TextFieldApp, RefusedKeysLeftTheRestToBeCommitted) {
  static constexpr char kNotStored[] =
      "is not stored: a character typed was refused; type the number again";
  static constexpr char kTakes[] = "refused: a text field takes digits, '-', '.', 'e' and 'E'";
  static constexpr char kFull[] = "refused: a text field holds at most 14 characters";
  struct Case {
    const char* keys;
    std::vector<std::string> messages;  // the refusals, then the Return's word
  };
  const Case cases[] = {
      {"12345678901234567",
       {std::string("\"5\" ") + kFull, std::string("\"6\" ") + kFull, std::string("\"7\" ") + kFull,
        std::string("\"12345678901234\" ") + kNotStored}},
      {"inf",
       {std::string("\"i\" ") + kTakes, std::string("\"n\" ") + kTakes,
        std::string("\"f\" ") + kTakes, std::string("\"3\" ") + kNotStored}},
      {"nan",
       {std::string("\"n\" ") + kTakes, std::string("\"a\" ") + kTakes,
        std::string("\"n\" ") + kTakes, std::string("\"3\" ") + kNotStored}},
      {"1x2", {std::string("\"x\" ") + kTakes, std::string("\"12\" ") + kNotStored}},
      {"7,5", {std::string("\",\" ") + kTakes, std::string("\"75\" ") + kNotStored}},
      {"\xc3\xa9", {}},  // filled in below: a key beyond ASCII is named as typed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Draw();
    const int32_t before = Levels();
    ASSERT_EQ(Click(), kResultRepaint);
    host_.handlerErrors.clear();
    std::vector<std::string> expected = c.messages;
    if (expected.empty()) {
      // U+00E9 as one key.
      EXPECT_EQ(OnFigureKeyDown(handle(), id_, 0xE9), kResultRepaint);
      expected = {std::string("\"\xc3\xa9\" ") + kTakes, std::string("\"3\" ") + kNotStored};
    } else {
      Keys(c.keys);
    }
    EXPECT_EQ(OnFigureKeyDown(handle(), id_, '\r'), kResultRepaint);
    EXPECT_EQ(Value(v_), 3);
    EXPECT_EQ(Levels(), before);
    EXPECT_EQ(host_.handlerErrors, expected);
  }
  // Keys that type nothing are no refusal.
  Draw();
  ASSERT_EQ(Click(), kResultRepaint);
  host_.handlerErrors.clear();
  for (const uint16_t key : {uint16_t{9}, kKeyUp, kKeyDown, uint16_t{0xD800}}) {
    EXPECT_EQ(OnFigureKeyDown(handle(), id_, key), kResultRepaint) << key;
  }
  Keys("8");
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, '\r'), kResultRepaint);
  EXPECT_EQ(Value(v_), 8);
  EXPECT_EQ(host_.handlerErrors, std::vector<std::string>{"(over)"});
}

// Return on the text the field showed committed that text again: the value
// as the field's format shows it, so that %g turned 12345678901234 into
// 12346000000000. A text the user did not change stores nothing.
TEST_F(TextFieldApp, ReturnOnTheShownTextRoundedTheVariable) {
  ASSERT_EQ(Click(), kResultRepaint);
  Keys("12345678901234");
  ASSERT_EQ(OnFigureKeyDown(handle(), id_, '\r'), kResultRepaint) << host_.err;
  ASSERT_EQ(Value(v_), 12345678901234.0);
  for (const char* keys : {"", "\x01", "\x02\x01"}) {
    SCOPED_TRACE(keys);
    Draw();
    ASSERT_EQ(FieldText(), "1.2346e13");  // the field shows the value rounded
    const int32_t before = Levels();
    ASSERT_EQ(Click(), kResultRepaint);
    for (const char* k = keys; *k != 0; ++k) {
      EXPECT_EQ(OnFigureKeyDown(handle(), id_, *k == 1 ? kKeyLeft : kKeyRight), kResultRepaint);
    }
    host_.handlerErrors.clear();
    EXPECT_EQ(OnFigureKeyDown(handle(), id_, '\r'), kResultRepaint);
    EXPECT_EQ(Value(v_), 12345678901234.0);
    EXPECT_EQ(Levels(), before);
    EXPECT_TRUE(host_.handlerErrors.empty());
  }
  // A press elsewhere commits the same way: nothing.
  Draw();
  ASSERT_EQ(Click(), kResultRepaint);
  EXPECT_EQ(OnFigureMouseDown(handle(), id_, 5, 5, false), kResultNothingDone);
  EXPECT_EQ(Value(v_), 12345678901234.0);
}

// A commit that stores the value the variable holds left an undo step
// that changed nothing (the next Undo seemed dead): it leaves none.
TEST_F(TextFieldApp, ACommitOfTheSameValueLeftAnEmptyUndoStep) {
  const int32_t before = Levels();
  ASSERT_EQ(Click(), kResultRepaint);
  Keys("3");
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, '\r'), kResultRepaint) << host_.err;
  EXPECT_EQ(Value(v_), 3);
  // w changed from [] to the event's numbers: that is a change, kept.
  EXPECT_EQ(Levels(), before + 1);
  Draw();
  ASSERT_EQ(Click(), kResultRepaint);
  Keys("3");
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, '\r'), kResultRepaint) << host_.err;
  EXPECT_EQ(Levels(), before + 1);  // nothing changed this time
}

TEST_F(TextFieldApp, APressElsewhereCommitsFirst) {
  ASSERT_EQ(Click(), kResultRepaint);
  Keys("42");
  EXPECT_EQ(OnFigureMouseDown(handle(), id_, 5, 5, false), kResultNothingDone);
  EXPECT_DOUBLE_EQ(Value(v_), 42);
  EXPECT_EQ(instance()->editSubplot, -1);
}

// Nothing ended an edit without committing it but a press elsewhere (which
// commits) or a redraw: Escape now cancels.
TEST_F(TextFieldApp, EscapeCouldNotCancelTheEdit) {
  const int32_t before = Levels();
  ASSERT_EQ(Click(), kResultRepaint);
  Keys("77");
  ASSERT_EQ(FieldText(), "77");
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 27), kResultRepaint) << host_.err;
  EXPECT_EQ(instance()->editSubplot, -1);
  EXPECT_EQ(instance()->idleState, kIdleOn);
  EXPECT_EQ(Value(v_), 3);
  EXPECT_EQ(Levels(), before);
  DrawInstanceFigures(rt(), id_);
  EXPECT_EQ(FieldText(), "3");  // the field shows its value again
  // Escape is no figure key: outside an edit nobody takes it.
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 27), kErrUndefElement);
}

TEST_F(TextFieldApp, ARedrawEndsTheEditWithoutCommit) {
  ASSERT_EQ(Click(), kResultRepaint);
  Keys("8");
  ASSERT_EQ(RedrawInstance(handle(), id_), 0);
  EXPECT_EQ(instance()->editSubplot, -1);
  EXPECT_EQ(Value(v_), 3);
  // Keys are the figure's again ('8' is no default key).
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, '8'), kErrUndefElement);
}

// The field's subplot has no scale; made scrollable, a press beside the
// field grabs the panel and the pointer and the wheel scroll it.
TEST_F(TextFieldApp, PanelWithoutScaleScrolls) {
  SubplotScale* s = Scale();
  ASSERT_EQ(s->scaled, 0);
  s->axisMode[kAxisY] = 1;
  s->limitMax[kAxisY] = 100;
  const double* f = s->frame;
  const PixelPoint p{f[0] + 3, (f[2] + f[3]) / 2};
  const double descending = f[3] <= f[2] ? 1 : -1;  // the sign of a pixel step down the panel
  EXPECT_EQ(Down(p), kResultRepaint);
  EXPECT_EQ(instance()->editSubplot, -1);
  EXPECT_EQ(Drag({p.x, p.y + 30 * descending}), kResultRepaint);
  EXPECT_DOUBLE_EQ(s->axisOffset[kMapY], 30);
  EXPECT_EQ(Drag({p.x, p.y + 500 * descending}), kResultRepaint);
  EXPECT_DOUBLE_EQ(s->axisOffset[kMapY], 100);  // no further than the content
  EXPECT_EQ(Drag({p.x, p.y - 500 * descending}), kResultRepaint);
  EXPECT_DOUBLE_EQ(s->axisOffset[kMapY], 0);
  EXPECT_EQ(Up(), kResultRepaint);
  s = Scale();  // the release redrew the panel: its drawing states the extent again
  s->axisMode[kAxisY] = 1;
  s->limitMax[kAxisY] = 100;
  EXPECT_EQ(OnFigureMouseScroll(handle(), id_, p.x, p.y, 0, 2, false), kResultRepaint);
  EXPECT_DOUBLE_EQ(s->axisOffset[kMapY], std::fmin(100, std::fmax(0, 2 * s->charHeight)));
}

TEST_F(TextFieldApp, EditElementStaleOrOutOfRange) {
  ASSERT_EQ(Click(), kResultRepaint);
  const int32_t length = static_cast<int32_t>(List().size());
  for (int32_t position : {0, 3, field_ + 1, length - 2, length, 1 << 30, -5}) {
    instance()->editElement = position;
    EXPECT_EQ(OnFigureKeyDown(handle(), id_, '5'), kIllegal) << position;
    EXPECT_EQ(CommitTextFieldEdit(handle(), id_), kIllegal) << position;
  }
  // A field whose element claims more doubles than the list holds.
  instance()->editElement = field_;
  double* payload = nullptr;
  int32_t size = 0;
  ASSERT_TRUE(FindDataPoolBlock(DataPool(rt()), id_, &payload, &size));
  payload[field_ + 3] = size;
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, '5'), kIllegal);
  EXPECT_EQ(Value(v_), 3);
}

}  // namespace
}  // namespace qel::testing
