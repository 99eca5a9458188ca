// Option lists: the static OptionSpec tables of the families of built-ins
// that take options, the building of option structures from their defaults
// and name/value pairs, the gathering of a call's option arguments into one
// structure, and the reading of one option with its default.
#pragma once

#include <cstdint>
#include <iterator>

#include "engine/interp/task_options.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"
#include "engine/value/library_table_builder.h"
#include "engine/value/option_table.h"

namespace qel {

// The option tables of the system, each in the order its structures list it.

// optimset, fminbnd, fminsearch, fzero and the other optimisers.
inline constexpr OptionSpec OptimOptionTable[] = {
    {"Display", kOptionLogical, 0, 0, {0}},  // report progress
    {"MaxFunEvals", kOptionEmpty, 0, 0, {0}},
    {"MaxIter", kOptionEmpty, 0, 0, {0}},
    {"TolX", kOptionEmpty, 0, 0, {0}},
    kOptionTableEnd,
};

// odeset, ode23 and ode45.
inline constexpr OptionSpec OdeOptionTable[] = {
    {"AbsTol", kOptionNumber, 0, 0, {1e-6}},
    {"Events", kOptionEmpty, 0, 0, {0}},
    {"EventTime", kOptionEmpty, 0, 0, {0}},
    {"InitialStep", kOptionEmpty, 0, 0, {0}},
    {"MaxStep", kOptionEmpty, 0, 0, {0}},
    {"MinStep", kOptionEmpty, 0, 0, {0}},
    {"NormControl", kOptionLogical, 0, 0, {0}},
    {"OnEvent", kOptionEmpty, 0, 0, {0}},
    {"OutputFcn", kOptionEmpty, 0, 0, {0}},
    {"Past", kOptionLogical, 0, 0, {0}},
    {"PreArg", kOptionList, 0, 0, {0}},  // values passed before t and y
    {"Refine", kOptionEmpty, 0, 0, {0}},
    {"RelTol", kOptionNumber, 0, 0, {1e-3}},
    {"Stats", kOptionLogical, 0, 0, {0}},
    kOptionTableEnd,
};

// integral.
inline constexpr OptionSpec IntegralOptionTable[] = {
    {"AbsTol", kOptionNumber, 0, 0, {1e-10}},
    {"Display", kOptionLogical, 0, 0, {0}},
    {"RelTol", kOptionNumber, 0, 0, {1e-6}},
    kOptionTableEnd,
};

// responseset and the control-design responses.
inline constexpr OptionSpec ResponseOptions[] = {
    {"Delay", kOptionNumber, 0, 0, {0}},
    {"NegFreq", kOptionLogical, 0, 0, {0}},
    {"Offset", kOptionNumber, 0, 0, {0}},
    {"Range", kOptionEmpty, 1, 0, {0}},    // hidden: [t0 t1] when given
    {"tOnly", kOptionLogical, 1, 0, {0}},  // hidden
    kOptionTableEnd,
};

// dialogset and dialog.
inline constexpr OptionSpec kDialogOptionTable[] = {
    {"NPrec", kOptionNumber, 0, 0, {15}},  // significant digits of edited numbers
    {"Prompt", kOptionText0, 0, 0, {0}},
    {"Title", kOptionText0, 0, 0, {0}},
    {"Format", kOptionText0, 1, 0, {0}},
    {"OKIsDefault", kOptionLogical, 1, 0, {1}},
    {"SingleLine", kOptionLogical, 1, 0, {0}},
    {"NoChangeIsCancel", kOptionLogical, 1, 0, {0}},
    kOptionTableEnd,
};

// fontset and the commands that take a font.
inline constexpr OptionSpec kFontOptionTable[] = {
    {"Font", kOptionText0, 0, 0, {0}},
    {"Size", kOptionEmpty, 0, 0, {0}},
    {"Bold", kOptionLogical, 0, 0, {0}},
    {"Italic", kOptionLogical, 0, 0, {0}},
    {"Underline", kOptionLogical, 0, 0, {0}},
    {"Outline", kOptionLogical, 1, 0, {0}},
    {"Color", kOptionRow3, 0, 0, {0, 0, 0}},  // black
    kOptionTableEnd,
};

// plotset and the plot commands.
inline constexpr OptionSpec StyleOptionTable[] = {
    {"ArrowEnd", kOptionLogical, 0, 0, {0}},
    {"ArrowStart", kOptionLogical, 0, 0, {0}},
    {"Color", kOptionEmpty, 0, 0, {0}},
    {"Fill", kOptionLogical, 0, 0, {0}},
    {"FillColor", kOptionEmpty, 0, 0, {0}},
    {"LineStyle", kOptionText0, 0, 0, {0}},
    {"LineWidth", kOptionEmpty, 0, 0, {0}},
    {"Marker", kOptionText0, 0, 0, {0}},
    {"MarkerEdgeColor", kOptionEmpty, 0, 0, {0}},
    {"MarkerFaceColor", kOptionEmpty, 0, 0, {0}},
    {"Size", kOptionEmpty, 0, 0, {0}},
    {"Stairs", kOptionLogical, 0, 0, {0}},
    {"Stems", kOptionLogical, 0, 0, {0}},
    kOptionTableEnd,
};

static_assert(IsWellFormedOptionTable(OptimOptionTable, std::size(OptimOptionTable)));
static_assert(IsWellFormedOptionTable(OdeOptionTable, std::size(OdeOptionTable)));
static_assert(IsWellFormedOptionTable(IntegralOptionTable, std::size(IntegralOptionTable)));
static_assert(IsWellFormedOptionTable(ResponseOptions, std::size(ResponseOptions)));
static_assert(IsWellFormedOptionTable(kDialogOptionTable, std::size(kDialogOptionTable)));
static_assert(IsWellFormedOptionTable(kFontOptionTable, std::size(kFontOptionTable)));
static_assert(IsWellFormedOptionTable(StyleOptionTable, std::size(StyleOptionTable)));
static_assert(std::size(OptimOptionTable) == 5 && std::size(StyleOptionTable) == 14);

// Index of the entry named exactly `name` (case-sensitive; a negative length
// reads up to the NUL), -1 when the table has none.
int32_t FindOptionSpec(const OptionSpec* table, const char* name, int32_t length);

// Pushes an entry's default by its kind. kIllegal for a kind outside 0-12;
// the push codes kStackOverflow, kDataOverflow.
[[nodiscard]] int PushOptionDefault(EngineContext* ctx, const OptionSpec& entry);

// Replaces the top `count` values by one option structure. An even count
// starts from the visible defaults in table order; with an odd count the
// deepest value is the base: [] gives an empty structure, a structure is
// taken as it is, anything else fails with kWrongTypeRetry. The rest are
// name/value pairs (a char array or a named-argument marker, then the value),
// applied from the first to the last, a field of the pair's name being
// replaced or appended. kUnknownOpt for a name not in the table, kWrongType
// for a name that is not text; the symbol codes kNullName, kNameTooLong,
// kSymbTableTooLarge, kCodeOverflow; kStackOverflow, kDataOverflow.
[[nodiscard]] int CreateOptionStruct(EngineContext* ctx, int32_t count, const OptionSpec* table);

// Gathers the option arguments among a built-in's *argc arguments into one
// option structure that stands among them, updating *argc. A mode of 0 or
// more is the depth where options may begin; -1 takes the trailing named
// pairs, -2 also a structure just before them, -3 a structure or [] there,
// -4 looks for a structure whose fields are all options anywhere among the
// arguments and otherwise works as -1. Named pairs of other names stay for
// the built-in. The codes of CreateOptionStruct; kIllegal for a mode below -4.
[[nodiscard]] int CollectOptionArguments(EngineContext* ctx, int32_t* argc, int32_t mode,
                                         const OptionSpec* table);

// Pushes the value of the option `name` (NUL-terminated) in the option
// structure at `depth`, or the entry's default when the structure lacks it,
// holds [] there, or is [] itself. kUndefField for a name not in the
// table, kWrongType when the value at depth is no list kind, kIllegal for a
// bad kind; kStackOverflow, kDataOverflow.
[[nodiscard]] int PushOptionValue(EngineContext* ctx, int32_t depth, const char* name,
                                  const OptionSpec* table);

// Pops the top value as an option scalar: converted to double, [] gives the
// default, one element its real part. kBadSize for more elements (the
// value then stays); the conversion codes for values that are not numeric.
[[nodiscard]] int TakeScalarOptionValue(EngineContext* ctx, double defaultValue, double* value);

// An option as a number: the default for an absent or empty value is the
// entry's own for numbers and logicals, else the caller's. The stack is left
// as it was. kUndefField, kBadSize and the codes above.
[[nodiscard]] int GetNumericOption(EngineContext* ctx, int32_t depth, const char* name,
                                   const OptionSpec* table, double defaultValue, double* value);

// An option as a truth value: non-zero and not NaN.
[[nodiscard]] int GetLogicalOption(EngineContext* ctx, int32_t depth, const char* name,
                                   const OptionSpec* table, bool defaultValue, bool* value);

// The table an option-structure built-in's selector names: 'o' optimisation,
// 'e' ODE, 'i' integration, 't' tasks, 'r' responses, 'd' dialogs, 'f'
// fonts, 'p' plot styles; null for another selector.
const OptionSpec* OptionTableOf(uintptr_t selector);

// optimset, odeset and the other option-structure built-ins: the option
// structure of the selector's table from all the arguments.
[[nodiscard]] int BuildOptionStructure(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                       uintptr_t selector);

// Library built-ins of the "!QEL" section; responseset, dialogset, fontset
// and plotset are records of the runtime's own sections with selectors 'r',
// 'd', 'f' and 'p'.
inline constexpr LibraryFunctionRecord kOptionListLibraryRecords[] = {
    FunctionRecordOf("optimset", BuildOptionStructure, 0, 65, 1, 1, 'o'),
    FunctionRecordOf("odeset", BuildOptionStructure, 0, 65, 1, 1, 'e'),
};

}  // namespace qel
