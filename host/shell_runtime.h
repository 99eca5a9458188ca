// A runtime created as the desktop shell creates it: the block of MemMin
// bytes growing up to MemMax, no library copies, no host data, LF line
// ends (the platform's), UTF-8 text, and the shell's library tables. The packer creates its
// runtime through the same routine, so library positions agree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/extension_loader.h"
#include "host/shell_libraries.h"
#include "runtime/runtime_memory.h"

namespace qel {

// The settings' defaults and limits (MemMin, MemMax).
inline constexpr size_t kDefaultMemMin = size_t{8} << 20;
inline constexpr size_t kDefaultMemMax = size_t{128} << 20;
inline constexpr size_t kMaxMemSetting = 0x7FF00000;
inline constexpr int32_t kShellLineEndMode = 1;  // LF, the platform's line end

// A host whose block lies in an address range reserved up to its maximum
// (host/reserved_block.h): growth stays in place, copies nothing and backs
// only the pages used. A maximum raised later still grows, by remapping.
// The range holds twice the maximum where the system grants it: the value
// store then lies apart in the upper half (storeApartAt), so that no other
// region's growth moves the stored values.
class ReservedRuntimeHost : public RuntimeHost {
 public:
  // A block of `size` bytes (halved until the mapping succeeds, not below
  // 8,192) that may grow to `maxSize`.
  ReservedRuntimeHost(size_t size, size_t maxSize);
  ~ReservedRuntimeHost();
  ReservedRuntimeHost(const ReservedRuntimeHost&) = delete;
  ReservedRuntimeHost& operator=(const ReservedRuntimeHost&) = delete;

  // The extensions loaded into this host's runtime.
  ExtensionRegistry extensions;
  // The mapping's size: the block's room to grow in place.
  size_t mappedBytes = 0;
};

// The services of a host that only grows its block (GrowRuntimeBuffer over
// `host`); the others are those of kNullRuntimeHostServices. Hosts with
// more to offer build their record on it.
RuntimeHostServices GrowingHostServices(RuntimeHost* host);

// Creates the runtime in the host's block as the shell does, installs
// GrowingHostServices and the shell's libraries with `services`; `tables`
// must outlive the runtime. 0, CreateRuntime's error (the host's runtime is
// then null), or the registration's.
[[nodiscard]] int CreateShellRuntime(RuntimeHost* host, const ShellHostServices& services,
                                     ShellLibraryTables* tables);

}  // namespace qel
