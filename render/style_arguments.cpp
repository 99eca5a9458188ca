// Colour arguments, style strings and style structures on the value stack.
#include "render/style_arguments.h"

#include <cstring>

#include "engine/compiler/symbol_pool.h"
#include "engine/interp/errors.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "render/checked_int.h"

namespace qel {

namespace {

// Longest colour name of the table, with room to spare.
constexpr int32_t kMaxColorNameLength = 16;

// The byte of a component 0..1 (values outside keep the low 8 bits of
// their truncated product).
uint32_t ComponentByte(double v) {
  return static_cast<uint32_t>(TruncateToInt32(v * 255.9)) & 0xffu;
}

uint32_t ColorFromBytes(const uint32_t* c, int32_t count) {
  if (count == 1) return RgbaColor(c[0], c[0], c[0]);
  return RgbaColor(c[0], c[1], c[2], count == 4 ? c[3] : 255);
}

bool IsEmptyValue(EngineContext* ctx, int32_t depth) {
  int32_t count = 0;
  return GetArgDims(ctx, depth, nullptr, nullptr, &count) == kOk && count == 0 &&
         !IsListKind(DescriptorAt(ctx, depth)->flags);
}

// Replaces the value at depth + 1 by the top value.
void ReplaceArgumentByTop(EngineContext* ctx, int32_t depth) {
  RollValues(ctx, depth + 1, depth);
  DropValues(ctx, depth + 1, 1);
}

// The exact entry of a name table for the byte text; -1 when none.
int32_t FindNameCode(std::span<const StyleNameCode> table, const char* text, int32_t length) {
  for (size_t i = 0; i < table.size(); ++i) {
    const char* name = table[i].name;
    if (static_cast<int32_t>(std::strlen(name)) == length && std::memcmp(name, text, length) == 0) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// The char array at depth narrowed to bytes into buffer (units above 255
// become 0xff, which matches nothing); false when longer than size.
bool NarrowTextAt(EngineContext* ctx, int32_t depth, char* buffer, int32_t size,
                  int32_t* length) {
  ArrayPlanes a;
  if (!ReadArrayPlanesAt(ctx, depth, &a) || a.blockClass != kClassChar) return false;
  if (a.count > size) return false;
  const auto* units = reinterpret_cast<const uint16_t*>(a.re);
  for (int64_t i = 0; i < a.count; ++i) {
    buffer[i] = static_cast<char>(units[i] > 255 ? 0xff : units[i]);
  }
  *length = static_cast<int32_t>(a.count);
  return true;
}

bool AllFieldsAreStyleOptions(EngineContext* ctx, int32_t depth) {
  int32_t fields = 0;
  if (GetListKindDimsArg(ctx, depth, kListModeStruct, nullptr, nullptr, nullptr, &fields,
                         nullptr) != kOk ||
      fields < 1) {
    return false;
  }
  for (int32_t f = 1; f <= fields; ++f) {
    const char* name = nullptr;
    int32_t length = 0;
    if (GetStructFieldName(ctx, depth, f, &name, &length) != kOk || name == nullptr) return false;
    if (FindOptionSpec(StyleOptionTable, name, length) < 0) return false;
  }
  return true;
}

bool IsStyleArgumentAt(EngineContext* ctx, int32_t depth, int32_t nesting) {
  if (IsCharArg(ctx, depth)) return true;
  if (IsStructArg(ctx, depth)) return AllFieldsAreStyleOptions(ctx, depth);
  if (!IsListOrCellArg(ctx, depth) || nesting >= kMaxStyleListNesting) return false;
  int32_t count = 0;
  if (GetListKindDimsArg(ctx, depth, kListModeAny, nullptr, nullptr, &count, nullptr, nullptr) !=
          kOk ||
      count < 1) {
    return false;
  }
  if (PushListElement(ctx, depth, 1) != kOk) return false;
  const bool style = IsStyleArgumentAt(ctx, 0, nesting + 1);
  DropValues(ctx, 0, 1);
  return style;
}

// Room for the words that refuse an unknown option: its name and the
// style options' names (about 150 bytes).
constexpr int32_t kUnknownOptionBytes = 256;

// Room for the words of an option fault: the option's name, its value cut
// to kShownOptionValue characters, and the accepted texts.
constexpr int32_t kOptionFaultBytes = 160;
constexpr int32_t kShownOptionValue = 24;  // a longer value is cut and ends in "..."

struct FaultText {
  char bytes[kOptionFaultBytes];
  int32_t used = 0;
  void Add(const char* text, int32_t length = -1) {
    if (length < 0) length = static_cast<int32_t>(std::strlen(text));
    for (int32_t i = 0; i < length && used < kOptionFaultBytes - 1; ++i) bytes[used++] = text[i];
    bytes[used] = '\0';
  }
};

// kUnknownOpt raised with words that name the option, the value on top
// (quoted when it is text) and what the option accepts: the texts of
// `table` (without the empty one, which means "not given") or `accepted`.
int RaiseOptionFault(EngineContext* ctx, const char* name, int32_t nameLength,
                     std::span<const StyleNameCode> table, const char* accepted) {
  FaultText t;
  t.Add(name, nameLength);
  char value[kShownOptionValue + 1] = {};
  int32_t length = 0;
  ArrayPlanes a;
  const bool planes = ReadArrayPlanesAt(ctx, 0, &a);
  if (planes && a.blockClass == kClassChar) {
    const int32_t shown = a.count > kShownOptionValue ? kShownOptionValue
                                                       : static_cast<int32_t>(a.count);
    const auto* units = reinterpret_cast<const uint16_t*>(a.re);
    for (int32_t i = 0; i < shown; ++i) {
      value[i] = units[i] >= 32 && units[i] < 127 ? static_cast<char>(units[i]) : '?';
    }
    length = shown;
    t.Add("='");
    t.Add(value, length);
    t.Add(a.count > kShownOptionValue ? "...'" : "'");
  } else if (planes && (a.blockClass == 0 || a.blockClass == kClassNumeric)) {
    // The number of elements, in decimal.
    char digits[24];
    int32_t n = 0;
    for (int64_t v = a.count; n == 0 || v > 0; v /= 10) {
      digits[n++] = static_cast<char>('0' + v % 10);
    }
    t.Add(" (");
    while (n > 0) t.Add(&digits[--n], 1);
    t.Add(a.count == 1 ? " number)" : " numbers)");
  }
  // The place goes after the option and its value, before the list.
  t.Add(&kErrorListMark, 1);
  if (table.empty()) {
    t.Add(" takes ");
    t.Add(accepted);
  } else {
    t.Add(planes && a.blockClass == kClassChar ? " is none of" : " takes a text, one of");
    bool first = true;
    for (const StyleNameCode& row : table) {
      if (row.name[0] == '\0') continue;
      t.Add(first ? " '" : ", '");
      t.Add(row.name);
      t.Add("'");
      first = false;
    }
  }
  return RaiseError(ctx, kUnknownOpt, -1, 0, -1, t.bytes);
}

// The on-off options of one structure element ("Stairs", "Fill", "Stems",
// "ArrowEnd", "ArrowStart"); stems bring a marker and a line.
int ApplySwitchOptions(EngineContext* ctx, int32_t depth, int32_t k, PlotStyle* s) {
  const auto notGiven = [](int rc) { return rc == kUndefField; };
  const struct {
    const char* name;
    int32_t length;
    uint8_t flag;
  } switches[] = {{"Stairs", 6, kStyleStairs}, {"Fill", 4, kStyleFill}, {"Stems", 5, kStyleStems},
                  {"ArrowEnd", 8, kStyleArrowEnd}, {"ArrowStart", 10, kStyleArrowStart}};
  for (const auto& option : switches) {
    bool on = false;
    if (int rc = GetStyleBoolOption(ctx, depth, k, option.name, option.length, false, &on);
        rc != kOk && !notGiven(rc)) {
      return rc;
    }
    if (on) {
      s->flags |= option.flag;
    } else if (option.flag == kStyleStairs || option.flag == kStyleFill) {
      s->flags &= static_cast<uint8_t>(~option.flag);
    }
    if (on && option.flag == kStyleStems) {
      if (s->marker == 0) s->marker = 'o';
      if (s->lineStyle == 0) s->lineStyle = '_';
    }
  }
  return kOk;
}

// The colour options of one structure element: a fill colour fills, a
// filled style without a colour has a thin solid outline in the fill
// colour, the marker's edge takes the line's colour and its face none
// unless given.
int ApplyColorOptions(EngineContext* ctx, int32_t depth, int32_t k, PlotStyle* s) {
  const auto notGiven = [](int rc) { return rc == kUndefField; };
  const uint8_t keepColors = static_cast<uint8_t>(~kStyleDefaultColors);
  uint32_t color = 0;
  bool given = false;
  if (int rc = GetStyleColorOption(ctx, depth, k, "FillColor", 9, &color, &given);
      rc != kOk && !notGiven(rc)) {
    return rc;
  } else if (rc == kOk && given) {
    s->fillColor = color;
    s->flags = static_cast<uint8_t>((s->flags & keepColors) | kStyleFill);
  }
  given = false;
  if (int rc = GetStyleColorOption(ctx, depth, k, "Color", 5, &color, &given);
      rc != kOk && !notGiven(rc)) {
    return rc;
  } else if (rc == kOk && given) {
    s->color = color;
    s->flags &= keepColors;
  } else if (s->flags & kStyleFill) {
    // The outline is drawn thin and solid in the fill colour.
    s->flags &= static_cast<uint8_t>(~kStyleThick);
    s->lineStyle = '_';
    s->color = s->fillColor;
  }
  given = false;
  if (int rc = GetStyleColorOption(ctx, depth, k, "MarkerEdgeColor", 15, &color, &given);
      rc != kOk && !notGiven(rc)) {
    return rc;
  } else if (rc == kOk && given) {
    s->markerEdgeColor = color;
    s->flags &= keepColors;
  } else {
    s->markerEdgeColor = s->color;
  }
  given = false;
  if (int rc = GetStyleColorOption(ctx, depth, k, "MarkerFaceColor", 15, &color, &given);
      rc != kOk && !notGiven(rc)) {
    return rc;
  } else if (rc == kOk && given) {
    s->markerFaceColor = color;
    s->flags &= keepColors;
  } else {
    s->markerFaceColor = kOpaqueWhite;
    s->flags |= kStyleNoFaceColor;
  }
  return kOk;
}

// Options of one structure element applied over the style, in their order.
int ApplyStyleOptions(EngineContext* ctx, int32_t depth, int32_t k, PlotStyle* s) {
  const auto notGiven = [](int rc) { return rc == kUndefField; };
  char code = 0;
  bool given = false;
  if (int rc = GetStyleCharOption(ctx, depth, k, "Marker", 6, kMarkerNameTable, &code, &given);
      rc != kOk && !notGiven(rc)) {
    return rc;
  } else if (rc == kOk && given && code != 0) {
    s->marker = code;
    s->lineStyle = 0;
  }
  double width = 0;
  if (int rc = GetStyleNumberOption(ctx, depth, k, "LineWidth", 9, 0, &width);
      rc != kOk && !notGiven(rc)) {
    return rc;
  }
  s->lineWidth = TruncateToInt32(width * 1e6);
  if (width > 0 && s->lineStyle == 0) s->lineStyle = '_';
  code = 0;
  given = false;
  if (int rc = GetStyleCharOption(ctx, depth, k, "LineStyle", 9, kLineStyleNameTable, &code,
                                  &given);
      rc != kOk && !notGiven(rc)) {
    return rc;
  } else if (rc == kOk && given && code != 0) {
    s->lineStyle = code;
  }
  if (int rc = ApplySwitchOptions(ctx, depth, k, s); rc != kOk) return rc;
  double size = 0;
  if (int rc = GetStyleNumberOption(ctx, depth, k, "Size", 4, 0, &size);
      rc != kOk && !notGiven(rc)) {
    return rc;
  }
  s->markerSize = TruncateToInt32(size * 1e6);
  return ApplyColorOptions(ctx, depth, k, s);
}

// Pushes the block of n records, all copies of the base.
int PushStyleBlock(EngineContext* ctx, int32_t n, const PlotStyle& base) {
  uint8_t* bytes = nullptr;
  if (n > INT32_MAX / static_cast<int32_t>(sizeof(PlotStyle))) return kObjTooLarge;
  if (int rc = PushByteBlock(ctx, kClassScratch, n * static_cast<int32_t>(sizeof(PlotStyle)),
                             &bytes);
      rc != kOk) {
    return rc;
  }
  for (int32_t i = 0; i < n; ++i) std::memcpy(bytes + i * sizeof(PlotStyle), &base, sizeof base);
  return kOk;
}

PlotStyle* StyleRecordsAt(EngineContext* ctx, int32_t depth) {
  uint8_t* bytes = nullptr;
  if (GetByteBlockArg(ctx, depth, nullptr, nullptr, &bytes) != kOk) return nullptr;
  return reinterpret_cast<PlotStyle*>(bytes);
}

// A style string refused with `code`: kUnknownOpt is raised with words that
// name the fault and the character; other codes go up as they are.
int RaiseStyleStringFault(EngineContext* ctx, const char* text, int32_t length, int code) {
  const int32_t at = code == kUnknownOpt ? FindStyleStringFault(text, length) : -1;
  if (at < 0) return code;
  char phrase[64];
  const char* words = text[at] == ',' ? "a style string cannot begin with ','"
                      : text[at] == 'h' || text[at] == 'H'
                          ? "a colour 'h(...)' takes 3, 4, 6 or 8 hexadecimal digits"
                          : nullptr;
  if (words == nullptr) {
    // A character that is no style letter, quoted when printable.
    static constexpr char kLead[] = "unknown style letter ";
    int32_t n = static_cast<int32_t>(sizeof kLead - 1);
    std::memcpy(phrase, kLead, static_cast<size_t>(n));
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 32 && c < 127) {
      phrase[n++] = '\'';
      phrase[n++] = static_cast<char>(c);
      phrase[n++] = '\'';
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      phrase[n++] = '0';
      phrase[n++] = 'x';
      phrase[n++] = kHex[c >> 4];
      phrase[n++] = kHex[c & 15];
    }
    phrase[n] = '\0';
    words = phrase;
  }
  return RaiseError(ctx, code, -1, 0, -1, words);
}

// The styles of the text on top (a copy of the argument, narrowed in place);
// leaves the block above it.
int ParseStyleText(EngineContext* ctx, const PlotStyle& base) {
  // A unit above 255 must not narrow into a style letter: it becomes 0xff,
  // which is no colour and no known symbol.
  ArrayPlanes a;
  if (ReadArrayPlanesAt(ctx, 0, &a) && a.blockClass == kClassChar) {
    auto* units = reinterpret_cast<uint16_t*>(a.re);
    for (int64_t i = 0; i < a.count; ++i) {
      if (units[i] > 255) units[i] = 0xff;
    }
  }
  char* text = nullptr;
  int32_t length = 0;
  if (int rc = GetStringArg(ctx, 0, &text, &length); rc != kOk) return rc;
  int32_t count = 0;
  if (int rc = CountStyles(text, length, &count); rc != kOk) {
    return RaiseStyleStringFault(ctx, text, length, rc);
  }
  const int64_t offset = text - reinterpret_cast<char*>(DataAt(ctx, 0));
  if (int rc = PushStyleBlock(ctx, count, base); rc != kOk) return rc;
  // The push may have moved the data: find the narrowed text again.
  text = reinterpret_cast<char*>(DataAt(ctx, 1)) + offset;
  // Every record holds the base; one pass over the text applies each
  // style to its record (a string of many styles is read once, not once
  // per style).
  const std::span<PlotStyle> styles(StyleRecordsAt(ctx, 0), static_cast<size_t>(count));
  if (int rc = ApplyStyleString(text, length, styles); rc != kOk) {
    return RaiseStyleStringFault(ctx, text, length, rc);
  }
  return kOk;
}

// The styles of the structure (array) on top; leaves the block above it.
int ParseStyleStruct(EngineContext* ctx, const PlotStyle& base) {
  int32_t count = 0;
  if (int rc = GetListKindDimsArg(ctx, 0, kListModeStruct, nullptr, nullptr, &count, nullptr,
                                  nullptr);
      rc != kOk) {
    return rc;
  }
  if (int rc = PushStyleBlock(ctx, count, base); rc != kOk) return rc;
  for (int32_t k = 0; k < count; ++k) {
    PlotStyle style = base;
    if (int rc = ApplyStyleOptions(ctx, 1, k + 1, &style); rc != kOk) return rc;
    std::memcpy(StyleRecordsAt(ctx, 0) + k, &style, sizeof style);
  }
  return kOk;
}

}  // namespace

int ParseColorArgument(EngineContext* ctx, uint32_t* color, bool* given) {
  ArrayPlanes a;
  if (!ReadArrayPlanesAt(ctx, 0, &a)) return kWrongType;
  if (a.count == 0 && (a.blockClass == 0 || a.blockClass == kClassChar ||
                       a.blockClass == kClassNumeric)) {
    if (given != nullptr) *given = false;
    DropValues(ctx, 0, 1);
    return kOk;
  }
  uint32_t c[4] = {0, 0, 0, 255};
  if (a.blockClass == kClassChar) {
    char name[kMaxColorNameLength];
    int32_t length = 0;
    if (!NarrowTextAt(ctx, 0, name, kMaxColorNameLength, &length) ||
        !FindColorName(name, length, color)) {
      // The message names the colour (cut to kShownOptionValue characters).
      FaultText t;
      t.Add("Unknown color name '");
      const auto* units = reinterpret_cast<const uint16_t*>(a.re);
      const int64_t shown = a.count > kShownOptionValue ? kShownOptionValue : a.count;
      for (int64_t i = 0; i < shown; ++i) {
        const char unit = units[i] >= 32 && units[i] < 127 ? static_cast<char>(units[i]) : '?';
        t.Add(&unit, 1);
      }
      t.Add(a.count > kShownOptionValue ? "...'" : "'");
      return RaiseErrorById(ctx, "zv:colorname", -1, t.bytes, t.used);
    }
  } else {
    const bool floating = a.type == kDouble || a.type == kDoubleComplex || a.type == kSingle ||
                          a.type == kSingleComplex;
    const bool bytes = a.type == kUint8 && a.blockClass == kClassNumeric;
    const bool words = a.type == kUint16 && a.blockClass == kClassNumeric;
    if (!floating && !bytes && !words) return kWrongType;
    if (a.count != 1 && a.count != 3 && a.count != 4) return kBadSize;
    const int32_t n = static_cast<int32_t>(a.count);
    for (int32_t i = 0; i < n; ++i) {
      if (a.type == kDouble || a.type == kDoubleComplex) {
        double v = 0;
        std::memcpy(&v, a.re + 8 * i, 8);
        c[i] = ComponentByte(v);
      } else if (floating) {
        float v = 0;
        std::memcpy(&v, a.re + 4 * i, 4);
        c[i] = ComponentByte(v);
      } else if (bytes) {
        c[i] = a.re[i];
      } else {
        uint16_t v = 0;
        std::memcpy(&v, a.re + 2 * i, 2);
        c[i] = v >> 8;
      }
    }
    *color = ColorFromBytes(c, n);
  }
  if (given != nullptr) *given = true;
  DropValues(ctx, 0, 1);
  return kOk;
}

bool IsStyleArgument(EngineContext* ctx, int32_t depth) { return IsStyleArgumentAt(ctx, depth, 0); }

int FindStyleArgument(EngineContext* ctx, int32_t* argc) {
  const int32_t n = *argc;
  for (int32_t depth = 0; depth < n; ++depth) {
    // A structure given as the value of a named argument is not the style.
    const bool namedValue = depth + 1 < n && IsNamedArgMarkerArg(ctx, depth + 1);
    if (namedValue || IsNamedArgMarkerArg(ctx, depth) || !IsStructArg(ctx, depth) ||
        !IsStyleArgument(ctx, depth)) {
      continue;
    }
    int32_t elements = 0;
    if (int rc = GetListKindDimsArg(ctx, depth, kListModeStruct, nullptr, nullptr, &elements,
                                    nullptr, nullptr);
        rc != kOk) {
      return rc;
    }
    if (elements > 1) return kOk;
    return CollectOptionArguments(ctx, argc, depth, StyleOptionTable);
  }
  // The trailing named pairs: the new structure lands just below them.
  int32_t pairs = 0;
  while (pairs + 1 < n && IsNamedArgMarkerArg(ctx, pairs + 1)) pairs += 2;
  if (int rc = CollectOptionArguments(ctx, argc, -1, StyleOptionTable); rc != kOk) return rc;
  if (*argc == n + 1) {
    // No style option was named: the empty structure goes again.
    DropValues(ctx, pairs, 1);
    *argc = n;
  }
  return kOk;
}

int RefuseUnknownOption(EngineContext* ctx, int32_t argc, const OptionSpec* table) {
  // Markers lie below their values: the deepest one first.
  for (int32_t depth = argc - 1; depth >= 1; --depth) {
    if (!IsNamedArgMarkerArg(ctx, depth)) continue;
    const int32_t key = DescriptorAt(ctx, depth)->extra;
    if (key == ctx->keyId) continue;
    const char* name = nullptr;
    int32_t length = 0;
    if (GetSymbolText(ctx, key, &name, &length) != kOk) name = nullptr;
    // The name, then every option the command takes: those of the table
    // and the element's id.
    char words[kUnknownOptionBytes];
    int32_t used = 0;
    auto add = [&](const char* text, int32_t count) {
      for (int32_t i = 0; i < count && used < kUnknownOptionBytes - 1; ++i) words[used++] = text[i];
    };
    if (name != nullptr) add(name, length < kMaxNameLength ? length : kMaxNameLength);
    // The place goes after the name, before the list.
    add(&kErrorListMark, 1);
    static constexpr char kNoneOf[] = " is none of";
    add(kNoneOf, sizeof kNoneOf - 1);
    for (const OptionSpec* o = table; o != nullptr && o->name != nullptr && o->name[0] != '\0';
         ++o) {
      if (o->hidden != 0) continue;
      add(" '", 2);
      add(o->name, static_cast<int32_t>(std::strlen(o->name)));
      add("',", 2);
    }
    add(" 'id'", 5);
    words[used] = '\0';
    return RaiseError(ctx, kUnknownOpt, -1, 0, -1, words);
  }
  return kOk;
}

int ParseStyleOptions(EngineContext* ctx, int32_t depth, const PlotStyle* base,
                      PlotStyle** styles, int32_t* count) {
  const PlotStyle start = base != nullptr ? *base : DefaultPlotStyle();
  const bool text = IsCharArg(ctx, depth);
  const bool list = IsListOrCellArg(ctx, depth);
  if (!text && !list && !IsStructArg(ctx, depth)) return kWrongType;
  // Work on a copy on top, so the argument stays when anything fails.
  if (int rc = CopyValuesToTop(ctx, depth, 1); rc != kOk) return rc;
  const int32_t mark = ctx->descTop;
  int rc = kOk;
  if (list) rc = ListOfStructsToStructArray(ctx);
  if (rc == kOk) rc = text ? ParseStyleText(ctx, start) : ParseStyleStruct(ctx, start);
  if (rc != kOk) {
    DropValues(ctx, 0, ValuesAbove(ctx, mark) + 1);
    return rc;
  }
  DropValues(ctx, 1, 1);
  ReplaceArgumentByTop(ctx, depth);
  uint8_t* bytes = nullptr;
  int32_t size = 0;
  if (int brc = GetByteBlockArg(ctx, depth, nullptr, &size, &bytes); brc != kOk) return brc;
  *styles = reinterpret_cast<PlotStyle*>(bytes);
  *count = size / static_cast<int32_t>(sizeof(PlotStyle));
  return kOk;
}

int GetStyleCharOption(EngineContext* ctx, int32_t depth, int32_t k, const char* name,
                       int32_t nameLength, std::span<const StyleNameCode> table, char* code,
                       bool* given) {
  if (int rc = PushStructArrayField(ctx, depth, k, name, nameLength); rc != kOk) return rc;
  int rc = kOk;
  *given = false;
  if (IsCharArg(ctx, 0)) {
    char text[8];
    int32_t length = 0;
    const int32_t index =
        NarrowTextAt(ctx, 0, text, 8, &length) ? FindNameCode(table, text, length) : -1;
    if (index < 0) {
      rc = RaiseOptionFault(ctx, name, nameLength, table, nullptr);
    } else {
      *code = table[index].code;
      *given = true;
    }
  } else if (!(IsPlainDoubleArg(ctx, 0) && IsEmptyValue(ctx, 0))) {
    rc = RaiseOptionFault(ctx, name, nameLength, table, nullptr);
  }
  DropValues(ctx, 0, 1);
  return rc;
}

int GetStyleBoolOption(EngineContext* ctx, int32_t depth, int32_t k, const char* name,
                       int32_t nameLength, bool defaultValue, bool* value) {
  *value = defaultValue;
  if (int rc = PushStructArrayField(ctx, depth, k, name, nameLength); rc != kOk) return rc;
  if (int rc = PopBoolScalar(ctx, value); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  return kOk;
}

int GetStyleNumberOption(EngineContext* ctx, int32_t depth, int32_t k, const char* name,
                         int32_t nameLength, double defaultValue, double* value) {
  *value = defaultValue;
  if (int rc = PushStructArrayField(ctx, depth, k, name, nameLength); rc != kOk) return rc;
  int32_t count = 0;
  double* re = nullptr;
  int rc = GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr);
  if (rc == kOk && count > 1) rc = RaiseOptionFault(ctx, name, nameLength, {}, "one number");
  if (rc == kOk && count == 1) *value = re[0];
  DropValues(ctx, 0, 1);
  return rc;
}

int GetStyleColorOption(EngineContext* ctx, int32_t depth, int32_t k, const char* name,
                        int32_t nameLength, uint32_t* color, bool* given) {
  *given = false;
  if (int rc = PushStructArrayField(ctx, depth, k, name, nameLength); rc != kOk) return rc;
  if (int rc = ParseColorArgument(ctx, color, given); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  return kOk;
}

}  // namespace qel
