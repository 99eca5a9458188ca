// Name resolution at run time, calls by name and by function value, stub
// frames for built-ins, continuation calls of library built-ins, and the
// declared counts of functions.
#include "engine/compiler/function_calls.h"

#include <cstring>
#include <string>

#include "engine/compiler/command_line.h"
#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/interpreter.h"
#include "engine/value/list_values.h"
#include "engine/value/named_args.h"
#include "tests/engine/compiler/command_line_run.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel::test {
namespace {

// sqrt of this library shadows the core built-in; it answers 111.
int LibrarySqrt(EngineContext* ctx, int32_t nin, int32_t, uintptr_t) {
  DropValues(ctx, 0, nin);
  return PushRealScalar(ctx, 111);
}

// plusone(f, x): f(x) + 1, calling f through a continuation frame.
int PlusOne(EngineContext* ctx, int32_t nin, int32_t, uintptr_t) {
  if (nin >= 0) {
    if (nin != 2) return kTooFewArgin;
    if (int rc = CopyValuesToTop(ctx, 0, 1); rc != 0) return rc;  // the call's input
    return CallFunctionArg(ctx, 2, 1, 1, true);
  }
  // Entered again with the result on top of f and x.
  double r = 0;
  if (int rc = GetRealScalarArg(ctx, 0, &r); rc != 0) return rc;
  DropValues(ctx, 0, 3);
  return PushRealScalar(ctx, r + 1);
}

// Two results, at least one asked for.
int Pair(EngineContext* ctx, int32_t nin, int32_t nout, uintptr_t) {
  DropValues(ctx, 0, nin);
  if (int rc = PushRealScalar(ctx, 2); rc != 0) return rc;
  if (nout < 2) return 0;
  return PushRealScalar(ctx, 1);
}

class FunctionCallsTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    library = {
        {nullptr, 0, 0, "!test", 0, 0, 0, 0},
        {LibrarySqrt, 0, 0, "sqrt", 1, 1, 0, 1},
        {PlusOne, 0, 0, "plusone", 2, 2, 0, 1},
        {Pair, 0, 0, "pair", 0, 0, 1, 2},
        {Pair, 0, 0, "narrow", 1, 2, 1, 1},
        {},
    };
    ASSERT_EQ(RegisterLibraryTable(ctx, library.data(), false), 0);
  }

  std::string Line(const std::string& text) { return RunCommandLine(ctx, text); }

  // What `name` resolves to with the top nin values: "user", "library",
  // "core" or "error N".
  std::string Resolve(const char* name, int32_t library, int32_t nin = 0, int32_t nout = -1) {
    ResolvedFunction r;
    const int rc = ResolveFunction(ctx, name, library, nin, nout, {}, &r);
    if (rc != 0) return "error " + std::to_string(rc);
    if (r.userFunction >= 0) return "user";
    if (r.libraryRecord != nullptr) return "library";
    return r.coreRecord != nullptr ? "core" : "none";
  }

  int32_t Declare(const char* name, int32_t library, bool isPrivate = false) {
    int32_t index = -1;
    EXPECT_EQ(DeclareFunction(ctx, name, -1, nullptr, -1, library, isPrivate, false, 0, &index), 0);
    return index;
  }
  int32_t Library(const char* name) {
    int32_t index = -1;
    EXPECT_EQ(FindOrAddLibrary(ctx, name, -1, true, &index), 0);
    return index;
  }

 public:
  int32_t ClassSymbol(const char* name) { return Symbol(name); }

 protected:
  std::vector<LibraryFunctionRecord> library;
};

TEST_F(FunctionCallsTest, UserFunctionBeatsLibraryFunctionWhichBeatsCoreBuiltin) {
  PushReal(4);
  EXPECT_EQ(Resolve("cos", 0, 1), "core");
  EXPECT_EQ(Resolve("sqrt", 0, 1), "library");
  Declare("sqrt", 0);
  EXPECT_EQ(Resolve("sqrt", 0, 1), "user");
  EXPECT_EQ(Resolve("nothing", 0), "error 121");
  EXPECT_EQ(PendingErrorText(), "Undefined function 'nothing'");
}

