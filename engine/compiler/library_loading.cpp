// Library records, use lists, declaring and compiling the functions of
// source texts.
#include "engine/compiler/library_loading.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/compiler/scanner.h"
#include "engine/compiler/source_reading.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/errors.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// Entries hold record indexes in one code word.
constexpr int32_t kMaxUseListEntry = INT16_MAX;
// A directory text kept in a use list, its NUL included; a longer file name
// gives no directory to look in first (a cut one would name another).
constexpr int32_t kMaxDirectoryBytes = 1024;

// A 32-bit digest of a library text, kept in the library record's word 3 so
// that a function compiled later from a text read again is compiled from
// the text its library was declared from. Never 0, which means "none kept".
int32_t TextDigest(const char* text, int32_t length) {
  uint32_t h = 2166136261u;
  for (int32_t i = 0; i < length; ++i) {
    h ^= static_cast<uint8_t>(text[i]);
    h *= 16777619u;
  }
  return h == 0 ? 1 : static_cast<int32_t>(h);
}

// The use list of a library, null when it has none; its header is checked
// against the code words in use.
int16_t* UseListOf(EngineContext* ctx, int32_t library) {
  if (!IsLibraryAt(ctx, library)) return nullptr;
  const int32_t at = LibraryUseList(*FunctionRecordAt(ctx, library));
  if (at <= 0 || at + 2 > ctx->codeWordsUsed) return nullptr;
  int16_t* list = ctx->codeBase + at;
  const int32_t header = list[kUseListHeaderSizeWord];
  const int32_t capacity = list[kUseListCapacityWord];
  if (header < 3 || capacity < 0 || at + header + capacity > ctx->codeWordsUsed) return nullptr;
  return list;
}
const int16_t* UseListOf(const EngineContext* ctx, int32_t library) {
  return UseListOf(const_cast<EngineContext*>(ctx), library);
}

// Bytes of the directory part of a file name, its NUL included: up to and
// including the last '/' or '\', or the whole name when it has none; 0
// without a name.
int32_t DirectoryBytes(const char* sourceName) {
  if (sourceName == nullptr) return 0;
  const size_t full = std::strlen(sourceName);
  if (full >= kMaxDirectoryBytes) return 0;
  const auto n = static_cast<int32_t>(full);
  int32_t end = n;
  for (int32_t i = n - 1; i >= 0; --i) {
    if (sourceName[i] == '/' || sourceName[i] == '\\') {
      end = i + 1;
      break;
    }
  }
  return end + 1;
}

// Raises kSrcNotFound naming a function or library record.
int RaiseRecordNotFound(EngineContext* ctx, int32_t symbol) {
  const char* text = nullptr;
  int32_t length = 0;
  if (GetSymbolText(ctx, symbol, &text, &length) != kOk) return RaiseError(ctx, kSrcNotFound);
  return RaiseError(ctx, kSrcNotFound, -1, 0, length, text);
}

// Puts `used` at the end of the used entries of `library`'s list, growing
// the list when it has no free entry.
int AddToUseList(EngineContext* ctx, int32_t library, int32_t used, const char* sourceName) {
  if (used > kMaxUseListEntry) return kTooManyUserFun;
  int16_t* list = UseListOf(ctx, library);
  if (list == nullptr) {
    int32_t capacity = 0;
    if (int rc = GrowLibraryUseList(ctx, library, &capacity, sourceName); rc != kOk) return rc;
    list = UseListOf(ctx, library);
    if (list == nullptr) return kIllegal;
  }
  int32_t capacity = list[kUseListCapacityWord];
  int16_t* entries = list + list[kUseListHeaderSizeWord];
  int32_t count = 0;
  while (count < capacity && entries[count] >= 0) ++count;
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i] != used) continue;
    std::memmove(entries + i, entries + i + 1, static_cast<size_t>(count - i - 1) * sizeof(int16_t));
    entries[count - 1] = static_cast<int16_t>(used);
    return kOk;
  }
  if (count == capacity) {
    if (int rc = GrowLibraryUseList(ctx, library, &capacity, sourceName); rc != kOk) return rc;
    list = UseListOf(ctx, library);
    if (list == nullptr) return kIllegal;
    entries = list + list[kUseListHeaderSizeWord];
  }
  entries[count] = static_cast<int16_t>(used);
  return kOk;
}

