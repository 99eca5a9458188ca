// The named entities of MathML text, given to the XML reader as its extra
// entity table.
#pragma once

#include "markup/xml_sax_parser.h"

namespace qel {

// Private-use characters that stand for the invisible operators.
inline constexpr uint16_t kMathInvisibleComma = 0xE89C;
inline constexpr uint16_t kMathInvisibleTimes = 0xE89E;
inline constexpr uint16_t kMathApplyFunction = 0xE8A0;

// Rows "&name;" and UTF-8 replacement, ended by a null row.
extern const XmlEntity kMathEntities[];

}  // namespace qel
