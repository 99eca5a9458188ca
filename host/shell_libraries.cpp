// The shell's library tables, their registration, and the built-ins that
// reach the operating system through the host's services.
#include "host/shell_libraries.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/value/error_codes.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "host/posix_files.h"
#include "host/shell_files.h"
#include "host/system_answers.h"
#include "text/descriptors.h"
#include "lib/core/core_handlers.h"
#include "lib/linalg/lapack/blas_product.h"
#include "lib/linalg/lapack/lapack_library.h"
#include "lib/numeric/small_builtins.h"
#include "runtime/runtime_errors.h"
#include "plot/runtime_library.h"
#include "runtime/runtime_memory.h"
#include "engine/value/numeric_array.h"
#include "text/charsets.h"

namespace qel {
namespace {

// What a record holds besides its name and counts.
enum class Slot : uint8_t {
  // A bare name in the table: MakeRecord gives it no function and a selector of 0.
  kSection,
  kConsoleWrite,
  kConsoleBuffering,
  kConsoleControl,
  kQuit,
  kHasFeature,
  kClock,
  kTic,
  kToc,
  kGetFile,
  kPutFile,
  kLapack,  // the "!lapack" section and its 21 built-ins, from their own table
  kLaunchUrl,
  kGetEnv,
  kNotSupported,
  kFopen,
  kFileRead,
  kFileWrite,
  kFileClose,
  kFileControl,
  kReadLib,
  kConvertCharset,
};

// One table row before it becomes a library record. The four counts are copied into the record
// unchanged; in a hook's row narginMin is not an argument count but the byte that Hook takes as
// `first`.
struct ShellRow {
  const char* name;
  uint8_t narginMin, narginMax, nargoutMin, nargoutMax;
  Slot slot;
};

constexpr ShellRow Section(const char* name) { return {name, 0, 0, 0, 0, Slot::kSection}; }
// Hooks: the first count byte of a "+write" names its line end (1 LF, 2 CR LF).
constexpr ShellRow Hook(const char* name, Slot slot, uint8_t first = 0) {
  return {name, first, 0, 0, 0, slot};
}

// Table 1: the built-ins, with "!lapack" in its place. Positions count.
constexpr ShellRow kTable1[] = {
    Section("!QEL"),
    Hook("+write", Slot::kConsoleWrite, 1),    // the console; LF line ends, the platform's
    Hook("+iocbuffering", Slot::kConsoleBuffering),
    Hook("+iocontrol", Slot::kConsoleControl),
    Section("@QEL"),
    Section("@Zentrova"),
    {"quit", 0, 0, 0, 0, Slot::kQuit},         // closes the main window
    {"hasfeature", 1, 1, 1, 1, Slot::kHasFeature},
    Section("@QEL"),
    {"clock", 0, 0, 1, 1, Slot::kClock},       // [year month day hour minute seconds]
    {"tic", 0, 0, 0, 0, Slot::kTic},
    {"toc", 0, 0, 1, 1, Slot::kToc},
    Section("@ZVdlg"),
    {"getfile", 0, 2, 1, 1, Slot::kGetFile},   // an Open dialog
    {"putfile", 0, 2, 1, 1, Slot::kPutFile},   // a Save dialog
    {"!lapack", 0, 0, 0, 0, Slot::kLapack},    // 22 records: the section and 21 built-ins
    Section("@QEL"),
    Section("@lnchurl"),
    {"launchurl", 1, 1, 0, 1, Slot::kLaunchUrl},
    Section("@unix"),
    {"getenv", 1, 1, 1, 1, Slot::kGetEnv},
    {"setenv", 2, 2, 0, 0, Slot::kNotSupported},
    {"unsetenv", 1, 1, 0, 0, Slot::kNotSupported},
};
// The lapack row stands for its whole table without the terminator.
static_assert(std::size(kTable1) - 1 + (std::size(kLapackLibraryRecords) - 1) ==
              kShellTable1Records);

// Table 2: files, library sources and character sets.
constexpr ShellRow kTable2[] = {
    Section("@QEL"),
    {"fopen", 1, 2, 1, 1, Slot::kFopen},
    Hook("+read", Slot::kFileRead, kReadKindBuffered),  // a byte stream read ahead
    Hook("+write", Slot::kFileWrite, 1),        // LF line ends, in text mode too
    Hook("+fclose", Slot::kFileClose),
    Hook("+iocontrol", Slot::kFileControl),
    Hook("+readlib", Slot::kReadLib),           // library sources along the search path
    Hook("+convertcharset", Slot::kConvertCharset),
};
// InstallWindowsLibraries fills tables->second without checking a bound, and ShellTable2Name uses
// the constant as its limit, so a row added above must raise kShellTable2Records with it.
static_assert(std::size(kTable2) == kShellTable2Records);

// The slots of the records every program offers (MakeSystemRecords).
constexpr bool IsSystemSlot(Slot slot) {
  // Sections and console hooks stay out, and so does kReadLib: its record points at
  // tables->reader, which InstallWindowsLibraries sets up and MakeSystemRecords does not.
  switch (slot) {
    case Slot::kClock:
    case Slot::kTic:
    case Slot::kToc:
    case Slot::kGetEnv:
    case Slot::kNotSupported:
    case Slot::kFopen:
    case Slot::kFileRead:
    case Slot::kFileWrite:
    case Slot::kFileClose:
    case Slot::kFileControl: return true;
    default: return false;
  }
}
// Six rows of table 1 (clock, tic, toc, getenv, setenv, unsetenv) and five of table 2 (fopen and
// the four file hooks) make 11. MakeSystemRecords writes that many entries into an array of
// kSystemRecordCount without a check, so the assertion below is what keeps it in range.
constexpr int32_t CountSystemRows() {
  int32_t n = 0;
  for (const ShellRow& row : kTable1) n += IsSystemSlot(row.slot) ? 1 : 0;
  for (const ShellRow& row : kTable2) n += IsSystemSlot(row.slot) ? 1 : 0;
  return n;
}
static_assert(CountSystemRows() == kSystemRecordCount);

// The selector of the built-ins here is the address of the whole ShellLibraryTables, not of its
// services. The file built-ins differ: their selector is the address of services.files, and they
// have a reader of their own.
const ShellHostServices& Services(uintptr_t selector) {
  return reinterpret_cast<const ShellLibraryTables*>(selector)->services;
}

// Console hooks that no host provides: no descriptor is theirs.
int NoConsoleWrite(EngineContext*, int32_t, const uint8_t*, int32_t, uintptr_t) {
  return kBadFileID;
}
int NoConsoleBuffering(EngineContext*, int32_t, int32_t, uintptr_t) { return kBadFileID; }
int NoConsoleControl(EngineContext*, int32_t, int32_t, int32_t*, uintptr_t) { return kBadFileID; }
// The source reader that no host provides: nothing is found.
int NoSource(void*, const char*, bool, char*, int32_t, int32_t*) { return kFileNotFound; }

// The kept times of tic and clock, in the engine's named data.
struct ShellTimes {
  double tic;       // monotonic time at the last tic
  double reserved;  // keeps the block's size of earlier images
};
constexpr char kTimesBlock[] = "shell times";

// Without a host clock the time stays 0, so a tic followed by a toc measures 0.
double ProcessTime(const ShellHostServices& s) {
  return s.processTime != nullptr ? s.processTime(s.data) : 0;
}

int Quit(EngineContext*, int32_t, int32_t, uintptr_t selector) {
  const ShellHostServices& s = Services(selector);
  if (s.quit != nullptr) s.quit(s.data);
  return 0;
}

int Clock(EngineContext* ctx, int32_t, int32_t, uintptr_t selector) {
  const ShellHostServices& s = Services(selector);
  // Every field comes from one reading of the local time: a row mixing the
  // date of one moment with the time of day of another can go backwards.
  double now[6] = {0, 0, 0, 0, 0, 0};
  // A reading that fails may have filled some of the fields already; clearing them makes the
  // answer six zeros rather than part of a date.
  if (s.localTime == nullptr || !s.localTime(now, s.data)) std::memset(now, 0, sizeof now);
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, 6, &re, &im); rc != 0) return rc;
  // A single row lies contiguously in memory, so the six fields can be copied as one run.
  std::memcpy(re, now, sizeof now);
  return 0;
}

