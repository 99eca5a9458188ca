// The template language of the markup output formats: "%{expr}" values,
// "%%{n}text%%" repetitions and "%L" list marks, written into the converter's
// output, and the wrapping of over-long output lines.
#pragma once

#include <cstdint>

namespace qel {

struct MarkupConverterState;
struct MarkupOutputFormat;

// Parentheses nest at most this deep in an expression: the evaluator's stacks
// are fixed arrays sized for it.
inline constexpr int32_t kMaxMarkupExpressionDepth = 16;
// A repetition writes its text at most this many times.
inline constexpr int32_t kMaxMarkupRepetitions = 100;

// Expands `length` bytes of `text` (-1: up to its NUL; null: nothing) with
// `escape` as the escape character into the state's output. Returns 1 when
// written, 0 when the output is full (what was written stays).
[[nodiscard]] int EmitMarkupTemplate(const char* text, int32_t length, int32_t escape,
                                     MarkupConverterState* state);

// Value of one template expression of `length` bytes; a syntax error gives 1,
// a division by zero 0. Values saturate at the 32-bit limits.
[[nodiscard]] int32_t ExpandMarkupTemplateExpression(const char* text, int32_t length,
                                                     MarkupConverterState* state);

// Breaks the current output line when its column has reached the format's
// wrap width and a break point exists on it; 0, or kMarkupOutputFull when the
// output is full.
[[nodiscard]] int WrapMarkupLine(MarkupConverterState* state, const MarkupOutputFormat* format);

}  // namespace qel
