// What names mean at compile time, calls with their output counts, named
// arguments, expanded calls, function references and anonymous functions.
#include "engine/compiler/name_resolution.h"

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "tests/engine/compiler/compiler_fixture.h"

namespace qel::test {
namespace {

int Dummy(EngineContext*, int32_t, int32_t, uintptr_t) { return 0; }

// Claims the names that start with "gen_".
int ClaimGenNames(EngineContext*, const char* name, int32_t length, int32_t, int32_t, int32_t,
                  int32_t, uintptr_t) {
  return length > 4 && std::strncmp(name, "gen_", 4) == 0 ? 0 : 1;
}

// Claims the names that start with "val_", which stand for values.
int ClaimValueNames(EngineContext*, const char* name, int32_t length, int32_t, int32_t, int32_t,
                    int32_t, uintptr_t) {
  return length > 4 && std::strncmp(name, "val_", 4) == 0 ? 0 : 1;
}

// Registered after the error table (global index 0): libfn is index 2, so
// opcode 349.
const LibraryFunctionRecord kLibrary[] = {
    {HookFunction(ClaimGenNames), 0, 0, "+genericFun", 0, 64, 0, 1},  // 348
    {Dummy, 0, 0, "libfn", 1, 2, 0, 1},                               // 349
    {Dummy, 0, 0, "libnamed", 0, 65, 1, 1},                           // 350
    {Dummy, 0, 0, "mrdivide", 2, 2, 1, 1},                            // 351
    {Dummy, 0, 0, "sin", 1, 1, 1, 1},                                 // 352
    {Dummy, 0, 3, "meth", 1, 1, 1, 1},                                // 353: a class method
    {Dummy, 0, 0, "libmany", 0, 64, 0, 64},                           // 354
    {Dummy, 0, 0, "noargs", 0, 0, 1, 1},                              // 355
    {HookFunction(ClaimValueNames), 0, 0, "+genericFun", 1, 1, 1, 1}, // 356: a value
    {},
};

class NameResolutionTest : public CompilerFixture {
 protected:
  void SetUp() override {
    CompilerFixture::SetUp();
    ASSERT_EQ(RegisterLibraryTable(ctx, kLibrary, false), 0);
    SetNames({"a", "b", "c", "x"});
  }

