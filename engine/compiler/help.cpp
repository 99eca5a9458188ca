// Help on functions and the search of short descriptions.
#include "engine/compiler/help.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/compiler/source_reading.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/abort_polling.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/ascii_chars.h"
#include "engine/value/engine_services.h"
#include "engine/value/error_codes.h"
#include "engine/value/named_args.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

constexpr char kGuidance1[] =
    "Type \"help fn\" to get help on function fn or \"help 'op'\" to get help on operator op.";
constexpr char kGuidance2[] =
    "Type \"lookfor str\" to get a list of functions whose short description contains \"str\".";
constexpr char kNoHelp[] = "Sorry, no help about ";
// The sections whose help files are tried after the function's own.
constexpr char kEngineSection[] = "QEL";
constexpr char kOtherSection[] = "other";
// Buffering modes of the descriptor layer: output held as one piece, then
// released.
constexpr uint8_t kHold = 1;
constexpr uint8_t kRelease = 0;
// Markup comments (first character '=') go to the help display.
constexpr int32_t kMarkupFd = 4;
// A name asked about: "class::name" with both parts at most 32 bytes.
constexpr int32_t kQueryBytes = 2 * kMaxNameLength + 3;
// lookfor remembers the entries it wrote by hash in a table of this many
// slots on the free data stack (a power of two); when it is full, later
// entries are written without the check.
constexpr int32_t kSeenSlots = 8192;
// Help files of sections lookfor reads, each once: at most this many names.
constexpr int32_t kMaxSectionsRead = 64;

// End of the line starting at p (its line-end characters excluded).
int32_t LineEndAt(const char* text, int32_t length, int32_t p) {
  while (p < length && !IsLineEnd(text[p])) ++p;
  return p;
}
// Start of the line after the one that ends at `end` (CR LF, LF or CR).
int32_t NextLineAt(const char* text, int32_t length, int32_t end) {
  if (end < length && text[end] == '\r') ++end;
  if (end < length && text[end] == '\n') ++end;
  return end;
}

// Skips the line at p and every line after it while the skipped line ends
// in "..." (a continued header); returns the start of the next line.
int32_t SkipContinuedLines(const char* text, int32_t length, int32_t p) {
  for (;;) {
    const int32_t start = p;
    const int32_t end = LineEndAt(text, length, p);
    int32_t last = end;
    while (last > start && IsBlank(text[last - 1])) --last;
    p = NextLineAt(text, length, end);
    const bool continued = last - start >= 3 && std::memcmp(text + last - 3, "...", 3) == 0;
    if (!continued || p >= length) return p;
  }
}

// Calls `line(start, length)` for each line of the comment block that
// starts at the line at p, without its comment marks; returns whether there
// was one. A block is consecutive lines beginning (after blanks) with "%" or
// "//", or a "/*" block up to the line holding "*/".
template <typename LineFn>
bool ForEachCommentLine(const char* text, int32_t length, int32_t p, LineFn&& line) {
  int32_t q = p;
  while (q < length && IsBlank(text[q])) ++q;
  if (q + 1 < length && text[q] == '/' && text[q + 1] == '*') {
    int32_t start = q + 2;
    for (;;) {
      const int32_t end = LineEndAt(text, length, start);
      const char* close = nullptr;
      for (int32_t i = start; i + 1 < end; ++i) {
        if (text[i] == '*' && text[i + 1] == '/') {
          close = text + i;
          break;
        }
      }
      const int32_t stop = close != nullptr ? static_cast<int32_t>(close - text) : end;
      if (!line(text + start, stop - start)) return true;
      if (close != nullptr || end >= length) return true;
      start = NextLineAt(text, length, end);
      if (start >= length) return true;
    }
  }
  bool any = false;
  while (p < length) {
    q = p;
    while (q < length && IsBlank(text[q])) ++q;
    int32_t mark = 0;
    if (q < length && text[q] == '%') {
      mark = 1;
    } else if (q + 1 < length && text[q] == '/' && text[q + 1] == '/') {
      mark = 2;
    } else {
      break;
    }
    any = true;
    const int32_t end = LineEndAt(text, length, q);
    if (!line(text + q + mark, end - q - mark)) break;
    p = NextLineAt(text, length, end);
  }
  return any;
}

