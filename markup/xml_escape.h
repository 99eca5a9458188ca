// The references that stand for the characters XML and HTML text may not
// hold as they are: one escaper for every writer of markup.
#pragma once

#include <cstdint>

namespace qel {

// Which characters a place of the text escapes.
enum class XmlEscapes : uint8_t {
  kContent,    // element content: & < >
  kQuoted,     // HTML text, which may stand in a quoted value: & < > "
  kAttribute,  // attribute values quoted either way: & < > " '
};

// The reference that stands for `c` where `escapes` says, or null for a
// character written as it is.
constexpr const char* XmlReference(uint32_t c, XmlEscapes escapes) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return escapes != XmlEscapes::kContent ? "&quot;" : nullptr;
    case '\'': return escapes == XmlEscapes::kAttribute ? "&#39;" : nullptr;
    default: return nullptr;
  }
}

}  // namespace qel
