// The shell's file table and its descriptor hooks, and the UTF-8 reading
// of the names they hand to the system.
#include "host/shell_files.h"

#include <cstring>

#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "text/descriptors.h"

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

// An open file: its entry, and its read-ahead (null without buffers).
struct OpenFile {
  FileEntry* entry = nullptr;
  ShellFileBuffer* buffer = nullptr;
};

// The open shell file of a descriptor (a null entry when there is none):
// one of the table's, or the standard input as descriptor 0.
OpenFile Find(EngineContext* ctx, const HostFileServices& s, int32_t fd) {
  if (fd == kStdinFd) {
    if (s.buffers == nullptr || s.buffers->standardInput.handle == 0) return {};
    return {&s.buffers->standardInput, &s.buffers->standardInputBuffer};
  }
  FileTable* t = Table(ctx);
  if (t == nullptr || t->base == 0 || fd < t->base || fd - t->base >= kShellFileCount) {
    return {};
  }
  const int32_t index = fd - t->base;
  FileEntry* e = &t->entries[index];
  if (e->handle == 0) return {};
  return {e, s.buffers != nullptr ? &s.buffers->files[index] : nullptr};
}

bool Write(const HostFileServices& s, int32_t handle, const uint8_t* bytes, int32_t n) {
  return n == 0 || (s.fileWrite != nullptr && s.fileWrite(handle, bytes, n, s.data));
}

int64_t Seek(const HostFileServices& s, const FileEntry& e, int64_t offset, int32_t origin) {
  return s.fileSeek != nullptr ? s.fileSeek(e.handle - 1, offset, origin, s.data) : -1;
}

int32_t Held(const ShellFileBuffer* b) { return b != nullptr ? b->end - b->start : 0; }

void ClearBuffer(ShellFileBuffer* b) {
  if (b != nullptr) b->start = b->end = 0;
}

// Gives the read-ahead back to the system, so that its position is the one
// the engine sees (before a write, a seek from the start or the end). On a
// descriptor that cannot seek the bytes stay in the buffer.
void DropReadAhead(const HostFileServices& s, const OpenFile& f) {
  const int32_t held = Held(f.buffer);
  if (held == 0) return;
  if (Seek(s, *f.entry, -held, 1) >= 0) ClearBuffer(f.buffer);
}

// Reads up to `capacity` bytes from the system with one read; -1 on error.
int32_t SystemRead(const HostFileServices& s, const FileEntry& e, uint8_t* buffer,
                   int32_t capacity) {
  return s.fileRead(e.handle - 1, buffer, capacity, s.data);
}

// Refills an empty read-ahead with one read: its byte count, 0 at the end,
// -1 on error.
int32_t Refill(const HostFileServices& s, const OpenFile& f) {
  const int32_t n = SystemRead(s, *f.entry, f.buffer->bytes, kShellFileBufferBytes);
  f.buffer->start = 0;
  f.buffer->end = n > 0 ? n : 0;
  return n;
}

// Up to `capacity` bytes as the system holds them, the read-ahead first,
// with at most one read of the system: what one read of an unbuffered file
// gives. -1 on error.
int32_t ReadRaw(const HostFileServices& s, const OpenFile& f, uint8_t* out, int32_t capacity) {
  if (f.buffer == nullptr) return SystemRead(s, *f.entry, out, capacity);
  int32_t given = 0;
  const int32_t held = Held(f.buffer);
  if (held > 0) {
    given = held < capacity ? held : capacity;
    std::memcpy(out, f.buffer->bytes + f.buffer->start, static_cast<size_t>(given));
    f.buffer->start += given;
    if (given == capacity) return given;
  }
  const int32_t rest = capacity - given;
  if (rest >= kShellFileBufferBytes) {
    // A large read goes straight to its destination.
    ClearBuffer(f.buffer);
    const int32_t n = SystemRead(s, *f.entry, out + given, rest);
    if (n < 0) return given > 0 ? given : -1;
    return given + n;
  }
  const int32_t n = Refill(s, f);
  if (n <= 0) return given > 0 || n == 0 ? given : -1;
  const int32_t take = n < rest ? n : rest;
  std::memcpy(out + given, f.buffer->bytes, static_cast<size_t>(take));
  f.buffer->start = take;
  return given + take;
}

