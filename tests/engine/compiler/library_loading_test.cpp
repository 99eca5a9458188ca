// Libraries and their use lists, declaring and compiling the functions of
// sources read through the hooks, lazy compilation, and the sandbox bit that
// a reading source gives its functions.
#include "engine/compiler/library_loading.h"

#include <string>

#include "engine/compiler/command_line.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/interpreter.h"
#include "tests/engine/compiler/source_store.h"
#include "tests/engine/compiler/command_line_run.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel::test {
namespace {

// Follows library functions from a use line to running code. Sources live in an in-memory store
// that the engine reads through registered hooks, so a test can change a file or its sandbox mark
// between two command lines and see which reading counts. A use line declares the functions of a
// library, and the first call compiles the one it needs by reading the source again. The helpers
// look directly into the function records and code memory, to tell a declared function from a
// compiled one and the record's sandbox bit from that of its block.
class LibraryLoadingTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    Store() = SourceStore{};
    hooks = StoreHookRecords();
    // The hooks are handed over as a bare pointer, so the vector is a fixture member and its
    // records last as long as the test.
    ASSERT_EQ(RegisterLibraryTable(ctx, hooks.data(), false), 0);
  }

  std::string Line(const std::string& text) { return RunCommandLine(ctx, text); }

  // Adds the library when it is not there yet, so this cannot show that one is missing; such a
  // check needs FindLibraryIndex.
  int32_t Library(const char* name) {
    int32_t index = -1;
    EXPECT_EQ(FindOrAddLibrary(ctx, name, -1, true, &index), 0);
    return index;
  }
  // Scans the records from index 1 and returns the first user function with this name. A name with
  // symbol 0 matches nothing, and an unknown function gives a shared all-zero record, so callers
  // can test the result's fields without a null check.
  const FunctionRecord& Function(const char* name) {
    const int32_t symbol = FindSymbol(ctx, name, static_cast<int32_t>(std::strlen(name)));
    for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
      const FunctionRecord& r = *FunctionRecordAt(ctx, i);
      if (IsUserFunctionRecord(r) && FunctionNameSymbol(r) == symbol && symbol != 0) return r;
    }
    static const FunctionRecord none{0, 0, 0, 0};
    return none;
  }
  // Valid only for a function that exists: the index is a distance within the record table, and
  // the placeholder for an unknown name lies outside it.
  int32_t FunctionIndex(const char* name) {
    return static_cast<int32_t>(&Function(name) - FunctionRecordAt(ctx, 0));
  }
  bool Sandboxed(const char* name) {
    return IsSandboxedFunction(Function(name));
  }
  // Reads the flag from the first word of the compiled block, not from the record. It is false for
  // a function not compiled yet, so tests call the function first.
  bool BlockSandboxed(const char* name) {
    const FunctionRecord& r = Function(name);
    return IsCompiledFunction(r) && (ctx->codeBase[FunctionCodeOffset(r)] & kBlockFlagSandboxed) != 0;
  }
  int Use(int32_t library, const std::string& text) {
    return ProcessUseDirectives(ctx, library, text.data(), static_cast<int32_t>(text.size()),
                                nullptr, 1, false, false);
  }

  std::vector<LibraryFunctionRecord> hooks;
};

TEST_F(LibraryLoadingTest, UseDirectivesBuildTheUseList) {
  const int32_t app = Library("app");
  // Lines that are no use directives are passed over, and a use without names is accepted.
  ASSERT_EQ(Use(app, "x = 1;\nuse a, b\nuse\n"), 0);
  const int32_t a = Library("a");
  const int32_t b = Library("b");
  EXPECT_TRUE(LibraryUsesLibrary(ctx, a, app));
  EXPECT_TRUE(LibraryUsesLibrary(ctx, b, app));
  EXPECT_FALSE(LibraryUsesLibrary(ctx, app, a));
  // Libraries met by use are pending until their source is read.
  EXPECT_EQ(LibraryUseList(*FunctionRecordAt(ctx, a)), kOffsetPending);
  // A comma must be followed by another name. The error line counts from the first line number
  // passed in, here 1, so the bad name after an empty line is reported at 2.
  EXPECT_EQ(Use(app, "use a,\n"), kBadLibName);
  EXPECT_EQ(ctx->errorLine, 1);
  EXPECT_EQ(Use(app, "\nuse 9x\n"), kBadLibName);
  EXPECT_EQ(ctx->errorLine, 2);
  // useifexists adds nothing for a library no hook delivers.
  ASSERT_EQ(Use(app, "useifexists ghost\n"), 0);
  EXPECT_EQ(FindLibraryIndex(ctx, FindSymbol(ctx, "ghost", 5)), -1);
}

