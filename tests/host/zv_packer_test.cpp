// The packer and the appended image: a packed application restores in a
// runtime created as the shell creates it and draws as the loaded file
// does; the item encoding refuses every length and offset the file cannot
// back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/value/arg_check.h"
#include "engine/value/engine_image.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "host/appended_image.h"
#include "host/shell_runtime.h"
#include "host/zv_packer.h"
#include "render/display_list.h"
#include "render/figure_data_pool.h"
#include "render/plot_style.h"
#include "runtime/app_records.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instance_builtins.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_image.h"
#include "runtime/zv_loading.h"
#include "tests/support/example_files.h"

namespace qel {
namespace {

using test::ReadExample;

int Quiet(EngineContext*, int32_t fd, const uint8_t*, int32_t, uintptr_t) {
  return fd == 1 || fd == 2 ? 0 : kBadFileID;
}

std::vector<double> ListOf(RuntimeHeader* rt, int32_t id) {
  double* payload = nullptr;
  int32_t length = 0;
  if (!FindDataPoolBlock(DataPool(rt), id, &payload, &length)) return {};
  return std::vector<double>(payload, payload + length);
}

// A list as text: each element's header and payload, the style block of a
// polyline as the style it decodes to (its unnamed bytes are whatever the
// pool held before).
std::string DescribeList(const std::vector<double>& list) {
  std::string text;
  const auto length = static_cast<int64_t>(list.size());
  for (int64_t p = 0; p < length;) {
    ElementHeader e{};
    if (!ReadElementHeader(list.data(), length, p, &e)) return text + "damaged";
    text += std::to_string(e.code) + " " + std::to_string(e.id) + " " + std::to_string(e.n) + ":";
    int64_t from = p + kElementHeaderDoubles;
    if (e.code == static_cast<int32_t>(ElementCode::Polyline)) {
      PlotStyle style;
      ReadElementStyle(list.data(), p, false, nullptr, &style);
      text += " style " + std::to_string(style.lineWidth) + " " + std::to_string(style.lineStyle) +
              " " + std::to_string(style.marker) + " " + std::to_string(style.color);
      from += kLongStyleDoubles;
    }
    for (int64_t k = from; k < e.next; ++k) text += " " + std::to_string(list[static_cast<size_t>(k)]);
    text += "\n";
    p = e.next;
  }
  return text;
}

class Packer : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_.assign(100, 0x7F);
    request_.applicationName = "point.zv";
    request_.applicationText = ReadExample("point.zv");
    ASSERT_FALSE(request_.applicationText.empty());
    request_.shell = shell_;
    request_.infoLine = "Packed from point.zv by zvpack";
    request_.services.consoleWrite = &Quiet;
    const char* stage = "";
    ASSERT_EQ(PackApplication(request_, &program_, &stage), 0) << stage;
  }

  std::vector<uint8_t> shell_;
  PackRequest request_;
  std::vector<uint8_t> program_;
};

TEST_F(Packer, APackedApplicationRestoresAndDrawsAsTheLoadedFile) {
  // The shell's bytes come first; the last four give the image's offset.
  ASSERT_GT(program_.size(), shell_.size() + 4);
  EXPECT_TRUE(std::equal(shell_.begin(), shell_.end(), program_.begin()));
  uint32_t offset = 0;
  std::memcpy(&offset, program_.data() + program_.size() - 4, 4);
  EXPECT_EQ(offset, shell_.size());

  // Restored in a small block that must grow.
  ReservedRuntimeHost small(256 << 10, 16 << 20);
  ShellLibraryTables tables;
  ShellHostServices services;
  services.consoleWrite = &Quiet;
  ASSERT_EQ(CreateShellRuntime(&small, services, &tables), 0);
  RuntimeImageRestored out;
  ASSERT_EQ(RestoreAppendedImage(&small.runtime, program_, nullptr, nullptr, &out), 0);
  EXPECT_EQ(out.hostValue, kDefaultMemMax);
  EXPECT_STREQ(out.hostText, "Packed from point.zv by zvpack");
  ASSERT_EQ(RedrawInstance(&small.runtime, 0), 0);
  const char* title = nullptr;
  int32_t length = 0;
  ASSERT_EQ(FindTextDeclaration(small.runtime, 0, Kind(AppRecordKind::kTitle), &title, &length),
            0);
  EXPECT_EQ(std::string(title, static_cast<size_t>(length)), "Point demo");

  // The same file loaded and drawn directly.
  ReservedRuntimeHost direct(kDefaultMemMin, kDefaultMemMax);
  ShellLibraryTables directTables;
  ASSERT_EQ(CreateShellRuntime(&direct, services, &directTables), 0);
  int32_t instance = -1;
  const std::string& text = request_.applicationText;
  ASSERT_EQ(LoadApplicationText(&direct.runtime, {.name = "point.zv", .sourceName = "point.zv",
                                .text = text.data(), .length = static_cast<int32_t>(text.size())},
                                &instance, nullptr, nullptr),
            0);
  ASSERT_EQ(RedrawInstance(&direct.runtime, 0), 0);
  EXPECT_FALSE(ListOf(direct.runtime, 0).empty());
  EXPECT_EQ(DescribeList(ListOf(small.runtime, 0)), DescribeList(ListOf(direct.runtime, 0)));
}