// Drops the code of every compiled function of `library`.
int DiscardLibraryCode(EngineContext* ctx, int32_t library) {
  for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
    const FunctionRecord& r = *FunctionRecordAt(ctx, i);
    if (!IsUserFunctionRecord(r) || OwnerLibraryOf(r) != library || !IsCompiledFunction(r)) {
      continue;
    }
    if (int rc = DiscardFunctionCode(ctx, i); rc != kOk) return rc;
  }
  return kOk;
}

// The first pending library record, -1 when none.
int32_t NextPendingLibrary(const EngineContext* ctx) {
  for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
    const FunctionRecord& r = *FunctionRecordAt(ctx, i);
    if (IsLibraryRecord(r) && LibraryUseList(r) == kOffsetPending) return i;
  }
  return -1;
}

// Whether `library` is the command line's "_cli", whose functions come from
// typed lines: it has no text to read again.
bool IsCommandLineLibrary(EngineContext* ctx, int32_t library) {
  const char* name = nullptr;
  int32_t length = 0;
  return GetSymbolText(ctx, LibraryNameSymbol(*FunctionRecordAt(ctx, library)), &name, &length) ==
             kOk &&
         length == 4 && std::memcmp(name, kCommandLineLibrary, 4) == 0;
}

// The error location of a library's text: the library, so that a message
// names the file it reads; none for the command line, whose lines are the
// source's own.
int32_t SourceLocationOf(EngineContext* ctx, int32_t library) {
  return IsCommandLineLibrary(ctx, library) ? -1 : library;
}

// Declares every definition of one text in `library`.
int DeclareDefinitions(EngineContext* ctx, int32_t library, const char* text, int32_t length,
                       int32_t firstLine, bool sandboxed, int32_t altLibrary, bool requireHeader) {
  int32_t position = -1;
  int32_t line = firstLine;
  bool isPrivate = false;
  for (;;) {
    FunctionDefinition d{};
    // A text that is not made of definitions is reported at its library
    // and line.
    ctx->errorFunction = SourceLocationOf(ctx, library);
    const int rc = FindNextFunctionDefinition(ctx, text, length, &position, &line, &d, &isPrivate,
                                              requireHeader, false);
    if (rc != kOk) {
      if (rc == kEof) ctx->errorFunction = -1;
      return rc == kEof ? kOk : rc;
    }
    ctx->errorFunction = -1;
    int32_t record = 0;
    if (int drc = DeclareFunction(ctx, d.name, d.nameLength, d.className, d.classLength, library,
                                  isPrivate, sandboxed, altLibrary, &record);
        drc != kOk) {
      return drc;
    }
    FunctionRecord& r = *FunctionRecordAt(ctx, record);
    if (FunctionCodeOffset(r) == kOffsetPending) SetFunctionCodeOffset(r, 0);
  }
}

// The user function of `record`'s name and class among the definitions of
// the text; the position of its header, or -1.
int32_t FindDefinitionOf(EngineContext* ctx, int32_t record, const char* text, int32_t length,
                         int32_t* line) {
  const FunctionRecord& r = *FunctionRecordAt(ctx, record);
  int32_t position = -1;
  *line = 1;
  for (;;) {
    FunctionDefinition d{};
    if (FindNextFunctionDefinition(ctx, text, length, &position, line, &d, nullptr, true, true) !=
        kOk) {
      return -1;
    }
    if (FindSymbol(ctx, d.name, d.nameLength) != FunctionNameSymbol(r)) continue;
    const int32_t classId = d.className != nullptr ? FindSymbol(ctx, d.className, d.classLength) : 0;
    if (d.className != nullptr && classId == 0) continue;
    if (classId == FunctionClassSymbol(r)) return position;
  }
}

}  // namespace