// One line of at most `capacity` bytes: bytes up to and including a line
// end (CR or LF, stored as LF; in text mode CR LF is one), or until the
// room is full, or to the end of the file. kEof when nothing is left.
int ReadLine(const HostFileServices& s, const OpenFile& f, uint8_t* out, int32_t capacity,
             int32_t* count) {
  FileEntry& e = *f.entry;
  int32_t n = 0;
  while (n < capacity) {
    if (Held(f.buffer) == 0) {
      const int32_t got = Refill(s, f);
      if (got < 0) return kIoErr;
      if (got == 0) break;
    }
    ShellFileBuffer& b = *f.buffer;
    if (e.pendingCr != 0 && b.bytes[b.start] == '\n') ++b.start;  // the LF of a CR LF
    e.pendingCr = 0;
    const int32_t room = capacity - n;
    const int32_t held = b.end - b.start;
    const int32_t span = held < room ? held : room;
    const uint8_t* from = b.bytes + b.start;
    int32_t k = 0;
    while (k < span && from[k] != '\n' && from[k] != '\r') ++k;
    std::memcpy(out + n, from, static_cast<size_t>(k));
    n += k;
    b.start += k;
    if (k < span) {
      // The line end, given as LF; after a CR a text file's LF belongs to it.
      e.pendingCr = from[k] == '\r' && e.textMode != 0 ? 1 : 0;
      ++b.start;
      out[n++] = '\n';
      break;
    }
  }
  *count = n;
  return n == 0 && capacity > 0 ? kEof : 0;
}

void CloseEntry(const HostFileServices& s, const OpenFile& f) {
  if (s.fileClose != nullptr) s.fileClose(f.entry->handle - 1, s.data);
  *f.entry = FileEntry{};
  ClearBuffer(f.buffer);
}

}  // namespace

