// The shell's library tables: the positions every runtime gives their
// records (saved images call library functions by them), and the
// built-ins over the host's services and their defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "host/shell_libraries.h"
#include "runtime/command_line_context.h"
#include "plot/runtime_library.h"
#include "runtime/runtime_memory.h"
#include "tests/support/library_walk.h"

namespace qel {
namespace {

// A runtime created as the shell creates it, with fake services: console
// output, an environment, and files held in memory.
class ShellRuntime : public ::testing::Test {
 protected:
  // Gives CreateRuntime a malloc block of kBlock bytes. ASSERT_EQ leaves SetUp on failure, so the
  // encoding is not set through an rt_ that was not made. The libraries are still absent at this
  // point: a test has to call Install before it runs a line.
  void SetUp() override {
    block_ = std::malloc(kBlock);
    ASSERT_EQ(CreateRuntime(&rt_, block_, kBlock, false, nullptr, 2, PlotCommandServices()), 0);
    SetRuntimeTextEncoding(rt_, 'u');
  }
  void TearDown() override { std::free(block_); }

  // Both branches route the console to this fixture, since Run reads its result from out_. With
  // false, the other services keep the defaults of ShellHostServices, which is how the tests see
  // the built-ins without a host. The callbacks are static, so the fixture travels as a data
  // pointer and each callback casts it back.
  void Install(bool withServices) {
    ShellHostServices s;
    if (withServices) {
      s.data = this;
      s.consoleWrite = &ConsoleWrite;
      s.consoleContext = reinterpret_cast<uintptr_t>(this);
      s.getEnvironment = &Environment;
      s.files.data = this;
      s.files.fileOpen = &Open;
      s.files.fileRead = &Read;
      s.files.fileWrite = &WriteFile;
      s.files.fileClose = &Close;
      s.files.fileSeek = &Seek;
      s.files.buffers = &buffers_;
      // Has to follow the assignment of buffers, because the call is given the buffers only
      // through s.files.
      ResetShellFileBuffers(s.files, -1);
      s.processTime = &Time;
    } else {
      s.consoleWrite = &ConsoleWrite;
      s.consoleContext = reinterpret_cast<uintptr_t>(this);
    }
    ASSERT_EQ(InstallWindowsLibraries(rt_, s, &tables_), 0);
  }
  // Clearing out_ first makes the result the output of this line alone. When the line fails,
  // whatever it had printed is dropped and only the code is returned, as in "error 304". Variables
  // made by one call can be used by the next, as the runtime stays the same.
  std::string Run(const std::string& line) {
    out_.clear();
    const int rc = ExecuteCommandLine(&rt_, line.c_str(), static_cast<int32_t>(line.size()));
    if (rc != 0) return "error " + std::to_string(rc);
    return out_;  // the console ends lines with LF, the platform's line end
  }