int FindOrAddLibrary(EngineContext* ctx, const char* text, int32_t length, bool loaded,
                     int32_t* index) {
  int32_t n = 0;
  while ((length < 0 || n < length) && IsIdentifierChar(text[n])) ++n;
  if (n == 0) return kNullName;
  if (n > kMaxNameLength) return kNameTooLong;
  int32_t symbol = FindSymbol(ctx, text, n);
  if (symbol != 0) {
    if (const int32_t found = FindLibraryIndex(ctx, symbol); found >= 0) {
      if (index != nullptr) *index = found;
      return kOk;
    }
  }
  // Use lists keep pointers into code memory while libraries are added, so
  // the slot area does not grow here.
  if (ctx->recordsUsed >= ctx->recordSlots) return kTooManyUserFun;
  if (int rc = InternSymbol(ctx, text, n, kMaxNameLength, &symbol); rc != kOk) return rc;
  const int32_t slot = ctx->recordsUsed;
  *FunctionRecordAt(ctx, slot) = LibraryRecord(symbol, loaded ? 0 : kOffsetPending);
  ctx->recordsUsed = slot + 1;
  if (index != nullptr) *index = slot;
  return kOk;
}

int32_t FindLibraryIndex(const EngineContext* ctx, int32_t symbol) {
  if (symbol == 0) return -1;
  for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
    const FunctionRecord& r = *FunctionRecordAt(ctx, i);
    if (IsLibraryRecord(r) && LibraryNameSymbol(r) == symbol) return i;
  }
  return -1;
}

bool LibraryUsesLibrary(const EngineContext* ctx, int32_t a, int32_t b) {
  int32_t capacity = 0;
  const int16_t* entries = LibraryUseEntries(ctx, b, &capacity);
  return std::find(entries, entries + capacity, a) != entries + capacity;
}

const int16_t* LibraryUseEntries(const EngineContext* ctx, int32_t library, int32_t* capacity) {
  const int16_t* list = UseListOf(ctx, library);
  *capacity = list != nullptr ? list[kUseListCapacityWord] : 0;
  return list != nullptr ? list + list[kUseListHeaderSizeWord] : nullptr;
}

int GrowLibraryUseList(EngineContext* ctx, int32_t library, int32_t* capacity,
                       const char* sourceName) {
  if (!IsLibraryAt(ctx, library)) return kIllegal;
  int16_t* old = UseListOf(ctx, library);
  const int32_t oldAt = old != nullptr ? LibraryUseList(*FunctionRecordAt(ctx, library)) : 0;
  const int32_t oldCapacity = old != nullptr ? old[kUseListCapacityWord] : 0;
  const int32_t oldHeader = old != nullptr ? old[kUseListHeaderSizeWord] : 0;
  // A list that moves keeps its directory text, so the library's sources
  // are still looked for where it was found.
  const int32_t textBytes =
      old != nullptr ? 2 * (oldHeader - kUseListTextWord) : DirectoryBytes(sourceName);
  const int32_t newCapacity = old == nullptr ? kUseListFirstCapacity
                              : oldCapacity < kUseListFirstCapacity ? oldCapacity + kUseListFirstCapacity
                                                                    : 2 * oldCapacity;
  const int32_t header = old != nullptr ? oldHeader : textBytes / 2 + 3;
  if (newCapacity > kMaxUseListEntry || header > kMaxUseListEntry) return kCodeOverflow;
  const int64_t needed = static_cast<int64_t>(ctx->codeWordsUsed) + 2 * int64_t{newCapacity} +
                         textBytes / 2 + 17;
  auto limit = [ctx] { return SymbolIndexFloor(ctx, ctx->codeSize - (-ctx->poolSize) / 2) - 1; };
  if (needed >= limit() && (!DropSymbolIndex(ctx) || needed >= limit())) return kCodeOverflow;

  if (old != nullptr && oldAt + oldHeader + oldCapacity == ctx->codeWordsUsed) {
    for (int32_t i = oldCapacity; i < newCapacity; ++i) old[oldHeader + i] = -1;
    old[kUseListCapacityWord] = static_cast<int16_t>(newCapacity);
    ctx->codeWordsUsed += newCapacity - oldCapacity;
    *capacity = newCapacity;
    return kOk;
  }
  const int32_t at = ctx->codeWordsUsed;
  int16_t* list = ctx->codeBase + at;
  std::memset(list, 0, static_cast<size_t>(header) * sizeof(int16_t));
  list[kUseListHeaderSizeWord] = static_cast<int16_t>(header);
  list[kUseListCapacityWord] = static_cast<int16_t>(newCapacity);
  if (old != nullptr) {
    std::memcpy(list + kUseListTextWord, old + kUseListTextWord,
                static_cast<size_t>(header - kUseListTextWord) * sizeof(int16_t));
  } else if (textBytes > 1) {
    std::memcpy(list + kUseListTextWord, sourceName, static_cast<size_t>(textBytes - 1));
  }
  for (int32_t i = 0; i < newCapacity; ++i) {
    list[header + i] = i < oldCapacity ? old[oldHeader + i] : static_cast<int16_t>(-1);
  }
  SetLibraryUseList(*FunctionRecordAt(ctx, library), at);
  ctx->codeWordsUsed = at + header + newCapacity;
  *capacity = newCapacity;
  return kOk;
}

