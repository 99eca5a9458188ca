// Loading application files, make cycles, renaming, the "+readlib" hook.
#include "runtime/zv_loading.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/compiler/command_line.h"
#include "engine/compiler/library_loading.h"
#include "engine/compiler/source_reading.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/errors.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_growth.h"
#include "engine/value/host_interface.h"
#include "engine/value/text_encoding.h"
#include "engine/value/text_util.h"
#include "engine/value/value_stack.h"
#include "render/figure_data_pool.h"
#include "render/subplot_scale.h"
#include "runtime/app_records.h"
#include "runtime/event_variables.h"
#include "runtime/handler_call.h"
#include "runtime/instances.h"
#include "runtime/make_index.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"
#include "runtime/zv_lexer.h"
#include "text/descriptors.h"

namespace qel {
namespace {

// Bytes kept free behind a source read by name.
constexpr int32_t kSourceReadReserve = 10;

// The resource errors after which the memory grows and the attempt repeats.
bool IsResourceError(int code) { return IsMemoryOverflowCode(code); }

// The most one failed attempt grows the block by before the next: a text
// whose first statements overflowed says little about the rest.
constexpr int64_t kMaxProjectedGrowth = 16;
// The same for the areas that each declaration fills a little of (names,
// the store's slots, records): they fill in step with the text, and a
// projection that overshoots stays within a few times the text's own size.
// A block that starts small meets them within the first fiftieth of a
// long list of variables; each attempt reads the text again from its start.
constexpr int64_t kMaxProjectedDeclarationGrowth = 64;

// A name the data file may give for its application: a bare file name, so
// that a data file cannot make the runtime read any other file.
bool IsBareSourceName(const char* name, int32_t length) {
  if (length <= 0) return false;
  for (int32_t k = 0; k < length; ++k) {
    char c = name[k];
    if (c == '/' || c == '\\' || c == ':') return false;
    if (c == '.' && k + 1 < length && name[k + 1] == '.') return false;
  }
  return true;
}

// What one load keeps across its attempts.
struct Load {
  RuntimeHeader** handle;
  bool newInstance;
  const char* name;
  int32_t nameLength;
  const char* sourceName;
  const char* source;        // the given text; null when read by name
  int32_t sourceLength;
  const char* data;          // a data file's text; null none
  int32_t dataLength;
  bool keepText;
  ZvExtensionCallback extension;
  void* context;
  int32_t start;             // where this instance's records begin
  uint8_t sandboxed;         // the source was read from a sandboxed place
  int32_t storedText;        // position of the stored-text record read by name; -1 none
  bool textAppended;         // the given text is in its stored-text record (this attempt)
};

// Whether `code` says that an area each declaration fills ran out.
bool IsDeclarationShortage(int code) {
  return IsSlotShortage(code) || code == kErrNotEnoughMemForZVFile;
}

// The areas that each declaration fills a little of, by the code that
// their shortage gives, and how many bytes of each (in the measure of
// RuntimeAreaFor) an attempt had used where it stopped.
struct DeclarationUse {
  int32_t code;
  int64_t bytes;
};
using DeclarationUses = std::array<DeclarationUse, 3>;

// Taken before the failed attempt is discarded.
DeclarationUses MeasureDeclarationUse(RuntimeHeader* rt, const Load& load) {
  return {{{kErrNoMoreNameSlot, NameRegionBytesFor(RuntimeNames(rt)->count)},
           {kErrTooManyVarInUndoBuf, 4 * OwnerWordsNeeded(RuntimeStore(rt))},
           {kErrNotEnoughMemForZVFile, 4 * (int64_t{rt->recordWordsUsed} - load.start)}}};
}

// Record bytes that the end of a load adds whatever the statements were:
// the given text in its stored-text record, when it is kept and not yet
// there (with room for the record's header).
int64_t PendingTextBytes(const Load& load) {
  if (!load.keepText || load.source == nullptr || load.textAppended) return 0;
  return int64_t{load.sourceLength} + 64;
}

// Grows the area of `code` until it holds `target` bytes. May move the block.
bool GrowAreaTo(RuntimeHeader** handle, int code, int64_t target) {
  bool grew = false;
  while (RuntimeAreaFor(*handle, code) < target &&
         ExpandRuntimeMemory(handle, code, target - RuntimeAreaFor(*handle, code))) {
    grew = true;
  }
  return grew;
}

// Grows the runtime after an attempt ran out of room at byte `reached` of
// a text of `length` bytes. The text so far filled the area the code names
// (RuntimeAreaFor); the whole text is taken to need as much in proportion,
// and a quarter more, so that the block grows once to what the next
// attempt needs instead of by half before each of many attempts, each
// reading the text from its start. The other areas that declarations fill
// are projected alike from what they held, so that the next attempt does
// not stop at the next of them; the records also get the text they are
// still to keep. False when the area of `code` did not grow. May move the
// block.
bool GrowForText(RuntimeHeader** handle, int code, int64_t reached, int64_t length,
                 const DeclarationUses& uses, int64_t pendingText) {
  const int64_t most = IsDeclarationShortage(code) ? kMaxProjectedDeclarationGrowth
                                                   : kMaxProjectedGrowth;
  auto project = [&](int32_t areaCode, int64_t used) {
    const int64_t whole =
        reached > 0 ? std::min(used * length / reached, used * most) : used * most;
    return whole + used / 4 + (areaCode == kErrNotEnoughMemForZVFile ? pendingText : 0);
  };
  const int64_t area = RuntimeAreaFor(*handle, code);
  if (!GrowAreaTo(handle, code, project(code, area))) return false;
  // The area of `code` holds its projection already, which is above its use.
  for (const DeclarationUse& use : uses) {
    (void)GrowAreaTo(handle, use.code, project(use.code, use.bytes));
  }
  return true;
}

// Begins record 48 after the header and reads the application's source by
// name straight into it; the parser then reads it from there.
int ReadSourceByName(Load* load, ZvParser* p) {
  RuntimeHeader* rt = *load->handle;
  EngineContext* ctx = RuntimeEngine(rt);
  const int64_t free = FreeRecordWords(rt);
  const int64_t room = (free - kStoredTextAt - kStringBytesAt) * 4 - kSourceReadReserve;
  if (room <= 1) return kErrNotEnoughMemForZVFile;
  const int32_t at = static_cast<int32_t>(rt->recordWordsUsed);
  uint32_t* w = AppRecords(rt);
  char* buffer = reinterpret_cast<char*>(w + at + kStoredTextAt + kStringBytesAt);
  SourceReadArgs args;
  args.name = load->name;
  args.nameLength = load->nameLength;
  args.library = true;
  args.hint = load->sourceName;
  args.buffer = buffer;
  args.capacity = room > 0x7ffffff0 ? 0x7ffffff0 : static_cast<int32_t>(room) - 1;
  int32_t n = 0;
  uint8_t sandboxed = 0;
  int rc = ReadSourceThroughHooks(ctx, args, &n, nullptr, &sandboxed);
  // A text that does not fit needs a larger record region.
  if (rc == kDataOverflow) return kErrNotEnoughMemForZVFile;
  if (rc != 0) return rc;
  if (n < 0 || n > args.capacity) return kErrNotEnoughMemForZVFile;
  int32_t bom = SkipByteOrderMark(ctx, reinterpret_cast<const uint8_t*>(buffer), n);
  if (bom > 0) {
    std::memmove(buffer, buffer + bom, static_cast<size_t>(n - bom));
    n -= bom;
  }
  RemoveCharsetLine(buffer, &n);
  std::memset(buffer + n, 0, 4);
  load->sandboxed = sandboxed;
  const int32_t words = kStoredTextAt + RecordStringWords(n);
  w[at + kRecordKindAt] = static_cast<uint32_t>(Kind(AppRecordKind::kStoredText));
  w[at + kRecordLengthAt] = static_cast<uint32_t>(words);
  w[at + kStoredBlockPositionAt] = 0;
  w[at + kStoredBlockLengthAt] = static_cast<uint32_t>(-1);
  w[at + kStoredBlockLineAt] = 0;
  w[at + kStoredTextAt + kStringCountAt] = static_cast<uint32_t>(n);
  rt->recordWordsUsed = static_cast<uint32_t>(at + words);
  load->storedText = at;
  p->text = buffer;
  p->length = n;
  return 0;
}

// Appends [kind, length, (block words,) n, bytes, NUL]; with block words the
// stored-text record of a given source, whose charset line is dropped.
int AppendTextRecord(RuntimeHeader* rt, int32_t kind, const char* text, int32_t n,
                     const ZvParser* p) {
  const bool stored = kind == Kind(AppRecordKind::kStoredText);
  const int32_t head = stored ? kStoredTextAt : kRecordStringAt;
  uint32_t* r = nullptr;
  if (int rc = AppendAppRecord(rt, kind, head + RecordStringWords(n), &r); rc != 0) return rc;
  char* bytes = reinterpret_cast<char*>(r + head + kStringBytesAt);
  std::memcpy(bytes, text, static_cast<size_t>(n));
  int32_t kept = n;
  int32_t blockPosition = p != nullptr ? p->blockPosition : -1;
  int32_t blockLength = p != nullptr ? p->blockLength : -1;
  if (stored) {
    RemoveCharsetLine(bytes, &kept);
    // The block position refers to the text without its charset line.
    const int32_t removed = n - kept;
    if (removed > 0 && blockLength >= 0) {
      if (blockPosition >= removed) {
        blockPosition -= removed;
      } else {
        blockLength = blockLength > removed ? blockLength - removed : 0;
        blockPosition = 0;
      }
    }
    r[kStoredBlockPositionAt] = static_cast<uint32_t>(blockPosition);
    r[kStoredBlockLengthAt] = static_cast<uint32_t>(blockLength);
    r[kStoredBlockLineAt] = static_cast<uint32_t>(p != nullptr ? p->blockLine : 0);
  }
  const int32_t words = head + RecordStringWords(kept);
  std::memset(bytes + kept, 0,
              static_cast<size_t>(int64_t{words - head - kStringBytesAt} * 4 - kept));
  r[head + kStringCountAt] = static_cast<uint32_t>(kept);
  r[kRecordLengthAt] = static_cast<uint32_t>(words);
  rt->recordWordsUsed = static_cast<uint32_t>((r - AppRecords(rt)) + words);
  return 0;
}

// Removes `words` words at `at` from the stream. Positions counted from the
// header that lie behind them (the current language and the references of
// repeated language blocks) move down with their records.
void RemoveWords(RuntimeHeader* rt, int32_t instance, int32_t header, int32_t at, int32_t words) {
  uint32_t* w = AppRecords(rt);
  const int64_t used = rt->recordWordsUsed;
  std::memmove(w + at, w + at + words, static_cast<size_t>(used - at - words) * 4);
  rt->recordWordsUsed = static_cast<uint32_t>(used - words);
  const int32_t relative = at - header;
  if (InstanceRecord* r = FindInstance(rt, instance); r != nullptr && r->language > relative) {
    r->language -= words;
  }
  AppRecord r;
  for (int64_t q = header; ReadAppRecordAt(rt, q, &r); q = r.next) {
    if (q > header && r.kind == Kind(AppRecordKind::kInstanceHeader)) break;
    int32_t reference = 0;
    if (r.kind == Kind(AppRecordKind::kRepeatedLanguage) &&
        ReadRecordWord(w, r, kLanguageReferenceAt, &reference) && reference > relative) {
      w[q + kLanguageReferenceAt] -= static_cast<uint32_t>(words);
    }
  }
}

// The steps after the last statement.
int FinishLoad(Load* load, ZvParser* p) {
  RuntimeHeader* rt = *load->handle;
  if (load->storedText >= 0) {
    uint32_t* w = AppRecords(rt);
    if (load->keepText) {
      w[load->storedText + kStoredBlockPositionAt] = static_cast<uint32_t>(p->blockPosition);
      w[load->storedText + kStoredBlockLengthAt] = static_cast<uint32_t>(p->blockLength);
      w[load->storedText + kStoredBlockLineAt] = static_cast<uint32_t>(p->blockLine);
    } else {
      AppRecord stored;
      if (ReadAppRecordAt(rt, load->storedText, &stored)) {
        RemoveWords(rt, p->instance, p->headerPosition, load->storedText, stored.length);
      }
      load->storedText = -1;
    }
  } else if (load->keepText) {
    if (int rc = AppendTextRecord(rt, Kind(AppRecordKind::kStoredText), load->source,
                                  load->sourceLength, p);
        rc != 0) {
      return rc;
    }
    load->textAppended = true;
  }
  p->line = -1;
  if (int rc = CheckMakeCycles(rt, p->instance); rc != 0) return rc;
  if (p->libraryOpened) {
    // The command line sees the application's functions.
    EngineContext* ctx = RuntimeEngine(rt);
    if (int rc = DeclareSourceFunctions(ctx, 0, p->useText, p->useTextLength, load->sourceName,
                                        1, false, false);
        rc != 0) {
      ReportError(ctx, rc, true);
      return rc;
    }
    int32_t cli = 0;
    if (int rc = FindOrAddLibrary(ctx, kCommandLineLibrary, -1, true, &cli); rc != 0) return rc;
    if (int rc = DeclareSourceFunctions(ctx, cli, p->useText, p->useTextLength, load->sourceName,
                                        1, false, false);
        rc != 0) {
      ReportError(ctx, rc, true);
      return rc;
    }
  }
  return 0;
}

// Plain QEL text in place of a ZV file: compiled as a command line to
// check it, then kept as the instance's single record.
int LoadPlainCode(Load* load, ZvParser* p, const char* text, int32_t n) {
  RuntimeHeader* rt = *load->handle;
  EngineContext* ctx = RuntimeEngine(rt);
  int rc = PrepareCommandLine(ctx, text, n, false);
  if (rc != 0 && rc != kSuspended) return rc;
  UnwindFrames(ctx, 0);
  // The text may lie in the stored-text record read by name, which the new
  // records overwrite: it moves down (memmove) into its new record.
  const int32_t at = load->newInstance ? load->start : 0;
  rt->recordWordsUsed = static_cast<uint32_t>(at);
  int32_t id = 0;
  if (int r = CreateInstance(rt, load->newInstance ? &id : nullptr); r != 0) return r;
  p->instance = id;
  p->instanceCreated = true;
  if (FreeRecordWords(rt) < kInstanceHeaderWords + 2 + RecordStringWords(n)) {
    return kErrNotEnoughMemForZVFile;
  }
  uint32_t* w = AppRecords(rt);
  uint32_t* plain = w + at + kInstanceHeaderWords;
  constexpr int32_t kPlainBytesAt = kRecordStringAt + kStringBytesAt;
  std::memmove(plain + kPlainBytesAt, text, static_cast<size_t>(n));
  std::memset(w + at, 0, kInstanceHeaderWords * 4);
  w[at + kRecordKindAt] = static_cast<uint32_t>(Kind(AppRecordKind::kInstanceHeader));
  w[at + kRecordLengthAt] = kInstanceHeaderWords;
  w[at + kHeaderInstanceAt] = static_cast<uint32_t>(id);
  int32_t nameBytes = load->nameLength < kInstanceNameBytes - 1 ? load->nameLength
                                                                 : kInstanceNameBytes - 1;
  if (nameBytes > 0) {
    std::memcpy(w + at + kHeaderNameAt, load->name, static_cast<size_t>(nameBytes));
  }
  const int32_t words = kRecordStringAt + RecordStringWords(n);
  plain[kRecordKindAt] = static_cast<uint32_t>(Kind(AppRecordKind::kPlainCode));
  plain[kRecordLengthAt] = static_cast<uint32_t>(words);
  plain[kRecordStringAt + kStringCountAt] = static_cast<uint32_t>(n);
  auto* bytes = reinterpret_cast<char*>(plain + kPlainBytesAt);
  std::memset(bytes + n, 0, static_cast<size_t>(int64_t{words - kPlainBytesAt} * 4 - n));
  rt->recordWordsUsed = static_cast<uint32_t>(at + kInstanceHeaderWords + words);
  InstanceRecord* r = FindInstance(rt, id);
  ResetSubplotScale(&r->subplots[0].scale, true);
  ClearEventContext(&rt->eventContext);
  r->firstRun = 1;
  return 0;
}

// One attempt over clean state: reset, header, (source by name,) the
// statements, the end-of-text steps.
int Attempt(Load* load, ZvParser* p) {
  RuntimeHeader* rt = *load->handle;
  if (load->newInstance) {
    rt->recordWordsUsed = static_cast<uint32_t>(load->start);
  } else {
    if (int rc = ResetRuntime(rt, true); rc != 0) return rc;
    load->start = 0;
  }
  load->storedText = -1;
  load->textAppended = false;
  load->sandboxed = 0;
  p->rt = rt;
  p->text = load->source;
  p->length = load->sourceLength;
  ResetZvParser(p);
  rt->libraryCallContext = {rt, 0, 0, {0, 0, 0}, 0};
  if (load->source == nullptr) {
    if (int rc = AppendInstanceHeader(p); rc != 0) return rc;
    if (int rc = ReadSourceByName(load, p); rc != 0) return rc;
  }
  // A data file's text goes before the application's statements, outside
  // every language block, where the search for it counts it whatever
  // languages the application has: after the last block it would not count.
  if (load->data != nullptr) {
    if (int rc = AppendTextRecord(rt, Kind(AppRecordKind::kData), load->data, load->dataLength,
                                  nullptr);
        rc != 0) {
      return rc;
    }
  }
  if (int rc = ParseApplicationText(p); rc != 0) return rc;
  if (p->libraryText) return 0;
  return FinishLoad(load, p);
}

// Undoes what a failed attempt left: its instance (unless 0, which a load
// into instance 0 resets anyway) and its records.
void DiscardAttempt(Load* load, ZvParser* p) {
  RuntimeHeader* rt = *load->handle;
  if (p->instanceCreated && p->instance > 0) {
    (void)DeleteInstance(rt, p->instance);
    // The id is handed out again, so that a repeated attempt makes the same
    // records.
    if (rt->nextInstanceId == p->instance + 1) rt->nextInstanceId = p->instance;
  }
  p->instanceCreated = false;
  if (rt->recordWordsUsed > static_cast<uint32_t>(load->start)) {
    rt->recordWordsUsed = static_cast<uint32_t>(load->start);
  }
  UnwindFrames(RuntimeEngine(rt), 0);
}

}  // namespace

int ExamineDataFileHeader(const char* text, int32_t length, char* name, int32_t capacity,
                          int32_t* nameLength) {
  *nameLength = 0;
  if (text == nullptr || length < 5 || std::memcmp(text, "%ZV ", 4) != 0) return kErrNotZVD;
  int32_t n = 0;
  while (4 + n < length && static_cast<uint8_t>(text[4 + n]) >= '!') ++n;
  if (n >= capacity) return kErrExhaustedRsrc;
  std::memcpy(name, text + 4, static_cast<size_t>(n));
  name[n] = '\0';
  *nameLength = n;
  return 0;
}

namespace {

// Reads what to load from `source` into *load: a data file names its
// application, whose source is read by that name (kept in `dataName`, of
// kDataFileNameBytes); any other text is the application's source. A
// byte-order mark before either is skipped. *dataFile tells a data file, also when its name
// is refused. kErrCannotOpenLib for a library's file name,
// kErrZVSrcNotAvailable for a data file naming anything but a bare file
// name, a code of the data file's header.
int OpenLoad(RuntimeHeader** handle, const ApplicationText& source, bool newInstance,
             char* dataName, Load* load, bool* dataFile) {
  EngineContext* ctx = RuntimeEngine(*handle);
  const char* name = source.name != nullptr ? source.name : "";
  int32_t nameLength = source.name != nullptr ? source.nameLength : 0;
  if (nameLength < 0) nameLength = static_cast<int32_t>(std::strlen(name));
  const char* text = source.text;
  const int32_t length = text == nullptr || source.length < 0 ? 0 : source.length;
  char suffixes[kSuffixListSize];
  if (HasFileExtension(name, nameLength, LibrarySuffixList(ctx, suffixes), true)) {
    return kErrCannotOpenLib;
  }
  load->handle = handle;
  load->newInstance = newInstance;
  load->sourceName = source.sourceName;
  load->keepText = source.keepText;
  load->extension = source.extension;
  load->context = source.context;
  load->storedText = -1;
  // A byte-order mark goes before either kind of text: a data file saved
  // by an editor that writes one is still a data file ("%ZV " after it).
  const int32_t bom = SkipByteOrderMark(ctx, reinterpret_cast<const uint8_t*>(text), length);
  int32_t dataNameLength = 0;
  const int rc = ExamineDataFileHeader(text != nullptr ? text + bom : nullptr, length - bom,
                                       dataName, kDataFileNameBytes, &dataNameLength);
  if (rc != 0 && rc != kErrNotZVD) return rc;
  *dataFile = rc == 0;
  if (*dataFile) {
    if (!IsBareSourceName(dataName, dataNameLength)) return kErrZVSrcNotAvailable;
    load->name = dataName;
    load->nameLength = dataNameLength;
    load->source = nullptr;
    load->sourceLength = 0;
    load->data = text + bom;
    load->dataLength = length - bom;
  } else {
    load->name = name;
    load->nameLength = nameLength;
    load->source = text != nullptr ? text + bom : "";
    load->sourceLength = length - bom;
  }
  return 0;
}

// The parser's inputs for every attempt of the load.
void StartParser(const Load& load, ZvParser* p) {
  p->name = load.name;
  p->nameLength = load.nameLength;
  p->sourceName = load.sourceName;
  p->newInstance = load.newInstance;
  p->dropDataRecords = load.data != nullptr;
  p->keepFirstBlock = load.source == nullptr;
  p->extension = load.extension;
  p->extensionContext = load.context;
}

// What the load does after a failed attempt: the one retry policy of the
// ZV attempts and the plain-code ones.
enum class Retry : uint8_t {
  kAgain,   // the block grew, or plain code compiles once more to show its error
  kLoaded,  // the text loaded as plain code
  kFail,    // the load fails with the attempt's code
};

// Discards a failed attempt that stopped with `rc` and, for a resource
// error, grows the block for the whole text (GrowForText), measuring what
// the attempt had used first. kAgain when it grew. May move the block.
Retry GrowAfterAttempt(Load* load, ZvParser* p, int rc) {
  const int32_t reached = p->pos;
  const int32_t textLength = p->length;
  const DeclarationUses uses = MeasureDeclarationUse(*load->handle, *load);
  const int64_t pendingText = PendingTextBytes(*load);
  DiscardAttempt(load, p);
  return IsResourceError(rc) && GrowForText(load->handle, rc, reached, textLength, uses, pendingText)
             ? Retry::kAgain
             : Retry::kFail;
}

// Whether a text whose ZV attempt failed with `rc` is taken as plain QEL:
// a runtime error that no growth mends, met before the attempt made an
// instance, and not a data file's missing source.
bool IsPlainCodeCandidate(int rc, bool instanceCreated) {
  return IsRuntimeCode(rc) && !IsResourceError(rc) && !instanceCreated &&
         rc != kErrZVSrcNotAvailable;
}

// Plain QEL in place of a ZV file. A source read by name lies in its
// record: it is read again after the failed attempt's records went. While
// the block can grow (*plainGrows), a compile that ran out of room says
// nothing and the block grows; when it cannot grow, the text is compiled
// once more and its error shown (kAgain, *plainGrows cleared). kFail when
// the compiler reported its own error. May move the block.
Retry LoadAsPlainCode(Load* load, ZvParser* p, bool* plainGrows) {
  RuntimeHeader* rt = *load->handle;
  EngineContext* ctx = RuntimeEngine(rt);
  const char* plain = load->source;
  int32_t plainLength = load->sourceLength;
  int rc = 0;
  if (plain == nullptr) {
    p->rt = rt;
    ResetZvParser(p);
    if (!load->newInstance) rc = ResetRuntime(rt, true);
    if (rc == 0) rc = AppendInstanceHeader(p);
    if (rc == 0) rc = ReadSourceByName(load, p);
    plain = p->text;
    plainLength = p->length;
  }
  SetHostGrowsMemory(ctx, *plainGrows);
  if (rc == 0) rc = LoadPlainCode(load, p, plain, plainLength);
  const bool quiet = *plainGrows && IsMendedByGrowth(ctx, rc);
  SetHostGrowsMemory(ctx, false);
  if (rc == 0) return Retry::kLoaded;
  DiscardAttempt(load, p);
  if (GrewFor(load->handle, rc)) return Retry::kAgain;
  if (quiet) {
    *plainGrows = false;
    return Retry::kAgain;
  }
  return Retry::kFail;
}

// After the attempt that loaded an application: the instance's id and
// marks, and its store's values cleared. A text without statements (empty,
// or only comments) made no instance: the load fails with a code of its
// own, whose text says why, and another instance's values are left alone.
int FinishLoadedInstance(Load* load, ZvParser* p, int32_t* instance, bool* newInstance) {
  RuntimeHeader* rt = *load->handle;
  if (!p->instanceCreated) {
    DiscardAttempt(load, p);
    return kErrNothingDeclared;
  }
  *instance = p->instance;
  if (newInstance != nullptr) *newInstance = p->instanceCreated;
  if (load->sandboxed != 0) SetInstanceSandbox(rt, p->instance, true);
  if (InstanceRecord* r = FindInstance(rt, p->instance); r != nullptr) {
    r->dataFromFile = load->data != nullptr ? 1 : 0;
  }
  if (int rc = ClearOwnerValues(RuntimeStore(rt), p->instance); rc != 0) {
    DiscardAttempt(load, p);
    if (newInstance != nullptr) *newInstance = false;
    return rc;
  }
  return 0;
}

int LoadText(RuntimeHeader** handle, const ApplicationText& source, int32_t* instance,
             bool* newInstance, bool* wasDataFile) {
  char dataName[kDataFileNameBytes];
  Load load{};
  bool dataFile = false;
  const int opened = OpenLoad(handle, source, newInstance != nullptr, dataName, &load, &dataFile);
  if (wasDataFile != nullptr && dataFile) *wasDataFile = true;
  if (opened != 0) return opened;

  // Set-up: a load into instance 0 closes the one there.
  *instance = 0;
  if (newInstance != nullptr) *newInstance = false;
  if (!load.newInstance) {
    InstanceRecord* zero = FindInstance(*handle, 0);
    if (zero != nullptr && zero->initialised != 0) (void)CloseInstance(handle, 0);
  }
  load.start = static_cast<int32_t>((*handle)->recordWordsUsed);
  ZvParser p;
  StartParser(load, &p);

  bool plainGrows = true;
  for (;;) {
    const int rc = Attempt(&load, &p);
    if (rc == 0) break;
    if (p.libraryText) {
      *instance = -1;
      DiscardAttempt(&load, &p);
      return rc;
    }
    const int32_t line = p.line;
    const bool created = p.instanceCreated;
    // The text the error names, copied before the attempt's records go.
    char fault[kZvFaultTextBytes];
    int32_t faultLength = 0;
    {
      const char* text = nullptr;
      GetZvFaultText(p, rc, &text, &faultLength);
      if (faultLength > 0) std::memcpy(fault, text, static_cast<size_t>(faultLength));
    }
    Retry retry = GrowAfterAttempt(&load, &p, rc);
    if (retry == Retry::kFail && IsPlainCodeCandidate(rc, created)) {
      retry = LoadAsPlainCode(&load, &p, &plainGrows);
    }
    if (retry == Retry::kLoaded) break;
    if (retry == Retry::kAgain) continue;
    // The compiler reported its own error; the load fails with the ZV one.
    if (IsRuntimeCode(rc)) {
      SetErrorLocation(RuntimeEngine(*handle), rc, line);
      SetErrorContextName(RuntimeEngine(*handle), faultLength > 0 ? fault : nullptr, faultLength);
    }
    return rc;
  }
  if (p.libraryText) {
    *instance = -1;
    return 0;
  }
  if (int rc = FinishLoadedInstance(&load, &p, instance, newInstance); rc != 0) return rc;
  if (wasDataFile != nullptr && !dataFile) *wasDataFile = false;
  return 0;
}

}  // namespace

int LoadApplicationText(RuntimeHeader** handle, const ApplicationText& source, int32_t* instance,
                        bool* newInstance, bool* wasDataFile) {
  const int rc = LoadText(handle, source, instance, newInstance, wasDataFile);
  // The load wrote behind the stream's used words, where the index of make
  // declarations lies, also when it gave the words back after a failure.
  ForgetMakeIndex(*handle);
  return rc;
}

int CheckMakeCycles(RuntimeHeader* rt, int32_t instance) {
  ValueStore* store = RuntimeStore(rt);
  const int32_t n = GetSlotCount(store, instance);
  if (n <= 0) return 0;
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return 0;
  // Without make declarations nothing lies on a cycle, and the check needs
  // no room (a long list of variables would otherwise make a block that
  // only just holds them grow, and the whole text be loaded again).
  int32_t firstMake = -1;
  if (NextRecordOfKind(rt, instance, &firstMake, Kind(AppRecordKind::kMake)) != 0) return 0;
  // Only a variable that some make declaration gives can lie on a cycle:
  // the matrix has a row and a column for each of those, numbered in the
  // order they are met (the other variables take no room and no time).
  // Their numbers per slot (-1: none) lie at the scratch space's top.
  EngineContext* ctx = RuntimeEngine(rt);
  const int32_t mapCells = (n + 1) / 2;
  Cell* mapScratch = nullptr;
  if (int rc = ReserveScratchCells(ctx, mapCells, &mapScratch); rc != 0) return rc;
  auto* vertexOf = reinterpret_cast<int32_t*>(mapScratch);
  for (int32_t i = 0; i < n; ++i) vertexOf[i] = -1;
  const uint32_t* w = AppRecords(rt);
  // Calls f(output slot, input slot or -1) for each pair of a make record.
  auto forEachMake = [&](auto&& f) {
    for (int32_t p = -1; NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kMake)) == 0;) {
      AppRecord r;
      RecordDescriptor d;
      if (!ReadAppRecordAt(rt, p, &r) || !ReadRecordDescriptor(w, r, kDescriptorAt, &d)) continue;
      for (int32_t o = 0; o < d.nargout; ++o) {
        int32_t i = FindSlotIndex(store, instance, static_cast<int32_t>(w[d.OutputAt(o)]));
        if (i < 0 || i >= n) continue;
        f(i, -1);
        for (int32_t k = 0; k < d.nargin; ++k) {
          int32_t j = FindSlotIndex(store, instance, static_cast<int32_t>(w[d.InputAt(k)]));
          if (j >= 0 && j < n) f(i, j);
        }
      }
    }
  };
  int32_t m = 0;
  forEachMake([&](int32_t i, int32_t) {
    if (vertexOf[i] < 0) vertexOf[i] = m++;
  });
  if (m == 0) return 0;
  // One row of bits per vertex: bit b of row a says that a is made from b.
  const int64_t rowWords = (m + 63) / 64;
  const int64_t cells = rowWords * m;
  if (cells + mapCells > 0x7fffffff) return kDataOverflow;
  Cell* scratch = nullptr;
  if (int rc = ReserveScratchCells(ctx, static_cast<int32_t>(cells + mapCells), &scratch); rc != 0) {
    return rc;
  }
  auto* bits = reinterpret_cast<uint64_t*>(scratch);
  std::memset(bits, 0, static_cast<size_t>(cells) * 8);
  forEachMake([&](int32_t i, int32_t j) {
    if (j < 0 || vertexOf[j] < 0) return;
    const int64_t a = vertexOf[i], b = vertexOf[j];
    bits[a * rowWords + b / 64] |= uint64_t{1} << (b % 64);
  });
  // Transitive closure, a row at a time.
  for (int64_t k = 0; k < m; ++k) {
    const uint64_t* rowK = bits + k * rowWords;
    for (int64_t a = 0; a < m; ++a) {
      uint64_t* rowA = bits + a * rowWords;
      if ((rowA[k / 64] >> (k % 64) & 1) == 0) continue;
      for (int64_t q = 0; q < rowWords; ++q) rowA[q] |= rowK[q];
    }
  }
  // The names explain the error returned below; a failed write of them
  // leaves that code as it is.
  bool cycle = false;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t a = vertexOf[i];
    if (a < 0 || (bits[a * rowWords + a / 64] >> (a % 64) & 1) == 0) continue;
    if (!cycle) {
      static constexpr char kHeading[] = "Circular make dependence for the following variable(s):";
      (void)FdWrite(ctx, 2, kHeading, sizeof kHeading - 1);
      (void)FdWriteNewline(ctx, 2);
      cycle = true;
    }
    int32_t id = 0;
    const char* name = nullptr;
    int32_t nameLength = 0;
    if (NthSlotVariable(store, instance, i, false, &id) == 0 &&
        GetNameById(RuntimeNames(rt), id, &name) == 0 && name != nullptr) {
      while (nameLength < kNameChars && name[nameLength] != '\0') ++nameLength;
    }
    if (nameLength == 0) {
      name = "?";
      nameLength = 1;
    }
    (void)FdWrite(ctx, 2, name, nameLength);
    (void)FdWriteNewline(ctx, 2);
  }
  return cycle ? kErrCircularMakeDep : 0;
}

