// Loading extension libraries into an engine and the registry of what one
// host has loaded.
#include "host/extension_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "host/extension_folder.h"
#include "host/extension_services.h"
#include "runtime/runtime_image.h"
#include "text/descriptors.h"

namespace qel {
namespace {

// The library table of a current extension goes in front of the others
// when nothing holds record numbers yet, else at the end.
int RegisterExtensionTable(EngineContext* ctx, const LibraryFunctionRecord* table,
                           bool* atFront) {
  *atFront = true;
  int rc = RegisterLibraryTable(ctx, table, true);
  if (rc == kInit) {
    *atFront = false;
    // atFront records the end that was used, because ShutdownExtensions must pass the same one
    // when it unregisters the table.
    rc = RegisterLibraryTable(ctx, table, false);
  }
  return rc;
}

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

bool WritableByOthers(const struct stat& st) { return (st.st_mode & S_IWOTH) != 0; }

// dlsym gives null for a name the library does not export, so callers test the result to learn
// which interface a library has.
template <typename Fn>
Fn Symbol(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

// Compares without regard to ASCII case and wants the name to end at a dot or at the end of
// baseName: foo matches Foo.so but not foobar.so. A null name matches every file, and a negative
// length means the name ends at its zero.
bool ExtensionNameMatches(const char* baseName, const char* name, int32_t nameLength) {
  if (name == nullptr) return true;
  if (nameLength < 0) nameLength = static_cast<int32_t>(std::strlen(name));
  for (int32_t k = 0; k < nameLength; ++k) {
    const unsigned char a = static_cast<unsigned char>(baseName[k]);
    const unsigned char b = static_cast<unsigned char>(name[k]);
    // Ends the loop at the terminator of a shorter baseName, before anything past it is read.
    if (a == 0) return false;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a) != lower(b)) return false;
  }
  return baseName[nameLength] == '.' || baseName[nameLength] == 0;
}

std::string ProgramFolder() {
  char buffer[4096];
  // readlink writes no terminating zero, so the string below is built from the returned count. A
  // failure gives an empty folder.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Tries the current interface first and the legacy one second. A file whose name does not match is
// no error: the result is 0 with *loaded false, which is why callers need both.
int LoadExtensionLibrary(ExtensionRegistry* registry, EngineContext* ctx, const char* path,
                         const ExtensionLoad& load, bool* loaded) {
  if (loaded != nullptr) *loaded = false;
  // Only absolute paths are taken; given a name without a slash, dlopen would search the system's
  // library folders.
  if (path == nullptr || path[0] != '/') return kInit;
  const char* base = BaseName(path);
  if (!ExtensionNameMatches(base, load.name, load.nameLength)) return 0;
  // Only a regular file that no one else may replace or change.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || WritableByOthers(st)) return kInit;
  // RTLD_NOW resolves every symbol here, so a missing one fails the load and not a later call.
  // RTLD_LOCAL keeps the library's symbols from serving libraries loaded after it.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return kInit;

  auto version = Symbol<QelGetExtensionsVersionFn>(library, "GetQELExtensionsVersion");
  auto install = Symbol<QelInstallExtensionsFn>(library, "InstallQELExtensions");
  // The version must be equal, not merely high enough. On a mismatch the library may still be
  // taken through InstallFn below.
  if (version != nullptr && install != nullptr && version() == QEL_EXTENSIONS_VERSION) {
    if (registry->currentCount >= kMaxCurrentExtensions) return kInit;  // stays loaded, unused
    const void* table = nullptr;
    install(ctx, load.mode, &table);
    const auto* records = static_cast<const LibraryFunctionRecord*>(table);
    bool atFront = false;
    if (records != nullptr) {
      if (int rc = RegisterExtensionTable(ctx, records, &atFront); rc != 0) return rc;
    }
    // A library that supplied no table is recorded too, so that its shutdown function still runs.
    registry->current[registry->currentCount++] = {
        records, atFront, Symbol<QelShutdownExtensionsFn>(library, "ShutdownQELExtensions")};
  } else if (auto legacyInstall = Symbol<QelInstallFn>(library, "InstallFn");
             legacyInstall != nullptr) {
    if (registry->legacyCount >= kMaxLegacyExtensions) return kInit;
    QelExtensionServices services;
    FillExtensionServices(&services, ctx);
    QelExtensionItem* items = nullptr;
    const int32_t n = legacyInstall(&services, &items);
    LibraryFunctionRecord* first = registry->legacyRecords + registry->legacyUsed;
    // Two free records are the least that will do: one for the section record and one for the
    // empty record LoadExtensions puts at the end of the table.
    if (n > 0 && items != nullptr && kMaxLegacyRecords - registry->legacyUsed >= 2) {
      LibraryFunctionRecord& section = registry->legacyRecords[registry->legacyUsed++];
      section = LibraryFunctionRecord{};
      // The section record is named after the file up to its first dot: libmath.so gives @libmath.
      // The loop bound leaves room for the @ and the final zero.
      section.name[0] = '@';
      for (int32_t k = 0; k < kLibraryNameSize - 2 && base[k] != 0 && base[k] != '.'; ++k) {
        section.name[k + 1] = base[k];
      }
      // Stops one record early to keep the last one free for the end of the table; items beyond
      // that are dropped.
      for (int32_t k = 0; k < n && registry->legacyUsed < kMaxLegacyRecords - 1; ++k) {
        const QelExtensionItem& item = items[k];
        LibraryFunctionRecord& r = registry->legacyRecords[registry->legacyUsed++];
        r = LibraryFunctionRecord{};
        // All legacy items share this one function; the selector carries the address of the
        // library's own function, which tells them apart.
        r.function = &CallLegacyExtensionItem;
        r.selector = reinterpret_cast<uintptr_t>(item.function);
        const bool own = item.name[0] == '<';
        r.classKey = own ? 1 : -1;
        const char* itemName = item.name + (own ? 1 : 0);
        // Looks at no more than 32 characters of the item's name, the < included, so a name that
        // fills them needs no terminating zero.
        const size_t length = strnlen(itemName, own ? 31 : 32);
        // One byte less than the field is copied at most, so the zero from clearing the record
        // still ends the name.
        std::memcpy(r.name, itemName, std::min<size_t>(length, kLibraryNameSize - 1));
        // The counts are cut to one byte, so -1 is stored as 255.
        r.narginMin = static_cast<uint8_t>(item.narginMin & 0xFF);
        r.narginMax = static_cast<uint8_t>(item.narginMax & 0xFF);
        r.nargoutMin = static_cast<uint8_t>(item.nargoutMin & 0xFF);
        r.nargoutMax = static_cast<uint8_t>(item.nargoutMax & 0xFF);
      }
    }
    registry->legacy[registry->legacyCount++] = {first,
                                                 Symbol<QelShutdownFn>(library, "ShutdownFn")};
  } else {
    dlclose(library);
    return kInit;
  }
  if (loaded != nullptr) *loaded = true;
  if (load.notify != nullptr) load.notify(path, load.notifyData);
  return 0;
}

int LoadExtensions(ExtensionRegistry* registry, EngineContext* ctx, const char* folder,
                   bool singleFile, const ExtensionLoad& load, int32_t* loaded) {
  if (loaded != nullptr) *loaded = 0;
  // Marks where this call's legacy records begin, so that one table can cover the libraries it
  // loads.
  const int32_t firstRecord = registry->legacyUsed;
  if (singleFile) {
    bool one = false;
    const int rc = LoadExtensionLibrary(registry, ctx, folder, load, &one);
    if (loaded != nullptr) *loaded = one ? 1 : 0;
    // A legacy library's records still need their table.
    if (rc != 0 || !one) return rc;
  }
  if (!singleFile) {
    std::string dir = folder != nullptr ? folder : ProgramFolder() + "/QELExt";
    // A folder that is missing, not absolute or writable by others yields no extensions and no
    // error.
    if (dir.empty() || dir[0] != '/') return 0;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || WritableByOthers(st)) return 0;
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str()); d != nullptr) {
      while (const dirent* e = readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        // The length test leaves out a file named just .so.
        if (n > 3 && std::strcmp(e->d_name + n - 3, ".so") == 0) files.emplace_back(e->d_name);
      }
      closedir(d);
    }
    // readdir promises no order; sorting makes the load order, and with it the order of
    // registration, the same on each run.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      if (registry->currentCount >= kMaxCurrentExtensions) break;
      const std::string path = dir + "/" + file;
      bool one = false;
      (void)LoadExtensionLibrary(registry, ctx, path.c_str(), load, &one);
      if (one && loaded != nullptr) ++*loaded;
    }
  }
  if (registry->legacyUsed > firstRecord && registry->legacyTableCount < kMaxLegacyExtensions) {
    // Two libraries with 3 and 2 items fill records 0 to 6 with their section records; the end
    // goes into 7, and the next call begins at 8.
    registry->legacyRecords[registry->legacyUsed++] = LibraryFunctionRecord{};  // ends the table
    ExtensionRegistry::LegacyTable& table = registry->legacyTables[registry->legacyTableCount];
    table.records = registry->legacyRecords + firstRecord;
    if (int rc = RegisterExtensionTable(ctx, table.records, &table.atFront); rc != 0) return rc;
    // Counted only once registered, so ShutdownExtensions never unregisters a table that was
    // refused.
    ++registry->legacyTableCount;
  }
  return 0;
}