int ProcessUseDirectives(EngineContext* ctx, int32_t library, const char* text, int32_t length,
                         const char* sourceName, int32_t firstLine, bool rebind, bool reload) {
  ctx->errorFunction = -1;
  ctx->errorLine = -1;
  if (!IsLibraryAt(ctx, library)) return kIllegal;
  if (LibraryUseList(*FunctionRecordAt(ctx, library)) <= 0 && sourceName != nullptr) {
    int32_t capacity = 0;
    if (int rc = GrowLibraryUseList(ctx, library, &capacity, sourceName); rc != kOk) return rc;
  }
  char suffixes[kSuffixListSize];
  LibrarySuffixList(ctx, suffixes);
  int32_t p = 0;
  int32_t line = firstLine;
  for (;;) {
    SkipBlanksAndComments(ctx, text, length, &p, true, true, &line);
    if (p >= length) break;
    int32_t q = p;
    const bool ifExists = MatchKeyword(text, length, &q, "useifexists");
    if (!ifExists && !MatchKeyword(text, length, &q, "use")) {
      while (p < length && text[p] != '\n' && text[p] != '\r' && text[p] != ';') ++p;
      if (p < length && text[p] == ';') ++p;
      continue;
    }
    p = q;
    for (;;) {
      while (p < length && (text[p] == ' ' || text[p] == '\t')) ++p;
      if (p >= length || text[p] == '\n' || text[p] == '\r') break;  // an empty directive
      if (!IsIdentifierStart(text[p])) {
        ctx->errorFunction = SourceLocationOf(ctx, library);
        ctx->errorLine = line;
        return kBadLibName;
      }
      const int32_t n = IdentifierLength(text, length, p);
      const char* name = text + p;
      p += n;
      bool skip = false;
      if (ifExists) {
        const SourceReadArgs probe{.name = name, .nameLength = n, .suffixes = suffixes,
                                   .library = true};
        const int rc = ReadSourceThroughHooks(ctx, probe, nullptr, nullptr, nullptr);
        if (rc == kLibNotFound) {
          StorePendingError(ctx, 0, nullptr, 0, false);
          skip = true;
        } else if (rc != kOk) {
          return rc;
        }
      }
      if (!skip) {
        int32_t used = 0;
        if (int rc = FindOrAddLibrary(ctx, name, n, false, &used); rc != kOk) return rc;
        if (int rc = AddToUseList(ctx, library, used, sourceName); rc != kOk) return rc;
        const bool commandLine = n == 4 && std::memcmp(name, kCommandLineLibrary, 4) == 0;
        if (rebind && !commandLine) {
          if (int rc = DiscardLibraryCode(ctx, used); rc != kOk) return rc;
          if (reload) {
            SetLibraryUseList(*FunctionRecordAt(ctx, used), kOffsetPending);
            SetLibraryTextDigest(*FunctionRecordAt(ctx, used), 0);
          }
        }
      }
      while (p < length && (text[p] == ' ' || text[p] == '\t')) ++p;
      if (p < length && text[p] == ',') {
        ++p;
        int32_t r = p;
        while (r < length && (text[r] == ' ' || text[r] == '\t')) ++r;
        if (r >= length || text[r] == '\n' || text[r] == '\r') {
          ctx->errorFunction = SourceLocationOf(ctx, library);
          ctx->errorLine = line;
          return kBadLibName;
        }
        continue;
      }
      break;
    }
  }
  FunctionRecord& record = *FunctionRecordAt(ctx, library);
  if (LibraryUseList(record) == kOffsetPending) SetLibraryUseList(record, 0);
  return kOk;
}

