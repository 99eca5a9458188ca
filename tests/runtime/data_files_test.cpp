// Data texts, the application file writer, imports and exports with their
// link lines, findstr and the console read: the point example written to a
// data file and read back, whole files, and the exchanged clipboard text.
#include "runtime/data_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/compiler/source_reading.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/app_file_writer.h"
#include "runtime/app_records.h"
#include "runtime/console_input.h"
#include "runtime/gui_declarations.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/import_export.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/value_store.h"
#include "runtime/zv_loading.h"
#include "tests/runtime/runtime_test_host.h"
#include "tests/support/example_files.h"
#include "text/descriptors.h"

namespace qel {
namespace {

using test::ReadExample;

// Serves the point example by name, as the host's library search would for
// a data file naming its application.
struct SourceServer {
  // The one name the server answers to. A request for any other name ends in kFileNotFound.
  std::string name;
  std::string text;
};
// Works in two ways: a null buffer asks for the length alone, and a buffer with enough capacity
// also receives the bytes, with no terminating zero added. The last argument is the hook's
// selector, which SetUp fills with the address of server_, so the integer is cast back to a
// SourceServer here.
int ServeSource(EngineContext*, const char* name, const char*, const char*, char* buffer,
                int32_t capacity, int32_t* length, int32_t*, uint8_t* sandboxed,
                uintptr_t self) {
  auto* server = reinterpret_cast<SourceServer*>(self);
  if (server->name != name) return kFileNotFound;
  *length = static_cast<int32_t>(server->text.size());
  if (sandboxed != nullptr) *sandboxed = 0;
  if (buffer == nullptr) return 0;
  // The length is stored before this test, so a caller whose buffer is too small still learns the
  // size it needs.
  if (*length > capacity) return kDataOverflow;
  std::memcpy(buffer, server->text.data(), server->text.size());
  return 0;
}

class DataFilesTest : public ::testing::Test {
 protected:
  // The library hook must be registered before any data file is loaded, because the "%ZV point.zv"
  // line of such a file names its application and the source is then asked for through
  // ServeSource.
  void SetUp() override {
    host_.lineEndMode = 1;  // LF, as on this host
    ASSERT_EQ(host_.Create(), 0);
    server_.name = "point.zv";
    server_.text = ReadExample("point.zv");
    LibraryFunctionRecord hook{};
    hook.function = HookFunction(&ServeSource);
    // The runtime holds this address as a plain integer, so server_ must stay where it is while
    // the hook can be called. It is a member for that reason, not a local.
    hook.selector = reinterpret_cast<uintptr_t>(&server_);
    std::strcpy(hook.name, kReadLibraryHookName);
    // Only a pointer goes to AddRuntimeLibrary, without a count; the zeroed second record marks
    // the end of the table.
    table_ = {hook, LibraryFunctionRecord{}};
    ASSERT_EQ(AddRuntimeLibrary(rt(), table_.data()), 0);
  }
  RuntimeHeader* rt() { return host_.rt(); }
  RuntimeHeader** handle() { return &host_.runtime; }
  EngineContext* ctx() { return RuntimeEngine(rt()); }