// A name that no file matches gives 0 with *found false; a nonzero result is kept for a refused
// name or a failed table registration.
int LoadNamedExtension(ExtensionRegistry* registry, RuntimeHeader* rt, const char* name,
                       int32_t length, const char* folder, bool* found) {
  if (found != nullptr) *found = false;
  if (name == nullptr || !IsBareExtensionName(name, length)) return kIllegal;
  const std::string dir =
      folder != nullptr ? std::string(folder) : ProgramFolder() + "/" + kExtensionFolderName;
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t loaded = 0;
  if (int rc = LoadExtensions(registry, ctx, dir.c_str(), false,
                              {.name = name, .nameLength = length}, &loaded);
      rc != 0) {
    return rc;
  }
  // One name can load several files, as foo matches both foo.so and foo.1.so, so the test is for
  // more than zero.
  if (found != nullptr) *found = loaded > 0;
  return 0;
}

std::string MissingExtensionText(std::string_view name, const ExtensionSearch& search) {
  std::string text = "Extension " + std::string(name) + " not found in ";
  if (search.folders.empty()) return text + ProgramFolder() + "/" + kExtensionFolderName;
  for (size_t i = 0; i < search.folders.size(); ++i) {
    if (i > 0) text += " or ";
    text += search.folders[i];
  }
  return text;
}

