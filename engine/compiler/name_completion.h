// Completion of a name prefix against the names the engine knows: keywords,
// the command line's variables, interned symbols, library records and core
// built-ins.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Room a completion buffer needs: the longest candidate (a name of 32 bytes)
// and a NUL.
inline constexpr int32_t kCompletionBufferSize = 64;

// Shortens *prefixLength to the bytes `candidate` shares with `first`.
void MergeCompletionCandidate(const char* first, int32_t* prefixLength, const char* candidate,
                              int32_t candidateLength);

// Receives one candidate name (`length` bytes, not NUL-terminated).
using CandidateVisitor = void (*)(void* user, const char* name, int32_t length);

// Calls `visit` with every name that begins with the `length` bytes of
// `prefix`, in the order CompleteName meets them; a name may come more
// than once (a variable that is also a symbol). A visit may write over
// `prefix` past its `length` bytes (CompleteName writes the first candidate
// there).
void VisitNameCandidates(EngineContext* ctx, const char* prefix, int32_t length,
                         CandidateVisitor visit, void* user);

// Completes the *length bytes of `text` (a buffer of kCompletionBufferSize
// bytes). Candidates beginning with the prefix are met in this order: the
// keywords, the base frame's variable names, the symbol pool, the library
// record names (not section headers or hooks), the core built-in names. When
// there is one, `text` becomes the first (NUL-terminated) and *length the
// prefix all candidates share. True when exactly one distinct name was met;
// false otherwise, and when there was none (text and length then unchanged).
bool CompleteName(EngineContext* ctx, char* text, int32_t* length);

}  // namespace qel