  // Loads a text (into instance 0, or a new instance) and runs its init.
  int32_t Load(const std::string& text, const char* name = "point.zv", bool fresh = false) {
    // The loader is handed a pointer into the string, so the text is kept in a member that
    // outlives this call. The four slots are used in turn: both lines name the same slot, since
    // next_ grows only after the second has read it, and a fifth Load in one test would overwrite
    // the text of the first.
    texts_[next_ % 4] = text;
    const std::string& kept = texts_[next_++ % 4];
    int32_t instance = -1;
    bool made = false;
    EXPECT_EQ(LoadApplicationText(handle(), {.name = name, .sourceName = name,
                                  .text = kept.data(),
                                  .length = static_cast<int32_t>(kept.size())}, &instance,
                                  fresh ? &made : nullptr, nullptr),
              0)
        << host_.err;
    // Init handlers run as a step of their own after loading. Data carried by the text has taken
    // effect by the time this returns, so tests can read the final values at once.
    EXPECT_EQ(RunInitHandlers(handle(), instance), 0) << host_.err;
    return instance;
  }
  // An unknown name fails the test but does not stop it, and the id handed back is then 0.
  int32_t Id(const char* name) {
    int32_t id = 0;
    EXPECT_EQ(FindNameTableId(RuntimeNames(rt()), name, -1, &id), 0) << name;
    return id;
  }
  // Stores directly into the variable, without running a handler. StoreTopValue leaves the value
  // on the stack, so it is dropped afterwards to keep the stack level. A failing ASSERT returns
  // from this helper only; the calling test goes on.
  void Set(int32_t instance, const char* name, double value) {
    ASSERT_EQ(PushRealScalar(ctx(), value), 0);
    ASSERT_EQ(StoreTopValue(rt(), instance, 0, Id(name)), 0);
    DropValues(ctx(), 0, 1);
  }
  double Get(int32_t instance, const char* name) {
    EXPECT_EQ(PushStoredVariable(rt(), instance, 0, Id(name)), 0);
    double x = -1;
    // The value just pushed is argument 0. If it cannot be read as a real scalar, x keeps its -1
    // and the caller's comparison is likely to fail as well.
    EXPECT_EQ(GetRealScalarArg(ctx(), 0, &x), 0);
    DropValues(ctx(), 0, 1);
    return x;
  }
  // What the writer puts on descriptor 6.
  std::string Written(int32_t instance, bool whole, int* rc = nullptr) {
    // Room for 65536 bytes, which is ample for the small applications written here; a test with
    // larger data would need more.
    std::string buffer(1 << 16, '\0');
    int32_t used = 0;
    SetMemoryOutputBuffer(ctx(), reinterpret_cast<uint8_t*>(buffer.data()),
                          static_cast<int32_t>(buffer.size()), &used);
    int r = WriteApplicationFile(handle(), instance, kMemoryOutputFd, whole);
    // The engine context keeps the pointers to the local buffer and to used, so they are taken
    // back before this function returns and both go out of scope.
    SetMemoryOutputBuffer(ctx(), nullptr, 0, nullptr);
    // Passing rc hands the result to the caller and drops the check for success, which is how the
    // tests of failing writes use it.
    if (rc != nullptr) *rc = r;
    else EXPECT_EQ(r, 0) << host_.err;
    return buffer.substr(0, static_cast<size_t>(used));
  }

