// Candidates along the search path, the hook that reads them and path.
#include "engine/compiler/search_path.h"

#include <algorithm>
#include <cstring>

#include "engine/value/ascii_chars.h"
#include "engine/value/numeric_array.h"
#include "engine/value/engine_services.h"
#include "engine/value/error_codes.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// A null text counts as empty whatever length comes with it. A negative length means the text is
// NUL-terminated and gets measured here, so callers can pass -1 for a C string.
int32_t TextLength(const char* text, int32_t length) {
  if (text == nullptr) return 0;
  if (length >= 0) return length;
  return static_cast<int32_t>(std::min<size_t>(std::strlen(text), INT32_MAX));
}

// The scan stops at kSearchPathSize - 1 even if no NUL was met, so the result is always an index
// at which a terminator can be written.
int32_t PathLength(const SearchPath* path) {
  int32_t n = 0;
  while (n < kSearchPathSize - 1 && path->path[n] != '\0') ++n;
  return n;
}

// Folds ASCII letters only, so the scheme comparison does not depend on the locale.
constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Two or more ASCII letters and ':' (a drive letter has one).
bool LooksLikeUrl(const char* candidate) {
  // "c:/x" stops at one letter and is a file, while "http:" counts four and is URL-like. The NUL
  // is not a letter, so the count ends inside the text.
  int32_t n = 0;
  while (IsAsciiLetter(candidate[n])) ++n;
  return n >= 2 && candidate[n] == ':';
}

bool IsHttps(const char* candidate) {
  constexpr char kScheme[] = "https://";
  for (int32_t i = 0; kScheme[i] != '\0'; ++i) {
    if (Lower(candidate[i]) != kScheme[i]) return false;
  }
  return true;
}

// A candidate under construction; `overflow` marks one that did not fit.
struct Candidate {
  char* text;
  int32_t length = 0;
  bool overflow = false;

  void Add(char c) {
    // Characters past the limit are dropped but remembered in `overflow`, which leaves room for
    // the caller to terminate the text at `length`.
    if (length >= kCandidateLimit) {
      overflow = true;
      return;
    }
    text[length++] = c;
  }
  void Add(const char* s) {
    for (; *s != '\0'; ++s) Add(*s);
  }
  void AddSuffix(const char* suffix) {
    // A null suffix adds no dot either, so the name stands alone.
    if (suffix == nullptr) return;
    Add('.');
    Add(suffix);
  }
};

// Builds the candidate of one entry; false when it does not fit.
bool BuildCandidate(const SearchPath& path, const char* entry, int32_t entryLength,
                    const char* name, const char* suffix, bool plainDirectory, char* out) {
  Candidate c{out};
  bool isTemplate = false;
  for (int32_t i = 0; i < entryLength; ++i) {
    const char ch = entry[i];
    // With name "foo" and suffix "m", the entry "src/%f" gives "src/foo.m" and "lib/%b/main%s"
    // gives "lib/foo/main.m". A '%' before any other character, or at the entry's end, is copied
    // as it is. A plain directory skips all this, so a '%' in its name stays literal.
    if (!plainDirectory && ch == '%' && i + 1 < entryLength) {
      const char next = entry[i + 1];
      if (next == 'f') {
        c.Add(name);
        c.AddSuffix(suffix);
        isTemplate = true;
        ++i;
        continue;
      }
      if (next == 's') {
        c.AddSuffix(suffix);
        isTemplate = true;
        ++i;
        continue;
      }
      if (next == 'b') {
        c.Add(name);
        isTemplate = true;
        ++i;
        continue;
      }
      // "%%" stands for one '%' and does not make the entry a template, so the name is still
      // appended after it.
      if (next == '%') {
        c.Add('%');
        ++i;
        continue;
      }
    }
    c.Add(ch);
  }
  // An entry without a placeholder is a directory: "lib" becomes "lib/foo.m" when the separator is
  // '/'. An empty entry gets no separator, which leaves the bare "foo.m".
  if (!isTemplate) {
    if (c.length > 0 && c.text[c.length - 1] != path.separator) c.Add(path.separator);
    c.Add(name);
    c.AddSuffix(suffix);
  }
  out[c.length] = '\0';
  // A candidate that was cut short is refused, as it could name a different file.
  return !c.overflow;
}