int Tic(EngineContext* ctx, int32_t, int32_t, uintptr_t selector) {
  void* block = nullptr;
  // The block is looked up by name at each call and no pointer to it is kept.
  // CreateSystemBuiltinData has made it beforehand, so that this lookup need not create it while
  // code runs.
  if (int rc = GetNamedDataBlock(ctx, kTimesBlock, sizeof(ShellTimes), &block); rc != 0) return rc;
  static_cast<ShellTimes*>(block)->tic = ProcessTime(Services(selector));
  return 0;
}

int Toc(EngineContext* ctx, int32_t, int32_t, uintptr_t selector) {
  void* block = nullptr;
  if (int rc = GetNamedDataBlock(ctx, kTimesBlock, sizeof(ShellTimes), &block); rc != 0) return rc;
  // The difference is computed before the push, so the block's pointer is no longer needed once
  // the stack changes. A tic at 12.5 and a toc at 14.0 give 1.5.
  return PushRealScalar(ctx, ProcessTime(Services(selector)) - static_cast<ShellTimes*>(block)->tic);
}

// Reads the text argument at `depth` as UTF-8 with a NUL; 46 for a value
// that is no text, so that the interpreter may dispatch.
int TextArgument(EngineContext* ctx, int32_t depth, char* buffer, int32_t capacity) {
  // The length can be dropped: GetUtf8TextArg refuses an embedded NUL, so the terminator marks the
  // true end of the text.
  int32_t length = 0;
  const int rc = GetUtf8TextArg(ctx, depth, buffer, capacity, &length);
  return rc == kWrongType ? kWrongTypeRetry : rc;
}