  testing::TestRuntimeHost host_{4 << 20, 64 << 20};
  SourceServer server_;
  std::vector<LibraryFunctionRecord> table_;
  std::string texts_[4];
  int next_ = 0;
};

TEST_F(DataFilesTest, PointDataFileRoundTrip) {
  Load(server_.text);
  Set(0, "x", 0.8);
  const std::string data = Written(0, false);
  // rfind with position 0 can match only at the start of the text, so this is a "starts with"
  // test; the same form is used further down.
  EXPECT_EQ(data.rfind("%ZV point.zv\n\n", 0), 0u) << data;
  EXPECT_NE(data.find("// charset="), 0u);
  EXPECT_NE(data.find("\nx = 0.8;\n"), std::string::npos) << data;
  EXPECT_NE(data.find("\ny = 0.5;\n"), std::string::npos) << data;
  // Follows from lineEndMode 1 in SetUp: lines end in LF alone.
  EXPECT_EQ(data.find('\r'), std::string::npos);
  EXPECT_NE(data.find("_title = "), std::string::npos) << data;
  EXPECT_EQ(data.find("PT"), std::string::npos) << "defines are no variables";

  // Loading the data file restores the value over the init handlers'.
  Load(data, "saved.zvd");
  // The application's source does not hold 0.8; the value was only set in memory before writing.
  // Finding it here shows that the assignments of the data file were applied after init.
  EXPECT_EQ(Get(0, "x"), 0.8);
  EXPECT_EQ(Get(0, "y"), 0.5);
  EXPECT_NE(FindInstance(rt(), 0)->dataFromFile, 0);
}

// A data file that an editor saved with a byte-order mark loaded as an
// empty application without an error: the mark hid its "%ZV " line.
TEST_F(DataFilesTest, DataFileWithAByteOrderMarkIsStillADataFile) {
  Load(server_.text);
  Set(0, "x", 0.25);
  const std::string data = "\xEF\xBB\xBF" + Written(0, false);
  // Moves x away from the value that was written, so that reading 0.25 below can only come from
  // the loaded file and not from what was left in the instance.
  Set(0, "x", 0.5);
  Load(data, "saved.zvd");
  EXPECT_EQ(Get(0, "x"), 0.25);
  EXPECT_NE(FindInstance(rt(), 0)->dataFromFile, 0);
}

TEST_F(DataFilesTest, DataTextSetsOnlyWhatItAssigns) {
  const int32_t a = Load("variable a = 1\nvariable b = 2\nvariable _nondumpable c = 3\n");
  // The number after the text is its length in bytes, here 13, and must be changed along with the
  // text. The last argument chooses whether the text runs sandboxed.
  ASSERT_EQ(ApplyDataText(handle(), a, "a = 7; c = 9;", 13, false), 0) << host_.err;
  EXPECT_EQ(Get(a, "a"), 7);
  EXPECT_EQ(Get(a, "b"), 2);
  EXPECT_EQ(Get(a, "c"), 3) << "a non-dumpable variable is no output";
  const std::string data = Written(a, false);
  EXPECT_EQ(data.find("c = "), std::string::npos) << data;
  // The function is dropped after its run; a second text builds it again.
  ASSERT_EQ(ApplyDataText(handle(), a, "b = 5;", 6, false), 0) << host_.err;
  EXPECT_EQ(Get(a, "a"), 7);
  EXPECT_EQ(Get(a, "b"), 5);
  // A text that does not compile gives the compiler's error.
  EXPECT_NE(ApplyDataText(handle(), a, "a = (;", 6, false), 0);
  // A text that fails to compile assigns nothing, so a keeps the 7 of the first text.
  EXPECT_EQ(Get(a, "a"), 7);
}

TEST_F(DataFilesTest, DataBlockOfTheFileRunsAfterInit) {
  // Init gives b the value 2 and the block then replaces it with 11, while a, which the block does
  // not name, keeps its initial 1.
  const int32_t a = Load("variable a = 1\nvariable b = 2\ndata {@\nb = 11;\n@}\n");
  EXPECT_EQ(Get(a, "a"), 1);
  EXPECT_EQ(Get(a, "b"), 11);
}

TEST_F(DataFilesTest, InputHandlerTakesTheDataResults) {
  const int32_t a = Load("variable a = 0\nvariable b = 0\nvariable u = 0\nvariable v = 0\n"
                         "functions {@\nfunction (a, b) = takeIn(u, v)\n  a = 10 * u;\n"
                         "  b = v;\n@}\ninput (a, b) = takeIn(u, v)\n");
  ASSERT_EQ(ApplyDataText(handle(), a, "u = 4;", 6, false), 0) << host_.err;
  // The data text sets u to 4, and the input handler then computes a = 10 * 4 = 40. The result
  // would still be 0 if the handler did not run after the text.
  EXPECT_EQ(Get(a, "a"), 40);
  // v stayed "_undef": the handler read the value it had.
  EXPECT_EQ(Get(a, "b"), 0);
  // The handler's use of u does not replace the assignment: u itself is stored too.
  EXPECT_EQ(Get(a, "u"), 4);
}

TEST_F(DataFilesTest, DataFileTextRunsSandboxed) {
  const int32_t a = Load("variable a = 1\n");
  // Sandboxed code may not reach the engine's own "@QEL" built-ins.
  EXPECT_NE(ApplyDataText(handle(), a, "a = sandbox('1');", 17, true), 0);
  EXPECT_EQ(Get(a, "a"), 1);
  // The same sandbox flag with a plain assignment succeeds, which shows that the refusal above
  // came from the call and not from the flag.
  EXPECT_EQ(ApplyDataText(handle(), a, "a = 2;", 6, true), 0) << host_.err;
  EXPECT_EQ(Get(a, "a"), 2);
}

TEST_F(DataFilesTest, WholeFileReplacesTheDataSection) {
  const std::string source =
      "title \"T\"\nhelp {@\nSome help.\n@}\nvariable a = 1\n"
      "data {@\na = 3;\n@}\nvariable b = 2\n";
  const int32_t a = Load(source, "t.zv");
  EXPECT_EQ(Get(a, "a"), 3) << "the data block ran at init";
  // Both values now differ from the declarations (1 and 2) and from the old data block (3), so
  // each number found in the written file tells where it came from.
  Set(a, "a", 6);
  Set(a, "b", 5);
  const std::string whole = Written(a, true);
  EXPECT_EQ(whole.find("a = 3;"), std::string::npos) << whole;
  EXPECT_NE(whole.find("Some help.\n\nSaved as ZV file (default values are new).\n@}"),
            std::string::npos)
      << whole;
  // The statement before the old data keeps its last byte: the line end is
  // what is cut.
  EXPECT_NE(whole.find("variable a = 1\nvariable b = 2\n"), std::string::npos) << whole;
  // The new section goes after the remaining source and holds the same kind of text as a separate
  // data file, starting with its own "%ZV t.zv" line.
  EXPECT_NE(whole.find("\ndata\n{@\n%ZV t.zv\n\na = 6;\nb = 5;\n"), std::string::npos) << whole;
  EXPECT_EQ(whole.substr(whole.size() - 4), "\n@}\n");
  // The written file loads again with its values.
  const int32_t again = Load(whole, "t.zv");
  // The declaration still says b = 2, so the 5 can only come from the new data section.
  EXPECT_EQ(Get(again, "b"), 5);
}

TEST_F(DataFilesTest, CutsEachKindOfLineEnd) {
  struct Case {
    const char* source;
    const char* kept;
  };
  // Each source has a line end before the block and one after it, and only one of the two may
  // remain, or an empty line would be left behind. The cases cover CR LF, CR alone and LF; in the
  // last one the two spaces that indent the keyword go as well.
  const Case cases[] = {
      {"variable a = 1\r\ndata {@\na = 3;\n@}\r\nvariable b = 2\r\n",
       "variable a = 1\r\nvariable b = 2\r\n"},
      {"variable a = 1\rdata {@\na = 3;\n@}\rvariable b = 2\r",
       "variable a = 1\rvariable b = 2\r"},
      {"variable a = 1\n  data {@\na = 3;\n@}\nvariable b = 2\n",
       "variable a = 1\nvariable b = 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const int32_t a = Load(c.source, "t.zv");
    const std::string whole = Written(a, true);
    // Only the start is compared, because the new data section follows it.
    EXPECT_EQ(whole.rfind(c.kept, 0), 0u) << whole;
  }
}

TEST_F(DataFilesTest, DataKeywordOnTheFirstLineStays) {
  // Here no line end stands before the keyword. The old block is kept as it was, and the written
  // file begins with the complete source.
  const int32_t a = Load("data {@\na = 3;\n@}\nvariable a = 1\n", "t.zv");
  const std::string whole = Written(a, true);
  EXPECT_EQ(whole.rfind("data {@\na = 3;\n@}\nvariable a = 1\n", 0), 0u) << whole;
}

TEST_F(DataFilesTest, WriterErrors) {
  int rc = 0;
  // No instance 7 was ever made.
  Written(7, false, &rc);
  EXPECT_EQ(rc, kErrNonexistentInstance);
  std::string text = "variable a = 1\n";
  // Load cannot be used here because it has no way to pass keepText = false. The text is still put
  // into a member so that it outlives the call.
  texts_[0] = text;
  int32_t instance = -1;
  ASSERT_EQ(LoadApplicationText(handle(), {.name = "t.zv", .sourceName = "t.zv",
                                .text = texts_[0].data(),
                                .length = static_cast<int32_t>(text.size()), .keepText = false},
                                &instance, nullptr, nullptr),
            0);
  EXPECT_EQ(Written(instance, true, &rc), "");
  // Writing the whole file starts from the source text, which this instance did not keep.
  EXPECT_EQ(rc, kErrZVSrcNotAvailable);
  // While a handler runs the writer refuses.
  rt()->handlerRunning = 1;
  // Asks for the data part only: a whole file would already fail for this instance because of its
  // missing text, and would not show the refusal.
  EXPECT_EQ(Written(instance, false, &rc), "");
  EXPECT_EQ(rc, 402);
  rt()->handlerRunning = 0;
}

TEST_F(DataFilesTest, OutputHandlerWritesTheDataPart) {
  const int32_t a = Load("variable a = 4\nfunctions {@\nfunction out(fd, a)\n"
                         "  fprintf(fd, 'a is %d\\n', a);\n@}\noutput out(_fd, a)\n",
                         "t.zv");
  // An output handler takes the place of the usual assignments: the exact comparison shows that no
  // "%ZV" line and no "a = 4;" is written beside its text. The handler's _fd leads to the memory
  // buffer set up in Written.
  EXPECT_EQ(Written(a, false), "a is 4\n");
}

TEST_F(DataFilesTest, ExportTextAndImportLinks) {
  const std::string app =
      "variable a = 0.1\nvariable m = [pi 2; 3 -0.25]\n"
      "export \"Numbers\" _xdata = m\n"
      "export \"Typed\" (_xdata, _xdatatype) = deal(a, 'num')\n"
      "import \"In\" a = _xdata\n";
  Load(app, "e.zv", true);
  Load(app, "e.zv", true);
  const int32_t third = Load(app, "e.zv", true);
  // The number matters below, where the link line carries it as "03" and the import reads it back
  // as 3.
  ASSERT_EQ(third, 3);
  char* text = nullptr;
  int32_t length = 0;
  int32_t numbers = -1, typed = -1, in = -1;
  ASSERT_EQ(FindGuiDeclaration(rt(), third, 'e', "Numbers", 7, &numbers), 0);
  ASSERT_EQ(FindGuiDeclaration(rt(), third, 'e', "Typed", 5, &typed), 0);
  ASSERT_EQ(FindGuiDeclaration(rt(), third, 'i', "In", 2, &in), 0);
  ASSERT_EQ(RunExportHandler(handle(), third, numbers, -1, &text, &length), 0) << host_.err;
  // A matrix becomes one line per row with tabs between the columns. Numbers have 15 significant
  // digits, so pi ends in ...979.
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "3.14159265358979\t2\n3\t-0.25\n");
  ASSERT_EQ(RunExportHandler(handle(), third, typed, 7, &text, &length), 0) << host_.err;
  const std::string exported(text, static_cast<size_t>(length));
  // Setting _xdatatype adds the type line, and the link line holds the instance (3) and the link
  // id passed in (7), each in two digits.
  EXPECT_EQ(exported.rfind("%ZV xdata \"num\"\n%ZV link 03 07\n", 0), 0u) << exported;
  // A link id of 100 or more cannot be written in two digits.
  ASSERT_EQ(RunExportHandler(handle(), third, typed, 100, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)).find("%ZV link"), std::string::npos);