// Reads an identifier, optionally "class::name", at p; its end, or p when
// there is none.
int32_t ReadEntryName(const char* text, int32_t length, int32_t p) {
  if (p >= length || !IsIdentifierStart(text[p])) return p;
  int32_t q = p + 1;
  while (q < length && IsIdentifierChar(text[q])) ++q;
  if (q + 2 < length && text[q] == ':' && text[q + 1] == ':' && IsIdentifierStart(text[q + 2])) {
    q += 3;
    while (q < length && IsIdentifierChar(text[q])) ++q;
  }
  return q;
}

// Calls `entry(nameStart, nameLength, after)` for every entry of a help
// file: a line-initial identifier (or "class::name") outside comments;
// `after` is the start of the line after the entry's line(s). Stops when
// `entry` returns false.
template <typename EntryFn>
void ForEachHelpEntry(const char* text, int32_t length, EntryFn&& entry) {
  bool inBlock = false;
  for (int32_t p = 0; p < length;) {
    const int32_t end = LineEndAt(text, length, p);
    if (inBlock) {
      for (int32_t i = p; i + 1 < end; ++i) {
        if (text[i] == '*' && text[i + 1] == '/') inBlock = false;
      }
      p = NextLineAt(text, length, end);
      continue;
    }
    int32_t q = p;
    while (q < end && IsBlank(text[q])) ++q;
    if (q + 1 < end && text[q] == '/' && text[q + 1] == '*') {
      inBlock = true;
      for (int32_t i = q + 2; i + 1 < end; ++i) {
        if (text[i] == '*' && text[i + 1] == '/') inBlock = false;
      }
      p = NextLineAt(text, length, end);
      continue;
    }
    const int32_t nameEnd = ReadEntryName(text, end, p);
    if (nameEnd > p) {
      const int32_t after = SkipContinuedLines(text, length, p);
      if (!entry(text + p, nameEnd - p, after)) return;
      p = after;
      continue;
    }
    p = NextLineAt(text, length, end);
  }
}

// Whether the entry "class::name" (or "name") answers the query: the whole
// text, or the name part when the query names no class.
bool EntryMatches(const char* entry, int32_t entryLength, const char* query, int32_t queryLength) {
  if (entryLength == queryLength && std::memcmp(entry, query, static_cast<size_t>(entryLength)) == 0) {
    return true;
  }
  if (std::memchr(query, ':', static_cast<size_t>(queryLength)) != nullptr) return false;
  const void* colons = std::memchr(entry, ':', static_cast<size_t>(entryLength));
  if (colons == nullptr) return false;
  const char* name = static_cast<const char*>(colons) + 2;
  const int32_t nameLength = entryLength - static_cast<int32_t>(name - entry);
  return nameLength == queryLength && std::memcmp(name, query, static_cast<size_t>(nameLength)) == 0;
}

// Scratch space on the free data stack, reserved while in use so that
// writes through hooks cannot overwrite it.
class Scratch {
 public:
  explicit Scratch(EngineContext* ctx) : ctx_(ctx), start_(ctx->dataUsed) {}
  ~Scratch() { ctx_->dataUsed = start_; }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Reserves `bytes`; null when the data stack has no room for them.
  char* Take(int64_t bytes) {
    const int64_t cells = (bytes + 7) / 8;
    if (cells > static_cast<int64_t>(ctx_->dataCapacity) - ctx_->dataUsed) return nullptr;
    char* p = reinterpret_cast<char*>(ctx_->dataBase + ctx_->dataUsed);
    ctx_->dataUsed += static_cast<int32_t>(cells);
    return p;
  }
  // The whole free rest, at most INT32_MAX bytes; its size in *bytes.
  char* TakeRest(int32_t* bytes) {
    const int64_t free = (static_cast<int64_t>(ctx_->dataCapacity) - ctx_->dataUsed) * 8;
    *bytes = static_cast<int32_t>(std::min<int64_t>(free, INT32_MAX) / 8 * 8);
    return Take(*bytes);
  }
  // Gives back everything taken after `mark` (a value of Mark()).
  int32_t Mark() const { return ctx_->dataUsed; }
  void Release(int32_t mark) { ctx_->dataUsed = mark; }

 private:
  EngineContext* ctx_;
  int32_t start_;
};

