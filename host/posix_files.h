// The host's file services over POSIX descriptors, shared by every host
// with a file system (the desktop shell, the console).
#pragma once

#include <cstdint>

#include "host/shell_files.h"

namespace qel {

// Files on POSIX descriptors, closed on exec so that launched programs do
// not inherit them; a directory never opens. The callbacks take no data.
HostFileServices PosixFileServices();

// The callbacks themselves, for hosts that read files of their own (the
// shell's source reader).
int32_t PosixFileOpen(const char* name, int32_t access, void* data);
int32_t PosixFileRead(int32_t handle, uint8_t* buffer, int32_t capacity, void* data);

}  // namespace qel
