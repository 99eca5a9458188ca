// Plot style defaults, colour names, style strings and the element style
// block.
#include "render/plot_style.h"

#include <cstring>
#include <iterator>
#include <span>

#include "engine/value/error_codes.h"
#include "render/checked_int.h"

namespace qel {

namespace {

// Names here must be lower case and end in a NUL: FindColorName lowers only its input and uses the
// NUL to tell a full match from a prefix.
struct ColorName {
  const char* name;
  uint32_t color;
};

// Colour names matched ignoring ASCII case; every alpha is 255.
constexpr ColorName kColorNameTable[] = {
    {"black", RgbaColor(0, 0, 0)},          {"blue", RgbaColor(0, 0, 255)},
    {"green", RgbaColor(0, 128, 0)},        {"cyan", RgbaColor(0, 255, 255)},
    {"red", RgbaColor(255, 0, 0)},          {"magenta", RgbaColor(255, 0, 255)},
    {"yellow", RgbaColor(255, 255, 0)},     {"white", RgbaColor(255, 255, 255)},
    {"aqua", RgbaColor(0, 255, 255)},       {"fuchsia", RgbaColor(255, 0, 255)},
    {"gray", RgbaColor(128, 128, 128)},     {"lime", RgbaColor(0, 255, 0)},
    {"maroon", RgbaColor(128, 0, 0)},       {"navy", RgbaColor(0, 0, 128)},
    {"olive", RgbaColor(128, 128, 0)},      {"orange", RgbaColor(255, 165, 0)},
    {"purple", RgbaColor(128, 0, 128)},     {"silver", RgbaColor(192, 192, 192)},
    {"teal", RgbaColor(0, 128, 128)},       {"grey", RgbaColor(128, 128, 128)},
    {"darkgray", RgbaColor(169, 169, 169)}, {"darkgrey", RgbaColor(169, 169, 169)},
    {"darkgreen", RgbaColor(0, 64, 0)},
};
// A row added to or dropped from the table stops the build until this number follows.
static_assert(std::size(kColorNameTable) == 23);

// Changes only A to Z, whatever the locale; 'R' (82) becomes 'r' (114) and other bytes pass
// through.
constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The colour of a colour letter of a style string; false for other letters.
constexpr bool LetterColor(char c, uint32_t* color) {
  // Upper and lower case give the same colour here; ApplyStyleParts reads the case again as
  // thickness. *color is untouched when the letter is unknown.
  switch (LowerAscii(c)) {
    case 'k': *color = RgbaColor(0, 0, 0); return true;
    case 'b': *color = RgbaColor(0, 0, 255); return true;
    case 'g': *color = RgbaColor(0, 128, 0); return true;
    case 'c': *color = RgbaColor(0, 255, 255); return true;
    case 'r': *color = RgbaColor(255, 0, 0); return true;
    case 'm': *color = RgbaColor(255, 0, 255); return true;
    case 'y': *color = RgbaColor(255, 255, 0); return true;
    case 'w': *color = RgbaColor(255, 255, 255); return true;
    default: return false;
  }
}

constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// No character accepted here is also a symbol of ApplyStyleSymbol, so WalkStyles can tell a colour
// from a symbol by one character. For 'h' this says nothing about the group after it;
// HexGroupLength checks that.
constexpr bool IsColorChar(char c) {
  uint32_t unused = 0;
  return c == 'h' || c == 'H' || LetterColor(c, &unused);
}

// The length of the 'h(...)' group at text[i] ('h' included), 0 when it is
// malformed: '(' then 3, 4, 6 or 8 hexadecimal digits and ')'.
int32_t HexGroupLength(const char* text, int32_t length, int32_t i) {
  if (i + 1 >= length || text[i + 1] != '(') return 0;
  int32_t j = i + 2;
  while (j < length && HexDigit(text[j]) >= 0) ++j;
  if (j >= length || text[j] != ')') return 0;
  // For "h(f00)" at i = 0, j stops at 5 on the ')': 3 digits, and a group of 6 characters.
  const int32_t digits = j - (i + 2);
  if (digits != 3 && digits != 4 && digits != 6 && digits != 8) return 0;
  return j - i + 1;
}

// The colour of the 'h(...)' group starting at text[i], already checked.
uint32_t HexGroupColor(const char* text, int32_t i, int32_t groupLength) {
  const char* d = text + i + 2;
  // The group's other three characters are 'h', '(' and ')'.
  const int32_t digits = groupLength - 3;
  uint32_t c[4] = {0, 0, 0, 255};
  if (digits <= 4) {
    // One digit stands for a doubled pair: 'f' gives 15 * 17 = 255 and '8' gives 136, as "88"
    // would. With 3 digits c[3] keeps its 255, so the colour is opaque.
    for (int32_t k = 0; k < digits; ++k) c[k] = static_cast<uint32_t>(HexDigit(d[k])) * 17;
  } else {
    for (int32_t k = 0; k < digits / 2; ++k) {
      c[k] = static_cast<uint32_t>(HexDigit(d[2 * k]) * 16 + HexDigit(d[2 * k + 1]));
    }
  }
  return RgbaColor(c[0], c[1], c[2], c[3]);
}

// Applies the symbol of a selected style. 108 for an unknown symbol.
int ApplyStyleSymbol(char symbol, uint32_t color, bool hasColor, bool thick, PlotStyle* s) {
  // Line and marker symbols add this bit to the flags already there, while 'f', 's', 't', 'a' and
  // 'A' assign the flags anew and drop whatever was set before.
  const uint8_t thickBit = thick ? kStyleThick : 0;
  switch (symbol) {
    case ' ':
      s->lineStyle = 0;
      s->marker = 0;
      return 0;
    case '_': case '-': case ':': case '!': case 'n':
      s->lineStyle = symbol;
      s->marker = 0;
      s->color = color;
      s->flags |= thickBit;
      return 0;
    case '.': case 'o': case 'x': case '+': case '*': case '^': case 'v': case '[': case '<':
      s->lineStyle = 0;
      // '<' is the one symbol stored under another letter: code that reads the marker sees 'd'.
      s->marker = symbol == '<' ? 'd' : symbol;
      s->markerEdgeColor = color;
      s->flags |= thickBit;
      return 0;
    case 'f':
      s->lineStyle = 0;
      s->marker = 0;
      s->color = color;
      s->fillColor = color;
      // The assignment would lose the default-colours bit, so it is put back when the style string
      // named no colour. Thickness has no effect on a fill.
      s->flags = static_cast<uint8_t>(kStyleFill | (hasColor ? 0 : kStyleDefaultColors));
      return 0;
    case 's':
      s->lineStyle = '_';
      s->marker = 0;
      s->color = color;
      // Default-colours goes too, even without a colour in the string: the style then holds the
      // black passed in as its own colour.
      s->flags = static_cast<uint8_t>(kStyleStairs | thickBit);
      return 0;
    case 't':
      s->lineStyle = '_';
      s->marker = 'o';
      s->color = color;
      s->markerEdgeColor = color;
      s->flags = static_cast<uint8_t>(kStyleStems | thickBit);
      return 0;
    case 'a':
      s->lineStyle = '_';
      s->marker = 0;
      s->color = color;
      s->flags = static_cast<uint8_t>(kStyleArrowEnd | thickBit);
      return 0;
    case 'A':
      s->lineStyle = '_';
      s->marker = 0;
      s->color = color;
      s->flags = static_cast<uint8_t>(kStyleArrowStart | kStyleArrowEnd | thickBit);
      return 0;
    default:
      return kUnknownOpt;
  }
}

// Copies `n` bytes into the low bytes of list[at] without a floating-point
// load or store.
void PutRawBytes(double* list, int64_t at, const void* bytes, size_t n) {
  std::memcpy(reinterpret_cast<unsigned char*>(list + at), bytes, n);
}
// The counterpart of PutRawBytes: n must match what was written there, as the rest of the double
// is not part of the value.
void GetRawBytes(const double* list, int64_t at, void* bytes, size_t n) {
  std::memcpy(bytes, reinterpret_cast<const unsigned char*>(list + at), n);
}

}  // namespace

void InitPlotStyle(PlotStyle* style) { *style = DefaultPlotStyle(); }

PlotStyle DefaultPlotStyle() {
  return PlotStyle{.lineWidth = 0,
                   .markerSize = 0,
                   .lineStyle = '_',
                   .marker = 0,
                   .flags = kStyleDefaultColors,
                   .auxFlags = 0,
                   .color = kOpaqueBlack,
                   .fillColor = kOpaqueBlack,
                   .markerEdgeColor = kOpaqueBlack,
                   .markerFaceColor = kOpaqueWhite};
}

// Matches whole names only: "dark" and "blacks" both fail, as does an empty name. *color is
// written only on a match.
bool FindColorName(const char* name, int32_t length, uint32_t* color) {
  for (const ColorName& row : kColorNameTable) {
    int32_t k = 0;
    while (k < length && row.name[k] != '\0' && LowerAscii(name[k]) == row.name[k]) ++k;
    if (k == length && row.name[k] == '\0') {
      *color = row.color;
      return true;
    }
  }
  return false;
}

namespace {

// Where one style of a style string names its colour and its symbol.
struct StyleParts {
  // Offsets into the style string; -1 means the style has no such part. colorLength is 1 for a
  // letter and the whole group's length for 'h(...)'.
  int32_t colorAt = -1;
  int32_t colorLength = 0;
  int32_t symbolAt = -1;
};

// Applies the style whose parts are given to *style. 0 or kUnknownOpt for
// an unknown symbol.
int ApplyStyleParts(const char* text, const StyleParts& parts, PlotStyle* style) {
  uint32_t color = kOpaqueBlack;
  bool thick = false;
  const bool hasColor = parts.colorAt >= 0;
  if (hasColor) {
    const char c = text[parts.colorAt];
    if (c == 'h' || c == 'H') {
      color = HexGroupColor(text, parts.colorAt, parts.colorLength);
    } else {
      LetterColor(c, &color);
    }
    // An upper-case colour means thick, 'H' of a hexadecimal group included: "R-" is a thick red
    // line, "r-" a plain one.
    thick = (c >= 'A' && c <= 'Z');
    // Must come before the symbol is applied: line and marker symbols keep the flags they find,
    // and with this bit left on ReadElementStyle would skip the stored colours.
    style->flags &= static_cast<uint8_t>(~kStyleDefaultColors);
  }
  if (parts.symbolAt >= 0) {
    if (int rc = ApplyStyleSymbol(text[parts.symbolAt], color, hasColor, thick, style); rc != 0) {
      return rc;
    }
  } else if (hasColor) {
    // A colour alone recolours the style the caller prepared and keeps its line and marker. The
    // marker edge and the fill follow only where the style has them.
    style->color = color;
    if (style->marker != 0) style->markerEdgeColor = color;
    if (style->flags & kStyleFill) style->fillColor = color;
    if (thick) style->flags |= kStyleThick;
  }
  // Line style 'n' has no thick form here: "Rn" ends as '_' with the thick bit, while "rn" stays
  // 'n'.
  if (thick && style->lineStyle == 'n') style->lineStyle = '_';
  return 0;
}

// The one walk over a style string that every reader shares, in text
// order: a style is a colour, a symbol, or a colour and a symbol side by
// side (either first); a ',' ends a style. Style number first + j is
// applied to out[j] (which the caller has prepared) as soon as the walk
// has passed it; with `count` the walk goes on to the end and counts the
// styles, otherwise it stops after the last style applied. 0 or
// kUnknownOpt (see ParseStyleString).
int WalkStyles(const char* text, int32_t length, int32_t first, std::span<PlotStyle> out,
               int32_t* count) {
  if (length > 0 && text[0] == ',') return kUnknownOpt;
  // In 64 bits, since an index near the int32_t maximum plus the span's size would overflow.
  const int64_t end = int64_t{first} + static_cast<int64_t>(out.size());
  // Number of the style being gathered; -1 before the first. In "r-b", 'r' opens style 0, '-'
  // completes it, and 'b' finds nothing open, so it applies style 0 and opens style 1.
  int32_t styles = -1;
  bool open = false;
  bool openIsColor = false;
  StyleParts parts;
  for (int32_t i = 0; i < length;) {
    const char c = text[i];
    if (c == ',') {
      // Only closes the style, so "r,-" is two styles where "r-" is one. Repeated or trailing
      // commas add no styles.
      open = false;
      ++i;
      continue;
    }
    int32_t width = 1;
    if (c == 'h' || c == 'H') {
      // Checked before the previous style is applied, so a malformed group also keeps the style
      // just before it from being written.
      width = HexGroupLength(text, length, i);
      if (width == 0) return kUnknownOpt;
    }
    const bool isColor = IsColorChar(c);
    // The second half of a pair. Two of a kind never join: in "rb-" the 'r' stands alone and the
    // '-' goes with 'b'.
    if (open && isColor != openIsColor) {
      open = false;
    } else {
      // A new style begins: the one before it is complete.
      if (styles >= first && styles < end) {
        if (int rc = ApplyStyleParts(text, parts, &out[styles - first]); rc != 0) return rc;
      }
      ++styles;
      open = true;
      openIsColor = isColor;
      parts = StyleParts{};
      // By now styles equals end, so the check after the loop does not apply the last style twice.
      // Text beyond this point is not examined.
      if (count == nullptr && styles >= end) break;
    }
    if (isColor) {
      parts.colorAt = i;
      parts.colorLength = width;
    } else {
      parts.symbolAt = i;
    }
    i += width;
  }
  // The last style has no successor to trigger it, so it is applied here.
  if (styles >= first && styles < end) {
    if (int rc = ApplyStyleParts(text, parts, &out[styles - first]); rc != 0) return rc;
  }
  if (count != nullptr) *count = styles + 1;
  return 0;
}

}  // namespace

int ParseStyleString(const char* text, int32_t length, int32_t index, int32_t* count,
                     PlotStyle* style) {
  int32_t counted = 0;
  // The empty span means no style is applied, so unknown symbols go unnoticed while counting; a
  // leading comma or malformed group is still refused. The local counter keeps the walk going to
  // the end when the caller wants no count.
  if (index < 0) return WalkStyles(text, length, 0, {}, count != nullptr ? count : &counted);
  // An index past the last style returns 0 and leaves *style as it was.
  return WalkStyles(text, length, index, std::span<PlotStyle>(style, 1), nullptr);
}

// Each styles[j] must be filled in beforehand, as symbols and colours change only some fields.
// Entries beyond the string's styles stay unchanged, and on an error the earlier ones may already
// be altered.
int ApplyStyleString(const char* text, int32_t length, std::span<PlotStyle> styles) {
  return WalkStyles(text, length, 0, styles, nullptr);
}

// Returns the offset of the first character that cannot be read, or -1. Unlike the counting walk,
// it tests each symbol.
int32_t FindStyleStringFault(const char* text, int32_t length) {
  if (length > 0 && text[0] == ',') return 0;
  for (int32_t i = 0; i < length;) {
    const char c = text[i];
    if (c == 'h' || c == 'H') {
      const int32_t width = HexGroupLength(text, length, i);
      if (width == 0) return i;
      // Skips the whole group, whose digits and brackets would otherwise be tested as colours and
      // symbols.
      i += width;
      continue;
    }
    // A throwaway target: running ApplyStyleSymbol itself keeps the accepted symbols in one place.
    PlotStyle probe = DefaultPlotStyle();
    if (c != ',' && !IsColorChar(c) && ApplyStyleSymbol(c, kOpaqueBlack, false, false, &probe) != 0) {
      return i;
    }
    ++i;
  }
  return -1;
}

int CountStyles(const char* text, int32_t length, int32_t* count) {
  return ParseStyleString(text, length, -1, count, nullptr);
}

// Styles repeat in a cycle, and an empty string gives the base unchanged. On an error *out already
// holds the base.
int GetNthStyle(const char* text, int32_t length, int32_t n, const PlotStyle* base,
                PlotStyle* out) {
  *out = base != nullptr ? *base : DefaultPlotStyle();
  if (length <= 0) return 0;
  int32_t count = 0;
  if (int rc = CountStyles(text, length, &count); rc != 0) return rc;
  if (count <= 0) return 0;
  int32_t k = n % count;
  // The remainder takes the sign of n: with 3 styles, n = -1 gives -1 and then 2, the last style.
  if (k < 0) k += count;
  return ParseStyleString(text, length, k, nullptr, out);
}

// Fills 4 doubles in the short form and 8 in the long one. Colours, characters and flags take only
// the first bytes of their double; the other bytes keep their old contents. auxFlags is not
// stored.
void WriteElementStyle(double* list, int64_t elementStart, const PlotStyle& style,
                       bool shortForm) {
  const int64_t at = elementStart + kStyleBlockOffset;
  list[at] = static_cast<double>(style.lineWidth);
  const unsigned char lineAndFlags[2] = {static_cast<unsigned char>(style.lineStyle), style.flags};
  PutRawBytes(list, at + 1, lineAndFlags, 2);
  PutRawBytes(list, at + 2, &style.color, 4);
  PutRawBytes(list, at + 3, &style.fillColor, 4);
  if (shortForm) return;
  list[at + 4] = static_cast<double>(style.markerSize);
  const unsigned char marker = static_cast<unsigned char>(style.marker);
  PutRawBytes(list, at + 5, &marker, 1);
  PutRawBytes(list, at + 6, &style.markerEdgeColor, 4);
  PutRawBytes(list, at + 7, &style.markerFaceColor, 4);
}

// Writes the header, long style and point count, but not the curve's data, and returns the whole
// element's size in doubles. The length given to the header leaves out the header itself.
int64_t WriteCurveHead(double* list, int64_t at, ElementCode code, double id, double index,
                       const PlotStyle& style, int64_t planes, int64_t m) {
  const int64_t size = CurveElementDoubles(planes, m);
  WriteElementHeader(list, at, code, id, index, size - kElementHeaderDoubles);
  WriteElementStyle(list, at, style, false);
  list[at + kCurveCountAt] = static_cast<double>(m);
  return size;
}

void ReadElementStyle(const double* list, int64_t elementStart, bool shortForm,
                      const PlotStyle* base, PlotStyle* out) {
  *out = base != nullptr ? *base : DefaultPlotStyle();
  const int64_t at = elementStart + kStyleBlockOffset;
  out->lineWidth = TruncateToInt32(list[at]);
  unsigned char lineAndFlags[2];
  GetRawBytes(list, at + 1, lineAndFlags, 2);
  out->lineStyle = static_cast<char>(lineAndFlags[0]);
  out->flags = lineAndFlags[1];
  // With default-colours set, the stored colours are ignored and those of the base, or of the
  // default style, stay.
  const bool colors = (out->flags & kStyleDefaultColors) == 0;
  if (colors) {
    GetRawBytes(list, at + 2, &out->color, 4);
    GetRawBytes(list, at + 3, &out->fillColor, 4);
  }
  // Marker fields then keep the base's values, since the doubles after the fourth are not part of
  // a short block.
  if (shortForm) return;
  out->markerSize = TruncateToInt32(list[at + 4]);
  unsigned char marker = 0;
  GetRawBytes(list, at + 5, &marker, 1);
  out->marker = static_cast<char>(marker);
  if (colors) {
    GetRawBytes(list, at + 6, &out->markerEdgeColor, 4);
    GetRawBytes(list, at + 7, &out->markerFaceColor, 4);
  }
}

}  // namespace qel
