// Opening LAPACK and BLAS when a built-in first needs them, and resolving the
// routines of lapack_api.h.
#include "lib/linalg/lapack/lapack_api.h"

#include <dlfcn.h>

#include <cstring>

// The libraries to open, set by the build: the LAPACK and BLAS sonames, or
// one OpenBLAS library holding both.
#ifndef QEL_LAPACK_LIBRARY_NAME
#define QEL_LAPACK_LIBRARY_NAME "liblapack.so.3"
#endif
#ifndef QEL_BLAS_LIBRARY_NAME
#define QEL_BLAS_LIBRARY_NAME "libblas.so.3"
#endif

namespace qel {

LapackLoad OpenLapack(const char* lapackPath, const char* blasPath, LapackRoutines* out) {
  // Local binding: the routines are reached through the table only, and the
  // libraries' symbols stay out of the way of everything loaded later.
  // xerbla_ still binds to the program's own, which is exported.
  void* lapack = dlopen(lapackPath, RTLD_NOW | RTLD_LOCAL);
  if (lapack == nullptr) return {nullptr, lapackPath, nullptr};
  void* blas = dlopen(blasPath, RTLD_NOW | RTLD_LOCAL);
  if (blas == nullptr) {
    dlclose(lapack);
    return {nullptr, blasPath, nullptr};
  }
  for (const LapackSymbol& s : kLapackSymbols) {
    void* address = dlsym(lapack, s.name);
    if (address == nullptr) address = dlsym(blas, s.name);
    if (address == nullptr) {
      dlclose(blas);
      dlclose(lapack);
      return {nullptr, lapackPath, s.name};
    }
    // POSIX gives data and function pointers one representation.
    std::memcpy(reinterpret_cast<char*>(out) + s.offset, &address, sizeof(address));
  }
  return {out, nullptr, nullptr};
}

const LapackLoad& LoadLapack() {
  // Set once, by the first caller, and read-only after: the process's one
  // copy of the opened libraries' addresses.
  static LapackRoutines routines;
  static const LapackLoad load = OpenLapack(QEL_LAPACK_LIBRARY_NAME, QEL_BLAS_LIBRARY_NAME,
                                            &routines);
  return load;
}

}  // namespace qel