// Reads a section's help file (library = true, suffix "hlp") or a library's
// source (suffix list of libraries) into `buffer`. Not found is no error:
// *length is then 0.
int ReadHelpText(EngineContext* ctx, const char* name, int32_t nameLength, bool helpFile,
                 char* buffer, int32_t capacity, int32_t* length) {
  *length = 0;
  if (nameLength < 1 || nameLength > kMaxNameLength) return kOk;
  char suffixes[kSuffixListSize] = {};
  if (helpFile) {
    const char* suffix = ctx->helpFileSuffix != nullptr ? ctx->helpFileSuffix : "";
    const size_t n = std::strlen(suffix);
    if (n == 0 || n + 2 > sizeof suffixes) return kOk;
    std::memcpy(suffixes, suffix, n);
  } else {
    LibrarySuffixList(ctx, suffixes);
  }
  const SourceReadArgs read{.name = name, .nameLength = nameLength, .suffixes = suffixes,
                            .library = true, .convert = true, .buffer = buffer,
                            .capacity = capacity};
  const int rc = ReadSourceThroughHooks(ctx, read, length, nullptr, nullptr);
  if (rc == kLibNotFound || rc == kSrcNotFound || rc == kFileNotFound) {
    *length = 0;
    return kOk;
  }
  return rc;
}

// Writes the comment block at p to `fd` (markup comments to descriptor 4 as
// one piece); false in *found when there is no comment.
int WriteCommentBlock(EngineContext* ctx, const char* text, int32_t length, int32_t p, int32_t fd,
                      bool fdGiven, bool* found) {
  char first = '\0';
  *found = ForEachCommentLine(text, length, p, [&](const char* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      if (!IsBlank(s[i])) {
        first = s[i];
        break;
      }
    }
    return false;
  });
  if (!*found) return kOk;
  const bool markup = first == '=';
  if (markup && !fdGiven) fd = kMarkupFd;
  const EngineServices* io = ctx->services;
  // Holding the output as one piece is a request: a descriptor that does
  // not buffer writes the lines as they come.
  if (markup) (void)io->fdSetBuffering(ctx, fd, kHold);
  int rc = kOk;
  ForEachCommentLine(text, length, p, [&](const char* s, int32_t n) {
    if (rc == kOk) rc = io->fdWrite(ctx, fd, s, n);
    if (rc == kOk) rc = io->fdWriteNewline(ctx, fd);
    return rc == kOk;
  });
  if (markup) (void)io->fdSetBuffering(ctx, fd, kRelease);
  return rc;
}

// The name asked about as the help files name it: an operator's function
// ("+" is "plus"), else the text itself.
void HelpQueryName(EngineContext* ctx, char* name, int32_t* length) {
  for (int32_t k = 0;; ++k) {
    const char* function = nullptr;
    const char* symbol = GetOperatorByIndex(ctx, k, &function, nullptr, nullptr);
    if (symbol == nullptr) return;
    if (static_cast<int32_t>(std::strlen(symbol)) == *length &&
        std::memcmp(symbol, name, static_cast<size_t>(*length)) == 0) {
      if (function == nullptr) return;
      const int32_t n = static_cast<int32_t>(std::strlen(function));
      if (n >= kQueryBytes) return;
      std::memcpy(name, function, static_cast<size_t>(n) + 1);
      *length = n;
      return;
    }
  }
}