int LoadExtensionFromFolders(RuntimeHeader* rt, const char* name, int32_t length, void* data) {
  auto* search = static_cast<ExtensionSearch*>(data);
  // With no folders listed there is still one try, whose null folder makes LoadNamedExtension use
  // the default one beside the program.
  const size_t tries = std::max<size_t>(search->folders.size(), 1);
  for (size_t i = 0; i < tries; ++i) {
    const char* folder = search->folders.empty() ? nullptr : search->folders[i].c_str();
    bool found = false;
    // An error ends the search at once; only a plain miss goes on to the next folder.
    if (int rc = LoadNamedExtension(search->registry, rt, name, length, folder, &found);
        rc != 0) {
      return rc;
    }
    if (found) return 0;
  }
  const std::string_view bare(name, static_cast<size_t>(length));
  search->missing.emplace_back(bare);
  // The notice is no result of the load, so a failed write of it is ignored.
  const std::string message = MissingExtensionText(bare, *search);
  EngineContext* ctx = RuntimeEngine(rt);
  (void)FdWrite(ctx, 2, message.data(), static_cast<int32_t>(message.size()));
  (void)FdWriteNewline(ctx, 2);
  return kInit;
}

// Undoes the loads in reverse. Each current library's table is unregistered before its shutdown
// function runs, so the engine no longer lists functions of a library that has shut down.
void ShutdownExtensions(ExtensionRegistry* registry, EngineContext* ctx) {
  for (int32_t k = registry->currentCount - 1; k >= 0; --k) {
    // A table in front drops those registered in front of it later, one at
    // the end those behind it: both already gone in this order.
    if (registry->current[k].table != nullptr) {
      UnregisterLibraryTable(ctx, registry->current[k].table, registry->current[k].atFront);
    }
    if (registry->current[k].shutdown != nullptr) registry->current[k].shutdown(ctx);
  }
  registry->currentCount = 0;
  // The services filled in during loading were local to that call, so a new set is made for the
  // legacy shutdown functions.
  QelExtensionServices services;
  FillExtensionServices(&services, ctx);
  // The legacy tables all go before the first legacy shutdown, because one table may hold the
  // records of several libraries.
  for (int32_t k = registry->legacyTableCount - 1; k >= 0; --k) {
    const ExtensionRegistry::LegacyTable& table = registry->legacyTables[k];
    UnregisterLibraryTable(ctx, table.records, table.atFront);
  }
  for (int32_t k = registry->legacyCount - 1; k >= 0; --k) {
    if (registry->legacy[k].shutdown != nullptr) registry->legacy[k].shutdown(&services);
  }
  registry->legacyTableCount = 0;
  registry->legacyCount = 0;
}

}  // namespace qel
