// Creating a runtime the way the shell does.
#include "host/shell_runtime.h"

#include <cstdlib>

#include "plot/runtime_library.h"
#include "runtime/runtime_errors.h"

namespace qel {

namespace {

void* ReallocateOnHeap(RuntimeHost* host, size_t newSize) {
  return std::realloc(host->block, newSize);
}

}  // namespace

HeapRuntimeHost::HeapRuntimeHost(size_t size, size_t maxSize) {
  maxBlockSize = maxSize;
  reallocate = &ReallocateOnHeap;
  lineEndMode = kShellLineEndMode;
  for (; size >= kMinRuntimeBlock; size /= 2) {
    block = std::malloc(size);
    if (block != nullptr) {
      blockSize = size;
      break;
    }
  }
}

HeapRuntimeHost::~HeapRuntimeHost() { std::free(block); }

RuntimeHostServices GrowingHostServices(RuntimeHost* host) {
  RuntimeHostServices services = kNullRuntimeHostServices;
  services.expandMemory = &GrowRuntimeBuffer;
  services.expandMemoryData = host;
  return services;
}

int CreateShellRuntime(RuntimeHost* host, const ShellHostServices& services,
                       ShellLibraryTables* tables) {
  if (host->block == nullptr) return host->createResult = kErrNotEnoughMemForZV;
  host->createResult = CreateRuntime(&host->runtime, host->block, host->blockSize,
                                     host->libraryCopy, host->hostData, host->lineEndMode,
                                     PlotCommandServices());
  if (host->createResult != 0) return host->createResult;
  SetRuntimeTextEncoding(host->runtime, 'u');
  InstallRuntimeHostServices(host->runtime, GrowingHostServices(host));
  host->createResult = InstallWindowsLibraries(host->runtime, services, tables);
  return host->createResult;
}

}  // namespace qel