TEST_F(Packer, SaveRestoreSaveGivesTheSameImage) {
  ReservedRuntimeHost target(kDefaultMemMin, kDefaultMemMax);
  ShellLibraryTables tables;
  ShellHostServices services;
  services.consoleWrite = &Quiet;
  ASSERT_EQ(CreateShellRuntime(&target, services, &tables), 0);
  RuntimeImageRestored out;
  ASSERT_EQ(RestoreAppendedImage(&target.runtime, program_, nullptr, nullptr, &out), 0);
  DropValues(RuntimeEngine(target.runtime), 0, 1);  // the host text
  std::vector<uint8_t> again(shell_.begin(), shell_.end());
  AppendedImageWriter writer{&again};
  RuntimeImageSave save;
  save.hostValue = out.hostValue;
  save.hostText = request_.infoLine.data();
  save.hostTextLength = static_cast<int32_t>(request_.infoLine.size());
  save.discardHistory = true;
  save.write = &WriteImageItem;
  save.position = &AppendedImageWriterPosition;
  save.user = &writer;
  ASSERT_EQ(SaveRuntimeImage(&target.runtime, save), 0);
  ASSERT_EQ(again.size(), program_.size());
  size_t first = 0;
  while (first < again.size() && again[first] == program_[first]) ++first;
  EXPECT_EQ(first, again.size());
}

TEST_F(Packer, DamagedFilesAreRefusedCleanly) {
  ReservedRuntimeHost target(kDefaultMemMin, kDefaultMemMax);
  ShellLibraryTables tables;
  ShellHostServices services;
  services.consoleWrite = &Quiet;
  ASSERT_EQ(CreateShellRuntime(&target, services, &tables), 0);
  // An offset past the end, and files too short for one.
  std::vector<uint8_t> bad = program_;
  const uint32_t past = static_cast<uint32_t>(bad.size());
  std::memcpy(bad.data() + bad.size() - 4, &past, 4);
  EXPECT_EQ(RestoreAppendedImage(&target.runtime, bad, nullptr, nullptr, nullptr), 305);
  EXPECT_EQ(RestoreAppendedImage(&target.runtime, std::span<const uint8_t>(program_.data(), 3),
                                 nullptr, nullptr, nullptr),
            305);
  // Cut at many places, the trailer kept: every item can come up short.
  for (size_t cut = shell_.size(); cut + 4 < program_.size(); cut += 7) {
    std::vector<uint8_t> cutFile(program_.begin(), program_.begin() + static_cast<long>(cut));
    cutFile.insert(cutFile.end(), program_.end() - 4, program_.end());
    const int rc = RestoreAppendedImage(&target.runtime, cutFile, nullptr, nullptr, nullptr);
    EXPECT_NE(rc, 0) << cut;
    EXPECT_EQ(GetInstanceCount(target.runtime), 1);
  }
  // Every byte of the image changed in turn: refused or restored, never a
  // crash.
  for (size_t at = shell_.size(); at + 4 < program_.size(); at += 3) {
    std::vector<uint8_t> flipped = program_;
    flipped[at] ^= 0x5A;
    (void)RestoreAppendedImage(&target.runtime, flipped, nullptr, nullptr, nullptr);
  }
  ASSERT_EQ(RestoreAppendedImage(&target.runtime, program_, nullptr, nullptr, nullptr), 0);
}