  // Importing the exported text sets the link words.
  EXPECT_EQ(RunImportHandler(handle(), third, in, exported.c_str(), -1), kResultRepaint)
      << host_.err;
  EXPECT_EQ(Get(third, "a"), 0.1);
  int32_t h = 0;
  ASSERT_EQ(FindInstanceHeaderRecord(rt(), third, &h), 0);
  // The index found for a declaration counts from the instance's header record, so the header's
  // own position h is added to reach the import's words.
  const uint32_t* w = AppRecords(rt()) + h + in;
  EXPECT_EQ(static_cast<int32_t>(w[kImportFirstLinkAt]), 3);
  EXPECT_EQ(static_cast<int32_t>(w[kImportSecondLinkAt]), 7);
  // The import also tags the current undo level with its reason.
  EXPECT_EQ(GetCurrentLevelTag(RuntimeStore(rt()), third), kUndoReasonImport);
}

// Edit/Copy As of 200,000 numbers failed with "Exhausted resources in
// export handler" while the memory could grow, and Paste As of the text
// with a data stack overflow, where the same steps in an init handler grew.
// Exported texts, and the handlers that make and read them, grow the
// memory and are made once.
TEST_F(DataFilesTest, ExchangedDataAtSizeGrowsTheMemory) {
  // Raises the limit for this test, which needs far more memory than the other tests of the
  // fixture.
  host_.maxBlockSize = 512 << 20;
  const std::string app =
      "variable x = 0\nvariable y = 0\n"
      "functions {@\n"
      "function x = start\n"
      "  x = (1:200000) * 1.2345678901;\n"
      "function t = asText(x)\n"
      "  fprintf(1, 'made\\n');\n  t = sprintf('%.15g\\n', x);\n"
      "function y = parse(t)\n"
      "  ends = find(t == char(10));\n  y = numel(ends);\n"
      "@}\n"
      "init x = start\n"
      "export \"Text\" _xdata = asText(x)\n"
      "export \"Typed\" (_xdata, _xdatatype) = deal(x, 'num')\n"
      "export \"Rows\" _xdata = x\n"
      "import \"Count\" y = parse(_xdata)\n";
  const int32_t a = Load(app, "x.zv", true);
  int32_t text = -1, typed = -1, rows = -1, count = -1;
  ASSERT_EQ(FindGuiDeclaration(rt(), a, 'e', "Text", 4, &text), 0);
  ASSERT_EQ(FindGuiDeclaration(rt(), a, 'e', "Typed", 5, &typed), 0);
  ASSERT_EQ(FindGuiDeclaration(rt(), a, 'e', "Rows", 4, &rows), 0);
  ASSERT_EQ(FindGuiDeclaration(rt(), a, 'i', "Count", 5, &count), 0);
  char* out = nullptr;
  int32_t length = 0;
  // Clears earlier output, so that the comparison with "made\n" below counts the runs of asText
  // during this export alone.
  host_.out.clear();
  ASSERT_EQ(RunExportHandler(handle(), a, text, -1, &out, &length), 0) << host_.err;
  // Copied because the next export sets out and length anew, while this text is needed again for
  // the import at the end.
  const std::string lines(out, static_cast<size_t>(length));
  // An average of more than 15 bytes for each of the 200000 lines, which makes sure that the
  // numbers were written with their digits.
  EXPECT_GT(lines.size(), 3000000u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 200000);
  // One "made" means that the handler ran once; growing the memory by running it again would print
  // the line twice.
  EXPECT_EQ(host_.out, "made\n");
  ASSERT_EQ(RunExportHandler(handle(), a, rows, -1, &out, &length), 0) << host_.err;
  // x is a single row, so its 200000 values have 199999 tabs between them.
  EXPECT_EQ(std::count(out, out + length, '\t'), 199999);
  ASSERT_EQ(RunExportHandler(handle(), a, typed, -1, &out, &length), 0) << host_.err;
  const std::string source(out, static_cast<size_t>(length));
  EXPECT_EQ(source.rfind("%ZV xdata \"num\"\n", 0), 0u);
  EXPECT_GT(source.size(), 3000000u);
  EXPECT_EQ(RunImportHandler(handle(), a, count, lines.c_str(), -1), kResultRepaint) << host_.err;
  // parse counts the line feeds it receives, so this shows that the whole text arrived and was not
  // cut off.
  EXPECT_EQ(Get(a, "y"), 200000);
  EXPECT_EQ(host_.err.find("handler"), std::string::npos) << host_.err;
}

TEST_F(DataFilesTest, ImportLinkLines) {
  struct Case {
    const char* text;
    bool stored;
    int32_t first, second;
  };
  // The link is looked for on the second line. A text without a second line, or one that breaks
  // off inside "%ZV link", gives true with -1 for both numbers. Other words there, a sign, a
  // letter among the digits or a second number of one digit give false, and the two numbers are
  // then not compared.
  const Case cases[] = {
      {"1 2 3", true, -1, -1},
      {"%ZV xdata \"t\"\n%ZV link 12 34\n5", true, 12, 34},
      {"%ZV xdata \"t\"\r\n%ZV link 12 34\r\n5", true, 12, 34},
      {"first\nplain words", false, 0, 0},
      {"first\n%ZV link 1x 34\n", false, 0, 0},
      {"first\n%ZV link -1 34\n", false, 0, 0},
      {"first\n%ZV link 12 3", false, 0, 0},
      {"first\n%ZV li", true, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from 0 rather than -1 shows that the function itself stores the -1 values.
    int32_t first = 0, second = 0;
    EXPECT_EQ(ParseImportLinks(c.text, static_cast<int32_t>(std::strlen(c.text)), &first,
                               &second),
              c.stored);
    if (c.stored) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(second, c.second);
    }
  }
}

TEST_F(DataFilesTest, UntitledImportsChooseByType) {
  const int32_t a = Load(
      "variable a = 0\nvariable k = 0\n"
      "import \"Paste\" _enable(strcmp(_xdatatype, 'A')) (a, k) = deal(_xdata, 1)\n"
      "import \"\" _enable(strcmp(_xdatatype, 'B')) (a, k) = deal(_xdata, 2)\n",
      "i.zv");
  int32_t paste = -1;
  ASSERT_EQ(FindGuiDeclaration(rt(), a, 'i', "Paste", 5, &paste), 0);
  // The import asked for is Paste, but its _enable holds only for type A. The untitled import
  // accepts type B and runs in its place, which the 2 in k shows.
  EXPECT_EQ(RunImportHandler(handle(), a, paste, "%ZV xdata \"B\"\n5", -1), kResultRepaint)
      << host_.err;
  EXPECT_EQ(Get(a, "k"), 2);
  EXPECT_EQ(Get(a, "a"), 5);
  EXPECT_EQ(RunImportHandler(handle(), a, paste, "%ZV xdata \"A\"\n6", -1), kResultRepaint);
  EXPECT_EQ(Get(a, "k"), 1);
  // Neither import accepts type C, so no handler runs and a keeps the 6 from the import before.
  EXPECT_EQ(RunImportHandler(handle(), a, paste, "%ZV xdata \"C\"\n7", -1), kErrUndefElement);
  EXPECT_EQ(Get(a, "a"), 6);
}

TEST_F(DataFilesTest, FindstrWarnsAndFinds) {
  const int32_t a = Load("variable r = findstr('abcab', 'ab')\n", "f.zv");
  // The call stands in a variable's initial value, so the warning is already in the error output
  // once Load returns.
  EXPECT_NE(host_.err.find("Warning: call to obsolete function findstr, replaced by strfind\n"),
            std::string::npos);
  EXPECT_EQ(PushStoredVariable(rt(), a, 0, Id("r")), 0);
  int32_t rows = 0, cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  ASSERT_EQ(GetRealMatrix(ctx(), 0, &rows, &cols, &re, &im), 0);
  ASSERT_EQ(rows * cols, 2);
  // Positions count from 1: in 'abcab' the text 'ab' starts at 1 and at 4.
  EXPECT_EQ(re[0], 1);
  EXPECT_EQ(re[1], 4);
  DropValues(ctx(), 0, 1);
}

TEST_F(DataFilesTest, ConsoleReadOnlyFromTheCommandLine) {
  // A copy, so that changing the mode below leaves the runtime's own call context as it was. It is
  // passed on by address and must live until the last read.
  LibraryCallContext call = rt()->libraryCallContext;
  auto context = reinterpret_cast<uintptr_t>(&call);
  uint8_t buffer[16];
  int32_t count = -1;
  call.mode = 0;  // a handler
  EXPECT_EQ(ReadConsoleLine(ctx(), 0, buffer, 16, &count, context), kBadContext);
  call.mode = 1;
  EXPECT_EQ(ReadConsoleLine(ctx(), 5, buffer, 16, &count, context), kBadFileID);
  // With no line supplied yet the read does not block. It answers kReexecute and marks the runtime
  // as waiting, so that the call can be made again once a line is there.
  EXPECT_EQ(ReadConsoleLine(ctx(), 0, buffer, 16, &count, context), kReexecute);
  EXPECT_EQ(GetConsoleReadState(rt()), kConsoleReadWaiting);
  const char line[] = "ab\rcdef\n";
  // The 8 counts every byte of the line, including the CR and the final LF.
  SupplyConsoleLine(rt(), line, 8);
  // A long line goes over several reads; its own end becomes one LF.
  EXPECT_EQ(ReadConsoleLine(ctx(), 0, buffer, 4, &count, context), 0);
  // Four bytes fit: a, b, the CR turned into LF, and c. The rest, "def" and the line's end, waits
  // for the next read.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "ab\nc");
  EXPECT_EQ(ReadConsoleLine(ctx(), 0, buffer, 16, &count, context), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(count)), "def\n");
  // The second read used up the line, so the state returns to having none and not to waiting.
  EXPECT_EQ(GetConsoleReadState(rt()), kConsoleNoLine);
}

}  // namespace
}  // namespace qel
