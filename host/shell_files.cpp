// The shell's file table and its descriptor hooks, and the UTF-8 reading
// of the names they hand to the system.
#include "host/shell_files.h"

#include <algorithm>
#include <cstring>

#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "text/descriptors.h"
#include "text/text_mode.h"

namespace qel {
namespace {

using FileEntry = ShellFileEntry;
struct FileTable {
  int32_t base;  // first descriptor; 0 until the first fopen
  int32_t spare;
  FileEntry entries[kShellFileCount];
};
static_assert(sizeof(FileEntry) == 8, "the table in the engine's named data keeps its layout");
constexpr char kFileBlock[] = "shell files";

const HostFileServices& Services(uintptr_t selector) {
  return *reinterpret_cast<const HostFileServices*>(selector);
}

FileTable* Table(EngineContext* ctx) {
  void* block = nullptr;
  if (GetNamedDataBlock(ctx, kFileBlock, sizeof(FileTable), &block) != 0) return nullptr;
  return static_cast<FileTable*>(block);
}

// An open file: its entry and its buffers.
struct OpenFile {
  FileEntry* entry = nullptr;
  ShellFileBuffer* buffer = nullptr;
};

// The open shell file of a descriptor (a null entry when there is none):
// one of the table's, or the standard input as descriptor 0.
OpenFile Find(EngineContext* ctx, const HostFileServices& s, int32_t fd) {
  if (s.buffers == nullptr) return {};
  if (fd == kStdinFd) {
    if (s.buffers->standardInput.handle == 0) return {};
    return {&s.buffers->standardInput, &s.buffers->standardInputBuffer};
  }
  FileTable* t = Table(ctx);
  if (t == nullptr || t->base == 0 || fd < t->base || fd - t->base >= kShellFileCount) {
    return {};
  }
  const int32_t index = fd - t->base;
  FileEntry* e = &t->entries[index];
  if (e->handle == 0) return {};
  return {e, &s.buffers->files[index]};
}

// Calls `visit` with the buffers of every open file, the standard input's
// included.
template <typename Visit>
void ForEachOpenBuffer(const HostFileServices& s, Visit visit) {
  if (s.buffers == nullptr) return;
  for (ShellFileBuffer& b : s.buffers->files) {
    if (b.handle >= 0) visit(b);
  }
  if (s.buffers->standardInputBuffer.handle >= 0) visit(s.buffers->standardInputBuffer);
}

// Before a file is read, sought or told: what any descriptor of the same
// file wrote reaches the system. 0, or kIoErr when its own written bytes
// were refused; another descriptor's refusal stays with that descriptor.
int FlushSameFile(const HostFileServices& s, ShellFileBuffer* b) {
  ForEachOpenBuffer(s, [&](ShellFileBuffer& other) {
    if (&other != b && MaySameFile(other.identity, b->identity)) {
      (void)FlushFileWrites(&other, s);
    }
  });
  return FlushFileWrites(b, s);
}

// Before a file is written, or made empty by fopen: the other descriptors
// of the same file hand over what they wrote first (so that writes reach the
// file in their order) and forget what they read ahead.
void ForgetSameFileReads(const HostFileServices& s, ShellFileBuffer* b) {
  ForEachOpenBuffer(s, [&](ShellFileBuffer& other) {
    if (&other != b && MaySameFile(other.identity, b->identity)) {
      (void)FlushFileWrites(&other, s);
      (void)DropFileReadAhead(&other, s);
    }
  });
}

int64_t Seek(const HostFileServices& s, const FileEntry& e, int64_t offset, int32_t origin) {
  return s.fileSeek != nullptr ? s.fileSeek(e.handle - 1, offset, origin, s.data) : -1;
}

// A line read's CR as the last byte delivered: the LF of a CR LF pair, when
// one follows, goes with it now where the next byte is at hand without
// waiting (a file, not a pipe or a terminal), so that the position after
// the line stands past the pair.
void SettlePendingCr(const HostFileServices& s, const OpenFile& f) {
  FileEntry& e = *f.entry;
  ShellFileBuffer& b = *f.buffer;
  if (e.pendingCr == 0) return;
  if (HeldBytes(b) == 0 && (!b.seekable || RefillFileBuffer(&b, s, 1) <= 0)) return;
  if (b.bytes[b.start] == '\n') ++b.start;
  e.pendingCr = 0;
}

// One line of at most `capacity` bytes: bytes up to and including a line
// end (CR or LF, stored as LF; outside binary mode CR LF is one), or until
// the room is full, or to the end of the file. kEof when nothing is left.
int ReadLine(const HostFileServices& s, const OpenFile& f, uint8_t* out, int32_t capacity,
             int32_t* count) {
  FileEntry& e = *f.entry;
  ShellFileBuffer& b = *f.buffer;
  int32_t n = 0;
  while (n < capacity) {
    if (HeldBytes(b) == 0) {
      const int64_t got = RefillFileBuffer(&b, s, kShellFileBufferBytes);
      if (got < 0) return kIoErr;
      if (got == 0) break;
    }
    if (e.pendingCr != 0 && b.bytes[b.start] == '\n') ++b.start;  // the LF of a CR LF
    e.pendingCr = 0;
    const int64_t room = capacity - n;
    const int64_t span = std::min(HeldBytes(b), room);
    const uint8_t* from = b.bytes.data() + b.start;
    int64_t k = 0;
    while (k < span && from[k] != '\n' && from[k] != '\r') ++k;
    std::memcpy(out + n, from, static_cast<size_t>(k));
    n += static_cast<int32_t>(k);
    b.start += k;
    if (k < span) {
      // The line end, given as LF; after a CR outside binary mode an LF
      // belongs to it.
      e.pendingCr = from[k] == '\r' && e.textMode != kShellBinaryMode ? 1 : 0;
      ++b.start;
      out[n++] = '\n';
      SettlePendingCr(s, f);
      break;
    }
  }
  *count = n;
  return n == 0 && capacity > 0 ? kEof : 0;
}

// Up to `capacity` bytes as the engine reads them: as they are in binary
// mode and from the standard input; in text mode CR and CR LF become LF.
int ReadConverted(const HostFileServices& s, const OpenFile& f, uint8_t* buffer,
                  int32_t capacity, int32_t* count) {
  FileEntry& e = *f.entry;
  ShellFileBuffer& b = *f.buffer;
  if (e.textMode != kShellTextMode) {
    // An LF right after a line read's CR belongs to that line.
    if (e.pendingCr != 0 && capacity > 0) {
      if (HeldBytes(b) == 0 && RefillFileBuffer(&b, s, 1) < 0) return kIoErr;
      if (HeldBytes(b) > 0 && b.bytes[b.start] == '\n') ++b.start;
      e.pendingCr = 0;
    }
    const int64_t n = TakeFileBytes(&b, s, buffer, capacity, !b.seekable);
    if (n < 0) return kIoErr;
    *count = static_cast<int32_t>(n);
    return n == 0 && capacity > 0 ? kEof : 0;
  }
  int32_t gathered = 0;
  bool pendingCr = e.pendingCr != 0;
  while (gathered < capacity) {
    const int64_t n = TakeFileBytes(&b, s, buffer + gathered, capacity - gathered, true);
    if (n < 0) return kIoErr;
    if (n == 0) break;
    gathered += ConvertTextModeLineEnds(buffer + gathered, static_cast<int32_t>(n), &pendingCr);
  }
  e.pendingCr = pendingCr ? 1 : 0;
  SettlePendingCr(s, f);
  *count = gathered;
  return gathered == 0 && capacity > 0 ? kEof : 0;
}

// Whether the file is at its end, read-ahead looked at first: unread bytes
// held are not the end; else one read of the system tells, and what it
// gives stays for the next read. A line end's LF that completes a CR is no
// byte of its own.
int AtEndOfFile(const HostFileServices& s, const OpenFile& f, int32_t* value) {
  FileEntry& e = *f.entry;
  ShellFileBuffer& b = *f.buffer;
  if (s.fileRead == nullptr) return kIoErr;
  for (int32_t pass = 0; pass < 2; ++pass) {
    if (HeldBytes(b) == 0 && RefillFileBuffer(&b, s, 1) < 0) return kIoErr;
    if (HeldBytes(b) == 0) break;
    if (e.pendingCr != 0 && b.bytes[b.start] == '\n') ++b.start;
    e.pendingCr = 0;
    if (HeldBytes(b) > 0) break;
  }
  *value = HeldBytes(b) == 0 ? 1 : 0;
  return 0;
}

// A seek from the current position: a step back within the bytes kept
// behind moves there (a pipe has no other way back; in text mode a CR LF
// pair delivered one byte); any other gives the read-ahead back and asks
// the system, which a pipe refuses, but for a step of 0, which changes
// nothing there.
int SeekFromCurrent(const HostFileServices& s, const OpenFile& f, int32_t offset) {
  FileEntry& e = *f.entry;
  ShellFileBuffer& b = *f.buffer;
  if (offset < 0 && StepBackInFileBuffer(&b, -int64_t{offset}, e.textMode == kShellTextMode)) {
    e.pendingCr = 0;
    return 0;
  }
  if (!b.seekable) return offset == 0 ? 0 : kIoErr;
  if (Seek(s, e, int64_t{offset} - HeldBytes(b), 1) < 0) return kIoErr;
  b.start = b.end = b.mark = 0;
  e.pendingCr = 0;
  return 0;
}

void CloseEntry(const HostFileServices& s, const OpenFile& f, int* rc) {
  if (FlushFileWrites(f.buffer, s) != 0) *rc = kIoErr;
  if (s.fileClose != nullptr) s.fileClose(f.entry->handle - 1, s.data);
  *f.entry = FileEntry{};
  CloseFileBuffer(f.buffer);
}

// Writes the bytes with every line end (CR, LF, CR LF or LF CR) as LF.
int WriteText(const HostFileServices& s, ShellFileBuffer* b, const uint8_t* bytes,
              int32_t length) {
  static constexpr uint8_t kLf[1] = {'\n'};  // the platform's line end
  int32_t run = 0;
  for (int32_t i = 0; i < length;) {
    const uint8_t c = bytes[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    if (int rc = WriteFileBytes(b, s, bytes + run, i - run); rc != 0) return rc;
    if (int rc = WriteFileBytes(b, s, kLf, 1); rc != 0) return rc;
    // A pair of different line-end bytes is one line end.
    const bool pair = i + 1 < length && (bytes[i + 1] == '\r' || bytes[i + 1] == '\n') &&
                      bytes[i + 1] != c;
    i += pair ? 2 : 1;
    run = i;
  }
  return WriteFileBytes(b, s, bytes + run, length - run);
}

}  // namespace

void ResetShellFileBuffers(const HostFileServices& s, int32_t standardInput) {
  ShellFileBuffers* buffers = s.buffers;
  for (ShellFileBuffer& b : buffers->files) CloseFileBuffer(&b);
  CloseFileBuffer(&buffers->standardInputBuffer);
  buffers->standardInput = FileEntry{0, kShellLinesMode, 0};
  if (standardInput >= 0) {
    buffers->standardInput.handle = standardInput + 1;
    OpenFileBuffer(&buffers->standardInputBuffer, s, standardInput);
  }
}

int FlushShellFileWrites(const HostFileServices& s) {
  int rc = 0;
  ForEachOpenBuffer(s, [&](ShellFileBuffer& b) {
    if (FlushFileWrites(&b, s) != 0) rc = kIoErr;
  });
  return rc;
}

int CreateShellFileTable(EngineContext* ctx) {
  void* block = nullptr;
  return GetNamedDataBlock(ctx, kFileBlock, sizeof(FileTable), &block);
}

int ShellFopen(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  const HostFileServices& s = Services(selector);
  char name[kShellTextCapacity];
  char mode[8] = "";
  int32_t length = 0;
  // The name goes to the system as UTF-8: narrowing each unit to a byte, or
  // stopping at an embedded NUL, could open another file.
  int rc = GetUtf8TextArg(ctx, nargin - 1, name, kShellTextCapacity, &length);
  if (rc == kWrongType) return kWrongTypeRetry;
  if (rc != 0) return rc;
  if (nargin >= 2) {
    int32_t modeLength = 0;
    rc = GetStringArgToBuffer(ctx, 0, mode, sizeof mode - 1, &modeLength);
    if (rc != 0 && rc != kObjTooLarge) return rc == kWrongType ? kWrongTypeRetry : rc;
    mode[modeLength < static_cast<int32_t>(sizeof mode) ? modeLength : sizeof mode - 1] = '\0';
  }
  FileTable* t = Table(ctx);
  if (t == nullptr) return kInit;
  if (t->base == 0) t->base = AllocateFd(ctx, kShellFdBlock);
  int32_t free = -1;
  for (int32_t i = 0; i < kShellFileCount && free < 0; ++i) {
    if (t->entries[i].handle == 0) free = i;
  }
  if (free < 0) return kTooManyOpenFiles;
  int32_t access = 0;
  switch (mode[0]) {
    case '\0':
    case 'r': access = 0; break;
    case 'a': access = 1; break;
    case 'w': access = 2; break;
    default: return kUnknownOpt;
  }
  // What the open files wrote reaches the system before the file opens (or
  // is made empty), as each write would have without the buffers.
  (void)FlushShellFileWrites(s);
  const int32_t handle =
      s.fileOpen != nullptr && s.buffers != nullptr ? s.fileOpen(name, access, s.data) : -1;
  double result = -1;
  if (handle >= 0) {
    if (access == 1 && s.fileSeek != nullptr) (void)s.fileSeek(handle, 0, 2, s.data);
    const uint16_t textMode = mode[0] != '\0' && mode[1] == 't' ? kShellTextMode : kShellBinaryMode;
    t->entries[free] = FileEntry{handle + 1, textMode, 0};
    ShellFileBuffer* b = &s.buffers->files[free];
    OpenFileBuffer(b, s, handle);
    // An emptied file's old bytes, read ahead by its other descriptors, are gone.
    if (access == 2) ForgetSameFileReads(s, b);
    result = t->base + free;
  }
  DropValues(ctx, 0, nargin);
  return PushRealScalar(ctx, result);
}

int ShellFileWriteHook(EngineContext* ctx, int32_t fd, const uint8_t* bytes, int32_t length,
                       uintptr_t selector) {
  const HostFileServices& s = Services(selector);
  const OpenFile f = Find(ctx, s, fd);
  if (f.entry == nullptr || fd == kStdinFd) return kBadFileID;
  // The write goes where the engine's position is, not past the read-ahead,
  // and what was read of the file before it may be stale after it.
  // (A pipe keeps what it read ahead: its writes do not change it.)
  ForgetSameFileReads(s, f.buffer);
  (void)DropFileReadAhead(f.buffer, s);
  f.entry->pendingCr = 0;
  if (f.entry->textMode != kShellTextMode) return WriteFileBytes(f.buffer, s, bytes, length);
  return WriteText(s, f.buffer, bytes, length);
}

int ShellFileReadHook(EngineContext* ctx, int32_t fd, uint8_t* buffer, int32_t capacity,
                      int32_t* count, uintptr_t selector) {
  *count = 0;
  const HostFileServices& s = Services(selector);
  const OpenFile f = Find(ctx, s, fd);
  if (f.entry == nullptr) return kBadFileID;
  if (s.fileRead == nullptr) return kIoErr;
  if (int rc = FlushSameFile(s, f.buffer); rc != 0) return rc;
  BeginFileRead(f.buffer);
  // A negative capacity asks for a line (kReadKindBuffered).
  if (capacity < 0) return ReadLine(s, f, buffer, -capacity, count);
  return ReadConverted(s, f, buffer, capacity, count);
}

int ShellFileCloseHook(EngineContext* ctx, int32_t fd, uintptr_t selector) {
  const HostFileServices& s = Services(selector);
  int rc = 0;
  if (fd == -1) {
    FileTable* t = Table(ctx);
    if (t == nullptr || s.buffers == nullptr) return 0;
    for (int32_t i = 0; i < kShellFileCount; ++i) {
      if (t->entries[i].handle != 0) CloseEntry(s, {&t->entries[i], &s.buffers->files[i]}, &rc);
    }
    return rc;
  }
  // The standard input is the process's: never closed here.
  const OpenFile f = Find(ctx, s, fd);
  if (f.entry == nullptr || fd == kStdinFd) return kBadFileID;
  CloseEntry(s, f, &rc);
  return rc;
}

int ShellFileControlHook(EngineContext* ctx, int32_t fd, int32_t request, int32_t* value,
                         uintptr_t selector) {
  const HostFileServices& s = Services(selector);
  const OpenFile f = Find(ctx, s, fd);
  if (f.entry == nullptr) return kBadFileID;
  FileEntry* e = f.entry;
  ShellFileBuffer* b = f.buffer;
  // Every request sees the file with what its descriptors wrote.
  const int written = FlushSameFile(s, b);
  switch (request) {
    case kIoEndOfFile: return AtEndOfFile(s, f, value);
    case kIoSeekCurrent: return SeekFromCurrent(s, f, *value);
    case kIoSeekStart:
    case kIoSeekEnd:
      // A seek drops the read-ahead, so that the bytes read after it are
      // the file's as they are now.
      e->pendingCr = 0;
      if (Seek(s, *e, *value, request - kIoSeekStart) < 0) return kIoErr;
      b->start = b->end = b->mark = 0;
      return 0;
    case kIoTell: {
      SettlePendingCr(s, f);
      const int64_t at = Seek(s, *e, 0, 1) - HeldBytes(*b);
      if (at < 0 || at > INT32_MAX) return kIoErr;
      *value = static_cast<int32_t>(at);
      return 0;
    }
    case kIoFlush:
      if (written != 0) return written;
      return s.fileFlush == nullptr || s.fileFlush(e->handle - 1, s.data) ? 0 : kIoErr;
    default: return kIllegal;
  }
}

int GetUtf8TextArg(EngineContext* ctx, int32_t depth, char* buffer, int32_t capacity,
                   int32_t* length) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  int32_t elementSize = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (!IsCharArg(ctx, depth)) return kWrongType;
  if (int rc = GetIntBlock(ctx, depth, &ndims, dims, &count, &elementSize, &isUnsigned, &data);
      rc != 0) {
    return rc;
  }
  const auto* units = static_cast<const uint16_t*>(data);
  int32_t at = 0;
  for (int32_t i = 0; i < count;) {
    // A surrogate pair is one character of four bytes; a lone surrogate is
    // encoded on its own.
    const uint32_t c = NextCodePointOfUnits(units, count, &i);
    if (c == 0) return kBadArg;
    char bytes[4];
    const int32_t n = PutUtf8CodePoint(bytes, c);
    if (capacity - at <= n) return kObjTooLarge;  // one byte stays for the NUL
    std::memcpy(buffer + at, bytes, static_cast<size_t>(n));
    at += n;
  }
  buffer[at] = '\0';
  if (length != nullptr) *length = at;
  return 0;
}

}  // namespace qel
