// Embedded files: efopen and the stream hooks over the slot table.
#include "runtime/embedded_files.h"

#include <algorithm>
#include <cstring>

#include "engine/value/error_codes.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/app_records.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "text/base64.h"
#include "text/descriptors.h"
#include "text/text_mode.h"

namespace qel {
namespace {

// The name of an efopen argument is at most this long; longer names match
// no file.
inline constexpr int32_t kMaxEmbeddedName = 1024;

// The hooks get their runtime through userData, a pointer to the library's call context. A null
// context gives a null runtime, which TableOf turns into a null table, so a hook needs no test of
// its own for it.
RuntimeHeader* RuntimeOf(uintptr_t userData) {
  auto* call = reinterpret_cast<LibraryCallContext*>(userData);
  return call == nullptr ? nullptr : call->runtime;
}

// The table is looked up by name at each use instead of being kept in a pointer. Null stands both
// for a missing runtime and for a block the engine did not give; callers choose their own error
// for it.
EmbeddedFileTable* TableOf(RuntimeHeader* rt) {
  void* data = nullptr;
  if (rt == nullptr ||
      GetRuntimeDataBlock(rt, kEmbeddedFilesBlockName, sizeof(EmbeddedFileTable), &data) != 0) {
    return nullptr;
  }
  return static_cast<EmbeddedFileTable*>(data);
}

// The open slot of a descriptor, or null when the descriptor is not one of
// the 32 or its slot is closed.
EmbeddedFileSlot* OpenSlot(EmbeddedFileTable* table, int32_t fd) {
  // A base of 0 means that no efopen has reserved descriptors yet, so no number can match. If base
  // were 2000, descriptors 2000 to 2031 would be slots 0 to 31 and 2032 would be refused, although
  // the reserved block is longer. Testing fd against base first keeps the index from being
  // negative.
  if (table == nullptr || table->base <= 0 || fd < table->base ||
      fd - table->base >= kEmbeddedFileSlots) {
    return nullptr;
  }
  EmbeddedFileSlot* slot = &table->slots[fd - table->base];
  return slot->inUse != 0 ? slot : nullptr;
}

// The stored bytes of the slot's file, checked again at every use: the
// owner must still have its header and the record must still be an
// "embeddedfile" record holding the contents. 10042 otherwise.
int Contents(RuntimeHeader* rt, const EmbeddedFileSlot& slot, const uint8_t** bytes) {
  // Slots hold offsets from the owner's header, so the header's present position h is looked up
  // and added at each use. An absolute position kept from efopen would go stale when records move.
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, slot.owner, &h); rc != 0) return rc;
  const uint32_t* w = AppRecords(rt);
  AppRecord r;
  if (slot.record <= 0 || !ReadAppRecordAt(rt, int64_t{h} + slot.record, &r) ||
      r.kind != Kind(AppRecordKind::kEmbeddedFile)) {
    return kErrNonexistentInstance;
  }
  // The contents' count word stands right before the bytes.
  const int64_t data = int64_t{h} + slot.dataOffset;
  // Positions here are in 4-byte words but slot.end is in bytes, hence the factors of 4. With data
  // at word 104 and the next record at word 110, at most 24 bytes fit. The stored count must also
  // still equal slot.end, which catches another record that has come to lie at the same offset.
  if (data <= r.start || slot.end < 0 || data * 4 + slot.end > r.next * 4 ||
      w[data - kStringBytesAt + kStringCountAt] != static_cast<uint32_t>(slot.end)) {
    return kErrNonexistentInstance;
  }
  *bytes = reinterpret_cast<const uint8_t*>(w + data);
  return 0;
}

// Brings a 64-bit sum back into the range 0 to INT32_MAX, so that positions and counters neither
// wrap nor turn negative.
int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX));
}