int32_t RenameInstance(RuntimeHeader* rt, int32_t oldId, int32_t newId) {
  InstanceRecord* r = FindInstance(rt, oldId);
  if (r == nullptr) return -1;
  if (oldId == newId || oldId <= 0 || newId <= 0 || FindInstance(rt, newId) != nullptr) {
    return oldId;
  }
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, oldId, &h) != 0) return oldId;
  if (ChangeValueStoreOwner(RuntimeStore(rt), oldId, newId) != 0) return oldId;
  AppRecords(rt)[h + kHeaderInstanceAt] = static_cast<uint32_t>(newId);
  r->id = newId;
  // Later instances must not be given the id again; the display list was
  // kept under the old id and is drawn again.
  if (rt->nextInstanceId <= newId) rt->nextInstanceId = newId + 1;
  if (rt->currentInstance == oldId) rt->currentInstance = newId;
  FreeDataPoolBlock(DataPool(rt), oldId);
  r->flagWord |= kInstanceRunDraw | kInstanceRepaint;
  return newId;
}

namespace {

// The instance whose application's library is named `library`
// (ApplicationLibraryName of the instance's name), or -1.
int32_t FindInstanceByLibraryName(RuntimeHeader* rt, const char* library) {
  const uint32_t* w = AppRecords(rt);
  AppRecord r;
  for (int64_t p = 0; ReadAppRecordAt(rt, p, &r); p = r.next) {
    if (r.kind != Kind(AppRecordKind::kInstanceHeader) || r.length < kInstanceHeaderWords) {
      continue;
    }
    const char* header = reinterpret_cast<const char*>(w + p + kHeaderNameAt);
    int32_t m = 0;
    while (m < kInstanceNameBytes && header[m] != '\0') ++m;
    char built[kMaxNameLength + 1];
    ApplicationLibraryName(header, m, built);
    if (std::strcmp(built, library) == 0) return static_cast<int32_t>(w[p + kHeaderInstanceAt]);
  }
  return -1;
}

}  // namespace

