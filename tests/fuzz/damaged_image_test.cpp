// Damaged engine images: every byte of a real image (compiled functions,
// frames of a suspended run, a waiting task, variables of every kind)
// changed in turn, restored, and the result run. A restore must refuse each
// damage that describes no sound state with 600, and nothing may crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/value/engine_image.h"
#include "engine/value/error_codes.h"
#include "fuzz/fuzz_entries.h"

namespace qel::fuzz {
namespace {

// The changes made to each byte: all bits for every byte, the lowest and
// the highest bit for a spread of bytes.
constexpr uint8_t kFlips[] = {0xFF, 0x01, 0x80};
constexpr size_t kSpread = 7;

// Every byte of the header, the stacks, variable memory (values, and the
// code inline functions keep inside them), the function records, the code
// and the symbol pool.
TEST(DamagedImageTest, EveryChangedByteIsRefusedOrRuns) {
  const std::vector<uint8_t> good = MakeSampleEngineImage();
  ASSERT_GT(good.size(), size_t{kImageHeaderBytes});
  EXPECT_EQ(RunEngineImage(good.data(), good.size()), kOk);
  std::vector<uint8_t> damaged = good;
  int32_t refused = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    for (size_t k = 0; k < std::size(kFlips); ++k) {
      if (k > 0 && at % kSpread != k) continue;
      const uint8_t flip = kFlips[k];
      damaged[at] = static_cast<uint8_t>(good[at] ^ flip);
      const int rc = RunEngineImage(damaged.data(), damaged.size());
      ASSERT_TRUE(rc == kOk || rc == kInit || IsGrowthCode(rc)) << "byte " << at << " rc " << rc;
      if (rc == kInit) ++refused;
      damaged[at] = good[at];
    }
  }
  EXPECT_GT(refused, 0);
}

// Byte ranges [begin, end) of an image.
struct ByteRange {
  size_t begin;
  size_t end;
};

// The parts of the sample image whose every bit is changed: the header,
// the descriptor stack (frames and descriptors), the function records and
// the compiled code (from the header's counts); and the code the inline
// function `h` keeps inside its value in variable memory: the words before
// its text, led by their count.
std::vector<ByteRange> CodeAndFrameRanges(const std::vector<uint8_t>& image) {
  EngineImageHeader h{};
  std::memcpy(&h, image.data(), sizeof h);
  const size_t desc = kImageHeaderBytes;
  const size_t var = desc + 4 * size_t(h.descWords) + 8 * size_t(h.dataCells);
  const size_t records = var + 8 * size_t(h.varCells);
  const size_t code = records + 16 * size_t(h.records);
  std::vector<ByteRange> ranges = {{0, var}, {records, code + 2 * size_t(h.codeWords)}};
  constexpr std::string_view kInlineText = "function y=f(t);y=t+fa(t);";
  const auto text = std::search(image.begin() + var, image.begin() + records, kInlineText.begin(),
                                kInlineText.end());
  const size_t textCount = size_t(text - image.begin()) - 2;
  for (size_t at = textCount - 2; text != image.begin() + records && at > var; at -= 2) {
    int16_t words = 0;
    std::memcpy(&words, image.data() + at, 2);
    if (words >= 0 && at + 2 + 2 * size_t(words) == textCount) {
      ranges.push_back({at, textCount});
      break;
    }
  }
  return ranges;
}

// Every bit of the code and the frames flipped alone. A library call in
// the inline function's code turned into one asking `balance` (two outputs
// at most) for 331 outputs once restored with 0; the built-in's drop below
// its outputs then overwrote the base frame, and unwinding never ended.
TEST(DamagedImageTest, EveryFlippedBitOfCodeAndFramesIsRefusedOrRuns) {
  const std::vector<uint8_t> good = MakeSampleEngineImage();
  ASSERT_GT(good.size(), size_t{kImageHeaderBytes});
  const std::vector<ByteRange> ranges = CodeAndFrameRanges(good);
  ASSERT_EQ(ranges.size(), 3u) << "the inline function's code was not found";
  std::vector<uint8_t> damaged = good;
  for (const ByteRange& range : ranges) {
    ASSERT_LE(range.end, good.size());
    for (size_t at = range.begin; at < range.end; ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        damaged[at] = static_cast<uint8_t>(good[at] ^ (1u << bit));
        const int rc = RunEngineImage(damaged.data(), damaged.size());
        ASSERT_TRUE(rc == kOk || rc == kInit || IsGrowthCode(rc))
            << "byte " << at << " bit " << bit << " rc " << rc;
        damaged[at] = good[at];
      }
    }
  }
}

// A cut image is refused wherever it ends.
TEST(DamagedImageTest, TruncatedImagesAreRefused) {
  const std::vector<uint8_t> good = MakeSampleEngineImage();
  for (size_t size = 0; size < good.size(); size += 1 + size / 16) {
    const int rc = RunEngineImage(good.data(), size);
    EXPECT_TRUE(rc == kEof || rc == kInit) << "size " << size << " rc " << rc;
  }
}

}  // namespace
}  // namespace qel::fuzz
