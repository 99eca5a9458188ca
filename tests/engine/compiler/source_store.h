// A source store for tests: "+readlib" and "+readfn" hooks that deliver
// texts kept in a map by name and suffix ("foo.qli", "bar.m"), and mark the
// ones listed as coming from a sandboxed place.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/compiler/source_reading.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"

namespace qel::test {

struct SourceStore {
  std::map<std::string, std::string> files;
  std::map<std::string, bool> sandboxedSources;
  std::vector<std::string> asked;  // "name.suffix" of every request
  std::vector<std::string> hints;  // the hint of every request ("" for none)
};

inline SourceStore& Store() {
  static SourceStore store;
  return store;
}

inline int StoreHook(EngineContext*, const char* name, const char* suffix, const char* hint,
                     char* buffer, int32_t capacity, int32_t* length, int32_t* firstLine,
                     uint8_t* sandboxed, uintptr_t) {
  const std::string key = std::string(name) + (suffix != nullptr ? std::string(".") + suffix : "");
  Store().asked.push_back(key);
  Store().hints.emplace_back(hint != nullptr ? hint : "");
  const auto it = Store().files.find(key);
  if (it == Store().files.end()) return kFileNotFound;
  if (buffer == nullptr) return kOk;
  if (static_cast<int64_t>(it->second.size()) > capacity) return kDataOverflow;
  std::memcpy(buffer, it->second.data(), it->second.size());
  *length = static_cast<int32_t>(it->second.size());
  if (firstLine != nullptr) *firstLine = 1;
  if (sandboxed != nullptr && Store().sandboxedSources[key]) *sandboxed = 1;
  return kOk;
}

// The two hook records and the table's end.
inline std::vector<LibraryFunctionRecord> StoreHookRecords() {
  return {{HookFunction(StoreHook), 0, 0, "+readlib", 0, 0, 0, 0},
          {HookFunction(StoreHook), 0, 0, "+readfn", 0, 0, 0, 0},
          {}};
}

}  // namespace qel::test
