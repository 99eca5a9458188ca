// Extension libraries: loaded by absolute path from a folder with the name
// filter, both protocols called from QEL, the services' callbacks, and the
// refusal of files and folders that others may write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "host/appended_image.h"
#include "host/extension_loader.h"
#include "host/shell_runtime.h"
#include "host/zv_packer.h"
#include "host/shell_libraries.h"
#include "runtime/command_line_context.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instance_builtins.h"
#include "plot/runtime_library.h"
#include "runtime/runtime_memory.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = size_t{16} << 20;

class ExtensionRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = std::malloc(kBlock);
    ASSERT_EQ(CreateRuntime(&rt_, block_, kBlock, false, nullptr, 2, PlotCommandServices()), 0);
    SetRuntimeTextEncoding(rt_, 'u');
    ShellHostServices s;
    s.consoleWrite = &ConsoleWrite;
    s.consoleContext = reinterpret_cast<uintptr_t>(this);
    ASSERT_EQ(InstallWindowsLibraries(rt_, s, &tables_), 0);
  }
  void TearDown() override { std::free(block_); }

  std::string Run(const std::string& line) {
    out_.clear();
    const int rc = ExecuteCommandLine(&rt_, line.c_str(), static_cast<int32_t>(line.size()));
    if (rc != 0) return "error " + std::to_string(rc);
    std::string text;
    for (char c : out_) {
      if (c != '\r') text += c;
    }
    return text;
  }
  int Load(const char* folder, const char* name, int32_t* loaded,
           std::vector<std::string>* paths = nullptr) {
    return LoadExtensions(
        &extensions_, RuntimeEngine(rt_), folder, false,
        {.name = name,
         .nameLength = name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0,
         .notify = paths != nullptr ? &Notify : nullptr,
         .notifyData = paths},
        loaded);
  }
  static void Notify(const char* path, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(fs::path(path).filename());
  }
  static int ConsoleWrite(EngineContext*, int32_t fd, const uint8_t* bytes, int32_t length,
                          uintptr_t self) {
    if (fd != 1 && fd != 2) return kBadFileID;
    reinterpret_cast<ExtensionRuntime*>(self)->out_.append(reinterpret_cast<const char*>(bytes),
                                                           static_cast<size_t>(length));
    return 0;
  }

  void* block_ = nullptr;
  RuntimeHeader* rt_ = nullptr;
  ShellLibraryTables tables_;
  ExtensionRegistry extensions_;
  std::string out_;
};

TEST(ExtensionNames, FilterFoldsLettersAndWantsADotOrTheEnd) {
  EXPECT_TRUE(ExtensionNameMatches("Foo.so", "foo", 3));
  EXPECT_TRUE(ExtensionNameMatches("FOO", "foo", 3));
  EXPECT_FALSE(ExtensionNameMatches("foobar.so", "foo", 3));
  EXPECT_FALSE(ExtensionNameMatches("fo.so", "foo", 3));
  EXPECT_TRUE(ExtensionNameMatches("anything.so", nullptr, 0));
}

TEST_F(ExtensionRuntime, CurrentProtocolLoadsFooAndSkipsFoobar) {
  int32_t loaded = 0;
  std::vector<std::string> paths;
  ASSERT_EQ(Load(QEL_TEST_EXT_DIR, "foo", &loaded, &paths), 0);
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(paths, std::vector<std::string>{"Foo.so"});
  EXPECT_EQ(Run("fprintf('%g\\n', foo_twice(21))"), "42\n");
  EXPECT_NE(Run("foobar_twice(1)").rfind("error", 0), std::string::npos);
}

