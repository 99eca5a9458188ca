// hasfeature's feature lists.
#include "lib/numeric/small_builtins.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

// Checks that a feature name matches only as a whole line of the newline-separated list, case
// included; the blank line must not make an empty name match.
TEST(SmallBuiltinsTest, FeatureListLines) {
  const char* list = "fileio\n\nclipboard\n";
  EXPECT_TRUE(FeatureListContains(list, "fileio", 6));
  EXPECT_TRUE(FeatureListContains(list, "clipboard", 9));
  EXPECT_FALSE(FeatureListContains(list, "file", 4));
  EXPECT_FALSE(FeatureListContains(list, "FILEIO", 6));
  EXPECT_FALSE(FeatureListContains(list, "", 0));
  EXPECT_FALSE(FeatureListContains("", "fileio", 6));
}

}  // namespace
}  // namespace qel
