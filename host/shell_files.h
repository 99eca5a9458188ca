// The shell's files: fopen and the descriptor hooks of the 32 files that
// applications open, in binary or text mode, over the host's file
// services. The table lives in the engine's named data. Every host with a
// file system registers them: the desktop shell and the packer in the
// shell's second table, the console in its own.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "host/file_buffers.h"

namespace qel {

// The shell's files: descriptors base .. base + 31, the base taken from the
// engine (a block of 1024 numbers) at the first fopen.
inline constexpr int32_t kShellFileCount = 32;
inline constexpr int32_t kShellFdBlock = 1024;
// The longest environment value, dialog path and file name the built-ins
// take.
inline constexpr int32_t kShellTextCapacity = 4096;

// The state of one open shell file: the host's handle + 1 (0: free), its
// mode (ShellFileMode), and whether the last byte a line read delivered was
// a CR whose LF, if one follows, belongs to it.
struct ShellFileEntry {
  int32_t handle;
  uint16_t textMode;
  uint16_t pendingCr;
};

// The modes of ShellFileEntry::textMode.
enum ShellFileMode : uint16_t {
  kShellBinaryMode = 0,  // bytes as they are; a line ends at a CR or an LF
  kShellTextMode = 1,    // 't': CR and CR LF read as LF, line ends written as LF
  // The standard input: its line reads take CR LF as one line end, as text
  // mode does, and its byte reads give the bytes as they are.
  kShellLinesMode = 2,
};

// What the host keeps of the shell's files beside the engine's block: the
// buffers of each file of the table, and the standard input when it is
// read as a file (a pipe or a file given to the console, not the terminal
// it edits on), served as descriptor 0.
struct ShellFileBuffers {
  ShellFileBuffer files[kShellFileCount];
  ShellFileEntry standardInput;  // handle 0: descriptor 0 is not a file here
  ShellFileBuffer standardInputBuffer;
};

// What the file built-ins need of the operating system; the selector of
// their records points at it. Every member may be null. open: access 0
// read, 1 read-write at the end without creating, 2 create read-write; a
// handle >= 0, -1 when it cannot be opened. read: bytes read (0 at the
// end), -1 on error. seek: origin 0 start, 1 current, 2 end; the new
// position, -1 on error. identity: the device and inode of the handle's
// file, false when it cannot tell. Null open or null buffers: every fopen
// gives -1.
struct HostFileServices {
  void* data = nullptr;  // passed to every callback below
  int32_t (*fileOpen)(const char* name, int32_t access, void* data) = nullptr;
  int32_t (*fileRead)(int32_t handle, uint8_t* buffer, int32_t capacity, void* data) = nullptr;
  bool (*fileWrite)(int32_t handle, const uint8_t* bytes, int32_t length, void* data) = nullptr;
  void (*fileClose)(int32_t handle, void* data) = nullptr;
  int64_t (*fileSeek)(int32_t handle, int64_t offset, int32_t origin, void* data) = nullptr;
  bool (*fileFlush)(int32_t handle, void* data) = nullptr;
  bool (*fileIdentity)(int32_t handle, uint64_t* device, uint64_t* inode, void* data) = nullptr;
  // The host's buffers of the files and the standard input.
  ShellFileBuffers* buffers = nullptr;
};

// Clears the buffers of `s` (every file closed) and makes the host's handle
// `standardInput` (-1: none) descriptor 0.
void ResetShellFileBuffers(const HostFileServices& s, int32_t standardInput);

// Hands the bytes written to every file to the system: at the end of a
// command line at the console, when the packed program waits for the user,
// and before a program ends. 0, or kIoErr when the system refused some
// (that file's next write, flush and close fail too).
[[nodiscard]] int FlushShellFileWrites(const HostFileServices& s);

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
// platform's, and reads CR and CR LF as LF, wherever reads and seeks fall.
// Writes wait in the file's buffer until it fills, the file is read, sought,
// told, flushed or closed, another descriptor of the same file is read or
// written, or the host flushes (FlushShellFileWrites); a write drops what
// every descriptor of the file read ahead. A read goes on until its count
// is met or the file ends, on a pipe as on a file. The read hook is of the
// kind that reads a line itself (kReadKindBuffered): a negative capacity
// asks for one line of at most -capacity bytes.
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
