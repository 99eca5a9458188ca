// Menu handlers and states: the point example's menu through "_menuFlags",
// the cache and its stamp, languages, and the shell's option questions.
#include "runtime/menu_state.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/value/arg_check.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/app_records.h"
#include "runtime/gui_declarations.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/languages.h"
#include "runtime/layout_variables.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/value_store.h"
#include "runtime/zv_loading.h"
#include "tests/runtime/runtime_test_host.h"
#include "tests/support/example_files.h"

namespace qel {
namespace {

using test::ReadExample;

// Loads small applications into instance 0 and checks what the menus show and what choosing an
// entry does. Entries are found by class letter and title and then addressed by their position in
// the record stream. A state query answers from a cache that is recomputed through "_menuFlags"
// when the instance is marked stale or the caller's stamp differs. Running a handler or selecting
// a language changes stored variables, which the helpers read back over the engine stack. Several
// tests write fields of the instance record directly to reach a situation without going through
// the shell.
class MenuStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Create(), 0); }
  RuntimeHeader* rt() { return host_.rt(); }
  RuntimeHeader** handle() { return &host_.runtime; }

  // Loads the text into instance 0 and runs its init handlers.
  void Load(const std::string& text) {
    // Callers pass temporary strings, while the load call gets a bare pointer. The copy in text_
    // keeps those bytes alive as long as the fixture.
    text_ = text;
    int32_t instance = 0;
    ASSERT_EQ(LoadApplicationText(handle(), {.name = "point.zv", .sourceName = "point.zv",
                                  .text = text_.data(),
                                  .length = static_cast<int32_t>(text_.size())}, &instance,
                                  nullptr, nullptr),
              0)
        << host_.err;
    // Loading and initializing are separate steps. The tests expect variables set by init
    // handlers, so the helper does both.
    ASSERT_EQ(RunInitHandlers(handle(), 0), 0) << host_.err;
  }
  int32_t Entry(char cls, const char* title) {
    int32_t at = -1;
    // The class letter is part of the search: the tests use 'm' for menus, 'f' for figures, 'i'
    // for imports and 'e' for exports. If nothing matches, the test is marked failed and goes on,
    // since a function with a result cannot use ASSERT.
    EXPECT_EQ(FindGuiDeclaration(rt(), 0, cls, title, static_cast<int32_t>(strlen(title)), &at),
              0);
    return at;
  }
  double Value(const char* name) {
    int32_t id = 0;
    EXPECT_EQ(FindNameTableId(RuntimeNames(rt()), name, -1, &id), 0);
    // The name is first turned into a variable id, then the variable's value in instance 0 is
    // pushed, read as a real scalar and dropped again, so the stack ends as it began.
    EXPECT_EQ(PushStoredVariable(rt(), 0, 0, id), 0);
    double x = 0;
    EXPECT_EQ(GetRealScalarArg(RuntimeEngine(rt()), 0, &x), 0);
    DropValues(RuntimeEngine(rt()), 0, 1);
    return x;
  }
  std::string Text(const char* name) {
    int32_t id = 0;
    EXPECT_EQ(FindNameTableId(RuntimeNames(rt()), name, -1, &id), 0);
    EXPECT_EQ(PushStoredVariable(rt(), 0, 0, id), 0);
    char* bytes = nullptr;
    int32_t length = 0;
    EXPECT_EQ(ConvertStringArgToBytes(RuntimeEngine(rt()), 0, false, &bytes, &length), 0);
    // The bytes are copied before the drop, since they may lie in the value on the stack. A null
    // pointer gives the empty string.
    std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    DropValues(RuntimeEngine(rt()), 0, 1);
    return text;
  }
  bool Truth(const char* name) {
    int32_t id = 0;
    EXPECT_EQ(FindNameTableId(RuntimeNames(rt()), name, -1, &id), 0);
    EngineContext* ctx = RuntimeEngine(rt());
    EXPECT_EQ(PushStoredVariable(rt(), 0, 0, id), 0);
    // The conversion replaces the pushed value by a logical one, whose elements are read as single
    // bytes. A result with more or fewer than one element counts as false.
    EXPECT_EQ(ConvertArgToLogical(ctx, 0), 0);
    int32_t ndims = 0, dims[8] = {}, n = 0, size = 0;
    bool isUnsigned = false;
    void* data = nullptr;
    EXPECT_EQ(GetIntBlock(ctx, 0, &ndims, dims, &n, &size, &isUnsigned, &data), 0);
    bool truth = n == 1 && *static_cast<uint8_t*>(data) != 0;
    DropValues(ctx, 0, 1);
    return truth;
  }
  uint8_t State(int32_t at, uint32_t stamp = 1) {
    // Passes no clipboard text. With the default stamp, repeated calls ask the same question and
    // can be answered from the cache; another stamp forces a new computation.
    return GetMenuItemState(rt(), 0, at, stamp, nullptr, 0);
  }

  testing::TestRuntimeHost host_{4 << 20, 64 << 20};
  std::string text_;
};

