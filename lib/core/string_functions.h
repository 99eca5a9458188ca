// The core string built-ins on char arrays: character classes, ASCII case,
// comparison, search, replacement, prefix matching, tokens and blank
// trimming. They work on the 16-bit code units in storage order whatever
// the array's shape, compare units exactly and know letters, digits and
// blanks only in ASCII.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// The index of the first unit of the text that is in the set (inSet) or not
// in it; the length when there is none.
int32_t FindFirstCharInSet(const uint16_t* text, int32_t length, const uint16_t* set,
                           int32_t setLength, bool inSet);

// True when the units are exactly the ASCII text (compared as they are, so
// no wide unit can pass for a letter).
bool UnitsEqualText(const uint16_t* units, int64_t count, const char* text);

// isletter ('l'), isdigit ('d'), isspace ('s'): a logical array of the char
// array's shape. Units of 128 and above belong to none of these classes.
// kWrongTypeRetry for other values.
[[nodiscard]] int ClassifyCharacters(EngineContext* ctx, int32_t selector, int32_t nin,
                                     int32_t nout);
// upper ('u') or lower ('l') of the ASCII letters, in place. kWrongTypeRetry.
[[nodiscard]] int ConvertLetterCase(EngineContext* ctx, int32_t selector, int32_t nin,
                                    int32_t nout);
// strcmp (selector 0) or strcmpi (1) of two char arrays and an optional
// count n of leading units; a logical scalar. kWrongTypeRetry; kNonIntArg for
// a NaN count.
[[nodiscard]] int CompareStrings(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// strfind: the 1-based starts of every occurrence, overlapping ones too, as
// a double row. kWrongTypeRetry; kStackOverflow, kDataOverflow.
[[nodiscard]] int FindSubstring(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// strmatch: the first row of a char matrix, or the first element of a
// plain list, that begins with the pattern ("exact": equals it); 0 when
// none. kWrongTypeRetry, kWrongType for a list element that is no text,
// kUnknownOpt.
[[nodiscard]] int MatchStringPrefix(EngineContext* ctx, int32_t selector, int32_t nin,
                                    int32_t nout);
// strrep: every occurrence of the pattern, from the left and without
// overlap, replaced; a char row. kWrongTypeRetry; kDataOverflow when the
// result does not fit.
[[nodiscard]] int ReplaceSubstring(EngineContext* ctx, int32_t selector, int32_t nin,
                                   int32_t nout);
// deblank (0) or strtrim (1): trailing (and leading) NUL, space, tab, LF
// and CR removed; a char row. kWrongTypeRetry.
[[nodiscard]] int TrimBlanks(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// strtok: the first token and, with two outputs, the remainder from the
// delimiter that ended it. kWrongTypeRetry; kStackOverflow, kDataOverflow.
[[nodiscard]] int SplitFirstToken(EngineContext* ctx, int32_t selector, int32_t nin,
                                  int32_t nout);

inline constexpr CoreHandlerRow kStringFunctionHandlerRows[] = {
    {kOpIsletter, ClassifyCharacters, 'l'},
    {kOpIsdigit, ClassifyCharacters, 'd'},
    {kOpIsspace, ClassifyCharacters, 's'},
    {kOpUpper, ConvertLetterCase, 'u'},
    {kOpLower, ConvertLetterCase, 'l'},
    {kOpStrcmp, CompareStrings, 0},
    {kOpStrcmpi, CompareStrings, 1},
    {kOpStrfind, FindSubstring, 0},
    {kOpStrmatch, MatchStringPrefix, 0},
    {kOpStrrep, ReplaceSubstring, 0},
    {kOpDeblank, TrimBlanks, 0},
    {kOpStrtrim, TrimBlanks, 1},
    {kOpStrtok, SplitFirstToken, 0},
};

}  // namespace qel