// Help from the user function of that name, if there is one: 0 with *found.
int HelpFromUserFunction(EngineContext* ctx, const char* name, int32_t length, int32_t fd,
                         bool fdGiven, bool* found) {
  *found = false;
  const int32_t library = std::max(GetCurrentLibraryIndex(ctx), 0);
  int32_t record = FindUserFunctionByText(ctx, name, length, library);
  if (record < 0 && library != 0) record = FindUserFunctionByText(ctx, name, length, 0);
  Scratch scratch(ctx);
  int32_t capacity = 0;
  char* buffer = scratch.TakeRest(&capacity);
  if (buffer == nullptr) return kDataOverflow;
  int32_t textLength = 0;
  int32_t header = 0;
  if (record >= 0) {
    const int rc = GetFunctionSource(ctx, record, buffer, capacity, &textLength, nullptr, nullptr);
    if (rc == kSrcNotFound || rc == kLibNotFound || rc == kFileNotFound) return kOk;
    if (rc != kOk) return rc;
  } else {
    // A function file not loaded yet (NAME.m along the path): its
    // definition of that name.
    if (length > kMaxNameLength || std::memchr(name, ':', static_cast<size_t>(length)) != nullptr) {
      return kOk;
    }
    const SourceReadArgs read{.name = name, .nameLength = length,
                              .suffixes = kFunctionFileSuffixes, .library = false,
                              .buffer = buffer, .capacity = capacity};
    const int rc = ReadSourceThroughHooks(ctx, read, &textLength, nullptr, nullptr);
    if (rc == kSrcNotFound || rc == kLibNotFound || rc == kFileNotFound) return kOk;
    if (rc != kOk) return rc;
    header = -1;
    for (int32_t position = -1, line = 1;;) {
      FunctionDefinition definition{};
      if (FindNextFunctionDefinition(ctx, buffer, textLength, &position, &line, &definition,
                                     nullptr, false, true) != kOk) {
        break;
      }
      if (definition.nameLength == length && definition.className == nullptr &&
          std::memcmp(definition.name, name, static_cast<size_t>(length)) == 0) {
        header = position;
        break;
      }
    }
    if (header < 0) return kOk;
  }
  const int32_t after = SkipContinuedLines(buffer, textLength, header);
  return WriteCommentBlock(ctx, buffer, textLength, after, fd, fdGiven, found);
}

// Help from the help file of `section`: 0 with *found.
int HelpFromSection(EngineContext* ctx, const char* section, const char* name, int32_t length,
                    int32_t fd, bool fdGiven, bool* found) {
  *found = false;
  Scratch scratch(ctx);
  int32_t capacity = 0;
  char* buffer = scratch.TakeRest(&capacity);
  if (buffer == nullptr) return kDataOverflow;
  int32_t textLength = 0;
  if (int rc = ReadHelpText(ctx, section, static_cast<int32_t>(std::strlen(section)), true, buffer,
                            capacity, &textLength);
      rc != kOk) {
    return rc;
  }
  int rc = kOk;
  ForEachHelpEntry(buffer, textLength, [&](const char* entry, int32_t n, int32_t after) {
    if (!EntryMatches(entry, n, name, length)) return true;
    rc = WriteCommentBlock(ctx, buffer, textLength, after, fd, fdGiven, found);
    return rc == kOk && !*found;
  });
  return rc;
}

// Reads the text argument at depth 0 into `buffer` (8-bit); kWrongType for
// another value; a text too long for the buffer is cut (it then names
// nothing).
int ReadNameArg(EngineContext* ctx, char* buffer, int32_t size, int32_t* length) {
  if (!IsCharArg(ctx, 0)) return kWrongType;
  const int rc = GetStringArgToBuffer(ctx, 0, buffer, size - 1, length);
  if (rc == kObjTooLarge) {
    *length = size - 1;
  } else if (rc != kOk) {
    return rc;
  }
  buffer[*length] = '\0';
  return kOk;
}

// The named fd when given: n is lowered by its two values.
int TakeFdArg(EngineContext* ctx, int32_t* n, int32_t* fd, bool* given) {
  *given = false;
  const int rc = TakeNamedIntArg(ctx, *n, ctx->keyFd, false, fd);
  if (rc == kOk) {
    *n -= 2;
    *given = true;
  } else if (rc != kUnknownNamedArg) {
    return rc;
  }
  if (HasNamedArgs(ctx, *n) || (*n > 0 && IsNamedArgMarkerArg(ctx, 0))) return kUnknownNamedArg;
  return kOk;
}

// ASCII case-insensitive search of `needle` in `hay`.
bool ContainsIgnoringCase(const char* hay, int32_t hayLength, const char* needle,
                          int32_t needleLength) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (needleLength == 0) return true;
  for (int32_t i = 0; i + needleLength <= hayLength; ++i) {
    int32_t j = 0;
    while (j < needleLength && lower(hay[i + j]) == lower(needle[j])) ++j;
    if (j == needleLength) return true;
  }
  return false;
}

// What lookfor has written, and where.
struct LookforState {
  EngineContext* ctx;
  int32_t fd;
  const char* query;
  int32_t queryLength;
  uint64_t* seen;  // kSeenSlots hashes, 0 for a free slot
  int32_t seenCount = 0;
  int rc = kOk;
};

