// The shell's file table and its descriptor hooks, and the UTF-8 reading
// of the names they hand to the system.
#include "host/shell_files.h"

#include <cstring>

#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "text/descriptors.h"

namespace qel {
namespace {

struct FileEntry {
  int32_t handle;      // the host's handle + 1; 0 free
  uint16_t textMode;
  uint16_t pendingCr;  // the last byte a text read delivered was a CR
};
struct FileTable {
  int32_t base;  // first descriptor; 0 until the first fopen
  int32_t spare;
  FileEntry entries[kShellFileCount];
};
constexpr char kFileBlock[] = "shell files";

const HostFileServices& Services(uintptr_t selector) {
  return *reinterpret_cast<const HostFileServices*>(selector);
}

FileTable* Table(EngineContext* ctx) {
  void* block = nullptr;
  if (GetNamedDataBlock(ctx, kFileBlock, sizeof(FileTable), &block) != 0) return nullptr;
  return static_cast<FileTable*>(block);
}

// The entry of an open shell file, or null.
FileEntry* Entry(EngineContext* ctx, int32_t fd) {
  FileTable* t = Table(ctx);
  if (t == nullptr || t->base == 0 || fd < t->base || fd - t->base >= kShellFileCount) {
    return nullptr;
  }
  FileEntry* e = &t->entries[fd - t->base];
  return e->handle != 0 ? e : nullptr;
}

bool Write(const HostFileServices& s, int32_t handle, const uint8_t* bytes, int32_t n) {
  return n == 0 || (s.fileWrite != nullptr && s.fileWrite(handle, bytes, n, s.data));
}

void CloseEntry(const HostFileServices& s, FileEntry* e) {
  if (s.fileClose != nullptr) s.fileClose(e->handle - 1, s.data);
  *e = FileEntry{};
}

}  // namespace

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
    result = t->base + free;
  }
  DropValues(ctx, 0, nargin);
  return PushRealScalar(ctx, result);
}

int ShellFileWriteHook(EngineContext* ctx, int32_t fd, const uint8_t* bytes, int32_t length,
                       uintptr_t selector) {
  FileEntry* e = Entry(ctx, fd);
  if (e == nullptr) return kBadFileID;
  const HostFileServices& s = Services(selector);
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

int ShellFileReadHook(EngineContext* ctx, int32_t fd, uint8_t* buffer, int32_t capacity,
                      int32_t* count, uintptr_t selector) {
  *count = 0;
  FileEntry* e = Entry(ctx, fd);
  if (e == nullptr) return kBadFileID;
  const HostFileServices& s = Services(selector);
  if (s.fileRead == nullptr) return kIoErr;
  const int32_t handle = e->handle - 1;
  if (e->textMode == 0) {
    const int32_t n = s.fileRead(handle, buffer, capacity, s.data);
    if (n < 0) return kIoErr;
    *count = n;
    return n == 0 && capacity > 0 ? kEof : 0;
  }
  int32_t gathered = 0;
  while (gathered < capacity) {
    const int32_t n = s.fileRead(handle, buffer + gathered, capacity - gathered, s.data);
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

int ShellFileCloseHook(EngineContext* ctx, int32_t fd, uintptr_t selector) {
  const HostFileServices& s = Services(selector);
  if (fd == -1) {
    FileTable* t = Table(ctx);
    if (t == nullptr) return 0;
    for (FileEntry& e : t->entries) {
      if (e.handle != 0) CloseEntry(s, &e);
    }
    return 0;
  }
  FileEntry* e = Entry(ctx, fd);
  if (e == nullptr) return kBadFileID;
  CloseEntry(s, e);
  return 0;
}

int ShellFileControlHook(EngineContext* ctx, int32_t fd, int32_t request, int32_t* value,
                         uintptr_t selector) {
  FileEntry* e = Entry(ctx, fd);
  if (e == nullptr) return kBadFileID;
  const HostFileServices& s = Services(selector);
  const int32_t handle = e->handle - 1;
  auto seek = [&](int64_t offset, int32_t origin) {
    return s.fileSeek != nullptr ? s.fileSeek(handle, offset, origin, s.data) : -1;
  };
  switch (request) {
    case kIoEndOfFile: {
      const int64_t at = seek(0, 1);
      const int64_t end = seek(0, 2);
      if (at < 0 || end < 0 || seek(at, 0) < 0) return kIoErr;
      *value = at >= end ? 1 : 0;
      return 0;
    }
    case kIoSeekStart:
    case kIoSeekCurrent:
    case kIoSeekEnd:
      e->pendingCr = 0;
      return seek(*value, request - kIoSeekStart) < 0 ? kIoErr : 0;
    case kIoTell: {
      const int64_t at = seek(0, 1);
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
  for (int32_t i = 0; i < count; ++i) {
    uint32_t c = units[i];
    if (c == 0) return kBadArg;
    // A surrogate pair is one character of four bytes; a lone surrogate is
    // encoded on its own.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
    }
    const int32_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (capacity - at <= n) return kObjTooLarge;  // one byte stays for the NUL
    auto* out = reinterpret_cast<uint8_t*>(buffer + at);
    if (n == 1) {
      out[0] = static_cast<uint8_t>(c);
    } else if (n == 2) {
      out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
      out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else if (n == 3) {
      out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
      out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else {
      out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
      out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    }
    at += n;
  }
  buffer[at] = '\0';
  if (length != nullptr) *length = at;
  return 0;
}

}  // namespace qel
