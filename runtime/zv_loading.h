// Loading application (ZV) files: a text (or a ZV data file naming its
// application) becomes an instance with its records, variables and
// compiled code, repeating the parse after the runtime memory grew; text
// that is no ZV file but valid QEL becomes a plain-code instance. Also the
// check for circular make declarations, renaming instances, and the
// "+readlib" hook that serves an application's library source.
#pragma once

#include <cstdint>

#include "runtime/zv_declarations.h"

namespace qel {

struct EngineContext;
struct RuntimeHeader;

// The application name of a data file's first line fits this buffer.
inline constexpr int32_t kDataFileNameBytes = 250;

// A ZV data file begins "%ZV " and the application's name, which ends at
// the first byte below '!'. 0 with the name copied and NUL-terminated;
// kErrNotZVD; kErrExhaustedRsrc when the name has `capacity` bytes or more.
[[nodiscard]] int ExamineDataFileHeader(const char* text, int32_t length, char* name,
                                        int32_t capacity, int32_t* nameLength);

// One application text to load.
struct ApplicationText {
  const char* name = nullptr;        // the instance's name (null: empty)
  int32_t nameLength = -1;           // below 0: NUL-terminated
  const char* sourceName = nullptr;  // goes with every compiled piece
  const char* text = nullptr;
  int32_t length = 0;
  bool keepText = true;  // keep the stored-text record
  // Loads the extensions the text declares (null: none can be loaded),
  // with its data word.
  ZvExtensionCallback extension = nullptr;
  void* context = nullptr;
};

// Loads one application. With `newInstance` given it goes into a new
// instance (whose id *instance receives; *newInstance tells whether one was
// made), else the runtime is reset and it becomes instance 0.
// *wasDataFile (may be null): 1 for a data file, 0 after a loaded
// application file. *instance is -1 when the text was library source only.
// 0 or the error, located at its line for the runtime's codes (IsRuntimeCode)
// (SetErrorLocation). May move the block: re-read pointers.
[[nodiscard]] int LoadApplicationText(RuntimeHeader** handle, const ApplicationText& source,
                                      int32_t* instance, bool* newInstance, bool* wasDataFile);

// Prints the variables that depend on themselves through make handlers on
// descriptor 2. 0, kErrCircularMakeDep, or kDataOverflow when the scratch
// matrix does not fit.
[[nodiscard]] int CheckMakeCycles(RuntimeHeader* rt, int32_t instance);

// Gives an instance a new id; returns the id in force: -1 when no instance
// has the old id; the old id when the ids are equal, either is 0 or less,
// the new id is taken, or the instance has no header record.
int32_t RenameInstance(RuntimeHeader* rt, int32_t oldId, int32_t newId);

// The "+readlib" hook: the source of the library "_ZV_" NAME is the
// function blocks of the stored texts of the instance named NAME;
// kFileNotFound for any other library.
int ReadApplicationLibraryHook(EngineContext* ctx, const char* name, const char* suffix,
                               const char* hint, char* buffer, int32_t capacity, int32_t* length,
                               int32_t* firstLine, uint8_t* sandboxed, uintptr_t userData);

}  // namespace qel