uint64_t HashName(const char* s, int32_t n) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(s[i])) * 1099511628211ull;
  return h == 0 ? 1 : h;
}

// True the first time a name is met.
bool FirstTimeSeen(LookforState* state, const char* name, int32_t length) {
  if (state->seenCount >= kSeenSlots / 2) return true;
  const uint64_t h = HashName(name, length);
  for (uint32_t i = static_cast<uint32_t>(h) & (kSeenSlots - 1);;
       i = (i + 1) & (kSeenSlots - 1)) {
    if (state->seen[i] == h) return false;
    if (state->seen[i] == 0) {
      state->seen[i] = h;
      ++state->seenCount;
      return true;
    }
  }
}

// Writes one matching entry "##[[help:NAME|NAME]]## LINE" once.
void LookforEntry(LookforState* state, const char* name, int32_t nameLength, const char* line,
                  int32_t lineLength) {
  if (state->rc != kOk) return;
  if (!ContainsIgnoringCase(name, nameLength, state->query, state->queryLength) &&
      !ContainsIgnoringCase(line, lineLength, state->query, state->queryLength)) {
    return;
  }
  if (!FirstTimeSeen(state, name, nameLength)) return;
  const bool oror = nameLength == 2 && name[0] == '|' && name[1] == '|';
  if (oror) {
    name = "oror";
    nameLength = 4;
  }
  EngineContext* ctx = state->ctx;
  const EngineServices* io = ctx->services;
  int rc = io->fdWrite(ctx, state->fd, "##[[help:", 9);
  if (rc == kOk) rc = io->fdWrite(ctx, state->fd, name, nameLength);
  if (rc == kOk) rc = io->fdWrite(ctx, state->fd, "|", 1);
  if (rc == kOk) rc = io->fdWrite(ctx, state->fd, name, nameLength);
  if (rc == kOk) rc = io->fdWrite(ctx, state->fd, "]]## ", 5);
  if (rc == kOk) rc = io->fdWrite(ctx, state->fd, line, lineLength);
  state->rc = rc;
}

// The entries of a help file.
void LookforInHelpText(LookforState* state, const char* text, int32_t length) {
  ForEachHelpEntry(text, length, [&](const char* name, int32_t n, int32_t after) {
    const char* line = "";
    int32_t lineLength = 0;
    FirstHelpCommentLine(text, length, after, &line, &lineLength);
    LookforEntry(state, name, n, line, lineLength);
    return state->rc == kOk;
  });
}

// The function definitions of a library source.
void LookforInSource(LookforState* state, const char* text, int32_t length) {
  int32_t position = -1;
  int32_t line = 1;
  for (;;) {
    FunctionDefinition definition{};
    if (FindNextFunctionDefinition(state->ctx, text, length, &position, &line, &definition,
                                   nullptr, false, true) != kOk) {
      return;
    }
    char name[kQueryBytes] = {};
    int32_t n = 0;
    if (definition.className != nullptr && definition.classLength > 0 &&
        definition.classLength <= kMaxNameLength) {
      std::memcpy(name, definition.className, static_cast<size_t>(definition.classLength));
      n = definition.classLength;
      name[n++] = ':';
      name[n++] = ':';
    }
    const int32_t nameLength = std::min(definition.nameLength, kMaxNameLength);
    std::memcpy(name + n, definition.name, static_cast<size_t>(nameLength));
    n += nameLength;
    const char* first = "";
    int32_t firstLength = 0;
    FirstHelpCommentLine(text, length, SkipContinuedLines(text, length, position), &first,
                         &firstLength);
    LookforEntry(state, name, n, first, firstLength);
    if (state->rc != kOk) return;
  }
}

// The room of FinishCall's result, taken before any output is written: a
// call that stops for growth after writing would write it again when it
// runs again.
int RoomForResult(EngineContext* ctx, int32_t nargout) {
  return nargout == 0 ? kOk : RoomForPush(ctx, nargout >= 1 ? 3 : 0);
}

// Replaces the n arguments by the result: true or false with one output,
// nothing with none, the undefined value in command form.
int FinishCall(EngineContext* ctx, int32_t n, int32_t nargout, bool found) {
  if (nargout >= 1) {
    if (int rc = PushLogicalScalar(ctx, found ? 1 : 0); rc != kOk) return rc;
    DropValues(ctx, 1, n);
  } else if (nargout < 0) {
    if (int rc = PushUndefinedValue(ctx); rc != kOk) return rc;
    DropValues(ctx, 1, n);
  } else {
    DropValues(ctx, 0, n);
  }
  return kOk;
}

}  // namespace

