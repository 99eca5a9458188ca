// The statements of application files: the records of the point example,
// handler descriptors and the inputs their call texts read, the generated
// "_menuFlags", and the errors of bad texts with their lines.
#include "runtime/zv_declarations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/function_calls.h"
#include "engine/interp/calls.h"
#include "engine/interp/interpreter.h"
#include "engine/value/saved_value.h"
#include "engine/value/arg_check.h"
#include "engine/value/value_stack.h"
#include "runtime/app_records.h"
#include "runtime/handler_call.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/value_store.h"
#include "tests/runtime/runtime_test_host.h"
#include "tests/support/example_files.h"

namespace qel {
namespace {

using test::ReadExample;

class ZvDeclarationsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Create(), 0); }
  RuntimeHeader* rt() { return host_.rt(); }

  // One attempt over a fresh runtime, as a load into instance 0 makes it.
  int Parse(const std::string& text, char* menuBuffer = nullptr, int64_t menuCapacity = 0) {
    text_ = text;
    EXPECT_EQ(ResetRuntime(rt(), true), 0);
    parser_ = ZvParser{};
    parser_.rt = rt();
    parser_.name = "point.zv";
    parser_.nameLength = -1;
    parser_.sourceName = "point.zv";
    parser_.text = text_.data();
    parser_.length = static_cast<int32_t>(text_.size());
    parser_.menuBuffer = menuBuffer;
    parser_.menuCapacity = menuCapacity;
    return ParseApplicationText(&parser_);
  }

  // The kinds of the records in the stream, as stored numbers.
  std::vector<int32_t> Kinds() {
    std::vector<int32_t> kinds;
    AppRecord r;
    for (int64_t p = 0; ReadAppRecordAt(rt(), p, &r); p = r.next) kinds.push_back(r.kind);
    return kinds;
  }
  // Position of the n-th record (from 0) of the kind, -1 none.
  int32_t Find(AppRecordKind kind, int n = 0) {
    AppRecord r;
    for (int64_t p = 0; ReadAppRecordAt(rt(), p, &r); p = r.next) {
      if (r.kind == Kind(kind) && n-- == 0) return static_cast<int32_t>(p);
    }
    return -1;
  }
  int32_t Id(const char* name) {
    int32_t id = 0;
    return FindNameTableId(RuntimeNames(rt()), name, -1, &id) == 0 ? id : -1;
  }
  // The descriptor's ids: outputs then inputs.
  std::vector<int32_t> Ids(const uint32_t* d) {
    std::vector<int32_t> ids;
    for (uint32_t k = 0; k < d[kDescriptorInputCountAt] + d[kDescriptorOutputCountAt]; ++k) {
      ids.push_back(static_cast<int32_t>(d[kDescriptorIdsAt + k]));
    }
    return ids;
  }
  std::string RecordText(const uint32_t* s) {
    return std::string(reinterpret_cast<const char*>(s + kStringBytesAt), s[kStringCountAt]);
  }

  testing::TestRuntimeHost host_{1 << 21};
  std::string text_;
  ZvParser parser_;
};

