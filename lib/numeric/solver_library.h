// The "!QEL" built-ins that evaluate user functions: optimisation, root
// finding and quadrature. Hosts join this list into their "!QEL" section;
// its order fixes the records' global indexes.
#pragma once

#include "engine/value/library_table_builder.h"
#include "lib/numeric/fminbnd.h"
#include "lib/numeric/fzero.h"
#include "lib/numeric/nelder_mead.h"
#include "lib/numeric/quadrature.h"

namespace qel {

inline constexpr LibraryFunctionRecord kSolverLibraryRecords[] = {
    FunctionRecordOf("fminbnd", Fminbnd, 2, kLibraryNamedArgs, 1, 3),
    FunctionRecordOf("fminsearch", NelderMeadSearch, 2, kLibraryNamedArgs, 1, 3,
                     kFminsearchSelector),
    FunctionRecordOf("fsolve", NelderMeadSearch, 2, kLibraryNamedArgs, 1, 3, kFsolveSelector),
    FunctionRecordOf("lsqnonlin", NelderMeadSearch, 2, kLibraryNamedArgs, 1, 3,
                     kLsqnonlinSelector),
    FunctionRecordOf("lsqcurvefit", NelderMeadSearch, 4, kLibraryNamedArgs, 1, 3,
                     kLsqcurvefitSelector),
    // At most the eight positional arguments; more are refused with
    // kNotSupported.
    FunctionRecordOf("fmincon", NelderMeadSearch, 2, 64, 1, 3, kFminconSelector),
    FunctionRecordOf("fzero", Fzero, 2, kLibraryNamedArgs, 1, 1),
    FunctionRecordOf("quad", Quad, 3, 64, 1, 1),
    FunctionRecordOf("integral", Integral, 3, kLibraryNamedArgs, 1, 1),
};

}  // namespace qel
