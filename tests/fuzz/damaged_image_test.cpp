// Damaged engine images: every byte of a real image (compiled functions,
// frames of a suspended run, a waiting task, variables of every kind)
// changed in turn, restored, and the result run. A restore must refuse each
// damage that describes no sound state with 600, and nothing may crash.
#include <gtest/gtest.h>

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