TEST_F(FunctionCallsTest, CountsDecideAmongLibraryRecords) {
  PushReal(1);
  PushReal(2);
  PushReal(3);
  // plusone takes two inputs: with three it is refused, naming the count.
  EXPECT_EQ(Resolve("plusone", 0, 3), "error 191");
  EXPECT_EQ(PendingErrorText(), "Wrong number of input arguments (3) for function 'plusone'");
  EXPECT_EQ(Resolve("pair", 0, 0, 3), "error 192");
  EXPECT_EQ(Resolve("pair", 0, 0, 2), "library");
  // Core built-ins give their count errors bare.
  EXPECT_EQ(Resolve("cos", 0, 3), "error 191");
}

TEST_F(FunctionCallsTest, PrivateFunctionsAreSeenFromTheirOwnLibraryOnly) {
  const int32_t a = Library("liba");
  const int32_t b = Library("libb");
  Declare("secret", a, true);
  Declare("open", a, false);
  const std::string uses = "use liba";
  ASSERT_EQ(ProcessUseDirectives(ctx, b, uses.data(), static_cast<int32_t>(uses.size()), nullptr,
                                 1, false, false),
            0);
  EXPECT_EQ(Resolve("secret", a), "user");
  EXPECT_EQ(Resolve("open", b), "user");
  EXPECT_EQ(Resolve("secret", b), "error 121");
  ctx->privateAccess = 1;
  EXPECT_EQ(Resolve("secret", b), "user");
}

TEST_F(FunctionCallsTest, TheLibraryUsedLastWins) {
  const int32_t a = Library("first");
  const int32_t b = Library("second");
  const int32_t app = Library("app");
  const int32_t fa = Declare("f", a);
  const int32_t fb = Declare("f", b);
  const std::string uses = "use first, second";
  ASSERT_EQ(ProcessUseDirectives(ctx, app, uses.data(), static_cast<int32_t>(uses.size()), nullptr,
                                 1, false, false),
            0);
  ResolvedFunction r;
  ASSERT_EQ(ResolveFunction(ctx, "f", app, 0, -1, {}, &r), 0);
  EXPECT_EQ(r.userFunction, fb);
  const std::string again = "use first";
  ASSERT_EQ(ProcessUseDirectives(ctx, app, again.data(), static_cast<int32_t>(again.size()),
                                 nullptr, 1, false, false),
            0);
  ASSERT_EQ(ResolveFunction(ctx, "f", app, 0, -1, {}, &r), 0);
  EXPECT_EQ(r.userFunction, fa);
}

// A name longer than 32 characters was cut to its first 32 (and a text to
// its identifier prefix), calling another function.
TEST_F(FunctionCallsTest, LongOrMalformedNamesDoNotCallTheirPrefix) {
  EXPECT_EQ(Line("function y = abcdefghijabcdefghijabcdefghijab(x)\n  y = 32;\nendfunction"), "");
  EXPECT_EQ(Line("function y = f(x)\n  y = 1;\nendfunction"), "");
  const std::string longName = "abcdefghijabcdefghijabcdefghijabcdefghij";
  PushText(longName);
  EXPECT_EQ(CallFunctionArg(ctx, 0, 0, 1, true), kFunNotFound);
  DropValues(ctx, 0, 1);
  PushText("");
  EXPECT_EQ(CallFunctionArg(ctx, 0, 0, 1, true), kNullName);
  DropValues(ctx, 0, 1);
  PushReal(1);
  EXPECT_EQ(CallFunctionArg(ctx, 0, 0, 1, true), kWrongType);
  DropValues(ctx, 0, 1);
  PushText(longName);
  EXPECT_EQ(CallStackedFunction(ctx, false, 0, 1, 1, true), kFunNotFound);
  DropValues(ctx, 0, 1);
  PushText("f x");
  EXPECT_EQ(CallStackedFunction(ctx, false, 0, 1, 1, true), kUndefFun);
  DropValues(ctx, 0, 1);
  ASSERT_EQ(PushFunctionRef(ctx, longName.data(), static_cast<int32_t>(longName.size()), 0), 0);
  EXPECT_EQ(CallStackedFunction(ctx, false, 0, 1, 1, true), kFunNotFound);
  DropValues(ctx, 0, 1);
  EXPECT_EQ(FindUserFunctionByText(ctx, "f x", 3, 0), -1);
  // The base library uses "_cli", where command-line functions live.
  EXPECT_GE(FindUserFunctionByText(ctx, "f", 1, 0), 1);
  EXPECT_EQ(ctx->currentFrame, 0);
}

