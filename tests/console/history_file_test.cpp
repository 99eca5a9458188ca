// The console's history file: where it lies, the lines a run recalls from
// earlier runs, each line written as it is entered, the file kept within
// its bound, and a file that cannot be read or written skipped with one
// warning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "console/history_file.h"

namespace qel {
namespace {

struct PathCase {
  const char* xdgStateHome;
  const char* home;
  const char* expect;
};

constexpr PathCase kPathCases[] = {
    {"/state", "/home/u", "/state/qel/history"},
    {nullptr, "/home/u", "/home/u/.local/state/qel/history"},
    {"", "/home/u", "/home/u/.local/state/qel/history"},
    {"relative/state", "/home/u", "/home/u/.local/state/qel/history"},  // ignored, as the rule says
    {"/state", nullptr, "/state/qel/history"},
    {nullptr, nullptr, ""},
    {nullptr, "", ""},
};

TEST(HistoryFile, PathUnderTheStateFolder) {
  for (const PathCase& c : kPathCases) {
    EXPECT_EQ(HistoryFilePath(c.xdgStateHome, c.home), c.expect)
        << (c.xdgStateHome ? c.xdgStateHome : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

class HistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/qel_history_test_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/state/qel/history";
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf " + folder_).c_str()), 0); }

  std::string FileText() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::vector<std::string> Lines(const HistoryFile& file) {
    return {file.lines().begin(), file.lines().end()};
  }

  std::string folder_;
  std::string path_;
};

TEST_F(HistoryFileTest, LinesAreWrittenAsEnteredAndRecalledByTheNextRun) {
  {
    HistoryFile file(path_);
    EXPECT_EQ(file.TakeWarning(), "");
    EXPECT_TRUE(file.lines().empty());
    file.Append("x = 1;");
    file.Append("disp(x)");
    file.Append("disp(x)");  // entered twice in a row: kept once
    file.Append("");
    file.Append(std::string(kHistoryLineBytes + 1, 'a'));  // too long for the file
    file.Append("y = 'caf\xc3\xa9';");
    // On the disk before the run ends: a crash loses nothing.
    EXPECT_EQ(FileText(), "x = 1;\ndisp(x)\ny = 'caf\xc3\xa9';\n");
  }
  HistoryFile again(path_);
  EXPECT_EQ(Lines(again), (std::vector<std::string>{"x = 1;", "disp(x)", "y = 'caf\xc3\xa9';"}));
  again.Append("z = 2;");
  EXPECT_EQ(FileText(), "x = 1;\ndisp(x)\ny = 'caf\xc3\xa9';\nz = 2;\n");
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A command typed over several lines is one entry, one line of the file,
// its lines joined by NUL bytes; the lines of a file written before, one
// command each, read as they always did.
TEST_F(HistoryFileTest, ABlockIsOneEntryAndOneLineOfTheFile) {
  using namespace std::string_literals;
  {
    HistoryFile file(path_);
    file.Append("x = 1;");
    file.Append("for k = 1:3\nacc = acc + k;\nend");
    file.Append("function r = twice(v)\nr = 2 * v;\n");  // the empty line that ended it
    file.Append("a = 'b\0c';"s);                         // no typed line holds a NUL
    EXPECT_EQ(FileText(), "x = 1;\nfor k = 1:3\0acc = acc + k;\0end\nfunction r = twice(v)\0r = 2 * v;\0\n"s);
  }
  HistoryFile again(path_);
  EXPECT_EQ(Lines(again), (std::vector<std::string>{"x = 1;", "for k = 1:3\nacc = acc + k;\nend",
                                                     "function r = twice(v)\nr = 2 * v;\n"}));
}

TEST_F(HistoryFileTest, TheFileStaysWithinItsBound) {
  const size_t entered = 5 * kHistoryFileLines + 7;
  {
    HistoryFile file(path_);
    for (size_t i = 0; i < entered; ++i) file.Append("line " + std::to_string(i));
    size_t fileLines = 0;
    for (char c : FileText()) fileLines += c == '\n' ? 1 : 0;
    EXPECT_LT(fileLines, 2 * kHistoryFileLines);
    EXPECT_GE(fileLines, kHistoryFileLines);
  }
  HistoryFile again(path_);
  ASSERT_EQ(again.lines().size(), kHistoryFileLines);
  EXPECT_EQ(again.lines().front(), "line " + std::to_string(entered - kHistoryFileLines));
  EXPECT_EQ(again.lines().back(), "line " + std::to_string(entered - 1));
}

TEST_F(HistoryFileTest, ALastLineCutShortIsDropped) {
  { HistoryFile make(path_); }
  std::ofstream(path_, std::ios::binary) << "a\nb\npart";
  HistoryFile file(path_);
  EXPECT_EQ(Lines(file), (std::vector<std::string>{"a", "b"}));
  file.Append("c");
  EXPECT_EQ(FileText(), "a\nb\nc\n");
}

TEST_F(HistoryFileTest, AFileThatCannotBeReadIsSkippedWithOneWarning) {
  ASSERT_EQ(std::system(("mkdir -p " + path_).c_str()), 0);  // a folder where the file goes
  HistoryFile file(path_);
  const std::string warning = file.TakeWarning();
  EXPECT_NE(warning.find(path_ + " cannot be read"), std::string::npos) << warning;
  EXPECT_EQ(file.TakeWarning(), "");
  file.Append("x = 1;");
  EXPECT_TRUE(file.lines().empty());
  EXPECT_EQ(file.TakeWarning(), "");
}

// Anything but a regular file at the path is skipped at once with the one
// warning: a FIFO once blocked the start for ever, and a link to a device
// that never ends was read without end.
TEST_F(HistoryFileTest, HistoryPathThatIsNotARegularFileIsSkipped) {
  struct Kind {
    const char* name;
    const char* make;   // a shell command making it at $P
    const char* reason;
  };
  const Kind kinds[] = {
      {"a FIFO", "mkfifo \"$P\"", "not a regular file"},
      {"a link to /dev/zero", "ln -s /dev/zero \"$P\"", "not a regular file"},
      {"a link to /dev/full", "ln -s /dev/full \"$P\"", "not a regular file"},
      {"a folder", "mkdir \"$P\"", "Is a directory"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_EQ(std::system(("rm -rf " + folder_ + "/state && mkdir -p " + folder_ + "/state/qel && P=" +
                           path_ + " && " + kind.make)
                              .c_str()),
              0);
    HistoryFile file(path_);
    EXPECT_EQ(file.TakeWarning(),
              "qel: the history file " + path_ + " cannot be read (" + kind.reason +
                  "): lines are recalled in this run only\n");
    EXPECT_TRUE(file.lines().empty());
    file.Append("x = 1;");
    EXPECT_TRUE(file.lines().empty());
    EXPECT_EQ(file.TakeWarning(), "");
  }
}

TEST_F(HistoryFileTest, ALineOverTheBoundIsDroppedAndTheLinesAfterItKept) {
  { HistoryFile make(path_); }
  std::ofstream(path_, std::ios::binary) << "a\n" << std::string(20 * kHistoryLineBytes, 'x') << "\nb\n";
  HistoryFile file(path_);
  EXPECT_EQ(file.TakeWarning(), "");
  EXPECT_EQ(Lines(file), (std::vector<std::string>{"a", "b"}));
}

TEST_F(HistoryFileTest, AFileOverTheSizeBoundIsReadFromItsEnd) {
  { HistoryFile make(path_); }
  size_t lines = 0;
  {
    std::ofstream out(path_, std::ios::binary);
    const std::string filler(1000, 'f');
    for (size_t bytes = 0; bytes <= kHistoryFileBytes; bytes += filler.size() + 1, ++lines) {
      out << filler << "\n";
    }
    out << "last 1\nlast 2\n";
  }
  HistoryFile file(path_);
  EXPECT_EQ(file.TakeWarning(), "");
  ASSERT_EQ(file.lines().size(), kHistoryFileLines);
  EXPECT_EQ(file.lines().back(), "last 2");
  EXPECT_LT(FileText().size(), kHistoryFileBytes / 2);  // written again with its last lines
}

TEST_F(HistoryFileTest, AFileThatCannotBeWrittenIsSkippedWithOneWarning) {
  std::ofstream(folder_ + "/state") << "a file where a folder goes";
  HistoryFile file(path_);
  const std::string warning = file.TakeWarning();
  EXPECT_NE(warning.find(path_ + " cannot be written"), std::string::npos) << warning;
  file.Append("x = 1;");
  EXPECT_EQ(file.TakeWarning(), "");
}

}  // namespace
}  // namespace qel