bool FirstHelpCommentLine(const char* text, int32_t length, int32_t position, const char** line,
                          int32_t* lineLength) {
  *line = "";
  *lineLength = 0;
  return ForEachCommentLine(text, length, position, [&](const char* s, int32_t n) {
    // The short description starts at its first word.
    while (n > 0 && IsBlank(*s)) {
      ++s;
      --n;
    }
    *line = s;
    *lineLength = n;
    return false;
  });
}

int HelpFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (int rc = RoomForResult(ctx, nargout); rc != kOk) return rc;
  int32_t n = nargin;
  int32_t fd = 1;
  bool fdGiven = false;
  if (int rc = TakeFdArg(ctx, &n, &fd, &fdGiven); rc != kOk) return rc;
  if (n > 1) return kTooManyArgin;
  const EngineServices* io = ctx->services;
  bool found = false;
  if (n == 0) {
    int rc = io->fdWrite(ctx, fd, kGuidance1, -1);
    if (rc == kOk) rc = io->fdWriteNewline(ctx, fd);
    if (rc == kOk) rc = io->fdWrite(ctx, fd, kGuidance2, -1);
    if (rc == kOk) rc = io->fdWriteNewline(ctx, fd);
    if (rc != kOk) return rc;
    found = true;
  } else {
    char name[kQueryBytes + 1] = {};
    int32_t length = 0;
    if (int rc = ReadNameArg(ctx, name, sizeof name, &length); rc != kOk) return rc;
    HelpQueryName(ctx, name, &length);
    if (int rc = HelpFromUserFunction(ctx, name, length, fd, fdGiven, &found); rc != kOk) {
      return rc;
    }
    // The help files: the section of the library record of that name, then
    // the engine's and the other one, each once.
    const char* sections[3] = {nullptr, kEngineSection, kOtherSection};
    if (length <= kMaxNameLength) {
      const LibraryFunctionRecord* record = FindLibraryFunctionRecord(ctx, name, nullptr, 0, nullptr);
      if (record != nullptr) sections[0] = GetRecordSectionName(ctx, record);
    }
    for (int32_t i = 0; i < 3 && !found; ++i) {
      if (sections[i] == nullptr) continue;
      bool repeated = false;
      for (int32_t j = 0; j < i; ++j) {
        repeated = repeated || (sections[j] != nullptr && std::strcmp(sections[j], sections[i]) == 0);
      }
      if (repeated) continue;
      if (int rc = HelpFromSection(ctx, sections[i], name, length, fd, fdGiven, &found);
          rc != kOk) {
        return rc;
      }
    }
    if (!found && nargout < 1) {
      int rc = io->fdWrite(ctx, fd, kNoHelp, -1);
      if (rc == kOk) rc = io->fdWrite(ctx, fd, name, length);
      if (rc == kOk) rc = io->fdWriteNewline(ctx, fd);
      if (rc != kOk) return rc;
    }
  }
  return FinishCall(ctx, n, nargout, found);
}