TEST_F(MenuStateTest, PointMenuThroughMenuFlags) {
  Load(ReadExample("point.zv"));
  const int32_t reset = Entry('m', "Reset");
  const int32_t big = Entry('m', "Big marker");
  EXPECT_EQ(State(reset), 0);            // x is 0.5: nothing to reset
  EXPECT_EQ(State(big), kEntryEnabled);  // enabled, not checked
  int32_t levels = 0, current = 0;
  ASSERT_TRUE(GetLevelState(RuntimeStore(rt()), 0, &levels, &current));
  EXPECT_EQ(RunMenuHandler(handle(), 0, big), kResultRepaint) << host_.err;
  EXPECT_TRUE(Truth("big"));
  EXPECT_EQ(GetCurrentLevelTag(RuntimeStore(rt()), 0), kUndoReasonMenu);
  // The stamp is still 1, yet the check mark shows up: running the handler made the cached states
  // stale.
  EXPECT_EQ(State(big), kEntryEnabled | kEntryChecked);
  EXPECT_EQ(State(reset), 0);
  // The handler moves the point away from the middle: Reset is enabled.
  int32_t x = 0;
  ASSERT_EQ(FindNameTableId(RuntimeNames(rt()), "x", -1, &x), 0);
  ASSERT_EQ(PushRealScalar(RuntimeEngine(rt()), 0.8), 0);
  // Storing straight into the variable bypasses the handler path, so nothing marks the cache
  // stale. That is why the next query still gives the old answer for stamp 1.
  ASSERT_EQ(StoreTopValue(rt(), 0, 0, x), 0);
  DropValues(RuntimeEngine(rt()), 0, 1);
  EXPECT_EQ(State(reset), 0) << "the cache answers until it is stale";
  EXPECT_EQ(State(reset, 2), kEntryEnabled) << "a new stamp recomputes";
  // Reset puts it back.
  EXPECT_EQ(RunMenuHandler(handle(), 0, reset), kResultRepaint);
  EXPECT_EQ(Value("x"), 0.5);
  // Stamp 2 was already computed with Reset enabled. The answer is 0 because running Reset made
  // the cache stale again.
  EXPECT_EQ(State(reset, 2), 0);
  // A position that is no entry is enabled; an instance without header 0.
  EXPECT_EQ(State(0), kEntryEnabled);
  // Instance 5 does not exist, so nothing can be enabled and the state is 0.
  EXPECT_EQ(GetMenuItemState(rt(), 5, reset, 2, nullptr, 0), 0);
}

TEST_F(MenuStateTest, PointMenuWalk) {
  Load(ReadExample("point.zv"));
  std::string walk;
  // These options make the walk also return submenu titles and mark where a menu starts. "Point"
  // is such a title, and a declaration without text is the separator, written as "-".
  GuiDeclarationWalk w{.cls = 'm', .submenus = true, .menuStarts = true};
  while (NextGuiDeclaration(rt(), 0, &w) == 0) {
    const std::string title = w.text == nullptr
                                  ? std::string("-")
                                  : std::string(w.text, static_cast<size_t>(w.length));
    walk += title + (w.menuStart != 0 ? "(start)" : "") + " ";
  }
  EXPECT_EQ(walk, "Point(start) Reset - Big marker ");
}

