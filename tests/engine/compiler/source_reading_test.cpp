// Reading sources through the hooks (final newline, byte-order mark,
// character set, includes, the sandboxed byte) and the definition scanner.
#include "engine/compiler/source_reading.h"

#include <string>

#include "engine/value/library_registry.h"
#include "tests/engine/compiler/source_store.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel::test {
namespace {

// Upper-cases the text: stands for a character-set conversion.
int UpperCaseHook(EngineContext*, char* text, int32_t, int32_t* length, uintptr_t) {
  // Converts in place and leaves the length alone. Bytes outside a to z pass through unchanged.
  for (int32_t i = 0; i < *length; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
  return 0;
}

// Returns how many bytes to skip, 3 or 0. The length is tested first so that a shorter text is not
// read past its end.
int32_t Utf8Mark(const uint8_t* text, int32_t length) {
  return length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF ? 3 : 0;
}

class SourceReadingTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    // The store is one static object shared by every test in the program, so files and requests
    // left by an earlier test must be dropped first.
    Store() = SourceStore{};
    hooks = StoreHookRecords();
    ASSERT_EQ(RegisterLibraryTable(ctx, hooks.data(), false), 0);
  }

  // Reads `name` as a library (depth given) or a function file; the text
  // or "error N".
  std::string Read(const char* name, bool library = true, int32_t depth = kIncludeLevels,
                   bool convert = false, uint8_t* sandboxed = nullptr) {
    // LibrarySuffixList is given this array to work in, so it has to live until the read below has
    // finished.
    char suffixes[kSuffixListSize];
    const SourceReadArgs args{.name = name,
                              .nameLength = static_cast<int32_t>(std::strlen(name)),
                              .suffixes = library ? LibrarySuffixList(ctx, suffixes)
                                                  : kFunctionFileSuffixes,
                              .library = library,
                              .includeDepth = depth,
                              .convert = convert,
                              .buffer = buffer,
                              .capacity = sizeof buffer};
    int32_t length = 0;
    const int rc = ReadSourceThroughHooks(ctx, args, &length, nullptr, sandboxed);
    // Only the number is returned here; the message is checked separately through
    // PendingErrorText.
    if (rc != 0) return "error " + std::to_string(rc);
    return std::string(buffer, static_cast<size_t>(length));
  }

  std::vector<LibraryFunctionRecord> hooks;
  // Each Read overwrites this buffer, which is why Read returns a copy of the text.
  char buffer[4096] = {};
};

TEST_F(SourceReadingTest, LibraryTextsEndWithANewlineFunctionFilesAsDelivered) {
  Store().files["lib.qli"] = "x = 1";
  Store().files["fn.m"] = "y = 2";
  EXPECT_EQ(Read("lib"), "x = 1\n");
  EXPECT_EQ(Read("fn", false, -1), "y = 2");
  // The last request shows that a function file is looked up with the suffix "m", not a library
  // suffix.
  EXPECT_EQ(Store().asked.back(), "fn.m");
}

TEST_F(SourceReadingTest, MissingSourcesAreRaisedWithTheirNames) {
  EXPECT_EQ(Read("nolib"), "error 223");
  EXPECT_EQ(PendingErrorText(), "Library not found 'nolib'");
  EXPECT_EQ(Read("nofn", false, -1), "error 222");
  EXPECT_EQ(PendingErrorText(), "Source code not found 'nofn'");
  Store().files["empty.qli"] = "";
  // StoreHook finds this file and answers kOk with length 0, yet an empty text is reported like a
  // missing library.
  EXPECT_EQ(Read("empty"), "error 223");
  // A name is never cut to a shorter one.
  EXPECT_EQ(Read("abcdefghijabcdefghijabcdefghijabc"), "error 212");
}