int DeclareSourceFunctions(EngineContext* ctx, int32_t library, const char* text, int32_t length,
                           const char* sourceName, int32_t firstLine, bool rebind,
                           bool requireHeader) {
  ctx->errorFunction = -1;
  ctx->errorLine = -1;
  const int32_t caller = library;
  bool sandboxed = false;
  int32_t altLibrary = 0;
  bool ownText = true;
  int lastReadError = kOk;
  char suffixes[kSuffixListSize];
  LibrarySuffixList(ctx, suffixes);
  // A library's text read into the free data space is held there while it
  // is processed: raising an error builds its message in that space.
  int32_t held = 0;
  for (;;) {
    const bool wasPending = LibraryUseList(*FunctionRecordAt(ctx, library)) == kOffsetPending;
    int rc = ProcessUseDirectives(ctx, library, text, length, sourceName, firstLine, rebind, ownText);
    if (rc != kOk) {
      // A library whose text failed is no longer pending; one that was
      // already loaded keeps its use list.
      FunctionRecord& record = *FunctionRecordAt(ctx, library);
      if (wasPending || LibraryUseList(record) == kOffsetPending) SetLibraryUseList(record, 0);
    } else {
      rc = DeclareDefinitions(ctx, library, text, length, firstLine, sandboxed, altLibrary,
                              requireHeader);
    }
    ctx->dataUsed -= held;
    held = 0;
    if (rc != kOk) return rc;
    requireHeader = true;
    ownText = false;

    // The next library still pending is read into the free data space.
    int32_t next = -1;
    for (;;) {
      next = NextPendingLibrary(ctx);
      if (next < 0) return lastReadError;
      int32_t capacity = 0;
      Cell* space = nullptr;
      GetFreeDataSpace(ctx, &capacity, &space);
      const char* nameText = nullptr;
      int32_t nameLength = 0;
      FunctionRecord& nextRecord = *FunctionRecordAt(ctx, next);
      if (GetSymbolText(ctx, LibraryNameSymbol(nextRecord), &nameText, &nameLength) != kOk) {
        SetLibraryUseList(nextRecord, 0);
        continue;
      }
      const SourceReadArgs read{.name = nameText, .nameLength = nameLength, .suffixes = suffixes,
                                .library = true, .hint = sourceName,
                                .includeDepth = kIncludeLevels, .convert = true,
                                .buffer = reinterpret_cast<char*>(space), .capacity = capacity};
      int32_t textLength = 0;
      uint8_t fromSandbox = 0;
      const int rc = ReadSourceThroughHooks(ctx, read, &textLength, nullptr, &fromSandbox);
      if (rc != kOk) {
        SetLibraryUseList(*FunctionRecordAt(ctx, next), 0);
        lastReadError = rc;
        continue;
      }
      text = reinterpret_cast<const char*>(space);
      length = textLength;
      SetLibraryTextDigest(*FunctionRecordAt(ctx, next), TextDigest(text, length));
      sandboxed = fromSandbox != 0;
      held = static_cast<int32_t>((static_cast<int64_t>(length) + 7) / 8);
      ctx->dataUsed += held;
      break;
    }
    library = next;
    altLibrary = LibraryUsesLibrary(ctx, library, caller) ? caller : 0;
    firstLine = 1;
  }
}

