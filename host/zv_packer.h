// The packer: an application file becomes a program, the shell program
// with the saved runtime image appended, which the shell restores when it
// starts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/shell_libraries.h"

namespace qel {

struct PackRequest {
  std::string applicationName;        // the file's name, as the loader records it
  std::string applicationText;        // the ZV file's bytes
  std::span<const uint8_t> shell;     // the shell program's bytes
  std::string infoLine;               // the image's host text
  size_t memMax = 0;                  // the image's host value; 0: the shell's default
  ShellHostServices services;         // the console at least, for the load's messages
  // The folders the application's extension libraries are looked for in,
  // in order (the shell's ZVRuntimeExt among them); none: ZVRuntimeExt
  // beside this program.
  std::vector<std::string> extensionFolders;
};

// Creates a runtime as the shell does, loads the application into instance
// 0 with its text kept (and its extensions), checks it (warnings on descriptor 2), and saves the
// image (host value MemMax, host text the information line, history
// discarded; no init runs) after the shell's bytes into *program, then
// restores that image in a new runtime as the shell would. 0, or the
// load's, save's or restore's error; *stage names the step that failed
// ("create", "load", "check", "save" or "restore"). An extension the
// application names that no folder holds fails the load with 600 and its
// name in *missing (may be null). *message (may be null) gets a failed
// load's error as the runtime words it, with the line it happened at.
[[nodiscard]] int PackApplication(const PackRequest& request, std::vector<uint8_t>* program,
                                  const char** stage, std::string* missing = nullptr,
                                  std::string* message = nullptr);


}  // namespace qel
