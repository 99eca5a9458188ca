// The symbol pool: interned names at the end of code memory, growing
// downward. A symbol id is the (negative) byte offset of its entry from the
// end of the region; 0 means no symbol. Once the pool holds more than a few
// hundred names, a hashed index of it lies in the free code words below it
// (never saved: the pool's bytes and order are what images hold), so that
// a lookup compares a name or two instead of every entry; the code counts
// the index's words as taken, and the index gives way when the code comes
// close (a compile or a growth of the record slots that does not fit beside
// it takes its words).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

inline constexpr int32_t kMaxSymbolPoolBytes = 32766;  // ids fit one signed 16-bit code word
// The last bytes of the pool are kept for "message" and "identifier" (each
// with its length byte), the fields of the structure a catch receives: an
// error raised because the pool is full is still caught.
inline constexpr int32_t kReservedSymbolBytes = 19;
inline constexpr int32_t kMaxNameLength = 32;          // function, library, class, variable names

// Interns a text of `length` bytes (at most `maxLength`); id may be null.
// kNullName empty, kNameTooLong too long, kSymbTableTooLarge pool full,
// kCodeOverflow no room above the code.
[[nodiscard]] int InternSymbol(EngineContext* ctx, const char* text, int32_t length,
                               int32_t maxLength, int32_t* id);
// As InternSymbol, also into the pool's reserved bytes: for the names
// without which an error cannot be caught.
[[nodiscard]] int InternReservedSymbol(EngineContext* ctx, const char* text, int32_t length,
                                       int32_t* id);
// The id of the entry with exactly that text, 0 when none.
int32_t FindSymbol(const EngineContext* ctx, const char* text, int32_t length);
// FindSymbol that also gives the number of entries whose text it compared:
// the measure of a lookup's cost.
int32_t LookUpSymbol(const EngineContext* ctx, const char* text, int32_t length,
                     int32_t* compared);
// The first code word that code may not reach: the index's first word when
// there is an index, else `poolFloor`, the caller's first word of the pool.
int32_t SymbolIndexFloor(const EngineContext* ctx, int32_t poolFloor);
// Gives the index's words back to the code: true when there was an index,
// so that a step that found no room for its code tries again. No new index
// is placed before the pool grew by a quarter or code memory moved.
bool DropSymbolIndex(EngineContext* ctx);
// The text of an id (not NUL-terminated); kInvalidKey for id 0.
[[nodiscard]] int GetSymbolText(const EngineContext* ctx, int32_t id, const char** text,
                                int32_t* length);
// The id of the k-th entry counted from the newest; 0 when there is none.
int32_t SymbolIdAt(const EngineContext* ctx, int32_t k);

}  // namespace qel