TEST_F(ExtensionRuntime, LegacyProtocolThroughTheServices) {
  int32_t loaded = 0;
  ASSERT_EQ(Load(QEL_TEST_EXT_DIR, "legacy", &loaded), 0);
  ASSERT_EQ(loaded, 1);
  // The records: a section named after the file, '<' marking the library's
  // own class, the counts' low bytes.
  EngineContext* ctx = RuntimeEngine(rt_);
  EXPECT_NE(FindLibraryFunctionRecord(ctx, "@legacy", nullptr, 0, nullptr), nullptr);
  const LibraryFunctionRecord* method =
      FindLibraryFunctionRecord(ctx, "ext_method", nullptr, 0, nullptr);
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->classKey, 1);
  EXPECT_EQ(method->narginMax, 300 & 0xFF);
  const LibraryFunctionRecord* three =
      FindLibraryFunctionRecord(ctx, "ext_three", nullptr, 0, nullptr);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->classKey, -1);
  // Three values pushed for one requested: the first stays.
  EXPECT_EQ(Run("x = ext_three(); fprintf('%g\\n', x)"), "1\n");
  // Nothing pushed for one requested.
  EXPECT_EQ(Run("x = ext_none();"), "error 126");
  // A dimension of -1 asks how many rows fit and pushes nothing; a second
  // negative dimension is refused.
  EXPECT_EQ(Run("[ok, n] = ext_fitrows(); disp(ok); disp(n > 1000)"), "true\ntrue\n");
  // A matrix pushed while a string is open.
  EXPECT_EQ(Run("x = ext_stringopen();"), "error 12");
  EXPECT_EQ(Run("fprintf('%g %g %g %g\\n', ext_addone(41), ext_addone(int8(-3)), "
                "real(ext_addone(1+2i)), imag(ext_addone(1+2i)))"),
            "42 -2 2 2\n");
  // A character or logical input is refused with 46, on which the engine
  // converts the argument to a number and calls again.
  EXPECT_EQ(Run("fprintf('%g %g\\n', ext_addone('a'), ext_addone(true))"), "98 2\n");
  EXPECT_EQ(Run("x = ext_addone([1 2]);"), "error 104");
  EXPECT_EQ(Run("[t, v] = ext_shout('abc'); disp(t); disp(class(v)); fprintf('%d ', v)"),
            "ABC\nint16\n-1 2 300 ");
  EXPECT_EQ(Run("x = ext_badinput('q');"), "error 125");
  EXPECT_EQ(Run("ext_say()"), "said\na\nb\n");
  EXPECT_NE(Run("ext_raise()").rfind("error", 0), std::string::npos);
  EXPECT_EQ(Run("r = ext_record(); fprintf('%g %g %s\\n', r.a, r.b{1}, r.b{2})"), "1 2 x\n");
  EXPECT_EQ(Run("fprintf('%g\\n', ext_unbox(ext_box(2.5)))"), "2.5\n");
  EXPECT_EQ(Run("x = ext_unbox(3);"), "error 45");
  // References into arrays, lists, structures and structure arrays.
  EXPECT_EQ(Run("ext_describe(int16([1 2 3]))"), "1 -1\n1x3 0 2 0\n");
  EXPECT_EQ(Run("ext_describe(struct('a', 5, 'bee', {{1}}))"), "3 2\na 1\nbee 2\n");
  EXPECT_EQ(Run("ext_describe({1, 'x', {}})"), "2 3\n1\n1\n2\n");
  EXPECT_EQ(Run("s(1).a = 1; s(2).a = 7; ext_describe(s)"), "4 2\n1x1 2 8 7\n");
  // A saved call of a function value with the arguments after it.
  EXPECT_EQ(Run("fprintf('%g %g\\n', ext_export(@sin, 1, 'a'), ext_export(@cos))"), "2 0\n");
  // The inputs are gone after the call, the stack balanced.
  EXPECT_EQ(Run("a = 1; b = ext_addone(a) + ext_addone(a); fprintf('%g\\n', b)"), "4\n");
}