// Only `text` is folded to lower case, so `prefix` must be given in lower case. A text shorter
// than the prefix fails at its own NUL, before anything past it is read: "ht" against "http:"
// stops at the third character.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    const char c = (*text >= 'A' && *text <= 'Z') ? static_cast<char>(*text - 'A' + 'a') : *text;
    if (c != *prefix) return false;
  }
  return true;
}

// The common body of getfile and putfile. Arguments are found from the top of the stack, the last
// at depth 0: with two of them the title is at depth 1 and the second text at depth 0. An omitted
// one reaches the host as an empty string.
int ChooseFile(EngineContext* ctx, int32_t nargin, uintptr_t selector, bool save) {
  const ShellHostServices& s = Services(selector);
  char title[kShellTextCapacity] = "";
  char second[kShellTextCapacity] = "";
  if (nargin >= 1) {
    if (int rc = TextArgument(ctx, nargin - 1, title, kShellTextCapacity); rc != 0) return rc;
  }
  if (nargin >= 2) {
    if (int rc = TextArgument(ctx, nargin - 2, second, kShellTextCapacity); rc != 0) return rc;
  }
  char path[kShellTextCapacity];
  int32_t length = s.chooseFile != nullptr
                       ? s.chooseFile(save, title, second, path, kShellTextCapacity, s.data)
                       : -1;
  // A length above the capacity means the path did not fit, and it is refused rather than cut,
  // since a shortened path would name another file. A length equal to the capacity passes: the
  // text is pushed by its length and needs no NUL.
  if (length > kShellTextCapacity) return kDataOverflow;
  // A negative answer, also used when the host has no dialog, becomes an empty text and not an
  // error. `path` may then be uninitialized, but no byte of it is asked for.
  if (length < 0) length = 0;
  if (int rc = PushUtf8Text(ctx, length, path); rc != 0) return rc;
  // The result is on top now, so the arguments to remove start at depth 1.
  DropValues(ctx, 1, nargin);
  return 0;
}
int GetFile(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  return ChooseFile(ctx, nargin, selector, false);
}
int PutFile(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  return ChooseFile(ctx, nargin, selector, true);
}

