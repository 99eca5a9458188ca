// The MathML output built-ins of the "!QEL" section: mathml (a number or a
// matrix), mathmlpoly (a polynomial from its coefficients) and latex2mathml
// (a TeX formula through the TeX converter), and the number writers behind
// them.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// Default most rows or columns that mathml writes element by element.
inline constexpr double kMathMLDefaultSizeLimit = 100;
// Highest nprec accepted: a double has 17 significant digits, and fixed
// notation of the largest magnitudes needs no more decimals than this.
inline constexpr int32_t kMathMLMaxPrecision = 30;

// A bounded UTF-8 buffer; appends stop one byte before the capacity, so a
// position that reaches capacity - 1 means the text may be cut.
struct MathMLText {
  char* buffer;
  int32_t position;
  int32_t capacity;
};

// Number formatting of the writers: the format letter and its precision.
struct MathMLNumberFormat {
  char style;
  int32_t precision;
};

// Writes a real number; true when its formatted text is exactly "1" or
// "-1" (so that a polynomial can leave the coefficient out).
bool WriteRealMathML(MathMLText* out, double value, const MathMLNumberFormat& format);
// Writes a complex number alone, or as a further term carrying its sign.
void WriteComplexMathML(MathMLText* out, double re, double im, bool term,
                        const MathMLNumberFormat& format);
// Precision 0 for format f when every value is an integer below 10^7 in
// magnitude, else nprec.
int32_t MathMLPrecision(char style, int32_t nprec, const double* re, const double* im,
                        int64_t count);

// mathml(x [, limit] [, mathFlag], format=, nprec=): kWrongType for x other
// than a double matrix; kDataOverflow when the text does not fit (the host
// grows the stack and calls again).
[[nodiscard]] int MathMLFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t selector);
// mathmlpoly(c [, variable] [, mathFlag], format=, nprec=).
[[nodiscard]] int MathMLPolyFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                     uintptr_t selector);
// latex2mathml(tex, ...): raises "tex:init", "tex:convert" or "tex:mathml"
// with the converter's message; kDataOverflow when the free stack space is too
// small for the converter (the host grows it and calls again).
[[nodiscard]] int Latex2MathMLFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                       uintptr_t selector);

// Library functions of the "!QEL" section.
inline constexpr LibraryFunctionRecord kMathMLLibraryRecords[] = {
    FunctionRecordOf("mathml", MathMLFunction, 1, kLibraryNamedArgs, 0, 1),
    FunctionRecordOf("mathmlpoly", MathMLPolyFunction, 1, kLibraryNamedArgs, 0, 1),
    FunctionRecordOf("latex2mathml", Latex2MathMLFunction, 1, 63, 0, 1),
};

}  // namespace qel
