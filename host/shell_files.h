// The shell's files: fopen and the descriptor hooks of the 32 files that
// applications open, in binary or text mode, over the host's file
// services. The table lives in the engine's named data. Every host with a
// file system registers them: the desktop shell and the packer in the
// shell's second table, the console in its own.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// The shell's files: descriptors base .. base + 31, the base taken from the
// engine (a block of 1024 numbers) at the first fopen.
inline constexpr int32_t kShellFileCount = 32;
inline constexpr int32_t kShellFdBlock = 1024;
// The longest environment value, dialog path and file name the built-ins
// take.
inline constexpr int32_t kShellTextCapacity = 4096;

// What the file built-ins need of the operating system; the selector of
// their records points at it. Every member may be null. open: access 0
// read, 1 read-write at the end without creating, 2 create read-write; a
// handle >= 0, -1 when it cannot be opened. read: bytes read (0 at the
// end), -1 on error. seek: origin 0 start, 1 current, 2 end; the new
// position, -1 on error. Null open: every fopen gives -1.
struct HostFileServices {
  void* data = nullptr;  // passed to every callback below
  int32_t (*fileOpen)(const char* name, int32_t access, void* data) = nullptr;
  int32_t (*fileRead)(int32_t handle, uint8_t* buffer, int32_t capacity, void* data) = nullptr;
  bool (*fileWrite)(int32_t handle, const uint8_t* bytes, int32_t length, void* data) = nullptr;
  void (*fileClose)(int32_t handle, void* data) = nullptr;
  int64_t (*fileSeek)(int32_t handle, int64_t offset, int32_t origin, void* data) = nullptr;
  bool (*fileFlush)(int32_t handle, void* data) = nullptr;
};

// Creates the file table in the engine's named data. Registration calls
// it before any code runs: creating named data moves the data stack, which
// a hook must never do under its caller's bytes.
[[nodiscard]] int CreateShellFileTable(EngineContext* ctx);

// fopen(name, mode): the descriptor (a double), or -1 when the file cannot
// be opened. kTooManyOpenFiles with 32 open; 108 for a mode letter other
// than r, a, w. The selector is the HostFileServices.
[[nodiscard]] int ShellFopen(EngineContext* ctx, int32_t nargin, int32_t nargout,
                             uintptr_t selector);

// Descriptor hooks; 301 for a descriptor that is not an open shell file.
// Text mode writes every line end (CR, LF, CR LF or LF CR) as LF, the
// platform's, and reads CR and CR LF as LF, a CR at the end of one read and
// an LF at the start of the next making one line end.
[[nodiscard]] int ShellFileWriteHook(EngineContext* ctx, int32_t fd, const uint8_t* bytes,
                                     int32_t length, uintptr_t selector);
[[nodiscard]] int ShellFileReadHook(EngineContext* ctx, int32_t fd, uint8_t* buffer,
                                    int32_t capacity, int32_t* count, uintptr_t selector);
// Descriptor -1 closes every shell file.
[[nodiscard]] int ShellFileCloseHook(EngineContext* ctx, int32_t fd, uintptr_t selector);
[[nodiscard]] int ShellFileControlHook(EngineContext* ctx, int32_t fd, int32_t request,
                                       int32_t* value, uintptr_t selector);

// Reads the char argument at `depth` as UTF-8 text followed by a NUL, for
// names that reach the operating system (paths, variables, URLs): 45 for a
// value that is no text, kBadArg for an embedded NUL (the name would
// stop there and name another file), kObjTooLarge when it does not fit.
// The argument is not changed.
[[nodiscard]] int GetUtf8TextArg(EngineContext* ctx, int32_t depth, char* buffer,
                                 int32_t capacity, int32_t* length);

}  // namespace qel