int LaunchUrl(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector) {
  const ShellHostServices& s = Services(selector);
  char url[kShellTextCapacity];
  if (int rc = TextArgument(ctx, 0, url, kShellTextCapacity); rc != 0) return rc;
  // The argument can go before the result is pushed because `url` holds its own copy.
  DropValues(ctx, 0, nargin);
  // The scheme test comes first, so the host's launcher is not called with a text that
  // IsLaunchableUrl refuses. A refusal is no error: the caller sees 0 if it asked for a result,
  // and nothing otherwise.
  const bool accepted = IsLaunchableUrl(url) && s.launchUrl != nullptr && s.launchUrl(url, s.data);
  if (nargout >= 1) return PushLogicalScalar(ctx, accepted ? 1 : 0);
  if (nargout < 0) return PushUndefinedValue(ctx);
  return 0;
}

int GetEnv(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  const ShellHostServices& s = Services(selector);
  char name[kShellTextCapacity];
  if (int rc = TextArgument(ctx, 0, name, kShellTextCapacity); rc != 0) return rc;
  char value[kShellTextCapacity];
  int32_t length =
      s.getEnvironment != nullptr ? s.getEnvironment(name, value, kShellTextCapacity, s.data) : -1;
  if (length > kShellTextCapacity) return kDataOverflow;
  // An unset variable and a host without an environment both give the empty text, so the caller
  // cannot tell them from a variable that is set but empty.
  if (length < 0) length = 0;
  if (int rc = PushUtf8Text(ctx, length, value); rc != 0) return rc;
  DropValues(ctx, 1, nargin);
  return 0;
}

// Clearing the field first and copying at most kLibraryNameSize - 1 bytes leaves a NUL at the end
// whatever the name's length; a longer name is cut.
void SetName(LibraryFunctionRecord* r, const char* name) {
  std::memset(r->name, 0, sizeof r->name);
  std::strncpy(r->name, name, kLibraryNameSize - 1);
}

// Builds the record of one row. The record keeps addresses inside *tables, so tables->services
// must be filled before the call, and *tables must stay where it is for as long as the record is
// used.
LibraryFunctionRecord MakeRecord(const ShellRow& row, ShellLibraryTables* tables) {
  LibraryFunctionRecord r{};
  SetName(&r, row.name);
  r.narginMin = row.narginMin;
  r.narginMax = row.narginMax;
  r.nargoutMin = row.nargoutMin;
  r.nargoutMax = row.nargoutMax;
  const ShellHostServices& s = tables->services;
  r.selector = reinterpret_cast<uintptr_t>(tables);
  // The file built-ins take the file services alone: every host with files
  // shares them.
  const auto files = reinterpret_cast<uintptr_t>(&tables->services.files);
  switch (row.slot) {
    case Slot::kSection: r.selector = 0; break;
    case Slot::kConsoleWrite:
      // The console hooks are taken from the services now, with a substitute for a null one, so a
      // later change to them in tables->services does not reach the record. The built-ins that go
      // through Services look at their callbacks at each call instead.
      r.function = HookFunction(s.consoleWrite != nullptr ? s.consoleWrite : &NoConsoleWrite);
      r.selector = s.consoleContext;
      break;
    case Slot::kConsoleBuffering:
      r.function =
          HookFunction(s.consoleBuffering != nullptr ? s.consoleBuffering : &NoConsoleBuffering);
      r.selector = s.consoleContext;
      break;
    case Slot::kConsoleControl:
      r.function = HookFunction(s.consoleControl != nullptr ? s.consoleControl : &NoConsoleControl);
      r.selector = s.consoleContext;
      break;
    case Slot::kQuit: r.function = &Quit; break;
    case Slot::kHasFeature: {
      // Only the function and selector come from this record; the name and the counts stay those
      // of the row.
      const LibraryFunctionRecord feature = FeatureQueryRecord(kBuildFeatureList);
      r.function = feature.function;
      r.selector = feature.selector;
      break;
    }
    case Slot::kClock: r.function = &Clock; break;
    case Slot::kTic: r.function = &Tic; break;
    case Slot::kToc: r.function = &Toc; break;
    case Slot::kGetFile: r.function = &GetFile; break;
    case Slot::kPutFile: r.function = &PutFile; break;
    // Not reached by the callers here: InstallWindowsLibraries copies or skips the lapack records
    // itself, and IsSystemSlot leaves the row out.
    case Slot::kLapack: break;
    case Slot::kLaunchUrl: r.function = &LaunchUrl; break;
    case Slot::kGetEnv: r.function = &GetEnv; break;
    case Slot::kNotSupported: r.function = &NotSupportedBuiltin; break;
    case Slot::kFopen:
      r.function = &ShellFopen;
      r.selector = files;
      break;
    case Slot::kFileRead:
      r.function = HookFunction(&ShellFileReadHook);
      r.selector = files;
      break;
    case Slot::kFileWrite:
      r.function = HookFunction(&ShellFileWriteHook);
      r.selector = files;
      break;
    case Slot::kFileClose:
      r.function = HookFunction(&ShellFileCloseHook);
      r.selector = files;
      break;
    case Slot::kFileControl:
      r.function = HookFunction(&ShellFileControlHook);
      r.selector = files;
      break;
    case Slot::kReadLib:
      r.function = HookFunction(&ReadSourceFromSearchPath);
      r.selector = reinterpret_cast<uintptr_t>(&tables->reader);
      break;
    case Slot::kConvertCharset:
      r.function = HookFunction(&ConvertSourceCharset);
      r.selector = 0;
      break;
  }
  return r;
}

