// qel --zv: one application, loaded and drawn once without a window.
#include "console/zv_runner.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/compiler/source_reading.h"
#include "engine/value/number_format.h"
#include "engine/value/shown_text.h"
#include "host/reserved_block.h"
#include "host/shell_libraries.h"
#include "lib/core/core_handlers.h"
#include "render/display_list.h"
#include "plot/runtime_library.h"
#include "render/figure_data_pool.h"
#include "runtime/consistency_check.h"
#include "runtime/figure_painting.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/zv_loading.h"
#include "text/descriptors.h"

namespace qel {
namespace {

constexpr size_t kStartBytes = size_t{4} << 20;

struct Sinks {
  ConsoleSink out;
  ConsoleSink err;
  void* user;
};

// "+readlib": a data file's application, read from the data file's
// directory. The loader hands over bare file names only.
int ReadBesideHook(EngineContext*, const char* name, const char* suffix, const char* hint,
                   char* buffer, int32_t capacity, int32_t* length, int32_t*, uint8_t*,
                   uintptr_t) {
  if (name == nullptr || suffix != nullptr || std::strchr(name, '/') != nullptr) return 300;
  std::string file = hint != nullptr ? hint : "";
  const size_t slash = file.rfind('/');
  file = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + name;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return 300;
  std::string text;
  char chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return 302;
  if (text.size() > 0x7fffffff) return 3;
  *length = static_cast<int32_t>(text.size());
  if (buffer == nullptr) return 0;
  if (*length > capacity) return 3;  // the record region grows and the load repeats
  std::memcpy(buffer, text.data(), text.size());
  return 0;
}

// The block is a reserved mapping (host/reserved_block.h) and grows in place.
class ConsoleRuntimeHost : public RuntimeHost {
 public:
  explicit ConsoleRuntimeHost(size_t maxBytes) {
    maxBlockSize = maxBytes;
    maximumAdvice = "qel --max-memory MB sets another maximum.";
    blockSize = kStartBytes < maxBytes ? kStartBytes : maxBytes;
    block = MapReservedBlock(blockSize, maxBytes < kMaxRuntimeBlock ? maxBytes : kMaxRuntimeBlock,
                             &mappedBytes_);
    reallocate = &Grow;
  }
  ~ConsoleRuntimeHost() { UnmapReservedBlock(block, mappedBytes_); }
  ConsoleRuntimeHost(const ConsoleRuntimeHost&) = delete;
  ConsoleRuntimeHost& operator=(const ConsoleRuntimeHost&) = delete;

