// The library search path: entries that are directories or templates of
// file names, the candidates built from them for one source, the
// "+readlib"/"+readfn" hook that hands each candidate to the host's open
// callback, and the path built-in. The host owns the path record and the
// reader (the hook record's selector); the engine keeps neither.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

inline constexpr int32_t kSearchPathSize = 1024;  // 1023 characters and a NUL
inline constexpr int32_t kCandidateSize = 256;    // a candidate file name and its NUL
// Candidates stop growing here: the name and its suffix must leave room
// for the NUL of a 256-byte buffer. A longer candidate is skipped, since a
// cut name would name another file.
inline constexpr int32_t kCandidateLimit = 254;

// Reads `candidate` into `buffer` (setting *length), or with a null buffer
// only tells whether it exists. `url` tells that the candidate looks like a
// URL. 0 when read; anything else moves on to the next candidate.
using SearchPathOpen = int (*)(void* user, const char* candidate, bool url, char* buffer,
                               int32_t capacity, int32_t* length);

// Entries separated by ';'; the empty entry is the current directory. In an
// entry %f stands for the name with '.' and the suffix, %s for '.' and the
// suffix, %b for the name alone and %% for '%'.
struct SearchPath {
  char separator = '/';
  char path[kSearchPathSize] = ";";
};

// What a "+readlib" or "+readfn" record of the search path holds as its
// selector.
struct SearchPathReader {
  const SearchPath* path = nullptr;
  SearchPathOpen open = nullptr;
  void* user = nullptr;
  // Candidates that look like URLs are read only when the host opts in, and
  // then only over https; their texts are always marked sandboxed.
  bool acceptUrls = false;
};

void SetPathSeparator(SearchPath* path, char separator);
// Replaces the path (negative length: NUL-terminated); returns the number of
// characters kept (at most 1023).
int32_t SetSearchPath(SearchPath* path, const char* text, int32_t length);
// Appends ';' and the text while the path has room (a path built from
// nothing starts with the empty entry).
void AppendSearchPath(SearchPath* path, const char* text, int32_t length);
// Copies the path without a NUL; returns the number of characters copied.
int32_t GetSearchPath(const SearchPath* path, char* buffer, int32_t capacity);

// Tries the candidates for `name` with `suffix` (may be null): the
// directory of `hint` first (may be null), then every entry of the path.
// `candidate` (kCandidateSize bytes, may be null) receives the one read.
// *url (may be null) tells whether it looked like a URL. 0 when a
// candidate was read, kFileNotFound when none was.
[[nodiscard]] int OpenFromSearchPath(const SearchPathReader& reader, const char* name,
                                     const char* suffix, const char* hint, char* candidate,
                                     char* buffer, int32_t capacity, int32_t* length,
                                     uint8_t* url);

// The SourceReaderHook of the search path; `userData` is a SearchPathReader.
// A text read from a URL-like candidate is marked sandboxed.
[[nodiscard]] int ReadSourceFromSearchPath(EngineContext* ctx, const char* name, const char* suffix,
                                           const char* hint, char* buffer, int32_t capacity,
                                           int32_t* length, int32_t* firstLine,
                                           uint8_t* sandboxed, uintptr_t userData);

// The function file NAME.m along the path; the length is 0 when none was
// read, the first line 1 when one was.
[[nodiscard]] int ReadFunctionFileFromSearchPath(const SearchPathReader& reader, const char* name,
                                                 char* buffer, int32_t capacity, int32_t* length,
                                                 int32_t* firstLine, uint8_t* url);

// The first candidate the open callback accepts when probed, into
// `candidate` (kCandidateSize bytes); false when none.
bool FindOnSearchPath(const SearchPathReader& reader, const char* name, const char* suffix,
                      char* candidate);

// path: no argument and no output lists the entries on the standard
// output; path(p) sets the path to p, path(p, q) to p and q; one output
// gives the path as text. The selector is the SearchPath. kWrongTypeRetry for
// non-text arguments, kBadArg for characters above 255.
[[nodiscard]] int SearchPathBuiltin(EngineContext* ctx, int32_t nin, int32_t nout,
                                    uintptr_t selector);

}  // namespace qel
