// Read-ahead, the bytes kept behind the position, and written bytes held
// back, of one open file over the host's file services.
#include "host/file_buffers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/value/error_codes.h"
#include "host/shell_files.h"
#include "text/text_mode.h"

namespace qel {
namespace {

// Bytes of earlier reads kept behind the current one: a line read with a
// maximum steps back over the few bytes of a character it read in several
// calls, and a text file's step back looks at the CR before an LF.
constexpr int64_t kKeptBehind = 16;
// A buffer that grew for one large read past this size gives its memory
// back once its bytes fit a piece again.
constexpr int64_t kLargeBuffer = int64_t{8} * kShellFileBufferBytes;
// One read or write of the system takes at most this much: its count is
// 32-bit.
constexpr int64_t kMaxSystemCount = INT32_MAX;

int32_t SystemCount(int64_t want) {
  return static_cast<int32_t>(std::min(want, kMaxSystemCount));
}

// Room for `want` bytes at the end: the bytes before the current read's
// start (but the last few) go, and the buffer grows when that is not
// enough; it shrinks again after a large read. False when the system
// refuses the memory.
bool MakeRoom(ShellFileBuffer* b, int64_t want) {
  const int64_t size = b->bytes.size();
  if (b->end + want <= size) return true;
  const int64_t keepFrom = std::max<int64_t>(0, b->mark - kKeptBehind);
  if (keepFrom > 0) {
    std::memmove(b->bytes.data(), b->bytes.data() + keepFrom,
                 static_cast<size_t>(b->end - keepFrom));
    b->start -= keepFrom;
    b->end -= keepFrom;
    b->mark -= keepFrom;
  }
  const int64_t need = b->end + want;
  if (size > kLargeBuffer && need <= kShellFileBufferBytes) {
    return b->bytes.Resize(kShellFileBufferBytes);
  }
  return need <= size || b->bytes.Resize(std::max(need, 2 * size));
}

}  // namespace

GrowingBytes::~GrowingBytes() { std::free(data_); }

bool GrowingBytes::Resize(int64_t size) {
  void* grown = std::realloc(data_, static_cast<size_t>(size));
  if (grown == nullptr) return false;
  data_ = static_cast<uint8_t*>(grown);
  size_ = size;
  return true;
}

void GrowingBytes::Release() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

bool MaySameFile(const FileIdentity& a, const FileIdentity& b) {
  return !a.known || !b.known || (a.device == b.device && a.inode == b.inode);
}

void OpenFileBuffer(ShellFileBuffer* b, const HostFileServices& s, int32_t handle) {
  CloseFileBuffer(b);
  b->handle = handle;
  b->seekable = s.fileSeek != nullptr && s.fileSeek(handle, 0, 1, s.data) >= 0;
  if (s.fileIdentity != nullptr) {
    b->identity.known = s.fileIdentity(handle, &b->identity.device, &b->identity.inode, s.data);
  }
}

void CloseFileBuffer(ShellFileBuffer* b) {
  b->handle = -1;
  b->seekable = false;
  b->writeFailed = false;
  b->identity = FileIdentity{};
  b->start = b->end = b->mark = 0;
  b->bytes.Release();
  std::vector<uint8_t>().swap(b->pending);
}

int64_t RefillFileBuffer(ShellFileBuffer* b, const HostFileServices& s, int64_t want) {
  if (s.fileRead == nullptr) return -1;
  if (!MakeRoom(b, std::max<int64_t>(want, kShellFileBufferBytes))) return -1;
  const int64_t room = b->bytes.size() - b->end;
  const int32_t n = s.fileRead(b->handle, b->bytes.data() + b->end, SystemCount(room), s.data);
  if (n > 0) b->end += n;
  return n;
}

int64_t TakeFileBytes(ShellFileBuffer* b, const HostFileServices& s, uint8_t* out,
                      int64_t capacity, bool throughBuffer) {
  int64_t given = 0;
  for (;;) {
    const int64_t take = std::min(HeldBytes(*b), capacity - given);
    if (take > 0) {
      std::memcpy(out + given, b->bytes.data() + b->start, static_cast<size_t>(take));
      b->start += take;
      given += take;
    }
    const int64_t rest = capacity - given;
    if (rest == 0) return given;
    int64_t n = 0;
    if (!throughBuffer && rest >= kShellFileBufferBytes) {
      // Straight to its destination: the bytes behind no longer lie right
      // before the position.
      b->start = b->end = b->mark = 0;
      n = s.fileRead == nullptr ? -1
                                : s.fileRead(b->handle, out + given, SystemCount(rest), s.data);
      if (n > 0) given += n;
    } else {
      n = RefillFileBuffer(b, s, rest);
    }
    if (n < 0) return given > 0 ? given : -1;
    if (n == 0) return given;
  }
}

bool StepBackInFileBuffer(ShellFileBuffer* b, int64_t delivered, bool textMode) {
  const int64_t raw = textMode ? RawBytesOfDelivered(b->bytes.data(), b->start, delivered, false)
                               : (delivered <= b->start ? delivered : -1);
  if (raw < 0) return false;
  b->start -= raw;
  if (b->mark > b->start) b->mark = b->start;
  return true;
}

bool DropFileReadAhead(ShellFileBuffer* b, const HostFileServices& s) {
  const int64_t held = HeldBytes(*b);
  if (held > 0 && (!b->seekable || s.fileSeek(b->handle, -held, 1, s.data) < 0)) return false;
  b->start = b->end = b->mark = 0;
  return true;
}

int WriteFileBytes(ShellFileBuffer* b, const HostFileServices& s, const uint8_t* bytes,
                   int64_t count) {
  if (b->writeFailed) return kIoErr;
  if (count <= 0) return 0;
  const auto pending = static_cast<int64_t>(b->pending.size());
  if (pending + count > kShellFileBufferBytes) {
    if (int rc = FlushFileWrites(b, s); rc != 0) return rc;
  }
  if (count >= kShellFileBufferBytes) {
    // Straight to the system, in pieces its 32-bit count takes.
    for (int64_t at = 0; at < count;) {
      const int32_t n = SystemCount(count - at);
      if (s.fileWrite == nullptr || !s.fileWrite(b->handle, bytes + at, n, s.data)) {
        b->writeFailed = true;
        return kIoErr;
      }
      at += n;
    }
    return 0;
  }
  if (b->pending.capacity() == 0) b->pending.reserve(kShellFileBufferBytes);
  b->pending.insert(b->pending.end(), bytes, bytes + count);
  return 0;
}

int FlushFileWrites(ShellFileBuffer* b, const HostFileServices& s) {
  if (!b->pending.empty()) {
    const auto n = static_cast<int32_t>(b->pending.size());
    if (s.fileWrite == nullptr || !s.fileWrite(b->handle, b->pending.data(), n, s.data)) {
      b->writeFailed = true;
    }
    b->pending.clear();
  }
  return b->writeFailed ? kIoErr : 0;
}

}  // namespace qel