int CompileLibrarySource(EngineContext* ctx, int32_t library, const char* text, int32_t length,
                         const char* sourceName, int32_t firstLine, bool sandboxed, bool discardOld,
                         bool statementsAllowed) {
  const bool requireHeader = !statementsAllowed;
  if (int rc = DeclareSourceFunctions(ctx, library, text, length, sourceName, firstLine, true,
                                      requireHeader);
      rc != kOk) {
    return rc;
  }
  int32_t position = -1;
  int32_t line = firstLine;
  bool isPrivate = false;
  for (;;) {
    FunctionDefinition d{};
    const int rc = FindNextFunctionDefinition(ctx, text, length, &position, &line, &d, &isPrivate,
                                              requireHeader, false);
    if (rc == kEof) break;
    if (rc != kOk) return rc;
    if (d.nameLength > kMaxNameLength) {
      return RaiseError(ctx, kNameTooLong, -1, 0, kMaxNameLength, d.name);
    }
    if (d.className != nullptr && d.classLength > kMaxNameLength) {
      return RaiseError(ctx, kNameTooLong, -1, 0, kMaxNameLength, d.className);
    }
    int32_t record = 0;
    if (int drc = DeclareFunction(ctx, d.name, d.nameLength, d.className, d.classLength, library,
                                  isPrivate, sandboxed, 0, &record);
        drc != kOk) {
      return drc;
    }
    // A definition that replaces an earlier one and fails to compile leaves
    // the earlier one in place.
    if (int crc = discardOld ? RecompileFunction(ctx, record, text + position, length - position,
                                                 true, d.line)
                             : CompileFunction(ctx, record, text + position, length - position,
                                               true, d.line, false);
        crc != kOk) {
      return crc;
    }
  }
  if (position <= 0) return kOk;
  return CompilePendingFunctions(ctx, false);
}

int GetFunctionSource(EngineContext* ctx, int32_t record, char* buffer, int32_t capacity,
                      int32_t* length, int32_t* firstLine, uint8_t* sandboxed) {
  if (!IsUserFunctionAt(ctx, record)) return kUndefFunOrVar;
  if (firstLine != nullptr) *firstLine = 1;
  if (sandboxed != nullptr) *sandboxed = 0;
  int32_t localLength = 0;
  if (length == nullptr) length = &localLength;
  *length = 0;
  const FunctionRecord& r = *FunctionRecordAt(ctx, record);
  const int32_t library = OwnerLibraryOf(r);
  const char* name = nullptr;
  int32_t nameLength = 0;
  const int32_t nameSymbol = FunctionNameSymbol(r);
  if (int rc = GetSymbolText(ctx, nameSymbol, &name, &nameLength); rc != kOk) return kUndefFunOrVar;
  if (library == 0) {
    const SourceReadArgs read{.name = name, .nameLength = nameLength,
                              .suffixes = kFunctionFileSuffixes, .library = false,
                              .buffer = buffer, .capacity = capacity};
    return ReadSourceThroughHooks(ctx, read, length, nullptr, sandboxed);
  }
  if (!IsLibraryAt(ctx, library)) return RaiseRecordNotFound(ctx, nameSymbol);
  // A function typed at the command line that has no code (its definition
  // failed to compile) has no source either: it is undefined.
  if (IsCommandLineLibrary(ctx, library)) return kSrcNotFound;
  const FunctionRecord& owner = *FunctionRecordAt(ctx, library);
  const char* libraryName = nullptr;
  int32_t libraryNameLength = 0;
  if (GetSymbolText(ctx, LibraryNameSymbol(owner), &libraryName, &libraryNameLength) != kOk) {
    return RaiseRecordNotFound(ctx, nameSymbol);
  }
  // The directory text of the use list is the first place to look.
  char hint[kMaxDirectoryBytes + 2] = {};
  const int16_t* list = UseListOf(ctx, library);
  const char* hintText = nullptr;
  if (list != nullptr) {
    const int32_t bytes = 2 * (list[kUseListHeaderSizeWord] - kUseListTextWord);
    std::memcpy(hint, list + kUseListTextWord,
                static_cast<size_t>(std::clamp<int32_t>(bytes, 0, sizeof hint - 1)));
    if (hint[0] != '\0') hintText = hint;
  }
  char suffixes[kSuffixListSize];
  const SourceReadArgs read{.name = libraryName, .nameLength = libraryNameLength,
                            .suffixes = LibrarySuffixList(ctx, suffixes), .library = true,
                            .hint = hintText, .includeDepth = kIncludeLevels, .convert = true,
                            .buffer = buffer, .capacity = capacity};
  int32_t reportedFirst = 1;
  if (int rc = ReadSourceThroughHooks(ctx, read, length, &reportedFirst, sandboxed); rc != kOk) {
    return rc;
  }
  // The text read now must be the one the library's functions came from.
  const int32_t digest = LibraryTextDigest(owner);
  if (digest != 0 && digest != TextDigest(buffer, *length)) {
    *length = 0;
    return RaiseError(ctx, kSrcNotFound, -1, 0, libraryNameLength, libraryName);
  }
  int32_t line = 1;
  const int32_t at = FindDefinitionOf(ctx, record, buffer, *length, &line);
  if (at < 0) {
    *length = 0;
    return RaiseRecordNotFound(ctx, nameSymbol);
  }
  std::memmove(buffer, buffer + at, static_cast<size_t>(*length - at));
  *length -= at;
  if (firstLine != nullptr) *firstLine = line + reportedFirst - 1;
  return kOk;
}