int ReadApplicationLibraryHook(EngineContext*, const char* name, const char*, const char*,
                               char* buffer, int32_t capacity, int32_t* length,
                               int32_t* firstLine, uint8_t* sandboxed, uintptr_t userData) {
  auto* call = reinterpret_cast<LibraryCallContext*>(userData);
  if (call == nullptr || call->runtime == nullptr || name == nullptr ||
      std::strncmp(name, "_ZV_", 4) != 0) {
    return kFileNotFound;
  }
  RuntimeHeader* rt = call->runtime;
  const int32_t instance = FindInstanceByLibraryName(rt, name);
  if (instance < 0) return kFileNotFound;
  *length = 0;
  if (firstLine != nullptr) *firstLine = 0;
  if (sandboxed != nullptr) *sandboxed = IsInstanceSandboxed(rt, instance) != 0 ? 1 : 0;
  const uint32_t* w = AppRecords(rt);
  bool first = true;
  for (int32_t p = -1;
       NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kStoredText)) == 0;) {
    AppRecord r;
    RecordText source;
    int32_t position = 0, count = 0, line = 0;
    if (!ReadAppRecordAt(rt, p, &r) || !ReadRecordString(w, r, kStoredTextAt, &source) ||
        !ReadRecordWord(w, r, kStoredBlockPositionAt, &position) ||
        !ReadRecordWord(w, r, kStoredBlockLengthAt, &count) ||
        !ReadRecordWord(w, r, kStoredBlockLineAt, &line)) {
      continue;
    }
    if (count < 0 || position < 0 || int64_t{position} + count > source.length) continue;
    if (first && firstLine != nullptr) *firstLine = line;
    first = false;
    const char* text = source.text + position;
    if (buffer == nullptr) {
      *length += count;
      continue;
    }
    int32_t take = capacity - *length;
    if (take > count) take = count;
    if (take <= 0) continue;
    std::memcpy(buffer + *length, text, static_cast<size_t>(take));
    *length += take;
  }
  return 0;
}

}  // namespace qel