namespace {

// The search of lookfor, its scratch given back before it returns.
int LookforSearch(EngineContext* ctx, int32_t fd, const char* query, int32_t queryLength) {
  Scratch scratch(ctx);
  auto* seen = reinterpret_cast<uint64_t*>(scratch.Take(int64_t{kSeenSlots} * 8));
  // Names of the section help files read so far.
  auto* sectionsRead =
      reinterpret_cast<char*>(scratch.Take(int64_t{kMaxSectionsRead} * (kMaxNameLength + 1)));
  if (seen == nullptr || sectionsRead == nullptr) return kDataOverflow;
  std::memset(seen, 0, sizeof(uint64_t) * kSeenSlots);
  int32_t sectionCount = 0;
  LookforState state{.ctx = ctx, .fd = fd, .query = query, .queryLength = queryLength,
                     .seen = seen};
  const int32_t mark = scratch.Mark();
  const EngineServices* io = ctx->services;
  // As for markup help: holding the output is a request only.
  // Holding only joins the parts into one piece; a descriptor that refuses takes them one by one.
  (void)io->fdSetBuffering(ctx, fd, kHold);

  // Reads a source or help file and searches it.
  auto search = [&](const char* name, int32_t nameLength, bool helpFile) {
    scratch.Release(mark);
    int32_t capacity = 0;
    char* buffer = scratch.TakeRest(&capacity);
    if (buffer == nullptr) {
      state.rc = kDataOverflow;
      return;
    }
    int32_t length = 0;
    state.rc = ReadHelpText(ctx, name, nameLength, helpFile, buffer, capacity, &length);
    if (state.rc != kOk || length == 0) return;
    if (helpFile) {
      LookforInHelpText(&state, buffer, length);
    } else {
      LookforInSource(&state, buffer, length);
    }
  };
  // A section's help file, once.
  auto searchSection = [&](const char* name) {
    const int32_t nameLength = static_cast<int32_t>(strnlen(name, kMaxNameLength + 1));
    if (nameLength < 1 || nameLength > kMaxNameLength) return;
    for (int32_t i = 0; i < sectionCount; ++i) {
      if (std::strcmp(sectionsRead + i * (kMaxNameLength + 1), name) == 0) return;
    }
    if (sectionCount < kMaxSectionsRead) {
      std::memcpy(sectionsRead + sectionCount * (kMaxNameLength + 1), name,
                  static_cast<size_t>(nameLength) + 1);
      ++sectionCount;
    }
    search(name, nameLength, true);
  };

  // Every loaded library: its source, then its help file.
  for (int32_t i = 1; i < ctx->recordsUsed && state.rc == kOk; ++i) {
    const FunctionRecord* r = FunctionRecordAt(ctx, i);
    if (!IsLibraryRecord(*r)) continue;
    if (PollAbort(ctx)) {
      state.rc = kHalted;
      break;
    }
    const char* text = nullptr;
    int32_t length = 0;
    if (GetSymbolText(ctx, LibraryNameSymbol(*r), &text, &length) != kOk ||
        length > kMaxNameLength) {
      continue;
    }
    char name[kMaxNameLength + 1] = {};
    std::memcpy(name, text, static_cast<size_t>(length));
    search(name, length, false);
    if (state.rc == kOk) searchSection(name);
  }
  // The help files of the registered sections, then the engine's and the
  // other one.
  for (int32_t t = 0; t < ctx->libraryCount && state.rc == kOk; ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    for (int32_t i = 0; i < entry.count && state.rc == kOk; ++i) {
      const char* section = GetSectionName(entry.records + i);
      if (section == nullptr) continue;
      char name[kMaxNameLength + 1] = {};
      std::memcpy(name, section, strnlen(section, kMaxNameLength));
      searchSection(name);
    }
  }
  if (state.rc == kOk) searchSection(kEngineSection);
  if (state.rc == kOk) searchSection(kOtherSection);
  if (state.rc == kOk && state.seenCount > 0) state.rc = io->fdWriteNewline(ctx, fd);
  (void)io->fdSetBuffering(ctx, fd, kRelease);
  return state.rc;
}

}  // namespace

int LookforFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (int rc = RoomForResult(ctx, nargout); rc != kOk) return rc;
  int32_t n = nargin;
  int32_t fd = kMarkupFd;
  bool fdGiven = false;
  if (int rc = TakeFdArg(ctx, &n, &fd, &fdGiven); rc != kOk) return rc;
  if (n != 1 || !IsCharArg(ctx, 0)) return kBadArg;
  char query[kQueryBytes + 1] = {};
  int32_t queryLength = 0;
  if (int rc = ReadNameArg(ctx, query, sizeof query, &queryLength); rc != kOk) return rc;
  if (int rc = LookforSearch(ctx, fd, query, queryLength); rc != kOk) return rc;
  return FinishCall(ctx, n, nargout, false);
}

// Input maxima of 64 and more are not checked, which admits the named fd.
const LibraryFunctionRecord kHelpLibraryRecords[2] = {
    {.function = &HelpFunction, .selector = 0, .classKey = 0, .name = "help", .narginMin = 0, .narginMax = 65, .nargoutMin = 0,
     .nargoutMax = 1},
    {.function = &LookforFunction, .selector = 0, .classKey = 0, .name = "lookfor", .narginMin = 0, .narginMax = 65,
     .nargoutMin = 0, .nargoutMax = 0},
};

}  // namespace qel