TEST_F(ZvDeclarationsTest, PointExampleGivesItsRecordsNamesAndMenuFlags) {
  std::string source = ReadExample("point.zv");
  ASSERT_FALSE(source.empty());
  ASSERT_EQ(Parse(source), 0) << host_.err;
  // The stored text (48) is the loader's; every other record is the grammar's.
  // The kinds are stored numbers, pinned here.
  EXPECT_EQ(Kinds(), (std::vector<int32_t>{1, 2, 3, 5, 6, 7, 7, 7, 46, 28, 40, 30, 31, 24, 23, 29,
                                           23, 25, 44}));
  EXPECT_EQ(Id("x"), 106);
  EXPECT_EQ(Id("y"), 107);
  EXPECT_EQ(Id("big"), 108);
  const uint32_t* w = AppRecords(rt());
  const int32_t define = Find(AppRecordKind::kDefine);
  EXPECT_EQ(RecordText(w + define + kRecordStringAt), "PT");
  EXPECT_EQ(w[define + w[define + kRecordLengthAt] - 1], 1u);
  EXPECT_EQ(w[Find(AppRecordKind::kUserInterface) + kUiFlagsAt], kUiNoSelectAll);
  EXPECT_EQ(FindInstance(rt(), 0)->uiFlags, kUiNoSelectAll);
  EXPECT_EQ(RecordText(w + Find(AppRecordKind::kTitle) + kRecordStringAt), "Point demo");
  EXPECT_EQ(RecordText(w + Find(AppRecordKind::kVersion) + kRecordStringAt), "1.0\n");
  // The header carries the instance and the application's library.
  EXPECT_EQ(w[kHeaderInstanceAt], 0u);
  EXPECT_EQ(w[kHeaderCodeHandleAt], static_cast<uint32_t>(parser_.library));
  EXPECT_STREQ(reinterpret_cast<const char*>(w + kHeaderNameAt), "point.zv");
  EXPECT_STREQ(parser_.useText, "use _ZV_point");

  // variable x = 0.5: an init record with output x and no input.
  const uint32_t* init = w + Find(AppRecordKind::kInit) + kDescriptorAt;
  EXPECT_EQ(static_cast<int32_t>(init[kDescriptorFunctionAt]), kHandlerInline);
  EXPECT_EQ(Ids(init), (std::vector<int32_t>{106}));
  // draw drawPoint(x, y, big): inputs x, y, big through the variable hook.
  const uint32_t* draw = w + Find(AppRecordKind::kDraw) + kDescriptorAt;
  EXPECT_EQ(static_cast<int32_t>(draw[kDescriptorFunctionAt]), kHandlerInline);
  EXPECT_EQ(draw[kDescriptorInputCountAt], 3u);
  EXPECT_EQ(Ids(draw), (std::vector<int32_t>{106, 107, 108}));
  // mousedown PT _msg = 'dragging': ID 1, the special output _msg.
  const int32_t down = Find(AppRecordKind::kMouseDown);
  EXPECT_EQ(w[down + kHandlerElementAt], 1u);
  EXPECT_EQ(Ids(w + down + kDescriptorAfterElementAt), (std::vector<int32_t>{kVarMsg}));
  // mousedrag PT (x, y) = movePoint(_x1, _y1): two outputs, no variable read.
  const int32_t drag = Find(AppRecordKind::kMouseDrag);
  EXPECT_EQ(w[drag + kHandlerElementAt], 1u);
  EXPECT_EQ(Ids(w + drag + kDescriptorAfterElementAt), (std::vector<int32_t>{106, 107}));
  // menu "Big marker" _checkmark(big) big = ~big: output and input big.
  const int32_t big = Find(AppRecordKind::kMenu, 1);
  EXPECT_EQ(RecordText(w + big + kRecordStringAt), "Big marker");
  const uint32_t* bigDescriptor = w + big + kRecordStringAt + RecordStringWords(10);
  EXPECT_EQ(Ids(bigDescriptor), (std::vector<int32_t>{108, 108}));
  // The saved inline function follows the ids and ends the record.
  const uint32_t* saved = SkipHandlerDescriptor(bigDescriptor);
  EXPECT_EQ(saved + 2 * saved[1] + 4, w + big + w[big + kRecordLengthAt]);
  // keydown "r".
  EXPECT_EQ(RecordText(w + Find(AppRecordKind::kKeyDown) + kRecordStringAt), "r");

  // The generated function.
  ASSERT_NE(parser_.menuBuffer, nullptr);
  std::string header(parser_.menuBuffer, kMenuFlagsHeaderBytes);
  EXPECT_EQ(header.substr(0, header.find_last_not_of(' ') + 1),
            "function (_M,_I,_E)=_menuFlags(x,y,big,_xdatatype,_param)");
  EXPECT_EQ(std::string(parser_.menuBuffer + kMenuFlagsHeaderBytes, parser_.menuBodyLength),
            ";_M=[(x ~= 0.5 | y ~= 0.5),0\n1,(big)];\n_I=[];\n_E=[];\n");
  EXPECT_EQ(host_.err, "");
}