// `data` must be the SystemServiceState that SystemHostServices stored in the services; a host
// that replaces s.data must replace this callback too.
double SecondsSinceState(void* data) {
  return SecondsSince(static_cast<SystemServiceState*>(data)->start);
}

}  // namespace

// Positions count the lapack records whether or not a host installs them. With its 22 records the
// lapack row, at position 15, covers 15 to 36, so 36 is the last of its built-ins and 37 is the
// "@QEL" section after it.
const char* ShellTable1Name(int32_t index) {
  int32_t at = 0;
  for (const ShellRow& row : kTable1) {
    if (row.slot == Slot::kLapack) {
      const int32_t n = static_cast<int32_t>(std::size(kLapackLibraryRecords)) - 1;
      if (index < at + n) return kLapackLibraryRecords[index - at].name;
      at += n;
    } else {
      if (index == at) return row.name;
      ++at;
    }
  }
  return "";
}

const char* ShellTable2Name(int32_t index) {
  return index >= 0 && index < kShellTable2Records ? kTable2[index].name : "";
}

// Services backed by the system itself. `state` is handed to the callbacks as their data, so it
// must outlive the services, and processTime counts from this call. Without `fileSystem` the file
// services keep their null members, fopen gives -1 and `standardInput` is ignored.
ShellHostServices SystemHostServices(SystemServiceState* state, bool fileSystem,
                                     int32_t standardInput) {
  clock_gettime(CLOCK_MONOTONIC, &state->start);
  ShellHostServices s;
  s.data = state;
  s.localTime = &LocalTimeFields;
  s.processTime = &SecondsSinceState;
  s.getEnvironment = &EnvironmentValue;
  if (fileSystem) {
    s.files = PosixFileServices();
    // With a file system, state->fileBuffers must be allocated already: the reset below writes
    // through this pointer, and needs it set first.
    s.files.buffers = state->fileBuffers.get();
    ResetShellFileBuffers(s.files, standardInput);
  }
  return s;
}

// Makes the records in table order, table 1 before table 2. No empty record ends the array, so a
// search that stops at an empty name, as FindLibraryRecord does, cannot run over it as it stands.
std::array<LibraryFunctionRecord, kSystemRecordCount> MakeSystemRecords(
    const ShellHostServices& services, ShellLibraryTables* tables) {
  tables->services = services;
  std::array<LibraryFunctionRecord, kSystemRecordCount> records{};
  size_t at = 0;
  for (const ShellRow& row : kTable1) {
    if (IsSystemSlot(row.slot)) records[at++] = MakeRecord(row, tables);
  }
  for (const ShellRow& row : kTable2) {
    if (IsSystemSlot(row.slot)) records[at++] = MakeRecord(row, tables);
  }
  return records;
}

