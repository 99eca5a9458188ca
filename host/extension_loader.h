// Loading extension libraries into an engine: current extensions hand the
// engine a library table of their own; legacy extensions describe their
// functions as items, which get library records here and are called
// through the services record (host/extension_services.h). What one host
// has loaded is kept in its ExtensionRegistry. Libraries are loaded by
// absolute path only, never from a folder or file that others may write,
// and stay loaded until the process ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/value/engine_context.h"
#include "engine/value/library_registry.h"
#include "host/qel_extension.h"
#include "runtime/runtime_memory.h"

namespace qel {

// A registry's fixed room (it never grows, so records never move): current
// and legacy libraries, and the records made for legacy functions.
inline constexpr int32_t kMaxCurrentExtensions = 64;
inline constexpr int32_t kMaxLegacyExtensions = 64;
inline constexpr int32_t kMaxLegacyRecords = 256;
// The mode the shell hands to InstallQELExtensions ('a').
inline constexpr int32_t kShellExtensionMode = 97;

using ExtensionNotify = void (*)(const char* path, void* data);

// The extensions one host has loaded into its engine: what shutting them
// down needs, and the library records made for legacy extensions. The
// engine's library registry points into these records, so the registry is
// owned by the host beside the runtime, lives as long as the runtime and
// never moves (it cannot be copied).
struct ExtensionRegistry {
  struct Current {
    const LibraryFunctionRecord* table;  // the extension's own, null when it gave none
    bool atFront;                        // registered in front of the other tables
    QelShutdownExtensionsFn shutdown;
  };
  struct Legacy {
    const LibraryFunctionRecord* first;  // its section record in legacyRecords
    QelShutdownFn shutdown;
  };
  // The records of the legacy libraries of one load, ended by an empty record.
  struct LegacyTable {
    const LibraryFunctionRecord* records;
    bool atFront;
  };

  ExtensionRegistry() = default;
  ExtensionRegistry(const ExtensionRegistry&) = delete;
  ExtensionRegistry& operator=(const ExtensionRegistry&) = delete;

  Current current[kMaxCurrentExtensions] = {};
  int32_t currentCount = 0;
  Legacy legacy[kMaxLegacyExtensions] = {};
  int32_t legacyCount = 0;
  LibraryFunctionRecord legacyRecords[kMaxLegacyRecords] = {};
  int32_t legacyUsed = 0;
  LegacyTable legacyTables[kMaxLegacyExtensions] = {};
  int32_t legacyTableCount = 0;
};

// How libraries are loaded: the mode handed to their registration, the
// name filter and who hears of each library loaded. `name`/`nameLength`
// (null: no filter): the base name must begin with the name (ASCII letters
// folded) and go on with '.' or end. `notify` (may be null) receives the
// path of each library loaded, with `notifyData`.
struct ExtensionLoad {
  int32_t mode = kShellExtensionMode;
  const char* name = nullptr;
  int32_t nameLength = 0;
  ExtensionNotify notify = nullptr;
  void* notifyData = nullptr;
};

// Loads the libraries of `folder` (an absolute path) whose file names end
// in ".so" and pass the name filter, in name order, or with `singleFile`
// the one library `folder` names. `loaded` (may be null) receives the
// number of libraries loaded. Returns 0 (single results are not reported in
// folder mode), in single-file mode the library's result, or the
// registration's error.
[[nodiscard]] int LoadExtensions(ExtensionRegistry* registry, EngineContext* ctx,
                                 const char* folder, bool singleFile, const ExtensionLoad& load,
                                 int32_t* loaded = nullptr);
// One library by absolute path: 0 when loaded or skipped by the filter
// (`loaded` tells which), 600 when it cannot be loaded, is not absolute,
// may be written by others, or exports neither protocol.
[[nodiscard]] int LoadExtensionLibrary(ExtensionRegistry* registry, EngineContext* ctx,
                                       const char* path, const ExtensionLoad& load,
                                       bool* loaded = nullptr);
// The extension `name` an application needs: its libraries in `folder`
// (null: ZVRuntimeExt beside the program). 12 for a name that is not bare;
// else 0, also when no library of that name is there: `found` (may be
// null) tells.
[[nodiscard]] int LoadNamedExtension(ExtensionRegistry* registry, RuntimeHeader* rt,
                                     const char* name, int32_t length, const char* folder,
                                     bool* found);
// Where the extensions an image or application names are looked for, the
// registry of the host that loads them, and the names found nowhere.
struct ExtensionSearch {
  ExtensionRegistry* registry = nullptr;  // the loading host's; required
  std::vector<std::string> folders{};     // in order; none: ZVRuntimeExt beside the program
  std::vector<std::string> missing{};
};
// The resolver of image and application loads (data: an ExtensionSearch):
// the extension's libraries from the first folder that holds any. A name
// found in none is reported on descriptor 2, added to `missing` and
// refused with 600: code compiled against an extension calls it by its
// place among the libraries, so it must not run without it.
int LoadExtensionFromFolders(RuntimeHeader* rt, const char* name, int32_t length, void* data);
// The notice of a missing extension: "Extension NAME not found in" and
// the folders searched, separated by " or ".
std::string MissingExtensionText(std::string_view name, const ExtensionSearch& search);
// Unregisters and shuts down every extension of the registry, last loaded first.
void ShutdownExtensions(ExtensionRegistry* registry, EngineContext* ctx);

// True when the base name passes the filter.
bool ExtensionNameMatches(const char* baseName, const char* name, int32_t nameLength);
// The folder of the running program ("/proc/self/exe" resolved), empty when unknown.
std::string ProgramFolder();

}  // namespace qel