// The defines and "_menuFlags" are compiled into the application's library.
TEST_F(ZvDeclarationsTest, PointExampleCodeSeesItsDefinesAndMenuFlags) {
  std::string source = ReadExample("point.zv");
  source +=
      "functions {@\nfunction v = ptValue\n  v = PT;\n"
      "function m = menuRows(x, y, big)\n  m = double(_menuFlags(x, y, big, '', []));\n@}\n";
  ASSERT_EQ(Parse(source), 0) << host_.err;
  EngineContext* ctx = host_.ctx();
  ASSERT_EQ(CallFunctionByName(ctx, "ptValue", parser_.library, 0, 1, 0, 0), 0) << host_.err;
  double value = 0;
  ASSERT_EQ(PopRealScalar(ctx, &value), 0);
  EXPECT_EQ(value, 1);
  // _menuFlags at x = 0.2, y = 0.5, big = 1: Reset
  // enabled, Big marker checked.
  for (double v : {0.2, 0.5, 1.0}) ASSERT_EQ(PushRealScalar(ctx, v), 0);
  ASSERT_EQ(CallFunctionByName(ctx, "menuRows", parser_.library, 3, 1, 0, 0), 0) << host_.err;
  int32_t rows = 0, cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  ASSERT_EQ(PopDoubleMatrix(ctx, &rows, &cols, &re, &im), 0);
  ASSERT_EQ(rows, 2);
  ASSERT_EQ(cols, 2);
  EXPECT_EQ(std::vector<double>(re, re + 4), (std::vector<double>{1, 0, 1, 1}));
}

TEST_F(ZvDeclarationsTest, BadTextsGiveTheirCodeAndLine) {
  struct Case {
    const char* text;
    int rc;
    int32_t line;
  };
  const Case cases[] = {
      {"title \"a\"\nfrobnicate", kErrUnknownKeyword, 2},
      {"\n\n 3 + 4", kErrUnexpectedChar, 3},
      {"title \"a\"\ndraw f", kErrInvalidDeclHere, 2},
      {"figure \"f\"\ntitle \"t\"\ndraw f", kErrInvalidDeclHere, 3},
      {"figure \"f\"\ndraw f\ndraw g", kErrInvalidMultipleDecl, 3},
      {"figure \"f\"\nmousedrag f\nmousedragcont g", kErrInvalidMultipleDecl, 3},
      {"figure \"f\"\ndraw f\nfighandler g", kErrInvalidMultipleDecl, 3},
      {"figure \"f\"\nfighandler g\ndraw f", kErrInvalidMultipleDecl, 3},
      {"beginmenu \"m\"\nmenu \"a\" f", kErrMissingEndmenu, 2},
      {"beginmenu \"m\"\nbeginsubmenu \"s\"\nendmenu", kErrMissingEndsubmenu, 3},
      {"endmenu", kErrMenuendMismatch, 1},
      {"endsubmenu", kErrSubmenuendMismatch, 1},
      {"beginmenu \"m\"\nbeginmenu \"n\"", kErrNestedMenu, 2},
      {"beginsubmenu \"m\"\nbeginsubmenu \"n\"", kErrNestedSubmenu, 2},
      {"menu \"a\" f\nbeginmenu \"m\"", kErrMenuOutsideBeginmenu, 2},
      {"beginmenu \"m\"\nendmenu\nmenu \"a\" f", kErrMenuOutsideBeginmenu, 3},
      {"menu \"a\" f\nimport \"i\" g\nmenu \"b\" h", kErrInvalidMultipleDecl, 3},
      {"menu \"a\"", kErrBadFunDef, 1},
      {"menu \"a\" _enable (x) f", kErrSyntaxError, 1},
      {"idle f\nidle g", kErrInvalidMultipleDecl, 2},
      {"input f\ninput g", kErrInvalidMultipleDecl, 2},
      {"keydown f\nkeydown g", kErrInvalidMultipleDecl, 2},
      {"keydown \"ab\" f", kErrCharExpected, 1},
      {"title \"\"", kErrEmptyString, 1},
      {"title \"a", kErrUnterminatedString, 1},
      {"title x", kErrStringExpected, 1},
      {"help {@ text", kErrUnterminatedBlock, 1},
      {"version \"v\"", kErrBlockExpected, 1},
      {"userinterface selectall;", kErrUnknownUIOption, 1},
      {"userinterface bogus", kErrUnknownUIOption, 1},
      {"\ninit z = 1", kErrVarNotFound, 2},
      {"init _xdata = 1", kErrUnexpectedStdVar, 1},
      {"init _x = 1", kErrUnexpectedStdVar, 1},
      {"variable x\nvariable x", kErrVarDuplicate, 2},
      {"variable 3", kErrBadVarDecl, 1},
      {"define", kErrBadDef, 1},
      {"define A 3", kErrBadDef, 1},
      {"define A = B", kErrBadDef, 1},
      {"define A = 2147483648", kErrBadDef, 1},  // outside 32 bits
      {"use", kErrBadUse, 1},
      {"figure \"f\"\nmousedown 99999999999 f", kErrSyntaxError, 2},  // outside 32 bits
      {"userinterface toolbar\n  , noresize", kErrUnexpectedChar, 2},
      {"init", kErrMissingFunDecl, 1},
      {"variable a\ninit [a", kErrUnterminatedOutArgs, 2},
      {"variable a\ninit [a) = f", kErrUnbalancedParOutArgs, 2},
      {"variable a\ninit [a] f", kErrMissingEqualInFunDecl, 2},
      {"figure \"f\"\nwatch f", kErrMissingListOfVar, 2},
      {"variable a\nwatch {a", kErrUnterminatedListOfVar, 2},
      {"variable a\nwatch {a 3} f", kErrUnexpectedCharInListOfVar, 2},
      {"watch {nothing} f", kErrVarNotFound, 1},
      {"functions {@ function y = f(x)\n y = x;\n@}\nextension \"e\"", kErrExtAfterFunctions, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parse(c.text), c.rc);
    EXPECT_EQ(parser_.line, c.line);
  }
}