void ResetShellFileBuffers(ShellFileBuffers* buffers, int32_t standardInput) {
  for (ShellFileBuffer& b : buffers->files) ClearBuffer(&b);
  ClearBuffer(&buffers->standardInputBuffer);
  buffers->standardInput = FileEntry{standardInput >= 0 ? standardInput + 1 : 0, 0, 0};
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
  const int32_t handle = s.fileOpen != nullptr ? s.fileOpen(name, access, s.data) : -1;
  double result = -1;
  if (handle >= 0) {
    if (access == 1 && s.fileSeek != nullptr) (void)s.fileSeek(handle, 0, 2, s.data);
    t->entries[free] = FileEntry{handle + 1, static_cast<uint16_t>(mode[0] != '\0' && mode[1] == 't'), 0};
    if (s.buffers != nullptr) ClearBuffer(&s.buffers->files[free]);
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
  FileEntry* e = f.entry;
  // The write goes where the engine's position is, not past the read-ahead.
  DropReadAhead(s, f);
  const int32_t handle = e->handle - 1;
  if (e->textMode == 0) return Write(s, handle, bytes, length) ? 0 : kIoErr;
  static constexpr uint8_t kLf[1] = {'\n'};  // the platform's line end
  int32_t run = 0;
  for (int32_t i = 0; i < length;) {
    const uint8_t c = bytes[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    if (!Write(s, handle, bytes + run, i - run) || !Write(s, handle, kLf, 1)) return kIoErr;
    // A pair of different line-end bytes is one line end.
    const bool pair = i + 1 < length && (bytes[i + 1] == '\r' || bytes[i + 1] == '\n') &&
                      bytes[i + 1] != c;
    i += pair ? 2 : 1;
    run = i;
  }
  return Write(s, handle, bytes + run, length - run) ? 0 : kIoErr;
}

namespace {

// Up to `capacity` bytes as the engine reads them: raw in binary mode; in
// text mode CR and CR LF become LF.
int ReadConverted(const HostFileServices& s, const OpenFile& f, uint8_t* buffer,
                  int32_t capacity, int32_t* count) {
  FileEntry* e = f.entry;
  if (e->textMode == 0) {
    const int32_t n = ReadRaw(s, f, buffer, capacity);
    if (n < 0) return kIoErr;
    *count = n;
    return n == 0 && capacity > 0 ? kEof : 0;
  }
  int32_t gathered = 0;
  while (gathered < capacity) {
    const int32_t n = ReadRaw(s, f, buffer + gathered, capacity - gathered);
    if (n < 0) return kIoErr;
    if (n == 0) break;
    // Converted in place: the output never runs ahead of the input.
    int32_t out = gathered;
    for (int32_t i = gathered; i < gathered + n; ++i) {
      const uint8_t c = buffer[i];
      if (c == '\n' && e->pendingCr != 0) {
        e->pendingCr = 0;
        continue;
      }
      e->pendingCr = c == '\r' ? 1 : 0;
      buffer[out++] = c == '\r' ? '\n' : c;
    }
    gathered = out;
  }
  *count = gathered;
  return gathered == 0 && capacity > 0 ? kEof : 0;
}

// A line read without read-ahead: one byte at a time, as the descriptor
// layer reads a byte stream.
int ReadLineByBytes(const HostFileServices& s, const OpenFile& f, uint8_t* out,
                    int32_t capacity, int32_t* count) {
  int32_t n = 0;
  while (n < capacity) {
    int32_t got = 0;
    const int rc = ReadConverted(s, f, out + n, 1, &got);
    if (rc == kEof) break;
    if (rc != 0) return rc;
    if (out[n] == '\r') out[n] = '\n';
    if (out[n++] == '\n') break;
  }
  *count = n;
  return n == 0 && capacity > 0 ? kEof : 0;
}

}  // namespace

int ShellFileReadHook(EngineContext* ctx, int32_t fd, uint8_t* buffer, int32_t capacity,
                      int32_t* count, uintptr_t selector) {
  *count = 0;
  const HostFileServices& s = Services(selector);
  const OpenFile f = Find(ctx, s, fd);
  if (f.entry == nullptr) return kBadFileID;
  if (s.fileRead == nullptr) return kIoErr;
  if (capacity < 0) {
    // A line read (kReadKindBuffered).
    return f.buffer != nullptr ? ReadLine(s, f, buffer, -capacity, count)
                               : ReadLineByBytes(s, f, buffer, -capacity, count);
  }
  return ReadConverted(s, f, buffer, capacity, count);
}

int ShellFileCloseHook(EngineContext* ctx, int32_t fd, uintptr_t selector) {
  const HostFileServices& s = Services(selector);
  if (fd == -1) {
    FileTable* t = Table(ctx);
    if (t == nullptr) return 0;
    for (int32_t i = 0; i < kShellFileCount; ++i) {
      if (t->entries[i].handle != 0) {
        CloseEntry(s, {&t->entries[i], s.buffers != nullptr ? &s.buffers->files[i] : nullptr});
      }
    }
    return 0;
  }
  // The standard input is the process's: never closed here.
  const OpenFile f = Find(ctx, s, fd);
  if (f.entry == nullptr || fd == kStdinFd) return kBadFileID;
  CloseEntry(s, f);
  return 0;
}

int ShellFileControlHook(EngineContext* ctx, int32_t fd, int32_t request, int32_t* value,
                         uintptr_t selector) {
  const HostFileServices& s = Services(selector);
  const OpenFile f = Find(ctx, s, fd);
  if (f.entry == nullptr) return kBadFileID;
  FileEntry* e = f.entry;
  const int32_t handle = e->handle - 1;
  auto seek = [&](int64_t offset, int32_t origin) { return Seek(s, *e, offset, origin); };
  switch (request) {
    case kIoEndOfFile: {
      if (f.buffer != nullptr && s.fileRead != nullptr) {
        // Unread bytes held: not the end. Else one read of the system tells,
        // and what it gives stays for the next read. A text file's LF that
        // completes a CR is no byte of its own.
        for (int32_t pass = 0; pass < 2; ++pass) {
          if (Held(f.buffer) == 0 && Refill(s, f) < 0) return kIoErr;
          if (Held(f.buffer) == 0) break;
          if (e->pendingCr != 0 && f.buffer->bytes[f.buffer->start] == '\n') ++f.buffer->start;
          e->pendingCr = 0;
          if (Held(f.buffer) > 0) break;
        }
        *value = Held(f.buffer) == 0 ? 1 : 0;
        return 0;
      }
      const int64_t at = seek(0, 1);
      const int64_t end = seek(0, 2);
      if (at < 0 || end < 0 || seek(at, 0) < 0) return kIoErr;
      *value = at >= end ? 1 : 0;
      return 0;
    }
    case kIoSeekCurrent: {
      e->pendingCr = 0;
      const int32_t held = Held(f.buffer);
      // A step within the bytes still in the buffer moves in it alone (a
      // step back over a CR of a text file would bring its LF back too).
      if (f.buffer != nullptr && *value <= held && f.buffer->start + int64_t{*value} >= 0) {
        const int32_t to = f.buffer->start + *value;
        bool overCr = false;
        for (int32_t i = to; i < f.buffer->start && e->textMode != 0; ++i) {
          overCr = overCr || f.buffer->bytes[i] == '\r';
        }
        if (!overCr) {
          f.buffer->start = to;
          return 0;
        }
      }
      if (seek(int64_t{*value} - held, 1) < 0) return kIoErr;
      ClearBuffer(f.buffer);
      return 0;
    }
    case kIoSeekStart:
    case kIoSeekEnd:
      e->pendingCr = 0;
      if (seek(*value, request - kIoSeekStart) < 0) return kIoErr;
      ClearBuffer(f.buffer);
      return 0;
    case kIoTell: {
      const int64_t at = seek(0, 1) - Held(f.buffer);
      if (at < 0 || at > INT32_MAX) return kIoErr;
      *value = static_cast<int32_t>(at);
      return 0;
    }
    case kIoFlush:
      return s.fileFlush == nullptr || s.fileFlush(handle, s.data) ? 0 : kIoErr;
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