TEST_F(FunctionCallsTest, ContinuationCallsReenterTheLibraryBuiltin) {
  EXPECT_EQ(Line("function y = dbl(x)\n  y = x + x;\nendfunction"), "");
  EXPECT_EQ(Line("r = plusone('dbl', 5)"), "r = 11\n");
  EXPECT_EQ(Line("r = plusone(@dbl, 6)"), "r = 13\n");
  EXPECT_EQ(Line("r = plusone('sqrt', 9)"), "r = 112\n");
  EXPECT_EQ(Line("r = plusone('nosuch', 9)"), "error 121: Undefined function 'nosuch'\n");
}

TEST_F(FunctionCallsTest, BuiltinsCalledByNameRunInStubFrames) {
  // One output asked of a built-in that gives at least one.
  PushText("pair");
  ASSERT_EQ(CallStackedFunction(ctx, false, 0, 1, 1, false), 0);
  ASSERT_EQ(RunBytecode(ctx, false), 0);
  EXPECT_EQ(ValueCountAboveBase(), 1);
  EXPECT_EQ(TopReal(), 2.0);
  DropValues(ctx, 0, 1);
  // No output asked of a built-in that gives at least one: it is dropped.
  PushText("pair");
  ASSERT_EQ(CallStackedFunction(ctx, false, 0, 1, 0, false), 0);
  ASSERT_EQ(RunBytecode(ctx, false), 0);
  EXPECT_EQ(ValueCountAboveBase(), 0);
  // More outputs than it gives.
  PushText("narrow");
  PushReal(1);
  EXPECT_EQ(CallStackedFunction(ctx, false, 0, 2, 2, false), kTooManyArgout);
  DropValues(ctx, 0, 1);
  // A core built-in.
  PushText("uminus");
  PushReal(3);
  ASSERT_EQ(CallStackedFunction(ctx, false, 0, 2, 1, false), 0);
  ASSERT_EQ(RunBytecode(ctx, false), 0);
  EXPECT_EQ(TopReal(), -3.0);
  DropValues(ctx, 0, 1);
  EXPECT_EQ(ctx->currentFrame, 0);
}

TEST_F(FunctionCallsTest, FunctionReferencesAndHandles) {
  EXPECT_EQ(Line("function y = neg(x)\n  y = -x;\nendfunction"), "");
  ASSERT_EQ(PushFunctionRef(ctx, "neg", 3, 0), 0);
  const char* name = nullptr;
  int32_t length = 0;
  GetFunctionRefName(reinterpret_cast<const uint8_t*>(DataAt(ctx, 0)), &name, &length);
  EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "neg");
  PushReal(4);
  ASSERT_EQ(CallStackedFunction(ctx, false, 0, 2, 1, false), 0);
  ASSERT_EQ(RunBytecode(ctx, false), 0);
  EXPECT_EQ(TopReal(), -4.0);
  DropValues(ctx, 0, 1);
  // A handle: its stored value goes in front of the call's own inputs.
  PushReal(7);
  ASSERT_EQ(PushTokenValue(ctx, Symbol("neg")), 0);
  ASSERT_EQ(PackValuesIntoList(ctx, 2, false, nullptr, 0), 0);
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  d->flags = kKindTypedBlock;
  d->extra = kClassHandle;
  ASSERT_EQ(CallStackedFunction(ctx, false, 0, 1, 1, false), 0);
  ASSERT_EQ(RunBytecode(ctx, false), 0);
  EXPECT_EQ(TopReal(), -7.0);
  DropValues(ctx, 0, 1);
  // A text becomes a reference; builtin refuses references.
  PushText("neg");
  ASSERT_EQ(PushFunctionRefFromName(ctx, 0, 0), 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kClassFunctionRef);
  EXPECT_EQ(CallStackedFunction(ctx, true, 0, 1, 1, false), kWrongTypeRetry);
}