// An unclosed bracket in a handler's call text made the scan read to the
// end of the file, and the error was located one line past it.
TEST_F(ZvDeclarationsTest, UnbalancedCallTextWasReportedPastTheEndOfTheFile) {
  struct Case {
    const char* text;
    int32_t line;
  };
  const Case cases[] = {
      {"variable x\nfigure \"f\"\ndraw plot(x, (1\nkeydown \"a\" x = 2\n", 3},
      {"variable x\n\ninit x = max([1 2\n\n\n", 3},
      {"variable x\nbeginmenu \"m\"\nmenu \"a\" _enable(x > {0) x = 1\nendmenu\n", 3},
      {"variable longerName\nkeydown \"k\" longerName = f(1,\n  2, g(3)\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parse(c.text), kErrSyntaxError);
    EXPECT_EQ(parser_.line, c.line);
  }
}

TEST_F(ZvDeclarationsTest, StatementsThatAreAccepted) {
  const char* const texts[] = {
      "figure \"f\"\nmousedrag 1 f\nmousedragcont 2 g",
      "figure \"f\"\nwatch _all f\ndefine D = 4\ndraw g",
      "define three = 3\nfigure \"f\"\nmousedown three f",
      "variable a\nexport \"e\" _xdata = a",
      "variable a\nmenu \"m\" :enable(a>0) :checkmark(a) a = 1; menu \"n\" f",
      "docopen \"a\" \"b\" f\ndocsave \"c\" g",
      "embeddedfile \"f.txt\" {@ data\n@}",
      "publichandler \"p\" f\nmake g\nresize h\nrestore r\nbeforedump b\nterminate t",
      "contents \"c\"\nheader \"h\"\nbeginlanguage \"en;English\"\nendlanguage",
      "variable\nvariable _nondumpable a, b c",
      "; ; title \"t\" ; % comment\n/* block */ help {@@}",
  };
  for (const char* text : texts) {
    EXPECT_EQ(Parse(text), 0) << text << "\n" << host_.err;
  }
  const uint32_t* w = AppRecords(rt());
  (void)w;
}

TEST_F(ZvDeclarationsTest, ImplicitDeclaresUnknownOutputs) {
  ASSERT_EQ(Parse("variable _implicit\ninit z = 1\nwatch {q} f"), 0) << host_.err;
  EXPECT_EQ(Id("z"), 106);
  EXPECT_TRUE(HasValueStoreSlot(host_.store(), 0, 106));
  EXPECT_TRUE(HasValueStoreSlot(host_.store(), 0, Id("q")));
}

TEST_F(ZvDeclarationsTest, MakeOrInitDependsOnTheVariablesTheValueReads) {
  ASSERT_EQ(Parse("variable y = 2\nvariable x = y + 1\nvariable w = 3"), 0) << host_.err;
  EXPECT_EQ(Kinds(), (std::vector<int32_t>{1, 7, 20, 7}));
  const uint32_t* make = AppRecords(rt()) + Find(AppRecordKind::kMake) + kDescriptorAt;
  EXPECT_EQ(Ids(make), (std::vector<int32_t>{Id("x"), Id("y")}));
}

// The variable hook's other half: the compiled call text reads the
// instance's variable from the value store when it runs.
TEST_F(ZvDeclarationsTest, CompiledCallTextReadsVariablesWhenItRuns) {
  ASSERT_EQ(Parse("variable a = 2\nvariable b = a * 3"), 0) << host_.err;
  EngineContext* ctx = host_.ctx();
  ASSERT_EQ(ClearOwnerValues(host_.store(), 0), 0);
  ASSERT_EQ(PushRealScalar(ctx, 7), 0);
  ASSERT_EQ(StoreTopValue(rt(), 0, 0, Id("a")), 0);
  DropValues(ctx, 0, 1);
  const uint32_t* make = AppRecords(rt()) + Find(AppRecordKind::kMake) + kDescriptorAt;
  ASSERT_EQ(Ids(make), (std::vector<int32_t>{Id("b"), Id("a")}));
  rt()->libraryCallContext.instance = 0;
  ASSERT_EQ(PushSavedValue(ctx, reinterpret_cast<const Cell*>(SkipHandlerDescriptor(make))), 0);
  int rc = CallStackedFunction(ctx, false, parser_.library, 1, 1, false);
  if (rc == 0 || rc == 500) rc = RunBytecode(ctx, false);
  ASSERT_EQ(rc, 0) << host_.err;
  double value = 0;
  ASSERT_EQ(PopRealScalar(ctx, &value), 0);
  EXPECT_EQ(value, 21);
}

// Indexing an application variable in a handler's text compiled as a call
// of the variable hook with the subscripts as more inputs, which failed at
// every event; "end" found no index at all. Each form reads the variable
// alone (one input, also from an anonymous function's body) and indexes it.
TEST_F(ZvDeclarationsTest, IndexedVariablesInHandlerTextsFailedAtEveryEvent) {
  struct Case {
    const char* call;
    std::vector<const char*> inputs;
  };
  const Case cases[] = {
      {"f(A(1))", {"A"}},
      {"f(A(1:2), A(end))", {"A"}},
      {"f(cellValues(2), cellValues{end})", {"cellValues"}},
      {"f(S(1).f, S(end).g(2), A)", {"S", "A"}},
      {"f(A(min(end, k)))", {"A", "k"}},
      {"f(A(1)(1), A')", {"A"}},
      {"fplot(@(x) k * x + A(2), [0 1])", {"k", "A"}},
      {"f(@(t) g(@(s) s + cellValues{1}, t))", {"cellValues"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string text = std::string(
                                 "variable A = [1 2 3]\nvariable cellValues = {1, 'b'}\n"
                                 "variable S = structarray('f', {1, 2}, 'g', {[1 2], [3 4]})\n"
                                 "variable k = 2\nfigure \"f\"\ndraw ") +
                             c.call + "\n";
    ASSERT_EQ(Parse(text), 0) << host_.err;
    std::vector<int32_t> expected;
    for (const char* name : c.inputs) expected.push_back(Id(name));
    EXPECT_EQ(Ids(AppRecords(rt()) + Find(AppRecordKind::kDraw) + kDescriptorAt), expected);
  }
}

// A handler text the compiler refuses is located at its line of the file.
TEST_F(ZvDeclarationsTest, RefusedHandlerTextsGiveTheirFileLine) {
  struct Case {
    const char* text;
    int rc;
    const char* message;
  };
  const Case cases[] = {
      {"variable A = [1 2 3]\n\nkeydown \"a\" A = 5 +* 2\n", kUnrecognizedToken,
       "Unrecognized token '*' ((inline);3)"},
      {"variable A\nfigure \"f\"\n\n\ndraw plot(isdefined(A))\n", kBadIsDefArg,
       "Bad isdefined argument ((inline);5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    host_.err.clear();
    EXPECT_EQ(Parse(c.text), c.rc);
    EXPECT_EQ(host_.err, std::string(c.message) + "\n");
  }
}

// An element or field as a handler's output (A(2) = 5) was compiled as
// the handler's text and refused with "Variable not found 'A'": the loader
// refuses it, naming what it is.
TEST_F(ZvDeclarationsTest, IndexedOutputWasAVariableNotFound) {
  const char* const texts[] = {
      "variable A = [1 2 3]\n\nkeydown \"a\" A(2) = 5\n",
      "variable A = [1 2 3]\n\nkeydown \"a\" A(end + 1).f{2} = 5\n",
      "variable A = [1 2 3]\nvariable B\nkeydown \"a\" [B, A(2)] = deal(1, 2)\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    host_.err.clear();
    EXPECT_EQ(Parse(text), kErrIndexedOutput);
    EXPECT_EQ(host_.err, "");
  }
}

TEST_F(ZvDeclarationsTest, AutoDefinesCountAndBareHandlersNameFunctions) {
  ASSERT_EQ(Parse("define A = _auto\ndefine B = _auto\ndefine C = B\ndefine D = -4\n"
                  "variable v\ninit setup\nfigure \"f\"\ndraw f(v)"),
            0)
      << host_.err;
  const uint32_t* w = AppRecords(rt());
  std::vector<uint32_t> values;
  for (int k = 0; k < 4; ++k) {
    int32_t d = Find(AppRecordKind::kDefine, k);
    values.push_back(w[d + w[d + kRecordLengthAt] - 1]);
  }
  EXPECT_EQ(values, (std::vector<uint32_t>{1, 2, 2, static_cast<uint32_t>(-4)}));
  // A bare name: its id is the function word, nothing compiled.
  const uint32_t* init = w + Find(AppRecordKind::kInit) + kDescriptorAt;
  EXPECT_EQ(static_cast<int32_t>(init[kDescriptorFunctionAt]), Id("setup"));
  EXPECT_EQ(init[kDescriptorInputCountAt] + init[kDescriptorOutputCountAt], 0u);
  EXPECT_EQ(w[Find(AppRecordKind::kInit) + kRecordLengthAt], 5u);
  // The function's name is in the table but is no variable: not an input.
  const uint32_t* draw = w + Find(AppRecordKind::kDraw) + kDescriptorAt;
  EXPECT_EQ(Ids(draw), (std::vector<int32_t>{Id("v")}));
}

TEST_F(ZvDeclarationsTest, KeyNamesBecomeArrowCodeUnits) {
  ASSERT_EQ(Parse("keydown \"up\" f\nkeydown \"\xC3\xA9\" g\nkeydown \"x\" h"), 0) << host_.err;
  const uint32_t* w = AppRecords(rt());
  auto key = [&](int n) {
    return RecordText(w + Find(AppRecordKind::kKeyDown, n) + kRecordStringAt);
  };
  EXPECT_EQ(key(0), "\xEF\x9C\x80");  // U+F700
  EXPECT_EQ(key(1), "\xC3\xA9");
  EXPECT_EQ(key(2), "x");
}

TEST_F(ZvDeclarationsTest, UserInterfaceOptionsCombine) {
  ASSERT_EQ(Parse("userinterface noappmenus appmenus, notoolbar % options\n  title \"t\""), 0);
  EXPECT_EQ(AppRecords(rt())[Find(AppRecordKind::kUserInterface) + kUiFlagsAt],
            2u | kUiNoToolbar);
  EXPECT_EQ(Kinds(), (std::vector<int32_t>{1, 6, 2}));
}

TEST_F(ZvDeclarationsTest, RepeatedLanguageBecomesAReference) {
  ASSERT_EQ(Parse("beginlanguage \"en;English\"\nendlanguage\nbeginlanguage \"fr;French\"\n"
                  "endlanguage\nbeginlanguage \"English\"\nendlanguage"),
            0);
  EXPECT_EQ(Kinds(), (std::vector<int32_t>{1, 15, 17, 15, 17, 16, 17}));
  const uint32_t* w = AppRecords(rt());
  EXPECT_EQ(static_cast<int32_t>(w[Find(AppRecordKind::kRepeatedLanguage) + kLanguageReferenceAt]),
            Find(AppRecordKind::kBeginLanguage));
  EXPECT_EQ(FindInstance(rt(), 0)->language, Find(AppRecordKind::kBeginLanguage));
}

TEST_F(ZvDeclarationsTest, DataRecordsAreDroppedWhenTheLoadHasDataText) {
  text_ = "data {@ a = 1;\n@}\ntitle \"t\"";
  ASSERT_EQ(ResetRuntime(rt(), true), 0);
  ZvParser p;
  p.rt = rt();
  p.name = "d.zv";
  p.nameLength = -1;
  p.text = text_.data();
  p.length = static_cast<int32_t>(text_.size());
  p.dropDataRecords = true;
  ASSERT_EQ(ParseApplicationText(&p), 0);
  EXPECT_EQ(Kinds(), (std::vector<int32_t>{1, 2}));
}

int RefuseExtension(RuntimeHeader*, const char* name, int32_t length, void* seen) {
  static_cast<std::string*>(seen)->assign(name, static_cast<size_t>(length));
  return 1000;
}

TEST_F(ZvDeclarationsTest, NewInstanceCarriesItsIdAndExtensionsReachTheCallback) {
  ASSERT_EQ(ResetRuntime(rt(), true), 0);
  text_ = "title \"one\"\nextension \"ext\"";
  std::string seen;
  ZvParser p;
  p.rt = rt();
  p.name = "second.zv";
  p.nameLength = -1;
  p.text = text_.data();
  p.length = static_cast<int32_t>(text_.size());
  p.newInstance = true;
  p.extension = &RefuseExtension;
  p.extensionContext = &seen;
  EXPECT_EQ(ParseApplicationText(&p), 1000);
  EXPECT_EQ(seen, "ext");
  EXPECT_EQ(p.line, 2);
  EXPECT_EQ(p.instance, 1);
  EXPECT_NE(FindInstance(rt(), 1), nullptr);
  int32_t header = -1;
  ASSERT_EQ(FindInstanceHeaderRecord(rt(), 1, &header), 0);
  EXPECT_EQ(header, p.headerPosition);
}

// Compile errors of function blocks are printed and end the attempt.
TEST_F(ZvDeclarationsTest, CompileErrorsArePrintedAndReturned) {
  int rc = Parse("title \"t\"\nfunctions {@\nfunction y = f(x\n  y = 1;\n@}\n");
  EXPECT_NE(rc, 0);
  EXPECT_LT(rc, 10000);
  EXPECT_NE(host_.err, "");
}

TEST_F(ZvDeclarationsTest, WholeTextOfFunctionsIsLibrarySource) {
  EXPECT_EQ(Parse("function y = twice(x)\n  y = 2 * x;\n"), 0) << host_.err;
  EXPECT_TRUE(parser_.libraryText);
  EXPECT_EQ(parser_.instance, -1);
  EXPECT_EQ(Parse("title \"t\"\nfunction y = f(x)"), kErrBlockExpected);
}

// The stored text keeps the last block of a given text, the first of one
// read by name.
TEST_F(ZvDeclarationsTest, StoredTextBlockIsTheLastOrTheFirst) {
  const std::string text = "functions {@\nfunction a\n@}\nfunctions {@\nfunction b\n@}\n";
  ASSERT_EQ(Parse(text), 0) << host_.err;
  // The body starts right after "{@", on that line.
  EXPECT_EQ(parser_.blockPosition, static_cast<int32_t>(text.find("function b")) - 1);
  EXPECT_EQ(parser_.blockLine, 4);
  text_ = text;
  ASSERT_EQ(ResetRuntime(rt(), true), 0);
  ZvParser p;
  p.rt = rt();
  p.name = "byname.zv";
  p.nameLength = -1;
  p.text = text_.data();
  p.length = static_cast<int32_t>(text_.size());
  p.keepFirstBlock = true;
  ASSERT_EQ(ParseApplicationText(&p), 0) << host_.err;
  EXPECT_EQ(p.blockPosition, static_cast<int32_t>(text.find("function a")) - 1);
  EXPECT_EQ(p.blockLine, 1);
}

// The "_menuFlags" body is bounded by the lent buffer: an overflow gives
// 10001 so that the load grows the pool and tries again.
TEST_F(ZvDeclarationsTest, MenuFlagsBodyOverflowIsPlotOverflow) {
  std::vector<char> small(kMenuFlagsHeaderBytes + 64, '#');
  std::string text = "beginmenu \"m\"\n";
  for (int k = 0; k < 8; ++k) text += "menu \"i\" _enable(1 > 0 & 2 > 1) f\n";
  text += "endmenu\n";
  EXPECT_EQ(Parse(text, small.data(), kMenuFlagsHeaderBytes + 64), kErrPlotOverflow);
  // The rows that fitted, nothing past the buffer.
  EXPECT_GT(parser_.menuBodyLength, 0);
  EXPECT_LE(parser_.menuBodyLength, 64);
  EXPECT_EQ(small.back(), '#');
  EXPECT_EQ(Parse(text), 0) << host_.err;
}

// The handler's inputs are the last words while its call text compiles; a
// full stream is a resource error for the load to grow, never a lost input.
TEST_F(ZvDeclarationsTest, FullRecordRegionIsAResourceError) {
  std::string source = ReadExample("point.zv");
  text_ = source;
  ASSERT_EQ(ResetRuntime(rt(), true), 0);
  const int32_t region = static_cast<int32_t>(rt()->recordRegionSize / 4);
  bool fitted = false;
  for (int32_t words = 20; words < 400; words += 7) {
    ASSERT_EQ(ResetRuntime(rt(), true), 0);
    // A filler record leaves `words` words free.
    uint32_t* filler = nullptr;
    ASSERT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kData), region - words, &filler), 0);
    ZvParser p;
    p.rt = rt();
    p.name = "point.zv";
    p.nameLength = -1;
    p.text = text_.data();
    p.length = static_cast<int32_t>(text_.size());
    int rc = ParseApplicationText(&p);
    EXPECT_TRUE(rc == kErrNotEnoughMemForZVFile || rc == 0) << words << ": " << rc;
    EXPECT_LE(rt()->recordWordsUsed, static_cast<uint32_t>(region));
    if (rc == 0) {
      // Whatever fitted holds every input of the draw handler.
      const uint32_t* draw = AppRecords(rt()) + Find(AppRecordKind::kDraw) + kDescriptorAt;
      EXPECT_EQ(draw[kDescriptorInputCountAt], 3u);
      fitted = true;
    }
  }
  EXPECT_TRUE(fitted);
}

}  // namespace
}  // namespace qel