  int32_t Declare(const char* name, int32_t library = 0, bool isPrivate = false) {
    int32_t index = -1;
    EXPECT_EQ(DeclareFunction(ctx, name, -1, nullptr, -1, library, isPrivate, false, 0, &index), 0);
    return index;
  }
};

struct Case {
  const char* source;
  const char* expect;
};

TEST_F(NameResolutionTest, ResolutionOrder) {
  Declare("myfun");
  const Case cases[] = {
      {"a", "0 loadVar 0\n"},
      {"gen_x", "0 pushText8 'gen_x'\n5 +genericFun 1 1\n"},
      {"gen_x(a,2)", "0 pushText8 'gen_x'\n5 loadVar 0\n7 pushSmallInt 2\n9 +genericFun 3 1\n"},
      {"myfun", "0 callByFunctionId myfun 0 1\n"},
      {"myfun(a)", "0 loadVar 0\n2 callByFunctionId myfun 1 1\n"},
      {"libfn(a)", "0 loadVar 0\n2 libfn 1 1\n"},
      {"sin(a)", "0 loadVar 0\n2 sin 1 1\n"},  // the library shadows the core built-in
      {"cos(a)", "0 loadVar 0\n2 cos\n"},
      {"meth(a)", "0 loadVar 0\n2 meth 1 1\n"},
      {"pi", "0 pi\n"},
      {"a/b", "0 loadVar 0\n2 loadVar 1\n4 mrdivide 2 1\n"},  // the library takes over "/"
      {"a\\b", "0 loadVar 0\n2 loadVar 1\n4 mldivide\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
  // A variable hides every function of its name.
  SetNames({"sin", "end"});
  EXPECT_EQ(Expr("sin"), "0 loadVar 0\n");
  EXPECT_EQ(Expr("end"), "0 loadVar 1\n");
}

TEST_F(NameResolutionTest, UserFunctionNamedLikeAnOperatorReplacesIt) {
  EXPECT_EQ(Expr("a+b"), "0 loadVar 0\n2 loadVar 1\n4 plus\n");
  Declare("plus");
  EXPECT_EQ(Expr("a+b"), "0 loadVar 0\n2 loadVar 1\n4 callByFunctionId plus 2 1\n");
}

TEST_F(NameResolutionTest, UseListsAndPrivateFunctions) {
  int32_t lib = 0;
  ASSERT_EQ(InternSymbol(ctx, "lib1", 4, 32, nullptr), 0);
  lib = ctx->recordsUsed++;
  *FunctionRecordAt(ctx, lib) = LibraryRecord(FindSymbol(ctx, "lib1", 4), 0);
  const int32_t inLib = Declare("helper", lib);
  const int32_t hidden = Declare("secret", lib, true);
  EXPECT_EQ(FindUserFunction(ctx, "helper", 6, nullptr, 0, 0, true), -1);
  EXPECT_EQ(FindUserFunction(ctx, "helper", 6, nullptr, 0, lib, true), inLib);
  EXPECT_EQ(FindUserFunction(ctx, "secret", 6, nullptr, 0, lib, false), hidden);
  // The base library uses lib1: its public functions become visible.
  const int32_t list = ctx->codeWordsUsed;
  const int16_t useList[] = {3, 2, 0, static_cast<int16_t>(lib), -1};
  std::memcpy(ctx->codeBase + list, useList, sizeof useList);
  ctx->codeWordsUsed += 5;
  SetLibraryUseList(*FunctionRecordAt(ctx, 0), list);
  EXPECT_EQ(FindUserFunction(ctx, "helper(", 7, nullptr, 0, 0, true), inLib);
  EXPECT_EQ(FindUserFunction(ctx, "helper", 6, nullptr, 0, 0, false), -1);
  EXPECT_EQ(FindUserFunction(ctx, "secret", 6, nullptr, 0, 0, true), -1);
  ctx->privateAccess = 1;
  EXPECT_EQ(FindUserFunction(ctx, "secret", 6, nullptr, 0, 0, true), hidden);
  EXPECT_EQ(Expr("helper(1)"), "0 pushOne\n1 callByFunctionId helper 1 1\n");
}

TEST_F(NameResolutionTest, MethodsNeedTheirClass) {
  int32_t method = -1;
  ASSERT_EQ(DeclareFunction(ctx, "norm2", -1, "Point", -1, 0, false, false, 0, &method), 0);
  EXPECT_EQ(FindUserFunction(ctx, "norm2", 5, nullptr, 0, 0, true), -1);
  EXPECT_EQ(FindUserFunction(ctx, "norm2", 5, "Point", 5, 0, true), method);
  EXPECT_EQ(FindUserFunction(ctx, "norm2", 5, nullptr, -1, 0, true), method);
  // Unknown as a plain function, the compiler still finds it in any class.
  EXPECT_EQ(Expr("norm2(a)"), "0 loadVar 0\n2 callByFunctionId norm2 1 1\n");
}

TEST_F(NameResolutionTest, OutputCounts) {
  Declare("myfun");
  EXPECT_EQ(Expr("myfun(a)", 2), "0 loadVar 0\n2 callByFunctionId myfun 1 2\n");
  EXPECT_EQ(Expr("myfun(a)", 0, true), "0 loadVar 0\n2 callByFunctionId myfun 1 -1\n");
  EXPECT_EQ(produced, 1);
  EXPECT_EQ(Expr("myfun(a)", 0, false), "0 loadVar 0\n2 callByFunctionId myfun 1 0\n");
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(Expr("myfun(a)+1", 0), "0 loadVar 0\n2 callByFunctionId myfun 1 1\n6 pushOne\n7 plus\n");
  EXPECT_EQ(Expr("myfun", 0, true), "0 callByFunctionId myfun 0 -1\n");
  EXPECT_EQ(Expr("size(a)", 2), "0 loadVar 0\n2 size 1 2\n");
  EXPECT_EQ(Expr("size(a)", 0, false), "0 loadVar 0\n2 size 1 1\n");
  EXPECT_EQ(Expr("deal(a)", 0, true), "0 loadVar 0\n2 deal 1 -1\n");
  EXPECT_EQ(Expr("disp(a)", 0, true), "0 loadVar 0\n2 disp 1\n");
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(Expr("libmany(a)", 0, true), "0 loadVar 0\n2 libmany 1 -1\n");
  EXPECT_EQ(Expr("libfn(a)", 0, false), "0 loadVar 0\n2 libfn 1 0\n");
  EXPECT_EQ(Expr("disp(lasterr)", 0), "0 lasterr 1\n2 disp 1\n");
  EXPECT_EQ(Expr("lasterr", 0), "0 lasterr 1\n");
  EXPECT_EQ(Expr("lasterr", 2), "0 lasterr 2\n");
  EXPECT_EQ(Expr("noargs()+1"), "0 noargs 0 1\n3 pushOne\n4 plus\n");
}

TEST_F(NameResolutionTest, CountErrors) {
  const Case cases[] = {
      {"cos(a,b)", "error 191"},
      {"libfn", "error 191"},
      {"libfn(a,b,c)", "error 191"},
      {"cos", "error 191"},
      {"disp(a)+1", "error 192"},
      {"nosuch(a)", "error 208"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
  EXPECT_EQ(Expr("cos(a)", 2), "error 192");
  EXPECT_EQ(Expr("libfn(a)", 2), "error 192");
  EXPECT_EQ(Expr("cos(a,b)"), "error 191");
  EXPECT_EQ(ErrorText(kIncorrectNargin).find("Wrong number of input arguments (2) for function 'cos'"),
            0u)
      << ErrorText(kIncorrectNargin);
  EXPECT_EQ(Expr("nosuch(a)"), "error 208");
  EXPECT_EQ(ErrorText(kUnknownFun).find("Unknown variable or function 'nosuch'"), 0u)
      << ErrorText(kUnknownFun);
}

TEST_F(NameResolutionTest, UnknownNamesBecomePendingFunctions) {
  declareUnknown = true;
  const int32_t before = ctx->recordsUsed;
  EXPECT_EQ(Expr("later(a)"), "0 loadVar 0\n2 callByFunctionId later 1 1\n");
  ASSERT_EQ(ctx->recordsUsed, before + 1);
  EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, before)), kOffsetPending);
  // A library function called with counts it does not take is left to a
  // user function of that name.
  EXPECT_EQ(Expr("libfn(a,b,c)"), "0 loadVar 0\n2 loadVar 1\n4 loadVar 2\n"
                                  "6 callByFunctionId libfn 3 1\n");
  // A declared function not compiled yet is marked pending when called.
  const int32_t declared = Declare("declared");
  SetFunctionCodeOffset(*FunctionRecordAt(ctx, declared), 0);
  EXPECT_EQ(Expr("declared"), "0 callByFunctionId declared 0 1\n");
  EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, declared)), kOffsetPending);
}