TEST_F(ExtensionRuntime, AssignFieldsSetsTheAllowedFieldsFromPairs) {
  int32_t loaded = 0;
  ASSERT_EQ(Load(QEL_TEST_EXT_DIR, "legacy", &loaded), 0);
  ASSERT_EQ(loaded, 1);
  // ext_setopts: allowed names {alpha = 1, beta = 2}; outputs the result,
  // the code and the field count of input 1 read after the assignment.
  struct Case {
    const char* source;
    const char* expect;
  };
  const Case cases[] = {
      // Pairs only: S starts as a copy of the allowed names.
      {"[o, c, f] = ext_setopts('beta', 7); fprintf('%g %g %g %g\n', o.alpha, o.beta, c, f)",
       "1 7 0 -1\n"},
      {"o = ext_setopts(); fprintf('%g %g\n', o.alpha, o.beta)", "1 2\n"},
      // The deepest pair first, so the last one wins.
      {"o = ext_setopts('alpha', 5, 'alpha', 6); fprintf('%g\n', o.alpha)", "6\n"},
      // A structure to update: a new field goes last; the input is copied,
      // stays input 1 and keeps its value.
      {"s = struct('gamma', 3, 'alpha', 0); [o, c, f] = ext_setopts(s, 'beta', 5, 'alpha', 4);"
       "n = fieldnames(o); fprintf('%s %s %s %g %g %g %g %g %g\n', n{1}, n{2}, n{3}, o.gamma,"
       " o.alpha, o.beta, c, f, s.alpha)",
       "gamma alpha beta 3 4 5 0 2 0\n"},
      {"t.z = {1, 2}; o = ext_setopts(t); fprintf('%g\n', o.z{2})", "2\n"},
      // Refused: the allowed names stay on top unchanged, with the code.
      {"[o, c] = ext_setopts('gamma', 1); fprintf('%g %g %g %g\n', c, numel(fieldnames(o)),"
       " o.alpha, o.beta)",
       "108 2 1 2\n"},
      {"[o, c] = ext_setopts('beta', 1, 'Alpha', 2); fprintf('%g %g\n', c, o.beta)", "108 2\n"},
      {"[o, c] = ext_setopts(repmat('a', 1, 40), 1); fprintf('%g\\n', c)", "108\n"},
      {"[o, c] = ext_setopts(char(300), 1); fprintf('%g\\n', c)", "108\n"},
      {"[o, c] = ext_setopts(3, 1); fprintf('%g\\n', c)", "45\n"},
      {"[o, c] = ext_setopts(5, 'alpha', 1); fprintf('%g\\n', c)", "45\n"},
      {"s(1).a = 1; s(2).a = 2; [o, c] = ext_setopts(s, 'alpha', 1); fprintf('%g\\n', c)", "45\n"},
      // Counts beyond the call's values, or negative.
      {"[o, c] = ext_assigncount(5); fprintf('%g\\n', c)", "125\n"},
      {"[o, c] = ext_assigncount(-1); fprintf('%g\\n', c)", "12\n"},
      {"[o, c] = ext_assigncount(1); fprintf('%g\\n', c)", "45\n"},
      {"[o, c] = ext_assigncount(0); fprintf('%g %g\n', c, o.beta)", "0 2\n"},
      // T must be the call's own value, never an input.
      {"fprintf('%g\n', ext_assignbare(struct('alpha', 1)))", "12\n"},
      // The extension's scratch allocations are never overwritten: a value
      // too large for the room left gives 3.
      {"[o, c, ok] = ext_tightset('alpha', 8); fprintf('%g %g %g\n', o.alpha, c, ok)",
       "8 0 1\n"},
      {"[o, c, ok] = ext_tightset('alpha', 1:4000); fprintf('%g %g %g\n', o.alpha, c, ok)",
       "1 3 1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.source), c.expect) << c.source;
  // The stack stays balanced across many calls.
  EXPECT_EQ(Run("for k = 1:50, o = ext_setopts(struct('k', k), 'beta', k); end;"
                "fprintf('%g %g\n', o.k, o.beta)"),
            "50 50\n");
}

TEST_F(ExtensionRuntime, SingleFileModeRegistersALegacyLibrary) {
  const std::string path = std::string(QEL_TEST_EXT_DIR) + "/legacy.so";
  int32_t loaded = 0;
  ASSERT_EQ(LoadExtensions(&extensions_, RuntimeEngine(rt_), path.c_str(), true, {}, &loaded),
            0);
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(Run("x = ext_three(); fprintf('%g\\n', x)"), "1\n");
  // In single-file mode the library's own result comes back.
  EXPECT_EQ(LoadExtensions(&extensions_, RuntimeEngine(rt_), "/nonexistent/x.so", true, {},
                           &loaded),
            kInit);
}

TEST_F(ExtensionRuntime, RequiredExtensionsLoadOrAreRefusedWhenMissing) {
  bool found = false;
  EXPECT_EQ(LoadNamedExtension(&extensions_, rt_, "FOO", 3, QEL_TEST_EXT_DIR, &found), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(Run("fprintf('%g\\n', foo_twice(2))"), "4\n");
  EXPECT_EQ(LoadNamedExtension(&extensions_, rt_, "nothere", 7, QEL_TEST_EXT_DIR, &found), 0);
  EXPECT_FALSE(found);
  // The resolver of loads takes the first folder that holds the extension;
  // one found in none is reported on descriptor 2, recorded and refused.
  ExtensionSearch search{&extensions_, {"/nonexistent/ZVRuntimeExt", QEL_TEST_EXT_DIR}, {}};
  EXPECT_EQ(LoadExtensionFromFolders(rt_, "legacy", 6, &search), 0);
  EXPECT_TRUE(search.missing.empty());
  out_.clear();
  EXPECT_EQ(LoadExtensionFromFolders(rt_, "nothere", 7, &search), kInit);
  EXPECT_EQ(search.missing, std::vector<std::string>{"nothere"});
  EXPECT_NE(out_.find("Extension nothere not found in /nonexistent/ZVRuntimeExt or " QEL_TEST_EXT_DIR),
            std::string::npos)
      << out_;
  // A name that is not bare never reaches the file system.
  EXPECT_EQ(LoadNamedExtension(&extensions_, rt_, "../Foo", 6, QEL_TEST_EXT_DIR, &found),
            kIllegal);
  EXPECT_EQ(LoadExtensionFromFolders(rt_, "../Foo", 6, &search), kIllegal);
}

// Each host keeps what it loaded in its own registry: a second runtime's
// loads and its shutdown leave the first runtime's extensions alone.
TEST_F(ExtensionRuntime, EachHostKeepsItsOwnExtensions) {
  int32_t loaded = 0;
  ASSERT_EQ(Load(QEL_TEST_EXT_DIR, "legacy", &loaded), 0);
  ReservedRuntimeHost other(kDefaultMemMin, kDefaultMemMax);
  ShellLibraryTables otherTables;
  ShellHostServices s;
  s.consoleWrite = &ConsoleWrite;
  s.consoleContext = reinterpret_cast<uintptr_t>(this);
  ASSERT_EQ(CreateShellRuntime(&other, s, &otherTables), 0);
  EngineContext* otherEngine = RuntimeEngine(other.runtime);
  ASSERT_EQ(LoadExtensions(&other.extensions, otherEngine, QEL_TEST_EXT_DIR, false,
                           {.name = "legacy", .nameLength = 6}, &loaded),
            0);
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(extensions_.legacyCount, 1);
  EXPECT_EQ(other.extensions.legacyCount, 1);
  EXPECT_NE(FindLibraryFunctionRecord(otherEngine, "ext_three", nullptr, 0, nullptr), nullptr);
  ShutdownExtensions(&other.extensions, otherEngine);
  EXPECT_EQ(other.extensions.legacyCount, 0);
  EXPECT_EQ(FindLibraryFunctionRecord(otherEngine, "ext_three", nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(extensions_.legacyCount, 1);
  EXPECT_EQ(Run("x = ext_three(); fprintf('%g\\n', x)"), "1\n");
}

TEST_F(ExtensionRuntime, FilesAndFoldersOthersMayWriteAreRefused) {
  const fs::path dir = fs::temp_directory_path() / ("qel_ext_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  fs::copy_file(fs::path(QEL_TEST_EXT_DIR) / "legacy.so", dir / "legacy.so",
                fs::copy_options::overwrite_existing);
  const std::string file = (dir / "legacy.so").string();
  chmod(file.c_str(), 0666);
  bool loaded = true;
  EXPECT_EQ(LoadExtensionLibrary(&extensions_, RuntimeEngine(rt_), file.c_str(), {}, &loaded),
            kInit);
  EXPECT_FALSE(loaded);
  // A relative path is never loaded.
  EXPECT_EQ(LoadExtensionLibrary(&extensions_, RuntimeEngine(rt_), "legacy.so", {}, &loaded),
            kInit);
  chmod(file.c_str(), 0644);
  chmod(dir.c_str(), 0777);
  int32_t count = 5;
  EXPECT_EQ(Load(dir.c_str(), "legacy", &count), 0);
  EXPECT_EQ(count, 0);
  chmod(dir.c_str(), 0755);
  // A file that is no library.
  const std::string junk = (dir / "junk.so").string();
  FILE* f = std::fopen(junk.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not a library", f);
  std::fclose(f);
  EXPECT_EQ(LoadExtensionLibrary(&extensions_, RuntimeEngine(rt_), junk.c_str(), {}, &loaded),
            kInit);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_EQ(Load(dir.c_str(), nullptr, &count), 0);
  EXPECT_EQ(count, 1);  // legacy.so; junk.so refused
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
  EXPECT_STREQ(cwd, after);  // the current folder never moves
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

int QuietConsole(EngineContext*, int32_t, const uint8_t*, int32_t, uintptr_t) { return 0; }

// Applications naming extensions, packed with the extension folders given.
class PackedExtensions : public ::testing::Test {
 protected:
  int Pack(const char* text, std::vector<std::string> folders, std::string* missing = nullptr) {
    request_.applicationName = "ext.zv";
    request_.applicationText = text;
    request_.shell = shell_;
    request_.services.consoleWrite = &QuietConsole;
    request_.extensionFolders = std::move(folders);
    return PackApplication(request_, &program_, &stage_, missing);
  }
  // A runtime made as the shell makes it.
  void Create(ReservedRuntimeHost* host, ShellLibraryTables* tables) {
    ASSERT_EQ(CreateShellRuntime(host, request_.services, tables), 0);
  }

  std::vector<uint8_t> shell_ = std::vector<uint8_t>(64, 0x7F);
  PackRequest request_;
  std::vector<uint8_t> program_;
  const char* stage_ = "";
};

// The packer loads the extensions an application names, as the shell does,
// and the packed image loads them again when restored.
TEST_F(PackedExtensions, ThePackerAndTheRestoreLoadTheNamedExtensions) {
  ASSERT_EQ(Pack("title \"ext\"\nextension \"legacy\"\n", {QEL_TEST_EXT_DIR}), 0) << stage_;
  ReservedRuntimeHost host(kDefaultMemMin, kDefaultMemMax);
  ShellLibraryTables tables;
  Create(&host, &tables);
  RuntimeImageRestored out;
  // Without a resolver an image that names extensions is refused.
  EXPECT_EQ(RestoreAppendedImage(&host.runtime, program_, nullptr, nullptr, &out), kIllegal);
  ReservedRuntimeHost again(kDefaultMemMin, kDefaultMemMax);
  ShellLibraryTables againTables;
  Create(&again, &againTables);
  ExtensionSearch search{&again.extensions, {QEL_TEST_EXT_DIR}, {}};
  ASSERT_EQ(RestoreAppendedImage(&again.runtime, program_, &LoadExtensionFromFolders, &search, &out),
            0);
  EXPECT_NE(FindLibraryFunctionRecord(RuntimeEngine(again.runtime), "ext_three", nullptr, 0,
                                      nullptr),
            nullptr);
}

// A packed application's calls reach its extension: the packer loads it
// from the folders it is given and the restored image loads it again, so
// the library numbering the code was compiled against holds. An extension
// found in no folder fails the packing.
TEST_F(PackedExtensions, CallsReachTheExtensionAndAMissingOneFailsThePacking) {
  constexpr char kText[] =
      "extension \"Foo\"\nvariable r = 0\ninit r = foo_twice(21) + abs(-1)\n"
      "figure \"F\"\ndraw plot(1, r, 'o')\n";
  ASSERT_EQ(Pack(kText, {"/nonexistent/ZVRuntimeExt", QEL_TEST_EXT_DIR}), 0) << stage_;
  ReservedRuntimeHost host(kDefaultMemMin, kDefaultMemMax);
  ShellLibraryTables tables;
  Create(&host, &tables);
  ExtensionSearch search{&host.extensions, {QEL_TEST_EXT_DIR}, {}};
  ASSERT_EQ(RestoreAppendedImage(&host.runtime, program_, &LoadExtensionFromFolders, &search,
                                 nullptr),
            0);
  ASSERT_EQ(RedrawInstance(&host.runtime, 0), 0);
  EngineContext* ctx = RuntimeEngine(host.runtime);
  ASSERT_EQ(PushInstanceVariable(host.runtime, 0, FindInstanceVariableIndex(host.runtime, 0, "r", 1)),
            0);
  double r = 0;
  ASSERT_EQ(GetRealScalarArg(ctx, 0, &r), 0);
  EXPECT_EQ(r, 43);

  std::string missing;
  EXPECT_EQ(Pack(kText, {"/nonexistent/ZVRuntimeExt"}, &missing), kInit);
  EXPECT_STREQ(stage_, "load");
  EXPECT_EQ(missing, "Foo");
}

}  // namespace
}  // namespace qel
