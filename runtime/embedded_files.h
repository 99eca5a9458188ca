// Files embedded in an application ("embeddedfile" declarations): efopen
// opens one for reading through a numbered descriptor, as text or as base64
// decoded while it is read, and the runtime's stream hooks serve those
// descriptors from 32 slots.
#pragma once

#include <cstdint>

namespace qel {

struct EngineContext;
struct RuntimeHeader;

inline constexpr int32_t kEmbeddedFileSlots = 32;      // streams open at once
inline constexpr int32_t kEmbeddedFdBlock = 1024;      // descriptor numbers reserved
inline constexpr int32_t kBase64DiscardStep = 16;      // bytes read per step while seeking
inline constexpr char kEmbeddedFilesBlockName[] = "embeddedFiles";

// One open stream. Positions are bytes of the stored text (the encoded
// text in base64 mode); the contents are found again through the owner's
// header at every read, since records move.
struct EmbeddedFileSlot {
  uint8_t inUse;
  uint8_t base64;       // 1 base64 mode, 0 text mode
  uint8_t atEnd;        // base64: the last group was decoded
  uint8_t spare3;
  uint8_t decoded[3];   // base64: decoded bytes not yet delivered
  uint8_t spare7;
  int32_t owner;        // id of the instance whose record holds the file
  int32_t record;       // the "embeddedfile" record, words from the owner's header
  int32_t dataOffset;   // the contents' first byte, words from the owner's header
  int32_t position;
  int32_t end;          // stored bytes
  int32_t decodedCount;
  int32_t delivered;    // bytes delivered since the last rewind
};
static_assert(sizeof(EmbeddedFileSlot) == 36);

struct EmbeddedFileTable {
  int32_t base;  // first reserved descriptor; 0 before the first efopen
  int32_t spare;
  EmbeddedFileSlot slots[kEmbeddedFileSlots];
};
static_assert(sizeof(EmbeddedFileTable) == 8 + 36 * kEmbeddedFileSlots);

// Makes the table (an engine data block) when the runtime is created and
// marks every slot closed. 0, or the engine's error when there is no room.
[[nodiscard]] int ClearEmbeddedFiles(RuntimeHeader* rt);

// efopen(name) or efopen(name, mode): the descriptor. kUnknownOpt for a
// mode other than "text" and "base64", kBadContext without instance header,
// kFileNotFound when no file has the name, kTooManyOpenFiles when all slots
// are open.
int EfopenBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

// The stream hooks (kBadFileID: not an embedded-file descriptor).
int EmbeddedWriteHook(EngineContext* ctx, int32_t fd, const uint8_t* bytes, int32_t length,
                      uintptr_t userData);
int EmbeddedReadHook(EngineContext* ctx, int32_t fd, uint8_t* buffer, int32_t capacity,
                     int32_t* count, uintptr_t userData);
int EmbeddedCloseHook(EngineContext* ctx, int32_t fd, uintptr_t userData);
int EmbeddedIoControlHook(EngineContext* ctx, int32_t fd, int32_t request, int32_t* value,
                          uintptr_t userData);

}  // namespace qel
