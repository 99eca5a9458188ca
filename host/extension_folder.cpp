// Extension folders and file names.
#include "host/extension_folder.h"

#include "runtime/runtime_image.h"

namespace qel {

// Builds the paths where extension libraries are looked for: a folder beside the program, then a
// file in it, whose name must first pass the bare-name test.
std::string ExtensionFolderOf(std::string_view programPath) {
  const size_t slash = programPath.find_last_of("/\\");
  // /opt/run gives /opt/ZVRuntimeExt, and plain run gives ./ZVRuntimeExt.
  std::string folder = slash == std::string_view::npos ? std::string(".")
                                                       : std::string(programPath.substr(0, slash));
  folder += '/';
  folder += kExtensionFolderName;
  return folder;
}

bool ExtensionFilePath(std::string_view folder, const char* name, int32_t length,
                       std::string_view suffix, std::string* path) {
  if (name == nullptr || !IsBareExtensionName(name, length)) return false;
  path->assign(folder);
  path->push_back('/');
  path->append(name, static_cast<size_t>(length));
  path->append(suffix);
  return true;
}

}  // namespace qel
