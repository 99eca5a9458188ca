// The engine's error table: one record per code with its identifier and
// plain message, then the message templates, served to the error lookup
// through a "+errmsgtable" hook record like every other library's table.
#pragma once

#include <cstdint>
#include <span>

#include "engine/value/library_registry.h"

namespace qel {

// One record of an error table. A table is an array of records ended by one
// whose message is null. The first record of a code is its plain record; a
// later record of the same code in the same table is its template, whose
// placeholders RaiseError fills in (the template's identifier is not used).
struct ErrorRecord {
  int32_t code;
  const char* identifier;  // shown as "QEL:" + identifier
  const char* message;     // null ends the table
};

// The name of the hook records whose function field holds the address of an
// ErrorRecord array.
inline constexpr char kErrorTableHookName[] = "+errmsgtable";

// Records of the engine's table, terminator excluded: 159 plain records, the
// plain record of kInvalidKey placed after kNotSupported, and 37 templates.
inline constexpr int kEngineErrorRecordCount = 196;

// The two built-in records that serve every non-zero code while no
// "+errmsgtable" record is registered.
inline constexpr ErrorRecord kFallbackPlainRecord = {11, "error", "Error"};
inline constexpr ErrorRecord kFallbackTemplateRecord = {11, "error", "Error %e"};

// The engine's records without the terminator, and the whole array with it
// (the form a "+errmsgtable" record points at).
std::span<const ErrorRecord> EngineErrorRecords();
const ErrorRecord* EngineErrorTable();

// The "+errmsgtable" record that serves the engine's table; the host puts it
// first among the hook records of its master library table.
LibraryFunctionRecord ErrorTableHookRecord();

// The records a "+errmsgtable" record points at.
inline const ErrorRecord* ErrorTableOfRecord(const LibraryFunctionRecord* record) {
  return reinterpret_cast<const ErrorRecord*>(reinterpret_cast<const void*>(record->function));
}

}  // namespace qel