// Hands one candidate to the open callback, URL-like ones only when the
// host accepts them and over https.
int TryCandidate(const SearchPathReader& reader, const char* candidate, char* buffer,
                 int32_t capacity, int32_t* length, uint8_t* url) {
  const bool urlLike = LooksLikeUrl(candidate);
  if (urlLike && !(reader.acceptUrls && IsHttps(candidate))) return kFileNotFound;
  int32_t read = 0;
  const int rc = reader.open(reader.user, candidate, urlLike, buffer, capacity, &read);
  // Every failure of the callback becomes kFileNotFound, so the search moves on to the next entry.
  // The outputs below are written only on success.
  if (rc != kOk) return kFileNotFound;
  if (length != nullptr) *length = read;
  if (url != nullptr) *url = urlLike ? 1 : 0;
  return kOk;
}

}  // namespace

void SetPathSeparator(SearchPath* path, char separator) { path->separator = separator; }

int32_t SetSearchPath(SearchPath* path, const char* text, int32_t length) {
  const int32_t n = std::min(TextLength(text, length), kSearchPathSize - 1);
  // memmove allows `text` to lie inside the path being replaced. Text beyond kSearchPathSize - 1
  // bytes is cut, and the returned count is what was stored.
  if (n > 0) std::memmove(path->path, text, static_cast<size_t>(n));
  path->path[n] = '\0';
  return n;
}

void AppendSearchPath(SearchPath* path, const char* text, int32_t length) {
  int32_t at = PathLength(path);
  // A full path has no room for the ';', so it stays unchanged.
  if (at >= kSearchPathSize - 1) return;
  path->path[at++] = ';';
  const int32_t n = std::min(TextLength(text, length), kSearchPathSize - 1 - at);
  if (n > 0) std::memmove(path->path + at, text, static_cast<size_t>(n));
  path->path[at + std::max(n, 0)] = '\0';
}

// Copies at most `capacity` bytes and adds no NUL; the caller must use the returned count.
int32_t GetSearchPath(const SearchPath* path, char* buffer, int32_t capacity) {
  const int32_t n = std::min(PathLength(path), std::max(capacity, 0));
  if (n > 0) std::memcpy(buffer, path->path, static_cast<size_t>(n));
  return n;
}

int OpenFromSearchPath(const SearchPathReader& reader, const char* name, const char* suffix,
                       const char* hint, char* candidate, char* buffer, int32_t capacity,
                       int32_t* length, uint8_t* url) {
  if (reader.open == nullptr || reader.path == nullptr || name == nullptr) return kFileNotFound;
  char local[kCandidateSize];
  // Candidates are built in the caller's buffer when there is one, so after a success it holds the
  // name that opened. After a failure it may hold the last one tried.
  char* out = candidate != nullptr ? candidate : local;
  const SearchPath& path = *reader.path;
  if (hint != nullptr) {
    // The hint's directory: up to its last separator after the first byte.
    const int32_t hintLength = TextLength(hint, -1);
    // For the hint "lib/a.m" `end` is 3, so "lib" is searched before any path entry. A hint
    // without a separator leaves 0, which tries the bare name.
    int32_t end = 0;
    for (int32_t i = hintLength - 1; i >= 1; --i) {
      if (hint[i] == path.separator) {
        end = i;
        break;
      }
    }
    if (BuildCandidate(path, hint, end, name, suffix, true, out) &&
        TryCandidate(reader, out, buffer, capacity, length, url) == kOk) {
      return kOk;
    }
  }
  const int32_t pathLength = PathLength(reader.path);
  // Entries are tried from left to right and the first that opens wins. "a;;b" has an empty middle
  // entry, but a ';' at the very end adds none.
  for (int32_t start = 0; start < pathLength;) {
    int32_t end = start;
    while (end < pathLength && path.path[end] != ';') ++end;
    if (BuildCandidate(path, path.path + start, end - start, name, suffix, false, out) &&
        TryCandidate(reader, out, buffer, capacity, length, url) == kOk) {
      return kOk;
    }
    start = end + 1;
  }
  return kFileNotFound;
}