// While a handler runs "_menuFlags" cannot run: the cache answers as it
// stands, and no frame is touched.
TEST_F(MenuStateTest, BusyEngineAnswersFromTheCache) {
  Load(ReadExample("point.zv"));
  const int32_t big = Entry('m', "Big marker");
  EXPECT_EQ(State(big), kEntryEnabled);
  // The stale mark alone would cause a recomputation at the next query. With handlerRunning set,
  // the query has to answer without one.
  FindInstance(rt(), 0)->flagWord |= kInstanceMenuStale;
  rt()->handlerRunning = 1;
  EXPECT_EQ(State(big), kEntryEnabled);
  EXPECT_EQ(State(big, 9), kEntryEnabled) << "never computed for this stamp";
  // Calling the function directly is refused with 402 while a handler runs, instead of being
  // started inside it.
  EXPECT_EQ(CallMenuFlags(rt(), 0, nullptr, 0), 402);
  rt()->handlerRunning = 0;
}

TEST_F(MenuStateTest, NewLanguageRunsItsInitHandlers) {
  Load("variable a = 0\nbeginlanguage \"English;en\"\ninit a = 1\nendlanguage\n"
       "beginlanguage \"Deutsch;de\"\ninit a = 2\nendlanguage\n");
  int32_t a = 0;
  ASSERT_EQ(FindNameTableId(RuntimeNames(rt()), "a", -1, &a), 0);
  // The first language block is current after loading, so its init handler ran and the German one
  // did not.
  EXPECT_EQ(Value("a"), 1);
  int32_t p = -1;
  const char *name = nullptr, *alias = nullptr;
  int32_t nn = 0, na = 0;
  ASSERT_EQ(NextLanguageBlock(rt(), 0, &p, &name, &nn, &alias, &na), 0);
  // p carries the position from call to call: -1 starts before the first block, and the second
  // call moves on to the German one.
  ASSERT_EQ(NextLanguageBlock(rt(), 0, &p, &name, &nn, &alias, &na), 0);
  EXPECT_EQ(std::string(alias, static_cast<size_t>(na)), "de");
  EXPECT_EQ(SelectLanguageAndInit(handle(), 0, p), kResultLanguageChanged);
  // Selecting the language also ran the init handler of its block, which sets a to 2.
  EXPECT_EQ(Value("a"), 2);
  const char* current = nullptr;
  int32_t position = 0;
  ASSERT_EQ(GetCurrentLanguage(rt(), 0, &position, &current, &nn, &alias, &na), 0);
  EXPECT_EQ(position, p);
  EXPECT_EQ(std::string(current, static_cast<size_t>(nn)), "Deutsch");
  // The shell's Language menu asks for the names only.
  p = -1;
  // The alias pointers may be null when only the name is wanted.
  ASSERT_EQ(NextLanguageBlock(rt(), 0, &p, &name, &nn, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(name, static_cast<size_t>(nn)), "English");
}

// A language's init handler storing a "_nondumpable" text discarded every
// undo step. Its outputs now go into every level: the steps stay, and undo
// keeps the new language's texts.
TEST_F(MenuStateTest, SwitchingTheLanguageDiscardedTheUndoHistory) {
  // The literal is split after \xa7 because a hexadecimal escape takes in as many digits as
  // follow, and the "a" of "ais" would count as one.
  Load("variable big = 0\nvariable _nondumpable caption\n"
       "menu \"Big\" big = 1\n"
       "beginlanguage \"English;en\"\ninit caption = 'stamps'\nendlanguage\n"
       "beginlanguage \"Fran\xc3\xa7" "ais;fr\"\ninit caption = 'tampons'\nendlanguage\n");
  EXPECT_EQ(RunMenuHandler(handle(), 0, Entry('m', "Big")), kResultRepaint) << host_.err;
  EXPECT_EQ(Value("big"), 1);
  int32_t p = -1;
  const char *name = nullptr, *alias = nullptr;
  int32_t nn = 0, na = 0;
  ASSERT_EQ(NextLanguageBlock(rt(), 0, &p, &name, &nn, &alias, &na), 0);
  ASSERT_EQ(NextLanguageBlock(rt(), 0, &p, &name, &nn, &alias, &na), 0);
  EXPECT_EQ(SelectLanguageAndInit(handle(), 0, p), kResultLanguageChanged) << host_.err;
  EXPECT_EQ(Text("caption"), "tampons");
  ASSERT_TRUE(CanUndoInstance(rt(), 0));
  // The undo takes back the menu's change to big, but caption keeps the French text, since it was
  // written into both levels.
  EXPECT_EQ(UndoInstanceStep(handle(), 0), kResultRepaint);
  EXPECT_EQ(Value("big"), 0);
  EXPECT_EQ(Text("caption"), "tampons");
  EXPECT_EQ(RedoInstanceStep(handle(), 0), kResultRepaint);
  EXPECT_EQ(Value("big"), 1);
  EXPECT_EQ(Text("caption"), "tampons");
}

TEST_F(MenuStateTest, FailedOrCancelledHandlerLeavesNoLevel) {
  Load("variable a = 1\nmenu \"E\" error('boom')\nmenu \"C\" cancel()\n");
  int32_t levels = 0, current = 0, after = 0;
  ASSERT_TRUE(GetLevelState(RuntimeStore(rt()), 0, &levels, &current));
  // A cancelled handler returns 0, like one with nothing to report, while a failed one returns an
  // error. The level count is compared after both, so a level left by either would show.
  EXPECT_EQ(RunMenuHandler(handle(), 0, Entry('m', "C")), 0);
  EXPECT_NE(RunMenuHandler(handle(), 0, Entry('m', "E")), 0);
  ASSERT_TRUE(GetLevelState(RuntimeStore(rt()), 0, &after, &current));
  EXPECT_EQ(after, levels);
}

TEST_F(MenuStateTest, MissingOrFailingMenuFlagsEnablesEverything) {
  Load("variable a = 1\nmenu \"A\" _enable(undefinedThing(a)) a = 2\n");
  EXPECT_EQ(State(Entry('m', "A")), kEntryEnabled);
  // A failed computation must not store its stamp. Otherwise the next query with stamp 1 would
  // take the unfilled cache for a valid one.
  EXPECT_NE(FindInstance(rt(), 0)->menuState.stamp, 1u) << "the cache stays invalid";
  EXPECT_EQ(State(Entry('m', "A")), kEntryEnabled);
}

// More than 64 entries: the ones beyond the cache report enabled, never a
// byte outside their group.
TEST_F(MenuStateTest, EntriesBeyondTheCacheReportEnabled) {
  std::string text = "variable a = 0\nbeginmenu \"M\"\n";
  for (int i = 0; i < 70; ++i) {
    // Each entry is disabled by its own expression, so a state of 0 proves that the cache answered
    // and an enabled state shows that the entry has no place in it.
    text += "menu \"m" + std::to_string(i) + "\" _enable(0) a = " + std::to_string(i) + "\n";
  }
  text += "endmenu\nexport \"E\" _enable(0) _xdata = a\n";
  Load(text);
  EXPECT_EQ(State(Entry('m', "m0")), 0);
  // Places 0 to 63 are cached, so m63 is the last entry with a real answer and m64 the first
  // without. The submenu "M" itself takes no place, or m63 would be out as well.
  EXPECT_EQ(State(Entry('m', "m63")), 0);
  EXPECT_EQ(State(Entry('m', "m64")), kEntryEnabled);
  EXPECT_EQ(State(Entry('m', "m69")), kEntryEnabled);
  // Exports are counted in a group of their own, so the 70 menu entries do not push this one out.
  EXPECT_EQ(State(Entry('e', "E")), 0);
}

TEST_F(MenuStateTest, ImportsShareTheStateOfUntitledOnes) {
  Load("variable a = 0\nimport \"A\" _enable(a == 1) a = _xdata\n"
       "import \"\" _enable(a == 0) a = _xdata\nimport \"C\" _enable(a == 1) a = _xdata\n");
  // With a at 0 the expression of "A" is false, so its enabled state comes from the untitled
  // import behind it, whose expression is true. "C" has the same expression as "A" but stands
  // after the untitled one and keeps its own 0.
  EXPECT_EQ(State(Entry('i', "A")), kEntryEnabled);
  EXPECT_EQ(State(Entry('i', "C")), 0);
}

TEST_F(MenuStateTest, ParamEntriesWithoutCurrentSubplot) {
  Load("variable a = 0\nfigure \"F\"\ndraw plot(a, a)\nmenu \"P\" _enable(1) _param = a\n"
       "menu \"Q\" a = 1\n");
  const int32_t p = Entry('m', "P");
  EXPECT_EQ(State(p), kEntryEnabled);
  InstanceRecord* r = FindInstance(rt(), 0);
  r->gridRows = 1;
  r->gridCols = 2;
  r->selectionMask = 3;  // two subplots selected: none is current
  // Writing the grid and selection directly does not mark the cache stale, so the test has to do
  // it or the earlier answer would come back.
  r->flagWord |= kInstanceMenuStale;
  EXPECT_EQ(State(p), 0);
  // "Q" does not use _param, so it needs no current subplot and stays enabled.
  EXPECT_EQ(State(Entry('m', "Q")), kEntryEnabled);
}

// Menu items without _enable or _checkmark compile no "_menuFlags": their
// states are enabled and unchecked, with no error about the function.
TEST_F(MenuStateTest, MenusWithoutFlagExpressionsNeedNoMenuFlagsFunction) {
  Load("variable a = 0\nbeginmenu \"M\"\nmenu \"Plain\" a = 1\nmenu \"Other\" a = 2\n"
       "endmenu\n");
  // Output from loading is discarded, so the final checks see only what the state queries wrote.
  host_.err.clear();
  host_.out.clear();
  EXPECT_EQ(GetMenuItemState(rt(), 0, Entry('m', "Plain"), 1, nullptr, 0), kEntryEnabled);
  // The stamp differs from the previous query, so this is not answered from the result of the
  // first.
  EXPECT_EQ(GetMenuItemState(rt(), 0, Entry('m', "Other"), 2, nullptr, 0), kEntryEnabled);
  // A cache that no stale flag marks and whose stamp matches (0, an empty
  // clipboard's, as after an image's restore) was never filled.
  FindInstance(rt(), 0)->flagWord &= ~kInstanceMenuStale;
  FindInstance(rt(), 0)->menuState.stamp = 0;
  EXPECT_EQ(GetMenuItemState(rt(), 0, Entry('m', "Plain"), 0, nullptr, 0), kEntryEnabled);
  EXPECT_EQ(host_.err, "");
  EXPECT_EQ(host_.out, "");
}

TEST_F(MenuStateTest, LanguagesShareAnAlias) {
  Load("variable a = 0\nbeginlanguage \"English;en\"\nmenu \"Hello\" a = 1\nendlanguage\n"
       "beginlanguage \"Francais;fr\"\nmenu \"Bonjour\" a = 2\nendlanguage\n"
       "beginlanguage \"Anglais;en\"\nmenu \"Hi\" a = 3\nendlanguage\n");
  std::string list;
  int32_t p = -1;
  const char *name = nullptr, *alias = nullptr;
  int32_t nn = 0, na = 0;
  while (NextLanguageBlock(rt(), 0, &p, &name, &nn, &alias, &na) == 0) {
    list += std::string(name, static_cast<size_t>(nn)) + "/" +
            std::string(alias, static_cast<size_t>(na)) + " ";
  }
  // "Anglais" is left out because its alias "en" was already listed with "English". An alias
  // counts as one language, named by its first block.
  EXPECT_EQ(list, "English/en Francais/fr ");
  // Names and aliases match without regard to case. "EN" finds the current language and returns 0
  // for no change, "francais" finds a block by its name, and an unknown "de" is an error.
  EXPECT_EQ(SelectLanguageByName(rt(), 0, "EN", 2), 0);  // current already
  EXPECT_EQ(SelectLanguageByName(rt(), 0, "francais", 8), kResultLanguageChanged);
  EXPECT_EQ(SelectLanguageByName(rt(), 0, "de", 2), kErrUndefElement);
  int32_t english = -1;
  ASSERT_EQ(NextLanguageBlock(rt(), 0, &english, &name, &nn, &alias, &na), 0);
  // The position of a language block can be asked for like a menu entry. English is enabled but
  // unchecked here because French is current, and it becomes checked once selected.
  EXPECT_EQ(GetMenuItemState(rt(), 0, english, 1, nullptr, 0), kEntryEnabled);
  EXPECT_EQ(SelectLanguageAndInit(handle(), 0, english), kResultLanguageChanged);
  EXPECT_EQ(GetMenuItemState(rt(), 0, english, 1, nullptr, 0), kEntryEnabled | kEntryChecked);
  EXPECT_EQ(SelectLanguageAndInit(handle(), 0, english), 0);
  // The walk shows both blocks of the language.
  std::string items;
  for (GuiDeclarationWalk w{.cls = 'm'}; NextGuiDeclaration(rt(), 0, &w) == 0;) {
    items += std::string(w.text, static_cast<size_t>(w.length)) + " ";
  }
  // "Hi" comes from the "Anglais" block: with English current, both blocks with the alias "en"
  // contribute their entries.
  EXPECT_EQ(items, "Hello Hi ");
  // Position -1 stands for no language and succeeds with an empty name, so callers need no special
  // case.
  EXPECT_EQ(GetLanguageNames(rt(), 0, -1, &name, &nn, &alias, &na), 0);
  EXPECT_EQ(nn, 0);
}

TEST_F(MenuStateTest, FigureOptionGroups) {
  Load("variable a = 0\nuserinterface noselectall\n");
  struct Case {
    uint32_t flags;
    bool expect[12];
  };
  // Most flags switch off fixed groups: 32 takes 1, 2, 3, 5 and 6, 2 takes 4, 1 takes 7 and 16
  // takes 8. Group 9 goes only when 1 and 16 are both set, as in 17. The last row takes 10, 11 and
  // 12.
  const Case cases[] = {
      {0, {true, true, true, true, true, true, true, true, true, true, true, true}},
      {32, {false, false, false, true, false, false, true, true, true, true, true, true}},
      {2, {true, true, true, false, true, true, true, true, true, true, true, true}},
      {1, {true, true, true, true, true, true, false, true, true, true, true, true}},
      {16, {true, true, true, true, true, true, true, false, true, true, true, true}},
      {17, {true, true, true, true, true, true, false, false, false, true, true, true}},
      {8 | 64 | 128, {true, true, true, true, true, true, true, true, true, false, false, false}},
  };
  for (const Case& c : cases) {
    FindInstance(rt(), 0)->uiFlags = c.flags;
    for (int32_t g = 1; g <= 12; ++g) {
      // Groups count from 1 while the array starts at 0, hence g - 1. Numbers outside 1 to 12 and
      // unknown instances are answered with false.
      EXPECT_EQ(IsFigureOptionAllowed(rt(), 0, g), c.expect[g - 1]) << c.flags << " " << g;
    }
    EXPECT_FALSE(IsFigureOptionAllowed(rt(), 0, 13));
    EXPECT_FALSE(IsFigureOptionAllowed(rt(), 0, 0));
  }
  EXPECT_FALSE(IsFigureOptionAllowed(rt(), 9, 1));
}

TEST_F(MenuStateTest, LayoutMenuState) {
  Load("variable a = 0\nfigure \"F\"\ndraw plot(a, a)\nfigure \"G\"\ndraw plot(a, a)\n");
  const int32_t f = Entry('f', "F");
  const int32_t g = Entry('f', "G");
  EXPECT_EQ(GetLayoutMenuState(rt(), 0, f), kEntryEnabled | kEntryChecked);  // 1 x 1 shows F
  EXPECT_EQ(GetLayoutMenuState(rt(), 0, g), kEntryEnabled);
  InstanceRecord* r = FindInstance(rt(), 0);
  // A grid with several cells needs a selection to say where the figure goes. With an empty mask
  // there is no target, so the entry is off until freeLayout allows a subplot to be added.
  r->gridRows = 2;
  r->gridCols = 2;
  r->selectionMask = 0;
  EXPECT_EQ(GetLayoutMenuState(rt(), 0, g), 0);  // a grid without selection
  r->freeLayout = 1;
  EXPECT_EQ(GetLayoutMenuState(rt(), 0, g), kEntryEnabled);  // adds a subplot
  // A plot that matches no figure cannot be chosen, even in a free layout.
  EXPECT_EQ(GetLayoutMenuState(rt(), 0, kPlotUnmatched), 0);
  EXPECT_EQ(GetLayoutMenuState(rt(), 7, g), 0);
}

TEST_F(MenuStateTest, DefaultXdataType) {
  Load("variable a = 0\n");
  // Seven bytes include the terminating zero, which the string comparison below needs.
  std::memcpy(rt()->xdataType, "matrix", 7);
  SetDefaultXdataType(rt(), "%ZV xdata \"poly\"\n[1 2]", 21);
  // Data that starts with its own xdata header leaves the default type as it was; it is not
  // replaced by "poly". The plain text that follows sets it to "text".
  EXPECT_STREQ(rt()->xdataType, "matrix");
  SetDefaultXdataType(rt(), "1 2 3", 5);
  EXPECT_STREQ(rt()->xdataType, "text");
}

}  // namespace
}  // namespace qel