TEST_F(SourceReadingTest, ByteOrderMarkAndCharacterSet) {
  // The x after \xBF is no hexadecimal digit, so the escape ends there and the text begins with
  // exactly three mark bytes.
  Store().files["marked.qli"] = "\xEF\xBB\xBFx = 1\n";
  ctx->bomDetector = Utf8Mark;
  EXPECT_EQ(Read("marked"), "x = 1\n");
  const LibraryFunctionRecord charset[] = {
      {HookFunction(UpperCaseHook), 0, 0, "+convertcharset", 0, 0, 0, 0}, {}};
  // Registered in addition to the store's hooks, which must go on answering for the reads below to
  // find their text.
  ASSERT_EQ(RegisterLibraryTable(ctx, charset, false), 0);
  // The mark is removed and the hook is applied. The next read leaves the text as it was, although
  // the hook is still registered, because it does not ask for conversion.
  EXPECT_EQ(Read("marked", true, kIncludeLevels, true), "X = 1\n");
  EXPECT_EQ(Read("marked", true, kIncludeLevels, false), "x = 1\n");
}

TEST_F(SourceReadingTest, IncludesNestFourLevelsDeep) {
  Store().files["top.qli"] = "a\ninclude one\nz\n";
  Store().files["one.qli"] = "b\ninclude two\n";
  Store().files["two.qli"] = "include three\nc";
  Store().files["three.qli"] = "include four\n";
  Store().files["four.qli"] = "d\n";
  // Each include line is replaced by the text it names: "four" puts d in place of the only line of
  // "three", which in turn stands before c in "two". The c has no newline in its file, but gets
  // one before z follows.
  EXPECT_EQ(Read("top"), "a\nb\nd\nc\nz\n");
  // One level more: the include line of the text read at the fourth level
  // ("three") fails, naming that text.
  Store().files["five.qli"] = "include top\n";
  EXPECT_EQ(Read("five"), "error 225");
  EXPECT_EQ(PendingErrorText(), "Too many nested \"include\" statements in 'three'");
}

TEST_F(SourceReadingTest, IncludeLinesAndTheirErrors) {
  Store().files["opt.qli"] = "a\nincludeifexists missing\nb\n";
  // The line naming the missing file vanishes completely, leaving no empty line behind.
  EXPECT_EQ(Read("opt"), "a\nb\n");
  Store().files["req.qli"] = "a\ninclude missing\nb\n";
  EXPECT_EQ(Read("req"), "error 223");
  Store().files["bad.qli"] = "include\n";
  EXPECT_EQ(Read("bad"), "error 224");
  EXPECT_EQ(PendingErrorText(), "\"include\" not followed by a file name in 'bad'");
  Store().files["tail.qli"] = "include one x\n";
  Store().files["one.qli"] = "b\n";
  // "one" exists, so it is the extra word after the file name that causes the error.
  EXPECT_EQ(Read("tail"), "error 224");
  // A commented-out include stays a comment; a text read as delivered keeps
  // its include lines.
  Store().files["comment.qli"] = "% include missing\n";
  EXPECT_EQ(Read("comment"), "% include missing\n");
  Store().files["raw.qli"] = "include missing";
  // With depth -1 the missing file is not even looked for, and no final newline is added although
  // this is read as a library.
  EXPECT_EQ(Read("raw", true, -1), "include missing");
}

TEST_F(SourceReadingTest, AnIncludedTextCanMarkTheWholeTextSandboxed) {
  Store().files["outer.qli"] = "a\ninclude inner\n";
  Store().files["inner.qli"] = "b\n";
  Store().files["clean.qli"] = "c\n";
  // The key needs the suffix, since StoreHook looks the mark up under the same name as the file.
  Store().sandboxedSources["inner.qli"] = true;
  uint8_t sandboxed = 0;
  EXPECT_EQ(Read("outer", true, kIncludeLevels, false, &sandboxed), "a\nb\n");
  EXPECT_EQ(sandboxed, 1);
  // A sandboxed text including a clean one stays sandboxed.
  Store().files["sbox.qli"] = "include clean\n";
  Store().sandboxedSources["sbox.qli"] = true;
  EXPECT_EQ(Read("sbox", true, kIncludeLevels, false, &sandboxed), "c\n");
  EXPECT_EQ(sandboxed, 1);
  // The byte still holds 1 from the reads above and StoreHook only ever sets it to 1, so the 0
  // shows that the read clears it itself.
  EXPECT_EQ(Read("clean", true, kIncludeLevels, false, &sandboxed), "c\n");
  EXPECT_EQ(sandboxed, 0);
}