// position moves over stored bytes while delivered counts those handed out, so the two differ
// after a CR LF. Reading "a", CR, LF, "b" with capacity 2 returns "a" and LF, leaving position at
// 3 and delivered raised by 2.
int ReadText(EmbeddedFileSlot& s, const uint8_t* bytes, uint8_t* buffer, int32_t capacity,
             int32_t* count) {
  if (s.position >= s.end) return kEof;
  int32_t n = 0;
  while (n < capacity && s.position < s.end) {
    const uint8_t c = bytes[s.position++];
    // A CR LF pair is one line end: its LF goes with the CR at once, also
    // where a read ends at the CR (a line read takes one byte a call), so
    // that the next read and the position after the line begin past it.
    if (c == '\r' && s.position < s.end && bytes[s.position] == '\n') ++s.position;
    // A CR that stands alone becomes a line feed too.
    buffer[n++] = c == '\r' ? '\n' : c;
  }
  *count = n;
  s.delivered = Saturate(int64_t{s.delivered} + n);
  return n == 0 ? kEof : 0;
}

// One group decodes to as many as 3 bytes, which may be more than the buffer still takes; the
// surplus waits in the slot. With capacity 2, a full group delivers two bytes and keeps the third,
// which the next read hands out before decoding anything.
int ReadBase64(EmbeddedFileSlot& s, const uint8_t* bytes, uint8_t* buffer, int32_t capacity,
               int32_t* count) {
  if (s.position >= s.end && s.decodedCount == 0) return kEof;
  int32_t n = 0;
  while (n < capacity) {
    if (s.decodedCount > 0) {
      buffer[n++] = s.decoded[0];
      s.decoded[0] = s.decoded[1];
      s.decoded[1] = s.decoded[2];
      --s.decodedCount;
      continue;
    }
    // Tested only once the waiting bytes are used up, so the remainder of a short last group is
    // still delivered.
    if (s.atEnd != 0) break;
    uint8_t group[3] = {};
    int32_t produced = 0;
    DecodeBase64Group(reinterpret_cast<const char*>(bytes), s.end, &s.position, group, &produced);
    // Fewer than 3 bytes mean the last group; any stored text after it is not decoded.
    if (produced < 3) s.atEnd = 1;
    if (produced <= 0) break;
    buffer[n++] = group[0];
    // The first byte has just gone out, so at most two wait. For a group of 2 bytes the count is
    // 1, and the zero in decoded[1] is never delivered.
    s.decodedCount = produced - 1;
    s.decoded[0] = group[1];
    s.decoded[1] = group[2];
  }
  *count = n;
  s.delivered = Saturate(int64_t{s.delivered} + n);
  return n == 0 ? kEof : 0;
}

// The waiting bytes and the end mark must go together with the position; otherwise the next read
// would begin with bytes from the old place or stop at once.
void Rewind(EmbeddedFileSlot& s) {
  s.position = 0;
  s.delivered = 0;
  s.decodedCount = 0;
  s.atEnd = 0;
}

// Reads and drops up to `bytes` decoded bytes; stops at the end.
void Discard(EmbeddedFileSlot& s, const uint8_t* contents, int64_t bytes) {
  uint8_t scratch[kBase64DiscardStep];
  while (bytes > 0) {
    int32_t got = 0;
    // Skipping 40 bytes takes steps of 16, 16 and 8. ReadBase64 does the counting, so delivered is
    // right afterwards without further work.
    const int32_t step = static_cast<int32_t>(std::min<int64_t>(bytes, kBase64DiscardStep));
    if (ReadBase64(s, contents, scratch, step, &got) != 0 || got == 0) return;
    bytes -= got;
  }
}

}  // namespace

int ClearEmbeddedFiles(RuntimeHeader* rt) {
  void* data = nullptr;
  if (int rc = GetRuntimeDataBlock(rt, kEmbeddedFilesBlockName, sizeof(EmbeddedFileTable), &data);
      rc != 0) {
    return rc;
  }
  auto* table = static_cast<EmbeddedFileTable*>(data);
  for (EmbeddedFileSlot& slot : table->slots) slot = EmbeddedFileSlot{};
  return 0;
}