 private:
  static void* Grow(RuntimeHost* host, size_t newSize) {
    auto* self = static_cast<ConsoleRuntimeHost*>(host);
    return GrowReservedBlock(host->block, &self->mappedBytes_, newSize);
  }
  size_t mappedBytes_ = 0;
};

int SinkWriteHook(EngineContext*, int32_t fd, const uint8_t* bytes, int32_t length, uintptr_t data) {
  auto* sinks = reinterpret_cast<Sinks*>(data);
  if (fd != 1 && fd != 2) return 301;
  (fd == 1 ? sinks->out : sinks->err)(sinks->user, reinterpret_cast<const char*>(bytes),
                                       static_cast<size_t>(length));
  return 0;
}
// The sinks take each write whole: nothing to hold or release.
int SinkBufferingHook(EngineContext*, int32_t fd, int32_t, uintptr_t) {
  return fd == 1 || fd == 2 ? 0 : 301;
}
int SinkControlHook(EngineContext*, int32_t fd, int32_t, int32_t*, uintptr_t) {
  return fd == 1 || fd == 2 ? 0 : 301;
}

void Write(ConsoleSink sink, void* user, const char* text) {
  sink(user, text, std::strlen(text));
}

// Whether the text written from `start` to *n reads back within
// `tolerance` of v (relative).
bool ReadsBack(const char* line, int32_t start, int32_t n, double v, double tolerance) {
  char text[64];
  const int32_t length = n - start;
  if (length <= 0 || length >= static_cast<int32_t>(sizeof text)) return false;
  std::memcpy(text, line + start, static_cast<size_t>(length));
  text[length] = '\0';
  return std::fabs(std::strtod(text, nullptr) - v) <= tolerance * std::fabs(v);
}

// A payload double in the display's short form of 15 digits where that
// form holds the value to them, else in the fewest exponent-form digits
// that read back exactly: the short form stops at digits within a
// millionth of a whole one, so 1.000001 and 3.000000001 came out "1" and
// "3" (0.30000000000000004 stays "0.3", the 15 digits' reading).
void WriteListNumber(char* line, int32_t* n, int32_t capacity, double v) {
  constexpr double kFifteenDigits = 1e-14;
  const int32_t start = *n;
  FormatDouble(line, n, v, {.precision = 15, .style = 'k'}, capacity);
  if (!std::isfinite(v) || ReadsBack(line, start, *n, v, kFifteenDigits)) return;
  for (int32_t decimals = 1; decimals <= 16; ++decimals) {
    *n = start;
    FormatDouble(line, n, v, {.precision = decimals, .style = 'e'}, capacity);
    if (ReadsBack(line, start, *n, v, 0)) return;
  }
}

// One line per element: code, id, index, then the payload doubles.
void PrintList(const double* list, int64_t length, const Sinks& s) {
  char line[512];
  for (int64_t p = FindSectionStart(list, length, 0); p < length;) {
    ElementHeader e{};
    if (!ReadElementHeader(list, length, p, &e)) break;
    int64_t end = e.next;
    int32_t n = 0;
    std::memcpy(line, "subplot ", 8);
    n = 8;
    FormatDecimalInt(line, &n, e.n >= 1 ? static_cast<int32_t>(list[p + 4]) : 0, NumberFormat{},
                     sizeof line);
    line[n++] = '\n';
    s.out(s.user, line, static_cast<size_t>(n));
    for (bool first = true; ReadSectionElement(list, length, first ? p : e.next, first, &e);
         first = false) {
      end = e.next;
      if (e.code == static_cast<int32_t>(ElementCode::SubplotHeader)) continue;
      n = 0;
      FormatDecimalInt(line, &n, e.code, NumberFormat{}, sizeof line);
      line[n++] = ' ';
      FormatDecimalInt(line, &n, e.id, NumberFormat{}, sizeof line);
      line[n++] = ' ';
      FormatDecimalInt(line, &n, e.index, NumberFormat{}, sizeof line);
      for (int32_t k = 0; k < e.n; ++k) {
        if (n > static_cast<int32_t>(sizeof line) - 40) {
          s.out(s.user, line, static_cast<size_t>(n));
          n = 0;
        }
        line[n++] = ' ';
        WriteListNumber(line, &n, sizeof line, list[e.start + 4 + k]);
      }
      line[n++] = '\n';
      s.out(s.user, line, static_cast<size_t>(n));
      end = e.next;
    }
    p = FindSectionStart(list, length, end);
  }
}

int Fail(const Sinks& s, const char* path, RuntimeHeader* rt, int rc) {
  Write(s.err, s.user, "qel: ");
  Write(s.err, s.user, path);
  Write(s.err, s.user, ": ");
  // The message may hold what the application wrote: its control
  // characters go as escapes, which no terminal acts on.
  const char* message = GetRuntimeErrorMessage(rt, rc);
  (void)WriteShownText(message, static_cast<int32_t>(std::strlen(message)),
                       [](void* data, const char* part, int32_t n) {
                         const auto* sinks = static_cast<const Sinks*>(data);
                         sinks->err(sinks->user, part, static_cast<size_t>(n));
                         return 0;
                       },
                       const_cast<Sinks*>(&s));
  Write(s.err, s.user, "\n");
  return 1;
}

}  // namespace

int RunZvApplication(const char* path, const std::string& text, ConsoleSink out, ConsoleSink err,
                     void* user, const ZvRunOptions& options) {
  Sinks sinks{out, err, user};
  ConsoleRuntimeHost host(options.maxBytes);
  if (host.block == nullptr) return 1;
  if (int rc = CreateRuntime(&host.runtime, host.block, host.blockSize, false, nullptr, 1,
                               PlotCommandServices());
      rc != 0) {
    return Fail(sinks, path, nullptr, rc);
  }
  SetRuntimeTextEncoding(host.runtime, 'u');
  RuntimeHostServices hostServices = kNullRuntimeHostServices;
  hostServices.expandMemory = &GrowRuntimeBuffer;
  hostServices.expandMemoryData = &host;
  InstallRuntimeHostServices(host.runtime, hostServices);
  // The shell's libraries, registered as the packed program registers
  // them (timers, clock, files, environment, the "!lapack" library), its
  // console being the sinks; then the reader of a data file's application
  // from its directory in front.
  // The system's answers are the packed program's (the clock, the
  // environment, files with their buffers); dialogs, URLs and quit have no
  // window to act in.
  SystemServiceState system;
  ShellHostServices services = SystemHostServices(&system, true, -1);
  services.consoleWrite = &SinkWriteHook;
  services.consoleBuffering = &SinkBufferingHook;
  services.consoleControl = &SinkControlHook;
  services.consoleContext = reinterpret_cast<uintptr_t>(&sinks);
  services.withLapack = options.withLapack;
  ShellLibraryTables tables;
  if (int rc = InstallWindowsLibraries(host.runtime, services, &tables); rc != 0) {
    return Fail(sinks, path, host.runtime, rc);
  }
  // The files the application left open close with the run, as the packed
  // program closes them when it ends.
  struct CloseFiles {
    RuntimeHeader* const* runtime;
    HostFileServices* files;
    ~CloseFiles() {
      (void)ShellFileCloseHook(RuntimeEngine(*runtime), -1, reinterpret_cast<uintptr_t>(files));
    }
  } closeFiles{&host.runtime, &tables.services.files};
  LibraryFunctionRecord beside[2] = {};
  beside[0].function = HookFunction(&ReadBesideHook);
  std::strcpy(beside[0].name, kReadLibraryHookName);
  if (int rc = AddRuntimeLibrary(host.runtime, beside); rc != 0) {
    return Fail(sinks, path, host.runtime, rc);
  }
  // The instance is named after the file, without its directories.
  const char* name = std::strrchr(path, '/');
  name = name != nullptr ? name + 1 : path;
  int32_t instance = 0;
  int rc = LoadApplicationText(&host.runtime, {.name = name, .sourceName = path,
                               .text = text.data(), .length = static_cast<int32_t>(text.size())},
                               &instance, nullptr, nullptr);
  if (rc != 0) return Fail(sinks, path, host.runtime, rc);
  if (instance < 0) return 0;  // library source only: nothing to draw
  // Warnings only: the application runs all the same.
  (void)CheckApplicationConsistency(host.runtime, instance);
  RunResizeHandler(&host.runtime, instance, 0, kZvRunnerWidth, 0, kZvRunnerHeight);
  rc = RedrawInstance(&host.runtime, instance);
  if (rc != 0) return Fail(sinks, path, host.runtime, rc);
  if (options.paintOnly) {
    GrowFigureScratch(&host.runtime, instance);
    DrawInstanceFigures(host.runtime, instance);
  } else {
    double* list = nullptr;
    int32_t length = 0;
    if (FindDataPoolBlock(DataPool(host.runtime), instance, &list, &length)) {
      PrintList(list, length, sinks);
    }
  }
  // What the handlers wrote to files reaches the system before the run
  // ends; a refusal fails the run.
  if (rc = FlushShellFileWrites(tables.services.files); rc != 0) {
    return Fail(sinks, path, host.runtime, rc);
  }
  return 0;
}

}  // namespace qel