// Makes both named blocks before code runs, since creating one moves the data stack. The pointer
// to the first is dropped: tic and toc look their block up again.
int CreateSystemBuiltinData(EngineContext* ctx) {
  void* times = nullptr;
  if (int rc = GetNamedDataBlock(ctx, kTimesBlock, sizeof(ShellTimes), &times); rc != 0) return rc;
  return CreateShellFileTable(ctx);
}

// Fills both tables, registers them, then creates the data that the built-ins use. An error
// returns at once, and what was registered before it is not undone here. The records and the
// reader point into *tables, which must therefore neither move nor go away while the runtime uses
// them.
int InstallWindowsLibraries(RuntimeHeader* rt, const ShellHostServices& services,
                            ShellLibraryTables* tables) {
  tables->services = services;
  SetPathSeparator(&tables->path, '/');
  tables->reader.path = &tables->path;
  tables->reader.open = services.readSource != nullptr ? services.readSource : &NoSource;
  tables->reader.user = services.data;
  size_t at = 0;
  for (const ShellRow& row : kTable1) {
    if (row.slot == Slot::kLapack) {
      // `at` does not advance for the skipped records, so the next row follows without a gap; an
      // empty record in between would end the table there.
      if (!services.withLapack) continue;
      // The bound leaves out the lapack table's own terminator, which would otherwise end this
      // table early and hide the rows after it, launchurl and getenv among them.
      for (size_t i = 0; i + 1 < std::size(kLapackLibraryRecords); ++i) {
        tables->first[at++] = kLapackLibraryRecords[i];
      }
    } else {
      tables->first[at++] = MakeRecord(row, tables);
    }
  }
  // The empty record that ends the table, one place beyond the records: index 44 with the 22
  // lapack records, 22 without them.
  tables->first[at] = LibraryFunctionRecord{};
  at = 0;
  for (const ShellRow& row : kTable2) tables->second[at++] = MakeRecord(row, tables);
  tables->second[at] = LibraryFunctionRecord{};
  if (int rc = AddRuntimeLibrary(rt, tables->first.data()); rc != 0) return rc;
  if (int rc = AddRuntimeLibrary(rt, tables->second.data()); rc != 0) return rc;
  // The built-ins' named data exists before any code runs (see
  // CreateShellFileTable).
  EngineContext* ctx = RuntimeEngine(rt);
  // With "!lapack" registered, large matrix products take its BLAS.
  if (services.withLapack && ctx->services == CoreEngineServices()) {
    // The services are replaced only while they are still the core ones, so a set that was
    // installed earlier is kept.
    SetEngineServices(ctx, LapackEngineServices());
  }
  if (int rc = CreateSystemBuiltinData(ctx); rc != 0) return rc;
  return AddWindowBuiltins(rt);
}

// Accepts a URL with one of the listed schemes, in either case, and no control character anywhere
// in it. An empty string matches no scheme and is refused.
bool IsLaunchableUrl(const char* url) {
  // The colon is part of the match, so "http:" does not cover "https:", which needs its own entry,
  // and a longer word that merely begins with a scheme's letters is refused.
  static constexpr const char* kSchemes[] = {"http:",  "https:", "ftp:",    "gopher:",
                                             "nntp:",  "news:",  "mailto:", "file:"};
  for (const char* c = url; *c != '\0'; ++c) {
    // The cast matters where char is signed: the bytes of a UTF-8 character above 127 would be
    // negative, thus below 32, and the URL would be refused.
    if (static_cast<unsigned char>(*c) < 32 || *c == 127) return false;
  }
  for (const char* scheme : kSchemes) {
    if (StartsWithNoCase(url, scheme)) return true;
  }
  return false;
}

// The table must end with a record whose name is empty. The first match wins where a name occurs
// more than once, as "@QEL" does in table 1; null when the name is not there.
const LibraryFunctionRecord* FindLibraryRecord(const LibraryFunctionRecord* table,
                                               const char* name) {
  for (; table->name[0] != '\0'; ++table) {
    if (std::strncmp(table->name, name, kLibraryNameSize) == 0) return table;
  }
  return nullptr;
}

}  // namespace qel