// A failed load was told as a bare code: the message comes worded as the
// runtime words it, with the line, while nothing is packed.
TEST(PackerLoadErrors, ALoadErrorComesWithItsMessageAndLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"title \"a\"\n\nfrobnicate\n", "Unknown ZV file keyword (line 3) 'frobnicate'"},
      {"variable x\nfigure \"f\"\ndraw plot(x, (1\nkeydown \"a\" x = 2\n",
       "Syntax error in ZV file (line 3) 'plot(x, (1'"},
      {"beginmenu \"m\"\nmenu \"a\" f\n", "Missing \"endmenu\" (line 3)"},
      // A file without declarations was "Nonexistent instance".
      {"// charset=utf-8\n% only comments\n", "The ZV file declares nothing"},
  };
  for (const Case& c : cases) {
    PackRequest request;
    request.applicationName = "bad.zv";
    request.applicationText = c.text;
    const std::vector<uint8_t> shell(64, 0x7F);
    request.shell = shell;
    request.services.consoleWrite = &Quiet;
    std::vector<uint8_t> program;
    const char* stage = "";
    std::string message;
    EXPECT_NE(PackApplication(request, &program, &stage, nullptr, &message), 0) << c.text;
    EXPECT_STREQ(stage, "load") << c.text;
    EXPECT_EQ(message, c.message) << c.text;
  }
}

// Packs an application and restores its image as the program would;
// the restore's result. The runtime calls into the library tables for as
// long as it lives: the caller keeps them beside the host.
int PackAndRestore(const std::string& text, ReservedRuntimeHost* target,
                   ShellLibraryTables* tables) {
  PackRequest request;
  request.applicationName = "roundtrip.zv";
  request.applicationText = text;
  const std::vector<uint8_t> shell(64, 0x7F);
  request.shell = shell;
  request.services.consoleWrite = &Quiet;
  std::vector<uint8_t> program;
  const char* stage = "";
  if (int rc = PackApplication(request, &program, &stage); rc != 0) return rc;
  ShellHostServices services;
  services.consoleWrite = &Quiet;
  if (int rc = CreateShellRuntime(target, services, tables); rc != 0) return rc;
  return RestoreAppendedImage(&target->runtime, program, nullptr, nullptr, nullptr);
}

