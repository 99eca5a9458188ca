// Opens the printing module from the copy of its library that the
// program carries (the build generates the byte array beside this file).
#include "shell/print_module.h"

#include <QDir>
#include <QtGlobal>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qel {

// The module library's bytes (generated from the built module).
extern const unsigned char kPrintModuleBytes[];
extern const std::size_t kPrintModuleSize;

namespace {

// Writes all of the module's bytes to `fd`; false on a short write.
bool WriteModule(int fd) {
  std::size_t done = 0;
  while (done < kPrintModuleSize) {
    const ssize_t n = write(fd, kPrintModuleBytes + done, kPrintModuleSize - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the module to `fd` and opens it by `path`; null with the reason in
// `error`.
void* OpenWrittenModule(int fd, const std::string& path, std::string* error) {
  if (!WriteModule(fd)) {
    *error = "cannot write the print module to " + path;
    return nullptr;
  }
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) *error = dlerror();
  return library;
}

}  // namespace

void* OpenPrintModuleLibrary(PrintModuleFile file, std::string* error) {
  if (file == PrintModuleFile::kMemory) {
    const int memory = memfd_create("qel-print-module", MFD_CLOEXEC);
    if (memory < 0) {
      *error = std::string("no memory file: ") + std::strerror(errno);
      return nullptr;
    }
    // The mapping outlives the descriptor.
    void* library = OpenWrittenModule(memory, "/proc/self/fd/" + std::to_string(memory), error);
    close(memory);
    return library;
  }
  std::string path = QDir::tempPath().toStdString() + "/qel-print-XXXXXX";
  const int temporary = mkstemp(path.data());
  if (temporary < 0) {
    *error = "no temporary file in " + QDir::tempPath().toStdString();
    return nullptr;
  }
  void* library = OpenWrittenModule(temporary, path, error);
  close(temporary);
  unlink(path.c_str());
  return library;
}

const PrintModule* PrintModuleIn(void* library, std::string* error) {
  void* address = dlsym(library, kPrintModuleEntry);
  if (address == nullptr) {
    *error = dlerror();
    return nullptr;
  }
  // POSIX gives data and function pointers one representation.
  const PrintModule* (*entry)();
  std::memcpy(&entry, &address, sizeof(entry));
  return entry();
}

namespace {
std::string& FailureText() {
  static std::string failure;
  return failure;
}
}  // namespace

const std::string& PrintModuleFailure() { return FailureText(); }

const PrintModule* OpenPrintModule() {
  static const PrintModule* const module = []() -> const PrintModule* {
    std::string error;
    void* library = OpenPrintModuleLibrary(PrintModuleFile::kMemory, &error);
    if (library == nullptr) library = OpenPrintModuleLibrary(PrintModuleFile::kTemporary, &error);
    const PrintModule* opened = library != nullptr ? PrintModuleIn(library, &error) : nullptr;
    if (opened == nullptr) {
      qWarning("Printing is unavailable: %s", error.c_str());
      FailureText() = error;
    }
    return opened;
  }();
  return module;
}

void PrinterDeleter::operator()(QPrinter* printer) const {
  // A printer exists only where the module was opened.
  if (const PrintModule* module = OpenPrintModule()) module->destroyPrinter(printer);
}

}  // namespace qel