TEST_F(NameResolutionTest, NamedArguments) {
  Declare("myfun");
  const Case cases[] = {
      {"myfun(a,k=1)", "0 loadVar 0\n2 pushNamedArgKey k\n4 pushOne\n5 callByFunctionId myfun 3 1\n"},
      {"libnamed(k=b)", "0 pushNamedArgKey k\n2 loadVar 1\n4 libnamed 2 1\n"},
      {"struct(k=1)", "0 pushNamedArgKey k\n2 pushOne\n3 struct 2\n"},
      {"{k=1}", "0 pushNamedArgKey k\n2 pushOne\n3 concatExpanded 2\n"},
      {"myfun(a==b)", "0 loadVar 0\n2 loadVar 1\n4 eq\n5 callByFunctionId myfun 1 1\n"},
      {"libfn(k=1)", "error 193"},
      {"cos(k=1)", "error 193"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
}

TEST_F(NameResolutionTest, ExpandedCalls) {
  const Case cases[] = {
      {"disp(c{:})", "0 varReference 2\n2 indexBrace 1 1\n5 dereference\n6 pushText8 'disp'\n"
                     "10 callExpanded 2 1\n"},
      {"libfn(a.f)", "0 varReference 0\n2 getField f\n4 dereference\n5 pushText8 'libfn'\n"
                     "10 callExpanded 2 1\n"},
      {"feval(a,c{:})", "0 loadVar 0\n2 varReference 2\n4 indexBrace 1 1\n7 dereference\n"
                        "8 pushEmpty\n9 callExpanded 3 1\n"},
      // The function may come out of the spread list: feval is called by
      // name, which spreads every argument.
      {"feval(c{:},a)", "0 varReference 2\n2 indexBrace 1 1\n5 dereference\n6 loadVar 0\n"
                        "8 pushText8 'feval'\n13 callExpanded 3 1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
  EXPECT_EQ(Expr("disp(c{:})", 0, false), "0 varReference 2\n2 indexBrace 1 1\n5 dereference\n"
                                          "6 pushText8 'disp'\n10 callExpanded 2 0\n");
}

// A user function known when the call is compiled is called by its record
// even when an argument may spread.
TEST_F(NameResolutionTest, ExpandedUserCallsKeepTheRecord) {
  Declare("myfun");
  const Case cases[] = {
      {"myfun(c{:})", "0 varReference 2\n2 indexBrace 1 1\n5 dereference\n"
                      "6 callByIdExpanded myfun 1 1\n"},
      {"myfun(b,a.f,k=1)", "0 loadVar 1\n2 varReference 0\n4 getField f\n6 dereference\n"
                           "7 pushNamedArgKey k\n9 pushOne\n10 callByIdExpanded myfun 4 1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
}

TEST_F(NameResolutionTest, FunctionReferencesAndAnonymousFunctions) {
  Declare("myfun");
  const Case cases[] = {
      {"@sin", "0 pushText8 'sin'\n4 makeFunctionRef 0\n"},
      {"@(t)t+a", "0 pushText8 't+a'\n4 pushText8 't'\n7 pushText8 'a'\n10 loadVar 0\n"
                  "12 struct 2\n14 inline 3\n"},
      // x is a parameter, not captured, even though a variable has its name.
      {"@(x)x+a", "0 pushText8 'x+a'\n4 pushText8 'x'\n7 pushText8 'a'\n10 loadVar 0\n"
                  "12 struct 2\n14 inline 3\n"},
      {"@(u,v)u*v", "0 pushText8 'u*v'\n4 pushText8 'u'\n7 pushText8 'v'\n10 inline 3\n"},
      // No parameter: one empty name, so that inline guesses none.
      {"@()1", "0 pushText8 '1'\n3 pushText8 ''\n5 inline 2\n"},
      // A body that is one call forwards all its results.
      {"@()myfun(a)", "0 pushText8 'myfun(a)'\n6 pushText8 ''\n8 pushText8 'a'\n11 loadVar 0\n"
                      "13 struct 2\n15 true 0\n17 inline 4\n"},
      {"@(t)later(t)", "0 pushText8 'later(t)'\n6 pushText8 't'\n9 true 0\n11 inline 3\n"},
      // So do calls with spreading arguments, calls of a variable (inline
      // decides from the captured value) and built-ins giving no value.
      {"@(t)disp(t{:})", "0 pushText8 'disp(t{:})'\n7 pushText8 't'\n10 true 0\n12 inline 3\n"},
      {"@(t)b(t)", "0 pushText8 'b(t)'\n4 pushText8 't'\n7 pushText8 'b'\n10 loadVar 1\n"
                   "12 struct 2\n14 true 0\n16 inline 4\n"},
      {"@(t)error(t)", "0 pushText8 'error(t)'\n6 pushText8 't'\n9 true 0\n11 inline 3\n"},
      {"@(t)@(s)s+t+a", "0 pushText8 '@(s)s+t+a'\n7 pushText8 't'\n10 pushText8 'a'\n"
                        "13 loadVar 0\n15 struct 2\n17 inline 3\n"},
      {"{@(t)t,2}", "0 pushText8 't'\n3 pushText8 't'\n6 inline 2\n8 pushSmallInt 2\n"
                    "10 concatExpanded 2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
}

// A name claimed by a hook whose record takes the name alone stands for a
// value: "(" after it was compiled as a call of the hook with the subscripts
// as further inputs (a count the record refuses), and "end" found no index.
// The hook is called for the value alone and the value is indexed, as after
// a variable; an anonymous function captures such values by name, since its
// body is compiled again where no hook claims them.
TEST_F(NameResolutionTest, ValueHookFollowedByParenthesesWasCalledWithTheSubscripts) {
  const Case cases[] = {
      {"val_x(2)", "0 pushText8 'val_x'\n5 +genericFun 1 1\n8 pushSmallInt 2\n"
                   "10 indexOrCall 1 0 1\n14 jump ->22\n16 pushText8 'val_x'\n21 pop\n"},
      {"val_x(end)", "0 pushText8 'val_x'\n5 +genericFun 1 1\n8 indexEnd 0 1 1\n"
                     "12 indexOrCall 1 0 1\n16 jump ->24\n18 pushText8 'val_x'\n23 pop\n"},
      {"val_long(1:2).f", "0 pushText8 'val_long'\n6 +genericFun 1 1\n9 pushOne\n"
                          "10 pushSmallInt 2\n12 colon 2\n14 indexField 1 0 f\n"
                          "18 jump ->27\n20 pushText8 'val_long'\n26 pop\n"},
      {"val_x()", "0 pushText8 'val_x'\n5 +genericFun 1 1\n"},
      // A hook that takes arguments still gets them.
      {"gen_x(2)", "0 pushText8 'gen_x'\n5 pushSmallInt 2\n7 +genericFun 2 1\n"},
      // Captured once each, under their names; the parameter is not.
      {"@(t)val_x(t)*val_x(1)+val_y",
       "0 pushText8 'val_x(t)*val_x(1)+val_y'\n14 pushText8 't'\n"
       "17 pushText8 'val_x'\n22 pushText8 'val_x'\n27 +genericFun 1 1\n"
       "30 pushText8 'val_y'\n35 pushText8 'val_y'\n40 +genericFun 1 1\n"
       "43 struct 4\n45 inline 3\n"},
      {"@(val_x)val_x(1)", "0 pushText8 'val_x(1)'\n6 pushText8 'val_x'\n11 true 0\n"
                           "13 inline 3\n"},
      // The function around another captures what the inner one captures.
      {"@(t)@(s)val_y+s*val_x+t+val_y",
       "0 pushText8 '@(s)val_y+s*val_x+t+val_y'\n15 pushText8 't'\n18 pushText8 'val_y'\n"
       "23 pushText8 'val_y'\n28 +genericFun 1 1\n31 pushText8 'val_x'\n36 pushText8 'val_x'\n"
       "41 +genericFun 1 1\n44 struct 4\n46 inline 3\n"},
      {"@(t)val_x+@(s)s+val_y",
       "0 pushText8 'val_x+@(s)s+val_y'\n11 pushText8 't'\n14 pushText8 'val_x'\n"
       "19 pushText8 'val_x'\n24 +genericFun 1 1\n27 pushText8 'val_y'\n32 pushText8 'val_y'\n"
       "37 +genericFun 1 1\n40 struct 4\n42 inline 3\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
}

// An access of a hooked value failed without naming the variable the
// value came from, where the access of a variable names it. Each access of
// such a value, and each access that goes on into its element or field,
// keeps the name after it: a jump over the name and a pop, which the
// access's errors read. A value computed from it (a sum, the selection
// v(1:2)) is a value of its own and keeps nothing, as at the console.
TEST_F(NameResolutionTest, AccessOfAHookedValueKeptNoName) {
  const Case cases[] = {
      {"val_x{2}", "0 pushText8 'val_x'\n5 +genericFun 1 1\n8 pushSmallInt 2\n"
                   "10 indexBrace 1 0\n13 jump ->21\n15 pushText8 'val_x'\n20 pop\n"},
      {"val_x.f", "0 pushText8 'val_x'\n5 +genericFun 1 1\n8 getField f\n10 jump ->18\n"
                  "12 pushText8 'val_x'\n17 pop\n"},
      {"val_x{1}(:)", "0 pushText8 'val_x'\n5 +genericFun 1 1\n8 pushOne\n9 indexBrace 1 0\n"
                      "12 jump ->20\n14 pushText8 'val_x'\n19 pop\n20 indexOrCall 1 1 1\n"
                      "24 jump ->32\n26 pushText8 'val_x'\n31 pop\n"},
      {"val_x(1)(2)", "0 pushText8 'val_x'\n5 +genericFun 1 1\n8 pushOne\n"
                      "9 indexOrCall 1 0 1\n13 jump ->21\n15 pushText8 'val_x'\n20 pop\n"
                      "21 pushSmallInt 2\n23 indexOrCall 1 0 1\n"},
      {"(val_x+1)(2)", "0 pushText8 'val_x'\n5 +genericFun 1 1\n8 pushOne\n9 plus\n"
                       "10 pushSmallInt 2\n12 indexOrCall 1 0 1\n"},
      {"val_x+a(2)", "0 pushText8 'val_x'\n5 +genericFun 1 1\n8 varReference 0\n"
                     "10 pushSmallInt 2\n12 indexOrCallReference 1 0 1\n16 plus\n"},
      // A hook that takes arguments is a call, not a value.
      {"gen_x(2)", "0 pushText8 'gen_x'\n5 pushSmallInt 2\n7 +genericFun 2 1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
  // The name reads back from the access; other accesses keep none, nor does
  // a conditional's jump over a text.
  ASSERT_EQ(Expr("val_long(3)"), "0 pushText8 'val_long'\n6 +genericFun 1 1\n"
                                 "9 pushSmallInt 3\n11 indexOrCall 1 0 1\n15 jump ->24\n"
                                 "17 pushText8 'val_long'\n23 pop\n");
  char name[kKeptNameBytes] = {};
  EXPECT_EQ(KeptAccessName(Words() + 11, name), 8);
  EXPECT_EQ(std::string(name, 8), "val_long");
  ASSERT_EQ(Expr("a?b(1):'abc'"), "0 loadVar 0\n2 jumpIfFalse ->13\n4 varReference 1\n"
                                  "6 pushOne\n7 indexOrCallReference 1 0 1\n11 jump ->17\n"
                                  "13 pushText8 'abc'\n");
  EXPECT_EQ(KeptAccessName(Words() + 7, name), 0);
}

TEST_F(NameResolutionTest, AssertionsCanBeDiscarded) {
  EXPECT_EQ(Command("assert(x>0)"), "0 loadVar 3\n2 pushZero\n3 gt\n4 assert 1\n6 leaveFrame\n");
  ctx->discardAssertions = 1;
  EXPECT_EQ(Command("assert(x>0)"), "0 leaveFrame\n");
  EXPECT_EQ(Command("assert(x>0);"), "0 leaveFrame\n");
  EXPECT_EQ(Expr("assert(x)+1"), "error 192");  // kept inside a larger expression
}

TEST_F(NameResolutionTest, CommandSyntaxCallsTheFunction) {
  declareUnknown = true;
  EXPECT_EQ(Command("hold on"), "0 pushText8 'on'\n3 callByFunctionId hold 1 -1\n7 disp 1\n"
                                "9 leaveFrame\n");
  EXPECT_EQ(Command("hold on;"), "0 pushText8 'on'\n3 callByFunctionId hold 1 0\n7 leaveFrame\n");
  EXPECT_EQ(Command("x -1;"), "0 loadVar 3\n2 pushOne\n3 minus\n4 pop\n5 leaveFrame\n");
}

}  // namespace
}  // namespace qel::test