// A reference made in a sandboxed frame carries the mark after its NUL
// (three letters and the NUL fill a whole cell, so the mark takes a second
// one); its calls open sandboxed frames, whether the name is a user
// function or a built-in, and a trusted function clears the mark. One made
// outside reads as unmarked and its calls are not sandboxed.
TEST_F(FunctionCallsTest, ReferenceMadeInSandboxCarriesTheMark) {
  EXPECT_EQ(Line("function y = neg(x)\n  y = -x;\nendfunction"), "");
  EXPECT_EQ(Line("function y = trusty(x)\n  y = x;\nendfunction"), "");
  const int32_t trusted =
      FindUserFunctionByName(ctx, "trusty", -1, FindLibraryIndex(ctx, Symbol(kCommandLineLibrary)));
  ASSERT_GT(trusted, 0);
  ASSERT_TRUE(IsCompiledFunction(*FunctionRecordAt(ctx, trusted)));
  ctx->codeBase[FunctionCodeOffset(*FunctionRecordAt(ctx, trusted))] |= kBlockTrusted;
  struct Case {
    const char* name;
    bool madeSandboxed;
    int32_t cells;
    int32_t calleeMark;
  };
  const Case cases[] = {
      {"neg", false, 1, 0},    {"neg", true, 2, 1},    {"sqrt", false, 2, 0},
      {"sqrt", true, 2, 1},    {"trusty", true, 2, 0},
  };
  int32_t* base = FrameAt(ctx, ctx->currentFrame);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.madeSandboxed ? " sandboxed" : ""));
    base[kFrameSandboxed] = c.madeSandboxed ? 1 : 0;
    ASSERT_EQ(PushFunctionRef(ctx, c.name, static_cast<int32_t>(std::strlen(c.name)), 0), 0);
    base[kFrameSandboxed] = 0;
    EXPECT_EQ(DescriptorAt(ctx, 0)->cells, c.cells);
    EXPECT_EQ(IsSandboxedFunctionRef(reinterpret_cast<const uint8_t*>(DataAt(ctx, 0)),
                                     DescriptorAt(ctx, 0)->cells),
              c.madeSandboxed);
    PushReal(4);
    ASSERT_EQ(CallStackedFunction(ctx, false, 0, 2, 1, false), 0);
    EXPECT_EQ(FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed], c.calleeMark);
    ASSERT_EQ(RunBytecode(ctx, false), 0);
    DropValues(ctx, 0, 1);
  }
}

TEST_F(FunctionCallsTest, DeclaredCounts) {
  EXPECT_EQ(Line("function [a, b] = two(x, y, varargin)\n  a = x; b = y;\nendfunction"), "");
  int32_t nin = 0;
  int32_t nout = 0;
  bool varargin = false;
  bool varargout = true;
  ASSERT_EQ(GetFunctionInfo(ctx, "two", nullptr, 0, true, &nin, &nout, &varargin, &varargout), 0);
  EXPECT_EQ(nin, 3);
  EXPECT_EQ(nout, 2);
  EXPECT_TRUE(varargin);
  EXPECT_FALSE(varargout);
  ASSERT_EQ(GetFunctionInfo(ctx, "pair", nullptr, 0, true, &nin, &nout, &varargin, &varargout), 0);
  EXPECT_EQ(nin, 0);
  EXPECT_EQ(nout, 2);
  ASSERT_EQ(GetFunctionInfo(ctx, "deal", nullptr, 0, true, &nin, &nout, &varargin, &varargout), 0);
  EXPECT_EQ(nin, 32767);
  EXPECT_TRUE(varargin && varargout);
  EXPECT_EQ(GetFunctionInfo(ctx, "absent", nullptr, 0, true, &nin, &nout, nullptr, nullptr),
            kUndefFunOrVar);
  PushText("two");
  ASSERT_EQ(GetFunctionArgArity(ctx, 0, 0, 0, &nin, &nout), 0);
  EXPECT_EQ(nin, 3);
  ASSERT_EQ(PushFrameArgCount(ctx, false), 0);
  DropValues(ctx, 0, 1);
  ASSERT_EQ(PushFunctionArgCount(ctx, 0, true), 0);
  EXPECT_EQ(TopReal(), 2.0);
  DropValues(ctx, 0, 1);
  PushText("abcdefghijabcdefghijabcdefghijabcdefghij");
  EXPECT_EQ(GetFunctionArgArity(ctx, 0, 0, 0, &nin, &nout), kUndefFun);
}