// Arguments are counted from the top of the stack: index 0 is the last one. The optional mode is
// therefore at 0 and the name at nargin - 1, which is again 0 when no mode is given.
int EfopenBuiltin(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  auto* call = reinterpret_cast<LibraryCallContext*>(selector);
  RuntimeHeader* rt = call == nullptr ? nullptr : call->runtime;
  if (rt == nullptr || nargin < 1 || nargin > 2) return kBadContext;
  bool base64 = false;
  if (nargin == 2) {
    char mode[8];
    int32_t n = 0;
    int rc = GetStringArgToBuffer(ctx, 0, mode, sizeof mode, &n);
    if (rc == kWrongType) return rc;
    if (rc == 0 && n == 6 && std::memcmp(mode, "base64", 6) == 0) {
      // Only a wrong type is reported as such. Any other failure to read the mode, such as a text
      // too long for the 8 bytes, counts as an unknown option.
      base64 = true;
    } else if (rc != 0 || n != 4 || std::memcmp(mode, "text", 4) != 0) {
      return kUnknownOpt;
    }
  }
  char name[kMaxEmbeddedName];
  int32_t nameLength = 0;
  int rc = GetStringArgToBuffer(ctx, nargin - 1, name, sizeof name, &nameLength);
  if (rc == kObjTooLarge) return kFileNotFound;
  if (rc != 0) return rc;
  const int32_t instance = call->instance;
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return kBadContext;
  // The first counting "embeddedfile" record of that name.
  const uint32_t* w = AppRecords(rt);
  int32_t found = -1;
  int64_t contentsAt = 0;  // from the record's start
  RecordText contents;
  for (int32_t p = -1;
       NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kEmbeddedFile)) == 0;) {
    AppRecord r;
    RecordText fileName;
    // The contents string begins where the name string ends, so it can be read only after the
    // name. A record that cannot be read is passed over like one with another name, and the first
    // match wins.
    if (!ReadAppRecordAt(rt, p, &r) || !ReadRecordString(w, r, kRecordStringAt, &fileName) ||
        fileName.length != nameLength ||
        std::memcmp(fileName.text, name, static_cast<size_t>(nameLength)) != 0 ||
        !ReadRecordString(w, r, fileName.end, &contents)) {
      continue;
    }
    found = p;
    contentsAt = fileName.end;
    break;
  }
  if (found < 0) return kFileNotFound;
  EmbeddedFileTable* table = TableOf(rt);
  if (table == nullptr) return kTooManyOpenFiles;
  int32_t free = -1;
  for (int32_t k = 0; k < kEmbeddedFileSlots && free < 0; ++k) {
    if (table->slots[k].inUse == 0) free = k;
  }
  if (free < 0) return kTooManyOpenFiles;
  // The descriptor block is reserved once, at the first successful search, and kept for later
  // opens. A slot that is closed and opened again therefore gets the same number.
  if (table->base <= 0) table->base = AllocateRuntimeFd(rt, kEmbeddedFdBlock);
  EmbeddedFileSlot& slot = table->slots[free];
  // Closing only clears inUse, so position, waiting bytes and end mark of the previous stream are
  // wiped here.
  slot = EmbeddedFileSlot{};
  slot.inUse = 1;
  slot.base64 = base64 ? 1 : 0;
  slot.owner = instance;
  // Both offsets are taken from the owner's header. With the header at word 500 and the record at
  // word 620, record is 120; Contents adds the header's position again.
  slot.record = found - h;
  slot.dataOffset = static_cast<int32_t>(found + contentsAt + kStringBytesAt - h);
  slot.end = contents.length;
  return ReplaceArguments(ctx, nargin, 1,
                          PushRealScalar(ctx, static_cast<double>(table->base) + free));
}

int EmbeddedWriteHook(EngineContext*, int32_t fd, const uint8_t*, int32_t, uintptr_t userData) {
  EmbeddedFileTable* table = TableOf(RuntimeOf(userData));
  if (table == nullptr || table->base <= 0 || fd < table->base ||
      fd - table->base >= kEmbeddedFileSlots) {
    return kBadFileID;
  }
  // Reached for the whole range of 32 numbers, whether or not the slot is open.
  return kIoErr;  // embedded files are read-only
}

int EmbeddedReadHook(EngineContext*, int32_t fd, uint8_t* buffer, int32_t capacity,
                     int32_t* count, uintptr_t userData) {
  *count = 0;
  RuntimeHeader* rt = RuntimeOf(userData);
  EmbeddedFileSlot* slot = OpenSlot(TableOf(rt), fd);
  if (slot == nullptr) return kBadFileID;
  const uint8_t* bytes = nullptr;
  if (int rc = Contents(rt, *slot, &bytes); rc != 0) return rc;
  // Comes after the check of the contents, so that even a read of no bytes reports a file that is
  // gone.
  if (capacity <= 0) return 0;
  return slot->base64 != 0 ? ReadBase64(*slot, bytes, buffer, capacity, count)
                           : ReadText(*slot, bytes, buffer, capacity, count);
}