int GetFunctionLibraryName(const EngineContext* ctx, int32_t record, const char** text,
                           int32_t* length) {
  if (!IsUserFunctionAt(ctx, record)) return kUndefFunOrVar;
  const int32_t library = OwnerLibraryOf(*FunctionRecordAt(ctx, record));
  if (library == 0 || !IsLibraryAt(ctx, library)) return kSrcNotFound;
  return GetSymbolText(ctx, LibraryNameSymbol(*FunctionRecordAt(ctx, library)), text, length);
}

int CompilePendingFunctions(EngineContext* ctx, bool includeDeclared) {
  bool missing = false;
  // Compiling may declare new pending functions and mark earlier ones: a
  // pass that compiled anything is followed by another.
  for (bool compiled = true; compiled;) {
    compiled = false;
    for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
      FunctionRecord* r = FunctionRecordAt(ctx, i);
      if (!IsUserFunctionRecord(*r)) continue;
      const int32_t code = FunctionCodeOffset(*r);
      if (!(code == kOffsetPending || (includeDeclared && code == 0))) continue;
      ctx->errorFunction = -1;
      SetFunctionCodeOffset(*r, 0);
      // The larger free area takes the text.
      const int64_t dataFree = (static_cast<int64_t>(ctx->dataCapacity) - ctx->dataUsed) * 8;
      const int64_t descFree = (static_cast<int64_t>(ctx->descCapacity) - ctx->descTop) * 4;
      const bool inData = dataFree >= descFree;
      char* buffer = inData ? reinterpret_cast<char*>(ctx->dataBase + ctx->dataUsed)
                            : reinterpret_cast<char*>(ctx->descBase + ctx->descTop);
      const int32_t capacity = static_cast<int32_t>(std::min<int64_t>(inData ? dataFree : descFree, INT32_MAX));
      int32_t length = 0;
      int32_t firstLine = 1;
      uint8_t sandboxed = 0;
      int rc = GetFunctionSource(ctx, i, buffer, capacity, &length, &firstLine, &sandboxed);
      if (rc == kSrcNotFound || rc == kLibNotFound) {
        (void)RaiseError(ctx, kFunNotFound, -1, FunctionNameSymbol(*r));
        missing = true;
        continue;
      }
      if (rc != kOk) return rc;
      if (sandboxed != 0) {
        SetFunctionOwnerWord(*r, FunctionOwnerWord(*r) | kOwnerSandboxed);
      }
      // The text is kept out of the compiler's scratch space.
      const int32_t reserved = inData ? (length + 7) / 8 : (length + 3) / 4;
      if (inData) ctx->dataUsed += reserved; else ctx->descTop += reserved;
      rc = CompileFunction(ctx, i, buffer, length, true, firstLine, false);
      if (inData) ctx->dataUsed -= reserved; else ctx->descTop -= reserved;
      if (rc != kOk) return rc;
      compiled = true;
    }
  }
  return missing ? kFunNotFound : kOk;
}

}  // namespace qel