// Every control statement of the language, packed, restored and run: the
// init handler computes r with the functions, the draw handler plots it,
// and a keydown handler calls an anonymous function kept as a variable.
TEST(PackerRoundTrip, ApplicationsWithEveryControlStatementRestoreAndRun) {
  struct Case {
    const char* what;
    const char* functions;  // defines check(), whose result goes to r
    double r;
  };
  const Case cases[] = {
      {"try and catch on one line",
       "function v = check()\n  v = f(2);\nfunction r = f(d)\n  r = 1;\n"
       "  try; x = 1; catch; x = 2; end\n  r = r + x;\n",
       2},
      {"caught errors, nested tries, the error value",
       "function v = check()\n  v = 0;\n  try\n    try\n      error('my:id', 'inner');\n"
       "    catch e\n      v = strcmp(e.identifier, 'my:id');\n      error('outer');\n    end\n"
       "  catch\n    v = v + 100;\n  end\n  try\n    v = v + nosuchname;\n  catch err\n    v = v + 10;\n"
       "  end\n",
       111},
      {"switch on numbers, texts and cells",
       "function v = check()\n  v = 0;\n  names = {'a', 'bb', 'zz'};\n  for k = 1:3\n"
       "    switch names{k}\n      case 'a'\n        v = v + 1;\n      case {'bb', 'cc'}\n"
       "        v = v + 10;\n      otherwise\n        v = v + 100;\n    end\n  end\n"
       "  switch v\n    case 111\n      v = v * 2;\n  end\n",
       222},
      {"while, break and continue, for, repeat, a try left by break",
       "function v = check()\n  v = 0;\n  k = 0;\n  while true\n    k = k + 1;\n"
       "    if mod(k, 2) == 0\n      continue;\n    elseif k > 9\n      break;\n    end\n"
       "    v = v + k;\n  end\n  for j = 1:10\n    try\n      if j == 3\n        break;\n      end\n"
       "    catch\n    end\n    v = v + 100;\n  end\n  repeat\n    v = v + 1000;\n  until v > 2000\n",
       2225},
      {"functions calling functions, recursion",
       "function v = check()\n  v = fact(5) + helper(2);\nfunction r = fact(n)\n  if n <= 1\n"
       "    r = 1;\n  else\n    r = n * fact(n - 1);\n  end\nfunction r = helper(a)\n  r = a * 10;\n",
       140},
      {"anonymous and inline functions",
       "function v = check()\n  g = @(a) a .^ 2 + 1;\n  h = inline('x * 3');\n"
       "  v = g(3) + h(2) + sum(arrayfun(@(t) t * 2, 1:3));\n",
       28},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("variable r = 0\nvariable s = 0\nvariable g = @(a) a * 2\n") +
                             "functions {@\n" + c.functions +
                             "function y = apply(fn, x)\n  y = fn(x);\n@}\ninit r = check()\n" +
                             "figure \"F\"\ndraw plot(1, r, 'o')\nkeydown \"k\" s = apply(g, r)\n";
    ShellLibraryTables tables;
    ReservedRuntimeHost target(kDefaultMemMin, kDefaultMemMax);
    ASSERT_EQ(PackAndRestore(text, &target, &tables), 0) << c.what;
    ASSERT_EQ(RedrawInstance(&target.runtime, 0), 0) << c.what;
    ASSERT_EQ(OnFigureKeyDown(&target.runtime, 0, u'k'), kResultRepaint) << c.what;
    EngineContext* ctx = RuntimeEngine(target.runtime);
    for (const auto& [name, value] : {std::pair{"r", c.r}, std::pair{"s", 2 * c.r}}) {
      const int32_t n = FindInstanceVariableIndex(target.runtime, 0, name, 1);
      ASSERT_GE(n, 0) << c.what;
      ASSERT_EQ(PushInstanceVariable(target.runtime, 0, n), 0) << c.what;
      double got = 0;
      ASSERT_EQ(GetRealScalarArg(ctx, 0, &got), 0) << c.what;
      DropValues(ctx, 0, 1);
      EXPECT_EQ(got, value) << c.what << ": " << name;
    }
  }
}

// The items of the packed image whose words the damage tests raise: the
// runtime image's header (its first item) and the engine image's header
// (after the extension list's length and its empty list), both compressed.
enum class HeaderItem { kRuntime, kEngine };

// The packed file with one 32-bit word of a header item replaced.
std::vector<uint8_t> WithHeaderWord(const std::vector<uint8_t>& file, HeaderItem item,
                                    size_t offset, uint32_t value) {
  uint32_t at = 0;
  std::memcpy(&at, file.data() + file.size() - 4, 4);
  uint32_t stored = 0;
  std::memcpy(&stored, file.data() + at, 4);
  size_t bytes = kRuntimeImageHeaderBytes;
  if (item == HeaderItem::kEngine) {
    uint32_t listBytes = 1;
    std::memcpy(&listBytes, file.data() + at + 4 + stored, 4);
    if (listBytes != 0) return {};
    at += 4 + stored + 4;
    std::memcpy(&stored, file.data() + at, 4);
    bytes = kImageHeaderBytes;
  }
  std::vector<uint8_t> header(bytes);
  uLongf produced = static_cast<uLongf>(bytes);
  if (uncompress(header.data(), &produced, file.data() + at + 4, stored) != Z_OK) return {};
  std::memcpy(header.data() + offset, &value, 4);
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(bytes)));
  uLongf packedLength = packed.size();
  if (compress(packed.data(), &packedLength, header.data(), static_cast<uLong>(bytes)) != Z_OK) {
    return {};
  }
  std::vector<uint8_t> out(file.begin(), file.begin() + at);
  const auto length = static_cast<uint32_t>(packedLength);
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(&length),
             reinterpret_cast<const uint8_t*>(&length) + 4);
  out.insert(out.end(), packed.begin(), packed.begin() + static_cast<long>(packedLength));
  out.insert(out.end(), file.begin() + at + 4 + stored, file.end());
  return out;
}

