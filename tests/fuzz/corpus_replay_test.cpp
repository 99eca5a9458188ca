// Replays the fuzz targets' regression corpus (fuzz/corpus/<target>/)
// through their entry points: every input, including those that once
// crashed a component, must come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_entries.h"

namespace qel::fuzz {
namespace {

using Entry = int (*)(const uint8_t* data, size_t size);

struct Target {
  const char* folder;
  Entry entry;
};

// Each folder name is also the suffix of its test's name, so a new row needs a unique one made of
// letters, digits and underscores only.
constexpr Target kTargets[] = {
    {"qel_text", RunQelText},
    {"engine_image", RunEngineImage},
    {"xml", RunXmlDocument},
    {"markup", RunMarkupConversion},
    {"zv_application", RunZvApplication},
    {"runtime_image", RunRuntimeImage},
    {"appended_image", RunAppendedImage},
    {"tex", RunTexConversion},
};

// The stream-buffer iterators take the bytes raw, whitespace included, and a signed char of -1
// becomes 255 in the vector. A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CorpusReplayTest : public ::testing::TestWithParam<Target> {};

TEST_P(CorpusReplayTest, EveryInputComesBack) {
  const std::filesystem::path folder = std::filesystem::path(QEL_FUZZ_CORPUS_DIR) / GetParam().folder;
  // Stops the test here, because directory_iterator would throw on a missing folder.
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    if (item.is_regular_file()) files.push_back(item.path());
  }
  // Directory order is unspecified; sorting replays the inputs in the same order on every run.
  std::sort(files.begin(), files.end());
  // Without this check an empty folder would pass with nothing replayed.
  ASSERT_FALSE(files.empty()) << folder;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::vector<uint8_t> bytes = ReadFile(file);
    (void)GetParam().entry(bytes.data(), bytes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplayTest, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.folder);
                         });

}  // namespace
}  // namespace qel::fuzz