// The definitions FindNextFunctionDefinition finds in a text: name, class
// and line of each, or the error that stops it.
std::string Definitions(EngineContext* ctx, const std::string& text, bool requireHeader) {
  std::string out;
  // The position, line and private state carry over from one call to the next, so they live
  // outside the loop; -1 starts the scan.
  int32_t position = -1;
  int32_t line = 1;
  bool isPrivate = false;
  for (;;) {
    // A fresh record for each call, so a class name from the previous definition cannot show up in
    // this one.
    FunctionDefinition d{};
    const int rc = FindNextFunctionDefinition(ctx, text.data(), static_cast<int32_t>(text.size()),
                                              &position, &line, &d, &isPrivate, requireHeader,
                                              false);
    if (rc == kEof) return out;
    // Definitions found before the error stay in the result, so a case can check both.
    if (rc != 0) return out + "error " + std::to_string(rc) + " line " + std::to_string(ctx->errorLine);
    if (d.className != nullptr) out += std::string(d.className, static_cast<size_t>(d.classLength)) + "::";
    out += std::string(d.name, static_cast<size_t>(d.nameLength)) + "@" + std::to_string(d.line) +
           (isPrivate ? " private" : "") + "; ";
  }
}

TEST_F(SourceReadingTest, DefinitionScanner) {
  struct Case {
    const char* text;
    bool requireHeader;
    const char* expect;
  };
  const Case cases[] = {
      {"function [a, b] = f(x)\nend\n", true, "f@1; "},
      {"function y = c::f(x)\n", true, "c::f@1; "},
      {"function f\n", true, "f@1; "},
      {"function (a, b) = g\n", true, "g@1; "},
      {"define k\n", true, "k@1; "},
      {"use a, b\n% note\nfunction f\nx = 1;\nfunction g\n", true, "f@3; g@5; "},
      {"private\nfunction h\npublic\nfunction k\n", true, "h@2 private; k@4; "},
      {"function f\nendfunction\nx = 1\nfunction g\n", true, "f@1; error 218 line 3"},
      {"function f\nendfunction\n% a comment\nfunction g\n", true, "f@1; g@4; "},
      {"x = 1\nfunction g\n", false, "g@2; "},
      {"x = 1\n", true, "error 218 line 1"},
      {"_pragma line 100\nfunction f\n", true, "f@101; "},
      {"function [a, b] f\n", true, "error 153 line 1"},
      {"function 9f\n", true, "error 153 line 1"},
      {"define 9\n", true, "error 154 line 1"},
      {"include other\n", true, "error 160 line 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Definitions(ctx, c.text, c.requireHeader), c.expect) << c.text;
  }
}

TEST_F(SourceReadingTest, ScriptTexts) {
  EXPECT_TRUE(IsScriptText(ctx, "x = 1\n", 6));
  // An empty text counts as a script.
  EXPECT_TRUE(IsScriptText(ctx, "", 0));
  const std::string library = "use a\n% comment\nfunction f\n";
  EXPECT_FALSE(IsScriptText(ctx, library.data(), static_cast<int32_t>(library.size())));
  // "private" alone makes the text a library, even with no definition after it.
  EXPECT_FALSE(IsScriptText(ctx, "private\n", 8));
}

}  // namespace
}  // namespace qel::test
