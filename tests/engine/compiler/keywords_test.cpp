// The language's one keyword table, read by the two readers of blocks: the
// scan of open constructs (the console's) and the compiler. For every
// keyword that opens a block both find it open until its closing keyword,
// the compiler naming it; the spelled-out ends that are no keywords close
// nothing for either.
#include "engine/compiler/keywords.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "console/console_session.h"
#include "engine/compiler/command_line.h"
#include "engine/compiler/scanner.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"

namespace qel {
namespace {

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

class KeywordTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(session.status(), 0); }

  int32_t OpenBlocks(const std::string& text) {
    return ScanOpenConstructs(nullptr, text.data(), static_cast<int32_t>(text.size())).blocks;
  }
  // Compiles the text as the console runs it, without running it: the
  // result code, the error stream's text in *said.
  int Compile(const std::string& text, std::string* said) {
    out.clear();
    const int rc = PrepareCommandLine(session.ctx(), text.data(), static_cast<int32_t>(text.size()), true);
    (void)UnwindFrames(session.ctx(), 0);
    *said = out;
    return rc;
  }

  std::string out;
  ConsoleSession session{size_t{16} << 20, Collect, Collect, &out};
};

// A statement that opens each block, and the one that closes it.
struct Block {
  const char* head;
  const char* close;
};
const std::map<std::string, Block> kBlockSamples = {
    {"if", {"if x > 0", "end"}},
    {"for", {"for k = 1:2", "end"}},
    {"parfor", {"parfor k = 1:2", "end"}},
    {"while", {"while x > 0", "end"}},
    {"switch", {"switch x", "end"}},
    {"try", {"try", "end"}},
    {"spmd", {"spmd", "end"}},
    {"repeat", {"repeat", "until x > 0"}},
};

TEST_F(KeywordTableTest, EveryBlockKeywordOpensForBothReaders) {
  int32_t openers = 0;
  for (const LanguageKeyword& k : kLanguageKeywords) {
    if (k.block != BlockRole::kOpens) continue;
    ++openers;
    const auto sample = kBlockSamples.find(k.word);
    ASSERT_NE(sample, kBlockSamples.end()) << "no sample block for \"" << k.word << "\"";
    const std::string open = std::string(sample->second.head) + "\ny = 1;\n";
    const std::string closed = open + sample->second.close + "\n";
    std::string said;
    EXPECT_EQ(OpenBlocks(open), 1) << open;
    EXPECT_EQ(Compile(open, &said), kUnboundedConstruct) << open << said;
    EXPECT_NE(said.find(std::string("'") + k.word + "'"), std::string::npos) << said;
    EXPECT_EQ(OpenBlocks(closed), 0) << closed;
    EXPECT_EQ(Compile(closed, &said), kSuspended) << closed << said;
  }
  EXPECT_EQ(openers, static_cast<int32_t>(kBlockSamples.size()));
}

TEST_F(KeywordTableTest, SpelledOutEndsAreNamesForBothReaders) {
  for (const char* end : {"endif", "endfor", "endwhile", "endswitch", "endtry", "end_"}) {
    const std::string text = std::string("if x > 0\ny = 1;\n") + end + "\n";
    std::string said;
    EXPECT_EQ(OpenBlocks(text), 1) << text;
    EXPECT_EQ(Compile(text, &said), kUnboundedConstruct) << text << said;
  }
}

}  // namespace
}  // namespace qel