size_t GrowthsIn(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find("ZV memory expanded"); at != std::string::npos;
       at = text.find("ZV memory expanded", at + 1)) {
    ++n;
  }
  return n;
}

// Raised sizes in the image's headers (pool bytes, instance count, record
// words, store owner bytes, the engine image's first word) are refused as
// damaged: at once when the image could never unpack to them, after growth
// to the maximum when it might. Start-up never spins growing the block.
TEST_F(Packer, RaisedHeaderSizesAreRefusedWithoutEndlessGrowth) {
  ReservedRuntimeHost target(kDefaultMemMin, 2 * kDefaultMemMin);
  ShellLibraryTables tables;
  ShellHostServices services;
  std::string err;
  services.consoleWrite = [](EngineContext*, int32_t fd, const uint8_t* bytes, int32_t n,
                             uintptr_t user) -> int {
    if (fd == 2) reinterpret_cast<std::string*>(user)->append(reinterpret_cast<const char*>(bytes), n);
    return fd == 1 || fd == 2 ? 0 : kBadFileID;
  };
  services.consoleContext = reinterpret_cast<uintptr_t>(&err);
  ASSERT_EQ(CreateShellRuntime(&target, services, &tables), 0);
  struct Case {
    HeaderItem item;
    size_t offset;
    uint32_t value;
    size_t growths;  // at most
  };
  const Case cases[] = {
      {HeaderItem::kRuntime, 8, 0x10000000, 0},  // pool bytes: more than the image can unpack to
      {HeaderItem::kRuntime, 8, 24 << 20, 2},    // ... and what it might, beyond the maximum
      {HeaderItem::kRuntime, 12, 0x4000, 0},     // instance count
      {HeaderItem::kRuntime, 16, 0x01000000, 0}, // record words
      {HeaderItem::kRuntime, 28, 0x08000000, 0}, // store owner bytes
      {HeaderItem::kEngine, 0, 0x10000000, 0},   // descriptor words, beyond the image
      {HeaderItem::kEngine, 0, 0x00400000, 2},   // ... within what it might unpack to
      {HeaderItem::kEngine, 8, 0x04000000, 0},   // variable cells
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> damaged = WithHeaderWord(program_, c.item, c.offset, c.value);
    ASSERT_FALSE(damaged.empty());
    err.clear();
    EXPECT_EQ(RestoreAppendedImage(&target.runtime, damaged, nullptr, nullptr, nullptr), kErrInit)
        << c.offset << " " << c.value;
    EXPECT_LE(target.blockSize, 2 * kDefaultMemMin);
    EXPECT_LE(GrowthsIn(err), c.growths) << c.offset << " " << c.value << "\n" << err;
    EXPECT_EQ(GetInstanceCount(target.runtime), 1);
  }
  ASSERT_EQ(RestoreAppendedImage(&target.runtime, program_, nullptr, nullptr, nullptr), 0);
}

TEST(AppendedImage, ItemsUpToEightBytesAreRawLongerOnesCompressed) {
  std::vector<uint8_t> bytes;
  AppendedImageWriter writer{&bytes};
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t nine[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(WriteImageItem(eight, 8, &writer));
  EXPECT_EQ(bytes.size(), 8u);
  ASSERT_TRUE(WriteImageItem(nine, 9, &writer));
  uint32_t c = 0;
  std::memcpy(&c, bytes.data() + 8, 4);
  EXPECT_EQ(bytes.size(), 12u + c);
  const uint32_t zero = 0;
  bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&zero),
               reinterpret_cast<const uint8_t*>(&zero) + 4);

  AppendedImageReader reader;
  ASSERT_TRUE(OpenAppendedImage(bytes, &reader));
  uint8_t back[16];
  ASSERT_TRUE(ReadImageBlock(back, 8, &reader));
  EXPECT_EQ(std::memcmp(back, eight, 8), 0);
  ASSERT_TRUE(ReadImageBlock(back, 9, &reader));
  EXPECT_EQ(std::memcmp(back, nine, 9), 0);

  // A stream that inflates to another length than asked for.
  reader.at = 8;
  EXPECT_FALSE(ReadImageBlock(back, 10, &reader));
  // A compressed length beyond the file, and one beyond what 9 bytes can
  // compress to.
  struct Case {
    uint32_t length;
  };
  for (const Case& k : {Case{1u << 30}, Case{static_cast<uint32_t>(compressBound(9) + 1)}}) {
    std::vector<uint8_t> bad = bytes;
    std::memcpy(bad.data() + 8, &k.length, 4);
    bad.resize(bad.size() + 200, 0);
    AppendedImageReader r{bad, 8};
    EXPECT_FALSE(ReadImageBlock(back, 9, &r)) << k.length;
  }
}

