// Two small built-ins: inthist, a histogram of integer values ("!QEL"),
// and hasfeature, which tells whether the running system offers a named
// feature, answered from the feature list its record's selector holds.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_registry.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// The feature list this build answers with, one name per line: the
// desktop shell's list, whose one feature is file input and output.
inline constexpr char kBuildFeatureList[] = "fileio";

// True when `name` (length bytes) is one line of the list, lines being
// separated by one or more line feeds; compared exactly.
bool FeatureListContains(const char* list, const char* name, int32_t length);

// inthist(data, n): a 1 x n row whose element k counts the elements of
// data equal to k - 1, each read as an unsigned integer of its size (so
// int8 -1 counts as 255); a negative n gives an empty row. kWrongType
// unless data is an integer, char or logical array; the count's kNonIntArg,
// kNonScalarArg.
[[nodiscard]] int Inthist(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// hasfeature(name): a logical scalar, true when name is in the list at the
// address held by the selector. kWrongType unless name is text.
[[nodiscard]] int Hasfeature(EngineContext* ctx, int32_t nargin, int32_t nargout,
                             uintptr_t selector);

// The record of hasfeature with the address of a feature list in its
// selector (an address has no compile-time integer value, so the record is
// made when the program starts).
LibraryFunctionRecord FeatureQueryRecord(const char* featureList);

inline constexpr LibraryFunctionRecord kIntegerHistogramLibraryRecords[] = {
    FunctionRecordOf("inthist", Inthist, 2, 2, 1, 1),
};

// hasfeature answering for this build; a shell that registers its own
// record in front of the master table shadows it.
inline const LibraryFunctionRecord kFeatureQueryLibraryRecords[] = {
    FeatureQueryRecord(kBuildFeatureList),
};

}  // namespace qel