int EmbeddedCloseHook(EngineContext*, int32_t fd, uintptr_t userData) {
  EmbeddedFileTable* table = TableOf(RuntimeOf(userData));
  // Descriptor -1 closes all slots and succeeds even when there is no table.
  if (fd == -1) {
    if (table != nullptr) {
      for (EmbeddedFileSlot& slot : table->slots) slot.inUse = 0;
    }
    return 0;
  }
  EmbeddedFileSlot* slot = OpenSlot(table, fd);
  if (slot == nullptr) return kBadFileID;
  slot->inUse = 0;
  return 0;
}

int EmbeddedIoControlHook(EngineContext*, int32_t fd, int32_t request, int32_t* value,
                          uintptr_t userData) {
  RuntimeHeader* rt = RuntimeOf(userData);
  EmbeddedFileSlot* slot = OpenSlot(TableOf(rt), fd);
  if (slot == nullptr) return kBadFileID;
  EmbeddedFileSlot& s = *slot;
  // In text mode position indexes the stored bytes directly, so most requests just set or report
  // it. It may be put past the end; reads then answer kEof.
  if (s.base64 == 0) {
    switch (request) {
      case kIoEndOfFile: *value = s.position >= s.end ? 1 : 0; return 0;
      case kIoSeekStart: s.position = std::max(0, *value); return 0;
      case kIoSeekCurrent: {
        if (*value >= 0) {
          s.position = Saturate(int64_t{s.position} + *value);
          return 0;
        }
        // A step back counts the bytes read delivered: a CR LF pair gave one.
        const uint8_t* bytes = nullptr;
        if (int rc = Contents(rt, s, &bytes); rc != 0) return rc;
        const int64_t raw = RawBytesOfDelivered(bytes, s.position, -int64_t{*value}, true);
        // A negative result puts the stream at the start. Otherwise, stepping back 1 from just
        // after a CR LF moves position by 2.
        s.position = raw < 0 ? 0 : static_cast<int32_t>(s.position - raw);
        return 0;
      }
      case kIoSeekEnd: s.position = Saturate(int64_t{s.end} + *value); return 0;
      case kIoTell: *value = s.position; return 0;
      case kIoBytesAvailable: return kErrNotSupported;
      default: return 0;
    }
  }
  switch (request) {
    case kIoEndOfFile: *value = s.position >= s.end ? 1 : 0; return 0;
    // The position within the encoded text would mean nothing to the caller, so the count of
    // decoded bytes is reported.
    case kIoTell: *value = s.delivered; return 0;
    case kIoFlush: return 0;
    case kIoBytesAvailable: return kErrNotSupported;
    // The seeks leave the switch because they have to decode, and so need the contents.
    case kIoSeekStart:
    case kIoSeekCurrent:
    case kIoSeekEnd: break;
    default: return kIllegal;
  }
  const uint8_t* bytes = nullptr;
  if (int rc = Contents(rt, s, &bytes); rc != 0) return rc;
  if (request == kIoSeekStart) {
    Rewind(s);
    Discard(s, bytes, std::max(0, *value));
  } else if (request == kIoSeekCurrent) {
    if (*value >= 0) {
      Discard(s, bytes, *value);
    } else {
      // Backwards: from the start again up to the byte asked for.
      const int64_t target = std::max<int64_t>(0, int64_t{s.delivered} + *value);
      // The target has to be computed before this call, which zeroes delivered. With 20 bytes
      // delivered and a step of -5, the stream is decoded again up to byte 15.
      Rewind(s);
      Discard(s, bytes, target);
    }
  } else {
    // The decoded length is not stored, so the whole text is decoded once to count it and then
    // again up to the target. With 10 decoded bytes and an offset of -3, the second pass drops 7.
    Rewind(s);
    int64_t total = 0;
    uint8_t scratch[kBase64DiscardStep];
    for (;;) {
      int32_t got = 0;
      const int rc = ReadBase64(s, bytes, scratch, kBase64DiscardStep, &got);
      if (rc == kEof) break;
      if (rc != 0) return rc;
      total += got;
    }
    Rewind(s);
    Discard(s, bytes, std::max<int64_t>(0, total + *value));
  }
  return 0;
}

}  // namespace qel