int ReadSourceFromSearchPath(EngineContext*, const char* name, const char* suffix, const char* hint,
                             char* buffer, int32_t capacity, int32_t* length, int32_t* firstLine,
                             uint8_t* sandboxed, uintptr_t userData) {
  if (length != nullptr) *length = 0;
  if (firstLine != nullptr) *firstLine = 1;
  // `userData` carries the address of a SearchPathReader, which must stay alive as long as this
  // hook can be called.
  const auto* reader = reinterpret_cast<const SearchPathReader*>(userData);
  if (reader == nullptr) return kFileNotFound;
  return OpenFromSearchPath(*reader, name, suffix, hint, nullptr, buffer, capacity, length,
                            sandboxed);
}

int ReadFunctionFileFromSearchPath(const SearchPathReader& reader, const char* name, char* buffer,
                                   int32_t capacity, int32_t* length, int32_t* firstLine,
                                   uint8_t* url) {
  const int rc = OpenFromSearchPath(reader, name, "m", nullptr, nullptr, buffer, capacity, length, url);
  if (rc != kOk) {
    // On failure the length is cleared and `firstLine` is left alone.
    if (length != nullptr) *length = 0;
  } else if (firstLine != nullptr) {
    *firstLine = 1;
  }
  return rc;
}

bool FindOnSearchPath(const SearchPathReader& reader, const char* name, const char* suffix,
                      char* candidate) {
  // The callback gets a null buffer with capacity 0 here, so it must accept being asked only
  // whether the candidate opens.
  return OpenFromSearchPath(reader, name, suffix, nullptr, candidate, nullptr, 0, nullptr,
                            nullptr) == kOk;
}

int SearchPathBuiltin(EngineContext* ctx, int32_t nin, int32_t nout, uintptr_t selector) {
  auto* path = reinterpret_cast<SearchPath*>(selector);
  if (path == nullptr) return kIllegal;
  if (nin < 0 || nin > 2) return kTooManyArgin;
  for (int32_t depth = 0; depth < nin; ++depth) {
    if (!IsCharArg(ctx, depth)) return kWrongTypeRetry;
  }
  if (nin > 0) {
    char* first = nullptr;
    int32_t firstLength = 0;
    // Depth 0 is the last argument, so the first one lies at nin - 1.
    if (int rc = GetNameStringArg(ctx, nin - 1, &first, &firstLength); rc != kOk) return rc;
    char* second = nullptr;
    int32_t secondLength = 0;
    if (nin == 2) {
      if (int rc = GetNameStringArg(ctx, 0, &second, &secondLength); rc != kOk) return rc;
    }
    // Each part ends with ';' so that the next one is an entry of its own.
    char built[kSearchPathSize] = {};
    // Two bytes are held back, one for the ';' and one for the NUL. The arguments "a" and "b"
    // build "a;b;".
    int32_t n = std::min(firstLength, kSearchPathSize - 2);
    std::memcpy(built, first, static_cast<size_t>(n));
    if (n == 0 || built[n - 1] != ';') built[n++] = ';';
    if (nin == 2) {
      const int32_t m = std::min(secondLength, kSearchPathSize - 1 - n);
      std::memcpy(built + n, second, static_cast<size_t>(m));
      n += m;
      if (n < kSearchPathSize - 1 && (m == 0 || built[n - 1] != ';')) built[n++] = ';';
    }
    SetSearchPath(path, built, n);
    DropValues(ctx, 0, nin);
  } else if (nout <= 0) {
    // The room of the result is taken before the listing is written: a
    // call that stops for growth after writing would write it again.
    if (int rc = nout < 0 ? RoomForPush(ctx, 0) : kOk; rc != kOk) return rc;
    const int32_t length = PathLength(path);
    int written = kOk;
    for (int32_t start = 0; start < length;) {
      int32_t end = start;
      while (end < length && path->path[end] != ';') ++end;
      // A failed write does not end the listing; the status is returned after the loop.
      KeepFirstFailure(&written, ctx->services->fdWrite(ctx, 1, path->path + start, end - start));
      KeepFirstFailure(&written, ctx->services->fdWriteNewline(ctx, 1));
      start = end + 1;
    }
    if (written != kOk) return written;
  }
  // By now any new path is stored, so a call that sets the path returns the new one.
  if (nout >= 1) return PushByteString(ctx, PathLength(path), path->path);
  if (nout < 0) return PushUndefinedValue(ctx);
  return kOk;
}

}  // namespace qel
