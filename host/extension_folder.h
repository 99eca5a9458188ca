// Where the shell looks for the extension libraries an image names: only
// in its extension folder beside the program, and only under bare names,
// so that a name taken from an image or an application file can never
// reach a library elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// The folder beside the program that holds extension libraries.
inline constexpr char kExtensionFolderName[] = "ZVRuntimeExt";

// The extension folder of a program: the program's folder (up to its last
// '/' or '\', the current folder without one) and the folder name.
std::string ExtensionFolderOf(std::string_view programPath);

// folder + '/' + name + suffix, or false (path untouched) when the name is
// not bare (IsBareExtensionName: letters, digits, '_' and '-', 1 to 64 of
// them).
bool ExtensionFilePath(std::string_view folder, const char* name, int32_t length,
                       std::string_view suffix, std::string* path);

}  // namespace qel