// A packed program maps only its image: the reader over the file's tail
// keeps file offsets, and a tail that does not begin where the file's last
// 4 bytes say is refused.
TEST(AppendedImage, TheImageReadsFromTheFilesTailAlone) {
  std::vector<uint8_t> file(1000, 0x5a);  // the program before the image
  AppendedImageWriter writer{&file};
  const uint8_t nine[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  const uint8_t three[3] = {1, 2, 3};
  ASSERT_TRUE(WriteImageItem(nine, 9, &writer));
  ASSERT_TRUE(WriteImageItem(three, 3, &writer));
  const uint32_t start = 1000;
  file.insert(file.end(), reinterpret_cast<const uint8_t*>(&start),
              reinterpret_cast<const uint8_t*>(&start) + 4);
  const int64_t size = static_cast<int64_t>(file.size());

  std::span<const uint8_t, 4> last(file.data() + size - 4, 4);
  ASSERT_EQ(AppendedImageStart(last, size), 1000);
  EXPECT_EQ(AppendedImageStart(last, 1003), -1);  // beyond a shorter file
  std::span<const uint8_t> tail(file.data() + 1000, file.size() - 1000);
  AppendedImageReader reader;
  ASSERT_TRUE(OpenAppendedImageTail(tail, 1000, &reader));
  EXPECT_EQ(reader.at, 1000);
  uint8_t back[16];
  ASSERT_TRUE(ReadImageBlock(back, 9, &reader));
  EXPECT_EQ(std::memcmp(back, nine, 9), 0);
  int64_t mark = 0;
  ASSERT_TRUE(SeekImageStream(0, &mark, &reader));
  ASSERT_TRUE(ReadImageBlock(back, 3, &reader));
  EXPECT_EQ(std::memcmp(back, three, 3), 0);
  ASSERT_TRUE(SeekImageStream(1, &mark, &reader));  // back to a file offset
  ASSERT_TRUE(ReadImageBlock(back, 3, &reader));
  EXPECT_EQ(std::memcmp(back, three, 3), 0);
  int64_t before = 999;
  EXPECT_FALSE(SeekImageStream(1, &before, &reader));  // into the program

  AppendedImageReader late;
  EXPECT_FALSE(OpenAppendedImageTail(tail.subspan(1), 1001, &late));
}

// A memory region saved with its free room (a free block's header, zeros,
// then the variables at its top) was stored as one compressed stream, so
// every start of a packed program inflated and checksummed the zeros
// (10 M instructions of a small application's 28 M to its first picture).
// Large items with zero ends keep only what lies between them; they read
// back byte for byte, and damaged counts are refused.
TEST(AppendedImage, FreeMemoryOfAnImageWasInflatedAtEveryStart) {
  struct Case {
    const char* what;
    int32_t n;
    int32_t lead;     // zeros before the kept bytes
    int32_t kept;     // bytes of a pattern with zeros inside
    bool zeroEnds;    // stored with zero ends
  };
  const Case cases[] = {
      {"a free block's header, then zeros", 1 << 20, 0, 8, true},
      {"zeros, then variables and a short free tail", 130176, 130000, 120, true},
      {"variables in the middle", 300000, 100000, 50000, true},
      {"all zeros", 1 << 16, 1 << 16, 0, true},
      {"kept bytes too many", 1 << 16, 100, (1 << 16) - 4000, false},
      {"too short an item", (1 << 16) - 1, 0, 8, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> item(static_cast<size_t>(c.n), 0);
    for (int32_t i = 0; i < c.kept; ++i) {
      item[static_cast<size_t>(c.lead + i)] = static_cast<uint8_t>(i % 7 == 3 ? 0 : 1 + i % 251);
    }
    if (c.kept > 0) item[static_cast<size_t>(c.lead + c.kept - 1)] = 0xee;
    std::vector<uint8_t> file(16, 0x5a);
    AppendedImageWriter writer{&file};
    ASSERT_TRUE(WriteImageItem(item.data(), c.n, &writer)) << c.what;
    const size_t stored = file.size() - 16;
    uint32_t first = 1;
    std::memcpy(&first, file.data() + 16, 4);
    EXPECT_EQ(first == 0, c.zeroEnds) << c.what;
    if (c.zeroEnds) {
      EXPECT_LT(stored, 64u + static_cast<size_t>(c.kept)) << c.what;
    }
    const uint32_t start = 16;
    file.insert(file.end(), reinterpret_cast<const uint8_t*>(&start),
                reinterpret_cast<const uint8_t*>(&start) + 4);
    AppendedImageReader reader;
    ASSERT_TRUE(OpenAppendedImage(file, &reader)) << c.what;
    std::vector<uint8_t> back(static_cast<size_t>(c.n), 0x77);
    ASSERT_TRUE(ReadImageBlock(back.data(), c.n, &reader)) << c.what;
    EXPECT_EQ(back, item) << c.what;
    EXPECT_EQ(reader.at, static_cast<int64_t>(16 + stored)) << c.what;
    if (!c.zeroEnds) continue;

    // Damage: each count raised, the item asked for at another size, the
    // kept bytes' stream given zero ends again, the file cut short.
    struct Damage {
      const char* what;
      size_t offset;  // of a word set to `value`, 0 for none
      uint32_t value;
      int32_t askedBytes;
      size_t cut;
    };
    const auto word = [&file](size_t offset) {
      uint32_t v = 0;
      std::memcpy(&v, file.data() + offset, 4);
      return v;
    };
    const bool keptStream = c.kept > kRawItemBytes;
    const Damage damages[] = {
        {"leading zeros", 20, word(20) + 1, c.n, 0},
        {"kept bytes", 24, word(24) + 1, c.n, 0},
        {"trailing zeros", 28, word(28) + 1, c.n, 0},
        {"asked for one byte fewer", 0, 0, c.n - 1, 0},
        {"kept stream with zero ends", keptStream ? 32u : 0u, 0, keptStream ? c.n : c.n - 2, 0},
        {"cut short", 0, 0, c.n, 4 + 3},
    };
    for (const Damage& d : damages) {
      std::vector<uint8_t> bad(file.begin(), file.end() - 4);
      if (d.offset != 0) std::memcpy(bad.data() + d.offset, &d.value, 4);
      bad.resize(bad.size() - std::min(bad.size() - 16, d.cut));
      AppendedImageReader r{bad, 16};
      std::vector<uint8_t> into(static_cast<size_t>(c.n));
      EXPECT_FALSE(ReadImageBlock(into.data(), d.askedBytes, &r)) << c.what << ": " << d.what;
    }
  }
}

TEST(AppendedImage, AHostValueOfZeroBecomesTheDefaultMaximum) {
  ReservedRuntimeHost source(kDefaultMemMin, kDefaultMemMax);
  ShellLibraryTables tables;
  ShellHostServices services;
  services.consoleWrite = &Quiet;
  ASSERT_EQ(CreateShellRuntime(&source, services, &tables), 0);
  std::vector<uint8_t> file(10, 0);
  AppendedImageWriter writer{&file};
  RuntimeImageSave save;
  save.write = &WriteImageItem;
  save.position = &AppendedImageWriterPosition;
  save.user = &writer;
  ASSERT_EQ(SaveRuntimeImage(&source.runtime, save), 0);

  ReservedRuntimeHost target(kDefaultMemMin, kDefaultMemMax);
  ShellLibraryTables targetTables;
  ASSERT_EQ(CreateShellRuntime(&target, services, &targetTables), 0);
  RuntimeImageRestored out;
  ASSERT_EQ(RestoreAppendedImage(&target.runtime, file, nullptr, nullptr, &out), 0);
  EXPECT_EQ(out.hostValue, kDefaultImageHostValue);
  EXPECT_STREQ(out.hostText, "");
}

}  // namespace
}  // namespace qel