  // Descriptors 1 and 2 go to the same string, so their texts stay in the order they were written;
  // another descriptor is refused with kBadFileID.
  static int ConsoleWrite(EngineContext*, int32_t fd, const uint8_t* bytes, int32_t length,
                          uintptr_t self) {
    if (fd != 1 && fd != 2) return kBadFileID;
    reinterpret_cast<ShellRuntime*>(self)->out_.append(reinterpret_cast<const char*>(bytes),
                                                       static_cast<size_t>(length));
    return 0;
  }
  // HOME is the one name known. The length is returned even when the buffer is too small, and then
  // nothing is copied: a capacity of 3 still gives 5. No terminating zero is written.
  static int32_t Environment(const char* name, char* buffer, int32_t capacity, void*) {
    if (std::strcmp(name, "HOME") != 0) return -1;
    const int32_t n = 5;
    if (n <= capacity) std::memcpy(buffer, "/home", 5);
    return n;
  }
  // The position belongs to the file and not to a handle, so two handles opened on one name would
  // move each other's position.
  struct File {
    std::string bytes;
    size_t at = 0;
    bool open = false;
  };
  static int32_t Open(const char* name, int32_t access, void* data) {
    auto* self = static_cast<ShellRuntime*>(data);
    // Indexing the map creates the entry, so a new name opens as an empty file even for access 0;
    // "missing" is the exception below.
    File& f = self->files_[name];
    if (access == 0 && self->files_.count(name) != 0 && f.bytes.empty() && !f.open &&
        std::string(name) == "missing") {
      return -1;
    }
    // Access 2 alone empties the file. Other accesses keep the bytes, which lets a test fill
    // files_ before the program opens the file.
    if (access == 2) f.bytes.clear();
    f.at = 0;
    f.open = true;
    self->handles_.push_back(name);
    return static_cast<int32_t>(self->handles_.size()) - 1;
  }
  // A handle is an index into handles_, which gives the name, which gives the file; h is not
  // checked and must come from Open.
  File& Handle(int32_t h) { return files_[handles_[static_cast<size_t>(h)]]; }
  // Delivers what is left when that is less than the capacity: with 6 bytes and the position at 4,
  // a capacity of 10 gives 2, and the next read gives 0 for the end.
  static int32_t Read(int32_t h, uint8_t* buffer, int32_t capacity, void* data) {
    File& f = static_cast<ShellRuntime*>(data)->Handle(h);
    const size_t n = std::min(static_cast<size_t>(capacity), f.bytes.size() - f.at);
    std::memcpy(buffer, f.bytes.data() + f.at, n);
    f.at += n;
    return static_cast<int32_t>(n);
  }
  // Overwrites in place and grows the file only past its end: "XY" written at position 2 of "abc"
  // replaces one byte and leaves "abXY".
  static bool WriteFile(int32_t h, const uint8_t* bytes, int32_t length, void* data) {
    File& f = static_cast<ShellRuntime*>(data)->Handle(h);
    f.bytes.replace(f.at, std::min(static_cast<size_t>(length), f.bytes.size() - f.at),
                    reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    f.at += static_cast<size_t>(length);
    return true;
  }
  // Keeps the bytes and the entry in handles_, so a test can check the contents after fclose and
  // the handle's number is not given out again.
  static void Close(int32_t h, void* data) {
    static_cast<ShellRuntime*>(data)->Handle(h).open = false;
  }
  static int64_t Seek(int32_t h, int64_t offset, int32_t origin, void* data) {
    File& f = static_cast<ShellRuntime*>(data)->Handle(h);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(f.at)
                                                       : static_cast<int64_t>(f.bytes.size());
    // A target before the start is refused with the position unchanged. From the end of a 6-byte
    // file, an offset of -2 leads to 4.
    if (base + offset < 0) return -1;
    f.at = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(f.at);
  }
  static double Time(void* data) { return static_cast<ShellRuntime*>(data)->now_; }

  static constexpr size_t kBlock = 4 << 20;
  void* block_ = nullptr;
  RuntimeHeader* rt_ = nullptr;
  ShellLibraryTables tables_;
  // The services hold a pointer to these buffers, so they live in the fixture and not in Install,
  // whose own variables end with the call.
  ShellFileBuffers buffers_;
  std::string out_;
  std::map<std::string, File> files_;
  std::vector<std::string> handles_;
  double now_ = 0;
};

// The global record numbers of the window built-ins, the shell's records
// and the master table behind them. Compiled code holds these numbers:
// they never change.
TEST_F(ShellRuntime, RecordPositionsArePinned) {
  Install(false);
  struct Case {
    int32_t index;
    const char* name;
  };
  const Case cases[] = {
      // The window built-ins, registered in front by the window callbacks
      // that installing the tables sets.
      {0, "!Zentrova"}, {1, "figure"}, {2, "drawnow"}, {3, "currentfigure"}, {4, "figuretitle"},
      // Table 2.
      {5, "@QEL"}, {6, "fopen"}, {7, "+read"}, {8, "+write"}, {9, "+fclose"},
      {10, "+iocontrol"}, {11, "+readlib"}, {12, "+convertcharset"},
      // Table 1.
      {13, "!QEL"}, {14, "+write"}, {15, "+iocbuffering"}, {16, "+iocontrol"}, {17, "@QEL"},
      {18, "@Zentrova"}, {19, "quit"}, {20, "hasfeature"}, {21, "@QEL"}, {22, "clock"},
      {23, "tic"}, {24, "toc"}, {25, "@ZVdlg"}, {26, "getfile"}, {27, "putfile"},
      {28, "!lapack"}, {29, "balance"}, {30, "chol"}, {31, "cond"}, {32, "det"}, {33, "eig"},
      {34, "hess"}, {35, "inv"}, {36, "logm"}, {37, "lu"}, {38, "mldivide"}, {39, "mrdivide"},
      {40, "orth"}, {41, "null"}, {42, "pinv"}, {43, "qr"}, {44, "qz"}, {45, "rank"},
      {46, "rcond"}, {47, "schur"}, {48, "sqrtm"}, {49, "svd"}, {50, "@QEL"}, {51, "@lnchurl"},
      {52, "launchurl"}, {53, "@unix"}, {54, "getenv"}, {55, "setenv"}, {56, "unsetenv"},
      // The master table follows.
      {57, RuntimeMasterTable()[0].name},
      {57 + kRuntimeRunStart, "!Zentrova"},
      {57 + kRuntimeRunStart + 11, "plot"},
  };
  EngineContext* ctx = RuntimeEngine(rt_);
  for (const Case& c : cases) {
    // Looked up by position because names repeat: "@QEL" stands at 5, 17, 21 and 50, and a search
    // by name could not tell these apart.
    const LibraryFunctionRecord* r = GetLibraryRecordByIndex(ctx, c.index);
    ASSERT_NE(r, nullptr) << c.index;
    EXPECT_STREQ(r->name, c.name) << c.index;
  }
  // The offsets add up to the numbers above: 5 window records and the 8 of table 2 put table 1 at
  // 13, and its 44 records end at 56, so the master table starts at 57. A record added to either
  // table shifts all that follow.
  constexpr int32_t kWindowRecords = 5;
  for (int32_t i = 0; i < kShellTable2Records; ++i) {
    EXPECT_STREQ(ShellTable2Name(i), GetLibraryRecordByIndex(ctx, kWindowRecords + i)->name);
  }
  for (int32_t i = 0; i < kShellTable1Records; ++i) {
    EXPECT_STREQ(ShellTable1Name(i),
                 GetLibraryRecordByIndex(ctx, kWindowRecords + kShellTable2Records + i)->name);
  }
  // The lapack functions shadow the engine's.
  int32_t index = -1;
  ASSERT_NE(FindLibraryFunctionRecord(ctx, "svd", nullptr, 0, &index), nullptr);
  EXPECT_EQ(index, 49);
  // The same record seen from its own table: global number 49 less the 13 records in front of
  // table 1 is 36.
  EXPECT_EQ(FindLibraryRecord(tables_.first.data(), "svd"), &tables_.first[36]);
  EXPECT_EQ(FindLibraryRecord(tables_.second.data(), "svd"), nullptr);
}

// Every built-in of the shell's tables runs, but the two the shell
// declares unsupported.
TEST_F(ShellRuntime, EveryRegisteredBuiltinIsBound) {
  Install(false);
  const test::UnsupportedName declared[] = {
      {"setenv", "the shell's environment built-ins change nothing: 1000 notSupported"},
      {"unsetenv", "the shell's environment built-ins change nothing: 1000 notSupported"},
  };
  EXPECT_EQ(test::UnboundBuiltins(RuntimeEngine(rt_), declared), "");
}

// A file that cannot be opened is a value, -1, which the program can test, while an unknown mode
// such as 'q' stops the line with error 108.
TEST_F(ShellRuntime, BuiltInsAnswerWithoutAHost) {
  Install(false);
  struct Case {
    const char* line;
    const char* expect;
  };
  const Case cases[] = {
      {"disp('first')", "first\n"},
      {"disp(hasfeature('gui'))", "false\n"},
      {"disp(hasfeature('fileio'))", "true\n"},
      {"disp(isempty(getenv('HOME')))", "true\n"},
      {"disp(fopen('x.txt', 'w'))", "-1\n"},
      {"disp(isempty(getfile('Open')))", "true\n"},
      {"disp(size(clock))", "1 6\n"},
      {"setenv('A', 'b')", "error 1000"},
      {"fopen('x', 'q')", "error 108"},
      {"quit", ""},
  };
  for (const Case& c : cases) {
    std::string got = Run(c.line);
    // Numbers are padded by the display: compare their words.
    std::string words;
    for (size_t i = 0; i < got.size(); ++i) {
      // Drops spaces at the start of the text or of a line and shortens other runs to one, so "
      // 1   6\n" becomes "1 6\n".
      if (got[i] == ' ' && (words.empty() || words.back() == ' ' || words.back() == '\n')) continue;
      words += got[i];
    }
    EXPECT_EQ(words, c.expect) << c.line;
  }
}

TEST_F(ShellRuntime, FilesGoThroughTheHostWithTextLineEnds) {
  Install(true);
  // Lines end with LF, in text and binary mode alike, and on the console.
  EXPECT_EQ(Run("f = fopen('t.txt', 'wt'); fprintf(f, 'a\\nb\\r\\nc'); fclose(f);"), "");
  // The CR LF that the program wrote has become a single LF in text mode.
  EXPECT_EQ(files_["t.txt"].bytes, "a\nb\nc");
  EXPECT_EQ(Run("f = fopen('w.txt', 'w'); fprintf(f, 'a\\nb\\n'); fclose(f);"), "");
  EXPECT_EQ(files_["w.txt"].bytes, "a\nb\n");
  EXPECT_EQ(Run("fprintf('x\\ny\\n'); disp('z')"), "x\ny\nz\n");
  // Put straight into the host's file, so that the CR LF reaches the shell's reading side
  // unchanged.
  files_["r.txt"].bytes = "l1\r\nl2";
  EXPECT_EQ(Run("f = fopen('r.txt', 'rt'); disp(fgetl(f)); disp(fgetl(f)); fclose(f);"),
            "l1\nl2\n");
  EXPECT_EQ(Run("disp(getenv('HOME'))"), "/home\n");
  // 32 files at once; the 33rd is refused until one closes.
  std::string open32 = "for k = 1:32, h(k) = fopen(sprintf('f%d', k), 'w'); end";
  EXPECT_EQ(Run(open32), "");
  EXPECT_EQ(Run("g = fopen('one-more', 'w');"), "error 304");
  // The equality is about the shell's own descriptors: Open returns a higher number at each
  // success, so the reused number cannot come from the host.
  EXPECT_EQ(Run("fclose(h(5)); g = fopen('one-more', 'w'); disp(g == h(5))"), "true\n");
}

}  // namespace
}  // namespace qel
