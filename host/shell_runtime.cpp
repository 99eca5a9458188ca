// Creating a runtime the way the shell does.
#include "host/shell_runtime.h"

#include <cstdlib>

#include "plot/runtime_library.h"
#include "runtime/runtime_errors.h"

namespace qel {

HeapRuntimeHost::HeapRuntimeHost(size_t size, size_t maxSize) {
  maxBlockSize = maxSize;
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

void* HeapRuntimeHost::ReallocateBlock(void* old, size_t newSize) {
  return std::realloc(old, newSize);
}

int CreateShellRuntime(RuntimeHost* host, const ShellHostServices& services,
                       ShellLibraryTables* tables) {
  if (host->block == nullptr) return host->createResult = kErrNotEnoughMemForZV;
  host->createResult = CreateRuntime(&host->runtime, host->block, host->blockSize,
                                     host->libraryCopy, host->hostData, host->lineEndMode,
                                     PlotCommandServices());
  if (host->createResult != 0) return host->createResult;
  SetRuntimeTextEncoding(host->runtime, 'u');
  RuntimeHostServices hostServices = kNullRuntimeHostServices;
  hostServices.expandMemory = &GrowRuntimeBuffer;
  hostServices.expandMemoryData = host;
  InstallRuntimeHostServices(host->runtime, hostServices);
  host->createResult = InstallWindowsLibraries(host->runtime, services, tables);
  return host->createResult;
}

}  // namespace qel
