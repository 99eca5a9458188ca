// The console's files: fopen and the descriptor hooks over the file system,
// as the desktop shell has them, so that a data script runs at the console
// as it does in an application. Each case is a command line run in one
// session, in order; "$D" stands for a fresh folder of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "console/console_session.h"

namespace qel {
namespace {

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

struct Case {
  const char* source;
  const char* expect;
};

std::string Substitute(std::string text, const std::string& folder) {
  for (size_t at = text.find("$D"); at != std::string::npos; at = text.find("$D", at)) {
    text.replace(at, 2, folder);
    at += folder.size();
  }
  return text;
}

class ConsoleFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qel_console_files_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Runs the cases in one session; the output of each (an error's message
  // for a failed line) against its expectation.
  void RunCases(std::initializer_list<Case> cases, ConsoleMemory memory = {}) {
    std::string out;
    ConsoleSession session(size_t{4} << 20, Collect, Collect, &out, false, memory);
    ASSERT_EQ(session.status(), 0);
    for (const Case& c : cases) {
      out.clear();
      const std::string text = Substitute(c.source, folder_);
      (void)session.Run(text.data(), text.size());
      EXPECT_EQ(out, c.expect) << c.source;
    }
  }

  std::string FileText(const char* name) const {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string folder_;
};

// fopen was undefined at the console: no file could be written or read.
TEST_F(ConsoleFilesTest, ConsoleHasTheShellsFileBuiltins) {
  RunCases({
      {"fid = fopen('$D/data.csv', 'w'); n = fprintf(fid, '%s,%d\\n', 'ab', 1, 'c', 22);"
       " fclose(fid); disp(sprintf('%d', n))",
       "10\n"},
      {"fid = fopen('$D/data.csv'); a = fgetl(fid); b = fgetl(fid); fclose(fid); disp(a), disp(b)",
       "ab,1\nc,22\n"},
      {"fid = fopen('$D/data.csv', 'r'); b = fread(fid); fclose(fid); disp(sprintf('%d ', b))",
       "97 98 44 49 10 99 44 50 50 10 \n"},
      {"fid = fopen('$D/data.csv', 'a'); fprintf(fid, 'end\\n'); fclose(fid);", ""},
      // An empty name in a report keeps its line and the names after it.
      {"names = {'ada', '', 'cy'}; fid = fopen('$D/names.txt', 'w');"
       " fprintf(fid, '%s\\n', names{:}); fclose(fid);",
       ""},
      // Text mode writes every line end as LF and reads CR LF as LF.
      {"fid = fopen('$D/lines.txt', 'wt'); fprintf(fid, ['a' 13 10 'b' 13]); fclose(fid);"
       " fid = fopen('$D/lines.txt', 'rt'); disp(double(fread(fid)')); fclose(fid);",
       "        97        10        98        10\n"},
      {"disp(fopen('$D/missing.txt'))", "        -1\n"},
      {"disp(fopen('$D'))", "        -1\n"},
      {"fopen('$D/x.txt', 'q')", "Unknown option 'fopen'\n"},
  });
  EXPECT_EQ(FileText("data.csv"), "ab,1\nc,22\nend\n");
  EXPECT_EQ(FileText("names.txt"), "ada\n\ncy\n");
}

// A character whose low byte is 10 went into the file as a line end.
TEST_F(ConsoleFilesTest, CharactersSharingALineFeedsLowByteReachTheFileWhole) {
  RunCases({
      {"fid = fopen('$D/title.txt', 'w'); fprintf(fid, '%s\\n', '\u300a\u66f8\u540d\u300b');"
       " fprintf(fid, '%c%c', 19978, 10); fclose(fid);",
       ""},
  });
  EXPECT_EQ(FileText("title.txt"), "\u300a\u66f8\u540d\u300b\n\u4e0a\n");
}

// A maximum that ended inside a character lost it to two U+FFFD, and a
// maximum of 1 never moved on, so that a loop to the end of the file ran
// for ever. Reads take whole characters, at least one, or fail.
TEST_F(ConsoleFilesTest, LineReadMaximaKeepEveryCharacter) {
  RunCases({
      {"fid = fopen('$D/e.txt', 'w'); fprintf(fid, '\u20ac\u20acab\\n\U0001F600\U0001F601\\na\u00e9\\n');"
       " fclose(fid); fid = fopen('$D/e.txt');",
       ""},
      {"disp(sprintf('%d ', [fgetl(fid, 8), '|', fgetl(fid, 8), '|', fgetl(fid, 8)]))",
       "8364 124 8364 97 124 98 \n"},
      {"disp(sprintf('%d ', [fgetl(fid, 5), '|', fgetl(fid, 5), '|', fgetl(fid, 5)]))",
       "55357 56832 124 55357 56833 124 \n"},
      {"n = 0; while ~feof(fid), x = fgets(fid, 1); n = n + 1; end, disp(n)", "         3\n"},
      {"fseek(fid, 0); fgetl(fid); fgetl(fid, 1)", "Argument out of range 'fgetl'\n"},
      {"disp(sprintf('%d ', fgetl(fid, 2))), fclose(fid);", "55357 56832 \n"},
  });
}

// fread of whole rows left the file at its end, the part row lost.
TEST_F(ConsoleFilesTest, FreadLeavesThePartRowInTheFile) {
  RunCases({
      {"fid = fopen('$D/d.bin', 'w'); fwrite(fid, 1:10, 'double'); fclose(fid);"
       " fid = fopen('$D/d.bin'); a = fread(fid, [Inf 3], 'double'); disp(size(a)), disp(ftell(fid))",
       "         3         3\n        72\n"},
      {"fread(fid, [Inf 3], 'double')", "End of file 'fread'\n"},
      {"disp(fread(fid, Inf, 'double')), disp(feof(fid)), fclose(fid);", "        10\ntrue\n"},
  });
}

// An overlong form in a file read as the character it stands for ("C0 AF"
// as '/'): a line read replaces each of its bytes.
TEST_F(ConsoleFilesTest, OverlongFormsInAFileReadAsReplacements) {
  {
    std::ofstream out(folder_ + "/o.txt", std::ios::binary);
    out << "..\xC0\xAF..\n";
  }
  RunCases({
      {"fid = fopen('$D/o.txt'); disp(sprintf('%d ', fgetl(fid))), fclose(fid);",
       "46 46 65533 65533 46 46 \n"},
  });
}

// Line reads took one system call a byte; the files now read ahead, and
// what the engine sees stays right across seeks, tells, ends and writes.
TEST_F(ConsoleFilesTest, ReadAheadKeepsPositionsAcrossSeeksWritesAndEnds) {
  {
    std::ofstream out(folder_ + "/e.txt", std::ios::binary);
    out << std::string(65535, 'x') << "\r\ny\r" << std::string(70000, 'z') << "\r\n";
  }
  RunCases({
      {"f = fopen('$D/b.txt', 'w'); fprintf(f, 'one\\ntwo\\nthree\\n'); fseek(f, 0);"
       " disp(fgetl(f)), disp(ftell(f)), disp(feof(f))",
       "one\n         4\nfalse\n"},
      // A write goes where the engine reads, not past the read-ahead.
      {"fprintf(f, 'TWO'); fseek(f, 0); disp(char(fread(f)'))", "one\nTWO\nthree\n\n"},
      {"fseek(f, -6, 'cof'); disp(fgetl(f)), disp(ftell(f)), disp(feof(f)), fclose(f);",
       "three\n        14\ntrue\n"},
      // Text mode: CR LF split between two reads of the system is one line
      // end, and feof looks past it.
      {"f = fopen('$D/e.txt', 'rt'); a = fgetl(f); disp(numel(a)), disp(feof(f)), disp(fgetl(f)),"
       " b = fgets(f); disp(numel(b)), disp(feof(f)), fclose(f);",
       "     65535\nfalse\ny\n     70001\ntrue\n"},
      // A line read (half the maximum in bytes, the text being UTF-8) and
      // then a binary read of the same file.
      {"f = fopen('$D/e.txt'); disp(numel(fgetl(f, 10))), disp(sprintf('%d ', fread(f, 3))),"
       " disp(ftell(f)), fclose(f);",
       "         5\n120 120 120 \n         8\n"},
  });
  EXPECT_EQ(FileText("b.txt"), "one\nTWO\nthree\n");
}

// Text mode's position after a CR LF line stood between the CR and the LF:
// a seek back to it, or a seek of 0 from where it stood, read a phantom
// empty line.
TEST_F(ConsoleFilesTest, TextModePositionsStandPastTheCrLf) {
  RunCases({
      {"fid = fopen('$D/crlf.txt', 'w'); fwrite(fid, ['one' 13 10 'two' 13 10 13 10 'four']);"
       " fclose(fid); fid = fopen('$D/crlf.txt', 'rt');",
       ""},
      {"a = fgetl(fid); p = ftell(fid); fseek(fid, 0, 'cof'); b = fgetl(fid); fseek(fid, p);"
       " c = fgetl(fid); disp(sprintf('%s %d %s %s', a, p, b, c))",
       "one 5 two two\n"},
      {"disp(sprintf('[%s]', fgetl(fid), fgetl(fid))), disp(feof(fid)), fclose(fid);",
       "[][four]\ntrue\n"},
  });
}

// Stale bytes: after a write at the file's end a step back read the byte
// the read-ahead held before it, and a second descriptor of the file read
// the lines it had read ahead before the first wrote over them.
TEST_F(ConsoleFilesTest, DescriptorsReadWhatWasWrittenLast) {
  RunCases({
      {"fid = fopen('$D/s.txt', 'w'); fprintf(fid, 'abc'); fseek(fid, 0); x = fread(fid, 3);"
       " fprintf(fid, 'D'); fseek(fid, -1, 'cof'); disp(fgetl(fid)), fclose(fid);",
       "D\n"},
      {"a = fopen('$D/two.txt', 'w'); fprintf(a, 'old 1\\nold 2\\n'); fclose(a);"
       " r = fopen('$D/two.txt'); disp(fgetl(r)); w = fopen('$D/two.txt', 'a'); fseek(w, 0);"
       " fprintf(w, 'new 1\\nnew 2\\n'); disp(fgetl(r)), disp(ftell(r)), disp(feof(r))",
       "old 1\nnew 2\n        12\ntrue\n"},
      // Opened again with 'w', the file is empty for the reader too.
      {"n = fopen('$D/two.txt', 'w'); fseek(r, 0); disp(feof(r)), fclose(r); fclose(w); fclose(n);",
       "true\n"},
  });
}

// Each fprintf was a write of the system; what a command wrote, closed or
// not, reaches the file when the command ends.
TEST_F(ConsoleFilesTest, WritesReachTheFileWhenTheCommandEnds) {
  std::string out;
  ConsoleSession session(size_t{4} << 20, Collect, Collect, &out, false);
  ASSERT_EQ(session.status(), 0);
  const std::string write = Substitute(
      "fid = fopen('$D/open.txt', 'w'); for k = 1:1000, fprintf(fid, '%d\\n', k); end", folder_);
  ASSERT_EQ(session.Run(write.data(), write.size()), 0) << out;
  const std::string text = FileText("open.txt");
  EXPECT_EQ(text.size(), 3893u);
  EXPECT_EQ(text.substr(text.size() - 5), "1000\n");
  const std::string close = "fprintf(fid, 'end'); fclose(fid);";
  ASSERT_EQ(session.Run(close.data(), close.size()), 0) << out;
  EXPECT_EQ(FileText("open.txt").substr(3893), "end");
}

// The console lacked the clock and the environment of the other programs.
TEST_F(ConsoleFilesTest, ConsoleHasTheClockAndTheEnvironment) {
  ::setenv("QEL_CONSOLE_TEST_VALUE", "a value", 1);
  RunCases({
      {"tic; t = toc; disp(t >= 0 && t < 60), c = clock; disp(size(c)), disp(c(1) > 2000)",
       "true\n         1         6\ntrue\n"},
      {"disp(getenv('QEL_CONSOLE_TEST_VALUE')), disp(isempty(getenv('QEL_CONSOLE_UNSET')))",
       "a value\ntrue\n"},
      {"setenv('A', 'b')", "Not supported 'setenv'\n"},
  });
  ::unsetenv("QEL_CONSOLE_TEST_VALUE");
}

// Sandboxed code keeps its refusals: it may not open a file, nor use a
// descriptor opened outside it.
TEST_F(ConsoleFilesTest, SandboxedTextsKeepTheirRefusals) {
  RunCases({
      {"s = sandbox('f = fopen(''$D/s.txt'', ''w'');')", "Security violation 'fopen'\n"},
      {"fid = fopen('$D/t.txt', 'w'); s = sandbox('fprintf(f, ''x'');', struct('f', fid));",
       "Security violation 'fprintf'\n"},
      {"fclose(fid);", ""},
  });
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/s.txt"));
  EXPECT_EQ(FileText("t.txt"), "");
}

// A session without the file system (a fuzzed one) opens nothing.
TEST_F(ConsoleFilesTest, SessionWithoutFileSystemOpensNothing) {
  RunCases({{"disp(fopen('$D/w.txt', 'w'))", "        -1\n"}},
           ConsoleMemory{.fileSystem = false});
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/w.txt"));
}

}  // namespace
}  // namespace qel