// An object of class `className` on top: a list whose extra word is the
// class symbol, holding the values below it (popped) as its elements, each
// keyed by `keys` (0 for none).
void MakeObject(FunctionCallsTest* t, EngineContext* ctx, const char* className, int32_t n,
                const std::vector<int32_t>& keys) {
  ASSERT_EQ(PackValuesIntoList(ctx, n, false, nullptr, 0), 0);
  int32_t count = 0;
  ListElementHeader* e = nullptr;
  ASSERT_EQ(GetListElements(ctx, 0, &count, &e), 0);
  for (int32_t i = 0; i < count; ++i, e = NextListRecord(e)) e->key = keys[static_cast<size_t>(i)];
  DescriptorAt(ctx, 0)->extra = t->ClassSymbol(className);
}

TEST_F(FunctionCallsTest, MethodsOfObjectArgumentsAndTheirAncestors) {
  int32_t parentMethod = 0;
  int32_t otherMethod = 0;
  ASSERT_EQ(DeclareFunction(ctx, "m", -1, "Parent", -1, 0, false, false, 0, &parentMethod), 0);
  ASSERT_EQ(DeclareFunction(ctx, "m", -1, "Other", -1, 0, false, false, 0, &otherMethod), 0);
  // A Child whose first element is its Parent part.
  PushReal(1);
  MakeObject(this, ctx, "Parent", 1, {0});
  PushReal(2);
  MakeObject(this, ctx, "Child", 2, {ClassSymbol("Parent"), 0});
  ResolvedFunction r;
  ASSERT_EQ(ResolveFunction(ctx, "m", 0, 1, -1, {}, &r), 0);
  EXPECT_EQ(r.userFunction, parentMethod);
  EXPECT_EQ(r.classSymbol, ClassSymbol("Parent"));
  // With an Other object after it, the first object's class dominates,
  // unless a precedence record declares Other superior.
  PushReal(3);
  MakeObject(this, ctx, "Other", 1, {0});
  ASSERT_EQ(ResolveFunction(ctx, "m", 0, 2, -1, {}, &r), 0);
  EXPECT_EQ(r.userFunction, parentMethod);
  EXPECT_FALSE(ClassTakesPrecedence(ctx, ClassSymbol("Other"), ClassSymbol("Child")));
  const int32_t list = ctx->codeWordsUsed;
  ctx->codeBase[list] = 1;
  ctx->codeBase[list + 1] = static_cast<int16_t>(ClassSymbol("Child"));
  ctx->codeWordsUsed += 2;
  *FunctionRecordAt(ctx, ctx->recordsUsed++) = {kRecordPrecedence, ClassSymbol("Other"), list, 1};
  EXPECT_TRUE(ClassTakesPrecedence(ctx, ClassSymbol("Other"), ClassSymbol("Child")));
  EXPECT_FALSE(ClassTakesPrecedence(ctx, ClassSymbol("Child"), ClassSymbol("Other")));
  ASSERT_EQ(ResolveFunction(ctx, "m", 0, 2, -1, {}, &r), 0);
  EXPECT_EQ(r.userFunction, otherMethod);
}

TEST_F(FunctionCallsTest, SectionNames) {
  EXPECT_STREQ(GetRecordSectionName(ctx, &library[2]), "test");
  EXPECT_EQ(FindLibrarySection(ctx, "test"), &library[0]);
  EXPECT_EQ(FindLibrarySection(ctx, "none"), nullptr);
  EXPECT_STREQ(GetSectionName(&library[0]), "test");
  EXPECT_EQ(GetSectionName(&library[1]), nullptr);
  const LibraryFunctionRecord stray{};
  EXPECT_EQ(GetRecordSectionName(ctx, &stray), nullptr);
}

}  // namespace
}  // namespace qel::test
