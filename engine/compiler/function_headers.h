// The pre-pass of a compile unit: the function or constant header, the
// directives ("_pragma", "use", "include", "public", "private",
// "endfunction"), the LocalNameTable of every assigned name, and one
// StatementRecord per statement.
#pragma once

#include <cstdint>

#include "engine/compiler/compile_unit.h"
#include "engine/compiler/statement_records.h"
#include "engine/value/engine_context.h"

namespace qel {

struct ScanUnitArgs {
  const char* text = nullptr;
  int32_t length = 0;
  bool stopAtNextHeader = false;
  int16_t* block = nullptr;  // function units: header, input slots and names go here
  int32_t capacity = 0;      // room of the block in words
  bool functionUnit = false;
  bool skipDefinitions = false;
  int32_t firstLine = 1;
};

// The name table under construction sits at word capacity / 17 of a
// function unit's block with room for capacity / 17 - 5 names; the header
// and the input slots stay below it, and it moves down behind them when the
// pre-pass ends.
inline constexpr int32_t kNameTableDivisor = 17;

// Walks the unit's text once. Records go into `scratch` from its used count
// on. A non-function unit registers its names in `names` (lookups only when
// its capacity is 0 or less, none when it has no table); a function unit
// builds its own table in the block and leaves `names` describing it, with
// *codeLength = 5 + nargin + 16 x names. Other units leave *codeLength as
// it is. Returns 0 or the first error (kSyntaxErr to kBadCatchVar,
// kNotSupported).
[[nodiscard]] int ScanUnitStatements(EngineContext* ctx, StatementScratch* scratch,
                                     const ScanUnitArgs& args, LocalNameTable* names,
                                     int32_t* codeLength);

// Special names FindOrAddLocalName reports.
inline constexpr int32_t kNameOrdinary = 0;
inline constexpr int32_t kNameVarargin = 1;
inline constexpr int32_t kNameVarargout = 3;

// Reads the name at *position and finds it in `table`, or appends it when the
// table's capacity is above 0. With `allowTilde` a '~' gives slot -1. The
// slot and the special kind (may be null) are set; *position moves past the
// name. kBadVarName not a name, kVarNotFound no table or no right to add
// (raised with the name), kVarTableOverflow table full, kReusedVarName found
// when `reuseIsError`, kNameTooLong name longer than 32 characters (raised).
[[nodiscard]] int FindOrAddLocalName(EngineContext* ctx, const char* text, int32_t length,
                                     int32_t* position, LocalNameTable* table, bool reuseIsError,
                                     bool allowTilde, int32_t* slot, int32_t* special);

}  // namespace qel