TEST_F(LibraryLoadingTest, UsingALibraryAgainMovesItToTheEnd) {
  Store().files["a.qli"] = "function s = which()\n  s = 1;\nendfunction\n";
  Store().files["b.qli"] = "function s = which()\n  s = 2;\nendfunction\n";
  // Both libraries define which(), and the one used last wins: b gives 2, then using a again puts
  // it behind b and gives 1.
  EXPECT_EQ(Line("use a, b\nw = which()"), "w = 2\n");
  EXPECT_EQ(Line("use a\nw = which()"), "w = 1\n");
}

TEST_F(LibraryLoadingTest, UseListGrowsAndKeepsItsDirectory) {
  const int32_t app = Library("app");
  const std::string source = "dir/sub/app.qel";
  std::string uses;
  for (int i = 0; i < 40; ++i) uses += "use lib" + std::to_string(i) + "\n";
  ASSERT_EQ(ProcessUseDirectives(ctx, app, uses.data(), static_cast<int32_t>(uses.size()),
                                 source.c_str(), 1, false, false),
            0);
  for (int i = 0; i < 40; ++i) {
    const std::string name = "lib" + std::to_string(i);
    EXPECT_TRUE(LibraryUsesLibrary(ctx, Library(name.c_str()), app)) << name;
  }
  // The directory is the source path without its file name, kept in the same block as the entries,
  // so it must still be readable after forty libraries have been added.
  const int16_t* list = ctx->codeBase + LibraryUseList(*FunctionRecordAt(ctx, app));
  EXPECT_GE(list[kUseListCapacityWord], 40);
  EXPECT_STREQ(reinterpret_cast<const char*>(list + kUseListTextWord), "dir/sub/");
}

TEST_F(LibraryLoadingTest, FunctionsOfALibraryCompileWhenFirstCalled) {
  Store().files["arith.qli"] = "% arithmetic\n\nfunction y = dbl(x)\n  y = x + x;\nendfunction\n"
                               "function y = half(x)\n  y = x / 2;\nendfunction\n";
  EXPECT_EQ(Line("use arith"), "");
  EXPECT_EQ(FunctionCodeOffset(Function("dbl")), 0);  // declared, not compiled
  EXPECT_EQ(Line("r = dbl(4)"), "r = 8\n");
  EXPECT_TRUE(IsCompiledFunction(Function("dbl")));
  EXPECT_EQ(FunctionCodeOffset(Function("half")), 0);
  // The source of one function starts at its definition and keeps its line.
  char buffer[512];
  int32_t length = 0;
  int32_t firstLine = 0;
  ASSERT_EQ(GetFunctionSource(ctx, FunctionIndex("half"), buffer, sizeof buffer, &length,
                              &firstLine, nullptr),
            0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)),
            "function y = half(x)\n  y = x / 2;\nendfunction\n");
  EXPECT_EQ(firstLine, 6);
  const char* libraryName = nullptr;
  int32_t libraryLength = 0;
  ASSERT_EQ(GetFunctionLibraryName(ctx, FunctionIndex("half"), &libraryName, &libraryLength), 0);
  EXPECT_EQ(std::string(libraryName, static_cast<size_t>(libraryLength)), "arith");
  // Index 0 names no user function, and asking for its source is an error rather than an empty
  // text.
  EXPECT_EQ(GetFunctionSource(ctx, 0, buffer, sizeof buffer, &length, nullptr, nullptr),
            kUndefFunOrVar);
}

TEST_F(LibraryLoadingTest, FunctionFilesOfTheBaseLibrary) {
  // No use line is needed here: an unknown name is looked up as a file called after it, and the
  // definition may end with the file instead of endfunction.
  Store().files["triple.m"] = "function y = triple(x)\n  y = x + x + x;\n";
  EXPECT_EQ(Line("t = triple(2)"), "t = 6\n");
  EXPECT_EQ(Line("u = nowhere(2)"),
            "error 122: Undefined function or variable 'nowhere'\n");
}

TEST_F(LibraryLoadingTest, PendingFunctionsWithoutSourceRaise207Each) {
  int32_t a = 0;
  int32_t b = 0;
  ASSERT_EQ(DeclareFunction(ctx, "lost1", -1, nullptr, -1, 0, false, false, 0, &a), 0);
  ASSERT_EQ(DeclareFunction(ctx, "lost2", -1, nullptr, -1, 0, false, false, 0, &b), 0);
  // Forgets what was asked for so far, so that the list below holds only the requests of this
  // pass. Both names in it show that the first failure does not stop the pass.
  Store().asked.clear();
  EXPECT_EQ(CompilePendingFunctions(ctx, false), kFunNotFound);
  EXPECT_EQ(Store().asked, (std::vector<std::string>{"lost1.m", "lost2.m"}));
  EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, a)), 0);
  EXPECT_EQ(FunctionCodeOffset(*FunctionRecordAt(ctx, b)), 0);
  // Now they are declared: only the include-declared pass tries them again.
  EXPECT_EQ(CompilePendingFunctions(ctx, false), 0);
  EXPECT_EQ(CompilePendingFunctions(ctx, true), kFunNotFound);
}

