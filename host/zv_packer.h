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
};

// Creates a runtime as the shell does, loads the application into instance
// 0 with its text kept, checks it (warnings on descriptor 2), and saves the
// image (host value MemMax, host text the information line, history
// discarded; no init runs) after the shell's bytes into *program. 0, or the
// load's or save's error; *stage names the step that failed.
[[nodiscard]] int PackApplication(const PackRequest& request, std::vector<uint8_t>* program,
                                  const char** stage);

// The packer's extension resolver: extensions are native libraries of the
// shell's platform, which this build cannot load; every name gives 1000
// notSupported (a name that is not bare, 12 illegal).
int RefuseExtension(RuntimeHeader* rt, const char* name, int32_t length, void* data);

}  // namespace qel
