// Extension libraries are looked for only in the extension folder, under
// bare names.
#include <gtest/gtest.h>

#include <string>

#include "host/extension_folder.h"

namespace qel {
namespace {

TEST(ExtensionFolder, OnlyBareNamesMakeAPathInsideTheFolder) {
  EXPECT_EQ(ExtensionFolderOf("/opt/app/zvrun"), "/opt/app/ZVRuntimeExt");
  // Either separator ends the program's folder, but the one that joins is '/' in both cases, hence
  // the mixed path expected here.
  EXPECT_EQ(ExtensionFolderOf("C:\\apps\\zvrun.exe"), "C:\\apps/ZVRuntimeExt");
  EXPECT_EQ(ExtensionFolderOf("zvrun"), "./ZVRuntimeExt");
  struct Case {
    // A std::string, since one name holds a NUL: built with its length of 5, "ab\0cd" keeps all
    // five characters, where a plain literal would stop at two.
    std::string name;
    const char* path;  // null: refused
  };
  const Case cases[] = {
      {"mathext", "/x/ZVRuntimeExt/mathext.so"},
      {"plot-2_b", "/x/ZVRuntimeExt/plot-2_b.so"},
      {"../evil", nullptr},
      {"a/b", nullptr},
      {"a\\b", nullptr},
      {"c:x", nullptr},
      {"lib.so", nullptr},
      {"", nullptr},
      {std::string(65, 'a'), nullptr},
      {std::string("ab\0cd", 5), nullptr},
  };
  for (const Case& c : cases) {
    // A refused name must leave the caller's path as it was, which this starting value makes
    // visible.
    std::string path = "untouched";
    const bool ok = ExtensionFilePath("/x/ZVRuntimeExt", c.name.data(),
                                      static_cast<int32_t>(c.name.size()), ".so", &path);
    if (c.path == nullptr) {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(path, "untouched");
    } else {
      EXPECT_TRUE(ok) << c.name;
      EXPECT_EQ(path, c.path);
    }
  }
}

}  // namespace
}  // namespace qel
