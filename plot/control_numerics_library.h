// The control-design conversions and margins of the runtime's library, in
// the order the runtime's table lists them (compiled code calls a library
// function by its position, so the order is fixed): the continuous-discrete
// conversions, the model conversions and the stability margins.
#pragma once

#include <cstddef>
#include <iterator>

#include "engine/value/library_table_builder.h"
#include "plot/discretisation.h"
#include "plot/model_conversions.h"
#include "plot/stability_margins.h"

namespace qel {

inline constexpr LibraryFunctionRecord kControlNumericsLibraryRecords[] = {
    FunctionRecordOf("c2dm", C2dm, 3, 6, 1, 4),      // to discrete time
    FunctionRecordOf("d2cm", D2cm, 3, 6, 1, 4),      // back, by Tustin
    FunctionRecordOf("ss2tf", Ss2tf, 4, 5, 1, 2),    // [num, den] = ss2tf(A, B, C, D [, iu])
    FunctionRecordOf("tf2ss", Tf2ss, 2, 2, 1, 4),    // controller canonical form
    FunctionRecordOf("zp2ss", Zp2ss, 3, 3, 1, 4),    // cascade of real sections
    FunctionRecordOf("margin", Margin, 2, 3, 1, 4),  // continuous loop
    FunctionRecordOf("dmargin", Dmargin, 2, 4, 1, 4),  // discrete loop [, Ts]
};
inline constexpr size_t kControlNumericsRecordCount = 7;
static_assert(std::size(kControlNumericsLibraryRecords) == kControlNumericsRecordCount);

}  // namespace qel