TEST_F(LibraryLoadingTest, LibrarySourceWithStatementsBetweenDefinitions) {
  const int32_t lib = Library("strict");
  const std::string text = "function f\nendfunction\nx = 1\nfunction g\nendfunction\n";
  // The assignment between the two definitions is refused, while the comment line in the second
  // text is allowed. Unlike a use line, this call compiles the functions at once.
  EXPECT_EQ(CompileLibrarySource(ctx, lib, text.data(), static_cast<int32_t>(text.size()), nullptr,
                                 1, false, false, false),
            kExpectedFunHeader);
  const std::string clean = "function f\nendfunction\n% note\nfunction g\nendfunction\n";
  EXPECT_EQ(CompileLibrarySource(ctx, lib, clean.data(), static_cast<int32_t>(clean.size()),
                                 nullptr, 1, false, false, false),
            0);
  EXPECT_TRUE(IsCompiledFunction(Function("g")));
}

TEST_F(LibraryLoadingTest, RedefiningOnALaterCommandLineReplaces) {
  EXPECT_EQ(Line("function y = f(x)\n  y = x + 1;\nendfunction\na = f(1)"), "a = 2\n");
  EXPECT_EQ(Line("function y = f(x)\n  y = x + 10;\nendfunction\nb = f(1)"), "b = 11\n");
  // No definition on this line: the replacement made by an earlier command line lasts.
  EXPECT_EQ(Line("c = f(1)"), "c = 11\n");
}

// Code from a sandboxed source must stay sandboxed: the sandbox bit a
// reading source gives a function is never cleared by a later declaration
// from a clean source.
TEST_F(LibraryLoadingTest, SandboxBitFromAReadingSourceIsNeverCleared) {
  Store().files["remote.qli"] = "function y = far(x)\n  y = x;\nendfunction\n";
  Store().sandboxedSources["remote.qli"] = true;
  EXPECT_EQ(Line("use remote"), "");
  EXPECT_TRUE(Sandboxed("far"));
  Store().sandboxedSources["remote.qli"] = false;
  EXPECT_EQ(Line("use remote"), "");  // read again, from a clean place now
  EXPECT_TRUE(Sandboxed("far"));
  EXPECT_EQ(Line("v = far(3)"), "v = 3\n");
  // The call compiled far after its source had turned clean, so the block's flag must come from
  // the bit kept in the record.
  EXPECT_TRUE(BlockSandboxed("far"));
}

// Compiling a declared function reads its source again; a text delivered
// from a sandboxed place then makes the function sandboxed.
TEST_F(LibraryLoadingTest, SourceReadAgainFromASandboxedPlaceSetsTheBit) {
  Store().files["near.qli"] = "function y = close(x)\n  y = x;\nendfunction\n";
  EXPECT_EQ(Line("use near"), "");
  EXPECT_FALSE(Sandboxed("close"));
  // Must come between the use and the first call: the call is what reads the source again, and a
  // function already compiled would have no reason to.
  Store().sandboxedSources["near.qli"] = true;
  EXPECT_EQ(Line("v = close(3)"), "v = 3\n");
  EXPECT_TRUE(Sandboxed("close"));
  EXPECT_TRUE(BlockSandboxed("close"));
}

// What runs is the text the library was declared from: a library text that
// changed since is not compiled.
TEST_F(LibraryLoadingTest, ChangedLibraryTextIsNotCompiledLater) {
  Store().files["moving.qli"] = "function y = mv(x)\n  y = x;\nendfunction\n";
  EXPECT_EQ(Line("use moving"), "");
  Store().files["moving.qli"] = "function y = mv(x)\n  y = x + 666;\nendfunction\n";
  // The text no longer matches the declared one, so the function counts as undefined and stays
  // uncompiled; neither the old nor the new body runs.
  EXPECT_EQ(Line("v = mv(3)"), "error 122: Undefined function or variable 'mv'\n");
  EXPECT_EQ(FunctionCodeOffset(Function("mv")), 0);
  // Using the library again declares it from the new text.
  EXPECT_EQ(Line("use moving\nv = mv(3)"), "v = 669\n");
}

}  // namespace
}  // namespace qel::test
