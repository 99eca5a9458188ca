// Plot styles given as arguments of QEL built-ins: colour arguments, style
// strings and style structures (named options) on the value stack, the
// gathering of style options among a command's arguments, and plotset.
#pragma once

#include <cstdint>
#include <span>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"
#include "lib/core/option_lists.h"
#include "render/plot_style.h"

namespace qel {

// A text value of a style option and its code.
struct StyleNameCode {
  const char* name;
  char code;
};

// LineStyle option texts (exact match).
inline constexpr StyleNameCode kLineStyleNameTable[] = {
    {"", 0}, {"_", '_'}, {"-", '-'}, {":", ':'}, {"!", '!'},
};
// Marker option texts (exact match): '<' is a left triangle here, '<>' the
// diamond.
inline constexpr StyleNameCode kMarkerNameTable[] = {
    {"", 0},     {".", '.'}, {"o", 'o'}, {"x", 'x'}, {"+", '+'},  {"*", '*'},  {"^", '^'},
    {"v", 'v'},  {"<", '<'}, {">", '>'}, {"<>", 'd'}, {"[", '['}, {"[]", '['},
};

// Deepest nesting of lists whose first element is tested as a style.
inline constexpr int32_t kMaxStyleListNesting = 16;  // each level copies the element

// Takes the top value as a colour: a colour name (any ASCII case), 1, 3 or 4
// components 0..1 of a double or single array (times 255.9, truncated, low 8
// bits kept), or unsigned 8-bit (as they are) or 16-bit (high bytes)
// integers. An empty value is not given and leaves *color. On success the
// value is dropped and *given (may be null) says whether a colour was given.
// kBadSize for another element count, kWrongType for another kind, or
// the code of the error "zv:colorname" ("Unknown color name"); the value
// stays on failure.
[[nodiscard]] int ParseColorArgument(EngineContext* ctx, uint32_t* color, bool* given);

// True when the argument at depth is a style: any char array; a structure or
// structure array with at least one field, all of them style options; a list
// or cell array whose first element is a style argument.
bool IsStyleArgument(EngineContext* ctx, int32_t depth);

// Gathers style options among a built-in's *argc arguments: into the first
// style structure (counting from the top) unless it is a structure array of
// several elements, or else into a new structure that stays only when some
// option was named. 0 or the codes of CollectOptionArguments.
[[nodiscard]] int FindStyleArgument(EngineContext* ctx, int32_t* argc);

// Refuses a named argument left among the top argc arguments once a
// command took the options of `table` (the style options: after
// FindStyleArgument; null for none), but for the element's id: kUnknownOpt,
// raised with words that name it and the options the command takes
// ("Colour is none of 'ArrowEnd', ..., 'Stems', 'id'"). 0 when none is left.
[[nodiscard]] int RefuseUnknownOption(EngineContext* ctx, int32_t argc, const OptionSpec* table);

// Replaces the style argument at depth (style string, structure or
// structure array, list or cell array of structures) by a raw block of
// *count PlotStyle records, each starting from base (the defaults when
// null), and returns the first record in *styles: valid until the value
// stack next changes. 0 or the first error: kUnknownOpt, kWrongType,
// kBadSize, the colour-name error; the argument stays on failure.
[[nodiscard]] int ParseStyleOptions(EngineContext* ctx, int32_t depth, const PlotStyle* base,
                                    PlotStyle** styles, int32_t* count);

// Option readers: one option of element k (from 1) of the structure (array)
// at depth. A missing field gives kUndefField (the option is not given);
// the stack is left as it was.
// A text option: *code from the table, *given false for [] (kUnknownOpt for
// a text not in the table or another value).
[[nodiscard]] int GetStyleCharOption(EngineContext* ctx, int32_t depth, int32_t k,
                                     const char* name, int32_t nameLength,
                                     std::span<const StyleNameCode> table, char* code,
                                     bool* given);
// A logical scalar; *value = defaultValue when missing.
[[nodiscard]] int GetStyleBoolOption(EngineContext* ctx, int32_t depth, int32_t k,
                                     const char* name, int32_t nameLength, bool defaultValue,
                                     bool* value);
// Empty or one number (kUnknownOpt for more elements, kWrongType for other
// types);
// defaultValue when empty or missing.
[[nodiscard]] int GetStyleNumberOption(EngineContext* ctx, int32_t depth, int32_t k,
                                       const char* name, int32_t nameLength, double defaultValue,
                                       double* value);
// A colour argument.
[[nodiscard]] int GetStyleColorOption(EngineContext* ctx, int32_t depth, int32_t k,
                                      const char* name, int32_t nameLength, uint32_t* color,
                                      bool* given);

// plotset(name, value, ...) or plotset(base, name, value, ...): a style
// structure over StyleOptionTable, built by the option-structure built-in.
// The row belongs to the runtime's "!Zentrova" section.
inline constexpr LibraryFunctionRecord kPlotsetRecord =
    FunctionRecordOf("plotset", BuildOptionStructure, 0, 65, 1, 1, 'p');

}  // namespace qel
