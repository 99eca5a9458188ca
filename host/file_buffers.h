// The buffers the host keeps for one open file beside the engine's block:
// bytes read from the system ahead of the engine's position and kept behind
// it, and bytes written but not yet handed to the system. Read-ahead and
// written bytes are no state of the engine, and no image saves them.
#pragma once

#include <cstdint>
#include <vector>

namespace qel {

struct HostFileServices;

// Read-ahead: a file reads the system in pieces of this many bytes, so that
// a line read costs a system call a piece rather than one a byte; written
// bytes go to the system in pieces of up to this many.
inline constexpr int32_t kShellFileBufferBytes = 1 << 16;

// Which file a handle reads, so that each descriptor of a file sees what
// the others wrote: its device and inode. `known` false where the system
// cannot tell; such a file counts as the same as every other.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool known = false;
};

// Whether two handles may read the same file.
[[nodiscard]] bool MaySameFile(const FileIdentity& a, const FileIdentity& b);

// Bytes on the host's heap that grow without being cleared, in place where
// the system can (a large block is remapped rather than copied): the
// read-ahead of a pipe holds all of a large read.
class GrowingBytes {
 public:
  GrowingBytes() = default;
  GrowingBytes(const GrowingBytes&) = delete;
  GrowingBytes& operator=(const GrowingBytes&) = delete;
  ~GrowingBytes();

  [[nodiscard]] uint8_t* data() const { return data_; }
  [[nodiscard]] int64_t size() const { return size_; }
  uint8_t& operator[](int64_t i) const { return data_[i]; }
  // Room for `size` bytes, the first ones kept; false (nothing changed)
  // when the system refuses the memory.
  [[nodiscard]] bool Resize(int64_t size);
  // Gives the memory back.
  void Release();

 private:
  uint8_t* data_ = nullptr;
  int64_t size_ = 0;
};

// The buffers of one open file. Bytes [0, start) were delivered to the
// engine and stay for a step back (the part of a character that a line
// read's maximum would cut, the part row of an fread, a read that runs
// again after the block grew), which works on a pipe too; bytes
// [start, end) were read from the system and not yet delivered, so the
// system's position stands end - start bytes past the engine's. Written
// bytes wait in `pending` only while nothing is read ahead: the engine's
// position then stands that many bytes past the system's.
struct ShellFileBuffer {
  int32_t handle = -1;       // the host's handle; -1 when no file is open
  bool seekable = false;     // the system sets positions (not a pipe or terminal)
  bool writeFailed = false;  // the system refused written bytes: writes, flush and close fail
  FileIdentity identity;
  GrowingBytes bytes;
  int64_t start = 0;
  int64_t end = 0;
  // Where the current read began: what it delivers stays behind until the
  // next read begins.
  int64_t mark = 0;
  std::vector<uint8_t> pending;
};

// The bytes read ahead and not yet delivered.
[[nodiscard]] inline int64_t HeldBytes(const ShellFileBuffer& b) { return b.end - b.start; }

// Makes `b` the buffers of the open `handle`: whether it seeks and which
// file it reads, asked of the services; nothing held.
void OpenFileBuffer(ShellFileBuffer* b, const HostFileServices& s, int32_t handle);
// Forgets the file and gives the memory back.
void CloseFileBuffer(ShellFileBuffer* b);

// A read of the engine begins: what it delivers stays behind it.
inline void BeginFileRead(ShellFileBuffer* b) { b->mark = b->start; }

// Reads the system once into the buffer's end, room made for at least
// `want` bytes (a piece at least): the bytes read, 0 at the end of the
// file, -1 on an error.
int64_t RefillFileBuffer(ShellFileBuffer* b, const HostFileServices& s, int64_t want);

// Up to `capacity` bytes as the system holds them, the read-ahead first,
// read until the count is met or the file ends (a pipe or a terminal
// delivers what it has at each read). Without `throughBuffer` a large rest
// goes straight from the system to `out` and nothing stays behind (a seek
// serves a step back there). The bytes given, short only at the end of the
// file; -1 on an error before any byte.
int64_t TakeFileBytes(ShellFileBuffer* b, const HostFileServices& s, uint8_t* out,
                      int64_t capacity, bool throughBuffer);

// Steps back over the last `delivered` bytes the engine read, within the
// bytes kept behind (a text file's CR LF pair delivered one byte): false
// when they do not reach so far back.
[[nodiscard]] bool StepBackInFileBuffer(ShellFileBuffer* b, int64_t delivered, bool textMode);

// Gives the read-ahead back to the system, so that its position is the
// engine's, and forgets the bytes kept behind (before a write, which may
// change them, or a seek). False when the system cannot go back (a pipe):
// the bytes then stay.
bool DropFileReadAhead(ShellFileBuffer* b, const HostFileServices& s);

// Writes `count` bytes at the engine's position: kept in `pending` (handed
// to the system when it fills, or at the flush), a large write handed at
// once after what waits. The read-ahead must have been dropped. 0, or
// kIoErr when the system refuses or refused earlier.
[[nodiscard]] int WriteFileBytes(ShellFileBuffer* b, const HostFileServices& s,
                                 const uint8_t* bytes, int64_t count);
// Hands the written bytes to the system. 0, or kIoErr when it refuses them
// now or refused earlier ones.
[[nodiscard]] int FlushFileWrites(ShellFileBuffer* b, const HostFileServices& s);

}  // namespace qel
