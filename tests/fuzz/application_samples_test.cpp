// The application fuzz targets on sound input: the applications of their
// corpus load and draw, and the images made from them restore and draw, so
// that the targets reach past the loader's and the restore's first checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_entries.h"

namespace qel::fuzz {
namespace {

std::string ReadCorpusText(const char* name) {
  const std::filesystem::path path =
      std::filesystem::path(QEL_FUZZ_CORPUS_DIR) / "zv_application" / name;
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Applications of the corpus that load on their own (a data file needs its
// application beside it).
constexpr const char* kApplications[] = {
    "point.zv",       "declarations.zv", "runtime_builtins.zv", "carry.zv",
    "field.zv",       "legend.zv",       "button.zv",           "counter.zv",
    "figures.zv",     "point_menus.zv",  "embedded_files.zv",   "plain_code.zv",
};

TEST(ApplicationSamplesTest, CorpusApplicationsLoadAndDraw) {
  for (const char* name : kApplications) {
    SCOPED_TRACE(name);
    const std::string text = ReadCorpusText(name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(RunZvApplication(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
  }
  // The draw handler runs: its failure is the answer.
  constexpr char kFailingDraw[] = "figure \"f\"\ndraw error('no drawing')\n";
  EXPECT_NE(RunZvApplication(reinterpret_cast<const uint8_t*>(kFailingDraw), sizeof kFailingDraw - 1),
            0);
}

TEST(ApplicationSamplesTest, SampleImagesRestoreAndDraw) {
  for (const char* name : {"point.zv", "declarations.zv"}) {
    SCOPED_TRACE(name);
    const std::string text = ReadCorpusText(name);
    const std::vector<uint8_t> image = MakeSampleRuntimeImage(text, name);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(RunRuntimeImage(image.data(), image.size()), 0);
    const std::vector<uint8_t> program = MakeSampleAppendedImage(text, name);
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(RunAppendedImage(program.data(), program.size()), 0);
  }
}

// The TeX target's settings byte: a formula converts whatever the reading
// and the arena, but the smallest arena, which the converter's own macros
// overflow, and an endless macro fills the others.
TEST(ApplicationSamplesTest, TexSettingsByte) {
  struct Case {
    uint8_t settings;
    const char* text;
    int expect;
  };
  const Case cases[] = {
      {1, "$x_i^2 + \\alpha$", 0},
      {1 | 2 << 3, "$x_i^2 + \\alpha$", 0},  // one unit at a time
      {0, "$x$", 2},
      {7, "$\\def\\a{x\\a}\\a$", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> input{c.settings};
    input.insert(input.end(), c.text, c.text + std::char_traits<char>::length(c.text));
    EXPECT_EQ(RunTexConversion(input.data(), input.size()), c.expect);
  }
}

}  // namespace
}  // namespace qel::fuzz
